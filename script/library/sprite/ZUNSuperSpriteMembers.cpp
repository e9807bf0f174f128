// The effect sprite's two script members, ahead of the Sprite's in its index space. Each
// checks and reads all its arguments first, answering with nothing changed, then replaces
// the effect inside the first script window's nested lock while the sprite stands in a tree.
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/sprite/ZUNSuperSprite.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNReal.h"

#include <memory>
#include <optional>
#include <vector>

namespace {

using Core = ZUNContextCore;

const char* const kUnknownMember = "定義されていない SuperSprite 型のメンバ関数を呼び出しています。";
const char* const kNoEffectParam = "引数に EffectParam が指定されていません。";
const char* const kNoMeshList = "メッシュリストが指定されていません。";

// The nested lock of the first window, only while the sprite stands in a tree.
class TreeChangeLock {
public:
    // The parent is looked at once, here. A handler creates the lock after its last read of the
    // arguments and before its first change, and holds it until it returns.
    explicit TreeChangeLock(ZUNSuperSprite& sprite) {
        if (sprite.GetParent())
            lock_.emplace();
    }

private:
    std::optional<ZUNFirstWindowNestedLock> lock_;
};

// Writes all three floats in each case: a missing structure gives 0, 0, 0, and a missing axis
// falls back to 0 by itself.
void ReadTriple(ZUNStructure* structure, const char16_t* name, float* out) {
    ZUNStructure* vector = zunsprite::MemberStructure(structure, name);
    const char16_t* const axes[3] = {u"x", u"y", u"z"};
    for (int k = 0; k < 3; ++k)
        out[k] = vector ? float(vector->GetReal(axes[k], 0.0)) : 0.0f;
}

// Callers pass the address of the first of two neighbouring fields, so the record must keep the
// partner as the next std::int32_t. With &record.viewWidth, w goes into viewWidth and h into the
// field right behind it.
void ReadPair(ZUNStructure* structure, const char16_t* name, const char16_t* first,
              const char16_t* second, std::int32_t* out) {
    ZUNStructure* pair = zunsprite::MemberStructure(structure, name);
    out[0] = pair ? pair->GetInteger(first, 0) : 0;
    out[1] = pair ? pair->GetInteger(second, 0) : 0;
}

// Copies the script structure into a plain record, so that reading is over before the lock is
// taken. The last argument of each Get call is the fallback for an absent member.
ZUNEffectParamRecord ReadEffectParam(ZUNStructure* param) {
    ZUNEffectParamRecord record{};
    EWideString name;
    param->GetStringMember(&name, u"strType", u"");
    record.type = FindEffectType(name.GetBuffer());
    record.flags = param->GetInteger(u"nFlags", 0);
    record.interval = param->GetInteger(u"nInterval", 0);
    record.degreeStep = param->GetInteger(u"nDegreeStep", 0);
    record.shakingWidth = param->GetInteger(u"nShakingWidth", 0);
    record.meshSize = param->GetInteger(u"nMeshSize", 0);
    record.meshDivision = param->GetInteger(u"nMeshDivision", 0);
    record.frequency = param->GetInteger(u"nFrequency", 0);
    ReadPair(param, u"sizeView", u"w", u"h", &record.viewWidth);
    ReadPair(param, u"ptSpeed", u"x", u"y", &record.speedX);
    // Of the numbers read here, alphaRange and milliSecPerDegree alone fall back to something
    // other than 0: 1 and 1000.
    record.alphaRange = param->GetInteger(u"nAlphaRange", 1);
    record.milliSecPerDegree = param->GetInteger(u"nMilliSecPerDegree", 1000);
    ReadPair(param, u"ptSmashPoint", u"x", u"y", &record.smashX);
    record.smashDelay = float(param->GetReal(u"rSmashDelay", 0.0));
    record.smashPower = float(param->GetReal(u"rSmashPower", 0.0));
    record.randomPower = float(param->GetReal(u"rRandomPower", 0.0));
    record.deceleration = float(param->GetReal(u"rDeceleration", 0.0));
    ReadTriple(param, u"vVelocity", record.velocity);
    ReadTriple(param, u"vGravity", record.gravity);
    ReadTriple(param, u"vRevSpeed", record.revSpeed);
    ReadTriple(param, u"vRevRandom", record.revRandom);
    return record;
}

const char* SetEffectParameter(ZUNSuperSprite& self, Core* context, EPtrArray* arguments) {
    if (const char* error = zunsprite::Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    ZUNStructure* param = zunsprite::StructureArgument(arguments, 1, u"EffectParam");
    if (!param)
        return kNoEffectParam;
    const ZUNEffectParamRecord record = ReadEffectParam(param);
    // No Resource here is not an error: the image step below is skipped and the parameter alone is
    // applied.
    ZUNResource* resource = DynamicCastToResource(Core::GetObjectArgument(arguments, 2, u"Resource"));
    TreeChangeLock lock(self);
    if (resource)
        self.SetEffectImage(resource);
    self.ApplyEffectParameter(record);
    return zunsprite::PushInteger(context, 0);
}

// The (x, y) pairs of the first `count` points; elements that are no Reals read as 0.
std::vector<float> ReadPoints(ZUNArray& array, std::uint64_t count) {
    // Each point takes two floats, so 12 points fill 24 slots. The caller must have bounded
    // `count` and checked that the array holds twice as many elements, as nothing is tested here.
    std::vector<float> values(std::size_t(count * 2), 0.0f);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (ZUNReal* real = DynamicCastToReal(ZUNReference::Follow(array.elements.GetAt(unsigned(i)))))
            values[i] = float(real->value);
    return values;
}

// A missing frame list or an unreadable number answers with error text. Sizes that don't fit push
// 1 for the script, and a mesh that was set pushes 0.
const char* SetMeshWarpEffect(ZUNSuperSprite& self, Core* context, EPtrArray* arguments) {
    if (const char* error = zunsprite::Count(arguments, 5, 6))
        return error;
    ZUNArray* frames = DynamicCastToArray(Core::GetObjectArgument(arguments, 1, u"Array"));
    if (!frames)
        return kNoMeshList;
    std::int32_t keys = 0, cellsX = 0, cellsY = 0;
    if (const char* error = Core::GetIntegerArgument(&keys, arguments, 2, 0))
        return error;
    if (const char* error = Core::GetIntegerArgument(&cellsX, arguments, 3, 0))
        return error;
    if (const char* error = Core::GetIntegerArgument(&cellsY, arguments, 4, 0))
        return error;
    // A mesh needs a cell and a key frame; its size is bounded before anything is read.
    if (keys < 1 || cellsX < 1 || cellsY < 1)
        return zunsprite::PushInteger(context, 1);
    // A grid has one more point than cells in each direction: 2 by 3 cells make 3 * 4 = 12 points,
    // and 5 key frames make 60 points or 120 array elements. Widening before the + 1 keeps the
    // largest cell count from overflowing. `points` is tested ahead of `total`, because for a huge
    // grid the second product could wrap and look small.
    const std::uint64_t points = (std::uint64_t(cellsX) + 1) * (std::uint64_t(cellsY) + 1);
    const std::uint64_t total = points * std::uint64_t(keys);
    if (points > ZUN_MESH_POINT_LIMIT || total > ZUN_MESH_POINT_LIMIT ||
        frames->elements.GetCount() < total * 2)
        return zunsprite::PushInteger(context, 1);
    // The source list is optional and holds a single frame, so it needs points * 2 elements
    // whatever the number of key frames.
    ZUNArray* sources = DynamicCastToArray(Core::GetObjectArgument(arguments, 5, u"Array"));
    if (sources && sources->elements.GetCount() < points * 2)
        return zunsprite::PushInteger(context, 1);
    const std::vector<float> keyPoints = ReadPoints(*frames, total);
    const std::vector<float> sourcePoints = sources ? ReadPoints(*sources, points) : std::vector<float>{};
    TreeChangeLock lock(self);
    // Both image links are dropped under the lock before the mesh goes in, so an effect image set
    // earlier doesn't stay beside it.
    self.effectImageRef.SetReferent(nullptr, nullptr);
    self.secondImage = nullptr;
    self.SetMeshWarpPoints(keyPoints.data(), keys, cellsX, cellsY,
                           sources ? sourcePoints.data() : nullptr);
    return zunsprite::PushInteger(context, 0);
}

// A handler's position is its member index, so this order has to match g_MemberNames. The
// assertion below notices a wrong count, but not two handlers swapped.
constexpr ZUNLibraryHandler<ZUNSuperSprite> kHandlers[] = {
    &SetEffectParameter, // 0 SetEffectParameter
    &SetMeshWarpEffect,  // 1 SetMeshWarpEffect
};
static_assert(std::size(kHandlers) == ZUN_SUPER_SPRITE_MEMBER_COUNT);

const ZUNClassMembers<ZUNSuperSprite> kMembers =
    MakeClassMembers(&ZUNSuperSprite::g_MemberTable, kHandlers, kUnknownMember, kUnknownMember);

} // namespace

ZUNStrTagArray* ZUNSuperSprite::g_MemberTable = nullptr;

const char16_t* const ZUNSuperSprite::g_MemberNames[] = {
    u"SetEffectParameter",
    u"SetMeshWarpEffect",
    nullptr,
};

// Own names are looked up ahead of the Sprite's, so either of the two would hide a Sprite member
// of the same name.
const char* ZUNSuperSprite::QueryMemberFunction(ZUNContextCore* context, int* function,
                                                const char16_t* name) {
    return QueryOwnFirst<ZUNSprite>(*this, kMembers, context, function, name);
}

const char* ZUNSuperSprite::CallMemberFunction(ZUNContextCore* context, int function,
                                               EPtrArray* arguments) {
    // Indexes 0 and 1 are the two handlers above and higher ones go on to the Sprite; a negative
    // one belongs to neither and stops here.
    if (function < 0)
        return kUnknownMember;
    return CallOwnFirst<ZUNSprite>(*this, kMembers, context, function, arguments);
}
