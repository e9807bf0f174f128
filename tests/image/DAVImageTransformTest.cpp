/*
 * Checks the geometry used to draw transformed images: sine and cosine, the 2 x 2 matrix with its
 * offset, the transform that carries one triangle onto another, and the mapping of point lists. A
 * point goes to x' = m[0] * x + m[2] * y and y' = m[1] * x + m[3] * y, plus the offset. Sine and
 * cosine and the point mapping have a plain and an SSE version, which are called directly and also
 * through the function that chooses between them.
 */
#include "image/DAVImageInfo.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;

} // namespace

TEST(ImageTransform, SineAndCosineOnBothPaths) {
    // Several angles lie outside [-pi, pi], where the series would be far off unless the angle is
    // first brought into that range: 20 becomes about 1.15.
    const float angles[] = {-20.0f,  -7.0f, -kPi, -1.0f, 0.0f, 0.5f,
                            kPi / 2, 3.0f,  kPi,  7.0f,  20.0f};
    for (float angle : angles) {
        SCOPED_TRACE(angle);
        // Element 0 is the cosine and element 1 the sine.
        float plain[2], series[2];
        ComputeSinCosPlain(plain, angle);
        ComputeSinCosSSE(series, angle);
        EXPECT_NEAR(plain[0], std::cos(angle), 1e-6);
        EXPECT_NEAR(plain[1], std::sin(angle), 1e-6);
        // The series stops at the 15th power: about 4e-6 short at the ends of [-pi, pi].
        EXPECT_NEAR(series[0], std::cos(angle), 2e-5);
        EXPECT_NEAR(series[1], std::sin(angle), 2e-5);

        float chosen[2];
        // Forces the choice of version, then compares bytes, since the chosen result has to be
        // exactly that of the version called directly. The setting outlasts the call, so it goes
        // back to 0 before the next angle.
        kmwEnableProcessorType(KMW_PROCESSOR_MMX);
        ComputeSinCos(chosen, angle);
        EXPECT_EQ(std::memcmp(chosen, plain, sizeof plain), 0);
        kmwEnableProcessorType(KMW_PROCESSOR_SSE);
        ComputeSinCos(chosen, angle);
        EXPECT_EQ(std::memcmp(chosen, series, sizeof series), 0);
        kmwEnableProcessorType(0);
    }
}

TEST(ImageTransform, AffineMatrixFromScaleAngleAndSkew) {
    struct Case {
        float scaleX, scaleY, angle, skew;
        std::uint32_t flags;
        float expected[4];
    };
    // The first pair is the x axis at angle, times scaleX; the second is the y axis at angle +
    // skew, times scaleY. With angle 90 and skew 90 the y axis points at 180 degrees, which gives
    // (-1, 0). A skew of 0 lays both axes on one line and is still accepted.
    const Case cases[] = {
        {2, 3, 0, 90, 0, {2, 0, 0, 3}},
        {2, 1, 90, 90, 0, {0, 2, -1, 0}},
        {2, 1, kPi / 2, kPi / 2, AffineAnglesInRadians, {0, 2, -1, 0}},
        {1, 1, 30, 0, 0, {0.8660254f, 0.5f, 0.8660254f, 0.5f}},
        {1, 1, 45, 45, 0, {0.7071068f, 0.7071068f, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " " << c.skew);
        float m[4];
        ASSERT_EQ(
            MakeAffineTransform(m, nullptr, nullptr, c.scaleX, c.scaleY, c.angle, c.skew, c.flags),
            0);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(m[i], c.expected[i], 1e-5) << i;
    }
    EXPECT_EQ(MakeAffineTransform(nullptr, nullptr, nullptr, 1, 1, 0, 90, 0), 1);
}

TEST(ImageTransform, CentreLandsOnThePoint) {
    const POINT centre{10, 20};
    for (float angle : {0.0f, 90.0f, 33.0f}) {
        // Goes in as the place where centre should land and comes out as the offset. At 90 degrees
        // the matrix is {0, 1.5, -0.75, 0} and takes (10, 20) to (-15, 15), so the point becomes
        // (115, 35). It holds whole numbers, hence the tolerance of half a unit.
        POINT point{100, 50};
        float m[4];
        ASSERT_EQ(MakeAffineTransform(m, &point, &centre, 1.5f, 0.75f, angle, 90, 0), 0);
        // The point is now where the source origin goes.
        EXPECT_NEAR(m[0] * centre.x + m[2] * centre.y + point.x, 100, 0.5) << angle;
        EXPECT_NEAR(m[1] * centre.x + m[3] * centre.y + point.y, 50, 0.5) << angle;
    }
    // Without a centre the point is left as it was.
    POINT untouched{100, 50};
    float m[4];
    MakeAffineTransform(m, &untouched, nullptr, 2, 2, 45, 90, 0);
    EXPECT_EQ(untouched.x, 100);
    EXPECT_EQ(untouched.y, 50);
}

TEST(ImageTransform, TriangleMapsEachSourcePointOntoItsDestination) {
    // A fixed seed repeats the same triangles on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-200.0f, 200.0f);
    for (int round = 0; round < 50; ++round) {
        float source[6], dest[6];
        for (int i = 0; i < 6; ++i) {
            source[i] = coordinate(random);
            dest[i] = coordinate(random);
        }
        float m[4], offset[2];
        // Random points can fall nearly on a line. Such a triangle is refused and skipped here.
        if (MakeTriangleTransform(m, offset, dest, source) != 0)
            continue;
        float mapped[6];
        TransformPointsPlain(m, offset, mapped, source, 3);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(mapped[i], dest[i], 0.05) << "round " << round << " value " << i;
    }

    const float collinear[6] = {0, 0, 1, 1, 2, 2};
    const float dest[6] = {0, 0, 10, 0, 0, 10};
    // Filled with 9 to show that a refusal writes neither the matrix nor the offset.
    float m[4] = {9, 9, 9, 9}, offset[2] = {9, 9};
    EXPECT_EQ(MakeTriangleTransform(m, offset, dest, collinear), 1);
    EXPECT_EQ(m[0], 9);
    EXPECT_EQ(offset[1], 9);
}

TEST(ImageTransform, PointPathsAgreeBitForBit) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    const float m[4] = {value(random), value(random), value(random), value(random)};
    const float offset[2] = {value(random), value(random)};
    // Counts from 0 to 7 cover the points left over after whole groups of two or four.
    for (int count = 0; count <= 7; ++count) {
        // Room for one point more than is transformed. In the outputs that spare point stays -1
        // and reveals a write past the end.
        std::vector<float> in(2 * count + 2);
        for (float& v : in)
            v = value(random);
        std::vector<float> plain(in.size(), -1), sse(in.size(), -1);
        TransformPointsPlain(m, offset, plain.data(), in.data(), count);
        TransformPointsSSE(m, offset, sse.data(), in.data(), count);
        EXPECT_EQ(std::memcmp(plain.data(), sse.data(), 4 * plain.size()), 0) << count;
        // Exact equality ties both versions to this order of additions, as another order may round
        // differently.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(plain[2 * i], m[0] * in[2 * i] + m[2] * in[2 * i + 1] + offset[0]);
        EXPECT_EQ(plain[2 * count], -1) << "past the points";

        std::vector<float> inPlace = in;
        kmwEnableProcessorType(KMW_PROCESSOR_SSE);
        EXPECT_EQ(TransformPoints(m, offset, inPlace.data(), inPlace.data(), count), 0);
        kmwEnableProcessorType(0);
        // Compares the transformed points only, 8 bytes each: the spare point here still holds its
        // input value and not -1.
        EXPECT_EQ(std::memcmp(inPlace.data(), plain.data(), 8 * count), 0) << count;
    }
}
