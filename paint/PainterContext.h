// The 2-D paint context: a record on a private heap that starts with a fixed table of
// routine words and continues with the state of one drawing job. Every operation is two
// calls through the table: a prepare that checks, clips and chooses the per-pixel
// routines, and, only when the prepare answered 0, the matching execute. The render
// context embeds a whole record and puts its own routines in slots 0, 1 and 6.
#pragma once

#include "image/DAVImageInfo.h"
#include "paint/RowSpanTable.h"
#include "runtime/QORHeap.h"

#include <cstdint>

struct PaintRequest;
struct PainterContext;

// Paint flags of an image draw; a context keeps only PaintSmooth and PaintNoSmooth and ORs
// them into every request.
constexpr std::uint32_t PaintAlpha = 0x01;     // composite the source over the destination
constexpr std::uint32_t PaintToneMap = 0x02;   // 8-bit intensities become ToneLow..ToneHigh
constexpr std::uint32_t PaintDepthTest = 0x04; // only with a depth buffer attached
constexpr std::uint32_t PaintTransformed = 0x08;
constexpr std::uint32_t PaintSmooth = 0x10; // bilinear sampling of 32-bit sources
constexpr std::uint32_t PaintNoSmooth = 0x20;
constexpr std::uint32_t PaintFixedPosition = 0x40; // X and Y are 16.16
constexpr std::uint32_t PaintPolygon = 0x80;       // draw into Vertices instead of the rectangle
constexpr std::uint32_t PainterContextFlagMask = PaintSmooth | PaintNoSmooth;
// Shape flag: each colour channel of the destination goes through a contrast curve made
// from the colour (ignored with PaintAlpha).
constexpr std::uint32_t PaintInvert = 0x100;

// Colour operations (flag bits 16-22) change the fetched source; blend operations (bits
// 24-30) combine it with the destination. A zero byte means none, so an operation byte
// sets bit 7 when its index is 0. The colour byte 0x89 also sets PaintAlpha.
constexpr std::uint32_t ColourAdd = 0;
constexpr std::uint32_t ColourMultiply = 2;
constexpr std::uint32_t ColourPremultiply = 8;
constexpr std::uint32_t ColourKeyOut = 9;
constexpr std::uint32_t BlendAdd = 0;
constexpr std::uint32_t BlendSubtract = 1;
constexpr std::uint32_t BlendMultiply = 2;
constexpr std::uint32_t BlendDodge = 3;
constexpr std::uint32_t BlendLighten = 4;
constexpr std::uint32_t BlendDarken = 5;
constexpr std::uint32_t BlendCrossFade = 8;
constexpr std::uint32_t BlendScaleByAlpha = 9;
constexpr std::uint32_t PaintColourOperation(std::uint32_t index) {
    return (index ? index : 0x80) << 16;
}
constexpr std::uint32_t PaintBlendOperation(std::uint32_t index) {
    return (index ? index : 0x80) << 24;
}
constexpr std::uint32_t PaintColourKeyOutAlpha = 0x89u << 16;

// One image draw. Callers zero the whole record and fill what they need.
struct PaintRequest {
    std::uint32_t Flags;
    std::int32_t X; // where the source rectangle's top-left pixel lands
    std::int32_t Y;
    DAVImageInfo* Source;
    const RECT* SourceRect;     // inclusive, or null for the whole source
    std::uint32_t ToneLow;      // BGRA of intensity 0 of a tone-mapped source
    std::uint32_t ToneHigh;     // BGRA of intensity 255
    std::uint32_t Transparency; // 0 opaque, 255 almost invisible, 256 or more nothing
    std::uint32_t DepthValue;
    // {a, b, c, d}: source offset (u, v) lands at (X + a u + c v, Y + b u + d v).
    const float* Matrix;
    std::uint32_t ColourParam;
    std::uint32_t VertexCount;
    const float* Vertices; // (x, y) pairs in destination coordinates, before the origin
};

// What slot 2 reads back.
struct PainterAttachment {
    DAVImageInfo* Destination;
    RECT Clip; // inclusive
    DAVImageInfo* DepthBuffer;
};

// Per-operation routines chosen by the prepares: a fetch turns a source span into 32-bit
// pixels in the line buffer, a colour operation changes the line buffer in place, a write
// combines the line buffer with a destination span (and its depth span, or null), and a
// fill span draws columns left to right (inclusive) of one destination row.
using PainterFetchRoutine = void (*)(PainterContext* context, const std::uint8_t* source,
                                     std::int32_t count);
using PainterColourRoutine = void (*)(PainterContext* context, std::int32_t count);
using PainterWriteRoutine = void (*)(PainterContext* context, const std::uint32_t* line,
                                     std::uint8_t* dest, std::uint32_t* depth, std::int32_t count);
using PainterFillSpanRoutine = int (*)(PainterContext* context, std::uint8_t* row,
                                       std::int32_t left, std::int32_t right);

struct alignas(16) PainterContext {
    // ---- routine table: 17 words, slots 7 and 10 empty ----
    std::int32_t (*Destroy)(PainterContext* context);
    std::int32_t (*AttachDestination)(PainterContext* context, DAVImageInfo* destination,
                                      const RECT* clip, DAVImageInfo* depthBuffer);
    std::int32_t (*GetAttachment)(PainterContext* context, PainterAttachment* out);
    std::int32_t (*GetFlags)(PainterContext* context);
    std::int32_t (*SetFlags)(PainterContext* context, std::uint32_t flags);
    std::int32_t (*GetOrigin)(PainterContext* context, POINT* out);
    std::int32_t (*SetOrigin)(PainterContext* context, const POINT* origin);
    void* EmptySlot7;
    std::int32_t (*PrepareDraw)(PainterContext* context, const PaintRequest* request);
    std::int32_t (*Draw)(PainterContext* context);
    void* EmptySlot10;
    std::int32_t (*PrepareLine)(PainterContext* context, std::int32_t x1, std::int32_t y1,
                                std::int32_t x2, std::int32_t y2, std::uint32_t colour,
                                std::uint32_t transparency, std::uint32_t flags);
    std::int32_t (*PrepareRectangle)(PainterContext* context, const RECT* rectangle,
                                     std::uint32_t colour, std::uint32_t transparency,
                                     std::uint32_t flags);
    std::int32_t (*PrepareEllipse)(PainterContext* context, const POINT* centre, const SIZE* radii,
                                   std::uint32_t colour, std::uint32_t transparency,
                                   std::uint32_t flags);
    std::int32_t (*PreparePolygon)(PainterContext* context, const POINT* points, std::int32_t count,
                                   std::uint32_t colour, std::uint32_t transparency,
                                   std::uint32_t flags);
    std::int32_t (*FillShape)(PainterContext* context);
    std::int32_t (*OutlineShape)(PainterContext* context);

    // ---- per-operation routines ----
    PainterFetchRoutine FetchOp;
    PainterColourRoutine ColourOp;
    PainterWriteRoutine WriteOp;
    PainterFillSpanRoutine FillSpanOp;

    std::uint32_t Flags;                          // PaintSmooth and PaintNoSmooth only
    alignas(16) std::uint8_t ColourTable[256][4]; // blue, green, red, alpha
    std::uint8_t TableA[256];
    std::uint8_t TableB[256];
    std::uint8_t TableC[256];

    // What ColourTable was last filled from for a glyph draw, so that runs of glyphs in one
    // colour fill it once. GlyphTableBuilt is 0 while the table holds anything else.
    std::uint32_t GlyphToneLow, GlyphToneHigh, GlyphTransparency;
    std::uint8_t GlyphTableBuilt;
    std::uint8_t GlyphTableTruncated; // the fast paths' rounding
    std::uint8_t GlyphTableAdded;     // alpha cleared for the general path's add

    // Scratch of the bilinear fetch and the outline drawing; the shape fill colour as
    // four premultiplied channels.
    alignas(16) std::uint32_t BilinearScratch[8];
    std::uint32_t FillColour[4];
    std::int32_t OutlineScratch[8];

    POINT Origin; // added to every destination coordinate

    // Inverse mapping of transformed draws, 16.16: the running position and the position
    // at x = 0 of the first covered row, wide enough for sources past 32767 pixels, and
    // the steps per destination pixel and row.
    std::int64_t U, V, RowU, RowV;
    std::int32_t DuDx, DvDx, DuDy, DvDy;
    std::uint32_t ColourParam; // BGRA

    // Source addressing of the MMX fetches.
    std::uint16_t ClampWords[4];
    std::uint32_t StrideWords[2];
    const std::uint8_t* SourceFirstPixel[2];

    QORHEAP Heap;
    DAVImageInfo* Destination;
    RECT Clip; // inclusive, always inside the destination once attached
    DAVImageInfo* DepthBuffer;

    RowSpanTable* Rows;           // room for one span per destination row plus one
    std::uint8_t** SourceRows;    // the source row table in use
    std::uint8_t** OwnSourceRows; // one the context made, freed with it
    std::uint32_t OwnSourceRowCount;

    std::uint32_t EffectiveFlags;
    DAVImageInfo DestinationView;
    DAVImageInfo DepthView;
    DAVImageInfo SourceView;
    std::uint32_t Transparency; // 0 opaque to 256 invisible
    std::uint32_t DepthValue;

    // ORed into every fetched 32-bit pixel: 0xFF000000 for a source without alpha.
    std::uint32_t SourceAlphaFill;

    // Row loop cursor.
    std::int32_t RowsLeft;
    std::int32_t PixelCount;
    std::int32_t DestinationBytesPerPixel;
    std::uint8_t* DestinationRow;
    std::uint32_t* DepthRow;
    const RowSpan* CurrentSpan;

    std::uint32_t* LineBuffer; // one pixel a destination column, 16-byte aligned
    void* LineBufferBlock;
    void* RecordBlock; // the heap block the record was placed in
};

// A new context on its own heap, not attached yet; null when memory runs out.
PainterContext* CreatePainterContext();

// Fills slots 0 to 6, 8, 9 and 11 to 16 with the paint context's routines. An embedding
// record calls it and then replaces the slots it implements itself.
void InitializePainterRoutines(PainterContext* context);

// A copy of count (x, y) pairs moved by (dx, dy), taken from heap (free it there); null
// when memory runs out.
float* MoveVertices(QORHEAP heap, const float* vertices, std::uint32_t count, float dx, float dy);

// The paint context's own routines, for records that embed one.
std::int32_t PainterDestroy(PainterContext* context);
std::int32_t PainterAttachDestination(PainterContext* context, DAVImageInfo* destination,
                                      const RECT* clip, DAVImageInfo* depthBuffer);
std::int32_t PainterGetAttachment(PainterContext* context, PainterAttachment* out);
std::int32_t PainterGetFlags(PainterContext* context);
std::int32_t PainterSetFlags(PainterContext* context, std::uint32_t flags);
std::int32_t PainterGetOrigin(PainterContext* context, POINT* out);
std::int32_t PainterSetOrigin(PainterContext* context, const POINT* origin);

// Execute routines of an image draw: nothing prepared (-1), nothing visible (0).
std::int32_t DrawNotPrepared(PainterContext* context);
std::int32_t DrawNothing(PainterContext* context);
// The shape executes before any shape was prepared.
std::int32_t ShapeNotPrepared(PainterContext* context);

// Image draw and shape prepares (slots 8 and 11 to 14).
std::int32_t PainterPrepareDraw(PainterContext* context, const PaintRequest* request);
std::int32_t PainterPrepareLine(PainterContext* context, std::int32_t x1, std::int32_t y1,
                                std::int32_t x2, std::int32_t y2, std::uint32_t colour,
                                std::uint32_t transparency, std::uint32_t flags);
std::int32_t PainterPrepareRectangle(PainterContext* context, const RECT* rectangle,
                                     std::uint32_t colour, std::uint32_t transparency,
                                     std::uint32_t flags);
std::int32_t PainterPrepareEllipse(PainterContext* context, const POINT* centre, const SIZE* radii,
                                   std::uint32_t colour, std::uint32_t transparency,
                                   std::uint32_t flags);
std::int32_t PainterPreparePolygon(PainterContext* context, const POINT* points, std::int32_t count,
                                   std::uint32_t colour, std::uint32_t transparency,
                                   std::uint32_t flags);
