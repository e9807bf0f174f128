/*
 * Works through float arrays in groups of eight with SSE and hands what is left, fewer than eight
 * values, to the plain loop of the same operation, so both must round and clamp alike. Most public
 * functions read the enabled processor bits on each call and pick one path. QuantizeToSignedBytes
 * and LargestProduct instead run their paths one after another over a shared index: AVX2 first,
 * then SSE, then single values. Between calls only the AVX2 flag read at start-up is kept.
 */
#include "codec/FloatKernels.h"

#include "runtime/ProcessorSupport.h"

#include <cmath>

#include <emmintrin.h>
#include <immintrin.h>

namespace {

bool ChoosesSSE() {
    return GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
}

// Clamped before the conversion, so that no value is out of the integer's range.
template <class Integer> Integer RoundClamped(float value, float low, float high) {
    // Without this test std::fmax would drop the NaN and return low, so signed bytes would get
    // -128 instead of 0.
    if (std::isnan(value))
        return 0;
    // std::lrint follows the current rounding mode, as _mm_cvtps_epi32 does, so both paths agree
    // on ties: in the default mode 2.5 gives 2 and 3.5 gives 4.
    return static_cast<Integer>(std::lrint(std::fmin(std::fmax(value, low), high)));
}

// NaN lanes become 0, the others are clamped to [low, high], then rounded to integers.
inline __m128i RoundClamped4(__m128 v, __m128 low, __m128 high) {
    // A NaN is not ordered even with itself, so its mask lane is all zero bits and the AND leaves
    // 0. This has to come before the clamp, where _mm_max_ps would turn a NaN into low.
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, low), high));
}

// Eight values to eight bytes through two clamped, rounded groups of four.
inline __m128i EightToWords(const float* in, __m128 low, __m128 high) {
    const __m128i a = RoundClamped4(_mm_loadu_ps(in), low, high);
    const __m128i b = RoundClamped4(_mm_loadu_ps(in + 4), low, high);
    // Both groups are already within the bounds of a byte, so this signed pack to 16 bits only
    // narrows. The eight lanes keep the input order, and the caller packs them once more to bytes.
    return _mm_packs_epi32(a, b);
}

} // namespace

void ScaleVectorPlain(float* array, float factor, int count) {
    for (int i = 0; i < count; ++i)
        array[i] *= factor;
}

void ScaleVectorSSE(float* array, float factor, int count) {
    const __m128 f = _mm_set1_ps(factor);
    int i = 0;
    // Loads and stores take any address, so the array need not be aligned. With count 19, two
    // rounds take 16 values and the plain loop the last 3; a count below 8 goes to the plain loop
    // whole.
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_ps(array + i, _mm_mul_ps(_mm_loadu_ps(array + i), f));
        _mm_storeu_ps(array + i + 4, _mm_mul_ps(_mm_loadu_ps(array + i + 4), f));
    }
    ScaleVectorPlain(array + i, factor, count - i);
}

void MultiplyVectorsPlain(float* array, const float* factors, int count) {
    for (int i = 0; i < count; ++i)
        array[i] *= factors[i];
}

void MultiplyVectorsSSE(float* array, const float* factors, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_ps(array + i, _mm_mul_ps(_mm_loadu_ps(array + i), _mm_loadu_ps(factors + i)));
        _mm_storeu_ps(array + i + 4,
                      _mm_mul_ps(_mm_loadu_ps(array + i + 4), _mm_loadu_ps(factors + i + 4)));
    }
    MultiplyVectorsPlain(array + i, factors + i, count - i);
}

void FloatToSample16(std::int16_t* out, int stride, const float* in, int count) {
    // The stride counts samples, not bytes: with stride 2, in[3] goes to out[6] and out[7] is left
    // alone, which fills one channel of interleaved stereo.
    for (int i = 0; i < count; ++i)
        out[static_cast<long>(i) * stride] = RoundClamped<std::int16_t>(in[i], -32768.f, 32767.f);
}

void UnsignedBytesToFloatsPlain(float* out, const std::uint8_t* in, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = in[i];
}

void SignedBytesToFloatsPlain(float* out, const std::int8_t* in, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = in[i];
}

void FloatsToUnsignedBytesPlain(std::uint8_t* out, const float* in, int count) {
    // Values beyond the range stop at its ends instead of wrapping: 300 gives 255 and -1.5 gives
    // 0.
    for (int i = 0; i < count; ++i)
        out[i] = RoundClamped<std::uint8_t>(in[i], 0.f, 255.f);
}

void FloatsToSignedBytesPlain(std::int8_t* out, const float* in, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = RoundClamped<std::int8_t>(in[i], -128.f, 127.f);
}

namespace {

// Eight 16-bit lanes to eight floats.
inline void WidenToFloats(float* out, __m128i words) {
    // Pairing each word with itself puts it in the upper half of a 32-bit lane, and the arithmetic
    // shift brings it down with its sign: 0xFFFE becomes 0xFFFEFFFE, then -2.
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
    _mm_storeu_ps(out, _mm_cvtepi32_ps(lo));
    _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(hi));
}

} // namespace

void UnsignedBytesToFloatsSSE(float* out, const std::uint8_t* in, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Loads eight bytes and no more, so the last round does not read past the input.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        // Zero fills the upper half of each word: byte 200 becomes 0x00C8, still positive when
        // WidenToFloats takes it as signed.
        WidenToFloats(out + i, _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
    }
    UnsignedBytesToFloatsPlain(out + i, in + i, count - i);
}

void SignedBytesToFloatsSSE(float* out, const std::int8_t* in, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        // Each byte in the high half of its word, then shifted down with its sign.
        WidenToFloats(out + i, _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8));
    }
    SignedBytesToFloatsPlain(out + i, in + i, count - i);
}

void FloatsToUnsignedBytesSSE(std::uint8_t* out, const float* in, int count) {
    const __m128 low = _mm_set1_ps(0.f), high = _mm_set1_ps(255.f);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i words = EightToWords(in + i, low, high);
        // The words lie in 0 to 255, which the unsigned pack keeps; a signed one would cut 200 to
        // 127. Only the low eight bytes are stored, so the second operand merely fills the
        // register.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    FloatsToUnsignedBytesPlain(out + i, in + i, count - i);
}

void FloatsToSignedBytesSSE(std::int8_t* out, const float* in, int count) {
    const __m128 low = _mm_set1_ps(-128.f), high = _mm_set1_ps(127.f);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i words = EightToWords(in + i, low, high);
        // These words run from -128 to 127, so the pack has to be the signed one; the unsigned
        // pack would turn negative values into 0.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(words, words));
    }
    FloatsToSignedBytesPlain(out + i, in + i, count - i);
}

// The path is chosen anew on each call, so a change of the enabled bits takes effect with the next
// one.
void ScaleVector(float* array, float factor, int count) {
    (ChoosesSSE() ? ScaleVectorSSE : ScaleVectorPlain)(array, factor, count);
}
void MultiplyVectors(float* array, const float* factors, int count) {
    (ChoosesSSE() ? MultiplyVectorsSSE : MultiplyVectorsPlain)(array, factors, count);
}
void UnsignedBytesToFloats(float* out, const std::uint8_t* in, int count) {
    (ChoosesSSE() ? UnsignedBytesToFloatsSSE : UnsignedBytesToFloatsPlain)(out, in, count);
}
void SignedBytesToFloats(float* out, const std::int8_t* in, int count) {
    (ChoosesSSE() ? SignedBytesToFloatsSSE : SignedBytesToFloatsPlain)(out, in, count);
}
void FloatsToUnsignedBytes(std::uint8_t* out, const float* in, int count) {
    (ChoosesSSE() ? FloatsToUnsignedBytesSSE : FloatsToUnsignedBytesPlain)(out, in, count);
}
void FloatsToSignedBytes(std::int8_t* out, const float* in, int count) {
    (ChoosesSSE() ? FloatsToSignedBytesSSE : FloatsToSignedBytesPlain)(out, in, count);
}

namespace {

// Asked once at start-up, before which the processor's features need reading.
const bool g_hasAVX2 = [] {
    // Until this initialiser has run the flag reads false, so a call from an earlier static
    // initialiser takes the narrower paths.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The four-lane steps of QuantizeToSignedBytes and LargestProduct on eight lanes; where the
// first whole group of eight left off.
__attribute__((target("avx2"))) int QuantizeToSignedBytesAVX2(std::int8_t* out, float* values,
                                                              const float* in, const float* factors,
                                                              float scale, int count) {
    // The target attribute lets this function use AVX2 whatever the rest is built for, so callers
    // must test g_hasAVX2 first.
    const __m256 low = _mm256_set1_ps(-128.f), high = _mm256_set1_ps(127.f),
                 s = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 v =
            _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(factors + i)), s);
        // The caller gets the raw products, unclamped and with a NaN kept; the steps below clean
        // up only what becomes bytes.
        _mm256_storeu_ps(values + i, v);
        v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
        const __m256i words = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(v, low), high));
        // A 256-bit pack works within each half of the register and would break the order of the
        // eight values, so the halves are taken apart and packed as 128-bit ones.
        const __m128i halves =
            _mm_packs_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(halves, halves));
    }
    // This is count rounded down to a multiple of eight, such as 16 for 21; the caller goes on
    // from there.
    return i;
}

__attribute__((target("avx2"))) float LargestProductAVX2(const float* in, const float* factors,
                                                         int& i, int count) {
    // Clearing the sign bit of each product gives its absolute value.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 most = _mm256_setzero_ps();
    // A NaN product is passed over: the maximum gives its second operand then.
    for (; i + 8 <= count; i += 8)
        most = _mm256_max_ps(
            _mm256_and_ps(_mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(factors + i)),
                          magnitude),
            most);
    // No lane is a NaN nor -0: the maximum of the lanes is theirs in any order.
    __m128 half = _mm_max_ps(_mm256_castps256_ps128(most), _mm256_extractf128_ps(most, 1));
    // Folds four lanes into two; the next line folds those two into one.
    half = _mm_max_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_max_ss(half, _mm_shuffle_ps(half, half, 1)));
}

// Where the eight-lane loop takes every value (a block's 64), the wrappers below hand over to
// it at once, with nothing of the narrower paths set up.
bool WholeEights(int count) {
    // A count of 0 passes too: the eight-lane loops then take no turn, and LargestProduct gives 0.
    return count % 8 == 0 && ChoosesSSE() && g_hasAVX2;
}

} // namespace

void QuantizeToSignedBytes(std::int8_t* out, float* values, const float* in,
                           const float* factors, float scale, int count) {
    if (WholeEights(count)) {
        QuantizeToSignedBytesAVX2(out, values, in, factors, scale, count);
        return;
    }
    // The stages share i, each going on where the last one stopped. For count 13 the AVX2 path
    // takes 8 values and the last 5 go one by one; without AVX2 the SSE loop takes the same 8.
    int i = 0;
    if (ChoosesSSE() && g_hasAVX2)
        i = QuantizeToSignedBytesAVX2(out, values, in, factors, scale, count);
    if (ChoosesSSE() && i < count) {
        const __m128 low = _mm_set1_ps(-128.f), high = _mm_set1_ps(127.f),
                     s = _mm_set1_ps(scale);
        for (; i + 8 <= count; i += 8) {
            for (int h = 0; h < 8; h += 4)
                _mm_storeu_ps(values + i + h,
                              _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(in + i + h),
                                                    _mm_loadu_ps(factors + i + h)),
                                         s));
            // Reads back the products just stored, so the bytes derive from the very values the
            // caller receives.
            const __m128i words = EightToWords(values + i, low, high);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(words, words));
        }
    }
    for (; i < count; ++i) {
        // The factor comes before the scale, as in the vector paths; another order could round
        // differently.
        values[i] = in[i] * factors[i] * scale;
        out[i] = RoundClamped<std::int8_t>(values[i], -128.f, 127.f);
    }
}

float LargestProduct(const float* in, const float* factors, int count) {
    int i = 0;
    if (WholeEights(count))
        return LargestProductAVX2(in, factors, i, count);
    float largest = 0;
    if (ChoosesSSE() && g_hasAVX2)
        largest = LargestProductAVX2(in, factors, i, count);
    // This loop steps by four, so it can still find work after AVX2: of 15 values AVX2 takes 8,
    // this loop 4 and the last one 3.
    if (ChoosesSSE() && i < count) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m128 most = _mm_setzero_ps();
        // A NaN product is passed over: the maximum gives its second operand then.
        for (; i + 4 <= count; i += 4)
            most = _mm_max_ps(_mm_and_ps(_mm_mul_ps(_mm_loadu_ps(in + i),
                                                    _mm_loadu_ps(factors + i)),
                                         magnitude),
                              most);
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, most);
        largest = std::fmax(
            largest, std::fmax(std::fmax(lanes[0], lanes[1]), std::fmax(lanes[2], lanes[3])));
    }
    for (; i < count; ++i) {
        const float v = std::fabs(in[i] * factors[i]);
        // A comparison with NaN is false, so a NaN product leaves largest as it was, matching the
        // vector paths.
        largest = largest < v ? v : largest;
    }
    return largest;
}
