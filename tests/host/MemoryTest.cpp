/*
 * Exercises the host's virtual memory calls, from committing and resizing to decommitting and
 * releasing, along with large-page regions and the reported physical memory. Regions are filled
 * with marker bytes and read back, which shows lost contents, pages that were not zeroed and
 * writes that reached a neighbour. Failures are provoked through host switches:
 * HostFailVirtualAlloc arms a number of failures that the next calls use up, while the memory
 * limit and the physical size are set back to 0 by the test that changed them. GetLastError is
 * read straight after the call it belongs to, before another call can replace it.
 */
#include "host/kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

TEST(VirtualMemory, CommitsZeroedPagesAndReleasesThemByAddress) {
    auto* region = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % 4096, 0u);
    // 10000 bytes take three pages of 4096, so 12288 bytes must be readable and zero, not just
    // those asked for.
    for (int i = 0; i < 12288; ++i)
        ASSERT_EQ(region[i], 0) << i;
    std::memset(region, 0x7E, 12288); // the size is rounded up to whole pages

    EXPECT_FALSE(VirtualFree(region, 10000, MEM_RELEASE)) << "a size is refused, as on Windows";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(VirtualFree(region + 4096, 0, MEM_RELEASE)) << "not the region's start";
    // The second page still holds its fill, so neither refused call released anything.
    EXPECT_EQ(region[4096], 0x7E);
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(region, 0, MEM_RELEASE)) << "already released";
}

TEST(VirtualMemory, RefusesWhatItDoesNotOfferAndFailsWhenToldTo) {
    constexpr DWORD kExecuteReadWrite = 0x40;
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, kExecuteReadWrite), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);

    // Arms two failures: both rounds of the loop get null, and the third call, with the same
    // arguments, succeeds.
    HostFailVirtualAlloc(2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    void* region = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(region, nullptr);
    VirtualFree(region, 0, MEM_RELEASE);
}

TEST(VirtualMemory, ResizingKeepsTheBytesAndAddsZeroPages) {
    auto* region = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    std::memset(region, 0x5C, 8192);

    // An armed failure applies to VirtualReAlloc as well as to VirtualAlloc.
    HostFailVirtualAlloc(1);
    EXPECT_EQ(VirtualReAlloc(region, 1 << 20), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(region[8191], 0x5C) << "a failed resize leaves the region";

    // 100 bytes short of 1 MB still rounds up to 256 whole pages, which is why the last byte of
    // the full megabyte can be read and written below. After a successful resize only the returned
    // pointer is used.
    auto* grown = static_cast<unsigned char*>(VirtualReAlloc(region, (1 << 20) - 100));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(grown[i], 0x5C) << i;
    for (int i = 8192; i < (1 << 20); ++i)
        ASSERT_EQ(grown[i], 0) << i;
    grown[(1 << 20) - 1] = 1;

    auto* shrunk = static_cast<unsigned char*>(VirtualReAlloc(grown, 4096));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(shrunk[4095], 0x5C);
    // The region is down to one page, so this address lies just past its end.
    EXPECT_EQ(VirtualReAlloc(shrunk + 4096, 8192), nullptr) << "not a region's start";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(VirtualFree(shrunk, 0, MEM_RELEASE));
}

// The limit counts every region of the process; this test's own stay far below it.
TEST(VirtualMemory, ALimitRefusesRegionsPastItAndCountsReleasedOnesNoLonger) {
    constexpr SIZE_T kMegabyte = SIZE_T{1} << 20;
    // The sizes that follow are chosen around 256 MB: 300 is refused by itself, whereas 100 and
    // 200 would each fit alone but come to 300 together.
    HostSetVirtualMemoryLimit(256 * kMegabyte);
    EXPECT_EQ(VirtualAlloc(nullptr, 300 * kMegabyte, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    auto* region = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 100 * kMegabyte, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    region[0] = 0x5C;
    EXPECT_EQ(VirtualAlloc(nullptr, 200 * kMegabyte, MEM_COMMIT, PAGE_READWRITE), nullptr)
        << "the two together pass it";
    EXPECT_EQ(VirtualReAlloc(region, 300 * kMegabyte), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(region[0], 0x5C) << "a refused resize leaves the region";
    // Shrinking from 100 to 10 MB makes room: 10 + 200 = 210 now stays under the limit that 100 +
    // 200 passed.
    region = static_cast<unsigned char*>(VirtualReAlloc(region, 10 * kMegabyte));
    ASSERT_NE(region, nullptr);
    void* second = VirtualAlloc(nullptr, 200 * kMegabyte, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(second, nullptr) << "a smaller region counts its new size";
    EXPECT_TRUE(VirtualFree(second, 0, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
    // If the 200 MB released above still counted, 240 more would make 440 and be refused.
    second = VirtualAlloc(nullptr, 240 * kMegabyte, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(second, nullptr) << "released regions count no longer";
    EXPECT_TRUE(VirtualFree(second, 0, MEM_RELEASE));
    // A limit of 0 means no limit, so the 300 MB refused at the start are now granted.
    HostSetVirtualMemoryLimit(0);
    second = VirtualAlloc(nullptr, 300 * kMegabyte, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(VirtualFree(second, 0, MEM_RELEASE));
}

TEST(VirtualMemory, DecommittedPagesReadZeroAndCommitAgainInTheirRegion) {
    constexpr std::size_t kPage = 4096;
    auto* region = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    std::memset(region, 0x3C, 4 * kPage);

    // The 100 bytes lie inside page 1, and the whole page is dropped, offsets 4096 to 8191. The
    // bytes on either side of it, 4095 and 8192, must keep their fill.
    EXPECT_TRUE(VirtualFree(region + kPage + 10, 100, MEM_DECOMMIT)) << "the page around them";
    EXPECT_EQ(region[kPage - 1], 0x3C);
    EXPECT_EQ(region[kPage], 0);
    EXPECT_EQ(region[2 * kPage - 1], 0);
    EXPECT_EQ(region[2 * kPage], 0x3C);
    // Committing inside a region returns the start of the page that holds the address, here
    // without the extra 10 bytes.
    EXPECT_EQ(VirtualAlloc(region + kPage + 10, 100, MEM_COMMIT, PAGE_READWRITE), region + kPage);
    // Size 0 stands for the whole region only at its start; the first refusal below tries it one
    // page further in.
    EXPECT_TRUE(VirtualFree(region, 0, MEM_DECOMMIT)) << "the whole region";
    for (std::size_t i = 0; i < 4 * kPage; ++i)
        ASSERT_EQ(region[i], 0) << i;

    struct Refusal {
        const char* name;
        unsigned char* address;
        SIZE_T size;
    } refusals[] = {{"size 0 inside", region + kPage, 0},
                    {"past the end", region + 2 * kPage, 2 * kPage + 1},
                    {"outside every region", region + 4 * kPage, 10}};
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(VirtualFree(r.address, r.size, MEM_DECOMMIT));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
        if (r.size) {
            EXPECT_EQ(VirtualAlloc(r.address, r.size, MEM_COMMIT, PAGE_READWRITE), nullptr);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
        }
    }
    EXPECT_EQ(VirtualAlloc(region, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr)
        << "an address is only for a commit";
    // Armed failures also hit a commit inside an existing region, which can still be released
    // afterwards.
    HostFailVirtualAlloc(1);
    EXPECT_EQ(VirtualAlloc(region, kPage, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
}

// Regions cut from one block of huge pages are regions like any other: zeroed, apart from
// each other, and released, decommitted and resized one by one without touching their
// neighbours; more of them than a block holds start another block.
TEST(VirtualMemory, LargePageRegionsAreSeparateRegions) {
    constexpr std::size_t kPage = 4096;
    constexpr DWORD kLarge = MEM_COMMIT | MEM_RESERVE | MEM_LARGE_PAGES;
    struct Cut {
        unsigned char* start;
        std::size_t length;
    };
    // The position in this list identifies a region for the rest of the test: it picks the fill
    // byte and the neighbours to check. The four 1 MB regions and the 92 pages of the others
    // together pass 4 MB.
    std::vector<Cut> cuts;
    // 1 MB + 3 pages + ... : past the 4 MB a block holds, in sizes that do not divide it.
    for (std::size_t length :
         {kPage, 3 * kPage, std::size_t{1} << 20, 5 * kPage, 64 * kPage, std::size_t{1} << 20,
          17 * kPage, std::size_t{1} << 20, std::size_t{1} << 20, 2 * kPage}) {
        auto* region =
            static_cast<unsigned char*>(VirtualAlloc(nullptr, length, kLarge, PAGE_READWRITE));
        ASSERT_NE(region, nullptr) << length;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % kPage, 0u);
        for (std::size_t i = 0; i < length; i += 512)
            ASSERT_EQ(region[i], 0) << length << " at " << i;
        cuts.push_back({region, length});
    }
    // Fills each region with 0x10 plus its index and compares it with the earlier ones. Two ranges
    // are apart when one ends at or before the start of the other.
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        std::memset(cuts[i].start, int(0x10 + i), cuts[i].length);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_TRUE(cuts[i].start + cuts[i].length <= cuts[j].start ||
                        cuts[j].start + cuts[j].length <= cuts[i].start)
                << i << " overlaps " << j;
    }
    // Samples every 256th byte of region i for its fill. The last byte is checked separately,
    // because the steps stop 256 bytes before the end.
    auto holds = [&](std::size_t i) {
        for (std::size_t k = 0; k < cuts[i].length; k += 256)
            if (cuts[i].start[k] != 0x10 + i)
                return false;
        return cuts[i].start[cuts[i].length - 1] == 0x10 + i;
    };
    // From here on region 1 must not be read or released again, so the loops below skip it.
    EXPECT_TRUE(VirtualFree(cuts[1].start, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(cuts[1].start, 0, MEM_RELEASE)) << "already released";
    EXPECT_TRUE(holds(0) && holds(2)) << "the neighbours of a released region";
    // A decommitted region reads zero but still exists: region 3 is left out of the fill checks,
    // yet is released with the others at the end.
    EXPECT_TRUE(VirtualFree(cuts[3].start, 0, MEM_DECOMMIT));
    EXPECT_EQ(cuts[3].start[0], 0);
    EXPECT_EQ(cuts[3].start[cuts[3].length - 1], 0);
    EXPECT_TRUE(holds(2) && holds(4)) << "the neighbours of a decommitted region";
    // Region 4 grows from 64 to 200 pages. Its fill, 0x10 + 4 = 0x14, must survive up to the old
    // end, and the added pages must read zero.
    auto* grown = static_cast<unsigned char*>(VirtualReAlloc(cuts[4].start, 200 * kPage));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[64 * kPage - 1], 0x14);
    EXPECT_EQ(grown[64 * kPage], 0);
    EXPECT_EQ(grown[200 * kPage - 1], 0);
    EXPECT_TRUE(holds(5)) << "the region after a resized one";
    cuts[4] = {grown, 200 * kPage};
    // Refilling the added pages lets holds(4) check the whole new length, and the loop after it
    // shows whether this write touched another region.
    std::memset(grown, 0x14, 200 * kPage);
    for (std::size_t i = 0; i < cuts.size(); ++i)
        if (i != 1 && i != 3)
            EXPECT_TRUE(holds(i)) << i;
    for (std::size_t i = 0; i < cuts.size(); ++i)
        if (i != 1)
            EXPECT_TRUE(VirtualFree(cuts[i].start, 0, MEM_RELEASE)) << i;

    HostFailVirtualAlloc(1);
    EXPECT_EQ(VirtualAlloc(nullptr, kPage, kLarge, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // The armed failure was used up by the call before, so this one can succeed. It asks for 2 MB,
    // while the regions cut above were at most 1 MB.
    void* plain = VirtualAlloc(nullptr, 2 << 20, kLarge, PAGE_READWRITE);
    ASSERT_NE(plain, nullptr) << "a region too large to cut is mapped on its own";
    EXPECT_TRUE(VirtualFree(plain, 0, MEM_RELEASE));
}

TEST(MemoryStatus, ReportsTheSystemsMemoryOrWhatATestSets) {
    MEMORYSTATUSEX status{};
    EXPECT_FALSE(GlobalMemoryStatusEx(&status)); // no length
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The caller must fill in the length before the call, as the refusal above shows.
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    const std::uint64_t pages = std::uint64_t(sysconf(_SC_PHYS_PAGES));
    EXPECT_EQ(status.ullTotalPhys, pages * std::uint64_t(sysconf(_SC_PAGESIZE)));
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
    EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);

    HostSetPhysicalMemory(std::uint64_t{3} << 30);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    // status already holds the answer for 3 GB, so the override can be dropped before the values
    // are compared.
    HostSetPhysicalMemory(0);
    EXPECT_EQ(status.ullTotalPhys, std::uint64_t{3} << 30);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
}
