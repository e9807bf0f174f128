// The fuzz target's seeds (written files of each kind), and damaged copies of a small file
// through the target's walk.
#include "codec/AnimationFileFixture.h"
#include "codec/DamagedCopies.h"
#include "codec/LossyPictureSupport.h"
#include "tests/fuzz/support/AnimationFileFuzz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using codectest::AnimationFileBuilder;
using codectest::Frame;
using codectest::PictureKind;

// The bytes have to come out the same on each run, because they are compared with a stored file;
// hence the fixed random seed, here 1. The second argument of Bytes is the total time.
std::string LosslessSeed() {
    AnimationFileBuilder builder(
        codectest::LosslessInfo(PictureKind::Bits24, 9, 5, HKO_ARCHITECTURE_HUFFMAN, 3), 2, true);
    for (const Frame& frame : codectest::RandomFrames(PictureKind::Bits24, 9, 5, 3, 1))
        builder.Add(frame);
    return builder.Bytes(0, 300);
}

// The second palette lies between the two frames, so a reader has to change palettes midway. The
// sequence words are pairs of image index and repeat count: image 1 three times, then image 0
// twice, five frames from two images.
std::string IndexedSeed() {
    AnimationFileBuilder builder(
        codectest::LosslessInfo(PictureKind::Indexed8, 8, 6, HKO_ARCHITECTURE_ARITHMETIC, 2), 0,
        true);
    builder.Palette(std::vector<std::uint32_t>(16, 0x204060));
    const std::vector<Frame> frames = codectest::RandomFrames(PictureKind::Indexed8, 8, 6, 2, 2);
    builder.Add(frames[0]);
    builder.Palette(std::vector<std::uint32_t>(16, 0x604020));
    builder.Add(frames[1]);
    builder.HeaderRecord("Sequence", codectest::Words({1, 3, 0, 2}));
    builder.HeaderRecord("descript", codectest::DescriptionData(
                                         u"#hot-spot\r\n2, 3\r\n#reference-file\r\nbase.vri\r\n"));
    return builder.Bytes();
}

std::string LossySeed() {
    AnimationFileBuilder builder(codectest::LossyEncoderInfo(PictureKind::Bits32, 32, 16,
                                                             HKO_TRANSFORM_BLOCK,
                                                             HKO_SAMPLING_FULL),
                                 3, true);
    const std::vector<Frame> frames = codectest::RandomFrames(PictureKind::Bits32, 32, 16, 4, 3);
    builder.Add(frames[0]);
    // Frames 1 and 2 go in through one AddHeld call between two plain frames, so the seed mixes
    // both ways of adding.
    builder.AddHeld({frames[1]}, frames[2]);
    builder.Add(frames[3]);
    return builder.Bytes();
}

struct Seed {
    const char* name;
    // A function rather than ready bytes: the table is set up before the tests start, while the
    // encoder runs in the test body, after the fixture's set-up.
    std::string (*bytes)();
};
const Seed kSeeds[] = {
    {"seed-lossless-24-interval-2", LosslessSeed},
    {"seed-indexed-palettes-sequence", IndexedSeed},
    {"seed-lossy-held-frame", LossySeed},
};

using DAVImageFileSeeds = codectest::StartedLibraryTest;

// KMW_WRITE_SEEDS=1 test_image --gtest_filter=DAVImageFileSeeds.* writes them.
TEST_F(DAVImageFileSeeds, SeedsAreTheCorpus) {
    // The variable counts as set whatever its value, even 0.
    const bool write = std::getenv("KMW_WRITE_SEEDS") != nullptr;
    for (const Seed& seed : kSeeds) {
        SCOPED_TRACE(seed.name);
        const std::string path =
            kmwtest::TestDataPath("../fuzz/corpus/DAVAnimationFile", seed.name);
        const std::string bytes = seed.bytes();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read back below.
        if (write)
            std::ofstream(path, std::ios::binary) << bytes;
        std::ifstream file(path, std::ios::binary);
        // A seed file that is missing reads as an empty string and fails here.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
    }
}

TEST_F(DAVImageFileSeeds, CutAndChangedFilesAreReadWithinTheirBuffers) {
    const std::string bytes = LosslessSeed();
    // The outcome of a damaged copy is not checked in this lambda; what matters is that the read
    // returns. The size is passed along, so the reader has no terminator to go by.
    auto read = [](const std::string& copy) {
        fuzzsupport::ReadAnyAnimation(reinterpret_cast<const std::uint8_t*>(copy.data()),
                                      copy.size());
    };
    codectest::ForEachTruncation(bytes, read);
    codectest::ForEachMutation(bytes, read);
}

} // namespace
