// Frame windows: loaded from resources, the first pane filling the client area, commands
// routed to the application after the frame, menu items updated before a pop-up opens.
#include "host/framework.h"

// Builds a frame window from the resources that share one id and keeps its first pane stretched
// over the client area. LoadFrame creates the window through Create, then loads the accelerators
// that PreTranslateMessage uses and lays out the pane. Later size and focus messages are passed on
// to that pane, and commands and menu updates are offered to the frame's handlers.
IMPLEMENT_DYNAMIC(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_SIZE()
ON_WM_SETFOCUS()
ON_WM_CLOSE()
ON_WM_INITMENUPOPUP()
END_MESSAGE_MAP()

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

// The id names the title string, icon, menu and accelerator table alike. A missing menu or a
// failed window gives FALSE; a missing icon or accelerator table does not.
BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
    HINSTANCE instance = AfxGetResourceHandle();
    const LPCSTR name = MAKEINTRESOURCEA(static_cast<WORD>(id));
    char title[256] = {};
    LoadStringA(instance, id, title, sizeof title);
    m_strTitle = title;
    // Only the part before the first newline becomes the title: "Editor\nText" gives "Editor".
    // Without a newline, find returns npos and the whole string stays.
    m_strTitle = m_strTitle.substr(0, m_strTitle.find('\n'));
    HICON icon = LoadIconA(instance, name);
    const LPCSTR className =
        AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursorA(nullptr, IDC_ARROW),
                            reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), icon);
    if (!Create(className, m_strTitle.c_str(), style, rectDefault, parent, name, 0, context))
        return FALSE;
    m_hAccelTable = LoadAcceleratorsA(instance, name);
    // The icon shows whatever class PreCreateWindow chose.
    if (icon) {
        SetIcon(icon, TRUE);
        SetIcon(icon, FALSE);
    }
    RecalcLayout();
    return TRUE;
}

BOOL CFrameWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                       CWnd* parent, LPCSTR menuName, DWORD exStyle, CCreateContext*) {
    HMENU menu = nullptr;
    // A null name means a frame without a menu, while a name that cannot be loaded fails before
    // any window is made.
    if (menuName && !(menu = LoadMenuA(AfxGetResourceHandle(), menuName)))
        return FALSE;
    m_hMenuDefault = menu;
    // Unsigned arithmetic wraps where int would overflow. For rectDefault, 0 - 0x80000000 is
    // 0x80000000 again, so the width comes out as CW_USEDEFAULT.
    const auto width =
        static_cast<int>(static_cast<UINT>(rect.right) - static_cast<UINT>(rect.left));
    const auto height =
        static_cast<int>(static_cast<UINT>(rect.bottom) - static_cast<UINT>(rect.top));
    if (!CreateEx(exStyle, className, windowName, style, rect.left, rect.top, width, height,
                  parent ? parent->m_hWnd : nullptr, menu)) {
        // Gone with a window that was made and destroyed, else still ours.
        ::DestroyMenu(menu);
        m_hMenuDefault = nullptr;
        return FALSE;
    }
    return TRUE;
}

void CFrameWnd::RecalcLayout(BOOL) {
    // The pane is found by its child id at each call, so a frame without one is simply left alone.
    // A client rectangle starts at 0,0, which makes right and bottom its width and height.
    HWND pane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST);
    RECT client{};
    if (pane && ::GetClientRect(m_hWnd, &client))
        ::SetWindowPos(pane, nullptr, 0, 0, client.right, client.bottom,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    // Fills in a class only when the caller named none; LoadFrame brings its own, with the icon.
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                                           LoadCursorA(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    cs.dwExStyle |= WS_EX_CLIENTEDGE;
    return TRUE;
}

// Only keyboard messages are tried, and only once a table is loaded. TRUE means the key was turned
// into a command and must not be dispatched as well.
BOOL CFrameWnd::PreTranslateMessage(MSG* pMsg) {
    return pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hAccelTable &&
           TranslateAcceleratorA(m_hWnd, m_hAccelTable, pMsg);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// The frame deletes itself with its window, so it must be allocated with new, and pointers to it
// are dead afterwards.
void CFrameWnd::PostNcDestroy() {
    delete this;
}

int CFrameWnd::OnCreate(LPCREATESTRUCT cs) {
    return CWnd::OnCreate(cs);
}

void CFrameWnd::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    // A minimized frame has no useful client area, so the pane keeps its size until the frame is
    // restored.
    if (type != SIZE_MINIMIZED)
        RecalcLayout();
}

void CFrameWnd::OnSetFocus(CWnd* oldWindow) {
    // Hands the focus to the pane so that keys reach it rather than the frame.
    if (HWND pane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST))
        ::SetFocus(pane);
    else
        CWnd::OnSetFocus(oldWindow);
}

void CFrameWnd::OnClose() {
    DestroyWindow();
}

void CFrameWnd::OnActivateApp(BOOL active, DWORD threadId) {
    CWnd::OnActivateApp(active, threadId);
}

void CFrameWnd::OnInitMenuPopup(CMenu* popup, UINT, BOOL systemMenu) {
    // The window's own system menu is not updated here.
    if (systemMenu || !popup)
        return;
    CCmdUI state;
    state.m_pMenu = popup;
    state.m_nIndexMax = popup->GetMenuItemCount();
    for (UINT i = 0; i < state.m_nIndexMax; ++i) {
        state.m_nIndex = i;
        // GetMenuItemID gives 0 for a separator and -1 for an item that opens a pop-up, the two
        // values skipped below.
        state.m_nID = popup->GetMenuItemID(static_cast<int>(i));
        // Separators and pop-ups have no command of their own.
        if (state.m_nID == 0 || state.m_nID == static_cast<UINT>(-1))
            continue;
        // The framework's system commands are left alone.
        state.DoUpdate(this, m_bAutoMenuEnable && state.m_nID < 0xF000);
    }
}
