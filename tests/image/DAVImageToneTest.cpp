/*
 * Checks the 256-entry tone tables and their use on images. MakeToneTable is compared with known
 * entries for each kind and amount, ApplyToneTables is run over several depths with one table per
 * channel, and AdjustImageTones does both steps from plain amounts. The calls return 0 for success
 * and 1 for a refusal. Table and Identity provide the tables that the tests share.
 */
#include "ImageBufferPtr.h"
#include "image/DAVImageFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::Create;

// The table starts out as 0xCD throughout, so an entry that is never written shows up in the
// comparison.
std::vector<std::uint8_t> Table(std::int32_t amount, std::uint32_t kind) {
    std::vector<std::uint8_t> table(256, 0xCD);
    EXPECT_EQ(MakeToneTable(table.data(), amount, kind), 0);
    return table;
}

std::vector<std::uint8_t> Identity() {
    std::vector<std::uint8_t> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<std::uint8_t>(i);
    return table;
}

} // namespace

TEST(ToneTable, EntriesOfEachKind) {
    struct Case {
        std::int32_t amount;
        std::uint32_t kind;
        // Only chosen entries are listed, as index and expected value: the ends, and points where
        // clamping or rounding shows.
        std::map<int, int> entries;
    };
    // The scale entries for 128 fit two halves that are each rounded down: 128 gives 64 + 127 =
    // 191, and 255 gives 127 + 127 = 254, not 255. Negative amounts go towards black, so -128
    // turns 100 into 50. Amounts past 256 either way act like 256. Contrast runs from the identity
    // at -256 through a flat 127 at 0 to the inverse at 256.
    const Case cases[] = {
        {-10, ToneAdd, {{0, 0}, {9, 0}, {10, 0}, {11, 1}, {255, 245}}},
        {300, ToneAdd, {{0, 255}, {255, 255}}},
        {128, ToneScale, {{0, 127}, {128, 191}, {255, 254}}},
        {256, ToneScale, {{0, 255}, {255, 255}}},
        {1000, ToneScale, {{0, 255}, {100, 255}}},
        {-128, ToneScale, {{0, 0}, {100, 50}, {255, 127}}},
        {-256, ToneScale, {{0, 0}, {255, 0}}},
        {-1000, ToneScale, {{255, 0}}},
        {0, ToneContrast, {{0, 127}, {128, 127}, {255, 127}}},
        {256, ToneContrast, {{0, 255}, {1, 254}, {255, 0}}},
        {-256, ToneContrast, {{0, 0}, {77, 77}, {255, 255}}},
        {128, ToneContrast, {{0, 191}, {255, 63}}},
        // Just short of the inverse: the last entry stays at the bottom instead of wrapping
        // round to 255.
        {255, ToneContrast, {{0, 254}, {253, 1}, {254, 0}, {255, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << " kind " << c.kind);
        const std::vector<std::uint8_t> table = Table(c.amount, c.kind);
        for (const auto& [index, value] : c.entries)
            EXPECT_EQ(table[index], value) << "entry " << index;
    }
}

TEST(ToneTable, AmountZeroAndUnknownKinds) {
    EXPECT_EQ(Table(0, ToneScale), Identity());
    EXPECT_EQ(Table(0, ToneAdd), Identity());
    // With amount 0 the kind is not looked at: even an unknown one gives the identity and
    // succeeds.
    EXPECT_EQ(Table(0, 7), Identity());
    std::vector<std::uint8_t> table(256, 0xCD);
    // With another amount the unknown kind is refused, and the table keeps its old contents.
    EXPECT_EQ(MakeToneTable(table.data(), 5, 7), 1);
    EXPECT_EQ(table, std::vector<std::uint8_t>(256, 0xCD));
    EXPECT_EQ(MakeToneTable(nullptr, 0, ToneScale), 1);
}

TEST(ToneTable, AppliedToEveryByteOfEachDepth) {
    std::uint8_t tables[4][256];
    // Table t adds 16 * (t + 1), so each channel shows which table it went through: 0x04030201
    // becomes 0x44332211, blue through the first table and alpha through the fourth.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 256; ++i)
            tables[t][i] = static_cast<std::uint8_t>(i + 16 * (t + 1));
    struct Case {
        std::uint32_t bits, in, out;
    };
    const Case cases[] = {
        {8, 0x05, 0x15},
        {24, 0x030201, 0x332211},
        {32, 0x04030201, 0x44332211},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BufferPtr source = Create(ImageKindRGB, 5, 3, c.bits);
        BufferPtr dest = Create(ImageKindRGB, 5, 3, c.bits);
        // Only the source is flipped, so the two images have their rows in opposite order in
        // memory and each must be walked by its own Pitch.
        FlipImageBufferVertically(source.get());
        for (std::int32_t y = 0; y < 3; ++y)
            for (std::int32_t x = 0; x < 5; ++x)
                SetImagePixel(source.get(), x, y, c.in);
        ASSERT_EQ(
            ApplyToneTables(dest.get(), source.get(), tables[0], tables[1], tables[2], tables[3]),
            0);
        EXPECT_EQ(GetImagePixel(dest.get(), 4, 2), c.out);
        EXPECT_EQ(GetImagePixel(dest.get(), 0, 0), c.out);
        // In place.
        ASSERT_EQ(
            ApplyToneTables(source.get(), source.get(), tables[0], tables[1], tables[2], tables[3]),
            0);
        // Had the tables been applied twice in place, the first channel would be 0x21 and not
        // 0x11.
        EXPECT_EQ(GetImagePixel(source.get(), 2, 1), c.out);
    }
}

TEST(ToneTable, RefusesOtherDepthsAndMismatches) {
    const std::vector<std::uint8_t> t = Identity();
    BufferPtr rgb = Create(ImageKindRGB, 4, 4, 32);
    BufferPtr rgb24 = Create(ImageKindRGB, 4, 4, 24);
    BufferPtr wider = Create(ImageKindRGB, 5, 4, 32);
    BufferPtr five = Create(ImageKindRGB, 4, 4, 16);
    EXPECT_EQ(ApplyToneTables(rgb24.get(), rgb.get(), t.data(), t.data(), t.data(), t.data()), 1);
    EXPECT_EQ(ApplyToneTables(wider.get(), rgb.get(), t.data(), t.data(), t.data(), t.data()), 1);
    EXPECT_EQ(ApplyToneTables(five.get(), five.get(), t.data(), t.data(), t.data(), t.data()), 1);
    // The fourth table is for alpha, so it is required at 32 bits. The 24-bit call below does
    // without it.
    EXPECT_EQ(ApplyToneTables(rgb.get(), rgb.get(), t.data(), t.data(), t.data(), nullptr), 1);
    EXPECT_EQ(ApplyToneTables(rgb24.get(), rgb24.get(), t.data(), t.data(), t.data(), nullptr), 0);
}

TEST(ToneTable, AdjustScalesEachChannelByItsAmount) {
    BufferPtr image = Create(ImageKindRGB, 3, 2, 32);
    FillImageBuffer(image.get(), 0x80808080);
    // The amounts come in the order blue, green, red, alpha. Each channel starts at 0x80: -128
    // gives 0x40, 0 keeps 0x80, 256 gives 0xFF, and 128 gives 64 + 127 = 0xBF.
    ASSERT_EQ(AdjustImageTones(image.get(), image.get(), -128, 0, 256, 128), 0);
    // Blue halved, green kept, red to white, alpha halfway to white.
    EXPECT_EQ(GetImagePixel(image.get(), 2, 1), 0xBFFF8040u);

    BufferPtr grey = Create(ImageKindGrey, 3, 2, 8);
    FillImageBuffer(grey.get(), 200);
    // A grey image has one channel and follows the first amount; -256 takes 200 down to 0.
    ASSERT_EQ(AdjustImageTones(grey.get(), grey.get(), -256, 0, 0, 0), 0);
    EXPECT_EQ(GetImagePixel(grey.get(), 1, 1), 0u);
}
