// The per-pixel routines of image draws: the fast paths that draw a whole untransformed
// image by themselves, the row loops of the general path, and the span routines those
// loops call (fetch, colour operation, write). PainterPrepareDraw picks them; tests compare
// the context's routine words with these addresses to see what was picked.
//
// Pixels in the line buffer are premultiplied BGRA. Where a routine has a plain and an SSE
// form they compute the same results unless stated beside them.
#pragma once

#include "paint/PainterContext.h"

#include <cstdint>

// 5-bit channel to 8 bits: floor(i * 255 / 31).
extern const std::uint8_t Expand5To8[32];
// floor(16384 / (255 - i)), and 16384 for 255.
extern const std::uint32_t DodgeTable[256];

// ---- execute routines (slot 9) ----

using PainterDrawRoutine = std::int32_t (*)(PainterContext* context);

// The general path: fetch, colour operation and write per source-view row; the direct
// form lets the write read 32-bit alpha sources itself; the transformed form walks the row
// table with the inverse mapping.
std::int32_t DrawRows(PainterContext* context);
std::int32_t DrawRowsDirect(PainterContext* context);
std::int32_t DrawRowsTransformed(PainterContext* context);
// Destinations of other depths: the source view converted into the destination view.
std::int32_t DrawByConversion(PainterContext* context);

// Fast paths, untransformed.
std::int32_t DrawByteCopy(PainterContext* context);
std::int32_t DrawKeyedByteCopy(PainterContext* context);
std::int32_t DrawPaletteExpandPlain(PainterContext* context);
std::int32_t DrawPaletteExpandSSE(PainterContext* context);
// The 32-bit form stores the palette entry as it is, top byte included.
std::int32_t DrawKeyedPaletteExpand(PainterContext* context);
// Table A holds the destination weight, the colour table the weighted palette.
std::int32_t DrawPaletteBlend(PainterContext* context);
std::int32_t DrawKeyedPaletteBlend(PainterContext* context);
std::int32_t DrawSameDepthCopySSE(PainterContext* context);
std::int32_t DrawConversionCopy(PainterContext* context);
// Glyphs: 8-bit intensities through the colour table onto 24- or 32-bit destinations.
std::int32_t DrawGlyphAddPlain(PainterContext* context);
std::int32_t DrawGlyphAddSSE(PainterContext* context);
std::int32_t DrawGlyphBlend(PainterContext* context);
// The glyph blend four pixels at a time onto 32 bits, with the plain form's results. No
// choice takes it: a glyph with alpha onto 32 bits is drawn over (or by the general path).
std::int32_t DrawGlyphBlendSSE(PainterContext* context);
std::int32_t DrawGlyphOver(PainterContext* context);

// ---- fetches: a source span to 32-bit pixels in the line buffer ----

// Sequential, for untransformed draws. 32-bit pixels are ORed with SourceAlphaFill.
void FetchRow32Plain(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchRow32SSE(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchRow24(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchRow16(PainterContext* context, const std::uint8_t* source, std::int32_t count);
// Palette and tone-mapped sources: the colour table entry of each index.
void FetchRowIndexed(PainterContext* context, const std::uint8_t* source, std::int32_t count);

// Transformed: the source position (U, V) steps by (DuDx, DvDx) per pixel; coordinates are
// clamped to the source view and rows found through SourceRows. The source argument is
// unused.
void FetchNearest32Plain(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchNearest32SSE(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchNearest24(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchNearest16(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchNearestIndexed(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchBilinearPlain(PainterContext* context, const std::uint8_t* source, std::int32_t count);
void FetchBilinearSSE(PainterContext* context, const std::uint8_t* source, std::int32_t count);

// ---- colour operations, in place on the line buffer ----

void ColourNothing(PainterContext* context, std::int32_t count);
// The plain operations scale by the transparency afterwards (table A); so do the fast add
// and key-out, while the fast multiply and premultiply fold it in, and round differently
// from the plain forms by up to a step.
void ColourAddPlain(PainterContext* context, std::int32_t count);
void ColourMultiplyPlain(PainterContext* context, std::int32_t count);
void ColourPremultiplyPlain(PainterContext* context, std::int32_t count);
void ColourKeyOutPlain(PainterContext* context, std::int32_t count);
void ColourAddSSE(PainterContext* context, std::int32_t count);
void ColourMultiplySSE(PainterContext* context, std::int32_t count);
void ColourPremultiplySSE(PainterContext* context, std::int32_t count);
void ColourKeyOutSSE(PainterContext* context, std::int32_t count);
// Transparency alone: every channel times (256 - t) / 256, or, before a multiply blend,
// the same toward white.
void ColourScalePlain(PainterContext* context, std::int32_t count);
void ColourScaleSSE(PainterContext* context, std::int32_t count);
void ColourScaleInversePlain(PainterContext* context, std::int32_t count);
void ColourScaleInverseSSE(PainterContext* context, std::int32_t count);

// ---- writes: the line buffer combined with a destination span ----
// "Over": d = sat(d (256 - A) / 256 + s), alpha = 255 - (255 - dA)(256 - A) / 256, with the
// source scaled by the transparency first in the transparent forms. The depth forms draw
// where the depth entry is at least DepthValue and set it where the drawn alpha is 255.

void WriteCopy32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                      std::int32_t);
void WriteCopy32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                    std::int32_t);
void WriteAlpha32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                       std::int32_t);
void WriteAlpha32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                     std::int32_t);
void WriteTransparent32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                             std::int32_t);
void WriteTransparent32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                           std::int32_t);
void WriteDepth32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                       std::int32_t);
void WriteDepthTransparent32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*,
                                  std::uint32_t*, std::int32_t);
void WriteDepth32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                     std::int32_t);
void WriteDepthTransparent32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*,
                                std::uint32_t*, std::int32_t);
void WriteCopy24(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                 std::int32_t);
void WriteAlpha24(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                  std::int32_t);
void WriteTransparent24(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                        std::int32_t);
void WriteDepth24(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                  std::int32_t);
void WriteDepthTransparent24(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                             std::int32_t);
// grey = (B + 2G + R) / 4; d = sat(grey + (255 - A)(d + 1) / 256), the transparent form
// after table A.
void WriteGrey8(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*, std::int32_t);
void WriteGreyTransparent8(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                           std::int32_t);

// ---- blends: writes with a blend operation; the depth test skips pixels when a depth
// span is given ----

void BlendAdd32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                     std::int32_t);
void BlendAdd32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                   std::int32_t);
void BlendSubtract32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                          std::int32_t);
void BlendSubtract32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                        std::int32_t);
void BlendMultiply32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                          std::int32_t);
void BlendMultiply32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                        std::int32_t);
void BlendDodge32Plain(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                       std::int32_t);
void BlendDodge32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                     std::int32_t);
void BlendLighten32(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                    std::int32_t);
void BlendDarken32(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                   std::int32_t);
// Byte maximum and minimum of four pixels at a time: the plain forms' results.
void BlendLighten32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                       std::int32_t);
void BlendDarken32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                      std::int32_t);
void BlendCrossFade32SSE(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                         std::int32_t);
void BlendCrossFade32(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                      std::int32_t);
void BlendScaleByAlpha32(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                         std::int32_t);
// 8-bit destinations take the source's blue byte.
void BlendAdd8(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*, std::int32_t);
void BlendSubtract8(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                    std::int32_t);
void BlendMultiply8(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                    std::int32_t);
void BlendDodge8(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                 std::int32_t);
void BlendLighten8(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                   std::int32_t);
void BlendDarken8(PainterContext*, const std::uint32_t*, std::uint8_t*, std::uint32_t*,
                  std::int32_t);

// The operation tables the prepare selects from, by index (0 to 15); empty entries are
// null.
extern const PainterColourRoutine ColourOperationsPlain[16];
extern const PainterColourRoutine ColourOperationsSSE[16];
extern const PainterWriteRoutine BlendOperations32Plain[16];
extern const PainterWriteRoutine BlendOperations32SSE[16];
extern const PainterWriteRoutine BlendOperations8[16];
