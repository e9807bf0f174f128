// The collision mesh: the triangles of a set of model primitives as a flat list with a
// bounding sphere, and three queries against them (a sphere against the convex mesh, the
// triangle a sphere touches, the first crossing of a moving point). A native record whose
// first five words are its routines, picked for the processor when it is made.
#pragma once

#include "render/Y3DMatrix.h"
#include "render/Y3DPolygonModel.h"

#include <cstdint>

// Hit flags the queries answer.
constexpr int COLLISION_HIT = -1;
constexpr int COLLISION_MISS = 0;

struct CollisionTriangle {
    Y3DFloatVector Corner0;
    float Edge01; // |corner 0 − corner 1|
    Y3DFloatVector Corner1;
    float Edge12;
    Y3DFloatVector Corner2;
    float Edge20;
    Y3DFloatVector Normal; // unit
    float Pad;
    float Cos1; // cosine of the angle at corner 1
    float Cos2;
    float Pad2[2];
};
static_assert(sizeof(CollisionTriangle) == 80);

struct CollisionMesh {
    // Frees the triangles and the mesh. 0.
    int (*Destroy)(CollisionMesh* mesh);
    // One triangle from the first three corners of every polygon and mesh face (null
    // entries skipped). 0, or 1 when there is no memory for the triangles.
    int (*Build)(CollisionMesh* mesh, Y3DPrimitive* const* primitives, int count);
    // COLLISION_MISS when the sphere lies wholly outside a triangle's plane. 0.
    int (*OverlapsSphere)(CollisionMesh* mesh, const Y3DFloatVector* centre, float radius,
                          int* result);
    // The nearest triangle the sphere reaches; the outputs after `hit` may be null. The
    // vector comes back reflected at that triangle. 0.
    int (*FindSphereContact)(CollisionMesh* mesh, const Y3DFloatVector* centre, float radius,
                             int* hit, Y3DFloatVector* contact, Y3DFloatVector* normal,
                             Y3DFloatVector* vector);
    // The first triangle the segment crosses; the outputs after `hit` may be null. 0.
    int (*SweepPoint)(CollisionMesh* mesh, const Y3DFloatVector* start, const Y3DFloatVector* end,
                      float tolerance, int* hit, Y3DFloatVector* contact, Y3DFloatVector* normal,
                      Y3DFloatVector* reflected);

    Y3DFloatVector Centre;
    float Radius;
    Y3DFloatVector4 BoxMinimum;
    Y3DFloatVector4 BoxMaximum;
    std::int32_t BoxStarted;
    std::int32_t TriangleCount;
    CollisionTriangle* Triangles; // SSE form: 16-byte aligned
    void* Allocation;             // the block holding them, or null
};

// A zero-filled mesh in the image heap; null when there is no memory.
CollisionMesh* CreateCollisionMesh();

// The routines behind the record. Build has two forms: extended-precision sums, and float
// sums with 16-byte aligned triangles.
namespace collision {
int Destroy(CollisionMesh* mesh);
int BuildX87(CollisionMesh* mesh, Y3DPrimitive* const* primitives, int count);
int BuildSSE(CollisionMesh* mesh, Y3DPrimitive* const* primitives, int count);
int OverlapsSphere(CollisionMesh* mesh, const Y3DFloatVector* centre, float radius, int* result);
int FindSphereContact(CollisionMesh* mesh, const Y3DFloatVector* centre, float radius, int* hit,
                      Y3DFloatVector* contact, Y3DFloatVector* normal, Y3DFloatVector* vector);
int SweepPoint(CollisionMesh* mesh, const Y3DFloatVector* start, const Y3DFloatVector* end,
               float tolerance, int* hit, Y3DFloatVector* contact, Y3DFloatVector* normal,
               Y3DFloatVector* reflected);
} // namespace collision
