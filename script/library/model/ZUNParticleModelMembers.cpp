// The 7 own script members of a ParticleModel, ahead of the 30 of ModelJoint.
#include "script/library/model/ZUNParticleModel.h"

#include "render/Y3DRenderPolygon.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNArray.h"

#include <cstring>

// Binds the particle calls of a script to the model. A handler checks its argument count, converts
// the arguments, acts on the model and pushes an integer; a non-null text from a helper is an
// error message and goes straight back to the caller. The name table and the handler table run in
// parallel, so their order must agree. Function numbers beyond these members belong to the
// ZUNModelJoint base, which receives them shifted down by the number of own members.
const char16_t* const ZUNParticleModel::g_MemberNames[] = {
    u"SetParticleImageLimit", u"SetParticleImage",    u"SetParticleParameter",
    u"CreateParticle",        u"SetParticleGenerator", u"AdvanceParticleTime",
    u"AddModelToRenderer",    nullptr};

namespace {

using Self = ZUNParticleModel;
using Core = ZUNContextCore;

constexpr char kUnknownMember[] =
    "ParticleModel の定義されていないメンバ関数を呼び出そうとしました。";

const char* Count(EPtrArray* arguments, unsigned min, unsigned max = ZUN_EXACT_COUNT) {
    return Core::VerifyArgumentCount(arguments, min, max);
}

// An index past the end answers null instead of reading outside the array, so optional arguments
// need no separate test in the handlers.
ZUNObject* Reached(EPtrArray* arguments, unsigned index) {
    return index < arguments->GetCount()
               ? ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(index)))
               : nullptr;
}

const char* SetParticleImageLimit(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    std::int32_t n = 1;
    if (const char* error = Core::GetIntegerArgument(&n, arguments, 1, 1))
        return error;
    // The clamp must come before the unsigned cast: -5 becomes 0 here, while casting it directly
    // would ask for 4294967291 slots.
    self.SetSlotLimit(std::uint32_t(std::max(n, 0)));
    return PushPooledInteger(context, 0);
}

const char* SetParticleImage(Self& self, Core* context, EPtrArray* arguments) {
    // The bounds count entry 0 of the array too: at most 4 entries means arguments 1 to 3, which
    // are the image, the centre and the slot.
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 4))
        return error;
    std::int32_t slot = 0;
    if (const char* error = Core::GetIntegerArgument(&slot, arguments, 3, 0))
        return error;
    float centre[2];
    // Stays null unless a Vector2D was given, which keeps "no centre" distinct from a centre of
    // (0, 0).
    const float* given = nullptr;
    if (auto* c = DynamicCastToStructureInterface(Core::GetObjectArgument(arguments, 2, u"Vector2D"))) {
        centre[0] = float(c->GetReal(u"x", 0.0));
        centre[1] = float(c->GetReal(u"y", 0.0));
        given = centre;
    }
    ZUNObject* image = Reached(arguments, 1);
    std::int32_t answer;
    // The kind of object picks the call: a resource is set with its centre, a polygon model
    // without one. Anything else, an absent argument included, sets a null resource in the slot.
    if (DynamicCastToResource(image))
        answer = self.SetSlotResource(image, given, std::uint32_t(slot));
    else if (DynamicCastToPolygonModel(image))
        answer = self.SetSlotModel(image, std::uint32_t(slot));
    else
        answer = self.SetSlotResource(nullptr, given, std::uint32_t(slot));
    return PushPooledInteger(context, answer);
}

// Writes all three floats in each case: a member that does not lead to a structure gives (0, 0,
// 0), and a structure without one of the coordinates gives 0 for that one.
void ReadVector(ZUNStructureInterface* s, const char16_t* name, float out[3]) {
    auto* v = DynamicCastToStructureInterface(
        ZUNReference::Follow(s ? DynamicCastToStructure(s->GetObject())->GetMember(name) : nullptr));
    out[0] = v ? float(v->GetReal(u"x", 0.0)) : 0.0f;
    out[1] = v ? float(v->GetReal(u"y", 0.0)) : 0.0f;
    out[2] = v ? float(v->GetReal(u"z", 0.0)) : 0.0f;
}

const char* SetParticleParameter(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    ZUNStructure* s = DynamicCastToStructure(Core::GetObjectArgument(arguments, 1, u"ParticleParam3D"));
    // An argument that is not the expected structure is no script error: 0 is pushed and the
    // parameters stay as they were.
    if (!s)
        return PushPooledInteger(context, 0);
    // Starts zeroed because the flicker entries below may be filled in part or not at all.
    ZUNParticleParameters q{};
    const auto integer = [&](const char16_t* name) { return s->GetInteger(name, 0); };
    const auto real = [&](const char16_t* name) { return s->GetReal(name, 0.0); };
    const auto vector = [&](const char16_t* name, float out[3]) { ReadVector(s, name, out); };
    q.nFlags = integer(u"nFlags");
    q.nDuration = std::uint32_t(integer(u"nDuration"));
    q.nAnimationSpeed = std::uint32_t(integer(u"nAnimationSpeed"));
    q.nFadein = std::uint32_t(integer(u"nFadein"));
    q.nFadeout = std::uint32_t(integer(u"nFadeout"));
    q.nFadeTransparency = std::uint32_t(integer(u"nFadeTransparency"));
    q.rFadeZoom = real(u"rFadeZoom");
    vector(u"vGenWidth", q.vGenWidth);
    vector(u"vGenAngle", q.vGenAngle);
    q.rGenAngleRange = real(u"rGenAngleRange");
    q.rGenVelocity = real(u"rGenVelocity");
    q.rGenVelocityRange = real(u"rGenVelocityRange");
    q.rShrink = real(u"rShrink");
    vector(u"vRevBaseAxis", q.vRevBaseAxis);
    q.rRevSpeed = real(u"rRevSpeed");
    q.rRevSpeedRange = real(u"rRevSpeedRange");
    vector(u"vRevRevAxis", q.vRevRevAxis);
    q.rRevRevRange = real(u"rRevRevRange");
    q.rZoom = real(u"rZoom");
    q.rZoomRange = real(u"rZoomRange");
    // Reads at most two elements. An array of one fills flicker[0] and leaves flicker[1] zero; in
    // an array of five the last three are ignored. An element that is not a structure leaves its
    // own entry zero without shifting the next.
    if (ZUNArray* flickers = DynamicCastToArray(ZUNReference::Follow(s->GetMember(u"pfFlickness"))))
        for (unsigned k = 0; k < 2 && k < flickers->elements.GetCount(); ++k)
            if (auto* f = DynamicCastToStructureInterface(
                    ZUNReference::Follow(flickers->elements.GetAt(k))))
                q.flicker[k] = {f->GetReal(u"rAmplitude", 0.0), f->GetReal(u"rAmplitudeRange", 0.0),
                                f->GetReal(u"rFrequency", 0.0), f->GetReal(u"rFrequencyRange", 0.0)};
    vector(u"vGenSpeed", q.vGenSpeed);
    q.rGenSpeedRange = real(u"rGenSpeedRange");
    vector(u"vStream", q.vStream);
    vector(u"vGravity", q.vGravity);
    // The record is replaced whole and in one step, so a member missing from the script's
    // structure becomes 0 rather than keeping its former value.
    self.parameters = q;
    return PushPooledInteger(context, 0);
}

const char* CreateParticle(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    std::int32_t n = 0;
    if (const char* error = Core::GetIntegerArgument(&n, arguments, 1, 0))
        return error;
    self.CreateParticles(n);
    return PushPooledInteger(context, 0);
}

const char* SetParticleGenerator(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    std::int32_t rate = 0;
    if (const char* error = Core::GetIntegerArgument(&rate, arguments, 1, 0))
        return error;
    // Just stores the number; no particle is made by this call itself, unlike CreateParticle.
    self.rate = rate;
    return PushPooledInteger(context, 0);
}

const char* AdvanceParticleTime(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    std::int32_t elapsed = 1;
    if (const char* error = Core::GetIntegerArgument(&elapsed, arguments, 1, 1))
        return error;
    self.AdvanceParticles(elapsed);
    return PushPooledInteger(context, 0);
}

const char* AddModelToRenderer(Self& self, Core* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT))
        return error;
    ZUNObject* given = Reached(arguments, 1);
    // The cast goes by class name, so an object of another class gives null and the script gets 1.
    // Otherwise it gets the answer of AddToRenderer.
    auto* renderer =
        given ? static_cast<Y3DRenderPolygon*>(given->DynamicCast("Y3DRenderPolygon")) : nullptr;
    return PushPooledInteger(context, renderer ? self.AddToRenderer(renderer) : 1);
}

// Must keep the order of g_MemberNames: swapping two entries would run the wrong handler under a
// name, and the assertion below compares lengths, not order.
constexpr ZUNLibraryHandler<Self> kHandlers[] = {
    &SetParticleImageLimit, &SetParticleImage,    &SetParticleParameter, &CreateParticle,
    &SetParticleGenerator,  &AdvanceParticleTime, &AddModelToRenderer,
};
// The name table has 8 entries with its closing null, hence the 1 taken off to match 7 handlers.
static_assert(std::size(kHandlers) == std::size(ZUNParticleModel::g_MemberNames) - 1);

const auto kMembers =
    MakeClassMembers(&ZUNParticleModel::g_MemberTable, kHandlers, kUnknownMember, kUnknownMember);

} // namespace

const char* ZUNParticleModel::QueryMemberFunction(ZUNContextCore* context, int* function,
                                                  const char16_t* name) {
    // A zero answer means the name was found, among the own members or in the base. For an unknown
    // name the number is set to -1 and the message returned.
    if (!QueryOwnFirst<ZUNModelJoint>(*this, kMembers, context, function, name))
        return nullptr;
    *function = -1;
    return kUnknownMember;
}

const char* ZUNParticleModel::CallMemberFunction(ZUNContextCore* context, int function,
                                                 EPtrArray* arguments) {
    // The unsigned comparison also keeps negative numbers out of the own table: -1 turns into
    // 4294967295, which is not below 7.
    if (unsigned(function) < kMembers.Count())
        return kMembers.Call(*this, context, function, arguments);
    // Undoes the offset of the own members: with 7 of them, function 9 is member 2 of
    // ZUNModelJoint.
    return ZUNModelJoint::CallMemberFunction(context, int(unsigned(function) - kMembers.Count()),
                                             arguments);
}
