/*
 * Runs the compiler's number and string scanners over short texts and checks the value, the
 * message and the stream position they leave, since whatever reads the source next starts there. A
 * null message means success; a failure returns its text. The fixture holds one compiler whose
 * option bits choose how a literal is read, and its helpers put each text in a new stream so that
 * positions count from 0. An integer takes two steps on one stream: the kind scan finds the radix
 * without moving, then the integer scan reads from the start with that radix.
 */
#include "CompilerTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using compilertest::RecordingCompiler;
using compilertest::SourceOf;

// Widens byte by byte without decoding, so it suits only ASCII texts.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

class LiteralScannerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test may change the options without
    // affecting the next; within one test a change lasts until it is set again.
    LiteralScannerTest() { compiler.options |= optionCStyleNumber; }

    int Kind(const std::string& text, int* isReal) {
        ZUNSourceStream source = SourceOf(Wide(text));
        const int radix = compiler.ScanNumberKind(&source, isReal);
        // The kind scan may look ahead but must not consume: Integer hands the same stream on,
        // signs and 0x prefix included.
        EXPECT_EQ(0u, source.GetPosition());
        return radix;
    }

    // The integer at the start of text read in the radix its kind reports.
    const char* Integer(const std::string& text, std::int64_t* value, unsigned* end = nullptr) {
        ZUNSourceStream source = SourceOf(Wide(text));
        int isReal = 0;
        const int radix = compiler.ScanNumberKind(&source, &isReal);
        const char* message = compiler.ScanInteger(value, &source, radix);
        if (end)
            *end = source.GetPosition();
        return message;
    }

    // Goes straight to the real scanner without asking for the kind, so it also reads texts such
    // as ".5" that the kind scan reports as no number.
    double Real(const std::string& text, unsigned* end = nullptr) {
        ZUNSourceStream source = SourceOf(Wide(text));
        double value = 0;
        EXPECT_EQ(nullptr, compiler.ScanReal(&value, &source, 10));
        if (end)
            *end = source.GetPosition();
        return value;
    }

    RecordingCompiler compiler;
};

TEST_F(LiteralScannerTest, CStyleKindsAndIntegers) {
    const struct {
        const char* text;
        int radix;
        int isReal;
        // Holds the low 64 bits as a signed number: 0xFFFFFFFFFFFFFFFF and 18446744073709551615
        // both fit in 64 bits and come out as -1. Signs may repeat with blanks between them, each
        // minus flipping the result, so "- -5" gives 5.
        std::int64_t value;
        unsigned end;
    } cases[] = {
        {"0x1F", 16, 0, 31, 4},
        {"017", 8, 0, 15, 3},
        {"0", 8, 0, 0, 1},
        {"0.5", 10, 1, 0, 1},
        {"1e3", 10, 1, 1, 1},
        {"1E3", 10, 1, 1, 1},
        {"- -5", 10, 0, 5, 4},
        {"-+ 5", 10, 0, -5, 4},
        {"12xyz", 10, 0, 12, 2},
        {"0xFFFFFFFFFFFFFFFF", 16, 0, -1, 18},
        {"18446744073709551615", 10, 0, -1, 20},
        {"-9223372036854775808", 10, 0, INT64_MIN, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int isReal = -1;
        EXPECT_EQ(c.radix, Kind(c.text, &isReal));
        EXPECT_EQ(c.isReal, isReal);
        // For a real only the radix and the flag are checked; the value and end in those rows are
        // not used.
        if (c.isReal)
            continue;
        std::int64_t value = 0;
        unsigned end = 0;
        EXPECT_EQ(nullptr, Integer(c.text, &value, &end));
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.end, end);
    }
}

TEST_F(LiteralScannerTest, NoNumberIsMinusOne) {
    // Signs or blanks alone make no number, and neither does a point without a digit before it.
    for (const char* text : {"x", "", " - ", "+abc", ".5"}) {
        SCOPED_TRACE(text);
        int isReal = 0;
        EXPECT_EQ(-1, Kind(text, &isReal));
    }
}

TEST_F(LiteralScannerTest, BadDigitsAndOverflowFail) {
    const struct {
        const char* text;
        const char* message;
        // The scan stops on the digit it can't accept, not after it. "08" stops at 1, on the 8. In
        // 18446744073709551616 the first 19 digits still fit and the last one overflows, so the
        // end is 19; the 23 nines also overflow at their 20th digit and end there.
        unsigned end;
    } cases[] = {
        {"08", ZUNMessage(ZUNMessageId::IntegerLiteralBadDigit), 1},
        {"12abc", ZUNMessage(ZUNMessageId::IntegerLiteralBadDigit), 2},
        {"18446744073709551616", ZUNMessage(ZUNMessageId::IntegerLiteralTooLarge), 19},
        {"0x10000000000000000", ZUNMessage(ZUNMessageId::IntegerLiteralTooLarge), 18},
        {"99999999999999999999999", ZUNMessage(ZUNMessageId::IntegerLiteralTooLarge), 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t value = 0;
        unsigned end = 0;
        EXPECT_STREQ(c.message, Integer(c.text, &value, &end));
        EXPECT_EQ(c.end, end);
    }
}

TEST_F(LiteralScannerTest, CStyleReals) {
    const struct {
        const char* text;
        double value;
        // An "e" without digits is still consumed, so "1e" is 1.0 ending at 2. Exponents out of
        // range are no error: they give infinity or zero, all their digits are read, and a zero
        // mantissa stays zero however large the exponent.
        unsigned end;
    } cases[] = {
        {"1.5e-2", 0.015, 6},
        {"2.e3", 2000.0, 4},
        {"--1.25", 1.25, 6},
        {"- 0.5x", -0.5, 5},
        {"1e", 1.0, 2},
        {"1e400", HUGE_VAL, 5},
        {"1e-400", 0.0, 6},
        {"1e99999999999999999999", HUGE_VAL, 22},
        {"0.000e99999999999", 0.0, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned end = 0;
        EXPECT_EQ(c.value, Real(c.text, &end));
        EXPECT_EQ(c.end, end);
    }
}

// Random digit strings and exponents, including the neighbourhoods of halfway cases and of
// the subnormal and overflow edges.
TEST_F(LiteralScannerTest, RealsMatchStrtodBitForBit) {
    // The fixed seed makes a failing text come up again on the next run with the same standard
    // library.
    std::mt19937_64 random(86);
    // Up to 40 digits is far more than the 17 that identify a double, so rounding has to take
    // account of digits beyond its precision.
    std::uniform_int_distribution<int> digitCount(1, 40);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponent(-345, 330);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int count = digitCount(random);
        // A point of 0 puts the point before the first digit; a point equal to count is never
        // reached in the loop, so the text has none.
        const int point = std::uniform_int_distribution<int>(0, count)(random);
        for (int d = 0; d < count; ++d) {
            if (d == point)
                text += '.';
            text += char('0' + digit(random));
        }
        text += "e" + std::to_string(exponent(random));
        SCOPED_TRACE(text);
        const double expected = std::strtod(text.c_str(), nullptr);
        // Comparing bits demands the very same double, and also tells 0.0 from -0.0, which compare
        // equal as doubles.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(expected), std::bit_cast<std::uint64_t>(Real(text)));
    }
    // Edges that random texts would hardly hit: just below the smallest normal number, the
    // smallest subnormal, just over half of it (which rounds up to it), the last text that rounds
    // to the largest double, the next one, which overflows, and 2^53 + 1, a tie that goes to the
    // even neighbour.
    for (const char* text :
         {"2.2250738585072011e-308", "4.9406564584124654e-324", "2.4703282292062328e-324",
          "1.7976931348623158e308", "1.7976931348623159e308", "9007199254740993", "0.1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text, nullptr)),
                  std::bit_cast<std::uint64_t>(Real(text)));
    }
}

TEST_F(LiteralScannerTest, BasicStyleFollowsTheStreamReaders) {
    // Without this option a trailing letter gives the radix: "1Fh" is hexadecimal and "17o" octal.
    compiler.options &= ~std::uint32_t(optionCStyleNumber);
    int isReal = 0;
    EXPECT_EQ(16, Kind("1Fh", &isReal));
    EXPECT_EQ(0, isReal);
    ZUNSourceStream hex = SourceOf(u"1Fh");
    std::int64_t value = 0;
    EXPECT_EQ(nullptr, compiler.ScanInteger(&value, &hex, 16));
    EXPECT_EQ(31, value);
    EXPECT_EQ(8, Kind("17o", &isReal));
    Kind("1.5", &isReal);
    EXPECT_EQ(1, isReal);
    ZUNSourceStream real = SourceOf(u"1.5");
    double number = 0;
    EXPECT_EQ(nullptr, compiler.ScanReal(&number, &real, 0));
    EXPECT_EQ(1.5, number);
}

// The plain decimal reader takes only what the general scanners read as that same decimal
// integer, ending at the same place; anything else is left to them untouched.
TEST_F(LiteralScannerTest, PlainDecimalsAgreeWithTheGeneralScanners) {
    const struct {
        const char* text;
        // Whether the plain reader takes the text in each style. "007" is octal in C style and
        // "12h" has a radix suffix in basic style, so each is declined there only. Declining
        // doesn't mean invalid: 19 digits are refused even where the value would fit in 64 bits.
        bool cStyle;
        bool basic;
    } cases[] = {
        {"0", true, true},
        {"7,", true, true},
        {"190 , B", true, true},
        {"12xyz", true, true},
        {"123456789012345678", true, true},
        {"007", false, true},
        {"08", false, true},
        {"0x1F", false, true},
        {"12h", true, false},
        {"17o", true, false},
        {"9T", true, false},
        {"12abc", false, false},
        {"101B", false, false},
        {"1.5", false, false},
        {"1e3", false, false},
        {"1234567890123456789", false, false},
        {"18446744073709551616", false, false},
        {"-5", false, false},
        {"x1", false, false},
        {"", false, false},
    };
    for (const bool cStyle : {true, false}) {
        // Kind and Integer below use the same compiler, so they read the text in the style set
        // here.
        compiler.options = cStyle ? std::uint32_t(optionCStyleNumber) : 0u;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (cStyle ? " (C)" : " (basic)"));
            ZUNSourceStream source = SourceOf(Wide(c.text));
            std::int64_t plain = -1;
            const bool taken = compiler.ScanPlainDecimal(&plain, &source);
            EXPECT_EQ(cStyle ? c.cStyle : c.basic, taken);
            if (!taken) {
                EXPECT_EQ(0u, source.GetPosition());
                continue;
            }
            int isReal = -1;
            // Asks only that a number is found, not for radix 10: in C style "0" is reported as
            // octal, yet its value and end are the same.
            EXPECT_LE(0, Kind(c.text, &isReal));
            EXPECT_EQ(0, isReal);
            std::int64_t value = -1;
            unsigned end = 0;
            EXPECT_EQ(nullptr, Integer(c.text, &value, &end));
            EXPECT_EQ(value, plain);
            EXPECT_EQ(end, source.GetPosition());
        }
    }
}

TEST_F(LiteralScannerTest, StringsDecodeEscapesUnlessRawSingleQuote) {
    const struct {
        std::u16string text;
        char16_t quote;
        bool rawSingle;
        std::u16string literal;
        unsigned end;
    } cases[] = {
        {u"\"a\\\"b\" rest", u'"', false, u"a\"b", 6},
        {u"\"x\\ty\"", u'"', true, u"x\ty", 6},
        {u"'a\\'b'", u'\'', false, u"a'b", 6},
        {u"'a\\' b", u'\'', true, u"a\\", 4},
        {u"'\\n'", u'\'', true, u"\\n", 4},
        {u"\"\"", u'"', false, u"", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        compiler.options = c.rawSingle ? std::uint32_t(optionNoEscapeInSingleQuote) : 0u;
        ZUNSourceStream source = SourceOf(c.text);
        EWideString literal;
        ASSERT_EQ(nullptr, compiler.ScanString(&literal, &source, c.quote));
        // A u16string can't be built from a null pointer, so a null buffer counts as the empty
        // string.
        EXPECT_EQ(c.literal, std::u16string(literal.GetBuffer() ? literal.GetBuffer() : u""));
        EXPECT_EQ(c.end, source.GetPosition());
    }
}

TEST_F(LiteralScannerTest, StringFailures) {
    EWideString literal;
    ZUNSourceStream open = SourceOf(u"\"abc");
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::StringLiteralNotClosed),
                 compiler.ScanString(&literal, &open, u'"'));
    // The last quote is escaped and belongs to the text, so the input runs out before the string
    // is closed.
    ZUNSourceStream escaped = SourceOf(u"\"abc\\\"");
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::StringLiteralNotClosed),
                 compiler.ScanString(&literal, &escaped, u'"'));
    ZUNSourceStream other = SourceOf(u"'abc'");
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::StringLiteralStartMismatch),
                 compiler.ScanString(&literal, &other, u'"'));
    // A wrong opening quote is refused before anything is consumed.
    EXPECT_EQ(0u, other.GetPosition());
}

} // namespace
