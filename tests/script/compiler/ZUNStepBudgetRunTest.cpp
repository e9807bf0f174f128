// Compiled programs run under a step budget: endless loops in object and naked code end with
// the budget's text, and programs that need fewer steps run as they would without one.
#include "CompilerTestSupport.h"
#include "ValueClassDeclarations.h"

#include "script/runtime/object/ZUNMachineMessages.h"

#include <gtest/gtest.h>

#include <string>

using namespace compilertest;

namespace {

constexpr std::uint64_t kBudget = 100000;

struct BudgetCase {
    const char* what;
    const char16_t* program;
    // The run's message, null for a run that ends by itself.
    const char* message;
    // r afterwards when the run ends by itself.
    std::int64_t r;
};

void ExpectBudgetRun(const BudgetCase& c) {
    SCOPED_TRACE(c.what);
    CompileTarget target({u"r"});
    CompileValueClasses(target.image);
    target.compiler.options &= ~optionStrictType;
    target.Compile(c.program);
    for (const Report& error : target.compiler.errors)
        ADD_FAILURE() << error;
    auto context = std::make_unique<ZUNContext>();
    context->stepBudget = kBudget;
    const char* message = context->Initialize(&target.image, true);
    EXPECT_STREQ(message, c.message);
    if (c.message) {
        EXPECT_EQ(context->stepBudget, 0u);
        EXPECT_EQ(context->state.load(), ZUN_STATE_STOPPED);
    } else {
        EXPECT_EQ(IntegerGlobal(target.image, u"r"), c.r);
        EXPECT_GT(context->stepBudget, 0u);
    }
}

TEST(StepBudgetRun, EndlessLoopsEndWithTheBudgetText) {
    const BudgetCase cases[] = {
        {"an object loop", u"While 1\n r := r + 1\nEndWhile\n", ZUNMachineText::StepBudgetSpent},
        {"an object loop in a called function",
         u"Function Spin()\n While 1\n  r += 1\n EndWhile\nEndFunc\nSpin()\n",
         ZUNMachineText::StepBudgetSpent},
        // The end of the budget is no script exception: a handler cannot keep the run going.
        {"an object loop inside Try",
         u"Try\n While 1\n  r += 1\n EndWhile\nCatch(Integer e)\n r := -1\nEndTry\n",
         ZUNMachineText::StepBudgetSpent},
        {"a naked loop",
         u"Function Int64 Spin() naked\n While 1\n EndWhile\n Return 0\nEndFunc\n"
         u"r := Spin()\n",
         ZUNMachineText::StepBudgetSpent},
        {"naked recursion without end",
         u"Function Int64 Down(Int64 n) naked\n Return Down(n + 1) - 1\nEndFunc\nr := Down(0)\n",
         ZUNMachineText::StepBudgetSpent},
    };
    for (const BudgetCase& c : cases)
        ExpectBudgetRun(c);
}

TEST(StepBudgetRun, ProgramsWithinTheBudgetFinish) {
    const BudgetCase cases[] = {
        {"an object loop", u"For i := 1 To 100\n r += i\nNext\n", nullptr, 5050},
        {"object recursion",
         u"Function Integer fib(Integer n)\n If n < 2\n  Return n\n EndIf\n"
         u" Return fib(n - 1) + fib(n - 2)\nEndFunc\nr := fib(10)\n",
         nullptr, 55},
        {"a naked loop",
         u"Function Int64 Sum(Int64 n) naked\n Variable Int64 s := 0\n For i := 1 To n\n"
         u"  s += i\n Next\n Return s\nEndFunc\nr := Sum(1000)\n",
         nullptr, 500500},
    };
    for (const BudgetCase& c : cases)
        ExpectBudgetRun(c);
}

} // namespace
