#include "image/ImageBufferPtr.h"
#include "image/PixelTestSupport.h"
#include "StereoPairTestSupport.h"
#include "display/EAnaglyphView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::Pair;

// Blue, green and red in the bytes of a 32-bit pixel, the fourth byte marked.
constexpr std::uint32_t Bgr(std::uint32_t blue, std::uint32_t green, std::uint32_t red) {
    return 0xA5000000 | red << 16 | green << 8 | blue;
}

BufferPtr Solid(std::int32_t width, std::int32_t height, std::uint32_t colour,
                std::uint32_t bits = 32) {
    BufferPtr image = imagetest::Create(ImageKindRGB, width, height, bits);
    imagetest::FillPixels(image.get(), colour);
    return image;
}

// The viewer's paint: the source size set again, the pair copied, then mixed.
std::vector<std::uint32_t> Paint(EAnaglyphView& view, Pair& pair, bool swap = false) {
    StereoImageDesc* eyes[2] = {pair.pointers[swap ? 1 : 0], pair.pointers[swap ? 0 : 1]};
    EXPECT_EQ(view.SetSourceView(0, 0, pair.images[0]->Width, pair.images[0]->Height, 2), 0);
    EXPECT_EQ(view.DrawBuffer(0, 0, 0, eyes, 2), 0);
    EXPECT_EQ(view.PrepareView(), 0);
    return imagetest::Pixels(view.GetOutputImage());
}

// The examples' right-eye (A) and left-eye (B) pixels.
constexpr std::uint32_t kRight = Bgr(10, 20, 30);
constexpr std::uint32_t kLeft = Bgr(100, 50, 201);

} // namespace

TEST(EAnaglyphView, MixesEachMethodIntoTheColourBytesOnly) {
    struct Case {
        int method;
        std::uint32_t right, left, expected;
    } cases[] = {
        {0, kRight, kLeft, Bgr(10, 20, 138)},
        {1, kRight, kLeft, Bgr(15, 20, 138)},
        {2, kRight, kLeft, Bgr(20, 20, 100)},
        // Sums past a byte do not wrap.
        {0, Bgr(255, 255, 255), Bgr(255, 255, 255), Bgr(255, 255, 255)},
        {1, Bgr(255, 255, 255), Bgr(255, 255, 255), Bgr(255, 255, 255)},
        {2, Bgr(255, 255, 255), Bgr(255, 255, 255), Bgr(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EAnaglyphView view(nullptr, c.method);
        ASSERT_EQ(view.SetSourceView(0, 0, 3, 2, 2), 0);
        Pair pair(Solid(3, 2, c.right), Solid(3, 2, c.left));
        imagetest::FillPixels(view.GetOutputImage(), 0x5A000000);
        // The viewer's road: copies of the eyes, mixed by PrepareView.
        ASSERT_EQ(view.DrawBuffer(0, 0, 0, pair.pointers, 2), 0);
        ASSERT_EQ(view.PrepareView(), 0);
        const std::uint32_t mixed = (c.expected & 0x00FFFFFF) | 0x5A000000;
        EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()), std::vector<std::uint32_t>(6, mixed));

        // The whole frame straight into the output gives the same.
        imagetest::FillPixels(view.GetOutputImage(), 0x5A000000);
        ASSERT_EQ(view.DrawBuffer(1, 0, 0, pair.pointers, 2), 0);
        EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()), std::vector<std::uint32_t>(6, mixed));
    }
}

TEST(EAnaglyphView, MixesThreeBytePixelsAndRefusesNarrowerOnes) {
    EAnaglyphView view(nullptr, 0);
    BufferPtr out = Solid(5, 1, 0, 24), right = Solid(5, 1, kRight, 24),
              left = Solid(5, 1, kLeft, 24);
    ASSERT_EQ(view.MixRows(out.get(), right.get(), left.get()), 0);
    EXPECT_EQ(imagetest::Pixels(out.get()),
              std::vector<std::uint32_t>(5, Bgr(10, 20, 138) & 0x00FFFFFF));

    // 16-bit pixels would have a neighbour's byte overwritten.
    BufferPtr out16 = Solid(5, 1, 0, 16), right16 = Solid(5, 1, 0, 16), left16 = Solid(5, 1, 0, 16);
    EXPECT_EQ(view.MixRows(out16.get(), right16.get(), left16.get()), 1);
    EXPECT_EQ(view.MixRows(out.get(), right.get(), nullptr), 5);
    BufferPtr wider = Solid(6, 1, 0, 24);
    EXPECT_EQ(view.MixRows(out.get(), wider.get(), left.get()), 1);
}

TEST(EAnaglyphView, UnknownMethodLeavesTheOutputUnchanged) {
    for (int method : {3, -1}) {
        EAnaglyphView view(nullptr, method);
        view.SetSourceView(0, 0, 2, 2, 2);
        imagetest::FillPixels(view.GetOutputImage(), 0x01020304);
        Pair pair(Solid(2, 2, kRight), Solid(2, 2, kLeft));
        ASSERT_EQ(view.DrawBuffer(0, 0, 0, pair.pointers, 2), 0);
        EXPECT_EQ(view.PrepareView(), 1);
        EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()),
                  std::vector<std::uint32_t>(4, 0x01020304));
    }
}

TEST(EAnaglyphView, PrepareMixesOnlyTheChangedRectangleOnce) {
    EAnaglyphView view(nullptr, 0);
    view.SetSourceView(0, 0, 4, 3, 2);
    imagetest::FillPixels(view.GetOutputImage(), 0);
    // A 2 x 2 pair at (3, 1) reaches past the right edge: only column 3, rows 1-2 change.
    Pair pair(Solid(2, 2, kRight), Solid(2, 2, kLeft));
    ASSERT_EQ(view.DrawBuffer(0, 3, 1, pair.pointers, 2), 0);
    ASSERT_EQ(view.PrepareView(), 0);
    const std::uint32_t mixed = Bgr(10, 20, 138) & 0x00FFFFFF;
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(GetImagePixel(view.GetOutputImage(), x, y), x == 3 && y >= 1 ? mixed : 0u)
                << x << "," << y;

    // Consumed: a second PrepareView mixes nothing.
    imagetest::FillPixels(view.GetOutputImage(), 0);
    ASSERT_EQ(view.PrepareView(), 0);
    EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()), std::vector<std::uint32_t>(12, 0));

    // Entirely outside the images: an empty rectangle, which PrepareView refuses.
    ASSERT_EQ(view.DrawBuffer(0, 4, 0, pair.pointers, 2), 0);
    EXPECT_EQ(view.PrepareView(), 1);
}

TEST(EAnaglyphView, SingleImageIsShownUnmixedAndSurvivesPrepare) {
    EAnaglyphView view(nullptr, 0);
    view.SetSourceView(0, 0, 2, 2, 1);
    BufferPtr image = Solid(2, 2, kLeft);
    StereoImageDesc desc;
    desc.Assign(image.get());
    StereoImageDesc* pointers[] = {&desc};
    ASSERT_EQ(view.DrawBuffer(0, 0, 0, pointers, 1), 0);
    ASSERT_EQ(view.PrepareView(), 0);
    EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()), std::vector<std::uint32_t>(4, kLeft));
}

TEST(EAnaglyphView, AnswersWithoutImagesWindowOrGoodDescriptors) {
    EAnaglyphView view(nullptr, 0);
    Pair pair(Solid(2, 2, kRight), Solid(2, 2, kLeft));
    EXPECT_EQ(view.DrawBuffer(0, 0, 0, pair.pointers, 1), 5);
    EXPECT_EQ(view.Present(0), 5);
    view.SetSourceView(0, 0, 2, 2, 2);
    EXPECT_EQ(view.DrawBuffer(0, 0, 0, pair.pointers, 3), 2);
    StereoImageDesc* withNull[] = {&pair.desc[0], nullptr};
    EXPECT_EQ(view.DrawBuffer(0, 0, 0, withNull, 2), 2);
    StereoImageDesc empty{};
    StereoImageDesc* withEmpty[] = {&pair.desc[0], &empty};
    EXPECT_EQ(view.DrawBuffer(0, 0, 0, withEmpty, 2), 2);
    EXPECT_EQ(view.Present(0), 5); // still no window
}

TEST(EAnaglyphView, CreatedThroughItsTableAndListedWithTheDrawDevice) {
    DAVDrawImage device;
    IDovrelTable* table = CreateAnaglyphView(&device, 2);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(IsAnaglyphViewAvailable());
    EXPECT_EQ(table->IsFullScreenView(table), 0);
    EXPECT_EQ(table->GetViewCapabilities(table), 1);
    EXPECT_EQ(table->SetSourceView(table, 0, 0, 2, 2, 2), 0);
    Pair pair(Solid(2, 2, kRight), Solid(2, 2, kLeft));
    EXPECT_EQ(table->DrawBuffer(table, 3, 0, 0, pair.pointers, 2), 0);
    auto* view = static_cast<EAnaglyphView*>(IDovrel::GetTable(table));
    EXPECT_EQ(GetImagePixel(view->GetOutputImage(), 1, 1), Bgr(20, 20, 100) & 0x00FFFFFF);
    device.NotifyReleaseSurfaces(); // reaches the listed view without harm
    table->Release(table);
    device.NotifyReleaseSurfaces(); // no longer listed
}

TEST(EAnaglyphView, MixPathsAgreeOnRandomPixels) {
    std::mt19937 random(19);
    for (const std::int32_t width : {1, 3, 4, 7, 17, 64}) {
        BufferPtr right = imagetest::Noise(width, 3, random),
                  left = imagetest::Noise(width, 3, random);
        BufferPtr before = imagetest::Noise(width, 3, random);
        for (int method = 0; method < 3; ++method) {
            EAnaglyphView view(nullptr, method);
            std::vector<std::uint32_t> expected;
            for (std::int32_t y = 0; y < 3; ++y)
                for (std::int32_t x = 0; x < width; ++x) {
                    const std::uint32_t a = GetImagePixel(right.get(), x, y);
                    const std::uint32_t b = GetImagePixel(left.get(), x, y);
                    const auto byte = [](std::uint32_t p, int i) {
                        return static_cast<std::uint8_t>(p >> (8 * i));
                    };
                    std::uint32_t blue = byte(a, 0), green = byte(a, 1);
                    std::uint32_t red =
                        AnaglyphAverage(AnaglyphAverage(byte(b, 0), byte(b, 1)), byte(b, 2));
                    if (method == 1)
                        blue = AnaglyphAverage(byte(a, 1), byte(a, 0));
                    if (method == 2) {
                        blue = green =
                            AnaglyphAverage(AnaglyphAverage(byte(a, 0), byte(a, 2)), byte(a, 1));
                        red = AnaglyphAverage(AnaglyphAverage(byte(b, 0), byte(b, 2)), byte(b, 1));
                    }
                    expected.push_back((GetImagePixel(before.get(), x, y) & 0xFF000000) |
                                       red << 16 | green << 8 | blue);
                }
            kmwtest::ForEachProcessorWord([&](int word) {
                SCOPED_TRACE(testing::Message()
                             << "width " << width << " method " << method << " word " << word);
                BufferPtr out = imagetest::Create(ImageKindRGB, width, 3, 32);
                for (std::int32_t y = 0; y < 3; ++y)
                    for (std::int32_t x = 0; x < width; ++x)
                        SetImagePixel(out.get(), x, y, GetImagePixel(before.get(), x, y));
                ASSERT_EQ(view.MixRows(out.get(), right.get(), left.get()), 0);
                EXPECT_EQ(imagetest::Pixels(out.get()), expected);
            });
        }
    }
}

// A view painted again and again shows what a new view shows: the same picture, another
// one, the swap, pixels written through the view's images, and images kept blank by
// SetSourceView of the same size.
TEST(EAnaglyphView, RepaintMatchesANewViewAndSeesEveryChange) {
    std::mt19937 random(3);
    Pair first(imagetest::Noise(9, 5, random), imagetest::Noise(9, 5, random));
    Pair second(imagetest::Noise(9, 5, random), imagetest::Noise(9, 5, random));
    // What a view that keeps nothing makes: a new one each time.
    const auto fresh = [](Pair& pair, bool swap = false) {
        EAnaglyphView view(nullptr, 0);
        return Paint(view, pair, swap);
    };
    kmwtest::ForEachProcessorWord([&](int word) {
        SCOPED_TRACE(word);
        EAnaglyphView view(nullptr, 0);
        EXPECT_EQ(Paint(view, first), fresh(first));
        EXPECT_EQ(Paint(view, first), fresh(first));
        EXPECT_EQ(Paint(view, second), fresh(second));
        EXPECT_EQ(Paint(view, second, true), fresh(second, true));
        EXPECT_EQ(Paint(view, first), fresh(first));

        // Pixels written into the output are painted over.
        imagetest::FillPixels(view.GetOutputImage(), 0x11223344);
        EXPECT_EQ(Paint(view, first), fresh(first));
        // And into an eye image.
        imagetest::FillPixels(view.GetEyeImage(1), 0x11223344);
        EXPECT_EQ(Paint(view, first), fresh(first));

        // The same size set again gives images as new: a single picture over part of them
        // leaves the rest black with a zero fourth byte.
        Pair small(Solid(4, 2, kRight), Solid(4, 2, kLeft));
        ASSERT_EQ(view.SetSourceView(0, 0, 9, 5, 2), 0);
        StereoImageDesc* one[] = {small.pointers[0]};
        ASSERT_EQ(view.DrawBuffer(0, 2, 1, one, 1), 0);
        for (std::int32_t y = 0; y < 5; ++y)
            for (std::int32_t x = 0; x < 9; ++x)
                EXPECT_EQ(GetImagePixel(view.GetOutputImage(), x, y),
                          x >= 2 && x < 6 && y >= 1 && y < 3 ? kRight : 0u)
                    << x << "," << y;
        // A pair over part of new images mixes with black around it.
        ASSERT_EQ(view.SetSourceView(0, 0, 9, 5, 2), 0);
        ASSERT_EQ(view.DrawBuffer(0, 2, 1, small.pointers, 2), 0);
        ASSERT_EQ(view.PrepareView(), 0);
        EXPECT_EQ(GetImagePixel(view.GetOutputImage(), 0, 0), 0u);
        EXPECT_EQ(GetImagePixel(view.GetOutputImage(), 3, 2), Bgr(10, 20, 138) & 0x00FFFFFF);
    });
}

// A client such as a sprite layer draws new pixels into the same buffers every frame and
// hands the same descriptors again: each paint shows that frame's pixels.
TEST(EAnaglyphView, SameDescriptorsWithNewPixelsAreCopiedAgain) {
    std::mt19937 random(23);
    Pair pair(imagetest::Noise(9, 5, random), imagetest::Noise(9, 5, random));
    kmwtest::ForEachProcessorWord([&](int word) {
        SCOPED_TRACE(word);
        EAnaglyphView view(nullptr, 0);
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            imagetest::FillNoise(pair.images[frame & 1].get(), random);
            if (frame == 2)
                imagetest::FillNoise(pair.images[0].get(), random);
            EAnaglyphView fresh(nullptr, 0);
            EXPECT_EQ(Paint(view, pair), Paint(fresh, pair));
        }
        // Without SetSourceView between the frames too.
        imagetest::FillNoise(pair.images[1].get(), random);
        ASSERT_EQ(view.DrawBuffer(0, 0, 0, pair.pointers, 2), 0);
        ASSERT_EQ(view.PrepareView(), 0);
        EAnaglyphView fresh(nullptr, 0);
        EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()), Paint(fresh, pair));
    });
}
