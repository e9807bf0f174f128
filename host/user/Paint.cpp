// Update areas, painting, window device contexts, timers and the default procedure.
#include "Window.h"

#include "../gdi/GdiObject.h"

#include "host/kernel.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace host {

namespace {

// Tracks one pending update rectangle per window, hands out device contexts that draw into a
// window's backing pixels, and supplies timers and default message handling. Invalidation grows
// the rectangle and tells the window's thread queue that a paint is due; BeginPaint takes the
// rectangle, clears the pending state and returns a context. Drawing gets its pixels from
// GetSurface, and SurfaceChanged then copies the changed part to a presenter that is flushed to
// the screen. Window records are looked up under UserLock, and messages that run a window
// procedure are sent after that lock is released.
bool IsEmpty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// Rectangles that do not meet give an inverted result, so callers test it with IsEmpty: spans 0 to
// 10 and 20 to 30 give left 20 and right 10.
RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// The smallest rectangle around both, which can include area in neither. An empty input is not
// ignored and would stretch the result to its corner, so Present replaces an empty dirty area
// instead of joining it.
RECT Union(const RECT& a, const RECT& b) {
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// Copies what a context drew into the window's presenter and asks for it on screen.
void Present(HWND handle, const RECT& changed) {
    // Both pointers are copied under the user lock, so the pixel copy runs without holding it and
    // the two objects outlive a window destroyed meanwhile.
    std::shared_ptr<Backing> backing;
    std::shared_ptr<Presenter> presenter;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window || !window->backing)
            return;
        backing = window->backing;
        presenter = window->presenter;
    }
    bool queue = false;
    {
        std::lock_guard guard(presenter->lock);
        // A size change copies the whole backing and marks all of it dirty, because the row
        // offsets used below fit both buffers only when their widths agree.
        if (presenter->width != backing->width || presenter->height != backing->height) {
            presenter->width = backing->width;
            presenter->height = backing->height;
            presenter->pixels = backing->pixels;
            presenter->dirty = RECT{0, 0, backing->width, backing->height};
        } else {
            const RECT r = Intersect(changed, RECT{0, 0, backing->width, backing->height});
            if (IsEmpty(r))
                return;
            for (LONG y = r.top; y < r.bottom; ++y) {
                // Offsets count pixels, not bytes: with width 100, row 2 and left 3 start at pixel
                // 203. The clipping above keeps this inside both buffers.
                const std::size_t at = static_cast<std::size_t>(y) * backing->width + r.left;
                std::memcpy(presenter->pixels.data() + at, backing->pixels.data() + at,
                            static_cast<std::size_t>(r.right - r.left) * 4);
            }
            presenter->dirty = IsEmpty(presenter->dirty) ? r : Union(presenter->dirty, r);
        }
        // Only the call that finds the flag clear asks for a flush; while it stays set, later
        // drawing just widens the dirty area. The request itself is made after the presenter's
        // lock is released.
        queue = !presenter->flushQueued;
        presenter->flushQueued = true;
    }
    if (queue)
        gui::Flush(handle);
}

// Holds just the handle and looks the window up for each surface, so a context follows resizes and
// yields no surface once its window is gone.
class WindowDeviceContext final : public DeviceContext {
public:
    explicit WindowDeviceContext(HWND window) : window_(window) {}

    bool GetSurface(Surface& surface) override {
        std::shared_ptr<Backing> backing;
        {
            std::lock_guard guard(UserLock());
            auto window = FindWindowLocked(window_);
            if (!window)
                return false;
            const RECT client = ClientRectLocked(*window);
            backing = window->backing;
            // The backing is made on first use and replaced when the client size no longer
            // matches. A surface handed out earlier keeps the old backing through its owner
            // pointer.
            if (!backing || backing->width != client.right || backing->height != client.bottom) {
                // Keeps what was drawn where it still fits.
                auto resized = std::make_shared<Backing>();
                resized->width = client.right;
                resized->height = client.bottom;
                // Pixels not covered by the old picture stay zero. Going from 100 by 50 to 120 by
                // 40 copies 100 pixels in each of 40 rows and leaves the right 20 columns zero.
                resized->pixels.assign(static_cast<std::size_t>(client.right) * client.bottom, 0);
                if (backing)
                    for (int y = 0; y < std::min(backing->height, resized->height); ++y)
                        std::memcpy(resized->pixels.data() + std::size_t(y) * resized->width,
                                    backing->pixels.data() + std::size_t(y) * backing->width,
                                    std::size_t(std::min(backing->width, resized->width)) * 4);
                window->backing = backing = std::move(resized);
            }
        }
        // A client area without width or height still stores its backing but offers nothing to
        // draw on.
        if (backing->width <= 0 || backing->height <= 0)
            return false;
        surface.top = reinterpret_cast<BYTE*>(backing->pixels.data());
        surface.stride = static_cast<std::ptrdiff_t>(backing->width) * 4;
        surface.width = backing->width;
        surface.height = backing->height;
        surface.bitCount = 32;
        // Keeps the pixels behind surface.top alive even if the window swaps its backing while the
        // surface is in use.
        surface.owner = backing;
        return true;
    }

    void SurfaceChanged(const RECT& changed) override { Present(window_, changed); }
    HWND Window() const { return window_; }

private:
    HWND window_;
};

// The screen, read afresh each time it is a transfer's source.
class ScreenDeviceContext final : public DeviceContext {
public:
    bool GetSurface(Surface& surface) override {
        auto pixels = std::make_shared<std::vector<std::uint32_t>>();
        int width = 0, height = 0;
        // The gui is started on demand here, since a program may read the screen before it shows a
        // window. A failed start or grab gives no surface.
        if (!gui::Start() || !gui::GrabScreen(*pixels, width, height) || width <= 0)
            return false;
        surface.top = reinterpret_cast<BYTE*>(pixels->data());
        surface.stride = static_cast<std::ptrdiff_t>(width) * 4;
        surface.width = width;
        surface.height = height;
        surface.bitCount = 32;
        surface.owner = pixels;
        return true;
    }
    // Nothing is drawn on the screen itself.
    void SurfaceChanged(const RECT&) override {}
};

// Shared by all threads, hence atomic. It starts at 1 because SetTimer returns 0 for failure.
std::atomic<UINT_PTR> g_nextThreadTimer{1};

// Sends the erase message outside BeginPaint, with a context that lives just for this call.
void EraseNow(HWND handle) {
    HDC hdc = GetDC(handle);
    CallProcedure(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    ReleaseDC(handle, hdc);
}

// Lists a window before its children. Handles are collected instead of records so the list can be
// used after the lock is released, when some windows may be gone.
void CollectLocked(const Window& window, bool children, std::vector<HWND>& out) {
    out.push_back(window.handle);
    if (children)
        for (HWND child : window.children)
            if (auto record = FindWindowLocked(child))
                CollectLocked(*record, true, out);
}

} // namespace

// Must follow every change of updatePending, or the queue's idea of a due paint would differ from
// the window's.
void SyncPaintLocked(Window& window) {
    window.queue->SetPaintPending(window.handle, window.updatePending);
}

// Clips to the client area and ignores what falls outside it. An erase request sticks: a later
// call without erase does not cancel it.
void InvalidateLocked(Window& window, const RECT* rect, bool erase) {
    const RECT client = ClientRectLocked(window);
    const RECT r = rect ? Intersect(*rect, client) : client;
    if (IsEmpty(r))
        return;
    // Without a pending update the stored rectangle is stale and is replaced. Otherwise the two
    // are joined: rows 0 to 10 and 20 to 30 become 0 to 30.
    window.update = window.updatePending ? Union(window.update, r) : r;
    window.updatePending = true;
    window.erasePending = window.erasePending || erase;
    SyncPaintLocked(window);
}

} // namespace host

using namespace host;

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
    return WithWindow(handle, FALSE, [&](Window& window) {
        InvalidateLocked(window, rect, erase != FALSE);
        return TRUE;
    });
}

// Since only one rectangle is stored, an area is removed only when the rest is still a rectangle.
// With 0,0 to 100,100 pending, validating 0,0 to 100,30 leaves rows 30 to 100, while a corner or a
// middle band changes nothing.
BOOL ValidateRect(HWND handle, const RECT* rect) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!window->updatePending)
        return TRUE;
    RECT& u = window->update;
    if (!rect || (rect->left <= u.left && rect->right >= u.right && rect->top <= u.top &&
                  rect->bottom >= u.bottom)) {
        window->updatePending = false;
        // With nothing left to paint, a waiting background erase is dropped too.
        window->erasePending = false;
    } else if (rect->left <= u.left && rect->right >= u.right) {
        // A band across the whole width leaves a rectangle when it covers one end.
        if (rect->top <= u.top && rect->bottom > u.top)
            u.top = rect->bottom;
        else if (rect->bottom >= u.bottom && rect->top < u.bottom)
            u.bottom = rect->top;
    } else if (rect->top <= u.top && rect->bottom >= u.bottom) {
        // The same for columns. Requiring right to be past u.left stops a strip lying wholly to
        // the left from moving the edge outward.
        if (rect->left <= u.left && rect->right > u.left)
            u.left = rect->right;
        else if (rect->right >= u.right && rect->left < u.right)
            u.right = rect->left;
    }
    SyncPaintLocked(*window);
    return TRUE;
}

BOOL GetUpdateRect(HWND handle, LPRECT rect, BOOL) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window)
        return FALSE;
    if (rect)
        *rect = window->updatePending ? window->update : RECT{0, 0, 0, 0};
    // Can be true with an empty rectangle, after RedrawWindow asked for an internal paint.
    return window->updatePending;
}

BOOL UpdateWindow(HWND handle) {
    // The value -1 marks an unknown window, so that having nothing to paint still counts as
    // success.
    const int pending =
        WithWindow(handle, -1, [](Window& window) { return window.updatePending ? 1 : 0; });
    if (pending == 1)
        SendMessageA(handle, WM_PAINT, 0, 0);
    return pending >= 0;
}

// Works in two passes: all targets are marked under one lock, then erased and painted without it,
// because those messages run program code.
BOOL RedrawWindow(HWND handle, const RECT* rect, void* region, UINT flags) {
    if (region) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> targets;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        CollectLocked(*window, (flags & RDW_ALLCHILDREN) != 0, targets);
        for (HWND each : targets) {
            // Found without a null check because the lock has been held since the handles were
            // collected.
            auto target = FindWindowLocked(each);
            // A rectangle is in the first window's client coordinates.
            const RECT* area = each == handle ? rect : nullptr;
            if (flags & RDW_INVALIDATE)
                InvalidateLocked(*target, area, (flags & RDW_ERASE) != 0);
            // Makes a paint message due with an empty area. An update already pending is enough
            // and keeps its rectangle.
            if ((flags & RDW_INTERNALPAINT) && !target->updatePending) {
                target->update = RECT{0, 0, 0, 0};
                target->updatePending = true;
                SyncPaintLocked(*target);
            }
            if (flags & RDW_NOERASE)
                target->erasePending = false;
        }
    }
    for (HWND each : targets) {
        // Validation comes first, so an erase dropped by validating the whole area is not carried
        // out below.
        if (flags & RDW_VALIDATE)
            ValidateRect(each, each == handle ? rect : nullptr);
        bool erase = false;
        {
            std::lock_guard guard(UserLock());
            if (auto target = FindWindowLocked(each); target && (flags & RDW_ERASENOW)) {
                // Taking the flag here keeps the following BeginPaint from erasing a second time.
                // The window is looked up again because an earlier target's messages may have
                // destroyed it.
                erase = target->erasePending;
                target->erasePending = false;
            }
        }
        if (erase)
            EraseNow(each);
        if (flags & RDW_UPDATENOW)
            UpdateWindow(each);
    }
    return TRUE;
}

HDC BeginPaint(HWND handle, PAINTSTRUCT* paint) {
    if (!paint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool erase = false;
    RECT area{};
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        erase = window->erasePending;
        area = window->updatePending ? window->update : RECT{0, 0, 0, 0};
        // Cleared before any program code runs, so an invalidation made during the erase or the
        // painting stays pending for another paint.
        window->updatePending = false;
        window->erasePending = false;
        SyncPaintLocked(*window);
    }
    HDC hdc = RegisterDeviceContext(std::make_shared<WindowDeviceContext>(handle));
    *paint = PAINTSTRUCT{};
    paint->hdc = hdc;
    paint->rcPaint = area;
    // fErase tells the program to erase the background itself, which is the case when the
    // procedure answered zero. Without a pending erase it stays zero from the reset above.
    if (erase)
        paint->fErase = CallProcedure(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) == 0;
    return hdc;
}

// Nothing is presented here, as each SurfaceChanged has already done that; only the context is
// given up.
BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint)
        UnregisterDeviceContext(paint->hdc);
    return TRUE;
}

// A null handle means the screen. Each call registers a new context, which stays registered until
// ReleaseDC.
HDC GetDC(HWND handle) {
    if (!handle)
        return RegisterDeviceContext(std::make_shared<ScreenDeviceContext>());
    if (!IsWindow(handle)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return RegisterDeviceContext(std::make_shared<WindowDeviceContext>(handle));
}

HWND WindowFromDC(HDC hdc) {
    auto* context = dynamic_cast<WindowDeviceContext*>(FindDeviceContext(hdc).get());
    return context ? context->Window() : nullptr;
}

int ReleaseDC(HWND, HDC hdc) {
    return UnregisterDeviceContext(hdc) ? 1 : 0;
}

UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT period, TIMERPROC routine) {
    period = std::clamp(period, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    if (!handle) {
        std::shared_ptr<ThreadMessageQueue> queue = CurrentThreadQueue();
        // KillTimer serves as the test for an existing timer: if one is found it is replaced under
        // its id, otherwise the requested id is dropped for a fresh one.
        if (!id || !queue->KillTimer(nullptr, id))
            id = g_nextThreadTimer++;
        queue->SetTimer(nullptr, id, period, routine);
        return id;
    }
    const WindowThread owner = ThreadOfWindow(handle);
    if (!owner.queue)
        return 0;
    // A window's timer can be set only from the thread that owns the window.
    if (owner.thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::shared_ptr<ThreadMessageQueue> queue = owner.queue;
    queue->SetTimer(handle, id, period, routine);
    // Zero would read as failure, so a timer set under id 0 reports 1 while the queue still knows
    // it as 0.
    return id ? id : 1;
}

BOOL KillTimer(HWND handle, UINT_PTR id) {
    // Window timers sit in the queue of the window's thread, the others in the caller's own queue.
    std::shared_ptr<ThreadMessageQueue> queue =
        handle ? ThreadOfWindow(handle).queue : CurrentThreadQueue();
    return queue && queue->KillTimer(handle, id);
}

namespace {

// The committed string of the window's input context, one message per UTF-16 unit.
void SendResultAsCharacters(HWND handle, UINT message) {
    HIMC context = ImmGetContext(handle);
    const LONG bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
    if (bytes <= 0)
        return;
    // The length is in bytes, so 6 bytes make three units. A character outside the basic plane
    // arrives as two messages, one per surrogate.
    std::u16string text(static_cast<std::size_t>(bytes) / sizeof(char16_t), u'\0');
    ImmGetCompositionStringW(context, GCS_RESULTSTR, text.data(), static_cast<DWORD>(bytes));
    for (char16_t unit : text)
        SendMessageA(handle, message, unit, 1);
}

} // namespace

LRESULT DefWindowProcA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(handle);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved for the system, so 0xF063 is handled
        // as 0xF060, SC_CLOSE.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessageA(handle, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(handle, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(handle, SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(handle, SW_RESTORE);
            break;
        case SC_KEYMENU:
            OpenMenuByMnemonic(handle, static_cast<char32_t>(lParam));
            break;
        default:
            break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Bit 29 is set while Alt is down. The close is posted to the topmost parent, so this key
        // message finishes before the window can go away.
        if (wParam == VK_F4 && (lParam & (1 << 29))) {
            HWND top = handle;
            while (HWND parent = GetParent(top))
                top = parent;
            PostMessageA(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return 0;
    case WM_SYSCHAR: {
        // Alt with a character opens the top-level window's menu by its mnemonic.
        HWND top = handle;
        while (HWND parent = GetParent(top))
            top = parent;
        SendMessageA(top, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
        return 0;
    }
    // Committed text goes from here to WM_IME_CHAR and then to WM_CHAR. Each is sent to the window
    // again, so its procedure can step in at either stage.
    case WM_IME_COMPOSITION:
        if (lParam & GCS_RESULTSTR)
            SendResultAsCharacters(handle, WM_IME_CHAR);
        return 0;
    case WM_IME_CHAR:
        SendMessageA(handle, WM_CHAR, wParam, lParam);
        return 0;
    case WM_SETICON:
        ShowWindowIcon(handle, reinterpret_cast<HICON>(lParam));
        return 0;
    // Answers 0 when the class has no brush, which BeginPaint passes on as fErase.
    case WM_ERASEBKGND: {
        auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(handle, GCLP_HBRBACKGROUND));
        RECT client{};
        if (!brush || !GetClientRect(handle, &client))
            return 0;
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    // The pair clears the pending update; without it the paint would remain due.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(handle, &paint);
        EndPaint(handle, &paint);
        return 0;
    }
    case WM_SETCURSOR: {
        // Parents are asked first, and through this same code they ask their own parents, so the
        // outermost window can settle the cursor before the child does.
        if (HWND parent = GetParent(handle);
            parent && SendMessageA(parent, WM_SETCURSOR, wParam, lParam))
            return TRUE;
        // A parent asked on its child's behalf leaves the client cursor to the child.
        if (reinterpret_cast<HWND>(wParam) != handle && LOWORD(lParam) == HTCLIENT)
            return FALSE;
        // Answering FALSE after setting the arrow lets a child that asked go on with its own
        // handling.
        if (LOWORD(lParam) != HTCLIENT) {
            SetCursor(LoadCursorA(nullptr, IDC_ARROW));
            return FALSE;
        }
        auto cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(handle, GCLP_HCURSOR));
        if (!cursor)
            return FALSE;
        SetCursor(cursor);
        return TRUE;
    }
    case WM_GETTEXTLENGTH:
        return WithWindow(handle, LRESULT{0},
                          [](Window& window) { return LRESULT(window.title.size()); });
    case WM_GETTEXT:
        return GetWindowTextA(handle, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_SETTEXT:
        return SetWindowTextA(handle, reinterpret_cast<LPCSTR>(lParam));
    default:
        return 0;
    }
}
