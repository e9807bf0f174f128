// Ray queries over the scene records: bounding spheres four at a time, then triangles four
// at a time behind their cluster spheres; hits kept sorted by distance.
#include "render/RayTrace.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t kBlocksPerCluster = kTrianglesPerCluster / 4;
constexpr std::int64_t kBlocksPerClusterRecord = 4 * kBlocksPerCluster;

// The nearest distance a new hit must beat: the query maximum, or the farthest kept hit
// once the list is full (an equal distance goes behind it and falls off).
float Limit(const RayQuery* query) {
    return query->HitCount == query->Capacity && query->Capacity > 0
               ? std::min(query->Maximum, query->Hits[query->HitCount - 1].Distance)
               : query->Maximum;
}

// Lanes whose sphere the ray passes through between `low` and `high`, as bits.
unsigned SphereLanes(const LaneSpheres& s, const TraceRay& ray, float low, float high) {
    unsigned lanes = 0;
    for (int k = 0; k < 4; ++k) {
        const float wx = s.X[k] - ray.Origin[0], wy = s.Y[k] - ray.Origin[1],
                    wz = s.Z[k] - ray.Origin[2];
        const float t = ray.Direction[0] * wx + ray.Direction[1] * wy + ray.Direction[2] * wz;
        const float r = s.Radius[k];
        const bool along = t > low - r && t < high + r;
        if (along && wx * wx + wy * wy + wz * wz - t * t < r * r)
            lanes |= 1u << k;
    }
    return lanes;
}

void Record(RayQuery* query, const TraceHit& hit) {
    std::int32_t at = query->HitCount;
    while (at > 0 && query->Hits[at - 1].Distance > hit.Distance)
        --at;
    if (at >= query->Capacity)
        return;
    const std::int32_t last = std::min(query->HitCount, query->Capacity - 1);
    for (std::int32_t k = last; k > at; --k)
        query->Hits[k] = query->Hits[k - 1];
    query->Hits[at] = hit;
    query->HitCount = std::min(query->HitCount + 1, query->Capacity);
}

float Dot3(const float (&r)[TriangleBlockRows][4], int row, int lane, const float* v) {
    return r[row][lane] * v[0] + r[row + 1][lane] * v[1] + r[row + 2][lane] * v[2];
}

// Inside the wedges at B and C, each widened by the triangle's tolerance.
bool InsideTriangle(const TriangleBlock& b, int lane, const float* p) {
    const auto& r = b.Row;
    const float tolerance = r[RowTolerance][lane];
    const float fromB[3] = {p[0] - r[RowB][lane], p[1] - r[RowB + 1][lane],
                            p[2] - r[RowB + 2][lane]};
    const float lengthB =
        std::sqrt(fromB[0] * fromB[0] + fromB[1] * fromB[1] + fromB[2] * fromB[2]);
    const float edgeB = lengthB * r[RowCosB][lane] - tolerance;
    if (!(Dot3(r, RowBA, lane, fromB) >= edgeB) || !(-Dot3(r, RowCB, lane, fromB) >= edgeB))
        return false;
    const float fromC[3] = {p[0] - r[RowC][lane], p[1] - r[RowC + 1][lane],
                            p[2] - r[RowC + 2][lane]};
    const float lengthC =
        std::sqrt(fromC[0] * fromC[0] + fromC[1] * fromC[1] + fromC[2] * fromC[2]);
    const float edgeC = lengthC * r[RowCosC][lane] - tolerance;
    return Dot3(r, RowCA, lane, fromC) >= edgeC && Dot3(r, RowCB, lane, fromC) >= edgeC;
}

void TestBlock(RenderPrimitive* mesh, const TriangleBlock& b, std::int64_t block, int lanes,
               RayQuery* query, const TraceRay& ray, float lower) {
    const auto& r = b.Row;
    for (int lane = 0; lane < lanes; ++lane) {
        const float w[3] = {r[RowA][lane] - ray.Origin[0], r[RowA + 1][lane] - ray.Origin[1],
                            r[RowA + 2][lane] - ray.Origin[2]};
        const float along =
            ray.Direction[0] * w[0] + ray.Direction[1] * w[1] + ray.Direction[2] * w[2];
        if (!(w[0] * w[0] + w[1] * w[1] + w[2] * w[2] - along * along <= r[RowRadius2][lane]))
            continue;
        const float t = Dot3(r, RowNormal, lane, w) / Dot3(r, RowNormal, lane, ray.Direction);
        if (!(lower <= t && t < Limit(query)))
            continue;
        const float p[3] = {ray.Origin[0] + t * ray.Direction[0],
                            ray.Origin[1] + t * ray.Direction[1],
                            ray.Origin[2] + t * ray.Direction[2]};
        if (!InsideTriangle(b, lane, p))
            continue;
        const auto index = std::int32_t(4 * block + lane);
        if (mesh == query->IgnoredMesh && index == query->IgnoredTriangle)
            continue;
        Record(query, TraceHit{{p[0], p[1], p[2]}, t, mesh, index});
    }
}

void TestBlocks(RenderPrimitive* mesh, std::int64_t first, std::int64_t end, std::int64_t triangles,
                RayQuery* query, const TraceRay& ray, float lower) {
    const auto* blocks = static_cast<const TriangleBlock*>(mesh->TriangleBlocks);
    for (std::int64_t k = first; k < end; ++k)
        TestBlock(mesh, blocks[k], k, int(std::min<std::int64_t>(4, triangles - 4 * k)), query, ray,
                  lower);
}

void TestLanes(TraceGroup* group, unsigned lanes, RayQuery* query, const TraceRay& ray) {
    for (int k = 0; k < 4; ++k)
        if ((lanes & (1u << k)) && group->Meshes[k])
            IntersectMesh(group->Meshes[k], query, ray);
}

} // namespace

void IntersectMesh(RenderPrimitive* mesh, RayQuery* query, const TraceRay& ray) {
    if (mesh == query->SkippedMesh || !mesh->TriangleBlocks)
        return;
    const float lower = mesh == query->IgnoredMesh ? query->Minimum : 0.0f;
    const std::int64_t triangles = mesh->Faces[1];
    const std::int64_t blocks = (triangles + 3) / 4;
    const std::int64_t records = blocks / kBlocksPerClusterRecord;
    const auto* spheres = static_cast<const LaneSpheres*>(mesh->ClusterSpheres);
    for (std::int64_t c = 0; c < records; ++c) {
        const unsigned lanes = SphereLanes(spheres[c], ray, lower, Limit(query));
        for (int k = 0; k < 4; ++k) {
            if (!(lanes & (1u << k)))
                continue;
            const std::int64_t first = c * kBlocksPerClusterRecord + k * kBlocksPerCluster;
            TestBlocks(mesh, first, first + kBlocksPerCluster, triangles, query, ray, lower);
        }
    }
    TestBlocks(mesh, records * kBlocksPerClusterRecord, blocks, triangles, query, ray, lower);
}

void IntersectGroups(TraceGroup* groups, std::int32_t count, RayQuery* query, const TraceRay& ray) {
    query->HitCount = 0;
    const std::int32_t groupCount = (count + 3) / 4;
    for (std::int32_t g = 0; g < groupCount; ++g) {
        unsigned lanes = SphereLanes(groups[g].Spheres, ray, query->Minimum, Limit(query));
        if (g == groupCount - 1 && count % 4 != 0)
            lanes &= (1u << (count % 4)) - 1;
        TestLanes(&groups[g], lanes, query, ray);
    }
}

void IntersectGroupList(TraceGroup* const* list, std::int32_t length, RayQuery* query,
                        const TraceRay& ray) {
    query->HitCount = 0;
    for (std::int32_t g = 0; g < length; ++g)
        TestLanes(list[g], SphereLanes(list[g]->Spheres, ray, query->Minimum, Limit(query)), query,
                  ray);
}

std::int32_t CollectGroupsNearSphere(TraceGroup** out, TraceGroup* groups, std::int32_t count,
                                     const float* centre, float radius) {
    std::int32_t appended = 0;
    for (std::int32_t g = 0; g < (count + 3) / 4; ++g) {
        const LaneSpheres& s = groups[g].Spheres;
        for (int k = 0; k < 4; ++k) {
            const float dx = s.X[k] - centre[0], dy = s.Y[k] - centre[1], dz = s.Z[k] - centre[2];
            const float reach = radius + s.Radius[k];
            if (groups[g].Meshes[k] && dx * dx + dy * dy + dz * dz < reach * reach) {
                out[appended++] = &groups[g];
                break;
            }
        }
    }
    return appended;
}
