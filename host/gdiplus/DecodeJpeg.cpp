// JPEG through libjpeg-turbo: colour pictures straight into blue, green, red, 255 rows;
// grey pictures indexed over a grey ramp; CMYK turned into RGB. A picture whose data end
// early or are damaged fails instead of being filled with grey.
#include "GdiplusImage.h"

#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>

namespace host::gdiplus {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool damaged;
};

void Fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings that mean the picture could not be decoded as written.
void Warn(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (level >= 0)
        return;
    switch (errors->base.msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        errors->damaged = true;
        break;
    default:
        break;
    }
}

void Quiet(j_common_ptr) {}

// Adobe's CMYK files store the inks inverted.
void CmykToBgra(const std::uint8_t* in, std::uint8_t* out, UINT width, bool inverted) {
    for (UINT x = 0; x < width; ++x, in += 4, out += 4) {
        unsigned light[4]; // 255 minus the ink
        for (int c = 0; c < 4; ++c)
            light[c] = inverted ? in[c] : 255 - in[c];
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint8_t>((light[2 - c] * light[3] + 127) / 255);
        out[3] = 0xFF;
    }
}

struct Job {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    bool created = false;
    ~Job() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// Nothing in this frame has a destructor: libjpeg's errors jump back into it.
Status Run(Job& job, const std::uint8_t* data, std::size_t size, Frame& frame, bool headerOnly) {
    jpeg_decompress_struct& info = job.info;
    if (setjmp(job.errors.jump))
        return GenericError;
    job.created = true; // destroying a half-made decompressor is safe
    jpeg_create_decompress(&info);
    // Progressive pictures keep every coefficient: past this libjpeg fails instead of
    // committing gigabytes for a header's word.
    info.mem->max_memory_to_use = kMaxDecoderBytes;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return GenericError;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    frame.alpha = Alpha::Opaque;
    frame.palette = grey ? GreyRamp() : std::vector<ARGB>();
    frame.paletteFlags = grey ? PaletteFlagsGrayScale : 0;
    frame.format = grey ? PixelFormat8bppIndexed : PixelFormat24bppRGB;
    if (headerOnly)
        return frame.Describe(info.image_width, info.image_height, grey) ? Ok : OutOfMemory;
    if (!frame.Allocate(info.image_width, info.image_height, grey))
        return OutOfMemory;
    jpeg_start_decompress(&info);
    if (info.output_width != frame.width || info.output_height != frame.height)
        return GenericError;
    // Damaged data fail the picture anyway: stop at once rather than fill it with grey.
    while (info.output_scanline < info.output_height && !job.errors.damaged) {
        JSAMPROW row = frame.Row(info.output_scanline);
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return GenericError;
        if (cmyk)
            CmykToBgra(row, row, frame.width, info.saw_Adobe_marker);
    }
    if (job.errors.damaged)
        return GenericError;
    jpeg_finish_decompress(&info);
    return job.errors.damaged ? GenericError : Ok;
}

} // namespace

Status DecodeJpeg(const std::uint8_t* data, std::size_t size, Frame& frame, bool headerOnly) {
    Job job;
    job.info.err = jpeg_std_error(&job.errors.base);
    job.errors.base.error_exit = Fail;
    job.errors.base.emit_message = Warn;
    job.errors.base.output_message = Quiet;
    return Run(job, data, size, frame, headerOnly);
}

} // namespace host::gdiplus
