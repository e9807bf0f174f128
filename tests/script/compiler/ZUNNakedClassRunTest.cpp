// Naked classes compiled from source and run: virtual calls through base pointers, the
// second base's part, instances built from their class's image and constructor, and
// destructors run by deselect and at the end of a scope.
#include "NakedCellSupport.h"

#include <gtest/gtest.h>

using namespace compilertest;

namespace {

// Box overrides Area; Pen is a second polymorphic base of Both, 16 bytes into it.
constexpr char16_t kShapes[] = uR"(
Class Naked Shape
Public
Int64 w
Prototype Int64 Area() naked
EndClass
Class Naked Box : Public Shape
Public
Int64 h
Prototype Int64 Area() naked
EndClass
Class Naked Pen
Public
Int64 ink
Prototype Int64 Draw() naked
EndClass
Class Naked Both : Public Shape, Public Pen
Public
Int64 tail
Prototype Int64 Draw() naked
EndClass
Function Int64 Shape::Area() naked
 Return w
EndFunc
Function Int64 Box::Area() naked
 Return w * h
EndFunc
Function Int64 Pen::Draw() naked
 Return ink
EndFunc
Function Int64 Both::Draw() naked
 Return ink * 100 + tail
EndFunc
)";

const std::u16string kCells = CellClasses(u" naked");

std::u16string With(const std::u16string& classes, const char16_t* program) {
    return classes + program;
}

TEST(NakedClassRun, VirtualCallsReachTheOverride) {
    const std::u16string overridden = With(kShapes, uR"(
Function Int64 Run() naked
 Box b
 b.w := 3
 b.h := 5
 Shape* s
 s := &b
 Return s->Area()
EndFunc
r := Run()
)");
    const std::u16string secondBase = With(kShapes, uR"(
Function Int64 Run() naked
 Both b
 b.w := 3
 b.ink := 5
 b.tail := 7
 Pen* p
 p := &b
 Return p->Draw() * 10 + p->ink
EndFunc
r := Run()
)");
    const std::u16string inherited = With(kShapes, uR"(
Function Int64 Run() naked
 Both b
 b.w := 4
 Shape* s
 s := &b
 Return s->Area()
EndFunc
r := Run()
)");
    const ProgramCase cases[] = {
        {"an override called through its base", overridden.c_str(), 15},
        {"the second base's part and its override", secondBase.c_str(), 5075},
        {"an inherited function through the first base", inherited.c_str(), 4},
    };
    ExpectRuns(cases, true);
}

TEST(NakedClassRun, InstancesAreBuiltFromTheirImageAndConstructor) {
    const std::u16string locals = With(kCells, uR"(
Function Int64 Run() naked
 Cell a
 Cell b
 b.tag := b.tag + 1
 Return a.tag * 10 + b.tag
EndFunc
r := Run()
)");
    const std::u16string newArray = With(kCells, uR"(
Function Int64 Run() naked
 Cell* cs
 cs := new Cell[3]
 Return cs[0].tag * 100 + cs[1].tag * 10 + cs[2].tag
EndFunc
r := Run()
)");
    // Object code reads the cells, then deselects them (the destructors find no Tally).
    const std::u16string fromObjectCode = With(kCells, uR"(
Function Run()
 Variable Cell* cs := new naked Cell[3]
 r := cs[0].tag * 100 + cs[1].tag * 10 + cs[2].tag
 deselect [] cs
EndFunc
Run()
)");
    const std::u16string oneFromObjectCode = With(kCells, uR"(
Function Run()
 Variable Cell* one := new naked Cell
 r := one->tag
 deselect one
EndFunc
Run()
)");
    // One loop builds the three; each is read back through its index.
    const std::u16string localArray = With(kCells, uR"(
Function Int64 Run() naked
 Cell cs[3]
 cs[1].tag := cs[1].tag + 1
 Int64 sum := 0
 For i := 0 To 2
  sum := sum * 10 + cs[i].tag
 Next
 Return sum
EndFunc
r := Run()
)");
    // Defined without a prototype, the constructor keeps the return type it is written with;
    // the construction drops the value.
    const std::u16string returning = uR"(
Class Naked Seed
Public
Int64 n
EndClass
Function Int64 Seed::Seed() naked
 n := 3
 Return n
EndFunc
Function Int64 Run() naked
 Seed a
 Seed b
 Return a.n * 10 + b.n
EndFunc
r := Run()
)";
    const ProgramCase cases[] = {
        {"two locals", locals.c_str(), 78},
        {"a constructor returning a value", returning.c_str(), 33},
        {"three locals of one array", localArray.c_str(), 787},
        {"a new array", newArray.c_str(), 777},
        {"a new array from object code, deselected", fromObjectCode.c_str(), 777},
        {"one instance from object code, deselected", oneFromObjectCode.c_str(), 7},
    };
    ExpectRuns(cases, true);
}

// Object code makes a local as zeroed bytes; the image must reach it before its constructor.
TEST(NakedClassRun, ObjectModeLocalsAreBuiltFromTheirImage) {
    const char16_t* const modes[] = {u" naked", u""};
    for (const char16_t* mode : modes) {
        SCOPED_TRACE(*mode ? "naked member functions" : "object-mode member functions");
        const ProgramCase cases[] = {
            {"the constructor sees the initial value",
             u"Function Run()\n Cell a\n r := a.tag\nEndFunc\nRun()\n", 7},
            {"a virtual call on the local",
             u"Function Run()\n Cell a\n a.tag := 3\n r := a.Shown()\nEndFunc\nRun()\n", 103},
            {"a virtual call through a pointer to the local",
             u"Function Run()\n Cell a\n Cell* p := &a\n r := p->Shown()\nEndFunc\nRun()\n", 107},
            {"a local of an inner block",
             u"Function Run()\n If 1\n  Cell a\n  r := a.Read()\n EndIf\nEndFunc\nRun()\n", 7},
            {"a class without a constructor",
             u"Class Naked Plain\nPublic\nInt64 n := 4\nEndClass\n"
             u"Function Run()\n Plain a\n r := a.n\nEndFunc\nRun()\n",
             4},
        };
        ExpectRuns(cases, true, CellClasses(mode));
    }
}

TEST(NakedClassRun, DeselectRunsTheDestructors) {
    ExpectCellsDestroyed(kCells);
}

// Counter's functions name its members without "this"; Reset returns nothing.
constexpr char16_t kCounter[] = uR"(
Class Naked Counter
Public
Int64 n
Int64 step
Prototype Int64 Bump() naked
Prototype Int64 Twice() naked
Prototype void Reset() naked
EndClass
Function Int64 Counter::Bump() naked
 n := n + step
 Return n
EndFunc
Function Int64 Counter::Twice() naked
 Bump()
 n += 1
 Return Bump()
EndFunc
Function void Counter::Reset() naked
 n := 0
EndFunc
)";

TEST(NakedClassRun, MemberFunctionsReachMembersByTheirPlainNames) {
    const ProgramCase cases[] = {
        {"an assignment reading the member it writes",
         u"Function Int64 Run() naked\n Counter c\n c.n := 1\n c.step := 2\n c.Bump()\n"
         u" Return c.Bump() * 10 + c.n\nEndFunc\nr := Run()\n",
         55},
        {"a compound assignment between member calls",
         u"Function Int64 Run() naked\n Counter c\n c.step := 3\n Return c.Twice()\nEndFunc\n"
         u"r := Run()\n",
         7},
    };
    ExpectRuns(cases, true, kCounter);
}

// A call of a function that returns nothing leaves no value, so its statement frees none.
TEST(NakedClassRun, CallsReturningNothingLeaveNoValue) {
    const ProgramCase cases[] = {
        {"a naked member function returning nothing",
         u"Function Int64 Run() naked\n Counter c\n c.n := 5\n c.Reset()\n c.Reset()\n"
         u" c.step := 4\n Return c.Bump()\nEndFunc\nr := Run()\n",
         4},
        {"an object class's constructor called again from naked code",
         u"Class Item\nPublic\nInteger n\nPrototype Item()\nEndClass\n"
         u"Function Item::Item()\n n := n + 6\nEndFunc\n"
         u"Function Int64 Run() naked\n Item* a\n a := new Item\n a->Item()\n Return 2\nEndFunc\n"
         u"r := Run()\n",
         2},
    };
    ExpectRuns(cases, true, kCounter);
}

// A class block left open is not completed, so nothing refuses the members of its own class
// it declares, and a refused class keeps them; a naked function declaring a local of it then
// asks whether it needs a constructor and destructor and, when one of its members does,
// destroys its members inline. Each class is looked at once, however many of its members lead
// back to it, and meeting it again in its own destruction is refused: the compiler reports and
// goes on at once.
TEST(NakedClassRun, AClassHoldingItselfIsLookedAtOnce) {
    const char kInline[] = "naked クラスブロック内で関数をインライン記述しています";
    const char16_t kLocal[] = u"Function Int64 Run() naked\n Loop l\n Return 1\nEndFunc\n";
    const struct {
        const char* what;
        const char16_t* member;
        std::u16string rest;
        const char* error;
    } cases[] = {
        {"an open block, nothing to destroy", u"Int64 n\n", kLocal, kInline},
        {"an open block, a string to destroy", u"String s\n", kLocal, kInline},
        {"an array local", u"String s\n",
         u"Function Int64 Run() naked\n Loop l[3]\n Return 1\nEndFunc\n", kInline},
        {"a block closed and refused", u"String s\n", u"EndClass\n" + std::u16string(kLocal),
         "a はクラス自身を値として含んでいます。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string program = u"Class Naked Loop\nPublic\n" + std::u16string(c.member);
        for (const char16_t* member : {u"a", u"b", u"c", u"d"})
            program += u"Loop " + std::u16string(member) + u"\n";
        std::string failure;
        EXPECT_EQ(RunProgram(program + c.rest + u"r := Run()\n", &failure, true), -1);
        EXPECT_EQ(failure, c.error);
    }
}

} // namespace
