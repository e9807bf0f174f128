// The particle sprite's member names and handlers. Its own seven members come first; every
// other name is the Sprite's, shifted up by seven.
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNParticleSprite.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/runtime/values/ZUNArray.h"

namespace {

using namespace zunsprite;

// Also returned directly by CallMemberFunction for a negative number, so both kinds of failed
// lookup read the same to the script.
const char* const kUnknownMember = "定義されていない ParticleSprite 型のメンバ関数を呼び出しています。";

// A Vector2D member read into two floats, kept when absent.
void ReadVector(ZUNStructure* structure, const char16_t* name, float* out) {
    // The value already in `out` serves as the default for each component, so a vector that has
    // only x changes out[0] and leaves out[1] alone.
    if (ZUNStructure* vector = MemberStructure(structure, name)) {
        out[0] = float(vector->GetReal(u"x", out[0]));
        out[1] = float(vector->GetReal(u"y", out[1]));
    }
}

// A Size argument into (w, h), kept when absent.
void ReadSize(EPtrArray* arguments, unsigned index, std::int32_t* w, std::int32_t* h) {
    if (ZUNStructure* size = StructureArgument(arguments, index, u"Size")) {
        *w = size->GetInteger(u"w", *w);
        *h = size->GetInteger(u"h", *h);
    }
}

// An argument given, whatever its type.
bool Given(EPtrArray* arguments, unsigned index) {
    // The index is checked first, so GetAt is not asked for an entry past the end. A reference
    // that leads to nothing counts as not given; this is how callers tell an omitted Resource from
    // an argument of the wrong type.
    return index < arguments->GetCount() &&
           ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(index))) != nullptr;
}

// Builds a complete record from the script structure. It starts zeroed and each scalar defaults to
// 0, so a member left out means 0 (for nDuration, an unlimited life) and not the value set by an
// earlier call.
ParticleParamRecord ReadParticleParam(ZUNStructure* s) {
    ParticleParamRecord r{};
    r.nFlags = s->GetInteger(u"nFlags", 0);
    r.nDuration = s->GetInteger(u"nDuration", 0);
    r.nAnimationSpeed = s->GetInteger(u"nAnimationSpeed", 0);
    r.nFadein = s->GetInteger(u"nFadein", 0);
    r.nFadeout = s->GetInteger(u"nFadeout", 0);
    r.nFadeTransparency = s->GetInteger(u"nFadeTransparency", 0);
    r.rFadeZoom = s->GetReal(u"rFadeZoom", 0);
    r.rGenWidth = s->GetReal(u"rGenWidth", 0);
    r.rGenHeight = s->GetReal(u"rGenHeight", 0);
    r.rGenAngle = s->GetReal(u"rGenAngle", 0);
    r.rGenAngleRange = s->GetReal(u"rGenAngleRange", 0);
    r.rGenVelocity = s->GetReal(u"rGenVelocity", 0);
    r.rGenVelocityRange = s->GetReal(u"rGenVelocityRange", 0);
    r.rShrink = s->GetReal(u"rShrink", 0);
    r.rRevSpeed = s->GetReal(u"rRevSpeed", 0);
    r.rRevSpeedRange = s->GetReal(u"rRevSpeedRange", 0);
    r.rZoom = s->GetReal(u"rZoom", 0);
    r.rZoomRange = s->GetReal(u"rZoomRange", 0);
    if (ZUNArray* oscillators = DynamicCastToArray(ZUNReference::Follow(s->GetMember(u"pfFlickness")))) {
        // The record has room for two oscillators; further array elements are ignored.
        const unsigned count = std::min(oscillators->elements.GetCount(), 2u);
        for (unsigned i = 0; i < count; ++i) {
            auto* o = DynamicCastToStructure(ZUNReference::Follow(oscillators->elements.GetAt(i)));
            // An element that is no structure is skipped without moving the others up: with a null
            // first and a structure second, pfFlickness[0] stays all zero and pfFlickness[1] is
            // filled.
            if (!o)
                continue;
            r.pfFlickness[i].rAmplitude = o->GetReal(u"rAmplitude", 0);
            r.pfFlickness[i].rAmplitudeRange = o->GetReal(u"rAmplitudeRange", 0);
            r.pfFlickness[i].rFrequency = o->GetReal(u"rFrequency", 0);
            r.pfFlickness[i].rFrequencyRange = o->GetReal(u"rFrequencyRange", 0);
        }
    }
    // The vectors in `r` are zero at this point, so a missing vector, or a missing component of
    // one, ends up as 0.
    ReadVector(s, u"vGenSpeed", r.vGenSpeed);
    r.rGenSpeedRange = s->GetReal(u"rGenSpeedRange", 0);
    ReadVector(s, u"vStream", r.vStream);
    ReadVector(s, u"vGravity", r.vGravity);
    return r;
}

const char* SetParticleImageLimit(ZUNParticleSprite& self, ZUNContextCore* context,
                                  EPtrArray* arguments) {
    std::int32_t n = 1;
    // The counts include entry 0 of the list, and the script's arguments start at index 1. A
    // maximum of 2 therefore means one optional argument.
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 2))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&n, arguments, 1, 1))
        return error;
    {
        // SetImageLimit expects its caller to hold this lock. The block releases it again before
        // the answer is pushed.
        ZUNFirstWindowNestedLock lock;
        self.SetImageLimit(n);
    }
    return PushInteger(context, 0);
}

// A first argument that is no Resource answers 1 and changes nothing.
const char* SetParticleImage(ZUNParticleSprite& self, ZUNContextCore* context,
                             EPtrArray* arguments) {
    std::int32_t slot = 0;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 4))
        return error;
    ZUNResource* resource =
        DynamicCastToResource(ZUNContextCore::GetObjectArgument(arguments, 1, u"Resource"));
    // An omitted or null argument passes this test and reaches SetImage as a null Resource, which
    // empties the slot. Only a value of another type is turned away.
    if (!resource && Given(arguments, 1))
        return PushInteger(context, 1);
    ZUNStructure* point = StructureArgument(arguments, 2, u"Point");
    if (const char* error = ZUNContextCore::GetIntegerArgument(&slot, arguments, 3, 0))
        return error;
    POINT centre{};
    // A Point that lacks a coordinate gets 0 for it, while no Point at all becomes a null centre
    // below. The two differ: the first pins the image's corner (0, 0), the second lets SetImage
    // choose half of the animation's current image.
    if (point)
        centre = ReadPoint(point, POINT{0, 0});
    int result = 0;
    {
        ZUNFirstWindowNestedLock lock;
        result = self.SetImage(slot, resource, point ? &centre : nullptr, context);
    }
    return PushInteger(context, result);
}

const char* SetParticleParameter(ZUNParticleSprite& self, ZUNContextCore* context,
                                 EPtrArray* arguments) {
    if (const char* error = Count(arguments, 2, ZUN_EXACT_COUNT))
        return error;
    // An argument that is no ParticleParam leaves the parameters as they were, and the answer is
    // still 0.
    if (ZUNStructure* structure = StructureArgument(arguments, 1, u"ParticleParam")) {
        // The structure is read before the lock is taken, so the lock covers just the copy. The
        // whole record is replaced in one go, so the time step cannot meet a mixture of old and
        // new parameters while it holds the same lock.
        const ParticleParamRecord record = ReadParticleParam(structure);
        ZUNFirstWindowNestedLock lock;
        self.param = record;
    }
    return PushInteger(context, 0);
}

const char* SetParticleGeneratorMask(ZUNParticleSprite& self, ZUNContextCore* context,
                                     EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 8))
        return error;
    ZUNResource* resource =
        DynamicCastToResource(ZUNContextCore::GetObjectArgument(arguments, 1, u"Resource"));
    if (!resource && Given(arguments, 1))
        return PushInteger(context, 1);
    // Starts from the defaults of ParticleMaskParam, and the arguments below replace only what
    // they supply. The mask member of the sprite is not touched until all of them have been read,
    // so an argument error leaves the old mask working.
    ParticleMaskParam mask;
    if (ZUNStructure* origin = StructureArgument(arguments, 2, u"Point")) {
        mask.originX = origin->GetInteger(u"x", 0);
        mask.originY = origin->GetInteger(u"y", 0);
    }
    // The sizes are 16.16 numbers: an omitted Size keeps 0x10000, which is 1.0, and a script that
    // wants 0.5 passes 0x8000.
    ReadSize(arguments, 3, &mask.unit1W, &mask.unit1H);
    ReadSize(arguments, 4, &mask.unit2W, &mask.unit2H);
    // The flags are bits that can be added up: 5, for example, is ZUN_PARTICLE_MASK_INVERT
    // together with ZUN_PARTICLE_MASK_EDGE.
    if (const char* error = ZUNContextCore::GetIntegerArgument(&mask.flags, arguments, 5, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&mask.pointCount, arguments, 6, 0))
        return error;
    if (ZUNStructure* direction = StructureArgument(arguments, 7, u"Vector2D")) {
        mask.directionX = float(direction->GetReal(u"x", 1.0));
        mask.directionY = float(direction->GetReal(u"y", 0.0));
    }
    {
        ZUNFirstWindowNestedLock lock;
        self.SetMask(resource, mask, context);
    }
    return PushInteger(context, 0);
}

// Anything but a Rect answers 1 and changes nothing.
const char* SetParticleRectangle(ZUNParticleSprite& self, ZUNContextCore* context,
                                 EPtrArray* arguments) {
    if (const char* error = Count(arguments, 2, ZUN_EXACT_COUNT))
        return error;
    ZUNStructure* rect = StructureArgument(arguments, 1, u"Rect");
    if (!rect)
        return PushInteger(context, 1);
    // An edge missing from the Rect takes the fixed default given here, not the edge of the
    // rectangle now in use.
    const RECT r{rect->GetInteger(u"left", 0), rect->GetInteger(u"top", 0),
                 rect->GetInteger(u"right", 640), rect->GetInteger(u"bottom", 480)};
    {
        ZUNFirstWindowNestedLock lock;
        self.particleRect = r;
    }
    return PushInteger(context, 0);
}

const char* CreateParticle(ZUNParticleSprite& self, ZUNContextCore* context,
                           EPtrArray* arguments) {
    std::int32_t n = 0;
    if (const char* error = Count(arguments, 2, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&n, arguments, 1, 0))
        return error;
    {
        // The births happen at once, inside this call, and change the particle list, hence the
        // lock. SetParticleGenerator, by contrast, just stores a rate for later steps.
        ZUNFirstWindowNestedLock lock;
        self.CreateParticles(n);
    }
    return PushInteger(context, 0);
}

// One word, read by the time step: no lock.
const char* SetParticleGenerator(ZUNParticleSprite& self, ZUNContextCore* context,
                                 EPtrArray* arguments) {
    std::int32_t rate = 0;
    if (const char* error = Count(arguments, 2, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&rate, arguments, 1, 0))
        return error;
    // The relaxed atomic store is enough because no other field has to become visible together
    // with the new rate.
    self.SetRate(rate);
    return PushInteger(context, 0);
}

// A handler's position is its function number, so this order must match g_MemberNames:
// CreateParticle is number 5 in both.
constexpr ZUNLibraryHandler<ZUNParticleSprite> kHandlers[] = {
    &SetParticleImageLimit,    // 0
    &SetParticleImage,         // 1
    &SetParticleParameter,     // 2
    &SetParticleGeneratorMask, // 3
    &SetParticleRectangle,     // 4
    &CreateParticle,           // 5
    &SetParticleGenerator,     // 6
};
// Catches a handler added without raising the count by which the Sprite's own numbers are shifted.
// It does not check the order, nor the list of names.
static_assert(std::size(kHandlers) == ZUN_PARTICLE_SPRITE_MEMBER_COUNT);

// The member table is passed by address because the pointer is still null when the program starts.
const ZUNClassMembers<ZUNParticleSprite> kMembers =
    MakeClassMembers(&ZUNParticleSprite::g_MemberTable, kHandlers, kUnknownMember, kUnknownMember);

} // namespace

ZUNStrTagArray* ZUNParticleSprite::g_MemberTable = nullptr;

// Ends with a null entry, which is not a member and has no handler.
const char16_t* const ZUNParticleSprite::g_MemberNames[] = {
    u"SetParticleImageLimit",
    u"SetParticleImage",
    u"SetParticleParameter",
    u"SetParticleGeneratorMask",
    u"SetParticleRectangle",
    u"CreateParticle",
    u"SetParticleGenerator",
    nullptr,
};

const char* ZUNParticleSprite::QueryMemberFunction(ZUNContextCore* context, int* function,
                                                   const char16_t* name) {
    return QueryOwnFirst<ZUNSprite>(*this, kMembers, context, function, name);
}

const char* ZUNParticleSprite::CallMemberFunction(ZUNContextCore* context, int function,
                                                  EPtrArray* arguments) {
    // Negative numbers belong to neither class, so they stop here. Numbers 0 to 6 run the handlers
    // above, and 7 becomes the Sprite's member 0.
    if (function < 0)
        return kUnknownMember;
    return CallOwnFirst<ZUNSprite>(*this, kMembers, context, function, arguments);
}
