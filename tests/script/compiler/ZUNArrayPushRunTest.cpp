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
