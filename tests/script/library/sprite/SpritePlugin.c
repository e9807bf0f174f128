/* A plug-in written in C against the shipped headers, for the Sprite tests: it drives a
 * script sprite through its native table and reports what each entry answered. */
#include "script/library/sprite/ZUNSpriteInterface.h"

#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* What SpritePluginDrive reports, one word each. */
enum {
    kSameTable,      /* asking in lower case, and twice, gives the same table */
    kGreyMade,       /* CreateImage(2, 8, 4) */
    kGreyBits,       /* ... and its bits a pixel */
    kColourMade,     /* CreateImage(1, 6, 5) */
    kColourBits,
    kRefused,        /* CreateImage of a size the engine refuses */
    kSoundAttached,  /* AttachImage of a Resource holding a sound */
    kSoundNoImage,   /* ... leaves no image */
    kSpriteAttached, /* AttachImage of another Sprite */
    kSpriteImage,    /* ... shows that sprite's image */
    kNoParent,       /* GetParentObject of a sprite standing nowhere */
    kAdded,          /* AddSprite(7, child) */
    kParentIsOwner,  /* the child's parent object is this sprite's */
    kPriority,       /* the child's priority */
    kDetached,       /* DetachSprite(child) */
    kDetachedTwice,  /* ... again */
    kMoved,          /* MovePosition(3, 4), then GetPosition */
    kMovedX,
    kMovedY,
    kParameterBack,  /* the draw parameters read and written back */
    kDynamicBefore,  /* EnableDynamicMode(1), then (0): the previous modes */
    kDynamicAfter,
    kZBuffer,        /* CreateZBuffer, then GetZBuffer is there */
    kZBufferGone,    /* DeleteZBuffer, then it is not */
    kScreenZ,        /* SetScreenPosition, then GetScreenPosition's z */
    kDrawFlags,      /* SetDrawFunctionFlags, then Get */
    kRenderFlags,
    kMaskedEngine,   /* under a mask: the engine's transparency */
    kMaskedKept,     /* ... and the kept one */
    kRunning,        /* BeginActivation({100}, 1, 0), then IsActivation */
    kFinished,       /* FinishActivation, then IsActivation */
    kScaleOnly,      /* SetMoveCurve with scales only */
    kEnvelope,       /* SetBlendingEnvelope */
    kResultCount
};

EXPORT int SpritePluginResultCount(void) {
    return kResultCount;
}

static ZUN_SPRITE_INTERFACE* TableOf(ZUN_OBJECT* object) {
    return (ZUN_SPRITE_INTERFACE*)object->GetInterface(object, u"ZUN_SPRITE_INTERFACE");
}

/* sprite and child are script sprites, sound a Resource holding a sound, mask an 8-bit
 * image. The sprite ends with the mask attached and the scale curve of two points. */
EXPORT void SpritePluginDrive(ZUN_OBJECT* sprite, ZUN_OBJECT* child, ZUN_OBJECT* sound,
                              DAVImageInfo* mask, int32_t* results) {
    ZUN_SPRITE_INTERFACE* self = TableOf(sprite);
    ZUN_SPRITE_INTERFACE* other = TableOf(child);
    unsigned char parameter[60];
    int32_t point[2] = {0, 0};
    float screen[3] = {1.0f, 2.0f, 3.0f};
    const float scales[4] = {1.0f, 1.0f, 2.0f, 0.5f};
    const double degrees[2] = {0.0, 256.0};
    const uint32_t times[1] = {100};
    DAVImageInfo* image;

    results[kSameTable] =
        self && sprite->GetInterface(sprite, u"zun_sprite_interface") == (void*)self &&
        TableOf(sprite) == self;
    if (!self || !other)
        return;
    results[kGreyMade] = self->CreateImage(self, 2, 8, 4);
    image = self->GetImageInfo(self);
    results[kGreyBits] = image ? (int32_t)image->BitsPerPixel : -1;
    results[kColourMade] = self->CreateImage(self, 1, 6, 5);
    image = self->GetImageInfo(self);
    results[kColourBits] = image ? (int32_t)image->BitsPerPixel : -1;
    results[kRefused] = self->CreateImage(self, 1, 1 << 20, 1 << 20);

    results[kSoundAttached] = self->AttachImage(self, sound);
    results[kSoundNoImage] = self->GetImageInfo(self) == 0;
    results[kSpriteAttached] = self->AttachImage(self, child);
    results[kSpriteImage] =
        self->GetImageInfo(self) != 0 && self->GetImageInfo(self) == other->GetImageInfo(other);

    results[kNoParent] = other->GetParentObject(other) == 0;
    results[kAdded] = self->AddSprite(self, 7, other);
    results[kParentIsOwner] = other->GetParentObject(other) == sprite;
    results[kPriority] = other->GetPriority(other);
    results[kDetached] = self->DetachSprite(self, other);
    results[kDetachedTwice] = self->DetachSprite(self, other);

    results[kMoved] = self->MovePosition(self, 3, 4);
    self->GetPosition(self, point);
    results[kMovedX] = point[0];
    results[kMovedY] = point[1];
    self->GetParameter(self, parameter);
    results[kParameterBack] = self->SetParameter(self, parameter);

    results[kDynamicBefore] = self->EnableDynamicMode(self, 1) & 0xFF;
    results[kDynamicAfter] = self->EnableDynamicMode(self, 0) & 0xFF;
    results[kZBuffer] = self->CreateZBuffer(self) == 0 && self->GetZBuffer(self) != 0;
    self->DeleteZBuffer(self);
    results[kZBufferGone] = self->GetZBuffer(self) == 0;
    self->SetScreenPosition(self, screen);
    results[kScreenZ] = (int32_t)self->GetScreenPosition(self)[2];
    self->SetDrawFunctionFlags(self, 0x21);
    self->SetRenderFunctionFlags(self, 0x42);
    results[kDrawFlags] = (int32_t)self->GetDrawFunctionFlags(self);
    results[kRenderFlags] = (int32_t)self->GetRenderFunctionFlags(self);

    self->CreateImage(self, 1, 6, 5);
    self->AttachAlphaImage(self, mask, 128);
    self->SetSpriteTransparency(self, 100);
    results[kMaskedEngine] = (int32_t)self->GetTransparency(self);
    results[kMaskedKept] = self->GetSpriteTransparency(self);

    self->BeginActivation(self, times, 1, 0);
    results[kRunning] = self->IsActivation(self);
    self->FinishActivation(self);
    results[kFinished] = self->IsActivation(self);
    results[kScaleOnly] = self->SetMoveCurve(self, 0, 0, 0, 0, scales, 2);
    results[kEnvelope] = self->SetBlendingEnvelope(self, degrees, 2);
}

/* The parent object entry of the sprite. */
EXPORT ZUN_OBJECT* SpritePluginParent(ZUN_OBJECT* sprite) {
    ZUN_SPRITE_INTERFACE* self = TableOf(sprite);
    return self->GetParentObject(self);
}

/* The image record entry of any sprite kind's table. */
EXPORT DAVImageInfo* SpritePluginImage(ZUN_OBJECT* sprite) {
    ZUN_SPRITE_INTERFACE* self = TableOf(sprite);
    return self ? self->GetImageInfo(self) : 0;
}
