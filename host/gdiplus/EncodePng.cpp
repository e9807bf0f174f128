// PNG through libpng at its default settings: palette pictures with their palette (and
// its alpha), the grey ramp as grey, colour pictures as RGB or, with alpha, RGBA.
#include "GdiplusEncode.h"

#include <png.h>

namespace host::gdiplus {
namespace {

void WriteData(png_structp png, png_bytep data, png_size_t bytes) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + bytes);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}
void FlushData(png_structp) {}

void Fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void Ignore(png_structp, png_const_charp) {}

// Everything that must outlive a jump out of libpng.
struct Job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> row;
    std::vector<png_color> colours;
    std::vector<png_byte> alphas;
    ~Job() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void DescribePalette(Job& job, const EncodeSource& source) {
    const std::size_t entries =
        std::min<std::size_t>(source.palette.size(), 1u << source.indexBits);
    for (std::size_t i = 0; i < entries; ++i) {
        const ARGB c = source.palette[i];
        job.colours.push_back({png_byte(c >> 16), png_byte(c >> 8), png_byte(c)});
        job.alphas.push_back(png_byte(c >> 24));
    }
    if (job.colours.empty())
        job.colours.push_back({0, 0, 0});
    png_set_PLTE(job.png, job.info, job.colours.data(), int(job.colours.size()));
    if (source.PaletteAlpha())
        png_set_tRNS(job.png, job.info, job.alphas.data(), int(job.alphas.size()), nullptr);
}

// The header, and the transformations that turn the source's rows into it.
void Describe(Job& job, const EncodeSource& source) {
    png_structp png = job.png;
    png_infop info = job.info;
    if (source.Grey()) {
        png_set_IHDR(png, info, source.width, source.height, 8, PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    } else if (source.Indexed()) {
        png_set_IHDR(png, info, source.width, source.height, int(source.indexBits),
                     PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        DescribePalette(job, source);
    } else {
        png_set_IHDR(png, info, source.width, source.height, 8,
                     source.RowAlpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    png_write_info(png, info);
    if (source.Indexed()) {
        png_set_packing(png); // one index a byte in, packed at the depth out
    } else {
        png_set_bgr(png);
        if (!source.RowAlpha())
            png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
}

// Nothing in this frame has a destructor: libpng's errors jump back into it.
Status Run(Job& job, const EncodeSource& source, std::vector<std::uint8_t>& out) {
    if (setjmp(png_jmpbuf(job.png)))
        return GenericError;
    png_set_write_fn(job.png, &out, WriteData, FlushData);
    Describe(job, source);
    for (UINT y = 0; y < source.height; ++y) {
        if (source.Indexed())
            source.Indices(y, job.row.data());
        else
            source.Colours(y, job.row.data());
        png_write_row(job.png, job.row.data());
    }
    png_write_end(job.png, job.info);
    return Ok;
}

} // namespace

Status EncodePng(const EncodeSource& source, std::vector<std::uint8_t>& out) {
    Job job;
    job.row.resize(std::size_t(source.width) * 4);
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
    if (!job.png)
        return OutOfMemory;
    job.info = png_create_info_struct(job.png);
    if (!job.info)
        return OutOfMemory;
    return Run(job, source, out);
}

} // namespace host::gdiplus
