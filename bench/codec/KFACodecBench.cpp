// The sound codec on five seconds of 44.1 kHz stereo music-like signal (chords, a sweep,
// noise bursts and clicks): lossless ratio and speed beside libFLAC at level 5, lossy
// signal-to-noise ratio against bitrate and speed beside libvorbis at qualities 3 to 6.
#include "AudioBench.h"
#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAEncodeContext.h"
#include "codec/KFADecoder.h"
#include "codec/KFAEncoder.h"
#include "runtime/CodecServices.h"
#include "support/BenchMain.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using audiobench::Bytes;
using audiobench::Samples;
// Lengths count frames of one left and one right sample: 220,500 in all, which half-second blocks
// of 22,050 divide into exactly ten.
constexpr unsigned kRate = 44100, kFrames = 5 * kRate, kBlock = 22050;

// Built on the first call and then kept, so the encoders and the noise comparison all work from
// the same interleaved samples.
const Samples& Signal() {
    static const Samples samples = audiobench::MusicSignal(kFrames, kRate);
    return samples;
}

// Compares only the length both signals share, sample against sample, so a decoder that shifted
// its output would be charged for it as noise. A signal with 100 times the energy of the error
// gives 20 dB. The floor of 1e-9 keeps a lossless match finite instead of dividing by zero.
double SignalToNoise(const Samples& a, const Samples& b) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        signal += double(a[i]) * a[i];
        noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// Gathers whatever the encoder writes by appending, and accepts each write in full. It never
// empties itself: KfaEncode does that between blocks.
class MemoryEncode : public HKOMAEncodeContext {
public:
    unsigned WriteNextData(const void* data, unsigned size) override {
        const auto* b = static_cast<const std::uint8_t*>(data);
        written.insert(written.end(), b, b + size);
        return size;
    }
    Bytes written;
};

class MemoryDecode : public HKOMADecodeContext {
public:
    // Hands out at most what is left: with 10 bytes remaining, a request for 16 returns 10 and the
    // next returns 0. `bytes` must be set before the first read.
    unsigned ReadNextData(void* buffer, unsigned size) override {
        const unsigned step = unsigned(std::min<std::size_t>(size, bytes->size() - at));
        std::memcpy(buffer, bytes->data() + at, step);
        at += step;
        return step;
    }
    // Borrowed, so the block it points at has to outlive the decoding call.
    const Bytes* bytes = nullptr;
    std::size_t at = 0;
};

// Encoder and decoder are both initialised from this header, so a stream must be decoded with the
// same `lossless` value it was encoded with.
HKOSoundInfoHeader Info(bool lossless) {
    HKOSoundInfoHeader info = {};
    info.Transformation = lossless ? KFA_TRANSFORM_LOSSLESS : KFA_TRANSFORM_JOINT_STEREO;
    info.Architecture = lossless ? KFA_ARCHITECTURE_STANDARD : KFA_ARCHITECTURE_ARITHMETIC;
    info.Channels = 2;
    info.SamplesPerSecond = kRate;
    info.SubbandDegree = 11;
    info.LappedDegree = 1;
    info.BitsPerSample = 16;
    return info;
}

// Blocks 0, 8, 16 and so on are key blocks, which makes two among the ten here. KfaDecode rebuilds
// these headers from the block index instead of storing them, so both sides must pass the same
// index and sample count.
HKOSoundBlockHeader BlockHeader(unsigned index, unsigned samples) {
    return {HKO_SOUND_BLOCK_VERSION,
            std::uint8_t(index % 8 == 0 ? HKO_SOUND_BLOCK_KEY : 0),
            {},
            samples};
}

// One encoder codes the blocks in order. Each block's bytes go into a vector of their own, because
// nothing else records where one block ends and the next begins.
std::vector<Bytes> KfaEncode(bool lossless, double quality) {
    KFAEncoder encoder;
    const HKOSoundInfoHeader info = Info(lossless);
    encoder.Initialize(&info);
    KFAEncodeParameters parameters = KFA_DEFAULT_PARAMETERS;
    parameters.Quality = quality;
    encoder.SetParameters(&parameters);
    MemoryEncode context;
    std::vector<Bytes> blocks;
    for (unsigned at = 0, i = 0; at < kFrames; at += kBlock, ++i) {
        const HKOSoundBlockHeader header = BlockHeader(i, std::min(kBlock, kFrames - at));
        // Without this the copy pushed below would also hold the bytes of the blocks before it.
        context.written.clear();
        // Doubled because a frame is two samples: block 3 starts at frame 66,150, which is sample
        // 132,300.
        encoder.EncodeSoundData(&context, &header, Signal().data() + 2 * at);
        blocks.push_back(context.written);
    }
    return blocks;
}

// Steps through the same frame positions as KfaEncode and takes one entry of `blocks` at each, so
// it needs the full set of ten in their original order.
Samples KfaDecode(bool lossless, const std::vector<Bytes>& blocks) {
    KFADecoder decoder;
    const HKOSoundInfoHeader info = Info(lossless);
    decoder.Initialize(&info);
    MemoryDecode context;
    Samples out(std::size_t(kFrames) * 2);
    for (unsigned at = 0, i = 0; at < kFrames; at += kBlock, ++i) {
        const HKOSoundBlockHeader header = BlockHeader(i, std::min(kBlock, kFrames - at));
        context.bytes = &blocks[i];
        // An offset carried over from the last block would skip data, and the subtraction in
        // ReadNextData would wrap if this block were shorter.
        context.at = 0;
        decoder.DecodeSoundData(&context, &header, out.data() + 2 * at);
    }
    return out;
}

// The overloads let the Register template size whatever an encoder returns: one FLAC stream, KFA
// blocks or Vorbis packets.
std::size_t TotalBytes(const Bytes& bytes) {
    return bytes.size();
}

std::size_t TotalBytes(const std::vector<Bytes>& blocks) {
    std::size_t total = 0;
    for (const Bytes& b : blocks)
        total += b.size();
    return total;
}

// A raw frame is 4 bytes, two 16-bit samples, so the signal is 882,000 bytes. A coded size of
// 441,000 gives a ratio of 0.5 and, over five seconds, 705.6 kbps.
void Report(benchmark::State& state, std::size_t coded, double snr) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * 4);
    state.counters["ratio"] = double(coded) / (kFrames * 4.0);
    state.counters["kbps"] = coded * 8.0 / 5 / 1000;
    // A ratio of zero decibels or less, negative infinity included, leaves the counter out.
    if (snr > 0)
        state.counters["snr_dB"] = snr;
}

Bytes FlacEncode() {
    return audiobench::FlacEncode(Signal(), kRate);
}

Samples FlacDecode(const Bytes& bytes) {
    return audiobench::FlacDecode(bytes, kFrames);
}

// Owns a copy of the bytes. The granule position travels along because libvorbis uses it to cut
// the padding off the end of the stream.
struct Packet {
    Bytes data;
    ogg_int64_t granule;
};

// Takes every block libvorbis has enough input for. The packet comes out through the bitrate
// calls, hence the null passed to the analysis, and its bytes are copied at once because libvorbis
// reuses that memory.
void DrainVorbis(vorbis_dsp_state& dsp, vorbis_block& block, std::vector<Packet>& packets) {
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet op;
        while (vorbis_bitrate_flushpacket(&dsp, &op))
            packets.push_back({Bytes(op.packet, op.packet + op.bytes), op.granulepos});
    }
}

std::vector<Packet> VorbisEncode(int quality) {
    vorbis_info info;
    vorbis_info_init(&info);
    // The library's quality scale is a tenth of the nominal one: 4 becomes 0.4.
    vorbis_encode_init_vbr(&info, 2, kRate, quality / 10.0f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    std::vector<Packet> packets;
    // The three headers lead the list, where VorbisDecode expects them, and count towards the
    // coded size.
    for (const ogg_packet& h : headers)
        packets.push_back({Bytes(h.packet, h.packet + h.bytes), 0});
    const Samples& s = Signal();
    // 53 full chunks of 4096 frames and a last one of 3,412.
    for (unsigned at = 0; at < kFrames; at += 4096) {
        const unsigned n = std::min(4096u, kFrames - at);
        float** buffer = vorbis_analysis_buffer(&dsp, int(n));
        for (unsigned i = 0; i < n; ++i) {
            buffer[0][i] = s[2 * (at + i)] / 32768.0f;
            buffer[1][i] = s[2 * (at + i) + 1] / 32768.0f;
        }
        vorbis_analysis_wrote(&dsp, int(n));
        DrainVorbis(dsp, block, packets);
    }
    // Writing zero frames marks the end of the signal, which releases the final blocks for the
    // second drain.
    vorbis_analysis_wrote(&dsp, 0);
    DrainVorbis(dsp, block, packets);
    // Cleared in reverse order of setup, since the block refers to the dsp state and that to the
    // info.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return packets;
}

// Needs at least the three header packets: the dsp state and block are set up on the third and
// cleared at the end regardless.
Samples VorbisDecode(const std::vector<Packet>& packets) {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    Samples out;
    out.reserve(std::size_t(kFrames) * 2);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op = {const_cast<unsigned char*>(packets[i].data.data()),
                         long(packets[i].data.size()),
                         i == 0,
                         i + 1 == packets.size(),
                         packets[i].granule,
                         ogg_int64_t(i)};
        // Synthesis can be set up only once all three headers have filled `info`.
        if (i < 3) {
            vorbis_synthesis_headerin(&info, &comment, &op);
            if (i == 2) {
                vorbis_synthesis_init(&dsp, &info);
                vorbis_block_init(&dsp, &block);
            }
            continue;
        }
        if (vorbis_synthesis(&block, &op) == 0)
            vorbis_synthesis_blockin(&dsp, &block);
        float** pcm;
        int n;
        // Blocks overlap, so the first audio packet yields no samples and later ones complete what
        // came before.
        while ((n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
            // A decoded value of 1.0 scales to 32768, one more than 16 bits hold, so it is clamped
            // to 32767.
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < 2; ++c)
                    out.push_back(std::int16_t(
                        std::clamp(std::lrint(pcm[c][k] * 32768.0f), -32768L, 32767L)));
            // Marks the samples as consumed; otherwise the loop would be given the same ones
            // again.
            vorbis_synthesis_read(&dsp, n);
        }
    }
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::size_t TotalBytes(const std::vector<Packet>& packets) {
    std::size_t total = 0;
    for (const Packet& p : packets)
        total += p.data.size();
    return total;
}

// The callables are captured by copy because the benchmarks run after this function has returned.
template <class Encode, class Decode>
void Register(const std::string& family, const std::string& subject, Encode encode, Decode decode) {
    benchmark::RegisterBenchmark(
        (family + "/encode/" + subject).c_str(), [=](benchmark::State& state) {
            // This untimed run also builds the shared signal, keeping that cost out of the
            // measurement.
            auto coded = encode();
            for (auto _ : state)
                benchmark::DoNotOptimize(coded = encode());
            Report(state, TotalBytes(coded), SignalToNoise(Signal(), decode(coded)));
        });
    benchmark::RegisterBenchmark((family + "/decode/" + subject).c_str(),
                                 [=](benchmark::State& state) {
                                     const auto coded = encode();
                                     Samples out;
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(out = decode(coded));
                                     Report(state, TotalBytes(coded), SignalToNoise(Signal(), out));
                                 });
}

void RegisterAll() {
    InitializeCosineTables();
    Register(
        "KFALossless", "KFA", [] { return KfaEncode(true, 0.5); },
        [](const std::vector<Bytes>& b) { return KfaDecode(true, b); });
    Register("KFALossless", "anchor:libFLAC-5", FlacEncode,
             [](const Bytes& b) { return FlacDecode(b); });
    // The name keeps three characters of the number: 0.500000 becomes 0.5.
    for (double quality : {0.5, 1.0, 2.0, 4.0})
        Register(
            "KFALossy", "KFA-quality-" + std::to_string(quality).substr(0, 3),
            [=] { return KfaEncode(false, quality); },
            [](const std::vector<Bytes>& b) { return KfaDecode(false, b); });
    // Only quality 4 is named as an anchor, so the lossy family has a single one.
    for (int quality : {3, 4, 5, 6})
        Register(
            "KFALossy",
            (quality == 4 ? "anchor:libvorbis-q" : "libvorbis-q") + std::to_string(quality),
            [=] { return VorbisEncode(quality); },
            [](const std::vector<Packet>& p) { return VorbisDecode(p); });
}

// The comma expression runs the registration during static initialisation, before main.
const int kRegistered = (RegisterAll(), 0);

} // namespace
