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
