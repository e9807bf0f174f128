// The span stages of the rasteriser: one list of stage names generates the stage
// identifiers and the two sets (x87 and SSE), the stage choice maps a primitive to
// identifiers and a draw code, and the span drivers run the chosen stages row by row.
// Members a set lacks, or that are not built yet, are null; a primitive whose choice names
// one draws nothing.
#pragma once

#include "render/RendererContext.h"

#include <array>
#include <cstdint>

struct RenderPrimitive;

#define SPAN_TEXTURE_STAGES(X, suffix)                                                             \
    X(TexClampPoint##suffix)                                                                       \
    X(TexClampLinear##suffix)                                                                      \
    X(TexWrapPoint##suffix)                                                                        \
    X(TexWrapLinear##suffix)                                                                       \
    X(TexLitClampPoint##suffix)                                                                    \
    X(TexLitClampPointAlpha##suffix)                                                               \
    X(TexLitClampLinear##suffix)                                                                   \
    X(TexLitClampLinearAlpha##suffix)                                                              \
    X(TexLitWrapPoint##suffix)                                                                     \
    X(TexLitWrapPointAlpha##suffix)                                                                \
    X(TexLitWrapPointDual##suffix)                                                                 \
    X(TexLitWrapLinear##suffix)                                                                    \
    X(TexLitWrapLinearAlpha##suffix)

#define SPAN_STAGES(X)                                                                             \
    X(ShadeSpan)                                                                                   \
    X(ShadeSpanPrecise)                                                                            \
    SPAN_TEXTURE_STAGES(X, )                                                                       \
    SPAN_TEXTURE_STAGES(X, Precise)                                                                \
    X(LightSpan)                                                                                   \
    X(LightSpanTextured)                                                                           \
    X(TraceSpan)                                                                                   \
    X(WriteOpaque)                                                                                 \
    X(WriteOpaqueNoDepth)                                                                          \
    X(WriteAlphaTest)                                                                              \
    X(WriteTranslucent)                                                                            \
    X(WriteTranslucentNoDepth)                                                                     \
    X(WriteAlphaTestTranslucent)                                                                   \
    X(WriteBlend)                                                                                  \
    X(WriteBlendNoDepth)                                                                           \
    X(WriteBlendKeepDepth)                                                                         \
    X(WriteBlendTranslucent)                                                                       \
    X(EdgeAntialias)

enum class SpanStage : std::uint8_t {
    None,
#define SPAN_STAGE_ENUM(name) name,
    SPAN_STAGES(SPAN_STAGE_ENUM)
#undef SPAN_STAGE_ENUM
        Count
};

// The stage's name, for test messages.
const char* SpanStageName(SpanStage stage);

using SpanStageSet = std::array<SpanStageRoutine, std::size_t(SpanStage::Count)>;
extern const SpanStageSet X87SpanStages;
extern const SpanStageSet SSESpanStages;

// Draw codes of the stage choice and the span drivers behind them.
constexpr std::int32_t DrawCodeNothing = 0;
constexpr std::int32_t DrawCodeSpans = 1;
constexpr std::int32_t DrawCodePlain = 2;
constexpr std::int32_t DrawCodeKeepDepth = 3;
constexpr std::int32_t DrawCodeResetDepth = 4;
constexpr std::int32_t DrawCodeCount = 5;
using SpanDriver = decltype(RendererContext::DrawPrimitive);
extern const std::array<SpanDriver, DrawCodeCount> X87SpanDrivers;
extern const std::array<SpanDriver, DrawCodeCount> SSESpanDrivers;

// Surface and render flags the stage choice reads.
constexpr std::uint32_t SurfaceWrap = 0x100;
constexpr std::uint32_t SurfaceBilinear = 0x400;
constexpr std::uint32_t SurfaceNoDepth = 0x20000;
constexpr std::uint32_t SurfaceKeepDepth = 0x40000; // depth test without depth write
constexpr std::uint32_t SurfaceSpanLighting = 0x04;
constexpr std::uint32_t SurfaceTracedLighting = 0x70;
constexpr std::uint32_t SurfaceTwoColourLighting = 0x02;
constexpr std::uint32_t RenderEdgeAntialias = 0x001;
constexpr std::uint32_t RenderPreciseRows = 0x100;
constexpr std::uint32_t TextureFormatAlpha = 0x4000000;
constexpr std::uint32_t FarDepth = 0x7F000000;

enum class PixelLighting : std::uint8_t { None, ShadePixels, LightVertices };

// Everything the choice depends on, gathered from the primitive and the context.
struct SpanStageInputs {
    std::uint32_t Flags; // surface flags, with SurfaceNoDepth when there is no depth row
    std::uint32_t Transparency;
    std::uint32_t RenderFlags;
    bool TextureHasAlpha;
    bool SecondTexture;
    bool BlackMultipliers;  // colour A black at every vertex (or no vertices)
    bool WhiteMultipliers;  // colour A 0xFFFFFF and colour B 0 at every vertex (or none)
    bool SurfaceSeeThrough; // the surface's nTransparency or nDeepness is not 0
};

struct SpanStageChoice {
    std::uint32_t Flags; // effective flags
    std::int32_t DrawCode;
    SpanStage Source, Write, Edge, InnerSource;
    PixelLighting Lighting;
};

SpanStageChoice ChooseSpanStagesX87(const SpanStageInputs& inputs);
SpanStageChoice ChooseSpanStagesSSE(const SpanStageInputs& inputs);

// The rows the drivers draw into: the painter part's destination and depth image, or the
// own depth row (pitch 0) when there is no depth image or the surface has SurfaceNoDepth.
void SetSpanTargets(RendererContext* context, std::uint32_t surfaceFlags);

// Chooses the stages of the primitive on the context's path, stores them, the constant
// transparency and the effective flags, and answers the draw code (0: nothing to draw).
std::int32_t SelectSpanStages(RendererContext* context, const RenderPrimitive* primitive);

// The driver of a draw code on the context's path.
SpanDriver SpanDriverOf(const RendererContext* context, std::int32_t drawCode);

// Asks for the target pixels at the ends of the span list's first rows, to be read by the
// drivers a little later.
void PrefetchFirstRows(const RendererContext* context);

// A stage whose loop runs for nearly every pixel starts a cache line of its own: code added
// or removed elsewhere in the library then moves it by whole lines only, and its loop keeps
// the same place within the lines it spans.
#define SPAN_HOT_STAGE gnu::aligned(64)

// The stages of both sets. Each works on the current span of the context.
namespace span_x87 {
void ShadeSpan(RendererContext* context);
void WriteOpaque(RendererContext* context);
void WriteOpaqueNoDepth(RendererContext* context);
void WriteAlphaTest(RendererContext* context);
void WriteTranslucent(RendererContext* context);
void WriteAlphaTestTranslucent(RendererContext* context);
void WriteBlend(RendererContext* context);
void WriteBlendTranslucent(RendererContext* context);
void EdgeAntialias(RendererContext* context);
std::int32_t DrawSpans(RendererContext* context);
std::int32_t DrawSpansPlain(RendererContext* context);
std::int32_t DrawSpansKeepDepth(RendererContext* context);
std::int32_t DrawFoggedPlane(RendererContext* context);
} // namespace span_x87
namespace span_sse {
void ShadeSpan(RendererContext* context);
void ShadeSpanPrecise(RendererContext* context);
void WriteOpaque(RendererContext* context);
void WriteOpaqueNoDepth(RendererContext* context);
void WriteAlphaTest(RendererContext* context);
void WriteTranslucent(RendererContext* context);
void WriteTranslucentNoDepth(RendererContext* context);
void WriteAlphaTestTranslucent(RendererContext* context);
void WriteBlend(RendererContext* context);
void WriteBlendNoDepth(RendererContext* context);
void WriteBlendKeepDepth(RendererContext* context);
void WriteBlendTranslucent(RendererContext* context);
void EdgeAntialias(RendererContext* context);
void LightSpan(RendererContext* context);
void LightSpanTextured(RendererContext* context);
void TraceSpan(RendererContext* context);
std::int32_t DrawSpans(RendererContext* context);
std::int32_t DrawSpansPlain(RendererContext* context);
std::int32_t DrawSpansKeepDepth(RendererContext* context);
std::int32_t DrawSpansResetDepth(RendererContext* context);
std::int32_t DrawFoggedPlane(RendererContext* context);
} // namespace span_sse

// The texture member of a set for a stage, or null when the set lacks it.
SpanStageRoutine TextureStageX87(SpanStage stage);
SpanStageRoutine TextureStageSSE(SpanStage stage);

// Draws nothing and answers 0.
std::int32_t DrawNothingRoutine(RendererContext* context);

// The span pixel buffer entry of pixel x of the current span.
inline SpanPixelPair& SpanPair(RendererContext* context, std::int32_t x) {
    auto* pairs = reinterpret_cast<SpanPixelPair*>(context->SpanPixels);
    return pairs[(x - context->Span.PairStart) >> 1];
}
