// Coded pictures, whole, truncated and with bytes changed, through the image decoder's fuzz
// target: it never writes outside its destination and answers only 0 or 1. The pictures
// are the target's seeds; KMW_WRITE_SEEDS=1 writes them into its corpus folder
// (tests/fuzz/corpus/make-HKOMADecoder.sh).
#include "DamagedCopies.h"
#include "PictureCodecSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" int kmwReplay_HKOMADecoder(const std::uint8_t* data, std::size_t size);

namespace {

using namespace codectest;

struct Seed {
    const char* name;
    PictureKind kind;
    int width, height;
    std::int32_t architecture;
    unsigned degree;
    std::uint32_t choice; // the decode flags, reference, filter and decode-ahead bits
    std::uint32_t transformation = HKO_TRANSFORM_LOSSLESS;
    std::uint32_t sampling = 0;
    std::uint32_t postStep = 0;
};

const Seed kSeeds[] = {
    {"gamma-24-5x3", PictureKind::Bits24, 5, 3, HKO_ARCHITECTURE_GAMMA, 1, 0},
    {"huffman-grey-7x5-top-first", PictureKind::Grey8, 7, -5, HKO_ARCHITECTURE_HUFFMAN, 2,
     HKOMA_DECODE_ORIENTATION},
    {"arithmetic-32-alpha-6x4-reduced", PictureKind::Bits32Alpha, 6, 4, HKO_ARCHITECTURE_ARITHMETIC,
     2, HKOMA_DECODE_REDUCED},
    {"huffman-16-4x4-difference", PictureKind::Bits16, 4, 4, HKO_ARCHITECTURE_HUFFMAN, 1,
     HKOMA_DECODE_DIFFERENCE | 0x10000},
    // Threads cost more than the decodes: one seed decodes ahead.
    {"lossy-24-block-half-17x8", PictureKind::Bits24, 17, 8, HKO_ARCHITECTURE_GAMMA, 3, 0,
     HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER},
    {"lossy-grey-lapped-9x9-top-first", PictureKind::Grey8, 9, -9, HKO_ARCHITECTURE_GAMMA, 3,
     HKOMA_DECODE_ORIENTATION | 0x40000, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_FULL},
    {"lossy-32-alpha-lapped-half-8x8-filter", PictureKind::Bits32Alpha, 8, 8,
     HKO_ARCHITECTURE_GAMMA, 3, 0x60000, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_QUARTER,
     HKOMA_POST_STEP_FILTER_COPY},
    {"lossy-32-block-full-8x12-fast-smoothed", PictureKind::Bits32, 8, 12, HKO_ARCHITECTURE_GAMMA,
     3, HKOMA_DECODE_FAST | 0x40000, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL,
     HKOMA_POST_STEP_SMOOTH},
};

Bytes Encoded(const Seed& seed, const HKOImageInfoHeader& info, const Frame& source) {
    if (seed.transformation == HKO_TRANSFORM_LOSSLESS)
        return EncodePicture(info, source, 0);
    HKOMAEncoder encoder;
    MemoryEncodeContext context;
    HKOMAEncodeParameters parameters;
    parameters.PostStepFlags = seed.postStep;
    encoder.SetEncodeParameters(&parameters);
    EXPECT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    EXPECT_EQ(encoder.EncodeImage(source.Info(), &context, 0), QOR_SUCCESS);
    return context.written;
}

std::string SeedBytes(const Seed& seed) {
    std::mt19937 random(std::uint32_t(seed.width * 100 + seed.height));
    HKOImageInfoHeader info =
        LosslessInfo(seed.kind, seed.width, seed.height, seed.architecture, seed.degree);
    info.Reserved1[0] = seed.choice;
    if (seed.transformation != HKO_TRANSFORM_LOSSLESS) {
        info.Transformation = seed.transformation;
        info.Sampling = seed.sampling;
    }
    Frame source = KindFrame(seed.kind, seed.width, seed.height);
    FillRandom(source, seed.kind, random);
    const Bytes coded = Encoded(seed, info, source);
    std::string bytes(reinterpret_cast<const char*>(&info), sizeof info);
    bytes.append(coded.begin(), coded.end());
    return bytes;
}

void Decode(const std::string& bytes) {
    kmwReplay_HKOMADecoder(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(HKOMADecoderDamage, SeedsAreTheCorpus) {
    const bool write = std::getenv("KMW_WRITE_SEEDS") != nullptr;
    for (const Seed& seed : kSeeds) {
        SCOPED_TRACE(seed.name);
        const std::string path = kmwtest::TestDataPath("../fuzz/corpus/HKOMADecoder", seed.name);
        if (write)
            std::ofstream(path, std::ios::binary) << SeedBytes(seed);
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), SeedBytes(seed));
    }
}

TEST(HKOMADecoderDamage, TruncatedAndChangedPicturesStayInTheirDestination) {
    // The target starts the library once and keeps it, with its task record, when an earlier
    // test has closed it.
    Decode(SeedBytes(kSeeds[0]));
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    for (const Seed& seed : kSeeds) {
        SCOPED_TRACE(seed.name);
        const std::string bytes = SeedBytes(seed);
        Decode(bytes);
        ForEachTruncation(bytes, Decode);
        ForEachMutation(bytes, Decode);
    }
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks);
}

} // namespace
