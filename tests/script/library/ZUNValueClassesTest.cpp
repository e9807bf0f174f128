// The values as a program sees them through the library's declarations alone, under the
// default strict typing: assignments, compound assignments and typed member calls.
#include "LibraryTestSupport.h"

namespace librarytest {
namespace {

class ValueClassesTest : public LibraryTest {};

TEST_F(ValueClassesTest, StrictProgramsAssignAndCallMembers) {
    struct Case {
        const char* what;
        const char16_t* program;
        std::int64_t r;
    };
    const Case cases[] = {
        {"String from a literal", u"String t\nt := \"wave\"\nr := t.GetLength()\n", 4},
        {"String from another String",
         u"String u := \"ab\"\nString t\nt := u\nt += \"cde\"\n"
         u"r := t.GetLength() * 100 + t.Compare(\"abcde\") + u.GetLength()\n",
         502},
        {"a structure's String member",
         u"EffectParam e\ne.strType := \"wave\"\nString t\nt := e.strType\nr := t.GetLength()\n", 4},
        {"String comparisons", u"String t := \"b\"\nIf t == \"b\" land t != \"c\"\n r := 1\nEndIf\n", 1},
        {"a String member's typed result",
         u"String t := \"a.txt\"\nString x\nx := t.ParseFileExtension()\n"
         u"r := x.GetLength() * 10 + t.Find(\".\")\n",
         31},
        {"Integer compound assignments",
         u"Integer n\nn := 3\nn += 4\nn *= 2\nn -= 1\nn <<= 1\nr := n\n", 26},
        {"Integer members", u"Integer n := -5\nInteger m\nm := n.Abs()\nr := m.SetBit(4)\n", 21},
        {"Real from Integer and back",
         u"Real x\nx := 3\nx *= 1.5\nx += 1\nr := x.Floor()\n", 5},
        {"Real members", u"Real x := 16.0\nReal y\ny := x.Sqrt()\nr := y.Round()\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Run(c.program, {u"r"}), "");
        EXPECT_EQ(compilertest::IntegerValue(Global(u"r")), c.r);
    }
}

TEST_F(ValueClassesTest, AnUndeclaredMemberIsRefused) {
    for (const char16_t* program : {u"String t := \"a\"\nr := t.Frobnicate()\n",
                                    u"Integer n := 1\nr := n.Frobnicate(2)\n"}) {
        EXPECT_NE(Run(program, {u"r"}), "") << "refused at compile time";
    }
}

} // namespace
} // namespace librarytest
