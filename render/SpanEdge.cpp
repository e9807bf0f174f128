// The edge stage: after an opaque span is written, the pixel at each end that the edge
// only partly covers gets the span's colour by its coverage, provided the inner
// neighbour holds this span's depth (it was drawn by this span).
#include "render/SpanStages.h"

#include <algorithm>
#include <xmmintrin.h>

namespace {

constexpr std::uint32_t kFullWeight = 0xFFFF;

struct EdgeSpan {
    std::int32_t left, right;
    std::uint32_t leftWeight16, rightWeight16; // coverage in 16 bits
};

EdgeSpan EdgeOf(const RendererSpanState& s) {
    return {s.Left, s.Right, kFullWeight - s.LeftFraction, s.RightFraction};
}

std::uint32_t Channel(std::uint32_t v, int c) {
    return (v >> (8 * c)) & 0xFF;
}

// D + floor((S - D) w / 256) in the three colour bytes.
std::uint32_t BlendX87(std::uint32_t d, std::uint32_t s, std::uint32_t weight16) {
    const std::int32_t w = std::int32_t(weight16 >> 8);
    std::uint32_t out = d & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        const std::int32_t dc = std::int32_t(Channel(d, c));
        const std::int32_t v = dc + (((std::int32_t(Channel(s, c)) - dc) * w) >> 8);
        out |= std::uint32_t(v) << (8 * c);
    }
    return out;
}

// (D x 128 + (S - D) w) >> 7 in all four bytes, w in 128ths.
std::uint32_t BlendSSE(std::uint32_t d, std::uint32_t s, std::uint32_t weight16) {
    const std::int32_t w = std::int32_t(weight16 >> 9);
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const std::int32_t dc = std::int32_t(Channel(d, c));
        const std::int32_t v = (dc * 128 + (std::int32_t(Channel(s, c)) - dc) * w) >> 7;
        out |= std::uint32_t(std::clamp(v, 0, 255)) << (8 * c);
    }
    return out;
}

std::uint32_t Result(RendererContext* context, std::int32_t x) {
    return SpanPair(context, x).Result[x & 1];
}

std::uint32_t Depth(RendererContext* context, std::int32_t x) {
    return SpanPair(context, x).Depth[x & 1];
}

template <class Blend> void BlendEnds(RendererContext* context, const EdgeSpan& e, Blend&& blend) {
    const RendererSpanState& s = context->Span;
    const RECT& clip = context->Painter.Clip;
    if (e.left >= clip.left && s.DepthRow[e.left + 1] == Depth(context, e.left + 1))
        s.DestinationRow[e.left] =
            blend(s.DestinationRow[e.left], Result(context, e.left + 1), e.leftWeight16);
    if (e.right < clip.right && s.DepthRow[e.right] == Depth(context, e.right))
        s.DestinationRow[e.right + 1] =
            blend(s.DestinationRow[e.right + 1], Result(context, e.right), e.rightWeight16);
}

} // namespace

namespace span_x87 {

void EdgeAntialias(RendererContext* context) {
    const EdgeSpan e = EdgeOf(context->Span);
    if (e.left + 1 <= e.right)
        BlendEnds(context, e, &BlendX87);
}

} // namespace span_x87

namespace span_sse {

// A one-pixel span blends its own colour into both neighbours where they lie behind it.
// The fence orders the non-temporal stores of a write stage before the reads here.
void EdgeAntialias(RendererContext* context) {
    _mm_sfence();
    const EdgeSpan e = EdgeOf(context->Span);
    if (e.left + 1 <= e.right) {
        BlendEnds(context, e, &BlendSSE);
        return;
    }
    if (e.left != e.right)
        return;
    const RendererSpanState& s = context->Span;
    const RECT& clip = context->Painter.Clip;
    SpanPixelPair& pair = SpanPair(context, e.left);
    pair.Depth[0] = pair.Depth[1] = std::max(pair.Depth[0], pair.Depth[1]);
    const std::uint32_t z = pair.Depth[e.left & 1];
    const std::uint32_t colour = pair.Result[e.left & 1];
    if (e.left > clip.left && s.DepthRow[e.left] > z)
        s.DestinationRow[e.left] = BlendSSE(s.DestinationRow[e.left], colour, e.leftWeight16);
    if (e.right < clip.right && s.DepthRow[e.right + 1] > z)
        s.DestinationRow[e.right + 1] =
            BlendSSE(s.DestinationRow[e.right + 1], colour, e.rightWeight16);
}

} // namespace span_sse
