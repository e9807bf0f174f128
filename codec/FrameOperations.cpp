/*
 * Copies, averages, differences and compares frames row by row, with three or four bytes a pixel.
 * Each operation has a Plain and an SSE form, and the function without a suffix picks one by the
 * enabled processor bits. A form first tests that its frames fit together and otherwise returns an
 * error or mismatch value with no pixel changed. The two forms mostly share a template for the
 * walk over the rows and differ in the step that handles a row, where the wide loop leaves the end
 * of the row to narrower code. Only the measure and the sums carry state from row to row.
 */
#include "codec/FrameOperations.h"

#include "codec/FrameRows.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

using namespace framerows;

namespace {

// Read on each call, so a change of the enabled bits counts from the next operation on.
bool ChoosesSSE() {
    return GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
}

// Depths may differ here, so callers have to step each frame by its own pixel size.
bool FitsBoth(const DAVImageInfo* a, const DAVImageInfo* b) {
    return HasFrameDepth(a) && HasFrameDepth(b) && SameSize(a, b);
}

// Needed wherever two rows are walked with one byte index: with unequal depths, byte i would
// belong to different pixels.
bool FitsSameDepth(const DAVImageInfo* a, const DAVImageInfo* b) {
    return FitsBoth(a, b) && a->BitsPerPixel == b->BitsPerPixel;
}

// Rows may start at any address, so the loads and stores are the unaligned ones.
inline __m128i Load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Runs `vector` on each whole 16 bytes of every row pair and `bytes` on the rest of the row
// (all of it when `vector` is null-like).
template <class Vector, class Bytes>
void ForEachRowPair(const DAVImageInfo* a, const DAVImageInfo* b, Vector vector, Bytes bytes) {
    // The length of a's rows serves for b as well, so the caller must have checked that size and
    // depth agree. The rows of a are changed in place.
    const std::size_t length = RowBytes(a);
    for (int y = 0; y < Rows(a); ++y) {
        std::uint8_t* p = Row(a, y);
        const std::uint8_t* q = Row(b, y);
        std::size_t i = 0;
        // With nullptr as the vector step this loop is not compiled at all, i stays 0 and the byte
        // step gets the whole row.
        if constexpr (!std::is_same_v<Vector, std::nullptr_t>)
            for (; i + 16 <= length; i += 16)
                vector(p + i, q + i);
        bytes(p + i, q + i, length - i);
    }
}

// ---- copy ----

// Pixel by pixel between depths; with no source, black colour bytes.
void CopyPixels(std::uint8_t* d, int dStep, const std::uint8_t* s, int sStep, int width) {
    // Only three bytes are written per pixel, so the fourth byte of a 32-bit destination stays as
    // it was. Without a source the caller passes a step of 0, which keeps the null pointer where
    // it is.
    for (int x = 0; x < width; ++x, d += dStep, s += sStep) {
        d[0] = s ? s[0] : 0;
        d[1] = s ? s[1] : 0;
        d[2] = s ? s[2] : 0;
    }
}

template <class CopyRow>
int CopyFrameWith(DAVImageInfo* destination, const DAVImageInfo* source, CopyRow copyRow) {
    // The source's depth is tested here by itself, because a source without Pixels is accepted and
    // stands for a black frame.
    if (!HasFrameDepth(destination) || !source || !SameSize(destination, source) ||
        (source->BitsPerPixel != 24 && source->BitsPerPixel != 32))
        return 1;
    const int dStep = BytesPerPixel(destination), sStep = BytesPerPixel(source);
    const std::size_t length = RowBytes(destination);
    for (int y = 0; y < Rows(destination); ++y) {
        std::uint8_t* d = Row(destination, y);
        // At equal depths the whole row is cleared, fourth bytes included; at unequal depths
        // CopyPixels clears just the colour bytes.
        if (!source->Pixels && dStep == sStep)
            std::memset(d, 0, length);
        else if (!source->Pixels)
            CopyPixels(d, dStep, nullptr, 0, destination->Width);
        else if (dStep == sStep)
            copyRow(d, Row(source, y), length);
        else
            CopyPixels(d, dStep, Row(source, y), sStep, destination->Width);
    }
    return 0;
}

template <bool Stream> void CopyRowSSE(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
    if constexpr (Stream) {
        // A streaming store needs a 16-byte aligned address, so the bytes up to the next boundary
        // are copied first: 11 when the address ends in 5, none when it is aligned. The outer mask
        // turns 16 into 0 for that last case.
        const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
        // A row may be shorter than the distance to the boundary.
        i = std::min(head, n);
        std::memmove(d, s, i);
        for (; i + 16 <= n; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), Load16(s + i));
    } else {
        for (; i + 16 <= n; i += 16)
            Store16(d + i, Load16(s + i));
    }
    // Copies the end of the row, fewer than 16 bytes unless the row ended within the head. memmove
    // also permits d and s to be the same row, which memcpy does not.
    std::memmove(d + i, s + i, n - i);
}

// ---- average ----

inline std::uint64_t AverageWords(std::uint64_t a, std::uint64_t b) {
    // Averages eight bytes at once, rounding down. Each byte is halved by itself, with the first
    // mask removing the bit shifted in from its neighbour, and the last term gives back the 1 lost
    // when both bytes are odd: 5 and 3 give 2 + 1 + 1 = 4. The largest result is 127 + 127 + 1 =
    // 255, so no byte carries into the next.
    constexpr std::uint64_t high = 0x7F7F7F7F7F7F7F7Full, low = 0x0101010101010101ull;
    return ((a >> 1) & high) + ((b >> 1) & high) + (a & b & low);
}

inline __m128i AverageDown(__m128i a, __m128i b) {
    // _mm_avg_epu8 rounds up, while the scalar forms round down. The lowest bit of the XOR is set
    // just where the sum is odd, and there 1 is taken off: 5 and 2 average to 4, corrected to 3.
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

void AverageRowWords(std::uint8_t* d, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        // memcpy reads the eight bytes from any address without breaking the alignment or aliasing
        // rules.
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x = AverageWords(x, y);
        std::memcpy(d + i, &x, 8);
    }
    for (; i < n; ++i)
        d[i] = static_cast<std::uint8_t>((a[i] + b[i]) >> 1);
}

void AverageRowSSE(std::uint8_t* d, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        Store16(d + i, AverageDown(Load16(a + i), Load16(b + i)));
    // Up to 15 bytes are left: the word form takes eight of them if it can and the others singly.
    AverageRowWords(d + i, a + i, b + i, n - i);
}

template <class AverageRow>
int AverageFramesWith(DAVImageInfo* destination, const DAVImageInfo* first,
                      const DAVImageInfo* second, AverageRow averageRow) {
    if (!FitsBoth(destination, first) || !FitsBoth(destination, second))
        return 1;
    const int dStep = BytesPerPixel(destination), aStep = BytesPerPixel(first),
              bStep = BytesPerPixel(second);
    // The row functions treat all bytes alike, so they need one layout in all three frames, and
    // then average the fourth bytes too. Other mixes, three 24-bit frames among them, go through
    // the pixel loop, which leaves a fourth byte of the destination alone.
    const bool words = dStep == 4 && aStep == 4 && bStep == 4;
    for (int y = 0; y < Rows(destination); ++y) {
        std::uint8_t* d = Row(destination, y);
        const std::uint8_t* a = Row(first, y);
        const std::uint8_t* b = Row(second, y);
        if (words) {
            averageRow(d, a, b, RowBytes(destination));
            continue;
        }
        for (int x = 0; x < destination->Width; ++x, d += dStep, a += aStep, b += bStep)
            for (int k = 0; k < 3; ++k)
                d[k] = static_cast<std::uint8_t>((a[k] + b[k]) >> 1);
    }
    return 0;
}

// ---- differences ----

void SubtractBytes(std::uint8_t* p, const std::uint8_t* q, std::size_t n) {
    // The result wraps modulo 256 and loses nothing: 10 - 20 is stored as 246, and AddBytes with
    // the same 20 gives 266, stored as 10 again.
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(p[i] - q[i]);
}

void AddBytes(std::uint8_t* p, const std::uint8_t* q, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(p[i] + q[i]);
}

template <class Vector, class Bytes>
int ByteDifference(DAVImageInfo* image, const DAVImageInfo* other, Vector vector, Bytes bytes) {
    // The image is both operand and result, so this test has to come before the first row is
    // changed.
    if (!FitsSameDepth(image, other))
        return 1;
    ForEachRowPair(image, other, vector, bytes);
    return 0;
}

// ---- measure ----

// What the measure carries from byte to byte: the difference of each byte of the pixel
// before, and the largest change so far.
struct MeasureState {
    // before starts at zero, so the first pixel of the image counts with its full difference. It
    // is not reset between rows: a row's first pixel is measured against the last one of the row
    // walked before it.
    int step, counted;
    int before[4] = {0, 0, 0, 0};
    int largest = 0;
    explicit MeasureState(const DAVImageInfo* image)
        : step(BytesPerPixel(image)),
          counted(step == 4 && (image->Format & ImageFlagAlpha) ? 4 : 3) {}
    // Bytes [start, end) of one row; byte i is byte i % step of its pixel.
    void Bytes(std::uint8_t* p, const std::uint8_t* q, std::size_t start, std::size_t end) {
        for (std::size_t i = start; i < end; ++i) {
            const int k = static_cast<int>(i % step);
            // Taken before p[i] is overwritten with its half. The change is measured on these full
            // differences, from -255 to 255, so it can reach 510.
            const int d = p[i] - q[i];
            // Division rounds toward zero and the cast keeps the low eight bits: a difference of
            // -5 becomes -2, stored as 254.
            p[i] = static_cast<std::uint8_t>(d / 2);
            if (k < counted)
                largest = std::max(largest, std::abs(d - before[k]));
            before[k] = d;
        }
    }
};

// Eight differences in 16-bit lanes; `earlier` holds the eight before them. Each lane's
// change from the same byte one pixel before goes into `largest` where it counts.
template <int Step>
inline void MeasureLanes(__m128i d, __m128i earlier, __m128i counts, __m128i& largest) {
    // Lines up each lane with the one Step lanes earlier. At Step 3, lanes 3 to 7 get lanes 0 to 4
    // of d, and lanes 0 to 2 get lanes 5 to 7 of the group before.
    const __m128i before =
        _mm_or_si128(_mm_slli_si128(d, 2 * Step), _mm_srli_si128(earlier, 16 - 2 * Step));
    const __m128i change = _mm_sub_epi16(d, before);
    // The larger of a value and its negative is its absolute value. At most 510 arises here, so
    // nothing overflows 16 bits.
    const __m128i size = _mm_max_epi16(change, _mm_sub_epi16(_mm_setzero_si128(), change));
    largest = _mm_max_epi16(largest, _mm_and_si128(size, counts));
}

// Halves toward zero.
inline __m128i HalveLanes(__m128i d) {
    // An arithmetic shift alone rounds down and would make -5 into -3. Adding the sign bit first
    // gives -4, then -2, as the division in MeasureState does.
    return _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
}

template <int Step>
void MeasureRowSSE(std::uint8_t* p, const std::uint8_t* q, std::size_t length, MeasureState& state,
                   __m128i& largest) {
    // The last pixel's differences go into the top Step lanes, where MeasureLanes looks for the
    // end of the group before; the lower lanes are not used.
    alignas(16) std::int16_t lanes[8] = {};
    for (int m = 0; m < Step; ++m)
        lanes[8 - Step + m] = static_cast<std::int16_t>(state.before[m]);
    __m128i earlier = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    // 16 bytes start on a pixel's first byte at four bytes a pixel; all count at three.
    const __m128i counts = state.counted == 3 && Step == 4
                               ? _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0)
                               : _mm_set1_epi16(-1);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i x = Load16(p + i), y = Load16(q + i);
        // Bytes are widened to 16 bits before subtracting, since a difference from -255 to 255
        // does not fit in eight.
        const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
        const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
        MeasureLanes<Step>(low, earlier, counts, largest);
        // The upper half follows the lower one in the row, so low is its earlier group, and high
        // becomes that of the next round.
        MeasureLanes<Step>(high, low, counts, largest);
        // The halves lie between -127 and 127, so the signed pack does not saturate and stores the
        // same bytes as the scalar cast.
        Store16(p + i, _mm_packs_epi16(HalveLanes(low), HalveLanes(high)));
        earlier = high;
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), earlier);
    // Gives the last Step differences back to the state for the scalar rest and the next row. Lane
    // 8 - Step + m belongs to byte i - Step + m, whose place in its pixel is (i + m) % Step: with
    // i 16 and Step 3, the lane for m = 0 is byte 13, place 1.
    if (i > 0)
        for (int m = 0; m < Step; ++m)
            state.before[(i + m) % Step] = lanes[8 - Step + m];
    // Changes found here go into state.largest, not into the vector, so the caller has to combine
    // the two.
    state.Bytes(p, q, i, length);
}

// ---- sums ----

std::int32_t Saturated(std::uint64_t sum) {
    // The sum is gathered in 64 bits and cut off here. A sum of FrameSumMismatch or more therefore
    // reads the same as the answer for frames that do not fit.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(sum, FrameSumMismatch));
}

std::uint64_t SumColourDifferences(const std::uint8_t* a, int aStep, const std::uint8_t* b,
                                   int bStep, int width) {
    std::uint64_t sum = 0;
    // Each side moves by its own pixel size, so a 24-bit frame can be compared with a 32-bit one;
    // just the three colour bytes are summed.
    for (int x = 0; x < width; ++x, a += aStep, b += bStep)
        for (int k = 0; k < 3; ++k)
            sum += static_cast<unsigned>(std::abs(a[k] - b[k]));
    return sum;
}

std::uint64_t SumRowsPlain(const DAVImageInfo* first, const DAVImageInfo* second) {
    std::uint64_t sum = 0;
    for (int y = 0; y < Rows(first); ++y)
        sum += SumColourDifferences(Row(first, y), BytesPerPixel(first), Row(second, y),
                                    BytesPerPixel(second), first->Width);
    return sum;
}

// Rows of whole 8-byte groups, one depth; `mask` keeps the bytes that count.
std::uint64_t SumRowsSSE(const DAVImageInfo* first, const DAVImageInfo* second, __m128i mask) {
    const std::size_t length = RowBytes(first);
    __m128i total = _mm_setzero_si128();
    for (int y = 0; y < Rows(first); ++y) {
        const std::uint8_t* a = Row(first, y);
        const std::uint8_t* b = Row(second, y);
        std::size_t i = 0;
        // _mm_sad_epu8 adds up the absolute differences of each eight bytes into one 64-bit lane,
        // so the total keeps two partial sums until the end.
        for (; i + 16 <= length; i += 16)
            total = _mm_add_epi64(total, _mm_sad_epu8(_mm_and_si128(Load16(a + i), mask),
                                                      _mm_and_si128(Load16(b + i), mask)));
        // With a length divisible by eight, exactly eight bytes can be left. The load zeroes the
        // upper half of both registers, which then adds nothing.
        if (i < length) {
            const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
            const __m128i z = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
            total =
                _mm_add_epi64(total, _mm_sad_epu8(_mm_and_si128(x, mask), _mm_and_si128(z, mask)));
        }
    }
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(total)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
}

// ---- half differences ----

inline std::uint8_t HalfDifference(std::uint8_t value, int previous) {
    // A stored 128 means no change, and each step away from it counts double: 138 over a previous
    // 100 gives 120, while 0 over 100 gives -156, clamped to 0.
    return static_cast<std::uint8_t>(std::clamp(previous + 2 * (value - 128), 0, 255));
}

// Without a previous row the results stop at 254 by themselves.
void HalfDifferencePixels(std::uint8_t* p, const std::uint8_t* q, int step, int width) {
    for (int x = 0; x < width; ++x, p += step) {
        // The fourth byte of a 32-bit pixel is not touched, and a missing previous row counts as
        // 0.
        for (int k = 0; k < 3; ++k)
            p[k] = HalfDifference(p[k], q ? q[k] : 0);
        if (q)
            q += step;
    }
}

bool FitsHalfDifference(const DAVImageInfo* image, const DAVImageInfo* previous) {
    // A null previous frame is allowed; one that is given must match in size and depth, because
    // both rows are walked with one step.
    return HasFrameDepth(image) && (!previous || FitsSameDepth(image, previous));
}

// Four 32-bit pixels; the fourth bytes stay.
inline __m128i HalfDifference4(__m128i v, const std::uint8_t* previous) {
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i result;
    if (!previous) {
        // The saturating subtraction makes 128 and less into 0, as the clamp would, and doubling
        // what is left gives at most 2 * 127 = 254.
        const __m128i above = _mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(128)));
        result = _mm_adds_epu8(above, above);
    } else {
        const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(256);
        const __m128i p = Load16(previous);
        // Computes previous + 2 * value - 256 in 16 bits, which is the scalar formula multiplied
        // out. It ranges from -256 to 509, so the lanes hold it, and the unsigned pack does the
        // clamping to 0 and 255.
        const auto half = [&](__m128i vw, __m128i pw) {
            return _mm_sub_epi16(_mm_add_epi16(pw, _mm_add_epi16(vw, vw)), bias);
        };
        result = _mm_packus_epi16(half(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(p, zero)),
                                  half(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(p, zero)));
    }
    // Takes the fourth byte of each pixel from the input and the other three from the result.
    return _mm_or_si128(_mm_and_si128(v, keep), _mm_andnot_si128(keep, result));
}

} // namespace

int CopyFramePlain(DAVImageInfo* destination, const DAVImageInfo* source) {
    return CopyFrameWith(
        destination, source,
        [](std::uint8_t* d, const std::uint8_t* s, std::size_t n) { std::memmove(d, s, n); });
}

int CopyFrameSSE(DAVImageInfo* destination, const DAVImageInfo* source) {
    // Streaming pays only when the destination could not stay in the cache anyway.
    const bool stream = HasFrameDepth(destination) && destination->Height > 0 &&
                        RowBytes(destination) * destination->Height >= KMW_NON_TEMPORAL_THRESHOLD;
    // The destination was tested above before its Height was read, because CopyFrameWith makes its
    // own test only now.
    const int result = stream ? CopyFrameWith(destination, source, CopyRowSSE<true>)
                              : CopyFrameWith(destination, source, CopyRowSSE<false>);
    // Streaming stores are weakly ordered; the fence puts them before later stores, so that
    // another thread told of the finished copy sees its pixels. One fence after the last row is
    // enough.
    if (stream)
        _mm_sfence();
    return result;
}

int AverageFramesPlain(DAVImageInfo* destination, const DAVImageInfo* first,
                       const DAVImageInfo* second) {
    return AverageFramesWith(destination, first, second, AverageRowWords);
}

int AverageFramesSSE(DAVImageInfo* destination, const DAVImageInfo* first,
                     const DAVImageInfo* second) {
    return AverageFramesWith(destination, first, second, AverageRowSSE);
}

int MakeImageDifferencePlain(DAVImageInfo* image, const DAVImageInfo* other) {
    return ByteDifference(image, other, nullptr, SubtractBytes);
}

// The vector step wraps modulo 256 just as SubtractBytes does, so either form of
// ApplyImageDifference can undo it.
int MakeImageDifferenceSSE(DAVImageInfo* image, const DAVImageInfo* other) {
    return ByteDifference(
        image, other,
        [](std::uint8_t* p, const std::uint8_t* q) {
            Store16(p, _mm_sub_epi8(Load16(p), Load16(q)));
        },
        SubtractBytes);
}

int ApplyImageDifferencePlain(DAVImageInfo* image, const DAVImageInfo* difference) {
    return ByteDifference(image, difference, nullptr, AddBytes);
}

int ApplyImageDifferenceSSE(DAVImageInfo* image, const DAVImageInfo* difference) {
    return ByteDifference(
        image, difference,
        [](std::uint8_t* p, const std::uint8_t* q) {
            Store16(p, _mm_add_epi8(Load16(p), Load16(q)));
        },
        AddBytes);
}

// Leaves half of each difference in the image and returns the largest change between neighbouring
// pixels' differences.
int MeasureImageDifferencePlain(DAVImageInfo* image, const DAVImageInfo* other) {
    if (!FitsSameDepth(image, other))
        return FrameMeasureMismatch;
    MeasureState state(image);
    for (int y = 0; y < Rows(image); ++y)
        state.Bytes(Row(image, y), Row(other, y), 0, RowBytes(image));
    return state.largest;
}

int MeasureImageDifferenceSSE(DAVImageInfo* image, const DAVImageInfo* other) {
    if (!FitsSameDepth(image, other))
        return FrameMeasureMismatch;
    MeasureState state(image);
    // Lives across all rows, like the state, and is reduced to one number at the end.
    __m128i largest = _mm_setzero_si128();
    const auto measure = state.step == 4 ? MeasureRowSSE<4> : MeasureRowSSE<3>;
    for (int y = 0; y < Rows(image); ++y)
        measure(Row(image, y), Row(other, y), RowBytes(image), state, largest);
    alignas(16) std::int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), largest);
    // The vector maximum covers the whole groups of 16 bytes and state.largest the row ends, so
    // the answer is the larger of the two.
    return std::max<int>(state.largest, *std::max_element(lanes, lanes + 8));
}

std::int32_t SumFrameDifferencePlain(const DAVImageInfo* first, const DAVImageInfo* second) {
    if (!FitsBoth(first, second))
        return FrameSumMismatch;
    return Saturated(SumRowsPlain(first, second));
}

std::int32_t SumFrameDifferenceSSE(const DAVImageInfo* first, const DAVImageInfo* second) {
    if (!FitsBoth(first, second))
        return FrameSumMismatch;
    // Pixels of unequal size do not line up byte for byte, and SumRowsSSE takes the rest of a row
    // as one group of eight: of a 12-byte row it would miss the last 4.
    if (first->BitsPerPixel != second->BitsPerPixel || RowBytes(first) % 8 != 0)
        return Saturated(SumRowsPlain(first, second));
    const bool allBytes = first->BitsPerPixel == 24 || (first->Format & ImageFlagAlpha);
    const __m128i mask = allBytes ? _mm_set1_epi8(-1) : _mm_set1_epi32(0x00FFFFFF);
    return Saturated(SumRowsSSE(first, second, mask));
}

int ApplyHalfDifferencePlain(DAVImageInfo* image, const DAVImageInfo* previous) {
    if (!FitsHalfDifference(image, previous))
        return 1;
    const int step = BytesPerPixel(image);
    for (int y = 0; y < Rows(image); ++y)
        HalfDifferencePixels(Row(image, y), previous ? Row(previous, y) : nullptr, step,
                             image->Width);
    return 0;
}

int ApplyHalfDifferenceSSE(DAVImageInfo* image, const DAVImageInfo* previous) {
    if (!FitsHalfDifference(image, previous))
        return 1;
    // HalfDifference4 keeps every fourth byte, which suits only 32-bit pixels.
    if (image->BitsPerPixel != 32)
        return ApplyHalfDifferencePlain(image, previous);
    for (int y = 0; y < Rows(image); ++y) {
        std::uint8_t* p = Row(image, y);
        const std::uint8_t* q = previous ? Row(previous, y) : nullptr;
        int x = 0;
        // Four pixels fill one register: at a width of 10 two rounds take 8 pixels and the scalar
        // loop below the last 2.
        for (; x + 4 <= image->Width; x += 4)
            Store16(p + 4 * x, HalfDifference4(Load16(p + 4 * x), q ? q + 4 * x : nullptr));
        HalfDifferencePixels(p + 4 * x, q ? q + 4 * x : nullptr, 4, image->Width - x);
    }
    return 0;
}

int CopyFrame(DAVImageInfo* destination, const DAVImageInfo* source) {
    return ChoosesSSE() ? CopyFrameSSE(destination, source) : CopyFramePlain(destination, source);
}

int AverageFrames(DAVImageInfo* destination, const DAVImageInfo* first,
                  const DAVImageInfo* second) {
    return (ChoosesSSE() ? AverageFramesSSE : AverageFramesPlain)(destination, first, second);
}

int MakeImageDifference(DAVImageInfo* image, const DAVImageInfo* other) {
    return (ChoosesSSE() ? MakeImageDifferenceSSE : MakeImageDifferencePlain)(image, other);
}

int ApplyImageDifference(DAVImageInfo* image, const DAVImageInfo* difference) {
    return (ChoosesSSE() ? ApplyImageDifferenceSSE : ApplyImageDifferencePlain)(image, difference);
}

int MeasureImageDifference(DAVImageInfo* image, const DAVImageInfo* other) {
    return (ChoosesSSE() ? MeasureImageDifferenceSSE : MeasureImageDifferencePlain)(image, other);
}

std::int32_t SumFrameDifference(const DAVImageInfo* first, const DAVImageInfo* second) {
    return (ChoosesSSE() ? SumFrameDifferenceSSE : SumFrameDifferencePlain)(first, second);
}

int ApplyHalfDifference(DAVImageInfo* image, const DAVImageInfo* previous) {
    // The fast form was MMX; it gives the plain results.
    const bool fast = GetEnabledProcessorBits() & (KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE);
    // Either bit is enough here, whereas the other operations ask for the SSE bit alone.
    return (fast ? ApplyHalfDifferenceSSE : ApplyHalfDifferencePlain)(image, previous);
}
