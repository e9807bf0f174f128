// The library heap and the stack heap, exported to the whole program with C linkage.
#pragma once

#include <cstddef>

struct QORHeapChunk;
// A heap is the address of its first chunk; null stands for the global heap.
using QORHEAP = QORHeapChunk*;
struct QORStackHeapBlock;
using QORSTACKHEAP = QORStackHeapBlock*;

// Flags of a heap and of each call, OR-ed with the global flag word.
constexpr int QOR_HEAP_ZERO_FILL = 1;
constexpr int QOR_HEAP_NO_LOCK = 2;
constexpr int QOR_HEAP_NO_PROMPT = 4;

extern "C" {
QORHEAP qorHeapCreate(unsigned initialSize, unsigned growSize, int flags, QORHEAP parent);
void qorHeapDestroy(QORHEAP heap);
void* qorHeapAllocate(QORHEAP heap, unsigned size, int flags);
void qorHeapFree(QORHEAP heap, void* block, int flags);
void* qorHeapReallocate(QORHEAP heap, void* block, unsigned size, int flags);
unsigned qorHeapGetLength(QORHEAP heap, void* block);
void qorHeapLock(QORHEAP heap);
void qorHeapUnlock(QORHEAP heap);
int qorHeapGetGlobalFlag();
int qorHeapSetGlobalFlag(int flags);
void qorHeapDump(QORHEAP heap, int maxLines);
using QORNoMemoryHook = int (*)(int attempt);
QORNoMemoryHook qorHeapHookNoMemory(QORNoMemoryHook hook);
QORHEAP qorGetGlobalHeap();
void qorFreeGlobalHeap();
int qorVerifyHeapChain(QORHEAP heap);

QORSTACKHEAP qorStackHeapCreate(unsigned size, unsigned growSize, int reserved);
void qorStackHeapDestroy(QORSTACKHEAP heap);
void* qorStackHeapAllocate(QORSTACKHEAP heap, unsigned size);
void qorStackHeapFree(QORSTACKHEAP heap);
void qorStackHeapLeave(QORSTACKHEAP heap, void* mark);
}

// What a walk over every chunk and block of a heap found.
struct QORHeapCensus {
    std::size_t chunks;
    std::size_t usedBlocks;
    std::size_t usedBytes;
    std::size_t freeBytes;
    std::size_t indexedChunks; // chunks whose free list has an index
};

// Checks the whole heap under its lock: chunk links, every block's header, back link
// and bounds, the free lists and the free-byte counters. Returns null when all is
// consistent, else a short description of the first fault. Fills `census` if given.
const char* CheckHeapBlocks(QORHEAP heap, QORHeapCensus* census = nullptr);

// While on, every search of an indexed free list also walks the list block by block and
// counts the searches where the two differ in the block found or the hint left. For tests.
void SetHeapSearchCheck(bool on);
std::size_t HeapSearchMismatches();
