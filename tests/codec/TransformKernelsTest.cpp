/*
 * Tests the picture transform kernels in two ways: fast versions must match a reference bit for
 * bit, and results must agree with formulas worked out here in plain loops. Kernels that choose
 * their own path are mostly called inside ForEachProcessorWord, which repeats the checks for
 * different processor words, while the Plain, SSE and FourLanes versions are called by name.
 * Several kernels work in place, so the inputs are copied or the expected values computed before
 * the call. Some tests also assert that their data can tell a wrong result from a right one.
 */
#include "CodecTestSupport.h"
#include "codec/CosineTransform.h"
#include "codec/HKOMAPictureLayout.h"
#include "codec/TransformKernels.h"
#include "runtime/ProcessorSupport.h"
#include "runtime/QORHeap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

void ExpectButterfliesInterleavesAndRotations();
void ExpectBGRToYUVInvertsTheDecoderFormulas();

TEST(TransformKernels, ButterfliesInterleavesAndRotations) {
    kmwtest::ForEachProcessorWord([](int) { ExpectButterfliesInterleavesAndRotations(); });
}

// Compares bytes rather than values, so 0 and -0 differ and a NaN equals itself when its bits
// match. The empty case is settled first because data() may then be null.
template <class T> bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// checkasm style: every fast kernel against its plain twin, bit for bit.
TEST(TransformKernels, FastPathsMatchPlainOnRandomBuffers) {
    std::mt19937 random(2115);
    std::uniform_real_distribution<float> value(-300, 300);
    const auto values = [&](std::size_t n) {
        std::vector<float> v(n);
        for (auto& x : v)
            x = value(random);
        return v;
    };
    for (int n = 0; n <= 6; ++n) {
        for (int offset : codectest::Offsets()) {
            SCOPED_TRACE("n " + std::to_string(n) + " offset " + std::to_string(offset));
            // Room for the shift by `offset` and for one element more than 2^n. With n 3 and
            // offset 1 there are 10 floats, and a count of 9 starting at index 1 ends exactly on
            // the last.
            const std::size_t size = (std::size_t{1} << n) + offset + 1;
            const std::vector<float> x = values(size), y = values(size), z = values(size);
            // Runs both versions on their own copies of the same three buffers and compares the
            // whole buffers, including the floats before `offset`, so a stray write there shows as
            // well as a wrong result. The wrappers below ignore the buffers their kernel has no
            // use for.
            const auto twice = [&](auto plain, auto fast, auto... args) {
                std::vector<float> a = x, b = x, c = y, d = y, e = z, f = z;
                plain(a.data() + offset, c.data() + offset, e.data() + offset, args...);
                fast(b.data() + offset, d.data() + offset, f.data() + offset, args...);
                return SameBits(a, b) && SameBits(c, d) && SameBits(e, f);
            };
            // An odd offset makes the count 2^n + 1, which leaves a remainder after whole groups
            // of four once n is 2 or more.
            const int count = (1 << n) + offset % 2;
            // 0.6 and 0.8 are a sine and cosine of one angle, since 0.36 + 0.64 = 1. The step is
            // fixed at 1 here; RotatePairsWithAStep covers a step of 2.
            EXPECT_TRUE(twice([](float* p, float* q, float*, float s, float c,
                                 int k) { RotatePairsPlain(p, q, s, c, 1, k); },
                              [](float* p, float* q, float*, float s, float c, int k) {
                                  RotatePairsSSE(p, q, s, c, 1, k);
                              },
                              0.6f, 0.8f, count))
                << "RotatePairs";
            EXPECT_TRUE(twice([](float* v, float*, float*, int m) { ButterflyPairsPlain(v, m); },
                              [](float* v, float*, float*, int m) { ButterflyPairsSSE(v, m); }, n))
                << "ButterflyPairs";
            EXPECT_TRUE(
                twice([](float* v, float*, float*, int m) { ButterflyPairsHalfPlain(v, m); },
                      [](float* v, float*, float*, int m) { ButterflyPairsHalfSSE(v, m); }, n))
                << "ButterflyPairsHalf";
            EXPECT_TRUE(twice(
                [](float* o, float* e, float* q, int m) { InterleaveSumsPlain(o, e, q, m); },
                [](float* o, float* e, float* q, int m) { InterleaveSumsSSE(o, e, q, m); }, n))
                << "InterleaveSums";
            // The two inputs come in the opposite order to InterleaveSums: q before e.
            EXPECT_TRUE(twice(
                [](float* o, float* q, float* e, int m) { InterleaveHalfSumsPlain(o, q, e, m); },
                [](float* o, float* q, float* e, int m) { InterleaveHalfSumsSSE(o, q, e, m); }, n))
                << "InterleaveHalfSums";
            // Takes the three planes in place and an element count instead of an exponent, so it
            // needs no wrapper.
            EXPECT_TRUE(twice(ConvertBGRToYUVPlain, ConvertBGRToYUVSSE, count))
                << "ConvertBGRToYUV";
        }
    }
}

TEST(TransformKernels, ZigzagScanMovesEachPlacesBitsOnEveryPath) {
    // Distinct bits in every place, a negative zero and a NaN among them; with a scale of 1
    // and of a quarter, which is exact.
    float block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = float(i) + 0.25f;
    block[9] = -0.0f;
    // A quiet NaN with payload bits. Only a comparison of bytes can check it, because a NaN is
    // unequal to itself as a float.
    const std::uint32_t nan = 0x7FC01234;
    std::memcpy(&block[42], &nan, sizeof nan);
    float expected[64];
    for (int p = 0; p < 64; ++p)
        expected[p] = block[HKOMAZigzagOrder[p]];
    // These pin the table itself, which the expected values rely on: place 1 comes from index 1,
    // place 2 from index 8, the start of the second row. A transposed order would swap the two.
    ASSERT_EQ(expected[1], 1.25f);
    ASSERT_EQ(expected[2], 8.25f);
    ASSERT_EQ(expected[63], 63.25f);
    kmwtest::ForEachProcessorWord([&](int) {
        float out[64];
        // The filler makes an output that the kernel leaves unwritten differ from the expected
        // value.
        std::memset(out, 0xAB, sizeof out);
        ScanZigzag(out, block, 1.0f);
        EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
        float quarter[64];
        for (int p = 0; p < 64; ++p)
            quarter[p] = expected[p] * 0.25f;
        ScanZigzag(out, block, 0.25f);
        EXPECT_EQ(std::memcmp(out, quarter, sizeof out), 0);
    });
}

// Each mean sums its four samples in the one order on every path: the samples' sizes differ
// so widely that any other order rounds differently, and each output has its own inputs.
TEST(TransformKernels, HalvePlaneSumsEachSquareInOrder) {
    std::mt19937 random(2120);
    std::uniform_real_distribution<float> fraction(-1, 1);
    // Large samples on the left of each square, the lower one cancelling the upper; small
    // ones with fractions on the right, which the large sum's rounding loses.
    float plane[256];
    for (int i = 0; i < 256; ++i) {
        // Odd rows of the 16-wide plane are the lower halves of the squares. Their left samples
        // negate the one 16 places back, which the rising index has already filled.
        const bool lower = (i / 16) & 1;
        plane[i] = (i & 1) ? fraction(random) + float(i % 7)
                   : lower ? -plane[i - 16]
                           : (3.0e7f + float(i) * 1.0e5f) * (fraction(random) < 0 ? -1.0f : 1.0f);
    }
    float expected[64];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // 32 * y skips two rows of 16, and p[16] lies right below p[0]. Output x 1, y 1
            // therefore uses samples 34, 35, 50 and 51.
            const float* p = plane + 32 * y + 2 * x;
            // The order is upper left, upper right, lower left, lower right. Floats near 3.0e7 are
            // 2 apart, so adding 1.3 to 3.0e7 gives 3.0e7 + 2, and cancelling the large part
            // leaves 2. Summing the left column first would keep the 1.3.
            float sum = p[0] + p[1];
            sum += p[16];
            sum += p[17];
            expected[8 * y + x] = sum * 0.25f;
        }
    const float a = plane[0], b = plane[1], c = plane[16], d = plane[17];
    // Shows that adding by columns gives another float for the first square; otherwise the test
    // could not notice a kernel that does so.
    ASSERT_NE((a + b + c + d) * 0.25f, ((a + c) + (b + d)) * 0.25f);
    // Outputs with equal values would hide lanes that were swapped.
    ASSERT_NE(expected[0], expected[9]);
    kmwtest::ForEachProcessorWord([&](int) {
        float out[64];
        std::memset(out, 0xAB, sizeof out);
        HalvePlane16(out, plane);
        EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    });
}

// Each block's two band sums add its magnitudes in rising order from 0, in their own lanes, for
// every number of blocks up to eight: the magnitudes' sizes differ so widely that another
// order rounds differently, and the signs are mixed.
TEST(TransformKernels, SumMagnitudesAddsEachBlockInOrder) {
    std::mt19937 random(2121);
    std::uniform_real_distribution<float> fraction(-1, 1);
    std::vector<float> blocks(8 * 64);
    // Sizes repeat every five values, and 64 is not a multiple of 5, so the pattern falls on
    // different places from one block to the next.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = fraction(random) * (i % 5 == 1 ? 3.0e7f : i % 5 == 2 ? 1.0e-3f : 10.0f);
    float expectedLow[8], expectedHigh[8];
    for (int k = 0; k < 8; ++k) {
        float low = 0, high = 0;
        // Place 0 belongs to neither sum. Places 1 to 27 go to the low band and 28 to 63 to the
        // high one, matching the 28 passed to SumMagnitudes below.
        for (int p = 1; p < 64; ++p)
            (p < 28 ? low : high) += std::fabs(blocks[64 * k + p]);
        expectedLow[k] = low;
        expectedHigh[k] = high;
    }
    // Adds the first low band from the far end. The assertion that follows proves that this data
    // is sensitive to the order.
    float backwards = 0;
    for (int p = 27; p >= 1; --p)
        backwards += std::fabs(blocks[p]);
    ASSERT_NE(backwards, expectedLow[0]);
    ASSERT_NE(expectedLow[0], expectedLow[1]);
    kmwtest::ForEachProcessorWord([&](int word) {
        for (int count = 1; count <= 8; ++count) {
            SCOPED_TRACE("word " + std::to_string(word) + ", count " + std::to_string(count));
            // One entry more than the largest count. A sum of magnitudes cannot be -1, so the
            // entry at `count` reveals a write past the last block, even with all eight.
            float low[9], high[9];
            std::fill(low, low + 9, -1.0f);
            std::fill(high, high + 9, -1.0f);
            SumMagnitudes(blocks.data(), count, 28, low, high);
            EXPECT_EQ(std::memcmp(low, expectedLow, sizeof(float) * count), 0);
            EXPECT_EQ(std::memcmp(high, expectedHigh, sizeof(float) * count), 0);
            EXPECT_EQ(low[count], -1.0f);
            EXPECT_EQ(high[count], -1.0f);
        }
    });
}

TEST(TransformKernels, RotatePairsWithAStep) {
    float p[6] = {1, 9, 1, 9, 1, 9}, q[6] = {0, 9, 0, 9, 0, 9};
    kmwtest::ForEachProcessorWord([&](int) {
        float a[6], b[6];
        std::copy(p, p + 6, a);
        std::copy(q, q + 6, b);
        // The arguments are sine 1, cosine 0, step 2 and count 3. Each pair (1, 0) at indices 0, 2
        // and 4 becomes (0, 1), and the nines between them must stay as they are.
        RotatePairs(a, b, 1, 0, 2, 3);
        EXPECT_EQ((std::vector<float>(a, a + 6)), (std::vector<float>{0, 9, 0, 9, 0, 9}));
        EXPECT_EQ((std::vector<float>(b, b + 6)), (std::vector<float>{1, 9, 1, 9, 1, 9}));
    });
}

void ExpectButterfliesInterleavesAndRotations() {
    float v[4] = {3, 1, 3, 1}, h[4] = {3, 1, 3, 1};
    // The last argument is an exponent: 2 means four floats. Each pair (3, 1) turns into its sum
    // and difference (4, 2), or half of them (2, 1).
    ButterflyPairs(v, 2);
    ButterflyPairsHalf(h, 2);
    EXPECT_EQ((std::vector<float>(v, v + 4)), (std::vector<float>{4, 2, 4, 2}));
    EXPECT_EQ((std::vector<float>(h, h + 4)), (std::vector<float>{2, 1, 2, 1}));

    // The expected sums are 5 + 2, 5 - 2, 1 + 4 and 1 - 4, which pair the even places of e with
    // the odd places of q. The -1 entries sit in the places that do not enter.
    const float e[4] = {5, -1, 1, -1}, q[4] = {-1, 2, -1, 4};
    float sums[4], halves[4];
    InterleaveSums(sums, e, q, 2);
    InterleaveHalfSums(halves, q, e, 2);
    const float expectSums[4] = {7, 3, 5, -3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sums[i], expectSums[i]) << i;
        EXPECT_EQ(halves[i], expectSums[i] / 2) << i;
    }

    float p[5] = {1, 1, 1, 1, 1}, r[5] = {0, 0, 0, 0, 0};
    // Five pairs leave one over after a group of four, so the remainder is checked together with
    // the group.
    RotatePairs(p, r, 1, 0, 1, 5);
    EXPECT_EQ((std::vector<float>(p, p + 5)), (std::vector<float>(5, 0)));
    EXPECT_EQ((std::vector<float>(r, r + 5)), (std::vector<float>(5, 1)));
}

TEST(TransformKernels, ConvertBGRToYUVInvertsTheDecoderFormulas) {
    kmwtest::ForEachProcessorWord([](int) { ExpectBGRToYUVInvertsTheDecoderFormulas(); });
}

void ExpectBGRToYUVInvertsTheDecoderFormulas() {
    float b[3] = {100, 0, 255}, g[3] = {100, 255, 17}, r[3] = {100, 31, 0};
    // The conversion overwrites b, g and r with Y, U and V, so the original samples are kept for
    // the comparison.
    const std::vector<float> B(b, b + 3), G(g, g + 3), R(r, r + 3);
    ConvertBGRToYUV(b, g, r, 3);
    EXPECT_FLOAT_EQ(b[0], 100);
    EXPECT_NEAR(g[0], 0, 1e-5);
    EXPECT_NEAR(r[0], 0, 1e-5);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Solving the three formulas below gives Y = (3B + 14G + 7R) / 24. The second pixel, 0,
        // 255, 31, has Y = 3787 / 24, about 157.79, then U = (B - Y) / 1.75, about -90.17, and V =
        // (R - Y) / 1.5, about -84.53.
        const double y = b[i], u = g[i], v = r[i];
        EXPECT_NEAR(y + 1.75 * u, B[i], 1e-4);
        EXPECT_NEAR(y - 0.375 * u - 0.75 * v, G[i], 1e-4);
        EXPECT_NEAR(y + 1.5 * v, R[i], 1e-4);
    }
}

TEST(TransformKernels, RotationTableLevels) {
    const struct { int n, levels; } cases[] = {{1, 0}, {4, 1}, {7, 2}, {8, 3}, {11, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n));
        EXPECT_EQ(CountRotationLevels(c.n), c.levels);
        // A table is expected even for n 1, which has no levels. The caller owns it and returns it
        // with qorHeapFree.
        float* table = BuildRotationTable(c.n);
        ASSERT_NE(table, nullptr);
        EXPECT_GE(qorHeapGetLength(nullptr, table),
                  c.levels * RotationLevelPairs * 2 * sizeof(float));
        // Each entry is a pair of floats forming a sine and cosine, so its length must be 1. With
        // no levels the loop does nothing.
        for (int i = 0; i < c.levels * RotationLevelPairs; ++i)
            EXPECT_NEAR(std::hypot(table[2 * i], table[2 * i + 1]), 1, 1e-6);
        qorHeapFree(nullptr, table, 0);
    }
}

// The network is orthogonal: it keeps the length of the vector, changes it, and its
// inverse gives it back.
TEST(TransformKernels, RotationStagesAndTheirInverse) {
    std::mt19937 random(115);
    std::uniform_real_distribution<float> value(-1, 1);
    for (int n = 4; n <= 12; ++n) {
        SCOPED_TRACE("n " + std::to_string(n));
        float* table = BuildRotationTable(n);
        std::vector<float> x(std::size_t{1} << n);
        for (auto& v : x)
            v = value(random);
        std::vector<float> y = x;
        RotationStages(y.data(), table, n);
        // `moved` is needed because stages that did nothing would keep the length and pass the
        // inverse check too.
        double before = 0, after = 0, moved = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            before += x[i] * x[i];
            after += y[i] * y[i];
            moved += std::abs(y[i] - x[i]);
        }
        EXPECT_NEAR(after, before, 1e-4 * before);
        EXPECT_GT(moved, 0.1);
        // Undoes the stages in place with the same table, which therefore has to live until this
        // call is done.
        InverseRotationStages(y.data(), table, n);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], x[i], 1e-5) << i;
        qorHeapFree(nullptr, table, 0);
    }
}

TEST(TransformKernels, ForwardDCT8x8IsTheTransformOfRowsThenColumns) {
    std::mt19937 random(8);
    std::uniform_real_distribution<float> value(-128, 128);
    float block[64];
    double x[64];
    for (int i = 0; i < 64; ++i)
        x[i] = block[i] = value(random);
    kmwtest::ForEachProcessorWord([&](int) {
        float b[64];
        std::copy(block, block + 64, b);
        ForwardDCT8x8(b);
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                double sum = 0;
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        sum += x[8 * r + c] * std::cos(M_PI * (2 * r + 1) * u / 16) *
                               std::cos(M_PI * (2 * c + 1) * v / 16);
                // Frequency 0 is halved in each direction. A block of ones thus gives 64 * 0.25 =
                // 16 at place 0 and zero elsewhere.
                sum *= (u == 0 ? 0.5 : 1) * (v == 0 ? 0.5 : 1);
                ASSERT_NEAR(b[8 * u + v], sum, 2e-3) << u << "," << v;
            }
    });
}

// The conversion from bytes gives the divisions' floats for every blue and green sample
// beside a spread of red ones, unsigned and signed, from interleaved pixels on every path.
TEST(TransformKernels, BytesToYUVGivesTheDivisionsFloats) {
    constexpr int kCount = 256 * 256;
    std::vector<std::uint8_t> pixels(3 * kCount);
    kmwtest::ForEachProcessorWord([&](int word) {
        for (int red : {0, 1, 7, 127, 128, 129, 200, 255}) {
            SCOPED_TRACE("word " + std::to_string(word) + ", red " + std::to_string(red));
            // The low byte of i is blue and the high byte green, so 65536 pixels hold each pairing
            // once: i = 0x1234 has blue 0x34 and green 0x12.
            for (int i = 0; i < kCount; ++i) {
                pixels[3 * i] = std::uint8_t(i);
                pixels[3 * i + 1] = std::uint8_t(i >> 8);
                pixels[3 * i + 2] = std::uint8_t(red);
            }
            for (bool isSigned : {false, true}) {
                std::vector<float> B(kCount), G(kCount), R(kCount), y(kCount), u(kCount),
                    v(kCount);
                const auto sample = [&](int at) {
                    // The same byte is read both ways: 200 stays 200 unsigned and becomes -56
                    // signed. The reds 127, 128 and 129 lie around that change of sign.
                    return isSigned ? float(std::int8_t(pixels[at])) : float(pixels[at]);
                };
                for (int i = 0; i < kCount; ++i) {
                    B[i] = sample(3 * i);
                    G[i] = sample(3 * i + 1);
                    R[i] = sample(3 * i + 2);
                }
                // Converts in place: from here on B, G and R hold the expected Y, U and V.
                ConvertBGRToYUVPlain(B.data(), G.data(), R.data(), kCount);
                const std::uint8_t* p = pixels.data();
                if (isSigned) {
                    const auto* s = reinterpret_cast<const std::int8_t*>(p);
                    ConvertSignedBytesToYUV(y.data(), u.data(), v.data(), s, s + 1, s + 2, kCount,
                                            3);
                } else {
                    ConvertBytesToYUV(y.data(), u.data(), v.data(), p, p + 1, p + 2, kCount, 3);
                    // The four-lane path that the eight-lane one leaves residues to.
                    std::vector<float> y4(kCount), u4(kCount), v4(kCount);
                    ConvertBytesToYUVFourLanes(y4.data(), u4.data(), v4.data(), p, p + 1, p + 2,
                                               kCount, 3);
                    ASSERT_TRUE(SameBits(B, y4) && SameBits(G, u4) && SameBits(R, v4));
                }
                ASSERT_TRUE(SameBits(B, y) && SameBits(G, u) && SameBits(R, v)) << isSigned;
            }
        }
    });
}

// Lines of pixels in every layout the conversion reads (three- and four-byte pixels, planes),
// of whole and partial eight-pixel groups, mixing colours, grey pixels, flat grey runs, eight
// greys together and colours whose sums leave a residue, give the divisions' floats pixel by pixel.
// Each case's last byte ends its buffer, so that a read past the last pixel is seen.
TEST(TransformKernels, ByteLinesToYUVGiveEachPixelsFloats) {
    struct Layout {
        int step, count, lines;
        bool planes;
    };
    const Layout layouts[] = {{3, 16, 5, false}, {4, 16, 5, false}, {1, 256, 2, true},
                              {3, 21, 3, false}, {4, 13, 3, false}, {1, 30, 3, true}};
    std::mt19937 random(2119);
    int flatGrey = 0;
    // Looks for the lowest grey above 0 whose U and V, both zero in exact arithmetic, come out of
    // the plain conversion as different floats. The braces evaluate from left to right, so all
    // three samples get the raised value.
    for (float u = 0, v = 0; u == v && flatGrey < 255;) {
        float grey[3] = {float(++flatGrey), float(flatGrey), float(flatGrey)};
        ConvertBGRToYUVPlain(grey, grey + 1, grey + 2, 1);
        u = grey[1];
        v = grey[2];
    }
    ASSERT_LT(flatGrey, 255);
    kmwtest::ForEachProcessorWord([&](int word) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE("word " + std::to_string(word) + ", step " + std::to_string(layout.step) +
                         ", count " + std::to_string(layout.count));
            const int n = layout.count * layout.lines;
            std::vector<float> B(n), G(n), R(n);
            for (int i = 0; i < n; ++i) {
                const int grey = int(random() % 256), g = int(random() % 85),
                          kind = int(random() % 6);
                // With Y = (3B + 14G + 7R) / 24, the fourth colour gives Y = 2g, equal to blue, so
                // U is zero in exact arithmetic. The fifth gives 336 / 24 = 14, equal to red, so V
                // is. The last has the sum 24g + 7, which 24 does not divide. Keeping g below 85
                // holds 3g within a byte.
                const int pixel[][3] = {
                    {int(random() % 256), int(random() % 256), int(random() % 256)},
                    {grey, grey, grey},
                    {240, 240, 240},
                    {2 * g, 3 * g, 0},
                    {0, 17, 14},
                    {g, g, g + 1}};
                B[i] = float(pixel[kind][0]);
                G[i] = float(pixel[kind][1]);
                R[i] = float(pixel[kind][2]);
            }
            // The first line opens with eight pixels of one grey whose U and V residues differ,
            // then eight greys apart.
            for (int i = 0; i < 16 && i < layout.count; ++i)
                B[i] = G[i] = R[i] = float(i < 8 ? flatGrey : 17 * i);
            // Lines `stride` bytes apart with a gap after each; the last line ends the buffer.
            const std::ptrdiff_t line = std::ptrdiff_t(layout.count) * layout.step;
            const std::ptrdiff_t stride = layout.planes ? 3 * line + 5 : line + 7;
            // The last line has no gap after it: 3 lines of 21 three-byte pixels take 2 * 70 + 63
            // = 203 bytes. Gaps and the unused fourth byte of a pixel keep the filler, so using
            // them as samples would change the result.
            std::vector<std::uint8_t> bytes(
                std::size_t(stride * (layout.lines - 1) + (layout.planes ? 3 * line : line)), 0xA5);
            for (int l = 0; l < layout.lines; ++l)
                for (int i = 0; i < layout.count; ++i) {
                    const int k = l * layout.count + i;
                    const float samples[3] = {B[k], G[k], R[k]};
                    for (int c = 0; c < 3; ++c)
                        bytes[std::size_t(stride * l +
                                          (layout.planes ? c * line + i : i * layout.step + c))] =
                            std::uint8_t(samples[c]);
                }
            // If blue and red were equal throughout, swapped channels would go unnoticed.
            ASSERT_NE(B, R);
            std::vector<float> y(n), u(n), v(n);
            const std::uint8_t* first = bytes.data();
            // Distance between the first samples of two channels: a whole line for planes, one
            // byte for interleaved pixels.
            const std::ptrdiff_t next = layout.planes ? line : 1;
            ConvertByteLinesToYUV(y.data(), u.data(), v.data(), first, first + next,
                                  first + 2 * next, layout.count, layout.step, stride,
                                  layout.lines);
            // Has to come after the bytes were filled from B, G and R, because it replaces them
            // with the expected floats. The kernel's output is packed, with no gaps between lines.
            ConvertBGRToYUVPlain(B.data(), G.data(), R.data(), n);
            EXPECT_TRUE(SameBits(B, y) && SameBits(G, u) && SameBits(R, v));
        }
    });
}

// The 8 x 8 transform on every path gives the one-dimensional transform of that path along
// the rows and then the columns, bit for bit, on blocks of small and large values.
TEST(TransformKernels, ForwardDCT8x8IsEachPathsLineTransform) {
    std::mt19937 random(2117);
    kmwtest::ForEachProcessorWord([&](int word) {
        // Picks the line transform that matches the enabled path, since the comparison is of bits
        // and not within a tolerance.
        const bool sse = GetEnabledProcessorBits() & KMW_PROCESSOR_SSE;
        for (float range : {1.0f, 128.0f, 4096.0f})
            for (int trial = 0; trial < 50; ++trial) {
                std::uniform_real_distribution<float> value(-range, range);
                std::vector<float> block(64), expected(64);
                for (float& x : block)
                    x = trial % 5 == 0 ? std::round(value(random)) : value(random);
                float work[64], column[8], scratch[8], line[8];
                for (int r = 0; r < 8; ++r) {
                    std::copy(block.begin() + 8 * r, block.begin() + 8 * r + 8, line);
                    (sse ? ForwardTransformSSE : ForwardTransformPlain)(work + 8 * r, 1, line,
                                                                         scratch, 3);
                }
                // The column transform writes with a stride of 8, straight into its own column of
                // `expected`. The final 3 is the exponent of the length, 2^3 = 8.
                for (int c = 0; c < 8; ++c) {
                    for (int r = 0; r < 8; ++r)
                        column[r] = work[8 * r + c];
                    (sse ? ForwardTransformSSE : ForwardTransformPlain)(expected.data() + c, 8,
                                                                         column, scratch, 3);
                }
                // Overwrites the block in place, so the expected values must be complete by now.
                ForwardDCT8x8(block.data());
                ASSERT_TRUE(SameBits(block, expected)) << "word " << word << ", trial " << trial;
            }
    });
}

// A run of lapped blocks, each taking the state the one before left, gives the four-lane
// path's blocks and states bit for bit wherever the fast paths run.
TEST(TransformKernels, LappedBlocksAreTheFourLanePaths) {
    std::mt19937 random(2121);
    std::uniform_real_distribution<float> value(-255, 255);
    std::vector<float> source(64 * 12);
    for (float& x : source)
        x = value(random);
    // Laps twelve blocks in turn from zeroed states and returns them with both final states
    // appended, so that one comparison covers the states as well.
    const auto run = [&](void (*lap)(float*, float*, float*)) {
        std::vector<float> out = source, horizontal(64), vertical(64);
        for (int b = 0; b < 12; ++b) {
            lap(out.data() + 64 * b, horizontal.data(), vertical.data());
            // Every third block starts a new row: the state above is the one carried down.
            if (b % 3 == 2)
                std::swap(horizontal, vertical);
        }
        out.insert(out.end(), horizontal.begin(), horizontal.end());
        out.insert(out.end(), vertical.begin(), vertical.end());
        return out;
    };
    const std::vector<float> expected = run(ForwardLappedBlock8x8FourLanes);
    // A function that does nothing returns the source and zero states. This rules out a reference
    // that leaves everything alone.
    ASSERT_NE(expected, run([](float*, float*, float*) {}));
    kmwtest::ForEachProcessorWord([&](int word) {
        if (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE) {
            EXPECT_TRUE(SameBits(expected, run(ForwardLappedBlock8x8))) << "word " << word;
        }
    });
}

// A constant block with no neighbours: only the first row and column of the transform are
// non-zero, and the lapped stage spreads them along the rotation chains.
TEST(TransformKernels, LappedBlockOfAConstant) {
    const double s1 = 0.7345100, c1 = 0.6785980, s2 = 0.8874430, c2 = 0.4609170, s3 = 0.9702690,
                 c3 = 0.2420300;
    // Follows a unit value through three rotations: each leaves its cosine share behind and passes
    // the sine share on. The squares of the entries from index 1 on add up to 1.
    const double chain[8] = {1, c1, 0, s1 * c2, 0, s1 * s2 * c3, 0, s1 * s2 * s3};
    // Zeroed states stand for the absent neighbours.
    float block[64], horizontal[64] = {}, vertical[64] = {};
    std::fill(block, block + 64, 1.0f);
    ForwardLappedBlock8x8(block, horizontal, vertical);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            // The transform of ones has a single 16 at place 0. The block is expected to peak at 4
            // and the state below at 8, so place 0,1 of the block holds 4 * 0.678598, about 2.714.
            EXPECT_NEAR(block[8 * r + c], 4 * chain[r] * chain[c], 1e-4);
            EXPECT_NEAR(horizontal[8 * c + r], r == 0 && c < 2 ? 16 : 0, 1e-4); // turned
            EXPECT_NEAR(vertical[8 * r + c], r < 2 ? 8 * chain[c] : 0, 1e-4);
        }
}

} // namespace
