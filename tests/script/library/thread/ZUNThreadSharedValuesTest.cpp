// Script threads sharing Arrays and a Hash with a loop on the parent's thread, for
// ThreadSanitizer (make tsan): every element read makes and drops a reference in the
// shared containers' referrer lists while other threads do the same, and the first worker
// takes the environment lock over from the thread that ran everything so far.
#include "../LibraryTestSupport.h"
#include "runtime/EnvironmentLock.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/thread/ZUNThread.h"
#include "script/library/thread/ZUNThreadEvent.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace librarytest {
namespace {

constexpr int kWorkers = 3;
constexpr int kWorkerRounds = 2000;
constexpr int kLoopRounds = 20000;

const char16_t kProgram[] = u"ThreadMutex m\n"
                            u"Variable Array<Integer> fixed := {3, 4, 5}\n"
                            u"Variable Array<Integer> pushed\n"
                            u"Variable Hash<Integer> table\n"
                            u"Function void Worker()\n"
                            u" Variable Integer i, k\n"
                            u" For i := 1 To 2000\n"
                            u"  k := k + fixed[1]\n"
                            u"  m.Wait(-1)\n"
                            u"  pushed.Push(i)\n"
                            u"  table[\"seven\"] := table[\"seven\"] + 7\n"
                            u"  m.Reset()\n"
                            u" Next\n"
                            u" m.Wait(-1)\n"
                            u" sum := sum + k\n"
                            u" m.Reset()\n"
                            u"EndFunc\n"
                            u"Function void Loop()\n"
                            u" Variable Integer i, k\n"
                            u" For i := 1 To 20000\n"
                            u"  k := k + fixed[1] + fixed[2] - fixed[0]\n"
                            u" Next\n"
                            u" m.Wait(-1)\n"
                            u" sum := sum + k\n"
                            u" m.Reset()\n"
                            u"EndFunc\n"
                            u"Function void Count()\n"
                            u" count := sizeof(pushed)\n"
                            u" seven := table[\"seven\"]\n"
                            u"EndFunc\n";

class ThreadSharedValuesTest : public LibraryTest {
protected:
    // What went wrong, empty when the run held.
    std::string RunWorkersBesideALoop() {
        std::string failures;
        auto check = [&](bool holds, const std::string& what) {
            if (!holds)
                failures += what + "\n";
        };
        const std::string ran = Run(kProgram, {u"sum", u"count", u"seven"});
        check(ran.empty(), "the program runs: " + ran);
        auto* mutex = DynamicCastToThreadMutex(ZUNReference::Follow(Global(u"m")));
        check(mutex && mutex->CreateEvent(false, context.get()) == 0, "the mutex is made");
        if (!failures.empty())
            return failures;
        std::vector<std::unique_ptr<ZUNThread>> workers;
        for (int i = 0; i < kWorkers; ++i) {
            workers.emplace_back(new ZUNThread(context.get()));
            EPtrArray none;
            check(workers.back()->BeginByName(u"Worker", &none) == 0, "a worker starts");
        }
        check(RunFunction(u"Loop").empty(), "the loop runs beside the workers");
        for (auto& worker : workers)
            WaitForSingleObject(worker->GetHandle(), INFINITE);
        check(RunFunction(u"Count").empty(), "the count runs");
        const std::int64_t expected =
            std::int64_t(kWorkers) * kWorkerRounds * 4 + std::int64_t(kLoopRounds) * 6;
        check(Global64(u"sum") == expected,
              "every element read counted: " + std::to_string(Global64(u"sum")) + " against " +
                  std::to_string(expected));
        check(Global64(u"count") == kWorkers * kWorkerRounds, "every Push kept");
        check(Global64(u"seven") == kWorkers * kWorkerRounds * 7, "every Hash update kept");
        return failures;
    }

    std::int64_t Global64(const char16_t* name) {
        return compilertest::IntegerGlobal(target->image, name);
    }
};

TEST_F(ThreadSharedValuesTest, WorkersAndALoopShareArraysAndAHash) {
    EXPECT_EQ(RunWorkersBesideALoop(), "");
}

// In a process of its own the thread running the program owns the lock's bias until the
// first worker comes; the workers then take the lock over while the loop runs.
TEST_F(ThreadSharedValuesTest, TheFirstWorkerTakesTheLockOverFromTheRunningThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failures;
            {
                // The program's thread took the lock first.
                EnvironmentLockGuard probe;
            }
            if (!environmentlock::IsBiased())
                failures += "the lock is biased before any worker\n";
            failures += RunWorkersBesideALoop();
            if (environmentlock::IsBiased())
                failures += "the workers revoked the bias\n";
            std::fprintf(stderr, "%s", failures.c_str());
            std::fflush(stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

} // namespace
} // namespace librarytest
