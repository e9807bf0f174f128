/*
 * Checks preparation, clipping at the near depth and projection on both the x87 and the SSE path,
 * against tables, a clip in doubles and one way of working against another. Each test makes a
 * Scene for a path, and most of the primitives come from MakePolygon, which builds them on the
 * scene's stack heap. ClipAndProject works on the primitive in place and answers null when it is
 * refused, so a primitive is built afresh for each case. The last test starts from model records
 * instead and compares preparing them singly with preparing them in runs. Nothing is freed singly:
 * the memory goes with the scene's heap, so results must not outlive the scene.
 */
#include "RenderPrimitiveFixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace {

using namespace primtest;

// A prepared polygon made by hand: unit normals facing the eye and the given colours.
RenderPrimitive* MakePolygon(Scene& scene, Y3DSurfaceAttribute* surface,
                             const std::vector<Y3DFloatVector4>& corners,
                             const std::vector<Y3DColor>& colours = {}) {
    const auto n = std::int32_t(corners.size());
    // The empty braces zero the record, which the sums for Centre below depend on. No destructor
    // is run for it.
    auto* p = new (qorStackHeapAllocate(scene.heap, sizeof(RenderPrimitive))) RenderPrimitive{};
    p->Surface = surface;
    p->SurfaceFlags = surface->nShadingFlags;
    p->VertexCount = n;
    // 16 bytes for each vector of four floats, and 8 for each colour with its multiply and add
    // words.
    p->Positions = static_cast<Y3DFloatVector4*>(qorStackHeapAllocate(scene.heap, 16 * n));
    p->Normals = static_cast<Y3DFloatVector4*>(qorStackHeapAllocate(scene.heap, 16 * n));
    p->Colours = static_cast<Y3DColor*>(qorStackHeapAllocate(scene.heap, 8 * n));
    for (std::int32_t k = 0; k < n; ++k) {
        p->Positions[k] = corners[k];
        p->Normals[k] = {0, 0, -1, 0};
        // Without given colours a corner gets a white multiplier and adds nothing.
        p->Colours[k] = colours.empty() ? Y3DColor{0xFFFFFF, 0} : colours[k];
        // Centre becomes the mean of the corners, added up one share at a time.
        p->Centre.x += corners[k].x / n, p->Centre.y += corners[k].y / n;
        p->Centre.z += corners[k].z / n;
    }
    return p;
}

TEST(RendererClip, TrianglesAgainstTheNearDepth) {
    Y3DSurfaceAttribute surface = Surface(0x100);
    const struct {
        const char* name;
        // The near depth is 1. With one corner behind, two corners stay and two crossings are
        // added, making 4. With two behind, one corner and two crossings make 3. A corner exactly
        // at depth 1 counts as in front and adds no crossing.
        float z[3];
        std::int32_t count; // 0: rejected
    } cases[] = {
        {"one behind", {0.5f, 2, 2}, 4},
        {"two behind", {0.5f, 0.5f, 2}, 3},
        {"all behind", {0.5f, 0.5f, 0.5f}, 0},
        {"one exactly at the near depth", {1, 2, 2}, 3},
    };
    for (const auto& path : kPaths) {
        Scene scene(path.processor);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            RenderPrimitive* p = MakePolygon(
                scene, &surface, {{0, 0, c.z[0], 0}, {1, 0, c.z[1], 0}, {0, 1, c.z[2], 0}});
            RenderPrimitive* r = rc::ClipAndProject(scene.context, scene.heap, p);
            // Stops the test on a mismatch, so that a null is not read below.
            ASSERT_EQ(r != nullptr, c.count != 0);
            if (!r) {
                continue;
            }
            EXPECT_EQ(r->VertexCount, c.count);
            EXPECT_EQ(r->ScreenCount, c.count);
            for (std::int32_t k = 0; k < r->VertexCount; ++k)
                EXPECT_GE(r->Positions[k].z, 1.0f);
        }
    }
}

// Both crossings lie halfway: ti = 128, and 0 + (255 * 128 >> 8) = 127 either way.
TEST(RendererClip, CrossingColoursInterpolate) {
    Y3DSurfaceAttribute surface = Surface(0x100);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        RenderPrimitive* p =
            MakePolygon(scene, &surface, {{0, 0, 0, 0}, {1, 0, 2, 0}, {0, 1, 2, 0}},
                        {{0, 0}, {0xFFFFFFFF, 0xFF}, {0xFFFFFFFF, 0xFF}});
        // The answer is the same record: clipping replaces its vertexes, even when their number
        // grows from 3 to 4.
        ASSERT_EQ(rc::ClipAndProject(scene.context, scene.heap, p), p);
        ASSERT_EQ(p->VertexCount, 4);
        for (int k : {0, 1}) { // the crossings come first: (2, 0), then (0, 1)
            SCOPED_TRACE(k);
            // Compared exactly: a crossing must lie on the near depth itself and not a rounding
            // error in front of or behind it.
            EXPECT_EQ(p->Positions[k].z, 1.0f);
            // The top byte is masked off because the two paths are not held to the same result
            // there. Only the SSE path is checked for interpolating it, below.
            EXPECT_EQ(p->Colours[k].rgbMul & 0xFFFFFF, Grey(127));
            EXPECT_EQ(p->Colours[k].rgbAdd, 127u);
            if (scene.sse()) {
                EXPECT_EQ(ChannelOf(p->Colours[k].rgbMul, 3), 127u);
            }
        }
    }
}

TEST(RendererClip, PolygonWhoseCentroidIsBehindTheEyeIsKept) {
    Y3DSurfaceAttribute surface = Surface(0x100);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        // The mean depth is (-50 - 50 + 50) / 3, about -16.7, yet the third corner is well in
        // front. Refusing by Centre alone would lose the visible tip, which is that corner and two
        // crossings.
        RenderPrimitive* p =
            MakePolygon(scene, &surface, {{-100, 0, -50, 0}, {100, 0, -50, 0}, {0, 0.5f, 50, 0}});
        ASSERT_LT(p->Centre.z, 0);
        RenderPrimitive* r = rc::ClipAndProject(scene.context, scene.heap, p);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->VertexCount, 3);
    }
}

// Projection of the random polygons: centred on the eye's axis, so that screen points keep
// the precision of their floats.
constexpr double kFocal = 1000;

// The reference: the polygon clipped to z >= near and projected, all in doubles.
double ReferenceArea(const std::vector<Y3DFloatVector4>& in, double nearDepth) {
    // Walks the edges in order and gathers the corners that remain. An edge whose ends lie on
    // different sides adds its crossing first, then its end is added if that lies in front, so the
    // order around the polygon is kept.
    std::vector<std::array<double, 2>> out;
    for (std::size_t k = 0; k < in.size(); ++k) {
        // Corner 0 is paired with the last one. Adding the size before taking 1 keeps the unsigned
        // index from wrapping.
        const Y3DFloatVector4 &a = in[(k + in.size() - 1) % in.size()], &b = in[k];
        const bool aIn = a.z >= nearDepth, bIn = b.z >= nearDepth;
        if (aIn != bIn) {
            // The ends lie on different sides here, so the divisor cannot be zero. From z = 0.5 to
            // z = 2 with a near depth of 1, t is 0.5 / 1.5, a third of the way.
            const double t = (nearDepth - a.z) / (double(b.z) - a.z);
            // The crossing lies at the near depth, so it is projected by dividing by that and not
            // by an interpolated z.
            out.push_back({(a.x + (double(b.x) - a.x) * t) * kFocal / nearDepth,
                           (a.y + (double(b.y) - a.y) * t) * kFocal / nearDepth});
        }
        if (bIn)
            out.push_back({double(b.x) * kFocal / b.z, double(b.y) * kFocal / b.z});
    }
    // The sum of cross products is twice the signed area. Its sign depends on the winding, which
    // fabs removes.
    double area = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const auto &a = out[k], &b = out[(k + 1) % out.size()];
        area += a[0] * b[1] - a[1] * b[0];
    }
    return out.size() < 3 ? 0 : std::fabs(area) / 2;
}

// The same area sum as in ReferenceArea, taken over the renderer's x, y pairs. The floats are
// widened before they are multiplied, so the sum itself adds hardly any error.
double ScreenArea(const RenderPrimitive* p) {
    double area = 0;
    for (std::int32_t k = 0; k < p->ScreenCount; ++k) {
        const float* a = p->ScreenPoints + 2 * k;
        const float* b = p->ScreenPoints + 2 * ((k + 1) % p->ScreenCount);
        area += double(a[0]) * b[1] - double(a[1]) * b[0];
    }
    return std::fabs(area) / 2;
}

// Measures the distance from v to each edge as a segment. It catches a clipped vertex that has the
// right depth but has strayed sideways. Neighbouring corners must differ, as the squared length of
// the edge is a divisor.
bool OnAnEdge(const Y3DFloatVector4& v, const std::vector<Y3DFloatVector4>& in) {
    for (std::size_t k = 0; k < in.size(); ++k) {
        const Y3DFloatVector4 &a = in[k], &b = in[(k + 1) % in.size()];
        const double d[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double w[3] = {double(v.x) - a.x, double(v.y) - a.y, double(v.z) - a.z};
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // Clamped to 0..1 so that a point on the line beyond an end is measured to that end and
        // not accepted.
        const double t = std::clamp((w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd, 0.0, 1.0);
        double gap = 0;
        for (int i = 0; i < 3; ++i)
            gap += (w[i] - t * d[i]) * (w[i] - t * d[i]);
        if (std::sqrt(gap) < 1e-4)
            return true;
    }
    return false;
}

TEST(RendererClip, RandomConvexPolygonsMatchADoubleClip) {
    Y3DSurfaceAttribute surface = Surface(0x100);
    // Seeded once, outside the loop over the paths, so the second path gets other polygons than
    // the first. Each is judged against its own reference.
    std::mt19937 random(51);
    std::uniform_real_distribution<float> centre(-3, 3), depth(-2, 6), radius(0.5f, 3);
    std::uniform_int_distribution<int> corners(3, 7);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        // Opened wide so that the SSE path does not refuse polygons for lying off the screen. What
        // is refused then depends on the near depth alone.
        scene.context->Painter.Clip = RECT{-1000000, -1000000, 1000000, 1000000};
        scene.context->Projection = {0, 0, float(kFocal)};
        for (int trial = 0; trial < 500; ++trial) {
            SCOPED_TRACE(trial);
            // A convex polygon: corners around an ellipse in a tilted plane.
            const int n = corners(random);
            const float cx = centre(random), cy = centre(random), cz = depth(random);
            const float r = radius(random), tilt = centre(random);
            std::vector<Y3DFloatVector4> in;
            for (int k = 0; k < n; ++k) {
                // Each corner moves by less than half a step from its even place, so the angles
                // keep rising and no two corners meet.
                const float angle = 6.2831853f * (k + 0.5f * (random() % 100) / 100.0f) / n;
                const float x = r * std::cos(angle), y = r * std::sin(angle);
                // Depth is a linear function of x and y, which keeps the corners in one plane and
                // the polygon convex.
                in.push_back({cx + x, cy + y, cz + tilt * x + y, 0});
            }
            const double expected = ReferenceArea(in, 1.0);
            RenderPrimitive* p =
                rc::ClipAndProject(scene.context, scene.heap, MakePolygon(scene, &surface, in));
            // The renderer must refuse just those polygons of which the reference leaves no area.
            ASSERT_EQ(p != nullptr, expected > 0);
            if (!p)
                continue;
            for (std::int32_t k = 0; k < p->VertexCount; ++k) {
                EXPECT_GE(p->Positions[k].z, 1.0f);
                EXPECT_TRUE(OnAnEdge(p->Positions[k], in)) << k;
            }
            // The tolerance is relative for areas above 1 and fixed at 1e-4 below, where a
            // relative one would ask for more than floats can give.
            EXPECT_NEAR(ScreenArea(p), expected, 1e-4 * std::max(1.0, expected));
        }
    }
}

TEST(RendererClip, PlaneRegions) {
    Y3DSurfaceAttribute surface = Surface(0x01, 0x123456, 0x654321);
    const float L = 0, T = 0, R = 319, B = 239, cy = 120;
    const struct {
        const char* name;
        // The plane is a*x + b*y + c*z + d = 0, with y growing downwards. The floor is y = 1,
        // whose horizon is the centre row 120, so it fills the rows from there down. The side wall
        // x = 1 lands on column 160 + 100 / z, always right of 160. The wall z = 5 fills the clip,
        // and z = -5 is never seen.
        float plane[4];
        bool visible;
        float x[4], y[4];
    } cases[] = {
        {"floor below the eye", {0, 1, 0, -1}, true, {L, R, R, L}, {cy, cy, B, B}},
        {"ceiling above the eye", {0, 1, 0, 1}, true, {L, R, R, L}, {T, T, cy, cy}},
        {"facing wall", {0, 0, 1, -5}, true, {L, R, R, L}, {T, T, B, B}},
        {"wall behind the eye", {0, 0, 1, 5}, false, {}, {}},
        {"side wall", {1, 0, 0, -1}, true, {160, R, R, 160}, {T, T, B, B}},
    };
    for (const auto& path : kPaths) {
        Scene scene(path.processor);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            // Made by hand, as a plane has no corners for MakePolygon. Its screen points and
            // colours must come from ClipAndProject, since the record starts without any.
            auto* p =
                new (qorStackHeapAllocate(scene.heap, sizeof(RenderPrimitive))) RenderPrimitive{};
            p->Kind = Y3D_PRIMITIVE_PLANE;
            p->Surface = &surface;
            std::copy_n(c.plane, 4, p->Plane);
            RenderPrimitive* r = rc::ClipAndProject(scene.context, scene.heap, p);
            ASSERT_EQ(r != nullptr, c.visible);
            if (!r)
                continue;
            ASSERT_EQ(r->ScreenCount, 4);
            for (int k = 0; k < 4; ++k) {
                // The corners run from the top left over the top right to the bottom right and
                // bottom left, so the order is checked as well as the extent.
                EXPECT_FLOAT_EQ(r->ScreenPoints[2 * k], c.x[k]) << k;
                EXPECT_FLOAT_EQ(r->ScreenPoints[2 * k + 1], c.y[k]) << k;
                EXPECT_EQ(r->Colours[k].rgbMul, 0x123456u);
            }
        }
    }
}

TEST(RendererClip, SpritesAndProjection) {
    const Y3DFloatVector4 points[3] = {{1, 2, 4, 0}, {-3, 5, 10, 0}, {7, -1, 2, 0}};
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        float screen[6];
        // The first point gives 160 + 100 * 1 / 4 = 185 and 120 + 100 * 2 / 4 = 170.
        rc::ProjectVertices(scene.context, screen, points, 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(screen[2 * k], 160 + 100 * points[k].x / points[k].z);
            EXPECT_FLOAT_EQ(screen[2 * k + 1], 120 + 100 * points[k].y / points[k].z);
        }
        RenderPrimitive sprite{};
        sprite.Kind = Y3D_PRIMITIVE_SPRITE;
        sprite.Centre = {10, 20, 1000}; // exactly at the far depth: kept here
        ASSERT_EQ(rc::ClipAndProject(scene.context, scene.heap, &sprite), &sprite);
        EXPECT_FLOAT_EQ(sprite.ScreenCentre[0], 161);
        EXPECT_FLOAT_EQ(sprite.ScreenCentre[1], 122);
        // One unit past the far depth of 1000 the sprite is refused. The record is used again with
        // nothing but the depth changed.
        sprite.Centre.z = 1001;
        EXPECT_EQ(rc::ClipAndProject(scene.context, scene.heap, &sprite), nullptr);
    }
}

// Only the SSE path tests the projected polygon against the clip rectangle: it is refused
// when it ends at or before the left or top edge or starts past the right or bottom one. A
// corner projected to NaN is passed over by the bounds, unless it is the first, whose NaN
// bounds refuse nothing.
TEST(RendererClip, PolygonOutsideTheClipOnlyTheSSEPathRejects) {
    Y3DSurfaceAttribute surface = Surface(0x100);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At depth 100 a corner projects to (160 + x, 120 + y); the clip is 0..319 by 0..239.
    const struct {
        const char* name;
        // The edge cases differ by side. Ending at column 160 - 160 = 0 is refused, while starting
        // at 160 + 159 = 319 is kept, as that is still the last column. The case "right" starts at
        // column 330. The cases at depth 10 move ten times as far: -400 lands on column -3840.
        std::vector<Y3DFloatVector4> corners;
        bool refused; // by the SSE path
    } cases[] = {
        {"left", {{-500, 0, 10, 0}, {-400, 0, 10, 0}, {-400, 10, 10, 0}}, true},
        {"right", {{170, 0, 100, 0}, {180, 0, 100, 0}, {180, 10, 100, 0}}, true},
        {"above", {{0, -200, 100, 0}, {10, -200, 100, 0}, {10, -130, 100, 0}}, true},
        {"below", {{0, 130, 100, 0}, {10, 130, 100, 0}, {10, 140, 100, 0}}, true},
        {"inside", {{0, 0, 100, 0}, {10, 0, 100, 0}, {10, 10, 100, 0}}, false},
        {"ends on the left edge", {{-170, 0, 100, 0}, {-165, 0, 100, 0}, {-160, 5, 100, 0}}, true},
        {"starts on the right edge", {{159, 0, 100, 0}, {165, 0, 100, 0}, {170, 5, 100, 0}}, false},
        {"NaN between, left", {{-500, 0, 10, 0}, {nan, 0, 10, 0}, {-400, 10, 10, 0}}, true},
        {"NaN last, right", {{170, 0, 100, 0}, {180, 10, 100, 0}, {nan, 0, 100, 0}}, true},
        {"NaN first", {{nan, 0, 10, 0}, {-500, 0, 10, 0}, {-400, 10, 10, 0}}, false},
    };
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            RenderPrimitive* p = MakePolygon(scene, &surface, c.corners);
            // The x87 path must keep every case, those far outside the clip as well.
            EXPECT_EQ(rc::ClipAndProject(scene.context, scene.heap, p) == nullptr,
                      scene.sse() && c.refused);
        }
    }
}

// Runs prepared together come out as one primitive at a time does, to the byte: runs of one
// surface and changes of surface, polygons clipped at the near depth, refused ones, per-pixel
// lit ones, a mesh and a polygon too large to be lit with others, under several lights.
TEST(RendererClip, PreparedInRunsAsOneAtATime) {
    Y3DSurfaceAttribute surfaces[] = {Surface(0x01, 0xC08040, 0x102030), Surface(0x01 | 0x10000),
                                      Surface(0x05, 0x80FF80), Surface(0x00)};
    surfaces[0].nSpecular = 96, surfaces[0].nSpecularSize = 40, surfaces[0].nAmbient = 30;
    surfaces[1].nTransparency = 60, surfaces[1].nDeepness = 90;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-1, 1), depth(0.6f, 30);
    std::vector<Polygon> polygons;
    polygons.reserve(90); // the records point into their own arrays
    // Makes a ring of n corners, each with a random depth offset, so that larger ones are not
    // flat. The centre's x and y stay within its depth, at most 100 pixels from the middle of the
    // screen, and the nearest centres at 0.6 lie in front of the near depth, so some polygons are
    // cut.
    const auto corners = [&](int n, float size) {
        const float z = depth(random), x = unit(random) * z, y = unit(random) * z;
        std::vector<Y3DFloatVector4> v, normals;
        for (int k = 0; k < n; ++k) {
            const double a = 6.2831853 * k / n;
            v.push_back({x + size * float(std::cos(a)), y + size * float(std::sin(a)),
                         z + size * unit(random), 0});
            normals.push_back({unit(random), unit(random), unit(random) - 0.5f, 0});
        }
        return std::pair{v, normals};
    };
    int surface = 0;
    for (int k = 0; k < 90; ++k) {
        // The surface is drawn again about one time in four, so runs of several polygons with one
        // surface form between the changes.
        if (random() % 4 == 0)
            surface = int(random() % std::size(surfaces));
        // Polygon 40 has 60 corners, the one too large to share a run. About one in five of the
        // others has 4 to 7 and the rest are triangles.
        const int n = k == 40 ? 60 : random() % 5 == 0 ? 4 + int(random() % 4) : 3;
        auto [v, normals] = corners(n, 0.2f + 2 * (unit(random) + 1));
        if (k % 17 == 0) // degenerate: refused
            v[2] = v[1] = v[0];
        // Every third polygon has the bit for colours of its own. The pairs are given in each
        // case, so without the bit they must be left unused in the same way by both ways of
        // preparing.
        polygons.emplace_back(Y3D_PRIMITIVE_NORMALS | (k % 3 ? 0 : Y3D_PRIMITIVE_COLORS),
                              &surfaces[surface], v, normals,
                              std::vector<std::array<std::uint32_t, 2>>(n, {0x4080C0, 0x080808}));
    }
    Mesh mesh(Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_NORMALS, &surfaces[0],
              {{0, 0, 5, 0}, {1, 0, 5, 0}, {0, 1, 5, 0}, {1, 1, 6, 0}}, {{0, 1, 2}, {1, 3, 2}});
    std::vector<const Y3DPrimitive*> models;
    for (const Polygon& p : polygons)
        models.push_back(p.get());
    // Put among the polygons so that a run is broken by a change of kind. From here on, a
    // polygon's place in the list is one higher than its number.
    models.insert(models.begin() + 50, mesh.get());

    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        const auto lit = [](Scene& s) {
            s.SetLights({LightEntry(LightAmbient, 30, 30, 30), Directional({0.3f, 0.5f, 0.8f}),
                         Directional({-0.6f, 0.1f, 0.2f}, 180),
                         PointAt({2, -1, 4}, 255, 128, 64, 3), Fog(10, 20, 30, 12, 40)});
        };
        // Kept alive while the runs are compared, because the expected primitives lie in its heap.
        Scene one(path.processor);
        lit(one);
        std::vector<RenderPrimitive*> expected;
        for (const Y3DPrimitive* m : models) {
            RenderPrimitive* p = rc::PreparePrimitive(one.context, one.heap, m);
            // A model refused in preparation is not passed on. Both kinds of refusal are recorded
            // as null, as PrepareAndProject does.
            expected.push_back(p ? rc::ClipAndProject(one.context, one.heap, p) : nullptr);
        }
        // The scene has refused and kept primitives, clipped ones and lit colours that vary.
        std::vector<std::uint32_t> colours;
        int clipped = 0;
        // These counts guard the test itself: if all models were refused, none clipped or all lit
        // alike, the comparison below would prove little.
        for (std::size_t k = 0; k < models.size(); ++k)
            if (expected[k]) {
                // Counts a primitive as clipped when its number of vertexes changed. A triangle
                // cut with two corners behind keeps 3 and is missed, which does no harm as one is
                // enough.
                clipped += expected[k]->VertexCount != std::int32_t(models[k]->VertexCount);
                colours.push_back(expected[k]->Colours[0].rgbMul);
            }
        ASSERT_GT(colours.size(), 30u);
        ASSERT_LT(colours.size(), models.size());
        ASSERT_GT(clipped, 0);
        ASSERT_GT(std::set<std::uint32_t>(colours.begin(), colours.end()).size(), 10u);
        // Runs worked out four to a register or two give what one at a time gives.
        for (const bool wide : {true, false}) {
            SCOPED_TRACE(wide ? "wide lanes" : "narrow lanes");
            // Set before the scene is made and put back at the end of each pass, so the second
            // pass and later tests start from the earlier form.
            const LanesForm form(wide);
            // A new scene with the same lights, so that nothing left by the other form or by the
            // single run affects the result.
            Scene runs(path.processor);
            lit(runs);
            std::vector<RenderPrimitive*> got(models.size());
            // Fills one place in got for each model, in the same order, with null for a refused
            // one.
            rc::PrepareAndProject(runs.context, runs.heap, models.data(),
                                  std::int32_t(models.size()), got.data());
            for (std::size_t k = 0; k < models.size(); ++k) {
                SCOPED_TRACE(k);
                ASSERT_EQ(got[k] != nullptr, expected[k] != nullptr);
                if (!got[k])
                    continue;
                const RenderPrimitive &a = *expected[k], &b = *got[k];
                ASSERT_EQ(a.VertexCount, b.VertexCount);
                ASSERT_EQ(a.ScreenCount, b.ScreenCount);
                // Two missing arrays count as equal, one missing does not. Comparing bytes is
                // stricter than comparing floats: it tells -0 from 0, and a NaN matches just the
                // same NaN.
                const auto same = [](const void* x, const void* y, std::size_t bytes) {
                    return (x == nullptr && y == nullptr) ||
                           (x && y && std::memcmp(x, y, bytes) == 0);
                };
                const std::size_t n = std::size_t(a.VertexCount);
                EXPECT_TRUE(same(a.Plane, b.Plane, sizeof a.Plane));
                EXPECT_TRUE(same(&a.Centre, &b.Centre, sizeof a.Centre));
                EXPECT_TRUE(same(a.Positions, b.Positions, 16 * n));
                EXPECT_TRUE(same(a.Normals, b.Normals, 16 * n));
                EXPECT_TRUE(same(a.Colours, b.Colours, 8 * n));
                // Taken by ScreenCount, two floats for each point, as the other arrays are by
                // VertexCount.
                EXPECT_TRUE(same(a.ScreenPoints, b.ScreenPoints, 8 * std::size_t(a.ScreenCount)));
            }
        }
    }
}

} // namespace
