// Single-pixel and four-pixel kernels shared by the paint context's span routines.
// Pixels are premultiplied BGRA words, blue in the low byte.
#pragma once

#include "image/DAVPixelAccess.h"

#include <cstdint>
#include <emmintrin.h>

namespace painterpixel {

inline std::uint32_t Byte(std::uint32_t p, int i) {
    return (p >> (8 * i)) & 0xFF;
}
inline std::uint32_t Sat(std::uint32_t v) {
    return v > 255 ? 255 : v;
}

// Every byte through a 256-entry table.
inline std::uint32_t MapBytes(std::uint32_t p, const std::uint8_t* table) {
    return table[p & 0xFF] | table[(p >> 8) & 0xFF] << 8 | table[(p >> 16) & 0xFF] << 16 |
           static_cast<std::uint32_t>(table[p >> 24]) << 24;
}

// Every byte times keep / 256 (keep = 256 - t): the arithmetic twin of table A.
inline std::uint32_t FadeBytes(std::uint32_t s, std::uint32_t keep) {
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= (Byte(s, i) * keep >> 8) << (8 * i);
    return out;
}

// Colour bytes of d scaled by f / 256 (f = 256 - source alpha), s added with saturation;
// the alpha of a 32-bit result is 255 - (255 - dA) f / 256.
inline std::uint32_t OverColours(std::uint32_t d, std::uint32_t s, std::uint32_t f) {
    std::uint32_t out = 0;
    for (int i = 0; i < 3; ++i)
        out |= Sat((Byte(d, i) * f >> 8) + Byte(s, i)) << (8 * i);
    return out;
}
inline std::uint32_t Over32(std::uint32_t d, std::uint32_t s) {
    const std::uint32_t f = 256 - (s >> 24);
    return OverColours(d, s, f) | (255 - (((255 - (d >> 24)) * f) >> 8)) << 24;
}

// ---- four pixels at a time ----

inline __m128i Load4(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store4(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Each byte times f / 256, f (0 to 256) given per 16-bit lane.
inline __m128i ScaleBytes(__m128i v, __m128i fLow, __m128i fHigh) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), fLow), 8);
    const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), fHigh), 8);
    return _mm_packus_epi16(low, high);
}

// The 32-bit words of v spread over the four 16-bit lanes of their pixel.
inline void SpreadWords(__m128i v, __m128i& low, __m128i& high) {
    const __m128i pairs = _mm_or_si128(v, _mm_slli_epi32(v, 16));
    low = _mm_unpacklo_epi32(pairs, pairs);
    high = _mm_unpackhi_epi32(pairs, pairs);
}

inline __m128i AlphaMask() {
    return _mm_set1_epi32(static_cast<int>(0xFF000000));
}

// Over32 on four pixels.
inline __m128i Over4(__m128i d, __m128i s) {
    const __m128i alpha = AlphaMask();
    __m128i fLow, fHigh;
    SpreadWords(_mm_sub_epi32(_mm_set1_epi32(256), _mm_srli_epi32(s, 24)), fLow, fHigh);
    // Inverting the destination alpha first makes its lane (255 - dA) f / 256.
    const __m128i t = ScaleBytes(_mm_xor_si128(d, alpha), fLow, fHigh);
    const __m128i colours = _mm_adds_epu8(t, _mm_andnot_si128(alpha, s));
    return _mm_or_si128(_mm_andnot_si128(alpha, colours), _mm_andnot_si128(t, alpha));
}

// Every byte times (256 - t) / 256.
inline __m128i Fade4(__m128i s, __m128i keep) {
    return ScaleBytes(s, keep, keep);
}

// Lanes where mask is set take a, the others b.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Lanes whose depth entry is at least value (unsigned).
inline __m128i DepthPasses(const std::uint32_t* depth, std::uint32_t value) {
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000));
    const __m128i entries = _mm_xor_si128(Load4(depth), bias);
    const __m128i limit = _mm_set1_epi32(static_cast<int>(value ^ 0x80000000));
    return _mm_xor_si128(_mm_cmpgt_epi32(limit, entries), _mm_set1_epi32(-1));
}

inline bool AllZero(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF;
}
inline __m128i OpaqueLanes(__m128i s) {
    return _mm_cmpeq_epi32(_mm_and_si128(s, AlphaMask()), AlphaMask());
}
inline bool AllOpaque(__m128i s) {
    return _mm_movemask_epi8(OpaqueLanes(s)) == 0xFFFF;
}

} // namespace painterpixel
