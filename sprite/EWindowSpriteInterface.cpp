// The host's life, its client sprite, the requests of the tree (invalidation, enabling,
// capture, notifications), calls run on the window thread and docked windows.
#include "sprite/EWindowSpriteInterface.h"

#include "host/modules.h"

namespace {

// True when the system reports version 6 on the NT platform.
bool IsModernSystemVersion() {
    // The system fills the structure only when its size field is set beforehand. Major version 6
    // is matched exactly, so 6.1 passes, while 5.1 or a reported 10.0 gives false.
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    constexpr DWORD kModernMajor = 6;
    return GetVersionExA(&version) && version.dwMajorVersion == kModernMajor &&
           version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

} // namespace

// One call travelling from the requesting thread to the window thread. The queue and the requester
// share ownership, so it stays alive whichever of them lets go first; result may be read only
// after done is signalled.
struct EWindowSpriteInterface::PendingCall {
    std::function<LRESULT()> run;
    LRESULT result = 0;
    QOREventObject done;
};

EWindowSpriteInterface::EWindowSpriteInterface() : modernSystem_(IsModernSystemVersion()) {
    user32_ = LoadLibraryA("user32.dll");
    if (user32_) {
        // Looked up at run time, so an export the system lacks leaves a null pointer instead of
        // keeping the program from loading.
        trackMouseEvent_ = reinterpret_cast<decltype(trackMouseEvent_)>(
            GetProcAddress(user32_, "TrackMouseEvent"));
        updateLayeredWindow_ = reinterpret_cast<decltype(updateLayeredWindow_)>(
            GetProcAddress(user32_, "UpdateLayeredWindow"));
    }
    listener_.host = this;
}

EWindowSpriteInterface::~EWindowSpriteInterface() {
    SetDisplayEnvironment(nullptr);
    if (stretchPainter_)
        stretchPainter_->Destroy(stretchPainter_);
    if (user32_)
        FreeLibrary(user32_);
    // The client sprite goes with the tree; the image attached from it is not released.
}

HWND EWindowSpriteInterface::WindowHandle() const {
    return window_ ? window_->GetWindowHandle() : nullptr;
}

DWORD EWindowSpriteInterface::GetWindowThreadId() const {
    const HWND window = WindowHandle();
    return window ? GetWindowThreadProcessId(window, nullptr) : 0;
}

void EWindowSpriteInterface::AttachWindow(EWindow* window) {
    EWindowHost::AttachWindow(window);
    lastTick_ = timeGetTime();
}

void EWindowSpriteInterface::AttachClientSprite(ESpriteServer* server) {
    if (!server)
        return;
    client_ = server;
    AddSprite(0, server);
    server->SetVisible(true);
    AttachImage(server->GetImageInfo());
}

void EWindowSpriteInterface::DetachClientSprite(ESpriteServer* server) {
    // A server that is not the current client is ignored, so a late detach cannot remove the
    // sprite that replaced it.
    if (!server || server != client_)
        return;
    DetachSprite(server);
    AttachImage(nullptr);
    client_ = nullptr;
}

bool EWindowSpriteInterface::UpdateRect(RECT* rectangle) {
    Lock();
    const bool listed = ESpriteInterface::UpdateRect(rectangle);
    const HWND window = WindowHandle();
    if (listed && window) {
        if (layered_) {
            // The exchange lets only the first request post a message while the flag is set;
            // further changes add no more messages to the queue.
            if (!layeredRepaintPosted_.exchange(true))
                PostMessageA(window, WM_PAINT, 0, 0);
        } else if (!rectangle) {
            InvalidateRect(window, nullptr, FALSE);
        } else {
            POINT corners[2] = {{rectangle->left, rectangle->top},
                                {rectangle->right, rectangle->bottom}};
            if (displayRectSet_)
                for (POINT& corner : corners)
                    ImageToClient(&corner);
            // The stretch reaches past the mapped corners by its rounding.
            const LONG grow = displayRectSet_ ? 1 : 0;
            // With no display rectangle, 10,10 to 19,19 invalidates 10,10 to 21,21; if one is set
            // and the corners map to the same values, the area is 9,9 to 22,22. The right and
            // bottom edges handed to InvalidateRect are exclusive.
            const RECT area{corners[0].x - grow, corners[0].y - grow, corners[1].x + 2 + grow,
                            corners[1].y + 2 + grow};
            InvalidateRect(window, &area, FALSE);
        }
    }
    Unlock();
    return listed;
}

bool EWindowSpriteInterface::Enable(bool enable) {
    if (HWND window = WindowHandle())
        EnableWindow(window, enable);
    const bool result = ESpriteInterface::Enable(enable);
    // The state is read back after the change instead of trusting the argument. A disabled window
    // gets no more mouse input, so the hovered sprite is told here that the mouse has left it.
    if (!IsEnabled()) {
        if (ESpriteInterface* hovered = GetHoverSprite()) {
            POINT cursor{};
            GetCursorPos(&cursor);
            if (HWND window = WindowHandle())
                ScreenToClient(window, &cursor);
            hovered->OnMouseLeave(0, cursor.x, cursor.y);
        }
    }
    return result;
}

bool EWindowSpriteInterface::OnWindowMessage(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    // The sprites get the message first, so Tab moves the focus only when none of them has used
    // it, as an editor might to insert a tab.
    if (ESpriteInterface::OnWindowMessage(window, message, wParam, lParam))
        return true;
    if (message == WM_KEYDOWN && wParam == VK_TAB) {
        const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        MoveFocus(!shift);
        return true;
    }
    return false;
}

QORRESULT EWindowSpriteInterface::NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                                                std::int32_t parameter) {
    if (!commandQueueEnabled_)
        return ESpriteInterface::NotifyCommand(sender, code, parameter);
    if (!sender)
        return QOR_SUCCESS;
    // Builds the sender's path from the inside out, leaving out the host itself and levels without
    // an ID. A sender "ok" inside an unnamed group inside "panel" is queued as "panel\ok".
    EWideString fullID = sender->GetSpriteID();
    for (ESpriteInterface* level = sender->GetParentInterface(); level && level != this;
         level = level->GetParentInterface()) {
        if (level->GetSpriteID().GetLength() == 0)
            continue;
        fullID = level->GetSpriteID() + u"\\" + fullID;
    }
    QueueCommand(fullID.GetBuffer() ? fullID.GetBuffer() : u"", code, parameter);
    return QOR_SUCCESS;
}

namespace {

// Windows ties mouse capture to the calling thread, so this has to run on the thread that owns the
// window.
LRESULT CaptureWindow(void* window) {
    ::SetCapture(static_cast<HWND>(window));
    return 0;
}

LRESULT ReleaseWindowCapture(void*) {
    ::ReleaseCapture();
    return 0;
}

} // namespace

void EWindowSpriteInterface::SetCapture(ESpriteInterface* child) {
    // Asynchronous, so a caller on another thread does not wait; on the window thread the capture
    // is taken before the call returns.
    if (HWND window = WindowHandle())
        InvokeOnWindowThread(&CaptureWindow, window, nullptr, true);
    ESpriteInterface::SetCapture(child);
}

void EWindowSpriteInterface::ReleaseCapture(ESpriteInterface* child) {
    if (WindowHandle())
        InvokeOnWindowThread(&ReleaseWindowCapture, nullptr, nullptr, true);
    ESpriteInterface::ReleaseCapture(child);
}

// ---- calls on the window thread ----

int EWindowSpriteInterface::InvokeOnWindowThread(SpriteHostFunction function, void* parameter,
                                                 LRESULT* result, bool asynchronous) {
    if (!function)
        return SpriteHostFailed;
    return RunOnWindowThread([function, parameter] { return function(parameter); }, result,
                             asynchronous);
}

int EWindowSpriteInterface::RunOnWindowThread(std::function<LRESULT()> run, LRESULT* result,
                                              bool asynchronous) {
    const HWND window = WindowHandle();
    if (!window)
        return SpriteHostFailed;
    // On the window thread the call runs at once, ahead of calls other threads have already
    // queued. The asynchronous flag makes no difference here, and the result is the real one.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        const LRESULT answer = run();
        if (result)
            *result = answer;
        return 0;
    }
    auto call = std::make_shared<PendingCall>();
    call->run = std::move(run);
    // The event must exist before the call is queued, since the window thread may take it
    // immediately. Manual reset matters too: the zero-length wait below would consume an automatic
    // event, and the infinite wait after it would never end.
    call->done.CreateManualReset(false);
    {
        // The lock covers only the insertion. RunQueuedCalls takes the same lock, so holding it
        // across SendMessageA would deadlock both threads.
        std::lock_guard guard(callsLock_);
        calls_.push_back(call);
    }
    if (asynchronous) {
        if (result)
            *result = 0;
        // A failed post is reported only if the call can still be withdrawn. Otherwise the window
        // thread took it while serving an earlier message, and it counts as delivered.
        if (!PostMessageA(window, WM_SPRITEHOST_INVOKE, 0, 0) && WithdrawCall(call))
            return SpriteHostFailed;
        return 0;
    }
    SendMessageA(window, WM_SPRITEHOST_INVOKE, 0, 0);
    // A window that went before running the call: taken back, or waited for when the window
    // thread had already taken it.
    if (call->done.Wait(0) != QOR_WAIT_SIGNALLED && WithdrawCall(call))
        return SpriteHostFailed;
    call->done.Wait(INFINITE);
    if (result)
        *result = call->result;
    return 0;
}

// True means the call was still queued and will now never run; false means the window thread has
// already taken it. Both sides remove entries under the same lock, so exactly one of them gets the
// call.
bool EWindowSpriteInterface::WithdrawCall(const std::shared_ptr<PendingCall>& call) {
    std::lock_guard guard(callsLock_);
    for (auto it = calls_.begin(); it != calls_.end(); ++it)
        if (*it == call) {
            calls_.erase(it);
            return true;
        }
    return false;
}

// Empties the whole queue, so one message may serve several requests and later messages may find
// nothing to do.
void EWindowSpriteInterface::RunQueuedCalls() {
    for (;;) {
        std::shared_ptr<PendingCall> call;
        {
            std::lock_guard guard(callsLock_);
            if (calls_.empty())
                return;
            call = calls_.front();
            calls_.pop_front();
        }
        // Run outside the lock, so a call may itself queue others. The result is stored before the
        // event is set, because the waiting thread reads it as soon as it wakes.
        call->result = call->run();
        call->done.Set();
    }
}

void EWindowSpriteInterface::PumpMessages(std::atomic<unsigned>* count) {
    // A dispatched message can lead back here; the nested pump returns at once without handling
    // anything.
    if (pumping_.exchange(true))
        return;
    MSG message;
    for (; count->load() > 0; count->fetch_sub(1)) {
        // Never waits for input: with a count of 3 and two messages pending, it dispatches two and
        // stops.
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    pumping_ = false;
}

void EWindowSpriteInterface::ProcessUserInput(unsigned count, DWORD milliseconds) {
    const HWND window = WindowHandle();
    if (!window)
        return;
    // Shared with the call, which outlives this wait when the window goes first.
    struct PumpRequest {
        std::atomic<unsigned> count;
        QOREventObject done;
    };
    auto pump = std::make_shared<PumpRequest>();
    pump->count = count;
    pump->done.CreateManualReset(false);
    auto run = [this, pump]() -> LRESULT {
        PumpMessages(&pump->count);
        pump->done.Set();
        return 0;
    };
    // On the window thread the pump has already finished when this returns, so the wait below
    // succeeds immediately.
    if (RunOnWindowThread(run, nullptr, true) != 0)
        return;
    if (pump->done.Wait(milliseconds) == QOR_WAIT_SIGNALLED)
        return;
    pump->count = 0;
    constexpr DWORD kWindowCheck = 100;
    // Wakes every 100 milliseconds to check the window, since a call still queued when the window
    // is destroyed would never signal the event.
    while (pump->done.Wait(kWindowCheck) != QOR_WAIT_SIGNALLED)
        if (!IsWindow(window))
            return;
}
