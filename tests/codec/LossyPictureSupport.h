// Lossy pictures for the image decoder's block routine tests: picture information of each
// kind, a decoder set up for it, the processor paths, and 8 x 8 blocks with the exact inverse
// DCT they should give.
#pragma once

#include "PictureCodecSupport.h"
#include "codec/HKOMADecoderLossy.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace codectest {

inline HKOImageInfoHeader LossyInfo(PictureKind kind, int width, int height,
                                    std::uint32_t transformation, std::uint32_t sampling) {
    HKOImageInfoHeader info = LosslessInfo(kind, width, height, HKO_ARCHITECTURE_HUFFMAN, 3);
    info.Transformation = transformation;
    info.Sampling = sampling;
    return info;
}

// What the encoder takes: the gamma architecture's field.
inline HKOImageInfoHeader LossyEncoderInfo(PictureKind kind, int width, int height,
                                           std::uint32_t transformation, std::uint32_t sampling) {
    HKOImageInfoHeader info = LossyInfo(kind, width, height, transformation, sampling);
    info.Architecture = HKO_ARCHITECTURE_GAMMA;
    return info;
}

// Peak signal-to-noise ratio in dB over the first `channels` bytes of every pixel.
inline double Psnr(const Frame& original, const Frame& decoded, int channels) {
    const DAVImageInfo* info = original.Info();
    const int bytes = int(info->BitsPerPixel / 8);
    const std::vector<std::uint8_t> a = original.Bytes(), b = decoded.Bytes();
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t pixel = 0; pixel + std::size_t(bytes) <= a.size(); pixel += std::size_t(bytes))
        for (int c = 0; c < channels; ++c, ++count) {
            const double d = double(a[pixel + std::size_t(c)]) - b[pixel + std::size_t(c)];
            sum += d * d;
        }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

struct LossyPicture {
    LossyPicture(PictureKind kind, int width, int height,
                 std::uint32_t transformation = HKO_TRANSFORM_BLOCK,
                 std::uint32_t sampling = HKO_SAMPLING_QUARTER) {
        const HKOImageInfoHeader info = LossyInfo(kind, width, height, transformation, sampling);
        EXPECT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
    }
    HKOMADecoder decoder;
};

// The paths: neither MMX nor SSE; MMX alone (fixed point, grouped pixels, replicated
// chroma); SSE with its companions (interpolated chroma as well).
constexpr int kPlainWord = 0;
constexpr int kMmxWord = KMW_PROCESSOR_MMX;
constexpr int kSseWord = 0x3A;

// Forces a path for its lifetime, then detects the processor again.
class PathScope {
public:
    explicit PathScope(int word) {
        kmwEnableProcessorType(word == kPlainWord ? KMW_PROCESSOR_MMX : word);
        if (word == kPlainWord)
            kmwDisableProcessorType(~0);
    }
    ~PathScope() { kmwEnableProcessorType(0); }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;
};

// Not a processor bit: the fast path with its routines two blocks a register, where the
// processor has AVX2 (WideScope); without it, the fast path as it is.
constexpr int kWideWord = 0x10000;

// Lets the routines two blocks a register run (where the processor has them) for its
// lifetime, or not, then lets them run again.
class WideScope {
public:
    explicit WideScope(bool on) { hkomalossy::SetWideRegisters(on); }
    ~WideScope() { hkomalossy::SetWideRegisters(true); }
    WideScope(const WideScope&) = delete;
    WideScope& operator=(const WideScope&) = delete;
};

using Block = std::array<std::int16_t, 64>;

inline Block Flat(int value) {
    Block block;
    block.fill(std::int16_t(value));
    return block;
}

inline Block RandomBlock(std::mt19937& random, int magnitude) {
    Block block;
    for (auto& v : block)
        v = std::int16_t(int(random() % unsigned(2 * magnitude + 1)) - magnitude);
    return block;
}

// out[y][x] = 1/4 sum over v, u of in[v][u] cos((2y + 1) v pi / 16) cos((2x + 1) u pi / 16).
inline void ReferenceInverseDCT(const Block& in, double out[64]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    sum += in[std::size_t(v * 8 + u)] * std::cos((2 * y + 1) * v * M_PI / 16) *
                           std::cos((2 * x + 1) * u * M_PI / 16);
            out[y * 8 + x] = sum / 4;
        }
}

// A 32-bit picture of random bytes held in exactly its own memory, top row first, so that a
// read past it is caught.
struct ExactPicture {
    ExactPicture(int width, int height, std::uint32_t seed)
        : bytes(std::size_t(width) * std::size_t(height) * 4) {
        std::mt19937 random(seed);
        for (auto& b : bytes)
            b = std::uint8_t(random());
        info.InfoSize = DAVImageViewInfoSize;
        info.Format = ImageKindRGB;
        info.Pixels = bytes.data();
        info.Width = width;
        info.Height = height;
        info.BitsPerPixel = 32;
        info.Pitch = width * 4;
    }
    ExactPicture(const ExactPicture&) = delete;
    ExactPicture& operator=(const ExactPicture&) = delete;
    std::uint8_t* At(int x, int y) { return bytes.data() + (y * info.Width + x) * 4; }
    const std::uint8_t* At(int x, int y) const { return bytes.data() + (y * info.Width + x) * 4; }
    std::vector<std::uint8_t> bytes;
    DAVImageInfo info{};
};

} // namespace codectest
