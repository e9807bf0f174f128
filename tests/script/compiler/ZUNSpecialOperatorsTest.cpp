#include "SourceListingSupport.h"
#include "UnaryTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::ExpectListings;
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

// Object code on a function's pointer and plain locals.
const std::vector<std::u16string> kObjectHead = {u"Function void F()", u" Int16* p", u" Integer n",
                                                 u" Real r",           u" Array a",  u" Array* ap",
                                                 u" Int16** q",        u" Real* rp"};

TEST(SpecialOperatorsObjectCode, PointerOperators) {
    ExpectListings(
        kObjectHead,
        {
            {u"n := sizeof p",
             {"obj.load stack[1]", "obj.load stack[0]", "obj.free", "obj.load 8", "obj.store.pop",
              "obj.free"}},
            {u"(boolean p)", {"obj.load stack[0]", "obj.boolean", "obj.free"}},
            {u"deselect p", {"obj.load stack[0]", "obj.delete", "obj.free"}},
            // The address of the pointer variable is a pointer to a pointer.
            {u"q := &p",
             {"obj.load stack[5]", "obj.load stack[0]", "obj.pointer.offset 0", "obj.store.pop",
              "obj.free"}},
            {u"rp := &r",
             {"obj.load stack[6]", "obj.load stack[2]", "obj.pointer.offset 0", "obj.store.pop",
              "obj.free"}},
            // A naked value on the object stack has its size known at compile time.
            {u"n := sizeof *p",
             {"obj.load stack[1]", "obj.load stack[0]", "obj.reference.Int16", "obj.free",
              "obj.load 2", "obj.store.pop", "obj.free"}},
            {u"typeof p", {"obj.load stack[0]"}, "ポインタへの typeof です"},
            {u"&(p + 1)",
             {"obj.load stack[0]", "obj.load 1", "obj.load 2", "obj.operate.mul.pop",
              "obj.operate.add.pop"},
             "一時オブジェクトへのポインタは評価できません"},
            {u"&a", {"obj.load stack[3]"}, "Array オブジェクトへのポインタは評価できません"},
            {u"deselect [] n", {"obj.load stack[1]"}, "不正な特殊演算子です。"},
        });
}

TEST(SpecialOperatorsObjectCode, DeselectOfAnArrayPointerWarns) {
    compilertest::ExpectWarnings(
        kObjectHead, {
                         {u"deselect ap", {"配列ポインタに対して deselect が使用されています"}},
                         {u"deselect [] ap", {}},
                     });
}

// No text reads as these codes, so they are handed over directly.
class SpecialDirect : public DirectCalls {};

TEST_F(SpecialDirect, UnusedCodesAreRefused) {
    for (int code : {4, 7, 8, 11}) {
        SCOPED_TRACE(code);
        ZUNExpressionValue value(ReferenceTo(new ZUNInteger), 0);
        ZUNExpressionValue result;
        EXPECT_STREQ(compiler.CompileSpecialOperator(&result, &value, code),
                     "不正な特殊演算子です。");
    }
}

} // namespace
