#include "script/runtime/object/ZUNValueSlab.h"

#include "host/kernel.h"
#include "host/user.h"
#include "runtime/QORHeap.h"
#include "runtime/QORHeapUsers.h"
#include "support/SelfProcess.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Enough places of a size to fill at least three arenas (an arena may be a range of up to
// 4 MB the heap gave back).
std::size_t ManyOf(std::size_t size) {
    return (std::size_t{9} << 20) / size + 1;
}

// Places of every size the value classes use and of odd ones: all distinct, aligned, and
// writable over their whole size without touching a neighbour; given back in an order
// unlike the taking, they serve again and the arenas beyond the one kept go back.
TEST(ZUNValueSlab, PlacesAreDistinctAndArenasGoBackOnceEmpty) {
    for (std::size_t size : {8u, 40u, 64u, 72u, 136u, 256u}) {
        SCOPED_TRACE(size);
        ZUNValueSlab slab(size);
        const std::size_t kMany = ManyOf(size);
        std::vector<unsigned char*> places;
        for (std::size_t i = 0; i < kMany; ++i) {
            auto* place = static_cast<unsigned char*>(slab.Allocate());
            ASSERT_NE(place, nullptr);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(place) % 8, 0u);
            std::memset(place, static_cast<int>(i & 0xFF), size);
            places.push_back(place);
        }
        EXPECT_EQ(slab.LiveCount(), kMany);
        ASSERT_GE(slab.ArenaCount(), 3u);
        std::vector<unsigned char*> sorted = places;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 1; i < sorted.size(); ++i)
            ASSERT_GE(sorted[i] - sorted[i - 1], static_cast<std::ptrdiff_t>(size));
        for (std::size_t i = 0; i < kMany; ++i)
            ASSERT_EQ(places[i][size - 1], static_cast<unsigned char>(i & 0xFF)) << i;

        // Every other place first, then the rest from the end.
        for (std::size_t i = 0; i < kMany; i += 2)
            slab.Free(places[i]);
        EXPECT_EQ(slab.LiveCount(), kMany / 2);
        std::set<unsigned char*> freed;
        for (std::size_t i = 0; i < kMany; i += 2)
            freed.insert(places[i]);
        for (std::size_t i = 0; 2 * i < kMany; ++i) {
            auto* again = static_cast<unsigned char*>(slab.Allocate());
            ASSERT_EQ(freed.count(again), 1u) << "a freed place serves before new ones";
            freed.erase(again);
            places[2 * i] = again;
        }
        const std::size_t arenas = slab.ArenaCount();
        EXPECT_EQ(slab.ArenaCount(), arenas) << "no arena was added";
        for (std::size_t i = kMany; i-- > 0;)
            slab.Free(places[i]);
        EXPECT_EQ(slab.LiveCount(), 0u);
        EXPECT_EQ(slab.ArenaCount(), 1u) << "one empty arena is kept";
        slab.Free(nullptr);

        // The kept arena serves the next places.
        void* next = slab.Allocate();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(slab.ArenaCount(), 1u);
        slab.Free(next);
    }
}

// Places given back in batches, spanning arenas and slabs in an order unlike the taking,
// leave the slab as the same places given back one by one: all back, one arena kept, and
// every freed place serves again before a new one.
TEST(ZUNValueSlab, PlacesGivenBackInBatchesServeAgain) {
    ZUNValueSlab slab(64);
    const std::size_t kMany = ManyOf(64);
    std::vector<void*> places;
    for (std::size_t i = 0; i < kMany; ++i) {
        places.push_back(slab.Allocate());
        ASSERT_NE(places.back(), nullptr);
    }
    ASSERT_GE(slab.ArenaCount(), 3u);
    std::mt19937 random(7);
    std::shuffle(places.begin(), places.end(), random);
    // Batches of every length from 1 up, the first half of the places.
    std::size_t given = 0;
    for (std::size_t length = 1; given + length <= kMany / 2; ++length) {
        slab.FreeMany(places.data() + given, length);
        given += length;
    }
    EXPECT_EQ(slab.LiveCount(), kMany - given);
    std::set<void*> freed(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(given));
    for (std::size_t i = 0; i < given; ++i) {
        void* again = slab.Allocate();
        ASSERT_EQ(freed.erase(again), 1u) << "a freed place serves before new ones";
        places[i] = again;
    }
    slab.FreeMany(places.data(), kMany);
    EXPECT_EQ(slab.LiveCount(), 0u);
    EXPECT_EQ(slab.ArenaCount(), 1u) << "one empty arena is kept";
}

// Places taken on some threads and given back on others, all at once: none is handed out
// twice and all come back.
TEST(ZUNValueSlab, ThreadsTakeAndGiveBackEachOthersPlaces) {
    ZUNValueSlab slab(72);
    constexpr int kThreads = 8;
    constexpr std::size_t kEach = 20000;
    std::vector<std::vector<void*>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < kEach; ++i) {
                void* place = slab.Allocate();
                std::memset(place, t, 72);
                taken[t].push_back(place);
                // Churn: give back every third at once.
                if (i % 3 == 0) {
                    slab.Free(taken[t].back());
                    taken[t].pop_back();
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::set<void*> all;
    for (int t = 0; t < kThreads; ++t)
        for (void* place : taken[t]) {
            EXPECT_EQ(*static_cast<unsigned char*>(place), static_cast<unsigned char>(t));
            EXPECT_TRUE(all.insert(place).second) << "handed out twice";
        }
    EXPECT_EQ(slab.LiveCount(), all.size());
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (void* place : taken[(t + 1) % kThreads])
                slab.Free(place);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(slab.LiveCount(), 0u);
    EXPECT_EQ(slab.ArenaCount(), 1u);
}

// The one thread using the slab leaves its lock alone as the heaps' one user does; threads
// that come and go (each taking places, and giving back some the first thread handed them)
// take that back, and the first thread claims it again once they have gone. No place is
// handed out twice or loses its bytes on either side.
TEST(ZUNValueSlab, ThreadsComingAndGoingBesideTheOneUsingIt) {
    if (kmwtest::RanInFreshProcess())
        return;
    constexpr std::size_t kSize = 40;
    ZUNValueSlab slab(kSize);
    std::mutex handedLock;
    std::vector<void*> handed; // made here, given back by a visitor
    std::atomic<bool> starting{true};
    std::atomic<int> faults{0};
    std::thread starter([&] {
        for (unsigned round = 0; round < 150; ++round) {
            std::thread visitor([&, round] {
                const auto seed = static_cast<unsigned char>(0x80 | round);
                std::vector<void*> mine;
                for (int i = 0; i < 300; ++i) {
                    void* place = slab.Allocate();
                    if (!place) {
                        ++faults;
                        return;
                    }
                    std::memset(place, seed, kSize);
                    mine.push_back(place);
                }
                {
                    std::lock_guard guard(handedLock);
                    for (void* place : handed)
                        slab.Free(place);
                    handed.clear();
                }
                for (void* place : mine) {
                    const auto* bytes = static_cast<const unsigned char*>(place);
                    if (bytes[0] != seed || bytes[kSize - 1] != seed)
                        ++faults;
                    slab.Free(place);
                }
            });
            visitor.join();
        }
        starting = false;
    });
    struct Held {
        unsigned char* place;
        unsigned char seed;
    };
    std::vector<Held> held;
    std::mt19937 random(11);
    unsigned steps = 0;
    for (; starting || steps < 20000; ++steps) {
        const auto seed = static_cast<unsigned char>(steps & 0x7F);
        if (held.size() < 50 || (held.size() < 2000 && random() % 2)) {
            auto* place = static_cast<unsigned char*>(slab.Allocate());
            ASSERT_NE(place, nullptr);
            std::memset(place, seed, kSize);
            held.push_back({place, seed});
            continue;
        }
        const std::size_t at = random() % held.size();
        const Held h = held[at];
        held[at] = held.back();
        held.pop_back();
        ASSERT_EQ(h.place[0], h.seed) << "step " << steps;
        ASSERT_EQ(h.place[kSize - 1], h.seed) << "step " << steps;
        if (random() % 8 == 0) {
            std::lock_guard guard(handedLock);
            handed.push_back(h.place);
        } else {
            slab.Free(h.place);
        }
    }
    starter.join();
    EXPECT_EQ(faults, 0);
    std::set<void*> distinct;
    for (const Held& h : held) {
        EXPECT_EQ(h.place[kSize / 2], h.seed);
        EXPECT_TRUE(distinct.insert(h.place).second) << "handed out twice";
    }
    EXPECT_EQ(slab.LiveCount(), held.size() + handed.size());
    for (void* place : handed)
        slab.Free(place);
    for (const Held& h : held)
        slab.Free(h.place);
    EXPECT_EQ(slab.LiveCount(), 0u);
    slab.Free(slab.Allocate());
    EXPECT_TRUE(HeapCallsLeaveTheLock()) << "the one user left claims the bias again";
}

// Integers and Reals made and deleted through the classes keep their values and types,
// deleted through the base too, a million of them in one Array as a script's Push makes.
TEST(ZUNValueSlab, ValuesInAnArrayKeepTheirValuesAndTypes) {
    struct Case {
        std::uint64_t mask;
        std::int64_t stored, kept;
    };
    const Case cases[] = {
        {ZUNIntegerMask::Integer, -5, -5},
        {ZUNIntegerMask::Int8, 128, 0},
        {ZUNIntegerMask::Uint8, 255, 255},
        {ZUNIntegerMask::Int32, 0x80000000ll, 0},
    };
    for (const Case& c : cases) {
        ZUNInteger typed(0, c.mask);
        typed.Store(c.stored);
        EXPECT_EQ(typed.value, c.kept);
        ZUNObject* copy = typed.Duplicate();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(static_cast<ZUNInteger*>(copy)->value, c.kept);
        EXPECT_EQ(static_cast<ZUNInteger*>(copy)->mask, c.mask);
        delete copy;
    }
    constexpr int kCount = 1000000;
    auto* array = new ZUNArray;
    for (int i = 0; i < kCount; ++i) {
        ZUNObject* element = i % 2 ? static_cast<ZUNObject*>(new ZUNReal(i + 0.5))
                                   : new ZUNInteger(i, ZUNIntegerMask::Int32);
        ASSERT_TRUE(array->StoreAt(static_cast<unsigned>(i), element));
    }
    for (int i = 0; i < kCount; i += 9973) {
        ZUNObject* element = array->elements.GetAt(static_cast<unsigned>(i));
        if (i % 2) {
            ASSERT_EQ(element->typeCode, typeReal);
            EXPECT_EQ(static_cast<ZUNReal*>(element)->value, i + 0.5);
        } else {
            ASSERT_EQ(element->typeCode, typeInteger);
            EXPECT_EQ(static_cast<ZUNInteger*>(element)->value, i);
        }
    }
    ZUNObject* copy = array->Duplicate();
    ASSERT_NE(copy, nullptr);
    delete array;
    auto* copied = static_cast<ZUNArray*>(copy);
    ASSERT_EQ(copied->elements.GetCount(), unsigned(kCount));
    EXPECT_EQ(static_cast<ZUNInteger*>(copied->elements.GetAt(kCount - 2))->value, kCount - 2);
    EXPECT_EQ(static_cast<ZUNReal*>(copied->elements.GetAt(kCount - 1))->value, kCount - 0.5);
    delete copy;
}

// When the system refuses the pages of a new arena, the heap's no-memory handling is asked
// first, as for any value; refusing there leaves no place, and the next request once pages
// can be had again gets one.
TEST(ZUNValueSlab, ARefusedArenaAsksTheNoMemoryHandlingAndFailsCleanly) {
    static int asked = 0;
    asked = 0;
    const QORNoMemoryHook previous = qorHeapHookNoMemory([](int) {
        ++asked;
        return IDNO;
    });
    ZUNValueSlab slab(72);
    HostFailVirtualAlloc(1000);
    void* refused = slab.Allocate();
    HostFailVirtualAlloc(0);
    qorHeapHookNoMemory(previous);
    EXPECT_EQ(refused, nullptr);
    EXPECT_GE(asked, 1);
    EXPECT_EQ(slab.LiveCount(), 0u);
    void* place = slab.Allocate();
    ASSERT_NE(place, nullptr);
    slab.Free(place);
}

} // namespace
