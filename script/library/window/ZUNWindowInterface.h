/* The native table of a script Window, "ZUN_WINDOW_INTERFACE", as plug-ins written in C see
 * it. Every entry takes the table first; the owning window is the word before it. The
 * entries run on the calling thread (entry CallOnWindowThread excepted), without argument
 * checks. */
#ifndef ZUN_WINDOW_INTERFACE_H
#define ZUN_WINDOW_INTERFACE_H

#include "script/runtime/object/ZUNPluginInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUN_WINDOW_INTERFACE ZUN_WINDOW_INTERFACE;

/* A queued command: the two strings are String objects' tables made for the caller, who
 * releases them (GetCommand releases those the record held before). */
typedef struct ZUN_WINDOW_COMMAND {
    ZUN_OBJECT* id;
    ZUN_OBJECT* fullID;
    int32_t notification;
    int32_t parameter;
} ZUN_WINDOW_COMMAND;

struct ZUN_WINDOW_INTERFACE {
    /* The native window, null when not open. */
    void* (*GetWindowHandle)(ZUN_WINDOW_INTERFACE* self);
    int32_t (*CreateDisplay)(ZUN_WINDOW_INTERFACE* self, const char* title, int32_t flags,
                             int32_t width, int32_t height, int32_t bitsPerPixel,
                             int32_t refreshRate);
    int32_t (*CloseDisplay)(ZUN_WINDOW_INTERFACE* self);
    int32_t (*GetOptionalFuncFlag)(ZUN_WINDOW_INTERFACE* self);
    void (*SetOptionalFuncFlag)(ZUN_WINDOW_INTERFACE* self, int32_t flags);
    /* 1 when not open. */
    int32_t (*ChangeCooperationLevel)(ZUN_WINDOW_INTERFACE* self, int32_t flags);
    int32_t (*ChangeDisplaySize)(ZUN_WINDOW_INTERFACE* self, int32_t width, int32_t height,
                                 int32_t bitsPerPixel, int32_t refreshRate);
    /* size[0] width, size[1] height; 0 and 0 when not open. */
    void (*GetDisplaySize)(ZUN_WINDOW_INTERFACE* self, int32_t* size);
    void (*UpdateWindow)(ZUN_WINDOW_INTERFACE* self);
    int32_t (*IsWindowActive)(ZUN_WINDOW_INTERFACE* self);
    void (*EnableCommandQueue)(ZUN_WINDOW_INTERFACE* self, int32_t enable);
    void (*FlushCommandQueue)(ZUN_WINDOW_INTERFACE* self, int32_t enable);
    /* 0 taken, 4 none came, 1 not open. */
    int32_t (*GetCommand)(ZUN_WINDOW_INTERFACE* self, ZUN_WINDOW_COMMAND* command, int32_t timeout,
                          int32_t remove);
    void (*QueueCommand)(ZUN_WINDOW_INTERFACE* self, const char16_t* fullID, int32_t notification,
                         int32_t parameter);
    void (*CallMouseMove)(ZUN_WINDOW_INTERFACE* self);
    int32_t (*Lock)(ZUN_WINDOW_INTERFACE* self, int32_t timeout);
    int32_t (*Unlock)(ZUN_WINDOW_INTERFACE* self);
    int32_t (*SyncTimePaint)(ZUN_WINDOW_INTERFACE* self, int32_t timeout);
    void (*AsyncTimePaint)(ZUN_WINDOW_INTERFACE* self);
    /* Takes effect at the next mouse move. */
    void (*ShowCursor)(ZUN_WINDOW_INTERFACE* self, int32_t show);
    int32_t (*IsCursorShown)(ZUN_WINDOW_INTERFACE* self);
    int32_t (*CallOnWindowThread)(ZUN_WINDOW_INTERFACE* self, int32_t (*function)(void* data),
                                  void* data, int32_t* result, int32_t asynchronous);
};

#ifdef __cplusplus
}
#endif

#endif
