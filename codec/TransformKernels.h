// Small floating-point kernels of the codecs, in place on float arrays: plane rotations,
// sum-and-difference butterflies, the rotation network around the sound codec's block
// transform, the image encoder's forward 8x8 DCT and lapped transform, and its colour
// conversion. They have no state of their own; the transforms' speed comes from
// ForwardTransform.
#pragma once

#include <cstddef>
#include <cstdint>

// Rotations of (x, y) by an angle: (x cos - y sin, x sin + y cos).
// for k < count: (p[k * step], q[k * step]) rotated.
void RotatePairs(float* p, float* q, float sin, float cos, int step, int count);

// Each pair (v[2i], v[2i + 1]) of the 2^n values becomes (a + b, a - b), or half of each.
void ButterflyPairs(float* v, int n);
void ButterflyPairsHalf(float* v, int n);
// For even i < 2^n: out[i] = (e[i] + q[i + 1]) / 2, out[i + 1] = (e[i] - q[i + 1]) / 2.
void InterleaveHalfSums(float* out, const float* q, const float* e, int n);
// The same without halving; note the order of the sources.
void InterleaveSums(float* out, const float* e, const float* q, int n);

// Pairs {sin, cos} of one level of the rotation network.
constexpr int RotationLevelPairs = 7;
// The angle table of the rotation network over 2^n values, from the library heap (null when
// it cannot be had); the caller frees it with qorHeapFree.
float* BuildRotationTable(int n);
// How many levels BuildRotationTable(n) computes.
int CountRotationLevels(int n);
void RotationStages(float* v, const float* table, int n);
// Undoes RotationStages: the transposed rotations in the reverse order.
void InverseRotationStages(float* v, const float* table, int n);

// out[p] = block[HKOMAZigzagOrder[p]] * scale for the 64 places of a block.
void ScanZigzag(float* out, const float* block, float scale);
void ScanZigzagPlain(float* out, const float* block, float scale);

// The 2 x 2 means of a 16 x 16 plane (rows 16 floats apart) as an 8 x 8 block, each
// (a + b + c + d) * 0.25 summed left to right: a and b from the upper row, c and d below.
void HalvePlane16(float* block, const float* plane);
void HalvePlane16Plain(float* block, const float* plane);

// For each of `count` (at most 8) blocks of 64 floats, one after another: low[k] the sum of
// |block[p]| for 0 < p < split and high[k] for split <= p < 64, each added from 0 in rising
// order of p.
void SumMagnitudes(const float* blocks, int count, int split, float* low, float* high);
void SumMagnitudesPlain(const float* blocks, int count, int split, float* low, float* high);

// Row-major 8x8 blocks. The forward DCT's scaling is that of ForwardTransform.
void ForwardDCT8x8(float* block);
// `horizontal` and `vertical` (64 floats each) carry what the blocks to the left and above
// left behind: `vertical` laid out like the block, `horizontal` turned (value c of row r at
// 8 * c + r), so that the rows' lapped stage reads it as it runs, row by row in each lane.
void ForwardLappedBlock8x8(float* block, float* horizontal, float* vertical);

// Planes of blue, green and red become Y, U and V in place: the exact inverse of
// B = Y + 1.75 U, G = Y - 0.375 U - 0.75 V, R = Y + 1.5 V.
void ConvertBGRToYUV(float* b, float* g, float* r, int count);
// The same from bytes (unsigned, or signed for difference pictures) `step` apart, planes or
// interleaved pixels, into float planes, giving ConvertBGRToYUV's floats exactly, through
// tables in place of divisions.
void ConvertBytesToYUV(float* y, float* u, float* v, const std::uint8_t* b,
                       const std::uint8_t* g, const std::uint8_t* r, int count, int step = 1);
// ConvertBytesToYUV on `lines` lines of `count` pixels, `stride` bytes apart, into
// consecutive lines of the planes.
void ConvertByteLinesToYUV(float* y, float* u, float* v, const std::uint8_t* b,
                           const std::uint8_t* g, const std::uint8_t* r, int count, int step,
                           std::ptrdiff_t stride, int lines);
void ConvertSignedBytesToYUV(float* y, float* u, float* v, const std::int8_t* b,
                             const std::int8_t* g, const std::int8_t* r, int count,
                             int step = 1);

// The paths behind the element-wise kernels, for tests and benchmarks; both give the same
// results.
void RotatePairsPlain(float* p, float* q, float sin, float cos, int step, int count);
void RotatePairsSSE(float* p, float* q, float sin, float cos, int step, int count);
void ButterflyPairsPlain(float* v, int n);
void ButterflyPairsSSE(float* v, int n);
void ButterflyPairsHalfPlain(float* v, int n);
void ButterflyPairsHalfSSE(float* v, int n);
void InterleaveHalfSumsPlain(float* out, const float* q, const float* e, int n);
void InterleaveHalfSumsSSE(float* out, const float* q, const float* e, int n);
void InterleaveSumsPlain(float* out, const float* e, const float* q, int n);
void InterleaveSumsSSE(float* out, const float* e, const float* q, int n);
// The four-lane paths that the eight-lane ones follow to the bit.
void ForwardLappedBlock8x8FourLanes(float* block, float* horizontal, float* vertical);
void ConvertBytesToYUVFourLanes(float* y, float* u, float* v, const std::uint8_t* b,
                                const std::uint8_t* g, const std::uint8_t* r, int count, int step);
void ConvertBGRToYUVPlain(float* b, float* g, float* r, int count);
void ConvertBGRToYUVSSE(float* b, float* g, float* r, int count);
