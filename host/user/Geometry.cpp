/*
 * Keeps each window's rectangle and show state, and turns changes to them into platform calls,
 * repaints and WM_MOVE and WM_SIZE messages. Changes come from the program through SetWindowPos
 * and ShowWindow, and from the platform through PlatformGeometry. All three record the new values
 * under UserLock, let Compare find what differs from the last announced client area, and call
 * Announce after the lock is released. FrameInsets is the one source of frame widths, so window
 * and client rectangles convert both ways by the same numbers. UserLock is a plain mutex that does
 * not nest; functions ending in Locked expect the caller to hold it.
 */
#include "Window.h"

#include "host/kernel.h"

#include <algorithm>
#include <chrono>

namespace host {

namespace {

// Frame measures in pixels. FrameInsets builds frames from them and GetSystemMetrics reports them,
// so programs that compute their own layout agree with the real one.
constexpr int kCaption = 23;
constexpr int kBorder = 1;
constexpr int kDialogFrame = 3;
constexpr int kSizingFrame = 4;
constexpr int kEdge = 2;
constexpr int kMenu = 20;

// The far edges are held at or beyond the near ones, so a window smaller than its frame gets an
// empty client area, not a negative one: 0 to 4 with insets of 3 gives 3 to 3. In that case
// Inflate does not lead back to the original.
RECT Deflate(const RECT& r, const RECT& by) {
    return RECT{r.left + by.left, r.top + by.top, std::max(r.left + by.left, r.right - by.right),
                std::max(r.top + by.top, r.bottom - by.bottom)};
}

RECT Inflate(const RECT& r, const RECT& by) {
    return RECT{r.left - by.left, r.top - by.top, r.right + by.right, r.bottom + by.bottom};
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Each coordinate is cut to 16 bits, so -5 travels as 0xFFFB and the receiver has to sign-extend
// it.
LPARAM PackPoint(LONG x, LONG y) {
    return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
}

WPARAM SizeKind(int state) {
    return state == SW_SHOWMINIMIZED   ? SIZE_MINIMIZED
           : state == SW_SHOWMAXIMIZED ? SIZE_MAXIMIZED
                                       : SIZE_RESTORED;
}

// Filled while the lock is held and used after it is released, so it holds plain values and no
// reference to the window.
struct Change {
    bool moved = false;
    bool sized = false;
    LPARAM origin = 0;
    LPARAM size = 0;
    WPARAM kind = SIZE_RESTORED;
};

// Compares the client area with what the window last heard, and records the new one.
Change Compare(Window& window) {
    Change change;
    const RECT before = window.announced;
    const RECT after = PlatformClientLocked(window);
    change.moved = after.left != before.left || after.top != before.top;
    // A new show state counts as a resize even at equal size, because WM_SIZE also carries the
    // kind.
    change.sized = after.right - after.left != before.right - before.left ||
                   after.bottom - after.top != before.bottom - before.top ||
                   window.state != window.announcedState;
    change.origin = PackPoint(after.left, after.top);
    change.size = window.state == SW_SHOWMINIMIZED
                      ? 0
                      : PackPoint(after.right - after.left, after.bottom - after.top);
    change.kind = SizeKind(window.state);
    window.announced = after;
    window.announcedState = window.state;
    return change;
}

// Call it without UserLock: the handlers run window code, which may come back into functions that
// take the lock.
void Announce(HWND handle, const Change& change) {
    if (change.moved)
        NotifyWindow(handle, WM_MOVE, 0, change.origin);
    if (change.sized)
        NotifyWindow(handle, WM_SIZE, change.kind, change.size);
}

// A newly uncovered or resized client area needs painting.
void InvalidateAfterResizeLocked(Window& window, const RECT& before) {
    const RECT client = ClientRectLocked(window);
    const UINT classStyle = window.windowClass->info.style;
    const LONG oldWidth = before.right - before.left, oldHeight = before.bottom - before.top;
    // With neither class style set, a client area that only shrank needs no repaint. With either
    // of them, a size change in any direction repaints everything.
    if ((classStyle & (CS_HREDRAW | CS_VREDRAW)) || client.right > oldWidth ||
        client.bottom > oldHeight) {
        const RECT grown =
            (classStyle & (CS_HREDRAW | CS_VREDRAW))
                ? client
                : RECT{oldWidth < client.right ? oldWidth : 0,
                       oldWidth < client.right ? 0 : oldHeight, client.right, client.bottom};
        InvalidateLocked(window, &grown, true);
    }
}

// Lets the frame hang over the screen edges while the caption stays visible. A sizable window with
// a caption and no menu has insets 4, 27, 4, 4; on a 1920 by 1080 screen it covers -4,-4 to
// 1924,1084, and its client area runs from 0,23 to 1920,1080.
RECT MaximizedRectLocked(const Window& window, const RECT& screen) {
    const RECT insets = FrameInsets(window.style, window.exStyle, window.hasMenu);
    const LONG caption = (window.style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
    return RECT{screen.left - insets.left, screen.top - (insets.top - caption),
                screen.right + insets.right, screen.bottom + insets.bottom};
}

} // namespace

// Used together with UserLock, which guards the `exposed` flags the waiter tests. PlatformExposed
// signals it and ShowWindow waits on it.
std::condition_variable& ExposedChanged() {
    static auto* changed = new std::condition_variable;
    return *changed;
}

// The frame kinds exclude one another, the widest first, while the edge styles add to whichever
// was chosen. A sizable window with caption and menu gets 4 on three sides and 4 + 23 + 20 = 47 on
// top.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
    LONG frame = 0;
    if (style & WS_THICKFRAME)
        frame = kSizingFrame;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        frame = kDialogFrame;
    else if (style & WS_BORDER)
        frame = kBorder;
    if (exStyle & WS_EX_CLIENTEDGE)
        frame += kEdge;
    if (exStyle & WS_EX_STATICEDGE)
        frame += kBorder;
    LONG top = frame;
    // WS_CAPTION is made of the border and dialog-frame bits, so both must be present; a plain
    // nonzero test would give a caption to a window with just a border.
    if ((style & WS_CAPTION) == WS_CAPTION)
        top += kCaption;
    if (menu && !(style & WS_CHILD))
        top += kMenu;
    return RECT{frame, top, frame, frame};
}

// The client area in the coordinates of `rect`: the screen for a top-level window, the parent's
// client area for a child.
RECT PlatformClientLocked(const Window& window) {
    return Deflate(window.rect, FrameInsets(window.style, window.exStyle, window.hasMenu));
}

RECT ClientRectLocked(const Window& window) {
    // A minimised window keeps its old rectangle, so its empty client area has to be stated here.
    if (window.state == SW_SHOWMINIMIZED)
        return RECT{0, 0, 0, 0};
    const RECT client = PlatformClientLocked(window);
    return RECT{0, 0, client.right - client.left, client.bottom - client.top};
}

// Adds up the offsets of all ancestors by recursion, giving screen coordinates at any depth.
POINT ClientOriginLocked(const Window& window) {
    const RECT client = PlatformClientLocked(window);
    POINT origin{client.left, client.top};
    if (window.parent)
        if (auto parent = FindWindowLocked(window.parent)) {
            const POINT base = ClientOriginLocked(*parent);
            origin.x += base.x;
            origin.y += base.y;
        }
    return origin;
}

// Takes in what the platform reports. It gives the client area, so the frame is added back to get
// the window rectangle; a negative state means that the state is unchanged.
void PlatformGeometry(HWND handle, const RECT& client, int state) {
    Change change;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window)
            return;
        if (state < 0)
            state = window->state;
        // A report of what is already recorded, such as the echo of a program's own move, stops
        // here and sends no messages.
        if (SameRect(PlatformClientLocked(*window), client) && state == window->state)
            return;
        const RECT clientBefore = ClientRectLocked(*window);
        // A minimised window keeps its rectangle for when it comes back.
        if (state != SW_SHOWMINIMIZED)
            window->rect =
                Inflate(client, FrameInsets(window->style, window->exStyle, window->hasMenu));
        window->state = state;
        // Only the restored rectangle is remembered as `normal`; a maximised one stored there
        // would leave nothing to restore to.
        if (state == SW_SHOWNORMAL)
            window->normal = window->rect;
        change = Compare(*window);
        if (change.sized)
            InvalidateAfterResizeLocked(*window, clientBefore);
    }
    Announce(handle, change);
}

void PlatformExposed(HWND handle, const std::vector<RECT>& areas) {
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window)
            return;
        // Showing the window invalidated it whole; what is uncovered later is painted
        // again, as when a window above it goes.
        if (window->exposed)
            for (const RECT& area : areas)
                InvalidateLocked(*window, &area, true);
        window->exposed = true;
    }
    // Signalled after the lock is released, so the woken thread can take it at once.
    ExposedChanged().notify_all();
}

} // namespace host

using namespace host;

namespace {

// The direction is 1 for client to screen and -1 for the way back, so both conversions share one
// origin.
BOOL MapClientPoint(HWND handle, LPPOINT point, int direction) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WithWindow(handle, FALSE, [&](Window& window) {
        const POINT origin = ClientOriginLocked(window);
        point->x += direction * origin.x;
        point->y += direction * origin.y;
        return TRUE;
    });
}

} // namespace

BOOL GetWindowRect(HWND handle, LPRECT rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WithWindow(handle, FALSE, [&](Window& window) {
        *rect = window.rect;
        if (window.parent)
            if (auto parent = FindWindowLocked(window.parent)) {
                // A child's stored rectangle is relative to its parent's client area, so the
                // parent's origin is added to answer in screen coordinates.
                const POINT base = ClientOriginLocked(*parent);
                *rect = RECT{rect->left + base.x, rect->top + base.y, rect->right + base.x,
                             rect->bottom + base.y};
            }
        return TRUE;
    });
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WithWindow(handle, FALSE, [&](Window& window) {
        *rect = ClientRectLocked(window);
        return TRUE;
    });
}

BOOL ClientToScreen(HWND handle, LPPOINT point) {
    return MapClientPoint(handle, point, 1);
}

BOOL ScreenToClient(HWND handle, LPPOINT point) {
    return MapClientPoint(handle, point, -1);
}

// The reverse of PlatformClientLocked for a window with these styles. A client area of 0,0 to
// 200,100 with WS_CAPTION gives -3,-26 to 203,103.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = Inflate(*rect, FrameInsets(style, exStyle, menu != FALSE));
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXMAXIMIZED: {
        // Asking for a screen size may start the GUI; if that fails the screen counts as empty.
        const RECT screen = gui::Start() ? gui::ScreenRect() : RECT{0, 0, 0, 0};
        // The two extra frame widths match the overhang of a maximised window: 1920 + 8 = 1928,
        // which is -4 to 1924.
        return screen.right - screen.left + (index == SM_CXMAXIMIZED ? 2 * kSizingFrame : 0);
    }
    case SM_CYSCREEN:
    case SM_CYFULLSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CYMAXIMIZED: {
        const RECT screen = gui::Start() ? gui::ScreenRect() : RECT{0, 0, 0, 0};
        const int height = screen.bottom - screen.top;
        return index == SM_CYFULLSCREEN  ? height - kCaption
               : index == SM_CYMAXIMIZED ? height + 2 * kSizingFrame
                                         : height;
    }
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_SWAPBUTTON:
        return 0;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 17;
    case SM_CYCAPTION:
        return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return kDialogFrame;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return kSizingFrame;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return kEdge;
    case SM_CYMENU:
        return kMenu;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CXMIN:
        return 112;
    case SM_CYMIN:
        return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_CMONITORS:
        return 1;
    default:
        return 0;
    }
}

// Works in two stages: the record is updated under the lock, then the platform and the window are
// told without it, from values copied out. The GUI thread may itself be waiting for the lock, so
// calling it while holding the lock could block both.
BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    Change change;
    RECT platform{};
    DWORD style = 0, exStyle = 0;
    bool topMostChanged = false;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        const RECT clientBefore = ClientRectLocked(*window);
        RECT rect = window->rect;
        // Moving keeps the size and sizing keeps the position just set, so the two flags work
        // independently. Negative sizes become zero.
        if (!(flags & SWP_NOMOVE))
            rect = RECT{x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
        if (!(flags & SWP_NOSIZE))
            rect = RECT{rect.left, rect.top, rect.left + std::max(width, 0),
                        rect.top + std::max(height, 0)};
        window->rect = rect;
        // While minimised or maximised, the rectangle to restore to is left as it was.
        if (window->state == SW_SHOWNORMAL)
            window->normal = rect;
        // Being topmost is stored as a style bit and applies to top-level windows only. Plain top
        // and bottom are not recorded here; they go to gui::Raise below.
        if (!(flags & SWP_NOZORDER) && !window->parent &&
            (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
            const DWORD wanted = insertAfter == HWND_TOPMOST ? WS_EX_TOPMOST : 0;
            topMostChanged = (window->exStyle & WS_EX_TOPMOST) != wanted;
            window->exStyle = (window->exStyle & ~WS_EX_TOPMOST) | wanted;
        }
        change = Compare(*window);
        if (change.sized && !(flags & SWP_NOREDRAW))
            InvalidateAfterResizeLocked(*window, clientBefore);
        platform = PlatformClientLocked(*window);
        style = window->style;
        exStyle = window->exStyle;
    }
    if ((flags & SWP_FRAMECHANGED) || topMostChanged)
        gui::SetFrame(handle, style, exStyle);
    if (change.moved || change.sized || (flags & SWP_FRAMECHANGED))
        gui::SetGeometry(handle, platform);
    // HWND_TOP is the null handle, so a null `insertAfter` without SWP_NOZORDER raises the window.
    if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOP || insertAfter == HWND_BOTTOM))
        gui::Raise(handle, insertAfter == HWND_TOP);
    Announce(handle, change);
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(handle, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    else if (flags & SWP_HIDEWINDOW)
        ShowWindow(handle, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(handle, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Returns whether the window was visible before, not whether the call worked, so FALSE is also the
// normal answer when a hidden window is shown.
BOOL ShowWindow(HWND handle, int command) {
    bool wasVisible = false, visible = false, topLevel = false;
    int platformCommand = SW_SHOWNORMAL;
    bool activate = false;
    Change change;
    RECT platform{};
    // Asked before taking the lock: the GUI thread may be waiting for it.
    const RECT screen = command == SW_SHOWMAXIMIZED ? gui::ScreenRect() : RECT{};
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = window->visible;
        topLevel = !window->parent;
        switch (command) {
        case SW_HIDE:
            visible = false;
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            visible = true;
            window->state = SW_SHOWMINIMIZED;
            activate = command == SW_SHOWMINIMIZED;
            break;
        case SW_SHOWMAXIMIZED:
            visible = true;
            activate = true;
            // Saved before the rectangle is overwritten, and only from the restored state; going
            // from minimised to maximised keeps the rectangle saved earlier.
            if (window->state == SW_SHOWNORMAL)
                window->normal = window->rect;
            window->state = SW_SHOWMAXIMIZED;
            // A maximised child changes state but keeps its rectangle.
            if (!window->parent)
                window->rect = MaximizedRectLocked(*window, screen);
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
        case SW_SHOWNOACTIVATE:
            visible = true;
            activate = command != SW_SHOWNOACTIVATE;
            // A window already in its normal state keeps its rectangle; otherwise the saved one
            // comes back.
            if (window->state != SW_SHOWNORMAL) {
                window->state = SW_SHOWNORMAL;
                window->rect = window->normal;
            }
            break;
        default: // SW_SHOW, SW_SHOWNA
            visible = true;
            activate = command == SW_SHOW;
            break;
        }
        window->visible = visible;
        // Makes the next show wait for a fresh exposure instead of trusting the one from before.
        if (!visible)
            window->exposed = false;
        platformCommand = visible ? window->state : SW_HIDE;
        change = Compare(*window);
        // A window that just appeared or changed size is invalidated whole; this is why the first
        // exposure in PlatformExposed adds nothing.
        if (visible && (!wasVisible || change.sized))
            InvalidateLocked(*window, nullptr, true);
        platform = PlatformClientLocked(*window);
    }
    if (visible != wasVisible)
        NotifyWindow(handle, WM_SHOWWINDOW, visible, 0);
    if (change.moved || change.sized)
        gui::SetGeometry(handle, platform);
    // The begin and end calls enclose both the platform's show and ActivateWindow, so they must
    // stay paired around the two.
    if (topLevel && activate)
        BeginOwnActivation(handle);
    gui::Show(handle, platformCommand, activate && topLevel);
    Announce(handle, change);
    if (topLevel && activate) {
        ActivateWindow(handle, false);
        EndOwnActivation(handle);
    } else if (topLevel && !visible && GetActiveWindow() == handle)
        ActivateWindow(nullptr, false);
    // IsWindowVisible takes the lock itself, so it is asked before the lock is taken. A child of a
    // hidden parent would not be exposed and is not waited for.
    if (visible && !wasVisible && platformCommand != SW_SHOWMINIMIZED && IsWindowVisible(handle)) {
        // The caller may read the screen next: wait (briefly) until the window is up.
        std::unique_lock guard(UserLock());
        // Waiting releases the lock, so the window is looked up again each time: it may have been
        // destroyed or hidden meanwhile, which also ends the wait. After one second the call goes
        // on regardless.
        ExposedChanged().wait_for(guard, std::chrono::seconds(1), [&] {
            auto window = FindWindowLocked(handle);
            return !window || window->exposed || !window->visible;
        });
    }
    return wasVisible;
}

// A window is visible only if all its ancestors are. If a parent is no longer found, the loop runs
// out and the answer is FALSE. Being minimised makes no difference.
BOOL IsWindowVisible(HWND handle) {
    std::lock_guard guard(UserLock());
    for (auto window = FindWindowLocked(handle); window;
         window = FindWindowLocked(window->parent)) {
        if (!window->visible)
            return FALSE;
        if (!window->parent)
            return TRUE;
    }
    return FALSE;
}

BOOL IsIconic(HWND handle) {
    auto window = FindWindow(handle);
    std::lock_guard guard(UserLock());
    return window && window->state == SW_SHOWMINIMIZED;
}

BOOL IsZoomed(HWND handle) {
    auto window = FindWindow(handle);
    std::lock_guard guard(UserLock());
    return window && window->state == SW_SHOWMAXIMIZED;
}

BOOL GetWindowPlacement(HWND handle, WINDOWPLACEMENT* placement) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window || !placement) {
        SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->flags = 0;
    placement->showCmd = window->visible ? window->state : SW_HIDE;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    // In the normal state `rect` is the current truth; in the others it is the saved rectangle
    // that a restore would use.
    placement->rcNormalPosition = window->state == SW_SHOWNORMAL ? window->rect : window->normal;
    return TRUE;
}

BOOL SetWindowPlacement(HWND handle, const WINDOWPLACEMENT* placement) {
    if (!placement) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int state = SW_SHOWNORMAL;
    bool visible = false;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Stored in every state. A minimised or maximised window does not move now, but ShowWindow
        // takes this rectangle when it restores the window.
        window->normal = placement->rcNormalPosition;
        state = window->state;
        visible = window->visible;
    }
    // The lock has been released by now, since SetWindowPos and ShowWindow each take it
    // themselves.
    if (state == SW_SHOWNORMAL) {
        const RECT& r = placement->rcNormalPosition;
        SetWindowPos(handle, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const UINT command = placement->showCmd;
    // Hiding a window that is already hidden is skipped; every other command goes through
    // ShowWindow, which also applies the new state.
    if (command != SW_HIDE || visible)
        ShowWindow(handle, static_cast<int>(command));
    return TRUE;
}
