// The lossless block routines of the image encoder: the load routines and the search for
// each block's operation, which undoes in reverse what the decoder's reconstruction does.
#include "codec/HKOMAEncoder.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace {

// The routines unpack pixels into one plane per channel in buffers_.Block, then replace the
// samples with differences that should code shorter. For pictures of three or more channels,
// prediction, colour subtraction and scan order are chosen one after another by comparing gamma
// code estimates. Their residuals stay in buffers_.Work, trial_ holds the attempt being measured,
// and the symbols to code end up in buffers_.Symbols. columnLine_ and buffers_.RowCarry carry
// state from block to block, so blocks must be processed in coding order. The chosen steps are
// packed into one operation byte.
constexpr unsigned kAllColourOperations[] = {5, 6, 7, 9, 10, 11, 13, 14, 15};
constexpr unsigned kFewerColourOperations[] = {7, 11, 15};
// Predict's results, which ChooseBlockOperation shifts left by 6: 3 becomes 192 and 2 becomes 128.
constexpr unsigned kBothPredictions = 3, kVerticalPrediction = 2;

} // namespace

HKOMAEncoder::LoadFunction HKOMAEncoder::GetLoadFunction(std::uint32_t format,
                                                         std::uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 8:
        return &HKOMAEncoder::LoadBlock8;
    case 16:
        return &HKOMAEncoder::LoadBlock16;
    case 24:
        return &HKOMAEncoder::LoadBlockRGB;
    case 32:
        // Only the exact alpha RGB format keeps the fourth byte. For other 32-bit formats
        // LoadBlockRGB skips it, because LoadRows steps by loadBytesPerPixel_.
        return format == (ImageFlagAlpha | ImageKindRGB) ? &HKOMAEncoder::LoadBlockRGBA
                                                         : &HKOMAEncoder::LoadBlockRGB;
    default:
        return nullptr;
    }
}

int HKOMAEncoder::PlanesFilled(LoadFunction load) {
    if (load == &HKOMAEncoder::LoadBlock8)
        return 1;
    return load == &HKOMAEncoder::LoadBlockRGBA ? 4 : 3;
}

// Calls split once per pixel with the plane size, so that it can write channel c at out[c * area].
// Only loadRows_ by loadColumns_ samples are written; the rest of the block keeps its old contents
// until RepeatEdges.
template <class Split> void HKOMAEncoder::LoadRows(Split split) {
    const unsigned n = unsigned(layout_.BlockSide), area = layout_.BlockArea;
    for (int y = 0; y < loadRows_; ++y) {
        const std::uint8_t* in = loadSource_ + loadStride_ * y;
        std::uint8_t* out = buffers_.Block + unsigned(y) * n;
        for (int x = 0; x < loadColumns_; ++x, in += loadBytesPerPixel_)
            split(in, out + x, area);
    }
}

void HKOMAEncoder::LoadBlock8() {
    const unsigned n = unsigned(layout_.BlockSide);
    for (int y = 0; y < loadRows_; ++y)
        std::memcpy(buffers_.Block + unsigned(y) * n, loadSource_ + loadStride_ * y,
                    unsigned(loadColumns_));
}

void HKOMAEncoder::LoadBlock16() {
    LoadRows([](const std::uint8_t* in, std::uint8_t* out, unsigned area) {
        // Low byte first, five bits a channel, top bit dropped. The bytes 0x34, 0x12 give 0x1234,
        // which splits into 20, 17 and 4. Samples stay in 0 to 31 and are not widened to eight
        // bits.
        const unsigned value = in[0] | unsigned(in[1]) << 8;
        out[0] = std::uint8_t(value & 0x1F);
        out[area] = std::uint8_t((value >> 5) & 0x1F);
        out[2 * area] = std::uint8_t((value >> 10) & 0x1F);
    });
}

void HKOMAEncoder::LoadBlockRGB() {
    LoadRows([](const std::uint8_t* in, std::uint8_t* out, unsigned area) {
        out[0] = in[0];
        out[area] = in[1];
        out[2 * area] = in[2];
    });
}

void HKOMAEncoder::LoadBlockRGBA() {
    LoadRows([](const std::uint8_t* in, std::uint8_t* out, unsigned area) {
        for (unsigned c = 0; c < 4; ++c)
            out[c * area] = in[c];
    });
}

void HKOMAEncoder::RepeatEdges() {
    // Samples outside the picture are the decoder's to discard; repeating the edge makes
    // them cost next to nothing.
    const unsigned n = unsigned(layout_.BlockSide), area = layout_.BlockArea;
    // Both must be at least 1, since the last loaded column and row are what gets repeated.
    const unsigned columns = unsigned(loadColumns_), rows = unsigned(loadRows_);
    if (columns == n && rows == n)
        return;
    for (int c = 0; c < layout_.Channels; ++c) {
        std::uint8_t* plane = buffers_.Block + unsigned(c) * area;
        // Rows are widened first, so that the copies of the last row below also fill the bottom
        // right corner.
        for (unsigned y = 0; y < rows; ++y)
            std::memset(plane + y * n + columns, plane[y * n + columns - 1], n - columns);
        for (unsigned y = rows; y < n; ++y)
            std::memcpy(plane + y * n, plane + (rows - 1) * n, n);
    }
}

// Subtracts the row above from each row, modulo 256: 3 under 250 gives 9, and 250 + 9 wraps back
// to 3. The first row uses columnLine_, which holds the last row of the block above for each
// channel. The buffers must differ, because each input row is read again as the next row's
// predecessor.
void HKOMAEncoder::VerticalDifference(Samples from, Samples to) {
    const unsigned n = unsigned(layout_.BlockSide), area = layout_.BlockArea;
    for (int c = 0; c < layout_.Channels; ++c) {
        std::uint8_t* line = columnLine_ + unsigned(c) * n;
        const std::uint8_t* above = line;
        const std::uint8_t* in = from + unsigned(c) * area;
        std::uint8_t* out = to + unsigned(c) * area;
        for (unsigned y = 0; y < n; ++y, above = in, in += n, out += n)
            for (unsigned x = 0; x < n; ++x)
                out[x] = std::uint8_t(in[x] - above[x]);
        // After the loop, in is one row past the channel's end, so in - n is its last
        // undifferenced row, kept for the block below.
        std::memcpy(line, in - n, n);
    }
}

// Subtracts the left neighbour, taking the first one from RowCarry. It leaves RowCarry alone, so
// KeepRowEnds must follow with the same input, and it cannot work in place because in[x - 1] would
// already be a difference.
void HKOMAEncoder::HorizontalDifference(Samples from, Samples to) {
    const unsigned n = unsigned(layout_.BlockSide);
    const unsigned rows = n * unsigned(layout_.Channels);
    for (unsigned r = 0; r < rows; ++r) {
        const std::uint8_t* in = from + r * n;
        std::uint8_t* out = to + r * n;
        out[0] = std::uint8_t(in[0] - buffers_.RowCarry[r]);
        for (unsigned x = 1; x < n; ++x)
            out[x] = std::uint8_t(in[x] - in[x - 1]);
    }
}

void HKOMAEncoder::KeepRowEnds(Samples from) {
    const unsigned n = unsigned(layout_.BlockSide);
    const unsigned rows = n * unsigned(layout_.Channels);
    for (unsigned r = 0; r < rows; ++r)
        buffers_.RowCarry[r] = from[r * n + n - 1];
}

void HKOMAEncoder::SubtractColour(unsigned code, Samples from, Samples to) {
    const unsigned area = layout_.BlockArea;
    // The copy brings along the planes that are not receivers. Alpha is not copied, so it is only
    // present in the result when working in place.
    if (from != to)
        std::memcpy(to, from, 3 * area);
    const HKOMAColourOperation& colour = ColourOperationTable[code];
    const std::uint8_t* base = from + unsigned(colour.Base) * area;
    for (std::int8_t receiver : colour.Receivers) {
        // A negative entry marks an unused receiver slot.
        if (receiver < 0)
            continue;
        const std::uint8_t* in = from + unsigned(receiver) * area;
        std::uint8_t* out = to + unsigned(receiver) * area;
        for (unsigned j = 0; j < area; ++j)
            out[j] = std::uint8_t(in[j] - base[j]);
    }
}

unsigned HKOMAEncoder::Predict(std::uint32_t flags) {
    const unsigned samples = layout_.BlockSamples;
    VerticalDifference(buffers_.Block, buffers_.Work);
    HorizontalDifference(buffers_.Work, trial_);
    // The carry is taken from the vertical differences whichever prediction wins, and before the
    // swap, after which Work may hold horizontal differences instead.
    KeepRowEnds(buffers_.Work);
    const bool always =
        (flags & HKOMA_ENCODE_FIXED_PREDICTION) || info_.Architecture == HKO_ARCHITECTURE_GAMMA;
    // A tie keeps the vertical prediction alone. When both are forced, neither estimate is
    // computed.
    if (always ||
        EstimateGammaCodeBytes(trial_, samples) < EstimateGammaCodeBytes(buffers_.Work, samples)) {
        std::swap(buffers_.Work, trial_);
        return kBothPredictions;
    }
    return kVerticalPrediction;
}

unsigned HKOMAEncoder::ChooseColourOperation(std::uint32_t flags) {
    // The alpha plane takes no part.
    const unsigned bytes = 3 * layout_.BlockArea;
    // Code 0 means no subtraction and is the cost to beat. With the strict comparison below, a tie
    // goes to the earlier choice: costs of 900 for none, 850 for 7, 870 for 11 and 850 for 15
    // select 7.
    unsigned best = 0, bestCost = EstimateGammaCodeBytes(buffers_.Work, bytes);
    const bool fewer = flags & (HKOMA_ENCODE_FEWER_OPERATIONS | HKOMA_ENCODE_FIXED_PREDICTION);
    const unsigned* candidates = fewer ? kFewerColourOperations : kAllColourOperations;
    const unsigned count =
        fewer ? std::size(kFewerColourOperations) : std::size(kAllColourOperations);
    for (unsigned i = 0; i < count; ++i) {
        SubtractColour(candidates[i], buffers_.Work, trial_);
        const unsigned cost = EstimateGammaCodeBytes(trial_, bytes);
        if (cost < bestCost) {
            best = candidates[i];
            bestCost = cost;
        }
    }
    // trial_ holds the last candidate rather than the best, so the winner is applied again, this
    // time in place, which leaves alpha in Work untouched.
    if (best)
        SubtractColour(best, buffers_.Work, buffers_.Work);
    return best;
}

// Leaves the reordered symbols in trial_, where ChooseScanOrder can take them without a second
// walk.
unsigned HKOMAEncoder::CostInOrder(unsigned order) {
    std::uint8_t* symbol = trial_;
    HKOMAWalkScanOrder(order, unsigned(layout_.BlockSide), unsigned(layout_.Channels),
                       [&](unsigned position) { *symbol++ = buffers_.Work[position]; });
    return EstimateGammaCodeBytes(trial_, layout_.BlockSamples);
}

unsigned HKOMAEncoder::ChooseScanOrder(std::uint32_t flags) {
    // Order 0 is the samples as they lie in Work, so Symbols is already valid if no other order
    // wins.
    std::memcpy(buffers_.Symbols, buffers_.Work, layout_.BlockSamples);
    if ((flags & HKOMA_ENCODE_FIXED_PREDICTION) || info_.Architecture == HKO_ARCHITECTURE_GAMMA)
        return 0;
    unsigned best = 0, bestCost = EstimateGammaCodeBytes(buffers_.Work, layout_.BlockSamples);
    const auto tryOrder = [&](unsigned order) {
        const unsigned cost = CostInOrder(order);
        if (cost < bestCost) {
            best = order;
            bestCost = cost;
            // Symbols takes the winning arrangement, and the next trial overwrites the displaced
            // one.
            std::swap(buffers_.Symbols, trial_);
        }
    };
    if (flags & HKOMA_ENCODE_FEWER_OPERATIONS) {
        // Two trials replace the full search: order 2, then 3 if it beat order 0, otherwise 1.
        tryOrder(2);
        // Then the column-wise form of the winner.
        tryOrder(best == 2 ? 3 : 1);
    } else {
        for (unsigned order = 1; order < HKOMA_SCAN_ORDERS; ++order)
            tryOrder(order);
    }
    return best;
}

std::uint8_t HKOMAEncoder::ChooseBlockOperation(std::uint32_t flags) {
    if (layout_.Channels < 3) {
        if ((info_.Format & ImageKindMask) != ImageKindGrey) {
            // Palette indices are coded as they are.
            std::memcpy(buffers_.Symbols, buffers_.Block, layout_.BlockSamples);
            // Though nothing is predicted here, the row ends are still recorded, from the raw
            // indices.
            KeepRowEnds(buffers_.Block);
            return 0;
        }
        // Grey is given both predictions without a search. The row ends are kept last, since
        // HorizontalDifference still needs those of the preceding block.
        VerticalDifference(buffers_.Block, buffers_.Work);
        HorizontalDifference(buffers_.Work, buffers_.Symbols);
        KeepRowEnds(buffers_.Work);
        return HKOMA_OPERATION_BOTH;
    }
    const unsigned prediction = Predict(flags) << 6;
    const std::uint32_t both = HKOMA_ENCODE_FEWER_OPERATIONS | HKOMA_ENCODE_FIXED_PREDICTION;
    // Only the two flags together skip both searches. Fixed prediction alone still tries three
    // colour operations but keeps scan order 0; fewer operations alone tries three colour
    // operations and two scan orders.
    if ((flags & both) == both) {
        std::memcpy(buffers_.Symbols, buffers_.Work, layout_.BlockSamples);
        return std::uint8_t(prediction);
    }
    const unsigned colour = ChooseColourOperation(flags);
    const unsigned order = ChooseScanOrder(flags);
    // Colour code 7 with scan order 0 and both predictions gives 7 | 192 = 199.
    return std::uint8_t(colour | order << HKOMA_OPERATION_SCAN_SHIFT | prediction);
}
