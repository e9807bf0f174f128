// Object-mode member functions of a naked class called from naked code on instances that do
// not start their block: elements of a new array (behind its count) and locals in the stack
// frame. Each call must reach its own instance's bytes.
#include "NakedCellSupport.h"

#include <gtest/gtest.h>

using namespace compilertest;

namespace {

// Every function of these Cells is object mode.
const std::u16string kObjectCells = CellClasses(u"");

TEST(NakedObjectCallRun, ObjectModeConstructorsBuildEveryInstance) {
    const ProgramCase cases[] = {
        {"the elements of a new array",
         u"Function Int64 Run() naked\n Cell* cs\n cs := new Cell[3]\n"
         u" Return cs[0].tag * 100 + cs[1].tag * 10 + cs[2].tag\nEndFunc\nr := Run()\n",
         777},
        {"one new instance",
         u"Function Int64 Run() naked\n Cell* c\n c := new Cell\n Return c->tag\nEndFunc\n"
         u"r := Run()\n",
         7},
        {"two locals",
         u"Function Int64 Run() naked\n Cell a\n Cell b\n b.tag := b.tag + 1\n"
         u" Return a.tag * 10 + b.tag\nEndFunc\nr := Run()\n",
         78},
        {"a local array",
         u"Function Int64 Run() naked\n Cell cs[3]\n cs[2].tag := cs[2].tag + 1\n"
         u" Return cs[0].tag * 100 + cs[1].tag * 10 + cs[2].tag\nEndFunc\nr := Run()\n",
         778},
    };
    ExpectRuns(cases, true, kObjectCells);
}

TEST(NakedObjectCallRun, ObjectModeDestructorsRunOnEveryInstance) {
    ExpectCellsDestroyed(kObjectCells);
}

TEST(NakedObjectCallRun, ObjectModeMemberFunctionsReadTheirOwnInstance) {
    const ProgramCase cases[] = {
        {"on the second element of a new array",
         u"Function Int64 Run() naked\n Cell* cs\n cs := new Cell[2]\n cs[1].tag := 3\n"
         u" Return cs[1].Read() * 10 + cs[0].Read()\nEndFunc\nr := Run()\n",
         37},
        {"on a local",
         u"Function Int64 Run() naked\n Cell a\n a.tag := 4\n Return a.Read()\nEndFunc\n"
         u"r := Run()\n",
         4},
        {"a virtual one through a pointer to a local",
         u"Function Int64 Run() naked\n Cell a\n Cell* p\n p := &a\n Return p->Shown()\nEndFunc\n"
         u"r := Run()\n",
         107},
    };
    ExpectRuns(cases, true, kObjectCells);
}

} // namespace
