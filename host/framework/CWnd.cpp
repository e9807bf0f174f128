// Run-time classes, command targets and framework windows: the window procedure that
// hands each message to its window's object, message maps and command routing.
#include "host/framework.h"

#include "host/kernel.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// Guards the handle map, which windows of all threads share. Attach, Detach and
// FromHandlePermanent each take it just for the map access, never while a handler runs.
std::mutex g_windowLock;
std::unordered_map<HWND, CWnd*>& Windows() {
    // Never freed, so window objects destroyed during program exit can still look themselves up.
    static auto* windows = new std::unordered_map<HWND, CWnd*>;
    return *windows;
}

// The object whose window is being made on this thread, until its first message.
thread_local CWnd* t_creating = nullptr;

// A copy of one message's parameters, kept so that CWnd::Default can pass the message on
// unchanged.
struct Current {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// The messages being handled on this thread, innermost last.
thread_local std::vector<Current> t_current;

} // namespace

// The framework's own access to windows' insides.
struct WindowDispatch {
    static void Attach(CWnd* window, HWND handle) {
        window->m_hWnd = handle;
        std::lock_guard guard(g_windowLock);
        Windows()[handle] = window;
    }

    static void Detach(CWnd* window) {
        {
            std::lock_guard guard(g_windowLock);
            // The entry goes only if it still names this object, so another object registered for
            // the same handle keeps its place. The handle is cleared last because this lookup
            // needs it.
            auto found = Windows().find(window->m_hWnd);
            if (found != Windows().end() && found->second == window)
                Windows().erase(found);
        }
        window->m_hWnd = nullptr;
    }

    // Finds the object for a handle. The first message of a new window comes before
    // CreateWindowExA returns, so an unknown handle is given to the object waiting in t_creating.
    // Null means the window has no object.
    static CWnd* Claim(HWND handle) {
        if (CWnd* window = CWnd::FromHandlePermanent(handle))
            return window;
        CWnd* window = t_creating;
        if (!window)
            return nullptr;
        // Cleared before the message is handled, or a child window made by the handler would be
        // claimed by the same object.
        t_creating = nullptr;
        Attach(window, handle);
        return window;
    }

    // Runs the object's procedure; `defaulted` tells whether a dialog left the message.
    static LRESULT Run(CWnd* window, HWND handle, UINT message, WPARAM wParam, LPARAM lParam,
                       bool* defaulted) {
        auto* dialog = dynamic_cast<CDialog*>(window);
        // Reset for each message, or an earlier message's answer would carry over.
        if (dialog)
            dialog->defaulted_ = false;
        // Handlers can send further messages, which come back through here. Each pushes its own
        // entry and pops it afterwards, so the outer handler finds its own message on top again.
        t_current.push_back(Current{message, wParam, lParam});
        const LRESULT result = window->WindowProc(message, wParam, lParam);
        t_current.pop_back();
        if (defaulted)
            *defaulted = dialog && dialog->defaulted_;
        // WM_NCDESTROY is the last message a window gets, so the object gives up the handle once
        // its handler has run. PostNcDestroy comes last because an override may delete the object;
        // nothing may touch it afterwards.
        if (message == WM_NCDESTROY && CWnd::FromHandlePermanent(handle) == window) {
            Detach(window);
            // A window whose creation failed leaves its object to the one who made it.
            if (!window->creating_)
                window->PostNcDestroy();
        }
        return result;
    }
};

// The procedure of every class AfxRegisterWndClass registers and of windows CreateEx takes over.
// Windows without an object get the system's default handling.
LRESULT FrameworkWindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* window = WindowDispatch::Claim(handle);
    if (!window)
        return DefWindowProcA(handle, message, wParam, lParam);
    return WindowDispatch::Run(window, handle, message, wParam, lParam, nullptr);
}

// A dialog procedure returns whether it handled the message, not the message's result, so the two
// are passed separately here.
INT_PTR FrameworkDialogProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* window = WindowDispatch::Claim(handle);
    if (!window)
        return FALSE;
    bool defaulted = false;
    const LRESULT result = WindowDispatch::Run(window, handle, message, wParam, lParam, &defaulted);
    // For WM_INITDIALOG the return value itself matters: it tells the dialog manager whether to
    // set the default focus.
    if (message == WM_INITDIALOG)
        return result;
    if (defaulted)
        return FALSE;
    // The dialog manager hands this stored value to the sender as the message's result.
    SetWindowLongPtrA(handle, DWLP_MSGRESULT, result);
    return TRUE;
}

// Runs a dialog through the host's dialog manager for its object, which its first message
// attaches.
INT_PTR RunFrameworkDialog(CWnd* dialog, const DIALOG_RESOURCE* resource, HWND owner) {
    // The previous waiting object is restored afterwards, so a dialog can be run while another
    // window is being created, and a dialog that never got a message leaves no claim behind.
    CWnd* previous = t_creating;
    t_creating = dialog;
    const INT_PTR result =
        DialogBoxIndirectParamA(AfxGetResourceHandle(), resource, owner, FrameworkDialogProc, 0);
    t_creating = previous;
    return result;
}

// ---- run-time classes and command targets --------------------------------------------------

const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

// Walks the chain of bases beginning with the class itself, so a class counts as derived from
// itself.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* type = this; type; type = type->m_pBaseClass)
        if (type == base)
            return TRUE;
    return FALSE;
}

const CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

BOOL CObject::IsKindOf(const CRuntimeClass* type) const {
    return GetRuntimeClass()->IsDerivedFrom(type);
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const MessageMap* CCmdTarget::GetThisMessageMap() {
    // A null handler ends every entry table. This root map has only that end mark and no base,
    // which is where the searches through the maps stop.
    static const MessageMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const MessageMapEntry* CCmdTarget::FindMessageEntry(UINT message) const {
    // The most derived map is searched first, so a class's entry hides its base's for the same
    // message. WM_COMMAND entries are left to OnCmdMsg, which also compares the id and the code.
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr)
        for (const MessageMapEntry* entry = map->entries; entry->handler; ++entry)
            if (entry->message == message && message != WM_COMMAND)
                return entry;
    return nullptr;
}

// Routes a command through the maps from the most derived class to the root. With pHandlerInfo the
// handler is only reported, which is how CCmdUI::DoUpdate tests whether a command is handled
// without running it.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr)
        for (const MessageMapEntry* entry = map->entries; entry->handler; ++entry) {
            // An entry covers firstId to lastId, both included, for one notification code.
            if (entry->message != WM_COMMAND || entry->code != nCode || nID < entry->firstId ||
                nID > entry->lastId)
                continue;
            if (pHandlerInfo) {
                pHandlerInfo->pTarget = this;
                pHandlerInfo->handler = entry->handler;
            } else {
                entry->handler(this, nID, 0, pExtra);
            }
            // The first match ends the search, whatever its handler did.
            return TRUE;
        }
    return FALSE;
}

// ---- windows -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
ON_WM_NCDESTROY()
END_MESSAGE_MAP()

LPCSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
    static std::mutex lock;
    // Elements of a set never move and this one is never freed, so the returned name stays valid
    // for good.
    static auto* names = new std::set<std::string>;
    char name[96];
    // The name is built from all four arguments, so equal requests share one window class and
    // different ones get separate classes.
    std::snprintf(name, sizeof name, "FrameworkWindow:%x:%p:%p:%p", classStyle,
                  static_cast<void*>(cursor), static_cast<void*>(background),
                  static_cast<void*>(icon));
    // Held through the registration, so a second thread cannot receive the name before the class
    // exists.
    std::lock_guard guard(lock);
    auto [at, added] = names->insert(name);
    if (added) {
        WNDCLASSA windowClass{};
        windowClass.style = classStyle;
        windowClass.lpfnWndProc = FrameworkWindowProc;
        windowClass.hInstance = AfxGetInstanceHandle();
        windowClass.hIcon = icon;
        windowClass.hCursor = cursor;
        windowClass.hbrBackground = background;
        windowClass.lpszClassName = at->c_str();
        RegisterClassA(&windowClass);
    }
    return at->c_str();
}

CWnd::~CWnd() {
    if (m_hWnd && IsWindow(m_hWnd)) {
        HWND handle = m_hWnd;
        // Detached before the window is destroyed: by now the derived parts of the object are
        // gone, so the messages of destruction must not reach its handlers.
        WindowDispatch::Detach(this);
        ::DestroyWindow(handle);
    }
}

// Unlike CMenu::FromHandle this makes no wrapper; a window without a framework object gives null.
CWnd* CWnd::FromHandle(HWND window) {
    return FromHandlePermanent(window);
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
    std::lock_guard guard(g_windowLock);
    auto found = Windows().find(window);
    return found == Windows().end() ? nullptr : found->second;
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, CCreateContext*) {
    return CreateEx(0, className, windowName, style, rect, parent, id, nullptr);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, LPVOID parameter) {
    // Widths in unsigned arithmetic: the default rectangle's extent is CW_USEDEFAULT itself.
    const auto width =
        static_cast<int>(static_cast<UINT>(rect.right) - static_cast<UINT>(rect.left));
    // With top at 0x80000000 and bottom at 0 the difference wraps to 0x80000000 again, where
    // signed arithmetic would overflow.
    const auto height =
        static_cast<int>(static_cast<UINT>(rect.bottom) - static_cast<UINT>(rect.top));
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, width, height,
                    parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), parameter);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU idOrMenu, LPVOID parameter) {
    // The values follow the structure's member order, in which height comes before width and y
    // before x.
    CREATESTRUCT cs{parameter, AfxGetInstanceHandle(),   idOrMenu,   parent,    height, width, y,
                    x,         static_cast<LONG>(style), windowName, className, exStyle};
    // An override may change any field or refuse the window, so the creation below reads cs and
    // not the arguments.
    if (!PreCreateWindow(cs))
        return FALSE;
    // Creation can nest, when a handler makes a child window, so the outer waiting object is kept
    // and put back.
    CWnd* previous = t_creating;
    t_creating = this;
    // While this is set, a window destroyed halfway through a failed creation does not trigger
    // PostNcDestroy, which might delete an object the caller still holds.
    creating_ = true;
    HWND made = CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName,
                                static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx, cs.cy,
                                cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    creating_ = false;
    t_creating = previous;
    if (!made)
        return FALSE;
    if (!FromHandlePermanent(made)) {
        // A class of someone else's: the framework takes over its procedure.
        WindowDispatch::Attach(this, made);
        // A system class such as a button never calls FrameworkWindowProc during creation, so no
        // message claimed the object. Its old procedure is kept for DefWindowProc, which would
        // otherwise lose the control's own behaviour.
        m_pfnSuper = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(made, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FrameworkWindowProc)));
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd && ::DestroyWindow(m_hWnd);
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    // Without a class name the window gets a shared class with double clicks, the arrow cursor and
    // the background and icon AfxRegisterWndClass defaults to.
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW));
    return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

// Message maps come first; what they leave goes to the default procedure.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

// A window taken over from another class falls back on that class's procedure, the rest on the
// system's.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_pfnSuper ? CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam)
                      : ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // Commands go by id and code through OnCommand. One that nobody handles returns FALSE and so
    // still reaches the default procedure.
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *pResult = 1;
        return TRUE;
    }
    const MessageMapEntry* entry = FindMessageEntry(message);
    if (!entry)
        return FALSE;
    *pResult = entry->handler(this, wParam, lParam, nullptr);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Menus (0) and accelerators (1) send commands; controls their notification codes.
    const int code = lParam ? HIWORD(wParam) : CN_COMMAND;
    return OnCmdMsg(LOWORD(wParam), code, nullptr, nullptr);
}

void CWnd::PostNcDestroy() {}

// Repeats the innermost message on this thread with the parameters it arrived with, so arguments a
// handler changed have no effect. Outside a message, or once the handle is cleared, it returns 0.
LRESULT CWnd::Default() {
    if (t_current.empty() || !m_hWnd)
        return 0;
    // Copied because default handling may send nested messages, which grow t_current and could
    // move its elements.
    const Current current = t_current.back();
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

// This and the base handlers below ignore their decoded arguments and let Default pass on the
// original message. An override that does not call its base thus suppresses the default handling.
int CWnd::OnCreate(LPCREATESTRUCT) {
    return static_cast<int>(Default());
}

void CWnd::OnDestroy() {
    Default();
}

void CWnd::OnNcDestroy() {
    // The main window's end is the program's.
    CWinApp* app = AfxGetApp();
    // The pointer is cleared so nobody reaches the dying window through the application; the
    // posted quit message ends CWinApp::Run.
    if (app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    Default();
}

void CWnd::OnPaint() {
    Default();
}

BOOL CWnd::OnEraseBkgnd(CDC*) {
    return static_cast<BOOL>(Default());
}

void CWnd::OnSize(UINT, int, int) {
    Default();
}

void CWnd::OnMove(int, int) {
    Default();
}

void CWnd::OnSetFocus(CWnd*) {
    Default();
}

void CWnd::OnKillFocus(CWnd*) {
    Default();
}

// The default handling destroys the window, so an override can keep it open by not calling this.
void CWnd::OnClose() {
    Default();
}

void CWnd::OnActivateApp(BOOL, DWORD) {
    Default();
}

void CWnd::OnTimer(UINT_PTR) {
    Default();
}

void CWnd::OnDropFiles(HDROP) {
    Default();
}

void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}

void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}

void CWnd::OnChar(UINT, UINT, UINT) {
    Default();
}

void CWnd::OnSysKeyDown(UINT, UINT, UINT) {
    Default();
}

void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}

void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}

void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}

void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}

void CWnd::OnRButtonDown(UINT, CPoint) {
    Default();
}

void CWnd::OnRButtonUp(UINT, CPoint) {
    Default();
}

void CWnd::OnInitMenuPopup(CMenu*, UINT, BOOL) {
    Default();
}

BOOL CWnd::ShowWindow(int command) {
    return ::ShowWindow(m_hWnd, command);
}

void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}

void CWnd::Invalidate(BOOL erase) {
    ::InvalidateRect(m_hWnd, nullptr, erase);
}

void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) {
    ::InvalidateRect(m_hWnd, rect, erase);
}

void CWnd::GetClientRect(LPRECT rect) const {
    ::GetClientRect(m_hWnd, rect);
}

void CWnd::GetWindowRect(LPRECT rect) const {
    ::GetWindowRect(m_hWnd, rect);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

// Centres over the alternate, else the parent, else the main window, else the whole primary
// screen.
void CWnd::CenterWindow(CWnd* alternate) {
    CWnd* over = alternate ? alternate : GetParent();
    if (!over) {
        CWnd* main = AfxGetMainWnd();
        // The main window is not centred over itself; it falls back to the screen.
        over = main != this ? main : nullptr;
    }
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (over && over->m_hWnd)
        over->GetWindowRect(&area);
    RECT own{};
    GetWindowRect(&own);
    // With an area from 100 to 900 and a window 300 wide, the left edge is 100 + (800 - 300) / 2 =
    // 350. A window wider than the area sticks out evenly: at 1000 wide it starts at 0.
    const int width = own.right - own.left, height = own.bottom - own.top;
    ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns the window that had the focus before, or null if there was none or it has no framework
// object.
CWnd* CWnd::SetFocus() {
    return FromHandle(::SetFocus(m_hWnd));
}

BOOL CWnd::GetWindowPlacement(WINDOWPLACEMENT* placement) const {
    return ::GetWindowPlacement(m_hWnd, placement);
}

BOOL CWnd::SetWindowPlacement(const WINDOWPLACEMENT* placement) {
    return ::SetWindowPlacement(m_hWnd, placement);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC routine) {
    return ::SetTimer(m_hWnd, id, elapse, routine);
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    return ::KillTimer(m_hWnd, id);
}

void CWnd::DragAcceptFiles(BOOL accept) {
    ::DragAcceptFiles(m_hWnd, accept);
}

void CWnd::SetWindowText(LPCSTR text) {
    ::SetWindowTextA(m_hWnd, text);
}

int CWnd::GetWindowText(LPSTR text, int size) const {
    return ::GetWindowTextA(m_hWnd, text, size);
}

DWORD CWnd::GetStyle() const {
    return static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const {
    return static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE));
}

// Null can also mean that the parent exists but has no framework object.
CWnd* CWnd::GetParent() const {
    return FromHandle(::GetParent(m_hWnd));
}

// A control made from a dialog template gives null unless an object has been attached to it.
CWnd* CWnd::GetDlgItem(int id) const {
    return FromHandle(::GetDlgItem(m_hWnd, id));
}

int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}

BOOL CWnd::EnableWindow(BOOL enable) {
    return ::EnableWindow(m_hWnd, enable);
}

BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}

// Returns the icon that was set before, which stays the caller's to manage.
HICON CWnd::SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                                                  reinterpret_cast<LPARAM>(icon)));
}

// The wrapper belongs to the cache in CMenu::FromHandle.
CMenu* CWnd::GetMenu() const {
    HMENU menu = ::GetMenu(m_hWnd);
    return menu ? CMenu::FromHandle(menu) : nullptr;
}

void CWnd::DrawMenuBar() {
    ::DrawMenuBar(m_hWnd);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    // The application's name stands in for a null caption; the empty string avoids the system's
    // own title for null.
    if (!caption)
        caption = AfxGetApp() && AfxGetApp()->m_pszAppName ? AfxGetApp()->m_pszAppName : "";
    return ::MessageBoxA(m_hWnd, text, caption, type);
}
