// The script class "ModelJoint": one node of a 3-D model tree. It is a script object and at
// the same time the renderer's transform joint, and adds a position scripts write as a
// Vector structure, a colour and transparency for the joint's models, and a timed activation
// that moves the joint along Bezier curves (position, turning angles, magnification and a
// curve of quaternions) and morphs its colour. A joint may act for an engine joint it does
// not own (a bone of a polygon model): the matrix operations then act on that one.
#pragma once

#include "render/Y3DColor.h"
#include "render/Y3DModelJoint.h"
#include "runtime/EPtrArray.h"
#include "script/library/model/ECurvePointArray.h"
#include "script/runtime/object/ZUNObject.h"

#include <cstdint>

class Y3DRenderPolygon;
class ZUNContext;
class ZUNReal;
class ZUNStrTagArray;
class ZUNStructure;

// The block of the saved record after its version and length words.
constexpr std::uint32_t ZUN_JOINT_RECORD_BLOCK = 116;

// The script object's Duplicate and the engine joint's have the same name; each side hands
// its own on under a name of its own.
class ZUNJointObjectSide : public ZUNObject {
public:
    ZUNObject* Duplicate() final { return DuplicateObject(); }
    virtual ZUNObject* DuplicateObject() = 0;
};

class ZUNJointEngineSide : public Y3DModelJoint {
public:
    Y3DModelJoint* Duplicate() final { return DuplicateJoint(); }
    virtual Y3DModelJoint* DuplicateJoint() = 0;
};

// The working matrix of a quaternion (q0 the scalar part), not normalised.
void QuaternionToMatrix(double q0, double q1, double q2, double q3, Y3DDoubleMatrix& out);
// The unit quaternion of a rotation matrix, q0 the scalar part.
void MatrixToQuaternion(const Y3DDoubleMatrix& m, double q[4]);

class ZUNModelJoint : public ZUNJointObjectSide, public ZUNJointEngineSide {
public:
    ZUNModelJoint();
    ~ZUNModelJoint() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNModelJoint, ZUNJointObjectSide, ZUNJointEngineSide)

    static ZUNObject* Create(ZUNContext* context);
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];

    // The engine joint's script joint, null when it is none.
    static ZUNModelJoint* FromEngine(Y3DModelJoint* joint);

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"ModelJoint"; }
    // A new joint with CopyJoint from this one.
    ZUNObject* DuplicateObject() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* GetElementIndex(int* index, int subscript) override;
    // -1 the position structure, i the script joint of sub-joint i; null otherwise.
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // One activation step of the joint and its sub-joints; true when anything changed.
    virtual bool AdvanceActivation(std::int32_t elapsed);
    // The tree's models into the renderer; 0 for success.
    virtual std::int32_t AddToRenderer(Y3DRenderPolygon* renderer);

    // ---- the engine joint ----
    // A new, empty script joint.
    Y3DModelJoint* DuplicateJoint() override;
    // The translation becomes the position (at single precision), then the engine commits.
    void UpdateTransform() override;

    // ---- what the members and the other 3-D classes use ----
    // The source's position when it is a script joint, then its models and copies of its
    // sub-joints; matrix, translation, colour and activation stay.
    void CopyJoint(const Y3DModelJoint& source);
    // The joint the matrix operations act on: the bound one, else this.
    Y3DModelJoint& TargetJoint() { return boundJoint ? *boundJoint : *this; }
    // Null: no colour (multiplier 0xFFFFFF, addend 0).
    void SetColorAttributeValue(const Y3DColor* colour);
    void SetTransparencyValue(std::int32_t value) { transparency = value; }
    // From the current colour and transparency to the pair (null: the current colour).
    void StartColorMorphing(const Y3DColor* target, std::int32_t targetTransparency);
    // Each null curve becomes empty; the curves are active afterwards. False when memory
    // runs out (that curve is then empty).
    bool SetCurves(const Y3DFloatVector* position, std::uint32_t positionCount,
                   const Y3DFloatVector* angle, std::uint32_t angleCount,
                   const Y3DFloatVector* magnify, std::uint32_t magnifyCount);
    bool SetRotationCurve(const ECurveQuaternion* points, std::uint32_t count);
    void StartActivation(std::int32_t duration, std::int32_t mode);
    void FinishActivation();
    bool IsActivationRunning() const;

    double GetX() const;
    double GetY() const;
    double GetZ() const;
    void SetPosition(double x, double y, double z);

    // ---- state ----
    Y3DModelJoint* boundJoint = nullptr;
    ZUNStructure* position = nullptr;
    ZUNReal* x = nullptr;
    ZUNReal* y = nullptr;
    ZUNReal* z = nullptr;
    std::uint32_t rgbMul = 0xFFFFFF;
    std::uint32_t rgbAdd = 0;
    std::int32_t transparency = 0;
    // Owned References to the models' script objects, between RelinkChildren and
    // CommitAllReference.
    EPtrArray modelReferences;
    std::int32_t mode = 0;
    std::int32_t duration = 0;
    std::int32_t time = 0;
    bool morphing = false;
    bool curving = false;
    bool rotating = false;
    Y3DColor morphStart{0, 0};
    Y3DColor morphTarget{0, 0};
    std::int32_t morphStartTransparency = 0;
    std::int32_t morphTargetTransparency = 0;
    ECurvePointArray<Y3DFloatVector> positionCurve;
    ECurvePointArray<Y3DFloatVector> angleCurve;
    ECurvePointArray<Y3DFloatVector> magnifyCurve;
    ECurvePointArray<ECurveQuaternion> rotationCurve;

private:
    // The end state of every active part; the flags are cleared.
    void CompleteOwnActivation();
    // The position, angle and magnify curves at t (their first or last point at 0 and 1);
    // `matrixSet` tells whether the orientation was already set in this step.
    void ApplyCurves(double t, bool matrixSet, bool endPoints, bool last);
    void DeleteModelReferences();
    // Asks the processor for the curves and position the next step reads.
    void PrefetchActivation() const;
};
