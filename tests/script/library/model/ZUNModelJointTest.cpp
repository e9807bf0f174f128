// The script ModelJoint natively: its activation over time in the three modes, the colour
// morph, curves alone, quaternions against Eigen's, adding a tree to a renderer, its
// elements, copies and its saved record.
#include "../LibraryTestSupport.h"
#include "render/Y3DRenderPolygon.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNReal.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// A straight chain of one segment from a to b: the point at t is a + (b − a)·t.
std::vector<Y3DFloatVector> Line(Y3DFloatVector a, Y3DFloatVector b) {
    // The four points lie at 0, 1/3, 2/3 and 1 of the way, so the curve runs at even speed and a
    // test can work out any value by hand: from 0 to 100, t = 0.2 gives 20.
    std::vector<Y3DFloatVector> points;
    for (int i = 0; i < 4; ++i) {
        const float f = float(i) / 3.0f;
        points.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f});
    }
    return points;
}

// Compares the 3×3 part entry by entry. EXPECT rather than ASSERT lets one run report every entry
// that differs, and a tolerance of 0.0 asks for exact equality.
void ExpectMatrixNear(const Y3DDoubleMatrix& a, const Y3DDoubleMatrix& b, double tolerance) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

Y3DDoubleMatrix Identity() {
    Y3DDoubleMatrix m;
    m.SetIdentity();
    return m;
}

TEST(ModelJointActivation, ModesAdvanceTheTimeAsTheirRulesSay) {
    // One activation of length 100: the steps fed to it in order, then the state expected after
    // the last of them.
    struct Case {
        std::int32_t mode;
        std::vector<std::int32_t> steps;
        // The raw clock kept in the joint, which is not always the time the curve is evaluated at:
        // coming back it holds 150 while the curve is read at 200 − 150 = 50, and after the end it
        // stays at 101 instead of being cut to 100.
        std::int32_t storedTime;
        double x;
        bool running;
    };
    const Case cases[] = {
        {1, {60, 60}, 20, 20.0, true},   // looped: t = 0.2
        {2, {150}, 150, 50.0, true},     // coming back: evaluated at 50, t = 0.5
        {0, {100}, 100, 100.0, true},    // exactly the end: t = 1.0, still running
        {0, {100, 1}, 101, 100.0, false} // the next step ends it
    };
    for (const Case& c : cases) {
        ZUNModelJoint joint;
        const auto line = Line({0, 0, 0}, {100, 10, -4});
        // The three pairs are the position, angle and magnification curves, in that order. A null
        // pointer with a count of 0 leaves that curve out, so only the position moves here.
        ASSERT_TRUE(joint.SetCurves(line.data(), 4, nullptr, 0, nullptr, 0));
        joint.StartActivation(100, c.mode);
        EXPECT_EQ(joint.GetX(), 0.0) << "the start takes the first point";
        bool changed = false;
        // Each step overwrites the answer, so the check below concerns the last one. In the fourth
        // case that is the step that ends the activation, and it must still report a change.
        for (const std::int32_t step : c.steps)
            changed = joint.AdvanceActivation(step);
        EXPECT_TRUE(changed);
        EXPECT_EQ(joint.time, c.storedTime) << "mode " << c.mode;
        EXPECT_NEAR(joint.GetX(), c.x, 1e-3) << "mode " << c.mode;
        // The line ends at z = −4 where x = 100, so z is −x / 25 throughout: x = 20 gives −0.8.
        // This shows that the components share one t.
        EXPECT_NEAR(joint.GetZ(), -c.x / 25.0, 1e-4) << "mode " << c.mode;
        // A position curve must also reach the translation of the engine side, or the joint would
        // be drawn where it stood before.
        EXPECT_EQ(joint.Translation.x, joint.GetX());
        EXPECT_EQ(joint.IsActivationRunning(), c.running) << "mode " << c.mode;
        EXPECT_EQ(joint.curving, c.running);
        // A duration of 0 is what marks an ended activation. The time is left as it was, so it
        // can't be used to tell whether the joint still runs.
        EXPECT_EQ(joint.duration, c.running ? 100 : 0);
    }
}

TEST(ModelJointActivation, TheColourMorphMixesChannelsAndTransparency) {
    ZUNModelJoint joint;
    // A null colour resets the joint to multiply 0xFFFFFF and add 0, the starting values for the
    // sums below.
    joint.SetColorAttributeValue(nullptr);
    const Y3DColor black{0x000000, 0x204060};
    // The morph takes its start from the joint's present colour and holds only the target. Its
    // length comes from StartActivation, so nothing mixes until that call and a step after it.
    joint.StartColorMorphing(&black, 256);
    joint.StartActivation(256, 0);
    EXPECT_TRUE(joint.AdvanceActivation(128));
    EXPECT_EQ(joint.rgbMul, 0x7F7F7Fu) << "255 × 128 >> 8 in each channel";
    // From 0 to 0x204060 at 128 of 256, each channel gets half of its own target: 0x20, 0x40 and
    // 0x60 become 0x10, 0x20 and 0x30, with no carry from one channel into the next.
    EXPECT_EQ(joint.rgbAdd, 0x102030u);
    EXPECT_EQ(joint.transparency, 128);
    EXPECT_FALSE(joint.AdvanceActivation(0)) << "nothing changed";
    // Finishing goes straight to the target although half of the time is left, so the values are
    // the exact target and not another mix.
    joint.FinishActivation();
    EXPECT_EQ(joint.rgbMul, 0u);
    EXPECT_EQ(joint.rgbAdd, 0x204060u);
    EXPECT_EQ(joint.transparency, 256);
    EXPECT_FALSE(joint.IsActivationRunning());
}

TEST(ModelJointActivation, AnAngleCurveAloneTurnsFromIdentityAndLeavesThePosition) {
    ZUNModelJoint joint;
    // The position and the scale of 2 are there to be told apart afterwards: the angle curve
    // rebuilds the matrix from identity, so the scale must vanish, while the position has no curve
    // and must stay.
    joint.SetPosition(5, 6, 7);
    joint.Matrix.SetScaleMatrix({2, 2, 2});
    const auto angles = Line({0, 0, 0}, {0, 0, 90});
    ASSERT_TRUE(joint.SetCurves(nullptr, 0, angles.data(), 4, nullptr, 0));
    joint.StartActivation(10, 0);
    ExpectMatrixNear(joint.Matrix, Identity(), 1e-12);
    // 5 of 10 is t = 0.5, so the angle about Z is 45 of the 90 degrees. The engine's own
    // RevolveOnZ on a fresh joint supplies the expected matrix.
    joint.AdvanceActivation(5);
    Y3DModelJoint expected;
    expected.RevolveOnZ(45.0);
    ExpectMatrixNear(joint.Matrix, expected.Matrix, 1e-6);
    EXPECT_EQ(joint.GetX(), 5.0);
    EXPECT_EQ(joint.GetZ(), 7.0);
}

TEST(ModelJointActivation, ARotationCurveAloneAdvancesAndEnds) {
    ZUNModelJoint joint;
    // Quaternions of 0° and 90° about Z (each twice): at the middle 45°, after normalising.
    const float h = float(std::sqrt(0.5));
    const ECurveQuaternion points[4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {h, 0, 0, h}, {h, 0, 0, h}};
    // The rotation curve is set by its own call, apart from the other three, and must be enough by
    // itself to make an activation run.
    ASSERT_TRUE(joint.SetRotationCurve(points, 4));
    joint.StartActivation(100, 0);
    EXPECT_TRUE(joint.IsActivationRunning());
    EXPECT_TRUE(joint.AdvanceActivation(50));
    double q[4];
    MatrixToQuaternion(joint.Matrix, q);
    // For a turn by θ about Z, w is cos(θ/2) and z is sin(θ/2), so twice the arctangent gives θ
    // back. The check relies on the sign with w positive: the negated quaternion is the same
    // rotation but would give θ − 2π.
    EXPECT_NEAR(std::atan2(q[3], q[0]) * 2.0, M_PI / 4.0, 1e-3);
    // 50 + 60 passes the length of 100, so the joint takes the last point, the full quarter turn,
    // and not a value beyond the curve.
    joint.AdvanceActivation(60);
    EXPECT_FALSE(joint.IsActivationRunning());
    Y3DModelJoint quarter;
    quarter.RevolveOnZ(90.0);
    ExpectMatrixNear(joint.Matrix, quarter.Matrix, 1e-6);
}

TEST(ModelJointActivation, AStartOfNoLengthCompletesTheJointAndItsSubJoints) {
    ZUNModelJoint joint;
    auto* sub = new ZUNModelJoint;
    // The cast names the engine side of the script joint, which is what the list of sub-joints
    // holds. FromEngine goes the other way.
    joint.SubJoints.Add(static_cast<Y3DModelJoint*>(sub));
    const auto line = Line({1, 2, 3}, {4, 5, 6});
    joint.SetCurves(line.data(), 4, nullptr, 0, nullptr, 0);
    sub->SetCurves(line.data(), 4, nullptr, 0, nullptr, 0);
    // Mode 1 loops, so this sub-joint would not come to an end by its own clock. Only the call on
    // its parent can stop it below.
    sub->StartActivation(50, 1);
    EXPECT_TRUE(joint.IsActivationRunning()) << "a sub-joint runs";
    // A length of 0 acts as a finish for the whole tree: both joints jump to the last point (4, 5,
    // 6), and the sub-joint's loop of 50 is dropped with its duration set to 0.
    joint.StartActivation(0, 0);
    EXPECT_FALSE(joint.IsActivationRunning());
    EXPECT_FALSE(joint.curving);
    EXPECT_NEAR(joint.GetX(), 4.0, 1e-6);
    EXPECT_NEAR(sub->GetZ(), 6.0, 1e-6);
    EXPECT_EQ(sub->duration, 0);
}

TEST(ModelJointActivation, ACurveTooShortKeepsTheValueItHas) {
    ZUNModelJoint joint;
    joint.SetPosition(9, 9, 9);
    // A segment takes four points, so two can't be evaluated between the ends. The start and the
    // end still work because they read the first and the last point directly.
    const Y3DFloatVector two[2] = {{1, 1, 1}, {2, 2, 2}};
    joint.SetCurves(two, 2, nullptr, 0, nullptr, 0);
    joint.StartActivation(10, 0);
    EXPECT_EQ(joint.GetX(), 1.0) << "the first point at the start";
    // Halfway there is no value to compute, so the joint must keep the 1 it got at the start,
    // neither mixing to 1.5 nor going back to 9.
    joint.AdvanceActivation(5);
    EXPECT_EQ(joint.GetX(), 1.0);
    joint.FinishActivation();
    EXPECT_EQ(joint.GetX(), 2.0) << "the last point at the end";
}

// ---- quaternions ----

TEST(ModelJointQuaternion, ConversionsAgreeWithEigenUpToSign) {
    // The fixed seed makes each run test the same 200 rotations, so a failing case number can be
    // reproduced.
    std::mt19937 random(122);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 200; ++i) {
        // Eigen's constructor takes w first, the same order QuaternionToMatrix uses. Four normal
        // deviates, once normalised, spread evenly over all rotations.
        Eigen::Quaterniond q(normal(random), normal(random), normal(random), normal(random));
        q.normalize();
        // For i = 1 to 3 w is 0, where the signs of the other parts can't be found by comparing
        // with w.
        if (i < 4) // half turns about the axes and the identity: the sign rules' edge cases
            q = Eigen::Quaterniond(i == 0 ? 1 : 0, i == 1 ? 1 : 0, i == 2 ? 1 : 0, i == 3 ? 1 : 0);
        Y3DDoubleMatrix m;
        QuaternionToMatrix(q.w(), q.x(), q.y(), q.z(), m);
        const Eigen::Matrix3d expected = q.toRotationMatrix();
        // ASSERT stops here at the first wrong entry, as converting a wrong matrix back would only
        // add misleading failures.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(m.m[r][c], expected(r, c), 1e-12) << "case " << i;
        double back[4];
        MatrixToQuaternion(m, back);
        // q and −q are the same rotation, so the way back may return either. The sign of their dot
        // product picks the one to compare with.
        const double sign = (back[0] * q.w() + back[1] * q.x() + back[2] * q.y() +
                             back[3] * q.z()) < 0 ? -1.0 : 1.0;
        EXPECT_NEAR(sign * back[0], q.w(), 1e-6) << "case " << i;
        EXPECT_NEAR(sign * back[1], q.x(), 1e-6) << "case " << i;
        EXPECT_NEAR(sign * back[2], q.y(), 1e-6) << "case " << i;
        EXPECT_NEAR(sign * back[3], q.z(), 1e-6) << "case " << i;
    }
}

// ---- the renderer ----

// Records what the joint adds.
class RecordingRenderer : public Y3DRenderPolygon {
public:
    // One call to AddModel. The colour is kept by value, so the record doesn't depend on the
    // caller's object after the call, and the flag keeps a null colour distinct from a zero one.
    struct Added {
        Y3DModelJoint* joint;
        bool coloured;
        Y3DColor colour;
        std::int32_t transparency;
    };
    std::int32_t AddModel(Y3DModelJoint* joint, const Y3DColor* colour,
                          std::int32_t transparency, std::uint32_t recurse,
                          std::uint32_t mask) override {
        // The joint walks its tree itself and makes one call for each joint, so it passes 0 for
        // recurse. Otherwise sub-joints could be added a second time.
        EXPECT_EQ(recurse, 0u);
        EXPECT_EQ(mask, 0u);
        added.push_back({joint, colour != nullptr, colour ? *colour : Y3DColor{}, transparency});
        return answer;
    }
    std::vector<Added> added;
    // What AddModel returns. A test sets it to something other than 0 to see whether a renderer's
    // error gets back to the caller.
    std::int32_t answer = 0;
};

TEST(ModelJointRenderer, AddsTheTreeWithEachJointsColour) {
    ZUNModelJoint root;
    auto* plain = new Y3DModelJoint;
    auto* scripted = new ZUNModelJoint;
    root.SubJoints.Add(plain);
    root.SubJoints.Add(static_cast<Y3DModelJoint*>(scripted));
    // The top byte is not part of the test for "no colour".
    root.SetColorAttributeValue(nullptr);
    root.rgbMul = 0x80FFFFFF;
    root.transparency = 40;
    const Y3DColor tint{0x00FF8000, 0x00000001};
    scripted->SetColorAttributeValue(&tint);
    RecordingRenderer renderer;
    // The calls must come parent first, then the sub-joints in the order they were added, which is
    // why the entries below can be checked by index.
    EXPECT_EQ(root.AddToRenderer(&renderer), 0);
    ASSERT_EQ(renderer.added.size(), 3u);
    EXPECT_EQ(renderer.added[0].joint, static_cast<Y3DModelJoint*>(&root));
    EXPECT_FALSE(renderer.added[0].coloured);
    EXPECT_EQ(renderer.added[0].transparency, 40);
    EXPECT_EQ(renderer.added[1].joint, plain);
    EXPECT_FALSE(renderer.added[1].coloured) << "an engine joint takes its parent's colour";
    EXPECT_EQ(renderer.added[1].transparency, 40);
    EXPECT_EQ(renderer.added[2].joint, static_cast<Y3DModelJoint*>(scripted));
    ASSERT_TRUE(renderer.added[2].coloured);
    EXPECT_EQ(renderer.added[2].colour.rgbMul, 0x00FF8000u);
    EXPECT_EQ(renderer.added[2].colour.rgbAdd, 1u);
    // The root's 40 is not passed on: a script joint uses its own transparency, while the engine
    // joint beside it, having none, was added with the root's.
    EXPECT_EQ(renderer.added[2].transparency, 0);

    renderer.added.clear();
    // Any code other than 0 will do. The 3 must come out of AddToRenderer unchanged.
    renderer.answer = 3;
    root.SetColorAttributeValue(nullptr);
    root.rgbAdd = 0x01000000;
    EXPECT_EQ(root.AddToRenderer(&renderer), 3);
    EXPECT_FALSE(renderer.added[0].coloured) << "0xFFFFFF and 0 in the colour channels";
}

// ---- elements and copies ----

TEST(ModelJointObject, ElementsAreThePositionAndTheScriptSubJoints) {
    ZUNModelJoint joint;
    auto* sub = new ZUNModelJoint;
    joint.SubJoints.Add(static_cast<Y3DModelJoint*>(sub));
    joint.SubJoints.Add(new Y3DModelJoint);
    // Index −1 stands for the position, and indices from 0 up follow the list of sub-joints,
    // including places whose joint has no script object.
    ZUNObject* position = joint.GetElementAt(-1);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(std::u16string(position->GetTypeName()), u"Vector");
    EXPECT_EQ(DynamicCastToReal(DynamicCastToStructure(position)->GetMember(u"y")), joint.y);
    EXPECT_EQ(joint.GetElementAt(-2), nullptr);
    EXPECT_EQ(joint.GetElementAt(0), static_cast<ZUNObject*>(sub));
    EXPECT_EQ(joint.GetElementAt(1), nullptr) << "an engine joint has no script object";
    EXPECT_EQ(joint.GetElementAt(2), nullptr);
    int index = 0;
    // Null means no error. The value 1 is accepted, while 2 and −1 must each give a message.
    EXPECT_EQ(joint.GetElementIndex(&index, 1), nullptr);
    EXPECT_NE(joint.GetElementIndex(&index, 2), nullptr);
    EXPECT_NE(joint.GetElementIndex(&index, -1), nullptr);
}

TEST(ModelJointObject, ADuplicateKeepsPositionModelsAndSubJointsNotTheMatrix) {
    ZUNModelJoint joint;
    joint.SetPosition(1.5, -2, 3);
    // A scale other than identity is needed here, or the identity expected in the copy would prove
    // nothing.
    joint.Matrix.SetScaleMatrix({2, 3, 4});
    // A made-up address, used only for comparing: models are shared by pointer between a joint and
    // its copy, and nothing may read through this one.
    auto* model = reinterpret_cast<Y3DPolygonModel*>(std::uintptr_t(0x1000));
    joint.Models.Add(model);
    auto* sub = new ZUNModelJoint;
    sub->SubJoints.Add(static_cast<Y3DModelJoint*>(new ZUNModelJoint));
    joint.SubJoints.Add(static_cast<Y3DModelJoint*>(sub));
    // Duplicate is called through the object side and hands the new object to the caller, who must
    // delete it.
    std::unique_ptr<ZUNObject> copyObject(static_cast<ZUNObject&>(joint).Duplicate());
    auto* copy = DynamicCastToModelJoint(copyObject.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetX(), 1.5);
    EXPECT_EQ(copy->GetY(), -2.0);
    ExpectMatrixNear(copy->Matrix, Identity(), 0.0);
    ASSERT_EQ(copy->Models.GetCount(), 1u);
    EXPECT_EQ(copy->Models.GetAt(0), model);
    ASSERT_EQ(copy->SubJoints.GetCount(), 1u);
    Y3DModelJoint* subCopy = copy->SubJoints.GetAt(0);
    ASSERT_NE(ZUNModelJoint::FromEngine(subCopy), nullptr);
    // Unlike models, sub-joints are copied: a joint has one Parent, so sharing it would leave it
    // pointing at the original tree.
    EXPECT_NE(subCopy, static_cast<Y3DModelJoint*>(sub));
    EXPECT_EQ(subCopy->Parent, static_cast<Y3DModelJoint*>(copy)) << "placed below the copy";
    ASSERT_EQ(subCopy->SubJoints.GetCount(), 1u);
    EXPECT_EQ(subCopy->SubJoints.GetAt(0)->Parent, subCopy);
    // Both lists are emptied before the joints are destroyed, so that no clean-up can reach the
    // made-up model address.
    joint.Models.RemoveAll();
    copy->Models.RemoveAll();
}

// ---- the saved record ----

class ModelJointRecord : public librarytest::LibraryTest {
protected:
    // An empty program is enough: these tests build their joints natively and use only the context
    // for writing and reading.
    void SetUp() override { ASSERT_EQ(Run(u""), ""); }

    std::vector<std::uint8_t> Saved(ZUNObject& object) {
        EMemoryFile file;
        EXPECT_EQ(file.Create(256), 0);
        object.RelinkChildren();
        EXPECT_EQ(context->WriteObject(&file, &object), nullptr);
        std::vector<std::uint8_t> bytes(file.GetLength());
        // Writing leaves the file position at the end, so it goes back to the start before the
        // bytes are read out.
        file.Seek(0, 0);
        file.Read(bytes.data(), unsigned(bytes.size()));
        return bytes;
    }

    // The bytes are taken by value because the file is attached to the vector's own storage, which
    // must live until the read is over. The message is null on success.
    std::unique_ptr<ZUNObject> Loaded(std::vector<std::uint8_t> bytes, const char** message) {
        EMemoryFile file;
        EXPECT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), 0);
        ZUNObject* object = nullptr;
        *message = context->ReadObject(&file, &object);
        return std::unique_ptr<ZUNObject>(object);
    }
};

TEST_F(ModelJointRecord, SavedAndLoadedKeepsStateCurvesAndSubJoints) {
    ZUNModelJoint joint;
    // 1.25 and −3.5 are exact in single precision and 1e-3 is not, so the last one shows which
    // precision the record uses.
    joint.SetPosition(1.25, -3.5, 1e-3);
    joint.RevolveOnY(30.0);
    const Y3DColor colour{0x11223344, 0x01020304};
    joint.SetColorAttributeValue(&colour);
    joint.transparency = 17;
    joint.StartColorMorphing(nullptr, 99);
    const auto line = Line({0, 1, 2}, {3, 4, 5});
    joint.SetCurves(line.data(), 4, nullptr, 0, line.data(), 4);
    const ECurveQuaternion rotation[4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}};
    joint.SetRotationCurve(rotation, 4);
    joint.StartActivation(300, 2);
    joint.AdvanceActivation(120);
    // At 120 of 300 the position curve has moved the joint to (1.2, 2.2, 3.2), so the position is
    // set again to have known values in the record.
    joint.SetPosition(1.25, -3.5, 1e-3);
    auto* sub = new ZUNModelJoint;
    sub->SetPosition(7, 8, 9);
    joint.SubJoints.Add(static_cast<Y3DModelJoint*>(sub));

    const char* message = "";
    std::unique_ptr<ZUNObject> object = Loaded(Saved(joint), &message);
    ASSERT_EQ(message, nullptr);
    auto* loaded = DynamicCastToModelJoint(object.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->CommitAllReference(context.get()), nullptr);
    EXPECT_EQ(loaded->GetX(), 1.25);
    EXPECT_EQ(loaded->GetZ(), double(1e-3f)) << "single precision";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(loaded->Matrix.m[r][c], double(float(joint.Matrix.m[r][c])));
    // These are the colours as mixed at the moment of saving, not the morph's start. The start is
    // saved separately and is checked below with its top byte.
    EXPECT_EQ(loaded->rgbMul, joint.rgbMul);
    EXPECT_EQ(loaded->rgbAdd, joint.rgbAdd);
    EXPECT_EQ(loaded->transparency, joint.transparency);
    EXPECT_EQ(loaded->mode, 2);
    EXPECT_EQ(loaded->time, 120);
    EXPECT_EQ(loaded->duration, 300);
    EXPECT_TRUE(loaded->morphing);
    EXPECT_TRUE(loaded->curving);
    EXPECT_FALSE(loaded->rotating) << "the rotation flag is not saved";
    EXPECT_EQ(loaded->morphTargetTransparency, 99);
    EXPECT_EQ(loaded->morphStart.rgbMul, 0x11223344u);
    ASSERT_EQ(loaded->positionCurve.GetCount(), 4u);
    EXPECT_EQ(loaded->positionCurve.Back().z, 5.0f);
    EXPECT_EQ(loaded->angleCurve.GetCount(), 0u);
    EXPECT_EQ(loaded->magnifyCurve.GetCount(), 4u);
    ASSERT_EQ(loaded->rotationCurve.GetCount(), 4u);
    EXPECT_EQ(loaded->rotationCurve[2].q1, 1.0f);
    ASSERT_EQ(loaded->SubJoints.GetCount(), 1u);
    ZUNModelJoint* loadedSub = ZUNModelJoint::FromEngine(loaded->SubJoints.GetAt(0));
    ASSERT_NE(loadedSub, nullptr);
    EXPECT_EQ(loadedSub->GetY(), 8.0);
    EXPECT_EQ(loadedSub->Parent, static_cast<Y3DModelJoint*>(loaded));
}

TEST_F(ModelJointRecord, AShortOrOversizedRecordFailsAndKeepsTheCurves) {
    ZUNModelJoint source;
    const auto line = Line({0, 0, 0}, {1, 1, 1});
    // The source has a position and an angle curve, and the target below only a position curve
    // starting at 5. Whichever part a failed load had replaced would therefore show.
    source.SetCurves(line.data(), 4, line.data(), 4, nullptr, 0);
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), 0);
    ASSERT_EQ(source.Save(&file, context.get()), nullptr);
    std::vector<std::uint8_t> record(file.GetLength());
    file.Seek(0, 0);
    file.Read(record.data(), unsigned(record.size()));

    // After the two words and the block: the position curve's count.
    constexpr std::size_t kPositionCount = 8 + ZUN_JOINT_RECORD_BLOCK;
    std::vector<std::vector<std::uint8_t>> bad;
    // Cut 20 bytes after the start of the count: the count and 16 bytes of points remain, where
    // four points of three floats need 48.
    bad.push_back({record.begin(), record.begin() + std::ptrdiff_t(kPositionCount + 20)});
    bad.push_back(record);
    // The count's highest byte: 4 becomes 0x10000004. The load must refuse it by what the record
    // holds.
    bad.back()[kPositionCount + 3] = 0x10; // a count far past what the record holds
    bad.push_back(record);
    bad.back()[4] = ZUN_JOINT_RECORD_BLOCK + 1; // a block longer than the record's
    bad.push_back(record);
    bad.back()[0] = 0; // version 0
    for (std::size_t i = 0; i < bad.size(); ++i) {
        ZUNModelJoint target;
        const auto other = Line({5, 5, 5}, {6, 6, 6});
        target.SetCurves(other.data(), 4, nullptr, 0, nullptr, 0);
        EMemoryFile in;
        ASSERT_EQ(in.Attach(bad[i].data(), unsigned(bad[i].size())), 0);
        EXPECT_NE(target.Load(&in, context.get()), nullptr) << "case " << i;
        // A failed load must leave the old curves whole, so nothing in the target may be replaced
        // before the record has been read and accepted.
        ASSERT_EQ(target.positionCurve.GetCount(), 4u) << "case " << i;
        EXPECT_EQ(target.positionCurve.Front().x, 5.0f) << "case " << i;
        EXPECT_EQ(target.angleCurve.GetCount(), 0u) << "case " << i;
    }
}

} // namespace
