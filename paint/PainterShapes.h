// Solid shapes of the paint context: the prepares turn a line, rectangle, ellipse or
// polygon into the row table and choose the routines below; the fill and outline walk the
// table through one span routine. Tests compare the context's routine words with these
// addresses.
#pragma once

#include "paint/PainterContext.h"

#include <cstdint>

// Span routines: columns left to right (inclusive) of one destination row; 1 for a
// destination depth they do not draw.
int FillSpanPlain(PainterContext* context, std::uint8_t* row, std::int32_t left,
                  std::int32_t right);
// d = sat(A[d] + c') on blue, green and red; a destination alpha channel becomes
// 255 - A[255 - alpha], any other fourth byte stays.
int FillSpanBlended(PainterContext* context, std::uint8_t* row, std::int32_t left,
                    std::int32_t right);
// The same arithmetic four pixels at a time, 32-bit destinations only.
int FillSpanBlended32SSE2(PainterContext* context, std::uint8_t* row, std::int32_t left,
                          std::int32_t right);
// Blue through table A, green through B, red through C.
int FillSpanContrast(PainterContext* context, std::uint8_t* row, std::int32_t left,
                     std::int32_t right);

// Execute routines (slots 15 and 16).
std::int32_t ShapeNothing(PainterContext* context);
std::int32_t FillShapeRows(PainterContext* context);
std::int32_t OutlineShapeRows(PainterContext* context);
// The blended fill four pixels at a time; draws nothing on destinations other than 32 bits.
std::int32_t FillShapeBlended32SSE2(PainterContext* context);
// The contrast forms answer 1 on destinations other than 24 and 32 bits.
std::int32_t FillShapeContrast(PainterContext* context);
std::int32_t OutlineShapeContrast(PainterContext* context);

// Picks the execute and span routines for the prepared rows, colour and flags.
void ChooseShapeRoutines(PainterContext* context);
