// Whole primitives through set-up and drawing into exact pixels: immediate polygons at
// the focal depth whose corners land on pixel corners, flat and textured, and meshes.
#include "SpanFixture.h"

#include <cmath>

using namespace spantest;

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000;
constexpr std::uint32_t kBackground = 0x00101010;
constexpr std::int32_t kSize = 10;

// Texel (i, j) tells its own place: i * 40 in blue, j * 40 in green.
ImagePtr Texture4x4(std::uint32_t bitsPerPixel = 32) {
    ImagePtr image(CreateImageBuffer(0, 4, 4, bitsPerPixel, 0));
    if (bitsPerPixel == 32)
        for (std::int32_t j = 0; j < 4; ++j)
            for (std::int32_t i = 0; i < 4; ++i)
                reinterpret_cast<std::uint32_t*>(image->Rows[j])[i] =
                    kOpaque | std::uint32_t(i * 40) | std::uint32_t(j * 40) << 8;
    return image;
}

std::uint32_t TexelAt(std::int32_t i, std::int32_t j) {
    return std::uint32_t(i * 40) | std::uint32_t(j * 40) << 8;
}

// A square from (left, top) to (right, bottom) at the focal depth, centred coordinates.
struct Square {
    Square(float left, float top, float right, float bottom) {
        const float x[4] = {left, right, right, left}, y[4] = {top, top, bottom, bottom};
        for (int k = 0; k < 4; ++k)
            corners[k] = {x[k], y[k], 0, 0};
        record.Flags = ImmediateFocalDepth | ImmediateCentred;
        record.VertexCount = 4;
        record.Vertexes = corners;
    }
    void Map(float u0, float v0, float u1, float v1, DAVImageInfo* texture) {
        const float u[4] = {u0, u1, u1, u0}, v[4] = {v0, v0, v1, v1};
        for (int k = 0; k < 4; ++k) {
            coordinates[2 * k] = u[k];
            coordinates[2 * k + 1] = v[k];
        }
        record.TextureCoordinates = coordinates;
        record.Textures[0] = texture;
        record.ColourMul = 0xFFFFFF;
    }
    Y3DFloatVector4 corners[4];
    float coordinates[8];
    ImmediatePolygon record{};
};

struct DrawScene : SpanScene {
    explicit DrawScene(int processor, bool depth = false)
        : SpanScene(processor, kSize, kSize, depth) {
        std::fill(pixels.begin(), pixels.end(), kBackground);
        rc::SetDepthRange(context, 0.5f, 1000.0f);
    }
    std::int32_t DrawPolygon(const ImmediatePolygon& polygon) {
        const std::int32_t result = rc::SetUpPolygon(context, &polygon);
        EXPECT_EQ(rc::DrawPrimitive(context), 0);
        return result;
    }
    // Colour bytes of the picture; background pixels as kBackground.
    std::vector<std::uint32_t> Picture() {
        std::vector<std::uint32_t> out;
        for (std::uint32_t p : pixels)
            out.push_back(p & 0xFFFFFF);
        return out;
    }
};

// Expected picture of a square from (left, top) to (right, bottom): a pixel is drawn when
// its corner (x, y) lies inside, on the left, right or bottom edge but not on the top one;
// f(x, y) inside.
template <class F>
std::vector<std::uint32_t> Expected(std::int32_t left, std::int32_t top, std::int32_t right,
                                    std::int32_t bottom, F f) {
    std::vector<std::uint32_t> out;
    for (std::int32_t y = 0; y < kSize; ++y)
        for (std::int32_t x = 0; x < kSize; ++x)
            out.push_back(x >= left && x <= right && y > top && y <= bottom ? f(x, y)
                                                                            : kBackground);
    return out;
}

TEST(PrimitiveDraw, FlatSquareCoversPixelsInsideCorners) {
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        DrawScene scene(path.processor);
        Square square(1, 2, 5, 5);
        square.record.ColourAdd = 0x3060C0;
        EXPECT_EQ(scene.DrawPolygon(square.record), 0);
        EXPECT_EQ(scene.Picture(), Expected(1, 2, 5, 5, [](auto, auto) { return 0x3060C0u; }));
    }
}

// Behind a depth image that is nearer everywhere, the square shows only when its flags
// leave the depth image out; that image is never written and stays attached.
TEST(PrimitiveDraw, DepthImageOnlyWithDepthFlag) {
    const std::uint32_t nearer = Bits(0.25f);
    for (const PathCase& path : kPaths) {
        for (const bool withDepth : {false, true}) {
            SCOPED_TRACE(testing::Message() << path.name << (withDepth ? " depth" : ""));
            DrawScene scene(path.processor, true);
            std::fill(scene.depth.begin(), scene.depth.end(), nearer);
            DAVImageInfo* depthImage = scene.context->Painter.DepthBuffer;
            Square square(1, 2, 5, 5);
            square.record.ColourAdd = 0x3060C0;
            square.record.Flags |= withDepth ? ImmediateDepth : 0;
            EXPECT_EQ(scene.DrawPolygon(square.record), 0);
            EXPECT_EQ(scene.Picture(),
                      withDepth ? std::vector<std::uint32_t>(kSize * kSize, kBackground)
                                : Expected(1, 2, 5, 5, [](auto, auto) { return 0x3060C0u; }));
            EXPECT_EQ(scene.depth, std::vector<std::uint32_t>(kSize * kSize, nearer));
            EXPECT_EQ(scene.context->Painter.DepthBuffer, depthImage);
        }
    }
}

TEST(PrimitiveDraw, TextureClampsAndWrapsPastEdges) {
    const struct {
        const char* name;
        std::uint32_t flags;
        std::int32_t (*index)(std::int32_t);
    } cases[] = {{"clamp", 0, [](std::int32_t t) { return std::clamp(t, 0, 3); }},
                 {"wrap", SurfaceWrap, [](std::int32_t t) { return t & 3; }}};
    ImagePtr texture = Texture4x4();
    for (const PathCase& path : kPaths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << path.name << " " << c.name);
            DrawScene scene(path.processor);
            Square square(1, 1, 9, 9);
            square.Map(-2, -3, 6, 5, texture.get());
            square.record.Flags |= c.flags;
            EXPECT_EQ(scene.DrawPolygon(square.record), 0);
            EXPECT_EQ(scene.Picture(), Expected(1, 1, 9, 9, [&](auto x, auto y) {
                          return TexelAt(c.index(x - 3), c.index(y - 4));
                      }));
        }
    }
}

// Wrapping a texture whose size is no power of two stays inside it: 3 x 3 wraps as 2 x 2.
TEST(PrimitiveDraw, WrapOfOtherSizeStaysInsideTexture) {
    ImagePtr texture(CreateImageBuffer(0, 3, 3, 32, 0));
    for (std::int32_t j = 0; j < 3; ++j)
        for (std::int32_t i = 0; i < 3; ++i)
            reinterpret_cast<std::uint32_t*>(texture->Rows[j])[i] = kOpaque | TexelAt(i, j);
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        DrawScene scene(path.processor);
        Square square(1, 1, 9, 9);
        square.Map(0, 0, 8, 8, texture.get());
        square.record.Flags |= SurfaceWrap;
        EXPECT_EQ(scene.DrawPolygon(square.record), 0);
        EXPECT_EQ(scene.Picture(), Expected(1, 1, 9, 9, [](auto x, auto y) {
                      return TexelAt((x - 1) & 1, (y - 1) & 1);
                  }));
    }
}

// Half a texel off: each pixel takes the floor of the mean of two neighbours.
TEST(PrimitiveDraw, BilinearBlendsNeighbours) {
    ImagePtr texture = Texture4x4();
    DrawScene scene(kSSE);
    Square square(1, 1, 5, 5);
    square.Map(0.5f, 0, 4.5f, 4, texture.get());
    square.record.Flags |= SurfaceBilinear;
    EXPECT_EQ(scene.DrawPolygon(square.record), 0);
    EXPECT_EQ(scene.Picture(), Expected(1, 1, 5, 5, [&](auto x, auto y) {
                  const std::int32_t i = x - 1;
                  const std::uint32_t blue = i < 3 ? std::uint32_t(i * 40 + 20) : 120;
                  return blue | TexelAt(0, std::min(y - 1, 3));
              }));
}

// Without points an image places its own corners, (0, 0) to (w - 1, h - 1), around the
// hot spot.
TEST(PrimitiveDraw, ImageWithoutPointsDrawsWholeTexture) {
    ImagePtr texture = Texture4x4();
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        DrawScene scene(path.processor);
        ImmediatePolygon image{};
        image.Flags = ImmediateImageMode | ImmediateFocalDepth | ImmediateCentred;
        image.ColourMul = 0xFFFFFF;
        image.Textures[0] = texture.get();
        image.Position = {3, 4, 0};
        image.HotSpot[0] = 2;
        image.HotSpot[1] = 3;
        EXPECT_EQ(scene.DrawPolygon(image), 0);
        EXPECT_EQ(scene.Picture(),
                  Expected(1, 1, 4, 4, [](auto x, auto y) { return TexelAt(x - 1, y - 1); }));
    }
}

TEST(PrimitiveDraw, TextureOfOtherDepthIsRefused) {
    ImagePtr texture = Texture4x4(24);
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        DrawScene scene(path.processor);
        Square square(1, 1, 5, 5);
        square.Map(0, 0, 4, 4, texture.get());
        EXPECT_EQ(scene.DrawPolygon(square.record), 0);
        EXPECT_EQ(scene.context->DrawPrimitive, &DrawNothingRoutine);
        EXPECT_EQ(scene.Picture(), std::vector<std::uint32_t>(kSize * kSize, kBackground));
    }
}

// Meshes in view space through slots 12, 13, 19 and 21, seen with focal 4 from (5, 5).
struct MeshScene : DrawScene {
    explicit MeshScene(int processor) : DrawScene(processor) {
        heap = qorStackHeapCreate(0, 0, 0);
        context->Projection = {5, 5, 4};
    }
    ~MeshScene() { qorStackHeapDestroy(heap); }
    void DrawModel(const Y3DPrimitive* model) {
        RenderPrimitive* p = rc::PreparePrimitive(context, heap, model);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(rc::ClipAndProject(context, heap, p), p);
        EXPECT_EQ(rc::SetUpPrimitive(context, p), 0);
        EXPECT_EQ(rc::DrawPrimitive(context), 0);
    }
    QORSTACKHEAP heap;
};

// A quad from depth 1 to 4 cut at the near depth 2, and a triangle lying at the near
// depth, which is not drawn.
TEST(PrimitiveDraw, MeshFaceCrossingNearDepthIsClipped) {
    constexpr std::uint32_t kQuad = 0x3060C0, kOnNear = 0xFFFFFF;
    const std::vector<Y3DFloatVector4> vertexes = {
        {-2.2f, -2, 1, 0}, {2.2f, -2, 1, 0}, {2.2f, 2.1f, 4, 0}, {-2.2f, 2.1f, 4, 0},
        {-1, -2.4f, 2, 0}, {1, -2.4f, 2, 0}, {0, -1.6f, 2, 0}};
    std::vector<std::array<std::uint32_t, 2>> colours(4, {0, kQuad});
    colours.resize(7, {0, kOnNear});
    // Rows 4 to 7: the outline's edges cross them at x = 0.77, 1.43, 2.08, 2.73 and
    // 9.23, 8.57, 7.92, 7.27.
    const std::int32_t left[] = {1, 2, 3, 3}, right[] = {9, 8, 7, 7};
    std::vector<std::uint32_t> expected(kSize * kSize, kBackground);
    for (std::int32_t r = 0; r < 4; ++r)
        for (std::int32_t x = left[r]; x <= right[r]; ++x)
            expected[std::size_t(4 + r) * kSize + x] = kQuad;
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        MeshScene scene(path.processor);
        rc::SetDepthRange(scene.context, 2.0f, 1000.0f);
        Y3DSurfaceAttribute surface = primtest::Surface(0, 0, 0);
        const primtest::Mesh mesh(Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_COLORS, &surface, vertexes,
                                  {{0, 1, 2, 3}, {4, 5, 6}}, colours);
        scene.DrawModel(mesh.get());
        EXPECT_EQ(scene.Picture(), expected);
    }
}

// One corner in front of the near depth 3 and two behind, the crossings a third of the way
// along, projected onto the top row. Their colour B lies a third of the way from black to
// white: the x87 set weighs by 256ths (85 of them, 84 levels), the SSE set by 512ths (171,
// 85 levels). The top row shows the crossings' colour alone.
TEST(PrimitiveDraw, NearCrossingColourWeighsEachSetsOwnWay) {
    const std::vector<Y3DFloatVector4> vertexes = {
        {0, -3, 4, 0}, {-6, -5.25f, 1, 0}, {6, -5.25f, 1, 0}};
    const std::vector<std::array<std::uint32_t, 2>> colours = {
        {0, 0}, {0, Grey(255)}, {0, Grey(255)}};
    const struct {
        PathCase path;
        std::uint32_t crossing;
    } cases[] = {{kPaths[0], Grey(84)}, {kPaths[1], Grey(85)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.name);
        MeshScene scene(c.path.processor);
        rc::SetDepthRange(scene.context, 3.0f, 1000.0f);
        Y3DSurfaceAttribute surface = primtest::Surface(0, 0, 0);
        const primtest::Mesh mesh(Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_COLORS, &surface, vertexes,
                                  {{0, 1, 2}}, colours);
        scene.DrawModel(mesh.get());
        // The crossings land at x = 2 1/3 and 7 2/3.
        for (std::int32_t x = 0; x < kSize; ++x)
            EXPECT_EQ(scene.Pixel(x, 0) & 0xFFFFFF, x >= 3 && x <= 7 ? c.crossing : kBackground)
                << x;
    }
}

ImagePtr Uniform(std::uint32_t texel) {
    ImagePtr image(CreateImageBuffer(0, 4, 4, 32, 0));
    for (std::int32_t j = 0; j < 4; ++j)
        std::fill_n(reinterpret_cast<std::uint32_t*>(image->Rows[j]), 4, texel);
    return image;
}

// A mesh whose nearest point lies exactly at the mip depth takes the second pair.
TEST(PrimitiveDraw, MipDepthChoosesTexturePair) {
    constexpr std::uint32_t kNear = 0x0000C0, kFar = 0x00C000;
    ImagePtr nearTexture = Uniform(kOpaque | kNear), farTexture = Uniform(kOpaque | kFar);
    const auto word = [](float v) { return primtest::FloatWord(v); };
    const std::vector<std::array<std::uint32_t, 2>> coordinates = {
        {word(0), word(0)}, {word(4), word(0)}, {word(4), word(4)}, {word(0), word(4)}};
    const struct {
        float mipDepth;
        std::uint32_t expected;
    } cases[] = {{2.0f, kFar}, {std::nextafter(2.0f, 3.0f), kNear}};
    for (const PathCase& path : kPaths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << path.name << " mip depth " << c.mipDepth);
            MeshScene scene(path.processor);
            Y3DSurfaceAttribute surface = primtest::Surface(SurfaceTextured);
            surface.Textures[0] = nearTexture.get();
            surface.MipTextures[0] = farTexture.get();
            surface.MipLevel = 1;
            surface.MipDepth = c.mipDepth;
            const primtest::Mesh mesh(Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_TEXTURE, &surface,
                                      {{-1, -1, 2, 0}, {1, -1, 2, 0}, {1, 1, 2, 0}, {-1, 1, 2, 0}},
                                      {{0, 1, 2, 3}}, coordinates);
            scene.DrawModel(mesh.get());
            EXPECT_EQ(scene.Pixel(5, 5) & 0xFFFFFF, c.expected);
        }
    }
}

// A half-transparent texel over black under colour A white and colour B grey 100: the
// SSE set fades B with the texel alpha, the x87 set adds it whole.
TEST(PrimitiveDraw, LitAlphaTexelFadesVertexColourOnSSEOnly) {
    const std::uint32_t texel = 0x80646464, greyB = Grey(100), white = 0xFFFFFF;
    ImagePtr texture = Uniform(texel);
    const struct {
        PathCase path;
        std::uint32_t expected;
    } cases[] = {{kPaths[0], Grey(200)}, {kPaths[1], Grey(149)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.name);
        SpanScene scene(c.path.processor, 4, 1, true);
        scene.context->Draw.Textures[0] = {texture->Rows, 4, 4, 3, 3};
        scene.context->Span.TextureHasAlpha = true;
        scene.context->Span.Gradients.TexelScale = 1;
        scene.SetSpans(0, {Span(0, 3, white, greyB, white, greyB)});
        Primitive primitive(SurfaceTextured | 1, 0, {});
        primitive.colours.assign(3, {white, greyB});
        primitive.record.ScreenCount = 3;
        primitive.record.Colours = primitive.colours.data();
        EXPECT_EQ(scene.Draw(primitive.record), DrawCodeSpans);
        for (std::int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(scene.Pixel(x, 0) & 0xFFFFFF, c.expected) << x;
    }
}

// A second texture adds its texel weighed by 256 minus the surface's attenuation word, at
// least 0, saturating; colour A white and colour B grey 10 over a texel of grey 100. The
// x87 set adds texel and B whole under a white A, the SSE set scales the texel by 255/256.
TEST(PrimitiveDraw, SecondTextureAddsWeighedTexel) {
    ImagePtr first = Uniform(kOpaque | Grey(100));
    const struct {
        std::uint32_t second, attenuation, x87, sse;
    } cases[] = {{Grey(80), 0, 190, 189},
                 {Grey(80), 128, 150, 149},
                 {Grey(80), 300, 110, 109},
                 {Grey(200), 0, 255, 255}};
    for (const PathCase& path : kPaths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << path.name << " attenuation " << c.attenuation
                                            << " second " << std::hex << c.second);
            ImagePtr second = Uniform(kOpaque | c.second);
            SpanScene scene(path.processor, 4, 1, true);
            Y3DSurfaceAttribute surface = primtest::Surface(SurfaceTextured | SurfaceWrap | 1);
            surface.RenderWords[1] = c.attenuation;
            ASSERT_EQ(AttachTextures(scene.context, &surface, first.get(), second.get()), 0);
            scene.context->Span.Gradients.TexelScale = 1;
            const std::uint32_t white = 0xFFFFFF, greyB = Grey(10);
            scene.SetSpans(0, {Span(0, 3, white, greyB, white, greyB)});
            Primitive primitive(surface.nShadingFlags, 0, {});
            primitive.colours.assign(3, {white, greyB});
            primitive.record.ScreenCount = 3;
            primitive.record.Colours = primitive.colours.data();
            EXPECT_EQ(scene.Draw(primitive.record), DrawCodeSpans);
            EXPECT_EQ(scene.context->SpanStages[0],
                      (path.processor == kSSE
                           ? SSESpanStages
                           : X87SpanStages)[std::size_t(SpanStage::TexLitWrapPointDual)]);
            for (std::int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(scene.Pixel(x, 0) & 0xFFFFFF,
                          Grey(path.processor == kSSE ? c.sse : c.x87))
                    << x;
        }
    }
}

// Texture rows whose single-precision value is off by one: U = 2^25 + 5 is 2^25 + 4 as a
// float, so with Q = 2^25 and a texel scale of 2^22 the coordinate is 2^22 + 0.625 in double
// precision and 2^22 + 0.5 (rounded to even) in single. Only the SSE set with render flag
// 0x100 and depth testing takes the double rows.
TEST(PrimitiveDraw, PreciseRowsChooseTexelByDoubleCoordinates) {
    ImagePtr texture(CreateImageBuffer(0, 4, 1, 32, 0));
    for (std::int32_t i = 0; i < 4; ++i)
        reinterpret_cast<std::uint32_t*>(texture->Rows[0])[i] = kOpaque | TexelAt(i, 0);
    constexpr double kU = 0x1p25 + 5, kQ = 0x1p25, kScale = 0x1p22;
    const struct {
        PathCase path;
        std::uint32_t renderFlags;
        SpanStage source;
        std::int32_t texel;
    } cases[] = {{kPaths[1], 0, SpanStage::TexWrapPoint, 0},
                 {kPaths[1], RenderPreciseRows, SpanStage::TexWrapPointPrecise, 1},
                 {kPaths[0], RenderPreciseRows, SpanStage::TexLitWrapPoint, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path.name << " flags " << c.renderFlags);
        SpanScene scene(c.path.processor, 4, 1, true);
        scene.context->RenderFlags = c.renderFlags;
        Y3DSurfaceAttribute surface = primtest::Surface(SurfaceTextured | SurfaceWrap);
        ASSERT_EQ(AttachTextures(scene.context, &surface, texture.get(), nullptr), 0);
        scene.SetDepthPlane(float(kQ), 0, 0, 1);
        SpanGradients& g = scene.context->Span.Gradients;
        g.OriginU = kU;
        g.TexelScale = float(kScale);
        g.TexelScalePrecise = kScale;
        const std::uint32_t white = 0xFFFFFF;
        scene.SetSpans(0, {Span(0, 3, white, 0, white, 0)});
        Primitive primitive(surface.nShadingFlags, 0, {white, white, white});
        EXPECT_EQ(scene.Draw(primitive.record), DrawCodeSpans);
        const SpanStageSet& set = c.path.processor == kSSE ? SSESpanStages : X87SpanStages;
        EXPECT_EQ(scene.context->SpanStages[0], set[std::size_t(c.source)]);
        for (std::int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(scene.Pixel(x, 0) & 0xFFFFFF, TexelAt(c.texel, 0)) << x;
    }
}

// A sprite is the texture drawn by the painter with its hot spot on the projected centre
// (the painter's transformed draw leaves out the top row, as the span rule does); without
// a texture there is nothing to set up.
TEST(PrimitiveDraw, SpriteDrawsTextureAtProjectedCentre) {
    ImagePtr texture = Texture4x4();
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        DrawScene scene(path.processor);
        RenderPrimitive sprite{};
        sprite.Kind = Y3D_PRIMITIVE_SPRITE;
        sprite.ScreenCentre[0] = 4;
        sprite.ScreenCentre[1] = 5;
        sprite.ScreenScale[0] = sprite.ScreenScale[1] = 1;
        sprite.HotSpot[0] = 1;
        sprite.HotSpot[1] = 2;
        sprite.Centre = {0, 0, 5};
        EXPECT_EQ(rc::SetUpPrimitive(scene.context, &sprite), 3);
        EXPECT_EQ(rc::DrawPrimitive(scene.context), 1);
        sprite.Textures[0] = texture.get();
        EXPECT_EQ(rc::SetUpPrimitive(scene.context, &sprite), 0);
        EXPECT_EQ(rc::DrawPrimitive(scene.context), 0);
        EXPECT_EQ(scene.Picture(),
                  Expected(3, 3, 6, 6, [](auto x, auto y) { return TexelAt(x - 3, y - 3); }));
    }
}

} // namespace
