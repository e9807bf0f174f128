// Kernel objects behind handles. A handle is an entry of the process's handle table
// (never the object's address), so a stale or forged handle is refused instead of
// being followed. Waitable objects keep their signal state under one process-wide
// wait lock; every waiting thread sleeps on its own condition variable.
#pragma once

#include "host/kernel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace host {

// Takes one of the failures a test asked to inject; false when none is left.
inline bool TakeInjectedFailure(std::atomic<unsigned>& pending) {
    unsigned left = pending.load();
    while (left != 0)
        if (pending.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual bool IsWaitable() const { return false; }

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

private:
    std::atomic<long> refs_{1};
};

struct Waiter {
    std::condition_variable wake;
};

// The lock that guards every waitable object's signal state and waiter list.
std::mutex& WaitLock();

class WaitableObject : public KernelObject {
public:
    bool IsWaitable() const final { return true; }

    // Both called with WaitLock() held.
    virtual bool IsSignalledLocked() const = 0;
    // A satisfied wait takes what it waited for (an automatic-reset event resets).
    virtual void ConsumeLocked() {}
    // True once after an owner ended holding the object (a mutex).
    virtual bool TakeAbandonedLocked() { return false; }

    void AddWaiterLocked(Waiter* waiter) { waiters_.push_back(waiter); }
    void RemoveWaiterLocked(Waiter* waiter);
    // Wakes every thread waiting on this object; they check the state again.
    void WakeWaitersLocked();

private:
    std::vector<Waiter*> waiters_;
};

// Puts the object (holding one reference) into the handle table.
HANDLE RegisterObject(KernelObject* object);
// The object behind a handle with one more reference, or null for a bad handle.
KernelObject* AcquireObject(HANDLE handle);

template <class T> T* AcquireObjectAs(HANDLE handle) {
    KernelObject* object = AcquireObject(handle);
    if (!object)
        return nullptr;
    if (T* typed = dynamic_cast<T*>(object))
        return typed;
    object->Release();
    return nullptr;
}

} // namespace host
