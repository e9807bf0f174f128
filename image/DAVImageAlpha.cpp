// Alpha masks composed into 32-bit images and split out of them, premultiplication, and
// one pixel composed over another.
#include "image/DAVImageFormat.h"

#include "image/DAVPixelAccess.h"

#include <algorithm>
#include <emmintrin.h>

using namespace davpixel;

namespace {

bool HasAlpha(const DAVImageInfo* image) {
    return image->Format & ImageFlagAlpha;
}

// Each colour channel of c times f / 256 by the given rounding, alpha replaced.
template <typename Scale>
std::uint32_t ScaleColours(std::uint32_t c, std::uint32_t alpha, Scale scale) {
    std::uint32_t out = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8)
        out |= scale((c >> shift) & 0xFF) << shift;
    return out;
}

// The adjusted mask value of every mask value: scaled (16 = 1.0), rounded, offset and
// clamped.
void MakeMaskLookup(std::uint8_t* lookup, std::uint32_t flags, std::int32_t offset,
                    std::int32_t scale) {
    // A setting without its flag is neutral: offset 0 and scale 16 give (16 m + 8) >> 4 = m. With
    // scale 8 and offset -60, m = 101 becomes 51 - 60, clamped to 0. The 64-bit product holds any
    // 32-bit scale.
    const std::int64_t o = (flags & ComposeMaskOffset) ? offset : 0;
    const std::int64_t s = (flags & ComposeMaskScale) ? scale : 16;
    for (std::int64_t m = 0; m < 256; ++m)
        lookup[m] =
            static_cast<std::uint8_t>(std::clamp<std::int64_t>(((m * s + 8) >> 4) + o, 0, 255));
}

// Composes one pixel in one of two ways. Without source alpha the mask value becomes the alpha;
// with it, the mask multiplies the pixel's own alpha and also its colours, whether or not
// ComposePremultiply is set. MakeFastCompose encodes the same choices, so the two must change
// together.
std::uint32_t ComposePixelPlain(std::uint32_t c, std::uint32_t m, std::uint32_t adjusted,
                                std::uint32_t flags, bool sourceAlpha, std::uint32_t bytes) {
    if (!sourceAlpha) {
        // Colours stay unmultiplied here, even under a mask of 0; the branches below clear such a
        // pixel entirely.
        if (!(flags & (ComposePremultiply | ComposeMaskOffset | ComposeMaskScale)))
            return (c & 0x00FFFFFF) | m << 24;
        const bool useAdjusted = flags & (ComposeMaskOffset | ComposeMaskScale);
        const std::uint32_t a = useAdjusted ? adjusted : m;
        if (a == 0)
            return 0;
        // Full masks bypass the arithmetic, since (255 x 255 + 128) >> 8 would darken 255 to 254.
        if (a == 255)
            return c | 0xFF000000;
        if (useAdjusted)
            return ScaleColours(c, a, [a](std::uint32_t v) { return (v * a + 128) >> 8; });
        // 257 / 65536 comes closer to 1 / 255 than the form above: v = 255 with a = 254 gives 254
        // here and 253 there.
        return ScaleColours(c, a, [a](std::uint32_t v) { return (v * a * 257 + 32768) >> 16; });
    }
    const std::uint32_t a = adjusted;
    if (a == 0)
        return 0;
    if (a == 255)
        return bytes == 4 ? c : c | 0xFF000000;
    std::uint32_t alpha = a;
    if (bytes == 4) {
        // Adding the product's high byte approximates division by 255: alpha 255 under mask 200
        // gives (51000 + 199 + 128) >> 8 = 200, where the sum without it would give 199.
        const std::uint32_t product = (c >> 24) * a;
        alpha = (product + (product >> 8) + 128) >> 8;
    }
    return ScaleColours(c, alpha, [a](std::uint32_t v) { return (v * a + 128) >> 8; });
}

// The fast form, four pixels a step: every colour byte becomes (byte x factor + bias) >> 8
// with a factor chosen by the pixel's mask value, the alpha byte the same with its own
// factor (and, when rounded as the plain form rounds, its product's high byte added
// first); the alpha byte is then replaced by the mask's own alpha when the source has none.
struct FastCompose {
    std::uint16_t factor[256];
    std::uint16_t alphaFactor[256];
    std::uint8_t alpha[256];
    std::uint16_t bias;
    bool roundAlpha;
    bool replaceAlpha;
};

// The four 16-bit factors of one pixel: three colours, then alpha.
__m128i Factors(const FastCompose& form, std::uint8_t a, std::uint8_t b) {
    return _mm_setr_epi16(form.factor[a], form.factor[a], form.factor[a], form.alphaFactor[a],
                          form.factor[b], form.factor[b], form.factor[b], form.alphaFactor[b]);
}

__m128i ScaleHalf(__m128i half, __m128i factors, __m128i bias, __m128i alphaRound) {
    // Nothing overflows 16 bits: a colour reaches at most 255 x 256 + 128 = 65408, a rounded alpha
    // 255 x 255 + 254 + 128 = 65407. The shifts must be logical, as such values would be negative
    // if signed.
    const __m128i product = _mm_mullo_epi16(half, factors);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(product, 8), alphaRound);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(product, high), bias), 8);
}

__m128i ScalePixels(__m128i pixels, __m128i factorsLow, __m128i factorsHigh, __m128i bias,
                    __m128i alphaRound) {
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero widens the bytes to 16-bit lanes, two pixels a half; the shifted
    // results are at most 255, so packing loses nothing.
    const __m128i low = ScaleHalf(_mm_unpacklo_epi8(pixels, zero), factorsLow, bias, alphaRound);
    const __m128i high = ScaleHalf(_mm_unpackhi_epi8(pixels, zero), factorsHigh, bias, alphaRound);
    return _mm_packus_epi16(low, high);
}

// The same arithmetic for the last pixels of a row; it must match ScaleHalf to the bit, or the
// right edge would show a seam.
std::uint32_t ScalePixel(std::uint32_t c, std::uint8_t m, const FastCompose& form) {
    std::uint32_t v = 0;
    for (int shift = 0; shift < 24; shift += 8)
        v |= ((((c >> shift) & 0xFF) * form.factor[m] + form.bias) >> 8) << shift;
    const std::uint32_t product = (c >> 24) * form.alphaFactor[m];
    const std::uint32_t high = form.roundAlpha ? product >> 8 : 0;
    v |= ((product + high + form.bias) >> 8) << 24;
    if (form.replaceAlpha)
        v = (v & 0x00FFFFFF) | std::uint32_t{form.alpha[m]} << 24;
    return v;
}

void ComposeRowSSE(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* mask,
                   std::int32_t width, const FastCompose& form) {
    const __m128i bias = _mm_set1_epi16(static_cast<short>(form.bias));
    const __m128i alphaRound =
        form.roundAlpha ? _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1) : _mm_setzero_si128();
    const __m128i colours = _mm_set1_epi32(0x00FFFFFF);
    std::int32_t x = 0;
    // Four pixels are loaded only while four remain: a width of 10 takes two steps here and two
    // single pixels below.
    for (; x + 4 <= width; x += 4) {
        const std::uint8_t* m = mask + x;
        __m128i v = ScalePixels(LoadBlock(in + 4 * x), Factors(form, m[0], m[1]),
                                Factors(form, m[2], m[3]), bias, alphaRound);
        if (form.replaceAlpha) {
            const __m128i alpha = _mm_setr_epi32(form.alpha[m[0]] << 24, form.alpha[m[1]] << 24,
                                                 form.alpha[m[2]] << 24, form.alpha[m[3]] << 24);
            v = _mm_or_si128(_mm_and_si128(v, colours), alpha);
        }
        StoreBlock(out + 4 * x, v);
    }
    for (; x < width; ++x)
        Store32(out + 4 * x, ScalePixel(Load32(in + 4 * x), mask[x], form));
}

// An adjusted mask value a rounds as the plain form does: colours (c a + 128) >> 8 (a full
// 255 keeps them, as factor 256), alpha (P + (P >> 8) + 128) >> 8 with P = A a.
FastCompose MakeFastCompose(std::uint32_t flags, bool sourceAlpha, const std::uint8_t* adjusted) {
    FastCompose form{};
    const bool useAdjusted = sourceAlpha || (flags & (ComposeMaskOffset | ComposeMaskScale));
    form.replaceAlpha = !sourceAlpha;
    form.roundAlpha = useAdjusted;
    for (int m = 0; m < 256; ++m) {
        if (useAdjusted) {
            form.factor[m] = adjusted[m] == 255 ? 256 : adjusted[m];
            form.alphaFactor[m] = adjusted[m];
            form.alpha[m] = adjusted[m];
        } else {
            // Premultiplied by (m + 1) / 256, or kept (256 / 256).
            form.factor[m] = static_cast<std::uint16_t>((flags & ComposePremultiply) ? m + 1 : 256);
            // Has no effect on the result: this branch runs only without source alpha, when the
            // alpha byte is replaced.
            form.alphaFactor[m] = form.factor[m];
            form.alpha[m] = static_cast<std::uint8_t>(m);
        }
    }
    form.bias = useAdjusted ? 128 : 0;
    return form;
}

// Multiplies the colours by the pixel's own alpha and keeps that alpha. The format does not record
// it, so a second run darkens translucent pixels again.
int PremultiplyInPlace(DAVImageInfo* image, bool fast) {
    if (image->BitsPerPixel != 32 || image->Format != ImageFormatRGBAlpha || !image->Pixels)
        return 1;
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000));
    for (std::int32_t y = 0; y < image->Height; ++y) {
        std::uint8_t* row = ImageRow(image, y);
        std::int32_t x = 0;
        if (fast) {
            for (; x + 4 <= image->Width; x += 4) {
                const __m128i v = LoadBlock(row + 4 * x);
                __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
                // Copies lane 3 of each pixel, its alpha, over all four of its lanes and adds 1,
                // so alpha 255 multiplies by 256 and keeps the colour.
                const auto alphaOf = [one](__m128i p) {
                    return _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xFF), 0xFF),
                                         one);
                };
                low = _mm_srli_epi16(_mm_mullo_epi16(low, alphaOf(low)), 8);
                high = _mm_srli_epi16(_mm_mullo_epi16(high, alphaOf(high)), 8);
                const __m128i scaled = _mm_packus_epi16(low, high);
                // The alpha was multiplied along with the colours, so the original byte is put
                // back.
                StoreBlock(row + 4 * x, _mm_or_si128(_mm_andnot_si128(alphaMask, scaled),
                                                     _mm_and_si128(alphaMask, v)));
            }
        }
        // Handles the whole row in the plain form and the last zero to three pixels in the fast
        // one, which keeps its own rounding to the row's end. The forms can differ: colour 101
        // with alpha 128 gives 50 in the fast form and 51 in the plain one.
        for (; x < image->Width; ++x) {
            const std::uint32_t c = Load32(row + 4 * x), a = c >> 24;
            Store32(row + 4 * x,
                    fast ? ScaleColours(c, a, [a](std::uint32_t v) { return (v * (a + 1)) >> 8; })
                         : ScaleColours(
                               c, a, [a](std::uint32_t v) { return (v * a * 257 + 32768) >> 16; }));
        }
    }
    return 0;
}

int Compose(DAVImageInfo* d, const DAVImageInfo* colour, const DAVImageInfo* mask,
            std::uint32_t flags, std::int32_t offset, std::int32_t scale, bool sse) {
    if (!d)
        return 1;
    // Without a colour image or a mask the destination is premultiplied by its own alpha, and
    // flags, offset and scale are ignored.
    if (!colour || !mask)
        return PremultiplyInPlace(d, sse);
    const std::uint32_t bytes = colour->BitsPerPixel / 8;
    if (d->BitsPerPixel != 32 || mask->BitsPerPixel != 8 ||
        (colour->BitsPerPixel != 24 && colour->BitsPerPixel != 32) || !d->Pixels ||
        !colour->Pixels || !mask->Pixels)
        return 1;
    // Only the area common to all three is composed; destination pixels beyond it keep their
    // bytes.
    const std::int32_t width = std::min({d->Width, colour->Width, mask->Width});
    const std::int32_t height = std::min({d->Height, colour->Height, mask->Height});
    d->Format = ImageFormatRGBAlpha;
    const bool sourceAlpha = HasAlpha(colour);
    // The row code reads four bytes a pixel, so 24-bit sources take the plain path even when SSE
    // is asked for.
    const bool fast = sse && bytes == 4;
    std::uint8_t adjusted[256];
    MakeMaskLookup(adjusted, flags, offset, scale);
    const FastCompose form = MakeFastCompose(flags, sourceAlpha, adjusted);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* out = ImageRow(d, y);
        const std::uint8_t* in = ImageRow(colour, y);
        const std::uint8_t* m = ImageRow(mask, y);
        if (fast) {
            ComposeRowSSE(out, in, m, width, form);
            continue;
        }
        for (std::int32_t x = 0; x < width; ++x)
            Store32(out + 4 * x, ComposePixelPlain(LoadRGB(in + bytes * x, bytes), m[x],
                                                   adjusted[m[x]], flags, sourceAlpha, bytes));
    }
    return 0;
}

} // namespace

int ComposeAlphaImagePlain(DAVImageInfo* destination, const DAVImageInfo* colour,
                           const DAVImageInfo* mask, std::uint32_t flags, std::int32_t maskOffset,
                           std::int32_t maskScale) {
    return Compose(destination, colour, mask, flags, maskOffset, maskScale, false);
}

int ComposeAlphaImageSSE(DAVImageInfo* destination, const DAVImageInfo* colour,
                         const DAVImageInfo* mask, std::uint32_t flags, std::int32_t maskOffset,
                         std::int32_t maskScale) {
    const int result = Compose(destination, colour, mask, flags, maskOffset, maskScale, true);
    // The fence orders every earlier store, write-combined ones included, before any later one, so
    // the pixels come ahead of whatever the caller writes next.
    _mm_sfence();
    return result;
}

int ComposeAlphaImage(DAVImageInfo* destination, const DAVImageInfo* colour,
                      const DAVImageInfo* mask, std::uint32_t flags, std::int32_t maskOffset,
                      std::int32_t maskScale) {
    return UseSSE()
               ? ComposeAlphaImageSSE(destination, colour, mask, flags, maskOffset, maskScale)
               : ComposeAlphaImagePlain(destination, colour, mask, flags, maskOffset, maskScale);
}

int SplitAlphaImage(DAVImageInfo* colour, DAVImageInfo* alpha, const DAVImageInfo* source,
                    std::uint32_t flags) {
    if (!source || source->BitsPerPixel != 32 || !source->Pixels)
        return 1;
    const auto fits = [source](const DAVImageInfo* out) {
        return out->Pixels && out->Width == source->Width && out->Height == source->Height;
    };
    // Both outputs are optional, and both are checked before a pixel is written, so a refused call
    // changes nothing.
    if (alpha && (alpha->BitsPerPixel != 8 || !fits(alpha)))
        return 1;
    if (colour && ((colour->BitsPerPixel != 24 && colour->BitsPerPixel != 32) || !fits(colour)))
        return 1;
    const std::uint32_t bytes = colour ? colour->BitsPerPixel / 8 : 0;
    for (std::int32_t y = 0; y < source->Height; ++y) {
        const std::uint8_t* in = ImageRow(source, y);
        std::uint8_t* a = alpha ? ImageRow(alpha, y) : nullptr;
        std::uint8_t* c = colour ? ImageRow(colour, y) : nullptr;
        for (std::int32_t x = 0; x < source->Width; ++x, in += 4) {
            const std::uint32_t pixelAlpha = in[3];
            if (a)
                a[x] = static_cast<std::uint8_t>(pixelAlpha);
            if (!c)
                continue;
            std::uint8_t* out = c + bytes * x;
            if (!(flags & SplitUnpremultiply) || pixelAlpha == 255) {
                out[0] = in[0], out[1] = in[1], out[2] = in[2];
            } else if (pixelAlpha != 0) {
                // Transparent pixels have no colour to recover and are left as they were.
                const std::uint32_t inverse = (1u << 24) / pixelAlpha;
                // The inverse is 2^24 / alpha, so the shift by 16 leaves about colour x 256 /
                // alpha: 64 at alpha 128 gives 128. The largest product, 255 x 2^24, still fits 32
                // bits, and a colour above its alpha is held at 255.
                for (int i = 0; i < 3; ++i) {
                    const std::uint32_t v = in[i] * inverse;
                    out[i] = static_cast<std::uint8_t>(v >= (1u << 24) ? 255 : v >> 16);
                }
            }
        }
    }
    return 0;
}

// Expects the over pixel premultiplied: its colour is added unscaled and only the under pixel is
// scaled, by 255 - alpha. Grey 64 at alpha 128 over opaque grey 100 gives 64 + ((100 x 127 + 128)
// >> 8) = 114.
std::uint32_t ComposePixelOver(std::uint32_t under, std::uint32_t over) {
    const std::uint32_t overAlpha = over >> 24, underAlpha = under >> 24;
    const std::uint32_t keep = 255 - overAlpha;
    // Transparencies multiply, so an opaque under pixel stays opaque: (0 x keep + 128) >> 8 is 0.
    std::uint32_t out = (255 - (((255 - underAlpha) * keep + 128) >> 8)) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t v =
            ((over >> shift) & 0xFF) + ((((under >> shift) & 0xFF) * keep + 128) >> 8);
        // An over colour above its alpha could pass 255 and would carry into the next channel.
        out |= std::min<std::uint32_t>(v, 255) << shift;
    }
    return out;
}
