#include "SourceListingSupport.h"
#include "UnaryTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::ExpectListings;
using compilertest::ListInitializers;
using unarytest::DirectCalls;
using unarytest::RunTarget;

using Lines = std::vector<std::string>;

// The module's code between its scope and its return.
Lines StatementCode(const std::u16string& text) {
    CompileTarget target({u"x"});
    EXPECT_EQ(target.Compile(text), 0);
    EXPECT_TRUE(target.compiler.errors.empty()) << target.compiler.errors.front();
    const auto modules = ListInitializers(target.image);
    Lines lines = modules.at(0);
    return Lines(lines.begin() + 1, lines.end() - 1);
}

TEST(UnaryOperators, ObjectCodeOfEachOperator) {
    const struct {
        const char16_t* text;
        Lines code;
    } cases[] = {
        {u"x++",
         {"obj.load gloabl[0]", "obj.load stack[-1]", "obj.duplicate", "obj.swap 0,1", "obj.load 1",
          "obj.store.add.pop", "obj.free", "obj.free"}},
        {u"--x", {"obj.load gloabl[0]", "obj.load -1", "obj.store.add.pop", "obj.free"}},
        {u"-x", {"obj.load gloabl[0]", "obj.operate.negate", "obj.free"}},
        {u"lnot x", {"obj.load gloabl[0]", "obj.operate.lnot", "obj.free"}},
        // A line opening with the type word Boolean declares a variable; bracketed, it is the
        // operator.
        {u"(boolean x)", {"obj.load gloabl[0]", "obj.boolean", "obj.free"}},
        {u"typeof x", {"obj.load gloabl[0]", "obj.typeof", "obj.free"}},
        {u"sizeof x", {"obj.load gloabl[0]", "obj.sizeof", "obj.free"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        EXPECT_EQ(StatementCode(c.text), c.code);
    }
}

TEST(UnaryOperators, ObjectCodeRuns) {
    const struct {
        const char16_t* expression;
        std::int64_t x;
        std::int64_t y;
    } cases[] = {
        {u"-x", 5, -5}, {u"not x", 5, -6},     {u"~x", 0, -1},       {u"lnot x", 5, 0},
        {u"!x", 0, -1}, {u"boolean x", 5, -1}, {u"boolean x", 0, 0}, {u"+x", 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.expression).GetBuffer());
        RunTarget target;
        target.Declare(u"x", new ZUNInteger(c.x));
        target.Declare(u"y", new ZUNInteger);
        ASSERT_EQ(target.Assign(u"y", c.expression), nullptr);
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"y"), c.y);
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"x"), c.x);
    }
}

// An Int8 at 127 wraps by its mask; the postfix forms answer the old value.
TEST(UnaryOperators, IncrementsRun) {
    const struct {
        const char16_t* expression;
        std::int64_t x;
        std::int64_t y;
    } cases[] = {
        {u"++x", 0, 0},
        {u"x++", 0, 127},
        {u"--x", 126, 126},
        {u"x--", 126, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.expression).GetBuffer());
        RunTarget target;
        target.Declare(u"x", new ZUNInteger(127, ZUNIntegerMask::Int8));
        target.Declare(u"y", new ZUNInteger);
        ASSERT_EQ(target.Assign(u"y", c.expression), nullptr);
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"x"), c.x);
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"y"), c.y);
    }
}

TEST(UnaryOperators, TypeOfRunsToTheTypeName) {
    RunTarget target;
    target.Declare(u"x", new ZUNReal(1.5));
    target.Declare(u"s", new ZUNString);
    ASSERT_EQ(target.Assign(u"s", u"typeof x"), nullptr);
    ZUNObject* s = ZUNReference::Follow(compilertest::ReadGlobal(target.image, u"s"));
    ASSERT_TRUE(s && s->typeCode == typeString);
    EXPECT_EQ(EString(static_cast<ZUNString*>(s)->text.GetBuffer()).GetBuffer(),
              std::string("Real"));
}

// deselect takes the object a reference variable owns out of it.
TEST(UnaryOperators, DeselectOfAReferenceRuns) {
    RunTarget target;
    target.Declare(u"r", new ZUNReference);
    target.Declare(u"y", new ZUNInteger);
    ASSERT_EQ(target.Assign(u"r", u"7"), nullptr);
    ASSERT_STREQ(target.Assign(u"y", u"deselect r"), nullptr);
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"y"), 7);
    EXPECT_EQ(ZUNReference::Follow(compilertest::ReadGlobal(target.image, u"r")), nullptr);
}

TEST(UnaryOperators, RefusedOperands) {
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"++5", "インクリメント・デクリメント演算子が左辺値として不正な型に指定されています"},
        {u"*x", "ポインタでない型への '*' アドレス参照です"},
        {u"deselect x", "参照型でないオブジェクトは Deselect できません。"},
        {u"&5", "一時オブジェクトへのポインタは評価できません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        CompileTarget target({u"x"});
        target.Compile(c.text);
        ASSERT_EQ(target.compiler.errors.size(), 1u);
        EXPECT_EQ(target.compiler.errors[0].text, c.message);
    }
}

class UnaryDirect : public DirectCalls {};

// A naked function: Integer and Real arguments, locals of each kind the operators take.
const std::vector<std::u16string> kNakedHead = {
    u"Function void F(Int64 x, Real r) naked", u" Int64 z", u" Real q", u" String s", u" Int16* h"};

TEST(UnaryNakedSource, OperatorsWorkInRegisters) {
    ExpectListings(
        kNakedHead,
        {
            {u"z := -x", {"load.64 r1,[bp+16]", "move r16,r1", "neg r16", "move r2,r16"}},
            {u"z := not x", {"load.64 r1,[bp+16]", "move r16,r1", "not r16", "move r2,r16"}},
            {u"z := lnot x",
             {"load.64 r1,[bp+16]", "move r16,r1", "cmp.eq r16,#zero", "move r2,r16"}},
            {u"q := -r", {"load.64 r1,[bp+24]", "move r16,r1", "fneg r16", "move r2,r16"}},
            // The old value stays in the first temporary; the stepped one is stored
            // back, by the size of the Int16 pointed to.
            {u"h--", {"load.64 r16,[bp-32]", "add r1,r16,-2"}},
            {u"++h", {"load.64 r1,[bp-32]", "add r1,r1,2"}},
            // A Real steps by 1.0, not by adding 1 to its bits.
            {u"q++", {"load.64 r17,[bp-16]", "fadd r17,#1.0", "move r1,r17"}},
        });
}

// A constant folds without code: the folded value is loaded where it is stored.
TEST(UnaryNakedSource, ConstantsFold) {
    ExpectListings(kNakedHead, {
                                   {u"z := -5", {"add r1,#zero,-5"}},
                                   {u"z := lnot 0", {"move r1,#fill"}},
                                   {u"z := not 5", {"add r1,#zero,-6"}},
                               });
}

TEST(UnaryNakedSource, Refusals) {
    ExpectListings(kNakedHead,
                   {
                       {u"z := not r",
                        {"load.64 r1,[bp+24]", "move r16,r1"},
                        "実数型に未定義の単項演算子です。"},
                       {u"z := -s",
                        {"load.64 r1,[bp-24]", "move r16,r1"},
                        "naked モードで定義されない単項演算子です"},
                   });
}

// In object code the machine computes on the loaded constant, so the result is no longer
// one: ~0 is not the null pointer. ++p and p-- step by the size of the Int16 pointed to.
TEST(UnaryObjectSource, PointerOperands) {
    ExpectListings(
        {u"Function void G(Int16* p)"},
        {
            {u"++p", {"obj.load stack[0]", "obj.load 2", "obj.store.add.pop", "obj.free"}},
            {u"p--",
             {"obj.load stack[0]", "obj.load stack[-1]", "obj.duplicate", "obj.swap 0,1",
              "obj.load -2", "obj.store.add.pop", "obj.free", "obj.free"}},
            {u"p := ~0",
             {"obj.load stack[0]", "obj.load 0", "obj.operate.not"},
             "整数からポインタ型へ変換できません"},
        });
}
// A void operand has no source form that reaches the operators.
TEST_F(UnaryDirect, VoidOperandsAreRefused) {
    ZUNExpressionValue result;
    ZUNExpressionValue nothing;
    EXPECT_STREQ(compiler.CompileUnaryOperator(&result, &nothing, unaryNegate),
                 "不正な単項演算子です。");
    EXPECT_STREQ(compiler.CompileSpecialOperator(&result, &nothing, specialTypeOf),
                 "不正な void への単項演算子です。");
}

} // namespace
