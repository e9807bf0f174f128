/*
 * Gives scripts an input filter object on top of the native EInputFilter. A script call is looked
 * up by name, turned into an index and sent to a handler, which checks its arguments, calls the
 * filter and pushes a result; a non-null string returned means an error message. Opening on a
 * window that has no native window yet leaves the filter pending, and the window attaches it
 * later. Settings travel as an EDescription, whether they are copied, read from a file or saved.
 * After a load, the filter is opened again only when references are committed.
 */
#include "script/library/input/ZUNInputFilter.h"

#include "host/mmsystem.h"
#include "runtime/EDescription.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EnvironmentLock.h"
#include "runtime/TextEncoding.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNResource.h"
#include "script/library/window/ZUNWindow.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNStructure.h"

#include <memory>
#include <string>

namespace {

const char* const kNotInputFilter = "InputFilter へ代入するオブジェクトが存在しません。";
const char* const kNoUnary = "InputFilter への単項演算子は定義されていません。";
const char* const kNoBinary = "InputFilter への二項演算子は定義されていません。";
const char* const kNoCompare = "InputFilter への比較演算子は定義されていません。";
const char* const kUnknownMember =
    "InputFilter の定義されていないメンバ関数を呼び出そうとしています。";
const char* const kInvalidMember =
    "InputFilter の定義されていないメンバ関数を呼び出そうとしました。";
const char* const kNoWindow = "Window オブジェクトが見つかりません。";
const char* const kNoStructure = "引数に構造体への参照が指定されていません。";

constexpr int kOpenForReading = QOR_FILE_READ | QOR_FILE_SHARE_READ;
// Waits of at least this long go in slices, so that a script being stopped is not held.
constexpr std::uint32_t kSlicedWait = 1000;
// GetInputEvent looks at the context's state between two slices, so a stop is noticed after about
// this many milliseconds.
constexpr DWORD kEventSlice = 10;
// Descriptions are read as XML after a declaration; the saved text carries one.
constexpr int kXmlOrDeclared = 2;

// Null means the number of arguments fits; otherwise the handler returns the message at once,
// before it touches the filter.
const char* Count(EPtrArray* arguments, unsigned min, unsigned max) {
    return ZUNContextCore::VerifyArgumentCount(arguments, min, max);
}

// Arguments count from 1: a handler with a single argument finds it at index 1. A missing one
// takes `defaultValue`.
const char* Integer(std::int32_t* out, EPtrArray* arguments, unsigned index,
                    std::int32_t defaultValue) {
    return ZUNContextCore::GetIntegerArgument(out, arguments, index, defaultValue);
}

// Reads the state anew at each call, which is what lets the wait loop in GetInputEvent end when
// another thread stops the context.
bool IsRunning(ZUNContextCore* context) {
    return MachineOf(context)->state.load() == ZUN_STATE_RUNNING;
}

// Null when the argument is no structure of that type; the handlers then answer kNoStructure, or
// try further as GetStickPosition does.
ZUNStructure* StructureArgument(EPtrArray* arguments, unsigned index, const char16_t* type) {
    return DynamicCastToStructure(ZUNContextCore::GetObjectArgument(arguments, index, type));
}

// The member names must agree with those in WriteEvent, as scripts pass the same "InputEvent"
// structure both ways. Integers that are missing read as 0 and a missing command as empty.
void ReadEvent(ZUNStructure* structure, EInputEvent* event) {
    event->Device = structure->GetInteger(u"idType", 0);
    event->DeviceNumber = structure->GetInteger(u"iDevNum", 0);
    event->KeyNumber = structure->GetInteger(u"iKeyNum", 0);
    EWideString command;
    structure->GetStringMember(&command, u"strCommand", u"");
    event->Command = command;
}

void WriteEvent(ZUNStructure* structure, const EInputEvent& event) {
    structure->SetInteger(u"idType", event.Device);
    structure->SetInteger(u"iDevNum", event.DeviceNumber);
    structure->SetInteger(u"iKeyNum", event.KeyNumber);
    // The buffer of a command can be null, so an empty literal stands in for it.
    structure->SetStringMember(u"strCommand",
                               event.Command.GetBuffer() ? event.Command.GetBuffer() : u"");
}

// A joystick key from a script's button: negative means every key.
int KeyOf(std::int32_t button) {
    // Only the flush and reset members can pass a negative button on to here; IsJoyButtonPushing
    // sorts those out first.
    return button < 0 ? EInputEvent::kJoystickKeys : button;
}

using Handler = ZUNLibraryHandler<ZUNInputFilter>;

// Pushes 0 or an error number instead of raising a message, so a script can test for a missing or
// unusable settings file.
const char* LoadInputFilter(ZUNInputFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString name;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    return PushPooledInteger(context,
                             self.LoadSettingsByName(name.GetBuffer() ? name.GetBuffer() : u"",
                                                     context));
}

const char* DeleteInputFilter(ZUNInputFilter& self, ZUNContextCore* context,
                              EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.DeleteAllFilters();
    return PushPooledInteger(context, 0);
}

// Both arguments may be left out. Mode 0, the default, opens on the native window, and any other
// value opens on the window's host.
const char* OpenFilter(ZUNInputFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t mode = 0;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = Integer(&mode, arguments, 1, 0))
        return error;
    ZUNWindow* window = DynamicCastToWindow(
        ZUNReference::Follow(ZUNContextCore::GetObjectArgument(arguments, 2, u"Window")));
    // Without a usable Window argument the global object "screen" is taken. That also covers an
    // argument of another type, so kNoWindow appears only when neither is a Window.
    if (!window && context->image)
        window = DynamicCastToWindow(
            ZUNReference::Follow(context->image->GetGlobalObject(u"screen")));
    if (!window)
        return kNoWindow;
    // The reference is set before the filter opens, so a saved state records the window and
    // CommitAllReference can find it again. A window that is not ready yet also counts as success
    // here.
    self.windowReference.SetReferent(window, context);
    self.OpenOn(window, mode != 0 ? ZUN_FILTER_ON_HOST : ZUN_FILTER_ON_WINDOW);
    return PushPooledInteger(context, 0);
}

const char* CloseFilter(ZUNInputFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Drops the window reference as well, so a later commit of references finds no window to open
    // on.
    self.CloseOnWindow(context);
    return PushPooledInteger(context, 0);
}

const char* GetInputEvent(ZUNInputFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t timeout = -1;
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    ZUNStructure* record = StructureArgument(arguments, 1, u"InputEvent");
    if (!record)
        return kNoStructure;
    if (const char* error = Integer(&timeout, arguments, 2, -1))
        return error;
    EInputEvent event;
    int result = EInputFilter::kNoEvent;
    // The cast puts negative values in the long branch: -1 becomes 4294967295, which is not below
    // 1000. A time-out of 500 is a single call, while 1000 is already sliced.
    if (std::uint32_t(timeout) < kSlicedWait) {
        result = self.GetInputEvent(&event, std::uint32_t(timeout), false);
    } else if (IsRunning(context)) {
        // A negative time-out waits until an event comes or the context is stopped.
        const DWORD start = timeGetTime();
        // At least one slice is waited before any condition is tested. The elapsed time is an
        // unsigned difference and survives the clock's wrap: from 0xFFFFFFF0 to 0x10 it gives 32
        // milliseconds.
        do {
            result = self.GetInputEvent(&event, kEventSlice, true);
        } while (result != 0 &&
                 (timeout < 0 || timeGetTime() - start < std::uint32_t(timeout)) &&
                 IsRunning(context));
    }
    // Without an event the script gets 1 and its structure stays untouched; this is also the
    // answer when the context was not running at the start of a long wait.
    if (result != 0)
        return PushPooledInteger(context, 1);
    WriteEvent(record, event);
    return PushPooledInteger(context, 0);
}

const char* FlushInputQueue(ZUNInputFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t limit = 0;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Integer(&limit, arguments, 1, 0))
        return error;
    // The limit goes over as unsigned, so a negative number from a script becomes a very large
    // one.
    return PushPooledInteger(context, self.FlushInputQueue(std::uint32_t(limit)));
}

const char* GetCapturedJoyStick(ZUNInputFilter& self, ZUNContextCore* context,
                                EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushPooledInteger(context, self.GetCapturedMask());
}

const char* GetStickPosition(ZUNInputFilter& self, ZUNContextCore* context,
                             EPtrArray* arguments) {
    std::int32_t joystick = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    // Any structure with real members "x", "y" and "z" serves.
    ZUNStructure* record = StructureArgument(arguments, 1, u"StickPosition");
    // The count is tested before GetAt, since slot 1 exists only when the array holds more than
    // one element.
    if (!record && arguments->GetCount() > 1)
        record = DynamicCastToStructure(
            ZUNReference::Follow(static_cast<ZUNObject*>(arguments->GetAt(1))));
    if (!record)
        return kNoStructure;
    if (const char* error = Integer(&joystick, arguments, 2, 0))
        return error;
    float x = 0, y = 0, z = 0;
    const int result = self.GetStickPosition(&x, &y, &z, joystick);
    // The structure is filled only on success; on any other result it keeps its former values and
    // the script sees the code.
    if (result == 0) {
        record->SetReal(u"x", x);
        record->SetReal(u"y", y);
        record->SetReal(u"z", z);
    }
    return PushPooledInteger(context, result);
}

// The joystick and button arguments of the button members.
const char* JoystickButton(EPtrArray* arguments, unsigned min, std::int32_t* joystick,
                           std::int32_t* button, std::int32_t defaultButton) {
    // `min` decides whether the joystick may be omitted; the button always may. The querying
    // members fall back to button 0, the flush and reset members to -1, which KeyOf turns into all
    // keys.
    if (const char* error = Count(arguments, min, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = Integer(joystick, arguments, 1, 0))
        return error;
    return Integer(button, arguments, 2, defaultButton);
}

const char* IsJoyButtonPushing(ZUNInputFilter& self, ZUNContextCore* context,
                               EPtrArray* arguments) {
    std::int32_t joystick = 0, button = 0;
    if (const char* error = JoystickButton(arguments, ZUN_ONE_ARGUMENT, &joystick, &button, 0))
        return error;
    // A negative button gives 0 without asking the filter, because "every key" is no meaningful
    // question here. Pushed is reported as -1, the value with all bits set.
    const bool pushing = button >= 0 && self.IsJoyButtonPushing(KeyOf(button), joystick);
    return PushPooledInteger(context, pushing ? -1 : 0);
}

const char* GetJoyButtonPushed(ZUNInputFilter& self, ZUNContextCore* context,
                               EPtrArray* arguments) {
    std::int32_t joystick = 0, button = 0;
    if (const char* error = JoystickButton(arguments, ZUN_ONE_ARGUMENT, &joystick, &button, 0))
        return error;
    // As in IsJoyButtonPushing, a negative button does not mean every key: the count is 0.
    const unsigned count = button >= 0 ? self.GetJoyButtonPushed(button, joystick) : 0;
    return PushPooledInteger(context, count);
}

const char* FlushJoyButtonPushed(ZUNInputFilter& self, ZUNContextCore* context,
                                 EPtrArray* arguments) {
    std::int32_t joystick = 0, button = -1;
    if (const char* error = JoystickButton(arguments, ZUN_NO_ARGUMENT, &joystick, &button, -1))
        return error;
    // The joystick comes first here but second in IsJoyButtonPushing and GetJoyButtonPushed. Both
    // are integers, so the compiler does not notice a swap.
    return PushPooledInteger(context, self.FlushJoyButtonPushed(joystick, KeyOf(button)));
}

const char* ResetJoyButtonPushing(ZUNInputFilter& self, ZUNContextCore* context,
                                  EPtrArray* arguments) {
    std::int32_t joystick = 0, button = -1;
    if (const char* error = JoystickButton(arguments, ZUN_NO_ARGUMENT, &joystick, &button, -1))
        return error;
    // Same order of arguments as the flush: joystick, then key.
    return PushPooledInteger(context, self.ResetJoyButtonPushing(joystick, KeyOf(button)));
}

const char* GetCursorPosition(ZUNInputFilter& self, ZUNContextCore* context,
                              EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // Stays at 0, 0 if the system call fails, so the conversions below still start from a defined
    // point.
    POINT point{0, 0};
    GetCursorPos(&point);
    // The system reports screen coordinates. A filter on a sprite window turns them into image
    // coordinates, one on a plain window into client coordinates, and an unopened one leaves them
    // as they are.
    if (auto* host = dynamic_cast<EWindowSpriteInterface*>(self.GetWindowHost()))
        host->ScreenToImage(&point);
    else if (EWindow* window = self.GetWindow())
        window->ScreenToClient(&point);
    // When the program has no "Point" structure, the script receives a fresh reference from the
    // pool instead of an error.
    ZUNStructureInterface* result = MachineOf(context)->CreateStructureInterface(u"Point");
    if (!result)
        return context->PushResult(ZUNReferencePool::Allocate(context));
    result->SetInteger(u"x", point.x);
    result->SetInteger(u"y", point.y);
    return context->PushResult(result->GetObject());
}

const char* MoveCursorPosition(ZUNInputFilter& self, ZUNContextCore* context,
                               EPtrArray* arguments) {
    std::int32_t x = 0, y = 0;
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = Integer(&x, arguments, 1, 0))
        return error;
    if (const char* error = Integer(&y, arguments, 2, 0))
        return error;
    POINT point{x, y};
    // The inverse of GetCursorPosition, with the same choice of host, window or neither, so that a
    // position read there can be passed back here.
    if (auto* host = dynamic_cast<EWindowSpriteInterface*>(self.GetWindowHost()))
        host->ImageToScreen(&point);
    else if (EWindow* window = self.GetWindow())
        window->ClientToScreen(&point);
    SetCursorPos(point.x, point.y);
    return PushPooledInteger(context, 0);
}

const char* AddFilter(ZUNInputFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    ZUNStructure* from = StructureArgument(arguments, 1, u"InputEvent");
    ZUNStructure* to = StructureArgument(arguments, 2, u"InputEvent");
    // Both structures are required, and neither event is read before both have been found.
    if (!from || !to)
        return kNoStructure;
    EInputEvent input, output;
    ReadEvent(from, &input);
    ReadEvent(to, &output);
    // Both events were copied out of the structures, so later changes to the script's structures
    // do not alter what was passed to the filter.
    return PushPooledInteger(context, self.AddFilter(input, output));
}

const char* RemoveFilter(ZUNInputFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNStructure* from = StructureArgument(arguments, 1, u"InputEvent");
    if (!from)
        return kNoStructure;
    EInputEvent input;
    ReadEvent(from, &input);
    return PushPooledInteger(context, self.RemoveFilter(input));
}

const char* GetFilter(ZUNInputFilter& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNStructure* from = StructureArgument(arguments, 1, u"InputEvent");
    if (!from)
        return kNoStructure;
    EInputEvent input, output;
    ReadEvent(from, &input);
    // An event without a filter maps to itself. The script therefore cannot tell a missing filter
    // from one whose output equals its input.
    if (!self.GetFilter(input, &output))
        output = input;
    ZUNStructure* result = MachineOf(context)->CreateStructureObject(u"InputEvent");
    // Without an "InputEvent" structure in the program the result is a fresh reference, as in
    // GetCursorPosition.
    if (!result)
        return context->PushResult(ZUNReferencePool::Allocate(context));
    WriteEvent(result, output);
    return context->PushResult(result);
}

// The position is the function number, so the order must be that of g_MemberNames. Entry 12, for
// example, is GetCursorPosition and answers to "GetCursorPos"; a new member goes into both lists
// at the same place.
constexpr Handler kHandlers[] = {
    &LoadInputFilter,      &DeleteInputFilter,     &OpenFilter,         &CloseFilter,
    &GetInputEvent,        &FlushInputQueue,       &GetCapturedJoyStick, &GetStickPosition,
    &IsJoyButtonPushing,   &GetJoyButtonPushed,    &FlushJoyButtonPushed, &ResetJoyButtonPushing,
    &GetCursorPosition,    &MoveCursorPosition,    &AddFilter,          &RemoveFilter,
    &GetFilter};

// Takes the address of g_MemberTable, not its value, since the pointer is still null when this
// object is built.
const ZUNClassMembers<ZUNInputFilter> kMembers =
    MakeClassMembers(&ZUNInputFilter::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

} // namespace

ZUNStrTagArray* ZUNInputFilter::g_MemberTable = nullptr;
// The closing null ends the list; it has no counterpart in kHandlers, which holds the 17 functions
// only.
const char16_t* const ZUNInputFilter::g_MemberNames[] = {
    u"LoadInputFilter",      u"DeleteInputFilter",  u"OpenFilter",
    u"CloseFilter",          u"GetInputEvent",      u"FlushInputQueue",
    u"GetCapturedJoyStick",  u"GetStickPosition",   u"IsJoyButtonPushing",
    u"GetJoyButtonPushed",   u"FlushJoyButtonPushed", u"ResetJoyButtonPushing",
    u"GetCursorPos",         u"MoveCursorPos",      u"AddFilter",
    u"RemoveFilter",         u"GetFilter",          nullptr};

ZUNInputFilter::ZUNInputFilter() = default;

ZUNInputFilter::~ZUNInputFilter() {
    // The window must lose its pointer to this filter first, or it could attach an object that is
    // already gone. The native filter is closed next, and the reference is taken apart last, under
    // the environment lock.
    ForgetPending();
    EInputFilter::CloseFilter();
    EnvironmentLockGuard guard;
    windowReference.ForwardReferrers();
    windowReference.Detach();
}

ZUNObject* ZUNInputFilter::Create(ZUNContext*) {
    return new ZUNInputFilter;
}

ZUNWindow* ZUNInputFilter::GetTargetWindow() {
    // Null when the reference is empty or leads to something other than a Window;
    // CommitAllReference relies on that.
    return DynamicCastToWindow(ZUNReference::Follow(&windowReference));
}

// Passes on just what WriteSettings records. The window reference, the open mode and a pending
// opening stay those of this object.
int ZUNInputFilter::CopySettingsFrom(ZUNInputFilter& other) {
    EDescription settings;
    other.WriteSettings(&settings);
    return ReadSettings(&settings);
}

ZUNObject* ZUNInputFilter::Duplicate() {
    auto* copy = new ZUNInputFilter;
    // The copy receives settings but no window, so it has to be opened by itself.
    if (copy)
        copy->CopySettingsFrom(*this);
    return copy;
}

const char* ZUNInputFilter::Move(ZUNContextCore* context, ZUNObject* source) {
    // The source may be a reference, so it is followed before the cast; what gets released at the
    // end is the object passed in, not the one it leads to.
    ZUNInputFilter* other = DynamicCastToInputFilter(ZUNReference::Follow(source));
    if (!other)
        return kNotInputFilter;
    // Assigning a filter to itself has nothing to copy, but the source is still released.
    if (other != this)
        CopySettingsFrom(*other);
    context->ReleaseObject(source);
    return nullptr;
}

const char* ZUNInputFilter::UnaryOperate(ZUNContextCore*, int) {
    return kNoUnary;
}

const char* ZUNInputFilter::Operate(ZUNContextCore*, int, ZUNObject*) {
    return kNoBinary;
}

const char* ZUNInputFilter::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return kNoCompare;
}

const char* ZUNInputFilter::QueryMemberFunction(ZUNContextCore*, int* function,
                                                const char16_t* name) {
    return kMembers.Query(function, name);
}

const char* ZUNInputFilter::CallMemberFunction(ZUNContextCore* context, int function,
                                               EPtrArray* arguments) {
    return kMembers.Call(*this, context, function, arguments);
}

void ZUNInputFilter::RelinkChildren() {
    windowReference.RelinkChildren();
}

void ZUNInputFilter::ReleaseAllReference(ZUNContextCore* context) {
    // The pending registration and the native filter go as well, so that no window keeps calling
    // into an object whose references were dropped.
    windowReference.ReleaseAllReference(context);
    ForgetPending();
    EInputFilter::CloseFilter();
    ZUNObject::ReleaseAllReference(context);
}

// ---- opening on a window ----

void ZUNInputFilter::ForgetPending() {
    // The exchange takes the window out in one step, so of two callers only one goes on to clear
    // the window's side.
    if (ZUNWindow* window = pendingOn_.exchange(nullptr)) {
        ZUNInputFilter* self = this;
        // Clears the slot only while it still holds this filter; another filter that registered
        // since then stays. `self` is a separate variable because a failed exchange overwrites it
        // with the value found.
        window->pendingInputFilter.compare_exchange_strong(self, nullptr);
    }
}

// Returns 1 only for a null window; opened at once and left pending both give 0. An earlier
// pending opening is cancelled first, so a filter waits on one window at most.
int ZUNInputFilter::OpenOn(ZUNWindow* window, std::int32_t mode) {
    ForgetPending();
    // Stored even if the opening has to wait, because AttachPending reads the mode from here.
    openMode_ = mode;
    if (!window)
        return 1;
    EWindowSpriteInterface* host = window->GetWindowInterface();
    if (!host || !window->GetNativeWindow() || !window->GetNativeWindow()->GetWindowHandle()) {
        // The window attaches the filter once its native window exists.
        EInputFilter::CloseFilter();
        pendingOn_ = window;
        // A window holds one pending filter, and the latest wins. The one displaced forgets the
        // window; without the test against `this`, a filter that found itself in the slot would
        // erase its own registration.
        ZUNInputFilter* previous = window->pendingInputFilter.exchange(this);
        if (previous && previous != this)
            previous->pendingOn_ = nullptr;
        return 0;
    }
    AttachPending(window);
    return 0;
}

// Runs straight from OpenOn when the native window exists, or later for a filter that was waiting.
// It acts on the stored mode, so a filter closed in the meantime opens nothing.
void ZUNInputFilter::AttachPending(ZUNWindow* window) {
    pendingOn_ = nullptr;
    EWindowSpriteInterface* host = window ? window->GetWindowInterface() : nullptr;
    if (!host)
        return;
    if (openMode_ == ZUN_FILTER_ON_HOST) {
        // Inside the class this name means the member inherited from EInputFilter, not the script
        // handler above. The cast selects the host form of it.
        OpenFilter(static_cast<EWindowHost*>(host));
    } else if (openMode_ == ZUN_FILTER_ON_WINDOW) {
        // A filter already attached to the host is closed before the host's slot is emptied, so
        // that moving from host to window does not leave it attached twice.
        if (host->GetInputFilter() == this)
            EInputFilter::CloseFilter();
        host->SetInputFilter(nullptr);
        if (EWindow* native = window->GetNativeWindow())
            OpenFilter(native);
    }
}

void ZUNInputFilter::CloseOnWindow(ZUNContextCore* context) {
    // With the reference emptied here, the difference from CloseKeepingReference is that no window
    // is left to reopen on.
    windowReference.SetReferent(nullptr, context);
    CloseKeepingReference();
}

int ZUNInputFilter::CloseKeepingReference() {
    ForgetPending();
    // Marks the filter as closed on purpose: CommitAllReference then leaves it closed although the
    // window reference is still there.
    openMode_ = ZUN_FILTER_CLOSED;
    return EInputFilter::CloseFilter();
}

// The second half of a load. Load only restores the mode, as the window can be found only after
// references are resolved; then the filter is opened again, or left pending if the window is not
// ready.
const char* ZUNInputFilter::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = windowReference.CommitAllReference(context))
        return message;
    ZUNWindow* window = GetTargetWindow();
    if (window && openMode_ != ZUN_FILTER_CLOSED)
        OpenOn(window, openMode_);
    return nullptr;
}

// ---- settings ----

int ZUNInputFilter::LoadSettingsByName(const char16_t* name, ZUNContextCore* context) {
    // Each failure up to the final ReadSettings returns 1 with the current settings unchanged.
    std::unique_ptr<QORFileObject> file(OpenScriptFile(name, context, kOpenForReading));
    if (!file)
        return 1;
    EStreamBuffer bytes;
    if (bytes.ReadFromFile(file.get()) != 0)
        return 1;
    // The text is in memory by now, so the file is closed before the parsing.
    file.reset();
    EDescription document;
    // A document with errors is no settings file.
    if (document.ReadDescription(bytes, kXmlOrDeclared, kEncodingUtf8) != QOR_SUCCESS)
        return 1;
    // The filter element stands at the top, or in the document's root element.
    EDescription* settings = &document;
    // ReadSettings wants the parent of the filter element, not the element itself. With "filter"
    // at the top that is the document; with a root element around it, the first top element that
    // contains a "filter" is taken.
    if (!document.GetContentWith(0, u"filter"))
        for (unsigned i = 0; i < document.GetContentCount(); ++i)
            if (document.GetContentAt(i)->GetContentWith(0, u"filter")) {
                settings = document.GetContentAt(i);
                break;
            }
    // A description without a filter element leaves the settings as they were.
    if (!settings->GetContentWith(0, u"filter"))
        return 1;
    return ReadSettings(settings);
}

// ---- the saved record ----

const char* ZUNInputFilter::Save(QORFileObject* file, ZUNContextCore* context) {
    // The record is the window reference, the open mode, the text's length, the text and the queue
    // limit. Load reads the same order, so a change must be made in both.
    if (const char* message = windowReference.Save(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    EDescription settings;
    WriteSettings(&settings);
    EMemoryFile text;
    if (text.Create(0) != QOR_SUCCESS || settings.WriteDescription(&text, 0, kXmlOrDeclared, kEncodingUtf8) != 0)
        return failed;
    const unsigned length = text.GetLength();
    // Taken once, so the value written and the one passed to the flush below are the same even if
    // the member changes meanwhile.
    const unsigned limit = queueLimit_;
    if (!WriteWord32(file, std::uint32_t(openMode_)) || !WriteWord32(file, length))
        return failed;
    if (length && file->Write(text.GetBuffer(), length) != length)
        return failed;
    if (!WriteWord32(file, limit))
        return failed;
    // Load ends with the same call, so a filter that goes on running after a save and one restored
    // from it both continue from a flushed queue. It comes last: a failed save does not reach it.
    FlushInputQueue(limit);
    return nullptr;
}

const char* ZUNInputFilter::Load(QORFileObject* file, ZUNContextCore* context) {
    if (const char* message = windowReference.Load(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t mode = 0, length = 0, limit = 0;
    if (!ReadWord32(file, &mode) || !ReadWord32(file, &length))
        return failed;
    // The length comes from the file, so it is checked against the fixed maximum and the bytes
    // that remain before a string of that size is allocated.
    if (length > ZUN_FILTER_MAX_SETTINGS_TEXT || length > BytesLeft(file))
        return failed;
    std::string text(length, '\0');
    if (length && file->Read(text.data(), length) != length)
        return failed;
    if (!ReadWord32(file, &limit))
        return failed;
    // Compared as unsigned: a stored -1 reads as 4294967295 and is refused with every other value
    // above the last mode. The tests come before the settings are applied, so a refused record
    // leaves them as they were.
    if (mode > std::uint32_t(ZUN_FILTER_ON_HOST))
        return failed;
    EStreamBuffer bytes;
    if (length && bytes.Write(text.data(), length) != length)
        return failed;
    EDescription settings;
    settings.ReadDescription(bytes, kXmlOrDeclared, kEncodingUtf8);
    ReadSettings(&settings);
    // Only noted here; the opening waits for CommitAllReference, when the window can be reached.
    openMode_ = std::int32_t(mode);
    FlushInputQueue(limit);
    return nullptr;
}

// Adds nothing to a dump and reports success.
const char* ZUNInputFilter::DumpObject(EStreamBuffer*, int, ZUNContextCore*) {
    return nullptr;
}
