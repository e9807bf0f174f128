// Mutexes: owned by a thread, entered again by the owner as often as it likes, and
// abandoned when the owner ends holding them; the next wait that takes an abandoned mutex
// answers WAIT_ABANDONED_0.
#include "KernelObject.h"

#include <algorithm>
#include <utility>

namespace host {

namespace {

class Mutex;

// The mutexes a thread owns; the thread abandons them when it ends.
struct OwnedMutexes {
    std::vector<Mutex*> held;
    ~OwnedMutexes();
};

thread_local OwnedMutexes t_owned;

class Mutex final : public WaitableObject {
public:
    bool IsSignalledLocked() const override { return !owner_ || owner_ == &t_owned; }
    void ConsumeLocked() override {
        if (!owner_) {
            owner_ = &t_owned;
            AddRef(); // the owner's list holds it until it lets go
            t_owned.held.push_back(this);
        }
        ++depth_;
    }
    bool TakeAbandonedLocked() override { return std::exchange(abandoned_, false); }

    enum class Released { NotOwner, StillHeld, Free };
    Released ReleaseLocked() {
        if (owner_ != &t_owned)
            return Released::NotOwner;
        if (--depth_ > 0)
            return Released::StillHeld;
        LetGoLocked(false);
        return Released::Free;
    }
    void AbandonLocked() {
        depth_ = 0;
        LetGoLocked(true);
    }

private:
    void LetGoLocked(bool abandoned) {
        owner_ = nullptr;
        abandoned_ = abandoned;
        auto& held = t_owned.held;
        held.erase(std::remove(held.begin(), held.end(), this), held.end());
        WakeWaitersLocked();
    }

    const OwnedMutexes* owner_ = nullptr;
    long depth_ = 0;
    bool abandoned_ = false;
};

OwnedMutexes::~OwnedMutexes() {
    std::vector<Mutex*> gone;
    {
        std::lock_guard guard(WaitLock());
        gone = held;
        for (Mutex* mutex : gone)
            mutex->AbandonLocked();
    }
    for (Mutex* mutex : gone)
        mutex->Release();
}

} // namespace

} // namespace host

using namespace host;

HANDLE CreateMutexA(void*, BOOL initialOwner, LPCSTR name) {
    // Named mutexes are shared between processes on Windows; nothing here asks for that.
    if (name && *name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* mutex = new Mutex;
    if (initialOwner) {
        std::lock_guard guard(WaitLock());
        mutex->ConsumeLocked();
    }
    return RegisterObject(mutex);
}

BOOL ReleaseMutex(HANDLE handle) {
    Mutex* mutex = AcquireObjectAs<Mutex>(handle);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Mutex::Released released;
    {
        std::lock_guard guard(WaitLock());
        released = mutex->ReleaseLocked();
    }
    // The owner's reference goes once the mutex is free.
    if (released == Mutex::Released::Free)
        mutex->Release();
    mutex->Release();
    if (released == Mutex::Released::NotOwner) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
