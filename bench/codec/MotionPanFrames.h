// The 60-frame 1280 x 720 pan the motion and animation benchmarks code (three pixels right
// and one down a frame over a photograph-like scene), and libavcodec's MPEG-4 Part 2 encoder
// and decoder on those frames at a fixed quantiser, through swscale's conversions both ways.
#pragma once

#include "codec/DAVImageRecord.h"
#include "codec/HKOFileHeader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace motionpan {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 60;
constexpr int kStepX = 3, kStepY = 1;
using Bytes = std::vector<std::uint8_t>;

struct Frames {
    std::vector<Bytes> pictures; // BGRA, rows top first
};

// Cuts every frame as a window from one fixed scene, noise included. Pixel (x, y) of a frame
// therefore equals pixel (x + 3, y + 1) of the frame before it exactly, wherever both lie inside
// the picture.
inline const Frames& Pan() {
    static const Frames frames = [] {
        // The scene is 1460 x 780. The last frame starts at column 177 and row 59 and so ends at
        // 1457 and 779, inside it.
        const int sceneWidth = kWidth + kStepX * kFrames, sceneHeight = kHeight + kStepY * kFrames;
        std::mt19937 random(2114);
        std::normal_distribution<double> noise(0, 2.0);
        Bytes scene(std::size_t(sceneWidth) * sceneHeight * 4);
        for (int y = 0; y < sceneHeight; ++y)
            for (int x = 0; x < sceneWidth; ++x)
                for (int c = 0; c < 4; ++c) {
                    // The waves stay between 28 and 228, so with noise of deviation 2 the clamp
                    // below hardly ever acts.
                    const double base = 128 + 60 * std::sin(x * 0.011 + c) * std::cos(y * 0.017) +
                                        40 * std::sin((x + y) * 0.003 * (c + 1));
                    scene[(std::size_t(y) * sceneWidth + x) * 4 + c] =
                        std::uint8_t(std::clamp(base + noise(random), 0.0, 255.0));
                }
        Frames out;
        for (int f = 0; f < kFrames; ++f) {
            Bytes picture(std::size_t(kWidth) * kHeight * 4);
            // Rows are copied singly because the scene is wider than a frame. Frame 10 begins at
            // row 10, column 30 of the scene, byte 58,520.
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

// A view, not a copy: the pixels must stay alive and must not be reallocated while the record is
// in use. The pitch is a positive 5120 bytes, for rows stored top first.
inline DAVImageInfo Record(Bytes& pixels) {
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

// Encoder and decoder headers differ only in the architecture passed in.
inline HKOImageInfoHeader Info(std::int32_t architecture) {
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

// Leaves out the fourth byte of each pixel, so the count is three quarters of the bytes. An error
// of 1 in every colour byte gives about 48.1 dB, and identical pictures give 99 in place of
// infinity. `b` must be at least as long as `a`.
inline double Psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3) {
            const double d = double(a[i]) - double(b[i]);
            sum += d * d;
        }
    const double count = double(a.size()) * 3 / 4;
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

// Holds one stream per packet; `bytes` is their sum and leaves `extradata` out.
struct Coded {
    std::vector<Bytes> streams;
    std::size_t bytes = 0;
    Bytes extradata; // what a decoder needs besides the streams
};

// Every frame of the pan through an opened encoder, each frame's pixels put in by `fill`;
// the context is freed.
template <class Fill> Coded EncodePan(AVCodecContext* context, Fill fill) {
    Coded coded;
    AVFrame* frame = av_frame_alloc();
    frame->format = context->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    // Receives until the encoder wants more input or has ended. The bytes are copied first because
    // unreferencing the packet releases them.
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            coded.streams.emplace_back(packet->data, packet->data + packet->size);
            coded.bytes += std::size_t(packet->size);
            av_packet_unref(packet);
        }
    };
    for (int f = 0; f < kFrames; ++f) {
        // The one frame is reused throughout, and the encoder may still hold its buffer from an
        // earlier send; this gives the frame a fresh buffer in that case.
        av_frame_make_writable(frame);
        fill(f, frame);
        // Counted in units of the time base, 1/25 of a second.
        frame->pts = f;
        avcodec_send_frame(context, frame);
        drain();
    }
    // A null frame tells the encoder that the input is over, so the second drain gets any packets
    // it held back.
    avcodec_send_frame(context, nullptr);
    drain();
    // Copied while the context still exists.
    coded.extradata.assign(context->extradata, context->extradata + context->extradata_size);
    av_packet_free(&packet);
    av_frame_free(&frame);
    // Clears only this function's own pointer; the caller's is left dangling and must not be used
    // again.
    avcodec_free_context(&context);
    return coded;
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
        // A group as long as the pan leaves only the first frame as a key frame.
        context->gop_size = kFrames;
        context->max_b_frames = 0;
        // Selects a constant quantiser, given in libavcodec's lambda units of 118 a step:
        // quantiser 4 becomes 472.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * quantiser;
        if (avcodec_open2(context, codec, nullptr) < 0) {
            // The empty result holds no streams, so decoding it gives no pictures and MeanPsnr
            // returns 0.
            avcodec_free_context(&context);
            return {};
        }
        // Going to 4:2:0 drops colour resolution, so the PSNR measured later includes the
        // conversion loss as well as the coding loss.
        SwsContext* convert =
            sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                           SWS_BILINEAR, nullptr, nullptr, nullptr);
        const int quality = context->global_quality;
        Coded coded = EncodePan(context, [&](int f, AVFrame* frame) {
            const std::uint8_t* in[1] = {Pan().pictures[std::size_t(f)].data()};
            const int stride[1] = {kWidth * 4};
            sws_scale(convert, in, stride, 0, kHeight, frame->data, frame->linesize);
            // With a fixed quantiser the encoder takes the value from each frame, so setting it on
            // the context isn't enough.
            frame->quality = quality;
        });
        sws_freeContext(convert);
        return coded;
    }

    // Works from the streams alone and ignores `extradata`: Encode doesn't ask for global headers,
    // so the encoder puts them in the stream itself.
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
                // Every frame gets its own tightly packed picture, in the same layout as the
                // frames from Pan.
                Bytes picture(std::size_t(kWidth) * kHeight * 4);
                std::uint8_t* to[1] = {picture.data()};
                const int stride[1] = {kWidth * 4};
                sws_scale(convert, frame->data, frame->linesize, 0, kHeight, to, stride);
                out.push_back(std::move(picture));
            }
        };
        for (const Bytes& stream : coded.streams) {
            // The packet only borrows these bytes. It carries no buffer reference, so libavcodec
            // makes its own copy and freeing the packet leaves the vector alone.
            packet->data = const_cast<std::uint8_t*>(stream.data());
            packet->size = int(stream.size());
            avcodec_send_packet(context, packet);
            drain();
        }
        // Flushes the decoder, which may still be holding the last picture.
        avcodec_send_packet(context, nullptr);
        drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(convert);
        avcodec_free_context(&context);
        return out;
    }
};

// Pairs pictures by index, so they must be in the pan's order. The mean is over the decoded
// frames, and no frames at all give 0.
inline double MeanPsnr(const std::vector<Bytes>& decoded) {
    double sum = 0;
    for (std::size_t f = 0; f < decoded.size() && f < Pan().pictures.size(); ++f)
        sum += Psnr(Pan().pictures[f], decoded[f]);
    return decoded.empty() ? 0 : sum / double(decoded.size());
}

// FFV1 (one thread, its default coder) on the pan, the fourth byte left out as the animation
// writer leaves it out.
inline Coded Ffv1Encode() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = kWidth;
    context->height = kHeight;
    context->time_base = {1, 25};
    // On a little-endian machine this format lies in memory as blue, green, red and an unused
    // byte, so the pan's rows need no conversion.
    context->pix_fmt = AV_PIX_FMT_0RGB32;
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return {};
    }
    return EncodePan(context, [](int f, AVFrame* frame) {
        // Copied by row because libavcodec may pad its lines beyond 5120 bytes.
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0],
                        Pan().pictures[std::size_t(f)].data() + std::size_t(y) * kWidth * 4,
                        std::size_t(kWidth) * 4);
    });
}

} // namespace motionpan
