/*
 * Converts text between UTF-8 and UTF-16 and between Shift-JIS and UTF-16, and single codes
 * between Shift-JIS, JIS, EUC and Unicode. JIS is the pivot for Shift-JIS text: each character
 * becomes a JIS code by arithmetic, then a Unicode one through paged tables, and the reverse on
 * the way back. What cannot be converted becomes U+FFFD in the UTF converters and "?" in the
 * Shift-JIS ones. When the output is too small, the UTF converters return 0, while the Shift-JIS
 * ones stop and return what was written.
 */
#include "runtime/ShiftJisToUnicode.h"

#include "runtime/JisCodeTables.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kWholeText = 0xFFFFFFFFu;
// Returned for byte pairs that are no Shift-JIS character: a code no table maps.
constexpr std::uint16_t kInvalidJis = 0xFFFF;

// Bytes 0xA0 to 0xDF stand alone as single characters, so the lead ranges lie on either side of
// them.
bool IsShiftJisLead(unsigned byte) {
    return byte >= 0x80 && (byte < 0xA0 || byte >= 0xE0);
}

// The high byte picks a page and the low byte a cell: 0x2422 reads cell 0x22 of page 0x24. A null
// page or a zero cell means no mapping, -1. Codes up to 0x7F skip the tables, so 0 maps to itself.
int LookUp(const std::uint16_t* const* pages, unsigned code) {
    if (code <= 0x7F)
        return static_cast<int>(code);
    if (code > 0xFFFF)
        return -1;
    const std::uint16_t* page = pages[code >> 8];
    if (!page || page[code & 0xFF] == 0)
        return -1;
    return page[code & 0xFF];
}

unsigned Utf8Length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Fills from the last byte back, six bits at a time: U+3042 gives 0x82, 0x81, then the lead 0xE3.
// The caller makes sure that Utf8Length(c) bytes fit.
void EncodeUtf8(char32_t c, char* out) {
    unsigned n = Utf8Length(c);
    static constexpr unsigned char kLeads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (unsigned i = n - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<char>(kLeads[n] | c);
}

} // namespace

// Returns the bytes consumed, 0 only when none are available, so a loop over the text always
// advances. Malformed input leaves U+FFFD in `character`.
unsigned DecodeUtf8(const unsigned char* text, std::size_t available, char32_t* character) {
    *character = 0xFFFD;
    if (available == 0)
        return 0;
    const unsigned lead = text[0];
    if (lead < 0x80) {
        *character = lead;
        return 1;
    }
    unsigned need;
    char32_t c;
    unsigned low = 0x80, high = 0xBF; // allowed range of the next byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 1;
    }
    // A bad or missing byte is not consumed but starts the next character: E3 81 41 yields one
    // U+FFFD for two bytes, then "A".
    for (unsigned i = 1; i <= need; ++i) {
        if (i >= available || text[i] < low || text[i] > high)
            return i;
        c = c << 6 | (text[i] & 0x3F);
        // The narrowed range holds for the second byte only.
        low = 0x80;
        high = 0xBF;
    }
    *character = c;
    return need + 1;
}

// A length of -1 takes the terminator along. Without a buffer or room it only counts. A 0 for lack
// of room may come after part of `dst` was written.
int ConvertMultiByteToWide(const char* src, int srcBytes, char16_t* dst, int dstChars) {
    if (!src || srcBytes == 0 || srcBytes < -1 || dstChars < 0)
        return 0;
    const bool counting = !dst || dstChars == 0;
    const std::size_t count = srcBytes == -1 ? std::strlen(src) + 1 : std::size_t(srcBytes);
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    std::size_t written = 0;
    for (std::size_t i = 0; i < count;) {
        char32_t c;
        i += DecodeUtf8(bytes + i, count - i, &c);
        const unsigned units = c >= 0x10000 ? 2 : 1;
        if (written + units > (counting ? std::size_t(INT_MAX) : std::size_t(dstChars)))
            return 0;
        if (!counting) {
            if (units == 2) {
                // U+1F600 becomes 0xD83D 0xDE00. The low half needs no subtraction, as 0x10000 has
                // no bits in the lower ten.
                dst[written] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                dst[written + 1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            } else {
                dst[written] = static_cast<char16_t>(c);
            }
        }
        written += units;
    }
    return static_cast<int>(written);
}

int ConvertWideToMultiByte(const char16_t* src, int srcChars, char* dst, int dstBytes) {
    if (!src || srcChars == 0 || srcChars < -1 || dstBytes < 0)
        return 0;
    const bool counting = !dst || dstBytes == 0;
    const std::size_t count =
        srcChars == -1 ? std::char_traits<char16_t>::length(src) + 1 : std::size_t(srcChars);
    std::size_t written = 0;
    for (std::size_t i = 0; i < count;) {
        // A high surrogate takes the next unit only if that is a low one; otherwise it becomes
        // U+FFFD alone and the next unit is read afresh.
        char32_t c = src[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < count && src[i] >= 0xDC00 && src[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i++] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        const unsigned bytes = Utf8Length(c);
        if (written + bytes > (counting ? std::size_t(INT_MAX) : std::size_t(dstBytes)))
            return 0;
        if (!counting)
            EncodeUtf8(c, dst + written);
        written += bytes;
    }
    return static_cast<int>(written);
}

std::uint16_t ShiftJisCodeToJis(unsigned code) {
    if (code < 256)
        return static_cast<std::uint16_t>(code);
    const unsigned lead = code >> 8, trail = code & 0xFF;
    // Trail bytes run 0x40-0xFC without 0x7F; any other byte would land on a valid cell.
    if (lead > 0xFF || !IsShiftJisLead(lead) || trail < 0x40 || trail == 0x7F || trail > 0xFC)
        return kInvalidJis;
    // Each lead byte covers two rows, the odd one for trails below 0x9F and the even one from
    // there on. 0x82A0 starts at row 0x23, moves to 0x24 and gets cell 0x22: 0x2422.
    unsigned row = (lead < 0xA0 ? lead - 0x70 : lead - 0xB0) * 2 - 1;
    unsigned cell;
    if (trail >= 0x9F) {
        ++row;
        cell = trail - 0x7E;
    } else {
        // Trails above 0x7F subtract one more to close the gap there: 0x7E gives cell 0x5F and
        // 0x80 gives 0x60.
        cell = trail - (trail > 0x7F ? 0x20 : 0x1F);
    }
    return static_cast<std::uint16_t>((row & 0xFF) << 8 | cell);
}

// The inverse of ShiftJisCodeToJis, without its range checks: 0x2422 has an even row, so the trail
// is 0x22 + 0x7E = 0xA0 and the lead 0x12 + 0x70 = 0x82.
std::uint16_t JisCodeToShiftJis(unsigned code) {
    if (code < 256)
        return static_cast<std::uint16_t>(code);
    unsigned row = (code >> 8) & 0xFF, cell = code & 0xFF;
    if (row & 1)
        cell += cell >= 0x60 ? 0x20 : 0x1F;
    else
        cell += 0x7E;
    const unsigned lead = ((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0);
    return static_cast<std::uint16_t>((lead & 0xFF) << 8 | (cell & 0xFF));
}

int EucCodeToJis(unsigned code) {
    // Lead 0x8E marks a single-byte character: 0x8EB1 gives 0xB1. Ordinary pairs lose both high
    // bits below, 0xA4A2 becoming 0x2422.
    if ((code >> 8) == 0x8E)
        return static_cast<int>(code & 0xFF);
    if ((code & 0xFF) < 0xA0)
        return static_cast<int>(code);
    return static_cast<int>(code & ~0x8080u);
}

int JisCodeToEuc(int code) {
    if (code >> 8)
        return code | 0x8080;
    if (code >= 0xA0 && code <= 0xDF)
        return 0x8E00 + code;
    return code;
}

int JisCodeToUnicode(unsigned code) {
    return LookUp(JisToUnicodePages, code);
}

// Falls back to the JIS X 0212 table; the returned code does not tell which table it came from.
// UnicodeToShiftJis uses the X 0208 lookup alone, since Shift-JIS cannot hold X 0212 characters.
int UnicodeToJisCode(unsigned code) {
    const int jis = LookUp(UnicodeToJisPages, code);
    return jis >= 0 ? jis : LookUp(UnicodeToJisX0212Pages, code);
}

int UnicodeToJisX0208Code(unsigned code) {
    return LookUp(UnicodeToJisPages, code);
}

unsigned ShiftJisToUnicode(const char* src, unsigned srcBytes, char16_t* dst, unsigned dstCount) {
    if (!src)
        return 0;
    if (srcBytes == kWholeText) {
        const std::size_t length = std::strlen(src) + 1;
        srcBytes = length < kWholeText ? unsigned(length) : kWholeText - 1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    unsigned written = 0;
    // Without `dst` this counts characters and ignores dstCount.
    for (unsigned i = 0; i < srcBytes && (!dst || written < dstCount); ++written) {
        unsigned code = bytes[i++];
        // A lead byte with nothing after it in range, or before the terminator, stands
        // alone and becomes "?".
        if (IsShiftJisLead(code) && i < srcBytes && bytes[i] != 0)
            code = code << 8 | bytes[i++];
        if (dst) {
            const int unicode = JisCodeToUnicode(ShiftJisCodeToJis(code));
            dst[written] = unicode < 0 ? u'?' : static_cast<char16_t>(unicode);
        }
    }
    return written;
}

unsigned UnicodeToShiftJis(const char16_t* src, unsigned srcCount, char* dst, unsigned dstBytes) {
    if (!src)
        return 0;
    if (srcCount == kWholeText) {
        const std::size_t length = std::char_traits<char16_t>::length(src) + 1;
        srcCount = length < kWholeText ? unsigned(length) : kWholeText - 1;
    }
    unsigned written = 0;
    for (unsigned i = 0; i < srcCount; ++i) {
        const int jis = UnicodeToJisX0208Code(src[i]);
        const unsigned code = jis < 0 ? '?' : JisCodeToShiftJis(unsigned(jis));
        const unsigned size = code > 0xFF ? 2 : 1;
        // With a buffer, `written` never passes dstBytes, so the unsigned subtraction below cannot
        // wrap.
        if (dst) {
            // A character that does not fit whole is not begun.
            if (size > dstBytes - written)
                break;
            if (size == 2)
                dst[written] = static_cast<char>(code >> 8);
            // The low byte goes last, which serves one-byte and two-byte codes alike.
            dst[written + size - 1] = static_cast<char>(code);
        }
        written += size;
    }
    return written;
}
