// The current image as a packed DIB in memory, a BMP file and a Photoshop file.
#include "image/DAVMediaLoader.h"
#include "image/PSDFile.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kGreyEntries = 256;
// Pixels per metre from hundredths of a dot per inch: x 3937 / 10000.
constexpr std::int64_t kInchesPerMetreTimes100 = 3937;
constexpr std::int64_t kResolutionDivisor = 10000;
// The 32-bit size fields of the headers, and the global heap's block sizes.
constexpr std::uint64_t kMaxBytes = 0xFFFFFFFFu;
constexpr std::uint32_t kPSDNormalBlend = 0x6E6F726D; // "norm"

// Bytes of one row rounded up to a multiple of 4, as DIB rows need. 5 pixels of 24 bits are 120
// bits, (120 + 31) / 32 = 4 words, so 16 bytes. The 64-bit product cannot overflow, and a negative
// width counts as 0.
std::uint64_t RowBytes(const DAVImageInfo* image) {
    return (std::uint64_t(image->BitsPerPixel) * std::uint64_t(std::max(image->Width, 0)) + 31) /
           32 * 4;
}

// The row at the lowest address: the picture's bottom row as the image buffers keep it.
const std::uint8_t* LowestRow(const DAVImageInfo* image) {
    // With a negative pitch each row lies below the one before it in memory, so the last row has
    // the lowest address.
    return image->Pitch < 0 ? ImageRow(image, image->Height - 1) : image->Pixels;
}

// Each row, lowest address first, padded with zeros to rowBytes.
template <class Sink>
bool ForEachRowUpward(const DAVImageInfo* image, std::uint64_t rowBytes, Sink&& sink) {
    const std::uint8_t* row = LowestRow(image);
    // The bytes that hold pixels, without padding: 10 pixels of 1 bit need 2. The cap at rowBytes
    // keeps a sink's copy inside its destination row.
    const std::size_t used = std::min<std::size_t>(
        rowBytes, (std::uint64_t(image->BitsPerPixel) * image->Width + 7) / 8);
    // The walk starts at the lowest address, so it goes upward by the pitch's size whatever its
    // sign.
    const std::ptrdiff_t step = std::abs(std::ptrdiff_t{image->Pitch});
    for (std::int32_t y = 0; y < image->Height; ++y, row += step)
        if (!sink(row, used))
            return false;
    return true;
}

// Low byte first, as the file formats need, whatever the alignment of out.
void PutU16(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}
void PutU32(std::uint8_t* out, std::uint32_t value) {
    PutU16(out, value);
    PutU16(out + 2, value >> 16);
}

// The 40-byte information header; the resolution in pixels per metre.
void PutInfoHeader(std::uint8_t* out, const DAVImageInfo* image, std::uint64_t imageBytes,
                   std::int32_t pixelsPerMetre, std::uint32_t coloursUsed) {
    // Fields not set below stay 0, among them the compression field, where 0 means plain
    // uncompressed rows.
    std::memset(out, 0, kInfoHeaderBytes);
    PutU32(out, kInfoHeaderBytes);
    PutU32(out + 4, static_cast<std::uint32_t>(image->Width));
    // A positive height declares the rows bottom-up, which matches the order ForEachRowUpward
    // delivers.
    PutU32(out + 8, static_cast<std::uint32_t>(image->Height));
    PutU16(out + 12, 1);
    PutU16(out + 14, image->BitsPerPixel);
    PutU32(out + 20, static_cast<std::uint32_t>(imageBytes));
    PutU32(out + 24, static_cast<std::uint32_t>(pixelsPerMetre));
    PutU32(out + 28, static_cast<std::uint32_t>(pixelsPerMetre));
    PutU32(out + 32, coloursUsed);
}

// A short write counts as a failure, too.
bool Writes(QORFileObject* file, const void* bytes, std::size_t length) {
    return file->Write(bytes, static_cast<unsigned>(length)) == length;
}

std::uint32_t DIBColourEntries(const DAVImageInfo* image) {
    if ((image->Format & ImageFlagIndexed) && image->Palette)
        return image->PaletteEntries;
    return image->Format == ImageKindGrey ? kGreyEntries : 0;
}

} // namespace

BITMAPINFOHEADER* DAVMediaLoader::CreatePackedDIB(std::uint8_t** bits) {
    // Cleared before any check, so that every failing return leaves the caller with a null
    // pointer.
    if (bits)
        *bits = nullptr;
    const DAVImageInfo* image = GetImageInfo();
    if (!image || image->Width <= 0 || image->Height <= 0)
        return nullptr;
    const std::uint32_t entries = DIBColourEntries(image);
    const std::uint64_t rowBytes = RowBytes(image);
    const std::uint64_t imageBytes = rowBytes * std::uint64_t(image->Height);
    // Summed in 64 bits before the limit check: a 640 x 480 grey image of 8 bits takes 40 + 1024 +
    // 307200 = 308264 bytes.
    const std::uint64_t total = kInfoHeaderBytes + 4 * std::uint64_t(entries) + imageBytes;
    if (total > kMaxBytes)
        return nullptr;
    // The zero fill also provides the row padding, since the copy below writes only the used bytes
    // of each row. The block passes to the caller.
    auto* block = static_cast<std::uint8_t*>(
        qorHeapAllocate(nullptr, static_cast<unsigned>(total), QOR_HEAP_ZERO_FILL));
    if (!block)
        return nullptr;
    PutInfoHeader(block, image, imageBytes, 0, 0);
    std::uint8_t* colours = block + kInfoHeaderBytes;
    // A grey level is repeated in the three colour bytes: 128 becomes 0x808080.
    for (std::uint32_t i = 0; i < entries; ++i)
        PutU32(colours + 4 * i, image->Format == ImageKindGrey ? i * 0x010101u : image->Palette[i]);
    std::uint8_t* out = colours + 4 * std::size_t(entries);
    // This points into the returned block and is valid only as long as that block.
    if (bits)
        *bits = out;
    ForEachRowUpward(image, rowBytes, [&](const std::uint8_t* row, std::size_t used) {
        std::memcpy(out, row, used);
        out += rowBytes;
        return true;
    });
    return reinterpret_cast<BITMAPINFOHEADER*>(block);
}

// Headers, colour table and rows go out strictly in sequence, with no seeking back, so all sizes
// are computed first. A failure midway leaves the part already written in the file.
QORRESULT DAVMediaLoader::SaveBitmapFile(QORFileObject* file) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image || !file || image->Width <= 0 || image->Height <= 0)
        return QOR_FAILURE;
    const std::uint32_t entries = image->Palette ? image->PaletteEntries : 0;
    const std::uint64_t rowBytes = RowBytes(image);
    const std::uint64_t imageBytes = rowBytes * std::uint64_t(image->Height);
    // With 256 colours the pixels start at 14 + 40 + 1024 = 1078.
    const std::uint64_t pixelOffset =
        kFileHeaderBytes + kInfoHeaderBytes + 4 * std::uint64_t(entries);
    if (pixelOffset + imageBytes > kMaxBytes)
        return QOR_FAILURE;
    std::uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {'B', 'M'};
    PutU32(header + 2, static_cast<std::uint32_t>(pixelOffset + imageBytes));
    PutU32(header + 10, static_cast<std::uint32_t>(pixelOffset));
    // The product is taken in 64 bits and the division drops the fraction: 9600, which is 96 dots
    // per inch, gives 3779 pixels per metre.
    const auto perMetre = static_cast<std::int32_t>(std::int64_t{GetResolution()} *
                                                    kInchesPerMetreTimes100 / kResolutionDivisor);
    PutInfoHeader(header + kFileHeaderBytes, image, imageBytes, perMetre, entries);
    if (!Writes(file, header, sizeof header))
        return QOR_FAILURE;
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint8_t entry[4];
        PutU32(entry, image->Palette[i]);
        if (!Writes(file, entry, sizeof entry))
            return QOR_FAILURE;
    }
    // One buffer serves all rows. Every row overwrites the same used bytes, so the padding behind
    // them keeps its initial zeros.
    std::vector<std::uint8_t> padded(rowBytes, 0);
    const bool written =
        ForEachRowUpward(image, rowBytes, [&](const std::uint8_t* row, std::size_t used) {
            std::memcpy(padded.data(), row, used);
            return Writes(file, padded.data(), padded.size());
        });
    return written ? QOR_SUCCESS : QOR_FAILURE;
}

// The order matters to the writer object: base image first, then the layers, then FinishWrite.
QORRESULT DAVMediaLoader::SavePSDFile(QORFileObject* file) {
    DAVImageInfo* image = GetImageInfo();
    if (!image)
        return QOR_FAILURE;
    PSD::File psd;
    if (psd.WriteBaseImage(file, image) != QOR_SUCCESS)
        return QOR_FAILURE;
    // A single image without alpha is stored as the base image alone. Otherwise each image of the
    // loader becomes a layer, including the current one.
    if ((image->Format & ImageFlagAlpha) || GetImageCount() > 1) {
        for (std::uint32_t i = 0; i < GetImageCount(); ++i) {
            const PSDLayerParam layer{GetImage(i), nullptr, 0, 0, 0, kPSDNormalBlend};
            // Any nonzero result is passed on at once, and FinishWrite is then not called.
            if (QORRESULT result = psd.WriteLayer(&layer))
                return result;
        }
    }
    return psd.FinishWrite();
}
