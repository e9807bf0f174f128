// The curve arithmetic: the segment a parameter falls in, packed colours that saturate,
// and de Casteljau cuts that follow the uncut chain, for reals, colours and points.
#include "script/library/model/ECurvePointArray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

TEST(CurveSegments, EverySegmentTakesAnEqualShare) {
    // A chain of count points has (count - 1) / 3 segments, and p is multiplied by that number.
    // For 10 points and p = 0.9, 3 * 0.9 = 2.7 gives segment 2 at 0.7. A whole number belongs to
    // the segment it ends: 7 points at 0.5 give segment 0 at 1.0. Outside 0 to 1 the nearest
    // segment is kept and u runs past its range: 13 points at 1.5 give segment 3 at 3.0.
    struct Case {
        std::uint32_t count;
        double p;
        std::uint32_t segment;
        double u;
    };
    const Case cases[] = {
        {4, 0.3, 0, 0.3},  {7, 0.25, 0, 0.5}, {7, 0.75, 1, 0.5},  {7, 0.5, 0, 1.0},
        {7, 1.0, 1, 1.0},  {10, 0.9, 2, 0.7}, {2, 0.6, 0, 0.6},   {0, 0.4, 0, 0.4},
        {8, 0.75, 1, 0.5}, {13, 1.5, 3, 3.0}, {13, -0.1, 0, -0.4},
    };
    for (const Case& c : cases) {
        // The parameter is passed by reference: it goes in as the place on the whole chain and
        // comes back as the place within the segment.
        double u = c.p;
        EXPECT_EQ(FindBezierSegment(c.count, u), c.segment) << c.count << " points at " << c.p;
        EXPECT_NEAR(u, c.u, 1e-12) << c.count << " points at " << c.p;
    }
}

TEST(CurveColours, ChannelsScaleAndSaturateWithoutCarrying) {
    EXPECT_EQ(ScalePackedColor(0xFFFFFFFF, 256), 0xFFFFFFFFu);
    // A factor of 256 stands for one. Here 128 halves each channel and drops the fraction: FF
    // gives 7F, 80 gives 40 and 01 gives 00.
    EXPECT_EQ(ScalePackedColor(0xFF80FF01, 128), 0x7F407F00u);
    EXPECT_EQ(ScalePackedColor(0xFFFFFFFF, 300), 0xFFFFFFFFu) << "no factor carries";
    EXPECT_EQ(ScalePackedColor(0x12345678, -5), 0u);
    // Channels are added separately: 80 + 80 would be 100 and stops at FF without spilling into
    // its neighbour, while 10 + 01 gives a plain 11.
    EXPECT_EQ(AddPackedColors(0xFF80FF10, 0x01800101), 0xFFFFFF11u);
    EXPECT_EQ(AddPackedColors(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFFu);
    // White at every point: the four truncated weights at the middle are 32, 96, 96, 32.
    ECurvePointArray<std::uint32_t> white;
    const std::uint32_t points[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    ASSERT_TRUE(white.Assign(points, 4));
    std::uint32_t colour = 0;
    ASSERT_TRUE(EvaluateCurve(white, 0.5, colour));
    // Per channel 255 * 32 / 256 truncates to 31 and 255 * 96 / 256 to 95, so the sum is 31 + 95 +
    // 95 + 31 = 252, or FC.
    EXPECT_EQ(colour, 0xFCFCFCFCu);
    // Weights that round up past 1 in sum would carry; truncation keeps each channel whole.
    for (double u = 0.0; u <= 1.0; u += 0.0625) {
        // The step of 1/16 is exact in binary, so the loop really reaches 1.0. The floor of F8
        // allows for a loss of 7 through truncated weights and products.
        ASSERT_TRUE(EvaluateCurve(white, u, colour));
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_GE((colour >> shift) & 0xFF, 0xF8u) << "at " << u;
    }
}

TEST(CurveValues, ATooShortCurveLeavesTheOutput) {
    ECurvePointArray<double> curve;
    const double three[3] = {1, 2, 3};
    curve.Assign(three, 3);
    // 42 is a marker no evaluation here would give, so finding it unchanged shows that a failed
    // call did not write to the output.
    double value = 42.0;
    EXPECT_FALSE(EvaluateCurve(curve, 0.5, value));
    EXPECT_EQ(value, 42.0);
    const double seven[7] = {0, 1, 2, 3, 4, 5, 6};
    curve.Assign(seven, 7);
    EXPECT_TRUE(EvaluateCurve(curve, 0.75, value));
    // At 0.75 the second of two segments is halfway through: (3 + 3 * 4 + 3 * 5 + 6) / 8 = 4.5.
    EXPECT_NEAR(value, 4.5, 1e-12);
    // Five points: the second segment is named but not there.
    curve.SetCount(5);
    // Five points make one segment, and segment 1 would need points 3 to 6, so the call must
    // refuse instead of reading past the end.
    value = 42.0;
    EXPECT_FALSE(GetBezierPoint(curve, 1, 0.5, value));
    EXPECT_EQ(value, 42.0);
}

// The halves of a cut, evaluated at their own parameters, retrace the whole chain.
template <class Point, class Near>
void CheckCut(const std::vector<Point>& points, double p, Near near) {
    const auto count = std::uint32_t(points.size());
    const std::uint32_t n = (count - 1) / 3;
    std::vector<Point> before, after;
    ASSERT_TRUE(SplitBezierCurve(points.data(), count, p, &before, &after));
    double u = p;
    const std::uint32_t k = FindBezierSegment(count, u);
    // The first half has the k whole segments and four points for the cut one; the second has four
    // new points and whatever follows. With 10 points cut at 0.5, k is 1 and both halves have 7
    // points.
    ASSERT_EQ(before.size(), std::size_t(3 * k + 4));
    ASSERT_EQ(after.size(), std::size_t(count - 3 * k));
    Point cut{};
    ASSERT_TRUE(GetBezierPoint(points.data(), count, k, u, cut));
    near(before.back(), cut, "the cut ends the first half");
    near(after.front(), cut, "and starts the second");
    // A half runs over its own 0 to 1, so v maps to v * u of the original segment in the first
    // half and to u + v * (1 - u) in the second. The cut segment is number k in the first half but
    // number 0 in the second.
    for (double v = 0.0; v <= 1.0; v += 0.125) {
        Point whole{}, half{};
        GetBezierPoint(points.data(), count, k, v * u, whole);
        GetBezierPoint(before.data(), std::uint32_t(before.size()), k, v, half);
        near(half, whole, "first half");
        GetBezierPoint(points.data(), count, k, u + v * (1.0 - u), whole);
        GetBezierPoint(after.data(), std::uint32_t(after.size()), 0, v, half);
        near(half, whole, "second half");
    }
    // The segments past the cut are kept as they were.
    for (std::uint32_t i = 3 * k + 3; i < count; ++i)
        near(after[i - 3 * k], points[i], "kept point");
    (void)n;
}

TEST(CurveCuts, HalvesFollowTheUncutChain) {
    // The fixed seed gives the same points on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    // Eleven points make three segments with one point left over, which the cut must carry along.
    // The values 0 and 1 for p shrink one half's cut segment to a single place, and 0.5 with 7
    // points falls exactly on a joint between segments.
    for (const std::uint32_t count : {4u, 7u, 10u, 11u}) {
        for (const double p : {0.0, 0.1, 0.33, 0.5, 0.9, 1.0}) {
            std::vector<double> reals;
            std::vector<Y3DFloatVector> vectors;
            for (std::uint32_t i = 0; i < count; ++i) {
                reals.push_back(value(random));
                vectors.push_back({float(value(random)), float(value(random)),
                                   float(value(random))});
            }
            CheckCut(reals, p, [&](double a, double b, const char* what) {
                EXPECT_NEAR(a, b, 1e-9) << what << ", " << count << " points at " << p;
            });
            // The components are floats of up to 100 in size, hence a far wider tolerance than for
            // the doubles above.
            CheckCut(vectors, p, [&](const Y3DFloatVector& a, const Y3DFloatVector& b,
                                     const char* what) {
                EXPECT_NEAR(a.x, b.x, 1e-3) << what << ", " << count << " points at " << p;
                EXPECT_NEAR(a.y, b.y, 1e-3) << what;
                EXPECT_NEAR(a.z, b.z, 1e-3) << what;
            });
        }
    }
}

TEST(CurveCuts, ColourCutsStayWithinTheTruncationOfTheirWeights) {
    const std::vector<std::uint32_t> colours = {0xFF000000, 0x80FF4000, 0x4000FF80, 0x00FFFFFF};
    CheckCut(colours, 0.5, [](std::uint32_t a, std::uint32_t b, const char* what) {
        // Channels are compared one by one, as a difference of one step in a high channel would
        // look huge in the packed number. Cutting and evaluating both truncate, so up to 8 steps
        // are allowed.
        for (int shift = 0; shift < 32; shift += 8) {
            const int ca = int((a >> shift) & 0xFF), cb = int((b >> shift) & 0xFF);
            EXPECT_LE(std::abs(ca - cb), 8) << what << " channel " << shift / 8;
        }
    });
    std::vector<std::uint32_t> after;
    EXPECT_FALSE(SplitBezierCurve(colours.data(), 3, 0.5, &after, &after)) << "three points";
    ECurvePointArray<std::uint32_t> short_;
    short_.Assign(colours.data(), 3);
    // A curve too short to be cut is emptied, not left as it was.
    KeepCurveAfter(short_, 0.5);
    EXPECT_TRUE(short_.IsEmpty());
}

} // namespace
