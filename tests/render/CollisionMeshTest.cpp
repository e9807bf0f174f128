/*
 * Checks a collision mesh against small shapes whose answers can be worked out by hand. Primitives
 * makes polygons and meshes, MeshHandle::Build turns a list of them into triangle records, and the
 * tests then read those records or call the mesh's queries. A query takes the mesh again as its
 * first argument, returns 0 and gives its answer through pointers, so the status and the hit are
 * checked apart.
 */
#include "render/CollisionMesh.h"
#include "render/CollisionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using collisiontest::MeshHandle;
using collisiontest::Primitives;

namespace {

void ExpectNear(const Y3DFloatVector& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

// Wound so that the normal is +z. Inside means x + y < 4, so (1, 1) is inside, while (3, 3) is
// outside although it lies within the bounding square.
const std::vector<Y3DFloatVector4> kRightTriangle = {{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}};

std::vector<Y3DFloatVector4> Lowered(std::vector<Y3DFloatVector4> corners, float z) {
    for (auto& c : corners)
        c.z = z;
    return corners;
}

} // namespace

// Polygons give their first three corners; faces and polygons without three corners, faces
// naming vertexes outside their mesh and triangles without area give nothing.
TEST(CollisionMesh, BuildCountsTheTrianglesItWrites) {
    kmwtest::ForEachProcessorWord([](int word) {
        Primitives p;
        const std::vector<Y3DFloatVector4> square = {
            {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
        // In the mesh case only {0, 1, 2} and {0, 2, 3, 1} count, the latter as 0, 2, 3: {0, 2} is
        // too short, 4 is past the last of the four vertexes and {3, 3, 3} has no area.
        const struct {
            const char* name;
            std::vector<Y3DPrimitive*> list;
            int triangles;
        } cases[] = {
            {"triangle", {p.Polygon(kRightTriangle)}, 1},
            {"quad", {p.Polygon(square)}, 1},
            {"two corners", {p.Polygon({{0, 0, 0, 0}, {1, 0, 0, 0}})}, 0},
            {"no area", {p.Polygon({{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}})}, 0},
            {"null entry", {nullptr, p.Polygon(kRightTriangle)}, 1},
            {"mesh", {p.Mesh(square, {{0, 1, 2}, {0, 2}, {0, 2, 3, 1}, {0, 1, 4}, {3, 3, 3}})}, 2},
            {"list with a two-corner face",
             {p.Mesh(square, {{0, 1}}), p.Polygon(kRightTriangle)},
             1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(word) + " " + c.name);
            MeshHandle handle;
            ASSERT_EQ(handle.Build(c.list), 0);
            EXPECT_EQ(handle.mesh->TriangleCount, c.triangles);
            for (int i = 0; i < c.triangles; ++i)
                EXPECT_FLOAT_EQ(std::fabs(handle.mesh->Triangles[i].Normal.z), 1.0f);
        }
    });
}

TEST(CollisionMesh, TriangleRecordsHoldEdgesNormalAndAngles) {
    kmwtest::ForEachProcessorWord([](int word) {
        SCOPED_TRACE(word);
        Primitives p;
        const Y3DFloatVector4 down = {0, 0, -1, 0};
        MeshHandle handle;
        // The second polygon has the same corners but brings its own normal, which must win over
        // the +z of its winding.
        ASSERT_EQ(handle.Build({p.Polygon(kRightTriangle), p.Polygon(kRightTriangle, &down)}), 0);
        const CollisionMesh& mesh = *handle.mesh;
        ASSERT_EQ(mesh.TriangleCount, 2);
        const CollisionTriangle& t = mesh.Triangles[0];
        ExpectNear(t.Corner1, 4, 0, 0);
        EXPECT_FLOAT_EQ(t.Edge01, 4);
        EXPECT_FLOAT_EQ(t.Edge12, std::sqrt(32.0f));
        EXPECT_FLOAT_EQ(t.Edge20, 4);
        EXPECT_FLOAT_EQ(t.Cos1, std::sqrt(0.5f));
        EXPECT_FLOAT_EQ(t.Cos2, std::sqrt(0.5f));
        ExpectNear(t.Normal, 0, 0, 1);
        ExpectNear(mesh.Triangles[1].Normal, 0, 0, -1);
        // The box runs from (0, 0, 0) to (4, 4, 0). The radius is half its diagonal, about 2.828,
        // enlarged by a thousandth.
        ExpectNear(mesh.Centre, 2, 2, 0);
        EXPECT_FLOAT_EQ(mesh.Radius, std::sqrt(32.0f) / 2 * 1.001f);
        EXPECT_EQ(mesh.BoxStarted, 1);
        // Alignment to 16 bytes is expected only for word 0 and for words with bit 0x08 set.
        if (word == 0 || (word & 0x08)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mesh.Triangles) % 16, 0u);
        }
    });
}

TEST(CollisionMesh, ARebuildOfTheSameCountReusesTheBlock) {
    Primitives p;
    MeshHandle handle;
    Y3DPrimitive* triangle = p.Polygon(kRightTriangle);
    Y3DPrimitive* lower = p.Polygon(Lowered(kRightTriangle, -1));
    ASSERT_EQ(handle.Build({triangle, lower}), 0);
    void* block = handle.mesh->Allocation;
    // Swapping the list keeps the count at two, so the block can stay, while Corner0.z shows that
    // its records were written anew.
    ASSERT_EQ(handle.Build({lower, triangle}), 0);
    EXPECT_EQ(handle.mesh->Allocation, block);
    EXPECT_FLOAT_EQ(handle.mesh->Triangles[0].Corner0.z, -1);
    ASSERT_EQ(handle.Build({}), 0);
    EXPECT_EQ(handle.mesh->Allocation, nullptr);
    EXPECT_EQ(handle.mesh->TriangleCount, 0);
}

// A face without three corners leaves no record behind: nothing of an earlier build is
// found again.
TEST(CollisionMesh, ARebuildLeavesNoTriangleOfTheLastOne) {
    Primitives p;
    MeshHandle handle;
    Y3DPrimitive* triangle = p.Polygon(kRightTriangle);
    ASSERT_EQ(handle.Build({triangle, p.Polygon(Lowered(kRightTriangle, -1))}), 0);
    ASSERT_EQ(handle.Build({triangle, p.Polygon({{0, 0, 0, 0}, {0, 0, 1, 0}})}), 0);
    // This segment crosses only z = −1, where the first build had its second triangle. A stale
    // record there would turn the miss into a hit.
    const Y3DFloatVector start{1, 1, -0.5f}, end{1, 1, -1.5f};
    int hit = 0;
    handle.mesh->SweepPoint(handle.mesh, &start, &end, 0, &hit, nullptr, nullptr, nullptr);
    EXPECT_EQ(hit, COLLISION_MISS);
}

// Two triangles, at z = 0 and z = −1, facing +z.
class CollisionQueries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            handle_.Build({p_.Polygon(kRightTriangle), p_.Polygon(Lowered(kRightTriangle, -1))}),
            0);
    }
    Primitives p_;
    MeshHandle handle_;
};

TEST_F(CollisionQueries, SweepPointFindsTheFirstCrossing) {
    // z is the plane of the expected contact and is not read on a miss. Going up from −1.5 to 0.5
    // meets −1 a quarter of the way and 0 at three quarters, so −1 wins. The point (2.1, 2.1) lies
    // 0.2 / √2, about 0.14, beyond the long edge, which a tolerance of 0.5 covers.
    const struct {
        const char* name;
        Y3DFloatVector start, end;
        float tolerance;
        bool hit;
        float z;
    } cases[] = {
        {"through both", {1, 1, 1}, {1, 1, -2}, 0, true, 0},
        {"from between", {1, 1, -0.5f}, {1, 1, -1.5f}, 0, true, -1},
        {"upwards", {1, 1, -1.5f}, {1, 1, 0.5f}, 0, true, -1},
        {"ending on it", {1, 1, 1}, {1, 1, 0}, 0, true, 0},
        {"stopping short", {1, 1, 1}, {1, 1, 0.001f}, 0, false, 0},
        {"shorter than 1e-7", {1, 1, 0}, {1, 1, -5e-8f}, 0, false, 0},
        {"parallel", {1, 1, 1}, {2, 1, 1}, 0, false, 0},
        {"beside", {3, 3, 1}, {3, 3, -2}, 0, false, 0},
        {"just outside", {2.1f, 2.1f, 1}, {2.1f, 2.1f, -0.5f}, 0, false, 0},
        {"just outside, within the tolerance", {2.1f, 2.1f, 1}, {2.1f, 2.1f, -0.5f}, 0.5f, true, 0},
        {"away from the mesh", {100, 100, 100}, {100, 100, 99}, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int hit = 7;
        Y3DFloatVector contact{}, normal{}, reflected{};
        ASSERT_EQ(handle_.mesh->SweepPoint(handle_.mesh, &c.start, &c.end, c.tolerance, &hit,
                                           &contact, &normal, &reflected),
                  0);
        EXPECT_EQ(hit, c.hit ? COLLISION_HIT : COLLISION_MISS);
        if (!c.hit)
            continue;
        const Y3DFloatVector d{c.end.x - c.start.x, c.end.y - c.start.y, c.end.z - c.start.z};
        // The hitting cases move straight along z, so the contact keeps the start's x and y. The
        // normal stays +z even for a sweep from below, and the reflected vector is the whole
        // displacement mirrored: (0, 0, −3) becomes (0, 0, 3).
        ExpectNear(contact, c.start.x, c.start.y, c.z);
        ExpectNear(normal, 0, 0, 1);
        ExpectNear(reflected, d.x, d.y, -d.z);
    }
}

TEST_F(CollisionQueries, FindSphereContactTakesTheNearestTriangle) {
    // From z = −0.6 the lower triangle is 0.4 away and the upper 0.6, so a radius of 0.5 reaches
    // only the lower. At −0.5 both are equally near, and the one built first wins, so the order in
    // SetUp matters.
    const struct {
        const char* name;
        Y3DFloatVector centre;
        float radius;
        bool hit;
        float z;
    } cases[] = {
        {"above", {1, 1, 0.3f}, 0.5f, true, 0},
        {"between, nearer the lower", {1, 1, -0.6f}, 0.5f, true, -1},
        {"halfway: the first keeps it", {1, 1, -0.5f}, 0.8f, true, 0},
        {"too high", {1, 1, 2}, 0.5f, false, 0},
        {"beside", {3.2f, 3.2f, 0.1f}, 0.5f, false, 0},
        {"far away", {100, 0, 0}, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int hit = 7;
        // The vector is read and written in place: on a hit its part along the normal changes
        // sign.
        Y3DFloatVector contact{}, normal{}, vector{1, 0, -1};
        ASSERT_EQ(handle_.mesh->FindSphereContact(handle_.mesh, &c.centre, c.radius, &hit, &contact,
                                                  &normal, &vector),
                  0);
        EXPECT_EQ(hit, c.hit ? COLLISION_HIT : COLLISION_MISS);
        if (!c.hit)
            continue;
        ExpectNear(contact, c.centre.x, c.centre.y, c.z);
        ExpectNear(normal, 0, 0, 1);
        ExpectNear(vector, 1, 0, 1);
        // The outputs other than the hit are optional, and leaving them out must not change the
        // answer.
        int again = 0;
        handle_.mesh->FindSphereContact(handle_.mesh, &c.centre, c.radius, &again, nullptr, nullptr,
                                        nullptr);
        EXPECT_EQ(again, COLLISION_HIT);
    }
}

// The cube from −1 to 1, each face two triangles turned outwards.
TEST(CollisionMesh, OverlapsSphereTestsAgainstEveryFacePlane) {
    Primitives p;
    std::vector<Y3DPrimitive*> faces;
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-1.0f, 1.0f}) {
            // Places (u, v) on the face by cycling the axes: u goes to the axis after the fixed
            // one and v to the next, so axis 2 takes u as x and v as y.
            auto corner = [&](float u, float v) {
                float c[3];
                c[axis] = side, c[(axis + 1) % 3] = u, c[(axis + 2) % 3] = v;
                return Y3DFloatVector4{c[0], c[1], c[2], 0};
            };
            // The winding is the same for both sides and points along +axis, which is inwards on
            // the −1 side, so the normal is given explicitly.
            float n[3] = {0, 0, 0};
            n[axis] = side;
            const Y3DFloatVector4 outwards{n[0], n[1], n[2], 0};
            faces.push_back(p.Polygon({corner(-1, -1), corner(1, -1), corner(1, 1)}, &outwards));
            faces.push_back(p.Polygon({corner(-1, -1), corner(1, 1), corner(-1, 1)}, &outwards));
        }
    }
    MeshHandle handle;
    ASSERT_EQ(handle.Build(faces), 0);
    ASSERT_EQ(handle.mesh->TriangleCount, 12);
    // The result depends on the distance to the face planes, not to the cube's surface. Near the
    // edge the centre is 0.3 outside two planes, less than the radius of 0.35, so it is a hit
    // although the edge itself is about 0.42 away. A small sphere wholly inside is a hit too.
    const struct {
        const char* name;
        Y3DFloatVector centre;
        float radius;
        int result;
    } cases[] = {
        {"inside", {0, 0, 0}, 0.1f, COLLISION_HIT},
        {"reaching in", {1.5f, 0, 0}, 0.6f, COLLISION_HIT},
        {"near an edge", {1.3f, 1.3f, 0}, 0.35f, COLLISION_HIT},
        {"short of a face", {1.5f, 0, 0}, 0.4f, COLLISION_MISS},
        {"far away", {10, 0, 0}, 1, COLLISION_MISS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 7;
        ASSERT_EQ(handle.mesh->OverlapsSphere(handle.mesh, &c.centre, c.radius, &result), 0);
        EXPECT_EQ(result, c.result);
    }
}
