// Joints of a scene tree, the camera joint at its root and the camera's path between two
// key points. A joint's working matrix and translation are its own; UpdateTransform and
// ComposeWithParent make the committed (view-space) forms the renderer transforms with.
#pragma once

#include "render/Y3DMatrix.h"
#include "runtime/EObjArray.h"
#include "runtime/EPtrArray.h"
#include "runtime/QORObject.h"

class Y3DPolygonModel;

// Degrees to radians throughout the 3-D layer (3.141592653589 / 180, not the exact pi / 180).
constexpr double Y3D_RADIANS_PER_DEGREE = 0.01745329251993889;

class Y3DModelJoint : public QORObject {
public:
    Y3DModelJoint();
    ~Y3DModelJoint() override = default;
    Y3DModelJoint(const Y3DModelJoint&) = delete;
    Y3DModelJoint& operator=(const Y3DModelJoint&) = delete;
    QOR_DECLARE_CLASS(Y3DModelJoint, QORObject)

    // A new, empty joint of the class; null when there is no memory.
    virtual Y3DModelJoint* Duplicate();
    // The committed forms become the working matrix and translation.
    virtual void UpdateTransform();
    // The committed forms become parent · these.
    virtual void ComposeWithParent(const Y3DModelJoint* parent);
    // The model's transformed lists from its source lists; normals are only turned.
    virtual void TransformModel(Y3DPolygonModel* model);

    void RevolveOnX(double degrees);
    void RevolveOnY(double degrees);
    void RevolveOnZ(double degrees);
    // Empties the model references (the models stay) and deletes every sub-joint.
    void RemoveAll();
    // The other's models and a duplicate of each of its sub-joints, copied in turn; this
    // joint's matrices, translations and parent stay as they are.
    void CopyFrom(const Y3DModelJoint& other);

    Y3DModelJoint* Parent = nullptr;
    Y3DDoubleMatrix CommittedMatrix;
    Y3DFloatMatrix FloatMatrix;
    Y3DDoubleVector CommittedTranslation{};
    Y3DFloatVector FloatTranslation{};
    ETypedPtrArray<Y3DPolygonModel> Models;
    EObjArray<Y3DModelJoint> SubJoints;
    Y3DDoubleMatrix Matrix;
    Y3DDoubleVector Translation{};

protected:
    void RefreshFloatForms();
};

// The camera: world points p map to M·(p − view point), the view direction along +z and
// the roll applied about it last.
class Y3DViewPointJoint : public Y3DModelJoint {
public:
    Y3DViewPointJoint();
    QOR_DECLARE_CLASS(Y3DViewPointJoint, Y3DModelJoint)

    void UpdateTransform() override;

    void SetViewPoint(const Y3DDoubleVector& v) { ViewPoint = v; }
    void SetViewDirection(const Y3DDoubleVector& v) { ViewDirection = v; }
    // The direction becomes p − the current view point.
    void SetTargetPoint(const Y3DDoubleVector& p);
    void SetViewParameters(double rollDegrees) { Roll = rollDegrees; }

    Y3DDoubleVector ViewDirection{0.0, 0.0, 1.0};
    Y3DDoubleVector ViewPoint{};
    Y3DDoubleVector TargetPoint{};
    double Roll = 0.0;
};

// Flag of Interpolate and ApplyToViewPoint: the camera moves on the straight line between
// the two key positions instead of swinging around the target.
constexpr int Y3D_CURVE_STRAIGHT = 0x01;

class Y3DViewAngleCurve : public QORObject {
public:
    Y3DViewAngleCurve();
    QOR_DECLARE_CLASS(Y3DViewAngleCurve, QORObject)

    // Key 0 or 1; any other index is ignored.
    void SetCurvePoint(int n, const Y3DFloatVector& position, const Y3DFloatVector& target,
                       double roll);
    void Interpolate(double t, Y3DFloatVector& position, Y3DFloatVector& direction, double& roll,
                     int flags) const;
    void ApplyToViewPoint(double t, Y3DViewPointJoint& joint, int flags) const;

    Y3DFloatVector Targets[2];
    Y3DFloatVector Positions[2];
    double Rolls[2];
};
