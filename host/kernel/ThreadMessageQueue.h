// One thread's message queue. It is a component of its own so that a thread whose loop
// belongs to the window system can wait in that loop instead of on the queue.
#pragma once

#include "host/messages.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace host {

class ThreadMessageQueue {
public:
    // False when the queue is full.
    bool Post(const MSG& message);
    void PostQuit(int exitCode);
    // Copies (and with remove takes) the first message that passes the filter.
    bool Peek(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove);
    // Takes the first message that passes the filter, waiting for one.
    void Get(MSG* message, HWND window, UINT filterMin, UINT filterMax);

private:
    bool TakeLocked(MSG* message, HWND window, UINT filterMin, UINT filterMax, bool remove);

    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<MSG> messages_;
    bool quit_ = false;
    int quitCode_ = 0;
};

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadMessageQueue> CurrentThreadQueue();
// A thread's queue, or null when the thread has none.
std::shared_ptr<ThreadMessageQueue> FindThreadQueue(DWORD threadId);
// Drops the calling thread's queue (its thread is ending); posts to it fail from now on.
void EndCurrentThreadQueue();

} // namespace host
