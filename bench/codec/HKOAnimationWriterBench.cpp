// Writing the 60-frame 1280 x 720 pan as an animation file into memory through the animation
// writer: lossless beside libavcodec's FFV1 encoder (one thread, its default coder), lossy
// beside its MPEG-4 Part 2 encoder at the fixed quantiser whose PSNR comes nearest ours, on
// the same frames. Counters: frames per second ("fps"), bytes a frame ("bytes/frame") and,
// lossy, the mean PSNR of the decoded frames ("PSNR_dB").
#include "MotionPanFrames.h"
#include "codec/AnimationFileSupport.h"
#include "codec/HKOAnimationWriter.h"
#include "runtime/EMemoryFile.h"
#include "support/BenchMain.h"

#include <cmath>
#include <vector>

namespace {

using namespace motionpan;

// Lossy keeps the transform and sampling that Info sets; lossless overrides both, because it needs
// the reversible transform.
HKOImageInfoHeader WriterInfo(bool lossy) {
    HKOImageInfoHeader info = Info(lossy ? HKO_ARCHITECTURE_GAMMA : HKO_ARCHITECTURE_ARITHMETIC);
    if (!lossy) {
        info.Transformation = HKO_TRANSFORM_LOSSLESS;
        info.Sampling = 0;
    }
    return info;
}

// Runs the writer through one whole file in its required order: open, header block with the image
// info inside it, stream with the frames inside it, then close. The bytes are taken from the
// memory file after Close, so whatever closing still writes is part of the result.
animationtest::Bytes WriteAnimation(bool lossy) {
    const HKOImageInfoHeader info = WriterInfo(lossy);
    EMemoryFile file;
    file.Create(0);
    HKOAnimationWriter writer;
    writer.Open(&file, HKO_KIND_ANIMATION);
    writer.BeginFileHeader(0, 0, 1);
    writer.WriteImageInfo(&info);
    writer.EndFileHeader();
    writer.BeginStream();
    for (int f = 0; f < kFrames; ++f) {
        // Record wants a mutable buffer, while the pan's pictures are shared and const. The cast
        // is for that parameter alone: a write through it would change the frames that later
        // iterations and the other encoders work on.
        Bytes& pixels = const_cast<Bytes&>(Pan().pictures[std::size_t(f)]);
        const DAVImageInfo image = Record(pixels);
        writer.WriteImageFrame(&image, 0);
    }
    // The total handed over grows with the frame count, 40 for each frame, so 60 frames give 2400.
    // Change kFrames and it follows.
    writer.EndStream(kFrames * 40);
    writer.Close();
    return animationtest::FileBytes(file);
}

// Both statics are filled on the first call, whichever flag is passed, so that call pays for a
// lossless and a lossy write. The benchmarks call this outside their timing loops to keep that
// cost out of the measured time.
const animationtest::Bytes& Written(bool lossy) {
    static const animationtest::Bytes lossless = WriteAnimation(false);
    static const animationtest::Bytes coded = WriteAnimation(true);
    return lossy ? coded : lossless;
}

// Reads the lossy file back through the animation reader and scores the decoded pixels, so the
// figure covers the whole path through the file. It is cached because Matched asks for it once per
// candidate quantiser.
double OurPsnr() {
    static const double psnr = [] {
        const std::vector<animationtest::Picture> decoded =
            animationtest::DecodeFrames(animationtest::ReadWrittenFile(Written(true)));
        std::vector<Bytes> pictures;
        for (const animationtest::Picture& picture : decoded)
            pictures.push_back(picture.pixels);
        return MeanPsnr(pictures);
    }();
    return psnr;
}

// The MPEG-4 quantiser whose mean PSNR comes nearest the written file's.
const Mpeg4& Matched() {
    static const Mpeg4 matched = [] {
        // The starting distance is far above a real PSNR gap, so the first candidate replaces it.
        // If ours were 38.0 dB and quantisers 4 and 5 gave 38.6 and 37.7, the gaps of 0.6 and 0.3
        // would pick 5. An exact tie keeps the earlier, finer quantiser, since the comparison is
        // strict.
        int best = 2;
        double distance = 1e9;
        for (const int q : {2, 3, 4, 5, 6, 8, 10}) {
            const double d = std::fabs(MeanPsnr(Mpeg4::Decode(Mpeg4(q).Encode())) - OurPsnr());
            if (d < distance) {
                distance = d;
                best = q;
            }
        }
        return Mpeg4(best);
    }();
    return matched;
}

// The rate counter divides frames by elapsed time: one iteration of 60 frames in half a second
// reports 120 fps. The bytes argument is the size of one whole clip, not a sum over iterations.
void Report(benchmark::State& state, std::size_t bytes) {
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()),
                                               benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = double(bytes) / kFrames;
}

void RegisterLossless() {
    benchmark::RegisterBenchmark("AnimationWriter/lossless-1280x720x60/ours",
                                 [](benchmark::State& state) {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(WriteAnimation(false));
                                     // The timed results are thrown away, so the size comes from
                                     // the cached file, which is written from the same frames with
                                     // the same settings.
                                     Report(state, Written(false).size());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("AnimationWriter/lossless-1280x720x60/anchor:ffv1",
                                 [](benchmark::State& state) {
                                     // Declared outside the loop so that the last encoding is
                                     // still there for its size to be reported.
                                     Coded coded;
                                     for (auto _ : state)
                                         coded = Ffv1Encode();
                                     Report(state, coded.bytes);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

void RegisterLossy() {
    benchmark::RegisterBenchmark("AnimationWriter/lossy-1280x720x60/ours",
                                 [](benchmark::State& state) {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(WriteAnimation(true));
                                     Report(state, Written(true).size());
                                     state.counters["PSNR_dB"] = OurPsnr();
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("AnimationWriter/lossy-1280x720x60/anchor:mpeg4",
                                 [](benchmark::State& state) {
                                     Coded coded;
                                     // Resolved before the loop, because the first use encodes and
                                     // decodes the clip seven times and may also write our own
                                     // file. Inside the loop that search would count as encoding
                                     // time.
                                     const Mpeg4& matched = Matched();
                                     for (auto _ : state)
                                         coded = matched.Encode();
                                     Report(state, coded.bytes);
                                     // Decoding for the PSNR comes after the loop, so it does not
                                     // slow the encoder's figure.
                                     state.counters["PSNR_dB"] = MeanPsnr(Mpeg4::Decode(coded));
                                     state.counters["quantiser"] = matched.quantiser;
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

// The comma expression runs both registrations while statics are initialised, before main starts,
// and leaves 0 as the value.
const int kRegistered = (RegisterLossless(), RegisterLossy(), 0);

} // namespace
