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

// Columns sit side by side at their widths, each text cut at its cell's edges (a long
// right-aligned text would reach into the cell before it), and the horizontal scroll moves
// them all.
TEST_F(ListViewPixelTest, ColumnsShowSideBySideInTheirCells) {
    const std::vector<std::int32_t> widths{30, 40, 60};
    const std::vector<std::vector<std::u16string>> lines{{u"a long first column", u"bb", u"ccc"},
                                                         {u"dd", u"a long second column", u"ee"}};
    for (const auto& texts : lines)
        list->AddLine(new EListViewSprite::EColumnLine(
            {texts[0].c_str(), texts[1].c_str(), texts[2].c_str()}));
    list->GetLine(1)->state = ListLineSelected;
    for (std::int32_t alignment : {TextAlignLeft, TextAlignRight}) {
        EListViewStyle style = ListStyle(kWidth, kHeight);
        for (EListViewItemStyle& item : style.Items)
            item.Text.Alignment = alignment;
        ASSERT_EQ(list->CreateListView(style), QOR_SUCCESS);
        list->SetColumnWidths(widths.data(), std::int32_t(widths.size()));
        for (std::int32_t scroll : {0, 25, 50}) {
            SCOPED_TRACE(testing::Message() << "alignment " << alignment << ", scroll " << scroll);
            list->SetHorzScrollPos(scroll);
            list->Refresh();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                SCOPED_TRACE(i);
                const int state = int(list->GetLine(std::int32_t(i))->state);
                const OwnedImage expected =
                    listtest::ExpectedColumns(style, state, lines[i], widths, scroll);
                int textPixels = 0;
                for (int y = 0; y < kLineHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        const std::uint32_t pixel =
                            GetImagePixel(list->GetImageInfo(), x, int(i) * kLineHeight + y);
                        ASSERT_EQ(pixel, GetImagePixel(expected.get(), x, y)) << x << ", " << y;
                        textPixels += pixel != kBackColours[state];
                    }
                EXPECT_GT(textPixels, 20);
            }
        }
    }
}

// Right-aligned, the same text ends at the right edge of each cell: a column width apart.
TEST_F(ListViewPixelTest, RightAlignedColumnsEndAtTheirCellsRightEdges) {
    EListViewStyle style = ListStyle(kWidth, kHeight);
    style.Items[ListStateNormal].Text.Alignment = TextAlignRight;
    style.Items[ListStateNormal].Text.TextRect = RECT{2, 3, kWidth - 5, kLineHeight - 1};
    ASSERT_EQ(list->CreateListView(style), QOR_SUCCESS);
    constexpr std::int32_t kColumn = 40;
    const std::int32_t widths[] = {kColumn, kColumn};
    list->SetColumnWidths(widths, 2);
    list->AddLine(new EListViewSprite::EColumnLine({u"ab", u"ab"}));
    list->Refresh();
    // The leftmost and rightmost columns of text in each cell.
    int first[2] = {kWidth, kWidth}, last[2] = {-1, -1};
    for (int y = 0; y < kLineHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (GetImagePixel(list->GetImageInfo(), x, y) != kBackColours[ListStateNormal]) {
                first[x / kColumn] = std::min(first[x / kColumn], x);
                last[x / kColumn] = std::max(last[x / kColumn], x);
            }
    ASSERT_GE(last[0], 0);
    EXPECT_EQ(first[1] - first[0], kColumn);
    EXPECT_EQ(last[1] - last[0], kColumn);
    // The style leaves 4 pixels on the right of the list; each cell keeps them.
    EXPECT_LE(last[0], kColumn - 1 - 4);
    EXPECT_GE(last[0], kColumn - 1 - 4 - 3);
    EXPECT_GT(first[0], kColumn / 2);
}

} // namespace
