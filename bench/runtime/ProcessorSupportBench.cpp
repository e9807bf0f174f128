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
// costs the processor's front end about one more, as does a loop that must reload an
// argument its registers could not keep: each subject gets a loop of its own, made alike
// from one template, starting a line.
#if defined(__clang__)
#define KMW_LOOPS_ON_LINES [[gnu::noinline]]
#else
#define KMW_LOOPS_ON_LINES [[gnu::noinline, gnu::optimize("align-loops=64")]]
#endif

template <class Call> KMW_LOOPS_ON_LINES void TimeCalls(benchmark::State& state, Call call) {
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
}

void Fill(benchmark::State& state, unsigned size, int offset, void (*fill)(void*, int, unsigned),
          bool anchor) {
    Buffers buffers(size);
    unsigned char* target = buffers.target + offset;
    if (anchor)
        TimeCalls(state, [target, size, memset = g_memset] { memset(target, 0x33, size); });
    else
        TimeCalls(state, [target, size, fill] { fill(target, 0x33, size); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void Move(benchmark::State& state, unsigned size, int offset,
          void (*move)(void*, const void*, unsigned), bool anchor) {
    Buffers buffers(size);
    unsigned char* target = buffers.target + offset;
    const unsigned char* source = buffers.source + 3 * offset;
    if (anchor)
        TimeCalls(state, [=, memmove = g_memmove] { memmove(target, source, size); });
    else
        TimeCalls(state, [=] { move(target, source, size); });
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
