// "ZUN_WINDOW_INTERFACE": the window's operations as plain functions for plug-ins. The
// entries run on the caller's thread without argument checks; the display entries call the
// game window directly there.
#include "script/library/window/ZUNWindow.h"

#include "script/runtime/object/ZUNObjectInterface.h"
#include "script/runtime/values/ZUNString.h"

namespace {

// Each entry gets back from the table pointer to its window through this, so a plug-in has to pass
// the very table it was given, not a copy of it.
ZUNWindow* Owner(ZUN_WINDOW_INTERFACE* table) {
    return GetLibraryTableOwner<ZUNWindow>(table);
}

// Null while no native window exists.
void* GetWindowHandleEntry(ZUN_WINDOW_INTERFACE* self) {
    EGameWindow* window = Owner(self)->GetNativeWindow();
    return window ? window->GetWindowHandle() : nullptr;
}

// Does not record a creating context as the script member does, because a plug-in call has none to
// offer. No default sizes are filled in either.
int32_t CreateDisplayEntry(ZUN_WINDOW_INTERFACE* self, const char* title, int32_t flags,
                           int32_t width, int32_t height, int32_t bitsPerPixel,
                           int32_t refreshRate) {
    return Owner(self)->OpenDisplay(title, std::uint32_t(flags), width, height, bitsPerPixel,
                                    refreshRate, nullptr);
}

int32_t CloseDisplayEntry(ZUN_WINDOW_INTERFACE* self) {
    Owner(self)->Close();
    return 0;
}

int32_t GetOptionalFuncFlagEntry(ZUN_WINDOW_INTERFACE* self) {
    EGameWindow* window = Owner(self)->GetNativeWindow();
    return window ? int32_t(window->GetOptionalFuncFlag()) : 0;
}

void SetOptionalFuncFlagEntry(ZUN_WINDOW_INTERFACE* self, int32_t flags) {
    // The game window hands it to its own thread itself.
    if (EGameWindow* window = Owner(self)->GetNativeWindow())
        window->SetOptionalFuncFlag(DWORD(flags));
}

// Returns 1 with no window open, and also when the work could not be run on the window's thread,
// as the last argument of RunOnWindowThread is the answer for that case.
int32_t ChangeCooperationLevelEntry(ZUN_WINDOW_INTERFACE* self, int32_t flags) {
    ZUNWindow* owner = Owner(self);
    EGameWindow* window = owner->GetNativeWindow();
    if (!window)
        return 1;
    // On the window's thread, which reads the display rectangle for every mouse message.
    return int32_t(owner->RunOnWindowThread(
        [owner, window, flags] {
            // The rectangle is refreshed after the change, whatever its result, and within the
            // same task, so the window's thread handles no mouse message between the two steps of
            // this lambda.
            const QORRESULT result = window->ChangeCooperationLevel(DWORD(flags));
            owner->UpdateDisplayRect();
            return LRESULT(result);
        },
        1));
}

int32_t ChangeDisplaySizeEntry(ZUN_WINDOW_INTERFACE* self, int32_t width, int32_t height,
                               int32_t bitsPerPixel, int32_t refreshRate) {
    ZUNWindow* owner = Owner(self);
    EGameWindow* window = owner->GetNativeWindow();
    if (!window)
        return 1;
    // The same pattern as ChangeCooperationLevelEntry. The captures are copies, so the task does
    // not depend on this function's parameters.
    return int32_t(owner->RunOnWindowThread(
        [=] {
            const QORRESULT result =
                window->ChangeDisplaySize(width, height, bitsPerPixel, refreshRate);
            owner->UpdateDisplayRect();
            return LRESULT(result);
        },
        1));
}

// The caller provides room for two integers. They are cleared first, so a closed window reads as 0
// by 0.
void GetDisplaySizeEntry(ZUN_WINDOW_INTERFACE* self, int32_t* size) {
    size[0] = size[1] = 0;
    if (EGameWindow* window = Owner(self)->GetNativeWindow()) {
        size[0] = window->GetDisplaySize()[0];
        size[1] = window->GetDisplaySize()[1];
    }
}

void UpdateWindowEntry(ZUN_WINDOW_INTERFACE* self) {
    if (EGameWindow* window = Owner(self)->GetNativeWindow())
        window->UpdateWindow();
}

int32_t IsWindowActiveEntry(ZUN_WINDOW_INTERFACE* self) {
    EGameWindow* window = Owner(self)->GetNativeWindow();
    return window ? window->IsWindowActive() : 0;
}

// Any nonzero value counts as on. Without an open window the call does nothing, and the plug-in is
// not told.
void EnableCommandQueueEntry(ZUN_WINDOW_INTERFACE* self, int32_t enable) {
    if (EWindowSpriteInterface* host = Owner(self)->GetWindowInterface())
        host->EnableCommandQueue(enable != 0);
}

void FlushCommandQueueEntry(ZUN_WINDOW_INTERFACE* self, int32_t enable) {
    if (EWindowSpriteInterface* host = Owner(self)->GetWindowInterface())
        host->FlushCommandQueue(enable != 0);
}

// A new String's table for the caller.
ZUN_OBJECT* NewString(const EWideString& text) {
    return GetObjectTable(new ZUNString(text.GetBuffer() ? text.GetBuffer() : u""));
}

// Waits for the whole timeout in one call, not in slices like the script member, and so does not
// notice a script being stopped. A closed window gives 1.
int32_t GetCommandEntry(ZUN_WINDOW_INTERFACE* self, ZUN_WINDOW_COMMAND* record, int32_t timeout,
                        int32_t remove) {
    EWindowSpriteInterface* host = Owner(self)->GetWindowInterface();
    if (!host)
        return 1;
    EWndSpriteCmd command;
    const int result = host->GetCommand(&command, DWORD(timeout), remove != 0);
    // On failure the record is left alone, including the strings from an earlier call.
    if (result != 0)
        return result;
    // The strings of the previous call are released before being replaced, so one record can be
    // reused in a loop. Both fields must therefore be null or hold live objects on entry; a record
    // with uninitialised fields would release a stray pointer. After the last call the caller
    // still has two strings to release.
    for (ZUN_OBJECT* old : {record->id, record->fullID})
        if (old)
            old->Release(old);
    record->id = NewString(command.ID);
    record->fullID = NewString(command.FullID);
    record->notification = command.Notification;
    record->parameter = command.Parameter;
    return 0;
}

void QueueCommandEntry(ZUN_WINDOW_INTERFACE* self, const char16_t* fullID, int32_t notification,
                       int32_t parameter) {
    if (EWindowSpriteInterface* host = Owner(self)->GetWindowInterface())
        host->QueueCommand(fullID, notification, parameter);
}

void CallMouseMoveEntry(ZUN_WINDOW_INTERFACE* self) {
    if (EWindowSpriteInterface* host = Owner(self)->GetWindowInterface())
        host->CallMouseMove();
}

// One wait of the full length on the calling thread. -1 becomes 0xFFFFFFFF, and no machine state
// is looked at meanwhile.
int32_t LockEntry(ZUN_WINDOW_INTERFACE* self, int32_t timeout) {
    return Owner(self)->LockWindow(DWORD(timeout));
}

int32_t UnlockEntry(ZUN_WINDOW_INTERFACE* self) {
    return Owner(self)->UnlockWindow();
}

// Returns 1 if there is no open window, otherwise the host's own result.
int32_t SyncTimePaintEntry(ZUN_WINDOW_INTERFACE* self, int32_t timeout) {
    EWindowSpriteInterface* host = Owner(self)->GetWindowInterface();
    return host ? host->SyncTimePaint(DWORD(timeout)) : 1;
}

void AsyncTimePaintEntry(ZUN_WINDOW_INTERFACE* self) {
    if (EWindowSpriteInterface* host = Owner(self)->GetWindowInterface())
        host->AsyncTimePaint();
}

void ShowCursorEntry(ZUN_WINDOW_INTERFACE* self, int32_t show) {
    Owner(self)->cursorVisible = show != 0;
}

int32_t IsCursorShownEntry(ZUN_WINDOW_INTERFACE* self) {
    return Owner(self)->cursorVisible ? 1 : 0;
}

// Returns 0 when the function has run or, for an asynchronous call, the host's result of queueing
// it. 1 means that the function was missing, the window was closed or the work was not run.
int32_t CallOnWindowThreadEntry(ZUN_WINDOW_INTERFACE* self, int32_t (*function)(void* data),
                                void* data, int32_t* result, int32_t asynchronous) {
    ZUNWindow* owner = Owner(self);
    EWindowSpriteInterface* host = owner->GetWindowInterface();
    if (!owner->GetNativeWindow() || !host || !function)
        return 1;
    // Nobody waits for the answer here, so the result is set to 0 beforehand and a null result
    // pointer goes to the host. The data pointer is captured as it is and must stay valid until
    // the function has run. On the window's own thread this branch is skipped and the function
    // runs through the synchronous path.
    if (asynchronous && !owner->IsWindowThread()) {
        if (result)
            *result = 0;
        return host->InvokeOnWindowThread([function, data] { return LRESULT(function(data)); },
                                          nullptr, true);
    }
    // The function returns 32 bits, at most 2147483647, so 2 to the power of 40 (1099511627776)
    // can never be a real answer. This needs a 64-bit LRESULT.
    constexpr LRESULT kNotRun = LRESULT(1) << 40;
    const LRESULT answer =
        owner->RunOnWindowThread([function, data] { return LRESULT(function(data)); }, kNotRun);
    if (answer == kNotRun)
        return 1;
    if (result)
        *result = int32_t(answer);
    return 0;
}

// The order must follow the fields of ZUN_WINDOW_INTERFACE. The compiler catches a swap only where
// signatures differ: UpdateWindowEntry and CallMouseMoveEntry, for example, could change places
// unnoticed.
void FillWindowInterface(ZUN_WINDOW_INTERFACE& table) {
    table = {&GetWindowHandleEntry,
             &CreateDisplayEntry,
             &CloseDisplayEntry,
             &GetOptionalFuncFlagEntry,
             &SetOptionalFuncFlagEntry,
             &ChangeCooperationLevelEntry,
             &ChangeDisplaySizeEntry,
             &GetDisplaySizeEntry,
             &UpdateWindowEntry,
             &IsWindowActiveEntry,
             &EnableCommandQueueEntry,
             &FlushCommandQueueEntry,
             &GetCommandEntry,
             &QueueCommandEntry,
             &CallMouseMoveEntry,
             &LockEntry,
             &UnlockEntry,
             &SyncTimePaintEntry,
             &AsyncTimePaintEntry,
             &ShowCursorEntry,
             &IsCursorShownEntry,
             &CallOnWindowThreadEntry};
}

} // namespace

// A null from the window's own table means that the name is passed on to ZUNSprite, so a window
// also answers for the interfaces of its base.
void* ZUNWindow::GetInterface(const char16_t* name) {
    if (void* table = nativeTable_.Get(this, name, u"ZUN_WINDOW_INTERFACE", &FillWindowInterface))
        return table;
    return ZUNSprite::GetInterface(name);
}
