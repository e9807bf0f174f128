/*
 * Keeps an atomic holder count in a header just before the sample bytes, so callers pass only the
 * bytes' pointer.
 */
#include "codec/SharedSoundBytes.h"

#include "runtime/QORHeap.h"

#include <atomic>
#include <new>

namespace {

// In front of the bytes; 16 bytes, so that the samples keep the heap block's alignment.
struct Holders {
    std::atomic<std::uint32_t> count;
    std::uint32_t padding[3];
};
static_assert(sizeof(Holders) == 16);

Holders* HoldersOf(std::uint8_t* bytes) {
    return reinterpret_cast<Holders*>(bytes - sizeof(Holders));
}

} // namespace

std::uint8_t* AllocateSharedSoundBytes(std::uint32_t length, bool zeroFill) {
    // Summed in 64 bits: a length of 0xFFFFFFF0 would wrap to 0 in 32 bits, but here returns null.
    const std::uint64_t size = std::uint64_t(length) + sizeof(Holders);
    if (size > 0xFFFFFFFFu)
        return nullptr;
    void* block = qorHeapAllocate(nullptr, unsigned(size), zeroFill ? QOR_HEAP_ZERO_FILL : 0);
    if (!block)
        return nullptr;
    new (block) Holders{{1}, {}};
    return static_cast<std::uint8_t*>(block) + sizeof(Holders);
}

void RetainSharedSoundBytes(std::uint8_t* bytes) {
    // Relaxed suffices, as the caller's own hold keeps the count above zero.
    if (bytes)
        HoldersOf(bytes)->count.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseSharedSoundBytes(std::uint8_t* bytes) {
    if (!bytes)
        return;
    Holders* holders = HoldersOf(bytes);
    // fetch_sub returns the old count, so 1 means the last holder; acq_rel orders other holders'
    // accesses before the free.
    if (holders->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        holders->~Holders();
        qorHeapFree(nullptr, holders, 0);
    }
}
