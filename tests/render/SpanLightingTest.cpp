// The span lighting stages: meshes lit per pixel through the whole pipeline, the textured
// stage's combination, the normals stepped across a span, and a copy of the context
// drawing what its master draws.
#include "SpanFixture.h"

#include <algorithm>
#include <cmath>
#include <memory>

using namespace spantest;
using primtest::Directional;

namespace {

constexpr std::int32_t kSize = 24;
constexpr std::uint32_t kColourBytes = 0xFFFFFF;

// Meshes in view space with focal 12 from (12, 12), drawn with depth on the SSE path.
struct LitMeshScene : SpanScene {
    LitMeshScene() : SpanScene(kSSE, kSize, kSize, true) {
        heap = qorStackHeapCreate(0, 0, 0);
        // Copies take the projection as attached.
        context->Projection = context->StoredProjection = {12, 12, 12};
        rc::SetDepthRange(context, 0.5f, 1000.0f);
    }
    ~LitMeshScene() { qorStackHeapDestroy(heap); }
    void SetLights(std::vector<RenderLightEntry> lights) {
        rc::SetRenderStates(context, heap, std::int32_t(lights.size()), lights.data());
    }
    // Shadows traced (with no casters), so that surfaces keep the shadow flag.
    void TraceShadowFlag() {
        const TraceParameters parameters{TraceShadows, 100, 100, 2, 0, 0};
        rc::SetTraceParameters(context, &parameters);
    }
    RenderPrimitive* Prepare(const Y3DPrimitive* model) {
        RenderPrimitive* p = rc::PreparePrimitive(context, heap, model);
        return p ? rc::ClipAndProject(context, heap, p) : nullptr;
    }
    static void Draw(RendererContext* on, RenderPrimitive* p) {
        EXPECT_EQ(rc::SetUpPrimitive(on, p), 0);
        EXPECT_EQ(rc::DrawPrimitive(on), 0);
    }
    QORSTACKHEAP heap;
};

// A 4 x 4 square at depth 4 facing the eye, every normal toward the eye.
const std::vector<Y3DFloatVector4> kSquare = {
    {-2, -2, 4, 0}, {2, -2, 4, 0}, {2, 2, 4, 0}, {-2, 2, 4, 0}};

// Colour A black and colour B white: the written pixel is the lit colour B.
Y3DSurfaceAttribute WhiteOffset(std::uint32_t flags) {
    Y3DSurfaceAttribute surface = primtest::Surface(flags, 0, kColourBytes);
    surface.nAmbient = 20;
    return surface;
}

// The scene traces the shadow flag and holds the one light; the answer is the colour the
// vertex lighting gives a point facing the viewer at depth 4.
Y3DColor LitSceneOfOneLight(LitMeshScene* scene, const RenderLightEntry& light) {
    scene->TraceShadowFlag();
    scene->SetLights({light});
    Y3DSurfaceAttribute vertexLit = WhiteOffset(0x01);
    Y3DColor expected{0, kColourBytes};
    const Y3DFloatVector4 normal{0, 0, -1, 0}, position{0, 0, 4, 0};
    rc::LightVertices(scene->context, &vertexLit, &normal, &position, &expected, 1);
    return expected;
}

// Lit per pixel through the vertex lighting (0x04) and through the surface shading (0x14,
// shadow flag kept), a flat square is one colour: the vertex lighting's.
TEST(SpanLighting, FlatSquareIsTheVertexLightingsColour) {
    const RenderLightEntry light = Directional({0.3f, -0.2f, 1}, 160);
    for (const std::uint32_t flags : {0x05u, 0x15u}) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << flags);
        LitMeshScene scene;
        Y3DSurfaceAttribute pixelLit = WhiteOffset(flags);
        const Y3DColor expected = LitSceneOfOneLight(&scene, light);
        ASSERT_NE(expected.rgbAdd & kColourBytes, kColourBytes);
        const primtest::Mesh mesh(Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_NORMALS, &pixelLit, kSquare,
                                  {{0, 1, 2, 3}});
        RenderPrimitive* p = scene.Prepare(mesh.get());
        ASSERT_NE(p, nullptr);
        LitMeshScene::Draw(scene.context, p);
        std::int32_t covered = 0;
        for (std::uint32_t pixel : scene.pixels) {
            if (pixel == 0)
                continue;
            ++covered;
            ASSERT_EQ(pixel & kColourBytes, expected.rgbAdd & kColourBytes);
        }
        // Columns 6 to 18, rows 7 to 18.
        EXPECT_EQ(covered, 13 * 12);
    }
}

// Where the depth row already holds nearer pixels (every third column) they keep their
// colour, and every pixel the square does cover is still its one lit colour.
TEST(SpanLighting, PixelsBehindTheDepthRowKeepTheirColour) {
    constexpr std::uint32_t kMarker = 0x123456;
    const RenderLightEntry light = Directional({0.3f, -0.2f, 1}, 160);
    for (const std::uint32_t flags : {0x05u, 0x15u}) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << flags);
        LitMeshScene scene;
        Y3DSurfaceAttribute pixelLit = WhiteOffset(flags);
        const Y3DColor expected = LitSceneOfOneLight(&scene, light);
        for (std::int32_t y = 0; y < kSize; ++y)
            for (std::int32_t x = 0; x < kSize; x += 3) {
                scene.depth[std::size_t(y) * kSize + x] = 0; // nearer than any depth drawn
                scene.Pixel(x, y) = kMarker;
            }
        const primtest::Mesh mesh(Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_NORMALS, &pixelLit, kSquare,
                                  {{0, 1, 2, 3}});
        RenderPrimitive* p = scene.Prepare(mesh.get());
        ASSERT_NE(p, nullptr);
        LitMeshScene::Draw(scene.context, p);
        std::int32_t covered = 0;
        for (std::int32_t y = 0; y < kSize; ++y)
            for (std::int32_t x = 0; x < kSize; ++x) {
                const std::uint32_t pixel = scene.Pixel(x, y);
                if (x % 3 == 0) {
                    ASSERT_EQ(pixel, kMarker) << x << ", " << y;
                } else if (pixel != 0) {
                    ++covered;
                    ASSERT_EQ(pixel & kColourBytes, expected.rgbAdd & kColourBytes) << x << ", " << y;
                }
            }
        // Columns 6 to 18 but 6, 9, 12, 15 and 18; rows 7 to 18.
        EXPECT_EQ(covered, 8 * 12);
    }
}

// A texel of grey 100 under colour A white and colour B grey 100 lit by the ambient alone:
// without alpha the whole B is added, with alpha 128 only 129 / 256 of it.
TEST(SpanLighting, TexturedStageAddsColourBAsTheTexelLetsIt) {
    const struct {
        const char* name;
        std::uint32_t texel;
        bool alpha;
        std::uint32_t expected;
    } cases[] = {{"no alpha", 0xFF646464, false, Grey(200)},
                 {"alpha 128", 0x80646464, true, Grey(150)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpanScene scene(kSSE, 4, 1, true);
        QORSTACKHEAP heap = qorStackHeapCreate(0, 0, 0);
        rc::SetRenderStates(scene.context, heap, 0, nullptr);
        std::vector<std::uint32_t> texels(16, c.texel);
        std::uint8_t* rows[4];
        for (int j = 0; j < 4; ++j)
            rows[j] = reinterpret_cast<std::uint8_t*>(texels.data() + 4 * j);
        scene.context->Draw.Textures[0] = {rows, 4, 4, 3, 3};
        scene.context->Span.TextureHasAlpha = c.alpha;
        scene.context->Span.Gradients.TexelScale = 1;
        const std::uint32_t white = kColourBytes, greyB = Grey(100);
        scene.SetSpans(0, {Span(0, 3, white, greyB, white, greyB)});
        Y3DSurfaceAttribute surface = primtest::Surface(SurfaceTextured | 0x07);
        surface.nAmbient = 256;
        Primitive primitive(surface.nShadingFlags, 0, {});
        primitive.colours.assign(3, {white, greyB});
        primitive.record.ScreenCount = 3;
        primitive.record.Colours = primitive.colours.data();
        primitive.record.Surface = &surface;
        ASSERT_EQ(scene.Draw(primitive.record), DrawCodeSpans);
        EXPECT_EQ(scene.context->SpanStages[0],
                  SSESpanStages[std::size_t(SpanStage::LightSpanTextured)]);
        for (std::int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(scene.Pixel(x, 0) & kColourBytes, c.expected) << x;
        qorStackHeapDestroy(heap);
    }
}

// Normal x from 0 at the left end to 400 past the right end: 100 a pixel. The steps count
// from the pair start, one pixel left of an odd left end; a left fraction moves the start
// back by its part of a step. Only the span's own pixels are lit, from its left end.
TEST(SpanLighting, NormalsStepFromThePairStart) {
    const struct {
        std::int32_t left;
        std::uint32_t fraction;
        float first;
    } cases[] = {{2, 0, 0}, {3, 0, -100}, {2, 0x8000, -50}, {3, 0x4000, -125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "left " << c.left << " fraction " << c.fraction);
        SpanScene scene(kSSE, 12, 1, true);
        RowSpan span = Span(c.left, c.left + 3, 0, 0, 0, 0, c.fraction);
        span.LeftNormal[2] = span.RightNormal[2] = -16384;
        span.RightNormal[0] = 400;
        scene.SetSpans(0, {span});
        Y3DSurfaceAttribute surface = primtest::Surface(0x05);
        Primitive primitive(surface.nShadingFlags);
        primitive.record.Surface = &surface;
        scene.Draw(primitive.record);
        const Y3DFloatVector4* normals = scene.context->TraceNormals;
        const int lead = c.left & 1;
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(normals[k].x, c.first + 100.0f * float(k + lead)) << k;
            EXPECT_FLOAT_EQ(normals[k].z, -16384.0f) << k;
        }
    }
}

// A sphere of radius 5 at depth 10, its normals pointing out from the centre.
struct Sphere {
    static constexpr int kRings = 10, kSegments = 16;
    Sphere(Y3DSurfaceAttribute* surface) {
        for (int r = 0; r <= kRings; ++r) {
            const double polar = M_PI * r / kRings;
            for (int s = 0; s < kSegments; ++s) {
                const double around = 2 * M_PI * s / kSegments;
                const Y3DFloatVector4 n{float(std::sin(polar) * std::cos(around)),
                                        float(std::cos(polar)),
                                        float(std::sin(polar) * std::sin(around)), 0};
                normals.push_back(n);
                vertexes.push_back({5 * n.x, 5 * n.y, 10 + 5 * n.z, 0});
            }
        }
        for (std::uint32_t r = 0; r < kRings; ++r)
            for (std::uint32_t s = 0; s < kSegments; ++s) {
                const std::uint32_t a = r * kSegments + s, b = r * kSegments + (s + 1) % kSegments;
                faces.push_back({a, a + kSegments, b + kSegments});
                faces.push_back({a, b + kSegments, b});
            }
        mesh = std::make_unique<primtest::Mesh>(
            Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_NORMALS, surface, vertexes, faces,
            std::vector<std::array<std::uint32_t, 2>>{}, normals);
    }
    std::vector<Y3DFloatVector4> vertexes, normals;
    std::vector<std::vector<std::uint32_t>> faces;
    std::unique_ptr<primtest::Mesh> mesh;
};

// A worker's copy of the context lights as its master does, through the vertex lighting
// and through the surface shading: the picture it draws is the master's, bit for bit.
TEST(SpanLighting, CopyDrawsWhatItsMasterDraws) {
    for (const std::uint32_t flags : {0x05u, 0x15u}) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << flags);
        LitMeshScene scene;
        scene.TraceShadowFlag();
        scene.SetLights({primtest::LightEntry(LightAmbient, 16, 16, 16, 0),
                         Directional({0.5f, 0.6f, 1}), Directional({-1, 0, 0.2f}, 90),
                         primtest::PointAt({-6, 4, 2}, 200, 120, 60, 8)});
        Y3DSurfaceAttribute surface = primtest::Surface(flags, 0xC08040, 0x102030);
        surface.nAmbient = 64;
        surface.nSpecular = 300;
        surface.nSpecularSize = 200;
        const Sphere sphere(&surface);
        RenderPrimitive* p = scene.Prepare(sphere.mesh->get());
        ASSERT_NE(p, nullptr);
        LitMeshScene::Draw(scene.context, p);
        const std::vector<std::uint32_t> whole = scene.pixels;
        EXPECT_GT(std::count_if(whole.begin(), whole.end(), [](std::uint32_t v) { return v; }),
                  kSize * kSize / 4);
        std::fill(scene.pixels.begin(), scene.pixels.end(), 0);
        std::fill(scene.depth.begin(), scene.depth.end(), FarDepth);
        RendererContext* copy = CreateRendererContext();
        EXPECT_EQ(rc::CopyContext(copy, scene.context, nullptr), 0);
        LitMeshScene::Draw(copy, p);
        rc::Destroy(copy);
        EXPECT_EQ(scene.pixels, whole);
    }
}

} // namespace
