/*
 * Draws small glyphs through RenderStyledText onto a black 12 by 12 image and reads pixels back to
 * see where shadow, border and text land. Other tests cover what CreateGlyphFromDIB accepts, grey
 * coverage, the choice from a font list and centred layout. The drawing tests share Canvas and
 * AddDot, whose dot at (4, 4) is their point of reference.
 */
#include "sprite/StyledText.h"

#include "sprite/EFontObject.h"

#include "paint/PainterContext.h"

#include <gtest/gtest.h>

namespace {

// Red sits in the low byte and blue in the third, so one pixel shows shadow, border and text
// apart: & 0xFF, >> 8 and >> 16.
constexpr std::uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

struct Canvas {
    DAVImageBuffer* image = CreateImageBuffer(ImageKindRGB, 12, 12, 32, 0);
    PainterContext* painter = CreatePainterContext();
    Canvas() {
        FillImageBuffer(image, 0);
        // Right and bottom are inclusive: 0 to 11 spans all 12 pixels.
        const RECT clip{0, 0, 11, 11};
        painter->AttachDestination(painter, image, &clip, nullptr);
    }
    ~Canvas() {
        painter->Destroy(painter);
        ReleaseImageBuffer(image);
    }
    std::uint32_t At(int x, int y) const { return GetImagePixel(image, x, y) & 0xFFFFFF; }
};

// A one-pixel glyph at (4, 4) made from a 1-bit DIB.
EImageSprite* AddDot(ERealFontImage& image) {
    BITMAPINFOHEADER header{sizeof header, 1, 1, 1, 1};
    const BYTE bits[4] = {0x80};
    EImageSprite* glyph = image.CreateGlyphFromDIB(&header, bits, sizeof bits);
    glyph->MovePosition(4, 4);
    image.AddGlyph(glyph);
    return glyph;
}

// The dot at (4, 4) puts its shadow at (4 + 3, 4 + 3) = (7, 7) and its border on the four direct
// neighbours; the diagonal (5, 5) stays black. ShadowTransparency is left at 0, which keeps the
// shadow at nearly full strength.
TEST(RenderStyledText, ShadowBorderAndText) {
    ERealFontImage image;
    AddDot(image);
    ETextStyle style{};
    style.ShadowColour = kRed;
    style.ShadowX = style.ShadowY = 3;
    style.Flags = TextStyleBorder;
    style.BorderColour = kGreen;
    style.TextColour = kBlue;
    Canvas canvas;
    ASSERT_EQ(RenderStyledText(canvas.painter, &image, &style), 0);
    const std::uint32_t text = canvas.At(4, 4);
    // The text covers the border but for the last 1/256 of the painter's alpha.
    EXPECT_EQ(text & 0xFF, 0u);
    EXPECT_LE((text >> 8) & 0xFF, 1u);
    EXPECT_GE(text >> 16, 0xFEu);
    for (POINT p : {POINT{5, 4}, POINT{3, 4}, POINT{4, 5}, POINT{4, 3}})
        EXPECT_EQ(canvas.At(p.x, p.y) & ~0x00FF00u, 0u) << p.x << "," << p.y;
    EXPECT_GE(canvas.At(5, 4) >> 8, 0xFEu);
    EXPECT_GE(canvas.At(7, 7), 0xFEu);
    EXPECT_EQ(canvas.At(7, 7) >> 8, 0u);
    EXPECT_EQ(canvas.At(5, 5), 0u);

    // No shadow at transparency 256, no border without the flag.
    style.ShadowTransparency = 256;
    style.Flags = 0;
    Canvas plain;
    RenderStyledText(plain.painter, &image, &style);
    EXPECT_EQ(plain.At(7, 7), 0u);
    EXPECT_EQ(plain.At(5, 4), 0u);
    EXPECT_EQ(plain.At(4, 4) >> 16, text >> 16);
}

TEST(RenderStyledText, GrayLevelsSixtyThreeAndSixtyFourAreFull) {
    ERealFontImage image;
    BITMAPINFOHEADER header{sizeof header, 4, 1, 1, 8};
    // Level 32 agrees with 32 * 255 / 63 rounded down, 129; level 64 must stay at 255 and not run
    // past the byte.
    const BYTE levels[4] = {0, 32, 63, 64};
    EImageSprite* glyph = image.CreateGlyphFromDIB(&header, levels, sizeof levels);
    ASSERT_NE(glyph, nullptr);
    ConvertGlyphCoverage(glyph->GetImageInfo());
    EXPECT_EQ(GetImagePixel(glyph->GetImageInfo(), 0, 0), 0u);
    EXPECT_EQ(GetImagePixel(glyph->GetImageInfo(), 1, 0), 129u);
    EXPECT_EQ(GetImagePixel(glyph->GetImageInfo(), 2, 0), 255u);
    EXPECT_EQ(GetImagePixel(glyph->GetImageInfo(), 3, 0), 255u);
    glyph->MovePosition(2, 2);
    image.AddGlyph(glyph);
    AddDot(image);
    ETextStyle style{};
    style.ShadowTransparency = 256;
    style.TextColour = kBlue;
    Canvas canvas;
    RenderStyledText(canvas.painter, &image, &style);
    // The row starts at x = 2, so levels 0, 63 and 64 lie at x = 2, 4 and 5; the 1-bit dot is the
    // measure of full coverage.
    EXPECT_EQ(canvas.At(2, 2), 0u);
    EXPECT_EQ(canvas.At(4, 2), canvas.At(4, 4));
    EXPECT_EQ(canvas.At(5, 2), canvas.At(4, 4));
}

TEST(CreateGlyphFromDIB, RefusesBitsShorterThanTheRows) {
    ERealFontImage image;
    const BYTE bits[8] = {};
    BITMAPINFOHEADER header{sizeof header, 5, 2, 1, 8};
    EXPECT_EQ(image.CreateGlyphFromDIB(&header, bits, 7), nullptr);
    // At 4 bits a row of 5 pixels takes 4 bytes, so 8 bytes hold both rows: here it is not the
    // length that is refused.
    header.biBitCount = 4;
    EXPECT_EQ(image.CreateGlyphFromDIB(&header, bits, sizeof bits), nullptr);
    header = BITMAPINFOHEADER{sizeof header, 33, 1, 1, 1};
    EImageSprite* glyph = image.CreateGlyphFromDIB(&header, bits, sizeof bits);
    ASSERT_NE(glyph, nullptr);
    delete glyph;
}

TEST(ChooseFontFace, Lists) {
    struct Case {
        const char* list;
        const char* chosen;
    };
    // The first listed face that is installed wins, else the last entry; a list that opens with an
    // empty entry comes back whole. The first case needs ＭＳ 明朝 on the machine.
    const Case cases[] = {
        {"No Such Face A;ＭＳ 明朝;No Such Face C", "ＭＳ 明朝"},
        {"No Such Face A;No Such Face B;Fallback", "Fallback"},
        {"No Such Face A", "No Such Face A"},
        {";ＭＳ 明朝", ";ＭＳ 明朝"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_STREQ(ChooseFontFace(c.list).GetBuffer(), c.chosen);
    }
}

TEST(OutputStyledText, CenteredTextAndItsExtent) {
    ERealFontImage image;
    ETextStyle style{};
    style.Alignment = TextAlignCenter;
    style.Text = u"ああ";
    style.Font.lfHeight = -10;
    style.Font.lfCharSet = DEFAULT_CHARSET;
    CopyFaceName(style.Font.lfFaceName, "ＭＳ ゴシック");
    style.TextRect = RECT{0, 0, 99, 49};
    style.LineHeight = 12;
    SIZE extent{};
    ASSERT_EQ(OutputStyledText(&image, &style, &extent), 0);
    ASSERT_EQ(image.GetGlyphCount(), 2u);
    EXPECT_EQ(image.Font, nullptr);
    // (99 - 20 + 1) / 2 = 40 from the left.
    EXPECT_GE(image.GetGlyph(0)->GetPosition().x, 40);
    EXPECT_LT(image.GetGlyph(0)->GetPosition().x, 45);
    RECT last;
    image.GetGlyph(1)->GetRectangle(&last);
    // The extent is measured from x = 0, so it includes the 40 pixels left of the centred text;
    // the + 1 is for the inclusive right side.
    EXPECT_EQ(extent.cx, last.right + 1);
    EXPECT_GT(extent.cy, 0);
}

} // namespace
