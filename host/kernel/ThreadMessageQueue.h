// One thread's message queue: posted messages, calls sent from other threads, the
// windows waiting to be painted and the thread's timers. It knows windows only by
// their handles; the window layer installs the hooks that dispatch to them.
#pragma once

#include "host/messages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace host {

class ThreadMessageQueue;
class InputSignal;

// A call that another thread runs on this queue's thread (a sent message).
struct SentCall {
    std::function<LRESULT()> run;
    LRESULT result = 0;
    bool done = false; // guarded by the lock of replyTo
    // Run also while the thread waits in WaitRunningSentCalls.
    bool urgent = false;
    // The waiting sender's queue, woken when the call is done; null when nobody waits.
    std::shared_ptr<ThreadMessageQueue> replyTo;
};

class ThreadMessageQueue {
public:
    // False when the queue is full or its thread has ended.
    bool Post(const MSG& message);
    // As Post, but a mouse move replaces one for the same window still waiting at the end.
    bool PostInput(const MSG& message);
    // Puts messages ahead of everything posted (the characters of a translated key).
    bool PostFirst(const std::vector<MSG>& messages);
    void PostQuit(int exitCode);
    // Copies (and with remove takes) the first message that passes the filter.
    bool Peek(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove);
    // Takes the first message that passes the filter, waiting for one.
    void Get(MSG* message, HWND window, UINT filterMin, UINT filterMax);

    // Runs call on this queue's thread before its posted messages; returns at once.
    // False when the thread has ended. An urgent call also runs while the thread waits in
    // WaitRunningSentCalls.
    bool Notify(std::function<LRESULT()> call, bool urgent = false);
    // Runs call on this queue's thread and waits for it, running the calls sent to the
    // caller's own queue meanwhile. False (result 0) when this thread ends first.
    bool Send(std::function<LRESULT()> call, LRESULT* result);
    // Runs the calls waiting for this thread; called on the queue's own thread.
    void RunSentCalls();
    // On the queue's own thread: waits until ready() holds (asked under the queue's lock),
    // running the urgent calls sent to this thread meanwhile. Whoever makes it hold then
    // calls Signal().
    void WaitRunningSentCalls(const std::function<bool()>& ready);
    void Signal();

    void SetPaintPending(HWND window, bool pending);

    // A timer for a window of this thread, or for the thread itself (window null).
    void SetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC routine);
    bool KillTimer(HWND window, UINT_PTR id);
    // Forgets everything about a window: timers, paint, posted messages.
    void ForgetWindow(HWND window);

    // The thread ends: waiting senders get 0, later posts and sends fail.
    void Close();

    // A waitable handle signalled when something arrives for the thread (posted, sent, to
    // paint); the thread's next get or peek clears it.
    HANDLE InputHandle();
    // When the earliest timer is due; false without timers.
    bool NextTimerDue(std::chrono::steady_clock::time_point* due);

    ThreadMessageQueue();
    ~ThreadMessageQueue();
    ThreadMessageQueue(const ThreadMessageQueue&) = delete;
    ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        HWND window;
        UINT_PTR id;
        std::chrono::milliseconds period;
        Clock::time_point due;
        TIMERPROC routine;
    };

    bool TakeLocked(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove);
    void WaitLocked(std::unique_lock<std::mutex>& guard);
    void Wake() { posted_.notify_all(); }
    // Wake, and the input handle is signalled.
    void Arrived();
    void ClearInput();

    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<MSG> messages_;
    std::deque<std::shared_ptr<SentCall>> sent_;
    std::vector<HWND> paint_;
    std::vector<Timer> timers_;
    bool quit_ = false;
    int quitCode_ = 0;
    bool closed_ = false;
    InputSignal* input_;
    std::mutex inputLock_; // guards inputHandle_
    HANDLE inputHandle_ = nullptr;
};

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadMessageQueue> CurrentThreadQueue();
// A thread's queue, or null when the thread has none.
std::shared_ptr<ThreadMessageQueue> FindThreadQueue(DWORD threadId);
// Drops the calling thread's queue (its thread is ending); posts to it fail from now on.
void EndCurrentThreadQueue();

// What the window layer adds to message handling. Each hook may be null.
struct WindowMessageHooks {
    LRESULT (*dispatch)(const MSG& message);
    BOOL (*translate)(const MSG& message);
    // The calling thread ends: its windows go away without further messages.
    void (*threadEnding)();
};
void SetWindowMessageHooks(const WindowMessageHooks& hooks);

} // namespace host
