// What the library's tests share: a fixture that installs the library and builds the member
// tables (the runtime's and the test classes'), and scripts compiled after the library's
// declarations file, under the default strict typing, and run in a new context whose
// environment's base folder is a fresh temporary folder.
#pragma once

#include "GaugeFamily.h"
#include "support/SelfProcess.h"
#include "script/compiler/CompilerTestSupport.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "runtime/EMemoryFile.h"
#include "runtime/QORResult.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace librarytest {

// The declarations file as UTF-16 (it is ASCII).
inline std::u16string Declarations() {
    std::ifstream in(KMW_SCRIPT_LIBRARY_DECLARATIONS);
    std::stringstream text;
    text << in.rdbuf();
    const std::string narrow = text.str();
    EXPECT_FALSE(narrow.empty()) << "the declarations file reads";
    return std::u16string(narrow.begin(), narrow.end());
}

class LibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        ASSERT_EQ(BuildMemberNameTables(kGaugeRows), 0);
    }

    // Compiles the program after the declarations (its globals declared as Integers) and
    // runs it; the first compile error or the run's message, empty on success.
    std::string Run(const std::u16string& program, std::vector<std::u16string> globals = {}) {
        // A context of an earlier run ends before the image it ran.
        context.reset();
        target = std::make_unique<compilertest::CompileTarget>(std::move(globals));
        target->Compile(Declarations() + program);
        if (!target->compiler.errors.empty())
            return target->compiler.errors[0].text;
        environment.SetBaseDirectory(folder.Path().c_str());
        context = std::make_unique<ZUNContext>();
        context->environment = &environment;
        const char* message = context->Initialize(&target->image, true);
        return message ? message : "";
    }

    // Runs the program's function of that name without arguments: its message, empty when
    // it ran, "no function" when the program has none.
    std::string RunFunction(const char16_t* name) {
        const ZUNFunctionLocation* function = target->image.FindFunction(name);
        if (!function)
            return "no function";
        EPtrArray none;
        const char* message = context->CallFunction(function->address, &none);
        return message ? message : "";
    }

    // Saves the running context into memory, resets it and loads it back: the first message,
    // empty when both went through.
    std::string SaveAndLoadContext() {
        EMemoryFile saved;
        if (saved.Create(0) != QOR_SUCCESS)
            return "no memory file";
        const char* message = context->SaveContext(&saved);
        if (message)
            return message;
        context->Reset(true);
        saved.Seek(0, QOR_SEEK_BEGIN);
        message = context->LoadContext(&saved);
        return message ? message : "";
    }

    ZUNObject* Global(const std::u16string& name) {
        return compilertest::ReadGlobal(target->image, name);
    }

    kmwtest::TemporaryFolder folder;
    ZUNEnvironment environment;
    std::unique_ptr<compilertest::CompileTarget> target;
    std::unique_ptr<ZUNContext> context;
};

} // namespace librarytest
