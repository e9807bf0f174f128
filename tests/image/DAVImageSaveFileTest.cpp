/*
 * Checks what the image and animation objects write, by taking the saved file apart instead of
 * loading it back through them. A scene is drawn, saved to a memory file, and parsed by Written
 * into headers and stream records; DecodeFrames then turns the records into pictures in stored row
 * order. Lossless pictures must match in their colour bytes, lossy ones must stay above 30 dB. The
 * library has to be initialised before a lossy save, which the fixtures see to.
 */
#include "ImageBufferPtr.h"
#include "codec/AnimationFileSupport.h"
#include "codec/HKOTagInfo.h"
#include "image/DAVImage.h"
#include "runtime/EMemoryFile.h"
#include "runtime/KMWLibrary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace animationtest;

namespace {

// Scene counts on this size: x * 5 + y ends at 218, y * 9 at 207 and x * 6 at 234, so no colour
// runs over into the next byte. A larger picture would need other factors.
constexpr std::int32_t kWidth = 40, kHeight = 24;
constexpr std::uint32_t kTopRowFirst = 0x1;

// A smooth 32-bit picture (fourth bytes 0) with a square at `square`.
DAVImageBuffer* Scene(int square) {
    DAVImageBuffer* image = CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const bool inside = x >= square && x < square + 8 && y >= 6 && y < 14;
            const std::uint32_t value = inside
                                            ? 0x203040u
                                            : std::uint32_t(x * 5 + y) << 16 |
                                                  std::uint32_t(y * 9) << 8 | std::uint32_t(x * 6);
            SetImagePixel(image, x, y, value);
        }
    return image;
}

// Row `y` of the decoded picture against row `imageRow` of the image, colour bytes only.
bool SameRow(const Picture& decoded, int y, const DAVImageInfo& image, int imageRow) {
    const std::uint8_t* row =
        decoded.pixels.data() + std::size_t(y) * std::size_t(decoded.RowBytes());
    for (int x = 0; x < image.Width; ++x)
        if (std::memcmp(row + 4 * x, ImageRow(&image, imageRow) + 4 * x, 3) != 0)
            return false;
    return true;
}

// Decoded in the stored order: row 0 is the first row the file codes.
bool SamePicture(const Picture& decoded, const DAVImageInfo& image, bool bottomRowFirst) {
    // With 24 rows stored bottom first, decoded row 0 is compared with image row 23.
    for (int y = 0; y < image.Height; ++y)
        if (!SameRow(decoded, y, image, bottomRowFirst ? image.Height - 1 - y : y))
            return false;
    return true;
}

WrittenFile Written(EMemoryFile& file) {
    return ReadWrittenFile(FileBytes(file));
}

// The text is UTF-16 behind an FF FE mark. A missing record, one under two bytes or another mark
// gives an empty string, so callers check for that before parsing. An odd last byte is dropped by
// the division.
std::u16string DescriptionText(const WrittenFile& file) {
    const Record* record = file.HeaderRecord(HKO_RECORD_DESCRIPTION);
    if (!record || record->data.size() < 2 || record->data[0] != 0xFF || record->data[1] != 0xFE)
        return {};
    std::u16string text((record->data.size() - 2) / 2, u'\0');
    // Copied as bytes because the record gives no alignment for char16_t; the units come out right
    // on a little-endian machine.
    std::memcpy(text.data(), record->data.data() + 2, text.size() * 2);
    return text;
}

// Lossy pictures take the cosine tables the library computes when it starts.
class SavedImage : public kmwtest::ClosedLibraryTest {
protected:
    void SetUp() override {
        ClosedLibraryTest::SetUp();
        // Runs after the base class's SetUp, so that the library is started from the state which
        // that leaves behind.
        kmwInitializeLibrary();
    }
};

// Adds three images but no frames, so a test that wants a frame sequence adds its own. The shared
// file takes one save; a test that saves repeatedly creates a fresh file each time.
class SavedAnimation : public SavedImage {
protected:
    void SetUp() override {
        SavedImage::SetUp();
        for (int square : {2, 7, 12})
            ASSERT_EQ(animation.AddImage(Scene(square)), QOR_SUCCESS);
        ASSERT_EQ(animation.SetCurrentFrame(0), QOR_SUCCESS);
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    }
    DAVAnimation animation;
    EMemoryFile file;
};

} // namespace

// Image objects hold the top row in row 0; the file codes the bottom row first unless bit 0
// asks for the top row first, which a negative height says.
TEST_F(SavedImage, RowOrderFollowsFlagBitZero) {
    for (const std::uint32_t flags : {0u, kTopRowFirst}) {
        SCOPED_TRACE(flags);
        DAVImage image;
        ASSERT_EQ(image.AttachImage(Scene(5)), QOR_SUCCESS);
        // A copy of the fields taken before saving. It shows afterwards that the object was left
        // unturned, and its Pixels still leads to the scene for the comparison with the decoded
        // rows.
        const DAVImageInfo before = *image.GetImageInfo();
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        ASSERT_EQ(image.SaveImageFile(&file, 0, flags, nullptr), QOR_SUCCESS);
        EXPECT_EQ(image.GetImageInfo()->Pixels, before.Pixels);
        EXPECT_EQ(image.GetImageInfo()->Pitch, before.Pitch);
        const WrittenFile written = Written(file);
        EXPECT_EQ(std::string(written.container.Title), "Varok Rasterized Image");
        EXPECT_EQ(written.StreamOrder(), "ImageFrm");
        EXPECT_EQ(written.fileHeader.FrameCount, 1u);
        EXPECT_EQ(written.fileHeader.KeyFrameInterval, 1u);
        // The sign alone carries the row order; the magnitude is 24 either way.
        EXPECT_EQ(written.info.Height, flags ? -kHeight : kHeight);
        const std::vector<Picture> decoded =
            DecodeFrames(written, flags ? HKOMA_DECODE_ORIENTATION : 0);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_TRUE(SamePicture(decoded[0], before, flags == 0));
        // The attached scene is released by the test itself, and last, because `before` points
        // into the same pixels.
        ReleaseImageBuffer(image.GetImageInfo());
    }
}

TEST_F(SavedImage, ModeChoosesTheEntropyCoder) {
    struct Case {
        int mode;
        std::uint32_t version;
        std::int32_t architecture;
    };
    // Mode 0 goes with the plain codec version, while modes 1 and 2 share the entropy version and
    // are told apart by the architecture field.
    const Case cases[] = {{0, HKO_CODEC_VERSION, HKO_ARCHITECTURE_GAMMA},
                          {1, HKO_CODEC_VERSION_ENTROPY, HKO_ARCHITECTURE_HUFFMAN},
                          {2, HKO_CODEC_VERSION_ENTROPY, HKO_ARCHITECTURE_ARITHMETIC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DAVImage image;
        // The picture is left undrawn, since the headers are what is compared and decoding need
        // only yield one frame.
        image.CreateImage(ImageKindRGB, kWidth, kHeight, 24, 0);
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        ASSERT_EQ(image.SaveImageFile(&file, c.mode, 0, nullptr), QOR_SUCCESS);
        const WrittenFile written = Written(file);
        EXPECT_EQ(written.info.Version, c.version);
        EXPECT_EQ(written.info.Architecture, c.architecture);
        EXPECT_EQ(written.info.Transformation, HKO_TRANSFORM_LOSSLESS);
        EXPECT_EQ(written.info.BitsPerPixel, 24u);
        EXPECT_EQ(written.info.BlockDegree, 3u);
        EXPECT_EQ(DecodeFrames(written).size(), 1u);
    }
}

TEST_F(SavedImage, IndexedImageWritesItsPaletteFirst) {
    DAVImage image;
    DAVImageInfo* buffer =
        image.CreateImage(ImageKindRGB | ImageFlagIndexed, kWidth, kHeight, 8, 0);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(buffer->Palette, nullptr);
    // Every entry gets a different value, so a palette written in the wrong order is caught.
    for (std::uint32_t i = 0; i < buffer->PaletteEntries; ++i)
        buffer->Palette[i] = i * 0x010203u;
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            SetImagePixel(buffer, x, y, std::uint32_t(x * 3 + y));
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(image.SaveImageFile(&file, 1, 0, nullptr), QOR_SUCCESS);
    const WrittenFile written = Written(file);
    EXPECT_EQ(written.StreamOrder(), "Palette  ImageFrm");
    // The length is asserted before the comparison, which would otherwise read past a short
    // record. An entry takes four bytes.
    ASSERT_EQ(written.stream[0].data.size(), buffer->PaletteEntries * 4);
    EXPECT_EQ(
        std::memcmp(written.stream[0].data.data(), buffer->Palette, buffer->PaletteEntries * 4), 0);
    EXPECT_EQ(written.fileHeader.ContentFlags, HKO_CONTENT_IMAGE_INFO | HKO_CONTENT_PALETTE);
    const std::vector<Picture> decoded = DecodeFrames(written);
    ASSERT_EQ(decoded.size(), 1u);
    // One byte a pixel, so kWidth bytes are the whole visible row. The indices are compared
    // exactly, bottom row first.
    for (std::int32_t y = 0; y < kHeight; ++y)
        EXPECT_EQ(std::memcmp(decoded[0].pixels.data() + std::size_t(y) * decoded[0].RowBytes(),
                              ImageRow(buffer, kHeight - 1 - y), kWidth),
                  0)
            << y;
}

TEST_F(SavedImage, ParametersMakeALossyLappedPicture) {
    DAVImage image;
    ASSERT_EQ(image.AttachImage(Scene(5)), QOR_SUCCESS);
    const HKOMAEncodeParameters parameters;
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(image.SaveImageFile(&file, 2, 0, &parameters), QOR_SUCCESS);
    const WrittenFile written = Written(file);
    EXPECT_EQ(written.info.Transformation, HKO_TRANSFORM_LAPPED);
    // Mode 2 was asked for, which gives arithmetic coding in a lossless save, but with parameters
    // the file uses gamma coding: the parameters outrank the mode.
    EXPECT_EQ(written.info.Architecture, HKO_ARCHITECTURE_GAMMA);
    EXPECT_EQ(written.info.Sampling, HKO_SAMPLING_QUARTER);
    const std::vector<Picture> decoded = DecodeFrames(written);
    ASSERT_EQ(decoded.size(), 1u);
    // Built in the stored order, bottom row first, so that it lines up with the decoded picture
    // row by row.
    Picture expected = BlankPicture(written.info);
    for (std::int32_t y = 0; y < kHeight; ++y)
        std::memcpy(expected.pixels.data() + std::size_t(y) * expected.RowBytes(),
                    ImageRow(image.GetImageInfo(), kHeight - 1 - y), kWidth * 4);
    EXPECT_GT(Psnr(decoded[0], expected, 3), 30.0);
    ReleaseImageBuffer(image.GetImageInfo());
}

TEST_F(SavedImage, NothingToSaveFails) {
    DAVImage image;
    DAVAnimation animation;
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    // The file is ready for writing, so the failure comes from the objects holding no picture.
    EXPECT_EQ(image.SaveImageFile(&file, 0, 0, nullptr), QOR_FAILURE);
    EXPECT_EQ(animation.SaveAnimationFile(&file, 0, 0, nullptr), QOR_FAILURE);
}

TEST_F(SavedAnimation, EveryImageIsAFrameInListOrder) {
    animation.SetTotalTime(900);
    ASSERT_EQ(animation.SaveAnimationFile(&file, 1, 0, nullptr), QOR_SUCCESS);
    const WrittenFile written = Written(file);
    // An animation saved without parameters writes 0 here, where a single image writes 1.
    EXPECT_EQ(written.fileHeader.KeyFrameInterval, 0u);
    EXPECT_EQ(written.fileHeader.PlayTime, 900u);
    // No frame sequence: no table, and the count is the images'.
    EXPECT_EQ(written.HeaderRecord(HKO_RECORD_SEQUENCE), nullptr);
    EXPECT_EQ(written.fileHeader.FrameCount, 3u);
    EXPECT_EQ(written.stream.size(), 3u);
    const std::vector<Picture> decoded = DecodeFrames(written);
    ASSERT_EQ(decoded.size(), 3u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_TRUE(SamePicture(decoded[i], *animation.GetImage(i), true)) << i;
}

TEST_F(SavedAnimation, FrameSequenceIsRunLengthCoded) {
    for (std::uint32_t index : {0u, 0u, 1u, 2u, 2u, 2u, 0u})
        ASSERT_EQ(animation.AddFrame(index), QOR_SUCCESS);
    ASSERT_EQ(animation.SaveAnimationFile(&file, 0, 0, nullptr), QOR_SUCCESS);
    const WrittenFile written = Written(file);
    const Record* sequence = written.HeaderRecord(HKO_RECORD_SEQUENCE);
    ASSERT_NE(sequence, nullptr);
    // The seven frames 0 0 1 2 2 2 0 make four runs of index and length. The later 0 gets an entry
    // of its own and is not added to the first run.
    const HKOSequenceEntry expected[] = {{0, 2}, {1, 1}, {2, 3}, {0, 1}};
    ASSERT_EQ(sequence->data.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(sequence->data.data(), expected, sizeof expected), 0);
    // With a sequence present the count is that of its runs, 4, and neither the 7 frames played
    // nor the 3 images. The stream still holds each image once.
    EXPECT_EQ(written.fileHeader.FrameCount, 4u);
    EXPECT_EQ(written.stream.size(), 3u);
}

TEST_F(SavedAnimation, DescriptionCarriesHotSpotResolutionAndReferenceName) {
    struct Case {
        std::int32_t x, y, resolution;
        const char16_t* reference;
    };
    const Case cases[] = {{12, -3, 7250, u"base.hko"}, {0, 0, 7200, u""}, {-40, 9, 9600, u"b"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        // The animation keeps its settings between cases, so all three are set each time;
        // otherwise the empty name of the second case would still be base.hko.
        animation.SetHotSpot(c.x, c.y);
        animation.SetResolution(c.resolution);
        animation.GetReferenceFile() = c.reference;
        EMemoryFile saved;
        ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
        ASSERT_EQ(animation.SaveAnimationFile(&saved, 0, 0, nullptr), QOR_SUCCESS);
        const std::u16string text = DescriptionText(Written(saved));
        ASSERT_FALSE(text.empty());
        HKOTagInfo tags;
        tags.ParseTagText(text.c_str());
        EXPECT_EQ(tags.GetHotSpot().x, c.x);
        EXPECT_EQ(tags.GetHotSpot().y, c.y);
        EXPECT_EQ(tags.GetResolution(), c.resolution);
        const char16_t* reference = tags.GetTagContents(HKO_TAG_REFERENCE_FILE);
        // An empty name writes no tag at all, so the lookup gives null and not an empty string.
        if (*c.reference) {
            ASSERT_NE(reference, nullptr);
            EXPECT_EQ(std::u16string(reference), c.reference);
        } else {
            EXPECT_EQ(reference, nullptr);
        }
    }
}

TEST_F(SavedAnimation, ParametersMakeLossyDifferenceFrames) {
    const HKOMAEncodeParameters parameters;
    ASSERT_EQ(animation.SaveAnimationFile(&file, 0, 0, &parameters), QOR_SUCCESS);
    const WrittenFile written = Written(file);
    // Lossy animations use the block transform, where a lossy still uses the lapped one.
    EXPECT_EQ(written.info.Transformation, HKO_TRANSFORM_BLOCK);
    EXPECT_EQ(written.info.Sampling, HKO_SAMPLING_QUARTER);
    const std::vector<Picture> decoded = DecodeFrames(written);
    ASSERT_EQ(decoded.size(), 3u);
    // Each frame is measured against its own image, so an error carried from one difference frame
    // to the next would pull the later values down.
    for (unsigned i = 0; i < 3; ++i) {
        Picture expected = BlankPicture(written.info);
        const DAVImageInfo* image = animation.GetImage(i);
        for (std::int32_t y = 0; y < kHeight; ++y)
            std::memcpy(expected.pixels.data() + std::size_t(y) * expected.RowBytes(),
                        ImageRow(image, kHeight - 1 - y), kWidth * 4);
        EXPECT_GT(Psnr(decoded[i], expected, 3), 30.0) << i;
    }
}

TEST_F(SavedAnimation, ImagesOfAnotherSizeFail) {
    // One row short. The list accepts the image, and the mismatch is reported when the animation
    // is saved, so callers must check that result too.
    ASSERT_EQ(animation.AddImage(CreateImageBuffer(ImageKindRGB, kWidth, kHeight - 1, 32, 0)),
              QOR_SUCCESS);
    EXPECT_EQ(animation.SaveAnimationFile(&file, 0, 0, nullptr), QOR_FAILURE);
}
