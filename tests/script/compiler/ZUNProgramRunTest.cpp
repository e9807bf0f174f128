// Whole programs compiled from source and run: functions calling functions, defaults,
// recursion, and exceptions thrown in one function and caught in its caller.
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace compilertest;

namespace {

TEST(ProgramRun, FunctionsCallFunctions) {
    const ProgramCase cases[] = {
        {"recursion",
         u"Function Integer fib(Integer n)\n If n < 2\n  Return n\n EndIf\n"
         u" Return fib(n - 1) + fib(n - 2)\nEndFunc\nr := fib(20)\n",
         6765},
        {"a loop in a function",
         u"Function Integer Fact(Integer n)\n Variable Integer p := 1\n"
         u" For i := 2 To n\n  p *= i\n Next\n Return p\nEndFunc\nr := Fact(10)\n",
         3628800},
        {"defaults and omitted arguments",
         u"Function Integer Add(Integer a, Integer b := 5)\n Return a + b\nEndFunc\n"
         u"r := Add(1) * 10 + Add(1, 2)\n",
         63},
        {"a call inside an expression",
         u"Function Integer Twice(Integer n)\n Return n * 2\nEndFunc\n"
         u"r := 3 * 3 + Twice(4)\n",
         17},
        {"a call of a function defined before the caller, not the first",
         u"Function Integer First()\n Return 100\nEndFunc\n"
         u"Function Integer Second(Integer n)\n Return n * 2\nEndFunc\n"
         u"Function Integer Third(Integer n)\n Return Second(n + 1)\nEndFunc\nr := Third(4)\n",
         10},
        {"mutual recursion through a prototype",
         u"Prototype Integer IsOdd(Integer n)\n"
         u"Function Integer IsEven(Integer n)\n If n == 0\n  Return 1\n EndIf\n"
         u" Return IsOdd(n - 1)\nEndFunc\n"
         u"Function Integer IsOdd(Integer n)\n If n == 0\n  Return 0\n EndIf\n"
         u" Return IsEven(n - 1)\nEndFunc\nr := IsEven(10) * 10 + IsOdd(7)\n",
         11},
        // A computed argument may become the parameter itself; a variable's may not.
        {"a parameter changed by the callee, given a variable and a computed value",
         u"Function Integer Bump(Integer n)\n n += 1\n Return n\nEndFunc\n"
         u"Variable Integer v := 5\nr := Bump(v) * 100 + Bump(v + 1) * 10 + v\n",
         675},
        {"a computed argument past an Int8 parameter's range",
         u"Function Integer Narrow(Int8 n)\n Return n\nEndFunc\n"
         u"Variable Int8 small := 100\nr := Narrow(small + 28)\n",
         0},
        {"computed arguments of another width and kind",
         u"Function Integer Wide(Integer n)\n n *= 4\n Return n\nEndFunc\n"
         u"Function Real Half(Real x)\n Return x / 2\nEndFunc\n"
         u"Variable Int8 small := 100\nr := Wide(small + 28) * 100 + Half(3.0 + 2.0) * 2\n",
         51205},
    };
    ExpectRuns(cases, false);
}

// The same programs in naked functions, called from object code through the gates; a naked
// expression keeps its live temporaries across a call.
TEST(ProgramRun, NakedFunctionsCallNakedFunctions) {
    const ProgramCase cases[] = {
        {"recursion",
         u"Function Int64 fib(Int64 n) naked\n If n < 2\n  Return n\n EndIf\n"
         u" Return fib(n - 1) + fib(n - 2)\nEndFunc\nr := fib(20)\n",
         6765},
        {"a loop",
         u"Function Int64 Fact(Int64 n) naked\n Variable Int64 p := 1\n"
         u" For i := 2 To n\n  p *= i\n Next\n Return p\nEndFunc\nr := Fact(5)\n",
         120},
        {"two arguments",
         u"Function Int64 AddNaked(Int64 a, Int64 b) naked\n Return a + b\nEndFunc\n"
         u"r := AddNaked(2, 3)\n",
         5},
        {"a call of a function defined before the caller, not the first",
         u"Function Int64 First() naked\n Return 100\nEndFunc\n"
         u"Function Int64 Second(Int64 n) naked\n Return n * 2\nEndFunc\n"
         u"Function Int64 Third(Int64 n) naked\n Return Second(n + 1)\nEndFunc\n"
         u"r := Third(4)\n",
         10},
        {"a temporary kept across a call",
         u"Function Int64 g(Int64 n) naked\n Return n + 1\nEndFunc\n"
         u"Function Int64 h(Int64 a, Int64 b) naked\n Return a * 3 + g(b)\nEndFunc\n"
         u"r := h(4, 10)\n",
         23},
        {"a local given an expression",
         u"Function Int64 F(Int64 a) naked\n Int64 x := a * 3 + 1\n Return x\nEndFunc\n"
         u"r := F(4)\n",
         13},
        // A line ending in "+" goes on with the next one.
        {"a local given a postfix increment",
         u"Function Int64 F(Int64 c) naked\n Int64 old := c++ * 10\n Return old + c\nEndFunc\n"
         u"r := F(3)\n",
         34},
        {"locals given expressions of earlier locals",
         u"Function Int64 F(Int64 a) naked\n Int64 x := a + 1, y := x * x\n Int64 z := y - x\n"
         u" Return z\nEndFunc\nr := F(4)\n",
         20},
        {"a local array written and read by index",
         u"Function Int64 F(Int64 n) naked\n Int64 xs[4]\n For i := 0 To 3\n  xs[i] := n * i\n"
         u" Next\n Return xs[1] * 100 + xs[3]\nEndFunc\nr := F(5)\n",
         515},
    };
    ExpectRuns(cases, true);
}

// A local given a constant takes one stack slot, also where the value classes are native
// (the store of their constructor leaves the variable, which the statement frees).
TEST(ProgramRun, LocalsWithConstantValuesKeepTheirOwnSlots) {
    const ProgramCase cases[] = {
        {"beside a loop counter",
         u"Function Integer Count(Integer n)\n Variable Integer p := 7\n For i := 1 To n\n"
         u"  p += 1\n Next\n Return p\nEndFunc\nr := Count(10)\n",
         17},
        {"beside a later local",
         u"Function Integer Pair()\n Variable Integer a := 3\n Variable Integer b := 4\n"
         u" Return a * 10 + b\nEndFunc\nr := Pair()\n",
         34},
    };
    for (const bool nativeClasses : {false, true}) {
        SCOPED_TRACE(nativeClasses ? "native value classes" : "no value classes");
        ExpectRuns(cases, nativeClasses);
    }
}

// A constructor written without a return type returns nothing, so its call at a declaration
// leaves the stack as it found it for the statements after it.
TEST(ProgramRun, CodeAfterAConstructedDeclarationRunsOnAnIntactStack) {
    const ProgramCase cases[] = {
        {"a local after a constructed local",
         u"Class A\nPublic\n Integer n\n Prototype A()\nEndClass\n"
         u"Function A::A()\n n := 10\nEndFunc\nFunction Integer F()\n A a\n"
         u" Variable Integer k := 5\n Return a.n + k\nEndFunc\nr := F()\n",
         15},
        {"two declarations and a sum",
         u"Class A\nPublic\n Integer n\n Prototype A()\nEndClass\n"
         u"Function A::A()\n n := 10\nEndFunc\nA a\nA b\nr := a.n + b.n\n",
         20},
    };
    ExpectRuns(cases, false);
}

// A destructor run where a block's locals go comes back to the code after it: neither the run
// ending there nor going on into the code that follows the destructor.
TEST(ProgramRun, DestructorsOfReleasedLocalsReturnToTheReleasingCode) {
    const std::u16string declarations =
        u"Variable Integer made, gone\n"
        u"Class M\nPublic\n Integer n\n Prototype M()\n Prototype ~M()\nEndClass\n"
        u"Function M::M()\n made := made + 1\nEndFunc\n"
        u"Function M::~M()\n gone := gone + 1\nEndFunc\n"
        u"Class Holder\nPublic\n M m\nEndClass\n"
        u"Function Stray()\n made := made + 1000\nEndFunc\n";
    const ProgramCase cases[] = {
        {"a block of the program", u"If 1\n M m\nEndIf\nr := made * 100 + gone\n", 101},
        {"a block of a function",
         u"Function F()\n If 1\n  M m\n EndIf\nEndFunc\nF()\nr := made * 100 + gone\n", 101},
        {"every pass of a loop",
         u"Function F()\n For i := 1 To 3\n  M m\n Next\nEndFunc\nF()\nr := made * 100 + gone\n",
         303},
        {"a Return from an inner block",
         u"Function Integer F()\n M a\n If 1\n  M b\n  Return 7\n EndIf\n Return 1\nEndFunc\n"
         u"r := F() * 10000 + made * 100 + gone\n",
         70202},
        {"a Throw through two functions, the thrown value kept",
         u"Function Inner(Integer n)\n M a\n Throw(n)\nEndFunc\n"
         u"Function Outer()\n M b\n Inner(7)\nEndFunc\n"
         u"Try\n Outer()\nCatch(Integer e)\n r := e * 10000 + made * 100 + gone\nEndTry\n",
         70202},
        {"a Throw out of a block",
         u"Try\n If 1\n  M a\n  Throw(3)\n EndIf\nCatch(Integer e)\n"
         u" r := e * 10000 + made * 100 + gone\nEndTry\n",
         30101},
        {"the member of a local at its function's end",
         u"Function F()\n Holder h\nEndFunc\nF()\nr := made * 100 + gone\n", 101},
    };
    for (const bool nativeClasses : {false, true}) {
        SCOPED_TRACE(nativeClasses ? "native value classes" : "no value classes");
        ExpectRuns(cases, nativeClasses, declarations);
    }
}

// A global Array declared with its elements starts the run with them, and the array form of
// For walks them with its index.
TEST(ProgramRun, ArraysDeclaredWithElementsAreWalkedByFor) {
    const ProgramCase cases[] = {
        {"the declared elements",
         u"Variable Array<Integer> list := {3, 4, 5}\nr := sizeof(list) * 10 + list[1]\n", 34},
        {"the elements and their indexes",
         u"Variable Array<Integer> list := {3, 4, 5}\nFor e | list[k]\n r += e * 10 + k\nNext\n",
         123},
        {"written through the walk",
         u"Variable Array<Integer> list := {3, 4, 5}\nFor e | list[k]\n e := e * 2\nNext\nr := "
         u"list[2]\n",
         10},
    };
    ExpectRuns(cases, false);
}

// The thrown value names a local of the function that throws; it must outlive that frame.
TEST(ProgramRun, AThrowInACalleeIsCaughtByItsCaller) {
    const ProgramCase cases[] = {
        {"a parameter thrown",
         u"Function Thrower(Integer n)\n Throw(n)\nEndFunc\n"
         u"Try\n Thrower(7)\nCatch(Integer e)\n r := e\nEndTry\n",
         7},
        {"a local thrown two calls down",
         u"Function Inner(Integer n)\n Variable Integer v := n * 3\n Throw(v)\nEndFunc\n"
         u"Function Integer Outer(Integer n)\n Inner(n + 1)\n Return 0\nEndFunc\n"
         u"Try\n r := Outer(4)\nCatch(Integer e)\n r := e\nEndTry\n",
         15},
        {"rethrown from a nested handler",
         u"Try\n Try\n  Throw(1)\n Catch(Integer e)\n  r := e\n  Throw(e + 1)\n EndTry\n"
         u"Catch(Integer f)\n r := r * 10 + f\nEndTry\n",
         12},
        {"a String thrown",
         u"Try\n Throw(\"bad value\")\nCatch(String text)\n r := sizeof(text)\nEndTry\n", 9},
        {"caught inside the function",
         u"Function Integer Guarded(Integer n)\n Try\n  Throw(n)\n Catch(Integer e)\n"
         u"  Return e + 1\n EndTry\n Return 0\nEndFunc\nr := Guarded(41)\n",
         42},
    };
    ExpectRuns(cases, false);
}

// String constants are copied into temporaries from the context's pool, whose released
// Strings keep a short text's buffer: each copy is exactly the constant (its terminator
// too, which the comparison reads), whatever the pooled String held before, and a String
// declared after them starts empty.
TEST(ProgramRun, StringConstantsInReusedTemporariesAreExact) {
    const ProgramCase cases[] = {
        {"shorter, empty and longer constants in turn",
         u"Variable String text\nFor k := 1 To 3\n text += \"abcdefghij\"\n text += \"x\"\n"
         u" text += \"\"\n text += \"0123456789012345678901234567890123456789012345678901234567890123456789\"\n text += \"yz\"\nNext\n"
         u"If text == \"abcdefghijx0123456789012345678901234567890123456789012345678901234567890123456789yzabcdefghijx0123456789012345678901234567890123456789012345678901234567890123456789yzabcdefghijx0123456789012345678901234567890123456789012345678901234567890123456789yz\"\n"
         u" r := sizeof(text)\nEndIf\n",
         3 * (10 + 1 + 70 + 2)},
        // The String an immediate makes ends at the text's zero unit; the loop's later
        // rounds append what the first did.
        {"a constant with a zero unit appended in a loop",
         u"Variable String text\nFor k := 1 To 4\n text += \"a\\x00z\"\n If k == 1\n"
         u"  r := sizeof(text)\n EndIf\nNext\nr := r * 100 + sizeof(text)\n",
         104},
        {"a String declared after the temporaries",
         u"Variable String text := \"abcdefghij\"\ntext += \"ab\"\n"
         u"Function Integer Fresh()\n Variable String s\n If s == \"\"\n  s += \"q\"\n"
         u"  Return sizeof(s)\n EndIf\n Return -1\nEndFunc\n"
         u"r := Fresh() * 10 + Fresh()\n",
         11},
    };
    ExpectRuns(cases, false);
}

} // namespace
