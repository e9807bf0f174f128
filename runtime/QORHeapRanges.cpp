#include "runtime/QORHeapRanges.h"

#include "host/kernel.h"

#include <cstring>
#include <mutex>

namespace {

// At most this many ranges and bytes of address space. Regions from the largest size on
// (whole pictures) go back as they are.
constexpr std::size_t kKeptRanges = 8192;
constexpr std::size_t kKeptBytes = std::size_t{1024} << 20;
constexpr std::size_t kLargestKept = std::size_t{4} << 20;
// Of these, ranges up to this many bytes in all keep their pages: dropping pages and
// faulting them in again costs far more than clearing them, for the chunks that come and
// go with every attach of a painter or every short-lived image, and for the hundreds of
// megabytes of small blocks of a large description's tree, freed and read again (dropping
// them took two thirds of a read, each drop stopping every processor running our threads).
constexpr std::size_t kWarmBytes = std::size_t{256} << 20;
// Ranges from this size on (a block with a chunk of its own) give their pages back at once.
constexpr std::size_t kLargestWarm = std::size_t{2} << 20;

struct KeptRange {
    void* start;
    std::size_t length;
    bool warm; // its pages still committed, holding what the last chunk left
};

std::mutex g_keptLock;
KeptRange g_kept[kKeptRanges];
std::size_t g_keptCount = 0;
std::size_t g_keptBytes = 0;
std::size_t g_warmBytes = 0;

// The smallest kept range of `size` bytes or more, taken out of the list.
KeptRange TakeBestFit(std::size_t size) {
    std::lock_guard guard(g_keptLock);
    std::size_t best = kKeptRanges;
    for (std::size_t i = 0; i < g_keptCount; ++i)
        if (g_kept[i].length >= size &&
            (best == kKeptRanges || g_kept[i].length < g_kept[best].length)) {
            best = i;
            if (g_kept[i].length == size)
                break;
        }
    if (best == kKeptRanges)
        return {nullptr, 0};
    const KeptRange found = g_kept[best];
    g_kept[best] = g_kept[--g_keptCount];
    g_keptBytes -= found.length;
    if (found.warm)
        g_warmBytes -= found.length;
    return found;
}

bool Keep(KeptRange range) {
    std::lock_guard guard(g_keptLock);
    if (g_keptCount == kKeptRanges || range.length > kKeptBytes - g_keptBytes)
        return false;
    g_kept[g_keptCount++] = range;
    g_keptBytes += range.length;
    if (range.warm)
        g_warmBytes += range.length;
    return true;
}

// Whether a range of that length may stay committed; counted as warm when it may.
bool ReserveWarm(std::size_t length) {
    std::lock_guard guard(g_keptLock);
    return g_keptCount < kKeptRanges && length <= kWarmBytes - g_warmBytes &&
           length <= kKeptBytes - g_keptBytes;
}

} // namespace

void* TakeKeptRangeHead(std::size_t size, std::size_t& length, bool& refused, bool cleared,
                        bool& dirtyTail) {
    refused = false;
    dirtyTail = false;
    const KeptRange range = TakeBestFit(size);
    if (!range.start)
        return nullptr;
    // A warm range is committed again too: a commit can fail like any other.
    if (!VirtualAlloc(range.start, range.length, MEM_COMMIT, PAGE_READWRITE)) {
        refused = true;
        // Back for a later attempt; should the list have filled meanwhile, it goes.
        if (!Keep(range))
            VirtualFree(range.start, 0, MEM_RELEASE);
        return nullptr;
    }
    if (range.warm) {
        if (cleared)
            std::memset(range.start, 0, size);
        dirtyTail = range.length > size;
    }
    length = range.length;
    return range.start;
}

void* TakeKeptRange(std::size_t size, std::size_t& length, bool& refused, bool cleared) {
    bool dirtyTail = false;
    void* start = TakeKeptRangeHead(size, length, refused, cleared, dirtyTail);
    if (start && dirtyTail && cleared)
        std::memset(static_cast<unsigned char*>(start) + size, 0, length - size);
    return start;
}

void KeepOrReleaseRange(void* range, std::size_t length) {
    if (length >= kLargestKept) {
        VirtualFree(range, 0, MEM_RELEASE);
        return;
    }
    // Another thread may fill the list between the check and the listing: then it goes.
    if (length < kLargestWarm && ReserveWarm(length)) {
        if (!Keep({range, length, true}))
            VirtualFree(range, 0, MEM_RELEASE);
        return;
    }
    // The pages go before the range is listed: another thread may take it at once.
    if (!VirtualFree(range, 0, MEM_DECOMMIT) || !Keep({range, length, false}))
        VirtualFree(range, 0, MEM_RELEASE);
}
