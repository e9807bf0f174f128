// Random allocate, reallocate and free sequences against a shadow model of the live
// blocks: every block keeps a fill byte of its own over its whole size, so a block that
// overlaps another, loses bytes in a move or is handed out twice shows up when checked.
#include "runtime/QORHeap.h"

// While the heap's search check is on: the searches answered by an earlier one that found
// nothing in the same, unchanged chunk (kept out of the header, which much of the tree reads).
std::size_t HeapFailedSearchesReused();

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

class ShadowModel {
public:
    ShadowModel(QORHEAP heap, std::uint64_t seed, std::size_t maxLive, bool ownsHeap,
                unsigned largest = 102400)
        : heap_(heap), random_(seed), maxLive_(maxLive), ownsHeap_(ownsHeap), largest_(largest) {}

    // Runs `count` operations; false (after reporting) on the first discrepancy.
    bool Run(int count) {
        for (int i = 1; i <= count; ++i) {
            if (!Step())
                return false;
            if (i % 64 == 0 && qorVerifyHeapChain(heap_) != 0)
                return Fail("the chunk chain is broken");
            if (i % 4096 == 0 && !CheckWholeHeap())
                return false;
        }
        return CheckWholeHeap();
    }

    bool FreeAll() {
        while (!live_.empty())
            if (!Free(live_.size() - 1))
                return false;
        return CheckWholeHeap();
    }

private:
    struct Block {
        unsigned char* data;
        unsigned size;
        unsigned char fill;
    };

    static bool AllAre(const unsigned char* p, std::size_t from, std::size_t to,
                       unsigned char value) {
        if (to <= from)
            return true;
        return p[from] == value && std::memcmp(p + from, p + from + 1, to - from - 1) == 0;
    }

    bool Fail(const std::string& what) {
        ADD_FAILURE() << what << " (after " << operations_ << " operations, " << live_.size()
                      << " live blocks)";
        return false;
    }

    // Sizes from 0 to the largest, every scale of size equally often.
    unsigned RandomSize() {
        std::uniform_real_distribution<double> exponent(0.0, std::log(largest_ + 1.0));
        return static_cast<unsigned>(std::exp(exponent(random_))) - 1;
    }
    int RandomFlags() { return random_() % 8 == 0 ? QOR_HEAP_ZERO_FILL : 0; }

    bool CheckLength(void* p, unsigned size) {
        if (reinterpret_cast<std::uintptr_t>(p) % 16 != 0)
            return Fail("a block is not 16-aligned");
        const unsigned length = qorHeapGetLength(heap_, p);
        if (length == 0xFFFFFFFFu || length < std::max(size, 1u) || length % 16 != 0)
            return Fail("a block has a wrong length");
        return true;
    }

    bool CheckWholeHeap() {
        QORHeapCensus census{};
        if (const char* fault = CheckHeapBlocks(heap_, &census))
            return Fail(fault);
        if (ownsHeap_ && census.usedBlocks != live_.size())
            return Fail("the heap's used blocks differ from the live blocks");
        return true;
    }

    bool Allocate() {
        const unsigned size = RandomSize();
        const int flags = RandomFlags();
        auto* p = static_cast<unsigned char*>(qorHeapAllocate(heap_, size, flags));
        if (!p)
            return Fail("allocation failed");
        if (!CheckLength(p, size))
            return false;
        if ((flags & QOR_HEAP_ZERO_FILL) && !AllAre(p, 0, qorHeapGetLength(heap_, p), 0))
            return Fail("a zero-filled block is not zero");
        Block block{p, size, static_cast<unsigned char>(random_())};
        std::memset(p, block.fill, size);
        live_.push_back(block);
        return true;
    }

    bool Reallocate(std::size_t index) {
        Block& block = live_[index];
        const unsigned oldLength = qorHeapGetLength(heap_, block.data);
        const unsigned size = RandomSize();
        const int flags = RandomFlags();
        auto* p = static_cast<unsigned char*>(qorHeapReallocate(heap_, block.data, size, flags));
        if (!p)
            return Fail("reallocation failed");
        if (!CheckLength(p, size))
            return false;
        if (!AllAre(p, 0, std::min(size, block.size), block.fill))
            return Fail("reallocation lost bytes");
        if ((flags & QOR_HEAP_ZERO_FILL) && !AllAre(p, oldLength, size, 0))
            return Fail("reallocation did not zero the added bytes");
        block.data = p;
        block.size = size;
        std::memset(p, block.fill, size);
        return true;
    }

    bool Free(std::size_t index) {
        const Block block = live_[index];
        if (!AllAre(block.data, 0, block.size, block.fill))
            return Fail("a block's bytes changed while it was live");
        qorHeapFree(heap_, block.data, 0);
        live_[index] = live_.back();
        live_.pop_back();
        return true;
    }

    bool Step() {
        ++operations_;
        const unsigned choice = random_() % 10;
        if (live_.empty() || (choice < 4 && live_.size() < maxLive_))
            return Allocate();
        const std::size_t index = random_() % live_.size();
        if (choice < 7) {
            if (!AllAre(live_[index].data, 0, live_[index].size, live_[index].fill))
                return Fail("a block's bytes changed while it was live");
            return Reallocate(index);
        }
        return Free(index);
    }

    QORHEAP heap_;
    std::mt19937_64 random_;
    std::size_t maxLive_;
    bool ownsHeap_;
    unsigned largest_;
    std::vector<Block> live_;
    long operations_ = 0;
};

TEST(HeapSlow, QuarterMillionOperationsMatchAShadowModel) {
    QORHEAP heap = qorHeapCreate(0, 0, 0, nullptr);
    ShadowModel model(heap, 0x5EED0001, 1500, true);
    EXPECT_TRUE(model.Run(250000));
    EXPECT_TRUE(model.FreeAll());
    QORHeapCensus census{};
    EXPECT_EQ(CheckHeapBlocks(heap, &census), nullptr);
    EXPECT_LE(census.chunks, 2u) << "the head and at most one chunk in reserve";
    qorHeapDestroy(heap);
}

TEST(HeapSlow, SubHeapWithoutLockMatchesAShadowModel) {
    QORHEAP parent = qorHeapCreate(0, 0, 0, nullptr);
    QORHEAP heap = qorHeapCreate(16384, 8192, QOR_HEAP_NO_LOCK, parent);
    ShadowModel model(heap, 0x5EED0002, 400, true);
    EXPECT_TRUE(model.Run(200000));
    EXPECT_TRUE(model.FreeAll());
    qorHeapDestroy(heap);
    QORHeapCensus census{};
    EXPECT_EQ(CheckHeapBlocks(parent, &census), nullptr);
    EXPECT_EQ(census.usedBlocks, 0u) << "every chunk went back to the parent";
    qorHeapDestroy(parent);
}

// Every search of an indexed free list also runs the plain walk, which must find the same
// block and leave the same hint; small blocks make the long lists, the wider mixes the
// moves and merges, and the small chunks of a sub-heap renumber their index often. A
// search that an earlier failed one answers is held to the plain walk too.
TEST(HeapSlow, IndexedSearchTakesTheBlockThePlainWalkTakes) {
    struct Case {
        unsigned initialSize, growSize, largest;
        bool subHeap;
    } cases[] = {{0, 0, 300, false},
                 {0, 0, 4000, false},
                 {0, 0, 102400, false},
                 {8192, 8192, 300, true},
                 {65536, 0, 300, true}};
    SetHeapSearchCheck(true);
    const std::size_t mismatchesBefore = HeapSearchMismatches();
    const std::size_t reusedBefore = HeapFailedSearchesReused();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "largest " << c.largest << ", sub-heap " << c.subHeap);
        QORHEAP parent = c.subHeap ? qorHeapCreate(0, 0, 0, nullptr) : nullptr;
        QORHEAP heap = qorHeapCreate(c.initialSize, c.growSize, 0, parent);
        ShadowModel model(heap, 0x5EED0200 + c.largest, 1500, true, c.largest);
        EXPECT_TRUE(model.Run(60000));
        QORHeapCensus census{};
        EXPECT_EQ(CheckHeapBlocks(heap, &census), nullptr);
        EXPECT_GT(census.indexedChunks, 0u) << "no list grew long enough to be indexed";
        EXPECT_TRUE(model.FreeAll());
        qorHeapDestroy(heap);
        qorHeapDestroy(parent);
    }
    SetHeapSearchCheck(false);
    EXPECT_EQ(HeapSearchMismatches(), mismatchesBefore);
    EXPECT_GT(HeapFailedSearchesReused(), reusedBefore) << "no failed search was reused";
}

TEST(HeapSlow, EightThreadsShareOneLockedHeap) {
    QORHEAP heap = qorHeapCreate(0, 0, 0, nullptr);
    std::vector<std::thread> threads;
    std::vector<char> passed(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ShadowModel model(heap, 0x5EED0100 + t, 200, false);
            passed[t] = model.Run(40000) && model.FreeAll();
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_TRUE(passed[t]) << "thread " << t;
    QORHeapCensus census{};
    EXPECT_EQ(CheckHeapBlocks(heap, &census), nullptr);
    EXPECT_EQ(census.usedBlocks, 0u);
    qorHeapDestroy(heap);
}

} // namespace
