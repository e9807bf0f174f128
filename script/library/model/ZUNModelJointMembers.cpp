// The 30 script members of a ModelJoint. Each handler checks and reads its arguments first,
// answering the binding's message with nothing changed, then acts on the joint. Four names
// share the handler of another member.
#include "script/library/model/ZUNModelJoint.h"

#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNReference.h"

#include <vector>

// Lets scripts drive a joint: a member name is matched by position to a handler, which checks its
// arguments, acts on the joint and pushes one result. A handler returns a message when an argument
// is wrong and otherwise hands on what the push returns. Script arguments count from index 1 of
// the list. Resetting, turning and magnifying act on the joint given by TargetJoint, while the
// quaternion, colour, sub-joint and activation members work on the script joint itself. Curves and
// morph targets are set first, and BeginActivation then starts the run that uses them.
const char16_t* const ZUNModelJoint::g_MemberNames[] = {
    u"Position",         u"InitializeMatrix", u"RevolveOnX",        u"RevolveOnY",
    u"RevolveOnZ",       u"RevolveByAngleOn", u"RotateOnX",         u"RotateOnY",
    u"RotateOnZ",        u"RotateByAngleOn",  u"MagnifyByVector",   u"GetQuaternion",
    u"SetQuaternion",    u"AddModelRef",      u"ClearModelRef",     u"AddSubJoint",
    u"CreateSubJoint",   u"GetLength",        u"RemoveSubJoint",    u"RemoveAllSubJoint",
    u"GetColorAttribute", u"GetTransparency", u"SetColorAttribute", u"SetTransparency",
    u"SetColorMorphing", u"SetBezierCurve",   u"SetRotationBezier", u"BeginActivation",
    u"FlushActivation",  u"IsActivation",     nullptr};

namespace {

using Self = ZUNModelJoint;
using Core = ZUNContextCore;

constexpr char kUnknownMember[] =
    "ModelJoint の定義されていないメンバ関数を呼び出そうとしました。";
constexpr char kInvalidMember[] = "ModelJoint の定義されていないメンバ関数を呼び出しています。";
constexpr char kNoQuaternion[] = "SetQuaternion の引数に Quaternion が指定されていません";

// The counts include the entry at index 0, so a member with three arguments asks for 4.
const char* Count(EPtrArray* arguments, unsigned min, unsigned max = ZUN_EXACT_COUNT) {
    return Core::VerifyArgumentCount(arguments, min, max);
}

// The result of members that have nothing else to answer.
const char* PushZero(Core* context) {
    return PushPooledInteger(context, 0);
}

// A Reference to the object, from the context's pool.
const char* PushReferenceTo(Core* context, ZUNObject* target) {
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    if (reference)
        reference->SetReferent(target, context);
    return context->PushResult(std::move(reference));
}

// The structure argument of that script type, seen through its members; null otherwise.
ZUNStructureInterface* StructureArgument(EPtrArray* arguments, unsigned index,
                                         const char16_t* type) {
    // Asks for the script type first, so a structure of another type comes out as null, like a
    // missing argument.
    return DynamicCastToStructureInterface(Core::GetObjectArgument(arguments, index, type));
}

// The element, references followed, as a structure of that type; null otherwise.
ZUNStructureInterface* StructureElement(ZUNObject* element, const char16_t* type) {
    // Array elements may be References, so they are followed before the type is asked for.
    ZUNObject* reached = ZUNReference::Follow(element);
    return reached ? DynamicCastToStructureInterface(reached->CastToType(type)) : nullptr;
}

// Three reals, each rounded to single precision.
const char* SingleVector(EPtrArray* arguments, Y3DDoubleVector* out) {
    double v[3] = {0.0, 0.0, 0.0};
    // The result is written only after all three reals were read, so an error leaves it as it was.
    for (unsigned i = 0; i < 3; ++i)
        if (const char* error = Core::GetRealArgument(&v[i], arguments, i + 1, 0.0))
            return error;
    *out = {double(float(v[0])), double(float(v[1])), double(float(v[2]))};
    return nullptr;
}

// Hands out a Reference to the joint's own position structure rather than a copy, so what the
// script writes through it moves the joint.
const char* Position(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    return PushReferenceTo(context, self.position);
}

const char* InitializeMatrix(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    // A scale of 1 on each axis is the identity. Position, models and sub-joints stay as they are.
    self.TargetJoint().Matrix.SetScaleMatrix({1.0, 1.0, 1.0});
    return PushZero(context);
}

// The axis is a template argument, so one body serves three turns, under both their Revolve and
// their Rotate names.
template <void (Y3DModelJoint::*Turn)(double)>
const char* RevolveOn(Self& self, Core* context, EPtrArray* arguments) {
    double degrees = 0.0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Core::GetRealArgument(&degrees, arguments, 1, 0.0))
        return error;
    (self.TargetJoint().*Turn)(degrees);
    return PushZero(context);
}

// RevolveByAngleOn (the direction brought onto the z-axis) and MagnifyByVector.
template <void (Y3DDoubleMatrix::*Apply)(const Y3DDoubleVector&)>
const char* ByVector(Self& self, Core* context, EPtrArray* arguments) {
    Y3DDoubleVector v;
    if (const char* error = Count(arguments, 4))
        return error;
    if (const char* error = SingleVector(arguments, &v))
        return error;
    (self.TargetJoint().Matrix.*Apply)(v);
    return PushZero(context);
}

const char* GetQuaternion(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    // A new structure, so changing it later does not turn the joint; the script has to pass it to
    // SetQuaternion.
    ZUNStructureInterface* out = MachineOf(context)->CreateStructureInterface(u"Quaternion");
    if (!out)
        return context->PushResult(nullptr);
    double q[4];
    // The joint's own matrix, also when it acts for a bound one.
    MatrixToQuaternion(self.Matrix, q);
    out->SetReal(u"q0", q[0]);
    out->SetReal(u"q1", q[1]);
    out->SetReal(u"q2", q[2]);
    out->SetReal(u"q3", q[3]);
    return context->PushResult(out->GetObject());
}

// Replaces the orientation of the joint's own matrix, the one GetQuaternion reads. Absent members
// default to 1, 0, 0, 0, which is no turn. The quaternion is used as given: one of length 2 also
// magnifies by 4.
const char* SetQuaternion(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    ZUNStructureInterface* q = StructureArgument(arguments, 1, u"Quaternion");
    if (!q)
        return kNoQuaternion;
    QuaternionToMatrix(q->GetReal(u"q0", 1.0), q->GetReal(u"q1", 0.0), q->GetReal(u"q2", 0.0),
                       q->GetReal(u"q3", 0.0), self.Matrix);
    return PushZero(context);
}

const char* AddModelRef(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    ZUNObject* model = Core::GetObjectArgument(arguments, 1, u"PolygonModel");
    // The model list holds engine pointers, so the script object is cast to its engine side by
    // class name. An argument that is no polygon model adds nothing, and the answer is still 0.
    if (auto* engine =
            model ? static_cast<Y3DPolygonModel*>(model->DynamicCast("Y3DPolygonModel")) : nullptr)
        self.Models.Add(engine);
    return PushZero(context);
}

const char* ClearModelRef(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    self.Models.RemoveAll();
    return PushZero(context);
}

// Appends the joint (now the list's) below this one; its index, or -1 when it cannot be
// kept.
std::int32_t AppendSubJoint(Self& self, ZUNModelJoint* joint) {
    // The class has two bases, and the list holds pointers to the engine one; this conversion
    // shifts the address where needed.
    Y3DModelJoint* engine = joint;
    engine->Parent = &self;
    const int index = self.SubJoints.Add(engine);
    // The list did not take the joint, so it is freed here, and a caller that gets -1 must not
    // touch it again.
    if (index < 0)
        delete joint;
    return index;
}

// A joint passed in is duplicated, never linked itself, so the list owns each of its nodes and
// later changes to the source do not show here. With no argument, or one that is no ModelJoint, an
// empty joint is added.
const char* AddSubJoint(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    ZUNObject* given = arguments->GetCount() > 1
                           ? ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(1)))
                           : nullptr;
    ZUNModelJoint* source = DynamicCastToModelJoint(given);
    // Both bases have a Duplicate, so the call goes through ZUNObject to pick the script side; its
    // result then has to be cast back to a joint.
    auto* joint = source ? DynamicCastToModelJoint(static_cast<ZUNObject&>(*source).Duplicate())
                         : new ZUNModelJoint;
    return PushPooledInteger(context, joint ? AppendSubJoint(self, joint) : -1);
}

// Answers a Reference to the new joint, where AddSubJoint answers an index. The joint itself
// belongs to the list of sub-joints.
const char* CreateSubJoint(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    auto* joint = new ZUNModelJoint;
    if (AppendSubJoint(self, joint) < 0)
        return context->PushResult(nullptr);
    return PushReferenceTo(context, joint);
}

// Counts the joints directly below this one, not those further down the tree.
const char* GetLength(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    return PushPooledInteger(context, std::int64_t(self.SubJoints.GetCount()));
}

// Takes either a joint or an index. A joint is looked for by identity among the direct sub-joints
// only, and 1 is answered when it is not there.
const char* RemoveSubJoint(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    std::int32_t index = 0;
    ZUNObject* given = ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(1)));
    if (ZUNModelJoint* joint = DynamicCastToModelJoint(given)) {
        const Y3DModelJoint* engine = joint;
        // Serves as the mark for not found and also keeps the loop going until a match sets an
        // index.
        index = -1;
        for (unsigned i = 0; i < self.SubJoints.GetCount() && index < 0; ++i)
            if (self.SubJoints.GetAt(i) == engine)
                index = std::int32_t(i);
        if (index < 0)
            return PushPooledInteger(context, 1);
    } else if (const char* error = Core::GetIntegerArgument(&index, arguments, 1, 0)) {
        return error;
    }
    // As an unsigned number -1 becomes 4294967295, so one test turns away negative and too large
    // indices alike; nothing is removed then, and the answer is still 0.
    if (std::uint32_t(index) < self.SubJoints.GetCount())
        self.SubJoints.DeleteAt(unsigned(index));
    return PushZero(context);
}

const char* RemoveAllSubJoint(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    // Goes from the last to the first, so a removal never shifts a sub-joint that is still to be
    // deleted.
    for (unsigned i = self.SubJoints.GetCount(); i > 0; --i)
        self.SubJoints.DeleteAt(i - 1);
    return PushZero(context);
}

// The structure is a snapshot: changing it has no effect on the joint until it is given to
// SetColorAttribute.
const char* GetColorAttribute(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    ZUNStructureInterface* out = MachineOf(context)->CreateStructureInterface(u"Y3DColor");
    if (!out)
        return context->PushResult(nullptr);
    out->SetInteger(u"rgbMul", std::int32_t(self.rgbMul));
    out->SetInteger(u"rgbAdd", std::int32_t(self.rgbAdd));
    return context->PushResult(out->GetObject());
}

// During a morph this is the mixed value of the latest step, not the target.
const char* GetTransparency(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    return PushPooledInteger(context, self.transparency);
}

// The Y3DColor argument's pair (multiplier 0xFFFFFF and addend 0 when a member is absent);
// false without one.
bool ColourArgument(EPtrArray* arguments, unsigned index, Y3DColor* out) {
    // The output is filled only when a colour is found, so callers must test the answer before
    // using it.
    ZUNStructureInterface* colour = StructureArgument(arguments, index, u"Y3DColor");
    if (!colour)
        return false;
    *out = {std::uint32_t(colour->GetInteger(u"rgbMul", 0xFFFFFF)),
            std::uint32_t(colour->GetInteger(u"rgbAdd", 0))};
    return true;
}

// Without a colour, or with an argument that is none, the joint goes back to the neutral pair.
const char* SetColorAttribute(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    Y3DColor colour;
    self.SetColorAttributeValue(ColourArgument(arguments, 1, &colour) ? &colour : nullptr);
    return PushZero(context);
}

const char* SetTransparency(Self& self, Core* context, EPtrArray* arguments) {
    std::int32_t value = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Core::GetIntegerArgument(&value, arguments, 1, 0))
        return error;
    // While a colour morph runs, its next step writes the mixed transparency over this value.
    self.SetTransparencyValue(value);
    return PushZero(context);
}

const char* SetColorMorphing(Self& self, Core* context, EPtrArray* arguments) {
    std::int32_t target = self.transparency;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    // When the second argument is left out, the target is the current transparency, so only the
    // colour changes.
    if (const char* error = Core::GetIntegerArgument(&target, arguments, 2, self.transparency))
        return error;
    Y3DColor colour;
    self.StartColorMorphing(ColourArgument(arguments, 1, &colour) ? &colour : nullptr, target);
    return PushZero(context);
}

// The points of an Array of Vectors; empty for anything else or an element that is none.
std::vector<Y3DFloatVector> VectorCurve(EPtrArray* arguments, unsigned index) {
    std::vector<Y3DFloatVector> points;
    ZUNArray* array = DynamicCastToArray(Core::GetObjectArgument(arguments, index, u"Array"));
    if (!array)
        return points;
    for (unsigned i = 0; i < array->elements.GetCount(); ++i) {
        ZUNObject* reached = ZUNReference::Follow(array->elements.GetAt(i));
        // The structure's type is not asked for here: one of another type also passes, and
        // coordinates it lacks are read as 0.
        ZUNStructureInterface* v = reached ? DynamicCastToStructureInterface(reached) : nullptr;
        // Leaving out a single point would shift the ones after it and bend the curve differently,
        // so the whole curve is given up.
        if (!v)
            return {};
        points.push_back({float(v->GetReal(u"x", 0.0)), float(v->GetReal(u"y", 0.0)),
                          float(v->GetReal(u"z", 0.0))});
    }
    return points;
}

const char* SetBezierCurve(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 4))
        return error;
    // Up to three arrays in this order. One that is left out or unusable makes its curve empty;
    // the curve set before is not kept.
    const std::vector<Y3DFloatVector> position = VectorCurve(arguments, 1),
                                      angle = VectorCurve(arguments, 2),
                                      magnify = VectorCurve(arguments, 3);
    self.SetCurves(position.data(), std::uint32_t(position.size()), angle.data(),
                   std::uint32_t(angle.size()), magnify.data(), std::uint32_t(magnify.size()));
    return PushZero(context);
}

// Stricter than SetBezierCurve: a missing array or an element that is no Quaternion answers 1 and
// leaves the joint's present curve alone. An empty array is accepted and empties the curve.
const char* SetRotationBezier(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    ZUNArray* array = DynamicCastToArray(Core::GetObjectArgument(arguments, 1, u"Array"));
    if (!array)
        return PushPooledInteger(context, 1);
    // Collected apart from the joint, so a bad element halfway through does not leave a partly
    // replaced curve.
    std::vector<ECurveQuaternion> points;
    for (unsigned i = 0; i < array->elements.GetCount(); ++i) {
        ZUNStructureInterface* q = StructureElement(array->elements.GetAt(i), u"Quaternion");
        if (!q)
            return PushPooledInteger(context, 1);
        points.push_back({float(q->GetReal(u"q0", 1.0)), float(q->GetReal(u"q1", 0.0)),
                          float(q->GetReal(u"q2", 0.0)), float(q->GetReal(u"q3", 0.0))});
    }
    self.SetRotationCurve(points.data(), std::uint32_t(points.size()));
    return PushZero(context);
}

// The duration is in the unit of the elapsed time handed to AdvanceActivation: with 1000, a step
// of 250 reaches a quarter of the way. Mode 1 starts over at the end, mode 2 runs back and forth,
// and other values, like the default 0, stop there. A duration of 0 jumps to the end state at
// once.
const char* BeginActivation(Self& self, Core* context, EPtrArray* arguments) {
    std::int32_t duration = 0, mode = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = Core::GetIntegerArgument(&duration, arguments, 1, 0))
        return error;
    if (const char* error = Core::GetIntegerArgument(&mode, arguments, 2, 0))
        return error;
    self.StartActivation(duration, mode);
    return PushZero(context);
}

// Puts running joints of the whole tree below, and this one, on their last points and morph
// targets; joints without a run stay as they are.
const char* FlushActivation(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    self.FinishActivation();
    return PushZero(context);
}

const char* IsActivation(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    // True is -1, all bits set. A running sub-joint is enough, even when this joint stands still.
    return PushPooledInteger(context, self.IsActivationRunning() ? -1 : 0);
}

// Must keep the order of g_MemberNames, since a handler belongs to the name at the same index:
// RotateOnX at 6 repeats the entry of RevolveOnX at 2. A new member goes into both lists at the
// same place.
constexpr ZUNLibraryHandler<Self> kHandlers[] = {
    &Position,
    &InitializeMatrix,
    &RevolveOn<&Y3DModelJoint::RevolveOnX>,
    &RevolveOn<&Y3DModelJoint::RevolveOnY>,
    &RevolveOn<&Y3DModelJoint::RevolveOnZ>,
    &ByVector<&Y3DDoubleMatrix::RevolveAxisToZ>,
    &RevolveOn<&Y3DModelJoint::RevolveOnX>,
    &RevolveOn<&Y3DModelJoint::RevolveOnY>,
    &RevolveOn<&Y3DModelJoint::RevolveOnZ>,
    &ByVector<&Y3DDoubleMatrix::RevolveAxisToZ>,
    &ByVector<&Y3DDoubleMatrix::MagnifyByVector>,
    &GetQuaternion,
    &SetQuaternion,
    &AddModelRef,
    &ClearModelRef,
    &AddSubJoint,
    &CreateSubJoint,
    &GetLength,
    &RemoveSubJoint,
    &RemoveAllSubJoint,
    &GetColorAttribute,
    &GetTransparency,
    &SetColorAttribute,
    &SetTransparency,
    &SetColorMorphing,
    &SetBezierCurve,
    &SetRotationBezier,
    &BeginActivation,
    &FlushActivation,
    &IsActivation,
};
// The names end with a null entry, so 31 names stand against 30 handlers. This catches a missing
// entry but not two swapped ones.
static_assert(std::size(kHandlers) == std::size(ZUNModelJoint::g_MemberNames) - 1);

const auto kMembers =
    MakeClassMembers(&ZUNModelJoint::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

} // namespace

// The number stored here is the one CallMemberFunction expects back.
const char* ZUNModelJoint::QueryMemberFunction(ZUNContextCore*, int* function,
                                               const char16_t* name) {
    return kMembers.Query(function, name);
}

const char* ZUNModelJoint::CallMemberFunction(ZUNContextCore* context, int function,
                                              EPtrArray* arguments) {
    return kMembers.Call(*this, context, function, arguments);
}
