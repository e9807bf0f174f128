// Filling image buffers beside memset over the same pixel block.
#include "image/DAVImageInfo.h"
#include "support/BenchMain.h"

#include <cstring>
#include <string>

namespace {

enum class Subject { Plain, SSE, Memset };

void Fill(benchmark::State& state, std::int32_t width, std::int32_t height, std::uint32_t bits,
          Subject subject) {
    DAVImageBuffer* buffer = CreateImageBuffer(ImageKindRGB, width, height, bits, 0);
    // Leaving before the loop is what SkipWithError expects, and there is nothing to release yet.
    if (!buffer) {
        state.SkipWithError("no buffer");
        return;
    }
    // Counted from the pitch, so any padding at the row ends is included in both the memset and
    // the reported throughput.
    const std::size_t bytes = static_cast<std::size_t>(buffer->Pitch) * height;
    for (auto _ : state) {
        switch (subject) {
        case Subject::Plain:
            FillImageBufferPlain(buffer, 0x336699CC);
            break;
        case Subject::SSE:
            FillImageBufferSSE(buffer, 0x336699CC);
            break;
        case Subject::Memset:
            // memset can only repeat one byte, so the block ends up as 0xCC throughout and not as
            // the pixel 0x336699CC. The anchor matches the fills in size, not in content.
            std::memset(buffer->Pixels, 0xCC, bytes);
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
    ReleaseImageBuffer(buffer);
}

void RegisterAll() {
    struct Size {
        std::int32_t width, height;
        std::uint32_t bits;
    };
    // With unpadded rows the blocks run from about 1.2 MB (640 * 480 * 4 = 1228800 bytes) to 64
    // MiB (4096 * 4096 * 4), and the 8-bit one takes 2073600 bytes.
    const Size sizes[] = {{640, 480, 32}, {1920, 1080, 32}, {4096, 4096, 32}, {1920, 1080, 8}};
    for (const Size& s : sizes) {
        const std::string key = "FillImageBuffer/" + std::to_string(s.width) + "x" +
                                std::to_string(s.height) + "x" + std::to_string(s.bits) + "/";
        const std::pair<const char*, Subject> subjects[] = {
            {"plain", Subject::Plain}, {"SSE", Subject::SSE}, {"anchor:memset", Subject::Memset}};
        // Captured by value: s refers into a local array that is gone by the time the benchmark
        // runs, so the callback needs its own copy of the Size.
        for (const auto& [name, subject] : subjects)
            benchmark::RegisterBenchmark((key + name).c_str(), [=](benchmark::State& state) {
                Fill(state, s.width, s.height, s.bits, subject);
            });
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
