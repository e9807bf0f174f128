/* The native table of a script Resource, "ZUN_RESOURCE_INTERFACE", as plug-ins written in C
 * see it. Every entry takes the table first; the owning resource is the word before it. A
 * host is a context's plug-in host table (files open through that context; null for none);
 * a resource table is another resource's table of this kind. */
#ifndef ZUN_RESOURCE_INTERFACE_H
#define ZUN_RESOURCE_INTERFACE_H

#include "script/runtime/object/ZUNPluginInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUN_RESOURCE_INTERFACE ZUN_RESOURCE_INTERFACE;

struct ZUN_RESOURCE_INTERFACE {
    int32_t (*LoadImage)(ZUN_RESOURCE_INTERFACE* self, const char16_t* name,
                         ZUNPluginHostTable* host);
    int32_t (*LoadSound)(ZUN_RESOURCE_INTERFACE* self, const char16_t* name, int32_t threshold,
                         ZUNPluginHostTable* host);
    int32_t (*LoadMidi)(ZUN_RESOURCE_INTERFACE* self, const char16_t* name,
                        ZUNPluginHostTable* host);
    int32_t (*AttachSound)(ZUN_RESOURCE_INTERFACE* self, ZUN_RESOURCE_INTERFACE* other);
    int32_t (*Release)(ZUN_RESOURCE_INTERFACE* self);
    int32_t (*PlayRange)(ZUN_RESOURCE_INTERFACE* self, int32_t from, int32_t to, int32_t loop,
                         int32_t rewind, int32_t group);
    /* A running envelope keeps running. */
    int32_t (*Stop)(ZUN_RESOURCE_INTERFACE* self);
    int32_t (*Pause)(ZUN_RESOURCE_INTERFACE* self);
    int32_t (*Restart)(ZUN_RESOURCE_INTERFACE* self);
    int32_t (*GetVolume)(ZUN_RESOURCE_INTERFACE* self, float* left, float* right);
    int32_t (*SetVolume)(ZUN_RESOURCE_INTERFACE* self, float left, float right);
    int32_t (*IsPlaying)(ZUN_RESOURCE_INTERFACE* self);
    int32_t (*SetEnvelope)(ZUN_RESOURCE_INTERFACE* self, float left0, float right0, float left1,
                           float right1, float left2, float right2, float left3, float right3,
                           int32_t duration);
    void (*CancelEnvelope)(ZUN_RESOURCE_INTERFACE* self);
    int32_t (*IsEnvelopePending)(ZUN_RESOURCE_INTERFACE* self);
    float (*GetTotalVolume)(ZUN_RESOURCE_INTERFACE* self, int32_t index);
    int32_t (*SetTotalVolume)(ZUN_RESOURCE_INTERFACE* self, int32_t index, float volume);
    /* The resource owns the object from then on. */
    int32_t (*SetResourceObject)(ZUN_RESOURCE_INTERFACE* self, void* object, int32_t kind,
                                 const char16_t* name);
    /* The loaded image, sound or MIDI object itself. */
    void* (*GetResourceObject)(ZUN_RESOURCE_INTERFACE* self);
};

#ifdef __cplusplus
}
#endif

#endif
