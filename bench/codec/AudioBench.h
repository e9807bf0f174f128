// What the sound codec benchmarks share: a music-like stereo signal (chords, a sweep, noise
// bursts and clicks) of any length, and libFLAC at level 5 coding and decoding it.
#pragma once

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace audiobench {

using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

// Interleaved 16-bit stereo of `frames` frames at `rate`.
inline Samples MusicSignal(unsigned frames, unsigned rate) {
    Samples s(std::size_t(frames) * 2);
    // The fixed seed makes calls with the same arguments return the same samples, so separate runs
    // code the same signal.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 1);
    const double notes[] = {220, 277.2, 329.6, 440, 554.4};
    for (unsigned i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double left = 0, right = 0;
        for (int k = 0; k < 5; ++k) {
            // The chord moves up by half every other half second: at t = 0.7, int(1.4) % 2 is 1,
            // the factor is 1.5 and the 220 Hz note sounds at 330 Hz.
            const double a = std::sin(2 * M_PI * notes[k] * (1 + 0.5 * (int(t * 2) % 2)) * t);
            left += a * (k % 2 ? 0.6 : 1.0);
            right += a * (k % 2 ? 1.0 : 0.7);
        }
        // The frequency term is multiplied by t as well, so the pitch climbs twice as fast as the
        // term: in the first five seconds the phase is 200t + 3000t², which at t = 1 sounds at
        // 6200 Hz.
        const double sweep = std::sin(2 * M_PI * (200 + 3000 * std::fmod(t, 5.0)) * t);
        // Noise is loud for the first 50 ms of each half second and faint otherwise. Either branch
        // draws once per frame.
        const double burst = std::fmod(t, 0.5) < 0.05 ? noise(random) * 0.8 : noise(random) * 0.01;
        // The click lasts 8 frames in each quarter second, at 44100 Hz every 11025 frames. The
        // rate must be at least 4, since rate / 4 is a divisor.
        const double click = i % (rate / 4) < 8 ? 0.9 : 0;
        // The clamp must come before the cast, as converting a double outside the 16-bit range is
        // undefined. The sum can get there: chords reach up to 10920, the sweep 3000 and a click
        // 18000, before any noise.
        s[2 * i] = std::int16_t(std::clamp(
            2600 * left + 3000 * sweep + 6000 * burst + 20000 * click, -32768.0, 32767.0));
        s[2 * i + 1] = std::int16_t(std::clamp(
            2600 * right - 2000 * sweep + 5000 * burst + 20000 * click, -32768.0, 32767.0));
    }
    return s;
}

inline FLAC__StreamEncoderWriteStatus FlacWrite(const FLAC__StreamEncoder*,
                                                const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                uint32_t, void* data) {
    // The client pointer is the vector that FlacEncode passed at init. Output arrives in pieces,
    // so each one is appended.
    static_cast<Bytes*>(data)->insert(static_cast<Bytes*>(data)->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

inline Bytes FlacEncode(const Samples& signal, unsigned rate) {
    Bytes out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    // With no seek callback the encoder cannot go back to complete the stream header at the end,
    // so the output is purely appended. `out` has to stay in place until finish returns.
    FLAC__stream_encoder_init_stream(encoder, FlacWrite, nullptr, nullptr, nullptr, &out);
    // libFLAC takes samples as 32-bit integers whatever their depth, hence the widened copy.
    const std::vector<FLAC__int32> pcm(signal.begin(), signal.end());
    // The count is in samples per channel, so 88200 interleaved values are passed as 44100.
    FLAC__stream_encoder_process_interleaved(encoder, pcm.data(), unsigned(signal.size() / 2));
    // Finish codes the last, partly filled block and still calls FlacWrite, so it must come before
    // `out` is returned.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return out;
}

// The state the two decoder callbacks share: reading advances `at` through the borrowed bytes,
// writing appends to `out`.
struct FlacSource {
    const Bytes* bytes;
    std::size_t at;
    Samples out;
};

inline Samples FlacDecode(const Bytes& bytes, std::size_t frames) {
    FlacSource source = {&bytes, 0, {}};
    // `frames` only reserves room; the length of the result comes from the stream.
    source.out.reserve(frames * 2);
    const auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* size,
                         void* data) {
        auto* s = static_cast<FlacSource*>(data);
        // Never hands out more than is left: with 100 bytes remaining and 8192 asked for, the
        // decoder gets 100, and the next call gives 0 and ends the stream.
        const std::size_t n = std::min(*size, s->bytes->size() - s->at);
        std::memcpy(buffer, s->bytes->data() + s->at, n);
        s->at += n;
        *size = n;
        return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                 : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                          const FLAC__int32* const buffer[], void* data) {
        auto* s = static_cast<FlacSource*>(data);
        // The decoder delivers one array per channel, and blocksize counts samples in each. Both
        // channels are read, so the stream must be stereo.
        for (unsigned i = 0; i < frame->header.blocksize; ++i) {
            s->out.push_back(std::int16_t(buffer[0][i]));
            s->out.push_back(std::int16_t(buffer[1][i]));
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    // The decoder refuses to initialize without an error callback, so one is given even though it
    // does nothing.
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write,
                                     nullptr, error, &source);
    FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_finish(decoder);
    FLAC__stream_decoder_delete(decoder);
    return source.out;
}

} // namespace audiobench
