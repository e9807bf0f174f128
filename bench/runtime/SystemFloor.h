// What the system alone costs a heap whose large blocks have chunks of their own, whose
// memory goes back to the system when they are freed: dropping the pages, the first touch
// of each page the caller writes, and growing the address range when it is too small (the
// range itself is kept from one chunk to the next). Replayed beside a heap benchmark, it
// is the least that heap can take.
#pragma once

#include "host/kernel.h"

#include <cstddef>

class SystemFloor {
public:
    SystemFloor() = default;
    SystemFloor(const SystemFloor&) = delete;
    SystemFloor& operator=(const SystemFloor&) = delete;
    ~SystemFloor() {
        if (range_)
            VirtualFree(range_, 0, MEM_RELEASE);
    }

    // The chunk the heap maps for a block: the block, the chunk's and block's headers.
    static std::size_t ChunkFor(std::size_t size) { return (size + 512 + 4095) / 4096 * 4096; }

    // Places a chunk for `size` bytes in the kept range, or grows the one placed; the
    // range is mapped or resized only when it is too small.
    void Place(std::size_t size) {
        const std::size_t length = ChunkFor(size);
        if (!range_)
            range_ = static_cast<unsigned char*>(
                VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        else if (length > rangeLength_)
            range_ = static_cast<unsigned char*>(VirtualReAlloc(range_, length));
        else if (!placed_)
            VirtualAlloc(range_, length, MEM_COMMIT, PAGE_READWRITE);
        rangeLength_ = length > rangeLength_ ? length : rangeLength_;
        placed_ = true;
    }
    // The caller writes the bytes below `end` (each page once is what costs).
    void Write(std::size_t begin, std::size_t end) {
        for (std::size_t at = begin / 4096 * 4096; at < end; at += 4096)
            range_[at] = 1;
    }
    // The chunk's memory goes back at once; the addresses stay for the next chunk.
    void Release() {
        if (placed_)
            VirtualFree(range_, 0, MEM_DECOMMIT);
        placed_ = false;
    }
    bool Placed() const { return placed_; }

private:
    unsigned char* range_ = nullptr;
    std::size_t rangeLength_ = 0;
    bool placed_ = false;
};
