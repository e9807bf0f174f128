// Row and column interleave of a 1920 x 1080 pair, handed over as the viewer does (two
// halves of one 3840 x 1080 side-by-side picture):
// - into a 1920 x 1080 output, beside memcpy of that output's bytes;
// - into the output FFmpeg's stereo3d filter makes of the same picture (every row of both
//   eyes, 1920 x 2160, or every column, 3840 x 1080), beside that filter. The first run
//   checks that both outputs are the same pixels.
#include "StereoPairBench.h"
#include "display/EInterleavedView.h"
#include "support/BenchMain.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace stereobench;

// direct: the pair straight into the output; else the viewer's road, copies of the eyes
// composed by PrepareView. `across` eye lines per output line along the interleave.
void RunView(benchmark::State& state, bool rows, bool direct, int across) {
    EInterleavedView view(nullptr, rows, false);
    view.SetSourceView(0, 0, kWidth, kHeight, 2);
    view.SetDestinationRect(0, 0, rows ? kWidth : across * kWidth,
                            rows ? across * kHeight : kHeight);
    RunViewRoad(state, view, direct);
    state.SetItemsProcessed(state.iterations() * across * kWidth * kHeight);
}

void RunMemcpy(benchmark::State& state) {
    const std::size_t bytes = std::size_t{4} * kWidth * kHeight;
    std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Whether the filter's frame holds the pixels the view composes of the same pair.
bool SameAsView(const Pair& pair, const AVFrame* frame, bool rows) {
    EInterleavedView view(nullptr, rows, false);
    view.SetSourceView(0, 0, kWidth, kHeight, 2);
    view.SetDestinationRect(0, 0, frame->width, frame->height);
    StereoImageDesc* pointers[2] = {pair.pointers[0], pair.pointers[1]};
    view.DrawBuffer(3, 0, 0, pointers, 2);
    const DAVImageInfo* out = view.GetOutputImage();
    for (std::int32_t y = 0; y < frame->height; ++y)
        if (std::memcmp(frame->data[0] + std::ptrdiff_t{y} * frame->linesize[0], ImageRow(out, y),
                        std::size_t{4} * frame->width) != 0)
            return false;
    return true;
}

// buffer -> stereo3d -> buffersink in BGRA. sbsr: the left half is the right eye; irr and
// icr: the right eye on the even lines, as the view puts it at (0, 0).
void RunFFmpeg(benchmark::State& state, bool rows) {
    RunStereo3d(
        state, "bgra", rows ? "sbsr:irr" : "sbsr:icr", false,
        [rows](const Pair& pair, const AVFrame* out) { return SameAsView(pair, out, rows); },
        std::int64_t{2} * kWidth * kHeight);
}

void RegisterAll() {
    for (bool rows : {true, false}) {
        const std::string kind = rows ? "rows" : "columns";
        const std::string memcpyKey = "Interleave/" + kind + "_1920x1080/";
        const std::string ffmpegKey =
            "InterleaveFFmpeg/" + kind + (rows ? "_1920x2160/" : "_3840x1080/");
        benchmark::RegisterBenchmark((memcpyKey + "direct").c_str(),
                                     [rows](benchmark::State& s) { RunView(s, rows, true, 1); });
        benchmark::RegisterBenchmark((memcpyKey + "eyes_then_prepare").c_str(),
                                     [rows](benchmark::State& s) { RunView(s, rows, false, 1); });
        benchmark::RegisterBenchmark((memcpyKey + "anchor:memcpy_output").c_str(), RunMemcpy);
        benchmark::RegisterBenchmark((ffmpegKey + "direct").c_str(),
                                     [rows](benchmark::State& s) { RunView(s, rows, true, 2); });
        benchmark::RegisterBenchmark(
            (ffmpegKey + (rows ? "anchor:stereo3d_irr" : "anchor:stereo3d_icr")).c_str(),
            [rows](benchmark::State& s) { RunFFmpeg(s, rows); });
        benchsupport::SetTarget(memcpyKey.substr(0, memcpyKey.size() - 1), "direct", 1.25,
                                "<= 1.25 (0.8x thr)");
        benchsupport::SetTarget(ffmpegKey.substr(0, ffmpegKey.size() - 1), "direct", 0.5,
                                "<= 0.50 (2x thr)");
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
