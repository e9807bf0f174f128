#include "runtime/EnvironmentLock.h"

#include "host/kernel.h"

#include <atomic>
#include <cstdint>

namespace {

// The lock word: free, held, or held with threads waiting on it. Script code takes the
// lock for every reference it makes or drops, nearly always uncontended and often nested:
// a nested take only counts, an outer one is one exchange of the word, and only a
// contended one waits on its address.
enum : std::uint32_t { kFree = 0, kHeld = 1, kWaitedFor = 2 };

// Never destroyed, so that threads still running at exit may take it.
std::atomic<std::uint32_t> g_lockWord{kFree};
// The library is linked into the program, never loaded later: the thread's depth is
// reached at a fixed offset rather than through a lookup call.
__attribute__((tls_model("initial-exec"))) thread_local unsigned t_depth = 0;

void WaitForTheLock() {
    std::uint32_t waitedFor = kWaitedFor;
    while (g_lockWord.exchange(kWaitedFor, std::memory_order_acquire) != kFree)
        WaitOnAddress(&g_lockWord, &waitedFor, sizeof waitedFor, INFINITE);
}

} // namespace

int LockEnvironment() {
    if (t_depth++ != 0)
        return 1;
    std::uint32_t free = kFree;
    if (!g_lockWord.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
        WaitForTheLock();
    return 1;
}

int UnlockEnvironment() {
    if (--t_depth != 0)
        return 1;
    if (g_lockWord.exchange(kFree, std::memory_order_release) == kWaitedFor)
        WakeByAddressSingle(&g_lockWord);
    return 1;
}
