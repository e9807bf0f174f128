#include "MemberTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::Report;
using compilertest::TypeText;
using membertest::AddClass;
using membertest::InRegister;
using membertest::MemberTest;
using membertest::ValueOf;
using scripttest::ArrayOf;
using scripttest::HashOf;
using scripttest::IntegerOf;
using scripttest::PointerTo;
using scripttest::ReferenceTo;

using Lines = std::vector<std::string>;

class MemberAccess : public MemberTest {
protected:
    void SetUp() override {
        MemberTest::SetUp();
        point = AddClass(target.image, u"Point", 0,
                         {{u"x", IntegerOf()},
                          {u"y", new ZUNReal},
                          {u"secret", IntegerOf(), ZUNTypeFlag::Private}});
        naked = AddClass(target.image, u"Cell", ZUNClassFlag::Naked,
                         {{u"tag", IntegerOf()}, {u"x", IntegerOf()}});
        naked->memberOffsets = {0, 8};
    }

    ZUNClassInfo* point = nullptr;
    ZUNClassInfo* naked = nullptr;
};

TEST_F(MemberAccess, AnObjectClassMemberIsTheElementOfItsIndex) {
    ZUNExpressionValue object = ValueOf(point);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &object, u"y"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.element 1"}));
    EXPECT_EQ(TypeText(result), "Real&");
    EXPECT_FALSE(result.IsInRegister());
}

TEST_F(MemberAccess, ANativeClassMemberIsTheElementOfItsName) {
    ZUNClassInfo* native =
        AddClass(target.image, u"Sprite", ZUNClassFlag::Native, {{u"width", IntegerOf()}});
    ZUNExpressionValue object = ValueOf(native);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &object, u"width"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.element \"width\""}));
    EXPECT_EQ(TypeText(result), "Integer&");
}

TEST_F(MemberAccess, TheMembersOfAConstObjectAreConst) {
    ZUNExpressionValue object = ValueOf(point, ZUNTypeFlag::Const);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &object, u"x"), nullptr);
    EXPECT_TRUE(result.flags & ZUNTypeFlag::Const);
}

TEST_F(MemberAccess, AMemberAboveTheAccessOfTheValueIsRefused) {
    const struct {
        std::uint32_t member;
        std::uint32_t value;
        const char* expected;
    } cases[] = {
        {ZUNTypeFlag::Protected, 0, "protected なメンバ変数へアクセスできません。"},
        {ZUNTypeFlag::Private, ZUNTypeFlag::Protected,
         "private なメンバ変数へアクセスできません。"},
        // A base's private member reads as protected, even from inside the derived class.
        {ZUNTypeFlag::Inaccessible, ZUNTypeFlag::Private,
         "protected なメンバ変数へアクセスできません。"},
        {ZUNTypeFlag::Private, ZUNTypeFlag::Private, nullptr},
        {ZUNTypeFlag::Inaccessible, ZUNTypeFlag::Inaccessible, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        ZUNClassInfo* info = AddClass(target.image, u"Guarded", 0, {{u"m", IntegerOf(), c.member}});
        ZUNExpressionValue object = ValueOf(info, c.value);
        ZUNExpressionValue result;
        EXPECT_STREQ(compiler.CompileMemberAccess(&result, &object, u"m"), c.expected);
    }
}

TEST_F(MemberAccess, AnUnknownMemberNamesTheClass) {
    ZUNExpressionValue object = ValueOf(point);
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileMemberAccess(&result, &object, u"z"),
                 "Point のメンバに z 変数が見つかりません。");
    EXPECT_EQ(Listing(), Lines{});
}

TEST_F(MemberAccess, AHashMemberIsTheElementOfItsKey) {
    AddClass(target.image, u"Hash", ZUNClassFlag::Native);
    ZUNExpressionValue object = ValueOf(HashOf(IntegerOf()), ZUNTypeFlag::Const);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &object, u"key"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.element \"key\""}));
    EXPECT_EQ(TypeText(result), "const Integer&");

    ZUNExpressionValue untyped = ValueOf(HashOf(nullptr));
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &untyped, u"key"), nullptr);
    EXPECT_TRUE(result.IsUntypedReference());
}

TEST_F(MemberAccess, ParentNeedsExactlyOneBase) {
    ZUNClassInfo* left = AddClass(target.image, u"Left", 0);
    ZUNClassInfo* right = AddClass(target.image, u"Right", 0);
    ZUNClassInfo* both = AddClass(target.image, u"Both", 0, {}, {}, {left, right});
    ZUNExpressionValue orphan = ValueOf(point);
    ZUNExpressionValue twice = ValueOf(both);
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileMemberAccess(&result, &orphan, u"parent"),
                 "Point の親クラスはありません。");
    EXPECT_STREQ(compiler.CompileMemberAccess(&result, &twice, u"parent"),
                 "Both は複数の親クラスがあります。");
}

TEST_F(MemberAccess, AValueWithoutClassReachesItsMemberByName) {
    ZUNExpressionValue object = ValueOf(new ZUNReference);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &object, u"size"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.element \"size\""}));
    EXPECT_TRUE(result.IsUntypedReference());
    EXPECT_EQ(compiler.warnings,
              (std::vector<Report>{{"抽象 Reference のメンバ変数を参照しようとしています", "", 0}}))
        << "strict typing warns";

    compiler.warnings.clear();
    compiler.options &= ~optionStrictType;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &object, u"size"), nullptr);
    EXPECT_TRUE(compiler.warnings.empty());
}

TEST_F(MemberAccess, AMemberOfAPointerItselfHasNoClass) {
    ZUNExpressionValue pointer = ValueOf(PointerTo(new ZUNStructure(point)));
    ZUNExpressionValue result;
    compiler.codegen.naked = true;
    EXPECT_STREQ(compiler.CompileMemberAccess(&result, &pointer, u"x"),
                 "naked メモリ上のメンバ参照でクラス情報が見つかりません");
    compiler.codegen.naked = false;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &pointer, u"x"), nullptr);
    EXPECT_EQ(compiler.warnings.size(), 1u) << "the class-less member warning";
}

TEST_F(MemberAccess, NakedModeReachesOnlyNakedClasses) {
    compiler.codegen.naked = true;
    ZUNExpressionValue object = ValueOf(point);
    ZUNExpressionValue cell = ValueOf(naked);
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileMemberAccess(&result, &object, u"x"),
                 "naked モードで object クラスのメンバ変数の参照は出来ません");
    EXPECT_STREQ(compiler.CompileMemberAccess(&result, &cell, u"missing"),
                 "naked メモリ上のメンバ参照でメンバ変数情報が見つかりません");
}

TEST_F(MemberAccess, ANakedMemberFoldsItsOffsetIntoAPendingAddress) {
    compiler.codegen.naked = true;
    TakeTemporaries(1);
    ZUNExpressionValue cell = ValueOf(naked, ZUNTypeFlag::Naked);
    cell.hasAddress = 1;
    cell.baseRegister = 9;
    cell.displacement = -24;
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &cell, u"x"), nullptr);
    EXPECT_EQ(Listing(), Lines{});
    EXPECT_TRUE(result.hasAddress);
    EXPECT_EQ(result.baseRegister, 9);
    EXPECT_EQ(result.displacement, -16);
    EXPECT_TRUE(result.flags & ZUNTypeFlag::Naked);
    EXPECT_EQ(TypeText(result), "naked Integer&");
}

TEST_F(MemberAccess, ANakedMemberOfAnAddressInARegisterIsAnAdd) {
    compiler.codegen.naked = true;
    TakeTemporaries(2);
    ZUNExpressionValue cell = InRegister(new ZUNStructure(naked), 16, ZUNTypeFlag::Naked);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &cell, u"x"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"add r16,r16,8"}));
    EXPECT_TRUE(result.IsInRegister());
    EXPECT_EQ(result.GetRegister(), 16);
}

TEST_F(MemberAccess, ObjectCodeReachesANakedMemberThroughThePointer) {
    ZUNExpressionValue cell = ValueOf(naked);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &cell, u"x"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.pointer.offset 8", "obj.reference.Integer"}));
}

TEST_F(MemberAccess, ArrowOnANakedPointerFoldsOrAddsTheOffset) {
    compiler.codegen.naked = true;
    TakeTemporaries(1);
    ZUNExpressionValue pending = ValueOf(PointerTo(new ZUNStructure(naked)), ZUNTypeFlag::Naked);
    pending.hasAddress = 1;
    pending.baseRegister = 9;
    pending.displacement = 32;
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileArrowAccess(&result, &pending, u"x"), nullptr);
    EXPECT_EQ(Listing(), Lines{});
    EXPECT_EQ(result.displacement, 40);

    ZUNExpressionValue held =
        InRegister(PointerTo(new ZUNStructure(naked)), 16, ZUNTypeFlag::Naked);
    ASSERT_EQ(compiler.CompileArrowAccess(&result, &held, u"x"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"add r16,r16,8"}));
    EXPECT_EQ(TypeText(result), "naked Integer&");
}

TEST_F(MemberAccess, ArrowOnAnObjectClassPointerDereferencesFirst) {
    ZUNExpressionValue pointer = ValueOf(PointerTo(new ZUNStructure(point)));
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileArrowAccess(&result, &pointer, u"x"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.reference.Object", "obj.element 0"}));
    EXPECT_EQ(TypeText(result), "Integer&");
}

TEST_F(MemberAccess, ArrowRefusals) {
    ZUNExpressionValue notPointer = ValueOf(point);
    ZUNExpressionValue untyped = ValueOf(new ZUNReference);
    ZUNExpressionValue pointer = ValueOf(PointerTo(new ZUNStructure(point)));
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileArrowAccess(&result, &notPointer, u"x"),
                 "参照がポインタに対するものではありません");
    EXPECT_STREQ(compiler.CompileArrowAccess(&result, &untyped, u"x"),
                 "'->' ポインタ参照でクラス情報が見つかりません");
    compiler.codegen.naked = true;
    EXPECT_STREQ(compiler.CompileArrowAccess(&result, &pointer, u"x"),
                 "naked モードで naked でないクラスのメンバを参照しています");
}

} // namespace

namespace {

// Statements of member and element references compiled from source: what the error hook
// is told.
TEST(MemberAccessFromSource, RefusalsReachTheErrorHook) {
    const struct {
        const char16_t* text;
        const char* expected;
    } cases[] = {
        {u"s.z", "Pair のメンバに z 変数が見つかりません。"},
        {u"a[3]", "配列の指標が範囲外です。"},
        {u"a[\"k\"]", "Array への指標が Integer ではありません。"},
        {u"s[2]", "構造体への指標が範囲外です。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        compilertest::CompileTarget target;
        ZUNClassInfo* pair = AddClass(target.image, u"Pair", ZUNClassFlag::Structure,
                                      {{u"first", IntegerOf()}, {u"second", IntegerOf()}});
        target.image.globalTemplates.AddVariable(u"s", new ZUNStructure(pair));
        target.image.globalTemplates.AddVariable(u"a", ArrayOf(3, IntegerOf()));
        target.Compile(c.text);
        ASSERT_EQ(target.compiler.errors.size(), 1u);
        EXPECT_EQ(target.compiler.errors[0], (Report{c.expected, "test.mur", 1}));
    }
}

} // namespace

namespace {

// A naked function's local pointer to a naked class, read from source.
TEST(MemberAccessFromSource, ANakedLocalPointerFoldsTheMemberOffsetIntoItsAddress) {
    compilertest::CompileTarget target;
    ZUNClassInfo* cell = AddClass(target.image, u"Cell", ZUNClassFlag::Naked,
                                  {{u"tag", IntegerOf()}, {u"x", IntegerOf()}});
    cell->memberOffsets = {0, 8};
    ZUNCompiler& compiler = target.compiler;
    compiler.codegen.target = &target.image;
    target.OpenFunction(true, {{u"p", PointerTo(new ZUNStructure(cell))}});
    const std::uint32_t start = target.image.GetCodeLength();
    ZUNSourceStream source = compilertest::SourceOf(u"p->x");
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.ParseExpression(&result, &source, 0, nullptr), nullptr);
    target.image.FinishCode();
    // The pointer comes through the frame-slot cache; the member is an address from there.
    EXPECT_EQ(compilertest::ListCode(target.image, start), (Lines{"load.64 r1,[bp-8]"}));
    EXPECT_EQ(TypeText(result), "naked Integer&");
    EXPECT_TRUE(result.hasAddress);
    EXPECT_EQ(result.baseRegister, 1);
    EXPECT_EQ(result.displacement, 8);
}

} // namespace
