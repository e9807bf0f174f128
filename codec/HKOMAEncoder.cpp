/*
 * Codes a picture block by block into an encode context, handling the lossless path here and
 * handing other transformations to the lossy routines. A successful Initialize must come first,
 * since it fixes the layout and allocates the buffers that later calls share through members. For
 * a lossless picture the header goes out, then for each block, left to right and row by row, the
 * pixels are loaded, an operation is chosen, and the operation and symbols are written. Finishing
 * the symbol code ends the stream.
 */
#include "codec/HKOMAEncoder.h"

#include "codec/HKOMADecoder.h"

#include <algorithm>
#include <cstring>

HKOMAEncoder::~HKOMAEncoder() {
    Delete();
}

// Starts by releasing the previous picture's state, so a call that fails, even for a null header,
// leaves the encoder uninitialized rather than on its old settings.
QORRESULT HKOMAEncoder::Initialize(const HKOImageInfoHeader* info) {
    Delete();
    if (!info)
        return QOR_FAILURE;
    info_ = *info;
    if (info_.Transformation != HKO_TRANSFORM_LOSSLESS)
        return InitializeLossy();
    if (HKOMACheckLosslessPicture(info_, layout_) != QOR_SUCCESS ||
        !buffers_.Allocate(layout_, true))
        return QOR_FAILURE;
    trial_ = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(layout_.BlockSamples));
    if (!trial_) {
        Delete();
        return QOR_FAILURE;
    }
    columnLine_ = buffers_.ColumnLine;
    initialized_ = true;
    return QOR_SUCCESS;
}

// Nulls the pointers and clears the layout as well as freeing, so it can run repeatedly:
// Initialize calls it first and the destructor calls it again. The encode parameters are not reset
// here.
QORRESULT HKOMAEncoder::Delete() {
    buffers_.Free();
    FreeLossy();
    HKOMAFree(trial_);
    trial_ = nullptr;
    columnLine_ = nullptr;
    initialized_ = false;
    layout_ = {};
    return QOR_SUCCESS;
}

void HKOMAEncoder::SetEncodeParameters(const HKOMAEncodeParameters* parameters) {
    if (parameters)
        parameters_ = *parameters;
}

// The default lets every block pass; an override that returns nonzero stops the picture, and that
// value reaches the caller of EncodeImage unchanged.
QORRESULT HKOMAEncoder::OnEncodedBlock(int, int) {
    return QOR_SUCCESS;
}

QORRESULT HKOMAEncoder::EncodeImage(const DAVImageInfo* source, HKOMAEncodeContext* context,
                                    std::uint32_t flags) {
    if (!initialized_ || !source || !source->Pixels || !context)
        return QOR_FAILURE;
    if (info_.Transformation == HKO_TRANSFORM_LOSSLESS)
        return EncodeLosslessImage(source, context, flags);
    return EncodeLossyImage(source, context, flags);
}

bool HKOMAEncoder::AcceptsSource(const DAVImageInfo* source, LoadFunction load) const {
    // A load that fills planes the picture does not code would write past its block.
    return load && PlanesFilled(load) <= layout_.Channels && source->Width >= layout_.Width &&
           source->Height >= layout_.Height;
}

// The operation tree and model are reset for each picture, so its operation codes do not depend on
// the one before.
QORRESULT HKOMAEncoder::WriteLosslessHeader(HKOMAEncodeContext* context) {
    std::uint32_t header = HKOMA_LOSSLESS_HEADER_ARITHMETIC;
    if (info_.Architecture == HKO_ARCHITECTURE_GAMMA)
        header = HKOMA_LOSSLESS_HEADER_GAMMA;
    else if (info_.Architecture == HKO_ARCHITECTURE_HUFFMAN)
        header = HKOMA_LOSSLESS_HEADER_HUFFMAN;
    if (context->PutNBits(header, 32) != QOR_SUCCESS || context->PutNBits(0, 1) != QOR_SUCCESS)
        return QOR_FAILURE;
    tree_.Initialize();
    model_.Initialize();
    switch (info_.Architecture) {
    case HKO_ARCHITECTURE_GAMMA:
        return context->PrepareToEncodeGammaCode();
    case HKO_ARCHITECTURE_HUFFMAN:
        return context->PrepareToEncodeHuffmanCode(true);
    default:
        return context->PrepareToEncodeArithmeticCode();
    }
}

// Pictures of fewer than three channels carry no operation in the stream. Otherwise it precedes
// the block's symbols, in the same kind of code they use.
QORRESULT HKOMAEncoder::WriteOperation(HKOMAEncodeContext* context, std::uint8_t operation) {
    if (layout_.Channels < 3)
        return QOR_SUCCESS;
    switch (info_.Architecture) {
    case HKO_ARCHITECTURE_GAMMA:
        return context->PutNBits(operation & HKOMA_OPERATION_COLOUR, 4);
    case HKO_ARCHITECTURE_HUFFMAN:
        return context->PutHuffmanCode(&tree_, operation);
    default:
        return context->EncodeArithmeticSymbol(&model_, operation);
    }
}

QORRESULT HKOMAEncoder::EncodeLosslessImage(const DAVImageInfo* source, HKOMAEncodeContext* context,
                                            std::uint32_t flags) {
    const LoadFunction load = GetLoadFunction(source->Format, source->BitsPerPixel);
    // The source is checked before the header is written, so a refused source puts nothing in the
    // context.
    if (!AcceptsSource(source, load) || WriteLosslessHeader(context) != QOR_SUCCESS)
        return QOR_FAILURE;
    // An early return skips FinishSymbolCode, leaving the stream unfinished.
    if (const QORRESULT result = EncodeLosslessBlocks(source, context, load, flags))
        return result;
    return context->FinishSymbolCode() == QOR_SUCCESS ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT HKOMAEncoder::EncodeLosslessBlocks(const DAVImageInfo* source,
                                             HKOMAEncodeContext* context, LoadFunction load,
                                             std::uint32_t flags) {
    const unsigned line = unsigned(layout_.BlockSide) * unsigned(layout_.Channels);
    // Cleared once a picture, while the row carry is cleared for each row of blocks: the column
    // line lasts from one row of blocks to the next.
    std::memset(buffers_.ColumnLine, 0, std::size_t(line) * unsigned(layout_.BlocksAcross));
    for (int row = 0; row < layout_.BlocksDown; ++row) {
        std::memset(buffers_.RowCarry, 0, line);
        for (int column = 0; column < layout_.BlocksAcross; ++column) {
            LoadBlock(load, source, row, column);
            // Each block column owns `line` bytes: with a side of 16 and 3 channels that is 48, so
            // column 2 starts at byte 96.
            columnLine_ = buffers_.ColumnLine + std::size_t(line) * unsigned(column);
            const std::uint8_t operation = ChooseBlockOperation(flags);
            if (WriteOperation(context, operation) != QOR_SUCCESS ||
                context->EncodeSymbolBytes(buffers_.Symbols, layout_.BlockSamples) <
                    layout_.BlockSamples)
                return QOR_FAILURE;
            if (const QORRESULT result = OnEncodedBlock(row, column))
                return result;
        }
    }
    return QOR_SUCCESS;
}

HKOMAEncoder::SourceRows HKOMAEncoder::RowsOf(const DAVImageInfo* source) const {
    // Pictures coded top row first are read from the source's last row upwards.
    const bool upwards = info_.Height < 0;
    const std::ptrdiff_t pitch = source->Pitch;
    const std::uint8_t* origin = source->Pixels;
    // With 4 rows and a pitch of 100, the origin is byte 300 and the stride -100, so coded row 3
    // lands on byte 0.
    if (upwards)
        origin += pitch * std::ptrdiff_t(source->Height - 1);
    return {origin, upwards ? -pitch : pitch, int(source->BitsPerPixel / 8)};
}

void HKOMAEncoder::LoadBlock(LoadFunction load, const DAVImageInfo* source, int row, int column) {
    const SourceRows rows = RowsOf(source);
    const int side = layout_.BlockSide;
    const int x = column * side, y = row * side;
    // Blocks at the right and far edges load only what the picture has: with a side of 16 and a
    // width of 40, column 2 starts at x = 32 and loads 8 columns.
    SetLoadParameters(rows.origin + rows.stride * y + std::ptrdiff_t(x) * rows.bytesPerPixel,
                      rows.stride, rows.bytesPerPixel, std::min(side, layout_.Width - x),
                      std::min(side, layout_.Height - y));
    (this->*load)();
    RepeatEdges();
}

// Load functions take no arguments, so these members must be set before one is called.
void HKOMAEncoder::SetLoadParameters(const std::uint8_t* source, std::ptrdiff_t stride,
                                     int bytesPerPixel, int columns, int rows) {
    loadSource_ = source;
    loadStride_ = stride;
    loadBytesPerPixel_ = bytesPerPixel;
    loadColumns_ = columns;
    loadRows_ = rows;
}
