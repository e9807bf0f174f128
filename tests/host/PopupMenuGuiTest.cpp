// Pop-ups of TrackPopupMenu on the X server: they show at the point, the mouse and the keys
// choose in them and the choice reaches the owner; the input method's cursor rectangle
// follows the composition window.
#include "host/imm.h"
#include "host/menus.h"
#include "host/user.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Drives a pop-up menu on an X display and checks what reaches its owner window. Most tests open
// the menu over a window painted in one colour, choose in it by mouse, keys or a direct call, and
// pump messages until WM_COMMAND lands in g_commands or the menu is gone. Pixels read back from
// the screen tell whether the menu or the window shows. The last test leaves the menu closed and
// checks the input method's cursor rectangle on the same window.
constexpr int kLeft = 140, kTop = 120, kSize = 200;
constexpr std::uint32_t kWindowColour = 0x0000FF; // as the screen reads it
constexpr UINT kFirst = 101, kGreyed = 102, kThird = 103;

std::vector<WPARAM> g_commands;

LRESULT Owner(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The whole wParam is kept, so comparing it with a bare item identifier also requires its high
    // word to be zero, as it is for a menu choice.
    if (message == WM_COMMAND)
        g_commands.push_back(wParam);
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        // RGB puts blue in the third byte, so this colour value is 0xFF0000, while the screen
        // gives the same blue as 0x0000FF. This line and kWindowColour must change together, or
        // MenuPixels counts the window itself as menu.
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
        RECT client{0, 0, kSize, kSize};
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class PopupMenuGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WNDCLASSA type{};
        type.lpfnWndProc = Owner;
        type.lpszClassName = "PopupMenuOwner";
        RegisterClassA(&type);
        // The list is global and outlives a test, so commands of the test before are dropped here.
        g_commands.clear();
        window = CreateWindowExA(0, "PopupMenuOwner", "", WS_POPUP | WS_VISIBLE, kLeft, kTop, kSize,
                                 kSize, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        SetForegroundWindow(window);
        kmwtest::PumpMessages(300);
        menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, kFirst, "一番目\tCtrl+1");
        AppendMenuA(menu, MF_STRING | MF_GRAYED, kGreyed, "二番目");
        AppendMenuA(menu, MF_STRING, kThird, "三番目");
    }
    // GoogleTest runs this after a skipped or failed SetUp too, when window and menu can still be
    // null.
    void TearDown() override {
        // A test may end with its pop-up open, as the greyed one does, so tracking ends before the
        // menu and its owner are destroyed.
        HostCloseMenus();
        if (menu)
            DestroyMenu(menu);
        if (window)
            DestroyWindow(window);
        kmwtest::PumpMessages(50);
    }
    // Opens the pop-up at the client point and waits until its first item shows.
    RECT Open(POINT client) {
        ClientToScreen(window, &client);
        // Without TPM_RETURNCMD the choice goes to the owner as WM_COMMAND instead of being the
        // return value.
        EXPECT_TRUE(TrackPopupMenu(menu, TPM_LEFTBUTTON, client.x, client.y, 0, window, nullptr));
        RECT item{};
        kmwtest::PumpMessages(3000,
                              [&] { return HostGetTrackedMenuItemRect(window, kFirst, &item); });
        return item;
    }
    // Passes no buffer and looks only at the sign of the answer: an open menu gives zero or more,
    // no menu a negative number.
    bool Tracked() { return HostGetTrackedMenuItems(window, nullptr, 0, nullptr) >= 0; }
    void Click(const RECT& item) {
        SetCursorPos((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        // The move is handled before the button goes down, so the press finds the pointer on the
        // row. Nothing is pumped after the release; the caller does that.
        kmwtest::PumpMessages(100);
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    }
    void Type(BYTE key) {
        keybd_event(key, 0, 0, 0);
        keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
    }
    // Pixels of the item's row on the screen that are not the window's colour.
    int MenuPixels(const RECT& item) {
        int count = 0;
        // The mask drops the top byte, which is not part of the colour. A fully covered row gives
        // its whole area, an uncovered one 0.
        for (std::uint32_t pixel : kmwtest::ReadScreen(item.left, item.top, item.right - item.left,
                                                       item.bottom - item.top))
            count += (pixel & 0xFFFFFF) != kWindowColour;
        return count;
    }

    HWND window = nullptr;
    HMENU menu = nullptr;
};

TEST_F(PopupMenuGui, ShowsAtThePointAndAClickChoosesAnItem) {
    const RECT first = Open(POINT{20, 30});
    ASSERT_LT(first.left, first.right) << "the pop-up never showed";
    POINT at{20, 30};
    ClientToScreen(window, &at);
    // With the window at (140, 120), client (20, 30) is (160, 150) on the screen, so the first
    // row's top must lie from 150 to 169.
    EXPECT_GE(first.left, at.x);
    EXPECT_GE(first.top, at.y);
    EXPECT_LT(first.top, at.y + 20);
    RECT third{};
    ASSERT_TRUE(HostGetTrackedMenuItemRect(window, kThird, &third));
    EXPECT_GT(third.top, first.top);
    // The rows cover the window: none of their pixels is the window's.
    const int area = (third.right - third.left) * (third.bottom - third.top);
    EXPECT_TRUE(kmwtest::PumpMessages(2000, [&] { return MenuPixels(third) == area; }));
    Click(third);
    ASSERT_TRUE(kmwtest::PumpMessages(2000, [] { return !g_commands.empty(); }));
    EXPECT_EQ(g_commands, std::vector<WPARAM>{kThird});
    EXPECT_FALSE(Tracked());
    // The window shows again where the pop-up was.
    EXPECT_TRUE(kmwtest::PumpMessages(2000, [&] { return MenuPixels(third) == 0; }));
}

TEST_F(PopupMenuGui, AGreyedItemTakesNoClick) {
    Open(POINT{20, 30});
    RECT greyed{};
    ASSERT_TRUE(HostGetTrackedMenuItemRect(window, kGreyed, &greyed));
    Click(greyed);
    // No event marks a click that does nothing, so a fixed wait gives a wrong command time to
    // arrive.
    kmwtest::PumpMessages(300);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_TRUE(Tracked());
}

TEST_F(PopupMenuGui, KeysChooseAndEscapeClosesWithoutACommand) {
    Open(POINT{20, 30});
    // No row is selected when the menu opens, so one Down reaches the first item and Return sends
    // 101.
    Type(VK_DOWN);
    Type(VK_RETURN);
    ASSERT_TRUE(kmwtest::PumpMessages(2000, [] { return !g_commands.empty(); }));
    EXPECT_EQ(g_commands, std::vector<WPARAM>{kFirst});
    // Emptied so that the last check speaks of the second pop-up alone.
    g_commands.clear();
    Open(POINT{20, 30});
    ASSERT_TRUE(Tracked());
    Type(VK_ESCAPE);
    EXPECT_TRUE(kmwtest::PumpMessages(2000, [&] { return !Tracked(); }));
    kmwtest::PumpMessages(100);
    EXPECT_TRUE(g_commands.empty());
}

TEST_F(PopupMenuGui, TheHooksChoiceClosesThePopupOnTheScreen) {
    Open(POINT{20, 30});
    ASSERT_TRUE(HostChooseTrackedMenuItem(window, kThird));
    RECT item{};
    EXPECT_TRUE(kmwtest::PumpMessages(
        2000, [&] { return !HostGetTrackedMenuItemRect(window, kFirst, &item); }));
    // The closing and the command each have their own wait, so either may come first.
    EXPECT_TRUE(kmwtest::PumpMessages(2000, [] { return !g_commands.empty(); }));
    EXPECT_EQ(g_commands, std::vector<WPARAM>{kThird});
}

TEST_F(PopupMenuGui, TheInputMethodsCursorIsTheCompositionPointAsTallAsItsFont) {
    HIMC context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    RECT rectangle{1, 1, 1, 1};
    ASSERT_TRUE(HostGetInputMethodCursorRect(window, &rectangle));
    EXPECT_EQ(rectangle.right - rectangle.left, 0) << "nothing before a composition window";
    const COMPOSITIONFORM form{CFS_POINT, POINT{12, 34}, RECT{}};
    ASSERT_TRUE(ImmSetCompositionWindow(context, &form));
    LOGFONTA font{};
    font.lfHeight = -16;
    ASSERT_TRUE(ImmSetCompositionFontA(context, &font));
    kmwtest::PumpMessages(50);
    ASSERT_TRUE(HostGetInputMethodCursorRect(window, &rectangle));
    // A negative lfHeight is the character height, so the rectangle starts at (12, 34), ends at 34
    // + 16 = 50 and is one pixel wide.
    EXPECT_EQ(rectangle.left, 12);
    EXPECT_EQ(rectangle.top, 34);
    EXPECT_EQ(rectangle.right, 13);
    EXPECT_EQ(rectangle.bottom, 50);
    ImmReleaseContext(window, context);
}

} // namespace
