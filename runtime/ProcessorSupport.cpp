#include "runtime/ProcessorSupport.h"

#include "runtime/CodecServices.h"
#include "host/kernel.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#define KMW_X86 1
#include <cpuid.h>
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

std::atomic<int> EnabledProcessorType{0};

void DetectProcessorType(int type) {
    if (type != 0) {
        EnabledProcessorType.store(type, std::memory_order_relaxed);
        return;
    }
    int found = 0;
#ifdef KMW_X86
    // Every x86-64 processor has CPUID, and every instruction set it reports runs
    // here, so the feature bits alone decide.
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) && eax >= 1 &&
        __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        if (edx & (1u << 23))
            found |= KMW_PROCESSOR_MMX;
        if (edx & (1u << 25)) {
            found |= KMW_PROCESSOR_SSE;
            if (edx & (1u << 26))
                found |= KMW_PROCESSOR_SSE2;
            if (ecx & 1u)
                found |= KMW_PROCESSOR_SSE3;
        }
    }
#endif
    EnabledProcessorType.store(found, std::memory_order_relaxed);
}

void DisableProcessorTypeBits(int mask) {
    EnabledProcessorType.fetch_and(~mask, std::memory_order_relaxed);
}

void ResetFloatingPointState() {
#ifdef KMW_X86
    // x87: default control word (round to nearest, 64-bit precision, exceptions masked).
    __asm__ volatile("fninit");
    // Single and double arithmetic runs on SSE here whatever the enabled word says, so
    // its rounding is reset to nearest in every case.
    _mm_setcsr(_mm_getcsr() & ~0x6000u);
#endif
}

void PrepareThreadProcessor() {
    ResetFloatingPointState();
}

void InitializeProcessorSupport() {
    DetectProcessorType(0);
    ResetFloatingPointState();
    InitializeCosineTables();
}

int GetProcessorCount() {
    DWORD_PTR processMask = 0, systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        return 0;
    return std::popcount(static_cast<std::uint64_t>(processMask));
}

// ---- fill ----

namespace {

inline void Store32(unsigned char* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void Store64(unsigned char* p, std::uint64_t v) {
    std::memcpy(p, &v, 8);
}
inline std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint32_t Load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint16_t Load16(const unsigned char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store16(unsigned char* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}

inline bool Misaligned(const void* p, std::uintptr_t unit) {
    return (reinterpret_cast<std::uintptr_t>(p) & (unit - 1)) != 0;
}

constexpr unsigned kStreamThreshold = 128;
constexpr unsigned kNonTemporalThreshold = KMW_NON_TEMPORAL_THRESHOLD;

#ifdef KMW_X86
inline void Stream128(unsigned char* d, __m128i v) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
}
#endif

} // namespace

void FillMemoryPlain(void* dest, int value, unsigned count) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto byte = static_cast<unsigned char>(value);
    const std::uint64_t pattern = 0x0101010101010101ull * byte;
    while (count && Misaligned(d, 4)) {
        *d++ = byte;
        --count;
    }
    for (; count >= 8; count -= 8, d += 8)
        Store64(d, pattern);
    while (count--)
        *d++ = byte;
}

#ifdef KMW_X86
namespace {

inline void StoreU128(unsigned char* d, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}
inline __m128i LoadU128(const unsigned char* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

// Four 16-byte vectors: two from `offset` on at the front of [d, end), two ending
// `offset` before its end.
struct EndVectors {
    __m128i front, front2, back2, back;
};
inline EndVectors LoadEnds(const unsigned char* s, const unsigned char* end, unsigned offset) {
    return {LoadU128(s + offset), LoadU128(s + offset + 16), LoadU128(end - offset - 32),
            LoadU128(end - offset - 16)};
}
inline void StoreEnds(unsigned char* d, unsigned char* end, unsigned offset, const EndVectors& v) {
    StoreU128(d + offset, v.front);
    StoreU128(d + offset + 16, v.front2);
    StoreU128(end - offset - 32, v.back2);
    StoreU128(end - offset - 16, v.back);
}

// 32 to 128 bytes in overlapping unaligned stores, without a call into the C library.
// Few branches: at these sizes they cost more than a store that writes twice.
void FillSmallSSE(unsigned char* d, int value, unsigned count) {
    const __m128i wide = _mm_set1_epi8(static_cast<char>(value));
    const EndVectors v{wide, wide, wide, wide};
    if (count > 64) [[unlikely]]
        StoreEnds(d, d + count, 32, v);
    StoreEnds(d, d + count, 0, v);
}

} // namespace
#endif

// Fills of 32 to 128 bytes stay inline; others below the streaming size take the C
// library's fill (the same bytes, sooner); larger ones stream past the cache.
void FillMemorySSE(void* dest, int value, unsigned count) {
#ifdef KMW_X86
    if (count - 32 <= 96) [[likely]] {
        FillSmallSSE(static_cast<unsigned char*>(dest), value, count);
        return;
    }
#endif
    if (count < kNonTemporalThreshold) {
        std::memset(dest, value, count);
        return;
    }
#ifdef KMW_X86
    auto* d = static_cast<unsigned char*>(dest);
    const auto byte = static_cast<unsigned char>(value);
    const std::uint32_t pattern = 0x01010101u * byte;
    if (Misaligned(d, 2)) {
        *d++ = byte;
        --count;
    }
    if (Misaligned(d, 4)) {
        Store16(d, static_cast<std::uint16_t>(pattern));
        d += 2;
        count -= 2;
    }
    while (Misaligned(d, 16)) {
        Store32(d, pattern);
        d += 4;
        count -= 4;
    }
    const __m128i wide = _mm_set1_epi32(static_cast<int>(pattern));
    for (; count >= 16; count -= 16, d += 16)
        Stream128(d, wide);
    _mm_sfence();
    FillMemoryPlain(d, value, count);
#else
    FillMemoryPlain(dest, value, count);
#endif
}

void FillMemoryFast(void* dest, int value, unsigned count) {
    if (count >= kStreamThreshold && (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE))
        FillMemorySSE(dest, value, count);
    else
        FillMemoryPlain(dest, value, count);
}

// ---- move ----
//
// Every step loads all of its bytes before it stores any, so a step that overlaps its
// own source is safe, and the direction keeps later steps from reading what earlier
// ones wrote.

namespace {

void CopyForwardPlain(unsigned char* d, const unsigned char* s, unsigned count) {
    while (count && Misaligned(d, 4)) {
        *d++ = *s++;
        --count;
    }
    for (; count >= 8; count -= 8, d += 8, s += 8)
        Store64(d, Load64(s));
    while (count--)
        *d++ = *s++;
}

// d and s point one past the ends.
void CopyBackwardPlain(unsigned char* d, const unsigned char* s, unsigned count) {
    while (count && Misaligned(d, 4)) {
        *--d = *--s;
        --count;
    }
    for (; count >= 8; count -= 8) {
        d -= 8;
        s -= 8;
        Store64(d, Load64(s));
    }
    while (count--)
        *--d = *--s;
}

#ifdef KMW_X86
void CopyForwardSSE(unsigned char* d, const unsigned char* s, unsigned count) {
    if (Misaligned(d, 2)) {
        *d++ = *s++;
        --count;
    }
    if (Misaligned(d, 4)) {
        Store16(d, Load16(s));
        d += 2, s += 2, count -= 2;
    }
    while (Misaligned(d, 16)) {
        Store32(d, Load32(s));
        d += 4, s += 4, count -= 4;
    }
    if (!Misaligned(s, 16)) {
        for (; count >= 32; count -= 32, d += 32, s += 32) {
            __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
            __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16));
            Stream128(d, a);
            Stream128(d + 16, b);
        }
    } else {
        for (; count >= 16; count -= 16, d += 16, s += 16)
            Stream128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    }
    _mm_sfence();
    CopyForwardPlain(d, s, count);
}

void CopyBackwardSSE(unsigned char* d, const unsigned char* s, unsigned count) {
    if (Misaligned(d, 2)) {
        *--d = *--s;
        --count;
    }
    if (Misaligned(d, 4)) {
        d -= 2, s -= 2, count -= 2;
        Store16(d, Load16(s));
    }
    while (Misaligned(d, 16)) {
        d -= 4, s -= 4, count -= 4;
        Store32(d, Load32(s));
    }
    if (!Misaligned(s, 16)) {
        for (; count >= 32; count -= 32) {
            d -= 32, s -= 32;
            __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
            __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16));
            Stream128(d, a);
            Stream128(d + 16, b);
        }
    } else {
        for (; count >= 16; count -= 16) {
            d -= 16, s -= 16;
            Stream128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        }
    }
    _mm_sfence();
    CopyBackwardPlain(d, s, count);
}
#endif

} // namespace

void MoveMemoryPlain(void* dest, const void* src, unsigned count) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    if (s > d)
        CopyForwardPlain(d, s, count);
    else if (s < d)
        CopyBackwardPlain(d + count, s + count, count);
}

#ifdef KMW_X86
namespace {

// 32 to 128 bytes: every byte is loaded before any is stored, so overlap in either
// direction is safe.
void MoveSmallSSE(unsigned char* d, const unsigned char* s, unsigned count) {
    const EndVectors outer = LoadEnds(s, s + count, 0);
    if (count > 64) [[unlikely]]
        StoreEnds(d, d + count, 32, LoadEnds(s, s + count, 32));
    StoreEnds(d, d + count, 0, outer);
}

} // namespace
#endif

// Moves of 32 to 128 bytes stay inline; others below the streaming size take the C
// library's move (the same bytes, sooner); larger ones stream past the cache.
void MoveMemorySSE(void* dest, const void* src, unsigned count) {
#ifdef KMW_X86
    if (count - 32 <= 96) [[likely]] {
        MoveSmallSSE(static_cast<unsigned char*>(dest), static_cast<const unsigned char*>(src),
                     count);
        return;
    }
#endif
    if (count < kNonTemporalThreshold) {
        std::memmove(dest, src, count);
        return;
    }
#ifdef KMW_X86
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    if (s > d)
        CopyForwardSSE(d, s, count);
    else if (s < d)
        CopyBackwardSSE(d + count, s + count, count);
#else
    MoveMemoryPlain(dest, src, count);
#endif
}

void MoveMemoryFast(void* dest, const void* src, unsigned count) {
    if (count >= kStreamThreshold && (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE))
        MoveMemorySSE(dest, src, count);
    else
        MoveMemoryPlain(dest, src, count);
}

// ---- rounding ----

std::int32_t RoundToInt(float value) {
#ifdef KMW_X86
    return _mm_cvtss_si32(_mm_set_ss(value));
#else
    float r = std::nearbyint(value);
    if (!(r >= -2147483648.0f && r < 2147483648.0f))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
#endif
}

std::int64_t RoundToInt64(double value) {
#ifdef KMW_X86
    return _mm_cvtsd_si64(_mm_set_sd(value));
#else
    double r = std::nearbyint(value);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
#endif
}
