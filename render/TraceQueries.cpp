// Ray queries over the scene records: bounding spheres four at a time, then triangles four
// at a time behind their cluster spheres; hits kept sorted by distance.
#include "render/RayTrace.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace {

// With clusters of 32 triangles this makes 8 blocks a cluster and 32 blocks, or 128 triangles,
// behind one record of four cluster spheres.
constexpr std::int64_t kBlocksPerCluster = kTrianglesPerCluster / 4;
constexpr std::int64_t kBlocksPerClusterRecord = 4 * kBlocksPerCluster;

// The nearest distance a new hit must beat: the query maximum, or the farthest kept hit
// once the list is full (an equal distance goes behind it and falls off).
float Limit(const RayQuery* query) {
    // The capacity check keeps a query with no room from reading Hits[-1], since its count of 0
    // equals its capacity of 0. The minimum with Maximum matters because callers may change
    // Maximum between searches.
    return query->HitCount == query->Capacity && query->Capacity > 0
               ? std::min(query->Maximum, query->Hits[query->HitCount - 1].Distance)
               : query->Maximum;
}

// Lanes whose sphere the ray passes through between `low` and `high`, as bits.
unsigned SphereLanes(const LaneSpheres& s, const TraceRay& ray, float low, float high) {
    // The ray direction must have unit length: t is then the distance along the ray to the point
    // nearest the sphere's centre, and the test below compares it directly with distances.
    unsigned lanes = 0;
    for (int k = 0; k < 4; ++k) {
        const float wx = s.X[k] - ray.Origin[0], wy = s.Y[k] - ray.Origin[1],
                    wz = s.Z[k] - ray.Origin[2];
        const float t = ray.Direction[0] * wx + ray.Direction[1] * wy + ray.Direction[2] * wz;
        const float r = s.Radius[k];
        // The range is widened by the radius at both ends, so the test may accept a sphere that
        // has no hit in range. With low 0, high 10 and radius 2, a centre at t = -1 or t = 11
        // still counts.
        const bool along = t > low - r && t < high + r;
        // By Pythagoras, the squared distance to the centre less t squared is the squared distance
        // from the centre to the ray's line.
        if (along && wx * wx + wy * wy + wz * wz - t * t < r * r)
            lanes |= 1u << k;
    }
    return lanes;
}

// Insertion into the sorted list, which needs no separate sort at the end. With capacity 3 and
// distances 1, 4, 6, a hit at 2 finds at = 1, moves 4 into the last slot, drops 6 and leaves 1, 2,
// 4.
void Record(RayQuery* query, const TraceHit& hit) {
    std::int32_t at = query->HitCount;
    // The strict comparison puts a hit behind earlier ones at the same distance, so the first
    // found stays in front.
    while (at > 0 && query->Hits[at - 1].Distance > hit.Distance)
        --at;
    // A full list whose hits are all at least as near lands here, as does a query with capacity 0.
    if (at >= query->Capacity)
        return;
    // While there is room, the shift ends in the first free slot; once the list is full, it ends
    // in the last slot and overwrites the farthest hit.
    const std::int32_t last = std::min(query->HitCount, query->Capacity - 1);
    for (std::int32_t k = last; k > at; --k)
        query->Hits[k] = query->Hits[k - 1];
    query->Hits[at] = hit;
    query->HitCount = std::min(query->HitCount + 1, query->Capacity);
}

// Four lanes of a block row, and the ray's values in all four lanes.
struct Lanes3 {
    __m128 x, y, z;
};

// The x, y and z of a vector sit in three consecutive rows, so `row` names the first. The aligned
// loads need every row on a 16-byte boundary.
Lanes3 Row3(const TriangleBlock& b, int row) {
    return {_mm_load_ps(b.Row[row]), _mm_load_ps(b.Row[row + 1]), _mm_load_ps(b.Row[row + 2])};
}

Lanes3 Broadcast(const float* v) {
    return {_mm_set1_ps(v[0]), _mm_set1_ps(v[1]), _mm_set1_ps(v[2])};
}

Lanes3 Minus(const Lanes3& a, const Lanes3& b) {
    return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)};
}

__m128 Dot(const Lanes3& a, const Lanes3& b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}

// Inside the wedges at B and C, each widened by the triangle's tolerance.
__m128 InsideTriangle(const TriangleBlock& b, const Lanes3& p) {
    // p lies in the wedge at B when its angle to both BA and BC is no larger than the angle at B.
    // Comparing a dot product with |BP| times the cosine tests this without a division or an
    // arccosine. The points in both wedges form the triangle.
    const __m128 tolerance = _mm_load_ps(b.Row[RowTolerance]);
    const Lanes3 fromB = Minus(p, Row3(b, RowB)), fromC = Minus(p, Row3(b, RowC));
    const Lanes3 cb = Row3(b, RowCB);
    const __m128 edgeB = _mm_sub_ps(
        _mm_mul_ps(_mm_sqrt_ps(Dot(fromB, fromB)), _mm_load_ps(b.Row[RowCosB])), tolerance);
    const __m128 edgeC = _mm_sub_ps(
        _mm_mul_ps(_mm_sqrt_ps(Dot(fromC, fromC)), _mm_load_ps(b.Row[RowCosC])), tolerance);
    __m128 inside = _mm_cmpge_ps(Dot(fromB, Row3(b, RowBA)), edgeB);
    // The stored CB row points from C to B, so the sign is turned to measure along B to C; at C
    // the same row is used as it stands.
    inside = _mm_and_ps(inside, _mm_cmpge_ps(_mm_sub_ps(_mm_setzero_ps(), Dot(fromB, cb)), edgeB));
    inside = _mm_and_ps(inside, _mm_cmpge_ps(Dot(fromC, Row3(b, RowCA)), edgeC));
    return _mm_and_ps(inside, _mm_cmpge_ps(Dot(fromC, cb), edgeC));
}

void TestBlock(RenderPrimitive* mesh, const TriangleBlock& b, std::int64_t block, int lanes,
               RayQuery* query, const TraceRay& ray, float lower) {
    // Tests run from cheap to dear, and the block is left as soon as no lane survives: distance of
    // A from the ray, then the plane distance, then the wedges.
    const Lanes3 origin = Broadcast(ray.Origin), direction = Broadcast(ray.Direction);
    const Lanes3 w = Minus(Row3(b, RowA), origin);
    const __m128 along = Dot(direction, w);
    const __m128 aside = _mm_sub_ps(Dot(w, w), _mm_mul_ps(along, along));
    // The stored squared radius around A covers the whole triangle, so a line passing A farther
    // away than that cannot cross it.
    __m128 pass = _mm_cmple_ps(aside, _mm_load_ps(b.Row[RowRadius2]));
    if (_mm_movemask_ps(pass) == 0)
        return;
    const Lanes3 normal = Row3(b, RowNormal);
    // The normal need not have unit length, because its length and sign cancel in the quotient;
    // triangles are therefore hit from both sides. A ray parallel to the plane gives an infinity
    // or NaN, which the two ordered comparisons below reject.
    const __m128 t = _mm_div_ps(Dot(normal, w), Dot(normal, direction));
    pass = _mm_and_ps(pass, _mm_cmple_ps(_mm_set1_ps(lower), t));
    pass = _mm_and_ps(pass, _mm_cmplt_ps(t, _mm_set1_ps(Limit(query))));
    if (_mm_movemask_ps(pass) == 0)
        return;
    const Lanes3 p = {_mm_add_ps(origin.x, _mm_mul_ps(t, direction.x)),
                      _mm_add_ps(origin.y, _mm_mul_ps(t, direction.y)),
                      _mm_add_ps(origin.z, _mm_mul_ps(t, direction.z))};
    // The mask drops the unused lanes of the last block: 3 lanes give binary 0111.
    const int found = _mm_movemask_ps(_mm_and_ps(pass, InsideTriangle(b, p))) & ((1 << lanes) - 1);
    if (found == 0)
        return;
    alignas(16) float px[4], py[4], pz[4], pt[4];
    _mm_store_ps(px, p.x), _mm_store_ps(py, p.y), _mm_store_ps(pz, p.z), _mm_store_ps(pt, t);
    for (int lane = 0; lane < lanes; ++lane) {
        // Blocks are filled in face order, so this is also the triangle's index in the mesh's face
        // list.
        const auto index = std::int32_t(4 * block + lane);
        // The limit is read again for each lane because a hit recorded from an earlier lane of
        // this block may have lowered it.
        if (!(found & (1 << lane)) ||
            (mesh == query->IgnoredMesh && index == query->IgnoredTriangle) ||
            !(pt[lane] < Limit(query)))
            continue;
        Record(query, TraceHit{{px[lane], py[lane], pz[lane]}, pt[lane], mesh, index});
    }
}

void TestBlocks(RenderPrimitive* mesh, std::int64_t first, std::int64_t end, std::int64_t triangles,
                RayQuery* query, const TraceRay& ray, float lower) {
    const auto* blocks = static_cast<const TriangleBlock*>(mesh->TriangleBlocks);
    // Ten triangles fill three blocks, and the lane counts passed on are 4, 4 and 2.
    for (std::int64_t k = first; k < end; ++k)
        TestBlock(mesh, blocks[k], k, int(std::min<std::int64_t>(4, triangles - 4 * k)), query, ray,
                  lower);
}

void TestLanes(TraceGroup* group, unsigned lanes, RayQuery* query, const TraceRay& ray) {
    // Zero-filled lanes of a group have no mesh, so the null check makes a partly filled group
    // usable without its count.
    for (int k = 0; k < 4; ++k)
        if ((lanes & (1u << k)) && group->Meshes[k])
            IntersectMesh(group->Meshes[k], query, ray);
}

} // namespace

void IntersectMesh(RenderPrimitive* mesh, RayQuery* query, const TraceRay& ray) {
    // A mesh takes part only once its blocks are built. Hits are added to those already in the
    // query; the group functions do the clearing.
    if (mesh == query->SkippedMesh || !mesh->TriangleBlocks)
        return;
    // The start distance applies only to the mesh the ray leaves. Other meshes are tested from 0,
    // so one touching the start point is still hit.
    const float lower = mesh == query->IgnoredMesh ? query->Minimum : 0.0f;
    const std::int64_t triangles = mesh->Faces[1];
    const std::int64_t blocks = (triangles + 3) / 4;
    // Only whole records are used for culling. With 300 triangles there are 75 blocks and 2
    // records: blocks 0 to 63 go through cluster spheres, and blocks 64 to 74 are tested directly
    // after the loop.
    const std::int64_t records = blocks / kBlocksPerClusterRecord;
    const auto* spheres = static_cast<const LaneSpheres*>(mesh->ClusterSpheres);
    for (std::int64_t c = 0; c < records; ++c) {
        const unsigned lanes = SphereLanes(spheres[c], ray, lower, Limit(query));
        for (int k = 0; k < 4; ++k) {
            if (!(lanes & (1u << k)))
                continue;
            // For record 1, lane 2, with 8 blocks a cluster, this is 32 + 16 = block 48.
            const std::int64_t first = c * kBlocksPerClusterRecord + k * kBlocksPerCluster;
            TestBlocks(mesh, first, first + kBlocksPerCluster, triangles, query, ray, lower);
        }
    }
    TestBlocks(mesh, records * kBlocksPerClusterRecord, blocks, triangles, query, ray, lower);
}

void IntersectGroups(TraceGroup* groups, std::int32_t count, RayQuery* query, const TraceRay& ray) {
    // Clearing here lets a caller run the same query again with another range or list.
    query->HitCount = 0;
    const std::int32_t groupCount = (count + 3) / 4;
    for (std::int32_t g = 0; g < groupCount; ++g) {
        // The limit is taken anew for each group, so near hits found early cull later groups.
        unsigned lanes = SphereLanes(groups[g].Spheres, ray, query->Minimum, Limit(query));
        // For 6 meshes the second group keeps lanes 0 and 1. A count divisible by four has a full
        // last group and needs no mask.
        if (g == groupCount - 1 && count % 4 != 0)
            lanes &= (1u << (count % 4)) - 1;
        TestLanes(&groups[g], lanes, query, ray);
    }
}

void IntersectGroupList(TraceGroup* const* list, std::int32_t length, RayQuery* query,
                        const TraceRay& ray) {
    query->HitCount = 0;
    // The list carries no mesh count, so unused lanes are dropped by their null mesh alone.
    for (std::int32_t g = 0; g < length; ++g)
        TestLanes(list[g], SphereLanes(list[g]->Spheres, ray, query->Minimum, Limit(query)), query,
                  ray);
}

// `out` needs room for one pointer per group, (count + 3) / 4 at most. No end marker is written;
// the return value is the length.
std::int32_t CollectGroupsNearSphere(TraceGroup** out, TraceGroup* groups, std::int32_t count,
                                     const float* centre, float radius) {
    std::int32_t appended = 0;
    for (std::int32_t g = 0; g < (count + 3) / 4; ++g) {
        const LaneSpheres& s = groups[g].Spheres;
        for (int k = 0; k < 4; ++k) {
            const float dx = s.X[k] - centre[0], dy = s.Y[k] - centre[1], dz = s.Z[k] - centre[2];
            const float reach = radius + s.Radius[k];
            // Spheres that merely touch do not count. One mesh in reach is enough, and the break
            // keeps a group from being listed twice.
            if (groups[g].Meshes[k] && dx * dx + dy * dy + dz * dz < reach * reach) {
                out[appended++] = &groups[g];
                break;
            }
        }
    }
    return appended;
}
