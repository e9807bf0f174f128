// The span lighting stages of the SSE set: the inner source stage runs, every pixel of the
// span gets its view-space position and a normal stepped between the span's ends, and the
// pixel lighting (or the surface shading, with the texels) lights the colour pairs that the
// write stage then takes. The context's shading batch holds the per-pixel arrays.
#include "render/RenderPrimitive.h"
#include "render/SpanStages.h"
#include "render/SurfaceShading.h"

#include <algorithm>
#include <bit>
#include <emmintrin.h>

namespace {

constexpr std::int16_t kWhiteAccumulator = 0x7FFF;
constexpr float kFractionOne = 65536.0f;
constexpr std::uint32_t kColourBytes = 0xFFFFFF;

std::int32_t PixelCount(const RendererSpanState& s) {
    return 2 * (((s.PairEnd & ~1) - s.PairStart) / 2 + 1);
}

SpanPixelPair& PairOf(RendererContext* context, std::int32_t k) {
    return reinterpret_cast<SpanPixelPair*>(context->SpanPixels)[k >> 1];
}

Y3DColor* BatchColours(RendererContext* context) {
    return reinterpret_cast<Y3DColor*>(context->TraceColours);
}

// Each pixel's normal, stepped between the span's ends, and its view-space point at the
// depth the source stage found for it; pixel k is column PairStart + k.
class PixelPlaces {
public:
    // A span starting at an odd column starts one pixel to its left, as the colours do.
    explicit PixelPlaces(RendererContext* context) : context_(context) {
        const RendererSpanState& s = context->Span;
        const float width = float(s.Right - s.Left + 1);
        const float lead = float(s.LeftFraction) / kFractionOne + ((s.Left & 1) ? 1.0f : 0.0f);
        for (int c = 0; c < 4; ++c) {
            step_[c] = (float(s.RightNormal[c]) - float(s.LeftNormal[c])) / width;
            start_[c] = float(s.LeftNormal[c]) - step_[c] * lead;
        }
        const ProjectionRecord& p = context->Projection;
        focal_ = p.Focal;
        x_ = (float(s.PairStart) - p.CentreX) / p.Focal;
        y_ = (float(s.RowY) - p.CentreY) / p.Focal;
    }
    Y3DFloatVector4 Position(std::int32_t k) const { return At(k, float(k) / focal_); }
    // The normal of column k: start + k x step, four channels at once.
    void StoreNormal(std::int32_t k, Y3DFloatVector4* out) const {
        const __m128 normal = _mm_add_ps(_mm_loadu_ps(start_),
                                         _mm_mul_ps(_mm_set1_ps(float(k)), _mm_loadu_ps(step_)));
        _mm_storeu_ps(&out->x, normal);
    }
    // float(k) / focal of four columns from `k` on, as each alone divides.
    void Quotients(std::int32_t k, float* out) const {
        const __m128 ks =
            _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
        _mm_storeu_ps(out, _mm_div_ps(ks, _mm_set1_ps(focal_)));
    }
    // The point of column k at its depth, `quotient` being float(k) / focal.
    Y3DFloatVector4 At(std::int32_t k, float quotient) const {
        const float z = std::bit_cast<float>(PairOf(context_, k).Depth[k & 1]);
        return {(x_ + quotient) * z, y_ * z, z, 0};
    }

private:
    RendererContext* context_;
    float start_[4], step_[4];
    float focal_, x_, y_;
};

void PlaceAll(RendererContext* context, std::int32_t count) {
    const PixelPlaces places(context);
    for (std::int32_t k = 0; k < count; ++k) {
        places.StoreNormal(k, &context->TraceNormals[k]);
        context->TracePositions[k] = places.Position(k);
    }
}

void TakePairs(RendererContext* context, std::int32_t count) {
    Y3DColor* colours = BatchColours(context);
    for (std::int32_t k = 0; k < count; ++k) {
        const SpanPixelPair& pair = PairOf(context, k);
        colours[k] = {pair.Multiplier[k & 1], pair.Result[k & 1]};
    }
}

void PutPairs(RendererContext* context, std::int32_t count) {
    const Y3DColor* colours = BatchColours(context);
    for (std::int32_t k = 0; k < count; ++k) {
        SpanPixelPair& pair = PairOf(context, k);
        pair.Multiplier[k & 1] = colours[k].rgbMul;
        pair.Result[k & 1] = colours[k].rgbAdd;
    }
}

// The vertex colours of every pixel; the texture stage after them then sees white.
void TakeVertexColours(RendererContext* context, std::int32_t count) {
    span_sse::ShadeSpan(context);
    TakePairs(context, count);
    RendererSpanState& s = context->Span;
    std::fill_n(s.AccumulatorA, 4, kWhiteAccumulator);
    std::fill_n(s.AccumulatorB, 4, std::int16_t{0});
    std::fill_n(s.StepA, 4, std::int16_t{0});
    std::fill_n(s.StepB, 4, std::int16_t{0});
}

const Y3DSurfaceAttribute* SurfaceOf(const RendererContext* context) {
    const RenderPrimitive* primitive = context->Span.Primitive;
    return primitive ? primitive->Surface : nullptr;
}

void LightPixels(RendererContext* context, std::int32_t count) {
    const Y3DSurfaceAttribute* surface = SurfaceOf(context);
    const PixelLightingRoutine light = context->Span.PixelLighting;
    if (!surface || !light)
        return;
    PlaceAll(context, count);
    light(context, surface, context->TraceNormals, context->TracePositions, BatchColours(context),
          count, context->Draw.PolygonPlane);
}

// Only the pixels the write stage can take are lit: those of the span and, where it keeps
// only nearer pixels, those not behind the depth row (equal ones too: the edge stage
// blends from a neighbour whose depth equals the row's). The others keep their pairs.
void LightSpanPixels(RendererContext* context) {
    const Y3DSurfaceAttribute* surface = SurfaceOf(context);
    const PixelLightingRoutine light = context->Span.PixelLighting;
    if (!surface || !light)
        return;
    constexpr std::int32_t kChunk = 64;
    const RendererSpanState& s = context->Span;
    const PixelPlaces places(context);
    Y3DColor* colours = BatchColours(context);
    std::int32_t picked[kChunk];
    float quotients[kChunk + 3]; // filled four at a time
    for (std::int32_t from = s.Left; from <= s.Right; from += kChunk) {
        const std::int32_t last = std::min(s.Right, from + kChunk - 1);
        for (std::int32_t x = from; x <= last; x += 4)
            places.Quotients(x - s.PairStart, &quotients[x - from]);
        std::int32_t n = 0;
        for (std::int32_t x = from; x <= last; ++x) {
            const std::int32_t k = x - s.PairStart;
            const SpanPixelPair& pair = PairOf(context, k);
            if (!s.WritesNearerOnly ||
                std::int32_t(pair.Depth[k & 1]) <= std::int32_t(s.DepthRow[x])) {
                picked[n] = k;
                places.StoreNormal(k, &context->TraceNormals[n]);
                context->TracePositions[n] = places.At(k, quotients[x - from]);
                colours[n] = {pair.Multiplier[k & 1], pair.Result[k & 1]};
                ++n;
            }
        }
        light(context, surface, context->TraceNormals, context->TracePositions, colours, n,
              context->Draw.PolygonPlane);
        for (std::int32_t i = 0; i < n; ++i) {
            SpanPixelPair& pair = PairOf(context, picked[i]);
            pair.Multiplier[picked[i] & 1] = colours[i].rgbMul;
            pair.Result[picked[i] & 1] = colours[i].rgbAdd;
        }
    }
}

std::uint32_t Byte(std::uint32_t word, int c) {
    return (word >> (8 * c)) & 0xFF;
}

// The texel T under the lit pair (A', B'), B' showing as much as the texel lets through
// (256 - F, F the destination factor).
std::uint32_t LitTexel(std::uint32_t texel, std::uint32_t factor, const Y3DColor& lit) {
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t value = ((Byte(texel, c) * (Byte(lit.rgbMul, c) + 1)) >> 8) +
                                    ((Byte(lit.rgbAdd, c) * (256 - Byte(factor, c))) >> 8);
        out |= std::min<std::uint32_t>(value, 255) << (8 * c);
    }
    return out;
}

} // namespace

namespace span_sse {

void LightSpan(RendererContext* context) {
    context->Span.InnerSource(context);
    LightSpanPixels(context);
}

void LightSpanTextured(RendererContext* context) {
    const std::int32_t count = PixelCount(context->Span);
    TakeVertexColours(context, count);
    context->Span.InnerSource(context);
    LightPixels(context, count);
    const Y3DColor* colours = BatchColours(context);
    for (std::int32_t k = 0; k < count; ++k) {
        SpanPixelPair& pair = PairOf(context, k);
        pair.Result[k & 1] = LitTexel(pair.Result[k & 1], pair.Multiplier[k & 1], colours[k]);
    }
}

// The texel's alpha is what its destination factor leaves.
void TraceSpan(RendererContext* context) {
    const std::int32_t count = PixelCount(context->Span);
    TakeVertexColours(context, count);
    context->Span.InnerSource(context);
    std::uint32_t* texels = context->TraceTexels;
    for (std::int32_t k = 0; k < count; ++k) {
        const SpanPixelPair& pair = PairOf(context, k);
        texels[k] =
            (pair.Result[k & 1] & kColourBytes) | ((255 - Byte(pair.Multiplier[k & 1], 0)) << 24);
    }
    const Y3DSurfaceAttribute* surface = SurfaceOf(context);
    if (surface) {
        PlaceAll(context, count);
        ShadeOrigin origin{{0, 0, 0, 0}, {}, context->Span.Primitive, context->Draw.PolygonIndex};
        std::copy_n(context->Draw.PolygonPlane, 4, origin.Plane);
        renderer_sse::ShadePoints(context, surface, context->TraceNormals, context->TracePositions,
                                  BatchColours(context), texels, count, origin,
                                  context->Trace.RecursionDepth);
    }
    PutPairs(context, count);
}

} // namespace span_sse
