// Small pixel loads and stores shared by the whole-image routines.
#pragma once

#include "runtime/ProcessorSupport.h"

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace davpixel {

inline std::uint32_t Load24(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | static_cast<std::uint32_t>(p[2]) << 16;
}
inline void Store24(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}
inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
// A 24- or 32-bit pixel; a 24-bit one has a zero top byte.
inline std::uint32_t LoadRGB(const std::uint8_t* p, std::uint32_t bytes) {
    return bytes == 4 ? Load32(p) : Load24(p);
}
inline void StoreRGB(std::uint8_t* p, std::uint32_t bytes, std::uint32_t v) {
    if (bytes == 4)
        Store32(p, v);
    else
        Store24(p, v);
}

inline int Clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline bool UseSSE() {
    return GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
}

// Sixteen bytes to p: streamed past the cache when aligned (the fast paths write whole
// images that are rarely read back at once), else an ordinary store.
inline void StoreBlock(std::uint8_t* p, __m128i v) {
    if ((reinterpret_cast<std::uintptr_t>(p) & 15) == 0)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i LoadBlock(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace davpixel
