// Secondary rays worked by hand: a mirror, a refracting quad, recursion depth 0, a coloured
// shadow's factors and a surface that casts no shadow on itself.
#include "render/TraceTestSupport.h"

#include <gtest/gtest.h>

using primtest::Mesh;
using primtest::Polygon;
using tracetest::Facing;
using tracetest::Flat;
using tracetest::kOpaque;
using tracetest::Square;
using tracetest::TracedScene;

namespace {

const ProjectionRecord kProjection{32, 24, 40};

TEST(TraceSecondary, MirrorShowsTheQuadBehindTheEyeUnlessDepthIsZero) {
    const struct {
        const char* name;
        std::int32_t depth;
        std::uint32_t pixel;
    } cases[] = {{"depth 2", 2, 0x3060C0 | kOpaque}, {"depth 0", 0, 0x202020 | kOpaque}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracedScene scene(64, 48, kProjection);
        scene.SetFlags(TraceShadows | TraceReflections, c.depth);
        Y3DSurfaceAttribute mirror = Flat(0x202020, SurfaceReflects);
        mirror.nReflection = 256;
        mirror.rgbShadeAdd = 0x202020; // lit without lights, the colour pair is the shade pair
        Y3DSurfaceAttribute red = Flat(0x3060C0);
        const Polygon glass(0, &mirror, Facing(Square(0, 0, 20, 5)));
        const Polygon behind(0, &red, Square(0, 0, -10, 50));
        scene.Build({glass.get(), behind.get()});
        scene.Trace();
        EXPECT_EQ(scene.At(32, 24), c.pixel);
    }
}

TEST(TraceSecondary, RefractionNeedsEveryMultiplierChannel) {
    const struct {
        const char* name;
        std::uint32_t multiplier;
        std::uint32_t pixel;
    } cases[] = {{"all channels", 0xFFFFFFFF, 0x00FE10 | kOpaque},
                 {"a zero channel", 0xFFFF00FF, 0x000010 | kOpaque}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracedScene scene(64, 48, kProjection, TraceRefractions);
        Y3DSurfaceAttribute glass = primtest::Surface(SurfaceRefracts, c.multiplier, 0x000010);
        glass.nRefraction = 1; // straight through
        glass.rgbShadeMul = c.multiplier;
        glass.rgbShadeAdd = 0x000010;
        Y3DSurfaceAttribute green = Flat(0x00FF00);
        const Polygon pane(0, &glass, Facing(Square(0, 0, 20, 5)));
        const Polygon wall(0, &green, Square(0, 0, 40, 50));
        scene.Build({pane.get(), wall.get()});
        scene.Trace();
        EXPECT_EQ(scene.At(32, 24), c.pixel);
    }
}

// A point beside the quad's centre line with a sideways normal, so that its shadow ray
// starts where the point is and meets the quad at distance 1.
TraceSource PointAbove(RenderPrimitive* mesh = nullptr, std::int32_t triangle = -1) {
    return TraceSource{{0, 0, 11}, {1, 0, 0, 0}, mesh, triangle};
}
const float kTowardLight[3] = {0, 0, -1};

TEST(TraceSecondary, ColouredShadowThroughAHalfTransparentQuad) {
    TracedScene scene(64, 48, kProjection, TraceShadows | TraceColouredShadows);
    scene.SetFlags(TraceShadows | TraceColouredShadows, 2, 4);
    Y3DSurfaceAttribute tinted = primtest::Surface(0, 0x00FF8000, 0);
    tinted.nTransparency = 128;
    const Polygon pane(0, &tinted, Square(0, 0, 10, 5));
    scene.Build({pane.get()});
    std::int32_t factors[3] = {};
    ASSERT_TRUE(ColouredShadow(scene.context.get(), PointAbove(), kTowardLight, 50, 2, factors));
    // fade × (t + transmission × (distance − t) / 256) × 16384, t = 1, distance 4, the
    // transmissions 128, 192 and 255 through transparency 128.
    EXPECT_EQ(factors[0], 10240);
    EXPECT_EQ(factors[1], 13312);
    EXPECT_EQ(factors[2], 16336);
}

TEST(TraceSecondary, OpaqueShadowRays) {
    Y3DSurfaceAttribute plain = Flat(0xFF), noSelf = Flat(0xFF, SurfaceNoSelfShadow);
    // Two triangles of one mesh: the point lies on the first, the second lies between it
    // and the light.
    const std::vector<Y3DFloatVector4> corners = {{-5, -5, 11, 0}, {5, -5, 11, 0}, {0, 5, 11, 0},
                                                  {-5, -5, 10, 0}, {5, -5, 10, 0}, {0, 5, 10, 0}};
    const struct {
        const char* name;
        Y3DSurfaceAttribute* surface;
        std::int32_t depth;
        bool shadowed;
    } cases[] = {{"the mesh's other triangle", &plain, 2, true},
                 {"no shadow on itself", &noSelf, 2, false},
                 {"depth 0", &plain, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracedScene scene(64, 48, kProjection);
        const Mesh mesh(0x10, c.surface, corners, {{0, 1, 2}, {3, 4, 5}});
        scene.Build({mesh.get()});
        float distance = -1;
        const TraceSource source{{0, 0, 11}, {0, 0, -1, 0}, scene.casters.at(0), 0};
        EXPECT_EQ(
            FindShadowOccluder(scene.context.get(), source, kTowardLight, 50, c.depth, &distance),
            c.shadowed);
        if (c.shadowed) {
            EXPECT_NEAR(distance, 1.0f, 0.02f);
        }
    }
}

TEST(TraceSecondary, AShadowRayMeetingOnlyItsOwnPolygonFindsNoOccluder) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute plain = Flat(0xFF);
    const Polygon quad(0, &plain, Square(0, 0, 10, 5));
    scene.Build({quad.get()});
    // Toward a light across the quad's plane, from a point on the quad.
    const float across[3] = {0.6f, 0, -0.8f};
    const TraceSource source{{0, 0, 10}, {0, 0, -1, 0}, scene.casters.at(0), 0};
    float distance = -1;
    EXPECT_FALSE(FindShadowOccluder(scene.context.get(), source, across, 50, 2, &distance));
    const ShadowScale scale = OpaqueShadowScale(scene.context.get(), 25);
    EXPECT_FLOAT_EQ(scale.Diffuse, 0.25f);
    EXPECT_EQ(scale.Specular, 4096);
}

} // namespace
