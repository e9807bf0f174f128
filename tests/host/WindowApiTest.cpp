// Window calls that need no screen: run on Qt's offscreen platform.
#include "host/kernel.h"
#include "host/user.h"
#include "host/user/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Drives window classes, messages, input, frames and activation on Qt's offscreen platform. Small
// window procedures record or answer messages and leave the rest to DefWindowProcA; the tests make
// a call, then compare the recorded messages, return values and GetLastError. The recordings are
// globals, so a test clears them right before the step it examines. Classes are registered
// process-wide, which is why each test uses class names of its own. Sent messages are recorded
// during the call, while posted input needs Drain first.
std::vector<UINT> g_messages;
std::vector<std::string> g_calls;

// Records each message before handling it. The fixed answer 100 lets the subclass test tell this
// procedure's result from the default's.
LRESULT Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    g_messages.push_back(message);
    if (message == WM_USER + 9)
        return 100;
    return DefWindowProcA(window, message, wParam, lParam);
}

// The procedure Subclass forwards to, taken from the value that SetWindowLongPtrA returns when it
// swaps them.
WNDPROC g_previous = nullptr;
// Adds 1 to the earlier procedure's answer, so 101 proves that both ran.
LRESULT Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 9)
        return 1 + CallWindowProcA(g_previous, window, message, wParam, lParam);
    return CallWindowProcA(g_previous, window, message, wParam, lParam);
}

// An answer of -1 to WM_CREATE makes CreateWindowExA give up and return null.
LRESULT RefuseCreation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return message == WM_CREATE ? -1 : DefWindowProcA(window, message, wParam, lParam);
}

class WindowApi : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt reads this variable when its application object is constructed, so it must be set
        // before that.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        g_messages.clear();
    }
    // Returns 0 on failure. The extra bytes belong to each window and are reached by offset
    // through SetWindowLongPtrA.
    static ATOM Register(const char* name, WNDPROC procedure, int extra = 0) {
        WNDCLASSA windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = procedure;
        windowClass.cbWndExtra = extra;
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = name;
        return RegisterClassA(&windowClass);
    }
};

} // namespace

TEST_F(WindowApi, ClassesRegisterOnceAndStayWhileTheyHaveWindows) {
    ASSERT_NE(Register("Plain", Plain, 8), 0);
    EXPECT_EQ(Register("PLAIN", Plain), 0) << "names ignore case";
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    WNDCLASSA info{};
    // The refused second registration changed nothing: the class keeps its 8 extra bytes and the
    // spelling of its first name.
    ASSERT_TRUE(GetClassInfoA(nullptr, "plain", &info));
    EXPECT_EQ(info.lpfnWndProc, Plain);
    EXPECT_EQ(info.cbWndExtra, 8);
    EXPECT_STREQ(info.lpszClassName, "Plain");
    EXPECT_EQ(CreateWindowExA(0, "Missing", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    HWND window = CreateWindowExA(0, "Plain", "題", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The window is hidden, so there are no paint, show or activation messages. The list is
    // compared whole, which makes the order part of the rule: WM_SIZE comes before WM_MOVE at
    // creation.
    EXPECT_EQ(g_messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    EXPECT_FALSE(UnregisterClassA("Plain", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    // WM_CLOSE's default destroys the window.
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    // 0 is also an ordinary answer, so the error code is what shows that the handle was refused.
    EXPECT_EQ(SendMessageA(window, WM_USER, 0, 0), 0) << "a stale handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Succeeds now because the class's last window is gone.
    EXPECT_TRUE(UnregisterClassA("Plain", nullptr));
    EXPECT_FALSE(GetClassInfoA(nullptr, "Plain", &info));

    ASSERT_NE(Register("Refusing", RefuseCreation), 0);
    EXPECT_EQ(CreateWindowExA(0, "Refusing", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
}

TEST_F(WindowApi, LongValuesSubclassAndExtraBytes) {
    // 16 extra bytes hold two pointer-sized values, at offsets 0 and 8.
    ASSERT_NE(Register("Longs", Plain, 16), 0);
    HWND window = CreateWindowExA(WS_EX_TOPMOST, "Longs", "", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), LONG(WS_POPUP | WS_VISIBLE));
    EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE), LONG(WS_EX_TOPMOST));
    // The setter returns the previous value, which is 0 for a slot not yet written.
    EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 0x1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0x1234);
    // The last offset that fits: 8 + 8 = 16. From offset 9 the value would end at 17, so the read
    // below is refused.
    EXPECT_EQ(SetWindowLongPtrA(window, 8, -5), 0);
    EXPECT_EQ(GetWindowLongPtrA(window, 8), -5);
    EXPECT_EQ(GetWindowLongPtrA(window, 9), 0) << "past the extra bytes";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

    EXPECT_EQ(SendMessageA(window, WM_USER + 9, 0, 0), 100);
    g_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
    EXPECT_EQ(g_previous, Plain);
    EXPECT_EQ(SendMessageA(window, WM_USER + 9, 0, 0), 101);
    // Subclassing touched this one window; the class still names Plain for windows made later.
    EXPECT_EQ(GetClassLongPtrA(window, GCLP_WNDPROC), reinterpret_cast<ULONG_PTR>(Plain));
    // Returns the old style, the one Register gave the class.
    EXPECT_EQ(SetClassLongPtrA(window, GCL_STYLE, CS_DBLCLKS), ULONG_PTR(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(RegisterWindowMessageA("KMW_GAMEWINDOW_SET_OPT_FLAG"),
              RegisterWindowMessageA("KMW_GAMEWINDOW_SET_OPT_FLAG"));
    // Registered messages start at 0xC000, clear of the WM_USER numbers that the window classes
    // here use.
    EXPECT_GE(RegisterWindowMessageA("another"), 0xC000u);
    DestroyWindow(window);
}

TEST_F(WindowApi, FrameArithmeticFollowsTheStyle) {
    // A client area of 100 by 50 grows to its outer rectangle. A sizing frame is 4 wide and the
    // caption 23 high, so the top is -(4 + 23) = -27 and the bottom 50 + 4 = 54. A caption without
    // a sizing frame has a border of 3; WS_BORDER adds 1 and the client edge 2; a bare popup adds
    // nothing.
    struct Case {
        DWORD style, exStyle;
        RECT expected;
    } cases[] = {
        {WS_OVERLAPPEDWINDOW, 0, {-4, -27, 104, 54}},
        {WS_CAPTION | WS_SYSMENU, 0, {-3, -26, 103, 53}},
        {WS_POPUP, 0, {0, 0, 100, 50}},
        {WS_CHILD | WS_BORDER, WS_EX_CLIENTEDGE, {-3, -3, 103, 53}},
    };
    for (const Case& c : cases) {
        // The call rewrites the rectangle in place, so each case starts from a new one.
        RECT rect{0, 0, 100, 50};
        ASSERT_TRUE(AdjustWindowRectEx(&rect, c.style, FALSE, c.exStyle));
        EXPECT_EQ(rect.left, c.expected.left) << c.style;
        EXPECT_EQ(rect.top, c.expected.top) << c.style;
        EXPECT_EQ(rect.right, c.expected.right) << c.style;
        EXPECT_EQ(rect.bottom, c.expected.bottom) << c.style;
    }
    // The game window's outer size.
    EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 3);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23);
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
}

namespace {

// Read by the second thread inside Echo, so it is set before that thread starts.
HWND g_mainWindow = nullptr;

// Sending 4 as WM_USER + 4 goes back to the main window as WM_USER + 5, which answers 4 * 10 = 40;
// adding 1 gives 41.
LRESULT Echo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 4) // asks the main thread's window back while it waits for us
        return SendMessageA(g_mainWindow, WM_USER + 5, wParam, 0) + 1;
    if (message == WM_USER + 5)
        return static_cast<LRESULT>(wParam) * 10;
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

TEST_F(WindowApi, SendsBetweenThreadsNestWithoutDeadlock) {
    ASSERT_NE(Register("Echo", Echo), 0);
    g_mainWindow =
        CreateWindowExA(0, "Echo", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    struct Shared {
        HWND window = nullptr;
        // A manual-reset event that starts unsignalled and stays signalled once set.
        HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    } shared;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            auto* shared = static_cast<Shared*>(parameter);
            shared->window = CreateWindowExA(0, "Echo", "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                             nullptr, nullptr, nullptr);
            // Signalled after the handle is stored, so the main thread may read shared.window once
            // its wait succeeds.
            SetEvent(shared->made);
            MSG message;
            // Messages sent from the main thread run inside GetMessageA. WM_QUIT makes it return 0
            // and ends the loop.
            while (GetMessageA(&message, nullptr, 0, 0))
                DispatchMessageA(&message);
            return 0;
        },
        &shared, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(shared.made, 5000), WAIT_OBJECT_0);
    // While this thread waits for the answer it must still run the WM_USER + 5 sent back to its
    // own window; otherwise each thread would wait for the other.
    EXPECT_EQ(SendMessageA(shared.window, WM_USER + 4, 4, 0), 41);
    // Posted to the thread, not the window, so the loop ends with the window still in existence.
    PostThreadMessageA(GetWindowThreadProcessId(shared.window, nullptr), WM_QUIT, 0, 0);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    // The thread took its window with it; sending to it now fails at once.
    EXPECT_FALSE(IsWindow(shared.window));
    // Echo would have answered 10, so 0 shows that it did not run.
    EXPECT_EQ(SendMessageA(shared.window, WM_USER + 5, 1, 0), 0);
    CloseHandle(thread);
    CloseHandle(shared.made);
    DestroyWindow(g_mainWindow);
}

namespace {

std::vector<MSG> g_input;

// Keeps keyboard, mouse and capture messages. Plain moves and cursor requests are left out so that
// the tests can rely on exact counts and positions in the list.
LRESULT Input(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_SETCURSOR && message != WM_MOUSEMOVE &&
        ((message >= WM_KEYDOWN && message <= WM_SYSCHAR) ||
         (message >= WM_MOUSEMOVE && message <= WM_MOUSELEAVE) || message == WM_CAPTURECHANGED))
        g_input.push_back(MSG{window, message, wParam, lParam, 0, {}});
    return DefWindowProcA(window, message, wParam, lParam);
}

// Handles what is queued and returns once the queue is empty, without waiting for more.
// TranslateMessage must come before the dispatch for key messages to yield their characters.
void Drain() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

} // namespace

TEST_F(WindowApi, PlatformInputBecomesWindowMessages) {
    WNDCLASSA windowClass{};
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = Input;
    windowClass.lpszClassName = "Input";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    HWND top = CreateWindowExA(0, "Input", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "Input", "", WS_CHILD | WS_VISIBLE, 10, 20, 50, 50, top,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    Drain();
    // Showing the windows may have left entries; the indexes below count from here.
    g_input.clear();

    // A key typed into the top-level window goes to the focus window, with its character.
    SetFocus(child);
    EXPECT_EQ(GetFocus(), child);
    host::PlatformKey(top, true, 'A', 1 | (30 << 16), false, u"あ");
    // A negative state means the key is down. Nothing was drained yet, so the state changes inside
    // PlatformKey, not when the message is handled.
    EXPECT_LT(GetKeyState('A'), 0);
    // The two top bits mark a key that was down before and is now released.
    host::PlatformKey(top, false, 'A', 1 | (30 << 16) | (3 << 30), false, u"");
    EXPECT_EQ(GetKeyState('A') & 0x8000, 0);
    EXPECT_EQ(GetKeyState('A') & 1, 1) << "toggled by the press";
    // The argument true stands for Alt held down, which turns the key into WM_SYSKEYDOWN with bit
    // 29 set.
    host::PlatformKey(top, true, VK_F4, 1, true, u"");
    Drain();
    // Key down, its character, key up and the system key down. F4 came with no text, so it adds no
    // character.
    ASSERT_EQ(g_input.size(), 4u);
    EXPECT_EQ(g_input[0].hwnd, child);
    EXPECT_EQ(g_input[0].message, WM_KEYDOWN);
    EXPECT_EQ(g_input[1].message, WM_CHAR);
    // The character arrives as one UTF-16 unit, although the class was registered through the A
    // call.
    EXPECT_EQ(g_input[1].wParam, WPARAM(u'あ'));
    EXPECT_EQ(g_input[2].message, WM_KEYUP);
    EXPECT_EQ(g_input[3].message, WM_SYSKEYDOWN);
    EXPECT_NE(g_input[3].lParam & (1 << 29), 0);
    // Alt+F4's default handling closed the window.
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(child));

    top = CreateWindowExA(0, "Input", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr,
                          nullptr, nullptr, nullptr);
    // The popup has no frame, so the child's client origin on the screen is (100 + 10, 100 + 20) =
    // (110, 120). The points given to PlatformMouse below follow from it.
    child = CreateWindowExA(0, "Input", "", WS_CHILD | WS_VISIBLE, 10, 20, 50, 50, top, nullptr,
                            nullptr, nullptr);
    Drain();
    g_input.clear();
    // Double clicks need CS_DBLCLKS; capture takes the mouse wherever it is.
    host::PlatformMouse(child, WM_LBUTTONDOWN, MK_LBUTTON, POINT{5, 6}, POINT{115, 126}, true);
    EXPECT_LT(GetAsyncKeyState(VK_LBUTTON), 0);
    SetCapture(child);
    // Aimed at the top window, but the child holds the capture and gets it. The screen point (250,
    // 150) becomes (140, 30) when measured from the child's origin.
    host::PlatformMouse(top, WM_LBUTTONUP, 0, POINT{150, 50}, POINT{250, 150}, false);
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
    ReleaseCapture();
    // A disabled parent shuts off the mouse for its child too: the right click must leave no
    // entry, so three remain.
    EnableWindow(top, FALSE);
    host::PlatformMouse(child, WM_RBUTTONDOWN, MK_RBUTTON, POINT{1, 1}, POINT{111, 121}, false);
    EnableWindow(top, TRUE);
    Drain();
    ASSERT_EQ(g_input.size(), 3u);
    // Capture changes are sent at once; the clicks were posted.
    EXPECT_EQ(g_input[0].message, WM_CAPTURECHANGED);
    EXPECT_EQ(g_input[1].message, WM_LBUTTONDBLCLK);
    EXPECT_EQ(g_input[1].lParam, MAKELPARAM(5, 6));
    EXPECT_EQ(g_input[2].hwnd, child);
    EXPECT_EQ(g_input[2].message, WM_LBUTTONUP);
    EXPECT_EQ(g_input[2].lParam, MAKELPARAM(250 - 110, 150 - 120)) << "in the child's terms";
    DestroyWindow(top);
}

TEST_F(WindowApi, FrameAndShowStateChangesTellTheNewClientArea) {
    ASSERT_NE(Register("Frames", Plain), 0);
    // The outer size is chosen for a round client area: 208 - 2 * 4 = 200 wide and 131 - 2 * 4 -
    // 23 = 100 high.
    HWND window = CreateWindowExA(0, "Frames", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 208,
                                  131, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 100);
    g_messages.clear();
    // Going frameless: the client area takes the whole window once the frame is applied.
    SetWindowLongA(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    // Changing the style alone sends nothing and leaves the client area as it was, until
    // SWP_FRAMECHANGED has the frame worked out again.
    EXPECT_TRUE(g_messages.empty());
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 208);
    EXPECT_EQ(client.bottom, 131);
    // Losing the frame moves the client origin from (104, 107) to (100, 80) as well as enlarging
    // the area, hence both messages, the move first.
    EXPECT_EQ(g_messages, (std::vector<UINT>{WM_MOVE, WM_SIZE}));

    // Maximised, the placement keeps the normal rectangle, and restoring returns to it.
    ShowWindow(window, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(IsZoomed(window));
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, GetSystemMetrics(SM_CXSCREEN));
    // The structure's first member is its length, which must be set before the call.
    WINDOWPLACEMENT placement{sizeof placement};
    ASSERT_TRUE(GetWindowPlacement(window, &placement));
    EXPECT_EQ(placement.showCmd, UINT(SW_SHOWMAXIMIZED));
    EXPECT_EQ(placement.rcNormalPosition.left, 100);
    EXPECT_EQ(placement.rcNormalPosition.bottom, 80 + 131);
    ShowWindow(window, SW_RESTORE);
    EXPECT_FALSE(IsZoomed(window));
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.bottom, 80 + 131);
    DestroyWindow(window);
}

namespace {

std::vector<std::pair<HWND, MSG>> g_activation;

LRESULT Activation(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ACTIVATE || message == WM_ACTIVATEAPP || message == WM_SETFOCUS ||
        message == WM_KILLFOCUS)
        g_activation.push_back({window, MSG{window, message, wParam, lParam, 0, {}}});
    return DefWindowProcA(window, message, wParam, lParam);
}

// Looks for a message anywhere in the list, without regard to order. Only the low word of wParam
// is compared, as WM_ACTIVATE keeps another flag in the high word; a handle must therefore be cut
// to its low word by the caller.
bool Heard(HWND window, UINT message, WPARAM wParam) {
    for (auto& [target, seen] : g_activation)
        if (target == window && seen.message == message && LOWORD(seen.wParam) == wParam)
            return true;
    return false;
}

} // namespace

TEST_F(WindowApi, ActivationMovesBetweenWindowsWithItsMessages) {
    ASSERT_NE(Register("Activation", Activation), 0);
    HWND first = CreateWindowExA(0, "Activation", "", WS_POPUP | WS_VISIBLE, 0, 0, 30, 30, nullptr,
                                 nullptr, nullptr, nullptr);
    EXPECT_EQ(GetForegroundWindow(), first);
    EXPECT_TRUE(Heard(first, WM_ACTIVATEAPP, TRUE));
    EXPECT_TRUE(Heard(first, WM_ACTIVATE, WA_ACTIVE));
    g_activation.clear();
    HWND second = CreateWindowExA(0, "Activation", "", WS_POPUP, 40, 0, 30, 30, nullptr, nullptr,
                                  nullptr, nullptr);
    EXPECT_EQ(GetActiveWindow(), first) << "a hidden window is not activated";
    // The second window is still hidden: an explicit request activates it all the same.
    ASSERT_TRUE(SetForegroundWindow(second));
    EXPECT_EQ(GetActiveWindow(), second);
    EXPECT_EQ(GetFocus(), second);
    EXPECT_TRUE(Heard(first, WM_ACTIVATE, WA_INACTIVE));
    EXPECT_TRUE(Heard(first, WM_KILLFOCUS, LOWORD(reinterpret_cast<WPARAM>(second))));
    EXPECT_TRUE(Heard(second, WM_ACTIVATE, WA_ACTIVE));
    EXPECT_FALSE(Heard(second, WM_ACTIVATEAPP, TRUE)) << "the application was active already";
    // Hiding the active window leaves the application without one.
    g_activation.clear();
    ShowWindow(second, SW_HIDE);
    // The first window is still visible, yet it does not take over the activation.
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_TRUE(Heard(second, WM_ACTIVATEAPP, FALSE));
    DestroyWindow(first);
    DestroyWindow(second);
    // The calls return a display counter that starts at 0. The second one brings it back, so later
    // tests find it unchanged.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
}
