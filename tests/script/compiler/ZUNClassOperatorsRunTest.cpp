// Classes declared in source with constructors, virtual functions, operator functions and
// conversion operators, compiled and run in object and naked code: what the runs leave in
// the globals, also after the image is written and read back.
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace compilertest;

namespace {

// A base class whose virtual function a derived class overrides; the base's own member
// function calls it too.
constexpr const char16_t* kShapes =
    u"Class Shape\n"
    u"Public\n"
    u"Integer side\n"
    u"Prototype Integer Area()\n"
    u"Prototype Integer Twice()\n"
    u"EndClass\n"
    u"Function Integer Shape::Area()\n Return 1\nEndFunc\n"
    u"Function Integer Shape::Twice()\n Return Area() * 2\nEndFunc\n"
    u"Class Square : Public Shape\n"
    u"Public\n"
    u"Prototype Integer Area()\n"
    u"EndClass\n"
    u"Function Integer Square::Area()\n Return side * side\nEndFunc\n";

// Square::Area returns side * side and Shape::Area returns 1, so a call bound to the static type
// instead of the object's own class shows up as a wrong number.
TEST(ClassOperatorsRun, VirtualOverridesRunThroughTheBase) {
    // A side of 5 gives 25, both on the Square itself and through the Shape& parameter, while a
    // plain Shape still gives 1. In q.Twice() the unqualified Area() inside Shape must reach the
    // override: 3 * 3 * 2 = 18, where the base's own function would give 2. The reference variable
    // in a local scope gives 4 * 4 = 16.
    const ProgramCase cases[] = {
        {"the derived object itself", u"Square q\nq.side := 5\nr := q.Area()\n", 25},
        {"the base object itself", u"Shape s\nr := s.Area()\n", 1},
        {"through a base reference argument",
         u"Function Integer Measure(Shape& s)\n Return s.Area()\nEndFunc\n"
         u"Square q\nq.side := 5\nr := Measure(q)\n",
         25},
        {"from the base's own member function", u"Square q\nq.side := 3\nr := q.Twice()\n", 18},
        {"through a base reference variable",
         u"Function Integer Local()\n Square q\n q.side := 4\n Shape& s := q\n Return s.Area()\n"
         u"EndFunc\nr := Local()\n",
         16},
    };
    // The cases use Shape and Square without declaring them; their text comes from kShapes, shared
    // by the whole table.
    ExpectRuns(cases, false, kShapes);
}

// A value class with two constructors, the operators + == [] := and both forms of ++, and
// conversions to Integer and String.
constexpr const char16_t* kPair =
    u"Class Pair\n"
    u"Public\n"
    u"Integer a\n"
    u"Integer b\n"
    u"Integer seen\n"
    u"Prototype Pair()\n"
    u"Prototype Pair(Pair& other)\n"
    u"Prototype Pair operator +(Pair& other)\n"
    u"Prototype Integer operator ==(Pair& other)\n"
    u"Prototype Integer operator [](Integer i)\n"
    u"Prototype Pair& operator :=(Integer v)\n"
    u"Prototype Integer operator ++()\n"
    u"Prototype Integer operator ++(Integer post)\n"
    u"Prototype operator Integer()\n"
    u"Prototype operator String()\n"
    u"EndClass\n"
    u"Function Pair::Pair()\n a := 0\n b := 0\n seen := -1\nEndFunc\n"
    u"Function Pair::Pair(Pair& other)\n"
    u" a := other.a\n b := other.b\n seen := other.seen\nEndFunc\n"
    u"Function Pair Pair::operator +(Pair& other)\n"
    u" Pair sum\n sum.a := a + other.a\n sum.b := b + other.b\n Return sum\nEndFunc\n"
    u"Function Integer Pair::operator ==(Pair& other)\n"
    u" Return a == other.a land b == other.b\nEndFunc\n"
    u"Function Integer Pair::operator [](Integer i)\n"
    u" If i == 0\n  Return a\n EndIf\n Return b\nEndFunc\n"
    u"Function Pair& Pair::operator :=(Integer v)\n a := v\n b := v * 10\n Return this\nEndFunc\n"
    u"Function Integer Pair::operator ++()\n a := a + 1\n Return a\nEndFunc\n"
    u"Function Integer Pair::operator ++(Integer post)\n"
    u" seen := post + 100\n b := b + 1\n Return b - 1\nEndFunc\n"
    u"Function Pair::operator Integer()\n Return a * 1000 + b\nEndFunc\n"
    u"Function Pair::operator String()\n Return \"pair\"\nEndFunc\n";

// Constructors declared without a return type return nothing: a local built in a function
// is still there after its constructor ran, and the locals after it stay where they are.
TEST(ClassOperatorsRun, ConstructorsBuildLocals) {
    // The second case packs three locals into one number. p := 6 makes p.b 60, q copies p, and q
    // := 1 then makes q.b 10, so 9 * 10000 + 60 * 100 + 10 = 96010. A q that shared p's storage
    // would change the 60, and a misplaced local would change the 9. In the loop p.b is i * 10,
    // and the sum over 1 to 50 is 10 * 1275 = 12750.
    const ProgramCase cases[] = {
        {"the default constructor",
         u"Function Integer Local()\n Pair p\n Return p.seen\nEndFunc\nr := Local()\n", -1},
        {"the copy constructor, a local declared after it",
         u"Function Integer Local()\n Pair p\n p := 6\n Pair q := p\n Variable Integer k := 9\n"
         u" q := 1\n Return k * 10000 + p.b * 100 + q.b\nEndFunc\nr := Local()\n",
         96010},
        {"locals built in a loop",
         u"Function Integer Local()\n Variable Integer sum := 0\n For i := 1 To 50\n  Pair p\n"
         u"  p := i\n  sum += p.b\n Next\n Return sum\nEndFunc\nr := Local()\n",
         12750},
    };
    ExpectRuns(cases, false, kPair);
}

TEST(ClassOperatorsRun, OperatorFunctionsRun) {
    // p := v stores v in a and v * 10 in b, so 3 reads back as 3 * 100 + 30 = 330, and 1 and 2 add
    // up to the same pair. A true comparison yields -1. Postfix on 7 stores 0 + 100 in seen,
    // raises b from 70 to 71 and returns the old 70: 70 * 1000 + 71 * 10 + 100 / 100 = 70711.
    // Prefix works on a instead, giving 8 * 100 + 8 = 808, so the two forms cannot be mixed up
    // unnoticed.
    const ProgramCase cases[] = {
        {"assignment", u"Pair p\np := 3\nr := p.a * 100 + p.b\n", 330},
        {"addition into a new value",
         u"Function Integer Sum()\n Pair p\n Pair q\n p := 1\n q := 2\n Pair s := p + q\n"
         u" Return s.a * 100 + s.b\nEndFunc\nr := Sum()\n",
         330},
        {"addition read at once", u"Pair p\nPair q\np := 1\nq := 2\nr := (p + q)[1]\n", 30},
        {"equality", u"Pair p\nPair q\np := 4\nq := 4\nr := p == q\n", -1},
        {"inequality through ==", u"Pair p\nPair q\np := 4\nq := 5\nr := p == q\n", 0},
        {"element", u"Pair p\np := 7\nr := p[0] * 1000 + p[1]\n", 7070},
        {"prefix ++", u"Pair p\np := 7\nr := ++p\nr := r * 100 + p.a\n", 808},
        // A line ending in "+" goes on on the next one, hence the brackets.
        {"postfix ++ receives 0",
         u"Pair p\np := 7\nr := (p++)\nr := r * 1000 + p.b * 10 + p.seen / 100\n", 70711},
    };
    ExpectRuns(cases, false, kPair);
}

TEST(ClassOperatorsRun, ConversionOperatorsRun) {
    // Converted to Integer a Pair is a * 1000 + b: p := 2 gives 2020, which Half turns into 1010,
    // and 3 and 4 give 3030 and 4040. The last case passes a Pair where a String is wanted, so the
    // other operator has to run; the length of "pair" is 4.
    const ProgramCase cases[] = {
        {"an Integer argument",
         u"Function Integer Half(Integer n)\n Return n / 2\nEndFunc\nPair p\np := 2\nr := "
         u"Half(p)\n",
         1010},
        {"a cast",
         u"Function Integer Local()\n Pair p\n p := 3\n Integer n := static_cast<Integer>(p)\n"
         u" Return n\nEndFunc\nr := Local()\n",
         3030},
        {"an Integer result",
         u"Function Integer Result()\n Pair p\n p := 4\n Return p\nEndFunc\nr := Result()\n", 4040},
        {"the conversion the target type chooses",
         u"Function Integer Length(String s)\n Return sizeof(s)\nEndFunc\nPair p\nr := Length(p)\n",
         4},
    };
    ExpectRuns(cases, false, kPair);
}

// A naked class with operator functions and a conversion, used by naked functions.
constexpr const char16_t* kCell =
    u"Class Naked Cell\n"
    u"Public\n"
    u"Int64 v\n"
    u"Int64 seen\n"
    u"Prototype Int64 operator +(Int64 k) naked\n"
    u"Prototype Int64 operator ==(Cell* other) naked\n"
    u"Prototype Int64 operator [](Int64 i) naked\n"
    u"Prototype Int64 operator :=(Int64 k) naked\n"
    u"Prototype Int64 operator ++(Int64 post) naked\n"
    u"Prototype operator Int64() naked\n"
    u"EndClass\n"
    u"Function Int64 Cell::operator +(Int64 k) naked\n Return v + k\nEndFunc\n"
    u"Function Int64 Cell::operator ==(Cell* other) naked\n Return v == other->v\nEndFunc\n"
    u"Function Int64 Cell::operator [](Int64 i) naked\n Return v * 10 + i\nEndFunc\n"
    u"Function Int64 Cell::operator :=(Int64 k) naked\n v := k * 3\n Return v\nEndFunc\n"
    u"Function Int64 Cell::operator ++(Int64 post) naked\n"
    u" seen := post + 100\n v := v + 1\n Return v - 1\nEndFunc\n"
    u"Function Cell::operator Int64() naked\n Return v + 1\nEndFunc\n"
    u"Function Int64 Half(Int64 n) naked\n Return n / 2\nEndFunc\n";

TEST(ClassOperatorsRun, NakedOperatorFunctionsRun) {
    // Most cases set c.v directly, because the class's own := would store three times the value,
    // as the first one shows with 5 becoming 15. Equality gives -1, then 0 after d.v changes: -1 *
    // 10 + 0 = -10. c[2] is 4 * 10 + 2, so 1 + 42 * 3 = 127. Postfix returns 4, leaves v at 5 and
    // seen at 100: 4000 + 500 + 100 = 4600. The conversion adds 1, which tells 16 from a plain
    // read of the 15 in v.
    const ProgramCase cases[] = {
        {"assignment",
         u"Function Int64 Run() naked\n Cell c\n c := 5\n Return c.v\nEndFunc\n"
         u"r := Run()\n",
         15},
        {"addition",
         u"Function Int64 Run() naked\n Cell c\n c.v := 4\n Return (c + 3) * 2\n"
         u"EndFunc\nr := Run()\n",
         14},
        {"equality",
         u"Function Int64 Run() naked\n Cell c\n Cell d\n c.v := 4\n d.v := 4\n"
         u" Int64 same\n same := c == &d\n d.v := 5\n Return same * 10 + (c == &d)\n"
         u"EndFunc\nr := Run()\n",
         -10},
        {"element",
         u"Function Int64 Run() naked\n Cell c\n c.v := 4\n Return 1 + c[2] * 3\n"
         u"EndFunc\nr := Run()\n",
         127},
        {"postfix ++ receives 0",
         u"Function Int64 Run() naked\n Cell c\n c.v := 4\n Int64 old\n old := (c++)\n"
         u" Return old * 1000 + c.v * 100 + c.seen\nEndFunc\nr := Run()\n",
         4600},
        {"conversion for an argument",
         u"Function Int64 Run() naked\n Cell c\n c.v := 15\n Return Half(c)\nEndFunc\n"
         u"r := Run()\n",
         8},
        {"conversion for an assignment",
         u"Function Int64 Run() naked\n Cell c\n c.v := 15\n Int64 n\n n := c\n Return n\n"
         u"EndFunc\nr := Run()\n",
         16},
        {"conversion by a cast",
         u"Function Int64 Run() naked\n Cell c\n c.v := 15\n Return static_cast<Int64>(c)\n"
         u"EndFunc\nr := Run()\n",
         16},
    };
    ExpectRuns(cases, true, kCell);
}

// Members a class never declared, defined by their qualified name, are called on their
// object across the gate like declared ones; a constructor called by its name runs again.
TEST(ClassOperatorsRun, MembersDefinedWithoutAPrototypeAreCalledAcrossModes) {
    // The class body declares just v; the constructor and Add exist through their qualified
    // definitions alone.
    const std::u16string objectClass =
        u"Class Tally\nPublic\nInteger v\nEndClass\n"
        u"Function Tally::Tally()\n v := v + 5\nEndFunc\n"
        u"Function Integer Tally::Add(Integer k)\n v := v + k\n Return v\nEndFunc\n";
    // Add(0) reads v without changing it. Subtracting that first reading leaves what the two calls
    // by name added, 5 + 5 = 10, whatever v held after new.
    const std::u16string constructorByName =
        objectClass + u"Function Int64 Run() naked\n Tally* t := new Tally\n"
                      u" Int64 before := t->Add(0)\n t->Tally()\n t->Tally()\n"
                      u" Return t->Add(0) - before\nEndFunc\nr := Run()\n";
    // The same subtraction leaves the two additions, 3 + 4 = 7.
    const std::u16string memberFromNaked =
        objectClass + u"Function Int64 Run() naked\n Tally* t := new Tally\n"
                      u" Int64 before := t->Add(0)\n t->Add(3)\n Return t->Add(4) - before\n"
                      u"EndFunc\nr := Run()\n";
    // The table keeps pointers into the two strings above, so they must stay alive and unchanged
    // until ExpectRuns is done. The third case crosses the gate the other way, from object code
    // into a naked member, and needs v to start at 0 to reach 7.
    const ProgramCase cases[] = {
        {"an object class's constructor called by name from naked code", constructorByName.c_str(),
         10},
        {"an object class's member called from naked code", memberFromNaked.c_str(), 7},
        {"a naked class's member called from object code",
         u"Class Naked Box\nPublic\nInt64 v\nEndClass\n"
         u"Function Int64 Box::Add(Int64 k) naked\n v := v + k\n Return v\nEndFunc\n"
         u"Box b\nb.Add(3)\nr := b.Add(4)\n",
         7},
    };
    ExpectRuns(cases, true);
}

// Object and naked classes at once: the image written after the run and read back runs in
// a new context to the same globals.
TEST(ClassOperatorsRun, AStoredImageRunsToTheSameGlobals) {
    // The order here is the order of the expected values below; both loops pair them by index.
    const std::vector<std::u16string> names = {u"area", u"sum", u"element", u"converted", u"naked"};
    // Half comes from kCell and takes the Cell through its conversion. c := 2 makes v 6, so c[1]
    // is 61 and Half gets 7 and returns 3: naked is 64. The others are 6 * 6 = 36, 10 + 20 = 30, 1
    // * 10 + 20 = 30 and 2 * 1000 + 20 = 2020.
    const std::u16string program =
        std::u16string(kShapes) + kPair + kCell +
        u"Function Integer Measure(Shape& s)\n Return s.Area()\nEndFunc\n"
        u"Function Int64 NakedRun() naked\n Cell c\n c := 2\n Return c[1] + Half(c)\nEndFunc\n"
        u"Square q\nq.side := 6\narea := Measure(q)\n"
        u"Pair p\nPair t\np := 1\nt := 2\nsum := (p + t)[1]\n"
        u"element := p[0] * 10 + t[1]\n"
        u"converted := static_cast<Integer>(t)\n"
        u"naked := NakedRun()\n";
    // The context is declared after the target, so it is destroyed before the image it ran on.
    CompileTarget target(names);
    std::unique_ptr<ZUNContext> context;
    ASSERT_EQ(CompileAndRun(target, program, context, true), "");
    const std::int64_t expected[] = {36, 30, 30, 2020, 64};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(IntegerGlobal(target.image, names[i]), expected[i]);
    }
    // This image is written after the run above. The program assigns its globals afresh and adds
    // nothing up from an earlier value, so a second run has to give the same numbers.
    std::unique_ptr<ZUNExecutionImage> image = ReadBackImage(target.image);
    ASSERT_TRUE(image);
    std::unique_ptr<ZUNContext> again;
    // A null message means success, and a std::string must not be built from null, hence the
    // choice in the next line.
    const char* message = RunInNewContext(*image, again);
    ASSERT_EQ(message ? std::string(message) : "", "");
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(IntegerGlobal(*image, names[i]), expected[i]);
    }
}

} // namespace
