/*
 * Creates and runs a game window that works either as an ordinary framed window or as one covering
 * a monitor in full screen. CreateDisplay builds the window and must succeed before CloseDisplay
 * or ChangeDisplaySize will do any work. Full-screen requests go through SelectDisplayMode, which
 * records the size, depth, rate and monitor origin that later moves and centring read.
 * ChangeCooperationLevel and SetOptionalFuncFlag change the two flag words, from which the Calc
 * functions derive the styles. WindowProc keeps mode, cursor clipping and view layout in step as
 * the window is sized, activated and deactivated.
 */
#include "display/EGameWindow.h"

#include "host/kernel.h"
#include "runtime/DebugTrace.h"

#include <cstdio>

namespace {

const char kAlreadyCreated[] = "既にウィンドウは作成されています。";
const char kCreateFailed[] = "ゲームウィンドウの作成に失敗しました。";
const char kNotCreated[] = "ゲームウィンドウは作成されていません。";
const char kNoMode[] = "適合するディスプレイモードが見つかりませんでした。";
const char kInexactMode[] = "警告：完全に適合していないディスプレイモードです。\n";
const char kClassName[] = "VarokKMW_GameWindow";
const char kOptionMessage[] = "KMW_GAMEWINDOW_SET_OPT_FLAG";

constexpr UINT WM_DEVMODECHANGE = 0x001B;
// For refreshing the frame after a style change. SWP_FRAMECHANGED makes Windows recompute the
// frame, and the other flags make it ignore the zeros passed as position, size and order.
constexpr UINT kUntilFrameChange = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED;

bool ClassRegistered(const char* name) {
    WNDCLASSA info{};
    return GetClassInfoA(nullptr, name, &info) != FALSE;
}

// A null window or a failed lookup counts as another process, so the caller treats an unknown new
// active window as a real loss of activation.
bool OfAnotherProcess(HWND window) {
    DWORD process = 0;
    return !window || !GetWindowThreadProcessId(window, &process) ||
           process != GetCurrentProcessId();
}

// a × b / c without overflowing 32 bits on the way.
std::int32_t Scale(std::int32_t a, std::int32_t b, std::int32_t c) {
    // The division truncates, and c must not be zero; the callers test their divisor for being
    // positive first.
    return static_cast<std::int32_t>(std::int64_t(a) * b / c);
}

} // namespace

ATOM RegisterGameWindowClass(LPCSTR className) {
    WNDCLASSA windowClass{};
    // Closing is disabled from the start. CalcClassStyle lifts this once SetOptionalFuncFlag
    // applies GameWindowClosable to the live window.
    windowClass.style = CS_NOCLOSE;
    windowClass.lpfnWndProc = &LibraryWindowProc;
    windowClass.cbWndExtra = sizeof(LONG_PTR);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = className ? className : kClassName;
    return RegisterClassA(&windowClass);
}

EGameWindow::EGameWindow(EWindowInterface* windowInterface) : EWindow(windowInterface) {}

EGameWindow::~EGameWindow() {
    // During destruction the virtual call resolves to this class's CloseDisplay, so an override in
    // a derived class does not run here.
    if (created_)
        CloseDisplay();
}

// Empty hooks for derived classes. WindowProc calls OnActivated at each activation it handles,
// even when active_ was already set. OnDeactivated needs active_ to be set and the activation to
// go to another process.
void EGameWindow::OnActivated() {}

void EGameWindow::OnDeactivated() {}

int EGameWindow::IsWindowActive() {
    return active_;
}

// Rewrites the style bits governed by the flags and passes the remaining input bits through, so it
// serves both a fresh style of 0 and the live style of a window. It reads windowFlags_ as well as
// optionalFlags_, so callers must store new flags first. Example: windowed, from 0, with
// GameWindowMinimizable and GameWindowResizable, the result is caption, visible, system menu,
// minimize box and thick frame.
DWORD EGameWindow::CalcWindowStyle(DWORD style) const {
    const DWORD optional = optionalFlags_;
    style = (style & ~WS_CHILD) | ((optional & GameWindowChild) ? WS_CHILD : 0);
    if (optional & GameWindowPopup)
        style = (style & ~WS_CAPTION) | WS_POPUP;
    else
        style = (style & ~WS_POPUP) | WS_CAPTION;
    style = (optional & GameWindowHidden) ? (style & ~WS_VISIBLE) : (style | WS_VISIBLE);
    // Windows shows the caption buttons only together with a system menu, so wanting one of them
    // brings WS_SYSMENU along.
    if (optional & (GameWindowClosable | GameWindowMinimizable | GameWindowMaximizable))
        style |= WS_SYSMENU;
    if (optional & GameWindowMinimizable)
        style |= WS_MINIMIZEBOX | WS_SYSMENU;
    else
        style &= ~WS_MINIMIZEBOX;
    // Both bits are cleared first and come back only for a resizable window outside full screen.
    // GameWindowMaximizable without GameWindowResizable therefore gives no maximize box.
    style &= ~(WS_MAXIMIZEBOX | WS_THICKFRAME);
    if (!IsFullScreen() && (optional & GameWindowResizable)) {
        style |= WS_THICKFRAME;
        if (optional & GameWindowMaximizable)
            style |= WS_SYSMENU | WS_MAXIMIZEBOX;
    }
    if (IsFullScreen())
        style &= 0xFF3AFFFF;
    return style;
}

DWORD EGameWindow::CalcExStyle(DWORD style) const {
    return (windowFlags_ & GameWindowTopmost) ? (style | WS_EX_TOPMOST) : (style & ~WS_EX_TOPMOST);
}

DWORD EGameWindow::CalcClassStyle(DWORD style) const {
    style =
        (optionalFlags_ & GameWindowDoubleClicks) ? (style | CS_DBLCLKS) : (style & ~CS_DBLCLKS);
    style &= ~0x10000u;
    // The sense is inverted: the flag allows closing, while the class bit forbids it.
    return (optionalFlags_ & GameWindowClosable) ? (style & ~CS_NOCLOSE) : (style | CS_NOCLOSE);
}

// Stores the monitor's top-left corner in virtual-screen coordinates, so that a window can be
// moved onto a monitor other than the primary one. A null monitor or a failed query falls back to
// 0, 0.
void EGameWindow::MonitorOrigin(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor && displayMode_.GetMonitorInfo(monitor, &info) == 0) {
        monitorLeft_ = info.rcMonitor.left;
        monitorTop_ = info.rcMonitor.top;
    } else {
        monitorLeft_ = monitorTop_ = 0;
    }
}

QORRESULT EGameWindow::CreateDisplay(LPCSTR title, DWORD mode, int width, int height,
                                     int bitsPerPixel, int refreshRate, const POINT* position,
                                     HWND parent) {
    if (created_)
        return QORMessageResult(kAlreadyCreated);
    // The flags must be stored before the styles are computed below, because CalcWindowStyle and
    // CalcExStyle read them from the member.
    windowFlags_ = mode;
    viewOrigin_[0] = viewOrigin_[1] = 0;
    requestedSize_[0] = width;
    requestedSize_[1] = height;
    bitsPerPixel_ = bitsPerPixel;
    refreshRate_ = 0;
    // Marked active before the window exists, so that the first WM_ACTIVATE does not take the
    // reactivation path and select the display mode a second time.
    active_ = 1;
    reactivationPending_ = 1;
    // The registered message number is the same for the whole session. SetOptionalFuncFlag uses it
    // to hand flags over to the window's own thread.
    optionMessage_ = RegisterWindowMessageA(kOptionMessage);

    const SIZE outer{width + 2 * GetSystemMetrics(SM_CXDLGFRAME),
                     height + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYDLGFRAME)};
    POINT at = position ? *position
                        : POINT{(GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2,
                                (GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2};
    // The window is created hidden whatever the flags say. It is shown near the end, once the
    // display mode, position and view are settled.
    const DWORD style = CalcWindowStyle(0) & ~WS_VISIBLE;
    const DWORD exStyle = CalcExStyle(0);

    // A name no class holds yet: the plain one, else the plain one and 0 to 255.
    char name[64];
    std::snprintf(name, sizeof name, "%s", kClassName);
    bool free = !ClassRegistered(name);
    for (int i = 0; !free && i < 256; ++i) {
        std::snprintf(name, sizeof name, "%s%d", kClassName, i);
        free = !ClassRegistered(name);
    }
    RegisterGameWindowClass(name);
    // An empty className_ marks a class this object did not register under a free name, so that
    // the later cleanup leaves it alone.
    className_ = free ? name : "";

    displayMode_.FitWindowPosition(&at, &outer);
    if (EWindow::CreateWindow(name, title, style, exStyle, at.x, at.y, outer.cx, outer.cy, parent,
                              nullptr, nullptr) != QOR_SUCCESS) {
        if (free)
            UnregisterClassA(name, nullptr);
        className_ = "";
        return QORMessageResult(kCreateFailed);
    }

    // The call detaches the input method and returns the context that was attached. It is kept so
    // that SetOptionalFuncFlag can attach it again when GameWindowInputMethod is set.
    inputContext_ = ImmAssociateContext(window_, nullptr);
    ::GetWindowRect(window_, &savedWindowRect_);
    // The view is a C-style function table, so it is passed to its own functions explicitly as the
    // first argument.
    if (stereoView_)
        stereoView_->AttachWindow(stereoView_, window_);

    // Must follow window creation, because SelectDisplayMode finds the monitor from the window's
    // placement. If no mode can be set, creation does not fail: the full-screen and topmost flags
    // are dropped and the windowed branch below fills in the sizes.
    if (IsFullScreen() &&
        SelectDisplayMode(width, height, bitsPerPixel, refreshRate) != QOR_SUCCESS)
        windowFlags_ &= ~(GameWindowFullScreen | GameWindowTopmost);
    if (!IsFullScreen()) {
        requestedSize_[0] = viewSize_[0] = displaySize_[0] = width;
        requestedSize_[1] = viewSize_[1] = displaySize_[1] = height;
        bitsPerPixel_ = static_cast<std::int32_t>(GetScreenBitsPerPixel(nullptr));
        modeDiffers_ = 0;
    }

    created_ = true;
    if (IsFullScreen()) {
        EWindow::MoveWindow(monitorLeft_, monitorTop_, displaySize_[0], displaySize_[1], TRUE);
        // Centres the view on the display. A 1440 by 1080 view on a 1920 by 1080 display gets the
        // origin 240, 0.
        viewOrigin_[0] = (displaySize_[0] - viewSize_[0]) / 2;
        viewOrigin_[1] = (displaySize_[1] - viewSize_[1]) / 2;
    }
    if (!(optionalFlags_ & GameWindowHidden)) {
        EWindow::ShowWindow(SW_SHOW);
        SetForegroundWindow(window_);
    }
    if (windowFlags_ & GameWindowTopmost)
        SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    return QOR_SUCCESS;
}

// Tries several ways in turn and stops at the first that works: covering the monitor as it is when
// mode changes are disabled, letting the stereo view take the screen, setting the exact mode, then
// searching for the closest larger one. The branches that succeed fill displaySize_, bitsPerPixel_
// and refreshRate_. The window itself is not moved; callers do that from the stored values.
QORRESULT EGameWindow::SelectDisplayMode(int width, int height, int bitsPerPixel, int refreshRate) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // Without a placement an empty rectangle at the origin is used to look up the monitor.
    if (!EWindow::GetWindowPlacement(&placement))
        placement.rcNormalPosition = RECT{0, 0, 0, 0};
    EString device;
    HMONITOR monitor = nullptr;
    const char* deviceName =
        displayMode_.GetMonitorFromRect(device, &placement.rcNormalPosition, &monitor);
    // The request is recorded before any attempt, so SelectRequestedMode can repeat it later. The
    // view starts at the requested size, and only the branch that leaves the mode unchanged scales
    // it.
    viewSize_[0] = requestedSize_[0] = width;
    viewSize_[1] = requestedSize_[1] = height;

    if (modeChangesDisabled_) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // The primary screen's size stands in when the monitor is unknown or cannot be queried.
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (monitor && displayMode_.GetMonitorInfo(monitor, &info) == 0)
            area = info.rcMonitor;
        monitorLeft_ = area.left;
        monitorTop_ = area.top;
        displaySize_[0] = area.right - area.left;
        displaySize_[1] = area.bottom - area.top;
        bitsPerPixel_ = static_cast<std::int32_t>(GetScreenBitsPerPixel(deviceName));
        refreshRate_ = static_cast<std::int32_t>(GetScreenRefreshRate(deviceName));
        if (stereoView_) {
            const int answer =
                stereoView_->SetFullScreenMode(stereoView_, monitor, displaySize_[0],
                                               displaySize_[1], bitsPerPixel_, refreshRate_);
            // An answer of 0 means the view did not take the full screen. The answer 2 also says
            // that it needs no window, which holds off cursor confinement and window moves
            // elsewhere.
            viewTookFullScreen_ = answer != 0;
            viewNeedsNoWindow_ = answer == 2;
        }
        viewSize_[0] = displaySize_[0];
        viewSize_[1] = displaySize_[1];
        // Compares the two aspect ratios by cross-multiplying in 64 bits, which avoids both
        // rounding and overflow. Example: 640 by 480 on a 1920 by 1080 display gives 921600 >
        // 691200, so the display is wider, the height stays 1080 and the width becomes 1080 * 640
        // / 480 = 1440. A requested side of zero or less leaves the view covering the display.
        if (std::int64_t(displaySize_[0]) * requestedSize_[1] >
            std::int64_t(displaySize_[1]) * requestedSize_[0]) {
            if (requestedSize_[1] > 0)
                viewSize_[0] = Scale(displaySize_[1], requestedSize_[0], requestedSize_[1]);
        } else if (requestedSize_[0] > 0) {
            viewSize_[1] = Scale(displaySize_[0], requestedSize_[1], requestedSize_[0]);
        }
        return QOR_SUCCESS;
    }

    if (stereoView_) {
        const int answer = stereoView_->SetFullScreenMode(stereoView_, monitor, width, height,
                                                          bitsPerPixel, refreshRate);
        if (answer != 0) {
            displaySize_[0] = width;
            displaySize_[1] = height;
            bitsPerPixel_ = bitsPerPixel;
            refreshRate_ = refreshRate;
            MonitorOrigin(monitor);
            viewTookFullScreen_ = true;
            viewNeedsNoWindow_ = answer == 2;
            return QOR_SUCCESS;
        }
    }

    // The exact request comes first. Depth and rate are then read back from the mode found, since
    // the request may have left them open.
    if (displayMode_.FindDisplayMode(width, height, bitsPerPixel, refreshRate, deviceName) == 0 &&
        displayMode_.ChangeDisplayMode(deviceName) == 0) {
        displaySize_[0] = width;
        displaySize_[1] = height;
        bitsPerPixel_ = static_cast<std::int32_t>(displayMode_.GetDisplaySettings().dmBitsPerPel);
        refreshRate_ =
            static_cast<std::int32_t>(displayMode_.GetDisplaySettings().dmDisplayFrequency);
        modeDiffers_ = 0;
        MonitorOrigin(monitor);
        return QOR_SUCCESS;
    }

    // The smallest mode that holds the request; among modes of one size the rate and depth
    // asked for (or those in use) win.
    const DWORD currentBits = GetScreenBitsPerPixel(deviceName);
    const DWORD currentRate = GetScreenRefreshRate(deviceName);
    const DWORD wantedWidth = static_cast<DWORD>(width), wantedHeight = static_cast<DWORD>(height);
    const DWORD wantedBits = static_cast<DWORD>(bitsPerPixel);
    const DWORD wantedRate = static_cast<DWORD>(refreshRate);
    // A requested depth of 0 means no preference, so the depth in use decides between modes of the
    // same size.
    const DWORD tieBits = wantedBits ? wantedBits : currentBits;
    // The huge starting size lets the first mode that is large enough pass the comparison with the
    // best so far.
    DWORD bestWidth = 0x7FFFFFFF, bestHeight = 0x7FFFFFFF, bestBits = 0, bestRate = 0;
    bool found = false;
    DEVMODEA mode{};
    for (DWORD i = 0;; ++i) {
        mode.dmSize = sizeof mode;
        if (!EnumDisplaySettingsA(deviceName, i, &mode))
            break;
        // A candidate must hold the request and exceed the best so far in neither direction. For a
        // request of 1000 by 700 with 1024 by 768 as the best, 1152 by 720 is skipped for being
        // wider, although it is lower.
        if (mode.dmPelsWidth < wantedWidth || mode.dmPelsHeight < wantedHeight ||
            mode.dmPelsWidth > bestWidth || mode.dmPelsHeight > bestHeight)
            continue;
        // When a depth is given, modes of up to 8 bits and deeper ones are not exchanged for each
        // other: a request for 16 accepts 32 but rejects 8.
        if (wantedBits && (mode.dmBitsPerPel > 8) != (wantedBits > 8))
            continue;
        // Reached with an equal size, where the newcomer wins unless the best already has a
        // fitting rate or matches size and depth exactly. Example: the request is 1000 by 700 and
        // the rate in use is 60. 1024 by 768 at 75 is taken, the same size at 60 replaces it, and
        // a later one at 70 is skipped.
        if (found && mode.dmPelsWidth == bestWidth && mode.dmPelsHeight == bestHeight) {
            const bool bestRateFits = bestRate == wantedRate || bestRate == currentRate;
            const bool bestExact =
                bestWidth == wantedWidth && bestHeight == wantedHeight && bestBits == tieBits;
            if (bestRateFits || bestExact)
                continue;
        }
        found = true;
        bestWidth = mode.dmPelsWidth;
        bestHeight = mode.dmPelsHeight;
        bestBits = mode.dmBitsPerPel;
        bestRate = mode.dmDisplayFrequency;
    }
    if (!found ||
        displayMode_.FindDisplayMode(bestWidth, bestHeight, bestBits, bestRate, deviceName) != 0)
        return QORMessageResult(kNoMode);
    // Only the size decides whether the mode counts as different; another depth or rate does not.
    modeDiffers_ = bestWidth == wantedWidth && bestHeight == wantedHeight ? 0 : 1;
    if (modeDiffers_)
        DebugTrace("%s", kInexactMode);
    if (displayMode_.ChangeDisplayMode(deviceName) == 0)
        MonitorOrigin(monitor);
    displaySize_[0] = static_cast<std::int32_t>(bestWidth);
    displaySize_[1] = static_cast<std::int32_t>(bestHeight);
    bitsPerPixel_ = static_cast<std::int32_t>(bestBits);
    refreshRate_ = static_cast<std::int32_t>(bestRate);
    return QOR_SUCCESS;
}

// The size is the one last asked for, while depth and rate are whatever the last selection stored,
// which may be those of the mode found rather than those of the request.
QORRESULT EGameWindow::SelectRequestedMode() {
    return SelectDisplayMode(requestedSize_[0], requestedSize_[1], bitsPerPixel_, refreshRate_);
}

// Lets a topmost window skip selecting a mode again while the screen still has the stored size.
bool EGameWindow::ScreenDiffersFromDisplay() const {
    return GetSystemMetrics(SM_CXSCREEN) != displaySize_[0] ||
           GetSystemMetrics(SM_CYSCREEN) != displaySize_[1];
}

QORRESULT EGameWindow::ChangeDisplaySize(int width, int height, int bitsPerPixel, int refreshRate) {
    if (!created_)
        return QORMessageResult(kNotCreated);
    if (active_) {
        if (IsFullScreen()) {
            const QORRESULT result = SelectDisplayMode(width, height, bitsPerPixel, refreshRate);
            if (result != QOR_SUCCESS)
                return result;
        } else {
            viewSize_[0] = requestedSize_[0] = displaySize_[0] = width;
            viewSize_[1] = requestedSize_[1] = displaySize_[1] = height;
            bitsPerPixel_ = static_cast<std::int32_t>(GetScreenBitsPerPixel(nullptr));
            modeDiffers_ = 0;
        }
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    EWindow::GetWindowPlacement(&placement);
    // Changing only right and bottom keeps the restored window's top-left corner. The normal
    // rectangle is updated in full screen too.
    RECT& normal = placement.rcNormalPosition;
    // The border metric serves both directions here.
    normal.right = normal.left + width + 2 * GetSystemMetrics(SM_CXBORDER);
    normal.bottom =
        normal.top + height + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CXBORDER);
    EWindow::SetWindowPlacement(&placement);
    if (active_ && IsFullScreen())
        EWindow::MoveWindow(0, 0, displaySize_[0], displaySize_[1], TRUE);
    return QOR_SUCCESS;
}

// Converts the two client corners to screen coordinates, because ClipCursor works on the screen.
// With insideEdges the last column and row are left out: a 640 by 480 client at 100, 50 gives a
// right and bottom of 739, 529 instead of 740, 530.
void EGameWindow::ConfineCursor(bool insideEdges) {
    RECT client{};
    EWindow::GetClientRect(&client);
    POINT topLeft{client.left, client.top}, bottomRight{client.right, client.bottom};
    EWindow::ClientToScreen(&topLeft);
    EWindow::ClientToScreen(&bottomRight);
    const LONG inset = insideEdges ? 1 : 0;
    const RECT clip{topLeft.x, topLeft.y, bottomRight.x - inset, bottomRight.y - inset};
    ClipCursor(&clip);
}

void EGameWindow::LeaveFullScreenMode() {
    if (viewTookFullScreen_) {
        if (stereoView_->RestoreWindowMode(stereoView_) == 0)
            displayMode_.RestoreDisplayMode();
        // Clearing both flags together lets cursor confinement work again and sends a later call
        // to the plain mode restore.
        viewTookFullScreen_ = viewNeedsNoWindow_ = false;
    } else {
        displayMode_.RestoreDisplayMode();
    }
}

QORRESULT EGameWindow::ChangeCooperationLevel(DWORD mode) {
    if (mode == windowFlags_)
        return QOR_SUCCESS;
    // The exclusive or leaves the bits that differ, so unchanged aspects are not touched. Going
    // from 0x02 to 0x06 gives 0x04, and only the topmost state and the priority are updated.
    const DWORD changed = mode ^ windowFlags_;
    windowFlags_ = mode;
    if (changed & GameWindowTopmost) {
        const bool topmost = (mode & GameWindowTopmost) != 0;
        EWindow::SetWindowPos(topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                              SWP_NOMOVE | SWP_NOSIZE);
        SetPriorityClass(GetCurrentProcess(),
                         topmost ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
    }
    // While the window is inactive only the flag is stored. The mode then follows at the next
    // WM_ACTIVATE, which selects it when the full-screen flag is set.
    if (active_ && (changed & GameWindowFullScreen)) {
        if (IsFullScreen()) {
            // Saved before the mode changes, since the window is about to cover the monitor. The
            // normal position is preferred because it holds the restored rectangle even when the
            // window is maximized or minimized.
            WINDOWPLACEMENT placement{};
            placement.length = sizeof placement;
            if (EWindow::GetWindowPlacement(&placement))
                savedWindowRect_ = placement.rcNormalPosition;
            else
                EWindow::GetWindowRect(&savedWindowRect_);
            const QORRESULT result = SelectRequestedMode();
            if (result != QOR_SUCCESS)
                return result;
            if (!viewNeedsNoWindow_) {
                SetStyle(static_cast<LONG>(CalcWindowStyle(static_cast<DWORD>(GetStyle()))));
                EWindow::MoveWindow(monitorLeft_, monitorTop_, displaySize_[0], displaySize_[1],
                                    TRUE);
                viewOrigin_[0] = (displaySize_[0] - viewSize_[0]) / 2;
                viewOrigin_[1] = (displaySize_[1] - viewSize_[1]) / 2;
            }
        } else {
            modeDiffers_ = 0;
            // The display mode goes back first, so that the saved rectangle is applied to the
            // desktop it was taken from. The style is recomputed before the move, and the last
            // call makes Windows redraw the frame for it.
            LeaveFullScreenMode();
            EWindow::ShowWindow(SW_RESTORE);
            SetStyle(static_cast<LONG>(CalcWindowStyle(static_cast<DWORD>(GetStyle()))));
            const RECT& r = savedWindowRect_;
            EWindow::MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
            EWindow::SetWindowPos(nullptr, 0, 0, 0, 0, kUntilFrameChange);
        }
    }
    // Confinement is also released when the stereo view needs no window, since there is then no
    // client area to hold the cursor in.
    if (active_ && (changed & GameWindowConfineCursor)) {
        if ((mode & GameWindowConfineCursor) && !viewNeedsNoWindow_) {
            EWindow::SetCapture();
            ConfineCursor(true);
        } else {
            ReleaseCapture();
            ClipCursor(nullptr);
        }
    }
    // The remaining steps adjust the frame and client area of a normal window and would pull a
    // full-screen window off its monitor-sized rectangle.
    if (IsFullScreen())
        return QOR_SUCCESS;
    const DWORD style = static_cast<DWORD>(GetStyle());
    const DWORD wanted = CalcWindowStyle(style);
    if (wanted != style) {
        SetStyle(static_cast<LONG>(wanted));
        EWindow::SetWindowPos(nullptr, 0, 0, 0, 0, kUntilFrameChange);
    }
    if (mode & GameWindowKeepAspect)
        KeepAspect();
    else
        FitClientToRequest();
    return QOR_SUCCESS;
}

// Undoes the process-wide and screen-wide effects first, that is priority, display mode and cursor
// clip, and destroys the window afterwards. These would otherwise outlast the window. Mode and
// cursor are given back only where this window still holds them, which WM_ACTIVATE ends for a
// window that is not topmost.
QORRESULT EGameWindow::CloseDisplay() {
    if (!created_)
        return QORMessageResult(kNotCreated);
    if (windowFlags_ & GameWindowTopmost)
        SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    const bool confined = (windowFlags_ & GameWindowConfineCursor) != 0;
    if (viewTookFullScreen_) {
        LeaveFullScreenMode();
        stereoView_->DetachWindow(stereoView_);
        if (active_ && confined) {
            ReleaseCapture();
            ClipCursor(nullptr);
        }
    } else if (active_) {
        if (IsFullScreen())
            displayMode_.RestoreDisplayMode();
        if (confined) {
            ReleaseCapture();
            ClipCursor(nullptr);
        }
    }
    DestroyWindow();
    // The class cannot go while its window is being destroyed; it can now.
    if (className_.GetLength() && UnregisterClassA(className_.GetBuffer(), nullptr))
        className_ = "";
    created_ = false;
    inputContext_ = nullptr;
    return QOR_SUCCESS;
}

QORRESULT EGameWindow::SetOptionalFuncFlag(DWORD flags) {
    if (flags == optionalFlags_)
        return QOR_SUCCESS;
    // Without a live window there is nothing to update. CreateDisplay picks the stored flags up
    // when it computes the window style.
    if (!created_ || !IsWindow(window_)) {
        optionalFlags_ = flags;
        return QOR_SUCCESS;
    }
    // Window styles and input contexts belong to the window's thread. The call is therefore sent
    // there, with the flags in wParam, and WindowProc calls this method again on the right thread.
    if (GetWindowThreadProcessId(window_, nullptr) != GetCurrentThreadId())
        return static_cast<QORRESULT>(EWindow::SendMessage(optionMessage_, flags, 0));
    // Bits 16 to 23 are requests for this call and are not stored. GameWindowOpenInputMethod is
    // one of them, which is why it is tested in flags below and not in optionalFlags_.
    optionalFlags_ = flags & ~0x00FF0000u;
    if (optionalFlags_ & GameWindowInputMethod) {
        ImmAssociateContext(window_, inputContext_);
        if (flags & GameWindowOpenInputMethod)
            ImmSetOpenStatus(inputContext_, TRUE);
    } else {
        ImmAssociateContext(window_, nullptr);
    }
    SetClassLongPtrA(window_, GCL_STYLE,
                     static_cast<LONG_PTR>(
                         CalcClassStyle(static_cast<DWORD>(GetClassLongPtrA(window_, GCL_STYLE)))));
    SetStyle(static_cast<LONG>(CalcWindowStyle(static_cast<DWORD>(GetStyle()))));
    RedrawWindow(window_, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE);
    EWindow::SetWindowPos(nullptr, 0, 0, 0, 0, kUntilFrameChange);
    // With 0 the class has no background brush, so Windows does not fill the client area when it
    // is erased.
    SetClassLongPtrA(window_, GCLP_HBRBACKGROUND,
                     (optionalFlags_ & GameWindowBlackBackground)
                         ? reinterpret_cast<LONG_PTR>(GetStockObject(BLACK_BRUSH))
                         : 0);
    // The style change may have altered the size of the client area, so the view has to be laid
    // out again.
    return (windowFlags_ & GameWindowKeepAspect) ? KeepAspect() : FitClientToRequest();
}

void EGameWindow::SetStereoView(IDovrelTable* view) {
    if (view == stereoView_)
        return;
    // The old view lets go of the window before the new one attaches. If there is no window yet,
    // CreateDisplay attaches the view later.
    if (stereoView_)
        stereoView_->DetachWindow(stereoView_);
    stereoView_ = view;
    stereoViewSet_ = view != nullptr;
    if (window_ && IsWindow(window_)) {
        if (view)
            view->AttachWindow(view, window_);
        EWindow::InvalidateRect(nullptr, TRUE);
    }
}

// In full screen the window covers the monitor, so the rectangle saved beforehand is the answer.
// False means there is no window or neither query worked.
bool EGameWindow::GetNormalWindowPosition(RECT* rect) {
    if (IsFullScreen()) {
        *rect = savedWindowRect_;
        return true;
    }
    if (!window_ || !IsWindow(window_))
        return false;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (EWindow::GetWindowPlacement(&placement)) {
        *rect = placement.rcNormalPosition;
        return true;
    }
    return EWindow::GetWindowRect(rect) != FALSE;
}

QORRESULT EGameWindow::KeepAspect() {
    RECT client{};
    EWindow::GetClientRect(&client);
    const std::int32_t cw = client.right - client.left, ch = client.bottom - client.top;
    const std::int32_t rw = requestedSize_[0], rh = requestedSize_[1];
    if (rw <= 0 || rh <= 0) {
        // No aspect to keep: the view is the client area.
        viewOrigin_[0] = viewOrigin_[1] = 0;
        viewSize_[0] = cw;
        viewSize_[1] = ch;
        return QOR_SUCCESS;
    }
    // Cross-multiplied like the comparison in SelectDisplayMode. For a request of 640 by 480, an
    // 800 by 800 client gives 384000 < 512000, so the width is filled, the height is 600 and the
    // top margin is 100. A 1000 by 600 client takes the other branch, with a width of 800 and a
    // left margin of 100.
    if (std::int64_t(rh) * cw < std::int64_t(ch) * rw) {
        viewSize_[0] = cw;
        viewSize_[1] = Scale(cw, rh, rw);
        viewOrigin_[0] = 0;
        viewOrigin_[1] = (ch - viewSize_[1]) / 2;
    } else {
        viewSize_[0] = Scale(ch, rw, rh);
        viewSize_[1] = ch;
        viewOrigin_[0] = (cw - viewSize_[0]) / 2;
        viewOrigin_[1] = 0;
    }
    return QOR_SUCCESS;
}

QORRESULT EGameWindow::FitClientToRequest() {
    RECT client{}, frame{};
    EWindow::GetClientRect(&client);
    EWindow::GetWindowRect(&frame);
    POINT at{frame.left, frame.top};
    // Adds the shortfall of the client area to the outer size, so the frame need not be known. A
    // 656 by 519 window with a 640 by 480 client becomes 816 by 639 for a request of 800 by 600.
    const SIZE size{frame.right - frame.left + requestedSize_[0] - (client.right - client.left),
                    frame.bottom - frame.top + requestedSize_[1] - (client.bottom - client.top)};
    displayMode_.FitWindowPosition(&at, &size);
    EWindow::SetWindowPos(nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_FRAMECHANGED);
    viewOrigin_[0] = viewOrigin_[1] = 0;
    viewSize_[0] = requestedSize_[0];
    viewSize_[1] = requestedSize_[1];
    return QOR_SUCCESS;
}

LRESULT EGameWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The stereo view sees messages first, and an answer of 1 ends the handling with its result.
    // Messages that leave the switch by break go on to EWindow::WindowProc.
    if (stereoView_) {
        LRESULT result = 0;
        if (stereoView_->FilterWindowMessage(stereoView_, window_, message, wParam, lParam,
                                             &result) == 1)
            return result;
    }
    const DWORD optional = optionalFlags_;
    switch (message) {
    case WM_DESTROY:
        if (className_.GetLength())
            UnregisterClassA(className_.GetBuffer(), nullptr);
        break;
    case WM_SIZE:
    case WM_MOVE:
        // Minimizing is left out because the client area is then empty and would spoil the layout.
        if (message == WM_SIZE && !IsFullScreen() && wParam != SIZE_MINIMIZED) {
            if (optional & GameWindowResizable) {
                KeepAspect();
            } else {
                RECT client{}, frame{};
                EWindow::GetClientRect(&client);
                EWindow::GetWindowRect(&frame);
                // Pushes a window that may not be resized back to the requested client size. The
                // resize brings another WM_SIZE, which finds no difference once the size is right
                // and so ends the exchange.
                const LONG dx = requestedSize_[0] - (client.right - client.left);
                const LONG dy = requestedSize_[1] - (client.bottom - client.top);
                if (dx || dy)
                    EWindow::SetWindowPos(nullptr, 0, 0, frame.right - frame.left + dx,
                                          frame.bottom - frame.top + dy, SWP_NOMOVE | SWP_NOZORDER);
            }
        }
        // The clip rectangle is in screen coordinates, so it goes stale when the window moves or
        // changes size and has to be set again.
        if (active_ && (windowFlags_ & GameWindowConfineCursor)) {
            if (viewNeedsNoWindow_)
                ClipCursor(nullptr);
            else
                ConfineCursor(false);
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            // wParam is reduced to 1 or 0 because the message still goes on to EWindow::WindowProc
            // with it.
            wParam = 1;
            if (!active_) {
                active_ = 1;
                if (windowFlags_ & GameWindowTopmost) {
                    if (ScreenDiffersFromDisplay())
                        SelectRequestedMode();
                } else {
                    if (IsFullScreen()) {
                        SelectRequestedMode();
                        if (!viewNeedsNoWindow_)
                            EWindow::ShowWindow(SW_SHOWNORMAL);
                    }
                    if ((windowFlags_ & GameWindowConfineCursor) && !viewNeedsNoWindow_) {
                        ConfineCursor(true);
                        // Posted so that the cursor shape is refreshed after the activation,
                        // without waiting for the mouse to move.
                        EWindow::PostMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(window_),
                                             MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
                    }
                }
            }
            if (!(optional & GameWindowInputMethod))
                ImmAssociateContext(window_, nullptr);
            OnActivated();
        } else if (OfAnotherProcess(reinterpret_cast<HWND>(lParam))) {
            wParam = 0;
            if (active_) {
                // A topmost window does not give up: it stays active and posts itself a timer
                // message with the number 0, whose handler takes the foreground back after this
                // message is finished. Other windows release the cursor, return the display mode
                // and minimize, so the desktop is usable meanwhile.
                if (windowFlags_ & GameWindowTopmost) {
                    reactivationPending_ = 1;
                    EWindow::PostMessage(WM_TIMER, 0, 0);
                } else {
                    active_ = 0;
                    if (windowFlags_ & GameWindowConfineCursor)
                        ClipCursor(nullptr);
                    if (IsFullScreen()) {
                        LeaveFullScreenMode();
                        viewTookFullScreen_ = viewNeedsNoWindow_ = false;
                        EWindow::ShowWindow(SW_MINIMIZE);
                    }
                }
                OnDeactivated();
            }
        }
        break;
    case WM_DEVMODECHANGE:
        if (active_ || (windowFlags_ & GameWindowTopmost))
            SelectRequestedMode();
        break;
    case WM_SETCURSOR: {
        // Hit codes can be negative, so the low word is sign-extended. The client area is left to
        // the base handling, and the code below picks a cursor for the frame.
        const int hit = static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam)));
        if (hit == HTCLIENT)
            break;
        LPCSTR shape = IDC_ARROW;
        if (optional & GameWindowResizable) {
            switch (hit) {
            case HTLEFT:
            case HTRIGHT:
                shape = IDC_SIZEWE;
                break;
            case HTTOP:
            case HTBOTTOM:
                shape = IDC_SIZENS;
                break;
            case HTTOPLEFT:
            case HTBOTTOMRIGHT:
                shape = IDC_SIZENWSE;
                break;
            case HTTOPRIGHT:
            case HTBOTTOMLEFT:
                shape = IDC_SIZENESW;
                break;
            default:
                break;
            }
        }
        SetCursor(LoadCursorA(nullptr, shape));
        return 0;
    }
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        // Unless the window is both resizable and maximizable and outside full screen, its
        // maximized size and place are tied to the display.
        if (IsFullScreen() || (optional & (GameWindowResizable | GameWindowMaximizable)) !=
                                  (GameWindowResizable | GameWindowMaximizable)) {
            limits->ptMaxSize = POINT{displaySize_[0], displaySize_[1]};
            limits->ptMaxPosition = POINT{monitorLeft_, monitorTop_};
        }
        // The smallest size the user can drag to is half the request, so 640 by 480 gives 320 by
        // 240 for the whole window.
        limits->ptMinTrackSize = POINT{requestedSize_[0] / 2, requestedSize_[1] / 2};
        return 0;
    }
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam is set while ALT is held, so this is ALT+F4. It is turned into a
        // WM_CLOSE here for full screen.
        if (IsFullScreen() && (optional & GameWindowClosable) && wParam == VK_F4 &&
            (lParam & (LPARAM(1) << 29))) {
            EWindow::PostMessage(WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    case WM_SYSCOMMAND: {
        // Refused commands return 0 before EWindow::WindowProc can act on them. Commands not
        // listed are let through.
        bool passes = true;
        switch (wParam) {
        case SC_SIZE:
        case SC_MOVE:
        case SC_RESTORE:
        case SC_TASKLIST:
            passes = !IsFullScreen();
            break;
        case SC_MINIMIZE:
            passes = (optional & GameWindowMinimizable) != 0;
            break;
        case SC_MAXIMIZE:
            passes = !IsFullScreen() && (optional & GameWindowResizable) &&
                     (optional & GameWindowMaximizable);
            break;
        case SC_CLOSE:
            passes = (optional & GameWindowClosable) != 0;
            break;
        case SC_MOUSEMENU:
            passes = false;
            break;
        case SC_SCREENSAVE:
            passes = (optional & GameWindowScreenSaver) != 0;
            break;
        case SC_MONITORPOWER:
            passes = (optional & GameWindowMonitorPower) != 0;
            break;
        default:
            break;
        }
        if (!passes)
            return 0;
        break;
    }
    case WM_TIMER:
        // Serves the message posted on deactivation. Clearing the flag lets one request take the
        // foreground once, and further timer messages with the number 0 do nothing here.
        if (wParam == 0 && reactivationPending_ && (windowFlags_ & GameWindowTopmost)) {
            SetForegroundWindow(window_);
            reactivationPending_ = 0;
            if (ScreenDiffersFromDisplay())
                SelectRequestedMode();
        }
        break;
    case WM_POWERBROADCAST:
        if (!(optional & GameWindowDefaultPowerHandling))
            return BROADCAST_QUERY_DENY;
        break;
    default:
        break;
    }
    // The number is known only at run time, so it cannot be a case label. The first test keeps a
    // message number of 0 from matching before registration or after it failed.
    if (optionMessage_ && message == optionMessage_)
        SetOptionalFuncFlag(static_cast<DWORD>(wParam));
    return EWindow::WindowProc(message, wParam, lParam);
}

LRESULT EGameWindow::DefaultWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETCURSOR:
        // Hides the cursor for the WM_SETCURSOR messages that arrive here; WindowProc has already
        // answered those for the frame.
        SetCursor(nullptr);
        return 0;
    case WM_CLOSE:
        // Swallowed, because the standard handling would destroy the window. A derived class that
        // wants to close must handle WM_CLOSE itself.
        return 0;
    default:
        return EWindow::DefaultWindowProc(message, wParam, lParam);
    }
}
