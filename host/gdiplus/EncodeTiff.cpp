// TIFF through libtiff with LZW: palette pictures with their colour map, the grey ramp as
// grey, colour pictures as RGB or RGB with unassociated alpha.
#include "GdiplusEncode.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace host::gdiplus {
namespace {

// The file growing in memory, with the position libtiff moves.
struct Sink {
    // Refers to the vector in EncodeTiff, which must outlive the TIFF handle.
    std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
};

tmsize_t ReadData(thandle_t handle, void* out, tmsize_t bytes) {
    auto* sink = static_cast<Sink*>(handle);
    // Limited to what lies between the position and the end: at 90 of 100 bytes, a request for 20
    // gives 10. Negative requests and positions past the end give 0.
    const std::size_t count =
        std::min(std::size_t(std::max<tmsize_t>(bytes, 0)),
                 sink->at < sink->bytes.size() ? sink->bytes.size() - sink->at : 0);
    std::memcpy(out, sink->bytes.data() + sink->at, count);
    sink->at += count;
    return tmsize_t(count);
}

tmsize_t WriteData(thandle_t handle, void* data, tmsize_t bytes) {
    auto* sink = static_cast<Sink*>(handle);
    if (bytes < 0)
        return 0;
    try {
        // Grows only when the write passes the end, since libtiff also goes back to patch offsets
        // in bytes already written. After a seek past the end, resize fills the gap with zeros.
        if (sink->at + std::size_t(bytes) > sink->bytes.size())
            sink->bytes.resize(sink->at + std::size_t(bytes));
    } catch (const std::bad_alloc&) {
        // The exception stops here rather than crossing libtiff's C frames; the position has not
        // moved.
        return 0;
    }
    std::memcpy(sink->bytes.data() + sink->at, data, std::size_t(bytes));
    sink->at += std::size_t(bytes);
    return bytes;
}

toff_t SeekData(thandle_t handle, toff_t offset, int whence) {
    auto* sink = static_cast<Sink*>(handle);
    const std::uint64_t base = whence == SEEK_SET   ? 0
                               : whence == SEEK_CUR ? sink->at
                                                    : sink->bytes.size();
    // From 100, a move of -8 arrives as 2^64 - 8 and the sum wraps to 92. Positions past the end
    // are accepted, and the next write extends the vector.
    sink->at = static_cast<std::size_t>(base + offset); // offsets wrap for backward moves
    return sink->at;
}

int CloseData(thandle_t) {
    return 0;
}
toff_t SizeOfData(thandle_t handle) {
    return static_cast<Sink*>(handle)->bytes.size();
}
// Zero tells libtiff there is no mapping, so it uses the read callback.
int MapData(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapData(thandle_t, void*, toff_t) {}

// A nonzero result marks the message as handled, which keeps libtiff from passing it to its global
// handlers.
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// TIFFTAG_COLORMAP takes no length: libtiff reads 1 << bits values from each array, so all three
// have that size even when the palette is shorter, with black in the remaining places. Multiplying
// by 257 spreads 8 bits over 16: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
void SetColourMap(TIFF* tiff, const EncodeSource& source) {
    const std::size_t entries = std::size_t{1} << source.indexBits;
    std::vector<std::uint16_t> red(entries), green(entries), blue(entries);
    for (std::size_t i = 0; i < entries && i < source.palette.size(); ++i) {
        const ARGB c = source.palette[i];
        red[i] = static_cast<std::uint16_t>(((c >> 16) & 0xFF) * 257);
        green[i] = static_cast<std::uint16_t>(((c >> 8) & 0xFF) * 257);
        blue[i] = static_cast<std::uint16_t>((c & 0xFF) * 257);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

// Order matters: the colour map's length depends on the bits per sample, the extra sample is
// checked against the samples per pixel, and the default strip size is worked out from the row
// size and compression.
void SetFields(TIFF* tiff, const EncodeSource& source, int samples) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, source.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, source.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, source.Indexed() ? source.indexBits : 8);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Tested before Indexed, because the grey ramp is itself an indexed picture; its indices
    // already are the grey values.
    if (source.Grey()) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else if (source.Indexed()) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        SetColourMap(tiff, source);
    } else {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        if (samples == 4) {
            const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
    }
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
}

// Row y as the file stores it.
void PackRow(const EncodeSource& source, UINT y, int samples, std::uint8_t* scratch,
             std::uint8_t* out) {
    if (source.Indexed()) {
        source.PackedIndices(y, scratch, out);
        return;
    }
    source.Colours(y, scratch);
    for (UINT x = 0; x < source.width; ++x, out += samples) {
        const std::uint8_t* p = scratch + 4 * x;
        // Colours gives blue first, while TIFF's RGB wants red first.
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
        if (samples == 4)
            out[3] = p[3];
    }
}

} // namespace

Status EncodeTiff(const EncodeSource& source, std::vector<std::uint8_t>& out) {
    // The file is built apart from out because TIFF offsets count from the start of the file, and
    // so that a failure leaves out untouched.
    std::vector<std::uint8_t> bytes;
    Sink sink{bytes};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return OutOfMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    // Declared after bytes and sink, so an early return closes the handle while both still exist.
    std::unique_ptr<TIFF, Closer> tiff(TIFFClientOpenExt("memory", "w", &sink, ReadData, WriteData,
                                                         SeekData, CloseData, SizeOfData, MapData,
                                                         UnmapData, options));
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return GenericError;
    const int samples = source.Indexed() ? 1 : source.RowAlpha() ? 4 : 3;
    SetFields(tiff.get(), source, samples);
    std::vector<std::uint8_t> scratch(std::size_t(source.width) * 4), row(scratch.size());
    for (UINT y = 0; y < source.height; ++y) {
        PackRow(source, y, samples, scratch.data(), row.data());
        // Rows go in order from the top, as LZW strips cannot be filled at random.
        if (TIFFWriteScanline(tiff.get(), row.data(), y, 0) < 0)
            return GenericError;
    }
    if (!TIFFWriteDirectory(tiff.get()))
        return GenericError;
    // TIFFClose may still write through the sink, so it must finish before the bytes are copied.
    tiff.reset();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return Ok;
}

} // namespace host::gdiplus
