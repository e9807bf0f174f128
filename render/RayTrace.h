// The ray tracer's scene records and queries: meshes in groups of four behind bounding
// spheres, each mesh's triangles in blocks of four behind cluster spheres of 32, so that
// one four-wide operation tests four spheres or four triangles.
#pragma once

#include "render/RenderPrimitive.h"

#include <cstdint>

// Trace flags beyond those RendererContext.h names.
constexpr std::uint32_t TraceColouredShadows = 0x02;
constexpr std::uint32_t TraceExtraHitsValid = 0x04;
constexpr std::uint32_t TraceBackgroundOnly = 0x40;

// Surface flags of tracing.
constexpr std::uint32_t SurfaceCastsNoShadow = 0x1000000;
constexpr std::uint32_t SurfaceNoSelfShadow = 0x2000000;
constexpr std::uint32_t SurfaceUnseenByRays = 0x4000000;
constexpr std::uint32_t SurfaceBackground = 0x8000000;

// Flags out of PrepareTracePrimitive.
constexpr std::uint32_t TraceVisible = 0x01;
constexpr std::uint32_t TraceNotCaster = 0x02;
constexpr std::uint32_t TraceNotTarget = 0x04;

// Bounds of the trace parameters: each depth level is a nested shading call and the
// coloured-shadow hit list lives on the stack.
constexpr std::int32_t kMaxTraceDepth = 16;
constexpr std::int32_t kMaxExtraHits = 48;
constexpr std::int32_t kMaxTraceHits = kMaxTraceDepth + kMaxExtraHits;
// One-sided back faces a primary ray passes through before the pixel counts as a miss.
constexpr std::int32_t kMaxPassedFaces = 64;

constexpr std::uint32_t kFarBits = 0x7F000000; // the query maximum of "no limit"
constexpr std::int32_t kTrianglesPerCluster = 32;
constexpr float kEmptyLaneTolerance = -4294967296.0f;

struct LaneSpheres {
    float X[4], Y[4], Z[4], Radius[4];
};

struct alignas(16) TraceGroup {
    LaneSpheres Spheres;
    RenderPrimitive* Meshes[4];
};

// Vectors of a triangle block, one float per lane.
enum TriangleBlockRow {
    RowA = 0,      // x, y, z
    RowNormal = 3, // (unit B→A) × (unit C→A)
    RowB = 6,
    RowC = 9,
    RowBA = 12, // unit directions
    RowCA = 15,
    RowCB = 18,
    RowRadius2 = 21, // about A
    RowTolerance = 22,
    RowCosB = 23,
    RowCosC = 24,
    TriangleBlockRows = 26,
};

struct alignas(16) TriangleBlock {
    float Row[TriangleBlockRows][4];
};

struct TraceHit {
    float Point[3];
    float Distance;
    RenderPrimitive* Mesh;
    std::int32_t Triangle;
};

struct RayQuery {
    float Minimum;
    float Maximum;
    const RenderPrimitive* IgnoredMesh;
    std::int32_t IgnoredTriangle;
    const RenderPrimitive* SkippedMesh;
    std::int32_t HitCount;
    std::int32_t Capacity;
    TraceHit* Hits; // Capacity entries, sorted by distance
};

struct TraceRay {
    float Origin[3];
    float Direction[3]; // unit
};

struct SurfacePoint {
    Y3DFloatVector4 Normal;     // unit
    Y3DFloatVector4 FaceNormal; // on the normal's side
    float Weights[2];           // of vertexes 1 and 2
    float U, V;
    Y3DColor Colour;
    Y3DSurfaceAttribute* Surface;
    std::uint32_t Flags;
    std::uint32_t Texel;
    std::int32_t Transparency;
    std::int32_t Deepness;
};

float FarDistance();
// A query with one hit entry and nothing ignored, from `minimum` to `maximum`.
RayQuery SingleHitQuery(TraceHit* hit, float minimum, float maximum);

// Builds the triangle blocks and cluster spheres of a traceable mesh; false when the
// heap refuses them.
bool BuildTriangleBlocks(QORSTACKHEAP heap, RenderPrimitive* mesh);
// ceil(count / 4) groups of the meshes (others are passed over); the placed count out.
TraceGroup* BuildTraceGroups(QORSTACKHEAP heap, RenderPrimitive* const* meshes, std::int32_t count,
                             std::int32_t* placed);

// The group table of a scene list back to all its groups.
void ResetGroupTable(TraceList& list);
std::int32_t CollectGroupsNearSphere(TraceGroup** out, TraceGroup* groups, std::int32_t count,
                                     const float* centre, float radius);
void IntersectMesh(RenderPrimitive* mesh, RayQuery* query, const TraceRay& ray);
void IntersectGroups(TraceGroup* groups, std::int32_t count, RayQuery* query, const TraceRay& ray);
void IntersectGroupList(TraceGroup* const* list, std::int32_t length, RayQuery* query,
                        const TraceRay& ray);
void GetSurfacePoint(const RendererContext* context, SurfacePoint* out, const TraceHit& hit);

// A shaded point as its secondary rays start from it.
struct TraceSource {
    float Position[3];
    Y3DFloatVector4 Normal; // unit
    RenderPrimitive* Mesh;  // the point's own polygon, which its rays ignore
    std::int32_t Triangle;
};

// Scale of a light's diffuse intensity and its specular factor (16384 is 1) under an
// opaque occluder.
struct ShadowScale {
    float Diffuse;
    std::int32_t Specular;
};

// The nearest shadow caster toward the light within `length`; false when none or when
// shadows are off (depth 0 or no casters).
bool FindShadowOccluder(RendererContext* context, const TraceSource& source, const float* toLight,
                        float length, std::int32_t depth, float* distance);
ShadowScale OpaqueShadowScale(const RendererContext* context, float distance);
// Per-channel light factors (16384 is 1, at most 16383) through every caster crossed;
// false when nothing was crossed.
bool ColouredShadow(RendererContext* context, const TraceSource& source, const float* toLight,
                    float length, std::int32_t depth, std::int32_t* factors);
// Refraction, then reflection, of a lit point seen from `eye`, changing its colour pair.
void TraceSecondaryRays(RendererContext* context, const TraceSource& source, const float* eye,
                        const Y3DSurfaceAttribute* surface, std::uint32_t flags, Y3DColor* colour,
                        std::int32_t depth);
