// The window sprite host: its tree lock, time from the window timer, the command queue,
// calls handed to the window thread, the paint hand-shake and the display rectangle's
// mapping. The window lives on the test's thread (Qt's offscreen platform).
#include "HostWindowSupport.h"
#include "RecordingInterface.h"
#include "display/EWindow.h"
#include "paint/PainterContext.h"
#include "sprite/EWindowSpriteInterface.h"

#include "display/DirectDrawTestSupport.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace {

using spritetest::EventLog;
using spritetest::RecordingInterface;

// Each wide unit is cut down to a char, which is enough for the plain ASCII IDs used in these
// tests.
std::string Text(const EWideString& text) {
    std::string out;
    for (unsigned i = 0; i < text.GetLength(); ++i)
        out.push_back(static_cast<char>(text.GetBuffer()[i]));
    return out;
}

// Records the time passed down the tree.
class TimedInterface : public RecordingInterface {
public:
    using RecordingInterface::RecordingInterface;
    // The base class is not called: the step is only noted, one entry for each call, so a tick
    // that passes no time leaves the list as it was.
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override {
        advanced.push_back(milliseconds);
        return 0;
    }
    std::vector<std::uint32_t> advanced;
};

// The time the host reads while TestClock is hooked in. A test moves it by hand, so no result
// depends on how fast the machine runs.
ULONGLONG g_now = 0;
ULONGLONG TestClock(void*) {
    return g_now;
}

// The window belongs to the test's own thread, so posted messages and calls from other threads are
// handled only while a test pumps. A test that blocks without pumping holds the window up, which
// some tests do on purpose.
class HostWindow : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        // A skip returns from SetUp at once and leaves host and window null. TearDown still runs
        // then, which is why it checks the window before using it.
        if (!kmwtest::UsePlatform(kmwtest::Platform::Offscreen))
            GTEST_SKIP() << "ran in a fresh process";
        SpriteTest::SetUp();
        host = std::make_unique<EWindowSpriteInterface>();
        window = std::make_unique<EWindow>(host.get());
        ASSERT_EQ(window->CreateWindow(spritetest::HostWindowClass(), "", WS_POPUP, 0, 0, 0, 200,
                                       150, nullptr, nullptr, nullptr),
                  QOR_SUCCESS);
        Send(WM_NULL);
    }
    void TearDown() override {
        // The clock hook goes first, then the window, then the host, because the window was built
        // with a pointer to the host and may still call it while it is being destroyed.
        HostSetClockHook(nullptr, nullptr);
        if (window && window->GetWindowHandle())
            window->DestroyWindow();
        window.reset();
        host.reset();
        MSG message;
        // Messages still queued are taken out without being dispatched. The queue belongs to the
        // thread, so they would otherwise turn up in the next test.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        SpriteTest::TearDown();
    }
    // The window is on the calling thread, so the window procedure runs inside this call and its
    // effects can be checked as soon as it returns.
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessageA(window->GetWindowHandle(), message, wParam, lParam);
    }
    // Pumps the test thread's messages while `body` runs on another thread.
    void FromAnotherThread(const std::function<void()>& body) {
        // Set only after the body has returned, so the pump goes on for as long as the body may be
        // waiting for the window thread, up to five seconds.
        std::atomic<bool> done{false};
        std::thread other([&] {
            body();
            done = true;
        });
        kmwtest::PumpMessages(5000, [&] { return done.load(); });
        other.join();
    }

    // Outlives the host, whose sprites log into it until the window goes.
    EventLog log;
    // Declared before the window, so that it is destroyed after it even when TearDown does not
    // reset them.
    std::unique_ptr<EWindowSpriteInterface> host;
    std::unique_ptr<EWindow> window;
};

TEST_F(HostWindow, OtherThreadsTimeOutWhileTheWindowThreadHoldsTheLock) {
    ASSERT_EQ(host->Lock(), 0);
    ASSERT_EQ(host->Lock(), 0);
    EXPECT_EQ(host->GetLockDepth(), 2);
    int answer = -1;
    // The mutex lets its own thread in again, so a refusal can only be seen from another thread.
    // Joining at once keeps this thread the holder for the whole wait.
    std::thread([&] { answer = host->Lock(10); }).join();
    EXPECT_EQ(answer, QOR_WAIT_TIMEOUT);

    // Suspended, the window thread gives the mutex up whole and keeps its depth.
    host->SuspendLock();
    std::thread([&] {
        answer = host->Lock(1000);
        host->Unlock();
    }).join();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(host->IsLockSuspended());
    // Locking ends the suspension and counts as one more level: the two kept levels and this one
    // make the three that are checked and then undone below.
    EXPECT_EQ(host->Lock(), 0);
    EXPECT_FALSE(host->IsLockSuspended());
    EXPECT_EQ(host->GetLockDepth(), 3);
    for (int level = 0; level < 3; ++level)
        EXPECT_EQ(host->Unlock(), 0);
    std::thread([&] {
        // With no time to wait, this succeeds only if the three unlocks have let the mutex go
        // completely.
        answer = host->Lock(0);
        host->Unlock();
    }).join();
    EXPECT_EQ(answer, 0);
}

TEST_F(HostWindow, HostsWithAnOwnerShareItsLockAndQueue) {
    EWindowSpriteInterface member;
    member.SetOwnerInterface(host.get());
    // The lock is taken through the member and tried through the owner, which shows that both
    // stand for one mutex.
    ASSERT_EQ(member.Lock(), 0);
    int answer = -1;
    std::thread([&] { answer = host->Lock(10); }).join();
    EXPECT_EQ(answer, QOR_WAIT_TIMEOUT);
    member.Unlock();
    // Queued through the member and fetched from the owner. The ID that comes back is the last
    // part of the path, "OK" out of "Dlg/OK".
    member.QueueCommand(u"Dlg/OK", 2, 7);
    EWndSpriteCmd command;
    ASSERT_EQ(host->GetCommand(&command, 0, true), 0);
    EXPECT_EQ(Text(command.ID), "OK");
}

TEST_F(HostWindow, TicksCloserThanTenMillisecondsPassNoTimeAndLongOnesAreCapped) {
    auto* client = new TimedInterface("client", &log);
    host->AttachClientSprite(client);
    HostSetClockHook(&TestClock, nullptr);
    const struct {
        ULONGLONG at;
        std::vector<std::uint32_t> advanced;
    } ticks[] = {
        {1000, {}}, {1020, {20}}, {1025, {20}}, {1036, {20, 11}}, {31036, {20, 11, 10000}}};
    // The clock is set before the window is attached, so the first tick, also at 1000, finds no
    // time gone by.
    g_now = 1000;
    window->SetWindowInterface(host.get()); // the attach reads the clock
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.at);
        g_now = tick.at;
        Send(WM_TIMER, SpriteTimerId);
        EXPECT_EQ(client->advanced, tick.advanced);
    }
}

TEST_F(HostWindow, NotificationsQueueTheirPathOfIDs) {
    auto* page = new RecordingInterface("page", &log);
    auto* unnamed = new RecordingInterface("unnamed", &log);
    auto* ok = new RecordingInterface("ok", &log);
    page->SetSpriteID(u"Dlg");
    ok->SetSpriteID(u"OK");
    host->AddSprite(0, page);
    // This sprite gets no ID. The full path below is "Dlg\OK", so a level without an ID adds
    // neither a name nor an empty part.
    page->AddSprite(0, unnamed);
    unnamed->AddSprite(0, ok);
    host->EnableCommandQueue(true);
    ESpriteInterface* parent = ok->GetParentInterface();
    parent->NotifyCommand(ok, 5, 9);
    EWndSpriteCmd command;
    // Without remove the command stays at the head.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(host->GetCommand(&command, 0, false), 0);
        EXPECT_EQ(Text(command.FullID), "Dlg\\OK");
        EXPECT_EQ(Text(command.ID), "OK");
        EXPECT_EQ(command.Notification, 5);
        EXPECT_EQ(command.Parameter, 9);
    }
    ASSERT_EQ(host->GetCommand(&command, 0, true), 0);
    // With a wait of 0, the timeout answer means that the queue is empty.
    EXPECT_EQ(host->GetCommand(&command, 0, true), QOR_WAIT_TIMEOUT);
    // After a flush with false the same notification is no longer queued, as the timeout after it
    // shows.
    host->FlushCommandQueue(false);
    parent->NotifyCommand(ok, 5, 9);
    EXPECT_EQ(host->GetCommand(&command, 0, true), QOR_WAIT_TIMEOUT);
}

LRESULT AddOne(void* parameter) {
    return reinterpret_cast<LRESULT>(parameter) + 1;
}

// Atomic because a call that ran on the wrong thread would write it from there. Zero stands for no
// call yet.
std::atomic<DWORD> g_calledOn{0};
LRESULT RecordThread(void*) {
    g_calledOn = GetCurrentThreadId();
    return 0;
}

TEST_F(HostWindow, CallsRunOnTheWindowThreadWaitedForOrNot) {
    LRESULT result = 0;
    int answer = -1;
    FromAnotherThread([&] {
        // With false as the last argument the caller waits, so the result, 41 + 1, is there when
        // the call returns. This thread has to pump meanwhile or the call could not run.
        answer = host->InvokeOnWindowThread(&AddOne, reinterpret_cast<void*>(41), &result, false);
    });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(result, 42);

    g_calledOn = 0;
    FromAnotherThread(
        [&] { answer = host->InvokeOnWindowThread(&RecordThread, nullptr, &result, true); });
    EXPECT_EQ(answer, 0);
    // With true the call is not waited for and may still be pending when the other thread has
    // ended, so the messages are pumped until it has left its mark.
    kmwtest::PumpMessages(2000, [] { return g_calledOn.load() != 0; });
    EXPECT_EQ(g_calledOn.load(), GetCurrentThreadId());
    EXPECT_EQ(host->InvokeOnWindowThread(nullptr, nullptr, &result, false), SpriteHostFailed);
}

TEST_F(HostWindow, APostedInvokeMessageRunsNoAddressItCarries) {
    g_calledOn = 0;
    // The message is tried both ways, sent straight into the window procedure and posted for the
    // pump below. RecordThread would leave a thread ID behind if its address were called from
    // either.
    Send(WM_SPRITEHOST_INVOKE, reinterpret_cast<WPARAM>(&RecordThread), 0);
    PostMessageA(window->GetWindowHandle(), WM_SPRITEHOST_INVOKE,
                 reinterpret_cast<WPARAM>(&RecordThread), 0);
    kmwtest::PumpMessages(50);
    EXPECT_EQ(g_calledOn.load(), 0u);
}

TEST_F(HostWindow, APaintHandShakeWaitsForTheNextTick) {
    // No tick comes during a wait of 0, so the hand-shake cannot be met.
    EXPECT_EQ(host->SyncTimePaint(0), QOR_WAIT_TIMEOUT);
    std::atomic<int> answer{-1};
    std::atomic<bool> waiting{false};
    std::thread script([&] {
        // This is set just before the wait starts, so seeing it does not prove that the script is
        // waiting yet. The loop below therefore keeps sending ticks until the answer arrives,
        // where a single tick could come too early.
        waiting = true;
        answer = host->SyncTimePaint(5000);
    });
    kmwtest::PumpMessages(5000, [&] { return waiting.load(); });
    // The tick waits its turn (at most 100 ms) for the script, which never lets it go here.
    const auto before = std::chrono::steady_clock::now();
    while (answer != 0 && std::chrono::steady_clock::now() - before < std::chrono::seconds(5))
        Send(WM_TIMER, SpriteTimerId);
    script.join();
    EXPECT_EQ(answer.load(), 0);
    // The hand-shake is ended here, once the script thread is gone.
    host->AsyncTimePaint();
}

TEST_F(HostWindow, ADisplayRectangleMapsClientPointsOntoTheImage) {
    ASSERT_NE(host->CreateImage(ImageKindRGB, 100, 100, 32, 0), nullptr);
    const POINT position{10, 10};
    const SIZE size{200, 200};
    host->SetDisplayRect(&position, &size);
    const struct {
        POINT client;
        POINT image;
    } cases[] = {
        {{110, 110}, {50, 50}}, {{10, 10}, {0, 0}}, {{209, 11}, {99, 0}}, {{0, 0}, {-5, -5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.x << "," << c.client.y);
        POINT point = c.client;
        host->ClientToImage(&point);
        EXPECT_EQ(point.x, c.image.x);
        EXPECT_EQ(point.y, c.image.y);
    }
    POINT back{50, 50};
    host->ImageToClient(&back);
    EXPECT_EQ(back.x, 110);
    EXPECT_EQ(back.y, 110);
    // Without a rectangle client and image coordinates are the same again.
    host->SetDisplayRect(nullptr, nullptr);
    POINT unchanged{110, 110};
    host->ClientToImage(&unchanged);
    EXPECT_EQ(unchanged.x, 110);
}

// The filtered stretch lands in the client's bitmap itself when that is a 32-bit DIB
// section, either way up, and through the stretch buffer otherwise: the same pixels, inside
// the display rectangle only.
TEST_F(HostWindow, TheFilteredStretchShowsThePaintersPixelsInAnyClientBitmap) {
    DAVImageInfo* image = host->CreateImage(ImageKindRGB, 32, 24, 32, 0);
    ASSERT_NE(image, nullptr);
    // The fixed seed gives the same picture on every run. Noise makes a shift or a wrong filter
    // show, where flat areas would hide it.
    std::mt19937 random(5);
    for (int y = 0; y < image->Height; ++y)
        for (int x = 0; x < image->Width; ++x)
            reinterpret_cast<std::uint32_t*>(ImageRow(image, y))[x] =
                0xFF000000 | (random() & 0xFFFFFF);
    host->SetBackColor(0, false);
    host->SetModernSystem(true);
    const POINT position{5, 3};
    const SIZE size{64, 48};
    host->SetDisplayRect(&position, &size);
    DAVImage expectedImage;
    DAVImageInfo* expected = expectedImage.CreateImage(ImageKindRGB, 64, 48, 32, 0);
    PainterContext* painter = CreatePainterContext();
    const float matrix[4] = {63.0f / 31.0f, 0, 0, 47.0f / 23.0f};
    PaintRequest request{};
    request.Flags = SpriteHostStretchDrawFlags;
    request.Source = image;
    request.Matrix = matrix;
    painter->AttachDestination(painter, expected, nullptr, nullptr);
    ASSERT_EQ(painter->PrepareDraw(painter, &request), 0);
    painter->Draw(painter);
    painter->Destroy(painter);
    // Guards against an expected picture of one flat colour, which would prove little about the
    // stretch.
    ASSERT_NE(GetImagePixel(expected, 10, 10), GetImagePixel(expected, 40, 30));
    constexpr std::uint32_t kOutside = 0x00ABCDEF;
    for (const auto& [bits, bottomUp] :
         {std::pair<WORD, bool>{32, false}, {32, true}, {24, false}}) {
        SCOPED_TRACE(testing::Message() << bits << (bottomUp ? " bottom-up" : " top-down"));
        kmwtest::MemoryCanvas canvas(80, 60, bits, bottomUp);
        // Reads the three colour bytes lowest first and leaves out a fourth, so 24 and 32 bit
        // canvases give values that can be compared directly.
        const auto at = [&](int x, int y) {
            const std::uint8_t* p = canvas.Row(y) + x * (bits / 8);
            return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        };
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                std::memcpy(canvas.Row(y) + x * (bits / 8), &kOutside, bits / 8);
        host->PresentImage(window->GetWindowHandle(), canvas.dc());
        // Counting the wrong pixels gives one failure for each canvas instead of up to 4800 for
        // its 80 by 60 pixels.
        int wrong = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                // The rectangle starts at 5,3 and measures 64 by 48, so it ends before column 69
                // and row 51. Pixels beyond it must still hold the colour the canvas was filled
                // with.
                const bool inside = x >= 5 && x < 69 && y >= 3 && y < 51;
                const std::uint32_t want =
                    inside ? GetImagePixel(expected, x - 5, y - 3) & 0xFFFFFF : kOutside;
                wrong += at(x, y) != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A stereo view that records the calls of a paint and fails the one it is told to.
class RecordingView : public IDovrel {
public:
    int IsFullScreenView() override { return 0; }
    int GetViewCapabilities() override { return 0; }
    int GetRequiredBitsPerPixel() override { return 1; }
    int SetSourceView(int, int, int, int, int) override { return 0; }
    int BeginDraw() override { return Record("BeginDraw"); }
    int EndDraw() override { return Record("EndDraw"); }
    // A descriptor without pixels, or with a width other than the tests' 8, adds a word to the
    // entry, so the comparison of the calls fails too.
    int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                   int count) override {
        bool described = true;
        for (int i = 0; i < count; ++i)
            described = described && descriptors[i]->Pixels && descriptors[i]->Width == 8;
        return Record("DrawBuffer " + std::to_string(flags) + " " + std::to_string(count) +
                      (described ? "" : " undescribed"));
    }
    int PrepareView() override { return Record("PrepareView"); }
    int Present(std::uint32_t) override { return Record("Present"); }

    std::string failing;
    std::vector<std::string> calls;

private:
    int Record(const std::string& call) {
        calls.push_back(call);
        // The search is held to position 0 and so tests for a prefix: "DrawBuffer" matches
        // "DrawBuffer 3 1". An empty name is a prefix of any call, hence the extra check that lets
        // a view fail nothing. 1 reports failure, 0 success.
        return call.rfind(failing, 0) == 0 && !failing.empty() ? 1 : 0;
    }
};

constexpr std::uint32_t kImageColour = 0x2040D0, kCanvasColour = 0x123456;

TEST_F(HostWindow, TheStereoViewGetsEachFrameAndAFailureFallsBackToABlit) {
    ASSERT_NE(host->CreateImage(ImageKindRGB, 8, 8, 32, 0), nullptr);
    FillImageBuffer(host->GetImageInfo(), 0xFF000000 | kImageColour);
    host->SetBackColor(0, false);
    // EndDraw closes the frame whichever step fails, while the steps after the failing one are
    // left out. A failing Present makes the same calls as a good frame, so only the canvas tells
    // those two apart.
    const std::vector<std::string> whole = {"BeginDraw", "DrawBuffer 3 1", "PrepareView", "Present",
                                            "EndDraw"};
    const struct {
        const char* failing;
        std::vector<std::string> calls;
    } cases[] = {
        {"", whole},
        {"DrawBuffer", {"BeginDraw", "DrawBuffer 3 1", "EndDraw"}},
        {"PrepareView", {"BeginDraw", "DrawBuffer 3 1", "PrepareView", "EndDraw"}},
        {"Present", whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        RecordingView view;
        view.failing = c.failing;
        host->SetStereoViewer(&view);
        kmwtest::MemoryCanvas canvas(8, 8);
        // The marker pixel shows whether the host drew on the canvas: it survives when the view
        // takes the frame and turns into the image's colour after a fallback blit.
        canvas.At(3, 3) = kCanvasColour;
        host->PresentImage(window->GetWindowHandle(), canvas.dc());
        EXPECT_EQ(view.calls, c.calls);
        const std::uint32_t shown = canvas.At(3, 3) & 0xFFFFFF;
        EXPECT_EQ(shown, *c.failing ? kImageColour : kCanvasColour);
        // The view lives only for this pass of the loop, so the host must drop its pointer before
        // the pass ends.
        host->SetStereoViewer(nullptr);
    }
}

TEST_F(HostWindow, AStereoBufferGivesTheViewBothEyes) {
    ASSERT_NE(host->CreateImage(ImageKindRGB, 8, 8, 32, 0), nullptr);
    ASSERT_EQ(host->CreateStereoBuffer(EView3DInfo{}), 0);
    RecordingView view;
    host->SetStereoViewer(&view);
    kmwtest::MemoryCanvas canvas(8, 8);
    host->PresentImage(window->GetWindowHandle(), canvas.dc());
    ASSERT_GE(view.calls.size(), 2u);
    // Entry 0 is BeginDraw. The second number is the count of descriptors, 2 here against 1 for
    // the host without a stereo buffer.
    EXPECT_EQ(view.calls[1], "DrawBuffer 3 2");
    host->SetStereoViewer(nullptr);
}

TEST_F(HostWindow, ADockedWindowIsCentredBesideItsOwner) {
    ASSERT_TRUE(window->SetWindowPos(nullptr, 400, 300, 200, 100, SWP_NOZORDER));
    EWindowSpriteInterface member;
    ASSERT_NE(member.CreateImage(ImageKindRGB, 40, 20, 32, 0), nullptr);
    member.SetOwnerInterface(host.get());
    EWindow memberWindow(&member);
    ASSERT_EQ(memberWindow.CreateWindow(spritetest::HostWindowClass(), "", WS_POPUP | WS_CAPTION, 0,
                                        0, 0, 100, 100, nullptr, nullptr, nullptr),
              QOR_SUCCESS);
    // The member's outer right edge touches the owner's left edge, and its client area takes the
    // image's 40 by 20 in place of the 100 by 100 asked for. Centring goes by the client area, not
    // the captioned frame: with the owner at 300 the client top is 300 + 40 = 340, and after the
    // move 390.
    auto expectBeside = [&] {
        RECT owner{}, placed{}, client{};
        window->GetWindowRect(&owner);
        memberWindow.GetWindowRect(&placed);
        memberWindow.GetClientRect(&client);
        POINT clientAt{0, 0};
        memberWindow.ClientToScreen(&clientAt);
        EXPECT_EQ(placed.right, owner.left);
        EXPECT_EQ(client.right, 40);
        EXPECT_EQ(client.bottom, 20);
        EXPECT_EQ(clientAt.y, owner.top + (100 - 20) / 2);
    };
    member.SetWindowLayout(SpriteLayoutLeft | SpriteLayoutCentre, 0, 0);
    expectBeside();
    // The owner moves: its docked window follows.
    ASSERT_TRUE(window->SetWindowPos(nullptr, 500, 350, 200, 100, SWP_NOZORDER));
    kmwtest::PumpMessages(200);
    expectBeside();
    member.SetWindowLayout(SpriteLayoutNone, 0, 0);
    memberWindow.DestroyWindow();
}

TEST_F(HostWindow, WithoutLayeredWindowsOnTheScreenTheHostPaintsAsUsual) {
    ASSERT_FALSE(HostLayeredWindowsAvailable()); // Qt's offscreen platform
    ASSERT_NE(host->CreateImage(ImageKindRGB, 8, 8, 32, ImageBufferDIBSection), nullptr);
    EXPECT_EQ(host->SetLayeredWindow(true), SpriteHostFailed);
    // A refused request must not leave the layered style behind on the window.
    EXPECT_EQ(GetWindowLongA(window->GetWindowHandle(), GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    EXPECT_EQ(host->UpdateLayeredWindowImage(), SpriteHostFailed);
}

TEST_F(HostWindow, WithoutTheModernRoadTheStretchGoesThroughTheDisplaysSurface) {
    imagetest::DirectDrawScreen screen;
    DAVDrawImage display;
    ASSERT_EQ(display.Initialize(nullptr), 0);
    const HWND handle = window->GetWindowHandle();
    ShowWindow(handle, SW_SHOWNOACTIVATE);
    DAVImageInfo* image = host->CreateImage(ImageKindRGB, 12, 9, 32, 0);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            SetImagePixel(image, x, y, 0xFF000000u | (0x130000u * (x + 1) + 0x0Bu * (y + 1)));
    host->SetBackColor(0, false);
    host->SetModernSystem(false);
    host->SetDisplayEnvironment(&display);
    const POINT position{5, 3};
    const SIZE size{40, 31};
    host->SetDisplayRect(&position, &size);
    HDC dc = GetDC(handle);
    const RECT all{0, 0, 200, 150};
    // Window and expected canvas both start out black, so the comparison over the full 200 by 150
    // also covers the area around the display rectangle.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    host->PresentImage(handle, dc);
    ReleaseDC(handle, dc);

    kmwtest::MemoryCanvas expected(200, 150);
    FillRect(expected.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    DrawImageBufferToDC(expected.dc(), image, 5, 3, &size, nullptr);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            pixels.push_back(expected.At(x, y) & 0xFFFFFF);
    EXPECT_EQ(kmwtest::ReadWindow(handle, 0, 0, 200, 150), pixels);
    // Equal pixels do not tell which way they were drawn. The clipper being bound to this window
    // does.
    HWND bound = nullptr;
    display.GetClipper()->GetHWnd(&bound);
    EXPECT_EQ(bound, handle) << "the stretch went through the clipped primary";
    // The host lets go of the display before its surfaces are released, since the display is local
    // to this test.
    host->SetDisplayEnvironment(nullptr);
    display.ReleaseDirectDraw();
}

TEST_F(HostWindow, WaitingForInputThatNeverRunsEndsWithTheWindow) {
    std::atomic<bool> returned{false};
    std::thread other([&] {
        host->ProcessUserInput(5, 10);
        returned = true;
    });
    // The window thread does not pump: the call never runs.
    Sleep(100);
    EXPECT_FALSE(returned.load());
    // Destroying the window has to wake the waiting thread. The call itself cannot run as nothing
    // pumps here, and without the wake-up the join would never return.
    window->DestroyWindow();
    other.join();
    EXPECT_TRUE(returned.load());
}

} // namespace
