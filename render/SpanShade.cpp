// The colour and depth source stage: both vertex colours stepped across the span and the
// depth of every pixel, into the span pixel buffer from the pair start on. The textured
// stages start the same way.
#include "render/SpanStages.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::int32_t kSSEColourBias = 0x2000;

std::int32_t PairCount(const RendererSpanState& s) {
    return ((s.PairEnd & ~1) - s.PairStart) / 2 + 1;
}

std::uint8_t* BytesOf(std::uint32_t& word) {
    return reinterpret_cast<std::uint8_t*>(&word);
}

SpanPixelPair* Pairs(RendererContext* context) {
    return reinterpret_cast<SpanPixelPair*>(context->SpanPixels);
}

std::int16_t Wrap16(std::int32_t v) {
    return std::int16_t(std::uint16_t(v));
}

// The SSE colour lanes: read, then step; 16-bit lanes wrap when stepped (so stepping back
// before the span start and forward again is exact) and saturate when read.
struct SSEColours {
    std::int16_t acc[2][4], step[2][4];

    explicit SSEColours(const RendererSpanState& s) {
        std::copy_n(s.AccumulatorA, 4, acc[0]);
        std::copy_n(s.AccumulatorB, 4, acc[1]);
        std::copy_n(s.StepA, 4, step[0]);
        std::copy_n(s.StepB, 4, step[1]);
        if (s.Left & 1)
            Step(-1);
    }
    void Step(int sign) {
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 4; ++c)
                acc[k][c] = Wrap16(acc[k][c] + sign * step[k][c]);
    }
    void Store(SpanPixelPair& pair, int half) {
        for (int k = 0; k < 2; ++k) {
            std::uint8_t* out = BytesOf(k ? pair.Result[half] : pair.Multiplier[half]);
            for (int c = 0; c < 4; ++c) {
                const std::int32_t biased =
                    std::clamp<std::int32_t>(acc[k][c] + kSSEColourBias, INT16_MIN, INT16_MAX);
                out[c] = std::uint8_t(std::clamp(biased >> 7, 0, 255));
            }
        }
        Step(1);
    }
};

void ShadeColoursSSE(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    SSEColours colours(s);
    SpanPixelPair* pairs = Pairs(context);
    for (std::int32_t p = 0, n = PairCount(s); p < n; ++p) {
        colours.Store(pairs[p], 0);
        colours.Store(pairs[p], 1);
    }
}

float Depth(float scale, float q) {
    return scale / q;
}

} // namespace

namespace span_x87 {

// Three channels; the fourth bytes stay as they were.
void ShadeSpan(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    std::int32_t acc[2][3], step[2][3];
    for (int c = 0; c < 3; ++c) {
        step[0][c] = s.StepA[c];
        step[1][c] = s.StepB[c];
        acc[0][c] = s.AccumulatorA[c] - ((s.Left & 1) ? step[0][c] : 0);
        acc[1][c] = s.AccumulatorB[c] - ((s.Left & 1) ? step[1][c] : 0);
    }
    using Ext = long double;
    const Ext scale = s.Gradients.DepthScale, dq = s.Gradients.DqDx;
    Ext q = Ext(s.RowQ) + Ext(s.PairStart) * dq;
    SpanPixelPair* pairs = Pairs(context);
    for (std::int32_t i = 0, n = 2 * PairCount(s); i < n; ++i, q += dq) {
        SpanPixelPair& pair = pairs[i >> 1];
        const int half = i & 1;
        for (int k = 0; k < 2; ++k) {
            std::uint8_t* out = BytesOf(k ? pair.Result[half] : pair.Multiplier[half]);
            for (int c = 0; c < 3; ++c) {
                acc[k][c] += step[k][c];
                out[c] = std::uint8_t(std::clamp(acc[k][c] >> 7, 0, 255));
            }
        }
        pair.Depth[half] = std::bit_cast<std::uint32_t>(float(scale / q));
    }
}

} // namespace span_x87

namespace span_sse {

void ShadeSpan(RendererContext* context) {
    ShadeColoursSSE(context);
    const RendererSpanState& s = context->Span;
    const float scale = s.Gradients.DepthScale, dq = s.Gradients.DqDx;
    float q[2];
    q[0] = s.RowQ + float(s.PairStart) * dq;
    q[1] = q[0] + dq;
    SpanPixelPair* pairs = Pairs(context);
    for (std::int32_t p = 0, n = PairCount(s); p < n; ++p) {
        for (int half = 0; half < 2; ++half) {
            pairs[p].Depth[half] = std::bit_cast<std::uint32_t>(Depth(scale, q[half]));
            q[half] += 2 * dq;
        }
    }
}

void ShadeSpanPrecise(RendererContext* context) {
    ShadeColoursSSE(context);
    const RendererSpanState& s = context->Span;
    const double scale = s.Gradients.DepthScalePrecise, dq = s.Gradients.DqDxPrecise;
    SpanPixelPair* pairs = Pairs(context);
    for (std::int32_t i = 0, n = 2 * PairCount(s); i < n; ++i) {
        const double q = s.RowQPrecise + double(s.PairStart + i) * dq;
        pairs[i >> 1].Depth[i & 1] = std::bit_cast<std::uint32_t>(float(scale / q));
    }
}

} // namespace span_sse
