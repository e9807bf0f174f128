// Steps of PreparePrimitive that the traced preparation shares.
#pragma once

#include "render/RenderPrimitive.h"

#include <xmmintrin.h>

namespace prepare {
// Gives the record's stack-heap space back (and all allocated after it); null.
RenderPrimitive* Reject(QORSTACKHEAP heap, RenderPrimitive* primitive);
// A cleared record with room for `vectorsAfter` 16-byte vectors right after it; null when
// the heap has no room.
RenderPrimitive* NewRecord(QORSTACKHEAP heap, std::uint64_t vectorsAfter = 0);
std::uint32_t EffectiveSurfaceFlags(const RendererContext* context,
                                    const Y3DSurfaceAttribute* surface);
Y3DColor DefaultColour(const Y3DSurfaceAttribute* surface);
Y3DColor PairColour(const std::uint32_t* pair);
// Box, centre (the SSE path: the box's middle) and bounding radius of the positions.
template <RenderPath P> void MeshBoxAndCentre(RenderPrimitive* primitive);
// Inside the depth range and, projected, touching the clip.
bool MeshMayShow(const RendererContext* context, const RenderPrimitive* primitive);

// A polygon's corner arrays in one piece of the heap, in 16-byte vectors: n positions, n
// normals, then the colours and the screen points, two to a vector (each is 8 bytes).
struct CornerRoom {
    static_assert(sizeof(Y3DColor) == 8 && sizeof(Y3DFloatVector4) == 16);
    // The vectors n corners take, with or without the screen points.
    static std::uint64_t Vectors(std::uint64_t n, bool screen) {
        return 2 * n + (screen ? 2 : 1) * ((n + 1) / 2);
    }
    // The arrays of n corners laid out from `vectors`; `screen` is only there when
    // Vectors(n, true) were taken.
    CornerRoom(Y3DFloatVector4* vectors, std::uint64_t n)
        : positions(vectors), normals(vectors + n),
          colours(reinterpret_cast<Y3DColor*>(vectors + 2 * n)),
          screen(&vectors[2 * n + (n + 1) / 2].x) {}
    Y3DFloatVector4* positions;
    Y3DFloatVector4* normals;
    Y3DColor* colours;
    float* screen;
};

// Neither a sprite, a plane nor a mesh.
bool IsPolygonKind(std::uint32_t kind);
// A polygon's face plane as its preparation makes it: `known` for a polygon of three corners
// or more, `kept` unless it is degenerate or edge-on.
struct FacePlaneOf {
    __m128 plane; // unit normal and d
    Y3DFloatVector centre; // the x87 path's: the corners' mean, as the record keeps it
    bool kept, known;
};
// The face planes of a run of models worked out one after another, before any is prepared:
// their square roots and quotients overlap instead of waiting on each other.
template <RenderPath P>
void FacesAhead(const Y3DPrimitive* const* models, std::int32_t count, FacePlaneOf* faces);
// PreparePrimitive of a model whose face plane FacesAhead gave. A polygon's record is
// followed by room for its corners' screen points, *screenRoom (null for other kinds).
template <RenderPath P>
RenderPrimitive* PrepareWithFace(const RendererContext* context, QORSTACKHEAP heap,
                                 const Y3DPrimitive* model, const FacePlaneOf& face,
                                 float** screenRoom);
} // namespace prepare
