// Control statements compiled from source and run: top-level code of one module counting
// into Integer globals.
#include "script/compiler/ZUNCompiler.h"

#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/values/ZUNInteger.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using compilertest::CompileTarget;
using compilertest::IntegerGlobal;
using compilertest::RunInNewContext;

// Both globals count from zero, so a row whose program leaves n or s alone expects 0 there.
struct RunCase {
    const char* name;
    const char16_t* source;
    std::int64_t n;
    std::int64_t s;
};

// Compiles the text under loose typing, runs it and answers the globals n and s.
void ExpectRun(const RunCase& c) {
    SCOPED_TRACE(c.name);
    // A new target for each case keeps the counts of one row out of the next.
    CompileTarget target({u"n", u"s"});
    // ASSERT returns from this helper alone, so the caller's loop goes on with the next case. The
    // Option line goes in front of the case's text, which therefore starts on the second source
    // line.
    ASSERT_EQ(target.Compile(std::u16string(u"Option loose type\n") + c.source), 0);
    for (const compilertest::Report& error : target.compiler.errors)
        ADD_FAILURE() << error;
    // ADD_FAILURE does not stop the function, so this return keeps an image with reported errors
    // from being run.
    if (!target.compiler.errors.empty())
        return;
    // Declared here so that the context still exists while the globals are read below.
    std::unique_ptr<ZUNContext> context;
    ASSERT_EQ(RunInNewContext(target.image, context), nullptr);
    EXPECT_EQ(IntegerGlobal(target.image, u"n"), c.n);
    EXPECT_EQ(IntegerGlobal(target.image, u"s"), c.s);
}

TEST(ZUNControlStatementsRun, ForLoops) {
    // The expected counts follow the loop variable. By i * 2 gives passes for 1, 2, 4, 8, 16, 32
    // and 64, which is seven, and 128 ends the loop. Step 2 to 5 adds 1 + 3 + 5 = 9. In the nested
    // case n gains one per outer pass before the inner Break, and s shows that the outer loop
    // still makes its three passes.
    const RunCase cases[] = {
        {"To runs from the start to the bound", u"For i := 1 To 3\n n := n + 1\n s := s + i\nNext",
         3, 6},
        {"a start past the bound runs no pass", u"For i := 3 To 1\n n := n + 1\nNext", 0, 0},
        {"Step runs up to the bound itself", u"For i := 1 To 3 Step 1\n n := n + 1\n s := i\nNext",
         3, 3},
        {"Step 2 to an odd bound", u"For i := 1 To 5 Step 2\n n := n + 1\n s := s + i\nNext", 3, 9},
        {"While ends when false", u"For i := 0 While i < 4\n n := n + 1\nNext", 4, 0},
        {"Until ends when true", u"For i := 0 Until i == 2\n n := n + 1\nNext", 2, 0},
        {"By is any expression", u"For i := 1 Until i > 100 By i := i * 2\n n := n + 1\nNext", 7,
         0},
        {"Break If leaves when true", u"For i := 1 To 10\n Break If i > 3\n n := n + 1\nNext", 3,
         0},
        {"Continue If skips the rest of the body",
         u"For i := 1 To 4\n n := n + 1\n Continue If i > 2\n s := s + 1\nNext", 4, 2},
        {"Break leaves only the inner loop",
         u"For i := 1 To 3\n For j := 1 To 3\n  Break If j > 1\n  n := n + 1\n Next\n s := s + "
         u"1\nNext",
         3, 3},
        {"no variable ends by Break", u"For\n n := n + 1\n Break If n == 5\nNext", 5, 0},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

TEST(ZUNControlStatementsRun, WhileAndRepeatLoops) {
    // The Continue row tells apart where Continue lands. A jump to Until 1 would end the loop
    // after one pass with n at 1. Going back to the top lets n reach 5, and only that fifth pass
    // adds to s and meets the Until.
    const RunCase cases[] = {
        {"While tests before each pass", u"While n < 4\n n := n + 1\nEndWhile", 4, 0},
        {"While false runs no pass", u"While n > 0\n s := 1\nEndWhile", 0, 0},
        {"Repeat runs once before its test", u"Repeat\n n := n + 1\nUntil n > 0", 1, 0},
        {"Continue in Repeat skips the Until",
         u"Repeat\n n := n + 1\n Continue If n < 5\n s := s + 1\nUntil 1", 5, 1},
        {"Break leaves a While", u"While 1\n n := n + 1\n Break If n == 3\nEndWhile\ns := 7", 3, 7},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

TEST(ZUNControlStatementsRun, IfChains) {
    // In the first row n is 2, so the ElseIf gives 20 and the Else must not overwrite it with 30.
    // In the nested row the inner If sets n to 5 after the outer test was made, and s := 6 still
    // runs.
    const RunCase cases[] = {
        {"the first true branch",
         u"n := 2\nIf n == 1\n s := 10\nElseIf n == 2\n s := 20\nElse\n "
         u"s := 30\nEndIf",
         2, 20},
        {"Else when none holds",
         u"If n == 1\n s := 10\nElseIf n == 2\n s := 20\nElse\n s := "
         u"30\nEndIf",
         0, 30},
        {"no Else and nothing holds", u"If n == 1\n s := 10\nEndIf\nn := 4", 4, 0},
        {"one line with Then", u"If n == 0 Then s := 1", 0, 1},
        {"one line with Then and Else", u"n := 1\nIf n == 0 Then s := 1 Else s := 2", 1, 2},
        {"nested", u"If n == 0\n If s == 0\n  n := 5\n EndIf\n s := 6\nEndIf", 5, 6},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

TEST(ZUNControlStatementsRun, SwitchAndBegin) {
    // Falling through from Case 2 adds 10 and then 100, without the 1 of Case 1. In the loop row
    // the Break for i = 2 ends the Switch but not the For, so s counts three passes while n counts
    // the two that reach Default.
    const RunCase cases[] = {
        {"cases fall through",
         u"Switch 2\nCase 1\n n := n + 1\nCase 2\n n := n + 10\nCase 3\n n := n + 100\nEndSwitch",
         110, 0},
        {"Break leaves the Switch",
         u"Switch 1\nCase 1\n n := 1\n Break\nCase 2\n n := 2\nEndSwitch", 1, 0},
        {"Default takes the rest", u"Switch 7\nCase 1\n n := 1\nDefault\n n := 2\nEndSwitch", 2, 0},
        {"no case and no Default", u"Switch 5\nCase 1\n n := 1\nEndSwitch\ns := 9", 0, 9},
        {"a String case", u"Switch \"b\"\nCase \"a\"\n n := 1\nCase \"b\"\n n := 2\nEndSwitch", 2,
         0},
        {"a Switch inside a loop",
         u"For i := 1 To 3\n Switch i\n Case 2\n  Break\n Default\n  n "
         u":= n + 1\n EndSwitch\n s := s + 1\nNext",
         2, 3},
        {"a named Begin block", u"Begin \"scope\"\n n := 5\nEnd\ns := n", 5, 5},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

} // namespace
