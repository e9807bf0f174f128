// A full-screen game window on the X server, as the viewer opens it: it covers the screen,
// hides and confines the cursor, and a typed Escape reaches it.
#include "display/EGameWindow.h"

#include "host/kernel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr UINT kLeaveFullScreen = WM_USER + 1;

// Tells its owner on Escape, as the viewer's full-screen window does.
class FullScreenWindow : public EGameWindow {
public:
    explicit FullScreenWindow(HWND owner) : owner_(owner) {}
    // The message is posted, not sent, so the owner acts on it later from the message loop. Escape
    // still goes on to the base class like every other message.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_KEYDOWN && wParam == VK_ESCAPE)
            PostMessageA(owner_, kLeaveFullScreen, 0, 0);
        return EGameWindow::WindowProc(message, wParam, lParam);
    }

private:
    HWND owner_;
};

// A window procedure is a plain function with no object behind it, so the result is passed to the
// test through this global.
bool g_told = false;
LRESULT Owner(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kLeaveFullScreen)
        g_told = true;
    return DefWindowProcA(window, message, wParam, lParam);
}

template <class Done> bool Pump(DWORD milliseconds, Done done) {
    return kmwtest::PumpMessages(milliseconds, done);
}

} // namespace

TEST(GameWindowGui, FullScreenCoversTheScreenHidesAndConfinesTheCursorAndHearsEscape) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    // Set before the first window is created, since Qt chooses its platform only once. The test
    // needs a real X display for the pointer and key input.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    WNDCLASSA ownerClass{};
    ownerClass.lpfnWndProc = Owner;
    ownerClass.lpszClassName = "FullScreenOwner";
    ASSERT_NE(RegisterClassA(&ownerClass), 0);
    HWND owner = CreateWindowExA(0, "FullScreenOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(owner, nullptr);

    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    FullScreenWindow window(owner);
    // The window is given the screen's present size, depth and rate, so it can cover the screen
    // without a mode change.
    window.SetChangeDisplayModeFlag(false);
    ASSERT_EQ(window.CreateDisplay("NV 3D Vision", 0x03, width, height,
                                   static_cast<int>(GetScreenBitsPerPixel(nullptr)),
                                   static_cast<int>(GetScreenRefreshRate(nullptr)), nullptr,
                                   nullptr),
              QOR_SUCCESS);
    HWND handle = window.GetWindowHandle();
    RECT rect{}, client{};
    GetWindowRect(handle, &rect);
    GetClientRect(handle, &client);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, width);
    EXPECT_EQ(rect.bottom, height);
    EXPECT_EQ(client.right, width) << "no frame in full screen";
    EXPECT_EQ(client.bottom, height);
    EXPECT_EQ(GetForegroundWindow(), handle);

    RECT clip{};
    GetClipCursor(&clip);
    EXPECT_EQ(clip.left, 0);
    EXPECT_EQ(clip.top, 0);
    EXPECT_EQ(clip.right, width);
    EXPECT_EQ(clip.bottom, height);
    SetCursorPos(width + 100, height / 2);
    POINT at{};
    GetCursorPos(&at);
    // The pointer was sent 100 pixels past the right edge. The clip rectangle's right side is
    // exclusive, so the last column it can reach is width - 1.
    EXPECT_EQ(at.x, width - 1) << "the pointer stays on the window";

    // The pointer moving over the client area hides the cursor.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    // The arrow is set first, so a null cursor later must be the window's doing. The second move
    // makes sure the pointer really travels over the client area.
    SetCursorPos(width / 2, height / 2);
    SetCursorPos(width / 2 + 10, height / 2 + 10);
    // The window hides the cursor while handling messages, so the loop has to run before the
    // result can be seen.
    EXPECT_TRUE(Pump(2000, [] { return GetCursor() == nullptr; })) << "the cursor is hidden";

    keybd_event(VK_ESCAPE, 1, 0, 0);
    keybd_event(VK_ESCAPE, 1, KEYEVENTF_KEYUP, 0);
    // Two messages have to pass through the loop: the key press reaches the window, which posts to
    // the owner, and only the owner sets the flag.
    EXPECT_TRUE(Pump(3000, [] { return g_told; })) << "Escape reached the window";

    EXPECT_EQ(window.CloseDisplay(), QOR_SUCCESS);
    GetClipCursor(&clip);
    EXPECT_EQ(clip.right, width);
    EXPECT_FALSE(IsWindow(handle));
    // The owner goes last because the game window keeps its handle for posting.
    DestroyWindow(owner);
}
