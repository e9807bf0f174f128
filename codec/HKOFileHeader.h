// The records of the maker's raster image, animation and sound file: a tagged container
// (file type LBT_FILE_TYPE_RASTER_IMAGE) whose "Header  " record holds the fixed-size
// description records below and whose "Stream  " record holds the palette, the preview,
// the coded frames and the coded sound blocks. Every number is little-endian, so the
// records are read as they lie in memory.
#pragma once

#include "codec/LBTFile.h"

#include <cstdint>

// Record identifiers: 8 bytes, blank-padded, no terminator in the file.
constexpr char HKO_RECORD_HEADER[] = "Header  ";
constexpr char HKO_RECORD_FILE_HEADER[] = "FileHdr ";
constexpr char HKO_RECORD_PREVIEW_INFO[] = "PrevwInf";
constexpr char HKO_RECORD_IMAGE_INFO[] = "ImageInf";
constexpr char HKO_RECORD_SOUND_INFO[] = "SoundInf";
constexpr char HKO_RECORD_SEQUENCE[] = "Sequence";
constexpr char HKO_RECORD_COPYRIGHT[] = "cpyright";
constexpr char HKO_RECORD_DESCRIPTION[] = "descript";
constexpr char HKO_RECORD_STREAM[] = "Stream  ";
constexpr char HKO_RECORD_PALETTE[] = "Palette ";
constexpr char HKO_RECORD_PREVIEW[] = "Preview ";
constexpr char HKO_RECORD_IMAGE_FRAME[] = "ImageFrm";
constexpr char HKO_RECORD_DIFFERENCE_FRAME[] = "DiffeFrm";
constexpr char HKO_RECORD_SOUND_STREAM[] = "SoundStm";

// Container titles the writer gives each kind of file; readers check none.
constexpr int HKO_KIND_IMAGE = 0;
constexpr int HKO_KIND_SOUND = 1;
constexpr int HKO_KIND_ANIMATION = 2;
constexpr const char* HKO_KIND_TITLES[] = {
    "Varok Rasterized Image",
    "Kinetic Frequency Audio with Lapped Encoding",
    "Moving Varok Image",
};

// The version files are written with; a reader refuses newer ones.
constexpr std::uint32_t HKO_FILE_VERSION = 0x00020100;

// Content flags of the file header.
constexpr std::uint32_t HKO_CONTENT_IMAGE_INFO = 0x001;
constexpr std::uint32_t HKO_CONTENT_PALETTE = 0x010;
constexpr std::uint32_t HKO_CONTENT_SOUND = 0x100;

struct HKOFileHeader {
    std::uint32_t Version;
    std::uint32_t ContentFlags;
    // Every n-th frame is a key frame; 0: only the first.
    std::uint32_t KeyFrameInterval;
    // Frames written, or play-sequence entries when there is a sequence.
    std::uint32_t FrameCount;
    std::uint32_t PlayTime; // milliseconds
};
static_assert(sizeof(HKOFileHeader) == 20);

// Codec versions of the picture and sound information; lossless pictures with Huffman or
// arithmetic codes need the later one.
constexpr std::uint32_t HKO_CODEC_VERSION = 0x00020100;
constexpr std::uint32_t HKO_CODEC_VERSION_ENTROPY = 0x00020200;

// Transformations.
constexpr std::uint32_t HKO_TRANSFORM_LOSSLESS = 0x03020000;
constexpr std::uint32_t HKO_TRANSFORM_BLOCK = 1;
constexpr std::uint32_t HKO_TRANSFORM_LAPPED = 5;
// Lossy sound with its two channels rotated together.
constexpr std::uint32_t HKO_TRANSFORM_LAPPED_STEREO = 0x105;

// Architectures: the entropy coder.
constexpr std::int32_t HKO_ARCHITECTURE_GAMMA = -1;
constexpr std::int32_t HKO_ARCHITECTURE_HUFFMAN = -4;
constexpr std::int32_t HKO_ARCHITECTURE_ARITHMETIC = -16;

// Colour sampling of lossy pictures.
constexpr std::uint32_t HKO_SAMPLING_FULL = 0x00040404;
constexpr std::uint32_t HKO_SAMPLING_QUARTER = 0x00040101;

// Picture information ("ImageInf", "PrevwInf"); the image decoder and encoder take it as
// it is. The format word is the image record's (codec/DAVImageRecord.h).
struct HKOImageInfoHeader {
    std::uint32_t Version;
    std::uint32_t Transformation;
    std::int32_t Architecture;
    std::uint32_t Format;
    std::int32_t Width;
    // Positive: rows coded bottom row first; negative: top row first.
    std::int32_t Height;
    std::uint32_t BitsPerPixel;
    // Written, never read back.
    std::uint32_t KeyColor;
    std::uint32_t Sampling; // 0 for lossless pictures
    std::uint32_t Reserved1[4];
    // Blocks of 2^degree pixels a side; lossy pictures need 3.
    std::uint32_t BlockDegree;
    std::uint32_t Reserved2[3];
};
static_assert(sizeof(HKOImageInfoHeader) == 68);

// Sound information ("SoundInf"); the sound codec gives the rest of its meaning.
struct HKOSoundInfoHeader {
    std::uint32_t Version;
    std::uint32_t Transformation;
    std::int32_t Architecture;
    std::uint32_t Channels;
    std::uint32_t SamplesPerSecond;
    std::uint32_t Reserved;
    std::uint32_t SubbandDegree;
    // Filled in when the stream ends.
    std::uint32_t TotalSamples;
    std::uint32_t LappedDegree;
    std::uint32_t BitsPerSample;
};
static_assert(sizeof(HKOSoundInfoHeader) == 40);

// One entry of the play sequence: a frame shown RepeatCount times.
struct HKOSequenceEntry {
    std::uint32_t FrameIndex;
    std::uint32_t RepeatCount;
};
static_assert(sizeof(HKOSequenceEntry) == 8);

// The header in front of each coded sound block ("SoundStm").
constexpr std::uint8_t HKO_SOUND_BLOCK_VERSION = 1;
constexpr std::uint8_t HKO_SOUND_BLOCK_KEY = 0x01; // decoding can start here

struct HKOSoundBlockHeader {
    std::uint8_t Version;
    std::uint8_t Flags;
    std::uint8_t Reserved[2];
    std::uint32_t Samples;
};
static_assert(sizeof(HKOSoundBlockHeader) == 8);

// The palette holds at most this many 4-byte entries.
constexpr unsigned HKO_PALETTE_ENTRIES = 256;
