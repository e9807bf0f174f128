// Doubles worked on two or four at once by the SSE2 instructions. Every operation rounds
// each lane exactly as the same operation on one double does, so lighting code written once
// over `double` and over lanes gives bit-identical results lane by lane.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <immintrin.h>

namespace lighting {

constexpr int kBlock = 4;

// 2 x N lanes, a register per pair.
template <int N> struct DoubleLanes {
    static constexpr int kCount = 2 * N, kPairs = N;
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
    __m128d Pair(int i) const { return pair[i]; }
    // Lanes of all bits set where `masks` holds -1.
    static DoubleLanes FromMasks(const std::int64_t* masks) {
        DoubleLanes d;
        for (int i = 0; i < kPairs; ++i)
            d.pair[i] = _mm_loadu_pd(reinterpret_cast<const double*>(masks + 2 * i));
        return d;
    }
    // The first kCount floats as doubles.
    static DoubleLanes Widen(__m128 f) {
        DoubleLanes d;
        d.pair[0] = _mm_cvtps_pd(f);
        if constexpr (kPairs > 1)
            d.pair[1] = _mm_cvtps_pd(_mm_movehl_ps(f, f));
        return d;
    }
    // The lanes rounded to floats, in the first kCount of four.
    __m128 Narrow() const {
        const __m128 low = _mm_cvtpd_ps(pair[0]);
        if constexpr (kPairs > 1)
            return _mm_movelh_ps(low, _mm_cvtpd_ps(pair[1]));
        return low;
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
DOUBLE_LANES_BINARY(operator^, _mm_xor_pd)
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
// Bit k set where lane k of the mask is.
template <int N> inline int MaskBits(DoubleLanes<N> mask) {
    int bits = 0;
    for (int i = 0; i < N; ++i)
        bits |= _mm_movemask_pd(mask.pair[i]) << (2 * i);
    return bits;
}
// Masks: every bit of a lane set where its sign bit is (std::signbit, NaN too).
template <int N>
inline DoubleLanes<N> SignMask(DoubleLanes<N> a) {
    return EachPair(a, [](__m128d x) {
        const __m128i high = _mm_shuffle_epi32(_mm_castpd_si128(x), _MM_SHUFFLE(3, 3, 1, 1));
        return _mm_castsi128_pd(_mm_srai_epi32(high, 31));
    });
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

// Whether the processor has AVX2 (with its registers saved by the system), so that routines
// built for it may run: four lanes in one register, an instruction where Double4 takes two,
// and each lane rounded exactly as Double4 rounds it. Tests turn them off to hold the two alike.
namespace detail {
extern std::atomic<bool> wideLanes;
}
inline bool WideLanes() {
    return detail::wideLanes.load(std::memory_order_relaxed);
}
void SetWideLanes(bool on);
#define KMW_WIDE_LANES gnu::target("avx2")

// Double4's lanes in one register. Only routines built with KMW_WIDE_LANES may call these
// (they are inlined there), and only where WideLanes() holds.
struct Quad {
    static constexpr int kCount = 4, kPairs = 2;
    __m256d v;

    Quad() = default;
    [[KMW_WIDE_LANES]] Quad(double value) : v(_mm256_set1_pd(value)) {}
    [[KMW_WIDE_LANES]] explicit Quad(__m256d lanes) : v(lanes) {}
    [[KMW_WIDE_LANES]] void Store(double* lanes) const { _mm256_storeu_pd(lanes, v); }
    [[KMW_WIDE_LANES]] __m128d Pair(int i) const {
        return i == 0 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
    }
    [[KMW_WIDE_LANES]] static Quad FromMasks(const std::int64_t* masks) {
        return Quad(_mm256_loadu_pd(reinterpret_cast<const double*>(masks)));
    }
    [[KMW_WIDE_LANES]] static Quad Widen(__m128 f) { return Quad(_mm256_cvtps_pd(f)); }
    [[KMW_WIDE_LANES]] __m128 Narrow() const { return _mm256_cvtpd_ps(v); }
};

#define QUAD_BINARY(name, expression)                                                              \
    [[KMW_WIDE_LANES]] inline Quad name(Quad a, Quad b) {                                          \
        return Quad(expression);                                                                   \
    }
QUAD_BINARY(operator+, _mm256_add_pd(a.v, b.v))
QUAD_BINARY(operator-, _mm256_sub_pd(a.v, b.v))
QUAD_BINARY(operator*, _mm256_mul_pd(a.v, b.v))
QUAD_BINARY(operator/, _mm256_div_pd(a.v, b.v))
QUAD_BINARY(Min, _mm256_min_pd(a.v, b.v))
QUAD_BINARY(Max, _mm256_max_pd(a.v, b.v))
// The ordered, signalling forms of the two-lane comparisons (false for NaN).
QUAD_BINARY(AtLeast, _mm256_cmp_pd(a.v, b.v, _CMP_GE_OS))
QUAD_BINARY(Below, _mm256_cmp_pd(a.v, b.v, _CMP_LT_OS))
QUAD_BINARY(operator&, _mm256_and_pd(a.v, b.v))
QUAD_BINARY(operator|, _mm256_or_pd(a.v, b.v))
QUAD_BINARY(AndNot, _mm256_andnot_pd(a.v, b.v))
QUAD_BINARY(operator^, _mm256_xor_pd(a.v, b.v))
#undef QUAD_BINARY

[[KMW_WIDE_LANES]] inline Quad Sqrt(Quad a) {
    return Quad(_mm256_sqrt_pd(a.v));
}
[[KMW_WIDE_LANES]] inline Quad Abs(Quad a) {
    return Quad(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v));
}
[[KMW_WIDE_LANES]] inline bool None(Quad mask) {
    return _mm256_movemask_pd(mask.v) == 0;
}
[[KMW_WIDE_LANES]] inline int MaskBits(Quad mask) {
    return _mm256_movemask_pd(mask.v);
}
[[KMW_WIDE_LANES]] inline Quad SignMask(Quad a) {
    const __m256i high = _mm256_shuffle_epi32(_mm256_castpd_si256(a.v), _MM_SHUFFLE(3, 3, 1, 1));
    return Quad(_mm256_castsi256_pd(_mm256_srai_epi32(high, 31)));
}
[[KMW_WIDE_LANES]] inline Quad RoundLanes(Quad a) {
    return Quad(_mm256_cvtepi32_pd(_mm256_cvtpd_epi32(a.v)));
}
[[KMW_WIDE_LANES]] inline Quad TruncateLanes(Quad a) {
    return Quad(_mm256_cvtepi32_pd(_mm256_cvttpd_epi32(a.v)));
}

} // namespace lighting
