/*
 * Pins down the script Real, a double that scripts convert, calculate with, compare, save and call
 * members on. The calls return null on success and an error text on failure, so most checks look
 * at that first and then at the value. Member calls go through the fixture, which keeps the latest
 * result for the helpers below to read. Several tests also watch the context's pool of Reals,
 * since results may reuse pooled objects and accepted operands are handed over.
 */
#include "script/runtime/values/ZUNReal.h"

#include "ScriptValueSupport.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/runtime/values/ZUNInteger.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

using scripttest::ScriptValueTest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

class ZUNRealTest : public ScriptValueTest {
protected:
    // Reads the result of the latest member call. The ASSERT macros can't be used in a function
    // that returns a value, so callers first assert that the call itself succeeded.
    double RealResult() {
        EXPECT_NE(result, nullptr);
        EXPECT_EQ(result->typeCode, typeReal);
        return static_cast<ZUNReal&>(*result).value;
    }
    // Also requires the full Integer mask, so a result narrowed to a smaller integer kind would
    // fail.
    std::int64_t IntegerResult() {
        EXPECT_NE(result, nullptr);
        EXPECT_EQ(result->typeCode, typeInteger);
        EXPECT_EQ(static_cast<ZUNInteger&>(*result).mask, ZUNIntegerMask::Integer);
        return static_cast<ZUNInteger&>(*result).value;
    }
};

} // namespace

TEST_F(ZUNRealTest, ConversionsToIntegerRoundToEvenAndMarkWhatDoesNotFit) {
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, while flooring
    // -2.5 gives -3. The value 9223372036854774784 is the largest double below 2^63, so it still
    // fits. Whatever is out of range or not a number becomes INT64_MIN, which is also the proper
    // result for -2^63, so that value alone doesn't prove a failure.
    const struct {
        double value;
        std::int64_t rounded, floored;
    } cases[] = {
        {2.5, 2, 2},
        {3.5, 4, 3},
        {-2.5, -2, -3},
        {-0.5, 0, -1},
        {0.4999999999999999, 0, 0},
        {-9223372036854775808.0, INT64_MIN, INT64_MIN},
        {9223372036854774784.0, 9223372036854774784, 9223372036854774784},
        {1e19, INT64_MIN, INT64_MIN},
        {-1e19, INT64_MIN, INT64_MIN},
        {kNaN, INT64_MIN, INT64_MIN},
        {kInfinity, INT64_MIN, INT64_MIN},
        {-kInfinity, INT64_MIN, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ZUNReal real(c.value);
        std::int64_t converted = 0;
        EXPECT_EQ(real.ConvertToInteger(&converted), nullptr);
        EXPECT_EQ(converted, c.rounded);
        ASSERT_EQ(Call(real, u"Round"), nullptr);
        EXPECT_EQ(IntegerResult(), c.rounded);
        ASSERT_EQ(Call(real, u"Floor"), nullptr);
        EXPECT_EQ(IntegerResult(), c.floored);
    }
}

TEST_F(ZUNRealTest, TruthIsTheRoundedValue) {
    // Rounding comes before the test for zero, so 0.4 is false although it isn't zero, 0.6 becomes
    // 1 and is true, and -0.5 rounds to the even 0. Starting from 77 shows that the output was
    // written.
    for (const auto& [value, truth] :
         {std::pair{0.4, ZUN_FALSE}, {0.6, ZUN_TRUE}, {-0.5, ZUN_FALSE}}) {
        SCOPED_TRACE(value);
        ZUNReal real(value);
        int out = 77;
        EXPECT_EQ(real.ConvertToBoolean(&out), nullptr);
        EXPECT_EQ(out, truth);
    }
}

TEST_F(ZUNRealTest, ArithmeticFollowsIEEEAndRefusesTheRest) {
    ZUNReal real(1.0);
    // Dividing by zero is no error, even when the zero is an Integer: 1 / 0 gives infinity and 0 /
    // 0 gives NaN.
    ASSERT_EQ(real.Operate(&context, binaryDivide, new ZUNInteger(0)), nullptr);
    EXPECT_EQ(real.value, kInfinity);
    ZUNReal zero(0.0);
    ASSERT_EQ(zero.Operate(&context, binaryDivide, new ZUNReal(0.0)), nullptr);
    EXPECT_TRUE(std::isnan(zero.value));

    // This operand lives on the stack, so it must not end up in the pool. Modulo is refused, and
    // the unchanged pool count shows that the operand was not released.
    ZUNReal operand(2.0);
    ZUNReal three(3.0);
    const unsigned pooled = context.realPool.GetCount();
    EXPECT_STREQ(three.Operate(&context, binaryModulo, &operand),
                 "定義されていない Real 型の演算です。");
    EXPECT_STREQ(three.UnaryOperate(&context, unaryPreIncrement),
                 "定義されていない Real 型の単項演算子です。");
    EXPECT_EQ(three.value, 3.0);
    EXPECT_EQ(context.realPool.GetCount(), pooled) << "a refused operand stays the caller's";
    ASSERT_EQ(three.UnaryOperate(&context, unaryNegate), nullptr);
    EXPECT_EQ(three.value, -3.0);
    // The operand is looked up through the reference, and the Integer 2 behind it is converted: -3
    // * 2 = -6.
    ASSERT_EQ(
        three.Operate(&context, binaryMultiply, scripttest::OwningReference(new ZUNInteger(2))),
        nullptr);
    EXPECT_EQ(three.value, -6.0);
}

TEST_F(ZUNRealTest, ComparisonsWithNaNAreFalseButNotEqual) {
    const struct {
        double value;
        int code;
        double operand;
        int result;
    } cases[] = {
        {kNaN, compareNotEqual, 1.0, ZUN_TRUE}, {kNaN, compareEqual, kNaN, ZUN_FALSE},
        {kNaN, compareLess, 1.0, ZUN_FALSE},    {kNaN, compareGreaterOrEqual, 1.0, ZUN_FALSE},
        {0.5, compareGreater, 0.25, ZUN_TRUE},  {-0.0, compareEqual, 0.0, ZUN_TRUE},
    };
    // NaN differs even from itself, so only the not-equal code yields true for it. Negative and
    // positive zero count as equal.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " code " << c.code);
        ZUNReal real(c.value);
        ZUNReal operand(c.operand);
        int result = 77;
        EXPECT_EQ(real.Compare(&context, &result, c.code, &operand), nullptr);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(ZUNRealTest, MathematicalMembers) {
    ZUNReal one(1.0);
    ASSERT_EQ(Call(one, u"Pi"), nullptr);
    EXPECT_EQ(RealResult(), 3.14159265359) << "the decimal's double, not pi";
    EXPECT_NE(RealResult(), 3.141592653589793);

    ZUNReal hundred(100.0);
    // Log has three forms: 100 with base 10 gives 2, no argument gives the natural logarithm,
    // about 4.605, and a reference to nothing falls back on base 10.
    ASSERT_EQ(Call(hundred, u"Log", {new ZUNReal(10.0)}), nullptr);
    EXPECT_DOUBLE_EQ(RealResult(), 2.0);
    ASSERT_EQ(Call(hundred, u"Log"), nullptr);
    EXPECT_NEAR(RealResult(), 4.605170185988092, 1e-15);
    ASSERT_EQ(Call(hundred, u"Log", {new ZUNReference}), nullptr) << "an empty entry is base 10";
    EXPECT_DOUBLE_EQ(RealResult(), 2.0);

    ZUNReal two(2.0);
    ASSERT_EQ(Call(two, u"Power", {new ZUNInteger(10)}), nullptr);
    EXPECT_EQ(RealResult(), 1024.0);
    // With an argument, ATan works as atan2 with the receiver as y and the argument as x, so the
    // signs of both choose the quadrant.
    ASSERT_EQ(Call(two, u"ATan", {new ZUNReal(-2.0)}), nullptr);
    EXPECT_DOUBLE_EQ(RealResult(), std::atan2(2.0, -2.0));
    ZUNReal minusOne(-1.0);
    ASSERT_EQ(Call(minusOne, u"Sqrt"), nullptr);
    EXPECT_TRUE(std::isnan(RealResult())) << "domain errors give the library's result";
    ASSERT_EQ(Call(minusOne, u"Abs"), nullptr);
    EXPECT_EQ(RealResult(), 1.0);
    // Members deliver a separate result and leave the receiver as it was.
    EXPECT_EQ(minusOne.value, -1.0);
}

TEST_F(ZUNRealTest, LogWithoutBaseIsAFreshRealWhateverThePoolHolds) {
    // A Real marked as float is put into the pool first, so that a reused object can be recognised
    // by its address and its leftover sub-code. Log has to run before Sqrt, because Sqrt takes the
    // pooled object out.
    auto* stale = new ZUNReal(7.0);
    stale->subCode = typeFloat;
    context.ReleaseObject(stale);
    ZUNReal e(std::exp(1.0));
    ASSERT_EQ(Call(e, u"Log"), nullptr);
    EXPECT_NE(result.get(), stale);
    EXPECT_EQ(static_cast<ZUNReal&>(*result).subCode, typeReal);
    ASSERT_EQ(Call(e, u"Sqrt"), nullptr);
    EXPECT_EQ(result.get(), stale) << "the others take the pooled Real and set only its value";
}

TEST_F(ZUNRealTest, ArgumentCountsAndKinds) {
    ZUNReal real(1.0);
    // Power insists on one argument, Sin accepts none, and Log accepts at most one.
    EXPECT_STREQ(Call(real, u"Power"), "関数の引数の数が一致しません。");
    EXPECT_STREQ(Call(real, u"Sin", {new ZUNReal(1.0)}), "関数の引数の数が一致しません。");
    EXPECT_STREQ(Call(real, u"Log", {new ZUNReal(1.0), new ZUNReal(1.0)}),
                 "関数の引数の数が一致しません。");
    ZUNArray array;
    EXPECT_STREQ(Call(real, u"Power", {new ZUNReference(&array)}),
                 "実数型引数に不正な型のオブジェクトが渡されました。");
    int function = 0;
    // Member names are case-sensitive: "Pi" exists but "pi" doesn't.
    EXPECT_STREQ(real.QueryMemberFunction(&context, &function, u"pi"),
                 "定義されていないメンバ関数を呼び出しています。");
    EXPECT_STREQ(CallIndex(real, 13), "不正なメンバ関数を呼び出そうとしています。");
    // None of the refused calls may leave a result behind.
    EXPECT_EQ(pushed, 0u);
}

TEST_F(ZUNRealTest, TheFloatSubCodeChangesOnlySizeAndTypeText) {
    ZUNReal single;
    single.subCode = typeFloat;
    ASSERT_EQ(single.Move(&context, new ZUNReal(0.1)), nullptr);
    EXPECT_EQ(single.value, 0.1) << "no rounding to single precision";
    std::int64_t size = 0;
    EXPECT_EQ(single.SizeOf(&size), nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::u16string(single.TypeOf()), u"float");
    EXPECT_EQ(std::u16string(single.GetTypeName()), u"Real");

    EMemoryFile file;
    ASSERT_EQ(file.Create(8), 0);
    ASSERT_EQ(single.Save(&file, &context), nullptr);
    // Saving writes the whole eight-byte double although the reported size is 4. The sub-code
    // isn't written, so the loaded object reports its type as "Real" again.
    EXPECT_EQ(file.GetLength(), 8u);
    // Saving leaves the position at the end, so the file is rewound before loading.
    file.Seek(0, 0);
    ZUNReal loaded;
    ASSERT_EQ(loaded.Load(&file, &context), nullptr);
    EXPECT_EQ(loaded.value, 0.1);
    EXPECT_EQ(std::u16string(loaded.TypeOf()), u"Real");

    ZUNReal twice;
    twice.subCode = typeDouble;
    EXPECT_EQ(std::u16string(twice.TypeOf()), u"double");
    EXPECT_EQ(twice.SizeOf(&size), nullptr);
    EXPECT_EQ(size, 8);
    std::unique_ptr<ZUNObject> copy(twice.Duplicate());
    EXPECT_EQ(static_cast<ZUNReal&>(*copy).subCode, typeDouble);

    EMemoryFile shortFile;
    // Seven bytes are one short of a double. The load fails and must leave the earlier value in
    // place.
    unsigned char bytes[7] = {};
    ASSERT_EQ(shortFile.Attach(bytes, sizeof bytes), 0);
    EXPECT_STREQ(loaded.Load(&shortFile, &context), "実数値の読み込みに失敗しました。");
    EXPECT_EQ(loaded.value, 0.1);
}

TEST_F(ZUNRealTest, TextIsTheRuntimesRealText) {
    // The wide text and the narrow dump are each compared with the runtime's own formatting, which
    // covers negative zero, NaN and the infinities without spelling out their text here.
    for (double value : {0.1, 1.5, -0.0, 1e21, kNaN, kInfinity, -kInfinity, 2.0 / 3.0}) {
        SCOPED_TRACE(value);
        ZUNReal real(value);
        EWideString text;
        EXPECT_EQ(real.ConvertToString(&text), nullptr);
        const EWideString expected = EWideString::FromReal(value);
        EXPECT_EQ(text.Compare(expected.GetBuffer()), 0);

        EStreamBuffer buffer;
        EXPECT_EQ(real.DumpObject(&buffer, 0, &context), nullptr);
        // The string is sized from the buffer's length first, so that the read fills it exactly.
        std::string dump(buffer.GetLength(), '\0');
        buffer.Read(dump.data(), static_cast<unsigned>(dump.size()));
        EXPECT_EQ(dump, std::string(EString::FromReal(value).GetBuffer()));
    }
    EWideString text;
    ZUNReal(1.5).ConvertToString(&text);
    EXPECT_EQ(text.Compare(u"1.5"), 0);
}

TEST_F(ZUNRealTest, InterfaceTableAndRawMemory) {
    ZUNReal real(2.0);
    // The table is found by its exact name, and its functions take the table itself as their first
    // argument.
    auto* table = static_cast<ZUN_REAL_INTERFACE*>(real.GetInterface(u"ZUN_REAL_INTERFACE"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetValue(table), 2.0);
    real.subCode = typeFloat;
    // Writing through the table stores the full double even under the float sub-code.
    table->SetValue(table, 0.1);
    EXPECT_EQ(real.value, 0.1);
    EXPECT_EQ(real.GetInterface(u"zun_real_interface"), nullptr);
    // The requested range must lie within the value's eight bytes: offset 1 with length 8 would
    // end at byte 9, and a negative offset is refused whatever the length.
    EXPECT_EQ(real.LockMemory(0, 8, 1), &real.value);
    EXPECT_EQ(real.LockMemory(1, 8, 1), nullptr);
    EXPECT_EQ(real.LockMemory(-1, 1, 1), nullptr);
}
