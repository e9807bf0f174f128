// The child contexts attached to a context and their suspension around saving and loading.
#include "runtime/QORCriticalSection.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/machine/Vintre2Processor.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNLoadingMark.h"

#include <utility>

namespace {

// How often a child leaving its parent looks whether the parent has let it go.
constexpr DWORD kUnpinPollMilliseconds = 1;

thread_local const ZUNContext* t_loading = nullptr;

void UnpinThread(ZUNThreadContext* child) {
    QORScopedLock guard(GetScriptEngineLock());
    --child->pinCount;
}

} // namespace

ZUNLoadingMark::ZUNLoadingMark(const ZUNContext* context) : previous_(t_loading) {
    t_loading = context;
}

ZUNLoadingMark::~ZUNLoadingMark() {
    t_loading = previous_;
}

const ZUNContext* ZUNLoadingMark::Current() {
    return t_loading;
}

ZUNThreadContext::~ZUNThreadContext() {
    LeaveParent();
}

void ZUNThreadContext::LeaveParent() {
    QORCriticalSection& lock = GetScriptEngineLock();
    lock.Lock();
    if (parentContext)
        parentContext->DetachThreadContext(this);
    // A parent that listed this child calls it outside the lock; it must not find it gone.
    while (pinCount > 0) {
        lock.Unlock();
        Sleep(kUnpinPollMilliseconds);
        lock.Lock();
    }
    lock.Unlock();
}

void ZUNContext::AttachThreadContext(ZUNThreadContext* child) {
    QORScopedLock guard(GetScriptEngineLock());
    if (child->parentContext)
        child->parentContext->DetachThreadContext(child);
    child->parentContext = this;
    child->previousThread = nullptr;
    child->nextThread = firstThread;
    if (firstThread)
        firstThread->previousThread = child;
    firstThread = child;
}

void ZUNContext::DetachThreadContext(ZUNThreadContext* child) {
    QORScopedLock guard(GetScriptEngineLock());
    if (child->previousThread)
        child->previousThread->nextThread = child->nextThread;
    else if (firstThread == child)
        firstThread = child->nextThread;
    if (child->nextThread)
        child->nextThread->previousThread = child->previousThread;
    child->parentContext = nullptr;
    // A child that the load of this context destroys on the loading thread leaves the
    // load's batch: nothing resumes it, and its wait for the pin ends. Elsewhere a leaving
    // child waits for the resumption.
    if (ZUNLoadingMark::Current() == this)
        for (std::vector<ZUNThreadContext*>& batch : suspendedThreads_)
            for (auto held = batch.begin(); held != batch.end();)
                if (*held == child) {
                    --child->pinCount;
                    held = batch.erase(held);
                } else {
                    ++held;
                }
    child->previousThread = nullptr;
    child->nextThread = nullptr;
}

// Only the listing is done under the lock: a child may have to take it before it can
// pause, so suspending it while holding the lock could wait forever.
std::vector<ZUNThreadContext*> ZUNContext::PinAttachedThreads() {
    QORCriticalSection& lock = GetScriptEngineLock();
    for (;;) {
        lock.Lock();
        if (!(ReadVintre2Flags() & Vintre2SuspendRequested))
            break;
        lock.Unlock();
        // A suspension of the native processors is under way: let it end first.
        WaitForSingleObject(g_Vintre2Globals.resumeEvent, INFINITE);
    }
    std::vector<ZUNThreadContext*> listed;
    for (ZUNThreadContext* child = firstThread; child; child = child->nextThread) {
        ++child->pinCount;
        listed.push_back(child);
    }
    lock.Unlock();
    return listed;
}

void ZUNContext::SuspendAllThreads() {
    std::vector<ZUNThreadContext*> suspended;
    for (ZUNThreadContext* child : PinAttachedThreads()) {
        if (child->IsThreadRunning()) {
            child->SuspendThread();
            suspended.push_back(child);
        } else {
            UnpinThread(child);
        }
    }
    QORScopedLock guard(GetScriptEngineLock());
    suspendedThreads_.push_back(std::move(suspended));
}

void ZUNContext::NotifyThreadsLoaded() {
    for (ZUNThreadContext* child : PinAttachedThreads()) {
        child->OnContextLoaded();
        UnpinThread(child);
    }
}

void ZUNContext::ResumeAllThreads() {
    std::vector<ZUNThreadContext*> suspended;
    {
        QORScopedLock guard(GetScriptEngineLock());
        if (suspendedThreads_.empty())
            return;
        suspended = std::move(suspendedThreads_.back());
        suspendedThreads_.pop_back();
    }
    for (ZUNThreadContext* child : suspended) {
        child->ResumeThread();
        UnpinThread(child);
    }
}
