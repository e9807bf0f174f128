// The ThreadMutex's Wait and Reset, uncontended and with four threads, beside a
// std::recursive_mutex locked and unlocked the same way; and a ThreadEvent ping-pong between
// two threads beside two std::condition_variable flags. Ours wait on the host's kernel
// events through the context's interruptible wait.
#include "script/library/thread/ZUNThread.h"
#include "script/library/thread/ZUNThreadEvent.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "support/BenchMain.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Registers three pairs of timings before main runs, each pair doing the same work once with the
// script library's primitive and once with the standard one. The uncontended pair times a single
// take and release per iteration. The other two time a whole batch, with thread creation and
// joining inside the timed loop on both sides, so that cost does not favour either. On a
// ThreadMutex, WaitEvent takes and ResetEvent gives back, whereas on a ThreadEvent, SetEvent wakes
// the waiter and ResetEvent clears the signal. The benchmarks of the script primitives call Start
// first.
constexpr int kContended = 4;
constexpr int kRoundsEach = 20000;
constexpr int kPingPongs = 20000;

// The static local makes the environment set up once per process, however many benchmarks call
// this and however often the library reruns them.
void Start() {
    static const bool started = [] {
        InitializeLibraryEnvironment(0, nullptr);
        return true;
    }();
    (void)started;
}

void MutexUncontended(benchmark::State& state) {
    Start();
    ZUNContext context;
    ZUNThreadMutex mutex;
    mutex.CreateEvent(false, &context);
    for (auto _ : state) {
        mutex.WaitEvent(INFINITE, &context);
        mutex.ResetEvent(&context);
    }
}

void StdUncontended(benchmark::State& state) {
    std::recursive_mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}

// Four threads, each a script Thread's identity and context, sharing one count. The
// Threads outlive the workers, as a Thread goes under the script engine lock.
void MutexContended(benchmark::State& state) {
    Start();
    ZUNThreadMutex mutex;
    mutex.CreateEvent(false, nullptr);
    ZUNThread identities[kContended];
    for (auto _ : state) {
        // A plain long, guarded only by the mutex under test; one iteration adds 4 * 20000 = 80000
        // to it.
        long count = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kContended; ++t)
            threads.emplace_back([&, t] {
                // Each worker waits through its own context, while the mutex, the count and the
                // identities are shared by reference. The index t is captured by value because the
                // loop changes it while workers are starting.
                ZUNContext context;
                // Set before the first wait and cleared after the last reset, so every pair a
                // worker makes runs under one identity.
                SetCurrentScriptThread(&identities[t]);
                for (int i = 0; i < kRoundsEach; ++i) {
                    mutex.WaitEvent(INFINITE, &context);
                    ++count;
                    mutex.ResetEvent(&context);
                }
                SetCurrentScriptThread(nullptr);
            });
        // Joining comes before count is read and before the vector goes: destroying a std::thread
        // that is still joinable ends the program.
        for (std::thread& thread : threads)
            thread.join();
        benchmark::DoNotOptimize(count);
    }
}

void StdContended(benchmark::State& state) {
    std::recursive_mutex mutex;
    for (auto _ : state) {
        long count = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kContended; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kRoundsEach; ++i) {
                    mutex.lock();
                    ++count;
                    mutex.unlock();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        benchmark::DoNotOptimize(count);
    }
}

// One iteration is 20000 round trips, or 40000 hand-overs between the two threads.
void EventPingPong(benchmark::State& state) {
    Start();
    for (auto _ : state) {
        ZUNThreadEvent ping, pong;
        ping.CreateEvent(false, nullptr);
        pong.CreateEvent(false, nullptr);
        std::thread partner([&] {
            ZUNContext context;
            for (int i = 0; i < kPingPongs; ++i) {
                ping.WaitEvent(INFINITE, &context);
                // Cleared before pong is set. Once pong is set the other thread may set ping
                // again, and a reset made after that would wipe out the new signal and leave both
                // threads waiting.
                ping.ResetEvent(&context);
                pong.SetEvent(&context);
            }
        });
        ZUNContext context;
        for (int i = 0; i < kPingPongs; ++i) {
            ping.SetEvent(&context);
            pong.WaitEvent(INFINITE, &context);
            // The same rule on this side: pong is cleared before the next ping allows the partner
            // to answer again.
            pong.ResetEvent(&context);
        }
        partner.join();
    }
}

void StdPingPong(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable changed;
        bool ping = false, pong = false;
        std::thread partner([&] {
            for (int i = 0; i < kPingPongs; ++i) {
                std::unique_lock<std::mutex> guard(lock);
                // The predicate is tested under the lock before sleeping, so a ping set before
                // this thread got here is not missed.
                changed.wait(guard, [&] { return ping; });
                ping = false;
                pong = true;
                changed.notify_all();
            }
        });
        for (int i = 0; i < kPingPongs; ++i) {
            std::unique_lock<std::mutex> guard(lock);
            ping = true;
            changed.notify_all();
            // Waiting releases the lock, which is what lets the partner see ping and answer.
            changed.wait(guard, [&] { return pong; });
            pong = false;
        }
        partner.join();
    }
}

const int kRegistered = [] {
    const std::string alone = "ThreadSync/mutex-wait-reset-uncontended";
    benchmark::RegisterBenchmark((alone + "/anchor:std::recursive_mutex").c_str(), &StdUncontended);
    benchmark::RegisterBenchmark((alone + "/ThreadMutex").c_str(), &MutexUncontended);
    benchsupport::SetTarget(alone, "ThreadMutex", 3.0, "<= 3.00");
    const std::string four = "ThreadSync/mutex-wait-reset-4-threads";
    // The batches run on other threads, so wall time is used: the default CPU time would count
    // little more than this thread's waiting.
    benchmark::RegisterBenchmark((four + "/anchor:std::recursive_mutex").c_str(), &StdContended)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((four + "/ThreadMutex").c_str(), &MutexContended)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchsupport::SetTarget(four, "ThreadMutex", 3.0, "<= 3.00");
    const std::string pingPong = "ThreadSync/event-ping-pong";
    benchmark::RegisterBenchmark((pingPong + "/anchor:std::condition_variable").c_str(),
                                 &StdPingPong)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((pingPong + "/ThreadEvent").c_str(), &EventPingPong)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchsupport::SetTarget(pingPong, "ThreadEvent", 3.0, "<= 3.00");
    return 0;
}();

} // namespace
