// The image objects and the media loader reading the maker's raster image and animation
// files, built record by record with the image encoder.
#include "codec/AnimationFileFixture.h"
#include "codec/LossyPictureSupport.h"
#include "image/DAVImage.h"
#include "image/DAVMediaLoader.h"
#include "runtime/ERawFile.h"
#include "runtime/EMemoryFile.h"
#include "runtime/KMWLibrary.h"
#include "runtime/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using codectest::AnimationFileBuilder;
using codectest::SamePixels;
using OpenFile = codectest::MemoryFileBytes;
using codectest::Frame;
using codectest::PictureKind;

// Neither side is a multiple of 8, so the blocks at the right and bottom edges are partly filled.
// The progress counts expected below depend on this size.
constexpr int kWidth = 20;
constexpr int kHeight = 12;

HKOImageInfoHeader Info(PictureKind kind, int width = kWidth, int height = kHeight) {
    return codectest::LosslessInfo(kind, width, height, HKO_ARCHITECTURE_HUFFMAN, 3);
}

// The same seed gives the same frames again. A test that needs two different pictures has to pass
// different seeds.
std::vector<Frame> RandomFrames(PictureKind kind, int count, unsigned seed = 3) {
    return codectest::RandomFrames(kind, kWidth, kHeight, count, seed);
}

// Frames coded bottom row first, as the image objects expect them.
AnimationFileBuilder Animation(PictureKind kind, int frames, std::uint32_t interval = 2,
                               unsigned seed = 3) {
    AnimationFileBuilder builder(Info(kind), interval, true);
    for (const Frame& frame : RandomFrames(kind, frames, seed))
        builder.Add(frame);
    // Returns the builder and not its bytes, so a test can still add records, choose the claimed
    // frame count and compare with Shown() afterwards.
    return builder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Description(const std::u16string& text) {
    return codectest::DescriptionData(text);
}

// Each entry becomes two words, index then repeat count: {1, 2} and {9, 1} give 1, 2, 9, 1.
std::string SequenceData(std::initializer_list<HKOSequenceEntry> entries) {
    std::string data;
    for (const HKOSequenceEntry& e : entries)
        data += codectest::Words({e.FrameIndex, e.RepeatCount});
    return data;
}

// Collects the progress calls of a load. Note is static because the loader takes a plain function,
// and the user pointer leads back to the object holding the list.
struct Progress {
    std::vector<std::pair<int, int>> calls;
    static int Note(DAVImage*, void* user, int done, int total) {
        static_cast<Progress*>(user)->calls.emplace_back(done, total);
        return 0;
    }
};

// ---- still pictures ------------------------------------------------------------------------

TEST(DAVImageFile, ATwentyFourBitPictureLoadsIntoThirtyTwoBitsTopRowFirst) {
    const AnimationFileBuilder builder = Animation(PictureKind::Bits24, 1);
    OpenFile file(builder.Bytes());
    DAVImage image;
    Progress progress;
    ASSERT_EQ(image.LoadImageFile(&file.file, &Progress::Note, &progress), QOR_SUCCESS);
    // The loaded record has a fourth byte the file doesn't hold, so SamePixels is given 3 here. It
    // gets 4 where alpha counts and 1 for indexed or grey pixels.
    const DAVImageInfo* loaded = image.GetImageInfo();
    EXPECT_EQ(image.GetOwnership(), DAVImageCreated);
    EXPECT_EQ(loaded->BitsPerPixel, 32u);
    EXPECT_EQ(loaded->Format, ImageKindRGB);
    EXPECT_LT(loaded->Pitch, 0);
    EXPECT_TRUE(SamePixels(loaded, builder.Shown()[0], 3));
    // 20 x 12 in 8 x 8 blocks: 3 across, 2 down.
    ASSERT_EQ(progress.calls.size(), 7u);
    // An opening call with (0, 0) comes before the six block calls, which makes seven. The size is
    // asserted first because front() and the indexing below need the entries to exist.
    EXPECT_EQ(progress.calls.front(), std::make_pair(0, 0));
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(progress.calls[std::size_t(i)], std::make_pair(i, 6));
}

TEST(DAVImageFile, AnIndexedPictureTakesTheFilesPalette) {
    AnimationFileBuilder builder(Info(PictureKind::Indexed8), 1, true);
    std::vector<std::uint32_t> palette(256);
    // Entry 5 is 0x00800005. No two entries are equal and none is grey, so neither a default
    // palette nor a shifted one could pass.
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = 0x00800000u | i;
    builder.Palette(palette);
    builder.Add(RandomFrames(PictureKind::Indexed8, 1)[0]);
    OpenFile file(builder.Bytes());
    DAVImage image;
    ASSERT_EQ(image.LoadImageFile(&file.file, nullptr, nullptr), QOR_SUCCESS);
    const DAVImageInfo* loaded = image.GetImageInfo();
    EXPECT_EQ(loaded->BitsPerPixel, 8u);
    EXPECT_EQ(std::vector<std::uint32_t>(loaded->Palette, loaded->Palette + 256), palette);
    EXPECT_TRUE(SamePixels(loaded, builder.Shown()[0], 1));
}

TEST(DAVImageFile, StillPicturesFailWithTheirMessages) {
    // Each broken file gets past the check before it, so that its own message is the one returned.
    // This one has a frame record, which keeps it apart from the case without a frame.
    HKOImageInfoHeader refused = Info(PictureKind::Bits24);
    refused.Architecture = 7;
    AnimationFileBuilder unsupported(refused, 1);
    unsupported.StreamRecord("ImageFrm", "x");
    // 65536 x 65536 pixels of 4 bytes are 2^34 bytes. The pixel count alone, 2^32, would already
    // wrap to 0 in 32 bits.
    AnimationFileBuilder huge(Info(PictureKind::Bits24, 1 << 16, 1 << 16), 1);
    huge.StreamRecord("ImageFrm", "x");
    AnimationFileBuilder cut(Info(PictureKind::Bits24), 1);
    // The length is given because a string built from the literal alone would end at the first
    // zero byte.
    cut.StreamRecord("ImageFrm", std::string("\x01\x00\x00", 3));
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"not a file", "nothing of the kind", kDAVImageCannotOpenFile},
        {"no frame", Animation(PictureKind::Bits24, 0).Bytes(1), kDAVImageCannotOpenFile},
        {"too large", huge.Bytes(), kDAVImageNoBuffer},
        {"refused", unsupported.Bytes(), kDAVImageUnsupportedFormat},
        {"cut short", cut.Bytes(), kDAVImageDecodeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile file(c.bytes);
        // A fresh image for each case, so nothing of an earlier load can carry over.
        DAVImage image;
        EXPECT_EQ(image.LoadImageFile(&file.file, nullptr, nullptr), QORMessageResult(c.message));
    }
}

// ---- animations ----------------------------------------------------------------------------

TEST(DAVAnimationFile, EveryFrameLoadsTopRowFirstWithTheTotalTime) {
    const AnimationFileBuilder builder = Animation(PictureKind::Bits32Alpha, 5);
    // A first argument of 0 leaves the frame count to the frames added; 750 is the total time read
    // back below.
    OpenFile file(builder.Bytes(0, 750));
    DAVAnimation animation;
    ASSERT_EQ(animation.LoadImageFile(&file.file, nullptr, nullptr), QOR_SUCCESS);
    ASSERT_EQ(animation.GetImageCount(), 5u);
    ASSERT_EQ(animation.GetFrameCount(), 5u);
    EXPECT_EQ(animation.GetTotalTime(), 750u);
    // Without a sequence, frame i shows image i, so the image's own record is that of image 0.
    EXPECT_EQ(animation.GetImageInfo(), animation.GetImage(0));
    for (std::uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(animation.GetFrameImageIndex(i), i);
        EXPECT_TRUE(SamePixels(animation.GetImage(i), builder.Shown()[i], 4));
    }
}

using DAVAnimationLossyFile = codectest::StartedLibraryTest;

// The reader's header may claim more frames than the stream holds: loading stops at the
// stream's end instead of repeating the last frame.
TEST_F(DAVAnimationLossyFile, AFileClaimingMoreFramesLoadsTheFramesItHolds) {
    AnimationFileBuilder lossy(codectest::LossyEncoderInfo(PictureKind::Bits32, 32, 16,
                                                           HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL),
                               0, true);
    // One generator serves all three frames. Starting it again inside the loop would make them
    // identical.
    std::mt19937 random(4);
    for (int i = 0; i < 3; ++i) {
        Frame frame(32, 16, 32);
        frame.Randomize(random);
        lossy.Add(frame);
    }
    // Both files claim ten frames and hold three.
    const std::string files[] = {Animation(PictureKind::Bits24, 3).Bytes(10), lossy.Bytes(10)};
    for (const std::string& bytes : files) {
        // The comparison of addresses works because bytes is a reference to the array element; a
        // copy would have an address of its own.
        SCOPED_TRACE(&bytes == &files[0] ? "lossless" : "lossy");
        OpenFile file(bytes);
        DAVAnimation animation;
        ASSERT_EQ(animation.LoadImageFile(&file.file, nullptr, nullptr), QOR_SUCCESS);
        EXPECT_EQ(animation.GetImageCount(), 3u);
    }
}

TEST(DAVAnimationFile, ASequenceNamingAMissingImageShowsImageZero) {
    AnimationFileBuilder builder = Animation(PictureKind::Grey8, 4);
    // Image 1 twice, the missing image 9 once and image 3 once give the four frames 1, 1, 0, 3.
    // That the file also holds four images is chance: the frame count is the sum of the repeats.
    builder.HeaderRecord("Sequence", SequenceData({{1, 2}, {9, 1}, {3, 1}}));
    OpenFile file(builder.Bytes(4));
    DAVAnimation animation;
    ASSERT_EQ(animation.LoadImageFile(&file.file, nullptr, nullptr), QOR_SUCCESS);
    ASSERT_EQ(animation.GetImageCount(), 4u);
    ASSERT_EQ(animation.GetFrameCount(), 4u);
    const std::uint32_t expected[] = {1, 1, 0, 3};
    for (std::uint32_t frame = 0; frame < 4; ++frame)
        EXPECT_EQ(animation.GetFrameImageIndex(frame), expected[frame]) << frame;
    // The image's own record follows the sequence: it is the image of frame 0, here image 1.
    EXPECT_EQ(animation.GetImageInfo(), animation.GetImage(1));
}

TEST(DAVAnimationFile, ASequenceOfMoreThanAMillionFramesIsRefused) {
    AnimationFileBuilder builder = Animation(PictureKind::Grey8, 2);
    // Together 1,000,001 frames, one more than a million. Neither entry goes over by itself, so
    // the limit has to be put on the sum.
    builder.HeaderRecord("Sequence", SequenceData({{0, 600000}, {1, 400001}}));
    OpenFile file(builder.Bytes(2));
    DAVAnimation animation;
    EXPECT_EQ(animation.LoadImageFile(&file.file, nullptr, nullptr), QOR_FAILURE);
    // The refusal leaves no images behind, unlike a damaged frame, which keeps those read before
    // it.
    EXPECT_EQ(animation.GetImageCount(), 0u);
}

TEST(DAVAnimationFile, TheDescriptionGivesHotSpotAndResolution) {
    AnimationFileBuilder builder = Animation(PictureKind::Grey8, 1);
    builder.HeaderRecord("descript", Description(u"#hot-spot\r\n7, -3\r\n#resolution\r\n72.5\r\n"));
    OpenFile file(builder.Bytes());
    DAVAnimation animation;
    ASSERT_EQ(animation.LoadImageFile(&file.file, nullptr, nullptr), QOR_SUCCESS);
    EXPECT_EQ(animation.GetHotSpot().x, 7);
    EXPECT_EQ(animation.GetHotSpot().y, -3);
    // The resolution is kept in hundredths, so 72.5 becomes 7250.
    EXPECT_EQ(animation.GetResolution(), 7250);
}

// The reference file is added to every frame; only a plain name in the animation's own
// folder is opened, and never through a symbolic link out of it.
TEST(DAVAnimationFile, AReferenceFileIsOnlyAPlainNameBesideTheSource) {
    kmwtest::TemporaryFolder folder;
    std::filesystem::create_directory(folder.Path("sub"));
    // Seed 11 instead of the default 3 makes the reference differ from the animation's frames, so
    // adding it shows.
    const AnimationFileBuilder reference = Animation(PictureKind::Bits24, 1, 1, 11);
    // The file in the outer folder really exists. "../ref.hko" and link.hko would therefore open
    // and change the frames if the name or the link's target weren't checked.
    WriteFile(folder.Path("ref.hko"), reference.Bytes());
    WriteFile(folder.Path("sub/ref.hko"), reference.Bytes());
    // A relative link target counts from the link's own folder: this one leads out of sub, while
    // the next one stays inside it and is accepted.
    std::filesystem::create_symlink("../ref.hko", folder.Path("sub/link.hko"));
    std::filesystem::create_symlink("ref.hko", folder.Path("sub/inside.hko"));
    struct Case {
        const char16_t* name;
        bool applied;
    };
    const Case cases[] = {{u"ref.hko", true},       {u"../ref.hko", false}, {u"..", false},
                          {u"sub\\ref.hko", false}, {u"C:ref.hko", false},  {u"link.hko", false},
                          {u"inside.hko", true}};
    for (const Case& c : cases) {
        // The names are plain ASCII, so narrowing them character by character loses nothing.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        AnimationFileBuilder builder = Animation(PictureKind::Bits24, 2);
        builder.HeaderRecord(
            "descript", Description(std::u16string(u"#reference-file\r\n") + c.name + u"\r\n"));
        WriteFile(folder.Path("sub/animation.hko"), builder.Bytes());
        // A real file is opened here because the reference is looked for in the folder of the
        // source, which a file in memory doesn't offer.
        ERawFile file;
        ASSERT_EQ(file.Open(folder.Path("sub/animation.hko").c_str(), QOR_FILE_READ), QOR_SUCCESS);
        DAVAnimation animation;
        // A refused reference doesn't fail the load; the frames just come out without it.
        ASSERT_EQ(animation.LoadImageFile(&file, nullptr, nullptr), QOR_SUCCESS);
        for (std::uint32_t i = 0; i < 2; ++i) {
            // Works on a copy, since the difference is applied in place and the builder's frames
            // serve every case.
            Frame expected(builder.Shown()[i]);
            if (c.applied)
                ApplyImageDifference(expected.Info(), reference.Shown()[0].Info());
            EXPECT_TRUE(SamePixels(animation.GetImage(i), expected, 3)) << i;
        }
    }
}

TEST(DAVAnimationFile, ADamagedFrameFailsTheLoadKeepingTheFramesBeforeIt) {
    AnimationFileBuilder builder = Animation(PictureKind::Bits24, 2, 0);
    // A third frame record of two bytes, too short to decode. The load reports the failure, yet
    // the two frames before it stay in the animation.
    builder.StreamRecord("DiffeFrm", std::string("\x01\x00", 2));
    OpenFile file(builder.Bytes(3));
    DAVAnimation animation;
    EXPECT_EQ(animation.LoadImageFile(&file.file, nullptr, nullptr),
              QORMessageResult(kDAVImageDecodeFailed));
    EXPECT_EQ(animation.GetImageCount(), 2u);
}

// ---- the media loader ----------------------------------------------------------------------

TEST(DAVMediaLoaderMakerFiles, LoadFileReadsStillsAndAnimationsAndConvertsThem) {
    kmwtest::TemporaryFolder folder;
    AnimationFileBuilder still(Info(PictureKind::Indexed8), 1, true);
    still.Palette(std::vector<std::uint32_t>(256, 0x123456));
    still.Add(RandomFrames(PictureKind::Indexed8, 1)[0]);
    WriteFile(folder.Path("still.vri"), still.Bytes());
    // An animation under a picture's extension: the loader has to go by the content and not by the
    // name.
    WriteFile(folder.Path("moving.png"), Animation(PictureKind::Bits24, 3).Bytes());
    struct Case {
        const char* name;
        std::uint32_t format, bits, images, loadedFormat, loadedBits;
    };
    // The first two numbers are the request, the last three the result. Asked for 32 bits, the
    // still is converted but keeps the file's format value, indexed flag included; with
    // MediaFormatAlphaOnly it stays at 8 bits. The animation has 32 bits either way, as 24-bit
    // frames load into 32.
    const Case cases[] = {
        {"still.vri", 0, 32, 1, ImageFlagIndexed | ImageKindRGB, 32},
        {"still.vri", MediaFormatAlphaOnly, 32, 1, ImageFlagIndexed | ImageKindRGB, 8},
        {"moving.png", 0, 32, 3, ImageKindRGB, 32},
        {"moving.png", MediaFormatAlphaOnly, 0, 3, ImageKindRGB, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.format));
        DAVMediaLoader loader;
        ASSERT_EQ(loader.LoadFile(folder.Path(c.name).c_str(), c.format, c.bits, 30, 0),
                  QOR_SUCCESS);
        ASSERT_EQ(loader.GetImageCount(), c.images);
        EXPECT_EQ(loader.GetImage(0)->Format, c.loadedFormat);
        EXPECT_EQ(loader.GetImage(0)->BitsPerPixel, c.loadedBits);
    }
}

TEST(DAVMediaLoaderMakerFiles, LoadFromFileReadsThemFromTheFilesPosition) {
    const AnimationFileBuilder builder = Animation(PictureKind::Bits24, 3);
    // Four bytes stand before the animation and the file is moved past them. A loader that went
    // back to the start would find no animation there.
    OpenFile file("lead" + builder.Bytes());
    file.file.Seek(4, QOR_SEEK_BEGIN);
    DAVMediaLoader loader;
    ASSERT_EQ(loader.LoadFromFile(&file.file, 0, 0), QOR_SUCCESS);
    ASSERT_EQ(loader.GetImageCount(), 3u);
    EXPECT_EQ(loader.GetImage(0)->BitsPerPixel, 32u);
    EXPECT_TRUE(SamePixels(loader.GetImage(2), builder.Shown()[2], 3));
}

TEST(DAVMediaLoaderMakerFiles, TheBudgetStopsTheFramesKept) {
    const AnimationFileBuilder builder = Animation(PictureKind::Bits24, 4);
    // 20 x 12 x 4 = 960 bytes. A budget of 1930 holds two images with 10 bytes to spare, while a
    // third would need 2880. A budget of 0 sets no limit, so all four are kept.
    const std::uint32_t oneImage = kWidth * kHeight * 4;
    struct Case {
        std::uint32_t budget, images;
    };
    for (const Case& c : {Case{2 * oneImage + 10, 2}, Case{0, 4}}) {
        SCOPED_TRACE(c.budget);
        OpenFile file(builder.Bytes());
        DAVMediaLoader loader;
        // Running out of budget is no error: the load succeeds with the frames that fit.
        ASSERT_EQ(loader.LoadFromFile(&file.file, 0, 32, c.budget), QOR_SUCCESS);
        EXPECT_EQ(loader.GetImageCount(), c.images);
    }
}

} // namespace
