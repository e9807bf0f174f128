/*
 * Starts a thread with a handshake: Begin stores the routine and value, creates the ready event
 * and the thread, then blocks until ThreadEntry sets the event or the thread ends. ThreadEntry
 * runs the routine, or else Run's message loop, between OnBeginThread and OnEndThread.
 */
#include "runtime/QORThread.h"

void QORThread::Close() {
    ready_.Close();
    routine_ = nullptr;
    QORSyncObject::Close();
}

int QORThread::Begin(unsigned stackSize, unsigned creationFlags, StartRoutine routine,
                     std::uintptr_t value) {
    if (handle_ || (creationFlags & CREATE_SUSPENDED))
        return 1;
    routine_ = routine;
    value_ = value;
    if (ready_.CreateManualReset(false) != 0)
        return 1;
    HANDLE thread = CreateThread(nullptr, stackSize, &ThreadEntry, this, creationFlags, nullptr);
    if (!thread) {
        ready_.Close();
        return 1;
    }
    handle_ = thread;
    // The thread handle is in the wait too, so a thread that ends before setting ready_ cannot
    // block Begin forever.
    HANDLE readyOrEnded[2] = {ready_.GetHandle(), thread};
    WaitForMultipleObjects(2, readyOrEnded, FALSE, INFINITE);
    return 0;
}

DWORD QORThread::ThreadEntry(void* argument) {
    auto* thread = static_cast<QORThread*>(argument);
    // Taken before the ready signal: the owner may close the object right after it.
    StartRoutine routine = thread->routine_;
    std::uintptr_t value = thread->value_;
    thread->threadId_ = GetCurrentThreadId();
    thread->OnBeginThread();
    MSG message;
    // Peeking makes the system create the thread's message queue, so it must come before the ready
    // signal.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    thread->ready_.Set();
    unsigned exitCode = routine ? routine(thread, value) : thread->Run();
    thread->OnEndThread();
    return exitCode;
}

unsigned QORThread::Run() {
    MSG message;
    // -1 (a failed get) ends the loop as WM_QUIT does.
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
        ProcessMessage(&message);
    return 0;
}

void QORThread::ProcessMessage(MSG* message) {
    TranslateMessage(message);
    DispatchMessageA(message);
}
