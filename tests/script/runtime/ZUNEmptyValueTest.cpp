#include "script/runtime/values/ZUNEmptyValue.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<ZUNObject> Made(ZUNObjectType code, ZUNTypeSet accepted,
                                std::uint64_t mask = ZUNIntegerMask::Integer) {
    return std::unique_ptr<ZUNObject>(NewEmptyValue(code, accepted, mask));
}

// Every value kind comes out as itself; a float is a Real that remembers its width.
TEST(ZUNEmptyValue, MakesEachValueKindEmpty) {
    const ZUNObjectType kinds[] = {typeReference, typeInteger, typeReal,
                                   typeString,    typePointer, typePointerReference,
                                   typeArray,     typeHash,    typeBuffer};
    for (ZUNObjectType kind : kinds) {
        auto made = Made(kind, ZUNTypes({kind}));
        ASSERT_NE(made, nullptr) << kind;
        EXPECT_EQ(made->typeCode, kind);
    }
    auto single = Made(typeFloat, ZUNTypes({typeFloat}));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->typeCode, typeReal);
    EXPECT_EQ(static_cast<ZUNReal*>(single.get())->subCode, typeFloat);
    auto integer = Made(typeInteger, ZUNTypes({typeInteger}), ZUNIntegerMask::Uint8);
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(static_cast<ZUNInteger*>(integer.get())->mask, ZUNIntegerMask::Uint8);
    EXPECT_EQ(static_cast<ZUNInteger*>(integer.get())->value, 0);
}

// A code the caller does not accept, a code that is no value kind and a code past the set's
// bits all make nothing.
TEST(ZUNEmptyValue, RefusesCodesOutsideTheAcceptedSet) {
    const ZUNTypeSet numbers = ZUNTypes({typeInteger, typeReal});
    EXPECT_EQ(Made(typeString, numbers), nullptr);
    EXPECT_EQ(Made(typeFloat, numbers), nullptr);
    EXPECT_EQ(Made(typeObject, ~ZUNTypeSet(0)), nullptr);
    EXPECT_EQ(Made(typeBoolean, ~ZUNTypeSet(0)), nullptr);
    EXPECT_EQ(Made(ZUNObjectType(200), ~ZUNTypeSet(0)), nullptr);
    EXPECT_EQ(Made(ZUNObjectType(-1), ~ZUNTypeSet(0)), nullptr);
}

} // namespace
