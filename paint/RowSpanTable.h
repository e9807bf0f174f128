// The covered rows of a scan-converted shape: first and last row, then one RowSpan per
// row. The paint context and the render context draw from it.
#pragma once

#include "host/types.h"

#include <cstdint>

struct RowSpan {
    std::int32_t Left;
    std::uint32_t LeftFraction; // 0 to 0xFFFF
    std::int32_t Right;         // inclusive
    std::uint32_t RightFraction;
    std::uint8_t LeftColours[8]; // two BGRA vertex colours at the left end
    std::uint8_t RightColours[8];
    std::int16_t LeftNormal[4]; // 2.14 fixed point
    std::int16_t RightNormal[4];
};
static_assert(sizeof(RowSpan) == 48);

struct RowSpanTable {
    std::int32_t FirstRow;
    std::int32_t LastRow; // inclusive

    // The spans follow the two header words.
    RowSpan* Spans() { return reinterpret_cast<RowSpan*>(this + 1); }
    const RowSpan* Spans() const { return reinterpret_cast<const RowSpan*>(this + 1); }
};
static_assert(sizeof(RowSpanTable) == 8);

// Bytes of a table with room for rows spans.
constexpr std::uint64_t RowSpanTableBytes(std::uint64_t rows) {
    return sizeof(RowSpanTable) + rows * sizeof(RowSpan);
}

// Scan-converts a convex polygon (count >= 3 float pairs) into the rows of the inclusive
// clip rectangle that it covers; a row r samples the edges where they cross y = r, and a
// pixel column c covers c <= x < c + 1. A polygon whose top vertex lies exactly on the
// clip's top row covers that row too. Colours are two BGRA colours a vertex (8 bytes),
// normals four floats a vertex; either may be null. The polygon is cut at the clip's
// columns but not at its rows, so the rows inside do not depend on the clip's top and
// bottom. The table needs room for one span per clip row. Answers the table, or null when
// no row is covered.
RowSpanTable* ScanlineTransfer(RowSpanTable* table, const RECT* clip, std::int32_t count,
                               const float* vertices, const std::uint8_t* colours,
                               const float* normals);
// The same for a clip that is a band of an area whose top row is areaTop: only the area's
// top row is covered by a polygon whose top vertex lies on it, so any split of the area
// into bands gives the bytes of the whole.
RowSpanTable* ScanlineTransferInArea(RowSpanTable* table, const RECT* clip, std::int32_t areaTop,
                                     std::int32_t count, const float* vertices,
                                     const std::uint8_t* colours, const float* normals);
// The two forms behind ScanlineTransfer. The plain form interpolates only the first three
// channels of each colour, writes no normals, answers null for a polygon within one row
// band (unless its top lies on the clip's top row, which it then covers as the full form
// does), and gives the end walked in vertex order fraction 0 when it is clamped at the
// right edge.
RowSpanTable* ScanlineTransferPlain(RowSpanTable* table, const RECT* clip, std::int32_t count,
                                    const float* vertices, const std::uint8_t* colours,
                                    const float* normals);
RowSpanTable* ScanlineTransferSSE(RowSpanTable* table, const RECT* clip, std::int32_t count,
                                  const float* vertices, const std::uint8_t* colours,
                                  const float* normals);
