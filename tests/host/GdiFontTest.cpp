// The GDI font layer against FreeType opening the same IPA font files itself.
#include "host/gdi.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fontconfig returns its nearest font when the family is absent, so a non-empty path does not
// prove that the family is installed. The substitutions must run on the pattern before the match.
std::string FontFile(const char* family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    std::string path;
    // The file string belongs to the match pattern, so it is copied into path before that pattern
    // is destroyed. Without a match or a file property the path stays empty.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

// Selects a font of the face and height into a memory context for the test's length.
class FontContext {
public:
    // The sign of the height passes straight through: positive asks for a cell height, negative
    // for an em height. The face name must fit lfFaceName together with its terminator.
    FontContext(const char* face, LONG height, LONG weight = 0, BYTE italic = 0) {
        LOGFONTA logFont{};
        logFont.lfHeight = height;
        logFont.lfWeight = weight;
        logFont.lfItalic = italic;
        logFont.lfCharSet = DEFAULT_CHARSET;
        std::strcpy(logFont.lfFaceName, face);
        font_ = CreateFontIndirectA(&logFont);
        dc_ = CreateCompatibleDC(nullptr);
        SelectObject(dc_, font_);
    }
    ~FontContext() {
        // The context goes first, so the font is no longer selected anywhere when it is deleted.
        DeleteDC(dc_);
        DeleteObject(font_);
    }
    HDC dc() const { return dc_; }
    // Reports on the font alone; the context handle is not covered.
    bool ok() const { return font_ != nullptr; }

private:
    HFONT font_;
    HDC dc_;
};

// A FIXED holds its fraction before its whole part, so {0, 1} is 1.0.
constexpr MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

struct Reference {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit Reference(const std::string& path) {
        // Return codes are dropped here: a file that cannot be opened leaves face null, which the
        // caller has to check before using the other methods.
        FT_Init_FreeType(&library);
        FT_New_Face(library, path.c_str(), 0, &face);
    }
    ~Reference() {
        // The face was made by the library and has to be released before it.
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // A positive height is the cell, the Windows ascent plus descent.
    void SetHeight(LONG height) {
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        const long cell = os2->usWinAscent + os2->usWinDescent;
        // Sizes are in 64ths of a pixel. A negative height is the em itself, so -16 gives 1024. A
        // positive one is scaled by em over cell, with half a cell added to round: for an em of
        // 1000 and a cell of 1200, height 12 gives (768000 + 600) / 1200 = 640, or 10 pixels.
        const long size =
            height < 0 ? -height * 64 : (height * 64L * face->units_per_EM + cell / 2) / cell;
        // At 72 dots per inch a point equals a pixel, so the size needs no further scaling.
        FT_Set_Char_Size(face, 0, size, 72, 72);
    }
    // The slot belongs to the face and is overwritten by the next call, so finish with one glyph
    // before rendering another. SetHeight must have run first.
    FT_GlyphSlot Render(char32_t code) {
        // Embedded bitmaps are skipped so that the result always comes from the outline.
        FT_Load_Char(face, code, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL);
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
        return face->glyph;
    }
};

TEST(GdiFont, WidthsBoxesAndGrayBitmapsMatchFreeType) {
    const std::string path = FontFile("IPAGothic");
    ASSERT_FALSE(path.empty());
    Reference reference(path);
    ASSERT_TRUE(reference.face);
    // U+3000 is the ideographic space: it has an advance but no ink, which exercises the one-pixel
    // minimums below.
    const char32_t codes[] = {U'A', U'g', U'W', U'あ', U'カ', U'漢', U'語', 0x3000};
    for (LONG height : {12, 16, -16, 24}) {
        FontContext context("ＭＳ ゴシック", height);
        ASSERT_TRUE(context.ok());
        reference.SetHeight(height);
        for (char32_t code : codes) {
            SCOPED_TRACE(testing::Message() << "height " << height << " code " << int(code));
            const FT_GlyphSlot slot = reference.Render(code);
            // Adding 32, half a pixel in 64ths, rounds to the nearest pixel: 550 becomes 582 >> 6
            // = 9.
            const int advance = int((slot->advance.x + 32) >> 6);
            INT width = 0;
            ASSERT_TRUE(GetCharWidthW(context.dc(), code, code, &width));
            EXPECT_EQ(width, advance);
            ABC abc{};
            ASSERT_TRUE(GetCharABCWidthsW(context.dc(), code, code, &abc));
            // FreeType gives an inkless glyph a width of 0, whereas the font layer is expected to
            // report a box of 1.
            const int black = std::max<int>(slot->bitmap.width, 1);
            EXPECT_EQ(abc.abcA, slot->bitmap_left);
            EXPECT_EQ(int(abc.abcB), black);
            // The three widths add up to the advance, so the last turns negative when ink reaches
            // past it.
            EXPECT_EQ(abc.abcC, advance - slot->bitmap_left - black);

            GLYPHMETRICS metrics{};
            // A zero size with a null buffer only asks how many bytes are needed, and fills the
            // metrics.
            const DWORD size = GetGlyphOutlineW(context.dc(), code, GGO_GRAY8_BITMAP, &metrics, 0,
                                                nullptr, &kIdentity);
            ASSERT_NE(size, DWORD(GDI_ERROR));
            EXPECT_EQ(int(metrics.gmBlackBoxX), black);
            EXPECT_EQ(int(metrics.gmBlackBoxY), std::max<int>(slot->bitmap.rows, 1));
            EXPECT_EQ(metrics.gmptGlyphOrigin.x, slot->bitmap_left);
            EXPECT_EQ(metrics.gmptGlyphOrigin.y, slot->bitmap_top);
            // Gray rows are padded to four bytes: a width of 13 gives a stride of 16.
            const DWORD stride = (metrics.gmBlackBoxX + 3) & ~3u;
            EXPECT_EQ(size, stride * metrics.gmBlackBoxY);
            std::vector<BYTE> bits(size);
            ASSERT_EQ(GetGlyphOutlineW(context.dc(), code, GGO_GRAY8_BITMAP, &metrics, size,
                                       bits.data(), &kIdentity),
                      size);
            int differ = 0;
            // The bounds are FreeType's, so an inkless glyph compares no pixels even though its
            // box is 1 by 1.
            for (unsigned y = 0; y < slot->bitmap.rows; ++y)
                for (unsigned x = 0; x < slot->bitmap.width; ++x) {
                    const int coverage = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
                    // Coverage 0 to 255 is rounded to the 65 gray levels 0 to 64: 255 gives 16447
                    // / 255 = 64, and 1 gives 191 / 255 = 0.
                    differ += bits[y * stride + x] != (coverage * 64 + 127) / 255;
                }
            EXPECT_EQ(differ, 0);
        }
    }
}

TEST(GdiFont, PositiveHeightIsTheCell) {
    for (LONG height : {12, 16, 24}) {
        FontContext context("ＭＳ ゴシック", height);
        TEXTMETRICA metrics{};
        ASSERT_TRUE(GetTextMetricsA(context.dc(), &metrics));
        // The height may miss the request by one pixel, but ascent and descent must add up to it
        // exactly.
        EXPECT_NEAR(metrics.tmHeight, height, 1) << height;
        EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight);
    }
}

TEST(GdiFont, MonoBitmapRowsAreFourByteAlignedAndTheSizeIsExact) {
    FontContext context("ＭＳ ゴシック", -16);
    GLYPHMETRICS metrics{};
    const DWORD size =
        GetGlyphOutlineW(context.dc(), U'漢', GGO_BITMAP, &metrics, 0, nullptr, &kIdentity);
    ASSERT_NE(size, DWORD(GDI_ERROR));
    // Dividing before multiplying rounds up to whole 32-bit words: 33 pixels give 64 / 32 * 4 = 8
    // bytes a row.
    EXPECT_EQ(size, (metrics.gmBlackBoxX + 31) / 32 * 4 * metrics.gmBlackBoxY);
    std::vector<BYTE> bits(size);
    // One byte short is refused.
    EXPECT_EQ(GetGlyphOutlineW(context.dc(), U'漢', GGO_BITMAP, &metrics, size - 1, bits.data(),
                               &kIdentity),
              DWORD(GDI_ERROR));
    ASSERT_EQ(
        GetGlyphOutlineW(context.dc(), U'漢', GGO_BITMAP, &metrics, size, bits.data(), &kIdentity),
        size);
    // A buffer left at zero would pass the size checks, so the set bits are counted too.
    int ink = 0;
    for (BYTE b : bits)
        ink += __builtin_popcount(b);
    EXPECT_GT(ink, 20);
}

TEST(GdiFont, AGlyphAboveTheBitmapLimitIsAnError) {
    FontContext context("ＭＳ ゴシック", -8000);
    GLYPHMETRICS metrics{};
    // The failure must already come from the size query, before a caller could allocate a buffer.
    EXPECT_EQ(
        GetGlyphOutlineW(context.dc(), U'漢', GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &kIdentity),
        DWORD(GDI_ERROR));
}

TEST(GdiFont, LatinFaceTakesMissingCharactersFromTheIpaFaces) {
    FontContext latin("DejaVu Sans", -16);
    FontContext gothic("ＭＳ Ｐゴシック", -16);
    INT fromLatin = 0, fromGothic = 0;
    ASSERT_TRUE(GetCharWidthW(latin.dc(), U'漢', U'漢', &fromLatin));
    ASSERT_TRUE(GetCharWidthW(gothic.dc(), U'漢', U'漢', &fromGothic));
    // A full-width character advances by one em, hence 16 at height -16 from either face.
    EXPECT_EQ(fromLatin, 16);
    EXPECT_EQ(fromGothic, 16);
}

// Gray ink of a glyph, and its black box width.
std::pair<int, int> Ink(const FontContext& context, char32_t code) {
    GLYPHMETRICS metrics{};
    const DWORD size =
        GetGlyphOutlineW(context.dc(), code, GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &kIdentity);
    std::vector<BYTE> bits(size);
    GetGlyphOutlineW(context.dc(), code, GGO_GRAY8_BITMAP, &metrics, size, bits.data(), &kIdentity);
    int ink = 0;
    // Row padding is summed as well, so the total is pure ink only while the padding bytes are
    // zero.
    for (BYTE level : bits)
        ink += level;
    return {ink, int(metrics.gmBlackBoxX)};
}

TEST(GdiFont, BoldAndItalicAreSynthesised) {
    // The IPA faces have neither.
    const FontContext regular("ＭＳ ゴシック", -24), bold("ＭＳ ゴシック", -24, FW_BOLD),
        semibold("ＭＳ ゴシック", -24, FW_SEMIBOLD), medium("ＭＳ ゴシック", -24, 500),
        italic("ＭＳ ゴシック", -24, 0, 1);
    // The letter is mostly one upright stroke, so emboldening adds clearly to its ink and slanting
    // widens its box.
    const auto plain = Ink(regular, U'l');
    EXPECT_GT(Ink(bold, U'l').first, plain.first * 5 / 4);
    EXPECT_GT(Ink(semibold, U'l').first, plain.first * 5 / 4);
    // Weight 500 must match the regular face in both ink and width, which puts the start of
    // emboldening above 500 and no higher than FW_SEMIBOLD, 600.
    EXPECT_EQ(Ink(medium, U'l'), plain);
    EXPECT_GT(Ink(italic, U'l').second, plain.second);
}

TEST(GdiFont, TextOutputUsesTheSelectedFont) {
    const FontContext large("ＭＳ ゴシック", -24);
    const std::u16string text = u"漢字";
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(large.dc(), text.data(), int(text.size()), &extent));
    // Two full-width characters of 24 pixels each.
    EXPECT_EQ(extent.cx, 48);
    TEXTMETRICA metrics{};
    GetTextMetricsA(large.dc(), &metrics);
    EXPECT_EQ(extent.cy, metrics.tmHeight);
}

// The param carries the address of the caller's vector. Returning nonzero keeps the enumeration
// going.
int CountTrueType(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD type, LPARAM param) {
    if (type == TRUETYPE_FONTTYPE)
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(logFont->lfFaceName);
    return 1;
}

TEST(GdiFont, EnumerationListsTheSystemFacesAsInstalled) {
    HDC dc = CreateCompatibleDC(nullptr);
    for (const char* face : {"ＭＳ ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "ＭＳ Ｐ明朝",
                             "MS UI Gothic", "メイリオ", "IPAGothic"}) {
        SCOPED_TRACE(face);
        LOGFONTA logFont{};
        logFont.lfCharSet = DEFAULT_CHARSET;
        std::strcpy(logFont.lfFaceName, face);
        std::vector<std::string> found;
        EnumFontFamiliesExA(dc, &logFont, &CountTrueType, reinterpret_cast<LPARAM>(&found), 0);
        // DEFAULT_CHARSET matches every character set, yet the face must be listed once and not
        // once per set.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], face);
    }
    // An unknown name must lead to no callback at all, not to a substitute face.
    LOGFONTA missing{};
    std::strcpy(missing.lfFaceName, "No Such Face 7");
    std::vector<std::string> found;
    EnumFontFamiliesExA(dc, &missing, &CountTrueType, reinterpret_cast<LPARAM>(&found), 0);
    EXPECT_TRUE(found.empty());
    DeleteDC(dc);
}

int RecordBold(const LOGFONTA*, const TEXTMETRICA* metrics, DWORD, LPARAM param) {
    // The cast relies on the enumeration passing a NEWTEXTMETRICA behind the TEXTMETRICA pointer,
    // as GDI does for TrueType fonts.
    const auto* described = static_cast<const NEWTEXTMETRICA*>(metrics);
    *reinterpret_cast<int*>(param) += (described->ntmFlags & NTM_BOLD) ? 1 : 0;
    return 1;
}

// A family reports a bold face only when one of its files is bold by its own style: the IPA
// faces have none, DejaVu Sans has a bold file.
TEST(GdiFont, EnumerationReportsAFamilysOwnBoldFace) {
    HDC dc = CreateCompatibleDC(nullptr);
    const std::pair<const char*, int> cases[] = {
        {"ＭＳ ゴシック", 0}, {"IPAPGothic", 0}, {"DejaVu Sans", 1}};
    for (const auto& [face, bold] : cases) {
        SCOPED_TRACE(face);
        LOGFONTA logFont{};
        logFont.lfCharSet = DEFAULT_CHARSET;
        std::strcpy(logFont.lfFaceName, face);
        int found = 0;
        // The enumeration returns the callback's last result, and RecordBold returns 1; the bold
        // count comes back through found.
        EXPECT_EQ(
            EnumFontFamiliesExA(dc, &logFont, &RecordBold, reinterpret_cast<LPARAM>(&found), 0), 1);
        EXPECT_EQ(found, bold);
    }
    DeleteDC(dc);
}

} // namespace
