// The naked elements a typed pointer reads and writes: sizes, classes and the accessors,
// with every numeric conversion written out.
#include "script/runtime/values/ZUNPointer.h"

#include <cmath>
#include <cstring>

namespace {

struct ElementKind {
    std::int32_t size;
    ZUNElementClass kind;
};

// KindOf is asked only about codes from 0 to 21; a negative code, or one of 22 and above, gets
// size 0 and class none.
constexpr std::int32_t kElementCodes = 22;

ElementKind KindOf(std::int32_t code) {
    switch (code) {
    case typeInteger:
    case typeInt64:
        return {8, ZUNElementClass::integer};
    case typeReal:
    case typeDouble:
        return {8, ZUNElementClass::real};
    case typeFloat:
        return {4, ZUNElementClass::real};
    case typeBoolean:
    case typeInt8:
    case typeUint8:
        return {1, ZUNElementClass::integer};
    case typeInt16:
    case typeUint16:
        return {2, ZUNElementClass::integer};
    case typeInt32:
    case typeUint32:
        return {4, ZUNElementClass::integer};
    default:
        return {0, ZUNElementClass::none};
    }
}

// Copies the bytes out because an element may start at any byte offset: a direct load through a
// typed pointer would need the alignment of T.
template <class T> T ReadAs(const void* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The constant 0 is the success code that the store functions pass straight on; kRefused is its
// counterpart.
template <class T> int WriteAs(void* bytes, T value) {
    std::memcpy(bytes, &value, sizeof value);
    return 0;
}

constexpr int kRefused = 1;

// The low bits of a 64-bit value into an element of that width.
int StoreLowBits(std::int32_t code, void* element, std::int64_t value) {
    // Signed and unsigned elements share a case because their low bits are the same: 300 (0x12C)
    // leaves 44 (0x2C) in one byte, and -1 leaves 0xFFFF in two. The default writes eight bytes,
    // so callers must first make sure that the code is of integer class.
    const auto bits = static_cast<std::uint64_t>(value);
    switch (KindOf(code).size) {
    case 1:
        return WriteAs(element, static_cast<std::uint8_t>(bits));
    case 2:
        return WriteAs(element, static_cast<std::uint16_t>(bits));
    case 4:
        return WriteAs(element, static_cast<std::uint32_t>(bits));
    default:
        return WriteAs(element, bits);
    }
}

} // namespace

std::int64_t TruncateToInteger(double value) {
    // Written as a negated range test so that NaN, which fails both comparisons, also ends at
    // INT64_MIN. The cast below is undefined outside the range; within it the fraction is dropped,
    // so -2.7 gives -2.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

std::int32_t GetPointerElementSize(std::int32_t elementType) {
    return elementType >= 0 && elementType < kElementCodes ? KindOf(elementType).size : 0;
}

ZUNElementClass GetPointerElementClass(std::int32_t elementType) {
    return elementType >= 0 && elementType < kElementCodes ? KindOf(elementType).kind
                                                           : ZUNElementClass::none;
}

std::int64_t PointerLoadInteger(std::int32_t code, const void* p) {
    switch (code) {
    case typeInteger:
    case typeInt64:
        return ReadAs<std::int64_t>(p);
    case typeReal:
    case typeDouble:
        return TruncateToInteger(ReadAs<double>(p));
    case typeFloat:
        return TruncateToInteger(ReadAs<float>(p));
    case typeBoolean:
        // Any nonzero byte counts as true and loads as -1, so 0x01 and 0xFF read alike.
        return ReadAs<std::uint8_t>(p) ? -1 : 0;
    case typeInt8:
        // The signed reads extend the sign: the byte 0xFF gives -1 here and 255 as typeUint8.
        return ReadAs<std::int8_t>(p);
    case typeUint8:
        return ReadAs<std::uint8_t>(p);
    case typeInt16:
        return ReadAs<std::int16_t>(p);
    case typeUint16:
        return ReadAs<std::uint16_t>(p);
    case typeInt32:
        return ReadAs<std::int32_t>(p);
    case typeUint32:
        return ReadAs<std::uint32_t>(p);
    default:
        return 0;
    }
}

double PointerLoadReal(std::int32_t code, const void* p) {
    switch (GetPointerElementClass(code)) {
    case ZUNElementClass::real:
        return code == typeFloat ? ReadAs<float>(p) : ReadAs<double>(p);
    case ZUNElementClass::integer:
        // A Boolean element is of integer class but has no real value: it loads as 0.0 whatever
        // its byte holds, and PointerStoreReal refuses it.
        return code == typeBoolean ? 0.0 : static_cast<double>(PointerLoadInteger(code, p));
    default:
        return 0.0;
    }
}

int PointerStoreInteger(std::int32_t code, void* p, std::int64_t value) {
    switch (code) {
    case typeReal:
    case typeDouble:
        return WriteAs(p, static_cast<double>(value));
    case typeFloat:
        return WriteAs(p, static_cast<float>(value));
    case typeBoolean:
        // All eight bits are set for true, the one-byte form of the -1 that PointerLoadInteger
        // returns.
        return WriteAs(p, static_cast<std::uint8_t>(value ? 0xFF : 0));
    default:
        // Must come before StoreLowBits, which would write eight bytes for an unknown code.
        if (GetPointerElementClass(code) != ZUNElementClass::integer)
            return kRefused;
        return StoreLowBits(code, p, value);
    }
}

int PointerStoreReal(std::int32_t code, void* p, double value) {
    switch (code) {
    case typeReal:
    case typeDouble:
        return WriteAs(p, value);
    case typeFloat:
        return WriteAs(p, static_cast<float>(value));
    case typeBoolean:
        return kRefused;
    default:
        if (GetPointerElementClass(code) != ZUNElementClass::integer)
            return kRefused;
        // The fraction goes first, then the high bits: 300.7 becomes 300 and leaves 44 in a byte.
        // NaN becomes INT64_MIN, whose low 32 bits are zero, so narrower elements receive 0.
        return StoreLowBits(code, p, TruncateToInteger(value));
    }
}
