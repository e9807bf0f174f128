// Surface shading of the SSE set: the lit colour pair of surface points under the render
// context's lights, with fog, depth transparency, texels, traced shadows and secondary rays.
// The per-pixel span lighting and the ray tracer shade through it.
#pragma once

#include "render/RendererContext.h"
#include "render/Y3DColor.h"

#include <cstdint>

// Where the points are seen from and what their rays leave behind.
struct ShadeOrigin {
    Y3DFloatVector4 Eye;
    float Plane[4]; // for two-sided surfaces its normal tells which side the eye sees
    const RenderPrimitive* Primitive;
    std::int32_t Polygon;
};

namespace renderer_sse {

// Shades `count` points in place; texels (blue, green, red, alpha) may be null. `depth` is
// the recursion left for traced effects (0: no rays).
void ShadePoints(RendererContext* context, const Y3DSurfaceAttribute* surface,
                 const Y3DFloatVector4* normals, const Y3DFloatVector4* positions,
                 Y3DColor* colours, const std::uint32_t* texels, std::int32_t count,
                 const ShadeOrigin& origin, std::int32_t depth);

// The pixel lighting of surfaces with traced effects: ShadePoints seen from the view origin
// with the current primitive and polygon, without texels. A null plane is all zeros.
std::int32_t ShadePixels(RendererContext* context, const Y3DSurfaceAttribute* surface,
                         const Y3DFloatVector4* normals, const Y3DFloatVector4* positions,
                         Y3DColor* colours, std::int32_t count, const float* plane);

} // namespace renderer_sse
