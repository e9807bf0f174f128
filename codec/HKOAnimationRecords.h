// What the animation reader reads out of the records of "Stream  " beyond their layouts
// (codec/HKOFileHeader.h): how a coded frame record is told apart, and the bounds a file's
// own numbers are held to.
#pragma once

#include <cstdint>

// Kinds of the records the reader queues. A lossy "DiffeFrm" whose stream flags (the
// second byte of its data) mark two references is predicted from the anchors
// on both sides of it and was written before the later one (HKOMA_STREAM_TWO_REFERENCES,
// codec/HKOMADecoder.h).
enum class HKOFrameKind : std::int8_t {
    Palette = -1,
    Key = 0,
    Difference = 1,
    TwoReference = 2,
};
constexpr unsigned HKO_STREAM_FLAGS_OFFSET = 1;

// A play sequence expands to at most this many frames; a file asking for more is refused.
constexpr std::uint64_t HKO_MOST_SEQUENCE_FRAMES = 1000000;
// The smallest a stream record can be (identifier and length): index reservations are
// bounded by the number of records the file can hold.
constexpr std::uint64_t HKO_LEAST_RECORD_BYTES = 16;
