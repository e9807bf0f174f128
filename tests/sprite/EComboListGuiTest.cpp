// A dropdown combo of the fixture skin tests/data/skin/combo.inf in the window sprite host
// on an X screen (Xvfb when there is no display): real clicks open the list and pick a line,
// the wheel scrolls the list and its bar together, all seen on the screen.
#include "HostWindowSupport.h"
#include "SkinTestSupport.h"
#include "image/DAVMediaLoader.h"
#include "sprite/EComboListSprite.h"
#include "sprite/EListViewSprite.h"
#include "sprite/EScrollBarSprite.h"
#include "sprite/EWindowSpriteInterface.h"
#include "support/MemoryCanvas.h"

#include <functional>

namespace {

constexpr std::uint32_t kColourWithAlpha = ImageFlagAlpha | ImageKindRGB;
constexpr std::uint32_t kBackground = 0x00C800;
constexpr std::uint32_t kNormalLine = 0x203040, kThumb = 0xFFFF00, kText = 0x000000;
constexpr POINT kWindowAt{120, 90};
constexpr int kWidth = 200, kHeight = 140;
// The combo's place in the page, and its parts there: the edit across the top, the drop
// button at its right end, the list under them with the bar beside it.
constexpr RECT kEdit{10, 10, 149, 29};
constexpr POINT kDropButton{160, 20};
constexpr RECT kList{10, 30, 157, 129};
constexpr RECT kBar{158, 30, 169, 129};

class ComboListGui : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        SpriteTest::SetUp();
        DAVMediaLoader parts;
        ASSERT_EQ(parts.LoadFile(kmwtest::TestDataPath("skin", "combo-parts.png").c_str(),
                                 kColourWithAlpha, 32, 0, 0),
                  QOR_SUCCESS);
        manager = std::make_unique<skintest::RecordingManager>();
        ASSERT_EQ(
            skintest::LoadSkin(
                *manager,
                skintest::MakeArchive(
                    {{"system.inf", skintest::ReadText(kmwtest::TestDataPath("skin", "combo.inf"))},
                     {"combo-parts.hko", skintest::SavedImage(parts)}})),
            QOR_SUCCESS);
        host = std::make_unique<EWindowSpriteInterface>();
        EDescription* page = manager->FindPage(u"combo");
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(manager->CreatePageBase(host.get(), page), QOR_SUCCESS);
        manager->CreateObjects(host.get(), page);
        ASSERT_TRUE(manager->messages.empty()) << manager->messages[0];
        host->SetBackColor(0xFF000000 | kBackground, true);
        host->EnableCommandQueue(true);
        combo = static_cast<EComboListSprite*>(
            host->FindSpriteByID(u"C", false)->DynamicCast("EComboListSprite"));
        ASSERT_NE(combo, nullptr);
        ASSERT_NE(combo->GetListView(), nullptr);
        for (int i = 0; i < 8; ++i)
            combo->GetListView()->AddLine(new EListViewSprite::ETextLine(
                (u"line " + std::u16string(1, char16_t(u'0' + i))).c_str()));
        window = spritetest::ShowHostWindow(host.get(), kWindowAt, kWidth, kHeight);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (window && window->GetWindowHandle())
            window->DestroyWindow();
        window.reset();
        host.reset();
        manager.reset();
        kmwtest::PumpMessages(20);
        SpriteTest::TearDown();
    }

    // Pixels of a client rectangle on the screen.
    std::vector<std::uint32_t> Screen(const RECT& area) {
        POINT origin{area.left, area.top};
        ClientToScreen(window->GetWindowHandle(), &origin);
        std::vector<std::uint32_t> pixels = kmwtest::ReadScreen(
            origin.x, origin.y, area.right - area.left + 1, area.bottom - area.top + 1);
        for (std::uint32_t& pixel : pixels)
            pixel &= 0xFFFFFF;
        return pixels;
    }
    int Count(const RECT& area, std::uint32_t colour) {
        int count = 0;
        for (std::uint32_t pixel : Screen(area))
            count += pixel == colour;
        return count;
    }
    // Waits until the screen shows what `shown` looks for.
    bool Shows(const std::function<bool()>& shown) { return kmwtest::PumpMessages(3000, shown); }
    // The first row of the bar where the thumb shows, or -1.
    int ThumbRow() {
        const std::vector<std::uint32_t> pixels = Screen(kBar);
        const int width = kBar.right - kBar.left + 1;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (pixels[i] == kThumb)
                return int(i) / width;
        return -1;
    }
    void ClickAt(POINT client) { spritetest::ClickAt(window->GetWindowHandle(), client); }
    bool QueuedChange() {
        EWndSpriteCmd command;
        while (host->GetCommand(&command, 0, true) == 0)
            if (command.Notification == ComboNotifyChanged && command.FullID.Compare(u"C") == 0)
                return true;
        return false;
    }
    std::u16string EditText() {
        const EWideString text = combo->GetSpriteText();
        return text.GetBuffer() ? text.GetBuffer() : u"";
    }

    std::unique_ptr<skintest::RecordingManager> manager;
    std::unique_ptr<EWindowSpriteInterface> host;
    std::unique_ptr<EWindow> window;
    EComboListSprite* combo = nullptr;
};

TEST_F(ComboListGui, TheDropButtonShowsTheListAndALinePutsItsTextInTheEdit) {
    const int listArea = (kList.right - kList.left + 1) * (kList.bottom - kList.top + 1);
    ASSERT_TRUE(Shows([&] { return Count(kList, kBackground) == listArea; }));
    EXPECT_EQ(Count(kEdit, kText), 0);
    ClickAt(kDropButton);
    // The lines' back colour fills most of the list; the bar shows beside it.
    EXPECT_TRUE(Shows([&] { return Count(kList, kNormalLine) > listArea / 2; }));
    EXPECT_GE(ThumbRow(), 0);
    ClickAt(POINT{40, kList.top + 20 + 10});
    EXPECT_EQ(EditText(), u"line 1");
    EXPECT_FALSE(combo->IsListShown());
    EXPECT_TRUE(QueuedChange());
    EXPECT_TRUE(Shows([&] { return Count(kList, kBackground) == listArea; }));
    // The line's text shows in the edit.
    EXPECT_TRUE(Shows([&] { return Count(kEdit, kText) > 10; }));
}

TEST_F(ComboListGui, TheWheelOverTheListMovesTheListAndItsBarTogether) {
    ClickAt(kDropButton);
    ASSERT_TRUE(Shows([&] { return ThumbRow() >= 0; }));
    const int before = ThumbRow();
    POINT over{60, kList.top + 30};
    ClientToScreen(window->GetWindowHandle(), &over);
    SetCursorPos(over.x, over.y);
    kmwtest::PumpMessages(100);
    // Two turns towards the user.
    mouse_event(MOUSEEVENTF_WHEEL, 0, 0, DWORD(-2 * WHEEL_DELTA), 0);
    ASSERT_TRUE(Shows([&] { return combo->GetListView()->GetVertScrollPos() == 2; }));
    EXPECT_EQ(combo->GetListScroll()->GetVertScrollPos(), 2);
    EXPECT_TRUE(Shows([&] { return ThumbRow() > before; }));
}

} // namespace
