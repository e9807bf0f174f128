// A 60-frame 1280 x 720 pan (three pixels right and one down a frame over a photograph-like
// scene) coded as a key frame and difference frames with motion estimation, beside
// libavcodec's MPEG-4 Part 2 encoder and decoder on the same frames (one key frame, no
// B-frames) at the fixed quantiser whose PSNR comes nearest ours: frames per second both
// ways ("fps"), bytes a frame ("bytes/frame") and the mean PSNR of the decoded frames
// ("PSNR_dB").
#include "MotionPanFrames.h"
#include "VectorContexts.h"
#include "codec/HKOMADecoder.h"
#include "codec/HKOMAEncoder.h"
#include "support/BenchMain.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace motionpan;

// Each frame estimated against the previous reconstruction, as the animation writer does.
Coded OurEncode() {
    const HKOImageInfoHeader info = Info(HKO_ARCHITECTURE_GAMMA);
    HKOMAEncoder encoder;
    encoder.Initialize(&info);
    HKOMADecoder decoder;
    const HKOImageInfoHeader decoding = Info(HKO_ARCHITECTURE_HUFFMAN);
    decoder.Initialize(&decoding);
    Coded coded;
    Bytes previous(std::size_t(kWidth) * kHeight * 4), next = previous;
    for (int f = 0; f < kFrames; ++f) {
        Bytes work = Pan().pictures[std::size_t(f)];
        DAVImageInfo source = Record(work), before = Record(previous), after = Record(next);
        const std::uint32_t flags = f == 0 ? 0 : HKOMA_ENCODE_DIFFERENCE;
        if (f > 0)
            encoder.EstimateMotion(&source, &before, nullptr, nullptr);
        benchcodec::VectorEncoder context;
        encoder.EncodeImage(&source, &context, flags);
        benchcodec::VectorDecoder input(context.out);
        decoder.SetReferenceImages(&before, nullptr);
        decoder.DecodeImage(&after, &input, flags);
        std::swap(previous, next);
        coded.bytes += context.out.size();
        coded.streams.push_back(std::move(context.out));
    }
    return coded;
}

std::vector<Bytes> OurDecode(const Coded& coded) {
    const HKOImageInfoHeader info = Info(HKO_ARCHITECTURE_HUFFMAN);
    HKOMADecoder decoder;
    decoder.Initialize(&info);
    std::vector<Bytes> out;
    // Each difference frame predicts from the frame decoded before it, where it lies.
    Bytes blank(std::size_t(kWidth) * kHeight * 4);
    for (int f = 0; f < kFrames; ++f) {
        Bytes picture(blank.size());
        DAVImageInfo before = Record(f == 0 ? blank : out.back()), after = Record(picture);
        benchcodec::VectorDecoder input(coded.streams[std::size_t(f)]);
        decoder.SetReferenceImages(&before, nullptr);
        decoder.DecodeImage(&after, &input, f == 0 ? 0 : HKOMA_DECODE_DIFFERENCE);
        out.push_back(std::move(picture));
    }
    return out;
}

void Report(benchmark::State& state, const Coded& coded, double psnr) {
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()),
                                               benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = double(coded.bytes) / kFrames;
    state.counters["PSNR_dB"] = psnr;
}

const Coded& Ours() {
    static const Coded coded = OurEncode();
    return coded;
}

// The MPEG-4 quantiser whose mean PSNR comes nearest ours.
const Mpeg4& Matched() {
    static const Mpeg4 matched = [] {
        const double target = MeanPsnr(OurDecode(Ours()));
        int best = 2;
        double distance = 1e9;
        for (const int q : {2, 3, 4, 5, 6, 8, 10, 13, 16, 20}) {
            const double d = std::fabs(MeanPsnr(Mpeg4::Decode(Mpeg4(q).Encode())) - target);
            if (d < distance) {
                distance = d;
                best = q;
            }
        }
        return Mpeg4(best);
    }();
    return matched;
}

void RegisterAll() {
    benchmark::RegisterBenchmark("MotionPan/encode-1280x720x60/ours",
                                 [](benchmark::State& state) {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(OurEncode());
                                     Report(state, Ours(), MeanPsnr(OurDecode(Ours())));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("MotionPan/encode-1280x720x60/anchor:mpeg4",
                                 [](benchmark::State& state) {
                                     Coded coded;
                                     const Mpeg4& matched = Matched();
                                     for (auto _ : state)
                                         coded = matched.Encode();
                                     Report(state, coded, MeanPsnr(Mpeg4::Decode(coded)));
                                     state.counters["quantiser"] = Matched().quantiser;
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("MotionPan/decode-1280x720x60/ours",
                                 [](benchmark::State& state) {
                                     // Coded before the clock runs, as the anchor's frames are.
                                     const Coded& coded = Ours();
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(OurDecode(coded));
                                     Report(state, Ours(), MeanPsnr(OurDecode(Ours())));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("MotionPan/decode-1280x720x60/anchor:mpeg4",
                                 [](benchmark::State& state) {
                                     const Coded coded = Matched().Encode();
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(Mpeg4::Decode(coded));
                                     Report(state, coded, MeanPsnr(Mpeg4::Decode(coded)));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Decoding keeps within one and a half times the pace of the MPEG-4 decoder.
    benchsupport::SetTarget("MotionPan/decode-1280x720x60", "ours", 1.5, "<= 1.50");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
