// The colour and depth source stage: both vertex colours stepped across the span and the
// depth of every pixel, into the span pixel buffer from the pair start on. The textured
// stages start the same way.
#include "render/SpanLanes.h"
#include "render/SpanStages.h"

#include <algorithm>
#include <bit>
#include <emmintrin.h>

namespace {

using span_lanes::ReadColours;

std::int32_t PairCount(const RendererSpanState& s) {
    return ((s.PairEnd & ~1) - s.PairStart) / 2 + 1;
}

SpanPixelPair* Pairs(RendererContext* context) {
    return reinterpret_cast<SpanPixelPair*>(context->SpanPixels);
}

// Colour A and colour B of a pixel in eight 16-bit lanes.
__m128i Lanes(const std::int16_t* a, const std::int16_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// The accumulators at the pair start: a span starting at an odd pixel steps back one.
__m128i FirstColours(const RendererSpanState& s, __m128i step) {
    const __m128i acc = Lanes(s.AccumulatorA, s.AccumulatorB);
    return (s.Left & 1) ? _mm_sub_epi16(acc, step) : acc;
}

// One pair's colours, and the accumulators stepped past it.
void ShadePairColours(SpanPixelPair& pair, __m128i& acc, __m128i step) {
    const __m128i even = ReadColours(acc);
    acc = _mm_add_epi16(acc, step);
    const __m128i odd = ReadColours(acc);
    acc = _mm_add_epi16(acc, step);
    // {A even, B even, A odd, B odd} into {A even, A odd, B even, B odd}.
    const __m128i packed = _mm_packus_epi16(even, odd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&pair),
                     _mm_shuffle_epi32(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

void ShadeColoursSSE(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    const __m128i step = Lanes(s.StepA, s.StepB);
    __m128i acc = FirstColours(s, step);
    SpanPixelPair* pairs = Pairs(context);
    for (std::int32_t p = 0, n = PairCount(s); p < n; ++p)
        ShadePairColours(pairs[p], acc, step);
}

} // namespace

namespace span_x87 {

// Three channels; the fourth bytes stay as they were. Inside the span the lanes never
// leave 16 bits: the steps are rounded down, so they reach at most the right colour.
[[SPAN_HOT_STAGE]] void ShadeSpan(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    const __m128i colourLanes = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i fourthBytes = _mm_set1_epi32(std::int32_t(0xFF000000u));
    const __m128i step = _mm_and_si128(Lanes(s.StepA, s.StepB), colourLanes);
    __m128i acc = _mm_and_si128(Lanes(s.AccumulatorA, s.AccumulatorB), colourLanes);
    if (s.Left & 1)
        acc = _mm_sub_epi16(acc, step);
    using Ext = long double;
    const Ext scale = s.Gradients.DepthScale, dq = s.Gradients.DqDx;
    Ext q = Ext(s.RowQ) + Ext(s.PairStart) * dq;
    SpanPixelPair* pairs = Pairs(context);
    for (std::int32_t p = 0, n = PairCount(s); p < n; ++p) {
        acc = _mm_add_epi16(acc, step);
        const __m128i even = _mm_srai_epi16(acc, 7);
        acc = _mm_add_epi16(acc, step);
        const __m128i odd = _mm_srai_epi16(acc, 7);
        const __m128i packed =
            _mm_shuffle_epi32(_mm_packus_epi16(even, odd), _MM_SHUFFLE(3, 1, 2, 0));
        auto* at = reinterpret_cast<__m128i*>(&pairs[p]);
        const __m128i kept = _mm_and_si128(_mm_loadu_si128(at), fourthBytes);
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(fourthBytes, packed), kept));
        for (int half = 0; half < 2; ++half, q += dq)
            pairs[p].Depth[half] = std::bit_cast<std::uint32_t>(float(scale / q));
    }
}

} // namespace span_x87

namespace span_sse {

// Colours and depths of the pairs in one pass.
void ShadeSpan(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    const __m128i colourStep = Lanes(s.StepA, s.StepB);
    __m128i acc = FirstColours(s, colourStep);
    span_lanes::PairDepths depths(s.RowQ, s.Gradients.DqDx, s.Gradients.DepthScale,
                                  s.PairStart);
    SpanPixelPair* pairs = Pairs(context);
    const std::int32_t n = PairCount(s);
    std::int32_t p = 0;
    for (; p + 1 < n; p += 2) {
        ShadePairColours(pairs[p], acc, colourStep);
        ShadePairColours(pairs[p + 1], acc, colourStep);
        const __m128 depth = depths.Four();
        _mm_storel_pi(reinterpret_cast<__m64*>(pairs[p].Depth), depth);
        _mm_storeh_pi(reinterpret_cast<__m64*>(pairs[p + 1].Depth), depth);
    }
    if (p < n) {
        ShadePairColours(pairs[p], acc, colourStep);
        _mm_storel_pi(reinterpret_cast<__m64*>(pairs[p].Depth), depths.Two());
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
