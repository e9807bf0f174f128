// The pictures the image codec's benchmarks code, made at start (a photograph-like and a
// screenshot-like 24-bit picture of 1024 x 768), their picture information and the coder
// both ways.
#pragma once

#include "VectorContexts.h"
#include "codec/DAVImageRecord.h"
#include "codec/HKOMADecoder.h"
#include "codec/HKOMAEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace benchcodec {

constexpr int kWidth = 1024, kHeight = 768;

struct Picture {
    std::vector<std::uint8_t> pixels; // 3 bytes a pixel, rows top first
    // Describes the pixels without copying them: the record points into the vector and goes stale
    // once the vector reallocates or the picture is gone.
    DAVImageInfo Record() {
        DAVImageInfo info{};
        info.InfoSize = DAVImageViewInfoSize;
        info.Format = ImageKindRGB;
        info.Width = kWidth;
        info.Height = kHeight;
        info.BitsPerPixel = 24;
        // Rows are packed: 1024 * 3 = 3072 bytes, already a multiple of 4, so there is no padding
        // to account for.
        info.Pitch = kWidth * 3;
        info.Pixels = pixels.data();
        return info;
    }
};

// A smooth scene with sensor noise.
inline Picture Photograph() {
    std::mt19937 random(2112);
    std::normal_distribution<double> noise(0, 2.0);
    Picture picture;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                // The waves stay within 128 ± 100, that is 28 to 228, before noise. `c` shifts the
                // phase of the first and raises the frequency of the second, so the three
                // components differ but remain related.
                const double base = 128 + 60 * std::sin(x * 0.011 + c) * std::cos(y * 0.017) +
                                    40 * std::sin((x + y) * 0.003 * (c + 1));
                picture.pixels.push_back(
                    std::uint8_t(std::clamp(base + noise(random), 0.0, 255.0)));
            }
    return picture;
}

// Flat windows with title bars, and rows of small dark glyphs on white.
inline Picture Screenshot() {
    std::mt19937 random(2113);
    Picture picture;
    picture.pixels.assign(std::size_t(kWidth) * kHeight * 3, 0xF0);
    // Clips at the right and bottom edges only, so x0 and y0 must not be negative. The lowest byte
    // goes to the first component: 0x8040C0 is stored as C0, 40, 80.
    const auto fill = [&](int x0, int y0, int w, int h, std::uint32_t bgr) {
        for (int y = y0; y < std::min(kHeight, y0 + h); ++y)
            for (int x = x0; x < std::min(kWidth, x0 + w); ++x)
                for (int c = 0; c < 3; ++c)
                    picture.pixels[(std::size_t(y) * kWidth + unsigned(x)) * 3 + unsigned(c)] =
                        std::uint8_t(bgr >> (8 * c));
    };
    for (int window = 0; window < 6; ++window) {
        // These ranges keep each window wholly inside the picture: at most 699 + 300 = 999 across
        // and 499 + 240 = 739 down. Later windows may cover earlier ones.
        const int x = int(random() % 700), y = int(random() % 500), w = 300, h = 240;
        fill(x, y, w, h, 0xFFFFFF);
        fill(x, y, w, 22, 0x8040C0 + unsigned(window) * 0x101010);
        // Text starts 30 rows down, clear of the 22-row title bar, giving 15 lines of 41 glyphs. A
        // glyph is up to 12 marks on a grid 5 wide, each drawn with a chance of one in three: dot
        // 11 lands in column 1, 6 rows down.
        for (int line = y + 30; line + 10 < y + h; line += 14)
            for (int glyph = x + 6; glyph + 7 < x + w; glyph += 7)
                for (int dot = 0; dot < 12; ++dot)
                    if (random() % 3 == 0)
                        fill(glyph + dot % 5, line + dot / 5 * 3, 1, 2, 0x202020);
    }
    return picture;
}

// 24-bit information of the pictures' size, degree 3, for the caller to complete.
inline HKOImageInfoHeader PictureInfo(std::uint32_t transformation, std::int32_t architecture) {
    // Value initialization leaves the fields not set below at zero.
    HKOImageInfoHeader info{};
    info.Version = HKO_CODEC_VERSION_ENTROPY;
    info.Transformation = transformation;
    info.Architecture = architecture;
    info.Format = ImageKindRGB;
    info.Width = kWidth;
    info.Height = kHeight;
    info.BitsPerPixel = 24;
    info.BlockDegree = 3;
    return info;
}

// Parameters are set after Initialize and before the image is coded. The picture is not const
// because Record hands out a writable pixel pointer.
inline Bytes EncodePicture(const HKOImageInfoHeader& info, Picture& picture,
                           const HKOMAEncodeParameters& parameters = {}) {
    HKOMAEncoder encoder;
    encoder.Initialize(&info);
    encoder.SetEncodeParameters(&parameters);
    VectorEncoder context;
    const DAVImageInfo record = picture.Record();
    encoder.EncodeImage(&record, &context, 0);
    // The explicit move is needed: a member of a local object is not moved implicitly on return,
    // and the coded bytes would be copied.
    return std::move(context.out);
}

// `info` should be the one the bytes were coded with, as the decoder gets the description of the
// picture from it.
inline Bytes DecodePicture(const HKOImageInfoHeader& info, const Bytes& coded) {
    HKOMADecoder decoder;
    decoder.Initialize(&info);
    Picture out;
    // The buffer must have its full size before Record takes its address; a later resize could
    // leave the record dangling.
    out.pixels.resize(std::size_t(kWidth) * kHeight * 3);
    DAVImageInfo record = out.Record();
    VectorDecoder context(coded);
    decoder.DecodeImage(&record, &context, 0);
    return std::move(out.pixels);
}

} // namespace benchcodec
