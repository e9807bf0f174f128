// Whole programs compiled under loose typing and run in a new context, each checked by the
// Integer its run leaves in the global r.
#pragma once

#include "CompilerTestSupport.h"
#include "NativeClassSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace compilertest {

// The Integer global r after the run, or -1 with the first error or the run's message in
// `failure`; nativeClasses for the classes naked code works with.
inline std::int64_t RunProgram(const std::u16string& program, std::string* failure,
                               bool nativeClasses = false) {
    CompileTarget target({u"r"});
    if (nativeClasses)
        AddNativeValueClasses(target.image);
    target.compiler.options &= ~optionStrictType;
    target.Compile(program);
    if (!target.compiler.errors.empty()) {
        *failure = target.compiler.errors[0].text;
        return -1;
    }
    std::unique_ptr<ZUNContext> context;
    if (const char* message = RunInNewContext(target.image, context)) {
        *failure = message;
        return -1;
    }
    auto* result = dynamic_cast<ZUNInteger*>(ReadGlobal(target.image, u"r"));
    return result ? result->value : -1;
}

// A program and the value it leaves in r.
struct ProgramCase {
    const char* what;
    const char16_t* program;
    std::int64_t r;
};

template <std::size_t N> void ExpectRuns(const ProgramCase (&cases)[N], bool nativeClasses) {
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure;
        EXPECT_EQ(RunProgram(c.program, &failure, nativeClasses), c.r);
        EXPECT_EQ(failure, "");
    }
}

} // namespace compilertest
