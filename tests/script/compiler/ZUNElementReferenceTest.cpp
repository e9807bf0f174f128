/*
 * Compiles element references of the form container[index] and checks the code written, the type
 * of the result and the message of a refusal. The listing tests give rows of an expression, the
 * instructions expected for it and, where it is refused, the message; a refused row still lists
 * what was written before the refusal. The remaining tests build operand values by hand and pass
 * them straight to CompileElementReference, which returns null on success and the message
 * otherwise. Those tests share the fixture's compiler and target image, and switch to naked code
 * through a flag on the code generator.
 */
#include "MemberTestSupport.h"
#include "SourceListingSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::ExpectListings;
using compilertest::TypeText;
using membertest::AddClass;
using membertest::MemberTest;
using membertest::ValueOf;
using scripttest::IntegerOf;

using Lines = std::vector<std::string>;

// The general refusal, shared by the cases whose operands offer no element at all: a class without
// the operator, a typed String under strict typing, and a void value on either side of the
// brackets.
constexpr char kBadElement[] = "不正な要素参照です。";

// Containers of every kind as a function's locals; the classes they index.
const std::vector<std::u16string> kHead = {u"Structure Pair",
                                           u" String key",
                                           u" Integer count",
                                           u"EndStruct",
                                           u"Class Plain",
                                           u"Public",
                                           u" Integer x",
                                           u"EndClass",
                                           u"Class Native List",
                                           u"Public",
                                           u" Prototype Reference operator [](Integer i)",
                                           u"EndClass",
                                           u"Function void F()",
                                           u" Integer a[5]",
                                           u" Integer b[]",
                                           u" const Array<String> cs",
                                           u" Array u",
                                           u" Hash<Integer> h",
                                           u" Hash hu",
                                           u" Integer* ip",
                                           u" Uint8* bp",
                                           u" Void* v",
                                           u" Integer n",
                                           u" String s",
                                           u" Real r",
                                           u" Pair pr",
                                           u" Plain pl",
                                           u" List li",
                                           u" Reference rf"};

// The stack numbers in the listings are the locals of kHead counted from 0 in the order of
// declaration: a is 0, b is 1, n is 9, pr is 12 and rf is 15. A local inserted in the middle
// renumbers the ones after it, and the rows of this test and the next must follow.
TEST(ElementReference, ConstantIndexesAreCheckedAgainstTheLimit) {
    // With five elements 4 is the last index that passes and 5 is refused. The array check comes
    // before the element instruction, so a refused row ends after the two loads. For the structure
    // the instruction is already written when the index is refused, which is why pr[2] still lists
    // obj.element.pop. Accepted rows end in obj.free, since the statement drops the element it
    // fetched.
    ExpectListings(
        kHead, {
                   {u"a[5]", {"obj.load stack[0]", "obj.load 5"}, "配列の指標が範囲外です。"},
                   {u"a[4]", {"obj.load stack[0]", "obj.load 4", "obj.element.pop", "obj.free"}},
                   // Negative indexes are the machine's to refuse.
                   {u"a[-1]", {"obj.load stack[0]", "obj.load -1", "obj.element.pop", "obj.free"}},
                   // The open limit reads as 2^31.
                   {u"b[2147483647]",
                    {"obj.load stack[1]", "obj.load 2147483647", "obj.element.pop", "obj.free"}},
                   {u"b[2147483648]",
                    {"obj.load stack[1]", "obj.load 2147483648"},
                    "配列の指標が範囲外です。"},
                   {u"pr[1]", {"obj.load stack[12]", "obj.load 1", "obj.element.pop", "obj.free"}},
                   {u"pr[2]",
                    {"obj.load stack[12]", "obj.load 2", "obj.element.pop"},
                    "構造体への指標が範囲外です。"},
               });
}

// An Array and a pointer want an Integer index, a Hash takes an Integer or a String. An untyped
// Reference passes as an Array index, as in a[rf], because its type is not known until the code
// runs. Refused rows stop once both operands are loaded, so no element instruction follows.
TEST(ElementReference, IndexTypesEachContainerTakes) {
    ExpectListings(
        kHead,
        {
            {u"cs[n]", {"obj.load stack[2]", "obj.load stack[9]", "obj.element.pop", "obj.free"}},
            {u"u[n]", {"obj.load stack[3]", "obj.load stack[9]", "obj.element.pop", "obj.free"}},
            {u"a[s]",
             {"obj.load stack[0]", "obj.load stack[10]"},
             "Array への指標が Integer ではありません。"},
            {u"a[rf]", {"obj.load stack[0]", "obj.load stack[15]", "obj.element.pop", "obj.free"}},
            {u"h[s]", {"obj.load stack[4]", "obj.load stack[10]", "obj.element.pop", "obj.free"}},
            {u"h[n]", {"obj.load stack[4]", "obj.load stack[9]", "obj.element.pop", "obj.free"}},
            {u"h[r]",
             {"obj.load stack[4]", "obj.load stack[11]"},
             "Hash への指標が Integer/String いずれでもありません。"},
            {u"ip[r]",
             {"obj.load stack[6]", "obj.load stack[11]"},
             "ポインタへの指標が Integer ではありません。"},
            {u"v[n]", {"obj.load stack[8]", "obj.load stack[9]"}, "void ポインタを参照しています"},
            {u"pr[n]", {"obj.load stack[12]", "obj.load stack[9]", "obj.element.pop", "obj.free"}},
            // A class without an element operator has no elements.
            {u"pl[n]", {"obj.load stack[13]", "obj.load stack[9]"}, kBadElement},
            // A native class's element operator is the machine's own.
            {u"li[n]", {"obj.load stack[14]", "obj.load stack[9]", "obj.element.pop", "obj.free"}},
            // Under strict typing only an untyped value is indexed without its class.
            {u"s[n]", {"obj.load stack[10]", "obj.load stack[9]"}, kBadElement},
            {u"rf[n]", {"obj.load stack[15]", "obj.load stack[9]", "obj.element.pop", "obj.free"}},
            {u"a[F()]", {"obj.load stack[0]", "obj.ex.call F,0"}, kBadElement},
        });
    // The option has to stand ahead of the function, so this case cannot share kHead and has its
    // own locals: s is stack 0 and n is stack 1. The same s[n] that strict typing refuses above
    // now compiles to the plain element instruction.
    ExpectListings(
        {u"Option loose type", u"Function void F()", u" String s", u" Integer n"},
        {{u"s[n]", {"obj.load stack[0]", "obj.load stack[1]", "obj.element.pop", "obj.free"}}});
}

// A pointer is indexed by its pointee's size; no multiply for one byte.
TEST(ElementReference, APointerIsIndexedByItsPointeeSize) {
    // An Integer takes 8 bytes, so ip[n] with n = 3 lies 24 bytes past the pointer: the index is
    // multiplied by 8, added to the pointer, and the sum is then turned into a reference of the
    // pointee's type. For Uint8 the factor would be 1, so the load and the multiply are left out.
    ExpectListings(
        kHead, {
                   {u"ip[n]",
                    {"obj.load stack[6]", "obj.load stack[9]", "obj.load 8", "obj.operate.mul.pop",
                     "obj.operate.add.pop", "obj.reference.Integer", "obj.free"}},
                   {u"bp[n]",
                    {"obj.load stack[7]", "obj.load stack[9]", "obj.operate.add.pop",
                     "obj.reference.Uint8", "obj.free"}},
               });
}

// In naked code the element's address is the pointer plus the scaled index, read through
// the pointee's type; containers of objects are refused.
TEST(ElementReference, NakedCode) {
    // An Int32 takes 4 bytes. The constant index 3 is folded into the displacement as 3 * 4 = 12
    // and needs no register, while the variable i is loaded into r2 and scaled by 4 within the
    // address. The parameters are read from the frame at bp+16 and bp+24. The Hash row expects no
    // code at all before the refusal.
    ExpectListings(
        {u"Function void F(Int32* p, Integer i) naked", u" Int64 z", u" Hash h"},
        {
            {u"z := p[3]", {"load.64 r1,[bp+16]", "load.int32 r2,[r1+12]"}},
            {u"z := p[i]", {"load.64 r1,[bp+16]", "load.64 r2,[bp+24]", "load.int32 r3,[r1+r2*4]"}},
            {u"h[i]", {}, "naked モードで Hash 要素を参照できません"},
        });
}

// Values a naked function cannot declare, a data table and an operator call named for the
// linker are reached only by hand.
using HandBuiltElements = MemberTest;

// Setting the flag directly takes the naked path without a naked function around it, so that an
// object Array meets the check there. Both the container and its Integer index would be accepted
// in object mode.
TEST_F(HandBuiltElements, NakedModeIndexesOnlyNakedArrays) {
    compiler.codegen.naked = true;
    ZUNExpressionValue array = ValueOf(scripttest::ArrayOf(4, IntegerOf()));
    ZUNExpressionValue index = ValueOf(IntegerOf());
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &array, &index),
                 "naked モードで Array 要素を参照できません");
}

// The result's type is worked out from the container and, for a structure, from the index as well.
// The same result value is passed to several calls in a row, and the type read after a call is the
// one that call set.
TEST_F(HandBuiltElements, AnElementIsTypedByTheContainer) {
    // Const is set on the array and not on its element type, yet the element comes out as const
    // String&: constness passes from the container down to what is read through it.
    ZUNExpressionValue array = ValueOf(scripttest::ArrayOf(-1, new ZUNString), ZUNTypeFlag::Const);
    ZUNExpressionValue index = ValueOf(IntegerOf());
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileElementReference(&result, &array, &index), nullptr);
    EXPECT_EQ(TypeText(result), "const String&");
    // With no element type given the array says nothing about its contents, so the result is a
    // reference without a type and not an error.
    ZUNExpressionValue untyped = ValueOf(scripttest::ArrayOf(-1, nullptr));
    ASSERT_EQ(compiler.CompileElementReference(&result, &untyped, &index), nullptr);
    EXPECT_TRUE(result.IsUntypedReference());
    ZUNClassInfo* pair = AddClass(target.image, u"Pair", ZUNClassFlag::Structure,
                                  {{u"key", new ZUNString}, {u"count", IntegerOf()}});
    ZUNExpressionValue structure = ValueOf(pair);
    // A constant index picks the member while compiling: 1 is count, the second of the two
    // members, hence Integer&. With the variable index further down the member is unknown until
    // the code runs, and as key and count differ in type the reference stays untyped.
    ZUNExpressionValue second = membertest::IntegerConstant(1);
    ASSERT_EQ(compiler.CompileElementReference(&result, &structure, &second), nullptr);
    EXPECT_EQ(TypeText(result), "Integer&");
    ASSERT_EQ(compiler.CompileElementReference(&result, &structure, &index), nullptr);
    EXPECT_TRUE(result.IsUntypedReference());
}

TEST_F(HandBuiltElements, AVoidOperandIsRefused) {
    ZUNExpressionValue array = ValueOf(scripttest::ArrayOf(-1, IntegerOf()));
    // A value left as constructed has no type and plays the void operand. Here it is the
    // container; the row a[F()] above covers a void index.
    ZUNExpressionValue nothing;
    ZUNExpressionValue result;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &nothing, &array), kBadElement);
}

// A data table is a structure whose elements share a default type, here Real, so an index by name
// gives Real& although the class has no member of that name to look up. A Real index is refused in
// object mode. Naked mode is switched on last, since the earlier calls need it off.
TEST_F(HandBuiltElements, ADataTableIsIndexedByPositionOrName) {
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

// Box has neither the native nor the structure flag, so its operator is compiled as an ordinary
// script function call. The 2 in the listing counts the object and the index. The result has the
// function's return type, String, and is not a reference as elements of containers are.
TEST_F(HandBuiltElements, AScriptClassElementOperatorIsCalled) {
    ZUNClassInfo* box =
        AddClass(target.image, u"Box", 0, {}, {{u"operator []", {IntegerOf()}, 0, new ZUNString}});
    ZUNExpressionValue object = ValueOf(box);
    ZUNExpressionValue index = ValueOf(IntegerOf());
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileElementReference(&result, &object, &index), nullptr);
    // The address is the linker's to fill from the function's name.
    EXPECT_EQ(Listing(), (Lines{"obj.ex.call #00000000,2"}));
    // The address in the code is still zero, so this entry under the full name Box::operator [] is
    // what lets the linker find the place to fill.
    EXPECT_EQ(target.image.functionReferences.count(u"Box::operator []"), 1u);
    EXPECT_EQ(TypeText(result), "String");
}

// The same kind of operator on a native class compiles to the element instruction in object mode,
// as the row li[n] shows. Naked code has no such instruction to fall back on, so the call returns
// a message.
TEST_F(HandBuiltElements, ANativeElementOperatorIsRefusedInNakedCode) {
    ZUNClassInfo* list = AddClass(target.image, u"List", ZUNClassFlag::Native, {},
                                  {{u"operator []", {IntegerOf()}, 0, new ZUNReference}});
    ZUNExpressionValue object = ValueOf(list);
    ZUNExpressionValue index = ValueOf(IntegerOf());
    ZUNExpressionValue result;
    compiler.codegen.naked = true;
    EXPECT_STREQ(compiler.CompileElementReference(&result, &object, &index),
                 "naked モードで native オブジェクトの要素を参照しています");
}

} // namespace
