/*
 * Sets a decoder up for one picture format and turns lossless pictures into pixels. Initialize
 * checks the format, fills the layout that the later steps measure by, and allocates buffers that
 * stay in use from picture to picture until Delete. A lossless picture is then read strictly in
 * stream order: four header bytes, an optional operation table, one zero bit, then an operation
 * and its symbols for each block. Each block is rebuilt in the shared block buffer and written out
 * through the store parameters before the next one overwrites it.
 */
#include "codec/HKOMADecoder.h"

#include "codec/FrameOperations.h"

#include <algorithm>
#include <cstring>

namespace {

// Pixels a row of the buffer holds: a stereo pair's rows hold both of its images.
std::int64_t PixelsHeld(const DAVImageInfo* image) {
    // A negative width counts as an empty row. Widening to 64 bits comes before the doubling, so a
    // large stereo width cannot overflow.
    return std::int64_t{std::max(0, image->Width)} *
           ((image->Format & ImageFlagStereoPair) ? 2 : 1);
}

} // namespace

HKOMADecoder::~HKOMADecoder() {
    Delete();
}

QORRESULT HKOMADecoder::Initialize(const HKOImageInfoHeader* info) {
    // Dropping the old set-up first means that a null or refused header cannot leave the decoder
    // working with the previous format.
    Delete();
    if (!info)
        return QOR_FAILURE;
    info_ = *info;
    if (info_.Transformation != HKO_TRANSFORM_LOSSLESS)
        return InitializeLossy();
    if (HKOMACheckLosslessPicture(info_, layout_) != QOR_SUCCESS ||
        !buffers_.Allocate(layout_, false))
        return QOR_FAILURE;
    const std::uint64_t blocks = std::uint64_t(layout_.BlocksAcross) * unsigned(layout_.BlocksDown);
    // Allocated for each lossless format, because only a picture's own header tells whether it
    // brings a table.
    operations_ = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(blocks));
    if (!operations_) {
        Delete();
        return QOR_FAILURE;
    }
    initialized_ = true;
    return QOR_SUCCESS;
}

QORRESULT HKOMADecoder::InitializeLossy() {
    if (HKOMACheckLossyPicture(info_, layout_) != QOR_SUCCESS || !lossy_.Allocate(layout_)) {
        Delete();
        return QOR_FAILURE;
    }
    tree_.Initialize();
    initialized_ = true;
    return QOR_SUCCESS;
}

// Returns the decoder to its empty state, ready for another Initialize. The reference images and
// the filter source are not owned and stay set.
QORRESULT HKOMADecoder::Delete() {
    buffers_.Free();
    lossy_.Free();
    HKOMAFree(operations_);
    operations_ = nullptr;
    initialized_ = false;
    layout_ = {};
    rowCursor_ = 0;
    return QOR_SUCCESS;
}

// Only the pointers are kept, so the images must outlive their use. CopyFirstReference clears the
// first one, so a lossless difference picture needs it set again each time.
void HKOMADecoder::SetReferenceImages(const DAVImageInfo* first, const DAVImageInfo* second) {
    reference1_ = first;
    reference2_ = second;
}

QORRESULT HKOMADecoder::OnDecodedBlock(int, int, int*) {
    return QOR_SUCCESS;
}

// A reduced picture needs one pixel per block, rounded up: a width of 20 with a block side of 8
// needs 3 columns. A larger destination is accepted.
bool HKOMADecoder::AcceptsDestination(const DAVImageInfo* destination, std::uint32_t flags) const {
    const bool reduced = flags & HKOMA_DECODE_REDUCED;
    const std::int64_t side = reduced ? layout_.BlockSide : 1;
    const std::int64_t columns = (layout_.Width + side - 1) / side;
    const std::int64_t rows = (layout_.Height + side - 1) / side;
    return PixelsHeld(destination) >= columns && destination->Height >= rows;
}

HKOMADecoder::Target HKOMADecoder::TargetOf(const DAVImageInfo* destination,
                                            std::uint32_t flags) const {
    const bool topRowFirst = info_.Height < 0;
    const bool flip = topRowFirst != bool(flags & HKOMA_DECODE_ORIENTATION);
    const std::ptrdiff_t pitch = destination->Pitch;
    std::uint8_t* origin = destination->Pixels;
    // With a pitch of 100 and 50 rows, the origin moves 4900 bytes on and the stride becomes -100.
    // The destination's height counts here, not the picture's, so in a taller destination the
    // picture lies against its last row.
    if (flip)
        origin += pitch * std::ptrdiff_t(destination->Height - 1);
    return {origin, flip ? -pitch : pitch, int(destination->BitsPerPixel / 8)};
}

void HKOMADecoder::CopyFirstReference(DAVImageInfo* destination) {
    const DAVImageInfo* source = reference1_;
    // Cleared before any return, so one reference serves one picture even when nothing has to be
    // copied.
    reference1_ = nullptr;
    if (!source->Pixels || source == destination)
        return;
    if (source->BitsPerPixel != destination->BitsPerPixel) {
        CopyFrame(destination, source);
        return;
    }
    // Both images of a stereo pair are the reference.
    const int rows = std::min(source->Height, destination->Height);
    // The copy runs before AcceptsDestination has compared any sizes, so it keeps to the smaller
    // of both images by itself.
    const std::size_t bytes =
        std::size_t(std::min(PixelsHeld(source), PixelsHeld(destination))) * destination->BitsPerPixel / 8;
    for (int y = 0; y < rows; ++y)
        std::memmove(destination->Pixels + std::ptrdiff_t(y) * destination->Pitch,
                     source->Pixels + std::ptrdiff_t(y) * source->Pitch, bytes);
}

bool HKOMADecoder::ReadLosslessHeader(HKOMADecodeContext* context, bool& hasTable) {
    context->ResetBuffer();
    // Each initialiser is complete before the next begins, so the bytes arrive in stream order. An
    // empty input reads as zeros and is refused below, since no accepted header has a = 0.
    const std::uint32_t a = context->GetNBits(8), b = context->GetNBits(8);
    const std::uint32_t c = context->GetNBits(8), d = context->GetNBits(8);
    hasTable = c == 1;
    if (b != 0 || c > 1)
        return false;
    // The coder follows the architecture; a only has to be one an encoder writes.
    return (a == 1 && d == 0) || (a == 8 && d == 8) || (a == 16 && d == 8 && c == 0);
}

bool HKOMADecoder::ReadOperationTable(HKOMADecodeContext* context) {
    const unsigned blocks = unsigned(layout_.BlocksAcross) * unsigned(layout_.BlocksDown);
    for (unsigned i = 0; i < blocks; ++i) {
        if (info_.Architecture == HKO_ARCHITECTURE_GAMMA) {
            // GetNBits gives 0 at the end of input, so a table cut short goes unnoticed in this
            // loop; the test of the bit after the table is what can refuse it.
            operations_[i] = std::uint8_t(context->GetNBits(4) | HKOMA_OPERATION_BOTH);
            continue;
        }
        const int code = context->GetHuffmanCode(&tree_);
        if (code == HKOMA_HUFFMAN_END)
            return false;
        operations_[i] = std::uint8_t(code);
    }
    return true;
}

QORRESULT HKOMADecoder::PrepareLosslessCode(HKOMADecodeContext* context, bool hasTable) {
    switch (info_.Architecture) {
    case HKO_ARCHITECTURE_GAMMA: {
        const QORRESULT result = context->PrepareToDecodeGammaCode();
        // With a table the whole picture is one run-length section, started once here. Without
        // one, NextOperation starts a section for every block.
        if (hasTable)
            context->InitGammaCode();
        return result;
    }
    case HKO_ARCHITECTURE_HUFFMAN:
        return context->PrepareToDecodeHuffmanCode(true);
    default:
        return context->PrepareToDecodeArithmeticCode();
    }
}

bool HKOMADecoder::NextOperation(HKOMADecodeContext* context, bool hasTable, unsigned block,
                                 std::uint8_t& operation) {
    const bool gamma = info_.Architecture == HKO_ARCHITECTURE_GAMMA;
    if (layout_.Channels < 3) {
        // Grey samples are predicted both ways; palette indices are not.
        operation = (info_.Format & ImageKindMask) == ImageKindGrey ? HKOMA_OPERATION_BOTH : 0;
        // No operation is coded for these pictures, but each block still begins its own run-length
        // section.
        if (gamma && !hasTable)
            context->InitGammaCode();
        return true;
    }
    if (hasTable) {
        operation = operations_[block];
        return true;
    }
    int code;
    if (gamma) {
        // The four operation bits precede the block's section, so they must be taken before
        // InitGammaCode reads the kind of the first run.
        code = int(context->GetNBits(4) | HKOMA_OPERATION_BOTH);
        context->InitGammaCode();
    } else if (info_.Architecture == HKO_ARCHITECTURE_HUFFMAN) {
        code = context->GetHuffmanCode(&tree_);
    } else {
        code = context->DecodeArithmeticSymbol(&model_);
    }
    operation = std::uint8_t(code);
    // Tested on the full int, because the cast above would make an end or error code look like an
    // ordinary operation.
    return code >= 0 && code <= 0xFF;
}

QORRESULT HKOMADecoder::DecodeLosslessImage(DAVImageInfo* destination, HKOMADecodeContext* context,
                                            std::uint32_t flags) {
    // Lossless pictures have no post step, so the filter source must not appear to hold a smoothed
    // copy.
    filterSource_ = nullptr;
    bool hasTable = false;
    if (!ReadLosslessHeader(context, hasTable))
        return QOR_FAILURE;
    // This has to come before the first block is stored, as the adding stores build on the pixels
    // already in the destination.
    if ((flags & HKOMA_DECODE_DIFFERENCE) && reference1_)
        CopyFirstReference(destination);
    const StoreFunction store =
        GetLosslessStoreFunction(destination->Format, destination->BitsPerPixel, flags);
    // A store that reads planes the picture does not code would read past its block.
    if (!store || PlanesRead(store) > layout_.Channels || !AcceptsDestination(destination, flags))
        return QOR_FAILURE;
    // Both adapt as they decode, so every picture starts them afresh; statistics left from the
    // last picture would misread this one.
    tree_.Initialize();
    model_.Initialize();
    if (hasTable && layout_.Channels >= 3 && !ReadOperationTable(context))
        return QOR_FAILURE;
    // The bit must be consumed before the code is prepared, since preparing a gamma picture with a
    // table already reads on in the stream.
    if (context->GetABit() != HKOMA_BIT_ZERO ||
        PrepareLosslessCode(context, hasTable) != QOR_SUCCESS)
        return QOR_FAILURE;
    return DecodeLosslessBlocks(context, TargetOf(destination, flags), store, hasTable, flags);
}

QORRESULT HKOMADecoder::DecodeLosslessBlocks(HKOMADecodeContext* context, const Target& target,
                                             StoreFunction store, bool hasTable,
                                             std::uint32_t flags) {
    // Bytes of carried state per block column: a side of 8 with 3 channels gives 24, so column 2's
    // part of the column line starts at byte 48.
    const unsigned line = unsigned(layout_.BlockSide) * unsigned(layout_.Channels);
    std::memset(buffers_.ColumnLine, 0, std::size_t(line) * unsigned(layout_.BlocksAcross));
    int progress = 0;
    for (int row = 0; row < layout_.BlocksDown; ++row) {
        // The row carry restarts with every block row, so nothing runs over from the right edge of
        // the row above. The column line is cleared only once per picture, because it carries each
        // column's state down to the next block row.
        std::memset(buffers_.RowCarry, 0, line);
        for (int column = 0; column < layout_.BlocksAcross; ++column) {
            std::uint8_t operation;
            const unsigned block =
                unsigned(row) * unsigned(layout_.BlocksAcross) + unsigned(column);
            // The operation precedes its symbols in the stream, and the short-circuit keeps that
            // order. A block with even one symbol missing ends the picture, leaving the earlier
            // blocks stored.
            if (!NextOperation(context, hasTable, block, operation) ||
                context->DecodeSymbolBytes(buffers_.Symbols, layout_.BlockSamples) <
                    layout_.BlockSamples)
                return QOR_FAILURE;
            ReconstructLosslessBlock(operation, int(line),
                                     buffers_.ColumnLine + std::size_t(line) * unsigned(column));
            StoreBlock(target, store, row, column, flags);
            ++progress;
            // Called once the block's pixels are in place, with a count that already includes it:
            // the first call sees 1.
            if (const QORRESULT result = OnDecodedBlock(row, column, &progress))
                return result;
        }
    }
    return QOR_SUCCESS;
}

// Places one block in the destination. Rows are counted in coded order, and a negative stride
// turns them around without any special case here.
void HKOMADecoder::StoreBlock(const Target& target, StoreFunction store, int row, int column,
                              std::uint32_t flags) {
    if (flags & HKOMA_DECODE_REDUCED) {
        SetStoreParameters(target.origin + target.stride * row +
                               std::ptrdiff_t(column) * target.bytesPerPixel,
                           target.stride, target.bytesPerPixel, 1, 1, flags);
    } else {
        const int side = layout_.BlockSide;
        const int x = column * side, y = row * side;
        // Blocks at the right and bottom edges are cut to the picture: with a width of 20 and a
        // side of 8, column 2 starts at x = 16 and stores only 4 columns.
        SetStoreParameters(target.origin + target.stride * y +
                               std::ptrdiff_t(x) * target.bytesPerPixel,
                           target.stride, target.bytesPerPixel, std::min(side, layout_.Width - x),
                           std::min(side, layout_.Height - y), flags);
    }
    (this->*store)();
}

// Store routines take no arguments and read these members instead, so they must be set anew before
// each store call.
void HKOMADecoder::SetStoreParameters(std::uint8_t* destination, std::ptrdiff_t stride,
                                      int bytesPerPixel, int columns, int rows,
                                      std::uint32_t flags) {
    storeDestination_ = destination;
    storeStride_ = stride;
    storeBytesPerPixel_ = bytesPerPixel;
    storeColumns_ = columns;
    storeRows_ = rows;
    storeFlags_ = flags;
}
