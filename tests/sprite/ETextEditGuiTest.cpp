// An edit in a window sprite host on the X server: keys typed through XTEST, the clipboard,
// the context menu, committed input-method text and a drag, seen on the screen.
#include "HostWindowSupport.h"
#include "TextEditFixture.h"

#include "host/imm.h"
#include "host/menus.h"
#include "sprite/EWindowSpriteInterface.h"

#include <algorithm>
#include <memory>

namespace {

using spritetest::PixelsOf;
using spritetest::PlainEditStyle;
using spritetest::TextEditTest;

constexpr int kLeft = 120, kTop = 140, kWidth = 180, kHeight = 32;
// The edit's place in the window, and its size.
constexpr int kEditX = 10, kEditY = 6, kEditWidth = 160, kEditHeight = 20;
constexpr std::uint32_t kBackground = 0x203040;
// The plain style's caret colour, which the selection band shows in.
constexpr std::uint32_t kCaretColour = 0x3060C0;

// With Control, the key goes only once Control is known to be down, and Control is let go
// only once the key was handled.
void Press(BYTE key, bool control = false) {
    if (control) {
        keybd_event(VK_CONTROL, 0, 0, 0);
        kmwtest::PumpMessages(1000, [] { return GetKeyState(VK_CONTROL) < 0; });
    }
    keybd_event(key, 0, 0, 0);
    keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
    if (control) {
        kmwtest::PumpMessages(1000, [key] { return GetKeyState(key) >= 0; });
        kmwtest::PumpMessages(100);
        keybd_event(VK_CONTROL, 0, KEYEVENTF_KEYUP, 0);
        kmwtest::PumpMessages(1000, [] { return GetKeyState(VK_CONTROL) >= 0; });
    }
}

void Click(DWORD down, DWORD up, POINT screen) {
    SetCursorPos(screen.x, screen.y);
    kmwtest::PumpMessages(100);
    mouse_event(down, 0, 0, 0, 0);
    mouse_event(up, 0, 0, 0, 0);
}

int Lightness(std::uint32_t pixel) {
    return std::max({pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF});
}

class TextEditGui : public TextEditTest {
protected:
    void SetUp() override {
        TextEditTest::SetUp();
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        host_ = std::make_unique<EWindowSpriteInterface>();
        ASSERT_NE(host_->CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0), nullptr);
        // Rows from the bottom, as the window shows them.
        FlipImageBufferVertically(host_->GetImageInfo());
        host_->SetBackColor(0xFF000000 | kBackground, true);
        EEditStyle style = PlainEditStyle(false, kEditWidth);
        style.TextColour = 0xFFFFFFFF;
        // A steady caret, so that the screen can be compared with the image.
        style.CaretInterval = 0;
        edit_ = new ETextEditSprite;
        ASSERT_EQ(edit_->CreateEditControl(style), QOR_SUCCESS);
        edit_->SetBackColor(0xFF000000, true);
        edit_->MovePosition(kEditX, kEditY);
        host_->AddSpriteWithID(u"EDIT", edit_);
        edit_->SetVisible(true);
        window_ = std::make_unique<EWindow>(host_.get());
        ASSERT_EQ(window_->CreateWindow(spritetest::HostWindowClass(), "", WS_POPUP | WS_VISIBLE, 0,
                                        kLeft, kTop, kWidth, kHeight, nullptr, nullptr, nullptr),
                  QOR_SUCCESS);
        SetForegroundWindow(Handle());
        kmwtest::PumpMessages(300, [&] { return GetFocus() == Handle(); });
        host_->SetFocus(edit_);
    }
    void TearDown() override {
        HostCloseMenus();
        if (window_ && window_->GetWindowHandle())
            window_->DestroyWindow();
        window_.reset();
        host_.reset();
        kmwtest::PumpMessages(20);
        TextEditTest::TearDown();
    }

    HWND Handle() const { return window_->GetWindowHandle(); }
    bool WaitFor(const std::u16string& text) {
        return kmwtest::PumpMessages(3000, [&] { return Text(edit_) == text; });
    }
    // A point of the edit on the screen.
    POINT EditPoint(int x, int y) const { return POINT{kLeft + kEditX + x, kTop + kEditY + y}; }
    // The screen shows exactly the host's image.
    bool ShowsTheImage() {
        host_->Refresh();
        const auto expected = PixelsOf(host_->GetImageInfo());
        return spritetest::SettledScreen(Handle(), kWidth, kHeight, expected) == expected;
    }
    std::vector<std::uint32_t> EditOnScreen() {
        return kmwtest::ReadScreen(kLeft + kEditX, kTop + kEditY, kEditWidth, kEditHeight);
    }
    // Light grey to white text pixels of the edit on the screen.
    int LitPixels() {
        const auto pixels = EditOnScreen();
        return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) {
            const std::uint32_t red = p >> 16 & 0xFF, green = p >> 8 & 0xFF;
            return red >= 0x80 && red == green && green == (p & 0xFF);
        }));
    }
    std::vector<std::uint32_t> ScreenOf(const RECT& area) {
        return kmwtest::ReadScreen(area.left, area.top, area.right - area.left,
                                   area.bottom - area.top);
    }

    std::unique_ptr<EWindowSpriteInterface> host_;
    std::unique_ptr<EWindow> window_;
    ETextEditSprite* edit_ = nullptr;
};

TEST_F(TextEditGui, TypedKeysShowOnTheScreen) {
    ASSERT_TRUE(ShowsTheImage());
    ASSERT_EQ(LitPixels(), 0);
    Press('A');
    Press('B');
    ASSERT_TRUE(WaitFor(u"ab"));
    EXPECT_TRUE(ShowsTheImage());
    EXPECT_GT(LitPixels(), 0);
}

TEST_F(TextEditGui, ControlKeysCopyAndTheMenuOnTheScreenPastes) {
    Press('X');
    Press('Y');
    ASSERT_TRUE(WaitFor(u"xy"));
    Press('A', true);
    Press('C', true);
    ASSERT_TRUE(
        kmwtest::PumpMessages(2000, [&] { return ClipboardText(CF_UNICODETEXT) == u"xy"; }));
    Press(VK_END);
    kmwtest::PumpMessages(100);
    Click(MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, EditPoint(5, 5));
    RECT paste{}, cut{};
    ASSERT_TRUE(kmwtest::PumpMessages(
        3000, [&] { return HostGetTrackedMenuItemRect(Handle(), EditCommandPaste, &paste); }));
    std::vector<HOST_MENU_ITEM> items(8);
    ASSERT_EQ(HostGetTrackedMenuItems(Handle(), items.data(), 8, nullptr), 4);
    EXPECT_STREQ(items[2].text, "貼り付け\tCtrl+V");
    // Without a selection, cutting is greyed: its text shows lighter than the paste item's.
    ASSERT_TRUE(HostGetTrackedMenuItemRect(Handle(), EditCommandCut, &cut));
    const auto darkest = [](const std::vector<std::uint32_t>& pixels) {
        int least = 255;
        for (std::uint32_t pixel : pixels)
            least = std::min(least, Lightness(pixel));
        return least;
    };
    kmwtest::PumpMessages(200);
    EXPECT_LT(darkest(ScreenOf(paste)), darkest(ScreenOf(cut)));
    Click(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP,
          POINT{(paste.left + paste.right) / 2, (paste.top + paste.bottom) / 2});
    EXPECT_TRUE(WaitFor(u"xyxy"));
    EXPECT_LT(HostGetTrackedMenuItems(Handle(), nullptr, 0, nullptr), 0);
}

TEST_F(TextEditGui, CommittedTextIsOneUndoStepWithTheInputMethodAtTheCaret) {
    Press('Q');
    ASSERT_TRUE(WaitFor(u"q"));
    Press(VK_HOME);
    kmwtest::PumpMessages(200);
    ASSERT_TRUE(HostCommitComposition(Handle(), u"日本語"));
    EXPECT_EQ(Text(edit_), u"日本語q");
    // While it composed, the input method followed the caret in the edit's font: the point
    // is the top of the caret's line in the window.
    const POINT expected{kEditX + edit_->CharToX(3), kEditY};
    HIMC context = ImmGetContext(Handle());
    COMPOSITIONFORM form{};
    ASSERT_TRUE(ImmGetCompositionWindow(context, &form));
    EXPECT_EQ(form.dwStyle, CFS_POINT);
    EXPECT_EQ(form.ptCurrentPos.x, expected.x);
    EXPECT_EQ(form.ptCurrentPos.y, expected.y);
    char face[32] = {};
    ASSERT_TRUE(HostGetCompositionFontFace(context, face, sizeof face));
    EXPECT_STREQ(face, "ＭＳ Ｐゴシック");
    ImmReleaseContext(Handle(), context);
    RECT cursor{};
    ASSERT_TRUE(HostGetInputMethodCursorRect(Handle(), &cursor));
    EXPECT_EQ(cursor.left, expected.x);
    EXPECT_EQ(cursor.top, expected.y);
    EXPECT_EQ(cursor.bottom - cursor.top, spritetest::kFontHeight);
    Press('Z', true);
    EXPECT_TRUE(WaitFor(u"q"));
}

TEST_F(TextEditGui, ADragHeldPastTheEdgeSelectsAndKeepsScrolling) {
    edit_->SetText(u"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz");
    edit_->SetSelection(0, 0);
    kmwtest::PumpMessages(100);
    SetCursorPos(kLeft + kEditX + 1, kTop + kEditY + 5);
    kmwtest::PumpMessages(100);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    ASSERT_TRUE(kmwtest::PumpMessages(2000, [&] { return GetCapture() == Handle(); }));
    SetCursorPos(kLeft + kWidth + 40, kTop + kEditY + 5);
    ASSERT_TRUE(kmwtest::PumpMessages(3000, [&] { return edit_->GetScrollX() > 0; }));
    // The pointer rests beyond the edge; the host repeats its move.
    const std::int32_t first = edit_->GetScrollX();
    EXPECT_TRUE(kmwtest::PumpMessages(2000, [&] { return edit_->GetScrollX() > first; }));
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    kmwtest::PumpMessages(300, [&] { return GetCapture() == nullptr; });
    EXPECT_EQ(Selection(edit_).first, 0);
    EXPECT_GT(Selection(edit_).second, 20);
    EXPECT_TRUE(ShowsTheImage());
    const auto pixels = EditOnScreen();
    EXPECT_GT(std::count(pixels.begin(), pixels.end(), kCaretColour), kEditWidth)
        << "the selection band";
}

} // namespace
