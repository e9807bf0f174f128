/*
 * Turns an image information record into the sizes block coding works from, and refuses
 * combinations it doesn't accept. Both check functions test the coding fields and then call
 * CheckPictureSize, which fills the channel count and size that the later block figures are
 * computed from, so that order must stay. A refused record may leave the layout partly written, so
 * use it only after QOR_SUCCESS. A lossless layout then gives HKOMALosslessBuffers its buffer
 * sizes, while the remaining functions answer questions about macroblocks and colour operations.
 */
#include "codec/HKOMAPictureLayout.h"

#include "codec/DAVImageRecord.h"
#include "runtime/QORHeap.h"

#include <cstdlib>
#include <initializer_list>

int HKOMAChannelCount(std::uint32_t format, std::uint32_t bitsPerPixel) {
    switch (format & ImageKindMask) {
    case ImageKindRGB:
        // Depth is tested before the alpha flag, so a picture of 8 bits or fewer has one plane
        // even when the flag is set.
        if (bitsPerPixel <= 8)
            return 1;
        return (format & ImageFlagAlpha) ? 4 : 3;
    case ImageKindGrey:
        return 1;
    default:
        return 0;
    }
}

namespace {

bool AcceptedArchitecture(const HKOImageInfoHeader& info) {
    switch (info.Architecture) {
    case HKO_ARCHITECTURE_GAMMA:
        return info.Version == HKO_CODEC_VERSION || info.Version == HKO_CODEC_VERSION_ENTROPY;
    case HKO_ARCHITECTURE_HUFFMAN:
    case HKO_ARCHITECTURE_ARITHMETIC:
        return info.Version == HKO_CODEC_VERSION_ENTROPY;
    default:
        return false;
    }
}

// The picture's planes and size, common to both modes.
bool CheckPictureSize(const HKOImageInfoHeader& info, HKOMAPictureLayout& layout) {
    const int channels = HKOMAChannelCount(info.Format, info.BitsPerPixel);
    const std::int64_t width = info.Width;
    // The height may be negative. Widening it first lets -2147483648 become 2147483648 instead of
    // overflowing, and the INT32_MAX test below then refuses it.
    const std::int64_t height = std::llabs(std::int64_t{info.Height});
    // With a height of at least 1, the pixel limit also holds the width to 2^28, so the casts to
    // int below lose nothing.
    if (channels == 0 || width <= 0 || height == 0 || height > INT32_MAX ||
        std::uint64_t(width) * std::uint64_t(height) > HKOMA_MOST_PIXELS)
        return false;
    layout.Channels = channels;
    layout.Width = int(width);
    layout.Height = int(height);
    return true;
}

// Reads layout.Channels, so CheckPictureSize must have run. Side 8 with 3 channels gives an area
// of 64 and 192 samples.
void SetBlockSide(HKOMAPictureLayout& layout, int side) {
    layout.BlockSide = side;
    layout.BlockArea = unsigned(side) * unsigned(side);
    layout.BlockSamples = layout.BlockArea * unsigned(layout.Channels);
}

int BlocksPerMacroBlock(std::uint32_t sampling, int channels) {
    // Four 8 x 8 blocks cover the macroblock in each channel, so four channels reach the limit of
    // 16.
    if (sampling == HKO_SAMPLING_FULL)
        return 4 * channels;
    if (sampling != HKO_SAMPLING_QUARTER)
        return 0;
    // Four luma blocks, one of each colour difference, four of alpha.
    return channels == 1 ? 4 : channels == 3 ? 6 : 10;
}

} // namespace

QORRESULT HKOMACheckLosslessPicture(const HKOImageInfoHeader& info, HKOMAPictureLayout& layout) {
    if (info.Transformation != HKO_TRANSFORM_LOSSLESS || !AcceptedArchitecture(info) ||
        !CheckPictureSize(info, layout))
        return QOR_FAILURE;
    // Checked before the shift below, which keeps the side between 2 and 1024.
    if (info.BlockDegree < 1 || info.BlockDegree > HKOMA_MOST_LOSSLESS_DEGREE)
        return QOR_FAILURE;
    SetBlockSide(layout, 1 << info.BlockDegree);
    // Rounds up so that a partly filled block at the edge counts as a whole one: width 100 with
    // side 32 gives 131 / 32 = 4.
    layout.BlocksAcross = (layout.Width + layout.BlockSide - 1) / layout.BlockSide;
    layout.BlocksDown = (layout.Height + layout.BlockSide - 1) / layout.BlockSide;
    return QOR_SUCCESS;
}

QORRESULT HKOMACheckLossyPicture(const HKOImageInfoHeader& info, HKOMAPictureLayout& layout) {
    const bool transformation =
        info.Transformation == HKO_TRANSFORM_BLOCK || info.Transformation == HKO_TRANSFORM_LAPPED;
    // The lossy stream always uses the Huffman code, whatever architecture is named.
    const bool architecture = info.Architecture == HKO_ARCHITECTURE_GAMMA ||
                              info.Architecture == HKO_ARCHITECTURE_HUFFMAN ||
                              info.Architecture == HKO_ARCHITECTURE_ARITHMETIC;
    if (!transformation || !architecture || info.BlockDegree != HKOMA_LOSSY_DEGREE ||
        !CheckPictureSize(info, layout))
        return QOR_FAILURE;
    // Needs the channel count just set by CheckPictureSize; 0 stands for a sampling that isn't
    // accepted.
    layout.BlocksPerMacroBlock = BlocksPerMacroBlock(info.Sampling, layout.Channels);
    if (layout.BlocksPerMacroBlock == 0)
        return QOR_FAILURE;
    layout.Sampling = info.Sampling;
    SetBlockSide(layout, HKOMA_LOSSY_BLOCK_SIDE);
    // From here the across and down counts are in macroblocks of 16 pixels, although BlockSide is
    // 8.
    HKOMASetMacroBlockCounts(layout, info.Transformation);
    return QOR_SUCCESS;
}

void HKOMASetMacroBlockCounts(HKOMAPictureLayout& layout, std::uint32_t transformation) {
    // Width 40 gives 55 / 16 = 3 macroblocks, or 4 when lapped. The counts are rebuilt from Width
    // and Height, so calling this again with another transformation doesn't add a second extra.
    const int extra = transformation == HKO_TRANSFORM_LAPPED ? 1 : 0;
    layout.BlocksAcross =
        (layout.Width + HKOMA_MACROBLOCK_SIDE - 1) / HKOMA_MACROBLOCK_SIDE + extra;
    layout.BlocksDown = (layout.Height + HKOMA_MACROBLOCK_SIDE - 1) / HKOMA_MACROBLOCK_SIDE + extra;
}

std::uint64_t HKOMAPictureBlocks(const HKOMAPictureLayout& layout) {
    // Worked out from the pixel size because BlocksAcross and BlocksDown may hold the lapped
    // extra: 40 x 20 pixels give 3 * 2 = 6 here, against 4 * 3 = 12 in a lapped layout.
    const std::uint64_t side = HKOMA_MACROBLOCK_SIDE;
    return (std::uint64_t(layout.Width) + side - 1) / side *
           ((std::uint64_t(layout.Height) + side - 1) / side);
}

int HKOMALappedStateBlocks(const HKOMAPictureLayout& layout) {
    if (layout.Sampling == HKO_SAMPLING_FULL)
        return 2 * layout.Channels;
    // The two chroma planes have one state block each, so 3 channels give 4 blocks and 4 channels
    // give 6.
    const int chroma = layout.Channels >= 3 ? 2 : 0;
    return 2 + chroma + (layout.Channels == 4 ? 2 : 0);
}

// Bits 3-2 name the base plane plus one; bit 0 the lower of the other two, bit 1 the higher.
const HKOMAColourOperation ColourOperationTable[16] = {
    {-1, {-1, -1}}, {-1, {-1, -1}}, {-1, {-1, -1}}, {-1, {-1, -1}}, {-1, {-1, -1}}, {0, {1, -1}},
    {0, {2, -1}},   {0, {1, 2}},    {-1, {-1, -1}}, {1, {0, -1}},   {1, {2, -1}},   {1, {0, 2}},
    {-1, {-1, -1}}, {2, {0, -1}},   {2, {1, -1}},   {2, {0, 1}},
};

bool HKOMAColourOperationFits(unsigned code, int channels) {
    // The mask drops the scan and direction bits of an operation byte. An absent plane is -1 and
    // passes every comparison, so code 0 fits any picture, while code 7 (base 0, receivers 1 and
    // 2) needs three channels.
    const HKOMAColourOperation& operation = ColourOperationTable[code & 15];
    return operation.Base < channels && operation.Receivers[0] < channels &&
           operation.Receivers[1] < channels;
}

void* HKOMAAllocateZeroed(std::uint64_t bytes) {
    // Compared in 64 bits before the cast, so a huge size can't wrap to a small allocation. Zero
    // also gives null, which Allocate takes as failure.
    if (bytes == 0 || bytes > 0xF0000000u)
        return nullptr;
    return qorHeapAllocate(nullptr, unsigned(bytes), QOR_HEAP_ZERO_FILL | QOR_HEAP_NO_PROMPT);
}

void HKOMAFree(void* block) {
    if (block)
        qorHeapFree(nullptr, block, 0);
}

// Starts by freeing, so it can be called again for another layout. Work stays null unless asked
// for. The struct has no destructor, so its owner must call Free.
bool HKOMALosslessBuffers::Allocate(const HKOMAPictureLayout& layout, bool work) {
    Free();
    // Side 8 with 3 channels makes a line of 24 bytes, and 10 blocks across make a column line of
    // 240.
    const std::uint64_t line = std::uint64_t(layout.BlockSide) * unsigned(layout.Channels);
    const std::uint64_t samples = layout.BlockSamples;
    RowCarry = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(line));
    ColumnLine =
        static_cast<std::uint8_t*>(HKOMAAllocateZeroed(line * unsigned(layout.BlocksAcross)));
    Block = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(samples));
    Symbols = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(samples));
    bool complete = RowCarry && ColumnLine && Block && Symbols;
    // Work is requested even if an earlier buffer failed; the Free below then releases whichever
    // were obtained.
    if (work)
        complete = (Work = static_cast<std::uint8_t*>(HKOMAAllocateZeroed(samples))) && complete;
    if (!complete)
        Free();
    return complete;
}

void HKOMALosslessBuffers::Free() {
    // Goes through the addresses of the pointers so that the members themselves become null and a
    // repeated call has nothing left to free.
    for (std::uint8_t** buffer : {&RowCarry, &ColumnLine, &Block, &Symbols, &Work}) {
        HKOMAFree(*buffer);
        *buffer = nullptr;
    }
}
