// One output buffer of 1, 8 and 32 sources of mixed formats mixed into 44.1 kHz 16-bit
// stereo, beside SDL converting each source with an audio stream and adding it with
// SDL_MixAudioFormat. Both hand the finished buffer to a stream, as the memory mode does.
#include "codec/EWaveMixingServer.h"
#include "support/BenchMain.h"

#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr DWORD kRate = 44100;
// Counted in stereo output frames: at 4 bytes a frame it makes buffers of 98304 bytes.
constexpr DWORD kN = 24576; // 500 ms at 44100 Hz

struct Format {
    DWORD rate;
    WORD channels, bits;
};
// Source i takes entry i % 6, so 8 sources go round once and repeat the first two. The first entry
// already has the output's rate and layout; the others need conversion.
const Format kFormats[] = {{44100, 2, 16}, {22050, 1, 8},  {11025, 2, 8},
                           {48000, 1, 16}, {32000, 2, 16}, {44100, 1, 8}};

WAVEFORMATEX Pcm(const Format& f) {
    // Bytes per frame: 2 channels of 16 bits make 4, one of 8 bits makes 1. Tone sizes its data by
    // this value.
    const WORD align = WORD(f.channels * f.bits / 8);
    return {WAVE_FORMAT_PCM, f.channels, f.rate, f.rate * align, align, f.bits, 0};
}

// Two seconds of a quiet tone in the format.
Bytes Tone(const WAVEFORMATEX& format, int seed) {
    const DWORD frames = format.nSamplesPerSec * 2;
    Bytes bytes(std::size_t(frames) * format.nBlockAlign);
    // `i` counts single samples, not frames, so a stereo frame takes two neighbouring points of
    // the sine. The seed sets the step, giving each source its own pitch.
    for (DWORD i = 0; i < frames * format.nChannels; ++i) {
        const double value = 600 * std::sin(i * 0.01 * (seed + 1));
        if (format.wBitsPerSample == 8) {
            // 8-bit PCM is unsigned with silence at 128. The amplitude of 600 shrinks to about 2.3
            // here, so the bytes run from 125 to 130.
            bytes[i] = std::uint8_t(128 + value / 256);
        } else {
            // The amplitude is low enough for many sources at once: 32 peaks of 600 add up to
            // 19200, still within 16 bits.
            const auto sample = std::int16_t(value);
            std::memcpy(&bytes[i * 2], &sample, 2);
        }
    }
    return bytes;
}

// Plays its tone over and over, a record of the whole tone at a time.
class LoopSource : public EWaveStreamBuffer {
public:
    LoopSource(EWaveMixingServer& server, const WAVEFORMATEX& format, int seed)
        : server_(server), data_(Tone(format, seed)) {
        SetFormat(&format);
    }
    // Gives the server the first buffer; from then on it asks GetNextBuffer for more, which
    // returns the whole tone again, so the source does not run dry.
    void Start() { server_.AddSource(this, Next(), 0); }
    WAVEHDR* GetNextBuffer(EWaveOutDevice*) override { return Next(); }
    // Nothing to release: the samples belong to data_ and serve again for the next buffer.
    void OnBufferDone(WAVEHDR*, void*, DWORD) override {}

private:
    // The header is prepared over data_ itself, so the source must outlive the server's use of it.
    WAVEHDR* Next() { return server_.PrepareBuffer(this, data_.data(), DWORD(data_.size())); }
    EWaveMixingServer& server_;
    Bytes data_;
};

void MixWithServer(benchmark::State& state, int count) {
    EStreamBuffer stream;
    EWaveMixingServer server;
    server.OpenOnStream(&stream, 500, 33, kRate, 2, 16);
    std::vector<std::unique_ptr<LoopSource>> sources;
    for (int i = 0; i < count; ++i) {
        // The server is given the source's address, so each source is allocated on its own: growth
        // of the vector moves the pointers and not the sources.
        sources.push_back(
            std::make_unique<LoopSource>(server, Pcm(kFormats[i % std::size(kFormats)]), i));
        sources.back()->Start();
    }
    for (auto _ : state) {
        server.AdvanceMemoryStream(kN);
        // Dropped in every iteration, as MixWithSdl does with its own stream, so both sides bear
        // the same delivery cost.
        stream.Delete();
    }
    // Sources are taken off the server before the vector destroys them and the samples they lent.
    for (auto& source : sources)
        server.ResetSource(source.get());
    server.Close();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kN);
}

SDL_AudioFormat SdlFormat(const Format& f) {
    return f.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
}

void MixWithSdl(benchmark::State& state, int count) {
    struct Stream {
        SDL_AudioStream* stream;
        Bytes data;
        std::size_t offset = 0;
        std::size_t chunk; // source bytes for one output buffer
    };
    std::vector<Stream> streams;
    for (int i = 0; i < count; ++i) {
        const Format& f = kFormats[i % std::size(kFormats)];
        const WAVEFORMATEX format = Pcm(f);
        // The division comes before the multiplication by the frame size, so a chunk is always
        // whole frames: 48000 Hz mono 16-bit gives 26749 frames, 53498 bytes.
        streams.push_back({SDL_NewAudioStream(SdlFormat(f), Uint8(f.channels), int(f.rate),
                                              AUDIO_S16LSB, 2, int(kRate)),
                           Tone(format, i), 0,
                           std::size_t(kN) * f.rate / kRate * format.nBlockAlign});
    }
    Bytes converted(kN * 4), output(kN * 4);
    EStreamBuffer delivered;
    for (auto _ : state) {
        // SDL_MixAudioFormat adds to what is already there, so the buffer must start as silence.
        std::memset(output.data(), 0, output.size());
        for (Stream& s : streams) {
            // Goes back to the start when a full chunk no longer fits, skipping the tail: at 44100
            // Hz stereo 16-bit, three chunks of 98304 bytes fit into 352800 and the fourth wraps.
            if (s.offset + s.chunk > s.data.size())
                s.offset = 0;
            SDL_AudioStreamPut(s.stream, s.data.data() + s.offset, int(s.chunk));
            s.offset += s.chunk;
            // The stream may return less than asked for, as its resampler can hold samples back,
            // or a negative value on failure; only what arrived is mixed.
            const int got = SDL_AudioStreamGet(s.stream, converted.data(), int(converted.size()));
            if (got > 0)
                SDL_MixAudioFormat(output.data(), converted.data(), AUDIO_S16LSB, Uint32(got),
                                   SDL_MIX_MAXVOLUME);
        }
        delivered.Write(output.data(), DWORD(output.size()));
        delivered.Delete();
        benchmark::ClobberMemory();
    }
    for (Stream& s : streams)
        SDL_FreeAudioStream(s.stream);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kN);
}

void RegisterAll() {
    for (const int count : {1, 8, 32}) {
        const std::string family = "MixSources/" + std::to_string(count) + "/";
        // The lambdas copy `count`, since they run after this loop has ended.
        benchmark::RegisterBenchmark((family + "mixer").c_str(),
                                     [=](benchmark::State& s) { MixWithServer(s, count); });
        benchmark::RegisterBenchmark((family + "anchor:SDL_AudioStream+MixAudioFormat").c_str(),
                                     [=](benchmark::State& s) { MixWithSdl(s, count); });
        // Removes the trailing slash, so that "MixSources/8/" becomes the family name
        // "MixSources/8".
        benchsupport::SetTarget(family.substr(0, family.size() - 1), "mixer", 1.0,
                                "<= 1.00 (1x thr)");
    }
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
