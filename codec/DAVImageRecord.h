// The image record: the common description of pixels that every image-handling part passes
// around, from the codecs up. Image buffers (image/DAVImageInfo.h) extend it.
#pragma once

#include <cstdint>

// Record sizes of the two forms. Callers test them to tell a view from a buffer, so they
// stay the original values whatever the native size of the structures.
constexpr std::uint32_t DAVImageViewInfoSize = 48;
constexpr std::uint32_t DAVImageBufferInfoSize = 76;

// Format word: a colour kind in the low 24 bits, flags above.
constexpr std::uint32_t ImageKindMask = 0x00FFFFFF;
constexpr std::uint32_t ImageKindRGB = 1;
constexpr std::uint32_t ImageKindGrey = 2;
constexpr std::uint32_t ImageKindYCbCr = 4;
constexpr std::uint32_t ImageKindHLS = 6;
constexpr std::uint32_t ImageKindDepth = 0x2005;
constexpr std::uint32_t ImageFlagIndexed = 0x01000000;
constexpr std::uint32_t ImageFlagKeyColor = 0x02000000;
constexpr std::uint32_t ImageFlagAlpha = 0x04000000;
// Each row holds two images of Width pixels side by side, the left one first.
constexpr std::uint32_t ImageFlagStereoPair = 0x10000000;

// The view form: pixels owned by somebody else.
struct DAVImageInfo {
    std::uint32_t InfoSize;
    std::uint32_t Format;
    std::uint32_t Reserved;
    std::uint8_t* Pixels;   // row 0
    std::uint32_t* Palette; // 0x00RRGGBB entries, or null
    std::uint32_t PaletteEntries;
    std::int32_t Width; // of one image for a stereo pair
    std::int32_t Height;
    std::uint32_t BitsPerPixel;
    std::int32_t Pitch;     // bytes from row y to row y + 1
    std::int32_t ImageSize; // negated with Pitch by a flip
    std::uint32_t KeyColor;
};
