// Stretching a 1920 x 1080 pair into a 2560 x 1440 view with nearest sampling, beside
// pixman's nearest scaled copy of one 1920 x 1080 image to the same size:
// - the interleaved view scaling both eyes into alternate rows or columns of its output;
// - the anaglyph view's mixed picture stretched onto the destination through GDI, as its
//   Present does.
#include "StereoPairBench.h"
#include "display/EInterleavedView.h"
#include "support/BenchMain.h"

#include <pixman.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace stereobench;

constexpr std::int32_t kViewWidth = 2560, kViewHeight = 1440;
const std::string kRoutine = "Stretch/1920x1080_to_2560x1440";

void RunInterleave(benchmark::State& state, bool rows) {
    Pair pair;
    EInterleavedView view(nullptr, rows, false);
    view.SetSourceView(0, 0, kWidth, kHeight, 2);
    view.SetDestinationRect(0, 0, kViewWidth, kViewHeight);
    // Once first, so that no page of the output is touched the first time inside the timing.
    view.DrawBuffer(3, 0, 0, pair.pointers, 2);
    for (auto _ : state) {
        view.DrawBuffer(3, 0, 0, pair.pointers, 2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kViewWidth * kViewHeight);
}

// DIB section to DIB section: the transfer Present hands to GDI, without a window.
void RunGdi(benchmark::State& state) {
    Pair pair;
    Buffer from(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, ImageBufferDIBSection));
    Buffer to(CreateImageBuffer(ImageKindRGB, kViewWidth, kViewHeight, 32, ImageBufferDIBSection));
    if (!from || !to) {
        state.SkipWithError("no DIB section");
        return;
    }
    for (std::int32_t y = 0; y < kHeight; ++y)
        std::memcpy(ImageRow(from.get(), y), ImageRow(pair.picture.get(), y), 4 * kWidth);
    const SIZE size{kViewWidth, kViewHeight};
    HDC dc = GetImageBufferDC(to.get());
    DrawImageBufferToDC(dc, from.get(), 0, 0, &size, nullptr);
    for (auto _ : state) {
        DrawImageBufferToDC(dc, from.get(), 0, 0, &size, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kViewWidth * kViewHeight);
}

struct Unref {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, Unref>;

void RunPixman(benchmark::State& state) {
    Pair pair;
    Buffer to(CreateImageBuffer(ImageKindRGB, kViewWidth, kViewHeight, 32, 0));
    PixmanImage from(pixman_image_create_bits(
        PIXMAN_x8r8g8b8, kWidth, kHeight,
        reinterpret_cast<std::uint32_t*>(ImageRow(pair.picture.get(), 0)), pair.picture->Pitch));
    PixmanImage into(pixman_image_create_bits(PIXMAN_x8r8g8b8, kViewWidth, kViewHeight,
                                              reinterpret_cast<std::uint32_t*>(to->Pixels),
                                              to->Pitch));
    pixman_transform_t scale;
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(double(kWidth) / kViewWidth),
                                pixman_double_to_fixed(double(kHeight) / kViewHeight));
    pixman_image_set_transform(from.get(), &scale);
    pixman_image_set_filter(from.get(), PIXMAN_FILTER_NEAREST, nullptr, 0);
    const auto composite = [&] {
        pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, into.get(), 0, 0, 0, 0, 0, 0,
                                 kViewWidth, kViewHeight);
    };
    composite();
    for (auto _ : state) {
        composite();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kViewWidth * kViewHeight);
}

void RegisterAll() {
    benchmark::RegisterBenchmark((kRoutine + "/interleave_rows").c_str(),
                                 [](benchmark::State& s) { RunInterleave(s, true); });
    benchmark::RegisterBenchmark((kRoutine + "/interleave_columns").c_str(),
                                 [](benchmark::State& s) { RunInterleave(s, false); });
    benchmark::RegisterBenchmark((kRoutine + "/anaglyph_present_gdi").c_str(), RunGdi);
    benchmark::RegisterBenchmark((kRoutine + "/anchor:pixman_nearest").c_str(), RunPixman);
    for (const char* subject : {"interleave_rows", "interleave_columns", "anaglyph_present_gdi"})
        benchsupport::SetTarget(kRoutine, subject, 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
