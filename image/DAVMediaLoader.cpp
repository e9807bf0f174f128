// Choosing a reader for a path or an open file, and converting what was read.
#include "image/DAVMediaLoader.h"
#include "image/DAVImageFormat.h"
#include "runtime/ERawFile.h"
#include "runtime/EString.h"

#include <algorithm>

namespace {

// Loads a path or an open file by trying readers in turn until one succeeds, then brings the
// images to the wanted format and depth. LoadFile lets the extension pick the first reader, while
// LoadFromFile has no name to go by and tries each format from the same starting position. A
// MediaByteBudget caps what the images of a load may take.
constexpr int kOpenForReading = QOR_FILE_READ | QOR_FILE_SHARE_READ;

} // namespace

// Dividing what is left by the height avoids a product that could overflow. With 1000 bytes left,
// 10 pixels at 32 bits make rows of 40 bytes: 25 rows fit exactly, but for 26 the share is 38 and
// the image is refused.
bool MediaByteBudget::Take(std::uint64_t width, std::uint64_t height, std::uint32_t depth) {
    if (!limited_)
        return true;
    const std::uint64_t rowBytes = (width * std::max(depth, bits_) + 31) / 32 * 4;
    if (height && rowBytes > left_ / height)
        return false;
    left_ -= rowBytes * height;
    return true;
}

QORRESULT DAVMediaLoader::AppendImage(DAVImageInfo* image) {
    if (AddImage(image) == QOR_SUCCESS)
        return QOR_SUCCESS;
    ReleaseImageBuffer(image);
    return QOR_FAILURE;
}

QORRESULT DAVMediaLoader::ReadMakerImageFile(QORFileObject* file, std::uint32_t format,
                                             std::uint32_t bits, std::uint32_t byteBudget) {
    MediaByteBudget budget(byteBudget, bits);
    // The budget lives on this stack frame, so the loader's pointer to it must be cleared before
    // returning, whatever the result.
    SetLoadBudget(&budget);
    const QORRESULT result = LoadImageFile(file, nullptr, nullptr);
    SetLoadBudget(nullptr);
    if (result != QOR_SUCCESS)
        return QOR_FAILURE;
    return format == MediaFormatAlphaOnly ? ConvertImages(0, 0) : ConvertImages(format, bits);
}

QORRESULT DAVMediaLoader::LoadFile(const char* path, std::uint32_t format, std::uint32_t bits,
                                   std::uint32_t countLimit, std::uint32_t byteBudget) {
    DeleteImage();
    if (!path || !*path)
        return QOR_FAILURE;
    EString name(path);
    const char* extension = name.GetFileExtensionPart();
    auto is = [extension](const char* kind) {
        return extension && StringCompareNoCase(extension, kind) == 0;
    };

    if (is("bmp") || is("psd")) {
        ERawFile file;
        const QORRESULT opened = file.Open(path, kOpenForReading);
        if (opened != QOR_SUCCESS)
            return opened;
        const QORRESULT read = is("bmp") ? ReadBitmapFile(&file, format, bits, byteBudget)
                                         : ReadPSDFile(&file, format, bits, countLimit, byteBudget);
        // A file that opened but was refused falls through to the general readers; only a failure
        // to open ends the load here.
        if (read == QOR_SUCCESS)
            return QOR_SUCCESS;
    } else if (is("avi")) {
        if (ReadAVIFile(path, format, bits, countLimit, byteBudget) == QOR_SUCCESS)
            return QOR_SUCCESS;
    }

    {
        ERawFile file;
        const QORRESULT opened = file.Open(path, kOpenForReading);
        if (opened != QOR_SUCCESS)
            return opened;
        if (ReadMakerImageFile(&file, format, bits, byteBudget) == QOR_SUCCESS)
            return QOR_SUCCESS;
    }
    return ReadWithGdiplus(path, format, bits, byteBudget);
}

QORRESULT DAVMediaLoader::LoadFromFile(QORFileObject* file, std::uint32_t format,
                                       std::uint32_t bits, std::uint32_t byteBudget) {
    if (!file)
        return QOR_FAILURE;
    const std::uint64_t start = file->GetLargePosition();
    auto rewind = [&] { file->SeekLarge(static_cast<std::int64_t>(start), QOR_SEEK_BEGIN); };
    if (ReadMakerImageFile(file, format, bits, byteBudget) == QOR_SUCCESS)
        return QOR_SUCCESS;
    // A refused attempt may have moved the position, so each later reader needs this first.
    rewind();
    if (ReadBitmapFile(file, format, bits, byteBudget) == QOR_SUCCESS)
        return QOR_SUCCESS;
    rewind();
    if (ReadPSDFile(file, format, bits, 0, byteBudget) == QOR_SUCCESS)
        return QOR_SUCCESS;
    rewind();
    return ReadWithGdiplus(file, format, bits, byteBudget) == QOR_SUCCESS ? QOR_SUCCESS
                                                                          : QOR_FAILURE;
}

// Success does not promise that every image has the asked format: one that cannot be converted
// keeps its old form, and the loop goes on.
QORRESULT DAVMediaLoader::ConvertImages(std::uint32_t format, std::uint32_t bits) {
    const bool alphaOnly = format == MediaFormatAlphaOnly;
    if (alphaOnly)
        format = 0;
    for (std::uint32_t i = 0; i < GetImageCount(); ++i) {
        DAVImageInfo* image = GetImage(i);
        if (!image)
            continue;
        if ((format && image->Format != format) || (bits && image->BitsPerPixel != bits)) {
            DAVImageBuffer* converted =
                CreateImageBuffer(format ? format : image->Format, image->Width, image->Height,
                                  bits ? bits : image->BitsPerPixel, 0);
            if (!converted)
                continue;
            // Gives the new buffer the same row direction as the source before the pixels are
            // converted.
            if (image->Pitch < 0)
                FlipImageBufferVertically(converted);
            // A pair the conversion does not know stays as it was.
            if (ConvertImageFormat(converted, image, 0) != 0 || SetImage(i, converted) != 0) {
                // The list did not take the copy, so it is still this method's to release.
                ReleaseImageBuffer(converted);
                continue;
            }
            // The list now holds the copy, so the alpha mark below must go to it and not to the
            // replaced image.
            image = converted;
        }
        if (alphaOnly && image->BitsPerPixel == 32 && image->Format == ImageKindRGB)
            image->Format = ImageFormatRGBAlpha;
    }
    return QOR_SUCCESS;
}
