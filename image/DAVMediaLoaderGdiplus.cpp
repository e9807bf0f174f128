// Every other format through GDI+: a file by path or the rest of an open file, frame by
// frame along the time dimension.
#include "image/DAVImageFormat.h"
#include "image/DAVMediaLoader.h"
#include "image/GdiplusStartup.h"
#include "runtime/EWideString.h"

#include "host/gdiplus.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Bytes of an open file read for GDI+ at most.
constexpr std::uint64_t kMaxStreamBytes = std::uint64_t{1} << 30;

// The animation's length: the frames' own delays (1/100 s) where the image has them,
// else a fixed time a frame.
std::uint32_t TotalTime(GpImage* image, UINT frames) {
    // Any failure in here leaves total at 0, which leads to the fixed frame time at the end.
    UINT size = 0;
    std::uint64_t total = 0;
    if (GdipGetPropertyItemSize(image, PropertyTagFrameDelay, &size) == Ok &&
        size >= sizeof(PropertyItem)) {
        // The item is a structure with its values behind it, hence a block of the size GDI+ names.
        // Units of 64 bits give it the alignment its pointer needs; a size of 30 rounds up to 4
        // units, 32 bytes.
        std::unique_ptr<std::uint64_t[]> block(new (std::nothrow) std::uint64_t[(size + 7) / 8]);
        auto* item = reinterpret_cast<PropertyItem*>(block.get());
        if (item && GdipGetPropertyItem(image, PropertyTagFrameDelay, size, item) == Ok &&
            item->type == PropertyTagTypeLong) {
            const std::uint32_t count = item->length / sizeof(LONG);
            // Both bounds matter: the property may list more delays than there are frames, or
            // fewer.
            for (std::uint32_t i = 0; i < count && i < frames; ++i) {
                LONG delay;
                std::memcpy(&delay, static_cast<const std::uint8_t*>(item->value) + 4 * i, 4);
                // Hundredths of a second become milliseconds; zero and negative delays add
                // nothing. Delays of 5, 0 and 10 give 50 + 0 + 100 = 150.
                total += delay > 0 ? std::uint64_t(delay) * 10 : 0;
            }
        }
    }
    // A sum that doesn't fit the 32-bit result is dropped in favour of the fixed time as well.
    if (total == 0 || total > 0xFFFFFFFFu)
        total = std::uint64_t{frames} * MediaDefaultFrameTime;
    return static_cast<std::uint32_t>(total);
}

// The budget as the most pixels GDI+ may decode, checked against the picture's header:
// every frame is counted at one byte a pixel or the depth asked for, whichever is more,
// so nothing the budget admits is refused. Lifted again when it ends.
class GdiplusPixelLimit {
public:
    GdiplusPixelLimit(std::uint32_t byteBudget, std::uint32_t bits) {
        const std::uint32_t bytesPerPixel = bits > 8 ? (bits + 7) / 8 : 1;
        // At 24 bits a budget of 3000 bytes allows 3000 / 3 = 1000 pixels. Zero means no limit, so
        // a budget too small for one pixel is raised to 1 instead of turning the limit off.
        HostSetGdiplusPixelLimit(byteBudget ? std::max<std::uint64_t>(byteBudget / bytesPerPixel, 1)
                                            : 0);
    }
    ~GdiplusPixelLimit() { HostSetGdiplusPixelLimit(0); }
    // A copy's destructor would lift the limit while the first object still relies on it.
    GdiplusPixelLimit(const GdiplusPixelLimit&) = delete;
    GdiplusPixelLimit& operator=(const GdiplusPixelLimit&) = delete;
};

// The depth ReadGdiplusFrame gives a frame of this format.
std::uint32_t FrameDepth(PixelFormat source) {
    // Palettes of 1 and 4 bits are widened to 8, and everything else goes to 32. ReadGdiplusFrames
    // charges the budget by this same function, so the charge and the buffer agree.
    return (source & PixelFormatIndexed) && !(source & PixelFormatAlpha) ? 8 : 32;
}

} // namespace

// Reads the frame that is currently selected in image, and returns null on any failure. The caller
// has to select the frame first.
DAVImageBuffer* ReadGdiplusFrame(GpImage* image, std::uint32_t format) {
    PixelFormat source = PixelFormatUndefined;
    UINT width = 0, height = 0;
    if (GdipGetImagePixelFormat(image, &source) != Ok || GdipGetImageWidth(image, &width) != Ok ||
        GdipGetImageHeight(image, &height) != Ok || width == 0 || height == 0 ||
        width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return nullptr;

    // The source's own alpha comes first and is read premultiplied. The alpha flag in format
    // matters just for sources that have neither alpha nor a palette.
    PixelFormat locked;
    std::uint32_t bufferFormat;
    const std::uint32_t bits = FrameDepth(source);
    if (source & PixelFormatAlpha) {
        locked = PixelFormat32bppPARGB;
        bufferFormat = ImageFormatRGBAlpha;
    } else if (bits == 8) {
        locked = PixelFormat8bppIndexed;
        bufferFormat = ImageFlagIndexed | ImageKindRGB;
    } else if (format & ImageFlagAlpha) {
        locked = PixelFormat32bppARGB;
        bufferFormat = ImageFormatRGBAlpha;
    } else {
        locked = PixelFormat32bppRGB;
        bufferFormat = ImageKindRGB;
    }

    // GDI+ writes a palette of variable length into this block. It is freed on return, so the
    // entries are copied into the buffer below.
    std::unique_ptr<std::uint8_t[]> paletteBlock;
    const ColorPalette* palette = nullptr;
    std::uint32_t keyColor = 0;
    if (bits == 8) {
        INT size = 0;
        if (GdipGetImagePaletteSize(image, &size) != Ok || size < INT(sizeof(ColorPalette)))
            return nullptr;
        paletteBlock.reset(new (std::nothrow) std::uint8_t[std::size_t(size)]);
        if (!paletteBlock)
            return nullptr;
        auto* read = reinterpret_cast<ColorPalette*>(paletteBlock.get());
        if (GdipGetImagePalette(image, read, size) != Ok)
            return nullptr;
        palette = read;
        if (palette->Flags & PaletteFlagsGrayScale) {
            // Grey replaces the indexed format altogether, and no key colour is looked for.
            bufferFormat = ImageKindGrey;
        } else if (palette->Flags & PaletteFlagsHasAlpha) {
            for (UINT i = 0; i < palette->Count; ++i)
                if ((palette->Entries[i] >> 24) == 0) {
                    // The first fully transparent entry becomes the key: alphas of 255, 0, 0 give
                    // index 1. Partly transparent entries don't count.
                    keyColor = i;
                    bufferFormat |= ImageFlagKeyColor;
                    break;
                }
        }
    }

    DAVImageBuffer* buffer = CreateImageBuffer(bufferFormat, INT(width), INT(height), bits, 0);
    if (!buffer)
        return nullptr;
    if (palette && buffer->Palette) {
        const UINT count =
            palette->Count < buffer->PaletteEntries ? palette->Count : buffer->PaletteEntries;
        // The mask clears the alpha byte, leaving 0x00RRGGBB.
        for (UINT i = 0; i < count; ++i)
            buffer->Palette[i] = palette->Entries[i] & 0x00FFFFFF;
    }
    buffer->KeyColor = keyColor;
    // The bits are locked straight into the buffer's rows, top row first, which lie
    // bottom-up in memory once the buffer is flipped.
    FlipImageBufferVertically(buffer);
    auto* bitmap = static_cast<GpBitmap*>(image);
    const GpRect area{0, 0, INT(width), INT(height)};
    BitmapData data{};
    data.Width = width;
    data.Height = height;
    // Stride and Scan0 are taken after the flip, so they describe the flipped rows. Taken before
    // it, the picture would end up upside down.
    data.Stride = buffer->Pitch;
    data.PixelFormat = locked;
    data.Scan0 = ImageRow(buffer, 0);
    // UserInputBuf makes GDI+ convert the pixels into the memory at Scan0 instead of a block of
    // its own. The lock is for reading, so the unlock writes nothing back.
    if (GdipBitmapLockBits(bitmap, &area, ImageLockModeRead | ImageLockModeUserInputBuf, locked,
                           &data) != Ok) {
        ReleaseImageBuffer(buffer);
        return nullptr;
    }
    GdipBitmapUnlockBits(bitmap, &data);
    return buffer;
}

QORRESULT DAVMediaLoader::ReadGdiplusFrames(GpImage* image, std::uint32_t format,
                                            std::uint32_t bits, std::uint32_t byteBudget) {
    UINT count = 1;
    // An image without a time dimension still counts as one frame.
    if (GdipImageGetFrameCount(image, &FrameDimensionTime, &count) != Ok || count == 0)
        count = 1;
    SetTotalTime(TotalTime(image, count));
    PixelFormat source = PixelFormatUndefined;
    UINT width = 0, height = 0;
    // A query that fails leaves its zero here; ReadGdiplusFrame asks again and refuses the frame.
    GdipGetImagePixelFormat(image, &source);
    GdipGetImageWidth(image, &width);
    GdipGetImageHeight(image, &height);
    // Frames end at the first the budget has no room for; every frame is the screen's size.
    MediaByteBudget budget(byteBudget, bits);
    for (UINT i = 0; i < count && budget.Take(width, height, FrameDepth(source)); ++i) {
        // ReadGdiplusFrame reads the active frame, so the selection has to come first in each
        // pass.
        if (GdipImageSelectActiveFrame(image, &FrameDimensionTime, i) != Ok)
            return QOR_FAILURE;
        DAVImageBuffer* frame = ReadGdiplusFrame(image, format);
        if (!frame || AppendImage(frame) != QOR_SUCCESS)
            return QOR_FAILURE;
        AddFrame(i);
    }
    // This catches a first frame that the budget has no room for, since the loop then ends without
    // an error.
    if (GetImageCount() == 0)
        return QOR_FAILURE;
    SetCurrentFrame(0);
    return ConvertImages(format, bits);
}

QORRESULT DAVMediaLoader::ReadWithGdiplus(const char* path, std::uint32_t format,
                                          std::uint32_t bits, std::uint32_t byteBudget) {
    // From here on there is no early return, so each start meets its shutdown below.
    StartGdiplus();
    DeleteImage();
    const GdiplusPixelLimit limit(byteBudget, bits);
    QORRESULT result = QOR_FAILURE;
    EWideString widePath(path ? path : "");
    GpBitmap* bitmap = nullptr;
    if (path && GdipCreateBitmapFromFile(widePath.GetBuffer(), &bitmap) == Ok) {
        result = ReadGdiplusFrames(bitmap, format, bits, byteBudget);
        // The bitmap has to go before GDI+ is shut down.
        GdipDisposeImage(bitmap);
    }
    ShutdownGdiplus();
    return result;
}

QORRESULT DAVMediaLoader::ReadWithGdiplus(QORFileObject* file, std::uint32_t format,
                                          std::uint32_t bits, std::uint32_t byteBudget) {
    StartGdiplus();
    DeleteImage();
    const GdiplusPixelLimit limit(byteBudget, bits);
    QORRESULT result = QOR_FAILURE;
    const std::uint64_t start = file ? file->GetLargePosition() : 0;
    const std::uint64_t length = file ? file->GetLargeLength() : 0;
    // What counts is the rest from the current position: at 100 in a file of 1000 bytes, 900 are
    // read. A position at or past the end gives 0, and nothing is allocated.
    const std::uint64_t bytes = length > start ? length - start : 0;
    HGLOBAL memory =
        bytes && bytes <= kMaxStreamBytes ? GlobalAlloc(GMEM_MOVEABLE, bytes) : nullptr;
    bool filled = false;
    if (memory) {
        auto* at = static_cast<std::uint8_t*>(GlobalLock(memory));
        // The cap of 2^30 bytes keeps the cast to unsigned exact. A short read leaves filled
        // false, and the load fails.
        filled = at && file->Read(at, static_cast<unsigned>(bytes)) == bytes;
        GlobalUnlock(memory);
    }
    IStream* stream = nullptr;
    // TRUE hands the memory to the stream, which frees it on its last release. The GlobalFree
    // below is therefore for the case where no stream was made; doing both would free it twice.
    if (filled && SUCCEEDED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromStream(stream, &bitmap) == Ok) {
            result = ReadGdiplusFrames(bitmap, format, bits, byteBudget);
            // GDI+ may read from the stream for as long as the bitmap lives, so the bitmap is
            // disposed of before the stream is released.
            GdipDisposeImage(bitmap);
        }
        stream->Release();
    } else if (memory) {
        GlobalFree(memory);
    }
    ShutdownGdiplus();
    return result;
}
