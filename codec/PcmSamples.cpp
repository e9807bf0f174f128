/*
 * Converts PCM between rates, channel counts and depths, and mixes, silences or re-mixes it in the
 * caller's buffers. Conversion runs through one middle form, 16-bit stereo: expand the source,
 * resample it if the rates differ, then store it in the output format. Float volumes become 16.16
 * gains before a loop starts. The 16-bit mixes and the conversion steps go through the table that
 * ChoosePcmKernels picks, while 8-bit mixing and re-mixing use the scalar loops here. Nothing is
 * kept between calls, but the resampling kernels rely on one readable frame past the source, which
 * ConvertPcmSamples supplies.
 */
#include "codec/PcmSamples.h"

#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A null format is refused here as well, so the public routines can read the fields once this has
// passed.
bool Supported(const WAVEFORMATEX* format) {
    return format && (format->nChannels == 1 || format->nChannels == 2) &&
           (format->wBitsPerSample == 8 || format->wBitsPerSample == 16);
}

// Conversion divides by the rates.
bool Convertible(const WAVEFORMATEX* format) {
    return Supported(format) && format->nSamplesPerSec != 0;
}

unsigned FrameBytes(const WAVEFORMATEX* format) {
    return format->nChannels * format->wBitsPerSample / 8u;
}

bool IsStereo16(const WAVEFORMATEX* format) {
    return format->nChannels == 2 && format->wBitsPerSample == 16;
}

std::int16_t Saturate16(int value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

// The gain gives up its lowest bit so that the product fits 32 bits: at most 32768 * 0x8000 = 2^30
// in magnitude. Sample 1000 at gain 0x8000 adds 1000 * 0x4000 >> 15 = 500.
void MixMono16Plain(std::int16_t* destination, const std::int16_t* source, DWORD samples,
                    std::int32_t gain) {
    for (DWORD i = 0; i < samples; ++i)
        destination[i] = Saturate16(destination[i] + ((source[i] * (gain >> 1)) >> 15));
}

// Here the sample, not the gain, is halved to keep the product in 32 bits, so its lowest bit is
// lost even at unity: 3 becomes 1 * 0x10000 >> 15 = 2. MixPcmSamples therefore sends unity gains
// to addSaturated16 instead.
void MixStereo16Plain(std::int16_t* destination, const std::int16_t* source, DWORD frames,
                      std::int32_t leftGain, std::int32_t rightGain) {
    for (DWORD i = 0; i < frames * 2; i += 2) {
        destination[i] = Saturate16(destination[i] + (((source[i] >> 1) * leftGain) >> 15));
        destination[i + 1] =
            Saturate16(destination[i + 1] + (((source[i + 1] >> 1) * rightGain) >> 15));
    }
}

// In unsigned-offset form: clamped to 0..0xFFFF around 0x8000.
void AddSaturated16Plain(std::int16_t* destination, const std::int16_t* source, DWORD samples) {
    // 30000 + 10000 + 0x8000 is 72768, clamped to 65535, which comes back as 32767.
    for (DWORD i = 0; i < samples; ++i)
        destination[i] = static_cast<std::int16_t>(
            std::clamp(destination[i] + source[i] + 0x8000, 0, 0xFFFF) - 0x8000);
}

// The upper bits of position choose the source frame and the top 12 bits of its fraction weigh the
// next one. With step 0x18000, output frame 1 lies at frame 1 with fraction 2048, so samples 100
// and 200 give 100 + (100 * 2048 >> 12) = 150. Dropping four fraction bits keeps the product of a
// full-range difference within an int.
void InterpolatePlain(std::int16_t* output, const std::int16_t* source, DWORD frames,
                      std::uint64_t step) {
    std::uint64_t position = 0;
    for (DWORD j = 0; j < frames; ++j, position += step) {
        const std::int16_t* at = source + (position >> 16) * 2;
        const int fraction = static_cast<int>(position & 0xFFFF) >> 4;
        for (int c = 0; c < 2; ++c)
            output[j * 2 + c] = static_cast<std::int16_t>(
                fraction == 0 ? at[c] : at[c] + (((at[c + 2] - at[c]) * fraction) >> 12));
    }
}

// Consumes frames << shift source frames and never looks past them. The arithmetic shift rounds
// the mean down, also below zero: -1 and -2 sum to -3 and give -2.
void DownsamplePlain(std::int16_t* output, const std::int16_t* source, DWORD frames,
                     unsigned shift) {
    const DWORD group = 1u << shift;
    for (DWORD j = 0; j < frames; ++j) {
        const std::int16_t* from = source + std::size_t(j) * group * 2;
        for (int c = 0; c < 2; ++c) {
            int sum = 0;
            for (DWORD t = 0; t < group; ++t)
                sum += from[t * 2 + c];
            output[j * 2 + c] = static_cast<std::int16_t>(sum >> shift);
        }
    }
}

} // namespace

// A negative difference whose last bit shifted out is set goes one step up.
int PcmUpsampleStep(int current, int next, unsigned shift) {
    // Needs shift >= 1, because the last bit shifted out is read at shift - 1. A difference of -5
    // at shift 2 gives -2 from the plain shift, and the set bit lifts it to -1; -7 stays at -2.
    // Positive differences are simply rounded down.
    const int difference = next - current;
    return (difference >> shift) + (difference < 0 && ((difference >> (shift - 1)) & 1));
}

// With 10 frames at shift 2 there are two full groups, and output frames 8 and 9 repeat source
// frame 2. When frames is a multiple of the group the loop doesn't run and that source frame isn't
// touched.
void PcmUpsampleTail(std::int16_t* output, const std::int16_t* source, DWORD frames,
                     unsigned shift) {
    const DWORD full = frames >> shift;
    for (DWORD j = full << shift; j < frames; ++j) {
        output[j * 2] = source[full * 2];
        output[j * 2 + 1] = source[full * 2 + 1];
    }
}

namespace {

void UpsamplePlain(std::int16_t* output, const std::int16_t* source, DWORD frames, unsigned shift) {
    const DWORD group = 1u << shift;
    for (DWORD i = 0; i < frames >> shift; ++i) {
        for (int c = 0; c < 2; ++c) {
            // The last full group reads the source frame after it, so the source must hold one
            // more frame than there are full groups.
            const int step = PcmUpsampleStep(source[i * 2 + c], source[i * 2 + 2 + c], shift);
            int value = source[i * 2 + c];
            for (DWORD t = 0; t < group; ++t) {
                output[(i * group + t) * 2 + c] = static_cast<std::int16_t>(value);
                // Rounded steps can run past the next sample: from -32755 to -32768 at shift 3 the
                // step is -2, and seven of them would reach -32769 without the clamp.
                value = Saturate16(value + step);
            }
        }
    }
    PcmUpsampleTail(output, source, frames, shift);
}

// A mono sample is read twice, once for each side. An 8-bit 0 becomes -32768, 128 becomes 0 and
// 255 becomes 32512.
void ExpandPlain(std::int16_t* output, const void* source, DWORD frames, unsigned channels,
                 unsigned bits) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    const auto* words = static_cast<const std::int16_t*>(source);
    for (DWORD j = 0; j < frames; ++j) {
        for (unsigned c = 0; c < 2; ++c) {
            const std::size_t index = std::size_t(j) * channels + (channels == 2 ? c : 0);
            output[j * 2 + c] =
                bits == 8 ? static_cast<std::int16_t>((bytes[index] - 128) * 256) : words[index];
        }
    }
}

// Undoes expand: 8-bit output keeps the high byte and moves it back around 128, and mono output is
// the mean of both sides. For 8-bit mono one shift by 9 does the halving and the drop of the low
// byte together, so -32768 on both sides gives -128 + 128 = 0.
void StorePlain(void* output, const std::int16_t* frames, DWORD count, unsigned channels,
                unsigned bits) {
    auto* bytes = static_cast<std::uint8_t*>(output);
    auto* words = static_cast<std::int16_t*>(output);
    if (count == 0) {
        return;
    } else if (channels == 2 && bits == 16) {
        std::memcpy(output, frames, std::size_t(count) * 4);
    } else if (channels == 2) {
        for (DWORD i = 0; i < count * 2; ++i)
            bytes[i] = static_cast<std::uint8_t>((frames[i] >> 8) + 128);
    } else if (bits == 16) {
        for (DWORD j = 0; j < count; ++j)
            words[j] = static_cast<std::int16_t>((frames[j * 2] + frames[j * 2 + 1]) >> 1);
    } else {
        for (DWORD j = 0; j < count; ++j)
            bytes[j] = static_cast<std::uint8_t>(((frames[j * 2] + frames[j * 2 + 1]) >> 9) + 128);
    }
}

} // namespace

// The order must follow the fields of PcmKernels. downsample and upsample share a signature, so
// swapping those two would still compile.
const PcmKernels kPcmKernelsPlain = {MixMono16Plain,   MixStereo16Plain, AddSaturated16Plain,
                                     InterpolatePlain, DownsamplePlain,  UpsamplePlain,
                                     ExpandPlain,      StorePlain};

const PcmKernels& ChoosePcmKernels() {
    return (GetEnabledProcessorBits() & KMW_PROCESSOR_MMX) ? kPcmKernelsSSE2 : kPcmKernelsPlain;
}

DWORD ConvertSampleCount(const WAVEFORMATEX* output, const WAVEFORMATEX* source, DWORD count,
                         int direction) {
    // A zero rate (a damaged file's format) has no answer; dividing by it would fault.
    if (count == 0 || output->nSamplesPerSec == 0 || source->nSamplesPerSec == 0)
        return 0;
    // The count is scaled by to / from, and the direction decides which rate is which. For 44100
    // Hz output from a 22050 Hz source, 441 output frames need 220.5 source frames, rounded up to
    // 221. The 64-bit product holds two full 32-bit factors.
    const std::uint64_t from =
        direction == PCM_SOURCE_FOR_OUTPUT ? output->nSamplesPerSec : source->nSamplesPerSec;
    const std::uint64_t to =
        direction == PCM_SOURCE_FOR_OUTPUT ? source->nSamplesPerSec : output->nSamplesPerSec;
    const std::uint64_t product = std::uint64_t(count) * to;
    const std::uint64_t result =
        direction == PCM_SOURCE_FOR_OUTPUT ? (product + from - 1) / from : product / from;
    return result == 0 ? 1 : static_cast<DWORD>(result);
}

// Works on the bits of the float: 0.7 has exponent 126 and a mantissa that rounds to 11 eighths,
// giving 11 << 12 = 45056, or 0.6875. Both zeros give 0. An exponent of 134 or more, which
// includes infinities and NaN, skips the arithmetic and keeps unity.
std::int32_t PcmVolumeGain(float volume) {
    const auto bits = std::bit_cast<std::uint32_t>(volume);
    if ((bits & 0x7FFFFFFF) == 0)
        return 0;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    std::int32_t gain = 0x10000;
    if (exponent < 134) { // below a magnitude of 128
        // Puts back the implied leading one, then adds half of the lowest kept bit to round. The
        // carry may give 16 instead of 8 to 15, so 0.99 ends as 16 << 12, exactly unity.
        const std::int32_t mantissa =
            static_cast<std::int32_t>((((bits & 0x7FFFFF) | 0x800000) + 0x80000) >> 20);
        const int shift = exponent - 114; // 4 significant bits into 16.16
        // Very small volumes need shifts of 32 or more, which C++ leaves undefined, so they are
        // set to 0 directly.
        gain = shift >= 0 ? mantissa << shift : (shift > -32 ? mantissa >> -shift : 0);
        gain = std::min(gain, 0x10000);
    }
    // The sign was left out of the arithmetic above; a negative volume mixes the samples inverted.
    return (bits >> 31) ? -gain : gain;
}

namespace {

// k when the larger rate is the smaller one times 2^k (k >= 1), else 0.
unsigned PowerOfTwoShift(DWORD a, DWORD b) {
    const DWORD larger = std::max(a, b), smaller = std::min(a, b);
    // 44100 and 11025 give 4, hence 2; 48000 and 44100 leave a remainder and give 0. Neither rate
    // may be zero, which ConvertPcmSamples checks first.
    if (larger == smaller || larger % smaller != 0 || !std::has_single_bit(larger / smaller))
        return 0;
    return static_cast<unsigned>(std::countr_zero(larger / smaller));
}

// The interpolation step comes from the frame counts, not the rates: 441 source frames for 480
// output frames give 60211. Being rounded down, it keeps the last position inside sourceFrames, so
// the look-ahead reaches at most the one extra frame. count must not be zero.
void Resample(const PcmKernels& kernels, std::int16_t* output, DWORD count,
              const std::int16_t* source, DWORD sourceFrames, DWORD sourceRate, DWORD outputRate) {
    const unsigned shift = PowerOfTwoShift(sourceRate, outputRate);
    if (shift && sourceRate > outputRate)
        kernels.downsample(output, source, count, shift);
    else if (shift)
        kernels.upsample(output, source, count, shift);
    else
        kernels.interpolate(output, source, count, (std::uint64_t(sourceFrames) << 16) / count);
}

// Gives a null pointer instead of throwing when memory runs out; the elements start uninitialized.
template <class T> std::unique_ptr<T[]> TryAllocate(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

bool SameLayout(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
    return a->nChannels == b->nChannels && a->wBitsPerSample == b->wBitsPerSample &&
           a->nSamplesPerSec == b->nSamplesPerSec;
}

// Only the source is centred on zero; the destination keeps its offset of 128 and is moved by the
// scaled amount. Source 192 at gain 0x8000 adds 64 / 2 = 32.
void Mix8(std::uint8_t* destination, const std::uint8_t* source, DWORD samples,
          const std::int32_t* gains, unsigned channels) {
    for (DWORD i = 0; i < samples; ++i) {
        const int added = ((source[i] - 128) * gains[i % channels]) >> 16;
        destination[i] = static_cast<std::uint8_t>(std::clamp(destination[i] + added, 0, 255));
    }
}

// sample x gain / 65536 rounded to nearest, halves away from zero, so that a product and its
// negation cancel.
std::int32_t RoundedProduct(std::int32_t sample, std::int32_t gain) {
    // The product needs 64 bits, since -32768 times a gain of -0x10000 is 2^31. Sample 3 at gain
    // 0x8000 gives 2 and -3 gives -2, where a bare shift would give 1 and -2.
    const std::int64_t product = std::int64_t{sample} * gain;
    const std::int64_t magnitude = ((product < 0 ? -product : product) + 0x8000) >> 16;
    return static_cast<std::int32_t>(product < 0 ? -magnitude : magnitude);
}

} // namespace

// The source must hold the frames that ConvertSampleCount asks for, and output must have room for
// count frames. For 100 frames of 44100 Hz 16-bit stereo from 22050 Hz 8-bit mono, 50 frames are
// expanded, a 51st is added, and upsampling by 2 writes straight to output.
QORRESULT ConvertPcmSamples(const WAVEFORMATEX* outputFormat, void* output,
                            const WAVEFORMATEX* sourceFormat, const void* source, DWORD count) {
    if (!Convertible(outputFormat) || !Convertible(sourceFormat))
        return QOR_INVALID_PARAMETER;
    if (count == 0)
        return QOR_SUCCESS;
    if (SameLayout(outputFormat, sourceFormat)) {
        std::memcpy(output, source, std::size_t(count) * FrameBytes(sourceFormat));
        return QOR_SUCCESS;
    }
    const DWORD sourceRate = sourceFormat->nSamplesPerSec,
                outputRate = outputFormat->nSamplesPerSec;
    const DWORD needed =
        ConvertSampleCount(outputFormat, sourceFormat, count, PCM_SOURCE_FOR_OUTPUT);
    const auto* frames = static_cast<const std::int16_t*>(source);
    std::unique_ptr<std::int16_t[]> expanded, resampled;
    // 16-bit stereo at the output rate goes to store uncopied. At another rate even 16-bit stereo
    // is copied, because the caller's source has no frame to look ahead to.
    if (!IsStereo16(sourceFormat) || sourceRate != outputRate) {
        if (!(expanded = TryAllocate<std::int16_t>((std::size_t(needed) + 1) * 2)))
            return QOR_FAILURE;
        ChoosePcmKernels().expand(expanded.get(), source, needed, sourceFormat->nChannels,
                                  sourceFormat->wBitsPerSample);
        // One frame past the end, a copy of the last, for the kernels that look ahead.
        std::memcpy(expanded.get() + std::size_t(needed) * 2,
                    expanded.get() + std::size_t(needed - 1) * 2, 4);
        frames = expanded.get();
    }
    if (sourceRate != outputRate) {
        // 16-bit stereo output is resampled in place; other layouts need a working buffer that
        // store then narrows.
        std::int16_t* target = static_cast<std::int16_t*>(output);
        if (!IsStereo16(outputFormat)) {
            if (!(resampled = TryAllocate<std::int16_t>(std::size_t(count) * 2)))
                return QOR_FAILURE;
            target = resampled.get();
        }
        Resample(ChoosePcmKernels(), target, count, frames, needed, sourceRate, outputRate);
        if (IsStereo16(outputFormat))
            return QOR_SUCCESS;
        frames = target;
    }
    ChoosePcmKernels().store(output, frames, count, outputFormat->nChannels,
                             outputFormat->wBitsPerSample);
    return QOR_SUCCESS;
}

QORRESULT MixPcmSamples(const WAVEFORMATEX* format, void* destination, const void* source,
                        const float* volumes, DWORD count) {
    if (!Supported(format))
        return QOR_INVALID_PARAMETER;
    const unsigned channels = format->nChannels;
    std::int32_t gains[2] = {PcmVolumeGain(volumes[0]), 0};
    gains[1] = channels == 2 ? PcmVolumeGain(volumes[1]) : 0;
    // With every gain zero the mix would add nothing, so the destination is left untouched.
    if (gains[0] == 0 && gains[1] == 0)
        return QOR_SUCCESS;
    if (format->wBitsPerSample == 8) {
        Mix8(static_cast<std::uint8_t*>(destination), static_cast<const std::uint8_t*>(source),
             count * channels, gains, channels);
        return QOR_SUCCESS;
    }
    const PcmKernels& kernels = ChoosePcmKernels();
    auto* to = static_cast<std::int16_t*>(destination);
    const auto* from = static_cast<const std::int16_t*>(source);
    // PcmVolumeGain yields 0xF000 as the next value below 0x10000, so only exact unity on both
    // sides passes this test. The plain sum then keeps the low bits that the scaled mix drops.
    if (channels == 1)
        kernels.mixMono16(to, from, count, gains[0]);
    else if (gains[0] >= 0xFFF0 && gains[1] >= 0xFFF0)
        kernels.addSaturated16(to, from, count * 2);
    else
        kernels.mixStereo16(to, from, count, gains[0], gains[1]);
    return QOR_SUCCESS;
}

QORRESULT FillSilence(const WAVEFORMATEX* format, void* destination, DWORD count) {
    if (!Supported(format))
        return QOR_INVALID_PARAMETER;
    // 8-bit samples are unsigned with their midpoint at 0x80; 16-bit silence is zero in both
    // bytes.
    std::memset(destination, format->wBitsPerSample == 8 ? 0x80 : 0,
                std::size_t(count) * FrameBytes(format));
    return QOR_SUCCESS;
}

QORRESULT RemixPcmSamples(const WAVEFORMATEX* format, void* destination, const void* samples,
                          const float* newVolumes, const float* oldVolumes, DWORD count) {
    if (!Supported(format))
        return QOR_INVALID_PARAMETER;
    const unsigned channels = format->nChannels;
    std::int32_t newGains[2] = {0, 0}, oldGains[2] = {0, 0};
    bool unchanged = true;
    for (unsigned c = 0; c < channels; ++c) {
        newGains[c] = PcmVolumeGain(newVolumes[c]);
        oldGains[c] = PcmVolumeGain(oldVolumes[c]);
        // The rounded gains are compared, not the floats: 0.69 and 0.7 both become 45056, so a
        // change between them leaves the destination alone.
        unchanged = unchanged && newGains[c] == oldGains[c];
    }
    if (unchanged)
        return QOR_SUCCESS;
    // Each sample moves by its rounded product at the new gain less that at the old one: the
    // move is within a step of the exact one, and a run of changes (a fade) adds up to the
    // first and last gains alone instead of drifting a step or two a change.
    if (format->wBitsPerSample == 8) {
        auto* to = static_cast<std::uint8_t*>(destination);
        const auto* from = static_cast<const std::uint8_t*>(samples);
        for (DWORD i = 0; i < count * channels; ++i) {
            const std::int32_t s = from[i] - 128;
            const unsigned c = i % channels;
            const std::int32_t move =
                RoundedProduct(s, newGains[c]) - RoundedProduct(s, oldGains[c]);
            // A source byte of 228 is 100 above the midpoint; going from unity to half gain moves
            // the destination by 50 - 100 = -50.
            to[i] = static_cast<std::uint8_t>(std::clamp(to[i] + move, 0, 255));
        }
        return QOR_SUCCESS;
    }
    auto* to = static_cast<std::int16_t*>(destination);
    const auto* from = static_cast<const std::int16_t*>(samples);
    for (DWORD i = 0; i < count * channels; ++i) {
        const unsigned c = i % channels;
        const std::int32_t move =
            RoundedProduct(from[i], newGains[c]) - RoundedProduct(from[i], oldGains[c]);
        to[i] = static_cast<std::int16_t>(std::clamp(to[i] + move, -32768, 32767));
    }
    return QOR_SUCCESS;
}
