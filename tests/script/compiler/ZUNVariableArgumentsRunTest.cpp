// Locals declared with constructor arguments, compiled and run: the constructor chosen by
// the arguments' types builds the new local in object code and in naked code.
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace compilertest;

namespace {

// Pair has two constructors; which one ran shows in n.
constexpr char16_t kPair[] = uR"(
Class Pair
Public
Integer n
Prototype Pair(Integer x, Integer y)
Prototype Pair(String s)
EndClass
Function Pair::Pair(Integer x, Integer y)
 n := x * 10 + y
EndFunc
Function Pair::Pair(String s)
 n := 99
EndFunc
)";

// Each script leaves its answer in r. The two-Integer constructor stores x * 10 + y, so swapped or
// lost arguments change the number: a(k + 1, k) with k = 3 gives 43. The String constructor stores
// 99 whatever its text. Two names on one line give 12 * 100 + 34 = 1234, which shows that each got
// its own arguments.
TEST(VariableArgumentsRun, ObjectLocalsAreBuiltByTheirConstructor) {
    const ProgramCase cases[] = {
        {"after the word Variable",
         u"Function Run()\n Variable Pair a(1, 2)\n r := a.n\nEndFunc\nRun()\n", 12},
        {"after the type alone", u"Function Run()\n Pair a(3, 4)\n r := a.n\nEndFunc\nRun()\n", 34},
        {"two names on one line",
         u"Function Run()\n Pair a(1, 2), b(3, 4)\n r := a.n * 100 + b.n\nEndFunc\nRun()\n", 1234},
        {"the constructor chosen by the argument types",
         u"Function Run()\n Pair a(\"x\")\n r := a.n\nEndFunc\nRun()\n", 99},
        {"arguments computed from an earlier local",
         u"Function Run()\n Integer k := 3\n Pair a(k + 1, k)\n r := a.n\nEndFunc\nRun()\n", 43},
        {"a Real argument taking its Integer parameter's type",
         u"Function Run()\n Pair a(1.0, 2)\n r := a.n\nEndFunc\nRun()\n", 12},
    };
    ExpectRuns(cases, true, kPair);
}

// Dial starts with n 5 and a function table from its image; one constructor is naked, the
// other object mode; the destructor records n in the Tally.
constexpr char16_t kDial[] = uR"(
Class Naked Tally
Public
Int64 sum
EndClass
Class Naked Dial
Public
Int64 n := 5
Tally* tally
Prototype Dial(Int64 x, Int64 y) naked
Prototype Dial(Int64 x)
Prototype ~Dial() naked
Prototype virtual Int64 Shown() naked
EndClass
Function Dial::Dial(Int64 x, Int64 y) naked
 n := n * 100 + x * 10 + y
EndFunc
Function Dial::Dial(Int64 x)
 n := n * 10 + x
EndFunc
Function Dial::~Dial() naked
 If tally
  tally->sum := tally->sum * 100 + n
 EndIf
EndFunc
Function Int64 Dial::Shown() naked
 Return n + 1000
EndFunc
)";

// Both constructors build on the n they find, so the results also prove that the initial 5 was in
// place before they ran: Dial(3, 4) gives 5 * 100 + 3 * 10 + 4 = 534 and Dial(7) gives 5 * 10 + 7
// = 57. In the last case a holds 512 and b holds 53. Destroying b first makes sum 53, then 53 *
// 100 + 512 = 5812; the opposite order would give 51253. Run reads sum after Fill has returned,
// when both locals are gone.
TEST(VariableArgumentsRun, NakedLocalsAreBuiltOnTheirImage) {
    const ProgramCase cases[] = {
        {"by a naked constructor",
         u"Function Int64 Run() naked\n Dial a(3, 4)\n Return a.n\n"
         u"EndFunc\nr := Run()\n",
         534},
        {"by an object-mode constructor",
         u"Function Int64 Run() naked\n Dial a(7)\n Return a.n\n"
         u"EndFunc\nr := Run()\n",
         57},
        {"with the function table of the image",
         u"Function Int64 Run() naked\n Dial a(1, 2)\n Dial* p\n"
         u" p := &a\n Return p->Shown()\nEndFunc\nr := Run()\n",
         1512},
        {"in an object-mode function",
         u"Function Run()\n Dial a(7)\n Dial b(1, 2)\n r := a.n * 10000 + b.Shown()\n"
         u"EndFunc\nRun()\n",
         571512},
        {"and destroyed when their scope ends, last first",
         u"Function Int64 Fill(Tally* naked t) naked\n Dial a(1, 2)\n Dial b(3)\n"
         u" a.tally := t\n b.tally := t\n Return 0\nEndFunc\n"
         u"Function Int64 Run() naked\n Tally* naked t\n t := new Tally\n Fill(t)\n"
         u" Return t->sum\nEndFunc\nr := Run()\n",
         5812},
    };
    ExpectRuns(cases, true, kDial);
}

// The program is appended to kPair before it runs, and message must equal the whole failure text.
struct Refusal {
    const char* what;
    const char16_t* program;
    const char* message;
};

TEST(VariableArgumentsRun, RefusalsGiveTheirMessages) {
    // At global level and for a pointer the bracket after the name is not taken as constructor
    // arguments, so those two rows get the message about a missing comma between variables.
    const Refusal cases[] = {
        {"no constructor for the arguments", u"Function Run()\n Pair a(1)\nEndFunc\nRun()\n",
         "Pair クラスに適合する構築関数が見つかりませんでした。"},
        {"a type without class information", u"Function Run()\n Array a(1)\nEndFunc\nRun()\n",
         "クラス情報の無いオブジェクトの構築関数を呼び出そうとしています。"},
        {"a native class", u"Function Run()\n Integer a(1)\nEndFunc\nRun()\n",
         "Native なクラスの構築関数の引数が複数指定されています。"},
        {"a global", u"Pair a(1, 2)\n", "変数が , 記号で区切られていません。"},
        {"a pointer", u"Function Run()\n Pair* a(1, 2)\nEndFunc\nRun()\n",
         "変数が , 記号で区切られていません。"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so a program that runs without failing leaves it empty and
        // cannot match a message from an earlier row.
        std::string failure;
        RunProgram(std::u16string(kPair) + c.program, &failure, true);
        EXPECT_EQ(failure, c.message);
    }
}

} // namespace
