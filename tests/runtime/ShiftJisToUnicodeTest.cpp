/*
 * Checks the text conversions one code at a time and then on whole strings. The code functions
 * answer -1 where no mapping exists, while the string functions write a question mark, or U+FFFD
 * when reading UTF-8. With a null output and no room they only count, and the tests hold that
 * count against a real conversion. The four small helpers wrap those calls so that each table can
 * compare strings directly.
 */
#include "runtime/ShiftJisToUnicode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(JisCodes, ArithmeticAndTables) {
    // Lead byte 0x82 covers rows 0x23 and 0x24. A trail byte from 0x9F up selects the second one,
    // and 0xA0 less 0x7E is cell 0x22, which gives 0x2422.
    EXPECT_EQ(ShiftJisCodeToJis(0x82A0), 0x2422);
    EXPECT_EQ(JisCodeToShiftJis(0x2422), 0x82A0);
    EXPECT_EQ(ShiftJisCodeToJis(0x41), 0x41);
    EXPECT_EQ(JisCodeToUnicode(0x2422), 0x3042);
    EXPECT_EQ(JisCodeToUnicode(0x2141), 0xFF5E);
    EXPECT_EQ(UnicodeToJisCode(0xFF5E), 0x2141);
    // Two characters share 0x2141, but it reads back as U+FF5E, so U+301C does not survive a round
    // trip.
    EXPECT_EQ(UnicodeToJisCode(0x301C), 0x2141);
    EXPECT_EQ(JisCodeToUnicode(0x2D21), -1); // row 13 is empty
    EXPECT_EQ(JisCodeToUnicode(0xB1), 0xFF71);
    EXPECT_EQ(UnicodeToJisCode(0xFF71), 0xB1);
    EXPECT_EQ(JisCodeToUnicode(0x7E), 0x7E);
    EXPECT_EQ(JisCodeToUnicode(0x80), -1);
    // A value above 16 bits must be refused; cutting it down would give the valid code 0x2422.
    EXPECT_EQ(JisCodeToUnicode(0x12422), -1);
    // JIS X 0212 only, at a taken JIS X 0208 cell: its own row/cell, which no text is
    // written with (it reads back as U+4E9C).
    EXPECT_EQ(UnicodeToJisCode(0x4E02), 0x3021);
    EXPECT_EQ(UnicodeToJisX0208Code(0x4E02), -1);
    EXPECT_EQ(JisCodeToUnicode(0x3021), 0x4E9C);
    EXPECT_EQ(UnicodeToJisX0208Code(0x4E9C), 0x3021);

    // EUC marks half-width katakana with the prefix byte 0x8E and sets the high bit of both bytes
    // of a double-byte code, so 0x2422 becomes 0xA4A2.
    EXPECT_EQ(EucCodeToJis(0x8EB1), 0xB1);
    EXPECT_EQ(JisCodeToEuc(0xB1), 0x8EB1);
    EXPECT_EQ(EucCodeToJis(0xA4A2), 0x2422);
    EXPECT_EQ(JisCodeToEuc(0x2422), 0xA4A2);
    EXPECT_EQ(EucCodeToJis(0x41), 0x41);
    EXPECT_EQ(JisCodeToEuc(0x41), 0x41);

    // Every row/cell survives the trip through Shift-JIS.
    for (unsigned row = 0x21; row <= 0x7E; ++row)
        for (unsigned cell = 0x21; cell <= 0x7E; ++cell)
            ASSERT_EQ(ShiftJisCodeToJis(JisCodeToShiftJis(row << 8 | cell)), row << 8 | cell);
}

// 0x8100, 0x813F and 0x81FD have second bytes outside 0x40 to 0xFC. 0xA0A0 and 0x80A0 begin with
// bytes outside the usual lead ranges.
TEST(JisCodes, BytesThatAreNoTrailByteMapToNothing) {
    // 0x7F lies between the trail ranges; the arithmetic alone would read 0x817F as 0x8180.
    for (unsigned code : {0x817Fu, 0x813Fu, 0x8100u, 0x81FDu, 0xA0A0u, 0x80A0u})
        EXPECT_EQ(JisCodeToUnicode(ShiftJisCodeToJis(code)), -1) << std::hex << code;
}

std::u16string FromShiftJis(const std::string& bytes, unsigned room = 64) {
    std::vector<char16_t> out(room);
    const unsigned n = ShiftJisToUnicode(bytes.data(), unsigned(bytes.size()), out.data(), room);
    // Built from the returned count, so a zero character inside the text is kept.
    return std::u16string(out.data(), n);
}

TEST(ShiftJisToUnicode, ConvertsAndCounts) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    // A lead byte and the byte after it count as one unit even when the pair means nothing, so the
    // three bytes 80 A0 FF give two question marks.
    const Case cases[] = {
        {"a\x82\xA0\xB1z", u"aあｱz"},
        {"\x87\x40", u"?"},       // row 13, not in the table
        {"\x81\x7F", u"?"},       // not a trail byte
        {"\x82", u"?"},           // lead byte at the end of the range
        {"a\x82\x41", u"a?"},     // a lead byte takes the next byte
        {"\x82\xA0\x82", u"あ?"}, // the lead byte is the last one of the range
        {"\x80\xA0\xFF", u"??"},  // 0x80 leads too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromShiftJis(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(ShiftJisToUnicode(c.bytes.data(), unsigned(c.bytes.size()), nullptr, 0),
                  c.text.size());
    }
    // Exactly sized source: nothing past it is read (checked by the address sanitizer).
    std::vector<char> source = {'a', '\x82'};
    char16_t out[4];
    EXPECT_EQ(ShiftJisToUnicode(source.data(), 2, out, 4), 2u);
    EXPECT_EQ(out[1], u'?');

    // -1: up to and including the terminator, which a lead byte never swallows.
    char16_t terminated[8];
    // Two bytes make one character, then come the letter, a question mark for the lone lead byte
    // and the terminator, four units in all.
    EXPECT_EQ(ShiftJisToUnicode("\x82\xA0"
                                "a\x82",
                                0xFFFFFFFF, terminated, 8),
              4u);
    EXPECT_EQ(std::u16string(terminated, 4), std::u16string(u"あa?\0", 4));
    EXPECT_EQ(ShiftJisToUnicode(nullptr, 0xFFFFFFFF, terminated, 8), 0u);
    // Room ends the conversion.
    EXPECT_EQ(FromShiftJis("\x82\xA0\x82\xA2z", 2), u"あい");
}

std::string ToShiftJis(const std::u16string& text, unsigned room = 64) {
    // The filler would show up in the result if the function counted more bytes than it wrote.
    std::string out(room, '#');
    out.resize(UnicodeToShiftJis(text.data(), unsigned(text.size()), out.data(), room));
    return out;
}

TEST(UnicodeToShiftJis, ConvertsAndCounts) {
    struct Case {
        std::u16string text;
        std::string bytes;
    };
    // The wave dash and the full-width tilde both become 81 60. A character outside the basic
    // plane is two UTF-16 units and gives one question mark for each.
    const Case cases[] = {
        {u"aあｱz", "a\x82\xA0\xB1z"},
        {u"〜～−", "\x81\x60\x81\x60\x81\x7C"},
        {u"丂", "?"},       // JIS X 0212 only
        {u"¡", "\x81\xC0"}, // JIS X 0212, in an empty JIS X 0208 cell
        {u"\U0001F600", "??"},
        {u"€", "?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToShiftJis(c.text), c.bytes);
        EXPECT_EQ(UnicodeToShiftJis(c.text.data(), unsigned(c.text.size()), nullptr, 0),
                  c.bytes.size());
    }
    // A double-byte character that does not fit whole is not begun.
    std::string out = "####";
    // The letter takes one of the two bytes and the next character needs two, so the conversion
    // stops at 1 and leaves the rest of the buffer alone.
    EXPECT_EQ(UnicodeToShiftJis(u"aあb", 3, out.data(), 2), 1u);
    EXPECT_EQ(out, "a###");
    // One, two and one bytes plus the terminator make 5.
    EXPECT_EQ(UnicodeToShiftJis(u"aあb", 0xFFFFFFFF, nullptr, 0), 5u);
    EXPECT_EQ(UnicodeToShiftJis(nullptr, 0xFFFFFFFF, nullptr, 0), 0u);
}

TEST(ShiftJisToUnicode, CountMatchesConversionOnRandomBytes) {
    // The fixed seed makes each run use the same bytes.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 12, '\0');
        // Three bytes in four are 0x80 or above, so lead bytes, broken pairs and cut-off ends come
        // up often.
        for (char& b : bytes)
            b = char(random() % 4 ? 0x80 + random() % 0x80 : random() % 0x80);
        const std::u16string text = FromShiftJis(bytes, 16);
        ASSERT_EQ(ShiftJisToUnicode(bytes.data(), unsigned(bytes.size()), nullptr, 0), text.size());
        const std::string back = ToShiftJis(text);
        ASSERT_EQ(UnicodeToShiftJis(text.data(), unsigned(text.size()), nullptr, 0), back.size());
        // Compares text and not bytes, since an unmapped pair has already become a question mark
        // and cannot return to its old bytes.
        ASSERT_EQ(FromShiftJis(back, 16), text) << "a mapped character reads back as itself";
    }
}

// Asks for the size first and then converts into exactly that much room; both calls must agree on
// the count.
std::u16string Widen(const std::string& bytes) {
    const int n = ConvertMultiByteToWide(bytes.data(), int(bytes.size()), nullptr, 0);
    std::u16string text(std::size_t(n), u'\0');
    EXPECT_EQ(ConvertMultiByteToWide(bytes.data(), int(bytes.size()), text.data(), n), n);
    return text;
}

std::string Narrow(const std::u16string& text) {
    const int n = ConvertWideToMultiByte(text.data(), int(text.size()), nullptr, 0);
    std::string bytes(std::size_t(n), '\0');
    EXPECT_EQ(ConvertWideToMultiByte(text.data(), int(text.size()), bytes.data(), n), n);
    return bytes;
}

TEST(SystemCodePage, Utf8ToUtf16) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    // A sequence cut short gives one replacement for the part that was valid so far. Bytes that
    // could never begin a valid sequence, as in the overlong, surrogate and too large forms, give
    // one replacement each.
    const Case cases[] = {
        {"Az", u"Az"},
        {"\xC3\xA9\xE3\x81\x82", u"éあ"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\x80", u"\uFFFD"},
        {"\xE3\x81"
         "A",
         u"\uFFFDA"},                            // truncated sequence: one replacement
        {"\xC0\x80", u"\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Widen(c.bytes), c.text) << c.bytes;

    char16_t out[8];
    // With a length of -1 the terminator is counted too: one character and the zero.
    EXPECT_EQ(ConvertMultiByteToWide("\xE3\x81\x82", -1, nullptr, 0), 2);
    EXPECT_EQ(ConvertMultiByteToWide("\xE3\x81\x82", -1, out, 8), 2);
    EXPECT_EQ(out[1], 0);
    // The character needs two units, and with room for one the call fails with 0 and does not
    // report half a pair.
    EXPECT_EQ(ConvertMultiByteToWide("\xF0\x9F\x98\x80", 4, out, 1), 0) << "no room";
    EXPECT_EQ(ConvertMultiByteToWide("abc", 0, out, 8), 0);
    EXPECT_EQ(ConvertMultiByteToWide(nullptr, -1, out, 8), 0);
}

TEST(SystemCodePage, Utf16ToUtf8) {
    EXPECT_EQ(Narrow(u"Aé€あ\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xE3\x81\x82\xF0\x9F\x98\x80");
    // Each unpaired surrogate becomes U+FFFD, and the letter between them is untouched. The length
    // is given because the string is built from raw units.
    EXPECT_EQ(Narrow(std::u16string(u"\xD800"
                                    "a\xDC00",
                                    3)),
              "\xEF\xBF\xBD"
              "a\xEF\xBF\xBD");
    EXPECT_EQ(Narrow(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD");
    char out[8];
    EXPECT_EQ(ConvertWideToMultiByte(u"あ", -1, nullptr, 0), 4);
    EXPECT_EQ(ConvertWideToMultiByte(u"あ", -1, out, 3), 0) << "no room for the terminator";
    EXPECT_EQ(ConvertWideToMultiByte(u"あ", -1, out, 4), 4);
    EXPECT_STREQ(out, "\xE3\x81\x82");
    // Every scalar value survives the round trip.
    for (char32_t c = 0; c < 0x110000; c += c < 0x800 ? 1 : 97) {
        // Surrogates are not scalar values and could not come back as themselves. The loop tries
        // each value below 0x800 and each 97th from there on.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // 0x1F600 gives 0xD83D and 0xDE00. The low half needs no subtraction because 0x10000 has
        // its low ten bits clear.
        std::u16string text = c < 0x10000 ? std::u16string(1, char16_t(c))
                                          : std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                                           char16_t(0xDC00 + (c & 0x3FF))};
        ASSERT_EQ(Widen(Narrow(text)), text) << unsigned(c);
    }
}

} // namespace
