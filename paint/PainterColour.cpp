// Colour operations: in-place changes of the line buffer between fetch and write, and the
// transparency scaling that fades a source before a blend. P is the colour parameter, t
// the draw's transparency, A a pixel's alpha.
#include "paint/PainterSpans.h"

#include "paint/PainterPixel.h"

using namespace painterpixel;

namespace {

// op(pixel) over the line buffer.
template <typename Op> void ForEachPixel(PainterContext* c, std::int32_t count, Op op) {
    std::uint32_t* line = c->LineBuffer;
    for (std::int32_t x = 0; x < count; ++x)
        line[x] = op(line[x]);
}

// Four pixels a step, the rest through the single-pixel form.
template <typename Vector, typename Op>
void ForEachPixelSSE(PainterContext* c, std::int32_t count, Vector vector, Op op) {
    std::uint32_t* line = c->LineBuffer;
    std::int32_t x = 0;
    // The tail loop handles the last count % 4 pixels, so op has to round exactly as vector does,
    // or the end of a row would look different.
    for (; x + 4 <= count; x += 4)
        Store4(line + x, vector(Load4(line + x)));
    for (; x < count; ++x)
        line[x] = op(line[x]);
}

// The share that stays, in 256ths: transparency 0 gives 256 and 256 gives 0. At transparency 64,
// keep is 192 and a channel of 200 becomes 200 * 192 >> 8 = 150.
std::uint32_t Keep(const PainterContext* c) {
    return 256 - c->Transparency;
}

// The plain operations end with the transparency scaling through table A.
template <typename Op> void PlainThenFade(PainterContext* c, std::int32_t count, Op op) {
    // Table A has to match the current transparency before this runs; at transparency 0 it isn't
    // read.
    const std::uint8_t* table = c->TableA;
    if (c->Transparency)
        ForEachPixel(c, count, [op, table](std::uint32_t s) { return MapBytes(op(s), table); });
    else
        ForEachPixel(c, count, op);
}

// Runs the operation and the fade in one pass, computing the fade from the transparency instead of
// reading table A.
template <typename Vector, typename Op>
void FastThenFade(PainterContext* c, std::int32_t count, Vector vector, Op op) {
    if (!c->Transparency) {
        ForEachPixelSSE(c, count, vector, op);
        return;
    }
    const std::uint32_t keep = Keep(c);
    const __m128i k = _mm_set1_epi16(static_cast<short>(keep));
    ForEachPixelSSE(
        c, count, [vector, k](__m128i s) { return Fade4(vector(s), k); },
        [op, keep](std::uint32_t s) { return FadeBytes(op(s), keep); });
}

// Per 16-bit lane of each pixel: its alpha + 1, or 256 in its own alpha lane.
void PremultiplyLanes(__m128i s, __m128i& low, __m128i& high) {
    SpreadWords(_mm_srli_epi32(s, 24), low, high);
    // _mm_set_epi16 takes the highest lane first, so the -1 words land in lanes 7 and 3, the two
    // alpha lanes. The 256 placed there makes a later multiply and shift by 8 return alpha
    // unchanged.
    const __m128i lane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i one = _mm_set1_epi16(1), top = _mm_set1_epi16(256);
    low = Select(lane, top, _mm_add_epi16(low, one));
    high = Select(lane, top, _mm_add_epi16(high, one));
}

} // namespace

// Leaves the line buffer as it was fetched, without a fade either.
void ColourNothing(PainterContext*, std::int32_t) {}

// ---- plain ----

void ColourAddPlain(PainterContext* c, std::int32_t count) {
    const std::uint32_t p = c->ColourParam;
    PlainThenFade(c, count, [p](std::uint32_t s) {
        // The range 1 to 256 lets alpha 255 add the whole of P. With P 100 and A 127 the sum grows
        // by 100 * 128 >> 8 = 50.
        const std::uint32_t a = (s >> 24) + 1;
        std::uint32_t out = s & 0xFF000000;
        for (int i = 0; i < 3; ++i)
            out |= Sat(Byte(s, i) + ((Byte(p, i) * a) >> 8)) << (8 * i);
        return out;
    });
}

// Alpha is multiplied as well. The + 1 makes a source of 255 yield P itself, and the largest
// product, 256 * 255 >> 8, is 255, so no clamp is needed.
void ColourMultiplyPlain(PainterContext* c, std::int32_t count) {
    const std::uint32_t p = c->ColourParam;
    PlainThenFade(c, count, [p](std::uint32_t s) {
        std::uint32_t out = 0;
        for (int i = 0; i < 4; ++i)
            out |= (((Byte(s, i) + 1) * Byte(p, i)) >> 8) << (8 * i);
        return out;
    });
}

// The colours are weighted by the original alpha, and the fade then scales all four bytes.
void ColourPremultiplyPlain(PainterContext* c, std::int32_t count) {
    PlainThenFade(c, count, [](std::uint32_t s) {
        const std::uint32_t a = (s >> 24) + 1;
        std::uint32_t out = s & 0xFF000000;
        for (int i = 0; i < 3; ++i)
            out |= ((Byte(s, i) * a) >> 8) << (8 * i);
        return out;
    });
}

// The comparison covers all 32 bits, so a pixel with P's colours but another alpha is kept.
void ColourKeyOutPlain(PainterContext* c, std::int32_t count) {
    const std::uint32_t p = c->ColourParam;
    PlainThenFade(c, count, [p](std::uint32_t s) { return s == p ? 0 : s; });
}

// Reads table A whatever the transparency, so unlike in PlainThenFade the table must be filled for
// an opaque draw too.
void ColourScalePlain(PainterContext* c, std::int32_t count) {
    const std::uint8_t* table = c->TableA;
    ForEachPixel(c, count, [table](std::uint32_t s) { return MapBytes(s, table); });
}

// Scales each byte's distance from 255, so fading moves a pixel towards white instead of black.
void ColourScaleInversePlain(PainterContext* c, std::int32_t count) {
    const std::uint8_t* table = c->TableA;
    ForEachPixel(c, count, [table](std::uint32_t s) { return ~MapBytes(~s, table); });
}

// ---- fast: the multiply and premultiply fold the transparency in ----

void ColourAddSSE(PainterContext* c, std::int32_t count) {
    const std::uint32_t p = c->ColourParam;
    // P + 1 in the colour lanes, 0 in the alpha lane.
    const __m128i param = _mm_add_epi16(
        _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(p & 0x00FFFFFF)), _mm_setzero_si128()),
        _mm_set_epi16(0, 1, 1, 1, 0, 1, 1, 1));
    // The + 1 sits on P here and on alpha in the plain form, so results can differ by one: P 192
    // with A 3 adds 2 here, 3 there.
    const auto add = [p](std::uint32_t s) {
        const std::uint32_t a = s >> 24;
        std::uint32_t out = s & 0xFF000000;
        for (int i = 0; i < 3; ++i)
            out |= Sat(Byte(s, i) + ((a * (Byte(p, i) + 1)) >> 8)) << (8 * i);
        return out;
    };
    FastThenFade(
        c, count,
        [param](__m128i s) {
            __m128i low, high;
            SpreadWords(_mm_srli_epi32(s, 24), low, high);
            // Products reach 255 * 256 = 65280, which fits 16 bits only as unsigned; an arithmetic
            // shift would turn large ones negative.
            const __m128i added = _mm_packus_epi16(_mm_srli_epi16(_mm_mullo_epi16(low, param), 8),
                                                   _mm_srli_epi16(_mm_mullo_epi16(high, param), 8));
            return _mm_adds_epu8(s, added);
        },
        add);
}

void ColourMultiplySSE(PainterContext* c, std::int32_t count) {
    // Every channel of P faded by the transparency first, then s (P' + 1) / 256.
    const std::uint32_t keep = Keep(c);
    std::uint32_t factors[4];
    // Factors run from 1 to 256. P 200 at keep 128 gives 101, and a source of 255 then becomes 255
    // * 101 >> 8 = 100.
    for (int i = 0; i < 4; ++i)
        factors[i] = ((Byte(c->ColourParam, i) * keep) >> 8) + 1;
    const __m128i f = _mm_set_epi16(static_cast<short>(factors[3]), static_cast<short>(factors[2]),
                                    static_cast<short>(factors[1]), static_cast<short>(factors[0]),
                                    static_cast<short>(factors[3]), static_cast<short>(factors[2]),
                                    static_cast<short>(factors[1]), static_cast<short>(factors[0]));
    ForEachPixelSSE(
        c, count, [f](__m128i s) { return ScaleBytes(s, f, f); },
        [&factors](std::uint32_t s) {
            std::uint32_t out = 0;
            for (int i = 0; i < 4; ++i)
                out |= ((Byte(s, i) * factors[i]) >> 8) << (8 * i);
            return out;
        });
}

void ColourPremultiplySSE(PainterContext* c, std::int32_t count) {
    // Every channel faded first, then the colours times the unfaded A + 1.
    const std::uint32_t keep = Keep(c);
    const __m128i k = _mm_set1_epi16(static_cast<short>(keep));
    ForEachPixelSSE(
        c, count,
        [k](__m128i s) {
            __m128i low, high;
            // Takes the lanes from s before the fade. Colour 200 with A 127 at keep 128 fades to
            // 100, then 100 * 128 >> 8 = 50; the faded alpha 63 would give 25, applying the
            // transparency twice.
            PremultiplyLanes(s, low, high);
            return ScaleBytes(Fade4(s, k), low, high);
        },
        [keep](std::uint32_t s) {
            const std::uint32_t a = (s >> 24) + 1, faded = FadeBytes(s, keep);
            std::uint32_t out = faded & 0xFF000000;
            for (int i = 0; i < 3; ++i)
                out |= ((Byte(faded, i) * a) >> 8) << (8 * i);
            return out;
        });
}

void ColourKeyOutSSE(PainterContext* c, std::int32_t count) {
    const std::uint32_t p = c->ColourParam;
    const __m128i key = _mm_set1_epi32(static_cast<int>(p));
    // Equal pixels compare to all ones, and andnot inverts that mask, so they become 0 while the
    // others pass unchanged.
    FastThenFade(
        c, count, [key](__m128i s) { return _mm_andnot_si128(_mm_cmpeq_epi32(s, key), s); },
        [p](std::uint32_t s) { return s == p ? 0 : s; });
}

// Needs only the transparency, not table A, unlike ColourScalePlain.
void ColourScaleSSE(PainterContext* c, std::int32_t count) {
    const std::uint32_t keep = Keep(c);
    const __m128i k = _mm_set1_epi16(static_cast<short>(keep));
    ForEachPixelSSE(
        c, count, [k](__m128i s) { return Fade4(s, k); },
        [keep](std::uint32_t s) { return FadeBytes(s, keep); });
}

void ColourScaleInverseSSE(PainterContext* c, std::int32_t count) {
    const std::uint32_t keep = Keep(c);
    const __m128i k = _mm_set1_epi16(static_cast<short>(keep));
    // XOR with all ones turns each byte x into 255 - x. At keep 128, 155 becomes 100, fades to 50
    // and returns as 205.
    const __m128i ones = _mm_set1_epi32(-1);
    ForEachPixelSSE(
        c, count,
        [k, ones](__m128i s) { return _mm_xor_si128(Fade4(_mm_xor_si128(s, ones), k), ones); },
        [keep](std::uint32_t s) { return ~FadeBytes(~s, keep); });
}

// Indexes without an operation are empty: such a request draws as with no colour operation.
const PainterColourRoutine ColourOperationsPlain[16] = {
    &ColourAddPlain,
    nullptr,
    &ColourMultiplyPlain,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &ColourPremultiplyPlain,
    &ColourKeyOutPlain,
};

// Positions must agree with the plain table and the ColourAdd to ColourKeyOut indexes: 0, 2, 8 and
// 9. The unlisted entries 10 to 15 are null. The scale routines have no index, so an operation
// number can't select them.
const PainterColourRoutine ColourOperationsSSE[16] = {
    &ColourAddSSE, nullptr, &ColourMultiplySSE,    nullptr,          nullptr, nullptr,
    nullptr,       nullptr, &ColourPremultiplySSE, &ColourKeyOutSSE,
};
