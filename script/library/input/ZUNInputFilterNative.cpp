// "ZUN_INPUT_FILTER_INTERFACE": the filter's operations as plain functions for plug-ins. The
// entries run on the caller's thread without argument checks.
#include "script/library/input/ZUNInputFilter.h"

#include "display/EWindow.h"
#include "host/user.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/object/ZUNObjectInterface.h"

namespace {

// The pointer must be a table that GetInterface below handed out, since the filter is found from
// the table's own address.
ZUNInputFilter* Owner(ZUN_INPUT_FILTER_INTERFACE* table) {
    return GetLibraryTableOwner<ZUNInputFilter>(table);
}

int32_t LoadSettingsEntry(ZUN_INPUT_FILTER_INTERFACE* self, const char16_t* name,
                          ZUNPluginHostTable* host) {
    return Owner(self)->LoadSettingsByName(name, GetHostTableContext(host));
}

int32_t DeleteAllFiltersEntry(ZUN_INPUT_FILTER_INTERFACE* self) {
    Owner(self)->DeleteAllFilters();
    return 0;
}

// Mode is tested only for zero, and its values are not the ZUN_FILTER constants: 1 gives
// ZUN_FILTER_ON_HOST here, although ZUN_FILTER_ON_WINDOW is 1. A null window never reaches
// GetTableOwner.
int32_t OpenFilterEntry(ZUN_INPUT_FILTER_INTERFACE* self, int32_t mode, ZUN_OBJECT* window) {
    ZUNWindow* target = DynamicCastToWindow(window ? GetTableOwner(window) : nullptr);
    if (!target)
        return 1;
    return Owner(self)->OpenOn(target, mode != 0 ? ZUN_FILTER_ON_HOST : ZUN_FILTER_ON_WINDOW);
}

// Needs no script context, unlike CloseOnWindow, so windowReference is left as it is, just as
// OpenFilterEntry leaves it.
int32_t CloseFilterEntry(ZUN_INPUT_FILTER_INTERFACE* self) {
    return Owner(self)->CloseKeepingReference();
}

// The event is received in a local, so out is untouched when the result is 1. A negative time-out
// wraps: -1 is passed on as 4294967295.
int32_t GetInputEventEntry(ZUN_INPUT_FILTER_INTERFACE* self, ZUN_INPUT_EVENT* out,
                           int32_t timeout) {
    EInputEvent event;
    if (Owner(self)->GetInputEvent(&event, unsigned(timeout), true) != 0)
        return 1;
    out->kind = event.Device;
    out->device = event.DeviceNumber;
    out->key = event.KeyNumber;
    return 0;
}

int32_t FlushInputQueueEntry(ZUN_INPUT_FILTER_INTERFACE* self, int32_t limit) {
    return Owner(self)->FlushInputQueue(unsigned(limit));
}

int32_t GetCapturedJoyStickEntry(ZUN_INPUT_FILTER_INTERFACE* self) {
    return int32_t(Owner(self)->GetCapturedMask());
}

// The caller's array must have room for three floats.
int32_t GetStickPositionEntry(ZUN_INPUT_FILTER_INTERFACE* self, float* position,
                              int32_t joystick) {
    return Owner(self)->GetStickPosition(&position[0], &position[1], &position[2], joystick);
}

// The table takes the joystick first but the filter takes the button first, so the arguments are
// swapped here. A negative button gives 0 without asking the filter.
int32_t IsJoyButtonPushingEntry(ZUN_INPUT_FILTER_INTERFACE* self, int32_t joystick,
                                int32_t button) {
    return button >= 0 && Owner(self)->IsJoyButtonPushing(button, joystick) ? 1 : 0;
}

int32_t GetJoyButtonPushedEntry(ZUN_INPUT_FILTER_INTERFACE* self, int32_t joystick,
                                int32_t button) {
    return button >= 0 ? int32_t(Owner(self)->GetJoyButtonPushed(button, joystick)) : 0;
}

// Here the filter takes the joystick first, so nothing is swapped. A negative button is not
// refused as in the two entries above but becomes kJoystickKeys.
int32_t FlushJoyButtonPushedEntry(ZUN_INPUT_FILTER_INTERFACE* self, int32_t joystick,
                                  int32_t button) {
    return Owner(self)->FlushJoyButtonPushed(
        joystick, button < 0 ? EInputEvent::kJoystickKeys : button);
}

// With the client area's corner at screen (100, 50), a cursor at (130, 70) is stored as 30, 20.
// The array needs two elements.
void GetCursorPosEntry(ZUN_INPUT_FILTER_INTERFACE* self, int32_t* out) {
    POINT point{0, 0};
    GetCursorPos(&point);
    if (EWindow* window = Owner(self)->GetWindow())
        window->ScreenToClient(&point);
    out[0] = point.x;
    out[1] = point.y;
}

int32_t MoveCursorPosEntry(ZUN_INPUT_FILTER_INTERFACE* self, int32_t x, int32_t y) {
    POINT point{x, y};
    if (EWindow* window = Owner(self)->GetWindow())
        window->ClientToScreen(&point);
    return SetCursorPos(point.x, point.y) ? 1 : 0;
}

// The list is positional and must follow the order of the structure's fields. Several entries
// share a signature, such as the three joystick button ones, so a swap would still compile.
void FillInputFilterInterface(ZUN_INPUT_FILTER_INTERFACE& table) {
    table = {&LoadSettingsEntry,       &DeleteAllFiltersEntry,   &OpenFilterEntry,
             &CloseFilterEntry,        &GetInputEventEntry,      &FlushInputQueueEntry,
             &GetCapturedJoyStickEntry, &GetStickPositionEntry,  &IsJoyButtonPushingEntry,
             &GetJoyButtonPushedEntry, &FlushJoyButtonPushedEntry, &GetCursorPosEntry,
             &MoveCursorPosEntry};
}

} // namespace

// The filter's own table is tried first; a name it does not answer goes on to the base class.
void* ZUNInputFilter::GetInterface(const char16_t* name) {
    if (void* table =
            interface_.Get(this, name, u"ZUN_INPUT_FILTER_INTERFACE", &FillInputFilterInterface))
        return table;
    return ZUNObject::GetInterface(name);
}
