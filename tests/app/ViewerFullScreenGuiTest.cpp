// The NVIDIA 3D Vision mode of the whole viewer on the X server: its full-screen window
// shows the stereo surface (both eyes side by side over the driver's header row), hides
// the cursor, and Escape or a click brings the viewer back to the plain mode.
#include "ViewerTestSupport.h"
#include "app/resource.h"
#include "display/ENVStereoBLTView.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using viewertest::Frame;
using viewertest::Pump;
using viewertest::PumpUntil;

constexpr std::uint32_t kLeftHalf = 0x0AC864;
constexpr std::uint32_t kRightHalf = 0xF0321E;

class ViewerFullScreenGui : public viewertest::ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        screenWidth_ = GetSystemMetrics(SM_CXSCREEN);
        screenHeight_ = GetSystemMetrics(SM_CYSCREEN);
        // Halves of half the screen's width and height: stretched to the screen, each eye
        // takes half its width and the stereo surface is as wide as the screen.
        const std::string path = folder_.Path() + "/pair.bmp";
        viewertest::WriteSideBySide(path, screenWidth_ / 2, screenHeight_ / 2, kLeftHalf,
                                    kRightHalf);
        DropPath(path);
        ASSERT_NE(View().GetPicture(), nullptr);
    }

    // Chooses the mode from the menu; its window, painted.
    HWND EnterFullScreen() {
        Choose(ID_VIEW_FULL_SCREEN);
        EXPECT_EQ(View().GetDisplayMode(), 5);
        CStereoFullScreenWnd* window = View().GetFullScreenWindow();
        if (!window)
            return nullptr;
        EXPECT_TRUE(PumpUntil(3000, [&] { return ShownAt(0, 0) == kLeftHalf; }));
        // It takes the keys, so that Escape reaches it rather than the view.
        EXPECT_EQ(GetForegroundWindow(), window->GetWindowHandle());
        return window->GetWindowHandle();
    }

    std::uint32_t ShownAt(int x, int y) { return kmwtest::ReadScreen(x, y, 1, 1).at(0); }

    // Back in the plain mode, with the full-screen window gone and the View menu marking
    // the plain mode.
    void ExpectPlainMode(HWND fullScreen) {
        EXPECT_TRUE(PumpUntil(3000, [&] { return View().GetDisplayMode() == 0; }));
        EXPECT_EQ(View().GetFullScreenWindow(), nullptr);
        EXPECT_EQ(View().GetStereoView(), nullptr);
        EXPECT_FALSE(IsWindow(fullScreen));

        HOST_MENU_ITEM items[16] = {};
        BOOL open = FALSE;
        ASSERT_TRUE(HostOpenMenuPopup(Frame()->m_hWnd, 1));
        ASSERT_TRUE(PumpUntil(2000, [&] {
            return HostGetShownMenuItems(Frame()->m_hWnd, items, 16, &open) > 0 && open;
        }));
        HostCloseMenus();
        Pump(50);
        for (const HOST_MENU_ITEM& item : items) {
            if (item.id == ID_VIEW_PLAIN) {
                EXPECT_TRUE(item.checked && item.radio);
            }
            if (item.id == ID_VIEW_FULL_SCREEN) {
                EXPECT_FALSE(item.checked);
            }
        }
    }

    int screenWidth_ = 0;
    int screenHeight_ = 0;
};

TEST_F(ViewerFullScreenGui, ShowsBothEyesSideBySideOverTheHeaderRowWithoutACursor) {
    HWND window = EnterFullScreen();
    ASSERT_NE(window, nullptr);
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, screenWidth_);
    EXPECT_EQ(rect.bottom, screenHeight_);

    const int width = screenWidth_, height = screenHeight_;
    const std::vector<std::uint32_t> screen = kmwtest::ReadScreen(0, 0, width, height);
    ASSERT_EQ(screen.size(), std::size_t(width) * height);
    // Descriptor 0, the picture's left half, fills the left half of the screen. The header
    // row, stretched like the rest, takes the last rows.
    int wrong = 0;
    for (int y = 0; y < height - 2; ++y)
        for (int x = 0; x < width; ++x)
            if (screen[std::size_t(y) * width + x] != (x < width / 2 ? kLeftHalf : kRightHalf) &&
                ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                              << screen[std::size_t(y) * width + x];
    EXPECT_EQ(wrong, 0);
    const std::uint32_t* last = &screen[std::size_t(height - 1) * width];
    // The header as the screen shows it: no alpha byte, and the scale flag since the eyes
    // are stretched.
    EXPECT_EQ(
        std::vector<std::uint32_t>(last, last + 6),
        (std::vector<std::uint32_t>{NVStereoSignature & 0xFFFFFF, static_cast<std::uint32_t>(width),
                                    static_cast<std::uint32_t>(height / 2), 32, 3, 0}));

    SetCursorPos(width / 2, height / 2);
    SetCursorPos(width / 2 + 10, height / 2 + 10);
    EXPECT_TRUE(PumpUntil(2000, [] { return GetCursor() == nullptr; })) << "the cursor is hidden";
}

TEST_F(ViewerFullScreenGui, EscapeOrAClickReturnsToThePlainMode) {
    HWND window = EnterFullScreen();
    ASSERT_NE(window, nullptr);
    keybd_event(VK_ESCAPE, 1, 0, 0);
    keybd_event(VK_ESCAPE, 1, KEYEVENTF_KEYUP, 0);
    ExpectPlainMode(window);

    window = EnterFullScreen();
    ASSERT_NE(window, nullptr);
    SetCursorPos(screenWidth_ / 2, screenHeight_ / 2);
    Pump(100);
    mouse_event(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    ExpectPlainMode(window);
}

// The full-screen window refers to the view: closing the viewer in this mode takes it along
// instead of leaving its timer to paint for a view that is gone.
TEST_F(ViewerFullScreenGui, ClosingTheViewerTakesTheFullScreenWindowAlong) {
    HWND window = EnterFullScreen();
    ASSERT_NE(window, nullptr);
    Frame()->SendMessage(WM_CLOSE);
    Pump(300);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(GetGlobalDrawImage()->GetDirect3DDevice(), nullptr) << "the device was given back";
}

} // namespace
