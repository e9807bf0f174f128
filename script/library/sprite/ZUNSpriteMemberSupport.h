// What the Sprite's handler files share: argument counts, results, structure arguments and
// the two locks of the first script window.
#pragma once

#include "script/library/sprite/ZUNSprite.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstdint>

namespace zunsprite {

inline constexpr const char* kWrongType = "引数の型が不正です。";

inline const char* Count(EPtrArray* arguments, unsigned min, unsigned max) {
    return ZUNContextCore::VerifyArgumentCount(arguments, min, max);
}

inline const char* PushInteger(ZUNContextCore* context, std::int64_t value) {
    return PushPooledInteger(context, value);
}

inline const char* PushTruth(ZUNContextCore* context, bool truth) {
    return PushPooledInteger(context, truth ? -1 : 0);
}

// A structure of the script type at the index, followed through references; null when
// missing or of another type.
inline ZUNStructure* StructureArgument(EPtrArray* arguments, unsigned index,
                                       const char16_t* type) {
    return DynamicCastToStructure(ZUNContextCore::GetObjectArgument(arguments, index, type));
}

// A Rect's edges, each `missing` when the structure lacks it.
inline RECT ReadRect(ZUNStructure* rect, std::int32_t missing) {
    return RECT{rect->GetInteger(u"left", missing), rect->GetInteger(u"top", missing),
                rect->GetInteger(u"right", missing), rect->GetInteger(u"bottom", missing)};
}

// A member structure of that name, null when it is none.
inline ZUNStructure* MemberStructure(ZUNStructure* structure, const char16_t* name) {
    return DynamicCastToStructure(ZUNReference::Follow(structure->GetMember(name)));
}

inline POINT ReadPoint(ZUNStructure* point, POINT defaults) {
    return POINT{point->GetInteger(u"x", defaults.x), point->GetInteger(u"y", defaults.y)};
}

// The drawing parameters a SpriteParam gives, each field defaulting to what `param` holds;
// the colour parameter and the depth scale only when `all`.
inline void ReadSpriteParam(ZUNStructure* structure, ESpriteParam* param, bool all) {
    param->nFlags = std::uint32_t(structure->GetInteger(u"nFlags", std::int32_t(param->nFlags)));
    if (ZUNStructure* point = MemberStructure(structure, u"ptDstPos"))
        param->ptDstPos = ReadPoint(point, param->ptDstPos);
    if (ZUNStructure* point = MemberStructure(structure, u"ptRevCenter"))
        param->ptRevCenter = ReadPoint(point, param->ptRevCenter);
    param->rHorzUnit = float(structure->GetReal(u"rHorzUnit", param->rHorzUnit));
    param->rVertUnit = float(structure->GetReal(u"rVertUnit", param->rVertUnit));
    param->rRevAngle = float(structure->GetReal(u"rRevAngle", param->rRevAngle));
    param->rCrossingAngle = float(structure->GetReal(u"rCrossingAngle", param->rCrossingAngle));
    param->rgbDimColor =
        std::uint32_t(structure->GetInteger(u"rgbDimColor", std::int32_t(param->rgbDimColor)));
    param->rgbLightColor =
        std::uint32_t(structure->GetInteger(u"rgbLightColor", std::int32_t(param->rgbLightColor)));
    param->nTransparency =
        std::uint32_t(structure->GetInteger(u"nTransparency", std::int32_t(param->nTransparency)));
    param->rZOrder = float(structure->GetReal(u"rZOrder", param->rZOrder));
    if (!all)
        return;
    param->rgbColorParam1 = std::uint32_t(
        structure->GetInteger(u"rgbColorParam1", std::int32_t(param->rgbColorParam1)));
    param->rZScale = float(structure->GetReal(u"rZScale", param->rZScale));
}

// The first script window's full lock around a read of the tree; the unlock goes to the
// window locked, though it may have left the list meanwhile.
class FullWindowLock {
public:
    FullWindowLock() : window_(Lock()) {}
    ~FullWindowLock() { Unlock(window_); }
    FullWindowLock(const FullWindowLock&) = delete;
    FullWindowLock& operator=(const FullWindowLock&) = delete;
    // The wait gave up: this is the thread of a window being closed by the lock's holder, and
    // no script may run on it now.
    bool GaveUp() const { return !window_ && ZUNWindowLock::IsThreadWindowClosing(); }

    // The lock alone: the window locked (null when there was none), to hand to Unlock.
    static void* Lock() {
        ZUNWindowLock* first = GetFirstScriptWindow();
        return first && first->LockWindow(INFINITE) == 0 ? first : nullptr;
    }
    static void Unlock(void* window) {
        if (window)
            static_cast<ZUNWindowLock*>(window)->UnlockWindow();
    }

private:
    void* window_;
};

} // namespace zunsprite
