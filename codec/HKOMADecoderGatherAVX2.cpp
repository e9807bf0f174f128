// The key-frame colour store into three-byte pixels two macroblocks a register: each 128-bit
// half converts one macroblock's run of 16 pixels with the SSE2 routine's steps (all of them
// stay within their half), and a byte shuffle drops each pixel's fourth byte. Built for AVX2
// alone; called only where the processor has it.
#include "codec/HKOMADecoderLossy.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define KMW_AVX2 __attribute__((target("avx2")))

namespace {

constexpr std::size_t kMacroBlockBytes = 1024;
constexpr int kSide = 16;

// The 16 bytes at `at` of this macroblock and of the next one.
KMW_AVX2 inline __m256i LoadPair(const std::uint8_t* at) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kMacroBlockBytes)), 1);
}

KMW_AVX2 inline void TransposeLanes(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    const __m256i ab0 = _mm256_unpacklo_epi32(a, b), ab1 = _mm256_unpackhi_epi32(a, b);
    const __m256i cd0 = _mm256_unpacklo_epi32(c, d), cd1 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(ab0, cd0);
    b = _mm256_unpackhi_epi64(ab0, cd0);
    c = _mm256_unpacklo_epi64(ab1, cd1);
    d = _mm256_unpackhi_epi64(ab1, cd1);
}

// Doubled bytes ((b << 8) | b) to the bytes' signed values.
KMW_AVX2 inline __m256i SignedWords(__m256i doubled) {
    return _mm256_srai_epi16(doubled, 8);
}

// Both macroblocks' runs of 16 grouped (or planar) pixels to B, G, R bytes saturated to
// unsigned, four pixels a half (B, G, R, A each), as the SSE2 conversion gives them.
KMW_AVX2 inline void ConvertRunPair(const std::uint8_t* grouped, bool planar, __m256i out[4]) {
    __m256i y = LoadPair(grouped), u = LoadPair(grouped + 16), v = LoadPair(grouped + 32),
            a = LoadPair(grouped + 48);
    if (!planar)
        TransposeLanes(y, u, v, a);
    __m256i colours[3][2];
    for (int half = 0; half < 2; ++half) {
        const __m256i y8 = half ? _mm256_unpackhi_epi8(y, y) : _mm256_unpacklo_epi8(y, y);
        const __m256i luma = _mm256_srli_epi16(y8, 8);
        const __m256i cu =
            SignedWords(half ? _mm256_unpackhi_epi8(u, u) : _mm256_unpacklo_epi8(u, u));
        const __m256i cv =
            SignedWords(half ? _mm256_unpackhi_epi8(v, v) : _mm256_unpacklo_epi8(v, v));
        const __m256i u3 = _mm256_add_epi16(cu, _mm256_add_epi16(cu, cu));
        const __m256i v3 = _mm256_add_epi16(cv, _mm256_add_epi16(cv, cv));
        const __m256i u7 = _mm256_sub_epi16(_mm256_slli_epi16(cu, 3), cu);
        colours[0][half] = _mm256_add_epi16(luma, _mm256_srai_epi16(u7, 2));
        colours[1][half] = _mm256_sub_epi16(
            luma, _mm256_srai_epi16(_mm256_add_epi16(u3, _mm256_add_epi16(v3, v3)), 3));
        colours[2][half] = _mm256_add_epi16(luma, _mm256_srai_epi16(v3, 1));
    }
    __m256i bytes[3];
    for (int c = 0; c < 3; ++c)
        bytes[c] = _mm256_packus_epi16(colours[c][0], colours[c][1]);
    const __m256i bgLow = _mm256_unpacklo_epi8(bytes[0], bytes[1]);
    const __m256i bgHigh = _mm256_unpackhi_epi8(bytes[0], bytes[1]);
    const __m256i raLow = _mm256_unpacklo_epi8(bytes[2], a);
    const __m256i raHigh = _mm256_unpackhi_epi8(bytes[2], a);
    out[0] = _mm256_unpacklo_epi16(bgLow, raLow);
    out[1] = _mm256_unpackhi_epi16(bgLow, raLow);
    out[2] = _mm256_unpacklo_epi16(bgHigh, raHigh);
    out[3] = _mm256_unpackhi_epi16(bgHigh, raHigh);
}

// Averages of signed bytes, rounded up, through their offset forms.
KMW_AVX2 inline __m256i AverageSigned(__m256i a, __m256i b) {
    const __m256i offset = _mm256_set1_epi8(char(0x80));
    return _mm256_xor_si256(
        _mm256_avg_epu8(_mm256_xor_si256(a, offset), _mm256_xor_si256(b, offset)), offset);
}

} // namespace

namespace hkomalossy {

// Each 128-bit half takes one output row through the SSE2 routine's steps: the row of the
// two blocks' samples, and its average with the next one.
KMW_AVX2 void UpsampleInterpolatedAVX2(const std::uint8_t* blockU, const std::uint8_t* blockV,
                                       __m128i rowsU[16], __m128i rowsV[16]) {
    const auto rowOf = [&](int k) {
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockU + 8 * k)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockV + 8 * k)));
    };
    const __m256i lasts = _mm256_set_epi32(int(0xFF000000u), 0, int(0xFF000000u), 0,
                                           int(0xFF000000u), 0, int(0xFF000000u), 0);
    __m128i row = rowOf(0);
    for (int k = 0; k < 8; ++k) {
        const __m128i next = k < 7 ? rowOf(k + 1) : row;
        const __m128i below = _mm256_castsi256_si128(
            AverageSigned(_mm256_castsi128_si256(row), _mm256_castsi128_si256(next)));
        const __m256i samples =
            _mm256_inserti128_si256(_mm256_castsi128_si256(row), below, 1);
        const __m256i after =
            _mm256_or_si256(_mm256_srli_epi64(samples, 8), _mm256_and_si256(samples, lasts));
        const __m256i averages = AverageSigned(samples, after);
        const __m256i u = _mm256_unpacklo_epi8(samples, averages);
        const __m256i v = _mm256_unpackhi_epi8(samples, averages);
        rowsU[2 * k] = _mm256_castsi256_si128(u);
        rowsU[2 * k + 1] = _mm256_extracti128_si256(u, 1);
        rowsV[2 * k] = _mm256_castsi256_si128(v);
        rowsV[2 * k + 1] = _mm256_extracti128_si256(v, 1);
        row = next;
    }
}

KMW_AVX2 int StoreRunPairs24AVX2(const std::uint8_t* grouped, std::uint8_t* out, int columns,
                                 bool planar) {
    // Each half's twelve bytes first, then four spare ones the next store overwrites.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1,
                                             -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1,
                                             -1, -1);
    int x = 0;
    // Room for both macroblocks' stores, the last one's four spare bytes too.
    for (; (columns - x) * 3 >= 2 * kSide * 3 + 4; x += 2 * kSide) {
        __m256i pixels[4];
        if (planar)
            ConvertRunPair(grouped, true, pixels);
        else
            ConvertRunPair(grouped, false, pixels);
        for (int i = 0; i < 4; ++i)
            pixels[i] = _mm256_shuffle_epi8(pixels[i], squeeze);
        for (int i = 0; i < 4; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * i),
                             _mm256_castsi256_si128(pixels[i]));
        for (int i = 0; i < 4; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kSide * 3 + 12 * i),
                             _mm256_extracti128_si256(pixels[i], 1));
        grouped += 2 * kMacroBlockBytes;
        out += 2 * kSide * 3;
    }
    return x;
}

} // namespace hkomalossy
