// Sample arithmetic of the mixer and its channels: rate, channel and depth conversion,
// mixing with per-channel volume, silence and re-mixing at a new volume. PCM of 1 or 2
// channels, 8 (unsigned) or 16 bits (signed); any other format answers
// QOR_INVALID_PARAMETER and changes nothing. Counts are frames.
#pragma once

#include "host/mmsystem.h"
#include "runtime/QORResult.h"

#include <cstdint>

// The direction of ConvertSampleCount.
constexpr int PCM_SOURCE_FOR_OUTPUT = 0; // source frames needed for count output frames
constexpr int PCM_OUTPUT_FOR_SOURCE = 1; // output frames made from count source frames

// Rounded up for PCM_SOURCE_FOR_OUTPUT, down for PCM_OUTPUT_FOR_SOURCE; never 0 for a
// non-zero count, but 0 when either rate is 0.
DWORD ConvertSampleCount(const WAVEFORMATEX* output, const WAVEFORMATEX* source, DWORD count,
                         int direction);
// Writes count output frames from ConvertSampleCount(..., PCM_SOURCE_FOR_OUTPUT) source
// frames. QOR_FAILURE when no memory is left for the working buffers.
QORRESULT ConvertPcmSamples(const WAVEFORMATEX* outputFormat, void* output,
                            const WAVEFORMATEX* sourceFormat, const void* source, DWORD count);
// Adds source, scaled by one volume per channel, to destination with saturation.
QORRESULT MixPcmSamples(const WAVEFORMATEX* format, void* destination, const void* source,
                        const float* volumes, DWORD count);
QORRESULT FillSilence(const WAVEFORMATEX* format, void* destination, DWORD count);
// Moves the contribution of samples mixed in with oldVolumes to newVolumes.
QORRESULT RemixPcmSamples(const WAVEFORMATEX* format, void* destination, const void* samples,
                          const float* newVolumes, const float* oldVolumes, DWORD count);

// A volume as the mixer's 16.16 gain: rounded to 4 significant bits, at most unity in
// magnitude, 0 for zero.
std::int32_t PcmVolumeGain(float volume);

// The kernels behind the routines, both sets public for tests and benchmarks. Frames of
// 16-bit stereo are two int16 values; `next` frames are read one past the last one used.
// The vector set gives the results of the MMX paths it stands in for: the scaled 16-bit mixes
// differ from the plain set in their low bits; every other kernel gives the same results.
struct PcmKernels {
    void (*mixMono16)(std::int16_t* destination, const std::int16_t* source, DWORD samples,
                      std::int32_t gain);
    void (*mixStereo16)(std::int16_t* destination, const std::int16_t* source, DWORD frames,
                        std::int32_t leftGain, std::int32_t rightGain);
    void (*addSaturated16)(std::int16_t* destination, const std::int16_t* source, DWORD samples);
    // 16.16 fixed-point positions advancing by step; reads source frame index + 1.
    void (*interpolate)(std::int16_t* output, const std::int16_t* source, DWORD frames,
                        std::uint64_t step);
    // Each output frame the mean of 2^shift source frames.
    void (*downsample)(std::int16_t* output, const std::int16_t* source, DWORD frames,
                       unsigned shift);
    // 2^shift output frames a source frame, stepping towards the next one.
    void (*upsample)(std::int16_t* output, const std::int16_t* source, DWORD frames,
                     unsigned shift);
    // To 16-bit stereo from PCM of 1 or 2 channels of 8 or 16 bits, and back.
    void (*expand)(std::int16_t* output, const void* source, DWORD frames, unsigned channels,
                   unsigned bits);
    void (*store)(void* output, const std::int16_t* source, DWORD frames, unsigned channels,
                  unsigned bits);
};
extern const PcmKernels kPcmKernelsPlain;
// Shared by both sets: the upsampling step between two samples, and the output frames
// past the last full group, which repeat the source frame they start at.
int PcmUpsampleStep(int current, int next, unsigned shift);
void PcmUpsampleTail(std::int16_t* output, const std::int16_t* source, DWORD frames,
                     unsigned shift);
extern const PcmKernels kPcmKernelsSSE2;
// The vector set when the enabled processor word has the MMX bit.
const PcmKernels& ChoosePcmKernels();
