/*
 * Provides Windows-style handles, events, waits, critical sections, address waits, thread-local
 * slots, affinity, clocks and debug output on top of Linux and pthreads. Handles live in one table
 * under g_handleLock, and AcquireObject takes a reference during the lookup, so an object in use
 * outlives a concurrent CloseHandle. Signal state is guarded by the single WaitLock: a wait checks
 * its objects, registers a stack Waiter with them and sleeps until a change wakes it to check
 * again. The clock and debug hooks are each called with their own lock held.
 */
#include "KernelObject.h"
#include "host/affinity.h"
#include "host/barrier.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <ctime>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace host {

namespace {

// Guards both the table and g_nextHandle.
std::mutex g_handleLock;
// The table is allocated on first use and never destroyed, so destructors of static objects can
// still look up and close handles at exit.
std::unordered_map<std::uintptr_t, KernelObject*>& HandleTable() {
    static auto* table = new std::unordered_map<std::uintptr_t, KernelObject*>;
    return *table;
}
// Handle values are multiples of 4 from 0x100 on, as on Windows; they are never reused
// within a run (the counter is 64 bits wide).
std::uintptr_t g_nextHandle = 0x100;

// Neither -1 nor -2 is a multiple of 4, so these two values cannot collide with a handle from the
// table.
constexpr std::uintptr_t kCurrentProcess = static_cast<std::uintptr_t>(-1);
constexpr std::uintptr_t kCurrentThread = static_cast<std::uintptr_t>(-2);

} // namespace

// One lock covers the signal state and waiter lists of all waitable objects, which lets a wait on
// several of them test and consume as one step. Methods ending in Locked expect it to be held.
std::mutex& WaitLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Removes every entry for this waiter, so an object listed twice in one wait is cleaned up by the
// first call and the second finds nothing.
void WaitableObject::RemoveWaiterLocked(Waiter* waiter) {
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

// Waiters are only notified here, not taken off the list; each removes itself once it has the lock
// again. Since the caller holds WaitLock, no Waiter can leave its stack frame during the loop.
void WaitableObject::WakeWaitersLocked() {
    for (Waiter* waiter : waiters_)
        waiter->wake.notify_all();
}

// The table takes over the caller's reference, which CloseHandle later releases. The first two
// handles are 0x100 and 0x104.
HANDLE RegisterObject(KernelObject* object) {
    std::lock_guard guard(g_handleLock);
    std::uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    HandleTable().emplace(value, object);
    return reinterpret_cast<HANDLE>(value);
}

KernelObject* AcquireObject(HANDLE handle) {
    std::lock_guard guard(g_handleLock);
    auto found = HandleTable().find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == HandleTable().end())
        return nullptr;
    // The reference is taken before the lock is dropped; otherwise CloseHandle on another thread
    // could release the last one between the lookup and AddRef. The caller must Release the
    // result.
    found->second->AddRef();
    return found->second;
}

namespace {

// A manual-reset event stays signalled until it is reset, while an auto-reset event is cleared by
// the wait that consumes it.
class Event final : public WaitableObject {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
    bool IsSignalledLocked() const override { return signalled_; }
    void ConsumeLocked() override {
        if (!manualReset_)
            signalled_ = false;
    }
    void SetLocked(bool signalled) {
        signalled_ = signalled;
        // All waiters wake even for an auto-reset event. The first to get the lock consumes the
        // signal; the others find it cleared and sleep again, so with three waiters one SetEvent
        // lets a single one through.
        if (signalled)
            WakeWaitersLocked();
    }

private:
    bool manualReset_;
    bool signalled_;
};

// Each thread has its own value, so a failure on one thread does not overwrite the error another
// is about to read.
thread_local DWORD t_lastError = 0;

} // namespace

} // namespace host

using namespace host;

BOOL CloseHandle(HANDLE handle) {
    KernelObject* object = nullptr;
    {
        std::lock_guard guard(g_handleLock);
        auto found = HandleTable().find(reinterpret_cast<std::uintptr_t>(handle));
        if (found != HandleTable().end()) {
            object = found->second;
            HandleTable().erase(found);
        }
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Released outside g_handleLock, so a destructor run by this call may use the handle table
    // itself. Waits in progress hold their own references and are not cut short.
    object->Release();
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The count check above keeps this array in bounds.
    WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
    DWORD acquired = 0;
    bool valid = true;
    // On a bad handle the loop stops with acquired equal to the number of references taken, so
    // releaseAll drops exactly those. If the third handle is bad, acquired is 2 and objects 0 and
    // 1 are released.
    for (; acquired < count; ++acquired) {
        objects[acquired] = AcquireObjectAs<WaitableObject>(handles[acquired]);
        if (!objects[acquired]) {
            valid = false;
            break;
        }
    }
    auto releaseAll = [&] {
        for (DWORD i = 0; i < acquired; ++i)
            objects[i]->Release();
    };
    if (!valid) {
        releaseAll();
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    DWORD result = WAIT_TIMEOUT;
    Waiter waiter;
    // The lock is held from the first check until the condition variable sleeps, which releases it
    // atomically. A signal therefore cannot slip in between finding an object unsignalled and
    // waiting on it.
    std::unique_lock lock(WaitLock());
    for (;;) {
        if (waitAll) {
            bool all = std::all_of(objects, objects + count,
                                   [](WaitableObject* o) { return o->IsSignalledLocked(); });
            // Nothing is consumed until every object is signalled, so a wait for all that times
            // out leaves auto-reset events untouched.
            if (all) {
                for (DWORD i = 0; i < count; ++i)
                    objects[i]->ConsumeLocked();
                result = WAIT_OBJECT_0;
                break;
            }
        } else {
            // The lowest signalled index wins, and only that object is consumed. If objects 1 and
            // 3 are both signalled, the result is the base code plus 1.
            DWORD i = 0;
            while (i < count && !objects[i]->IsSignalledLocked())
                ++i;
            if (i < count) {
                objects[i]->ConsumeLocked();
                result = (objects[i]->TakeAbandonedLocked() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                break;
            }
        }
        // A zero timeout is a pure poll: the state was tested once above and the waiter is never
        // registered.
        if (milliseconds == 0)
            break;
        // The deadline is tested after the objects, so a signal that arrives just as time runs out
        // still counts as success. The deadline is fixed before the loop, so repeated wakes do not
        // extend the wait.
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
            break;
        for (DWORD i = 0; i < count; ++i)
            objects[i]->AddWaiterLocked(&waiter);
        if (milliseconds == INFINITE)
            waiter.wake.wait(lock);
        else
            waiter.wake.wait_until(lock, deadline);
        // The waiter lives in this stack frame, so it must be off every list before the function
        // can return. Looping back also handles spurious wakes, as the state is tested again.
        for (DWORD i = 0; i < count; ++i)
            objects[i]->RemoveWaiterLocked(&waiter);
    }
    lock.unlock();
    // Runs after WaitLock is dropped, because a Release here may be the last one and destroy the
    // object.
    releaseAll();
    return result;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, LPCSTR name) {
    // Named events are shared between processes on Windows; nothing here asks for that.
    if (name && *name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return RegisterObject(new Event(manualReset != FALSE, initialState != FALSE));
}

// The handle must resolve to an Event; otherwise the call fails with ERROR_INVALID_HANDLE and
// changes nothing. The reference keeps the event alive until its state is set, even if the handle
// is closed meanwhile.
static BOOL SetEventState(HANDLE handle, bool signalled) {
    Event* event = AcquireObjectAs<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard guard(WaitLock());
        event->SetLocked(signalled);
    }
    event->Release();
    return TRUE;
}

BOOL SetEvent(HANDLE event) {
    return SetEventState(event, true);
}
BOOL ResetEvent(HANDLE event) {
    return SetEventState(event, false);
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // A recursive mutex lets the owning thread enter again without blocking; it must leave as many
    // times as it entered.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_destroy(&section->mutex);
}
void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(&section->mutex);
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    // Also succeeds when the calling thread already owns the section, and that entry needs its own
    // leave.
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_unlock(&section->mutex);
}

// ---- waits on an address ----

BOOL WaitOnAddress(volatile void* address, void* compare, SIZE_T size, DWORD milliseconds) {
    // A futex word is 32 bits wide, so other sizes are refused.
    if (size != 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The timeout is relative: 2500 ms becomes 2 s and 500000000 ns.
    timespec timeout{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000};
    // The kernel compares the word with the expected value and goes to sleep as one step, so a
    // change followed by a wake cannot be missed. Callers must test their condition again after
    // TRUE, since it does not prove the value changed.
    const long result =
        syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, *static_cast<const std::uint32_t*>(compare),
                milliseconds == INFINITE ? nullptr : &timeout, nullptr, 0);
    if (result == -1 && errno == ETIMEDOUT) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    // A changed word (EAGAIN) or a signal (EINTR) is a return like a wake.
    return TRUE;
}

void WakeByAddressSingle(void* address) {
    syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// INT32_MAX as the wake count releases every waiter on the address.
void WakeByAddressAll(void* address) {
    syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void FlushProcessWriteBuffers() {
    // The expedited barrier interrupts only the processors running this process; a kernel
    // without it gets the global one, which waits for every processor to pass a switch.
    static const bool expedited =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    if (expedited && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0)
        return;
    // No barrier call at all: taking write access away from a touched page makes the
    // kernel interrupt every processor that may hold it in its tables.
    static void* const page =
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    static std::atomic_flag busy = ATOMIC_FLAG_INIT;
    // Only one thread at a time may run the sequence below. Without this, another thread's switch
    // to read-only could land between the first mprotect and the write, and the write would fault.
    while (busy.test_and_set(std::memory_order_acquire))
        sched_yield();
    // The page was left read-only by the previous round, so it must be made writable and touched
    // again for the final mprotect to have access to take away.
    mprotect(page, 4096, PROT_READ | PROT_WRITE);
    *static_cast<volatile char*>(page) = 1;
    mprotect(page, 4096, PROT_READ);
    busy.clear(std::memory_order_release);
}

// ---- thread-local slots ----

namespace {

std::mutex g_slotLock;
bool g_slotUsed[TLS_MINIMUM_AVAILABLE];
// Each allocation of a slot gets a new generation; a thread's value counts only while
// it was stored under the slot's current generation.
std::atomic<std::uint64_t> g_slotGeneration[TLS_MINIMUM_AVAILABLE];

struct SlotValue {
    void* value;
    std::uint64_t generation;
};
thread_local SlotValue t_slots[TLS_MINIMUM_AVAILABLE];

// Checks the range before indexing the table, so any index a caller passes can be tested.
bool SlotInUse(DWORD index) {
    if (index >= TLS_MINIMUM_AVAILABLE)
        return false;
    std::lock_guard guard(g_slotLock);
    return g_slotUsed[index];
}

} // namespace

DWORD TlsAlloc() {
    std::lock_guard guard(g_slotLock);
    for (DWORD i = 0; i < TLS_MINIMUM_AVAILABLE; ++i) {
        if (!g_slotUsed[i]) {
            g_slotUsed[i] = true;
            // Freeing bumps the generation as well. A value stored under generation 1 is stale
            // once the slot is freed (2) and allocated again (3), so the new owner reads null
            // without other threads' arrays being touched.
            g_slotGeneration[i].fetch_add(1, std::memory_order_release);
            return i;
        }
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    std::lock_guard guard(g_slotLock);
    if (index >= TLS_MINIMUM_AVAILABLE || !g_slotUsed[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_slotUsed[index] = false;
    g_slotGeneration[index].fetch_add(1, std::memory_order_release);
    return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
    if (index >= TLS_MINIMUM_AVAILABLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Null is also a legitimate stored value, so the error is cleared to let callers tell it from
    // a bad index.
    SetLastError(ERROR_SUCCESS);
    const SlotValue& slot = t_slots[index];
    // A slot this thread has not set since its last allocation gives null. Before a slot's first
    // allocation both generations are 0, and the zero-initialised value is null too.
    if (slot.generation != g_slotGeneration[index].load(std::memory_order_acquire))
        return nullptr;
    return slot.value;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    if (!SlotInUse(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_slots[index] = {value, g_slotGeneration[index].load(std::memory_order_acquire)};
    return TRUE;
}

// ---- identity, affinity ----

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(syscall(SYS_gettid));
}
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}
HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(kCurrentProcess);
}
HANDLE GetCurrentThread() {
    return reinterpret_cast<HANDLE>(kCurrentThread);
}

namespace {

// Zero means no override; any other value replaces the process mask that GetProcessAffinityMask
// reports.
std::atomic<DWORD_PTR> g_reportedMask{0};

} // namespace

void HostSetReportedAffinityMask(DWORD_PTR mask) {
    g_reportedMask = mask;
}

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask) {
    // Only the pseudo-handle from GetCurrentProcess is accepted.
    if (reinterpret_cast<std::uintptr_t>(process) != kCurrentProcess || !processMask ||
        !systemMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return FALSE;
    constexpr int kBits = sizeof(DWORD_PTR) * 8;
    DWORD_PTR mask = 0;
    // Processors beyond the width of DWORD_PTR have no bit and are left out.
    for (int cpu = 0; cpu < kBits; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR{1} << cpu;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Shifting by the full width would be undefined, so that case is set to all ones directly.
    // With 8 processors online the result is 0xFF; a failed sysconf (-1) counts as one processor.
    DWORD_PTR system = online >= kBits ? ~DWORD_PTR{0} : (DWORD_PTR{1} << std::max(online, 1L)) - 1;
    if (const DWORD_PTR reported = g_reportedMask.load())
        mask = reported;
    *processMask = mask;
    *systemMask = system | mask;
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask) {
    DWORD_PTR current = 0, system = 0;
    // The query runs first because it fills in system; a mask that is empty or names a processor
    // outside system is then refused.
    if (!GetProcessAffinityMask(process, &current, &system) || processMask == 0 ||
        (processMask & ~system) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu)
        if (processMask & (DWORD_PTR{1} << cpu))
            CPU_SET(cpu, &set);
    // Linux keeps a mask per thread: every thread running now gets it.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return sched_setaffinity(0, sizeof set, &set) == 0;
    BOOL done = TRUE;
    while (dirent* entry = readdir(tasks)) {
        const long id = std::strtol(entry->d_name, nullptr, 10);
        // The entries "." and ".." parse to 0 and are skipped. ESRCH means the thread ended after
        // it was listed, which is no failure. Other errors are remembered while the remaining
        // threads still get the mask.
        if (id > 0 && sched_setaffinity(pid_t(id), sizeof set, &set) != 0 && errno != ESRCH)
            done = FALSE;
    }
    closedir(tasks);
    if (!done)
        SetLastError(ERROR_ACCESS_DENIED);
    return done;
}

// ---- time ----

static ULONGLONG MonotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u +
           static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

namespace {
std::atomic<bool> g_clockHooked{false};
std::mutex g_clockLock;
HostClockHook g_clockHook = nullptr;
void* g_clockContext = nullptr;
} // namespace

static ULONGLONG ClockMilliseconds() {
    // The flag spares callers the lock while no hook is set. The hook is read again under the
    // lock, since it may have been removed in between.
    if (g_clockHooked.load(std::memory_order_acquire)) {
        std::lock_guard guard(g_clockLock);
        if (g_clockHook)
            return g_clockHook(g_clockContext);
    }
    return MonotonicMilliseconds();
}

// Hook and context change together under the lock, so a hook is never called with another's
// context. A null hook restores the monotonic clock.
HostClockHook HostSetClockHook(HostClockHook hook, void* context) {
    std::lock_guard guard(g_clockLock);
    HostClockHook previous = g_clockHook;
    g_clockHook = hook;
    g_clockContext = context;
    g_clockHooked.store(hook != nullptr, std::memory_order_release);
    return previous;
}

void Sleep(DWORD milliseconds) {
    // A zero sleep only offers the processor to other threads.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec request{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the time left back into request, so the
    // loop sleeps only the remainder.
    while (nanosleep(&request, &request) != 0) {
    }
}

DWORD timeGetTime() {
    // Truncated to 32 bits, so the count wraps after about 49.7 days; subtracting two readings as
    // unsigned values still gives the right interval across one wrap.
    return static_cast<DWORD>(ClockMilliseconds());
}
DWORD GetTickCount() {
    return static_cast<DWORD>(ClockMilliseconds());
}
ULONGLONG GetTickCount64() {
    return ClockMilliseconds();
}
// The monotonic clock already has millisecond resolution.
MMRESULT timeBeginPeriod(UINT) {
    return TIMERR_NOERROR;
}
MMRESULT timeEndPeriod(UINT) {
    return TIMERR_NOERROR;
}

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD error) {
    t_lastError = error;
}

// ---- debug output ----

namespace {
std::mutex g_debugLock;
HostDebugOutputHook g_debugHook = nullptr;
void* g_debugContext = nullptr;
} // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!text)
        return;
    // Held while the hook runs, so hook calls do not overlap; a hook must not call
    // OutputDebugStringA or HostSetDebugOutputHook itself.
    std::lock_guard guard(g_debugLock);
    if (g_debugHook) {
        g_debugHook(text, g_debugContext);
        return;
    }
    // The environment is read once, on the first call that finds no hook; later changes to the
    // variable have no effect.
    static const bool toStderr = std::getenv("DOVREL_DEBUG_OUTPUT") != nullptr;
    if (toStderr)
        std::fputs(text, stderr);
}

HostDebugOutputHook HostSetDebugOutputHook(HostDebugOutputHook hook, void* context) {
    std::lock_guard guard(g_debugLock);
    HostDebugOutputHook previous = g_debugHook;
    g_debugHook = hook;
    g_debugContext = context;
    return previous;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    // The caller must set the size field before the call; a mismatch is refused before anything is
    // written.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    constexpr DWORD kMajor = 6, kMinor = 1, kBuild = 7601;
    *info =
        OSVERSIONINFOA{sizeof(OSVERSIONINFOA), kMajor, kMinor, kBuild, VER_PLATFORM_WIN32_NT, {}};
    return TRUE;
}
