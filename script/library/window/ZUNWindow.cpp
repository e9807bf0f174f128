/*
 * Gives scripts a window that shows sprites, opened on its own thread, on a parent window's
 * thread, or offscreen with no native window. Each opening closes what was there, builds the
 * window object, the sprite host and the client image, and falls back to Close on failure. Work on
 * the native window goes through RunOnWindowThread, which runs it at once on the window's thread
 * and otherwise queues it there and waits, with the caller's lock holds set aside. Close undoes an
 * opening in a fixed order: the display and its thread end first, then the lock is closed, then
 * the host objects are freed.
 */
#include "script/library/window/ZUNWindow.h"

#include "display/DAVDrawImage.h"
#include "host/com.h"
#include "host/kernel.h"
#include "host/user.h"
#include "image/DAVImageFormat.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/input/ZUNInputFilter.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/object/ZUNScriptEngine.h"

#include <atomic>
#include <memory>
#include <string>

namespace {

// The parent reference's member index: after the Sprite's own references (-2 .. -10).
constexpr int kParentWindowIndex = -11;

// The message box styles by index, and the answers by button.
constexpr UINT kMessageBoxStyles[] = {0x40, 0x11, 0x24, 0x23, 0x15};

// The default takes in IDOK and also the 0 that MessageBox returns when it cannot show the box, so
// a failed box reads as OK.
int AnswerOf(int button) {
    switch (button) {
    case IDCANCEL:
        return ZUN_ANSWER_CANCEL;
    case IDYES:
        return ZUN_ANSWER_YES;
    case IDNO:
        return ZUN_ANSWER_NO;
    case IDRETRY:
        return ZUN_ANSWER_RETRY;
    default:
        return ZUN_ANSWER_OK;
    }
}

// A call handed to the window's thread: shared with the queue, which may outlive the wait.
struct ForwardedCall {
    // Written before `done` is set and read after a wait on `done`, so it needs no lock of its
    // own.
    LRESULT result = 0;
    QOREventObject done;
};

// How often a thread that waits for a window's thread looks at its own messages.
constexpr DWORD kServingSlice = 10;

} // namespace

// ---- the window's thread ----

ZUNWindow::EThread::EThread() {
    windowReady_.CreateManualReset(false);
}

ZUNWindow::EThread::~EThread() {
    windowReady_.Close();
}

// Returns 0 once the native window exists. The wait covers the thread's handle too, because a Run
// whose CreateNativeWindow fails returns without setting the event. If both are signalled the
// lower index wins, so a window that was ready and ended at once still counts as started.
int ZUNWindow::EThread::Start(ZUNWindow* owner) {
    if (!owner)
        return 1;
    // Set before Begin, as Run reads it straight away on the new thread.
    owner_ = owner;
    // The event is manual-reset and stays set from an earlier opening; without this the wait below
    // would report success before the new window exists.
    windowReady_.Reset();
    if (const int begun = Begin(0, 0, nullptr))
        return begun;
    HANDLE readyOrEnded[2] = {windowReady_.GetHandle(), GetHandle()};
    return WaitForMultipleObjects(2, readyOrEnded, FALSE, INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
}

unsigned ZUNWindow::EThread::Run() {
    CoInitialize(nullptr);
    // In place before the native window is made, since Windows already delivers messages to a
    // window while creating it. Both ways out of Run clear it again.
    ZUNWindowLock::SetThreadWindow(&owner_->lock_);
    if (owner_->CreateNativeWindow(nullptr) != 0) {
        ZUNWindowLock::SetThreadWindow(nullptr);
        CoUninitialize();
        return 1;
    }
    // Releases Start, which lets OpenDisplay return to its caller.
    windowReady_.Set();
    EKMWThread::Run();
    // A native window can be destroyed only by the thread that made it, so the display is closed
    // here and not in Close. Close waits for this thread before it deletes window_, so the pointer
    // still holds.
    owner_->window_->CloseDisplay();
    ZUNWindowLock::SetThreadWindow(nullptr);
    CoUninitialize();
    return 0;
}

// ---- the window sprite host ----

ZUNWindow::EInterface::~EInterface() {
    // The owner is set late in CreateWindowObjects, just before the sprite is attached; a host
    // given up before that has nothing to detach.
    if (owner)
        DetachClientSprite(owner);
}

// WM_CLOSE ends here with 0, which keeps the default handling from destroying the window. Every
// other message, WM_SIZE included, goes on to the base class.
LRESULT ZUNWindow::EInterface::WindowProc(EWindow* window, UINT message, WPARAM wParam,
                                          LPARAM lParam) {
    if (message == WM_CLOSE) {
        // Closing is the script's decision: it reads the request from the command queue.
        Lock(INFINITE);
        QueueCommand(u"ID_APP_EXIT", 0, 0);
        Unlock();
        return 0;
    }
    if (message == WM_SIZE && owner)
        owner->UpdateDisplayRect();
    return EWindowSpriteInterface::WindowProc(window, message, wParam, lParam);
}

void ZUNWindow::EInterface::Refresh() {
    if (owner)
        static_cast<ESpriteServer*>(owner)->Refresh();
    ClearInvalidRects();
}

// Answers true on every path. A hidden cursor is removed by setting a null one; a visible one gets
// the arrow when the sprites under the point set none.
bool ZUNWindow::EInterface::OnSetCursor(std::int32_t x, std::int32_t y) {
    if (!owner || !owner->cursorVisible) {
        SetCursor(nullptr);
        return true;
    }
    if (!ESpriteInterface::OnSetCursor(x, y))
        SetCursorShape(u"IDC_ARROW");
    return true;
}

// A cursor the host environment knows by this name wins and ends the search. Otherwise the arrow
// is set first and the base class is then given the name; while the cursor is hidden, just the
// base class is called.
QORRESULT ZUNWindow::EInterface::SetCursorShape(const char16_t* name) {
    if (owner && owner->cursorVisible) {
        if (owner->hostEnvironment)
            if (HCURSOR named = owner->hostEnvironment->FindCursor(name)) {
                SetCursor(named);
                return 0;
            }
        // Loaded on first use and kept. It is a shared system cursor, so it needs no destroying.
        if (!arrow_)
            arrow_ = LoadCursorA(nullptr, IDC_ARROW);
        SetCursor(arrow_);
    }
    return EWindowSpriteInterface::SetCursorShape(name);
}

// ---- the window ----

ZUNWindow::ZUNWindow() {
    SetSpriteFlags(GetSpriteFlags() | ZUN_SPRITE_TAB_STOP);
    ZUNWindow::RelinkChildren();
}

// The exchange takes the pending filter away from CreateNativeWindow, which claims it the same way
// on the window's thread, so one side gets it. The stereo view is released after Close because the
// window's thread reads it until that thread has ended.
ZUNWindow::~ZUNWindow() {
    if (ZUNInputFilter* filter = pendingInputFilter.exchange(nullptr))
        filter->WindowGone(this);
    Close();
    if (stereoView_)
        stereoView_->Release(stereoView_);
    stereoView_ = nullptr;
}

ZUNObject* ZUNWindow::Create(ZUNContext*) {
    return new ZUNWindow;
}

ZUNObject* ZUNWindow::CastToType(const char16_t* typeName) {
    if (typeName && std::u16string_view(typeName) == u"Window")
        return this;
    return ZUNSprite::CastToType(typeName);
}

ZUNObject* ZUNWindow::Duplicate() {
    return new ZUNWindow;
}

// Index -11 answers the parent reference and all others go to the sprite. RelinkChildren stores
// the same constant in the reference, and the two must stay equal.
ZUNObject* ZUNWindow::GetElementAt(int index) {
    return index == kParentWindowIndex ? &parentWindowRef : ZUNSprite::GetElementAt(index);
}

void ZUNWindow::RelinkChildren() {
    ZUNSprite::RelinkChildren();
    parentWindowRef.RelinkChildren();
    parentWindowRef.parent = this;
    parentWindowRef.indexInParent = kParentWindowIndex;
}

void ZUNWindow::ReleaseAllReference(ZUNContextCore* context) {
    // The window's thread draws its sprites under the window's own lock: they are let go
    // under it too (after the first window's, which a program let go already holds).
    LockWindow(INFINITE);
    ZUNSprite::ReleaseAllReference(context);
    UnlockWindow();
    parentWindowRef.ReleaseAllReference(context);
}

// False without a host. It also fails for a host whose thread id is still 0, as no running thread
// has that id.
bool ZUNWindow::IsWindowThread() const {
    return interface_ && interface_->GetWindowThreadId() == GetCurrentThreadId();
}

// The thread whose end would leave a forwarded call undone. For a window on a parent that is the
// parent's thread; the answer is null when the parent is gone, and RunOnWindowThread then waits
// for the call alone.
HANDLE ZUNWindow::WaitableWindowThread() const {
    if (creationKind_ == ZUN_WINDOW_ON_PARENT) {
        ZUNWindow* parent =
            DynamicCastToWindow(ZUNReference::Follow(const_cast<ZUNReference*>(&parentWindowRef)));
        return parent ? parent->GetOwnThreadHandle() : nullptr;
    }
    return thread_.GetHandle();
}

// ---- opening ----

bool ZUNWindow::CreateClientImage() {
    // Takes its size from the width and height fields, so callers set them first.
    DAVImageInfo* image =
        CreateImage(ZUN_SPRITE_MASKED_FORMAT, width, height, 32, ImageBufferDIBSection);
    if (!image)
        return false;
    FlipImageBufferVertically(image);
    return true;
}

// Returns 1 at the first failure and leaves what was made so far in the members; the callers run
// Close to free it. Without a window object window_ stays null, and that is how other methods
// recognise an offscreen window.
int ZUNWindow::CreateWindowObjects(bool withoutWindowObject) {
    if (!withoutWindowObject && !(window_ = NewWindowObject()))
        return 1;
    if (!(interface_ = NewWindowInterface()))
        return 1;
    interface_->SetDisplayEnvironment(GetGlobalDrawImage());
    if (!withoutWindowObject) {
        window_->SetStereoView(stereoView_);
        window_->SetWindowInterface(interface_);
        // A setting made by SetDisplayModeChange before there was a window is applied here once. A
        // stored flag of 5, for example, arrives as true.
        if (displayModeChangePending) {
            window_->SetChangeDisplayModeFlag(pendingDisplayModeChange != 0);
            displayModeChangePending = false;
        }
        window_->SetOptionalFuncFlag(optionalFlags);
    }
    if (!CreateClientImage())
        return 1;
    if (stereoView_) {
        stereoView_->SetSourceView(stereoView_, 0, 0, width, height, 2);
        interface_->SetStereoViewer(IDovrel::GetTable(stereoView_));
    }
    interface_->owner = this;
    interface_->AttachClientSprite(this);
    return 0;
}

// Must run on the thread that will serve the window, since Windows ties a window's messages to the
// thread that creates it. The own thread calls it from Run with no owner; a window on a parent has
// it queued to the parent's thread.
int ZUNWindow::CreateNativeWindow(HWND owner) {
    if (!window_)
        return 1;
    window_->SetWindowInterface(interface_);
    const POINT at{positionX, positionY};
    // Both coordinates must be given. With positionX 100 and positionY at the default,
    // CreateDisplay gets a null position and the 100 is not used.
    const bool placed =
        positionX != ZUN_WINDOW_DEFAULT_POSITION && positionY != ZUN_WINDOW_DEFAULT_POSITION;
    if (window_->CreateDisplay(title.GetBuffer() ? title.GetBuffer() : "", cooperationFlags, width,
                               height, bitsPerPixel, refreshRate, placed ? &at : nullptr,
                               owner) != QOR_SUCCESS)
        return 1;
    if (icon)
        window_->SetIcon(icon);
    UpdateDisplayRect();
    // The native window exists from here on, so a filter that was waiting for it can be attached.
    // The exchange keeps the destructor from claiming the same filter.
    if (ZUNInputFilter* filter = pendingInputFilter.exchange(nullptr))
        filter->AttachPending(this);
    return 0;
}

EGameWindow* ZUNWindow::NewWindowObject() {
    return new EGameWindow;
}

ZUNWindow::EInterface* ZUNWindow::NewWindowInterface() {
    return new EInterface;
}

int ZUNWindow::OpenDisplay(const char* newTitle, std::uint32_t flags, std::int32_t newWidth,
                           std::int32_t newHeight, std::int32_t newBitsPerPixel,
                           std::int32_t newRefreshRate, HICON newIcon) {
    // Comes before the fields are filled in, because Close sets the size, depth, refresh rate and
    // icon back to zero.
    Close();
    title = newTitle ? newTitle : "";
    cooperationFlags = flags;
    width = newWidth;
    height = newHeight;
    bitsPerPixel = newBitsPerPixel;
    refreshRate = newRefreshRate;
    icon = newIcon;
    if (CreateWindowObjects(false) != 0 || !lock_.Open(interface_)) {
        Close();
        return 1;
    }
    AddToWindowList();
    const int started = thread_.Start(this);
    creationKind_ = ZUN_WINDOW_OWN_THREAD;
    // The thread may have begun and then failed to make its window; Close waits for it to end
    // before the objects it uses are deleted.
    if (started != 0)
        Close();
    return started;
}

// Without a parent host this is a plain OpenDisplay in windowed mode. With one, the window gets no
// thread of its own.
int ZUNWindow::OpenWindowOnHost(const char* newTitle, std::int32_t newWidth, std::int32_t newHeight,
                                EWindowSpriteInterface* parent, HICON newIcon) {
    if (!parent)
        return OpenDisplay(newTitle, 0, newWidth, newHeight, 0, 0, newIcon);
    Close();
    EWindow* parentWindow = parent->GetWindow();
    const HWND owner = parentWindow ? parentWindow->GetWindowHandle() : nullptr;
    // Close has already run by now, so a parent without a live native window leaves this window
    // closed and not as it was before.
    if (!owner || !IsWindow(owner))
        return 1;
    title = newTitle ? newTitle : "";
    icon = newIcon;
    cooperationFlags = 0;
    width = newWidth;
    height = newHeight;
    bitsPerPixel = refreshRate = 0;
    if (CreateWindowObjects(false) != 0) {
        Close();
        return 1;
    }
    interface_->SetOwnerInterface(parent);
    // Its lock is the owner host's, taken without counting holds per thread.
    lock_.AttachHost(interface_);
    // The native window is made on the parent's thread, which then serves its messages.
    auto call = std::make_shared<ForwardedCall>();
    call->done.CreateManualReset(false);
    if (parent->InvokeOnWindowThread(
            [this, call, owner] {
                call->result = CreateNativeWindow(owner);
                call->done.Set();
                return LRESULT(0);
            },
            nullptr, true) != 0) {
        Close();
        return 1;
    }
    call->done.Wait(INFINITE);
    // Set before the result is looked at, so that the Close below sends CloseDisplay to the
    // parent's thread.
    creationKind_ = ZUN_WINDOW_ON_PARENT;
    if (call->result != 0)
        Close();
    return int(call->result);
}

int ZUNWindow::OpenChildWindow(const char* newTitle, std::int32_t newWidth, std::int32_t newHeight,
                               ZUNWindow* parent, HICON newIcon) {
    const int result = OpenWindowOnHost(newTitle, newWidth, newHeight,
                                        parent ? parent->GetWindowInterface() : nullptr, newIcon);
    // Stored after the opening, since the opening begins with a Close that empties this reference.
    if (result == 0)
        parentWindowRef.SetReferent(parent, creatingContext);
    return result;
}

// Has a host, a lock and a client image but no native window or thread. Calls that need window_
// therefore refuse or do nothing, and Close skips straight to freeing the objects.
int ZUNWindow::OpenOffscreen(std::int32_t newWidth, std::int32_t newHeight,
                             std::int32_t newBitsPerPixel) {
    if (window_ || interface_)
        Close();
    width = newWidth;
    height = newHeight;
    bitsPerPixel = newBitsPerPixel;
    if (CreateWindowObjects(true) != 0 || !lock_.Open(interface_)) {
        Close();
        return 1;
    }
    AddToWindowList();
    return 0;
}

// ---- closing ----

void ZUNWindow::WaitServingMessages(HANDLE handle) {
    while (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) {
        MsgWaitForMultipleObjects(1, &handle, FALSE, kServingSlice, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

// May be called repeatedly, as the members are null after the first time. The position, the
// optional flags and the stereo view are kept and serve the next opening.
void ZUNWindow::Close() {
    // The window's own thread cannot wait for itself to end, nor pull the window from
    // under its own message handling: a close from there is refused.
    if (creationKind_ == ZUN_WINDOW_OWN_THREAD && IsWindowThread())
        return;
    RemoveFromWindowList();
    if (window_) {
        if (creationKind_ == ZUN_WINDOW_ON_PARENT) {
            EGameWindow* window = window_;
            RunOnWindowThread([window] { return LRESULT(window->CloseDisplay()); }, 1);
        } else if (thread_.GetHandle()) {
            // The thread closes the display on its way out; its holds on the lock are its
            // own, but the caller's are set aside while it goes. A caller holding the first
            // window's lock (a program let go under it, whose destructor closes this window)
            // keeps it: the thread stops waiting for that lock and runs no more script.
            ZUNWindowLock* first = GetFirstScriptWindow();
            // True just when the caller holds the first window's lock and this is another window.
            // When the first window closes itself, `first` equals &lock_ and the flag stays false.
            lock_.SetClosing(first && first != &lock_ && first->IsLockedByCurrentThread());
            // The ending thread may need this lock to finish; waiting for it with the lock still
            // held would block both.
            const ZUNWindowLock::Holds holds = lock_.SetAsideThreadLocks();
            PostThreadMessageA(thread_.GetThreadId(), WM_QUIT, 0, 0);
            WaitServingMessages(thread_.GetHandle());
            lock_.SetClosing(false);
            lock_.TakeBackThreadLocks(holds);
        }
    }
    thread_.Close();
    // Nobody reaches the host through the lock any more.
    lock_.Close();
    if (interface_)
        interface_->DetachClientSprite(this);
    // window_ was given a pointer to interface_, so it is deleted before the host it refers to.
    delete window_;
    delete interface_;
    window_ = nullptr;
    interface_ = nullptr;
    creationKind_ = ZUN_WINDOW_CLOSED;
    width = height = bitsPerPixel = refreshRate = 0;
    icon = nullptr;
    cursorVisible = false;
    // The creating context may be gone by now; the parent is no object of the reference's.
    parentWindowRef.SetReferent(nullptr, nullptr);
    EAnimationSprite::DeleteImage();
    // GetCallbackContext makes a new context when one is next asked for.
    if (callbackContext_) {
        // The name spaces are the program's, shared with every other context of it.
        callbackContext_->Reset(false);
        delete callbackContext_;
        callbackContext_ = nullptr;
    }
}

// ---- calls on the window's thread ----

int ZUNWindow::CallOnWindowThread(SpriteHostFunction function, void* userData, LRESULT* out,
                                  bool asynchronous) {
    if (!window_ || !interface_ || !function)
        return 1;
    if (IsWindowThread()) {
        const LRESULT answer = function(userData);
        if (out)
            *out = answer;
        return 0;
    }
    if (asynchronous)
        return interface_->InvokeOnWindowThread(function, userData, out, true);
    // The function itself may answer -1, so that value alone does not show a failure; it counts as
    // one when the host is gone as well.
    const LRESULT answer =
        RunOnWindowThread([function, userData] { return function(userData); }, LRESULT(-1));
    // A call that did not run: the window's thread had gone.
    if (answer == LRESULT(-1) && !interface_)
        return 1;
    if (out)
        *out = answer;
    return 0;
}

// Returns what `work` returns, or `failed` when it could not be queued or the thread ended first.
// Callers pick a `failed` value that suits their own result, such as 1 for an error code or IDOK
// for a message box.
LRESULT ZUNWindow::RunOnWindowThread(const std::function<LRESULT()>& work, LRESULT failed) {
    EInterface* host = interface_;
    if (!window_ || !host)
        return failed;
    if (IsWindowThread())
        return work();
    // Shared with the queued lambda, so the event and the result stay valid for whichever side
    // finishes last.
    auto call = std::make_shared<ForwardedCall>();
    if (call->done.CreateManualReset(false) != 0)
        return failed;
    if (host->InvokeOnWindowThread(
            [call, work] {
                call->result = work();
                call->done.Set();
                return LRESULT(0);
            },
            nullptr, true) != 0)
        return failed;
    // The work may take this window's lock on the other thread, as the stereo view's handover
    // does. A caller that kept its holds while waiting would deadlock with it.
    const ZUNWindowLock::Holds holds = lock_.SetAsideThreadLocks();
    // The second handle ends the wait if the thread dies before running the work. It is left out
    // of the count when null, because a null handle would make the whole wait fail. When both are
    // signalled, the finished call wins.
    HANDLE handles[2] = {call->done.GetHandle(), WaitableWindowThread()};
    const DWORD waited = WaitForMultipleObjects(handles[1] ? 2 : 1, handles, FALSE, INFINITE);
    lock_.TakeBackThreadLocks(holds);
    return waited == WAIT_OBJECT_0 ? call->result : failed;
}

// ---- the display ----

void ZUNWindow::UpdateDisplayRect() {
    if (!window_ || !interface_)
        return;
    // The window's thread reads the rectangle for every mouse message: it is changed there.
    if (!IsWindowThread() && interface_->GetWindowThreadId()) {
        RunOnWindowThread(
            [this] {
                UpdateDisplayRect();
                return LRESULT(0);
            },
            0);
        return;
    }
    const std::int32_t* origin = window_->GetViewOrigin();
    const std::int32_t* size = window_->GetViewSize();
    // A 640x480 image in a 640x480 view at 0,0 needs no mapping and gets null; the same image in a
    // 1280x960 view gets that rectangle. A view without area, as in a minimised window, also gets
    // null, so the host is not handed an empty rectangle.
    if ((origin[0] || origin[1] || size[0] != width || size[1] != height) && size[0] > 0 &&
        size[1] > 0) {
        const POINT at{origin[0], origin[1]};
        const SIZE extent{size[0], size[1]};
        interface_->SetDisplayRect(&at, &extent);
    } else {
        interface_->SetDisplayRect(nullptr, nullptr);
    }
}

int ZUNWindow::ResizeDisplay(std::int32_t newWidth, std::int32_t newHeight,
                             std::int32_t newBitsPerPixel, std::int32_t newRefreshRate) {
    if (!window_)
        return 1;
    return int(RunOnWindowThread(
        [=, this] {
            if (stereoView_)
                stereoView_->SetSourceView(stereoView_, 0, 0, newWidth, newHeight, 2);
            const QORRESULT result =
                window_->ChangeDisplaySize(newWidth, newHeight, newBitsPerPixel, newRefreshRate);
            const DAVImageInfo* image = GetImageInfo();
            // The image depends on the size alone: going from 16 to 32 bits at 800x600 keeps it.
            // When it is replaced, the sprite is detached under the host's lock so that nothing
            // paints from the old buffer meanwhile.
            if (!image || image->Width != newWidth || image->Height != newHeight) {
                interface_->Lock(INFINITE);
                interface_->DetachClientSprite(this);
                // CreateClientImage reads these two fields, so they change before it is called.
                width = newWidth;
                height = newHeight;
                CreateClientImage();
                interface_->AttachClientSprite(this);
                interface_->Unlock();
            }
            refreshRate = newRefreshRate;
            width = newWidth;
            height = newHeight;
            bitsPerPixel = newBitsPerPixel;
            UpdateDisplayRect();
            return LRESULT(result);
        },
        1));
}

// Also returns 1 when the flags are already in force, so 1 does not always mean that a change
// failed. cooperationFlags follows only a change that succeeded.
int ZUNWindow::SetCooperationLevel(std::uint32_t flags) {
    if (!window_ || window_->GetWindowFlags() == flags)
        return 1;
    return int(RunOnWindowThread(
        [this, flags] {
            const QORRESULT result = window_->ChangeCooperationLevel(flags);
            if (result == QOR_SUCCESS)
                cooperationFlags = flags;
            UpdateDisplayRect();
            return LRESULT(result);
        },
        1));
}

// The flags are remembered even without a window, and CreateWindowObjects applies them at the next
// opening.
void ZUNWindow::SetOptionalFlags(std::uint32_t flags) {
    optionalFlags = flags;
    if (!window_)
        return;
    RunOnWindowThread(
        [this, flags] {
            window_->SetOptionalFuncFlag(flags);
            UpdateDisplayRect();
            return LRESULT(0);
        },
        1);
}

// Returns 0 in every case: the flag is stored for later, already in force, or set now.
int ZUNWindow::SetDisplayModeChange(std::int32_t flag) {
    if (!window_) {
        displayModeChangePending = true;
        pendingDisplayModeChange = flag;
        return 0;
    }
    const bool allowed = flag != 0;
    if ((window_->GetChangeDisplayModeFlag() != 0) == allowed)
        return 0;
    const std::uint32_t old = window_->GetWindowFlags();
    // The setting matters when full screen is entered, so a full-screen window leaves it, takes
    // the new flag and enters again with its old flags.
    if (old & GameWindowFullScreen) {
        SetCooperationLevel(0);
        window_->SetChangeDisplayModeFlag(allowed);
        SetCooperationLevel(old);
        UpdateDisplayRect();
    } else {
        window_->SetChangeDisplayModeFlag(allowed);
    }
    return 0;
}

// Takes over the caller's reference to `view`: it is stored without a further AddRef and released
// by the next handover or the destructor. A null view removes the present one.
void ZUNWindow::InstallStereoView(IDovrelTable* view) {
    if (!stereoView_ && !view)
        return;
    const std::uint32_t old = window_ ? window_->GetWindowFlags() : cooperationFlags;
    const bool leftFullScreen = window_ && (old & GameWindowFullScreen);
    if (leftFullScreen)
        SetCooperationLevel(0);
    // The window's thread reads the view for every message and every paint: the view is
    // handed over there, under the host's lock, and the old one released once out of use.
    std::atomic<bool> handedOver{false};
    auto handOver = [this, view, &handedOver] {
        // Tells the code below that the handover ran. RunOnWindowThread can come back without
        // running it, and the return value is not used to tell the two apart.
        handedOver.store(true);
        LockWindow(INFINITE);
        // Window and host both let go of the old view before it is released, so neither is left
        // with a dangling pointer.
        if (window_)
            window_->SetStereoView(nullptr);
        if (interface_)
            interface_->SetStereoViewer(nullptr);
        if (stereoView_)
            stereoView_->Release(stereoView_);
        stereoView_ = view;
        if (window_)
            window_->SetStereoView(view);
        if (interface_)
            interface_->SetStereoViewer(IDovrel::GetTable(view));
        if (view) {
            const DAVImageInfo* image = GetImageInfo();
            view->SetSourceView(view, 0, 0, image ? image->Width : width,
                                image ? image->Height : height, 2);
        }
        UnlockWindow();
        return LRESULT(0);
    };
    // Without a window's thread (none yet, or gone first) nothing else reads the view.
    if (window_ && interface_ && interface_->GetWindowThreadId())
        RunOnWindowThread(handOver, 1);
    if (!handedOver.load())
        handOver();
    // Full screen is entered again after the handover, so that the display is set up with the new
    // view in place.
    if (leftFullScreen)
        SetCooperationLevel(old);
    if (view)
        UpdateDisplayRect();
}

int ZUNWindow::SetLayered(bool on) {
    if (!window_ || !interface_)
        return 1;
    RunOnWindowThread([this, on] { return LRESULT(interface_->SetLayeredWindow(on)); }, 1);
    return 0;
}

int ZUNWindow::SetLayout(std::uint32_t mode, std::int32_t x, std::int32_t y) {
    // A layout applies to a plain window; with any window flag set, full screen among them, the
    // call is refused.
    if (!window_ || !interface_ || window_->GetWindowFlags() != 0)
        return 1;
    RunOnWindowThread(
        [this, mode, x, y] {
            interface_->SetWindowLayout(mode, x, y);
            return LRESULT(0);
        },
        1);
    return 0;
}

int ZUNWindow::ShowMessageBox(const char* text, const char* caption, std::int32_t style) {
    // The cast turns a negative style into a large number, so one comparison checks both ends: -1
    // becomes 4294967295 and falls back to entry 0, as 5 does.
    const UINT type = kMessageBoxStyles[std::uint32_t(style) < 5 ? style : 0];
    // Copied, as the queued call takes its own strings and must not depend on the caller's
    // buffers.
    const std::string body(text ? text : ""), head(caption ? caption : "");
    int button = IDOK;
    if (!window_)
        button = MessageBoxA(nullptr, body.c_str(), head.c_str(), type);
    else if (IsWindowThread())
        button = window_->MessageBox(body.c_str(), head.c_str(), type);
    else if (interface_) {
        EGameWindow* window = window_;
        button = int(RunOnWindowThread(
            [window, body, head, type] {
                return LRESULT(window->MessageBox(body.c_str(), head.c_str(), type));
            },
            IDOK));
    }
    return AnswerOf(button);
}

void ZUNWindow::ProcessInput(unsigned count, DWORD milliseconds) {
    if (interface_)
        interface_->ProcessUserInput(count, milliseconds);
}

// Made on first use and owned by the window until Close deletes it. Without a creating image the
// answer is null, and a later call tries again. The environment is the global context's if there
// is one, otherwise the host's, and is set before Initialize runs.
ZUNContext* ZUNWindow::GetCallbackContext() {
    if (callbackContext_ || !creatingImage)
        return callbackContext_;
    auto* context = new ZUNContext;
    if (ZUNContext* global = GetGlobalContext())
        context->environment = global->environment;
    else
        context->environment = hostEnvironment;
    context->Initialize(creatingImage, false);
    callbackContext_ = context;
    return callbackContext_;
}
