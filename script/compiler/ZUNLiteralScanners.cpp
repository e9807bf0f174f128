// Number and string literals. C-style numbers are read here; basic-style numbers by the
// source stream's own readers (radix suffix letters). Integers accumulate in unsigned 64
// bits and refuse what does not fit; reals are converted correctly rounded from their
// decimal digits.
#include "script/compiler/ZUNCompiler.h"

#include "runtime/TextEncoding.h"
#include "script/runtime/object/ZUNMessages.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace {

constexpr int kRadixHex = 16;
constexpr int kRadixDecimal = 10;
// C-style integers with a leading 0 get this radix, and a lone 0 does too, which still reads as
// zero.
constexpr int kRadixOctal = 8;
// Past these decimal magnitudes a double is certainly infinite or zero.
constexpr std::int64_t kOverflowMagnitude = 310;
constexpr std::int64_t kUnderflowMagnitude = -330;
// An exponent text stops growing here; far past both magnitudes above.
constexpr std::int64_t kExponentCeiling = 1000000000;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

void Advance(ZUNSourceStream* source) {
    source->SetPosition(source->GetPosition() + 1);
}

// Blanks and signs; true when the minus signs toggle the sign.
bool SkipSigns(ZUNSourceStream* source) {
    bool negative = false;
    for (;;) {
        source->SkipSpace();
        const char16_t c = source->Peek();
        if (c != u'+' && c != u'-')
            return negative;
        negative ^= c == u'-';
        Advance(source);
    }
}

// Looks one character past the current one by moving the stream and moving it back, so the
// caller's position is unchanged.
char16_t PeekAfter(ZUNSourceStream* source) {
    const unsigned at = source->GetPosition();
    source->SetPosition(at + 1);
    const char16_t c = source->Peek();
    source->SetPosition(at);
    return c;
}

// The saved position is clamped to the text's length, so the stream is never set past its end.
void RestorePosition(ZUNSourceStream* source, unsigned position) {
    source->SetPosition(std::min(position, source->GetLength()));
}

// Gives the radix, or -1 when no digit follows the signs, which includes a number that begins with
// a point such as ".5". It sets isReal but never clears it, so the caller has to zero it first,
// and it leaves the stream moved.
int CStyleNumberKind(ZUNSourceStream* source, int* isReal) {
    SkipSigns(source);
    const bool leadingZero = source->Peek() == u'0';
    if (leadingZero && (PeekAfter(source) == u'x' || PeekAfter(source) == u'X'))
        return kRadixHex;
    if (!IsDigit(source->Peek()))
        return -1;
    for (;; Advance(source)) {
        const char16_t c = source->Peek();
        // Tested before the leading zero counts, so "012.5" is a decimal real while "012" is
        // octal.
        if (c == u'.' || c == u'e' || c == u'E') {
            *isReal = 1;
            return kRadixDecimal;
        }
        if (!IsDigit(c))
            break;
    }
    return leadingZero ? kRadixOctal : kRadixDecimal;
}

// The stream's own reader is run only to find where the number ends. The characters it passed over
// are then searched for a point, which marks a real.
int BasicStyleNumberKind(ZUNSourceStream* source, int* isReal) {
    const unsigned start = source->GetPosition();
    const int radix = source->GetNumberRadix();
    if (radix < 0)
        return -1;
    source->NextRealNumber(radix);
    const char16_t* text = source->GetBuffer();
    for (unsigned at = start; text && at < source->GetPosition(); ++at)
        if (text[at] == u'.')
            *isReal = 1;
    return radix;
}

// The decimal digits of a real, without leading and trailing zeros, and the power of ten
// they are multiplied by.
struct DecimalReal {
    // Holds only the characters '0' to '9'. Empty stands for zero, whatever the exponent.
    std::string digits;
    std::int64_t exponent = 0;
};

// Each digit after the point lowers the exponent, even a leading zero that is not stored. "0.050"
// becomes the digits "50" with exponent -3, which is 0.05. A second point ends the mantissa.
void ReadMantissa(ZUNSourceStream* source, DecimalReal* real) {
    bool point = false;
    for (;; Advance(source)) {
        const char16_t c = source->Peek();
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (!IsDigit(c))
            return;
        if (point)
            --real->exponent;
        if (c != u'0' || !real->digits.empty())
            real->digits.push_back(char(c));
    }
}

std::int64_t ReadExponent(ZUNSourceStream* source) {
    const char16_t e = source->Peek();
    if (e != u'e' && e != u'E')
        return 0;
    Advance(source);
    bool negative = false;
    if (source->Peek() == u'-' || source->Peek() == u'+') {
        negative = source->Peek() == u'-';
        Advance(source);
    }
    std::int64_t exponent = 0;
    // Clamping at every step keeps the product within 64 bits however many digits follow, and the
    // remaining digits are still consumed.
    for (; IsDigit(source->Peek()); Advance(source))
        exponent = std::min(exponent * 10 + (source->Peek() - u'0'), kExponentCeiling);
    return negative ? -exponent : exponent;
}

double ConvertDecimal(DecimalReal real) {
    // Dropping a trailing zero raises the exponent by one, so the value stays the same: "150" with
    // exponent -2 becomes "15" with exponent -1.
    while (!real.digits.empty() && real.digits.back() == '0') {
        real.digits.pop_back();
        ++real.exponent;
    }
    if (real.digits.empty())
        return 0.0;
    // The value lies from 10^(magnitude-1) up to, but not including, 10^magnitude. For "15" with
    // exponent -1 the magnitude is 1, and 1.5 lies between 1 and 10.
    const std::int64_t magnitude = std::int64_t(real.digits.size()) + real.exponent;
    if (magnitude > kOverflowMagnitude)
        return std::numeric_limits<double>::infinity();
    if (magnitude < kUnderflowMagnitude)
        return 0.0;
    std::string text = std::move(real.digits);
    text += 'e';
    text += std::to_string(real.exponent);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // from_chars leaves value untouched when the result is out of range and reports overflow and
    // underflow alike, so the magnitude's sign tells them apart. "2e308" has magnitude 309 and
    // gives infinity.
    if (error == std::errc::result_out_of_range)
        return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return value;
}

// Another radix keeps the plain arithmetic: the digits scale by the radix, the exponent by
// ten.
double ConvertInRadix(const DecimalReal& mantissa, std::int64_t exponent, int radix) {
    double sum = 0.0;
    for (char digit : mantissa.digits)
        sum = sum * radix + (digit - '0');
    // The mantissa's exponent is minus the number of digits after the point. In radix 8, "1.4"
    // gives sum 12 and divisor 8, so 1.5.
    const double divisor = std::pow(double(radix), double(-mantissa.exponent));
    return sum * std::pow(10.0, double(exponent)) / divisor;
}

// Nineteen decimal digits can pass 2^63 - 1.
constexpr unsigned kPlainDecimalDigits = 18;

bool IsBasicRadixSuffix(char16_t c) {
    return c == u'H' || c == u'h' || c == u'O' || c == u'o' || c == u'T' || c == u't';
}

bool ValidRadix(int radix) {
    return radix >= 2 && radix <= kRadixHex;
}

} // namespace

// Only looks ahead: the position is put back, so the scanner called next reads the signs and
// digits again from the start.
int ZUNCompiler::ScanNumberKind(ZUNSourceStream* source, int* isReal) {
    const unsigned start = source->GetPosition();
    *isReal = 0;
    const int radix = (options & optionCStyleNumber) ? CStyleNumberKind(source, isReal)
                                                     : BasicStyleNumberKind(source, isReal);
    RestorePosition(source, start);
    return radix;
}

// The digits end at a character that is no hex digit (B and b, the binary suffix, are hex
// digits), no point and, by basic rules, no other radix suffix; by C rules a leading zero
// makes octal or, before an x, hex, which the general scanners read.
bool ZUNCompiler::ScanPlainDecimal(std::int64_t* value, ZUNSourceStream* source) const {
    const char16_t* text = source->GetBuffer();
    const unsigned start = source->GetPosition(), length = source->GetLength();
    unsigned end = start;
    std::int64_t sum = 0;
    // With 18 digits read and another following, the check below sees that digit as a hex digit
    // and refuses, which leaves longer numbers to the general scanners.
    for (; end < length && end - start < kPlainDecimalDigits && IsDigit(text[end]); ++end)
        sum = sum * kRadixDecimal + (text[end] - u'0');
    if (end == start)
        return false;
    const char16_t next = end < length ? text[end] : 0;
    if (HexDigitValue(next) >= 0 || next == u'.')
        return false;
    if (options & optionCStyleNumber) {
        // A lone "0" is accepted; "07" and "0x1" are not. Every refusal leaves both the value and
        // the stream's position as they were.
        if (text[start] == u'0' && (end - start > 1 || next == u'x' || next == u'X'))
            return false;
    } else if (IsBasicRadixSuffix(next)) {
        return false;
    }
    *value = sum;
    source->SetPosition(end);
    return true;
}

const char* ZUNCompiler::ScanInteger(std::int64_t* value, ZUNSourceStream* source, int radix) {
    if (!(options & optionCStyleNumber)) {
        *value = source->NextInteger64(radix);
        return nullptr;
    }
    // A radix outside 2 to 16, such as the -1 for no number, is read as decimal.
    if (!ValidRadix(radix))
        radix = kRadixDecimal;
    const bool negative = SkipSigns(source);
    if (source->Peek() == u'0') {
        Advance(source);
        if (source->Peek() == u'x' || source->Peek() == u'X')
            Advance(source);
    }
    std::uint64_t sum = 0;
    for (int digit; (digit = HexDigitValue(source->Peek())) >= 0; Advance(source)) {
        // A hex digit too large for the radix is an error and does not end the number, so "12a" in
        // decimal is refused, not read as 12.
        if (digit >= radix)
            return ZUNMessage(ZUNMessageId::IntegerLiteralBadDigit);
        // Tested before multiplying, since unsigned arithmetic would wrap silently. In decimal,
        // after 1844674407370955161 a 5 still fits and gives 2^64 - 1, while for a 6 the limit
        // drops to 1844674407370955160 and the literal is refused.
        if (sum >
            (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(digit)) / unsigned(radix))
            return ZUNMessage(ZUNMessageId::IntegerLiteralTooLarge);
        sum = sum * unsigned(radix) + unsigned(digit);
    }
    // Past 2^63 - 1 the two's-complement reading holds.
    *value = std::int64_t(negative ? 0 - sum : sum);
    return nullptr;
}

const char* ZUNCompiler::ScanReal(double* value, ZUNSourceStream* source, int radix) {
    if (!(options & optionCStyleNumber)) {
        *value = source->NextRealNumber(radix);
        return nullptr;
    }
    const bool negative = SkipSigns(source);
    DecimalReal real;
    ReadMantissa(source, &real);
    const std::int64_t exponent = ReadExponent(source);
    double magnitude = 0.0;
    if (radix == kRadixDecimal) {
        // The written exponent joins the one from the point: "1.5e3" has digits "15" and exponent
        // -1 + 3 = 2.
        real.exponent += exponent;
        magnitude = ConvertDecimal(std::move(real));
    } else {
        magnitude = ConvertInRadix(real, exponent, ValidRadix(radix) ? radix : kRadixDecimal);
    }
    *value = negative ? -magnitude : magnitude;
    return nullptr;
}

const char* ZUNCompiler::ScanString(EWideString* text, ZUNSourceStream* source, char16_t quote) {
    if (source->AtEnd() || source->Peek() != quote)
        return ZUNMessage(ZUNMessageId::StringLiteralStartMismatch);
    Advance(source);
    const unsigned start = source->GetPosition();
    source->SkipToChar(quote, int(options & optionNoEscapeInSingleQuote));
    if (source->AtEnd() || source->Peek() != quote)
        return ZUNMessage(ZUNMessageId::StringLiteralNotClosed);
    const unsigned end = source->GetPosition();
    Advance(source);
    *text = EWideString(source->GetBuffer() + start, int(end - start));
    // Escapes are decoded after the closing quote is found, so a quote produced by decoding cannot
    // end the literal. Single-quoted text stays as written when the option is set.
    if (quote != u'\'' || !(options & optionNoEscapeInSingleQuote))
        DecodeCString(*text);
    return nullptr;
}
