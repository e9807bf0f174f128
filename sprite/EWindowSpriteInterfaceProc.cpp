// The host's window procedure: the paint turn, the tree lock around each message, the
// window's messages turned into events of the tree, the private messages, and the input
// filter offered what the sprites leave.
#include "sprite/EWindowSpriteInterface.h"

#include "display/EInputFilter.h"

namespace {

// The cast through a signed 16-bit type keeps negative coordinates, which occur left of the client
// area during a capture or on a screen left of the primary one: 0xFFFF comes out as -1, not 65535.
std::int32_t LowX(LPARAM lParam) {
    return static_cast<std::int16_t>(LOWORD(static_cast<DWORD_PTR>(lParam)));
}

std::int32_t HighY(LPARAM lParam) {
    return static_cast<std::int16_t>(HIWORD(static_cast<DWORD_PTR>(lParam)));
}

using ClickHandler = bool (ESpriteInterface::*)(std::uint32_t, std::int32_t, std::int32_t);

// Null means the message is no click handled here; HandleMouse relies on that to go on to its
// wheel and cursor branches.
ClickHandler ClickHandlerOf(UINT message) {
    switch (message) {
    case WM_LBUTTONDOWN:
        return &ESpriteInterface::OnLButtonDown;
    case WM_LBUTTONUP:
        return &ESpriteInterface::OnLButtonUp;
    case WM_LBUTTONDBLCLK:
        return &ESpriteInterface::OnLButtonDblClk;
    case WM_RBUTTONDOWN:
        return &ESpriteInterface::OnRButtonDown;
    case WM_RBUTTONUP:
        return &ESpriteInterface::OnRButtonUp;
    case WM_RBUTTONDBLCLK:
        return &ESpriteInterface::OnRButtonDblClk;
    default:
        return nullptr;
    }
}

} // namespace

// The client gets the events when it is itself a sprite interface. Without a client, or with one
// of another kind, the host's own tree takes them.
ESpriteInterface* EWindowSpriteInterface::Target() {
    if (client_)
        if (ESpriteInterface* client = DynamicCastToESpriteInterface(client_))
            return client;
    return this;
}

// The record is a local copy, so whatever the filter writes into it does not reach the later
// handling of the message.
void EWindowSpriteInterface::OfferToFilter(UINT message, WPARAM wParam, LPARAM lParam) {
    if (EInputFilter* filter = ActiveInputFilter()) {
        WindowMessageRecord record{WindowHandle(), message, wParam, lParam, {0, 0, 0}};
        filter->FilterMessage(&record);
    }
}

// The lock taken here is released exactly once on each path: before a private message, after a
// handled one, or inside FinishMessage. A new early return has to keep that balance.
LRESULT EWindowSpriteInterface::WindowProc(EWindow* window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    windowThread_ = GetCurrentThreadId();
    if (message == WM_PAINT || message == WM_TIMER)
        TakePaintTurn();
    Lock();
    // The test needs the private message numbers to stay contiguous. Their handlers start after
    // the lock is released, so they must take it themselves where they touch the tree.
    if (message >= WM_SPRITEHOST_PUMP && message <= WM_SPRITEHOST_LAYOUT) {
        Unlock();
        return HandlePrivate(message, wParam, lParam);
    }
    // Steps that leave this false, such as focus, size and plain mouse moves, have their answer
    // dropped and go on to FinishMessage.
    bool handled = false;
    const LRESULT answer = HandleMessage(message, wParam, lParam, &handled);
    if (handled) {
        Unlock();
        return answer;
    }
    return FinishMessage(message, wParam, lParam);
}

// The tree's own handling of what the message steps left; unlocks.
LRESULT EWindowSpriteInterface::FinishMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (Target()->OnWindowMessage(WindowHandle(), message, wParam, lParam)) {
        // A key release is offered to the filter even when the tree consumed it; other messages
        // consumed at this point are not.
        if (message == WM_KEYUP)
            OfferToFilter(message, wParam, lParam);
        Unlock();
        return 0;
    }
    OfferToFilter(message, wParam, lParam);
    // The default procedure can send further messages to the window, so it runs after the lock is
    // released.
    Unlock();
    return CallDefaultWindowProc(window_, message, wParam, lParam);
}

LRESULT EWindowSpriteInterface::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                              bool* handled) {
    ESpriteInterface* target = Target();
    switch (message) {
    case WM_PAINT:
        *handled = true;
        return Paint();
    case WM_CREATE:
        SetTimer(WindowHandle(), SpriteTimerId, SpriteHostTimerPeriod, nullptr);
        return 0;
    case WM_TIMER:
        Tick(wParam, handled);
        return 0;
    case WM_SETFOCUS:
        target->OnSetFocus();
        return 0;
    case WM_KILLFOCUS:
        target->OnKillFocus();
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE)
            target->ReleaseCapture(nullptr);
        return 0;
    case WM_MOVE:
    case WM_SIZE:
        NotifyDockedWindows();
        return 0;
    // Windows drops a tracking request once it has reported the leave, so the flag asks for a new
    // one at the next move. CallMouseMove then checks where the pointer really is, since a
    // captured sprite still has to receive moves.
    case WM_MOUSELEAVE:
        trackingNeeded_ = true;
        CallMouseMove();
        OfferToFilter(message, wParam, lParam);
        *handled = true;
        return 0;
    default:
        return HandleMouse(message, wParam, lParam, handled);
    }
}

LRESULT EWindowSpriteInterface::HandleMouse(UINT message, WPARAM wParam, LPARAM lParam,
                                            bool* handled) {
    ESpriteInterface* target = Target();
    const auto keys = static_cast<std::uint32_t>(wParam);
    if (message == WM_MOUSEMOVE) {
        // One request lasts until the pointer leaves, so it is not repeated for each move. Without
        // the tracking function the flag simply stays set.
        if (trackingNeeded_ && trackMouseEvent_) {
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, WindowHandle(), 0};
            trackMouseEvent_(&track);
            trackingNeeded_ = false;
        }
        target->OnMouseMove(keys, LowX(lParam), HighY(lParam));
    } else if (ClickHandler click = ClickHandlerOf(message)) {
        *handled = (target->*click)(keys, LowX(lParam), HighY(lParam));
        // Only a consumed button release is offered here. Clicks that no sprite consumed reach the
        // filter through FinishMessage, so none is offered twice.
        if (*handled && (message == WM_LBUTTONUP || message == WM_RBUTTONUP))
            OfferToFilter(message, wParam, lParam);
    } else if (message == WM_MOUSEWHEEL) {
        // Wheel messages carry screen coordinates, unlike the clicks above, and need converting
        // first.
        POINT point{LowX(lParam), HighY(lParam)};
        ScreenToImage(&point);
        *handled = target->OnMouseWheel(LOWORD(wParam), HIWORD(wParam), point.x, point.y);
    } else if (message == WM_SETCURSOR && LOWORD(static_cast<DWORD_PTR>(lParam)) == HTCLIENT) {
        // WM_SETCURSOR carries a hit-test code instead of a position, so the position comes from
        // the message queue, in screen coordinates. Hits outside the client area are left to the
        // default procedure.
        const DWORD packed = GetMessagePos();
        POINT point{LowX(packed), HighY(packed)};
        ScreenToImage(&point);
        *handled = OnSetCursor(point.x, point.y);
    }
    return 0;
}

LRESULT EWindowSpriteInterface::HandlePrivate(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SPRITEHOST_PUMP: {
        std::atomic<unsigned> count{static_cast<unsigned>(wParam)};
        PumpMessages(&count);
        return 0;
    }
    case WM_SPRITEHOST_INVOKE:
        // The parameters carry nothing: the calls come from the host's own queue.
        RunQueuedCalls();
        return 0;
    // WindowProc lets only the private range through, so what remains here is the layout message,
    // with its window in lParam.
    default:
        UpdateWindowLayout(reinterpret_cast<HWND>(lParam));
        return 0;
    }
}

LRESULT EWindowSpriteInterface::Paint() {
    PAINTSTRUCT paint{};
    const HWND window = WindowHandle();
    // BeginPaint and EndPaint run even when an overlay suppresses the drawing: they validate the
    // window, and without them Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(window, &paint);
    if (overlays_.load() <= 0) {
        if (layered_)
            UpdateLayeredWindowImage();
        else
            PresentImage(window, dc);
    }
    EndPaint(window, &paint);
    return 0;
}

void EWindowSpriteInterface::Tick(WPARAM id, bool* handled) {
    const std::uint32_t now = timeGetTime();
    // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10
    // gives 32.
    const std::uint32_t elapsed = now - lastTick_;
    lastTick_ = now;
    ESpriteInterface* target = Target();
    // A long gap counts as at most SpriteHostLongestTick, so animations do not leap ahead after a
    // stall.
    if (elapsed > SpriteHostMinimumTick)
        target->AdvanceTime(std::min(elapsed, SpriteHostLongestTick));
    *handled = target->OnTimer(static_cast<std::uint32_t>(id));
}

int EWindowSpriteInterface::PreFilterMessage(WindowMessageRecord* record) {
    return TranslateMouseMessage(record);
}

// Rewrites the position in place from client to image pixels and answers 0 in every case. The
// range ends just before the wheel message, whose position is in screen coordinates.
int EWindowSpriteInterface::TranslateMouseMessage(WindowMessageRecord* record) {
    if (!displayRectSet_ || record->Message < WM_MOUSEMOVE || record->Message > WM_MBUTTONDBLCLK)
        return 0;
    POINT point{LowX(record->lParam), HighY(record->lParam)};
    ClientToImage(&point);
    // Only the low 16 bits are kept; LowX and HighY restore the sign when the message is handled.
    record->lParam = MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
    return 0;
}

void EWindowSpriteInterface::CallMouseMove() {
    POINT screen{};
    if (!GetCursorPos(&screen))
        return;
    const HWND window = WindowHandle();
    const HWND under = WindowFromPoint(screen);
    POINT point = screen;
    ScreenToImage(&point);
    // WM_MOUSELEAVE arrives here with WindowProc already holding the lock, so the lock must allow
    // the same thread to enter again.
    Lock();
    const DAVImageInfo* image = GetImageInfo();
    const bool captured = GetCaptureSprite() != nullptr;
    const bool inside =
        image && point.x >= 0 && point.y >= 0 && point.x < image->Width && point.y < image->Height;
    // Client pixels are kept beside image pixels because the two can differ. A pointer inside the
    // image but past the client's right or bottom edge gets neither a move nor a leave unless a
    // sprite has the capture.
    POINT client = screen;
    RECT area{};
    if (window) {
        ScreenToClient(window, &client);
        GetClientRect(window, &area);
    }
    // A capture follows the pointer past the client's right and bottom edges too, as past
    // the others, so a drag held there keeps going.
    if ((under != window && !captured) || (!inside && !captured)) {
        OnMouseLeave(0, point.x, point.y);
    } else if (captured || (client.x < area.right && client.y < area.bottom)) {
        OnMouseMove(0, point.x, point.y);
        // Another thread cannot set the window's cursor directly, so it posts WM_SETCURSOR, which
        // HandleMouse turns into the same OnSetCursor call.
        if (OnWindowThread())
            OnSetCursor(point.x, point.y);
        else if (window)
            PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT);
    }
    Unlock();
}
