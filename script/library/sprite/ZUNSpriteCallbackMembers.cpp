// The Sprite's members that install the script code it calls back: the hit-test and timer
// procedures and the mouse and key interface objects.
#include "script/library/sprite/ZUNSpriteHandlers.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"

namespace zunsprite {
namespace {

// An argument of the slot's script type fills the slot; a missing one or one of another
// type empties it. Not 0 when the object cannot be referred to as that type.
template <ZUNSpriteCallback slot>
const char* SetCallbackMember(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* object =
        ZUNContextCore::GetObjectArgument(arguments, 1, ZUNSprite::CallbackTypeName(slot));
    return PushInteger(context, self.SetCallback(slot, object, context));
}

} // namespace

const char* SetHitTestProcedure(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return SetCallbackMember<ZUNSpriteCallback::hitTest>(self, context, arguments);
}

const char* SetTimerProcedure(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return SetCallbackMember<ZUNSpriteCallback::timer>(self, context, arguments);
}

const char* SetMouseInterface(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return SetCallbackMember<ZUNSpriteCallback::mouse>(self, context, arguments);
}

const char* SetKeyInterface(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    return SetCallbackMember<ZUNSpriteCallback::key>(self, context, arguments);
}

} // namespace zunsprite
