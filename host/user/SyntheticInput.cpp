// Typed keys and clicks made up by the program: through the X server's XTEST extension
// where the windows are on X, else straight into the window layer.
#include "Window.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// The X key symbol of a virtual key, 0 for one not offered.
std::uint32_t KeySymbolOf(BYTE key) {
    // Letters give the lowercase symbol, the one an unshifted key carries: 'C' becomes 'c' (0x63).
    // A capital needs its own VK_SHIFT press around it.
    if (key >= 'A' && key <= 'Z')
        return 'a' + (key - 'A');
    // Digit keys, their characters and their X symbols share one number, so '7' (0x37) passes
    // unchanged.
    if (key >= '0' && key <= '9')
        return key;
    // Both ranges run without gaps, so the offset carries over: VK_F5 is VK_F1 + 4 and gives
    // 0xFFC2.
    if (key >= VK_F1 && key <= VK_F24)
        return 0xFFBE + (key - VK_F1);
    switch (key) {
    case VK_ESCAPE:
        return 0xFF1B;
    case VK_RETURN:
        return 0xFF0D;
    case VK_TAB:
        return 0xFF09;
    case VK_BACK:
        return 0xFF08;
    case VK_SPACE:
        return 0x20;
    case VK_LEFT:
        return 0xFF51;
    case VK_UP:
        return 0xFF52;
    case VK_RIGHT:
        return 0xFF53;
    case VK_DOWN:
        return 0xFF54;
    case VK_HOME:
        return 0xFF50;
    case VK_END:
        return 0xFF57;
    case VK_DELETE:
        return 0xFFFF;
    // The sideless modifiers are sent as the left-hand keys.
    case VK_SHIFT:
        return 0xFFE1;
    case VK_CONTROL:
        return 0xFFE3;
    case VK_MENU:
        return 0xFFE9;
    default:
        return 0;
    }
}

// Held from opening the connection through the flush, so events from several threads go out one at
// a time.
std::mutex g_lock;
xcb_connection_t* g_connection = nullptr; // guarded by g_lock

// The connection to the server, opened on first use; null when there is none.
xcb_connection_t* ServerLocked() {
    if (!g_connection) {
        xcb_connection_t* connection = xcb_connect(std::getenv("DISPLAY"), nullptr);
        // xcb_connect never returns null; a failure shows only here, and even the failed object
        // has to be disconnected to free it. Nothing is remembered, so the next event tries again.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return nullptr;
        }
        g_connection = connection;
    }
    return g_connection;
}

// Finds a keycode that carries the key's symbol and fakes that key. False means nothing was sent,
// which lets keybd_event fall back to the window layer.
bool SendThroughServer(BYTE key, bool down) {
    const std::uint32_t symbol = KeySymbolOf(key);
    if (!symbol)
        return false;
    std::lock_guard guard(g_lock);
    if (!ServerLocked())
        return false;
    const xcb_setup_t* setup = xcb_get_setup(g_connection);
    // The keycode range includes both ends, hence the 1: codes 8 to 255 make 248.
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    // Asked for anew at each event, so a changed layout is followed. The reply is malloc'ed by xcb
    // and must go to free.
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(
            g_connection, xcb_get_keyboard_mapping(g_connection, first, count), nullptr),
        &std::free);
    if (!mapping)
        return false;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    // The symbols lie flat, perCode for each keycode: with 7 per code, column 1 of the 31st code
    // is at 30 * 7 + 1 = 211. The first code with the symbol in any column wins; no modifier is
    // added for the column.
    for (int code = 0; code < count; ++code)
        for (int i = 0; i < perCode; ++i)
            if (symbols[code * perCode + i] == symbol) {
                const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
                xcb_test_fake_input(g_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                                    static_cast<std::uint8_t>(first + code), XCB_CURRENT_TIME, root,
                                    0, 0, 0);
                // xcb buffers requests; without the flush the event could wait until some later
                // one.
                xcb_flush(g_connection);
                return true;
            }
    return false;
}

// X's button numbers: 1 left, 3 right, 4 and 5 the wheel turned away from and toward the
// user (one notch a press and release).
constexpr std::uint8_t kXLeftButton = 1, kXRightButton = 3, kXWheelAway = 4, kXWheelToward = 5;

// The click lands wherever the server's pointer is, since no position is sent.
bool ButtonThroughServer(std::uint8_t button, bool down) {
    std::lock_guard guard(g_lock);
    if (!ServerLocked())
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(g_connection)).data->root;
    xcb_test_fake_input(g_connection, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button,
                        XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(g_connection);
    return true;
}

// The platform's name is asked for only once the GUI has started.
bool OnServer() {
    return host::gui::Start() && host::gui::PlatformName() == "xcb";
}

// The active window and the pointer in its client and screen coordinates.
bool PointerInActive(HWND* active, POINT* local, POINT* screen) {
    *active = GetActiveWindow();
    if (!*active || !GetCursorPos(screen))
        return false;
    *local = *screen;
    // ScreenToClient converts in place, which is why local begins as a copy of screen.
    return ScreenToClient(*active, local) != FALSE;
}

// One row ties a mouse_event flag to both routes: the X button with its direction, and the window
// message with its key mask.
struct ButtonEvent {
    DWORD flag;
    std::uint8_t xButton;
    bool down;
    UINT message;
    // The buttons held after the event, so a release carries 0.
    WPARAM keys;
};
// Row order is sending order: LEFTDOWN and LEFTUP in one call make a press, then a release.
const ButtonEvent kButtonEvents[] = {
    {MOUSEEVENTF_LEFTDOWN, kXLeftButton, true, WM_LBUTTONDOWN, MK_LBUTTON},
    {MOUSEEVENTF_LEFTUP, kXLeftButton, false, WM_LBUTTONUP, 0},
    {MOUSEEVENTF_RIGHTDOWN, kXRightButton, true, WM_RBUTTONDOWN, MK_RBUTTON},
    {MOUSEEVENTF_RIGHTUP, kXRightButton, false, WM_RBUTTONUP, 0},
};

void TurnWheel(int delta) {
    if (OnServer()) {
        const std::uint8_t button = delta > 0 ? kXWheelAway : kXWheelToward;
        // Only whole notches can be sent as clicks: a delta of -240 gives two of button 5, and 300
        // gives two of button 4.
        for (int notch = 0; notch < std::abs(delta) / WHEEL_DELTA; ++notch)
            if (!ButtonThroughServer(button, true) || !ButtonThroughServer(button, false))
                break;
        return;
    }
    HWND active = nullptr;
    POINT local{}, screen{};
    if (PointerInActive(&active, &local, &screen))
        host::PlatformWheel(active, delta, 0, screen);
}

} // namespace

void keybd_event(BYTE virtualKey, BYTE scanCode, DWORD flags, ULONG_PTR) {
    const bool down = !(flags & KEYEVENTF_KEYUP);
    if (OnServer() && SendThroughServer(virtualKey, down))
        return;
    HWND active = GetActiveWindow();
    if (!active)
        return;
    std::u16string text;
    if (down && ((virtualKey >= '0' && virtualKey <= '9') || virtualKey == VK_SPACE))
        text.push_back(virtualKey);
    else if (down && virtualKey >= 'A' && virtualKey <= 'Z')
        text.push_back(static_cast<char16_t>(virtualKey - 'A' + 'a'));
    // Bit 0 is a repeat count of 1 and the scan code starts at bit 16; a release adds bits 30 (was
    // down) and 31 (going up). Scan code 0x1E gives 0x1E0001 down and 0xC01E0001 up.
    LPARAM lParam = 1 | static_cast<LPARAM>(scanCode) << 16;
    if (!down)
        lParam |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
    host::PlatformKey(active, down, virtualKey, lParam, false, text);
}

void mouse_event(DWORD flags, DWORD, DWORD, DWORD data, ULONG_PTR) {
    for (const ButtonEvent& event : kButtonEvents) {
        if (!(flags & event.flag))
            continue;
        // A failed send falls through to the window layer for this event alone.
        if (OnServer() && ButtonThroughServer(event.xButton, event.down))
            continue;
        // Without the server: to the active window, where the pointer is.
        HWND active = nullptr;
        POINT local{}, screen{};
        if (!PointerInActive(&active, &local, &screen))
            return;
        host::PlatformMouse(active, event.message, event.keys, local, screen, false);
    }
    // The wheel amount is signed but arrives unsigned: 0xFFFFFF88 becomes -120, one notch toward
    // the user.
    if (flags & MOUSEEVENTF_WHEEL)
        TurnWheel(static_cast<int>(static_cast<std::int32_t>(data)));
}
