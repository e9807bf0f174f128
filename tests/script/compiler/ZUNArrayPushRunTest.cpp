// Pushes onto an Array from compiled code: each call's argument list is let go after the
// call and its references are taken again by the next load, so a value pushed through a
// variable must stay what it was when later rounds reuse those references.
#include "ProgramRunSupport.h"

#include "script/runtime/values/ZUNArray.h"

namespace {

using compilertest::ExpectRuns;
using compilertest::ProgramCase;

TEST(ArrayPushRun, PushedValuesKeepTheirValueAndTypeAcrossRounds) {
    const ProgramCase cases[] = {
        {"a variable changed after its push",
         u"Variable Array list\nVariable Integer x\nx := 5\nlist.Push(x)\nx := 6\nlist.Push(x)\n"
         u"r := list[0] * 10 + list[1]\n",
         56},
        {"a thousand rounds of mixed types",
         u"Variable Array list\nVariable String s\nVariable Real h\nVariable Integer half\n"
         u"For k := 1 To 1000\n  s := k\n  h := k / 2\n  list.Push(k)\n  list.Push(s)\n"
         u"  list.Push(h)\nNext\nhalf := list[2999]\n"
         u"r := sizeof(list) * 1000000 + list[2997] * 1000 + sizeof(list[2998]) * 100 + "
         u"half * 2 + list[3]\n",
         std::int64_t{3000} * 1000000 + 1000000 + 400 + 1000 + 2},
        {"an Int8 past its top",
         u"Variable Array list\nVariable Int8 b\nb := 127\nb += 1\nlist.Push(b)\n"
         u"b := 127\nlist.Push(b + 1)\nr := list[0] * 1000 + list[1]\n",
         128},
        {"an index answered for every push",
         u"Variable Array list\nVariable Integer last\nFor k := 1 To 300\n  last := list.Push(k)\nNext\n"
         u"r := last * 1000 + list[299]\n",
         299300},
    };
    ExpectRuns(cases, false);
}

// Loops whose body is one push go in place without the body's frame: the frames, the
// function's variables, later blocks and calls must find everything where it was.
TEST(ArrayPushRun, LoopsOfOnePushLeaveTheFramesAsTheyWere) {
    const ProgramCase cases[] = {
        {"a function's own Array and counter, a later block's variable and a call",
         u"Function Integer Twice(Integer v)\n Return v * 2\nEndFunc\n"
         u"Function Integer Count(Integer n)\n Variable Array list\n For k := 1 To n\n"
         u"  list.Push(k)\n Next\n For j := 1 To 2\n  Variable Integer inner\n  inner := j\n"
         u"  list.Push(inner)\n Next\n"
         u" Return sizeof(list) * 1000 + list[n - 1] + Twice(list[n + 1])\nEndFunc\n"
         u"r := Count(300) * 10 + Count(3)\n",
         std::int64_t{302304} * 10 + 5007},
        {"nested loops, each inner body one push",
         u"Variable Array list\nFor i := 1 To 3\n For k := 1 To 4\n  list.Push(k)\n Next\n"
         u" list.Push(i * 100)\nNext\nr := sizeof(list) * 1000 + list[4] + list[14] + list[10]\n",
         15000 + 100 + 300 + 1},
        {"Reals, Strings and an Array pushed in loops",
         u"Variable Array list\nVariable Array row\nVariable Real h\nVariable String s\n"
         u"h := 2.5\ns := \"ab\"\nrow.Push(7)\nFor k := 1 To 40\n list.Push(h)\nNext\n"
         u"For k := 1 To 40\n list.Push(s)\nNext\nFor k := 1 To 40\n list.Push(row)\nNext\n"
         u"h := 9\ns := \"abcd\"\nrow.Push(8)\n"
         u"r := sizeof(list) * 10000 + list[39] * 1000 + sizeof(list[79]) * 100 + "
         u"sizeof(list[119]) * 10 + list[119][0]\n",
         std::int64_t{120} * 10000 + 2500 + 200 + 10 + 7},
    };
    ExpectRuns(cases, false);
}

// A push that fails (two values where it takes one) ends the run with a message, after the
// pushes before it stored theirs and with its own arguments let go.
TEST(ArrayPushRun, AFailingPushEndsTheRunAndKeepsTheElementsBefore) {
    compilertest::CompileTarget target({u"r"});
    std::unique_ptr<ZUNContext> context;
    const std::string message = compilertest::CompileAndRun(
        target,
        u"Variable Array list\nVariable Integer x\nFor k := 1 To 3\n  list.Push(k)\n"
        u"  r := k\nNext\nx := 7\nlist.Push(x, x)\nr := 99\n",
        context);
    EXPECT_NE(message, "");
    EXPECT_EQ(compilertest::IntegerValue(compilertest::ReadGlobal(target.image, u"r")), 3);
    auto* list = dynamic_cast<ZUNArray*>(compilertest::ReadGlobal(target.image, u"list"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->elements.GetCount(), 3u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(compilertest::IntegerValue(list->elements.GetAt(i)), std::int64_t(i) + 1);
}

} // namespace
