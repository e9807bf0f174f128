// Whole-frame copies and averages of a 1920 x 1080 frame beside memcpy of the same bytes, and
// the smoothing pass beside pixman's separable convolution with the same 3 x 3 kernel.
#include "codec/FrameOperations.h"
#include "support/BenchMain.h"

#include <pixman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A 32-bit frame of random pixels that owns its memory. It must not be copied: the implicit copy
// would share the pointer and both destructors would free it.
struct Frame {
    DAVImageInfo info{};
    std::uint8_t* memory;
    Frame() {
        // 1920 * 1080 * 4 = 8294400 bytes, a multiple of 64 as aligned_alloc requires for its
        // size.
        const std::size_t bytes = std::size_t{kWidth} * kHeight * 4;
        memory = static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes));
        // The seed is the same for each frame, so all frames start with equal contents.
        std::mt19937 random(kWidth);
        for (std::size_t i = 0; i < bytes; i += 4) {
            const std::uint32_t v = random();
            std::memcpy(memory + i, &v, 4);
        }
        info.InfoSize = DAVImageViewInfoSize;
        info.Format = ImageKindRGB;
        info.Width = kWidth;
        info.Height = kHeight;
        info.BitsPerPixel = 32;
        // Bottom-up, as image buffers keep their rows.
        info.Pitch = -kWidth * 4;
        // Points at the last row in memory, offset 8294400 - 7680 = 8286720; adding the negative
        // pitch 1079 times leads back to the start of the block.
        info.Pixels = memory + bytes + info.Pitch;
        info.ImageSize = info.Pitch * kHeight;
    }
    ~Frame() { std::free(memory); }
    std::size_t Bytes() const { return std::size_t{kWidth} * kHeight * 4; }
};

enum class Subject { Plain, SSE, Anchor };

template <class Body> void Run(benchmark::State& state, Body body) {
    body(); // the first touches of new pages stay out of the timing
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    // Items are pixels, 2073600 per iteration.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Copy(benchmark::State& state, Subject subject) {
    Frame a, b;
    // For the anchor this picks the plain routine, which then goes unused.
    const auto copy = subject == Subject::SSE ? CopyFrameSSE : CopyFramePlain;
    Run(state, [&] {
        // The anchor copies the block from its lowest address. Row order does not matter, since
        // both frames have the same layout.
        if (subject == Subject::Anchor)
            std::memcpy(a.memory, b.memory, a.Bytes());
        else
            copy(&a.info, &b.info);
    });
}

void Average(benchmark::State& state, Subject subject) {
    Frame a, b, c;
    const auto average = subject == Subject::SSE ? AverageFramesSSE : AverageFramesPlain;
    Run(state, [&] {
        // The anchor reads one source only, while the averaging routines read two.
        if (subject == Subject::Anchor)
            std::memcpy(a.memory, b.memory, a.Bytes());
        else
            average(&a.info, &b.info, &c.info);
    });
}

struct Release {
    // Wrap leaves the image with a single reference, so dropping it destroys the image; the pixels
    // stay with the Frame.
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, Release>;

// The image borrows the frame's memory and must not outlive it. Its stride is positive, so pixman
// sees the rows in the opposite order to `info`; the smoothing kernel is symmetric, so this does
// not change the result.
PixmanImage Wrap(Frame& frame) {
    return PixmanImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                reinterpret_cast<std::uint32_t*>(frame.memory),
                                                kWidth * 4));
}

// avg(p, avg(left, right)) is the kernel 1/4, 1/2, 1/4 along rows, then across them.
void SetSmoothingFilter(pixman_image_t* image) {
    // In 16.16 fixed point these are 16384 and 32768. Quarter, half and quarter sum to 65536,
    // exactly one, so overall brightness is kept.
    const pixman_fixed_t quarter = pixman_double_to_fixed(0.25), half = pixman_double_to_fixed(0.5);
    // The layout pixman expects: kernel width and height, then the subsampling bits for each axis,
    // 0 meaning a single phase, then 3 horizontal and 3 vertical weights. That makes 4 + 3 + 3 =
    // 10 values, the count passed below.
    const pixman_fixed_t params[] = {pixman_int_to_fixed(3),
                                     pixman_int_to_fixed(3),
                                     0,
                                     0,
                                     quarter,
                                     half,
                                     quarter,
                                     quarter,
                                     half,
                                     quarter};
    pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, 10);
}

void Smooth(benchmark::State& state, Subject subject) {
    Frame source, destination;
    // Declared after the frames, so the images are destroyed before the memory they borrow.
    PixmanImage from = Wrap(source), to = Wrap(destination);
    // Only the source needs the filter, as pixman applies it while sampling that image.
    SetSmoothingFilter(from.get());
    const auto smooth = subject == Subject::SSE ? SmoothFrameBlocksSSE : SmoothFrameBlocksPlain;
    Run(state, [&] {
        if (subject == Subject::Anchor)
            pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0, 0, 0,
                                     kWidth, kHeight);
        else
            smooth(&destination.info, &source.info, nullptr, SmoothBlockSize);
    });
}

void RegisterAll() {
    benchsupport::SetTarget("CopyFrame/1920x1080", "SSE2", 1.25, "<= 1.25");
    // Three frames' bytes against memcpy's two.
    benchsupport::SetTarget("AverageFrames/1920x1080", "SSE2", 1.75, "<= 1.75");
    // The limit is a ratio to the anchor's time: at most a tenth of what pixman takes.
    benchsupport::SetTarget("SmoothFrameBlocks/1920x1080", "SSE2", 0.1, "<= 0.10 (10x thr)");
    // The tables differ only in the anchor's label, as copies and averages are measured against
    // memcpy and smoothing against pixman.
    const std::pair<const char*, Subject> copies[] = {
        {"plain", Subject::Plain}, {"SSE2", Subject::SSE}, {"anchor:memcpy", Subject::Anchor}};
    const std::pair<const char*, Subject> smooths[] = {
        {"plain", Subject::Plain}, {"SSE2", Subject::SSE}, {"anchor:pixman", Subject::Anchor}};
    for (const auto& [name, subject] : copies) {
        // The init capture copies the subject into the lambda, which runs after the loop variable
        // is gone.
        benchmark::RegisterBenchmark(("CopyFrame/1920x1080/" + std::string(name)).c_str(),
                                     [s = subject](benchmark::State& st) { Copy(st, s); });
        benchmark::RegisterBenchmark(("AverageFrames/1920x1080/" + std::string(name)).c_str(),
                                     [s = subject](benchmark::State& st) { Average(st, s); });
    }
    for (const auto& [name, subject] : smooths)
        benchmark::RegisterBenchmark(("SmoothFrameBlocks/1920x1080/" + std::string(name)).c_str(),
                                     [s = subject](benchmark::State& st) { Smooth(st, s); });
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
