#include "CompilerTestSupport.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compilertest::ListCode;
using compilertest::RecordingCompiler;
using compilertest::TypeText;

ZUNObject* PointerTo(ZUNObject* target) {
    auto* pointer = new ZUNPointer;
    if (target)
        pointer->TakeOver(target);
    return pointer;
}

class ExpressionValueTest : public ::testing::Test {
protected:
    std::vector<std::string> Listing() {
        compiler.codegen.target->FinishCode();
        return ListCode(*compiler.codegen.target, start);
    }

    RecordingCompiler compiler;
    std::uint32_t start = compiler.codegen.target->GetCodeLength();
};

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

TEST_F(ExpressionValueTest, DereferencingAPointerToAnIntegerGivesANakedReference) {
    ZUNExpressionValue pointer(PointerTo(new ZUNInteger(0, ZUNIntegerMask::Int16)), 0);
    ZUNExpressionValue result;
    ASSERT_EQ(nullptr, compiler.DereferencePointer(&result, pointer));
    EXPECT_EQ(std::vector<std::string>{"obj.reference.Int16"}, Listing());
    EXPECT_TRUE(result.flags & ZUNTypeFlag::Naked);
    EXPECT_TRUE(IsBoundReference(result.prototype)) << TypeText(result);
    EXPECT_EQ(typeInt16, GetExactTypeCodeOf(result.GetBaseType()));
}

TEST_F(ExpressionValueTest, DereferencingAPointerToAnArrayDecaysToItsElement) {
    auto* array = new ZUNArray;
    array->SetDefaultElement(new ZUNString);
    ZUNExpressionValue pointer(PointerTo(array), ZUNTypeFlag::Naked);
    ZUNExpressionValue result;
    ASSERT_EQ(nullptr, compiler.DereferencePointer(&result, pointer));
    EXPECT_TRUE(Listing().empty());
    EXPECT_FALSE(result.flags & ZUNTypeFlag::Naked);
    ASSERT_TRUE(result.prototype && result.prototype->typeCode == typePointer);
    EXPECT_EQ(typeString, result.GetPointeeType()->typeCode);
}

TEST_F(ExpressionValueTest, DereferenceFailures) {
    ZUNExpressionValue result;
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::NotPointerDereference),
                 compiler.DereferencePointer(&result, ZUNExpressionValue(new ZUNInteger, 0)));
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::VoidPointerDereference),
                 compiler.DereferencePointer(&result, ZUNExpressionValue(PointerTo(nullptr), 0)));
    ASSERT_EQ(nullptr,
              compiler.DereferencePointer(&result, ZUNExpressionValue(PointerTo(new ZUNArray), 0)));
    ASSERT_EQ(1u, compiler.warnings.size());
    EXPECT_EQ(ZUNMessage(ZUNMessageId::VoidArrayDereference), compiler.warnings[0].text);
}

TEST_F(ExpressionValueTest, ANakedPointerOperandIsPoppedToAnAddress) {
    auto* reference = new ZUNReference;
    reference->TakeOver(PointerTo(new ZUNInteger));
    ZUNExpressionValue value(reference, ZUNTypeFlag::Naked);
    compiler.ResolveNakedValue(&value);
    EXPECT_EQ(std::vector<std::string>{"obj.pointer.address.pop"}, Listing());
    EXPECT_EQ(0u, value.flags);
    EXPECT_EQ(typePointer, value.prototype->typeCode);
}

TEST_F(ExpressionValueTest, MemberValuesKeepOnlyTheConstBitOfTheResult) {
    ZUNExpressionValue member(new ZUNInteger(0, ZUNIntegerMask::Uint8),
                              ZUNTypeFlag::Constant | ZUNTypeFlag::Private);
    ZUNExpressionValue result(nullptr, ZUNTypeFlag::Const);
    compiler.MakeMemberValue(&result, member);
    EXPECT_EQ(std::vector<std::string>{"obj.reference.Uint8"}, Listing());
    EXPECT_EQ(ZUNTypeFlag::Const | ZUNTypeFlag::Naked, result.flags);
    EXPECT_TRUE(IsBoundReference(result.prototype));
}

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

TEST_F(ExpressionValueTest, NakedAddToTopAddsToTheTopTemporary) {
    compiler.codegen.naked = true;
    compiler.codegen.AllocateRegister();
    compiler.codegen.AllocateRegister();
    ASSERT_EQ(nullptr, compiler.EmitAddToTop(24));
    EXPECT_EQ(std::vector<std::string>{"add r17,r17,24"}, Listing());
    EXPECT_TRUE(compiler.errors.empty());
}

// A reference to a pointer held at a frame address: the pointer is loaded into a temporary
// and the dereference names the Int16 it points at, without object-mode code.
TEST_F(ExpressionValueTest, NakedDereferenceLoadsThePointerThroughItsReference) {
    compiler.codegen.naked = true;
    auto* reference = new ZUNReference;
    reference->TakeOver(PointerTo(new ZUNInteger(0, ZUNIntegerMask::Int16)));
    ZUNExpressionValue pointer(reference, 0);
    pointer.hasAddress = 1;
    pointer.baseRegister = v2FramePointer;
    pointer.displacement = -8;
    ZUNExpressionValue result;
    ASSERT_EQ(nullptr, compiler.DereferencePointer(&result, pointer));
    const std::vector<std::string> listing = Listing();
    ASSERT_EQ(1u, listing.size());
    EXPECT_EQ(std::string::npos, listing[0].find("obj.")) << listing[0];
    EXPECT_TRUE(IsBoundReference(result.prototype)) << TypeText(result);
    EXPECT_EQ(typeInt16, GetExactTypeCodeOf(result.GetBaseType()));
    EXPECT_TRUE(result.flags & ZUNTypeFlag::Naked);
    EXPECT_TRUE(result.IsInRegister() || result.hasAddress);
    EXPECT_TRUE(compiler.errors.empty());
}

TEST_F(ExpressionValueTest, NakedDereferenceOfAPointerInARegisterWritesNothing) {
    compiler.codegen.naked = true;
    const int reg = compiler.codegen.AllocateRegister();
    ZUNExpressionValue pointer(PointerTo(new ZUNReal), 0);
    pointer.SetRegister(reg);
    ZUNExpressionValue result;
    ASSERT_EQ(nullptr, compiler.DereferencePointer(&result, pointer));
    EXPECT_TRUE(Listing().empty());
    EXPECT_EQ(reg, result.GetRegister());
    EXPECT_EQ(typeReal, result.GetBaseType()->typeCode);
}

} // namespace
