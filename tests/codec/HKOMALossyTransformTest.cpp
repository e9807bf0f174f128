// The lossy picture's block routines up to the inverse transforms: the records the decoder
// takes, dequantisation of a macroblock's coefficients, and both inverse DCTs and the lapped
// transform, each path held to its own formula.
#include "LossyPictureSupport.h"
#include "codec/HKOMADecoderLossy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace codectest;

TEST(HKOMALossyTransform, LossyRecordsGiveTheirMacroblockLayout) {
    const struct {
        const char* what;
        PictureKind kind;
        std::uint32_t transformation, sampling;
        int across, down, blocks;
    } cases[] = {
        {"colour, half chroma", PictureKind::Bits24, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER, 3,
         2, 6},
        {"alpha, half chroma", PictureKind::Bits32Alpha, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER,
         3, 2, 10},
        {"grey", PictureKind::Grey8, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER, 3, 2, 4},
        {"alpha, full chroma", PictureKind::Bits32Alpha, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL, 3,
         2, 16},
        {"lapped, an extra column and row", PictureKind::Bits24, HKO_TRANSFORM_LAPPED,
         HKO_SAMPLING_FULL, 4, 3, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LossyPicture picture(c.kind, 33, -17, c.transformation, c.sampling);
        const HKOMAPictureLayout& layout = picture.decoder.Layout();
        EXPECT_EQ(layout.BlocksAcross, c.across);
        EXPECT_EQ(layout.BlocksDown, c.down);
        EXPECT_EQ(layout.BlocksPerMacroBlock, c.blocks);
    }
}

TEST(HKOMALossyTransform, RecordsOutsideTheLossyModeAreRefused) {
    const struct {
        const char* what;
        void (*change)(HKOImageInfoHeader&);
    } cases[] = {
        {"degree 2", [](HKOImageInfoHeader& i) { i.BlockDegree = 2; }},
        {"sampling 4:2:2", [](HKOImageInfoHeader& i) { i.Sampling = 0x00040202; }},
        {"transformation 2", [](HKOImageInfoHeader& i) { i.Transformation = 2; }},
        {"another architecture", [](HKOImageInfoHeader& i) { i.Architecture = -2; }},
        {"no pixels", [](HKOImageInfoHeader& i) { i.Width = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HKOImageInfoHeader info =
            LossyInfo(PictureKind::Bits24, 16, 16, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER);
        c.change(info);
        HKOMADecoder decoder;
        EXPECT_EQ(decoder.Initialize(&info), QOR_FAILURE);
    }
}

// Some entries were rounded by hand, a little over a unit away.
TEST(HKOMALossyTransform, InverseDCTTableIsTheScaledCosines) {
    for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(std::to_string(j) + ", " + std::to_string(k));
            const double exact = 16384 * std::cos((2 * j + 1) * k * M_PI / 16);
            if (k == 0)
                EXPECT_EQ(InverseDCTTable[j][k], 16385);
            else
                EXPECT_LE(std::abs(InverseDCTTable[j][k] - exact), 1.2);
        }
    EXPECT_EQ(InverseDCTTable[1][3], -3196);
    EXPECT_EQ(InverseDCTTable[2][2], -6270);
    EXPECT_EQ(InverseDCTTable[7][7], -3196);
}

TEST(HKOMALossyTransform, DCOnlyBlockIsFlatOnEachPath) {
    const struct {
        int dc, fixed, plain;
    } cases[] = {
        {8, 2, 2},    // ((8 * 16385 >> 14) * 16385) >> 16
        {10, 2, 2},   // 2.5 rounds to even
        {14, 3, 4},   // 3.5 rounds to even
        {-9, -3, -2}, // truncation rounds down
        {400, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dc);
        LossyPicture picture(PictureKind::Grey8, 16, 16);
        for (const int word : {kPlainWord, kMmxWord}) {
            PathScope path(word);
            Block block{};
            block[0] = std::int16_t(c.dc);
            picture.decoder.InverseDCT8x8(block.data());
            EXPECT_EQ(block, Flat(word == kPlainWord ? c.plain : c.fixed)) << word;
        }
    }
}

// Only the top-left 4 x 4 coefficients count on the fixed path; the plain one ignores the
// flag.
TEST(HKOMALossyTransform, FastFlagDropsHighFrequenciesOnTheFixedPathOnly) {
    LossyPicture picture(PictureKind::Grey8, 16, 16);
    std::mt19937 random(3);
    const Block low = RandomBlock(random, 300);
    Block high = low;
    for (int i = 0; i < 64; ++i)
        if (i / 8 >= 4 || i % 8 >= 4)
            high[std::size_t(i)] = std::int16_t(random() % 600) - 300;
    for (const int word : {kPlainWord, kMmxWord, kSseWord}) {
        SCOPED_TRACE(word);
        PathScope path(word);
        auto transform = [&](Block block, std::uint32_t flags) {
            picture.decoder.SetDecodeFlags(flags);
            picture.decoder.InverseDCT8x8(block.data());
            return block;
        };
        if (word == kPlainWord) {
            EXPECT_EQ(transform(high, HKOMA_DECODE_FAST), transform(high, 0));
        } else {
            EXPECT_EQ(transform(low, HKOMA_DECODE_FAST), transform(high, HKOMA_DECODE_FAST));
            EXPECT_NE(transform(low, 0), transform(high, 0));
        }
    }
}

// The fixed path truncates twice: by less than one after its first pass, which the second
// pass carries as at most 8 * 16385 / 65536 ~ 2, then by less than one again; the table's
// rounding adds a fraction for coefficients of this size.
TEST(HKOMALossyTransform, BothInverseDCTsFollowTheCosineSums) {
    LossyPicture picture(PictureKind::Grey8, 16, 16);
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        const Block coefficients = RandomBlock(random, 1000);
        double exact[64];
        ReferenceInverseDCT(coefficients, exact);
        for (const int word : {kPlainWord, kSseWord}) {
            PathScope path(word);
            Block block = coefficients;
            picture.decoder.InverseDCT8x8(block.data());
            for (int i = 0; i < 64; ++i) {
                const double error = block[std::size_t(i)] - exact[i];
                if (word == kPlainWord)
                    ASSERT_LE(std::abs(error), 0.5 + 1e-3) << trial << ", " << i;
                else
                    ASSERT_TRUE(error > -4 && error <= 0.5) << trial << ", " << i << ": " << error;
            }
        }
    }
}

// The top-left output of a block full along its first row and column sums to about 83000.
TEST(HKOMALossyTransform, PlainResultsBeyondSixteenBitsAreTheLowestValue) {
    LossyPicture picture(PictureKind::Grey8, 16, 16);
    PathScope path(kPlainWord);
    Block block{};
    for (int i = 0; i < 64; ++i)
        if (i < 8 || i % 8 == 0)
            block[std::size_t(i)] = 32767;
    picture.decoder.InverseDCT8x8(block.data());
    EXPECT_EQ(block[0], INT16_MIN);
}

// With the states still zero, each even row takes d = 4 * even - odd and the odd row -d;
// the upper state takes the sum.
TEST(HKOMALossyTransform, FirstLappedBlockGivesDifferenceAndItsNegative) {
    Block block{}, upper{};
    for (int i = 0; i < 64; ++i)
        block[std::size_t(i)] = std::int16_t(i * 7 - 200);
    for (const bool fixed : {false, true}) {
        SCOPED_TRACE(fixed);
        Block out = block, state = upper;
        if (fixed)
            hkomalossy::ButterflyRows<hkomalossy::FixedForm>(out.data(), state.data());
        else
            hkomalossy::ButterflyRows<hkomalossy::PlainForm>(out.data(), state.data());
        for (int r = 0; r < 8; r += 2)
            for (int x = 0; x < 8; ++x) {
                const int even = block[std::size_t(r * 8 + x)];
                const int odd = block[std::size_t(r * 8 + 8 + x)];
                EXPECT_EQ(out[std::size_t(r * 8 + x)], 4 * even - odd);
                EXPECT_EQ(out[std::size_t(r * 8 + 8 + x)], odd - 4 * even);
                EXPECT_EQ(state[std::size_t(r * 8 + x)], 4 * even + odd);
            }
    }
}

// Row 5 alone: the outermost rotation's second output is -(a * c3) >> 13, with c3 one unit
// larger on the fixed path.
TEST(HKOMALossyTransform, FixedLappedRotationTakesTheLargerConstant) {
    Block plain{}, fixed{};
    plain[5 * 8 + 2] = fixed[5 * 8 + 2] = 8192;
    hkomalossy::RotateOddRows<hkomalossy::PlainForm>(plain.data());
    hkomalossy::RotateOddRows<hkomalossy::FixedForm>(fixed.data());
    EXPECT_EQ(plain[7 * 8 + 2], -31794);
    EXPECT_EQ(fixed[7 * 8 + 2], -31795);
    EXPECT_EQ(plain[5 * 8 + 2], fixed[5 * 8 + 2]);
}

// The plain steps keep 32 bits and store the low 16; the fixed ones saturate.
TEST(HKOMALossyTransform, LappedOverflowWrapsPlainAndSaturatesFixed) {
    Block plain{}, fixed{}, upperPlain{}, upperFixed{};
    plain[0] = fixed[0] = 16000; // 4 * 16000 = 64000
    hkomalossy::ButterflyRows<hkomalossy::PlainForm>(plain.data(), upperPlain.data());
    hkomalossy::ButterflyRows<hkomalossy::FixedForm>(fixed.data(), upperFixed.data());
    EXPECT_EQ(plain[0], std::int16_t(64000));
    EXPECT_EQ(fixed[0], 32767);
    EXPECT_EQ(upperFixed[0], 32767);
}

// The fixed inverse DCT skips the products of zero columns and rows: on blocks whose
// non-zero coefficients end at every row and column, and on an empty one, it gives the
// fixed formula's sums of all eight (or the fast flag's four) terms.
TEST(HKOMALossyTransform, FixedInverseDCTOfSparseBlocksFollowsTheWholeFormula) {
    const auto pass = [](const std::int16_t* in, std::int16_t* out, int terms, int shift) {
        for (int j = 0; j < 8; ++j)
            for (int r = 0; r < 8; ++r) {
                std::uint32_t sum = 0; // the multiply-adds wrap
                for (int k = 0; k < terms; ++k)
                    sum += std::uint32_t(std::int32_t{in[r * 8 + k]} * InverseDCTTable[j][k]);
                out[j * 8 + r] = std::int16_t(std::clamp(
                    std::int32_t(sum) >> shift, std::int32_t{INT16_MIN}, std::int32_t{INT16_MAX}));
            }
    };
    std::mt19937 random(12);
    for (int rows = 0; rows <= 8; ++rows)
        for (int columns = 0; columns <= 8; ++columns)
            for (const int terms : {4, 8})
                for (const int range : {64, 4000, 65536}) {
                    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns) + ", " +
                                 std::to_string(terms) + " terms, range " + std::to_string(range));
                    Block block{};
                    for (int r = 0; r < rows; ++r)
                        for (int c = 0; c < columns; ++c)
                            block[std::size_t(r * 8 + c)] =
                                std::int16_t(int(random() % unsigned(range)) - range / 2);
                    // The last row and column named are non-zero.
                    if (rows && columns) {
                        block[std::size_t((rows - 1) * 8 + columns - 1)] = 77;
                        block[std::size_t((rows - 1) * 8)] |= 1;
                        block[std::size_t(columns - 1)] |= 1;
                    }
                    Block expected{}, between{};
                    pass(block.data(), between.data(), terms, 14);
                    pass(between.data(), expected.data(), terms, 16);
                    hkomalossy::InverseDCTFixed(block.data(), terms, 14, 16);
                    ASSERT_EQ(block, expected);
                }
}

// The left state as the vector steps keep it: by columns.
Block Turned(const Block& rows) {
    Block columns;
    for (int y = 0; y < 8; ++y)
        for (int k = 0; k < 8; ++k)
            columns[std::size_t(8 * k + y)] = rows[std::size_t(8 * y + k)];
    return columns;
}

// The vector lapped steps give the fixed form's results, states included, over blocks of
// every magnitude (saturating ones among them), mostly empty ones and empty ones with empty
// states; so do the steps fused with the inverse DCT, against the steps and then the DCT.
TEST(HKOMALossyTransform, VectorLappedStepsMatchTheFixedForm) {
    std::mt19937 random(13);
    for (int trial = 0; trial < 3000; ++trial) {
        const int range = trial % 3 == 0 ? 65536 : trial % 3 == 1 ? 4000 : 64;
        Block block{}, left{}, upper{};
        for (Block* b : {&block, &left, &upper})
            for (auto& v : *b)
                v = std::int16_t(int(random() % unsigned(range)) - range / 2);
        if (trial % 5 == 0)
            for (auto& v : block)
                if (random() % 4)
                    v = 0;
        if (trial % 7 == 0)
            for (Block* b : {&block, &left, &upper})
                b->fill(0);
        Block vectorBlock = block, vectorLeft = Turned(left), vectorUpper = upper;
        Block fusedBlock = block, fusedLeft = Turned(left), fusedUpper = upper;
        hkomalossy::Unlap<hkomalossy::FixedForm>(block.data(), left.data(), upper.data());
        hkomalossy::UnlapFixedSSE2(vectorBlock.data(), vectorLeft.data(), vectorUpper.data());
        ASSERT_EQ(vectorBlock, block) << trial;
        ASSERT_EQ(vectorLeft, Turned(left)) << trial;
        ASSERT_EQ(vectorUpper, upper) << trial;
        const int terms = trial % 2 ? 8 : 4;
        hkomalossy::UnlapInverseDCTFixedSSE2(fusedBlock.data(), fusedLeft.data(),
                                             fusedUpper.data(), terms, 16, 17);
        hkomalossy::InverseDCTFixed(block.data(), terms, 16, 17);
        ASSERT_EQ(fusedBlock, block) << trial;
        ASSERT_EQ(fusedLeft, Turned(left)) << trial;
        ASSERT_EQ(fusedUpper, upper) << trial;
    }
}

// Blocks in two at a time get what each gets alone through either inverse, states included,
// while the two differ in magnitude (saturating ones among them) and in which of their lines
// are empty.
TEST(HKOMALossyTransform, PairedBlocksEachGetWhatTheyGetAlone) {
    if (!hkomalossy::WideRegisters())
        GTEST_SKIP() << "the processor has no AVX2";
    std::mt19937 random(29);
    // Block, left and upper state of kind `kind`: its range, then mostly or wholly empty.
    const auto make = [&](int kind, std::array<Block, 3>& set) {
        const int range = kind % 3 == 0 ? 65536 : kind % 3 == 1 ? 4000 : 64;
        for (Block& b : set)
            for (auto& v : b)
                v = std::int16_t(int(random() % unsigned(range)) - range / 2);
        if (kind % 5 == 0)
            for (auto& v : set[0])
                if (random() % 4)
                    v = 0;
        if (kind % 7 == 0)
            for (int r = 2 + int(random() % 6); r < 8; ++r)
                std::fill_n(set[0].begin() + 8 * r, 8, std::int16_t(0));
        if (kind % 11 == 0)
            for (Block& b : set)
                b.fill(0);
    };
    for (int trial = 0; trial < 3000; ++trial) {
        std::array<Block, 3> a, b;
        make(trial, a);
        make(int(random() % 1000), b);
        std::array<Block, 3> pairedA = a, pairedB = b;
        const int terms = trial % 2 ? 8 : 4;
        Block dctA = a[0], dctB = b[0], pairedDctA = a[0], pairedDctB = b[0];
        hkomalossy::InverseDCTFixed(dctA.data(), terms, 14, 16);
        hkomalossy::InverseDCTFixed(dctB.data(), terms, 14, 16);
        hkomalossy::InverseDCTFixedPairAVX2(pairedDctA.data(), pairedDctB.data(), terms, 14, 16);
        ASSERT_EQ(pairedDctA, dctA) << trial;
        ASSERT_EQ(pairedDctB, dctB) << trial;
        for (std::array<Block, 3>* set : {&a, &b})
            hkomalossy::UnlapInverseDCTFixedSSE2((*set)[0].data(), (*set)[1].data(),
                                                 (*set)[2].data(), terms, 16, 17);
        hkomalossy::UnlapInverseDCTFixedPairAVX2(
            pairedA[0].data(), pairedA[1].data(), pairedA[2].data(), pairedB[0].data(),
            pairedB[1].data(), pairedB[2].data(), terms, 16, 17);
        ASSERT_EQ(pairedA, a) << trial;
        ASSERT_EQ(pairedB, b) << trial;
    }
}

// The macroblock walks that pair blocks give every layout's blocks (and lapped states) what
// the walks one block at a time give, over a picture of macroblocks with the states carried.
TEST(HKOMALossyTransform, PairedMacroblockWalkMatchesTheSingleOne) {
    if (!hkomalossy::WideRegisters())
        GTEST_SKIP() << "the processor has no AVX2";
    const struct {
        PictureKind kind;
        std::uint32_t sampling;
    } layouts[] = {{PictureKind::Bits24, HKO_SAMPLING_QUARTER},
                   {PictureKind::Bits24, HKO_SAMPLING_FULL},
                   {PictureKind::Bits32Alpha, HKO_SAMPLING_QUARTER},
                   {PictureKind::Bits32Alpha, HKO_SAMPLING_FULL},
                   {PictureKind::Grey8, HKO_SAMPLING_QUARTER}};
    PathScope path(kSseWord);
    std::mt19937 random(31);
    for (const std::uint32_t transformation : {HKO_TRANSFORM_LAPPED, HKO_TRANSFORM_BLOCK})
        for (const auto& layout : layouts)
            for (const std::uint32_t flags : {0u, HKOMA_DECODE_FAST}) {
                SCOPED_TRACE(std::string(KindName(layout.kind)) + " " +
                             std::to_string(layout.sampling) + " " + std::to_string(flags) + " " +
                             std::to_string(transformation));
                LossyPicture single(layout.kind, 48, 32, transformation, layout.sampling);
                LossyPicture paired(layout.kind, 48, 32, transformation, layout.sampling);
                const auto inverse = [&](HKOMADecoder& decoder, int column) {
                    if (transformation == HKO_TRANSFORM_LAPPED)
                        decoder.InverseLappedMacroBlock(decoder.UpperState(column));
                    else
                        decoder.InverseDCTMacroBlock(decoder.UpperState(column));
                };
                const HKOMAPictureLayout& shape = single.decoder.Layout();
                const int blocks = shape.BlocksPerMacroBlock;
                const int stateValues = HKOMALappedStateBlocks(shape) * 64;
                ASSERT_GT(stateValues, 0);
                single.decoder.SetDecodeFlags(flags);
                paired.decoder.SetDecodeFlags(flags);
                single.decoder.BeginLossyPicture();
                paired.decoder.BeginLossyPicture();
                bool anyNonZero = false;
                for (int row = 0; row < shape.BlocksDown; ++row) {
                    single.decoder.BeginMacroBlockRow();
                    paired.decoder.BeginMacroBlockRow();
                    for (int column = 0; column < shape.BlocksAcross; ++column) {
                        for (int k = 0; k < blocks; ++k) {
                            const Block b = RandomBlock(random, k % 3 == 0 ? 2000 : 60);
                            std::memcpy(single.decoder.CoefficientBlocks() + 64 * k, b.data(), 128);
                            std::memcpy(paired.decoder.CoefficientBlocks() + 64 * k, b.data(), 128);
                        }
                        hkomalossy::SetWideRegisters(false);
                        inverse(single.decoder, column);
                        hkomalossy::SetWideRegisters(true);
                        inverse(paired.decoder, column);
                        const std::int16_t* expected = single.decoder.CoefficientBlocks();
                        anyNonZero = anyNonZero || std::any_of(expected, expected + blocks * 64,
                                                               [](std::int16_t v) { return v; });
                        ASSERT_TRUE(std::equal(expected, expected + blocks * 64,
                                               paired.decoder.CoefficientBlocks()))
                            << row << " " << column;
                        ASSERT_TRUE(std::equal(single.decoder.LeftState(),
                                               single.decoder.LeftState() + stateValues,
                                               paired.decoder.LeftState()));
                        ASSERT_TRUE(std::equal(single.decoder.UpperState(column),
                                               single.decoder.UpperState(column) + stateValues,
                                               paired.decoder.UpperState(column)));
                    }
                }
                EXPECT_TRUE(anyNonZero);
            }
}

// Ten blocks, alpha last: only the bottom-right alpha block is non-zero, so only the state
// blocks it uses (luma 2, chroma 2, then its own row and column) change.
TEST(HKOMALossyTransform, LappedMacroblockWalksStatesInChannelOrder) {
    LossyPicture picture(PictureKind::Bits32Alpha, 16, 16, HKO_TRANSFORM_LAPPED,
                         HKO_SAMPLING_QUARTER);
    PathScope path(kPlainWord);
    picture.decoder.BeginLossyPicture();
    std::int16_t* blocks = picture.decoder.CoefficientBlocks();
    std::memset(blocks, 0, 10 * 64 * sizeof(std::int16_t));
    blocks[9 * 64] = 100;
    std::int16_t* upper = picture.decoder.UpperState(0);
    picture.decoder.InverseLappedMacroBlock(upper);
    for (int b = 0; b < 6; ++b) {
        SCOPED_TRACE(b);
        const bool used = b == 5;
        EXPECT_EQ(upper[b * 64] != 0, used);
        EXPECT_EQ(picture.decoder.LeftState()[b * 64] != 0, used);
    }
}

// Over a picture's macroblocks, with the states carried, both paths give the same samples
// to within the fixed path's truncation and its larger constants.
TEST(HKOMALossyTransform, LappedPathsAgreeOverAPicture) {
    std::mt19937 random(17);
    LossyPicture plain(PictureKind::Bits24, 48, 32, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_FULL);
    LossyPicture fixed(PictureKind::Bits24, 48, 32, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_FULL);
    plain.decoder.BeginLossyPicture();
    fixed.decoder.BeginLossyPicture();
    const int blocks = plain.decoder.Layout().BlocksPerMacroBlock;
    int worst = 0;
    for (int row = 0; row < plain.decoder.Layout().BlocksDown; ++row) {
        plain.decoder.BeginMacroBlockRow();
        fixed.decoder.BeginMacroBlockRow();
        for (int column = 0; column < plain.decoder.Layout().BlocksAcross; ++column) {
            for (int k = 0; k < blocks; ++k) {
                const Block b = RandomBlock(random, 60);
                std::memcpy(plain.decoder.CoefficientBlocks() + 64 * k, b.data(), 128);
                std::memcpy(fixed.decoder.CoefficientBlocks() + 64 * k, b.data(), 128);
            }
            {
                PathScope path(kPlainWord);
                plain.decoder.InverseLappedMacroBlock(plain.decoder.UpperState(column));
            }
            PathScope path(kSseWord);
            fixed.decoder.InverseLappedMacroBlock(fixed.decoder.UpperState(column));
            for (int i = 0; i < blocks * 64; ++i)
                worst = std::max(worst, std::abs(plain.decoder.CoefficientBlocks()[i] -
                                                 fixed.decoder.CoefficientBlocks()[i]));
        }
    }
    EXPECT_LE(worst, 3);
}

// Steps of raw 9 (e = 10) by scale byte, and what a coefficient of 1 or 11 becomes.
TEST(HKOMALossyDequantize, ScaleBytesGiveTheirSteps) {
    const struct {
        int scale, raw, coefficient, step, value;
    } cases[] = {
        {0, 9, 1, 80, 10},                         // raw + 1
        {1, 9, 1, 120, 15},                        // times 1.5
        {1, 10, 1, 132, 16},                       // 16.5 rounded down
        {-2, 9, 3, 40, 15},                        // halved
        {20, 9, 1, std::uint16_t(10 << 13), 2048}, // the low 16 bits of the step
        {0, 255, -128, 2048, -32768},
        {1, 255, 127, 3072, 32767}, // 48768 saturates
        {1, 255, -128, 3072, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        LossyPicture picture(PictureKind::Grey8, 16, 16, HKO_TRANSFORM_LAPPED);
        PathScope path(kPlainWord);
        std::memset(picture.decoder.QuantizationTables(), c.raw, 128);
        // Block 1 at scan position 2, which is row 1, column 0.
        std::int8_t coefficients[4 * 64] = {};
        coefficients[2 * 4 + 1] = std::int8_t(c.coefficient);
        const std::int8_t scales[2] = {std::int8_t(c.scale), 0};
        picture.decoder.DequantizeMacroBlock(coefficients, scales);
        EXPECT_EQ(picture.decoder.DequantizationTables()[5], c.step);
        const std::int16_t* block = picture.decoder.CoefficientBlocks() + 64;
        EXPECT_EQ(block[8], c.value);
        EXPECT_EQ(std::count(block, block + 64, 0), 63);
    }
}

// Every scale byte and every raw value on both kinds of step: the low 16 bits of the step
// worked out in 64 bits, where the shifts that leave no bits in those 16 give zero.
TEST(HKOMALossyDequantize, EveryScaleGivesTheLowBitsOfItsSteps) {
    const auto expected = [](unsigned raw, int scale, bool unscaled) {
        const std::uint64_t e = raw + 1u;
        const int k = scale >> 1;
        const bool odd = scale & 1;
        std::uint64_t q;
        if (unscaled) {
            q = (e << std::min(std::max(k, 0), 40)) * (odd ? 3 : 1);
        } else if (k + 3 >= 0) {
            const std::uint64_t base = e << std::min(k + 3, 40);
            q = base + (odd ? base >> 1 : 0);
        } else {
            q = (e + (odd ? e >> 1 : 0)) >> std::min(-(k + 3), 63);
        }
        return std::uint16_t(q);
    };
    // Six blocks on the fast path take the unscaled steps, the plain path the others.
    for (const bool unscaled : {false, true}) {
        SCOPED_TRACE(unscaled ? "unscaled" : "plain");
        LossyPicture picture(PictureKind::Bits24, 16, 16, HKO_TRANSFORM_LAPPED,
                             HKO_SAMPLING_QUARTER);
        PathScope path(unscaled ? kMmxWord : kPlainWord);
        std::vector<std::int8_t> coefficients(6 * 64);
        int nonZero = 0;
        for (unsigned half = 0; half < 2; ++half) {
            std::uint8_t* raw = picture.decoder.QuantizationTables();
            for (unsigned i = 0; i < 128; ++i)
                raw[i] = std::uint8_t(half * 128 + i);
            for (int scale = -128; scale <= 127; ++scale) {
                const std::int8_t scales[2] = {std::int8_t(scale), std::int8_t(-1 - scale)};
                picture.decoder.DequantizeMacroBlock(coefficients.data(), scales);
                const std::uint16_t* steps = picture.decoder.DequantizationTables();
                for (unsigned i = 0; i < 128; ++i) {
                    const std::uint16_t want = expected(half * 128 + i, scales[i / 64], unscaled);
                    nonZero += want != 0;
                    ASSERT_EQ(steps[i], want) << "scale " << int(scales[i / 64]) << " raw "
                                              << half * 128 + i;
                }
            }
        }
        EXPECT_GT(nonZero, 10000);
    }
}

TEST(HKOMALossyDequantize, ChromaBlocksTakeTheSecondTable) {
    const struct {
        const char* what;
        PictureKind kind;
        std::uint32_t sampling;
        std::vector<int> chroma;
    } cases[] = {
        {"half chroma with alpha", PictureKind::Bits32Alpha, HKO_SAMPLING_QUARTER, {4, 5}},
        {"full chroma with alpha",
         PictureKind::Bits32Alpha,
         HKO_SAMPLING_FULL,
         {4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LossyPicture picture(c.kind, 16, 16, HKO_TRANSFORM_LAPPED, c.sampling);
        std::memset(picture.decoder.QuantizationTables(), 0, 64);
        std::memset(picture.decoder.QuantizationTables() + 64, 1, 64);
        const int blocks = picture.decoder.Layout().BlocksPerMacroBlock;
        std::vector<std::int8_t> coefficients(std::size_t(blocks) * 64, 1);
        const std::int8_t scales[2] = {0, 0};
        picture.decoder.DequantizeMacroBlock(coefficients.data(), scales);
        for (int k = 0; k < blocks; ++k) {
            const bool chroma = std::find(c.chroma.begin(), c.chroma.end(), k) != c.chroma.end();
            EXPECT_EQ(picture.decoder.CoefficientBlocks()[k * 64 + 63], chroma ? 2 : 1) << k;
        }
    }
}

// Bytes 1 to 3 of a channel's DC bytes add its first; the lapped transformation keeps them.
TEST(HKOMALossyDequantize, DCBytesArePredictedWithinEachChannel) {
    const struct {
        const char* what;
        PictureKind kind;
        std::uint32_t transformation, sampling;
        std::vector<int> dc;
    } cases[] = {
        {"half chroma with alpha",
         PictureKind::Bits32Alpha,
         HKO_TRANSFORM_BLOCK,
         HKO_SAMPLING_QUARTER,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"full chroma",
         PictureKind::Bits24,
         HKO_TRANSFORM_BLOCK,
         HKO_SAMPLING_FULL,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"lapped",
         PictureKind::Bits24,
         HKO_TRANSFORM_LAPPED,
         HKO_SAMPLING_QUARTER,
         {1, 2, 3, 4, 5, 6}},
    };
    const std::vector<int> predicted[] = {
        {1, 3, 4, 5, 5, 6, 7, 15, 16, 17},
        {1, 3, 4, 5, 5, 11, 12, 13, 9, 19, 20, 21},
        {1, 2, 3, 4, 5, 6},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        LossyPicture picture(c.kind, 16, 16, c.transformation, c.sampling);
        std::memset(picture.decoder.QuantizationTables(), 0, 128);
        const int blocks = int(c.dc.size());
        std::vector<std::int8_t> coefficients(std::size_t(blocks) * 64, 0);
        for (int k = 0; k < blocks; ++k)
            coefficients[std::size_t(k)] = std::int8_t(c.dc[std::size_t(k)]);
        const std::int8_t scales[2] = {0, 0};
        picture.decoder.DequantizeMacroBlock(coefficients.data(), scales);
        for (int k = 0; k < blocks; ++k) {
            EXPECT_EQ(coefficients[std::size_t(k)], predicted[i][std::size_t(k)]) << k;
            EXPECT_EQ(picture.decoder.CoefficientBlocks()[k * 64], predicted[i][std::size_t(k)]);
        }
    }
}

// The fast path's six-block steps leave 1.5 and the negative powers to a shift, so they keep
// the low bits that the plain steps lose at scales -5 and -7 and below.
TEST(HKOMALossyDequantize, SixBlockFastStepsMatchPlainExceptWhereTheyKeepLowBits) {
    std::mt19937 random(23);
    for (PictureKind kind : {PictureKind::Bits24, PictureKind::Bits32Alpha}) {
        const bool sixBlocks = kind == PictureKind::Bits24;
        SCOPED_TRACE(sixBlocks ? "six blocks" : "ten blocks");
        LossyPicture plain(kind, 16, 16, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_QUARTER);
        LossyPicture fast(kind, 16, 16, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_QUARTER);
        const int blocks = plain.decoder.Layout().BlocksPerMacroBlock;
        for (int scale = -20; scale <= 9; ++scale) {
            SCOPED_TRACE(scale);
            std::vector<std::int8_t> coefficients(std::size_t(blocks) * 64);
            for (auto& c : coefficients)
                c = std::int8_t(random());
            for (LossyPicture* p : {&plain, &fast})
                for (int i = 0; i < 128; ++i)
                    p->decoder.QuantizationTables()[i] = std::uint8_t(random() % 256);
            std::memcpy(fast.decoder.QuantizationTables(), plain.decoder.QuantizationTables(), 128);
            const std::int8_t scales[2] = {std::int8_t(scale), std::int8_t(scale)};
            std::vector<std::int8_t> copy = coefficients;
            {
                PathScope path(kPlainWord);
                plain.decoder.DequantizeMacroBlock(coefficients.data(), scales);
            }
            PathScope path(kMmxWord);
            fast.decoder.DequantizeMacroBlock(copy.data(), scales);
            const bool same =
                std::memcmp(plain.decoder.CoefficientBlocks(), fast.decoder.CoefficientBlocks(),
                            std::size_t(blocks) * 64 * 2) == 0;
            EXPECT_EQ(same, !sixBlocks || (scale != -5 && scale > -7));
        }
    }
}

// The wide loop takes the steps from 32-bit copies of the tables, made as they are built.
// Macroblocks whose scales hold, change and come back, and whose tables are written again
// between two of the same scales, get what the plain loop gives them, saturated values
// included.
TEST(HKOMALossyDequantize, TheWideLoopPlacesWhatThePlainLoopPlaces) {
    {
        WideScope wide(true);
        if (!hkomalossy::WideRegisters())
            GTEST_SKIP() << "no AVX2";
    }
    const struct {
        PictureKind kind;
        std::uint32_t sampling;
    } layouts[] = {
        {PictureKind::Grey8, HKO_SAMPLING_QUARTER},
        {PictureKind::Bits24, HKO_SAMPLING_QUARTER},
        {PictureKind::Bits24, HKO_SAMPLING_FULL},
        {PictureKind::Bits32Alpha, HKO_SAMPLING_QUARTER},
        {PictureKind::Bits32Alpha, HKO_SAMPLING_FULL},
    };
    // Luma and chroma scales a macroblock; `write` fills the tables anew before it.
    const struct {
        int luma, chroma;
        bool write;
    } steps[] = {{3, 1, false},  {3, 1, false}, {3, 1, false}, {4, 1, false}, {4, 1, false},
                 {3, 1, false},  {3, 1, false}, {3, 1, true},  {3, 1, false}, {9, -6, false},
                 {9, -6, false}, {9, 2, false}, {9, 2, false}};
    std::mt19937 random(29);
    for (const int word : {kPlainWord, kMmxWord})
        for (const auto& layout : layouts) {
            SCOPED_TRACE(testing::Message() << "path " << word << " kind " << int(layout.kind)
                                            << " sampling " << layout.sampling);
            PathScope path(word);
            LossyPicture wide(layout.kind, 16, 16, HKO_TRANSFORM_LAPPED, layout.sampling);
            LossyPicture plain(layout.kind, 16, 16, HKO_TRANSFORM_LAPPED, layout.sampling);
            const int blocks = wide.decoder.Layout().BlocksPerMacroBlock;
            const std::size_t area = std::size_t(blocks) * 64;
            std::size_t placed = 0, saturated = 0;
            for (std::size_t m = 0; m < std::size(steps); ++m) {
                SCOPED_TRACE(m);
                if (m == 0 || steps[m].write) {
                    std::uint8_t tables[128];
                    for (auto& t : tables)
                        t = std::uint8_t(random());
                    std::memcpy(wide.decoder.QuantizationTables(), tables, 128);
                    std::memcpy(plain.decoder.QuantizationTables(), tables, 128);
                }
                // A quarter of the bytes are not zero, half of those the extremes.
                constexpr std::int8_t kExtremes[2] = {127, -128};
                std::vector<std::int8_t> coefficients(area);
                for (auto& c : coefficients) {
                    const unsigned pick = random() % 8;
                    c = pick < 6 ? 0 : pick == 6 ? std::int8_t(random()) : kExtremes[random() % 2];
                }
                std::vector<std::int8_t> copy = coefficients;
                const std::int8_t scales[2] = {std::int8_t(steps[m].luma),
                                               std::int8_t(steps[m].chroma)};
                {
                    WideScope on(true);
                    wide.decoder.DequantizeMacroBlock(coefficients.data(), scales);
                }
                {
                    WideScope off(false);
                    plain.decoder.DequantizeMacroBlock(copy.data(), scales);
                }
                const std::int16_t* got = wide.decoder.CoefficientBlocks();
                const std::int16_t* want = plain.decoder.CoefficientBlocks();
                ASSERT_TRUE(std::equal(got, got + area, want));
                placed += area - std::size_t(std::count(want, want + area, 0));
                saturated += std::size_t(std::count_if(want, want + area, [](std::int16_t v) {
                    return v == INT16_MAX || v == INT16_MIN;
                }));
            }
            EXPECT_GT(placed, 0u);
            EXPECT_GT(saturated, 0u);
        }
}

} // namespace
