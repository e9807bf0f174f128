#include "FontImageFixture.h"

#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "sprite/StyledText.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST_F(FontImageTest, AdvancesAreTenAndFive) {
    ASSERT_NE(image_.Font, nullptr);
    EXPECT_EQ(image_.GetTextWidth(u"あa漢"), 25);
    EXPECT_EQ(image_.GetTextWidth(nullptr), 0);
}

TEST_F(FontImageTest, LineBreaking) {
    struct Case {
        const char* name;
        std::u16string text;
        RECT area;
        std::vector<int> lines;
    };
    const Case cases[] = {
        // The full stop may not begin a line: the tenth character goes down with it.
        {"full stop", u"一二三四五六七八九十。", RECT{0, 0, 99, 999}, {9, 2}},
        // Four no-line-start characters at the break: more than three moves, so it stands.
        {"pull-back limit", u"一二三四五六ーーーーー", RECT{0, 0, 99, 999}, {10, 1}},
        // Fewer than six letters: the word moves down whole.
        {"short word", u"一二三四五六七八九abc", RECT{0, 0, 99, 999}, {9, 3}},
        // Two letters fit an empty line: one empty line, then a character a line until the
        // rest fits.
        {"word longer than the line", u"abcd", RECT{0, 0, 9, 999}, {0, 1, 1, 2}},
        // Nothing fits and the first character may not begin a line.
        {"no-line-start character wider than the line", u"。。", RECT{0, 0, 5, 999}, {0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image_.DeleteAllGlyphs();
        image_.Area = c.area;
        image_.Pen = POINT{c.area.left, c.area.top};
        EXPECT_EQ(image_.OutputText(c.text.c_str()), int(c.text.size()));
        EXPECT_EQ(GlyphsPerLine(), c.lines);
    }
}

TEST_F(FontImageTest, LongWordIsHyphenatedWithTheHyphenRoom) {
    const std::u16string text = u"一二三四五abcdefghijklmnopqrst";
    image_.OutputText(text.c_str());
    // The word crosses the limit after its tenth letter; letters go until they fit with the
    // room of the missing glyph's advance.
    int along = 50 + 10 * 5 + Advance(0), kept = 10;
    while (along > 99)
        along -= Advance(U'a' + --kept);
    const std::vector<int> lines = GlyphsPerLine();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], 5 + kept + 1);
    // The line ends with the hyphen.
    EImageSprite* hyphen = image_.GetGlyph(unsigned(lines[0] - 1));
    EXPECT_GE(hyphen->GetPosition().x, 50 + kept * 5) << "kept " << kept;
    EXPECT_LT(hyphen->GetPosition().x, 50 + kept * 5 + 5) << "kept " << kept;
    EXPECT_EQ(int(image_.GetGlyphCount()), 5 + 20 + 1);
}

TEST_F(FontImageTest, LineFeedIndentAndControlCodes) {
    image_.Indent = 3;
    image_.OutputText(u"\r\tあ\nあ");
    ASSERT_EQ(image_.GetGlyphCount(), 2u);
    const POINT first = image_.GetGlyph(0)->GetPosition();
    const POINT second = image_.GetGlyph(1)->GetPosition();
    ERealFontImage alone;
    alone.Font = image_.Font;
    alone.LineHeight = 20;
    alone.OutputText(u"あ");
    EXPECT_EQ(first.x, alone.GetGlyph(0)->GetPosition().x);
    EXPECT_EQ(second.x - first.x, 3);
    EXPECT_EQ(second.y - first.y, 20);
}

TEST_F(FontImageTest, StopsWhenThePenLeavesTheArea) {
    image_.Area = RECT{0, 0, 19, 20};
    EXPECT_EQ(image_.OutputText(u"一二三四五六"), 4);
}

TEST_F(FontImageTest, SurrogatePairIsOneCharacterCountedAsTwoUnits) {
    image_.Area = RECT{0, 0, 19, 0};
    // The pair and one more fill the line; the answer counts UTF-16 units.
    EXPECT_EQ(image_.OutputText(u"𠀋一二"), 3);
}

TEST_F(FontImageTest, VerticalColumnsTurnGlyphsClockwise) {
    ERealFontImage flat;
    flat.Font = image_.Font;
    flat.OutputText(u"い");
    const DAVImageInfo* upright = flat.GetGlyph(0)->GetImageInfo();

    image_.Vertical = true;
    image_.Area = RECT{0, 0, 99, 19};
    image_.Pen = POINT{99, 0};
    image_.OutputText(u"いいい");
    ASSERT_EQ(image_.GetGlyphCount(), 3u);
    const DAVImageInfo* turned = image_.GetGlyph(0)->GetImageInfo();
    ASSERT_EQ(turned->Width, upright->Height);
    ASSERT_EQ(turned->Height, upright->Width);
    for (int y = 0; y < turned->Height; ++y)
        for (int x = 0; x < turned->Width; ++x)
            ASSERT_EQ(GetImagePixel(turned, x, y),
                      GetImagePixel(upright, y, upright->Height - 1 - x));
    const POINT a = image_.GetGlyph(0)->GetPosition(), b = image_.GetGlyph(1)->GetPosition(),
                c = image_.GetGlyph(2)->GetPosition();
    EXPECT_EQ(b.y - a.y, 10);
    EXPECT_EQ(b.x, a.x);
    // The third character starts the next column, one line height to the left.
    EXPECT_EQ(a.x - c.x, 20);
    EXPECT_EQ(c.y, a.y);
}

TEST_F(FontImageTest, JustifiedLineSharesTheSpareWidth) {
    image_.OutputJustifiedText(u"ああ", 7, 0, 40);
    ASSERT_EQ(image_.GetGlyphCount(), 2u);
    // Spare (40 - 20) / 2 = 10: each advance grows by 10, the first starts 5 in.
    EXPECT_EQ(image_.GetGlyph(1)->GetPosition().x - image_.GetGlyph(0)->GetPosition().x, 20);
    ABC abc{};
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, image_.Font);
    GetCharABCWidthsW(dc, U'あ', U'あ', &abc);
    DeleteDC(dc);
    EXPECT_EQ(image_.GetGlyph(0)->GetPosition().x, 7 + 5 + abc.abcA);
    EXPECT_EQ(image_.Pen.x, 0);
}

TEST_F(FontImageTest, GlyphSwitchClearedGivesTwoLevels) {
    SetGlyphSwitch(0);
    image_.OutputText(u"漢字");
    SetGlyphSwitch(1);
    ASSERT_EQ(image_.GetGlyphCount(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        const DAVImageInfo* glyph = image_.GetGlyph(i)->GetImageInfo();
        for (int y = 0; y < glyph->Height; ++y)
            for (int x = 0; x < glyph->Width; ++x) {
                const auto v = GetImagePixel(glyph, x, y);
                ASSERT_TRUE(v == 0 || v == 255) << v;
            }
    }
}

// Glyph images are kept per font and form: a second layout of the same character gives the
// same pixels, another size gives its own glyph, and a two-level glyph is not a gray one.
TEST_F(FontImageTest, KeptGlyphsFollowTheFontAndTheForm) {
    const auto pixels = [](const EImageSprite* glyph) {
        const DAVImageInfo* image = glyph->GetImageInfo();
        std::vector<std::uint32_t> all;
        for (int y = 0; y < image->Height; ++y)
            for (int x = 0; x < image->Width; ++x)
                all.push_back(GetImagePixel(image, x, y));
        return all;
    };
    const auto grayLevels = [](const std::vector<std::uint32_t>& all) {
        return std::count_if(all.begin(), all.end(), [](auto v) { return v != 0 && v != 255; });
    };
    image_.OutputText(u"漢");
    ASSERT_EQ(image_.GetGlyphCount(), 1u);
    const std::vector<std::uint32_t> first = pixels(image_.GetGlyph(0));
    ASSERT_GT(grayLevels(first), 0);
    image_.DeleteAllGlyphs();
    image_.Pen = POINT{0, 0};
    image_.OutputText(u"漢");
    ASSERT_EQ(image_.GetGlyphCount(), 1u);
    EXPECT_EQ(pixels(image_.GetGlyph(0)), first);

    SetGlyphSwitch(0);
    image_.OutputText(u"漢");
    SetGlyphSwitch(1);
    ASSERT_EQ(image_.GetGlyphCount(), 2u);
    EXPECT_EQ(grayLevels(pixels(image_.GetGlyph(1))), 0);

    EFontObject larger(-20, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "ＭＳ ゴシック");
    image_.Font = larger.CreateFont();
    image_.OutputText(u"漢");
    ASSERT_EQ(image_.GetGlyphCount(), 3u);
    EXPECT_GT(image_.GetGlyph(2)->GetImageInfo()->Height,
              image_.GetGlyph(0)->GetImageInfo()->Height + 5);
    image_.DeleteAllGlyphs();
}

// Each glyph draws through its own parameters: the colour and transparency it was laid out
// with, on the pixels a styled text pass in that colour covers.
TEST_F(FontImageTest, DrawGlyphsUsesTheColourAndTransparencyOfTheLayout) {
    constexpr std::uint32_t kColour = 0x3080F0, kBackground = 0x101010;
    constexpr std::int32_t kTransparency = 96;
    image_.GlyphColour = kColour;
    image_.GlyphTransparency = kTransparency;
    image_.OutputText(u"漢a");
    ASSERT_EQ(image_.GetGlyphCount(), 2u);

    DAVImageBuffer* drawn = CreateImageBuffer(ImageKindRGB, 30, 24, 32, 0);
    DAVImageBuffer* styled = CreateImageBuffer(ImageKindRGB, 30, 24, 32, 0);
    FillImageBuffer(drawn, kBackground);
    FillImageBuffer(styled, kBackground);
    RendererContext* context = CreateRendererContext();
    ASSERT_EQ(rc::AttachDestination(context, drawn, nullptr, nullptr, nullptr), 0);
    image_.DrawGlyphs(context, 0, -1);
    rc::Destroy(context);
    PainterContext* painter = CreatePainterContext();
    painter->AttachDestination(painter, styled, nullptr, nullptr);
    ETextStyle style{};
    style.ShadowTransparency = 256;
    style.TextColour = kColour;
    style.TextTransparency = kTransparency;
    RenderStyledText(painter, &image_, &style);
    painter->Destroy(painter);

    int covered = 0;
    for (int y = 0; y < drawn->Height; ++y)
        for (int x = 0; x < drawn->Width; ++x) {
            const std::uint32_t pixel = GetImagePixel(drawn, x, y) & 0xFFFFFF;
            ASSERT_EQ(pixel, GetImagePixel(styled, x, y) & 0xFFFFFF) << x << "," << y;
            covered += pixel != kBackground;
        }
    EXPECT_GT(covered, 20);
    ReleaseImageBuffer(drawn);
    ReleaseImageBuffer(styled);
}

TEST(EFontObject, FaceIsCutAtACharacterBoundary) {
    EFontObject font;
    // Eleven three-byte characters: 33 bytes, cut to ten (30 bytes), never 31.
    font.SetFaceName("あいうえおかきくけこさ");
    EXPECT_STREQ(font.GetLogFont().lfFaceName, "あいうえおかきくけこ");
    font.SetFaceName(nullptr);
    EXPECT_STREQ(font.GetLogFont().lfFaceName, "");
    EXPECT_EQ(font.GetLogFont().lfCharSet, DEFAULT_CHARSET);
}

} // namespace
