// Handles of an image's address space allocated and freed in pairs, and script addresses
// resolved, on one thread and on eight sharing the image, beside glibc malloc/free of
// 32-byte blocks in the same threads.
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "support/BenchMain.h"
#include "support/ThreadedWork.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kOperations = 1 << 14;
// Handles live while the pairs and the lookups run, as a running program keeps them.
constexpr int kLiveHandles = 1024;
constexpr std::size_t kAnchorBlock = 32;

void MallocPairs(benchmark::State& state, int threads) {
    benchsupport::OnThreads(state, threads, kOperations, [](int) {
        for (std::int64_t i = 0; i < kOperations; ++i) {
            void* block = std::malloc(kAnchorBlock);
            benchmark::DoNotOptimize(block);
            std::free(block);
        }
    });
}

// An image with kLiveHandles handles; their addresses.
std::vector<std::uint64_t> FillHandles(ZUNExecutionImage& image) {
    image.InitSegments();
    std::vector<std::uint64_t> handles;
    for (int i = 0; i < kLiveHandles; ++i)
        handles.push_back(image.AllocateHandle(new ZUNInteger(i)));
    return handles;
}

void HandlePairs(benchmark::State& state, int threads) {
    ZUNExecutionImage image;
    FillHandles(image);
    benchsupport::OnThreads(state, threads, kOperations, [&](int) {
        for (std::int64_t i = 0; i < kOperations; ++i)
            image.FreeHandle(image.AllocateHandle(new ZUNInteger(i)));
    });
}

void Resolve(benchmark::State& state, int threads) {
    ZUNExecutionImage image;
    const std::vector<std::uint64_t> handles = FillHandles(image);
    benchsupport::OnThreads(state, threads, kOperations, [&](int t) {
        std::minstd_rand random(unsigned(t + 1));
        for (std::int64_t i = 0; i < kOperations; ++i)
            benchmark::DoNotOptimize(image.ResolveAddress(handles[random() % handles.size()]));
    });
}

// No target is set: the table prints the ratio.
void Register(const std::string& kase, void (*subject)(benchmark::State&, int), const char* name,
              int threads) {
    const std::string family = "AddressSpace/" + kase + "-" + std::to_string(threads) + "-thread";
    auto* anchor = benchmark::RegisterBenchmark((family + "/anchor:glibc-malloc-32").c_str(),
                                                MallocPairs, threads);
    auto* ours = benchmark::RegisterBenchmark((family + "/" + name).c_str(), subject, threads);
    // Several threads' work is seen in real time only.
    if (threads > 1) {
        anchor->UseRealTime();
        ours->UseRealTime();
    }
}

const int kRegistered =
    (Register("pairs", HandlePairs, "handles", 1), Register("pairs", HandlePairs, "handles", 8),
     Register("resolve", Resolve, "resolve", 1), Register("resolve", Resolve, "resolve", 8), 0);

} // namespace
