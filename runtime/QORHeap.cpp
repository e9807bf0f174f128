// The library heap: chunks of virtual memory (or of a parent heap) cut into blocks and
// searched first fit, and the stack heap, a chain of bump-allocated blocks.
#include "runtime/QORHeap.h"
#include "runtime/QORHeapEach.h"

#include "host/barrier.h"
#include "host/kernel.h"
#include "host/user.h"
#include "runtime/ProcessorSupport.h"
#include "runtime/QORHeapRanges.h"
#include "runtime/QORHeapUsers.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <mutex>
#include <new>
#include <pthread.h>

// Every block starts with this header; its data follows, 16-byte aligned.
struct QORHeapBlock {
    std::uint32_t word;        // size in 16-byte units and the state bits below
    std::uint32_t chunkOffset; // distance back to the chunk header, in 16-byte units
    QORHeapBlock* back;        // the physically previous block; the chunk for the first block
};
static_assert(sizeof(QORHeapBlock) == 16);

// A recursive lock that costs one compare-and-swap to enter and one exchange to leave
// while no other thread wants it; a thread that finds it held sleeps on the state word.
class QORHeapMutex {
public:
    void Enter();
    void Leave();

private:
    void EnterContended();

    std::atomic<std::uint32_t> state_{0}; // 0 free, 1 held, 2 held with sleepers
    std::atomic<std::uint32_t> owner_{0}; // the holder's thread tag
    std::uint32_t depth_ = 0;             // touched only by the holder
};

struct QORFreeIndex;

struct alignas(16) QORHeapChunk {
    QORHeapChunk* next;
    QORHeapChunk* prev;
    QORHeapBlock* firstFree; // null in a chunk that holds one large block
    std::size_t freeBytes;   // data bytes of the free blocks, the top block included
    std::size_t hint;        // a search for more bytes than this fails; see SearchChunk
    std::size_t growth;
    QORHeapChunk* last; // first chunk only: the last chunk, null while it is alone
    int flags;
    volatile LONG useCount;
    std::size_t chunkSize;
    QORHeapChunk* parent; // where the memory came from; null for virtual memory
    void* parentBlock;
    QORHeapChunk* heap;  // the first chunk of the heap this chunk belongs to
    QORFreeIndex* index; // the free list's index, once its walks have grown long
    QORHeapMutex lock;
    // The address range under the chunk, at least its size: a kept range taken again may
    // be larger, and the chunk grows into the rest without the system. 0 from a parent.
    std::size_t rangeSize;
    // The bytes of the range past the chunk may hold what an earlier user left (a warm kept
    // range): growth clears what it takes of them.
    bool dirtyTail;
    // The header keeps the size it had with the system's critical section, and with it
    // every block's place in the chunk.
    unsigned char reserved[7];
};
static_assert(sizeof(QORHeapChunk) == 144);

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

std::atomic<std::uint32_t> g_lastThreadTag{0};
thread_local std::uint32_t t_threadTag = 0;

// A non-zero number of the calling thread's own.
std::uint32_t ThreadTag() {
    if (!t_threadTag)
        do
            t_threadTag = g_lastThreadTag.fetch_add(1, std::memory_order_relaxed) + 1;
        while (!t_threadTag);
    return t_threadTag;
}

} // namespace

// ---- one thread alone ----
//
// The heaps' users and their bias: see QORHeapUsers.h.
namespace heapusers {

std::atomic<std::uint32_t> g_mode{kUnowned};
std::atomic<std::uint32_t> g_ownerInside{0};
__thread unsigned char t_role __attribute__((tls_model("initial-exec"))) = kStranger;
__thread unsigned t_open __attribute__((tls_model("initial-exec"))) = 0;

namespace {

std::mutex g_usersLock;
unsigned g_users = 0; // under g_usersLock

void LeaveUsers(void*);

pthread_key_t UsersKey() {
    // A key's destructor runs when its thread ends, after the thread's C++ objects; one
    // that touches a heap again joins again and sets the key again, and runs it again.
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, &LeaveUsers) != 0)
            std::abort();
        return made;
    }();
    return key;
}

// Under g_usersLock: the mode for two users or more. A bias is revoked once the owner is
// outside; after the barrier the owner either is seen inside, or sees kRevoking at its next
// call and stays out.
void ShareLocked() {
    if (g_mode.load(std::memory_order_relaxed) == kBiased) {
        g_mode.store(kRevoking, std::memory_order_relaxed);
        FlushProcessWriteBuffers();
        std::uint32_t inside;
        while ((inside = g_ownerInside.load(std::memory_order_acquire)) != 0)
            WaitOnAddress(&g_ownerInside, &inside, sizeof inside, INFINITE);
    }
    g_mode.store(kShared, std::memory_order_release);
}

// Under g_usersLock.
void JoinLocked() {
    t_role = kUser;
    pthread_setspecific(UsersKey(), &g_users);
    if (++g_users >= 2)
        ShareLocked();
}

void LeaveUsers(void*) {
    std::lock_guard guard(g_usersLock);
    if (t_role == kStranger)
        return;
    // An ending thread has no call open. While others stay two or more, the bias is
    // already revoked, whatever this thread's part still says.
    t_role = kStranger;
    if (--g_users <= 1)
        g_mode.store(kUnowned, std::memory_order_release);
}

} // namespace

void Join() {
    std::lock_guard guard(g_usersLock);
    if (t_role == kStranger)
        JoinLocked();
}

void LoseTheBias() {
    t_open = 0;
    t_role = kUser;
    g_ownerInside.store(0, std::memory_order_release);
    WakeByAddressAll(&g_ownerInside);
}

bool OpenSlow() {
    std::lock_guard guard(g_usersLock);
    if (t_role == kStranger)
        JoinLocked();
    if (g_users != 1)
        return false;
    // No other thread can be inside a heap call: it would have joined first, under this
    // lock, and the threads that left did so after their last call.
    g_mode.store(kBiased, std::memory_order_release);
    t_role = kOwner;
    t_open = 1;
    g_ownerInside.store(1, std::memory_order_relaxed);
    return true;
}

void WakeRevoker() {
    WakeByAddressAll(&g_ownerInside);
}

} // namespace heapusers

void QORHeapMutex::Enter() {
    // A thread that locks a heap is one of its users, so that no owner skips the lock
    // meanwhile.
    if (heapusers::t_role == heapusers::kStranger) [[unlikely]]
        heapusers::Join();
    const std::uint32_t self = ThreadTag();
    // Only this thread ever stores its own tag, so seeing it means holding the lock.
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return;
    }
    std::uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        EnterContended();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
}

// No spin first: with every core busy, spinning only kept the holder from running (the
// eight-thread heap benchmarks lost a fifth of their time to it).
void QORHeapMutex::EnterContended() {
    // Taken as "held with sleepers" from here on, so that the leave wakes the next one.
    std::uint32_t sleeping = 2;
    while (state_.exchange(2, std::memory_order_acquire) != 0)
        WaitOnAddress(&state_, &sleeping, sizeof sleeping, INFINITE);
}

void QORHeapMutex::Leave() {
    if (--depth_ > 0)
        return;
    owner_.store(0, std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) == 2)
        WakeByAddressSingle(&state_);
}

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

// ---- the free-list index ----

// The list after the top block runs newest first: freed blocks go in right behind the
// top block and keep their place when they move or change size. Each listed block gets
// a stamp that grows with every insertion, and its size goes into a slot of that stamp,
// so the slots read backwards are the list's sizes in order, eight to a vector compare.
// Long walks are what the index saves; chunks whose walks stay short go without one.
constexpr std::size_t kIndexAfter = 16;
// Sizes and places are kept in 16-byte units in 16 bits, sizes below the sign bit.
constexpr std::size_t kIndexedChunk = std::size_t{1} << 19;
constexpr std::uint32_t kLanes = 8;
// Slots a search compares at once.
constexpr std::int64_t kWindow = 32;

} // namespace

struct QORFreeIndex {
    std::size_t bytes;
    std::uint32_t capacity;   // slots
    std::uint32_t used;       // stamps handed out since the last renumbering
    std::uint32_t renumberAt; // `used` at which the slots are packed again
    std::uint16_t* units;     // by stamp: the block's size, 0 when empty; 32 empty before
    std::uint16_t* offsets;   // by stamp: the block's distance from its chunk, in units
    std::uint16_t* stampAt;   // by the block's distance from its chunk, in 32 bytes
    // Counts the changes to the slots; the searches that found nothing are kept under it.
    std::uint64_t changes;
    // Searches that found nothing, one place for each size in 16 bytes modulo their number:
    // the slots' change count, the size, the chunk's free bytes and top block then, and the
    // hint the walk left before the chunk's own bound. While the slots, the free bytes and
    // the top are as they were, a search of the same size walks the same blocks and fails
    // the same way. The chunks before the one that serves an allocation are searched for
    // it each time, for one size after another.
    struct FailedSearch {
        std::uint64_t changes;
        std::size_t size, freeBytes, top, bound;
    };
    alignas(16) FailedSearch failed[32];
};
static_assert(sizeof(QORFreeIndex) % 16 == 0, "the slots follow, 16-byte aligned");

namespace {

std::atomic<bool> g_checkSearch{false};
std::atomic<std::size_t> g_searchMismatches{0};
std::atomic<std::size_t> g_failedSearchesReused{0};

std::uint16_t OffsetUnits(QORHeapChunk* chunk, QORHeapBlock* block) {
    return static_cast<std::uint16_t>(
        (reinterpret_cast<unsigned char*>(block) - reinterpret_cast<unsigned char*>(chunk)) /
        kUnit);
}
QORHeapBlock* BlockAt(QORHeapChunk* chunk, std::uint16_t offset) {
    return reinterpret_cast<QORHeapBlock*>(reinterpret_cast<unsigned char*>(chunk) +
                                           std::size_t{offset} * kUnit);
}
// Blocks take 32 bytes at least, so no two start in the same 32.
std::uint16_t& StampOf(QORFreeIndex* index, std::uint16_t offset) {
    return index->stampAt[offset / 2];
}

void SetSlotUnits(QORFreeIndex* index, std::uint32_t stamp, std::uint16_t units) {
    index->units[stamp] = units;
    ++index->changes;
}

// Slots are kept at least half full, so that searches pass over few empty ones: packed
// again once the stamps handed out reach twice the blocks listed when last packed, and 64.
// A chunk has fewer free blocks than half the slots, so packing a full index always frees
// some.
std::uint32_t RenumberAt(const QORFreeIndex* index, std::uint32_t live) {
    return std::min(index->capacity, 2 * live + 64);
}

// Packs the live slots to the front, in their order, freeing the stamps after them.
// Every slot is copied, so that no branch depends on which are empty. Out of line, as
// every rare step here: an allocation or free is a few hundred instructions, and their
// paths are kept short.
[[gnu::noinline]] void Renumber(QORFreeIndex* index) {
    // Held apart from the index: its slots' stores might otherwise be taken to change it.
    std::uint16_t* const units = index->units;
    std::uint16_t* const offsets = index->offsets;
    std::uint16_t* const stampAt = index->stampAt;
    const std::uint32_t used = index->used;
    std::uint32_t to = 0;
    for (std::uint32_t s = 0; s < used; ++s) {
        const std::uint16_t size = units[s];
        units[to] = size;
        offsets[to] = offsets[s];
        to += size != 0;
    }
    std::fill(units + to, units + used, 0);
    ++index->changes;
    for (std::uint32_t s = 0; s < to; ++s)
        stampAt[offsets[s] / 2] = static_cast<std::uint16_t>(s);
    index->used = to;
    index->renumberAt = RenumberAt(index, to);
}

// Indexes of released chunks are kept for the chunks made after them: a program that frees
// and makes again thousands of chunks (a compile run after another) otherwise maps, faults
// in and unmaps an index for each. At most this many bytes of them are kept.
constexpr std::size_t kKeptIndexBytes = std::size_t{32} << 20;
constexpr std::size_t kKeptIndexes = 4096;
std::mutex g_keptIndexLock;
QORFreeIndex* g_keptIndexes[kKeptIndexes];
std::size_t g_keptIndexCount = 0;
std::size_t g_keptIndexBytes = 0;

// A kept index of exactly `bytes` bytes, or null. Only the newest few are looked at: chunks
// mostly have the heap's growth size, and so one index size.
QORFreeIndex* TakeKeptIndex(std::size_t bytes) {
    std::lock_guard guard(g_keptIndexLock);
    const std::size_t lowest = g_keptIndexCount > 8 ? g_keptIndexCount - 8 : 0;
    for (std::size_t i = g_keptIndexCount; i-- > lowest;)
        if (g_keptIndexes[i]->bytes == bytes) {
            QORFreeIndex* index = g_keptIndexes[i];
            g_keptIndexes[i] = g_keptIndexes[--g_keptIndexCount];
            g_keptIndexBytes -= bytes;
            return index;
        }
    return nullptr;
}

bool KeepIndex(QORFreeIndex* index) {
    std::lock_guard guard(g_keptIndexLock);
    if (g_keptIndexCount == kKeptIndexes || index->bytes > kKeptIndexBytes - g_keptIndexBytes)
        return false;
    g_keptIndexes[g_keptIndexCount++] = index;
    g_keptIndexBytes += index->bytes;
    return true;
}

void DropIndex(QORHeapChunk* chunk) {
    if (chunk->index && !KeepIndex(chunk->index))
        VirtualFree(chunk->index, 0, MEM_RELEASE);
    chunk->index = nullptr;
}

// A block just put behind the top block.
void IndexList(QORHeapChunk* chunk, QORHeapBlock* block) {
    QORFreeIndex* index = chunk->index;
    if (index->used >= index->renumberAt)
        Renumber(index);
    const std::uint32_t stamp = index->used++;
    const std::uint16_t offset = OffsetUnits(chunk, block);
    index->offsets[stamp] = offset;
    StampOf(index, offset) = static_cast<std::uint16_t>(stamp);
    SetSlotUnits(index, stamp, static_cast<std::uint16_t>(SizeOf(block) / kUnit));
}

void IndexUnlist(QORHeapChunk* chunk, QORHeapBlock* block) {
    QORFreeIndex* index = chunk->index;
    SetSlotUnits(index, StampOf(index, OffsetUnits(chunk, block)), 0);
}

// A listed block whose size changed, at its place or (from `from`) at a new one.
void IndexResize(QORHeapChunk* chunk, QORHeapBlock* block, QORHeapBlock* from = nullptr) {
    QORFreeIndex* index = chunk->index;
    if (!index || (block->word & kTop))
        return;
    const std::uint16_t offset = OffsetUnits(chunk, block);
    if (from) {
        const std::uint16_t stamp = StampOf(index, OffsetUnits(chunk, from));
        StampOf(index, offset) = stamp;
        index->offsets[stamp] = offset;
    }
    SetSlotUnits(index, StampOf(index, offset), static_cast<std::uint16_t>(SizeOf(block) / kUnit));
}

__m128i LoadLanes(const std::uint16_t* lanes) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

std::uint32_t SumOfLanes(__m128i lanes) {
    const __m128i pairs = _mm_madd_epi16(lanes, _mm_set1_epi16(1));
    const __m128i halves = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0x4E));
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0xB1))));
}

// The newest slot of at least `fit` units, or -1: 32 slots to a step from the newest
// down, no branch depending on where among them it lies. The slots start after 32 empty
// ones, so the last step may reach below the first.
std::int64_t NewestFit(const QORFreeIndex* index, std::uint16_t fit) {
    const __m128i least = _mm_set1_epi16(static_cast<short>(fit - 1));
    for (auto at = static_cast<std::int64_t>(RoundUp(index->used, kLanes)) - kWindow; at > -kWindow;
         at -= kWindow) {
        __m128i hits[4];
        for (int v = 0; v < 4; ++v)
            hits[v] = _mm_cmpgt_epi16(LoadLanes(index->units + at + v * kLanes), least);
        const auto mask =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(hits[0], hits[1]))) |
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(hits[2], hits[3]))) << 16;
        if (mask)
            return at + 31 - __builtin_clz(mask);
    }
    return -1;
}

// Whether the slot of `stamp` and those below it hold `wanted` units. The eight below
// mostly do, and can always be read.
bool HoldFrom(const QORFreeIndex* index, std::uint32_t stamp, std::uint32_t wanted) {
    std::uint32_t held = index->units[stamp];
    if (held >= wanted)
        return true;
    held += SumOfLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index->units + stamp) - 1));
    for (std::uint32_t s = stamp - std::min(stamp, kLanes); held < wanted && s > 0;)
        held += index->units[--s];
    return held >= wanted;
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
    if (chunk->index)
        IndexUnlist(chunk, block);
    FreeLinks* links = LinksOf(block);
    if (links->prev)
        LinksOf(links->prev)->next = links->next;
    else
        chunk->firstFree = links->next;
    if (links->next)
        LinksOf(links->next)->prev = links->prev;
}

// Freed blocks go right after the first free block, which is the top block.
[[gnu::always_inline]] inline void InsertFree(QORHeapChunk* chunk, QORHeapBlock* block) {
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
    if (chunk->index)
        IndexList(chunk, block);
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
    IndexResize(chunk, to, from);
}

// A heap's lock held for one call. While the process has one thread no other can want
// it, and the allocation, free and reallocation calls leave it alone (its two atomic
// operations are a third of a small block's cost); so do they while their thread owns the
// bias (the one thread using the heaps, see above). Such a call takes the lock for real
// before it runs code from outside the heap, which might start a thread (and ends its
// unlocked mark, so that the thread can join). Only the steps that may get there (those
// that make chunks) list their call's lock, so the common path pays for nothing but the
// flag or the mark.
class HeapLock {
public:
    enum Use { kAlways, kDeferWhileAlone };
    HeapLock(QORHEAP heap, int flags, Use use = kAlways) {
        if (flags & QOR_HEAP_NO_LOCK)
            return;
        lock_ = &heap->lock;
        if (use == kDeferWhileAlone) {
            if (HostIsSingleThreaded()) {
                state_ = kDeferred;
                return;
            }
            if (heapusers::Open()) [[likely]] {
                state_ = kDeferred | kOpen;
                return;
            }
        }
        lock_->Enter();
        state_ = kHeld;
    }
    ~HeapLock() {
        if (state_ & kHeld)
            lock_->Leave();
        if (state_ & kOpen)
            heapusers::Close();
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

    // Lists a call's lock with the calling thread's for as long as a step that may run
    // outside code lasts (a call within it, to a parent heap, lists its own).
    class Listed {
    public:
        explicit Listed(HeapLock& lock) : lock_(lock), outer_(t_listed) { t_listed = this; }
        ~Listed() { t_listed = outer_; }
        Listed(const Listed&) = delete;
        Listed& operator=(const Listed&) = delete;

    private:
        friend class HeapLock;
        HeapLock& lock_;
        Listed* outer_;
    };

    // Takes every listed lock that is still deferred (no other thread yet, or none that
    // has touched a heap); each stays held until its call ends.
    static void TakeDeferred() {
        for (Listed* listed = t_listed; listed; listed = listed->outer_) {
            HeapLock& lock = listed->lock_;
            if ((lock.state_ & (kDeferred | kHeld)) == kDeferred) {
                lock.lock_->Enter();
                lock.state_ |= kHeld;
                if (lock.state_ & kOpen) {
                    lock.state_ &= ~kOpen;
                    heapusers::Close();
                }
            }
        }
    }

private:
    // Bits of `state_`: a deferred lock is also held once taken; an open one closes its
    // unlocked mark when it ends or is taken.
    static constexpr unsigned char kDeferred = 1;
    static constexpr unsigned char kHeld = 2;
    static constexpr unsigned char kOpen = 4;
    static thread_local Listed* t_listed;
    QORHeapMutex* lock_;
    unsigned char state_ = 0;
};

thread_local HeapLock::Listed* HeapLock::t_listed = nullptr;

// ---- chunks ----

// The bytes of the ranges the chunks of all heaps without a parent hold now.
std::atomic<std::size_t> g_rangeBytes{0};
// Once they hold this much, new ordinary chunks come from address space offered huge
// pages: a program that fills a hundred megabytes of small objects otherwise spends most of
// its time in the page faults of first touching them (one per 4 KB), while one that stays
// small keeps its few chunks in ordinary pages.
constexpr std::size_t kLargePagesAfter = std::size_t{16} << 20;

// What a chunk asks of its pages. A kept range is cleared only as far as the chunk (a
// dedicated chunk's not at all unless its block is to come zeroed), and its tail may be
// dirty: a best fit may be far longer than the chunk, and clearing the rest would touch
// pages no block comes to use (every small chunk that took a long range cleared all of it).
// An ordinary chunk is cleared because the block checks read headers: an earlier user's
// bytes inside a new block could otherwise pass for a used block's header.
struct PageRequest {
    bool cleared = true;
    bool dirtyTail = false; // out
};

// One attempt: a kept range when one is large enough, else new pages.
void* TryObtainPages(std::size_t size, std::size_t& rangeSize, bool largePages,
                     PageRequest& request) {
    bool refused = false;
    if (void* pages =
            TakeKeptRangeHead(size, rangeSize, refused, request.cleared, request.dirtyTail))
        return pages;
    if (refused)
        return nullptr;
    rangeSize = size;
    return VirtualAlloc(nullptr, size,
                        MEM_COMMIT | MEM_RESERVE | (largePages ? MEM_LARGE_PAGES : 0),
                        PAGE_READWRITE);
}

// Zeroed pages for a chunk of `size` bytes (as far as the request says); `rangeSize` gets
// the bytes of the range.
void* ObtainPages(std::size_t size, int flags, std::size_t& rangeSize, bool largePages,
                  PageRequest& request) {
    for (int attempt = 0;; ++attempt) {
        if (void* pages = TryObtainPages(size, rangeSize, largePages, request))
            return pages;
        HeapLock::TakeDeferred();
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
// `dedicated`: the chunk holds one block, zeroed only when the call asks for it.
QORHeapChunk* CreateChunk(std::size_t size, std::size_t growth, int chunkFlags, QORHEAP parent,
                          QORHEAP owner, int callFlags, bool largePages = false,
                          bool dedicated = false) {
    void* memory;
    std::size_t rangeSize = 0;
    PageRequest request{!dedicated || (callFlags & QOR_HEAP_ZERO_FILL) != 0};
    if (parent) {
        memory = qorHeapAllocate(parent, static_cast<unsigned>(size),
                                 QOR_HEAP_ZERO_FILL | (callFlags & QOR_HEAP_NO_PROMPT));
        if (!memory)
            return nullptr;
        InterlockedIncrement(&parent->useCount);
    } else if (!(memory = ObtainPages(size, callFlags, rangeSize, largePages, request))) {
        return nullptr;
    } else {
        g_rangeBytes.fetch_add(rangeSize, std::memory_order_relaxed);
    }
    auto* chunk = new (memory) QORHeapChunk{};
    chunk->growth = growth;
    chunk->flags = chunkFlags;
    chunk->useCount = 1;
    chunk->chunkSize = size;
    chunk->rangeSize = rangeSize;
    chunk->dirtyTail = request.dirtyTail;
    chunk->parent = parent;
    chunk->parentBlock = parent ? memory : nullptr;
    chunk->heap = owner ? owner : chunk;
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
    DropIndex(chunk);
    if (QORHEAP parent = chunk->parent) {
        qorHeapFree(parent, chunk->parentBlock, 0);
        qorHeapDestroy(parent);
    } else {
        g_rangeBytes.fetch_sub(chunk->rangeSize, std::memory_order_relaxed);
        KeepOrReleaseRange(chunk, chunk->rangeSize);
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

int EffectiveFlags(QORHEAP heap, int flags) {
    return flags | heap->flags | g_globalFlags.load(std::memory_order_relaxed);
}

// ---- allocation ----

// What a first-fit search of one chunk found, and the chunk's hint after it.
struct Found {
    QORHeapBlock* block;
    std::size_t hint;
};

// The state of a walk: the free-byte budget ends it once what is left cannot hold the
// request, and a failed walk lowers the hint to what it saw.
struct Walk {
    std::int64_t budget;
    std::int64_t wanted;
    std::size_t largestSeen;
    // Passes over a block that does not fit; false when the walk ends there.
    bool Reject(std::size_t blockSize) {
        largestSeen = std::max(largestSeen, blockSize);
        budget -= static_cast<std::int64_t>(blockSize);
        return budget >= wanted;
    }
    // The hint a failed walk leaves, before the chunk's own is taken into account.
    std::size_t Bound() const {
        return std::max(largestSeen, static_cast<std::size_t>(std::max<std::int64_t>(budget, 0)));
    }
    Found Failed(const QORHeapChunk* chunk) const {
        return {nullptr, std::min(chunk->hint, Bound())};
    }
};

Walk StartWalk(const QORHeapChunk* chunk, std::size_t size) {
    return {static_cast<std::int64_t>(chunk->freeBytes) - static_cast<std::int64_t>(kSplitSlack),
            static_cast<std::int64_t>(size), 0};
}

// First fit along the list, block by block; `visited` counts the blocks seen.
Found WalkList(const QORHeapChunk* chunk, std::size_t size, std::size_t& visited) {
    Walk walk = StartWalk(chunk, size);
    for (QORHeapBlock* block = chunk->firstFree; block; block = LinksOf(block)->next) {
        ++visited;
        const std::size_t blockSize = SizeOf(block);
        const std::size_t slack = (block->word & kTop) ? kSplitSlack : kTakeSlack;
        if (blockSize >= size + slack)
            return {block, chunk->hint};
        if (!walk.Reject(blockSize))
            break;
    }
    return walk.Failed(chunk);
}

// The largest slot from `from` on, four vectors to a step (the slots past the last stamp
// are empty up to the end of their window).
std::uint16_t LargestFrom(const QORFreeIndex* index, std::uint32_t from) {
    std::uint16_t largest = 0;
    std::uint32_t s = from;
    for (; s % kLanes && s < index->used; ++s)
        largest = std::max(largest, index->units[s]);
    __m128i most = _mm_setzero_si128();
    for (; s % kWindow && s < index->used; s += kLanes)
        most = _mm_max_epi16(most, LoadLanes(index->units + s));
    for (; s < index->used; s += kWindow) {
        const std::uint16_t* slots = index->units + s;
        most = _mm_max_epi16(
            most, _mm_max_epi16(
                      _mm_max_epi16(LoadLanes(slots), LoadLanes(slots + kLanes)),
                      _mm_max_epi16(LoadLanes(slots + 2 * kLanes), LoadLanes(slots + 3 * kLanes))));
    }
    most = _mm_max_epi16(most, _mm_shuffle_epi32(most, 0x4E));
    most = _mm_max_epi16(most, _mm_shuffle_epi32(most, 0xB1));
    most = _mm_max_epi16(most, _mm_shufflelo_epi16(most, 0xB1));
    return std::max(largest, static_cast<std::uint16_t>(_mm_extract_epi16(most, 0)));
}

QORFreeIndex::FailedSearch& FailedSearches(QORFreeIndex* index, std::size_t size) {
    return index->failed[size / kUnit % std::size(index->failed)];
}

// A walk that finds nothing ends at the newest block below which the blocks are too few
// to keep its budget up; it has seen every block from there to the top.
[[gnu::noinline]] Found WalkIndexFailed(QORHeapChunk* chunk, Walk walk) {
    QORFreeIndex* index = chunk->index;
    // What the budget would be once every listed block was passed.
    const std::int64_t emptied =
        walk.budget - static_cast<std::int64_t>(chunk->freeBytes - SizeOf(chunk->firstFree));
    std::int64_t below = 0; // bytes of the slots under the one looked at
    std::uint32_t end = 0;
    // Eight slots at once while the walk would pass all of them: it ends at or after the
    // first slot of the eight where it would not.
    std::uint32_t s = 0;
    for (; s < index->used; s += kLanes) {
        const __m128i lanes = LoadLanes(index->units + s);
        const std::int64_t held =
            std::int64_t{SumOfLanes(lanes)} * static_cast<std::int64_t>(kUnit);
        if (emptied + below + held >= walk.wanted)
            break;
        if (held) {
            const auto listed = static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_cmpgt_epi16(lanes, _mm_setzero_si128())));
            end = s + (31 - __builtin_clz(listed)) / 2;
            walk.budget = emptied + below + held -
                          std::int64_t{index->units[end]} * static_cast<std::int64_t>(kUnit);
        }
        below += held;
    }
    for (; s < index->used; ++s) {
        if (!index->units[s])
            continue;
        if (emptied + below >= walk.wanted)
            break;
        end = s;
        walk.budget = emptied + below;
        below += std::int64_t{index->units[s]} * static_cast<std::int64_t>(kUnit);
    }
    if (below == 0)
        walk.budget = emptied;
    walk.largestSeen = std::max(walk.largestSeen, std::size_t{LargestFrom(index, end)} * kUnit);
    const auto size = static_cast<std::size_t>(walk.wanted);
    FailedSearches(index, size) = {index->changes, size, chunk->freeBytes,
                                   SizeOf(chunk->firstFree), walk.Bound()};
    return walk.Failed(chunk);
}

// The same walk on the index: the top block, then the newest slot that fits. The budget
// only falls on the way; once the blocks after that slot are passed it is the bytes of
// that block and of those below it, less the top's slack, and the walk gets there when
// that still holds the request.
[[gnu::always_inline]] inline Found WalkIndex(QORHeapChunk* chunk, std::size_t size) {
    Walk walk = StartWalk(chunk, size);
    QORHeapBlock* top = chunk->firstFree;
    if (SizeOf(top) >= size + kSplitSlack)
        return {top, chunk->hint};
    if (!walk.Reject(SizeOf(top)))
        return walk.Failed(chunk);
    QORFreeIndex* index = chunk->index;
    // A chunk searched in vain for this size and not changed since fails again.
    if (const QORFreeIndex::FailedSearch& failed = FailedSearches(index, size);
        failed.changes == index->changes && failed.size == size &&
        failed.freeBytes == chunk->freeBytes && failed.top == SizeOf(top)) {
        if (g_checkSearch.load(std::memory_order_relaxed))
            g_failedSearchesReused.fetch_add(1, std::memory_order_relaxed);
        return {nullptr, std::min(chunk->hint, failed.bound)};
    }
    const std::int64_t stamp =
        NewestFit(index, static_cast<std::uint16_t>((size + kTakeSlack) / kUnit));
    if (stamp >= 0 && HoldFrom(index, static_cast<std::uint32_t>(stamp),
                               static_cast<std::uint32_t>((size + kSplitSlack) / kUnit)))
        return {BlockAt(chunk, index->offsets[stamp]), chunk->hint};
    return WalkIndexFailed(chunk, walk);
}

// Indexes a chunk's list, or leaves it as it is when the memory is not there.
[[gnu::noinline]] void BuildIndex(QORHeapChunk* chunk) {
    const std::size_t positions = chunk->chunkSize / 32;
    // Whole windows, which a search and the largest-slot scan read at once.
    const auto capacity = static_cast<std::uint32_t>(RoundUp(positions, kWindow));
    const std::size_t bytes = RoundUp(
        sizeof(QORFreeIndex) + (kWindow + 2 * capacity + positions) * sizeof(std::uint16_t), kPage);
    void* memory = TakeKeptIndex(bytes);
    const bool reused = memory != nullptr;
    if (!memory && !(memory = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
        return;
    auto* index = new (memory)
        QORFreeIndex{bytes, capacity, 0, 0, nullptr, nullptr, nullptr, 1, {}};
    index->units = reinterpret_cast<std::uint16_t*>(index + 1) + kWindow;
    index->offsets = index->units + capacity;
    index->stampAt = index->offsets + capacity;
    // Empty slots read as size 0; new pages are zero already.
    if (reused)
        std::memset(index->units - kWindow, 0, (kWindow + capacity) * sizeof(std::uint16_t));
    // One walk, newest first, writes the places from the front; the stamps run the other
    // way (the oldest block has stamp 0), so the places are reversed after it.
    std::uint32_t count = 0;
    for (QORHeapBlock* block = LinksOf(chunk->firstFree)->next; block;
         block = LinksOf(block)->next) {
        index->offsets[count] = OffsetUnits(chunk, block);
        SetSlotUnits(index, count++, static_cast<std::uint16_t>(SizeOf(block) / kUnit));
    }
    std::reverse(index->offsets, index->offsets + count);
    std::reverse(index->units, index->units + count);
    for (std::uint32_t stamp = 0; stamp < count; ++stamp)
        StampOf(index, index->offsets[stamp]) = static_cast<std::uint16_t>(stamp);
    chunk->index = index;
    index->used = count;
    index->renumberAt = RenumberAt(index, index->used);
}

// First fit within one chunk, on its index when it has one; chunks whose walks grow long
// get one. In line with the allocation, as the taking of the block is: the path is short
// enough that the calls' saving of registers showed.
[[gnu::always_inline]] inline QORHeapBlock* SearchChunk(QORHeapChunk* chunk, std::size_t size) {
    Found found;
    if (chunk->index) {
        found = WalkIndex(chunk, size);
        if (g_checkSearch.load(std::memory_order_relaxed)) {
            std::size_t visited = 0;
            const Found plain = WalkList(chunk, size, visited);
            if (plain.block != found.block || plain.hint != found.hint)
                g_searchMismatches.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        std::size_t visited = 0;
        found = WalkList(chunk, size, visited);
        if (visited > kIndexAfter && chunk->chunkSize <= kIndexedChunk)
            BuildIndex(chunk);
    }
    // A search that fails for this size fails for every larger one while the chunk stays
    // as it is (a larger request fits no block this one did not, and its walk ends no
    // later), so the chunk is passed over for them until a free raises the hint: the full
    // chunks before the one that serves were otherwise searched again for every block.
    chunk->hint = found.block ? found.hint : std::min(found.hint, size - kUnit);
    return found.block;
}

// Hands out `size` bytes of a found free block: cut from its end, or the whole block.
[[gnu::always_inline]] inline void* TakeBlock(QORHeapChunk* chunk, QORHeapBlock* block,
                                              std::size_t size) {
    const std::size_t blockSize = SizeOf(block);
    if ((block->word & kTop) || blockSize >= size + kSplitSlack) {
        SetSize(block, blockSize - size - kHeader);
        IndexResize(chunk, block);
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
[[gnu::noinline]] void* AllocateDedicated(QORHEAP heap, std::size_t size, int flags,
                                          HeapLock& lock) {
    HeapLock::Listed listed(lock);
    QORHeapChunk* chunk =
        CreateChunk(RoundUp(size + kChunkOverhead, kPage), heap->growth,
                    (flags & QOR_HEAP_NO_PROMPT) | QOR_HEAP_NO_LOCK, nullptr, heap, flags,
                    false, true);
    if (!chunk)
        return nullptr;
    AppendChunk(heap, chunk);
    chunk->firstFree = nullptr;
    QORHeapBlock* top = FirstBlock(chunk);
    return TakeBlock(chunk, top, SizeOf(top) - kSplitSlack);
}

// A new chunk right after the head, for a request no chunk can serve.
[[gnu::noinline]] void* AllocateFromNewChunk(QORHEAP heap, std::size_t size, int flags,
                                             HeapLock& lock) {
    HeapLock::Listed listed(lock);
    std::size_t chunkSize = size + kChunkOverhead;
    if (!heap->parent)
        chunkSize = std::max(chunkSize, heap->growth);
    const bool largePages =
        !heap->parent && g_rangeBytes.load(std::memory_order_relaxed) >= kLargePagesAfter;
    QORHeapChunk* chunk =
        CreateChunk(RoundUp(chunkSize, kPage), heap->growth, heap->flags | QOR_HEAP_NO_LOCK,
                    heap->parent, heap, flags, largePages);
    if (!chunk)
        return nullptr;
    InsertAfterHead(heap, chunk);
    return TakeBlock(chunk, SearchChunk(chunk, size), size);
}

// `fresh`, when given, tells whether the block lies in pages just taken from the system,
// which come zeroed. In line with every call, as the steps of a free are.
[[gnu::always_inline]] inline void* AllocateLocked(QORHEAP heap, std::size_t size, int flags,
                                                   HeapLock& lock, bool* fresh = nullptr) {
    if (!heap->parent && size >= heap->growth / 2) {
        void* data = AllocateDedicated(heap, size, flags, lock);
        if (fresh)
            *fresh = data != nullptr;
        return data;
    }
    // Dedicated chunks, which have no free list, sit at the end.
    for (QORHeapChunk* chunk = heap; chunk && chunk->firstFree; chunk = chunk->next)
        if (chunk->hint >= size)
            if (QORHeapBlock* block = SearchChunk(chunk, size))
                return TakeBlock(chunk, block, size);
    return AllocateFromNewChunk(heap, size, flags, lock);
}

void ZeroFrom(void* data, std::size_t from, std::size_t to) {
    if (to > from)
        FillMemoryFast(static_cast<unsigned char*>(data) + from, 0,
                       static_cast<unsigned>(to - from));
}

// ---- freeing ----

// A chunk other than the head that became wholly free: released when it is dedicated,
// else kept in reserve.
[[gnu::noinline]] void KeepOrReleaseChunk(QORHEAP heap, QORHeapChunk* chunk) {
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
}

[[gnu::always_inline]] inline void FreeLocked(QORHEAP heap, QORHeapChunk* chunk,
                                              QORHeapBlock* block) {
    const std::size_t size = SizeOf(block);
    // Both neighbours' headers are read before either is changed, so that their loads
    // overlap whichever way the merges go.
    const bool last = IsLast(block);
    QORHeapBlock* const next = last ? nullptr : NextOf(block);
    const bool nextFree = !last && IsFree(next);
    // Marked even when it merges into the block before it, so that a second free of
    // the same address finds the free bit and is refused.
    block->word |= kFree;
    QORHeapBlock* merged;
    QORHeapBlock* prev = block->back; // never the chunk: the first block is the top block
    if (IsFree(prev)) {
        SetSize(prev, SizeOf(prev) + size + kHeader);
        IndexResize(chunk, prev);
        if (last)
            prev->word |= kLast;
        else
            next->back = prev;
        chunk->freeBytes += size + kHeader;
        merged = prev;
    } else {
        InsertFree(chunk, block);
        chunk->freeBytes += size;
        merged = block;
    }
    if (nextFree) {
        UnlinkFree(chunk, next);
        SetSize(merged, SizeOf(merged) + SizeOf(next) + kHeader);
        IndexResize(chunk, merged);
        if (IsLast(next))
            merged->word |= kLast;
        else
            NextOf(merged)->back = merged;
        chunk->freeBytes += kHeader;
    }
    chunk->hint = std::max(chunk->hint, SizeOf(merged));
    if (chunk == heap)
        return;
    if ((merged->word & (kTop | kLast)) == (kTop | kLast))
        KeepOrReleaseChunk(heap, chunk);
    else if (chunk->prev != heap && chunk->prev->freeBytes < chunk->freeBytes)
        MoveBefore(heap, chunk, chunk->prev);
}

// A free once the heap is known and its lock held or not needed. Out of line, and so is
// the form that takes the lock: the exported call then only checks and jumps, and the
// common path saves no registers for a lock it does not take.
[[gnu::noinline]] void FreeBlock(QORHEAP heap, QORHeapBlock* header) {
    if (!IsUsedHeader(header)) // freed by another thread meanwhile
        return;
    if (QORHeapChunk* chunk = FindChunk(heap, header))
        FreeLocked(heap, chunk, header);
}

[[gnu::noinline]] void FreeBlockLocked(QORHEAP heap, QORHeapBlock* header) {
    HeapLock lock(heap, 0);
    FreeBlock(heap, header);
}

// ---- reallocation ----

void* ShrinkLocked(HeapLock& lock, QORHEAP heap, QORHeapChunk* chunk, QORHeapBlock* block,
                   unsigned size, std::size_t newSize, int flags) {
    void* data = DataOf(block);
    if (IsLast(block)) {
        if (newSize <= kSmallBlock || newSize <= heap->growth / 16) {
            if (void* moved = AllocateLocked(heap, newSize, flags, lock)) {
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

// A dedicated chunk grown into the rest of its range or by the system, as if its block
// had moved to a new dedicated chunk of the larger size: the pages keep their place in
// memory (the system moves only the page tables), and the added pages come zeroed. Null
// when the system refuses (the chunk is then as it was).
void* ResizeDedicated(QORHEAP heap, QORHeapChunk* chunk, std::size_t newSize) {
    const std::size_t chunkSize = RoundUp(newSize + kChunkOverhead, kPage);
    if (chunkSize > kMaxChunk)
        return nullptr;
    const std::size_t added = chunkSize - chunk->chunkSize;
    const bool wasLast = heap->last == chunk;
    // Pages of the range past the chunk were never written since they were decommitted,
    // unless the range kept its pages: then what the growth takes of them is cleared.
    if (chunk->dirtyTail)
        ZeroFrom(chunk, chunk->chunkSize, std::min(chunkSize, chunk->rangeSize));
    auto* moved = chunkSize <= chunk->rangeSize
                      ? chunk
                      : static_cast<QORHeapChunk*>(VirtualReAlloc(chunk, chunkSize));
    if (!moved)
        return nullptr;
    moved->chunkSize = chunkSize;
    if (chunkSize > moved->rangeSize)
        g_rangeBytes.fetch_add(chunkSize - moved->rangeSize, std::memory_order_relaxed);
    moved->rangeSize = std::max(moved->rangeSize, chunkSize);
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

void* GrowLocked(HeapLock& lock, QORHEAP heap, QORHeapChunk* chunk, QORHeapBlock* block,
                 std::size_t newSize, int flags) {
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
        void* moved = AllocateLocked(heap, newSize, flags, lock);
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
        HeapLock lock(heap, effective, HeapLock::kDeferWhileAlone);
        data = AllocateLocked(heap, blockSize, effective, lock, &fresh);
    }
    // New pages are zero already: filling them again would only touch every page early.
    if (data && (effective & QOR_HEAP_ZERO_FILL) && !fresh)
        ZeroFrom(data, 0, SizeOf(HeaderOf(data)));
    return data;
}

unsigned qorHeapAllocateEach(QORHEAP heap, const unsigned* sizes, unsigned count,
                             void** blocks, int flags) {
    if (!count || (!heap && !(heap = qorGetGlobalHeap())))
        return 0;
    const int effective = EffectiveFlags(heap, flags);
    unsigned made = 0;
    {
        HeapLock lock(heap, effective, HeapLock::kDeferWhileAlone);
        // The free block the last cut came from, and its chunk: the next block is cut from
        // it while it keeps the room a search would have asked of it.
        QORHeapChunk* chunk = nullptr;
        QORHeapBlock* source = nullptr;
        for (; made < count; ++made) {
            const std::size_t size = BlockSizeFor(sizes[made]);
            if (size > kMaxRequest)
                break;
            void* data;
            if (source && SizeOf(source) >= size + kHeader + kSplitSlack) {
                data = TakeBlock(chunk, source, size);
            } else {
                data = AllocateLocked(heap, size, effective, lock);
                if (!data)
                    break;
                // A block cut from the end of a free one follows it; a block taken whole
                // follows a used one (the first block, the top, is never taken whole). A
                // dedicated chunk, with no free list, holds its one block only.
                QORHeapBlock* const header = HeaderOf(data);
                chunk = FindChunk(heap, header);
                source = IsFree(header->back) && chunk->firstFree ? header->back : nullptr;
            }
            blocks[made] = data;
        }
    }
    if (effective & QOR_HEAP_ZERO_FILL)
        for (unsigned i = 0; i < made; ++i)
            ZeroFrom(blocks[i], 0, SizeOf(HeaderOf(blocks[i])));
    return made;
}

void qorHeapFree(QORHEAP heap, void* block, int flags) {
    if (!IsPlausibleBlock(block))
        return;
    if (!heap && !(heap = g_globalHeap.load()))
        return;
    // While the process is alone no other thread can want the lock, and a free runs no
    // outside code that could start one; nor while the thread owns the bias.
    const int effective = EffectiveFlags(heap, flags);
    if ((effective & QOR_HEAP_NO_LOCK) || HostIsSingleThreaded())
        return FreeBlock(heap, HeaderOf(block));
    if (heapusers::Open()) [[likely]] {
        FreeBlock(heap, HeaderOf(block));
        return heapusers::Close();
    }
    FreeBlockLocked(heap, HeaderOf(block));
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
    HeapLock lock(heap, effective, HeapLock::kDeferWhileAlone);
    QORHeapBlock* header = HeaderOf(block);
    QORHeapChunk* chunk = IsUsedHeader(header) ? FindChunk(heap, header) : nullptr;
    if (!chunk)
        return nullptr;
    const std::size_t oldSize = SizeOf(header);
    if (newSize == oldSize)
        return block;
    if (newSize < oldSize)
        return ShrinkLocked(lock, heap, chunk, header, size, newSize, effective);
    return GrowLocked(lock, heap, chunk, header, newSize, effective);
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
        heap->lock.Enter();
}

void qorHeapUnlock(QORHEAP heap) {
    if (!heap && !(heap = g_globalHeap.load()))
        return;
    if (!(heap->flags & QOR_HEAP_NO_LOCK))
        heap->lock.Leave();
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

void SetHeapSearchCheck(bool on) {
    g_checkSearch.store(on);
}

std::size_t HeapSearchMismatches() {
    return g_searchMismatches.load();
}

std::size_t HeapFailedSearchesReused() {
    return g_failedSearchesReused.load();
}

namespace {

// The index against the list it mirrors: the same blocks, sizes and order, and group
// totals and bounds that add up.
const char* CheckIndex(QORHeapChunk* chunk) {
    QORFreeIndex* index = chunk->index;
    std::uint32_t s = index->used;
    for (QORHeapBlock* block = LinksOf(chunk->firstFree)->next; block;
         block = LinksOf(block)->next) {
        while (s > 0 && !index->units[s - 1])
            --s;
        if (s == 0 || index->offsets[--s] != OffsetUnits(chunk, block))
            return "the free-list index is out of order";
        if (index->units[s] * kUnit != SizeOf(block) || StampOf(index, index->offsets[s]) != s)
            return "the free-list index has a wrong slot";
    }
    while (s > 0)
        if (index->units[--s])
            return "the free-list index has a block the list has not";
    for (std::uint32_t t = index->used; t < index->capacity; ++t)
        if (index->units[t])
            return "the free-list index has a slot past its last stamp";
    if (index->used > index->renumberAt || index->renumberAt > index->capacity)
        return "the free-list index is past its packing point";
    return nullptr;
}

// A chunk's free list: every listed block free and of this chunk, the links both ways,
// each free block listed once, the top block first, and the index as the list.
const char* CheckFreeList(QORHEAP heap, QORHeapChunk* chunk, std::size_t freeBlocks) {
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
    return chunk->index ? CheckIndex(chunk) : nullptr;
}

} // namespace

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
        if (const char* fault = CheckFreeList(heap, chunk, freeBlocks))
            return fault;
        count.indexedChunks += chunk->index != nullptr;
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

bool HeapCallsLeaveTheLock() {
    return HostIsSingleThreaded() ||
           (heapusers::t_role == heapusers::kOwner &&
            heapusers::g_mode.load(std::memory_order_acquire) == heapusers::kBiased);
}
