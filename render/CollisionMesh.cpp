/*
 * Turns polygon and mesh primitives into a flat array of triangles, each with its edge lengths,
 * normal and two corner cosines, and wraps them in a bounding box and sphere. A build walks the
 * primitives twice with the same visitor scheme: the first pass counts usable triangles, the block
 * is then sized to that count, and the second pass fills it while growing the box. The sphere
 * comes last because it is derived from the finished box. The arithmetic type is a template
 * parameter, so both public builds share this path and differ in precision and alignment.
 */
#include "render/CollisionMesh.h"
#include "render/Vector3.h"
#include "render/VectorRoutines.h"

#include "runtime/KMWLibrary.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr float kRadiusMargin = 1.001f;
constexpr unsigned kAlignment = 16;
// Triangles beyond this many would not fit one heap block.
constexpr std::int64_t kMostTriangles = (0xFFFFFFFFu - kAlignment) / sizeof(CollisionTriangle);

template <class Real> using Vector = Vector3<Real>;

template <class Real> Vector<Real> Widen(const Y3DFloatVector4* v) {
    return {Real(v->x), Real(v->y), Real(v->z)};
}

template <class Real> Y3DFloatVector Narrow(const Vector<Real>& v) {
    return {float(v.x), float(v.y), float(v.z)};
}

// The corners of one triangle and the normal it is turned towards (null: none).
struct Corners {
    const Y3DFloatVector4* c[3];
    const Y3DFloatVector4* orientation;
};

// The record of a triangle; false for one without area, which has no normal and whose
// angles are 0/0.
template <class Real> bool MakeTriangle(const Corners& corners, CollisionTriangle& out) {
    const Vector<Real> c0 = Widen<Real>(corners.c[0]), c1 = Widen<Real>(corners.c[1]),
                       c2 = Widen<Real>(corners.c[2]);
    Vector<Real> n = Cross(c1 - c0, c2 - c0);
    // This is the squared length of the cross product, not the area: a right triangle with legs 3
    // and 4 gives 144. The negated comparison below also rejects a NaN.
    const Real area = Dot(n, n);
    if (!(area > Real(FLT_MIN)))
        return false;
    // Only the normal is flipped; the corners keep their order, so winding need not agree with
    // Normal afterwards.
    if (corners.orientation && Dot(n, Widen<Real>(corners.orientation)) < 0)
        n = {-n.x, -n.y, -n.z};
    const Real length = std::sqrt(area);
    n = {n.x / length, n.y / length, n.z / length};
    const Real e01 = Length(c0 - c1), e12 = Length(c1 - c2), e20 = Length(c2 - c0);
    out = CollisionTriangle{};
    out.Corner0 = Narrow(c0), out.Corner1 = Narrow(c1), out.Corner2 = Narrow(c2);
    out.Edge01 = float(e01), out.Edge12 = float(e12), out.Edge20 = float(e20);
    out.Normal = Narrow(n);
    // For corners (3,0,0), (0,0,0), (0,4,0) the edges are 3, 4 and 5, Cos1 is 0 and Cos2 is 16 /
    // (5 * 4) = 0.8.
    out.Cos1 = float(Dot(c0 - c1, c2 - c1) / (e01 * e12));
    out.Cos2 = float(Dot(c0 - c2, c1 - c2) / (e20 * e12));
    return true;
}

// Every face of a mesh: its first three corners, when it has three and they are vertexes
// of the mesh. The walk stops at the end of the face section.
template <class Visit> void ForEachMeshFace(Y3DMeshPrimitive* mesh, Visit& visit) {
    const std::uint32_t* section = MeshFaces(mesh);
    // Word 0 is the section's size in bytes, header included, and word 1 the face count. Each face
    // is a corner count followed by that many indices, so a single triangle takes 2 + 1 + 3 = 6
    // words, or 24 bytes.
    const std::uint64_t words = section[0] / 4;
    const bool normals = (mesh->Kind & Y3D_PRIMITIVE_NORMALS) && mesh->FirstNormal;
    std::uint64_t at = 2;
    for (std::uint32_t f = 0; f < section[1] && at < words; ++f) {
        const std::uint64_t m = section[at];
        // The sum is 64-bit, so a huge corner count cannot wrap past this test.
        if (at + 1 + m > words)
            return;
        const std::uint32_t* face = section + at + 1;
        // Advancing before the checks lets a rejected face be skipped without losing the position
        // of the next one.
        at += 1 + m;
        if (m < 3 || face[0] >= mesh->VertexCount || face[1] >= mesh->VertexCount ||
            face[2] >= mesh->VertexCount)
            continue;
        const Y3DFloatVector4* first = mesh->FirstVertex;
        visit(Corners{{first + face[0], first + face[1], first + face[2]},
                      normals ? mesh->FirstNormal + face[0] : nullptr});
    }
}

template <class Visit>
void ForEachTriangle(Y3DPrimitive* const* primitives, int count, Visit& visit) {
    for (int i = 0; i < count; ++i) {
        Y3DPrimitive* record = primitives[i];
        if (!record)
            continue;
        switch (ClassifyPrimitive(record->Kind)) {
        case Y3DPrimitiveClass::Polygon: {
            if (record->VertexCount < 3)
                break;
            const Y3DPolygonEntry* entries = PolygonEntries(record);
            const bool normals = record->Kind & Y3D_PRIMITIVE_NORMALS;
            // Later corners are ignored, so a quad yields one triangle, turned towards the normal
            // of its first corner.
            visit(Corners{{entries[0].Vertex, entries[1].Vertex, entries[2].Vertex},
                          normals ? entries[0].Normal : nullptr});
            break;
        }
        case Y3DPrimitiveClass::Mesh:
            ForEachMeshFace(static_cast<Y3DMeshPrimitive*>(record), visit);
            break;
        default:
            break;
        }
    }
}

// Runs the same test in the same precision as the filling pass, so that both agree on which
// triangles exist.
template <class Real> std::int64_t CountTriangles(Y3DPrimitive* const* primitives, int count) {
    std::int64_t triangles = 0;
    CollisionTriangle scratch;
    auto visit = [&](const Corners& corners) { triangles += MakeTriangle<Real>(corners, scratch); };
    ForEachTriangle(primitives, count, visit);
    return triangles;
}

// The block for n triangles: the previous one when n is unchanged.
bool PlaceTriangles(CollisionMesh* mesh, std::int64_t n, bool aligned) {
    if (mesh->Allocation && n == mesh->TriangleCount)
        return true;
    QORHEAP heap = kmwGetImageGlobalHeap();
    // The old block goes first and the fields are cleared, so a failure below leaves a mesh with
    // no triangles instead of a dangling pointer.
    qorHeapFree(heap, mesh->Allocation, 0);
    mesh->Allocation = nullptr;
    mesh->Triangles = nullptr;
    mesh->TriangleCount = 0;
    if (n == 0)
        return true;
    if (n > kMostTriangles)
        return false;
    const unsigned bytes = unsigned(n * sizeof(CollisionTriangle)) + (aligned ? kAlignment : 0);
    mesh->Allocation = qorHeapAllocate(heap, bytes, 0);
    if (!mesh->Allocation)
        return false;
    auto at = reinterpret_cast<std::uintptr_t>(mesh->Allocation);
    // Rounds up to a multiple of 16, for example 0x1008 to 0x1010. The shift is at most 15 bytes,
    // which the extra 16 cover; Allocation keeps the raw address for freeing.
    if (aligned)
        at = (at + kAlignment - 1) & ~std::uintptr_t{kAlignment - 1};
    mesh->Triangles = reinterpret_cast<CollisionTriangle*>(at);
    return true;
}

void Widen(CollisionMesh* mesh, const Y3DFloatVector& corner) {
    Y3DFloatVector4& low = mesh->BoxMinimum;
    Y3DFloatVector4& high = mesh->BoxMaximum;
    if (!mesh->BoxStarted) {
        // The first corner sets both ends; starting from the zeroed box would always pull the
        // origin in.
        low = high = {corner.x, corner.y, corner.z, 0.0f};
        mesh->BoxStarted = 1;
        return;
    }
    low = {std::fmin(low.x, corner.x), std::fmin(low.y, corner.y), std::fmin(low.z, corner.z), 0};
    high = {std::fmax(high.x, corner.x), std::fmax(high.y, corner.y), std::fmax(high.z, corner.z),
            0};
}

// The sphere surrounds the box, not the triangles tightly: a box from (0,0,0) to (2,4,4) has
// diagonal 6, giving radius 3.003 about (1,2,2). An empty mesh gets radius 0 at the origin.
void FitSphere(CollisionMesh* mesh) {
    const Y3DFloatVector4& low = mesh->BoxMinimum;
    const Y3DFloatVector4& high = mesh->BoxMaximum;
    mesh->Centre = {(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
    const float dx = high.x - low.x, dy = high.y - low.y, dz = high.z - low.z;
    mesh->Radius = std::sqrt(dx * dx + dy * dy + dz * dz) / 2 * kRadiusMargin;
}

template <class Real>
int Build(CollisionMesh* mesh, Y3DPrimitive* const* primitives, int count, bool aligned) {
    const std::int64_t n = CountTriangles<Real>(primitives, count);
    if (!PlaceTriangles(mesh, n, aligned))
        return 1;
    mesh->TriangleCount = std::int32_t(n);
    mesh->BoxStarted = 0;
    mesh->BoxMinimum = mesh->BoxMaximum = {};
    std::int64_t written = 0;
    auto visit = [&](const Corners& corners) {
        // Keeps the second pass inside the block sized by the first.
        if (written == n)
            return;
        CollisionTriangle& triangle = mesh->Triangles[written];
        // A rejected triangle leaves the slot unwritten, and the next one takes it, so the array
        // has no gaps.
        if (!MakeTriangle<Real>(corners, triangle))
            return;
        ++written;
        for (const Y3DFloatVector* corner :
             {&triangle.Corner0, &triangle.Corner1, &triangle.Corner2})
            Widen(mesh, *corner);
    };
    if (n)
        ForEachTriangle(primitives, count, visit);
    FitSphere(mesh);
    return 0;
}

} // namespace

int collision::BuildX87(CollisionMesh* mesh, Y3DPrimitive* const* primitives, int count) {
    return Build<long double>(mesh, primitives, count, false);
}

int collision::BuildSSE(CollisionMesh* mesh, Y3DPrimitive* const* primitives, int count) {
    return Build<float>(mesh, primitives, count, true);
}

int collision::Destroy(CollisionMesh* mesh) {
    QORHEAP heap = kmwGetImageGlobalHeap();
    // Frees through Allocation, since Triangles may point past the start of the block, and before
    // the record that holds the pointer.
    qorHeapFree(heap, mesh->Allocation, 0);
    qorHeapFree(heap, mesh, 0);
    return 0;
}

CollisionMesh* CreateCollisionMesh() {
    // Zero filling matters to the first Build: a null Allocation makes it allocate instead of
    // reusing a block.
    auto* mesh = static_cast<CollisionMesh*>(
        qorHeapAllocate(kmwGetImageGlobalHeap(), sizeof(CollisionMesh), QOR_HEAP_ZERO_FILL));
    if (!mesh)
        return nullptr;
    mesh->Destroy = collision::Destroy;
    // Only Build depends on the processor; the queries are the same routines on either path.
    mesh->Build =
        EnabledRenderPath() == RenderPath::SSE ? collision::BuildSSE : collision::BuildX87;
    mesh->OverlapsSphere = collision::OverlapsSphere;
    mesh->FindSphereContact = collision::FindSphereContact;
    mesh->SweepPoint = collision::SweepPoint;
    return mesh;
}
