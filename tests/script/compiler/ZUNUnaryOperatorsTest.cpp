#include "UnaryTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::ListInitializers;
using compilertest::TypeText;
using unarytest::Constant;
using unarytest::DirectCalls;
using unarytest::InRegister;
using unarytest::PointerTo;
using unarytest::ReferenceTo;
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

TEST_F(UnaryDirect, VoidOperandsAreRefused) {
    ZUNExpressionValue result;
    ZUNExpressionValue nothing;
    EXPECT_STREQ(compiler.CompileUnaryOperator(&result, &nothing, unaryNegate),
                 "不正な単項演算子です。");
    EXPECT_STREQ(compiler.CompileSpecialOperator(&result, &nothing, specialTypeOf),
                 "不正な void への単項演算子です。");
}

// ++p and p-- step by the size of the Int16 pointed to.
TEST_F(UnaryDirect, PointerIncrementsStepByThePointeeSize) {
    ZUNExpressionValue pointer(ReferenceTo(PointerTo(new ZUNInteger(0, ZUNIntegerMask::Int16))), 0);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileUnaryOperator(&result, &pointer, unaryPreIncrement), nullptr);
    ASSERT_EQ(compiler.CompileUnaryOperator(&result, &pointer, unaryPostDecrement), nullptr);
    EXPECT_EQ(Listing(),
              (Lines{"obj.load 2", "obj.store.add.pop", "obj.load stack[-1]", "obj.duplicate",
                     "obj.swap 0,1", "obj.load -2", "obj.store.add.pop", "obj.free"}));
}

// Naked code of a unary expression on the locals of a naked function, from its text.
Lines NakedCode(CompileTarget& target, const std::u16string& text, ZUNExpressionValue* result) {
    const std::uint32_t from = target.compiler.codegen.GetCodePosition();
    ZUNSourceStream source = compilertest::SourceOf(text);
    EXPECT_STREQ(target.compiler.ParseExpression(result, &source, 0, nullptr), nullptr);
    target.compiler.codegen.target->FinishCode();
    return compilertest::ListCode(*target.compiler.codegen.target, from);
}

// A naked pointer variable in the frame: the old value stays in the first temporary, the
// stepped one is stored back.
TEST(UnaryNaked, PostfixDecrementAnswersTheOldPointer) {
    CompileTarget target;
    target.OpenFunction(true, {{u"p", PointerTo(new ZUNInteger(0, ZUNIntegerMask::Int16))}});
    ZUNExpressionValue result;
    const Lines code = NakedCode(target, u"p--", &result);
    // The frame slot is cached in r1.
    EXPECT_EQ(code, (Lines{"load.64 r1,[bp-8]", "move r16,r1", "add r17,r16,-2", "move r1,r17"}));
    EXPECT_EQ(target.compiler.codegen.tempCount, 1);
    EXPECT_EQ(result.GetRegister(), 16);
    EXPECT_EQ(TypeText(result), "int16*");
}

TEST(UnaryNaked, PrefixIncrementAnswersTheNewValue) {
    CompileTarget target;
    target.OpenFunction(true, {{u"p", PointerTo(new ZUNInteger(0, ZUNIntegerMask::Int16))}});
    ZUNExpressionValue result;
    const Lines code = NakedCode(target, u"++p", &result);
    EXPECT_EQ(code, (Lines{"load.64 r1,[bp-8]", "add r16,r1,2", "move r1,r16"}));
    EXPECT_EQ(target.compiler.codegen.tempCount, 1);
    EXPECT_EQ(result.GetRegister(), 16);
}

// A Real steps by 1.0, not by adding 1 to its bits.
TEST(UnaryNaked, RealIncrementAddsOne) {
    CompileTarget target;
    target.OpenFunction(true, {{u"f", new ZUNReal}});
    ZUNExpressionValue result;
    const Lines code = NakedCode(target, u"f++", &result);
    EXPECT_EQ(code, (Lines{"load.64 r1,[bp-8]", "move r16,r1", "move r17,r16", "fadd r17,#1.0",
                           "move r1,r17"}));
}

TEST_F(UnaryDirect, NakedUnaryInRegisters) {
    Naked();
    const struct {
        ZUNObject* type;
        int code;
        const char* line;
        const char* resultType;
    } cases[] = {
        {new ZUNInteger, unaryNegate, "neg r16", "Integer"},
        {new ZUNInteger, unaryNot, "not r16", "Integer"},
        {new ZUNInteger, unaryLogicalNot, "cmp.eq r16,#zero", "boolean"},
        {new ZUNReal, unaryNegate, "fneg r16", "Real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        start = compiler.codegen.GetCodePosition();
        ZUNExpressionValue operand = InRegister(c.type, 16);
        ZUNExpressionValue result;
        ASSERT_EQ(compiler.CompileNakedUnary(&result, &operand, c.code), nullptr);
        EXPECT_EQ(Listing(), Lines{c.line});
        EXPECT_EQ(result.GetRegister(), 16);
        EXPECT_EQ(TypeText(result), c.resultType);
    }
}

TEST_F(UnaryDirect, NakedUnaryRefusals) {
    Naked();
    ZUNExpressionValue result;
    ZUNExpressionValue real = InRegister(new ZUNReal(1.5), 16);
    EXPECT_STREQ(compiler.CompileNakedUnary(&result, &real, unaryNot),
                 "実数型に未定義の単項演算子です。");
    ZUNExpressionValue text = InRegister(new ZUNString, 16);
    EXPECT_STREQ(compiler.CompileNakedUnary(&result, &text, unaryNegate),
                 "naked モードで定義されない単項演算子です");
    ZUNExpressionValue integer = InRegister(new ZUNInteger, 16);
    EXPECT_STREQ(compiler.CompileNakedUnary(&result, &integer, unaryPreIncrement),
                 "整数型に未定義の単項演算子です。");
}

// A constant folds without code and stays a constant.
TEST_F(UnaryDirect, NakedConstantsFold) {
    Naked();
    const struct {
        ZUNObject* value;
        int code;
        const char* folded;
    } cases[] = {
        {new ZUNInteger(5), unaryNegate, "-5"},
        {new ZUNInteger(0), unaryLogicalNot, "-1"},
        {new ZUNInteger(5), unaryNot, "-6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folded);
        ZUNExpressionValue operand = Constant(c.value);
        ZUNExpressionValue result;
        ASSERT_EQ(compiler.CompileUnaryOperator(&result, &operand, c.code), nullptr);
        EXPECT_TRUE(result.flags & ZUNTypeFlag::Constant);
        EXPECT_EQ(std::to_string(result.GetIntegerConstant()), c.folded);
    }
    EXPECT_TRUE(Listing().empty());
    EXPECT_EQ(compiler.codegen.tempCount, 0);
}

// In object code the machine computes on the loaded constant, so the result is no longer
// one: ~0 is not the null pointer.
TEST_F(UnaryDirect, ObjectResultOfAConstantIsNoConstant) {
    ZUNExpressionValue zero = Constant(new ZUNInteger(0));
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileUnaryOperator(&result, &zero, unaryNot), nullptr);
    EXPECT_FALSE(result.flags & ZUNTypeFlag::Constant);
    ZUNTypeInfo pointer;
    pointer.SetPrototype(PointerTo(new ZUNInteger));
    ZUNExpressionValue converted;
    EXPECT_STREQ(compiler.ConvertValueType(&converted, pointer, &result, 0, 0),
                 "整数からポインタ型へ変換できません");
}

} // namespace
