// The lossy pictures of the image encoder, key and difference frames: macroblocks loaded, turned
// into luma and chroma, transformed, quantised with an exponent a macroblock, a second pass toward
// the size limits, and the stream the decoder's lossy picture reads.
#include "codec/FloatKernels.h"
#include "codec/HKOMADecoder.h"
#include "codec/HKOMAEncoder.h"
#include "codec/TransformKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace {

constexpr int kArea = HKOMA_LOSSY_BLOCK_AREA;
constexpr int kSide = HKOMA_MACROBLOCK_SIDE;
constexpr int kPlane = kSide * kSide;
constexpr int kPlanes = 4;
constexpr int kQuadrant = 8;
// The forward transforms leave their coefficients 2 / N too large for the decoder.
constexpr float kCoefficientScale = 0.25f;
// Steps of the quantisation tables.
constexpr float kSmallestValue = 0.0001f;
constexpr int kLargestStep = 256;
// The lapped transformation quantises the odd rows of its blocks more finely: their values
// grow by these before the steps are taken again.
constexpr float kLappedOddColumn = 1.75f, kLappedEvenColumn = 1.4f;
// The rate pass's exponents and bounds of its scale.
constexpr double kRaiseExponent = 0.85, kLowerExponent = 0.8;
constexpr double kLargestScale = 32, kSmallestScale = 0.125;
// Block measures: the scan positions of the low and the high band.
constexpr int kLowBandEnd = 28;
constexpr int kLowestExponent = -4;
// Half chroma: luma blocks 0-3, alpha blocks 6-9.
constexpr int kHalfChromaAlpha = 6;
// Bounds of a macroblock's largest quantised magnitude.
constexpr float kHalveAbove = 192, kKeepAbove = 128, kLowerBelow = 96;
// Zeroing of small coefficients in blocks with an exponent of their own.
constexpr float kZeroThreshold = 0.6f, kZeroGrowth = 0.8f / kArea;
constexpr int kZeroFirst = 3, kZeroEnd = 8;
// Difference macroblocks also drop the first of the lowest positions below this, and then
// zero the rest more readily.
constexpr float kDifferenceZero = 0.7f, kDifferenceZeroGrowth = 0.6f;
constexpr int kDifferenceZeroEnd = 3;
// The exponent of a difference picture's macroblocks that have no prediction: their pixels
// are halved, so they take finer steps.
constexpr int kUnpredictedExponent = -3;

// Quadrant q of a 16 x 16 plane: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
int QuadrantOffset(int quadrant) {
    return (quadrant >> 1) * kQuadrant * kSide + (quadrant & 1) * kQuadrant;
}

// Four 8 x 8 blocks from the rows of each quadrant, `strides` floats apart.
void TakeQuadrants(float* block, const float* const* quadrants, const std::size_t* strides) {
    for (int q = 0; q < 4; ++q, block += kQuadrant * kQuadrant)
        for (int r = 0; r < kQuadrant; ++r)
            std::memcpy(block + r * kQuadrant, quadrants[q] + r * strides[q],
                        kQuadrant * sizeof(float));
}

// The four quadrants of a 16 x 16 plane as blocks.
void TakeQuadrants(float* block, const float* plane) {
    const float* quadrants[4];
    const std::size_t strides[4] = {kSide, kSide, kSide, kSide};
    for (int q = 0; q < 4; ++q)
        quadrants[q] = plane + QuadrantOffset(q);
    TakeQuadrants(block, quadrants, strides);
}

// 1 / (2^(x div 2) * (1.5 when x is odd)), x div 2 rounding down.
float ExponentMultiplier(int exponent) {
    const int half = exponent >= 0 ? exponent / 2 : -((1 - exponent) / 2);
    // A power of two in a float's normal range is its exponent field alone.
    const float power = half >= -126 && half <= 127
                            ? std::bit_cast<float>(std::uint32_t(half + 127) << 23)
                            : std::ldexp(1.0f, half);
    return 1.0f / (power * ((exponent & 1) ? 1.5f : 1.0f));
}

// Eight bytes at `out`: a position's six block bytes and two the next position overwrites.
void StoreLow(std::int8_t* out, __m128i pair) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pair);
}
void StoreHigh(std::int8_t* out, __m128i pair) {
    StoreLow(out, _mm_srli_si128(pair, 8));
}

// Each block's bytes of a macroblock in scan order turned into the stream's order: every
// position's bytes of blocks 0, 1, ... side by side.
void InterleaveBlocks(std::int8_t* out, const std::int8_t* bytes, int count) {
    if (count != 6) {
        for (int p = 0; p < kArea; ++p)
            for (int k = 0; k < count; ++k)
                out[p * count + k] = bytes[k * kArea + p];
        return;
    }
    // Four luma and two chroma blocks, 16 positions at a time: their rows widen to eight
    // bytes a position (the last two zero), stored six bytes apart in rising order so each
    // store's two spare bytes are overwritten by the next; the last position takes six.
    const __m128i zero = _mm_setzero_si128();
    for (int p = 0; p < kArea; p += 16) {
        __m128i rows[6];
        for (int k = 0; k < 6; ++k)
            rows[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k * kArea + p));
        const __m128i ab[2] = {_mm_unpacklo_epi8(rows[0], rows[1]),
                               _mm_unpackhi_epi8(rows[0], rows[1])};
        const __m128i cd[2] = {_mm_unpacklo_epi8(rows[2], rows[3]),
                               _mm_unpackhi_epi8(rows[2], rows[3])};
        const __m128i ef[2] = {_mm_unpacklo_epi8(rows[4], rows[5]),
                               _mm_unpackhi_epi8(rows[4], rows[5])};
        std::int8_t* at = out + p * 6;
        for (int h = 0; h < 2; ++h) {
            const __m128i quads[2] = {_mm_unpacklo_epi16(ab[h], cd[h]),
                                      _mm_unpackhi_epi16(ab[h], cd[h])};
            const __m128i pairs[2] = {_mm_unpacklo_epi16(ef[h], zero),
                                      _mm_unpackhi_epi16(ef[h], zero)};
            for (int q = 0; q < 2; ++q, at += 24) {
                const __m128i first = _mm_unpacklo_epi32(quads[q], pairs[q]);
                const __m128i second = _mm_unpackhi_epi32(quads[q], pairs[q]);
                StoreLow(at, first);
                StoreHigh(at + 6, first);
                StoreLow(at + 12, second);
                if (p + h * 8 + q * 4 + 3 < kArea - 1) {
                    StoreHigh(at + 18, second);
                } else {
                    const std::uint64_t last = std::uint64_t(
                        _mm_cvtsi128_si64(_mm_srli_si128(second, 8)));
                    std::memcpy(at + 18, &last, 6);
                }
            }
        }
    }
}

} // namespace

QORRESULT HKOMAEncoder::InitializeLossy() {
    // The lossy writer always codes with the Huffman code and 4:4:4 or half chroma.
    if (info_.Architecture != HKO_ARCHITECTURE_GAMMA ||
        (info_.Sampling != HKO_SAMPLING_FULL && info_.Sampling != HKO_SAMPLING_QUARTER) ||
        HKOMACheckLossyPicture(info_, layout_) != QOR_SUCCESS || !AllocateLossy()) {
        Delete();
        return QOR_FAILURE;
    }
    tree_.Initialize();
    initialized_ = true;
    return QOR_SUCCESS;
}

bool HKOMAEncoder::AllocateLossy() {
    LossyBuffers& b = lossy_;
    b.StateBlocks = HKOMALappedStateBlocks(layout_);
    const std::uint64_t across = unsigned(layout_.BlocksAcross);
    const std::uint64_t macroBlocks = across * unsigned(layout_.BlocksDown);
    const std::uint64_t blockFloats = std::uint64_t(layout_.BlocksPerMacroBlock) * kArea;
    const std::uint64_t stateBytes = std::uint64_t(b.StateBlocks) * kArea * sizeof(float);
    b.Bytes = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(kPlanes * kPlane));
    b.Planes = static_cast<float*>(HKOMAAllocateZeroed(kPlanes * kPlane * sizeof(float)));
    b.Blocks = static_cast<float*>(HKOMAAllocateZeroed(blockFloats * sizeof(float)));
    b.UpperState = static_cast<float*>(HKOMAAllocateZeroed(across * stateBytes));
    b.LeftState = static_cast<float*>(HKOMAAllocateZeroed(stateBytes));
    b.Coefficients = static_cast<std::int8_t*>(HKOMAAllocateZeroed(macroBlocks * blockFloats));
    b.Scales = static_cast<std::int8_t*>(HKOMAAllocateZeroed(2 * macroBlocks));
    const std::uint64_t pictureBlocks = HKOMAPictureBlocks(layout_);
    motion_.Modes = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(pictureBlocks));
    motion_.Vectors = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(4 * pictureBlocks));
    if (KeepsConvertedPlanes()) {
        b.Kept = static_cast<float*>(HKOMAAllocateZeroed(2 * 3 * kPlane * sizeof(float)));
        b.Above =
            static_cast<float*>(HKOMAAllocateZeroed(across * kSide * kQuadrant * sizeof(float)));
        if (!b.Kept || !b.Above)
            return false;
    }
    // The loads fill one 8 x 8 block of every plane at a time.
    return b.Bytes && b.Planes && b.Blocks && b.UpperState && b.LeftState && b.Coefficients &&
           b.Scales && motion_.Modes && motion_.Vectors && buffers_.Allocate(layout_, false);
}

void HKOMAEncoder::FreeLossy() {
    LossyBuffers& b = lossy_;
    for (void* block :
         {static_cast<void*>(b.Bytes), static_cast<void*>(b.Planes), static_cast<void*>(b.Blocks),
          static_cast<void*>(b.UpperState), static_cast<void*>(b.LeftState),
          static_cast<void*>(b.Coefficients), static_cast<void*>(b.Scales),
          static_cast<void*>(b.Saved), static_cast<void*>(b.Kept), static_cast<void*>(b.Above)})
        HKOMAFree(block);
    b = {};
    HKOMAFree(motion_.Modes);
    HKOMAFree(motion_.Vectors);
    motion_ = {};
}

QORRESULT HKOMAEncoder::EncodeLossyImage(const DAVImageInfo* source, HKOMAEncodeContext* context,
                                         std::uint32_t flags) {
    const LoadFunction load = GetLossyLoadFunction(source->Format, source->BitsPerPixel);
    if (!AcceptsSource(source, load))
        return QOR_FAILURE;
    // The rate pass's copy holds the record's own macroblocks, the most any frame codes.
    const bool ratePass = parameters_.LeastBytes < parameters_.MostBytes;
    const std::uint64_t floats = std::uint64_t(layout_.BlocksAcross) *
                                 unsigned(layout_.BlocksDown) *
                                 unsigned(layout_.BlocksPerMacroBlock) * kArea;
    if (ratePass && !lossy_.Saved &&
        !(lossy_.Saved = static_cast<float*>(HKOMAAllocateZeroed(floats * sizeof(float)))))
        return QOR_FAILURE;
    // Difference frames always use the block transformation, whose macroblocks are no more
    // than the record's own.
    const std::uint32_t recorded = info_.Transformation;
    pictureFlags_ = flags;
    if (flags & HKOMA_ENCODE_DIFFERENCE)
        info_.Transformation = HKO_TRANSFORM_BLOCK;
    HKOMASetMacroBlockCounts(layout_, info_.Transformation);
    const QORRESULT result = EncodeLossyPicture(source, context, load);
    info_.Transformation = recorded;
    HKOMASetMacroBlockCounts(layout_, recorded);
    return result;
}

QORRESULT HKOMAEncoder::EncodeLossyPicture(const DAVImageInfo* source, HKOMAEncodeContext* context,
                                           LoadFunction load) {
    const bool ratePass = parameters_.LeastBytes < parameters_.MostBytes;
    BuildQuantizationTables(1.0f);
    if (const QORRESULT result = TransformPicture(source, load, ratePass))
        return result;
    if (ratePass) {
        const float scale = RateScale();
        if (scale != 1.0f)
            RequantizePicture(scale);
    }
    return WriteLossyStream(context);
}

QORRESULT HKOMAEncoder::TransformPicture(const DAVImageInfo* source, LoadFunction load, bool keep) {
    const SourceRows rows = RowsOf(source);
    const std::size_t blockFloats = std::size_t(layout_.BlocksPerMacroBlock) * kArea;
    std::memset(lossy_.UpperState, 0,
                std::size_t(layout_.BlocksAcross) * unsigned(lossy_.StateBlocks) * kArea *
                    sizeof(float));
    std::size_t index = 0;
    for (int row = 0; row < layout_.BlocksDown; ++row) {
        std::memset(lossy_.LeftState, 0, unsigned(lossy_.StateBlocks) * kArea * sizeof(float));
        for (int column = 0; column < layout_.BlocksAcross; ++column, ++index) {
            FormMacroBlock(rows, load, row, column);
            TransformBlocks(column);
            if (keep)
                std::memcpy(lossy_.Saved + index * blockFloats, lossy_.Blocks,
                            blockFloats * sizeof(float));
            QuantizeMacroBlock(lossy_.Blocks, kCoefficientScale,
                               lossy_.Coefficients + index * blockFloats,
                               lossy_.Scales + 2 * index, MacroBlockFlags(index));
            if (const QORRESULT result = OnEncodedBlock(row, column))
                return result;
        }
    }
    return QOR_SUCCESS;
}

// The macroblock's blocks. The lapped transformation finishes each block one block late: its
// 8 x 8 blocks come from 8 pixels up and left of the picture's macroblock, its half-resolution
// chroma blocks from the macroblock before it, that is from the picture's own macroblock.
void HKOMAEncoder::FormMacroBlock(const SourceRows& rows, LoadFunction load, int row, int column) {
    const bool lapped = info_.Transformation == HKO_TRANSFORM_LAPPED;
    if (lapped && lossy_.Kept) {
        FormLappedMacroBlock(rows, load, row, column);
        return;
    }
    const int shift = lapped ? kQuadrant : 0;
    const int x = column * kSide - shift, y = row * kSide - shift;
    if (!ConvertInnerRegion(rows, load, x, y, lossy_.Planes)) {
        LoadRegion(rows, load, x, y);
        ConvertRegion(lossy_.Planes);
    }
    FormBlocks();
    if (!lapped || layout_.Sampling != HKO_SAMPLING_QUARTER || layout_.Channels < 3)
        return;
    if (!ConvertInnerRegion(rows, load, column * kSide, row * kSide, lossy_.Planes)) {
        if (!LoadRegion(rows, load, column * kSide, row * kSide))
            FillRegion(rows, load, row, column);
        ConvertRegion(lossy_.Planes);
    }
    for (int c = 1; c <= 2; ++c)
        HalveChroma(lossy_.Planes + c * kPlane, lossy_.Blocks + (3 + c) * kArea);
}

bool HKOMAEncoder::KeepsConvertedPlanes() const {
    return info_.Transformation == HKO_TRANSFORM_LAPPED && layout_.Channels == 3 &&
           layout_.Sampling == HKO_SAMPLING_QUARTER;
}

// A lapped macroblock of three channels with half chroma, converting each picture macroblock
// once: its chroma blocks are the picture macroblock's own, and its luma blocks, 8 pixels up
// and left, take their quadrants from the lower halves of the row above and the upper halves
// of the macroblock before and this one. Regions reaching past the picture are loaded and
// converted on their own as before.
void HKOMAEncoder::FormLappedMacroBlock(const SourceRows& rows, LoadFunction load, int row,
                                        int column) {
    float* current = lossy_.Kept + (column & 1) * 3 * kPlane;
    const float* before = lossy_.Kept + (~column & 1) * 3 * kPlane;
    const int x = column * kSide, y = row * kSide;
    const std::size_t width = std::size_t(layout_.BlocksAcross) * kSide;
    if (!ConvertInnerRegion(rows, load, x, y, current)) {
        if (!LoadRegion(rows, load, x, y))
            FillRegion(rows, load, row, column);
        ConvertRegion(current);
    }
    float* block = lossy_.Blocks;
    if (row > 0 && column > 0 && InnerRegion(load, x - kQuadrant, y - kQuadrant)) {
        const float* above = lossy_.Above + (x - kQuadrant);
        const float* quadrants[4] = {above, above + kQuadrant, before + kQuadrant, current};
        const std::size_t strides[4] = {width, width, kSide, kSide};
        TakeQuadrants(block, quadrants, strides);
    } else {
        if (!ConvertInnerRegion(rows, load, x - kQuadrant, y - kQuadrant, lossy_.Planes)) {
            LoadRegion(rows, load, x - kQuadrant, y - kQuadrant);
            ConvertRegion(lossy_.Planes);
        }
        TakeQuadrants(block, lossy_.Planes);
    }
    for (int c = 1; c <= 2; ++c)
        HalveChroma(current + c * kPlane, block + (3 + c) * kArea);
    // The row above's lower half under the macroblock before gives way to that macroblock's
    // once this one has read it. The last column lies past the picture and is never read.
    for (int r = 0; column > 0 && r < kQuadrant; ++r)
        std::memcpy(lossy_.Above + r * width + std::size_t(x - kSide),
                    before + (kQuadrant + r) * kSide, kSide * sizeof(float));
}

// Whether the 16 x 16 colour region at (x, y) lies wholly inside the picture and its pixels
// convert at once.
bool HKOMAEncoder::InnerRegion(LoadFunction load, int x, int y) const {
    return layout_.Channels == 3 && load == &HKOMAEncoder::LoadBlockRGB && x >= 0 && y >= 0 &&
           x + kSide <= layout_.Width && y + kSide <= layout_.Height;
}

// A 16 x 16 colour region wholly inside the picture goes from its pixels to the float planes
// at once, as LoadRegion and ConvertRegion would take it; false for any other.
[[gnu::always_inline]] inline bool HKOMAEncoder::ConvertInnerRegion(const SourceRows& rows,
                                                                    LoadFunction load, int x, int y,
                                                                    float* planes) {
    if (!InnerRegion(load, x, y))
        return false;
    const bool difference = pictureFlags_ & HKOMA_ENCODE_DIFFERENCE;
    const int step = rows.bytesPerPixel;
    if (!difference) {
        const std::uint8_t* line = rows.origin + rows.stride * y + std::ptrdiff_t(x) * step;
        ConvertByteLinesToYUV(planes, planes + kPlane, planes + 2 * kPlane, line, line + 1,
                              line + 2, kSide, step, rows.stride, kSide);
        return true;
    }
    for (int r = 0; r < kSide; ++r, planes += kSide) {
        const auto* samples = reinterpret_cast<const std::int8_t*>(
            rows.origin + rows.stride * (y + r) + std::ptrdiff_t(x) * step);
        ConvertSignedBytesToYUV(planes, planes + kPlane, planes + 2 * kPlane, samples, samples + 1,
                                samples + 2, kSide, step);
    }
    return true;
}

// The byte planes of the 16 x 16 region at (x, y), quadrant by quadrant; quadrants outside the
// coded macroblocks are empty and take a neighbour's mean. False when all four are empty.
bool HKOMAEncoder::LoadRegion(const SourceRows& rows, LoadFunction load, int x, int y) {
    const int codedWidth = (layout_.Width + kSide - 1) / kSide * kSide;
    const int codedHeight = (layout_.Height + kSide - 1) / kSide * kSide;
    bool present[4];
    bool any = false;
    for (int q = 0; q < 4; ++q) {
        const int qx = x + (q & 1) * kQuadrant, qy = y + (q >> 1) * kQuadrant;
        present[q] = qx >= 0 && qy >= 0 && qx < codedWidth && qy < codedHeight;
        if (present[q])
            LoadQuadrant(rows, load, qx, qy, q);
        any = any || present[q];
    }
    if (!any)
        return false;
    for (int q = 0; q < 4; ++q)
        if (!present[q])
            FillQuadrant(q, present);
    return true;
}

// A macroblock wholly outside the picture takes, plane by plane, the mean of its neighbour in
// the same row, else in the same column, else of the one up and left.
void HKOMAEncoder::FillRegion(const SourceRows& rows, LoadFunction load, int row, int column) {
    static constexpr int kNeighbours[][2] = {{0, -1}, {-1, 0}, {-1, -1}};
    for (const auto& n : kNeighbours)
        if (LoadRegion(rows, load, (column + n[1]) * kSide, (row + n[0]) * kSide))
            break;
    for (int c = 0; c < layout_.Channels; ++c) {
        std::uint8_t* plane = lossy_.Bytes + c * kPlane;
        unsigned sum = 0;
        for (int i = 0; i < kPlane; ++i)
            sum += plane[i];
        std::memset(plane, int((sum + kPlane / 2) / kPlane), kPlane);
    }
}

// A difference picture's samples are signed.
void HKOMAEncoder::ConvertRegion(float* planes) {
    const bool difference = pictureFlags_ & HKOMA_ENCODE_DIFFERENCE;
    const auto* signedBytes = reinterpret_cast<const std::int8_t*>(lossy_.Bytes);
    int c = 0;
    if (layout_.Channels >= 3) {
        if (difference)
            ConvertSignedBytesToYUV(planes, planes + kPlane, planes + 2 * kPlane, signedBytes,
                                    signedBytes + kPlane, signedBytes + 2 * kPlane, kPlane);
        else
            ConvertBytesToYUV(planes, planes + kPlane, planes + 2 * kPlane, lossy_.Bytes,
                              lossy_.Bytes + kPlane, lossy_.Bytes + 2 * kPlane, kPlane);
        c = 3;
    }
    for (; c < layout_.Channels; ++c) {
        if (difference)
            SignedBytesToFloats(planes + c * kPlane, signedBytes + c * kPlane, kPlane);
        else
            UnsignedBytesToFloats(planes + c * kPlane, lossy_.Bytes + c * kPlane, kPlane);
    }
}

// An 8 x 8 quadrant of the picture at (x, y); past the picture's last column and row those
// are repeated.
void HKOMAEncoder::LoadQuadrant(const SourceRows& rows, LoadFunction load, int x, int y,
                                int quadrant) {
    const int loadX = std::min(x, layout_.Width - 1), loadY = std::min(y, layout_.Height - 1);
    const int columns = std::min(kQuadrant, layout_.Width - loadX);
    const int lines = std::min(kQuadrant, layout_.Height - loadY);
    SetLoadParameters(rows.origin + rows.stride * loadY +
                          std::ptrdiff_t(loadX) * rows.bytesPerPixel,
                      rows.stride, rows.bytesPerPixel, columns, lines);
    (this->*load)();
    for (int c = 0; c < layout_.Channels; ++c) {
        const std::uint8_t* in = buffers_.Block + unsigned(c) * layout_.BlockArea;
        std::uint8_t* out = lossy_.Bytes + c * kPlane + QuadrantOffset(quadrant);
        for (int r = 0; r < kQuadrant; ++r) {
            const std::uint8_t* line = in + std::min(r, lines - 1) * kQuadrant;
            std::memcpy(out + r * kSide, line, std::size_t(columns));
            std::memset(out + r * kSide + columns, line[columns - 1],
                        std::size_t(kQuadrant - columns));
        }
    }
}

// An empty quadrant takes, plane by plane, the mean of the quadrant beside it in the same row,
// else in the same column, else across the diagonal.
void HKOMAEncoder::FillQuadrant(int quadrant, const bool* present) {
    int from = quadrant ^ 1;
    if (!present[from])
        from = present[quadrant ^ 2] ? quadrant ^ 2 : quadrant ^ 3;
    for (int c = 0; c < layout_.Channels; ++c) {
        std::uint8_t* plane = lossy_.Bytes + c * kPlane;
        const std::uint8_t* in = plane + QuadrantOffset(from);
        unsigned sum = 0;
        for (int r = 0; r < kQuadrant; ++r)
            for (int i = 0; i < kQuadrant; ++i)
                sum += in[r * kSide + i];
        const int mean = int((sum + kArea / 2) / kArea);
        for (int r = 0; r < kQuadrant; ++r)
            std::memset(plane + QuadrantOffset(quadrant) + r * kSide, mean, kQuadrant);
    }
}

// The 2 x 2 means of a chroma plane.
void HKOMAEncoder::HalveChroma(const float* plane, float* block) {
    static_assert(kSide == 16);
    HalvePlane16(block, plane);
}

void HKOMAEncoder::FormBlocks() {
    float* block = lossy_.Blocks;
    auto quarters = [&](const float* plane) {
        TakeQuadrants(block, plane);
        block += 4 * kArea;
    };
    quarters(lossy_.Planes);
    if (layout_.Channels >= 3)
        for (int c = 1; c <= 2; ++c) {
            if (layout_.Sampling == HKO_SAMPLING_FULL) {
                quarters(lossy_.Planes + c * kPlane);
            } else {
                HalveChroma(lossy_.Planes + c * kPlane, block);
                block += kArea;
            }
        }
    if (layout_.Channels == 4)
        quarters(lossy_.Planes + 3 * kPlane);
}

// In the decoder's block order, each lapped block with the state blocks its inverse uses: a
// full-resolution channel's 2 x 2 blocks two of each, a half-resolution plane one. The
// coefficients are left 1 / kCoefficientScale times too large.
void HKOMAEncoder::TransformBlocks(int column) {
    const int blocks = layout_.BlocksPerMacroBlock;
    if (info_.Transformation != HKO_TRANSFORM_LAPPED) {
        for (int k = 0; k < blocks; ++k)
            ForwardDCT8x8(lossy_.Blocks + k * kArea);
    } else {
        float* block = lossy_.Blocks;
        float* left = lossy_.LeftState;
        float* upper =
            lossy_.UpperState + std::size_t(column) * unsigned(lossy_.StateBlocks) * kArea;
        auto square = [&] {
            for (int q = 0; q < 4; ++q, block += kArea)
                ForwardLappedBlock8x8(block, left + (q >> 1) * kArea, upper + (q & 1) * kArea);
            left += 2 * kArea;
            upper += 2 * kArea;
        };
        square();
        if (layout_.Channels >= 3 && layout_.Sampling == HKO_SAMPLING_FULL) {
            square();
            square();
        } else if (layout_.Channels >= 3) {
            for (int c = 0; c < 2; ++c, block += kArea, left += kArea, upper += kArea)
                ForwardLappedBlock8x8(block, left, upper);
        }
        if (layout_.Channels == 4)
            square();
    }
}

void HKOMAEncoder::BuildQuantizationTables(float scale) {
    const float parameters[kKinds][3] = {
        {parameters_.LumaP0, parameters_.LumaP1, parameters_.LumaP2},
        {parameters_.ChromaP0, parameters_.ChromaP1, parameters_.ChromaP2}};
    for (int kind = 0; kind < kKinds; ++kind) {
        const double p0 = double(parameters[kind][0]) * scale;
        const double p1 = double(parameters[kind][1]) * scale;
        const double p2 = double(parameters[kind][2]) * scale;
        for (int p = 0; p < kArea; ++p) {
            const int e = HKOMAZigzagOrder[p], r = e / 8, c = e % 8, d = r + c;
            const double f = d == 0 ? 1.0 : double(r * r + c * c) / double(d * d);
            const double v = d <= 6 ? (std::pow(d / 6.0, 0.7) * (p1 - p0) + p0) * f
                                    : ((p2 - p1) * d / 8 + p1) * f;
            double step = v <= kSmallestValue ? kLargestStep : 1.0 / v;
            if (info_.Transformation == HKO_TRANSFORM_LAPPED && (r & 1))
                step /= (c & 1) ? kLappedOddColumn : kLappedEvenColumn;
            const int rounded = std::clamp(int(std::lround(step)), 1, kLargestStep);
            quantizationBytes_[kind * kArea + p] = std::uint8_t(rounded - 1);
            quantization_[kind * kArea + p] = 1.0f / float(rounded);
        }
    }
}

int HKOMAEncoder::BlockKind(int block) const {
    if (layout_.Channels < 3)
        return kLuma;
    const int chromaEnd = layout_.Sampling == HKO_SAMPLING_FULL ? 12 : 6;
    return block >= 4 && block < chromaEnd ? kChroma : kLuma;
}

// A block's own exponent and cut-off from how its energy spreads; `counter` drops for busy
// blocks of key macroblocks.
HKOMAEncoder::BlockChoice HKOMAEncoder::ChooseBlock(const float* scan, const BandSums& sums,
                                                    int kind, int& counter,
                                                    bool difference) const {
    const int exponent = kind == kLuma ? parameters_.LumaExponent : parameters_.ChromaExponent;
    const int cutOff = kind == kLuma ? parameters_.LumaCutOff : parameters_.ChromaCutOff;
    const float d = std::fabs(scan[0]);
    const float s1 = sums.low / float(kLowBandEnd - 1), s2 = sums.high / float(kArea - kLowBandEnd);
    const float g = (std::fabs(scan[1]) + std::fabs(scan[2])) / 2;
    const float n = 3 * s1;
    if (4 * s2 <= s1 && 64 * s1 <= d)
        return {info_.Transformation == HKO_TRANSFORM_BLOCK ? std::max(exponent - 1, 0) : exponent,
                cutOff, kind};
    if (s1 < 2 * s2 && difference) {
        if (d < n)
            return {exponent / 2, (cutOff + kArea) / 2, kind};
    } else if (s1 < 2 * s2) {
        if (8 * s1 > d || (d <= 8 * g && n > g)) {
            counter -= 2;
            return {exponent / 2, kArea, kind};
        }
        if (16 * s1 > d || (d <= 16 * g && g < n)) {
            counter -= 1;
            return {std::max(exponent - 1, 0), (cutOff + kArea) / 2, kind};
        }
    }
    return {exponent, cutOff, kind};
}

// The largest magnitude a block's coefficients reach through its kind's table.
float HKOMAEncoder::LargestScaled(const float* scan, int kind) const {
    return LargestProduct(scan, QuantizationTable(kind), kArea);
}

// The macroblock exponent of a kind: from `start`, raised or lowered so that its largest
// quantised magnitude lies between 96 and 192.
int HKOMAEncoder::MacroBlockExponent(float largest, int start) {
    int exponent = start;
    largest *= ExponentMultiplier(exponent);
    if (largest > kHalveAbove) {
        for (; largest > kKeepAbove; largest /= 2)
            exponent += 2;
        if (largest < kLowerBelow)
            exponent -= 1;
    } else if (largest > kKeepAbove) {
        exponent += 1;
    }
    return exponent;
}

void HKOMAEncoder::QuantizeBlock(const float* scan, const BlockChoice& choice, int exponent,
                                 std::int8_t* bytes, bool difference) {
    float values[kArea];
    QuantizeToSignedBytes(bytes, values, scan, QuantizationTable(choice.kind),
                          ExponentMultiplier(exponent), kArea);
    if (choice.exponent != 0) {
        float base = kZeroThreshold * float(choice.exponent);
        const float growth = kZeroGrowth * float(choice.exponent);
        for (int p = 0; difference && p < kDifferenceZeroEnd; ++p)
            if (std::fabs(values[p]) < kDifferenceZero) {
                bytes[p] = 0;
                base += kDifferenceZeroGrowth;
                break;
            }
        for (int p = kZeroFirst; p < kZeroEnd; ++p)
            if (std::fabs(values[p]) < base + growth * float(p))
                bytes[p] = 0;
    }
    for (int p = std::max(choice.cutOff, 0); p < kArea; ++p)
        bytes[p] = 0;
}

void HKOMAEncoder::QuantizeMacroBlock(const float* blocks, std::int8_t* coefficients,
                                      std::int8_t* scales, std::uint32_t flags) {
    QuantizeMacroBlock(blocks, 1.0f, coefficients, scales, flags);
}

// The transforms leave their coefficients unscaled: the scan scales them.
void HKOMAEncoder::QuantizeMacroBlock(const float* blocks, float scale, std::int8_t* coefficients,
                                      std::int8_t* scales, std::uint32_t flags) {
    const bool difference = flags & HKOMA_ENCODE_DIFFERENCE;
    const int count = layout_.BlocksPerMacroBlock;
    float scan[HKOMA_MOST_MACROBLOCK_BLOCKS * kArea];
    BlockChoice choices[HKOMA_MOST_MACROBLOCK_BLOCKS];
    int counters[kKinds] = {0, 0};
    float largest[kKinds] = {0, 0};
    for (int k = 0; k < count; ++k)
        ScanZigzag(scan + k * kArea, blocks + k * kArea, scale);
    // The blocks' sums of magnitudes in the low and the high band, eight blocks at a time.
    BandSums sums[HKOMA_MOST_MACROBLOCK_BLOCKS];
    for (int k = 0; k < count; k += 8) {
        float low[8], high[8];
        const int group = std::min(count - k, 8);
        SumMagnitudes(scan + k * kArea, group, kLowBandEnd, low, high);
        for (int i = 0; i < group; ++i)
            sums[k + i] = {low[i], high[i]};
    }
    for (int k = 0; k < count; ++k) {
        const int kind = BlockKind(k);
        choices[k] = ChooseBlock(scan + k * kArea, sums[k], kind, counters[kind], difference);
        largest[kind] = std::max(largest[kind], LargestScaled(scan + k * kArea, kind));
    }
    int exponents[kKinds];
    for (int kind = 0; kind < kKinds; ++kind) {
        int start = counters[kind] < 0 ? std::max(counters[kind] + 1, kLowestExponent) : 0;
        if ((flags & HKOMA_QUANTIZE_DIFFERENCE_PICTURE) && !difference)
            start = kUnpredictedExponent;
        exponents[kind] = MacroBlockExponent(largest[kind], start);
        scales[kind] = std::int8_t(exponents[kind]);
    }
    std::int8_t bytes[HKOMA_MOST_MACROBLOCK_BLOCKS * kArea];
    for (int k = 0; k < count; ++k)
        QuantizeBlock(scan + k * kArea, choices[k], exponents[choices[k].kind], bytes + k * kArea,
                      difference);
    InterleaveBlocks(coefficients, bytes, count);
    if (info_.Transformation != HKO_TRANSFORM_BLOCK)
        return;
    // Each group of four blocks codes its later DC bytes as differences from its first: every
    // channel at full resolution, luma and alpha at half.
    const bool full = layout_.Sampling == HKO_SAMPLING_FULL;
    for (int first = 0; first + 4 <= count; first += full ? 4 : kHalfChromaAlpha) {
        for (int i = 1; i < 4; ++i)
            coefficients[first + i] = std::int8_t(coefficients[first + i] - coefficients[first]);
    }
}

void HKOMAEncoder::RequantizePicture(float scale) {
    BuildQuantizationTables(scale);
    const std::size_t blockFloats = std::size_t(layout_.BlocksPerMacroBlock) * kArea;
    const std::size_t macroBlocks =
        std::size_t(layout_.BlocksAcross) * unsigned(layout_.BlocksDown);
    for (std::size_t i = 0; i < macroBlocks; ++i)
        QuantizeMacroBlock(lossy_.Saved + i * blockFloats, kCoefficientScale,
                           lossy_.Coefficients + i * blockFloats, lossy_.Scales + 2 * i,
                           MacroBlockFlags(i));
}

// The scale of the second pass from the gamma estimate of the coefficient bytes, or 1 when it
// lies within the limits.
float HKOMAEncoder::RateScale() const {
    const unsigned bytes = unsigned(layout_.BlocksAcross) * unsigned(layout_.BlocksDown) *
                           unsigned(layout_.BlocksPerMacroBlock) * kArea;
    const double estimate = std::max(EstimateGammaCodeBytes(lossy_.Coefficients, bytes) / 8.0, 1.0);
    const double least = parameters_.LeastBytes, most = parameters_.MostBytes;
    if (estimate < least)
        return float(std::min(std::pow(least / estimate, kRaiseExponent), kLargestScale));
    if (estimate > most)
        return float(std::max(std::pow(most / estimate, kLowerExponent), kSmallestScale));
    return 1.0f;
}

QORRESULT HKOMAEncoder::WriteLossyStream(HKOMAEncodeContext* context) {
    std::uint32_t streamFlags = 0;
    const bool motion = (pictureFlags_ & HKOMA_ENCODE_DIFFERENCE) && motion_.Count;
    if (motion)
        streamFlags |=
            HKOMA_STREAM_MOTION | (motion_.References == 2 ? HKOMA_STREAM_TWO_REFERENCES : 0);
    if (parameters_.PostStepFlags & HKOMA_POST_STEP_FILTER_COPY)
        streamFlags |= HKOMA_STREAM_SMOOTH_INTO_FILTER;
    else if (parameters_.PostStepFlags & HKOMA_POST_STEP_SMOOTH)
        streamFlags |= HKOMA_STREAM_SMOOTH;
    const std::uint32_t kind = info_.Transformation == HKO_TRANSFORM_BLOCK ? HKOMA_FRAME_BLOCK : 0;
    const std::uint32_t header =
        HKOMA_LOSSY_MARK << 24 | streamFlags << 16 | kind << 8 | HKOMA_LOSSY_HEADER_TAIL;
    if (context->PutNBits(header, 32) != QOR_SUCCESS || context->PutNBits(0, 1) != QOR_SUCCESS)
        return QOR_FAILURE;
    tree_.Initialize();
    if (context->PrepareToEncodeHuffmanCode(false) != QOR_SUCCESS)
        return QOR_FAILURE;
    for (const std::uint8_t byte : quantizationBytes_)
        if (context->PutHuffmanCode(&tree_, byte) != QOR_SUCCESS)
            return QOR_FAILURE;
    const unsigned macroBlocks = unsigned(layout_.BlocksAcross) * unsigned(layout_.BlocksDown);
    const unsigned bytes = macroBlocks * unsigned(layout_.BlocksPerMacroBlock) * kArea;
    if (context->EncodeGammaCodeBytes(lossy_.Scales, 2 * macroBlocks) < 2 * macroBlocks)
        return QOR_FAILURE;
    if (motion) {
        const unsigned blocks = unsigned(motion_.Count);
        const bool written =
            context->EncodeGammaCodeBytes(motion_.Modes, blocks) == blocks &&
            context->EncodeGammaCodeBytes(motion_.Vectors, 4 * blocks) == 4 * blocks;
        ClearMotion();
        if (!written)
            return QOR_FAILURE;
    }
    if (context->EncodeSymbolBytes(lossy_.Coefficients, bytes) < bytes)
        return QOR_FAILURE;
    return context->FinishSymbolCode() == QOR_SUCCESS ? QOR_SUCCESS : QOR_FAILURE;
}
