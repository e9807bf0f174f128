// A 60-frame 1280 x 720 pan (three pixels right and one down a frame over a photograph-like
// scene) coded as a key frame and difference frames with motion estimation, beside
// libavcodec's MPEG-4 Part 2 encoder and decoder on the same frames (one key frame, no
// B-frames) at the fixed quantiser whose PSNR comes nearest ours: frames per second both
// ways ("fps"), bytes a frame ("bytes/frame") and the mean PSNR of the decoded frames
// ("PSNR_dB").
#include "VectorContexts.h"
#include "codec/HKOMADecoder.h"
#include "codec/HKOMAEncoder.h"
#include "support/BenchMain.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 60;
constexpr int kStepX = 3, kStepY = 1;
using Bytes = std::vector<std::uint8_t>;

struct Frames {
    std::vector<Bytes> pictures; // BGRA, rows top first
};

const Frames& Pan() {
    static const Frames frames = [] {
        const int sceneWidth = kWidth + kStepX * kFrames, sceneHeight = kHeight + kStepY * kFrames;
        std::mt19937 random(2114);
        std::normal_distribution<double> noise(0, 2.0);
        Bytes scene(std::size_t(sceneWidth) * sceneHeight * 4);
        for (int y = 0; y < sceneHeight; ++y)
            for (int x = 0; x < sceneWidth; ++x)
                for (int c = 0; c < 4; ++c) {
                    const double base = 128 + 60 * std::sin(x * 0.011 + c) * std::cos(y * 0.017) +
                                        40 * std::sin((x + y) * 0.003 * (c + 1));
                    scene[(std::size_t(y) * sceneWidth + x) * 4 + c] =
                        std::uint8_t(std::clamp(base + noise(random), 0.0, 255.0));
                }
        Frames out;
        for (int f = 0; f < kFrames; ++f) {
            Bytes picture(std::size_t(kWidth) * kHeight * 4);
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(
                    picture.data() + std::size_t(y) * kWidth * 4,
                    scene.data() +
                        (std::size_t(y + kStepY * f) * sceneWidth + std::size_t(kStepX * f)) * 4,
                    std::size_t(kWidth) * 4);
            out.pictures.push_back(std::move(picture));
        }
        return out;
    }();
    return frames;
}

DAVImageInfo Record(Bytes& pixels) {
    DAVImageInfo info{};
    info.InfoSize = DAVImageViewInfoSize;
    info.Format = ImageKindRGB;
    info.Width = kWidth;
    info.Height = kHeight;
    info.BitsPerPixel = 32;
    info.Pitch = kWidth * 4;
    info.Pixels = pixels.data();
    return info;
}

HKOImageInfoHeader Info(std::int32_t architecture) {
    HKOImageInfoHeader info{};
    info.Version = 0x00020200;
    info.Transformation = HKO_TRANSFORM_BLOCK;
    info.Architecture = architecture;
    info.Format = ImageKindRGB;
    info.Width = kWidth;
    info.Height = kHeight;
    info.BitsPerPixel = 32;
    info.Sampling = HKO_SAMPLING_QUARTER;
    info.BlockDegree = 3;
    return info;
}

double Psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3) {
            const double d = double(a[i]) - double(b[i]);
            sum += d * d;
        }
    const double count = double(a.size()) * 3 / 4;
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

struct Coded {
    std::vector<Bytes> streams;
    std::size_t bytes = 0;
};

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
    Bytes previous(std::size_t(kWidth) * kHeight * 4);
    for (int f = 0; f < kFrames; ++f) {
        Bytes picture(previous.size());
        DAVImageInfo before = Record(previous), after = Record(picture);
        benchcodec::VectorDecoder input(coded.streams[std::size_t(f)]);
        decoder.SetReferenceImages(&before, nullptr);
        decoder.DecodeImage(&after, &input, f == 0 ? 0 : HKOMA_DECODE_DIFFERENCE);
        previous = picture;
        out.push_back(std::move(picture));
    }
    return out;
}

// MPEG-4 Part 2 at a fixed quantiser through swscale's conversions both ways.
struct Mpeg4 {
    explicit Mpeg4(int quantiser) : quantiser(quantiser) {}
    int quantiser;

    Coded Encode() const {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->width = kWidth;
        context->height = kHeight;
        context->time_base = {1, 25};
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->gop_size = kFrames;
        context->max_b_frames = 0;
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * quantiser;
        Coded coded;
        if (avcodec_open2(context, codec, nullptr) < 0)
            return coded;
        SwsContext* convert =
            sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(context, packet) == 0) {
                coded.streams.emplace_back(packet->data, packet->data + packet->size);
                coded.bytes += std::size_t(packet->size);
                av_packet_unref(packet);
            }
        };
        for (int f = 0; f < kFrames; ++f) {
            av_frame_make_writable(frame);
            const std::uint8_t* in[1] = {Pan().pictures[std::size_t(f)].data()};
            const int stride[1] = {kWidth * 4};
            sws_scale(convert, in, stride, 0, kHeight, frame->data, frame->linesize);
            frame->pts = f;
            frame->quality = context->global_quality;
            avcodec_send_frame(context, frame);
            drain();
        }
        avcodec_send_frame(context, nullptr);
        drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(convert);
        avcodec_free_context(&context);
        return coded;
    }

    static std::vector<Bytes> Decode(const Coded& coded) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        std::vector<Bytes> out;
        if (avcodec_open2(context, codec, nullptr) < 0)
            return out;
        SwsContext* convert =
            sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGRA,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                Bytes picture(std::size_t(kWidth) * kHeight * 4);
                std::uint8_t* to[1] = {picture.data()};
                const int stride[1] = {kWidth * 4};
                sws_scale(convert, frame->data, frame->linesize, 0, kHeight, to, stride);
                out.push_back(std::move(picture));
            }
        };
        for (const Bytes& stream : coded.streams) {
            packet->data = const_cast<std::uint8_t*>(stream.data());
            packet->size = int(stream.size());
            avcodec_send_packet(context, packet);
            drain();
        }
        avcodec_send_packet(context, nullptr);
        drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(convert);
        avcodec_free_context(&context);
        return out;
    }
};

double MeanPsnr(const std::vector<Bytes>& decoded) {
    double sum = 0;
    for (std::size_t f = 0; f < decoded.size() && f < Pan().pictures.size(); ++f)
        sum += Psnr(Pan().pictures[f], decoded[f]);
    return decoded.empty() ? 0 : sum / double(decoded.size());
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
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(OurDecode(Ours()));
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
    // Decoding keeps within four times the pace of the MPEG-4 decoder.
    benchsupport::SetTarget("MotionPan/decode-1280x720x60", "ours", 4.0, "<= 4.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
