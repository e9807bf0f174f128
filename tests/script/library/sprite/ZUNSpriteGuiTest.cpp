// A script Sprite in a window sprite host on an X screen (Xvfb when there is no display):
// its picture child passes through an inverting tone filter and a half-open alpha mask, and
// the screen shows the inverted colour where the mask holds and the host's background where
// it lets through.
#include "../LibraryTestSupport.h"
#include "image/DAVImageFormat.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/HostWindowSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

constexpr std::uint32_t kBackground = 0x00C800, kPicture = 0x2040D0, kInverted = 0xDFBF2F;
constexpr int kWidth = 80, kHeight = 60;
constexpr std::int32_t kSpriteWidth = 40, kSpriteHeight = 20;
constexpr POINT kWindowAt{140, 100};

// The library stays open across the suite, as the other library tests keep it.
class SpriteGui : public spritetest::BasicHostWindowTest<librarytest::LibraryTest> {
protected:
    SpriteGui() : BasicHostWindowTest(kBackground) {}
};

TEST_F(SpriteGui, TheFilteredAndMaskedSpriteShowsOnScreen) {
    ZUNToneFilter inverse;
    inverse.MakeGeneralTone(256, 1, 256, 1, 256, 1, 0, 0, 0);
    // The left half of the mask lets everything through, the right half holds.
    DAVImageBuffer* mask = CreateImageBuffer(ImageKindGrey, kSpriteWidth, kSpriteHeight, 8, 0);
    ASSERT_NE(mask, nullptr);
    for (std::int32_t y = 0; y < kSpriteHeight; ++y)
        for (std::int32_t x = 0; x < kSpriteWidth; ++x)
            SetImagePixel(mask, x, y, x < kSpriteWidth / 2 ? 0 : 255);

    ASSERT_NE(host->CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0), nullptr);
    // Rows from the top, as the screen is read.
    FlipImageBufferVertically(host->GetImageInfo());
    auto* sprite = new ZUNSprite;
    sprite->SetBackColor(0xFF000000, true);
    sprite->AttachAlphaImage(mask, 100);
    auto* picture = new EImageSprite;
    FillImageBuffer(picture->CreateImage(ImageKindRGB, kSpriteWidth, kSpriteHeight, 32, 0),
                    0xFF000000 | kPicture);
    picture->SetVisible(true);
    sprite->AddSprite(0, picture);
    sprite->AttachToneFilterObject(&inverse);
    sprite->SetSpriteTransparency(128);
    sprite->MovePosition(20, 30);
    sprite->SetVisible(true);
    host->AddSprite(0, sprite);
    // Untransformed, the image's top-left pixel lands on the record's origin.
    const SpriteDrawRecord& record = sprite->GetDrawRecord();
    ASSERT_EQ(record.Matrix, nullptr);
    const RECT area{record.X >> 16, record.Y >> 16, (record.X >> 16) + kSpriteWidth - 1,
                    (record.Y >> 16) + kSpriteHeight - 1};
    ASSERT_GE(area.left, 0);
    ASSERT_LT(area.right, kWidth);

    std::vector<std::uint32_t> expected(std::size_t{kWidth} * kHeight, kBackground);
    for (std::int32_t y = area.top; y <= area.bottom; ++y)
        for (std::int32_t x = area.left + kSpriteWidth / 2; x <= area.right; ++x)
            expected[std::size_t(y) * kWidth + std::size_t(x)] = kInverted;
    Open(kWindowAt, kWidth, kHeight);
    host->UpdateRect(nullptr);
    host->Refresh();
    const std::vector<std::uint32_t> screen =
        spritetest::SettledScreen(Handle(), kWidth, kHeight, expected);
    ASSERT_GT(std::set<std::uint32_t>(screen.begin(), screen.end()).size(), 1u)
        << "the screen shows more than one colour";
    EXPECT_EQ(screen, expected);

    host->DetachSprite(sprite);
    delete sprite;
    ReleaseImageBuffer(mask);
}

} // namespace
