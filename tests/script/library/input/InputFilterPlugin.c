/* A plug-in written in C against the shipped headers, for the InputFilter tests: it opens a
 * script InputFilter on a Window through the filter's native table and takes events from it. */
#include "script/library/input/ZUNInputFilterInterface.h"

#define EXPORT __attribute__((visibility("default")))

/* What InputFilterPluginOpen reports, one word each. */
enum {
    kSameTable,     /* asking in lower case gives the same table */
    kNotAWindow,    /* OpenFilter with an object that is no Window */
    kOpened,        /* OpenFilter on the window */
    kFlushed,       /* FlushInputQueue(3) */
    kNothingQueued, /* GetInputEvent with a time-out of 0 on an empty queue */
    kUntouched,     /* ... left the record as it was */
    kResultCount
};

EXPORT int InputFilterPluginResultCount(void) {
    return kResultCount;
}

static ZUN_INPUT_FILTER_INTERFACE* TableOf(ZUN_OBJECT* filter) {
    return (ZUN_INPUT_FILTER_INTERFACE*)filter->GetInterface(filter,
                                                             u"ZUN_INPUT_FILTER_INTERFACE");
}

EXPORT void InputFilterPluginOpen(ZUN_OBJECT* filter, ZUN_OBJECT* window, ZUN_OBJECT* other,
                                  int32_t* results) {
    ZUN_INPUT_FILTER_INTERFACE* table = TableOf(filter);
    ZUN_INPUT_EVENT event = {-5, -5, -5};
    results[kSameTable] =
        table && filter->GetInterface(filter, u"zun_input_filter_interface") == (void*)table;
    if (!table)
        return;
    results[kNotAWindow] = table->OpenFilter(table, 0, other);
    results[kOpened] = table->OpenFilter(table, 0, window);
    results[kFlushed] = table->FlushInputQueue(table, 3);
    results[kNothingQueued] = table->GetInputEvent(table, &event, 0);
    results[kUntouched] = event.kind == -5 && event.device == -5 && event.key == -5;
}

/* The next event's numbers in event; the entry's answer. */
EXPORT int32_t InputFilterPluginTake(ZUN_OBJECT* filter, int32_t timeout, int32_t* event) {
    ZUN_INPUT_FILTER_INTERFACE* table = TableOf(filter);
    ZUN_INPUT_EVENT taken = {-1, -1, -1};
    const int32_t result = table->GetInputEvent(table, &taken, timeout);
    event[0] = taken.kind;
    event[1] = taken.device;
    event[2] = taken.key;
    return result;
}

/* Moves the cursor to (x, y) of the window and reads it back into point. */
EXPORT int32_t InputFilterPluginCursor(ZUN_OBJECT* filter, int32_t x, int32_t y,
                                       int32_t* point) {
    ZUN_INPUT_FILTER_INTERFACE* table = TableOf(filter);
    const int32_t moved = table->MoveCursorPos(table, x, y);
    table->GetCursorPos(table, point);
    return moved;
}

EXPORT int32_t InputFilterPluginClose(ZUN_OBJECT* filter) {
    ZUN_INPUT_FILTER_INTERFACE* table = TableOf(filter);
    return table->CloseFilter(table);
}
