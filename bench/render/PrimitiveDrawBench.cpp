// A perspective-textured quad that fills a 1024 x 768 target, set up and drawn through
// slots 20 and 21 on the SSE path (nearest and bilinear, opaque and half transparent),
// beside pixman compositing the same texture through the same projective transform.
#include "image/DAVImageInfo.h"
#include "render/RenderPrimitive.h"
#include "render/SpanStages.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include "LitView.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Times the same picture drawn two ways, each run building its own Scene of a random texture and a
// pixel buffer. Attach ties that buffer to a render context and Quad describes the polygon.
// Renderer sets up and draws the polygon in every iteration, while Pixman sets it up once, lets
// TransformOf turn the resulting gradients into a matrix, and times only the compositing call.
// RegisterAll pairs the two under one family name for each mix of filter and transparency.
constexpr int kWidth = 1024, kHeight = 768, kPixels = kWidth * kHeight;
constexpr int kTextureSide = 256;
constexpr int kSSE = 0x3A;
constexpr std::uint32_t kHalf = 128;

// A floor tilted away from the eye: depth 1 at the bottom edge, 3 at the top.
constexpr Y3DFloatVector4 kCorners[4] = {
    {-3, -2.25f, 3, 0}, {3, -2.25f, 3, 0}, {1, 0.75f, 1, 0}, {-1, 0.75f, 1, 0}};
constexpr float kCoordinates[8] = {0, 0,           kTextureSide, 0, kTextureSide, kTextureSide,
                                   0, kTextureSide};

struct Scene {
    Scene() {
        // A fixed seed gives both sides the same texels, and the forced alpha of 255 leaves
        // pixman's mask alone to set the blend.
        std::mt19937 random(7);
        for (int j = 0; j < kTextureSide; ++j)
            for (int i = 0; i < kTextureSide; ++i)
                reinterpret_cast<std::uint32_t*>(texture->Rows[j])[i] = random() | 0xFF000000u;
    }
    ~Scene() { ReleaseImageBuffer(texture); }
    DAVImageBuffer* texture = CreateImageBuffer(0, kTextureSide, kTextureSide, 32, 0);
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kPixels);
    // Takes pixels.data(), so it must stay declared after pixels, and pixels must not be resized
    // afterwards.
    DAVImageInfo target = benchlight::TargetImage(pixels.data(), kWidth, kHeight);
};

ImmediatePolygon Quad(DAVImageInfo* texture, bool bilinear, std::uint32_t transparency) {
    ImmediatePolygon polygon{};
    polygon.Flags = ImmediateCentred | (bilinear ? SurfaceBilinear : 0);
    polygon.Transparency = transparency;
    polygon.ColourMul = 0xFFFFFF;
    polygon.Textures[0] = texture;
    polygon.VertexCount = 4;
    polygon.Vertexes = kCorners;
    polygon.TextureCoordinates = kCoordinates;
    return polygon;
}

RendererContext* Attach(Scene& scene) {
    RendererContext* context = CreateRendererContext();
    // With the centre at (512, 384) and a focal length of 512 the corners land on the target's
    // own: x = -3 at depth 3 goes to -3 / 3 * 512 + 512 = 0, and x = 1 at depth 1 to 512 + 512 =
    // 1024.
    const ProjectionRecord projection{kWidth / 2, kHeight / 2, kWidth / 2};
    rc::AttachDestination(context, &scene.target, nullptr, nullptr, &projection);
    return context;
}

void Renderer(benchmark::State& state, bool bilinear, std::uint32_t transparency) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(kSSE);
    Scene scene;
    RendererContext* context = Attach(scene);
    const ImmediatePolygon polygon = Quad(scene.texture, bilinear, transparency);
    for (auto _ : state) {
        // Set-up is inside the timing here, unlike on the pixman side, where the matrix is ready
        // before the loop.
        rc::SetUpPolygon(context, &polygon);
        rc::DrawPrimitive(context);
        benchmark::DoNotOptimize(scene.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    rc::Destroy(context);
    kmwEnableProcessorType(0);
}

// Screen (x, y, 1) to texel (u, v, q), taken from the renderer's own gradients so that both
// sides map alike; scaled so that pixman's fixed point holds it.
pixman_transform_t TransformOf(RendererContext* context) {
    // Filled by rc::SetUpPolygon, which must have run on this context first.
    const SpanGradients& g = context->Span.Gradients;
    const double y0 = context->Painter.Rows->FirstRow, s = g.TexelScalePrecise;
    // The row values belong to FirstRow, so y0 steps of the y gradient are taken off to get the
    // value at row 0. Only u and v carry the texel scale; q is the divisor, so u / q and v / q
    // come out in texels.
    const double m[3][3] = {
        {g.DuDxPrecise * s, g.DuDyPrecise * s, (g.RowUPrecise - y0 * g.DuDyPrecise) * s},
        {g.DvDxPrecise * s, g.DvDyPrecise * s, (g.RowVPrecise - y0 * g.DvDyPrecise) * s},
        {g.DqDxPrecise, g.DqDyPrecise, g.RowQPrecise - y0 * g.DqDyPrecise}};
    double largest = 0;
    for (const auto& row : m)
        for (double v : row)
            largest = std::max(largest, std::fabs(v));
    // Only the ratios to q matter, so one common factor leaves the mapping unchanged. The largest
    // entry becomes 16 in size, well inside the 16.16 format: if it was 0.5, every entry is
    // multiplied by 32 and small ones keep more fraction bits.
    pixman_f_transform_t f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            f.m[r][c] = m[r][c] / largest * 16;
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &f);
    return t;
}

void Pixman(benchmark::State& state, bool bilinear, std::uint32_t transparency) {
    kmwInitializeLibrary();
    kmwEnableProcessorType(kSSE);
    Scene scene;
    RendererContext* context = Attach(scene);
    const ImmediatePolygon polygon = Quad(scene.texture, bilinear, 0);
    rc::SetUpPolygon(context, &polygon);
    const pixman_transform_t transform = TransformOf(context);
    pixman_image_t* source = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, kTextureSide, kTextureSide,
        reinterpret_cast<std::uint32_t*>(scene.texture->Pixels), scene.texture->Pitch);
    pixman_image_t* target =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, scene.pixels.data(), kWidth * 4);
    pixman_image_set_transform(source, &transform);
    pixman_image_set_filter(source, bilinear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
                            nullptr, 0);
    pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
    // For kHalf this is (256 - 128) * 256 - 1 = 32767 of 65535, just under half. With a
    // transparency of 0 no mask is made and the value goes unused.
    const pixman_color_t half{0, 0, 0, std::uint16_t((256 - transparency) * 256 - 1)};
    pixman_image_t* mask = transparency ? pixman_image_create_solid_fill(&half) : nullptr;
    // PIXMAN_OP_SRC replaces the target, while PIXMAN_OP_OVER has to read it and mix, so later
    // iterations blend onto the result of earlier ones.
    const pixman_op_t op = transparency ? PIXMAN_OP_OVER : PIXMAN_OP_SRC;
    for (auto _ : state) {
        pixman_image_composite32(op, source, mask, target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(scene.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    if (mask)
        pixman_image_unref(mask);
    pixman_image_unref(source);
    pixman_image_unref(target);
    rc::Destroy(context);
    kmwEnableProcessorType(0);
}

void RegisterAll() {
    const struct {
        const char* name;
        bool bilinear;
        std::uint32_t transparency;
    } cases[] = {{"point", false, 0},
                 {"bilinear", true, 0},
                 {"point-blended", false, kHalf},
                 {"bilinear-blended", true, kHalf}};
    for (const auto& c : cases) {
        const std::string family = std::string("TexturedQuad/1024x768-") + c.name;
        // The case is captured by value because the local array is gone by the time the benchmark
        // runs.
        benchmark::RegisterBenchmark((family + "/SSE").c_str(), [c](benchmark::State& s) {
            Renderer(s, c.bilinear, c.transparency);
        });
        benchmark::RegisterBenchmark((family + "/anchor:pixman").c_str(), [c](benchmark::State& s) {
            Pixman(s, c.bilinear, c.transparency);
        });
        benchsupport::SetTarget(family, "SSE", 2.0, "<= 2.00");
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
