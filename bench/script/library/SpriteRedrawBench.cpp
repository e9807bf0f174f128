// A script Sprite of 1920 x 1080 redrawn whole: its opaque picture child drawn into its own
// image, an inverting tone filter over it, then an 8-bit mask at degree 100 and
// transparency 128 blended in. Beside it the same work from outside the project in the same
// process: pixman copies the picture into a frame, FFmpeg's lutrgb filter maps it through the
// same tables, and pixman composites the result through the mask (PIXMAN_OP_SRC with an a8
// mask). The anchor uses the mask's values as they are, the sprite its wipe factors from a
// 256-entry lookup; both scale every byte of every pixel by a per-pixel factor.
#include "image/DAVImageFormat.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/PixmanSupport.h"
#include "support/BenchMain.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr std::int32_t kWidth = 1920, kHeight = 1080;
constexpr std::int32_t kDegree = 100, kTransparency = 128;

using pixmanbench::Buffer;
using pixmanbench::FillOpaqueNoise;
using pixmanbench::PixmanImage;
using pixmanbench::Wrap;

// A mask running from 0 at the left to 255 at the right, with noise on top.
Buffer MakeMask() {
    Buffer mask(CreateImageBuffer(ImageKindGrey, kWidth, kHeight, 8, 0));
    std::mt19937 random(11);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = ImageRow(mask.get(), y);
        for (std::int32_t x = 0; x < kWidth; ++x)
            row[x] = static_cast<std::uint8_t>(
                std::clamp<int>(x * 255 / kWidth + int(random() % 17) - 8, 0, 255));
    }
    return mask;
}

struct SpriteScene {
    ZUNToneFilter filter;
    Buffer mask = MakeMask();
    ZUNSprite sprite;
    EImageSprite* picture = new EImageSprite;

    SpriteScene() {
        filter.MakeGeneralTone(256, ToneContrast, 256, ToneContrast, 256, ToneContrast, 0, 0, 0);
        sprite.SetBackColor(0xFF000000, true);
        sprite.AttachAlphaImage(mask.get(), kDegree);
        FillOpaqueNoise(picture->CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0), 5);
        picture->SetVisible(true);
        sprite.AddSprite(0, picture);
        sprite.AttachToneFilterObject(&filter);
        sprite.SetSpriteTransparency(kTransparency);
        sprite.UpdateRect(nullptr);
        sprite.Refresh();
    }
    // The whole sprite redrawn as an invalidation of all of it does.
    void Redraw() { sprite.DrawRect(RECT{0, 0, kWidth - 1, kHeight - 1}); }
    // Where the mask is lowest the wipe has taken the pixel, where it is highest the
    // picture shows inverted.
    bool Drawn() const {
        const DAVImageInfo* own = sprite.GetImageInfo();
        const std::uint32_t kept = GetImagePixel(own, kWidth - 1, 0);
        const std::uint32_t source = GetImagePixel(picture->GetImageInfo(), kWidth - 1, 0);
        return GetImagePixel(own, 0, 0) == 0 && kept == (0xFF000000 | ~source);
    }
};

void SpriteRedraw(benchmark::State& state) {
    SpriteScene scene;
    scene.Redraw();
    if (!scene.Drawn()) {
        state.SkipWithError("the redraw is not the filtered, masked picture");
        return;
    }
    for (auto _ : state) {
        scene.Redraw();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

struct Release {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// buffer (BGRA) -> lutrgb (the inverting tables, alpha kept) -> buffersink, one thread.
struct LutGraph {
    std::unique_ptr<AVFilterGraph, Release> graph{avfilter_graph_alloc()};
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    bool made = false;
    std::int64_t pts = 0;

    LutGraph() {
        AVFilterContext* lut = nullptr;
        if (graph)
            graph->nb_threads = 1;
        const std::string args = "video_size=" + std::to_string(kWidth) + "x" +
                                 std::to_string(kHeight) + ":pix_fmt=bgra:time_base=1/25";
        made = graph &&
               avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in",
                                            args.c_str(), nullptr, graph.get()) >= 0 &&
               avfilter_graph_create_filter(&lut, avfilter_get_by_name("lutrgb"), "lut",
                                            "r=negval:g=negval:b=negval:a=val", nullptr,
                                            graph.get()) >= 0 &&
               avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                            nullptr, nullptr, graph.get()) >= 0 &&
               avfilter_link(source, 0, lut, 0) >= 0 && avfilter_link(lut, 0, sink, 0) >= 0 &&
               avfilter_graph_config(graph.get(), nullptr) >= 0;
    }
    bool Filter(AVFrame* in, AVFrame* out) {
        in->pts = pts++;
        return av_buffersrc_add_frame_flags(source, in, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
               av_buffersink_get_frame(sink, out) >= 0;
    }
};

PixmanImage WrapFrame(const AVFrame* frame) {
    return PixmanImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                reinterpret_cast<std::uint32_t*>(frame->data[0]),
                                                frame->linesize[0]));
}

void AnchorRedraw(benchmark::State& state) {
    LutGraph lut;
    std::unique_ptr<AVFrame, Release> in(av_frame_alloc()), out(av_frame_alloc());
    if (!lut.made || !in || !out) {
        state.SkipWithError("no lutrgb graph");
        return;
    }
    in->format = AV_PIX_FMT_BGRA;
    in->width = kWidth;
    in->height = kHeight;
    if (av_frame_get_buffer(in.get(), 0) < 0) {
        state.SkipWithError("no frame");
        return;
    }
    Buffer picture(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    FillOpaqueNoise(picture.get(), 5);
    Buffer mask = MakeMask(), target(CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0));
    PixmanImage pictureImage = Wrap(picture.get()), frameImage = WrapFrame(in.get());
    PixmanImage maskImage(pixman_image_create_bits(
        PIXMAN_a8, kWidth, kHeight, reinterpret_cast<std::uint32_t*>(mask->Pixels), mask->Pitch));
    PixmanImage targetImage = Wrap(target.get());
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, pictureImage.get(), nullptr, frameImage.get(), 0, 0,
                                 0, 0, 0, 0, kWidth, kHeight);
        if (!lut.Filter(in.get(), out.get())) {
            state.SkipWithError("lutrgb failed");
            return;
        }
        PixmanImage filtered = WrapFrame(out.get());
        pixman_image_composite32(PIXMAN_OP_SRC, filtered.get(), maskImage.get(), targetImage.get(),
                                 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        filtered.reset();
        av_frame_unref(out.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

void RegisterAll() {
    const std::string key = "SpriteRedraw/1920x1080_filter_mask/";
    benchmark::RegisterBenchmark((key + "anchor:pixman+lutrgb").c_str(), &AnchorRedraw);
    benchmark::RegisterBenchmark((key + "Sprite").c_str(), &SpriteRedraw);
    benchsupport::SetTarget("SpriteRedraw/1920x1080_filter_mask", "Sprite", 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
