// "ZUN_SPRITE_INTERFACE": the engine sprite and the activation of a script sprite as plain
// functions for plug-ins. The entries run on the caller's thread without argument checks and
// take no lock; the engine operations are the sprite's own virtual ones, so a derived
// class's override takes effect.
#include "script/library/sprite/ZUNSprite.h"

#include "display/EWindow.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/object/ZUNObjectInterface.h"
#include "sprite/EWindowSpriteInterface.h"

#include <cstring>
#include <vector>

namespace {

// The table pointer a plug-in passes back is the one way to reach the sprite, so it must be a
// table that belongs to a ZUNSprite. The entries use the result without a null test.
ZUNSprite* Owner(ZUN_SPRITE_INTERFACE* table) {
    return GetLibraryTableOwner<ZUNSprite>(table);
}

// Takes four consecutive integers in the order left, top, right, bottom: {10, 20, 110, 70} becomes
// a rectangle 100 wide and 50 high. GetRectangleEntry writes the same order.
RECT ToRect(const int32_t* edges) {
    return RECT{edges[0], edges[1], edges[2], edges[3]};
}

DAVImageInfo* GetImageInfoEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->GetImageInfo();
}

void* GetWindowHandleEntry(ZUN_SPRITE_INTERFACE* self) {
    // A sprite without a host, or a host without a window, gives null, so each step is tested
    // before the next.
    EWindowSpriteInterface* host = Owner(self)->GetWindowSpriteInterface();
    EWindow* window = host ? host->GetWindow() : nullptr;
    return window ? window->GetWindowHandle() : nullptr;
}

// Tries the source in two ways. A resource whose loaded object is a DAVAnimation is attached as an
// animation, and that call's result is returned. Otherwise a source sprite lends its current
// image. With a null source, or one that is neither, AttachImage receives null and the entry still
// returns 0.
int32_t AttachImageEntry(ZUN_SPRITE_INTERFACE* self, ZUN_OBJECT* source) {
    ZUNSprite* sprite = Owner(self);
    ZUNObject* object = source ? GetTableOwner(source) : nullptr;
    if (ZUNResource* resource = DynamicCastToResource(object)) {
        if (QORObject* loaded = resource->resourceObject)
            if (auto* animation = static_cast<DAVAnimation*>(loaded->DynamicCast("DAVAnimation")))
                return sprite->AttachAnimation(animation);
    }
    ZUNSprite* other = DynamicCastToSprite(object);
    sprite->AttachImage(other ? other->GetImageInfo() : nullptr);
    return 0;
}

int32_t DuplicateImageEntry(ZUN_SPRITE_INTERFACE* self, DAVImageInfo* image,
                            const int32_t* rectangle) {
    // Null is passed on as null rather than turned into an empty rectangle. The converted copy
    // lives on the stack for the duration of the call.
    if (rectangle) {
        const RECT edges = ToRect(rectangle);
        Owner(self)->DuplicateImage(image, &edges);
    } else {
        Owner(self)->DuplicateImage(image, nullptr);
    }
    return 0;
}

int32_t CreateImageEntry(ZUN_SPRITE_INTERFACE* self, int32_t format, int32_t width,
                         int32_t height) {
    // Grey images get 8 bits a pixel and every other format 32. The result is 0 on success and 1
    // on failure, the reverse of EnableDynamicModeEntry, which returns 1 when the sprite's call
    // reports true.
    const std::uint32_t bits = format == ImageKindGrey ? 8 : 32;
    return Owner(self)->CreateImage(std::uint32_t(format), width, height, bits, 0) ? 0 : 1;
}

int32_t ReleaseResourceEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->ReleaseResource();
}

void SetBackColorEntry(ZUN_SPRITE_INTERFACE* self, uint32_t colour, int32_t enabled) {
    Owner(self)->SetBackColor(colour, enabled != 0);
}

int32_t EnableDynamicModeEntry(ZUN_SPRITE_INTERFACE* self, int32_t enable) {
    return Owner(self)->EnableDynamicMode(enable != 0) ? 1 : 0;
}

DAVImageInfo* GetZBufferEntry(ZUN_SPRITE_INTERFACE* self) {
    // GetZBuffer is dereferenced untested; a missing buffer shows as null image info, which is
    // what CreateZBufferEntry tests for.
    return Owner(self)->GetZBuffer()->GetImageInfo();
}

int32_t CreateZBufferEntry(ZUN_SPRITE_INTERFACE* self) {
    Owner(self)->CreateZBuffer();
    // Success is judged by whether the buffer has image info after the call: 0 when it has, 1 when
    // not.
    return Owner(self)->GetZBuffer()->GetImageInfo() ? 0 : 1;
}

int32_t DeleteZBufferEntry(ZUN_SPRITE_INTERFACE* self) {
    Owner(self)->DeleteZBuffer();
    return 0;
}

const float* GetScreenPositionEntry(ZUN_SPRITE_INTERFACE* self) {
    // The qualified call takes ESpriteServer's own version even if a derived class overrides it.
    // The caller receives the address of the x component, not a copy made here.
    return &Owner(self)->ESpriteServer::GetScreenPosition()->x;
}

void SetScreenPositionEntry(ZUN_SPRITE_INTERFACE* self, const float* position) {
    // Reads three floats, x, y and z, so the caller's array must hold at least that many.
    Owner(self)->SetScreenPosition(Y3DFloatVector{position[0], position[1], position[2]});
}

uint32_t GetDrawFunctionFlagsEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->GetDrawFunctionFlags();
}

uint32_t GetRenderFunctionFlagsEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->GetRenderFunctionFlags();
}

void SetDrawFunctionFlagsEntry(ZUN_SPRITE_INTERFACE* self, uint32_t flags) {
    Owner(self)->SetDrawFunctionFlags(flags);
}

void SetRenderFunctionFlagsEntry(ZUN_SPRITE_INTERFACE* self, uint32_t flags) {
    Owner(self)->SetRenderFunctionFlags(flags);
}

ZUN_OBJECT* GetParentObjectEntry(ZUN_SPRITE_INTERFACE* self) {
    // A parent that is an engine sprite but no script sprite has no object table to hand out, so
    // it gives null just like no parent at all.
    auto* parent = dynamic_cast<ZUNSprite*>(Owner(self)->GetParent());
    return parent ? GetObjectTable(parent) : nullptr;
}

int32_t IsVisibleEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->IsVisible() ? 1 : 0;
}

int32_t SetVisibleEntry(ZUN_SPRITE_INTERFACE* self, int32_t visible) {
    Owner(self)->SetVisible(visible != 0);
    return 0;
}

void GetRectangleEntry(ZUN_SPRITE_INTERFACE* self, int32_t* rectangle) {
    // Starts at zero, so the caller reads defined numbers even if GetRectangle leaves the
    // structure untouched.
    RECT edges{};
    Owner(self)->GetRectangle(&edges);
    rectangle[0] = edges.left;
    rectangle[1] = edges.top;
    rectangle[2] = edges.right;
    rectangle[3] = edges.bottom;
}

void GetPositionEntry(ZUN_SPRITE_INTERFACE* self, int32_t* point) {
    const POINT position = Owner(self)->GetPosition();
    point[0] = position.x;
    point[1] = position.y;
}

int32_t MovePositionEntry(ZUN_SPRITE_INTERFACE* self, int32_t x, int32_t y) {
    Owner(self)->MovePosition(x, y);
    return 0;
}

uint32_t GetTransparencyEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->GetTransparency();
}

int32_t SetTransparencyEntry(ZUN_SPRITE_INTERFACE* self, uint32_t transparency) {
    Owner(self)->SetTransparency(transparency);
    return 0;
}

void GetParameterEntry(ZUN_SPRITE_INTERFACE* self, void* parameter) {
    // The caller's memory is untyped, so the record is filled locally and copied out as bytes. The
    // buffer must have room for sizeof(ESpriteParam).
    ESpriteParam record;
    Owner(self)->GetParameter(&record);
    std::memcpy(parameter, &record, sizeof record);
}

int32_t SetParameterEntry(ZUN_SPRITE_INTERFACE* self, const void* parameter) {
    // The whole record is replaced. To change one field, a caller reads the record with
    // GetParameterEntry, edits it and passes it back here.
    ESpriteParam record;
    std::memcpy(&record, parameter, sizeof record);
    Owner(self)->SetParameter(record);
    return 0;
}

int32_t UpdateRectEntry(ZUN_SPRITE_INTERFACE* self, const int32_t* rectangle) {
    // Null goes through as null. Otherwise UpdateRect gets a writable local copy, so whatever it
    // does to the rectangle stays out of the plug-in's array.
    if (!rectangle)
        return Owner(self)->UpdateRect(nullptr) ? 1 : 0;
    RECT copy = ToRect(rectangle);
    return Owner(self)->UpdateRect(&copy) ? 1 : 0;
}

int32_t RefreshEntry(ZUN_SPRITE_INTERFACE* self) {
    Owner(self)->Refresh();
    return 0;
}

int32_t GetPriorityEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->GetPriority();
}

void ChangePriorityEntry(ZUN_SPRITE_INTERFACE* self, int32_t priority) {
    Owner(self)->ChangePriority(priority);
}

int32_t AddSpriteEntry(ZUN_SPRITE_INTERFACE* self, int32_t priority,
                       ZUN_SPRITE_INTERFACE* child) {
    // Both arguments are interface tables, and the child's is resolved through Owner too, so it
    // must belong to a live ZUNSprite.
    Owner(self)->AddSprite(priority, Owner(child));
    return 0;
}

int32_t DetachSpriteEntry(ZUN_SPRITE_INTERFACE* self, ZUN_SPRITE_INTERFACE* child) {
    return Owner(self)->DetachSprite(Owner(child));
}

int32_t DetachAllSpriteEntry(ZUN_SPRITE_INTERFACE* self) {
    Owner(self)->DetachAllSprite();
    return 0;
}

// The sprite is unused because the flags are reached through free functions, not through an
// object. The entry takes the bits to set first and the mask second, while ChangeAnimationFlags
// takes them the other way round. The flags returned are those in force after the change.
uint32_t ModifyAnimationFlagsEntry(ZUN_SPRITE_INTERFACE*, uint32_t set, uint32_t mask) {
    ChangeAnimationFlags(mask, set);
    return GetAnimationFlags();
}

int32_t BeginAnimationEntry(ZUN_SPRITE_INTERFACE* self, int32_t loops, int32_t startFrame,
                            int32_t endTime, int32_t loopBackFrame, int32_t endFrame) {
    return Owner(self)->BeginAnimation(loops, startFrame, endTime, loopBackFrame, endFrame);
}

int32_t EndAnimationEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->EndAnimation();
}

int32_t IsDuringAnimationEntry(ZUN_SPRITE_INTERFACE* self) {
    ZUNSprite* sprite = Owner(self);
    // Playing means that an animation is attached and its loop count is not 0. A negative count
    // therefore counts as playing, and an attached animation with count 0 does not.
    return sprite->GetAnimation() && sprite->GetLoopCount() != 0 ? 1 : 0;
}

int32_t AttachAlphaImageEntry(ZUN_SPRITE_INTERFACE* self, DAVImageInfo* mask, int32_t degree) {
    Owner(self)->AttachAlphaImage(mask, degree);
    return 0;
}

int32_t GetSpriteTransparencyEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->GetSpriteTransparency();
}

int32_t SetSpriteTransparencyEntry(ZUN_SPRITE_INTERFACE* self, int32_t transparency) {
    return Owner(self)->SetSpriteTransparency(transparency);
}

int32_t SetBlendingEnvelopeEntry(ZUN_SPRITE_INTERFACE* self, const double* degrees,
                                 int32_t count) {
    // The range is copied into a vector because SetBlendCurve takes one by pointer. The array must
    // hold `count` doubles, and `count` must not be negative. The second curve is passed as null.
    const std::vector<double> copy(degrees, degrees + count);
    Owner(self)->SetBlendCurve(&copy, nullptr);
    return 0;
}

// The count is in points, not floats, so the array holds twice as many values: count 2 with {0, 0,
// 10, 5} gives the points (0, 0) and (10, 5). A negative count would turn into a huge vector size.
std::vector<ECurvePoint2D> Pairs(const float* values, int32_t count) {
    std::vector<ECurvePoint2D> pairs(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        pairs[std::size_t(i)] = ECurvePoint2D{values[2 * i], values[2 * i + 1]};
    return pairs;
}

int32_t SetMoveCurveEntry(ZUN_SPRITE_INTERFACE* self, const float* positions,
                          int32_t positionCount, const double* angles, int32_t angleCount,
                          const float* scales, int32_t scaleCount) {
    // The vectors are declared outside the tests so that they outlive them and their addresses
    // stay valid for the SetMoveCurveXY call. A null array is passed on as a null curve, which
    // differs from a non-null array with count 0: that gives a pointer to an empty vector.
    std::vector<ECurvePoint2D> movedTo, scaledBy;
    std::vector<double> turnedTo;
    if (positions)
        movedTo = Pairs(positions, positionCount);
    if (angles)
        turnedTo.assign(angles, angles + angleCount);
    if (scales)
        scaledBy = Pairs(scales, scaleCount);
    Owner(self)->SetMoveCurveXY(positions ? &movedTo : nullptr, angles ? &turnedTo : nullptr,
                                scales ? &scaledBy : nullptr);
    return 0;
}

int32_t BeginActivationEntry(ZUN_SPRITE_INTERFACE* self, const uint32_t* times, int32_t count,
                             int32_t mode) {
    // The times array must hold `count` entries. The third argument is null, as this entry offers
    // nothing for it.
    return Owner(self)->StartActivation(times, std::uint32_t(count), nullptr, mode);
}

int32_t FinishActivationEntry(ZUN_SPRITE_INTERFACE* self) {
    Owner(self)->FinishActivation();
    return 0;
}

int32_t CancelActivationEntry(ZUN_SPRITE_INTERFACE* self) {
    Owner(self)->CancelActivationRun();
    return 0;
}

int32_t IsActivationEntry(ZUN_SPRITE_INTERFACE* self) {
    return Owner(self)->IsActivationRunning() ? 1 : 0;
}

// The list is positional: each function lands in the slot declared at the same place in
// ZUN_SPRITE_INTERFACE. Many entries share a signature, such as IsVisibleEntry and
// IsDuringAnimationEntry, so swapping two of them compiles and sends plug-ins to the wrong
// function. An entry inserted in the middle shifts all that follow.
void FillSpriteInterface(ZUN_SPRITE_INTERFACE& table) {
    table = {&GetImageInfoEntry,          &GetWindowHandleEntry,
             &AttachImageEntry,           &DuplicateImageEntry,
             &CreateImageEntry,           &ReleaseResourceEntry,
             &SetBackColorEntry,          &EnableDynamicModeEntry,
             &GetZBufferEntry,            &CreateZBufferEntry,
             &DeleteZBufferEntry,         &GetScreenPositionEntry,
             &SetScreenPositionEntry,     &GetDrawFunctionFlagsEntry,
             &GetRenderFunctionFlagsEntry, &SetDrawFunctionFlagsEntry,
             &SetRenderFunctionFlagsEntry, &GetParentObjectEntry,
             &IsVisibleEntry,             &SetVisibleEntry,
             &GetRectangleEntry,          &GetPositionEntry,
             &MovePositionEntry,          &GetTransparencyEntry,
             &SetTransparencyEntry,       &GetParameterEntry,
             &SetParameterEntry,          &UpdateRectEntry,
             &RefreshEntry,               &GetPriorityEntry,
             &ChangePriorityEntry,        &AddSpriteEntry,
             &DetachSpriteEntry,          &DetachAllSpriteEntry,
             &ModifyAnimationFlagsEntry,  &BeginAnimationEntry,
             &EndAnimationEntry,          &IsDuringAnimationEntry,
             &AttachAlphaImageEntry,      &GetSpriteTransparencyEntry,
             &SetSpriteTransparencyEntry, &SetBlendingEnvelopeEntry,
             &SetMoveCurveEntry,          &BeginActivationEntry,
             &FinishActivationEntry,      &CancelActivationEntry,
             &IsActivationEntry};
}

} // namespace

void* ZUNSprite::GetInterface(const char16_t* name) {
    // A null from Get means that the name asked for is not this interface, and the question then
    // passes to the base class, so its interfaces stay reachable through a sprite.
    if (void* table = spriteInterface.Get(this, name, u"ZUN_SPRITE_INTERFACE",
                                           &FillSpriteInterface))
        return table;
    return ZUNObject::GetInterface(name);
}
