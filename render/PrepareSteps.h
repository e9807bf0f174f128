// Steps of PreparePrimitive that the traced preparation shares.
#pragma once

#include "render/RenderPrimitive.h"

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
} // namespace prepare
