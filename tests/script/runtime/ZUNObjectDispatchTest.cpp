// The dispatcher's fused statement forms against the same code stepped one instruction at a
// time: values, widths, messages, the stack a failure leaves, the step budget, and a run
// stopped in the middle of a fused loop, saved and finished by another context.
#include "script/runtime/machine/ZUNContext.h"

#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/object/ZUNMessages.h"

#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include "ContextFileSupport.h"
#include "tests/script/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace scripttest;

namespace {

// What a run leaves: its message, its result, every global's text and the stack's depth.
struct Outcome {
    std::string message;
    std::int64_t result = 0;
    std::vector<std::string> globals;
    unsigned stackDepth = 0;
    std::uint32_t position = 0;
    // The text an exception that ended the run carries (the failing instruction's position
    // in it).
    std::string exception;
};

std::string ValueText(ZUNObject* object) {
    object = ZUNReference::Follow(object);
    if (!object)
        return "none";
    switch (object->typeCode) {
    case typeInteger:
        return "Integer " + std::to_string(static_cast<ZUNInteger*>(object)->value);
    case typeReal:
        return "Real " + std::to_string(static_cast<ZUNReal*>(object)->value);
    case typeString:
        return "String " + Narrow(static_cast<ZUNString*>(object)->text.GetBuffer());
    case typeArray:
    case typeHash: {
        // The elements in order, so that an element a statement wrote shows.
        const bool isArray = object->typeCode == typeArray;
        const unsigned count = isArray ? static_cast<ZUNArray*>(object)->elements.GetCount()
                                       : static_cast<ZUNHash*>(object)->GetCount();
        std::string text = isArray ? "Array [" : "Hash [";
        for (unsigned i = 0; i < count; ++i) {
            ZUNObject* element = isArray ? static_cast<ZUNArray*>(object)->elements.GetAt(i)
                                         : object->GetElementAt(int(i));
            text += (i ? ", " : "") + ValueText(element);
        }
        return text + "]";
    }
    default:
        return "type " + std::to_string(object->typeCode);
    }
}

Outcome OutcomeOf(AssembledScript& script, const char* message) {
    Outcome out;
    out.message = message ? message : "(null)";
    out.result = script.ResultInteger();
    for (unsigned i = 0; i < script.image.globals.elements.GetCount(); ++i)
        out.globals.push_back(ValueText(script.image.globals.elements.GetAt(i)));
    out.stackDepth = script.context.stack.elements.GetCount();
    out.position = script.context.position;
    const EPtrArray& raised = script.context.arguments.elements;
    if (message && raised.GetCount() == 2)
        out.exception = ValueText(static_cast<ZUNObject*>(raised.GetAt(1)));
    return out;
}

using Prepare = void (*)(AssembledScript&);

// The run through Execute, where the dispatcher fuses what it can.
Outcome Dispatched(const std::string& listing, std::uint64_t budget = ZUN_NO_STEP_BUDGET,
                   Prepare prepare = nullptr) {
    AssembledScript script;
    EXPECT_EQ(script.Load(listing), "");
    if (prepare)
        prepare(script);
    script.context.stepBudget = budget;
    const char* message = script.Run();
    return OutcomeOf(script, message);
}

// The same code one instruction per Step, as CallFunction starts it.
Outcome Stepped(const std::string& listing, std::uint64_t steps = ZUN_NO_STEP_BUDGET,
                Prepare prepare = nullptr) {
    AssembledScript script;
    EXPECT_EQ(script.Load(listing), "");
    if (prepare)
        prepare(script);
    ZUNContext& context = script.context;
    context.position = 0;
    context.FlagCurrentFrame();
    context.SetState(ZUN_STATE_RUNNING);
    const char* message = nullptr;
    for (std::uint64_t step = 0; step < steps && context.state.load() == ZUN_STATE_RUNNING; ++step)
        if ((message = context.Step()))
            break;
    if (steps != ZUN_NO_STEP_BUDGET && !message && context.state.load() == ZUN_STATE_RUNNING)
        message = ZUNMachineText::StepBudgetSpent;
    return OutcomeOf(script, message);
}

void ExpectSame(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.globals, want.globals);
    EXPECT_EQ(got.stackDepth, want.stackDepth);
    EXPECT_EQ(got.exception, want.exception);
}

struct Case {
    const char* what;
    const char* listing;
    // What the first global holds afterwards.
    const char* first;
};

// Every shape the dispatcher fuses, with operands it takes and operands it leaves to the
// ordinary handlers.
const Case kCases[] = {
    {"an Int8 store-add wraps through its mask",
     ".global Int8 g 127\nobj.load gloabl[0]\nobj.load 1\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[0]\nobj.duplicate\nobj.return 0",
     "Integer 0"},
    {"an Int8 assigned a sum of Integers keeps its width",
     ".global Int8 g 0\n.global Integer a 127\nobj.load gloabl[0]\nobj.load gloabl[1]\n"
     "obj.load 1\nobj.operate.add.pop\nobj.store.pop\nobj.free\nobj.return 1",
     "Integer 0"},
    {"a Uint8 plain store of 511",
     ".global Uint8 g 0\nobj.load gloabl[0]\nobj.load {Int32} 511\nobj.store.pop\nobj.free\n"
     "obj.return 1",
     "Integer 255"},
    {"an Int16 below its range",
     ".global Int16 g -32768\nobj.load gloabl[0]\nobj.load 1\nobj.store.sub.pop\nobj.free\n"
     "obj.return 1",
     nullptr},
    {"a division by zero inside an assignment",
     ".global Integer g 5\n.global Integer z 0\nobj.load gloabl[0]\nobj.load gloabl[0]\n"
     "obj.load gloabl[1]\nobj.operate.div.pop\nobj.store.pop\nobj.free\nobj.return 1",
     "Integer 5"},
    {"a remainder by zero in an operator store",
     ".global Integer g 5\nobj.load gloabl[0]\nobj.load 0\nobj.store.mod.pop\nobj.free\n"
     "obj.return 1",
     "Integer 5"},
    {"a division by zero caught by a try frame",
     ".global Integer g 5\n.global Integer z 0\nobj.enter t try caught\nobj.load gloabl[0]\n"
     "obj.load gloabl[0]\nobj.load gloabl[1]\nobj.operate.div.pop\nobj.store.pop\nobj.free\n"
     "obj.return 1\ncaught:\nobj.load gloabl[0]\nobj.load 7\nobj.store.pop\nobj.free\n"
     "obj.load gloabl[0]\nobj.duplicate\nobj.return 0",
     "Integer 7"},
    {"a Real times an Integer",
     ".global Real r 1.5\nobj.load gloabl[0]\nobj.load gloabl[0]\nobj.load 3\n"
     "obj.operate.mul.pop\nobj.store.pop\nobj.free\nobj.return 1",
     "Real 4.500000"},
    {"a Real product stored into an Integer rounds in the value's own code",
     ".global Integer g 1\n.global Real r 2.5\nobj.load gloabl[0]\nobj.load gloabl[0]\n"
     "obj.load gloabl[1]\nobj.operate.mul.pop\nobj.store.pop\nobj.free\nobj.return 1",
     nullptr},
    {"a Real remainder is no Real operator",
     ".global Real r 1.5\nobj.load gloabl[0]\nobj.load 2\nobj.store.mod.pop\nobj.free\n"
     "obj.return 1",
     "Real 1.500000"},
    {"Strings go through their own operators",
     ".global String s \"ab\"\nobj.load gloabl[0]\nobj.load gloabl[0]\nobj.load gloabl[0]\n"
     "obj.operate.add.pop\nobj.store.pop\nobj.free\nobj.return 1",
     "String abab"},
    {"a logical operator makes a boolean",
     ".global Integer g 5\nobj.load gloabl[0]\nobj.load 0\nobj.store.land.pop\nobj.free\n"
     "obj.return 1",
     nullptr},
    {"a variable missing from the globals",
     ".global Integer g 5\nobj.load gloabl[0]\nobj.load gloabl[3]\nobj.store.add.pop\n"
     "obj.free\nobj.return 1",
     "Integer 5"},
    {"a loop of local adds with its counter compared",
     ".global Integer g 0\nobj.enter f( Integer s, Integer i )\nloop:\nobj.load stack[0]\n"
     "obj.load stack[1]\nobj.store.add.pop\nobj.free\nobj.load stack[1]\nobj.load 1\n"
     "obj.store.add.pop\nobj.load 100\nobj.compare.lt.pop\nobj.cjump.nz.pop loop\n"
     "obj.load gloabl[0]\nobj.load stack[0]\nobj.store.pop\nobj.free\nobj.load stack[0]\n"
     "obj.return 0",
     "Integer 4950"},
    {"a While loop over globals with a pushed difference",
     ".global Integer i 0\n.global Integer s 0\nloop:\nobj.load gloabl[0]\nobj.load 10\n"
     "obj.compare.ge.pop\nobj.cjump.nz.pop done\nobj.load gloabl[1]\nobj.load gloabl[1]\n"
     "obj.load gloabl[0]\nobj.load 1\nobj.operate.sub.pop\nobj.operate.add.pop\n"
     "obj.store.pop\nobj.free\nobj.load gloabl[0]\nobj.load 1\nobj.store.add.pop\nobj.free\n"
     "obj.jump loop\ndone:\nobj.load gloabl[1]\nobj.duplicate\nobj.return 0",
     "Integer 10"},
    {"globals by name, then a name that is not there",
     ".global Integer a 1\n.global Integer g 2\nobj.load gloabl.g\nobj.load gloabl.a\n"
     "obj.store.add.pop\nobj.free\nobj.load gloabl.g\nobj.load gloabl.nothere\n"
     "obj.store.add.pop\nobj.free\nobj.return 1",
     "Integer 1"},
    {"a function called by name twice",
     ".global Integer g 0\n.function twice body\nobj.load gloabl[0]\nobj.load 5\n"
     "obj.ex.call \"twice\",1\nobj.ex.call \"twice\",1\nobj.store.pop\nobj.free\nobj.return 1\n"
     "body:\nobj.enter twice( Integer n )\nobj.load stack[0]\nobj.load stack[0]\n"
     "obj.operate.add.pop\nobj.ex.return 1",
     "Integer 20"},
    {"a recursive function called by its position",
     ".global Integer g 0\nobj.load gloabl[0]\nobj.load 10\nobj.ex.call fib,1\nobj.store.pop\n"
     "obj.free\nobj.load gloabl[0]\nobj.duplicate\nobj.return 0\nfib:\n"
     "obj.enter fib( Integer n )\nobj.load stack[0]\nobj.load 2\nobj.compare.lt.pop\n"
     "obj.cjump.z.pop more\nobj.load stack[0]\nobj.duplicate\nobj.ex.return 1\nmore:\n"
     "obj.load stack[0]\nobj.load 1\nobj.operate.sub.pop\nobj.ex.call fib,1\n"
     "obj.load stack[0]\nobj.load 2\nobj.operate.sub.pop\nobj.ex.call fib,1\n"
     "obj.operate.add.pop\nobj.ex.return 1",
     "Integer 55"},
    {"an Int8 copy on the stack keeps its width when operated on",
     ".global Int8 g 120\n.global Integer i 0\nloop:\nobj.load gloabl[0]\nobj.load gloabl[0]\n"
     "obj.duplicate\nobj.load gloabl[1]\nobj.duplicate\nobj.operate.add.pop\nobj.store.pop\n"
     "obj.free\nobj.load gloabl[1]\nobj.load 1\nobj.store.add.pop\nobj.load 5\n"
     "obj.compare.lt.pop\nobj.cjump.nz.pop loop\nobj.return 1",
     nullptr},
    {"a division of temporaries by zero caught by a try frame",
     ".global Integer g 0\n.global Integer i 3\nobj.enter t try caught\nloop:\n"
     "obj.load gloabl[0]\nobj.load 12\nobj.load gloabl[1]\nobj.duplicate\n"
     "obj.operate.div.pop\nobj.store.pop\nobj.free\nobj.load gloabl[1]\nobj.load 1\n"
     "obj.store.sub.pop\nobj.load 0\nobj.compare.ge.pop\nobj.cjump.nz.pop loop\n"
     "obj.return 1\ncaught:\nobj.load gloabl[1]\nobj.duplicate\nobj.return 0",
     "Integer 12"},
    {"an Integer temporary plus a Real one",
     ".global Real r 0.5\n.global Integer i 0\nloop:\nobj.load gloabl[0]\nobj.load gloabl[1]\n"
     "obj.duplicate\nobj.load gloabl[0]\nobj.duplicate\nobj.operate.add.pop\nobj.store.pop\n"
     "obj.free\nobj.load gloabl[1]\nobj.load 1\nobj.store.add.pop\nobj.load 3\n"
     "obj.compare.lt.pop\nobj.cjump.nz.pop loop\nobj.return 1",
     "Real 3.500000"},
    {"arguments bound to declarations of other widths and types",
     ".global Integer g 0\n.global Integer i 0\nloop:\nobj.load gloabl[0]\n"
     "obj.load {Int32} 300\nobj.load gloabl[1]\nobj.ex.call f,2\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[1]\nobj.load 1\nobj.store.add.pop\nobj.load 3\nobj.compare.lt.pop\n"
     "obj.cjump.nz.pop loop\nobj.return 1\nf:\nobj.enter f( Int8 a, Real b )\n"
     "obj.load stack[0]\nobj.load stack[1]\nobj.operate.add.pop\nobj.ex.return 1",
     nullptr},
    // Statements on elements of Arrays and Hashes.
    {"a loop adding into the elements of an open Array",
     ".global Array a Integer\n.global Integer i 0\n.global Integer s 0\nloop:\n"
     "obj.load gloabl[0]\nobj.load gloabl[1]\nobj.element.pop\nobj.load gloabl[0]\n"
     "obj.load gloabl[1]\nobj.element.pop\nobj.load gloabl[1]\nobj.operate.add.pop\n"
     "obj.store.pop\nobj.free\nobj.load gloabl[2]\nobj.load gloabl[0]\nobj.load gloabl[1]\n"
     "obj.element.pop\nobj.store.add.pop\nobj.free\nobj.load gloabl[1]\nobj.load 1\n"
     "obj.store.add.pop\nobj.load 100\nobj.compare.lt.pop\nobj.cjump.nz.pop loop\n"
     "obj.load gloabl[2]\nobj.duplicate\nobj.return 0",
     nullptr},
    {"Int8 elements keep their width",
     ".global Array a Int8\n.global Integer g 0\nobj.load gloabl[0]\nobj.load 0\n"
     "obj.element.pop\nobj.load 127\nobj.store.pop\nobj.free\nobj.load gloabl[0]\n"
     "obj.load 0\nobj.element.pop\nobj.load 1\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[0]\nobj.load 1\nobj.element.pop\nobj.load gloabl[0]\nobj.load 0\n"
     "obj.element.pop\nobj.load {Int32} 300\nobj.operate.add.pop\nobj.store.pop\nobj.free\n"
     "obj.return 1",
     "Array [Integer 0, Integer 44]"},
    {"an element read into a variable and pushed in a sum",
     ".global Array a Real\n.global Integer i 2\n.global Real r 0\nobj.load gloabl[0]\n"
     "obj.load gloabl[1]\nobj.element.pop\nobj.load 1.5\nobj.store.pop\nobj.free\n"
     "obj.load gloabl[2]\nobj.load gloabl[0]\nobj.load 2\nobj.element.pop\nobj.store.pop\n"
     "obj.free\nobj.load gloabl[2]\nobj.load gloabl[0]\nobj.load gloabl[1]\n"
     "obj.element.pop\nobj.load 3\nobj.operate.mul.pop\nobj.store.add.pop\nobj.free\n"
     "obj.return 1",
     "Array [none, none, Real 1.500000]"},
    {"a negative index in an element statement",
     ".global Array a Integer\n.global Integer i -1\nobj.load gloabl[0]\nobj.load gloabl[1]\n"
     "obj.element.pop\nobj.load gloabl[0]\nobj.load gloabl[1]\nobj.element.pop\n"
     "obj.load 1\nobj.operate.add.pop\nobj.store.pop\nobj.free\nobj.return 1",
     "Array []"},
    {"a loop down past index 0, caught by a try frame",
     ".global Array a Integer\n.global Integer i 3\nobj.enter t try caught\nloop:\n"
     "obj.load gloabl[0]\nobj.load gloabl[1]\nobj.element.pop\nobj.load gloabl[1]\n"
     "obj.store.pop\nobj.free\nobj.load gloabl[1]\nobj.load 1\nobj.store.sub.pop\n"
     "obj.free\nobj.jump loop\ncaught:\nobj.load gloabl[1]\nobj.duplicate\nobj.return 0",
     "Array [Integer 0, Integer 1, Integer 2, Integer 3]"},
    {"an element of an Integer, and a String index into an Array",
     ".global Integer g 3\n.global Array a Integer\n.global String k \"x\"\n"
     "obj.enter t try caught\nobj.load gloabl[0]\nobj.load gloabl[1]\nobj.load gloabl[2]\n"
     "obj.element.pop\nobj.store.pop\nobj.free\nobj.return 1\ncaught:\nobj.load gloabl[0]\n"
     "obj.load gloabl[0]\nobj.load 0\nobj.element.pop\nobj.store.add.pop\nobj.free\n"
     "obj.return 1",
     "Integer 3"},
    {"a Real index, String elements and an Array without a default element",
     ".global Array s String\n.global Array a\n.global Real r 1.75\nobj.load gloabl[0]\n"
     "obj.load gloabl[2]\nobj.element.pop\nobj.load \"ab\"\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[1]\nobj.load 1\nobj.element.pop\nobj.load 5\nobj.store.pop\n"
     "obj.free\nobj.load gloabl[1]\nobj.load 1\nobj.element.pop\nobj.load 2\n"
     "obj.store.mul.pop\nobj.free\nobj.return 1",
     nullptr},
    {"Hash elements by String and Integer keys",
     ".global Hash h Integer\n.global String k \"key\"\n.global Integer n 4\nloop:\n"
     "obj.load gloabl[0]\nobj.load gloabl[1]\nobj.element.pop\nobj.load gloabl[0]\n"
     "obj.load gloabl[1]\nobj.element.pop\nobj.load gloabl[2]\nobj.operate.add.pop\n"
     "obj.store.pop\nobj.free\nobj.load gloabl[0]\nobj.load 0\nobj.element.pop\n"
     "obj.load 2\nobj.store.mul.pop\nobj.free\nobj.load gloabl[2]\nobj.load 1\n"
     "obj.store.sub.pop\nobj.load 0\nobj.compare.gt.pop\nobj.cjump.nz.pop loop\n"
     "obj.return 1",
     nullptr},
    {"Pushes of a variable, an Int8 among them, by a member call in a loop",
     ".global Array a\n.global Integer n 5\n.global Int8 b 127\nloop:\n"
     "obj.load gloabl[0]\nobj.load gloabl[1]\nobj.call {2} Push,2\nobj.free\n"
     "obj.load gloabl[2]\nobj.load 1\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[0]\nobj.load gloabl[2]\nobj.call {2} Push,2\nobj.free\n"
     "obj.load gloabl[1]\nobj.load 1\nobj.store.sub.pop\nobj.load 0\nobj.compare.gt.pop\n"
     "obj.cjump.nz.pop loop\nobj.return 1",
     nullptr},
    // Each push copies: the String and Real change after they were pushed, and the Array
    // pushed into itself is copied as it stood.
    {"Pushes of a String, a Real and the Array itself, changed between rounds",
     ".global Array a\n.global String s \"x\"\n.global Real r 0.5\n.global Integer n 3\n"
     "loop:\nobj.load gloabl[0]\nobj.load gloabl[1]\nobj.call {2} Push,2\nobj.free\n"
     "obj.load gloabl[0]\nobj.load gloabl[2]\nobj.call {2} Push,2\nobj.free\n"
     "obj.load gloabl[1]\nobj.load \"y\"\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[2]\nobj.load 2\nobj.store.mul.pop\nobj.free\n"
     "obj.load gloabl[0]\nobj.load gloabl[0]\nobj.call {2} Push,2\nobj.free\n"
     "obj.load gloabl[3]\nobj.load 1\nobj.store.sub.pop\nobj.load 0\nobj.compare.gt.pop\n"
     "obj.cjump.nz.pop loop\nobj.return 1",
     nullptr},
    // Texts appended to variables: an inline text and a constant one onto a String, and one
    // onto a Real (no String: the ordinary way). A String appended to itself (no immediate)
    // goes the ordinary way too.
    {"Appends of inline and constant texts to variables in a loop",
     ".string \"cd\"\n.global String s \"x\"\n.global Real r 0.5\n.global Integer n 4\n"
     "loop:\nobj.load gloabl[0]\nobj.load \"ab\"\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[0]\nobj.load $0\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[1]\nobj.load \"1\"\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[0]\nobj.load gloabl[0]\nobj.store.add.pop\nobj.free\n"
     "obj.load gloabl[2]\nobj.load 1\nobj.store.sub.pop\nobj.load 0\nobj.compare.gt.pop\n"
     "obj.cjump.nz.pop loop\nobj.return 1",
     nullptr},
    // Blocks opened and closed in a loop: one around a push, one closed with a value still
    // above its base (which closing lets go), one inside the other.
    {"Blocks entered and left in a loop, one with a value left above its base",
     ".global Array a\n.global Integer n 4\nloop:\nobj.enter ()\n"
     "obj.load gloabl[0]\nobj.load gloabl[1]\nobj.call {2} Push,2\nobj.free\nobj.leave\n"
     "obj.enter ()\nobj.load gloabl[1]\nobj.enter ()\nobj.leave\nobj.leave\n"
     "obj.load gloabl[1]\nobj.load 1\nobj.store.sub.pop\nobj.load 0\nobj.compare.gt.pop\n"
     "obj.cjump.nz.pop loop\nobj.return 1",
     "Array [Integer 4, Integer 3, Integer 2, Integer 1]"},
    {"an Integer sum past the largest value wraps",
     ".global Integer g 9223372036854775807\nobj.load gloabl[0]\nobj.load 1\nobj.store.add.pop\n"
     "obj.free\nobj.load gloabl[0]\nobj.duplicate\nobj.return 0",
     "Integer -9223372036854775808"},
};

// The cases that run a loop or a recursion long enough to be stopped and saved midway,
// with the result an unbroken run gives.
constexpr unsigned kLocalLoop = 13;
constexpr unsigned kRecursion = 17;
constexpr unsigned kElementLoop = 22;
constexpr unsigned kPushLoop = 30;
constexpr unsigned kAppendLoop = 32;
constexpr unsigned kBlockLoop = 33;
std::int64_t WholeResult(unsigned which) {
    return which == kRecursion ? 55 : 4950;
}

TEST(ZUNObjectDispatchTest, FusedFormsRunAsTheInstructionsOneByOne) {
    // The value classes' members (Array::Push) for the member calls.
    ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Outcome want = Stepped(c.listing);
        const Outcome got = Dispatched(c.listing);
        ExpectSame(got, want);
        ASSERT_FALSE(got.globals.empty());
        if (c.first)
            EXPECT_EQ(got.globals[0], c.first);
    }
}

// Contexts run one after another take over a cleared table of sites: code of the same
// layout with other immediates, run next, finds none of the sites the loop before decoded.
TEST(ZUNObjectDispatchTest, ANewContextFindsNoSiteOfTheContextBefore) {
    const auto loop = [](int count) {
        return ".global Integer g 0\nobj.enter f( Integer s, Integer i )\nloop:\n"
               "obj.load stack[0]\nobj.load stack[1]\nobj.store.add.pop\nobj.free\n"
               "obj.load stack[1]\nobj.load 1\nobj.store.add.pop\nobj.load " +
               std::to_string(count) +
               "\nobj.compare.lt.pop\nobj.cjump.nz.pop loop\nobj.load gloabl[0]\n"
               "obj.load stack[0]\nobj.store.pop\nobj.free\nobj.load stack[0]\n"
               "obj.return 0";
    };
    for (const int count : {100, 7, 100, 20}) {
        SCOPED_TRACE(count);
        // A budget ends a run that a stale site would send astray.
        const Outcome got = Dispatched(loop(count), 100000);
        ExpectSame(got, Stepped(loop(count)));
        EXPECT_EQ(got.result, std::int64_t(count) * (count - 1) / 2);
    }
}

// A member call that fails after its site took the loads of its receiver and argument
// (pushes into an Array limited to three elements, one a round) raises its exception at the
// call, as it does stepped.
TEST(ZUNObjectDispatchTest, AFailingCallOfTwoLoadedVariablesRaisesAtTheCall) {
    ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0);
    const char* listing =
        ".global Array a\n.global Integer n 5\nloop:\n"
        "obj.load gloabl[0]\nobj.load gloabl[1]\nobj.call {2} Push,2\nobj.free\n"
        "obj.load gloabl[1]\nobj.load 1\nobj.store.sub.pop\nobj.load 0\nobj.compare.gt.pop\n"
        "obj.cjump.nz.pop loop\nobj.return 1";
    const Prepare limit = [](AssembledScript& script) {
        ZUNObject* array = ZUNReference::Follow(
            static_cast<ZUNObject*>(script.image.globals.elements.GetAt(0)));
        ASSERT_TRUE(array && array->typeCode == typeArray);
        static_cast<ZUNArray*>(array)->limit = 3;
    };
    const Outcome want = Stepped(listing, ZUN_NO_STEP_BUDGET, limit);
    const Outcome got = Dispatched(listing, ZUN_NO_STEP_BUDGET, limit);
    ExpectSame(got, want);
    ASSERT_FALSE(got.globals.empty());
    EXPECT_EQ(got.globals[0], "Array [Integer 5, Integer 4, Integer 3]");
    EXPECT_NE(got.message.find(ZUNMessage(ZUNMessageId::ArrayLimit)), std::string::npos);
    EXPECT_NE(want.exception.find("(ip=0000000E)"), std::string::npos) << want.exception;
}

// A budget that ends inside a fused statement stops at the same instruction as that many
// single steps, and spends all of it.
TEST(ZUNObjectDispatchTest, TheBudgetStopsWhereSingleStepsStop) {
    for (const unsigned which : {kLocalLoop, kRecursion, kElementLoop})
    for (std::uint64_t budget : {1, 2, 3, 5, 7, 10, 11, 12, 13, 50, 101, 333}) {
        SCOPED_TRACE(budget);
        const std::string listing = kCases[which].listing;
        const Outcome want = Stepped(listing, budget);
        const Outcome got = Dispatched(listing, budget);
        EXPECT_EQ(got.message, ZUNMachineText::StepBudgetSpent);
        EXPECT_EQ(got.message, want.message);
        EXPECT_EQ(got.position, want.position);
        EXPECT_EQ(got.stackDepth, want.stackDepth);
    }
}

// The loop of member call pushes, each followed by the obj.free of its index, the loop of
// appends and the loop of blocks, stopped after every count of steps from the first to the
// end: the dispatched run stops where single steps stop, with the same elements, texts and
// stack.
TEST(ZUNObjectDispatchTest, PushesAndAppendsStopWhereSingleStepsStopAtEveryBudget) {
    ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0);
    for (const unsigned which : {kPushLoop, kAppendLoop, kBlockLoop}) {
        SCOPED_TRACE(kCases[which].what);
        const std::string listing = kCases[which].listing;
        std::uint64_t budget = 1;
        for (;; ++budget) {
            SCOPED_TRACE(budget);
            const Outcome want = Stepped(listing, budget);
            const Outcome got = Dispatched(listing, budget);
            ExpectSame(got, want);
            EXPECT_EQ(got.position, want.position);
            if (want.message != ZUNMachineText::StepBudgetSpent)
                break;
        }
        const Outcome whole = Dispatched(listing, budget);
        EXPECT_EQ(whole.message, "(null)");
        if (which == kBlockLoop) {
            // Four rounds of 17 instructions.
            EXPECT_GT(budget, 60u);
            EXPECT_EQ(whole.globals[0], kCases[which].first);
        } else if (which == kPushLoop) {
            // Five rounds of two pushes ran (the Int8 at 127 plus 1 pushes 0).
            EXPECT_GT(budget, 80u);
            EXPECT_EQ(whole.globals[0].substr(0, 29), "Array [Integer 5, Integer 0, ");
        } else {
            // Four rounds, each appending "ab" and "cd" and then the String to itself.
            EXPECT_GT(budget, 70u);
            EXPECT_EQ(whole.globals[0].size(), std::string("String ").size() + 136);
            EXPECT_EQ(whole.globals[0].substr(0, 27), "String xabcdxabcdabcdxabcdx");
        }
    }
}

// A run stopped inside a loop of fused statements, saved, and finished by a fresh context
// over the same image, ends where an unbroken run ends.
TEST(ZUNObjectDispatchTest, ALoopSavedMidwayFinishesInAnotherContext) {
    for (const unsigned which : {kLocalLoop, kRecursion, kElementLoop})
    for (std::uint64_t budget : {9, 40, 301}) {
        SCOPED_TRACE(kCases[which].what);
        SCOPED_TRACE(budget);
        const std::string listing = kCases[which].listing;
        const Outcome whole = Dispatched(listing);
        ASSERT_EQ(whole.result, WholeResult(which));
        AssembledScript script;
        ASSERT_EQ(script.Load(listing), "");
        script.context.stepBudget = budget;
        ASSERT_STREQ(script.Run(), ZUNMachineText::StepBudgetSpent);
        const std::string bytes = ContextOverImage::SaveContextBytes(script.context);
        ContextOverImage::Unmap(script.context);
        ZUNContext resumed;
        AttachImage(resumed, script.image);
        ASSERT_STREQ(LoadContextBytes(resumed, bytes), nullptr);
        EXPECT_STREQ(resumed.Execute(ZUN_STATE_RUNNING), nullptr);
        const ZUNObject* result = ZUNReference::Follow(resumed.result);
        ASSERT_TRUE(result && result->typeCode == typeInteger);
        EXPECT_EQ(static_cast<const ZUNInteger*>(result)->value, whole.result);
        EXPECT_EQ(ValueText(script.image.globals.elements.GetAt(0)), whole.globals[0]);
        if (which == kElementLoop)
            EXPECT_EQ(whole.globals[0].substr(0, 39), "Array [Integer 0, Integer 1, Integer 2,");
        resumed.Reset(false);
    }
}

// A reference to an element that another context holds while the loop writes the
// elements in place keeps leading to the element, which shows the loop's value, and stays
// on the element's referrer list.
TEST(ZUNObjectDispatchTest, AHeldElementReferenceSeesTheLoopsWrites) {
    AssembledScript script;
    ASSERT_EQ(script.Load(kCases[kElementLoop].listing), "");
    auto* array = static_cast<ZUNArray*>(script.image.globals.elements.GetAt(0));
    ASSERT_TRUE(array && array->typeCode == typeArray);
    ZUNObject* element = array->GetElementAt(5);
    ASSERT_TRUE(element && element->typeCode == typeInteger);
    ZUNContext other;
    ZUNReference held;
    held.SetReferent(element, &other);
    EXPECT_STREQ(script.Run(), nullptr);
    EXPECT_EQ(script.ResultInteger(), 4950);
    EXPECT_EQ(array->elements.GetAt(5), element);
    EXPECT_EQ(ValueText(&held), "Integer 5");
    EXPECT_EQ(element->firstReferrer, &held);
    held.SetReferent(nullptr, &other);
}

} // namespace
