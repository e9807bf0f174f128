// The image objects' writer and reader of the maker's files together: what is saved loads
// back, lossless pictures byte for byte and lossy ones above their floor, in either stored
// row order.
#include "codec/AnimationFileFixture.h"
#include "image/DAVImage.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr std::int32_t kWidth = 48, kHeight = 32;
constexpr std::uint32_t kTopRowFirst = 0x1;

// A smooth 32-bit picture with a square that moves with `step`.
DAVImageBuffer* Scene(int step) {
    DAVImageBuffer* image = CreateImageBuffer(ImageKindRGB, kWidth, kHeight, 32, 0);
    // Flipped before drawing, so the pixels are set through a reversed pitch and y = 0 is still
    // the top row of the scene.
    FlipImageBufferVertically(image);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            // The square is 10 x 12 and moves 3 columns a step: columns 4 to 13 at step 0, 22 to
            // 31 at step 6, well inside the 48.
            const bool inside = x >= 4 + 3 * step && x < 14 + 3 * step && y >= 8 && y < 20;
            // The sine term stays between 36 and 156 and y * 7 ends at 217, so both fit a byte. x
            // * 5 + y * 3 reaches 328 and is masked to keep it out of the next byte.
            const std::uint32_t value = inside ? 0x2050A0u
                                               : std::uint32_t(96 + 60 * std::sin(x * 0.2)) << 16 |
                                                     std::uint32_t(y * 7) << 8 |
                                                     std::uint32_t((x * 5 + y * 3) & 0xFF);
            SetImagePixel(image, x, y, value);
        }
    return image;
}

// Compares three of the four bytes in each pixel. It reads kWidth x kHeight pixels whatever the
// images' own sizes, so both must be 32-bit and at least that large.
double ColourPsnr(const DAVImageInfo* got, const DAVImageInfo* want) {
    double sum = 0;
    int count = 0;
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c, ++count) {
                const double d =
                    double(ImageRow(got, y)[4 * x + c]) - double(ImageRow(want, y)[4 * x + c]);
                sum += d * d;
            }
    // Equal pictures would divide by zero, so they get 99. That value cannot come from a real
    // difference: a single byte off by one among the 4608 gives about 84.8.
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

// Null and size are tested first because ColourPsnr checks neither. `want` must not be null.
bool SameColours(const DAVImageInfo* got, const DAVImageInfo* want) {
    return got && got->Width == want->Width && got->Height == want->Height &&
           ColourPsnr(got, want) == 99.0;
}

class RoundTrip : public codectest::StartedLibraryTest {
protected:
    void SetUp() override {
        StartedLibraryTest::SetUp();
        for (int step = 0; step < 7; ++step)
            ASSERT_EQ(saved.AddImage(Scene(step)), QOR_SUCCESS);
        // The last image is shown twice, so the frame count of 8 differs from the image count of 7
        // and neither can pass for the other.
        for (std::uint32_t index : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 6u})
            ASSERT_EQ(saved.AddFrame(index), QOR_SUCCESS);
        saved.SetTotalTime(800);
        saved.SetHotSpot(5, 9);
        ASSERT_EQ(saved.SetCurrentFrame(0), QOR_SUCCESS);
    }
    // Saved to memory and loaded back.
    QORRESULT SaveAndLoad(int mode, std::uint32_t flags, const HKOMAEncodeParameters* parameters) {
        // The file is gone when this returns, so the tests examine loaded pictures that can no
        // longer read from it.
        EMemoryFile file;
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_EQ(file.Create(0), QOR_SUCCESS);
        EXPECT_EQ(saved.SaveAnimationFile(&file, mode, flags, parameters), QOR_SUCCESS);
        // Saving leaves the position after the written data; loading has to start at the
        // beginning.
        file.Seek(0, QOR_SEEK_BEGIN);
        return loaded.LoadImageFile(&file, nullptr, nullptr);
    }
    DAVAnimation saved, loaded;
};

TEST_F(RoundTrip, LosslessAnimationsComeBackByteForByteInEitherRowOrder) {
    for (std::uint32_t flags : {0u, kTopRowFirst}) {
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(flags) + " mode " + std::to_string(mode));
            // The same object is loaded six times over, so each load must replace the earlier
            // images and frames. Appending would make the counts below grow.
            ASSERT_EQ(SaveAndLoad(mode, flags, nullptr), QOR_SUCCESS);
            ASSERT_EQ(loaded.GetImageCount(), saved.GetImageCount());
            for (std::uint32_t i = 0; i < saved.GetImageCount(); ++i)
                EXPECT_TRUE(SameColours(loaded.GetImage(i), saved.GetImage(i))) << i;
            ASSERT_EQ(loaded.GetFrameCount(), 8u);
            EXPECT_EQ(loaded.GetFrameImageIndex(7), 6u);
            EXPECT_EQ(loaded.GetTotalTime(), 800u);
            EXPECT_EQ(loaded.GetHotSpot().x, 5);
            EXPECT_EQ(loaded.GetHotSpot().y, 9);
        }
    }
}

// Half chroma blurs the square's coloured edges: the floor is the first correct run's, and
// the first frame is what the decoder alone makes of the first key frame.
TEST_F(RoundTrip, LossyAnimationsStayAboveTheirFloor) {
    // Default settings are enough: a non-null pointer is what selects lossy coding.
    const HKOMAEncodeParameters parameters;
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(saved.SaveAnimationFile(&file, 0, 0, &parameters), QOR_SUCCESS);
    file.Seek(0, QOR_SEEK_BEGIN);
    ASSERT_EQ(loaded.LoadImageFile(&file, nullptr, nullptr), QOR_SUCCESS);
    ASSERT_EQ(loaded.GetImageCount(), saved.GetImageCount());
    for (std::uint32_t i = 0; i < saved.GetImageCount(); ++i) {
        EXPECT_GT(ColourPsnr(loaded.GetImage(i), saved.GetImage(i)), 25.5) << i;
        // In their order: nearer their own picture than the one before.
        if (i > 0)
            EXPECT_GT(ColourPsnr(loaded.GetImage(i), saved.GetImage(i)),
                      ColourPsnr(loaded.GetImage(i), saved.GetImage(i - 1)) + 1.0)
                << i;
    }
    file.Seek(0, QOR_SEEK_BEGIN);
    // A still image object given an animation file takes its first picture, decoded without the
    // frames that follow, which makes it a reference for frame 0.
    DAVImage first;
    ASSERT_EQ(first.LoadImageFile(&file, nullptr, nullptr), QOR_SUCCESS);
    EXPECT_TRUE(SameColours(loaded.GetImage(0), first.GetImageInfo()));
}

TEST_F(RoundTrip, AStillLoadsBackByteForByte) {
    for (std::uint32_t flags : {0u, kTopRowFirst}) {
        SCOPED_TRACE(flags);
        DAVImage still;
        ASSERT_EQ(still.AttachImage(saved.GetImage(3)), QOR_SUCCESS);
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        // Null parameters keep the picture lossless, so an exact comparison is fair.
        ASSERT_EQ(still.SaveImageFile(&file, 1, flags, nullptr), QOR_SUCCESS);
        file.Seek(0, QOR_SEEK_BEGIN);
        DAVImage back;
        ASSERT_EQ(back.LoadImageFile(&file, nullptr, nullptr), QOR_SUCCESS);
        EXPECT_TRUE(SameColours(back.GetImageInfo(), saved.GetImage(3)));
    }
}

} // namespace
