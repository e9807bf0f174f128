// The 19 script members of a RenderSprite. Each handler checks and reads its arguments first,
// answering the binding's message with nothing changed, then acts on the view.
#include "script/library/model/ZUNRenderSprite.h"

#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNArray.h"

#include <vector>

// The order has to match kHandlers entry for entry, since a name and its handler are paired by
// position alone. The static_assert further down compares only the lengths, so two swapped names
// would still compile and call the wrong handler. The closing nullptr has no handler and accounts
// for the "- 1" there.
const char16_t* const ZUNRenderSprite::g_MemberNames[] = {
    u"Initialize",      u"Release",           u"SetViewPoint",    u"SetEndOfViewCurve",
    u"SetViewOnCurve",  u"BeginViewAnimation", u"FlushViewAnimation", u"IsViewAnimation",
    u"FlushActivation", u"IsActivation",      u"SetZClipRange",   u"SetLightEntries",
    u"GetSortingFlags", u"SetSortingFlags",   u"AddModel",        u"PrepareRendering",
    u"FlushAllPolygon", u"AttachRootJoint",   u"UpdateRendering", nullptr};

namespace {

using Self = ZUNRenderSprite;
using Core = ZUNContextCore;

// This text and the next differ only in tense, present against past. Both go to MakeClassMembers,
// so their order in that call matters.
constexpr char kUnknownMember[] =
    "RenderSprite の定義されていないメンバ関数を呼び出そうとしています。";
constexpr char kInvalidMember[] =
    "RenderSprite の定義されていないメンバ関数を呼び出そうとしました。";
constexpr char kNoVector1[] = "1 番目の引数に Vector 構造体が指定されていません。";
constexpr char kNoVector2[] = "2 番目の引数に Vector 構造体が指定されていません。";
constexpr char kNoArray[] = "1 番目の引数に Array 型が指定されていません。";
constexpr char kNoJoint[] = "1 番目の引数にジョイントオブジェクトが指定されていません。";

constexpr std::int32_t kDefaultHeap = 1048576;
constexpr std::int32_t kDefaultBlock = 32768;
constexpr std::int32_t kFogType = 0;

// The counts include slot 0, which no handler here reads; script arguments start at slot 1. A
// limit of 4 therefore means three script arguments. With max left out, the count must be exactly
// min.
const char* Count(EPtrArray* arguments, unsigned min, unsigned max = ZUN_EXACT_COUNT) {
    return Core::VerifyArgumentCount(arguments, min, max);
}

const char* PushInteger(Core* context, std::int32_t value) {
    return PushPooledInteger(context, value);
}

// Null when the argument does not cast to a structure. The callers decide what that means: a
// missing Vector is an error, while a missing Rect or Y3DColor counts as not given.
ZUNStructureInterface* StructureArgument(EPtrArray* arguments, unsigned index,
                                         const char16_t* type) {
    return DynamicCastToStructureInterface(Core::GetObjectArgument(arguments, index, type));
}

// The element, references followed, as a structure of exactly that type name.
ZUNStructure* NamedStructure(ZUNObject* element, const char16_t* type) {
    ZUNStructure* structure = DynamicCastToStructure(ZUNReference::Follow(element));
    // A structure without a type name is turned away before the comparison, because a string_view
    // must not be built from a null pointer.
    if (!structure || !structure->typeName)
        return nullptr;
    return std::u16string_view(structure->typeName) == type ? structure : nullptr;
}

// The fallback is passed separately for x, y and z, so one absent member does not disturb the
// others. View points use 0.0 and light vectors 1.0. The script's doubles are narrowed to float
// here.
Y3DFloatVector VectorOf(ZUNStructureInterface* v, double fallback) {
    return {float(v->GetReal(u"x", fallback)), float(v->GetReal(u"y", fallback)),
            float(v->GetReal(u"z", fallback))};
}

// The lock of the members that take the first window's lock when the view sits on a
// script Sprite.
class ParentLock : public ZUNTreeLock {
public:
    // OnScriptSprite is asked once, on construction, and the answer holds until the handler's
    // scope ends. The lock thus still covers the PushInteger in a return statement.
    explicit ParentLock(Self& self) : ZUNTreeLock(self.OnScriptSprite()) {}
};

const char* Initialize(Self& self, Core* context, EPtrArray* arguments) {
    // Up to six script arguments, of which only the Sprite is compulsory.
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 7))
        return error;
    std::int32_t priority = 0, heap = kDefaultHeap, block = kDefaultBlock, workers = 0;
    if (const char* error = Core::GetIntegerArgument(&priority, arguments, 2, 0))
        return error;
    if (const char* error = Core::GetIntegerArgument(&heap, arguments, 3, kDefaultHeap))
        return error;
    if (const char* error = Core::GetIntegerArgument(&block, arguments, 4, kDefaultBlock))
        return error;
    if (const char* error = Core::GetIntegerArgument(&workers, arguments, 5, 0))
        return error;
    RECT clip{};
    // Stays null unless a Rect was given, so AttachTo can tell "no clip" from a rectangle of
    // zeros.
    const RECT* given = nullptr;
    if (ZUNStructureInterface* r = StructureArgument(arguments, 6, u"Rect")) {
        // Right and bottom fall back to -1, not 0: a Rect holding only left 10 and top 20 becomes
        // {10, 20, -1, -1}.
        clip = RECT{r->GetInteger(u"left", 0), r->GetInteger(u"top", 0),
                    r->GetInteger(u"right", -1), r->GetInteger(u"bottom", -1)};
        given = &clip;
    }
    // The target is not checked here. AttachTo answers 3 for an object that is not a Sprite, so
    // the script gets a result code and no error message.
    ZUNObject* target = Core::GetObjectArgument(arguments, 1, u"Sprite");
    return PushInteger(context, self.AttachTo(target, priority, heap, block, workers, given));
}

const char* Release(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    return PushInteger(context, self.ReleaseRenderer());
}

// Position, target and roll of SetViewPoint and SetEndOfViewCurve.
const char* ViewArguments(EPtrArray* arguments, Y3DFloatVector* position, Y3DFloatVector* target,
                          double* roll) {
    // Both structures are found before either is read, and the two vectors are written only after
    // roll has been read too. On an error the caller returns at once and the view keeps its old
    // place.
    ZUNStructureInterface* p = StructureArgument(arguments, 1, u"Vector");
    if (!p)
        return kNoVector1;
    ZUNStructureInterface* q = StructureArgument(arguments, 2, u"Vector");
    if (!q)
        return kNoVector2;
    if (const char* error = Core::GetRealArgument(roll, arguments, 3, 0.0))
        return error;
    *position = VectorOf(p, 0.0);
    *target = VectorOf(q, 0.0);
    return nullptr;
}

const char* SetViewPoint(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 4))
        return error;
    Y3DFloatVector p, q;
    double roll = 0.0;
    if (const char* error = ViewArguments(arguments, &p, &q, &roll))
        return error;
    self.ApplyViewPoint(p, q, roll);
    return PushInteger(context, 0);
}

const char* SetEndOfViewCurve(Self& self, Core* context, EPtrArray* arguments) {
    // Both 4 and 5 are accepted because the flags in slot 4 may be left out; they then count as 0.
    if (const char* error = Count(arguments, 4, 5))
        return error;
    Y3DFloatVector p, q;
    double roll = 0.0;
    std::int32_t flags = 0;
    if (const char* error = ViewArguments(arguments, &p, &q, &roll))
        return error;
    if (const char* error = Core::GetIntegerArgument(&flags, arguments, 4, 0))
        return error;
    self.SetViewCurveEnd(p, q, roll, flags);
    return PushInteger(context, 0);
}

const char* SetViewOnCurve(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    double t = 0.0;
    if (const char* error = Core::GetRealArgument(&t, arguments, 1, 0.0))
        return error;
    // The parameter goes on as the script gave it; no range is imposed at this point.
    self.ApplyViewCurve(t);
    return PushInteger(context, 0);
}

const char* BeginViewAnimation(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    std::int32_t duration = 0;
    if (const char* error = Core::GetIntegerArgument(&duration, arguments, 1, 0))
        return error;
    // Taken only after the arguments have been read, so the error returns above never touch the
    // window's lock. It guards the animation state against the window while the animation is being
    // started.
    ParentLock lock(self);
    self.StartViewAnimation(duration);
    return PushInteger(context, 0);
}

const char* FlushViewAnimation(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    ParentLock lock(self);
    self.FinishViewAnimation();
    return PushInteger(context, 0);
}

const char* IsViewAnimation(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    // Scripts get -1 for true and 0 for false. A nonzero viewDuration is what marks an animation
    // as running.
    return PushInteger(context, self.viewDuration != 0 ? -1 : 0);
}

const char* FlushActivation(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    ParentLock lock(self);
    self.FinishActivation();
    return PushInteger(context, 0);
}

const char* IsActivation(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    return PushInteger(context, self.IsActivationRunning() ? -1 : 0);
}

const char* SetZClipRange(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS))
        return error;
    // These argument defaults are separate from ZUN_RENDER_Z_NEAR and ZUN_RENDER_Z_FAR, which fill
    // the restore block until a range is set.
    double zNear = 1.0, zFar = 1000000000.0;
    if (const char* error = Core::GetRealArgument(&zNear, arguments, 1, 1.0))
        return error;
    if (const char* error = Core::GetRealArgument(&zFar, arguments, 2, 1000000000.0))
        return error;
    return PushInteger(context, self.SetZClipRange(float(zNear), float(zFar)));
}

const char* SetLightEntries(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    ZUNArray* array = DynamicCastToArray(Core::GetObjectArgument(arguments, 1, u"Array"));
    if (!array)
        return kNoArray;
    // The list is built from scratch, so the call replaces the earlier lights and does not add to
    // them. An empty array passes an empty list on.
    std::vector<ZUNLightRecord> records;
    for (unsigned i = 0; i < array->elements.GetCount(); ++i) {
        ZUNStructure* entry = NamedStructure(array->elements.GetAt(i), u"LightEntry");
        // Elements that are not a LightEntry, or have no usable vecLight, are skipped without an
        // error. Five elements with two unusable ones give three records, so record numbers need
        // not match array indices.
        if (!entry)
            continue;
        ZUNStructureInterface* v =
            DynamicCastToStructureInterface(ZUNReference::Follow(entry->GetMember(u"vecLight")));
        if (!v)
            continue;
        // Value initialisation zeroes the whole record, which keeps its last word at the 0 that
        // the format demands.
        ZUNLightRecord record{};
        record.type = entry->GetInteger(u"nLightType", 0);
        record.rgbColor = std::uint32_t(entry->GetInteger(u"rgbColor", 0xFFFFFF));
        // One field serves two purposes, so the type must be known first. Type 0 reads
        // rFogDeepness with 1000.0 as the default, other types read rBrightness with 1.0. An entry
        // without nLightType gets type 0 and is therefore read as fog.
        record.value = record.type == kFogType ? float(entry->GetReal(u"rFogDeepness", 1000.0))
                                               : float(entry->GetReal(u"rBrightness", 1.0));
        record.fogDistance = float(entry->GetReal(u"rFogDistance", 1000.0));
        const Y3DFloatVector vector = VectorOf(v, 1.0);
        record.vector[0] = vector.x;
        record.vector[1] = vector.y;
        record.vector[2] = vector.z;
        records.push_back(record);
    }
    return PushInteger(context, self.SetLights(std::move(records)));
}

const char* GetSortingFlags(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    // The cast keeps the bit pattern: flags 0x80000000 reach the script as -2147483648, and
    // SetSortingFlags turns that number back into the same bits.
    return PushInteger(context, std::int32_t(self.SortingFlags));
}

const char* SetSortingFlags(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    std::int32_t flags = 0;
    if (const char* error = Core::GetIntegerArgument(&flags, arguments, 1, 0))
        return error;
    self.SortingFlags = std::uint32_t(flags);
    return PushInteger(context, 0);
}

const char* AddModel(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 4))
        return error;
    ZUNModelJoint* joint =
        DynamicCastToModelJoint(Core::GetObjectArgument(arguments, 1, u"ModelJoint"));
    if (!joint)
        return kNoJoint;
    std::int32_t transparency = 0;
    if (const char* error = Core::GetIntegerArgument(&transparency, arguments, 3, 0))
        return error;
    Y3DColor pair{};
    // Null tells the view's AddModel that no colour was given, which differs from passing a colour
    // made of defaults.
    const Y3DColor* colour = nullptr;
    if (ZUNStructureInterface* c = StructureArgument(arguments, 2, u"Y3DColor")) {
        pair = {std::uint32_t(c->GetInteger(u"rgbMul", 0xFFFFFF)),
                std::uint32_t(c->GetInteger(u"rgbAdd", 0xFFFFFF))};
        colour = &pair;
    }
    std::int32_t answer = 0;
    // An exception of whatever type stops here and does not unwind into the script machine. The
    // script receives 0 and the failure goes to the trace. PrepareRendering and FlushAllPolygon
    // guard their calls the same way.
    try {
        answer = self.AddModel(joint, colour, transparency, 1, 0);
    } catch (...) {
        self.TraceException("Occured exception in ZUNRenderSprite::AddModel");
        answer = 0;
    }
    return PushInteger(context, answer);
}

const char* PrepareRendering(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    std::int32_t answer = 0;
    try {
        // Runs the render step on what AddModel has gathered; unlike UpdateRendering it does not
        // start from the root joint.
        answer = self.Render();
    } catch (...) {
        self.TraceException("Occured exception in ZUNRenderSprite::PrepareRendering");
        answer = 0;
    }
    return PushInteger(context, answer);
}

const char* FlushAllPolygon(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    std::int32_t answer = 0;
    try {
        answer = self.ClearPolygons();
    } catch (...) {
        self.TraceException("Occured exception in ZUNRenderSprite::FlushAllPolygon");
        answer = 0;
    }
    return PushInteger(context, answer);
}

const char* AttachRootJoint(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // The count is tested before GetAt because the argument is optional. References are followed
    // here, so SetRootJoint gets the joint itself and not a reference to it.
    ZUNObject* given = ZUNReference::Follow(
        arguments->GetCount() > 1 ? static_cast<ZUNObject*>(arguments->GetAt(1)) : nullptr);
    // No argument, or an object that is not a ModelJoint, takes the current root away.
    // SetRootJoint does its own locking, so no ParentLock is needed, and the previous root it
    // returns is not used.
    self.SetRootJoint(DynamicCastToModelJoint(given) ? given : nullptr);
    return PushInteger(context, 0);
}

const char* UpdateRendering(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT))
        return error;
    // RenderRootJoint walks the whole joint tree, so the lock has to last from the start of the
    // walk to the end of the render step.
    ParentLock lock(self);
    return PushInteger(context, self.RenderRootJoint());
}

constexpr ZUNLibraryHandler<Self> kHandlers[] = {
    &Initialize,      &Release,          &SetViewPoint,       &SetEndOfViewCurve,
    &SetViewOnCurve,  &BeginViewAnimation, &FlushViewAnimation, &IsViewAnimation,
    &FlushActivation, &IsActivation,     &SetZClipRange,      &SetLightEntries,
    &GetSortingFlags, &SetSortingFlags,  &AddModel,           &PrepareRendering,
    &FlushAllPolygon, &AttachRootJoint,  &UpdateRendering,
};
// Catches a name added without a handler, or the reverse, at compile time.
static_assert(std::size(kHandlers) == std::size(ZUNRenderSprite::g_MemberNames) - 1);

const auto kMembers =
    MakeClassMembers(&ZUNRenderSprite::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

} // namespace

const char* ZUNRenderSprite::QueryMemberFunction(ZUNContextCore*, int* function,
                                                 const char16_t* name) {
    return kMembers.Query(function, name);
}

const char* ZUNRenderSprite::CallMemberFunction(ZUNContextCore* context, int function,
                                                EPtrArray* arguments) {
    // The number is the one QueryMemberFunction hands out for a name, and this object becomes the
    // handler's self.
    return kMembers.Call(*this, context, function, arguments);
}
