// The ray tracer's scene set-up and traced rows: primitives prepared as triangle meshes,
// groups and triangle blocks, pixels written, rows shared among threads and stopped.
#include "render/TraceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

using primtest::Mesh;
using primtest::Polygon;
using tracetest::Facing;
using tracetest::Flat;
using tracetest::kOpaque;
using tracetest::Square;
using tracetest::TracedScene;

namespace {

using Triangles = std::vector<std::array<std::uint32_t, 3>>;

// Reads the face section back as index triples. Word 0 is passed over, word 1 is the number of
// faces, and each face then takes four words: its corner count and three vertex numbers. The fixed
// step of four holds only while every face is a triangle. The count is checked with EXPECT, which
// does not stop the loop, so after one failure the later triples may be misread.
Triangles TrianglesOf(const RenderPrimitive* p) {
    Triangles out;
    for (std::uint32_t k = 0; k < p->Faces[1]; ++k) {
        // Face 0 starts at word 2, face 1 at word 6.
        const std::uint32_t* t = p->Faces + 2 + 4 * k;
        EXPECT_EQ(t[0], 3u);
        out.push_back({t[1], t[2], t[3]});
    }
    return out;
}

// The centre of a 64 x 48 picture and a focal length of 40, so a point lands on column 32 + 40 * x
// / z. For example, x = 4 at depth 40 gives column 36.
const ProjectionRecord kProjection{32, 24, 40};

TEST(RayTrace, PrepareTracePrimitiveMakesTriangleMeshesAndListFlags) {
    Y3DSurfaceAttribute surface = Flat(0x0000FF);
    const Polygon quad(0, &surface, Square(0, 0, 10, 1));
    const Mesh pentagon(0x10, &surface,
                        {{0, 0, 10, 0}, {1, 0, 10, 0}, {2, 1, 10, 0}, {1, 2, 10, 0}, {0, 1, 10, 0}},
                        {{0, 1, 2, 3, 4}});
    // At depth 10, x = 900 lands on column 32 + 40 * 90 = 3632, far to the right of the 64
    // columns.
    const Mesh offScreen(0x10, &surface, {{900, 0, 10, 0}, {901, 0, 10, 0}, {900, 1, 10, 0}},
                         {{0, 1, 2}});
    // Not const like its neighbours, because the next statement writes into its record. Word 0 of
    // the face section is its size in bytes: Mesh stored 24 for the six words, and 16 makes the
    // section end inside its only face.
    Mesh shortSection(0x10, &surface, {{0, 0, 10, 0}, {1, 0, 10, 0}, {0, 1, 10, 0}}, {{0, 1, 2}});
    MeshFaces(static_cast<Y3DMeshPrimitive*>(const_cast<Y3DPrimitive*>(shortSection.get())))[0] =
        16;
    // The one-corner face stands between two good ones, so the expected null shows that one bad
    // face refuses the whole mesh and is not merely left out.
    const Mesh pointFace(0x10, &surface, {{0, 0, 10, 0}, {1, 0, 10, 0}, {0, 1, 10, 0}},
                         {{0, 1, 2}, {1}, {0, 1, 2}});
    // The first three corners are valid and only the fourth names a vertex past the three there
    // are, so checking just the first triangle would not be enough.
    const Mesh badIndex(0x10, &surface, {{0, 0, 10, 0}, {1, 0, 10, 0}, {0, 1, 10, 0}},
                        {{0, 1, 2, 7}});
    // The off-screen model shows how the trace flags decide what is kept: with shadows it stays
    // but is marked TraceNotTarget, with reflections alone it is marked TraceNotCaster, and with
    // neither it is refused.
    const struct {
        const char* name;
        const Y3DPrimitive* model;
        std::uint32_t traceFlags;
        std::uint32_t flags; // 0 with a rejection
        Triangles triangles;
    } cases[] = {
        {"quad", quad.get(), TraceShadows | TraceReflections, 1, {{0, 1, 2}, {0, 2, 3}}},
        {"pentagon",
         pentagon.get(),
         TraceShadows | TraceReflections,
         1,
         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        {"off-screen caster kept", offScreen.get(), TraceShadows, TraceNotTarget, {{0, 1, 2}}},
        {"off-screen needed by no list",
         offScreen.get(),
         TraceReflections,
         TraceNotCaster,
         {{0, 1, 2}}},
        {"trace flags 0, visible", quad.get(), 0, 7, {{0, 1, 2}, {0, 2, 3}}},
        {"trace flags 0, off-screen", offScreen.get(), 0, 0, {}},
        {"section too short", shortSection.get(), TraceShadows, 0, {}},
        {"face of one corner", pointFace.get(), TraceShadows, 0, {}},
        {"vertex beyond the mesh", badIndex.get(), TraceShadows, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracedScene scene(64, 48, kProjection, c.traceFlags);
        // Allocating and leaving at once finds the address at the top of the heap. If a refused
        // model gives back all it took, the next allocation of the same size must answer this
        // address again.
        void* mark = qorStackHeapAllocate(scene.heap, 16);
        qorStackHeapLeave(scene.heap, mark);
        // Starts with a value no case expects, so the flags must really be written, a refusal
        // writing 0 included.
        std::uint32_t flags = 0xFFFF;
        RenderPrimitive* p =
            rc::PrepareTracePrimitive(scene.context.get(), scene.heap, c.model, &flags);
        EXPECT_EQ(flags, c.flags);
        if (c.flags == 0) {
            EXPECT_EQ(p, nullptr);
            // The rejected record's space is given back.
            EXPECT_EQ(qorStackHeapAllocate(scene.heap, 16), mark);
            continue;
        }
        ASSERT_NE(p, nullptr);
        // The quad went in as a polygon record of kind 0, so the mesh bit shows that it was
        // converted.
        EXPECT_TRUE(p->Kind & Y3D_PRIMITIVE_MESH);
        EXPECT_EQ(TrianglesOf(p), c.triangles);
    }
}

// Five unit squares in a row at depth 10, centred on x = 0 to 4, grouped.
std::vector<std::unique_ptr<Polygon>> FiveSquares(TracedScene& scene,
                                                  Y3DSurfaceAttribute* surface) {
    std::vector<std::unique_ptr<Polygon>> quads;
    for (int k = 0; k < 5; ++k) {
        // Half a side of 0.5 makes the squares touch without overlapping. Each Polygon is held by
        // pointer, so it stays in place while the vector grows, and the caller keeps the returned
        // vector for as long as it uses the scene.
        quads.push_back(std::make_unique<Polygon>(0, surface, Square(float(k), 0, 10, 0.5f)));
        scene.Add(quads.back()->get());
    }
    scene.Group();
    return quads;
}

// A group has four lanes, so squares 0 to 3 fill the first group and the fifth goes to lane 0 of
// the second.
TEST(RayTrace, FiveMeshesMakeTwoGroupsWithEmptyLanesZero) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute surface = Flat(0xFF);
    const auto quads = FiveSquares(scene, &surface);
    const TraceList& list = scene.context->RayTargets;
    ASSERT_EQ(list.Count, 5);
    EXPECT_EQ(list.GroupTableLength, 2);
    const TraceGroup& second = list.Groups[1];
    EXPECT_EQ(second.Meshes[0], scene.targets[4]);
    EXPECT_FLOAT_EQ(second.Spheres.X[0], 4.0f);
    EXPECT_FLOAT_EQ(second.Spheres.Z[0], 10.0f);
    // The sphere reaches from the middle of the unit square to its corners, half of the diagonal:
    // about 0.707.
    EXPECT_FLOAT_EQ(second.Spheres.Radius[0], std::sqrt(2.0f) / 2);
    // Unused lanes must hold no mesh and a zero sphere, not whatever the heap memory held before.
    for (int lane = 1; lane < 4; ++lane) {
        SCOPED_TRACE(lane);
        EXPECT_EQ(second.Meshes[lane], nullptr);
        EXPECT_EQ(second.Spheres.X[lane], 0.0f);
        EXPECT_EQ(second.Spheres.Radius[lane], 0.0f);
    }
    EXPECT_EQ(list.GroupTable[1], &list.Groups[1]);
}

TEST(RayTrace, CollectGroupsNearSphereTakesGroupsWithANearLiveLane) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute surface = Flat(0xFF);
    const auto quads = FiveSquares(scene, &surface);
    TraceList& list = scene.context->RayTargets;
    // The middle of the fifth square, which is the one mesh of the second group. The nearest
    // square of the first group is centred one unit away, at x = 3.
    const float centre[3] = {4, 0, 10};
    const struct {
        float radius;
        // Spheres touch when the distance is within the sum of the radii, each square's being
        // about 0.707. A radius of 0.1 reaches 0.807, short of the square one unit away, so the
        // first group is left out. A radius of 0.5 reaches 1.207 and takes both groups, in list
        // order.
        std::vector<TraceGroup*> groups;
    } cases[] = {{0.1f, {&list.Groups[1]}}, {0.5f, {&list.Groups[0], &list.Groups[1]}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        TraceGroup* out[2] = {};
        // The count passed is that of the meshes, 5, not that of the groups. The answer is the
        // number of entries written to out, which has room for both groups.
        const std::int32_t n =
            CollectGroupsNearSphere(out, list.Groups, list.Count, centre, c.radius);
        EXPECT_EQ(std::vector<TraceGroup*>(out, out + n), c.groups);
    }
}

TEST(RayTrace, SurfacePointInterpolatesOverTheHitTriangle) {
    TracedScene scene(64, 48, kProjection);
    std::uint32_t texels[4 * 2] = {1, 2, 3, 4, 5, 6, 0x00ABCDEF, 8};
    DAVImageInfo image{};
    image.Width = 4, image.Height = 2, image.BitsPerPixel = 32, image.Pitch = 16;
    image.Pixels = reinterpret_cast<std::uint8_t*>(texels);
    Y3DSurfaceAttribute surface = Flat(0xFF, SurfaceTextured);
    surface.Textures[0] = &image;
    // The side opposite the first corner is the longest, so the set-up leaves the corner order
    // alone. That is why Weights[0] and Weights[1] below belong to vertexes 1 and 2: the hit at
    // (0.5, 0.5) on legs of length 2 gives each 0.25 and leaves 0.5 for vertex 0.
    const Mesh mesh(0x13, &surface, {{0, 0, 10, 0}, {2, 0, 10, 0}, {0, 2, 10, 0}}, {{0, 1, 2}});
    scene.Build({mesh.get()});
    RenderPrimitive* p = scene.targets.at(0);
    ASSERT_NE(p->TextureCoordinates, nullptr);
    // The prepared coordinates are replaced by ones measured in texels. The hit then gets U = 0.25
    // * 8 = 2 and V = 0.25 * 4 = 1, which is texel 1 * 4 + 2 = 6 of the image, the one set to
    // 0x00ABCDEF.
    const float uv[6] = {0, 0, 8, 0, 0, 4};
    std::memcpy(p->TextureCoordinates, uv, sizeof uv);
    p->Colours[0] = {0x00, 0x10};
    p->Colours[1] = {0x80, 0x10};
    p->Colours[2] = {0x40, 0x90};
    SurfacePoint point;
    GetSurfacePoint(scene.context.get(), &point, TraceHit{{0.5f, 0.5f, 10}, 10, p, 0});
    EXPECT_FLOAT_EQ(point.Weights[0], 0.25f);
    EXPECT_FLOAT_EQ(point.Weights[1], 0.25f);
    EXPECT_EQ(point.Colour.rgbMul, 0x30u); // 0x80 / 4 + 0x40 / 4
    EXPECT_EQ(point.Colour.rgbAdd, 0x30u); // 0x10 + 0x80 / 4
    EXPECT_FLOAT_EQ(point.U, 2.0f);
    EXPECT_FLOAT_EQ(point.V, 1.0f);
    EXPECT_EQ(point.Texel, 0xFFABCDEFu); // nearest, no alpha channel: opaque
    // The mesh was given no normals, so Mesh filled in (0, 0, -1) for each vertex, and the
    // interpolated normal is the same.
    EXPECT_FLOAT_EQ(point.Normal.z, -1.0f);
    EXPECT_LT(point.FaceNormal.z, 0.0f); // turned to the normal's side
}

// Blocks hold four triangles, so 32 fill eight blocks and the last one is alone in the ninth. The
// first cluster takes those 32 triangles and the second takes the one left over.
TEST(RayTrace, ThirtyThreeTrianglesMakeNineBlocksAndTwoClusters) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute surface = Flat(0xFF);
    std::vector<Y3DFloatVector4> vertexes;
    std::vector<std::vector<std::uint32_t>> faces;
    for (std::uint32_t k = 0; k < 33; ++k) {
        const float x = float(k);
        // Each triangle has its own three vertexes and spans x from k to k + 1. Its longest side
        // lies opposite the first corner, so none is rotated and the first corner stays at x = k,
        // which the check of RowA relies on.
        vertexes.insert(vertexes.end(), {{x, 0, 10, 0}, {x, 2, 10, 0}, {x + 1, 0, 10, 0}});
        faces.push_back({3 * k, 3 * k + 1, 3 * k + 2});
    }
    const Mesh mesh(0x10, &surface, vertexes, faces);
    scene.Build({mesh.get()});
    const RenderPrimitive* p = scene.targets.at(0);
    const auto* blocks = static_cast<const TriangleBlock*>(p->TriangleBlocks);
    const TriangleBlock& last = blocks[8];
    EXPECT_FLOAT_EQ(last.Row[RowA][0], 32.0f); // triangle 32 in lane 0
    for (int lane = 1; lane < 4; ++lane) {
        SCOPED_TRACE(lane);
        // An empty lane is marked by its tolerance, because zero corners alone could also belong
        // to a real triangle.
        EXPECT_EQ(last.Row[RowTolerance][lane], kEmptyLaneTolerance);
        EXPECT_EQ(last.Row[RowA][lane], 0.0f);
    }
    const auto* clusters = static_cast<const LaneSpheres*>(p->ClusterSpheres);
    // Cluster 0: x 0..32, y 0..2; cluster 1: the last triangle, x 32..33.
    EXPECT_FLOAT_EQ(clusters[0].X[0], 16.0f);
    // The radius is half of the box's diagonal, widened by a thousandth: 0.5005 * sqrt(1028),
    // about 16.05. All vertexes lie at depth 10, so the depth adds nothing to the diagonal.
    EXPECT_FLOAT_EQ(clusters[0].Radius[0], 0.5005f * std::sqrt(32.0f * 32 + 4));
    EXPECT_FLOAT_EQ(clusters[0].X[1], 32.5f);
    EXPECT_FLOAT_EQ(clusters[0].Radius[1], 0.5005f * std::sqrt(1.0f + 4));
    // Two clusters use two lanes of the first record, and the other two must be zero.
    EXPECT_EQ(clusters[0].Radius[2], 0.0f);
    EXPECT_EQ(clusters[0].Radius[3], 0.0f);
}

// Rotation is cyclic, {0, 1, 2} to {1, 2, 0}, so the winding is kept. In the first case the side
// opposite corner 0 is 2 long against sqrt(17) for the others. In the tie all sides are 2 and the
// triangle still rotates. In the last that side is sqrt(17) against 1 and 4, so the order stays.
TEST(RayTrace, TrianglesWhoseSideOppositeTheFirstCornerIsShortestRotate) {
    const struct {
        const char* name;
        std::vector<Y3DFloatVector4> corners;
        std::array<std::uint32_t, 3> after;
    } cases[] = {
        {"isosceles, short side opposite",
         {{0, 0, 10, 0}, {4, 1, 10, 0}, {4, -1, 10, 0}},
         {1, 2, 0}},
        {"equilateral (a tie)",
         {{0, 0, 10, 0}, {2, 0, 10, 0}, {1, std::sqrt(3.0f), 10, 0}},
         {1, 2, 0}},
        {"short side elsewhere", {{0, 0, 10, 0}, {1, 0, 10, 0}, {0, 4, 10, 0}}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracedScene scene(64, 48, kProjection);
        Y3DSurfaceAttribute surface = Flat(0xFF);
        const Mesh mesh(0x10, &surface, c.corners, {{0, 1, 2}});
        scene.Build({mesh.get()});
        EXPECT_EQ(TrianglesOf(scene.targets.at(0)), Triangles{c.after});
    }
}

TEST(RayTrace, MissWritesZeroAndHitWritesOpaqueSurfaceColour) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute surface = Flat(0x123456);
    // Covers pixels 28..36 of row 24 (4 units each side at focal 40, depth 40).
    const Polygon quad(0, &surface, Square(0, 0, 40, 4));
    scene.Build({quad.get()});
    // Trace answers one value for each thread that traced, and here there is one.
    EXPECT_EQ(scene.Trace(), std::vector<std::int32_t>{0});
    EXPECT_EQ(scene.At(32, 24), 0x123456 | kOpaque);
    EXPECT_EQ(scene.At(0, 0), 0u);
    EXPECT_EQ(scene.At(40, 24), 0u);
    std::uint32_t traced = 0;
    rc::GetTraceProgress(scene.context.get(), &traced);
    // Progress counts every pixel traced, those that missed included.
    EXPECT_EQ(traced, 64u * 48);
}

TEST(RayTrace, BackgroundIsSeenOnlyWhereNoTargetIsHit) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute front = Flat(0x0000FF), back = Flat(0x00FF00, SurfaceBackground);
    // The background square lies nearer, yet the target in front of it wins.
    const Polygon target(0, &front, Square(0, 0, 40, 4));
    const Polygon backdrop(0, &back, Square(0, 0, 20, 8));
    scene.Build({target.get(), backdrop.get()});
    // The set-up puts the background surface in a list of its own, so it does not compete with the
    // targets by distance.
    ASSERT_EQ(scene.background.size(), 1u);
    scene.Trace();
    EXPECT_EQ(scene.At(32, 24), 0x0000FF | kOpaque);
    // The backdrop reaches 8 * 40 / 20 = 16 columns from the centre and the target only 4, so a
    // ray 12 columns out meets the backdrop alone.
    EXPECT_EQ(scene.At(32 + 12, 24), 0x00FF00 | kOpaque);
}

TEST(RayTrace, OneSidedFacesSeenFromBehindArePassed) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute oneSided = Flat(0xFF0000, SurfaceOneSided), wall = Flat(0x00FF00);
    // Squares as Square winds them face away from the eye; the small one is turned.
    const Polygon nearSheet(0, &oneSided, Square(0, 0, 20, 4));
    const Polygon farSheet(0, &oneSided, Square(0, 0, 30, 6));
    const Polygon facing(0, &oneSided, Facing(Square(0, 0, 25, 1)));
    const Polygon back(0, &wall, Square(0, 0, 40, 20));
    scene.Build({nearSheet.get(), farSheet.get(), facing.get(), back.get()});
    scene.Trace();
    // The ray passes the near sheet at depth 20 and must then stop at depth 25, before the far
    // sheet at 30. Giving up after one passed face, or skipping the whole mesh list, would show
    // the wall instead.
    EXPECT_EQ(scene.At(32, 24), 0xFF0000 | kOpaque); // the facing square
    // The facing square reaches 40 / 25 = 1.6 columns from the centre and both sheets reach 8, so
    // four columns out two faces are passed before the wall is hit.
    EXPECT_EQ(scene.At(32 + 4, 24), 0x00FF00 | kOpaque);
}

// Two one-sided faces through the eye, both seen from behind: each pass ignores one face
// and meets the other again at distance 0.
TEST(RayTrace, PassingFacesThroughTheEyeEnds) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute oneSided = Flat(0xFF0000, SurfaceOneSided), wall = Flat(0x00FF00);
    const Polygon sheetA(0, &oneSided, Square(0, 0, 0, 1));
    const Polygon sheetB(0, &oneSided, Square(0, 0, 0, 2));
    const Polygon back(0, &wall, Square(0, 0, 40, 20));
    scene.Build({sheetA.get(), sheetB.get(), back.get()});
    // The point is that Trace returns at all. The colours are not checked.
    EXPECT_EQ(scene.Trace(), std::vector<std::int32_t>{0});
}

// The seed is fixed, so each call with the same arguments builds the same meshes. Surfaces must
// hold at least one entry per mesh and must not grow afterwards, since the meshes keep pointers to
// its entries.
std::vector<std::unique_ptr<Mesh>> RandomMeshes(std::vector<Y3DSurfaceAttribute>& surfaces,
                                                int meshes, int triangles, float near, float far) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(-0.8f, 0.8f), depth(near, far),
        corner(-0.25f, 0.25f);
    std::vector<std::unique_ptr<Mesh>> out;
    for (int m = 0; m < meshes; ++m) {
        std::vector<Y3DFloatVector4> vertexes;
        std::vector<std::vector<std::uint32_t>> faces;
        for (int t = 0; t < triangles; ++t) {
            // The sideways range grows with the depth, so the triangles spread over the view
            // instead of crowding its middle when far away. With a focal length of 60, 0.8 * z
            // lands 48 columns from the centre, the edge of a 96-column picture.
            const float z = depth(random), x = across(random) * z, y = across(random) * z * 0.75f;
            for (int k = 0; k < 3; ++k)
                vertexes.push_back({x + corner(random), y + corner(random), z + corner(random), 0});
            const auto first = std::uint32_t(3 * t);
            faces.push_back({first, first + 1, first + 2});
        }
        out.push_back(std::make_unique<Mesh>(0x10, &surfaces[m], vertexes, faces));
    }
    return out;
}

TEST(RayTrace, WorkersTraceBitIdenticalPictures) {
    // Filled before RandomMeshes takes the addresses of its entries, as a later push_back could
    // move them. The surfaces are greys from 30 to 180 in steps of 30, so a pixel that shows the
    // wrong mesh differs.
    std::vector<Y3DSurfaceAttribute> surfaces;
    for (std::uint32_t m = 0; m < 6; ++m)
        surfaces.push_back(Flat(0x10101 * (m + 1) * 30));
    const auto meshes = RandomMeshes(surfaces, 6, 60, 2, 6);
    std::vector<std::uint32_t> first;
    for (int workers : {1, 2, 4}) {
        SCOPED_TRACE(workers);
        // Each worker count gets a scene of its own, so no pixel or progress count is carried over
        // from the run before.
        TracedScene scene(96, 64, {48, 32, 60});
        for (const auto& m : meshes)
            scene.Add(m->get());
        scene.Group();
        EXPECT_EQ(scene.Trace(workers), std::vector<std::int32_t>(workers, 0));
        std::uint32_t traced = 0;
        rc::GetTraceProgress(scene.context.get(), &traced);
        EXPECT_EQ(traced, 96u * 64);
        // The picture of a single worker is the reference for those of two and four.
        if (first.empty())
            first = scene.pixels;
        else
            EXPECT_EQ(scene.pixels, first);
    }
}

// The stop is set after the rows are opened but before a thread asks for one, and must still be
// seen by the owner of the picture and by a worker that joins through a copied context.
TEST(RayTrace, AbortBetweenBeginRowsAndTraceRowsStopsEveryThread) {
    TracedScene scene(64, 48, kProjection);
    Y3DSurfaceAttribute surface = Flat(0x123456);
    const Polygon quad(0, &surface, Square(0, 0, 40, 4));
    scene.Build({quad.get()});
    rc::BeginRows(scene.context.get(), nullptr);
    rc::AbortTrace(scene.context.get());
    tracetest::ContextPtr copy(CreateRendererContext());
    rc::CopyContext(copy.get(), scene.context.get(), nullptr);
    // A value that TraceRows is not expected to answer, so the check fails if the worker never
    // stored its result. It is read only after join, so the two threads do not touch it at once.
    std::int32_t workerAnswer = -1;
    std::thread worker([&] { workerAnswer = rc::TraceRows(copy.get(), scene.context.get()); });
    EXPECT_EQ(rc::TraceRows(scene.context.get(), nullptr), 2);
    worker.join();
    EXPECT_EQ(workerAnswer, 2);
    std::uint32_t traced = 0;
    rc::GetTraceProgress(scene.context.get(), &traced);
    EXPECT_EQ(traced, 0u);
    // A ray that misses writes 0, so pixels that still hold the filler were never written at all.
    EXPECT_EQ(scene.pixels, std::vector<std::uint32_t>(64 * 48, 0xDEADBEEF));
}

TEST(RayTrace, AnotherThreadAbortsAndWatchesWhileRowsAreTraced) {
    std::vector<Y3DSurfaceAttribute> surfaces(4, Flat(0x445566));
    const auto meshes = RandomMeshes(surfaces, 4, 200, 2, 6);
    TracedScene scene(320, 240, {160, 120, 200});
    for (const auto& m : meshes)
        scene.Add(m->get());
    scene.Group();
    // Opened before the watcher starts, so the count it polls belongs to this picture.
    rc::BeginRows(scene.context.get(), nullptr);
    std::atomic<bool> started{false};
    std::thread watcher([&] {
        std::uint32_t traced = 0;
        // Waiting for the first pixels makes sure the stop arrives after tracing has begun. The
        // loop also ends if the picture is finished first, because the count then stays above
        // zero.
        while (traced == 0)
            rc::GetTraceProgress(scene.context.get(), &traced);
        started = true;
        rc::AbortTrace(scene.context.get());
    });
    const std::int32_t answer = rc::TraceRows(scene.context.get(), nullptr);
    watcher.join();
    EXPECT_TRUE(started);
    // The picture may have been finished before the stop arrived.
    EXPECT_TRUE(answer == 2 || answer == 0) << answer;
    std::uint32_t traced = 0;
    rc::GetTraceProgress(scene.context.get(), &traced);
    EXPECT_GT(traced, 0u);
}

TEST(RayTrace, TracingWithoutADestinationOrOnTheX87PathAnswersOne) {
    TracedScene scene(64, 48, kProjection);
    tracetest::ContextPtr bare(CreateRendererContext());
    EXPECT_EQ(rc::TraceRows(bare.get(), nullptr), 1);
    // The type is switched before the second context is created, in the same order as
    // primtest::Scene does it. The bare context was made earlier and fails for want of a
    // destination instead.
    kmwEnableProcessorType(primtest::kX87);
    tracetest::ContextPtr x87(CreateRendererContext());
    const TraceParameters parameters{TraceShadows, 1, 1, 1, 0, 0};
    EXPECT_EQ(rc::SetTraceParameters(x87.get(), &parameters), 1);
    EXPECT_EQ(rc::TraceRows(x87.get(), nullptr), 1);
    EXPECT_EQ(rc::AbortTrace(x87.get()), 1);
    EXPECT_EQ(rc::SetTraceGroups(x87.get(), scene.heap, nullptr, 0, nullptr, 0, nullptr, 0), 1);
}

TEST(RayTrace, TraceParametersAreStoredBoundedAndGateSurfaceFlags) {
    TracedScene scene(64, 48, kProjection);
    // The two values of 1000 lie outside the allowed ranges and must be cut to the limits when
    // stored, not refused.
    const TraceParameters parameters{TraceShadows | TraceExtraHitsValid, 4, 8, 1000, 1000, 0};
    rc::SetTraceParameters(scene.context.get(), &parameters);
    // A reference, so the checks after the second call see the values stored by that call.
    const TraceParameters& stored = scene.context->Trace;
    EXPECT_EQ(stored.RecursionDepth, kMaxTraceDepth);
    EXPECT_EQ(stored.ExtraHits, kMaxExtraHits);
    EXPECT_FLOAT_EQ(stored.ShadowFade, 0.25f);
    // Shadows are asked for and reflections are not, so the mask lets the first surface flag
    // through and strips the second.
    EXPECT_TRUE(scene.context->SurfaceAndMask & SurfaceReceivesShadow);
    EXPECT_FALSE(scene.context->SurfaceAndMask & SurfaceReflects);
    // Without TraceExtraHitsValid the given number of extra hits is not used: 0 is stored instead,
    // and the stored flags carry the bit so that the field can be relied on.
    const TraceParameters noExtra{0, 4, 8, 2, 9, 0};
    rc::SetTraceParameters(scene.context.get(), &noExtra);
    EXPECT_EQ(stored.Flags, TraceExtraHitsValid);
    EXPECT_EQ(stored.ExtraHits, 0);
}

} // namespace
