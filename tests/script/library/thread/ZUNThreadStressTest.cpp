// Script Threads against each other and against their parent, for ThreadSanitizer (make
// tsan): a mutex that keeps a shared count exact, a waiter giving up as it is woken,
// suspension storms while the parent saves its context, and a stop that ends a wait on an
// event.
#include "../LibraryTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/thread/ZUNThread.h"
#include "script/library/thread/ZUNThreadEvent.h"
#include "script/runtime/values/ZUNReference.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace librarytest {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

const char16_t kProgram[] = u"ThreadMutex m\n"
                            u"ThreadEvent go\n"
                            u"Function void Add()\n"
                            u" Variable Integer i\n"
                            u" For i := 1 To 200\n"
                            u"  m.Wait(-1)\n"
                            u"  total := total + 1\n"
                            u"  m.Reset()\n"
                            u" Next\n"
                            u"EndFunc\n"
                            u"Function void Spin()\n"
                            u" Variable Integer i, k\n"
                            u" For i := 1 To 20000\n"
                            u"  k := k + 1\n"
                            u" Next\n"
                            u" m.Wait(-1)\n"
                            u" spins := spins + k\n"
                            u" m.Reset()\n"
                            u"EndFunc\n"
                            u"Function void WaitForGo()\n"
                            u" result := go.Wait(-1)\n"
                            u" after := 1\n"
                            u"EndFunc\n";

class ThreadStressTest : public LibraryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Run(kProgram, {u"total", u"spins", u"result", u"after"}), "");
        mutex = DynamicCastToThreadMutex(ZUNReference::Follow(Global(u"m")));
        event = DynamicCastToThreadEvent(ZUNReference::Follow(Global(u"go")));
        ASSERT_NE(mutex, nullptr);
        ASSERT_NE(event, nullptr);
    }
    std::vector<std::unique_ptr<ZUNThread>> Start(int count, const char16_t* function) {
        std::vector<std::unique_ptr<ZUNThread>> workers;
        for (int i = 0; i < count; ++i) {
            workers.emplace_back(new ZUNThread(context.get()));
            EPtrArray none;
            EXPECT_EQ(workers.back()->BeginByName(function, &none), 0);
        }
        return workers;
    }
    static void Join(std::vector<std::unique_ptr<ZUNThread>>& workers) {
        for (auto& worker : workers)
            WaitForSingleObject(worker->GetHandle(), INFINITE);
    }
    std::int64_t Global64(const char16_t* name) {
        return compilertest::IntegerGlobal(target->image, name);
    }

    ZUNThreadMutex* mutex = nullptr;
    ZUNThreadEvent* event = nullptr;
};

TEST_F(ThreadStressTest, EightThreadsKeepASharedCountExactUnderOneMutex) {
    ASSERT_EQ(mutex->CreateEvent(false, context.get()), 0);
    auto workers = Start(kThreads, u"Add");
    Join(workers);
    EXPECT_EQ(Global64(u"total"), kThreads * kRounds);
    EXPECT_EQ(mutex->GetValue(), 0);
}

// A release wakes one sleeper only. A waiter whose time runs out as a release wakes it must
// pass the wake on to the one still asleep (the release cleared the mark); otherwise the
// sleeper is stranded and the test hangs. The release falls about the waiter's time-out,
// earlier or later from round to round.
TEST_F(ThreadStressTest, AWaiterTimingOutAsItIsWokenLeavesNoSleeperBehind) {
    constexpr DWORD kPatience = 10;
    ZUNThreadMutex shared;
    ASSERT_EQ(shared.CreateEvent(false, nullptr), 0);
    // The Threads outlive their workers: a Thread goes under the script engine lock.
    ZUNThread identities[2];
    auto worker = [&](DWORD milliseconds, int* answer) {
        ZUNThread* identity = &identities[milliseconds == INFINITE ? 0 : 1];
        return std::thread([&shared, milliseconds, answer, identity] {
            ZUNContext own;
            SetCurrentScriptThread(identity);
            *answer = shared.WaitEvent(milliseconds, &own);
            if (*answer == ZUN_WAIT_DONE)
                shared.ResetEvent(&own);
            SetCurrentScriptThread(nullptr);
        });
    };
    for (int round = 0; round < 24; ++round) {
        ASSERT_EQ(shared.WaitEvent(INFINITE, nullptr), ZUN_WAIT_DONE);
        int slept = -1, quit = -1;
        std::thread sleeper = worker(INFINITE, &slept);
        std::thread quitter = worker(kPatience, &quit);
        Sleep(kPatience - 2 + DWORD(round % 5));
        shared.ResetEvent(nullptr);
        quitter.join();
        sleeper.join();
        EXPECT_EQ(slept, ZUN_WAIT_DONE);
        EXPECT_TRUE(quit == ZUN_WAIT_DONE || quit == ZUN_WAIT_TIMED_OUT) << quit;
        EXPECT_EQ(shared.GetValue(), 0);
    }
}

TEST_F(ThreadStressTest, SuspensionStormsWhileTheParentSavesItsContext) {
    ASSERT_EQ(mutex->CreateEvent(false, context.get()), 0);
    auto workers = Start(4, u"Spin");
    std::atomic<bool> saving{true};
    std::thread storm([&] {
        while (saving) {
            for (auto& worker : workers)
                worker->Suspend(INFINITE);
            for (auto& worker : workers)
                worker->Resume();
        }
    });
    for (int i = 0; i < 20; ++i) {
        EMemoryFile saved;
        saved.Create(0);
        EXPECT_EQ(context->SaveContext(&saved), nullptr);
        EXPECT_GT(saved.GetLength(), 0u);
    }
    saving = false;
    storm.join();
    Join(workers);
    for (auto& worker : workers)
        EXPECT_EQ(worker->suspensionCount.load(), 0);
    EXPECT_EQ(Global64(u"spins"), 4 * 20000) << "every worker ran to its end";
}

TEST_F(ThreadStressTest, StopEndsAWaitOnAnEvent) {
    ASSERT_EQ(event->CreateEvent(false, context.get()), 0);
    auto workers = Start(1, u"WaitForGo");
    Sleep(50);
    EXPECT_TRUE(workers[0]->IsThreadRunning());
    EXPECT_EQ(workers[0]->Stop(INFINITE), 0);
    EXPECT_FALSE(workers[0]->IsThreadRunning());
    EXPECT_EQ(Global64(u"after"), 0) << "stopped at the wait's end, before the next line ran";
}

} // namespace
} // namespace librarytest
