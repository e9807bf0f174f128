// The application object: start-up, the message loop, the profile and message boxes.
#include "host/framework.h"

#include "host/files.h"

#include <cstring>

namespace {

// The first application object constructed, until its destructor clears it again.
CWinApp* g_app = nullptr;

// The registry path of the profile, or of one of its sections.
std::string ProfilePath(const CWinApp& app, LPCSTR section) {
    std::string path =
        std::string("Software\\") + app.m_pszRegistryKey + "\\" + app.m_pszProfileName;
    // A null section means the root of the profile.
    if (section)
        path += std::string("\\") + section;
    return path;
}

// The executable's name without its folder and extension.
std::string ProgramName() {
    char path[4096] = {};
    if (!GetModuleFileNameA(nullptr, path, sizeof path))
        return "program";
    std::string name = path;
    // For "C:\dir\tool.exe" this leaves "tool.exe" and then "tool". Without a separator, npos + 1
    // wraps to 0 and the whole name stays; without a dot, rfind gives npos and nothing is cut.
    name = name.substr(name.find_last_of("\\/") + 1);
    return name.substr(0, name.rfind('.'));
}

} // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR appName) {
    if (appName) {
        // The name is copied, so m_pszAppName stays valid after the caller's string is gone.
        appName_ = appName;
        m_pszAppName = appName_.c_str();
    }
    if (!g_app)
        g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitApplication() {
    return TRUE;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::Run() {
    for (;;) {
        MSG message;
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // GetMessageA returns 0 for WM_QUIT, whose wParam carries the exit code given to
        // PostQuitMessage.
        if (got == 0) {
            exitCode_ = static_cast<int>(message.wParam);
            return ExitInstance();
        }
        // A negative result means failure with no message to dispatch; a translated message has
        // already been consumed.
        if (got < 0 || PreTranslateMessage(&message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

int CWinApp::ExitInstance() {
    return exitCode_;
}

// Climbs from the message's window through its parents, so a containing window can take keys meant
// for its children. The first object to return TRUE ends the climb, and the message is then not
// dispatched.
BOOL CWinApp::PreTranslateMessage(MSG* pMsg) {
    for (HWND window = pMsg->hwnd; window; window = ::GetParent(window))
        if (CWnd* object = CWnd::FromHandlePermanent(window))
            if (object->PreTranslateMessage(pMsg))
                return TRUE;
    return FALSE;
}

int CWinApp::DoMessageBox(LPCSTR prompt, UINT type, UINT) {
    return MessageBoxA(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, prompt,
                       m_pszAppName ? m_pszAppName : "", type);
}

void CWinApp::SetRegistryKey(LPCSTR key) {
    if (!key)
        return;
    // Both strings are kept in members because the public pointers refer into them.
    registryKey_ = key;
    m_pszRegistryKey = registryKey_.c_str();
    // The profile is named after the application.
    profileName_ = m_pszAppName ? m_pszAppName : ProgramName();
    m_pszProfileName = profileName_.c_str();
}

HKEY CWinApp::GetAppRegistryKey() {
    return GetSectionKey(nullptr);
}

// Creates the key if it is missing. The result is null until SetRegistryKey has been called;
// otherwise the caller must close the key.
HKEY CWinApp::GetSectionKey(LPCSTR section) {
    if (!m_pszRegistryKey || !m_pszProfileName)
        return nullptr;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, ProfilePath(*this, section).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

UINT CWinApp::GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue) {
    if (!m_pszRegistryKey || !m_pszProfileName || !section)
        return static_cast<UINT>(defaultValue);
    // Reading makes no keys.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ProfilePath(*this, section).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    DWORD type = 0, value = 0, size = sizeof value;
    const LSTATUS status =
        RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A value of another type or size counts as missing, so the default is returned.
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
        return static_cast<UINT>(defaultValue);
    return value;
}

BOOL CWinApp::WriteProfileInt(LPCSTR section, LPCSTR entry, int value) {
    HKEY key = section ? GetSectionKey(section) : nullptr;
    if (!key)
        return FALSE;
    // A negative number survives the round trip: -1 is stored as 0xFFFFFFFF, and GetProfileInt's
    // result cast back to int is -1 again.
    DWORD stored = static_cast<DWORD>(value);
    const LSTATUS status = RegSetValueExA(key, entry, 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&stored), sizeof stored);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

HICON CWinApp::LoadIcon(UINT id) const {
    return LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(static_cast<WORD>(id)));
}

// Nothing quits here directly: default handling of WM_CLOSE destroys the window, and
// CWnd::OnNcDestroy then posts the quit message that ends Run.
void CWinApp::OnAppExit() {
    if (m_pMainWnd)
        m_pMainWnd->SendMessage(WM_CLOSE);
}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    return GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle() {
    return GetModuleHandleA(nullptr);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT helpId) {
    if (CWinApp* app = AfxGetApp())
        return app->DoMessageBox(text, type, helpId);
    return MessageBoxA(nullptr, text, "", type);
}

// Needs an application object constructed beforehand, normally a global one, and returns -1
// without it.
int AfxWinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    app->m_hInstance = instance ? instance : AfxGetInstanceHandle();
    app->m_lpCmdLine = commandLine;
    app->m_nCmdShow = show;
    // The name is settled before InitInstance, since SetRegistryKey called from there names the
    // profile after it. The string resource comes first, then the executable's name.
    if (!app->m_pszAppName) {
        char title[256] = {};
        app->appName_ = LoadStringA(app->m_hInstance, AFX_IDS_APP_TITLE, title, sizeof title)
                            ? title
                            : ProgramName();
        app->m_pszAppName = app->appName_.c_str();
    }
    // A failed start never enters the message loop; a main window already made is destroyed before
    // the exit code is returned.
    if (!app->InitApplication() || !app->InitInstance()) {
        if (app->m_pMainWnd)
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}
