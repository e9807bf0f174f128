// Small programs as a new user writes them, compiled and run: the corners of the language
// that once failed or were missing. Each case leaves r (and g) or stops with exact texts.
#include "ProgramRunSupport.h"

#include "script/runtime/machine/ZUNProgramFunctions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace compilertest;

namespace {

// One program with its expected outcome. The rows are aggregate initializers filled by position,
// so the field order is part of the table's format, and the defaulted fields at the end may be
// left out.
struct CornerCase {
    const char* what;
    const char16_t* program;
    // Compared only when runMessage is empty; in a row that expects the run to stop, the 0 here
    // merely fills the position.
    std::int64_t r;
    // Rows that never assign g rely on it still being 0 after the run. The naked new case also
    // counts up from that 0: its two constructors add 7 and 5 * 10, which gives 57.
    std::int64_t g = 0;
    // Every compile error, in order; the image still runs when there are some.
    std::vector<std::string> errors = {};
    // Empty demands that the run ends without a message. Otherwise this is the whole text, less
    // the position tail that WithoutPosition cuts off.
    std::string runMessage = "";
};

// Some expected values show more than the result. In the returned Pt, Make sets x to 3 and y to 6
// and each copy adds 100 to x, so 2036 = 203 * 10 + 6 means exactly two copies between p and q.
// Inner(5) gives 15 + 10 - 10 = 15, so 715 requires x * 100 to survive the object call. Both(5, 3)
// skips "x land 0" and adds 10, 100 and 1000, giving 1110. Up goes from 1.5 through 2.5, 3.5 and
// 2.5 to 3.5, hence 35.
const CornerCase kCorners[] = {
    {"a statement in a Class block is refused, the next line still compiles",
     uR"(
Class K
Public
Integer x
g := 5
EndClass
r := g + 1
)",
     1,
     0,
     {"Class ブロック内で不正な文です。"}},
    {"a statement in a Structure block is refused once, compilation goes on",
     uR"(
Structure S
Integer x
g := 5
EndStruct
Variable S s
s.x := 4
r := s.x
)",
     4,
     0,
     {"Structure ブロック内で不正な文です。"}},
    {"Call on a String runs the script function it names", uR"(
Function Integer Seven()
 Return 7
EndFunc
Variable String f := "Seven"
r := f.Call()
)",
     7},
    {"Call on a String passes the arguments first", uR"(
Function Integer Twice(Integer x)
 Return x * 2
EndFunc
Variable String f := "Twice"
r := f.Call(21)
g := r + 1
)",
     42, 43},
    {"Call on a String naming nothing stops with the lookup's text",
     uR"(
Variable String f := "Nothing"
r := f.Call()
)",
     0,
     0,
     {},
     "関数 'Nothing' が見つかりません。"},
    {"naked code builds a derived class whose base has a naked constructor", uR"(
Class Naked Base
Public
Int64 side
Prototype void Base() naked
EndClass
Function void Base::Base() naked
 side := 3
EndFunc
Class Naked Derived : Public Base
Public
Int64 more
EndClass
Function Int64 Run() naked
 Variable Derived d
 Return d.side
EndFunc
r := Run()
)",
     3},
    {"naked code builds a derived class with an object-mode constructor of its own", uR"(
Class Naked Base
Public
Int64 side
Prototype void Base() naked
EndClass
Function void Base::Base() naked
 side := 3
EndFunc
Class Naked Derived : Public Base
Public
Int64 more
Prototype void Derived()
EndClass
Function void Derived::Derived()
 more := 4
EndFunc
Function Int64 Run() naked
 Variable Derived d
 Return d.side * 10 + d.more
EndFunc
r := Run()
)",
     34},
    {"a naked function overrides an object-mode one: through the base and directly", uR"(
Class Naked Shape
Public
Int64 w
Prototype Int64 Area()
EndClass
Function Int64 Shape::Area()
 Return w
EndFunc
Class Naked Box : Public Shape
Public
Int64 h
Prototype Int64 Area() naked
EndClass
Function Int64 Box::Area() naked
 Return w * h
EndFunc
Function Int64 Run() naked
 Box b
 b.w := 3
 b.h := 5
 Shape* s
 s := &b
 Return s->Area() * 100 + b.Area()
EndFunc
Function Integer Twice()
 Variable Box c
 c.w := 2
 c.h := 4
 Return c.Area() * 2
EndFunc
r := Run()
g := Twice()
)",
     1515, 16},
    {"naked code keeps its live values across an object call that calls naked code", uR"(
Function Int64 Inner(Int64 v) naked
 Int64 a := v * 3
 Return a + v * 2 - 10
EndFunc
Function Integer Middle()
 Return Inner(5)
EndFunc
Function Int64 Run() naked
 Int64 x := 7
 Return x * 100 + Middle()
EndFunc
r := Run()
)",
     715},
    {"array sizes are constant expressions: sums and declared constants", uR"(
Constant N := 4
Variable Integer a[2+1]
Variable Integer b[N]
a[2] := 5
b[N - 1] := 6
r := a[2] * 10 + b[3]
)",
     56},
    {"an array size written in C style under that option", uR"(
Option c style number
Variable Integer a[0x10]
a[15] := 2
r := a[15]
)",
     2},
    {"an element past a constant size is out of range",
     uR"(
Constant N := 2
Variable Integer a[N]
a[N] := 1
r := 1
)",
     1,
     0,
     {"配列の指標が範囲外です。"}},
    {"a global of a naked class starts from its class image", uR"(
Class Naked Plain
Public
Int64 n := 4
Int32 m := 6
EndClass
Variable Plain p
r := p.n * 10 + p.m
)",
     46},
    {"a naked class member of an object class starts from its class image", uR"(
Class Naked Plain
Public
Int64 n := 4
Int32 m := 6
EndClass
Class Holder
Public
Integer k
Plain p
EndClass
Function Integer Run()
 Variable Holder h
 Return h.p.n * 10 + h.p.m
EndFunc
r := Run()
)",
     46},
    {"a naked function returns a naked class value", uR"(
Class Naked Pt
Public
Int64 x
Int64 y := 5
Prototype void Pt() naked
Prototype void Pt(Pt& from) naked
EndClass
Function void Pt::Pt() naked
 x := 1
EndFunc
Function void Pt::Pt(Pt& from) naked
 x := from.x + 100
 y := from.y
EndFunc
Function Pt Make(Int64 v) naked
 Pt p
 p.x := v
 p.y := v * 2
 Return p
EndFunc
Function Int64 Run() naked
 Pt q := Make(3)
 Return q.x * 10 + q.y
EndFunc
r := Run()
)",
     2036},
    {"a naked syscall beyond the built-ins reaches the program's naked function", uR"(
Prototype Int64 Triple(Int64 x) naked native
Function Int64 Run() naked
 Return Triple(14)
EndFunc
r := Run()
)",
     42},
    {"naked new of an object class runs its constructors", uR"(
Class Box
Public
Integer v
Prototype void Box()
Prototype void Box(Integer w)
EndClass
Function void Box::Box()
 v := 7
 g := g + v
EndFunc
Function void Box::Box(Integer w)
 v := w
 g := g + w * 10
EndFunc
Function Int64 Run() naked
 Box* b := new Box
 Box* c := new Box(5)
 Return 1
EndFunc
r := Run()
)",
     1, 57},
    {"an object-mode local array of a naked class gets its image and constructors", uR"(
Class Naked Pt
Public
Int64 x := 4
Prototype void Pt() naked
EndClass
Function void Pt::Pt() naked
 x := x + 1
EndFunc
Function Integer Run()
 Variable Pt a[3]
 Return a[0].x * 100 + a[2].x
EndFunc
r := Run()
)",
     505},
    {"a typed Array argument takes its element type from the declaration", uR"(
Function Integer Last(Integer[3] a)
 Return a[2] + 1
EndFunc
Variable Array x
r := Last(x)
)",
     1},
    {"a typed Array argument takes its size from the declaration",
     uR"(
Function Integer Past(Integer[2] a)
 Variable Integer i := 2
 a[i] := 1
 Return 1
EndFunc
Variable Array x
r := Past(x)
)",
     0,
     0,
     {},
     "配列の境界を越えています。"},
    {"object code reads naked constant text through the constant segment's Buffer", uR"(
Function const Uint16* Text() naked
 Return "abcd"
EndFunc
Function Integer Run()
 Variable const Uint16* p := Text()
 g := p[3]
 Return p[1]
EndFunc
r := Run()
)",
     98, 100},
    {"a narrow argument returned as Integer takes the declared width", uR"(
Function Integer Narrow(Int8 x)
 Return x
EndFunc
Function Integer Wide(Int16 y)
 Return y
EndFunc
r := Narrow(100) * 1000000 + Wide(-300) * 100
g := Narrow(-128) * 1000000000000
)",
     99970000, -128000000000000},
    {"a naked function returns a narrow argument at the declared width", uR"(
Function Int64 Narrow(Int8 x) naked
 Return x
EndFunc
Function Integer Half(Int32 y) naked
 Return y
EndFunc
Variable Int8 a := 100
Variable Int32 b := -7
r := Narrow(a) * 1000000 + Half(b)
g := Half(2000000000) * 4
)",
     99999993, 8000000000},
    {"naked land and lor test the arguments' values", uR"(
Function Int64 Both(Int64 x, Int64 y) naked
 Int64 t := 0
 If x land 0
  t := t + 1
 EndIf
 If x land y
  t := t + 10
 EndIf
 If y lor 0
  t := t + 100
 EndIf
 If 0 lor y
  t := t + 1000
 EndIf
 Return t
EndFunc
r := Both(5, 0)
g := Both(5, 3)
)",
     0, 1110},
    {"naked increments of a Real local, the last one just before EndFunc", uR"(
Function Int64 Up() naked
 Real q := 1.5
 q++
 ++q
 q--
 ++q
 Int64 n := q * 10
 Return n
EndFunc
Function void Last() naked
 Real q := 1.5
 q++
EndFunc
Last()
r := Up()
)",
     35},
    {"a member function may not take a reserved word as its name",
     uR"(
Class K
Public
Prototype Integer Variable()
EndClass
r := 1
)",
     1,
     0,
     {"予約語がユーザー定義名に指定されています。"}},
};

// A Cell's destructor appends its tag to its Tally's digits; a copy takes the tag plus one,
// so each digit tells which instance died: Make's local, or the result copied out of it.
constexpr char16_t kTallyCells[] = uR"(
Class Naked Tally
Public
Int64 sum
EndClass
Class Naked Cell
Public
Int64 tag
Tally* tally
Prototype void Cell() naked
Prototype void Cell(Cell& from) naked
Prototype void ~Cell() naked
EndClass
Function void Cell::Cell() naked
EndFunc
Function void Cell::Cell(Cell& from) naked
 tag := from.tag + 1
 tally := from.tally
EndFunc
Function void Cell::~Cell() naked
 If tally
  tally->sum := tally->sum * 10 + tag
 EndIf
EndFunc
Function Cell Make(Tally* naked t, Int64 v) naked
 Cell c
 c.tag := v
 c.tally := t
 Return c
EndFunc
)";

// A naked call's object result is destroyed when the statement that asked for it ends: once
// per pass in a loop, before the next statement, and after a Return has copied it out.
TEST(ScriptCornersRun, NakedCallResultsDieWithTheirStatement) {
    // The digits in sum record the order of deaths. In the loop, Make(t, 1) appends 1 for its
    // local and 2 for the copied result, and the later passes append 23 and 34; the final 9 gives
    // 1223349. In the second case 5 and 6 are appended before the 9, making 569, and k is 6, so
    // 5696. The condition's result leaves 23 before the branch adds its 9. Through Pass the tags
    // 5, 6 and 7 die in turn, and the tag read is 7, so 567 * 10 + 7.
    const ProgramCase cases[] = {
        {"each pass of a loop", uR"(
Function Int64 Run() naked
 Tally* naked t
 t := new Tally
 For i := 1 To 3
  Make(t, i)
 Next
 Return t->sum * 10 + 9
EndFunc
r := Run()
)",
         1223349},
        {"before the next statement, the member read first", uR"(
Function Int64 Run() naked
 Tally* naked t
 t := new Tally
 Int64 k := Make(t, 5).tag
 t->sum := t->sum * 10 + 9
 Return t->sum * 10 + k
EndFunc
r := Run()
)",
         5696},
        {"a condition's result before the branch runs", uR"(
Function Int64 Run() naked
 Tally* naked t
 t := new Tally
 If Make(t, 2).tag == 3
  t->sum := t->sum * 10 + 9
 EndIf
 Return t->sum
EndFunc
r := Run()
)",
         239},
        {"a result returned on is copied before it dies", uR"(
Function Cell Pass(Tally* naked t) naked
 Return Make(t, 5)
EndFunc
Function Int64 Run() naked
 Tally* naked t
 t := new Tally
 Int64 k := Pass(t).tag
 Return t->sum * 10 + k
EndFunc
r := Run()
)",
         5677},
    };
    // The shared declarations are passed separately because each case's program uses Tally and
    // Make without defining them.
    ExpectRuns(cases, true, kTallyCells);
}

// The first run-time message without its " (ip=...)" tail.
std::string WithoutPosition(const std::string& message) {
    // rfind takes the last match, so the same characters earlier in the text would survive. A
    // message without the tail, the empty one included, comes back unchanged.
    const std::size_t at = message.rfind(" (ip=");
    return at == std::string::npos ? message : message.substr(0, at);
}

// The program's naked function "Triple": three times its one argument.
const char* Triple(ZUNContext* context, const std::uint64_t* arguments) {
    // The result is handed back through the accumulator register, while the C++ return value
    // carries an error text, null for none. Just arguments[0] is read, so the script's prototype
    // must declare at least one argument; Triple(14) leaves 42.
    context->processor.registers[v2Accumulator] = arguments[0] * 3;
    return nullptr;
}

// Each row is compiled into its own image and run in its own context, then checked in stages:
// first the compile errors, next the run's message, and the globals only if the run was meant to
// finish.
TEST(ScriptCornersRun, EachProgramLeavesItsGlobalsOrItsTexts) {
    // Registered before the loop because one row declares Triple as naked native and calls it. The
    // registered name is the script's name behind the prefix "zun_nakedcall_".
    RegisterProgramNakedFunction("zun_nakedcall_Triple", &Triple);
    for (const CornerCase& c : kCorners) {
        SCOPED_TRACE(c.what);
        // A new target for each row keeps globals, classes and recorded errors from leaking into
        // the next one. It declares r and g, which the programs use without declaring them.
        CompileTarget target({u"r", u"g"});
        // The value classes go into the same image ahead of the program that is compiled there.
        CompileValueClasses(target.image);
        // Clears this one bit and leaves the other options as the target set them.
        target.compiler.options &= ~optionStrictType;
        target.Compile(c.program);
        std::vector<std::string> errors;
        for (const Report& report : target.compiler.errors)
            errors.push_back(report.text);
        // Comparing whole vectors checks number and order as well as text, so an error reported
        // twice fails the row. File names and line numbers were left out when the texts were
        // collected.
        EXPECT_EQ(errors, c.errors);
        // Declared after target, so it is destroyed first, while the image it ran still exists. It
        // also stays alive until the globals have been read.
        std::unique_ptr<ZUNContext> context;
        const char* message = RunInNewContext(target.image, context);
        EXPECT_EQ(WithoutPosition(message ? message : ""), c.runMessage);
        // A run that stops midway makes no promise about r and g, so such a row ends with its
        // message.
        if (!c.runMessage.empty())
            continue;
        // The values are read back from the image, not from the context.
        EXPECT_EQ(IntegerGlobal(target.image, u"r"), c.r);
        EXPECT_EQ(IntegerGlobal(target.image, u"g"), c.g);
    }
    // Replaces the function with null so that later tests in the same process do not find Triple
    // under this name. EXPECT failures do not leave the test, so failing rows still get here.
    RegisterProgramNakedFunction("zun_nakedcall_Triple", nullptr);
}

} // namespace

// A compiler that has no target image, as the String Calculate one: Data finds no name
// taken and declares nowhere; a table's block opens and its items find no table.
TEST(ScriptCornersRun, DataWithoutATargetImage) {
    // BeginCompile is deliberately not called, which is what leaves this compiler without an
    // image.
    RecordingCompiler compiler;
    // The compiler is captured by reference, so a block opened by one statement is still open for
    // the next and the order of the calls below matters. Each call gets its own stream, and the
    // message is copied before that stream goes.
    const auto statement = [&](const std::u16string& text) {
        ZUNSourceStream line = SourceOf(text);
        const char* message = compiler.CompileStatement(&line, 1, nullptr, true);
        return std::string(message ? message : "");
    };
    EXPECT_EQ(statement(u"Data v : Integer"), "");
    EXPECT_EQ(statement(u"Data w : void"), "void 変数が定義されています。");
    // Unlike the two single declarations above, this form opens a block, which the next check sees
    // in blockKind.
    EXPECT_EQ(statement(u"Data t <Integer>"), "");
    EXPECT_EQ(compiler.blockKind, statementData);
    // Inside the block this line is taken as a table item, not as an assignment, so the error is
    // the Data statement's own. The block stays open after it, and EndData can still close it.
    EXPECT_EQ(statement(u"x := 1"), "Data 文コンパイラー内部エラー");
    EXPECT_EQ(statement(u"EndData"), "");
    // The failed item must leave nothing behind: after EndData the block stack is empty again.
    EXPECT_EQ(compiler.blocks.GetCount(), 0u);
}
