// Whole-image pixel routines: conversion between depths, palettes and colour kinds, tone
// tables, alpha masks composed into and split out of 32-bit images, halving and doubling,
// and copies of image buffers. The routines write into a destination the caller made;
// they answer 0 for success and 1 for failure unless stated otherwise.
#pragma once

#include "image/DAVImageInfo.h"

#include <cstdint>

// Converts every pixel of source into destination's format and depth. 1 when the sizes
// differ or the pair of formats and depths is not supported. The third word is ignored.
int ConvertImageFormat(DAVImageInfo* destination, const DAVImageInfo* source,
                       std::uint32_t reserved);
// The two paths behind it, for tests and benchmarks.
int ConvertImageFormatPlain(DAVImageInfo* destination, const DAVImageInfo* source);
int ConvertImageFormatSSE(DAVImageInfo* destination, const DAVImageInfo* source);

// In place on one pixel's bytes 0 to 2; byte 3 is left alone.
void ConvertRGBToYCbCr(std::uint8_t* pixel);
void ConvertYCbCrToRGB(std::uint8_t* pixel);
void ConvertRGBToHLS(std::uint8_t* pixel);
void ConvertHLSToRGB(std::uint8_t* pixel);
// The fast path uses a finer fixed-point form: results differ by a step here and there.
void ConvertRGBToYCbCrPlain(std::uint8_t* pixel);
void ConvertRGBToYCbCrSSE(std::uint8_t* pixel);

// Tone table kinds: 0 darkens (amount < 0) or lightens (amount > 0), 1 sets the contrast
// (-256 identity, 0 flat grey, 256 inverse), 2 adds the amount.
constexpr std::uint32_t ToneScale = 0;
constexpr std::uint32_t ToneContrast = 1;
constexpr std::uint32_t ToneAdd = 2;
int MakeToneTable(std::uint8_t* table, std::int32_t amount, std::uint32_t kind);
// Maps byte i of every pixel through table i; destination and source may be the same
// image. 8-, 24- and 32-bit images only, both of one depth and size.
int ApplyToneTables(DAVImageInfo* destination, const DAVImageInfo* source,
                    const std::uint8_t* table0, const std::uint8_t* table1,
                    const std::uint8_t* table2, const std::uint8_t* table3);
int AdjustImageTones(DAVImageInfo* destination, const DAVImageInfo* source, std::int32_t amount0,
                     std::int32_t amount1, std::int32_t amount2, std::int32_t amount3);

// ComposeAlphaImage flags: premultiply the colours by the mask, and use the mask offset
// and the mask scale (16 = 1.0) given beside them.
constexpr std::uint32_t ComposePremultiply = 1;
constexpr std::uint32_t ComposeMaskOffset = 2;
constexpr std::uint32_t ComposeMaskScale = 4;
// The format a composed image gets.
constexpr std::uint32_t ImageFormatRGBAlpha = ImageFlagAlpha | ImageKindRGB;

// With a colour source and an 8-bit mask: the mask becomes the alpha of the 32-bit
// destination over the smallest of the three sizes. Without one of them: the destination
// (format ImageFormatRGBAlpha) is premultiplied in place by its own alpha.
int ComposeAlphaImage(DAVImageInfo* destination, const DAVImageInfo* colour,
                      const DAVImageInfo* mask, std::uint32_t flags, std::int32_t maskOffset,
                      std::int32_t maskScale);
int ComposeAlphaImagePlain(DAVImageInfo* destination, const DAVImageInfo* colour,
                           const DAVImageInfo* mask, std::uint32_t flags, std::int32_t maskOffset,
                           std::int32_t maskScale);
int ComposeAlphaImageSSE(DAVImageInfo* destination, const DAVImageInfo* colour,
                         const DAVImageInfo* mask, std::uint32_t flags, std::int32_t maskOffset,
                         std::int32_t maskScale);

// SplitAlphaImage flag: undo the premultiplication in the colour output.
constexpr std::uint32_t SplitUnpremultiply = 1;
// Splits a 32-bit image into its colours (24 or 32 bits) and its alpha (8 bits); either
// output may be null.
int SplitAlphaImage(DAVImageInfo* colour, DAVImageInfo* alpha, const DAVImageInfo* source,
                    std::uint32_t flags);

// Double and halve (3 when the sizes or depths do not fit). The fast paths blend the
// inserted or merged pixels of 32-bit images; the plain paths repeat or pick pixels.
int EnlargeImage2x(DAVImageInfo* destination, const DAVImageInfo* source);
int ReduceImage2x(DAVImageInfo* destination, const DAVImageInfo* source);
int EnlargeImage2xPlain(DAVImageInfo* destination, const DAVImageInfo* source);
int EnlargeImage2xSSE(DAVImageInfo* destination, const DAVImageInfo* source);
int ReduceImage2xPlain(DAVImageInfo* destination, const DAVImageInfo* source);
int ReduceImage2xSSE(DAVImageInfo* destination, const DAVImageInfo* source);

// One premultiplied pixel over another.
std::uint32_t ComposePixelOver(std::uint32_t under, std::uint32_t over);

// DuplicateImageBuffer flag: share the source's pixels instead of copying them.
constexpr std::uint32_t DuplicateSharePixels = 0x10;
// A new buffer of the rectangle (inclusive edges, or the whole source): 32-bit sources
// and DuplicateSharePixels give a record over the source's own pixels, which must not
// outlive the source; anything else is converted into a new 32-bit buffer.
DAVImageBuffer* DuplicateImageBuffer(DAVImageInfo* source, const RECT* edges, std::uint32_t flags);
// A new buffer of the source's format, size and depth (and its orientation, key colour and
// palette) holding a copy of its pixels, drawn through a paint context (so it is defined in
// paint/).
DAVImageBuffer* CreateImageBufferLike(DAVImageInfo* source, std::uint32_t flags);
