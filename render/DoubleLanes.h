// Four doubles worked on at once by the SSE2 instructions. Every operation rounds each lane
// exactly as the same operation on one double does, so lighting code written once over
// `double` and over `Double4` gives bit-identical results lane by lane.
#pragma once

#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace lighting {

constexpr int kBlock = 4;

struct Double4 {
    __m128d lo, hi;

    Double4() = default;
    Double4(__m128d l, __m128d h) : lo(l), hi(h) {}
    // Every lane `value`.
    Double4(double value) : lo(_mm_set1_pd(value)), hi(_mm_set1_pd(value)) {}

    static Double4 Of(double a, double b, double c, double d) {
        return {_mm_set_pd(b, a), _mm_set_pd(d, c)};
    }
    static Double4 Load(const double* lanes) {
        return {_mm_loadu_pd(lanes), _mm_loadu_pd(lanes + 2)};
    }
    void Store(double* lanes) const {
        _mm_storeu_pd(lanes, lo);
        _mm_storeu_pd(lanes + 2, hi);
    }
};

inline Double4 operator+(Double4 a, Double4 b) {
    return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)};
}
inline Double4 operator-(Double4 a, Double4 b) {
    return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)};
}
inline Double4 operator*(Double4 a, Double4 b) {
    return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
}
inline Double4 operator/(Double4 a, Double4 b) {
    return {_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)};
}
inline Double4 Sqrt(Double4 a) {
    return {_mm_sqrt_pd(a.lo), _mm_sqrt_pd(a.hi)};
}
inline double Sqrt(double a) {
    return std::sqrt(a);
}

inline Double4 Min(Double4 a, Double4 b) { // b where a is NaN
    return {_mm_min_pd(a.lo, b.lo), _mm_min_pd(a.hi, b.hi)};
}
inline Double4 Max(Double4 a, Double4 b) { // b where a is NaN
    return {_mm_max_pd(a.lo, b.lo), _mm_max_pd(a.hi, b.hi)};
}
inline Double4 Abs(Double4 a) {
    const __m128d sign = _mm_set1_pd(-0.0);
    return {_mm_andnot_pd(sign, a.lo), _mm_andnot_pd(sign, a.hi)};
}
// Masks: every bit of a lane set where the comparison holds (never for NaN).
inline Double4 AtLeast(Double4 a, Double4 b) {
    return {_mm_cmpge_pd(a.lo, b.lo), _mm_cmpge_pd(a.hi, b.hi)};
}
inline Double4 Below(Double4 a, Double4 b) {
    return {_mm_cmplt_pd(a.lo, b.lo), _mm_cmplt_pd(a.hi, b.hi)};
}
inline Double4 operator&(Double4 a, Double4 b) {
    return {_mm_and_pd(a.lo, b.lo), _mm_and_pd(a.hi, b.hi)};
}
inline Double4 operator|(Double4 a, Double4 b) {
    return {_mm_or_pd(a.lo, b.lo), _mm_or_pd(a.hi, b.hi)};
}
inline Double4 AndNot(Double4 mask, Double4 a) { // a where the mask is clear
    return {_mm_andnot_pd(mask.lo, a.lo), _mm_andnot_pd(mask.hi, a.hi)};
}
// To an integer by the processor's rounding mode or toward zero, for lanes within 32 bits
// (a NaN gives the lowest 32-bit integer).
inline Double4 RoundLanes(Double4 a) {
    return {_mm_cvtepi32_pd(_mm_cvtpd_epi32(a.lo)), _mm_cvtepi32_pd(_mm_cvtpd_epi32(a.hi))};
}
inline Double4 TruncateLanes(Double4 a) {
    return {_mm_cvtepi32_pd(_mm_cvttpd_epi32(a.lo)), _mm_cvtepi32_pd(_mm_cvttpd_epi32(a.hi))};
}
inline Double4 FloorLanes(Double4 a) {
    const Double4 t = TruncateLanes(a);
    return t - (Below(a, t) & Double4(1.0));
}

// Rounded by the processor's rounding mode; out of range and NaN give the lowest integer.
inline std::int64_t RoundLane(double value) {
    return _mm_cvtsd_si64(_mm_set_sd(value));
}

} // namespace lighting
