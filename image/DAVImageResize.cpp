// Doubling and halving the size of an image.
#include "image/DAVImageFormat.h"

#include "image/DAVPixelAccess.h"

#include <cstring>
#include <emmintrin.h>

using namespace davpixel;

namespace {

// Doubles or halves an image between two buffers that the caller has already made with matching
// depth and the right sizes. The exported functions check the pair, then hand it to one row loop:
// a plain one that repeats or picks pixels at the six accepted depths, or a vector one that blends
// 32-bit pixels. A vector entry passes what it does not handle, unusable arguments included, to
// its plain twin, which does the rejecting. Nothing is written before the checks pass, and 3
// answers bad arguments as well as wrong sizes.
constexpr int kSizeMismatch = 3;

// Sizes are left to the callers, since doubling and halving relate them differently. Equal depths
// matter because the loops take the pixel size from the source and use it for both rows.
bool Usable(const DAVImageInfo* d, const DAVImageInfo* s) {
    if (!d || !s || !d->Pixels || !s->Pixels || d->BitsPerPixel != s->BitsPerPixel)
        return false;
    const std::uint32_t bits = s->BitsPerPixel;
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Each source pixel twice, each source row twice; sub-byte depths a pixel at a time.
void EnlargeByCopy(DAVImageInfo* d, const DAVImageInfo* s) {
    // Depths 1 and 4 both give 0 here, which selects the branch that goes through GetImagePixel
    // and SetImagePixel.
    const std::uint32_t bytes = s->BitsPerPixel / 8;
    for (std::int32_t y = 0; y < d->Height; ++y) {
        std::uint8_t* out = ImageRow(d, y);
        if (bytes == 0) {
            for (std::int32_t x = 0; x < d->Width; ++x)
                SetImagePixel(d, x, y, GetImagePixel(s, x / 2, y / 2));
        } else if (y & 1) {
            // An odd row repeats the even row finished one turn earlier, so rows must be made in
            // ascending order.
            std::memcpy(out, ImageRow(d, y - 1), std::size_t{bytes} * d->Width);
        } else {
            const std::uint8_t* in = ImageRow(s, y / 2);
            for (std::int32_t x = 0; x < d->Width; ++x)
                std::memcpy(out + bytes * x, in + bytes * (x / 2), bytes);
        }
    }
}

// A source row doubled across, each inserted pixel the rounded-up mean of its two
// neighbours (the last one a copy).
void EnlargeRowBlended(std::uint32_t* out, const std::uint32_t* in, std::int32_t sourceWidth,
                       std::int32_t width) {
    std::int32_t x = 0;
    // A step reads in[x] to in[x + 4], because b starts one pixel later, and writes eight output
    // pixels, so both limits are tested. With 5 source pixels and a width of 10, one step fills
    // out[0] to out[7] and the loop below writes the last two.
    for (; x + 5 <= sourceWidth && 2 * x + 8 <= width; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 1));
        const __m128i mean = _mm_avg_epu8(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi32(a, mean));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 4), _mm_unpackhi_epi32(a, mean));
    }
    for (; x < sourceWidth; ++x) {
        out[2 * x] = in[x];
        // An odd width ends on an original pixel: 3 source pixels and a width of 5 stop at x = 2,
        // as out[5] would lie past the row.
        if (2 * x + 1 >= width)
            break;
        if (x + 1 >= sourceWidth) {
            out[2 * x + 1] = in[x];
            continue;
        }
        const __m128i mean = _mm_avg_epu8(_mm_cvtsi32_si128(static_cast<int>(in[x])),
                                          _mm_cvtsi32_si128(static_cast<int>(in[x + 1])));
        out[2 * x + 1] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(mean));
    }
}

// The tail rounds as _mm_avg_epu8 does, so a byte's result does not depend on its place in the
// row: 10 and 13 give 24 >> 1 = 12.
void MeanOfRows(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b,
                std::int32_t bytes) {
    std::int32_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_avg_epu8(LoadBlock(a + i), LoadBlock(b + i)));
    for (; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
}

// Source rows go to the even output rows, already blended across; the odd rows are averaged from
// those, so a pixel amid four source pixels is a mean of two means. Both images need at least one
// row, as row 0 is expanded untested.
void EnlargeBlended(DAVImageInfo* d, const DAVImageInfo* s) {
    const std::int32_t rowBytes = 4 * d->Width;
    const auto expand = [&](std::int32_t y) {
        EnlargeRowBlended(reinterpret_cast<std::uint32_t*>(ImageRow(d, 2 * y)),
                          reinterpret_cast<const std::uint32_t*>(ImageRow(s, y)), s->Width,
                          d->Width);
    };
    expand(0);
    // With 3 source rows and a height of 5, the turns fill rows 2 and 1, then 4 and 3, and stop. A
    // height of 6 gets one more turn, which copies row 4 to row 5.
    for (std::int32_t y = 0; y < s->Height && 2 * y + 1 < d->Height; ++y) {
        std::uint8_t* inserted = ImageRow(d, 2 * y + 1);
        if (y + 1 < s->Height) {
            expand(y + 1);
            MeanOfRows(inserted, ImageRow(d, 2 * y), ImageRow(d, 2 * y + 2), rowBytes);
        } else {
            std::memcpy(inserted, ImageRow(d, 2 * y), rowBytes);
        }
    }
}

// Keeps the top left pixel of each 2 x 2 block. A source width of 5 gives 2 output pixels, from
// columns 0 and 2.
void ReduceByPicking(DAVImageInfo* d, const DAVImageInfo* s) {
    const std::uint32_t bytes = s->BitsPerPixel / 8;
    for (std::int32_t y = 0; y < d->Height; ++y) {
        std::uint8_t* out = ImageRow(d, y);
        const std::uint8_t* in = ImageRow(s, 2 * y);
        for (std::int32_t x = 0; x < d->Width; ++x) {
            if (bytes == 0)
                SetImagePixel(d, x, y, GetImagePixel(s, 2 * x, 2 * y));
            else
                std::memcpy(out + bytes * x, in + 2 * bytes * x, bytes);
        }
    }
}

// Two source pixels per register half summed down a 2 x 2 block: the low 64 bits of the
// result hold the four channel sums of the block.
__m128i BlockSums(__m128i top, __m128i bottom) {
    // Four channel values add up to at most 4 * 255 = 1020, so the 16-bit lanes cannot overflow.
    const __m128i sum = _mm_add_epi16(top, bottom);
    return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
}

// Averages each channel separately, alpha included, and rounds down in both loops: 1, 2, 2 and 2
// give 7 >> 2 = 1.
void ReduceByMean(DAVImageInfo* d, const DAVImageInfo* s) {
    const __m128i zero = _mm_setzero_si128();
    for (std::int32_t y = 0; y < d->Height; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(ImageRow(d, y));
        const std::uint8_t* top = ImageRow(s, 2 * y);
        const std::uint8_t* bottom = ImageRow(s, 2 * y + 1);
        std::int32_t x = 0;
        // Four output pixels consume eight source pixels, 32 bytes of each row, taken as two
        // halves of 16.
        for (; x + 4 <= d->Width; x += 4) {
            __m128i result[2];
            for (int half = 0; half < 2; ++half) {
                const __m128i t = LoadBlock(top + 8 * x + 16 * half);
                const __m128i b = LoadBlock(bottom + 8 * x + 16 * half);
                const __m128i left =
                    BlockSums(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
                const __m128i right =
                    BlockSums(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
                result[half] = _mm_srli_epi16(_mm_unpacklo_epi64(left, right), 2);
            }
            StoreBlock(reinterpret_cast<std::uint8_t*>(out + x),
                       _mm_packus_epi16(result[0], result[1]));
        }
        for (; x < d->Width; ++x) {
            std::uint32_t v = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint8_t* t = top + 8 * x + shift / 8;
                const std::uint8_t* b = bottom + 8 * x + shift / 8;
                v |= static_cast<std::uint32_t>((t[0] + t[4] + b[0] + b[4]) >> 2) << shift;
            }
            out[x] = v;
        }
    }
}

} // namespace

int EnlargeImage2xPlain(DAVImageInfo* destination, const DAVImageInfo* source) {
    if (!Usable(destination, source) || source->Width != (destination->Width + 1) / 2 ||
        source->Height != (destination->Height + 1) / 2)
        return kSizeMismatch;
    EnlargeByCopy(destination, source);
    return 0;
}

int EnlargeImage2xSSE(DAVImageInfo* destination, const DAVImageInfo* source) {
    if (!Usable(destination, source) || source->BitsPerPixel != 32)
        return EnlargeImage2xPlain(destination, source);
    if (source->Width != (destination->Width + 1) / 2 ||
        source->Height != (destination->Height + 1) / 2)
        return kSizeMismatch;
    // EnlargeBlended expands row 0 before any test, so empty images must be stopped here; they
    // still count as success.
    if (destination->Width > 0 && destination->Height > 0)
        EnlargeBlended(destination, source);
    return 0;
}

// The two paths give different pictures at 32 bits: the SSE one blends where the plain one repeats
// pixels.
int EnlargeImage2x(DAVImageInfo* destination, const DAVImageInfo* source) {
    return UseSSE() ? EnlargeImage2xSSE(destination, source)
                    : EnlargeImage2xPlain(destination, source);
}

int ReduceImage2xPlain(DAVImageInfo* destination, const DAVImageInfo* source) {
    if (!Usable(destination, source) || destination->Width != source->Width / 2 ||
        destination->Height != source->Height / 2)
        return kSizeMismatch;
    ReduceByPicking(destination, source);
    return 0;
}

int ReduceImage2xSSE(DAVImageInfo* destination, const DAVImageInfo* source) {
    // Depth values must not be mixed: a Z buffer is halved by picking.
    if (!Usable(destination, source) || source->BitsPerPixel != 32 ||
        (source->Format & ImageKindMask) == ImageKindDepth)
        return ReduceImage2xPlain(destination, source);
    if (destination->Width != source->Width / 2 || destination->Height != source->Height / 2)
        return kSizeMismatch;
    ReduceByMean(destination, source);
    // Orders the stores made above before any the caller makes afterwards.
    _mm_sfence();
    return 0;
}

int ReduceImage2x(DAVImageInfo* destination, const DAVImageInfo* source) {
    return UseSSE() ? ReduceImage2xSSE(destination, source)
                    : ReduceImage2xPlain(destination, source);
}
