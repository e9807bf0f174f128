// Input from the platform, and the process's input state: capture, activation, focus,
// enabling, key state and the cursor.
#include "Window.h"

#include "host/kernel.h"

#include <algorithm>
#include <optional>

namespace host {

namespace {

// Guarded by UserLock().
HWND g_capture = nullptr;
// A top-level window, or null while none of the process's windows is active; ActivateWindow
// replaces a child by its top-level window before storing it.
HWND g_active = nullptr;
HWND g_focus = nullptr;
HCURSOR g_cursor = nullptr;
// The cursor is hidden while this is below zero.
int g_showCount = 0;
std::optional<RECT> g_clip;

// Null when the window is null or when a parent on the way up is no longer found.
std::shared_ptr<Window> TopLevelLocked(std::shared_ptr<Window> window) {
    while (window && window->parent)
        window = FindWindowLocked(window->parent);
    return window;
}

// A disabled ancestor blocks everything below it. A null window counts as enabled, so callers test
// for null first.
bool EnabledLocked(std::shared_ptr<Window> window) {
    for (; window; window = FindWindowLocked(window->parent))
        if (!window->enabled)
            return false;
    return true;
}

// Bit 0x80 means down; bit 0x01 flips on each new press but not on auto-repeat, when 0x80 is
// already set. From 0x00: press 0x81, release 0x01, press 0x80, release 0x00.
void SetKey(int key, bool down) {
    std::atomic<BYTE>& state = KeyStates()[key & 0xFF];
    BYTE value = state.load();
    if (down && !(value & 0x80))
        value ^= 0x01;
    state.store(static_cast<BYTE>(down ? (value | 0x80) : (value & ~0x80)));
}

// Takes the message as the platform reported it, before any change to its double-click form, which
// has no case here.
void TrackButton(UINT message, WPARAM wParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        SetKey(VK_LBUTTON, message == WM_LBUTTONDOWN);
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        SetKey(VK_RBUTTON, message == WM_RBUTTONDOWN);
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        SetKey(VK_MBUTTON, message == WM_MBUTTONDOWN);
        break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
        SetKey(HIWORD(wParam) == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2, message == WM_XBUTTONDOWN);
        break;
    default:
        break;
    }
}

UINT DoubleClickOf(UINT down) {
    switch (down) {
    case WM_LBUTTONDOWN:
        return WM_LBUTTONDBLCLK;
    case WM_RBUTTONDOWN:
        return WM_RBUTTONDBLCLK;
    case WM_MBUTTONDOWN:
        return WM_MBUTTONDBLCLK;
    case WM_XBUTTONDOWN:
        return WM_XBUTTONDBLCLK;
    default:
        return down;
    }
}

// The handle is the resource number itself, as LoadCursorA returns it; a null cursor gives 0, no
// shape.
int CursorShape(HCURSOR cursor) {
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(cursor));
}

} // namespace

// Atomic bytes let any thread read key states without taking UserLock().
std::array<std::atomic<BYTE>, 256>& KeyStates() {
    static auto* states = new std::array<std::atomic<BYTE>, 256>{};
    return *states;
}

// Only clears the state. No focus, activation or capture message is sent, as the windows are going
// away.
void ForgetWindowState(const std::vector<HWND>& gone) {
    std::lock_guard guard(UserLock());
    for (HWND handle : gone) {
        if (g_capture == handle)
            g_capture = nullptr;
        if (g_focus == handle)
            g_focus = nullptr;
        if (g_active == handle)
            g_active = nullptr;
    }
}

// Makes the handle's top-level window active and gives it the focus; null deactivates. The state
// changes under the lock and the messages go out after it is released, so handlers that ask for
// the active or focus window already see the new one. A window that is already active returns
// early, which ends the round trip when the platform reports an activation made here.
void ActivateWindow(HWND handle, bool fromPlatform) {
    HWND old = nullptr, oldFocus = nullptr;
    {
        std::lock_guard guard(UserLock());
        if (handle) {
            auto top = TopLevelLocked(FindWindowLocked(handle));
            if (!top)
                return;
            handle = top->handle;
        }
        if (g_active == handle)
            return;
        old = g_active;
        oldFocus = g_focus;
        g_active = handle;
        g_focus = handle;
    }
    // WM_ACTIVATEAPP goes out only when activation enters or leaves the process. From A to B, A
    // gets WM_ACTIVATE, the old focus window WM_KILLFOCUS, then B gets WM_ACTIVATE and
    // WM_SETFOCUS. From A to null, A gets WM_ACTIVATEAPP with FALSE as well.
    if (old) {
        NotifyWindow(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(handle));
        if (!handle)
            NotifyWindow(old, WM_ACTIVATEAPP, FALSE, 0);
    }
    if (oldFocus)
        NotifyWindow(oldFocus, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
    if (handle) {
        if (!old)
            NotifyWindow(handle, WM_ACTIVATEAPP, TRUE, 0);
        NotifyWindow(handle, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
        NotifyWindow(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(oldFocus), 0);
        // An activation the platform reported is not asked of it again.
        if (!fromPlatform)
            gui::Activate(handle);
    }
}

void PlatformMouse(HWND handle, UINT message, WPARAM keys, POINT local, POINT screen,
                   bool doubleClick) {
    std::shared_ptr<ThreadMessageQueue> queue;
    HWND target = nullptr, top = nullptr, active = nullptr;
    bool captured = false;
    UINT posted = message;
    {
        std::lock_guard guard(UserLock());
        captured = g_capture != nullptr;
        // While a window has the capture it receives all mouse input, whichever window the pointer
        // is over.
        auto window = FindWindowLocked(captured ? g_capture : handle);
        if (!window || !EnabledLocked(window))
            return;
        target = window->handle;
        // `local` is relative to the window the platform named, so under capture it is worked out
        // again: screen (150, 90) with the target's client origin at (100, 50) gives (50, 40).
        // Left of or above the target it is negative, and the WORD casts below keep that as a
        // signed 16-bit value.
        if (target != handle) {
            const POINT origin = ClientOriginLocked(*window);
            local = POINT{screen.x - origin.x, screen.y - origin.y};
        }
        // Classes without CS_DBLCLKS get a second plain press instead.
        if (doubleClick && (window->windowClass->info.style & CS_DBLCLKS))
            posted = DoubleClickOf(message);
        queue = window->queue;
        top = TopLevelLocked(window)->handle;
        active = g_active;
    }
    TrackButton(message, keys);
    const bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN ||
                       message == WM_MBUTTONDOWN || message == WM_XBUTTONDOWN;
    // Comes before the press is posted, so the window is already active when it handles the click.
    // ActivateWindow takes the lock itself, hence the copies made above.
    if (press && top != active)
        ActivateWindow(top, false);
    // Under capture the cursor stays as it is, so the window is not asked to set one.
    if (message == WM_MOUSEMOVE && !captured)
        NotifyWindow(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    // The shared pointer keeps the queue alive even if the window was destroyed after the lock was
    // released.
    queue->PostInput(MSG{target, posted, keys,
                         MAKELPARAM(static_cast<WORD>(local.x), static_cast<WORD>(local.y)),
                         GetTickCount(), screen});
}

void PlatformWheel(HWND handle, int delta, WPARAM keys, POINT screen) {
    std::shared_ptr<ThreadMessageQueue> queue;
    HWND target = nullptr;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(g_capture ? g_capture : handle);
        if (!window || !EnabledLocked(window))
            return;
        target = window->handle;
        queue = window->queue;
    }
    // The signed delta goes in the high word and the key flags in the low one: -120 becomes 0xFF88
    // there. The position stays in screen coordinates, unlike the other mouse messages.
    const WPARAM wParam = (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16) | (keys & 0xFFFF);
    queue->PostInput(MSG{target, WM_MOUSEWHEEL, wParam,
                         MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)),
                         GetTickCount(), screen});
}

void PlatformLeave(HWND handle) {
    std::shared_ptr<ThreadMessageQueue> queue;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window || !window->trackLeave)
            return;
        // One request brings one WM_MOUSELEAVE; the window has to call TrackMouseEvent again for
        // the next.
        window->trackLeave = false;
        queue = window->queue;
    }
    queue->PostInput(MSG{handle, WM_MOUSELEAVE, 0, 0, GetTickCount(), {0, 0}});
}

// The window that takes keyboard input arriving at `handle`: the focus window when it lies
// in the same top-level window. False when that window is gone or disabled.
static bool KeyboardTarget(HWND handle, HWND* target, std::shared_ptr<ThreadMessageQueue>* queue) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    auto focus = FindWindowLocked(g_focus);
    // With no focus window, or one under another top-level window, the window the input arrived at
    // takes it itself.
    if (focus && window && TopLevelLocked(focus) == TopLevelLocked(window))
        window = focus;
    if (!window || !EnabledLocked(window))
        return false;
    *target = window->handle;
    *queue = window->queue;
    return true;
}

void PlatformKey(HWND handle, bool down, int virtualKey, LPARAM lParam, bool alt,
                 const std::u16string& text) {
    std::shared_ptr<ThreadMessageQueue> queue;
    HWND target = nullptr;
    if (!KeyboardTarget(handle, &target, &queue))
        return;
    SetKey(virtualKey, down);
    // F10 and the Alt key itself give system messages even when `alt` is false.
    const bool system = alt || virtualKey == VK_F10 || virtualKey == VK_MENU;
    const UINT message =
        down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // Stored before the message is posted, so the text is there when the window's thread takes the
    // key from its queue.
    if (down && !text.empty())
        RememberKeyText(target, static_cast<WPARAM>(virtualKey), system, text);
    // Bit 29 tells that Alt is held. F10 alone therefore arrives as WM_SYSKEYDOWN without it.
    queue->PostInput(MSG{target,
                         message,
                         static_cast<WPARAM>(virtualKey),
                         lParam | (alt ? (1 << 29) : 0),
                         GetTickCount(),
                         {0, 0}});
}

// Sends one WM_CHAR for each UTF-16 unit, so a character outside the basic plane arrives as two
// messages. No key messages are sent and no key state changes.
void PlatformCommitText(HWND handle, const std::u16string& text) {
    std::shared_ptr<ThreadMessageQueue> queue;
    HWND target = nullptr;
    if (!KeyboardTarget(handle, &target, &queue))
        return;
    for (char16_t unit : text)
        queue->PostInput(MSG{target, WM_CHAR, unit, 1, GetTickCount(), {0, 0}});
}

namespace {

// The window whose activation is under way from this side; platform reports naming it are ignored
// until it ends.
std::atomic<HWND> g_ownActivation{nullptr};

} // namespace

void BeginOwnActivation(HWND handle) {
    g_ownActivation.store(handle);
}

void EndOwnActivation(HWND handle) {
    // Clears the mark only if it still names this window: after Begin(A), Begin(B), End(A), B
    // stays marked. A failed exchange overwrites just the local `handle`.
    g_ownActivation.compare_exchange_strong(handle, nullptr);
}

// Null, meaning no window is active, always goes through, even during an own activation.
void PlatformActivation(HWND handle) {
    if (handle && handle == g_ownActivation.load())
        return;
    ActivateWindow(handle, true);
}

void PlatformClose(HWND handle) {
    // Posted as the system menu's Close command, so the window's own handler decides what happens
    // and the GUI thread does not wait for it.
    PostMessageA(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
}

} // namespace host

using namespace host;

SHORT GetKeyState(int virtualKey) {
    const BYTE state = KeyStates()[virtualKey & 0xFF].load();
    // A key that is down gives a negative value, with the toggle in bit 0: down and toggled is
    // 0xFF81, toggled only is 0x0001.
    return static_cast<SHORT>(((state & 0x80) ? 0xFF80 : 0) | (state & 0x01));
}

SHORT GetAsyncKeyState(int virtualKey) {
    return static_cast<SHORT>((KeyStates()[virtualKey & 0xFF].load() & 0x80) ? 0x8000 : 0);
}

BOOL GetKeyboardState(BYTE* state) {
    if (!state)
        return FALSE;
    for (int key = 0; key < 256; ++key)
        state[key] = KeyStates()[key].load();
    return TRUE;
}

BOOL SetKeyboardState(const BYTE* state) {
    if (!state)
        return FALSE;
    // Keeps just the down and toggle bits, the two that SetKey works with.
    for (int key = 0; key < 256; ++key)
        KeyStates()[key].store(static_cast<BYTE>(state[key] & 0x81));
    return TRUE;
}

HWND SetCapture(HWND handle) {
    HWND previous = nullptr;
    {
        std::lock_guard guard(UserLock());
        if (!FindWindowLocked(handle)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        previous = g_capture;
        g_capture = handle;
    }
    // Capturing again for the same window sends no WM_CAPTURECHANGED and leaves the platform's
    // grab alone.
    if (previous == handle)
        return previous;
    if (previous) {
        // The old grab ends before the new one begins, and the previous owner learns which window
        // took over.
        gui::SetMouseGrab(previous, false);
        NotifyWindow(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
    }
    gui::SetMouseGrab(handle, true);
    return previous;
}

// Succeeds even when no window had the capture; then nothing is sent.
BOOL ReleaseCapture() {
    HWND previous = nullptr;
    {
        std::lock_guard guard(UserLock());
        previous = g_capture;
        g_capture = nullptr;
    }
    if (previous) {
        gui::SetMouseGrab(previous, false);
        NotifyWindow(previous, WM_CAPTURECHANGED, 0, 0);
    }
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard guard(UserLock());
    return g_capture;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(track->hwndTrack);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // TME_CANCEL together with TME_LEAVE withdraws the request. Without TME_LEAVE the call
    // succeeds and changes nothing.
    if (track->dwFlags & TME_LEAVE)
        window->trackLeave = !(track->dwFlags & TME_CANCEL);
    return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // The name is taken as a resource number, never read as a string. Only the system's cursors
    // are known, so an instance or a number outside these ranges fails.
    const auto id = reinterpret_cast<std::uintptr_t>(name);
    const bool known = (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32649);
    if (instance || !known) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(id);
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = nullptr;
    {
        std::lock_guard guard(UserLock());
        previous = g_cursor;
        g_cursor = cursor;
    }
    // Setting the same cursor again costs no call to the GUI thread, and setting one before that
    // thread runs does not start it.
    if (previous != cursor && gui::Started())
        gui::SetCursorShape(CursorShape(cursor));
    return previous;
}

HCURSOR GetCursor() {
    std::lock_guard guard(UserLock());
    return g_cursor;
}

int ShowCursor(BOOL show) {
    int count = 0;
    bool changed = false;
    {
        std::lock_guard guard(UserLock());
        const bool hiddenBefore = g_showCount < 0;
        g_showCount += show ? 1 : -1;
        count = g_showCount;
        // The platform is told only when the count crosses zero. From 0: hiding gives -1 and
        // hides, hiding again gives -2, showing gives -1 and still hides, showing again gives 0
        // and shows.
        changed = hiddenBefore != (count < 0);
    }
    if (changed && gui::Started())
        gui::SetCursorHidden(count < 0);
    return count;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point || !gui::Start()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *point = gui::CursorPosition();
    return TRUE;
}

DWORD GetMessagePos() {
    POINT point{};
    if (!GetCursorPos(&point))
        return 0;
    return static_cast<DWORD>(MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y)));
}

HWND WindowFromPoint(POINT screen) {
    std::lock_guard guard(UserLock());
    // Right and bottom edges are outside: a window from 0 to 100 holds x 0 to 99. Only visible
    // top-level windows count; the search among their children follows below.
    auto contains = [&](const Window& window) {
        const RECT& r = window.rect;
        return window.visible && !window.parent && screen.x >= r.left && screen.x < r.right &&
               screen.y >= r.top && screen.y < r.bottom;
    };
    // The active window lies above the others; among those, the newest.
    HWND top = nullptr;
    if (auto active = FindWindowLocked(g_active); active && contains(*active))
        top = active->handle;
    for (const auto& window : AllWindowsLocked())
        if (!top && contains(*window))
            top = window->handle;
    // From the top-level window found, goes down to the innermost one at the point.
    auto at = top ? DeepestWindowAtLocked(top, screen) : nullptr;
    return at ? at->handle : nullptr;
}

BOOL SetCursorPos(int x, int y) {
    if (!gui::Start())
        return FALSE;
    {
        std::lock_guard guard(UserLock());
        if (g_clip) {
            // The last allowed pixel is right - 1. The max keeps the upper bound from falling
            // below the lower, which std::clamp requires: an empty clip from 10 to 10 pins x to
            // 10.
            x = std::clamp<int>(x, g_clip->left, std::max(g_clip->left, g_clip->right - 1));
            y = std::clamp<int>(y, g_clip->top, std::max(g_clip->top, g_clip->bottom - 1));
        }
    }
    gui::SetCursorPosition(POINT{x, y});
    return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
    {
        std::lock_guard guard(UserLock());
        if (rect)
            g_clip = *rect;
        else
            g_clip.reset();
    }
    // Removing a clip does not start the GUI thread when it is not running, while setting one
    // does.
    if (gui::Started() || rect) {
        if (!gui::Start())
            return FALSE;
        gui::SetClip(rect);
    }
    return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
    if (!rect)
        return FALSE;
    {
        std::lock_guard guard(UserLock());
        if (g_clip) {
            *rect = *g_clip;
            return TRUE;
        }
    }
    *rect = gui::Start() ? gui::ScreenRect() : RECT{0, 0, 0, 0};
    return TRUE;
}

BOOL SetForegroundWindow(HWND handle) {
    if (!IsWindow(handle)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ActivateWindow(handle, false);
    return TRUE;
}

HWND GetForegroundWindow() {
    std::lock_guard guard(UserLock());
    return g_active;
}

HWND SetActiveWindow(HWND handle) {
    // Read before activation changes it, as this is the value to return.
    HWND previous = GetActiveWindow();
    if (handle && !IsWindow(handle)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    ActivateWindow(handle, false);
    return previous;
}

HWND GetActiveWindow() {
    std::lock_guard guard(UserLock());
    return g_active;
}

HWND SetFocus(HWND handle) {
    HWND previous = nullptr, top = nullptr;
    {
        std::lock_guard guard(UserLock());
        previous = g_focus;
        if (handle) {
            auto window = FindWindowLocked(handle);
            if (!window || !EnabledLocked(window)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            top = TopLevelLocked(window)->handle;
        }
    }
    // Focus outside the active window activates its top-level window first, which gives that
    // window the focus and tells it so.
    if (top && top != GetActiveWindow())
        ActivateWindow(top, false);
    {
        std::lock_guard guard(UserLock());
        // Read again because ActivateWindow may have moved the focus. For a child of an inactive
        // window, `previous` is now the top-level window, which gets WM_KILLFOCUS before the child
        // gets WM_SETFOCUS. For the top-level window itself it equals `handle`, and no second
        // WM_SETFOCUS is sent.
        previous = g_focus;
        g_focus = handle;
    }
    if (previous == handle)
        return previous;
    if (previous)
        NotifyWindow(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
    if (handle)
        NotifyWindow(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() {
    std::lock_guard guard(UserLock());
    return g_focus;
}

// Returns whether the window was disabled before the call, not whether the call succeeded.
BOOL EnableWindow(HWND handle, BOOL enable) {
    bool wasDisabled = false, loseFocus = false;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = !window->enabled;
        window->enabled = enable != FALSE;
        loseFocus = !enable && g_focus == handle;
    }
    // Done outside the locked block, since SetFocus locks for itself and sends messages.
    if (loseFocus)
        SetFocus(nullptr);
    // Equal values mean the state changed: disabled and now enabling, or enabled and now
    // disabling. Otherwise neither the menu bar nor the window is told.
    if (wasDisabled == (enable != FALSE)) {
        if (gui::Started())
            gui::SetMenuBarEnabled(handle, enable != FALSE);
        NotifyWindow(handle, WM_ENABLE, enable != FALSE, 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND handle) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    // Looks at the window's own flag only; input also needs every ancestor enabled, which
    // EnabledLocked checks.
    return window && window->enabled;
}
