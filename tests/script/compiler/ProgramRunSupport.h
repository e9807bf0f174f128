// Whole programs compiled from source under loose typing and run in a new context: one
// Integer global r read back, and tables of programs with the value each leaves there.
#pragma once

#include "CompilerTestSupport.h"
#include "ValueClassDeclarations.h"
#include "codec/ContainerBytes.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace compilertest {

// Compiles the program into the target (its globals declared) under loose typing and runs
// it; the first error or the run's message, empty on success.
inline std::string CompileAndRun(CompileTarget& target, const std::u16string& program,
                                 std::unique_ptr<ZUNContext>& context, bool nativeClasses = false) {
    if (nativeClasses)
        CompileValueClasses(target.image);
    target.compiler.options &= ~optionStrictType;
    target.Compile(program);
    if (!target.compiler.errors.empty())
        return target.compiler.errors[0].text;
    const char* message = RunInNewContext(target.image, context);
    return message ? message : "";
}

// The image written to a file in memory and read back into a new image; null (with a test
// failure) when either step fails.
inline std::unique_ptr<ZUNExecutionImage> ReadBackImage(ZUNExecutionImage& image) {
    EMemoryFile file;
    file.Create(0);
    EXPECT_EQ(image.Write(&file), 0);
    EMemoryFile stored;
    codectest::Fill(stored, codectest::Contents(file));
    auto copy = std::make_unique<ZUNExecutionImage>();
    if (copy->Read(&stored) != 0) {
        ADD_FAILURE() << "the written image does not read back";
        return nullptr;
    }
    return copy;
}

// The Integer global r after the run, or -1 with the failure in `failure`.
inline std::int64_t RunProgram(const std::u16string& program, std::string* failure,
                               bool nativeClasses = false) {
    CompileTarget target({u"r"});
    std::unique_ptr<ZUNContext> context;
    *failure = CompileAndRun(target, program, context, nativeClasses);
    if (!failure->empty())
        return -1;
    auto* result = dynamic_cast<ZUNInteger*>(ReadGlobal(target.image, u"r"));
    return result ? result->value : -1;
}

// A program and the value it leaves in r.
struct ProgramCase {
    const char* what;
    const char16_t* program;
    std::int64_t r;
};

// Each program run after the declarations they share; nativeClasses for the classes naked
// code works with.
template <std::size_t N>
void ExpectRuns(const ProgramCase (&cases)[N], bool nativeClasses,
                const std::u16string& declarations = {}) {
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure;
        EXPECT_EQ(RunProgram(declarations + c.program, &failure, nativeClasses), c.r);
        EXPECT_EQ(failure, "");
    }
}

} // namespace compilertest
