// Packing traceable meshes: each mesh's triangles into blocks of four with their
// per-triangle constants and cluster spheres of 32, and meshes into groups of four.
#include "render/RayTrace.h"
#include "render/Vector3.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// This widens a squared radius, so the radius itself grows by about 6 percent.
constexpr float kRadiusWidening = 1.125f;
constexpr float kToleranceScale = 0.0002f;
constexpr float kSineScale = 8.0f;
constexpr float kHalfDiagonalWidening = 0.5005f; // half, then 1.001 times

using Vec = Vector3<float>;

Vec Unit(Vec a) {
    // A side of zero length becomes the zero vector instead of NaN. The triangle's normal is then
    // zero too, and its plane distance comes out as 0 / 0, which the query's comparisons reject.
    const float length = Length(a);
    return length > 0 ? Vec{a.x / length, a.y / length, a.z / length} : Vec{0, 0, 0};
}
Vec At(const RenderPrimitive* mesh, std::uint32_t index) {
    const Y3DFloatVector4& v = mesh->Positions[index];
    return {v.x, v.y, v.z};
}

std::uint32_t* TriangleAt(RenderPrimitive* mesh, std::int64_t t) {
    // Two words precede the triangles, the second being their count. Each triangle takes four
    // words, with its corner indices in words 1 to 3.
    return mesh->Faces + 2 + 4 * t;
}

// The side opposite the first corner goes last when it is the shortest (ties included).
void RotateShortSideLast(RenderPrimitive* mesh, std::uint32_t* t) {
    // The order is changed in the mesh's own face list, so code that later reads the corners sees
    // the same order as the blocks.
    const Vec v0 = At(mesh, t[1]), v1 = At(mesh, t[2]), v2 = At(mesh, t[3]);
    const float opposite = Dot(v1 - v2, v1 - v2);
    if (opposite <= std::min(Dot(v0 - v1, v0 - v1), Dot(v2 - v0, v2 - v0))) {
        const std::uint32_t first = t[1];
        // A cyclic shift keeps the winding: corners 7, 8, 9 become 8, 9, 7. The shortest side then
        // joins A and B, not B and C, whose wedges the inside test uses.
        t[1] = t[2], t[2] = t[3], t[3] = first;
    }
}

void Put(TriangleBlock& block, int row, int lane, Vec v) {
    block.Row[row][lane] = v.x;
    block.Row[row + 1][lane] = v.y;
    block.Row[row + 2][lane] = v.z;
}

void FillLane(TriangleBlock& block, int lane, Vec a, Vec b, Vec c) {
    // The names read from the first letter to the second: ba points from B to A. The inside test
    // depends on these directions.
    const Vec ba = Unit(a - b), ca = Unit(a - c), cb = Unit(b - c);
    Put(block, RowA, lane, a);
    Put(block, RowNormal, lane, Cross(ba, ca));
    Put(block, RowB, lane, b);
    Put(block, RowC, lane, c);
    Put(block, RowBA, lane, ba);
    Put(block, RowCA, lane, ca);
    Put(block, RowCB, lane, cb);
    // No point of a triangle is farther from A than the farther of B and C, so the larger squared
    // side bounds it; the widening leaves room for rounding.
    block.Row[RowRadius2][lane] = kRadiusWidening * std::max(Dot(b - a, b - a), Dot(c - a, c - a));
    // The minus turns CB into the direction from B to C, giving the cosine between the two sides
    // that meet at B.
    const float cosB = -Dot(ba, cb), cosC = Dot(ca, cb);
    const float larger = std::max(cosB, cosC);
    // The larger cosine belongs to the smaller angle. Rounding can push it past 1, and the max
    // keeps the root from yielding NaN.
    const float sine = std::sqrt(std::max(0.0f, 1 - larger * larger));
    // The tolerance grows with A's distance from the origin, as float rounding does, and shrinks
    // for slivers. With |A| = 100, |BC| = 1 and a sine of at least 1/8 it is 0.02; a sine of 1/16
    // halves it to 0.01.
    block.Row[RowTolerance][lane] = kToleranceScale * std::max(Length(a), 2 * Length(b - c)) *
                                    std::min(1.0f, kSineScale * sine);
    block.Row[RowCosB][lane] = cosB;
    block.Row[RowCosC][lane] = cosC;
}

struct Box {
    // The box starts inside out, so the first corner added sets both ends.
    Vec low{HUGE_VALF, HUGE_VALF, HUGE_VALF}, high{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    void Add(const TriangleBlock& b, int lane, int row) {
        const Vec v{b.Row[row][lane], b.Row[row + 1][lane], b.Row[row + 2][lane]};
        low = {std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
        high = {std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
    }
};

void FillClusters(LaneSpheres* spheres, const TriangleBlock* blocks, std::int64_t triangles) {
    // Rounded up, so a short last cluster gets a sphere too: 300 triangles give 10 clusters, the
    // last holding 12.
    const std::int64_t clusters = (triangles + kTrianglesPerCluster - 1) / kTrianglesPerCluster;
    for (std::int64_t c = 0; c < clusters; ++c) {
        Box box;
        const std::int64_t end = std::min(triangles, (c + 1) * kTrianglesPerCluster);
        for (std::int64_t t = c * kTrianglesPerCluster; t < end; ++t)
            for (int row : {RowA, RowB, RowC})
                box.Add(blocks[t / 4], int(t % 4), row);
        LaneSpheres& s = spheres[c / 4];
        const int lane = int(c % 4);
        s.X[lane] = (box.low.x + box.high.x) / 2;
        s.Y[lane] = (box.low.y + box.high.y) / 2;
        s.Z[lane] = (box.low.z + box.high.z) / 2;
        // The sphere around the box encloses all its corners. A box of 2 by 2 by 1 has diagonal 3
        // and gets radius 1.5015.
        const Vec half = {(box.high.x - box.low.x) * kHalfDiagonalWidening,
                          (box.high.y - box.low.y) * kHalfDiagonalWidening,
                          (box.high.z - box.low.z) * kHalfDiagonalWidening};
        s.Radius[lane] = Length(half);
    }
}

} // namespace

float FarDistance() {
    return std::bit_cast<float>(kFarBits);
}

RayQuery SingleHitQuery(TraceHit* hit, float minimum, float maximum) {
    // No mesh is ignored or skipped here, so mesh triangles are tested from distance 0 and
    // `minimum` acts only on the group spheres. The query keeps the pointer, so `hit` must outlive
    // it.
    return RayQuery{minimum, maximum, nullptr, -1, nullptr, 0, 1, hit};
}

bool BuildTriangleBlocks(QORSTACKHEAP heap, RenderPrimitive* mesh) {
    const std::int64_t triangles = mesh->Faces[1];
    const std::int64_t blockCount = (triangles + 3) / 4;
    const std::int64_t clusterRecords =
        (triangles + 4 * kTrianglesPerCluster - 1) / (4 * kTrianglesPerCluster);
    // At least one element is requested, so an empty mesh still gets pointers and counts as built.
    auto* blocks = TakeFromStack<TriangleBlock>(heap, std::max<std::int64_t>(blockCount, 1));
    auto* spheres = TakeFromStack<LaneSpheres>(heap, std::max<std::int64_t>(clusterRecords, 1));
    // On failure the mesh's own pointers stay as they were.
    if (!blocks || !spheres)
        return false;
    std::memset(blocks, 0, sizeof(TriangleBlock) * blockCount);
    std::memset(spheres, 0, sizeof(LaneSpheres) * clusterRecords);
    for (std::int64_t t = 0; t < triangles; ++t) {
        std::uint32_t* face = TriangleAt(mesh, t);
        // The rotation must come before the corners are read for the lane, or block and face list
        // would disagree.
        RotateShortSideLast(mesh, face);
        FillLane(blocks[t / 4], int(t % 4), At(mesh, face[1]), At(mesh, face[2]),
                 At(mesh, face[3]));
    }
    // Ten triangles leave lanes 2 and 3 of the third block to mark. A count divisible by four,
    // zero included, skips the loop, so blocks[-1] is never touched.
    for (std::int64_t lane = triangles % 4; lane != 0 && lane < 4; ++lane)
        blocks[blockCount - 1].Row[RowTolerance][lane] = kEmptyLaneTolerance;
    FillClusters(spheres, blocks, triangles);
    // Set last, because a non-null block pointer is what tells the queries and BuildTraceGroups
    // that the mesh is ready.
    mesh->TriangleBlocks = blocks;
    mesh->ClusterSpheres = spheres;
    return true;
}

TraceGroup* BuildTraceGroups(QORSTACKHEAP heap, RenderPrimitive* const* meshes, std::int32_t count,
                             std::int32_t* placed) {
    *placed = 0;
    // Sized for every entry, before it is known which ones will be skipped.
    auto* groups = TakeFromStack<TraceGroup>(heap, (std::int64_t(count) + 3) / 4);
    if (!groups)
        return nullptr;
    std::memset(groups, 0, sizeof(TraceGroup) * ((std::size_t(count) + 3) / 4));
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        RenderPrimitive* mesh = meshes[k];
        // Skipped entries leave no gap, since lanes are numbered by n and not by k. Six entries
        // with two skipped fill exactly one group.
        if (!mesh || !(mesh->Kind & Y3D_PRIMITIVE_MESH))
            continue;
        // Blocks already built are reused; a mesh whose build fails is left out and the rest still
        // get packed.
        if (!mesh->TriangleBlocks && !BuildTriangleBlocks(heap, mesh))
            continue;
        TraceGroup& g = groups[n / 4];
        const int lane = n % 4;
        g.Spheres.X[lane] = mesh->Centre.x;
        g.Spheres.Y[lane] = mesh->Centre.y;
        g.Spheres.Z[lane] = mesh->Centre.z;
        g.Spheres.Radius[lane] = mesh->BoundingRadius;
        g.Meshes[lane] = mesh;
        ++n;
    }
    *placed = n;
    return groups;
}
