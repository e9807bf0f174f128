// Virtual memory on anonymous mappings. Regions are remembered with their length,
// because the Windows form releases a region by its address alone.
#include "KernelObject.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define HOST_LEAK_CHECKER 1
#endif
#endif
#if HOST_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Regions from this size on are offered huge pages.
constexpr std::size_t kHugeRegion = std::size_t{4} << 20;

std::mutex g_regionLock;
// Ordered, so that the region holding any address can be found.
std::map<void*, std::size_t>& Regions() {
    static auto* regions = new std::map<void*, std::size_t>;
    return *regions;
}
std::atomic<unsigned> g_failuresToInject{0};
std::atomic<ULONGLONG> g_physicalMemory{0};
// The bytes of all regions, and the most HostSetVirtualMemoryLimit lets them reach (0: any).
std::atomic<std::size_t> g_regionBytes{0};
std::atomic<std::size_t> g_regionLimit{0};

// Counts `length` more bytes of regions; false, counting nothing and setting the error, when
// that would pass the limit.
bool ClaimRegionBytes(std::size_t length) {
    const std::size_t limit = g_regionLimit.load();
    const std::size_t before = g_regionBytes.fetch_add(length);
    if (limit == 0 || (length <= limit && before <= limit - length))
        return true;
    g_regionBytes.fetch_sub(length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
}

void ReleaseRegionBytes(std::size_t length) {
    g_regionBytes.fetch_sub(length);
}

// The length in whole pages, 0 when it cannot be had (after setting the error).
std::size_t PageLength(SIZE_T size) {
    if (host::TakeInjectedFailure(g_failuresToInject)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - page) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return (size + page - 1) / page * page;
}

void AddRegion(void* region, std::size_t length) {
    // Large regions (whole pictures) in huge pages where the system offers them: one fault
    // for every 2 MB instead of one for every 4 KB when the pixels are first written.
    if (length >= kHugeRegion)
        madvise(region, length, MADV_HUGEPAGE);
    {
        std::lock_guard guard(g_regionLock);
        Regions().emplace(region, length);
    }
#if HOST_LEAK_CHECKER
    // Objects placed here may hold the only pointer to malloc'd memory: have the leak
    // checker look through the region as it looks through globals.
    __lsan_register_root_region(region, length);
#endif
}

// Regions asked with MEM_LARGE_PAGES are cut from blocks of this size, aligned to the huge
// page, up to this many bytes each.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCarvedBlock = std::size_t{4} << 20;
constexpr std::size_t kLargestCarved = std::size_t{1} << 20;

// What is left of the block regions are being cut from: [next, end).
unsigned char* g_carveNext = nullptr;
unsigned char* g_carveEnd = nullptr;
std::mutex g_carveLock;

// A new block aligned to the huge page, offered huge pages; the rest of the old one goes
// back. False when the system has no room.
bool MapCarvedBlock() {
    const std::size_t span = kCarvedBlock + kHugePage;
    auto* mapped = static_cast<unsigned char*>(
        mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapped == MAP_FAILED)
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    auto* start = mapped + ((kHugePage - at % kHugePage) % kHugePage);
    if (start != mapped)
        munmap(mapped, static_cast<std::size_t>(start - mapped));
    const std::size_t tail = static_cast<std::size_t>(mapped + span - (start + kCarvedBlock));
    if (tail)
        munmap(start + kCarvedBlock, tail);
    madvise(start, kCarvedBlock, MADV_HUGEPAGE);
    if (g_carveNext != g_carveEnd)
        munmap(g_carveNext, static_cast<std::size_t>(g_carveEnd - g_carveNext));
    g_carveNext = start;
    g_carveEnd = start + kCarvedBlock;
    return true;
}

// `length` bytes (whole pages, at most kLargestCarved) from the current block; null when
// no new block can be mapped.
void* CarveRegion(std::size_t length) {
    std::lock_guard guard(g_carveLock);
    if (static_cast<std::size_t>(g_carveEnd - g_carveNext) < length && !MapCarvedBlock())
        return nullptr;
    void* region = g_carveNext;
    g_carveNext += length;
    return region;
}

// The region's length, forgotten; 0 when the address starts no region.
std::size_t TakeRegion(void* address) {
    std::size_t length;
    {
        std::lock_guard guard(g_regionLock);
        auto found = Regions().find(address);
        if (found == Regions().end())
            return 0;
        length = found->second;
        Regions().erase(found);
    }
#if HOST_LEAK_CHECKER
    __lsan_unregister_root_region(address, length);
#endif
    return length;
}

// The whole pages of one region that cover [address, address + size); size 0 means the
// whole region and needs its start. Null (after setting the error) when no region does.
unsigned char* PagesWithin(void* address, SIZE_T size, std::size_t& length) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::lock_guard guard(g_regionLock);
    auto found = Regions().upper_bound(address);
    if (found != Regions().begin()) {
        --found;
        const auto start = reinterpret_cast<std::uintptr_t>(found->first);
        const std::size_t regionLength = found->second;
        const std::size_t offset = at - start;
        if (size == 0 && at == start) {
            length = regionLength;
            return static_cast<unsigned char*>(found->first);
        }
        if (size != 0 && at >= start && offset < regionLength && size <= regionLength - offset) {
            const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            const std::size_t first = offset / page * page;
            length = std::min(regionLength, (offset + size + page - 1) / page * page) - first;
            return static_cast<unsigned char*>(found->first) + first;
        }
    }
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
}

// Pages decommitted on this host are still mapped and zero: committing them again only
// checks that they are a region's (and can fail like any commit).
LPVOID CommitPages(LPVOID address, SIZE_T size) {
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (host::TakeInjectedFailure(g_failuresToInject)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::size_t length = 0;
    return PagesWithin(address, size, length);
}

// MADV_DONTNEED drops the pages at once (resident memory falls by them) and later
// touches find zero pages, while the mapping stays as it is.
BOOL DecommitPages(LPVOID address, SIZE_T size) {
    std::size_t length = 0;
    unsigned char* first = PagesWithin(address, size, length);
    if (!first)
        return FALSE;
    madvise(first, length, MADV_DONTNEED);
    return TRUE;
}

} // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
    if (address && allocationType == MEM_COMMIT && protect == PAGE_READWRITE)
        return CommitPages(address, size);
    if (address || size == 0 || !(allocationType & MEM_COMMIT) || protect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::size_t length = PageLength(size);
    if (length == 0 || !ClaimRegionBytes(length))
        return nullptr;
    void* region =
        (allocationType & MEM_LARGE_PAGES) && length <= kLargestCarved
            ? CarveRegion(length)
            : mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (!region || region == MAP_FAILED) {
        ReleaseRegionBytes(length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    AddRegion(region, length);
    return region;
}

LPVOID VirtualReAlloc(LPVOID address, SIZE_T size) {
    if (!address || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::size_t length = PageLength(size);
    if (length == 0)
        return nullptr;
    const std::size_t oldLength = TakeRegion(address);
    if (oldLength == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::size_t growth = length > oldLength ? length - oldLength : 0;
    if (!ClaimRegionBytes(growth)) {
        AddRegion(address, oldLength);
        return nullptr;
    }
    // The kernel moves the page tables, not the bytes.
    void* region = mremap(address, oldLength, length, MREMAP_MAYMOVE);
    if (region == MAP_FAILED) {
        ReleaseRegionBytes(growth);
        AddRegion(address, oldLength);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A smaller region gives its pages back.
    ReleaseRegionBytes(oldLength - std::min(oldLength, length));
    AddRegion(region, length);
    return region;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
    if (freeType == MEM_DECOMMIT)
        return DecommitPages(address, size);
    if (size != 0 || freeType != MEM_RELEASE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::size_t length = TakeRegion(address);
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    munmap(address, length);
    ReleaseRegionBytes(length);
    return TRUE;
}

void HostFailVirtualAlloc(unsigned count) {
    g_failuresToInject.store(count);
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
    struct sysinfo info {};
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX) || sysinfo(&info) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG unit = info.mem_unit ? info.mem_unit : 1;
    ULONGLONG total = ULONGLONG{info.totalram} * unit;
    ULONGLONG available = (ULONGLONG{info.freeram} + info.bufferram) * unit;
    if (const ULONGLONG set = g_physicalMemory.load()) {
        available = available < set ? available : set;
        total = set;
    }
    constexpr ULONGLONG kAddressSpace = ULONGLONG{1} << 47;
    status->dwMemoryLoad = total ? DWORD(100 - available * 100 / total) : 0;
    status->ullTotalPhys = total;
    status->ullAvailPhys = available;
    status->ullTotalPageFile = total + ULONGLONG{info.totalswap} * unit;
    status->ullAvailPageFile = available + ULONGLONG{info.freeswap} * unit;
    status->ullTotalVirtual = kAddressSpace;
    status->ullAvailVirtual = kAddressSpace;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
    MEMORYSTATUSEX figures{};
    figures.dwLength = sizeof figures;
    if (!status || !GlobalMemoryStatusEx(&figures))
        return;
    status->dwLength = sizeof(MEMORYSTATUS);
    status->dwMemoryLoad = figures.dwMemoryLoad;
    status->dwTotalPhys = figures.ullTotalPhys;
    status->dwAvailPhys = figures.ullAvailPhys;
    status->dwTotalPageFile = figures.ullTotalPageFile;
    status->dwAvailPageFile = figures.ullAvailPageFile;
    status->dwTotalVirtual = figures.ullTotalVirtual;
    status->dwAvailVirtual = figures.ullAvailVirtual;
}

void HostSetPhysicalMemory(ULONGLONG bytes) {
    g_physicalMemory.store(bytes);
}

void HostSetVirtualMemoryLimit(SIZE_T bytes) {
    g_regionLimit.store(bytes);
}
