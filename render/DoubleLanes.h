// Doubles worked on two or four at once by the SSE2 instructions. Every operation rounds
// each lane exactly as the same operation on one double does, so lighting code written once
// over `double` and over lanes gives bit-identical results lane by lane.
#pragma once

#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace lighting {

constexpr int kBlock = 4;

// 2 x kPairs lanes, a register per pair.
template <int kPairs>
struct DoubleLanes {
    static constexpr int kCount = 2 * kPairs;
    __m128d pair[kPairs];

    DoubleLanes() = default;
    // Every lane `value`.
    DoubleLanes(double value) {
        for (__m128d& p : pair)
            p = _mm_set1_pd(value);
    }
    static DoubleLanes Load(const double* lanes) {
        DoubleLanes d;
        for (int i = 0; i < kPairs; ++i)
            d.pair[i] = _mm_loadu_pd(lanes + 2 * i);
        return d;
    }
    void Store(double* lanes) const {
        for (int i = 0; i < kPairs; ++i)
            _mm_storeu_pd(lanes + 2 * i, pair[i]);
    }
};

using Double4 = DoubleLanes<2>;
using Double2 = DoubleLanes<1>;

template <int N, class Op>
inline DoubleLanes<N> EachPair(DoubleLanes<N> a, DoubleLanes<N> b, Op op) {
    DoubleLanes<N> r;
    for (int i = 0; i < N; ++i)
        r.pair[i] = op(a.pair[i], b.pair[i]);
    return r;
}
template <int N, class Op>
inline DoubleLanes<N> EachPair(DoubleLanes<N> a, Op op) {
    DoubleLanes<N> r;
    for (int i = 0; i < N; ++i)
        r.pair[i] = op(a.pair[i]);
    return r;
}

#define DOUBLE_LANES_BINARY(name, intrinsic)                                                       \
    template <int N>                                                                               \
    inline DoubleLanes<N> name(DoubleLanes<N> a, DoubleLanes<N> b) {                               \
        return EachPair(a, b, [](__m128d x, __m128d y) { return intrinsic(x, y); });               \
    }
DOUBLE_LANES_BINARY(operator+, _mm_add_pd)
DOUBLE_LANES_BINARY(operator-, _mm_sub_pd)
DOUBLE_LANES_BINARY(operator*, _mm_mul_pd)
DOUBLE_LANES_BINARY(operator/, _mm_div_pd)
DOUBLE_LANES_BINARY(Min, _mm_min_pd) // b where a is NaN
DOUBLE_LANES_BINARY(Max, _mm_max_pd) // b where a is NaN
// Masks: every bit of a lane set where the comparison holds (never for NaN).
DOUBLE_LANES_BINARY(AtLeast, _mm_cmpge_pd)
DOUBLE_LANES_BINARY(Below, _mm_cmplt_pd)
DOUBLE_LANES_BINARY(operator&, _mm_and_pd)
DOUBLE_LANES_BINARY(operator|, _mm_or_pd)
DOUBLE_LANES_BINARY(AndNot, _mm_andnot_pd) // b where the mask a is clear
#undef DOUBLE_LANES_BINARY

template <int N>
inline DoubleLanes<N> Sqrt(DoubleLanes<N> a) {
    return EachPair(a, [](__m128d x) { return _mm_sqrt_pd(x); });
}
inline double Sqrt(double a) {
    return std::sqrt(a);
}
template <int N>
inline DoubleLanes<N> Abs(DoubleLanes<N> a) {
    return EachPair(a, [](__m128d x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); });
}
// Whether a mask has no lane set.
template <int N>
inline bool None(DoubleLanes<N> mask) {
    int bits = 0;
    for (int i = 0; i < N; ++i)
        bits |= _mm_movemask_pd(mask.pair[i]);
    return bits == 0;
}
// To an integer by the processor's rounding mode or toward zero, for lanes within 32 bits
// (a NaN gives the lowest 32-bit integer).
template <int N>
inline DoubleLanes<N> RoundLanes(DoubleLanes<N> a) {
    return EachPair(a, [](__m128d x) { return _mm_cvtepi32_pd(_mm_cvtpd_epi32(x)); });
}
template <int N>
inline DoubleLanes<N> TruncateLanes(DoubleLanes<N> a) {
    return EachPair(a, [](__m128d x) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)); });
}
// Rounded by the processor's rounding mode; out of range and NaN give the lowest integer.
inline std::int64_t RoundLane(double value) {
    return _mm_cvtsd_si64(_mm_set_sd(value));
}

} // namespace lighting
