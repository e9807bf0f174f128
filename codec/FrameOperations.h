// Operations on whole 24- and 32-bit frames for the image codec and the animation files:
// copies between depths, averages, byte-wise differences, difference measures and the
// smoothing pass of the lossy decoder. Every routine walks rows by each record's own
// signed pitch and touches only the bytes of its records' rows; they answer 0 for success
// and 1 (or the value stated) when sizes or depths do not fit.
#pragma once

#include "codec/DAVImageRecord.h"

#include <cstdint>

// Answers of the measures when the frames do not fit.
constexpr int FrameMeasureMismatch = 512;
constexpr std::int32_t FrameSumMismatch = 0x7FFFFFFF;

// Between frames of one size; the depths may differ, and then the destination's fourth
// bytes stay. A source without pixels copies black.
int CopyFrame(DAVImageInfo* destination, const DAVImageInfo* source);
// Every colour byte floor((a + b) / 2).
int AverageFrames(DAVImageInfo* destination, const DAVImageInfo* first, const DAVImageInfo* second);
// Every byte image - other, or image + difference, modulo 256; one size and one depth.
int MakeImageDifference(DAVImageInfo* image, const DAVImageInfo* other);
int ApplyImageDifference(DAVImageInfo* image, const DAVImageInfo* difference);
// Replaces every byte with half its difference d to the other frame (toward zero) and
// answers the largest change of d from one pixel to the next (0 to 510). The fourth byte
// of 32-bit pixels counts only when the image has the alpha flag.
int MeasureImageDifference(DAVImageInfo* image, const DAVImageInfo* other);
// The sum of |a - b| over the colour bytes, at most 0x7FFFFFFF. The fast path also counts
// the fourth bytes when the first frame has the alpha flag, both are 32 bits and their rows
// are whole 8-byte groups.
std::int32_t SumFrameDifference(const DAVImageInfo* first, const DAVImageInfo* second);
// Every colour byte v becomes previous + 2 (v - 128), clamped to 0..255, or, without a
// previous frame, 2 (v - 128) clamped to 0..254.
int ApplyHalfDifference(DAVImageInfo* image, const DAVImageInfo* previous);

// The smoothing pass over a 32-bit destination of at least 2 x 2: every pixel becomes the
// average of itself and the average of its neighbours, first along the row, then across
// rows; the outer pixels of a region keep their place in that direction. Without a block
// map the whole frame is filtered from the source (the destination itself when null).
// With one (a byte per block, rows of (width + block - 1) / block bytes) each run of zero
// bytes in a block row is filtered in place and the rest stays. The plain path rounds
// every average down; the fast path rounds up where a region's width is even. A
// destination that cannot be smoothed gets CopyFrame of the source, when there is one.
constexpr int SmoothBlockSize = 16;
void SmoothFrameBlocks(DAVImageInfo* destination, const DAVImageInfo* source,
                       const std::uint8_t* blockMap, int blockSize = SmoothBlockSize);

// The paths behind them, for tests and benchmarks.
int CopyFramePlain(DAVImageInfo* destination, const DAVImageInfo* source);
int CopyFrameSSE(DAVImageInfo* destination, const DAVImageInfo* source);
int AverageFramesPlain(DAVImageInfo* destination, const DAVImageInfo* first,
                       const DAVImageInfo* second);
int AverageFramesSSE(DAVImageInfo* destination, const DAVImageInfo* first,
                     const DAVImageInfo* second);
int MakeImageDifferencePlain(DAVImageInfo* image, const DAVImageInfo* other);
int MakeImageDifferenceSSE(DAVImageInfo* image, const DAVImageInfo* other);
int ApplyImageDifferencePlain(DAVImageInfo* image, const DAVImageInfo* difference);
int ApplyImageDifferenceSSE(DAVImageInfo* image, const DAVImageInfo* difference);
int MeasureImageDifferencePlain(DAVImageInfo* image, const DAVImageInfo* other);
int MeasureImageDifferenceSSE(DAVImageInfo* image, const DAVImageInfo* other);
std::int32_t SumFrameDifferencePlain(const DAVImageInfo* first, const DAVImageInfo* second);
std::int32_t SumFrameDifferenceSSE(const DAVImageInfo* first, const DAVImageInfo* second);
int ApplyHalfDifferencePlain(DAVImageInfo* image, const DAVImageInfo* previous);
int ApplyHalfDifferenceSSE(DAVImageInfo* image, const DAVImageInfo* previous);
void SmoothFrameBlocksPlain(DAVImageInfo* destination, const DAVImageInfo* source,
                            const std::uint8_t* blockMap, int blockSize = SmoothBlockSize);
void SmoothFrameBlocksSSE(DAVImageInfo* destination, const DAVImageInfo* source,
                          const std::uint8_t* blockMap, int blockSize = SmoothBlockSize);
