// The application framework programs are written in, in its classic form: one application
// object (CWinApp) with its message loop, accelerators and profile; frame windows loaded
// from resources (menu, accelerators, icon, title) whose first pane fills the client area;
// child windows (CWnd) with message maps and an overridable window procedure; dialogs from
// templates (CDialog); command routing with update handlers that set menu marks before a
// pop-up opens; and thin device-context and menu wrappers.
//
// A window made through CWnd is attached to its object from its first message until
// WM_NCDESTROY; unknown handles map to no object (FromHandle answers null). Frames delete
// themselves when their window is destroyed (PostNcDestroy), except a frame whose
// creation failed, which stays for its owner to delete.
#pragma once

#include "host/dialogbox.h"
#include "host/menus.h"
#include "host/registry.h"
#include "host/resources.h"
#include "host/shell.h"
#include "host/user.h"

#include <string>

using CREATESTRUCT = CREATESTRUCTA;
using LPCREATESTRUCT = CREATESTRUCTA*;

// The framework's identifiers.
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
constexpr UINT AFX_IDS_APP_TITLE = 0xE000;
constexpr UINT ID_EDIT_COPY = 0xE122;
constexpr UINT ID_EDIT_CUT = 0xE123;
constexpr UINT ID_EDIT_PASTE = 0xE125;
constexpr UINT ID_EDIT_UNDO = 0xE12B;
constexpr UINT ID_APP_ABOUT = 0xE140;
constexpr UINT ID_APP_EXIT = 0xE141;
constexpr UINT ID_NEXT_PANE = 0xE150;
constexpr UINT ID_PREV_PANE = 0xE151;
// Frame style: the title is the frame's resource title.
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;

constexpr int CN_COMMAND = 0;
constexpr int CN_UPDATE_COMMAND_UI = -1;

class CCmdTarget;
class CCmdUI;
class CDC;
class CMenu;
class CWinApp;
class CWnd;
struct CCreateContext {};

// ---- run-time classes -------------------------------------------------------------------------

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(name) (&name::class##name)
#define DECLARE_DYNAMIC(name)                                                                      \
public:                                                                                            \
    static const CRuntimeClass class##name;                                                        \
    const CRuntimeClass* GetRuntimeClass() const override;
#define IMPLEMENT_DYNAMIC(name, base)                                                              \
    const CRuntimeClass name::class##name = {#name, RUNTIME_CLASS(base)};                          \
    const CRuntimeClass* name::GetRuntimeClass() const {                                           \
        return &name::class##name;                                                                 \
    }

class CObject {
public:
    static const CRuntimeClass classCObject;
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* type) const;

    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

protected:
    CObject() = default;
};

// ---- geometry -----------------------------------------------------------------------------

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x, int y) : POINT{x, y} {}
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx, int cy) : SIZE{cx, cy} {}
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
    BOOL PtInRect(POINT p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// ---- message maps --------------------------------------------------------------------------

// A handler: the target, the message's parameters (a command's identifier in wParam) and,
// for an update handler, the CCmdUI.
using MessageHandler = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, void* extra);

struct MessageMapEntry {
    UINT message; // WM_COMMAND for commands and update handlers
    int code;     // CN_COMMAND or CN_UPDATE_COMMAND_UI for commands
    UINT firstId;
    UINT lastId;
    MessageHandler handler;
};

struct MessageMap {
    const MessageMap* (*base)();
    const MessageMapEntry* entries; // ended by a null handler
};

// What OnCmdMsg found when asked only whether a handler exists.
struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget;
    MessageHandler handler;
};

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const MessageMap* GetThisMessageMap();                                                  \
    const MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const MessageMap* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const MessageMap* theClass::GetThisMessageMap() {                                              \
        [[maybe_unused]] typedef theClass ThisClass;                                               \
        typedef baseClass TheBaseClass;                                                            \
        static const MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, 0, nullptr }                                                                        \
    }                                                                                              \
    ;                                                                                              \
    static const MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};                     \
    return &map;                                                                                   \
    }

// One entry: the body runs with self_ (the object), wParam_, lParam_ and extra_.
#define MESSAGE_ENTRY_(message, code, first, last, ...)                                            \
    {message, code, first, last,                                                                   \
     [](CCmdTarget* target_, WPARAM wParam_, LPARAM lParam_, void* extra_) -> LRESULT {            \
         [[maybe_unused]] auto* self_ = static_cast<ThisClass*>(target_);                          \
         (void)wParam_;                                                                            \
         (void)lParam_;                                                                            \
         (void)extra_;                                                                             \
         __VA_ARGS__                                                                               \
     }},

// Handlers by the usual signatures; the *_MESSAGE forms take any message with that signature.
#define ON_KEY_MESSAGE(message, function)                                                          \
    MESSAGE_ENTRY_(message, 0, 0, 0,                                                               \
                   self_->function(static_cast<UINT>(wParam_), LOWORD(lParam_), HIWORD(lParam_));  \
                   return 0;)
#define ON_MOUSE_MESSAGE(message, function)                                                        \
    MESSAGE_ENTRY_(message, 0, 0, 0,                                                               \
                   self_->function(static_cast<UINT>(wParam_),                                     \
                                   CPoint(GET_X_LPARAM(lParam_), GET_Y_LPARAM(lParam_)));          \
                   return 0;)
#define ON_VOID_MESSAGE_(message, function)                                                        \
    MESSAGE_ENTRY_(message, 0, 0, 0, self_->function(); return 0;)

#define ON_MESSAGE(message, function)                                                              \
    MESSAGE_ENTRY_(message, 0, 0, 0, return self_->function(wParam_, lParam_);)
#define ON_WM_CREATE()                                                                             \
    MESSAGE_ENTRY_(WM_CREATE, 0, 0, 0,                                                             \
                   return self_->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam_));)
#define ON_WM_DESTROY() ON_VOID_MESSAGE_(WM_DESTROY, OnDestroy)
#define ON_WM_NCDESTROY() ON_VOID_MESSAGE_(WM_NCDESTROY, OnNcDestroy)
#define ON_WM_PAINT() ON_VOID_MESSAGE_(WM_PAINT, OnPaint)
#define ON_WM_CLOSE() ON_VOID_MESSAGE_(WM_CLOSE, OnClose)
#define ON_WM_ERASEBKGND()                                                                         \
    MESSAGE_ENTRY_(WM_ERASEBKGND, 0, 0, 0, CDC dc_(reinterpret_cast<HDC>(wParam_));                \
                   return self_->OnEraseBkgnd(&dc_);)
#define ON_WM_SIZE()                                                                               \
    MESSAGE_ENTRY_(WM_SIZE, 0, 0, 0,                                                               \
                   self_->OnSize(static_cast<UINT>(wParam_), LOWORD(lParam_), HIWORD(lParam_));    \
                   return 0;)
#define ON_WM_MOVE()                                                                               \
    MESSAGE_ENTRY_(WM_MOVE, 0, 0, 0, self_->OnMove(GET_X_LPARAM(lParam_), GET_Y_LPARAM(lParam_));  \
                   return 0;)
#define ON_WM_SETFOCUS()                                                                           \
    MESSAGE_ENTRY_(WM_SETFOCUS, 0, 0, 0,                                                           \
                   self_->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam_)));           \
                   return 0;)
#define ON_WM_KILLFOCUS()                                                                          \
    MESSAGE_ENTRY_(WM_KILLFOCUS, 0, 0, 0,                                                          \
                   self_->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam_)));          \
                   return 0;)
#define ON_WM_ACTIVATEAPP()                                                                        \
    MESSAGE_ENTRY_(WM_ACTIVATEAPP, 0, 0, 0,                                                        \
                   self_->OnActivateApp(static_cast<BOOL>(wParam_), static_cast<DWORD>(lParam_));  \
                   return 0;)
#define ON_WM_TIMER()                                                                              \
    MESSAGE_ENTRY_(WM_TIMER, 0, 0, 0, self_->OnTimer(static_cast<UINT_PTR>(wParam_)); return 0;)
#define ON_WM_DROPFILES()                                                                          \
    MESSAGE_ENTRY_(WM_DROPFILES, 0, 0, 0, self_->OnDropFiles(reinterpret_cast<HDROP>(wParam_));    \
                   return 0;)
#define ON_WM_INITMENUPOPUP()                                                                      \
    MESSAGE_ENTRY_(WM_INITMENUPOPUP, 0, 0, 0,                                                      \
                   self_->OnInitMenuPopup(CMenu::FromHandle(reinterpret_cast<HMENU>(wParam_)),     \
                                          LOWORD(lParam_), HIWORD(lParam_));                       \
                   return 0;)
#define ON_WM_KEYDOWN() ON_KEY_MESSAGE(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() ON_KEY_MESSAGE(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() ON_KEY_MESSAGE(WM_CHAR, OnChar)
#define ON_WM_SYSKEYDOWN() ON_KEY_MESSAGE(WM_SYSKEYDOWN, OnSysKeyDown)
#define ON_WM_MOUSEMOVE() ON_MOUSE_MESSAGE(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() ON_MOUSE_MESSAGE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() ON_MOUSE_MESSAGE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() ON_MOUSE_MESSAGE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() ON_MOUSE_MESSAGE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() ON_MOUSE_MESSAGE(WM_RBUTTONUP, OnRButtonUp)

#define ON_COMMAND(id, function)                                                                   \
    MESSAGE_ENTRY_(WM_COMMAND, CN_COMMAND, id, id, self_->function(); return 0;)
#define ON_COMMAND_RANGE(first, last, function)                                                    \
    MESSAGE_ENTRY_(WM_COMMAND, CN_COMMAND, first, last,                                            \
                   self_->function(static_cast<UINT>(wParam_));                                    \
                   return 0;)
#define ON_UPDATE_COMMAND_UI(id, function)                                                         \
    MESSAGE_ENTRY_(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, id,                                       \
                   self_->function(static_cast<CCmdUI*>(extra_));                                  \
                   return 0;)
#define ON_UPDATE_COMMAND_UI_RANGE(first, last, function)                                          \
    MESSAGE_ENTRY_(WM_COMMAND, CN_UPDATE_COMMAND_UI, first, last,                                  \
                   self_->function(static_cast<CCmdUI*>(extra_));                                  \
                   return 0;)

// ---- command targets -----------------------------------------------------------------------

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Runs (or with pHandlerInfo only finds) the handler of the command or update that the
    // maps, most derived first, hold; FALSE when none does.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;
    // The first entry for a window message, most derived map first.
    const MessageMapEntry* FindMessageEntry(UINT message) const;
};

// The state of one menu item (or other command user interface) an update handler sets.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    UINT m_nIndexMax = 0;
    CMenu* m_pMenu = nullptr;
    CMenu* m_pSubMenu = nullptr;
    CWnd* m_pOther = nullptr;
    BOOL m_bEnableChanged = FALSE;

    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    // A radio mark, or none.
    virtual void SetRadio(BOOL on = TRUE);
    // Runs the target's update handler; without one, and when asked, enables the item only
    // if a command handler exists.
    BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);
};

// ---- menus and device contexts -----------------------------------------------------------

class CMenu : public CObject {
public:
    HMENU m_hMenu = nullptr;

    CMenu() = default;
    ~CMenu() override;
    // The thread's wrapper of a menu handle; it does not own the menu.
    static CMenu* FromHandle(HMENU menu);

    BOOL LoadMenu(UINT id);
    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL Attach(HMENU menu);
    HMENU Detach();
    BOOL DestroyMenu();
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }

    BOOL AppendMenu(UINT flags, UINT_PTR idOrPopup = 0, LPCSTR text = nullptr);
    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;
    CMenu* GetSubMenu(int position) const;
    UINT GetMenuState(UINT item, UINT flags) const;
    UINT CheckMenuItem(UINT item, UINT check);
    BOOL CheckMenuRadioItem(UINT first, UINT last, UINT item, UINT flags);
    UINT EnableMenuItem(UINT item, UINT enable);

private:
    bool owned_ = false;
};

// A device context borrowed from its owner; CPaintDC and CClientDC own theirs.
class CDC : public CObject {
public:
    HDC m_hDC = nullptr;

    CDC() = default;
    explicit CDC(HDC hdc) : m_hDC(hdc) {}
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    BOOL TextOut(int x, int y, LPCSTR text, int count);
    BOOL TextOut(int x, int y, LPCSTR text);
    void FillSolidRect(LPCRECT rect, COLORREF colour);
    int FillRect(LPCRECT rect, HBRUSH brush);
    COLORREF SetTextColor(COLORREF colour);
    COLORREF SetBkColor(COLORREF colour);
    int SetBkMode(int mode);
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY,
                DWORD rop);
    BOOL DrawIcon(int x, int y, HICON icon);
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd;
};

class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;

protected:
    HWND m_hWnd;
};

// ---- windows -----------------------------------------------------------------------------

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
public:
    HWND m_hWnd = nullptr;

    CWnd() = default;
    ~CWnd() override;

    // The object of a window made through the framework, or null.
    static CWnd* FromHandle(HWND window);
    static CWnd* FromHandlePermanent(HWND window);
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // A null class name takes the framework's default class (PreCreateWindow).
    virtual BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, CCreateContext* context = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                  int width, int height, HWND parent, HMENU idOrMenu, LPVOID parameter = nullptr);
    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, LPVOID parameter = nullptr);
    virtual BOOL DestroyWindow();
    // Changes the creation record before the window is made; FALSE stops the creation.
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    // TRUE when the message was handled here and is not to be dispatched.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    BOOL ShowWindow(int command);
    void UpdateWindow();
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    void CenterWindow(CWnd* alternate = nullptr);
    CWnd* SetFocus();
    BOOL GetWindowPlacement(WINDOWPLACEMENT* placement) const;
    BOOL SetWindowPlacement(const WINDOWPLACEMENT* placement);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC routine = nullptr);
    BOOL KillTimer(UINT_PTR id);
    void DragAcceptFiles(BOOL accept = TRUE);
    void SetWindowText(LPCSTR text);
    int GetWindowText(LPSTR text, int size) const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    CWnd* GetParent() const;
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    HICON SetIcon(HICON icon, BOOL big);
    CMenu* GetMenu() const;
    void DrawMenuBar();
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

protected:
    DECLARE_MESSAGE_MAP()

    // Every message: the message map, then DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // After WM_NCDESTROY, when the object is no longer attached.
    virtual void PostNcDestroy();
    // The default handling of the message being handled.
    LRESULT Default();

    // The default handlers, for derived handlers to call.
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    void OnNcDestroy();
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnSize(UINT type, int cx, int cy);
    void OnMove(int x, int y);
    void OnSetFocus(CWnd* oldWindow);
    void OnKillFocus(CWnd* newWindow);
    void OnClose();
    void OnActivateApp(BOOL active, DWORD threadId);
    void OnTimer(UINT_PTR id);
    void OnDropFiles(HDROP drop);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    void OnKeyUp(UINT key, UINT repeat, UINT flags);
    void OnChar(UINT character, UINT repeat, UINT flags);
    void OnSysKeyDown(UINT key, UINT repeat, UINT flags);
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnRButtonDown(UINT flags, CPoint point);
    void OnRButtonUp(UINT flags, CPoint point);
    void OnInitMenuPopup(CMenu* popup, UINT index, BOOL systemMenu);

    // The procedure a window of another class had before the framework took it.
    WNDPROC m_pfnSuper = nullptr;

private:
    friend struct WindowDispatch;
    bool creating_ = false;
};

class CFrameWnd : public CWnd {
    DECLARE_DYNAMIC(CFrameWnd)
public:
    static const CRect rectDefault;

    HACCEL m_hAccelTable = nullptr;
    HMENU m_hMenuDefault = nullptr;
    std::string m_strTitle;
    BOOL m_bAutoMenuEnable = TRUE;

    // Title (the resource string up to its first line feed), menu, accelerators and icon
    // of resource `id`; the window at the default place and size.
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* parent = nullptr, CCreateContext* context = nullptr);
    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style = WS_OVERLAPPEDWINDOW,
                const RECT& rect = rectDefault, CWnd* parent = nullptr, LPCSTR menuName = nullptr,
                DWORD exStyle = 0, CCreateContext* context = nullptr);
    // The first pane fills the client area.
    virtual void RecalcLayout(BOOL notify = TRUE);

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // The frame's own maps, then the application's.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

protected:
    DECLARE_MESSAGE_MAP()
    void PostNcDestroy() override;

    int OnCreate(LPCREATESTRUCT cs);
    void OnSize(UINT type, int cx, int cy);
    void OnSetFocus(CWnd* oldWindow);
    void OnClose();
    void OnActivateApp(BOOL active, DWORD threadId);
    void OnInitMenuPopup(CMenu* popup, UINT index, BOOL systemMenu);
};

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    // The result given to EndDialog, or -1 when the dialog could not be made.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    // Centres the dialog over its owner; TRUE gives the first control the keyboard.
    virtual BOOL OnInitDialog();

protected:
    DECLARE_MESSAGE_MAP()
    virtual void OnOK();
    virtual void OnCancel();
    // What a dialog does not handle goes to the dialog's own default handling.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    friend struct WindowDispatch;
    bool defaulted_ = false;
};

// ---- the application ------------------------------------------------------------------------

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)
public:
    // The one application object of the program, usually static; a null name is taken
    // from string AFX_IDS_APP_TITLE when the program starts.
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;

    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszRegistryKey = nullptr;
    LPCSTR m_pszProfileName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    CWnd* m_pMainWnd = nullptr;

    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    // The message loop, with accelerators; ends at WM_QUIT with ExitInstance's answer.
    virtual int Run();
    // The quit message's exit code.
    virtual int ExitInstance();
    // Offers the message to the framework windows from its window up to the top.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual int DoMessageBox(LPCSTR prompt, UINT type, UINT helpId);

    // Nothing to do here: controls always have their one look.
    BOOL Enable3dControls() { return TRUE; }
    BOOL Enable3dControlsStatic() { return TRUE; }

    // The profile lives in the registry under HKEY_CURRENT_USER\Software\<key>\<application>;
    // without a registry key there is no profile (reads give the default, writes fail).
    void SetRegistryKey(LPCSTR key);
    HKEY GetAppRegistryKey();
    HKEY GetSectionKey(LPCSTR section);
    // A REG_DWORD value of the section, else the default.
    UINT GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue);
    BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value);

    HICON LoadIcon(UINT id) const;
    CWnd* GetMainWnd() const { return m_pMainWnd; }

    // Closes the main window (ID_APP_EXIT).
    void OnAppExit();

protected:
    DECLARE_MESSAGE_MAP()

private:
    friend int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
    std::string appName_;
    std::string registryKey_;
    std::string profileName_;
    int exitCode_ = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
// A window class of the framework with these properties, registered once; the answer is
// its name, valid for the rest of the program.
LPCSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                           HICON icon = nullptr);
// Starts the application object: its name, InitApplication, InitInstance, then Run.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
