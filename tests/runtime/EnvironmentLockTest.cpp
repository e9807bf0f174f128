#include "runtime/EnvironmentLock.h"

#include <gtest/gtest.h>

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

} // namespace
