// Naked classes that never wrote a constructor or destructor, run: the functions their
// completion generated construct and destroy the members and bases that need it.
#include "script/compiler/CompilerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;

// Counter's constructor (object mode) counts into "made"; its destructor, when the test
// declares one, calls an object-mode function that counts into "gone". Its functions are not
// virtual, so that they are called directly.
std::u16string CounterText(bool destructor) {
    std::u16string text = u"Option loose type\n"
                          u"Option expressly virtual\n"
                          u"Class Naked Counter\n"
                          u"Public\n"
                          u"Int32 n\n"
                          u"Prototype void Counter()\n";
    if (destructor)
        text += u"Prototype void ~Counter() naked\n";
    text += u"EndClass\n"
            u"Function void Counter::Counter()\n"
            u"made := made + 1\n"
            u"EndFunc\n";
    if (destructor)
        text += u"Function void Gone()\n"
                u"gone := gone + 1\n"
                u"EndFunc\n"
                u"Function void Counter::~Counter() naked\n"
                u"Gone()\n"
                u"EndFunc\n";
    return text;
}

class DefaultFunctionRunTest : public ::testing::Test {
protected:
    // Counter, Outer holding it, f declaring an Outer and a call of f; the errors reported
    // fail the test.
    void CompileAndRun(const std::u16string& outer, const char16_t* function, bool destructor,
                       bool nakedDefaults) {
        context.reset();
        target = std::make_unique<CompileTarget>(std::vector<std::u16string>{u"made", u"gone"});
        target->compiler.options &= ~optionStrictType;
        if (nakedDefaults)
            target->compiler.options |= optionClassImageFlag;
        ASSERT_EQ(target->Compile(CounterText(destructor) + outer + function +
                                  u"Outer o\nEndFunc\nf()\n"),
                  0);
        for (const auto& report : target->compiler.errors)
            ADD_FAILURE() << report;
        ASSERT_EQ(compilertest::RunInNewContext(target->image, context), nullptr);
    }

    std::int64_t Global(const char16_t* name) {
        return compilertest::IntegerGlobal(target->image, name);
    }

    std::unique_ptr<CompileTarget> target;
    std::unique_ptr<ZUNContext> context;
};

const struct {
    const char* what;
    const char16_t* outer;
} kHolders[] = {
    {"a member", u"Class Naked Outer\nPublic\nInt8 tag\nCounter c\nEndClass\n"},
    {"a base", u"Class Naked Outer : Public Counter\nPublic\nInt8 tag\nEndClass\n"},
};

TEST_F(DefaultFunctionRunTest, AGeneratedConstructorConstructsWhatNeedsIt) {
    for (const auto& holder : kHolders)
        for (const bool nakedDefaults : {false, true})
            for (const char16_t* function : {u"Function f()\n", u"Function f() naked\n"}) {
                SCOPED_TRACE(std::string(holder.what) +
                             (nakedDefaults ? ", naked defaults, " : ", object-mode defaults, ") +
                             EString(function).GetBuffer());
                CompileAndRun(holder.outer, function, false, nakedDefaults);
                EXPECT_EQ(Global(u"made"), 1);
            }
}

// The naked local is destroyed where its block ends.
TEST_F(DefaultFunctionRunTest, AGeneratedDestructorDestroysWhatNeedsIt) {
    for (const auto& holder : kHolders) {
        SCOPED_TRACE(holder.what);
        CompileAndRun(holder.outer, u"Function f() naked\n", true, true);
        EXPECT_EQ(Global(u"made"), 1);
        EXPECT_EQ(Global(u"gone"), 1);
    }
}

} // namespace
