// JPEG through libjpeg-turbo at quality 75 and its default sampling: the grey ramp as a
// grey picture, everything else as colour; alpha is dropped.
#include "GdiplusEncode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace host::gdiplus {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void Fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void Quiet(j_common_ptr, int) {}

// Everything that must outlive a jump out of libjpeg.
struct Job {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    unsigned char* encoded = nullptr;
    unsigned long encodedBytes = 0;
    std::vector<std::uint8_t> row;
    ~Job() {
        jpeg_destroy_compress(&info);
        std::free(encoded);
    }
};

// Nothing in this frame has a destructor: libjpeg's errors jump back into it.
Status Run(Job& job, const EncodeSource& source) {
    jpeg_compress_struct& info = job.info;
    if (setjmp(job.errors.jump))
        return GenericError;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &job.encoded, &job.encodedBytes);
    const bool grey = source.Grey();
    // Rows stored as blue, green, red (and a fourth byte that is not premultiplied alpha)
    // are read in place.
    const bool stored24 = source.format == PixelFormat24bppRGB;
    const bool stored =
        stored24 || source.format == PixelFormat32bppRGB || source.format == PixelFormat32bppARGB;
    info.image_width = source.width;
    info.image_height = source.height;
    info.input_components = grey ? 1 : stored24 ? 3 : 4;
    info.in_color_space = grey ? JCS_GRAYSCALE : stored24 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[1] = {job.row.data()};
    for (UINT y = 0; y < source.height; ++y) {
        if (grey)
            source.Indices(y, job.row.data());
        else if (stored)
            rows[0] = const_cast<std::uint8_t*>(source.Stored(y));
        else
            source.Colours(y, job.row.data());
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    return Ok;
}

} // namespace

Status EncodeJpeg(const EncodeSource& source, std::vector<std::uint8_t>& out) {
    // The format's own limit on each side.
    constexpr UINT kMaxSide = 65500;
    if (source.width > kMaxSide || source.height > kMaxSide)
        return GenericError;
    Job job;
    job.row.resize(std::size_t(source.width) * 4);
    job.info.err = jpeg_std_error(&job.errors.base);
    job.errors.base.error_exit = Fail;
    job.errors.base.emit_message = Quiet;
    const Status status = Run(job, source);
    if (status == Ok)
        out.insert(out.end(), job.encoded, job.encoded + job.encodedBytes);
    return status;
}

} // namespace host::gdiplus
