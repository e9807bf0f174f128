// Many blocks of the library heap under one call.
#pragma once

#include "runtime/QORHeap.h"

extern "C" {
// Blocks of sizes[0..count) into blocks[], as that many qorHeapAllocate calls would give
// them (each freed on its own), under one taking of the lock and cut one after another from
// the same free block while it has room. Returns how many were made: fewer than count when
// memory ran out, the rest of blocks[] then untouched.
unsigned qorHeapAllocateEach(QORHEAP heap, const unsigned* sizes, unsigned count,
                             void** blocks, int flags);
}
