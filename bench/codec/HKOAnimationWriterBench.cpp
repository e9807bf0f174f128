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

HKOImageInfoHeader WriterInfo(bool lossy) {
    HKOImageInfoHeader info = Info(lossy ? HKO_ARCHITECTURE_GAMMA : HKO_ARCHITECTURE_ARITHMETIC);
    if (!lossy) {
        info.Transformation = HKO_TRANSFORM_LOSSLESS;
        info.Sampling = 0;
    }
    return info;
}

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
        Bytes& pixels = const_cast<Bytes&>(Pan().pictures[std::size_t(f)]);
        const DAVImageInfo image = Record(pixels);
        writer.WriteImageFrame(&image, 0);
    }
    writer.EndStream(kFrames * 40);
    writer.Close();
    return animationtest::FileBytes(file);
}

const animationtest::Bytes& Written(bool lossy) {
    static const animationtest::Bytes lossless = WriteAnimation(false);
    static const animationtest::Bytes coded = WriteAnimation(true);
    return lossy ? coded : lossless;
}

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

// FFV1 on the same pixels, the fourth byte left out as the writer leaves it out.
Coded Ffv1Encode() {
    Coded coded;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = kWidth;
    context->height = kHeight;
    context->time_base = {1, 25};
    context->pix_fmt = AV_PIX_FMT_0RGB32;
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return coded;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = context->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            coded.bytes += std::size_t(packet->size);
            av_packet_unref(packet);
        }
    };
    for (int f = 0; f < kFrames; ++f) {
        av_frame_make_writable(frame);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0],
                        Pan().pictures[std::size_t(f)].data() + std::size_t(y) * kWidth * 4,
                        std::size_t(kWidth) * 4);
        frame->pts = f;
        avcodec_send_frame(context, frame);
        drain();
    }
    avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return coded;
}

// The MPEG-4 quantiser whose mean PSNR comes nearest the written file's.
const Mpeg4& Matched() {
    static const Mpeg4 matched = [] {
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
                                     Report(state, Written(false).size());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("AnimationWriter/lossless-1280x720x60/anchor:ffv1",
                                 [](benchmark::State& state) {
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
                                     const Mpeg4& matched = Matched();
                                     for (auto _ : state)
                                         coded = matched.Encode();
                                     Report(state, coded.bytes);
                                     state.counters["PSNR_dB"] = MeanPsnr(Mpeg4::Decode(coded));
                                     state.counters["quantiser"] = matched.quantiser;
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

const int kRegistered = (RegisterLossless(), RegisterLossy(), 0);

} // namespace
