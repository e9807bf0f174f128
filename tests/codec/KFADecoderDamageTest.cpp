// The decoder's fuzz walk over valid blocks of every form, truncated and mutated, and over
// its seeds. KFA_WRITE_SEEDS=<folder> writes the valid inputs there as seeds.
#include "CodecStreams.h"
#include "DamagedCopies.h"
#include "codec/KFAEncoder.h"
#include "runtime/CodecServices.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

// Codes a short synthetic sound in six forms and feeds the results, cut short and altered, to the
// decoder's replay entry point. Each input is a five-byte record followed by the coded block; the
// table pairs the record's selector with the sound information the encoder gets, so that both
// sides agree on the form. The damage test also judges by the heap: the blocks in use after its
// walks must equal those before. A second test walks the stored inputs of the same names.
extern "C" int kmwReplay_KFADecoder(const std::uint8_t* data, std::size_t size);

namespace {

struct Seed {
    const char* name;
    std::uint8_t selector; // transformation, architecture, channels and bits, as the walk reads
    HKOSoundInfoHeader info;
};

HKOSoundInfoHeader Info(std::uint32_t transformation, std::int32_t architecture, unsigned channels,
                        unsigned bits) {
    HKOSoundInfoHeader info = {};
    info.Transformation = transformation;
    info.Architecture = architecture;
    info.Channels = channels;
    info.SubbandDegree = 8;
    info.LappedDegree = 1;
    info.BitsPerSample = bits;
    return info;
}

// A selector must name the form its Info describes, or the walk would take the block for another
// one. Here 0x01 goes with lossy, 0x02 with joint stereo and neither with lossless; 0x04 goes with
// architecture -4, 0x08 with -16 and neither with -1; 0x10 means two channels and 0x20 eight bits.
const Seed kSeeds[] = {
    {"lossless-stereo16", 0x04 | 0x10, Info(KFA_TRANSFORM_LOSSLESS, -4, 2, 16)},
    {"lossless-mono8", 0x04 | 0x20, Info(KFA_TRANSFORM_LOSSLESS, -4, 1, 8)},
    {"lossy-mono-fast", 0x01, Info(KFA_TRANSFORM_LOSSY, -1, 1, 16)},
    {"lossy-stereo-arithmetic", 0x01 | 0x08 | 0x10, Info(KFA_TRANSFORM_LOSSY, -16, 2, 16)},
    {"joint-stereo", 0x02 | 0x04 | 0x10, Info(KFA_TRANSFORM_JOINT_STEREO, -4, 2, 16)},
    {"joint-stereo-arithmetic", 0x02 | 0x08 | 0x10, Info(KFA_TRANSFORM_JOINT_STEREO, -16, 2, 16)},
};
constexpr std::uint32_t kSamples = 600;

// The walk's input: selector, block degree 8, the sample count, flags, then the coded block.
std::string SeedBytes(const Seed& seed) {
    // Sized for the widest form, 600 stereo frames of 16 bits or 2400 bytes; mono of 8 bits needs
    // just the first 600.
    std::vector<std::int16_t> samples(2 * kSamples);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(8000 * std::sin(i * 0.03) + (i % 7) * 300);
    KFAEncoder encoder;
    EXPECT_EQ(encoder.Initialize(&seed.info), QOR_SUCCESS);
    codectest::MemoryEncodeContext context;
    const HKOSoundBlockHeader header = {HKO_SOUND_BLOCK_VERSION, HKO_SOUND_BLOCK_KEY, {}, kSamples};
    EXPECT_EQ(encoder.EncodeSoundData(&context, &header, samples.data()), QOR_SUCCESS);
    // 600 is 0x0258, so the count goes out low byte first as 0x58, 0x02.
    std::string bytes = {char(seed.selector), 1, char(kSamples & 0xFF), char(kSamples >> 8), 0};
    bytes.append(context.written.begin(), context.written.end());
    return bytes;
}

void Walk(const std::string& bytes) {
    kmwReplay_KFADecoder(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class KFADecoderDamage : public ::testing::Test {
protected:
    void SetUp() override { InitializeCosineTables(); }
};

TEST_F(KFADecoderDamage, DamagedBlocksStayWithinTheirOutput) {
    Walk({});
    // Counted after one empty walk, so that anything the first call allocates and keeps is not
    // taken for a leak.
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    for (const Seed& seed : kSeeds) {
        SCOPED_TRACE(seed.name);
        // Must be at least 48 bytes long, since substr(48) below throws on less. The mutated head
        // is the 5 bytes of the record and 43 of the block.
        const std::string bytes = SeedBytes(seed);
        if (const char* folder = std::getenv("KFA_WRITE_SEEDS"))
            std::ofstream(std::string(folder) + "/" + seed.name, std::ios::binary) << bytes;
        codectest::ForEachTruncation(bytes, Walk);
        // Mutations of the record, the header bits and the first coded bytes.
        codectest::ForEachMutation(bytes.substr(0, 48),
                                   [&](const std::string& head) { Walk(head + bytes.substr(48)); });
    }
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks);
}

TEST_F(KFADecoderDamage, SeedsWalk) {
    for (const Seed& seed : kSeeds) {
        std::ifstream file(kmwtest::TestDataPath("../fuzz/corpus/KFADecoder", seed.name),
                           std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        // A missing file reads as empty, so it fails here by name and the other seeds are still
        // walked.
        EXPECT_FALSE(bytes.empty()) << seed.name;
        Walk(bytes);
    }
}

} // namespace
