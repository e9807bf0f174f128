/*
 * Shows a dropped side-by-side picture in the view window, through the stereo view of the current
 * display mode or plainly without one, and runs the full-screen window of the NVIDIA mode. A drop
 * loads into the spare loader, which becomes the current one on success; a paint then has state_
 * lay the picture out and the stereo view present it. Mode changes go through SetDisplayMode,
 * which keeps the stereo view, the state and the full-screen window in step. Both window
 * procedures offer their messages to the stereo view first.
 */
#include "app/StereoView.h"

#include "app/resource.h"

#include <algorithm>
#include <string>

namespace {
// Sent to the view to leave full screen for the plain mode.
constexpr UINT WM_LEAVE_FULL_SCREEN = WM_USER + 1;
} // namespace

// A left click runs OnKeyDown with zeros, so it leaves full screen just as a key does.
BEGIN_MESSAGE_MAP(CStereoView, CWnd)
ON_WM_PAINT()
ON_WM_DROPFILES()
ON_WM_CREATE()
ON_COMMAND(ID_VIEW_CENTER, OnCenter)
ON_UPDATE_COMMAND_UI(ID_VIEW_CENTER, OnUpdateCenter)
ON_COMMAND(ID_VIEW_STRETCH, OnStretch)
ON_UPDATE_COMMAND_UI(ID_VIEW_STRETCH, OnUpdateStretch)
ON_WM_SIZE()
ON_COMMAND_RANGE(ID_VIEW_PLAIN, ID_VIEW_FULL_SCREEN, OnMode)
ON_UPDATE_COMMAND_UI_RANGE(ID_VIEW_PLAIN, ID_VIEW_FULL_SCREEN, OnUpdateMode)
ON_COMMAND(ID_VIEW_SWAP, OnSwapViews)
ON_UPDATE_COMMAND_UI(ID_VIEW_SWAP, OnUpdateSwapViews)
ON_WM_KEYDOWN()
MESSAGE_ENTRY_(WM_LBUTTONDOWN, 0, 0, 0, self_->OnKeyDown(0, 0, 0); return 0;)
END_MESSAGE_MAP()

// The full-screen window goes with the view: it refers to the view and its stereo view.
CStereoView::~CStereoView() {
    // Members are destroyed after this body, so state_ still holds the stereo view that has to
    // give the screen back.
    CloseFullScreenWindow();
}

BOOL CStereoView::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CWnd::PreCreateWindow(cs))
        return FALSE;
    cs.dwExStyle |= WS_EX_CLIENTEDGE;
    cs.style &= ~WS_BORDER;
    // The redraw styles repaint the whole client on a size change, which a picture scaled to the
    // client needs; OnSize itself invalidates nothing.
    cs.lpszClass =
        AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursorA(nullptr, IDC_ARROW),
                            reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), nullptr);
    return TRUE;
}

int CStereoView::OnCreate(LPCREATESTRUCT cs) {
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    // Both calls need the window handle, so they cannot move to the constructor. If the anaglyph
    // view cannot be made, the mode stays plain.
    DragAcceptFiles(TRUE);
    SetDisplayMode(ViewModeAnaglyph);
    return 0;
}

LRESULT CStereoView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (IDovrelTable* view = state_.GetStereoView()) {
        LRESULT result = 0;
        // Only an answer of 1 ends the handling here; after any other the message goes on as
        // usual.
        if (view->FilterWindowMessage(view, m_hWnd, message, wParam, lParam, &result) == 1)
            return result;
    }
    if (message == WM_LEAVE_FULL_SCREEN)
        SetDisplayMode(ViewModePlain);
    return CWnd::WindowProc(message, wParam, lParam);
}

void CStereoView::SetDisplayMode(int mode) {
    // The new view is made before anything is torn down, so a failure leaves the old mode running,
    // full screen included. The plain mode has no view and goes on with null.
    IDovrelTable* view = MakeStereoViewForMode(mode);
    if (!view && StereoViewState::NeedsStereoView(mode))
        return;
    // The old view must still be alive here to restore the screen; the next call releases it.
    // Opening comes last because it takes the new view from state_.
    CloseFullScreenWindow();
    state_.SetDisplayMode(mode, view, m_hWnd);
    if (mode == ViewModeFullScreen)
        OpenFullScreenWindow();
}

void CStereoView::OpenFullScreenWindow() {
    // Not null: SetDisplayMode has just stored a view for this mode.
    IDovrelTable* view = state_.GetStereoView();
    const int bits = static_cast<int>(GetScreenBitsPerPixel(nullptr));
    const int rate = static_cast<int>(GetScreenRefreshRate(nullptr));
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    fullScreen_ = new CStereoFullScreenWnd(this);
    if (!fullScreen_)
        return;
    // Full screen at the display mode in use.
    fullScreen_->SetChangeDisplayModeFlag(false);
    fullScreen_->CreateDisplay("NV 3D Vision", GameWindowFullScreen | GameWindowConfineCursor,
                               screenWidth, screenHeight, bits, rate, nullptr, nullptr);
    // A tick every 33 ms, about 30 repaints a second; the window's WM_TIMER case invalidates it.
    fullScreen_->SetTimer(1, 33, nullptr);

    RECT rect{};
    fullScreen_->GetWindowRect(&rect);
    EDisplayMode displayMode;
    EString device;
    HMONITOR monitor = nullptr;
    displayMode.GetMonitorFromRect(device, &rect, &monitor);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    int width = screenWidth, height = screenHeight;
    // Zero means success here. The edges are subtracted because a second monitor need not start at
    // 0: left 1920 and right 3840 make 1920. On failure the primary screen's size stands.
    if (displayMode.GetMonitorInfo(monitor, &info) == 0) {
        width = info.rcMonitor.right - info.rcMonitor.left;
        height = info.rcMonitor.bottom - info.rcMonitor.top;
    }
    // SetDisplayMode attached the view to the child window; from here on it draws in the
    // full-screen one.
    view->AttachWindow(view, fullScreen_->GetWindowHandle());
    view->SetFullScreenMode(view, monitor, width, height, bits, rate);
}

void CStereoView::CloseFullScreenWindow() {
    if (!fullScreen_)
        return;
    if (IDovrelTable* view = state_.GetStereoView())
        view->RestoreWindowMode(view);
    fullScreen_->CloseDisplay();
    delete fullScreen_;
    // Null makes a second call do nothing and sends UpdateLayout back to the view's own client
    // area.
    fullScreen_ = nullptr;
}

void CStereoView::UpdateLayout() {
    RECT client{};
    if (fullScreen_)
        fullScreen_->GetClientRect(&client);
    else
        GetClientRect(&client);
    state_.UpdateLayout(GetPicture(), client.right - client.left, client.bottom - client.top);
}

void CStereoView::OnPaint() {
    // Needed even where the stereo view does the drawing: it validates the window, and without
    // that WM_PAINT would keep coming.
    CPaintDC dc(this);
    DAVImageInfo* picture = GetPicture();
    IDovrelTable* view = state_.GetStereoView();
    if (picture && view) {
        view->BeginDraw(view);
        // The layout also draws and composes the two halves, so it belongs between BeginDraw and
        // Present.
        UpdateLayout();
        view->Present(view, 0);
        view->EndDraw(view);
    } else if (picture) {
        DrawImageBufferToDC(dc, picture, 0, 0, nullptr, nullptr);
    } else {
        dc.TextOut(0, 0, "ここに画像ファイルをドラッグ");
    }
}

std::uint32_t PictureByteBudget() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // With 512 MB of memory the quarter, 128 MB, is the limit; with 8 GB it is kPictureBytes. The
    // minimum is taken in 64 bits, since a quarter of 32 GB would not fit the result type.
    return GlobalMemoryStatusEx(&status)
               ? std::uint32_t(std::min<std::uint64_t>(status.ullTotalPhys / 4, kPictureBytes))
               : kPictureBytes;
}

bool CStereoView::LoadPicture(const char* path) {
    DAVMediaLoader& next = loaders_[1 - current_];
    if (next.LoadFile(path, 0, 32, 30, PictureByteBudget()) != 0) {
        next.DeleteImage();
        const std::string message = std::string(path) + " を読み込めませんでした";
        AfxMessageBox(message.c_str(), MB_OK);
        return false;
    }
    // The old picture is freed only now that the new one has loaded, so for a moment both are in
    // memory.
    loaders_[current_].DeleteImage();
    current_ = 1 - current_;
    return true;
}

void CStereoView::OnDropFiles(HDROP drop) {
    // Index 0 takes the first file; others dropped with it are ignored. The zeroed extra byte
    // keeps the path terminated.
    char path[1025] = {};
    DragQueryFileA(drop, 0, path, 1024);
    DragFinish(drop);
    LoadPicture(path);
    UpdateLayout();
    Invalidate(TRUE);
}

void CStereoView::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    UpdateLayout();
}

void CStereoView::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    if (state_.GetDisplayMode() == ViewModeFullScreen && state_.GetStereoView())
        SetDisplayMode(ViewModePlain);
    CWnd::OnKeyDown(key, repeat, flags);
}

void CStereoView::OnMode(UINT id) {
    // The ids must stay consecutive and in ViewMode's order: 32773 - 32771 = 2,
    // ViewModeRowInterleave.
    SetDisplayMode(static_cast<int>(id - ID_VIEW_PLAIN));
    Invalidate(TRUE);
}

void CStereoView::OnUpdateMode(CCmdUI* ui) {
    ui->SetRadio(state_.GetDisplayMode() == static_cast<int>(ui->m_nID - ID_VIEW_PLAIN));
}

void CStereoView::OnSwapViews() {
    // Flipping the switch is enough: the repaint runs UpdateLayout, which reads it. Stretch and
    // centre work the same way.
    state_.swap = !state_.swap;
    Invalidate(TRUE);
}

void CStereoView::OnUpdateSwapViews(CCmdUI* ui) {
    ui->SetCheck(state_.swap);
}

void CStereoView::OnStretch() {
    state_.stretch = !state_.stretch;
    Invalidate(TRUE);
}

void CStereoView::OnUpdateStretch(CCmdUI* ui) {
    ui->SetCheck(state_.stretch);
}

LRESULT CStereoFullScreenWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    IDovrelTable* view = owner_->GetStereoView();
    if (view) {
        LRESULT result = 0;
        if (view->FilterWindowMessage(view, window_, message, wParam, lParam, &result) == 1)
            return result;
    }
    switch (message) {
    case WM_TIMER:
        EWindow::InvalidateRect(nullptr, FALSE);
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        EWindow::BeginPaint(&paint);
        if (view) {
            view->BeginDraw(view);
            owner_->UpdateLayout();
            view->Present(view, 0);
            view->EndDraw(view);
        }
        EWindow::EndPaint(&paint);
        return 0;
    }
    // Posted rather than called, because leaving the mode deletes this window, which must not
    // happen inside its own window procedure.
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
        if (message == WM_LBUTTONDOWN || wParam == VK_ESCAPE)
            ::PostMessageA(owner_->m_hWnd, WM_LEAVE_FULL_SCREEN, 0, 0);
        break;
    default:
        break;
    }
    return EGameWindow::WindowProc(message, wParam, lParam);
}

void CStereoView::OnCenter() {
    // Shows no effect while stretch is on, as CalcDestRect tries stretch first.
    state_.centre = !state_.centre;
    Invalidate(TRUE);
}

void CStereoView::OnUpdateCenter(CCmdUI* ui) {
    ui->SetCheck(state_.centre);
}
