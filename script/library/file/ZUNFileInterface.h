/* The native table of a script File, "ZUN_FILE_INTERFACE", as plug-ins written in C see it.
 * Every entry takes the table first; the owning File is the word before it. A host is a
 * context's plug-in host table (null for none); objects travel as their ZUN_OBJECT tables.
 * Results are 0 for success and 1 for failure unless said otherwise. */
#ifndef ZUN_FILE_INTERFACE_H
#define ZUN_FILE_INTERFACE_H

#include "script/runtime/object/ZUNPluginInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUN_FILE_INTERFACE ZUN_FILE_INTERFACE;

struct ZUN_FILE_INTERFACE {
    /* With a host the name opens through its context (its confinement). */
    int32_t (*Open)(ZUN_FILE_INTERFACE* self, const char16_t* name, int32_t flags,
                    ZUNPluginHostTable* host);
    int32_t (*Close)(ZUN_FILE_INTERFACE* self);
    int32_t (*SetCharacterEncoding)(ZUN_FILE_INTERFACE* self, const char* name);
    /* Null for UTF-16. */
    const char* (*GetCharacterEncoding)(ZUN_FILE_INTERFACE* self);
    int64_t (*GetLength)(ZUN_FILE_INTERFACE* self);
    int64_t (*GetPosition)(ZUN_FILE_INTERFACE* self);
    /* origin 0 the start, 1 the position, 2 the end; the new position. */
    int64_t (*Seek)(ZUN_FILE_INTERFACE* self, int32_t offset, int32_t origin);
    int32_t (*IsEndOfFile)(ZUN_FILE_INTERFACE* self);
    void (*SetEndOfFile)(ZUN_FILE_INTERFACE* self);
    int32_t (*ReadText)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* destination);
    /* Bytes written or read. */
    int64_t (*WriteText)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* source);
    int64_t (*Read)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* object, int64_t size);
    int64_t (*Write)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* object, int64_t size);
    /* On success *out is the loaded object's table (0 for none), the plug-in's to release. */
    int32_t (*LoadContextTitle)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT** out,
                                ZUNPluginHostTable* host);
    int32_t (*LoadObject)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT** out, ZUNPluginHostTable* host);
    int32_t (*LoadContext)(ZUN_FILE_INTERFACE* self, ZUNPluginHostTable* host);
    int32_t (*SaveThumbnailImage)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* sprite, int32_t width,
                                  int32_t height);
    int32_t (*SaveObject)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* object, ZUN_OBJECT* title,
                          ZUNPluginHostTable* host);
    int32_t (*SaveContext)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* title,
                           ZUNPluginHostTable* host);
    int32_t (*DumpObject)(ZUN_FILE_INTERFACE* self, ZUN_OBJECT* object, ZUNPluginHostTable* host);
    int32_t (*DumpContext)(ZUN_FILE_INTERFACE* self, ZUNPluginHostTable* host);
    /* A stream over the File's current file, which it does not own (release it through its
     * Release); null while the File is closed. */
    ZUNPluginStream* (*GetFileStream)(ZUN_FILE_INTERFACE* self);
};

#ifdef __cplusplus
}
#endif

#endif
