// The RIFF WAVE file read in place: its format and where its samples lie. Chunks before
// "fmt " and between it and "data" are skipped by their lengths, without pad bytes.
#pragma once

#include "host/mmsystem.h"
#include "runtime/QORResult.h"

#include <cstddef>
#include <cstdint>

struct RiffWaveFile {
    // The first 18 bytes of the "fmt " chunk, zero where the chunk is shorter.
    WAVEFORMATEX format;
    // The whole "fmt " chunk, with any bytes past the 18 above.
    const std::uint8_t* formatChunk;
    std::uint32_t formatLength;
    const std::uint8_t* data;
    std::uint32_t dataLength;
};

bool SniffRiffWaveFile(const std::uint8_t* bytes, std::size_t size);
// Null, or one of the sound file's messages; wave points into bytes.
QORRESULT ReadRiffWaveFile(const std::uint8_t* bytes, std::size_t size, RiffWaveFile* wave);
