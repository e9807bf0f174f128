// Fast paths: untransformed draws that walk the source view and the destination view row
// by row without the line buffer. Palette and glyph sources read the colour table, which
// the prepare fills for the routine it picks.
#include "paint/PainterSpans.h"

#include "paint/PainterPixel.h"

#include <algorithm>
#include <cstring>

using namespace painterpixel;
using davpixel::Load24;
using davpixel::Load32;
using davpixel::Store24;
using davpixel::Store32;
using davpixel::StoreBlock;

namespace {

// Copies from this size on bypass the cache.
constexpr std::uint64_t kStreamedCopyBytes = 256 * 1024;

// row(destination row, source row, width, destination bytes per pixel) for every row; the
// fence orders the streamed stores before the caller reads the pixels.
template <typename Row> std::int32_t ForEachRow(PainterContext* c, Row row) {
    const DAVImageInfo& s = c->SourceView;
    const DAVImageInfo& d = c->DestinationView;
    const std::uint32_t bytes = d.BitsPerPixel / 8;
    for (std::int32_t y = 0; y < s.Height; ++y)
        row(ImageRow(&d, y), ImageRow(&s, y), s.Width, bytes);
    _mm_sfence();
    return 0;
}

std::uint32_t Entry(const PainterContext* c, std::uint8_t index) {
    std::uint32_t entry;
    std::memcpy(&entry, c->ColourTable[index], 4);
    return entry;
}

// Palette expansion and blend, optionally skipping the key index.
template <bool keyed, typename Pixel> std::int32_t Palette(PainterContext* c, Pixel pixel) {
    const std::uint32_t key = c->SourceView.KeyColor;
    return ForEachRow(c, [c, key, pixel](std::uint8_t* out, const std::uint8_t* in,
                                         std::int32_t width, std::uint32_t bytes) {
        for (std::int32_t x = 0; x < width; ++x, out += bytes)
            if (!keyed || in[x] != key)
                pixel(out, bytes, Entry(c, in[x]));
    });
}

// The destination's colour bytes through table A plus the weighted palette entry.
void BlendPaletteEntry(const PainterContext* c, std::uint8_t* out, std::uint32_t entry) {
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>(c->TableA[out[i]] + Byte(entry, i));
}

void StorePixel(std::uint8_t* out, std::uint32_t bytes, std::uint32_t value) {
    if (bytes == 4)
        Store32(out, value);
    else
        Store24(out, value);
}

// One row copied; a 32-bit row ORed with fill (0 or opaque alpha).
void CopyRow(std::uint8_t* out, const std::uint8_t* in, std::size_t rowBytes, std::uint32_t fill,
             bool stream) {
    std::size_t x = 0;
    if (stream) {
        const __m128i f = _mm_set1_epi32(static_cast<int>(fill));
        for (; x + 16 <= rowBytes; x += 16)
            StoreBlock(out + x, _mm_or_si128(Load4(in + x), f));
    }
    if (!fill) {
        std::memcpy(out + x, in + x, rowBytes - x);
        return;
    }
    for (; x + 4 <= rowBytes; x += 4)
        Store32(out + x, Load32(in + x) | fill);
}

// A 32-bit source without alpha gives opaque pixels unless the two formats are the same;
// the plain conversion copy follows the same rule, so both paths agree.
std::uint32_t CopyFill(const PainterContext* c) {
    const DAVImageInfo& s = c->SourceView;
    const DAVImageInfo& d = c->DestinationView;
    return s.BitsPerPixel == 32 && s.Format != d.Format && !(s.Format & ImageFlagAlpha) ? 0xFF000000
                                                                                        : 0;
}

// Glyph intensities through the colour table: op(destination pixel, entry) for every
// pixel whose intensity is not 0.
template <typename Op> std::int32_t Glyph(PainterContext* c, Op op) {
    return ForEachRow(c, [c, op](std::uint8_t* out, const std::uint8_t* in, std::int32_t width,
                                 std::uint32_t bytes) {
        for (std::int32_t x = 0; x < width; ++x, out += bytes)
            if (in[x])
                op(out, bytes, Entry(c, in[x]));
    });
}

} // namespace

std::int32_t DrawByteCopy(PainterContext* c) {
    return ForEachRow(c,
                      [](std::uint8_t* out, const std::uint8_t* in, std::int32_t width,
                         std::uint32_t) { std::memcpy(out, in, static_cast<std::size_t>(width)); });
}

std::int32_t DrawKeyedByteCopy(PainterContext* c) {
    const std::uint32_t key = c->SourceView.KeyColor;
    return ForEachRow(
        c, [key](std::uint8_t* out, const std::uint8_t* in, std::int32_t width, std::uint32_t) {
            for (std::int32_t x = 0; x < width; ++x)
                if (in[x] != key)
                    out[x] = in[x];
        });
}

std::int32_t DrawPaletteExpandPlain(PainterContext* c) {
    return Palette<false>(c, [](std::uint8_t* out, std::uint32_t bytes, std::uint32_t entry) {
        StorePixel(out, bytes, entry | 0xFF000000);
    });
}

std::int32_t DrawPaletteExpandSSE(PainterContext* c) {
    if (c->DestinationView.BitsPerPixel != 32)
        return DrawPaletteExpandPlain(c);
    return ForEachRow(
        c, [c](std::uint8_t* out, const std::uint8_t* in, std::int32_t width, std::uint32_t) {
            const __m128i opaque = AlphaMask();
            const auto at = [c, in](std::int32_t x) { return static_cast<int>(Entry(c, in[x])); };
            std::int32_t x = 0;
            for (; x + 4 <= width; x += 4, out += 16)
                StoreBlock(out, _mm_or_si128(_mm_setr_epi32(at(x), at(x + 1), at(x + 2), at(x + 3)),
                                             opaque));
            for (; x < width; ++x, out += 4)
                Store32(out, Entry(c, in[x]) | 0xFF000000);
        });
}

std::int32_t DrawKeyedPaletteExpand(PainterContext* c) {
    return Palette<true>(c, StorePixel);
}

std::int32_t DrawPaletteBlend(PainterContext* c) {
    return Palette<false>(c, [c](std::uint8_t* out, std::uint32_t, std::uint32_t entry) {
        BlendPaletteEntry(c, out, entry);
    });
}

std::int32_t DrawKeyedPaletteBlend(PainterContext* c) {
    return Palette<true>(c, [c](std::uint8_t* out, std::uint32_t, std::uint32_t entry) {
        BlendPaletteEntry(c, out, entry);
    });
}

std::int32_t DrawSameDepthCopySSE(PainterContext* c) {
    const std::uint32_t fill = CopyFill(c);
    // Streamed stores pay only for copies that would push the cache out; a small one (a skin
    // tile) stays cached for whoever reads it next, and its fence would stall every draw.
    const std::uint64_t total = std::uint64_t{c->DestinationView.BitsPerPixel / 8} *
                                std::uint64_t(std::max(c->SourceView.Width, 0)) *
                                std::uint64_t(std::max(c->SourceView.Height, 0));
    const bool stream = total >= kStreamedCopyBytes;
    return ForEachRow(c, [fill, stream](std::uint8_t* out, const std::uint8_t* in,
                                        std::int32_t width, std::uint32_t bytes) {
        CopyRow(out, in, std::size_t{bytes} * static_cast<std::uint32_t>(width), fill, stream);
    });
}

std::int32_t DrawConversionCopy(PainterContext* c) {
    const std::uint32_t fill = CopyFill(c);
    const std::uint32_t sourceBits = c->SourceView.BitsPerPixel;
    return ForEachRow(c, [fill, sourceBits](std::uint8_t* out, const std::uint8_t* in,
                                            std::int32_t width, std::uint32_t bytes) {
        const std::size_t pixels = static_cast<std::uint32_t>(width);
        if (sourceBits == bytes * 8) {
            CopyRow(out, in, bytes * pixels, fill, false);
        } else if (sourceBits == 24) {
            for (std::size_t x = 0; x < pixels; ++x)
                Store32(out + 4 * x, Load24(in + 3 * x) | 0xFF000000);
        } else {
            for (std::size_t x = 0; x < pixels; ++x)
                Store24(out + 3 * x, Load32(in + 4 * x));
        }
    });
}

std::int32_t DrawGlyphAddPlain(PainterContext* c) {
    return Glyph(c, [](std::uint8_t* out, std::uint32_t, std::uint32_t entry) {
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<std::uint8_t>(Sat(out[i] + Byte(entry, i)));
    });
}

// Four intensities a step; groups of four blank pixels are skipped.
std::int32_t DrawGlyphAddSSE(PainterContext* c) {
    if (c->DestinationView.BitsPerPixel != 32)
        return DrawGlyphAddPlain(c);
    return ForEachRow(
        c, [c](std::uint8_t* out, const std::uint8_t* in, std::int32_t width, std::uint32_t) {
            const auto colours = [c, in](std::int32_t x) {
                return static_cast<int>(Entry(c, in[x]) & 0x00FFFFFF);
            };
            std::int32_t x = 0;
            for (; x + 4 <= width; x += 4, out += 16) {
                std::uint32_t four;
                std::memcpy(&four, in + x, 4);
                if (!four)
                    continue;
                const __m128i e =
                    _mm_setr_epi32(colours(x), colours(x + 1), colours(x + 2), colours(x + 3));
                Store4(out, _mm_adds_epu8(Load4(out), e));
            }
            for (; x < width; ++x, out += 4)
                for (int i = 0; i < 3; ++i)
                    out[i] = static_cast<std::uint8_t>(Sat(out[i] + Byte(Entry(c, in[x]), i)));
        });
}

namespace {

// d (255 - A) + 127 carries its bit 7 into green and red only.
void BlendGlyphPixel(std::uint8_t* out, std::uint32_t, std::uint32_t entry) {
    const std::uint32_t f = 255 - (entry >> 24);
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t scaled = out[i] * f + 127;
        const std::uint32_t carry = i ? (scaled >> 7) & 1 : 0;
        out[i] = static_cast<std::uint8_t>(Sat((scaled >> 8) + Byte(entry, i) + carry));
    }
}

// Two pixels' blue, green, red, alpha words: ((d f + 127) >> 8) + s, plus the carry of
// bit 7 in the green and red words.
__m128i BlendGlyphHalf(__m128i d, __m128i s, __m128i f) {
    const __m128i scaled = _mm_add_epi16(_mm_mullo_epi16(d, f), _mm_set1_epi16(127));
    const __m128i carry =
        _mm_and_si128(_mm_srli_epi16(scaled, 7), _mm_setr_epi16(0, 1, 1, 0, 0, 1, 1, 0));
    return _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(scaled, 8), carry), s);
}

} // namespace

std::int32_t DrawGlyphBlend(PainterContext* c) {
    return Glyph(c, BlendGlyphPixel);
}

// Four pixels a step, with the plain form's results: alpha and blank pixels stay as they
// were.
std::int32_t DrawGlyphBlendSSE(PainterContext* c) {
    if (c->DestinationView.BitsPerPixel != 32)
        return DrawGlyphBlend(c);
    return ForEachRow(c, [c](std::uint8_t* out, const std::uint8_t* in, std::int32_t width,
                             std::uint32_t) {
        const __m128i zero = _mm_setzero_si128();
        std::int32_t x = 0;
        for (; x + 4 <= width; x += 4, out += 16) {
            std::uint32_t four;
            std::memcpy(&four, in + x, 4);
            if (!four)
                continue;
            alignas(16) std::uint32_t entries[4], kept[4];
            alignas(16) std::uint16_t weights[8];
            for (int k = 0; k < 4; ++k) {
                entries[k] = in[x + k] ? Entry(c, in[x + k]) : 0;
                kept[k] = in[x + k] ? 0xFF000000u : 0xFFFFFFFFu;
            }
            const __m128i d = Load4(out);
            const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i*>(entries));
            __m128i halves[2];
            for (int h = 0; h < 2; ++h) {
                for (int k = 0; k < 8; ++k)
                    weights[k] = static_cast<std::uint16_t>(255 - (entries[2 * h + k / 4] >> 24));
                const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(weights));
                halves[h] =
                    h ? BlendGlyphHalf(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(e, zero), f)
                      : BlendGlyphHalf(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(e, zero), f);
            }
            const __m128i blended = _mm_packus_epi16(halves[0], halves[1]);
            const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(kept));
            Store4(out, _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, blended)));
        }
        for (; x < width; ++x, out += 4)
            if (in[x])
                BlendGlyphPixel(out, 4, Entry(c, in[x]));
    });
}

std::int32_t DrawGlyphOver(PainterContext* c) {
    return Glyph(c, [](std::uint8_t* out, std::uint32_t, std::uint32_t entry) {
        const std::uint32_t f = 256 - (entry >> 24);
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t scaled = out[i] * f;
            out[i] = static_cast<std::uint8_t>(
                Sat((scaled >> 8) + ((scaled >> 7) & 1) + Byte(entry, i)));
        }
        out[3] = static_cast<std::uint8_t>(255 - (((255u - out[3]) * f) >> 8));
    });
}
