// The RIFF WAVE file: its "fmt " chunk and its "data" chunk, found by walking the chunks
// of a file object or read in place from bytes. The file is outside input: every chunk
// length is held to the bytes that follow it, the pad byte after an odd-length chunk is
// skipped, cbSize counts only bytes the "fmt " chunk holds, and a format whose rate,
// channels or frame size would divide by zero is refused.
#pragma once

#include "host/mmsystem.h"
#include "runtime/QORFileObject.h"
#include "runtime/QORResult.h"

#include <cstddef>
#include <cstdint>

extern const char* const kWaveHeaderReadFailed;
extern const char* const kWaveBadHeader;
extern const char* const kWaveFormatReadFailed;
extern const char* const kWaveBadDataHeader;
extern const char* const kWaveDataReadFailed;

// Where the chunks of a file read through a file object lie.
struct RiffWaveLayout {
    // The first 18 bytes of the "fmt " chunk, zero where the chunk is shorter.
    WAVEFORMATEX format;
    std::uint32_t formatLength;
    std::uint64_t formatOffset;
    std::uint64_t dataOffset;
    std::uint32_t dataLength;
};

// Walks the file from its position; afterwards it stands at the first data byte. Null,
// or one of the sound file's messages.
QORRESULT LocateRiffWave(QORFileObject* file, RiffWaveLayout* layout);

// The file read in place.
struct RiffWaveFile {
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
