// The Sprite's members for its place in the sprite tree, its visibility, rectangle,
// position, depth and transparency, its drawing parameters, invalidation and refresh. A
// path names the sprite itself (empty) or a descendant by its IDs; a path that names none
// is no error: getters answer 0 and setters do nothing.
#include "script/library/sprite/ZUNSpriteHandlers.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"

#include "runtime/EWideString.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/values/ZUNReal.h"

namespace zunsprite {
namespace {

// The string argument at the index (empty when left out) resolved under the sprite.
const char* FindByPathArgument(ZUNSprite& self, EPtrArray* arguments, unsigned index,
                               EWideString* path, ESpriteInterface** found) {
    // A failure return here means the argument could not be read as a string. A path that leads
    // nowhere returns nullptr as well and leaves no sprite in *found, so each caller tests the
    // error and the pointer separately. Callers hold the window lock across the call, because they
    // go on using the sprite it finds.
    if (const char* error = ZUNContextCore::GetStringArgument(path, arguments, index, u""))
        return error;
    *found = self.FindSpriteByPath(path->GetBuffer(), true);
    return nullptr;
}

// Null when the argument is no sprite; the handlers turn that into kWrongType before they take a
// lock.
ZUNSprite* SpriteArgument(EPtrArray* arguments, unsigned index) {
    return DynamicCastToSprite(ZUNContextCore::GetObjectArgument(arguments, index, u"Sprite"));
}

void SetPoint(ZUNStructureInterface* point, POINT value) {
    point->SetInteger(u"x", value.x);
    point->SetInteger(u"y", value.y);
}

// A structure that could not be made is answered as the integer 0, not as an error, so callers
// pass their pointer on unchecked.
const char* PushStructure(ZUNContextCore* context, ZUNStructureInterface* structure) {
    return structure ? context->PushResult(structure->GetObject()) : PushInteger(context, 0);
}

} // namespace

// A reference is answered even when there is no parent; it then simply has no referent. A parent
// that is an engine container and not a ZUNSprite is treated the same way, since a script has no
// object to hold for it.
const char* GetParent(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The parent is tested first because DynamicCast is a member call and a detached sprite has no
    // parent to call it on.
    ESpriteServer* parent = self.GetParent();
    auto* sprite = parent ? static_cast<ZUNSprite*>(parent->DynamicCast("ZUNSprite")) : nullptr;
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    if (reference && sprite)
        reference->SetReferent(static_cast<ZUNObject*>(sprite), context);
    return context->PushResult(std::move(reference));
}

const char* IsVisible(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushTruth(context, self.IsVisible());
}

const char* SetVisible(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    // Any value other than 0 shows the sprite, so 1 and -1 do the same.
    std::int32_t visible = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&visible, arguments, 1, 0))
        return error;
    {
        // The arguments are checked before this point, so a bad call returns without waiting for
        // the window. The inner block ends the lock before the result is pushed.
        ZUNFirstWindowNestedLock lock;
        self.SetVisible(visible != 0);
    }
    return PushInteger(context, 0);
}

// In the coordinates of the sprite's parent: a descendant's rectangle is carried up through
// each container's transform.
const char* GetRectangle(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    // This starts as an empty rectangle, its right edge left of its left edge. It is what the
    // script gets when the path names no sprite: a Rect holding 0, 0, -1, -1, not the integer 0.
    RECT result{0, 0, -1, -1};
    {
        // One lock covers both the lookup and the climb below, because the found sprite and each
        // of its parents are followed by plain pointers until the loop ends.
        FullWindowLock lock;
        ESpriteInterface* found = nullptr;
        if (const char* error = FindByPathArgument(self, arguments, 1, &path, &found))
            return error;
        if (found) {
            // The engine's rectangle reaches a pixel past the right and bottom edges, for
            // redrawing; the answer holds the edges themselves.
            found->GetRectangle(&result);
            // An engine rectangle from 10 to 21 is answered as 10 to 20. An empty one is left
            // alone, as there is no extra pixel to take off.
            if (!IsEmptySpriteRect(result)) {
                --result.right;
                --result.bottom;
            }
            ESprite* reached = found;
            // For the path of a grandchild, its rectangle starts in the coordinates of the child
            // that holds it. The child's draw record carries it into this sprite's coordinates,
            // and this sprite's own record carries it into those of its parent, where the loop
            // ends. When the path names the sprite itself the loop does not run, since the
            // rectangle is already in the parent's coordinates.
            while (reached != static_cast<ESprite*>(&self)) {
                ESpriteInterface* parent = DynamicCastToESpriteInterface(reached->GetParent());
                // A container that is no ESpriteInterface has no draw record to apply, so the
                // climb stops and the rectangle stays in the coordinates reached so far.
                if (!parent)
                    break;
                RECT mapped;
                TransformSpriteRect(&mapped, result, parent->GetDrawRecord());
                result = mapped;
                reached = parent;
            }
        }
    }
    // The structure is made after the lock has ended; only the plain numbers in result are carried
    // out of the block.
    ZUNStructureInterface* rect = MachineOf(context)->CreateStructureInterface(u"Rect");
    if (rect) {
        rect->SetInteger(u"left", result.left);
        rect->SetInteger(u"top", result.top);
        rect->SetInteger(u"right", result.right);
        rect->SetInteger(u"bottom", result.bottom);
    }
    return PushStructure(context, rect);
}

const char* MovePosition(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t x = 0, y = 0;
    // The count takes in the entry at index 0, which is not read here, so 3 stands for two
    // arguments: x at index 1 and y at index 2.
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&x, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&y, arguments, 2, 0))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.MovePosition(x, y);
    }
    return PushInteger(context, 0);
}

const char* GetPosition(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // When no Point can be made the filling is skipped and PushStructure answers 0.
    ZUNStructureInterface* point = MachineOf(context)->CreateStructureInterface(u"Point");
    if (point)
        SetPoint(point, self.GetPosition());
    return PushStructure(context, point);
}

// The engine's transparency, not the one kept while an alpha mask acts.
const char* GetTransparency(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    std::int32_t transparency = 0;
    {
        FullWindowLock lock;
        ESpriteInterface* found = nullptr;
        if (const char* error = FindByPathArgument(self, arguments, 1, &path, &found))
            return error;
        // When nothing is found the answer stays 0, which a script cannot tell from a sprite whose
        // transparency is 0.
        if (found)
            transparency = std::int32_t(found->GetTransparency());
    }
    return PushInteger(context, transparency);
}

// A value set through a path is recorded under it, so that it comes back after a load.
const char* SetTransparency(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t transparency = 0;
    // One or two arguments: the value must be given, the path may be left out.
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 3))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&transparency, arguments, 1, 0))
        return error;
    EWideString path;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 2, u""))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // An empty path finds the sprite itself, so a call without a path goes through the same
        // line as one for a descendant.
        ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true);
        if (found) {
            // The engine takes an unsigned value, so a negative one becomes very large: -1 is
            // passed on as 4294967295. The record below keeps the signed number the script gave.
            found->SetTransparency(std::uint32_t(transparency));
            // Only a descendant's value is recorded here. If no hash is available for the path,
            // the value still takes effect but is not recorded.
            if (path.GetLength() != 0)
                if (ZUNHash* attributes = self.ChildAttributeHash(path.GetBuffer()))
                    attributes->SetIntegerAt(u"transparency", transparency);
        }
    }
    return PushInteger(context, 0);
}

const char* SetZPosition(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 3))
        return error;
    ESpriteParam param;
    // This first read only supplies the defaults: when the scale is left out, the current rZScale
    // is used and so is kept.
    self.GetParameter(&param);
    double depth = 0, scale = 0;
    if (const char* error = ZUNContextCore::GetRealArgument(&depth, arguments, 1, param.rZOrder))
        return error;
    if (const char* error = ZUNContextCore::GetRealArgument(&scale, arguments, 2, param.rZScale))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // The parameters are read again under the lock, because the whole record is written back.
        // Writing the copy read earlier would undo a change that another thread made to the
        // position or colours while the arguments were being read. Only the two depth members are
        // then replaced.
        self.GetParameter(&param);
        param.rZOrder = float(depth);
        param.rZScale = float(scale);
        self.SetParameter(param);
    }
    return PushInteger(context, 0);
}

const char* GetZPosition(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ESpriteParam param;
    self.GetParameter(&param);
    // Only rZOrder is answered; the scale that SetZPosition also takes can be read through
    // GetParameter.
    ZUNHeld<ZUNReal> real = ZUNRealPool::Allocate(context);
    if (real)
        real->value = param.rZOrder;
    return context->PushResult(std::move(real));
}

// Fills the structure and answers a reference to it; a point member that is no structure
// is left alone.
const char* GetParameter(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The structure is the script's own object and is filled in place, so its old member values
    // are overwritten.
    ZUNStructure* structure = StructureArgument(arguments, 1, u"SpriteParam");
    if (!structure)
        return kWrongType;
    ESpriteParam param;
    self.GetParameter(&param);
    // Script integers here are signed 32-bit, so a flag word or colour with its top bit set is
    // stored as a negative number: 0xFF000000 becomes -16777216. The bits are unchanged.
    structure->SetInteger(u"nFlags", std::int32_t(param.nFlags));
    if (ZUNStructure* point = MemberStructure(structure, u"ptDstPos"))
        SetPoint(point, param.ptDstPos);
    if (ZUNStructure* point = MemberStructure(structure, u"ptRevCenter"))
        SetPoint(point, param.ptRevCenter);
    structure->SetReal(u"rHorzUnit", param.rHorzUnit);
    structure->SetReal(u"rVertUnit", param.rVertUnit);
    structure->SetReal(u"rRevAngle", param.rRevAngle);
    structure->SetReal(u"rCrossingAngle", param.rCrossingAngle);
    structure->SetInteger(u"rgbDimColor", std::int32_t(param.rgbDimColor));
    structure->SetInteger(u"rgbLightColor", std::int32_t(param.rgbLightColor));
    structure->SetInteger(u"nTransparency", std::int32_t(param.nTransparency));
    structure->SetReal(u"rZOrder", param.rZOrder);
    structure->SetInteger(u"rgbColorParam1", std::int32_t(param.rgbColorParam1));
    structure->SetReal(u"rZScale", param.rZScale);
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    if (reference)
        reference->SetReferent(structure, context);
    return context->PushResult(std::move(reference));
}

const char* SetParameter(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNStructure* structure = StructureArgument(arguments, 1, u"SpriteParam");
    if (!structure)
        return kWrongType;
    ESpriteParam param;
    // The record starts from the sprite's current parameters, so whatever ReadSpriteParam does not
    // take from the structure keeps its present value. The script's structure is read before the
    // lock is taken, and only the finished record is applied under it.
    self.GetParameter(&param);
    ReadSpriteParam(structure, &param, true);
    {
        ZUNFirstWindowNestedLock lock;
        self.SetParameter(param);
    }
    return PushInteger(context, 0);
}

const char* CopyParameters(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The argument is the source and this sprite is the target.
    ZUNSprite* other = SpriteArgument(arguments, 1);
    if (!other)
        return kWrongType;
    {
        ZUNFirstWindowNestedLock lock;
        self.CopyParameters(*other);
    }
    return PushInteger(context, 0);
}

// 0 when something was listed for redrawing, 1 when nothing was (detached or invisible).
const char* UpdateRect(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // A missing argument and one that is no Rect both give null here, and both lead to the call
    // with nullptr; unlike GetParameter, this handler has no wrong-type answer.
    ZUNStructure* given = StructureArgument(arguments, 1, u"Rect");
    RECT rectangle = given ? ReadRect(given, 0) : RECT{};
    bool listed = false;
    {
        ZUNFirstWindowNestedLock lock;
        // The pointer is to a local variable, good only for the length of this call.
        listed = self.UpdateRect(given ? &rectangle : nullptr);
    }
    return PushInteger(context, listed ? 0 : 1);
}

const char* Refresh(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The lock is taken only for a sprite that has a parent. A detached one hangs in no container
    // that could be drawing it, so it is refreshed without waiting for the window.
    if (self.GetParent()) {
        ZUNFirstWindowNestedLock lock;
        self.Refresh();
    } else {
        self.Refresh();
    }
    return PushInteger(context, 0);
}

const char* GetPriority(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    EWideString path;
    std::int32_t priority = 0;
    {
        ZUNFirstWindowNestedLock lock;
        ESpriteInterface* found = nullptr;
        if (const char* error = FindByPathArgument(self, arguments, 1, &path, &found))
            return error;
        // No sprite at the path leaves the answer at 0, the same as a real priority of 0.
        if (found)
            priority = found->GetPriority();
    }
    return PushInteger(context, priority);
}

const char* ChangePriority(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t priority = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 3))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&priority, arguments, 1, 0))
        return error;
    EWideString path;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 2, u""))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // Unlike SetTransparency, nothing is put in the child attribute hash here, even when the
        // path names a descendant.
        if (ESpriteInterface* found = self.FindSpriteByPath(path.GetBuffer(), true))
            found->ChangePriority(priority);
    }
    return PushInteger(context, 0);
}

// A child of another container is taken from there first, its old area redrawn: the
// parent's redraw of the area, not the child's own, so that what was drawn into the
// child's image stays. The sprite itself or one of its ancestors answers 1 and stays.
const char* AddSprite(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t priority = 0;
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    // The priority comes first and the child second, the order in which self.AddSprite takes them
    // too.
    if (const char* error = ZUNContextCore::GetIntegerArgument(&priority, arguments, 1, 0))
        return error;
    ZUNSprite* child = SpriteArgument(arguments, 2);
    if (!child)
        return kWrongType;
    {
        ZUNFirstWindowNestedLock lock;
        // A sprite under itself would be drawn without end.
        for (ESprite* above = &self; above; above = above->GetParent())
            if (above == static_cast<ESprite*>(child))
                return PushInteger(context, 1);
        // A child that is already under this sprite is not detached first; it goes straight to the
        // AddSprite call below, with the new priority.
        if (ESpriteServer* parent = child->GetParent(); parent && parent != &self) {
            // The answer is worked out once and kept, so that the lock and the unlock below always
            // go in pairs. The first script window is locked in addition to the nested lock when
            // the old parent is a script sprite.
            const bool scriptParent = parent->DynamicCast("ZUNSprite") != nullptr;
            if (scriptParent)
                LockFirstScriptWindow(INFINITE);
            // This must come before DetachSprite: the redraw is listed through the parent, and a
            // detached child has none. The qualified name calls the engine's version and passes by
            // the overrides in ZUNSprite and its subclasses.
            child->ESprite::UpdateRect(nullptr);
            parent->DetachSprite(child);
            if (scriptParent)
                UnlockFirstScriptWindow();
        }
        self.AddSprite(priority, child);
    }
    return PushInteger(context, 0);
}

const char* DetachSprite(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNSprite* child = SpriteArgument(arguments, 1);
    if (!child)
        return kWrongType;
    {
        ZUNFirstWindowNestedLock lock;
        // The handler does not look at whose child the sprite is, and it answers 0 whatever this
        // call finds.
        self.DetachSprite(child);
    }
    return PushInteger(context, 0);
}

const char* DetachAllSprite(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // The engine children are deleted, not just detached, and this is done while they are
        // still attached. The page name is cleared along with them, and DetachAllSprite then
        // unlinks the sprites that remain.
        self.DeleteEngineChildren();
        self.formPageName.FreeString();
        self.DetachAllSprite();
    }
    return PushInteger(context, 0);
}

} // namespace zunsprite
