/*
 * Gives a thread a Windows-style message queue and builds the message API calls on it. Posted
 * messages, sent calls, pending paints and timers are kept per queue under its lock; arrivals wake
 * the condition variable and set a waitable input signal. The owning thread first runs the calls
 * sent to it, then takes a message, or sleeps until an arrival or the earliest timer. A sender
 * waits on its own queue, not the target's, so it can go on serving calls sent to it. A global map
 * finds queues by thread id, and a thread-local owner closes the queue when its thread ends.
 */
#include "ThreadMessageQueue.h"

#include "KernelObject.h"
#include "host/kernel.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace host {

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
constexpr UINT kMouseMove = 0x0200;

// Null accepts messages for windows and for the thread alike; the value -1 accepts just those
// without a window.
bool PassesWindowFilter(HWND target, HWND window) {
    if (window == kThreadMessagesOnly)
        return target == nullptr;
    return !window || target == window;
}

// Two zeros mean no range at all; otherwise both ends are included.
bool PassesRange(UINT message, UINT filterMin, UINT filterMax) {
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// A posted WM_QUIT passes whatever the filter, so a loop that reads for one window still learns
// that it should end.
bool PassesFilter(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    if (message.message == WM_QUIT)
        return true;
    return PassesWindowFilter(message.hwnd, window) &&
           PassesRange(message.message, filterMin, filterMax);
}

std::mutex g_queuesLock;
// The map is allocated once and not destroyed, so a thread that ends while the process exits can
// still look itself up. Callers hold g_queuesLock while they use the reference.
std::unordered_map<DWORD, std::shared_ptr<ThreadMessageQueue>>& Queues() {
    static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<ThreadMessageQueue>>;
    return *queues;
}

} // namespace

// Set by what arrives for a thread, cleared by the thread's next look at its queue.
class InputSignal final : public WaitableObject {
public:
    bool IsSignalledLocked() const override { return signalled_; }
    void Set(bool signalled) {
        std::lock_guard guard(WaitLock());
        signalled_ = signalled;
        // Only setting wakes waiters; clearing cannot satisfy a wait.
        if (signalled)
            WakeWaitersLocked();
    }

private:
    bool signalled_ = false;
};

namespace {

std::atomic<LRESULT (*)(const MSG&)> g_dispatchHook{nullptr};
std::atomic<BOOL (*)(const MSG&)> g_translateHook{nullptr};
std::atomic<void (*)()> g_threadEndingHook{nullptr};

// Drops the queue of a thread that ends without having been made by CreateThread.
struct QueueOwner {
    std::shared_ptr<ThreadMessageQueue> queue;
    // The member is still alive while this body runs, so EndCurrentThreadQueue can work on it.
    // When the queue was already dropped, the pointer is null and nothing happens twice.
    ~QueueOwner() {
        if (queue)
            EndCurrentThreadQueue();
    }
};
thread_local QueueOwner t_queue;

} // namespace

ThreadMessageQueue::ThreadMessageQueue() : input_(new InputSignal) {}

// Drops the handle first, if one was ever asked for, then the reference held since construction.
ThreadMessageQueue::~ThreadMessageQueue() {
    if (inputHandle_)
        CloseHandle(inputHandle_);
    input_->Release();
}

HANDLE ThreadMessageQueue::InputHandle() {
    std::lock_guard guard(inputLock_);
    if (!inputHandle_) {
        // The handle gets a reference of its own, so closing it leaves input_ valid for the queue.
        input_->AddRef();
        inputHandle_ = RegisterObject(input_);
    }
    return inputHandle_;
}

void ThreadMessageQueue::Arrived() {
    Wake();
    input_->Set(true);
}

void ThreadMessageQueue::ClearInput() {
    input_->Set(false);
}

// A due time already past is reported as it stands; the caller turns it into a zero wait.
bool ThreadMessageQueue::NextTimerDue(std::chrono::steady_clock::time_point* due) {
    std::lock_guard guard(lock_);
    if (timers_.empty())
        return false;
    *due = timers_.front().due;
    for (const Timer& timer : timers_)
        *due = std::min(*due, timer.due);
    return true;
}

bool ThreadMessageQueue::Post(const MSG& message) {
    {
        std::lock_guard guard(lock_);
        // A closed queue must refuse here, because a poster may still hold a shared pointer
        // obtained before the thread ended.
        if (closed_ || messages_.size() >= HOST_POSTED_MESSAGE_LIMIT)
            return false;
        messages_.push_back(message);
    }
    // Called after the lock is released, so the woken thread can take it at once.
    Arrived();
    return true;
}

bool ThreadMessageQueue::PostInput(const MSG& message) {
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return false;
        // Only the last message is looked at, so a move never jumps over a click posted in
        // between. Replacing comes before the limit check: it adds nothing, so it succeeds even on
        // a full queue, and it signals no new arrival.
        if (message.message == kMouseMove && !messages_.empty() &&
            messages_.back().message == kMouseMove && messages_.back().hwnd == message.hwnd) {
            messages_.back() = message;
            return true;
        }
        if (messages_.size() >= HOST_POSTED_MESSAGE_LIMIT)
            return false;
        messages_.push_back(message);
    }
    Arrived();
    return true;
}

bool ThreadMessageQueue::PostFirst(const std::vector<MSG>& messages) {
    {
        std::lock_guard guard(lock_);
        // The batch goes in whole or not at all, so a translated key never leaves half its
        // characters.
        if (closed_ || messages_.size() + messages.size() > HOST_POSTED_MESSAGE_LIMIT)
            return false;
        messages_.insert(messages_.begin(), messages.begin(), messages.end());
    }
    Arrived();
    return true;
}

// Quitting is a flag rather than a queue entry, so it works on a full queue. A second call before
// the first is taken just replaces the exit code.
void ThreadMessageQueue::PostQuit(int exitCode) {
    {
        std::lock_guard guard(lock_);
        quit_ = true;
        quitCode_ = exitCode;
    }
    Arrived();
}

// Looks in a fixed order: posted messages, quit, paint, timers. The caller holds lock_.
bool ThreadMessageQueue::TakeLocked(MSG* message, HWND window, UINT filterMin, UINT filterMax,
                                    bool remove) {
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (PassesFilter(*it, window, filterMin, filterMax)) {
            *message = *it;
            if (remove)
                messages_.erase(it);
            return true;
        }
    }
    // Reached only when no posted message passes the filter, so those are delivered before the
    // quit. The filter is not asked about the quit itself.
    if (quit_) {
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount(), {0, 0}};
        if (remove)
            quit_ = false;
        return true;
    }
    // Paint entries stay listed even with remove set: the same WM_PAINT comes back until
    // SetPaintPending clears it or the window is forgotten.
    if (PassesRange(WM_PAINT, filterMin, filterMax)) {
        for (HWND target : paint_) {
            if (PassesWindowFilter(target, window)) {
                *message = MSG{target, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
                return true;
            }
        }
    }
    if (PassesRange(WM_TIMER, filterMin, filterMax)) {
        const Clock::time_point now = Clock::now();
        for (Timer& timer : timers_) {
            if (timer.due > now || !PassesWindowFilter(timer.window, window))
                continue;
            *message =
                MSG{timer.window,   WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.routine),
                    GetTickCount(), {0, 0}};
            if (remove) {
                // Late ticks are dropped rather than delivered in a burst.
                timer.due += timer.period;
                // With a period of 10 ms, a tick due at 100 and taken at 135 would next be due at
                // 110, already past, so it moves to 145.
                if (timer.due <= now)
                    timer.due = now + timer.period;
            }
            return true;
        }
    }
    return false;
}

// May return with nothing to take; Get looks again after each wake.
void ThreadMessageQueue::WaitLocked(std::unique_lock<std::mutex>& guard) {
    if (timers_.empty()) {
        posted_.wait(guard);
        return;
    }
    Clock::time_point next = timers_.front().due;
    for (const Timer& timer : timers_)
        next = std::min(next, timer.due);
    posted_.wait_until(guard, next);
}

bool ThreadMessageQueue::Peek(MSG* message, HWND window, UINT filterMin, UINT filterMax,
                              bool remove) {
    // Cleared before looking, not after: something that arrives during the look sets the signal
    // again, where a later clear would wipe it out.
    ClearInput();
    RunSentCalls();
    std::lock_guard guard(lock_);
    return TakeLocked(message, window, filterMin, filterMax, remove);
}

void ThreadMessageQueue::Get(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    ClearInput();
    for (;;) {
        RunSentCalls();
        std::unique_lock guard(lock_);
        // A call may have been sent between RunSentCalls and taking the lock. Its wake-up is
        // already past, so waiting now could sleep through it; the guard is released before the
        // loop starts over.
        if (!sent_.empty())
            continue;
        if (TakeLocked(message, window, filterMin, filterMax, true))
            return;
        WaitLocked(guard);
    }
}

bool ThreadMessageQueue::Notify(std::function<LRESULT()> call, bool urgent) {
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return false;
        // An empty function queues nothing, but still wakes the thread and signals its input.
        if (call) {
            auto sent = std::make_shared<SentCall>();
            sent->run = std::move(call);
            sent->urgent = urgent;
            sent_.push_back(std::move(sent));
        }
    }
    Arrived();
    return true;
}

bool ThreadMessageQueue::Send(std::function<LRESULT()> run, LRESULT* result) {
    std::shared_ptr<ThreadMessageQueue> self = CurrentThreadQueue();
    // A call to the thread's own queue runs in place; waiting for itself would never end.
    if (self.get() == this) {
        *result = run();
        return true;
    }
    auto call = std::make_shared<SentCall>();
    call->run = std::move(run);
    call->replyTo = self;
    {
        std::lock_guard guard(lock_);
        if (closed_) {
            *result = 0;
            return false;
        }
        sent_.push_back(call);
    }
    Arrived();
    // The target's lock is already released, so two threads sending to each other never hold both.
    // From here the sender's own lock guards done, and its own condition variable carries the
    // wake-up.
    std::unique_lock guard(self->lock_);
    while (!call->done) {
        if (!self->sent_.empty()) {
            // RunSentCalls takes this same lock, which is not recursive. Running calls here is
            // what lets two threads that send to each other both finish.
            guard.unlock();
            self->RunSentCalls();
            guard.lock();
            continue;
        }
        self->posted_.wait(guard);
    }
    *result = call->result;
    return true;
}

// Calls that are not urgent stay queued in their order for a later RunSentCalls. The lock is let
// go around each call, so ready() is asked afresh afterwards.
void ThreadMessageQueue::WaitRunningSentCalls(const std::function<bool()>& ready) {
    std::unique_lock guard(lock_);
    while (!ready()) {
        auto urgent =
            std::find_if(sent_.begin(), sent_.end(),
                         [](const std::shared_ptr<SentCall>& call) { return call->urgent; });
        if (urgent == sent_.end()) {
            posted_.wait(guard);
            continue;
        }
        // Nobody waits for an urgent call's answer.
        std::shared_ptr<SentCall> call = std::move(*urgent);
        sent_.erase(urgent);
        guard.unlock();
        call->run();
        guard.lock();
    }
}

void ThreadMessageQueue::Signal() {
    // Taking the lock orders this after a waiter's look at its condition.
    { std::lock_guard guard(lock_); }
    Wake();
}

void ThreadMessageQueue::RunSentCalls() {
    for (;;) {
        std::shared_ptr<SentCall> call;
        {
            std::lock_guard guard(lock_);
            if (sent_.empty())
                return;
            // Taken off the queue before it runs, so a call that itself sends, and so runs waiting
            // calls, does not meet itself again.
            call = std::move(sent_.front());
            sent_.pop_front();
        }
        if (!call->run)
            continue;
        const LRESULT result = call->run();
        if (std::shared_ptr<ThreadMessageQueue> sender = call->replyTo) {
            {
                // The sender checks done under this lock, so the result is in place before it sees
                // done, and the wake cannot fall between its check and its wait.
                std::lock_guard guard(sender->lock_);
                call->result = result;
                call->done = true;
            }
            sender->Wake();
        }
    }
}

void ThreadMessageQueue::SetPaintPending(HWND window, bool pending) {
    {
        std::lock_guard guard(lock_);
        auto found = std::find(paint_.begin(), paint_.end(), window);
        // Acts only on a change, so a window is listed at most once and repeated requests signal
        // nothing.
        if (pending == (found != paint_.end()))
            return;
        if (pending)
            paint_.push_back(window);
        else
            paint_.erase(found);
    }
    if (pending)
        Arrived();
}

void ThreadMessageQueue::SetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC routine) {
    {
        std::lock_guard guard(lock_);
        const auto every = std::chrono::milliseconds(period);
        Timer timer{window, id, every, Clock::now() + every, routine};
        // A timer is known by window and id together; setting it again replaces period, routine
        // and due time.
        auto found = std::find_if(timers_.begin(), timers_.end(),
                                  [&](const Timer& t) { return t.window == window && t.id == id; });
        if (found != timers_.end())
            *found = timer;
        else
            timers_.push_back(timer);
    }
    // A thread asleep in Get must work out its wait again, as the new timer may be due first. The
    // input signal stays as it is, since a timer is not an arrival.
    Wake();
}

bool ThreadMessageQueue::KillTimer(HWND window, UINT_PTR id) {
    std::lock_guard guard(lock_);
    auto found = std::find_if(timers_.begin(), timers_.end(),
                              [&](const Timer& t) { return t.window == window && t.id == id; });
    if (found == timers_.end())
        return false;
    timers_.erase(found);
    return true;
}

void ThreadMessageQueue::ForgetWindow(HWND window) {
    std::lock_guard guard(lock_);
    std::erase_if(timers_, [&](const Timer& t) { return t.window == window; });
    std::erase(paint_, window);
    std::erase_if(messages_, [&](const MSG& m) { return m.hwnd == window; });
}

void ThreadMessageQueue::Close() {
    std::deque<std::shared_ptr<SentCall>> waiting;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        // The waiting calls are moved out so that senders are answered after this lock is
        // released; no two queue locks are held together.
        waiting.swap(sent_);
        messages_.clear();
        timers_.clear();
        paint_.clear();
    }
    for (const std::shared_ptr<SentCall>& call : waiting) {
        if (std::shared_ptr<ThreadMessageQueue> sender = call->replyTo) {
            {
                std::lock_guard guard(sender->lock_);
                call->result = 0;
                call->done = true;
            }
            sender->Wake();
        }
    }
}

std::shared_ptr<ThreadMessageQueue> CurrentThreadQueue() {
    // Only the owning thread touches t_queue, so this test needs no lock; the shared map does.
    if (!t_queue.queue) {
        auto queue = std::make_shared<ThreadMessageQueue>();
        std::lock_guard guard(g_queuesLock);
        Queues()[GetCurrentThreadId()] = queue;
        t_queue.queue = std::move(queue);
    }
    return t_queue.queue;
}

std::shared_ptr<ThreadMessageQueue> FindThreadQueue(DWORD threadId) {
    std::lock_guard guard(g_queuesLock);
    auto found = Queues().find(threadId);
    return found == Queues().end() ? nullptr : found->second;
}

void EndCurrentThreadQueue() {
    if (!t_queue.queue)
        return;
    // The hook runs while the queue is still registered and open. Then the map entry goes, so no
    // new caller finds the queue, and Close answers those who already hold it.
    if (auto ending = g_threadEndingHook.load())
        ending();
    {
        std::lock_guard guard(g_queuesLock);
        auto found = Queues().find(GetCurrentThreadId());
        // Erases the entry only if it is still this very queue.
        if (found != Queues().end() && found->second == t_queue.queue)
            Queues().erase(found);
    }
    t_queue.queue->Close();
    t_queue.queue.reset();
}

void SetWindowMessageHooks(const WindowMessageHooks& hooks) {
    g_dispatchHook.store(hooks.dispatch);
    g_translateHook.store(hooks.translate);
    g_threadEndingHook.store(hooks.threadEnding);
}

} // namespace host

using namespace host;

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadMessageQueue> queue = FindThreadQueue(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    // The window is null, so the message belongs to the thread and dispatching it reaches no
    // window.
    if (!queue->Post(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}})) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return TRUE;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    CurrentThreadQueue()->Get(message, window, filterMin, filterMax);
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CurrentThreadQueue()->Peek(message, window, filterMin, filterMax,
                                      (removeMessage & PM_REMOVE) != 0);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    // One slot is kept for the input handle, so the caller may pass at most MAXIMUM_WAIT_OBJECTS -
    // 1 handles.
    if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::shared_ptr<ThreadMessageQueue> queue = CurrentThreadQueue();
    HANDLE all[MAXIMUM_WAIT_OBJECTS];
    std::copy(handles, handles + count, all);
    // Placed last, so the caller's indexes are unchanged: with two handles, input reports as
    // WAIT_OBJECT_0 + 2.
    all[count] = queue->InputHandle();
    const bool forTimers = (wakeMask & QS_TIMER) != 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Timers make no arrival of their own: the wait ends at the earliest one.
        DWORD slice = milliseconds;
        Clock::time_point due;
        const bool timed = forTimers && queue->NextTimerDue(&due);
        if (timed) {
            // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and spin
            // until the timer is due.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(due - Clock::now(), Clock::duration::zero()));
            slice = std::min<DWORD>(slice, DWORD(left.count()));
        }
        const DWORD waited = WaitForMultipleObjects(count + 1, all, waitAll, slice);
        // Without a timer the slice was the caller's whole timeout, so a timeout here is final.
        if (waited != WAIT_TIMEOUT || !timed)
            return waited;
        // Asked again because the timer may have been changed or killed during the wait. A due
        // timer is reported as if input had arrived.
        if (queue->NextTimerDue(&due) && due <= Clock::now())
            return WAIT_OBJECT_0 + count;
        if (milliseconds != INFINITE && Clock::now() >= deadline)
            return WAIT_TIMEOUT;
    }
}

BOOL TranslateMessage(const MSG* message) {
    // Loaded once, so the null test and the call use the same pointer even if the hooks change
    // meanwhile.
    auto translate = g_translateHook.load();
    return message && translate ? translate(*message) : FALSE;
}

LRESULT DispatchMessageA(const MSG* message) {
    if (!message)
        return 0;
    // TakeLocked puts a timer's routine in lParam; such a tick goes straight to the routine and
    // not through the window hook.
    if (message->message == WM_TIMER && message->lParam) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam,
                                                     GetTickCount());
        return 0;
    }
    auto dispatch = g_dispatchHook.load();
    return message->hwnd && dispatch ? dispatch(*message) : 0;
}

void PostQuitMessage(int exitCode) {
    CurrentThreadQueue()->PostQuit(exitCode);
}
