// Compiling texts in tests: a compiler whose hooks record what they are told, a fresh target
// image with the globals a test declares, the target's code as listing lines, and its
// globals read back.
#pragma once

#include "script/compiler/ValueClassDeclarations.h"
#include "script/compiler/ZUNCompiler.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace compilertest {

// One call of a hook.
struct Report {
    std::string text;
    std::string file;
    int line;

    bool operator==(const Report& other) const {
        return text == other.text && file == other.file && line == other.line;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
    return out << report.file << ":" << report.line << ": " << report.text;
}

// Records every error and warning; `answer` is what the error hook answers.
class RecordingCompiler : public ZUNCompiler {
public:
    int OnCompileError(const char* message, const char* file, int line) override {
        ZUNCompiler::OnCompileError(message, file, line);
        errors.push_back({message ? message : "", file ? file : "", line});
        return answer;
    }
    int OnCompileWarning(const char* message, const char* file, int line) override {
        ZUNCompiler::OnCompileWarning(message, file, line);
        warnings.push_back({message ? message : "", file ? file : "", line});
        return 0;
    }

    std::vector<Report> errors;
    std::vector<Report> warnings;
    int answer = 0;
};

// A compiler whose open blocks stand in a namespace and a class.
class ScopedCompiler : public RecordingCompiler {
public:
    EWideString LookupNamespace() const override { return space; }
    EWideString LookupClassName() const override { return className; }
    EWideString space;
    EWideString className;
};

// The text in UTF-8.
inline std::string Narrow(const EWideString& text) {
    const EString narrow(text.GetBuffer() ? text.GetBuffer() : u"");
    return narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

// The type's name as the runtime prints it, in UTF-8.
inline std::string TypeText(const ZUNTypeInfo& type) {
    EWideString text;
    type.GetTypeName(&text);
    return Narrow(text);
}

inline ZUNSourceStream SourceOf(const std::u16string& text) {
    ZUNSourceStream source;
    if (!text.empty())
        source.AppendUnits(text.data(), unsigned(text.size()));
    return source;
}

// KMW_OPTIMIZER=off runs the tests with the statement optimiser off, so that the run tables
// show the same results either way.
inline bool StatementOptimizerSwitchedOff() {
    const char* setting = std::getenv("KMW_OPTIMIZER");
    return setting && std::string(setting) == "off";
}

// A target image and the compiler that compiles modules into it.
template <class Compiler> struct BasicCompileTarget {
    // Each name becomes an Integer global of the target before anything is compiled.
    explicit BasicCompileTarget(std::vector<std::u16string> globals = {}) {
        compiler.targetImage = &image;
        compiler.imageCompiler.optimizerEnabled = !StatementOptimizerSwitchedOff();
        for (const std::u16string& name : globals)
            image.globalTemplates.AddVariable(name.c_str(), new ZUNInteger);
    }

    // One module: BeginCompile, CompileSource, EndCompile; the EndCompile result.
    QORRESULT Compile(const std::u16string& text, const char* module = "m",
                      const char* file = "test.mur") {
        compiler.BeginCompile(&image, module);
        ZUNSourceStream source = SourceOf(text);
        compiler.CompileSource(&source, file);
        return compiler.EndCompile();
    }

    // Pushes an open block, as a statement that opens one does.
    ZUNCompileBlock* OpenBlock(int kind) {
        auto* block = new ZUNCompileBlock;
        block->kind = kind;
        compiler.blocks.Add(block);
        compiler.blockKind = kind;
        return block;
    }

    // Opens a Function block in object or naked mode and declares its locals (each takes
    // its prototype), so that function-only paths are reached before the Function and
    // Variable statements exist.
    ZUNCompileBlock* OpenFunction(bool naked,
                                  std::vector<std::pair<std::u16string, ZUNObject*>> locals = {}) {
        ZUNCompileBlock* block = OpenBlock(statementFunction);
        block->naked = naked;
        compiler.codegen.naked = naked;
        for (const auto& [name, prototype] : locals) {
            auto* value = new ZUNTypeInfo;
            value->SetPrototype(prototype);
            if (const char* message = compiler.AddLocalVariable(block, name.c_str(), value))
                ADD_FAILURE() << message;
        }
        return block;
    }

    Compiler compiler;
    ZUNExecutionImageCompiler image;
};
using CompileTarget = BasicCompileTarget<RecordingCompiler>;

// The code between `from` and `to` (default: the end) as "mnemonic operands" lines, each
// with the position of its instruction.
inline std::vector<std::pair<std::uint32_t, std::string>>
ListCodeAt(ZUNExecutionImage& image, std::uint32_t from = 0, std::uint32_t to = UINT32_MAX) {
    std::vector<std::pair<std::uint32_t, std::string>> lines;
    const ZUNExecutionReverseAssembler lister(&image);
    const std::uint32_t end = std::min(to, image.codeSize);
    ZUNDecodedInstruction decoded;
    for (std::uint32_t at = from; at < end; at += decoded.length) {
        lister.DecodeInstruction(&decoded, image.code + at, end - at, at, true);
        lines.emplace_back(at, decoded.mnemonic +
                                   (decoded.operands.empty() ? "" : " " + decoded.operands));
    }
    return lines;
}

// The same lines without their positions.
inline std::vector<std::string> ListCode(ZUNExecutionImage& image, std::uint32_t from = 0,
                                         std::uint32_t to = UINT32_MAX) {
    std::vector<std::string> lines;
    for (auto& [at, line] : ListCodeAt(image, from, to))
        lines.push_back(std::move(line));
    return lines;
}

// The code of the image's function entry, from its address to its recorded end; "no entry"
// when the image has none by that name.
inline std::vector<std::string> FunctionCode(ZUNExecutionImage& image, const char16_t* name) {
    const ZUNFunctionLocation* entry = image.FindFunction(name);
    if (!entry)
        return {"no entry"};
    return ListCode(image, entry->address, entry->address + entry->size);
}

// The code of each initialiser entry up to the next one (the last up to the end).
inline std::vector<std::vector<std::string>> ListInitializers(ZUNExecutionImage& image) {
    std::vector<std::vector<std::string>> modules;
    for (std::size_t i = 0; i < image.initializers.size(); ++i) {
        const std::uint32_t end =
            i + 1 < image.initializers.size() ? image.initializers[i + 1] : image.codeSize;
        modules.push_back(ListCode(image, image.initializers[i], end));
    }
    return modules;
}

// The global's value as the image holds it: the run-time instance once a context has run
// the image, else the template the compilation declared.
inline ZUNObject* ReadGlobal(ZUNExecutionImage& image, const std::u16string& name) {
    if (ZUNObject* running = image.GetGlobalObject(name.c_str()))
        return running;
    int index = -1;
    image.globalTemplates.GetElementIndexByName(&index, name.c_str());
    return index < 0 ? nullptr : image.globalTemplates.elements.GetAt(unsigned(index));
}

// The Integer a value holds (through references), INT64_MIN for anything else.
inline std::int64_t IntegerValue(ZUNObject* object) {
    object = ZUNReference::Follow(object);
    return object && object->typeCode == typeInteger ? static_cast<ZUNInteger*>(object)->value
                                                     : INT64_MIN;
}

// What IntegerGlobal answers, beside its failure, for a global that holds no Integer.
constexpr std::int64_t kNotAnInteger = -12345;

// The Integer a global holds, through a reference.
inline std::int64_t IntegerGlobal(ZUNExecutionImage& image, const std::u16string& name) {
    const std::int64_t value = IntegerValue(ReadGlobal(image, name));
    EXPECT_NE(value, INT64_MIN) << "the global holds no Integer";
    return value == INT64_MIN ? kNotAnInteger : value;
}

// Initialises a new context with the image, which runs every module's initialiser in link
// order; null or the run's message. The context stays with the caller while the image's
// run-time globals are read.
inline const char* RunInNewContext(ZUNExecutionImage& image, std::unique_ptr<ZUNContext>& context) {
    context = std::make_unique<ZUNContext>();
    return context->Initialize(&image, true);
}

// Source text in, listing out: a module whose lines are compiled one by one (a Function
// line and its declarations first), the last line's code listed with its messages. The
// image knows the library's value classes, so that naked code types its Integer and Real
// values, and the statement optimiser stays out, so that the listing is the statement's
// own code.
struct StatementListing {
    std::vector<std::string> code;
    // The last line's message, empty for none; the warnings of every line.
    std::string message;
    std::vector<std::string> warnings;
};

inline StatementListing ListStatement(const std::vector<std::u16string>& lines) {
    CompileTarget target;
    target.compiler.imageCompiler.optimizerEnabled = false;
    target.compiler.BeginCompile(&target.image, "m");
    CompileValueClassesFirst(target.compiler);
    StatementListing listing;
    std::uint32_t from = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        from = target.compiler.codegen.GetCodePosition();
        ZUNSourceStream line = SourceOf(lines[i]);
        const char* message = target.compiler.CompileStatement(&line, int(i) + 1, "test.mur", true);
        if (i + 1 < lines.size())
            EXPECT_EQ(message, nullptr) << "line " << i + 1 << ": " << message;
        else
            listing.message = message ? message : "";
    }
    target.compiler.codegen.target->FinishCode();
    listing.code = ListCode(*target.compiler.codegen.target, from);
    for (const Report& warning : target.compiler.warnings)
        listing.warnings.push_back(warning.text);
    return listing;
}

// A module begun in a fresh target, compiled one statement line at a time.
struct StatementTest : ::testing::Test {
    void SetUp() override { target.compiler.BeginCompile(&target.image, "m"); }

    // The line's message, empty for none; the line counts as line 3 of "test.mur".
    std::string Statement(const std::u16string& text) {
        ZUNSourceStream line = SourceOf(text);
        const char* message = target.compiler.CompileStatement(&line, 3, "test.mur", true);
        return message ? message : "";
    }

    CompileTarget target;
};

} // namespace compilertest
