/*
 * Makes and keeps a one-byte-per-unit copy of a text, packing 16 units at a time and moving
 * through the states none, searched, then narrow or wide.
 */
#include "script/runtime/values/ZUNNarrowCopy.h"

#include "runtime/QORHeap.h"

#include <emmintrin.h>

#include <algorithm>

bool NarrowUnits(const char16_t* units, std::uint32_t count, char* bytes) {
    // Checked a block at a time, so that a wide text is given up early.
    constexpr std::uint32_t kBlock = 4096;
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t i = 0;
    while (i + 16 <= count) {
        // With count 5000 the blocks end at 4096 and 4992, and the loop below takes the last 8.
        const std::uint32_t end = std::min(count & ~15u, i + kBlock);
        __m128i seen = zero;
        for (; i < end; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
            seen = _mm_or_si128(seen, _mm_or_si128(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(a, b));
        }
        // Packing saturates and so hides wide units; the ORed high bytes in seen reveal them.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi16(seen, 8), zero)) != 0xFFFF)
            return false;
    }
    for (; i < count; ++i) {
        if (units[i] > 0xFF)
            return false;
        bytes[i] = static_cast<char>(units[i]);
    }
    return true;
}

const char* ZUNNarrowCopy::For(const EWideString& text) {
    // A stale copy may stay allocated here, but is not returned.
    if (text.TakeChanged() || state_ == State::none) {
        state_ = State::searched;
        return nullptr;
    }
    if (state_ == State::searched) {
        // Frees any stale copy and resets the state, so a failed allocation starts over.
        Drop();
        const std::uint32_t length = text.GetLength();
        units_ = static_cast<char*>(qorHeapAllocate(nullptr, length + 1, 0));
        if (!units_)
            return nullptr;
        if (!NarrowUnits(text.GetText(), length, units_)) {
            Drop();
            // Set after Drop, which resets the state; later calls then return the null units_
            // without rescanning.
            state_ = State::wide;
            return nullptr;
        }
        units_[length] = 0;
        state_ = State::narrow;
    }
    return units_;
}

void ZUNNarrowCopy::Drop() {
    if (units_)
        qorHeapFree(nullptr, units_, 0);
    units_ = nullptr;
    state_ = State::none;
}
