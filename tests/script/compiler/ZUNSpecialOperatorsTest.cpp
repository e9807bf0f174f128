#include "UnaryTestSupport.h"
#include "script/runtime/values/ZUNArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::TypeText;
using unarytest::DirectCalls;
using unarytest::PointerTo;
using unarytest::ReferenceTo;

using Lines = std::vector<std::string>;

ZUNObject* Int16() {
    return new ZUNInteger(0, ZUNIntegerMask::Int16);
}

// A naked function with an Int16 i, a pointer to Int16 p and an Integer x.
struct NakedFunction {
    NakedFunction() {
        target.OpenFunction(true,
                            {{u"i", Int16()}, {u"p", PointerTo(Int16())}, {u"x", new ZUNInteger}});
    }

    // The expression's message; its code listed in code.
    const char* Compile(const std::u16string& text) {
        const std::uint32_t from = target.compiler.codegen.GetCodePosition();
        ZUNSourceStream source = compilertest::SourceOf(text);
        const char* message = target.compiler.ParseExpression(&result, &source, 0, nullptr);
        target.compiler.codegen.target->FinishCode();
        code = compilertest::ListCode(*target.compiler.codegen.target, from);
        return message;
    }

    CompileTarget target;
    ZUNExpressionValue result;
    Lines code;
};

// Sizes known at compile time are constants; naked code writes nothing for them.
TEST(SpecialOperatorsNaked, SizesAreConstants) {
    const struct {
        const char16_t* text;
        std::int64_t size;
    } cases[] = {{u"sizeof p", 8}, {u"sizeof i", 2}, {u"sizeof x", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        NakedFunction function;
        ASSERT_STREQ(function.Compile(c.text), nullptr);
        EXPECT_TRUE(function.code.empty()) << testing::PrintToString(function.code);
        EXPECT_TRUE(function.result.flags & ZUNTypeFlag::Constant);
        EXPECT_EQ(function.result.GetIntegerConstant(), c.size);
        EXPECT_EQ(function.target.compiler.codegen.tempCount, 0);
    }
}

TEST(SpecialOperatorsNaked, DynamicOperatorsAreRefused) {
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"boolean x", "naked モードで動的な boolean 変換です"},
        {u"boolean p", "naked モードで動的な boolean 変換です"},
        {u"typeof x", "naked モードで動的な typeof 演算子です"},
        {u"deselect x", "naked モードでポインタ以外への deselect 演算子です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        NakedFunction function;
        EXPECT_STREQ(function.Compile(c.text), c.message);
    }
}

// The pointer loaded from its variable is the argument of "free" itself: no temporary is
// left behind.
TEST(SpecialOperatorsNaked, DeselectFreesThePointer) {
    NakedFunction function;
    ASSERT_STREQ(function.Compile(u"deselect p"), nullptr);
    EXPECT_EQ(function.code, (Lines{"load.64 r1,[bp-16]", "add r16,r1,0", "push r16,1",
                                    "syscall 0 (free)", "add.sp 8"}));
    EXPECT_TRUE(function.result.IsVoid());
    EXPECT_EQ(function.target.compiler.codegen.tempCount, 0);
}

class SpecialDirect : public DirectCalls {};

TEST_F(SpecialDirect, PointerOperatorsInObjectCode) {
    const struct {
        int code;
        Lines listing;
        const char* type;
    } cases[] = {
        {specialSizeOf, {"obj.free", "obj.load 8"}, "Integer"},
        {specialBoolean, {"obj.boolean"}, "boolean"},
        {specialDeselect, {"obj.delete"}, "int16*&"},
        {specialAddressOf, {"obj.pointer.offset 0"}, "int16**"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        start = compiler.codegen.GetCodePosition();
        ZUNExpressionValue pointer(ReferenceTo(PointerTo(Int16())), 0);
        ZUNExpressionValue result;
        ASSERT_STREQ(compiler.CompileSpecialOperator(&result, &pointer, c.code), nullptr);
        EXPECT_EQ(Listing(), c.listing);
        EXPECT_EQ(TypeText(result), c.type);
    }
}

TEST_F(SpecialDirect, PointerRefusals) {
    ZUNExpressionValue result;
    ZUNExpressionValue pointer(ReferenceTo(PointerTo(Int16())), 0);
    EXPECT_STREQ(compiler.CompileSpecialOperator(&result, &pointer, specialTypeOf),
                 "ポインタへの typeof です");
    EXPECT_STREQ(compiler.CompileSpecialOperator(&result, &pointer, 7), "不正な特殊演算子です。");
    ZUNExpressionValue temporary(PointerTo(Int16()), 0);
    EXPECT_STREQ(compiler.CompileSpecialOperator(&result, &temporary, specialAddressOf),
                 "一時オブジェクトへのポインタは評価できません");
}

TEST_F(SpecialDirect, DeselectOfAnArrayPointerWarns) {
    auto* array = new ZUNArray;
    ZUNExpressionValue pointer(ReferenceTo(PointerTo(array)), 0);
    ZUNExpressionValue result;
    ASSERT_STREQ(compiler.CompileSpecialOperator(&result, &pointer, specialDeselect), nullptr);
    ASSERT_EQ(compiler.warnings.size(), 1u);
    EXPECT_EQ(compiler.warnings[0].text, "配列ポインタに対して deselect が使用されています");
    ZUNExpressionValue again(ReferenceTo(PointerTo(new ZUNArray)), 0);
    ASSERT_STREQ(compiler.CompileSpecialOperator(&result, &again, specialDeselectAll), nullptr);
    EXPECT_EQ(compiler.warnings.size(), 1u);
}

TEST_F(SpecialDirect, AddressOfAVariable) {
    ZUNExpressionValue result;
    ZUNExpressionValue real(ReferenceTo(new ZUNReal), 0);
    ASSERT_STREQ(compiler.CompileSpecialOperator(&result, &real, specialAddressOf), nullptr);
    EXPECT_EQ(TypeText(result), "Real*");
    EXPECT_EQ(Listing(), Lines{"obj.pointer.offset 0"});
    ZUNExpressionValue array(ReferenceTo(new ZUNArray), 0);
    EXPECT_STREQ(compiler.CompileSpecialOperator(&result, &array, specialAddressOf),
                 "Array オブジェクトへのポインタは評価できません");
}

// A naked value on the object stack has its size known at compile time.
TEST_F(SpecialDirect, SizeOfANakedValueInObjectCode) {
    ZUNExpressionValue naked(ReferenceTo(Int16()), ZUNTypeFlag::Naked);
    ZUNExpressionValue result;
    ASSERT_STREQ(compiler.CompileSpecialOperator(&result, &naked, specialSizeOf), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.free", "obj.load 2"}));
    EXPECT_EQ(result.GetIntegerConstant(), 2);
}

TEST_F(SpecialDirect, UnusedCodesAreRefused) {
    for (int code : {4, 8, 11}) {
        SCOPED_TRACE(code);
        ZUNExpressionValue value(ReferenceTo(new ZUNInteger), 0);
        ZUNExpressionValue result;
        EXPECT_STREQ(compiler.CompileSpecialOperator(&result, &value, code),
                     "不正な特殊演算子です。");
    }
}

} // namespace
