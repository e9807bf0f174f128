// The renderer's working record of one model primitive: built in the caller's stack heap
// by PreparePrimitive, changed in place by clipping, lighting, modulation and sorting, and
// read by the drawing. Fields are named by the kinds that use them.
#pragma once

#include "render/RendererContext.h"
#include "render/Y3DColor.h"
#include "render/Y3DPolygonModel.h"

#include <bit>
#include <cstddef>
#include <cstdint>

// Surface flags as the renderer reads them.
constexpr std::uint32_t SurfaceLitMask = 0xFF;
constexpr std::uint32_t SurfaceAlphaTested = 0x200;
constexpr std::uint32_t SurfaceTextured = 0x1000;
constexpr std::uint32_t SurfaceLitPerPixel = 0x04;
constexpr std::uint32_t SurfaceOpaqueLit = 0x40; // with SurfaceLitPerPixel: always opaque
constexpr std::uint32_t SurfaceEnvironmentTexture = 0x2000;
constexpr std::uint32_t SurfaceEnvironmentImage = 0x4000;
constexpr std::uint32_t SurfaceOneSided = 0x10000;

// Sort flags of SortPrimitives.
constexpr std::uint32_t SortTranslucent = 0x01;
constexpr std::uint32_t SortOpaque = 0x02;

// Texture coordinates (u, v) map to Origin + u·UAxis + v·VAxis; a plane keeps its corner
// and its two axes here.
struct TextureFrame {
    Y3DFloatVector4 Origin;
    Y3DFloatVector4 UAxis;
    Y3DFloatVector4 VAxis;
};

struct alignas(16) RenderPrimitive {
    std::uint32_t Kind;
    std::uint32_t Transparency; // 0..256, 0 opaque
    Y3DSurfaceAttribute* Surface;
    std::uint32_t SurfaceFlags; // the surface's flags through the context's masks

    // Polygon: the texture pair in use; sprite and plane: the texture in [0].
    DAVImageInfo* Textures[2];
    std::uint32_t RenderWords[2]; // polygon: the surface's render words
    float Rotation;               // sprite, radians

    // Mesh.
    Y3DFloatVector BoxMin;
    Y3DFloatVector BoxMax;
    std::uint32_t* Faces;              // copy of the face section
    std::uint32_t* TextureCoordinates; // two floats a vertex, or null
    float BoundingRadius;
    void* TriangleBlocks; // ray tracing
    void* ClusterSpheres;

    // Sprite, in screen pixels but the hot spot (image pixels).
    float ScreenCentre[2];
    float ScreenScale[2];
    float HotSpot[2];

    TextureFrame Frame; // textured polygon; plane: corner, axis A, axis B
    float FogDensity;   // plane; 0 for textured polygons
    std::uint32_t FogColour;
    float Plane[4];        // polygon and plane: unit normal and d, n·p + d = 0
    Y3DFloatVector Centre; // centroid, centre, position or corner; its z is the depth

    std::int32_t VertexCount;
    Y3DFloatVector4* Positions;
    Y3DFloatVector4* Normals;
    std::int32_t ScreenCount;
    float* ScreenPoints; // x, y pairs
    POINT ScreenOrigin;  // the painter origin ScreenPoints were projected under
    Y3DColor* Colours;
};

// A 32-bit integer that orders like the float under signed comparison.
inline std::int32_t DepthKey(float depth) {
    std::int32_t bits = std::bit_cast<std::int32_t>(depth);
    return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}
constexpr std::int32_t PlaneDepthKey = 0x7F000000; // beyond every real depth

// `count` entries from a stack heap, or null; sizes beyond the heap's 32 bits are refused.
template <class T> T* TakeFromStack(QORSTACKHEAP heap, std::uint64_t count) {
    constexpr std::uint64_t kMaxStackBytes = 0x7FFFFFFF;
    const std::uint64_t bytes = count * sizeof(T);
    if (bytes > kMaxStackBytes)
        return nullptr;
    return static_cast<T*>(qorStackHeapAllocate(heap, static_cast<unsigned>(bytes)));
}

// Texture frame routines of the two paths: the frame through three view-space points and
// their texture coordinates.
struct TextureCoordinate {
    float u, v;
};
void TextureFrameX87(TextureFrame* out, const Y3DFloatVector4& p0, const Y3DFloatVector4& p1,
                     const Y3DFloatVector4& p2, TextureCoordinate t0, TextureCoordinate t1,
                     TextureCoordinate t2);
void TextureFrameSSE(TextureFrame* out, const Y3DFloatVector4& p0, const Y3DFloatVector4& p1,
                     const Y3DFloatVector4& p2, TextureCoordinate t0, TextureCoordinate t1,
                     TextureCoordinate t2);

// Orders keys (signed) from largest to smallest, equal keys keeping their order, values
// travelling with their keys; `scratch` holds n more of each. Linear time, no recursion.
template <class Value>
void SortByKeyDescending(std::int32_t* keys, Value* values, std::int32_t* scratchKeys,
                         Value* scratchValues, std::size_t n);

namespace renderer_sse {
// The SSE vertex lighting with a reference plane: for two-sided surfaces its normal tells
// which side the eye sees (null: each vertex's own normal). Per-pixel lighting calls it.
std::int32_t LightVerticesWithPlane(RendererContext* context, const Y3DSurfaceAttribute* surface,
                                    const Y3DFloatVector4* normals,
                                    const Y3DFloatVector4* positions, Y3DColor* colours,
                                    std::int32_t count, const float* plane);
} // namespace renderer_sse
