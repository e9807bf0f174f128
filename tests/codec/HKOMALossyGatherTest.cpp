// The lossy picture's way out: gathering transformed macroblocks into the macroblock row
// buffer, chroma upsampling, colour conversion and the key-frame colour stores, each fast
// path against its plain twin on random blocks.
#include "LossyPictureSupport.h"
#include "codec/HKOMADecoderLossy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace codectest;

using Samples = std::function<int(int block, int index)>;

// Fills the macroblock's coefficient blocks and gathers it, for every macroblock of a row.
void GatherRow(HKOMADecoder& decoder, int macroBlocks, std::uint32_t flags, const Samples& sample) {
    // The caller's sample function is asked for block k and index i in ascending order, macroblock
    // after macroblock. Generators passed as samples rely on that order: two runs with equal seeds
    // get equal coefficients.
    const HKOMAPictureLayout& layout = decoder.Layout();
    // Starts the row at its beginning; the gathers that follow append to it in column order, so
    // this comes once per row and not once per macroblock.
    decoder.BeginMacroBlockRow();
    for (int m = 0; m < macroBlocks; ++m) {
        // The block pointer is fetched anew for each macroblock, and all its blocks are filled
        // before the gather reads them.
        std::int16_t* blocks = decoder.CoefficientBlocks();
        for (int k = 0; k < layout.BlocksPerMacroBlock; ++k)
            for (int i = 0; i < 64; ++i)
                blocks[k * 64 + i] = std::int16_t(sample(k, i));
        // Blocks 0 to 3 are luma in both layouts. With quarter sampling, block 4 is U and block 5
        // is V; with full sampling U takes blocks 4 to 7 and V 8 to 11, which is why each has its
        // own gather.
        if (layout.Sampling == HKO_SAMPLING_QUARTER)
            decoder.GatherMacroBlockHalfChroma(m, 0, flags);
        else
            decoder.GatherMacroBlock(m, 0, flags);
    }
}

// Stores what GatherRow left in the decoder. The parameters must be set first, as the stores take
// no arguments and know the destination, pitch, pixel size and area only from them. Rows may be
// fewer than the 16 gathered, for a partial stripe at the picture's edge.
void StoreInto(HKOMADecoder& decoder, Frame& frame, int rows, bool alpha) {
    DAVImageInfo* info = frame.Info();
    decoder.SetStoreParameters(frame.Pixel(0, 0), info->Pitch, int(info->BitsPerPixel / 8),
                               info->Width, rows, 0);
    if (alpha)
        decoder.StoreColourAlphaRows();
    else
        decoder.StoreColourRows();
}

// Y 200, U 100, V 0: B saturates from 375, G is 200 - 300 / 8.
TEST(HKOMALossyGather, KeyFrameSampleConvertsToItsColour) {
    for (const int word : {kPlainWord, kMmxWord, kSseWord})
        for (const std::uint32_t sampling : {HKO_SAMPLING_FULL, HKO_SAMPLING_QUARTER})
            for (const PictureKind kind : {PictureKind::Bits24, PictureKind::Bits32}) {
                SCOPED_TRACE(std::to_string(word) +
                             (sampling == HKO_SAMPLING_FULL ? " full " : " half ") +
                             KindName(kind));
                // Declared ahead of the picture, so the decoder is built, used and destroyed while
                // this path is in force.
                PathScope path(word);
                LossyPicture picture(kind, 16, 16, HKO_TRANSFORM_BLOCK, sampling);
                GatherRow(picture.decoder, 1, 0, [&](int k, int) {
                    // First block past U: 4 to 7 are U with full chroma, block 4 alone with half.
                    // Later blocks are V and get 0.
                    const int chromaEnd = sampling == HKO_SAMPLING_FULL ? 8 : 5;
                    return k < 4 ? 200 : k < chromaEnd ? 100 : 0;
                });
                Frame frame = KindFrame(kind, 16, 16);
                frame.Fill(7);
                StoreInto(picture.decoder, frame, 16, false);
                // Bytes lie in the order B, G, R. Blue is 200 + 7 / 4 of 100, 375, cut to 255;
                // green is 200 - 37.5, 162.5, which is stored as 163; red is the luma, as V is 0.
                // At 32 bits the fourth byte is written as 255.
                const Bytes pixel =
                    kind == PictureKind::Bits24 ? Bytes{255, 163, 200} : Bytes{255, 163, 200, 255};
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        ASSERT_EQ(Bytes(frame.Pixel(x, y), frame.Pixel(x, y) + pixel.size()), pixel)
                            << x << ", " << y;
                EXPECT_TRUE(frame.GuardsIntact());
            }
}

// Differences keep signed luma and saturate to signed bytes.
TEST(HKOMALossyGather, DifferenceSamplesConvertToSignedBytes) {
    // Blue is 100 + 175, 275, cut to 127, and its negative is cut to -128, written 0x80. Green
    // shows the rounding: 62.5 becomes 63 but -62.5 becomes -62, so halves go up and not away from
    // zero.
    const struct {
        int y, u, v;
        Bytes bgr;
    } cases[] = {
        {100, 100, 0, Bytes{127, 63, 100}},
        {-100, -100, 0, Bytes{0x80, std::uint8_t(-62), std::uint8_t(-100)}},
        {0, 0, 0, Bytes{0, 0, 0}},
    };
    for (const int word : {kPlainWord, kSseWord})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(word) + ": " + std::to_string(c.y));
            PathScope path(word);
            LossyPicture picture(PictureKind::Bits24, 16, 16);
            GatherRow(picture.decoder, 1, HKOMA_DECODE_DIFFERENCE, [&](int k, int) {
                return k < 4 ? c.y : k == 4 ? c.u : c.v;
            });
            // No destination is needed: this test stops at the conversion, which leaves its result
            // in the decoder's own rows, and no store follows.
            picture.decoder.SetStoreParameters(nullptr, 0, 3, 16, 16, HKOMA_DECODE_DIFFERENCE);
            picture.decoder.ConvertMacroBlockRows(HKOMA_DECODE_DIFFERENCE);
            // The last pixel of the last row, so the conversion must have reached the macroblock's
            // far corner. Converted pixels are four bytes apart even though the store parameters
            // ask for three.
            const std::uint8_t* pixel = picture.decoder.ConvertedRow(15) + 4 * 15;
            EXPECT_EQ(Bytes(pixel, pixel + 3), c.bgr);
            EXPECT_EQ(pixel[3], 0); // no alpha difference
        }
}

TEST(HKOMALossyGather, LappedPicturesSkipTheFirstRowAndColumn) {
    LossyPicture picture(PictureKind::Bits24, 32, 32, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_QUARTER);
    picture.decoder.BeginMacroBlockRow();
    // Six blocks of 64 two-byte coefficients, the quarter sampling macroblock. Their values do not
    // matter here, just how far the cursor moves.
    std::memset(picture.decoder.CoefficientBlocks(), 0, 6 * 64 * 2);
    // Anything in row 0 or column 0 is to leave the cursor where it was, including column 2 of row
    // 0, so the skip depends on the position and not on the order of calls.
    for (const auto& [column, row] : {std::pair{0, 0}, {1, 0}, {0, 1}, {2, 0}}) {
        picture.decoder.GatherMacroBlockHalfChroma(column, row, 0);
        EXPECT_EQ(picture.decoder.RowCursor(), 0u) << column << ", " << row;
    }
    // The first macroblock away from both edges is gathered: 16 rows of 64 bytes, four bytes a
    // pixel, make 1024. The skipped calls added nothing to that.
    picture.decoder.GatherMacroBlockHalfChroma(1, 1, 0);
    EXPECT_EQ(picture.decoder.RowCursor(), 1024u);
}

// Chroma ramps (U up 4 a column and 8 a row, V down 6 a column and up 2 a row):
// interpolation continues each ramp at half steps and repeats the last column and row at
// the macroblock's edges; otherwise each sample covers 2 x 2 pixels.
TEST(HKOMALossyGather, HalfChromaIsInterpolatedOnlyOnTheSsePath) {
    const struct {
        const char* what;
        int word;
        std::uint32_t flags;
        bool interpolated;
        bool wide;
    } cases[] = {
        {"SSE", kSseWord, 0, true, true},
        {"SSE, one row a register", kSseWord, 0, true, false},
        {"SSE, fast preview", kSseWord, HKOMA_DECODE_FAST, false, true},
        {"MMX", kMmxWord, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PathScope path(c.word);
        WideScope wide(c.wide);
        LossyPicture picture(PictureKind::Bits24, 16, 16);
        // The fast flag reaches the gather through the decoder's own setting; the flags handed to
        // GatherRow stay 0 in every case.
        picture.decoder.SetDecodeFlags(c.flags);
        GatherRow(picture.decoder, 1, 0, [](int k, int i) {
            return k == 4 ? 4 * (i % 8) + 8 * (i / 8) : k == 5 ? -6 * (i % 8) + 2 * (i / 8) : 0;
        });
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 16; ++x) {
                // The grouped layout: U of pixel x at 16 * (x / 4) + 4 + x % 4, V 4 further.
                const std::uint8_t* group = picture.decoder.MacroBlockRow() + r * 64 + 16 * (x / 4);
                // For pixel 5 the group starts at byte 16, so its U is at 21 and its V at 25. Both
                // are signed bytes; the ramps stay within -42 and 84, so nothing here saturates.
                const int u = std::int8_t(group[4 + x % 4]), v = std::int8_t(group[8 + x % 4]);
                // The ramp in pixel steps is half the ramp in chroma steps. Pixel 5 of row 3
                // expects U 2 * 5 + 4 * 3 = 22 when interpolated, but 2 * 4 + 4 * 2 = 16 when
                // replicated. Pixel 15 has no sample to its right and repeats 14, hence the limit.
                // All the half steps are whole numbers, which keeps rounding out of this test.
                const int column = c.interpolated ? std::min(x, 14) : x / 2 * 2;
                const int row = c.interpolated ? std::min(r, 14) : r / 2 * 2;
                ASSERT_EQ(u, 2 * column + 4 * row) << x << ", " << r;
                ASSERT_EQ(v, -3 * column + row) << x << ", " << r;
            }
    }
}

TEST(HKOMALossyGather, InterpolatedChromaRoundsUp) {
    PathScope path(kSseWord);
    LossyPicture picture(PictureKind::Bits24, 16, 16);
    // One V sample of -3 among zeros makes the averages odd. The rounding is done in two steps,
    // and that shows on row 1: (-3 + 0 + 1) >> 1 is -1, then (-1 + 0 + 1) >> 1 is 0, while
    // averaging four samples at once, (-3 + 2) >> 2, would give -1.
    GatherRow(picture.decoder, 1, 0, [](int k, int i) { return k == 5 && i == 0 ? -3 : 0; });
    // V of pixels 0 and 1: on row 0, -3 and its average with 0, -1; on row 1 the average of
    // rows 0 and 1, -1, and that with 0 again, 0.
    const std::uint8_t* row = picture.decoder.MacroBlockRow();
    EXPECT_EQ(Bytes(row + 8, row + 10), (Bytes{std::uint8_t(-3), std::uint8_t(-1)}));
    EXPECT_EQ(Bytes(row + 64 + 8, row + 64 + 10), (Bytes{std::uint8_t(-1), 0}));
}

TEST(HKOMALossyGather, PackersMatchTheirPlainTwins) {
    std::mt19937 random(31);
    for (int trial = 0; trial < 50; ++trial) {
        std::int16_t samples[64];
        // Values run from -600 to 599, well past both the signed and the unsigned byte range on
        // either side, so the twins must also agree on what happens out of range.
        for (auto& s : samples)
            s = std::int16_t(random() % 1200) - 600;
        std::uint8_t plainUnsigned[64], fastUnsigned[64];
        std::int8_t plainSigned[64], fastSigned[64];
        hkomalossy::PackUnsignedPlain(samples, plainUnsigned);
        hkomalossy::PackUnsignedSSE2(samples, fastUnsigned);
        hkomalossy::PackSignedPlain(samples, plainSigned);
        hkomalossy::PackSignedSSE2(samples, fastSigned);
        ASSERT_EQ(0, std::memcmp(plainUnsigned, fastUnsigned, 64));
        ASSERT_EQ(0, std::memcmp(plainSigned, fastSigned, 64));
    }
}

// One pixel format and sampling to run through both paths. The alpha field picks the store with
// alpha; the difference test shares the table but does not read it.
struct StoreCase {
    const char* what;
    PictureKind kind;
    std::uint32_t sampling;
    bool alpha;
};
constexpr StoreCase kStoreCases[] = {
    {"24 bits, half chroma", PictureKind::Bits24, HKO_SAMPLING_QUARTER, false},
    {"24 bits, full chroma", PictureKind::Bits24, HKO_SAMPLING_FULL, false},
    {"32 bits", PictureKind::Bits32, HKO_SAMPLING_QUARTER, false},
    {"32 bits with alpha, half chroma", PictureKind::Bits32Alpha, HKO_SAMPLING_QUARTER, true},
    {"32 bits with alpha, full chroma", PictureKind::Bits32Alpha, HKO_SAMPLING_FULL, true},
};

// Not a processor bit: the macroblock rows gathered planar for the three-byte store.
constexpr int kPlanarWord = 0x20000;

// Random samples beyond the byte ranges, widths through the tail of a run (and of a pair of
// runs, for the stores two macroblocks a register) and partial stripes: the fast paths
// (chroma replicated where SSE would interpolate), from grouped rows or planar ones, store
// the plain path's bytes, and nothing outside the rows.
TEST(HKOMALossyGather, FastStoresMatchThePlainOnes) {
    for (const StoreCase& c : kStoreCases)
        for (const int width : {16, 17, 33, 34, 50, 81})
            for (const int word : {kMmxWord, kSseWord, kSseWord | kWideWord, kSseWord | kPlanarWord,
                                   kSseWord | kWideWord | kPlanarWord}) {
                // Planar rows are for the three-byte store, so the other kinds skip those words.
                if ((word & kPlanarWord) && c.kind != PictureKind::Bits24)
                    continue;
                SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(width) + ", word " +
                             std::to_string(word));
                // Thirteen rows out of 16 make the stripe partial. Macroblocks round up: width 17
                // needs 2 and leaves a tail of one pixel, width 81 needs 6.
                const int rows = 13, macroBlocks = (width + 15) / 16;
                Frame stored[2] = {KindFrame(c.kind, width, rows), KindFrame(c.kind, width, rows)};
                for (int path = 0; path < 2; ++path) {
                    // The wide and planar bits are test switches and are masked off here; they
                    // take effect through WideScope and SetPlanarRows, and just for the second
                    // path.
                    PathScope scope(path == 0 ? kPlainWord : word & ~(kWideWord | kPlanarWord));
                    WideScope wide(path == 1 && (word & kWideWord));
                    LossyPicture picture(c.kind, width, rows, HKO_TRANSFORM_BLOCK, c.sampling);
                    // Set for both paths. Without it the SSE path would interpolate half chroma
                    // and could not match the plain bytes.
                    picture.decoder.SetDecodeFlags(HKOMA_DECODE_FAST);
                    picture.decoder.SetPlanarRows(path == 1 && (word & kPlanarWord));
                    // Seeded afresh inside the loop, so both paths gather the same samples. One
                    // generator across the two would feed them different pictures.
                    std::mt19937 random{unsigned(width)};
                    GatherRow(picture.decoder, macroBlocks, 0,
                              [&](int, int) { return int(random() % 400) - 80; });
                    // Both frames start from the same fill, so bytes that neither store writes
                    // compare equal, and a byte written by one alone stands out.
                    stored[path].Fill(0x5C);
                    StoreInto(picture.decoder, stored[path], rows, c.alpha);
                    EXPECT_TRUE(stored[path].GuardsIntact());
                }
                EXPECT_EQ(stored[0].Bytes(), stored[1].Bytes());
            }
}

TEST(HKOMALossyGather, FastDifferenceConversionMatchesThePlainOne) {
    for (const StoreCase& c : kStoreCases)
        for (const int width : {16, 17, 33}) {
            SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(width));
            const int macroBlocks = (width + 15) / 16;
            Bytes converted[2];
            for (int path = 0; path < 2; ++path) {
                PathScope scope(path == 0 ? kPlainWord : kMmxWord);
                LossyPicture picture(c.kind, width, 16, HKO_TRANSFORM_BLOCK, c.sampling);
                std::mt19937 random{unsigned(width)};
                // Samples from -200 to 199 go past the signed bytes on both sides, so saturation
                // is compared too.
                GatherRow(picture.decoder, macroBlocks, HKOMA_DECODE_DIFFERENCE,
                          [&](int, int) { return int(random() % 400) - 200; });
                picture.decoder.SetStoreParameters(nullptr, 0, 4, width, 16,
                                                   HKOMA_DECODE_DIFFERENCE);
                picture.decoder.ConvertMacroBlockRows(HKOMA_DECODE_DIFFERENCE);
                // All 16 rows are compared, but just the picture's width of each: at width 17, 68
                // bytes, leaving out the rest of the second macroblock.
                for (int r = 0; r < 16; ++r)
                    converted[path].insert(converted[path].end(), picture.decoder.ConvertedRow(r),
                                           picture.decoder.ConvertedRow(r) + 4 * width);
            }
            EXPECT_EQ(converted[0], converted[1]);
        }
}

} // namespace
