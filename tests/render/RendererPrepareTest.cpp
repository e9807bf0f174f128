/*
 * Checks how polygon, mesh, plane and sprite models become RenderPrimitive records, mostly on both
 * processor paths, with the differences between the paths written out as expected results. A test
 * builds a surface and a model, opens a Scene for a path, calls PreparePrimitive and reads the
 * record back. A rejected model gives a null pointer, so the tests assert on the result before
 * they read its fields. Records live in the scene's stack heap and stay readable until the heap is
 * left at an earlier mark, which is why two results can be compared side by side.
 */
#include "RenderPrimitiveFixture.h"

#include <cmath>
#include <functional>

namespace {

using namespace primtest;

// The record points at this object's own position and scale, so a SpriteModel has to stay where it
// was built: the record in a copy would still point into the original.
struct SpriteModel {
    Y3DFloatVector4 position, scale{2, 3, 0, 0};
    Y3DSpritePrimitive record{};
    explicit SpriteModel(float z, DAVImageInfo* texture = nullptr) : position{1, 2, z, 0} {
        record.Kind = Y3D_PRIMITIVE_SPRITE;
        record.Position = &position;
        record.Scale = &scale;
        record.HotSpot[0] = 4, record.HotSpot[1] = 5;
        record.Words[0] = 77;
        record.Texture = texture;
    }
};

// Each case is rejected, or prepared, on both paths; a rejection gives its space back.
TEST(RendererPrepare, RejectsWhatCannotBeSeen) {
    Y3DSurfaceAttribute surface = Surface(0x01);
    const Polygon twoCorners(0, &surface, {{0, 0, 10, 0}, {1, 0, 10, 0}});
    const Polygon collinear(0, &surface, {{0, 0, 10, 0}, {1, 0, 10, 0}, {2, 0, 10, 0}});
    const Polygon noSurface(0, nullptr, {{0, 0, 10, 0}, {1, 0, 10, 0}, {0, 1, 10, 0}});
    const Mesh twoVertexes(0x10, &surface, {{0, 0, 10, 0}, {1, 0, 10, 0}}, {{0, 1}});
    const Mesh meshWithoutSurface(0x10, nullptr, {{0, 0, 10, 0}, {1, 0, 10, 0}, {0, 1, 10, 0}},
                                  {{0, 1, 2}});
    // All three depths, 0.1 to 0.5, are below the near depth of 1, so nothing of the mesh is left
    // to draw.
    const Mesh behindNear(0x10, &surface, {{0, 0, 0.1f, 0}, {1, 0, 0.5f, 0}, {0, 1, 0.5f, 0}},
                          {{0, 1, 2}});
    const Mesh atFar(0x10, &surface, {{0, 0, 1000, 0}, {1, 0, 1001, 0}, {0, 1, 1001, 0}},
                     {{0, 1, 2}});
    // Projected at its far side the box starts exactly on column 319, the clip's right.
    const Mesh onRightColumn(0x10, &surface, {{159, 0, 50, 0}, {170, 0, 100, 0}, {159, 1, 100, 0}},
                             {{0, 1, 2}});
    // The depth range is half open: 1 itself is accepted and 1000 itself is rejected. Both sprites
    // sit exactly on a limit, so a comparison that swaps < and <= at either end fails here.
    SpriteModel spriteAtFar(1000), spriteAtNear(1);
    const struct {
        const char* name;
        const Y3DPrimitive* model;
        bool prepared;
    } cases[] = {
        {"polygon of two", twoCorners.get(), false},
        {"collinear triangle", collinear.get(), false},
        {"polygon without a surface", noSurface.get(), false},
        {"mesh without a surface", meshWithoutSurface.get(), false},
        {"mesh of two", twoVertexes.get(), false},
        {"mesh behind the near depth", behindNear.get(), false},
        {"mesh from the far depth on", atFar.get(), false},
        {"mesh on the right column", onRightColumn.get(), true},
        {"sprite at the far depth", &spriteAtFar.record, false},
        {"sprite at the near depth", &spriteAtNear.record, true},
    };
    for (const auto& path : kPaths) {
        Scene scene(path.processor);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            // Allocating and leaving at once reads the current top of the heap without using it
            // up. If the same address comes back after a rejection, the call has released whatever
            // it took.
            void* mark = qorStackHeapAllocate(scene.heap, 16);
            qorStackHeapLeave(scene.heap, mark);
            RenderPrimitive* p = rc::PreparePrimitive(scene.context, scene.heap, c.model);
            EXPECT_EQ(p != nullptr, c.prepared);
            if (!p) {
                EXPECT_EQ(qorStackHeapAllocate(scene.heap, 16), mark);
            }
            // Frees the prepared record, or the probe allocated after a rejection, so the next
            // case starts from the same top.
            qorStackHeapLeave(scene.heap, mark);
        }
    }
}

// |d| / |centroid| is 0.02: inside the x87 edge-on limit, far above the SSE one.
TEST(RendererPrepare, NearlyEdgeOnQuadOnlyTheX87PathRejects) {
    Y3DSurfaceAttribute surface = Surface(0x01);
    // The quad lies in the plane y = 0.2 and its centroid is (0, 0.2, 10), so the ratio is 0.2 /
    // 10.002, the 0.02 given above.
    const Polygon quad(0, &surface,
                       {{-1, 0.2f, 9, 0}, {1, 0.2f, 9, 0}, {1, 0.2f, 11, 0}, {-1, 0.2f, 11, 0}});
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        EXPECT_EQ(rc::PreparePrimitive(scene.context, scene.heap, quad.get()) != nullptr,
                  scene.sse());
    }
}

TEST(RendererPrepare, SurfaceFlagsAndUntexturedKinds) {
    Y3DSurfaceAttribute unlit = Surface(0x100), lit = Surface(0x01);
    const std::vector<Y3DFloatVector4> corners{{0, 0, 10, 0}, {2, 0, 10, 0}, {0, 3, 10, 0}};
    const struct {
        const char* name;
        Y3DSurfaceAttribute* surface;
        // kindOut differs from kind where the texture coordinate bit 0x02 is cleared: 3 without it
        // is 1.
        std::uint32_t kind, flags, kindOut;
    } cases[] = {
        // The OR mask's low bits do not light a surface that is not lit.
        {"unlit", &unlit, 0, 0x100, 0},
        {"lit", &lit, 0, 0x05, 0},
        // Texture coordinates without a textured surface are dropped.
        {"kind 3 untextured", &lit, 3, 0x05, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(kSSE);
        // These flags are the OR mask: the lit surface gives 0x01 | 0x04 = 0x05, while the unlit
        // one keeps its 0x100 unchanged.
        rc::SetRenderFlags(scene.context, 0x04);
        const Polygon polygon(c.kind, c.surface, corners);
        RenderPrimitive* p = rc::PreparePrimitive(scene.context, scene.heap, polygon.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->SurfaceFlags, c.flags);
        EXPECT_EQ(p->Kind, c.kindOut);
        EXPECT_EQ(p->Textures[0], nullptr);
    }
}

// Evaluates Origin + u * UAxis + v * VAxis and compares it with p. Three corners that are not in
// line fix such a map completely, so a frame that passes for all of them is right everywhere on
// the polygon.
void ExpectMaps(const TextureFrame& f, float u, float v, const Y3DFloatVector4& p) {
    EXPECT_NEAR(f.Origin.x + u * f.UAxis.x + v * f.VAxis.x, p.x, 1e-4);
    EXPECT_NEAR(f.Origin.y + u * f.UAxis.y + v * f.VAxis.y, p.y, 1e-4);
    EXPECT_NEAR(f.Origin.z + u * f.UAxis.z + v * f.VAxis.z, p.z, 1e-4);
}

TEST(RendererPrepare, TextureFrameMapsCoordinatesToCornersAndMipsWhenDistant) {
    DAVImageInfo near0{}, near1{}, far0{}, far1{};
    Y3DSurfaceAttribute surface = Surface(0x1001);
    surface.Textures[0] = &near0, surface.Textures[1] = &near1;
    surface.MipTextures[0] = &far0, surface.MipTextures[1] = &far1;
    surface.MipLevel = 2;
    surface.nTransparency = 40;
    const std::vector<Y3DFloatVector4> corners{{0, 0, 10, 0}, {2, 0, 11, 0}, {0, 3, 12, 0}};
    // Worked by hand: from corner 0 to corner 2 only v changes, by 1.5, so VAxis is (0, 3, 2) /
    // 1.5 = (0, 2, 4/3). Corner 1 then gives UAxis = (2, 0, 1) + 0.25 * VAxis = (2, 0.5, 4/3), and
    // Origin is (-1, -1.25, 26/3).
    const float uv[3][2] = {{0.5f, 0.5f}, {1.5f, 0.25f}, {0.5f, 2.0f}};
    std::vector<std::array<std::uint32_t, 2>> pairs;
    for (const auto& t : uv)
        pairs.push_back({FloatWord(t[0]), FloatWord(t[1])});
    const Polygon polygon(3, &surface, corners, {}, pairs);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        // The polygon refers to this surface, so the change reaches the next call. It has to be
        // set in each pass because the previous one ends with 5. The corners are 10 to 12 deep,
        // nearer than 100.
        surface.MipDepth = 100;
        RenderPrimitive* p = rc::PreparePrimitive(scene.context, scene.heap, polygon.get());
        ASSERT_NE(p, nullptr);
        for (int k = 0; k < 3; ++k)
            ExpectMaps(p->Frame, uv[k][0], uv[k][1], corners[k]);
        EXPECT_EQ(p->Textures[0], &near0);
        EXPECT_EQ(p->Transparency, 40u);
        // Now the whole polygon is beyond the mip depth, and the second texture set is expected.
        surface.MipDepth = 5;
        RenderPrimitive* distant = rc::PreparePrimitive(scene.context, scene.heap, polygon.get());
        ASSERT_NE(distant, nullptr);
        EXPECT_EQ(distant->Textures[0], &far0);
        EXPECT_EQ(distant->Textures[1], &far1);
        // MipLevel 2 stretches the axes by 2 to the power 2: UAxis.x goes from 2 to 8. The first
        // record is still valid here because the heap has not been left since.
        EXPECT_FLOAT_EQ(distant->Frame.UAxis.x, 4 * p->Frame.UAxis.x);
        EXPECT_FLOAT_EQ(distant->Frame.VAxis.y, 4 * p->Frame.VAxis.y);
    }
}

// All three reference corners share one texture coordinate: the x87 frame falls back to
// the axes (1/8, 0) and (0, 1/8); the SSE frame has no fallback.
TEST(RendererPrepare, SharedTextureCoordinateFallsBackOnlyOnTheX87Path) {
    const Y3DFloatVector4 p0{0, 0, 10, 0}, p1{2, 0, 10, 0}, p2{0, 3, 10, 0};
    const TextureCoordinate t{0.25f, 0.25f};
    TextureFrame x87{}, sse{};
    // With the fallback axes an eighth of a texture spans an edge: 2 * 8 = 16 along x and 3 * 8 =
    // 24 along y. The origin steps back by the shared 0.25 of each, to -4 and -6.
    TextureFrameX87(&x87, p0, p1, p2, t, t, t);
    EXPECT_FLOAT_EQ(x87.UAxis.x, 16);
    EXPECT_FLOAT_EQ(x87.VAxis.y, 24);
    EXPECT_FLOAT_EQ(x87.Origin.x, -4);
    EXPECT_FLOAT_EQ(x87.Origin.y, -6);
    TextureFrameSSE(&sse, p0, p1, p2, t, t, t);
    // Tested as not finite because infinity and NaN are both acceptable outcomes.
    EXPECT_FALSE(std::isfinite(sse.UAxis.x));
    // Two corners sharing one coordinate: the third gives the frame a direction.
    TextureFrameX87(&x87, p0, p1, p2, t, t, {0.25f, 1.25f});
    EXPECT_TRUE(std::isfinite(x87.UAxis.x) && std::isfinite(x87.VAxis.y));
    EXPECT_FLOAT_EQ(x87.VAxis.y, 3);
}

TEST(RendererPrepare, VertexNormalsDecideTheFacingAndTheBackFace) {
    // Corners counter-clockwise seen from the eye: the face normal points at the eye.
    const std::vector<Y3DFloatVector4> corners{{0, 0, 10, 0}, {0, 3, 10, 0}, {2, 0, 10, 0}};
    // Length 2 on purpose: the prepared normals must come back with length 1. They point along +z,
    // away from the eye and against the winding.
    const std::vector<Y3DFloatVector4> away(3, {0, 0, 2, 0});
    Y3DSurfaceAttribute oneSided = Surface(0x10001), twoSided = Surface(0x01);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        // Flag 0x10000 makes the surface one-sided. The vertex normals mark this as its back, so
        // it is rejected although the winding faces the eye.
        const Polygon back(1, &oneSided, corners, away);
        EXPECT_EQ(rc::PreparePrimitive(scene.context, scene.heap, back.get()), nullptr);
        const Polygon turned(1, &twoSided, corners, away);
        RenderPrimitive* p = rc::PreparePrimitive(scene.context, scene.heap, turned.get());
        ASSERT_NE(p, nullptr);
        EXPECT_FLOAT_EQ(p->Plane[2], 1); // turned to face like the vertex normals
        EXPECT_FLOAT_EQ(p->Plane[3], -10);
        EXPECT_FLOAT_EQ(p->Normals[1].z, 1);
        // Without vertex normals the corners take the plane's normal. The sign of that normal is
        // left open; the checks ask that normal and plane agree and that the plane passes through
        // depth 10.
        const Polygon plain(0, &twoSided, corners);
        p = rc::PreparePrimitive(scene.context, scene.heap, plain.get());
        ASSERT_NE(p, nullptr);
        EXPECT_FLOAT_EQ(p->Normals[2].z, p->Plane[2]);
        EXPECT_FLOAT_EQ(p->Plane[2] * 10 + p->Plane[3], 0);
        EXPECT_FLOAT_EQ(p->Centre.x, 2.0f / 3);
    }
}

TEST(RendererPrepare, MeshCopiesItsArraysAndBox) {
    Y3DSurfaceAttribute surface = Surface(0x01, 0x112233, 0x445566);
    const Mesh mesh(0x11, &surface, {{-1, 0, 4, 0}, {1, 0, 2, 0}, {0, 4, 2, 0}, {0, 0, 2, 0}},
                    {{0, 1, 2}, {1, 2, 3}});
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.name);
        Scene scene(path.processor);
        RenderPrimitive* p = rc::PreparePrimitive(scene.context, scene.heap, mesh.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->BoxMin.x, -1);
        EXPECT_EQ(p->BoxMax.y, 4);
        EXPECT_EQ(p->BoxMax.z, 4);
        // The x87 centre is the mean of the vertexes, the SSE one the middle of the box.
        EXPECT_FLOAT_EQ(p->Centre.z, scene.sse() ? 3.0f : 2.5f);
        // The box measures 2 by 4 by 2, and the radius is half its diagonal on both paths, even
        // though their centres differ.
        EXPECT_FLOAT_EQ(p->BoundingRadius, std::sqrt(4.0f + 16 + 4) / 2);
        ASSERT_NE(p->Normals, nullptr);
        EXPECT_EQ(p->TextureCoordinates, nullptr);
        // Word 1 is the face count; each face then follows as a corner count and its corners. From
        // word 2 on that is 3, 0, 1, 2, 3, 1, 2, 3, so word 7 is the first corner of the second
        // face.
        EXPECT_EQ(p->Faces[1], 2u);
        EXPECT_EQ(p->Faces[7], 1u);
        // The last vertex is checked, so the surface's colour pair must have been copied to the
        // end of the array.
        EXPECT_EQ(p->Colours[3].rgbMul, 0x112233u);
        EXPECT_EQ(p->Colours[3].rgbAdd, 0x445566u);
    }
}

// The x87 path traces nothing: a traced primitive is prepared as a drawn one.
TEST(RendererPrepare, X87TracePreparationPreparesForDrawing) {
    Y3DSurfaceAttribute surface = Surface(0x01);
    const Polygon triangle(0, &surface, {{0, 0, 10, 0}, {2, 0, 10, 0}, {0, 3, 10, 0}});
    Scene scene(kX87);
    // Starts at 0, so the 6 expected below must have been written by the call.
    std::uint32_t flags = 0;
    RenderPrimitive* p =
        rc::PrepareTracePrimitive(scene.context, scene.heap, triangle.get(), &flags);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->VertexCount, 3);
    EXPECT_EQ(flags, 6u);
}

TEST(RendererPrepare, PlaneAndSpriteRecords) {
    DAVImageInfo texture{}, own{};
    Y3DSurfaceAttribute surface = Surface(0x01);
    surface.Textures[0] = &texture;
    // A x B is (0, 12, 0), or (0, 1, 0) at unit length. The corner has y = -2, so the plane's
    // constant is 2.
    Y3DFloatVector4 corner{0, -2, 0, 0}, a{0, 0, 4, 0}, b{3, 0, 0, 0};
    Y3DPlanePrimitive plane{};
    plane.Kind = Y3D_PRIMITIVE_PLANE;
    plane.Surface = &surface;
    plane.Corner = &corner;
    plane.Axes[0] = &a, plane.Axes[1] = &b;
    plane.Parameter = 0.5f;
    plane.Word = 0x808080;
    // The sprite's own texture must win over the one on its surface, which is why both are set.
    SpriteModel sprite(10, &own);
    sprite.record.Surface = &surface;
    Scene scene(kSSE);
    RenderPrimitive* p = rc::PreparePrimitive(scene.context, scene.heap, &plane);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->Plane[1], 1); // A x B, unit length
    EXPECT_FLOAT_EQ(p->Plane[3], 2);
    EXPECT_EQ(p->Textures[0], &texture);
    EXPECT_EQ(p->FogColour, 0x808080u);
    RenderPrimitive* s = rc::PreparePrimitive(scene.context, scene.heap, &sprite.record);
    ASSERT_NE(s, nullptr);
    // Scale times 100 over depth: 2 * 100 / 10 = 20, and 3 * 100 / 10 = 30 for the other axis.
    EXPECT_FLOAT_EQ(s->ScreenScale[0], 20);
    EXPECT_FLOAT_EQ(s->ScreenScale[1], 30);
    EXPECT_EQ(s->Transparency, 77u);
    EXPECT_EQ(s->Textures[0], &own);
}

} // namespace
