#include "runtime/EnvironmentLock.h"

#include "host/barrier.h"
#include "host/kernel.h"

namespace environmentlock {

// Never destroyed, so that threads still running at exit may take it.
std::atomic<std::uint32_t> g_lockWord{kUnowned};
std::atomic<std::uint32_t> g_ownerInside{0};
__thread unsigned t_depth __attribute__((tls_model("initial-exec"))) = 0;
__thread bool t_biasOwner __attribute__((tls_model("initial-exec"))) = false;
__thread bool t_elided __attribute__((tls_model("initial-exec"))) = false;

namespace {

// The calling thread turned the word to kRevoking: once the owner is outside, the lock is
// an ordinary one and the caller holds it.
void RevokeTheBias() {
    // After the barrier the owner either is seen inside, or sees kRevoking at its next
    // take and stays out.
    FlushProcessWriteBuffers();
    std::uint32_t inside;
    while ((inside = g_ownerInside.load(std::memory_order_acquire)) != 0)
        WaitOnAddress(&g_ownerInside, &inside, sizeof inside, INFINITE);
    g_lockWord.store(kHeld, std::memory_order_release);
    // Threads that waited for the revocation go on to wait for the lock itself.
    WakeByAddressAll(&g_lockWord);
}

} // namespace

void WaitForTheLock() {
    for (;;) {
        std::uint32_t word = g_lockWord.load(std::memory_order_acquire);
        if (word == kUnowned) {
            // The first thread to take the lock owns its bias.
            if (!g_lockWord.compare_exchange_strong(word, kBiased, std::memory_order_acquire))
                continue;
            t_biasOwner = true;
            g_ownerInside.store(1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (g_lockWord.load(std::memory_order_acquire) == kBiased) {
                t_elided = true;
                return;
            }
            LoseTheBias();
            return;
        }
        if (word == kBiased) {
            if (g_lockWord.compare_exchange_strong(word, kRevoking, std::memory_order_acquire)) {
                RevokeTheBias();
                return;
            }
            continue;
        }
        if (word == kRevoking) {
            WaitOnAddress(&g_lockWord, &word, sizeof word, INFINITE);
            continue;
        }
        break;
    }
    std::uint32_t waitedFor = kWaitedFor;
    while (g_lockWord.exchange(kWaitedFor, std::memory_order_acquire) != kFree)
        WaitOnAddress(&g_lockWord, &waitedFor, sizeof waitedFor, INFINITE);
}

void LoseTheBias() {
    t_biasOwner = false;
    g_ownerInside.store(0, std::memory_order_release);
    WakeTheRevoker();
    std::uint32_t free = kFree;
    if (!g_lockWord.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
        WaitForTheLock();
}

void WakeTheRevoker() {
    WakeByAddressAll(&g_ownerInside);
}

void WakeAWaiter() {
    WakeByAddressSingle(&g_lockWord);
}

} // namespace environmentlock
