// PNG through libpng. Palette pictures with on/off transparency and plain grey pictures
// stay indexed; everything else becomes four bytes a pixel.
#include "GdiplusImage.h"

#include <png.h>

#include <new>

namespace host::gdiplus {
namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
// Names of the known chunks of variable length that decoding does not need, 5 bytes each.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0";

void ReadData(png_structp png, png_bytep out, png_size_t bytes) {
    if (static_cast<ByteSource*>(png_get_io_ptr(png))->Read(out, bytes) != bytes)
        png_error(png, "truncated");
}

void Fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void Ignore(png_structp, png_const_charp) {}

// Everything that must outlive a jump out of libpng.
struct Job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<png_bytep[]> rows;
    ~Job() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Nothing in this frame has a destructor: libpng's errors jump back into it.
Status Run(Job& job, ByteSource& source, Frame& frame, bool headerOnly) {
    png_structp png = job.png;
    png_infop info = job.info;
    if (setjmp(png_jmpbuf(png)))
        return GenericError;
    png_set_read_fn(png, &source, ReadData);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS);

    png_colorp colours = nullptr;
    int colourCount = 0;
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    bool partialAlpha = false;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        if (!png_get_PLTE(png, info, &colours, &colourCount))
            return GenericError;
        if (transparency)
            png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
        for (int i = 0; i < alphaCount; ++i)
            partialAlpha |= alphas[i] != 0 && alphas[i] != 255;
    }

    const bool indexed = (type == PNG_COLOR_TYPE_PALETTE && !partialAlpha) ||
                         (type == PNG_COLOR_TYPE_GRAY && !transparency);
    const bool hasAlpha = !indexed && ((type & PNG_COLOR_MASK_ALPHA) || transparency);
    frame.palette.clear();
    frame.paletteFlags = 0;
    frame.alpha = hasAlpha ? Alpha::Straight : Alpha::Opaque;
    if (type == PNG_COLOR_TYPE_PALETTE && indexed) {
        frame.palette.resize(static_cast<std::size_t>(colourCount));
        for (int i = 0; i < colourCount; ++i) {
            const ARGB alpha = i < alphaCount ? alphas[i] : 0xFF;
            frame.palette[i] = (alpha << 24) | (ARGB{colours[i].red} << 16) |
                               (colours[i].green << 8) | colours[i].blue;
            if (alpha == 0)
                frame.paletteFlags |= PaletteFlagsHasAlpha;
        }
        frame.format = depth == 1   ? PixelFormat1bppIndexed
                       : depth == 4 ? PixelFormat4bppIndexed
                                    : PixelFormat8bppIndexed;
    } else if (indexed) {
        frame.palette = GreyRamp();
        frame.paletteFlags = PaletteFlagsGrayScale;
        frame.format = PixelFormat8bppIndexed;
    } else {
        frame.format = hasAlpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    }
    if (headerOnly)
        return frame.Describe(width, height, indexed) ? Ok : OutOfMemory;

    if (depth == 16)
        png_set_scale_16(png);
    if (indexed) {
        if (type == PNG_COLOR_TYPE_GRAY)
            png_set_expand_gray_1_2_4_to_8(png);
        else
            png_set_packing(png);
    } else {
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        if (!hasAlpha)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (!frame.Allocate(width, height, indexed))
        return OutOfMemory;
    if (png_get_rowbytes(png, info) != frame.RowBytes())
        return GenericError;
    job.rows.reset(new (std::nothrow) png_bytep[height]);
    if (!job.rows)
        return OutOfMemory;
    for (png_uint_32 y = 0; y < height; ++y)
        job.rows[y] = frame.Row(y);
    png_read_image(png, job.rows.get());
    png_read_end(png, nullptr);
    return Ok;
}

} // namespace

Status DecodePng(const std::uint8_t* data, std::size_t size, Frame& frame, bool headerOnly) {
    ByteSource source{data, size};
    Job job;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
    if (!job.png)
        return OutOfMemory;
    job.info = png_create_info_struct(job.png);
    if (!job.info)
        return OutOfMemory;
    // libpng allocates a chunk whole from the length its header claims: text, profiles,
    // palettes of suggestions and unknown chunks, which nothing here uses, are skipped
    // instead of read, and what is read stays below a cap.
    png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                int(sizeof kSkippedChunks / 5));
    png_set_chunk_malloc_max(job.png, kMaxChunkBytes);
    return Run(job, source, frame, headerOnly);
}

} // namespace host::gdiplus
