// The vector kernels, in place of the MMX paths: the scaled 16-bit mixes multiply as
// those did (high half of a 16-bit product by a quarter gain, doubled twice with
// saturation); everything else gives the plain kernels' results exactly.
#include "codec/PcmSamples.h"

#include <emmintrin.h>

namespace {

// Loads four stereo frames or eight mono samples. The unaligned form is needed because an int16
// pointer promises only two-byte alignment.
__m128i Load(const std::int16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
void Store(std::int16_t* at, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

// factors hold gain >> 2, since unity, 0x10000, doesn't fit a signed 16-bit lane but 0x4000 does.
// The high half of the product is a quarter of the result, and two doublings restore it with zeros
// in the low two bits: 1003 at unity gives 250, then 1000. Saturation matters for -32768 at gain
// -0x10000, where 8192 doubles to 16384 and then stops at 32767.
__m128i ScaleQuarter(__m128i samples, __m128i factors) {
    const __m128i product = _mm_mulhi_epi16(samples, factors);
    const __m128i twice = _mm_adds_epi16(product, product);
    return _mm_adds_epi16(twice, twice);
}

void MixMono16SSE2(std::int16_t* destination, const std::int16_t* source, DWORD samples,
                   std::int32_t gain) {
    const __m128i factors = _mm_set1_epi16(static_cast<std::int16_t>(gain >> 2));
    DWORD i = 0;
    for (; i + 8 <= samples; i += 8)
        Store(destination + i,
              _mm_adds_epi16(Load(destination + i), ScaleQuarter(Load(source + i), factors)));
    // The last samples, up to seven, take the plain form and keep low bits that the vector form
    // drops, so a sample's result can depend on where it falls in the call.
    kPcmKernelsPlain.mixMono16(destination + i, source + i, samples - i, gain);
}

void MixStereo16SSE2(std::int16_t* destination, const std::int16_t* source, DWORD frames,
                     std::int32_t leftGain, std::int32_t rightGain) {
    // The left factor goes in the low word of each 32-bit lane and the right in the high word,
    // matching the L R order in memory. Narrowing to unsigned first keeps the sign bits of a
    // negative left gain out of the right half.
    const auto left = static_cast<std::uint16_t>(leftGain >> 2);
    const auto right = static_cast<std::uint16_t>(rightGain >> 2);
    const __m128i factors = _mm_set1_epi32(static_cast<int>(left | (std::uint32_t(right) << 16)));
    DWORD j = 0;
    for (; j + 4 <= frames; j += 4)
        Store(destination + j * 2, _mm_adds_epi16(Load(destination + j * 2),
                                                  ScaleQuarter(Load(source + j * 2), factors)));
    // The frames left over take the plain stereo form, as the MMX path's did.
    kPcmKernelsPlain.mixStereo16(destination + j * 2, source + j * 2, frames - j, leftGain,
                                 rightGain);
}

// The saturating add has the same limits as the plain clamp, so the split between blocks and
// leftovers doesn't show in the result.
void AddSaturated16SSE2(std::int16_t* destination, const std::int16_t* source, DWORD samples) {
    DWORD i = 0;
    for (; i + 8 <= samples; i += 8)
        Store(destination + i, _mm_adds_epi16(Load(destination + i), Load(source + i)));
    kPcmKernelsPlain.addSaturated16(destination + i, source + i, samples - i);
}

// Two output frames: each frame and the next one weighted (4096 - f, f), which is the
// plain s + ((next - s) * f >> 12) since s * 4096 loses nothing to the shift.
__m128i InterpolateTwo(const std::int16_t* source, std::uint64_t first, std::uint64_t second) {
    // Eight bytes are the frame at position and the one after it. Both are loaded even when the
    // fraction is 0, so the frame past the last one used must be readable.
    const auto pair = [&](std::uint64_t position) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + (position >> 16) * 2));
    };
    const auto weights = [](std::uint64_t position) {
        const std::uint32_t fraction = static_cast<std::uint32_t>(position & 0xFFFF) >> 4;
        // The low word weighs the current frame and the high word the next. The weights sum to
        // 4096, which still fits a signed 16-bit lane when the fraction is 0.
        return static_cast<int>((4096 - fraction) | (fraction << 16));
    };
    __m128i frames = _mm_unpacklo_epi64(pair(first), pair(second)); // L R L' R' per frame
    frames = _mm_shufflelo_epi16(frames, _MM_SHUFFLE(3, 1, 2, 0));  // L L' R R'
    frames = _mm_shufflehi_epi16(frames, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i weight =
        _mm_set_epi32(weights(second), weights(second), weights(first), weights(first));
    // Each 32-bit lane becomes one output sample: 100 and 200 at fraction 2048 give (204800 +
    // 409600) >> 12 = 150.
    return _mm_srai_epi32(_mm_madd_epi16(frames, weight), 12);
}

void InterpolateSSE2(std::int16_t* output, const std::int16_t* source, DWORD frames,
                     std::uint64_t step) {
    std::uint64_t position = 0;
    DWORD j = 0;
    for (; j + 4 <= frames; j += 4, position += step * 4) {
        const __m128i low = InterpolateTwo(source, position, position + step);
        const __m128i high = InterpolateTwo(source, position + step * 2, position + step * 3);
        // A weighted mean lies between its two samples, so the saturating pack clips nothing here.
        Store(output + j * 2, _mm_packs_epi32(low, high));
    }
    // The leftover frames are worked out here because the plain kernel starts at position 0 and
    // couldn't carry on from the position reached.
    for (; j < frames; ++j, position += step) {
        const std::int16_t* at = source + (position >> 16) * 2;
        const int fraction = static_cast<int>(position & 0xFFFF) >> 4;
        for (int c = 0; c < 2; ++c)
            output[j * 2 + c] =
                static_cast<std::int16_t>(at[c] + (((at[c + 2] - at[c]) * fraction) >> 12));
    }
}

// Pairs of frames summed per channel and halved.
void DownsampleSSE2(std::int16_t* output, const std::int16_t* source, DWORD frames,
                    unsigned shift) {
    DWORD j = 0;
    // Only halving has a vector loop; for larger shifts j stays 0 and the plain kernel does the
    // whole run.
    if (shift == 1) {
        const __m128i ones = _mm_set1_epi16(1);
        const auto half = [&](const std::int16_t* at) {
            // Reorders two frames from L R L' R' to L L' R R', so that the multiply-add by ones
            // yields L + L' and R + R' in 32 bits. The arithmetic shift rounds down as the plain
            // kernel does.
            __m128i x = _mm_shufflelo_epi16(Load(at), _MM_SHUFFLE(3, 1, 2, 0));
            x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
            return _mm_srai_epi32(_mm_madd_epi16(x, ones), 1);
        };
        for (; j + 4 <= frames; j += 4)
            Store(output + j * 2, _mm_packs_epi32(half(source + j * 4), half(source + j * 4 + 8)));
    }
    // Each output frame done used 2^shift source frames: after 4 output frames at shift 1 the
    // source resumes at frame 8.
    kPcmKernelsPlain.downsample(output + j * 2, source + (std::size_t(j) << shift) * 2, frames - j,
                                shift);
}

// Per-lane steps of four source frames towards the four after them.
__m128i UpsampleSteps(__m128i current, __m128i next, unsigned shift) {
    // Vector form of PcmUpsampleStep. The differences need 32 bits, as 32767 - (-32768) is 65535;
    // after a shift of at least 1 the steps fit 16 bits again and the pack doesn't clip.
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i lastOut = _mm_cvtsi32_si128(static_cast<int>(shift - 1));
    const __m128i one = _mm_set1_epi32(1);
    const auto steps = [&](__m128i a, __m128i b) {
        const __m128i difference = _mm_sub_epi32(b, a);
        // The shift by 31 is all ones for a negative difference and zero otherwise, so the last
        // bit shifted out counts only below zero.
        const __m128i roundUp = _mm_and_si128(
            _mm_srai_epi32(difference, 31), _mm_and_si128(_mm_sra_epi32(difference, lastOut), one));
        return _mm_add_epi32(_mm_sra_epi32(difference, count), roundUp);
    };
    // Doubling each word and shifting right by 16 widens it to 32 bits with its sign.
    const auto widenLow = [](__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); };
    const auto widenHigh = [](__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); };
    return _mm_packs_epi32(steps(widenLow(current), widenLow(next)),
                           steps(widenHigh(current), widenHigh(next)));
}

// Groups of two or four output frames, four source frames at a time.
void UpsampleSSE2(std::int16_t* output, const std::int16_t* source, DWORD frames, unsigned shift) {
    DWORD i = 0;
    const DWORD groups = frames >> shift;
    // Groups of eight or more output frames go entirely to the plain kernel.
    if (shift <= 2) {
        for (; i + 4 <= groups; i += 4) {
            const __m128i v0 = Load(source + i * 2);
            // The second load starts one frame later and ends at source frame i + 4, which for the
            // last block can be the look-ahead frame past the full groups.
            const __m128i step = UpsampleSteps(v0, Load(source + i * 2 + 2), shift);
            const __m128i v1 = _mm_adds_epi16(v0, step);
            std::int16_t* out = output + (std::size_t(i) << shift) * 2;
            if (shift == 1) {
                // A stereo frame is one 32-bit unit here: source frames A B C D and their stepped
                // copies interleave to A A' B B', then C C' D D'.
                Store(out, _mm_unpacklo_epi32(v0, v1));
                Store(out + 8, _mm_unpackhi_epi32(v0, v1));
                continue;
            }
            const __m128i v2 = _mm_adds_epi16(v1, step), v3 = _mm_adds_epi16(v2, step);
            // a holds A0 A1 B0 B1 and b holds A2 A3 B2 B3; joining their low halves gives the run
            // A0 to A3, and their high halves B0 to B3. c and d do the same for the last two
            // source frames.
            const __m128i a = _mm_unpacklo_epi32(v0, v1), b = _mm_unpacklo_epi32(v2, v3);
            const __m128i c = _mm_unpackhi_epi32(v0, v1), d = _mm_unpackhi_epi32(v2, v3);
            Store(out, _mm_unpacklo_epi64(a, b));
            Store(out + 8, _mm_unpackhi_epi64(a, b));
            Store(out + 16, _mm_unpacklo_epi64(c, d));
            Store(out + 24, _mm_unpackhi_epi64(c, d));
        }
    }
    // Every group starts afresh from its source frame, so the plain kernel can resume at any
    // group. It also writes the frames after the last full group.
    kPcmKernelsPlain.upsample(output + (std::size_t(i) << shift) * 2, source + i * 2,
                              frames - (i << shift), shift);
}

__m128i LoadBytes(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

// Sixteen samples at a time; 8-bit samples become (s - 128) * 256 by landing, with their
// top bit flipped, in the high byte.
void ExpandSSE2(std::int16_t* output, const void* source, DWORD frames, unsigned channels,
                unsigned bits) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    const auto* words = static_cast<const std::int16_t*>(source);
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), zero = _mm_setzero_si128();
    // Either way sixteen source samples are read a pass; mono doubles them into 32 output samples.
    const DWORD step = channels == 2 ? 8 : 16; // frames a pass
    DWORD j = 0;
    for (; j + step <= frames; j += step) {
        std::int16_t* out = output + j * 2;
        if (bits == 16 && channels == 2) {
            Store(out, Load(words + j * 2));
            Store(out + 8, Load(words + j * 2 + 8));
        } else if (bits == 16) {
            for (int half = 0; half < 2; ++half) {
                const __m128i x = Load(words + j + half * 8);
                // Interleaving a register with itself puts each mono sample on both sides.
                Store(out + half * 16, _mm_unpacklo_epi16(x, x));
                Store(out + half * 16 + 8, _mm_unpackhi_epi16(x, x));
            }
        } else {
            const __m128i x = _mm_xor_si128(LoadBytes(bytes + std::size_t(j) * channels), flip);
            // Byte 200 flips to 0x48 and, above a zero byte, reads as 0x4800 = 18432, which is
            // (200 - 128) * 256.
            __m128i low = _mm_unpacklo_epi8(zero, x), high = _mm_unpackhi_epi8(zero, x);
            if (channels == 2) {
                Store(out, low);
                Store(out + 8, high);
                continue;
            }
            Store(out, _mm_unpacklo_epi16(low, low));
            Store(out + 8, _mm_unpackhi_epi16(low, low));
            Store(out + 16, _mm_unpacklo_epi16(high, high));
            Store(out + 24, _mm_unpackhi_epi16(high, high));
        }
    }
    // Counted in bytes, since the source layout varies: 16 frames of 16-bit mono are 32 bytes.
    const std::size_t offset = std::size_t(j) * channels * (bits / 8);
    kPcmKernelsPlain.expand(output + j * 2, bytes + offset, frames - j, channels, bits);
}

// Eight frames at a time: channel sums through a multiply-add by ones.
void StoreSSE2(void* output, const std::int16_t* source, DWORD frames, unsigned channels,
               unsigned bits) {
    auto* bytes = static_cast<std::uint8_t*>(output);
    auto* words = static_cast<std::int16_t*>(output);
    const __m128i ones = _mm_set1_epi16(1), flip = _mm_set1_epi8(static_cast<char>(0x80));
    DWORD j = 0;
    // 16-bit stereo needs no change of layout, so it skips the loop and the plain kernel copies it
    // in one go.
    for (; j + 8 <= frames && !(channels == 2 && bits == 16); j += 8) {
        const __m128i a = Load(source + j * 2), b = Load(source + j * 2 + 8);
        if (channels == 2) {
            // After the shift by 8 the values lie in -128..127, so the pack doesn't clip, and
            // flipping the top bit adds the offset of 128.
            const __m128i packed = _mm_packs_epi16(_mm_srai_epi16(a, 8), _mm_srai_epi16(b, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + j * 2),
                             _mm_xor_si128(packed, flip));
            continue;
        }
        const __m128i sumA = _mm_madd_epi16(a, ones), sumB = _mm_madd_epi16(b, ones);
        if (bits == 16) {
            Store(words + j, _mm_packs_epi32(_mm_srai_epi32(sumA, 1), _mm_srai_epi32(sumB, 1)));
            continue;
        }
        // The shift by 9 halves the sum and drops the low byte at once, leaving -128..127 for both
        // packs.
        const __m128i narrow = _mm_packs_epi32(_mm_srai_epi32(sumA, 9), _mm_srai_epi32(sumB, 9));
        const __m128i packed = _mm_xor_si128(_mm_packs_epi16(narrow, narrow), flip);
        // Eight mono frames make eight bytes; storing the full register would write past them.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + j), packed);
    }
    // Only the output offset depends on the layout; the source is 16-bit stereo in every case.
    const std::size_t offset = std::size_t(j) * channels * (bits / 8);
    kPcmKernelsPlain.store(bytes + offset, source + j * 2, frames - j, channels, bits);
}

} // namespace

// Same field order as kPcmKernelsPlain, whose entries finish the leftovers for these kernels
// except in InterpolateSSE2.
const PcmKernels kPcmKernelsSSE2 = {MixMono16SSE2,   MixStereo16SSE2, AddSaturated16SSE2,
                                    InterpolateSSE2, DownsampleSSE2,  UpsampleSSE2,
                                    ExpandSSE2,      StoreSSE2};
