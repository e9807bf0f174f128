// The Window's 32 script members, ahead of the Sprite's in its index space. Each handler
// checks and reads all its arguments first, answering the binding's message with nothing
// changed, then calls the window.
#include "display/DAVDrawImage.h"
#include "display/EAnaglyphView.h"
#include "display/EDDStereoscopicView.h"
#include "display/EInterleavedView.h"
#include "display/ENVStereoBLTView.h"
#include "display/EOpenGLQuadBufferView.h"
#include "host/mmsystem.h"
#include "runtime/EString.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/window/ZUNWindow.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNStructure.h"

#include <string_view>

namespace {

using Handler = ZUNLibraryHandler<ZUNWindow>;

// Serves as both messages of kMembers, and CallMemberFunction answers it directly for a negative
// index.
const char* const kUnknownMember = "定義されていない Window 型のメンバ関数を呼び出しています。";
const char* const kNoPoint = "GetNormalWindowPosition に Point 構造体が指定されていません";
const char* const kNoCommand = "引数に構造体が指定されていません。";

// Defaults where no host setting applies.
constexpr std::int32_t kDefaultWidth = 640, kDefaultHeight = 480;
// Waits of at least this long go in slices, so that a script being stopped is not held.
constexpr std::uint32_t kSlicedWait = 100;
// The longest single wait, in milliseconds, that Lock makes once its limit reaches kSlicedWait.
// The machine's state is looked at between slices, so a larger value makes a stopped script linger
// longer in Lock.
constexpr DWORD kLockSlice = 33;
// The same for GetCommand, in milliseconds. It is also the granularity by which a long wait can
// overrun its timeout.
constexpr DWORD kCommandSlice = 10;
constexpr unsigned kInputMessages = 32;

// Script arguments are read from index 1, so a literal maximum is one above the last index read:
// CreateDisplay reads indexes 1 to 6 and passes 7. Change the two together when a member gains an
// argument. As with the other helpers here, a non-null return is the message to hand back, and
// null means go on.
const char* Count(EPtrArray* arguments, unsigned min, unsigned max) {
    return ZUNContextCore::VerifyArgumentCount(arguments, min, max);
}

// Handlers give the variable the same starting value as the default passed here, so both have to
// be changed together.
const char* Integer(std::int32_t* out, EPtrArray* arguments, unsigned index,
                    std::int32_t defaultValue) {
    return ZUNContextCore::GetIntegerArgument(out, arguments, index, defaultValue);
}

const char* Push(ZUNContextCore* context, std::int64_t value) {
    return PushPooledInteger(context, value);
}

// True goes to the script as -1, not 1. That is also the default the on/off members take for their
// argument, so a truth value from one member can be passed to another.
const char* PushTruth(ZUNContextCore* context, bool truth) {
    return PushPooledInteger(context, truth ? -1 : 0);
}

// The state is atomic and is loaded afresh on each call. The waiting loops depend on this: a value
// kept from before the wait would hide a stop that arrives during it.
bool IsRunning(ZUNContextCore* context) {
    return MachineOf(context)->state.load() == ZUN_STATE_RUNNING;
}

// A text argument in the system code page.
const char* Text(EString* out, EPtrArray* arguments, unsigned index, const char16_t* defaultText) {
    // The argument is fetched as wide text and then converted. A null buffer is replaced by an
    // empty literal before the conversion, and the output is assigned only on success, so an error
    // leaves the caller's string as it was.
    EWideString wide;
    if (const char* error = ZUNContextCore::GetStringArgument(&wide, arguments, index, defaultText))
        return error;
    *out = EString(wide.GetBuffer() ? wide.GetBuffer() : u"");
    return nullptr;
}

// The open members record the context they run in and its environment.
void RecordCreator(ZUNWindow& self, ZUNContextCore* context) {
    // The machine is stored first because the image and the environment are read through it.
    // Callers run this after the last argument check and before opening, so a refused call keeps
    // the earlier record, while an open call that fails still leaves the new one.
    self.creatingContext = MachineOf(context);
    self.creatingImage = self.creatingContext->image;
    self.hostEnvironment = self.creatingContext->environment;
}

const char* CreateDisplay(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    EString title;
    // In argument order from index 2: flags, width, height, bits per pixel, refresh rate. Each
    // entry doubles as the default for its own argument.
    std::int32_t values[5] = {0, kDefaultWidth, kDefaultHeight, 0, 0};
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 7))
        return error;
    if (const char* error = Text(&title, arguments, 1, nullptr))
        return error;
    // Entry i comes from argument i + 2, since the title takes index 1. For the arguments ("t", 1,
    // 800) the array becomes {1, 800, 480, 0, 0}: the height and the last two keep their defaults.
    for (unsigned i = 0; i < 5; ++i)
        if (const char* error = Integer(&values[i], arguments, i + 2, values[i]))
            return error;
    RecordCreator(self, context);
    return Push(context, self.OpenDisplay(title.GetBuffer(), std::uint32_t(values[0]), values[1],
                                          values[2], values[3], values[4], nullptr));
}

// Also serves CloseWindow through slot 17 of kHandlers, so a change here affects both script
// members. The result is 0 whether or not a window was open.
const char* CloseDisplay(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.Close();
    return Push(context, 0);
}

const char* GetOptionalFuncFlag(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The native window is null while nothing is open; the script then gets 0, which it cannot
    // tell from a window with no flags set.
    EGameWindow* window = self.GetNativeWindow();
    return Push(context, window ? std::int32_t(window->GetOptionalFuncFlag()) : 0);
}

const char* SetOptionalFuncFlag(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t flags = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = Integer(&flags, arguments, 1, 0))
        return error;
    // Goes through the ZUNWindow rather than the native window, so no check for an open window is
    // made here. The pushed 0 says nothing about whether the flags took effect.
    self.SetOptionalFlags(std::uint32_t(flags));
    return Push(context, 0);
}

const char* ChangeCooperationLevel(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t flags = 0;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Integer(&flags, arguments, 1, 0))
        return error;
    // The argument may be left out, in which case level 0 is requested. No result of the change
    // reaches the script, unlike the plug-in entry, which returns one.
    self.SetCooperationLevel(std::uint32_t(flags));
    return Push(context, 0);
}

// Also serves ChangeWindowSize through slot 18. Omitted sizes fall back to 640 by 480, not to the
// window's current size, so a call giving only a width of 800 asks for 800 by 480.
const char* ChangeDisplaySize(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t values[4] = {kDefaultWidth, kDefaultHeight, 0, 0};
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 5))
        return error;
    // There is no title here, so entry i comes from argument i + 1: width, height, bits per pixel,
    // refresh rate.
    for (unsigned i = 0; i < 4; ++i)
        if (const char* error = Integer(&values[i], arguments, i + 1, values[i]))
            return error;
    self.ResizeDisplay(values[0], values[1], values[2], values[3]);
    return Push(context, 0);
}

const char* SetChangeDisplayModeFlag(ZUNWindow& self, ZUNContextCore* context,
                                     EPtrArray* arguments) {
    std::int32_t flag = -1;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Integer(&flag, arguments, 1, -1))
        return error;
    // The raw integer is passed on without being reduced to a truth value; an omitted argument
    // gives -1.
    self.SetDisplayModeChange(flag);
    return Push(context, 0);
}

// The stereo modes by name (case counts): whether each is supported, and its new view.
struct StereoMode {
    // Compared as a whole, character by character, with the script's text. Renaming an entry
    // therefore breaks the scripts that use the name.
    const char16_t* name;
    // Asked with the window the mode would show in (null while it is closed).
    bool (*supported)(HWND window);
    IDovrelTable* (*create)(std::int32_t option);
};

// The lambdas capture nothing, which lets them convert to the plain function pointers of
// StereoMode. The global draw image is fetched inside each lambda, at the time of the call, not
// when this table is initialised. Only the anaglyph and interleaved entries use the option; the
// others ignore it.
const StereoMode kStereoModes[] = {
    {u"AnaglyphView", [](HWND) { return IsAnaglyphViewAvailable(); },
     [](std::int32_t option) { return CreateAnaglyphView(GetGlobalDrawImage(), option); }},
    {u"DDStereoscopic", [](HWND) { return IsDDStereoscopicViewAvailable(GetGlobalDrawImage()); },
     [](std::int32_t) { return CreateDDStereoscopicView(GetGlobalDrawImage()); }},
    {u"OpenGLQuadBuffer", [](HWND window) { return IsOpenGLStereoFormatOffered(window); },
     [](std::int32_t) { return CreateOpenGLQuadBufferView(); }},
    {u"NVStereoBLT", [](HWND) { return IsNVStereoBLTViewAvailable(GetGlobalDrawImage()); },
     [](std::int32_t) { return CreateNVStereoBLTView(GetGlobalDrawImage()); }},
    {u"InterleavedView", [](HWND) { return IsInterleavedViewAvailable(); },
     [](std::int32_t option) {
         // The script's signed option is reinterpreted as unsigned here, so -1 arrives as
         // 0xFFFFFFFF.
         return CreateInterleavedView(GetGlobalDrawImage(), std::uint32_t(option));
     }},
};

// Returns a pointer into the static table, which stays valid for the program's life, or null for a
// name that is not listed. An empty or null text matches no entry and so gives null as well.
const StereoMode* FindStereoMode(const EWideString& name) {
    const std::u16string_view wanted(name.GetBuffer() ? name.GetBuffer() : u"");
    for (const StereoMode& mode : kStereoModes)
        if (wanted == mode.name)
            return &mode;
    return nullptr;
}

const char* SetStereoDisplayMode(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString name;
    std::int32_t option = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    if (const char* error = Integer(&option, arguments, 2, 0))
        return error;
    // An unlisted name is not an error: it installs a null view, the same as when a create
    // function returns null. The supported test is not consulted here, so a script that cares has
    // to call IsSupportedStereoDisplayMode first.
    const StereoMode* mode = FindStereoMode(name);
    self.InstallStereoView(mode ? mode->create(option) : nullptr);
    return Push(context, 0);
}

const char* IsSupportedStereoDisplayMode(ZUNWindow& self, ZUNContextCore* context,
                                         EPtrArray* arguments) {
    EWideString name;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    // An unlisted name answers false, because the && stops before the null mode is used. The
    // window handle is null while the window is closed, and of the five tests only the OpenGL one
    // looks at it.
    const StereoMode* mode = FindStereoMode(name);
    EGameWindow* native = self.GetNativeWindow();
    return PushTruth(context,
                     mode && mode->supported(native ? native->GetWindowHandle() : nullptr));
}

const char* GetDisplaySize(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The script receives a new Size structure with members w and h. If it cannot be created, a
    // newly allocated reference is pushed instead, so the call still leaves a result and no error
    // message.
    ZUNStructureInterface* size = MachineOf(context)->CreateStructureInterface(u"Size");
    if (!size)
        return context->PushResult(ZUNReferencePool::Allocate(context));
    // These are the ZUNWindow's own fields, whereas the plug-in entry GetDisplaySizeEntry asks the
    // native window.
    size->SetInteger(u"w", self.width);
    size->SetInteger(u"h", self.height);
    return context->PushResult(size->GetObject());
}

const char* UpdateWindow(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // A repaint waits for the lock this thread would hold: it is left to the next paint.
    if (EGameWindow* window = self.GetNativeWindow(); window && !self.IsLockedByCurrentThread())
        window->UpdateWindow();
    return Push(context, 0);
}

const char* ProcessUserInput(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    // The default wait in milliseconds, repeated in the Integer call below. A negative argument
    // turns into a very large DWORD, so -1 becomes 0xFFFFFFFF.
    std::int32_t timeout = 30;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Integer(&timeout, arguments, 1, 30))
        return error;
    // The first argument is a fixed kInputMessages that the script cannot change; only the wait is
    // its choice.
    self.ProcessInput(kInputMessages, DWORD(timeout));
    return Push(context, 0);
}

const char* IsWindowActive(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    EGameWindow* window = self.GetNativeWindow();
    // A closed window counts as inactive.
    return PushTruth(context, window && window->IsWindowActive());
}

const char* InitWindowPosition(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t x = ZUN_WINDOW_DEFAULT_POSITION, y = ZUN_WINDOW_DEFAULT_POSITION;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = Integer(&x, arguments, 1, ZUN_WINDOW_DEFAULT_POSITION))
        return error;
    if (const char* error = Integer(&y, arguments, 2, ZUN_WINDOW_DEFAULT_POSITION))
        return error;
    // Both coordinates are read into locals first, so a bad second argument cannot leave a new x
    // beside an old y. The position is only stored; this handler does not move a window that is
    // already open.
    self.positionX = x;
    self.positionY = y;
    return Push(context, 0);
}

const char* GetNormalWindowPosition(ZUNWindow& self, ZUNContextCore* context,
                                    EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The structure is supplied by the script and filled in place, so a missing or unsuitable
    // object has to be refused before the window is asked.
    ZUNStructure* point =
        DynamicCastToStructure(ZUNContextCore::GetObjectArgument(arguments, 1, u"Point"));
    if (!point)
        return kNoPoint;
    // With no window, or when the query fails, the result is 0 and the script's structure keeps
    // its old values. Only left and top are used; -1 tells the script that x and y were written.
    RECT rect{};
    EGameWindow* window = self.GetNativeWindow();
    if (!window || !window->GetNormalWindowPosition(&rect))
        return Push(context, 0);
    point->SetInteger(u"x", rect.left);
    point->SetInteger(u"y", rect.top);
    return Push(context, -1);
}

const char* MessageBox(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    EString text, caption;
    std::int32_t style = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 4))
        return error;
    if (const char* error = Text(&text, arguments, 1, nullptr))
        return error;
    if (const char* error = Text(&caption, arguments, 2, nullptr))
        return error;
    if (const char* error = Integer(&style, arguments, 3, 0))
        return error;
    // The value of ShowMessageBox goes to the script unchanged. An omitted caption becomes
    // whatever Text makes of a null default, not a caption chosen here.
    return Push(context, self.ShowMessageBox(text.GetBuffer(), caption.GetBuffer(), style));
}

const char* CreateWindow(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    EString title;
    std::int32_t width = 0, height = 0;
    // The title and both sizes are required (indexes 1 to 3) and only the parent at index 4 may be
    // left out. Unlike CreateDisplay, there is no default size to fall back on.
    if (const char* error = Count(arguments, 4, 5))
        return error;
    if (const char* error = Text(&title, arguments, 1, nullptr))
        return error;
    if (const char* error = Integer(&width, arguments, 2, 0))
        return error;
    if (const char* error = Integer(&height, arguments, 3, 0))
        return error;
    // A null result of the cast is not refused, in contrast to the Point and WndSpriteCmd
    // arguments: it is passed on as a null parent.
    ZUNWindow* parent =
        DynamicCastToWindow(ZUNContextCore::GetObjectArgument(arguments, 4, u"Window"));
    RecordCreator(self, context);
    return Push(context, self.OpenChildWindow(title.GetBuffer(), width, height, parent, nullptr));
}

const char* SetLayeredWindow(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t on = -1;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Integer(&on, arguments, 1, -1))
        return error;
    // Any nonzero value switches layering on, and so does leaving the argument out.
    return Push(context, self.SetLayered(on != 0));
}

const char* SetWindowLayout(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t mode = 0, x = 0, y = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 4))
        return error;
    if (const char* error = Integer(&mode, arguments, 1, 0))
        return error;
    if (const char* error = Integer(&x, arguments, 2, 0))
        return error;
    if (const char* error = Integer(&y, arguments, 3, 0))
        return error;
    // The layout's own result is pushed. The offsets default to 0, so a call with only a mode asks
    // for that mode at 0, 0.
    return Push(context, self.SetLayout(std::uint32_t(mode), x, y));
}

// A flag member of the command queue: the open window's host gets the truth value.
template <void (*Apply)(EWindowSpriteInterface*, bool)>
const char* QueueSwitch(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    // Called without an argument, the member switches on. The result is 0 even when there is no
    // open window and Apply was skipped.
    std::int32_t enable = -1;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Integer(&enable, arguments, 1, -1))
        return error;
    if (EWindowSpriteInterface* host = self.GetWindowInterface())
        Apply(host, enable != 0);
    return Push(context, 0);
}

// Enable and Flush give the two interface calls the one signature QueueSwitch takes, which saves
// writing the argument handling twice.
void Enable(EWindowSpriteInterface* host, bool on) {
    host->EnableCommandQueue(on);
}

void Flush(EWindowSpriteInterface* host, bool on) {
    host->FlushCommandQueue(on);
}

const char* QueueCommand(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    EWideString id;
    std::int32_t notification = 0, parameter = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 4))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&id, arguments, 1, nullptr))
        return error;
    if (const char* error = Integer(&notification, arguments, 2, 0))
        return error;
    if (const char* error = Integer(&parameter, arguments, 3, 0))
        return error;
    // With no open window the command is dropped, and the script still gets 0. The wide text goes
    // to the host without a change to the system code page.
    if (EWindowSpriteInterface* host = self.GetWindowInterface())
        host->QueueCommand(id.GetBuffer() ? id.GetBuffer() : u"", notification, parameter);
    return Push(context, 0);
}

const char* GetCommand(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t timeout = 0, remove = 1;
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, 4))
        return error;
    // The record is checked before the timeout and the remove flag are read, so a call with
    // several bad arguments reports the missing structure first.
    ZUNStructure* record =
        DynamicCastToStructure(ZUNContextCore::GetObjectArgument(arguments, 1, u"WndSpriteCmd"));
    if (!record)
        return kNoCommand;
    if (const char* error = Integer(&timeout, arguments, 2, 0))
        return error;
    if (const char* error = Integer(&remove, arguments, 3, 1))
        return error;
    // A closed window looks like a wait that ran out, so a script polling for commands needs no
    // separate case for it.
    EWindowSpriteInterface* host = self.GetWindowInterface();
    if (!host)
        return Push(context, QOR_WAIT_TIMEOUT);
    EWndSpriteCmd command;
    // This starting value is what the script gets if the wait is a long one and the machine is
    // already not running, since neither branch below then asks the host.
    int result = QOR_WAIT_TIMEOUT;
    // The comparison is unsigned, so 0 to 99 make one direct wait, while -1 becomes 4294967295 and
    // takes the sliced branch, where it is in practice unlimited.
    if (std::uint32_t(timeout) < kSlicedWait) {
        result = host->GetCommand(&command, DWORD(timeout), remove != 0);
    } else if (IsRunning(context)) {
        const DWORD start = timeGetTime();
        // At least one slice is tried before the clock is read. With a timeout of 100, slices of
        // 10 ms repeat while less than 100 ms have passed and the result is not 0. The unsigned
        // subtraction keeps the elapsed time right when timeGetTime wraps round to 0.
        do {
            result = host->GetCommand(&command, kCommandSlice, remove != 0);
        } while (result != 0 && timeGetTime() - start < std::uint32_t(timeout) &&
                 IsRunning(context));
    }
    // The script's structure is written only when a command arrived; on any other result its
    // members keep their old values.
    if (result == 0) {
        record->SetStringMember(u"strID", command.ID.GetBuffer() ? command.ID.GetBuffer() : u"");
        record->SetStringMember(u"strFullID",
                                command.FullID.GetBuffer() ? command.FullID.GetBuffer() : u"");
        record->SetInteger(u"nNotification", command.Notification);
        record->SetInteger(u"nParameter", command.Parameter);
    }
    return Push(context, result);
}

const char* CallMouseMove(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (EWindowSpriteInterface* host = self.GetWindowInterface())
        host->CallMouseMove();
    return Push(context, 0);
}

const char* Lock(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t timeout = -1;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT))
        return error;
    if (const char* error = Integer(&timeout, arguments, 1, -1))
        return error;
    // An omitted argument gives -1, which becomes the largest unsigned value and so takes the
    // sliced path rather than the single wait.
    const std::uint32_t limit = std::uint32_t(timeout);
    if (limit < kSlicedWait)
        return Push(context, self.LockWindow(limit));
    const DWORD start = timeGetTime();
    // The first slice runs before the machine's state is looked at, so a free lock is taken at
    // once.
    int result = self.LockWindow(kLockSlice);
    while (result != 0 && IsRunning(context)) {
        DWORD slice = kLockSlice;
        // A timeout of -1 skips the clock and retries until the lock is taken, or the machine
        // stops running. Otherwise the last slice is cut to the time left: with a limit of 100 and
        // 99 ms elapsed it is 1 ms, not 33. The test against the limit must come first, because
        // limit - elapsed would wrap to a huge number once the limit has passed.
        if (timeout != -1) {
            const DWORD elapsed = timeGetTime() - start;
            if (elapsed > limit)
                break;
            slice = std::min<DWORD>(limit - elapsed, kLockSlice);
        }
        result = self.LockWindow(slice);
    }
    return Push(context, result);
}

const char* Unlock(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return Push(context, self.UnlockWindow());
}

const char* SyncTimePaint(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t timeout = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = Integer(&timeout, arguments, 1, 0))
        return error;
    // The result of SyncTimePaint is not passed on: the script gets 0 in each case, while the
    // plug-in entry returns it.
    if (EWindowSpriteInterface* host = self.GetWindowInterface())
        host->SyncTimePaint(DWORD(timeout));
    return Push(context, 0);
}

const char* AsyncTimePaint(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (EWindowSpriteInterface* host = self.GetWindowInterface())
        host->AsyncTimePaint();
    return Push(context, 0);
}

const char* ShowCursor(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t visible = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = Integer(&visible, arguments, 1, 0))
        return error;
    // Stored even while no window is open, and before CallMouseMove, so that whatever the call
    // runs already finds the new value.
    self.cursorVisible = visible != 0;
    if (EWindowSpriteInterface* host = self.GetWindowInterface())
        host->CallMouseMove();
    return Push(context, 0);
}

const char* IsShowCursor(ZUNWindow& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushTruth(context, self.cursorVisible);
}

// The position in this array is the member's function number and must match the order of
// g_MemberNames: slot 17 is CloseWindow in both. Inserting a handler moves the ones after it, so
// the name has to go into the same place.
constexpr Handler kHandlers[] = {
    &CreateDisplay,                // 0
    &CloseDisplay,                 // 1
    &GetOptionalFuncFlag,          // 2
    &SetOptionalFuncFlag,          // 3
    &ChangeCooperationLevel,       // 4
    &ChangeDisplaySize,            // 5
    &SetChangeDisplayModeFlag,     // 6
    &SetStereoDisplayMode,         // 7
    &IsSupportedStereoDisplayMode, // 8
    &GetDisplaySize,               // 9
    &UpdateWindow,                 // 10
    &ProcessUserInput,             // 11
    &IsWindowActive,               // 12
    &InitWindowPosition,           // 13
    &GetNormalWindowPosition,      // 14
    &MessageBox,                   // 15
    &CreateWindow,                 // 16
    &CloseDisplay,                 // 17 CloseWindow
    &ChangeDisplaySize,            // 18 ChangeWindowSize
    &SetLayeredWindow,             // 19
    &SetWindowLayout,              // 20
    &QueueSwitch<&Enable>,         // 21 EnableCommandQueue
    &QueueSwitch<&Flush>,          // 22 FlushCommandQueue
    &QueueCommand,                 // 23
    &GetCommand,                   // 24
    &CallMouseMove,                // 25
    &Lock,                         // 26
    &Unlock,                       // 27
    &SyncTimePaint,                // 28
    &AsyncTimePaint,               // 29
    &ShowCursor,                   // 30
    &IsShowCursor,                 // 31
};
// Checks only the number of handlers. Two swapped entries would still compile and run the wrong
// member.
static_assert(std::size(kHandlers) == ZUN_WINDOW_MEMBER_COUNT);

// Takes the address of g_MemberTable, not its value, so the pointer may still be null at this
// time.
const ZUNClassMembers<ZUNWindow> kMembers =
    MakeClassMembers(&ZUNWindow::g_MemberTable, kHandlers, kUnknownMember, kUnknownMember);

} // namespace

ZUNStrTagArray* ZUNWindow::g_MemberTable = nullptr;

// One name for each slot of kHandlers, in the same order, closed by a null entry that is not a
// member. CloseWindow and ChangeWindowSize have names of their own although they share handlers.
const char16_t* const ZUNWindow::g_MemberNames[] = {
    u"CreateDisplay",
    u"CloseDisplay",
    u"GetOptionalFuncFlag",
    u"SetOptionalFuncFlag",
    u"ChangeCooperationLevel",
    u"ChangeDisplaySize",
    u"SetChangeDisplayModeFlag",
    u"SetStereoDisplayMode",
    u"IsSupportedStereoDisplayMode",
    u"GetDisplaySize",
    u"UpdateWindow",
    u"ProcessUserInput",
    u"IsWindowActive",
    u"InitWindowPosition",
    u"GetNormalWindowPosition",
    u"MessageBox",
    u"CreateWindow",
    u"CloseWindow",
    u"ChangeWindowSize",
    u"SetLayeredWindow",
    u"SetWindowLayout",
    u"EnableCommandQueue",
    u"FlushCommandQueue",
    u"QueueCommand",
    u"GetCommand",
    u"CallMouseMove",
    u"Lock",
    u"Unlock",
    u"SyncTimePaint",
    u"AsyncTimePaint",
    u"ShowCursor",
    u"IsShowCursor",
    nullptr,
};

// Looks among the window's members and hands over to ZUNSprite for the rest. The number it yields
// is meant for CallMemberFunction, so both must go on using the same kMembers and the same base
// class.
const char* ZUNWindow::QueryMemberFunction(ZUNContextCore* context, int* function,
                                           const char16_t* name) {
    return QueryOwnFirst<ZUNSprite>(*this, kMembers, context, function, name);
}

const char* ZUNWindow::CallMemberFunction(ZUNContextCore* context, int function,
                                          EPtrArray* arguments) {
    // Negative numbers belong to neither class, so they are stopped before the index is split
    // between the window and the Sprite.
    if (function < 0)
        return kUnknownMember;
    return CallOwnFirst<ZUNSprite>(*this, kMembers, context, function, arguments);
}
