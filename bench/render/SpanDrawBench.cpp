// A Gouraud-shaded, depth-tested 1024 x 768 target covered by two triangles (and the same
// without depth, whose long spans the SSE set streams past the cache): scan
// conversion into the span list, stage choice and the span driver on both sets, beside
// Mesa's llvmpipe (OSMesa, rasterising on the benchmark's thread) drawing the same two
// triangles with the same vertex colours.
#include "render/RenderPrimitive.h"
#include "render/SpanStages.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include "OSMesaCalls.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kPixels = kWidth * kHeight;

// Two triangles that split the target along its diagonal, colours at the corners.
constexpr float kCorners[4][2] = {{0, 0}, {kWidth, 0}, {kWidth, kHeight}, {0, kHeight}};
constexpr std::uint8_t kColours[4][4] = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
constexpr int kTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
// Depth = kDepthScale / (1 + x kDqDx + y kDqDy): a tilted plane.
constexpr float kDqDx = 0.0005f, kDqDy = 0.0003f, kDepthScale = 10.0f;

struct Target {
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kPixels);
    std::vector<std::uint32_t> depth = std::vector<std::uint32_t>(kPixels);
    DAVImageInfo colour{}, depthImage{};

    Target() {
        for (auto [image, block] : {std::pair{&colour, &pixels}, std::pair{&depthImage, &depth}}) {
            image->InfoSize = sizeof(DAVImageInfo);
            image->Pixels = reinterpret_cast<std::uint8_t*>(block->data());
            image->Width = kWidth;
            image->Height = kHeight;
            image->BitsPerPixel = 32;
            image->Pitch = kWidth * 4;
        }
    }
};

void DrawTriangle(RendererContext* context, const int* corners) {
    float vertexes[6];
    std::uint8_t colours[3][8] = {};
    for (int k = 0; k < 3; ++k) {
        vertexes[2 * k] = kCorners[corners[k]][0];
        vertexes[2 * k + 1] = kCorners[corners[k]][1];
        std::copy_n(kColours[corners[k]], 4, colours[k] + 4); // colour B; colour A black
    }
    const RowSpanTable* rows = ScanlineTransfer(context->Painter.Rows, &context->Painter.Clip, 3,
                                                vertexes, &colours[0][0], nullptr);
    if (!rows)
        return;
    SpanGradients& g = context->Span.Gradients;
    g.OriginQ = 1.0;
    g.DqDx = kDqDx;
    g.DqDy = kDqDy;
    g.DqDxPrecise = kDqDx;
    g.DqDyPrecise = kDqDy;
    g.DepthScale = kDepthScale;
    g.DepthScalePrecise = kDepthScale;
    std::vector<Y3DColor> black(3, Y3DColor{0, 0});
    RenderPrimitive primitive{};
    primitive.ScreenCount = 3;
    primitive.Colours = black.data();
    const std::int32_t code = SelectSpanStages(context, &primitive);
    SpanDriverOf(context, code)(context);
}

// Without a depth image the SSE set writes spans of 64 pixels or more past the cache.
void Spans(benchmark::State& state, int processorType, bool depth) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(processorType);
    Target target;
    RendererContext* context = CreateRendererContext();
    const ProjectionRecord projection{0, 0, 1};
    rc::AttachDestination(context, &target.colour, nullptr, depth ? &target.depthImage : nullptr,
                          &projection);
    const auto draw = [&] {
        std::fill(target.depth.begin(), target.depth.end(), FarDepth);
        for (const auto& triangle : kTriangles)
            DrawTriangle(context, triangle);
        benchmark::DoNotOptimize(target.pixels.data());
    };
    draw(); // untimed, as the anchor draws once first
    for (auto _ : state)
        draw();
    state.counters["lit"] = double(std::count_if(target.pixels.begin(), target.pixels.end(),
                                                 [](std::uint32_t p) { return p != 0; }));
    state.SetItemsProcessed(state.iterations() * kPixels);
    rc::Destroy(context);
    kmwEnableProcessorType(0);
}

void Llvmpipe(benchmark::State& state, bool depth) {
    setenv("LP_NUM_THREADS", "0", 1); // rasterised on this thread alone
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    std::vector<std::uint32_t> pixels(kPixels);
    if (!context || !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
        state.SkipWithError("no OSMesa context");
        return;
    }
    const GLCalls gl;
    gl.glViewport(0, 0, kWidth, kHeight);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glOrtho(0, kWidth, 0, kHeight, -100, 100);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    if (depth)
        gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
    gl.glShadeModel(GL_SMOOTH);
    std::vector<float> vertexes;
    std::vector<std::uint8_t> colours;
    for (const auto& triangle : kTriangles) {
        for (int corner : triangle) {
            const float x = kCorners[corner][0], y = kCorners[corner][1];
            vertexes.insert(vertexes.end(), {x, y, -kDepthScale / (1 + x * kDqDx + y * kDqDy)});
            colours.insert(colours.end(), kColours[corner], kColours[corner] + 4);
        }
    }
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glEnableClientState(GL_COLOR_ARRAY);
    gl.glVertexPointer(3, GL_FLOAT, 0, vertexes.data());
    gl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours.data());
    const auto draw = [&] {
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.glDrawArrays(GL_TRIANGLES, 0, 6);
        gl.glFinish();
    };
    // One untimed draw: llvmpipe compiles its shaders on the first, and our side is warm.
    draw();
    for (auto _ : state)
        draw();
    state.counters["lit"] =
        double(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0; }));
    state.SetItemsProcessed(state.iterations() * kPixels);
    OSMesaDestroyContext(context);
}

void RegisterAll() {
    benchmark::RegisterBenchmark("SpanDraw/1024x768/SSE",
                                 [](benchmark::State& s) { Spans(s, 0x3A, true); });
    benchmark::RegisterBenchmark("SpanDraw/1024x768/x87",
                                 [](benchmark::State& s) { Spans(s, 0x02, true); });
    benchmark::RegisterBenchmark("SpanDraw/1024x768/anchor:llvmpipe",
                                 [](benchmark::State& s) { Llvmpipe(s, true); });
    benchmark::RegisterBenchmark("SpanDraw/1024x768-no-depth/SSE",
                                 [](benchmark::State& s) { Spans(s, 0x3A, false); });
    benchmark::RegisterBenchmark("SpanDraw/1024x768-no-depth/anchor:llvmpipe",
                                 [](benchmark::State& s) { Llvmpipe(s, false); });
    benchsupport::SetTarget("SpanDraw/1024x768", "SSE", 1.0, "<= 1.00");
    benchsupport::SetTarget("SpanDraw/1024x768", "x87", 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
