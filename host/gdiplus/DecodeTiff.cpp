// TIFF through libtiff's RGBA reader (first page only). Pictures with an alpha sample come
// back premultiplied, as that reader gives them.
#include "GdiplusImage.h"

#include <tiffio.h>

#include <cstring>
#include <cstdarg>
#include <new>

namespace host::gdiplus {
namespace {

tmsize_t ReadData(thandle_t handle, void* out, tmsize_t bytes) {
    return static_cast<tmsize_t>(
        static_cast<ByteSource*>(handle)->Read(out, bytes < 0 ? 0 : std::size_t(bytes)));
}

tmsize_t WriteData(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t SeekData(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<ByteSource*>(handle);
    std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->at : source->size;
    const std::uint64_t target = base + offset; // offsets wrap for backward moves
    if (target > source->size)
        return static_cast<toff_t>(-1);
    source->at = static_cast<std::size_t>(target);
    return target;
}

int CloseData(thandle_t) {
    return 0;
}

toff_t SizeOfData(thandle_t handle) {
    return static_cast<ByteSource*>(handle)->size;
}

int MapData(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapData(thandle_t, void*, toff_t) {}

struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Messages are not shown: a file that cannot be read fails as a whole.
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// libtiff's own buffers (a strip, a tile) stay below the decoders' bound.
TIFF* Open(ByteSource& source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{kMaxDecoderBytes});
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tiff = TIFFClientOpenExt("memory", "rm", &source, ReadData, WriteData, SeekData,
                                   CloseData, SizeOfData, MapData, UnmapData, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// An uncompressed picture's rows must be in the file before rows are made for it.
bool FileHoldsRows(TIFF* tiff, std::uint32_t height, std::size_t size) {
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE)
        return true;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    std::uint64_t bytes = 0;
    const bool overflow =
        TIFFIsTiled(tiff)
            ? __builtin_mul_overflow(TIFFTileSize64(tiff), TIFFNumberOfTiles(tiff), &bytes)
            : __builtin_mul_overflow(
                  TIFFScanlineSize64(tiff),
                  std::uint64_t{height} * (planar == PLANARCONFIG_SEPARATE ? samples : 1), &bytes);
    return !overflow && bytes <= size;
}

} // namespace

Status DecodeTiff(const std::uint8_t* data, std::size_t size, Decoded& out) {
    ByteSource source{data, size};
    std::unique_ptr<TIFF, Closer> tiff(Open(source));
    if (!tiff)
        return GenericError;
    std::uint32_t width = 0, height = 0;
    char message[1024];
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFRGBAImageOK(tiff.get(), message) || !FileHoldsRows(tiff.get(), height, size))
        return GenericError;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const bool hasAlpha =
        extraCount > 0 && extraKinds &&
        (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);

    Frame& frame = out.frame;
    if (!frame.Allocate(width, height, false))
        return width && height ? OutOfMemory : GenericError;
    // The RGBA reader packs red into the low byte of each 32-bit word; new rows are one
    // block.
    auto* raster = reinterpret_cast<std::uint32_t*>(frame.rows);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster, ORIENTATION_TOPLEFT, 1))
        return GenericError;
    for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i) {
        const std::uint32_t p = raster[i];
        std::uint8_t* px = frame.rows + 4 * i;
        px[0] = static_cast<std::uint8_t>(TIFFGetB(p));
        px[1] = static_cast<std::uint8_t>(TIFFGetG(p));
        px[2] = static_cast<std::uint8_t>(TIFFGetR(p));
        px[3] = hasAlpha ? static_cast<std::uint8_t>(TIFFGetA(p)) : 0xFF;
    }
    frame.alpha = hasAlpha ? Alpha::Premultiplied : Alpha::Opaque;
    frame.format = hasAlpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    return Ok;
}

} // namespace host::gdiplus
