// The lossless block routines of the image decoder: reconstruction and the store routines.
#include "codec/HKOMADecoder.h"
#include "codec/HKOMADecoderReconstruct.h"

#include "runtime/ProcessorSupport.h"

#include <cstring>

// Rebuilds a lossless block with either the SSE2 or the plain routine, then moves its samples into
// the destination pixels. Reconstruction works on buffers_.Block, which the store routines read as
// consecutive planes, so it has to come before a store. The stores take no arguments: destination,
// stride, bytes per pixel and the row and column counts come from the store members, which must be
// set first.
void HKOMADecoder::ReconstructLosslessBlock(std::uint8_t operation, int rows,
                                            std::uint8_t* columnLine) {
    // The fast path stands in for the MMX one, and is chosen as that was.
    if (GetEnabledProcessorBits() & KMW_PROCESSOR_MMX)
        ReconstructLosslessBlockSSE2(operation, rows, columnLine);
    else
        ReconstructLosslessBlockPlain(operation, rows, columnLine);
}

namespace {

// Passed to Reconstruct as a template argument, so its static calls are bound at compile time.
struct KernelsPlain {
    static void AddBytes(std::uint8_t* to, const std::uint8_t* from, unsigned count) {
        // Sums wrap modulo 256: 250 plus 10 gives 4.
        for (unsigned i = 0; i < count; ++i)
            to[i] = std::uint8_t(to[i] + from[i]);
    }
    static void IntegrateRow(std::uint8_t* row, unsigned n, std::uint8_t& carry) {
        hkomareconstruct::IntegrateRowPlain(row, n, carry);
    }
};

} // namespace

void HKOMADecoder::ReconstructLosslessBlockPlain(std::uint8_t operation, int rows,
                                                 std::uint8_t* columnLine) {
    hkomareconstruct::Reconstruct<KernelsPlain>(
        {layout_, buffers_.Block, buffers_.Symbols, buffers_.RowCarry}, operation, rows,
        columnLine);
}

// Returns null for a depth without a store, so test the result before calling through it. The
// difference flag has no effect at 8 and 16 bits, where the store overwrites.
HKOMADecoder::StoreFunction HKOMADecoder::GetLosslessStoreFunction(std::uint32_t format,
                                                                   std::uint32_t bitsPerPixel,
                                                                   std::uint32_t flags) {
    const bool difference = flags & HKOMA_DECODE_DIFFERENCE;
    switch (bitsPerPixel) {
    case 8:
        return &HKOMADecoder::StoreLossless8;
    case 16:
        return &HKOMADecoder::StoreLossless16;
    case 24:
        return difference ? &HKOMADecoder::AddLosslessRGB : &HKOMADecoder::StoreLosslessRGB;
    case 32:
        // Other 32-bit formats use the three-byte stores, which leave each pixel's fourth byte
        // untouched.
        if (format == (ImageFlagAlpha | ImageKindRGB))
            return difference ? &HKOMADecoder::AddLosslessRGBA : &HKOMADecoder::StoreLosslessRGBA;
        return difference ? &HKOMADecoder::AddLosslessRGB : &HKOMADecoder::StoreLosslessRGB;
    default:
        return nullptr;
    }
}

// Hands pixel the first plane's sample; later planes lie BlockArea bytes apart. With BlockSide 16,
// x = 3 and y = 2 read offset 35 of each plane. storeColumns_ must not exceed BlockSide, or reads
// run into the next row.
template <class Pixel> void HKOMADecoder::StoreRows(Pixel pixel) {
    const unsigned n = unsigned(layout_.BlockSide), area = layout_.BlockArea;
    for (int y = 0; y < storeRows_; ++y) {
        std::uint8_t* out = storeDestination_ + storeStride_ * y;
        const std::uint8_t* in = buffers_.Block + unsigned(y) * n;
        for (int x = 0; x < storeColumns_; ++x, out += storeBytesPerPixel_)
            pixel(out, in + x, area);
    }
}

void HKOMADecoder::StoreLossless8() {
    const unsigned n = unsigned(layout_.BlockSide);
    for (int y = 0; y < storeRows_; ++y)
        std::memcpy(storeDestination_ + storeStride_ * y, buffers_.Block + unsigned(y) * n,
                    unsigned(storeColumns_));
}

void HKOMADecoder::StoreLossless16() {
    StoreRows([](std::uint8_t* out, const std::uint8_t* in, unsigned area) {
        // Keeps the low five bits of each sample: 1, 2 and 3 give 1 + 64 + 3072 = 0x0C41, stored
        // as 0x41, 0x0C.
        const unsigned value =
            (in[0] & 0x1Fu) | ((in[area] << 5) & 0x3E0u) | ((in[2 * area] << 10) & 0x7C00u);
        out[0] = std::uint8_t(value);
        out[1] = std::uint8_t(value >> 8);
    });
}

void HKOMADecoder::StoreLosslessRGB() {
    StoreRows([](std::uint8_t* out, const std::uint8_t* in, unsigned area) {
        out[0] = in[0];
        out[1] = in[area];
        out[2] = in[2 * area];
    });
}

// The destination must already hold the pixels the difference applies to. Bytes wrap, so a sample
// of 255 subtracts 1.
void HKOMADecoder::AddLosslessRGB() {
    StoreRows([](std::uint8_t* out, const std::uint8_t* in, unsigned area) {
        out[0] = std::uint8_t(out[0] + in[0]);
        out[1] = std::uint8_t(out[1] + in[area]);
        out[2] = std::uint8_t(out[2] + in[2 * area]);
    });
}

void HKOMADecoder::StoreLosslessRGBA() {
    StoreRows([](std::uint8_t* out, const std::uint8_t* in, unsigned area) {
        for (unsigned c = 0; c < 4; ++c)
            out[c] = in[c * area];
    });
}

void HKOMADecoder::AddLosslessRGBA() {
    StoreRows([](std::uint8_t* out, const std::uint8_t* in, unsigned area) {
        for (unsigned c = 0; c < 4; ++c)
            out[c] = std::uint8_t(out[c] + in[c * area]);
    });
}

// Null also yields 3, so this does not reveal an unsupported depth.
int HKOMADecoder::PlanesRead(StoreFunction store) {
    if (store == &HKOMADecoder::StoreLossless8)
        return 1;
    if (store == &HKOMADecoder::StoreLosslessRGBA || store == &HKOMADecoder::AddLosslessRGBA)
        return 4;
    return 3;
}
