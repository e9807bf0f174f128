// The span drivers: walk the primitive's span list row by row, set up each row's span
// state (ends, colour steps, texture and depth row values, row pointers) and run the
// chosen stages. The two sets differ in the colour-step arithmetic and in how a missing
// depth buffer is handled.
#include "render/SpanLanes.h"
#include "render/SpanStages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

constexpr std::int32_t kFullStep = 0x8000; // the multiplier of a one-pixel span
constexpr std::int16_t kSSEColourBias = span_lanes::kColourBias;
constexpr std::uint32_t kFractionMask = 0xFFFF;
constexpr int kTableSpans = 256;
constexpr std::int32_t kRowsAhead = 1;

// 2^30 / n, so that spans shorter than the table need no division.
constexpr auto kReciprocals = [] {
    std::array<std::uint32_t, kTableSpans> table{};
    for (int n = 1; n < kTableSpans; ++n)
        table[n] = (1u << 30) / std::uint32_t(n);
    return table;
}();

std::int16_t Saturate16(std::int32_t v) {
    return std::int16_t(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}

// The processor's conversion: out of range (or NaN) gives the integer indefinite value.
std::int32_t RoundToInt32(float v) {
    if (!(std::fabs(v) < 2147483648.0f))
        return INT32_MIN;
    return std::int32_t(std::lrintf(v));
}

std::int16_t ColourStep(int left, int right, std::int32_t multiplier) {
    return std::int16_t(((right - left) * multiplier) >> 8);
}

template <RenderPath P> void LoadSpan(RendererSpanState& s, const RowSpan& row, bool normals) {
    s.Left = row.Left;
    s.Right = row.Right;
    s.LeftFraction = row.LeftFraction & kFractionMask;
    s.RightFraction = row.RightFraction & kFractionMask;
    s.PairStart = row.Left & ~1;
    s.PairEnd = ((row.Right + 1) & ~1) + (P == RenderPath::SSE ? 2 : 0);
    if (normals) {
        std::copy_n(row.LeftNormal, 4, s.LeftNormal);
        std::copy_n(row.RightNormal, 4, s.RightNormal);
    }
}

void ColoursX87(RendererSpanState& s, const RowSpan& row) {
    const std::int32_t n = s.Right - s.Left + 1;
    const std::int32_t m = n > 0 ? std::int32_t(std::uint32_t(kFullStep) / std::uint32_t(n)) : 0;
    for (int c = 0; c < 3; ++c) {
        s.StepA[c] = ColourStep(row.LeftColours[c], row.RightColours[c], m);
        s.StepB[c] = ColourStep(row.LeftColours[4 + c], row.RightColours[4 + c], m);
        s.AccumulatorA[c] = std::int16_t(row.LeftColours[c] * 128);
        s.AccumulatorB[c] = std::int16_t(row.LeftColours[4 + c] * 128);
    }
}

// Pixels between the two edges, fractions included, truncated.
std::int32_t SpanWidthSSE(std::int32_t left, std::uint32_t leftFraction, std::int32_t right,
                          std::uint32_t rightFraction) {
    const std::int64_t width16 = (std::int64_t(right) - left) * 65536 +
                                 std::int64_t(rightFraction) - std::int64_t(leftFraction);
    return std::int32_t(width16 / 65536) + 1;
}

std::int32_t MultiplierSSE(std::int32_t n) {
    if (n <= 0)
        return 0;
    if (n < kTableSpans)
        return std::int32_t(kReciprocals[n] >> 15);
    return RoundToInt32(32768.0f / float(n));
}

// A row's colour steps and starting accumulators: colour A in the low four lanes, B in
// the high four.
struct ColourLanes {
    __m128i step, start;
};

// The accumulator starts where the left edge lies, a fraction of a step before the pixel.
ColourLanes ColourLanesScalar(const RowSpan& row, std::uint32_t leftFraction, std::int32_t m,
                              bool preStep) {
    const std::int32_t half = std::int32_t(leftFraction >> 1);
    alignas(16) std::int16_t steps[8], starts[8];
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 2; ++k) {
            const int left = row.LeftColours[4 * k + c], right = row.RightColours[4 * k + c];
            const std::int16_t step = ColourStep(left, right, m);
            const std::int32_t pre = preStep ? ((step * half) >> 16) * 2 : 0;
            steps[4 * k + c] = step;
            starts[4 * k + c] = Saturate16(left * 128 - kSSEColourBias - pre);
        }
    }
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(steps)),
            _mm_load_si128(reinterpret_cast<const __m128i*>(starts))};
}

// The same in eight 16-bit lanes. For 0 <= m <= 2^15 the products (right - left) * m fit
// 24 bits, so the steps need no saturation; the pre-step, at most half a step twice, fits
// 16 bits too.
[[gnu::always_inline]] inline ColourLanes ColourLanesSSE(const RowSpan& row,
                                                         std::uint32_t leftFraction,
                                                         std::int32_t m, bool preStep) {
    if (m < 0 || m > kFullStep) [[unlikely]]
        return ColourLanesScalar(row, leftFraction, m, preStep);
    const __m128i zero = _mm_setzero_si128();
    const __m128i left =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.LeftColours)), zero);
    const __m128i right = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.RightColours)), zero);
    const __m128i d = _mm_sub_epi16(right, left);
    // d * m = d * (m >> 1) + d * (m - (m >> 1)), each factor within 16 bits, in one
    // multiply-add of 16-bit pairs.
    const std::int32_t halfM = m >> 1;
    const __m128i halves = _mm_set1_epi32(halfM | ((m - halfM) << 16));
    const __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi16(d, d), halves);
    const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi16(d, d), halves);
    const __m128i step = _mm_packs_epi32(_mm_srai_epi32(p0, 8), _mm_srai_epi32(p1, 8));
    __m128i start = _mm_sub_epi16(_mm_slli_epi16(left, 7), _mm_set1_epi16(kSSEColourBias));
    if (preStep) {
        const __m128i pre =
            _mm_mulhi_epi16(step, _mm_set1_epi16(std::int16_t(leftFraction >> 1)));
        start = _mm_subs_epi16(start, _mm_add_epi16(pre, pre));
    }
    return {step, start};
}

void ColoursSSE(RendererSpanState& s, const RowSpan& row, std::int32_t m, bool preStep) {
    const ColourLanes c = ColourLanesSSE(row, s.LeftFraction, m, preStep);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.StepA), c.step);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.StepB), _mm_unpackhi_epi64(c.step, c.step));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.AccumulatorA), c.start);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.AccumulatorB),
                     _mm_unpackhi_epi64(c.start, c.start));
}

void ColoursFoggedPlaneSSE(RendererSpanState& s, const RowSpan& row) {
    const std::int32_t n = s.Right - s.Left;
    ColoursSSE(s, row, n == 0 ? kFullStep : RoundToInt32(32768.0f / float(n + 1)), false);
}

// Row y's depth value from row 0's, whichever band draws the row.
double RowDepthAt(const SpanGradients& g, std::int32_t y) {
    return g.OriginQ + double(y) * g.DqDyPrecise;
}

// Row y's depth and (when read) texture values, from those at row 0: stepping from the
// span list's first row would round differently in each band that starts a primitive
// lower down.
void SetRowValues(RendererSpanState& s, std::int32_t y, bool texture) {
    const SpanGradients& g = s.Gradients;
    s.RowQPrecise = RowDepthAt(g, y);
    s.RowQ = float(s.RowQPrecise);
    if (!texture)
        return;
    s.RowUPrecise = g.OriginU + double(y) * g.DuDyPrecise;
    s.RowVPrecise = g.OriginV + double(y) * g.DvDyPrecise;
    s.RowU = float(s.RowUPrecise);
    s.RowV = float(s.RowVPrecise);
}

enum class Colours { X87, SSE, FoggedPlaneSSE };

// Inlined where it is used: a routine that only prefetches has no effects the compiler
// keeps calls for.
[[gnu::always_inline]] inline void PrefetchEnds(const RendererSpanState& s, std::ptrdiff_t y,
                                                const RowSpan& row) {
    const char* colour = reinterpret_cast<const char*>(s.ColourBase + y * s.ColourPitch);
    _mm_prefetch(colour + 4 * std::ptrdiff_t{row.Left}, _MM_HINT_T0);
    _mm_prefetch(colour + 4 * std::ptrdiff_t{row.Right}, _MM_HINT_T0);
    if (s.DepthBase) {
        const char* depth = reinterpret_cast<const char*>(s.DepthBase + y * s.DepthPitch);
        _mm_prefetch(depth + 4 * std::ptrdiff_t{row.Left}, _MM_HINT_T0);
        _mm_prefetch(depth + 4 * std::ptrdiff_t{row.Right}, _MM_HINT_T0);
    }
}

// The common row loop; perRow runs the stages of one span.
template <class PerRow>
std::int32_t RunRows(RendererContext* context, Colours colours, PerRow&& perRow) {
    RendererSpanState& s = context->Span;
    const RowSpanTable* table = context->Painter.Rows;
    if (!table || !context->SpanPixels || !s.ColourBase)
        return 0;
    const RowSpan* row = table->Spans();
    const bool full = !s.ShadedRowsOnly;
    for (std::int32_t y = table->FirstRow; y <= table->LastRow; ++y, ++row) {
        // The target pixels at both ends of the next span are asked for now, so that they
        // are in the cache by the time the write stage reads them.
        if (y + kRowsAhead <= table->LastRow)
            PrefetchEnds(s, y + kRowsAhead, row[kRowsAhead]);
        s.RowY = y;
        SetRowValues(s, y, full);
        s.DestinationRow = reinterpret_cast<std::uint32_t*>(s.ColourBase + y * s.ColourPitch);
        s.DepthRow = reinterpret_cast<std::uint32_t*>(s.DepthBase + y * s.DepthPitch);
        if (colours == Colours::X87)
            LoadSpan<RenderPath::X87>(s, *row, full);
        else
            LoadSpan<RenderPath::SSE>(s, *row, full);
        if (colours == Colours::X87)
            ColoursX87(s, *row);
        else if (colours == Colours::SSE)
            ColoursSSE(s, *row,
                       MultiplierSSE(SpanWidthSSE(s.Left, s.LeftFraction, s.Right, s.RightFraction)),
                       true);
        else
            ColoursFoggedPlaneSSE(s, *row);
        perRow();
    }
    return 0;
}

// The plain shade stage and the opaque write stage in one pass a row, without the span
// pixel buffer: four pixels from the pair start at a time are coloured, given their depths
// and stored where nearer. Colours and depths are stepped as the two stages step them, so
// the bytes are theirs. Most spans of a detailed mesh end within their first four pixels:
// a block holding a span end stores its own pixels through a lane mask, reading and
// rewriting the others unchanged, where all four lie within the clip's columns (the rows
// of the clip are this drawing's alone); only blocks at the clip's sides go pixel by pixel.
std::int32_t DrawShadedOpaqueRows(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    const RowSpanTable* table = context->Painter.Rows;
    if (!table || !context->SpanPixels || !s.ColourBase)
        return 0;
    const SpanGradients& g = s.Gradients;
    const std::ptrdiff_t colourPitch = s.ColourPitch, depthPitch = s.DepthPitch;
    const float dq = g.DqDx;
    const __m128 pairStep = _mm_setr_ps(2 * dq, 2 * dq, 0, 0), scale = _mm_set1_ps(g.DepthScale);
    const RECT& clip = context->Painter.Clip;
    const std::int32_t blockLeft = clip.left, blockRight = std::int32_t(clip.right) - 3;
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const RowSpan* row = table->Spans();
    const std::int32_t lastRow = table->LastRow;
    std::uint8_t* colourRow = s.ColourBase + std::ptrdiff_t{table->FirstRow} * colourPitch;
    std::uint8_t* depthRowBytes = s.DepthBase + std::ptrdiff_t{table->FirstRow} * depthPitch;
    for (std::int32_t y = table->FirstRow; y <= lastRow;
         ++y, ++row, colourRow += colourPitch, depthRowBytes += depthPitch) {
        if (y + kRowsAhead <= lastRow) {
            const RowSpan& next = row[kRowsAhead];
            const char* colourAhead = reinterpret_cast<const char*>(colourRow + colourPitch);
            const char* depthAhead = reinterpret_cast<const char*>(depthRowBytes + depthPitch);
            _mm_prefetch(colourAhead + 4 * std::ptrdiff_t{next.Left}, _MM_HINT_T0);
            _mm_prefetch(colourAhead + 4 * std::ptrdiff_t{next.Right}, _MM_HINT_T0);
            _mm_prefetch(depthAhead + 4 * std::ptrdiff_t{next.Left}, _MM_HINT_T0);
            _mm_prefetch(depthAhead + 4 * std::ptrdiff_t{next.Right}, _MM_HINT_T0);
        }
        const std::int32_t left = row->Left, right = row->Right;
        const std::uint32_t leftFraction = row->LeftFraction & kFractionMask;
        const std::int32_t pairStart = left & ~1;
        const std::int32_t first = span_lanes::FirstOpaqueColumn(left, leftFraction);
        const std::int32_t width =
            SpanWidthSSE(left, leftFraction, right, row->RightFraction & kFractionMask);
        const ColourLanes c = ColourLanesSSE(*row, leftFraction, MultiplierSSE(width), true);
        // Colour B (what the opaque write stores) of two neighbouring pixels a register,
        // from the pair start: a step back when the span starts at an odd pixel.
        const __m128i acc = _mm_sub_epi16(
            c.start, _mm_and_si128(c.step, _mm_set1_epi16(std::int16_t(-(left & 1)))));
        const __m128i twoSteps = _mm_add_epi16(c.step, c.step);
        const __m128i pairColourStep = _mm_unpackhi_epi64(twoSteps, twoSteps);
        const __m128i quadStep = _mm_add_epi16(pairColourStep, pairColourStep);
        __m128i pair = _mm_unpackhi_epi64(acc, _mm_add_epi16(acc, c.step));
        span_lanes::PairDepths depths(float(RowDepthAt(g, y)), dq, pairStep, scale, pairStart);
        auto* destination = reinterpret_cast<std::uint32_t*>(colourRow);
        auto* depthRow = reinterpret_cast<std::uint32_t*>(depthRowBytes);
        // The lanes of a block at x that are the span's own: first - x <= k <= right - x.
        const __m128i beforeFirst = _mm_set1_epi32(first - 1),
                      afterRight = _mm_set1_epi32(right + 1);
        // The next four pixels' colours and depths, from the pair start on.
        const auto nextBlock = [&](__m128i& colour, __m128i& z) {
            colour = _mm_packus_epi16(span_lanes::ReadColours(pair),
                                      span_lanes::ReadColours(_mm_add_epi16(pair, pairColourStep)));
            pair = _mm_add_epi16(pair, quadStep);
            z = _mm_castps_si128(depths.Four());
        };
        // A block holding an end of the span: only the span's own pixels change.
        const auto endBlock = [&](std::int32_t x, __m128i colour, __m128i z) {
            if (x >= blockLeft && x <= blockRight) {
                const __m128i at = _mm_add_epi32(_mm_set1_epi32(x), lanes);
                span_lanes::StoreNearer(destination, depthRow, x, z, colour,
                                        _mm_and_si128(_mm_cmpgt_epi32(at, beforeFirst),
                                                      _mm_cmplt_epi32(at, afterRight)));
                return;
            }
            // At the clip's sides only the span's own pixels are read or written.
            alignas(16) std::uint32_t zs[4], colours[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(zs), z);
            _mm_store_si128(reinterpret_cast<__m128i*>(colours), colour);
            for (std::int32_t k = std::max(first - x, 0), end = std::min(right - x, 3); k <= end;
                 ++k) {
                if (std::int32_t(zs[k]) < std::int32_t(depthRow[x + k])) {
                    destination[x + k] = colours[k];
                    depthRow[x + k] = zs[k];
                }
            }
        };
        // The first pixel drawn lies within the first block (first - pair start <= 2), so
        // only the first block can hold the left end: then whole blocks, then the right end.
        std::int32_t x = pairStart;
        __m128i colour, z;
        if (x <= right && (x < first || x + 3 > right)) {
            nextBlock(colour, z);
            endBlock(x, colour, z);
            x += 4;
        }
        for (; x + 3 <= right; x += 4) {
            nextBlock(colour, z);
            span_lanes::StoreNearer(destination, depthRow, x, z, colour);
        }
        if (x <= right) {
            nextBlock(colour, z);
            endBlock(x, colour, z);
        }
    }
    return 0;
}

void RunSourceAndWrite(RendererContext* context) {
    context->SpanStages[0](context);
    context->SpanStages[1](context);
}

void RunAllStages(RendererContext* context) {
    RunSourceAndWrite(context);
    if (context->SpanStages[2])
        context->SpanStages[2](context);
}

// Pixels pair start .. pair end + 1 of the current depth row, which must be the own row.
void FillFarDepth(RendererSpanState& s) {
    std::fill(s.DepthRow + s.PairStart, s.DepthRow + s.PairEnd + 2, FarDepth);
}

bool OnOwnRow(const RendererSpanState& s) {
    return s.DepthPitch == 0;
}

// The stages see a copy of the depth row in the own row; only pixels inside the row are
// copied, so a span at the last column never reads past it. Without a depth buffer there
// is nothing to keep, and the own row is refilled as by the other drivers.
void DrawOnDepthCopy(RendererContext* context) {
    RendererSpanState& s = context->Span;
    std::uint32_t* real = s.DepthRow;
    std::uint32_t* copy = context->OwnDepthRow;
    const std::int32_t last = std::min(s.PairEnd + 1, s.RowWidth - 1);
    if (real == copy)
        FillFarDepth(s);
    else if (last >= s.PairStart)
        std::memcpy(copy + s.PairStart, real + s.PairStart,
                    std::size_t(last - s.PairStart + 1) * sizeof(std::uint32_t));
    s.DepthRow = copy;
    RunSourceAndWrite(context);
    s.DepthRow = real;
}

// Fog by depth: 0 leaves the colour, 256 or more (negatives too) gives the fog colour.
void FogPixelX87(std::uint8_t* colour, std::int32_t f, const std::uint16_t* fog) {
    if (f == 0)
        return;
    for (int c = 0; c < 3; ++c) {
        if (std::uint32_t(f) >= 256) {
            colour[c] = std::uint8_t(fog[c]);
            continue;
        }
        const std::int32_t w = (256 - f) >> 1;
        colour[c] = std::uint8_t(std::int16_t(fog[c] + (((colour[c] - fog[c]) * w) >> 7)));
    }
}

void FogPixelSSE(std::uint8_t* colour, std::int32_t f, const std::uint16_t* fog) {
    const std::uint16_t limited = std::min<std::uint16_t>(std::uint16_t(Saturate16(f)), 256);
    const std::int32_t w = limited >> 1;
    for (int c = 0; c < 4; ++c) {
        const std::int32_t fogChannel = c < 3 ? fog[c] : 0;
        colour[c] =
            std::uint8_t(std::clamp(colour[c] + (((fogChannel - colour[c]) * w) >> 7), 0, 255));
    }
}

template <RenderPath P> void FogSpan(RendererContext* context) {
    const RendererSpanState& s = context->Span;
    const float density = s.FogDensity;
    if (density == 0.0f)
        return;
    auto* pairs = reinterpret_cast<SpanPixelPair*>(context->SpanPixels);
    const std::int32_t count = (s.PairEnd - s.PairStart) / 2 + 1;
    for (std::int32_t p = 0; p < count; ++p) {
        for (int half = 0; half < 2; ++half) {
            const float depth = std::bit_cast<float>(pairs[p].Depth[half]);
            const std::int32_t f = RoundToInt32(depth * density);
            auto* colour = reinterpret_cast<std::uint8_t*>(&pairs[p].Result[half]);
            if constexpr (P == RenderPath::SSE)
                FogPixelSSE(colour, f, s.FogColour);
            else
                FogPixelX87(colour, f, s.FogColour);
        }
    }
}

} // namespace

namespace span_x87 {

// Without a depth buffer the own row is refilled, so depth-testing stages always pass.
std::int32_t DrawSpans(RendererContext* context) {
    return RunRows(context, Colours::X87, [context] {
        if (OnOwnRow(context->Span))
            FillFarDepth(context->Span);
        RunAllStages(context);
    });
}

std::int32_t DrawSpansPlain(RendererContext* context) {
    return RunRows(context, Colours::X87, [context] { RunSourceAndWrite(context); });
}

std::int32_t DrawSpansKeepDepth(RendererContext* context) {
    return RunRows(context, Colours::X87, [context] { DrawOnDepthCopy(context); });
}

std::int32_t DrawFoggedPlane(RendererContext* context) {
    return RunRows(context, Colours::X87, [context] {
        if (OnOwnRow(context->Span))
            FillFarDepth(context->Span);
        context->SpanStages[0](context);
        FogSpan<RenderPath::X87>(context);
        context->SpanStages[1](context);
    });
}

} // namespace span_x87

namespace span_sse {

std::int32_t DrawSpans(RendererContext* context) {
    if (context->Span.ShadeWriteOpaque)
        return DrawShadedOpaqueRows(context);
    return RunRows(context, Colours::SSE, [context] { RunAllStages(context); });
}

std::int32_t DrawSpansPlain(RendererContext* context) {
    return RunRows(context, Colours::SSE, [context] { RunSourceAndWrite(context); });
}

std::int32_t DrawSpansKeepDepth(RendererContext* context) {
    return RunRows(context, Colours::SSE, [context] { DrawOnDepthCopy(context); });
}

// Only surfaces without depth reach this driver, so the refill acts on the own row. It
// comes before the span, so that the first span of a primitive does not test against
// what an earlier primitive left there.
std::int32_t DrawSpansResetDepth(RendererContext* context) {
    return RunRows(context, Colours::SSE, [context] {
        if (OnOwnRow(context->Span))
            FillFarDepth(context->Span);
        RunSourceAndWrite(context);
    });
}

std::int32_t DrawFoggedPlane(RendererContext* context) {
    return RunRows(context, Colours::FoggedPlaneSSE, [context] {
        context->SpanStages[0](context);
        FogSpan<RenderPath::SSE>(context);
        context->SpanStages[1](context);
    });
}

} // namespace span_sse

void PrefetchFirstRows(const RendererContext* context) {
    const RendererSpanState& s = context->Span;
    const RowSpanTable* table = context->Painter.Rows;
    if (!table || !s.ColourBase)
        return;
    for (std::int32_t k = 0; k <= kRowsAhead && table->FirstRow + k <= table->LastRow; ++k)
        PrefetchEnds(s, table->FirstRow + k, table->Spans()[k]);
}

const std::array<SpanDriver, DrawCodeCount> X87SpanDrivers = {
    &DrawNothingRoutine, &span_x87::DrawSpans, &span_x87::DrawSpansPlain,
    &span_x87::DrawSpansKeepDepth, &span_x87::DrawSpans};
const std::array<SpanDriver, DrawCodeCount> SSESpanDrivers = {
    &DrawNothingRoutine, &span_sse::DrawSpans, &span_sse::DrawSpansPlain,
    &span_sse::DrawSpansKeepDepth, &span_sse::DrawSpansResetDepth};
