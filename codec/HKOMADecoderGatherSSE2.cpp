// The fast path of the lossy picture's way out: byte packers, the grouped pixel layout of the
// macroblock row buffer (4 Y, 4 U, 4 V, 4 A bytes a group), interpolated chroma, and the
// colour conversion of 16 pixels at a time, stored straight into the destination.
#include "codec/HKOMADecoder.h"
#include "codec/HKOMADecoderLossy.h"

#include "runtime/ProcessorSupport.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kArea = HKOMA_LOSSY_BLOCK_AREA;
constexpr int kSide = HKOMA_MACROBLOCK_SIDE;
constexpr std::size_t kMacroBlockBytes = 1024;
constexpr std::size_t kPixelRowBytes = 64;
constexpr std::size_t kChromaU = 256, kChromaV = 512, kAlpha = 768;

__m128i Load(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}
void Store(void* at, __m128i value) {
    _mm_storeu_si128(static_cast<__m128i*>(at), value);
}

// Rows of four 32-bit lanes become columns: Y, U, V, A runs of 4 pixels to groups and back.
void TransposeLanes(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

// Row r of the 16 x 16 plane kept as four 8 x 8 blocks at `plane`.
__m128i PlaneRow(const std::uint8_t* plane, int r) {
    const std::uint8_t* left = plane + (r < 8 ? 0 : 2) * kArea + (r % 8) * 8;
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + kArea)));
}

// Averages of signed bytes, rounded up, through their offset forms.
__m128i AverageSigned(__m128i a, __m128i b) {
    const __m128i offset = _mm_set1_epi8(char(0x80));
    return _mm_xor_si128(_mm_avg_epu8(_mm_xor_si128(a, offset), _mm_xor_si128(b, offset)), offset);
}

// Eight U samples and eight V samples (the vector's low and high halves) to sixteen of
// each: each sample, then its average with the next; each half's last sample's next is
// itself.
void WidenInterpolated(__m128i samples, __m128i& u, __m128i& v) {
    const __m128i lasts = _mm_set_epi32(int(0xFF000000u), 0, int(0xFF000000u), 0);
    const __m128i next = _mm_or_si128(_mm_srli_epi64(samples, 8), _mm_and_si128(samples, lasts));
    const __m128i averages = AverageSigned(samples, next);
    u = _mm_unpacklo_epi8(samples, averages);
    v = _mm_unpackhi_epi8(samples, averages);
}

// The 16 rows of the 8 x 8 U and V blocks raised to 16 x 16, both planes in one pass.
void UpsampleChroma(const std::uint8_t* blockU, const std::uint8_t* blockV, bool interpolate,
                    __m128i rowsU[16], __m128i rowsV[16]) {
    const auto rowOf = [&](int k) {
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockU + 8 * k)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blockV + 8 * k)));
    };
    for (int k = 0; k < 8; ++k) {
        const __m128i row = rowOf(k);
        if (!interpolate) {
            rowsU[2 * k] = rowsU[2 * k + 1] = _mm_unpacklo_epi8(row, row);
            rowsV[2 * k] = rowsV[2 * k + 1] = _mm_unpackhi_epi8(row, row);
            continue;
        }
        WidenInterpolated(row, rowsU[2 * k], rowsV[2 * k]);
        WidenInterpolated(AverageSigned(row, rowOf(std::min(k + 1, 7))), rowsU[2 * k + 1],
                          rowsV[2 * k + 1]);
    }
}

// Words of bytes doubled ((b << 8) | b) to the bytes' signed values.
__m128i SignedWords(__m128i doubled) {
    return _mm_srai_epi16(doubled, 8);
}

// 16 pixels of the grouped layout (or of the planar one, whose fourth bytes come out as they
// lie) to B, G, R, A bytes in pixel order, four pixels a vector; B, G and R saturated to
// unsigned bytes, or to signed ones for differences.
void ConvertRunVectors(const std::uint8_t* grouped, bool difference, __m128i out[4],
                       bool planar = false) {
    __m128i y = Load(grouped), u = Load(grouped + 16), v = Load(grouped + 32),
            a = Load(grouped + 48);
    if (!planar)
        TransposeLanes(y, u, v, a);
    __m128i colours[3][2];
    for (int half = 0; half < 2; ++half) {
        const __m128i y8 = half ? _mm_unpackhi_epi8(y, y) : _mm_unpacklo_epi8(y, y);
        const __m128i luma = difference ? SignedWords(y8) : _mm_srli_epi16(y8, 8);
        const __m128i cu = SignedWords(half ? _mm_unpackhi_epi8(u, u) : _mm_unpacklo_epi8(u, u));
        const __m128i cv = SignedWords(half ? _mm_unpackhi_epi8(v, v) : _mm_unpacklo_epi8(v, v));
        const __m128i u3 = _mm_add_epi16(cu, _mm_add_epi16(cu, cu));
        const __m128i v3 = _mm_add_epi16(cv, _mm_add_epi16(cv, cv));
        const __m128i u7 = _mm_sub_epi16(_mm_slli_epi16(cu, 3), cu);
        colours[0][half] = _mm_add_epi16(luma, _mm_srai_epi16(u7, 2));
        colours[1][half] =
            _mm_sub_epi16(luma, _mm_srai_epi16(_mm_add_epi16(u3, _mm_add_epi16(v3, v3)), 3));
        colours[2][half] = _mm_add_epi16(luma, _mm_srai_epi16(v3, 1));
    }
    __m128i bytes[3];
    for (int c = 0; c < 3; ++c)
        bytes[c] = difference ? _mm_packs_epi16(colours[c][0], colours[c][1])
                              : _mm_packus_epi16(colours[c][0], colours[c][1]);
    const __m128i bgLow = _mm_unpacklo_epi8(bytes[0], bytes[1]);
    const __m128i bgHigh = _mm_unpackhi_epi8(bytes[0], bytes[1]);
    const __m128i raLow = _mm_unpacklo_epi8(bytes[2], a);
    const __m128i raHigh = _mm_unpackhi_epi8(bytes[2], a);
    out[0] = _mm_unpacklo_epi16(bgLow, raLow);
    out[1] = _mm_unpackhi_epi16(bgLow, raLow);
    out[2] = _mm_unpacklo_epi16(bgHigh, raHigh);
    out[3] = _mm_unpackhi_epi16(bgHigh, raHigh);
}

void ConvertRun(const std::uint8_t* grouped, bool difference, std::uint8_t* out) {
    __m128i pixels[4];
    ConvertRunVectors(grouped, difference, pixels);
    for (int i = 0; i < 4; ++i)
        Store(out + 16 * i, pixels[i]);
}

// Four B, G, R, A pixels to their twelve B, G, R bytes at the bottom of the vector.
__m128i SqueezeOutFourth(__m128i pixels) {
    const __m128i first = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const __m128i second = _mm_set_epi32(0xFFFF, int(0xFF000000u), 0xFFFF, int(0xFF000000u));
    // Each 64-bit half: its first pixel's three bytes, then its second's.
    const __m128i halves = _mm_or_si128(_mm_and_si128(pixels, first),
                                        _mm_and_si128(_mm_srli_epi64(pixels, 8), second));
    const __m128i firstHalf = _mm_set_epi32(0, 0, -1, -1);
    return _mm_or_si128(_mm_and_si128(halves, firstHalf),
                        _mm_srli_si128(_mm_andnot_si128(firstHalf, halves), 2));
}

} // namespace

namespace hkomalossy {

void PackUnsignedSSE2(const std::int16_t* samples, std::uint8_t* bytes) {
    for (int i = 0; i < kArea; i += 16)
        Store(bytes + i, _mm_packus_epi16(Load(samples + i), Load(samples + i + 8)));
}

void PackSignedSSE2(const std::int16_t* samples, std::int8_t* bytes) {
    for (int i = 0; i < kArea; i += 16)
        Store(bytes + i, _mm_packs_epi16(Load(samples + i), Load(samples + i + 8)));
}

} // namespace hkomalossy

void HKOMADecoder::WritePixelsSSE2(bool halfChroma, bool interpolate) {
    __m128i chromaU[kSide], chromaV[kSide];
    if (halfChroma && interpolate && hkomalossy::WideRegisters()) {
        hkomalossy::UpsampleInterpolatedAVX2(packed_ + kChromaU, packed_ + kChromaV, chromaU,
                                             chromaV);
    } else if (halfChroma) {
        UpsampleChroma(packed_ + kChromaU, packed_ + kChromaV, interpolate, chromaU, chromaV);
    } else {
        for (int r = 0; r < kSide; ++r) {
            chromaU[r] = PlaneRow(packed_ + kChromaU, r);
            chromaV[r] = PlaneRow(packed_ + kChromaV, r);
        }
    }
    std::uint8_t* out = lossy_.MacroBlockRow + rowCursor_;
    if (planarRows_) {
        // The luma bytes are in place already (PackLumaPlanarSSE2).
        for (int r = 0; r < kSide; ++r, out += kPixelRowBytes) {
            Store(out + 16, chromaU[r]);
            Store(out + 32, chromaV[r]);
        }
        return;
    }
    for (int r = 0; r < kSide; ++r, out += kPixelRowBytes) {
        __m128i y = PlaneRow(packed_, r), u = chromaU[r], v = chromaV[r];
        __m128i a = PlaneRow(packed_ + kAlpha, r);
        TransposeLanes(y, u, v, a);
        Store(out, y);
        Store(out + 16, u);
        Store(out + 32, v);
        Store(out + 48, a);
    }
}

// The four luma blocks' samples of a key frame saturated to unsigned bytes, each pair of a
// block's rows packed at once, straight into the planar rows' first 16 bytes.
void HKOMADecoder::PackLumaPlanarSSE2() {
    std::uint8_t* out = lossy_.MacroBlockRow + rowCursor_;
    const std::int16_t* in = coefficients_;
    for (int k = 0; k < 4; ++k, in += kArea) {
        std::uint8_t* at = out + (k / 2) * 8 * kPixelRowBytes + (k % 2) * 8;
        for (int r = 0; r < 8; r += 2, at += 2 * kPixelRowBytes) {
            const __m128i rows = _mm_packus_epi16(Load(in + 8 * r), Load(in + 8 * r + 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at), rows);
            _mm_storeh_pd(reinterpret_cast<double*>(at + kPixelRowBytes), _mm_castsi128_pd(rows));
        }
    }
}

void HKOMADecoder::ConvertRowsSSE2(bool difference) {
    const int columns = std::min(storeColumns_, layout_.BlocksAcross * kSide);
    const int macroBlocks = (columns + kSide - 1) / kSide;
    for (int r = 0; r < std::min(storeRows_, kSide); ++r) {
        std::uint8_t* row = lossy_.Converted + std::size_t(r) * lossy_.ConvertedStride;
        for (int m = 0; m < macroBlocks; ++m)
            ConvertRun(lossy_.MacroBlockRow + m * kMacroBlockBytes + r * kPixelRowBytes, difference,
                       row + m * kPixelRowBytes);
    }
}

// Straight from the macroblock row buffer into the destination. Pictures too large to stay
// cached are written past the cache, a row prefetched ahead.
void HKOMADecoder::StoreColourPixelsSSE2() {
    const int columns = std::min(storeColumns_, layout_.BlocksAcross * kSide);
    const int rows = std::min(storeRows_, kSide);
    const bool sse = GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
    const bool large =
        std::uint64_t(storeStride_ < 0 ? -storeStride_ : storeStride_) * unsigned(layout_.Height) >=
        KMW_NON_TEMPORAL_THRESHOLD;
    alignas(16) std::uint8_t run[kPixelRowBytes];
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* out = storeDestination_ + storeStride_ * r;
        const bool stream = sse && large && (reinterpret_cast<std::uintptr_t>(out) & 15) == 0;
        if (sse && r + 1 < rows)
            _mm_prefetch(reinterpret_cast<const char*>(out + storeStride_), _MM_HINT_NTA);
        const std::uint8_t* in = lossy_.MacroBlockRow + r * kPixelRowBytes;
        for (int x = 0; x < columns; x += kSide, in += kMacroBlockBytes, out += kPixelRowBytes) {
            ConvertRun(in, false, run);
            if (x + kSide > columns) {
                std::memcpy(out, run, std::size_t(columns - x) * 4);
            } else if (stream) {
                for (int i = 0; i < 4; ++i)
                    _mm_stream_si128(reinterpret_cast<__m128i*>(out) + i,
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(run) + i));
            } else {
                std::memcpy(out, run, kPixelRowBytes);
            }
        }
    }
    if (sse)
        _mm_sfence();
}

// Three bytes a pixel: each run converted as above, its fourth bytes squeezed out; every
// 16-byte store but a row's last leaves its last four bytes for the next one to overwrite.
// The rows are grouped or planar as the gather wrote them.
void HKOMADecoder::StoreColourPixels24SSE2() {
    const int columns = std::min(storeColumns_, layout_.BlocksAcross * kSide);
    const int rows = std::min(storeRows_, kSide);
    const bool wide = hkomalossy::WideRegisters();
    const bool planar = planarRows_;
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* out = storeDestination_ + storeStride_ * r;
        const std::uint8_t* in = lossy_.MacroBlockRow + r * kPixelRowBytes;
        __m128i pixels[4];
        int x = 0;
        // Two macroblocks at a time while there is room, where the processor has it.
        if (wide) {
            x = hkomalossy::StoreRunPairs24AVX2(in, out, columns, planar);
            in += std::size_t(x / kSide) * kMacroBlockBytes;
            out += std::size_t(x) * 3;
        }
        for (; x < columns; x += kSide, in += kMacroBlockBytes, out += kSide * 3) {
            ConvertRunVectors(in, false, pixels, planar);
            const int left = columns - x;
            // Room for all four stores (the last one's four spare bytes too): no checks.
            if (left * 3 >= 12 * 3 + 16) {
                for (int i = 0; i < 4; ++i)
                    Store(out + 12 * i, SqueezeOutFourth(pixels[i]));
                continue;
            }
            for (int i = 0; i < 4; ++i) {
                const __m128i bytes = SqueezeOutFourth(pixels[i]);
                if (left * 3 >= 12 * i + 16) {
                    Store(out + 12 * i, bytes);
                    continue;
                }
                alignas(16) std::uint8_t twelve[16];
                Store(twelve, bytes);
                const int count = std::min(4, left - 4 * i);
                if (count > 0)
                    std::memcpy(out + 12 * i, twelve, std::size_t(count) * 3);
            }
        }
    }
}
