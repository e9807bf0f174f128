// The environment lock: one process-wide re-entrant lock that the script layers take
// around shared graphics state and around every change of a script object's referrers.
#pragma once

#include <atomic>
#include <cstdint>

namespace environmentlock {

// The lock word: free, held, or held with threads waiting on it. Script code takes the
// lock for every reference it makes or drops, nearly always uncontended and often nested:
// a nested take only counts, an outer one is one exchange of the word, and only a
// contended one waits on its address. Both steps are inline, since a run of script code
// takes the lock once or twice for each instruction.
enum : std::uint32_t { kFree = 0, kHeld = 1, kWaitedFor = 2 };

extern std::atomic<std::uint32_t> g_lockWord;
// The library is linked into the program, never loaded later: the thread's depth is
// reached at a fixed offset rather than through a lookup call.
extern __thread unsigned t_depth __attribute__((tls_model("initial-exec")));

void WaitForTheLock();
void WakeAWaiter();

} // namespace environmentlock

// Both answer 1: the lock is always in force, from the start of the process on.
inline int LockEnvironment() {
    using namespace environmentlock;
    if (t_depth++ != 0)
        return 1;
    std::uint32_t free = kFree;
    if (!g_lockWord.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
        WaitForTheLock();
    return 1;
}

inline int UnlockEnvironment() {
    using namespace environmentlock;
    if (--t_depth != 0)
        return 1;
    if (g_lockWord.exchange(kFree, std::memory_order_release) == kWaitedFor)
        WakeAWaiter();
    return 1;
}

// Holds the environment lock for a scope.
class EnvironmentLockGuard {
public:
    EnvironmentLockGuard() { LockEnvironment(); }
    ~EnvironmentLockGuard() { UnlockEnvironment(); }
    EnvironmentLockGuard(const EnvironmentLockGuard&) = delete;
    EnvironmentLockGuard& operator=(const EnvironmentLockGuard&) = delete;
};

// Holds the lock around the reference work of one whole machine instruction, so that the
// references the instruction makes and drops only count a nested hold.
using EnvironmentInstructionGuard = EnvironmentLockGuard;

// Gives up every level of the lock this thread holds, for a call that may block on another
// thread (a native member that waits, a destructor that joins), and takes them all back at
// the end of the scope. Nothing the thread reached under the lock may be trusted across it.
class EnvironmentLockYield {
public:
    EnvironmentLockYield() : depth(environmentlock::t_depth) {
        if (depth != 0) {
            environmentlock::t_depth = 1;
            UnlockEnvironment();
        }
    }
    ~EnvironmentLockYield() {
        if (depth != 0) {
            LockEnvironment();
            environmentlock::t_depth = depth;
        }
    }
    EnvironmentLockYield(const EnvironmentLockYield&) = delete;
    EnvironmentLockYield& operator=(const EnvironmentLockYield&) = delete;

private:
    unsigned depth;
};
