// The gates around calls that cross between naked and object code: which built-in routine
// carries each value, in which order, and what is released after the call.
#include "FunctionCallTestSupport.h"
#include "MemberTestSupport.h"

#include <gtest/gtest.h>

namespace {

using scripttest::IntegerOf;
using scripttest::PointerTo;
using scripttest::ReferenceTo;

using Lines = std::vector<std::string>;

// Pins down the exact instructions emitted when a call crosses between naked and object code, in
// both directions. Each test starts with two prototypes that differ in name and naked flag but
// share their parameter and result types. Some tests parse a call from source, while others run
// the emit steps directly. The direct ones first move `start` to the current code length, so that
// the listing holds nothing emitted earlier. Many also check the temporary count, because a
// register left allocated would shift the numbers used by later code.
class CallGateTest : public calltest::CallTest {
protected:
    CallGateTest() {
        Declare(u"f", {{IntegerOf()}, {new ZUNReal}}, 0, IntegerOf());
        Declare(u"q", {{IntegerOf()}, {new ZUNReal}}, ZUNFunctionFlag::Naked, IntegerOf());
    }

    // The target is finished before it is listed, and the listing begins at `start`, so set
    // `start` before emitting the code under test.
    Lines Listing() {
        compiler.codegen.target->FinishCode();
        return compilertest::ListCode(*compiler.codegen.target, start);
    }
};

TEST_F(CallGateTest, NakedCodeHandsItsArgumentsToAnObjectFunctionAndTakesItsResult) {
    target.OpenFunction(true, {{u"n", IntegerOf()}});
    // The same integer is passed twice on purpose: the second copy, r17, needs `cvt.i2f` because
    // that parameter is a real, while r16 stays an integer.
    const Lines lines = Parse(u"f(n, n)");
    EXPECT_EQ(message, "");
    EXPECT_EQ(lines, (Lines{"load.64 r1,[bp-8]", "move r16,r1", "move r17,r1", "cvt.i2f r17,r17",
                            // First argument first, each by its parameter's type.
                            "push r16,1", "syscall 0 (object_push_int)", "add.sp 8", "push r17,1",
                            "syscall 1 (object_push_double)", "add.sp 8", "obj.ex.call #00000000,2",
                            "syscall 2 (object_pop_int)", "move r16,acc"}));
    // Both argument registers are released and the result takes r16 again, so one temporary
    // remains and it belongs to `value`.
    EXPECT_EQ(compiler.codegen.tempCount, 1);
    EXPECT_EQ(value.GetRegister(), 16);
}

TEST_F(CallGateTest, ObjectCodeCallingANakedFunctionPopsItsArgumentsLastFirst) {
    target.OpenFunction(false, {{u"n", IntegerOf()}});
    const Lines lines = Parse(u"q(n, 2)");
    EXPECT_EQ(message, "");
    // The real comes off first into r17, then the integer into r16. That leaves them in
    // consecutive registers, so `push r16,2` passes both and `add.sp 16` drops two 8-byte slots.
    EXPECT_EQ(lines,
              (Lines{"obj.load stack[0]", "obj.load 2", "obj.duplicate",
                     "syscall 0 (object_pop_double)", "move r17,acc", "syscall 1 (object_pop_int)",
                     "move r16,acc", "push r16,2", "call 0 (#00000000)", "add.sp 16", "push acc,1",
                     "syscall 2 (object_push_int)", "add.sp 8"}));
    // The result ends up on the object stack rather than in a register, so no temporary may stay
    // in use.
    EXPECT_EQ(compiler.codegen.tempCount, 0);
}

// A member function: the object comes last off the object stack and is freed after the call;
// an object passed by pointer is copied for the call and deleted after it.
TEST_F(CallGateTest, AnObjectAndAnObjectPointerCrossIntoNakedCode) {
    ZUNClassInfo* plain = membertest::AddClass(target.image, u"Plain", 0);
    ZUNPrototypeInfo* member =
        Declare(u"m", {{IntegerOf()}, {PointerTo(new ZUNStructure(plain))}},
                ZUNFunctionFlag::Naked | ZUNFunctionFlag::Member, IntegerOf());
    int copies = 0;
    start = compiler.codegen.target->GetCodeLength();
    // The count of 3 is the object plus two arguments: r16 takes the object, r17 the integer and
    // r18 the copied pointer.
    ASSERT_EQ(compiler.EmitObjectToNakedArguments(member, 3, &copies), nullptr);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(compiler.codegen.tempCount, 3);
    // The three argument registers are still held here, which is why the scratch register in the
    // listing is r19.
    ASSERT_EQ(compiler.EmitNakedReturnToObject(member, copies), nullptr);
    // The first `push acc,1` has no `add.sp` of its own: it keeps the copy's address on the stack
    // until `object_delete` uses it, and the last `add.sp 8` drops it. The result is pushed from
    // acc after `object_stack_free`, so it relies on acc coming through that routine unchanged.
    EXPECT_EQ(Listing(),
              (Lines{"syscall 0 (object_pop_new)", "push acc,1", "move r18,acc",
                     "syscall 1 (object_pop_int)", "move r17,acc", "move r19,#zero", "push r19,1",
                     "syscall 2 (object_get_stack_last)", "add.sp 8", "move r16,acc",
                     "move r19,#one", "push r19,1", "syscall 3 (object_stack_free)", "add.sp 8",
                     "push acc,1", "syscall 4 (object_push_int)", "add.sp 8",
                     "syscall 5 (object_delete)", "add.sp 8"}));
    EXPECT_FALSE(compiler.codegen.naked);
}

// Naked code calling a member of an object class: the object goes first, as a reference.
TEST_F(CallGateTest, NakedCodeHandsTheObjectOfAMemberCallAsAReference) {
    ZUNPrototypeInfo* member = Declare(u"m", {{IntegerOf()}}, ZUNFunctionFlag::Member);
    // No function is opened here, so the mode is set by hand and two registers are allocated for
    // the object (r16) and the integer (r17).
    compiler.codegen.naked = true;
    compiler.codegen.AllocateRegister();
    compiler.codegen.AllocateRegister();
    start = compiler.codegen.target->GetCodeLength();
    ASSERT_EQ(compiler.EmitNakedToObjectArguments(member, 2), nullptr);
    EXPECT_EQ(Listing(), (Lines{"push r16,1", "syscall 0 (object_push_reference)", "add.sp 8",
                                "push r17,1", "syscall 1 (object_push_int)", "add.sp 8"}));
    EXPECT_EQ(compiler.codegen.tempCount, 0);
}

TEST_F(CallGateTest, EachTypeCrossesThroughItsOwnRoutine) {
    const struct {
        const char* name;
        ZUNObject* type;
        std::uint32_t flags;
        // Both columns hold either the routine expected in the listing or the error message
        // expected instead. An empty string means success with no routine called, as when popping
        // void.
        std::string push;
        std::string pop;
    } cases[] = {
        {"Integer", IntegerOf(), 0, "object_push_int", "object_pop_int"},
        {"Real", new ZUNReal, 0, "object_push_double", "object_pop_double"},
        {"String", new ZUNString, 0, "object_push_string",
         "naked モードに変換できない object 型です"},
        {"Reference", ReferenceTo(IntegerOf()), 0, "object_push_reference",
         "参照型を naked モードに変換できません"},
        {"naked Reference", ReferenceTo(IntegerOf()), ZUNTypeFlag::Naked, "object_push_int",
         "object_pop_int"},
        {"Pointer", PointerTo(IntegerOf()), 0, "object_push_pointer",
         "ポインタ型を naked モードに変換できません"},
        {"naked Pointer", PointerTo(IntegerOf()), ZUNTypeFlag::Naked, "object_push_int",
         "object_pop_int"},
        {"Array", scripttest::ArrayOf(2, IntegerOf()), 0,
         "object モードに変換できない naked 型です", "naked モードに変換できない object 型です"},
        {"void", nullptr, 0, "void を object に変換しようとしました", ""},
    };
    // A null answer means the code was emitted, so only then is the listing searched for the first
    // routine called.
    auto routineOrMessage = [&](const char* answer) -> std::string {
        if (answer)
            return answer;
        const Lines lines = Listing();
        // Cuts out the name between the parentheses: in `syscall 0 (object_push_int)` the bracket
        // is at 10 and the length is 27, so 15 characters are taken from position 11.
        for (const std::string& line : lines)
            if (line.rfind("syscall", 0) == 0)
                return line.substr(line.find('(') + 1, line.size() - line.find('(') - 2);
        return "";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZUNTypeInfo type = scripttest::TypeOf(c.type, c.flags);
        start = compiler.codegen.target->GetCodeLength();
        EXPECT_EQ(routineOrMessage(compiler.PushNakedValue(type, 16)), c.push);
        // Without this second reset the search would find the push routine again, since it comes
        // first in the listing.
        start = compiler.codegen.target->GetCodeLength();
        EXPECT_EQ(routineOrMessage(compiler.PopObjectValue(type, 16)), c.pop);
    }
}

TEST_F(CallGateTest, ResultsThatAreNoSingleValueCannotCross) {
    ZUNClassInfo* plain = membertest::AddClass(target.image, u"Plain", 0);
    ZUNPrototypeInfo* object = Declare(u"o", {}, 0, new ZUNStructure(plain));
    ZUNPrototypeInfo* naked = Declare(u"n", {}, ZUNFunctionFlag::Naked, new ZUNStructure(plain));
    int copies = 0;
    EXPECT_STREQ(compiler.EmitNakedToObjectArguments(object, 0),
                 "naked モードから呼び出すことのできない object 関数の返り値型です");
    EXPECT_STREQ(compiler.EmitObjectToNakedArguments(naked, 0, &copies),
                 "object モードから呼び出すことのできない naked 関数の返り値型です");
    // The result type of `f` is accepted, so this reaches the count check: two parameters are
    // declared but only one value is given.
    EXPECT_STREQ(compiler.EmitNakedToObjectArguments(compiler.prototypes[u"f"].get(), 1),
                 "内部エラー：関数の引数の数が一致しません");
}

} // namespace
