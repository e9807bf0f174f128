/*
 * Ties a Win32 window to a C++ object and sends its messages through that object. CreateWindow
 * hands the wrapper to the system as the creation parameter, LibraryWindowProc stores it in the
 * window's user data on WM_NCCREATE, and later messages find it there and enter
 * EWindow::WindowProc. Links to the hosted interface and the input filter run both ways: the
 * wrapper keeps their pointers and tells them through AttachWindow and DetachWindow, changing them
 * under lock_. The remaining methods pass their arguments to the Win32 call for window_, so they
 * need a created window to act on.
 */
#include "display/EWindow.h"

#include "display/EInputFilter.h"

namespace {

const char kCreateFailed[] = "ウィンドウの作成に失敗しました。";
const char kDestroyFailed[] = "ウィンドウの破棄に失敗しました。";

} // namespace

// ---- EWindowInterface ---------------------------------------------------------------------------

EWindowInterface::~EWindowInterface() {
    // SetWindowInterface calls back into DetachWindow on this object. Derived parts are already
    // gone by now, so the base version runs and a derived override of DetachWindow is not reached.
    if (window_)
        window_->SetWindowInterface(nullptr);
}

// Records one side of the link only. EWindow calls it while setting its own pointer; a direct call
// would leave the window unaware of this object and send it no messages.
void EWindowInterface::AttachWindow(EWindow* window) {
    window_ = window;
}

void EWindowInterface::DetachWindow(EWindow*) {
    window_ = nullptr;
}

EWindow* EWindowInterface::GetWindow() {
    return window_;
}

LRESULT EWindowInterface::WindowProc(EWindow* window, UINT message, WPARAM wParam, LPARAM lParam) {
    return CallDefaultWindowProc(window, message, wParam, lParam);
}

int EWindowInterface::PreFilterMessage(WindowMessageRecord*) {
    return 0;
}

LRESULT EWindowInterface::CallDefaultWindowProc(EWindow* window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
    return window->DefaultWindowProc(message, wParam, lParam);
}

// ---- LibraryWindowProc
// ---------------------------------------------------------------------------

LRESULT LibraryWindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    EWindow* window = nullptr;
    // The system sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE. User data is
    // still zero then, so they fall through to DefWindowProcA below.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        window = create ? static_cast<EWindow*>(create->lpCreateParams) : nullptr;
        if (window) {
            SetWindowLongPtrA(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
            // CreateWindowExA has not returned yet, so the handle must be stored here. Otherwise
            // the comparison below would fail and WM_CREATE would never reach the wrapper.
            window->window_ = handle;
        }
    } else {
        window = reinterpret_cast<EWindow*>(GetWindowLongPtrA(handle, GWLP_USERDATA));
    }
    if (!window || window->window_ != handle)
        return DefWindowProcA(handle, message, wParam, lParam);
    return window->WindowProc(message, wParam, lParam);
}

// ---- EWindow
// -------------------------------------------------------------------------------------

EWindow::EWindow(EWindowInterface* windowInterface) : windowInterface_(windowInterface) {
    // No window exists at this point: an AttachWindow override called from here sees a null
    // GetWindowHandle.
    if (windowInterface_)
        windowInterface_->AttachWindow(this);
}

EWindow::~EWindow() {
    {
        QORScopedLock guard(lock_);
        if (windowInterface_)
            windowInterface_->DetachWindow(this);
        if (inputFilter_)
            inputFilter_->DetachWindow(this);
    }
    // The handle can outlive its window, for instance when a child is destroyed along with its
    // parent, hence the IsWindow test.
    if (window_ && IsWindow(window_) && previousProcedure_ != DefWindowProcA)
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProcedure_));
}

LRESULT EWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Locked by hand rather than by a scoped guard because the lock has to be dropped before the
    // final procedure call; a new return path must unlock too.
    lock_.Lock();
    WindowMessageRecord record{window_, message, wParam, lParam, {0, 0, 0}};
    // A filter that reports a window host is passed over here, since EWindowHost::PreFilterMessage
    // offers messages to the filter set on a host.
    if (inputFilter_ && !inputFilter_->GetWindowHost() && inputFilter_->FilterMessage(&record)) {
        lock_.Unlock();
        return 0;
    }
    // The local copy keeps this message with one object from pre-filter to window procedure. An
    // interface set after the unlock gets its first message with the next one.
    if (EWindowInterface* hosted = windowInterface_) {
        if (hosted->PreFilterMessage(&record)) {
            lock_.Unlock();
            return 0;
        }
        // The hosted procedure may run for long or send messages to other threads, which could be
        // waiting for this lock.
        lock_.Unlock();
        // A pre-filter may rewrite the parameters (a host maps mouse points).
        return hosted->WindowProc(this, message, record.wParam, record.lParam);
    }
    lock_.Unlock();
    // Without an interface the original parameters go on, so changes a filter made to the record
    // have no effect here.
    return DefaultWindowProc(message, wParam, lParam);
}

LRESULT EWindow::DefaultWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The value SetWindowLongPtrA returned may be a special handle instead of a plain function
    // address, so it has to go through CallWindowProcA.
    if (previousProcedure_ && previousProcedure_ != DefWindowProcA)
        return CallWindowProcA(previousProcedure_, window_, message, wParam, lParam);
    return DefWindowProcA(window_, message, wParam, lParam);
}

QORRESULT EWindow::CreateWindow(LPCSTR className, LPCSTR title, DWORD style, DWORD exStyle, int x,
                                int y, int width, int height, HWND parent, HMENU menu,
                                HINSTANCE instance) {
    // If creation fails, this assignment also clears the handle that LibraryWindowProc may have
    // stored on the way.
    window_ = CreateWindowExA(exStyle, className, title, style, x, y, width, height, parent, menu,
                              instance, this);
    if (!window_)
        return QORMessageResult(kCreateFailed);
    // A system class such as BUTTON handles WM_NCCREATE in its own procedure, so the user data is
    // not set yet. It must be in place before the procedure is swapped, or the first messages
    // would find no wrapper. For a class from RegisterClass this repeats the same value.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const auto replaced = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LibraryWindowProc)));
    // A window of a class of its own keeps that class's procedure as its default one
    // (recording the library's own procedure there would make the default call itself).
    if (replaced && replaced != &LibraryWindowProc)
        previousProcedure_ = replaced;
    return QOR_SUCCESS;
}

// WM_DESTROY and WM_NCDESTROY arrive while the system call runs, and LibraryWindowProc accepts
// them only if window_ still matches. The handle is therefore cleared afterwards, and kept when
// the call fails.
QORRESULT EWindow::DestroyWindow() {
    if (!::DestroyWindow(window_))
        return QORMessageResult(kDestroyFailed);
    window_ = nullptr;
    return QOR_SUCCESS;
}

void EWindow::SetWindowInterface(EWindowInterface* windowInterface) {
    QORScopedLock guard(lock_);
    // Detaching comes first so that setting the same object again leaves it attached: the base
    // DetachWindow clears its pointer whatever window it is given. Null just detaches.
    if (windowInterface_)
        windowInterface_->DetachWindow(this);
    windowInterface_ = windowInterface;
    if (windowInterface_)
        windowInterface_->AttachWindow(this);
}

void EWindow::SetInputFilter(EInputFilter* filter) {
    QORScopedLock guard(lock_);
    if (inputFilter_)
        inputFilter_->DetachWindow(this);
    inputFilter_ = filter;
    if (inputFilter_)
        inputFilter_->AttachWindow(this);
}

ATOM EWindow::RegisterClass(const WNDCLASSA* windowClass) {
    if (!windowClass)
        return 0;
    // The caller's structure stays unchanged, and the procedure it names is not used: messages
    // such a class does not handle end in DefWindowProcA.
    WNDCLASSA copy = *windowClass;
    copy.lpfnWndProc = &LibraryWindowProc;
    // One word of window data, as the wrapped classes have always had.
    copy.cbWndExtra = sizeof(LONG_PTR);
    return RegisterClassA(&copy);
}

void EWindow::SetIcon(HICON icon) {
    // The class icon is shared by the windows of that class, while the two messages below set the
    // icons of this window alone.
    SetClassLongPtrA(window_, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
    ::SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

LONG EWindow::GetStyle() {
    return GetWindowLongA(window_, GWL_STYLE);
}

// Returns the previous style. Changes to the frame show only after a SetWindowPos with
// SWP_FRAMECHANGED.
LONG EWindow::SetStyle(LONG style) {
    return SetWindowLongA(window_, GWL_STYLE, style);
}

LONG EWindow::GetExStyle() {
    return GetWindowLongA(window_, GWL_EXSTYLE);
}

LONG EWindow::SetExStyle(LONG exStyle) {
    return SetWindowLongA(window_, GWL_EXSTYLE, exStyle);
}

HWND EWindow::SetCapture() {
    return ::SetCapture(window_);
}

BOOL EWindow::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    return ::MoveWindow(window_, x, y, width, height, repaint);
}

BOOL EWindow::SetWindowPos(HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    return ::SetWindowPos(window_, insertAfter, x, y, width, height, flags);
}

BOOL EWindow::GetWindowPlacement(WINDOWPLACEMENT* placement) {
    return ::GetWindowPlacement(window_, placement);
}

BOOL EWindow::SetWindowPlacement(const WINDOWPLACEMENT* placement) {
    return ::SetWindowPlacement(window_, placement);
}

BOOL EWindow::GetWindowRect(LPRECT rect) {
    return ::GetWindowRect(window_, rect);
}

BOOL EWindow::GetClientRect(LPRECT rect) {
    return ::GetClientRect(window_, rect);
}

HDC EWindow::BeginPaint(PAINTSTRUCT* paint) {
    return ::BeginPaint(window_, paint);
}

BOOL EWindow::EndPaint(const PAINTSTRUCT* paint) {
    return ::EndPaint(window_, paint);
}

BOOL EWindow::InvalidateRect(const RECT* rect, BOOL erase) {
    return ::InvalidateRect(window_, rect, erase);
}

BOOL EWindow::UpdateWindow() {
    return ::UpdateWindow(window_);
}

BOOL EWindow::ShowWindow(int command) {
    return ::ShowWindow(window_, command);
}

BOOL EWindow::ClientToScreen(LPPOINT point) {
    return ::ClientToScreen(window_, point);
}

BOOL EWindow::ScreenToClient(LPPOINT point) {
    return ::ScreenToClient(window_, point);
}

// With a null routine the ticks come as WM_TIMER through WindowProc; otherwise the message loop's
// dispatch calls the routine instead.
UINT_PTR EWindow::SetTimer(UINT_PTR id, UINT period, TIMERPROC routine) {
    return ::SetTimer(window_, id, period, routine);
}

int EWindow::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBoxA(window_, text, caption, type);
}

BOOL EWindow::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(window_, message, wParam, lParam);
}

// Returns only after the message has been handled, unlike PostMessage, which queues it and returns
// at once.
LRESULT EWindow::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(window_, message, wParam, lParam);
}
