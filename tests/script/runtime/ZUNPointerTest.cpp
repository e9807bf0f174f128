/*
 * Exercises references that address raw bytes inside another object by offset and element type.
 * Each test ties a reference to a target on the stack, then reads through it, clears it or copies
 * it. Duplicating an element reference yields a new value object, while duplicating a pointer
 * yields another pointer to the same place. Tied references are linked into their target's list of
 * referrers, so the tests also check that this list stays right.
 */
#include "script/runtime/values/ZUNPointer.h"

#include "ScriptValueSupport.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <gtest/gtest.h>

#include <memory>

using namespace scripttest;

namespace {

// A PointerReference to the element at `offset` of the target.
std::unique_ptr<ZUNPointerReference> ElementOf(ZUNObject& target, std::int32_t offset,
                                               std::int32_t type) {
    auto element = std::make_unique<ZUNPointerReference>(offset, type);
    element->SetReferent(&target, nullptr);
    return element;
}

} // namespace

TEST(ZUNPointer, AnElementReadsAsItsType) {
    // On a little-endian machine the eight bytes are FF FF DE C0 00 00 00 00. Offset 0 therefore
    // reads as 255 or -1 depending on sign, offset 2 as 0xC0DE, and offset 4 as the zero upper
    // half.
    ZUNInteger bytes(0x00000000C0DEFFFF);
    const struct {
        std::int32_t offset, type;
        std::int64_t value;
    } cases[] = {{0, typeUint8, 255},
                 {0, typeInt8, -1},
                 {0, typeBoolean, -1},
                 {2, typeUint16, 0xC0DE},
                 {0, typeInt32, static_cast<std::int32_t>(0xC0DEFFFF)},
                 {0, typeUint32, 0xC0DEFFFF},
                 {4, typeUint32, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<ZUNObject> value(ElementOf(bytes, c.offset, c.type)->Duplicate());
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(value->typeCode, typeInteger);
        EXPECT_EQ(static_cast<ZUNInteger*>(value.get())->value, c.value);
    }
    ZUNReal real(2.5);
    std::unique_ptr<ZUNObject> copy(ElementOf(real, 0, typeDouble)->Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<ZUNReal*>(copy.get())->value, 2.5);
    // An Int64 at offset 4 would need bytes 4 to 11, but the Integer's value has only eight.
    EXPECT_EQ(ElementOf(bytes, 4, typeInt64)->Duplicate(), nullptr) << "past the end";
    EXPECT_EQ(ElementOf(bytes, 0, typeString)->Duplicate(), nullptr) << "no element type";
    EXPECT_EQ(ZUNPointerReference(0, typeInt8).Duplicate(), nullptr) << "no target";
}

TEST(ZUNPointer, ClearingKeepsOnlyTheOffset) {
    ZUNInteger target;
    auto element = ElementOf(target, 4, typeInt32);
    element->pointsToConst = true;
    element->ClearContents(nullptr);
    EXPECT_EQ(element->referent, nullptr);
    EXPECT_EQ(target.firstReferrer, nullptr);
    EXPECT_EQ(element->elementType, 0);
    EXPECT_FALSE(element->pointsToConst);
    EXPECT_EQ(element->byteOffset, 4);
}

TEST(ZUNPointer, APointerCopyPointsAtTheSamePlace) {
    ZUNInteger target;
    ZUNPointer pointer(6, typeInt16, true);
    pointer.SetReferent(&target, nullptr);
    std::unique_ptr<ZUNObject> copy(pointer.Duplicate());
    auto* other = DynamicCastToPointer(copy.get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->typeCode, typePointer);
    EXPECT_EQ(other->referent, &target);
    EXPECT_EQ(other->byteOffset, 6);
    EXPECT_EQ(other->elementType, typeInt16);
    EXPECT_TRUE(other->pointsToConst);
    EXPECT_EQ(other->ownedObject, nullptr);
    // Both pointers must now be in the target's list, since the copy registers itself as well.
    ExpectReferrerListsSound({&target, &pointer, other});
    EXPECT_EQ(std::u16string(other->GetTypeName()), u"Pointer");
    EXPECT_STREQ(other->GetClassName(), "ZUNPointer");
    EXPECT_NE(DynamicCastToPointerReference(other), nullptr);
    EXPECT_NE(other->DynamicCast("ZUNReference"), nullptr);
    // The cast works one way only: a pointer passes as a pointer reference, but a plain pointer
    // reference isn't a pointer.
    ZUNPointerReference element;
    EXPECT_EQ(DynamicCastToPointer(&element), nullptr);
    EXPECT_EQ(element.typeCode, typePointerReference);
    EXPECT_EQ(std::u16string(element.GetTypeName()), u"PointerReference");
}
