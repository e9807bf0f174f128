// The library heap: chunks of virtual memory (or of a parent heap) cut into blocks and
// searched first fit, and the stack heap, a chain of bump-allocated blocks.
#include "runtime/QORHeap.h"

#include "host/kernel.h"
#include "host/user.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

// Every block starts with this header; its data follows, 16-byte aligned.
struct QORHeapBlock {
    std::uint32_t word;        // size in 16-byte units and the state bits below
    std::uint32_t chunkOffset; // distance back to the chunk header, in 16-byte units
    QORHeapBlock* back;        // the physically previous block; the chunk for the first block
};
static_assert(sizeof(QORHeapBlock) == 16);

struct alignas(16) QORHeapChunk {
    QORHeapChunk* next;
    QORHeapChunk* prev;
    QORHeapBlock* firstFree; // null in a chunk that holds one large block
    std::size_t freeBytes;   // data bytes of the free blocks, the top block included
    std::size_t hint;        // bound on the largest free block, lowered by failed searches
    std::size_t growth;
    QORHeapChunk* last; // first chunk only: the last chunk, null while it is alone
    int flags;
    volatile LONG useCount;
    std::size_t chunkSize;
    QORHeapChunk* parent; // where the memory came from; null for virtual memory
    void* parentBlock;
    QORHeapChunk* heap; // the first chunk of the heap this chunk belongs to
    CRITICAL_SECTION lock;
};

struct QORStackHeapBlock {
    QORStackHeapBlock* next;
    QORStackHeapBlock* current; // first block only
    std::size_t growth;
    unsigned char* data;
    std::size_t capacity;
    std::size_t used;
};
static_assert(sizeof(QORStackHeapBlock) == 48);

namespace {

constexpr std::uint32_t kSizeMask = 0x0FFFFFFFu;
constexpr std::uint32_t kValid = 1u << 28;
constexpr std::uint32_t kTop = 1u << 29;
constexpr std::uint32_t kLast = 1u << 30;
constexpr std::uint32_t kFree = 1u << 31;

constexpr std::size_t kUnit = 16;
constexpr std::size_t kHeader = sizeof(QORHeapBlock);
constexpr std::size_t kChunkHeader = sizeof(QORHeapChunk);
constexpr std::size_t kPage = 4096;
constexpr std::size_t kDefaultSize = 65536;
// A block is split when it exceeds the request by this much, and the top block must
// exceed it by as much to serve, so the top always keeps room of its own.
constexpr std::size_t kSplitSlack = 64;
// Any other free block serves when it is larger than the request.
constexpr std::size_t kTakeSlack = 16;
// Room a chunk needs besides the block it is made for.
constexpr std::size_t kChunkOverhead = kChunkHeader + kHeader + kSplitSlack;
// Sizes must stay encodable in the header word (below 4 GB).
constexpr std::size_t kMaxChunk = 0xFFFFF000u;
constexpr std::size_t kMaxRequest = kMaxChunk - kChunkOverhead;
// Shrinking the last block of a chunk moves it when it becomes this small (or smaller
// than a sixteenth of the growth size).
constexpr std::size_t kSmallBlock = 256;

constexpr std::size_t kStackHeader = sizeof(QORStackHeapBlock);

const char kNoMemoryCaption[] = "◆ QOR メモリアロケーション ◆";
const char kNoMemoryText[] = "メモリ確保に失敗しました。\n"
                             "他のアプリケーションで使用しているメモリを解放してください。\n"
                             "メモリ確保を再実行しますか？";
const char kDumpHeading[] = "QOR の解放されていないメモリブロックがあります\n";

std::atomic<int> g_globalFlags{0};
std::atomic<QORNoMemoryHook> g_noMemoryHook{nullptr};
std::atomic<QORHEAP> g_globalHeap{nullptr};
std::mutex g_globalHeapLock;

std::size_t RoundUp(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// The data size a request gets: rounded up to 16, at least 16.
std::size_t BlockSizeFor(unsigned size) {
    return RoundUp(std::max<std::size_t>(size, 1), kUnit);
}

std::size_t SizeOf(const QORHeapBlock* block) {
    return static_cast<std::size_t>(block->word & kSizeMask) * kUnit;
}
void SetSize(QORHeapBlock* block, std::size_t size) {
    block->word = (block->word & ~kSizeMask) | static_cast<std::uint32_t>(size / kUnit);
}
unsigned char* DataOf(QORHeapBlock* block) {
    return reinterpret_cast<unsigned char*>(block + 1);
}
QORHeapBlock* HeaderOf(void* data) {
    return static_cast<QORHeapBlock*>(data) - 1;
}
QORHeapBlock* NextOf(QORHeapBlock* block) {
    return reinterpret_cast<QORHeapBlock*>(DataOf(block) + SizeOf(block));
}
QORHeapBlock* FirstBlock(QORHeapChunk* chunk) {
    return reinterpret_cast<QORHeapBlock*>(reinterpret_cast<unsigned char*>(chunk) + kChunkHeader);
}
unsigned char* EndOf(QORHeapChunk* chunk) {
    return reinterpret_cast<unsigned char*>(chunk) + chunk->chunkSize;
}
bool IsFree(const QORHeapBlock* block) {
    return (block->word & kFree) != 0;
}
bool IsLast(const QORHeapBlock* block) {
    return (block->word & kLast) != 0;
}
bool IsUsedHeader(const QORHeapBlock* block) {
    return (block->word & (kValid | kTop | kFree)) == kValid;
}
// A block address the heap could have handed out: non-null, aligned, with a used header.
bool IsPlausibleBlock(void* data) {
    return data && (reinterpret_cast<std::uintptr_t>(data) % kUnit) == 0 &&
           IsUsedHeader(HeaderOf(data));
}

void PlaceHeader(QORHeapChunk* chunk, QORHeapBlock* block, std::uint32_t word, QORHeapBlock* back) {
    block->word = word;
    block->chunkOffset = static_cast<std::uint32_t>(
        (reinterpret_cast<unsigned char*>(block) - reinterpret_cast<unsigned char*>(chunk)) /
        kUnit);
    block->back = back;
}

// ---- free lists: the links live in the first 16 data bytes of a free block ----

struct FreeLinks {
    QORHeapBlock* prev;
    QORHeapBlock* next;
};
FreeLinks* LinksOf(QORHeapBlock* block) {
    return reinterpret_cast<FreeLinks*>(DataOf(block));
}

void UnlinkFree(QORHeapChunk* chunk, QORHeapBlock* block) {
    FreeLinks* links = LinksOf(block);
    if (links->prev)
        LinksOf(links->prev)->next = links->next;
    else
        chunk->firstFree = links->next;
    if (links->next)
        LinksOf(links->next)->prev = links->prev;
}

// Freed blocks go right after the first free block, which is the top block.
void InsertFree(QORHeapChunk* chunk, QORHeapBlock* block) {
    FreeLinks* links = LinksOf(block);
    QORHeapBlock* first = chunk->firstFree;
    if (!first) {
        links->prev = links->next = nullptr;
        chunk->firstFree = block;
        return;
    }
    links->prev = first;
    links->next = LinksOf(first)->next;
    if (links->next)
        LinksOf(links->next)->prev = block;
    LinksOf(first)->next = block;
}

// Moves a free block's header to `to`, with a new size, keeping its place in the list.
// The two places may overlap: everything is read before anything is written.
void MoveFreeBlock(QORHeapChunk* chunk, QORHeapBlock* from, QORHeapBlock* to, std::size_t size) {
    const FreeLinks links = *LinksOf(from);
    const std::uint32_t word = from->word;
    QORHeapBlock* back = from->back;
    PlaceHeader(chunk, to, word, back);
    SetSize(to, size);
    *LinksOf(to) = links;
    if (links.prev)
        LinksOf(links.prev)->next = to;
    else
        chunk->firstFree = to;
    if (links.next)
        LinksOf(links.next)->prev = to;
    if (!(word & kLast))
        NextOf(to)->back = to;
}

// ---- chunks ----

void* ObtainPages(std::size_t size, int flags) {
    for (int attempt = 0;; ++attempt) {
        if (void* pages = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
            return pages;
        if (QORNoMemoryHook hook = g_noMemoryHook.load()) {
            const int answer = hook(attempt);
            if (answer == 0 || answer == IDYES)
                continue;
            return nullptr;
        }
        if (flags & QOR_HEAP_NO_PROMPT)
            return nullptr;
        if (MessageBoxA(nullptr, kNoMemoryText, kNoMemoryCaption, MB_YESNO) != IDYES)
            return nullptr;
    }
}

// A chunk of `size` bytes (a multiple of 4 KB) holding one free top block.
QORHeapChunk* CreateChunk(std::size_t size, std::size_t growth, int chunkFlags, QORHEAP parent,
                          QORHEAP owner, int callFlags) {
    void* memory;
    if (parent) {
        memory = qorHeapAllocate(parent, static_cast<unsigned>(size),
                                 QOR_HEAP_ZERO_FILL | (callFlags & QOR_HEAP_NO_PROMPT));
        if (!memory)
            return nullptr;
        InterlockedIncrement(&parent->useCount);
    } else if (!(memory = ObtainPages(size, callFlags))) {
        return nullptr;
    }
    auto* chunk = new (memory) QORHeapChunk{};
    chunk->growth = growth;
    chunk->flags = chunkFlags;
    chunk->useCount = 1;
    chunk->chunkSize = size;
    chunk->parent = parent;
    chunk->parentBlock = parent ? memory : nullptr;
    chunk->heap = owner ? owner : chunk;
    if (!(chunkFlags & QOR_HEAP_NO_LOCK))
        InitializeCriticalSection(&chunk->lock);
    QORHeapBlock* top = FirstBlock(chunk);
    const std::size_t topSize = size - kChunkHeader - kHeader;
    PlaceHeader(chunk, top, kValid | kTop | kLast | kFree, reinterpret_cast<QORHeapBlock*>(chunk));
    SetSize(top, topSize);
    LinksOf(top)->prev = LinksOf(top)->next = nullptr;
    chunk->firstFree = top;
    chunk->freeBytes = topSize;
    chunk->hint = topSize;
    return chunk;
}

void ReleaseChunk(QORHeapChunk* chunk) {
    if (!(chunk->flags & QOR_HEAP_NO_LOCK))
        DeleteCriticalSection(&chunk->lock);
    if (QORHEAP parent = chunk->parent) {
        qorHeapFree(parent, chunk->parentBlock, 0);
        qorHeapDestroy(parent);
    } else {
        VirtualFree(chunk, 0, MEM_RELEASE);
    }
}

bool IsWhollyFree(QORHeapChunk* chunk) {
    return IsLast(FirstBlock(chunk));
}

void UnlinkChunk(QORHEAP heap, QORHeapChunk* chunk) {
    chunk->prev->next = chunk->next;
    if (chunk->next)
        chunk->next->prev = chunk->prev;
    if (heap->last == chunk)
        heap->last = chunk->prev == heap ? nullptr : chunk->prev;
}

void InsertAfterHead(QORHEAP heap, QORHeapChunk* chunk) {
    chunk->prev = heap;
    chunk->next = heap->next;
    if (chunk->next)
        chunk->next->prev = chunk;
    else
        heap->last = chunk;
    heap->next = chunk;
}

void AppendChunk(QORHEAP heap, QORHeapChunk* chunk) {
    QORHeapChunk* tail = heap->last ? heap->last : heap;
    chunk->prev = tail;
    chunk->next = nullptr;
    tail->next = chunk;
    heap->last = chunk;
}

void MoveBefore(QORHEAP heap, QORHeapChunk* chunk, QORHeapChunk* successor) {
    UnlinkChunk(heap, chunk);
    chunk->prev = successor->prev;
    chunk->next = successor;
    successor->prev->next = chunk;
    successor->prev = chunk;
}

// The chunk of `heap` that holds a block, or null when the block is not this heap's.
QORHeapChunk* FindChunk(QORHEAP heap, QORHeapBlock* block) {
    const std::size_t offset = static_cast<std::size_t>(block->chunkOffset) * kUnit;
    if (offset < kChunkHeader)
        return nullptr;
    auto* chunk = reinterpret_cast<QORHeapChunk*>(reinterpret_cast<unsigned char*>(block) - offset);
    if (chunk->heap != heap || offset + kHeader + SizeOf(block) > chunk->chunkSize)
        return nullptr;
    return chunk;
}

class HeapLock {
public:
    HeapLock(QORHEAP heap, int flags) : section_(flags & QOR_HEAP_NO_LOCK ? nullptr : &heap->lock) {
        if (section_)
            EnterCriticalSection(section_);
    }
    ~HeapLock() {
        if (section_)
            LeaveCriticalSection(section_);
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

private:
    CRITICAL_SECTION* section_;
};

int EffectiveFlags(QORHEAP heap, int flags) {
    return flags | heap->flags | g_globalFlags.load(std::memory_order_relaxed);
}

// ---- allocation ----

// First fit within one chunk; the free-byte budget ends the walk once what is left
// cannot hold the request.
QORHeapBlock* SearchChunk(QORHeapChunk* chunk, std::size_t size) {
    auto budget =
        static_cast<std::int64_t>(chunk->freeBytes) - static_cast<std::int64_t>(kSplitSlack);
    const auto wanted = static_cast<std::int64_t>(size);
    std::size_t largestSeen = 0;
    for (QORHeapBlock* block = chunk->firstFree; block; block = LinksOf(block)->next) {
        const std::size_t blockSize = SizeOf(block);
        const std::size_t slack = (block->word & kTop) ? kSplitSlack : kTakeSlack;
        if (blockSize >= size + slack)
            return block;
        largestSeen = std::max(largestSeen, blockSize);
        budget -= static_cast<std::int64_t>(blockSize);
        if (budget < wanted)
            break;
    }
    const auto remaining = static_cast<std::size_t>(std::max<std::int64_t>(budget, 0));
    chunk->hint = std::min(chunk->hint, std::max(largestSeen, remaining));
    return nullptr;
}

// Hands out `size` bytes of a found free block: cut from its end, or the whole block.
void* TakeBlock(QORHeapChunk* chunk, QORHeapBlock* block, std::size_t size) {
    const std::size_t blockSize = SizeOf(block);
    if ((block->word & kTop) || blockSize >= size + kSplitSlack) {
        SetSize(block, blockSize - size - kHeader);
        auto* cut = NextOf(block);
        PlaceHeader(chunk, cut, kValid, block);
        SetSize(cut, size);
        if (IsLast(block)) {
            block->word &= ~kLast;
            cut->word |= kLast;
        } else {
            NextOf(cut)->back = cut;
        }
        chunk->freeBytes -= size + kHeader;
        return DataOf(cut);
    }
    UnlinkFree(chunk, block);
    block->word &= ~kFree;
    chunk->freeBytes -= blockSize;
    return DataOf(block);
}

// A chunk of its own, at the end of the list, for one large block.
void* AllocateDedicated(QORHEAP heap, std::size_t size, int flags) {
    QORHeapChunk* chunk =
        CreateChunk(RoundUp(size + kChunkOverhead, kPage), heap->growth,
                    (flags & QOR_HEAP_NO_PROMPT) | QOR_HEAP_NO_LOCK, nullptr, heap, flags);
    if (!chunk)
        return nullptr;
    AppendChunk(heap, chunk);
    chunk->firstFree = nullptr;
    QORHeapBlock* top = FirstBlock(chunk);
    return TakeBlock(chunk, top, SizeOf(top) - kSplitSlack);
}

// `fresh`, when given, tells whether the block lies in pages just taken from the system,
// which come zeroed.
void* AllocateLocked(QORHEAP heap, std::size_t size, int flags, bool* fresh = nullptr) {
    if (!heap->parent && size >= heap->growth / 2) {
        void* data = AllocateDedicated(heap, size, flags);
        if (fresh)
            *fresh = data != nullptr;
        return data;
    }
    // Dedicated chunks, which have no free list, sit at the end.
    for (QORHeapChunk* chunk = heap; chunk && chunk->firstFree; chunk = chunk->next)
        if (chunk->hint >= size)
            if (QORHeapBlock* block = SearchChunk(chunk, size))
                return TakeBlock(chunk, block, size);
    std::size_t chunkSize = size + kChunkOverhead;
    if (!heap->parent)
        chunkSize = std::max(chunkSize, heap->growth);
    QORHeapChunk* chunk = CreateChunk(RoundUp(chunkSize, kPage), heap->growth,
                                      heap->flags | QOR_HEAP_NO_LOCK, heap->parent, heap, flags);
    if (!chunk)
        return nullptr;
    InsertAfterHead(heap, chunk);
    return TakeBlock(chunk, SearchChunk(chunk, size), size);
}

void ZeroFrom(void* data, std::size_t from, std::size_t to) {
    if (to > from)
        FillMemoryFast(static_cast<unsigned char*>(data) + from, 0,
                       static_cast<unsigned>(to - from));
}

// ---- freeing ----

void FreeLocked(QORHEAP heap, QORHeapChunk* chunk, QORHeapBlock* block) {
    const std::size_t size = SizeOf(block);
    // Marked even when it merges into the block before it, so that a second free of
    // the same address finds the free bit and is refused.
    block->word |= kFree;
    QORHeapBlock* merged;
    QORHeapBlock* prev = block->back; // never the chunk: the first block is the top block
    if (IsFree(prev)) {
        SetSize(prev, SizeOf(prev) + size + kHeader);
        if (IsLast(block))
            prev->word |= kLast;
        else
            NextOf(prev)->back = prev;
        chunk->freeBytes += size + kHeader;
        merged = prev;
    } else {
        InsertFree(chunk, block);
        chunk->freeBytes += size;
        merged = block;
    }
    if (!IsLast(merged)) {
        QORHeapBlock* next = NextOf(merged);
        if (IsFree(next)) {
            UnlinkFree(chunk, next);
            SetSize(merged, SizeOf(merged) + SizeOf(next) + kHeader);
            if (IsLast(next))
                merged->word |= kLast;
            else
                NextOf(merged)->back = merged;
            chunk->freeBytes += kHeader;
        }
    }
    chunk->hint = std::max(chunk->hint, SizeOf(merged));
    if (chunk == heap)
        return;
    if ((merged->word & (kTop | kLast)) == (kTop | kLast)) {
        if (!chunk->firstFree) {
            UnlinkChunk(heap, chunk);
            ReleaseChunk(chunk);
            return;
        }
        // One wholly free chunk stays in reserve, right after the head.
        QORHeapChunk* reserve = heap->next;
        if (reserve == chunk)
            return;
        UnlinkChunk(heap, chunk);
        InsertAfterHead(heap, chunk);
        if (reserve->firstFree && IsWhollyFree(reserve)) {
            UnlinkChunk(heap, reserve);
            ReleaseChunk(reserve);
        }
    } else if (chunk->prev != heap && chunk->prev->freeBytes < chunk->freeBytes) {
        MoveBefore(heap, chunk, chunk->prev);
    }
}

// ---- reallocation ----

void* ShrinkLocked(QORHEAP heap, QORHeapChunk* chunk, QORHeapBlock* block, unsigned size,
                   std::size_t newSize, int flags) {
    void* data = DataOf(block);
    if (IsLast(block)) {
        if (newSize <= kSmallBlock || newSize <= heap->growth / 16) {
            if (void* moved = AllocateLocked(heap, newSize, flags)) {
                std::memcpy(moved, data, size);
                if (flags & QOR_HEAP_ZERO_FILL)
                    ZeroFrom(moved, size, SizeOf(HeaderOf(moved)));
                FreeLocked(heap, chunk, block);
                return moved;
            }
            // Without room elsewhere the block simply keeps its size.
        }
    } else if (QORHeapBlock* next = NextOf(block); IsFree(next)) {
        const std::size_t tail = SizeOf(block) - newSize;
        const std::size_t nextSize = SizeOf(next) + tail;
        SetSize(block, newSize);
        MoveFreeBlock(chunk, next, NextOf(block), nextSize);
        chunk->freeBytes += tail;
        chunk->hint = std::max(chunk->hint, nextSize);
    }
    if (flags & QOR_HEAP_ZERO_FILL)
        ZeroFrom(data, size, SizeOf(block));
    return data;
}

// A dedicated chunk grown by the system, as if its block had moved to a new dedicated
// chunk of the larger size: the pages keep their place in memory, only the page tables
// move, and the added pages come zeroed. Null when the system refuses (the chunk is
// then as it was).
void* ResizeDedicated(QORHEAP heap, QORHeapChunk* chunk, std::size_t newSize) {
    const std::size_t chunkSize = RoundUp(newSize + kChunkOverhead, kPage);
    if (chunkSize > kMaxChunk)
        return nullptr;
    const std::size_t added = chunkSize - chunk->chunkSize;
    const bool wasLast = heap->last == chunk;
    auto* moved = static_cast<QORHeapChunk*>(VirtualReAlloc(chunk, chunkSize));
    if (!moved)
        return nullptr;
    moved->chunkSize = chunkSize;
    moved->prev->next = moved;
    if (moved->next)
        moved->next->prev = moved;
    if (wasLast)
        heap->last = moved;
    QORHeapBlock* top = FirstBlock(moved);
    top->back = reinterpret_cast<QORHeapBlock*>(moved);
    QORHeapBlock* block = NextOf(top);
    block->back = top;
    SetSize(block, SizeOf(block) + added);
    return DataOf(block);
}

void* GrowLocked(QORHEAP heap, QORHeapChunk* chunk, QORHeapBlock* block, std::size_t newSize,
                 int flags) {
    void* data = DataOf(block);
    const std::size_t oldSize = SizeOf(block);
    // Its block ends the chunk, so what the growth adds lies in new, zeroed pages.
    if (!chunk->firstFree)
        if (void* grown = ResizeDedicated(heap, chunk, newSize))
            return grown;
    QORHeapBlock* next = IsLast(block) ? nullptr : NextOf(block);
    const std::size_t nextSize = next && IsFree(next) ? SizeOf(next) : 0;
    const std::size_t room = nextSize ? oldSize + nextSize + kHeader : oldSize;
    if (room < newSize) {
        void* moved = AllocateLocked(heap, newSize, flags);
        if (!moved)
            return nullptr;
        std::memcpy(moved, data, oldSize);
        if (flags & QOR_HEAP_ZERO_FILL)
            ZeroFrom(moved, oldSize, SizeOf(HeaderOf(moved)));
        FreeLocked(heap, chunk, block);
        return moved;
    }
    const std::size_t added = newSize - oldSize;
    if (added < nextSize / 2) {
        SetSize(block, newSize);
        MoveFreeBlock(chunk, next, NextOf(block), nextSize - added);
        chunk->freeBytes -= added;
    } else {
        const bool nextWasLast = IsLast(next);
        UnlinkFree(chunk, next);
        SetSize(block, oldSize + nextSize + kHeader);
        if (nextWasLast)
            block->word |= kLast;
        else
            NextOf(block)->back = block;
        chunk->freeBytes -= nextSize;
    }
    if (flags & QOR_HEAP_ZERO_FILL)
        ZeroFrom(data, oldSize, SizeOf(block));
    return data;
}

// ---- dump ----

void DumpBlock(QORHeapBlock* block) {
    const unsigned char* data = DataOf(block);
    const std::size_t size = SizeOf(block);
    char line[160];
    int length = std::snprintf(line, sizeof line, "block %016" PRIXPTR "H (%zu bytes) :",
                               reinterpret_cast<std::uintptr_t>(data), size);
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 16); ++i)
        length += std::snprintf(line + length, sizeof line - length, " %02X", data[i]);
    std::snprintf(line + length, sizeof line - length, "\n");
    OutputDebugStringA(line);
}

// ---- stack heap ----

QORStackHeapBlock* CreateStackBlock(std::size_t size, std::size_t growth) {
    void* memory = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!memory)
        return nullptr;
    auto* block = new (memory) QORStackHeapBlock{nullptr,
                                                 nullptr,
                                                 growth,
                                                 static_cast<unsigned char*>(memory) + kStackHeader,
                                                 size - kStackHeader,
                                                 0};
    block->current = block;
    return block;
}

} // namespace

extern "C" {

QORHEAP qorHeapCreate(unsigned initialSize, unsigned growSize, int flags, QORHEAP parent) {
    const std::size_t size = initialSize ? RoundUp(initialSize, kPage) : kDefaultSize;
    if (size > kMaxChunk)
        return nullptr;
    const std::size_t growth = growSize ? std::min<std::size_t>(growSize, kMaxChunk) : kDefaultSize;
    return CreateChunk(size, growth, flags, parent, nullptr,
                       flags | g_globalFlags.load(std::memory_order_relaxed));
}

void qorHeapDestroy(QORHEAP heap) {
    if (!heap || InterlockedDecrement(&heap->useCount) > 0)
        return;
    QORHEAP expected = heap;
    g_globalHeap.compare_exchange_strong(expected, nullptr);
    for (QORHeapChunk* chunk = heap->next; chunk;) {
        QORHeapChunk* next = chunk->next;
        ReleaseChunk(chunk);
        chunk = next;
    }
    ReleaseChunk(heap);
}

void* qorHeapAllocate(QORHEAP heap, unsigned size, int flags) {
    if (!heap && !(heap = qorGetGlobalHeap()))
        return nullptr;
    const int effective = EffectiveFlags(heap, flags);
    const std::size_t blockSize = BlockSizeFor(size);
    if (blockSize > kMaxRequest)
        return nullptr;
    void* data;
    bool fresh = false;
    {
        HeapLock lock(heap, effective);
        data = AllocateLocked(heap, blockSize, effective, &fresh);
    }
    // New pages are zero already: filling them again would only touch every page early.
    if (data && (effective & QOR_HEAP_ZERO_FILL) && !fresh)
        ZeroFrom(data, 0, SizeOf(HeaderOf(data)));
    return data;
}

void qorHeapFree(QORHEAP heap, void* block, int flags) {
    if (!IsPlausibleBlock(block))
        return;
    if (!heap && !(heap = g_globalHeap.load()))
        return;
    HeapLock lock(heap, EffectiveFlags(heap, flags));
    QORHeapBlock* header = HeaderOf(block);
    if (!IsUsedHeader(header)) // freed by another thread meanwhile
        return;
    if (QORHeapChunk* chunk = FindChunk(heap, header))
        FreeLocked(heap, chunk, header);
}

void* qorHeapReallocate(QORHEAP heap, void* block, unsigned size, int flags) {
    if (!block)
        return qorHeapAllocate(heap, size, flags);
    if (!IsPlausibleBlock(block))
        return nullptr;
    if (!heap && !(heap = g_globalHeap.load()))
        return nullptr;
    const int effective = EffectiveFlags(heap, flags);
    const std::size_t newSize = BlockSizeFor(size);
    if (newSize > kMaxRequest)
        return nullptr;
    HeapLock lock(heap, effective);
    QORHeapBlock* header = HeaderOf(block);
    QORHeapChunk* chunk = IsUsedHeader(header) ? FindChunk(heap, header) : nullptr;
    if (!chunk)
        return nullptr;
    const std::size_t oldSize = SizeOf(header);
    if (newSize == oldSize)
        return block;
    if (newSize < oldSize)
        return ShrinkLocked(heap, chunk, header, size, newSize, effective);
    return GrowLocked(heap, chunk, header, newSize, effective);
}

unsigned qorHeapGetLength(QORHEAP, void* block) {
    if (!IsPlausibleBlock(block))
        return 0xFFFFFFFFu;
    return static_cast<unsigned>(SizeOf(HeaderOf(block)));
}

void qorHeapLock(QORHEAP heap) {
    if (!heap && !(heap = qorGetGlobalHeap()))
        return;
    if (!(heap->flags & QOR_HEAP_NO_LOCK))
        EnterCriticalSection(&heap->lock);
}

void qorHeapUnlock(QORHEAP heap) {
    if (!heap && !(heap = g_globalHeap.load()))
        return;
    if (!(heap->flags & QOR_HEAP_NO_LOCK))
        LeaveCriticalSection(&heap->lock);
}

int qorHeapGetGlobalFlag() {
    return g_globalFlags.load();
}

int qorHeapSetGlobalFlag(int flags) {
    return g_globalFlags.exchange(flags);
}

QORNoMemoryHook qorHeapHookNoMemory(QORNoMemoryHook hook) {
    return g_noMemoryHook.exchange(hook);
}

void qorHeapDump(QORHEAP heap, int maxLines) {
    if (!heap && !(heap = g_globalHeap.load()))
        return;
    HeapLock lock(heap, EffectiveFlags(heap, 0));
    int lines = 0;
    for (QORHeapChunk* chunk = heap; chunk; chunk = chunk->next) {
        unsigned char* end = EndOf(chunk);
        for (QORHeapBlock* block = FirstBlock(chunk);; block = NextOf(block)) {
            // A damaged header ends the listing instead of leading it astray.
            if (!(block->word & kValid) || DataOf(block) + SizeOf(block) > end)
                return;
            if (!(block->word & (kTop | kFree))) {
                if (lines >= maxLines)
                    return;
                if (lines++ == 0)
                    OutputDebugStringA(kDumpHeading);
                DumpBlock(block);
            }
            if (IsLast(block))
                break;
        }
    }
}

QORHEAP qorGetGlobalHeap() {
    if (QORHEAP heap = g_globalHeap.load())
        return heap;
    std::lock_guard guard(g_globalHeapLock);
    QORHEAP heap = g_globalHeap.load();
    if (!heap) {
        heap = qorHeapCreate(0, 0, 0, nullptr);
        g_globalHeap.store(heap);
    }
    return heap;
}

void qorFreeGlobalHeap() {
    QORHEAP heap = g_globalHeap.load();
    if (!heap)
        return;
    qorHeapDump(heap, 100);
    qorHeapDestroy(heap);
    g_globalHeap.compare_exchange_strong(heap, nullptr);
}

int qorVerifyHeapChain(QORHEAP heap) {
    if (!heap && !(heap = g_globalHeap.load()))
        return 0;
    HeapLock lock(heap, EffectiveFlags(heap, 0));
    QORHeapChunk* chunk = heap;
    for (; chunk->next; chunk = chunk->next)
        if (chunk->next->prev != chunk)
            return 1;
    return chunk == heap || chunk == heap->last ? 0 : 1;
}

QORSTACKHEAP qorStackHeapCreate(unsigned size, unsigned growSize, int) {
    const std::size_t bytes = size ? RoundUp(size, kPage) : kDefaultSize;
    return CreateStackBlock(bytes, growSize ? growSize : kDefaultSize);
}

void* qorStackHeapAllocate(QORSTACKHEAP heap, unsigned size) {
    if (!heap)
        return nullptr;
    const std::size_t bytes = RoundUp(size, kUnit);
    QORStackHeapBlock* current = heap->current;
    if (bytes > current->capacity - current->used) {
        QORStackHeapBlock* block = CreateStackBlock(
            RoundUp(std::max(heap->growth, bytes + kStackHeader), kPage), heap->growth);
        if (!block)
            return nullptr;
        block->next = current->next;
        current->next = block;
        heap->current = current = block;
    }
    void* data = current->data + current->used;
    current->used += bytes;
    return data;
}

void qorStackHeapLeave(QORSTACKHEAP heap, void* mark) {
    if (!heap)
        return;
    QORStackHeapBlock* current = heap->current;
    auto* at = static_cast<unsigned char*>(mark);
    if (at >= current->data && at < current->data + current->used &&
        reinterpret_cast<std::uintptr_t>(at) % kUnit == 0)
        current->used = static_cast<std::size_t>(at - current->data);
}

void qorStackHeapFree(QORSTACKHEAP heap) {
    if (!heap)
        return;
    for (QORStackHeapBlock* block = heap->next; block;) {
        QORStackHeapBlock* next = block->next;
        VirtualFree(block, 0, MEM_RELEASE);
        block = next;
    }
    heap->next = nullptr;
    heap->current = heap;
    heap->used = 0;
}

void qorStackHeapDestroy(QORSTACKHEAP heap) {
    if (!heap)
        return;
    qorStackHeapFree(heap);
    VirtualFree(heap, 0, MEM_RELEASE);
}

} // extern "C"

const char* CheckHeapBlocks(QORHEAP heap, QORHeapCensus* census) {
    QORHeapCensus count{};
    if (census)
        *census = count;
    if (!heap && !(heap = g_globalHeap.load()))
        return nullptr;
    HeapLock lock(heap, EffectiveFlags(heap, 0));
    bool dedicatedSeen = false;
    QORHeapChunk* chunk = heap;
    for (;; chunk = chunk->next) {
        ++count.chunks;
        if (chunk->heap != heap)
            return "a chunk names another heap";
        if (chunk != heap && chunk->prev->next != chunk)
            return "a chunk's previous link does not lead back to it";
        if (chunk->firstFree && dedicatedSeen)
            return "an ordinary chunk follows a dedicated one";
        dedicatedSeen = dedicatedSeen || !chunk->firstFree;
        unsigned char* end = EndOf(chunk);
        std::size_t freeBytes = 0, freeBlocks = 0;
        QORHeapBlock* previous = reinterpret_cast<QORHeapBlock*>(chunk);
        QORHeapBlock* block = FirstBlock(chunk);
        if ((block->word & (kValid | kTop | kFree)) != (kValid | kTop | kFree))
            return "the first block is not a free top block";
        for (;; block = NextOf(block)) {
            if (!(block->word & kValid))
                return "a block header is not valid";
            if (block->back != previous)
                return "a block's back link is wrong";
            if (FindChunk(heap, block) != chunk)
                return "a block does not lead to its chunk";
            if (block != FirstBlock(chunk) && (block->word & kTop))
                return "a top block is not first";
            if (DataOf(block) + SizeOf(block) > end)
                return "a block runs past its chunk";
            if (IsFree(block)) {
                if (block != FirstBlock(chunk) && IsFree(previous))
                    return "two free blocks are neighbours";
                freeBytes += SizeOf(block);
                ++freeBlocks;
            } else {
                ++count.usedBlocks;
                count.usedBytes += SizeOf(block);
            }
            previous = block;
            if (IsLast(block))
                break;
        }
        if (DataOf(block) + SizeOf(block) != end)
            return "the last block does not end the chunk";
        if (freeBytes != chunk->freeBytes)
            return "a chunk's free-byte count is wrong";
        std::size_t listed = 0;
        QORHeapBlock* before = nullptr;
        for (QORHeapBlock* free = chunk->firstFree; free; free = LinksOf(free)->next) {
            if (!IsFree(free) || FindChunk(heap, free) != chunk || LinksOf(free)->prev != before)
                return "a free list is broken";
            if (++listed > freeBlocks)
                return "a free list is longer than the free blocks";
            before = free;
        }
        if (chunk->firstFree ? listed != freeBlocks : freeBlocks != 1)
            return "a free block is missing from its list";
        if (chunk->firstFree && chunk->firstFree != FirstBlock(chunk))
            return "a free list does not start at the top block";
        count.freeBytes += freeBytes;
        if (!chunk->next)
            break;
    }
    if (chunk != heap && chunk != heap->last)
        return "the last-chunk cell is wrong";
    if (chunk == heap && heap->last)
        return "the last-chunk cell is set on a lone chunk";
    if (census)
        *census = count;
    return nullptr;
}
