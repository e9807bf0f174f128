// Difference frames of the lossy picture mode: the motion records built from the decoded mode
// bytes and vectors, the one-row predictions of the fast path, the stripe-wide prediction of
// the plain one, and the stores that add the decoded difference to the prediction.
#include "codec/HKOMADecoder.h"

#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns accumulated motion vectors and mode bytes into one record per macroblock, predicts each
// stripe of pixels from up to two reference pictures, and adds twice the decoded signed
// difference. BuildMotionRecords has to run before SetMotionStripe points motionCursor_ at a
// stripe's records, and the predictors read that cursor. The prediction is written into the
// destination itself, so the additions work in place and must come after it. The colour stores
// take either a row-by-row path over 64-byte macroblock rows or a general one that also handles
// partial macroblocks and other pixel sizes.
constexpr int kSide = HKOMA_MACROBLOCK_SIDE;
constexpr int kRowBytes = 64; // 16 pixels of 4 bytes
constexpr int kPixelBytes = 4;
constexpr std::size_t kMacroBlockBytes = 1024;
constexpr std::size_t kPixelRowBytes = 64;
constexpr int kGroupPixels = 4, kGroupBytes = 16;
// Each macroblock has two vectors of signed x and y bytes: bytes 0 and 1 for the first reference,
// 2 and 3 for the second.
constexpr unsigned kVectorBytes = 4;

int Clamp(int value, int low, int high) {
    return std::min(std::max(value, low), high);
}

// Halves round up, so 5 and 6 give 6.
int RoundedAverage(int a, int b) {
    return (a + b + 1) >> 1;
}

// Byte i's right neighbour: the next pixel's, or its own on the picture's last pixel.
int Right(const std::uint8_t* row, int i, bool edge) {
    // The four bytes of the row's last pixel, from byte 60 on, stand in for their own neighbour at
    // the edge, so nothing past the picture is read.
    return edge && i >= kRowBytes - kPixelBytes ? row[i] : row[i + kPixelBytes];
}

// Bit 0 of Half asks for the right neighbour and bit 1 for the row below, q. Code 3 averages in
// two steps that each round up, so samples 0, 1 over 0, 0 give 1 and not 0; a single four-way
// average would give other results.
template <int Half> int Rounded(const std::uint8_t* p, const std::uint8_t* q, bool edge, int i) {
    if constexpr (Half == 0)
        return p[i];
    else if constexpr (Half == 1)
        return RoundedAverage(p[i], Right(p, i, edge));
    else if constexpr (Half == 2)
        return RoundedAverage(p[i], q[i]);
    else
        return RoundedAverage(RoundedAverage(p[i], Right(p, i, edge)),
                              RoundedAverage(q[i], Right(q, i, edge)));
}

// The shifting form halves before it adds; its code 3 takes the vertical neighbour alone.
template <int Half> int Shifted(const std::uint8_t* p, const std::uint8_t* q, bool edge, int i) {
    // Halving first drops the low bit of each sample, so 5 and 7 give 2 + 3 = 5, and two samples
    // of 255 give 254.
    if constexpr (Half == 0)
        return p[i];
    else if constexpr (Half == 1)
        return (p[i] >> 1) + (Right(p, i, edge) >> 1);
    else
        return (p[i] >> 1) + (q[i] >> 1);
}

template <int Half>
void PredictRounded(const std::uint8_t* p, const std::uint8_t* q, bool edge, std::uint8_t* out) {
    for (int i = 0; i < kRowBytes; ++i)
        out[i] = std::uint8_t(Rounded<Half>(p, q, edge, i));
}

template <int Half>
void PredictShifted(const std::uint8_t* p, const std::uint8_t* q, bool edge, std::uint8_t* out) {
    for (int i = 0; i < kRowBytes; ++i)
        out[i] = std::uint8_t(Shifted<Half>(p, q, edge, i));
}

// Reads what out already holds, so another predictor must have filled the row first.
template <int Half>
void PredictAveragedIn(const std::uint8_t* p, const std::uint8_t* q, bool edge, std::uint8_t* out) {
    for (int i = 0; i < kRowBytes; ++i)
        out[i] = std::uint8_t(RoundedAverage(out[i], Rounded<Half>(p, q, edge, i)));
}

} // namespace

// Callers index this by a form's base plus a half-pixel code from 0 to 3, so each form keeps four
// adjacent entries in code order.
const HKOMAPredictionRow PredictionRowTable[HKOMA_PREDICTION_ROUTINES] = {
    PredictRounded<0>,    PredictRounded<1>,    PredictRounded<2>,    PredictRounded<3>,
    PredictShifted<0>,    PredictShifted<1>,    PredictShifted<2>,    PredictShifted<3>,
    PredictAveragedIn<0>, PredictAveragedIn<1>, PredictAveragedIn<2>, PredictAveragedIn<3>,
};

// Takes no half-pixel codes and no neighbours: both rows are used at whole-pixel positions, and
// the sum cannot exceed 254.
void PredictBothShifted(const std::uint8_t* p1, const std::uint8_t* p2, std::uint8_t* out) {
    for (int i = 0; i < kRowBytes; ++i)
        out[i] = std::uint8_t((p1[i] >> 1) + (p2[i] >> 1));
}

// A reference must match the destination, so that every source block lies inside it.
bool HKOMADecoder::AcceptsReferences(const DAVImageInfo* destination) const {
    // An absent reference is skipped, so having none at all is accepted; blocks that would use it
    // are then predicted as zero.
    for (const DAVImageInfo* reference : {reference1_, reference2_}) {
        if (!reference)
            continue;
        const std::uint32_t stereo = ImageFlagStereoPair;
        if (!reference->Pixels || reference->Width != destination->Width ||
            reference->Height != destination->Height ||
            reference->BitsPerPixel != destination->BitsPerPixel ||
            (reference->Format & stereo) != (destination->Format & stereo))
            return false;
    }
    return true;
}

// The vector bytes are differences in two dimensions, summed modulo 256 as signed bytes:
// down the columns first, then along each row.
void HKOMADecoder::BuildMotionRecords(std::uint32_t flags) {
    // Partial macroblocks at the right and bottom count as whole ones: a width of 40 gives 3
    // across.
    const int across = (layout_.Width + kSide - 1) / kSide;
    const int down = (layout_.Height + kSide - 1) / kSide;
    std::uint8_t* vectors = lossy_.Vectors;
    const std::size_t rowBytes = std::size_t(across) * kVectorBytes;
    // The sums are made in place, so a second call on the same vectors would accumulate them
    // again. Unsigned bytes give the wrap: 250 (-6) plus 10 becomes 4.
    for (int j = 1; j < down; ++j)
        for (std::size_t k = 0; k < rowBytes; ++k)
            vectors[j * rowBytes + k] += vectors[(j - 1) * rowBytes + k];
    // Starting at the second macroblock and reaching back four bytes adds each component to the
    // same component of its left neighbour.
    for (int j = 0; j < down; ++j)
        for (std::size_t k = kVectorBytes; k < rowBytes; ++k)
            vectors[j * rowBytes + k] += vectors[j * rowBytes + k - kVectorBytes];
    Target references[2]{};
    if (reference1_)
        references[0] = TargetOf(reference1_, flags);
    if (reference2_)
        references[1] = TargetOf(reference2_, flags);
    for (int j = 0; j < down; ++j)
        for (int i = 0; i < across; ++i)
            lossy_.Motion[std::size_t(j) * unsigned(across) + unsigned(i)] =
                MotionRecordOf(i, j, references);
}

// A source block outside the picture falls back to the block's own place.
HKOMAMotionRecord HKOMADecoder::MotionRecordOf(int column, int row,
                                               const Target references[2]) const {
    const int across = (layout_.Width + kSide - 1) / kSide;
    const std::size_t index = std::size_t(row) * unsigned(across) + unsigned(column);
    const std::uint8_t mode = lossy_.Modes[index];
    // A mode that names an absent reference leaves that Source null, which the predictors take as
    // not used.
    const bool used[2] = {(mode == HKOMA_MODE_FIRST || mode == HKOMA_MODE_BOTH) && reference1_,
                          (mode == HKOMA_MODE_BOTH || mode == HKOMA_MODE_SECOND) && reference2_};
    HKOMAMotionRecord record{};
    for (int k = 0; k < 2; ++k) {
        if (!used[k])
            continue;
        const int vx = std::int8_t(lossy_.Vectors[index * kVectorBytes + 2 * unsigned(k)]);
        const int vy = std::int8_t(lossy_.Vectors[index * kVectorBytes + 2 * unsigned(k) + 1]);
        // Vectors count half pixels. The shift rounds down and the low bit keeps the remaining
        // half, so -3 becomes -2 whole pixels plus a half, that is -1.5.
        int x = column * kSide + (vx >> 1), y = row * kSide + (vy >> 1);
        // The whole 16 x 16 block must fit. With a width of 40, column 2 starts at 32 and ends at
        // 48, so it falls back unless its vector moves it at least 8 pixels left.
        if (x < 0 || y < 0 || x + kSide > layout_.Width || y + kSide > layout_.Height) {
            x = column * kSide;
            y = row * kSide;
        }
        record.Source[k] = references[k].origin + references[k].stride * y +
                           std::ptrdiff_t(x) * references[k].bytesPerPixel;
        // The half-pixel code survives the fallback; RightEdge and Top, taken from the final
        // position, keep its neighbours inside the picture.
        record.Half[k] = std::uint8_t((vy & 1) << 1 | (vx & 1));
        record.RightEdge[k] = x + kSide >= layout_.Width;
        record.Top[k] = y;
    }
    return record;
}

void HKOMADecoder::SetMotionStripe(int pixelRow) {
    const int across = (layout_.Width + kSide - 1) / kSide;
    // The argument is scaled by the records in one macroblock row, so it counts macroblock rows.
    motionCursor_ = lossy_.Motion + std::size_t(pixelRow) * unsigned(across);
}

// Whole pixels only: the records' half-pixel codes are not read here.
void HKOMADecoder::PredictMacroBlockRow() {
    const int bytes = storeBytesPerPixel_;
    const int rows = std::min(storeRows_, kSide);
    for (int m = 0; m * kSide < storeColumns_; ++m) {
        const HKOMAMotionRecord& record = motionCursor_[m];
        // Source was computed with the stride from the flags given to BuildMotionRecords, so
        // storeFlags_ must yield the same stride here.
        const std::ptrdiff_t strides[2] = {
            reference1_ ? TargetOf(reference1_, storeFlags_).stride : 0,
            reference2_ ? TargetOf(reference2_, storeFlags_).stride : 0};
        // The last macroblock may be cut: 40 columns leave 8 pixels for the third.
        const std::size_t width = std::size_t(std::min(kSide, storeColumns_ - m * kSide) * bytes);
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* out = storeDestination_ + storeStride_ * r + m * kSide * bytes;
            const std::uint8_t* a = record.Source[0] ? record.Source[0] + strides[0] * r : nullptr;
            const std::uint8_t* b = record.Source[1] ? record.Source[1] + strides[1] * r : nullptr;
            // This average rounds down, so 5 and 6 give 5, unlike RoundedAverage.
            if (a && b)
                for (std::size_t i = 0; i < width; ++i)
                    out[i] = std::uint8_t((a[i] + b[i]) >> 1);
            else if (a || b)
                std::memmove(out, a ? a : b, width);
            else
                std::memset(out, 0, width);
        }
    }
}

// Finds the Y byte of pixel x within a row of the macroblock row buffer. For x = 21, i is 5:
// grouped gives 1024 + 16 + 1 = 1041, otherwise 1024 + 20 = 1044. The other components follow 4
// bytes apart when grouped, else 1 apart.
std::size_t HKOMADecoder::PixelOffset(int x, bool grouped) {
    const int i = x % kSide;
    const std::size_t within =
        grouped ? std::size_t(i / kGroupPixels) * kGroupBytes + unsigned(i % kGroupPixels)
                : std::size_t(i) * 4;
    return std::size_t(x / kSide) * kMacroBlockBytes + within;
}

void HKOMADecoder::AddLossy8() {
    PredictMacroBlockRow();
    const int columns = std::min(storeColumns_, layout_.BlocksAcross * kSide);
    const bool grouped = FastPath();
    for (int r = 0; r < std::min(storeRows_, kSide); ++r) {
        const std::uint8_t* in = lossy_.MacroBlockRow + r * kPixelRowBytes;
        std::uint8_t* out = storeDestination_ + storeStride_ * r;
        // Only the Y sample is used. Doubling restores the range of a difference held in a signed
        // byte: 100 with -60 gives -20, clamped to 0.
        for (int x = 0; x < columns; ++x)
            out[x] =
                std::uint8_t(Clamp(out[x] + 2 * std::int8_t(in[PixelOffset(x, grouped)]), 0, 255));
    }
}

void HKOMADecoder::AddColourRows() {
    AddColourStripe(false);
}

void HKOMADecoder::AddColourAlphaRows() {
    AddColourStripe(true);
}

// The fast path predicts and adds row by row; the plain one predicts the whole stripe first.
void HKOMADecoder::AddColourStripe(bool alpha) {
    const int rows = std::min(storeRows_, kSide);
    // PredictPixelRow writes 64 bytes for every macroblock, so this path needs four-byte pixels
    // and a column count divisible by 16. The alpha argument matters only in the general path.
    if (FastPath() && storeBytesPerPixel_ == kPixelBytes && storeColumns_ % kSide == 0) {
        const bool sse = GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* out = storeDestination_ + storeStride_ * r;
            const std::uint8_t* in = lossy_.MacroBlockRow + r * kPixelRowBytes;
            PredictPixelRow(r, out);
            if (sse)
                AddDifferenceRowSSE2(in, storeColumns_, out);
            else
                AddDifferenceRowPlain(in, storeColumns_, true, out);
        }
        return;
    }
    PredictMacroBlockRow();
    // The rows must be converted before ConvertedRow is read below; the prediction is already in
    // the destination.
    ConvertMacroBlockRows(HKOMA_DECODE_DIFFERENCE);
    // Converted pixels are four bytes apart whatever the destination's size; a three-byte
    // destination has no fourth byte to add to.
    const int channels = alpha && storeBytesPerPixel_ >= 4 ? 4 : 3;
    const int columns = std::min(storeColumns_, layout_.BlocksAcross * kSide);
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* in = ConvertedRow(r);
        std::uint8_t* out = storeDestination_ + storeStride_ * r;
        for (int x = 0; x < columns; ++x, in += 4, out += storeBytesPerPixel_)
            for (int c = 0; c < channels; ++c)
                out[c] = std::uint8_t(Clamp(out[c] + 2 * std::int8_t(in[c]), 0, 255));
    }
}

// Pixel row r of the stripe predicted macroblock by macroblock, by the processor's forms.
void HKOMADecoder::PredictPixelRow(int r, std::uint8_t* out) const {
    const bool sse = GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
    const HKOMAPredictionRow* table = sse ? PredictionRowTableSSE2 : PredictionRowTable;
    // With this flag the half-pixel codes are dropped and each prediction is a whole-pixel copy or
    // average.
    const bool whole = storeFlags_ & HKOMA_DECODE_FAST;
    const std::ptrdiff_t strides[2] = {reference1_ ? TargetOf(reference1_, storeFlags_).stride : 0,
                                       reference2_ ? TargetOf(reference2_, storeFlags_).stride : 0};
    for (int m = 0; m * kSide < storeColumns_; ++m, out += kRowBytes) {
        const HKOMAMotionRecord& record = motionCursor_[m];
        const std::uint8_t* rows[2][2]{};
        int halves[2]{};
        for (int k = 0; k < 2; ++k) {
            if (!record.Source[k])
                continue;
            const std::ptrdiff_t stride = strides[k];
            rows[k][0] = record.Source[k] + stride * r;
            // The picture's last row serves as its own lower neighbour. In a picture 48 high with
            // Top at 32, that happens at r = 15.
            const bool last = record.Top[k] + r + 1 >= layout_.Height;
            rows[k][1] = last ? rows[k][0] : rows[k][0] + stride;
            halves[k] = whole ? 0 : record.Half[k];
        }
        if (!rows[0][0] && !rows[1][0]) {
            std::memset(out, 0, kRowBytes);
        } else if (rows[0][0] && rows[1][0] && sse) {
            // The first call fills the row and the second averages into it, so their order
            // matters.
            table[HKOMA_PREDICTION_ROUNDED + halves[0]](rows[0][0], rows[0][1],
                                                        record.RightEdge[0], out);
            table[HKOMA_PREDICTION_AVERAGE_IN + halves[1]](rows[1][0], rows[1][1],
                                                           record.RightEdge[1], out);
        } else if (rows[0][0] && rows[1][0]) {
            // Half-pixel codes are ignored here, so this result can differ from the two-step form
            // above: 5 and 7 give 5 instead of 6.
            PredictBothShifted(rows[0][0], rows[1][0], out);
        } else {
            const int k = rows[0][0] ? 0 : 1;
            const int form = sse ? HKOMA_PREDICTION_ROUNDED : HKOMA_PREDICTION_SHIFTED;
            table[form + halves[k]](rows[k][0], rows[k][1], record.RightEdge[k], out);
        }
    }
}

// Twice the unsaturated signed conversion of each pixel added to all four predicted bytes.
void AddDifferenceRowPlain(const std::uint8_t* in, int columns, bool grouped, std::uint8_t* out) {
    const std::size_t step = grouped ? kGroupPixels : 1;
    for (int x = 0; x < columns; ++x, out += kPixelBytes) {
        const std::uint8_t* pixel = in + HKOMADecoder::PixelOffset(x, grouped);
        const int y = std::int8_t(pixel[0]), u = std::int8_t(pixel[step]);
        const int v = std::int8_t(pixel[2 * step]), a = std::int8_t(pixel[3 * step]);
        // B, G, R and A, with shifts that round down. For y = 10, u = -5, v = 4 the colours are 10
        // - 9 = 1, 10 - 1 = 9 and 10 + 6 = 16, so 2, 18 and 32 are added. Clamping waits until
        // after the addition.
        const int values[4] = {y + ((7 * u) >> 2), y - ((3 * u + 6 * v) >> 3), y + ((3 * v) >> 1),
                               a};
        for (int c = 0; c < kPixelBytes; ++c)
            out[c] = std::uint8_t(Clamp(out[c] + 2 * values[c], 0, 255));
    }
}
