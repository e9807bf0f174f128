/*
 * Runs small assembled listings through a script context and checks how calls, returns, tail calls
 * and exceptions behave. A test loads a listing, runs it from main or from its first instruction,
 * and compares the message, the integer result and often the context's state, position or stack
 * count. Tables of successful cases mostly go through RunCases, which puts the shared callees in
 * front of each case. The fixture has to build the member tables and register the native functions
 * before any listing runs. The receiver tests also share two globals: the member index given to
 * each plug-in object, and the values a run recorded.
 */
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/environment/ZUNPluginObject.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/object/ZUNPluginInterface.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/machine/ZUNProgramFunctions.h"
#include "tests/script/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using scripttest::AssembledScript;

// Success is a null message. Giving it a text of its own lets success and failure be compared as
// strings, and avoids building a std::string from a null pointer.
std::string Text(const char* message) {
    return message ? message : "(null)";
}

// Program functions the tests register: twice the first argument, the depth of the object
// stack, and a failure.
const char* TestTwice(ZUNContext* context, EPtrArray* arguments) {
    std::int64_t value = 0;
    if (const char* error = ZUNContext::GetInteger64Argument(&value, arguments, 0, 0))
        return error;
    return context->PushResult(new ZUNInteger(2 * value));
}

// The count is read before PushResult runs, so the result being returned is not part of it.
const char* TestStackDepth(ZUNContext* context, EPtrArray*) {
    return context->PushResult(new ZUNInteger(context->stack.elements.GetCount()));
}

// Its -1 differs from the 0 expected of the intrinsic and the 3 expected of the script function in
// the Trace cases, so a wrong lookup order shows in the result.
const char* TestTrace(ZUNContext* context, EPtrArray*) {
    return context->PushResult(new ZUNInteger(-1));
}

// The registrations are made once for the suite and stay in place across its tests. Listings name
// these functions without the prefix: TestTwice in a listing reaches the one registered as
// zun_TestTwice.
class ObjectCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A fatal failure here returns at once, so none of the functions below would be
        // registered. The member calls in the listings need these tables to find names such as
        // GetLength.
        ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0);
        RegisterProgramFunction("zun_TestTwice", &TestTwice);
        RegisterProgramFunction("zun_TestStackDepth", &TestStackDepth);
        // Shadowed by the intrinsic of that name.
        RegisterProgramFunction("zun_Trace", &TestTrace);
    }
    static void TearDownTestSuite() {
        // Repeats the names registered in SetUpTestSuite; a function added there needs its name
        // here too.
        for (const char* name : {"zun_TestTwice", "zun_TestStackDepth", "zun_Trace"})
            RegisterProgramFunction(name, nullptr);
    }
};

// The callees the cases share, after the case's own code (which starts the listing).
constexpr const char* kCallees = R"(
    .function add add
    .function local local
    .function global global
    .function boom boom
    .function sub sub
sub:    obj.enter sub( Integer a, Integer b )
        obj.load stack.a
        obj.load stack.b
        obj.operate.sub.pop
        obj.return 0
add:    obj.enter add( Integer a, Integer b )
        obj.load stack.a
        obj.load stack.b
        obj.operate.add.pop
        obj.return 0
local:  obj.enter local( Integer x )
        obj.load stack.x
        obj.return 0
global: obj.enter global()
        obj.load gloabl.g
        obj.return 0
boom:   obj.enter boom()
fail:   obj.call missing,0
        obj.return 1
)";

// One listing that must succeed. The text goes straight after main's obj.enter, so it is main's
// body, and it may add directives or further functions behind its own return. There is no message
// field because RunCases accepts only a null one.
struct CallCase {
    const char* name;
    const char* listing;
    std::int64_t result;
};

// Runs the half-open range of cases, each in a fresh script, so no global or stack value carries
// over to the next. A listing that fails to load ends the whole loop, while a wrong result is
// reported and the next case still runs.
void RunCases(const CallCase* begin, const CallCase* end) {
    for (const CallCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        AssembledScript script;
        // The callees first: the reverse assembler names a called address by its function.
        ASSERT_EQ(script.Load(std::string(kCallees) + ".global Integer g 5\nmain: obj.enter f()\n" +
                              c->listing),
                  "");
        EXPECT_EQ(script.assembler.CompareWithReverseAssembler(), "");
        EXPECT_EQ(Text(script.Run("main")), "(null)");
        EXPECT_EQ(script.ResultInteger(), c->result);
        EXPECT_EQ(script.context.state.load(), ZUN_STATE_STOPPED);
        EXPECT_EQ(script.context.stack.elements.GetCount(), 0u) << "every frame unwound";
    }
}

// Subtraction shows the order of arguments, which add cannot: 2 then 3 must give 2 - 3 = -1, and
// swapped operands would give 1. The global reference case stores 9 through the value the callee
// returned and then reads g again. Had the callee returned a copy, g would still hold its 5.
TEST_F(ObjectCalls, CallsPassArgumentsAndReturnTheirValue) {
    const CallCase cases[] = {
        {"by name", "obj.load 2\nobj.load 3\nobj.call add,2\nobj.return 0", 5},
        {"arguments in order", "obj.load 2\nobj.load 3\nobj.call sub,2\nobj.return 0", -1},
        {"ex.call by name", "obj.load 4\nobj.load 3\nobj.ex.call \"add\",2\nobj.return 0", 7},
        {"ex.call by address", "obj.load 4\nobj.load 1\nobj.ex.call add,2\nobj.return 0", 5},
        {"pointer holding a name",
         "obj.load 1\nobj.load 1\nobj.load \"add\"\nobj.call.pointer.pop 2\nobj.return 0", 2},
        {"kind 5 without this calls the global function",
         "obj.load 6\nobj.load 1\nobj.call {5} add,2\nobj.return 0", 7},
        {"a program function", "obj.load 21\nobj.call TestTwice,1\nobj.return 0", 42},
        {"a program function by native number",
         "obj.load 8\nobj.call.native TestTwice,1\nobj.return 0", 16},
        {"a script function before the intrinsic of its name",
         ".function Trace add\nobj.load 1\nobj.load 2\nobj.call Trace,2\nobj.return 0", 3},
        {"an intrinsic before the program function of its name",
         "obj.load \"x\"\nobj.call Trace,1\nobj.return 0", 0},
        {"an intrinsic by native number", "obj.load \"x\"\nobj.call.native Trace,1\nobj.return 0",
         0},
        {"a global reference is returned as itself",
         "obj.call global,0\nobj.load 9\nobj.store.pop\nobj.free\nobj.load gloabl.g\n"
         "obj.return 0",
         9},
        {"a local reference is returned as a copy", "obj.load 4\nobj.call local,1\nobj.return 0",
         4},
    };
    RunCases(std::begin(cases), std::end(cases));
}

// The first two cases differ only in the name of the first frame. Called with 1, 2, 3, that frame
// binds a = 1 and b = 2. Under the name two, the 3 is dropped and c reads 0; with no name it
// stays, and the following declaration binds c = 3. The Int8 case takes its expected value from
// ApplyMask, so it follows the mask's own definition.
TEST_F(ObjectCalls, DeclarationsBindTheArgumentsInOrder) {
    const CallCase cases[] = {
        // The third argument is left for the next declaration only under an empty name.
        {"a named frame deletes the third",
         "obj.load 1\nobj.load 2\nobj.load 3\nobj.ex.call take,3\nobj.return 0\n"
         "take: obj.enter two( Integer a, Integer b )\nobj.enter next( Integer c )\n"
         "obj.load stack.c\nobj.return 0\n",
         0},
        {"an anonymous frame keeps it",
         "obj.load 1\nobj.load 2\nobj.load 3\nobj.ex.call take,3\nobj.return 0\n"
         "take: obj.enter ( Integer a, Integer b )\nobj.enter next( Integer c )\n"
         "obj.load stack.c\nobj.return 0\n",
         3},
        {"an Int8 takes the value through its mask",
         "obj.load 300\nobj.ex.call take,1\nobj.return 0\n"
         "take: obj.enter take( Int8 a )\nobj.load stack.a\nobj.return 0\n",
         ZUNInteger::ApplyMask(300, ZUNIntegerMask::Int8)},
    };
    RunCases(std::begin(cases), std::end(cases));
}

// The listing for obj.call.member needs the member's number, so the test asks a String for it at
// run time. The two cases with a method call kind 5 from a frame that has a this, and must reach
// the String's GetLength; without a this, the same kind called a global function in the earlier
// test.
TEST_F(ObjectCalls, MemberCallsReachTheObject) {
    int length = -1;
    ZUNString probe(u"");
    ASSERT_EQ(probe.QueryMemberFunction(nullptr, &length, u"GetLength"), nullptr);
    const std::string member = "String." + std::to_string(length);
    const CallCase cases[] = {
        {"kind 2 on the first argument",
         "obj.load \"abcd\"\nobj.call {2} GetLength,1\nobj.return 0", 4},
        {"call.member on a temporary",
         ".class String\nobj.load \"abcde\"\nobj.call.member String.GetLength,1\nobj.return 0", 5},
        {"a tail call on this",
         ".function method method\nobj.load \"abcde\"\nobj.call method,1\nobj.return 0\n"
         "method: obj.enter method( Reference this )\nobj.call {5} GetLength,0\n"
         "obj.return.leave",
         5},
        {"kind 5 through this",
         ".function method method\nobj.load \"abc\"\nobj.call method,1\nobj.return 0\n"
         "method: obj.enter method( Reference this )\nobj.call {5} GetLength,0\nobj.return 0",
         3},
    };
    // These cases have their own loop because a listing may be rewritten before it is loaded. They
    // get no shared callees, and the state and stack count are not checked.
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string listing = c.listing;
        // 16 is the length of "String.GetLength". Only the temporary's case contains that text;
        // the others keep their GetLength by name.
        if (const std::size_t at = listing.find("String.GetLength"); at != std::string::npos)
            listing.replace(at, 16, member);
        AssembledScript script;
        ASSERT_EQ(script.Load("main: obj.enter f()\n" + listing), "");
        EXPECT_EQ(script.assembler.CompareWithReverseAssembler(), "");
        EXPECT_EQ(Text(script.Run("main")), "(null)");
        EXPECT_EQ(script.ResultInteger(), c.result);
    }
}

// A listing that must end the run with exactly this message; a partial match is not enough.
struct FailureCase {
    const char* name;
    const char* listing;
    std::string message;
};

TEST_F(ObjectCalls, FailingCallsAnswerTheirMessages) {
    // The pointer case loads a plain 16, an address whose high half is empty, and must be refused.
    // In the last case x is defined nowhere, yet the expected message is that of an unhandled
    // exception and not of a missing function, because obj.throw follows the call.
    const FailureCase cases[] = {
        {"no such function", "obj.call nowhere,0", "関数 'nowhere' が見つかりません。"},
        {"missing arguments", "obj.load 1\nobj.call add,2", ZUNMachineText::ArgumentsMissing},
        {"kind 2 without arguments", "obj.call {2} GetLength,0",
         "メンバ関数 GetLength の呼び出しで、this オブジェクトが不正です。"},
        {"kind 2 unknown member", "obj.load 1\nobj.call {2} Nothing,1",
         "Integer::Nothing 関数が見つかりません。"},
        {"pointer without the code tag", "obj.load 16\nobj.call.pointer.pop 0",
         ZUNMachineText::InvalidCallAddress},
        {"native without a function", "obj.call.native Nowhere,0", ZUNMachineText::NativeNotFound},
        {"unhandled throw", "obj.load 1\nobj.call x,1\nobj.throw",
         ZUNMachineText::UnhandledException},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        AssembledScript script;
        // The callees come last here, which is fine because the reverse assembler is not
        // consulted. Their text begins with a line break, and that ends the case's last
        // instruction.
        ASSERT_EQ(script.Load(std::string("main: obj.enter f()\n") + c.listing + kCallees), "");
        EXPECT_EQ(Text(script.Run("main")), c.message);
    }
}

TEST_F(ObjectCalls, APointerWithTheCodeTagJumpsToItsLowHalf) {
    AssembledScript script;
    // The callee at position 16, so that the tagged address is 0x01000000:00000010.
    ASSERT_EQ(script.Load(R"(
        .bytes 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
        obj.enter seven()
        obj.load 7
        obj.return 0
main:   obj.enter f()
        obj.load {Int64} 72057594037927952
        obj.call.pointer.pop 0
        obj.return 0
    )"),
              "");
    // The decimal operand 72057594037927952 is 2^56 + 16: 2^56 sets the tag in the high half, and
    // 16 is left as the position to jump to, just past the sixteen bytes of padding.
    EXPECT_EQ(Text(script.Run("main")), "(null)");
    EXPECT_EQ(script.ResultInteger(), 7);
}

// Exceptions: the handler receives the payload through its declarations.
TEST_F(ObjectCalls, ACallersTryFrameTakesTheCalleesException) {
    // In the boom cases the failure happens one call deeper than the try frame, so it has to leave
    // boom's frame before main's handler runs. The third case has 1 and 2 on the stack when boom
    // fails, and the handler must count 0 elements: both are gone, and the payload is not counted
    // either.
    const CallCase cases[] = {
        {"a failing instruction gives the failure code",
         "obj.enter t try handler\nobj.load 1\nobj.call boom,0\nobj.leave\nobj.load 0\n"
         "obj.return 0\nhandler: obj.enter catch( Integer code, String text )\n"
         "obj.load stack.code\nobj.return 0",
         0x80000000LL},
        {"a script throw passes its arguments",
         "obj.enter t try handler\nobj.load 17\nobj.call x,1\nobj.throw\n"
         "handler: obj.enter catch( Integer value )\nobj.load stack.value\nobj.return 0",
         17},
        {"the try frame is cut back to its variables",
         "obj.enter t try handler\nobj.load 1\nobj.load 2\nobj.call boom,0\n"
         "handler: obj.call TestStackDepth,0\nobj.return 0",
         0},
        {"the handler is armed once",
         "obj.enter t try handler\nobj.call boom,0\n"
         "handler: obj.enter catch()\nobj.load 3\nobj.return 0",
         3},
    };
    RunCases(std::begin(cases), std::end(cases));
}

TEST_F(ObjectCalls, TheFailurePayloadCarriesTheMessageAndPosition) {
    AssembledScript script;
    ASSERT_EQ(script.Load(std::string(R"(
main:   obj.enter f()
        obj.enter t try handler
        obj.call boom,0
handler: obj.enter catch( Integer code, String text )
        obj.load stack.text
        obj.return 0
)") + kCallees),
              "");
    ASSERT_EQ(Text(script.Run("main")), "(null)");
    // The result may be a reference, so it is followed to the object before its type is checked.
    const ZUNObject* result = ZUNReference::Follow(script.context.result);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->typeCode, typeString);
    char expected[96];
    // The position expected is that of the failing call inside boom, which the callees label fail,
    // and not that of main's call to boom.
    std::snprintf(expected, sizeof expected, "関数 'missing' が見つかりません。 (ip=%08X)",
                  script.assembler.Label("fail"));
    EXPECT_EQ(scripttest::Narrow(static_cast<const ZUNString*>(result)->text.GetBuffer()),
              expected);
}

TEST_F(ObjectCalls, ANegativeReturnAddressStopsAtItsNegation) {
    // The code at 100 runs on the next Execute; the listing is padded to put it there.
    auto listing = [](int padding) {
        // The -100 pushed before the jump stands where a call would have left its return address,
        // so g's return takes it as one. The label pad comes before the filler bytes, so its
        // position is the same whatever the padding.
        std::string text = "obj.load {Int32} -100\nobj.jump callee\n"
                           "callee: obj.enter g()\nobj.load 7\nobj.return 0\npad:";
        if (padding > 0) {
            text += " .bytes";
            for (int i = 0; i < padding; ++i)
                text += " 00";
        }
        return text + "\nobj.return 0\n";
    };
    AssembledScript probe;
    ASSERT_EQ(probe.Load(listing(0)), "");
    AssembledScript script;
    // The first load only measures where pad falls; the second fills the gap up to 100. This needs
    // the code before pad to fit in 100 bytes, since a larger position gives no padding and leaves
    // other code at 100.
    ASSERT_EQ(script.Load(listing(100 - int(probe.assembler.Label("pad")))), "");
    EXPECT_EQ(Text(script.Run()), "(null)");
    EXPECT_EQ(script.context.position, 100u);
    EXPECT_EQ(script.context.state.load(), ZUN_STATE_STOPPED);
    EXPECT_EQ(Text(script.context.Execute(ZUN_STATE_RUNNING)), "(null)");
    EXPECT_EQ(script.ResultInteger(), 7) << "the value pushed on return";
}

// Here -200 acts as the return address of first. Its tail call must hand that address on, so the
// return of second stops the context at 200 and does not come back into first. No code is needed
// at 200, because the run is not continued.
TEST_F(ObjectCalls, ATailCallKeepsTheCallersReturnAddress) {
    AssembledScript script;
    ASSERT_EQ(script.Load(R"(
        obj.load {Int32} -200
        obj.jump first
first:  obj.enter first()
        obj.call second,0
        obj.return.leave
second: obj.enter second()
        obj.load 8
        obj.return 0
        .function second second
    )"),
              "");
    EXPECT_EQ(Text(script.Run()), "(null)");
    EXPECT_EQ(script.context.position, 200u);
    EXPECT_EQ(script.context.state.load(), ZUN_STATE_STOPPED);
}

// The callee returns a reference to its own return address, which goes back as a value
// anything else would: the reference is left with nothing, and the next call's return address
// is not that object.
TEST_F(ObjectCalls, AReturnAddressAReferenceReachedIsNotReused) {
    // In peek, stack[-1] is the slot below the frame's variables, where the return address lies.
    // Main frees the value of other, so what it returns is the reference peek gave back.
    AssembledScript script;
    ASSERT_EQ(script.Load(R"(
        .function peek peek
        .function other other
main:   obj.enter f()
        obj.call peek,0
        obj.call other,0
        obj.free
        obj.return 0
peek:   obj.enter peek()
        obj.load stack[-1]
        obj.return 0
other:  obj.enter other()
        obj.load 1
        obj.return 0
    )"),
              "");
    EXPECT_EQ(Text(script.Run("main")), "(null)");
    ASSERT_NE(script.context.result, nullptr);
    EXPECT_EQ(script.context.result->typeCode, typeReference);
    EXPECT_EQ(ZUNReference::Follow(script.context.result), nullptr);
}

// Main has no caller to return to, so the callee's value must become the result of the run: 2 + 9
// = 11 from the script function and 2 * 5 = 10 from the native one. RunCases also checks that the
// stack ends empty.
TEST_F(ObjectCalls, AnOutermostTailCallLeavesTheCalleesValue) {
    const CallCase cases[] = {
        {"script callee", "obj.load 2\nobj.load 9\nobj.call add,2\nobj.return.leave", 11},
        {"native callee", "obj.load 5\nobj.call TestTwice,1\nobj.return.leave", 10},
    };
    RunCases(std::begin(cases), std::end(cases));
}

// The function loop calls itself with n - 1 until n is 0, then reports the stack depth. A count of
// 1 makes one tail call and a count of 1000000 makes a million.
TEST_F(ObjectCalls, TailCallsInALoopKeepTheStackDepth) {
    const char* loop = R"(
        .function loop loop
main:   obj.enter f()
        obj.load {Int32} %d
        obj.call loop,1
        obj.return 0
loop:   obj.enter loop( Integer n )
        obj.load stack.n
        obj.cjump.z.pop done
        obj.load stack.n
        obj.load 1
        obj.operate.sub.pop
        obj.call loop,1
        obj.return.leave
done:   obj.call TestStackDepth,0
        obj.return 0
    )";
    std::int64_t depth[2] = {};
    const int counts[2] = {1, 1000000};
    for (int i = 0; i < 2; ++i) {
        char listing[1024];
        std::snprintf(listing, sizeof listing, loop, counts[i]);
        AssembledScript script;
        ASSERT_EQ(script.Load(listing), "");
        ASSERT_EQ(Text(script.Run("main")), "(null)");
        depth[i] = script.ResultInteger();
        EXPECT_EQ(script.context.stack.elements.GetCount(), 0u);
    }
    // The two depths are compared with each other and not with a fixed number, so the test does
    // not depend on how many elements a frame takes. One element left behind per tail call would
    // make them differ by 999999.
    EXPECT_EQ(depth[1], depth[0]);
}

} // namespace

namespace {

// A class "String" whose function 0 is the String's native GetLength, bound when the image
// is attached.
struct NativeMemberScript {
    // Checks with EXPECT because the fatal gtest assertions return from the function and cannot be
    // used in a constructor.
    explicit NativeMemberScript(const std::string& code) {
        EXPECT_EQ(script.Load(".class String\n.class Other\nmain: obj.enter f()\n" + code), "");
        ZUNClassInfo* info = script.image.FindClassInfo(u"String");
        info->flags = ZUNClassFlag::Native;
        // The first function added becomes index 0, the 0 in String.0. It has to be in the table,
        // with its flags and the class's set, before Initialize attaches the image again below,
        // since that is when it is bound.
        auto* function = new ZUNFunctionInfo;
        function->name = u"GetLength";
        function->definingClass = u"String";
        function->flags = ZUNFunctionFlag::Native;
        info->memberFunctions.Add(function);
        EXPECT_EQ(Text(script.context.Initialize(&script.image, true)), "(null)");
    }
    AssembledScript script;
};

TEST_F(ObjectCalls, NativeMemberCallsUseTheClassFunctionTable) {
    NativeMemberScript run("obj.load \"abcd\"\nobj.call.native.member String.0,1\nobj.return 0");
    EXPECT_EQ(Text(run.script.Run("main")), "(null)");
    EXPECT_EQ(run.script.ResultInteger(), 4);
}

TEST_F(ObjectCalls, NativeMemberCallsFailWithoutTheirClassOrFunction) {
    // Each case stops at a different check. The first passes no argument to act as the object, and
    // the second asks for function 5 where only 0 was added. In the third the object is an
    // Integer, which the image does not declare as a class. In the fourth String is declared, but
    // it does not derive from Other.
    const FailureCase cases[] = {
        {"no object", "obj.call.native.member String.0,0", ZUNMachineText::NativeMemberWithoutThis},
        {"no such function", "obj.load \"ab\"\nobj.call.native.member String.5,1",
         ZUNMachineText::FunctionInfoNotFound},
        {"the object's type is no class of the image",
         "obj.load 1\nobj.call.native.member Other.0,1",
         ZUNMachineText::NativeMemberWithoutDerived},
        {"the object's class does not derive from the named one",
         "obj.load \"ab\"\nobj.call.native.member Other.0,1",
         ZUNMachineText::NativeMemberNotDerived},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        NativeMemberScript run(c.listing);
        EXPECT_EQ(Text(run.script.Run("main")), c.message);
    }
}

// Receivers one call site meets in turn. Plug-in objects answer GetLength with a member
// index of their own (the value it returns), so two of them at one site differ.
std::map<const ZUN_OBJECT*, int> g_pluginMembers;
// What GetLength answered in the latest run, in call order. RunProbe empties it before each run,
// so it must be read before the next one.
std::vector<std::int64_t> g_recorded;

// A null return means the member was found. The map is keyed by the object's table pointer, the
// same pointer that arrives here as self.
const char* PluginQuery(ZUN_OBJECT* self, ZUNPluginHostTable*, int* function,
                        const char16_t* name) {
    if (std::u16string_view(name) != u"GetLength")
        return "no such member";
    *function = g_pluginMembers[self];
    return nullptr;
}

// Returns the index it was called with. If a call site kept the index of an earlier object, the
// second plug-in object would answer 30 where 40 is expected.
const char* PluginCall(ZUN_OBJECT*, ZUNPluginHostTable* host, int function, ZUN_OBJECT**, int) {
    host->PushObject(host, GetObjectTable(new ZUNInteger(function)));
    return nullptr;
}

// Receiver k: 0 an Array of 3, 1 the String "abcd", 2 a Hash of 2, 3 and 4 plug-in objects
// answering 30 and 40, 5 an Integer (no GetLength), 6 a plug-in object without members.
const char* TestReceiver(ZUNContext* context, EPtrArray* arguments) {
    std::int64_t k = 0;
    if (const char* error = ZUNContext::GetInteger64Argument(&k, arguments, 0, 0))
        return error;
    switch (k) {
    case 0: {
        auto* array = new ZUNArray;
        for (int i = 0; i < 3; ++i)
            array->elements.Add(new ZUNInteger(i));
        return context->PushResult(array);
    }
    case 1:
        return context->PushResult(new ZUNString(u"abcd"));
    case 2: {
        auto* hash = new ZUNHash;
        int index = 0;
        for (const char16_t* key : {u"a", u"b"})
            if (hash->GetElementIndexByName(&index, key) == nullptr)
                hash->SetElementAt(index, new ZUNInteger(1));
        return context->PushResult(hash);
    }
    case 3:
    case 4:
    case 6: {
        auto* plugin = new ZUNPluginObject;
        // Receiver 6 keeps the functions the object was created with, so the lookup above never
        // sees it.
        if (k != 6) {
            plugin->GetTable()->QueryMemberFunction = &PluginQuery;
            plugin->GetTable()->CallMemberFunction = &PluginCall;
            // The entry is written whenever such an object is made, so one created at the address
            // of an earlier object replaces the old index.
            g_pluginMembers[plugin->GetTable()] = int(k) * 10;
        }
        return context->PushResult(plugin);
    }
    default:
        return context->PushResult(new ZUNInteger(k));
    }
}

// Notes the value and returns a 0 so that probe has something to return, which main then frees.
const char* TestRecord(ZUNContext* context, EPtrArray* arguments) {
    std::int64_t value = 0;
    if (const char* error = ZUNContext::GetInteger64Argument(&value, arguments, 0, 0))
        return error;
    g_recorded.push_back(value);
    return context->PushResult(new ZUNInteger(0));
}

// One member call site reached with the receivers in turn; the message the run ends with.
std::string RunProbe(const std::vector<int>& receivers) {
    // Main calls probe once per receiver, and the GetLength call stands only in probe, so every
    // receiver meets the same instruction. For receivers 0 and 5, that call sees an Array and then
    // an Integer. A failing receiver ends the run, and the values recorded before it remain.
    std::string listing = "main: obj.enter f()\n";
    for (int k : receivers)
        listing += "obj.load " + std::to_string(k) + "\nobj.call probe,1\nobj.free\n";
    listing += "obj.load 0\nobj.return 0\n"
               ".function probe probe\n"
               "probe: obj.enter probe( Integer k )\nobj.load stack.k\n"
               "obj.call TestReceiver,1\nobj.call {2} GetLength,1\nobj.call TestRecord,1\n"
               "obj.return 0\n";
    AssembledScript script;
    EXPECT_EQ(script.Load(listing), "");
    g_recorded.clear();
    return Text(script.Run("main"));
}

// The two functions are registered for this test alone and removed at its end. The checks in
// between are EXPECTs, so a failed one does not skip the removal.
TEST_F(ObjectCalls, AMemberCallSiteAnswersEachReceiversOwnMember) {
    RegisterProgramFunction("zun_TestReceiver", &TestReceiver);
    RegisterProgramFunction("zun_TestRecord", &TestRecord);
    struct SiteCase {
        const char* name;
        std::vector<int> receivers;
        std::vector<std::int64_t> recorded;
        int failing; // the receiver whose call fails, or -1
    };
    const SiteCase cases[] = {
        {"one class again and again", {0, 0, 0, 0}, {3, 3, 3, 3}, -1},
        {"value classes in turn", {0, 1, 2, 0, 1, 2, 1}, {3, 4, 2, 3, 4, 2, 4}, -1},
        {"plug-in objects each with their own index", {3, 3, 4, 3, 0, 4}, {30, 30, 40, 30, 3, 40},
         -1},
        {"a class without the member after one with it", {0, 0, 0, 5}, {3, 3, 3}, 5},
        {"a plug-in object without it after one with it", {3, 3, 3, 6}, {30, 30, 30}, 6},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = RunProbe(c.receivers);
        // Compared before the expected message is worked out, because that may call RunProbe
        // again, which clears the recorded values.
        EXPECT_EQ(g_recorded, c.recorded);
        // The same message as a first call at a fresh site gives.
        const std::string expected = c.failing < 0 ? "(null)" : RunProbe({c.failing});
        // For a failing receiver this makes sure the fresh run really failed; otherwise two
        // successful runs would agree and the case would prove nothing. For the other cases it
        // holds trivially.
        EXPECT_NE(c.failing < 0 ? "" : expected, "(null)");
        EXPECT_EQ(message, expected);
    }
    RegisterProgramFunction("zun_TestReceiver", nullptr);
    RegisterProgramFunction("zun_TestRecord", nullptr);
    // The keys are addresses of tables from finished runs and mean nothing to a later test.
    g_pluginMembers.clear();
}

} // namespace

// The first run ends without a message although the script is not finished, so only the state
// tells a suspension from a normal end. The second Execute continues after the Suspend call, frees
// its value and returns 7.
TEST_F(ObjectCalls, AScriptSuspendedByTheIntrinsicGoesOnWhereItStopped) {
    AssembledScript script;
    ASSERT_EQ(script.Load("obj.load 0\nobj.call.native Suspend,1\nobj.free\nobj.load 7\n"
                          "obj.return 0"),
              "");
    EXPECT_EQ(Text(script.Run()), "(null)");
    EXPECT_EQ(script.context.state.load(), ZUN_STATE_SUSPENDED);
    EXPECT_EQ(script.ResultInteger(), INT64_MIN) << "nothing returned yet";
    EXPECT_EQ(Text(script.context.Execute(ZUN_STATE_RUNNING)), "(null)");
    EXPECT_EQ(script.ResultInteger(), 7);
}
