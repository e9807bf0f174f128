// Calls of a name followed by "(": which function a name reaches (member of this, global,
// static member, or a call by name at run time), and the refusals.
#include "FunctionCallTestSupport.h"
#include "MemberTestSupport.h"

#include <gtest/gtest.h>

namespace {

using calltest::IntegerConstant;
using membertest::AddClass;
using scripttest::IntegerOf;

using Lines = std::vector<std::string>;

// Supplies one global f(Integer) and two classes, C with a member f of the same signature and D
// without one. A test picks which of them a name can reach by opening a member function of C, of D
// or of no class; Parse then returns the listing and leaves the refusal in message and the
// result's type in value.
class FunctionCallTest : public calltest::CallTest {
protected:
    FunctionCallTest() {
        Declare(u"f", {{IntegerOf()}}, 0, IntegerOf());
        withF = AddClass(target.image, u"C", 0, {}, {{u"f", {IntegerOf()}, 0, IntegerOf()}});
        withoutF = AddClass(target.image, u"D", 0, {}, {{u"g", {}, 0, IntegerOf()}});
    }

    ZUNClassInfo* withF = nullptr;
    ZUNClassInfo* withoutF = nullptr;
};

// The call's last operand is the number of arguments, here 1. The fixture declares f but gives it
// no code, and the address is listed as zero.
const Lines kGlobalCall = {"obj.load 1", "obj.duplicate", "obj.ex.call #00000000,1"};

// The member call loads this from stack[0] before the written argument and counts it, so f(1)
// passes 2 where the global call passes 1.
Lines MemberCall() {
    return {"obj.load stack[0]", "obj.load 1", "obj.duplicate", "obj.ex.call #00000000,2"};
}

// Both the global f and C::f accept f(1), so the listing tells which was chosen: the load of
// stack[0] and the count of 2 belong to the member.
TEST_F(FunctionCallTest, AMemberOfThisComesBeforeTheGlobalFunction) {
    OpenMember(withF, false);
    EXPECT_EQ(Parse(u"f(1)"), MemberCall());
    EXPECT_EQ(message, "");
    EXPECT_EQ(compilertest::TypeText(value), "Integer");
}

TEST_F(FunctionCallTest, WithoutTheMemberAPlainNameFallsBackButThisDotIsRefused) {
    OpenMember(withoutF, false);
    EXPECT_EQ(Parse(u"f(1)"), kGlobalCall);
    EXPECT_EQ(message, "");
    // Writing this. rules out the fallback to the global f. The refusal comes before any code is
    // written, hence the empty listing.
    EXPECT_EQ(Parse(u"this.f(1)"), Lines{});
    EXPECT_EQ(message, "適合する D::f 関数が見つかりません。");
}

TEST_F(FunctionCallTest, OutsideAMemberFunctionThisDotIsRefused) {
    // No member function is open in this test, so there is no this to load; the plain name still
    // reaches the global f.
    EXPECT_EQ(Parse(u"f(1)"), kGlobalCall);
    Parse(u"this.f(1)");
    EXPECT_EQ(message, "この関数には this オブジェクトは存在しません。");
}

TEST_F(FunctionCallTest, AnUnknownNameIsCalledByNameOnlyInLooseObjectCode) {
    const struct {
        const char16_t* text;
        bool naked;
        bool strict;
        Lines lines;
        std::string message;
        // Compared just for the cases that compile; a refused call writes no operand to look at,
        // so those rows leave it at -1.
        int receiver = -1;
    } cases[] = {
        {u"h(1, 2)", false, false, {"obj.load 1", "obj.load 2", "obj.call h,2"}, "", receiverThis},
        {u"global.h()", false, false, {"obj.call h,0"}, "", receiverGlobal},
        {u"h(1)", false, true, {}, "h 関数は定義されていない関数です。"},
        {u"h(1)", true, false, {}, "naked モードでは関数呼び出しを動的に解決できません"},
        {u"stack.h(1)", false, false, {}, "関数の呼び出しが不正な記憶クラスを伴っています。"},
        {u"static.h(1)", false, false, {}, "関数の呼び出しが不正な記憶クラスを伴っています。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        // Both modes are set for each case, so that no row inherits the mode of the row before it.
        compiler.codegen.naked = c.naked;
        compiler.options = c.strict ? (compiler.options | optionStrictType)
                                    : (compiler.options & ~optionStrictType);
        EXPECT_EQ(Parse(c.text), c.lines);
        EXPECT_EQ(message, c.message);
        if (c.message.empty()) {
            // The last byte of the call tells the machine where to look the name up: from this for
            // a plain name, globally after global. The return type is unknown until then, so the
            // value is an untyped reference.
            EXPECT_EQ(LastOperandByte(), c.receiver);
            EXPECT_TRUE(value.IsUntypedReference());
        }
    }
}

// The object whose member the machine looks up stands below the arguments.
TEST_F(FunctionCallTest, AfterThisDotACallByNameLoadsThisBelowTheArguments) {
    // With no class given for this, the compiler cannot rule h out and leaves the lookup to run
    // time. Compare this.f in class D, where the class is known and the call is refused. The count
    // is 2 because this is passed along with the 1.
    OpenMember(nullptr, false);
    EXPECT_EQ(Parse(u"this.h(1)"), (Lines{"obj.load stack[0]", "obj.load 1", "obj.call h,2"}));
    EXPECT_EQ(message, "");
    EXPECT_EQ(LastOperandByte(), receiverFirstArgument);
}

TEST_F(FunctionCallTest, AQualifiedNameReachesOnlyStaticMembers) {
    // One static and one ordinary member, both without parameters. K::s() loads no object and so
    // passes 0 arguments; K::m() would need an object and is reported as not found.
    AddClass(target.image, u"K", 0, {},
             {{u"s", {}, ZUNFunctionFlag::Static, IntegerOf()}, {u"m", {}, 0, IntegerOf()}});
    EXPECT_EQ(Parse(u"K::s()"), Lines{"obj.ex.call #00000000,0"});
    EXPECT_EQ(message, "");
    EXPECT_EQ(Parse(u"K::m()"), Lines{});
    EXPECT_EQ(message, "適合する K::m 関数が見つかりません。");
    Parse(u"Nowhere::s()");
    EXPECT_EQ(message, "Nowhere クラスが見つかりません。");
}

TEST_F(FunctionCallTest, APrivateMemberOfABaseIsRefused) {
    // The global f(Integer) of the fixture would fit f(1) too. An inaccessible member still stops
    // the call instead of letting the name fall back to the global function.
    ZUNClassInfo* hidden =
        AddClass(target.image, u"P", 0, {}, {{u"f", {IntegerOf()}, ZUNFunctionFlag::AccessMask}});
    OpenMember(hidden, false);
    EXPECT_EQ(Parse(u"f(1)"), Lines{});
    EXPECT_EQ(message, "P::f 関数は private な関数です。");
}

} // namespace

namespace {

// Nested(3) is "f(f(f(1)))", which has three argument lists; a depth of 0 would give just "1".
std::u16string Nested(int depth) {
    std::u16string text;
    for (int i = 0; i < depth; ++i)
        text += u"f(";
    text += u"1";
    for (int i = 0; i < depth; ++i)
        text += u")";
    return text;
}

// Outside a member function a plain name is the global function whatever its arguments:
// no list is read for its types. Inside one (where a member could take the call) each list
// is read once for its types however deep it stands (shown in object code: the member's
// class is no naked one). The code is the same each way, and the same as when every pass
// reads the lists again.
TEST_F(FunctionCallTest, NestedListsAreReadForTheirTypesOncePerPosition) {
    // Indexed by the naked flag: direct[0] holds the object code and direct[1] the naked code,
    // with the listing for depth d at index d - 1.
    std::vector<Lines> direct[2];
    for (const bool naked : {false, true}) {
        compiler.codegen.naked = naked;
        for (int depth = 1; depth <= 6; ++depth) {
            compiler.trialReadings = 0;
            direct[naked].push_back(Parse(Nested(depth)));
            ASSERT_EQ(message, "");
            EXPECT_EQ(compiler.trialReadings, 0u);
            // Each parse starts without temporaries held by the one before, as register numbers
            // would otherwise differ between listings.
            compiler.codegen.ResetRegisters();
        }
        ASSERT_FALSE(direct[naked].back().empty());
    }
    {
        const bool naked = false;
        compiler.codegen.naked = naked;
        // D has no f, so the calls end at the global function after all and the code can be
        // compared with the direct listings. The possible member is what makes the compiler read
        // the lists for their types first.
        OpenMember(withoutF, naked);
        compiler.reuseTrialArguments = true;
        for (int depth = 1; depth <= 24; ++depth) {
            // Without this, readings kept from the previous depth could lower the count for this
            // one.
            compiler.ForgetArgumentTypes();
            compiler.trialReadings = 0;
            Parse(Nested(depth));
            ASSERT_EQ(message, "");
            // One reading for each list: depth 24 takes 24. Without reuse the same text would take
            // 2^24 - 1, over 16 million, which is why the comparison below stops at depth 6.
            EXPECT_EQ(compiler.trialReadings, std::uint64_t(depth));
            compiler.codegen.ResetRegisters();
        }
        for (int depth = 1; depth <= 6; ++depth) {
            SCOPED_TRACE(depth);
            compiler.ForgetArgumentTypes();
            compiler.reuseTrialArguments = true;
            const Lines reused = Parse(Nested(depth));
            EXPECT_EQ(reused, direct[naked][depth - 1]);
            compiler.codegen.ResetRegisters();
            compiler.reuseTrialArguments = false;
            compiler.trialReadings = 0;
            EXPECT_EQ(Parse(Nested(depth)), reused);
            // Without reuse a call reads its list once for types and again to write it, and both
            // passes go through the inner calls in full. The count is thus 1 + 2 * the count of
            // the next depth down: 1, 3, 7, and 63 at depth 6.
            EXPECT_EQ(compiler.trialReadings, (std::uint64_t(1) << depth) - 1);
            compiler.codegen.ResetRegisters();
        }
    }
}

TEST_F(FunctionCallTest, TheReadingForTypesLeavesNoCodeAndNoTemporary) {
    target.OpenFunction(true, {{u"n", IntegerOf()}});
    // One temporary is taken beforehand, so that the check for a count of 1 below shows both that
    // the reading gave back its own and that it left this one alone.
    compiler.codegen.AllocateRegister();
    ZUNSourceStream source = compilertest::SourceOf(u"(n, f(n), 2.5)");
    const std::uint32_t length = compiler.codegen.target->GetCodeLength();
    std::vector<ZUNExpressionValue> types;
    ASSERT_EQ(compiler.ReadArgumentTypes(&source, &types), nullptr);
    EXPECT_EQ(compiler.codegen.target->GetCodeLength(), length);
    EXPECT_EQ(compiler.codegen.tempCount, 1);
    ASSERT_EQ(types.size(), 3u);
    // The type of f(n) comes from the declared return type, although the call's code is not kept.
    EXPECT_EQ(compilertest::TypeText(types[1]), "Integer");
    EXPECT_EQ(compilertest::TypeText(types[2]), "Real");
    // Left after "(" for the reading that writes the call.
    EXPECT_EQ(source.GetPosition(), 1u);
}

TEST_F(FunctionCallTest, AKeptReadingIsNotTakenForAnotherTextAtTheSamePlace) {
    Declare(u"r", {{new ZUNReal}}, 0, new ZUNReal);
    ZUNSourceStream source = compilertest::SourceOf(u"(1)");
    std::vector<ZUNExpressionValue> types;
    ASSERT_EQ(compiler.ReadArgumentTypes(&source, &types), nullptr);
    // The same stream object now holds other text, with its list at the same position. If the
    // position alone identified a kept reading, the Integer of the first text would come back here
    // instead of String.
    source = compilertest::SourceOf(u"(\"a\")");
    ASSERT_EQ(compiler.ReadArgumentTypes(&source, &types), nullptr);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(compilertest::TypeText(types[0]), "String");
}

// Calls on a value of a class: two equally fitting overloads.
class OverloadTest : public calltest::CallTest {
protected:
    // The constant 1 fits Int16 and Int32 equally well, so neither overload is better. The two
    // classes differ in the Native flag alone, which decides whether that tie is an error.
    OverloadTest() {
        ZUNClassInfo* twice = AddClass(target.image, u"Twice", 0, {},
                                       {{u"f", {IntegerOf(ZUNIntegerMask::Int16)}},
                                        {u"f", {IntegerOf(ZUNIntegerMask::Int32)}}});
        ZUNClassInfo* native = AddClass(target.image, u"Native", ZUNClassFlag::Native, {},
                                        {{u"f", {IntegerOf(ZUNIntegerMask::Int16)}},
                                         {u"f", {IntegerOf(ZUNIntegerMask::Int32)}}});
        target.image.globalTemplates.AddVariable(u"t", new ZUNStructure(twice));
        target.image.globalTemplates.AddVariable(u"v", new ZUNStructure(native));
    }
};

TEST_F(OverloadTest, TwoEqualOverloadsAreRefusedWhenStrictAndCalledByNameOtherwise) {
    // The object is loaded before its call is looked at.
    const Lines object = {"obj.load gloabl[2]"};
    compiler.options |= optionStrictType;
    EXPECT_EQ(Parse(u"t.f(1)"), object);
    EXPECT_EQ(message, "複数の適合する f 関数があります。");
    compiler.options &= ~optionStrictType;
    // Loose typing turns the tie into a lookup at run time. The object already loaded becomes the
    // first argument, so the count is 2.
    EXPECT_EQ(Parse(u"t.f(1)"), (Lines{object[0], "obj.load 1", "obj.call f,2"}));
    EXPECT_EQ(message, "");
    EXPECT_EQ(LastOperandByte(), receiverFirstArgument);
}

TEST_F(OverloadTest, ANativeClassTakesItsFirstCandidate) {
    compiler.options |= optionStrictType;
    const Lines lines = Parse(u"v.f(1)");
    EXPECT_EQ(message, "");
    ASSERT_FALSE(lines.empty());
    // Index 0 is the Int16 overload, the first one declared.
    EXPECT_EQ(lines.back().rfind("obj.call.native.member", 0), 0u);
    // The function's index is the instruction's last operand.
    EXPECT_EQ(LastInt32(), 0);
}

// A member of a built-in value's class, reached through the image's class of that name.
TEST_F(OverloadTest, AStringCallsItsNativeMember) {
    // The order of the members matters: GetLength is second, so its index in the call is 1. The
    // argument count in the listing is also 1, for the string itself.
    AddClass(target.image, u"String", ZUNClassFlag::Native, {},
             {{u"Find", {new ZUNString}, 0, IntegerOf()}, {u"GetLength", {}, 0, IntegerOf()}});
    // Globals are numbered in the order they are added. The constructor's t stands at 2 and v
    // follows it, so s is found at 4.
    target.image.globalTemplates.AddVariable(u"s", new ZUNString);
    const Lines lines = Parse(u"s.GetLength()");
    EXPECT_EQ(message, "");
    EXPECT_EQ(lines, (Lines{"obj.load gloabl[4]", "obj.call.native.member ???.???,1"}));
    EXPECT_EQ(compilertest::TypeText(value), "Integer");
    EXPECT_EQ(LastInt32(), 1);
}

} // namespace
