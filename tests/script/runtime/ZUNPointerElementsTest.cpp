/*
 * Checks the functions that treat a few raw bytes as one typed element: its size and class by type
 * code, storing integers and reals, and loading them back. Most tests are tables whose rows go
 * through StoreInteger or StoreReal, which write into a zeroed buffer and read the same bytes back
 * both as an integer and as a real. ExpectStored then compares all three outcomes. The last test
 * walks the codes 0 to 21 over edge values and computes the expected integers itself, without a
 * table.
 */
#include "script/runtime/values/ZUNPointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Besides being a limit, this is what a real turns into when no 64-bit integer can hold it: NaN,
// the infinities, and values such as 1e300.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stores through the accessor, then reads the element both ways.
struct Stored {
    // 0 when the value was stored, 1 when the code does not accept this kind of value.
    int refused;
    std::int64_t integer;
    double real;
};

// Eight bytes fit the widest element. They start as zero, so after a refused store an accepted
// load shows 0 unless something was written anyway. The braces evaluate left to right, but the
// store must still come first, in its own statement.
Stored StoreInteger(std::int32_t code, std::int64_t value) {
    unsigned char element[8] = {};
    const int refused = PointerStoreInteger(code, element, value);
    return {refused, PointerLoadInteger(code, element), PointerLoadReal(code, element)};
}

Stored StoreReal(std::int32_t code, double value) {
    unsigned char element[8] = {};
    const int refused = PointerStoreReal(code, element, value);
    return {refused, PointerLoadInteger(code, element), PointerLoadReal(code, element)};
}

void ExpectStored(const Stored& got, const Stored& want) {
    EXPECT_EQ(got.refused, want.refused);
    EXPECT_EQ(got.integer, want.integer);
    // NaN never equals itself, so a wanted NaN needs its own test. The plain comparison would fail
    // even for a correct result.
    if (std::isnan(want.real))
        EXPECT_TRUE(std::isnan(got.real));
    else
        EXPECT_EQ(got.real, want.real);
}

} // namespace

TEST(ZUNPointerElements, SizesAndClasses) {
    // Size 0 and class none go together. They cover the object-like types as well as codes that
    // name no element at all, including one below zero, so any code may be asked about without
    // checking it first.
    const struct {
        std::int32_t code, size;
        ZUNElementClass kind;
    } cases[] = {
        {typeInteger, 8, ZUNElementClass::integer},
        {typeInt64, 8, ZUNElementClass::integer},
        {typeReal, 8, ZUNElementClass::real},
        {typeDouble, 8, ZUNElementClass::real},
        {typeFloat, 4, ZUNElementClass::real},
        {typeBoolean, 1, ZUNElementClass::integer},
        {typeInt8, 1, ZUNElementClass::integer},
        {typeUint8, 1, ZUNElementClass::integer},
        {typeInt16, 2, ZUNElementClass::integer},
        {typeUint16, 2, ZUNElementClass::integer},
        {typeInt32, 4, ZUNElementClass::integer},
        {typeUint32, 4, ZUNElementClass::integer},
        {typeObject, 0, ZUNElementClass::none},
        {typeString, 0, ZUNElementClass::none},
        {typePointer, 0, ZUNElementClass::none},
        {typePointerReference, 0, ZUNElementClass::none},
        {9, 0, ZUNElementClass::none},
        {22, 0, ZUNElementClass::none},
        {-1, 0, ZUNElementClass::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(GetPointerElementSize(c.code), c.size);
        EXPECT_EQ(GetPointerElementClass(c.code), c.kind);
    }
}

TEST(ZUNPointerElements, IntegersStoredAndReadBack) {
    // Narrow types keep the low bytes: 256 is 0x100 and leaves 0 in a Uint8, and 255 in an Int8
    // reads back as -1. A Boolean stores any nonzero value as all ones, so 5 reads as -1, yet its
    // real reading is 0.0. kMax in a Real rounds up to 2^63, which no longer fits an integer and
    // reads back as kMin, and 16777217 in a Float rounds to 16777216.
    const struct {
        std::int32_t code;
        std::int64_t value;
        Stored want;
    } cases[] = {
        {typeUint8, 256, {0, 0, 0.0}},
        {typeUint8, -1, {0, 255, 255.0}},
        {typeInt8, 255, {0, -1, -1.0}},
        {typeBoolean, 5, {0, -1, 0.0}},
        {typeBoolean, 0, {0, 0, 0.0}},
        {typeInt16, 32768, {0, -32768, -32768.0}},
        {typeUint16, -1, {0, 65535, 65535.0}},
        {typeInt32, std::int64_t{1} << 31, {0, -(std::int64_t{1} << 31), -2147483648.0}},
        {typeUint32, std::int64_t{1} << 31, {0, std::int64_t{1} << 31, 2147483648.0}},
        {typeInteger, kMin, {0, kMin, -9223372036854775808.0}},
        {typeInt64, kMax, {0, kMax, 9223372036854775807.0}},
        {typeReal, kMax, {0, kMin, 9223372036854775808.0}},
        {typeFloat, 16777217, {0, 16777216, 16777216.0}},
        {typeString, 1, {1, 0, 0.0}},
        {typeObject, 1, {1, 0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value);
        ExpectStored(StoreInteger(c.code, c.value), c.want);
    }
}

TEST(ZUNPointerElements, RealsStoredAndReadBack) {
    // Storing a real in an integer type truncates toward zero and then keeps the low bytes: -1.0
    // becomes 65535 in a Uint16, and 1e300 first becomes kMin, whose lowest byte is 0. Float
    // narrows, so 1e300 turns into infinity. Boolean accepts integers but refuses a real, so a
    // caller has to convert before storing.
    const struct {
        std::int32_t code;
        double value;
        Stored want;
    } cases[] = {
        {typeInt32, 0.5, {0, 0, 0.0}},
        {typeInt32, -0.5, {0, 0, 0.0}},
        {typeInt32, -1.5, {0, -1, -1.0}},
        {typeInt8, 1e300, {0, 0, 0.0}},
        {typeInt64, kNaN, {0, kMin, -9223372036854775808.0}},
        {typeInteger, -kInf, {0, kMin, -9223372036854775808.0}},
        {typeUint16, -1.0, {0, 65535, 65535.0}},
        {typeFloat, 1e300, {0, kMin, kInf}},
        {typeFloat, 0.1, {0, 0, static_cast<double>(0.1f)}},
        {typeDouble, -kInf, {0, kMin, -kInf}},
        {typeReal, kNaN, {0, kMin, kNaN}},
        {typeReal, 2.5, {0, 2, 2.5}},
        {typeBoolean, 0.5, {1, 0, 0.0}},
        {typeString, 0.5, {1, 0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value);
        ExpectStored(StoreReal(c.code, c.value), c.want);
    }
}

TEST(ZUNPointerElements, TruncationTowardZeroWithinTheRange) {
    // -2^63 is exactly representable, so kMin is the true value here. On the next line it is the
    // answer for 2^63, one past the range, so the result alone does not tell the two apart.
    EXPECT_EQ(TruncateToInteger(-9223372036854775808.0), kMin);
    EXPECT_EQ(TruncateToInteger(9223372036854775808.0), kMin);
    // This is 2^63 - 1024, the greatest double below 2^63, and it must convert exactly.
    EXPECT_EQ(TruncateToInteger(9223372036854774784.0), 9223372036854774784);
    EXPECT_EQ(TruncateToInteger(-2.9), -2);
}

TEST(ZUNPointerElements, EveryCodeOverEdgeValues) {
    const std::int64_t integers[] = {0,    1,   -1, 255, 256, 32767, -32768, std::int64_t{1} << 31,
                                     kMax, kMin};
    const double reals[] = {0.0, 0.5, -0.5, 1e300, -1e300, kNaN, kInf, -kInf, 255.0, -32768.0};
    for (std::int32_t code = 0; code < 22; ++code) {
        SCOPED_TRACE(code);
        const std::int32_t size = GetPointerElementSize(code);
        const bool integerClass = GetPointerElementClass(code) == ZUNElementClass::integer;
        for (const std::int64_t v : integers) {
            const Stored got = StoreInteger(code, v);
            // Refusal depends on the size alone: the real types accept integers as well.
            EXPECT_EQ(got.refused, size == 0 ? 1 : 0);
            // A Boolean does not keep the low bytes but becomes 0 or -1, and real types may round,
            // so the formula below holds for neither.
            if (!integerClass || code == typeBoolean || size == 0)
                continue;
            // The low bytes come back, widened by the code's sign.
            const unsigned bits = 8u * static_cast<unsigned>(size);
            // Shifting a 64-bit value by 64 is undefined, so the full width gets a branch without
            // a mask. With 8 bits, the mask is 0xFF and 256 gives 0.
            const auto low = bits == 64
                                 ? static_cast<std::uint64_t>(v)
                                 : static_cast<std::uint64_t>(v) & ((std::uint64_t{1} << bits) - 1);
            const bool isSigned = code == typeInteger || code == typeInt64 || code == typeInt8 ||
                                  code == typeInt16 || code == typeInt32;
            // For an Int8 given 255, low is 0xFF with its top bit set, so the upper 56 bits are
            // filled with ones and the result is -1. A Uint8 skips this and stays 255.
            const std::int64_t widened =
                isSigned && bits < 64 && (low >> (bits - 1))
                    ? static_cast<std::int64_t>(low | ~((std::uint64_t{1} << bits) - 1))
                    : static_cast<std::int64_t>(low);
            EXPECT_EQ(got.integer, widened) << v;
        }
        for (const double d : reals)
            StoreReal(code, d); // no conversion may leave the defined range
    }
}
