// A list of lines with three columns in the window sprite host on an X screen (Xvfb when
// there is no display): the screen shows the columns side by side at their widths, moved by
// the horizontal scroll, and a real click in any column shows the whole line selected.
#include "HostWindowSupport.h"
#include "ListViewFixture.h"
#include "sprite/EWindowSpriteInterface.h"

#include <gtest/gtest.h>

namespace {

using controltest::OwnedImage;

constexpr std::uint32_t kBackground = 0x00C800;
constexpr POINT kWindowAt{120, 90};
constexpr int kWindowWidth = 200, kWindowHeight = 120;
constexpr POINT kListAt{20, 16};
constexpr int kListWidth = 160, kLines = 4, kListHeight = kLines * listtest::kLineHeight;
const std::vector<std::int32_t> kWidths{70, 50, 80};
const std::vector<std::vector<std::u16string>> kTexts{
    {u"名前", u"12", u"最初の行"},
    {u"a longer name here", u"345", u"second"},
    {u"三行目", u"6", u"third line of text"},
    {u"d", u"78910", u"最後"},
};

class ListViewColumnsGui : public spritetest::HostWindowTest {
protected:
    ListViewColumnsGui() : HostWindowTest(kBackground) {}
    void SetUp() override {
        HostWindowTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NE(host->CreateImage(ImageKindRGB, kWindowWidth, kWindowHeight, 32, 0), nullptr);
        // Rows from the bottom, as the window shows them.
        FlipImageBufferVertically(host->GetImageInfo());
        list = new EListViewSprite;
        ASSERT_EQ(list->CreateListView(style), QOR_SUCCESS);
        list->SetColumnWidths(kWidths.data(), std::int32_t(kWidths.size()));
        for (const auto& texts : kTexts)
            list->AddLine(new EListViewSprite::EColumnLine(
                {texts[0].c_str(), texts[1].c_str(), texts[2].c_str()}));
        list->MovePosition(kListAt.x, kListAt.y);
        host->AddSprite(0, list);
        list->SetVisible(true);
        // The whole image once, so that the background is filled around the list.
        host->UpdateRect(nullptr);
        Open(kWindowAt, kWindowWidth, kWindowHeight);
    }

    // The window's client area as it should show: the background, and the list's lines in
    // the states given, drawn alone at the horizontal scroll.
    std::vector<std::uint32_t> Expected(const std::vector<int>& states, std::int32_t scroll) {
        std::vector<std::uint32_t> pixels(std::size_t(kWindowWidth) * kWindowHeight, kBackground);
        for (int i = 0; i < kLines; ++i) {
            const OwnedImage line = listtest::ExpectedColumns(
                style, states[std::size_t(i)], kTexts[std::size_t(i)], kWidths, scroll);
            for (int y = 0; y < listtest::kLineHeight; ++y)
                for (int x = 0; x < kListWidth; ++x)
                    pixels[std::size_t(kListAt.y + i * listtest::kLineHeight + y) * kWindowWidth +
                           std::size_t(kListAt.x + x)] = GetImagePixel(line.get(), x, y) & 0xFFFFFF;
        }
        return pixels;
    }
    std::vector<std::uint32_t> Screen(const std::vector<std::uint32_t>& expected) {
        return spritetest::SettledScreen(Handle(), kWindowWidth, kWindowHeight, expected);
    }

    const EListViewStyle style = listtest::ListStyle(kListWidth, kListHeight);
    EListViewSprite* list = nullptr;
};

TEST_F(ListViewColumnsGui, ColumnsShowSideBySideAndMoveWithTheHorizontalScroll) {
    // 200 pixels of columns in a list 160 wide.
    ASSERT_EQ(list->GetHorzScrollRange(), 40);
    for (std::int32_t scroll : {0, 40}) {
        SCOPED_TRACE(scroll);
        list->SetHorzScrollPos(scroll);
        const std::vector<std::uint32_t> expected = Expected({0, 0, 0, 0}, scroll);
        EXPECT_EQ(Screen(expected), expected);
    }
}

TEST_F(ListViewColumnsGui, AClickInTheLastColumnShowsTheWholeLineSelected) {
    // Line 2, in the third column (from x 120 of the list).
    spritetest::ClickAt(Handle(),
                        POINT{kListAt.x + 140, kListAt.y + 2 * listtest::kLineHeight + 10});
    ASSERT_EQ(listtest::States(list), "0,0,3,0");
    const std::vector<std::uint32_t> expected = Expected({0, 0, ListStatePushedFocus, 0}, 0);
    EXPECT_EQ(Screen(expected), expected);
}

} // namespace
