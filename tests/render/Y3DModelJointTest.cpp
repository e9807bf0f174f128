/*
 * Checks joint transforms, the camera joint and the camera's curve against numbers worked by hand.
 * A joint's turns and place go into its own matrix and translation, UpdateTransform commits them,
 * and ComposeWithParent then puts the committed pair under the parent's. Apply reads just the
 * committed pair, so a test that skips the commit would see stale values. The curve tests
 * interpolate between two keys, and the last one hands the result to a camera and reads it back
 * through Apply.
 */
#include "render/VectorRoutines.h"
#include "render/Y3DModelJoint.h"
#include "render/Y3DPolygonModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class Y3DModelJointTest : public ::testing::Test {
protected:
    // Runs before each test body, so the vector routines are chosen before a joint or a camera
    // does any arithmetic.
    void SetUp() override { SelectVectorRoutines(); }
};

void ExpectNear(const Y3DFloatVector& v, float x, float y, float z, float tolerance = 1e-5f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// The tolerance leaves room for the 3.97e-13 that a quarter turn keeps in its cosine, yet is far
// tighter than the float overload's.
void ExpectNear(const Y3DDoubleVector& v, double x, double y, double z, double tolerance = 1e-9) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// M·v with the joint's committed matrix and translation.
Y3DDoubleVector Apply(const Y3DModelJoint& joint, Y3DDoubleVector v) {
    // The vector is turned in place, which is harmless to the caller because it came in by value.
    // The translation is added afterwards, so it is not turned itself.
    joint.CommittedMatrix.TransformVector(v);
    return {v.x + joint.CommittedTranslation.x, v.y + joint.CommittedTranslation.y,
            v.z + joint.CommittedTranslation.z};
}

} // namespace

// The degree factor is 3.141592653589 / 180: a quarter turn leaves a cosine of about
// 3.97e-13, not 0.
TEST_F(Y3DModelJointTest, QuarterTurnsOnANewJoint) {
    // Built from the same factor as the joint's turns, because the matrices below are compared
    // exactly and a cosine of 0 would fail.
    const double c = std::cos(90 * 0.01745329251993889);
    ASSERT_NEAR(c, 3.97e-13, 1e-15);
    const struct {
        const char* axis;
        void (Y3DModelJoint::*revolve)(double);
        double rows[3][3];
    } cases[] = {
        {"x", &Y3DModelJoint::RevolveOnX, {{1, 0, 0}, {0, c, 1}, {0, -1, c}}},
        {"y", &Y3DModelJoint::RevolveOnY, {{c, 0, 1}, {0, 1, 0}, {-1, 0, c}}},
        {"z", &Y3DModelJoint::RevolveOnZ, {{c, -1, 0}, {1, c, 0}, {0, 0, 1}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.axis);
        // A new joint for each axis, since a second turn would add to the first. The sine is
        // exactly 1 in a double: it falls short by about 8e-26, far below the last bit.
        Y3DModelJoint joint;
        (joint.*k.revolve)(90);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(joint.Matrix.m[i][j], k.rows[i][j]) << i << "," << j;
    }
}

// The point (0, 1, 0) turns about x to (0, 0, -1) and moves to (2, 0, -1). The parent turns that
// about z to (0, 2, -1) and lifts it by 5 to (0, 2, 4).
TEST_F(Y3DModelJointTest, AChildComposesUnderItsParent) {
    Y3DModelJoint parent, child;
    parent.RevolveOnZ(90);
    parent.Translation = {0, 0, 5};
    child.Translation = {2, 0, 0};
    child.RevolveOnX(90);
    parent.UpdateTransform();
    child.UpdateTransform();
    child.ComposeWithParent(&parent);
    // The child's own turn first, then its place under the turned parent.
    ExpectNear(Apply(child, {0, 1, 0}), 0, 2, 4);
    ExpectNear(child.CommittedTranslation, 0, 2, 5);
    // The float copies have to follow the composition too: the child's own y translation was 0,
    // and the 2 comes from the parent's turn.
    EXPECT_EQ(child.FloatTranslation.y, 2.0f);
    EXPECT_FLOAT_EQ(child.FloatMatrix.m[2][1], float(child.CommittedMatrix.m[2][1]));
}

TEST_F(Y3DModelJointTest, TransformModelMovesVertexesAndTurnsNormals) {
    // The second round has no normals at all, so the transform must cope with a model that holds
    // vertexes alone.
    for (bool normals : {true, false}) {
        SCOPED_TRACE(normals ? "with normals" : "without normals");
        Y3DPolygonModel model;
        ASSERT_EQ(model.AllocateVertexes(2), QOR_SUCCESS);
        model.GetSourceVertexes()[1] = {1, 0, 0, 0};
        if (normals) {
            ASSERT_EQ(model.AllocateNormals(1), QOR_SUCCESS);
            model.GetSourceNormals()[0] = {1, 0, 0, 0};
        }
        Y3DModelJoint joint;
        joint.RevolveOnZ(90);
        joint.Translation = {0, 0, 3};
        joint.UpdateTransform();
        joint.TransformModel(&model);
        ExpectNear(*AsVector(&model.GetVertexes()[0]), 0, 0, 3);
        ExpectNear(*AsVector(&model.GetVertexes()[1]), 0, 1, 3);
        // A normal is turned but not moved: (1, 0, 0) becomes (0, 1, 0), without the 3 in z that
        // the vertexes get.
        if (normals)
            ExpectNear(*AsVector(&model.GetNormals()[0]), 0, 1, 0);
        EXPECT_EQ(model.GetNormalCount(), normals ? 1u : 0u);
    }
}

TEST_F(Y3DModelJointTest, CopyFromDuplicatesTheTreeButNotTheTransforms) {
    Y3DPolygonModel first, second;
    Y3DModelJoint source;
    source.Models.Add(&first);
    for (int i = 0; i < 2; ++i) {
        auto* sub = new Y3DModelJoint;
        sub->Parent = &source;
        sub->RevolveOnY(30);
        sub->Translation = {1, 2, 3};
        sub->Models.Add(&second);
        source.SubJoints.Add(sub);
    }
    // A joint two levels down shows that the copy goes below the direct children.
    source.SubJoints.GetAt(1)->SubJoints.Add(new Y3DModelJoint);

    Y3DModelJoint copy;
    // The copy starts with a joint and a model of its own. The counts of 2 and 1 further down hold
    // if CopyFrom replaces them, not if it appends.
    copy.SubJoints.Add(new Y3DModelJoint);
    copy.Models.Add(&second);
    copy.CopyFrom(source);

    ASSERT_EQ(copy.Models.GetCount(), 1u);
    EXPECT_EQ(copy.Models.GetAt(0), &first);
    ASSERT_EQ(copy.SubJoints.GetCount(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Y3DModelJoint* sub = copy.SubJoints.GetAt(i);
        // Joints are new objects, while models are shared by address. The copied joints have no
        // parent and an identity transform, although the source's had both set.
        EXPECT_NE(sub, source.SubJoints.GetAt(i));
        EXPECT_EQ(sub->Parent, nullptr);
        EXPECT_EQ(sub->Matrix.m[0][0], 1.0);
        EXPECT_EQ(sub->Translation.x, 0.0);
        ASSERT_EQ(sub->Models.GetCount(), 1u);
        EXPECT_EQ(sub->Models.GetAt(0), &second);
    }
    EXPECT_EQ(copy.SubJoints.GetAt(1)->SubJoints.GetCount(), 1u);
}

TEST_F(Y3DModelJointTest, TheCameraMapsTheWorldIntoViewSpace) {
    Y3DViewPointJoint fresh;
    ExpectNear(Apply(fresh, {1, 2, 3}), 1, 2, 3);

    // Each case gives a world point and where the camera sees it, with z pointing ahead. From (5,
    // 0, 0) looking at the origin, the origin lies 5 ahead, so it is seen at (0, 0, 5).
    const struct {
        const char* name;
        Y3DDoubleVector viewPoint, target;
        double roll;
        Y3DDoubleVector point, seen;
    } cases[] = {
        {"behind the origin", {0, 0, -10}, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 10}},
        {"looking up", {0, 0, 0}, {0, 4, 0}, 0, {0, 1, 0}, {0, 0, 1}},
        {"looking up, x stays", {0, 0, 0}, {0, 4, 0}, 0, {1, 0, 0}, {1, 0, 0}},
        {"rolled a quarter", {0, 0, 0}, {0, 0, 1}, 90, {1, 0, 0}, {0, 1, 0}},
        {"from the side", {5, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Y3DViewPointJoint camera;
        camera.SetViewPoint(c.viewPoint);
        camera.SetTargetPoint(c.target);
        camera.SetViewParameters(c.roll);
        camera.UpdateTransform();
        ExpectNear(Apply(camera, c.point), c.seen.x, c.seen.y, c.seen.z);
    }
}

// A vertical direction has no horizontal part to take a yaw from; the expected matrix has none, so
// x stays. The tolerance of 1e-15 is below the 3.97e-13 that a 90 degree RevolveOnX leaves in its
// cosine.
TEST_F(Y3DModelJointTest, LookingStraightUpTurnsAboutXOnly) {
    Y3DViewPointJoint camera;
    camera.SetViewDirection({0, 1, 0});
    camera.UpdateTransform();
    const double expected[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(camera.CommittedMatrix.m[i][j], expected[i][j], 1e-15) << i << "," << j;
}

// ---- the camera's path

namespace {

// The angle is the yaw of the look toward the centre: 0 puts the camera at (0, 0, -radius) looking
// along +z, and 180 puts it at (0, 0, radius).
Y3DFloatVector OnCircle(double degrees, float radius) {
    const double a = degrees * Y3D_RADIANS_PER_DEGREE;
    return {float(-radius * std::sin(a)), 0.0f, float(-radius * std::cos(a))};
}

} // namespace

// The camera circles the target: from a yaw of −170° to +170° it passes 180°, behind.
TEST_F(Y3DModelJointTest, TheCurveTurnsTheShorterWay) {
    Y3DViewAngleCurve curve;
    curve.SetCurvePoint(0, OnCircle(-170, 10), {0, 0, 0}, 0);
    curve.SetCurvePoint(1, OnCircle(170, 10), {0, 0, 0}, 0);
    Y3DFloatVector position, direction;
    double roll;
    // Averaging -170 and 170 as plain numbers gives 0 and a camera at z -10. The shorter way is 20
    // degrees through 180, which puts it at z 10.
    curve.Interpolate(0.5, position, direction, roll, 0);
    ExpectNear(position, 0, 0, 10, 1e-4f);
    ExpectNear(direction, 0, 0, -10, 1e-4f);
}

TEST_F(Y3DModelJointTest, TheCurveStartsAndEndsAtItsKeys) {
    Y3DViewAngleCurve curve;
    curve.SetCurvePoint(0, {0, 2, -5}, {0, 0, 0}, 10);
    curve.SetCurvePoint(1, {5, 7, 0}, {1, 1, 1}, 40);
    const Y3DFloatVector keys[2][2] = {{{0, 2, -5}, {0, 0, 0}}, {{5, 7, 0}, {1, 1, 1}}};
    for (int flags : {0, Y3D_CURVE_STRAIGHT}) {
        for (int key : {0, 1}) {
            SCOPED_TRACE(std::to_string(flags) + " key " + std::to_string(key));
            Y3DFloatVector position, direction;
            double roll;
            curve.Interpolate(key, position, direction, roll, flags);
            const Y3DFloatVector& p = keys[key][0];
            const Y3DFloatVector& t = keys[key][1];
            ExpectNear(position, p.x, p.y, p.z);
            EXPECT_EQ(roll, key ? 40.0 : 10.0);
            // With the straight flag just the position and the roll are compared with the key.
            if (!flags)
                ExpectNear(direction, t.x - p.x, t.y - p.y, t.z - p.z);
        }
    }
}

// Straight below the target at one key and above it at the other, the camera turns over
// the far side, its distance going from one key's to the other's.
TEST_F(Y3DModelJointTest, TheCurveTurnsOverTheTopBetweenVerticalKeys) {
    Y3DViewAngleCurve curve;
    curve.SetCurvePoint(0, {0, -5, 0}, {0, 0, 0}, 0);
    curve.SetCurvePoint(1, {0, 3, 0}, {0, 0, 0}, 0);
    Y3DFloatVector position, direction;
    double roll;
    curve.Interpolate(0.5, position, direction, roll, 0);
    // The direction's length is 1 here while the camera stands 4 from its target, the mean of 5
    // and 3, so the length cannot be read as the distance.
    ExpectNear(direction, 0, 0, -1);
    ExpectNear(position, 0, 0, 4);

    curve.Interpolate(0.5, position, direction, roll, Y3D_CURVE_STRAIGHT);
    ExpectNear(direction, 0, 0, -5);
    // Straight means the position itself is interpolated: y goes from -5 to 3 and is -1 halfway.
    ExpectNear(position, 0, -1, 0);
}

// Keys on either side of the range are ignored, and both real keys keep their starting values: at
// the origin, looking along +z, without roll.
TEST_F(Y3DModelJointTest, OnlyKeysZeroAndOneCanBeSet) {
    Y3DViewAngleCurve curve;
    for (int n : {-1, 2})
        curve.SetCurvePoint(n, {9, 9, 9}, {9, 9, 9}, 9);
    for (int n : {0, 1}) {
        ExpectNear(curve.Positions[n], 0, 0, 0);
        ExpectNear(curve.Targets[n], 0, 0, 1);
        EXPECT_EQ(curve.Rolls[n], 0.0);
    }
}

TEST_F(Y3DModelJointTest, ApplyingTheCurveMovesTheCamera) {
    Y3DViewAngleCurve curve;
    curve.SetCurvePoint(0, {0, 0, -10}, {0, 0, 0}, 0);
    curve.SetCurvePoint(1, {0, 0, -10}, {0, 0, 0}, 90);
    Y3DViewPointJoint camera;
    // No UpdateTransform follows, so ApplyToViewPoint must commit the camera itself for Apply to
    // see the new view. The wider tolerances allow for the curve's float positions.
    curve.ApplyToViewPoint(1, camera, 0);
    EXPECT_EQ(camera.Roll, 90.0);
    ExpectNear(camera.ViewPoint, 0, 0, -10, 1e-6);
    ExpectNear(Apply(camera, {0, 0, 0}), 0, 0, 10, 1e-5);
    ExpectNear(Apply(camera, {1, 0, -10}), 0, 1, 0, 1e-5);
}
