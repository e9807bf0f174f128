// Fixed-size places for the small value objects a script makes by the million (the Integer
// and Real elements of an Array above all). A place costs its object's size and nothing
// more (a library heap block adds a 16-byte header and rounds to 16), and taking or giving
// one back is a pop or push on a free list instead of a heap search.
//
// The places lie in 64 KB slabs, aligned so that a place finds its slab by its address;
// sixteen slabs share a 1 MB arena, a range of pages taken as the library heap takes its
// chunks (a range it gave back first, else the system's, under the same limit); when the
// system refuses, the heap's no-memory handling runs before a second attempt. An arena
// whose objects have all gone goes back, except one kept for the next objects, so a program
// that drops a million values gives their memory back as it did with a block each.
#pragma once

#include "runtime/QORObject.h"

#include <cstddef>

class ZUNValueSlab {
public:
    // Places of `size` bytes (a multiple of 8, at most 256).
    explicit constexpr ZUNValueSlab(std::size_t size) : size_(size) {}
    ZUNValueSlab(const ZUNValueSlab&) = delete;
    ZUNValueSlab& operator=(const ZUNValueSlab&) = delete;

    // A place, or null when the library heap has no room for a new arena.
    void* Allocate() noexcept;
    // Gives back a place Allocate answered; null is ignored.
    void Free(void* place) noexcept;
    // Gives back `count` places Allocate answered (none of them null), in that order, as
    // that many calls of Free would, under one lock.
    void FreeMany(void* const* places, std::size_t count) noexcept;

    // For tests: the places handed out and not given back, and the arenas held.
    std::size_t LiveCount() const noexcept;
    std::size_t ArenaCount() const noexcept;

    struct Slab;
    struct Arena;

private:
    bool Lock() const noexcept;
    [[gnu::noinline]] void Spin() const noexcept;
    void Unlock(bool held) const noexcept;
    void* ObtainRange(std::size_t& length) noexcept;
    Slab* NewSlab(bool& held) noexcept;
    void ReleaseArena(Arena* arena) noexcept;
    void GiveBack(void* place) noexcept;
    void* PlaceFrom(Slab* slab) noexcept;
    [[gnu::noinline]] void* Take(bool held) noexcept;

    const std::size_t size_;
    mutable bool locked_ = false; // touched only through atomic builtins
    Slab* partial_ = nullptr;     // slabs with a free place, newest first
    Arena* carving_ = nullptr;    // the arena new slabs are cut from
    Arena* spare_ = nullptr;      // an arena whose objects have all gone, kept
    std::size_t live_ = 0;
    std::size_t arenas_ = 0;
};

// The allocation forms of a value class whose objects take places from its own slab. A
// derived class of another size keeps the library heap.
template <class Value> struct ZUNSlabPlaces {
    static ZUNValueSlab& Slab() {
        // Never destroyed: values may be freed after main returns.
        static auto* slab = new ZUNValueSlab(sizeof(Value));
        return *slab;
    }
    static void* New(std::size_t size) noexcept {
        return size == sizeof(Value) ? Slab().Allocate() : QORObject::operator new(size);
    }
    static void Delete(void* block, std::size_t size) noexcept {
        if (size == sizeof(Value))
            Slab().Free(block);
        else
            QORObject::operator delete(block);
    }
};
