// Write and blend span routines: the line buffer combined with one destination span. The
// fast forms take four pixels a step and leave the rest to the plain kernels, so both give
// the same pixels.
#include "paint/PainterSpans.h"

#include "paint/PainterPixel.h"

#include <algorithm>
#include <cstring>

using namespace painterpixel;
using davpixel::Load24;
using davpixel::Load32;
using davpixel::Store24;
using davpixel::Store32;

// Weight of a source byte s for the dodge blend, in 64ths: 16384 / (255 - s), truncated. s = 0
// gives 64, which leaves the destination as it is after the >> 6, and s = 128 gives 129, about
// double. 255 repeats the entry of 254, since its own divisor would be zero. No entry exceeds
// 16384, so DodgeHalf can hold each one in a 16-bit lane.
const std::uint32_t DodgeTable[256] = {
#define D(i) (i) < 255 ? 16384u / (255u - (i)) : 16384u
#define D8(i) D(i), D(i + 1), D(i + 2), D(i + 3), D(i + 4), D(i + 5), D(i + 6), D(i + 7)
#define D64(i)                                                                                     \
    D8(i), D8(i + 8), D8(i + 16), D8(i + 24), D8(i + 32), D8(i + 40), D8(i + 48), D8(i + 56)
    D64(0), D64(64), D64(128), D64(192)
#undef D64
#undef D8
#undef D
};

namespace {

// How the source is faded before it is combined: not at all, by looking each byte up in TableA, or
// by multiplying with a weight out of 256.
enum class Fade { None, Table, Multiply };

// The choice is made at compile time, so an instance holds one path only; keep matters to Multiply
// alone and the context to Table alone.
template <Fade fade>
std::uint32_t Faded(const PainterContext* c, std::uint32_t s, std::uint32_t keep) {
    if constexpr (fade == Fade::Table)
        return MapBytes(s, c->TableA);
    else if constexpr (fade == Fade::Multiply)
        return FadeBytes(s, keep);
    else
        return s;
}

// Over, the destination 3 or 4 bytes a pixel; optionally behind the depth test, which also
// records the depth of every opaque pixel drawn.
template <int bytes, Fade fade, bool depthTest>
void WriteOverPlain(PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                    std::uint32_t* depth, std::int32_t count) {
    const std::uint32_t value = c->DepthValue;
    // Weight out of 256, so a Transparency of 0 gives 256, the whole source.
    const std::uint32_t keep = 256 - c->Transparency;
    for (std::int32_t x = 0; x < count; ++x, dest += bytes) {
        // A stored depth below the span's own is nearer and hides the pixel; an equal one lets it
        // through. depthTest comes first, so instances without the test never read depth, which
        // may then be null.
        if (depthTest && depth[x] < value)
            continue;
        // Fading comes before both tests below, so they judge the pixel as it will be drawn: a
        // faint one may have become zero, and an opaque one may no longer be opaque.
        const std::uint32_t s = Faded<fade>(c, line[x], keep);
        // Only a pixel with all four bytes zero is skipped. One with alpha 0 but some colour still
        // goes through the blend, which adds that colour to the destination.
        if (s == 0)
            continue;
        const bool opaque = s >> 24 == 255;
        if (bytes == 4)
            Store32(dest, opaque ? s : Over32(Load32(dest), s));
        else
            Store24(dest, opaque ? s : OverColours(Load24(dest), s, 256 - (s >> 24)));
        // Translucent pixels leave the old depth, so something drawn later that lies between them
        // and the old surface still passes the test.
        if (depthTest && opaque)
            depth[x] = value;
    }
}

// Four pixels a step, with the depth test done by masks instead of branches. Fading multiplies by
// the weight rather than using TableA, so the leftover pixels must be handed to the Multiply form
// of the plain kernel.
template <bool faded, bool depthTest>
void WriteOver32SSE(PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                    std::uint32_t* depth, std::int32_t count) {
    const std::uint32_t value = c->DepthValue;
    const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - c->Transparency));
    std::int32_t x = 0;
    for (; x + 4 <= count; x += 4) {
        __m128i s = Load4(line + x);
        if (faded)
            s = Fade4(s, keep);
        // All lanes pass unless the depth test below narrows them.
        __m128i pass = _mm_set1_epi32(-1);
        if (depthTest) {
            pass = DepthPasses(depth + x, value);
            // With every lane hidden, neither the destination nor the depth would change, so both
            // stores are saved.
            if (AllZero(pass))
                continue;
        } else if (AllZero(s)) {
            continue;
        }
        std::uint8_t* p = dest + 4 * x;
        const __m128i d = Load4(p);
        // Four opaque pixels replace the destination outright; a single translucent one sends the
        // whole group through the blend.
        __m128i r = AllOpaque(s) ? s : Over4(d, s);
        if (depthTest) {
            // Store4 writes all four pixels, so hidden lanes must be given their old destination
            // value back.
            r = Select(pass, r, d);
            // Depth changes only in lanes that are both visible and opaque, the same rule as in
            // WriteOverPlain; the others are written back unchanged.
            const __m128i set = _mm_and_si128(pass, OpaqueLanes(s));
            Store4(depth + x,
                   Select(set, _mm_set1_epi32(static_cast<int>(value)), Load4(depth + x)));
        }
        Store4(p, r);
    }
    // The last 0 to 3 pixels. depth is offset only when it is in use, because it may be null
    // otherwise.
    WriteOverPlain<4, faded ? Fade::Multiply : Fade::None, depthTest>(
        c, line + x, dest + 4 * x, depthTest ? depth + x : nullptr, count - x);
}

// One destination byte a pixel. The depth argument is ignored; it is there so that the signature
// matches the other kernels.
template <bool faded>
void WriteGrey(PainterContext* c, const std::uint32_t* line, std::uint8_t* dest, std::uint32_t*,
               std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x) {
        const std::uint32_t s = faded ? MapBytes(line[x], c->TableA) : line[x];
        // Weights 1, 2, 1 over the three colour bytes, the middle one counting double: 40, 100, 60
        // give 300 >> 2 = 75.
        const std::uint32_t grey = (Byte(s, 0) + 2 * Byte(s, 1) + Byte(s, 2)) >> 2;
        // The + 1 makes alpha 0 keep the destination exactly: for 100, 255 * 101 >> 8 is 100
        // again. At alpha 255 the factor is 0 and only the grey remains. The sum is capped because
        // a colour may be larger than its alpha accounts for.
        dest[x] =
            static_cast<std::uint8_t>(Sat(grey + (((255 - (s >> 24)) * (dest[x] + 1u)) >> 8)));
    }
}

// ---- blends ----

// op(d, s) for every pixel that passes the depth test; the fading blends also record the
// depth of every pixel they draw.
template <bool setsDepth = false, typename Op>
void Blend32Plain(const PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                  std::uint32_t* depth, std::int32_t count, Op op) {
    const std::uint32_t value = c->DepthValue;
    for (std::int32_t x = 0; x < count; ++x, dest += 4) {
        // A null depth means no test. Unlike the over kernels there is no shortcut for a zero
        // source, since zero is not neutral for every op: multiplying or darkening by it gives
        // black.
        if (depth && depth[x] < value)
            continue;
        Store32(dest, op(Load32(dest), line[x]));
        if (setsDepth && depth)
            depth[x] = value;
    }
}

// vector and op must compute the same result, as op finishes the pixels left over after the groups
// of four; otherwise the end of a span would differ from the rest. Depth is tested but never
// recorded here, so a blend that records depth cannot use this kernel.
template <typename Vector, typename Op>
void Blend32SSE(const PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                std::uint32_t* depth, std::int32_t count, Vector vector, Op op) {
    std::int32_t x = 0;
    for (; x + 4 <= count; x += 4) {
        std::uint8_t* p = dest + 4 * x;
        const __m128i d = Load4(p);
        __m128i r = vector(d, Load4(line + x));
        // Hidden lanes get their old value back, as the store below covers all four pixels.
        if (depth)
            r = Select(DepthPasses(depth + x, c->DepthValue), r, d);
        Store4(p, r);
    }
    Blend32Plain(c, line + x, dest + 4 * x, depth ? depth + x : nullptr, count - x, op);
}

// Destination of one byte a pixel, combined with the lowest byte of each source pixel. The depth
// is still one 32-bit value a pixel, and null means no test.
template <typename Op>
void Blend8(const PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
            std::uint32_t* depth, std::int32_t count, Op op) {
    const std::uint32_t value = c->DepthValue;
    for (std::int32_t x = 0; x < count; ++x)
        if (!depth || depth[x] >= value)
            dest[x] = static_cast<std::uint8_t>(op(dest[x], line[x] & 0xFF));
}

// Colour bytes of op(d byte, s byte), the destination's alpha kept.
template <typename Op> std::uint32_t ColourBytes(std::uint32_t d, std::uint32_t s, Op op) {
    // Each result is ORed into its place, so op must answer at most 255 or it would spill into the
    // next byte.
    std::uint32_t out = d & 0xFF000000;
    for (int i = 0; i < 3; ++i)
        out |= op(Byte(d, i), Byte(s, i)) << (8 * i);
    return out;
}
// As ColourBytes, but alpha goes through op like the colours.
template <typename Op> std::uint32_t AllBytes(std::uint32_t d, std::uint32_t s, Op op) {
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= op(Byte(d, i), Byte(s, i)) << (8 * i);
    return out;
}

std::uint32_t AddByte(std::uint32_t d, std::uint32_t s) {
    return Sat(d + s);
}
// The comparison keeps the unsigned difference from wrapping: 10 - 30 gives 0.
std::uint32_t SubtractByte(std::uint32_t d, std::uint32_t s) {
    return d > s ? d - s : 0;
}
// s + 1 makes 255 the neutral value, 256 * d >> 8 = d, while 0 still gives 0. For d = 200 and s =
// 127 the result is 128 * 200 >> 8 = 100.
std::uint32_t MultiplyByte(std::uint32_t d, std::uint32_t s) {
    return ((s + 1) * d) >> 8;
}
// d = 100 and s = 128 give 100 * 129 >> 6 = 201. With s = 255 any d above 0 reaches the cap, and d
// = 0 stays 0.
std::uint32_t DodgeByte(std::uint32_t d, std::uint32_t s) {
    return std::min<std::uint32_t>(255, (d * DodgeTable[s]) >> 6);
}
std::uint32_t LightenByte(std::uint32_t d, std::uint32_t s) {
    return std::max(d, s);
}
std::uint32_t DarkenByte(std::uint32_t d, std::uint32_t s) {
    return std::min(d, s);
}

// The colour bytes of r with the destination's alpha.
__m128i KeepDestinationAlpha(__m128i r, __m128i d) {
    return Select(AlphaMask(), d, r);
}

// Two pixels in 16-bit lanes. The largest product, 256 * 255 = 65280, fits only as an unsigned
// value, so the shift must be the logical one.
__m128i MultiplyHalf(__m128i d, __m128i s) {
    return _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(s, _mm_set1_epi16(1)), d), 8);
}

// Widens the bytes to 16 bits in two halves and packs them again in the same order. Alpha is
// multiplied along with the rest and then replaced by the destination's.
__m128i Multiply4(__m128i d, __m128i s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = MultiplyHalf(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    const __m128i high = MultiplyHalf(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
    return KeepDestinationAlpha(_mm_packus_epi16(low, high), d);
}

// Two pixels: min(255, d T[s] / 64) per 16-bit lane.
__m128i DodgeHalf(__m128i d, const std::uint8_t* s) {
    // The weights are fetched one at a time through memory; the array is aligned for the aligned
    // load that follows.
    alignas(16) std::uint16_t weights[8];
    for (int i = 0; i < 8; ++i)
        weights[i] = static_cast<std::uint16_t>(DodgeTable[s[i]]);
    const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(weights));
    const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(d, t), 6);
    // The product may need more than 16 bits, so its upper half is computed separately: 200 *
    // 16384 is 50 * 65536, whose low half is 0 and would look like black.
    const __m128i high = _mm_mulhi_epu16(d, t);
    // Any high bits put the product past 255 * 64.
    const __m128i over =
        _mm_andnot_si128(_mm_cmpeq_epi16(high, _mm_setzero_si128()), _mm_set1_epi16(255));
    // Lanes can still hold up to 1023 here; the cap at 255 is completed by the saturating pack in
    // Dodge4, so the result must not be narrowed in any other way.
    return _mm_or_si128(low, over);
}

// The source stays as bytes because they serve as table indices, eight for each half.
__m128i Dodge4(__m128i d, __m128i s) {
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), s);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = DodgeHalf(_mm_unpacklo_epi8(d, zero), bytes);
    const __m128i high = DodgeHalf(_mm_unpackhi_epi8(d, zero), bytes + 8);
    return KeepDestinationAlpha(_mm_packus_epi16(low, high), d);
}

using ByteOp = std::uint32_t (*)(std::uint32_t d, std::uint32_t s);
using VectorOp = __m128i (*)(__m128i d, __m128i s);

// Clearing the source's alpha first makes the saturating sum add 0 there, which keeps the
// destination's alpha.
__m128i Add4(__m128i d, __m128i s) {
    return _mm_adds_epu8(d, _mm_andnot_si128(AlphaMask(), s));
}
__m128i Subtract4(__m128i d, __m128i s) {
    return _mm_subs_epu8(d, _mm_andnot_si128(AlphaMask(), s));
}

// The op is a template argument, not a runtime pointer argument, so each instance has the plain
// kernel signature that the routine macro calls.
template <ByteOp op>
void BlendColours32Plain(const PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                         std::uint32_t* depth, std::int32_t count) {
    Blend32Plain(c, line, dest, depth, count,
                 [](std::uint32_t d, std::uint32_t s) { return ColourBytes(d, s, op); });
}

// The two arguments must be a matching pair, such as Multiply4 with MultiplyByte.
template <VectorOp vector, ByteOp op>
void BlendColours32SSE(const PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                       std::uint32_t* depth, std::int32_t count) {
    Blend32SSE(c, line, dest, depth, count, vector,
               [](std::uint32_t d, std::uint32_t s) { return ColourBytes(d, s, op); });
}

template <ByteOp op>
void BlendAllBytes32(const PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                     std::uint32_t* depth, std::int32_t count) {
    Blend32Plain(c, line, dest, depth, count,
                 [](std::uint32_t d, std::uint32_t s) { return AllBytes(d, s, op); });
}

// Every byte, alpha included.
__m128i Lighten4(__m128i d, __m128i s) {
    return _mm_max_epu8(d, s);
}
__m128i Darken4(__m128i d, __m128i s) {
    return _mm_min_epu8(d, s);
}

template <VectorOp vector, ByteOp op>
void BlendAllBytes32SSE(const PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                        std::uint32_t* depth, std::int32_t count) {
    Blend32SSE(c, line, dest, depth, count, vector,
               [](std::uint32_t d, std::uint32_t s) { return AllBytes(d, s, op); });
}

template <ByteOp op>
void BlendBlue8(const PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                std::uint32_t* depth, std::int32_t count) {
    Blend8(c, line, dest, depth, count, op);
}

} // namespace

// A named write routine: one instance of a kernel template.
#define PAINTER_WRITE_ROUTINE(name, ...)                                                           \
    void name(PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,                    \
              std::uint32_t* depth, std::int32_t count) {                                          \
        __VA_ARGS__(c, line, dest, depth, count);                                                  \
    }

// ---- plain writes ----

void WriteCopy32Plain(PainterContext*, const std::uint32_t* line, std::uint8_t* dest,
                      std::uint32_t*, std::int32_t count) {
    // A negative count would turn into a huge size in the cast.
    if (count > 0)
        std::memcpy(dest, line, 4 * static_cast<std::size_t>(count));
}

void WriteCopy24(PainterContext*, const std::uint32_t* line, std::uint8_t* dest, std::uint32_t*,
                 std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x, dest += 3)
        Store24(dest, line[x]);
}

// The kernel is the macro's variadic part because the commas between its template arguments would
// otherwise split it into several macro arguments.
PAINTER_WRITE_ROUTINE(WriteAlpha32Plain, WriteOverPlain<4, Fade::None, false>)
PAINTER_WRITE_ROUTINE(WriteTransparent32Plain, WriteOverPlain<4, Fade::Table, false>)
PAINTER_WRITE_ROUTINE(WriteDepth32Plain, WriteOverPlain<4, Fade::None, true>)
PAINTER_WRITE_ROUTINE(WriteDepthTransparent32Plain, WriteOverPlain<4, Fade::Table, true>)
PAINTER_WRITE_ROUTINE(WriteAlpha24, WriteOverPlain<3, Fade::None, false>)
PAINTER_WRITE_ROUTINE(WriteTransparent24, WriteOverPlain<3, Fade::Table, false>)
PAINTER_WRITE_ROUTINE(WriteDepth24, WriteOverPlain<3, Fade::None, true>)
PAINTER_WRITE_ROUTINE(WriteDepthTransparent24, WriteOverPlain<3, Fade::Table, true>)
PAINTER_WRITE_ROUTINE(WriteGrey8, WriteGrey<false>)
PAINTER_WRITE_ROUTINE(WriteGreyTransparent8, WriteGrey<true>)

// ---- fast writes ----

// Whole images rarely stay cached: long spans stream past the cache.
void WriteCopy32SSE(PainterContext*, const std::uint32_t* line, std::uint8_t* dest, std::uint32_t*,
                    std::int32_t count) {
    // A destination off a 4-byte boundary could never reach a 16-byte one in whole pixels, and the
    // alignment loop below would not stop.
    if (count < 128 || (reinterpret_cast<std::uintptr_t>(dest) & 3)) {
        if (count > 0)
            std::memcpy(dest, line, 4 * static_cast<std::size_t>(count));
        return;
    }
    std::int32_t x = 0;
    // At most three pixels, so with 128 or more in the span no check against count is needed. An
    // address ending in 4 takes all three: 4, 8, 12, then aligned.
    for (; reinterpret_cast<std::uintptr_t>(dest + 4 * x) & 15; ++x)
        Store32(dest + 4 * x, line[x]);
    // The streaming store requires the 16-byte alignment reached above.
    for (; x + 4 <= count; x += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dest + 4 * x), Load4(line + x));
    for (; x < count; ++x)
        Store32(dest + 4 * x, line[x]);
}

// The transparent forms here multiply by 256 - Transparency, where their plain counterparts look
// the bytes up in TableA.
PAINTER_WRITE_ROUTINE(WriteAlpha32SSE, WriteOver32SSE<false, false>)
PAINTER_WRITE_ROUTINE(WriteTransparent32SSE, WriteOver32SSE<true, false>)
PAINTER_WRITE_ROUTINE(WriteDepth32SSE, WriteOver32SSE<false, true>)
PAINTER_WRITE_ROUTINE(WriteDepthTransparent32SSE, WriteOver32SSE<true, true>)

// ---- blends ----

PAINTER_WRITE_ROUTINE(BlendAdd32Plain, BlendColours32Plain<AddByte>)
PAINTER_WRITE_ROUTINE(BlendSubtract32Plain, BlendColours32Plain<SubtractByte>)
PAINTER_WRITE_ROUTINE(BlendMultiply32Plain, BlendColours32Plain<MultiplyByte>)
PAINTER_WRITE_ROUTINE(BlendDodge32Plain, BlendColours32Plain<DodgeByte>)
PAINTER_WRITE_ROUTINE(BlendAdd32SSE, BlendColours32SSE<Add4, AddByte>)
PAINTER_WRITE_ROUTINE(BlendSubtract32SSE, BlendColours32SSE<Subtract4, SubtractByte>)
PAINTER_WRITE_ROUTINE(BlendMultiply32SSE, BlendColours32SSE<Multiply4, MultiplyByte>)
PAINTER_WRITE_ROUTINE(BlendDodge32SSE, BlendColours32SSE<Dodge4, DodgeByte>)
PAINTER_WRITE_ROUTINE(BlendLighten32, BlendAllBytes32<LightenByte>)
PAINTER_WRITE_ROUTINE(BlendDarken32, BlendAllBytes32<DarkenByte>)
PAINTER_WRITE_ROUTINE(BlendLighten32SSE, BlendAllBytes32SSE<Lighten4, LightenByte>)
PAINTER_WRITE_ROUTINE(BlendDarken32SSE, BlendAllBytes32SSE<Darken4, DarkenByte>)
PAINTER_WRITE_ROUTINE(BlendAdd8, BlendBlue8<AddByte>)
PAINTER_WRITE_ROUTINE(BlendSubtract8, BlendBlue8<SubtractByte>)
PAINTER_WRITE_ROUTINE(BlendMultiply8, BlendBlue8<MultiplyByte>)
PAINTER_WRITE_ROUTINE(BlendDodge8, BlendBlue8<DodgeByte>)
PAINTER_WRITE_ROUTINE(BlendLighten8, BlendBlue8<LightenByte>)
PAINTER_WRITE_ROUTINE(BlendDarken8, BlendBlue8<DarkenByte>)

// The source arrives faded by (256 - t); the destination keeps t / 256 of itself.
void BlendCrossFade32(PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                      std::uint32_t* depth, std::int32_t count) {
    // With t = 64 a destination byte of 200 keeps 50, and a faded source byte of 150 brings it to
    // 200. Alpha is summed in the same way.
    const std::uint8_t* kept = c->TableB;
    Blend32Plain<true>(c, line, dest, depth, count, [kept](std::uint32_t d, std::uint32_t s) {
        return AllBytes(d, s,
                        [kept](std::uint32_t db, std::uint32_t sb) { return Sat(kept[db] + sb); });
    });
}

// The same sums four pixels at a time: the kept part of every destination byte is
// (d t) >> 8, which is what the table holds. A depth test goes the plain way, which also
// records the depth.
void BlendCrossFade32SSE(PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                         std::uint32_t* depth, std::int32_t count) {
    if (depth) {
        BlendCrossFade32(c, line, dest, depth, count);
        return;
    }
    // Even a weight of 256 is within range: 255 * 256 = 65280 fits an unsigned 16-bit lane.
    const __m128i keep = _mm_set1_epi16(static_cast<short>(c->Transparency));
    const __m128i zero = _mm_setzero_si128();
    std::int32_t x = 0;
    for (; x + 4 <= count; x += 4) {
        std::uint8_t* p = dest + 4 * x;
        const __m128i d = Load4(p);
        const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), keep), 8);
        const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), keep), 8);
        // The saturating sum caps at 255, as Sat does in the plain form.
        Store4(p, _mm_adds_epu8(_mm_packus_epi16(low, high), Load4(line + x)));
    }
    if (x < count)
        BlendCrossFade32(c, line + x, dest + 4 * x, nullptr, count - x);
}

// Here the source's alpha says how much of the destination stays, the reverse of an over blend;
// the source's colours are then added. With alpha 127 a destination byte of 200 falls to 100, and
// a source byte of 30 makes it 130.
void BlendScaleByAlpha32(PainterContext* c, const std::uint32_t* line, std::uint8_t* dest,
                         std::uint32_t* depth, std::int32_t count) {
    Blend32Plain<true>(c, line, dest, depth, count, [](std::uint32_t d, std::uint32_t s) {
        // 1 to 256, so alpha 255 keeps the destination exactly and alpha 0 leaves nothing of it.
        const std::uint32_t a = (s >> 24) + 1;
        // The destination's alpha is only scaled and nothing is added, so it needs no cap.
        std::uint32_t out = ((d >> 24) * a >> 8) << 24;
        for (int i = 0; i < 3; ++i)
            out |= Sat(Byte(s, i) + ((Byte(d, i) * a) >> 8)) << (8 * i);
        return out;
    });
}

// Indexed by blend operation; the three tables must keep the same order. Slots 6 and 7 are null,
// and so are 10 to 15, which the initialiser leaves out, so a caller has to check the entry before
// calling it.
const PainterWriteRoutine BlendOperations32Plain[16] = {
    &BlendAdd32Plain,
    &BlendSubtract32Plain,
    &BlendMultiply32Plain,
    &BlendDodge32Plain,
    &BlendLighten32,
    &BlendDarken32,
    nullptr,
    nullptr,
    &BlendCrossFade32,
    &BlendScaleByAlpha32,
};

// Slot 9 holds the same plain routine as the table above; the other filled slots have their own
// fast form.
const PainterWriteRoutine BlendOperations32SSE[16] = {
    &BlendAdd32SSE,
    &BlendSubtract32SSE,
    &BlendMultiply32SSE,
    &BlendDodge32SSE,
    &BlendLighten32SSE,
    &BlendDarken32SSE,
    nullptr,
    nullptr,
    &BlendCrossFade32SSE,
    &BlendScaleByAlpha32,
};

// Only the first six operations exist for one-byte destinations; slots 6 to 15 are null, including
// 8 and 9, which the 32-bit tables fill.
const PainterWriteRoutine BlendOperations8[16] = {
    &BlendAdd8, &BlendSubtract8, &BlendMultiply8, &BlendDodge8, &BlendLighten8, &BlendDarken8,
};
