// The collision mesh's three queries, in single precision.
#include "render/CollisionMesh.h"

#include <bit>
#include <cfloat>
#include <cmath>

namespace {

// The first float that the segment's direction may meet a plane at (|d·n| above it).
constexpr std::uint32_t kParallelBits = 0x017FFFFF;
// A crossing exactly at the segment's end is still found.
constexpr std::uint32_t kSweepBoundBits = 0x3F8003FF;
// Shorter segments count as a miss in SweepPoint, which keeps SegmentNearMesh from dividing by a
// zero length.
constexpr float kShortestSegment = 1e-7f;

Y3DFloatVector operator-(const Y3DFloatVector& a, const Y3DFloatVector& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Y3DFloatVector operator+(const Y3DFloatVector& a, const Y3DFloatVector& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Y3DFloatVector operator*(const Y3DFloatVector& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

float Dot(const Y3DFloatVector& a, const Y3DFloatVector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float Length(const Y3DFloatVector& a) {
    return std::sqrt(Dot(a, a));
}

// v − 2 (v·n) n.
Y3DFloatVector Reflect(const Y3DFloatVector& v, const Y3DFloatVector& n) {
    // Needs a unit n to keep the length of v; the sign of n makes no difference. (1, -1, 0)
    // against (0, 1, 0) gives a dot product of -1 and so (1, 1, 0).
    return v - n * (2 * Dot(v, n));
}

// Whether q lies in the wedge at `corner` between its edges to a and b, the angle widened
// by the tolerance seen from the corner.
bool InsideWedge(const Y3DFloatVector& q, const Y3DFloatVector& corner, const Y3DFloatVector& a,
                 float toA, const Y3DFloatVector& b, float toB, float cosine, float tolerance) {
    const Y3DFloatVector e = q - corner;
    const float u = Length(e);
    // At the corner itself every direction is inside.
    if (u < FLT_MIN)
        return true;
    // The allowance grows toward the corner: with cosine 0.5 and tolerance 0.1, the limit is 0 at
    // u = 0.2 and 0.4 at u = 1.
    const float limit = cosine - tolerance / u;
    // Written as "not below" so that a NaN quotient, such as 0 / 0 from an edge of no length,
    // passes.
    return !(Dot(a - corner, e) / (toA * u) < limit) && !(Dot(b - corner, e) / (toB * u) < limit);
}

// Two wedges are enough: those at corners 1 and 2 share the edge between them, and their overlap
// is the triangle. q must already lie in the triangle's plane.
bool Inside(const CollisionTriangle& t, const Y3DFloatVector& q, float tolerance) {
    return InsideWedge(q, t.Corner1, t.Corner0, t.Edge01, t.Corner2, t.Edge12, t.Cos1, tolerance) &&
           InsideWedge(q, t.Corner2, t.Corner0, t.Edge20, t.Corner1, t.Edge12, t.Cos2, tolerance);
}

bool BeyondMesh(const CollisionMesh* mesh, const Y3DFloatVector& centre, float radius) {
    return Length(centre - mesh->Centre) > radius + mesh->Radius;
}

// Whether the segment from start along d (of length |d|) may reach the bounding sphere.
bool SegmentNearMesh(const CollisionMesh* mesh, const Y3DFloatVector& start,
                     const Y3DFloatVector& d, float length) {
    const Y3DFloatVector toCentre = mesh->Centre - start;
    // j is how far along the segment the centre lies, and q - j * j the squared distance from the
    // centre to the line. For toCentre (3, 4, 0) and d (10, 0, 0), j is 3 and that distance
    // squared is 25 - 9 = 16.
    const float j = Dot(toCentre, d) / length;
    const float q = Dot(toCentre, toCentre);
    const float r2 = mesh->Radius * mesh->Radius;
    if (r2 < q - j * j)
        return false;
    // With the centre behind the start, only a start within the sphere can touch it. Ahead, the
    // bound is generous, so a segment that passes may still miss.
    return j >= 0 ? j <= length + mesh->Radius : q <= r2;
}

} // namespace

int collision::OverlapsSphere(CollisionMesh* mesh, const Y3DFloatVector* centre, float radius,
                              int* result) {
    *result = COLLISION_MISS;
    if (BeyondMesh(mesh, *centre, radius))
        return 0;
    for (std::int32_t i = 0; i < mesh->TriangleCount; ++i) {
        const CollisionTriangle& t = mesh->Triangles[i];
        // The distance is signed, so one plane with the sphere wholly on its normal's side settles
        // a miss, while a centre far behind every plane is a hit.
        if (Dot(*centre - t.Corner0, t.Normal) >= radius)
            return 0;
    }
    *result = COLLISION_HIT;
    return 0;
}

int collision::FindSphereContact(CollisionMesh* mesh, const Y3DFloatVector* centre, float radius,
                                 int* hit, Y3DFloatVector* contact, Y3DFloatVector* normal,
                                 Y3DFloatVector* vector) {
    *hit = COLLISION_MISS;
    if (BeyondMesh(mesh, *centre, radius))
        return 0;
    // Copied first because *vector is overwritten at each nearer triangle; reading it again would
    // reflect an already reflected vector.
    const Y3DFloatVector incoming = vector ? *vector : Y3DFloatVector{};
    float best = radius;
    for (std::int32_t i = 0; i < mesh->TriangleCount; ++i) {
        const CollisionTriangle& t = mesh->Triangles[i];
        const float w = Dot(*centre - t.Corner0, t.Normal);
        // Either side of the plane counts, and on equal distances the earlier triangle stays.
        if (!(std::fabs(w) < best))
            continue;
        const Y3DFloatVector q = *centre - t.Normal * w;
        // The tolerance is the best distance so far, so it tightens as nearer triangles are found.
        if (!Inside(t, q, best))
            continue;
        *hit = COLLISION_HIT;
        best = std::fabs(w);
        if (contact)
            *contact = q;
        if (normal)
            *normal = t.Normal;
        if (vector)
            *vector = Reflect(incoming, t.Normal);
    }
    return 0;
}

int collision::SweepPoint(CollisionMesh* mesh, const Y3DFloatVector* start,
                          const Y3DFloatVector* end, float tolerance, int* hit,
                          Y3DFloatVector* contact, Y3DFloatVector* normal,
                          Y3DFloatVector* reflected) {
    *hit = COLLISION_MISS;
    const Y3DFloatVector d = *end - *start;
    const float length = Length(d);
    if (length < kShortestSegment || !SegmentNearMesh(mesh, *start, d, length))
        return 0;
    float best = std::bit_cast<float>(kSweepBoundBits);
    for (std::int32_t i = 0; i < mesh->TriangleCount; ++i) {
        const CollisionTriangle& tri = mesh->Triangles[i];
        const float along = Dot(d, tri.Normal);
        // Without the sign, floats order as their bits do. A NaN gets past here but fails the
        // range test on t.
        if (std::bit_cast<std::uint32_t>(std::fabs(along)) <= kParallelBits)
            continue;
        // The fraction of d at which the plane is met: from height 3 with d falling 4, t = -3 / -4
        // = 0.75.
        const float t = Dot(tri.Corner0 - *start, tri.Normal) / along;
        if (!(t >= 0 && t < best))
            continue;
        const Y3DFloatVector p = *start + d * t;
        if (!Inside(tri, p, tolerance))
            continue;
        // Lowered only after the inside test, so a plane crossed outside its triangle can't hide a
        // farther hit.
        best = t;
        *hit = COLLISION_HIT;
        if (contact)
            *contact = p;
        if (normal)
            *normal = tri.Normal;
        // The whole of d is reflected, not just the part left after the contact.
        if (reflected)
            *reflected = Reflect(d, tri.Normal);
    }
    return 0;
}
