#include "runtime/EnvironmentLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Threads that take the lock, nested, around a plain counter lose no increment.
TEST(EnvironmentLock, ExcludesOtherThreadsWhenContended) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                EnvironmentLockGuard outer;
                EnvironmentLockGuard inner;
                ++counter;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

// The bias belongs to the first thread that takes the lock in a process, so these cases
// run in a fresh process each; the child prints what went wrong and exits with 1.
void RunInFreshProcess(std::string (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failures = body();
            std::fprintf(stderr, "%s", failures.c_str());
            std::fflush(stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

void Check(std::string& failures, bool holds, const char* what) {
    if (!holds)
        failures += std::string(what) + "\n";
}

// A second thread that wants the lock while the owner holds its elided hold waits until the
// owner leaves; from then on the two exclude each other on the ordinary lock.
std::string HandOverWhileTheOwnerIsInside() {
    std::string failures;
    std::atomic<bool> entered{false};
    long counter = 0;
    std::thread second;
    {
        EnvironmentLockGuard outer;
        Check(failures, environmentlock::IsBiased(), "the first thread's hold is biased");
        EnvironmentLockGuard nested;
        second = std::thread([&] {
            EnvironmentLockGuard guard;
            entered = true;
            ++counter;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Check(failures, !entered, "the second thread stays out while the owner is inside");
        ++counter;
    }
    second.join();
    Check(failures, entered, "the second thread got in after the owner left");
    Check(failures, !environmentlock::IsBiased(), "the bias is gone for good");
    // Both threads now on the ordinary lock, the former owner included.
    constexpr int kRounds = 50000;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            EnvironmentLockGuard guard;
            ++counter;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        EnvironmentLockGuard guard;
        EnvironmentLockGuard nested;
        ++counter;
    }
    other.join();
    Check(failures, counter == 2 + 2L * kRounds, "no increment lost after the hand-over");
    return failures;
}

TEST(EnvironmentLock, HandsOverFromItsBiasOwnerWhileTheOwnerIsInside) {
    RunInFreshProcess(&HandOverWhileTheOwnerIsInside);
}

// The owner keeps taking and dropping its elided hold in a tight loop while other threads
// arrive; the revocation must find the owner outside and lose no increment.
std::string HandOverWhileTheOwnerLoops() {
    std::string failures;
    { EnvironmentLockGuard first; }
    Check(failures, environmentlock::IsBiased(), "biased after the first hold");
    constexpr int kRounds = 200000;
    constexpr int kOthers = 3;
    long counter = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> others;
    for (int t = 0; t < kOthers; ++t)
        others.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kRounds / 10; ++i) {
                EnvironmentLockGuard guard;
                ++counter;
            }
        });
    for (int i = 0; i < kRounds; ++i) {
        if (i == kRounds / 4)
            go = true;
        EnvironmentLockGuard guard;
        ++counter;
    }
    for (std::thread& thread : others)
        thread.join();
    Check(failures, counter == kRounds + kOthers * (kRounds / 10), "no increment lost");
    Check(failures, !environmentlock::IsBiased(), "revoked once others came");
    return failures;
}

TEST(EnvironmentLock, HandsOverWhileTheOwnerTakesAndDropsItInALoop) {
    RunInFreshProcess(&HandOverWhileTheOwnerLoops);
}

// A yield gives up every level, lets another thread in, and takes the levels back.
std::string YieldGivesUpEveryLevel() {
    std::string failures;
    for (int round = 0; round < 2; ++round) { // biased, then on the ordinary lock
        std::atomic<bool> entered{false};
        EnvironmentLockGuard a;
        EnvironmentLockGuard b;
        EnvironmentLockGuard c;
        std::thread other([&] {
            EnvironmentLockGuard guard;
            entered = true;
        });
        {
            EnvironmentLockYield yield;
            other.join();
        }
        Check(failures, entered, "the other thread got in during the yield");
        Check(failures, environmentlock::t_depth == 3, "the three levels are back");
    }
    Check(failures, environmentlock::t_depth == 0, "all levels released");
    return failures;
}

TEST(EnvironmentLock, YieldGivesUpEveryLevelAndTakesThemBack) {
    RunInFreshProcess(&YieldGivesUpEveryLevel);
}

} // namespace
