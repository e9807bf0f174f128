// The fixed-point inverse DCT of the lossy decoder's fast path: two passes of 16-bit
// products summed in 32 bits (wrapping, as the multiply-adds do), shifted and saturated.
#include "codec/HKOMADecoderLossy.h"

#include <emmintrin.h>

namespace {

void Transpose8x8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// out[j][r] = sat16((sum over k < terms of in[r][k] * T[j][k]) >> shift): the input's
// columns, taken in pairs, meet each output row's factors in pairs.
void Pass(const std::int16_t* in, std::int16_t* out, int terms, int shift) {
    __m128i column[8];
    for (int r = 0; r < 8; ++r)
        column[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r));
    Transpose8x8(column);
    __m128i low[4], high[4];
    for (int k = 0; k < terms; k += 2) {
        low[k / 2] = _mm_unpacklo_epi16(column[k], column[k + 1]);
        high[k / 2] = _mm_unpackhi_epi16(column[k], column[k + 1]);
    }
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int j = 0; j < 8; ++j) {
        __m128i sumLow = _mm_setzero_si128(), sumHigh = _mm_setzero_si128();
        for (int k = 0; k < terms; k += 2) {
            const __m128i factors =
                _mm_set1_epi32(int(std::uint16_t(InverseDCTTable[j][k]) |
                                   std::uint32_t(std::uint16_t(InverseDCTTable[j][k + 1])) << 16));
            sumLow = _mm_add_epi32(sumLow, _mm_madd_epi16(low[k / 2], factors));
            sumHigh = _mm_add_epi32(sumHigh, _mm_madd_epi16(high[k / 2], factors));
        }
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + 8 * j),
            _mm_packs_epi32(_mm_sra_epi32(sumLow, count), _mm_sra_epi32(sumHigh, count)));
    }
}

} // namespace

namespace hkomalossy {

void InverseDCTFixed(std::int16_t* block, int terms, int rowShift, int columnShift) {
    alignas(16) std::int16_t temporary[64];
    Pass(block, temporary, terms, rowShift);
    Pass(temporary, block, terms, columnShift);
}

} // namespace hkomalossy
