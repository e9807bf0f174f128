// A minute of 44.1 kHz stereo music-like signal, coded lossless and lossy by the test writer
// and decoded whole through the streaming player (its read-ahead thread reading the blocks
// from a memory file), beside libFLAC decoding the same signal. Processor time of the
// decoding thread: the read-ahead thread only copies coded bytes, and real time on a shared
// machine varies more than the work does.
#include "AudioBench.h"
#include "codec/KFADynamicPlayer.h"
#include "codec/KFASoundFile.h"
#include "runtime/CodecServices.h"
#include "runtime/EMemoryFile.h"
#include "support/BenchMain.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using audiobench::Bytes;
using audiobench::Samples;
constexpr unsigned kRate = 44100, kFrames = 60 * kRate;

const Samples& Signal() {
    static const Samples samples = audiobench::MusicSignal(kFrames, kRate);
    return samples;
}

codectest::KFASoundFileShape Shape(bool lossless) {
    codectest::KFASoundFileShape shape;
    shape.lossless = lossless;
    shape.rate = kRate;
    shape.block = kRate / 2;
    shape.keyEvery = 8;
    return shape;
}

std::string CodedFile(bool lossless) {
    return codectest::KFASoundFile(Shape(lossless), Signal().data(), kFrames);
}

// The same blocks decoded in order from memory, without the player: what streaming adds
// shows beside it.
std::uint64_t DecodeAlone(bool lossless, const std::vector<std::string>& blocks) {
    const HKOSoundInfoHeader info = codectest::KFASoundInfo(Shape(lossless), kFrames);
    KFADecoder decoder;
    decoder.Initialize(&info);
    codectest::MemoryDecodeContext context({});
    Samples out(std::size_t(kRate / 2) * 2);
    std::uint64_t total = 0;
    for (const std::string& block : blocks) {
        HKOSoundBlockHeader header;
        std::memcpy(&header, block.data(), sizeof header);
        context.bytes.assign(block.begin() + sizeof header, block.end());
        context.at = 0;
        if (decoder.DecodeSoundData(&context, &header, out.data()) == QOR_SUCCESS)
            total += std::uint64_t(header.Samples) * 4;
        benchmark::DoNotOptimize(out.data());
    }
    return total;
}

// Every sample of the file, block by block; the bytes decoded.
std::uint64_t PlayThrough(const std::string& coded) {
    EMemoryFile file;
    file.Attach(const_cast<char*>(coded.data()), unsigned(coded.size()));
    KFADynamicPlayer player;
    if (player.Open(&file, KFA_QUEUE_DEFAULT) != QOR_SUCCESS)
        return 0;
    std::uint32_t bytes = 0, offset = 0;
    void* block = player.DecodeAt(0, &bytes, &offset);
    std::uint64_t total = 0;
    while (block && total + bytes <= std::uint64_t(kFrames) * 4) {
        total += bytes;
        benchmark::DoNotOptimize(block);
        player.FreeBuffer(block);
        block = total < std::uint64_t(kFrames) * 4 ? player.DecodeNext(&bytes) : nullptr;
    }
    player.FreeBuffer(block);
    return total;
}

void Report(benchmark::State& state, std::size_t coded) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * 4);
    if (coded)
        state.counters["kbps"] = coded * 8.0 / 60 / 1000;
}

void RegisterAll() {
    InitializeCosineTables();
    for (bool lossless : {true, false}) {
        const std::string family =
            std::string("KFADynamicPlayer/decode-60s-") + (lossless ? "lossless" : "lossy") + "/";
        benchmark::RegisterBenchmark((family + "player").c_str(), [=](benchmark::State& state) {
            const std::string coded = CodedFile(lossless);
            for (auto _ : state) {
                if (PlayThrough(coded) != std::uint64_t(kFrames) * 4)
                    state.SkipWithError("the player decoded less than the file holds");
            }
            Report(state, coded.size());
        });
        benchmark::RegisterBenchmark(
            (family + "decoder-alone").c_str(), [=](benchmark::State& state) {
                const auto blocks =
                    codectest::KFASoundBlocks(Shape(lossless), Signal().data(), kFrames);
                for (auto _ : state)
                    benchmark::DoNotOptimize(DecodeAlone(lossless, blocks));
                Report(state, 0);
            });
        benchmark::RegisterBenchmark(
            (family + "anchor:libFLAC-5").c_str(), [](benchmark::State& state) {
                const Bytes flac = audiobench::FlacEncode(Signal(), kRate);
                for (auto _ : state)
                    benchmark::DoNotOptimize(audiobench::FlacDecode(flac, kFrames));
                Report(state, flac.size());
            });
    }
    // The codec's own cost beside libFLAC (decoder-alone: about 22 times lossless, 3.3
    // times lossy) with a fifth more for streaming: a minute still decodes in about a second.
    benchsupport::SetTarget("KFADynamicPlayer/decode-60s-lossless", "player", 26.0, "<= 26.0");
    benchsupport::SetTarget("KFADynamicPlayer/decode-60s-lossy", "player", 4.0, "<= 4.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
