#include "image/ImageBufferPtr.h"
#include "image/PixelTestSupport.h"
#include "StereoPairTestSupport.h"
#include "display/EInterleavedView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Edges = EInterleavedView::Edges;
using imagetest::BufferPtr;
using imagetest::Pair;

constexpr std::uint32_t kOpaque = 0xFF000000;

// Every pixel tells its eye, row and column.
std::uint32_t Numbered(int eye, std::int32_t x, std::int32_t y) {
    return kOpaque | static_cast<std::uint32_t>(eye) << 22 | static_cast<std::uint32_t>(y) << 11 |
           static_cast<std::uint32_t>(x);
}

BufferPtr NumberedEye(int eye, std::int32_t width, std::int32_t height) {
    BufferPtr image = imagetest::Create(ImageKindRGB, width, height, 32);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            SetImagePixel(image.get(), x, y, Numbered(eye, x, y));
    return image;
}

BufferPtr Solid(std::int32_t width, std::int32_t height, std::uint32_t colour) {
    BufferPtr image = imagetest::Create(ImageKindRGB, width, height, 32);
    imagetest::FillPixels(image.get(), colour);
    return image;
}

// A view with eyes and output of these sizes, the destination at (x, y).
void Size(EInterleavedView& view, std::int32_t eyeWidth, std::int32_t eyeHeight,
          std::int32_t outWidth, std::int32_t outHeight, int x = 0, int y = 0) {
    ASSERT_EQ(view.SetSourceView(0, 0, eyeWidth, eyeHeight, 2), 0);
    ASSERT_EQ(view.SetDestinationRect(x, y, outWidth, outHeight), 0);
    ASSERT_NE(view.GetOutputImage(), nullptr);
    ASSERT_NE(view.GetEyeImage(1), nullptr);
}

// The eyes copied at (x, y) and composed: the output's pixels.
std::vector<std::uint32_t> DrawAndPrepare(EInterleavedView& view, StereoImageDesc** eyes, int x,
                                          int y) {
    EXPECT_EQ(view.DrawBuffer(0, x, y, eyes, 2), 0);
    EXPECT_EQ(view.PrepareView(), 0);
    return imagetest::Pixels(view.GetOutputImage());
}

// The eye whose pixel the output line holds, without inversion, with the output's top-left
// pixel on the given screen line: the right eye (0) on even screen lines.
int EyeOfLine(std::int64_t screenLine) {
    return screenLine & 1 ? 1 : 0;
}

} // namespace

TEST(EInterleavedView, MapsEyeRectanglesOutwardsInSixtyFourBits) {
    struct Case {
        std::int32_t eyeWidth, eyeHeight, outWidth, outHeight;
        Edges eye, expected;
    } cases[] = {
        {320, 240, 640, 480, {10, 10, 19, 19}, {20, 20, 39, 39}},
        {320, 240, 640, 480, {0, 0, 319, 239}, {0, 0, 639, 479}},
        {320, 240, 640, 480, {-5, -5, 400, 300}, {0, 0, 639, 479}},
        // Shrunk by 3/2: the right and bottom edges round up.
        {300, 200, 200, 100, {1, 1, 4, 4}, {0, 0, 3, 2}},
        {300, 200, 200, 100, {-3, 10, 20, 11}, {-1, 5, 13, 5}},
        // 40000 output pixels of one eye pixel: the 16.16 ratio needs more than 32 bits.
        {1, 2, 40000, 2, {0, 1, 0, 1}, {0, 1, 39999, 1}},
    };
    for (const Case& c : cases) {
        EInterleavedView view(nullptr, true, false);
        Size(view, c.eyeWidth, c.eyeHeight, c.outWidth, c.outHeight);
        EXPECT_EQ(view.MapRectToOutput(c.eye), c.expected)
            << c.eye.left << "," << c.eye.top << "," << c.eye.right << "," << c.eye.bottom;
    }
}

TEST(EInterleavedView, RightEyeTakesEvenScreenLinesUnlessInverted) {
    for (bool rows : {true, false})
        for (bool inverted : {false, true})
            for (int position : {100, 101, -3}) {
                SCOPED_TRACE(std::string(rows ? "rows" : "columns") +
                             (inverted ? " inverted " : " ") + std::to_string(position));
                EInterleavedView view(nullptr, rows, inverted);
                const int x = rows ? 7 : position, y = rows ? position : 7;
                Size(view, 6, 5, 6, 5, x, y);
                EXPECT_EQ(view.GetPhase(), (inverted ? position & 1 : ~position & 1));
                Pair pair(Solid(6, 5, 0xFFFF0000), Solid(6, 5, 0xFF0000FF));
                ASSERT_EQ(view.DrawBuffer(3, 0, 0, pair.pointers, 2), 0);
                for (int line = 0; line < (rows ? 5 : 6); ++line) {
                    const int eye = EyeOfLine(position + line) ^ (inverted ? 1 : 0);
                    const std::uint32_t colour = eye == 0 ? 0xFFFF0000 : 0xFF0000FF;
                    EXPECT_EQ(
                        GetImagePixel(view.GetOutputImage(), rows ? 3 : line, rows ? line : 3),
                        colour)
                        << "line " << line;
                }
            }
}

TEST(EInterleavedView, RectanglesOfOddAndEvenLineCountsShareTheirLines) {
    for (bool rows : {true, false})
        for (int lines : {4, 5}) {
            SCOPED_TRACE(std::string(rows ? "rows " : "columns ") + std::to_string(lines));
            // Destination at (0, 0): eye 0 takes even lines.
            EInterleavedView view(nullptr, rows, false);
            Size(view, 8, 8, 8, 8);
            DAVImageInfo* out = view.GetOutputImage();
            FillImageBuffer(out, 0);
            BufferPtr eyes[2] = {Solid(8, 8, 0xFF000001), Solid(8, 8, 0xFF000002)};
            const Edges edges = rows ? Edges{2, 0, 3, lines - 1} : Edges{0, 2, lines - 1, 3};
            view.ScaleInto(edges, eyes[0].get(), 0, 0, 0);
            view.ScaleInto(edges, eyes[1].get(), 0, 0, 1);
            for (int line = 0; line < 8; ++line) {
                const std::uint32_t expected = line >= lines ? 0 : 0xFF000001 + (line & 1);
                EXPECT_EQ(GetImagePixel(out, rows ? 2 : line, rows ? line : 2), expected) << line;
                EXPECT_EQ(GetImagePixel(out, rows ? 1 : line, rows ? line : 1), 0u) << line;
            }
        }
}

TEST(EInterleavedView, RectangleStartingInsideWritesOnlyWhatRemainsOfTheRow) {
    EInterleavedView view(nullptr, true, false);
    Size(view, 8, 4, 8, 4);
    DAVImageInfo* out = view.GetOutputImage();
    FillImageBuffer(out, 0);
    BufferPtr eye = Solid(8, 4, 0xFF123456);
    // Eye 1 writes the odd row 1, from column 6 on; the row above follows it in memory.
    view.ScaleInto({6, 1, 13, 1}, eye.get(), 0, 0, 1);
    std::vector<std::uint32_t> expected(32, 0);
    expected[8 + 6] = expected[8 + 7] = 0xFF123456;
    EXPECT_EQ(imagetest::Pixels(out), expected);
}

TEST(EInterleavedView, SourcePositionsOutsideTheEyeTakeItsEdgePixels) {
    EInterleavedView view(nullptr, true, false);
    Size(view, 4, 2, 8, 4);
    BufferPtr eye = NumberedEye(0, 4, 2);
    // Half steps from two pixels left of and one row above the eye, then from below it.
    view.ScaleInto({0, 0, 7, 0}, eye.get(), -2 * 0x10000, -0x10000, 0);
    view.ScaleInto({0, 2, 7, 2}, eye.get(), 0x28000, 5 * 0x10000, 0);
    const int above[8] = {0, 0, 0, 0, 0, 0, 1, 1}, below[8] = {2, 3, 3, 3, 3, 3, 3, 3};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(GetImagePixel(view.GetOutputImage(), x, 0), Numbered(0, above[x], 0)) << x;
        EXPECT_EQ(GetImagePixel(view.GetOutputImage(), x, 2), Numbered(0, below[x], 1)) << x;
    }
}

TEST(EInterleavedView, ThreeByteSourceLeavesTheFourthByte) {
    for (bool rows : {true, false}) {
        EInterleavedView view(nullptr, rows, false);
        Size(view, 3, 2, 6, 4);
        DAVImageInfo* out = view.GetOutputImage();
        FillImageBuffer(out, 0x5A000000);
        BufferPtr images[2] = {imagetest::Create(ImageKindRGB, 3, 2, 24),
                               imagetest::Create(ImageKindRGB, 3, 2, 24)};
        for (int eye = 0; eye < 2; ++eye)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    SetImagePixel(images[eye].get(), x, y, Numbered(eye, x, y) & 0xFFFFFF);
        Pair pair(std::move(images[0]), std::move(images[1]));
        ASSERT_EQ(view.DrawBuffer(3, 0, 0, pair.pointers, 2), 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const int eye = rows ? y & 1 : x & 1;
                EXPECT_EQ(GetImagePixel(out, x, y),
                          0x5A000000 | (Numbered(eye, x / 2, y / 2) & 0xFFFFFF))
                    << x << "," << y;
            }
    }
}

// Each output pixel of eye e's lines holds eye e's pixel at (x · eye/out, y · eye/out),
// 16.16, clamped to the eye; checked against that rule whole, composed from the eye copies
// and straight from the descriptors, enlarged, shrunk, and in several column bands.
TEST(EInterleavedView, ComposesTheNearestEyePixelOnEveryLine) {
    struct Case {
        std::int32_t eyeWidth, eyeHeight, outWidth, outHeight;
    } cases[] = {{7, 5, 16, 11}, {16, 11, 7, 5}, {9, 9, 9, 9}, {1050, 100, 2100, 200}};
    for (const Case& c : cases)
        for (bool rows : {true, false})
            for (std::uint32_t flags : {0u, 3u}) {
                SCOPED_TRACE(std::to_string(c.eyeWidth) + "x" + std::to_string(c.eyeHeight) +
                             (rows ? " rows" : " columns") + " flags " + std::to_string(flags));
                EInterleavedView view(nullptr, rows, false);
                Size(view, c.eyeWidth, c.eyeHeight, c.outWidth, c.outHeight);
                Pair pair(NumberedEye(0, c.eyeWidth, c.eyeHeight),
                          NumberedEye(1, c.eyeWidth, c.eyeHeight));
                ASSERT_EQ(view.DrawBuffer(flags, 0, 0, pair.pointers, 2), 0);
                ASSERT_EQ(view.PrepareView(), 0);
                const std::int64_t xStep = std::int64_t{c.eyeWidth} * 0x10000 / c.outWidth;
                const std::int64_t yStep = std::int64_t{c.eyeHeight} * 0x10000 / c.outHeight;
                int wrong = 0;
                for (std::int32_t y = 0; y < c.outHeight; ++y)
                    for (std::int32_t x = 0; x < c.outWidth; ++x) {
                        const int eye = (rows ? y : x) & 1;
                        const auto sx = std::min<std::int64_t>(x * xStep >> 16, c.eyeWidth - 1);
                        const auto sy = std::min<std::int64_t>(y * yStep >> 16, c.eyeHeight - 1);
                        const std::uint32_t expected = Numbered(eye, static_cast<std::int32_t>(sx),
                                                                static_cast<std::int32_t>(sy));
                        if (GetImagePixel(view.GetOutputImage(), x, y) != expected && ++wrong < 5)
                            ADD_FAILURE() << "at " << x << "," << y;
                    }
                EXPECT_EQ(wrong, 0);
            }
}

TEST(EInterleavedView, ChangedRectangleKeepsGrowingAndStaysInsideTheEyes) {
    EInterleavedView view(nullptr, true, false);
    Size(view, 4, 4, 4, 4);
    Pair whole(NumberedEye(0, 4, 4), NumberedEye(1, 4, 4));
    ASSERT_EQ(view.DrawBuffer(0, 0, 0, whole.pointers, 2), 0);
    ASSERT_EQ(view.PrepareView(), 0);
    const auto composed = imagetest::Pixels(view.GetOutputImage());

    // Nothing changed: the output is left alone.
    FillImageBuffer(view.GetOutputImage(), 0);
    ASSERT_EQ(view.PrepareView(), 0);
    EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()), std::vector<std::uint32_t>(16, 0));

    // A patch at (-2, 1) lands in eye columns 0 and 1 from its own columns 2 and 3, and the
    // whole first picture is composed again with it.
    Pair patch(NumberedEye(0, 4, 1), NumberedEye(1, 4, 1));
    ASSERT_EQ(view.DrawBuffer(0, -2, 1, patch.pointers, 2), 0);
    ASSERT_EQ(view.PrepareView(), 0);
    auto expected = composed;
    for (int x = 0; x < 2; ++x)
        expected[4 + x] = Numbered(1, x + 2, 0); // row 1 is the left eye's
    EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()), expected);
}

TEST(EInterleavedView, AnswersWithoutImagesWindowOrGoodDescriptors) {
    EInterleavedView view(nullptr, true, false);
    IDovrelTable* t = view.GetTablePointer();
    EXPECT_EQ(t->IsFullScreenView(t), 0);
    EXPECT_EQ(t->GetViewCapabilities(t), 1);
    EXPECT_EQ(t->GetRequiredBitsPerPixel(t), 1);
    Pair pair(Solid(4, 4, 0xFFFF0000), Solid(4, 4, 0xFF00FF00));
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, pair.pointers, 1), 5) << "no images yet";
    EXPECT_EQ(t->Present(t, 0), 5);
    Size(view, 4, 4, 8, 8);
    EXPECT_EQ(t->Present(t, 0), 5) << "no window";
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, pair.pointers, 3), 2);
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, nullptr, 2), 2);
    StereoImageDesc empty{};
    StereoImageDesc* bad[2] = {&empty, &pair.desc[1]};
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, bad, 1), 2);
    EXPECT_EQ(t->DrawBuffer(t, 3, 0, 0, bad, 2), 1);
    EXPECT_EQ(t->DrawBuffer(t, 0, 0, 0, bad, 2), 0) << "the good one is kept";

    // One picture is scaled to the destination whole, without interleave.
    ASSERT_EQ(t->DrawBuffer(t, 0, 0, 0, pair.pointers, 1), 0);
    EXPECT_EQ(imagetest::Pixels(view.GetOutputImage()), std::vector<std::uint32_t>(64, 0xFFFF0000));
}

TEST(EInterleavedView, CreatedByNameWithRowsAndInversionFromTheSelector) {
    EXPECT_STREQ(InterleavedViewName, "InterleavedView");
    EXPECT_TRUE(IsInterleavedViewAvailable());
    for (std::uint32_t selector = 0; selector < 4; ++selector) {
        IDovrelTable* t = CreateInterleavedView(nullptr, selector);
        ASSERT_NE(t, nullptr);
        auto* view = static_cast<EInterleavedView*>(IDovrel::GetTable(t));
        // Destination at (1, 2): rows see the even 2, columns the odd 1.
        t->SetSourceView(t, 0, 0, 2, 2, 2);
        t->SetDestinationRect(t, 1, 2, 2, 2);
        const bool odd = !(selector & 1);
        EXPECT_EQ(view->GetPhase(), (selector & 2) ? odd : !odd) << selector;
        t->Release(t);
    }
}

// Both eyes a row or a band at a time on SSE2, each eye on its own in the plain path: the
// same pixels for every size ratio, phase and rectangle.
TEST(EInterleavedView, CompositionPathsAgreeOnRandomPixels) {
    struct Case {
        std::int32_t eyeWidth, eyeHeight, outWidth, outHeight;
        int destinationX, drawX, drawY; // drawn at (drawX, drawY) through the eye images
    } cases[] = {
        {37, 23, 37, 23, 0, 0, 0},  {37, 23, 37, 23, 1, 0, 0},   {37, 23, 74, 23, 0, 0, 0},
        {37, 23, 37, 46, 1, 0, 0},  {37, 23, 55, 31, 0, 0, 0},   {37, 23, 37, 23, 0, 5, 3},
        {37, 23, 74, 23, 1, -4, 2}, {37, 23, 37, 23, 3, 30, -6}, {600, 3, 600, 3, 0, 0, 0},
        {37, 23, 55, 31, 1, 5, 3},  {37, 23, 20, 40, 0, -4, 2},  {37, 23, 50, 69, 1, 30, -6},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        Pair pair(imagetest::Noise(c.eyeWidth, c.eyeHeight, random),
                  imagetest::Noise(c.eyeWidth, c.eyeHeight, random));
        for (const bool rows : {true, false})
            for (const bool inverted : {false, true})
                for (const std::uint32_t flags : {0u, 3u}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.eyeWidth << "x" << c.eyeHeight << " to " << c.outWidth << "x"
                                 << c.outHeight << " at " << c.destinationX << " drawn at "
                                 << c.drawX << "," << c.drawY << (rows ? " rows" : " columns")
                                 << (inverted ? " inverted" : "") << " flags " << flags);
                    const auto compose = [&](int word) {
                        kmwEnableProcessorType(word);
                        EInterleavedView view(nullptr, rows, inverted);
                        Size(view, c.eyeWidth, c.eyeHeight, c.outWidth, c.outHeight,
                             c.destinationX);
                        FillImageBuffer(view.GetOutputImage(), 0x5A5A5A5A);
                        const int x = flags ? 0 : c.drawX, y = flags ? 0 : c.drawY;
                        EXPECT_EQ(view.DrawBuffer(flags, x, y, pair.pointers, 2), 0);
                        EXPECT_EQ(view.PrepareView(), 0);
                        auto pixels = imagetest::Pixels(view.GetOutputImage());
                        kmwEnableProcessorType(0);
                        return pixels;
                    };
                    const auto plain = compose(KMW_PROCESSOR_MMX);
                    kmwtest::ForEachProcessorWord([&](int word) {
                        SCOPED_TRACE(word);
                        EXPECT_EQ(compose(word), plain);
                    });
                }
    }
}

// A view painted again and again shows what a new view shows: the same picture, another
// one, the swap, a move that changes the phase and pixels written through the view's images.
TEST(EInterleavedView, RepaintMatchesANewViewAndSeesEveryChange) {
    std::mt19937 random(11);
    Pair first(imagetest::Noise(12, 8, random), imagetest::Noise(12, 8, random));
    Pair second(imagetest::Noise(12, 8, random), imagetest::Noise(12, 8, random));
    for (const bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        // The viewer's paint into an output of 18 x 12 at (x, 0).
        const auto paint = [](EInterleavedView& view, Pair& pair, bool swap, int x) {
            StereoImageDesc* eyes[2] = {pair.pointers[swap ? 1 : 0], pair.pointers[swap ? 0 : 1]};
            EXPECT_EQ(view.SetSourceView(0, 0, 12, 8, 2), 0);
            EXPECT_EQ(view.SetDestinationRect(x, x, 18, 12), 0);
            return DrawAndPrepare(view, eyes, 0, 0);
        };
        const auto fresh = [&](Pair& pair, bool swap = false, int x = 0) {
            EInterleavedView view(nullptr, rows, false);
            return paint(view, pair, swap, x);
        };
        EInterleavedView view(nullptr, rows, false);
        EXPECT_EQ(paint(view, first, false, 0), fresh(first));
        EXPECT_EQ(paint(view, first, false, 0), fresh(first));
        EXPECT_EQ(paint(view, second, false, 0), fresh(second));
        EXPECT_EQ(paint(view, second, true, 0), fresh(second, true));
        // One pixel further on: the other eye on the even lines.
        EXPECT_EQ(paint(view, second, true, 1), fresh(second, true, 1));
        EXPECT_NE(fresh(second, true, 1), fresh(second, true, 0));
        EXPECT_EQ(paint(view, first, false, 0), fresh(first));
        FillImageBuffer(view.GetOutputImage(), 0);
        EXPECT_EQ(paint(view, first, false, 0), fresh(first));
        FillImageBuffer(view.GetEyeImage(0), 0);
        EXPECT_EQ(paint(view, first, false, 0), fresh(first));
    }
}

// A client such as a sprite layer draws new pixels into the same buffers every frame and
// hands the same descriptors again: each frame's pixels reach the output, whether the
// buffers cover the eyes or only part of them.
TEST(EInterleavedView, SameDescriptorsWithNewPixelsAreCopiedAgain) {
    std::mt19937 random(29);
    Pair picture(imagetest::Noise(12, 8, random), imagetest::Noise(12, 8, random));
    Pair sprite(imagetest::Noise(4, 3, random), imagetest::Noise(4, 3, random));
    for (const bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        const auto draw = [](EInterleavedView& view, Pair& pair, int x, int y) {
            return DrawAndPrepare(view, pair.pointers, x, y);
        };
        // A new view given the picture and then the sprite as they are now.
        const auto fresh = [&](bool withSprite) {
            EInterleavedView view(nullptr, rows, false);
            Size(view, 12, 8, 18, 12);
            const auto pixels = draw(view, picture, 0, 0);
            return withSprite ? draw(view, sprite, 5, 2) : pixels;
        };
        EInterleavedView view(nullptr, rows, false);
        Size(view, 12, 8, 18, 12);
        EXPECT_EQ(draw(view, picture, 0, 0), fresh(false));
        imagetest::FillNoise(picture.images[0].get(), random);
        EXPECT_EQ(draw(view, picture, 0, 0), fresh(false));
        EXPECT_EQ(draw(view, sprite, 5, 2), fresh(true));
        for (int eye = 0; eye < 2; ++eye) {
            SCOPED_TRACE(eye);
            imagetest::FillNoise(sprite.images[eye].get(), random);
            EXPECT_EQ(draw(view, sprite, 5, 2), fresh(true));
        }
    }
}
