// The ModelJoint's members from scripts: building a tree, turning and magnifying, quaternions
// in and out, removing sub-joints, curves from Arrays and the activation members.
#include "../LibraryTestSupport.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The tests run a script, then look up its variables by name. A variable may be a Reference, so
// each lookup follows it to the object behind it before casting.
class ModelJointMembers : public librarytest::LibraryTest {
protected:
    std::int64_t Integer(const std::u16string& name) {
        ZUNInteger* value = DynamicCastToInteger(ZUNReference::Follow(Global(name)));
        EXPECT_NE(value, nullptr) << "an Integer";
        // A wrong type is reported above, and the 0 returned lets the test go on without touching
        // a null pointer.
        return value ? value->value : 0;
    }
    double Real(const std::u16string& name) {
        ZUNReal* value = DynamicCastToReal(ZUNReference::Follow(Global(name)));
        EXPECT_NE(value, nullptr) << "a Real";
        return value ? value->value : 0.0;
    }
    // The result is null when the variable holds no ModelJoint, so tests check it before reading
    // members.
    ZUNModelJoint* Joint(const std::u16string& name) {
        return DynamicCastToModelJoint(ZUNReference::Follow(Global(name)));
    }
};

// Only the three by three part is compared. A tolerance of 0.0 asks for equal values, not merely
// close ones.
void ExpectMatrixNear(const Y3DDoubleMatrix& a, const Y3DDoubleMatrix& b, double tolerance) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

TEST_F(ModelJointMembers, TurnsMagnificationAndQuaternions) {
    // Run gives the error text, so "" means the script went through. The list after the script
    // names the variables it assigns without declaring them.
    ASSERT_EQ(Run(u"ModelJoint rotated\n"
                  u"ModelJoint revolved\n"
                  u"ModelJoint axis\n"
                  u"ModelJoint big\n"
                  u"ModelJoint flipped\n"
                  u"ModelJoint set\n"
                  u"rotated.RotateOnZ(90)\n"
                  u"revolved.RevolveOnZ(90)\n"
                  u"axis.RevolveOnY(30)\n"
                  u"axis.RevolveByAngleOn(0, 0, 1)\n"
                  u"big.RevolveOnY(30)\n"
                  u"big.MagnifyByVector(2, 2, 2)\n"
                  u"flipped.RevolveOnX(180)\n"
                  u"Reference q\n"
                  u"q := flipped.GetQuaternion()\n"
                  u"Real q0\n"
                  u"Real q1\n"
                  u"q0 = q.q0\n"
                  u"q1 = q.q1\n"
                  u"Quaternion unit\n"
                  u"unit.q0 = 1.0\n"
                  u"set.RevolveOnX(40)\n"
                  u"ok = set.SetQuaternion(unit)\n",
                  {u"ok"}),
              "");
    ASSERT_NE(Joint(u"rotated"), nullptr);
    // The entry is the sine of the angle, so 90 degrees gives 1.
    EXPECT_NEAR(Joint(u"rotated")->Matrix.m[1][0], 1.0, 1e-12) << "a quarter turn";
    // On a joint that has not been turned yet, RotateOnZ and RevolveOnZ must give exactly the same
    // matrix.
    ExpectMatrixNear(Joint(u"rotated")->Matrix, Joint(u"revolved")->Matrix, 0.0);
    // The expected matrix comes from the engine joint alone. For axis it also shows that
    // RevolveByAngleOn(0, 0, 1) adds nothing to the 30 degrees already there.
    Y3DModelJoint turned;
    turned.RevolveOnY(30);
    ExpectMatrixNear(Joint(u"axis")->Matrix, turned.Matrix, 1e-15);
    Y3DDoubleMatrix doubled = turned.Matrix;
    for (auto& row : doubled.m)
        for (double& e : row)
            e *= 2;
    ExpectMatrixNear(Joint(u"big")->Matrix, doubled, 1e-15);
    // A half turn has q0 = cos 90 = 0 and q1 = sin 90 = 1 in size. A quaternion and its negative
    // describe the same turn, so the sign of q1 is left open.
    EXPECT_NEAR(std::abs(Real(u"q1")), 1.0, 1e-9);
    EXPECT_NEAR(Real(u"q0"), 0.0, 1e-9);
    Y3DDoubleMatrix identity;
    identity.SetIdentity();
    // SetQuaternion replaces the matrix: the earlier 40 degrees about X leave no trace, and with
    // only q0 set to 1 the result is exactly the identity.
    ExpectMatrixNear(Joint(u"set")->Matrix, identity, 0.0);
    EXPECT_EQ(Integer(u"ok"), 0);
}

TEST_F(ModelJointMembers, SetQuaternionWithoutOneFails) {
    // A wrong argument here stops the script with a message, unlike SetRotationBezier further
    // down, which returns 1 and lets the script go on.
    EXPECT_EQ(Run(u"ModelJoint j\n"
                  u"j.SetQuaternion(3)\n"),
              "SetQuaternion の引数に Quaternion が指定されていません");
}

TEST_F(ModelJointMembers, SubJointsAreCopiesOrNewJointsAndGoByIndexOrIdentity) {
    // Writing ":=" binds p to the position inside source, so p.x changes source itself. It is 5
    // when the copy is made and 7 afterwards, which tells a copy from a shared joint.
    ASSERT_EQ(Run(u"ModelJoint root\n"
                  u"ModelJoint source\n"
                  u"ModelJoint stranger\n"
                  u"Reference p\n"
                  u"p := source.Position()\n"
                  u"p.x = 5.0\n"
                  u"first = root.AddSubJoint(source)\n"
                  u"p.x = 7.0\n"
                  u"Reference made\n"
                  u"made := root.CreateSubJoint()\n"
                  u"made.SetTransparency(33)\n"
                  u"empty = root.AddSubJoint()\n"
                  u"count = root.GetLength()\n"
                  u"far = root.RemoveSubJoint(5)\n"
                  u"foreign = root.RemoveSubJoint(stranger)\n"
                  u"after = root.GetLength()\n",
                  {u"first", u"empty", u"count", u"far", u"foreign", u"after"}),
              "");
    // AddSubJoint returns the index of the new joint. The second call gives 2 because
    // CreateSubJoint took index 1 in between.
    EXPECT_EQ(Integer(u"first"), 0);
    EXPECT_EQ(Integer(u"empty"), 2);
    EXPECT_EQ(Integer(u"count"), 3);
    EXPECT_EQ(Integer(u"far"), 0) << "an index past the end removes nothing";
    // The two misses differ: an index past the end counts as done and gives 0, while a joint that
    // is not a sub-joint gives 1. The count stays 3 after both.
    EXPECT_EQ(Integer(u"foreign"), 1);
    EXPECT_EQ(Integer(u"after"), 3);
    ZUNModelJoint* root = Joint(u"root");
    ASSERT_NE(root, nullptr);
    // SubJoints holds engine joints, so FromEngine leads back to the script object before its own
    // members can be read.
    ZUNModelJoint* copy = ZUNModelJoint::FromEngine(root->SubJoints.GetAt(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetX(), 5.0) << "later changes of the source do not reach the copy";
    EXPECT_EQ(Joint(u"source")->GetX(), 7.0);
    ZUNModelJoint* made = ZUNModelJoint::FromEngine(root->SubJoints.GetAt(1));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->transparency, 33) << "the Reference reaches the sub-joint itself";
    // Parent has the engine type, so root is cast to that base for both sides to compare as the
    // same kind of pointer.
    EXPECT_EQ(made->Parent, static_cast<Y3DModelJoint*>(root));

    // This script works on a root of its own: two sub-joints made, one removed through its
    // Reference, which leaves 1, and then none.
    ASSERT_EQ(Run(u"ModelJoint root\n"
                  u"Reference a\n"
                  u"a := root.CreateSubJoint()\n"
                  u"Reference b\n"
                  u"b := root.CreateSubJoint()\n"
                  u"byJoint = root.RemoveSubJoint(a)\n"
                  u"left = root.GetLength()\n"
                  u"root.RemoveAllSubJoint()\n"
                  u"none = root.GetLength()\n",
                  {u"byJoint", u"left", u"none"}),
              "");
    EXPECT_EQ(Integer(u"byJoint"), 0);
    EXPECT_EQ(Integer(u"left"), 1);
    EXPECT_EQ(Integer(u"none"), 0);
}

TEST_F(ModelJointMembers, ColoursCurvesAndActivation) {
    // The value 1052688 is 0x101010. It is read back before SetColorAttribute() without arguments,
    // which resets the multiplier from 0 to 0xFFFFFF.
    ASSERT_EQ(Run(u"ModelJoint j\n"
                  u"Y3DColor c\n"
                  u"c.rgbMul = 0\n"
                  u"c.rgbAdd = 1052688\n"
                  u"j.SetColorAttribute(c)\n"
                  u"Reference back\n"
                  u"back := j.GetColorAttribute()\n"
                  u"add = back.rgbAdd\n"
                  u"j.SetColorAttribute()\n"
                  u"mul = j.GetColorAttribute().rgbMul\n"
                  u"Array points\n"
                  u"Vector v0\n"
                  u"Vector v1\n"
                  u"v1.x = 3.0\n"
                  u"points[0] := v0\n"
                  u"points[1] := v0\n"
                  u"points[2] := v1\n"
                  u"points[3] := v1\n"
                  u"j.SetBezierCurve(points)\n"
                  u"Array none\n"
                  u"emptyRotation = j.SetRotationBezier(none)\n"
                  u"notArray = j.SetRotationBezier(5)\n"
                  u"j.BeginActivation(100, 0)\n"
                  u"running = j.IsActivation()\n"
                  u"j.FlushActivation()\n"
                  u"stopped = j.IsActivation()\n"
                  u"j.SetBezierCurve(points)\n"
                  u"j.BeginActivation(0)\n"
                  u"zero = j.IsActivation()\n"
                  u"j.SetBezierCurve()\n",
                  {u"add", u"mul", u"emptyRotation", u"notArray", u"running", u"stopped",
                   u"zero"}),
              "");
    EXPECT_EQ(Integer(u"add"), 0x101010);
    EXPECT_EQ(Integer(u"mul"), 0xFFFFFF);
    // An empty Array is accepted as an empty curve and gives 0; a value that is no Array gives 1
    // without stopping the script.
    EXPECT_EQ(Integer(u"emptyRotation"), 0);
    EXPECT_EQ(Integer(u"notArray"), 1);
    // Truth is -1 in the script, so a check for 1 would fail here.
    EXPECT_EQ(Integer(u"running"), -1);
    EXPECT_EQ(Integer(u"stopped"), 0);
    // A length of 0 is over at once: the joint is never seen running, yet it has been moved to the
    // end of the curve.
    EXPECT_EQ(Integer(u"zero"), 0);
    ZUNModelJoint* j = Joint(u"j");
    ASSERT_NE(j, nullptr);
    // The four points have x = 0, 0, 3, 3, so the curve ends at 3. The position remains after the
    // last call has emptied the curves.
    EXPECT_EQ(j->GetX(), 3.0) << "the end of the curve";
    EXPECT_TRUE(j->rotationCurve.IsEmpty());
    EXPECT_TRUE(j->positionCurve.IsEmpty()) << "no arguments empty the curves";
    EXPECT_TRUE(j->curving) << "and set the flag";
}

// A joint acting for an engine joint: the matrix members turn that one, GetQuaternion
// reports the joint's own matrix.
TEST_F(ModelJointMembers, ABoundJointTakesTheTurnsButNotTheQuaternion) {
    // After this empty script the members are called through the context directly, since
    // boundJoint is set from C++ and not by script text.
    ASSERT_EQ(Run(u""), "");
    ZUNModelJoint joint;
    Y3DModelJoint bone;
    joint.boundJoint = &bone;
    // The helper takes the same two steps for each call: the name is turned into an index, then
    // the index is called with a list whose first element is the joint itself. A null return means
    // success in both.
    const auto call = [&](const char16_t* name, std::vector<ZUNObject*> rest) {
        int index = -1;
        EXPECT_EQ(joint.QueryMemberFunction(context.get(), &index, name), nullptr) << "member";
        EPtrArray list;
        // The list's elements are handled as ZUNObject pointers, so the cast picks that base's
        // address for a class that has an engine base as well.
        list.Add(static_cast<ZUNObject*>(&joint));
        for (ZUNObject* argument : rest)
            list.Add(argument);
        const unsigned before = context->stack.elements.GetCount();
        EXPECT_EQ(joint.CallMemberFunction(context.get(), index, &list), nullptr);
        // Arguments belong to this helper and are deleted right after the call, so callers pass
        // fresh objects and must not use them again.
        for (ZUNObject* argument : rest)
            delete argument;
        // A call leaves exactly one result on the stack, even when the caller has no use for it.
        EXPECT_EQ(context->stack.elements.GetCount(), before + 1);
        auto* top = static_cast<ZUNObject*>(context->stack.elements.GetAt(before));
        // Cutting the stack back takes the result off it, and from then on the caller has to
        // release the object.
        context->stack.elements.SetSize(before);
        return top;
    };
    context->ReleaseObject(call(u"RevolveOnX", {new ZUNReal(180.0)}));
    // The entry is the cosine of 180 degrees, so -1 on the bone and an untouched 1 on the joint
    // show which matrix was turned.
    EXPECT_NEAR(bone.Matrix.m[1][1], -1.0, 1e-12) << "the bone turned";
    EXPECT_EQ(joint.Matrix.m[1][1], 1.0) << "the joint's own matrix stays";
    ZUNObject* quaternion = call(u"GetQuaternion", {});
    ZUNStructure* q = DynamicCastToStructure(quaternion);
    ASSERT_NE(q, nullptr);
    // The defaults given to GetReal differ from the expected values, 0 against 1 and 1 against 0,
    // so a missing member fails the check and is not hidden by its default.
    EXPECT_NEAR(q->GetReal(u"q0", 0.0), 1.0, 1e-12) << "the identity of the own matrix";
    EXPECT_NEAR(q->GetReal(u"q1", 1.0), 0.0, 1e-12);
    // The release comes after the last read through q, which is the same object under another
    // type.
    context->ReleaseObject(quaternion);
    int index = 0;
    // Looking up a name and calling an index are checked separately, each with its own message, so
    // an index that did not come from a lookup is refused too.
    const char* unknown = joint.QueryMemberFunction(context.get(), &index, u"Nothing");
    EXPECT_STREQ(unknown, "ModelJoint の定義されていないメンバ関数を呼び出そうとしました。");
    EPtrArray self;
    self.Add(static_cast<ZUNObject*>(&joint));
    EXPECT_STREQ(joint.CallMemberFunction(context.get(), 30, &self),
                 "ModelJoint の定義されていないメンバ関数を呼び出しています。");
}

} // namespace
