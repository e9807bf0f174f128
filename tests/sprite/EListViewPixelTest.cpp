// What a list shows: each line's band in its state's back colour with its text as the font
// image draws it alone, and nothing below the last line.
#include "ListViewFixture.h"

#include "image/DAVImageFormat.h"
#include "sprite/ERealFontImage.h"
#include "sprite/SkinPaint.h"
#include "sprite/StyledText.h"

#include <memory>

namespace {

using controltest::OwnedImage;
using listtest::kBackColours;
using listtest::kLineHeight;
using listtest::ListStyle;

constexpr std::int32_t kWidth = 80, kHeight = 100, kLines = 4;

// One line of `width` drawn alone: the back colour, then the text laid out by the font
// image in the state's style.
OwnedImage ExpectedLine(const EListViewStyle& style, int state, const char16_t* text,
                        std::int32_t width, std::int32_t horizontalScroll) {
    OwnedImage image =
        controltest::Solid(width, kLineHeight, style.Items[state].BackColour, ListImageFormat);
    ETextStyle textStyle = style.Items[state].Text;
    textStyle.Text = text;
    textStyle.TextRect = OffsetSpriteRect(textStyle.TextRect, -horizontalScroll, 0);
    ERealFontImage glyphs;
    OutputStyledText(&glyphs, &textStyle, nullptr);
    SkinCanvas canvas(image.get());
    canvas.Painter()->SetFlags(canvas.Painter(), PaintSmooth);
    RenderStyledText(canvas.Painter(), &glyphs, &textStyle);
    return image;
}

class ListViewPixelTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        list = std::make_unique<EListViewSprite>();
    }
    void TearDown() override {
        list.reset();
        SpriteTest::TearDown();
    }
    std::unique_ptr<EListViewSprite> list;
};

TEST_F(ListViewPixelTest, EachLineShowsItsStatesColoursAndText) {
    const EListViewStyle style = ListStyle(kWidth, kHeight);
    ASSERT_EQ(list->CreateListView(style), QOR_SUCCESS);
    listtest::AddTextLines(list.get(), kLines);
    for (int i = 0; i < kLines; ++i)
        list->GetLine(i)->state = std::uint32_t(i);
    list->Refresh();
    const DAVImageInfo* shown = list->GetImageInfo();
    for (int i = 0; i < kLines; ++i) {
        SCOPED_TRACE(i);
        const std::u16string text = listtest::LineText(i);
        const OwnedImage expected = ExpectedLine(style, i, text.c_str(), kWidth, 0);
        int textPixels = 0;
        for (int y = 0; y < kLineHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint32_t pixel = GetImagePixel(shown, x, i * kLineHeight + y);
                ASSERT_EQ(pixel, GetImagePixel(expected.get(), x, y)) << x << ", " << y;
                textPixels += pixel != kBackColours[i];
            }
        EXPECT_GT(textPixels, 20);
        // The band's first row is the back colour alone.
        EXPECT_EQ(GetImagePixel(shown, 0, i * kLineHeight), kBackColours[i]);
    }
    for (int y = kLines * kLineHeight; y < kHeight; ++y)
        ASSERT_EQ(GetImagePixel(shown, kWidth / 2, y), 0u) << y;
}

// What a line keeps of its last drawing never outlives a change of its state or text.
TEST_F(ListViewPixelTest, ALineDrawsAnewWhenItsStateOrTextChanges) {
    const EListViewStyle style = ListStyle(kWidth, kHeight);
    ASSERT_EQ(list->CreateListView(style), QOR_SUCCESS);
    listtest::AddTextLines(list.get(), 2);
    list->Refresh();
    list->GetLine(1)->state = ListLineFocus | ListLineSelected;
    list->GetLine(1)->SetText(0, u"changed");
    list->UpdateRect(nullptr);
    list->Refresh();
    const OwnedImage expected = ExpectedLine(style, ListStatePushedFocus, u"changed", kWidth, 0);
    for (int y = 0; y < kLineHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(GetImagePixel(list->GetImageInfo(), x, kLineHeight + y),
                      GetImagePixel(expected.get(), x, y))
                << x << ", " << y;
}

// Lines follow the top line, and the text of a line stays inside its band.
TEST_F(ListViewPixelTest, ScrolledLinesStartAtTheTopLine) {
    EListViewStyle style = ListStyle(kWidth, kHeight);
    // The text of the normal state starts low enough to reach past its line.
    style.Items[ListStateNormal].Text.TextRect.top = kLineHeight - 6;
    ASSERT_EQ(list->CreateListView(style), QOR_SUCCESS);
    listtest::AddTextLines(list.get(), 8);
    list->GetLine(4)->state = ListLineSelected;
    list->SetVertScrollPos(4);
    list->Refresh();
    const DAVImageInfo* shown = list->GetImageInfo();
    const OwnedImage top = ExpectedLine(style, ListStatePushed, u"line 4", kWidth, 0);
    for (int y = 0; y < kLineHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(GetImagePixel(shown, x, y), GetImagePixel(top.get(), x, y)) << x << ", " << y;
    // Line 7, the last, does not spill below its band.
    for (int y = kLines * kLineHeight; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(GetImagePixel(shown, x, y), 0u) << x << ", " << y;
}

} // namespace
