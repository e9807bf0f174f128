// The Sprite's curve and activation members called from scripts: what each curve holds after
// an Array with elements of the wrong kind, what an argument that is no Array gives, and how
// an activation started from script runs, ends, is finished and is cancelled.
#include "../resource/ResourceTestSupport.h"
#include "script/library/sprite/ZUNSprite.h"

#include <string>
#include <vector>

namespace resourcetest {
namespace {

// The scripts set curves and start activations, and the helpers turn the Sprite's curve arrays
// into plain vectors that can be compared in one step. Time is moved on from C++ by AdvanceTime,
// so no test waits for a clock.
class SpriteCurveMembersTest : public ResourceTest {
protected:
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
    // Reads the place the Sprite would be drawn at, which shows whether an activation moved it.
    static std::int32_t X(ZUNSprite* sprite) {
        ESpriteParam param;
        sprite->GetParameter(&param);
        return param.ptDstPos.x;
    }
    // Copies the curve's points out in order, so a comparison checks their number and their values
    // at once.
    template <class Point>
    static std::vector<Point> Points(const ECurvePointArray<Point>& curve) {
        return std::vector<Point>(curve.GetData(), curve.GetData() + curve.GetCount());
    }
    // Lays the points out as x, y, z one after another: two points give six numbers. Expected
    // lists are read in groups of three.
    static std::vector<float> Flat(const ECurvePointArray<Y3DFloatVector>& curve) {
        std::vector<float> values;
        for (const Y3DFloatVector& p : Points(curve))
            values.insert(values.end(), {p.x, p.y, p.z});
        return values;
    }
};

TEST_F(SpriteCurveMembersTest, BlendValuesAreNumbersUpToTheFirstOtherElement) {
    // Sprite a gets an Integer and a Real, b an Array with a String in the middle, and c a number
    // in place of an Array after its present degree has been set to 64.
    ASSERT_EQ(Run(u"Sprite a\n"
                  u"Sprite b\n"
                  u"Sprite c\n"
                  u"Array two\n"
                  u"two[0] := 0\n"
                  u"two[1] := 1.0\n"
                  u"a.SetBlendingEnvelope(two)\n"
                  u"Array cut\n"
                  u"cut[0] := 0.25\n"
                  u"cut[1] := \"x\"\n"
                  u"cut[2] := 0.75\n"
                  u"b.SetBlendingEnvelope(cut)\n"
                  u"c.SetBlendDegree(64)\n"
                  u"c.SetBlendingEnvelope(128)\n"),
              "");
    EXPECT_EQ(Points(Sprite(u"a")->blendDegreeCurve), (std::vector<double>{0.0, 1.0}))
        << "Integers are taken as well";
    EXPECT_TRUE(Sprite(u"a")->blendCurveActive);
    // Reading stops at the String, so 0.75 after it is dropped and not moved up to its place.
    EXPECT_EQ(Points(Sprite(u"b")->blendDegreeCurve), (std::vector<double>{0.25}));
    const std::vector<double> straight = Points(Sprite(u"c")->blendDegreeCurve);
    // Degrees count to 256 and curve values to 1: 64 becomes 0.25 and the target 128 becomes 0.5.
    // The two inner points lie at thirds of the way, 0.3333 and 0.4167, which makes the cubic run
    // evenly. The size is asserted first because the elements are indexed below.
    ASSERT_EQ(straight.size(), 4u) << "a straight segment from the present degree";
    EXPECT_DOUBLE_EQ(straight[0], 0.25);
    EXPECT_DOUBLE_EQ(straight[1], 0.25 + 0.25 / 3);
    EXPECT_DOUBLE_EQ(straight[3], 0.5);
}

TEST_F(SpriteCurveMembersTest, MoveCurvesTakeTheDepthAndStopAtANonStructure) {
    // Point p is changed and stored again, and the first element still has to read 10, 0, so an
    // assignment to an element stores a copy. The depth 3.5 is set before the curve because it is
    // read when the curve is set.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Sprite t\n"
                  u"s.SetZPosition(3.5)\n"
                  u"Array points\n"
                  u"Point p\n"
                  u"p.x := 10\n"
                  u"points[0] := p\n"
                  u"p.x := 20\n"
                  u"p.y := 5\n"
                  u"points[1] := p\n"
                  u"Vector v\n"
                  u"v.z := 1.5\n"
                  u"points[2] := v\n"
                  u"Array angles\n"
                  u"angles[0] := 0.5\n"
                  u"angles[1] := 2\n"
                  u"Array units\n"
                  u"Vector u\n"
                  u"u.x := 2.0\n"
                  u"u.y := 3.0\n"
                  u"units[0] := u\n"
                  u"s.SetBezierCurve(points, angles, units)\n"
                  u"Array broken\n"
                  u"broken[0] := p\n"
                  u"broken[1] := p\n"
                  u"broken[2] := 7\n"
                  u"broken[3] := p\n"
                  u"t.SetBezierCurve(broken)\n"
                  u"t.SetBezierCurve(5, angles)\n"),
              "");
    ZUNSprite* s = Sprite(u"s");
    // The third element is a Vector with a z of its own, so 1.5 is taken there instead of the
    // depth.
    EXPECT_EQ(Flat(s->positionCurve),
              (std::vector<float>{10, 0, 3.5f, 20, 5, 3.5f, 0, 0, 1.5f}))
        << "a Point has no z: the present depth";
    // The Integer 2 ends the list, unlike in a blend curve, where Integers count as values.
    EXPECT_EQ(Points(s->angleCurve), (std::vector<double>{0.5})) << "angles are Reals only";
    ASSERT_EQ(s->scaleCurve.GetCount(), 1u);
    EXPECT_EQ(s->scaleCurve[0].x, 2.0f);
    EXPECT_EQ(s->scaleCurve[0].y, 3.0f);
    EXPECT_TRUE(s->moveCurveActive);

    ZUNSprite* t = Sprite(u"t");
    // The 7 ends the list after two elements, so the fourth p is not taken. t never had a depth
    // set, hence z is 0.
    EXPECT_EQ(Flat(t->positionCurve), (std::vector<float>{20, 5, 0, 20, 5, 0}))
        << "two points, and kept when the next call gives no Array";
    // The same call that gave 5 for the positions still set the angles: each argument is handled
    // by itself.
    EXPECT_EQ(Points(t->angleCurve), (std::vector<double>{0.5}));
}

TEST_F(SpriteCurveMembersTest, ACameraPartThatIsNoArrayHoldsThePresentValue) {
    // The camera is set first, since its position, gaze and angle are the present values that
    // stand in for missing Arrays. SetCameraCurve gets 0 as position, a real Array as gaze and no
    // angle at all.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Sprite bare\n"
                  u"Vector at\n"
                  u"Vector gaze\n"
                  u"at.x := 1.0\n"
                  u"at.y := 2.0\n"
                  u"at.z := 3.0\n"
                  u"s.Set3DViewCamera(at, gaze, 0.25)\n"
                  u"Array gazes\n"
                  u"Vector g\n"
                  u"g.x := 4.0\n"
                  u"gazes[0] := g\n"
                  u"Vector h\n"
                  u"h.y := 8.0\n"
                  u"gazes[1] := h\n"
                  u"s.SetCameraCurve(0, gazes)\n"
                  u"bare.SetCameraCurve(\"no\", gazes)\n"),
              "");
    ZUNSprite* s = Sprite(u"s");
    // A constant part becomes four equal points, one whole cubic segment that stays at 1, 2, 3.
    EXPECT_EQ(Flat(s->cameraPositionCurve),
              (std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    // The Array's two points are kept as they are and not filled up to four.
    EXPECT_EQ(Flat(s->cameraGazeCurve), (std::vector<float>{4, 0, 0, 0, 8, 0}))
        << "a missing component is the present gaze point's";
    EXPECT_EQ(Points(s->cameraAngleCurve), (std::vector<double>{0.25, 0.25, 0.25, 0.25}));
    EXPECT_TRUE(s->cameraCurveActive);
    // Twelve zeros are four points at the origin. The String "no" is handled like the 0 above,
    // without an error.
    EXPECT_EQ(Flat(Sprite(u"bare")->cameraPositionCurve), std::vector<float>(12, 0.0f))
        << "no camera: the origin";
}

TEST_F(SpriteCurveMembersTest, ActivationsRunEndFinishAndCancel) {
    // Seven points are two cubic segments that share the fourth point: 0, 0, 1, 1 and then 1, 1,
    // 0.5, 0.5. The times stop at the String, so the last 500 is not taken and two segments of 500
    // ms remain.
    ASSERT_EQ(Run(u"Sprite s\n"
                  u"Array fade\n"
                  u"fade[0] := 0.0\n"
                  u"fade[1] := 0.0\n"
                  u"fade[2] := 1.0\n"
                  u"fade[3] := 1.0\n"
                  u"fade[4] := 1.0\n"
                  u"fade[5] := 0.5\n"
                  u"fade[6] := 0.5\n"
                  u"s.SetBlendingEnvelope(fade)\n"
                  u"Array times\n"
                  u"times[0] := 500\n"
                  u"times[1] := 500\n"
                  u"times[2] := \"x\"\n"
                  u"times[3] := 500\n"
                  u"s.BeginActivation(times)\n"
                  u"running = s.IsActivation()\n",
                  {u"running"}),
              "");
    EXPECT_EQ(Integer(u"running"), -1);
    ZUNSprite* s = Sprite(u"s");
    EXPECT_EQ(s->activationSegments, (std::vector<std::uint32_t>{500, 500}));
    EXPECT_EQ(s->activationDuration, 1000);
    s->AdvanceTime(500);
    // The first segment ends at 1.0, which is 256 in degrees.
    EXPECT_EQ(s->GetSpriteTransparency(), 256) << "the end of the first segment";
    EXPECT_TRUE(s->IsActivationRunning());
    // The second step reaches the total of 1000 ms, so the value is that of the last point, 0.5 or
    // 128, and the run is over.
    s->AdvanceTime(500);
    EXPECT_EQ(s->GetSpriteTransparency(), 128);
    EXPECT_FALSE(s->IsActivationRunning()) << "1000 ms in all";

    // A time of 0 applies the last points at once; Flush jumps to them; Cancel stays.
    ASSERT_EQ(Run(u"Sprite now\n"
                  u"Sprite flushed\n"
                  u"Sprite cancelled\n"
                  u"Array line\n"
                  u"Point p\n"
                  u"line[0] := p\n"
                  u"p.x := 10\n"
                  u"line[1] := p\n"
                  u"p.x := 20\n"
                  u"line[2] := p\n"
                  u"p.x := 30\n"
                  u"line[3] := p\n"
                  u"now.SetBezierCurve(line)\n"
                  u"now.BeginActivation(0)\n"
                  u"nowRunning = now.IsActivation()\n"
                  u"flushed.SetBezierCurve(line)\n"
                  u"flushed.BeginActivation(1000, 1)\n"
                  u"flushed.FlushActivation()\n"
                  u"cancelled.SetBezierCurve(line)\n"
                  u"cancelled.BeginActivation(1000)\n"
                  u"cancelled.CancelActivation()\n"
                  u"cancelledRunning = cancelled.IsActivation()\n"
                  u"cancelled.CancelActivation()\n"
                  u"cancelled.FlushActivation()\n",
                  {u"nowRunning", u"cancelledRunning"}),
              "");
    // With a time of 0 the activation is already over when the script asks on the next line.
    EXPECT_EQ(Integer(u"nowRunning"), 0);
    // The four points have x 0, 10, 20 and 30, so 30 is the end of the curve.
    EXPECT_EQ(X(Sprite(u"now")), 30);
    EXPECT_EQ(X(Sprite(u"flushed")), 30) << "the repeating run jumps to its end";
    EXPECT_FALSE(Sprite(u"flushed")->IsActivationRunning());
    EXPECT_EQ(Integer(u"cancelledRunning"), 0);
    // The script also cancels a second time and then flushes. Neither fails, and the flush doesn't
    // jump to 30 because no run is left to finish.
    EXPECT_EQ(X(Sprite(u"cancelled")), 0) << "stays where it was";
}

// Too few or too many arguments are a script error, while values of the wrong kind are accepted
// when their number is right, as with three Integers in place of Arrays.
TEST_F(SpriteCurveMembersTest, ArgumentCountsAndConversions) {
    struct Case {
        const char16_t* call;
        bool fails;
    } cases[] = {
        {u"s.SetBlendingEnvelope()", true},  {u"s.SetBezierCurve()", true},
        {u"s.SetCameraCurve(0)", true},      {u"s.BeginActivation()", true},
        {u"s.FlushActivation(1)", true},     {u"s.CancelActivation(1)", true},
        {u"s.IsActivation(1)", true},        {u"s.BeginActivation(10, 1, 2)", true},
        {u"s.SetBezierCurve(1, 2, 3)", false}, {u"s.SetCameraCurve(1, 2, 3)", false},
    };
    for (const Case& c : cases) {
        // Each call runs in a script of its own with a fresh declaration of s, so an error in one
        // case can't stop the next. An empty message means success; the wording of an error is not
        // checked.
        const std::string message = Run(u"Sprite s\n" + std::u16string(c.call) + u"\n");
        if (c.fails)
            EXPECT_FALSE(message.empty()) << EString(c.call).GetBuffer();
        else
            EXPECT_EQ(message, "") << EString(c.call).GetBuffer();
    }
}

} // namespace
} // namespace resourcetest
