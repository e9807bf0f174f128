#include "MemberTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::TypeText;
using membertest::AddClass;
using membertest::IntegerConstant;
using membertest::MemberTest;
using membertest::ValueOf;
using scripttest::ArrayOf;
using scripttest::HashOf;
using scripttest::IntegerOf;
using scripttest::PointerTo;

using Lines = std::vector<std::string>;

constexpr char kBadElement[] = "不正な要素参照です。";

using ElementReference = MemberTest;

ZUNExpressionValue IntegerIndex() {
    return ValueOf(IntegerOf());
}

TEST_F(ElementReference, AConstantArrayIndexIsCheckedAgainstTheLimit) {
    const struct {
        std::int32_t limit;
        std::int64_t index;
        const char* expected;
    } cases[] = {
        {5, 5, "配列の指標が範囲外です。"},
        {5, 4, nullptr},
        // Negative indexes are the machine's to refuse.
        {5, -1, nullptr},
        // The open limit reads as 2^31.
        {std::int32_t(ZUN_OPEN_ARRAY_LIMIT), 0x7FFFFFFF, nullptr},
        {std::int32_t(ZUN_OPEN_ARRAY_LIMIT), 0x80000000, "配列の指標が範囲外です。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ZUNExpressionValue array = ValueOf(ArrayOf(c.limit, IntegerOf()));
        ZUNExpressionValue index = IntegerConstant(c.index);
        ZUNExpressionValue result;
        EXPECT_STREQ(compiler.CompileElementReference(&result, &array, &index), c.expected);
    }
}

TEST_F(ElementReference, AnArrayElementIsTypedByTheDefaultElement) {
    ZUNExpressionValue array = ValueOf(ArrayOf(-1, new ZUNString), ZUNTypeFlag::Const);
    ZUNExpressionValue index = IntegerIndex();
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileElementReference(&result, &array, &index), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.element.pop"}));
    EXPECT_EQ(TypeText(result), "const String&");

    ZUNExpressionValue untyped = ValueOf(ArrayOf(-1, nullptr));
    ASSERT_EQ(compiler.CompileElementReference(&result, &untyped, &index), nullptr);
    EXPECT_TRUE(result.IsUntypedReference());
}

TEST_F(ElementReference, IndexTypesEachContainerTakes) {
    const struct {
        const char* name;
        ZUNObject* container;
        ZUNObject* index;
        const char* expected;
    } cases[] = {
        {"array by string", ArrayOf(-1, IntegerOf()), new ZUNString,
         "Array への指標が Integer ではありません。"},
        {"array by untyped", ArrayOf(-1, IntegerOf()), new ZUNReference, nullptr},
        {"hash by string", HashOf(IntegerOf()), new ZUNString, nullptr},
        {"hash by integer", HashOf(IntegerOf()), IntegerOf(), nullptr},
        {"hash by real", HashOf(IntegerOf()), new ZUNReal,
         "Hash への指標が Integer/String いずれでもありません。"},
        {"pointer by real", PointerTo(IntegerOf()), new ZUNReal,
         "ポインタへの指標が Integer ではありません。"},
        {"void pointer", PointerTo(nullptr), IntegerOf(), "void ポインタを参照しています"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNExpressionValue container = ValueOf(c.container);
        ZUNExpressionValue index = ValueOf(c.index);
        ZUNExpressionValue result;
        EXPECT_STREQ(compiler.CompileElementReference(&result, &container, &index), c.expected);
    }
}

TEST_F(ElementReference, AVoidOperandIsRefused) {
    ZUNExpressionValue array = ValueOf(ArrayOf(-1, IntegerOf()));
    ZUNExpressionValue nothing;
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &array, &nothing), kBadElement);
    EXPECT_STREQ(compiler.CompileElementReference(&result, &nothing, &array), kBadElement);
}

TEST_F(ElementReference, APointerIsIndexedByItsPointeeSize) {
    ZUNExpressionValue pointer = ValueOf(PointerTo(IntegerOf()));
    ZUNExpressionValue index = IntegerIndex();
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileElementReference(&result, &pointer, &index), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.load 8", "obj.operate.mul.pop", "obj.operate.add.pop",
                                "obj.reference.Integer"}));
    EXPECT_EQ(TypeText(result), "naked Integer&");

    start = target.image.GetCodeLength();
    ZUNExpressionValue bytes = ValueOf(PointerTo(IntegerOf(ZUNIntegerMask::Uint8)));
    ASSERT_EQ(compiler.CompileElementReference(&result, &bytes, &index), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.operate.add.pop", "obj.reference.Uint8"}))
        << "no multiply for one byte";
}

TEST_F(ElementReference, NakedModeIndexesOnlyNakedArrays) {
    compiler.codegen.naked = true;
    ZUNExpressionValue array = ValueOf(ArrayOf(4, IntegerOf()));
    ZUNExpressionValue hash = ValueOf(HashOf(IntegerOf()));
    ZUNExpressionValue index = IntegerIndex();
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &array, &index),
                 "naked モードで Array 要素を参照できません");
    EXPECT_STREQ(compiler.CompileElementReference(&result, &hash, &index),
                 "naked モードで Hash 要素を参照できません");
}

TEST_F(ElementReference, AStructureIsIndexedByMember) {
    ZUNClassInfo* pair = AddClass(target.image, u"Pair", ZUNClassFlag::Structure,
                                  {{u"key", new ZUNString}, {u"count", IntegerOf()}});
    ZUNExpressionValue structure = ValueOf(pair);
    ZUNExpressionValue second = IntegerConstant(1);
    ZUNExpressionValue past = IntegerConstant(2);
    ZUNExpressionValue variable = IntegerIndex();
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileElementReference(&result, &structure, &second), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.element.pop"}));
    EXPECT_EQ(TypeText(result), "Integer&");
    EXPECT_STREQ(compiler.CompileElementReference(&result, &structure, &past),
                 "構造体への指標が範囲外です。");
    ASSERT_EQ(compiler.CompileElementReference(&result, &structure, &variable), nullptr);
    EXPECT_TRUE(result.IsUntypedReference());
}

TEST_F(ElementReference, AClassWithoutElementOperatorHasNoElements) {
    ZUNClassInfo* plain = AddClass(target.image, u"Plain", 0, {{u"x", IntegerOf()}});
    ZUNExpressionValue object = ValueOf(plain);
    ZUNExpressionValue index = IntegerIndex();
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &object, &index), kBadElement);
}

TEST_F(ElementReference, AValueWithoutClassIsIndexedOnlyWhenUntypedUnderStrictTyping) {
    ZUNExpressionValue text = ValueOf(new ZUNString);
    ZUNExpressionValue untyped = ValueOf(new ZUNReference);
    ZUNExpressionValue index = IntegerIndex();
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &text, &index), kBadElement);
    ASSERT_EQ(compiler.CompileElementReference(&result, &untyped, &index), nullptr);
    EXPECT_TRUE(result.IsUntypedReference());
    compiler.options &= ~optionStrictType;
    EXPECT_EQ(compiler.CompileElementReference(&result, &text, &index), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.element.pop", "obj.element.pop"}));
}

TEST_F(ElementReference, ADataTableIsIndexedByPositionOrName) {
    ZUNClassInfo* data = AddClass(target.image, u"Global", 0);
    auto* table = new ZUNStructure(data);
    table->SetDefaultElement(new ZUNReal);
    ZUNExpressionValue container = ValueOf(table);
    ZUNExpressionValue name = ValueOf(new ZUNString);
    ZUNExpressionValue real = ValueOf(new ZUNReal);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileElementReference(&result, &container, &name), nullptr);
    EXPECT_EQ(TypeText(result), "Real&");
    EXPECT_STREQ(compiler.CompileElementReference(&result, &container, &real),
                 "Data テーブルへの指標が Integer/String いずれでもありません。");
    compiler.codegen.naked = true;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &container, &name),
                 "naked モードで object 要素参照です");
}

TEST_F(ElementReference, AScriptClassElementOperatorIsCalled) {
    ZUNClassInfo* box =
        AddClass(target.image, u"Box", 0, {}, {{u"operator []", {IntegerOf()}, 0, new ZUNString}});
    ZUNExpressionValue object = ValueOf(box);
    ZUNExpressionValue index = IntegerIndex();
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileElementReference(&result, &object, &index), nullptr);
    // The address is the linker's to fill from the function's name.
    EXPECT_EQ(Listing(), (Lines{"obj.ex.call #00000000,2"}));
    EXPECT_EQ(target.image.functionReferences.count(u"Box::operator []"), 1u);
    EXPECT_EQ(TypeText(result), "String");
}

TEST_F(ElementReference, ANativeClassElementOperatorIsTheMachinesOwn) {
    ZUNClassInfo* list = AddClass(target.image, u"List", ZUNClassFlag::Native, {},
                                  {{u"operator []", {IntegerOf()}, 0, new ZUNReference}});
    ZUNExpressionValue object = ValueOf(list);
    ZUNExpressionValue index = IntegerIndex();
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileElementReference(&result, &object, &index), nullptr);
    EXPECT_EQ(Listing(), (Lines{"obj.element.pop"}));
    compiler.codegen.naked = true;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &object, &index),
                 "naked モードで native オブジェクトの要素を参照しています");
}

// In naked code the element's address is the pointer plus the scaled index, read through
// the pointee's type.
TEST(NakedElementReference, APointerElementIsReadAtTheScaledOffset) {
    const struct {
        const char16_t* text;
        Lines code;
    } cases[] = {
        {u"p[3]", {"load.64 r1,[bp-8]", "load.int32 r16,[r1+12]"}},
        {u"p[i]",
         {"load.64 r1,[bp-8]", "load.64 r2,[bp-16]", "move r16,r2", "load.int32 r16,[r1+r16*4]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compilertest::Narrow(c.text));
        compilertest::CompileTarget target;
        target.OpenFunction(
            true, {{u"p", PointerTo(IntegerOf(ZUNIntegerMask::Int32))}, {u"i", IntegerOf()}});
        const std::uint32_t from = target.compiler.codegen.GetCodePosition();
        ZUNSourceStream source = compilertest::SourceOf(c.text);
        ZUNExpressionValue result;
        ASSERT_STREQ(target.compiler.ParseExpression(&result, &source, 0, nullptr), nullptr);
        EXPECT_EQ(TypeText(result), "naked int32&");
        target.compiler.LoadThroughEveryReference(&result);
        target.compiler.codegen.LoadValueToRegister(&result);
        target.compiler.codegen.target->FinishCode();
        EXPECT_EQ(compilertest::ListCode(*target.compiler.codegen.target, from), c.code);
    }
}

} // namespace
