// BMP files with the 40-byte information header and no compression, whose rows the file
// holds. Anything else is refused before an image is made, so that GDI+ can read it.
#include "image/DAVMediaLoader.h"

#include <cstring>

namespace {

std::uint32_t U16(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    return U16(p) | (U16(p + 2) << 16);
}

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
// Pixel rows an image can hold: its byte size is a signed 32-bit number.
constexpr std::uint64_t kMaxPixelBytes = 0x7FFFFFFF;

bool IsGreyRamp(const std::uint32_t* palette) {
    for (std::uint32_t i = 0; i < 256; ++i)
        if (palette[i] != i * 0x010101u)
            return false;
    return true;
}

} // namespace

QORRESULT DAVMediaLoader::ReadBitmapFile(QORFileObject* file, std::uint32_t format,
                                         std::uint32_t bits, std::uint32_t byteBudget) {
    DeleteImage();
    if (!file)
        return QOR_FAILURE;
    const std::uint64_t start = file->GetLargePosition();
    std::uint8_t header[kFileHeaderBytes + kInfoHeaderBytes];
    if (file->Read(header, sizeof header) != sizeof header)
        return QOR_FAILURE;
    const std::uint8_t* info = header + kFileHeaderBytes;
    const std::uint32_t pixelOffset = U32(header + 10);
    if (header[0] != 'B' || header[1] != 'M' || U16(header + 6) != 0 || U16(header + 8) != 0 ||
        pixelOffset < sizeof header)
        return QOR_FAILURE;
    const std::uint32_t depth = U16(info + 14);
    if (U32(info) != kInfoHeaderBytes || U32(info + 16) != 0 ||
        (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32))
        return QOR_FAILURE;

    // Top-down files (negative height) are left to GDI+.
    const std::int32_t width = static_cast<std::int32_t>(U32(info + 4));
    const std::int32_t height = static_cast<std::int32_t>(U32(info + 8));
    const std::uint64_t rowBytes = (std::uint64_t{depth} * std::uint64_t(width) + 31) / 32 * 4;
    if (width <= 0 || height <= 0 || rowBytes * std::uint64_t(height) > kMaxPixelBytes)
        return QOR_FAILURE;
    // The rows must be in the file: a header alone never makes a picture.
    const std::uint64_t length = file->GetLargeLength();
    if (start + pixelOffset > length || length - start - pixelOffset < rowBytes * height)
        return QOR_FAILURE;
    MediaByteBudget budget(byteBudget, bits);
    if (!budget.Take(std::uint64_t(width), std::uint64_t(height), depth))
        return QOR_FAILURE;

    std::uint32_t palette[256] = {};
    std::uint32_t entries = 0;
    if (depth <= 8) {
        const std::uint32_t used = U32(info + 32);
        entries = used ? used : 1u << depth;
        if (entries > 1u << depth)
            return QOR_FAILURE;
        std::uint8_t table[256 * 4];
        if (file->Read(table, 4 * entries) != 4 * entries)
            return QOR_FAILURE;
        for (std::uint32_t i = 0; i < entries; ++i)
            palette[i] = U32(table + 4 * i) & 0x00FFFFFF;
    }

    DAVImageBuffer* image = CreateImageBuffer(
        depth <= 8 ? ImageFlagIndexed | ImageKindRGB : ImageKindRGB, width, height, depth, 0);
    if (!image)
        return QOR_FAILURE;
    const std::uint32_t copied = entries < image->PaletteEntries ? entries : image->PaletteEntries;
    if (copied)
        std::memcpy(image->Palette, palette, 4 * std::size_t{copied});
    if (copied == 256 && IsGreyRamp(palette))
        image->Format = ImageKindGrey;
    if (AppendImage(image) != QOR_SUCCESS || AddFrame(0) != QOR_SUCCESS)
        return QOR_FAILURE;
    AttachImage(image);

    // The file's bottom row first.
    file->SeekLarge(static_cast<std::int64_t>(start + pixelOffset), QOR_SEEK_BEGIN);
    for (std::int32_t y = 0; y < height; ++y)
        if (file->Read(ImageRow(image, y), static_cast<unsigned>(rowBytes)) != rowBytes)
            return QOR_FAILURE;
    FlipImageBufferVertically(image);
    return ConvertImages(format, bits);
}
