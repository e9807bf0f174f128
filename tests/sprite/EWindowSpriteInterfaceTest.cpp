// The window sprite host: its tree lock, time from the window timer, the command queue,
// calls handed to the window thread, the paint hand-shake and the display rectangle's
// mapping. The window lives on the test's thread (Qt's offscreen platform).
#include "RecordingInterface.h"
#include "display/EWindow.h"
#include "sprite/EWindowSpriteInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using spritetest::EventLog;
using spritetest::RecordingInterface;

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
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override {
        advanced.push_back(milliseconds);
        return 0;
    }
    std::vector<std::uint32_t> advanced;
};

ULONGLONG g_now = 0;
ULONGLONG TestClock(void*) {
    return g_now;
}

class HostWindow : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        if (!kmwtest::UsePlatform(kmwtest::Platform::Offscreen))
            GTEST_SKIP() << "ran in a fresh process";
        SpriteTest::SetUp();
        static const bool registered = [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = DefWindowProcA;
            windowClass.lpszClassName = "SpriteHostWindow";
            EWindow::RegisterClass(&windowClass);
            return true;
        }();
        (void)registered;
        host = std::make_unique<EWindowSpriteInterface>();
        window = std::make_unique<EWindow>(host.get());
        ASSERT_EQ(window->CreateWindow("SpriteHostWindow", "", WS_POPUP, 0, 0, 0, 200, 150, nullptr,
                                       nullptr, nullptr),
                  QOR_SUCCESS);
        Send(WM_NULL);
    }
    void TearDown() override {
        HostSetClockHook(nullptr, nullptr);
        if (window && window->GetWindowHandle())
            window->DestroyWindow();
        window.reset();
        host.reset();
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        SpriteTest::TearDown();
    }
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessageA(window->GetWindowHandle(), message, wParam, lParam);
    }
    // Pumps the test thread's messages while `body` runs on another thread.
    void FromAnotherThread(const std::function<void()>& body) {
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
    std::unique_ptr<EWindowSpriteInterface> host;
    std::unique_ptr<EWindow> window;
};

TEST_F(HostWindow, OtherThreadsTimeOutWhileTheWindowThreadHoldsTheLock) {
    ASSERT_EQ(host->Lock(), 0);
    ASSERT_EQ(host->Lock(), 0);
    EXPECT_EQ(host->GetLockDepth(), 2);
    int answer = -1;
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
    EXPECT_EQ(host->Lock(), 0);
    EXPECT_FALSE(host->IsLockSuspended());
    EXPECT_EQ(host->GetLockDepth(), 3);
    for (int level = 0; level < 3; ++level)
        EXPECT_EQ(host->Unlock(), 0);
    std::thread([&] {
        answer = host->Lock(0);
        host->Unlock();
    }).join();
    EXPECT_EQ(answer, 0);
}

TEST_F(HostWindow, HostsWithAnOwnerShareItsLockAndQueue) {
    EWindowSpriteInterface member;
    member.SetOwnerInterface(host.get());
    ASSERT_EQ(member.Lock(), 0);
    int answer = -1;
    std::thread([&] { answer = host->Lock(10); }).join();
    EXPECT_EQ(answer, QOR_WAIT_TIMEOUT);
    member.Unlock();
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
    EXPECT_EQ(host->GetCommand(&command, 0, true), QOR_WAIT_TIMEOUT);
    host->FlushCommandQueue(false);
    parent->NotifyCommand(ok, 5, 9);
    EXPECT_EQ(host->GetCommand(&command, 0, true), QOR_WAIT_TIMEOUT);
}

LRESULT AddOne(void* parameter) {
    return reinterpret_cast<LRESULT>(parameter) + 1;
}

std::atomic<DWORD> g_calledOn{0};
LRESULT RecordThread(void*) {
    g_calledOn = GetCurrentThreadId();
    return 0;
}

TEST_F(HostWindow, CallsRunOnTheWindowThreadWaitedForOrNot) {
    LRESULT result = 0;
    int answer = -1;
    FromAnotherThread([&] {
        answer = host->InvokeOnWindowThread(&AddOne, reinterpret_cast<void*>(41), &result, false);
    });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(result, 42);

    g_calledOn = 0;
    FromAnotherThread(
        [&] { answer = host->InvokeOnWindowThread(&RecordThread, nullptr, &result, true); });
    EXPECT_EQ(answer, 0);
    kmwtest::PumpMessages(2000, [] { return g_calledOn.load() != 0; });
    EXPECT_EQ(g_calledOn.load(), GetCurrentThreadId());
    EXPECT_EQ(host->InvokeOnWindowThread(nullptr, nullptr, &result, false), SpriteHostFailed);
}

TEST_F(HostWindow, APostedInvokeMessageRunsNoAddressItCarries) {
    g_calledOn = 0;
    Send(WM_SPRITEHOST_INVOKE, reinterpret_cast<WPARAM>(&RecordThread), 0);
    PostMessageA(window->GetWindowHandle(), WM_SPRITEHOST_INVOKE,
                 reinterpret_cast<WPARAM>(&RecordThread), 0);
    kmwtest::PumpMessages(50);
    EXPECT_EQ(g_calledOn.load(), 0u);
}

TEST_F(HostWindow, APaintHandShakeWaitsForTheNextTick) {
    EXPECT_EQ(host->SyncTimePaint(0), QOR_WAIT_TIMEOUT);
    int answer = -1;
    std::atomic<bool> waiting{false};
    std::thread script([&] {
        waiting = true;
        answer = host->SyncTimePaint(5000);
    });
    kmwtest::PumpMessages(5000, [&] { return waiting.load(); });
    // The tick waits its turn (at most 100 ms) for the script, which never lets it go here.
    const auto before = std::chrono::steady_clock::now();
    while (answer != 0 && std::chrono::steady_clock::now() - before < std::chrono::seconds(5))
        Send(WM_TIMER, SpriteTimerId);
    script.join();
    EXPECT_EQ(answer, 0);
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
    host->SetDisplayRect(nullptr, nullptr);
    POINT unchanged{110, 110};
    host->ClientToImage(&unchanged);
    EXPECT_EQ(unchanged.x, 110);
}

} // namespace
