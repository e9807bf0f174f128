// The current image through a GDI+ encoder chosen by MIME type.
#include "image/DAVMediaLoader.h"
#include "image/GdiplusStartup.h"

#include "host/gdiplus.h"

#include <memory>
#include <new>

namespace {

constexpr ARGB kOpaque = 0xFF000000u;
constexpr std::uint32_t kMaxPaletteEntries = 256;
constexpr std::uint64_t kWriteChunk = std::uint64_t{1} << 30;

// Folds only the letters A to Z; other characters must match exactly.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

bool SameTextIgnoringCase(const char16_t* a, const char16_t* b) {
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b))
            return false;
    // At least one text has ended here. They are equal only if both have, so a mere prefix such as
    // "image/p" does not match "image/png".
    return *a == *b;
}

// The GDI+ format of the image's kind and depth; PixelFormatUndefined for none.
PixelFormat BitmapFormat(const DAVImageInfo* image) {
    // The flags are masked off so that an indexed or alpha image is still judged by its kind.
    const std::uint32_t kind = image->Format & ImageKindMask;
    if (kind == ImageKindDepth)
        return image->BitsPerPixel == 32 ? PixelFormat32bppARGB : PixelFormatUndefined;
    if (kind != ImageKindRGB && kind != ImageKindGrey && kind != ImageKindYCbCr &&
        kind != ImageKindHLS)
        return PixelFormatUndefined;
    switch (image->BitsPerPixel) {
    case 1:
        return PixelFormat1bppIndexed;
    case 4:
        return PixelFormat4bppIndexed;
    case 8:
        return PixelFormat8bppIndexed;
    case 16:
        return PixelFormat16bppRGB555;
    case 24:
        return PixelFormat24bppRGB;
    case 32:
        // The loader's images with alpha are premultiplied.
        return image->Format & ImageFlagAlpha ? PixelFormat32bppPARGB : PixelFormat32bppRGB;
    default:
        return PixelFormatUndefined;
    }
}

bool SetPalette(GpBitmap* bitmap, const DAVImageInfo* image) {
    const std::uint32_t entries = std::min(image->PaletteEntries, kMaxPaletteEntries);
    // Room for the fixed part, the entries and one spare: 256 entries take 8 + 4 * 257 = 1036
    // bytes.
    std::unique_ptr<std::uint8_t[]> block(
        new (std::nothrow) std::uint8_t[offsetof(ColorPalette, Entries) + 4 * (entries + 1)]);
    if (!block)
        return false;
    auto* palette = reinterpret_cast<ColorPalette*>(block.get());
    const bool keyed = image->Format & ImageFlagKeyColor;
    palette->Flags = keyed ? PaletteFlagsHasAlpha : 0;
    if ((image->Format & ImageKindMask) == ImageKindGrey)
        palette->Flags = PaletteFlagsGrayScale;
    palette->Count = entries;
    // GDI+ reads the top byte as alpha, so an ordinary colour is made opaque: 0x123456 becomes
    // 0xFF123456. The key colour becomes 0, fully transparent.
    for (std::uint32_t i = 0; i < entries; ++i)
        palette->Entries[i] = keyed && i == image->KeyColor ? 0 : (image->Palette[i] | kOpaque);
    return GdipSetImagePalette(bitmap, palette) == Ok;
}

bool WriteStream(IStream* stream, QORFileObject* file) {
    STATSTG stat{};
    HGLOBAL memory = nullptr;
    // The length comes from Stat because the global memory block can be larger than the data in
    // the stream.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
        FAILED(GetHGlobalFromStream(stream, &memory)))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
    // A null pointer is accepted only for an empty stream, which then succeeds without writing.
    if (!bytes && stat.cbSize.QuadPart > 0)
        return false;
    bool ok = true;
    // Pieces of at most 1 GiB keep each length within unsigned; 2.5 GiB goes out in three writes.
    // A short write ends the loop through ok, and the memory is still unlocked.
    for (std::uint64_t done = 0; ok && done < stat.cbSize.QuadPart;) {
        const auto ask = static_cast<unsigned>(std::min(kWriteChunk, stat.cbSize.QuadPart - done));
        ok = file->Write(bytes + done, ask) == ask;
        done += ask;
    }
    GlobalUnlock(memory);
    return ok;
}

} // namespace

// Asks for the size of the encoder list, fetches the list and searches it. GDI+ must already be
// started. On failure clsid is left unchanged.
QORRESULT FindGdiplusEncoder(const char16_t* mimeType, GUID* clsid) {
    UINT count = 0, size = 0;
    if (!mimeType || !clsid || GdipGetImageEncodersSize(&count, &size) != Ok || size == 0)
        return QOR_FAILURE;
    // Allocated as 64-bit words so that the records and their pointers are aligned. The size is
    // rounded up: 100 bytes take 13 words.
    std::unique_ptr<std::uint64_t[]> block(new (std::nothrow) std::uint64_t[(size + 7) / 8]);
    auto* encoders = reinterpret_cast<ImageCodecInfo*>(block.get());
    if (!encoders || GdipGetImageEncoders(count, size, encoders) != Ok)
        return QOR_FAILURE;
    for (UINT i = 0; i < count; ++i)
        if (encoders[i].MimeType && SameTextIgnoringCase(encoders[i].MimeType, mimeType)) {
            *clsid = encoders[i].Clsid;
            return QOR_SUCCESS;
        }
    return QOR_FAILURE;
}

// The bitmap uses the loader's pixels in place, so the image must stay alive and unmoved until the
// bitmap is disposed of. On success the caller disposes of it; on failure it receives null.
QORRESULT DAVMediaLoader::CreateGdiplusBitmap(GpBitmap** bitmap) {
    DAVImageInfo* image = GetImageInfo();
    if (!bitmap)
        return QOR_FAILURE;
    *bitmap = nullptr;
    const PixelFormat format = image ? BitmapFormat(image) : PixelFormatUndefined;
    if (format == PixelFormatUndefined ||
        GdipCreateBitmapFromScan0(image->Width, image->Height, image->Pitch, format, image->Pixels,
                                  bitmap) != Ok)
        return QOR_FAILURE;
    // A bitmap whose palette could not be set is disposed of here, so the caller never gets one
    // with the wrong colours.
    if (image->PaletteEntries && image->Palette && !SetPalette(*bitmap, image)) {
        GdipDisposeImage(*bitmap);
        *bitmap = nullptr;
        return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

QORRESULT DAVMediaLoader::SaveWithGdiplus(QORFileObject* file, const char16_t* mimeType) {
    // This comes before the encoder search, since all GDI+ calls need it, and the matching
    // shutdown comes after the bitmap is gone.
    StartGdiplus();
    GUID clsid{};
    GpBitmap* bitmap = nullptr;
    // Each step runs only if those before it succeeded. There is no early return, so the clean-up
    // at the end runs on every path.
    bool ok = file && FindGdiplusEncoder(mimeType, &clsid) == QOR_SUCCESS &&
              CreateGdiplusBitmap(&bitmap) == QOR_SUCCESS;
    IStream* stream = nullptr;
    // TRUE makes the stream the owner of the memory, which its Release frees. WriteStream must
    // therefore finish before that.
    ok = ok && SUCCEEDED(CreateStreamOnHGlobal(GlobalAlloc(GMEM_MOVEABLE, 0), TRUE, &stream));
    ok = ok && GdipSaveImageToStream(bitmap, stream, &clsid, nullptr) == Ok;
    ok = ok && WriteStream(stream, file);
    if (stream)
        stream->Release();
    if (bitmap)
        GdipDisposeImage(bitmap);
    ShutdownGdiplus();
    return ok ? QOR_SUCCESS : QOR_FAILURE;
}
