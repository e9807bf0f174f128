// What the system alone costs a heap whose large blocks have chunks of their own, given
// back when they are freed: mapping, resizing, unmapping and the first touch of each page
// the caller writes. Replayed beside a heap benchmark, it is the least that heap can take.
#pragma once

#include "host/kernel.h"

#include <cstddef>

class SystemFloor {
public:
    // The chunk the heap maps for a block: the block, the chunk's and block's headers.
    static std::size_t ChunkFor(std::size_t size) { return (size + 512 + 4095) / 4096 * 4096; }

    // Maps a chunk for `size` bytes, or resizes the one mapped.
    void Place(std::size_t size) {
        const std::size_t length = ChunkFor(size);
        region_ = static_cast<unsigned char*>(
            region_ ? VirtualReAlloc(region_, length)
                    : VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    // The caller writes the bytes below `end` (each page once is what costs).
    void Write(std::size_t begin, std::size_t end) {
        for (std::size_t at = begin / 4096 * 4096; at < end; at += 4096)
            region_[at] = 1;
    }
    void Release() {
        if (region_)
            VirtualFree(region_, 0, MEM_RELEASE);
        region_ = nullptr;
    }
    bool Mapped() const { return region_ != nullptr; }

private:
    unsigned char* region_ = nullptr;
};
