// Red-cyan mixing of a 1920 x 1080 pair, handed over as the viewer does (two halves of one
// 3840 x 1080 side-by-side picture), with each method: straight into the output, and the
// viewer's road (copies of the eyes, mixed by PrepareView) for a new picture each time.
// Beside it FFmpeg's stereo3d filter on one thread on the same picture (sbsr: the left half
// is the right eye), in 24-bit BGR, the only layout its anaglyph output takes, making the
// red-cyan colour anaglyph (arcc).
#include "StereoPairBench.h"
#include "display/EAnaglyphView.h"
#include "support/BenchMain.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace stereobench;

void RunView(benchmark::State& state, int method, bool direct) {
    EAnaglyphView view(nullptr, method);
    view.SetSourceView(0, 0, kWidth, kHeight, 2);
    RunViewRoad(state, view, direct);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void RunFFmpeg(benchmark::State& state, const char* mode) {
    RunStereo3d(
        state, "bgr24", std::string("sbsr:") + mode, true,
        [](const Pair&, const AVFrame* out) { return out->width == kWidth; },
        std::int64_t{kWidth} * kHeight);
}

void RegisterAll() {
    const std::string key = "Anaglyph/1920x1080/";
    for (int method = 0; method < 3; ++method) {
        const std::string name = key + "method" + std::to_string(method);
        benchmark::RegisterBenchmark((name + "_direct").c_str(),
                                     [method](benchmark::State& s) { RunView(s, method, true); });
        benchmark::RegisterBenchmark((name + "_eyes_then_prepare").c_str(),
                                     [method](benchmark::State& s) { RunView(s, method, false); });
    }
    benchmark::RegisterBenchmark((key + "anchor:stereo3d_arcc").c_str(),
                                 [](benchmark::State& s) { RunFFmpeg(s, "arcc"); });
    // The viewer mixes by method 0.
    benchsupport::SetTarget("Anaglyph/1920x1080", "method0_direct", 0.5, "<= 0.50 (2x thr)");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
