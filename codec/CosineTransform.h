// The codecs' discrete cosine transforms of power-of-two sizes over floats, and the cosine
// tables they read, computed once at library start (InitializeCosineTables, declared in
// runtime/CodecServices.h).
#pragma once

#include "runtime/CodecServices.h"

// Transforms take the degree d of N = 2^d points.
constexpr int CosineTransformMinDegree = 2;
constexpr int CosineTransformMaxDegree = 12;

struct CosineTable {
    double QuarterPi;      // cos(pi / 4)
    double Sqrt2;          // twice it
    const float* Step[12]; // Step[i][k] = cos((2k + 1) pi / (4 * 2^i)), 2^i entries; [0] null
    float Forward[4][4];   // cos(j (2i + 1) pi / 8), column 0 halved
    float Inverse[4][4];   // cos((2j + 1) i pi / 8)
};
// Read-only once InitializeCosineTables has run.
extern CosineTable CosineTables;

// out[k * stride] = c_k * sum_n in[n] cos(pi (2n + 1) k / 2N), c_0 = 1/2, c_k = 1: a DCT-II
// with its first term halved. `in` is overwritten; `work` holds N floats of scratch.
// Degrees outside CosineTransformMinDegree..MaxDegree leave everything untouched.
void ForwardTransform(float* out, int stride, float* in, float* work, int d);
// out[n] = sum_k in[k * stride] cos(pi (2n + 1) k / 2N): a DCT-III, so that the inverse of
// the forward transform is N / 2 times the input. `work` holds N floats of scratch.
void InverseTransform(float* out, const float* in, int stride, float* work, int d);

// The two paths behind them, for tests and benchmarks. Their results agree up to rounding.
void ForwardTransformPlain(float* out, int stride, float* in, float* work, int d);
void ForwardTransformSSE(float* out, int stride, float* in, float* work, int d);
void InverseTransformPlain(float* out, const float* in, int stride, float* work, int d);
void InverseTransformSSE(float* out, const float* in, int stride, float* work, int d);
