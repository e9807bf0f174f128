/*
 * The fill, move and rounding routines are checked here against the C library or against fixed
 * expected values, both by calling particular versions directly and by running the general entry
 * points under each processor word the helper supplies. CheckFill and CheckMove run a routine on
 * one buffer and memset or memmove on an identical one, then compare the buffers whole, so a stray
 * write outside the target shows up as well. Larger buffers get tests of their own. The rounding
 * tests depend on the thread's floating-point mode, which the first task of a thread resets to
 * nearest.
 */
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sched.h>
#include <vector>

namespace {

using FillRoutine = void (*)(void*, int, unsigned);
using MoveRoutine = void (*)(void*, const void*, unsigned);

constexpr unsigned kMaxSize = 600;
// The guard must exceed the largest downward shift in CheckMove. The lowest destination is 80 - 64
// = 16, and the highest ends at 80 + 15 + 64 + 600 = 759 of 776 bytes, so both ends keep untouched
// bytes.
constexpr int kGuard = 80;

// Every size from 0 to 600 at every alignment of a 16-byte line, with guard bytes on
// both sides that must stay as they were.
void CheckFill(FillRoutine fill) {
    std::vector<unsigned char> base = kmwtest::RandomBytes(kMaxSize + 2 * kGuard + 16, 1);
    // With the array on a 16-byte boundary and kGuard a multiple of 16, align is the pointer's
    // true offset within a 16-byte line.
    alignas(16) static unsigned char actual[kMaxSize + 2 * kGuard + 16];
    alignas(16) static unsigned char expected[kMaxSize + 2 * kGuard + 16];
    for (unsigned size = 0; size <= kMaxSize; ++size) {
        for (unsigned align = 0; align < 16; ++align) {
            std::memcpy(actual, base.data(), base.size());
            std::memcpy(expected, base.data(), base.size());
            // The value changes with the size and has bits above the low byte: size 0 fills with
            // 0xA5 from 0x1A5, and size 91 with 0x00 from 0x200.
            const int value = 0x1A5 + static_cast<int>(size); // only the low byte counts
            fill(actual + kGuard + align, value, size);
            std::memset(expected + kGuard + align, value & 0xFF, size);
            ASSERT_EQ(std::memcmp(actual, expected, base.size()), 0)
                << "size " << size << " alignment " << align;
        }
    }
}

// Every size from 0 to 600, every source alignment, and destinations from 64 bytes
// below to 64 bytes above the source (overlapping both ways, and equal).
void CheckMove(MoveRoutine move) {
    std::vector<unsigned char> base = kmwtest::RandomBytes(kMaxSize + 2 * kGuard + 16, 2);
    alignas(16) static unsigned char actual[kMaxSize + 2 * kGuard + 16];
    alignas(16) static unsigned char expected[kMaxSize + 2 * kGuard + 16];
    for (unsigned size = 0; size <= kMaxSize; ++size) {
        for (int align = 0; align < 16; ++align) {
            for (int shift = -64; shift <= 64; ++shift) {
                std::memcpy(actual, base.data(), base.size());
                std::memcpy(expected, base.data(), base.size());
                // Source and destination lie in the same buffer, so they overlap whenever the size
                // exceeds the distance between them. With align 3 and shift -64, src is 83 and dst
                // is 19.
                const int src = kGuard + align, dst = src + shift;
                move(actual + dst, actual + src, size);
                std::memmove(expected + dst, expected + src, size);
                ASSERT_EQ(std::memcmp(actual, expected, base.size()), 0)
                    << "size " << size << " alignment " << align << " shift " << shift;
            }
        }
    }
}

} // namespace

TEST(ProcessorFill, BothPathsAgreeWithMemset) {
    CheckFill(&FillMemoryPlain);
    CheckFill(&FillMemorySSE);
    CheckFill(&FillMemorySSE16);
}

TEST(ProcessorFill, FastFillAgreesUnderEveryProcessorWord) {
    // The callback ignores the word it is handed, because the expected bytes are the same under
    // all of them.
    kmwtest::ForEachProcessorWord([](int) { CheckFill(&FillMemoryFast); });
}

TEST(ProcessorMove, BothPathsAgreeWithMemmove) {
    CheckMove(&MoveMemoryPlain);
    CheckMove(&MoveMemorySSE);
    CheckMove(&MoveMemorySSE16);
}

TEST(ProcessorMove, FastMoveAgreesUnderEveryProcessorWord) {
    kmwtest::ForEachProcessorWord([](int) { CheckMove(&MoveMemoryFast); });
}

TEST(ProcessorMove, LargeUnalignedMovesBothWays) {
    // Large enough for the cache-bypassing loops, with source and destination
    // misaligned against each other.
    const unsigned size = (5u << 20) + 77;
    // The 4096 spare bytes hold the shifts: the source starts at 2053, so destinations start
    // between 1053 and 3053 and still end inside the buffer.
    std::vector<unsigned char> base = kmwtest::RandomBytes(size + 4096, 3);
    // Of these shifts only 16 leaves source and destination equally aligned within a 16-byte line.
    for (int shift : {-1000, -17, -1, 1, 16, 33, 1000}) {
        for (MoveRoutine move : {&MoveMemoryPlain, &MoveMemorySSE}) {
            std::vector<unsigned char> actual = base, expected = base;
            const int src = 2048 + 5;
            move(actual.data() + src + shift, actual.data() + src, size);
            std::memmove(expected.data() + src + shift, expected.data() + src, size);
            ASSERT_EQ(actual, expected) << "shift " << shift;
        }
    }
}

TEST(ProcessorFill, LargeFillsBypassingTheCache) {
    const unsigned size = (5u << 20) + 21;
    std::vector<unsigned char> bytes(size + 64, 0xEE);
    FillMemorySSE(bytes.data() + 3, 0x42, size);
    // The fill starts at offset 3, so bytes[2] and bytes[size + 3] are its direct neighbours and
    // must keep 0xEE.
    EXPECT_EQ(bytes[2], 0xEE);
    EXPECT_EQ(bytes[size + 3], 0xEE);
    EXPECT_TRUE(std::all_of(bytes.begin() + 3, bytes.begin() + 3 + size,
                            [](unsigned char b) { return b == 0x42; }));
}

TEST(ProcessorMove, OneByteUpCopiesBackwards) {
    kmwtest::ForEachProcessorWord([](int) {
        std::vector<unsigned char> bytes(301);
        for (int i = 0; i < 301; ++i)
            bytes[i] = static_cast<unsigned char>(i);
        // The destination is one byte above the source, so a forward byte copy would read what it
        // had just written and spread bytes[0] over the whole range.
        MoveMemoryFast(bytes.data() + 1, bytes.data(), 300);
        EXPECT_EQ(bytes[0], 0);
        for (int i = 1; i < 301; ++i)
            ASSERT_EQ(bytes[i], static_cast<unsigned char>(i - 1)) << i;
    });
}

// Rounding to nearest, as the first start leaves it, and again after each test.
class ProcessorRound : public kmwtest::ClosedLibraryTest {};

TEST_F(ProcessorRound, RoundsToNearestEvenUnderEveryWord) {
    struct Case {
        float value;
        std::int32_t expected;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. 0.49999997 catches rounding
    // done by adding 0.5 and truncating, which would give 1 in float arithmetic. 2147483520 is the
    // largest float below 2^31; values out of range, NaN and infinity must give the smallest
    // integer.
    const Case cases[] = {
        {2.5f, 2},
        {3.5f, 4},
        {-2.5f, -2},
        {-3.5f, -4},
        {0.5f, 0},
        {1.5f, 2},
        {0.49999997f, 0},
        {-0.0f, 0},
        {1e9f, 1000000000},
        {2147483520.0f, 2147483520},
        {3e9f, std::numeric_limits<std::int32_t>::min()},
        {-3e9f, std::numeric_limits<std::int32_t>::min()},
        {std::nanf(""), std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::min()},
    };
    kmwtest::ForEachProcessorWord([&](int) {
        for (const Case& c : cases)
            EXPECT_EQ(RoundToInt(c.value), c.expected) << c.value;
        EXPECT_EQ(RoundToInt64(2.5), 2);
        EXPECT_EQ(RoundToInt64(-7.5), -8);
        // A double still holds the half exactly at this size, so this is a real tie and goes to
        // the even 1000000000000000. 1e19 is beyond 2^63 and gives the smallest value.
        EXPECT_EQ(RoundToInt64(1e15 + 0.5), 1000000000000000);
        EXPECT_EQ(RoundToInt64(1e19), std::numeric_limits<std::int64_t>::min());
    });
}

TEST_F(ProcessorRound, TaskStartResetsTheRoundingMode) {
    ASSERT_EQ(kmwInitializeLibrary(), 0);
    // Rounding up turns 2.25 into 3, which proves that RoundToInt follows the current mode and
    // that the later results come from the reset.
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(RoundToInt(2.25f), 3);
    // The library start opened a task on this thread. It has to end first, or the next
    // kmwInitializeTask would only nest and leave the mode alone.
    kmwCloseTask();
    kmwInitializeTask(); // the thread's first task again: resets the unit
    EXPECT_EQ(RoundToInt(2.5f), 2);
    EXPECT_EQ(RoundToInt(2.25f), 2);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(ProcessorCount, MatchesTheAffinityMask) {
    cpu_set_t set;
    // Process id 0 asks for the calling thread's own mask. Only processors 0 to 63 are counted
    // from it.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int expected = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        expected += CPU_ISSET(cpu, &set) ? 1 : 0;
    EXPECT_EQ(GetProcessorCount(), expected);
    EXPECT_GT(GetProcessorCount(), 0);
}
