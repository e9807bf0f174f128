// The lossy picture's way out of the image decoder: its buffers, the packing of transformed
// macroblocks into the macroblock row buffer, the colour conversion of a stripe of rows and
// the key-frame colour stores, with their plain kernels.
#include "codec/HKOMADecoder.h"
#include "codec/HKOMADecoderLossy.h"

#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kArea = HKOMA_LOSSY_BLOCK_AREA;
constexpr int kSide = HKOMA_MACROBLOCK_SIDE;
constexpr std::size_t kMacroBlockBytes = 1024; // 16 rows of 16 pixels of 4 bytes
constexpr std::size_t kPixelRowBytes = 64;
constexpr std::size_t kChannelBytes = 256; // a channel's place in the packed area
enum Channel { Luma, ChromaU, ChromaV, Alpha };
// What a picture without alpha gives the alpha bytes: opaque for key frames, no change for
// differences.
constexpr std::uint8_t kOpaque = 0xFF, kNoDifference = 0;

int Clamp(int value, int low, int high) {
    return std::min(std::max(value, low), high);
}

} // namespace

namespace hkomalossy {

void PackUnsignedPlain(const std::int16_t* samples, std::uint8_t* bytes) {
    for (int i = 0; i < kArea; ++i)
        bytes[i] = std::uint8_t(Clamp(samples[i], 0, UINT8_MAX));
}

void PackSignedPlain(const std::int16_t* samples, std::int8_t* bytes) {
    for (int i = 0; i < kArea; ++i)
        bytes[i] = std::int8_t(Clamp(samples[i], INT8_MIN, INT8_MAX));
}

} // namespace hkomalossy

void PackBlockUnsigned(const std::int16_t* samples, std::uint8_t* bytes) {
    if (GetEnabledProcessorBits() & (KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE))
        hkomalossy::PackUnsignedSSE2(samples, bytes);
    else
        hkomalossy::PackUnsignedPlain(samples, bytes);
}

void PackBlockSigned(const std::int16_t* samples, std::int8_t* bytes) {
    if (GetEnabledProcessorBits() & (KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE))
        hkomalossy::PackSignedSSE2(samples, bytes);
    else
        hkomalossy::PackSignedPlain(samples, bytes);
}

bool HKOMADecoder::LossyBuffers::Allocate(const HKOMAPictureLayout& layout) {
    Free();
    StateBlocks = HKOMALappedStateBlocks(layout);
    const std::uint64_t across = unsigned(layout.BlocksAcross);
    const std::uint64_t macroBlocks = across * unsigned(layout.BlocksDown);
    const std::uint64_t stateBytes = std::uint64_t(StateBlocks) * kArea * sizeof(std::int16_t);
    ConvertedStride = std::size_t(across * kPixelRowBytes);
    Scales = static_cast<std::int8_t*>(HKOMAAllocateZeroed(2 * macroBlocks));
    UpperState = static_cast<std::int16_t*>(HKOMAAllocateZeroed(across * stateBytes));
    LeftState = static_cast<std::int16_t*>(HKOMAAllocateZeroed(stateBytes));
    MacroBlockRow = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(across * kMacroBlockBytes));
    Converted = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(kSide * across * kPixelRowBytes));
    CoefficientRow = static_cast<std::int8_t*>(
        HKOMAAllocateZeroed(across * unsigned(layout.BlocksPerMacroBlock) * kArea));
    const std::uint64_t blocks = HKOMAPictureBlocks(layout);
    Modes = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(blocks));
    Vectors = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(4 * blocks));
    Motion =
        static_cast<HKOMAMotionRecord*>(HKOMAAllocateZeroed(blocks * sizeof(HKOMAMotionRecord)));
    const bool complete = Scales && UpperState && LeftState && MacroBlockRow && Converted &&
                          CoefficientRow && Modes && Vectors && Motion;
    if (!complete)
        Free();
    return complete;
}

void HKOMADecoder::LossyBuffers::Free() {
    for (void** buffer :
         {reinterpret_cast<void**>(&Scales), reinterpret_cast<void**>(&UpperState),
          reinterpret_cast<void**>(&LeftState), reinterpret_cast<void**>(&MacroBlockRow),
          reinterpret_cast<void**>(&Converted), reinterpret_cast<void**>(&CoefficientRow),
          reinterpret_cast<void**>(&Modes), reinterpret_cast<void**>(&Vectors),
          reinterpret_cast<void**>(&Motion)}) {
        HKOMAFree(*buffer);
        *buffer = nullptr;
    }
    ConvertedStride = 0;
    StateBlocks = 0;
}

std::int16_t* HKOMADecoder::UpperState(int column) {
    return lossy_.UpperState + std::size_t(column) * unsigned(lossy_.StateBlocks) * kArea;
}

const std::uint8_t* HKOMADecoder::ConvertedRow(int row) const {
    return lossy_.Converted + std::size_t(row) * lossy_.ConvertedStride;
}

void HKOMADecoder::BeginLossyPicture() {
    std::memset(lossy_.UpperState, 0,
                std::size_t(layout_.BlocksAcross) * unsigned(lossy_.StateBlocks) * kArea *
                    sizeof(std::int16_t));
    BeginMacroBlockRow();
}

void HKOMADecoder::BeginMacroBlockRow() {
    std::memset(lossy_.LeftState, 0, unsigned(lossy_.StateBlocks) * kArea * sizeof(std::int16_t));
    rowCursor_ = 0;
}

// The lapped transform finishes each macroblock one row and one column late.
bool HKOMADecoder::SkipsGather(int column, int row) const {
    return info_.Transformation == HKO_TRANSFORM_LAPPED && (column < 1 || row < 1);
}

// Luma and alpha are unsigned samples in key frames, signed differences otherwise; chroma is
// always signed.
void HKOMADecoder::PackChannel(int channel, int firstBlock, int blocks, bool difference) {
    std::uint8_t* out = packed_ + channel * kChannelBytes;
    const std::int16_t* in = coefficients_ + firstBlock * kArea;
    const bool isSigned = difference || channel == ChromaU || channel == ChromaV;
    for (int k = 0; k < blocks; ++k, in += kArea, out += kArea) {
        if (isSigned)
            PackBlockSigned(in, reinterpret_cast<std::int8_t*>(out));
        else
            PackBlockUnsigned(in, out);
    }
}

void HKOMADecoder::GatherMacroBlock(int column, int row, std::uint32_t flags) {
    GatherPlanes(column, row, flags, false);
}

void HKOMADecoder::GatherMacroBlockHalfChroma(int column, int row, std::uint32_t flags) {
    GatherPlanes(column, row, flags, true);
}

// Blocks in macroblock order: four of luma, of each chroma plane four at full resolution or
// one at half, four of alpha.
void HKOMADecoder::GatherPlanes(int column, int row, std::uint32_t flags, bool halfChroma) {
    if (SkipsGather(column, row) ||
        rowCursor_ + kMacroBlockBytes > unsigned(layout_.BlocksAcross) * kMacroBlockBytes)
        return;
    const bool difference = flags & HKOMA_DECODE_DIFFERENCE;
    const int chromaBlocks = halfChroma ? 1 : 4;
    // Planar rows take the luma samples packed straight into their places.
    if (planarRows_)
        PackLumaPlanarSSE2();
    else
        PackChannel(Luma, 0, 4, difference);
    if (layout_.Channels >= 3) {
        PackChannel(ChromaU, 4, chromaBlocks, difference);
        PackChannel(ChromaV, 4 + chromaBlocks, chromaBlocks, difference);
    }
    if (layout_.Channels == 4 && !planarRows_)
        PackChannel(Alpha, 4 + 2 * chromaBlocks, 4, difference);
    WritePackedPixels(halfChroma, flags);
}

// Channels the picture lacks are neutral: no colour difference, and the alpha of kOpaque or
// kNoDifference.
void HKOMADecoder::WritePackedPixels(bool halfChroma, std::uint32_t flags) {
    if (layout_.Channels < 3)
        std::memset(packed_ + ChromaU * kChannelBytes, 0, 2 * kChannelBytes);
    const std::uint8_t alphaFill = (flags & HKOMA_DECODE_DIFFERENCE) ? kNoDifference : kOpaque;
    if (layout_.Channels < 4 && !planarRows_)
        std::memset(packed_ + Alpha * kChannelBytes, alphaFill, kChannelBytes);
    if (FastPath()) {
        // Interpolated chroma belongs to the SSE path, and the fast preview does without it.
        const bool interpolate =
            (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE) && !(decodeFlags_ & HKOMA_DECODE_FAST);
        WritePixelsSSE2(halfChroma, interpolate);
    } else {
        WritePixelsPlain(halfChroma);
    }
    rowCursor_ += kMacroBlockBytes;
}

// Each pixel as four bytes Y, U, V, A; half-resolution chroma covers 2 x 2 pixels.
void HKOMADecoder::WritePixelsPlain(bool halfChroma) {
    std::uint8_t* out = lossy_.MacroBlockRow + rowCursor_;
    for (int r = 0; r < kSide; ++r)
        for (int x = 0; x < kSide; ++x, out += 4) {
            const int at = ((r < 8 ? 0 : 2) + (x < 8 ? 0 : 1)) * kArea + (r % 8) * 8 + x % 8;
            const int chroma = halfChroma ? (r / 2) * 8 + x / 2 : at;
            out[0] = packed_[at];
            out[1] = packed_[ChromaU * kChannelBytes + chroma];
            out[2] = packed_[ChromaV * kChannelBytes + chroma];
            out[3] = packed_[Alpha * kChannelBytes + at];
        }
}

// Grey pictures are gathered with neutral chroma, so they convert to equal blue, green and red.
void HKOMADecoder::ConvertMacroBlockRows(std::uint32_t flags) {
    if (FastPath())
        ConvertRowsSSE2(flags & HKOMA_DECODE_DIFFERENCE);
    else
        ConvertRowsPlain(flags & HKOMA_DECODE_DIFFERENCE);
}

void HKOMADecoder::ConvertRowsPlain(bool difference) {
    const int columns = std::min(storeColumns_, layout_.BlocksAcross * kSide);
    const int macroBlocks = (columns + kSide - 1) / kSide;
    const int low = difference ? INT8_MIN : 0, high = difference ? INT8_MAX : UINT8_MAX;
    for (int r = 0; r < std::min(storeRows_, kSide); ++r) {
        std::uint8_t* row = lossy_.Converted + std::size_t(r) * lossy_.ConvertedStride;
        for (int m = 0; m < macroBlocks; ++m)
            std::memcpy(row + m * kPixelRowBytes,
                        lossy_.MacroBlockRow + m * kMacroBlockBytes + r * kPixelRowBytes,
                        kPixelRowBytes);
        for (int x = 0; x < columns; ++x) {
            std::uint8_t* pixel = row + 4 * x;
            const int y = difference ? std::int8_t(pixel[0]) : pixel[0];
            const int u = std::int8_t(pixel[1]), v = std::int8_t(pixel[2]);
            pixel[0] = std::uint8_t(Clamp(y + ((7 * u) >> 2), low, high));
            pixel[1] = std::uint8_t(Clamp(y - ((3 * u + 6 * v) >> 3), low, high));
            pixel[2] = std::uint8_t(Clamp(y + ((3 * v) >> 1), low, high));
        }
    }
}

// A 32-bit destination takes the fourth byte too: the picture's alpha, or opaque.
void HKOMADecoder::StoreColourPixels() {
    ConvertMacroBlockRows(0);
    const int columns = std::min(storeColumns_, layout_.BlocksAcross * kSide);
    const bool fourth = storeBytesPerPixel_ >= 4;
    for (int r = 0; r < std::min(storeRows_, kSide); ++r) {
        const std::uint8_t* in = ConvertedRow(r);
        std::uint8_t* out = storeDestination_ + storeStride_ * r;
        for (int x = 0; x < columns; ++x, in += 4, out += storeBytesPerPixel_) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            if (fourth)
                out[3] = in[3];
        }
    }
}

void HKOMADecoder::StoreColourRows() {
    if (FastPath() && storeBytesPerPixel_ == 4)
        StoreColourPixelsSSE2();
    else if (FastPath() && storeBytesPerPixel_ == 3)
        StoreColourPixels24SSE2();
    else
        StoreColourPixels();
}

void HKOMADecoder::StoreColourAlphaRows() {
    StoreColourRows();
}
