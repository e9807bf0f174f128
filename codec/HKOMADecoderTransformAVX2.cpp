// The fast path's inverse transforms for two independent blocks at once: each 128-bit half of a
// 256-bit register holds one block's vector, and every step (unpacks, multiply-adds, shifts,
// packs, saturating sums) stays within its half, so each block gets exactly what the SSE2
// routines give it. Also the dequantisation sixteen coefficient bytes at a time. Built for
// AVX2 alone; called only where the processor has it.
#include "codec/HKOMADecoderLossy.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>

#define KMW_AVX2 __attribute__((target("avx2")))

namespace {

using hkomalossy::RotationShifts;

// Both blocks' 16-byte vectors at `a` and `b` in one register, and back.
KMW_AVX2 inline __m256i LoadPair(const std::int16_t* a, const std::int16_t* b) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}
KMW_AVX2 inline void StorePair(std::int16_t* a, std::int16_t* b, __m256i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(value, 1));
}
KMW_AVX2 inline void LoadPair8x8(const std::int16_t* a, const std::int16_t* b, __m256i rows[8]) {
    for (int r = 0; r < 8; ++r)
        rows[r] = LoadPair(a + 8 * r, b + 8 * r);
}
KMW_AVX2 inline void StorePair8x8(std::int16_t* a, std::int16_t* b, const __m256i rows[8]) {
    for (int r = 0; r < 8; ++r)
        StorePair(a + 8 * r, b + 8 * r, rows[r]);
}

KMW_AVX2 inline void Transpose8x8(__m256i r[8]) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// p * first + q * second in 16-bit pairs, as one 32-bit word for the multiply-adds.
constexpr std::int32_t Pair(std::int32_t first, std::int32_t second) {
    return std::int32_t(std::uint16_t(first) | std::uint32_t(std::uint16_t(second)) << 16);
}

// The DCT table's factors of output row j for input columns k and k + 1.
struct PairWords {
    std::int32_t pairs[8][4];
    PairWords() {
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; k += 2)
                pairs[j][k / 2] = Pair(InverseDCTTable[j][k], InverseDCTTable[j][k + 1]);
    }
};
const PairWords kPairWords;

// sat16((p * first + q * second, wrapped to 32 bits) >> shift) in every lane.
KMW_AVX2 inline __m256i RotateOut(__m256i p, __m256i q, std::int32_t factors, int shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i pair = _mm256_set1_epi32(factors);
    const __m256i low =
        _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(p, q), pair), count);
    const __m256i high =
        _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(p, q), pair), count);
    return _mm256_packs_epi32(low, high);
}

// sat16(value << shift), through 32 bits.
KMW_AVX2 inline __m256i RaiseSaturated(__m256i value, int shift) {
    if (shift == 0)
        return value;
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i low =
        _mm256_sll_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(value, value), 16), count);
    const __m256i high =
        _mm256_sll_epi32(_mm256_srai_epi32(_mm256_unpackhi_epi16(value, value), 16), count);
    return _mm256_packs_epi32(low, high);
}

KMW_AVX2 inline void RotateOddVectors(__m256i line[8], const RotationShifts& shifts) {
    using hkomalossy::FixedForm;
    using namespace hkomalossy;
    const __m256i a = line[5], d = line[7];
    const __m256i t = RotateOut(a, d, Pair(kS3, kC3), shifts.carried);
    line[7] = RotateOut(d, a, Pair(kS3, -FixedForm::C3), shifts.outermost);
    const __m256i e = RaiseSaturated(line[3], shifts.scaleUp);
    const __m256i t2 = RotateOut(e, t, Pair(kS2, kC2), 15);
    line[5] = RotateOut(t, e, Pair(kS2, -FixedForm::C2), shifts.output);
    const __m256i f = RaiseSaturated(line[1], shifts.scaleUp);
    line[1] = RotateOut(f, t2, Pair(kS1, kC1), shifts.output);
    line[3] = RotateOut(t2, f, Pair(FixedForm::S1, -FixedForm::C1), shifts.output);
}

// floor((a + b) / 2) and floor((a - b) / 2) without leaving 16 bits.
KMW_AVX2 inline __m256i HalfSum(__m256i a, __m256i b) {
    const __m256i one = _mm256_set1_epi16(1);
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(a, 1), _mm256_srai_epi16(b, 1)),
                            _mm256_and_si256(_mm256_and_si256(a, b), one));
}
KMW_AVX2 inline __m256i HalfDifference(__m256i a, __m256i b) {
    const __m256i one = _mm256_set1_epi16(1);
    return _mm256_sub_epi16(_mm256_sub_epi16(_mm256_srai_epi16(a, 1), _mm256_srai_epi16(b, 1)),
                            _mm256_and_si256(_mm256_andnot_si256(a, b), one));
}

// One lapped block's place: its coefficients and its two states.
struct Lapped {
    std::int16_t* block;
    std::int16_t* left;
    std::int16_t* upper;
};

// Steps 1 to 4 over both blocks, leaving their columns in `lines` and the states updated.
KMW_AVX2 inline void UnlapToColumns(const Lapped& a, const Lapped& b, __m256i lines[8]) {
    LoadPair8x8(a.block, b.block, lines);
    RotateOddVectors(lines, hkomalossy::kRowShifts);
    for (int r = 0; r < 8; r += 2) {
        const __m256i twice = _mm256_adds_epi16(lines[r], lines[r]);
        const __m256i a4 = _mm256_adds_epi16(twice, twice);
        const __m256i s = _mm256_adds_epi16(a4, lines[r + 1]);
        const __m256i d = _mm256_subs_epi16(a4, lines[r + 1]);
        const __m256i old = LoadPair(a.upper + r * 8, b.upper + r * 8);
        StorePair(a.upper + r * 8, b.upper + r * 8, s);
        lines[r] = _mm256_adds_epi16(old, d);
        lines[r + 1] = _mm256_subs_epi16(old, d);
    }
    Transpose8x8(lines);
    RotateOddVectors(lines, hkomalossy::kColumnShifts);
    // The left states keep their columns as they are.
    for (int k = 0; k < 8; k += 2) {
        const __m256i s = _mm256_adds_epi16(lines[k], lines[k + 1]);
        const __m256i d = _mm256_subs_epi16(lines[k], lines[k + 1]);
        const __m256i old = LoadPair(a.left + k * 8, b.left + k * 8);
        StorePair(a.left + k * 8, b.left + k * 8, s);
        lines[k] = HalfSum(old, d);
        lines[k + 1] = HalfDifference(old, d);
    }
}

// out[j][r] = sat16((sum over k < terms of in[r][k] * T[j][k]) >> shift) for both blocks.
template <int terms>
KMW_AVX2 inline void Pass(const __m256i column[8], __m256i out[8], __m128i count) {
    __m256i low[4], high[4];
    for (int k = 0; k < terms; k += 2) {
        low[k / 2] = _mm256_unpacklo_epi16(column[k], column[k + 1]);
        high[k / 2] = _mm256_unpackhi_epi16(column[k], column[k + 1]);
    }
    for (int j = 0; j < 8; ++j) {
        const __m256i first = _mm256_set1_epi32(kPairWords.pairs[j][0]);
        __m256i sumLow = _mm256_madd_epi16(low[0], first);
        __m256i sumHigh = _mm256_madd_epi16(high[0], first);
        for (int k = 2; k < terms; k += 2) {
            const __m256i factors = _mm256_set1_epi32(kPairWords.pairs[j][k / 2]);
            sumLow = _mm256_add_epi32(sumLow, _mm256_madd_epi16(low[k / 2], factors));
            sumHigh = _mm256_add_epi32(sumHigh, _mm256_madd_epi16(high[k / 2], factors));
        }
        out[j] =
            _mm256_packs_epi32(_mm256_sra_epi32(sumLow, count), _mm256_sra_epi32(sumHigh, count));
    }
}

KMW_AVX2 inline void PassOfColumns(int terms, const __m256i column[8], __m256i out[8], int shift) {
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

// Whole pairs of lines up to the last one holding a non-zero bit: 0 for nothing.
int PairedExtent(unsigned nonZeroLines) {
    const int extent = 32 - std::countl_zero(nonZeroLines);
    return (extent + 1) & ~1;
}

// What the inverse DCT gives every sample of a block whose only non-zero coefficient is
// `dc`: both passes' sums hold the one product of the table's first column, each saturated
// to 16 bits after its shift.
inline std::int16_t DCLevel(std::int16_t dc, int rowShift, int columnShift) {
    const std::int32_t factor = InverseDCTTable[0][0];
    const std::int32_t row = hkomalossy::Saturate16((dc * factor) >> rowShift);
    return std::int16_t(hkomalossy::Saturate16((row * factor) >> columnShift));
}

// Both blocks as they come out when each holds its DC coefficient alone (either may be 0):
// the first lane of each half of `first`, the first column or row.
KMW_AVX2 inline void StoreDCOnlyPair(__m256i first, std::int16_t* a, std::int16_t* b,
                                     int rowShift, int columnShift) {
    const __m128i levelA = _mm_set1_epi16(
        DCLevel(std::int16_t(_mm256_extract_epi16(first, 0)), rowShift, columnShift));
    const __m128i levelB = _mm_set1_epi16(
        DCLevel(std::int16_t(_mm256_extract_epi16(first, 8)), rowShift, columnShift));
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8 * r), levelA);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * r), levelB);
    }
}

// Whether the first lane of each half of `first` is all that `rest` and `first` hold.
KMW_AVX2 inline bool DCOnly(__m256i first, __m256i rest) {
    const __m256i others = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1,
                                             -1, -1);
    return _mm256_testz_si256(rest, rest) && _mm256_testz_si256(first, others);
}

// The inverse DCT of both blocks from their columns. The passes stop at the last column and
// row that is non-zero in either block: the other's products there are of zeros.
KMW_AVX2 inline void InverseDCTColumns(__m256i column[8], std::int16_t* a, std::int16_t* b,
                                       int terms, int rowShift, int columnShift) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i any = zero;
    unsigned nonZeroColumns = 0;
    for (int k = 0; k < 8; ++k) {
        any = _mm256_or_si256(any, column[k]);
        if (unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(column[k], zero))) != 0xFFFFFFFFu)
            nonZeroColumns |= 1u << k;
    }
    if (!nonZeroColumns) {
        for (int r = 0; r < 8; ++r)
            StorePair(a + 8 * r, b + 8 * r, zero);
        return;
    }
    // One bit a row, zero in both halves.
    const unsigned zeroLanes = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(any, zero)));
    const unsigned zeroBoth = zeroLanes & (zeroLanes >> 16);
    unsigned nonZeroRows = 0;
    for (int r = 0; r < 8; ++r)
        if (!(zeroBoth >> (2 * r) & 1))
            nonZeroRows |= 1u << r;
    if (nonZeroColumns == 1 && nonZeroRows == 1)
        return StoreDCOnlyPair(column[0], a, b, rowShift, columnShift);
    const int rowTerms = std::min(terms, PairedExtent(nonZeroColumns));
    const int columnTerms = std::min(terms, PairedExtent(nonZeroRows));
    __m256i rows[8];
    PassOfColumns(rowTerms, column, rows, rowShift);
    // The row pass's outputs are the columns' inputs once turned.
    Transpose8x8(rows);
    PassOfColumns(columnTerms, rows, column, columnShift);
    StorePair8x8(a, b, column);
}

std::atomic<bool>& WideSwitch() {
    static std::atomic<bool> on{__builtin_cpu_supports("avx2") != 0};
    return on;
}

// Eight bytes' products with the steps their indices name, each shifted by its table's shift.
KMW_AVX2 inline __m256i Scaled(__m128i eight, const std::int32_t* steps, const std::uint16_t* index,
                               __m256i firstShift, __m256i secondShift) {
    const __m256i at =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index)));
    const __m256i product =
        _mm256_mullo_epi32(_mm256_cvtepi8_epi32(eight), _mm256_i32gather_epi32(steps, at, 4));
    const __m256i second = _mm256_cmpgt_epi32(at, _mm256_set1_epi32(63));
    return _mm256_srav_epi32(product, _mm256_blendv_epi8(firstShift, secondShift, second));
}

} // namespace

namespace hkomalossy {

bool WideRegisters() {
    return WideSwitch().load(std::memory_order_relaxed);
}

void SetWideRegisters(bool on) {
    WideSwitch().store(on && __builtin_cpu_supports("avx2"), std::memory_order_relaxed);
}

KMW_AVX2 void InverseDCTFixedPairAVX2(std::int16_t* blockA, std::int16_t* blockB, int terms,
                                      int rowShift, int columnShift) {
    __m256i column[8];
    LoadPair8x8(blockA, blockB, column);
    __m256i rest = column[1];
    for (int r = 2; r < 8; ++r)
        rest = _mm256_or_si256(rest, column[r]);
    const __m256i any = _mm256_or_si256(rest, column[0]);
    if (_mm256_testz_si256(any, any))
        return; // zero in, zero out
    if (DCOnly(column[0], rest))
        return StoreDCOnlyPair(column[0], blockA, blockB, rowShift, columnShift);
    Transpose8x8(column);
    InverseDCTColumns(column, blockA, blockB, terms, rowShift, columnShift);
}

KMW_AVX2 void UnlapInverseDCTFixedPairAVX2(std::int16_t* blockA, std::int16_t* leftA,
                                           std::int16_t* upperA, std::int16_t* blockB,
                                           std::int16_t* leftB, std::int16_t* upperB, int terms,
                                           int rowShift, int columnShift) {
    __m256i column[8];
    UnlapToColumns({blockA, leftA, upperA}, {blockB, leftB, upperB}, column);
    InverseDCTColumns(column, blockA, blockB, terms, rowShift, columnShift);
}

// Every byte of a group with any non-zero one is scaled in eight 32-bit lanes; only the
// non-zero ones are placed.
KMW_AVX2 void DequantizePlacedAVX2(const std::int8_t* bytes, unsigned total,
                                   const std::int32_t* steps, const std::uint16_t* index,
                                   const int shifts[2], const std::uint16_t* places,
                                   std::int16_t* blocks) {
    const __m128i zero = _mm_setzero_si128();
    const __m256i firstShift = _mm256_set1_epi32(shifts[0]);
    const __m256i secondShift = _mm256_set1_epi32(shifts[1]);
    alignas(32) std::int16_t scaled[16];
    for (unsigned base = 0; base < total; base += 16) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + base));
        unsigned nonZero = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(group, zero))) & 0xFFFF;
        if (!nonZero)
            continue;
        // The pack saturates and interleaves the halves' quarters; the permute puts them back.
        const __m256i packed = _mm256_packs_epi32(
            Scaled(group, steps, index + base, firstShift, secondShift),
            Scaled(_mm_srli_si128(group, 8), steps, index + base + 8, firstShift, secondShift));
        _mm256_store_si256(reinterpret_cast<__m256i*>(scaled),
                           _mm256_permute4x64_epi64(packed, 0xD8));
        while (nonZero) {
            const unsigned j = unsigned(std::countr_zero(nonZero));
            nonZero &= nonZero - 1;
            blocks[places[base + j]] = scaled[j];
        }
    }
}

} // namespace hkomalossy
