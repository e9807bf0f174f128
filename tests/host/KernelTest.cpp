/*
 * Exercises the Win32 kernel calls offered by the host: events and waits, critical sections,
 * address waits, interlocked arithmetic, thread-local slots, processor affinity, clocks and debug
 * output. Waits with a timeout of 0 serve as probes of an event's state, but on an automatic-reset
 * event a successful probe also consumes the signal, so the order of the waits matters. Plain
 * variables written by helper threads are read only after the join. The affinity mask and the
 * debug hook outlive a test, so the tests that change them put the earlier mask or hook back.
 */
#include "host/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

TEST(KernelEvent, AutomaticResetWakesOneWaitAndResets) {
    HANDLE event = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    // The event is created signalled. The first wait takes that signal, so the second, with no
    // SetEvent in between, finds nothing.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(KernelEvent, ManualResetStaysSignalledUntilReset) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(KernelEvent, TimedWaitEndsAfterItsTime) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD start = timeGetTime();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    // One millisecond of slack is left for the clock's granularity. The unsigned subtraction stays
    // right even if timeGetTime wraps around to 0 between the two reads.
    EXPECT_GE(timeGetTime() - start, 29u);
    CloseHandle(event);
}

TEST(KernelEvent, WaitAnyAnswersTheLowestSignalledIndex) {
    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    SetEvent(events[2]);
    SetEvent(events[1]);
    // Event 2 was set first, yet 1 is answered: the index decides, not the age of the signal. A
    // wait resets only the event it reports, so the second call still finds 2 and the third finds
    // none.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(KernelEvent, WaitAllTakesNothingUntilAllAreSignalled) {
    HANDLE events[2] = {CreateEvent(nullptr, FALSE, TRUE, nullptr),
                        CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
    // The first event was not consumed by the failed wait.
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
    // Waiting for all consumed both automatic-reset events, so the first one, signalled since its
    // creation, now times out.
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(KernelEvent, SetFromAnotherThreadWakesAnInfiniteWait) {
    HANDLE events[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr),
                        CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    std::thread setter([&] {
        // The pause gives the main thread time to block, so that the signal has a sleeping waiter
        // to wake. If the signal came first, the event would hold it and the wait would still
        // return.
        Sleep(10);
        SetEvent(events[1]);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(KernelEvent, AutomaticResetReleasesOneWaiterPerSignal) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0)
                ++woken;
        });
    // Each signal is taken before the next: a signal set twice is one signal.
    for (int i = 0; i < 4; ++i) {
        SetEvent(event);
        // Waits until the signal just set has been taken: with i = 0 the loop ends once woken is
        // 1. The poll is bounded to 5000 rounds.
        for (int waited = 0; woken.load() <= i && waited < 5000; ++waited)
            Sleep(1);
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(KernelHandles, BadAndClosedHandlesAreRefused) {
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(event));
    // The array only supplies a valid pointer; the count of 0 is what gets refused.
    HANDLE none[1] = {nullptr};
    EXPECT_EQ(WaitForMultipleObjects(0, none, FALSE, 0), WAIT_FAILED);
}

TEST(KernelCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    bool otherEntered = true;
    // The attempt needs a thread of its own, because the owner could simply enter again. The flag
    // starts true, so the false expected next must come from this attempt.
    std::thread([&] { otherEntered = TryEnterCriticalSection(&section); }).join();
    EXPECT_FALSE(otherEntered);
    // Two enters need two leaves; only after the second may another thread get in.
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    std::thread([&] {
        otherEntered = TryEnterCriticalSection(&section);
        if (otherEntered)
            LeaveCriticalSection(&section);
    }).join();
    EXPECT_TRUE(otherEntered);
    DeleteCriticalSection(&section);
}

TEST(KernelWaitOnAddress, ReturnsOnAChangedWordAWakeOrItsTime) {
    std::atomic<std::uint32_t> word{1};
    std::uint32_t other = 0;
    EXPECT_TRUE(WaitOnAddress(&word, &other, 4, INFINITE)); // the word differs: no sleep
    std::uint32_t same = 1;
    // Clears the thread's last error, so that the ERROR_TIMEOUT checked below must come from this
    // wait.
    SetLastError(0);
    EXPECT_FALSE(WaitOnAddress(&word, &same, 4, 20));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_FALSE(WaitOnAddress(&word, &same, 8, 0));
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The store has to come before the wake: a waiter woken earlier would still read 1 and go
        // back to sleep with no further wake to come.
        word.store(2);
        WakeByAddressAll(&word);
    });
    // A return from WaitOnAddress does not prove a change, so the word is read again each time. A
    // store that falls between this check and the call is not missed, as the call compares the
    // word with same before sleeping.
    while (word.load() == 1)
        WaitOnAddress(&word, &same, 4, INFINITE);
    waker.join();
    EXPECT_EQ(word.load(), 2u);
}

TEST(KernelInterlocked, CountsWithoutLosingUpdates) {
    volatile LONG counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&counter);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
    // The decrement returns the new value, while the exchange calls below return the one they
    // replaced or found.
    EXPECT_EQ(InterlockedDecrement(&counter), 39999);
    EXPECT_EQ(InterlockedExchange(&counter, 5), 39999);
    // The comparand 4 does not match the stored 5, so nothing is written. The next call matches
    // and stores 7, but still returns the old 5.
    EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 4), 5);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 5), 5);
    EXPECT_EQ(counter, 7);
    EXPECT_EQ(InterlockedExchangeAdd(&counter, 3), 7);
    EXPECT_EQ(counter, 10);
}

TEST(KernelTls, SlotsArePerThreadAndStartNullOnEveryThread) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    EXPECT_TRUE(TlsSetValue(slot, &mine));
    // Both start as the opposite of what is expected, so a thread that never wrote them would fail
    // the checks.
    void* seenBefore = &theirs;
    void* seenAfter = nullptr;
    std::thread([&] {
        seenBefore = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
        seenAfter = TlsGetValue(slot);
    }).join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &theirs);
    EXPECT_EQ(TlsGetValue(slot), &mine);

    // A freed and reallocated slot reads null again.
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_FALSE(TlsFree(slot));
    EXPECT_FALSE(TlsSetValue(slot, &mine));
    DWORD again = TlsAlloc();
    // The null check below means something only if the same slot comes back, since that is the one
    // which held &mine.
    ASSERT_EQ(again, slot);
    EXPECT_EQ(TlsGetValue(again), nullptr);
    TlsFree(again);
}

TEST(KernelProcess, AffinityMaskHasTheProcessorsWeRunOn) {
    DWORD_PTR processMask = 0, systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    EXPECT_NE(processMask, 0u);
    EXPECT_EQ(processMask & ~systemMask, 0u);
    EXPECT_FALSE(GetProcessAffinityMask(nullptr, &processMask, &systemMask));
}

TEST(KernelProcess, AffinityMaskReachesThreadsRunningAndStartedLater) {
    DWORD_PTR original = 0, systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &original, &systemMask));
    // Isolates the lowest set bit: for 1100 in binary, ~original + 1 ends in 0100, and the AND
    // leaves 0100. Taking the bit from the current mask keeps to a processor the process may
    // already use.
    const DWORD_PTR lowest = original & (~original + 1);
    std::atomic<bool> release{false};
    std::atomic<DWORD_PTR> seenByRunning{0};
    // Started before the mask changes but asking for it only after release is set, this thread
    // shows whether the change reaches threads already running.
    std::thread running([&] {
        while (!release)
            std::this_thread::yield();
        DWORD_PTR mask = 0, system = 0;
        GetProcessAffinityMask(GetCurrentProcess(), &mask, &system);
        seenByRunning = mask;
    });
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    release = true;
    running.join();
    DWORD_PTR seenByLater = 0;
    std::thread([&] {
        DWORD_PTR system = 0;
        GetProcessAffinityMask(GetCurrentProcess(), &seenByLater, &system);
    }).join();
    // The original mask is put back before the results are compared, so later tests get their
    // processors back even when a check fails.
    EXPECT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), original));
    EXPECT_EQ(seenByRunning, lowest);
    EXPECT_EQ(seenByLater, lowest);
}

TEST(KernelProcess, AffinityMaskRefusesEmptyAndForeignMasks) {
    DWORD_PTR processMask = 0, systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A mask with all its bits set leaves no foreign processor to ask for.
    if (~systemMask != 0)
        EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), ~systemMask));
    EXPECT_FALSE(SetProcessAffinityMask(nullptr, processMask));
    DWORD_PTR after = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &after, &systemMask));
    EXPECT_EQ(after, processMask);
}

TEST(KernelTime, ClocksAdvanceWithSleep) {
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    DWORD start = timeGetTime();
    ULONGLONG tick = GetTickCount64();
    Sleep(20);
    EXPECT_GE(timeGetTime() - start, 19u);
    EXPECT_GE(GetTickCount64() - tick, 19u);
    // The wide upper bound tolerates a busy machine but still catches a wrong unit: 20 ms counted
    // in microseconds would be 20000.
    EXPECT_LT(timeGetTime() - start, 5000u);
}

TEST(KernelDebugOutput, HookReceivesTheText) {
    std::string seen;
    // The lambda captures nothing and reaches the string through the context pointer registered
    // with it.
    auto hook = [](const char* text, void* context) {
        *static_cast<std::string*>(context) += text;
    };
    HostDebugOutputHook previous = HostSetDebugOutputHook(hook, &seen);
    OutputDebugStringA("one ");
    OutputDebugString("two\n");
    OutputDebugStringA(nullptr);
    // The hook must go before seen leaves scope, because its context is the address of that local
    // string.
    HostSetDebugOutputHook(previous, nullptr);
    OutputDebugStringA("not seen");
    EXPECT_EQ(seen, "one two\n");
}
