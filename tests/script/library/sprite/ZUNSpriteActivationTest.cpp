// The Sprite's activation natively: blend, move and camera curves over segment times, the
// three modes, the animation flag that lets time pass, a zero total, straight blend targets
// and curves replaced in the middle of a run.
#include "host/kernel.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/EAnimationSprite.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A straight chain of `segments` segments, each rising by `step`.
std::vector<double> Straight(int segments, double step) {
    // Returns 3 * segments + 1 values, because neighbouring cubic segments share an end point.
    // Evenly spaced control points make a cubic Bezier curve linear in time, so expected values
    // can be worked out by plain proportion: Straight(2, 300.0) gives 0, 100, 200 and so on to
    // 600, and a quarter of the way along is 150.
    std::vector<double> values;
    for (int i = 0; i <= 3 * segments; ++i)
        values.push_back(step * i / 3.0);
    return values;
}

// Each test gets a fresh sprite and passes time itself through AdvanceTime, so no window, timer or
// real clock takes part and the results are exact.
class SpriteActivation : public ::testing::Test {
protected:
    ~SpriteActivation() override {
        // The flags word is process-wide: every case leaves it as it found it.
        ChangeAnimationFlags(0xFFFFFFFF, flags_);
    }

    std::int32_t X() {
        ESpriteParam param;
        sprite.GetParameter(&param);
        return param.ptDstPos.x;
    }

    ZUNSprite sprite;

private:
    // Read while the fixture is built, before a test body can change the word, so the destructor
    // has the right value to put back.
    std::uint32_t flags_ = GetAnimationFlags();
};

TEST_F(SpriteActivation, ABlendCurveFadesOverItsTimeAndThenEnds) {
    // With the inner points equal to the ends the curve is 3t² - 2t³, which is exactly 0.5 at t =
    // 0.5. Scaled to 256 that is the 128 expected at 500 ms.
    const std::vector<double> degrees = {0.0, 0.0, 1.0, 1.0};
    ASSERT_EQ(sprite.SetBlendCurve(&degrees, nullptr), 0);
    const std::uint32_t times[] = {1000};
    // A manual-reset event, so the zero-timeout waits below only look at its state and do not
    // consume the signal.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(sprite.StartActivation(times, 1, done, 0), 0);
    EXPECT_EQ(sprite.GetSpriteTransparency(), 0);
    sprite.AdvanceTime(500);
    EXPECT_EQ(sprite.GetSpriteTransparency(), 128);
    EXPECT_TRUE(sprite.IsActivationRunning());
    EXPECT_EQ(WaitForSingleObject(done, 0), DWORD(WAIT_TIMEOUT));
    sprite.AdvanceTime(500);
    EXPECT_EQ(sprite.GetSpriteTransparency(), 256);
    EXPECT_FALSE(sprite.IsActivationRunning());
    // A run that ends by itself in mode 0 clears its curve, its segments and its event pointer.
    // The event handle stays open, and the test that created it closes it.
    EXPECT_TRUE(sprite.blendDegreeCurve.IsEmpty());
    EXPECT_FALSE(sprite.blendCurveActive);
    EXPECT_TRUE(sprite.activationSegments.empty());
    EXPECT_EQ(WaitForSingleObject(done, 0), DWORD(WAIT_OBJECT_0)) << "the end is signalled";
    EXPECT_EQ(sprite.activationEvent, nullptr);
    CloseHandle(done);
}

TEST_F(SpriteActivation, SegmentTimesShareTheChainEquallyAndModesFoldTheTime) {
    // The steps are added up by successive AdvanceTime calls. The stored time is compared only for
    // cases still running afterwards.
    struct Case {
        std::int32_t mode;
        std::vector<std::uint32_t> times;
        std::vector<std::uint32_t> steps;
        std::int32_t x;           // position x after the steps (0 to 600 over the chain)
        std::int32_t storedTime;
        bool running;
    };
    // Two segments take half of the chain each, whatever their lengths: 50 of 100 ms is p = 0.25
    // and x = 0.25 * 600 = 150. Mode 2 reads the curve backwards in its second pass but stores the
    // time unfolded, so 1300 stays 1300 while x comes from 2000 - 1300 = 700. It wraps only after
    // both passes: 2100 - 2000 = 100, giving x = 60.
    const Case cases[] = {
        {0, {100, 300}, {50}, 150, 50, true},        // p = 0.25, the middle of segment 0
        {0, {100, 300}, {250}, 450, 250, true},      // t = 150 in segment 1: p = 0.75
        {1, {100, 300}, {450}, 150, 50, true},       // looped to 50
        {2, {1000}, {1300}, 420, 1300, true},        // coming back: t = 700, p = 0.7
        {2, {1000}, {1300, 800}, 60, 100, true},     // 2100 ms: forward again at 100
        {0, {100, 300}, {400}, 600, 400, false},     // the end
    };
    for (const Case& c : cases) {
        // A new sprite for each case keeps curves and elapsed time from leaking into the next one.
        ZUNSprite one;
        std::vector<Y3DFloatVector> points;
        // The depth is the same at every control point, so rZOrder must read 2 wherever the run
        // stands.
        for (const double v : Straight(2, 300.0))
            points.push_back({float(v), 0.0f, 2.0f});
        one.SetMoveCurve(&points, nullptr, nullptr);
        one.StartActivation(c.times.data(), std::uint32_t(c.times.size()), nullptr, c.mode);
        for (const std::uint32_t step : c.steps)
            one.AdvanceTime(step);
        ESpriteParam param;
        one.GetParameter(&param);
        EXPECT_EQ(param.ptDstPos.x, c.x) << "mode " << c.mode << " at " << c.steps.back();
        EXPECT_EQ(param.rZOrder, 2.0f);
        EXPECT_EQ(one.IsActivationRunning(), c.running) << "mode " << c.mode;
        if (c.running) {
            EXPECT_EQ(one.activationTime, c.storedTime) << "mode " << c.mode;
        }
    }
}

TEST_F(SpriteActivation, WithoutTheTimeFlagTheFirstTickShowsTheEnd) {
    // Clears only bit 0x2 of the shared flags; the fixture's destructor restores the word even if
    // an expectation fails.
    ChangeAnimationFlags(0x2, 0);
    for (const std::int32_t mode : {0, 1, 2}) {
        ZUNSprite one;
        const std::vector<double> degrees = Straight(1, 1.0);
        one.SetBlendCurve(&degrees, nullptr);
        const std::uint32_t times[] = {1000};
        one.StartActivation(times, 1, nullptr, mode);
        // One millisecond of 1000 would normally leave the blend close to 0. With the bit cleared
        // the same tick lands on the last point, and only mode 0 counts that as the end of the
        // run.
        one.AdvanceTime(1);
        EXPECT_EQ(one.GetSpriteTransparency(), 256) << "mode " << mode;
        EXPECT_EQ(one.IsActivationRunning(), mode != 0) << "mode " << mode;
    }
}

TEST_F(SpriteActivation, ATotalOfNothingAppliesTheLastPointsAtOnce) {
    const std::vector<double> degrees = {0.0, 0.2, 0.4, 0.5};
    const std::vector<std::uint32_t> colours = {0xFF000000, 0, 0, 0xFF102030};
    const std::vector<Y3DFloatVector> positions = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {30, 40, 5}};
    const std::vector<double> angles = {0.0, 45.0};
    sprite.SetBlendCurve(&degrees, &colours);
    sprite.SetMoveCurve(&positions, &angles, nullptr);
    // Both segments last 0 ms, so there is no duration to divide by. StartActivation applies the
    // last points itself and no AdvanceTime call follows: the degree 0.5 becomes 128.
    const std::uint32_t times[] = {0, 0};
    EXPECT_EQ(sprite.StartActivation(times, 2, nullptr, 0), 0);
    EXPECT_FALSE(sprite.IsActivationRunning());
    EXPECT_EQ(sprite.GetSpriteTransparency(), 128);
    ESpriteParam param;
    sprite.GetParameter(&param);
    EXPECT_EQ(param.rgbColorParam1, 0xFF102030u);
    EXPECT_EQ(param.ptDstPos.x, 30);
    EXPECT_EQ(param.ptDstPos.y, 40);
    EXPECT_EQ(param.rZOrder, 5.0f);
    EXPECT_EQ(param.rRevAngle, 45.0f) << "a two-point curve still gives its last point";
    EXPECT_TRUE(sprite.positionCurve.IsEmpty());
}

TEST_F(SpriteActivation, ABlendTargetIsAStraightLineFromThePresentDegree) {
    ASSERT_EQ(sprite.GetSpriteTransparency(), 0);
    // The target is on the 0 to 256 scale, so 128 becomes the degree 0.5. The inner points lie at
    // one third and two thirds of the way, which makes the fade linear.
    sprite.SetBlendTarget(128);
    ASSERT_EQ(sprite.blendDegreeCurve.GetCount(), 4u);
    EXPECT_DOUBLE_EQ(sprite.blendDegreeCurve[0], 0.0);
    EXPECT_DOUBLE_EQ(sprite.blendDegreeCurve[1], 0.5 / 3.0);
    EXPECT_DOUBLE_EQ(sprite.blendDegreeCurve[2], 0.5 - 0.5 / 3.0);
    EXPECT_DOUBLE_EQ(sprite.blendDegreeCurve[3], 0.5);
    EXPECT_TRUE(sprite.blendCurveActive);
}

TEST_F(SpriteActivation, ColourCurvesSaturateInsteadOfCarrying) {
    // Four equal points keep the curve at one colour, yet the result is 0xFC a channel, 3 below
    // 0xFF. The comparison is exact, so a change in rounding fails here as well as a carry between
    // channels.
    const std::vector<std::uint32_t> colours(4, 0xFFFFFFFF);
    sprite.SetBlendCurve(nullptr, &colours);
    const std::uint32_t times[] = {100};
    sprite.StartActivation(times, 1, nullptr, 0);
    sprite.AdvanceTime(50);
    ESpriteParam param;
    sprite.GetParameter(&param);
    EXPECT_EQ(param.rgbColorParam1, 0xFCFCFCFCu);
}

TEST_F(SpriteActivation, ReplacingTheMoveCurveCutsTheOtherGroups) {
    const std::vector<double> degrees = Straight(1, 1.0);
    sprite.SetBlendCurve(&degrees, nullptr);
    // Three points are one short of a cubic segment, so the eye and gaze curves cannot survive the
    // cut below, while the four angles can.
    const std::vector<Y3DFloatVector> three = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    const std::vector<double> angles = {0.0, 0.1, 0.2, 0.3};
    sprite.SetCameraCurves(three, three, angles);
    const std::uint32_t times[] = {1000};
    sprite.StartActivation(times, 1, nullptr, 0);
    sprite.AdvanceTime(250);
    EXPECT_EQ(sprite.GetSpriteTransparency(), 64);

    const std::vector<Y3DFloatVector> positions = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {90, 0, 0}};
    // Replacing one group in the middle of a run cuts the others at the present point and restarts
    // the time with the full duration. At 250 of 1000 ms the blend keeps 0.25 to 1.0 and the angle
    // starts at 0.25 * 0.3 = 0.075.
    sprite.SetMoveCurve(&positions, nullptr, nullptr);
    EXPECT_EQ(sprite.activationTime, 0) << "the time starts again";
    EXPECT_EQ(sprite.activationDuration, 1000);
    ASSERT_EQ(sprite.blendDegreeCurve.GetCount(), 4u);
    EXPECT_NEAR(sprite.blendDegreeCurve[0], 0.25, 1e-12) << "the rest of the blend";
    EXPECT_NEAR(sprite.blendDegreeCurve[3], 1.0, 1e-12);
    EXPECT_TRUE(sprite.cameraPositionCurve.IsEmpty()) << "fewer than four points go";
    EXPECT_TRUE(sprite.cameraGazeCurve.IsEmpty());
    ASSERT_EQ(sprite.cameraAngleCurve.GetCount(), 4u);
    EXPECT_NEAR(sprite.cameraAngleCurve[0], 0.075, 1e-12);
    ASSERT_EQ(sprite.positionCurve.GetCount(), 4u) << "the new curve is whole";

    // The remaining blend is stretched over a whole 1000 ms again: 0.25 + 0.75 * 0.5 = 0.625, and
    // 0.625 * 256 = 160.
    sprite.AdvanceTime(500);
    EXPECT_EQ(sprite.GetSpriteTransparency(), 160) << "half of the rest: 0.625";
    sprite.AdvanceTime(500);
    EXPECT_FALSE(sprite.IsActivationRunning());
    EXPECT_EQ(X(), 90);
}

TEST_F(SpriteActivation, FinishAndCancelLeaveTheirValues) {
    const std::vector<double> degrees = Straight(1, 1.0);
    const std::vector<Y3DFloatVector> eyes = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const std::vector<Y3DFloatVector> gazes = {{0, 0, 9}, {0, 0, 9}, {0, 0, 9}, {0, 0, 9}};
    const std::vector<double> angles;
    sprite.SetBlendCurve(&degrees, nullptr);
    sprite.SetCameraCurves(eyes, gazes, angles);
    const std::uint32_t times[] = {1000};
    // Mode 1 loops and would not end by itself, so the run stops here only because of the cancel.
    sprite.StartActivation(times, 1, nullptr, 1);
    sprite.AdvanceTime(500);
    EXPECT_EQ(sprite.GetSpriteTransparency(), 128);
    ASSERT_EQ(sprite.CancelActivationRun(), 0);
    EXPECT_FALSE(sprite.IsActivationRunning());
    EXPECT_EQ(sprite.GetSpriteTransparency(), 128);
    EXPECT_EQ(sprite.blendDegreeCurve.GetCount(), 4u) << "the curves stay after a cancel";

    // Null for both arguments keeps the degrees set before the cancel: the start below shows their
    // first point, 0, and the finish their last, 256.
    sprite.SetBlendCurve(nullptr, nullptr);
    sprite.StartActivation(times, 1, nullptr, 0);
    EXPECT_EQ(sprite.GetSpriteTransparency(), 0) << "a new start plays from the first point";
    sprite.FinishActivation();
    EXPECT_EQ(sprite.GetSpriteTransparency(), 256);
    Y3DFloatVector eye{}, gaze{};
    // Starts at a value other than the expected 0, so the check shows that Get3DViewCamera really
    // wrote the angle.
    double angle = 1.0;
    ASSERT_TRUE(sprite.Get3DViewCamera(&eye, &gaze, &angle));
    EXPECT_EQ(eye.x, 3.0f);
    EXPECT_EQ(gaze.z, 9.0f);
    EXPECT_EQ(angle, 0.0) << "an empty angle curve keeps the camera's angle";
    EXPECT_EQ(sprite.cameraPositionCurve.GetCount(), 4u) << "the camera keeps its points";
}

} // namespace
