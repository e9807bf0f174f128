// The script windows' lock over real window sprite hosts without windows: whether a host is
// held is told by another thread's Lock(0), as a window thread would find it.
#include "script/library/window/ZUNWindowLock.h"

#include "runtime/QORSyncObject.h"
#include "sprite/EWindowSpriteInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// True when another thread cannot take the host's lock at once.
bool HeldElsewhere(EWindowSpriteInterface& host) {
    // Starts at -1, which counts as held. The probing thread writes it and the caller reads it
    // only after the join, so a plain int is enough.
    int result = -1;
    std::thread other([&] {
        // A wait of 0 answers at once. A lock that was obtained is given back by the same thread,
        // so the probe leaves the host as it found it.
        result = host.Lock(0);
        if (result == 0)
            host.Unlock();
    });
    other.join();
    return result != 0;
}

// Gives each test two locks opened on hosts of their own, neither of them in the window list.
// Tests that need a head add the windows themselves, so the order of the list is theirs to decide.
class WindowLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is shared by the whole process, so a window left in it would be the head in
        // place of the one a test adds.
        ASSERT_EQ(GetFirstScriptWindow(), nullptr) << "an earlier test left a window listed";
        ASSERT_TRUE(first.Open(&firstHost));
        ASSERT_TRUE(second.Open(&secondHost));
    }
    void TearDown() override {
        // Both are removed whether or not the test listed them, which is harmless for an unlisted
        // window. The list must not keep pointers to members that go with the fixture.
        first.RemoveFromWindowList();
        second.RemoveFromWindowList();
    }

    // The hosts are declared before the locks, so the locks are destroyed first, while the hosts
    // they were opened on still exist.
    EWindowSpriteInterface firstHost;
    EWindowSpriteInterface secondHost;
    ZUNWindowLock first;
    ZUNWindowLock second;
};

TEST_F(WindowLockTest, WithoutAWindowNothingIsLocked) {
    // With no head there is nothing to wait for, so even INFINITE returns at once with the
    // time-out code, while the unlock answers 0.
    EXPECT_EQ(LockFirstScriptWindow(INFINITE), QOR_WAIT_TIMEOUT);
    EXPECT_EQ(UnlockFirstScriptWindow(), 0);
    ZUNFirstWindowNestedLock none;
    EXPECT_EQ(none.Window(), nullptr);
    EXPECT_FALSE(HeldElsewhere(firstHost));
}

TEST_F(WindowLockTest, NestedLocksCountUntilTheFullLockIsReleased) {
    first.AddToWindowList();
    // The full lock goes to the head of the list, here `first`, and brings its count to 1.
    ASSERT_EQ(LockFirstScriptWindow(INFINITE), 0);
    ASSERT_TRUE(HeldElsewhere(firstHost));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first.LockWindowNested(), 0);
    // The count stands at 1 + 3 = 4. These three unlocks take it to 1, so the host stays held; the
    // fourth, after the loop, takes it to 0 and frees the host.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first.UnlockWindowNested(), 0);
        EXPECT_TRUE(HeldElsewhere(firstHost)) << "nested unlock " << i + 1;
        EXPECT_TRUE(first.IsLockedByCurrentThread());
    }
    EXPECT_EQ(first.UnlockWindowNested(), 0);
    EXPECT_FALSE(HeldElsewhere(firstHost)) << "the fourth unlock releases the full lock";
    EXPECT_FALSE(first.IsLockedByCurrentThread());
}

TEST_F(WindowLockTest, ANestedLockWithoutAFullOneTakesTheHost) {
    // From a count of 0 the nested lock has to take the host itself, and the single unlock that
    // matches it gives the host back.
    EXPECT_EQ(first.LockWindowNested(), 0);
    EXPECT_TRUE(HeldElsewhere(firstHost));
    EXPECT_TRUE(first.IsLockedByCurrentThread());
    EXPECT_EQ(first.UnlockWindowNested(), 0);
    EXPECT_FALSE(HeldElsewhere(firstHost));
}

TEST_F(WindowLockTest, AnUnlockAtCountZeroStillReachesTheHost) {
    // Locking the host directly goes past the window's count, which stays at 0 while this thread
    // holds the host.
    ASSERT_EQ(firstHost.Lock(INFINITE), 0);
    ASSERT_TRUE(HeldElsewhere(firstHost));
    EXPECT_EQ(first.UnlockWindow(), 0);
    EXPECT_FALSE(HeldElsewhere(firstHost));
    EXPECT_FALSE(first.IsLockedByCurrentThread()) << "the count stays at 0";
}

TEST_F(WindowLockTest, ATimedOutLockCountsNothing) {
    // `held` keeps the test from trying before the holder has the host, and `done` keeps the
    // holder from letting go before the checks are over.
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        firstHost.Lock(INFINITE);
        held = true;
        while (!done)
            std::this_thread::yield();
        firstHost.Unlock();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(first.LockWindow(0), QOR_WAIT_TIMEOUT);
    EXPECT_FALSE(first.IsLockedByCurrentThread());
    done = true;
    holder.join();
}

TEST_F(WindowLockTest, AWindowWithoutAHostLocksNothing) {
    // Never opened, so it has no host: the lock answers 0 without counting anything, and the
    // unlock answers 1. A closed window's lock behaves the same way below.
    ZUNWindowLock closed;
    EXPECT_EQ(closed.LockWindow(INFINITE), 0);
    EXPECT_FALSE(closed.IsLockedByCurrentThread());
    EXPECT_EQ(closed.UnlockWindow(), 1);
    first.Close();
    EXPECT_EQ(first.LockWindow(INFINITE), 0);
    EXPECT_FALSE(HeldElsewhere(firstHost));
}

TEST_F(WindowLockTest, TheListKeepsTheOrderOfOpening) {
    first.AddToWindowList();
    second.AddToWindowList();
    EXPECT_EQ(GetFirstScriptWindow(), &first);
    first.RemoveFromWindowList();
    EXPECT_EQ(GetFirstScriptWindow(), &second) << "closing the first makes the second first";
    // The list is now second, first. Adding `second` again, though it is still listed, moves it to
    // the tail and gives first, second.
    first.AddToWindowList();
    second.AddToWindowList();
    EXPECT_EQ(GetFirstScriptWindow(), &first) << "a reopened window goes to the tail";
    second.RemoveFromWindowList();
    // Removing a window that is no longer listed changes nothing, so `first` stays the head.
    second.RemoveFromWindowList();
    EXPECT_EQ(GetFirstScriptWindow(), &first);
    first.RemoveFromWindowList();
    EXPECT_EQ(GetFirstScriptWindow(), nullptr);
}

// The handler's unlock goes to the window it locked, not to the head found afterwards.
TEST_F(WindowLockTest, AReplacedHeadGetsNoStrayUnlock) {
    first.AddToWindowList();
    // `second` is locked while unlisted, so its count is 1 before it becomes the head.
    ASSERT_EQ(second.LockWindow(INFINITE), 0);
    {
        // Locks the head of this moment, `first`, and must unlock that same window at the end of
        // the block. Looking the head up again would take the count of `second` from 1 to 0 and
        // leave `first` held.
        ZUNFirstWindowNestedLock change;
        EXPECT_EQ(change.Window(), &first);
        second.AddToWindowList();
        first.RemoveFromWindowList();
        ASSERT_EQ(GetFirstScriptWindow(), &second);
    }
    EXPECT_FALSE(HeldElsewhere(firstHost)) << "the locked window was released";
    EXPECT_TRUE(HeldElsewhere(secondHost)) << "the new head keeps its own lock";
    EXPECT_EQ(second.UnlockWindow(), 0);
}

TEST_F(WindowLockTest, AThreadThatEndsFreesItsRecords) {
    first.AddToWindowList();
    second.AddToWindowList();
    std::thread worker([&] {
        EXPECT_EQ(first.LockWindow(INFINITE), 0);
        EXPECT_EQ(second.LockWindow(INFINITE), 0);
        EXPECT_EQ(second.UnlockWindow(), 0);
        EXPECT_EQ(first.UnlockWindow(), 0);
        // Called once every lock of this thread is released. The query after it must still answer
        // false when the thread has no records left.
        ZUNWindowLock::FreeThreadLockRecords();
        EXPECT_FALSE(first.IsLockedByCurrentThread());
    });
    worker.join();
    EXPECT_FALSE(HeldElsewhere(firstHost));
}

// Eight threads change trees under the first window's nested lock while windows come and
// go and threads end; each window's count is only touched under its host lock.
TEST(WindowLockStress, NestedLocksWhileWindowsComeAndGo) {
    constexpr int kWindows = 3;
    EWindowSpriteInterface hosts[kWindows];
    ZUNWindowLock windows[kWindows];
    // Plain longs suffice: each element is changed only under its own window's lock and read after
    // all workers are joined.
    long changes[kWindows] = {};
    for (int w = 0; w < kWindows; ++w)
        ASSERT_TRUE(windows[w].Open(&hosts[w]));
    std::atomic<bool> stop{false};
    std::thread shuffler([&] {
        // Round 0 adds window 0 and removes 1, round 1 adds 1 and removes 2, round 2 adds 2 and
        // removes 0. The head thus keeps changing under the workers.
        for (int round = 0; !stop; ++round) {
            windows[round % kWindows].AddToWindowList();
            windows[(round + 1) % kWindows].RemoveFromWindowList();
            std::this_thread::yield();
        }
    });
    std::atomic<long> made{0};
    // Each wave starts eight new threads after the last eight have ended, so lock records are made
    // and freed over and over. At most 4 * 8 * 200 = 6400 changes are made.
    for (int wave = 0; wave < 4; ++wave) {
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    // The list may be empty at this moment; then Window() is null and the pass
                    // counts nothing, neither here nor in `made`.
                    ZUNFirstWindowNestedLock change;
                    if (ZUNWindowLock* window = change.Window()) {
                        // A member handler called from within another.
                        window->LockWindowNested();
                        // Only elements of `windows` are ever listed in this test, so the pointer
                        // difference is the window's index.
                        ++changes[window - windows];
                        window->UnlockWindowNested();
                        made.fetch_add(1);
                    }
                }
                // The last `change` has gone out of scope by now, so the thread holds nothing when
                // its records are freed.
                ZUNWindowLock::FreeThreadLockRecords();
            });
        for (std::thread& worker : workers)
            worker.join();
    }
    // The shuffler must have ended before the windows are removed, or it could list one again
    // after its removal.
    stop = true;
    shuffler.join();
    for (ZUNWindowLock& window : windows)
        window.RemoveFromWindowList();
    long total = 0;
    for (int w = 0; w < kWindows; ++w) {
        EXPECT_FALSE(HeldElsewhere(hosts[w])) << "window " << w << " was left locked";
        total += changes[w];
    }
    EXPECT_GT(made.load(), 0) << "some changes found a window";
    // `made` is atomic, so it misses nothing. Two threads inside the same window's lock at once
    // could lose an increment of `changes`, and the total would fall short.
    EXPECT_EQ(total, made.load());
}

} // namespace
