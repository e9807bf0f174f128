// The fixed-point inverse DCT of the lossy decoder's fast path: two passes of 16-bit
// products summed in 32 bits (wrapping, as the multiply-adds do), shifted and saturated.
#include "codec/HKOMADecoderLossy.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

[[gnu::always_inline]] inline void Transpose8x8(__m128i r[8]) {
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

// The table's factors of output row j for input columns k and k + 1, as the pairs the
// multiply-adds take, made once.
struct PairFactors {
    __m128i pairs[8][4];
    PairFactors() {
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; k += 2)
                pairs[j][k / 2] = _mm_set1_epi32(
                    int(std::uint16_t(InverseDCTTable[j][k]) |
                        std::uint32_t(std::uint16_t(InverseDCTTable[j][k + 1])) << 16));
    }
};
const PairFactors kPairFactors;

// out[j][r] = sat16((sum over k < terms of in[r][k] * T[j][k]) >> shift): the input's
// columns, taken in pairs, meet each output row's factors in pairs. Columns from `terms` on
// are zero or left out, so their products are never formed.
template <int terms>
[[gnu::always_inline]] inline void Pass(__m128i column[8], std::int16_t* out, __m128i count) {
    __m128i low[4], high[4];
    for (int k = 0; k < terms; k += 2) {
        low[k / 2] = _mm_unpacklo_epi16(column[k], column[k + 1]);
        high[k / 2] = _mm_unpackhi_epi16(column[k], column[k + 1]);
    }
    for (int j = 0; j < 8; ++j) {
        __m128i sumLow = _mm_madd_epi16(low[0], kPairFactors.pairs[j][0]);
        __m128i sumHigh = _mm_madd_epi16(high[0], kPairFactors.pairs[j][0]);
        for (int k = 2; k < terms; k += 2) {
            sumLow =
                _mm_add_epi32(sumLow, _mm_madd_epi16(low[k / 2], kPairFactors.pairs[j][k / 2]));
            sumHigh =
                _mm_add_epi32(sumHigh, _mm_madd_epi16(high[k / 2], kPairFactors.pairs[j][k / 2]));
        }
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + 8 * j),
            _mm_packs_epi32(_mm_sra_epi32(sumLow, count), _mm_sra_epi32(sumHigh, count)));
    }
}

[[gnu::always_inline]] inline void Load8x8(const std::int16_t* in, __m128i rows[8]) {
    for (int r = 0; r < 8; ++r)
        rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r));
}

// Terms 2, 4, 6 or 8 through their own unrolled pass, over the block's columns.
[[gnu::always_inline]] inline void PassOfColumns(int terms, __m128i column[8], std::int16_t* out,
                                                 int shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    switch (terms) {
    case 2:
        return Pass<2>(column, out, count);
    case 4:
        return Pass<4>(column, out, count);
    case 6:
        return Pass<6>(column, out, count);
    default:
        return Pass<8>(column, out, count);
    }
}

[[gnu::always_inline]] inline void PassOf(int terms, const std::int16_t* in, std::int16_t* out,
                                          int shift) {
    __m128i column[8];
    Load8x8(in, column);
    Transpose8x8(column);
    PassOfColumns(terms, column, out, shift);
}

// Whole pairs of lines up to the last one holding a non-zero bit: 0 for nothing.
int PairedExtent(unsigned nonZeroLines) {
    const int extent = 32 - std::countl_zero(nonZeroLines);
    return (extent + 1) & ~1;
}

// The inverse DCT of the block whose columns are `column` (column k in column[k]) into
// `block`. Products of zero add nothing, so the passes stop at the last non-zero column
// (rows) and the last non-zero row (columns): most quantised blocks hold only a few
// coefficients at low frequencies.
[[gnu::always_inline]] inline void InverseDCTColumns(__m128i column[8], std::int16_t* block,
                                                     int terms, int rowShift, int columnShift) {
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;
    unsigned nonZeroColumns = 0;
    for (int k = 0; k < 8; ++k) {
        any = _mm_or_si128(any, column[k]);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(column[k], zero)) != 0xFFFF)
            nonZeroColumns |= 1u << k;
    }
    if (!nonZeroColumns) {
        for (int r = 0; r < 8; ++r)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), zero);
        return;
    }
    // One bit a row: the low bit of each 16-bit lane's mask.
    const unsigned zeroLanes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)));
    unsigned nonZeroRows = 0;
    for (int r = 0; r < 8; ++r)
        if (!(zeroLanes >> (2 * r) & 1))
            nonZeroRows |= 1u << r;
    const int rowTerms = std::min(terms, PairedExtent(nonZeroColumns));
    const int columnTerms = std::min(terms, PairedExtent(nonZeroRows));
    alignas(16) std::int16_t temporary[64];
    PassOfColumns(rowTerms, column, temporary, rowShift);
    // The row pass leaves the columns of zero rows zero.
    PassOf(columnTerms, temporary, block, columnShift);
}

} // namespace

namespace hkomalossy {

void InverseDCTFixed(std::int16_t* block, int terms, int rowShift, int columnShift) {
    __m128i column[8];
    Load8x8(block, column);
    __m128i any = column[0];
    for (int r = 1; r < 8; ++r)
        any = _mm_or_si128(any, column[r]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF)
        return; // zero in, zero out
    Transpose8x8(column);
    InverseDCTColumns(column, block, terms, rowShift, columnShift);
}

} // namespace hkomalossy

namespace {

// Pairs of 16-bit factors for the multiply-adds: p * first + q * second.
__m128i FactorPair(std::int32_t first, std::int32_t second) {
    return _mm_set1_epi32(int(std::uint16_t(first) | std::uint32_t(std::uint16_t(second)) << 16));
}

// sat16((p * first + q * second, wrapped to 32 bits) >> shift) in every lane.
[[gnu::always_inline]] inline __m128i RotateOut(__m128i p, __m128i q, __m128i factors, int shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i low = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p, q), factors), count);
    const __m128i high = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p, q), factors), count);
    return _mm_packs_epi32(low, high);
}

// sat16(value << shift), through 32 bits.
[[gnu::always_inline]] inline __m128i RaiseSaturated(__m128i value, int shift) {
    if (shift == 0)
        return value;
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i low = _mm_sll_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(value, value), 16), count);
    const __m128i high = _mm_sll_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(value, value), 16), count);
    return _mm_packs_epi32(low, high);
}

// The fixed form's rotations of lines 1, 3, 5 and 7, eight positions a vector.
[[gnu::always_inline]] inline void RotateOddVectors(__m128i line[8], const hkomalossy::RotationShifts& shifts) {
    using hkomalossy::FixedForm;
    using namespace hkomalossy;
    const __m128i a = line[5], d = line[7];
    const __m128i t = RotateOut(a, d, FactorPair(kS3, kC3), shifts.carried);
    line[7] = RotateOut(d, a, FactorPair(kS3, -FixedForm::C3), shifts.outermost);
    const __m128i e = RaiseSaturated(line[3], shifts.scaleUp);
    const __m128i t2 = RotateOut(e, t, FactorPair(kS2, kC2), 15);
    line[5] = RotateOut(t, e, FactorPair(kS2, -FixedForm::C2), shifts.output);
    const __m128i f = RaiseSaturated(line[1], shifts.scaleUp);
    line[1] = RotateOut(f, t2, FactorPair(kS1, kC1), shifts.output);
    line[3] = RotateOut(t2, f, FactorPair(FixedForm::S1, -FixedForm::C1), shifts.output);
}

// floor((a + b) / 2) and floor((a - b) / 2) without leaving 16 bits.
__m128i HalfSum(__m128i a, __m128i b) {
    const __m128i one = _mm_set1_epi16(1);
    return _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                         _mm_and_si128(_mm_and_si128(a, b), one));
}
__m128i HalfDifference(__m128i a, __m128i b) {
    const __m128i one = _mm_set1_epi16(1);
    return _mm_sub_epi16(_mm_sub_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                         _mm_and_si128(_mm_andnot_si128(a, b), one));
}

// Steps 1 to 4 over the block, leaving its columns in `lines` (column k in lines[k])
// and the states updated.
[[gnu::always_inline]] inline void UnlapToColumns(const std::int16_t* block,
                                                  std::int16_t* leftState,
                                                  std::int16_t* upperState, __m128i lines[8]) {
    Load8x8(block, lines);
    RotateOddVectors(lines, hkomalossy::kRowShifts);
    for (int r = 0; r < 8; r += 2) {
        auto* upper = reinterpret_cast<__m128i*>(upperState + r * 8);
        const __m128i twice = _mm_adds_epi16(lines[r], lines[r]);
        const __m128i a4 = _mm_adds_epi16(twice, twice);
        const __m128i s = _mm_adds_epi16(a4, lines[r + 1]), d = _mm_subs_epi16(a4, lines[r + 1]);
        const __m128i old = _mm_loadu_si128(upper);
        _mm_storeu_si128(upper, s);
        lines[r] = _mm_adds_epi16(old, d);
        lines[r + 1] = _mm_subs_epi16(old, d);
    }
    // The columns as vectors; the left state keeps its columns as they are.
    Transpose8x8(lines);
    RotateOddVectors(lines, hkomalossy::kColumnShifts);
    for (int k = 0; k < 8; k += 2) {
        auto* left = reinterpret_cast<__m128i*>(leftState + k * 8);
        const __m128i s = _mm_adds_epi16(lines[k], lines[k + 1]);
        const __m128i d = _mm_subs_epi16(lines[k], lines[k + 1]);
        const __m128i old = _mm_loadu_si128(left);
        _mm_storeu_si128(left, s);
        lines[k] = HalfSum(old, d);
        lines[k + 1] = HalfDifference(old, d);
    }
}

} // namespace

namespace hkomalossy {

void UnlapFixedSSE2(std::int16_t* block, std::int16_t* leftState, std::int16_t* upperState) {
    __m128i rows[8];
    UnlapToColumns(block, leftState, upperState, rows);
    Transpose8x8(rows);
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), rows[r]);
}

void UnlapInverseDCTFixedSSE2(std::int16_t* block, std::int16_t* leftState,
                              std::int16_t* upperState, int terms, int rowShift,
                              int columnShift) {
    // The unlapped block's columns go straight into the row pass.
    __m128i column[8];
    UnlapToColumns(block, leftState, upperState, column);
    InverseDCTColumns(column, block, terms, rowShift, columnShift);
}

} // namespace hkomalossy
