// The library heap beside glibc malloc, the stack heap beside a monotonic buffer.
#include "runtime/QORHeap.h"
#include "SystemFloor.h"
#include "support/BenchMain.h"
#include "support/ThreadedWork.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Allocator {
    void* (*allocate)(void* context, unsigned size);
    void* (*reallocate)(void* context, void* block, unsigned size);
    void (*release)(void* context, void* block);
};

const Allocator kLibraryHeap = {
    [](void* heap, unsigned size) { return qorHeapAllocate(static_cast<QORHEAP>(heap), size, 0); },
    [](void* heap, void* block, unsigned size) {
        return qorHeapReallocate(static_cast<QORHEAP>(heap), block, size, 0);
    },
    [](void* heap, void* block) { qorHeapFree(static_cast<QORHEAP>(heap), block, 0); },
};

const Allocator kMalloc = {
    [](void*, unsigned size) { return std::malloc(size); },
    [](void*, void* block, unsigned size) { return std::realloc(block, size); },
    [](void*, void* block) { std::free(block); },
};

// One step of a mix: the slot to toggle and, when it is empty, the size to put there.
struct Step {
    unsigned slot;
    unsigned size;
};

// Sizes spread evenly over every scale between the bounds, slots picked at random from
// a table of 1024, so about half the table is live once it has warmed up.
std::vector<Step> MakeMix(unsigned smallest, unsigned largest, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> exponent(std::log(smallest), std::log(largest + 1.0));
    std::vector<Step> steps(1 << 16);
    for (Step& step : steps)
        step = {static_cast<unsigned>(random() % 1024),
                static_cast<unsigned>(std::exp(exponent(random)))};
    return steps;
}

void RunMix(const Allocator& allocator, void* context, const std::vector<Step>& steps, int rounds) {
    std::vector<void*> slots(1024, nullptr);
    for (int round = 0; round < rounds; ++round)
        for (const Step& step : steps) {
            void*& slot = slots[step.slot];
            if (slot) {
                allocator.release(context, slot);
                slot = nullptr;
            } else {
                slot = allocator.allocate(context, step.size);
                static_cast<unsigned char*>(slot)[0] = 1;
            }
        }
    for (void* slot : slots)
        if (slot)
            allocator.release(context, slot);
}

// A block grown by half each time, as a string or array grows, then freed.
void RunGrowth(const Allocator& allocator, void* context, unsigned largest, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        unsigned size = 16;
        void* block = allocator.allocate(context, size);
        while (size < largest) {
            size = size + size / 2;
            block = allocator.reallocate(context, block, size);
            static_cast<unsigned char*>(block)[size - 1] = 1;
        }
        allocator.release(context, block);
    }
}

// Blocks from half the default growth size on have chunks of their own.
constexpr unsigned kDedicated = 32768;

bool IsDedicated(unsigned size) {
    return (size + 15) / 16 * 16 >= kDedicated;
}

// The system's part of RunMix on the library heap: a chunk placed for every large block,
// its first page written, and its memory given back when the block is freed. `chunks`
// (one a slot) keep their ranges from one run to the next.
void RunMixFloor(const std::vector<Step>& steps, std::vector<SystemFloor>& chunks) {
    std::vector<bool> live(1024);
    for (const Step& step : steps) {
        if (live[step.slot]) {
            chunks[step.slot].Release();
        } else if (IsDedicated(step.size)) {
            chunks[step.slot].Place(step.size);
            chunks[step.slot].Write(0, 1);
        }
        live[step.slot] = !live[step.slot];
    }
    for (SystemFloor& chunk : chunks)
        chunk.Release();
}

// The system's part of RunGrowth: the chunk placed when the block first needs one (and the
// old bytes copied into it), grown for every later step, and its memory given back at the
// end of each round.
void RunGrowthFloor(unsigned largest, int rounds) {
    SystemFloor chunk;
    for (int round = 0; round < rounds; ++round) {
        for (unsigned size = 16; size < largest;) {
            const unsigned old = size;
            size = size + size / 2;
            if (!IsDedicated(size))
                continue;
            const bool first = !chunk.Placed();
            chunk.Place(size);
            if (first)
                chunk.Write(0, old);
            chunk.Write(size - 1, size);
        }
        chunk.Release();
    }
}

void RegisterHeapCase(const std::string& family, const std::string& kase, int threads,
                      unsigned smallest, unsigned largest, bool growth) {
    struct Subject {
        const char* name;
        const Allocator* allocator;
        int heapFlags; // -1: no library heap
    } subjects[] = {{"qorHeap", &kLibraryHeap, 0},
                    {"qorHeap:nolock", &kLibraryHeap, QOR_HEAP_NO_LOCK},
                    {"anchor:malloc", &kMalloc, -1}};
    for (const Subject& subject : subjects) {
        if (threads > 1 && subject.heapFlags == QOR_HEAP_NO_LOCK)
            continue;
        benchmark::RegisterBenchmark(
            (family + "/" + kase + "/" + subject.name).c_str(),
            [=](benchmark::State& state) {
                QORHEAP heap = subject.heapFlags >= 0
                                   ? qorHeapCreate(0, 0, subject.heapFlags, nullptr)
                                   : nullptr;
                std::vector<std::vector<Step>> mixes;
                for (int t = 0; t < threads; ++t)
                    mixes.push_back(MakeMix(smallest, largest, 0xBE0C + t));
                // A growth round is one block grown from 16 bytes to the largest size.
                const int rounds = largest > 65536 ? 20 : 200;
                const std::int64_t operations = growth ? rounds : std::int64_t{1} << 16;
                benchsupport::OnThreads(state, threads, operations, [&](int t) {
                    if (growth)
                        RunGrowth(*subject.allocator, heap, largest, rounds);
                    else
                        RunMix(*subject.allocator, heap, mixes[t], 1);
                });
                if (heap)
                    qorHeapDestroy(heap);
            })
            ->Unit(benchmark::kMicrosecond);
    }
}

// Scratch allocations of 16 to 256 bytes, released all at once, as a renderer uses them;
// both sides hold the whole set in their first 256 KB.
void StackHeapCase(benchmark::State& state, bool anchor) {
    std::vector<unsigned> sizes(1000);
    std::mt19937 random(7);
    for (unsigned& size : sizes)
        size = 16 + random() % 241;
    constexpr unsigned kBytes = 256 * 1024;
    QORSTACKHEAP stack = qorStackHeapCreate(kBytes, 0, 0);
    std::vector<unsigned char> buffer(kBytes);
    std::pmr::monotonic_buffer_resource resource(buffer.data(), buffer.size());
    for (auto _ : state) {
        if (anchor) {
            for (unsigned size : sizes)
                benchmark::DoNotOptimize(resource.allocate(size, 16));
            resource.release();
        } else {
            for (unsigned size : sizes)
                benchmark::DoNotOptimize(qorStackHeapAllocate(stack, size));
            qorStackHeapFree(stack);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sizes.size()));
    qorStackHeapDestroy(stack);
}

void RegisterAll() {
    RegisterHeapCase("HeapMix", "16B-256B", 1, 16, 256, false);
    RegisterHeapCase("HeapMix", "16B-64KB", 1, 16, 65536, false);
    RegisterHeapCase("HeapMix", "16B-256B-8threads", 8, 16, 256, false);
    RegisterHeapCase("HeapMix", "16B-64KB-8threads", 8, 16, 65536, false);
    RegisterHeapCase("HeapRealloc", "growth-to-64KB", 1, 16, 65536, true);
    RegisterHeapCase("HeapRealloc", "growth-to-1MB", 1, 16, 1 << 20, true);
    RegisterHeapCase("HeapRealloc", "growth-to-64KB-8threads", 8, 16, 65536, true);
    // The least that the rule "a freed large block goes back to the system at once" costs.
    benchmark::RegisterBenchmark("HeapMix/16B-64KB/floor:system", [](benchmark::State& state) {
        const std::vector<Step> steps = MakeMix(16, 65536, 0xBE0C);
        std::vector<SystemFloor> chunks(1024);
        for (auto _ : state)
            RunMixFloor(steps, chunks);
    })->Unit(benchmark::kMicrosecond);
    for (unsigned largest : {65536u, 1u << 20})
        benchmark::RegisterBenchmark(largest > 65536 ? "HeapRealloc/growth-to-1MB/floor:system"
                                                     : "HeapRealloc/growth-to-64KB/floor:system",
                                     [largest](benchmark::State& state) {
                                         for (auto _ : state)
                                             RunGrowthFloor(largest, largest > 65536 ? 20 : 200);
                                     })
            ->Unit(benchmark::kMicrosecond);
    for (const char* kase : {"HeapMix/16B-256B", "HeapMix/16B-64KB", "HeapRealloc/growth-to-64KB",
                             "HeapRealloc/growth-to-1MB"})
        for (const char* subject : {"qorHeap", "qorHeap:nolock"})
            benchsupport::SetTarget(kase, subject, 2.0, "<= 2.00");
    // Where the system calls alone pass the anchor's time, the heap is held to them instead.
    for (const char* kase : {"HeapMix/16B-64KB", "HeapRealloc/growth-to-64KB"})
        for (const char* subject : {"qorHeap", "qorHeap:nolock"})
            benchsupport::SetFloorTarget(kase, subject, "floor:system", 2.0, "<= 2.00 x floor");
    benchmark::RegisterBenchmark("StackHeap/16B-256B-x1000/qorStackHeap",
                                 [](benchmark::State& s) { StackHeapCase(s, false); });
    benchmark::RegisterBenchmark("StackHeap/16B-256B-x1000/anchor:pmr-monotonic",
                                 [](benchmark::State& s) { StackHeapCase(s, true); });
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
