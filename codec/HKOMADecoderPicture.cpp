// The lossy picture stream of the image decoder: its header, quantisation tables, scale bytes
// and motion data, the macroblock rows of coefficients (decoded ahead on the context's thread
// when the machine has a processor to spare), the stores and the post step.
#include "codec/FrameOperations.h"
#include "codec/HKOMADecoder.h"

#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int kSide = HKOMA_MACROBLOCK_SIDE;
constexpr std::size_t kPixelRowBytes = 64;
constexpr unsigned kVectorBytes = 4;
// The most coefficient bytes decoded ahead at a time.
constexpr unsigned kAheadBytes = 4u << 20;

} // namespace

QORRESULT HKOMADecoder::DecodeImage(DAVImageInfo* destination, HKOMADecodeContext* context,
                                    std::uint32_t flags) {
    if (!initialized_ || !destination || !destination->Pixels || !context)
        return QOR_FAILURE;
    if (info_.Transformation == HKO_TRANSFORM_LOSSLESS)
        return DecodeLosslessImage(destination, context, flags);
    return DecodeLossyImage(destination, context, flags);
}

HKOMADecoder::StoreFunction HKOMADecoder::GetStoreFunction(std::uint32_t format,
                                                           std::uint32_t bitsPerPixel,
                                                           std::uint32_t flags) {
    const bool difference = flags & HKOMA_DECODE_DIFFERENCE;
    const StoreFunction colour =
        difference ? &HKOMADecoder::AddColourRows : &HKOMADecoder::StoreColourRows;
    switch (bitsPerPixel) {
    case 8:
        return difference ? &HKOMADecoder::AddLossy8 : &HKOMADecoder::StoreLossy8;
    case 24:
        return colour;
    case 32:
        if (format != (ImageFlagAlpha | ImageKindRGB))
            return colour;
        return difference ? &HKOMADecoder::AddColourAlphaRows : &HKOMADecoder::StoreColourAlphaRows;
    default:
        return nullptr;
    }
}

QORRESULT HKOMADecoder::DecodeLossyImage(DAVImageInfo* destination, HKOMADecodeContext* context,
                                         std::uint32_t flags) {
    LossyHeader header{};
    if (!ReadLossyHeader(context, header))
        return QOR_FAILURE;
    if (flags & HKOMA_DECODE_NOT_FAST)
        flags &= ~HKOMA_DECODE_FAST;
    // The frame may use the block transformation whatever the record says; the buffers the
    // record's own transformation needs hold its fewer macroblocks.
    const std::uint32_t recorded = info_.Transformation;
    if (header.frameKind == HKOMA_FRAME_BLOCK)
        info_.Transformation = HKO_TRANSFORM_BLOCK;
    HKOMASetMacroBlockCounts(layout_, info_.Transformation);
    // A difference frame without a first reference predicts from the destination itself.
    const DAVImageInfo* first = reference1_;
    if ((flags & HKOMA_DECODE_DIFFERENCE) && !reference1_)
        reference1_ = destination;
    const QORRESULT result = DecodeLossyPicture(destination, context, header, flags);
    reference1_ = first;
    context->DropDecodedData();
    info_.Transformation = recorded;
    HKOMASetMacroBlockCounts(layout_, recorded);
    return result;
}

QORRESULT HKOMADecoder::DecodeLossyPicture(DAVImageInfo* destination, HKOMADecodeContext* context,
                                           const LossyHeader& header, std::uint32_t flags) {
    const StoreFunction store =
        GetStoreFunction(destination->Format, destination->BitsPerPixel, flags);
    const bool difference = flags & HKOMA_DECODE_DIFFERENCE;
    if (!store || !AcceptsDestination(destination, flags & ~HKOMA_DECODE_REDUCED) ||
        (difference && !AcceptsReferences(destination)) || context->GetABit() != HKOMA_BIT_ZERO ||
        !ReadLossySideData(context, header, flags))
        return QOR_FAILURE;
    if (difference)
        BuildMotionRecords(flags);
    const bool ahead = decodeAheadAllowed_ && GetProcessorCount() >= 2 &&
                       context->StartDecodeAhead() == QOR_SUCCESS;
    SetDecodeFlags(flags);
    const Target target = TargetOf(destination, flags);
    planarRows_ = FastPath() && store == &HKOMADecoder::StoreColourRows &&
                  target.bytesPerPixel == 3;
    const QORRESULT result = DecodeMacroBlockRows(context, target, store, ahead);
    planarRows_ = false;
    if (result)
        return result;
    RunPostStep(destination, target, header.streamFlags, flags);
    return QOR_SUCCESS;
}

bool HKOMADecoder::ReadLossyHeader(HKOMADecodeContext* context, LossyHeader& header) {
    context->ResetBuffer();
    const std::uint32_t mark = context->GetNBits(8);
    header.streamFlags = context->GetNBits(8);
    header.frameKind = context->GetNBits(8);
    context->GetNBits(8);
    return mark == HKOMA_LOSSY_MARK;
}

// A gamma run-length section of exactly `count` bytes.
bool HKOMADecoder::ReadGammaSection(HKOMADecodeContext* context, void* bytes, unsigned count) {
    context->InitGammaCode();
    return context->DecodeGammaCodeBytes(bytes, count) == count;
}

// The quantisation tables, the scale bytes and the motion data, before the coefficients.
bool HKOMADecoder::ReadLossySideData(HKOMADecodeContext* context, const LossyHeader& header,
                                     std::uint32_t flags) {
    tree_.Initialize();
    if (context->PrepareToDecodeHuffmanCode(false) != QOR_SUCCESS)
        return false;
    ForgetStepTables();
    for (std::uint8_t& entry : quantization_) {
        const int code = context->GetHuffmanCode(&tree_);
        if (code < 0 || code > UINT8_MAX)
            return false;
        entry = std::uint8_t(code);
    }
    const unsigned macroBlocks = unsigned(layout_.BlocksAcross) * unsigned(layout_.BlocksDown);
    if (!ReadGammaSection(context, lossy_.Scales, 2 * macroBlocks))
        return false;
    const unsigned blocks = unsigned(HKOMAPictureBlocks(layout_));
    if (header.streamFlags & HKOMA_STREAM_MOTION)
        return ReadGammaSection(context, lossy_.Modes, blocks) &&
               ReadGammaSection(context, lossy_.Vectors, kVectorBytes * blocks);
    const bool difference = flags & HKOMA_DECODE_DIFFERENCE;
    std::fill_n(lossy_.Modes, blocks, difference ? HKOMA_MODE_FIRST : 0);
    std::fill_n(lossy_.Vectors, kVectorBytes * blocks, 0);
    return true;
}

unsigned HKOMADecoder::CoefficientRowBytes() const {
    return unsigned(layout_.BlocksPerMacroBlock) * unsigned(layout_.BlocksAcross) *
           HKOMA_LOSSY_BLOCK_AREA;
}

QORRESULT HKOMADecoder::DecodeMacroBlockRows(HKOMADecodeContext* context, const Target& target,
                                             StoreFunction store, bool ahead) {
    const unsigned rowBytes = CoefficientRowBytes();
    // The lapped transformation finishes each macroblock row one row late.
    const int lag = info_.Transformation == HKO_TRANSFORM_LAPPED ? 1 : 0;
    // The thread decodes many rows a request and hands each over as it goes, so that the
    // two sides seldom wait on each other; the next rows are asked for once the last asked
    // for is being read.
    const int window = int(std::max(1u, kAheadBytes / rowBytes));
    int requested = 0;
    int progress = 0;
    BeginLossyPicture();
    for (int row = 0; row < layout_.BlocksDown; ++row) {
        if (ahead && row == requested) {
            const int rows = std::min(window, layout_.BlocksDown - row);
            if (context->RequestDecodeAhead(rowBytes * unsigned(rows)) == QOR_SUCCESS)
                requested += rows;
        }
        unsigned got;
        coefficientBytes_ = reinterpret_cast<std::int8_t*>(context->ViewDecodedData(
            reinterpret_cast<std::uint8_t*>(lossy_.CoefficientRow), rowBytes, got));
        if (got < rowBytes)
            return QOR_FAILURE;
        BeginMacroBlockRow();
        for (int column = 0; column < layout_.BlocksAcross; ++column) {
            TransformMacroBlock(row, column);
            ++progress;
            if (const QORRESULT result = OnDecodedBlock(row, column, &progress))
                return result;
        }
        if (row >= lag)
            StoreStripe(target, store, row - lag);
    }
    return QOR_SUCCESS;
}

void HKOMADecoder::TransformMacroBlock(int row, int column) {
    const std::size_t blockBytes =
        std::size_t(layout_.BlocksPerMacroBlock) * HKOMA_LOSSY_BLOCK_AREA;
    const std::size_t index = std::size_t(row) * unsigned(layout_.BlocksAcross) + unsigned(column);
    DequantizeMacroBlock(coefficientBytes_ + blockBytes * unsigned(column),
                         lossy_.Scales + 2 * index);
    if (info_.Transformation == HKO_TRANSFORM_LAPPED)
        InverseLappedMacroBlock(UpperState(column));
    else
        InverseDCTMacroBlock(UpperState(column));
    if (layout_.Sampling == HKO_SAMPLING_QUARTER)
        GatherMacroBlockHalfChroma(column, row, decodeFlags_);
    else
        GatherMacroBlock(column, row, decodeFlags_);
}

void HKOMADecoder::StoreStripe(const Target& target, StoreFunction store, int pixelRow) {
    const int y = pixelRow * kSide;
    SetStoreParameters(target.origin + target.stride * y, target.stride, target.bytesPerPixel,
                       layout_.Width, std::min(kSide, layout_.Height - y), decodeFlags_);
    SetMotionStripe(pixelRow);
    (this->*store)();
}

// The luma byte of each pixel from the macroblock row buffer, in the layout the gather wrote.
void HKOMADecoder::StoreLossy8() {
    const int columns = std::min(storeColumns_, layout_.BlocksAcross * kSide);
    const bool grouped = FastPath();
    for (int r = 0; r < std::min(storeRows_, kSide); ++r) {
        const std::uint8_t* in = lossy_.MacroBlockRow + r * kPixelRowBytes;
        std::uint8_t* out = storeDestination_ + storeStride_ * r;
        for (int x = 0; x < columns; ++x)
            out[x] = in[PixelOffset(x, grouped)];
    }
}

// Smooths the decoded picture into the filter source, or in place over the blocks whose mode
// byte is 0. The filter source stays set only when it took the copy.
void HKOMADecoder::RunPostStep(const DAVImageInfo* destination, const Target& target,
                               std::uint32_t streamFlags, std::uint32_t flags) {
    DAVImageInfo* filter = std::exchange(filterSource_, nullptr);
    if (flags & (HKOMA_DECODE_FAST | HKOMA_DECODE_NO_POST_STEP))
        return;
    DAVImageInfo picture = *destination;
    picture.Pixels = target.origin;
    picture.Pitch = std::int32_t(target.stride);
    picture.Width = layout_.Width;
    picture.Height = layout_.Height;
    const bool copy = (streamFlags & HKOMA_STREAM_SMOOTH_INTO_FILTER) ||
                      (flags & HKOMA_DECODE_SMOOTH_INTO_FILTER);
    if (copy && filter && filter->Pixels) {
        const Target to = TargetOf(filter, flags);
        DAVImageInfo view = *filter;
        view.Pixels = to.origin;
        view.Pitch = std::int32_t(to.stride);
        // Neither picture is read or written beyond the smaller of the two.
        view.Width = picture.Width = std::min(filter->Width, layout_.Width);
        view.Height = picture.Height = std::min(filter->Height, layout_.Height);
        SmoothFrameBlocks(&view, &picture, nullptr, kSide);
        filterSource_ = filter;
    } else if (streamFlags & HKOMA_STREAM_SMOOTH) {
        SmoothFrameBlocks(&picture, nullptr, lossy_.Modes, kSide);
    }
}
