/*
 * Checks how a script integer behaves: a 64-bit value paired with a mask that gives it its script
 * type and is applied to what gets stored. The tests drive a ZUNInteger through its operators
 * directly, or through member functions by name with the fixture's Call, then compare the stored
 * value, the mask and whatever was handed back. Operators, member calls, loading and saving report
 * failure as a message string and success as nullptr. Some operators leave a second object in
 * promotedResult, which these tests take out and free, while member functions leave their answer
 * in the fixture's result.
 */
#include "script/runtime/values/ZUNInteger.h"

#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "ScriptValueSupport.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using scripttest::Dump;
using scripttest::ScriptValueTest;
using scripttest::Text;

// The width is the number of bits a rotation turns within, sign included. int8 has width 8
// although its mask keeps seven magnitude bits plus bit 63, and boolean has width 1 because it
// holds the sign alone.
struct IntegerType {
    const char* name;
    std::uint64_t mask;
    int width;
};

const IntegerType kTypes[] = {
    {"Integer", ZUNIntegerMask::Integer, 64}, {"boolean", ZUNIntegerMask::Boolean, 1},
    {"int8", ZUNIntegerMask::Int8, 8},        {"uint8", ZUNIntegerMask::Uint8, 8},
    {"int16", ZUNIntegerMask::Int16, 16},     {"uint16", ZUNIntegerMask::Uint16, 16},
    {"int32", ZUNIntegerMask::Int32, 32},     {"uint32", ZUNIntegerMask::Uint32, 32},
};

class ZUNIntegerTest : public ScriptValueTest {
protected:
    // The operand is allocated here and not deleted, because a successful Operate takes it over. A
    // code that is expected to fail must not go through this helper, since a refused operand stays
    // with the caller and would leak.
    std::int64_t Apply(std::int64_t value, std::uint64_t mask, int code, std::int64_t operand) {
        ZUNInteger integer(value, mask);
        EXPECT_EQ(integer.Operate(&context, code, new ZUNInteger(operand)), nullptr);
        return integer.value;
    }
};

} // namespace

// The mask keeps the low bits, and a negative value keeps its sign if the mask has bit 63, which
// fills everything above the magnitude with ones. For int8, 200 is 0xC8, whose low seven bits are
// 0x48 or 72, with no sign to carry. -200 ends in 0x38 and is negative, so it becomes -72, while
// uint8 has no sign bit and stores 56. boolean holds nothing but the sign, which is why 1 turns
// into 0 and -1 survives.
TEST_F(ZUNIntegerTest, AssignmentKeepsOnlyWhatTheMaskHolds) {
    const struct {
        std::uint64_t mask;
        std::int64_t assigned, stored;
    } cases[] = {
        {ZUNIntegerMask::Int8, 200, 72},
        {ZUNIntegerMask::Int8, -200, -72},
        {ZUNIntegerMask::Int8, 300, 44},
        {ZUNIntegerMask::Uint8, 200, 200},
        {ZUNIntegerMask::Uint8, -200, 56},
        {ZUNIntegerMask::Uint8, 300, 44},
        {ZUNIntegerMask::Uint8, -1, 255},
        {ZUNIntegerMask::Boolean, 1, 0},
        {ZUNIntegerMask::Boolean, -1, -1},
        {ZUNIntegerMask::Int32, INT64_MIN, INT32_MIN + 0LL},
        {ZUNIntegerMask::Integer, INT64_MIN, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mask << " " << std::dec << c.assigned);
        ZUNInteger variable(0, c.mask);
        EXPECT_EQ(variable.Move(&context, new ZUNInteger(c.assigned)), nullptr);
        EXPECT_EQ(variable.value, c.stored);
        EXPECT_EQ(variable.mask, c.mask) << "the type stays";
    }
}

// Results are computed in 64 bits and cut by the mask afterwards. The largest int32 plus 1 is
// 0x80000000: bit 31 lies outside the mask and bit 63 is clear, so 0 remains rather than the
// smallest int32. Counts of 64 and 200 push every bit out, leaving 0 or copies of the sign, yet
// 256 acts as 0. INT64_MIN divided by -1 has no 64-bit quotient and is undefined in plain C++, so
// the wrapped answer has to be produced on purpose.
TEST_F(ZUNIntegerTest, ArithmeticWrapsAndIsMaskedWithoutOverflowChecks) {
    const struct {
        const char* what;
        std::int64_t value;
        std::uint64_t mask;
        int code;
        std::int64_t operand, result;
    } cases[] = {
        {"largest Integer + 1", INT64_MAX, ZUNIntegerMask::Integer, binaryAdd, 1, INT64_MIN},
        {"largest int32 + 1", INT32_MAX, ZUNIntegerMask::Int32, binaryAdd, 1, 0},
        {"largest uint8 + 1", 255, ZUNIntegerMask::Uint8, binaryAdd, 1, 0},
        {"smallest - 1", INT64_MIN, ZUNIntegerMask::Integer, binarySubtract, 1, INT64_MAX},
        {"product's low bits", INT64_MAX, ZUNIntegerMask::Integer, binaryMultiply, 2, -2},
        {"MIN / -1", INT64_MIN, ZUNIntegerMask::Integer, binaryDivide, -1, INT64_MIN},
        {"MIN mod -1", INT64_MIN, ZUNIntegerMask::Integer, binaryModulo, -1, 0},
        {"division truncates", -7, ZUNIntegerMask::Integer, binaryDivide, 2, -3},
        {"remainder has the dividend's sign", -7, ZUNIntegerMask::Integer, binaryModulo, 2, -1},
        {"sll 63", 1, ZUNIntegerMask::Integer, binaryShiftLeft, 63, INT64_MIN},
        {"sll 64", 1, ZUNIntegerMask::Integer, binaryShiftLeft, 64, 0},
        {"sll 200", 1, ZUNIntegerMask::Integer, binaryShiftLeft, 200, 0},
        {"sll 256 is sll 0", 5, ZUNIntegerMask::Integer, binaryShiftLeft, 256, 5},
        {"sra 63 of negative", -8, ZUNIntegerMask::Integer, binaryShiftRight, 63, -1},
        {"sra 64 of negative", -8, ZUNIntegerMask::Integer, binaryShiftRight, 64, -1},
        {"sra 200 of negative", -8, ZUNIntegerMask::Integer, binaryShiftRight, 200, -1},
        {"sra 64 of positive", 8, ZUNIntegerMask::Integer, binaryShiftRight, 64, 0},
        {"sra 63 of largest", INT64_MAX, ZUNIntegerMask::Integer, binaryShiftRight, 63, 0},
        {"xor", 0b1100, ZUNIntegerMask::Integer, binaryXor, 0b1010, 0b0110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Apply(c.value, c.mask, c.code, c.operand), c.result);
    }
}

TEST_F(ZUNIntegerTest, DivisionByZeroFailsAndKeepsValueAndOperand) {
    for (int code : {binaryDivide, binaryModulo}) {
        SCOPED_TRACE(code);
        ZUNInteger integer(7);
        // The operand can live on the stack because a refused operand is not taken over. If a
        // failing call kept it, the pool count below would no longer be 0.
        ZUNInteger zero(0);
        EXPECT_STREQ(integer.Operate(&context, code, &zero), "零除算エラー。\n");
        EXPECT_EQ(integer.value, 7);
        EXPECT_EQ(context.integerPool.GetCount(), 0u) << "a failed operand stays the caller's";
    }
    // No operator answers to binary code 12 or unary code 8. Each refusal has its own message, and
    // the value must come through both unchanged.
    ZUNInteger integer(7);
    ZUNInteger two(2);
    EXPECT_STREQ(integer.Operate(&context, 12, &two), "未定義の二項演算子です。");
    EXPECT_STREQ(integer.UnaryOperate(&context, 8), "Integer 型に未定義の単項演算子です。");
    EXPECT_EQ(integer.value, 7);
}

namespace {

// A true rotation of the low w bits.
std::uint64_t Rotated(std::uint64_t bits, int width, int left) {
    // Shifting a 64-bit value by 64 is undefined, so the full width gets its mask directly instead
    // of through the shift.
    const std::uint64_t low = width == 64 ? ~0ull : (1ull << width) - 1;
    bits &= low;
    // The remainder keeps the sign of its dividend in C++, so the width is added before the second
    // reduction. With width 8, -1 gives -1, then 7, and one step right becomes seven steps left.
    left = ((left % width) + width) % width;
    // Without this return the right shift below would be by the whole width, which is undefined
    // for 64 bits.
    if (left == 0)
        return bits;
    return ((bits << left) | (bits >> (width - left))) & low;
}

} // namespace

// Expected values come from the independent Rotated above, cut by the type's mask as any stored
// value is. For int8, 64 turned left by 9 is one step within 8 bits and gives 128, which the mask
// reduces to 0 because bit 7 is not a magnitude bit.
TEST_F(ZUNIntegerTest, RotationsTurnWithinTheWidthBothWays) {
    for (const IntegerType& type : kTypes) {
        // 1 for the types that keep bit 63, 0 for the unsigned ones. It moves the highest
        // magnitude bit down by one place: bit 6 for int8, bit 7 for uint8, bit 62 for Integer.
        // boolean has no magnitude, so its top is 0.
        const std::uint64_t signBit = type.mask >> 63;
        // Non-negative values: the lowest bit and the highest magnitude bit.
        const std::uint64_t top = type.width == 1 ? 0 : 1ull << (type.width - 1 - signBit);
        for (std::uint64_t bits : {std::uint64_t(1), top, 1 | top}) {
            // Below zero, zero, one full turn and one step past it, so that both the reduction to
            // the width and the reversal of direction for a negative count are covered.
            for (int n : {-1, 0, type.width, type.width + 1}) {
                for (bool left : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << type.name << " " << bits << " n=" << n
                                                      << (left ? " left" : " right"));
                    ZUNInteger integer(static_cast<std::int64_t>(bits), type.mask);
                    ASSERT_EQ(
                        Call(integer, left ? u"RotateLeft" : u"RotateRight", {new ZUNInteger(n)}),
                        nullptr);
                    // Turning right by n is turning left by -n, so a single reference function
                    // serves both member functions.
                    const std::int64_t expected = ZUNInteger::ApplyMask(
                        static_cast<std::int64_t>(Rotated(bits, type.width, left ? n : -n)),
                        type.mask);
                    EXPECT_EQ(integer.value, expected);
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(static_cast<ZUNInteger&>(*result).value, expected);
                    // The variable keeps its narrow type, but the answer is a plain Integer that
                    // already holds the masked value.
                    EXPECT_EQ(static_cast<ZUNInteger&>(*result).mask, ZUNIntegerMask::Integer);
                }
            }
        }
    }
}

// A negative value in a signed type is not turned bit by bit: -2 becomes -1 for each count tried,
// 0 included. This is why the test above keeps to non-negative inputs.
TEST_F(ZUNIntegerTest, NegativeSignedValuesRotateToAllOnes) {
    for (const IntegerType& type : kTypes) {
        // Types without bit 63 in their mask cannot hold a negative value, so they are left out.
        if (!(type.mask >> 63))
            continue;
        for (int n : {-1, 0, 1, type.width + 1}) {
            SCOPED_TRACE(::testing::Message() << type.name << " n=" << n);
            ZUNInteger integer(-2, type.mask);
            ASSERT_EQ(Call(integer, u"RotateLeft", {new ZUNInteger(n)}), nullptr);
            EXPECT_EQ(integer.value, -1);
        }
    }
}

// Radix 16 writes the 64-bit pattern unsigned, so -255 takes sixteen digits, while -16 asks for a
// sign and a magnitude, -FF. Radix 0, 1, -1 or none at all gives signed decimal. The width counts
// the sign: 3 leaves room for only the last two digits of -1234, and 5 pads -42 with zeros to
// -0042.
TEST_F(ZUNIntegerTest, FormatWritesTheRadixAndWidthAsked) {
    const struct {
        std::int64_t value;
        std::vector<std::int64_t> arguments;
        std::u16string text;
    } cases[] = {
        {255, {16}, u"FF"},
        {-255, {-16}, u"-FF"},
        {-255, {16}, u"FFFFFFFFFFFFFF01"},
        {5, {2, 8}, u"00000101"},
        {35, {36}, u"?"},
        {-1234, {0, 3}, u"-34"},
        {-42, {0, 5}, u"-0042"},
        {-42, {}, u"-42"},
        {-42, {1}, u"-42"},
        {-42, {-1}, u"-42"},
        {0, {}, u"0"},
        {7, {10, 257}, u"7"},
        {INT64_MIN, {}, u"-9223372036854775808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ZUNInteger integer(c.value);
        const char* error = nullptr;
        // The list is passed with exactly as many entries as the case names, so an absent radix or
        // width is really absent and Format's own defaults are what gets tested.
        if (c.arguments.empty())
            error = Call(integer, u"Format");
        else if (c.arguments.size() == 1)
            error = Call(integer, u"Format", {new ZUNInteger(c.arguments[0])});
        else
            error = Call(integer, u"Format",
                         {new ZUNInteger(c.arguments[0]), new ZUNInteger(c.arguments[1])});
        ASSERT_EQ(error, nullptr);
        ASSERT_NE(result, nullptr);
        // The type is asserted before the cast below, which does no check of its own.
        ASSERT_EQ(result->typeCode, typeString);
        EXPECT_EQ(Text(static_cast<ZUNString&>(*result).text), c.text);
    }
}

// Here stored is what the variable holds afterwards and answered is what the call returns. TestBit
// leaves the variable alone and answers -1 or 0, with 0 for positions outside 0 to 63. A bit set
// outside the mask is lost at once: position 9 in uint8 and position 7 in int8, whose magnitude
// ends at bit 6, both leave 0.
TEST_F(ZUNIntegerTest, BitMembersAnswerFreshIntegers) {
    const struct {
        const char16_t* member;
        std::int64_t value;
        std::uint64_t mask;
        std::int32_t n;
        std::int64_t stored, answered;
    } cases[] = {
        {u"TestBit", 4, ZUNIntegerMask::Integer, 2, 4, -1},
        {u"TestBit", 4, ZUNIntegerMask::Integer, 1, 4, 0},
        {u"TestBit", -1, ZUNIntegerMask::Integer, 63, -1, -1},
        {u"TestBit", -1, ZUNIntegerMask::Integer, 64, -1, 0},
        {u"TestBit", -1, ZUNIntegerMask::Integer, -1, -1, 0},
        {u"SetBit", 0, ZUNIntegerMask::Uint8, 3, 8, 8},
        {u"SetBit", 0, ZUNIntegerMask::Uint8, 9, 0, 0},
        {u"SetBit", 0, ZUNIntegerMask::Int8, 7, 0, 0},
        {u"ResetBit", 255, ZUNIntegerMask::Uint8, 0, 254, 254},
        {u"ShiftLeft", 1, ZUNIntegerMask::Uint16, 15, 32768, 32768},
        {u"ShiftLeft", 1, ZUNIntegerMask::Integer, 64, 0, 0},
        {u"ShiftRight", -256, ZUNIntegerMask::Int16, 4, -16, -16},
        {u"ShiftRight", -256, ZUNIntegerMask::Integer, 200, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " n=" << c.n);
        ZUNInteger integer(c.value, c.mask);
        ASSERT_EQ(Call(integer, c.member, {new ZUNInteger(c.n)}), nullptr);
        EXPECT_EQ(integer.value, c.stored);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(static_cast<ZUNInteger&>(*result).value, c.answered);
    }
}

TEST_F(ZUNIntegerTest, CharAndAbsAnswerWithoutChangingTheValue) {
    ZUNInteger integer(0x12341);
    // Only the low 16 bits make the character, so 0x12341 gives U+2341.
    ASSERT_EQ(Call(integer, u"Char"), nullptr);
    EXPECT_EQ(Text(static_cast<ZUNString&>(*result).text), u"\u2341");
    EXPECT_EQ(integer.value, 0x12341);
    // INT64_MIN has no positive counterpart in 64 bits, so negating it wraps back to itself; one
    // above it is the lowest value with a true absolute.
    const struct {
        std::int64_t value, absolute;
    } cases[] = {{-5, 5}, {5, 5}, {INT64_MIN + 1, INT64_MAX}, {INT64_MIN, INT64_MIN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ZUNInteger number(c.value);
        ASSERT_EQ(Call(number, u"Abs"), nullptr);
        EXPECT_EQ(static_cast<ZUNInteger&>(*result).value, c.absolute);
        EXPECT_EQ(number.value, c.value);
    }
}

// The step is applied to the variable through its mask, and the value from before it is promoted
// as a plain Integer. Both variables start at a limit of int8 so that the step leaves the range.
TEST_F(ZUNIntegerTest, PostIncrementPromotesTheOldValue) {
    ZUNInteger integer(127, ZUNIntegerMask::Int8);
    ASSERT_EQ(integer.UnaryOperate(&context, unaryPostIncrement), nullptr);
    EXPECT_EQ(integer.value, 0) << "128 keeps no magnitude bit and no sign";
    ASSERT_NE(integer.promotedResult, nullptr);
    auto* old = static_cast<ZUNInteger*>(integer.promotedResult);
    EXPECT_EQ(old->value, 127);
    EXPECT_EQ(old->mask, ZUNIntegerMask::Integer);
    // The promoted object is taken over here: the field is cleared before the delete so that the
    // integer is not left pointing at freed memory.
    integer.promotedResult = nullptr;
    delete old;

    ZUNInteger down(-128, ZUNIntegerMask::Int8);
    ASSERT_EQ(down.UnaryOperate(&context, unaryPostDecrement), nullptr);
    EXPECT_EQ(down.value, -1) << "-129 keeps its low seven bits, all ones, and the sign";
    // The context can take the promoted object back as well, and the field still has to be cleared
    // by hand afterwards.
    context.ReleaseObject(down.promotedResult);
    down.promotedResult = nullptr;
}

// Logical results leave the object's type alone: a variable stores the truth through its
// own mask; the promoted boolean is what a temporary's operation yields.
TEST_F(ZUNIntegerTest, LogicalOperatorsKeepTheTypeAndPromoteABoolean) {
    // Truth is -1, all ones, so 5 and 3 store 65535 in a uint16 and -1 in an int16, while the
    // promoted boolean reads -1 in either case. Any non-zero operand counts as true; the bits of 5
    // and 3 are not combined.
    const struct {
        std::uint64_t mask;
        std::int64_t value;
        int code;
        std::int64_t operand;
        std::int64_t stored, truth;
    } cases[] = {
        {ZUNIntegerMask::Uint16, 5, binaryLogicalAnd, 3, 65535, -1},
        {ZUNIntegerMask::Int16, 5, binaryLogicalAnd, 3, -1, -1},
        {ZUNIntegerMask::Uint8, 5, binaryLogicalAnd, 0, 0, 0},
        {ZUNIntegerMask::Uint8, 0, binaryLogicalOr, 9, 255, -1},
        {ZUNIntegerMask::Integer, 0, binaryLogicalOr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mask << std::dec << " " << c.value);
        ZUNInteger integer(c.value, c.mask);
        ASSERT_EQ(integer.Operate(&context, c.code, new ZUNInteger(c.operand)), nullptr);
        EXPECT_EQ(integer.value, c.stored);
        EXPECT_EQ(integer.mask, c.mask);
        // Ownership passes to the pointer before the first assertion that could leave the test, so
        // the object is freed on that path too.
        std::unique_ptr<ZUNObject> promoted(integer.promotedResult);
        integer.promotedResult = nullptr;
        ASSERT_NE(promoted, nullptr);
        EXPECT_EQ(static_cast<ZUNInteger&>(*promoted).value, c.truth);
        EXPECT_EQ(static_cast<ZUNInteger&>(*promoted).mask, ZUNIntegerMask::Boolean);
    }
    // The unary operator follows the same rule: not 0 is -1, which uint16 stores as 65535 without
    // changing its type.
    ZUNInteger flag(0, ZUNIntegerMask::Uint16);
    ASSERT_EQ(flag.UnaryOperate(&context, unaryLogicalNot), nullptr);
    EXPECT_EQ(flag.value, 65535);
    EXPECT_EQ(flag.mask, ZUNIntegerMask::Uint16);
    std::unique_ptr<ZUNObject> promoted(flag.promotedResult);
    flag.promotedResult = nullptr;
    EXPECT_EQ(static_cast<ZUNInteger&>(*promoted).mask, ZUNIntegerMask::Boolean);
}

// The string is neither parsed nor compared: length 0 is false and length 1 is true. The variable
// is a plain Integer, so the truth is stored as -1 without being cut.
TEST_F(ZUNIntegerTest, TheTruthOfAStringOperandIsItsLength) {
    for (const char16_t* text : {u"", u"x"}) {
        SCOPED_TRACE(std::string(text[0] ? "x" : "empty"));
        ZUNInteger integer(1);
        ASSERT_EQ(integer.Operate(&context, binaryLogicalAnd, new ZUNString(text)), nullptr);
        EXPECT_EQ(integer.value, text[0] ? -1 : 0);
        context.ReleaseObject(integer.promotedResult);
        integer.promotedResult = nullptr;
    }
}

// An integer cannot hold 1.5, so the sum goes into a new Real in promotedResult and the uint8
// keeps its 1. The operand arrives behind a reference, which Operate has to look through to find
// the Real.
TEST_F(ZUNIntegerTest, ARealOperandIsComputedInAPromotedReal) {
    ZUNInteger integer(1, ZUNIntegerMask::Uint8);
    ASSERT_EQ(integer.Operate(&context, binaryAdd, scripttest::OwningReference(new ZUNReal(0.5))),
              nullptr)
        << "seen through a reference";
    EXPECT_EQ(integer.value, 1) << "the Integer itself is unchanged";
    ASSERT_NE(integer.promotedResult, nullptr);
    ASSERT_EQ(integer.promotedResult->typeCode, typeReal);
    EXPECT_EQ(static_cast<ZUNReal*>(integer.promotedResult)->value, 1.5);
    context.ReleaseObject(integer.promotedResult);
    // Cleared before the next operation, since the last check of the test relies on finding
    // nothing here.
    integer.promotedResult = nullptr;

    // Modulo is refused for a Real, so this operand stays with the test and may live on the stack.
    ZUNReal half(0.5);
    EXPECT_STREQ(integer.Operate(&context, binaryModulo, &half),
                 "定義されていない Real 型の演算です。");
    EXPECT_EQ(integer.promotedResult, nullptr) << "a failed operation leaves no result behind";
}

// The comparison must not cut the Real to an integer, or 0 would not be less than 0.5. NaN is
// unordered, so only the not-equal comparison holds against it. INT64_MIN against INT64_MAX would
// go wrong if decided by subtraction, because the difference wraps to 1.
TEST_F(ZUNIntegerTest, ComparisonsAgainstRealsFollowIEEE) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::int64_t value;
        int code;
        ZUNObject* operand;
        int result;
    } cases[] = {
        {0, compareLess, new ZUNReal(0.5), ZUN_TRUE},
        {1, compareGreater, new ZUNReal(0.5), ZUN_TRUE},
        {0, compareNotEqual, new ZUNReal(nan), ZUN_TRUE},
        {0, compareEqual, new ZUNReal(nan), ZUN_FALSE},
        {0, compareLessOrEqual, new ZUNReal(nan), ZUN_FALSE},
        {-1, compareLess, new ZUNInteger(0), ZUN_TRUE},
        {INT64_MIN, compareGreaterOrEqual, new ZUNInteger(INT64_MAX), ZUN_FALSE},
        {3, compareEqual, scripttest::OwningReference(new ZUNInteger(3)), ZUN_TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " code " << c.code);
        ZUNInteger integer(c.value);
        // 77 is neither truth value, so a comparison that writes nothing is noticed. This local
        // hides the result object that other tests read.
        int result = 77;
        EXPECT_EQ(integer.Compare(&context, &result, c.code, c.operand), nullptr);
        EXPECT_EQ(result, c.result);
        // Unlike Operate, Compare leaves its operand with the caller, so each one from the table
        // is deleted here.
        delete c.operand;
    }
    ZUNInteger integer(1);
    ZUNInteger one(1);
    int result = 77;
    EXPECT_EQ(integer.Compare(&context, &result, compareSameObject, &one), nullptr);
    EXPECT_EQ(result, 77) << "an unknown code writes nothing";
}

// The last two masks belong to no named type. Their text falls back to Integer, but the exact code
// and the size go by the bits needed: 0x3FF takes ten bits and counts as a uint16 of 2 bytes, and
// bit 32 needs the full 8. boolean has size 0.
TEST_F(ZUNIntegerTest, TypeTextsAndSizesFollowTheMask) {
    const struct {
        std::uint64_t mask;
        const char16_t* typeOf;
        ZUNObjectType exact;
        std::int64_t size;
    } cases[] = {
        {ZUNIntegerMask::Integer, u"Integer", typeInteger, 8},
        {ZUNIntegerMask::Boolean, u"boolean", typeBoolean, 0},
        {ZUNIntegerMask::Int8, u"int8", typeInt8, 1},
        {ZUNIntegerMask::Uint8, u"uint8", typeUint8, 1},
        {ZUNIntegerMask::Int16, u"int16", typeInt16, 2},
        {ZUNIntegerMask::Uint16, u"uint16", typeUint16, 2},
        {ZUNIntegerMask::Int32, u"int32", typeInt32, 4},
        {ZUNIntegerMask::Uint32, u"uint32", typeUint32, 4},
        {0x00000000000003FFull, u"Integer", typeUint16, 2},
        {0x0000000100000000ull, u"Integer", typeInteger, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mask);
        ZUNInteger integer(0, c.mask);
        EXPECT_EQ(std::u16string(integer.TypeOf()), c.typeOf);
        EXPECT_EQ(integer.GetExactTypeCode(), c.exact);
        // Starts at -1 because 0 is a real answer, the one for boolean.
        std::int64_t size = -1;
        EXPECT_EQ(integer.SizeOf(&size), nullptr);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::u16string(integer.GetTypeName()), u"Integer");
    }
}

// The plain text is signed decimal throughout. The dump changes to hexadecimal beyond 65536 in
// either direction, with a 0 in front and an H behind, and shows negative values as their 64-bit
// pattern.
TEST_F(ZUNIntegerTest, TextOfTheValue) {
    const struct {
        std::int64_t value;
        std::u16string text;
        std::string dump;
    } cases[] = {
        {0, u"0", "0"},
        {-65536, u"-65536", "-65536"},
        {65536, u"65536", "65536"},
        {65537, u"65537", "010001H"},
        {-65537, u"-65537", "0FFFFFFFFFFFEFFFFH"},
        {INT64_MIN, u"-9223372036854775808", "08000000000000000H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ZUNInteger integer(c.value);
        EWideString text;
        EXPECT_EQ(integer.ConvertToString(&text), nullptr);
        EXPECT_EQ(Text(text), c.text);
        EXPECT_EQ(Dump(integer), c.dump);
    }
}

// The saved form is 16 bytes, the value followed by the mask, each with its lowest byte first. -5
// therefore starts with 0xFB, and the int16 mask starts with 0xFF and ends with 0x80, the byte
// that holds bit 63.
TEST_F(ZUNIntegerTest, SavedValueAndMaskReadBack) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(16), 0);
    ZUNInteger saved(-5, ZUNIntegerMask::Int16);
    ASSERT_EQ(saved.Save(&file, &context), nullptr);
    ASSERT_EQ(file.GetLength(), 16u);
    const auto* bytes = static_cast<const unsigned char*>(file.GetBuffer());
    EXPECT_EQ(bytes[0], 0xFB);
    EXPECT_EQ(bytes[8], 0xFF) << "mask, low half first";
    EXPECT_EQ(bytes[15], 0x80);

    // 8 bytes hold a complete value but no mask. That length catches a loader that stores the
    // value before it knows the mask can be read too.
    for (unsigned length : {16u, 15u, 8u, 0u}) {
        SCOPED_TRACE(length);
        file.Seek(0, 0);
        EMemoryFile shortFile;
        ASSERT_EQ(shortFile.Attach(file.GetBuffer(), length), 0);
        // Value and mask both differ from the saved ones, so an untouched object can be told from
        // a loaded one.
        ZUNInteger loaded(9, ZUNIntegerMask::Uint8);
        const char* error = loaded.Load(&shortFile, &context);
        if (length == 16) {
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(loaded.value, -5);
            EXPECT_EQ(loaded.mask, ZUNIntegerMask::Int16);
        } else {
            EXPECT_STREQ(error, "整数値の読み込みに失敗しました。");
            EXPECT_EQ(loaded.value, 9) << "a short read changes nothing";
            EXPECT_EQ(loaded.mask, ZUNIntegerMask::Uint8);
        }
    }
}

// Offset and size must lie within the 8 bytes of the value; the mask is out of reach. Offset 4
// with 4 bytes ends exactly at 8 and is allowed, while 5 bytes would end at 9. The size 0xFFFFFFFF
// must not slip through as a negative number or by wrapping when added to the offset.
TEST_F(ZUNIntegerTest, RawMemoryIsTheValueOnly) {
    ZUNInteger integer(0x0102030405060708);
    EXPECT_EQ(integer.LockMemory(0, 8, 0), &integer.value);
    EXPECT_EQ(integer.LockMemory(4, 4, 1), reinterpret_cast<char*>(&integer.value) + 4);
    EXPECT_EQ(integer.LockMemory(4, 5, 0), nullptr);
    EXPECT_EQ(integer.LockMemory(-4, 4, 0), nullptr) << "nothing in front of the value";
    EXPECT_EQ(integer.LockMemory(0, 0xFFFFFFFFu, 0), nullptr);
    // The fields start with values that the call has to replace, except for the handle, which
    // belongs to the caller and stays 7.
    ZUNMemoryBlock block = {7, 9, 9, nullptr};
    EXPECT_EQ(integer.GetMemoryBlock(&block), &block);
    EXPECT_EQ(block.handle, 7u);
    EXPECT_EQ(block.baseAddress, 0);
    EXPECT_EQ(block.size, 8u);
    EXPECT_EQ(block.data, &integer.value);
}

// The functions receive nothing but the table pointer and must find their integer from it. The
// table belongs to one object: asking again gives the same table, and a duplicate starts without
// one, since a copied table would lead back to the original.
TEST_F(ZUNIntegerTest, InterfaceTableReachesItsIntegerFromTheTableAlone) {
    ZUNInteger integer(0x1FFFFFFFF, ZUNIntegerMask::Integer);
    auto* table =
        static_cast<ZUN_INTEGER_INTERFACE*>(integer.GetInterface(u"ZUN_INTEGER_INTERFACE"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetValue(table), -1) << "the low 32 bits";
    EXPECT_EQ(table->GetValue64(table), 0x1FFFFFFFF);
    // The setters store through the mask in force at the time of the call, even though the table
    // was made while the type was Integer: -1 becomes 255 and 0x1234 becomes 0x34.
    integer.mask = ZUNIntegerMask::Uint8;
    table->SetValue(table, -1);
    EXPECT_EQ(integer.value, 255);
    table->SetValue64(table, 0x1234);
    EXPECT_EQ(integer.value, 0x34);
    EXPECT_EQ(integer.GetInterface(u"ZUN_INTEGER_INTERFACE"), table);
    EXPECT_EQ(integer.GetInterface(u"ZUNObject"), static_cast<ZUNObject*>(&integer));
    std::unique_ptr<ZUNObject> copy(integer.Duplicate());
    EXPECT_FALSE(static_cast<ZUNInteger&>(*copy).integerInterface.IsMade())
        << "the table is not copied";
}

// Names are matched with their case, so format does not find Format, and the index is set to -1
// rather than left at its old 5.
TEST_F(ZUNIntegerTest, MemberDispatchRefusesUnknownNamesAndIndexes) {
    ZUNInteger integer(1);
    int function = 5;
    EXPECT_STREQ(integer.QueryMemberFunction(&context, &function, u"format"),
                 "定義されていないメンバ関数を呼び出しています。");
    EXPECT_EQ(function, -1);
    ASSERT_EQ(integer.QueryMemberFunction(&context, &function, u"ShiftRight"), nullptr);
    EXPECT_EQ(function, 9);
    // ShiftRight has index 9, and 10 right after it is already refused, as is the -1 that a failed
    // lookup gives. Nothing may be pushed on a refusal.
    for (int index : {10, -1}) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(CallIndex(integer, index), "不正なメンバ関数を呼び出そうとしました。");
        EXPECT_EQ(pushed, 0u);
    }
    EXPECT_STREQ(Call(integer, u"TestBit"), "関数の引数の数が一致しません。");
    EXPECT_STREQ(Call(integer, u"Abs", {new ZUNInteger(1)}), "関数の引数の数が一致しません。");
    // An array has no integer value to offer, so the argument check must refuse it after looking
    // through the reference.
    ZUNArray notANumber;
    EXPECT_STREQ(Call(integer, u"TestBit", {new ZUNReference(&notANumber)}),
                 "整数型引数に不正な型のオブジェクトが渡されました。");
    EXPECT_EQ(pushed, 0u);
}
