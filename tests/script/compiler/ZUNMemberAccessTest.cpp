/*
 * Checks the code that member and element references compile to, and the messages given when they
 * are refused. The fixture tests build an expression value by hand and pass it straight to
 * CompileMemberAccess or CompileArrowAccess, which return null on success and the message
 * otherwise. The later tests compile source text instead, so the parser's own refusals, the error
 * hook and the warnings are covered too. Object code reaches a member by index or name, naked code
 * by a byte offset, and the expected listings differ accordingly.
 */
#include "MemberTestSupport.h"
#include "SourceListingSupport.h"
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

// Values source text cannot give: views from inside classes, typed Hash members, members
// of a pointer and '->' on a non-pointer (the parser refuses those first), object classes in
// naked code, and addresses already held in a temporary register.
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
        // One byte offset per member, in the order of the member list. The 8 of x is the number
        // that the naked listings below add to the address.
        naked->memberOffsets = {0, 8};
    }

    ZUNClassInfo* point = nullptr;
    ZUNClassInfo* naked = nullptr;
};

// The flag on the value says how far the code using it may see, and it must reach at least the
// level of the member. The first three rows fall one level short; the last two are equal and pass,
// which a null message stands for.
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

TEST_F(MemberAccess, AHashMemberIsTheElementOfItsKey) {
    // The class is added without members, so "key" cannot be found as a declared one and has to
    // become an element looked up by name. The result takes the hash's element type and also its
    // const. A hash without an element type gives an untyped reference.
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

TEST_F(MemberAccess, AMemberOfAPointerItselfHasNoClass) {
    ZUNExpressionValue pointer = ValueOf(PointerTo(new ZUNStructure(point)));
    ZUNExpressionValue result;
    // Naked code needs a class to take the offset from, so it must refuse. Object code can look
    // the name up at run time and only warns. The single warning expected at the end covers both
    // calls, so the refused one must not have added any.
    compiler.codegen.naked = true;
    EXPECT_STREQ(compiler.CompileMemberAccess(&result, &pointer, u"x"),
                 "naked メモリ上のメンバ参照でクラス情報が見つかりません");
    compiler.codegen.naked = false;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &pointer, u"x"), nullptr);
    EXPECT_EQ(compiler.warnings.size(), 1u) << "the class-less member warning";
}

// The member x is public and exists, so the refusal comes from the class alone: Point is an object
// class and has no place in naked memory.
TEST_F(MemberAccess, NakedModeReachesOnlyNakedClasses) {
    compiler.codegen.naked = true;
    ZUNExpressionValue object = ValueOf(point);
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileMemberAccess(&result, &object, u"x"),
                 "naked モードで object クラスのメンバ変数の参照は出来ません");
}

TEST_F(MemberAccess, ANakedMemberOfAnAddressInARegisterIsAnAdd) {
    compiler.codegen.naked = true;
    // Takes r16 and r17, with the address of the cell in the lower one. The offset is added in
    // place, so the result stays in r16 and no further register is used.
    TakeTemporaries(2);
    ZUNExpressionValue cell = InRegister(new ZUNStructure(naked), 16, ZUNTypeFlag::Naked);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileMemberAccess(&result, &cell, u"x"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"add r16,r16,8"}));
    EXPECT_TRUE(result.IsInRegister());
    EXPECT_EQ(result.GetRegister(), 16);
}

TEST_F(MemberAccess, ArrowOnANakedPointerInARegisterAddsTheOffset) {
    compiler.codegen.naked = true;
    TakeTemporaries(1);
    ZUNExpressionValue result;
    // The register already holds the pointer's value, which is the address of the cell. Nothing is
    // loaded, and the code is the same single add as for the cell itself.
    ZUNExpressionValue held =
        InRegister(PointerTo(new ZUNStructure(naked)), 16, ZUNTypeFlag::Naked);
    ASSERT_EQ(compiler.CompileArrowAccess(&result, &held, u"x"), nullptr);
    EXPECT_EQ(Listing(), (Lines{"add r16,r16,8"}));
    EXPECT_EQ(TypeText(result), "naked Integer&");
}

// The two refusals differ in what is known. The first value has a class and is plainly no pointer;
// the untyped reference might refer to one, but names no class in which to look for x.
TEST_F(MemberAccess, ArrowRefusals) {
    ZUNExpressionValue notPointer = ValueOf(point);
    ZUNExpressionValue untyped = ValueOf(new ZUNReference);
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileArrowAccess(&result, &notPointer, u"x"),
                 "参照がポインタに対するものではありません");
    EXPECT_STREQ(compiler.CompileArrowAccess(&result, &untyped, u"x"),
                 "'->' ポインタ参照でクラス情報が見つかりません");
}

} // namespace

namespace {

// Statements of member and element references compiled from source: what the error hook
// is told.
TEST(MemberAccessFromSource, RefusalsReachTheErrorHook) {
    // The bad indexes are the first ones out of range: the array has elements 0 to 2 and is asked
    // for 3, the structure has members 0 and 1 and is asked for 2.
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
        // A new target for each row, so that the one error expected below cannot be left over from
        // the row before.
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
    // The listing is read from this image, so the code generator has to write into it before the
    // function is opened.
    compiler.codegen.target = &target.image;
    target.OpenFunction(true, {{u"p", PointerTo(new ZUNStructure(cell))}});
    // Taken after the function is opened, so its entry code stays out of the listing.
    const std::uint32_t start = target.image.GetCodeLength();
    ZUNSourceStream source = compilertest::SourceOf(u"p->x");
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.ParseExpression(&result, &source, 0, nullptr), nullptr);
    target.image.FinishCode();
    // The pointer comes through the frame-slot cache; the member is an address from there.
    EXPECT_EQ(compilertest::ListCode(target.image, start), (Lines{"load.64 r1,[bp-8]"}));
    EXPECT_EQ(TypeText(result), "naked Integer&");
    // No add is written for the offset. The result is held as base register r1 plus displacement
    // 8, and the instruction that finally uses it takes both in one address, as in "load.64
    // r2,[r1+8]" in the naked test below.
    EXPECT_TRUE(result.hasAddress);
    EXPECT_EQ(result.baseRegister, 1);
    EXPECT_EQ(result.displacement, 8);
}

} // namespace

namespace {

// Members of object, native and naked classes read in object code.
const std::vector<std::u16string> kObjectHead = {u"Class Point",
                                                 u"Public",
                                                 u" Integer x",
                                                 u" Real y",
                                                 u"Private",
                                                 u" Integer secret",
                                                 u"EndClass",
                                                 u"Class Naked Cell",
                                                 u"Public",
                                                 u" Int64 tag",
                                                 u" Int64 x",
                                                 u"EndClass",
                                                 u"Class Left",
                                                 u"EndClass",
                                                 u"Class Right",
                                                 u"EndClass",
                                                 u"Class Both : Public Left, Public Right",
                                                 u"EndClass",
                                                 u"Class Native Sprite",
                                                 u"Public",
                                                 u" Integer width",
                                                 u"EndClass",
                                                 u"Function void F()",
                                                 u" Point pt",
                                                 u" const Point cp",
                                                 u" Reference rf",
                                                 u" Point* pp",
                                                 u" Cell c",
                                                 u" Both bo",
                                                 u" Sprite sp"};

// Stack slots follow the order of the locals in the head: pt is 0, cp 1, rf 2, pp 3, c 4, bo 5 and
// sp 6. A local inserted there shifts the slots of those behind it. Element numbers count the
// members of a class in the same way, so x is 0 and y is 1. A refused row lists the code already
// written when the message came up, often just the load of the object. The final obj.free drops
// the unused value of the statement.
TEST(MemberAccessFromSource, ObjectCode) {
    compilertest::ExpectListings(
        kObjectHead,
        {
            // An object class's member is the element of its index, a native class's the
            // element of its name.
            {u"pt.y", {"obj.load stack[0]", "obj.element 1", "obj.free"}},
            {u"sp.width", {"obj.load stack[6]", "obj.element \"width\"", "obj.free"}},
            {u"cp.x := 1",
             {"obj.load stack[1]", "obj.element 0", "obj.load 1"},
             "不変オブジェクトへ変更を加えようとしています。"},
            {u"pt.secret", {"obj.load stack[0]"}, "private なメンバ変数へアクセスできません。"},
            {u"pt.z", {"obj.load stack[0]"}, "Point のメンバに z 変数が見つかりません。"},
            {u"pt.parent", {"obj.load stack[0]"}, "Point の親クラスはありません。"},
            {u"bo.parent", {"obj.load stack[5]"}, "Both は複数の親クラスがあります。"},
            {u"rf.size", {"obj.load stack[2]", "obj.element \"size\"", "obj.free"}},
            // Object code reaches a naked member through the pointer.
            {u"c.x",
             {"obj.load stack[4]", "obj.pointer.offset 8", "obj.reference.Integer", "obj.free"}},
            // '->' on an object class pointer dereferences first.
            {u"pp->x", {"obj.load stack[3]", "obj.reference.Object", "obj.element 0", "obj.free"}},
            {u"pp.x", {"obj.load stack[3]"}, "ポインタに対して '.' でメンバが指定されています"},
            {u"pt->x",
             {"obj.load stack[0]"},
             "ポインタでないオブジェクトに対し '->' でメンバが指定されています"},
        });
    // Strict typing warns of a member reached without a class.
    compilertest::ExpectWarnings(
        kObjectHead, {{u"rf.size", {"抽象 Reference のメンバ変数を参照しようとしています"}}});
    // The same statement with loose typing must give an empty list, which shows that the warning
    // hangs on the option and not on the reference itself.
    compilertest::ExpectWarnings({u"Option loose type", u"Function void F()", u" Reference rf"},
                                 {{u"rf.size", {}}});
}

// A naked member's offset folds into the address it is read at.
TEST(MemberAccessFromSource, NakedCode) {
    // Locals lie below bp. After z at bp-8 the 16 bytes of c begin at bp-24, so c.x is read at -24
    // + 8 = bp-16 with no address computed at run time. Through p the pointer is loaded first and
    // the offset goes into the second load; for tag the offset is 0 and drops out of the address.
    compilertest::ExpectListings(
        {u"Class Naked Cell", u"Public", u" Int64 tag", u" Int64 x", u"EndClass", u"Class Point",
         u"Public", u" Integer x", u"EndClass", u"Function void F(Cell* p, Point* q) naked",
         u" Int64 z", u" Cell c"},
        {
            {u"z := p->x", {"load.64 r1,[bp+16]", "load.64 r2,[r1+8]"}},
            {u"z := p->tag", {"load.64 r1,[bp+16]", "load.64 r2,[r1]"}},
            {u"z := c.x", {"load.64 r1,[bp-16]", "move r2,r1"}},
            {u"c.missing", {}, "naked メモリ上のメンバ参照でメンバ変数情報が見つかりません"},
            {u"q->x", {}, "naked モードで naked でないクラスのメンバを参照しています"},
        });
}

} // namespace
