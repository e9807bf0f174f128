#include "host/kernel.h"
#include "host/user.h"
#include "runtime/QORHeap.h"
#include "runtime/QORHeapEach.h"
#include "runtime/QORHeapUsers.h"
#include "support/SanitizerMemory.h"
#include "support/SelfProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kInvalidLength = 0xFFFFFFFFu;

QORHeapCensus Census(QORHEAP heap) {
    QORHeapCensus census{};
    if (const char* fault = CheckHeapBlocks(heap, &census))
        ADD_FAILURE() << "heap inconsistent: " << fault;
    return census;
}

unsigned char* Bytes(void* p) {
    return static_cast<unsigned char*>(p);
}

void Fill(void* p, std::size_t size, unsigned char seed) {
    for (std::size_t i = 0; i < size; ++i)
        Bytes(p)[i] = static_cast<unsigned char>(seed + i * 7);
}

bool HasFill(const void* p, std::size_t size, unsigned char seed) {
    for (std::size_t i = 0; i < size; ++i)
        if (static_cast<const unsigned char*>(p)[i] != static_cast<unsigned char>(seed + i * 7))
            return false;
    return true;
}

bool IsZero(const void* p, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (static_cast<const unsigned char*>(p)[i] != 0)
            return false;
    return true;
}

// A locked heap with 64 KB chunks and growth: blocks of 32 KB and more get chunks of
// their own. Blocks are cut from the end of the top block, so consecutive allocations
// lie in descending order, the first one last in the chunk.
class HeapTest : public ::testing::Test {
protected:
    void SetUp() override { heap_ = qorHeapCreate(0, 0, 0, nullptr); }
    void TearDown() override {
        Census(heap_);
        EXPECT_EQ(qorVerifyHeapChain(heap_), 0);
        qorHeapDestroy(heap_);
    }
    void* Allocate(unsigned size, int flags = 0) {
        void* p = qorHeapAllocate(heap_, size, flags);
        EXPECT_NE(p, nullptr);
        return p;
    }
    QORHEAP heap_ = nullptr;
};

TEST_F(HeapTest, RequestsRoundUpToSixteenAlignedBlocks) {
    struct Case {
        unsigned request, length;
    } cases[] = {{0, 16}, {1, 16}, {13, 16}, {16, 16}, {17, 32}, {1000, 1008}, {32752, 32752}};
    for (const Case& c : cases) {
        void* p = Allocate(c.request);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << c.request;
        EXPECT_EQ(qorHeapGetLength(heap_, p), c.length) << c.request;
    }
    EXPECT_EQ(Census(heap_).chunks, 1u) << "none of these is large enough for a chunk of its own";
}

TEST_F(HeapTest, LengthAndFreeRefuseWhatIsNoUsedBlock) {
    void* p = Allocate(48);
    EXPECT_EQ(qorHeapGetLength(heap_, nullptr), kInvalidLength);
    EXPECT_EQ(qorHeapGetLength(heap_, Bytes(p) + 1), kInvalidLength);
    EXPECT_EQ(qorHeapGetLength(heap_, Bytes(p) + 16), kInvalidLength) << "inside a block";
    alignas(16) unsigned char outside[64] = {};
    EXPECT_EQ(qorHeapGetLength(heap_, outside + 16), kInvalidLength);
    EXPECT_EQ(qorHeapReallocate(heap_, outside + 16, 8, 0), nullptr);
    EXPECT_EQ(qorHeapReallocate(heap_, Bytes(p) + 8, 8, 0), nullptr);

    const QORHeapCensus before = Census(heap_);
    qorHeapFree(heap_, nullptr, 0);
    qorHeapFree(heap_, Bytes(p) + 8, 0);
    qorHeapFree(heap_, outside + 16, 0);
    const QORHeapCensus after = Census(heap_);
    EXPECT_EQ(after.usedBlocks, before.usedBlocks);
    EXPECT_EQ(after.freeBytes, before.freeBytes);
}

TEST_F(HeapTest, BlocksOfAnotherHeapAreIgnored) {
    QORHEAP other = qorHeapCreate(0, 0, 0, nullptr);
    void* foreign = qorHeapAllocate(other, 100, 0);
    qorHeapFree(heap_, foreign, 0);
    EXPECT_EQ(qorHeapReallocate(heap_, foreign, 10, 0), nullptr);
    EXPECT_EQ(Census(other).usedBlocks, 1u);
    qorHeapFree(other, foreign, 0);
    EXPECT_EQ(Census(other).usedBlocks, 0u);
    qorHeapDestroy(other);
}

TEST_F(HeapTest, SecondFreeIsRefusedWhateverTheFirstMergedInto) {
    void* a = Allocate(64);
    void* b = Allocate(64);
    void* c = Allocate(64);
    void* d = Allocate(64); // layout: top, d, c, b, a
    qorHeapFree(heap_, c, 0);
    qorHeapFree(heap_, b, 0); // merges into c
    qorHeapFree(heap_, d, 0); // merges into the top block, which takes c as well
    const QORHeapCensus once = Census(heap_);
    EXPECT_EQ(once.usedBlocks, 1u);
    for (void* again : {b, c, d}) {
        qorHeapFree(heap_, again, 0);
        EXPECT_EQ(qorHeapGetLength(heap_, again), kInvalidLength);
        EXPECT_EQ(qorHeapReallocate(heap_, again, 16, 0), nullptr);
    }
    const QORHeapCensus twice = Census(heap_);
    EXPECT_EQ(twice.usedBlocks, 1u);
    EXPECT_EQ(twice.freeBytes, once.freeBytes);
    EXPECT_EQ(qorHeapGetLength(heap_, a), 64u);
    qorHeapFree(heap_, a, 0);
}

TEST(HeapBlocks, NeighboursFreedTogetherBecomeOneBlockWithTheHeaderBetween) {
    QORHEAP heap = qorHeapCreate(4096, 0, 0, nullptr);
    void* after = qorHeapAllocate(heap, 100, 0);
    void* first = qorHeapAllocate(heap, 200, 0);
    void* second = qorHeapAllocate(heap, 300, 0);
    void* before = qorHeapAllocate(heap, 100, 0); // layout: top, before, second, first, after
    // Leave the top block too small to serve what follows.
    void* filler = qorHeapAllocate(heap, static_cast<unsigned>(Census(heap).freeBytes - 64), 0);
    ASSERT_NE(filler, nullptr);
    const std::size_t freeBefore = Census(heap).freeBytes;
    qorHeapFree(heap, first, 0);
    qorHeapFree(heap, second, 0);
    EXPECT_EQ(Census(heap).freeBytes, freeBefore + 208 + 304 + 16);
    // Neither freed block alone holds this; together they do (and the search budget,
    // which counts the top block's reserve twice, still reaches them).
    void* again = qorHeapAllocate(heap, 464, 0);
    EXPECT_GE(Bytes(again), Bytes(second));
    EXPECT_LE(Bytes(again) + 464, Bytes(first) + 208);
    EXPECT_EQ(Census(heap).chunks, 1u);
    for (void* p : {again, before, after, filler})
        qorHeapFree(heap, p, 0);
    EXPECT_EQ(Census(heap).usedBlocks, 0u);
    qorHeapDestroy(heap);
}

TEST_F(HeapTest, HalfTheGrowthSizeGetsAChunkOfItsOwnReleasedAtOnce) {
    void* below = Allocate(32768 - 16);
    EXPECT_EQ(Census(heap_).chunks, 1u);
    void* large = Allocate(32768);
    EXPECT_GE(qorHeapGetLength(heap_, large), 32768u);
    EXPECT_EQ(Census(heap_).chunks, 2u);
    Fill(large, 32768, 3);
    qorHeapFree(heap_, large, 0);
    EXPECT_EQ(Census(heap_).chunks, 1u);
    qorHeapFree(heap_, below, 0);
}

// The chunk's addresses may be kept for a later chunk, but not its memory.
TEST_F(HeapTest, FreedDedicatedBlockGivesItsMemoryBackAtOnce) {
    for (unsigned size : {3u << 20, 3u << 20, 8u << 20}) { // the second may reuse a range
        SCOPED_TRACE(size);
        void* large = Allocate(size);
        std::memset(large, 0x6B, size);
        const std::int64_t written = static_cast<std::int64_t>(kmwtest::ResidentBytes());
        qorHeapFree(heap_, large, 0);
        const std::int64_t freed = static_cast<std::int64_t>(kmwtest::ResidentBytes());
        EXPECT_GE(written - freed, std::int64_t{size} * 3 / 4);
    }
}

// A zero-filled block in a range kept from a larger chunk, and its growth into the rest
// of that range, are not filled again: none of the earlier chunk's bytes may show.
TEST_F(HeapTest, DedicatedBlockInAKeptRangeComesZeroedAndGrowsIntoZeroes) {
    void* earlier = Allocate(3 << 20);
    std::memset(earlier, 0x5A, 3 << 20);
    qorHeapFree(heap_, earlier, 0);
    void* block = Allocate(40000, QOR_HEAP_ZERO_FILL);
    const unsigned oldLength = qorHeapGetLength(heap_, block);
    EXPECT_TRUE(IsZero(block, 0, oldLength));
    Fill(block, 40000, 0x2C);
    void* grown = qorHeapReallocate(heap_, block, 2 << 20, QOR_HEAP_ZERO_FILL);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(HasFill(grown, 40000, 0x2C));
    EXPECT_TRUE(IsZero(grown, oldLength, qorHeapGetLength(heap_, grown)));
    QORHEAP reference = qorHeapCreate(0, 0, 0, nullptr);
    void* plain = qorHeapAllocate(reference, 2 << 20, 0);
    EXPECT_EQ(qorHeapGetLength(heap_, grown), qorHeapGetLength(reference, plain));
    qorHeapDestroy(reference);
    EXPECT_EQ(Census(heap_).chunks, 2u);
    qorHeapFree(heap_, grown, 0);
}

// A smaller range keeps its pages, and only the part a chunk takes of it is cleared: a block
// taken without zero fill, or grown into the rest of the range, must still show none of
// the earlier chunk's bytes where zeroes are asked for.
TEST_F(HeapTest, DedicatedBlocksInAWarmRangeShowNoEarlierBytesWhereZeroesAreAsked) {
    constexpr unsigned kEarlier = 1536 << 10, kSmall = 1200 << 10, kGrown = 1400 << 10;
    for (const int firstFlags : {QOR_HEAP_ZERO_FILL, 0}) {
        SCOPED_TRACE(firstFlags);
        void* earlier = Allocate(kEarlier);
        std::memset(earlier, 0x5A, kEarlier);
        qorHeapFree(heap_, earlier, 0);
        void* block = Allocate(kSmall, firstFlags);
        const unsigned oldLength = qorHeapGetLength(heap_, block);
        if (firstFlags)
            EXPECT_TRUE(IsZero(block, 0, oldLength));
        Fill(block, oldLength, 0x2C);
        void* grown = qorHeapReallocate(heap_, block, kGrown, QOR_HEAP_ZERO_FILL);
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(HasFill(grown, oldLength, 0x2C));
        EXPECT_TRUE(IsZero(grown, oldLength, qorHeapGetLength(heap_, grown)));
        qorHeapFree(heap_, grown, 0);
    }
}

// An ordinary chunk that takes a kept range far longer than itself clears its own part
// only: no block of it ever lies in the rest, and clearing that too brought in pages the
// range had never had (a few large frees then made every small chunk cost megabytes).
// In a fresh process, so that the long range is the only one a best fit can take.
TEST(HeapKeptRange, OrdinaryChunkInALongerWarmRangeClearsOnlyItsOwnPart) {
    if (kmwtest::RanInFreshProcess())
        return;
    constexpr unsigned kLong = 1900 << 10, kWritten = 64 << 10, kChunk = 256 << 10;
    QORHEAP earlier = qorHeapCreate(0, 0, 0, nullptr);
    auto* block = static_cast<unsigned char*>(qorHeapAllocate(earlier, kLong, 0));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, kWritten); // the range has pages for its head only
    qorHeapFree(earlier, block, 0);
    const std::uint64_t before = kmwtest::ResidentBytes();
    QORHEAP heap = qorHeapCreate(kChunk, kChunk, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    const auto* chunk = reinterpret_cast<unsigned char*>(heap);
    ASSERT_TRUE(chunk <= block && block - chunk < 4096) << "the new chunk took the long range";
    EXPECT_LT(kmwtest::ResidentBytes() - before,
              kmwtest::SanitizerMemoryBound(std::uint64_t{kLong} / 2));
    // The blocks that fill the chunk, the written head included, show none of it.
    for (unsigned i = 0; i < kChunk / 4096; ++i) {
        void* p = qorHeapAllocate(heap, 4000, QOR_HEAP_ZERO_FILL);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(IsZero(p, 0, 4000)) << i;
    }
    EXPECT_EQ(Census(heap).chunks, 1u) << "every block lies in the first chunk";
    qorHeapDestroy(heap);
    qorHeapDestroy(earlier);
}

// An ordinary chunk does not clear the kept range it takes: every way of asking for zeroes
// (the call's flag, the heap's, blocks made together, growth and shrinking in place or by a
// move) must clear the earlier heap's bytes where it asks for them. In a fresh process, so
// that the new chunk takes the range the earlier heap wrote.
TEST(HeapKeptRange, ZeroesAskedOfAnOrdinaryChunkInAWrittenRangeShowNoEarlierBytes) {
    if (kmwtest::RanInFreshProcess())
        return;
    for (const int heapFlags : {0, QOR_HEAP_ZERO_FILL}) {
        SCOPED_TRACE(heapFlags);
        const int zero = heapFlags ? 0 : QOR_HEAP_ZERO_FILL;
        QORHEAP earlier = qorHeapCreate(0, 0, 0, nullptr);
        ASSERT_NE(earlier, nullptr);
        std::vector<void*> written;
        for (int i = 0; i < 4; ++i) // 16,000-byte blocks: four fill the 64 KB chunk
            written.push_back(qorHeapAllocate(earlier, 16000, 0));
        for (void* p : written) {
            ASSERT_NE(p, nullptr);
            std::memset(p, 0x5A, 16000);
            qorHeapFree(earlier, p, 0);
        }
        qorHeapDestroy(earlier);
        QORHEAP heap = qorHeapCreate(0, 0, heapFlags, nullptr);
        ASSERT_EQ(heap, earlier) << "the new chunk took another range";

        auto* one = qorHeapAllocate(heap, 3000, zero);
        ASSERT_NE(one, nullptr);
        EXPECT_TRUE(IsZero(one, 0, qorHeapGetLength(heap, one)));
        const unsigned sizes[] = {100, 2000, 5000};
        void* together[3] = {};
        ASSERT_EQ(qorHeapAllocateEach(heap, sizes, 3, together, zero), 3u);
        for (void* p : together)
            EXPECT_TRUE(IsZero(p, 0, qorHeapGetLength(heap, p)));
        // Blocks lie in descending order: `moves` has a used block after it, `stays` the
        // free one that `gap` leaves.
        void* moves = qorHeapAllocate(heap, 1000, 0);
        void* gap = qorHeapAllocate(heap, 4000, 0);
        void* stays = qorHeapAllocate(heap, 1000, 0);
        ASSERT_TRUE(moves && gap && stays);
        qorHeapFree(heap, gap, 0);
        for (void* p : {moves, stays}) {
            const unsigned length = qorHeapGetLength(heap, p);
            Fill(p, length, 9);
            void* q = qorHeapReallocate(heap, p, 3000, zero);
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(q == p, p == stays);
            EXPECT_TRUE(HasFill(q, length, 9));
            EXPECT_TRUE(IsZero(q, length, qorHeapGetLength(heap, q)));
            void* shrunk = qorHeapReallocate(heap, q, 500, zero);
            ASSERT_EQ(shrunk, q);
            EXPECT_TRUE(HasFill(shrunk, 500, 9));
            EXPECT_TRUE(IsZero(shrunk, 500, qorHeapGetLength(heap, shrunk)));
        }
        EXPECT_EQ(Census(heap).chunks, 1u);
        qorHeapDestroy(heap);
    }
}

// A chunk a search failed in is still searched for smaller requests, and for larger ones
// once a free leaves it a block that holds them.
TEST_F(HeapTest, AChunkASearchFailedInServesSmallerRequestsAndLargerOnesOnceFreed) {
    void* blocks[4];
    for (void*& p : blocks) // four fill the head chunk
        p = Allocate(16000);
    auto inHead = [&](void* p) {
        return Bytes(p) > Bytes(heap_) && Bytes(p) < Bytes(heap_) + 65536;
    };
    for (void* p : blocks)
        ASSERT_TRUE(inHead(p));
    qorHeapFree(heap_, blocks[1], 0);
    void* outside = Allocate(20000);
    EXPECT_FALSE(inHead(outside)) << "no block of the head holds it";
    void* smaller = Allocate(8000);
    EXPECT_TRUE(inHead(smaller));
    qorHeapFree(heap_, smaller, 0);
    qorHeapFree(heap_, blocks[2], 0); // merges with the hole
    void* larger = Allocate(20000);
    EXPECT_TRUE(inHead(larger));
    for (void* p : {blocks[0], blocks[3], outside, larger})
        qorHeapFree(heap_, p, 0);
}

TEST_F(HeapTest, OneWhollyFreeChunkStaysInReserve) {
    std::vector<void*> blocks;
    for (int i = 0; i < 12; ++i) // three fit in a 64 KB chunk
        blocks.push_back(Allocate(20000));
    EXPECT_GE(Census(heap_).chunks, 4u);
    for (void* p : blocks)
        qorHeapFree(heap_, p, 0);
    QORHeapCensus census = Census(heap_);
    EXPECT_EQ(census.chunks, 2u);
    EXPECT_EQ(census.usedBlocks, 0u);
    for (int i = 0; i < 6; ++i)
        blocks[i] = Allocate(20000);
    EXPECT_EQ(Census(heap_).chunks, 2u) << "the reserve chunk is used before a new one";
    for (int i = 0; i < 6; ++i)
        qorHeapFree(heap_, blocks[i], 0);
}

// The index of a released chunk serves a chunk made later; nothing it held may show
// through. The first heap leaves an index of many large holes; the second lists fewer,
// smaller ones, merges two of them and asks for a block only the merged one holds.
TEST(HeapIndex, AChunkMadeAfterAnotherReleasedStartsWithAnEmptyIndex) {
    // Fills the head chunk with blocks of `size`, frees every other one of the first
    // 2 * holes, then asks for `size` bytes again, which no hole holds without room to
    // spare: the walk passes every hole and indexes the list.
    auto fragment = [](QORHEAP heap, unsigned size, unsigned holes) {
        std::vector<void*> blocks;
        auto* head = reinterpret_cast<unsigned char*>(heap);
        for (;;) {
            void* p = qorHeapAllocate(heap, size, 0);
            if (Bytes(p) < head || Bytes(p) >= head + 65536) {
                qorHeapFree(heap, p, 0);
                break;
            }
            blocks.push_back(p);
        }
        EXPECT_GE(blocks.size(), 2 * holes);
        for (unsigned i = 0; i < 2 * holes; i += 2)
            qorHeapFree(heap, blocks[i], 0);
        qorHeapFree(heap, qorHeapAllocate(heap, size, 0), 0);
        EXPECT_GE(Census(heap).indexedChunks, 1u);
        return blocks;
    };
    SetHeapSearchCheck(true);
    const std::size_t mismatchesBefore = HeapSearchMismatches();
    QORHEAP first = qorHeapCreate(0, 0, 0, nullptr);
    fragment(first, 496, 60);
    qorHeapDestroy(first);

    QORHEAP second = qorHeapCreate(0, 0, 0, nullptr);
    const std::vector<void*> blocks = fragment(second, 48, 30);
    // Blocks lie in descending order: freeing the one between the two newest holes merges
    // them into the lower one, which a search from the newest reaches first.
    qorHeapFree(second, blocks[57], 0);
    EXPECT_EQ(qorHeapAllocate(second, 160, 0), blocks[58]);
    Census(second);
    qorHeapDestroy(second);
    SetHeapSearchCheck(false);
    EXPECT_EQ(HeapSearchMismatches(), mismatchesBefore);
}

// Reallocation of b or a in the layout top, c, b, a (a last in the chunk).
// Past some megabytes of chunks the new ones come from address space offered huge pages:
// their blocks are blocks as before, zeroed on request, freed in any order, and the
// chunks of a heap freed whole leave it.
TEST_F(HeapTest, ManyChunksOfSmallBlocksBehaveAsFew) {
    constexpr unsigned kBlock = 136;
    constexpr unsigned kBlocks = (48u << 20) / kBlock;
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (unsigned i = 0; i < kBlocks; ++i) {
        void* p = Allocate(kBlock, i % 3 ? 0 : QOR_HEAP_ZERO_FILL);
        ASSERT_NE(p, nullptr);
        if (i % 3 == 0)
            ASSERT_TRUE(IsZero(p, 0, kBlock)) << i;
        Fill(p, kBlock, static_cast<unsigned char>(i));
        blocks.push_back(p);
    }
    EXPECT_GT(Census(heap_).chunks, 700u);
    for (unsigned i = 0; i < kBlocks; i += 2)
        qorHeapFree(heap_, blocks[i], 0);
    for (unsigned i = 1; i < kBlocks; i += 2)
        ASSERT_TRUE(HasFill(blocks[i], kBlock, static_cast<unsigned char>(i))) << i;
    for (unsigned i = 1; i < kBlocks; i += 2)
        qorHeapFree(heap_, blocks[i], 0);
    EXPECT_LE(Census(heap_).chunks, 2u);
}

// Blocks made together are blocks as any other: each of its rounded size, apart from every
// other, freed on its own in any order. The run is cut from a hole left among used blocks,
// from the top and from new chunks, and one block is large enough for a chunk of its own.
TEST_F(HeapTest, BlocksMadeTogetherAreEachAnOrdinaryBlock) {
    std::vector<void*> kept;
    for (int i = 0; i < 40; ++i) {
        void* p = Allocate(i % 2 ? 400 : 48);
        if (i % 2)
            qorHeapFree(heap_, p, 0);
        else
            kept.push_back(p);
    }
    std::vector<unsigned> sizes;
    for (unsigned i = 0; i < 1500; ++i)
        sizes.push_back(i == 700 ? 40000 : 1 + (i * 37) % 300);
    const std::size_t usedBefore = Census(heap_).usedBlocks;
    std::vector<void*> blocks(sizes.size());
    ASSERT_EQ(qorHeapAllocateEach(heap_, sizes.data(), unsigned(sizes.size()), blocks.data(), 0),
              sizes.size());
    EXPECT_EQ(Census(heap_).usedBlocks, usedBefore + sizes.size());
    EXPECT_GT(Census(heap_).chunks, 2u);
    std::vector<std::pair<std::uintptr_t, std::size_t>> spans;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // A block with a chunk of its own gets the whole chunk, as qorHeapAllocate gives it.
        const unsigned rounded = (std::max(sizes[i], 1u) + 15) / 16 * 16;
        if (sizes[i] < 32768)
            ASSERT_EQ(qorHeapGetLength(heap_, blocks[i]), rounded) << i;
        else
            ASSERT_GE(qorHeapGetLength(heap_, blocks[i]), rounded) << i;
        spans.push_back({reinterpret_cast<std::uintptr_t>(blocks[i]), sizes[i]});
        Fill(blocks[i], sizes[i], static_cast<unsigned char>(i));
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        ASSERT_GE(spans[i].first, spans[i - 1].first + spans[i - 1].second + 16) << i;
    std::mt19937 random(5);
    std::vector<std::size_t> freeing(sizes.size());
    for (std::size_t i = 0; i < freeing.size(); ++i)
        freeing[i] = i;
    std::shuffle(freeing.begin(), freeing.end(), random);
    for (std::size_t n = 0; n < freeing.size(); ++n) {
        const std::size_t i = freeing[n];
        ASSERT_TRUE(HasFill(blocks[i], sizes[i], static_cast<unsigned char>(i))) << i;
        qorHeapFree(heap_, blocks[i], 0);
        if (n % 100 == 0)
            ASSERT_EQ(CheckHeapBlocks(heap_), nullptr) << n;
    }
    EXPECT_EQ(Census(heap_).usedBlocks, usedBefore);
    for (void* p : kept)
        qorHeapFree(heap_, p, 0);
    EXPECT_LE(Census(heap_).chunks, 2u);
}

// Zeroes where asked, on memory that held other bytes.
TEST_F(HeapTest, BlocksMadeTogetherComeZeroedWhereAsked) {
    void* old = Allocate(4000);
    Fill(old, 4000, 3);
    qorHeapFree(heap_, old, 0);
    const unsigned sizes[] = {100, 1000, 2000};
    void* blocks[3] = {};
    ASSERT_EQ(qorHeapAllocateEach(heap_, sizes, 3, blocks, QOR_HEAP_ZERO_FILL), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(IsZero(blocks[i], 0, sizes[i])) << i;
        qorHeapFree(heap_, blocks[i], 0);
    }
}

TEST_F(HeapTest, ReallocationGrowsAndShrinksInPlaceOrMoves) {
    struct Case {
        const char* name;
        unsigned a, b;
        bool freeA, resizeA;
        unsigned size;
        int flags;
        bool inPlace;
        unsigned length; // 0: at least the size
    } cases[] = {
        {"shrink before a used block", 1000, 2000, false, false, 1000, 0, true, 2000},
        {"shrink before a used block, zero-filled", 1000, 2000, false, false, 1000, 1, true, 2000},
        {"shrink before a free block", 1000, 2000, true, false, 1000, 0, true, 1008},
        {"shrink the last block to little", 1000, 100, false, true, 200, 0, false, 208},
        {"shrink the last block a little", 8000, 100, false, true, 5000, 0, true, 8000},
        {"grow a step into the free block", 8000, 1000, true, false, 1200, 1, true, 1200},
        {"grow over most of the free block", 1000, 1000, true, false, 1800, 1, true, 2032},
        {"grow beyond the free block", 500, 1000, true, false, 3000, 0, false, 3008},
        {"grow before a used block", 1000, 1000, false, false, 1500, 1, false, 1504},
        {"grow into a chunk of its own", 1000, 1000, false, false, 40000, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QORHEAP heap = qorHeapCreate(0, 0, 0, nullptr);
        void* a = qorHeapAllocate(heap, c.a, 0);
        void* b = qorHeapAllocate(heap, c.b, 0);
        void* front = qorHeapAllocate(heap, 64, 0);
        Fill(a, c.a, 0x51);
        Fill(b, c.b, 0x17);
        Fill(front, 64, 0x33);
        if (c.freeA)
            qorHeapFree(heap, a, 0);
        void* target = c.resizeA ? a : b;
        const unsigned oldSize = c.resizeA ? c.a : c.b;
        const unsigned oldLength = qorHeapGetLength(heap, target);
        const unsigned char seed = c.resizeA ? 0x51 : 0x17;

        void* result = qorHeapReallocate(heap, target, c.size, c.flags);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result == target, c.inPlace);
        const unsigned length = qorHeapGetLength(heap, result);
        if (c.length) {
            EXPECT_EQ(length, c.length);
        } else {
            EXPECT_GE(length, c.size);
        }
        EXPECT_TRUE(HasFill(result, std::min(oldSize, c.size), seed));
        if (c.flags & QOR_HEAP_ZERO_FILL) {
            EXPECT_TRUE(IsZero(result, c.size < oldSize ? c.size : oldLength, length));
        }
        if (!c.freeA && !c.resizeA) {
            EXPECT_TRUE(HasFill(a, c.a, 0x51));
        }
        EXPECT_TRUE(HasFill(front, 64, 0x33));
        if (!c.inPlace) {
            EXPECT_EQ(qorHeapGetLength(heap, target), kInvalidLength) << "the old block is freed";
        }
        Census(heap);
        qorHeapDestroy(heap);
    }
}

// A dedicated block grown by the system must end up as a new dedicated block of that size
// would be (the plain road, which the refused resize takes), with every chunk link right.
TEST_F(HeapTest, DedicatedBlocksGrowAsIntoNewDedicatedChunks) {
    struct Case {
        const char* name;
        bool growFirst; // the chunk before the last one, else the last
        int flags;
        unsigned failures; // resizes the system refuses
    } cases[] = {
        {"the last chunk", false, 0, 0},
        {"a chunk before the last", true, 0, 0},
        {"zero-filled", true, QOR_HEAP_ZERO_FILL, 0},
        {"refused by the system", false, QOR_HEAP_ZERO_FILL, 1},
    };
    QORHEAP reference = qorHeapCreate(0, 0, 0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* first = Allocate(40000);
        void* second = Allocate(50000);
        Fill(first, 40000, 0x21);
        Fill(second, 50000, 0x43);
        void*& grown = c.growFirst ? first : second;
        const unsigned oldSize = c.growFirst ? 40000 : 50000;
        const unsigned char seed = c.growFirst ? 0x21 : 0x43;
        const unsigned oldLength = qorHeapGetLength(heap_, grown);
        for (unsigned size : {300000u, 2000000u}) {
            HostFailVirtualAlloc(c.failures);
            void* result = qorHeapReallocate(heap_, grown, size, c.flags);
            HostFailVirtualAlloc(0);
            ASSERT_NE(result, nullptr) << size;
            void* plain = qorHeapAllocate(reference, size, 0);
            EXPECT_EQ(qorHeapGetLength(heap_, result), qorHeapGetLength(reference, plain));
            qorHeapFree(reference, plain, 0);
            grown = result;
            EXPECT_TRUE(HasFill(grown, oldSize, seed));
            if (c.flags & QOR_HEAP_ZERO_FILL) {
                EXPECT_TRUE(IsZero(grown, oldLength, size));
            }
            std::memset(static_cast<unsigned char*>(grown) + oldSize, 0, size - oldSize);
            EXPECT_EQ(Census(heap_).chunks, 3u);
            EXPECT_EQ(qorVerifyHeapChain(heap_), 0);
        }
        EXPECT_TRUE(HasFill(first, 40000, 0x21));
        EXPECT_TRUE(HasFill(second, 50000, 0x43));
        qorHeapFree(heap_, first, 0);
        EXPECT_EQ(Census(heap_).chunks, 2u);
        qorHeapFree(heap_, second, 0);
        EXPECT_EQ(Census(heap_).chunks, 1u) << "a freed dedicated block leaves at once";
    }
    qorHeapDestroy(reference);
}

TEST_F(HeapTest, ReallocationOfNothingAllocatesAndToTheSameSizeKeepsTheBlock) {
    void* p = qorHeapReallocate(heap_, nullptr, 40, QOR_HEAP_ZERO_FILL);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsZero(p, 0, 48));
    EXPECT_EQ(qorHeapReallocate(heap_, p, 33, 0), p);
    EXPECT_EQ(qorHeapGetLength(heap_, p), 48u);
    qorHeapFree(heap_, p, 0);
}

TEST_F(HeapTest, GlobalFlagWordJoinsEveryCall) {
    void* dirty = Allocate(256);
    std::memset(dirty, 0xAB, 256);
    qorHeapFree(heap_, dirty, 0);
    EXPECT_EQ(qorHeapSetGlobalFlag(QOR_HEAP_ZERO_FILL), 0);
    EXPECT_EQ(qorHeapGetGlobalFlag(), QOR_HEAP_ZERO_FILL);
    void* clean = Allocate(256);
    EXPECT_EQ(clean, dirty) << "the same place is handed out again";
    EXPECT_TRUE(IsZero(clean, 0, 256));
    EXPECT_EQ(qorHeapSetGlobalFlag(0), QOR_HEAP_ZERO_FILL);
    qorHeapFree(heap_, clean, 0);
}

TEST_F(HeapTest, DumpListsUsedBlocksUpToTheLineLimit) {
    {
        kmwtest::DebugOutputCapture empty;
        qorHeapDump(heap_, 100);
        EXPECT_EQ(empty.Text(), "");
    }
    std::vector<void*> blocks;
    for (int i = 0; i < 150; ++i)
        blocks.push_back(Allocate(i % 2 ? 8 : 20));
    for (int i = 0; i < 16; ++i)
        Bytes(blocks[148])[i] = static_cast<unsigned char>(i * 17);
    kmwtest::DebugOutputCapture capture;
    qorHeapDump(heap_, 100);
    std::istringstream text(capture.Text());
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(line, "QOR の解放されていないメモリブロックがあります");
    const std::regex blockLine("block [0-9A-F]{16}H \\((16|32) bytes\\) :( [0-9A-F]{2}){16}");
    int count = 0;
    while (std::getline(text, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, blockLine)) << line;
    }
    EXPECT_EQ(count, 100);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "block %016" PRIXPTR "H (32 bytes) : 00 11 22 33 44 55 66 77 88 99 AA BB CC "
                  "DD EE FF\n",
                  reinterpret_cast<std::uintptr_t>(blocks[148]));
    EXPECT_NE(capture.Text().find(expected), std::string::npos) << expected;
    for (void* p : blocks)
        qorHeapFree(heap_, p, 0);
}

TEST_F(HeapTest, VerifyFindsABrokenChunkChain) {
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i) // two fit in a 64 KB chunk
        blocks.push_back(Allocate(30000));
    ASSERT_GE(Census(heap_).chunks, 3u);
    EXPECT_EQ(qorVerifyHeapChain(heap_), 0);
    // The chunk header starts with its next and previous links.
    auto** second = *reinterpret_cast<void***>(heap_);
    void* savedPrev = second[1];
    second[1] = second;
    EXPECT_EQ(qorVerifyHeapChain(heap_), 1);
    second[1] = savedPrev;
    EXPECT_EQ(qorVerifyHeapChain(heap_), 0);
    for (void* p : blocks)
        qorHeapFree(heap_, p, 0);
}

TEST_F(HeapTest, LockHoldsOtherThreadsOffAndNests) {
    qorHeapLock(heap_);
    qorHeapLock(heap_);
    std::atomic<bool> done{false};
    std::thread other([&] {
        qorHeapFree(heap_, qorHeapAllocate(heap_, 32, 0), 0);
        done = true;
    });
    Sleep(50);
    qorHeapUnlock(heap_);
    Sleep(20);
    EXPECT_FALSE(done) << "the lock is still held once";
    qorHeapUnlock(heap_);
    other.join();
    EXPECT_TRUE(done);
}

TEST(SubHeap, TakesItsChunksFromTheParentAndKeepsItAlive) {
    QORHEAP parent = qorHeapCreate(0, 0, 0, nullptr);
    QORHEAP child = qorHeapCreate(4096, 4096, QOR_HEAP_NO_LOCK, parent);
    QORHEAP sibling = qorHeapCreate(4096, 0, 0, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(Census(parent).usedBlocks, 2u) << "each sub-heap's first chunk";
    EXPECT_EQ(qorHeapGetLength(parent, child), 4096u);

    void* large = qorHeapAllocate(child, 10000, 0);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(Census(child).chunks, 2u) << "a sub-heap has no chunks of its own for large blocks";
    QORHeapCensus parentCensus = Census(parent);
    EXPECT_EQ(parentCensus.usedBlocks, 3u);
    EXPECT_EQ(parentCensus.usedBytes, 4096u + 4096u + 12288u);

    qorHeapDestroy(parent); // the sub-heaps still hold it
    void* more = qorHeapAllocate(child, 3000, QOR_HEAP_ZERO_FILL);
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(IsZero(more, 0, 3000));
    qorHeapFree(child, large, 0);
    qorHeapDestroy(child);
    EXPECT_EQ(Census(parent).usedBlocks, 1u) << "the sub-heap's chunks went back";
    qorHeapDestroy(sibling); // the last reference: the parent goes too
}

// With the library closed, nothing of its own is on the global heap.
class GlobalHeap : public kmwtest::ClosedLibraryTest {};

TEST_F(GlobalHeap, IsMadeOnFirstUseAndListsItsLeaksWhenFreed) {
    void* p = qorHeapAllocate(nullptr, 40, 0);
    ASSERT_NE(p, nullptr);
    QORHEAP global = qorGetGlobalHeap();
    EXPECT_EQ(Census(global).usedBlocks, 1u);
    EXPECT_EQ(qorHeapGetLength(nullptr, p), 48u);
    std::memset(p, 0x5A, 48);
    kmwtest::DebugOutputCapture capture;
    qorFreeGlobalHeap();
    EXPECT_NE(capture.Text().find("QOR の解放されていないメモリブロックがあります\n"),
              std::string::npos);
    EXPECT_NE(capture.Text().find("(48 bytes) : 5A 5A"), std::string::npos);
    qorFreeGlobalHeap(); // nothing left to free
    void* q = qorHeapAllocate(nullptr, 16, 0);
    EXPECT_EQ(Census(qorGetGlobalHeap()).usedBlocks, 1u) << "a new global heap";
    qorHeapFree(nullptr, q, 0);
}

// ---- exhausted memory ----

struct HookState {
    std::vector<int> attempts;
    int answer;
} g_hookState;

int RecordingHook(int attempt) {
    g_hookState.attempts.push_back(attempt);
    return g_hookState.answer;
}

TEST(HeapNoMemory, HookFlagOrMessageBoxDecideWhetherToRetry) {
    struct Case {
        const char* name;
        bool hook;
        int hookAnswer;
        unsigned failures;
        int callFlags, globalFlags, boxAnswer;
        bool succeeds;
        std::vector<int> attempts;
        bool prompted;
    } cases[] = {
        {"hook answers 0: retry", true, 0, 2, 0, 0, 0, true, {0, 1}, false},
        {"hook answers IDYES: retry", true, IDYES, 1, 0, 0, 0, true, {0}, false},
        {"hook answers 1: give up", true, 1, 1, 0, 0, 0, false, {0}, false},
        {"hook ignores flag 4", true, 0, 1, QOR_HEAP_NO_PROMPT, 0, 0, true, {0}, false},
        {"flag 4 gives up silently", false, 0, 1, QOR_HEAP_NO_PROMPT, 0, IDYES, false, {}, false},
        {"global flag 4 too", false, 0, 1, 0, QOR_HEAP_NO_PROMPT, IDYES, false, {}, false},
        {"box answered Yes: retry", false, 0, 2, 0, 0, IDYES, true, {}, true},
        {"box answered No: give up", false, 0, 1, 0, 0, IDNO, false, {}, true},
    };
    QORHEAP heap = qorHeapCreate(0, 0, 0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_hookState = {{}, c.hookAnswer};
        qorHeapHookNoMemory(c.hook ? &RecordingHook : nullptr);
        qorHeapSetGlobalFlag(c.globalFlags);
        HostSetMessageBoxAnswer(c.boxAnswer);
        HostFailVirtualAlloc(c.failures);
        ::testing::internal::CaptureStderr();
        void* p = qorHeapAllocate(heap, 40000, c.callFlags); // needs a chunk of its own
        const std::string err = ::testing::internal::GetCapturedStderr();
        HostFailVirtualAlloc(0);
        EXPECT_EQ(p != nullptr, c.succeeds);
        EXPECT_EQ(g_hookState.attempts, c.attempts);
        const bool prompted =
            err.find("◆ QOR メモリアロケーション ◆\nメモリ確保に失敗しました。\n他の"
                     "アプリケーションで使用しているメモリを解放してください。\n"
                     "メモリ確保を再実行しますか？") != std::string::npos;
        EXPECT_EQ(prompted, c.prompted) << err;
        qorHeapFree(heap, p, 0);
    }
    qorHeapHookNoMemory(nullptr);
    qorHeapSetGlobalFlag(0);
    HostSetMessageBoxAnswer(0);
    Census(heap);
    qorHeapDestroy(heap);
}

TEST(HeapNoMemory, FailedCreationOrGrowthLeavesBlocksAsTheyWere) {
    HostFailVirtualAlloc(1);
    EXPECT_EQ(qorHeapCreate(0, 0, QOR_HEAP_NO_PROMPT, nullptr), nullptr);
    QORHEAP heap = qorHeapCreate(0, 0, QOR_HEAP_NO_PROMPT, nullptr);
    void* p = qorHeapAllocate(heap, 1000, 0);
    Fill(p, 1000, 9);
    HostFailVirtualAlloc(1);
    EXPECT_EQ(qorHeapReallocate(heap, p, 50000, 0), nullptr);
    EXPECT_TRUE(HasFill(p, 1000, 9));
    EXPECT_EQ(qorHeapGetLength(heap, p), 1008u);
    qorHeapFree(heap, p, 0);
    EXPECT_EQ(Census(heap).usedBlocks, 0u);
    qorHeapDestroy(heap);
}

// A hook may start the process's first thread in the middle of a call that has left the
// heap's lock alone so far: the call takes it before the hook runs and keeps it to its end,
// for a sub-heap whose chunk comes from its parent both heaps' locks.
struct FirstThreadHook {
    QORHEAP heaps[2] = {}; // the parent, the sub-heap
    std::thread threads[2];
    std::atomic<bool> served[2] = {false, false};
    bool servedDuringHook = false;
} g_firstThread;

int StartFirstThreadHook(int) {
    FirstThreadHook& s = g_firstThread;
    for (int h = 0; h < 2; ++h)
        s.threads[h] = std::thread([&s, h] {
            qorHeapFree(s.heaps[h], qorHeapAllocate(s.heaps[h], 16, 0), 0);
            s.served[h] = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.servedDuringHook = s.served[0] || s.served[1];
    return 1; // give up
}

// The sub-heap's call that runs the hook, and what the threads it started saw.
void ExpectHookThreadsToWaitForTheCall() {
    FirstThreadHook& s = g_firstThread;
    s.heaps[0] = qorHeapCreate(0, 0, 0, nullptr);
    s.heaps[1] = qorHeapCreate(4096, 4096, 0, s.heaps[0]);
    qorHeapHookNoMemory(&StartFirstThreadHook);
    HostFailVirtualAlloc(1);
    // The sub-heap's new chunk is a block of the parent's large enough for its own chunk.
    EXPECT_EQ(qorHeapAllocate(s.heaps[1], 40000, 0), nullptr);
    HostFailVirtualAlloc(0);
    qorHeapHookNoMemory(nullptr);
    for (std::thread& thread : s.threads) {
        ASSERT_TRUE(thread.joinable()) << "the hook ran";
        thread.join();
    }
    EXPECT_FALSE(s.servedDuringHook);
    EXPECT_TRUE(s.served[0] && s.served[1]);
    qorHeapDestroy(s.heaps[1]);
    Census(s.heaps[0]);
    qorHeapDestroy(s.heaps[0]);
}

TEST(HeapNoMemory, ThreadStartedByTheHookWaitsForTheCallToEnd) {
    if (!HostIsSingleThreaded() && kmwtest::RanInFreshProcess())
        return;
    if (!HostIsSingleThreaded())
        GTEST_SKIP() << "even a fresh process has a second thread";
    ExpectHookThreadsToWaitForTheCall();
}

// The same once an earlier thread has come and gone: the call leaves the locks alone as the
// heaps' one user, not as the process's one thread.
TEST(HeapNoMemory, ThreadStartedByTheHookWaitsForTheOneUsersCallToEnd) {
    if (kmwtest::RanInFreshProcess())
        return;
    std::thread([] { qorHeapFree(nullptr, qorHeapAllocate(nullptr, 16, 0), 0); }).join();
    qorHeapFree(nullptr, qorHeapAllocate(nullptr, 16, 0), 0);
    ASSERT_FALSE(HostIsSingleThreaded());
    ASSERT_TRUE(HeapCallsLeaveTheLock());
    ExpectHookThreadsToWaitForTheCall();
}

// ---- threads coming and going ----

struct ChurnShared {
    QORHEAP heap = nullptr;
    std::atomic<int> faults{0};
};

// A short life on the heap (and the global heap): blocks made, filled, checked and freed.
void ChurnOnce(ChurnShared& shared, unsigned seed) {
    void* blocks[24];
    unsigned sizes[24];
    for (unsigned i = 0; i < 24; ++i) {
        sizes[i] = 16 + (seed * 37 + i * 53) % 3000;
        blocks[i] = qorHeapAllocate(i % 4 ? shared.heap : nullptr, sizes[i], 0);
        if (!blocks[i]) {
            ++shared.faults;
            return;
        }
        Fill(blocks[i], sizes[i], static_cast<unsigned char>(seed + i));
    }
    for (unsigned i = 0; i < 24; ++i) {
        if (!HasFill(blocks[i], sizes[i], static_cast<unsigned char>(seed + i)))
            ++shared.faults;
        qorHeapFree(i % 4 ? shared.heap : nullptr, blocks[i], 0);
    }
}

DWORD HostedChurn(LPVOID argument) {
    auto* shared = static_cast<ChurnShared*>(argument);
    ChurnOnce(*shared, 99);
    return 0;
}

// Threads start (through the host layer and directly), use the heap and end while another
// thread allocates, grows and frees in it all along: no block loses its bytes, the heap
// stays whole, and once the others have ended the thread left skips the lock again. In a
// fresh process, so that no thread of another test is still among the heap's users.
TEST(HeapThreads, ThreadsComingAndGoingBesideOneThatAllocates) {
    if (kmwtest::RanInFreshProcess())
        return;
    ChurnShared shared;
    shared.heap = qorHeapCreate(0, 0, 0, nullptr);
    std::atomic<bool> starting{true};
    std::thread starter([&] {
        for (unsigned round = 0; round < 150; ++round) {
            HANDLE hosted = CreateThread(nullptr, 0, &HostedChurn, &shared, 0, nullptr);
            std::thread direct(ChurnOnce, std::ref(shared), round);
            if (hosted) {
                WaitForSingleObject(hosted, INFINITE);
                CloseHandle(hosted);
            } else {
                ++shared.faults;
            }
            direct.join();
        }
        starting = false;
    });
    struct Held {
        void* block;
        unsigned size;
        unsigned char seed;
    };
    std::vector<Held> held;
    std::mt19937 random(5);
    unsigned steps = 0;
    for (; starting || steps < 20000; ++steps) {
        const unsigned pick = random() % 8;
        if (held.size() < 300 && (held.size() < 20 || pick < 4)) {
            const unsigned size = 16 + random() % 2000;
            void* block = qorHeapAllocate(shared.heap, size, 0);
            ASSERT_NE(block, nullptr);
            Fill(block, size, static_cast<unsigned char>(steps));
            held.push_back({block, size, static_cast<unsigned char>(steps)});
            continue;
        }
        const std::size_t at = random() % held.size();
        Held& h = held[at];
        ASSERT_TRUE(HasFill(h.block, h.size, h.seed)) << "step " << steps;
        if (pick == 7) { // grown or shrunk, kept
            const unsigned size = 16 + random() % 4000;
            void* moved = qorHeapReallocate(shared.heap, h.block, size, 0);
            ASSERT_NE(moved, nullptr);
            h = {moved, size, static_cast<unsigned char>(steps)};
            Fill(moved, size, h.seed);
            continue;
        }
        qorHeapFree(shared.heap, h.block, 0);
        h = held.back();
        held.pop_back();
    }
    starter.join();
    EXPECT_EQ(shared.faults, 0);
    for (const Held& h : held) {
        EXPECT_TRUE(HasFill(h.block, h.size, h.seed));
        qorHeapFree(shared.heap, h.block, 0);
    }
    EXPECT_EQ(Census(shared.heap).usedBlocks, 0u);
    EXPECT_FALSE(HostIsSingleThreaded());
    qorHeapFree(shared.heap, qorHeapAllocate(shared.heap, 16, 0), 0);
    EXPECT_TRUE(HeapCallsLeaveTheLock()) << "the one user left";
    qorHeapDestroy(shared.heap);
}

// ---- stack heap ----

TEST(StackHeap, AllocatesInSixteensAndLeavesBackToAMark) {
    QORSTACKHEAP stack = qorStackHeapCreate(0, 0, 0);
    ASSERT_NE(stack, nullptr);
    auto* first = Bytes(qorStackHeapAllocate(stack, 10));
    auto* second = Bytes(qorStackHeapAllocate(stack, 20));
    auto* third = Bytes(qorStackHeapAllocate(stack, 30));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 16, 0u);
    EXPECT_EQ(second, first + 16);
    EXPECT_EQ(third, second + 32);
    qorStackHeapLeave(stack, second + 8); // not 16-aligned: ignored
    qorStackHeapLeave(stack, third + 32); // past the used part: ignored
    EXPECT_EQ(Bytes(qorStackHeapAllocate(stack, 1)), third + 32);
    qorStackHeapLeave(stack, second);
    EXPECT_EQ(Bytes(qorStackHeapAllocate(stack, 16)), second) << "used bytes back to 16";
    qorStackHeapDestroy(stack);
}

TEST(StackHeap, ExtendsWithNewBlocksAndFreeReturnsToTheFirst) {
    QORSTACKHEAP stack = qorStackHeapCreate(100, 8192, 0); // one 4 KB block
    auto* first = Bytes(qorStackHeapAllocate(stack, 4000));
    std::memset(first, 1, 4000);
    auto* extended = Bytes(qorStackHeapAllocate(stack, 100)); // 4048 bytes fit in the first
    ASSERT_NE(extended, nullptr);
    EXPECT_TRUE(extended < first || extended >= first + 4096);
    std::memset(extended, 2, 100);
    auto* huge = Bytes(qorStackHeapAllocate(stack, 100000)); // larger than the growth size
    ASSERT_NE(huge, nullptr);
    std::memset(huge, 3, 100000);
    qorStackHeapLeave(stack, extended); // not in the current block: ignored
    auto* next = Bytes(qorStackHeapAllocate(stack, 16));
    EXPECT_EQ(next, huge + 100000);
    qorStackHeapFree(stack);
    EXPECT_EQ(Bytes(qorStackHeapAllocate(stack, 16)), first);
    HostFailVirtualAlloc(1);
    EXPECT_EQ(qorStackHeapAllocate(stack, 8000), nullptr);
    EXPECT_NE(qorStackHeapAllocate(stack, 8000), nullptr);
    qorStackHeapDestroy(stack);
    HostFailVirtualAlloc(1);
    EXPECT_EQ(qorStackHeapCreate(0, 0, 0), nullptr);
}

} // namespace

// A block large enough for a chunk of its own comes from pages just mapped, which are not
// filled again; one carved from a chunk whose memory was used before is.
TEST(HeapZeroFill, LargeAndReusedBlocksComeZeroed) {
    QORHEAP heap = qorHeapCreate(64 * 1024, 64 * 1024, QOR_HEAP_ZERO_FILL, nullptr);
    ASSERT_NE(heap, nullptr);
    for (unsigned size : {1u << 20, 1000u, 1u << 20, 1000u}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<unsigned char*>(qorHeapAllocate(heap, size, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(IsZero(p, 0, qorHeapGetLength(heap, p)));
        std::memset(p, 0xA5, size);
        qorHeapFree(heap, p, 0);
    }
    qorHeapDestroy(heap);
}
