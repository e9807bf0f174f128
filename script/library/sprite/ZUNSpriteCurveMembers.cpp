// The Sprite's members that give its activation curves from script Arrays and start, finish,
// cancel and query an activation. An Array's elements are read in order as they stand (a
// reference among them is not followed) up to the first one of the wrong kind, so a curve
// holds the elements read before it; the point counts are not checked here.
#include "script/library/sprite/ZUNSpriteHandlers.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <vector>

namespace zunsprite {
namespace {

ZUNArray* ArrayArgument(EPtrArray* arguments, unsigned index) {
    return DynamicCastToArray(ZUNContextCore::GetObjectArgument(arguments, index, u"Array"));
}

// Calls read(element) for each element in order until it answers false.
template <class Read>
void ReadElements(ZUNArray& array, Read read) {
    for (unsigned i = 0; i < array.elements.GetCount(); ++i)
        if (!read(array.elements.GetAt(i)))
            return;
}

// Reals only, or Reals and Integers.
std::vector<double> NumberCurve(ZUNArray& array, bool integers) {
    std::vector<double> values;
    ReadElements(array, [&](ZUNObject* element) {
        if (ZUNReal* real = DynamicCastToReal(element))
            values.push_back(real->value);
        else if (ZUNInteger* integer = integers ? DynamicCastToInteger(element) : nullptr)
            values.push_back(double(integer->value));
        else
            return false;
        return true;
    });
    return values;
}

// Structures' x, y and z, each missing one taking the default's.
std::vector<Y3DFloatVector> VectorCurve(ZUNArray& array, const Y3DFloatVector& defaults) {
    std::vector<Y3DFloatVector> points;
    ReadElements(array, [&](ZUNObject* element) {
        ZUNStructureInterface* point = DynamicCastToStructureInterface(element);
        if (!point)
            return false;
        points.push_back({float(point->GetReal(u"x", defaults.x)),
                          float(point->GetReal(u"y", defaults.y)),
                          float(point->GetReal(u"z", defaults.z))});
        return true;
    });
    return points;
}

std::vector<ECurvePoint2D> PlaneCurve(ZUNArray& array) {
    std::vector<ECurvePoint2D> points;
    ReadElements(array, [&](ZUNObject* element) {
        ZUNStructureInterface* point = DynamicCastToStructureInterface(element);
        if (!point)
            return false;
        points.push_back({float(point->GetReal(u"x", 0.0)), float(point->GetReal(u"y", 0.0))});
        return true;
    });
    return points;
}

} // namespace

// An Array gives the blend curve (transparency / 256 a point); anything else is a target
// transparency reached along a straight curve from the present one.
const char* SetBlendingEnvelope(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (ZUNArray* array = ArrayArgument(arguments, 1)) {
        const std::vector<double> degrees = NumberCurve(*array, true);
        ZUNFirstWindowNestedLock lock;
        self.SetBlendCurve(&degrees, nullptr);
        return PushInteger(context, 0);
    }
    std::int32_t target = 0;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&target, arguments, 1, 0))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.SetBlendTarget(std::uint32_t(target));
    }
    return PushInteger(context, 0);
}

// Positions (z missing: the present depth), angles and units; an argument that is no Array
// leaves its curve as it is.
const char* SetBezierCurve(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 4))
        return error;
    ZUNArray* positionArray = ArrayArgument(arguments, 1);
    ZUNArray* angleArray = ArrayArgument(arguments, 2);
    ZUNArray* scaleArray = ArrayArgument(arguments, 3);
    std::vector<Y3DFloatVector> positions;
    std::vector<double> angles;
    std::vector<ECurvePoint2D> scales;
    if (angleArray)
        angles = NumberCurve(*angleArray, false);
    if (scaleArray)
        scales = PlaneCurve(*scaleArray);
    {
        ZUNFirstWindowNestedLock lock;
        if (positionArray)
            positions = VectorCurve(*positionArray, {0.0f, 0.0f, self.GetZOrder()});
        self.SetMoveCurve(positionArray ? &positions : nullptr, angleArray ? &angles : nullptr,
                          scaleArray ? &scales : nullptr);
    }
    return PushInteger(context, 0);
}

// All three camera curves are replaced; an argument that is no Array holds its part of the
// present camera for one segment.
const char* SetCameraCurve(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, 4))
        return error;
    Y3DFloatVector eye{}, gaze{};
    double angle = 0.0;
    {
        ZUNFirstWindowNestedLock lock;
        if (!self.Get3DViewCamera(&eye, &gaze, &angle)) {
            eye = gaze = Y3DFloatVector{};
            angle = 0.0;
        }
    }
    ZUNArray* eyeArray = ArrayArgument(arguments, 1);
    ZUNArray* gazeArray = ArrayArgument(arguments, 2);
    ZUNArray* angleArray = ArrayArgument(arguments, 3);
    const std::vector<Y3DFloatVector> eyes =
        eyeArray ? VectorCurve(*eyeArray, eye) : std::vector<Y3DFloatVector>(4, eye);
    const std::vector<Y3DFloatVector> gazes =
        gazeArray ? VectorCurve(*gazeArray, gaze) : std::vector<Y3DFloatVector>(4, gaze);
    const std::vector<double> angles =
        angleArray ? NumberCurve(*angleArray, false) : std::vector<double>(4, angle);
    {
        ZUNFirstWindowNestedLock lock;
        self.SetCameraCurves(eyes, gazes, angles);
    }
    return PushInteger(context, 0);
}

// An Array of segment times in ms (its Integers up to the first other element), or one
// time; then the mode: 0 once, 1 repeat, 2 back and forth.
const char* BeginActivation(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 3))
        return error;
    std::vector<std::uint32_t> times;
    if (ZUNArray* array = ArrayArgument(arguments, 1)) {
        ReadElements(*array, [&](ZUNObject* element) {
            ZUNInteger* integer = DynamicCastToInteger(element);
            if (integer)
                times.push_back(std::uint32_t(integer->value));
            return integer != nullptr;
        });
    } else {
        std::int32_t time = 0;
        if (const char* error = ZUNContextCore::GetIntegerArgument(&time, arguments, 1, 0))
            return error;
        times.push_back(std::uint32_t(time));
    }
    std::int32_t mode = 0;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&mode, arguments, 2, 0))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.StartActivation(times.data(), std::uint32_t(times.size()), nullptr, mode);
    }
    return PushInteger(context, 0);
}

const char* FlushActivation(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.FinishActivation();
    }
    return PushInteger(context, 0);
}

const char* CancelActivation(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.CancelActivationRun();
    }
    return PushInteger(context, 0);
}

const char* IsActivation(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushTruth(context, self.IsActivationRunning());
}

} // namespace zunsprite
