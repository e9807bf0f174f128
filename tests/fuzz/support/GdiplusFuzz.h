// One picture through the GDI+ stand-in's stream path, used as the media loader uses it:
// every frame of the time dimension locked into rows of the caller's, then a corner of
// the first frame locked in a format that needs conversion.
#pragma once

#include "tests/fuzz/support/FuzzSupport.h"

#include "host/com.h"
#include "host/gdiplus.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace fuzzsupport {

// Frames stop being composed once they add up to this many pixels, as a caller with a
// memory budget stops.
constexpr std::uint64_t kGdiplusWalkPixels = std::uint64_t{1} << 28;
// Larger pictures are locked by a corner: rows of the target's own as large as the
// picture would only double what the decoder costs.
constexpr std::uint64_t kGdiplusWholeLockPixels = std::uint64_t{1} << 26;

inline GpBitmap* OpenGdiplusStream(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
        ULONG_PTR token = 0;
        return GdiplusStartup(&token, &input, nullptr) == Ok;
    }();
    HGLOBAL memory = started && size ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
    if (!memory)
        return nullptr;
    std::memcpy(GlobalLock(memory), data, size);
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        GlobalFree(memory);
        return nullptr;
    }
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromStream(stream, &bitmap) != Ok)
        bitmap = nullptr;
    stream->Release();
    return bitmap;
}

// The whole picture into rows of the caller's, which a described picture decodes straight
// into; a large one by its top-left corner.
inline void LockIntoOwnRows(GpBitmap* bitmap, UINT width, UINT height) {
    const bool whole = std::uint64_t{width} * height <= kGdiplusWholeLockPixels;
    const GpRect area{0, 0, INT(whole ? width : std::min(width, 256u)),
                      INT(whole ? height : std::min(height, 256u))};
    const std::size_t stride = std::size_t(area.Width) * 4;
    std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow)
                                             std::uint8_t[stride * std::size_t(area.Height)]);
    if (!rows)
        return;
    BitmapData locked{};
    locked.Stride = static_cast<INT>(stride);
    locked.Scan0 = rows.get();
    if (GdipBitmapLockBits(bitmap, &area, ImageLockModeRead | ImageLockModeUserInputBuf,
                           PixelFormat32bppPARGB, &locked) == Ok)
        GdipBitmapUnlockBits(bitmap, &locked);
}

// The lower right quarter, at most 256 x 256 pixels, in a format that needs conversion.
inline void LockLowerRight(GpBitmap* bitmap, UINT width, UINT height) {
    const UINT w = std::min(width - width / 2, 256u), h = std::min(height - height / 2, 256u);
    const GpRect area{INT(width - w), INT(height - h), INT(w), INT(h)};
    BitmapData locked{};
    if (GdipBitmapLockBits(bitmap, &area, ImageLockModeRead, PixelFormat24bppRGB, &locked) == Ok)
        GdipBitmapUnlockBits(bitmap, &locked);
}

// Decodes data that start with the magic; anything else is left to other targets.
inline int DecodeGdiplusStream(const std::uint8_t* data, std::size_t size, const char* magic) {
    if (!StartsWith(data, size, magic))
        return 0;
    GpBitmap* bitmap = OpenGdiplusStream(data, size);
    if (!bitmap)
        return 0;
    UINT width = 0, height = 0, flags = 0, frames = 0;
    PixelFormat format = PixelFormatUndefined;
    INT paletteSize = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    GdipGetImagePixelFormat(bitmap, &format);
    GdipGetImageFlags(bitmap, &flags);
    if (GdipGetImagePaletteSize(bitmap, &paletteSize) == Ok && paletteSize > 0) {
        std::unique_ptr<std::uint8_t[]> palette(new std::uint8_t[std::size_t(paletteSize)]);
        GdipGetImagePalette(bitmap, reinterpret_cast<ColorPalette*>(palette.get()), paletteSize);
    }
    UINT delaysSize = 0;
    if (GdipGetPropertyItemSize(bitmap, PropertyTagFrameDelay, &delaysSize) == Ok) {
        std::unique_ptr<std::uint64_t[]> item(new std::uint64_t[(delaysSize + 7) / 8]);
        GdipGetPropertyItem(bitmap, PropertyTagFrameDelay, delaysSize,
                            reinterpret_cast<PropertyItem*>(item.get()));
    }
    GdipImageGetFrameCount(bitmap, &FrameDimensionTime, &frames);
    const std::uint64_t pixels = std::uint64_t{width} * height;
    std::uint64_t walked = 0;
    for (UINT i = 0; i < frames && (walked += pixels) <= kGdiplusWalkPixels; ++i)
        if (GdipImageSelectActiveFrame(bitmap, &FrameDimensionTime, i) == Ok)
            LockIntoOwnRows(bitmap, width, height);
    if (GdipImageSelectActiveFrame(bitmap, &FrameDimensionTime, 0) == Ok)
        LockLowerRight(bitmap, width, height);
    GdipDisposeImage(bitmap);
    return 0;
}

} // namespace fuzzsupport
