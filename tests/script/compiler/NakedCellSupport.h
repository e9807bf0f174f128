// Cells for run tests of naked class instances: a Cell starts with tag 5 from its image and
// adds 2 in its default constructor; its destructor appends the tag to a Tally's digits, so
// the order and number of destructions show. The same programs run whether Cell's functions
// are naked or object mode.
#pragma once

#include "ProgramRunSupport.h"

#include <string>

namespace compilertest {

// Tally and Cell; `mode` is " naked" for naked functions, empty for object-mode ones.
inline std::u16string CellClasses(const std::u16string& mode) {
    return u"Class Naked Tally\nPublic\nInt64 sum\nEndClass\n"
           u"Class Naked Cell\nPublic\nInt64 tag := 5\nTally* tally\n"
           u"Prototype Cell()" +
           mode + u"\nPrototype ~Cell()" + mode + u"\nPrototype Int64 Read()" + mode +
           u"\nPrototype virtual Int64 Shown()" + mode +
           u"\nEndClass\n"
           u"Function Cell::Cell()" +
           mode +
           u"\n tag := tag + 2\nEndFunc\n"
           u"Function Cell::~Cell()" +
           mode +
           u"\n If tally\n  tally->sum := tally->sum * 10 + tag\n EndIf\nEndFunc\n"
           u"Function Int64 Cell::Read()" +
           mode +
           u"\n Return tag\nEndFunc\n"
           u"Function Int64 Cell::Shown()" +
           mode + u"\n Return tag + 100\nEndFunc\n";
}

// Runs the program's Fill on a new Tally and leaves the digits its destructors wrote.
inline constexpr char16_t kFillThenSum[] = uR"(
Function Int64 Run() naked
 Tally* naked t
 t := new Tally
 Fill(t)
 Return t->sum
EndFunc
r := Run()
)";

// deselect, deselect [] and the end of a scope destroy every Cell, in order.
inline void ExpectCellsDestroyed(const std::u16string& cells) {
    const std::u16string array = cells + uR"(
Function Int64 Run() naked
 Tally* naked t
 t := new Tally
 Cell* cells
 cells := new Cell[3]
 For i := 0 To 2
  cells[i].tag := cells[i].tag + i
  cells[i].tally := t
 Next
 deselect [] cells
 Return t->sum
EndFunc
r := Run()
)";
    const std::u16string one = cells + uR"(
Function Int64 Run() naked
 Tally* naked t
 t := new Tally
 Cell* c
 c := new Cell
 c->tally := t
 deselect c
 Return t->sum
EndFunc
r := Run()
)";
    const std::u16string scope = cells + uR"(
Function Int64 Fill(Tally* naked t) naked
 Cell a
 Cell b
 a.tally := t
 b.tally := t
 b.tag := 9
 Return 0
EndFunc
)" + kFillThenSum;
    const std::u16string localArray = cells + uR"(
Function Int64 Fill(Tally* naked t) naked
 Cell cs[3]
 For i := 0 To 2
  cs[i].tally := t
  cs[i].tag := i + 1
 Next
 Return 0
EndFunc
)" + kFillThenSum;
    const ProgramCase cases[] = {
        {"deselect [] destroys every element in order", array.c_str(), 789},
        {"a return destroys a local array's elements in order", localArray.c_str(), 123},
        {"deselect destroys the instance", one.c_str(), 7},
        {"a return destroys the locals, last first", scope.c_str(), 97},
    };
    ExpectRuns(cases, true);
}

} // namespace compilertest
