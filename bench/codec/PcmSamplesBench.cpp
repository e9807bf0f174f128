// Rate conversion beside libsoxr at its quick quality, and 16-bit stereo mixing beside
// SDL's mixer, on one second of a two-tone signal.
#include "codec/PcmSamples.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "support/BenchMain.h"

#include <SDL.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

// A frame holds two 16-bit samples, so the block is 4 bytes and the byte rate is rate * 4: 44100
// gives 176400.
WAVEFORMATEX Stereo16(DWORD rate) {
    return {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
}

// Interleaved stereo, two samples per frame: a 440 Hz sine on even indices and a 660 Hz one on
// odd. The peaks of 12000 and 9000 stay inside the 16-bit range, so the casts cannot overflow.
Samples Tone(DWORD frames, DWORD rate) {
    Samples samples(std::size_t(frames) * 2);
    for (DWORD i = 0; i < frames; ++i) {
        samples[i * 2] = std::int16_t(12000 * std::sin(i * 2 * M_PI * 440 / rate));
        samples[i * 2 + 1] = std::int16_t(9000 * std::sin(i * 2 * M_PI * 660 / rate));
    }
    return samples;
}

// The processor word that picks a subject's kernels.
int WordOf(const std::string& subject) {
    // Anything but the exact word "plain" takes the second kernel choice, a misspelt subject
    // included.
    return subject == "plain" ? KMW_PROCESSOR_SSE : KMW_PROCESSOR_MMX;
}

// The input is one second at the source rate, so `from` frames go in and `to` frames come out;
// result holds exactly `to` stereo frames. The processor word is set before the loop and set to 0
// after it, so that the choice made for one subject does not stay in force for the next benchmark.
void Convert(benchmark::State& state, DWORD from, DWORD to, const std::string& subject) {
    const WAVEFORMATEX source = Stereo16(from), output = Stereo16(to);
    const Samples input = Tone(from, from);
    Samples result(std::size_t(to) * 2);
    kmwEnableProcessorType(WordOf(subject));
    for (auto _ : state) {
        ConvertPcmSamples(&output, result.data(), &source, input.data(), to);
        benchmark::ClobberMemory();
    }
    kmwEnableProcessorType(0);
    // An item is one output frame, not one sample. ConvertWithSoxr counts the same way, which
    // makes the two rates comparable.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * to);
}

void ConvertWithSoxr(benchmark::State& state, DWORD from, DWORD to) {
    const Samples input = Tone(from, from);
    // The 64 spare samples are the 32 spare frames that soxr_process is allowed to write below;
    // change both together.
    Samples result(std::size_t(to) * 2 + 64);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_QQ, 0);
    soxr_error_t error = nullptr;
    // One resampler serves the whole run: its creation stays outside the timing, and its filter
    // state carries over from one iteration to the next as in a continuous stream.
    soxr_t resampler = soxr_create(from, to, 2, &error, &io, &quality, nullptr);
    for (auto _ : state) {
        std::size_t used = 0, made = 0;
        soxr_process(resampler, input.data(), from, &used, result.data(), to + 32, &made);
        benchmark::ClobberMemory();
    }
    soxr_delete(resampler);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * to);
}

constexpr DWORD kMixFrames = 12288; // one output buffer of a 200 ms mixer at 44100 Hz

void Mix(benchmark::State& state, float volume, const std::string& subject) {
    const WAVEFORMATEX format = Stereo16(44100);
    const Samples source = Tone(kMixFrames, 44100);
    Samples destination(source.size());
    // Both entries are equal, to match the single level that SDL takes in MixWithSdl.
    const float volumes[2] = {volume, volume};
    kmwEnableProcessorType(WordOf(subject));
    for (auto _ : state) {
        MixPcmSamples(&format, destination.data(), source.data(), volumes, kMixFrames);
        benchmark::ClobberMemory();
    }
    kmwEnableProcessorType(0);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kMixFrames);
}

void MixWithSdl(benchmark::State& state, float volume) {
    const Samples source = Tone(kMixFrames, 44100);
    Samples destination(source.size());
    // SDL takes an integer level with 128 as full volume: 1.0 becomes 128, and 0.7 becomes 89.6,
    // cut to 89.
    const int level = int(volume * SDL_MIX_MAXVOLUME);
    for (auto _ : state) {
        // SDL adds the source to what the destination already holds and clamps the sum. The buffer
        // is not cleared between iterations, so the sums build up over the run. The length is in
        // bytes: 24576 samples make 49152.
        SDL_MixAudioFormat(reinterpret_cast<Uint8*>(destination.data()),
                           reinterpret_cast<const Uint8*>(source.data()), AUDIO_S16LSB,
                           Uint32(source.size() * 2), level);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kMixFrames);
}

void RegisterAll() {
    const std::pair<DWORD, DWORD> rates[] = {{44100, 48000}, {22050, 44100}};
    for (const auto& [from, to] : rates) {
        const std::string family =
            "ConvertPcm/" + std::to_string(from) + "to" + std::to_string(to) + "/";
        for (const char* subject : {"plain", "SSE2"}) {
            // The callback runs after RegisterAll has returned, so it captures by value. subject
            // is a pointer to a string literal, which outlives the loop.
            benchmark::RegisterBenchmark((family + subject).c_str(), [=](benchmark::State& s) {
                Convert(s, from, to, subject);
            });
        }
        benchmark::RegisterBenchmark((family + "anchor:soxr-quick").c_str(),
                                     [=](benchmark::State& s) { ConvertWithSoxr(s, from, to); });
        // The target's key is the family without its closing slash, such as
        // ConvertPcm/44100to48000, while the benchmark names keep the slash before the subject.
        benchsupport::SetTarget(family.substr(0, family.size() - 1), "SSE2", 0.5,
                                "<= 0.50 (2x thr)");
    }
    const std::pair<const char*, float> volumes[] = {{"unity", 1.0f}, {"scaled", 0.7f}};
    for (const auto& [name, volume] : volumes) {
        const std::string family = std::string("MixPcm/stereo16-") + name + "/";
        for (const char* subject : {"plain", "SSE2"}) {
            benchmark::RegisterBenchmark((family + subject).c_str(),
                                         [=](benchmark::State& s) { Mix(s, volume, subject); });
        }
        benchmark::RegisterBenchmark((family + "anchor:SDL_MixAudioFormat").c_str(),
                                     [=](benchmark::State& s) { MixWithSdl(s, volume); });
        benchsupport::SetTarget(family.substr(0, family.size() - 1), "SSE2", 0.25,
                                "<= 0.25 (4x thr)");
    }
}

// The comma expression runs RegisterAll while this variable is initialised, so the benchmarks are
// registered before main starts.
const int kRegistered = (RegisterAll(), 0);

} // namespace
