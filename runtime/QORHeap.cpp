// Interim heap on the C allocator: same interface and flag meanings, none of the chunk
// structure yet. Each block carries a 16-byte header with its size and owning heap.
#include "runtime/QORHeap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

struct QORHeapChunk {
    int flags;
    int useCount;
    QORHEAP parent;
};

struct QORStackHeapBlock {
    unsigned char* data;
    unsigned capacity;
    unsigned used;
};

namespace {

struct alignas(16) BlockHeader {
    std::size_t size;
    QORHEAP heap;
};

std::mutex g_globalLock;
QORHEAP g_globalHeap = nullptr;
int g_globalFlags = 0;
QORNoMemoryHook g_noMemoryHook = nullptr;

unsigned RoundUp(unsigned value, unsigned unit) {
    return (value + unit - 1) / unit * unit;
}

} // namespace

extern "C" {

QORHEAP qorHeapCreate(unsigned, unsigned, int flags, QORHEAP parent) {
    auto* heap = new (std::nothrow) QORHeapChunk{flags, 1, parent};
    if (heap && parent)
        ++parent->useCount;
    return heap;
}

void qorHeapDestroy(QORHEAP heap) {
    if (!heap || --heap->useCount > 0)
        return;
    QORHEAP parent = heap->parent;
    {
        std::lock_guard guard(g_globalLock);
        if (heap == g_globalHeap)
            g_globalHeap = nullptr;
    }
    delete heap;
    if (parent)
        qorHeapDestroy(parent);
}

void* qorHeapAllocate(QORHEAP heap, unsigned size, int flags) {
    if (!heap)
        heap = qorGetGlobalHeap();
    if (!heap)
        return nullptr;
    int effective = flags | heap->flags | g_globalFlags;
    std::size_t bytes = RoundUp(size ? size : 1, 8);
    auto* header =
        static_cast<BlockHeader*>(std::aligned_alloc(16, sizeof(BlockHeader) + RoundUp(bytes, 16)));
    if (!header)
        return nullptr;
    header->size = bytes;
    header->heap = heap;
    if (effective & QOR_HEAP_ZERO_FILL)
        std::memset(header + 1, 0, bytes);
    return header + 1;
}

void qorHeapFree(QORHEAP, void* block, int) {
    if (block)
        std::free(static_cast<BlockHeader*>(block) - 1);
}

void* qorHeapReallocate(QORHEAP heap, void* block, unsigned size, int flags) {
    if (!block)
        return qorHeapAllocate(heap, size, flags);
    void* moved = qorHeapAllocate(heap, size, flags);
    if (!moved)
        return nullptr;
    std::size_t old = (static_cast<BlockHeader*>(block) - 1)->size;
    std::memcpy(moved, block, old < size ? old : size);
    qorHeapFree(heap, block, flags);
    return moved;
}

unsigned qorHeapGetLength(QORHEAP, void* block) {
    if (!block || (reinterpret_cast<std::uintptr_t>(block) & 1))
        return 0xFFFFFFFFu;
    return static_cast<unsigned>((static_cast<BlockHeader*>(block) - 1)->size);
}

void qorHeapLock(QORHEAP) {}
void qorHeapUnlock(QORHEAP) {}
int qorHeapGetGlobalFlag() {
    return g_globalFlags;
}
int qorHeapSetGlobalFlag(int flags) {
    int previous = g_globalFlags;
    g_globalFlags = flags;
    return previous;
}
void qorHeapDump(QORHEAP, int) {}
QORNoMemoryHook qorHeapHookNoMemory(QORNoMemoryHook hook) {
    QORNoMemoryHook previous = g_noMemoryHook;
    g_noMemoryHook = hook;
    return previous;
}

QORHEAP qorGetGlobalHeap() {
    std::lock_guard guard(g_globalLock);
    if (!g_globalHeap)
        g_globalHeap = new (std::nothrow) QORHeapChunk{0, 1, nullptr};
    return g_globalHeap;
}

void qorFreeGlobalHeap() {
    QORHEAP heap;
    {
        std::lock_guard guard(g_globalLock);
        heap = g_globalHeap;
    }
    if (heap) {
        qorHeapDump(heap, 100);
        qorHeapDestroy(heap);
    }
}

int qorVerifyHeapChain(QORHEAP) {
    return 0;
}

QORSTACKHEAP qorStackHeapCreate(unsigned size, unsigned, int) {
    unsigned capacity = size ? RoundUp(size, 4096) : 65536;
    auto* heap = new (std::nothrow) QORStackHeapBlock{nullptr, capacity, 0};
    if (!heap)
        return nullptr;
    heap->data = static_cast<unsigned char*>(std::aligned_alloc(16, capacity));
    if (!heap->data) {
        delete heap;
        return nullptr;
    }
    return heap;
}

void qorStackHeapDestroy(QORSTACKHEAP heap) {
    if (!heap)
        return;
    std::free(heap->data);
    delete heap;
}

void* qorStackHeapAllocate(QORSTACKHEAP heap, unsigned size) {
    unsigned bytes = RoundUp(size, 16);
    if (!heap || bytes > heap->capacity - heap->used)
        return nullptr;
    void* block = heap->data + heap->used;
    heap->used += bytes;
    return block;
}

void qorStackHeapFree(QORSTACKHEAP heap) {
    if (heap)
        heap->used = 0;
}

void qorStackHeapLeave(QORSTACKHEAP heap, void* mark) {
    if (!heap || !mark)
        return;
    auto* at = static_cast<unsigned char*>(mark);
    if (at >= heap->data && at <= heap->data + heap->used)
        heap->used = static_cast<unsigned>(at - heap->data);
}

} // extern "C"
