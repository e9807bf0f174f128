// Script windows and the threads that meet at them: a script that holds the window's lock
// while it asks the window's thread for something, a close while the window's thread calls
// back into the closing thread, windows opened and closed by several threads, and the
// script-level lock's waits.
#include "WindowTestSupport.h"
#include "display/DAVDrawImage.h"
#include "display/EAnaglyphView.h"
#include "host/user.h"
#include "runtime/QOREventObject.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/window/ZUNWindowLock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace windowtest {
namespace {

class WindowThreadsGui : public WindowTest {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WindowTest::SetUp();
    }

    // Two windows; the second's thread runs a script timer procedure at every tick, under
    // the first window's lock. The program's Closer closes the second window when it goes.
    void OpenTickingPair() {
        ASSERT_EQ(Run(u"Class SpriteTimerProcedure\n"
                      u"Public\n"
                      u"Prototype Integer Tick(Sprite& s, Integer elapsed)\n"
                      u"EndClass\n"
                      u"Class Closer\n"
                      u"Public\n"
                      u"Prototype void ~Closer()\n"
                      u"EndClass\n"
                      u"Closer closer\n"
                      u"Window first\n"
                      u"Window second\n"
                      u"Sprite ticking\n"
                      u"SpriteTimerProcedure timer\n"
                      u"Function Integer SpriteTimerProcedure::Tick(Sprite& s, Integer elapsed)\n"
                      u" ticks := ticks + 1\n"
                      u" Return 0\n"
                      u"EndFunc\n"
                      u"Function void Closer::~Closer()\n"
                      u" second.CloseDisplay()\n"
                      u"EndFunc\n"
                      u"ticking.CreateSprite(0, 10, 10)\n"
                      u"ticking.SetVisible(1)\n"
                      u"second.AddSprite(0, ticking)\n"
                      u"first.InitWindowPosition(20, 20)\n"
                      u"second.InitWindowPosition(140, 20)\n"
                      u"opened = first.CreateDisplay(\"first\", 0, 80, 60)\n"
                      u"opened := opened + second.CreateDisplay(\"second\", 0, 80, 60)\n",
                      {u"opened", u"ticks"}),
                  "");
        ASSERT_EQ(Integer(u"opened"), 0);
        first = Window(u"first");
        second = Window(u"second");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(GetFirstScriptWindow(), &first->GetLock());
        auto* ticking = DynamicCastToSprite(ZUNReference::Follow(Global(u"ticking")));
        ASSERT_NE(ticking, nullptr);
        ASSERT_EQ(ticking->SetCallback(ZUNSpriteCallback::timer,
                                       ZUNReference::Follow(Global(u"timer")), context.get()),
                  0);
        for (int tries = 0; tries < 100 && Ticks() == 0; ++tries)
            kmwtest::PumpMessages(10);
        ASSERT_GT(Ticks(), 0) << "the second window's thread runs the timer procedure";
    }

    // The script's count, read under the lock its writer runs under.
    std::int64_t Ticks() {
        const zunsprite::FullWindowLock lock;
        return Integer(u"ticks");
    }

    ZUNWindow* first = nullptr;
    ZUNWindow* second = nullptr;
};

// Runs `work` on a thread of its own; a wait beyond the limit is a deadlock, which ends the
// run here rather than stalling the suite.
template <typename Work>
void RunOrAbort(const char* what, Work work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "%s never ended: the threads deadlocked\n", what);
        std::abort();
    }
    done.get();
}

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(WindowThreadsGui, AScriptHoldingTheLockStillReachesTheWindowThread) {
    HostSetMessageBoxAnswer(IDYES);
    ASSERT_EQ(Run(u"Window w\n"
                  u"w.InitWindowPosition(40, 40)\n"
                  u"opened = w.CreateDisplay(\"locked\", 0, 120, 90)\n"
                  u"locked = w.Lock()\n"
                  u"w.ChangeDisplaySize(100, 80)\n"
                  u"w.SetStereoDisplayMode(\"AnaglyphView\")\n"
                  u"answer = w.MessageBox(\"go on?\", \"c\", 2)\n"
                  u"w.UpdateWindow()\n"
                  u"Reference size\n"
                  u"size := w.GetDisplaySize()\n"
                  u"width = size.w\n"
                  u"unlocked = w.Unlock()\n"
                  u"again = w.Unlock()\n",
                  {u"opened", u"locked", u"answer", u"width", u"unlocked", u"again"}),
              "");
    EXPECT_EQ(Integer(u"opened"), 0);
    EXPECT_EQ(Integer(u"locked"), 0);
    EXPECT_EQ(Integer(u"answer"), ZUN_ANSWER_YES);
    EXPECT_EQ(Integer(u"width"), 100);
    EXPECT_EQ(Integer(u"unlocked"), 0);
    EXPECT_NE(Integer(u"again"), 0) << "one Lock, one Unlock";
    ZUNWindow* window = Window(u"w");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->GetImageInfo(), nullptr);
    EXPECT_EQ(window->GetImageInfo()->Width, 100) << "the client image was made again";
    EXPECT_NE(window->GetStereoView(), nullptr);

    // The window thread paints the new image once the script lets go.
    window->DeleteStereoBuffer();
    EXPECT_EQ(Call(*window, u"SetStereoDisplayMode", {new ZUNString(u"")}), 0);
    FillClient(*window, 0x3060C0);
    const std::vector<std::uint32_t> expected(100 * 80, 0x3060C0);
    EXPECT_EQ(spritetest::SettledScreen(HandleOf(*window), 100, 80, expected), expected);
}

TEST_F(WindowThreadsGui, AScriptThreadHoldingTheLockResizesFromAnotherThread) {
    ASSERT_EQ(Run(u"Window w\n"
                  u"opened = w.CreateDisplay(\"t\", 0, 64, 48)\n",
                  {u"opened"}),
              "");
    ZUNWindow* window = Window(u"w");
    ASSERT_NE(window, nullptr);
    HostSetMessageBoxAnswer(IDRETRY);
    std::atomic<int> answer{-1};
    std::atomic<bool> stillHeld{false};
    std::thread script([&] {
        ASSERT_EQ(window->LockWindow(INFINITE), 0);
        window->ResizeDisplay(90, 70, 0, 0);
        window->InstallStereoView(CreateAnaglyphView(GetGlobalDrawImage(), 0));
        answer = window->ShowMessageBox("again?", "c", 4);
        stillHeld = window->IsLockedByCurrentThread();
        window->UnlockWindow();
        window->GetLock().FreeThreadLockRecord();
    });
    script.join();
    EXPECT_EQ(answer.load(), ZUN_ANSWER_RETRY);
    EXPECT_TRUE(stillHeld.load()) << "the holds come back after each wait";
    EXPECT_EQ(window->width, 90);
    ASSERT_NE(window->GetImageInfo(), nullptr);
    EXPECT_EQ(window->GetImageInfo()->Height, 70);
}

TEST_F(WindowThreadsGui, CloseServesACallTheWindowThreadMakesBackToTheClosingThread) {
    // This thread's own window, whose calls only this thread can run.
    EWindowSpriteInterface ownHost;
    std::unique_ptr<EWindow> own = spritetest::ShowHostWindow(&ownHost, POINT{0, 0}, 20, 20);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(Run(u"Window w\n"
                  u"opened = w.CreateDisplay(\"t\", 0, 64, 48)\n",
                  {u"opened"}),
              "");
    ZUNWindow* window = Window(u"w");
    ASSERT_NE(window, nullptr);
    const HANDLE windowThread = window->GetOwnThreadHandle();
    ASSERT_NE(windowThread, nullptr);

    struct Shared {
        EWindowSpriteInterface* host;
        QOREventObject started;
        std::atomic<bool> servedHere{false};
        std::atomic<int> handedOver{-1};
        DWORD closingThread = GetCurrentThreadId();
    };
    Shared shared{&ownHost, {}, {}, {}};
    shared.started.CreateManualReset(false);
    auto callBack = [](void* parameter) -> LRESULT {
        auto* s = static_cast<Shared*>(parameter);
        s->started.Set();
        // Give the closing thread time to be waiting already.
        Sleep(100);
        s->handedOver = s->host->InvokeOnWindowThread(
            [s] {
                s->servedHere = GetCurrentThreadId() == s->closingThread;
                return LRESULT(0);
            },
            nullptr, false);
        return 0;
    };
    ASSERT_EQ(window->CallOnWindowThread(callBack, &shared, nullptr, true), 0);
    ASSERT_EQ(shared.started.Wait(5000), QOR_WAIT_SIGNALLED);
    window->Close();
    EXPECT_EQ(shared.handedOver.load(), 0);
    EXPECT_TRUE(shared.servedHere.load()) << "the closing thread ran the call while it waited";
    EXPECT_FALSE(window->IsOpen());
    EXPECT_EQ(window->GetOwnThreadHandle(), nullptr);
    own->DestroyWindow();
}

TEST_F(WindowThreadsGui, TwoWindowsOpenedAndClosedByFourThreads) {
    ASSERT_EQ(Run(u"Window a\n"
                  u"Window b\n"),
              "");
    ZUNWindow* windows[2] = {Window(u"a"), Window(u"b")};
    ASSERT_NE(windows[0], nullptr);
    ASSERT_NE(windows[1], nullptr);
    constexpr int kRounds = 4;
    // Each window is opened by one thread and closed by another, in turns.
    struct Turns {
        std::mutex lock;
        int opened = 0;
        int closed = 0;
    } turns[2];
    std::atomic<int> failures{0};
    auto opener = [&](int which) {
        for (int round = 0; round < kRounds;) {
            std::unique_lock guard(turns[which].lock);
            if (turns[which].opened != turns[which].closed) {
                guard.unlock();
                std::this_thread::yield();
                continue;
            }
            if (windows[which]->OpenDisplay("pair", 0, 48 + which * 8, 40, 0, 0, nullptr) != 0)
                ++failures;
            else
                FillClient(*windows[which], 0x102030u * std::uint32_t(round + 1));
            ++turns[which].opened;
            ++round;
        }
        windows[which]->GetLock().FreeThreadLockRecord();
    };
    auto closer = [&](int which) {
        for (int round = 0; round < kRounds;) {
            std::unique_lock guard(turns[which].lock);
            if (turns[which].opened == turns[which].closed) {
                guard.unlock();
                std::this_thread::yield();
                continue;
            }
            windows[which]->Close();
            ++turns[which].closed;
            ++round;
        }
    };
    std::thread threads[4] = {std::thread(opener, 0), std::thread(closer, 0),
                              std::thread(opener, 1), std::thread(closer, 1)};
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(GetFirstScriptWindow(), nullptr);
    EXPECT_FALSE(windows[0]->IsOpen());
    EXPECT_FALSE(windows[1]->IsOpen());
}

// A program goes under the first window's lock while the second window's thread waits for
// that lock in its timer procedure; the program's destructor closes the second window and
// waits for its thread, which must end without the lock.
TEST_F(WindowThreadsGui, AProgramLetGoUnderTheFirstLockClosesASecondWindowFromADestructor) {
    OpenTickingPair();
    const HWND secondHandle = HandleOf(*second);
    ASSERT_NE(secondHandle, nullptr);
    RunOrAbort("the program's release", [&] {
        {
            const zunsprite::FullWindowLock lock;
            // The second window's next tick now waits for the first window's lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            context->Reset(true);
        }
        ZUNWindowLock::FreeThreadLockRecords();
    });
    EXPECT_FALSE(IsWindow(secondHandle)) << "the destructor closed the second window";
    EXPECT_EQ(GetFirstScriptWindow(), nullptr);
}

// The first window's lock comes before a window's own: a thread holding the first window's
// lock takes the second's while the second window's thread, in a message, waits for the
// first. Then the second window's thread goes on ticking and painting.
TEST_F(WindowThreadsGui, TheSecondWindowsLockIsFreeWhileItsThreadWaitsForTheFirst) {
    OpenTickingPair();
    int lockedSecond = -1;
    RunOrAbort("the script thread", [&] {
        {
            const zunsprite::FullWindowLock lock;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            lockedSecond = second->LockWindow(3000);
            if (lockedSecond == 0)
                second->UnlockWindow();
        }
        ZUNWindowLock::FreeThreadLockRecords();
    });
    EXPECT_EQ(lockedSecond, 0) << "the second window's thread held its lock while it waited";
    const std::int64_t before = Ticks();
    for (int tries = 0; tries < 100 && Ticks() == before; ++tries)
        kmwtest::PumpMessages(10);
    EXPECT_GT(Ticks(), before) << "the timer procedure runs again";
    // The ticking sprite covers the top left corner; the rows below it show the fill.
    FillClient(*second, 0x40A020);
    POINT origin{0, 10};
    ClientToScreen(HandleOf(*second), &origin);
    const std::vector<std::uint32_t> expected(80 * 50, 0x40A020);
    std::vector<std::uint32_t> shown;
    for (int tries = 0; tries < 100 && shown != expected; ++tries) {
        kmwtest::PumpMessages(20);
        shown = kmwtest::ReadScreen(origin.x, origin.y, 80, 50);
    }
    EXPECT_EQ(shown, expected);
}

// A thread holding the second window's lock (a script's Lock) goes on to change a tree, so
// it waits for the first window's lock; the second window's thread waits for the first one
// too, in its timer procedure. Whichever gets it first, both go on.
TEST_F(WindowThreadsGui, AThreadHoldingTheSecondsLockAndTheSecondsThreadBothWaitForTheFirst) {
    OpenTickingPair();
    RunOrAbort("the threads waiting for the first window's lock", [&] {
        for (int round = 0; round < 5; ++round) {
            QOREventObject holdsSecond;
            holdsSecond.CreateManualReset(false);
            std::thread script;
            {
                const zunsprite::FullWindowLock lock;
                // The second window's next tick waits for the first window's lock.
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                script = std::thread([&] {
                    second->LockWindow(INFINITE);
                    holdsSecond.Set();
                    {
                        const zunsprite::FullWindowLock tree;
                    }
                    second->UnlockWindow();
                    ZUNWindowLock::FreeThreadLockRecords();
                });
                holdsSecond.Wait(INFINITE);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            script.join();
        }
        ZUNWindowLock::FreeThreadLockRecords();
    });
    const std::int64_t before = Ticks();
    for (int tries = 0; tries < 100 && Ticks() == before; ++tries)
        kmwtest::PumpMessages(10);
    EXPECT_GT(Ticks(), before) << "the timer procedure runs again";
}

// A script thread changes the stereo view again and again while the window's thread reads
// it at every message; the view is handed over on the window's thread. Without a view
// the window shows its client image again.
TEST_F(WindowThreadsGui, TheStereoViewChangesWhileTheWindowThreadRuns) {
    ASSERT_EQ(Run(u"Window w\n"
                  u"w.InitWindowPosition(40, 40)\n"
                  u"opened = w.CreateDisplay(\"stereo\", 0, 64, 48)\n",
                  {u"opened"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    ZUNWindow* window = Window(u"w");
    ASSERT_NE(window, nullptr);
    const HWND handle = HandleOf(*window);
    ASSERT_NE(handle, nullptr);
    std::atomic<bool> sawView{false};
    std::thread script([&] {
        for (int round = 0; round < 24; ++round) {
            window->InstallStereoView(round % 2 == 0 ? CreateAnaglyphView(GetGlobalDrawImage(), 0)
                                                     : nullptr);
            if (window->GetStereoView())
                sawView = true;
            // Messages that reach the window's own procedure, and paints, go on in between.
            PostMessageA(handle, WM_MOVE, 0, MAKELPARAM(40, 40));
            InvalidateRect(handle, nullptr, FALSE);
            Sleep(4);
        }
        window->GetLock().FreeThreadLockRecord();
    });
    script.join();
    EXPECT_TRUE(sawView.load());
    EXPECT_EQ(window->GetStereoView(), nullptr);
    FillClient(*window, 0x3060C0);
    const std::vector<std::uint32_t> expected(64 * 48, 0x3060C0);
    EXPECT_EQ(spritetest::SettledScreen(handle, 64, 48, expected), expected);
}

TEST_F(WindowThreadsGui, LockWaitsOnceOrInSlicesAndEndsWhenTheScriptStops) {
    ASSERT_EQ(Run(u"Window w\n"
                  u"opened = w.CreateDisplay(\"t\", 0, 64, 48)\n",
                  {u"opened"}),
              "");
    ZUNWindow* window = Window(u"w");
    ASSERT_NE(window, nullptr);
    QOREventObject held, release;
    held.CreateManualReset(false);
    release.CreateManualReset(false);
    std::thread holder([&] {
        window->LockWindow(INFINITE);
        held.Set();
        release.Wait(INFINITE);
        window->UnlockWindow();
        window->GetLock().FreeThreadLockRecord();
    });
    ASSERT_EQ(held.Wait(5000), QOR_WAIT_SIGNALLED);

    context->SetState(ZUN_STATE_RUNNING);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(Call(*window, u"Lock", {new ZUNInteger(50)}), QOR_WAIT_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 45);
    start = Clock::now();
    EXPECT_EQ(Call(*window, u"Lock", {new ZUNInteger(100)}), QOR_WAIT_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 95);

    // Without a time-out it waits until the script is stopped.
    std::thread stopper([&] {
        Sleep(200);
        context->SetState(ZUN_STATE_STOPPED);
    });
    start = Clock::now();
    EXPECT_EQ(Call(*window, u"Lock"), QOR_WAIT_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 150);
    stopper.join();
    EXPECT_FALSE(window->IsLockedByCurrentThread());

    release.Set();
    holder.join();
    context->SetState(ZUN_STATE_RUNNING);
    EXPECT_EQ(Call(*window, u"Lock", {new ZUNInteger(100)}), 0);
    EXPECT_TRUE(window->IsLockedByCurrentThread());
    EXPECT_EQ(Call(*window, u"Unlock"), 0);
    context->SetState(ZUN_STATE_STOPPED);
}

} // namespace
} // namespace windowtest
