// A glyph made from a caller's DIB: a header (width, height, bit count from the first
// bytes) and the rest as its rows. The seeds were written by a few lines of Python
// (struct.pack("<iih", width, height, bits) followed by the rows).
#include "sprite/ERealFontImage.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeaderBytes = 10;
    if (size < kHeaderBytes)
        return 0;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    std::memcpy(&header.biWidth, data, 4);
    std::memcpy(&header.biHeight, data + 4, 4);
    std::memcpy(&header.biBitCount, data + 8, 2);
    header.biPlanes = 1;
    ERealFontImage image;
    if (EImageSprite* glyph =
            image.CreateGlyphFromDIB(&header, data + kHeaderBytes, size - kHeaderBytes)) {
        ConvertGlyphCoverage(glyph->GetImageInfo());
        image.AddGlyph(image.RotateGlyphSprite(glyph));
    }
    return 0;
}
