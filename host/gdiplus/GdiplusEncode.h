// The encoding side of GDI+: what an encoder reads from a bitmap, and the encoders.
#pragma once

#include "GdiplusImage.h"

#include <cstdint>
#include <vector>

namespace host::gdiplus {

// A bitmap's rows as an encoder reads them, without copying them: palette pictures as one
// index a pixel, every picture as blue, green, red and straight alpha.
struct EncodeSource {
    UINT width = 0;
    UINT height = 0;
    PixelFormat format = PixelFormatUndefined; // how the rows are stored
    UINT indexBits = 0;                        // 1, 4 or 8 for palette pictures, else 0
    const std::uint8_t* rows = nullptr;        // row 0, the top row
    std::ptrdiff_t stride = 0;
    std::vector<ARGB> palette;
    UINT paletteFlags = 0;

    bool Indexed() const { return indexBits != 0; }
    // Rows that carry alpha of their own (palette alpha is the palette's).
    bool RowAlpha() const {
        return format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB;
    }
    // A palette picture whose palette is the grey ramp.
    bool Grey() const;
    // Whether a palette entry is not opaque.
    bool PaletteAlpha() const;
    // Row y as stored.
    const std::uint8_t* Stored(UINT y) const { return rows + std::ptrdiff_t(y) * stride; }
    // Row y as one index a byte; palette pictures only.
    void Indices(UINT y, std::uint8_t* out) const;
    // Row y as indices packed at indexBits, the first pixel in the highest bits; scratch
    // holds one byte a pixel.
    void PackedIndices(UINT y, std::uint8_t* scratch, std::uint8_t* out) const;
    // Row y as blue, green, red and straight alpha, four bytes a pixel.
    void Colours(UINT y, std::uint8_t* out) const;
};

// Each encoder appends the file to out: Ok, or OutOfMemory / GenericError.
using Encoder = Status (*)(const EncodeSource& source, std::vector<std::uint8_t>& out);
Status EncodeBmp(const EncodeSource& source, std::vector<std::uint8_t>& out);
Status EncodePng(const EncodeSource& source, std::vector<std::uint8_t>& out);
Status EncodeJpeg(const EncodeSource& source, std::vector<std::uint8_t>& out);
Status EncodeGif(const EncodeSource& source, std::vector<std::uint8_t>& out);
Status EncodeTiff(const EncodeSource& source, std::vector<std::uint8_t>& out);

// The picture of a live bitmap (a described one decoded first); InvalidParameter for
// anything else.
Status SourceOf(GpImage* image, EncodeSource& source);

// The quality libjpeg-turbo is given.
constexpr int kJpegQuality = 75;

} // namespace host::gdiplus
