// Pixel-format conversion between depths, palettes and colour kinds, and the four
// colour-space routines on single pixels.
#include "image/DAVImageFormat.h"

#include "image/DAVPixelAccess.h"

#include <algorithm>
#include <cstdlib>
#include <emmintrin.h>

using namespace davpixel;

namespace {

bool IsPixelDepth(std::uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool IsRGBDepth(std::uint32_t bits) {
    return bits == 24 || bits == 32;
}

template <typename RowRoutine>
void ForEachRow(DAVImageInfo* d, const DAVImageInfo* s, RowRoutine row) {
    for (std::int32_t y = 0; y < d->Height; ++y)
        row(ImageRow(d, y), ImageRow(s, y), d->Width);
}

// ---- 24 and 32 bits to 8-bit grey ----

void ConvertRGBToGrey(DAVImageInfo* d, const DAVImageInfo* s) {
    const std::uint32_t step = s->BitsPerPixel / 8;
    ForEachRow(d, s, [step](std::uint8_t* out, const std::uint8_t* in, std::int32_t width) {
        for (std::int32_t x = 0; x < width; ++x, in += step) {
            // The nearest of (B + 3G + 2R) / 6.
            const std::uint32_t sum = in[0] + 3u * in[1] + 2u * in[2];
            // 0x2AAA is 65536 / 6 cut to a whole number, and 0x8000 adds the half for rounding.
            // White sums to 1530, and (1530 * 10922 + 32768) >> 16 is 255, so no clamp is needed.
            out[x] = static_cast<std::uint8_t>((sum * 0x2AAA + 0x8000) >> 16);
        }
    });
}

// ---- between RGB and the YCbCr and HLS kinds ----

int ConvertColourSpace(DAVImageInfo* d, const DAVImageInfo* s, bool fast) {
    const std::uint32_t kd = d->Format & ImageKindMask, ks = s->Format & ImageKindMask;
    void (*routine)(std::uint8_t*) = nullptr;
    if (ks == ImageKindRGB && kd == ImageKindYCbCr)
        routine = fast ? &ConvertRGBToYCbCrSSE : &ConvertRGBToYCbCrPlain;
    else if (ks == ImageKindRGB && kd == ImageKindHLS)
        routine = &ConvertRGBToHLS;
    else if (kd == ImageKindRGB && ks == ImageKindYCbCr)
        routine = &ConvertYCbCrToRGB;
    else if (kd == ImageKindRGB && ks == ImageKindHLS)
        routine = &ConvertHLSToRGB;
    if (!routine || !IsRGBDepth(d->BitsPerPixel) || !IsRGBDepth(s->BitsPerPixel))
        return 1;
    const std::uint32_t in = s->BitsPerPixel / 8, out = d->BitsPerPixel / 8;
    ForEachRow(d, s, [&](std::uint8_t* dest, const std::uint8_t* src, std::int32_t width) {
        for (std::int32_t x = 0; x < width; ++x, src += in, dest += out) {
            std::uint8_t pixel[4];
            StoreRGB(pixel, 4, LoadRGB(src, in));
            routine(pixel);
            StoreRGB(dest, out, Load32(pixel));
        }
    });
    return 0;
}

// ---- 8-bit palette images to 24 and 32 bits ----

// Index past the palette's end gives 0: a short palette must not be read beyond.
void MakePaletteLookup(std::uint32_t* lookup, const DAVImageInfo* d, const DAVImageInfo* s) {
    const bool alpha = d->BitsPerPixel == 32 && (d->Format & ImageFlagAlpha);
    const bool keyed = s->Format & ImageFlagKeyColor;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The palette limit is tested first, so a key colour beyond it gives 0 as well. The key
        // becomes transparent 0 only for a 32-bit destination with alpha; elsewhere it keeps its
        // palette colour, as there is no alpha to mark it with.
        if (i >= s->PaletteEntries)
            lookup[i] = 0;
        else if (!alpha)
            lookup[i] = s->Palette[i];
        else if (keyed && i == s->KeyColor)
            lookup[i] = 0;
        else
            lookup[i] = s->Palette[i] | 0xFF000000;
    }
}

void ConvertIndexedRow(std::uint8_t* out, const std::uint8_t* in, std::int32_t width,
                       std::uint32_t bytes, const std::uint32_t* lookup) {
    for (std::int32_t x = 0; x < width; ++x, out += bytes)
        StoreRGB(out, bytes, lookup[in[x]]);
}

void ConvertIndexedRowSSE(std::uint8_t* out, const std::uint8_t* in, std::int32_t width,
                          const std::uint32_t* lookup) {
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4, out += 16)
        StoreBlock(out, _mm_setr_epi32(static_cast<int>(lookup[in[x]]),
                                       static_cast<int>(lookup[in[x + 1]]),
                                       static_cast<int>(lookup[in[x + 2]]),
                                       static_cast<int>(lookup[in[x + 3]])));
    ConvertIndexedRow(out, in + x, width - x, 4, lookup);
}

int ConvertFromIndexed8(DAVImageInfo* d, const DAVImageInfo* s, bool fast) {
    if (!s->Palette)
        return 1;
    std::uint32_t lookup[256];
    MakePaletteLookup(lookup, d, s);
    const std::uint32_t bytes = d->BitsPerPixel / 8;
    ForEachRow(d, s, [&](std::uint8_t* out, const std::uint8_t* in, std::int32_t width) {
        if (fast && bytes == 4)
            ConvertIndexedRowSSE(out, in, width, lookup);
        else
            ConvertIndexedRow(out, in, width, bytes, lookup);
    });
    return 0;
}

// ---- 16-bit 5-5-5 to 24 and 32 bits ----

std::uint32_t Expand555(std::uint32_t p) {
    const std::uint32_t b = p & 31, g = (p >> 5) & 31, r = (p >> 10) & 31;
    // Repeating the top three bits in the low ones stretches 0..31 over the full 0..255: 31
    // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132. A plain shift would leave white at 248.
    return (b << 3 | b >> 2) | (g << 3 | g >> 2) << 8 | (r << 3 | r >> 2) << 16;
}

void Expand555Row(std::uint8_t* out, const std::uint8_t* in, std::int32_t width,
                  std::uint32_t bytes) {
    for (std::int32_t x = 0; x < width; ++x, in += 2, out += bytes)
        StoreRGB(out, bytes, Expand555(in[0] | in[1] << 8));
}

// Eight 5-5-5 pixels to two registers of four 0x00RRGGBB pixels.
void Expand555x8(__m128i v, __m128i& low, __m128i& high) {
    const __m128i five = _mm_set1_epi16(31);
    const __m128i b = _mm_and_si128(v, five);
    const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), five);
    const __m128i r = _mm_and_si128(_mm_srli_epi16(v, 10), five);
    const auto widen = [](__m128i c) {
        return _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
    };
    // bg holds green above blue in a 16-bit lane. Interleaving with red then puts red in the upper
    // half of a 32-bit lane; the masks have already dropped bit 15 of the input.
    const __m128i bg = _mm_or_si128(widen(b), _mm_slli_epi16(widen(g), 8));
    const __m128i r0 = widen(r);
    low = _mm_unpacklo_epi16(bg, r0);
    high = _mm_unpackhi_epi16(bg, r0);
}

// Four 0x00RRGGBB pixels to their twelve bytes, in the low bytes of the result.
__m128i Pack24x4(__m128i v) {
    // Pixel n has to move down by n bytes to close the gaps left by the unused top bytes, so the
    // register is shifted right by n and a mask keeps just that pixel: pixel 1 goes from bytes 4-6
    // to 3-5. The top four bytes end up zero, which lets Expand555RowSSE OR neighbours together.
    const __m128i p0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
    const __m128i p1 = _mm_setr_epi32(static_cast<int>(0xFF000000), 0xFFFF, 0, 0);
    const __m128i p2 = _mm_setr_epi32(0, static_cast<int>(0xFFFF0000), 0xFF, 0);
    const __m128i p3 = _mm_setr_epi32(0, 0, static_cast<int>(0xFFFFFF00), 0);
    __m128i r = _mm_and_si128(v, p0);
    r = _mm_or_si128(r, _mm_and_si128(_mm_srli_si128(v, 1), p1));
    r = _mm_or_si128(r, _mm_and_si128(_mm_srli_si128(v, 2), p2));
    return _mm_or_si128(r, _mm_and_si128(_mm_srli_si128(v, 3), p3));
}

// Twelve bytes of four 24-bit pixels to four 32-bit pixels with a zero top byte.
__m128i Unpack24x4(__m128i v) {
    // The reverse of Pack24x4: pixel n is shifted left by n bytes, so bytes 3-5 land in 4-6. Input
    // bytes 12-15 are masked away, so callers can pass a register with leftovers there.
    const __m128i lane = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
    __m128i r = _mm_and_si128(v, lane);
    r = _mm_or_si128(r, _mm_and_si128(_mm_slli_si128(v, 1), _mm_slli_si128(lane, 4)));
    r = _mm_or_si128(r, _mm_and_si128(_mm_slli_si128(v, 2), _mm_slli_si128(lane, 8)));
    return _mm_or_si128(r, _mm_and_si128(_mm_slli_si128(v, 3), _mm_slli_si128(lane, 12)));
}

void Expand555RowSSE(std::uint8_t* out, const std::uint8_t* in, std::int32_t width,
                     std::uint32_t bytes) {
    std::int32_t x = 0;
    if (bytes == 4) {
        for (; x + 8 <= width; x += 8, in += 16, out += 32) {
            __m128i low, high;
            Expand555x8(LoadBlock(in), low, high);
            StoreBlock(out, low);
            StoreBlock(out + 16, high);
        }
    } else {
        // Sixteen 24-bit pixels fill 48 bytes, exactly three registers, so the stores stay within
        // the block; eight would end halfway through a register.
        for (; x + 16 <= width; x += 16, in += 32, out += 48) {
            __m128i q0, q1, q2, q3;
            Expand555x8(LoadBlock(in), q0, q1);
            Expand555x8(LoadBlock(in + 16), q2, q3);
            q0 = Pack24x4(q0);
            q1 = Pack24x4(q1);
            q2 = Pack24x4(q2);
            q3 = Pack24x4(q3);
            // A packed register holds 12 bytes, so the three stores take 12 + 4, 8 + 8 and 4 + 12
            // bytes from neighbouring ones.
            StoreBlock(out, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
            StoreBlock(out + 16, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
            StoreBlock(out + 32, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
        }
    }
    Expand555Row(out, in, width - x, bytes);
}

int ConvertFrom555(DAVImageInfo* d, const DAVImageInfo* s, bool fast) {
    const std::uint32_t bytes = d->BitsPerPixel / 8;
    ForEachRow(d, s, [&](std::uint8_t* out, const std::uint8_t* in, std::int32_t width) {
        if (fast)
            Expand555RowSSE(out, in, width, bytes);
        else
            Expand555Row(out, in, width, bytes);
    });
    return 0;
}

// ---- 24 and 32 bits to 16-bit 5-5-5, dithered ----

int ConvertTo555(DAVImageInfo* d, const DAVImageInfo* s) {
    const std::uint32_t in = s->BitsPerPixel / 8;
    // One pseudo-random word a channel decides whether the channel's low three bits round
    // it up; the same start each call makes the result repeatable.
    std::uint32_t state = 0x87654321;
    ForEachRow(d, s, [&](std::uint8_t* out, const std::uint8_t* src, std::int32_t width) {
        for (std::int32_t x = 0; x < width; ++x, src += in, out += 2) {
            std::uint32_t threshold = 0, packed = 0;
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t v = src[channel];
                state = 9 * state - 0x7BC54AC7;
                // The channel's low three bits become the top of the threshold, so the chance of
                // rounding up is about their value in eighths. Blue 100 is 12 * 8 + 4, which gives
                // the threshold 0x80000000, so it comes out as 13 about half the time and
                // otherwise as 12. Bits from earlier channels add less than one eighth.
                threshold = threshold >> 3 | (v & 7) << 29;
                // Without the cap, 255 could round up to 32 and spill out of the channel's five
                // bits.
                const std::uint32_t c = std::min<std::uint32_t>((v >> 3) + (state < threshold), 31);
                packed |= c << (5 * channel);
            }
            out[0] = static_cast<std::uint8_t>(packed);
            out[1] = static_cast<std::uint8_t>(packed >> 8);
        }
    });
    return 0;
}

// ---- 1 and 4 bits with a palette ----

int ConvertFromSmallIndexed(DAVImageInfo* d, const DAVImageInfo* s) {
    if (!s->Palette)
        return 1;
    const bool keyed = s->Format & ImageFlagKeyColor;
    const bool colour = d->BitsPerPixel >= 24;
    const std::uint32_t alpha = (d->Format & ImageFlagAlpha) ? 0xFF000000 : 0;
    for (std::int32_t y = 0; y < d->Height; ++y)
        for (std::int32_t x = 0; x < d->Width; ++x) {
            const std::uint32_t index = GetImagePixel(s, x, y);
            std::uint32_t v = index;
            // The key is compared with the raw index, before the palette lookup, and becomes 0
            // without alpha bits; for colour destinations an index past the palette gives the same
            // 0. Destinations below 24 bits receive the index itself, not a colour.
            if (keyed && index == s->KeyColor)
                v = 0;
            else if (colour)
                v = index < s->PaletteEntries ? s->Palette[index] | alpha : 0;
            SetImagePixel(d, x, y, v);
        }
    return 0;
}

// ---- 24 and 32 bits to 24 and 32 bits ----

void CopyRGBRow(std::uint8_t* out, const std::uint8_t* in, std::int32_t width, std::uint32_t from,
                std::uint32_t to, std::uint32_t alpha) {
    for (std::int32_t x = 0; x < width; ++x, in += from, out += to)
        StoreRGB(out, to, LoadRGB(in, from) | alpha);
}

void CopyRGBRowSSE(std::uint8_t* out, const std::uint8_t* in, std::int32_t width,
                   std::uint32_t from, std::uint32_t alpha) {
    const __m128i set = _mm_set1_epi32(static_cast<int>(alpha));
    std::int32_t x = 0;
    if (from == 4) {
        for (; x + 4 <= width; x += 4, in += 16, out += 16)
            StoreBlock(out, _mm_or_si128(LoadBlock(in), set));
    } else {
        // Sixteen pixels are 48 bytes, three whole registers, so no load reaches past the block.
        // Pixels 4-7 lie across a and b (4 + 8 bytes) and pixels 8-11 across b and c (8 + 4), so
        // g1 and g2 first bring those 12 bytes down to byte 0 for Unpack24x4.
        for (; x + 16 <= width; x += 16, in += 48, out += 64) {
            const __m128i a = LoadBlock(in), b = LoadBlock(in + 16), c = LoadBlock(in + 32);
            const __m128i g1 = _mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4));
            const __m128i g2 = _mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(c, 8));
            StoreBlock(out, _mm_or_si128(Unpack24x4(a), set));
            StoreBlock(out + 16, _mm_or_si128(Unpack24x4(g1), set));
            StoreBlock(out + 32, _mm_or_si128(Unpack24x4(g2), set));
            StoreBlock(out + 48, _mm_or_si128(Unpack24x4(_mm_srli_si128(c, 4)), set));
        }
    }
    CopyRGBRow(out, in, width - x, from, 4, alpha);
}

int CopyRGB(DAVImageInfo* d, const DAVImageInfo* s, bool fast) {
    const std::uint32_t from = s->BitsPerPixel / 8, to = d->BitsPerPixel / 8;
    // A source that carries alpha keeps its top byte; for others the OR makes the pixels opaque,
    // whatever that byte held.
    const std::uint32_t alpha = (s->Format & ImageFlagAlpha) ? 0 : 0xFF000000;
    ForEachRow(d, s, [&](std::uint8_t* out, const std::uint8_t* in, std::int32_t width) {
        if (fast && to == 4)
            CopyRGBRowSSE(out, in, width, from, alpha);
        else
            CopyRGBRow(out, in, width, from, to, alpha);
    });
    return 0;
}

// ---- anything else, one pixel at a time ----

// The nearest palette colour; now and then the second nearest, so that a flat area of a
// colour between two entries comes out as a mix of both.
std::uint32_t NearestPaletteIndex(const DAVImageInfo* d, std::uint32_t colour,
                                  std::uint32_t& random) {
    random = 5 * random + 0x351A29F3;
    std::uint32_t best = 0, second = 0;
    std::uint64_t bestDistance = UINT64_MAX, secondDistance = UINT64_MAX;
    for (std::uint32_t i = 0; i < d->PaletteEntries; ++i) {
        const std::uint32_t entry = d->Palette[i];
        std::uint64_t distance = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const std::int64_t diff =
                static_cast<std::int64_t>((entry >> shift) & 0xFF) - ((colour >> shift) & 0xFF);
            distance += static_cast<std::uint64_t>(diff * diff);
        }
        // The old best moves down to second before it is replaced, so entry 0 pushes the
        // UINT64_MAX marker there. Strict comparison keeps the lower index on a tie. An empty
        // palette ends with index 0.
        if (distance < bestDistance) {
            second = best;
            secondDistance = bestDistance;
            best = i;
            bestDistance = distance;
        } else if (distance < secondDistance) {
            second = i;
            secondDistance = distance;
        }
    }
    // The random part is 0 to 262143, so the second entry is taken with a chance of about
    // bestDistance / 262144: 32768 gives one in eight, and an exact match, at 0, never strays.
    // With a single entry the marker is still in place and best is returned.
    if (secondDistance != UINT64_MAX && (random & 0x3FFFF) < bestDistance)
        return second;
    return best;
}

int ConvertPerPixel(DAVImageInfo* d, const DAVImageInfo* s) {
    const bool keyed = s->Format & ImageFlagKeyColor;
    const bool opaque = !s->Palette && !(s->Format & ImageFlagAlpha);
    const bool grey = d->Format == ImageKindGrey;
    const bool indexed = (d->Format & ImageFlagIndexed) && d->Palette;
    std::uint32_t random = 0x2545F491;
    for (std::int32_t y = 0; y < d->Height; ++y)
        for (std::int32_t x = 0; x < d->Width; ++x) {
            std::uint32_t v = GetImagePixel(s, x, y);
            // The key test needs the raw pixel value, so it comes before the palette lookup;
            // afterwards v would be a colour and not an index. A key pixel goes on as 0, and a
            // grey or palette destination still maps that 0 like any other colour.
            if (keyed && v == s->KeyColor)
                v = 0;
            else if (s->Palette)
                v = v < s->PaletteEntries ? s->Palette[v] | 0xFF000000 : 0;
            else if (opaque)
                v |= 0xFF000000;
            if (grey) {
                const std::uint32_t sum =
                    (v & 0xFF) + 2 * ((v >> 16) & 0xFF) + 3 * ((v >> 8) & 0xFF);
                // 43 / 256 stands in for one sixth and is slightly more: white gives 1530 * 43 >>
                // 8 = 256, which min brings back to 255.
                v = std::min<std::uint32_t>((sum * 43) >> 8, 255);
            } else if (indexed) {
                v = NearestPaletteIndex(d, v, random);
            }
            SetImagePixel(d, x, y, v);
        }
    return 0;
}

// Sizes must match, since nothing here scales. The order of the tests decides the routine: RGB to
// 8-bit grey first, then pairs of kinds that need a colour-space change, and after that depth
// alone. What no test claims, such as 8 bits to 8, goes to ConvertPerPixel.
int Convert(DAVImageInfo* d, const DAVImageInfo* s, bool fast) {
    if (!d || !s || !d->Pixels || !s->Pixels || d->Width != s->Width || d->Height != s->Height)
        return 1;
    const std::uint32_t kd = d->Format & ImageKindMask, ks = s->Format & ImageKindMask;
    const std::uint32_t bd = d->BitsPerPixel, bs = s->BitsPerPixel;
    if (!IsPixelDepth(bd) || !IsPixelDepth(bs))
        return 1;
    if (kd == ImageKindGrey && ks == ImageKindRGB && bd == 8 && IsRGBDepth(bs)) {
        ConvertRGBToGrey(d, s);
        return 0;
    }
    // Grey on either side skips this test, so an 8-bit grey source going to 24 or 32 bits is later
    // treated as a palette image and fails without a palette.
    if (kd != ImageKindGrey && ks != ImageKindGrey && !(kd == ImageKindRGB && ks == ImageKindRGB))
        return ConvertColourSpace(d, s, fast);
    if (bs == 8 && IsRGBDepth(bd))
        return ConvertFromIndexed8(d, s, fast);
    if (bs == 16 && IsRGBDepth(bd))
        return ConvertFrom555(d, s, fast);
    if (bd == 16 && IsRGBDepth(bs))
        return ConvertTo555(d, s);
    if (bs == 1 || bs == 4)
        return ConvertFromSmallIndexed(d, s);
    if (IsRGBDepth(bs) && IsRGBDepth(bd))
        return CopyRGB(d, s, fast);
    return ConvertPerPixel(d, s);
}

} // namespace

int ConvertImageFormatPlain(DAVImageInfo* destination, const DAVImageInfo* source) {
    return Convert(destination, source, false);
}

int ConvertImageFormatSSE(DAVImageInfo* destination, const DAVImageInfo* source) {
    const int result = Convert(destination, source, true);
    // Makes weakly ordered stores visible before any later one, so another thread told that the
    // picture is ready sees its pixels. It runs after a failed conversion too.
    _mm_sfence();
    return result;
}

int ConvertImageFormat(DAVImageInfo* destination, const DAVImageInfo* source, std::uint32_t) {
    return UseSSE() ? ConvertImageFormatSSE(destination, source)
                    : ConvertImageFormatPlain(destination, source);
}

// ---- colour spaces ----

void ConvertRGBToYCbCrPlain(std::uint8_t* p) {
    const int b = p[0], g = p[1], r = p[2];
    // The first row of weights sums to 256, so white keeps 255. The other two sum to 0, and 32768
    // is 128 with 8 fraction bits, so a grey gives 128 twice. The largest swing, 128 * 255 either
    // way, still lands in 0..255 without a clamp.
    p[0] = static_cast<std::uint8_t>((32 * b + 149 * g + 75 * r) >> 8);
    p[1] = static_cast<std::uint8_t>((128 * b - 85 * g - 43 * r + 32768) >> 8);
    p[2] = static_cast<std::uint8_t>((121 * r - 100 * g - 21 * b + 32768) >> 8);
}

// 14 fraction bits; the shifts round towards minus infinity.
void ConvertRGBToYCbCrSSE(std::uint8_t* p) {
    const int b = p[0], g = p[1], r = p[2];
    // Results can differ by one from the plain version: for pure blue the third byte is -21.24
    // floored to -22, so 106, where the plain weights give 107.
    p[0] = static_cast<std::uint8_t>(Clamp255((2048 * b + 9557 * g + 4779 * r) >> 14));
    p[1] = static_cast<std::uint8_t>(Clamp255(((8192 * b - 5461 * g - 2731 * r) >> 14) + 128));
    p[2] = static_cast<std::uint8_t>(Clamp255(((-1365 * b - 6372 * g + 7737 * r) >> 14) + 128));
}

void ConvertRGBToYCbCr(std::uint8_t* pixel) {
    if (UseSSE())
        ConvertRGBToYCbCrSSE(pixel);
    else
        ConvertRGBToYCbCrPlain(pixel);
}

void ConvertYCbCrToRGB(std::uint8_t* p) {
    const int y = p[0], u = p[1], v = p[2];
    // c is 1.5 * (v - 128) rounded down, and v & 1 adds the lost half back: v = 129 gives 1 + 1 =
    // 2. Green and blue make up for their dropped fractions with single bits too; for blue, u =
    // 129 is 1.75, cut to 1 and raised to 2. With u and v at 128 a grey is left.
    const int c = (3 * v - 384) >> 1;
    const int e = 3 * u - 384;
    p[2] = static_cast<std::uint8_t>(Clamp255(y + c + (v & 1)));
    p[1] = static_cast<std::uint8_t>(Clamp255(y - (c >> 1) - (c & 1) - (e >> 3) - ((e >> 2) & 1)));
    p[0] = static_cast<std::uint8_t>(Clamp255(y + ((7 * u - 896) >> 2) + ((-u >> 1) & 1)));
}

namespace {

int RoundedQuotient(int numerator, int denominator) {
    return (numerator + denominator / 2) / denominator;
}

} // namespace

void ConvertRGBToHLS(std::uint8_t* p) {
    int c[3] = {p[0], p[1], p[2]}; // blue, green, red
    const int mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    // g is the lightness scaled by 255, from 0 to 65025. Light colours are measured down from
    // white, the others up from black. Pure red gives 32640, takes the lower branch and comes out
    // with lightness 128 and saturation 255. The tests on shade and lightness guard the divisions.
    const int g = 128 * mx + 127 * mn;
    int lightness, saturation;
    if (g > 32640) {
        const int shade = (g - 65025) * 128 / 32385; // -128 to 0
        lightness = shade + 255;
        saturation =
            shade != 0 && mx != mn ? (128 * mn - 127 * lightness) * 256 / (128 * shade) : 0;
    } else {
        lightness = (257 * g >> 16) + ((257 * g >> 15) & 1);
        saturation = (lightness & 255) != 0 && mx != mn ? (lightness - mn) * 255 / lightness : 0;
    }
    saturation = Clamp255(saturation);

    // Bring the colour to lightness 128 and full saturation: what is left is the hue.
    int hue = 0;
    if (mx != mn) {
        const int base = c[2] == mx ? 0 : c[1] == mx ? 85 : 171;
        const int top = c[2] == mx ? 2 : c[1] == mx ? 1 : 0;
        // Lightness 0 and 255 are left out, as each would divide by zero in one of these branches.
        // Light colours are stretched away from 255 instead of 0.
        if (lightness >= 1 && lightness <= 128) {
            const int t = RoundedQuotient(32768, lightness);
            for (int& v : c)
                v = Clamp255(v * t >> 8);
        } else if (lightness > 128 && lightness < 255) {
            const int t = RoundedQuotient(32768, 255 - lightness);
            for (int& v : c)
                v = Clamp255((t * (v - 255) >> 8) + 255);
        }
        if (saturation != 0) {
            const int t = RoundedQuotient(65280, saturation);
            for (int& v : c)
                v = Clamp255(((t * (v - 128) + 128) >> 8) + 128);
        }
        // Hue runs red, green, blue: the channel after the largest one turns it up, the
        // one before it down.
        const int next = c[(top + 2) % 3], previous = c[(top + 1) % 3];
        // A neighbour at 255 moves the hue 43 steps: yellow has base 0 and next 255, so 43.
        // Magenta turns the other way to -43, which the mask below wraps to 213.
        hue =
            next > previous ? base + ((43 * next + 128) >> 8) : base - ((43 * previous + 128) >> 8);
    }
    p[0] = static_cast<std::uint8_t>(lightness);
    p[1] = static_cast<std::uint8_t>(saturation);
    p[2] = static_cast<std::uint8_t>(hue & 255);
}

void ConvertHLSToRGB(std::uint8_t* p) {
    const int lightness = p[0], saturation = p[1], hue = p[2];
    // Blue, green and red sit at 170, 85 and 0 on a circle of 256. Red needs the wrapped distance,
    // as a hue of 250 is only 6 steps from it.
    const int distance[3] = {std::abs(hue - 170), std::abs(hue - 85), std::min(hue, 256 - hue)};
    for (int i = 0; i < 3; ++i) {
        // A channel is full up to 42 steps from its own hue and reaches 0 at 86. The saturation
        // then pulls it towards 128, and the lightness moves it towards black or white. Lightness
        // 128, saturation 255 and hue 0 yield red 254, green 5 and blue 0, so a trip through HLS
        // is not exact.
        const int level = Clamp255((86 - distance[i]) * 1518 >> 8);
        const int m = (level - 128) * saturation >> 8;
        const int v = lightness > 128 ? (((m - 127) * (255 - lightness)) >> 7) + 255
                                      : ((m + 128) * lightness) >> 7;
        p[i] = static_cast<std::uint8_t>(Clamp255(v));
    }
}
