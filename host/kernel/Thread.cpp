#include "ExitableObject.h"
#include "ThreadMessageQueue.h"

#include <pthread.h>

namespace host {

namespace {

class ThreadObject final : public ExitableObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter)
        : start_(start), parameter_(parameter) {}

    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

    // Runs on the new thread.
    void Main() {
        {
            std::lock_guard guard(startLock_);
            id_ = GetCurrentThreadId();
            running_ = true;
        }
        started_.notify_all();
        DWORD exitCode = start_(parameter_);
        // Posts to an ended thread fail, as they do once its handle is signalled.
        EndCurrentThreadQueue();
        End(exitCode);
    }

    DWORD WaitUntilRunning() {
        std::unique_lock guard(startLock_);
        started_.wait(guard, [this] { return running_; });
        return id_;
    }

private:
    LPTHREAD_START_ROUTINE start_;
    LPVOID parameter_;
    std::mutex startLock_;
    std::condition_variable started_;
    bool running_ = false;
    DWORD id_ = 0;
};

thread_local ThreadObject* t_thread = nullptr;
std::atomic<unsigned> g_threadFailures{0};

// The priority of a thread that CreateThread did not make.
thread_local int t_priority = THREAD_PRIORITY_NORMAL;

void* ThreadMain(void* argument) {
    auto* thread = static_cast<ThreadObject*>(argument);
    t_thread = thread;
    thread->Main();
    t_thread = nullptr;
    thread->Release();
    return nullptr;
}

bool IsCurrentThreadHandle(HANDLE handle) {
    return handle == GetCurrentThread();
}

bool IsKnownPriority(int priority) {
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

} // namespace

BOOL GetExitCode(HANDLE handle, LPDWORD exitCode) {
    ExitableObject* object = AcquireObjectAs<ExitableObject>(handle);
    if (!object || !exitCode) {
        if (object)
            object->Release();
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    object->Release();
    return TRUE;
}

} // namespace host

using namespace host;

HANDLE CreateThread(void*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start || (creationFlags & CREATE_SUSPENDED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (TakeInjectedFailure(g_threadFailures)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    std::size_t defaultSize = 0;
    pthread_attr_getstacksize(&attributes, &defaultSize);
    if (stackSize > defaultSize) {
        constexpr SIZE_T kGranularity = 64 * 1024;
        SIZE_T rounded = (stackSize + kGranularity - 1) / kGranularity * kGranularity;
        if (rounded < stackSize || pthread_attr_setstacksize(&attributes, rounded) != 0) {
            pthread_attr_destroy(&attributes);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    auto* thread = new ThreadObject(start, parameter);
    thread->AddRef(); // the running thread's own reference
    pthread_t id;
    int error = pthread_create(&id, &attributes, ThreadMain, thread);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        thread->Release();
        thread->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Windows hands the id out at once; here the thread reports it when it runs.
    DWORD newId = thread->WaitUntilRunning();
    if (threadId)
        *threadId = newId;
    return RegisterObject(thread);
}

void HostFailCreateThread(unsigned count) {
    g_threadFailures.store(count);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    return GetExitCode(thread, exitCode);
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    if (!IsKnownPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (IsCurrentThreadHandle(handle)) {
        if (t_thread)
            t_thread->priority.store(priority);
        else
            t_priority = priority;
        return TRUE;
    }
    ThreadObject* thread = AcquireObjectAs<ThreadObject>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    thread->priority.store(priority);
    thread->Release();
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    if (IsCurrentThreadHandle(handle))
        return t_thread ? t_thread->priority.load() : t_priority;
    ThreadObject* thread = AcquireObjectAs<ThreadObject>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    int priority = thread->priority.load();
    thread->Release();
    return priority;
}

