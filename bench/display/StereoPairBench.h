// What the stereo view benchmarks share: a 1920 x 1080 pair handed over as the viewer does
// (two halves of one 3840 x 1080 side-by-side picture of random opaque pixels, the left
// half descriptor 0, the right eye), and FFmpeg's stereo3d filter graph run beside them.
#pragma once

#include "display/IDovrel.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace stereobench {

constexpr std::int32_t kWidth = 1920, kHeight = 1080;

struct Release {
    void operator()(DAVImageBuffer* buffer) const { ReleaseImageBuffer(buffer); }
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Buffer = std::unique_ptr<DAVImageBuffer, Release>;
using Graph = std::unique_ptr<AVFilterGraph, Release>;
using Frame = std::unique_ptr<AVFrame, Release>;

struct Pair {
    Buffer picture{CreateImageBuffer(ImageKindRGB, 2 * kWidth, kHeight, 32, 0)};
    StereoImageDesc desc[2];
    StereoImageDesc* pointers[2] = {&desc[0], &desc[1]};

    Pair() {
        std::mt19937 random(7);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(ImageRow(picture.get(), y));
            for (std::int32_t x = 0; x < 2 * kWidth; ++x)
                row[x] = static_cast<std::uint32_t>(random()) | 0xFF000000;
        }
        for (int i = 0; i < 2; ++i) {
            desc[i].Assign(picture.get());
            desc[i].SourceX = i * kWidth;
            desc[i].SourceWidth = kWidth;
        }
    }
};

// The pair's picture as a frame of 4-byte BGRA or 3-byte BGR pixels; null without memory.
inline Frame PictureFrame(const Pair& pair, bool threeBytes) {
    Frame in(av_frame_alloc());
    if (!in)
        return in;
    in->format = threeBytes ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
    in->width = 2 * kWidth;
    in->height = kHeight;
    if (av_frame_get_buffer(in.get(), 0) < 0)
        return nullptr;
    const int bytes = threeBytes ? 3 : 4;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        const std::uint8_t* from = ImageRow(pair.picture.get(), y);
        std::uint8_t* to = in->data[0] + std::ptrdiff_t{y} * in->linesize[0];
        for (std::int32_t x = 0; x < 2 * kWidth; ++x)
            std::memcpy(to + bytes * x, from + 4 * x, bytes);
    }
    return in;
}

// buffer (the side-by-side picture in `pixelFormat`) -> stereo3d(options) -> buffersink.
struct Stereo3d {
    Graph graph{avfilter_graph_alloc()};
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    bool made = false;

    Stereo3d(const char* pixelFormat, const char* options) {
        AVFilterContext* stereo = nullptr;
        // One thread, as the views run.
        if (graph)
            graph->nb_threads = 1;
        const std::string args = "video_size=" + std::to_string(2 * kWidth) + "x" +
                                 std::to_string(kHeight) + ":pix_fmt=" + pixelFormat +
                                 ":time_base=1/25";
        made = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in",
                                            args.c_str(), nullptr, graph.get()) >= 0 &&
               avfilter_graph_create_filter(&stereo, avfilter_get_by_name("stereo3d"), "stereo",
                                            options, nullptr, graph.get()) >= 0 &&
               avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                            nullptr, nullptr, graph.get()) >= 0 &&
               avfilter_link(source, 0, stereo, 0) >= 0 && avfilter_link(stereo, 0, sink, 0) >= 0 &&
               avfilter_graph_config(graph.get(), nullptr) >= 0;
    }

    // One frame through the graph; `out` holds the result until unreferenced.
    bool Filter(AVFrame* in, AVFrame* out) {
        in->pts = pts++;
        return av_buffersrc_add_frame_flags(source, in, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
               av_buffersink_get_frame(sink, out) >= 0;
    }

private:
    std::int64_t pts = 0;
};

// Times stereo3d with `options` on the pair. `accept` vets the first output before timing
// (the output size, or the same pixels as the view's); `items` is counted per frame.
inline void RunStereo3d(benchmark::State& state, const char* pixelFormat,
                        const std::string& options, bool threeBytes,
                        const std::function<bool(const Pair&, const AVFrame*)>& accept,
                        std::int64_t items) {
    Stereo3d graph(pixelFormat, options.c_str());
    if (!graph.made) {
        state.SkipWithError("no stereo3d graph");
        return;
    }
    Pair pair;
    Frame in = PictureFrame(pair, threeBytes), out(av_frame_alloc());
    if (!in || !out) {
        state.SkipWithError("no frame");
        return;
    }
    if (!graph.Filter(in.get(), out.get()) || !accept(pair, out.get())) {
        state.SkipWithError("stereo3d output is not what the view makes");
        return;
    }
    av_frame_unref(out.get());
    for (auto _ : state) {
        if (!graph.Filter(in.get(), out.get())) {
            state.SkipWithError("stereo3d failed");
            return;
        }
        av_frame_unref(out.get());
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// Times a view on the pair: `direct`, the whole frame straight into its output (flags 3);
// else the viewer's road, copies of the eyes composed by PrepareView, with two pictures in
// turn as frames of a film come.
template <class View> void RunViewRoad(benchmark::State& state, View& view, bool direct) {
    Pair pairs[2];
    // Once with each picture first, so that no page of the images is touched the first time
    // inside the timing.
    for (Pair& pair : pairs) {
        view.DrawBuffer(direct ? 3 : 0, 0, 0, pair.pointers, 2);
        view.PrepareView();
    }
    int turn = 0;
    for (auto _ : state) {
        Pair& pair = pairs[direct ? 0 : turn ^= 1];
        if (direct) {
            view.DrawBuffer(3, 0, 0, pair.pointers, 2);
        } else {
            view.DrawBuffer(0, 0, 0, pair.pointers, 2);
            view.PrepareView();
        }
        benchmark::ClobberMemory();
    }
}

} // namespace stereobench
