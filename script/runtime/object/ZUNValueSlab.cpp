#include "script/runtime/object/ZUNValueSlab.h"

#include "host/kernel.h"
#include "runtime/QORHeap.h"
#include "runtime/QORHeapRanges.h"
#include "runtime/QORHeapUsers.h"

#include <cstdint>
#include <new>
#include <sched.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SLAB_POISON(place, size) ASAN_POISON_MEMORY_REGION(place, size)
#define SLAB_UNPOISON(place, size) ASAN_UNPOISON_MEMORY_REGION(place, size)
#else
#define SLAB_POISON(place, size) ((void)(place), (void)(size))
#define SLAB_UNPOISON(place, size) ((void)(place), (void)(size))
#endif

namespace {

constexpr std::size_t kSlabBytes = std::size_t{64} << 10;
constexpr std::size_t kArenaBytes = std::size_t{1} << 20;
// Arenas past this many bytes ask for huge pages: first touching a hundred megabytes of
// values in 4 KB pages costs more than making them. A program with few values stays in
// ordinary pages.
constexpr std::size_t kLargePagesAfter = std::size_t{4} << 20;

} // namespace

struct ZUNValueSlab::Arena {
    void* region;
    std::size_t length;
    std::size_t live;     // objects in all its slabs
    unsigned slabCount;   // slabs it holds
    unsigned carved;      // slabs handed out so far
    unsigned char* first; // the first slab, 64 KB aligned
};

// The header at the start of each slab; the places follow it.
struct ZUNValueSlab::Slab {
    Arena* arena;
    Slab* next; // in the list of slabs with a free place
    Slab* prev;
    void* freeList;
    unsigned live;
    unsigned bumped;   // places never handed out start here
    unsigned capacity; // places in the slab
    bool listed;
};

namespace {

constexpr std::size_t kHeaderBytes = (sizeof(ZUNValueSlab::Slab) + 15) / 16 * 16;

unsigned char* PlacesOf(ZUNValueSlab::Slab* slab) {
    return reinterpret_cast<unsigned char*>(slab) + kHeaderBytes;
}

ZUNValueSlab::Slab* SlabOf(void* place) {
    return reinterpret_cast<ZUNValueSlab::Slab*>(reinterpret_cast<std::uintptr_t>(place) &
                                                 ~(std::uintptr_t{kSlabBytes} - 1));
}

} // namespace

// While the calling thread is the one using the heaps, its stretch leaves the lock alone
// as the heaps' calls do; answers whether the lock was taken.
bool ZUNValueSlab::Lock() const noexcept {
    if (heapusers::Open()) [[likely]]
        return false;
    Spin();
    return true;
}

void ZUNValueSlab::Spin() const noexcept {
    while (__atomic_exchange_n(&locked_, true, __ATOMIC_ACQUIRE))
        while (__atomic_load_n(&locked_, __ATOMIC_RELAXED))
            sched_yield();
}

void ZUNValueSlab::Unlock(bool held) const noexcept {
    if (!held)
        return heapusers::Close();
    __atomic_store_n(&locked_, false, __ATOMIC_RELEASE);
}

// Pages for an arena: a kept range first, else the system's; null when refused. A kept
// range is not cleared: the arena, slab headers and places are written before they are read.
void* ZUNValueSlab::ObtainRange(std::size_t& length) noexcept {
    bool refused = false;
    if (void* region = TakeKeptRange(kArenaBytes, length, refused, false))
        return region;
    if (refused)
        return nullptr;
    const DWORD large = arenas_ * kArenaBytes >= kLargePagesAfter ? MEM_LARGE_PAGES : 0;
    length = kArenaBytes;
    return VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE | large, PAGE_READWRITE);
}

// A slab cut from the carving arena, or from a new one; not listed. Called and left with
// the lock held (or the unlocked stretch open), `held` telling which.
ZUNValueSlab::Slab* ZUNValueSlab::NewSlab(bool& held) noexcept {
    if (!carving_ || carving_->carved == carving_->slabCount) {
        // A range the heap or an arena gave back is taken first: its pages are mapped already.
        std::size_t length = 0;
        void* region = ObtainRange(length);
        if (!region) {
            // The heap's own handling (the hook, or the question to the user) decides
            // whether to try again, as it would for a value on the heap. Outside the lock:
            // the hook may free values.
            Unlock(held);
            void* probe = qorHeapAllocate(nullptr, static_cast<unsigned>(kArenaBytes), 0);
            qorHeapFree(nullptr, probe, 0);
            held = Lock();
            if (!probe)
                return nullptr;
            // Another thread may have made an arena meanwhile.
            if (carving_ && carving_->carved < carving_->slabCount)
                return NewSlab(held);
            if (!(region = ObtainRange(length)))
                return nullptr;
        }
        const auto at = reinterpret_cast<std::uintptr_t>(region);
        const std::uintptr_t aligned = (at + kSlabBytes - 1) & ~(std::uintptr_t{kSlabBytes} - 1);
        // The arena's own record sits in the slack before the first aligned slab when there
        // is room, else in the last slab's place.
        unsigned slabCount = static_cast<unsigned>((at + length - aligned) / kSlabBytes);
        Arena* arena;
        if (aligned - at >= sizeof(Arena)) {
            arena = reinterpret_cast<Arena*>(at);
        } else {
            --slabCount;
            arena = reinterpret_cast<Arena*>(aligned + slabCount * kSlabBytes);
        }
        *arena = {region, length, 0, slabCount, 0, reinterpret_cast<unsigned char*>(aligned)};
        carving_ = arena;
        ++arenas_;
    }
    auto* slab = reinterpret_cast<Slab*>(carving_->first + carving_->carved++ * kSlabBytes);
    *slab = {carving_, nullptr, nullptr, nullptr, 0, 0,
             static_cast<unsigned>((kSlabBytes - kHeaderBytes) / size_), false};
    SLAB_POISON(PlacesOf(slab), kSlabBytes - kHeaderBytes);
    return slab;
}

// A place of a listed slab: a given-back one first, else the next never handed out.
[[gnu::always_inline]] inline void* ZUNValueSlab::PlaceFrom(Slab* slab) noexcept {
    void* place;
    if (slab->freeList) {
        place = slab->freeList;
        SLAB_UNPOISON(place, size_);
        slab->freeList = *static_cast<void**>(place);
    } else {
        place = PlacesOf(slab) + slab->bumped++ * size_;
        SLAB_UNPOISON(place, size_);
    }
    ++slab->arena->live;
    ++live_;
    return place;
}

// Most calls find a listed slab that keeps a free place after this one, in an arena in use,
// while the calling thread owns the heaps' bias: nothing to list, unlist or lock, and no
// register to save.
void* ZUNValueSlab::Allocate() noexcept {
    if (!heapusers::Open()) [[unlikely]] {
        Spin();
        return Take(true);
    }
    Slab* slab = partial_;
    if (!slab || slab->live + 1 >= slab->capacity || slab->arena == spare_) [[unlikely]]
        return Take(false);
    void* place = PlaceFrom(slab);
    ++slab->live;
    heapusers::Close();
    return place;
}

// Allocate's whole work, the lock held (or the unlocked stretch open), `held` telling which.
void* ZUNValueSlab::Take(bool held) noexcept {
    Slab* slab = partial_;
    if (!slab) {
        slab = NewSlab(held);
        if (!slab) {
            Unlock(held);
            return nullptr;
        }
        // At the head: NewSlab may have let the lock go, and others listed slabs meanwhile.
        slab->listed = true;
        slab->next = partial_;
        if (partial_)
            partial_->prev = slab;
        partial_ = slab;
    }
    if (slab->arena == spare_)
        spare_ = nullptr;
    void* place = PlaceFrom(slab);
    if (++slab->live == slab->capacity) {
        partial_ = slab->next;
        if (partial_)
            partial_->prev = nullptr;
        slab->next = slab->prev = nullptr;
        slab->listed = false;
    }
    Unlock(held);
    return place;
}

// Free's work on one place, the lock held (or the unlocked stretch open).
[[gnu::always_inline]] inline void ZUNValueSlab::GiveBack(void* place) noexcept {
    Slab* slab = SlabOf(place);
    *static_cast<void**>(place) = slab->freeList;
    slab->freeList = place;
    SLAB_POISON(place, size_);
    --slab->live;
    --live_;
    if (!slab->listed) {
        slab->listed = true;
        slab->prev = nullptr;
        slab->next = partial_;
        if (partial_)
            partial_->prev = slab;
        partial_ = slab;
    }
    Arena* arena = slab->arena;
    if (--arena->live == 0) {
        // One empty arena stays for the next values; a second goes back to the system.
        if (!spare_) {
            spare_ = arena;
        } else {
            ReleaseArena(arena);
        }
    }
}

void ZUNValueSlab::Free(void* place) noexcept {
    if (!place)
        return;
    const bool held = Lock();
    GiveBack(place);
    Unlock(held);
}

void ZUNValueSlab::FreeMany(void* const* places, std::size_t count) noexcept {
    const bool held = Lock();
    for (std::size_t i = 0; i < count; ++i)
        GiveBack(places[i]);
    Unlock(held);
}

// Unlists the arena's slabs and gives its region back. Its objects have all gone, so each
// of its slabs is listed.
void ZUNValueSlab::ReleaseArena(Arena* arena) noexcept {
    for (unsigned i = 0; i < arena->carved; ++i) {
        auto* slab = reinterpret_cast<Slab*>(arena->first + i * kSlabBytes);
        if (slab->prev)
            slab->prev->next = slab->next;
        else
            partial_ = slab->next;
        if (slab->next)
            slab->next->prev = slab->prev;
    }
    if (carving_ == arena)
        carving_ = nullptr;
    --arenas_;
    void* region = arena->region;
    const std::size_t length = arena->length;
    SLAB_UNPOISON(region, length);
    KeepOrReleaseRange(region, length);
}

std::size_t ZUNValueSlab::LiveCount() const noexcept {
    const bool held = Lock();
    const std::size_t live = live_;
    Unlock(held);
    return live;
}

std::size_t ZUNValueSlab::ArenaCount() const noexcept {
    const bool held = Lock();
    const std::size_t arenas = arenas_;
    Unlock(held);
    return arenas;
}
