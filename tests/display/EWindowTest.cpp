// The window wrapper's chain: input filter, pre-filter and window procedure, the lock
// around the first two, and the window procedure it takes over and gives back.
#include "display/EInputFilter.h"
#include "display/EWindow.h"
#include "display/EWindowHost.h"

#include "host/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The order in which the links of the chain were called. Creating a window sends messages as well,
// so a test clears the trace just before the message it wants to follow.
std::vector<std::string> g_trace;

// An input filter that notes its calls and swallows one chosen message. The window it reports is
// the one last handed to AttachWindow, which lets a test see whether SetInputFilter made the
// connection.
class RecordingFilter : public EInputFilter {
public:
    int FilterMessage(WindowMessageRecord* record) override {
        g_trace.push_back("filter");
        // Copied so that a test can still look at the record after SendMessageA has returned.
        lastRecord = *record;
        if (during)
            during();
        // A nonzero answer ends the chain, and the sender gets 0. The default of 0 for consumed is
        // WM_NULL, which these tests do not send.
        return record->Message == consumed;
    }
    void AttachWindow(EWindow* window) override { window_ = window; }
    int DetachWindow(EWindow*) override {
        window_ = nullptr;
        ++detached;
        return 0;
    }
    EWindow* GetWindow() override { return window_; }
    EWindowHost* GetWindowHost() override { return host; }

    UINT consumed = 0;
    // When this is set, the window passes the filter over. The test stores the address of an
    // unrelated object here, so nothing may be called through it.
    EWindowHost* host = nullptr;
    WindowMessageRecord lastRecord{};
    std::function<void()> during;
    int detached = 0;

private:
    EWindow* window_ = nullptr;
};

// The hosted side of the window: its pre-filter can swallow one message, and its procedure answers
// what is left. The hook runs inside the procedure, where the window's lock is not held.
class RecordingInterface : public EWindowInterface {
public:
    int PreFilterMessage(WindowMessageRecord* record) override {
        g_trace.push_back("prefilter");
        return record->Message == consumed;
    }
    LRESULT WindowProc(EWindow* window, UINT message, WPARAM wParam, LPARAM lParam) override {
        g_trace.push_back("procedure");
        if (during)
            during();
        // 42 is an answer the default procedure would not give, so it proves that this procedure's
        // result reached the sender.
        return message == WM_USER + 1 ? 42 : CallDefaultWindowProc(window, message, wParam, lParam);
    }

    UINT consumed = 0;
    std::function<void()> during;
};

// A procedure belonging to the window class itself. Its 7 for WM_USER + 2 shows that the wrapper
// still passes unhandled messages on to the procedure it replaced.
LRESULT ClassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 2) {
        g_trace.push_back("class");
        return 7;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class WindowWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        // Chosen before the first window is made, so that the tests run without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        g_trace.clear();
        // Class names last for the whole process, whereas SetUp runs before each test, so the
        // static initialiser registers them once.
        static const bool registered = [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = DefWindowProcA;
            windowClass.lpszClassName = "WrappedWindow";
            // The two classes differ in who owns the procedure. This one goes through the
            // wrapper's own registration and ends up with LibraryWindowProc; the second is
            // registered directly and keeps ClassProcedure until a wrapper takes its windows over.
            EWindow::RegisterClass(&windowClass);
            windowClass.lpfnWndProc = ClassProcedure;
            windowClass.lpszClassName = "OwnProcedureWindow";
            RegisterClassA(&windowClass);
            return true;
        }();
        (void)registered;
    }
};

} // namespace

TEST_F(WindowWrapper, FilterThenPreFilterThenTheInterfaceProcedure) {
    RecordingInterface hosted;
    EWindow window(&hosted);
    EXPECT_EQ(hosted.GetWindow(), &window);
    ASSERT_EQ(window.CreateWindow("WrappedWindow", "", WS_POPUP, 0, 0, 0, 40, 30, nullptr, nullptr,
                                  nullptr),
              QOR_SUCCESS);
    HWND handle = window.GetWindowHandle();
    ASSERT_NE(handle, nullptr);
    RecordingFilter filter;
    window.SetInputFilter(&filter);
    EXPECT_EQ(filter.GetWindow(), &window);
    filter.consumed = WM_USER + 3;
    hosted.consumed = WM_USER + 4;

    // The trace shows where the chain stops. WM_USER + 3 is swallowed by the filter, WM_USER + 4
    // by the pre-filter one step later, and WM_USER + 1 passes both and gets the procedure's 42.
    struct Case {
        UINT message;
        LRESULT result;
        std::vector<std::string> trace;
    } cases[] = {
        {WM_USER + 1, 42, {"filter", "prefilter", "procedure"}},
        {WM_USER + 3, 0, {"filter"}},
        {WM_USER + 4, 0, {"filter", "prefilter"}},
    };
    for (const Case& c : cases) {
        g_trace.clear();
        EXPECT_EQ(SendMessageA(handle, c.message, 5, 6), c.result);
        EXPECT_EQ(g_trace, c.trace) << c.message;
    }
    // The record comes from the last case, WM_USER + 4, which the filter saw before the pre-filter
    // swallowed it.
    EXPECT_EQ(filter.lastRecord.Window, handle);
    EXPECT_EQ(filter.lastRecord.wParam, 5u);
    EXPECT_EQ(filter.lastRecord.lParam, 6);

    // A filter opened through a window host hears the messages from the host instead.
    filter.host = reinterpret_cast<EWindowHost*>(&hosted);
    g_trace.clear();
    // The filter would swallow WM_USER + 3 if it were asked. That the message reaches the
    // procedure shows it was passed over.
    EXPECT_EQ(SendMessageA(handle, WM_USER + 3, 0, 0), 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"prefilter", "procedure"}));

    // Without an interface the default procedure answers.
    window.SetWindowInterface(nullptr);
    EXPECT_EQ(hosted.GetWindow(), nullptr);
    g_trace.clear();
    // The same message gave 42 while the interface was there. The trace stays empty because the
    // filter still names a host and is passed over as well.
    EXPECT_EQ(SendMessageA(handle, WM_USER + 1, 0, 0), 0);
    EXPECT_TRUE(g_trace.empty());
    // The filter is declared after the window and so is destroyed first; taking it out here keeps
    // the window from holding a pointer to a dead filter.
    window.SetInputFilter(nullptr);
    EXPECT_EQ(filter.detached, 1);
    EXPECT_EQ(window.DestroyWindow(), QOR_SUCCESS);
    EXPECT_EQ(window.GetWindowHandle(), nullptr);
}

TEST_F(WindowWrapper, ReplacingWaitsForTheFilterButNotForTheProcedure) {
    RecordingInterface hosted, replacement;
    EWindow window(&hosted);
    ASSERT_EQ(window.CreateWindow("WrappedWindow", "", WS_POPUP, 0, 0, 0, 40, 30, nullptr, nullptr,
                                  nullptr),
              QOR_SUCCESS);
    RecordingFilter filter;
    window.SetInputFilter(&filter);

    // Inside the filter the window is locked: another thread's replacement waits for it.
    std::atomic<bool> replaced{false};
    // Declared outside the hook because it has to outlive the filter call. Joining it inside would
    // deadlock: the thread waits for the lock that the filter call holds.
    std::thread other;
    // The hook must run once. A second message through the filter would assign over a thread not
    // yet joined, which terminates the program, so the hook is cleared before the next send.
    filter.during = [&] {
        other = std::thread([&] {
            window.SetWindowInterface(&replacement);
            replaced = true;
        });
        // Gives the other thread time to reach the lock; the replacement must still be pending
        // afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(replaced.load());
    };
    SendMessageA(window.GetWindowHandle(), WM_USER + 5, 0, 0);
    // The filter has returned by now and the lock is free, so the replacement can finish and the
    // join comes back.
    other.join();
    EXPECT_TRUE(replaced.load());
    EXPECT_EQ(window.GetWindowInterface(), &replacement);

    // Inside the procedure it is not: the replacement goes through at once.
    filter.during = nullptr;
    // Here the join is inside the hook on purpose: if the lock were held during the procedure, the
    // send would hang. The hook sits on replacement, which is the current interface since the
    // first half.
    replacement.during = [&] { std::thread([&] { window.SetWindowInterface(&hosted); }).join(); };
    SendMessageA(window.GetWindowHandle(), WM_USER + 5, 0, 0);
    EXPECT_EQ(window.GetWindowInterface(), &hosted);
    window.SetInputFilter(nullptr);
    window.DestroyWindow();
}

// The window procedure finds its wrapper through the window's user data and accepts it only if it
// belongs to that window.
TEST_F(WindowWrapper, UserDataOfAnotherWrapperGoesToTheDefaultProcedure) {
    RecordingInterface hosted;
    // The stranger has created no window, yet it shares the interface. If it were wrongly
    // accepted, the send would answer 42 and leave a trace.
    EWindow window(&hosted), stranger(&hosted);
    ASSERT_EQ(window.CreateWindow("WrappedWindow", "", WS_POPUP, 0, 0, 0, 40, 30, nullptr, nullptr,
                                  nullptr),
              QOR_SUCCESS);
    HWND handle = window.GetWindowHandle();
    g_trace.clear();
    SetWindowLongPtrA(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&stranger));
    EXPECT_EQ(SendMessageA(handle, WM_USER + 1, 0, 0), 0);
    SetWindowLongPtrA(handle, GWLP_USERDATA, 0);
    EXPECT_EQ(SendMessageA(handle, WM_USER + 1, 0, 0), 0);
    EXPECT_TRUE(g_trace.empty());
    // With the right wrapper back the chain works again, so the zeros above came from the user
    // data alone.
    SetWindowLongPtrA(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&window));
    EXPECT_EQ(SendMessageA(handle, WM_USER + 1, 0, 0), 42);
    window.DestroyWindow();
}

TEST_F(WindowWrapper, TakesOverTheClassProcedureAndGivesItBack) {
    HWND handle = nullptr;
    {
        // The inner scope ends the wrapper while its window lives on; the destructor is what puts
        // the class's procedure back.
        EWindow window;
        ASSERT_EQ(window.CreateWindow("OwnProcedureWindow", "", WS_POPUP, 0, 0, 0, 40, 30, nullptr,
                                      nullptr, nullptr),
                  QOR_SUCCESS);
        handle = window.GetWindowHandle();
        EXPECT_EQ(GetWindowLongPtrA(handle, GWLP_WNDPROC),
                  reinterpret_cast<LONG_PTR>(&LibraryWindowProc));
        // The class's procedure is the window's default one now.
        EXPECT_EQ(SendMessageA(handle, WM_USER + 2, 0, 0), 7);
        EXPECT_EQ(g_trace, std::vector<std::string>{"class"});
    }
    ASSERT_TRUE(IsWindow(handle)) << "the wrapper leaves the window";
    EXPECT_EQ(GetWindowLongPtrA(handle, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&ClassProcedure));
    // The window outlived its wrapper, so the test has to destroy it by its handle.
    DestroyWindow(handle);

    // A window of the library's own class keeps the library's procedure.
    {
        // Nothing was taken over here, as the class already had the library's procedure, so there
        // is nothing to give back when the wrapper goes.
        EWindow window;
        window.CreateWindow("WrappedWindow", "", WS_POPUP, 0, 0, 0, 40, 30, nullptr, nullptr,
                            nullptr);
        handle = window.GetWindowHandle();
    }
    EXPECT_EQ(GetWindowLongPtrA(handle, GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(&LibraryWindowProc));
    // With its wrapper gone, the window's messages go to the default procedure.
    SetWindowLongPtrA(handle, GWLP_USERDATA, 0);
    // This class has no procedure answering 7, so WM_USER + 2 gets the default 0.
    EXPECT_EQ(SendMessageA(handle, WM_USER + 2, 0, 0), 0);
    DestroyWindow(handle);
}

TEST_F(WindowWrapper, FailuresAnswerTheirMessages) {
    EWindow window;
    const QORRESULT created = window.CreateWindow("NoSuchClass", "", WS_POPUP, 0, 0, 0, 10, 10,
                                                  nullptr, nullptr, nullptr);
    // A failed result carries the address of its message text. The check is an ASSERT because the
    // cast below makes sense just for such a result.
    ASSERT_TRUE(IsMessageResult(created));
    EXPECT_STREQ(reinterpret_cast<const char*>(created), "ウィンドウの作成に失敗しました。");
    EXPECT_EQ(window.GetWindowHandle(), nullptr);
    // No window was created, so destroying fails too and answers with a text of its own.
    EXPECT_STREQ(reinterpret_cast<const char*>(window.DestroyWindow()),
                 "ウィンドウの破棄に失敗しました。");
}

TEST_F(WindowWrapper, AnInterfaceLeavesItsWindowWhenItGoes) {
    EWindow window;
    {
        // The interface is destroyed before the window it was given to. Its destructor has to
        // withdraw it, or the window would be left with a dangling pointer.
        RecordingInterface hosted;
        window.SetWindowInterface(&hosted);
        EXPECT_EQ(window.GetWindowInterface(), &hosted);
    }
    EXPECT_EQ(window.GetWindowInterface(), nullptr);
}
