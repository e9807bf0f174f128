/*
 * Runs real threads through the host's Win32-style calls and checks their handles, exit codes,
 * priorities, message queues and timers. The helper structs share one pattern: the test passes the
 * struct's address as the thread parameter, the thread reports into its fields, and an event fixes
 * the order of the two sides. Such a struct lives on the test's stack, so the thread has to end
 * before it goes out of scope, and plain fields are read after waiting for the thread. Several
 * message tests use the test thread's own queue and rely on finding it empty.
 */
#include "host/kernel.h"
#include "host/messages.h"
#include "host/user.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

DWORD ReturnParameter(LPVOID parameter) {
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
}

// Holds a thread at a known point so that a test can look at it while it runs. The event is
// manual-reset, so a SetEvent that comes before the thread waits is not lost. The destructor
// closes the event, so wait for the thread before the gate leaves scope.
struct Gate {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> seenId{0};
    ~Gate() { CloseHandle(event); }
};

DWORD WaitAtGate(LPVOID parameter) {
    auto* gate = static_cast<Gate*>(parameter);
    // Stored before the wait, and compared with the id from CreateThread once the thread has
    // ended.
    gate->seenId = GetCurrentThreadId();
    WaitForSingleObject(gate->event, INFINITE);
    return 7;
}

} // namespace

TEST(KernelThread, HandleIsSignalledWithTheExitCodeWhenTheRoutineReturns) {
    Gate gate;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u) << "the id is known when CreateThread returns";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A zero timeout polls: the thread cannot have ended, because the gate is still shut.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(gate.event);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(gate.seenId.load(), id);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
}

// Run in a process of its own: a test process has had threads before.
void ExitWithSingleThreadedBeforeAndAfterAThread() {
    const bool before = HostIsSingleThreaded();
    HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // Bit 1 says the process was single-threaded before the thread, bit 2 that it still is
    // afterwards. The expected exit code 1 therefore means yes before and no after, although the
    // thread has ended and its handle is closed.
    std::exit((before ? 1 : 0) | (HostIsSingleThreaded() ? 2 : 0));
}

TEST(KernelThreadDeathTest, ProcessIsSingleThreadedUntilItsFirstThreadEvenAfterItEnds) {
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // threads started by earlier tests do not count there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithSingleThreadedBeforeAndAfterAThread(), ::testing::ExitedWithCode(1), "");
}

TEST(KernelThread, ClosingTheHandleLeavesTheThreadRunning) {
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID event) -> DWORD {
            // The delay gives the creator time to close the handle while the routine is still
            // running.
            Sleep(20);
            SetEvent(event);
            return 0;
        },
        done, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    CloseHandle(thread);
    // With the thread handle gone, this event is the remaining sign that the routine went on to
    // its end.
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    CloseHandle(done);
}

TEST(KernelThread, RefusesWhatCannotRun) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateThread(nullptr, 0, ReturnParameter, nullptr, CREATE_SUSPENDED, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(KernelThread, InjectedFailuresRefuseOnlyThatManyStarts) {
    // Each refused start uses up one of the two failures, so the third call has to succeed without
    // any reset.
    HostFailCreateThread(2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(KernelThread, LargeStackRequestIsHonoured) {
    // The routine puts 12 MiB on its stack and asks for 16 MiB, which leaves 4 MiB for everything
    // else the thread needs.
    constexpr SIZE_T kUse = 12u << 20;
    HANDLE thread = CreateThread(
        nullptr, kUse + (4u << 20),
        [](LPVOID) -> DWORD {
            // Volatile keeps the writes to both ends of the array, so the stack is really touched
            // across its full length. A stack that is too small crashes here; otherwise the exit
            // code is 1 + 2 = 3.
            volatile char big[kUse];
            big[0] = 1;
            big[kUse - 1] = 2;
            return static_cast<DWORD>(big[0] + big[kUse - 1]);
        },
        nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 3u);
    CloseHandle(thread);
}

TEST(KernelThread, PrioritiesAreKeptPerThread) {
    // The gate keeps the thread alive while its priority is read and changed.
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
    // 3 is not an accepted level, so the call fails.
    EXPECT_FALSE(SetThreadPriority(thread, 3));
    // Raising the other thread must leave the caller's own priority alone.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_LOWEST);
    // The test thread goes on to run other tests, so it asks for its normal priority again.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    SetEvent(gate.event);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // The handle is closed by now, so the answer is the error value and not a priority.
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ERROR_RETURN);
}

namespace {

// Spins on one processor until the deadline, then keeps the processor time it had.
struct Spinner {
    int processor;
    // A point in time, not a duration: spinners given the same value stop together, so neither has
    // the processor to itself for long at the end.
    std::chrono::steady_clock::time_point deadline;
    HANDLE start = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    double seconds = 0;
    ~Spinner() { CloseHandle(start); }

    static DWORD Main(LPVOID self) {
        auto* spinner = static_cast<Spinner*>(self);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(spinner->processor, &one);
        // Pinning comes before the wait, so the spinners are already bound to their processor when
        // they are released. On separate processors they would not compete, and priority would
        // make no difference.
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        WaitForSingleObject(spinner->start, INFINITE);
        while (std::chrono::steady_clock::now() < spinner->deadline) {
        }
        // This clock counts the processor time of the calling thread alone, so time spent waiting
        // for a turn is left out. 1 s and 250000000 ns become 1.25.
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        spinner->seconds = used.tv_sec + used.tv_nsec / 1e9;
        return 0;
    }
};

} // namespace

TEST(KernelThread, ALowerPriorityGetsLessProcessorTimeUnderContention) {
    // The processor this thread is running on is one it is allowed to use, which a fixed number
    // might not be.
    const int processor = sched_getcpu();
    ASSERT_GE(processor, 0);
    // The 600 ms also cover creating and pinning the threads, so the spinning itself lasts a
    // little less.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    Spinner normal{processor, deadline}, low{processor, deadline};
    HANDLE threads[2] = {CreateThread(nullptr, 0, Spinner::Main, &normal, 0, nullptr),
                         CreateThread(nullptr, 0, Spinner::Main, &low, 0, nullptr)};
    // Set while both threads are held back by their start events, so no spinning happens at the
    // wrong priority.
    ASSERT_TRUE(SetThreadPriority(threads[1], THREAD_PRIORITY_LOWEST));
    SetEvent(normal.start);
    SetEvent(low.start);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // Without this check, a run in which the threads hardly ran would be judged on noise.
    ASSERT_GT(normal.seconds + low.seconds, 0.05) << "the two competed for the processor";
    // Nice 10 against 0 weighs about 1 to 9; a third leaves room for a loaded machine.
    EXPECT_LT(low.seconds * 3, normal.seconds)
        << "normal " << normal.seconds << " s, lowest " << low.seconds << " s";
}

TEST(KernelThread, ANewThreadStartsAtNormalWhateverItsCreatorsPriority) {
    struct Seen {
        // 100 lies outside the nice range of -20 to 19, so a report that was not made cannot pass
        // for a real value.
        std::atomic<int> nice{100};
    } seen;
    auto report = [](LPVOID parameter) -> DWORD {
        errno = 0;
        // On Linux, process 0 here means the calling thread, so this reads the new thread's own
        // nice value.
        static_cast<Seen*>(parameter)->nice = getpriority(PRIO_PROCESS, 0);
        return 0;
    };
    // The priority is lowered on a thread that ends with the test. Where the system refuses to
    // raise it again, the test thread would otherwise stay slow for the tests that follow.
    std::thread creator([&] {
        errno = 0;
        const int normalNice = getpriority(PRIO_PROCESS, 0);
        ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
        // Below normal adds 5 to the nice value, capped at 19: 0 becomes 5, and 16 becomes 19.
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), std::min(normalNice + 5, 19));
        HANDLE thread = CreateThread(nullptr, 0, report, &seen, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        // Back to normal; a system that refuses raising keeps the lower one, and then the
        // new thread could not be raised to normal either.
        if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL)) {
            EXPECT_EQ(getpriority(PRIO_PROCESS, 0), normalNice);
            EXPECT_EQ(seen.nice, normalNice);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
        }
    });
    creator.join();
}

// ---- message queues ----

namespace {

// A thread that makes its queue, says so, then records what it gets until WM_QUIT.
struct Receiver {
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::vector<MSG> received;
    // Stays at -1 until the thread has left its message loop.
    int quitCode = -1;
    HANDLE thread = nullptr;
    DWORD id = 0;

    // Returns once the thread has its queue, so a post made right after construction is not
    // refused for lack of one.
    Receiver() {
        thread = CreateThread(nullptr, 0, &Main, this, 0, &id);
        WaitForSingleObject(ready, INFINITE);
    }
    // Closes the handles without waiting for the thread. Post WM_QUIT and call Join first, or the
    // thread goes on using a destroyed object.
    ~Receiver() {
        CloseHandle(thread);
        CloseHandle(ready);
    }
    void Join() { WaitForSingleObject(thread, INFINITE); }

    static DWORD Main(LPVOID self) {
        auto* receiver = static_cast<Receiver*>(self);
        MSG message;
        // Peeking creates the queue, and PM_NOREMOVE leaves anything in it for the loop below. It
        // has to come before the ready event, which tells the creator that posting works.
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(receiver->ready);
        // Ends on 0 for WM_QUIT and also on -1 for an error, which a plain truth test would take
        // for a message.
        while (GetMessageA(&message, nullptr, 0, 0) > 0)
            receiver->received.push_back(message);
        receiver->quitCode = static_cast<int>(message.wParam);
        return 0;
    }
};

} // namespace

TEST(KernelMessages, PostsReachAThreadOnlyOnceItHasAQueueAndArriveInOrder) {
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    // This thread waits on an event and does not touch its messages, so it is alive but has no
    // queue.
    HANDLE waiting = CreateThread(
        nullptr, 0,
        [](LPVOID event) -> DWORD {
            WaitForSingleObject(event, INFINITE);
            return 0;
        },
        go, 0, &id);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0)) << "no queue before a get or peek";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    SetEvent(go);
    WaitForSingleObject(waiting, INFINITE);
    CloseHandle(waiting);
    CloseHandle(go);

    Receiver receiver;
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(PostThreadMessageA(receiver.id, WM_USER + 1, i, -i));
    // Posted like any other message, so it waits its turn behind the 50 and the receiver sees them
    // all before it stops.
    PostThreadMessage(receiver.id, WM_QUIT, 9, 0);
    // The list has no lock; waiting for the thread to end is what makes it fit to read.
    receiver.Join();
    ASSERT_EQ(receiver.received.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(receiver.received[i].message, WM_USER + 1);
        EXPECT_EQ(receiver.received[i].wParam, static_cast<WPARAM>(i));
        EXPECT_EQ(receiver.received[i].lParam, -i);
        EXPECT_EQ(receiver.received[i].hwnd, nullptr);
    }
    EXPECT_EQ(receiver.quitCode, 9);
    EXPECT_FALSE(PostThreadMessageA(receiver.id, WM_USER, 0, 0)) << "the thread has ended";
}

TEST(KernelMessages, PeekCopiesOrTakesTheFirstMessageThatPassesTheFilter) {
    const DWORD self = GetCurrentThreadId();
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << "an empty queue";
    // The wParam values 1, 2 and 3 identify the messages in the order of posting.
    PostThreadMessageA(self, WM_USER + 1, 1, 0);
    PostThreadMessageA(self, WM_USER + 2, 2, 0);
    PostThreadMessageA(self, WM_APP, 3, 0);

    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.wParam, 1u);
    // The range includes both ends. It passes over message 1 and takes 2, so 1 and 3 stay queued.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_USER + 2, WM_APP, PM_REMOVE));
    EXPECT_EQ(message.wParam, 2u);
    // Message 1 lies below this range and message 3 above it, so nothing matches although the
    // queue is not empty.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_USER + 2, WM_USER + 5, PM_REMOVE));
    // (HWND)-1 takes thread messages only; another window's filter passes none of them.
    EXPECT_FALSE(PeekMessageA(&message, reinterpret_cast<HWND>(0x1234), 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(message.wParam, 1u);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    // Without a place for the message, peek answers FALSE while get answers -1, its error value.
    EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
}

TEST(KernelMessages, QuitRequestComesAfterPostedMessagesAndPassesEveryFilter) {
    const DWORD self = GetCurrentThreadId();
    MSG message;
    // The quit is requested before the post, yet the post is delivered first.
    PostQuitMessage(5);
    PostThreadMessageA(self, WM_USER, 0, 0);
    // The filter shuts out WM_USER, so the pending quit shows through although it is not in the
    // range either. PM_NOREMOVE keeps it pending for the get below.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_USER);
    EXPECT_EQ(GetMessageA(&message, nullptr, WM_APP, WM_APP), FALSE);
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 5u);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << "taken once";
    EXPECT_FALSE(TranslateMessage(&message));
    EXPECT_EQ(DispatchMessageA(&message), 0);
}

TEST(KernelMessages, FullQueueRefusesFurtherPosts) {
    Receiver receiver; // parked in GetMessage with nothing to read
    const DWORD self = GetCurrentThreadId();
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    // Exactly this many posts fit only if the queue is empty at the start.
    for (unsigned i = 0; i < HOST_POSTED_MESSAGE_LIMIT; ++i)
        ASSERT_TRUE(PostThreadMessageA(self, WM_USER, i, 0));
    EXPECT_FALSE(PostThreadMessageA(self, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    // Empties the queue so that later tests on this thread do not meet the leftovers.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    PostThreadMessageA(receiver.id, WM_QUIT, 0, 0);
    receiver.Join();
    // The flood went to another thread's queue, so the receiver got nothing but its quit.
    EXPECT_TRUE(receiver.received.empty());
}

namespace {

// A timer routine gets no pointer of the test's own, so the count has to live outside the test.
std::atomic<int> g_routineTicks{0};
void CountTick(HWND, UINT message, UINT_PTR, DWORD) {
    if (message == WM_TIMER)
        ++g_routineTicks;
}

} // namespace

TEST(KernelMessages, ThreadTimersComeWhenDueAndDispatchToTheirRoutine) {
    // With no window and id 0 the call picks an id itself, and the ids must differ for the ticks
    // to be told apart.
    const UINT_PTR plain = SetTimer(nullptr, 0, 15, nullptr);
    const UINT_PTR routine = SetTimer(nullptr, 0, 15, CountTick);
    ASSERT_NE(plain, 0u);
    ASSERT_NE(routine, plain);
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << "not due yet";
    int plainTicks = 0;
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps. In 200 ms a 15 ms timer can
    // come about 13 times, so asking for 5 leaves room for a slow machine.
    while (GetTickCount() - start < 200 && GetMessageA(&message, nullptr, 0, 0)) {
        EXPECT_EQ(message.message, WM_TIMER);
        EXPECT_EQ(message.hwnd, nullptr);
        if (message.wParam == plain)
            ++plainTicks;
        // For the timer with a routine this calls CountTick; the plain one has no routine and is
        // counted by its id above.
        DispatchMessageA(&message);
    }
    EXPECT_TRUE(KillTimer(nullptr, plain));
    EXPECT_TRUE(KillTimer(nullptr, routine));
    EXPECT_FALSE(KillTimer(nullptr, routine));
    EXPECT_GE(plainTicks, 5);
    EXPECT_GE(g_routineTicks.load(), 5);
    // A posted message comes before a due timer; quit before both.
    const UINT_PTR again = SetTimer(nullptr, 0, 10, nullptr);
    // Three times the interval, so the timer is already due when the message is posted.
    Sleep(30);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    ASSERT_TRUE(GetMessageA(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_USER);
    // The posted message has been taken, so the quit competes with the timer alone.
    PostQuitMessage(3);
    EXPECT_FALSE(GetMessageA(&message, nullptr, 0, 0));
    ASSERT_TRUE(GetMessageA(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.wParam, again);
    KillTimer(nullptr, again);
}

TEST(KernelMessages, MessageWaitEndsForItsObjectsOrForWhatArrivesAfterTheLastLook) {
    // A thread of its own: its queue starts empty and ends with it.
    std::thread([] {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        // The event is unset and the queue empty, so a zero timeout has nothing to report.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
        SetEvent(event);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
        // Once reset, the event cannot end the next wait, so that one must be ended by the
        // message.
        ResetEvent(event);

        // A message posted from another thread wakes the waiter; one already looked at
        // does not end the next wait.
        const DWORD self = GetCurrentThreadId();
        std::thread poster([self] {
            Sleep(30);
            PostThreadMessageA(self, WM_USER, 0, 0);
        });
        // Answers below the handle count name a handle; the count itself, here 1, means that a
        // message came.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT),
                  WAIT_OBJECT_0 + 1);
        poster.join();
        EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
        // The peek above left the message in the queue but marked it as seen, so this wait runs
        // its full 20 ms.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
        PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);

        // A due timer counts only when the mask names timers.
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, nullptr);
        // The timer falls due after 20 ms, well inside the 60 ms, but the mask asks for posted
        // messages alone.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60, QS_POSTMESSAGE), WAIT_TIMEOUT);
        // With no handles the message answer is WAIT_OBJECT_0 + 0.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
        KillTimer(nullptr, timer);
        // The queue takes one place of its own, so at most MAXIMUM_WAIT_OBJECTS - 1 handles are
        // accepted and this count is refused.
        EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, &event, FALSE, 0, QS_ALLINPUT),
                  WAIT_FAILED);
        CloseHandle(event);
    }).join();
}
