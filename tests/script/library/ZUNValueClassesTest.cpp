// The values as a program sees them through the library's declarations alone, under the
// default strict typing: assignments, compound assignments and typed member calls.
#include "LibraryTestSupport.h"

namespace librarytest {
namespace {

// Runs short script programs that use String, Integer and Real values and compares what each
// leaves in r, or the error text that Run answers. The first test is a table of programs that must
// run without an error, and the other two hold programs that must stop or be refused. An empty
// text from Run means success.
class ValueClassesTest : public LibraryTest {};

TEST_F(ValueClassesTest, StrictProgramsAssignAndCallMembers) {
    struct Case {
        const char* what;
        const char16_t* program;
        std::int64_t r;
    };
    // Each program folds several checks into one number. In the second case t becomes "abcde", so
    // r is 5 * 100 + 0 + 2 = 502; a Compare that is not 0 would shift it. The narrow arguments
    // give 100 * 1000000 - 300 * 100 = 99970000, so a lost sign or a truncated value shows.
    const Case cases[] = {
        {"String from a literal", u"String t\nt := \"wave\"\nr := t.GetLength()\n", 4},
        {"String from another String",
         u"String u := \"ab\"\nString t\nt := u\nt += \"cde\"\n"
         u"r := t.GetLength() * 100 + t.Compare(\"abcde\") + u.GetLength()\n",
         502},
        {"a structure's String member",
         u"EffectParam e\ne.strType := \"wave\"\nString t\nt := e.strType\nr := t.GetLength()\n", 4},
        {"a String joined with a Real, repeated by an Integer",
         u"String t := \"n\"\nt := t + 1.5\nt += 2.5\nString u := \"ab\"\nu := u * 3\nu *= 2\n"
         u"r := t.Compare(\"n1.52.5\") * 100 + u.GetLength()\n",
         12},
        {"an Integer with a String's number", u"Integer n := 5\nn := n + \"12\"\nr := n * \"3\"\n", 51},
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
        {"narrow arguments returned as Integer",
         u"Function Integer Narrow(Int8 x)\n Return x\nEndFunc\n"
         u"Function Integer Wide(Int16 y)\n Return y\nEndFunc\n"
         u"Int8 a := 100\nInt16 b := -300\nr := Narrow(a) * 1000000 + Wide(b) * 100\n",
         99970000},
        {"Real members", u"Real x := 16.0\nReal y\ny := x.Sqrt()\nr := y.Round()\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The programs assign r without declaring it, so its name goes to Run as well. The
        // assertion ends the test on an error, before r is read.
        ASSERT_EQ(Run(c.program, {u"r"}), "");
        EXPECT_EQ(compilertest::IntegerValue(Global(u"r")), c.r);
    }
}

// A String takes no Integer to join: the run stops with the value's own text, as it does
// without the declarations.
TEST_F(ValueClassesTest, AStringJoinedWithAnIntegerStops) {
    for (const char16_t* program : {u"String t := \"n\"\nt := t + 12\n",
                                    u"String t := \"n\"\nt += 12\n"}) {
        const std::string message = Run(program);
        // rfind from position 0 tests only the start of the message, so text after that sentence
        // may differ.
        EXPECT_EQ(message.rfind("定義されていない String 型の演算です。", 0), 0u) << message;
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
