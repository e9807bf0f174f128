#include "runtime/ProcessorSupport.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Page-aligned, so that every subject's small copy lies in one page: a store across a
// page boundary costs several times a whole small fill, and where a buffer fell would
// decide the ratio.
struct Buffers {
    unsigned char* source;
    unsigned char* target;
    explicit Buffers(std::size_t size) {
        const std::size_t bytes = (size + 128 + 4095) / 4096 * 4096;
        source = static_cast<unsigned char*>(std::aligned_alloc(4096, bytes));
        target = static_cast<unsigned char*>(std::aligned_alloc(4096, bytes));
        std::memset(source, 0x5A, bytes);
        std::memset(target, 0, bytes);
    }
    ~Buffers() {
        std::free(source);
        std::free(target);
    }
};

// The anchors are called through a pointer as the routines are, so that small sizes
// compare the routines and not a direct call with an indirect one.
void* (*volatile g_memset)(void*, int, std::size_t) = &std::memset;
void* (*volatile g_memmove)(void*, const void*, std::size_t) = &std::memmove;

// A call at 64 bytes is a few cycles, and a timing loop that crosses a 64-byte line of code
// costs the processor's front end about one more: every loop starts a line, so that
// where the compiler happened to put each subject's loop does not decide the ratio.
#if defined(__clang__)
#define KMW_LOOPS_ON_LINES [[gnu::noinline]]
#else
#define KMW_LOOPS_ON_LINES [[gnu::noinline, gnu::optimize("align-loops=64")]]
#endif

KMW_LOOPS_ON_LINES void Fill(benchmark::State& state, unsigned size, int offset,
                             void (*fill)(void*, int, unsigned), bool anchor) {
    Buffers buffers(size);
    auto* memset = g_memset;
    for (auto _ : state) {
        if (anchor)
            memset(buffers.target + offset, 0x33, size);
        else
            fill(buffers.target + offset, 0x33, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

KMW_LOOPS_ON_LINES void Move(benchmark::State& state, unsigned size, int offset,
                             void (*move)(void*, const void*, unsigned), bool anchor) {
    Buffers buffers(size);
    auto* memmove = g_memmove;
    for (auto _ : state) {
        if (anchor)
            memmove(buffers.target + offset, buffers.source + 3 * offset, size);
        else
            move(buffers.target + offset, buffers.source + 3 * offset, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

const long kSizes[] = {64, 4096, 1 << 20, 64 << 20};

void RegisterAll() {
    using FillFn = void (*)(void*, int, unsigned);
    using MoveFn = void (*)(void*, const void*, unsigned);
    for (long size : kSizes) {
        for (int offset : {0, 1}) {
            const std::string key = std::to_string(size) + (offset ? "/unaligned" : "/aligned");
            const auto bytes = static_cast<unsigned>(size);
            auto fill = [&](const char* subject, FillFn fn) {
                benchmark::RegisterBenchmark(
                    ("FillMemoryFast/" + key + "/" + subject).c_str(),
                    [=](benchmark::State& s) { Fill(s, bytes, offset, fn, fn == nullptr); });
            };
            auto move = [&](const char* subject, MoveFn fn) {
                benchmark::RegisterBenchmark(
                    ("MoveMemoryFast/" + key + "/" + subject).c_str(),
                    [=](benchmark::State& s) { Move(s, bytes, offset, fn, fn == nullptr); });
            };
            benchsupport::SetTarget("FillMemoryFast/" + key, "SSE", 1.2, "<= 1.20");
            benchsupport::SetTarget("MoveMemoryFast/" + key, "SSE", 1.2, "<= 1.20");
            fill("plain", &FillMemoryPlain);
            fill("SSE", &FillMemorySSE);
            fill("anchor:memset", nullptr);
            move("plain", &MoveMemoryPlain);
            move("SSE", &MoveMemorySSE);
            move("anchor:memmove", nullptr);
        }
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
