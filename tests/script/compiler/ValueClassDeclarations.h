// The value classes of a real program: the Integer, Real and String classes of the library's
// declarations file, compiled into the image as a module of their own, so that programs run
// by the tests and the fuzz target are typed as programs that include the declarations are.
#pragma once

#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNExecutionImageCompiler.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// The declarations file: named by the build, else found beside the tests' fixture folder.
#if defined(KMW_SCRIPT_LIBRARY_DECLARATIONS)
#define KMW_VALUE_CLASSES_FILE KMW_SCRIPT_LIBRARY_DECLARATIONS
#elif defined(KMW_TEST_DATA_DIR)
#define KMW_VALUE_CLASSES_FILE KMW_TEST_DATA_DIR "/../../script/library/ScriptLibrary.mur"
#endif

namespace compilertest {

// The declarations file's value classes: from their heading to the end of the String class;
// empty when the file or the block is missing.
inline const std::u16string& ValueClassDeclarations() {
    static const std::u16string text = [] {
        std::ifstream in(KMW_VALUE_CLASSES_FILE);
        std::stringstream read;
        read << in.rdbuf();
        const std::string all = read.str();
        const std::size_t from = all.find("; ---- the values ----");
        const std::size_t last = all.find("Class Native String", from);
        const std::size_t end = all.find("EndClass", last);
        if (from == std::string::npos || last == std::string::npos || end == std::string::npos)
            return std::u16string();
        // The file is ASCII.
        const std::string block = all.substr(from, end + 8 - from) + "\n";
        return std::u16string(block.begin(), block.end());
    }();
    return text;
}

// A declarations file that is missing or does not compile ends the process, as no result
// could be trusted.
[[noreturn]] inline void ValueClassesFailed() {
    std::fprintf(stderr, "the value classes of %s do not compile\n", KMW_VALUE_CLASSES_FILE);
    std::abort();
}

// Compiles the value classes as the first lines of the module the compiler has begun, so
// that listings of the module's own lines stand where they would without them.
inline void CompileValueClassesFirst(ZUNCompiler& compiler) {
    const std::u16string& text = ValueClassDeclarations();
    ZUNSourceStream source;
    if (text.empty() || !source.AppendUnits(text.data(), unsigned(text.size())) ||
        compiler.CompileSource(&source, "values.mur") != 0 || compiler.errorCount != 0)
        ValueClassesFailed();
}

// Compiles the value classes into the image as the module "values".
inline void CompileValueClasses(ZUNExecutionImageCompiler& image) {
    ZUNCompiler compiler;
    compiler.targetImage = &image;
    if (compiler.BeginCompile(&image, "values") != 0)
        ValueClassesFailed();
    CompileValueClassesFirst(compiler);
    if (compiler.EndCompile() != 0 || compiler.errorCount != 0)
        ValueClassesFailed();
}

} // namespace compilertest
