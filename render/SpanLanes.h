// Lane helpers the SSE shade and write stages share with the span driver that runs the
// plain shade and the opaque write in one pass: the colour accumulators' read-out, the
// depths of a span stepped one pair at a time, and the depth-tested store of four pixels.
#pragma once

#include <cstdint>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace span_lanes {

// The SSE drivers keep the 8.7 accumulators this much below the colour.
constexpr std::int16_t kColourBias = 0x2000;

// Lanes wrap when stepped (so stepping back before the span start and forward again is
// exact) and saturate when read.
inline __m128i ReadColours(__m128i accumulators) {
    return _mm_srai_epi16(_mm_adds_epi16(accumulators, _mm_set1_epi16(kColourBias)), 7);
}

// Opaque stages draw a span's left pixel unless the edge lies well inside it.
constexpr std::uint32_t kFullLeftFraction = 0x100;
inline std::int32_t FirstOpaqueColumn(std::int32_t left, std::uint32_t leftFraction) {
    return left + (leftFraction > kFullLeftFraction ? 1 : 0);
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The depths scale / q of a span's pixels from its pair start on. q steps one pair at a
// time (each lane adds two pixel steps), so every pixel's q is the same sum however many
// pairs a call takes.
class PairDepths {
public:
    PairDepths(float rowQ, float dq, float scale, std::int32_t pairStart)
        : PairDepths(rowQ, dq, _mm_setr_ps(2 * dq, 2 * dq, 0, 0), _mm_set1_ps(scale), pairStart) {}
    // The same with the pair step (2 dq, 2 dq, 0, 0) and the scale in every lane made once
    // for many spans.
    PairDepths(float rowQ, float dq, __m128 pairStep, __m128 scale, std::int32_t pairStart)
        : pairStep_(pairStep), scale_(scale) {
        const float start = rowQ + float(pairStart) * dq;
        q_ = _mm_setr_ps(start, start + dq, 1, 1);
    }
    // The next two pairs' four depths, in one division.
    __m128 Four() {
        const __m128 next = _mm_add_ps(q_, pairStep_);
        const __m128 depth = _mm_div_ps(scale_, _mm_movelh_ps(q_, next));
        q_ = _mm_add_ps(next, pairStep_);
        return depth;
    }
    // The next pair's two depths in the low lanes.
    __m128 Two() const { return _mm_div_ps(scale_, q_); }

private:
    __m128 q_, pairStep_, scale_;
};

// Four pixels from x on take colour and depth where their depth is below the depth row's
// (and, given a lane mask, where its lane is set; the others are written back unchanged).
inline void StoreNearer(std::uint32_t* destinationRow, std::uint32_t* depthRow, std::int32_t x,
                        __m128i z, __m128i colour, __m128i lanes = _mm_set1_epi32(-1)) {
    auto* depthAt = reinterpret_cast<__m128i*>(depthRow + x);
    auto* destinationAt = reinterpret_cast<__m128i*>(destinationRow + x);
    const __m128i zb = _mm_loadu_si128(depthAt);
    const __m128i pass = _mm_and_si128(lanes, _mm_cmplt_epi32(z, zb));
    _mm_storeu_si128(depthAt, Select(pass, z, zb));
    _mm_storeu_si128(destinationAt, Select(pass, colour, _mm_loadu_si128(destinationAt)));
}

} // namespace span_lanes
