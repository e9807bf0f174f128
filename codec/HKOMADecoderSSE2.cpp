// The fast path of lossless block reconstruction: the same bytes as the plain path, with
// the colour operations, the running sums along rows and the column sums 16 bytes at a time.
#include "codec/HKOMADecoder.h"
#include "codec/HKOMADecoderReconstruct.h"

#include <emmintrin.h>

namespace {

// Every byte the sum of itself and those before it in the register, plus `carry` (in every
// byte).
__m128i RunningSum(__m128i v, __m128i carry) {
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    return _mm_add_epi8(v, carry);
}

__m128i LastByteEverywhere(__m128i v) {
    const __m128i high = _mm_unpackhi_epi8(v, v);         // byte 15 in word 7
    const __m128i word = _mm_shufflehi_epi16(high, 0xFF); // word 7 in words 4-7
    return _mm_shuffle_epi32(word, 0xFF);
}

struct KernelsSSE2 {
    static void AddBytes(std::uint8_t* to, const std::uint8_t* from, unsigned count) {
        unsigned i = 0;
        for (; i + 16 <= count; i += 16) {
            auto* at = reinterpret_cast<__m128i*>(to + i);
            _mm_storeu_si128(
                at, _mm_add_epi8(_mm_loadu_si128(at),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i))));
        }
        for (; i < count; ++i)
            to[i] = std::uint8_t(to[i] + from[i]);
    }

    static void IntegrateRow(std::uint8_t* row, unsigned n, std::uint8_t& carry) {
        if (n < 16) {
            hkomareconstruct::IntegrateRowPlain(row, n, carry);
            return;
        }
        __m128i running = _mm_set1_epi8(char(carry));
        for (unsigned x = 0; x < n; x += 16) {
            auto* at = reinterpret_cast<__m128i*>(row + x);
            const __m128i sum = RunningSum(_mm_loadu_si128(at), running);
            _mm_storeu_si128(at, sum);
            running = LastByteEverywhere(sum);
        }
        carry = row[n - 1];
    }
};

} // namespace

void HKOMADecoder::ReconstructLosslessBlockSSE2(std::uint8_t operation, int rows,
                                                std::uint8_t* columnLine) {
    hkomareconstruct::Reconstruct<KernelsSSE2>(
        {layout_, buffers_.Block, buffers_.Symbols, buffers_.RowCarry}, operation, rows,
        columnLine);
}
