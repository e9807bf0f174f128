#include "SourceListingSupport.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::ListCode;
using compilertest::RecordingCompiler;

class ExpressionValueTest : public ::testing::Test {
protected:
    std::vector<std::string> Listing() {
        compiler.codegen.target->FinishCode();
        return ListCode(*compiler.codegen.target, start);
    }

    RecordingCompiler compiler;
    std::uint32_t start = compiler.codegen.target->GetCodeLength();
};

// The value record's own bookkeeping, which no listing shows.
TEST_F(ExpressionValueTest, ACopyOwnsItsPrototype) {
    auto original = std::make_unique<ZUNExpressionValue>(new ZUNInteger(5), ZUNTypeFlag::Constant);
    original->SetRegister(3);
    ZUNExpressionValue copy(*original);
    EXPECT_NE(original->prototype, copy.prototype);
    ZUNExpressionValue assigned;
    assigned.CopyFrom(copy);
    copy.SetType(nullptr, 0);
    EXPECT_EQ(5, static_cast<ZUNInteger*>(assigned.prototype)->value);
    EXPECT_EQ(3, assigned.GetRegister());
    original.reset();
    EXPECT_EQ(5, static_cast<ZUNInteger*>(assigned.prototype)->value);
}

TEST_F(ExpressionValueTest, SetTypeForgetsTheRegisterAndTheAddress) {
    ZUNExpressionValue value(new ZUNInteger, 0);
    value.SetRegister(4);
    ZUNExpressionValue addressed;
    addressed.hasAddress = 1;
    addressed.baseRegister = 2;
    addressed.displacement = 16;
    value.CopyAddressFrom(addressed);
    value.SetType(new ZUNReal, ZUNTypeFlag::Const);
    EXPECT_FALSE(value.IsInRegister());
    EXPECT_EQ(-1, value.GetRegister());
    EXPECT_EQ(0, value.hasAddress);
    EXPECT_EQ(-1, value.baseRegister);
    EXPECT_EQ(0, value.displacement);
    EXPECT_EQ(ZUNTypeFlag::Const, value.flags);
}

TEST_F(ExpressionValueTest, UntypedReferences) {
    EXPECT_TRUE(ZUNExpressionValue(new ZUNReference, 0).IsUntypedReference());
    auto* outer = new ZUNReference;
    outer->TakeOver(new ZUNReference);
    EXPECT_TRUE(ZUNExpressionValue(outer, 0).IsUntypedReference());
    auto* bound = new ZUNReference;
    bound->TakeOver(new ZUNInteger);
    EXPECT_FALSE(ZUNExpressionValue(bound, 0).IsUntypedReference());
    EXPECT_TRUE(ZUNExpressionValue().IsVoid());
}

// The mask's sign bit decides the fill: 0x80 under the unsigned byte mask stays 0x80.
TEST_F(ExpressionValueTest, MaskedStoreFillsOnlyFromTheSignBit) {
    ZUNInteger byte(0, ZUNIntegerMask::Uint8);
    byte.Store(0x80);
    EXPECT_EQ(0x80, byte.value);
    ZUNInteger signedByte(0, ZUNIntegerMask::Int8);
    signedByte.Store(0x80);
    EXPECT_EQ(0, signedByte.value) << "0x80 keeps only the 7 magnitude bits and a clear sign";
    signedByte.Store(-128);
    EXPECT_EQ(-128, signedByte.value);
}

// Storage in the object and the offset helper are written by declarations and member
// reads only as parts of larger code, so they are called directly.
TEST_F(ExpressionValueTest, CreatedVariablesNameTheirTypeByCode) {
    ZUNTypeInfo uint16;
    uint16.SetPrototype(new ZUNInteger(0, ZUNIntegerMask::Uint16));
    ASSERT_EQ(nullptr, compiler.EmitCreateVariable(storageStack, u"a", uint16));
    ZUNTypeInfo real;
    real.SetPrototype(new ZUNReal);
    ASSERT_EQ(nullptr, compiler.EmitCreateVariable(storageThis, u"b", real));
    ASSERT_EQ(nullptr, compiler.EmitAddToTop(8));
    EXPECT_EQ((std::vector<std::string>{"obj.new.stack Uint16 a", "obj.new.this Real b",
                                        "obj.pointer.offset 8", "obj.reference.Object"}),
              Listing());
}

// The parser refuses '*' on a non-pointer before the dereference sees it.
TEST_F(ExpressionValueTest, DereferencingANonPointerIsRefused) {
    ZUNExpressionValue result;
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::NotPointerDereference),
                 compiler.DereferencePointer(&result, ZUNExpressionValue(new ZUNInteger, 0)));
}

// Only a larger construct leaves an address on top of a taken temporary.
TEST_F(ExpressionValueTest, NakedAddToTopAddsToTheTopTemporary) {
    compiler.codegen.naked = true;
    compiler.codegen.AllocateRegister();
    compiler.codegen.AllocateRegister();
    ASSERT_EQ(nullptr, compiler.EmitAddToTop(24));
    EXPECT_EQ(std::vector<std::string>{"add r17,r17,24"}, Listing());
    EXPECT_TRUE(compiler.errors.empty());
}

// Dereferences and member values, from source text.
TEST(ExpressionValueFromSource, DereferencesInObjectCode) {
    const std::vector<std::u16string> head = {
        u"Class Naked Cell",  u"Public",     u" Int64 tag",    u" Uint8 u",           u"EndClass",
        u"Function void F()", u" Int16* p",  u" Integer n",    u" Array<String>* sp", u" Array* ap",
        u" Void* v",          u" Int16** q", u" const Cell cc"};
    compilertest::ExpectListings(
        head,
        {
            // A pointer to an Integer type gives a naked reference of its width.
            {u"*p", {"obj.load stack[0]", "obj.reference.Int16", "obj.free"}},
            {u"n := sizeof *p",
             {"obj.load stack[1]", "obj.load stack[0]", "obj.reference.Int16", "obj.free",
              "obj.load 2", "obj.store.pop", "obj.free"}},
            // A pointer to an Array decays to a pointer to its element, without code.
            {u"*sp", {"obj.load stack[2]", "obj.free"}},
            {u"*n", {"obj.load stack[1]"}, "ポインタでない型への '*' アドレス参照です"},
            {u"*v", {"obj.load stack[4]"}, ZUNMessage(ZUNMessageId::VoidPointerDereference)},
            // A naked pointer operand is popped to an address before it is indexed.
            {u"(*q)[0]",
             {"obj.load stack[5]", "obj.reference.Integer", "obj.pointer.address.pop", "obj.load 0",
              "obj.load 2", "obj.operate.mul.pop", "obj.operate.add.pop", "obj.reference.Int16",
              "obj.free"}},
            // A member of a naked structure is a naked reference of its type; a const
            // object's member stays const.
            {u"cc.u",
             {"obj.load stack[6]", "obj.pointer.offset 8", "obj.reference.Uint8", "obj.free"}},
            {u"cc.u := 1",
             {"obj.load stack[6]", "obj.pointer.offset 8", "obj.reference.Uint8", "obj.load 1"},
             "不変オブジェクトへ変更を加えようとしています。"},
            {u" Uint16 a", {"obj.new.stack Uint16 a"}},
        });
    compilertest::ExpectWarnings(head,
                                 {{u"*ap", {ZUNMessage(ZUNMessageId::VoidArrayDereference)}}});
}

// Naked code reads through the pointer it loaded from the frame: one load, no object code.
TEST(ExpressionValueFromSource, NakedDereferences) {
    compilertest::ExpectListings(
        {u"Function void F(Int16* p, Int16** q, Real* rp) naked", u" Int64 z", u" Real y"},
        {
            {u"z := *p", {"load.64 r1,[bp+16]", "load.int16 r2,[r1]"}},
            {u"y := *rp", {"load.64 r1,[bp+32]", "load.64 r2,[r1]"}},
        });
}

} // namespace
