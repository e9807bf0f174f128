// The lossy block routines of the image decoder: dequantisation of a macroblock's
// coefficients and the inverse transforms of its blocks, with their plain kernels.
#include "codec/CosineTransform.h"
#include "codec/HKOMADecoder.h"
#include "codec/HKOMADecoderLossy.h"

#include "runtime/ProcessorSupport.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

const std::int16_t InverseDCTTable[8][8] = {
    {16385, 16069, 15137, 13623, 11585, 9103, 6271, 3197},
    {16385, 13623, 6271, -3196, -11585, -16069, -15137, -9102},
    {16385, 9103, -6270, -16069, -11585, 3197, 15137, 13623},
    {16385, 3197, -15137, -9102, 11585, 13623, -6270, -16069},
    {16385, -3196, -15137, 9103, 11585, -13623, -6270, 16069},
    {16385, -9102, -6270, 16069, -11585, -3196, 15137, -13623},
    {16385, -13623, 6271, 3197, -11585, 16069, -15137, 9103},
    {16385, -16069, 15137, -13623, 11585, -9102, 6271, -3196},
};

namespace {

constexpr int kArea = HKOMA_LOSSY_BLOCK_AREA;
// The plain steps carry three bits more than the coefficients keep.
constexpr int kPlainStepShift = 3;
// Shifts of the fixed-point passes: the plain inverse DCT's and the lapped transform's.
constexpr int kRowShift = 14, kColumnShift = 16;
constexpr int kLappedRowShift = 16, kLappedColumnShift = 17;
constexpr float kScale = 0.25f, kLappedScale = 1.0f / 32;
// Beyond these the shifted values have no bits left in 16.
constexpr int kMostLeftShift = 40, kMostRightShift = 63;
// The low-frequency approximation sums only the top-left 4 x 4 coefficients.
constexpr int kLowFrequencyTerms = 4, kAllTerms = 8;

std::int16_t Saturated(std::int64_t value) {
    return std::int16_t(hkomalossy::Saturate16(value));
}

} // namespace

namespace hkomalossy {

void InverseDCTFloat(std::int16_t* block, float scale) {
    float in[kArea], transposed[kArea], out[kArea], work[8];
    for (int i = 0; i < kArea; ++i)
        in[i] = block[i];
    // Columns first, into rows of the transposed block; then its columns, which are rows.
    for (int x = 0; x < 8; ++x)
        InverseTransform(transposed + 8 * x, in + x, 8, work, HKOMA_LOSSY_DEGREE);
    for (int y = 0; y < 8; ++y)
        InverseTransform(out + 8 * y, transposed + y, 8, work, HKOMA_LOSSY_DEGREE);
    for (int i = 0; i < kArea; ++i) {
        const float value = std::nearbyint(out[i] * scale);
        // What the processor's own conversion stores for a value it cannot hold.
        block[i] = value >= INT16_MIN && value <= INT16_MAX ? std::int16_t(value) : INT16_MIN;
    }
}

} // namespace hkomalossy

bool HKOMADecoder::FastPath() const {
    // The fast paths stand in for the MMX and SSE ones, and are chosen as those were.
    return GetEnabledProcessorBits() & (KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE);
}

// Steps of (raw + 1) * 2^(s / 2), with the square root of 2 taken as 1.5. The plain steps
// are eight times that; the unscaled ones leave the factor 2^(s / 2) below 1 and the half
// of 1.5 to `shifts`, so that no low bits are lost.
const HKOMADecoder::StepTables& HKOMADecoder::BuildStepTables(const std::int8_t* scales,
                                                              bool unscaled) {
    StepTables& built =
        stepTables_[(std::uint8_t(scales[0]) * 5u + std::uint8_t(scales[1])) % kStepTableSlots];
    if (built.generation == stepGeneration_ && built.unscaled == unscaled &&
        built.scales[0] == scales[0] && built.scales[1] == scales[1])
        return built;
    int* shifts = built.shifts;
    for (int t = 0; t < 2; ++t) {
        const int s = scales[t], k = s >> 1;
        const bool odd = s & 1;
        const std::uint8_t* raw = quantization_ + t * kArea;
        std::uint16_t* step = built.steps + t * kArea;
        shifts[t] =
            unscaled ? std::min((k >= 0 ? 0 : -k) + int(odd), kMostRightShift) : kPlainStepShift;
        // Only the low 16 bits of a step are kept: with e = raw + 1 at most 256, every step
        // is worked out in 32 bits from a factor and a shift that hold for the whole table,
        // and a shift that leaves none of e's bits in those 16 gives zeros.
        unsigned factor = odd ? 3 : 1, left = 0, right = 0;
        bool half = false;
        if (unscaled) {
            left = unsigned(std::min(std::max(k, 0), kMostLeftShift));
        } else if (k + 3 >= 0) {
            // base + base / 2, base = e << left: the half is taken after the shift.
            left = unsigned(std::min(k + 3, kMostLeftShift));
            factor = 1;
            half = odd;
        } else {
            // (e + e / 2) >> right: below 2^9, so nothing is left from a right shift of 9.
            factor = 1;
            half = odd;
            right = unsigned(std::min(-(k + 3), 9));
        }
        std::int32_t* words = built.words + t * kArea;
        if (left > 16) {
            std::fill_n(step, kArea, std::uint16_t(0));
            std::fill_n(words, kArea, 0);
            continue;
        }
        for (int i = 0; i < kArea; ++i) {
            const std::uint32_t base = ((raw[i] + 1u) * factor) << left;
            const std::uint16_t q = std::uint16_t((base + (half ? base >> 1 : 0)) >> right);
            step[i] = q;
            words[i] = q;
        }
    }
    built.generation = stepGeneration_;
    built.unscaled = unscaled;
    built.scales[0] = scales[0];
    built.scales[1] = scales[1];
    return built;
}

// Each channel's DC bytes after its first are coded as differences from it. The two chroma
// DC bytes of half-resolution chroma stand alone.
void HKOMADecoder::PredictDC(std::int8_t* coefficients) const {
    const bool full = layout_.Sampling == HKO_SAMPLING_FULL;
    const int channels = full ? layout_.Channels : 1;
    auto predict = [&](int first) {
        for (int i = 1; i < 4; ++i)
            coefficients[first + i] = std::int8_t(coefficients[first + i] + coefficients[first]);
    };
    for (int c = 0; c < channels; ++c)
        predict(4 * c);
    if (!full && layout_.Channels == 4)
        predict(6);
}

void HKOMADecoder::DequantizeMacroBlock(std::int8_t* coefficients, const std::int8_t* scales) {
    const int blocks = layout_.BlocksPerMacroBlock;
    // The fast path's own steps, for three channels with half-resolution chroma only.
    const bool unscaled = FastPath() && blocks == 6;
    const StepTables& steps = BuildStepTables(scales, unscaled);
    currentSteps_ = &steps;
    // A product holds at most 24 bits: any shift from 31 on leaves only its sign.
    const int shifts[2] = {std::min(steps.shifts[0], 31), std::min(steps.shifts[1], 31)};
    if (info_.Transformation == HKO_TRANSFORM_BLOCK)
        PredictDC(coefficients);
    const unsigned chromaEnd = layout_.Sampling == HKO_SAMPLING_FULL ? 12 : 6;
    const unsigned total = unsigned(blocks) * kArea;
    std::memset(coefficients_, 0, total * sizeof(std::int16_t));
    // Byte i is position i / blocks of block i % blocks: where each byte goes and which step
    // it takes are worked out once per macroblock shape.
    CoefficientPlaces& places = places_;
    if (places.blocks != blocks || places.chromaEnd != chromaEnd) {
        for (unsigned i = 0; i < total; ++i) {
            const unsigned p = i / unsigned(blocks), k = i % unsigned(blocks);
            const unsigned table = k >= 4 && k < chromaEnd ? 1 : 0;
            places.place[i] = std::uint16_t(k * kArea + HKOMAZigzagOrder[p]);
            places.step[i] = std::uint16_t(table * kArea + p);
        }
        places.blocks = blocks;
        places.chromaEnd = chromaEnd;
    }
    // Sixteen bytes a step where the processor has room for them.
    if (hkomalossy::WideRegisters()) {
        hkomalossy::DequantizePlacedAVX2(coefficients, total, steps.words, places.step, shifts,
                                         places.place, coefficients_);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    // Most coefficients are zero: only the others are scaled and placed.
    for (unsigned base = 0; base < total; base += 16) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + base));
        unsigned nonZero = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & 0xFFFF;
        while (nonZero) {
            const unsigned i = base + unsigned(std::countr_zero(nonZero));
            nonZero &= nonZero - 1;
            const unsigned step = places.step[i];
            const std::int32_t product = std::int32_t{coefficients[i]} * steps.steps[step];
            coefficients_[places.place[i]] = Saturated(product >> shifts[step / kArea]);
        }
    }
}

void HKOMADecoder::InverseDCT8x8(std::int16_t* block) {
    if (FastPath())
        hkomalossy::InverseDCTFixed(
            block, decodeFlags_ & HKOMA_DECODE_FAST ? kLowFrequencyTerms : kAllTerms, kRowShift,
            kColumnShift);
    else
        hkomalossy::InverseDCTFloat(block, kScale);
}

void HKOMADecoder::InverseDCTMacroBlock(std::int16_t*) {
    int k = 0;
    // The blocks are independent: two a register where the processor has room.
    if (FastPath() && hkomalossy::WideRegisters()) {
        const int terms = decodeFlags_ & HKOMA_DECODE_FAST ? kLowFrequencyTerms : kAllTerms;
        for (; k + 1 < layout_.BlocksPerMacroBlock; k += 2)
            hkomalossy::InverseDCTFixedPairAVX2(coefficients_ + k * kArea,
                                                coefficients_ + (k + 1) * kArea, terms, kRowShift,
                                                kColumnShift);
    }
    for (; k < layout_.BlocksPerMacroBlock; ++k)
        InverseDCT8x8(coefficients_ + k * kArea);
}

void HKOMADecoder::InverseLappedBlock(std::int16_t* block, std::int16_t* leftState,
                                      std::int16_t* upperState) {
    if (FastPath()) {
        hkomalossy::UnlapInverseDCTFixedSSE2(
            block, leftState, upperState,
            decodeFlags_ & HKOMA_DECODE_FAST ? kLowFrequencyTerms : kAllTerms, kLappedRowShift,
            kLappedColumnShift);
    } else {
        hkomalossy::Unlap<hkomalossy::PlainForm>(block, leftState, upperState);
        hkomalossy::InverseDCTFloat(block, kLappedScale);
    }
}

// The four blocks of a full-resolution channel, each row of blocks with its left state and
// each column with its upper state.
void HKOMADecoder::InverseLappedSquare(std::int16_t*& block, std::int16_t*& left,
                                       std::int16_t*& upper) {
    for (int ry = 0; ry < 2; ++ry)
        for (int rx = 0; rx < 2; ++rx, block += kArea)
            InverseLappedBlock(block, left + ry * kArea, upper + rx * kArea);
    left += 2 * kArea;
    upper += 2 * kArea;
}

// The fast path two blocks at a time where neither waits on the other's states: a square's
// upper right and lower left blocks, and a half-resolution chroma block beside a square's
// first or last block.
void HKOMADecoder::InverseLappedMacroBlockPaired(std::int16_t* upperState) {
    const int terms = decodeFlags_ & HKOMA_DECODE_FAST ? kLowFrequencyTerms : kAllTerms;
    struct Place {
        std::int16_t *block, *left, *upper;
    };
    const auto pair = [&](const Place& a, const Place& b) {
        hkomalossy::UnlapInverseDCTFixedPairAVX2(a.block, a.left, a.upper, b.block, b.left, b.upper,
                                                 terms, kLappedRowShift, kLappedColumnShift);
    };
    // Squares and half-resolution chroma blocks in channel order, with their states.
    const bool halfChroma = layout_.Sampling != HKO_SAMPLING_FULL;
    const int squares = layout_.Channels >= 3 && !halfChroma ? 3 : 1;
    const int alpha = layout_.Channels == 4 ? 1 : 0;
    Place loose[2];
    int looseCount = 0, nextLoose = 0;
    std::int16_t* block = coefficients_;
    std::int16_t* left = lossy_.LeftState;
    std::int16_t* upper = upperState;
    Place square[4][4];
    for (int q = 0; q < squares; ++q) {
        for (int k = 0; k < 4; ++k, block += kArea)
            square[q][k] = {block, left + (k / 2) * kArea, upper + (k % 2) * kArea};
        left += 2 * kArea;
        upper += 2 * kArea;
    }
    if (layout_.Channels >= 3 && halfChroma)
        for (; looseCount < 2; ++looseCount, block += kArea, left += kArea, upper += kArea)
            loose[looseCount] = {block, left, upper};
    for (int k = 0; k < 4 * alpha; ++k, block += kArea)
        square[squares][k] = {block, left + (k / 2) * kArea, upper + (k % 2) * kArea};
    const auto single = [&](const Place& a) {
        if (nextLoose < looseCount)
            pair(a, loose[nextLoose++]);
        else
            InverseLappedBlock(a.block, a.left, a.upper);
    };
    for (int q = 0; q < squares + alpha; ++q) {
        single(square[q][0]);
        pair(square[q][1], square[q][2]);
        single(square[q][3]);
    }
}

void HKOMADecoder::InverseLappedMacroBlock(std::int16_t* upperState) {
    if (FastPath() && hkomalossy::WideRegisters()) {
        InverseLappedMacroBlockPaired(upperState);
        return;
    }
    std::int16_t* block = coefficients_;
    std::int16_t* left = lossy_.LeftState;
    std::int16_t* upper = upperState;
    InverseLappedSquare(block, left, upper);
    if (layout_.Channels >= 3) {
        if (layout_.Sampling == HKO_SAMPLING_FULL) {
            InverseLappedSquare(block, left, upper);
            InverseLappedSquare(block, left, upper);
        } else {
            for (int c = 0; c < 2; ++c, block += kArea, left += kArea, upper += kArea)
                InverseLappedBlock(block, left, upper);
        }
    }
    if (layout_.Channels == 4)
        InverseLappedSquare(block, left, upper);
}
