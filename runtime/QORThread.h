// A thread with its own message loop. Begin returns once the new thread has its message
// queue, so messages posted to it right afterwards are never lost.
#pragma once

#include "host/messages.h"
#include "runtime/QOREventObject.h"

#include <cstdint>

class QORThread : public QORSyncObject {
public:
    using StartRoutine = unsigned (*)(QORThread* thread, std::uintptr_t value);

    QORThread() = default;
    // Does not stop the thread: its owner ends it and waits first.
    ~QORThread() override { QORThread::Close(); }

    QOR_DECLARE_CLASS(QORThread, QORSyncObject)

    // Closes the ready event and the thread handle; the thread runs on.
    void Close() override;
    // Starts the thread running routine(this, value), or Run() without a routine, and
    // waits until it is ready or has ended: 0, or 1 when the object holds a thread
    // already or none can be made. A suspended start is refused: the thread could never
    // become ready.
    virtual int Begin(unsigned stackSize = 0, unsigned creationFlags = 0,
                      StartRoutine routine = nullptr, std::uintptr_t value = 0);
    virtual void OnBeginThread() {}
    virtual void OnEndThread() {}
    // Gets messages until WM_QUIT and hands each to ProcessMessage; returns 0.
    virtual unsigned Run();
    virtual void ProcessMessage(MSG* message);

    DWORD GetThreadId() const { return threadId_; }

protected:
    QOREventObject ready_;
    DWORD threadId_ = 0;
    StartRoutine routine_ = nullptr;
    std::uintptr_t value_ = 0;

private:
    static DWORD ThreadEntry(void* thread);
};
