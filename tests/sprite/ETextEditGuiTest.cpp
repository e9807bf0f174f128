// An edit in a window on the X server: keys typed through XTEST, the clipboard, the context
// menu, committed input-method text and a drag, seen on the screen. The window stands in
// for the window sprite host: it hands its messages to the edit and shows the edit's image.
#include "TextEditFixture.h"

#include "host/imm.h"
#include "host/menus.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

namespace {

using spritetest::PlainEditStyle;
using spritetest::TextEditTest;

constexpr int kLeft = 120, kTop = 140, kWidth = 160, kHeight = 20;
constexpr UINT_PTR kTimer = 1;

ETextEditSprite* g_edit = nullptr;

void Show(HWND window) {
    g_edit->Refresh();
    HDC dc = GetDC(window);
    DrawImageBufferToDC(dc, g_edit->GetImageInfo(), 0, 0, nullptr, nullptr);
    ReleaseDC(window, dc);
}

bool Mouse(UINT message, LPARAM lParam) {
    const auto x = static_cast<std::int16_t>(LOWORD(lParam));
    const auto y = static_cast<std::int16_t>(HIWORD(lParam));
    switch (message) {
    case WM_LBUTTONDOWN:
        return g_edit->OnLButtonDown(0, x, y);
    case WM_LBUTTONUP:
        return g_edit->OnLButtonUp(0, x, y);
    case WM_MOUSEMOVE:
        return g_edit->OnMouseMove(0, x, y);
    case WM_RBUTTONDOWN:
        return g_edit->OnRButtonDown(0, x, y);
    case WM_RBUTTONUP:
        return g_edit->OnRButtonUp(0, x, y);
    default:
        return false;
    }
}

LRESULT Host(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!g_edit)
        return DefWindowProcA(window, message, wParam, lParam);
    bool handled = false;
    if (message >= WM_MOUSEMOVE && message <= WM_RBUTTONUP) {
        if (message == WM_LBUTTONDOWN)
            SetCapture(window);
        else if (message == WM_LBUTTONUP)
            ReleaseCapture();
        handled = Mouse(message, lParam);
    } else if (message == WM_TIMER) {
        handled = g_edit->OnTimer(SpriteTimerId);
    } else if (message != WM_PAINT) {
        handled = g_edit->OnWindowMessage(window, message, wParam, lParam);
    }
    Show(window);
    return handled ? 0 : DefWindowProcA(window, message, wParam, lParam);
}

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

class TextEditGui : public TextEditTest {
protected:
    void SetUp() override {
        TextEditTest::SetUp();
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WNDCLASSA type{};
        type.lpfnWndProc = Host;
        type.lpszClassName = "TextEditHost";
        RegisterClassA(&type);
        EEditStyle style = PlainEditStyle(false, kWidth);
        style.TextColour = 0xFFFFFFFF;
        // The modifiers are the keyboard's here.
        edit_ = new ETextEditSprite;
        ASSERT_EQ(edit_->CreateEditControl(style), QOR_SUCCESS);
        parent_->AddSprite(0, edit_);
        edit_->SetVisible(true);
        edit_->SetBackColor(0xFF000000, true);
        g_edit = edit_;
        window_ = CreateWindowExA(0, "TextEditHost", "", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth,
                                  kHeight, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        SetTimer(window_, kTimer, 16, nullptr);
        SetForegroundWindow(window_);
        SetFocus(window_);
        edit_->OnSetFocus();
        kmwtest::PumpMessages(300, [&] { return GetFocus() == window_; });
    }
    void TearDown() override {
        if (window_)
            DestroyWindow(window_);
        g_edit = nullptr;
        TextEditTest::TearDown();
    }

    bool WaitFor(const std::u16string& text) {
        return kmwtest::PumpMessages(3000, [&] { return Text(edit_) == text; });
    }
    // Light grey to white text pixels on the screen over the window.
    int LitPixels() {
        int lit = 0;
        for (std::uint32_t pixel : kmwtest::ReadScreen(kLeft, kTop, kWidth, kHeight)) {
            const std::uint32_t red = pixel >> 16, green = (pixel >> 8) & 0xFF;
            lit += red >= 0x80 && red == green && green == (pixel & 0xFF);
        }
        return lit;
    }

    ETextEditSprite* edit_ = nullptr;
    HWND window_ = nullptr;
};

TEST_F(TextEditGui, TypedKeysShowOnTheScreen) {
    ASSERT_EQ(LitPixels(), 0);
    Press('A');
    Press('B');
    ASSERT_TRUE(WaitFor(u"ab"));
    EXPECT_TRUE(kmwtest::PumpMessages(2000, [&] { return LitPixels() > 0; }));
}

TEST_F(TextEditGui, ControlKeysCopyAndTheMenuPastes) {
    Press('X');
    Press('Y');
    ASSERT_TRUE(WaitFor(u"xy"));
    Press('A', true);
    Press('C', true);
    ASSERT_TRUE(
        kmwtest::PumpMessages(2000, [&] { return ClipboardText(CF_UNICODETEXT) == u"xy"; }));
    Press(VK_END);
    PostMessageA(window_, WM_RBUTTONDOWN, 0, MAKELPARAM(5, 5));
    PostMessageA(window_, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
    std::vector<HOST_MENU_ITEM> items(8);
    ASSERT_TRUE(kmwtest::PumpMessages(
        2000, [&] { return HostGetTrackedMenuItems(window_, items.data(), 8, nullptr) == 4; }));
    EXPECT_STREQ(items[2].text, "貼り付け\tCtrl+V");
    EXPECT_TRUE(items[2].enabled);
    ASSERT_TRUE(HostChooseTrackedMenuItem(window_, EditCommandPaste));
    EXPECT_TRUE(WaitFor(u"xyxy"));
}

TEST_F(TextEditGui, CommittedTextIsOneUndoStep) {
    Press('Q');
    ASSERT_TRUE(WaitFor(u"q"));
    Press(VK_HOME);
    kmwtest::PumpMessages(200);
    ASSERT_TRUE(HostCommitComposition(window_, u"日本語"));
    EXPECT_EQ(Text(edit_), u"日本語q");
    // The input method followed the caret while it composed, in the edit's font.
    HIMC context = ImmGetContext(window_);
    COMPOSITIONFORM form{};
    ASSERT_TRUE(ImmGetCompositionWindow(context, &form));
    EXPECT_EQ(form.dwStyle, CFS_POINT);
    EXPECT_EQ(form.ptCurrentPos.x, edit_->CharToX(3));
    EXPECT_EQ(form.ptCurrentPos.y, 0);
    char face[32] = {};
    ASSERT_TRUE(HostGetCompositionFontFace(context, face, sizeof face));
    EXPECT_STREQ(face, "ＭＳ Ｐゴシック");
    ImmReleaseContext(window_, context);
    Press('Z', true);
    EXPECT_TRUE(WaitFor(u"q"));
}

TEST_F(TextEditGui, DragPastTheEdgeSelectsAndScrolls) {
    edit_->SetText(u"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz");
    edit_->SetSelection(0, 0);
    kmwtest::PumpMessages(100);
    SetCursorPos(kLeft + 2, kTop + 5);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    ASSERT_TRUE(kmwtest::PumpMessages(2000, [&] { return GetCapture() == window_; }));
    SetCursorPos(kLeft + kWidth + 40, kTop + 5);
    EXPECT_TRUE(kmwtest::PumpMessages(3000, [&] { return edit_->GetScrollX() > 0; }));
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    kmwtest::PumpMessages(300, [&] { return GetCapture() == nullptr; });
    EXPECT_GT(Selection(edit_).second, 10);
    EXPECT_EQ(Selection(edit_).first, 0);
}

} // namespace
