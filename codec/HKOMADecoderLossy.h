// The kernels of the lossy picture mode behind the decoder's members: the inverse 8x8
// transforms, the steps of the lapped transform in the plain form and in the fixed-point
// form of the fast path, the byte packers and the colour conversion of a 16-pixel run.
// Included by the decoder's sources and by their tests.
#pragma once

#include <cstdint>
#include <emmintrin.h>

// Entry [j][k] is about 16384 cos((2j + 1) k pi / 16); column 0 is one unit more.
extern const std::int16_t InverseDCTTable[8][8];

namespace hkomalossy {

// Q15 cosines and sines of the lapped transform's three rotations.
constexpr std::int32_t kC1 = 24068, kS1 = 22236;
constexpr std::int32_t kC2 = 29080, kS2 = 15103;
constexpr std::int32_t kC3 = 31794, kS3 = 7931;

// The fixed-point inverse DCT of the fast path: rows, then columns, each output the
// saturated 32-bit sum of the first `terms` products shifted right by that pass's shift.
void InverseDCTFixed(std::int16_t* block, int terms, int rowShift, int columnShift);
// The plain inverse DCT over floats, each result times `scale` rounded to nearest; one
// outside 16 bits is stored as -32768.
void InverseDCTFloat(std::int16_t* block, float scale);

inline std::int32_t Wrap32(std::int64_t value) {
    return std::int32_t(std::uint32_t(std::uint64_t(value)));
}
inline std::int32_t Saturate16(std::int64_t value) {
    return value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : std::int32_t(value);
}

// The plain steps keep 32-bit intermediates and store the low 16 bits.
struct PlainForm {
    static std::int32_t Middle(std::int64_t value) { return Wrap32(value); }
    static std::int16_t Store(std::int64_t value) { return std::int16_t(Wrap32(value)); }
    static constexpr std::int32_t C1 = kC1, S1 = kS1, C2 = kC2, C3 = kC3;
};
// The fixed-point steps saturate every intermediate to 16 bits and take the second output of
// each rotation with constants one unit larger.
struct FixedForm {
    static std::int32_t Middle(std::int64_t value) { return Saturate16(value); }
    static std::int16_t Store(std::int64_t value) { return std::int16_t(Saturate16(value)); }
    static constexpr std::int32_t C1 = kC1 + 1, S1 = kS1 + 1, C2 = kC2 + 1, C3 = kC3 + 1;
};

// Shifts of one pass of rotations: the scale the even inputs are raised by, the shift of
// the carried sums t and of the outermost rotation's second output, and that of the rest.
struct RotationShifts {
    int scaleUp, carried, outermost, output;
};
// The first pass brings the odd rows to four times the coefficient scale, the carried sums
// t and t2 to four bits more; the second keeps the scale.
constexpr RotationShifts kRowShifts = {4, 11, 13, 17};
constexpr RotationShifts kColumnShifts = {0, 15, 15, 15};

// The chain of rotations over the odd lines 1, 3, 5, 7 of a block, `step` apart, for each
// of 8 positions `across` apart.
template <class Form>
void RotateOddLines(std::int16_t* block, int step, int across, const RotationShifts& shifts) {
    for (int x = 0; x < 8; ++x) {
        std::int16_t* line = block + x * across;
        const std::int64_t a = line[5 * step], d = line[7 * step];
        const std::int64_t t = Form::Middle(Wrap32(a * kS3 + d * kC3) >> shifts.carried);
        line[7 * step] = Form::Store(Wrap32(d * kS3 - a * Form::C3) >> shifts.outermost);
        const std::int64_t e = Form::Middle(std::int64_t{line[3 * step]} << shifts.scaleUp);
        const std::int64_t t2 = Form::Middle(Wrap32(e * kS2 + t * kC2) >> 15);
        line[5 * step] = Form::Store(Wrap32(t * kS2 - e * Form::C2) >> shifts.output);
        const std::int64_t f = Form::Middle(std::int64_t{line[1 * step]} << shifts.scaleUp);
        line[1 * step] = Form::Store(Wrap32(f * kS1 + t2 * kC1) >> shifts.output);
        line[3 * step] = Form::Store(Wrap32(t2 * Form::S1 - f * Form::C1) >> shifts.output);
    }
}

// Step 1: the odd rows, each column x.
template <class Form> void RotateOddRows(std::int16_t* block) {
    RotateOddLines<Form>(block, 8, 1, kRowShifts);
}
// Step 3: the odd columns, each row y.
template <class Form> void RotateOddColumns(std::int16_t* block) {
    RotateOddLines<Form>(block, 1, 8, kColumnShifts);
}

// Step 2: each even row's sum with the row below it passes to the block underneath through
// the upper state, and this block takes what the block above left.
template <class Form> void ButterflyRows(std::int16_t* block, std::int16_t* upperState) {
    for (int r = 0; r < 8; r += 2)
        for (int x = 0; x < 8; ++x) {
            std::int16_t* even = block + r * 8 + x;
            const std::int64_t a4 = Form::Middle(std::int64_t{even[0]} * 4), b = even[8];
            const std::int64_t s = Form::Middle(a4 + b), d = Form::Middle(a4 - b);
            const std::int64_t old = upperState[r * 8 + x];
            upperState[r * 8 + x] = Form::Store(s);
            even[0] = Form::Store(old + d);
            even[8] = Form::Store(old - d);
        }
}

// Step 4: the same across column pairs through the left state, halved.
template <class Form> void ButterflyColumns(std::int16_t* block, std::int16_t* leftState) {
    for (int y = 0; y < 8; ++y)
        for (int k = 0; k < 8; k += 2) {
            std::int16_t* even = block + y * 8 + k;
            const std::int64_t a = even[0], b = even[1];
            const std::int64_t s = Form::Middle(a + b), d = Form::Middle(a - b);
            const std::int64_t old = leftState[y * 8 + k];
            leftState[y * 8 + k] = Form::Store(s);
            even[0] = Form::Store((old + d) >> 1);
            even[1] = Form::Store((old - d) >> 1);
        }
}

// Steps 1 to 4 of the lapped transform, before its inverse DCT.
template <class Form>
void Unlap(std::int16_t* block, std::int16_t* leftState, std::int16_t* upperState) {
    RotateOddRows<Form>(block);
    ButterflyRows<Form>(block, upperState);
    RotateOddColumns<Form>(block);
    ButterflyColumns<Form>(block, leftState);
}

// Unlap<FixedForm> eight positions at a time, with the same results, except that the fast
// kernels keep the left state by columns: its entry [y][k] at leftState[8 * k + y] (they
// read and write what they pass on across the block's edge, and their columns are what
// they work on there).
void UnlapFixedSSE2(std::int16_t* block, std::int16_t* leftState, std::int16_t* upperState);
// UnlapFixedSSE2, then InverseDCTFixed, without the block passing through memory between.
void UnlapInverseDCTFixedSSE2(std::int16_t* block, std::int16_t* leftState,
                              std::int16_t* upperState, int terms, int rowShift, int columnShift);

// Whether the inverse transforms may take two blocks a register and the dequantisation sixteen
// bytes (the processor has AVX2); tests turn it off to hold both ways alike.
bool WideRegisters();
void SetWideRegisters(bool on);
// InverseDCTFixed of two blocks at once, each getting what it would alone. Only where
// WideRegisters() holds.
void InverseDCTFixedPairAVX2(std::int16_t* blockA, std::int16_t* blockB, int terms, int rowShift,
                             int columnShift);
// UnlapInverseDCTFixedSSE2 of two blocks whose states are apart, at once: each block gets
// what it would alone. Only where WideRegisters() holds.
void UnlapInverseDCTFixedPairAVX2(std::int16_t* blockA, std::int16_t* leftA, std::int16_t* upperA,
                                  std::int16_t* blockB, std::int16_t* leftB, std::int16_t* upperB,
                                  int terms, int rowShift, int columnShift);

// Of the `total` coefficient bytes (a multiple of 16), each one not zero times its step
// (steps[index[i]]), shifted right by the shift of its table (shifts[0] for the first 64
// steps, shifts[1] for the others; each below 32) and saturated to 16 bits, stored at
// places[i] of `blocks`; zero bytes leave their places as they are. Only where
// WideRegisters() holds.
void DequantizePlacedAVX2(const std::int8_t* bytes, unsigned total, const std::int32_t* steps,
                          const std::uint16_t* index, const int shifts[2],
                          const std::uint16_t* places, std::int16_t* blocks);

// The key-frame colour store of one pixel row of the macroblock row buffer (`grouped`, the
// fast path's layout, or planar) into three-byte pixels, two macroblocks at a time while the
// row has room for their stores: the pixels done, what StoreColourPixels24SSE2 would write.
// Only where WideRegisters() holds.
int StoreRunPairs24AVX2(const std::uint8_t* grouped, std::uint8_t* out, int columns, bool planar);

// Half-resolution U and V blocks (8 x 8 signed samples each) raised to 16 rows of 16 with
// interpolated samples, as the SSE2 gather raises them, two rows a register. Only where
// WideRegisters() holds.
void UpsampleInterpolatedAVX2(const std::uint8_t* blockU, const std::uint8_t* blockV,
                              __m128i rowsU[16], __m128i rowsV[16]);

// The byte packers of both paths: 64 samples saturated to 0 ... 255 or -128 ... 127.
void PackUnsignedPlain(const std::int16_t* samples, std::uint8_t* bytes);
void PackSignedPlain(const std::int16_t* samples, std::int8_t* bytes);
void PackUnsignedSSE2(const std::int16_t* samples, std::uint8_t* bytes);
void PackSignedSSE2(const std::int16_t* samples, std::int8_t* bytes);

} // namespace hkomalossy
