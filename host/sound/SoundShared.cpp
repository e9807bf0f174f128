/*
 * Vets PCM formats and mixes samples through int sums that the caller zeroes, fills source by
 * source with AddScaledFrames and hands to StoreSums, so that clipping happens once, on the total.
 */
#include "SoundShared.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace host {

bool PlayablePcm(const WAVEFORMATEX* format) {
    return format && format->wFormatTag == WAVE_FORMAT_PCM &&
           (format->nChannels == 1 || format->nChannels == 2) &&
           (format->wBitsPerSample == 8 || format->wBitsPerSample == 16) &&
           format->nBlockAlign == format->nChannels * format->wBitsPerSample / 8 &&
           format->nSamplesPerSec != 0 && format->nSamplesPerSec <= 768000;
}

namespace {

int Scale(int sample, DWORD volume) {
    // The wide type keeps the product signed; int times DWORD would be unsigned and wrap for
    // negative samples.
    return static_cast<int>(static_cast<long long>(sample) * volume / 0xFFFF);
}

} // namespace

void AddScaledFrames(const WAVEFORMATEX& format, const BYTE* from, DWORD frames,
                     const DWORD* volumes, int* sums) {
    const unsigned channels = format.nChannels;
    const DWORD samples = frames * channels;
    if (format.wBitsPerSample == 8) {
        for (DWORD i = 0; i < samples; ++i)
            sums[i] += Scale(from[i] - 128, volumes[i % channels]);
        return;
    }
    for (DWORD i = 0; i < samples; ++i) {
        std::int16_t sample;
        // Copied bytewise because the buffer need not be aligned for 16-bit access.
        std::memcpy(&sample, from + i * 2, 2);
        sums[i] += Scale(sample, volumes[i % channels]);
    }
}

void StoreSums(const WAVEFORMATEX& format, const int* sums, DWORD samples, BYTE* to) {
    if (format.wBitsPerSample == 8) {
        for (DWORD i = 0; i < samples; ++i)
            to[i] = BYTE(std::clamp(sums[i], -128, 127) + 128);
        return;
    }
    for (DWORD i = 0; i < samples; ++i) {
        // A sum of 40000 is stored as 32767 instead of wrapping to a negative sample.
        const auto sample = std::int16_t(std::clamp(sums[i], -32768, 32767));
        std::memcpy(to + i * 2, &sample, 2);
    }
}

} // namespace host
