// Classes declared in source, compiled and run: what the run leaves in the globals.
#include "script/compiler/ProgramRunSupport.h"
#include "script/runtime/values/ZUNReference.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using compilertest::CompileTarget;

using compilertest::IntegerValue;

class ClassRunTest : public ::testing::Test {
protected:
    // Compiles the text with the globals named and runs it; the errors reported, if any.
    void CompileAndRun(const std::u16string& text, std::vector<std::u16string> globals) {
        context.reset(); // it refers to the last image
        target = std::make_unique<CompileTarget>(globals);
        target->compiler.options &= ~optionStrictType;
        ASSERT_EQ(target->Compile(u"Option loose type\n" + text), 0);
        for (const auto& r : target->compiler.errors)
            ADD_FAILURE() << r;
        ASSERT_EQ(compilertest::RunInNewContext(target->image, context), nullptr);
    }

    std::int64_t Global(const char16_t* name) {
        return IntegerValue(compilertest::ReadGlobal(target->image, name));
    }

    std::unique_ptr<CompileTarget> target;
    std::unique_ptr<ZUNContext> context;
};

TEST_F(ClassRunTest, AnObjectClassIsConstructedWhenDeclared) {
    CompileAndRun(u"Class Counter\n"
                  u"Public\n"
                  u"Integer n\n"
                  u"Prototype Counter()\n"
                  u"Prototype Integer Add(Integer k)\n"
                  u"EndClass\n"
                  u"Function Counter::Counter()\n"
                  u"n = 10\n"
                  u"EndFunc\n"
                  u"Function Integer Counter::Add(Integer k)\n"
                  u"n = n + k\n"
                  u"Return n\n"
                  u"EndFunc\n"
                  u"Counter c\n"
                  u"result = c.n\n",
                  {u"result"});
    EXPECT_EQ(Global(u"result"), 10);
}

// The second class's members and functions sit at their own class's places, not the first's.
TEST_F(ClassRunTest, MemberCallsReachAClassDeclaredAfterAnother) {
    CompileAndRun(u"Class Counter\n"
                  u"Public\n"
                  u"Integer n\n"
                  u"Prototype Counter()\n"
                  u"Private\n"
                  u"Integer hidden\n"
                  u"EndClass\n"
                  u"Function Counter::Counter()\n"
                  u"n = 10\n"
                  u"hidden = n * 2\n"
                  u"EndFunc\n"
                  u"Class Tally\n"
                  u"Public\n"
                  u"Integer n\n"
                  u"Integer step := 2\n"
                  u"Prototype Integer Add(Integer k)\n"
                  u"EndClass\n"
                  u"Function Integer Tally::Add(Integer k)\n"
                  u"n = n + k * step\n"
                  u"Return n\n"
                  u"EndFunc\n"
                  u"Tally t\n"
                  u"t.Add(1)\n"
                  u"result = t.Add(5) * 10 + t.step\n",
                  {u"result"});
    EXPECT_EQ(Global(u"result"), 122);
}

// The destructor defined right before the constructor: a destructor that did not return to
// the end of the block ran on into the constructor.
TEST_F(ClassRunTest, ALocalInABlockIsConstructedOnceAndDestroyedOnce) {
    CompileAndRun(u"Class Part\n"
                  u"Public\n"
                  u"Integer n\n"
                  u"Prototype Part()\n"
                  u"Prototype ~Part()\n"
                  u"EndClass\n"
                  u"Function Part::~Part()\n"
                  u"gone = gone + 1\n"
                  u"EndFunc\n"
                  u"Function Part::Part()\n"
                  u"made = made + 1\n"
                  u"EndFunc\n"
                  u"Function Build()\n"
                  u"If 1\n"
                  u"Part p\n"
                  u"EndIf\n"
                  u"EndFunc\n"
                  u"Build()\n",
                  {u"made", u"gone"});
    EXPECT_EQ(Global(u"made"), 1);
    EXPECT_EQ(Global(u"gone"), 1);
}

// A member function called in a loop works on its object's members in place: an Int8 member
// keeps its width (127 + 1 stores 0), a Real member its fraction, and a member called with
// another width takes the caller's value through its own mask.
TEST_F(ClassRunTest, MembersUpdatedInALoopKeepTheirTypesAndWidths) {
    CompileAndRun(u"Class Counter\n"
                  u"Public\n"
                  u"Int8 small\n"
                  u"Real half\n"
                  u"Integer n\n"
                  u"Prototype Integer Bump(Int8 by)\n"
                  u"EndClass\n"
                  u"Function Integer Counter::Bump(Int8 by)\n"
                  u"small = small + by\n"
                  u"half = half + 0.5\n"
                  u"n = n + small\n"
                  u"Return n\n"
                  u"EndFunc\n"
                  u"Counter c\n"
                  u"c.small = 120\n"
                  u"While i < 10\n"
                  u"last = c.Bump(257)\n"
                  u"i = i + 1\n"
                  u"EndWhile\n"
                  u"small = c.small\n"
                  u"half = c.half * 2\n",
                  {u"i", u"last", u"small", u"half"});
    EXPECT_EQ(Global(u"small"), 2);
    EXPECT_EQ(Global(u"last"), 121 + 122 + 123 + 124 + 125 + 126 + 127 + 0 + 1 + 2);
    EXPECT_EQ(Global(u"half"), 10);
}

// Inherited members come first in the derived object; the image written out and read back
// runs the same.
TEST_F(ClassRunTest, ADerivedClassRunsTheSameFromAStoredImage) {
    CompileAndRun(u"Class Base\n"
                  u"Public\n"
                  u"Integer a\n"
                  u"EndClass\n"
                  u"Class Derived : Public Base\n"
                  u"Public\n"
                  u"Integer b\n"
                  u"Prototype Derived()\n"
                  u"EndClass\n"
                  u"Function Derived::Derived()\n"
                  u"a = 3\n"
                  u"b = a * 7\n"
                  u"EndFunc\n"
                  u"Derived d\n"
                  u"result = d.a + d.b\n",
                  {u"result"});
    EXPECT_EQ(Global(u"result"), 24);
    std::unique_ptr<ZUNExecutionImage> image = compilertest::ReadBackImage(target->image);
    ASSERT_TRUE(image);
    std::unique_ptr<ZUNContext> again;
    ASSERT_EQ(compilertest::RunInNewContext(*image, again), nullptr);
    EXPECT_EQ(IntegerValue(compilertest::ReadGlobal(*image, u"result")), 24);
}

// Classes without a constructor of their own: the constructors of their bases and members
// run as a constructor's prologue would run them. Part counts its constructions in "made"
// and destructions in "gone".
TEST(ClassRun, BasesAndMembersOfAClassWithoutAConstructorAreConstructed) {
    const std::u16string part = u"Integer made\nInteger gone\n"
                                u"Class Part\nPublic\nInteger n\nPrototype Part()\n"
                                u"Prototype ~Part()\nEndClass\n"
                                u"Function Part::Part()\n n := 7\n made := made + 1\nEndFunc\n"
                                u"Function Part::~Part()\n gone := gone + 1\nEndFunc\n";
    const compilertest::ProgramCase cases[] = {
        {"String, Hash and class members",
         u"Class Holder\nPublic\nString s\nHash h\nPart p\nEndClass\nHolder x\n"
         u"x.s := x.s + \"ab\"\nx.h[\"k\"] := 3\n"
         u"r := x.p.n * 100 + sizeof(x.s) * 10 + x.h[\"k\"]\n",
         723},
        {"a base's constructor",
         u"Class Base\nPublic\nInteger b\nPrototype Base()\nEndClass\n"
         u"Function Base::Base()\n b := 4\nEndFunc\n"
         u"Class Derived : Public Base\nPublic\nInteger d\nEndClass\nDerived x\nr := x.b\n",
         4},
        {"the member of a member",
         u"Class Holder\nPublic\nPart p\nEndClass\nClass Outer\nPublic\nHolder h\nEndClass\n"
         u"Outer o\nr := o.h.p.n * 10 + made\n",
         71},
        {"beside a constructor that takes arguments",
         u"Class Holder\nPublic\nPart p\nInteger k\nPrototype Holder(Integer v)\nEndClass\n"
         u"Function Holder::Holder(Integer v)\n k := v\nEndFunc\nHolder x\n"
         u"r := x.p.n * 10 + made\n",
         71},
        {"a local, constructed and destroyed once",
         u"Class Holder\nPublic\nPart p\nEndClass\n"
         u"Function Integer Local()\n Holder x\n Return x.p.n\nEndFunc\n"
         u"r := Local() * 100 + made * 10 + gone\n",
         711},
    };
    compilertest::ExpectRuns(cases, false, part);
}

// One call site in a function reached through references to an Array, a Hash, a String
// and an object of a class with a member of the same name, round after round.
TEST_F(ClassRunTest, AMemberCallSiteReachesEachReceiversOwnMember) {
    CompileAndRun(u"Class Box\nPublic\nInteger n\nPrototype Integer GetLength()\nEndClass\n"
                  u"Function Integer Box::GetLength()\nReturn n * 100\nEndFunc\n"
                  u"Function Integer Len(Reference x)\nReturn x.GetLength()\nEndFunc\n"
                  u"Variable Array a\nVariable Hash h\nVariable String s\nBox b\n"
                  u"a.Push(1)\na.Push(2)\nh[\"k\"] := 1\ns := \"abcd\"\nb.n := 7\n"
                  u"For k := 1 To 3\n"
                  u"  total := total + Len(a) + Len(h) * 10 + Len(s) * 100 + Len(b) * 1000\n"
                  u"Next\n",
                  {u"total"});
    EXPECT_EQ(Global(u"total"), 3 * (2 + 10 + 400 + 700000));
}

// A call of two loaded variables whose receiver is an Array one time and an object of a
// class with a member of the same name the next, in either order.
TEST_F(ClassRunTest, AMemberCallOfTwoVariablesReachesEachReceiversOwnMember) {
    const std::u16string program =
        u"Class Box\nPublic\nInteger n\nPrototype Integer Push(Integer v)\nEndClass\n"
        u"Function Integer Box::Push(Integer v)\nn := n + v\nReturn n\nEndFunc\n"
        u"Function Integer Put(Reference x, Integer v)\nx.Push(v)\nReturn 0\nEndFunc\n"
        u"Variable Array a\nBox b\n";
    for (const char16_t* order :
         {u"  Put(a, k)\n  Put(b, k * 10)\n", u"  Put(b, k * 10)\n  Put(a, k)\n"}) {
        CompileAndRun(program + u"For k := 1 To 3\n" + order + u"Next\n" +
                          u"total := sizeof(a) * 10000 + b.n * 100 + a[0] + a[1] * 2 + a[2] * 3\n",
                      {u"total"});
        EXPECT_EQ(Global(u"total"), 3 * 10000 + 60 * 100 + 1 + 2 * 2 + 3 * 3);
    }
}

} // namespace
