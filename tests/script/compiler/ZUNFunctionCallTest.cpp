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

const Lines kGlobalCall = {"obj.load 1", "obj.duplicate", "obj.ex.call #00000000,1"};

Lines MemberCall() {
    return {"obj.load stack[0]", "obj.load 1", "obj.duplicate", "obj.ex.call #00000000,2"};
}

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
    EXPECT_EQ(Parse(u"this.f(1)"), Lines{});
    EXPECT_EQ(message, "適合する D::f 関数が見つかりません。");
}

TEST_F(FunctionCallTest, OutsideAMemberFunctionThisDotIsRefused) {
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
        compiler.nakedMode = c.naked;
        compiler.options = c.strict ? (compiler.options | optionStrictType)
                                    : (compiler.options & ~optionStrictType);
        EXPECT_EQ(Parse(c.text), c.lines);
        EXPECT_EQ(message, c.message);
        if (c.message.empty()) {
            EXPECT_EQ(LastOperandByte(), c.receiver);
            EXPECT_TRUE(value.IsUntypedReference());
        }
    }
}

// The object whose member the machine looks up stands below the arguments.
TEST_F(FunctionCallTest, AfterThisDotACallByNameLoadsThisBelowTheArguments) {
    OpenMember(nullptr, false);
    EXPECT_EQ(Parse(u"this.h(1)"), (Lines{"obj.load stack[0]", "obj.load 1", "obj.call h,2"}));
    EXPECT_EQ(message, "");
    EXPECT_EQ(LastOperandByte(), receiverFirstArgument);
}

TEST_F(FunctionCallTest, AQualifiedNameReachesOnlyStaticMembers) {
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
    ZUNClassInfo* hidden =
        AddClass(target.image, u"P", 0, {}, {{u"f", {IntegerOf()}, ZUNFunctionFlag::AccessMask}});
    OpenMember(hidden, false);
    EXPECT_EQ(Parse(u"f(1)"), Lines{});
    EXPECT_EQ(message, "P::f 関数は private な関数です。");
}

} // namespace
