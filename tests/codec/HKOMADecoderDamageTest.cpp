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

extern "C" int FuzzHKOMADecoder(const std::uint8_t* data, std::size_t size);

namespace {

using namespace codectest;

struct Seed {
    const char* name;
    PictureKind kind;
    int width, height;
    std::int32_t architecture;
    unsigned degree;
    std::uint32_t choice; // the decode flags and the reference bit of the target
};

const Seed kSeeds[] = {
    {"gamma-24-5x3", PictureKind::Bits24, 5, 3, HKO_ARCHITECTURE_GAMMA, 1, 0},
    {"huffman-grey-7x5-top-first", PictureKind::Grey8, 7, -5, HKO_ARCHITECTURE_HUFFMAN, 2,
     HKOMA_DECODE_ORIENTATION},
    {"arithmetic-32-alpha-6x4-reduced", PictureKind::Bits32Alpha, 6, 4, HKO_ARCHITECTURE_ARITHMETIC,
     2, HKOMA_DECODE_REDUCED},
    {"huffman-16-4x4-difference", PictureKind::Bits16, 4, 4, HKO_ARCHITECTURE_HUFFMAN, 1,
     HKOMA_DECODE_DIFFERENCE | 0x10000},
};

std::string SeedBytes(const Seed& seed) {
    std::mt19937 random(std::uint32_t(seed.width * 100 + seed.height));
    HKOImageInfoHeader info =
        LosslessInfo(seed.kind, seed.width, seed.height, seed.architecture, seed.degree);
    info.Reserved1[0] = seed.choice;
    Frame source = KindFrame(seed.kind, seed.width, seed.height);
    FillRandom(source, seed.kind, random);
    const Bytes coded = EncodePicture(info, source, 0);
    std::string bytes(reinterpret_cast<const char*>(&info), sizeof info);
    bytes.append(coded.begin(), coded.end());
    return bytes;
}

void Decode(const std::string& bytes) {
    FuzzHKOMADecoder(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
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
