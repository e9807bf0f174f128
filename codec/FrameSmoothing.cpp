/*
 * Averages each pixel of a 32-bit frame with its neighbours, in whole or in the runs of blocks
 * that a map leaves at zero. Smooth checks the frames, allocates three row buffers and hands
 * regions to FilterRegion, directly or through FilterBlockRuns. Each source row is filtered
 * sideways into a buffer first, and output rows are then mixed from three such buffers, which is
 * what lets source and destination be the same frame. A Filter carries the rounding and the choice
 * of four pixels at a time or one through all these steps.
 */
#include "codec/FrameOperations.h"

#include "codec/FrameRows.h"
#include "runtime/ProcessorSupport.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

using namespace framerows;

namespace {

// Per byte of 32-bit pixels: floor((a + b) / 2) and (a + b + 1) / 2.
inline std::uint32_t AverageDown(std::uint32_t a, std::uint32_t b) {
    // Shared bits plus half of the differing ones, which cannot carry between bytes. The mask
    // drops the bit that the shift brings in from the byte above. For 5 and 8: 0 + (13 >> 1) = 6.
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}
inline std::uint32_t AverageUp(std::uint32_t a, std::uint32_t b) {
    // The same halving taken from the union instead, so halves go up: for 5 and 8, 13 - 6 = 7.
    return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

// Rows may start anywhere: pixels are read and written as bytes.
inline std::uint32_t Get(const std::uint8_t* p, int x) {
    std::uint32_t v;
    std::memcpy(&v, p + 4 * x, 4);
    return v;
}
inline void Put(std::uint8_t* p, int x, std::uint32_t v) {
    std::memcpy(p + 4 * x, &v, 4);
}
inline __m128i Load(const std::uint8_t* p, int x) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * x));
}
inline void Store(std::uint8_t* p, int x, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * x), v);
}
inline __m128i AverageDown4(__m128i a, __m128i b) {
    // _mm_avg_epu8 rounds up, so 1 is taken off each byte whose inputs differ in the lowest bit,
    // that is, where the sum is odd. 5 and 8 give 7 - 1 = 6, as AverageDown does.
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

// One rounding of the filters, on four pixels at a time or on one.
struct Filter {
    // Decides the result; sse below decides only how many pixels go through at once.
    bool up;
    bool sse;
    std::uint32_t Average(std::uint32_t a, std::uint32_t b) const {
        return up ? AverageUp(a, b) : AverageDown(a, b);
    }
    __m128i Average4(__m128i a, __m128i b) const {
        return up ? _mm_avg_epu8(a, b) : AverageDown4(a, b);
    }
    // out[x] = avg(p[x], avg(a[x], c[x])) for x < width.
    void Mix(std::uint8_t* out, const std::uint8_t* p, const std::uint8_t* a, const std::uint8_t* c,
             int width) const {
        // Groups of four run while they fit, and the single-pixel loop finishes the row from the
        // same x. Both use the same rounding, so a pixel's value does not depend on which loop
        // reaches it.
        int x = 0;
        if (sse)
            for (; x + 4 <= width; x += 4)
                Store(out, x, Average4(Load(p, x), Average4(Load(a, x), Load(c, x))));
        for (; x < width; ++x)
            Put(out, x, Average(Get(p, x), Average(Get(a, x), Get(c, x))));
    }
    // Along the row: the end pixels stay.
    void Horizontal(std::uint8_t* out, const std::uint8_t* in, int width) const {
        // A width of 1 writes the same pixel twice, and a width of 2 is a plain copy.
        Put(out, 0, Get(in, 0));
        Put(out, width - 1, Get(in, width - 1));
        // Offsets are bytes, 4 to a pixel: output starts at pixel 1, with its left neighbour at in
        // and its right one at in + 8.
        if (width > 2)
            Mix(out + 4, in + 4, in, in + 8, width - 2);
    }
};

struct RowBuffers {
    std::uint8_t* rows[3];
};

std::uint8_t* Pixel(const DAVImageInfo* frame, int x, int y) {
    return Row(frame, y) + 4 * static_cast<std::ptrdiff_t>(x);
}

// A region of `width` x `height` pixels at (x, y) of both frames. Each source row is read
// before the destination row two above it is written, so the frames may be one.
void FilterRegion(DAVImageInfo* destination, const DAVImageInfo* source, int x, int y, int width,
                  int height, const RowBuffers& buffers, const Filter& filter) {
    std::uint8_t* a = buffers.rows[0];
    std::uint8_t* b = buffers.rows[1];
    std::uint8_t* c = buffers.rows[2];
    const std::size_t bytes = static_cast<std::size_t>(width) * 4;
    filter.Horizontal(a, Pixel(source, x, y), width);
    // The first row has no row above it, so it gets the sideways pass alone.
    std::memcpy(Pixel(destination, x, y), a, bytes);
    if (height < 2)
        return;
    filter.Horizontal(b, Pixel(source, x, y + 1), width);
    // On entry a and b hold the filtered rows r - 2 and r - 1. Row r goes into c, and then row r -
    // 1 can be written, because its unsmoothed pixels are no longer needed.
    for (int r = 2; r < height; ++r) {
        filter.Horizontal(c, Pixel(source, x, y + r), width);
        filter.Mix(Pixel(destination, x, y + r - 1), b, a, c, width);
        // The two swaps turn (a, b, c) into (b, c, a): the newest rows move down and the oldest
        // buffer is free for the next row.
        std::swap(a, b);
        std::swap(b, c);
    }
    // b holds the filtered last row, also when the height is 2 and the loop did not run.
    std::memcpy(Pixel(destination, x, y + height - 1), b, bytes);
}

// Runs of zero bytes in each block row, filtered in place.
void FilterBlockRuns(DAVImageInfo* frame, const std::uint8_t* map, int block,
                     const RowBuffers& buffers, bool fast) {
    // Rounded up so that a partial block counts: 40 pixels in blocks of 16 make 3 blocks. The
    // map's rows must have this length.
    const int across = (frame->Width + block - 1) / block;
    const int down = (frame->Height + block - 1) / block;
    for (int by = 0; by < down; ++by) {
        const std::uint8_t* marks = map + static_cast<std::ptrdiff_t>(by) * across;
        // The last block row may be cut short: with a height of 40, the third starts at 32 and has
        // 8 rows.
        const int y = by * block, height = std::min(block, frame->Height - y);
        for (int bx = 0; bx < across;) {
            if (marks[bx]) {
                ++bx;
                continue;
            }
            // Neighbouring zero blocks become one region, so the borders between them are smoothed
            // too. Borders between block rows are not crossed. Marks 0 0 1 in a 40-pixel row give
            // one region of 32 pixels at x = 0.
            int end = bx;
            while (end < across && !marks[end])
                ++end;
            const int x = bx * block, width = std::min((end - bx) * block, frame->Width - x);
            // Rounding is chosen for each run. With blocks of 16, a run's width is odd only if it
            // reaches the right edge of a frame of odd width.
            FilterRegion(frame, frame, x, y, width, height, buffers,
                         Filter{fast && width % 2 == 0, fast});
            bx = end;
        }
    }
}

bool Smoothable(const DAVImageInfo* frame) {
    return frame && frame->Pixels && frame->BitsPerPixel == 32 && frame->Width >= 2 &&
           frame->Height >= 2;
}

void Smooth(DAVImageInfo* destination, const DAVImageInfo* source, const std::uint8_t* map,
            int block, bool fast) {
    // With a map the source is not filtered, so its size and depth do not matter here.
    const bool sourceFits = !source || map || (Smoothable(source) && SameSize(source, destination));
    if (!Smoothable(destination) || !sourceFits) {
        if (source)
            CopyFrame(destination, source);
        return;
    }
    if (map && block < 1)
        return;
    // Wide enough for the whole frame, and so for any run inside it.
    const unsigned bytes = static_cast<unsigned>(destination->Width) * 4;
    RowBuffers buffers{};
    for (auto*& row : buffers.rows)
        row = static_cast<std::uint8_t*>(qorHeapAllocate(nullptr, bytes, 0));
    // If a buffer is missing, the destination stays as it was and the others are still freed
    // below.
    if (buffers.rows[0] && buffers.rows[1] && buffers.rows[2]) {
        if (map)
            FilterBlockRuns(destination, map, block, buffers, fast);
        else
            FilterRegion(destination, source ? source : destination, 0, 0, destination->Width,
                         destination->Height, buffers,
                         Filter{fast && destination->Width % 2 == 0, fast});
    }
    for (auto* row : buffers.rows)
        if (row)
            qorHeapFree(nullptr, row, 0);
}

} // namespace

void SmoothFrameBlocksPlain(DAVImageInfo* destination, const DAVImageInfo* source,
                            const std::uint8_t* blockMap, int blockSize) {
    Smooth(destination, source, blockMap, blockSize, false);
}

void SmoothFrameBlocksSSE(DAVImageInfo* destination, const DAVImageInfo* source,
                          const std::uint8_t* blockMap, int blockSize) {
    Smooth(destination, source, blockMap, blockSize, true);
}

void SmoothFrameBlocks(DAVImageInfo* destination, const DAVImageInfo* source,
                       const std::uint8_t* blockMap, int blockSize) {
    // The MMX forms round up as the SSE ones do.
    if (GetEnabledProcessorBits() & (KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE))
        SmoothFrameBlocksSSE(destination, source, blockMap, blockSize);
    else
        SmoothFrameBlocksPlain(destination, source, blockMap, blockSize);
}
