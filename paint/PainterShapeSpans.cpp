// The span routines of shapes, the fill and outline row walks, and the choice among them.
#include "image/DAVImageFormat.h"
#include "paint/PainterShapes.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace {

// Draws the shapes held in the context's row table. ChooseShapeRoutines sets up a view of the
// whole destination, then picks a fill, an outline and a span routine from the effective flags and
// prepares the colour values or tables they read. The fill and outline walks later go from
// FirstRow to LastRow and pass inclusive column ranges to a span routine, stopping at the first
// one that reports failure. The choice has to run before a walk, and spans must already be
// clipped, because nothing here checks columns against the image.
constexpr int kSpanDrawn = 0;
constexpr int kSpanUnsupported = 1;

std::int32_t DestinationBits(const PainterContext* c) {
    return static_cast<std::int32_t>(c->DestinationView.BitsPerPixel);
}

bool HasAlphaChannel(const DAVImageInfo& image) {
    return image.BitsPerPixel == 32 && (image.Format & ImageFlagAlpha);
}

std::uint8_t ColourByte(std::uint32_t colour, int index) {
    return static_cast<std::uint8_t>(colour >> (8 * index));
}

// The leftmost pixel is the high bit of its byte: x = 10 gives byte 1 and mask 0x80 >> 2 = 0x20.
void PlainSpan1(std::uint8_t* row, std::int32_t left, std::int32_t right, bool set) {
    for (std::int32_t x = left; x <= right; ++x) {
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = set ? row[x >> 3] | bit : row[x >> 3] & ~bit;
    }
}

// One blended pixel of a 24- or 32-bit destination.
void BlendPixel(const PainterContext* c, std::uint8_t* p, bool alphaChannel) {
    // The limit of 255 matters when a colour byte exceeds its alpha: alpha 128 and colour 200 over
    // 255 give 127 + 200 = 327.
    for (int i = 0; i < 3; ++i)
        p[i] = static_cast<std::uint8_t>(
            std::min<std::uint32_t>(255, c->TableA[p[i]] + c->FillColour[i]));
    if (alphaChannel)
        p[3] = static_cast<std::uint8_t>(255 - c->TableA[255 - p[3]]);
}

std::uint8_t* RowOf(PainterContext* c, std::int32_t y) {
    return ImageRow(&c->DestinationView, y);
}

// The two pieces of an outline row between the previous row's ends and its own.
void OutlineRow(PainterContext* c, std::uint8_t* row, const RowSpan& span, const RowSpan& previous,
                bool last, int& result) {
    // The last row closes the shape, so it is drawn across and widened to meet the row above:
    // after 10..20, a last row of 13..17 draws 11..19.
    if (last) {
        result = c->FillSpanOp(c, row, std::min(span.Left, previous.Left + 1),
                               std::max(span.Right, previous.Right - 1));
        return;
    }
    // Each piece bridges the sideways step from the row above, leaving no gap on shallow edges. A
    // left end moving from 10 to 6 draws 6..9, from 10 to 14 draws 11..14, and an unmoved end
    // draws one pixel.
    const std::int32_t leftStart = std::min(span.Left, previous.Left + 1);
    const std::int32_t leftEnd = std::max(span.Left, previous.Left - 1);
    const std::int32_t rightStart = std::min(span.Right, previous.Right + 1);
    const std::int32_t rightEnd = std::max(span.Right, previous.Right - 1);
    // Pieces that meet are drawn as one span, since blending or contrast applied twice to a shared
    // pixel would change it twice.
    if (rightStart <= leftEnd) {
        result = c->FillSpanOp(c, row, leftStart, rightEnd);
        return;
    }
    result = c->FillSpanOp(c, row, leftStart, leftEnd);
    if (result == kSpanDrawn)
        result = c->FillSpanOp(c, row, rightStart, rightEnd);
}

// The fill's rows through one span routine; stops at the first span that fails.
void FillRowsWith(PainterContext* c, PainterFillSpanRoutine span) {
    const RowSpan* s = c->Rows->Spans();
    for (std::int32_t y = c->Rows->FirstRow; y <= c->Rows->LastRow; ++y, ++s)
        if (span(c, RowOf(c, y), s->Left, s->Right) != kSpanDrawn)
            return;
}

bool ContrastDepth(const PainterContext* c) {
    return DestinationBits(c) == 24 || DestinationBits(c) == 32;
}

void ChooseBlended(PainterContext* c) {
    // Transparency 0 keeps the colour whole and 256 or more makes it vanish. At 64, f is 192 and a
    // byte of 200 becomes 150.
    const std::uint32_t f = 256 - std::min<std::uint32_t>(c->Transparency, 256);
    for (int i = 0; i < 4; ++i)
        c->FillColour[i] = (ColourByte(c->ColourParam, i) * f) >> 8;
    // Uses the alpha already faded above, so this loop must come second. A faded alpha of 0 makes
    // the table the identity.
    for (std::uint32_t i = 0; i < 256; ++i)
        c->TableA[i] = static_cast<std::uint8_t>((i * (256 - c->FillColour[3])) >> 8);
    // The processor word the original's fast fill asked for.
    const bool fast = DestinationBits(c) == 32 && (GetEnabledProcessorBits() & KMW_PROCESSOR_MMX);
    // Only the fill has a fast form. FillSpanOp stays the plain routine because the outline walk
    // calls it.
    c->FillShape = fast ? &FillShapeBlended32SSE2 : &FillShapeRows;
    c->OutlineShape = &OutlineShapeRows;
    c->FillSpanOp = &FillSpanBlended;
}

void ChooseContrast(PainterContext* c) {
    std::uint8_t* tables[3] = {c->TableA, c->TableB, c->TableC};
    for (int i = 0; i < 3; ++i) {
        const std::int32_t channel = ColourByte(c->ColourParam, i);
        // Stretches 0..255 to 0..256: 127 stays, 128 becomes 129 and 255 becomes 256.
        MakeToneTable(tables[i], channel + (channel >> 7), ToneContrast);
    }
    c->FillShape = &FillShapeContrast;
    c->OutlineShape = &OutlineShapeContrast;
    c->FillSpanOp = &FillSpanContrast;
}

} // namespace

// The colour is stored without conversion: shallower depths take its low bytes, or its lowest bit
// at 1 bit per pixel. An empty span counts as drawn.
int FillSpanPlain(PainterContext* c, std::uint8_t* row, std::int32_t left, std::int32_t right) {
    const std::uint32_t colour = c->ColourParam;
    switch (DestinationBits(c)) {
    case 32:
        if (left <= right)
            std::fill_n(reinterpret_cast<std::uint32_t*>(row) + left, right - left + 1, colour);
        return kSpanDrawn;
    case 24:
        for (std::int32_t x = left; x <= right; ++x)
            std::memcpy(row + std::ptrdiff_t(x) * 3, &colour, 3);
        return kSpanDrawn;
    case 16:
        for (std::int32_t x = left; x <= right; ++x)
            std::memcpy(row + std::ptrdiff_t(x) * 2, &colour, 2);
        return kSpanDrawn;
    case 8:
        // Without this test an empty span's negative length would turn into a huge size_t.
        if (left <= right)
            std::memset(row + left, ColourByte(colour, 0), std::size_t(right - left) + 1);
        return kSpanDrawn;
    case 1:
        PlainSpan1(row, left, right, colour & 1);
        return kSpanDrawn;
    default:
        return kSpanUnsupported;
    }
}

int FillSpanBlended(PainterContext* c, std::uint8_t* row, std::int32_t left, std::int32_t right) {
    const std::int32_t bits = DestinationBits(c);
    if (bits != 24 && bits != 32)
        return kSpanUnsupported;
    const bool alpha = HasAlphaChannel(c->DestinationView);
    const std::ptrdiff_t step = bits / 8;
    for (std::int32_t x = left; x <= right; ++x)
        BlendPixel(c, row + x * step, alpha);
    return kSpanDrawn;
}

int FillSpanBlended32SSE2(PainterContext* c, std::uint8_t* row, std::int32_t left,
                          std::int32_t right) {
    if (DestinationBits(c) != 32)
        return kSpanUnsupported;
    const bool alpha = HasAlphaChannel(c->DestinationView);
    // The weight is at most 256, so a product reaches 255 * 256 = 65280 and still fits an unsigned
    // 16-bit lane.
    const auto weight = static_cast<short>(256 - c->FillColour[3]);
    const __m128i k = _mm_set1_epi16(weight);
    const __m128i add =
        _mm_set_epi16(0, short(c->FillColour[2]), short(c->FillColour[1]), short(c->FillColour[0]),
                      0, short(c->FillColour[2]), short(c->FillColour[1]), short(c->FillColour[0]));
    // The alpha lane works on 255 - alpha, so that one multiply serves both channels.
    const __m128i flip = alpha ? _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0) : _mm_setzero_si128();
    // Without an alpha channel the fourth byte is put back from the destination unchanged.
    const __m128i keep =
        alpha ? _mm_setzero_si128() : _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    std::int32_t x = left;
    for (; x + 3 <= right; x += 4) {
        auto* p = reinterpret_cast<__m128i*>(row + std::ptrdiff_t(x) * 4);
        const __m128i d = _mm_loadu_si128(p);
        __m128i lo = _mm_xor_si128(_mm_unpacklo_epi8(d, zero), flip);
        __m128i hi = _mm_xor_si128(_mm_unpackhi_epi8(d, zero), flip);
        // The flip is undone before the colour is added, and add is zero in the alpha lane. With
        // weight 128, alpha 0 goes 255, 127, 128. The pack below then saturates as BlendPixel
        // does.
        lo = _mm_add_epi16(_mm_xor_si128(_mm_srli_epi16(_mm_mullo_epi16(lo, k), 8), flip), add);
        hi = _mm_add_epi16(_mm_xor_si128(_mm_srli_epi16(_mm_mullo_epi16(hi, k), 8), flip), add);
        const __m128i out = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(p, _mm_or_si128(_mm_andnot_si128(keep, out), _mm_and_si128(keep, d)));
    }
    // The last one to three pixels take the scalar path, which gives the same results.
    for (; x <= right; ++x)
        BlendPixel(c, row + std::ptrdiff_t(x) * 4, alpha);
    return kSpanDrawn;
}

int FillSpanContrast(PainterContext* c, std::uint8_t* row, std::int32_t left, std::int32_t right) {
    if (!ContrastDepth(c))
        return kSpanUnsupported;
    const std::ptrdiff_t step = DestinationBits(c) / 8;
    for (std::int32_t x = left; x <= right; ++x) {
        std::uint8_t* p = row + x * step;
        p[0] = c->TableA[p[0]];
        p[1] = c->TableB[p[1]];
        p[2] = c->TableC[p[2]];
    }
    return kSpanDrawn;
}

std::int32_t ShapeNothing(PainterContext*) {
    return 0;
}

std::int32_t FillShapeRows(PainterContext* c) {
    FillRowsWith(c, c->FillSpanOp);
    return 0;
}

// Names its span routine directly, as FillSpanOp holds the plain one.
std::int32_t FillShapeBlended32SSE2(PainterContext* c) {
    if (DestinationBits(c) == 32)
        FillRowsWith(c, &FillSpanBlended32SSE2);
    return 0;
}

// Needs at least one row in the table. The first row is drawn across to close the top, and a
// single-row shape ends there.
std::int32_t OutlineShapeRows(PainterContext* c) {
    const RowSpanTable* table = c->Rows;
    const RowSpan* spans = table->Spans();
    int result = c->FillSpanOp(c, RowOf(c, table->FirstRow), spans[0].Left, spans[0].Right);
    const std::int32_t rows = table->LastRow - table->FirstRow + 1;
    for (std::int32_t i = 1; i < rows && result == kSpanDrawn; ++i)
        OutlineRow(c, RowOf(c, table->FirstRow + i), spans[i], spans[i - 1], i == rows - 1, result);
    return 0;
}

// Refuses the depth before any row is touched, whereas FillShapeRows returns 0 even when a span
// fails.
std::int32_t FillShapeContrast(PainterContext* c) {
    return ContrastDepth(c) ? FillShapeRows(c) : 1;
}

std::int32_t OutlineShapeContrast(PainterContext* c) {
    return ContrastDepth(c) ? OutlineShapeRows(c) : 1;
}

void ChooseShapeRoutines(PainterContext* c) {
    const ImageExtent whole{0, 0, c->Destination->Width, c->Destination->Height};
    // On failure the ShapeNothing routines set by BeginShape stay in place, so executing draws
    // nothing.
    if (GetSubImageView(&c->DestinationView, c->Destination, &whole) != 0)
        return;
    // Blending works on whole colour bytes, so other depths lose the alpha flag and fall through
    // to the choices below.
    if (DestinationBits(c) != 24 && DestinationBits(c) != 32)
        c->EffectiveFlags &= ~PaintAlpha;
    if (c->EffectiveFlags & PaintAlpha) {
        ChooseBlended(c);
    } else if (c->EffectiveFlags & PaintInvert) {
        ChooseContrast(c);
    } else {
        c->FillShape = &FillShapeRows;
        c->OutlineShape = &OutlineShapeRows;
        c->FillSpanOp = &FillSpanPlain;
    }
}
