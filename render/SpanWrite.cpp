// The write stages: which pixels of the span are drawn, the depth test, and how the result
// colour reaches the destination; and the edge stage that blends the span's colour into
// its two partly covered end pixels. Only pixels of the span (and the edge pixels) are
// read or written.
#include "render/SpanLanes.h"
#include "render/SpanStages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <emmintrin.h>

namespace {

constexpr std::uint32_t kColourMask = 0xFFFFFF;
constexpr std::uint32_t kAlphaTestBits = 0x808080; // texel alpha below 128
constexpr std::uint32_t kNearlyKeptBits = 0xFCFCFC;
using span_lanes::kFullLeftFraction;
constexpr std::int32_t kDivideBy512 = 0x4800000; // nine off the exponent
constexpr std::int32_t kKeepDepthTolerance = 128;
constexpr std::int32_t kStreamedSpan = 64; // pixels, from which stores bypass the cache

struct Pixel {
    std::uint32_t& d;  // destination
    std::uint32_t& zb; // depth row
    std::uint32_t s, a, z;
    const SpanPixelPair& pair;
    std::int32_t x;
};

enum class LeftRule { Opaque, Blended };

// Opaque stages draw the left pixel unless the edge lies well inside it; the others only
// when the edge is on the pixel boundary at the clip.
template <class Body> void ForEachPixel(RendererContext* context, LeftRule rule, Body&& body) {
    const RendererSpanState& s = context->Span;
    const bool skipLeft = rule == LeftRule::Opaque
                              ? s.LeftFraction > kFullLeftFraction
                              : (s.LeftFraction != 0 || s.Left > context->Painter.Clip.left);
    // Read once: the stores into the rows would otherwise have them read again a pixel.
    std::uint32_t* const destination = s.DestinationRow;
    std::uint32_t* const depth = s.DepthRow;
    const SpanPixelPair* const pairs = reinterpret_cast<const SpanPixelPair*>(context->SpanPixels);
    const std::int32_t pairStart = s.PairStart, right = s.Right;
    for (std::int32_t x = s.Left + (skipLeft ? 1 : 0); x <= right; ++x) {
        const SpanPixelPair& pair = pairs[(x - pairStart) >> 1];
        const int half = x & 1;
        body(Pixel{destination[x], depth[x], pair.Result[half], pair.Multiplier[half],
                   pair.Depth[half], pair, x});
    }
}

std::uint32_t Channel(std::uint32_t v, int c) {
    return (v >> (8 * c)) & 0xFF;
}

// Channels 0 .. count - 1 from f; the others kept from keep.
template <class F> std::uint32_t PerChannel(std::uint32_t keep, int count, F&& f) {
    std::uint32_t out = keep;
    for (int c = 0; c < count; ++c) {
        const std::uint32_t v = std::uint32_t(std::clamp<std::int32_t>(f(c), 0, 255));
        out = (out & ~(0xFFu << (8 * c))) | (v << (8 * c));
    }
    return out;
}

bool AlphaPasses(std::uint32_t a) {
    return (a & kAlphaTestBits) == 0;
}

bool DepthPassesSSE(std::uint32_t z, std::uint32_t zb) {
    return std::int32_t(z) < std::int32_t(zb);
}

bool DepthPassesX87(std::uint32_t z, std::uint32_t zb) {
    return std::int32_t(z) <= std::int32_t(zb);
}

// The bias of a pair: max(2 |z0 - z1|, z0 / 512), larger by signed bit pattern.
float PairBias(const SpanPixelPair& pair) {
    const float z0 = std::bit_cast<float>(pair.Depth[0]);
    const float z1 = std::bit_cast<float>(pair.Depth[1]);
    const std::int32_t spread = std::bit_cast<std::int32_t>(float(2 * std::fabs(z0 - z1)));
    // Wraps as the processor's subtraction does for negative depths (sign bit set).
    const auto fraction = std::int32_t(pair.Depth[0] - std::uint32_t(kDivideBy512));
    return std::bit_cast<float>(std::max(spread, fraction));
}

bool BiasedPasses(const Pixel& p) {
    using Ext = long double;
    return Ext(std::bit_cast<float>(p.z)) + Ext(PairBias(p.pair)) -
               Ext(std::bit_cast<float>(p.zb)) <
           0;
}

// Nothing would change: the destination is kept whole and nothing is added.
bool KeepsDestination(const Pixel& p) {
    return (p.s & kColourMask) == 0 && (p.a & kNearlyKeptBits) == kNearlyKeptBits;
}

// SSE: the depth is written only where the pixel adds something or lets less through.
bool AddsSomething(const Pixel& p) {
    for (int c = 0; c < 3; ++c)
        if (std::min<std::uint32_t>(255 - Channel(p.a, c) + Channel(p.s, c), 255) != 0)
            return true;
    return false;
}

std::uint32_t TranslucentSSE(std::uint32_t d, std::uint32_t s, std::uint32_t t) {
    const std::int32_t w = std::int32_t(t >> 1);
    return PerChannel(d, 4, [&](int c) {
        const std::int32_t sc = std::int32_t(Channel(s, c));
        return sc + (((std::int32_t(Channel(d, c)) - sc) * w) >> 7);
    });
}

std::uint32_t BlendSSE(std::uint32_t d, std::uint32_t a, std::uint32_t s, std::int32_t extra) {
    return PerChannel(d, 4, [&](int c) {
        return std::int32_t((Channel(d, c) * (Channel(a, c) + extra)) >> 8) +
               std::int32_t(Channel(s, c));
    });
}

std::uint32_t BlendTranslucentSSE(std::uint32_t d, std::uint32_t a, std::uint32_t s,
                                  std::uint32_t t) {
    const std::int32_t w = std::int32_t((256 - t) >> 1);
    return PerChannel(d, 4, [&](int c) {
        const std::int32_t dc = std::int32_t(Channel(d, c));
        const std::int32_t kept = std::int32_t(((255 - Channel(a, c)) * Channel(d, c)) >> 8);
        return dc + (((std::int32_t(Channel(s, c)) - kept) * w) >> 7);
    });
}

std::uint32_t TranslucentX87(const RendererSpanState& s, std::uint32_t d, std::uint32_t src) {
    return PerChannel(d, 3, [&](int c) {
        return std::int32_t(s.DestinationWeights[Channel(d, c)] + s.SourceWeights[Channel(src, c)]);
    });
}

template <bool (*Passes)(std::uint32_t, std::uint32_t)> void Opaque(RendererContext* context) {
    ForEachPixel(context, LeftRule::Opaque, [](const Pixel& p) {
        if (Passes(p.z, p.zb)) {
            p.d = p.s;
            p.zb = p.z;
        }
    });
}

void OpaqueNoDepth(RendererContext* context) {
    ForEachPixel(context, LeftRule::Opaque, [](const Pixel& p) { p.d = p.s; });
}

template <bool (*Passes)(std::uint32_t, std::uint32_t)> void AlphaTested(RendererContext* context) {
    ForEachPixel(context, LeftRule::Opaque, [](const Pixel& p) {
        if (AlphaPasses(p.a) && Passes(p.z, p.zb)) {
            p.d = p.s;
            p.zb = p.z;
        }
    });
}

// Two words of each of two pairs.
__m128i Gather(const std::uint32_t* first, const std::uint32_t* second) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)));
}

} // namespace

namespace span_x87 {

[[SPAN_HOT_STAGE]] void WriteOpaque(RendererContext* context) {
    Opaque<&DepthPassesX87>(context);
}

void WriteOpaqueNoDepth(RendererContext* context) {
    OpaqueNoDepth(context);
}

void WriteAlphaTest(RendererContext* context) {
    AlphaTested<&DepthPassesX87>(context);
}

void WriteTranslucent(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    ForEachPixel(context, LeftRule::Blended, [&](const Pixel& p) {
        if (BiasedPasses(p)) {
            p.zb = p.z;
            p.d = TranslucentX87(s, p.d, p.s);
        }
    });
}

void WriteAlphaTestTranslucent(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    ForEachPixel(context, LeftRule::Blended, [&](const Pixel& p) {
        if (AlphaPasses(p.a) && BiasedPasses(p)) {
            p.zb = p.z;
            p.d = TranslucentX87(s, p.d, p.s);
        }
    });
}

// Even pixels weigh the destination by A + 1, odd ones by A.
void WriteBlend(RendererContext* context) {
    ForEachPixel(context, LeftRule::Blended, [](const Pixel& p) {
        if (!BiasedPasses(p))
            return;
        if ((p.a & kColourMask) == 0) {
            p.d = p.s;
            p.zb = p.z;
            return;
        }
        if (KeepsDestination(p))
            return;
        p.zb = p.z;
        const std::uint32_t extra = (p.x & 1) ? 0 : 1;
        p.d = PerChannel(p.d, 3, [&](int c) {
            return std::int32_t((Channel(p.d, c) * (Channel(p.a, c) + extra)) >> 8) +
                   std::int32_t(Channel(p.s, c));
        });
    });
}

void WriteBlendTranslucent(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    ForEachPixel(context, LeftRule::Blended, [&](const Pixel& p) {
        if (!BiasedPasses(p) || KeepsDestination(p))
            return;
        p.zb = p.z;
        p.d = PerChannel(p.d, 3, [&](int c) {
            const std::uint32_t keep = 255 - s.SourceWeights[255 - Channel(p.a, c)];
            return std::int32_t((Channel(p.d, c) * keep) >> 8) +
                   std::int32_t(s.SourceWeights[Channel(p.s, c)]);
        });
    });
}

} // namespace span_x87

namespace span_sse {

// Four pixels (two pairs) a step from an even x; the odd ends one by one.
void WriteOpaque(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    std::int32_t x = span_lanes::FirstOpaqueColumn(s.Left, s.LeftFraction);
    const auto one = [&](std::int32_t at) {
        const SpanPixelPair& pair = SpanPair(context, at);
        if (DepthPassesSSE(pair.Depth[at & 1], s.DepthRow[at])) {
            s.DestinationRow[at] = pair.Result[at & 1];
            s.DepthRow[at] = pair.Depth[at & 1];
        }
    };
    if (x <= s.Right && (x & 1))
        one(x++);
    for (; x + 3 <= s.Right; x += 4) {
        const SpanPixelPair* pairs = &SpanPair(context, x);
        span_lanes::StoreNearer(s.DestinationRow, s.DepthRow, x,
                                Gather(pairs[0].Depth, pairs[1].Depth),
                                Gather(pairs[0].Result, pairs[1].Result));
    }
    for (; x <= s.Right; ++x)
        one(x);
}

// Nothing reads a long span's pixels again while the frame is drawn, so they go past the
// cache; the stores start at the first 16-byte boundary at an even pixel.
void WriteOpaqueNoDepth(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    std::int32_t x = span_lanes::FirstOpaqueColumn(s.Left, s.LeftFraction);
    if (s.Right - x + 1 < kStreamedSpan) {
        OpaqueNoDepth(context);
        return;
    }
    const auto one = [&](std::int32_t at) {
        s.DestinationRow[at] = SpanPair(context, at).Result[at & 1];
    };
    for (;
         x <= s.Right && ((x & 1) || (reinterpret_cast<std::uintptr_t>(s.DestinationRow + x) & 15));
         ++x)
        one(x);
    for (; x + 3 <= s.Right; x += 4) {
        const SpanPixelPair* pairs = &SpanPair(context, x);
        _mm_stream_si128(reinterpret_cast<__m128i*>(s.DestinationRow + x),
                         Gather(pairs[0].Result, pairs[1].Result));
    }
    for (; x <= s.Right; ++x)
        one(x);
}

void WriteAlphaTest(RendererContext* context) {
    AlphaTested<&DepthPassesSSE>(context);
}

void WriteTranslucent(RendererContext* context) {
    const std::uint32_t t = context->Span.Transparency;
    ForEachPixel(context, LeftRule::Blended, [t](const Pixel& p) {
        if (DepthPassesSSE(p.z, p.zb)) {
            p.zb = p.z;
            p.d = TranslucentSSE(p.d, p.s, t);
        }
    });
}

void WriteTranslucentNoDepth(RendererContext* context) {
    const std::uint32_t t = context->Span.Transparency;
    ForEachPixel(context, LeftRule::Blended,
                 [t](const Pixel& p) { p.d = TranslucentSSE(p.d, p.s, t); });
}

void WriteAlphaTestTranslucent(RendererContext* context) {
    const std::uint32_t t = context->Span.Transparency;
    ForEachPixel(context, LeftRule::Blended, [t](const Pixel& p) {
        if (AlphaPasses(p.a) && DepthPassesSSE(p.z, p.zb)) {
            p.zb = p.z;
            p.d = TranslucentSSE(p.d, p.s, t);
        }
    });
}

void WriteBlend(RendererContext* context) {
    ForEachPixel(context, LeftRule::Blended, [](const Pixel& p) {
        if (!DepthPassesSSE(p.z, p.zb))
            return;
        if (AddsSomething(p))
            p.zb = p.z;
        p.d = BlendSSE(p.d, p.a, p.s, 0);
    });
}

void WriteBlendNoDepth(RendererContext* context) {
    ForEachPixel(context, LeftRule::Blended,
                 [](const Pixel& p) { p.d = BlendSSE(p.d, p.a, p.s, 1); });
}

// Coplanar layers over an opaque surface pass; the depth stays the surface's.
void WriteBlendKeepDepth(RendererContext* context) {
    ForEachPixel(context, LeftRule::Blended, [](const Pixel& p) {
        if (std::int32_t(p.z) < std::int32_t(p.zb) + kKeepDepthTolerance)
            p.d = BlendSSE(p.d, p.a, p.s, 0);
    });
}

void WriteBlendTranslucent(RendererContext* context) {
    const std::uint32_t t = context->Span.Transparency;
    ForEachPixel(context, LeftRule::Blended, [t](const Pixel& p) {
        if (!DepthPassesSSE(p.z, p.zb))
            return;
        if (AddsSomething(p))
            p.zb = p.z;
        p.d = BlendTranslucentSSE(p.d, p.a, p.s, t);
    });
}

} // namespace span_sse
