// Windows on both platforms: suites whose instance is named XcbGui run on the X server
// (under Xvfb when there is no display), Offscreen on Qt's offscreen platform. Screen
// readback runs on X only.
#include "host/kernel.h"
#include "host/user.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using kmwtest::MemoryCanvas;

// Shows windows, pumps messages and checks what reached them and, on the X server, which pixels
// ended up on the screen. Recorder serves every window here: it paints from the g_fill and
// g_picture settings, answers a few messages and appends a record of each to g_seen. Tests set the
// paint source, act, pump, and read the records through SeenMessages, with ForgetSeen marking
// where the count starts. A window may belong to a second thread, so the list is guarded by g_lock
// and the paint settings are atomic.
struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
    RECT paint;
};

// Guards g_seen. It is not recursive, so SeenMessages and ForgetSeen must not be called with it
// held, nor may a message be sent to a Recorder window on the same thread.
std::mutex g_lock;
std::vector<Seen> g_seen;
// What WM_PAINT draws: a solid colour, or a picture blitted from a DIB section.
std::atomic<COLORREF> g_fill{RGB(0, 0, 0)};
// Null means the plain colour alone. The context is borrowed: whoever sets it keeps it alive while
// windows may paint, and puts null back afterwards.
std::atomic<HDC> g_picture{nullptr};
std::atomic<int> g_pictureWidth{0}, g_pictureHeight{0};

// Adds the record after its own handling, so messages that arrive during the handling, such as
// WM_ERASEBKGND out of BeginPaint, stand before their WM_PAINT in the list.
LRESULT Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Seen seen{window, message, wParam, lParam, GetCurrentThreadId(), {}};
    LRESULT result = 0;
    bool handled = false;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint hands over the update rectangle and marks the window as painted; without it
        // WM_PAINT would keep coming.
        HDC hdc = BeginPaint(window, &paint);
        seen.paint = paint.rcPaint;
        RECT client;
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(g_fill.load());
        // Asks for the whole client area, but the context is clipped to the part that needs
        // painting. A changed g_fill therefore shows only where the window was invalidated.
        FillRect(hdc, &client, brush);
        DeleteObject(brush);
        if (HDC picture = g_picture.load())
            BitBlt(hdc, 0, 0, g_pictureWidth, g_pictureHeight, picture, 0, 0, SRCCOPY);
        EndPaint(window, &paint);
        handled = true;
    } else if (message == WM_USER + 1) {
        result = static_cast<LRESULT>(wParam) * 2;
        handled = true;
    } else if (message == WM_DESTROY && GetWindowLongPtrA(window, GWLP_USERDATA) == 1) {
        // User data of 1 marks a window whose end is to stop its thread's message loop. The 7
        // becomes that thread's exit code. The message still goes on to the default procedure.
        PostQuitMessage(7);
    }
    {
        // The block releases the lock before DefWindowProcA runs. That call can send further
        // messages to this same procedure, WM_CLOSE leading to WM_DESTROY for one, and locking
        // again on the same thread would hang.
        std::lock_guard guard(g_lock);
        g_seen.push_back(seen);
    }
    return handled ? result : DefWindowProcA(window, message, wParam, lParam);
}

// Returns copies in the order of arrival, so the caller can examine them without the lock. A null
// window matches all windows.
std::vector<Seen> SeenMessages(UINT message, HWND window = nullptr) {
    std::lock_guard guard(g_lock);
    std::vector<Seen> out;
    for (const Seen& seen : g_seen)
        if (seen.message == message && (!window || seen.window == window))
            out.push_back(seen);
    return out;
}

void ForgetSeen() {
    std::lock_guard guard(g_lock);
    g_seen.clear();
}

const char* RecorderClass() {
    // A static local is initialised once even when two threads get here together, so the class is
    // registered a single time however many tests and threads make windows.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = Recorder;
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        // A system colour number plus 1 is the documented way to name a system brush here.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = "RecorderWindow";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return "RecorderWindow";
}

// Handles the thread's messages for a while, or until done says so.
template <class Done> void Pump(DWORD milliseconds, Done done) {
    kmwtest::PumpMessages(milliseconds, done);
}

void Pump(DWORD milliseconds) {
    kmwtest::PumpMessages(milliseconds);
}

// The calling thread owns the window and must handle its messages. Width and height are those of
// the outer rectangle, frame included.
HWND MakeWindow(DWORD style, int x, int y, int width, int height, HWND parent = nullptr) {
    return CreateWindowExA(0, RecorderClass(), "試験", style, x, y, width, height, parent, nullptr,
                           nullptr, nullptr);
}

// Pumps until every paint of the thread is done.
void SettlePaint(HWND window) {
    Pump(2000, [&] {
        RECT update;
        return !GetUpdateRect(window, &update, FALSE);
    });
    Pump(50);
}

class WindowLogic : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The parameter is a C string, so one side has to be a std::string for the text, not the
        // pointers, to be compared.
        if (!kmwtest::UsePlatform(GetParam() == std::string("xcb") ? kmwtest::Platform::Xcb
                                                                   : kmwtest::Platform::Offscreen))
            GTEST_SKIP() << "no display, or run in a fresh process";
        // The list is global, so records of an earlier test would spoil the counts.
        ForgetSeen();
    }
};

} // namespace

TEST_P(WindowLogic, MovedWindowHearsItsNewClientPosition) {
    HWND window = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 50, 320, 200);
    ASSERT_NE(window, nullptr);
    // Creation sends its own WM_SIZE and WM_MOVE; the counts below are for MoveWindow alone.
    ForgetSeen();
    ASSERT_TRUE(MoveWindow(window, 100, 120, 300, 220, TRUE));
    // Frame of a sizing window: 4 pixels, caption 23 more above.
    const int clientX = 100 + 4, clientY = 120 + 4 + 23;
    // Read without pumping: the messages have to arrive within MoveWindow itself.
    auto moves = SeenMessages(WM_MOVE, window);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), clientX);
    EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), clientY);
    auto sizes = SeenMessages(WM_SIZE, window);
    ASSERT_EQ(sizes.size(), 1u);
    // The client area is 300 - 8 = 292 by 220 - 8 - 23 = 189.
    EXPECT_EQ(sizes[0].lParam, MAKELPARAM(300 - 8, 220 - 8 - 23));

    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(origin.x, clientX);
    EXPECT_EQ(origin.y, clientY);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.bottom, 340);
    // The platform's own report of the move brings no second, different WM_MOVE.
    Pump(300);
    // Repeated reports are accepted as long as they name the same position.
    for (const Seen& move : SeenMessages(WM_MOVE, window))
        EXPECT_EQ(move.lParam, MAKELPARAM(clientX, clientY));
    WINDOWPLACEMENT placement{sizeof placement};
    ASSERT_TRUE(GetWindowPlacement(window, &placement));
    EXPECT_EQ(placement.rcNormalPosition.left, 100);
    EXPECT_EQ(placement.rcNormalPosition.bottom, 340);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
}

TEST_P(WindowLogic, ThirtyThreeMillisecondTimerKeepsItsPace) {
    HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 10, 10, 50, 50);
    ASSERT_NE(window, nullptr);
    // 1000 / 33 gives 30 whole periods; the upper limit of 31 leaves room for one more.
    ASSERT_NE(SetTimer(window, 1, 33, nullptr), 0u);
    Pump(1000);
    KillTimer(window, 1);
    const auto ticks = SeenMessages(WM_TIMER, window);
    // About 30 in a second; a loaded machine may lose a few, never gain.
    EXPECT_GE(ticks.size(), 20u);
    EXPECT_LE(ticks.size(), 31u);
    for (const Seen& tick : ticks)
        EXPECT_EQ(tick.wParam, 1u);
    DestroyWindow(window);
}

TEST_P(WindowLogic, SeveralInvalidationsGiveOnePaintOfTheirUnion) {
    HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 20, 20, 200, 150);
    ASSERT_NE(window, nullptr);
    // Gets the first paint out of the way, so that the one counted below comes from the three
    // invalidations.
    SettlePaint(window);
    ForgetSeen();
    // The box around all three runs from min(10, 50, 30) = 10 and min(10, 5, 40) = 5 to max(20,
    // 60, 35) = 60 and max(20, 15, 90) = 90.
    const RECT a{10, 10, 20, 20}, b{50, 5, 60, 15}, c{30, 40, 35, 90};
    InvalidateRect(window, &a, FALSE);
    // One request to erase is enough: the later FALSE does not withdraw it, and the background is
    // erased once.
    InvalidateRect(window, &b, TRUE);
    InvalidateRect(window, &c, FALSE);
    Pump(200);
    const auto paints = SeenMessages(WM_PAINT, window);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].paint.left, 10);
    EXPECT_EQ(paints[0].paint.top, 5);
    EXPECT_EQ(paints[0].paint.right, 60);
    EXPECT_EQ(paints[0].paint.bottom, 90);
    EXPECT_EQ(SeenMessages(WM_ERASEBKGND, window).size(), 1u);
    // UpdateWindow and RedrawWindow paint at once, inside the call.
    ForgetSeen();
    InvalidateRect(window, nullptr, FALSE);
    // Nothing is pumped between here and the counts, so a paint that was merely queued would be
    // missing.
    UpdateWindow(window);
    EXPECT_EQ(SeenMessages(WM_PAINT, window).size(), 1u);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    EXPECT_EQ(SeenMessages(WM_PAINT, window).size(), 2u);
    // The total covers both calls: the FALSE invalidation before UpdateWindow erased nothing, and
    // RDW_ERASE added the one.
    EXPECT_EQ(SeenMessages(WM_ERASEBKGND, window).size(), 1u);
    RECT update;
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
    DestroyWindow(window);
}

TEST_P(WindowLogic, WindowOfASecondThreadGetsItsMessagesOnThatThread) {
    struct Shared {
        HWND window = nullptr;
        HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    } shared;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            auto* shared = static_cast<Shared*>(parameter);
            // Creating the window on this thread is what binds its messages to it.
            shared->window = MakeWindow(WS_POPUP | WS_VISIBLE, 30, 30, 80, 60);
            // Makes Recorder post WM_QUIT when this window is destroyed; otherwise the loop below
            // would go on.
            SetWindowLongPtrA(shared->window, GWLP_USERDATA, 1);
            SetTimer(shared->window, 5, 20, nullptr);
            // Comes last, so the window, its mark and its timer are all in place once the main
            // thread goes on.
            SetEvent(shared->made);
            MSG message;
            while (GetMessageA(&message, nullptr, 0, 0)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            // GetMessageA leaves the WM_QUIT in the structure, and its wParam is the value given
            // to PostQuitMessage.
            return static_cast<DWORD>(message.wParam);
        },
        &shared, 0, &threadId);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(shared.made, 5000), WAIT_OBJECT_0);
    ASSERT_NE(shared.window, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(shared.window, nullptr), threadId);

    // Sent across threads: runs there, answers here.
    EXPECT_EQ(SendMessageA(shared.window, WM_USER + 1, 21, 0), 42);
    EXPECT_TRUE(PostMessageA(shared.window, WM_USER + 2, 0, 0));
    // Destroying is the owner's business; the owner destroys it on WM_CLOSE.
    EXPECT_FALSE(DestroyWindow(shared.window));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Leaves the thread time to handle the posted message, to paint and to get some of its 20 ms
    // timer ticks, all of which the list below must contain.
    Sleep(150);
    // The default handling destroys the window on its own thread, WM_DESTROY posts the quit, and
    // the thread ends with 7.
    SendMessageA(shared.window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeThread(thread, &exitCode);
    EXPECT_EQ(exitCode, 7u);
    EXPECT_FALSE(IsWindow(shared.window));

    // Held to the end of the test, so the list is walked directly: SeenMessages would try to take
    // the same lock.
    std::lock_guard guard(g_lock);
    std::vector<UINT> kinds;
    for (const Seen& seen : g_seen) {
        EXPECT_EQ(seen.thread, threadId) << "message " << seen.message;
        kinds.push_back(seen.message);
    }
    // Checks that each kind came at least once, not in which order.
    for (UINT expected : {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_PAINT, UINT(WM_USER + 1),
                          UINT(WM_USER + 2), WM_TIMER, WM_CLOSE, WM_DESTROY, WM_NCDESTROY})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), expected), kinds.end()) << expected;
    CloseHandle(thread);
    CloseHandle(shared.made);
}

TEST_P(WindowLogic, MessageBoxTakesTheTestAnswerWhileTheOwnerKeepsDispatching) {
    HWND window = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 200, 100);
    ASSERT_NE(window, nullptr);
    SettlePaint(window);
    ForgetSeen();
    // Set before the box opens, as MessageBoxA does not return until it has an answer.
    HostSetMessageBoxAnswer(IDYES);
    // Posted, not sent, so it is still in the queue when the box opens.
    PostMessageA(window, WM_USER + 3, 0, 0);
    ::testing::internal::CaptureStderr();
    const int answer = MessageBoxA(window, "本文", "表題", MB_YESNO | MB_ICONQUESTION);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    HostSetMessageBoxAnswer(0);
    EXPECT_EQ(answer, IDYES);
    // The box writes its title, a line break and its text to the error output, which is captured
    // around the call.
    EXPECT_NE(printed.find("表題\n本文"), std::string::npos) << printed;
    // The message posted before the box was handled inside its loop.
    EXPECT_EQ(SeenMessages(WM_USER + 3, window).size(), 1u);
    auto enables = SeenMessages(WM_ENABLE, window);
    // The owner is disabled while the box is open and enabled again when it closes.
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].wParam, FALSE);
    EXPECT_EQ(enables[1].wParam, TRUE);
    EXPECT_TRUE(IsWindowEnabled(window));
    DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(XcbGui, WindowLogic, ::testing::Values("xcb"));
INSTANTIATE_TEST_SUITE_P(Offscreen, WindowLogic, ::testing::Values("offscreen"));

namespace {

using kmwtest::ReadScreen;

class WindowScreenGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        ForgetSeen();
    }
};

} // namespace

TEST_F(WindowScreenGui, DibBlittedInPaintReadsBackPixelForPixel) {
    constexpr int kWidth = 67, kHeight = 45;
    MemoryCanvas picture(kWidth, kHeight, 32, true);
    // Blue is x * 3 (at most 198), green y * 5 (at most 220) and red x ^ y (at most 127). No
    // channel spills into the next, and a shifted or mirrored picture would not match.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.At(x, y) = static_cast<std::uint32_t>((x * 3) | (y * 5) << 8 | (x ^ y) << 16);
    // All paint settings are in place before the window exists, since its first paint already uses
    // them.
    g_picture = picture.dc();
    g_pictureWidth = kWidth;
    g_pictureHeight = kHeight;
    g_fill = RGB(250, 0, 250);
    HWND window = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 130, 90, 200, 150);
    ASSERT_NE(window, nullptr);
    SettlePaint(window);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // Reads one column and one row beyond the picture, where the fill colour must show. This
    // catches a blit that is too large as well as one that is too small.
    const auto screen = ReadScreen(origin.x, origin.y, kWidth + 1, kHeight + 1);
    int wrong = 0;
    for (int y = 0; y <= kHeight; ++y)
        for (int x = 0; x <= kWidth; ++x) {
            // The top byte of a picture pixel is no part of the colour and is masked off.
            const std::uint32_t expected =
                x < kWidth && y < kHeight ? picture.At(x, y) & 0xFFFFFF : 0xFA00FA;
            wrong += screen[y * (kWidth + 1) + x] != expected;
        }
    EXPECT_EQ(wrong, 0);
    // The context goes away with the picture at the end of the test, so no later paint may find
    // it.
    g_picture = nullptr;
    DestroyWindow(window);
}

TEST_F(WindowScreenGui, ChildClientPointLandsOnTheScreenPointClientToScreenGives) {
    g_fill = RGB(0, 0, 200);
    HWND parent = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60, 300, 240);
    ASSERT_NE(parent, nullptr);
    // For a child window the menu argument is its identifier, which is read back below as GWL_ID.
    HWND child = CreateWindowExA(WS_EX_CLIENTEDGE, RecorderClass(), nullptr,
                                 WS_CHILD | WS_VISIBLE | WS_BORDER, 30, 40, 120, 90, parent,
                                 reinterpret_cast<HMENU>(0xE900), nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetWindowLongPtrA(child, GWL_ID), 0xE900);
    // Both windows must be done painting before the marker is drawn: a later WM_PAINT would fill
    // over it.
    SettlePaint(parent);
    SettlePaint(child);
    // A marker drawn straight through a window context, outside painting.
    HDC hdc = GetDC(child);
    HBRUSH marker = CreateSolidBrush(RGB(255, 200, 0));
    // The right and bottom edges are exclusive, so this is the single pixel (5, 7).
    const RECT dot{5, 7, 6, 8};
    FillRect(hdc, &dot, marker);
    DeleteObject(marker);
    ReleaseDC(child, hdc);
    Pump(100);

    POINT point{5, 7};
    ASSERT_TRUE(ClientToScreen(child, &point));
    // Parent client at (54, 87); child frame 1 + client edge 2 inside (30, 40).
    EXPECT_EQ(point.x, 54 + 30 + 3 + 5);
    // The parent's client area starts at 60 + 4 + 23 = 87, which puts the point at y = 137; x
    // comes to 92 in the same way.
    EXPECT_EQ(point.y, 87 + 40 + 3 + 7);
    // Nine pixels around the marker, row by row: index 4 is the centre, 3 its left neighbour and 1
    // the one above. The neighbours must still show the fill, so an offset of one pixel is
    // noticed.
    const auto screen = ReadScreen(point.x - 1, point.y - 1, 3, 3);
    EXPECT_EQ(screen[4], 0xFFC800u); // the marker, 0x00RRGGBB
    EXPECT_EQ(screen[3], 0x0000C8u);
    EXPECT_EQ(screen[1], 0x0000C8u);
    POINT back = point;
    ScreenToClient(child, &back);
    EXPECT_EQ(back.x, 5);
    EXPECT_EQ(back.y, 7);
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowScreenGui, CursorPositionStaysInsideItsClip) {
    HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 100, 100, 200, 200);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(SetCursorPos(150, 160));
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, 150);
    EXPECT_EQ(at.y, 160);
    const RECT clip{120, 130, 180, 190};
    ASSERT_TRUE(ClipCursor(&clip));
    RECT read{};
    GetClipCursor(&read);
    EXPECT_EQ(read.left, 120);
    // The position is pulled to the nearest point of the clip: x from 10 to 120, and y from 500 to
    // 189, as the bottom edge 190 is exclusive.
    SetCursorPos(10, 500);
    GetCursorPos(&at);
    EXPECT_EQ(at.x, 120);
    EXPECT_EQ(at.y, 189);
    // Null lifts the clip, which would otherwise outlast this test. The same position is then
    // reached unhindered.
    ClipCursor(nullptr);
    SetCursorPos(10, 500);
    GetCursorPos(&at);
    EXPECT_EQ(at.x, 10);
    DestroyWindow(window);
}

// What a window above uncovered is painted again through WM_PAINT: the window's content has
// changed meanwhile (its next paint draws another colour), and nothing else asks it to paint.
TEST_F(WindowScreenGui, UncoveredAreaIsPaintedAgain) {
    // The functions are plain pointers, so the lambdas capture nothing and get both windows as
    // arguments.
    struct Case {
        const char* name;
        void (*uncover)(HWND under, HWND above);
    };
    const Case cases[] = {
        {"the window above is destroyed", [](HWND, HWND above) { DestroyWindow(above); }},
        {"the window above moves away",
         [](HWND, HWND above) {
             SetWindowPos(above, nullptr, 400, 380, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
         }},
        {"the window below is raised",
         [](HWND under, HWND) {
             SetWindowPos(under, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        g_fill = RGB(0, 0, 200);
        HWND under = MakeWindow(WS_POPUP | WS_VISIBLE, 100, 100, 200, 150);
        ASSERT_NE(under, nullptr);
        SettlePaint(under);
        // The lower window has painted already and stays blue; the new colour is for the window
        // above.
        g_fill = RGB(200, 0, 0);
        // Covers x 150 to 249 and y 130 to 209, wholly within the lower window.
        HWND above = MakeWindow(WS_POPUP | WS_VISIBLE, 150, 130, 100, 80);
        ASSERT_NE(above, nullptr);
        SettlePaint(above);
        // The centre of the upper window. Red proves that it really covers the lower one before
        // the uncovering is tried.
        EXPECT_EQ(ReadScreen(200, 170, 1, 1).at(0), 0xC80000u);
        // Changed after both windows settled: green can only come from a paint made after this
        // point, not from an old copy of the window's content.
        g_fill = RGB(0, 200, 0);
        each.uncover(under, above);
        // Counts the green pixels in the area that was covered, so a partial repaint falls short
        // of 8000.
        const auto uncovered = [] {
            const auto shown = ReadScreen(150, 130, 100, 80);
            return std::count(shown.begin(), shown.end(), 0x00C800u);
        };
        // Ends as soon as the whole area is green. It can also run out of time, so the count is
        // taken again below.
        Pump(10000, [&] { return uncovered() == 100 * 80; });
        EXPECT_EQ(uncovered(), 100 * 80);
        // In the first case this window is gone already; the call then merely fails and its result
        // is not used.
        DestroyWindow(above);
        DestroyWindow(under);
    }
}
