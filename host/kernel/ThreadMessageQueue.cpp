#include "ThreadMessageQueue.h"

#include "host/kernel.h"

#include <unordered_map>

namespace host {

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

bool PassesFilter(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    if (message.message == WM_QUIT)
        return true;
    if (window == kThreadMessagesOnly) {
        if (message.hwnd)
            return false;
    } else if (window && message.hwnd != window) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0)
        return true;
    return message.message >= filterMin && message.message <= filterMax;
}

std::mutex g_queuesLock;
std::unordered_map<DWORD, std::shared_ptr<ThreadMessageQueue>>& Queues() {
    static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<ThreadMessageQueue>>;
    return *queues;
}

// Drops the queue of a thread that ends without having been made by CreateThread.
struct QueueOwner {
    std::shared_ptr<ThreadMessageQueue> queue;
    ~QueueOwner() {
        if (queue)
            EndCurrentThreadQueue();
    }
};
thread_local QueueOwner t_queue;

} // namespace

bool ThreadMessageQueue::Post(const MSG& message) {
    {
        std::lock_guard guard(lock_);
        if (messages_.size() >= HOST_POSTED_MESSAGE_LIMIT)
            return false;
        messages_.push_back(message);
    }
    posted_.notify_all();
    return true;
}

void ThreadMessageQueue::PostQuit(int exitCode) {
    {
        std::lock_guard guard(lock_);
        quit_ = true;
        quitCode_ = exitCode;
    }
    posted_.notify_all();
}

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
    if (!quit_)
        return false;
    *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount(), {0, 0}};
    if (remove)
        quit_ = false;
    return true;
}

bool ThreadMessageQueue::Peek(MSG* message, HWND window, UINT filterMin, UINT filterMax,
                              bool remove) {
    std::lock_guard guard(lock_);
    return TakeLocked(message, window, filterMin, filterMax, remove);
}

void ThreadMessageQueue::Get(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    std::unique_lock guard(lock_);
    posted_.wait(guard, [&] { return TakeLocked(message, window, filterMin, filterMax, true); });
}

std::shared_ptr<ThreadMessageQueue> CurrentThreadQueue() {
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
    {
        std::lock_guard guard(g_queuesLock);
        auto found = Queues().find(GetCurrentThreadId());
        if (found != Queues().end() && found->second == t_queue.queue)
            Queues().erase(found);
    }
    t_queue.queue.reset();
}

} // namespace host

using namespace host;

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadMessageQueue> queue = FindThreadQueue(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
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

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG*) {
    return 0;
}

void PostQuitMessage(int exitCode) {
    CurrentThreadQueue()->PostQuit(exitCode);
}
