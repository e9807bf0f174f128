// The JIS tables against two independent references: glibc's EUC-JP charmap (the source
// of the generated table, read here on its own) and iconv's CP932, the Windows code page.
// The tables follow the Unicode Consortium's JIS0208 mapping, which differs from the
// charmap at 0x2140 alone.
#include "runtime/ShiftJisToUnicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iconv.h>
#include <map>
#include <set>

namespace {

struct Charmap {
    std::map<unsigned, unsigned> jis0208; // row/cell -> Unicode
    std::map<unsigned, unsigned> jis0212;
};

const Charmap& ReadCharmap() {
    static const Charmap charmap = [] {
        Charmap result;
        FILE* pipe = popen("gzip -dc /usr/share/i18n/charmaps/EUC-JP.gz", "r");
        if (!pipe)
            return result;
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            unsigned unicode, b0, b1, b2;
            const int fields = std::sscanf(line, "<U%X> /x%2x/x%2x/x%2x", &unicode, &b0, &b1, &b2);
            if (fields == 3 && b0 != 0x8E)
                result.jis0208[(b0 & 0x7F) << 8 | (b1 & 0x7F)] = unicode;
            else if (fields == 4 && b0 == 0x8F)
                result.jis0212[(b1 & 0x7F) << 8 | (b2 & 0x7F)] = unicode;
        }
        pclose(pipe);
        return result;
    }();
    return charmap;
}

// JIS X 0208 codes where the library follows the Windows characters, and the reverse
// solidus, which the charmap moves to U+FF3C since EUC-JP's single bytes hold U+005C.
const std::map<unsigned, unsigned> kOverrides = {
    {0x213D, 0x2014}, {0x2141, 0xFF5E}, {0x215D, 0xFF0D}, {0x2140, 0x005C}};
// Empty JIS X 0208 cells filled from JIS X 0212, but not the tilde at 0x2237, which
// JIS X 0208 already has at 0x2141.
bool IsFillIn(unsigned jis) {
    const Charmap& charmap = ReadCharmap();
    return !charmap.jis0208.count(jis) && charmap.jis0212.count(jis) && jis != 0x2237;
}

// The character of one code in iconv's CP932, or -1.
int Cp932(unsigned code) {
    static iconv_t converter = iconv_open("UTF-16LE", "CP932");
    char in[2] = {char(code >> 8), char(code)};
    const std::size_t inBytes = code > 0xFF ? 2 : 1;
    char16_t out[2];
    char* inPointer = code > 0xFF ? in : in + 1;
    std::size_t inLeft = inBytes, outLeft = sizeof out;
    char* outPointer = reinterpret_cast<char*>(out);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == std::size_t(-1) ||
        outLeft != 2)
        return -1;
    return out[0];
}

// Our character of one Shift-JIS code, or -1 when it becomes "?".
int Ours(unsigned code) {
    const char in[2] = {char(code >> 8), char(code)};
    char16_t out[2];
    const unsigned bytes = code > 0xFF ? 2 : 1;
    if (ShiftJisToUnicode(code > 0xFF ? in : in + 1, bytes, out, 2) != 1)
        return -2;
    return out[0] == u'?' && code != '?' ? -1 : out[0];
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

TEST(JisTables, EveryJis0208CodeMatchesTheCharmapApartFromTheListedDifferences) {
    const Charmap& charmap = ReadCharmap();
    ASSERT_EQ(charmap.jis0208.size(), 6879u) << "charmap missing: package locales";
    std::set<unsigned> fillIns;
    for (unsigned row = 0x21; row <= 0x7E; ++row) {
        for (unsigned cell = 0x21; cell <= 0x7E; ++cell) {
            const unsigned jis = row << 8 | cell;
            int expected = -1;
            if (kOverrides.count(jis))
                expected = int(kOverrides.at(jis));
            else if (charmap.jis0208.count(jis))
                expected = int(charmap.jis0208.at(jis));
            else if (IsFillIn(jis))
                expected = int(charmap.jis0212.at(jis)), fillIns.insert(row);
            const int unicode = JisCodeToUnicode(jis);
            ASSERT_EQ(unicode, expected) << Hex(jis);
            if (unicode >= 0x80) {
                ASSERT_EQ(UnicodeToJisCode(unsigned(unicode)), int(jis)) << Hex(jis);
            }
        }
    }
    EXPECT_EQ(fillIns, (std::set<unsigned>{0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F}));

    // The charmap's own characters for the overridden codes still convert to them.
    EXPECT_EQ(UnicodeToJisCode(0x301C), 0x2141);
    EXPECT_EQ(UnicodeToJisCode(0x2212), 0x215D);
    EXPECT_EQ(UnicodeToJisCode(0x2015), -1);
    EXPECT_EQ(UnicodeToJisCode(0xFF3C), -1);
    EXPECT_EQ(UnicodeToJisCode(0x5C), 0x5C) << "ASCII stays a single byte";
    // Every other JIS X 0212 character maps to its own JIS X 0212 row/cell; text is never
    // written with one, since the row/cell reads back as a different JIS X 0208 character.
    std::set<unsigned> jis0208Characters;
    for (const auto& [jis, unicode] : charmap.jis0208)
        jis0208Characters.insert(unicode);
    for (const auto& [jis, unicode] : kOverrides)
        jis0208Characters.insert(unicode);
    int others = 0;
    for (const auto& [jis, unicode] : charmap.jis0212) {
        if (IsFillIn(jis) || jis0208Characters.count(unicode) || unicode < 0x80 ||
            unicode == 0x301C || unicode == 0x2212)
            continue;
        ASSERT_EQ(UnicodeToJisCode(unicode), int(jis)) << Hex(unicode);
        ASSERT_EQ(UnicodeToJisX0208Code(unicode), -1) << Hex(unicode);
        ++others;
    }
    EXPECT_GT(others, 5000);
}

// Where the library's Shift-JIS differs from CP932, and why.
enum class Difference {
    None,
    JisCharacter, // the JIS X 0208 character where CP932 has its own variant
    FillIn,       // a JIS X 0212 character in a cell that CP932 leaves empty
    WindowsOnly,  // NEC row 13, NEC-selected and IBM extensions, user-defined area
};

Difference Expected(unsigned code) {
    static const std::set<unsigned> kJisCharacters = {0x815C, 0x815F, 0x8161,
                                                      0x8191, 0x8192, 0x81CA};
    const unsigned lead = code >> 8;
    if (kJisCharacters.count(code))
        return Difference::JisCharacter;
    if ((lead == 0x87 && code <= 0x879C) || lead == 0xED || lead == 0xEE || lead >= 0xF0)
        return Difference::WindowsOnly;
    if (IsFillIn(ShiftJisCodeToJis(code)))
        return Difference::FillIn;
    return Difference::None;
}

TEST(JisTables, EveryShiftJisCodeMatchesCp932ApartFromTheListedDifferences) {
    std::map<Difference, int> counts;
    std::vector<unsigned> codes;
    for (unsigned byte = 0; byte <= 0xFF; ++byte)
        if (byte < 0x80 || (byte >= 0xA1 && byte <= 0xDF))
            codes.push_back(byte);
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFC && (lead < 0xA0 || lead >= 0xE0); ++trail)
            if (trail != 0x7F)
                codes.push_back(lead << 8 | trail);

    for (unsigned code : codes) {
        const int ours = Ours(code), reference = Cp932(code);
        const Difference difference = Expected(code);
        ++counts[difference];
        switch (difference) {
        case Difference::None:
            ASSERT_EQ(ours, reference) << Hex(code);
            break;
        case Difference::JisCharacter:
            ASSERT_TRUE(ours >= 0 && reference >= 0 && ours != reference) << Hex(code);
            break;
        case Difference::FillIn:
            ASSERT_TRUE(ours >= 0 && reference < 0) << Hex(code);
            break;
        case Difference::WindowsOnly:
            ASSERT_EQ(ours, -1) << Hex(code);
            break;
        }
        if (ours < 0)
            continue;
        // Back to the same bytes; the reverse solidus to its single byte.
        const char16_t unit = char16_t(ours);
        char bytes[2] = {};
        const unsigned size = code > 0xFF && ours >= 0x80 ? 2 : 1;
        ASSERT_EQ(UnicodeToShiftJis(&unit, 1, bytes, 2), size) << Hex(code);
        const unsigned back = size == 2
                                  ? unsigned(std::uint8_t(bytes[0])) << 8 | std::uint8_t(bytes[1])
                                  : std::uint8_t(bytes[0]);
        ASSERT_EQ(back, size == 2 || code <= 0xFF ? code : unsigned(ours)) << Hex(code);
    }
    EXPECT_EQ(counts[Difference::JisCharacter], 6);
    EXPECT_EQ(counts[Difference::FillIn], 308);
    // CP932 maps the user-defined area and most extension cells; a few are empty.
    EXPECT_GT(counts[Difference::WindowsOnly], 2900);
}

} // namespace
