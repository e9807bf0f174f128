/*
 * Checks doubling and halving of images against small literal tables and against values recomputed
 * from random pictures. FromRows turns a table into an image, the resize call fills a second image
 * whose size the caller chose, and ToRows turns that back into a table. For 32-bit colour the
 * expected result depends on the processor word: blended or averaged where ChoosesSSE says so,
 * otherwise repeated or picked. The wide tests call the SSE routines directly, and sizes that do
 * not fit are answered with 3.
 */
#include "ImageBufferPtr.h"
#include "PixelTestSupport.h"
#include "image/DAVImageFormat.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::ChoosesSSE;
using imagetest::Create;
using Rows = std::vector<std::vector<std::uint32_t>>;

// The first row sets the width, so the table must not be empty. A longer row would lose its extra
// pixels unnoticed, because SetImagePixel refuses them and its result is not looked at.
BufferPtr FromRows(std::uint32_t format, std::uint32_t bits, const Rows& rows) {
    BufferPtr image = Create(format, static_cast<std::int32_t>(rows[0].size()),
                             static_cast<std::int32_t>(rows.size()), bits);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            SetImagePixel(image.get(), static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                          rows[y][x]);
    return image;
}

// Goes through GetImagePixel, so row padding never enters a comparison.
Rows ToRows(const DAVImageInfo* image) {
    Rows rows(image->Height);
    for (std::int32_t y = 0; y < image->Height; ++y)
        for (std::int32_t x = 0; x < image->Width; ++x)
            rows[y].push_back(GetImagePixel(image, x, y));
    return rows;
}

// Averages the four bytes separately, so no carry crosses from one to the next, and rounds halves
// up: 1 and 2 give (1 + 2 + 1) >> 1 = 2.
std::uint32_t Mean(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + 1) >> 1) << shift;
    return out;
}

BufferPtr Random(std::int32_t width, std::int32_t height, std::uint32_t format = ImageKindRGB) {
    // The generator is shared by all calls and runs on, so a picture depends on the calls before
    // it. Tests must work out their expectation from the input instead of storing values.
    static std::mt19937 random(2);
    BufferPtr image = Create(format, width, height, 32);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            SetImagePixel(image.get(), x, y, static_cast<std::uint32_t>(random()));
    return image;
}

} // namespace

TEST(EnlargeImage2x, RepeatsOrBlendsThirtyTwoBitPixels) {
    const Rows source = {{0x00000000, 0x02020202, 0x10101010},
                         {0x04040404, 0x06060606, 0x20202020}};
    const Rows repeated = {{0x00000000, 0x00000000, 0x02020202, 0x02020202, 0x10101010},
                           {0x00000000, 0x00000000, 0x02020202, 0x02020202, 0x10101010},
                           {0x04040404, 0x04040404, 0x06060606, 0x06060606, 0x20202020}};
    // Inserted pixels and rows are the rounded-up mean of their neighbours.
    const Rows blended = {{0x00000000, 0x01010101, 0x02020202, 0x09090909, 0x10101010},
                          {0x02020202, 0x03030303, 0x04040404, 0x0E0E0E0E, 0x18181818},
                          {0x04040404, 0x05050505, 0x06060606, 0x13131313, 0x20202020}};
    kmwtest::ForEachProcessorWord([&](int word) {
        BufferPtr in = FromRows(ImageKindRGB, 32, source);
        // 5 x 3 is twice the source less one each way, so every inserted pixel has a neighbour on
        // both sides.
        BufferPtr out = Create(ImageKindRGB, 5, 3, 32);
        ASSERT_EQ(EnlargeImage2x(out.get(), in.get()), 0);
        // Traced for the fourth column when blended: 0x06 and 0x20 give 0x13 in the bottom row,
        // 0x02 and 0x10 give 0x09 in the top row, and the middle row is their mean, 0x0E.
        EXPECT_EQ(ToRows(out.get()), ChoosesSSE(word) ? blended : repeated);

        // An even size ends in a copied pixel and a copied row.
        BufferPtr even = Create(ImageKindRGB, 6, 4, 32);
        ASSERT_EQ(EnlargeImage2x(even.get(), in.get()), 0);
        const Rows rows = ToRows(even.get());
        EXPECT_EQ(rows[0][5], 0x10101010u);
        EXPECT_EQ(rows[3], rows[2]);
    });
}

TEST(EnlargeImage2x, OtherDepthsRepeatOnEveryPath) {
    kmwtest::ForEachProcessorWord([&](int) {
        // Blending applies to 32-bit pixels alone, so one expectation serves all processor words.
        // The values 1 to 6 also fit the 4-bit case.
        for (std::uint32_t bits : {4u, 8u, 16u, 24u}) {
            SCOPED_TRACE(bits);
            BufferPtr in = FromRows(ImageKindRGB, bits, {{1, 2, 3}, {4, 5, 6}});
            BufferPtr out = Create(ImageKindRGB, 6, 3, bits);
            ASSERT_EQ(EnlargeImage2x(out.get(), in.get()), 0);
            EXPECT_EQ(ToRows(out.get()),
                      (Rows{{1, 1, 2, 2, 3, 3}, {1, 1, 2, 2, 3, 3}, {4, 4, 5, 5, 6, 6}}));
        }
    });
}

TEST(EnlargeImage2x, WideImagesBlendEveryInsertedPixel) {
    // 17 leaves a pixel over after groups of four or eight, 40 leaves none, so both the grouped
    // work and the remainder are covered.
    for (std::int32_t width : {17, 40}) {
        BufferPtr in = Random(width, 3);
        BufferPtr out = Create(ImageKindRGB, 2 * width, 6, 32);
        ASSERT_EQ(EnlargeImage2xSSE(out.get(), in.get()), 0);
        const Rows s = ToRows(in.get()), d = ToRows(out.get());
        for (std::int32_t y = 0; y < 3; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                // The last column has no right neighbour and is repeated.
                const std::uint32_t right = x + 1 < width ? Mean(s[y][x], s[y][x + 1]) : s[y][x];
                ASSERT_EQ(d[2 * y][2 * x], s[y][x]) << x << "," << y;
                ASSERT_EQ(d[2 * y][2 * x + 1], right) << x << "," << y;
                if (y + 1 < 3) {
                    // An inserted row is the mean of the finished rows around it, so rounding
                    // happens twice. With 0, 1 above and 0, 0 below, the row means are 1 and 0 and
                    // the result is 1, although the four average only a quarter.
                    ASSERT_EQ(d[2 * y + 1][2 * x + 1],
                              Mean(d[2 * y][2 * x + 1], d[2 * y + 2][2 * x + 1]));
                }
            }
        EXPECT_EQ(d[5], d[4]);
    }
}

TEST(ReduceImage2x, PicksOrAveragesEachBlock) {
    // Halving 5 x 3 gives 2 x 1, so the odd column and row are dropped; their 0x77 and 0x99 would
    // stand out if they were mixed in. The second block sums to 0x43 in its top byte, and 67 / 4
    // rounds down to 0x10.
    const Rows source = {{0x00000000, 0x01010101, 0x10203040, 0x10203040, 0x77777777},
                         {0x02020202, 0x03030303, 0x10203040, 0x13233343, 0x77777777},
                         {0x99999999, 0x99999999, 0x99999999, 0x99999999, 0x99999999}};
    kmwtest::ForEachProcessorWord([&](int word) {
        BufferPtr in = FromRows(ImageKindRGB, 32, source);
        BufferPtr out = Create(ImageKindRGB, 2, 1, 32);
        ASSERT_EQ(ReduceImage2x(out.get(), in.get()), 0);
        // (0 + 1 + 2 + 3) / 4 rounds down to 1.
        const Rows averaged = {{0x01010101, 0x10203040}}, picked = {{0x00000000, 0x10203040}};
        EXPECT_EQ(ToRows(out.get()), ChoosesSSE(word) ? averaged : picked);

        // Depth values are never mixed.
        BufferPtr depth = FromRows(ImageKindDepth, 32, source);
        // The output is still the RGB image, so it is the source's kind that turns averaging off.
        ASSERT_EQ(ReduceImage2x(out.get(), depth.get()), 0);
        EXPECT_EQ(ToRows(out.get()), (Rows{{0x00000000, 0x10203040}}));

        BufferPtr grey = FromRows(ImageKindGrey, 8, {{9, 8, 7, 6}, {5, 4, 3, 2}});
        BufferPtr small = Create(ImageKindGrey, 2, 1, 8);
        ASSERT_EQ(ReduceImage2x(small.get(), grey.get()), 0);
        EXPECT_EQ(ToRows(small.get()), (Rows{{9, 7}}));
    });
}

TEST(ReduceImage2x, WideImagesAverageEveryBlock) {
    BufferPtr in = Random(75, 6);
    BufferPtr out = Create(ImageKindRGB, 37, 3, 32);
    ASSERT_EQ(ReduceImage2xSSE(out.get(), in.get()), 0);
    const Rows s = ToRows(in.get()), d = ToRows(out.get());
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 37; ++x) {
            std::uint32_t expected = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                std::uint32_t sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += (s[2 * y + dy][2 * x + dx] >> shift) & 0xFF;
                // The four bytes are summed in full, up to 1020, and cut once. Averaging in pairs
                // with rounding would give other results.
                expected |= (sum >> 2) << shift;
            }
            ASSERT_EQ(d[y][x], expected) << x << "," << y;
        }
}

TEST(ImageResize, RefusesSizesAndDepthsThatDoNotFit) {
    kmwtest::ForEachProcessorWord([&](int) {
        BufferPtr source = Create(ImageKindRGB, 5, 3, 32);
        // Each image is wrong in one way: 11 is one more than twice 5, 24 bits differs from the
        // source's 32, and 3 is more than half of 5 rounded down.
        BufferPtr tooWide = Create(ImageKindRGB, 11, 6, 32);
        BufferPtr otherDepth = Create(ImageKindRGB, 10, 6, 24);
        BufferPtr half = Create(ImageKindRGB, 3, 1, 32);
        EXPECT_EQ(EnlargeImage2x(tooWide.get(), source.get()), 3);
        EXPECT_EQ(EnlargeImage2x(otherDepth.get(), source.get()), 3);
        EXPECT_EQ(ReduceImage2x(half.get(), source.get()), 3);
        EXPECT_EQ(ReduceImage2x(nullptr, source.get()), 3);
    });
}
