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
//
// Until a second thread takes it, the lock is biased to the first thread that did (its
// owner): the word stays kBiased and the owner's takes only mark it inside (a plain store,
// no locked operation). The first other thread to want it revokes the bias for good: it
// turns the word to kRevoking, makes the owner pass a barrier, waits until the owner is
// outside, and then holds the lock as an ordinary one.
enum : std::uint32_t {
    kFree = 0,
    kHeld = 1,
    kWaitedFor = 2,
    kUnowned = 3,
    kBiased = 4,
    kRevoking = 5,
};

extern std::atomic<std::uint32_t> g_lockWord;
// 1 while the bias owner is inside an elided hold.
extern std::atomic<std::uint32_t> g_ownerInside;
// The library is linked into the program, never loaded later: the thread's words are
// reached at a fixed offset rather than through a lookup call.
extern __thread unsigned t_depth __attribute__((tls_model("initial-exec")));
// This thread owns the bias / its outermost hold is an elided one.
extern __thread bool t_biasOwner __attribute__((tls_model("initial-exec")));
extern __thread bool t_elided __attribute__((tls_model("initial-exec")));

void WaitForTheLock();
void WakeAWaiter();
// The owner found the bias revoked: it leaves the inside mark and takes the lock as others do.
void LoseTheBias();
void WakeTheRevoker();

// True while the lock is still biased to one thread (no other thread has taken it).
inline bool IsBiased() {
    return g_lockWord.load(std::memory_order_relaxed) == kBiased;
}

} // namespace environmentlock

// Both answer 1: the lock is always in force, from the start of the process on.
inline int LockEnvironment() {
    using namespace environmentlock;
    if (t_depth++ != 0)
        return 1;
    if (t_biasOwner) {
        g_ownerInside.store(1, std::memory_order_relaxed);
        // The mark is stored before the word is read; a revoker's barrier orders the two on
        // the processor.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (g_lockWord.load(std::memory_order_acquire) == kBiased) [[likely]] {
            t_elided = true;
            return 1;
        }
        LoseTheBias();
        return 1;
    }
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
    if (t_elided) {
        t_elided = false;
        g_ownerInside.store(0, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (g_lockWord.load(std::memory_order_relaxed) == kRevoking) [[unlikely]]
            WakeTheRevoker();
        return 1;
    }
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
