#include "codec/RiffWaveFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RiffWaveFile wave;
    if (ReadRiffWaveFile(data, size, &wave) != QOR_SUCCESS)
        return 0;
    // Touch every byte the reader handed out, so that a bound it missed shows.
    volatile unsigned sum = wave.format.nChannels;
    for (std::uint32_t i = 0; i < wave.formatLength; ++i)
        sum = sum + wave.formatChunk[i];
    for (std::uint32_t i = 0; i < wave.dataLength; ++i)
        sum = sum + wave.data[i];
    return 0;
}
