/*
 * Builds the application object and a frame window that holds one stereo view as its pane. The
 * application's constructor registers the resources and starts the script side, so that
 * InitInstance can load the frame from them. The frame offers commands to the view before itself
 * and passes on focus, moves and the loss of activation. Its rectangle goes round through the
 * profile: OnClose writes the four numbers that PreCreateWindow reads at the next start.
 */
#include "app/MainFrame.h"

#include "app/WindowPlacement.h"
#include "app/resource.h"
#include "runtime/KMWLibrary.h"
#include "script/compiler/ZUNCompiler.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/runtime/environment/LibraryEnvironment.h"

#include <cstdlib>

namespace {
constexpr const char* kWindowSection = "Window";
} // namespace

IMPLEMENT_DYNAMIC(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_SETFOCUS()
ON_WM_CLOSE()
ON_WM_ACTIVATEAPP()
END_MESSAGE_MAP()

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs))
        return FALSE;
    cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
    cs.lpszClass = AfxRegisterWndClass(0);
    CWinApp* app = AfxGetApp();
    // A value missing from the profile falls back to the one already in cs, so a first run keeps
    // the framework's defaults, which may be CW_USEDEFAULT.
    cs.x = static_cast<int>(app->GetProfileInt(kWindowSection, "x", cs.x));
    cs.y = static_cast<int>(app->GetProfileInt(kWindowSection, "y", cs.y));
    cs.cx = static_cast<int>(app->GetProfileInt(kWindowSection, "cx", cs.cx));
    cs.cy = static_cast<int>(app->GetProfileInt(kWindowSection, "cy", cs.cy));
    // The screens may have changed since the rectangle was stored.
    if (cs.x != CW_USEDEFAULT && cs.y != CW_USEDEFAULT && cs.cx != CW_USEDEFAULT &&
        cs.cy != CW_USEDEFAULT) {
        // cs holds a size but the RECT wants edges: x 100 and cx 800 make right 900. The rectangle
        // is moved, not resized, so cx and cy stay as read.
        const RECT placed = KeepRectOnScreen(RECT{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy});
        cs.x = placed.left;
        cs.y = placed.top;
    }
    return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    // The empty rectangle does not matter: the frame's layout stretches the pane with this id over
    // its client area.
    return m_wndView.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(0, 0, 0, 0),
                            this, AFX_IDW_PANE_FIRST, nullptr)
               ? 0
               : -1;
}

void CMainFrame::OnSetFocus(CWnd*) {
    m_wndView.SetFocus();
}

BOOL CMainFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    // Menu commands arrive at the frame; without this step the view's handlers for the View menu
    // would not be reached.
    if (m_wndView.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The interleaved modes depend on where the window lies on the screen.
    if (message == WM_MOVE) {
        // A child window gets no WM_MOVE when its parent moves, so the frame passes its own on.
        // The answer is dropped and the frame still handles the message.
        if (IDovrelTable* view = m_wndView.GetStereoView()) {
            LRESULT ignored = 0;
            view->FilterWindowMessage(view, m_hWnd, message, wParam, lParam, &ignored);
            m_wndView.Invalidate(FALSE);
        }
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

void CMainFrame::OnActivateApp(BOOL active, DWORD threadId) {
    CFrameWnd::OnActivateApp(active, threadId);
    if (!active && m_wndView.GetDisplayMode() == ViewModeFullScreen && m_wndView.GetStereoView())
        m_wndView.SetDisplayMode(ViewModePlain);
}

void CMainFrame::OnClose() {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // rcNormalPosition is the restored rectangle even while the window is maximised or minimised,
    // so neither state ends up stored as a size.
    if (GetWindowPlacement(&placement)) {
        CWinApp* app = AfxGetApp();
        const RECT& r = placement.rcNormalPosition;
        app->WriteProfileInt(kWindowSection, "x", r.left);
        app->WriteProfileInt(kWindowSection, "y", r.top);
        app->WriteProfileInt(kWindowSection, "cx", r.right - r.left);
        app->WriteProfileInt(kWindowSection, "cy", r.bottom - r.top);
    }
    CFrameWnd::OnClose();
}

BEGIN_MESSAGE_MAP(CDovrelApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
END_MESSAGE_MAP()

CDovrelApp::CDovrelApp() {
    RegisterDovrelResources();
    kmwInitializeLibrary();
    ZUNInstallConstantEvaluator();
    InstallScriptLibrary();
    InitializeLibraryEnvironment(2, nullptr);
}

BOOL CDovrelApp::InitInstance() {
    Enable3dControlsStatic();
    SetRegistryKey("Varok-soft");
    auto* frame = new CMainFrame;
    m_pMainWnd = frame;
    frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr);
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    // For tests of the whole program: start, show the window, close it again.
    if (const char* exitAfterStart = std::getenv("DOVREL_EXIT_AFTER_START");
        exitAfterStart && *exitAfterStart == '1')
        frame->PostMessage(WM_CLOSE);
    // A posted close waits in the queue until the message loop runs, so startup finishes first and
    // the close then goes through OnClose.
    return TRUE;
}

void CDovrelApp::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
