// The SSE2 forms of the difference frames' row kernels: the one-row predictions (16 bytes at a
// time, the rounded averages by pavgb) and the addition of a grouped difference row to the
// prediction, four pixels at a time in 16-bit lanes. Both give the plain forms' bytes.
#include "codec/HKOMADecoder.h"

#include <emmintrin.h>

namespace {

constexpr int kRowBytes = 64;

__m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void Store(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Bytes i ... i + 15 of the row's right neighbours: the next pixel's, or on the picture's last
// column the 16th pixel's own.
__m128i RightOf(const std::uint8_t* row, int i, bool edge) {
    if (edge && i == kRowBytes - 16)
        return _mm_shuffle_epi32(Load(row + i), _MM_SHUFFLE(3, 3, 2, 1));
    return Load(row + i + 4);
}

// Each byte halved, rounding down.
__m128i Halved(__m128i v) {
    return _mm_and_si128(_mm_srli_epi16(v, 1), _mm_set1_epi8(0x7F));
}

template <int Half> __m128i Rounded(const std::uint8_t* p, const std::uint8_t* q, bool edge, int i) {
    const __m128i a = Load(p + i);
    if constexpr (Half == 0)
        return a;
    else if constexpr (Half == 1)
        return _mm_avg_epu8(a, RightOf(p, i, edge));
    else if constexpr (Half == 2)
        return _mm_avg_epu8(a, Load(q + i));
    else
        return _mm_avg_epu8(_mm_avg_epu8(a, RightOf(p, i, edge)),
                            _mm_avg_epu8(Load(q + i), RightOf(q, i, edge)));
}

template <int Half> __m128i Shifted(const std::uint8_t* p, const std::uint8_t* q, bool edge, int i) {
    const __m128i a = Load(p + i);
    if constexpr (Half == 0)
        return a;
    else if constexpr (Half == 1)
        return _mm_add_epi8(Halved(a), Halved(RightOf(p, i, edge)));
    else
        return _mm_add_epi8(Halved(a), Halved(Load(q + i)));
}

template <int Half>
void PredictRounded(const std::uint8_t* p, const std::uint8_t* q, bool edge, std::uint8_t* out) {
    for (int i = 0; i < kRowBytes; i += 16)
        Store(out + i, Rounded<Half>(p, q, edge, i));
}

template <int Half>
void PredictShifted(const std::uint8_t* p, const std::uint8_t* q, bool edge, std::uint8_t* out) {
    for (int i = 0; i < kRowBytes; i += 16)
        Store(out + i, Shifted<Half>(p, q, edge, i));
}

template <int Half>
void PredictAveragedIn(const std::uint8_t* p, const std::uint8_t* q, bool edge, std::uint8_t* out) {
    for (int i = 0; i < kRowBytes; i += 16)
        Store(out + i, _mm_avg_epu8(Load(out + i), Rounded<Half>(p, q, edge, i)));
}

// The 16 signed bytes widened: the low eight, then the high eight.
__m128i WidenLow(__m128i v) {
    return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
}
__m128i WidenHigh(__m128i v) {
    return _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
}

// Four predicted pixels at `out` plus twice the differences of one group Y0-3 U0-3 V0-3 A0-3.
void AddGroup(const std::uint8_t* group, std::uint8_t* out) {
    const __m128i bytes = Load(group);
    const __m128i yu = WidenLow(bytes), va = WidenHigh(bytes);
    const __m128i y = _mm_unpacklo_epi64(yu, yu), u = _mm_unpackhi_epi64(yu, yu);
    const __m128i v = _mm_unpacklo_epi64(va, va), a = _mm_unpackhi_epi64(va, va);
    const __m128i u3 = _mm_add_epi16(_mm_add_epi16(u, u), u);
    const __m128i v3 = _mm_add_epi16(_mm_add_epi16(v, v), v);
    const __m128i blue = _mm_add_epi16(y, _mm_srai_epi16(_mm_sub_epi16(_mm_slli_epi16(u, 3), u), 2));
    const __m128i green =
        _mm_sub_epi16(y, _mm_srai_epi16(_mm_add_epi16(u3, _mm_add_epi16(v3, v3)), 3));
    const __m128i red = _mm_add_epi16(y, _mm_srai_epi16(v3, 1));
    // B0 G0 B1 G1 ... and R0 A0 R1 A1 ..., then whole pixels B G R A.
    const __m128i bg = _mm_unpacklo_epi16(blue, green), ra = _mm_unpacklo_epi16(red, a);
    const __m128i first = _mm_unpacklo_epi32(bg, ra), second = _mm_unpackhi_epi32(bg, ra);
    const __m128i zero = _mm_setzero_si128();
    const __m128i predicted = Load(out);
    const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(predicted, zero), _mm_add_epi16(first, first));
    const __m128i high =
        _mm_add_epi16(_mm_unpackhi_epi8(predicted, zero), _mm_add_epi16(second, second));
    Store(out, _mm_packus_epi16(low, high));
}

} // namespace

const HKOMAPredictionRow PredictionRowTableSSE2[HKOMA_PREDICTION_ROUTINES] = {
    PredictRounded<0>,    PredictRounded<1>,    PredictRounded<2>,    PredictRounded<3>,
    PredictShifted<0>,    PredictShifted<1>,    PredictShifted<2>,    PredictShifted<3>,
    PredictAveragedIn<0>, PredictAveragedIn<1>, PredictAveragedIn<2>, PredictAveragedIn<3>,
};

void AddDifferenceRowSSE2(const std::uint8_t* row, int columns, std::uint8_t* out) {
    constexpr int kGroups = 4, kMacroBlockBytes = 1024;
    for (int g = 0; g < columns / 4; ++g)
        AddGroup(row + (g / kGroups) * kMacroBlockBytes + (g % kGroups) * 16, out + 16 * g);
}
