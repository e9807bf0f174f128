// Truncated and bit-flipped streams of every mode go through the fuzz target's decoders,
// which stop within their input and output and keep every tree consistent; the sanitizers
// watch each read.
#include "CodecStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

extern "C" int kmwReplay_HKOMADecodeContext(const std::uint8_t* data, std::size_t size);
extern "C" int kmwReplay_HKOMAContextModel(const std::uint8_t* data, std::size_t size);

namespace {

using codectest::Bytes;
using codectest::MemoryEncodeContext;

Bytes Plain() {
    std::mt19937 random(7);
    Bytes bytes(3000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 50 < 20 ? 0 : std::uint8_t("stereo pair "[random() % 12]);
    return bytes;
}

std::vector<Bytes> ValidStreams() {
    const Bytes plain = Plain();
    std::vector<Bytes> streams;
    for (int mode = 0; mode < 6; ++mode) {
        MemoryEncodeContext encoder;
        if (mode == 0)
            encoder.PrepareToEncodeGammaCode();
        if (mode == 1)
            encoder.PrepareToEncodeHuffmanCode(false);
        if (mode == 2)
            encoder.PrepareToEncodeHuffmanCode(true);
        if (mode == 3)
            encoder.PrepareToEncodeArithmeticCode();
        if (mode == 4)
            encoder.PrepareToEncodeBSHFCode("fuzz");
        if (mode == 5)
            encoder.PrepareToEncodeHKOMACode(HKOMA_SEARCH_COPIES | HKOMA_SEARCH_REPEATS);
        encoder.EncodeSymbolBytes(plain.data(), unsigned(plain.size()));
        encoder.FinishSymbolCode();
        streams.push_back(encoder.written);
    }
    return streams;
}

void Decode(const Bytes& bytes) {
    kmwReplay_HKOMADecodeContext(bytes.data(), bytes.size());
    kmwReplay_HKOMAContextModel(bytes.data(), bytes.size());
}

TEST(HKOMADecodeDamage, TruncatedStreamsStopWithinTheirBytes) {
    Decode({});
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    for (const Bytes& stream : ValidStreams())
        for (std::size_t size = 0; size <= stream.size(); size += 1 + size / 8)
            Decode(Bytes(stream.begin(), stream.begin() + std::ptrdiff_t(size)));
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks);
}

TEST(HKOMADecodeDamage, FlippedBitsStopWithinTheirBytes) {
    std::mt19937 random(8);
    for (const Bytes& stream : ValidStreams())
        for (int round = 0; round < 40; ++round) {
            Bytes damaged = stream;
            for (int flips = 1 + int(random() % 4); flips > 0; --flips)
                damaged[random() % damaged.size()] ^= std::uint8_t(1u << (random() % 8));
            Decode(damaged);
        }
    Decode(Bytes(200, 0xFF));
    Decode(Bytes(200, 0x00));
}

} // namespace
