/*
 * Turns joint placements into the matrices that place models, and moves a camera joint between two
 * key points. A joint is edited through Matrix and Translation; UpdateTransform copies them to the
 * committed pair, ComposeWithParent then puts the parent's committed pair in front, and
 * TransformModel applies the float copies to a model's source lists. A parent must therefore be
 * committed before its sub-joints are composed. ApplyToViewPoint feeds interpolated values to the
 * camera, whose UpdateTransform rebuilds both working values, so direct edits to the camera's
 * Matrix do not last.
 */
#include "render/Y3DModelJoint.h"

#include "render/VectorRoutines.h"
#include "render/Y3DPolygonModel.h"

#include <cmath>

namespace {

constexpr double kPi = 3.1415926535898;
constexpr double kTwoPi = 6.2831853071796;
// Below this sum of horizontal distances both keys look straight up or down.
constexpr double kVertical = 0.0001;

} // namespace

// ---- model joints

Y3DModelJoint::Y3DModelJoint() {
    CommittedMatrix.SetIdentity();
    FloatMatrix.SetIdentity();
    Matrix.SetIdentity();
}

Y3DModelJoint* Y3DModelJoint::Duplicate() {
    return new Y3DModelJoint;
}

void Y3DModelJoint::RefreshFloatForms() {
    FloatMatrix.AssignDouble(CommittedMatrix);
    FloatTranslation = {float(CommittedTranslation.x), float(CommittedTranslation.y),
                        float(CommittedTranslation.z)};
}

void Y3DModelJoint::UpdateTransform() {
    CommittedMatrix = Matrix;
    CommittedTranslation = Translation;
    RefreshFloatForms();
}

// Turns this joint's translation by the parent's matrix before adding the parent's own: with an
// unturned parent at (10, 0, 0), a committed (0, 0, 5) becomes (10, 0, 5). The result overwrites
// the committed pair, so a second call without UpdateTransform in between applies the parent
// twice. The parent must not be null.
void Y3DModelJoint::ComposeWithParent(const Y3DModelJoint* parent) {
    parent->CommittedMatrix.MultiplyMatrixLeft(CommittedMatrix);
    parent->CommittedMatrix.TransformVector(CommittedTranslation);
    CommittedTranslation.x += parent->CommittedTranslation.x;
    CommittedTranslation.y += parent->CommittedTranslation.y;
    CommittedTranslation.z += parent->CommittedTranslation.z;
    RefreshFloatForms();
}

void Y3DModelJoint::TransformModel(Y3DPolygonModel* model) {
    if (model->GetVertexCount())
        y3d::TransformVectors(&FloatMatrix, model->GetVertexes(), model->GetSourceVertexes(),
                              &FloatTranslation, int(model->GetVertexCount()));
    if (model->GetNormalCount())
        y3d::TransformVectors(&FloatMatrix, model->GetNormals(), model->GetSourceNormals(), nullptr,
                              int(model->GetNormalCount()));
}

void Y3DModelJoint::RevolveOnX(double degrees) {
    const double radians = degrees * Y3D_RADIANS_PER_DEGREE;
    Matrix.RevolveOnX(std::sin(radians), std::cos(radians));
}

void Y3DModelJoint::RevolveOnY(double degrees) {
    const double radians = degrees * Y3D_RADIANS_PER_DEGREE;
    Matrix.RevolveOnY(std::sin(radians), std::cos(radians));
}

void Y3DModelJoint::RevolveOnZ(double degrees) {
    const double radians = degrees * Y3D_RADIANS_PER_DEGREE;
    Matrix.RevolveOnZ(std::sin(radians), std::cos(radians));
}

void Y3DModelJoint::RemoveAll() {
    Models.RemoveAll();
    SubJoints.DeleteAll();
}

// Clears this joint first, so other must not be this joint. Models are shared by pointer, while
// sub-joints are rebuilt through the virtual Duplicate, which lets a derived class supply its own
// type.
void Y3DModelJoint::CopyFrom(const Y3DModelJoint& other) {
    RemoveAll();
    for (unsigned i = 0; i < other.Models.GetCount(); ++i)
        Models.Add(other.Models.GetAt(i));
    for (unsigned i = 0; i < other.SubJoints.GetCount(); ++i) {
        Y3DModelJoint* sub = other.SubJoints.GetAt(i);
        if (!sub)
            continue;
        Y3DModelJoint* copy = sub->Duplicate();
        if (!copy)
            continue;
        copy->CopyFrom(*sub);
        if (SubJoints.Add(copy) < 0)
            delete copy;
    }
}

// ---- the camera

Y3DViewPointJoint::Y3DViewPointJoint() {
    Y3DViewPointJoint::UpdateTransform();
}

// A later SetViewPoint leaves ViewDirection as computed here, so set the view point first.
void Y3DViewPointJoint::SetTargetPoint(const Y3DDoubleVector& p) {
    TargetPoint = p;
    ViewDirection = {p.x - ViewPoint.x, p.y - ViewPoint.y, p.z - ViewPoint.z};
}

void Y3DViewPointJoint::UpdateTransform() {
    Matrix.SetIdentity();
    RevolveOnZ(Roll);
    Matrix.RevolveAxisToZ(ViewDirection);
    // M·p + T equals M·(p − view point) when T is M·(−view point). Looking along +z from (0, 0,
    // -5) without roll, T is (0, 0, 5) and the world origin lands 5 in front of the camera.
    Translation = {-ViewPoint.x, -ViewPoint.y, -ViewPoint.z};
    Matrix.TransformVector(Translation);
    Y3DModelJoint::UpdateTransform();
}

// ---- the camera's path

Y3DViewAngleCurve::Y3DViewAngleCurve()
    : Targets{{0, 0, 1}, {0, 0, 1}}, Positions{{0, 0, 0}, {0, 0, 0}}, Rolls{0.0, 0.0} {}

void Y3DViewAngleCurve::SetCurvePoint(int n, const Y3DFloatVector& position,
                                      const Y3DFloatVector& target, double roll) {
    if (n != 0 && n != 1)
        return;
    Positions[n] = position;
    Targets[n] = target;
    Rolls[n] = roll;
}

namespace {

Y3DFloatVector Difference(Y3DFloatVector a, const Y3DFloatVector& b) {
    y3d::SubtractVector(&a, &b);
    return a;
}

// a + t·(b − a) through the vector routines.
Y3DFloatVector Between(const Y3DFloatVector& a, const Y3DFloatVector& b, float t) {
    Y3DFloatVector step = Difference(b, a);
    y3d::ScaleVector(&step, t);
    y3d::AddVector(&step, &a);
    return step;
}

} // namespace

void Y3DViewAngleCurve::Interpolate(double t, Y3DFloatVector& position, Y3DFloatVector& direction,
                                    double& roll, int flags) const {
    const Y3DFloatVector d0 = Difference(Targets[0], Positions[0]);
    const Y3DFloatVector d1 = Difference(Targets[1], Positions[1]);
    const double yaw0 = std::atan2(d0.x, d0.z), yaw1 = std::atan2(d1.x, d1.z);
    const double h0 = std::sqrt(double(d0.x) * d0.x + double(d0.z) * d0.z);
    const double h1 = std::sqrt(double(d1.x) * d1.x + double(d1.z) * d1.z);
    // Takes the shorter way round: from yaw 3.0 to -3.0 the raw difference is -6.0, which becomes
    // about 0.28.
    double turn = yaw1 - yaw0;
    if (turn < -kPi)
        turn += kTwoPi;
    else if (turn > kPi)
        turn -= kTwoPi;
    const Y3DFloatVector target = Between(Targets[0], Targets[1], float(t));
    if (h0 + h1 <= kVertical && double(d0.y) * d1.y < 0) {
        // Straight above the target at one key and below it at the other: turn over the top.
        direction = {0.0f, float(std::cos(t * kPi) * d0.y), float(-std::sin(t * kPi) * d0.y)};
        if (!(flags & Y3D_CURVE_STRAIGHT)) {
            // d0.y cannot be zero here, because the product tested above is negative, so the
            // direction has a length to normalize. Distances of 10 and 20 give 15 at t = 0.5.
            const double length = std::fabs(d0.y) * (1 - t) + std::fabs(d1.y) * t;
            y3d::NormalizeVector(&direction);
            Y3DFloatVector back = direction;
            y3d::ScaleVector(&back, float(length));
            position = Difference(target, back);
        }
    } else {
        // Distance and yaw are blended separately, so the camera swings round the moving target;
        // its height runs straight between the keys.
        const double h = h0 + t * (h1 - h0), yaw = yaw0 + t * turn;
        position = {float(target.x - h * std::sin(yaw)),
                    float(Positions[0].y + t * (Positions[1].y - Positions[0].y)),
                    float(target.z - h * std::cos(yaw))};
        direction = Difference(target, position);
    }
    if (flags & Y3D_CURVE_STRAIGHT)
        position = Between(Positions[0], Positions[1], float(t));
    // Roll is blended without wrapping: 350 to 10 passes through 180 at the middle.
    roll = Rolls[0] + t * (Rolls[1] - Rolls[0]);
}

void Y3DViewAngleCurve::ApplyToViewPoint(double t, Y3DViewPointJoint& joint, int flags) const {
    Y3DFloatVector position, direction;
    double roll;
    Interpolate(t, position, direction, roll, flags);
    // The setters only store, so UpdateTransform has to come last for the new view to reach the
    // committed forms.
    joint.SetViewPoint({position.x, position.y, position.z});
    joint.SetViewDirection({direction.x, direction.y, direction.z});
    joint.SetViewParameters(roll);
    joint.UpdateTransform();
}
