// Whole primitives through set-up and drawing into exact pixels: immediate polygons at
// the focal depth whose corners land on pixel corners, flat and textured, and meshes.
#include "SpanFixture.h"
#include "image/DAVImageInfo.h"

#include <memory>

using namespace spantest;

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000;
constexpr std::uint32_t kBackground = 0x00101010;
constexpr std::int32_t kSize = 10;

struct ImageDeleter {
    void operator()(DAVImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<DAVImageBuffer, ImageDeleter>;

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

// Expected picture of a square from (left, top) to (right, bottom): the span rule covers
// the columns left to right and the rows below top down to bottom; f(x, y) inside.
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

} // namespace
