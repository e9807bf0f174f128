// Processor-feature detection and the small processor-level helpers that every fast
// routine leans on.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int KMW_PROCESSOR_MMX = 0x02;
constexpr int KMW_PROCESSOR_SSE = 0x08;
constexpr int KMW_PROCESSOR_SSE2 = 0x10;
constexpr int KMW_PROCESSOR_SSE3 = 0x20;

// The enabled processor type: the feature bits that fast routines may use. Written by
// detection, forcing and narrowing; read by every fast routine on every call.
extern std::atomic<int> EnabledProcessorType;
inline int GetEnabledProcessorBits() {
    return EnabledProcessorType.load(std::memory_order_relaxed);
}

// type != 0 forces exactly that word; 0 detects the processor's features.
void DetectProcessorType(int type);
void DisableProcessorTypeBits(int mask);
void ResetFloatingPointState();
void InitializeProcessorSupport();
void PrepareThreadProcessor();
// Number of processors in the process affinity mask; 0 when it cannot be read.
int GetProcessorCount();

// Non-temporal stores bypass the cache: a win only when the destination could not stay
// cached anyway. Below this many bytes the SSE paths store through the cache.
constexpr unsigned KMW_NON_TEMPORAL_THRESHOLD = 4u << 20;

void FillMemoryFast(void* dest, int value, unsigned count);
void MoveMemoryFast(void* dest, const void* src, unsigned count);
// The two paths behind them, for tests and benchmarks. The SSE path stores sizes up to
// 128 bytes itself, with 32-byte stores where the processor has AVX2; the ...SSE16 forms
// are what it is on processors without (for tests).
void FillMemoryPlain(void* dest, int value, unsigned count);
void FillMemorySSE(void* dest, int value, unsigned count);
void FillMemorySSE16(void* dest, int value, unsigned count);
void MoveMemoryPlain(void* dest, const void* src, unsigned count);
void MoveMemorySSE(void* dest, const void* src, unsigned count);
void MoveMemorySSE16(void* dest, const void* src, unsigned count);

// Round to nearest, ties to even. Out of range and NaN give the integer indefinite
// value (the lowest integer), as the processor's own conversion does.
std::int32_t RoundToInt(float value);
std::int64_t RoundToInt64(double value);
