// The texture source stages: one algorithm whose members differ in addressing (clamp or
// wrap), filter (nearest or bilinear), colour (texel alone or modulated by the vertex
// colours), alpha, a second texture and the precision of the rows. Each first runs the
// set's colour and depth stage, then replaces the colours of every pixel.
#include "render/SpanStages.h"

#include <algorithm>
#include <cmath>

namespace {

// Option bits of a member.
constexpr unsigned kWrap = 1, kLinear = 2, kLit = 4, kAlpha = 8, kDual = 16, kPrecise = 32;
// Added with saturation to the 16-bit accumulators in ColoursSSE. In 8.7 form it is 64, so an
// accumulator of 0 stands for colour 64.
constexpr std::int32_t kSSEColourBias = 0x2000;
constexpr double kFixedOne = 65536.0;
constexpr std::uint32_t kColourBytes = 0xFFFFFF;

// Channel 0 is the lowest byte and channel 3 the highest, which the callers use as alpha.
std::int32_t Channel(std::uint32_t colour, int c) {
    return std::int32_t((colour >> (8 * c)) & 0xFF);
}

// Clamps each channel to a byte, so 300 becomes 255 and -5 becomes 0. With a count of 4 the top
// byte comes from channels[3] and fourth is ignored; with 3 it comes from fourth.
std::uint32_t Pack(const std::int32_t* channels, int count, std::uint32_t fourth) {
    std::uint32_t out = count == 4 ? 0 : fourth << 24;
    for (int c = 0; c < count; ++c)
        out |= std::uint32_t(std::clamp(channels[c], 0, 255)) << (8 * c);
    return out;
}

// The processor's rounding conversion: out of range gives the integer indefinite value.
std::int32_t RoundCoordinate(double v) {
    // The negated comparison also catches NaN, so a zero q, which divides to infinity or NaN, ends
    // here as well.
    if (!(std::fabs(v) < 2147483648.0))
        return INT32_MIN;
    return std::int32_t(std::lrint(v));
}

// Whole texels for the point members, 16.16 fixed point for the linear ones.
struct Coordinates {
    std::int32_t u, v;
};

// Evaluates the row at x directly instead of stepping, so no error builds up along the span. u, v
// and q are linear in x on the screen; dividing by q at each pixel gives the perspective-correct
// texel position.
template <unsigned O> Coordinates CoordinatesAt(const RendererSpanState& s, std::int32_t x) {
    const SpanGradients& g = s.Gradients;
    double u, v, q, scale;
    if constexpr (O & kPrecise) {
        u = s.RowUPrecise + x * g.DuDxPrecise;
        v = s.RowVPrecise + x * g.DvDxPrecise;
        q = s.RowQPrecise + x * g.DqDxPrecise;
        scale = g.TexelScalePrecise;
    } else {
        u = double(s.RowU) + x * double(g.DuDx);
        v = double(s.RowV) + x * double(g.DvDx);
        q = double(s.RowQ) + x * double(g.DqDx);
        scale = g.TexelScale;
    }
    // 1.5 texels become 0x18000: texel 1 in the high half, fraction 0x8000 in the low half.
    if constexpr (O & kLinear)
        scale *= kFixedOne;
    return {RoundCoordinate(u / q * scale), RoundCoordinate(v / q * scale)};
}

// Does no range check: column and row must already be clamped or masked by the caller.
std::uint32_t Texel(const TextureState& t, std::int32_t column, std::int32_t row) {
    return reinterpret_cast<const std::uint32_t*>(t.Rows[row])[column];
}

// Needs a size of at least 1, since 0 would give -1. The INT32_MIN of a failed conversion lands on
// texel 0.
std::int32_t ClampPoint(std::int32_t u, std::int32_t size) {
    u = std::max(u, 0);
    return u >= size ? size - 1 : u;
}

// With a mask of 63, wrapping takes 64 to 0 and -1 to 63.
template <unsigned O> std::uint32_t FetchPoint(const TextureState& t, Coordinates c) {
    if constexpr (O & kWrap)
        return Texel(t, std::int32_t(std::uint32_t(c.u) & t.WidthMask & 0xFFFF),
                     std::int32_t(std::uint32_t(c.v) & t.HeightMask & 0xFFFF));
    else
        return Texel(t, ClampPoint(c.u, t.Width), ClampPoint(c.v, t.Height));
}

template <unsigned O>
void LinearIndexes(std::int32_t coordinate, std::int32_t size, std::uint32_t mask,
                   std::int32_t out[2]) {
    // The unsigned shift keeps wrapping right for negative values: -0x8000, half a texel left of
    // 0, gives 0xFFFF, which a mask of 63 turns into 63, with 0 as its neighbour.
    const std::uint32_t whole = std::uint32_t(coordinate) >> 16;
    if constexpr (O & kWrap) {
        out[0] = std::int32_t(whole & mask);
        out[1] = std::int32_t((whole + 1) & mask);
    } else if (coordinate < 0) {
        // Both indexes are equal outside the texture, so the fraction has no effect there and the
        // edge texel comes out unblended.
        out[0] = out[1] = 0;
    } else {
        out[0] = std::min<std::int32_t>(std::int32_t(whole), size - 1);
        out[1] = std::min<std::int32_t>(std::int32_t(whole) + 1, size - 1);
    }
}

// The high half of a signed 16 x 16 product, as the packed multiply keeps it.
std::int32_t Weigh(std::int32_t from, std::int32_t to, std::int32_t fraction15) {
    // The doubled difference makes up for the 15-bit fraction. From 0 to 255 at 0x4000, one half,
    // this is 510 * 16384 >> 16 = 127. The shift rounds down, so even the largest fraction,
    // 0x7FFF, reaches only 254.
    return from + ((std::int16_t((to - from) * 2) * fraction15) >> 16);
}

template <unsigned O> std::uint32_t FetchLinear(const TextureState& t, Coordinates c) {
    std::int32_t cols[2], rows[2];
    LinearIndexes<O>(c.u, t.Width, t.WidthMask, cols);
    LinearIndexes<O>(c.v, t.Height, t.HeightMask, rows);
    // Halved to 15 bits so that the fraction fits a signed 16-bit factor, as Weigh expects.
    const std::int32_t fu = std::int32_t(std::uint32_t(c.u) & 0xFFFF) >> 1;
    const std::int32_t fv = std::int32_t(std::uint32_t(c.v) & 0xFFFF) >> 1;
    const std::uint32_t t00 = Texel(t, cols[0], rows[0]), t10 = Texel(t, cols[1], rows[0]);
    const std::uint32_t t01 = Texel(t, cols[0], rows[1]), t11 = Texel(t, cols[1], rows[1]);
    std::int32_t out[4];
    // Blends along the row first, then between the two rows. Alpha is filtered like the colours.
    for (int k = 0; k < 4; ++k) {
        const std::int32_t top = Weigh(Channel(t00, k), Channel(t10, k), fu);
        const std::int32_t bottom = Weigh(Channel(t01, k), Channel(t11, k), fu);
        out[k] = Weigh(top, bottom, fv);
    }
    return Pack(out, 4, 0);
}

// Colour A and colour B of a pixel: bytes in the x87 set, 8.7 values (A) and bytes (B)
// from the accumulators in the SSE set.
struct VertexColours {
    std::int32_t a[4], b[4];
};

// Recomputes the colours from the span's accumulators, because the bytes already in the pair have
// lost the fraction that colour A keeps here.
VertexColours ColoursSSE(const RendererSpanState& s, std::int32_t x) {
    VertexColours out;
    // This is -1 for the pixel before an odd Left, matching the step back in FirstColours.
    const std::int32_t steps = x - s.Left;
    for (int c = 0; c < 4; ++c) {
        // The cast wraps to 16 bits as the packed additions of the shading stage do; only the bias
        // below saturates.
        const auto a = std::int16_t(s.AccumulatorA[c] + s.StepA[c] * steps);
        const auto b = std::int16_t(s.AccumulatorB[c] + s.StepB[c] * steps);
        out.a[c] = std::clamp(a + kSSEColourBias, INT16_MIN, INT16_MAX);
        out.b[c] = std::clamp(std::clamp(b + kSSEColourBias, INT16_MIN, INT16_MAX) >> 7, 0, 255);
    }
    return out;
}

// Reads the bytes ShadeSpan has just stored, so it must run before ShadeTexels overwrites this
// half of the pair.
VertexColours ColoursX87(const SpanPixelPair& pair, int half) {
    VertexColours out;
    for (int c = 0; c < 4; ++c) {
        out.a[c] = Channel(pair.Multiplier[half], c);
        out.b[c] = Channel(pair.Result[half], c);
    }
    return out;
}

// ShadeTexels stores result in the pair's Result and factor in its Multiplier.
struct Shaded {
    std::uint32_t result, factor;
};

template <unsigned O, RenderPath P>
Shaded CombineLit(RendererContext* context, std::uint32_t texel, const VertexColours& v,
                  std::uint32_t second, std::uint32_t keptFourth) {
    constexpr bool Sse = P == RenderPath::SSE;
    const std::int32_t ta = Channel(texel, 3);
    const int channels = Sse ? 4 : 3;
    // Multiplying by 255 and shifting by 8 would darken a texel of 200 to 199; full white
    // therefore passes the texel through unchanged.
    const bool white = !Sse && v.a[0] == 255 && v.a[1] == 255 && v.a[2] == 255;
    std::int32_t out[4];
    for (int c = 0; c < channels; ++c) {
        const std::int32_t t = Channel(texel, c);
        // In the SSE set v.a has 7 fraction bits and the texel is doubled, so a shift of 16
        // removes both scales: 400 * 32640 >> 16 = 199 for texel 200 and colour 255.
        std::int32_t lit = Sse ? ((t * 2) * v.a[c]) >> 16 : (white ? t : (t * v.a[c]) >> 8);
        // Only the SSE alpha members scale colour B by the texel's alpha: 100 at alpha 128 adds
        // 50. Sums may pass 255 here, as Pack clamps them.
        lit += (Sse && (O & kAlpha)) ? (v.b[c] * ta) >> 8 : v.b[c];
        if constexpr (O & kDual)
            lit += (Channel(second, c) * context->Draw.SecondWeight) >> 8;
        out[c] = lit;
    }
    const std::uint32_t result = Pack(out, channels, 0);
    if constexpr (!(O & kAlpha))
        return {result, 0};
    // Repeats the inverse alpha in the three colour bytes: alpha 64 gives 0xBFBFBF and alpha 255
    // gives 0.
    const std::uint32_t factor = (255 - ta) * 0x010101u;
    return {result, factor | ((Sse ? std::uint32_t(ta) : keptFourth) << 24)};
}

template <unsigned O, RenderPath P> void ShadeTexels(RendererContext* context) {
    constexpr bool Sse = P == RenderPath::SSE;
    RendererSpanState& s = context->Span;
    const TextureState& first = context->Draw.Textures[0];
    const TextureState& second = context->Draw.Textures[1];
    auto* pairs = reinterpret_cast<SpanPixelPair*>(context->SpanPixels);
    // Must cover the same pairs as the shading stage. PairStart 4 with PairEnd 8 or 9 gives 3
    // pairs, pixels 4 to 9, so pixels just outside the span are textured too.
    const std::int32_t count = ((s.PairEnd & ~1) - s.PairStart) / 2 + 1;
    for (std::int32_t i = 0; i < 2 * count; ++i) {
        const std::int32_t x = s.PairStart + i;
        SpanPixelPair& pair = pairs[i >> 1];
        const int half = i & 1;
        const Coordinates c = CoordinatesAt<O>(s, x);
        const std::uint32_t texel =
            (O & kLinear) ? FetchLinear<O>(first, c) : FetchPoint<O>(first, c);
        Shaded shaded;
        if constexpr (O & kLit) {
            // The second texture shares the first one's coordinates. That relies on the dual
            // members being point members, since FetchPoint takes whole texels and not 16.16
            // values.
            const std::uint32_t texel2 = (O & kDual) ? FetchPoint<O>(second, c) : 0;
            const VertexColours v = Sse ? ColoursSSE(s, x) : ColoursX87(pair, half);
            shaded = CombineLit<O, P>(context, texel, v, texel2, pair.Multiplier[half] >> 24);
        } else {
            // The SSE set writes a zero multiplier when the texture has no alpha; the x87 set uses
            // the texel's top byte regardless.
            const bool alpha = !Sse || s.TextureHasAlpha;
            shaded = {texel & kColourBytes, alpha ? (255 - (texel >> 24)) * 0x010101u : 0};
        }
        pair.Result[half] = shaded.result;
        pair.Multiplier[half] = shaded.factor;
    }
}

// ShadeSpan has to run first: it writes the depths, which ShadeTexels leaves alone, and the colour
// bytes that the lit members read back.
template <unsigned O> void StageX87(RendererContext* context) {
    span_x87::ShadeSpan(context);
    ShadeTexels<O, RenderPath::X87>(context);
}

template <unsigned O> void StageSSE(RendererContext* context) {
    // The precise members take depth and texture coordinates from the same precise row values.
    if constexpr (O & kPrecise)
        span_sse::ShadeSpanPrecise(context);
    else
        span_sse::ShadeSpan(context);
    ShadeTexels<O, RenderPath::SSE>(context);
}

// Pairs each stage name with its option bits. A texture stage without an entry here gets null from
// TextureStageSSE.
#define TEXTURE_MEMBERS(X)                                                                         \
    X(TexClampPoint, 0)                                                                            \
    X(TexClampLinear, kLinear)                                                                     \
    X(TexWrapPoint, kWrap)                                                                         \
    X(TexWrapLinear, kWrap | kLinear)                                                              \
    X(TexLitClampPoint, kLit)                                                                      \
    X(TexLitClampPointAlpha, kLit | kAlpha)                                                        \
    X(TexLitClampLinear, kLit | kLinear)                                                           \
    X(TexLitClampLinearAlpha, kLit | kLinear | kAlpha)                                             \
    X(TexLitWrapPoint, kLit | kWrap)                                                               \
    X(TexLitWrapPointAlpha, kLit | kWrap | kAlpha)                                                 \
    X(TexLitWrapPointDual, kLit | kWrap | kDual)                                                   \
    X(TexLitWrapLinear, kLit | kWrap | kLinear)                                                    \
    X(TexLitWrapLinearAlpha, kLit | kWrap | kLinear | kAlpha)

} // namespace

// The x87 set has the point members without a filter choice.
SpanStageRoutine TextureStageX87(SpanStage stage) {
    switch (stage) {
    case SpanStage::TexClampPoint:
        return &StageX87<0>;
    case SpanStage::TexLitClampPoint:
        return &StageX87<kLit>;
    case SpanStage::TexLitClampPointAlpha:
        return &StageX87<kLit | kAlpha>;
    case SpanStage::TexLitWrapPoint:
        return &StageX87<kLit | kWrap>;
    case SpanStage::TexLitWrapPointAlpha:
        return &StageX87<kLit | kWrap | kAlpha>;
    case SpanStage::TexLitWrapPointDual:
        return &StageX87<kLit | kWrap | kDual>;
    // The linear and precise stages and TexWrapPoint end here, as does any stage that is not a
    // texture stage.
    default:
        return nullptr;
    }
}

SpanStageRoutine TextureStageSSE(SpanStage stage) {
    switch (stage) {
#define TEXTURE_CASE(name, options)                                                                \
    case SpanStage::name:                                                                          \
        return &StageSSE<options>;                                                                 \
    case SpanStage::name##Precise:                                                                 \
        return &StageSSE<(options) | kPrecise>;
        // Each entry yields two cases: TexWrapLinear gives StageSSE<3> and TexWrapLinearPrecise
        // gives StageSSE<35>.
        TEXTURE_MEMBERS(TEXTURE_CASE)
#undef TEXTURE_CASE
    default:
        return nullptr;
    }
}
