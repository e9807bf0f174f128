// The per-span state of the render context: what the span drivers set up for each row and
// the span stages read, the gradients they step, and what the stage choice decided for the
// primitive being drawn.
#pragma once

#include <cstddef>
#include <cstdint>

struct RendererContext;
struct RenderPrimitive;
struct Y3DSurfaceAttribute;
struct Y3DFloatVector4;
struct Y3DColor;

// A span stage works on the current span of the context it is given.
using SpanStageRoutine = void (*)(RendererContext* context);
// The per-pixel lighting routine the span lighting stages call; for two-sided surfaces the
// plane's normal tells which side the eye sees.
using PixelLightingRoutine = std::int32_t (*)(RendererContext* context,
                                              const Y3DSurfaceAttribute* surface,
                                              const Y3DFloatVector4* normals,
                                              const Y3DFloatVector4* positions, Y3DColor* colours,
                                              std::int32_t count, const float* plane);

// One entry of the span pixel buffer: an aligned pair of pixels (even x, x + 1).
struct SpanPixelPair {
    std::uint32_t Multiplier[2]; // colour A, or the destination factor after a texture
    std::uint32_t Result[2];     // what the write stage adds or stores
    std::uint32_t Depth[2];      // float bit patterns
};
static_assert(sizeof(SpanPixelPair) == 24);

// Plane gradients of the primitive: Q(x, y) is linear, depth = scale / Q, and U / Q, V / Q
// give texture coordinates. "Row" values are at x = 0 of the span list's first row; the
// doubles serve the double-precision rows. The drivers take each row's values from those
// at row 0 rather than stepping from the first row, so a row gets the same values whichever
// band of the target draws it.
struct SpanGradients {
    float RowQ, RowU, RowV;
    float DqDx, DqDy, DuDx, DuDy, DvDx, DvDy;
    float DepthScale;
    float TexelScale; // u = U / Q * TexelScale
    double RowQPrecise, RowUPrecise, RowVPrecise;
    double DqDxPrecise, DqDyPrecise, DuDxPrecise, DuDyPrecise, DvDxPrecise, DvDyPrecise;
    double DepthScalePrecise, TexelScalePrecise;
    double OriginQ, OriginU, OriginV; // at x = 0 of row 0
};

struct RendererSpanState {
    // Rows of the destination and of the depth image; a depth pitch of 0 means every row
    // shares the context's own depth row.
    std::uint8_t* ColourBase;
    std::ptrdiff_t ColourPitch;
    std::uint8_t* DepthBase;
    std::ptrdiff_t DepthPitch;
    std::int32_t RowWidth; // pixels of a destination row

    // The current span.
    std::int32_t RowY;
    std::uint32_t* DestinationRow;
    std::uint32_t* DepthRow;
    std::int32_t Left, Right; // inclusive
    std::int32_t PairStart, PairEnd;
    std::uint32_t LeftFraction, RightFraction;
    // 8.7 fixed point; the SSE drivers keep them 0x2000 lower.
    std::int16_t AccumulatorA[4], AccumulatorB[4];
    std::int16_t StepA[4], StepB[4];
    std::int16_t LeftNormal[4], RightNormal[4];
    float RowQ, RowU, RowV;
    double RowQPrecise, RowUPrecise, RowVPrecise;

    SpanGradients Gradients;

    // The fogged plane: density times 256 (0 no fog) and colour.
    float FogDensity;
    std::uint16_t FogColour[4];

    // Texture inputs of the stage choice, set by the texture attachment.
    bool TextureHasAlpha;
    bool SecondTexture;

    // What the stage choice decided, and for which primitive.
    const RenderPrimitive* Primitive;
    std::uint32_t Transparency;
    std::uint32_t Flags; // effective surface flags
    std::int32_t DrawCode;
    SpanStageRoutine InnerSource;
    PixelLightingRoutine PixelLighting;
    // The write stage takes only pixels nearer than the depth row: the span lighting
    // leaves the ones behind it unlit.
    bool WritesNearerOnly;
    // The chosen stages read no texture row values and no edge normals (a shaded span
    // without span lighting), so the drivers leave them unset.
    bool ShadedRowsOnly;
    // The stages are the plain shade and the opaque depth-tested write alone: the SSE
    // driver runs them as one pass a row.
    bool ShadeWriteOpaque;
    // The x87 translucent stages: i * t / 256 and i * (256 - t) / 256.
    std::uint8_t DestinationWeights[256];
    std::uint8_t SourceWeights[256];
};
