#include "runtime/EnvironmentLock.h"

#include "host/kernel.h"

namespace environmentlock {

// Never destroyed, so that threads still running at exit may take it.
std::atomic<std::uint32_t> g_lockWord{kFree};
__thread unsigned t_depth __attribute__((tls_model("initial-exec"))) = 0;

void WaitForTheLock() {
    std::uint32_t waitedFor = kWaitedFor;
    while (g_lockWord.exchange(kWaitedFor, std::memory_order_acquire) != kFree)
        WaitOnAddress(&g_lockWord, &waitedFor, sizeof waitedFor, INFINITE);
}

void WakeAWaiter() {
    WakeByAddressSingle(&g_lockWord);
}

} // namespace environmentlock
