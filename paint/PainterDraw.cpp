// Image draws: the prepare (slot 8), which clips the request, sets up the views and tables
// and picks the routines, and the row loops it installs in slot 9.
#include "image/DAVImageFormat.h"
#include "paint/PainterSpans.h"

#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>

namespace {

// Matrices and determinants closer than this to their limit count as reached.
constexpr double kMatrixEpsilon = 1.0 / 65536.0;

// Polygons with more vertices than this are refused rather than copied.
constexpr std::uint32_t kMaxPolygonVertices = 1u << 20;

struct Paths {
    bool mmx; // the forms the original ran on MMX
    bool sse;
};

Paths CurrentPaths() {
    const int bits = GetEnabledProcessorBits();
    return {(bits & KMW_PROCESSOR_MMX) != 0, (bits & KMW_PROCESSOR_SSE) != 0};
}

bool HasAlphaChannel(const DAVImageInfo* image) {
    return image->BitsPerPixel == 32 && (image->Format & ImageFlagAlpha);
}

bool IsKeyedPalette(const DAVImageInfo* image) {
    return image->BitsPerPixel == 8 && (image->Format & ImageFlagKeyColor);
}

std::uint32_t ColourByte(std::uint32_t flags) {
    return (flags >> 16) & 0xFF;
}
std::uint32_t BlendByte(std::uint32_t flags) {
    return flags >> 24;
}

void SetEntry(PainterContext* c, std::uint32_t index, std::uint32_t value) {
    std::memcpy(c->ColourTable[index], &value, 4);
    c->GlyphTableBuilt = 0;
}

// Palette entries as stored, 0 past the palette's end; false when there is no palette.
bool LoadPalette(PainterContext* c, const DAVImageInfo* source) {
    if (!source->Palette)
        return false;
    for (std::uint32_t i = 0; i < 256; ++i)
        SetEntry(c, i, i < source->PaletteEntries ? source->Palette[i] : 0);
    return true;
}

void FinishRows() {
    _mm_sfence();
}

// Composite where the source has alpha (a keyed palette counts: its key pixels must
// leave the destination alone on every path) and the destination has none.
std::uint32_t AdjustAlpha(std::uint32_t flags, const DAVImageInfo* source, const DAVImageInfo* dest,
                          bool transformed) {
    if (IsKeyedPalette(source))
        return flags | PaintAlpha;
    const bool alpha = HasAlphaChannel(source);
    if (!alpha && !transformed)
        flags &= ~PaintAlpha;
    if (alpha && !HasAlphaChannel(dest))
        flags |= PaintAlpha;
    return flags;
}

PainterDrawRoutine FastPath(PainterContext* c, std::uint32_t flags, std::uint32_t t, Paths paths) {
    const DAVImageInfo* s = &c->SourceView;
    const std::uint32_t sb = s->BitsPerPixel, db = c->DestinationView.BitsPerPixel;
    const bool keyed = s->Format & ImageFlagKeyColor;
    if (sb == 8 && db == 8)
        return keyed ? &DrawKeyedByteCopy : &DrawByteCopy;
    if (sb == 8 && (db == 24 || db == 32)) {
        if (!LoadPalette(c, s))
            return nullptr;
        if (t == 0)
            return keyed       ? &DrawKeyedPaletteExpand
                   : paths.sse ? &DrawPaletteExpandSSE
                               : &DrawPaletteExpandPlain;
        // The destination keeps t / 256 of itself; the palette gives the rest.
        MakeToneTable(c->TableA, static_cast<std::int32_t>(t) - 256, ToneScale);
        MakeToneTable(c->TableC, -static_cast<std::int32_t>(t), ToneScale);
        for (std::uint32_t i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k)
                c->ColourTable[i][k] = c->TableC[c->ColourTable[i][k]];
        return keyed ? &DrawKeyedPaletteBlend : &DrawPaletteBlend;
    }
    if (t != 0 || (flags & (PaintAlpha | PaintDepthTest)))
        return nullptr;
    if (sb == db && (sb == 16 || sb == 24 || sb == 32))
        return paths.sse ? &DrawSameDepthCopySSE : &DrawConversionCopy;
    if ((sb == 24 && db == 32) || (sb == 32 && db == 24))
        return &DrawConversionCopy;
    return nullptr;
}

// Intensity i of a glyph: the gradient from ToneLow to ToneHigh with alpha i (256 - t),
// its colours premultiplied (the plain path rounds, the fast one truncates).
void MakeGlyphTable(PainterContext* c, const PaintRequest* r, std::uint32_t t, bool truncate) {
    for (std::int32_t i = 0; i < 256; ++i) {
        const std::int32_t a = i * static_cast<std::int32_t>(256 - t);
        for (int k = 0; k < 3; ++k) {
            const std::int32_t low = (r->ToneLow >> (8 * k)) & 0xFF;
            const std::int32_t high = (r->ToneHigh >> (8 * k)) & 0xFF;
            const std::int32_t ch = (low * 256 + i * (high - low)) >> 8;
            c->ColourTable[i][k] =
                static_cast<std::uint8_t>((ch * a + (truncate ? 0 : 0x8000)) >> 16);
        }
        c->ColourTable[i][3] = static_cast<std::uint8_t>(a >> 8);
    }
}

// The glyph table of these inputs, kept when the last glyph draw filled it from the same;
// with added set, the general path adds the glyph and takes no alpha from the table.
void PrepareGlyphTable(PainterContext* c, const PaintRequest* r, std::uint32_t t, bool truncate,
                       bool added) {
    if (c->GlyphTableBuilt && c->GlyphToneLow == r->ToneLow && c->GlyphToneHigh == r->ToneHigh &&
        c->GlyphTransparency == t && c->GlyphTableTruncated == truncate &&
        c->GlyphTableAdded == added)
        return;
    MakeGlyphTable(c, r, t, truncate);
    if (added)
        for (auto& entry : c->ColourTable)
            entry[3] = 0;
    c->GlyphToneLow = r->ToneLow;
    c->GlyphToneHigh = r->ToneHigh;
    c->GlyphTransparency = t;
    c->GlyphTableTruncated = truncate;
    c->GlyphTableAdded = added;
    c->GlyphTableBuilt = 1;
}

// A glyph composited onto 32 bits takes the alpha-aware routine, or the general path with
// SSE; one onto a destination with alpha is added by the general path, on every path
// alike; others have routines of their own. Null for the general path.
PainterDrawRoutine ChooseGlyphDraw(std::uint32_t flags, const DAVImageInfo* dest, Paths paths) {
    const std::uint32_t db = dest->BitsPerPixel;
    if (db != 24 && db != 32)
        return nullptr;
    if ((flags & PaintAlpha) && db == 32)
        return paths.sse ? nullptr : &DrawGlyphOver;
    if (HasAlphaChannel(dest))
        return nullptr;
    return (flags & PaintAlpha)    ? &DrawGlyphBlend
           : paths.sse && db == 32 ? &DrawGlyphAddSSE
                                   : &DrawGlyphAddPlain;
}

void MakeFadeTables(PainterContext* c, std::uint32_t t) {
    MakeToneTable(c->TableA, -static_cast<std::int32_t>(t), ToneScale);
    MakeToneTable(c->TableB, static_cast<std::int32_t>(t) - 256, ToneScale);
}

PainterWriteRoutine ChooseWrite(std::uint32_t bits, std::uint32_t flags, bool faded, Paths paths) {
    const bool depth = flags & PaintDepthTest, alpha = flags & PaintAlpha;
    if (bits == 32 && paths.sse) {
        if (depth)
            return faded ? &WriteDepthTransparent32SSE : &WriteDepth32SSE;
        return faded ? &WriteTransparent32SSE : alpha ? &WriteAlpha32SSE : &WriteCopy32SSE;
    }
    if (bits == 32) {
        if (depth)
            return faded ? &WriteDepthTransparent32Plain : &WriteDepth32Plain;
        if (faded)
            return &WriteTransparent32Plain;
        if (alpha)
            return paths.mmx ? &WriteAlpha32SSE : &WriteAlpha32Plain;
        return &WriteCopy32Plain;
    }
    if (bits == 24) {
        if (depth)
            return faded ? &WriteDepthTransparent24 : &WriteDepth24;
        return faded ? &WriteTransparent24 : alpha ? &WriteAlpha24 : &WriteCopy24;
    }
    return faded ? &WriteGreyTransparent8 : &WriteGrey8;
}

PainterFetchRoutine ChooseFetch(std::uint32_t bits, bool transformed, bool smooth, Paths paths) {
    switch (bits) {
    case 32:
        if (!transformed)
            return paths.sse ? &FetchRow32SSE : &FetchRow32Plain;
        if (smooth)
            return paths.mmx ? &FetchBilinearSSE : &FetchBilinearPlain;
        return paths.mmx ? &FetchNearest32SSE : &FetchNearest32Plain;
    case 24:
        return transformed ? &FetchNearest24 : &FetchRow24;
    case 16:
        return transformed ? &FetchNearest16 : &FetchRow16;
    case 8:
        return transformed ? &FetchNearestIndexed : &FetchRowIndexed;
    default:
        return nullptr;
    }
}

// Whole-image view of an image, or a view without pixels when there is none.
bool WholeView(DAVImageInfo* view, const DAVImageInfo* image) {
    *view = DAVImageInfo{};
    if (!image)
        return true;
    const ImageExtent all{0, 0, image->Width, image->Height};
    return GetSubImageView(view, image, &all) == 0;
}

bool IsFinite(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

std::int32_t ToFixed(double value) {
    const std::int64_t r = RoundToInt64(value);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        r, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// ---- the untransformed set-up: views of the visible part ----

enum class Setup { Ready, Nothing, Failed };

Setup SetUpUntransformed(PainterContext* c, const PaintRequest* r, std::uint32_t flags) {
    const DAVImageInfo* source = r->Source;
    std::int64_t x = r->X, y = r->Y;
    if (flags & PaintFixedPosition) {
        x = (x + 0x8000) >> 16;
        y = (y + 0x8000) >> 16;
    }
    x += c->Origin.x;
    y += c->Origin.y;
    // X and Y place the rectangle's own top-left pixel: with a rectangle reaching left of
    // or above the source, pixel 0 lies that much further on.
    RECT rect{};
    if (r->SourceRect) {
        rect = *r->SourceRect;
        if (rect.left < 0) {
            x -= rect.left;
            rect.left = 0;
        }
        if (rect.top < 0) {
            y -= rect.top;
            rect.top = 0;
        }
    }
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    if (x < low || x > high || y < low || y > high)
        return Setup::Nothing;
    const POINT at{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    const SIZE size{source->Width, source->Height};
    ImageExtent visible{};
    if (!ClipImageRectangles(&visible, &c->Clip, r->SourceRect ? &rect : nullptr, &at, &size))
        return Setup::Nothing;
    const ImageExtent destination{
        static_cast<std::int32_t>(visible.x - std::int64_t{rect.left} + x),
        static_cast<std::int32_t>(visible.y - std::int64_t{rect.top} + y), visible.width,
        visible.height};
    c->DepthView = DAVImageInfo{};
    if (GetSubImageView(&c->SourceView, source, &visible) ||
        GetSubImageView(&c->DestinationView, c->Destination, &destination) ||
        ((flags & PaintDepthTest) && GetSubImageView(&c->DepthView, c->DepthBuffer, &destination)))
        return Setup::Failed;
    // The row loops walk the source view over the destination view.
    const auto fits = [&](const DAVImageInfo& view) {
        return view.Width == c->SourceView.Width && view.Height == c->SourceView.Height;
    };
    if (!fits(c->DestinationView) || ((flags & PaintDepthTest) && !fits(c->DepthView)))
        return Setup::Failed;
    return Setup::Ready;
}

// ---- the transformed set-up: inverse mapping, outline and row table ----

struct Mapping {
    double a, b, c, d;
};

// The source view and its row table; false when nothing of the source is drawn.
bool SetUpSourceRows(PainterContext* c, DAVImageInfo* source, const RECT* sourceRect) {
    ImageExtent part{0, 0, source->Width, source->Height};
    if (sourceRect) {
        if (sourceRect->left >= source->Width || sourceRect->top >= source->Height)
            return false;
        const std::int64_t left = std::max(sourceRect->left, 0);
        const std::int64_t top = std::max(sourceRect->top, 0);
        if (sourceRect->right < left || sourceRect->bottom < top)
            return false;
        const std::int64_t right =
            std::min<std::int64_t>(std::int64_t{sourceRect->right} + 1, source->Width);
        const std::int64_t bottom =
            std::min<std::int64_t>(std::int64_t{sourceRect->bottom} + 1, source->Height);
        part = ImageExtent{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                           static_cast<std::int32_t>(right - left),
                           static_cast<std::int32_t>(bottom - top)};
    }
    if (GetSubImageView(&c->SourceView, source, &part))
        return false;
    DAVImageBuffer* buffer = AsImageBuffer(source);
    if (buffer && buffer->InfoSize == DAVImageBufferInfoSize && !sourceRect && buffer->Rows) {
        c->SourceRows = buffer->Rows;
        return true;
    }
    if (c->OwnSourceRows)
        qorHeapFree(c->Heap, c->OwnSourceRows, 0);
    const std::uint32_t rows = static_cast<std::uint32_t>(c->SourceView.Height);
    if (rows > 0x7FFFFFFF / sizeof(std::uint8_t*))
        return false;
    c->OwnSourceRows = static_cast<std::uint8_t**>(
        qorHeapAllocate(c->Heap, static_cast<unsigned>(sizeof(std::uint8_t*) * rows), 0));
    c->OwnSourceRowCount = c->OwnSourceRows ? rows : 0;
    c->SourceRows = c->OwnSourceRows;
    if (!c->OwnSourceRows)
        return false;
    for (std::uint32_t y = 0; y < rows; ++y)
        c->OwnSourceRows[y] = ImageRow(&c->SourceView, static_cast<std::int32_t>(y));
    return true;
}

// Scan-converts the destination outline into the row table and sets the source position
// at x = 0 of the first row; false when nothing is covered.
bool ConvertOutline(PainterContext* c, const PaintRequest* r, const Mapping& m, std::int64_t X,
                    std::int64_t Y, std::uint32_t flags) {
    const float* outline;
    std::int32_t count;
    float corners[8];
    float* moved = nullptr;
    if (flags & PaintPolygon) {
        count = static_cast<std::int32_t>(r->VertexCount);
        outline = r->Vertices;
        if (c->Origin.x || c->Origin.y) {
            moved = MoveVertices(c->Heap, r->Vertices, r->VertexCount,
                                 static_cast<float>(c->Origin.x), static_cast<float>(c->Origin.y));
            if (!moved)
                return false;
            outline = moved;
        }
    } else {
        // From the first pixel centre to the last along each source axis.
        const double lu = std::hypot(m.a, m.b), lv = std::hypot(m.c, m.d);
        const double w = c->SourceView.Width, h = c->SourceView.Height;
        const double x0 = static_cast<double>(X) / 65536.0, y0 = static_cast<double>(Y) / 65536.0;
        const double ux = m.a / lu * (w * lu - 1), uy = m.b / lu * (w * lu - 1);
        const double vx = m.c / lv * (h * lv - 1), vy = m.d / lv * (h * lv - 1);
        const double points[8] = {x0,           y0,           x0 + ux, y0 + uy,
                                  x0 + ux + vx, y0 + uy + vy, x0 + vx, y0 + vy};
        for (int i = 0; i < 8; ++i)
            corners[i] = static_cast<float>(points[i]);
        // A mapping beyond float range covers nothing that could be drawn.
        if (!IsFinite(corners, 8))
            return false;
        outline = corners;
        count = 4;
    }
    const bool covered = ScanlineTransfer(c->Rows, &c->Clip, count, outline, nullptr, nullptr);
    if (moved)
        qorHeapFree(c->Heap, moved, 0);
    if (!covered)
        return false;
    const auto product = [](std::int32_t step, std::int64_t distance) {
        return static_cast<std::int64_t>((static_cast<__int128>(step) * distance) >> 16);
    };
    const std::int64_t row = std::int64_t{c->Rows->FirstRow} * 65536;
    c->RowU = product(c->DuDx, -X) + product(c->DuDy, row - Y);
    c->RowV = product(c->DvDx, -X) + product(c->DvDy, row - Y);
    c->U = c->RowU;
    c->V = c->RowV;
    return true;
}

// Steps 6.1 to 6.8; answers the prepare's result when it is final, or -1 to go on.
std::int32_t SetUpTransformed(PainterContext* c, const PaintRequest* r, const Mapping& m,
                              std::uint32_t flags) {
    c->Draw = &DrawNothing;
    const double det = m.a * m.d - m.b * m.c;
    if (!(std::fabs(det) >= kMatrixEpsilon))
        return 0;
    const double k = 65536.0 / det;
    c->DuDx = ToFixed(m.d * k);
    c->DvDx = ToFixed(-m.b * k);
    c->DuDy = ToFixed(-m.c * k);
    c->DvDy = ToFixed(m.a * k);
    if (!WholeView(&c->DestinationView, c->Destination))
        return 0;
    if (!WholeView(&c->DepthView, (flags & PaintDepthTest) ? c->DepthBuffer : nullptr))
        return 0;
    if (!r->Source)
        return 1;
    if (!SetUpSourceRows(c, r->Source, r->SourceRect))
        return 0;
    std::int64_t X = r->X, Y = r->Y;
    if (flags & PaintFixedPosition) {
        X += std::int64_t{c->Origin.x} * 65536;
        Y += std::int64_t{c->Origin.y} * 65536;
    } else {
        X = (X + c->Origin.x) * 65536;
        Y = (Y + c->Origin.y) * 65536;
    }
    return ConvertOutline(c, r, m, X, Y, flags) ? -1 : 0;
}

} // namespace

std::int32_t PainterPrepareDraw(PainterContext* c, const PaintRequest* r) {
    c->Draw = &DrawNotPrepared;
    if (!r)
        return 1;
    if (r->Transparency >= 256) {
        c->Draw = &DrawNothing;
        return 0;
    }
    // A failed attach leaves no tables to draw with.
    if (!c->Destination || !c->Rows || !c->LineBuffer)
        return 1;
    const Paths paths = CurrentPaths();
    std::uint32_t flags = r->Flags | c->Flags;
    if (!c->DepthBuffer)
        flags &= ~PaintDepthTest;
    if (flags & PaintPolygon) {
        if (r->VertexCount < 3 || !r->Vertices)
            return 3;
        if (r->VertexCount > kMaxPolygonVertices || !IsFinite(r->Vertices, 2 * r->VertexCount))
            return 1;
        flags |= PaintTransformed;
    } else if ((flags & PaintFixedPosition) && (flags & PaintSmooth) && !(flags & PaintNoSmooth) &&
               ((r->X | r->Y) & 0xFFFF)) {
        flags |= PaintTransformed; // sub-pixel placement needs the filtering mapper
    }
    Mapping m{1, 0, 0, 1};
    if (r->Matrix) {
        if (!IsFinite(r->Matrix, 4))
            return 1;
        const Mapping given{r->Matrix[0], r->Matrix[1], r->Matrix[2], r->Matrix[3]};
        // A matrix this close to the identity is the identity.
        if (std::fabs(given.b) >= kMatrixEpsilon || std::fabs(given.c) >= kMatrixEpsilon ||
            std::fabs(given.a - 1) >= kMatrixEpsilon || std::fabs(given.d - 1) >= kMatrixEpsilon) {
            m = given;
            flags |= PaintTransformed;
        }
    }

    const bool transformed = flags & PaintTransformed;
    const DAVImageInfo* dest = c->Destination;
    std::uint32_t t = r->Transparency;
    const std::uint32_t colourByte = ColourByte(flags), blendByte = BlendByte(flags);
    if (transformed) {
        const std::int32_t result = SetUpTransformed(c, r, m, flags);
        if (result >= 0)
            return result;
    } else {
        if (!r->Source)
            return 1;
        switch (SetUpUntransformed(c, r, flags)) {
        case Setup::Nothing:
            c->Draw = &DrawNothing;
            return 0;
        case Setup::Failed:
            c->Draw = &DrawNothing;
            return 1;
        case Setup::Ready:
            break;
        }
        if (!colourByte && !blendByte && !(flags & PaintToneMap)) {
            flags = AdjustAlpha(flags, r->Source, dest, false);
            if (PainterDrawRoutine fast = FastPath(c, flags, t, paths)) {
                c->EffectiveFlags = flags;
                c->Draw = fast;
                return 0;
            }
        }
    }

    const DAVImageInfo* source = r->Source;
    const std::uint32_t sb = source->BitsPerPixel, db = dest->BitsPerPixel;
    c->Transparency = t;
    c->DepthValue = r->DepthValue;
    if (flags & PaintToneMap) {
        if (sb != 8)
            return 1;
        const PainterDrawRoutine glyph =
            transformed ? nullptr : ChooseGlyphDraw(flags, dest, paths);
        // The general path adds the glyph, or composites it with PaintAlpha; the table
        // already holds the transparency.
        const bool added = !glyph && !(flags & PaintAlpha);
        PrepareGlyphTable(c, r, t, paths.sse, added);
        if (glyph) {
            c->EffectiveFlags = flags;
            c->Draw = glyph;
            return 0;
        }
        flags |= PaintAlpha;
        c->Transparency = t = 0;
    } else {
        flags = AdjustAlpha(flags, source, dest, transformed);
    }

    if (db != 8 && db != 24 && db != 32) {
        if (transformed)
            return 1;
        c->EffectiveFlags = flags;
        c->Draw = &DrawByConversion;
        return 0;
    }

    const bool smooth = (flags & PaintSmooth) && !(flags & PaintNoSmooth);
    const bool indexed = sb == 8 && !(flags & PaintToneMap);
    if (indexed && !LoadPalette(c, source))
        return 1;
    if (indexed) {
        // Opaque palette colours; the key index gives an empty pixel.
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t entry;
            std::memcpy(&entry, c->ColourTable[i], 4);
            SetEntry(c, i, entry | 0xFF000000);
        }
        if ((source->Format & ImageFlagKeyColor) && source->KeyColor < 256)
            SetEntry(c, source->KeyColor, 0);
    }
    c->SourceAlphaFill = sb == 32 && !(source->Format & ImageFlagAlpha) ? 0xFF000000 : 0;
    const PainterDrawRoutine draw = transformed ? &DrawRowsTransformed
                                    : HasAlphaChannel(source) && !colourByte && !blendByte
                                        ? &DrawRowsDirect
                                        : &DrawRows;
    const PainterFetchRoutine fetch = ChooseFetch(sb, transformed, smooth, paths);
    if (!fetch)
        return 1;

    c->ColourParam = r->ColourParam;
    PainterColourRoutine colour = nullptr;
    if (colourByte) {
        if (colourByte == 0x89)
            flags |= PaintAlpha;
        const std::uint32_t index = colourByte & 0x7F;
        if (index < 16)
            colour = (paths.mmx ? ColourOperationsSSE : ColourOperationsPlain)[index];
    }

    PainterWriteRoutine write;
    MakeFadeTables(c, t);
    if (!blendByte) {
        // An active colour operation applies the transparency itself.
        write = ChooseWrite(db, flags, t > 0 && !colour, paths);
    } else {
        const std::uint32_t index = blendByte & 0x7F;
        if (index >= 16)
            return 1;
        if (t > 0 && !colour) {
            // The source fades in; before a multiply it fades toward white.
            if (index == BlendMultiply)
                colour = paths.mmx ? &ColourScaleInverseSSE : &ColourScaleInversePlain;
            else
                colour = paths.mmx ? &ColourScaleSSE : &ColourScalePlain;
        }
        const PainterWriteRoutine* table =
            db == 32  ? (paths.mmx ? BlendOperations32SSE : BlendOperations32Plain)
            : db == 8 ? BlendOperations8
                      : nullptr;
        write = table ? table[index] : nullptr;
        if (!write)
            return 1;
        // A cross-fade that keeps nothing of the destination writes the source as it is.
        if (index == BlendCrossFade && t == 0 && db == 32 && !(flags & PaintDepthTest))
            write = paths.sse ? &WriteCopy32SSE : &WriteCopy32Plain;
    }

    c->EffectiveFlags = flags;
    c->FetchOp = fetch;
    c->ColourOp = colour ? colour : &ColourNothing;
    c->WriteOp = write;
    c->Draw = draw;
    if (transformed) {
        // Kept for records that read the source addressing words.
        const std::uint32_t bytes = sb / 8;
        const auto clampWord = [](std::int32_t size) {
            return static_cast<std::uint16_t>((size - 1) ^ 0x7FFF);
        };
        c->ClampWords[0] = c->ClampWords[2] = clampWord(c->SourceView.Width);
        c->ClampWords[1] = c->ClampWords[3] = clampWord(c->SourceView.Height);
        c->StrideWords[0] = c->StrideWords[1] =
            bytes | static_cast<std::uint32_t>(c->SourceView.Pitch) << 16;
        c->SourceFirstPixel[0] = c->SourceFirstPixel[1] = c->SourceView.Pixels;
    }
    return 0;
}

// ---- row loops ----

namespace {

// Fetch and colour operation into the line buffer, or the source row itself, written onto
// the destination row.
template <bool fetch> std::int32_t RowLoop(PainterContext* c) {
    const DAVImageInfo& s = c->SourceView;
    const DAVImageInfo& d = c->DestinationView;
    const DAVImageInfo& z = c->DepthView;
    for (std::int32_t y = 0; y < s.Height; ++y) {
        const std::uint32_t* line = c->LineBuffer;
        if (fetch) {
            c->FetchOp(c, ImageRow(&s, y), s.Width);
            c->ColourOp(c, s.Width);
        } else {
            line = reinterpret_cast<const std::uint32_t*>(ImageRow(&s, y));
        }
        c->WriteOp(c, line, ImageRow(&d, y),
                   z.Pixels ? reinterpret_cast<std::uint32_t*>(ImageRow(&z, y)) : nullptr, s.Width);
    }
    FinishRows();
    return 0;
}

} // namespace

std::int32_t DrawRows(PainterContext* c) {
    return RowLoop<true>(c);
}

std::int32_t DrawRowsDirect(PainterContext* c) {
    return RowLoop<false>(c);
}

// Each covered row from its left pixel to its right one (one further when the right end
// lies at or past the pixel's middle), never past the clip.
std::int32_t DrawRowsTransformed(PainterContext* c) {
    const RowSpanTable* table = c->Rows;
    const DAVImageInfo& d = c->DestinationView;
    const DAVImageInfo& z = c->DepthView;
    const std::size_t bytes = d.BitsPerPixel / 8;
    std::int64_t rowU = c->RowU, rowV = c->RowV;
    const RowSpan* span = table->Spans();
    for (std::int32_t y = table->FirstRow; y <= table->LastRow; ++y, ++span) {
        const std::int32_t left = span->Left;
        std::int32_t right = span->Right + (span->RightFraction >= 0x8000 ? 1 : 0);
        if (right > c->Clip.right)
            right = c->Clip.right;
        const std::int32_t count = right - left + 1;
        if (count > 0) {
            c->U = rowU + std::int64_t{left} * c->DuDx;
            c->V = rowV + std::int64_t{left} * c->DvDx;
            std::uint32_t* depth =
                z.Pixels ? reinterpret_cast<std::uint32_t*>(ImageRow(&z, y)) + left : nullptr;
            c->FetchOp(c, nullptr, count);
            c->ColourOp(c, count);
            c->WriteOp(c, c->LineBuffer, ImageRow(&d, y) + bytes * static_cast<std::size_t>(left),
                       depth, count);
        }
        rowU += c->DuDy;
        rowV += c->DvDy;
    }
    FinishRows();
    return 0;
}

std::int32_t DrawByConversion(PainterContext* c) {
    ConvertImageFormat(&c->DestinationView, &c->SourceView, 0);
    return 0;
}
