/*
 * Checks the calls that member functions compile to and the messages for those that are refused.
 * Classes are added to the target image, and a hand-made object value goes to
 * CompileMemberFunctionCall, mostly through the Call helper, which returns null on success. The
 * code written since `start` is then compared as a listing. Object mode leaves objects and
 * arguments on the stack, while naked mode passes them in temporary registers numbered from r16,
 * so the naked tests also follow which registers are saved and where the result ends up.
 */
#include "MemberTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using membertest::AddClass;
using membertest::Function;
using membertest::InRegister;
using membertest::MemberTest;
using membertest::ValueOf;
using scripttest::IntegerOf;

using Lines = std::vector<std::string>;

constexpr std::uint32_t kNakedVirtual = ZUNFunctionFlag::Virtual | ZUNFunctionFlag::Naked;

class MemberCalls : public MemberTest {
protected:
    // Returns the first function of that name, so a test class should not overload a name it looks
    // up here. A missing name fails the test and gives null.
    ZUNFunctionInfo* FunctionNamed(ZUNClassInfo* info, const char16_t* name) {
        for (int i = 0; i < info->GetFunctionCount(); ++i)
            if (std::u16string_view(info->GetFunction(unsigned(i))->name.GetBuffer()) == name)
                return info->GetFunction(unsigned(i));
        ADD_FAILURE() << "no such function";
        return nullptr;
    }

    // The object is taken by value, so what the compiler does to it is not seen by the caller.
    // `arguments` is only a count without the object; the listings show one more, so 1 argument
    // appears as 2. `access` is the level of the calling code, and `direct` bypasses the virtual
    // call.
    const char* Call(ZUNClassInfo* info, ZUNExpressionValue object, const char16_t* name,
                     int arguments, int access = 0, bool direct = false) {
        return compiler.CompileMemberFunctionCall(info, &object, FunctionNamed(info, name),
                                                  arguments, access, direct);
    }
};

// The flag on the object carries only const here; the caller's level comes in separately as
// `access` and must reach that of the function. An inaccessible function is reported as private,
// whereas an inaccessible member variable is reported as protected.
TEST_F(MemberCalls, TheCallIsCheckedForConstStaticAndAccess) {
    const struct {
        std::uint32_t function;
        std::uint32_t object;
        int access;
        const char* expected;
    } cases[] = {
        {0, ZUNTypeFlag::Const, 0, "constなオブジェクトの非constなメンバ関数を呼び出しています。"},
        {ZUNFunctionFlag::Const, ZUNTypeFlag::Const, 0, nullptr},
        // A const object passes a static function on to the static check.
        {ZUNFunctionFlag::Static, ZUNTypeFlag::Const, 0,
         "内部エラー：static なメンバ関数をthis オブジェクトを通じて呼び出しています。"},
        {ZUNTypeFlag::Protected, 0, 0, "protected なメンバ関数は呼び出すことが出来ません。"},
        {ZUNTypeFlag::Private, 0, ZUNTypeFlag::Protected,
         "private なメンバ関数は呼び出すことが出来ません。"},
        // A private function of a base is refused even from inside the class.
        {ZUNTypeFlag::Inaccessible, 0, ZUNTypeFlag::Private,
         "private なメンバ関数は呼び出すことが出来ません。"},
        {ZUNTypeFlag::Inaccessible, 0, ZUNTypeFlag::Inaccessible, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        ZUNClassInfo* info = AddClass(target.image, u"Checked", 0, {}, {{u"f", {}, c.function}});
        EXPECT_STREQ(Call(info, ValueOf(info, c.object), u"f", 0, c.access), c.expected);
    }
}

// The call itself shows a zero target; which function is meant is recorded by qualified name in
// functionReferences. The 2 counts the object and its one argument.
TEST_F(MemberCalls, AnOwnFunctionIsCalledDirectly) {
    ZUNClassInfo* shape = AddClass(target.image, u"Shape", 0, {}, {{u"scale", {IntegerOf()}}});
    ASSERT_EQ(Call(shape, ValueOf(shape), u"scale", 1), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.ex.call #00000000,2"}));
    EXPECT_EQ(target.image.functionReferences.count(u"Shape::scale"), 1u);
}

TEST_F(MemberCalls, AVirtualFunctionIsCalledThroughTheClassUnlessDirect) {
    ZUNClassInfo* shape = AddClass(target.image, u"Shape", 0, {},
                                   {{u"area", {}, ZUNFunctionFlag::Virtual},
                                    {u"draw", {IntegerOf()}, ZUNFunctionFlag::Virtual}});
    // The same function is called twice. The first call names class and function, so the object's
    // class decides what runs; the second passes `direct` and is bound to Shape's own draw.
    ASSERT_EQ(Call(shape, ValueOf(shape), u"draw", 1), nullptr);
    ASSERT_EQ(Call(shape, ValueOf(shape), u"draw", 1, 0, true), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.call.member Shape.draw,2", "obj.ex.call #00000000,2"}));
}

// The object lies beneath its argument, so the first swap brings it to the top to be converted to
// Base and the second puts it back. Both are written even when the conversion in between adds no
// code. The reference recorded is that of the base's function, not one of Derived.
TEST_F(MemberCalls, AnInheritedFunctionRunsOnTheObjectSwappedToTheTop) {
    ZUNClassInfo* base = AddClass(target.image, u"Base", 0, {}, {{u"size", {IntegerOf()}}});
    ZUNClassInfo* derived = AddClass(target.image, u"Derived", 0, {}, {}, {base});
    // The object already a Base: the conversion itself writes nothing.
    ASSERT_EQ(Call(derived, ValueOf(base), u"size", 1), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.swap 0,1", "obj.swap 0,1", "obj.ex.call #00000000,2"}));
    EXPECT_EQ(target.image.functionReferences.count(u"Base::size"), 1u);
}

// The name and the argument count together pick the instruction: "operator +" is an addition with
// one argument and the unary plus with none. No call is written. A count that fits no form is
// refused, and the message depends on the kind of operator as well as the count.
TEST_F(MemberCalls, ANativeOperatorFunctionIsTheMachinesOperator) {
    const struct {
        const char16_t* name;
        int arguments;
        const char* expected;
        const char* message;
    } cases[] = {
        {u"operator +", 1, "obj.operate.add.pop", nullptr},
        // Without an argument the same name reads as the unary plus.
        {u"operator +", 0, "obj.operate.plus", nullptr},
        {u"operator <", 1, "obj.compare.lt.pop", nullptr},
        {u"operator :=", 1, "obj.store.pop", nullptr},
        {u"operator +=", 1, "obj.store.add.pop", nullptr},
        {u"operator []", 1, "obj.element.pop", nullptr},
        {u"operator -", 2, nullptr,
         "内部エラー：Native なオブジェクトの不正な２項 operator 呼び出しです。"},
        {u"operator <", 2, nullptr,
         "内部エラー：Native なオブジェクトの不正な比較 operator 呼び出しです。"},
        {u"operator <", 0, nullptr, "Native なクラスの不正な operator を呼び出そうとしています。"},
        {u"operator ?", 1, nullptr,
         "内部エラー：Native なオブジェクトの不正な operator 呼び出しです。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.name).GetBuffer() + std::string(" ") + std::to_string(c.arguments));
        ZUNClassInfo* integer =
            AddClass(target.image, u"Integer", ZUNClassFlag::Native, {}, {{c.name, {}}});
        // The image keeps growing over the rows, so the start is moved up to have the listing show
        // this row's instruction alone.
        start = target.image.GetCodeLength();
        const char* message = Call(integer, ValueOf(IntegerOf()), c.name, c.arguments);
        if (c.message) {
            EXPECT_STREQ(message, c.message);
            continue;
        }
        EXPECT_EQ(message, nullptr);
        EXPECT_EQ(Listing(), (Lines{c.expected}));
    }
}

TEST_F(MemberCalls, ANativeConstructorWithOneArgumentAssigns) {
    // The function named like its class is the constructor. With one argument it turns into a
    // store followed by a free, with no call at all. Other functions of a native class are called
    // by name, here with a count of 1 for the object alone.
    ZUNClassInfo* counter = AddClass(target.image, u"Counter", ZUNClassFlag::Native, {},
                                     {{u"Counter", {IntegerOf()}}, {u"reset", {}}});
    ASSERT_EQ(Call(counter, ValueOf(counter), u"Counter", 1), nullptr);
    ASSERT_EQ(Call(counter, ValueOf(counter), u"reset", 0), nullptr);
    EXPECT_EQ(Listing(),
              (Lines{"obj.store.pop", "obj.free", "obj.call.native.member Counter.reset,1"}));
    compiler.codegen.naked = true;
    EXPECT_STREQ(Call(counter, ValueOf(counter), u"reset", 0),
                 "naked モードで未対応の native オブジェクト操作です");
}

TEST_F(MemberCalls, TablesThatLackTheFunctionOrTheClassAreInternalErrors) {
    ZUNClassInfo* listed = AddClass(target.image, u"Listed", 0, {}, {{u"f", {}}});
    // Kept by the test itself and not added to the image, which is what the second check needs.
    std::unique_ptr<ZUNClassInfo> unlisted = scripttest::MakeClass(u"Unlisted");
    unlisted->RebuildFromBases();
    ZUNExpressionValue object = ValueOf(listed);
    EXPECT_STREQ(compiler.CompileMemberFunctionCall(unlisted.get(), &object,
                                                    FunctionNamed(listed, u"f"), 0, 0, false),
                 "内部エラー：メンバ関数 Listed::f インデックスが見つかりません。");
    // With f in the class's own table the first lookup succeeds, and the compiler gets as far as
    // searching the image for the class, where it fails.
    ZUNPrototypeInfo f = scripttest::FunctionOf(u"f", {}, 0);
    f.SetQualifiedName(u"Unlisted::f");
    ASSERT_EQ(unlisted->RegisterFunction(f), nullptr);
    EXPECT_STREQ(compiler.CompileMemberFunctionCall(unlisted.get(), &object,
                                                    unlisted->GetFunction(0), 0, 0, false),
                 "内部エラー：Unlisted クラスインデックスが見つかりません。");
}

// A naked class's operator function, its third virtual function, called with one argument
// below which `live` temporaries are still taken.
class NakedVirtualCall : public MemberCalls {
protected:
    std::vector<std::string> CallOperator(int live) {
        // Two virtual functions come before the operator, so with 8 bytes a slot its address is
        // found at 2 * 8 = 16 in the table.
        ZUNClassInfo* shape =
            AddClass(target.image, u"Solid", ZUNClassFlag::Naked, {},
                     {{u"a", {}, kNakedVirtual},
                      {u"b", {}, kNakedVirtual},
                      {u"operator +", {IntegerOf()}, kNakedVirtual, IntegerOf()}});
        compiler.codegen.naked = true;
        // The live temporaries take r16 upwards, then come the object and its argument. With three
        // live ones the object is in r19 and the argument in r20. The call gives both back and
        // takes one for the result, hence live + 1 at the end.
        TakeTemporaries(live + 2);
        const int thisRegister = 16 + live;
        EXPECT_EQ(Call(shape, InRegister(new ZUNStructure(shape), thisRegister), u"operator +", 1),
                  nullptr);
        EXPECT_EQ(compiler.codegen.tempCount, live + 1) << "the result in a new temporary";
        return Listing();
    }
};

// The first load fetches the table's address from the start of the object, the second the
// function's address from its slot. Two values of 8 bytes are pushed, so 16 are taken off the
// stack afterwards. With nothing else live there is no save, and the result lands in r16.
TEST_F(NakedVirtualCall, TheFunctionComesFromItsSlotInTheTable) {
    EXPECT_EQ(CallOperator(0), (Lines{"load.64 acc,[zp+r16*1]", "load.64 acc,[acc+16]",
                                      "push r16,2", "call acc", "add.sp 16", "move r16,acc"}));
}

// The live registers are pushed before the arguments, so they can be popped only after the
// arguments are off the stack. The result waits in acc meanwhile and moves to r19, the first
// temporary above the restored ones.
TEST_F(NakedVirtualCall, LiveTemporariesAreSavedFromR16) {
    EXPECT_EQ(CallOperator(3),
              (Lines{"load.64 acc,[zp+r19*1]", "load.64 acc,[acc+16]", "push r16,3", "push r19,2",
                     "call acc", "add.sp 16", "pop r16,3", "move r19,acc"}));
}

// Entries 0 and 1 are the two loads from the table, so the save is entry 2. The arguments, the
// call and the stack correction follow, which puts the restore at entry 6.
TEST_F(NakedVirtualCall, TwentyLiveTemporariesAreSavedInOnePush) {
    const Lines listing = CallOperator(20);
    EXPECT_EQ(listing[2], "push r16,20");
    EXPECT_EQ(listing[6], "pop r16,20");
}

// A naked script class's operator function takes its operand's temporary as any operator
// does: the result ends in it, above the temporary still live below.
TEST_F(MemberCalls, ANakedOperatorFunctionAnswersInItsOperandsTemporary) {
    ZUNClassInfo* solid =
        AddClass(target.image, u"Solid", ZUNClassFlag::Naked, {},
                 {{u"operator +", {IntegerOf()}, ZUNFunctionFlag::Naked, IntegerOf()},
                  {u"operator -", {}, ZUNFunctionFlag::Naked, IntegerOf()}});
    compiler.codegen.naked = true;
    // The object is copied from r17 to r18 and the constant 5 built in r19, so that both lie side
    // by side for one push. r16 and r17 are saved around the call. The result passes through r18
    // and ends in r17, where the operand was. The unary form has no argument, so it pushes one
    // value and takes 8 bytes off.
    const Lines binaryCode{"move r18,r17", "add r19,#zero,5",    "push r16,2",
                           "push r18,2",   "call 0 (#00000000)", "add.sp 16",
                           "pop r16,2",    "move r18,acc",       "move r17,r18"};
    const Lines unaryCode{"move r18,r17", "push r16,2", "push r18,1",   "call 0 (#00000000)",
                          "add.sp 8",     "pop r16,2",  "move r18,acc", "move r17,r18"};
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "unary");
        start = target.image.GetCodeLength();
        // Back to no temporaries, so that both rounds number them from r16 as the expected
        // listings do.
        compiler.codegen.tempCount = 0;
        TakeTemporaries(2);
        ZUNExpressionValue object = InRegister(new ZUNStructure(solid), 17);
        ZUNExpressionValue argument = membertest::IntegerConstant(5);
        ZUNExpressionValue result;
        ASSERT_EQ(binary ? compiler.CompileBinaryOperator(&result, &object, &argument, binaryAdd)
                         : compiler.CompileUnaryOperator(&result, &object, unaryNegate),
                  nullptr);
        EXPECT_EQ(Listing(), binary ? binaryCode : unaryCode);
        EXPECT_EQ(compiler.codegen.tempCount, 2);
        EXPECT_EQ(result.GetRegister(), 17);
    }
}

// The argument is the top temporary, r18. The two below it are still live but are not pushed,
// unlike around a call to a naked function. The argument is released and no result is taken, so
// the count falls from 3 to 2.
TEST_F(MemberCalls, ASyscallSavesNothing) {
    compiler.codegen.naked = true;
    TakeTemporaries(3);
    compiler.codegen.EmitNativeCall(u"memmove", 1);
    EXPECT_EQ(Listing(), (Lines{"push r18,1", "syscall 0 (memmove)", "add.sp 8"}));
    EXPECT_EQ(compiler.codegen.tempCount, 2);
}

TEST_F(MemberCalls, TheNakedHelpersWriteNativeCodeInObjectMode) {
    compiler.codegen.naked = true;
    TakeTemporaries(2);
    // The temporaries are taken in naked mode, then the mode is switched off before the call. The
    // helper must still write native code and leave the mode as it found it. Both temporaries are
    // arguments, so there is nothing to save.
    compiler.codegen.naked = false;
    compiler.codegen.EmitNakedFunctionCall(u"naked f", 2);
    EXPECT_FALSE(compiler.codegen.naked);
    EXPECT_EQ(Listing(), (Lines{"push r16,2", "call 0 (#00000000)", "add.sp 16"}));
    EXPECT_EQ(target.image.functionReferences.count(u"naked f"), 1u);
}

// Both calls pass the same Integer class, so the difference between the messages comes from the
// type of the value. The source holds an empty argument list.
TEST_F(MemberCalls, NakedNumbersHaveNoMemberFunctions) {
    ZUNClassInfo* integer = AddClass(target.image, u"Integer", ZUNClassFlag::Native);
    ZUNFunctionInfo* found = nullptr;
    ZUNSourceStream source = compilertest::SourceOf(u"()");
    ZUNExpressionValue number = ValueOf(IntegerOf(), ZUNTypeFlag::Naked);
    ZUNExpressionValue real = ValueOf(new ZUNReal, ZUNTypeFlag::Naked);
    EXPECT_STREQ(
        compiler.CompileMemberCallOnValue(&source, integer, &number, u"f", false, &found, 0),
        "naked int へメンバ関数を呼び出そうとしています");
    EXPECT_STREQ(compiler.CompileMemberCallOnValue(&source, integer, &real, u"f", false, &found, 0),
                 "naked double へメンバ関数を呼び出そうとしています");
}

} // namespace
