// Smoothed transformed draws beside pixman's bilinear affine transform of the same source
// with the same 16.16 inverse mapping and edge padding. The draw's interpolation truncates
// at each of its three steps (up to two below the exact value) where pixman rounds with
// 7-bit weights, so on noise nine channels in ten or more agree within a step and none
// differs by more than three.
#include "image/ImageBufferPtr.h"
#include "PainterTestSupport.h"
#include "image/DAVImageFormat.h"
#include "support/PixmanImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

using imagetest::BufferPtr;
using imagetest::DrawPath;

} // namespace

TEST(PaintPixman, BilinearDrawsFollowPixman) {
    BufferPtr source = imagetest::Create(ImageKindRGB, 37, 29, 32);
    std::mt19937 random(41);
    for (std::int32_t y = 0; y < 29; ++y)
        for (std::int32_t x = 0; x < 37; ++x)
            SetImagePixel(source.get(), x, y, static_cast<std::uint32_t>(random()) | 0xFF000000);
    const float matrices[][4] = {
        {1.1258f, 0.65f, -0.65f, 1.1258f}, // turned 30 degrees, scaled by 1.3
        {0.45f, -0.2f, 0.3f, 0.7f},        // shrunk and sheared
        {2.75f, 0, 0, 1.6f},               // enlarged
    };
    const std::int32_t atX = 30, atY = 6;
    imagetest::ForEachDrawPath([&](const DrawPath&) {
        for (const auto& m : matrices) {
            SCOPED_TRACE(testing::Message() << "matrix " << m[0] << " " << m[1]);
            BufferPtr drawn = imagetest::Create(ImageKindRGB, 96, 80, 32);
            BufferPtr expected = imagetest::Create(ImageKindRGB, 96, 80, 32);
            imagetest::ContextPtr context = imagetest::MakeContext();
            ASSERT_EQ(context->AttachDestination(context.get(), drawn.get(), nullptr, nullptr), 0);
            PaintRequest request{};
            request.Source = source.get();
            request.X = atX;
            request.Y = atY;
            request.Matrix = m;
            request.Flags = PaintSmooth;
            ASSERT_EQ(imagetest::PrepareAndDraw(context.get(), request), 0);

            // pixman samples pixel centres (+ 0.5) on both sides.
            const pixman_fixed_t dudx = context->DuDx, dvdx = context->DvDx;
            const pixman_fixed_t dudy = context->DuDy, dvdy = context->DvDy;
            pixman_transform_t transform = {{
                {dudx, dudy, -dudx * atX - dudy * atY + 0x8000 - (dudx + dudy) / 2},
                {dvdx, dvdy, -dvdx * atX - dvdy * atY + 0x8000 - (dvdx + dvdy) / 2},
                {0, 0, pixman_fixed_1},
            }};
            kmwtest::PixmanImage from = kmwtest::WrapForPixman(source.get());
            kmwtest::PixmanImage to = kmwtest::WrapForPixman(expected.get());
            pixman_image_set_transform(from.get(), &transform);
            pixman_image_set_filter(from.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
            pixman_image_set_repeat(from.get(), PIXMAN_REPEAT_PAD);
            pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0, 0, 0,
                                     96, 80);

            int covered = 0, close = 0, widest = 0;
            for (std::int32_t y = 0; y < 80; ++y)
                for (std::int32_t x = 0; x < 96; ++x) {
                    const std::uint32_t ours = GetImagePixel(drawn.get(), x, y);
                    if (!ours)
                        continue;
                    ++covered;
                    const std::uint32_t theirs = GetImagePixel(expected.get(), x, y);
                    for (int i = 0; i < 24; i += 8) {
                        const int step = std::abs(static_cast<int>((ours >> i) & 0xFF) -
                                                  static_cast<int>((theirs >> i) & 0xFF));
                        widest = std::max(widest, step);
                        close += step <= 1;
                    }
                }
            EXPECT_GT(covered, 300);
            EXPECT_LE(widest, 3);
            EXPECT_GE(close, 3 * covered * 9 / 10);
        }
    });
}
