/* The native table of a script InputFilter, "ZUN_INPUT_FILTER_INTERFACE", as plug-ins written
 * in C see it. Every entry takes the table first; the owning filter is the word before it. A
 * host is a context's plug-in host table (files open through that context; null for none). */
#ifndef ZUN_INPUT_FILTER_INTERFACE_H
#define ZUN_INPUT_FILTER_INTERFACE_H

#include "script/runtime/object/ZUNPluginInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUN_INPUT_FILTER_INTERFACE ZUN_INPUT_FILTER_INTERFACE;

/* An input event's numbers; the command text does not cross. */
typedef struct ZUN_INPUT_EVENT {
    int32_t kind;
    int32_t device;
    int32_t key;
} ZUN_INPUT_EVENT;

struct ZUN_INPUT_FILTER_INTERFACE {
    /* Settings from a description file: 0, or 1 with the settings as they were. */
    int32_t (*LoadSettings)(ZUN_INPUT_FILTER_INTERFACE* self, const char16_t* name,
                            ZUNPluginHostTable* host);
    int32_t (*DeleteAllFilters)(ZUN_INPUT_FILTER_INTERFACE* self);
    /* Opens on a script Window given by its object table (through its sprite host when mode
     * is non-zero); 1 when the object is no Window. A window not yet open takes the filter
     * when it opens. */
    int32_t (*OpenFilter)(ZUN_INPUT_FILTER_INTERFACE* self, int32_t mode, ZUN_OBJECT* window);
    int32_t (*CloseFilter)(ZUN_INPUT_FILTER_INTERFACE* self);
    /* 0 with the event's numbers, or 1 when none came within the time-out. Window messages
     * for the calling thread are let through while it waits. */
    int32_t (*GetInputEvent)(ZUN_INPUT_FILTER_INTERFACE* self, ZUN_INPUT_EVENT* event,
                             int32_t timeout);
    int32_t (*FlushInputQueue)(ZUN_INPUT_FILTER_INTERFACE* self, int32_t limit);
    int32_t (*GetCapturedJoyStick)(ZUN_INPUT_FILTER_INTERFACE* self);
    int32_t (*GetStickPosition)(ZUN_INPUT_FILTER_INTERFACE* self, float* position,
                                int32_t joystick);
    int32_t (*IsJoyButtonPushing)(ZUN_INPUT_FILTER_INTERFACE* self, int32_t joystick,
                                  int32_t button);
    int32_t (*GetJoyButtonPushed)(ZUN_INPUT_FILTER_INTERFACE* self, int32_t joystick,
                                  int32_t button);
    int32_t (*FlushJoyButtonPushed)(ZUN_INPUT_FILTER_INTERFACE* self, int32_t joystick,
                                    int32_t button);
    /* The cursor in the client coordinates of the filter's window (screen coordinates when it
     * has none). */
    void (*GetCursorPos)(ZUN_INPUT_FILTER_INTERFACE* self, int32_t* point);
    /* Non-zero when the cursor moved. */
    int32_t (*MoveCursorPos)(ZUN_INPUT_FILTER_INTERFACE* self, int32_t x, int32_t y);
};

#ifdef __cplusplus
}
#endif

#endif
