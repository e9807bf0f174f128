// The Sprite's members for the process-wide animation flags, the frame animation of its
// image, its alpha mask, its blend degree and its tone filter.
#include "script/library/sprite/ZUNSpriteHandlers.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"

#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNToneFilter.h"

namespace zunsprite {
namespace {

// SetAlphaImage returns this when its first argument is no Resource; a non-null text returned by a
// member stands for its failure.
const char* const kNoResource = "引数に Resource オブジェクトが指定されていません。";

} // namespace

// flags := set | (flags & ~mask); with no arguments the flags are only read.
const char* ModifyAnimationFlags(ZUNSprite&, ZUNContextCore* context, EPtrArray* arguments) {
    // Zero for both changes nothing, which makes the call without arguments a pure read. With
    // flags 0x3, set 0x4 and mask 0x1 the result is 0x6.
    std::int32_t set = 0, mask = 0;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 3))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&set, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&mask, arguments, 2, 0))
        return error;
    // The mask goes first here, the reverse of the script's argument order. Clearing bit 0x2 makes
    // ZUNSprite::AdvanceTime take running activations straight to their end values.
    ChangeAnimationFlags(std::uint32_t(mask), std::uint32_t(set));
    return PushInteger(context, std::int32_t(GetAnimationFlags()));
}

// Answers 0 also when no animation is attached (the engine then does nothing).
const char* BeginAnimation(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    // Each entry is both the default and the place for the result, so an omitted argument keeps
    // it. A single argument of 2 changes only the first value passed on.
    std::int32_t values[5] = {1, 0, AnimationComputedEndTime, 0, AnimationWholeSequence};
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 6))
        return error;
    for (unsigned i = 0; i < 5; ++i)
        if (const char* error =
                ZUNContextCore::GetIntegerArgument(&values[i], arguments, i + 1, values[i]))
            return error;
    {
        // Taken only after every argument has converted, so a bad argument returns without
        // touching the sprite, and released before the result is pushed.
        ZUNFirstWindowNestedLock lock;
        self.BeginAnimation(values[0], values[1], values[2], values[3], values[4]);
    }
    return PushInteger(context, 0);
}

const char* EndAnimation(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.EndAnimation();
    return PushInteger(context, 0);
}

const char* IsDuringAnimation(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The loop count is asked only when an animation is attached; one that is attached but stopped
    // answers false.
    return PushTruth(context, self.GetAnimation() && self.GetLoopCount() != AnimationStopped);
}

// The mask: the Resource's current animation image, else a Sprite's own image; a Resource
// with neither clears the mask.
const char* SetAlphaImage(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t degree = 0;
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    ZUNResource* resource =
        DynamicCastToResource(ZUNContextCore::GetObjectArgument(arguments, 1, u"Resource"));
    if (!resource)
        return kNoResource;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&degree, arguments, 2, 0))
        return error;
    // A Resource without an inner object, or with one that is no DAVAnimation, yields null here
    // and falls through to the Sprite test.
    auto* animation =
        resource->resourceObject
            ? static_cast<DAVAnimation*>(resource->resourceObject->DynamicCast("DAVAnimation"))
            : nullptr;
    DAVImageInfo* mask = animation ? animation->GetImageInfo() : nullptr;
    // Also reached when the animation exists but has no current image.
    if (!mask)
        if (ZUNSprite* sprite = DynamicCastToSprite(resource))
            mask = sprite->GetImageInfo();
    int result = 0;
    {
        // One lock covers both the mask and the reference to its owner, so another thread holding
        // this lock does not find one changed without the other.
        ZUNFirstWindowNestedLock lock;
        result = self.AttachAlphaImage(mask, degree);
        // The reference names the Resource that supplies the mask, and is emptied together with
        // the mask when there is none.
        self.alphaImageRef.SetReferent(mask ? static_cast<ZUNObject*>(resource) : nullptr,
                                       mask ? context : nullptr);
    }
    return PushInteger(context, result);
}

const char* GetBlendDegree(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // During an activation this is the rounded degree last set by the tick, not the target.
    return PushInteger(context, self.GetSpriteTransparency());
}

const char* SetBlendDegree(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t transparency = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&transparency, arguments, 1, 0))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // The value is passed on without a range check here. While a blend curve is running, the
        // next tick replaces it with the curve's own degree.
        self.SetSpriteTransparency(transparency);
    }
    return PushInteger(context, 0);
}

// Without a ToneFilter the filter is detached.
const char* AttachToneFilter(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    // A null filter is not an error, unlike the missing Resource in SetAlphaImage; it is passed on
    // to detach the present one.
    ZUNToneFilter* filter =
        DynamicCastToToneFilter(ZUNContextCore::GetObjectArgument(arguments, 1, u"ToneFilter"));
    {
        ZUNFirstWindowNestedLock lock;
        self.AttachToneFilterObject(filter);
    }
    // The answer is 0 whether a filter was attached or removed.
    return PushInteger(context, 0);
}

} // namespace zunsprite
