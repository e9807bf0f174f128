#include "ExitableObject.h"
#include "ThreadMessageQueue.h"

#include <SDL_thread.h>

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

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
            systemId_ = gettid();
            running_ = true;
        }
        started_.notify_all();
        DWORD exitCode = start_(parameter_);
        {
            // Its system id may be another thread's once it has ended.
            std::lock_guard guard(startLock_);
            systemId_ = 0;
        }
        // Posts to an ended thread fail, as they do once its handle is signalled.
        EndCurrentThreadQueue();
        End(exitCode);
    }

    // Runs `apply` with the thread's system id while it runs (0 once it has ended).
    template <class Apply> bool WithSystemId(Apply apply) {
        std::lock_guard guard(startLock_);
        return apply(systemId_);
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
    pid_t systemId_ = 0;
};

thread_local ThreadObject* t_thread = nullptr;
std::atomic<unsigned> g_threadFailures{0};

// The priority of a thread that CreateThread did not make.
thread_local int t_priority = THREAD_PRIORITY_NORMAL;

// The nice value of a normal priority: the process's own when it was loaded.
const int g_normalNice = [] {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno ? 0 : nice;
}();

int NiceOf(int priority) {
    int offset = 0;
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
        offset = 19;
        break;
    case THREAD_PRIORITY_LOWEST:
        offset = 10;
        break;
    case THREAD_PRIORITY_BELOW_NORMAL:
        offset = 5;
        break;
    case THREAD_PRIORITY_ABOVE_NORMAL:
        offset = -5;
        break;
    case THREAD_PRIORITY_HIGHEST:
        offset = -10;
        break;
    case THREAD_PRIORITY_TIME_CRITICAL:
        offset = -20;
        break;
    default:
        break;
    }
    return std::clamp(g_normalNice + offset, -20, 19);
}

// Gives the thread the nice value of the priority. Lowering needs no privilege; raising
// (even back to normal) may be refused by the system: ERROR_ACCESS_DENIED, and the thread
// keeps the priority it had. An ended thread takes any priority.
bool ApplyPriority(pid_t systemId, int priority) {
    if (systemId == 0 ||
        setpriority(PRIO_PROCESS, static_cast<id_t>(systemId), NiceOf(priority)) == 0)
        return true;
    SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return false;
}

void* ThreadMain(void* argument) {
    auto* thread = static_cast<ThreadObject*>(argument);
    t_thread = thread;
    // A new thread starts at the normal priority, not at its creator's (as Linux would have
    // it); where that is refused it stays where it is.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), g_normalNice);
    thread->Main();
    // SDL keeps data of each thread that called it and frees it only for threads of its
    // own: a sound device opened on this thread would leave it behind.
    SDL_TLSCleanup();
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
        if (!ApplyPriority(gettid(), priority))
            return FALSE;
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
    const bool applied = thread->WithSystemId([&](pid_t systemId) {
        if (!ApplyPriority(systemId, priority))
            return false;
        thread->priority.store(priority);
        return true;
    });
    thread->Release();
    return applied ? TRUE : FALSE;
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
