// What the image decoder and encoder share about a picture: the checks of its picture
// information, the sizes derived from it, the scan orders of a lossless block's samples, the
// colour operations between its planes and the zigzag order of a lossy block.
#pragma once

#include "codec/HKOFileHeader.h"
#include "runtime/QORResult.h"

#include <cstdint>

// The largest picture either side takes, in pixels, as the image files' own readers.
constexpr std::uint64_t HKOMA_MOST_PIXELS = std::uint64_t{1} << 28;
// The largest block degree of a lossless picture: blocks of 1024 x 1024.
constexpr std::uint32_t HKOMA_MOST_LOSSLESS_DEGREE = 10;

// Fields of a lossless block's operation byte.
constexpr std::uint8_t HKOMA_OPERATION_COLOUR = 0x0F;
constexpr unsigned HKOMA_OPERATION_SCAN_SHIFT = 4;
constexpr std::uint8_t HKOMA_OPERATION_HORIZONTAL = 0x40;
constexpr std::uint8_t HKOMA_OPERATION_VERTICAL = 0x80;
constexpr std::uint8_t HKOMA_OPERATION_BOTH = 0xC0;
constexpr unsigned HKOMA_SCAN_ORDERS = 4;

struct HKOMAPictureLayout {
    int Channels;          // planes of a block: 1, 3 or 4
    int BlockSide;         // N
    unsigned BlockArea;    // N * N
    unsigned BlockSamples; // N * N * channels
    int Width;             // pixels
    int Height;            // rows, whatever the order they are coded in
    int BlocksAcross;      // lossy: macroblocks, with the lapped transform's extra one
    int BlocksDown;
    int BlocksPerMacroBlock; // lossy only
    std::uint32_t Sampling;  // lossy only
};

// A lossy macroblock is 16 x 16 pixels of 8 x 8 blocks.
constexpr int HKOMA_MACROBLOCK_SIDE = 16;
constexpr int HKOMA_LOSSY_DEGREE = 3;
constexpr int HKOMA_LOSSY_BLOCK_SIDE = 8;
constexpr int HKOMA_LOSSY_BLOCK_AREA = 64;
// The most blocks a macroblock holds: four of each of four channels.
constexpr int HKOMA_MOST_MACROBLOCK_BLOCKS = 16;

// Entry p is the row-major position of zigzag scan position p.
inline constexpr std::uint8_t HKOMAZigzagOrder[HKOMA_LOSSY_BLOCK_AREA] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The planes of a picture's blocks from its format word and depth, or 0 when the format is
// none of the coded ones.
int HKOMAChannelCount(std::uint32_t format, std::uint32_t bitsPerPixel);
// Checks lossless picture information and derives its layout: QOR_SUCCESS, or QOR_FAILURE
// for a record either side refuses.
QORRESULT HKOMACheckLosslessPicture(const HKOImageInfoHeader& info, HKOMAPictureLayout& layout);
// Checks lossy picture information and derives its layout (macroblocks across and down for
// the record's own transformation): QOR_SUCCESS, or QOR_FAILURE for a record either side
// refuses.
QORRESULT HKOMACheckLossyPicture(const HKOImageInfoHeader& info, HKOMAPictureLayout& layout);
// Macroblocks across and down of a picture of the layout's size coded with `transformation`:
// the lapped one codes an extra column and row.
void HKOMASetMacroBlockCounts(HKOMAPictureLayout& layout, std::uint32_t transformation);
// The 16 x 16 blocks of a lossy picture's own size, without the lapped transformation's extra
// column and row: what its motion data and smoothing map describe.
std::uint64_t HKOMAPictureBlocks(const HKOMAPictureLayout& layout);
// The lapped transformation's state blocks of one macroblock: two for each full-resolution
// channel, one for each half-resolution chroma plane.
int HKOMALappedStateBlocks(const HKOMAPictureLayout& layout);
// Calls visit(position) with the block position of each coded sample in turn, for scan
// order 0 to 3 of a block of `planes` planes of side n. Orders 0 and 1 keep the planes
// apart, 2 and 3 take a pixel's planes together; 1 and 3 walk each column down before the
// next.
template <class Visit>
void HKOMAWalkScanOrder(unsigned order, unsigned n, unsigned planes, Visit visit) {
    const unsigned area = n * n;
    switch (order & 3) {
    case 0:
        for (unsigned p = 0; p < planes * area; ++p)
            visit(p);
        break;
    case 1:
        for (unsigned c = 0; c < planes; ++c)
            for (unsigned x = 0; x < n; ++x)
                for (unsigned y = 0; y < n; ++y)
                    visit(c * area + y * n + x);
        break;
    case 2:
        for (unsigned k = 0; k < area; ++k)
            for (unsigned c = 0; c < planes; ++c)
                visit(c * area + k);
        break;
    default:
        for (unsigned x = 0; x < n; ++x)
            for (unsigned y = 0; y < n; ++y)
                for (unsigned c = 0; c < planes; ++c)
                    visit(c * area + y * n + x);
    }
}

// One entry of ColourOperationTable: the plane added to (decoding) or subtracted from
// (encoding) the receivers; -1 for none.
struct HKOMAColourOperation {
    std::int8_t Base;
    std::int8_t Receivers[2];
};
extern const HKOMAColourOperation ColourOperationTable[16];
// Whether colour operation `code` only uses planes below `channels`.
bool HKOMAColourOperationFits(unsigned code, int channels);

// The work buffers of a lossless picture, zero-filled: the row carry line (N * channels
// bytes), the column line (that for every block column), the block, the coded samples and a
// second work block.
struct HKOMALosslessBuffers {
    std::uint8_t* RowCarry = nullptr;
    std::uint8_t* ColumnLine = nullptr;
    std::uint8_t* Block = nullptr;
    std::uint8_t* Symbols = nullptr;
    std::uint8_t* Work = nullptr;

    // False when memory is exhausted; the buffers are then freed.
    bool Allocate(const HKOMAPictureLayout& layout, bool work);
    void Free();
};
// A zero-filled block of the global library heap, or null beyond what it can give.
void* HKOMAAllocateZeroed(std::uint64_t bytes);
void HKOMAFree(void* block);
