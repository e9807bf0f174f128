// The fast fill and move, their plain and SSE paths.
//
// Small sizes are bound by instructions, not bytes: a fill of 64 bytes is a handful of
// cycles, so a branch or a jump more is a fifth of it. The SSE path is therefore two
// functions picked once when the program is loaded (a processor with AVX2 takes 32-byte
// stores, half as many), and each keeps sizes up to 128 bytes in its own stores, without
// a call. Middle sizes go to the C library (the same bytes, sooner); from
// KMW_NON_TEMPORAL_THRESHOLD on, stores stream past the cache.
#include "runtime/ProcessorSupport.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KMW_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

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

// The small paths are a dozen instructions: where their entry falls against the
// processor's 64-byte fetch lines moved a 64-byte fill by a fifth of its time.
#define KMW_ENTRY_ALIGNED __attribute__((aligned(64)))

constexpr unsigned kStreamThreshold = 128;
constexpr unsigned kNonTemporalThreshold = KMW_NON_TEMPORAL_THRESHOLD;

// Sizes the SSE paths store themselves: 32 to 128 bytes (one unsigned compare).
inline bool SmallSize(unsigned count) {
    return count - 32 <= 96;
}

#ifdef KMW_X86
inline void Stream128(unsigned char* d, __m128i v) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
}
#endif

} // namespace

// ---- fill ----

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

namespace {

// Below the streaming size the C library's fill; from it on, aligned non-temporal stores.
void FillMemoryLarge(void* dest, int value, unsigned count) {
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

#ifdef KMW_X86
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

// Overlapping unaligned stores: at these sizes a branch costs more than a store that
// writes some bytes twice.
inline void FillSmallSSE(unsigned char* d, int value, unsigned count) {
    const __m128i wide = _mm_set1_epi8(static_cast<char>(value));
    const EndVectors v{wide, wide, wide, wide};
    if (count > 64) [[unlikely]]
        StoreEnds(d, d + count, 32, v);
    StoreEnds(d, d + count, 0, v);
}

KMW_ENTRY_ALIGNED __attribute__((target("avx2"))) void FillMemoryAVX2(void* dest, int value,
                                                                      unsigned count) {
    if (SmallSize(count)) [[likely]] {
        auto* d = static_cast<unsigned char*>(dest);
        const __m256i wide = _mm256_set1_epi8(static_cast<char>(value));
        if (count > 64) [[unlikely]] {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), wide);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + count - 64), wide);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), wide);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + count - 32), wide);
        return;
    }
    FillMemoryLarge(dest, value, count);
}
#endif

} // namespace

KMW_ENTRY_ALIGNED void FillMemorySSE16(void* dest, int value, unsigned count) {
#ifdef KMW_X86
    if (SmallSize(count)) [[likely]] {
        FillSmallSSE(static_cast<unsigned char*>(dest), value, count);
        return;
    }
#endif
    FillMemoryLarge(dest, value, count);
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

using CopyStep = void (*)(unsigned char* d, const unsigned char* s, unsigned count);

// Forwards when the source lies above, backwards (from the ends) when below.
inline void CopyInDirection(void* dest, const void* src, unsigned count, CopyStep forward,
                            CopyStep backward) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    if (s > d)
        forward(d, s, count);
    else if (s < d)
        backward(d + count, s + count, count);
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

// Below the streaming size the C library's move; from it on, non-temporal stores in the
// direction the overlap needs.
void MoveMemoryLarge(void* dest, const void* src, unsigned count) {
    if (count < kNonTemporalThreshold) {
        std::memmove(dest, src, count);
        return;
    }
#ifdef KMW_X86
    CopyInDirection(dest, src, count, &CopyForwardSSE, &CopyBackwardSSE);
#else
    MoveMemoryPlain(dest, src, count);
#endif
}

#ifdef KMW_X86
// Every byte is loaded before any is stored, so overlap in either direction is safe.
inline void MoveSmallSSE(unsigned char* d, const unsigned char* s, unsigned count) {
    const EndVectors outer = LoadEnds(s, s + count, 0);
    if (count > 64) [[unlikely]]
        StoreEnds(d, d + count, 32, LoadEnds(s, s + count, 32));
    StoreEnds(d, d + count, 0, outer);
}

__attribute__((target("avx2"))) inline __m256i LoadU256(const unsigned char* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}
__attribute__((target("avx2"))) inline void StoreU256(unsigned char* d, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}

KMW_ENTRY_ALIGNED __attribute__((target("avx2"))) void MoveMemoryAVX2(void* dest, const void* src,
                                                                      unsigned count) {
    if (SmallSize(count)) [[likely]] {
        auto* d = static_cast<unsigned char*>(dest);
        const auto* s = static_cast<const unsigned char*>(src);
        const __m256i front = LoadU256(s), back = LoadU256(s + count - 32);
        if (count > 64) [[unlikely]] {
            const __m256i front2 = LoadU256(s + 32), back2 = LoadU256(s + count - 64);
            StoreU256(d + 32, front2);
            StoreU256(d + count - 64, back2);
        }
        StoreU256(d, front);
        StoreU256(d + count - 32, back);
        return;
    }
    MoveMemoryLarge(dest, src, count);
}
#endif

} // namespace

void MoveMemoryPlain(void* dest, const void* src, unsigned count) {
    CopyInDirection(dest, src, count, &CopyForwardPlain, &CopyBackwardPlain);
}

KMW_ENTRY_ALIGNED void MoveMemorySSE16(void* dest, const void* src, unsigned count) {
#ifdef KMW_X86
    if (SmallSize(count)) [[likely]] {
        MoveSmallSSE(static_cast<unsigned char*>(dest), static_cast<const unsigned char*>(src),
                     count);
        return;
    }
#endif
    MoveMemoryLarge(dest, src, count);
}

void MoveMemoryFast(void* dest, const void* src, unsigned count) {
    if (count >= kStreamThreshold && (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE))
        MoveMemorySSE(dest, src, count);
    else
        MoveMemoryPlain(dest, src, count);
}

// ---- the SSE path's form, picked at load ----
//
// A test and a jump on every call would cost small sizes a fifth of their time, so the
// dynamic linker binds FillMemorySSE and MoveMemorySSE to one form once. The pickers run
// while the program is relocated, before any sanitizer runtime is ready: they touch only
// registers and the stack, and are left uninstrumented.

#ifdef KMW_X86
#ifdef __clang__
#define KMW_UNINSTRUMENTED __attribute__((disable_sanitizer_instrumentation))
#else
#define KMW_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))
#endif

namespace {

constexpr unsigned kXcrSseAndAvxState = 0x6;

// AVX2 present and its register state saved by the system.
KMW_UNINSTRUMENTED bool ProcessorHasAVX2() {
    unsigned eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax < 7)
        return false;
    __cpuid(1, eax, ebx, ecx, edx);
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX))
        return false;
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & kXcrSseAndAvxState) != kXcrSseAndAvxState)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}

} // namespace

using FillRoutine = void (*)(void*, int, unsigned);
using MoveRoutine = void (*)(void*, const void*, unsigned);

// Unmangled and of external linkage (hidden from other modules), as both compilers need
// to find an ifunc's picker by its name.
extern "C" {
KMW_UNINSTRUMENTED __attribute__((visibility("hidden"))) FillRoutine kmwPickFillMemorySSE() {
    return ProcessorHasAVX2() ? &FillMemoryAVX2 : &FillMemorySSE16;
}
KMW_UNINSTRUMENTED __attribute__((visibility("hidden"))) MoveRoutine kmwPickMoveMemorySSE() {
    return ProcessorHasAVX2() ? &MoveMemoryAVX2 : &MoveMemorySSE16;
}
}

void FillMemorySSE(void* dest, int value, unsigned count)
    __attribute__((ifunc("kmwPickFillMemorySSE")));
void MoveMemorySSE(void* dest, const void* src, unsigned count)
    __attribute__((ifunc("kmwPickMoveMemorySSE")));
#else
void FillMemorySSE(void* dest, int value, unsigned count) {
    FillMemorySSE16(dest, value, count);
}
void MoveMemorySSE(void* dest, const void* src, unsigned count) {
    MoveMemorySSE16(dest, src, count);
}
#endif
