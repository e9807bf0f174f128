/* The native table of a script sprite, "ZUN_SPRITE_INTERFACE", as plug-ins written in C see
 * it: the engine sprite and its activation driven directly. Every entry takes the table
 * first; the owning sprite is the word before it. Another sprite is passed as its own table
 * of this kind, another object as its ZUN_OBJECT table. No entry takes a lock: the caller
 * holds the sprite tree's lock where it needs one. Rectangles are four 32-bit integers
 * {left, top, right, bottom}, points two {x, y}. */
#ifndef ZUN_SPRITE_INTERFACE_H
#define ZUN_SPRITE_INTERFACE_H

#include "script/runtime/object/ZUNPluginInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DAVImageInfo DAVImageInfo;

#ifndef __cplusplus
/* An image record as entries hand it over: row 0 at Pixels, Pitch bytes from one row to the
 * next. */
struct DAVImageInfo {
    uint32_t InfoSize;
    uint32_t Format;
    uint32_t Reserved;
    uint8_t* Pixels;
    uint32_t* Palette;
    uint32_t PaletteEntries;
    int32_t Width;
    int32_t Height;
    uint32_t BitsPerPixel;
    int32_t Pitch;
    int32_t ImageSize;
    uint32_t KeyColor;
};
#endif
typedef struct ZUN_SPRITE_INTERFACE ZUN_SPRITE_INTERFACE;

struct ZUN_SPRITE_INTERFACE {
    /* The sprite's own image, null when it has none. */
    DAVImageInfo* (*GetImageInfo)(ZUN_SPRITE_INTERFACE* self);
    /* The native window showing the sprite's tree, null when none does. */
    void* (*GetWindowHandle)(ZUN_SPRITE_INTERFACE* self);
    /* A Resource's animation, another Sprite's image, or nothing else (the image goes). */
    int32_t (*AttachImage)(ZUN_SPRITE_INTERFACE* self, ZUN_OBJECT* source);
    /* A copy of the rectangle of the image (null: all of it). */
    int32_t (*DuplicateImage)(ZUN_SPRITE_INTERFACE* self, DAVImageInfo* image,
                              const int32_t* rectangle);
    /* 8 bits a pixel for format 2, 32 for any other; 1 when no image is made. */
    int32_t (*CreateImage)(ZUN_SPRITE_INTERFACE* self, int32_t format, int32_t width,
                           int32_t height);
    int32_t (*ReleaseResource)(ZUN_SPRITE_INTERFACE* self);
    void (*SetBackColor)(ZUN_SPRITE_INTERFACE* self, uint32_t colour, int32_t enabled);
    /* The previous mode in the low byte. */
    int32_t (*EnableDynamicMode)(ZUN_SPRITE_INTERFACE* self, int32_t enable);
    DAVImageInfo* (*GetZBuffer)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*CreateZBuffer)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*DeleteZBuffer)(ZUN_SPRITE_INTERFACE* self);
    /* Three floats, owned by the sprite. */
    const float* (*GetScreenPosition)(ZUN_SPRITE_INTERFACE* self);
    void (*SetScreenPosition)(ZUN_SPRITE_INTERFACE* self, const float* position);
    uint32_t (*GetDrawFunctionFlags)(ZUN_SPRITE_INTERFACE* self);
    uint32_t (*GetRenderFunctionFlags)(ZUN_SPRITE_INTERFACE* self);
    void (*SetDrawFunctionFlags)(ZUN_SPRITE_INTERFACE* self, uint32_t flags);
    void (*SetRenderFunctionFlags)(ZUN_SPRITE_INTERFACE* self, uint32_t flags);
    /* The script sprite the sprite stands in, null under anything else. */
    ZUN_OBJECT* (*GetParentObject)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*IsVisible)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*SetVisible)(ZUN_SPRITE_INTERFACE* self, int32_t visible);
    void (*GetRectangle)(ZUN_SPRITE_INTERFACE* self, int32_t* rectangle);
    void (*GetPosition)(ZUN_SPRITE_INTERFACE* self, int32_t* point);
    int32_t (*MovePosition)(ZUN_SPRITE_INTERFACE* self, int32_t x, int32_t y);
    /* The engine's transparency, which an alpha mask leaves opaque while it acts. */
    uint32_t (*GetTransparency)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*SetTransparency)(ZUN_SPRITE_INTERFACE* self, uint32_t transparency);
    /* The 60-byte draw parameter record. */
    void (*GetParameter)(ZUN_SPRITE_INTERFACE* self, void* parameter);
    int32_t (*SetParameter)(ZUN_SPRITE_INTERFACE* self, const void* parameter);
    /* Null redraws the whole sprite. */
    int32_t (*UpdateRect)(ZUN_SPRITE_INTERFACE* self, const int32_t* rectangle);
    int32_t (*Refresh)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*GetPriority)(ZUN_SPRITE_INTERFACE* self);
    void (*ChangePriority)(ZUN_SPRITE_INTERFACE* self, int32_t priority);
    int32_t (*AddSprite)(ZUN_SPRITE_INTERFACE* self, int32_t priority,
                         ZUN_SPRITE_INTERFACE* child);
    int32_t (*DetachSprite)(ZUN_SPRITE_INTERFACE* self, ZUN_SPRITE_INTERFACE* child);
    int32_t (*DetachAllSprite)(ZUN_SPRITE_INTERFACE* self);
    /* The process's animation flags after set | (flags & ~mask). */
    uint32_t (*ModifyAnimationFlags)(ZUN_SPRITE_INTERFACE* self, uint32_t set, uint32_t mask);
    int32_t (*BeginAnimation)(ZUN_SPRITE_INTERFACE* self, int32_t loops, int32_t startFrame,
                              int32_t endTime, int32_t loopBackFrame, int32_t endFrame);
    int32_t (*EndAnimation)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*IsDuringAnimation)(ZUN_SPRITE_INTERFACE* self);
    /* The mask (null removes it) and its degree. */
    int32_t (*AttachAlphaImage)(ZUN_SPRITE_INTERFACE* self, DAVImageInfo* mask, int32_t degree);
    /* The sprite's kept transparency, which runs the mask like a wipe. */
    int32_t (*GetSpriteTransparency)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*SetSpriteTransparency)(ZUN_SPRITE_INTERFACE* self, int32_t transparency);
    /* The degree curve; the colour curve stays. The values are copied. */
    int32_t (*SetBlendingEnvelope)(ZUN_SPRITE_INTERFACE* self, const double* degrees,
                                   int32_t count);
    /* Positions and scales are pairs of floats, angles doubles; a null array keeps that
     * curve. The values are copied. */
    int32_t (*SetMoveCurve)(ZUN_SPRITE_INTERFACE* self, const float* positions,
                            int32_t positionCount, const double* angles, int32_t angleCount,
                            const float* scales, int32_t scaleCount);
    /* Segment times in ms; mode 0 once, 1 repeat, 2 back and forth. */
    int32_t (*BeginActivation)(ZUN_SPRITE_INTERFACE* self, const uint32_t* times, int32_t count,
                               int32_t mode);
    int32_t (*FinishActivation)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*CancelActivation)(ZUN_SPRITE_INTERFACE* self);
    int32_t (*IsActivation)(ZUN_SPRITE_INTERFACE* self);
};

#ifdef __cplusplus
}
#endif

#endif
