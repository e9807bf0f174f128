// Fetch span routines: a source span turned into 32-bit pixels in the line buffer, read in
// order for untransformed draws and through the inverse mapping for transformed ones.
// Positions are 16.16 and wrap as 32-bit words; every coordinate is clamped to the source
// view before a row is touched, so no mapping reads outside the source.
#include "paint/PainterSpans.h"

#include "paint/PainterPixel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace painterpixel;
using davpixel::Load24;
using davpixel::Load32;

const std::uint8_t Expand5To8[32] = {
    0x00, 0x08, 0x10, 0x18, 0x20, 0x29, 0x31, 0x39, 0x41, 0x4A, 0x52, 0x5A, 0x62, 0x6A, 0x73, 0x7B,
    0x83, 0x8B, 0x94, 0x9C, 0xA4, 0xAC, 0xB4, 0xBD, 0xC5, 0xCD, 0xD5, 0xDE, 0xE6, 0xEE, 0xF6, 0xFF,
};

namespace {

std::uint32_t Expand555(std::uint32_t p) {
    return Expand5To8[p & 31] | Expand5To8[(p >> 5) & 31] << 8 | Expand5To8[(p >> 10) & 31] << 16 |
           0xFF000000;
}

std::uint32_t TableEntry(const PainterContext* c, std::uint8_t index) {
    std::uint32_t entry;
    std::memcpy(&entry, c->ColourTable[index], 4);
    return entry;
}

// A 16.16 coordinate's pixel, clamped into [0, last].
std::size_t ClampedPixel(std::int64_t position, std::int32_t last) {
    const std::int64_t p = position >> 16;
    return static_cast<std::size_t>(p < 0 ? 0 : p > last ? last : p);
}

// The nearest source pixel of each destination pixel, read by load(pixel address).
template <std::uint32_t bytes, typename Load>
void FetchNearest(PainterContext* c, std::uint32_t* line, std::int32_t count, Load load) {
    std::int64_t u = c->U, v = c->V;
    const std::int32_t lastX = c->SourceView.Width - 1, lastY = c->SourceView.Height - 1;
    for (std::int32_t x = 0; x < count; ++x, u += c->DuDx, v += c->DvDx)
        line[x] = load(c->SourceRows[ClampedPixel(v, lastY)] + bytes * ClampedPixel(u, lastX));
    c->U = u;
    c->V = v;
}

// The four neighbours of a bilinear sample and its two 15-bit fractions.
struct BilinearSample {
    std::uint32_t p00, p10, p01, p11;
    std::int32_t fx, fy;
};

BilinearSample Neighbours(const PainterContext* c, std::int64_t u, std::int64_t v) {
    const std::int32_t lastX = c->SourceView.Width - 1, lastY = c->SourceView.Height - 1;
    const std::size_t left = 4 * ClampedPixel(u, lastX);
    const std::size_t right = 4 * ClampedPixel(u + 0x10000, lastX);
    const std::uint8_t* top = c->SourceRows[ClampedPixel(v, lastY)];
    const std::uint8_t* bottom = c->SourceRows[ClampedPixel(v + 0x10000, lastY)];
    return {Load32(top + left),
            Load32(top + right),
            Load32(bottom + left),
            Load32(bottom + right),
            static_cast<std::int32_t>((u & 0xFFFF) >> 1),
            static_cast<std::int32_t>((v & 0xFFFF) >> 1)};
}

// a + (b - a) f, f a 15-bit fraction, the product's low 16 bits dropped toward minus
// infinity as a signed 16-bit multiply does.
std::int32_t Lerp(std::int32_t a, std::int32_t b, std::int32_t f) {
    return a + (((b - a) * 2 * f) >> 16);
}

std::uint32_t BilinearPixel(const BilinearSample& s) {
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int32_t top = Lerp(Byte(s.p00, i), Byte(s.p10, i), s.fx);
        const std::int32_t bottom = Lerp(Byte(s.p01, i), Byte(s.p11, i), s.fx);
        const std::int32_t r = Lerp(top, bottom, s.fy);
        out |= static_cast<std::uint32_t>(r < 0 ? 0 : r > 255 ? 255 : r) << (8 * i);
    }
    return out;
}

// a + (b - a) f in every 16-bit lane.
__m128i Lerp8(__m128i a, __m128i b, __m128i f) {
    return _mm_add_epi16(a, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 1), f));
}

// Two samples, horizontally then vertically, as two pixels in the low 8 bytes.
__m128i BilinearPair(const BilinearSample& a, const BilinearSample& b) {
    const __m128i zero = _mm_setzero_si128();
    const auto horizontal = [&](const BilinearSample& s) {
        const __m128i lefts =
            _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(s.p00)),
                                                 _mm_cvtsi32_si128(static_cast<int>(s.p01))),
                              zero);
        const __m128i rights =
            _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(s.p10)),
                                                 _mm_cvtsi32_si128(static_cast<int>(s.p11))),
                              zero);
        return Lerp8(lefts, rights, _mm_set1_epi16(static_cast<short>(s.fx)));
    };
    const __m128i ha = horizontal(a), hb = horizontal(b);
    const __m128i fy = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(a.fy)),
                                          _mm_set1_epi16(static_cast<short>(b.fy)));
    const __m128i r = Lerp8(_mm_unpacklo_epi64(ha, hb), _mm_unpackhi_epi64(ha, hb), fy);
    return _mm_packus_epi16(r, r);
}

// The running position advanced past count pixels.
void FetchBilinear(PainterContext* c, std::uint32_t* line, std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x, c->U += c->DuDx, c->V += c->DvDx)
        line[x] = BilinearPixel(Neighbours(c, c->U, c->V)) | c->SourceAlphaFill;
}

std::uint32_t LoadOpaque(const PainterContext* c, const std::uint8_t* p) {
    return Load32(p) | c->SourceAlphaFill;
}

} // namespace

// ---- sequential ----

void FetchRow32Plain(PainterContext* c, const std::uint8_t* source, std::int32_t count) {
    const std::uint32_t fill = c->SourceAlphaFill;
    for (std::int32_t x = 0; x < count; ++x)
        c->LineBuffer[x] = Load32(source + 4 * x) | fill;
}

void FetchRow32SSE(PainterContext* c, const std::uint8_t* source, std::int32_t count) {
    const __m128i fill = _mm_set1_epi32(static_cast<int>(c->SourceAlphaFill));
    std::int32_t x = 0;
    for (; x + 4 <= count; x += 4)
        _mm_store_si128(reinterpret_cast<__m128i*>(c->LineBuffer + x),
                        _mm_or_si128(Load4(source + 4 * x), fill));
    for (; x < count; ++x)
        c->LineBuffer[x] = Load32(source + 4 * x) | c->SourceAlphaFill;
}

void FetchRow24(PainterContext* c, const std::uint8_t* source, std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x)
        c->LineBuffer[x] = Load24(source + 3 * x) | 0xFF000000;
}

void FetchRow16(PainterContext* c, const std::uint8_t* source, std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x)
        c->LineBuffer[x] = Expand555(source[2 * x] | source[2 * x + 1] << 8);
}

void FetchRowIndexed(PainterContext* c, const std::uint8_t* source, std::int32_t count) {
    for (std::int32_t x = 0; x < count; ++x)
        c->LineBuffer[x] = TableEntry(c, source[x]);
}

// ---- nearest ----

void FetchNearest32Plain(PainterContext* c, const std::uint8_t*, std::int32_t count) {
    FetchNearest<4>(c, c->LineBuffer, count,
                    [c](const std::uint8_t* p) { return LoadOpaque(c, p); });
}

namespace {

// A span along one source row that stays inside it needs no clamping: scaled, unturned
// draws read it straight.
bool FetchAlongRow(PainterContext* c, std::int32_t count) {
    if (c->DvDx != 0 || count < 1)
        return false;
    const std::int64_t last = c->U + std::int64_t{c->DuDx} * (count - 1);
    const std::int64_t limit = std::int64_t{c->SourceView.Width} << 16;
    if (std::min(c->U, last) < 0 || std::max(c->U, last) >= limit)
        return false;
    const std::uint8_t* row = c->SourceRows[ClampedPixel(c->V, c->SourceView.Height - 1)];
    const __m128i fill = _mm_set1_epi32(static_cast<int>(c->SourceAlphaFill));
    const auto at = [row](std::int64_t u) {
        return static_cast<int>(Load32(row + 4 * static_cast<std::size_t>(u >> 16)));
    };
    std::int64_t u = c->U;
    const std::int64_t du = c->DuDx;
    std::int32_t x = 0;
    for (; x + 4 <= count; x += 4, u += 4 * du)
        _mm_store_si128(
            reinterpret_cast<__m128i*>(c->LineBuffer + x),
            _mm_or_si128(_mm_setr_epi32(at(u), at(u + du), at(u + 2 * du), at(u + 3 * du)), fill));
    for (; x < count; ++x, u += du)
        c->LineBuffer[x] = static_cast<std::uint32_t>(at(u)) | c->SourceAlphaFill;
    c->U = u;
    return true;
}

} // namespace

// Four positions a step, clamped in vector registers; spans whose positions leave the
// 32-bit range (sources past 32767 pixels) take the scalar form.
void FetchNearest32SSE(PainterContext* c, const std::uint8_t*, std::int32_t count) {
    if (FetchAlongRow(c, count))
        return;
    const auto fits = [count](std::int64_t start, std::int32_t step) {
        const std::int64_t end = start + std::int64_t{step} * count;
        return std::min(start, end) >= INT32_MIN && std::max(start, end) <= INT32_MAX &&
               std::abs(std::int64_t{step}) <= INT32_MAX / 4;
    };
    std::int32_t x = 0;
    if (fits(c->U, c->DuDx) && fits(c->V, c->DvDx)) {
        const auto spread = [](std::int64_t start, std::int32_t step) {
            return _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(start)),
                                 _mm_setr_epi32(0, step, 2 * step, 3 * step));
        };
        __m128i us = spread(c->U, c->DuDx), vs = spread(c->V, c->DvDx);
        const __m128i du = _mm_set1_epi32(4 * c->DuDx), dv = _mm_set1_epi32(4 * c->DvDx);
        const __m128i lastX = _mm_set1_epi32(c->SourceView.Width - 1);
        const __m128i lastY = _mm_set1_epi32(c->SourceView.Height - 1);
        const auto clamp = [](__m128i p, __m128i last) {
            p = _mm_andnot_si128(_mm_srai_epi32(p, 31), p);
            return Select(_mm_cmpgt_epi32(p, last), last, p);
        };
        const __m128i fill = _mm_set1_epi32(static_cast<int>(c->SourceAlphaFill));
        std::uint8_t* const* rows = c->SourceRows;
        const auto at = [rows](std::int32_t px, std::int32_t py) {
            return static_cast<int>(Load32(rows[py] + 4 * static_cast<std::size_t>(px)));
        };
        for (; x + 4 <= count; x += 4) {
            alignas(16) std::int32_t px[4], py[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(px), clamp(_mm_srai_epi32(us, 16), lastX));
            _mm_store_si128(reinterpret_cast<__m128i*>(py), clamp(_mm_srai_epi32(vs, 16), lastY));
            const __m128i pixels = _mm_setr_epi32(at(px[0], py[0]), at(px[1], py[1]),
                                                  at(px[2], py[2]), at(px[3], py[3]));
            _mm_store_si128(reinterpret_cast<__m128i*>(c->LineBuffer + x),
                            _mm_or_si128(pixels, fill));
            us = _mm_add_epi32(us, du);
            vs = _mm_add_epi32(vs, dv);
        }
        c->U += std::int64_t{c->DuDx} * x;
        c->V += std::int64_t{c->DvDx} * x;
    }
    FetchNearest<4>(c, c->LineBuffer + x, count - x,
                    [c](const std::uint8_t* p) { return LoadOpaque(c, p); });
}

void FetchNearest24(PainterContext* c, const std::uint8_t*, std::int32_t count) {
    FetchNearest<3>(c, c->LineBuffer, count,
                    [](const std::uint8_t* p) { return Load24(p) | 0xFF000000; });
}

void FetchNearest16(PainterContext* c, const std::uint8_t*, std::int32_t count) {
    FetchNearest<2>(c, c->LineBuffer, count,
                    [](const std::uint8_t* p) { return Expand555(p[0] | p[1] << 8); });
}

void FetchNearestIndexed(PainterContext* c, const std::uint8_t*, std::int32_t count) {
    FetchNearest<1>(c, c->LineBuffer, count,
                    [c](const std::uint8_t* p) { return TableEntry(c, *p); });
}

// ---- bilinear ----

void FetchBilinearPlain(PainterContext* c, const std::uint8_t*, std::int32_t count) {
    FetchBilinear(c, c->LineBuffer, count);
}

namespace {

// The leading pixels of a span along one pair of source rows (a scale without turning)
// whose two neighbours lie inside the row: the rows and the vertical fraction hold for
// the whole run, a pixel's neighbours in a row are one 8-byte load, and nothing is
// clamped. The arithmetic is BilinearPair's, so the pixels are the same. Answers how many
// it fetched; the position moves past them.
std::int32_t BilinearAlongRow(PainterContext* c, std::int32_t count) {
    const std::int64_t du = c->DuDx;
    const std::int64_t end = std::int64_t{c->SourceView.Width - 1} << 16;
    if (c->DvDx != 0 || du <= 0 || c->U < 0 || c->U >= end || count < 2)
        return 0;
    const std::int32_t run =
        static_cast<std::int32_t>(std::min<std::int64_t>(count, (end - c->U + du - 1) / du)) & ~1;
    const std::int32_t lastY = c->SourceView.Height - 1;
    const std::uint8_t* top = c->SourceRows[ClampedPixel(c->V, lastY)];
    const std::uint8_t* bottom = c->SourceRows[ClampedPixel(c->V + 0x10000, lastY)];
    const __m128i zero = _mm_setzero_si128();
    const __m128i fy = _mm_set1_epi16(static_cast<short>((c->V & 0xFFFF) >> 1));
    const __m128i fill = _mm_set1_epi32(static_cast<int>(c->SourceAlphaFill));
    // Top and bottom of one sample, each lerped across: [top 4 lanes, bottom 4 lanes].
    const auto across = [top, bottom, zero](std::int64_t u) {
        const std::size_t at = 4 * static_cast<std::size_t>(u >> 16);
        const __m128i both =
            _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + at)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + at)));
        return Lerp8(_mm_unpacklo_epi8(both, zero), _mm_unpackhi_epi8(both, zero),
                     _mm_set1_epi16(static_cast<short>((u & 0xFFFF) >> 1)));
    };
    std::int64_t u = c->U;
    for (std::int32_t x = 0; x < run; x += 2, u += 2 * du) {
        const __m128i a = across(u), b = across(u + du);
        const __m128i r = Lerp8(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), fy);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(c->LineBuffer + x),
                         _mm_or_si128(_mm_packus_epi16(r, r), fill));
    }
    c->U = u;
    return run;
}

} // namespace

void FetchBilinearSSE(PainterContext* c, const std::uint8_t*, std::int32_t count) {
    const __m128i fill = _mm_set1_epi32(static_cast<int>(c->SourceAlphaFill));
    std::int32_t x = BilinearAlongRow(c, count);
    for (; x + 2 <= count;
         x += 2, c->U += 2 * std::int64_t{c->DuDx}, c->V += 2 * std::int64_t{c->DvDx})
        _mm_storel_epi64(reinterpret_cast<__m128i*>(c->LineBuffer + x),
                         _mm_or_si128(BilinearPair(Neighbours(c, c->U, c->V),
                                                   Neighbours(c, c->U + c->DuDx, c->V + c->DvDx)),
                                      fill));
    FetchBilinear(c, c->LineBuffer + x, count - x);
}
