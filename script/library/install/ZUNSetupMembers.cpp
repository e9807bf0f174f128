// The Setup's script members.
#include "script/library/install/ZUNSetup.h"
#include "script/library/install/ZUNSetupDigest.h"
#include "script/library/install/ZUNSetupServices.h"
#include "script/library/file/ZUNFile.h"
#include "script/library/window/ZUNWindow.h"
#include "script/library/ZUNLibraryCasts.h"

#include "runtime/QORResult.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <cstdint>

// Gives scripts the members of the Setup object: dialogs, system queries, checksums, the install
// plan and run, and uninstall entries. A call arrives at the end of the file, where a name is
// turned into a function number and the number picks a handler from a table whose order must match
// the names below. Each handler checks its argument count, converts its arguments, calls the
// ZUNSetup object or a free service function, and pushes one result. It returns null on success or
// an error text. The plan, log, copy worker and install run live in the ZUNSetup object, so the
// calls of one installation must go to the same object.
const char16_t* const ZUNSetup::g_MemberNames[] = {
    u"CreateInstallationDialog", u"CloseInstallationDialog", u"IsInstallationDialogCanceled",
    u"SetInstallationDialogFileText", u"SetInstallationDialogProgress",
    u"InstallationMessageBox", u"GetWindowsProductID", u"MakeMD5Digest", u"CalcCRC32",
    u"CheckSum32", u"GetDesktopDirectory", u"GetStartMenuDirectory", u"GetAppDataDirectory",
    u"GetWindowsDirectory", u"GetCurrentModulePath", u"GetDiskVolumeName",
    u"GetDiskSerialNumber", u"GetDiskFreeSpace", u"ShellExecute", u"ExecuteProcess",
    u"GetExecuteExitCode", u"BrowseForFolder", u"ReadInstalledLog", u"WriteInstalledLog",
    u"MeasureInstallSize", u"AddInstallDirectory", u"AddInstallArchiveDirectory",
    u"AddInstallFile", u"AddInstallArchiveTree", u"AddInstallDirectoryTree", u"BootCheck",
    u"ReleaseBootCheck", u"GetLastErrorMsg", u"BeginInstall", u"IsFinishedInstall",
    u"InstallNextFile", u"GetCurrentCopiedBytes", u"GetTotalCopiedBytes",
    u"WaitForCurrentCopy", u"EndInstall", u"AddInstallFileLog", u"InstallCreateDirectory",
    u"InstallCreateShortcutFile", u"GetUninstallInfo", u"RegisterUninstall",
    u"GetRegUninstallInteger32", u"GetRegUninstallInteger64", u"GetRegUninstallString",
    u"SetRegUninstallInteger32", u"SetRegUninstallInteger64", u"SetRegUninstallString",
    u"Uninstall", u"DeleteInstalledFile", u"IsNecessaryRebootToDelete", u"UnRegisterUninstall",
    u"RebootWindows", nullptr};
// One table shared by all ZUNSetup objects. It is null at start-up, which is harmless for kMembers
// below because that takes the address of this pointer and not its value.
ZUNStrTagArray* ZUNSetup::g_MemberTable = nullptr;

namespace {

using Args = EPtrArray*;
using Context = ZUNContextCore*;

constexpr char kUnknownMember[] = "定義されていない関数を呼び出しています。";
constexpr char kInvalidMember[] = "不正な関数を呼び出そうとしました。";
// This text and the next differ only in the closing full stop. GetDiskVolumeName returns the first
// and BrowseForFolder the second, so merging them changes the error text one of those members
// returns.
constexpr char kNoString[] = "引数に String 型オブジェクトが指定されていません";
constexpr char kNoStringDot[] = "引数に String 型オブジェクトが指定されていません。";
constexpr char kNoInteger[] = "引数に Integer 型オブジェクトが指定されていません";
constexpr char kNoUninstallInfo[] = "引数に UninstallInfo オブジェクトが指定されていません";

// The "UninstallInfo" members in the order of the entry's fields.
struct InfoMember {
    // Pairs a structure member's script name with a pointer to the matching UninstallEntry field,
    // so one loop can serve every field.
    const char16_t* name;
    EWideString UninstallEntry::*field;
};
// Both GetUninstallInfo and RegisterUninstall walk this table. A row added here is therefore read
// and written at once, while a name changed here breaks scripts whose structure still uses the old
// one.
constexpr InfoMember kInfoMembers[] = {
    {u"strDisplayName", &UninstallEntry::displayName},
    {u"strDisplayIcon", &UninstallEntry::displayIcon},
    {u"strUninstallCmdLine", &UninstallEntry::uninstallCommandLine},
    {u"strUninstallPath", &UninstallEntry::uninstallPath},
    {u"strInstallLocation", &UninstallEntry::installLocation},
    {u"strPublisher", &UninstallEntry::publisher},
    {u"strVersionMajor", &UninstallEntry::versionMajor},
    {u"strVersionMinor", &UninstallEntry::versionMinor},
};

// Slot 0 of the argument array does not hold a script argument; the handlers read theirs from
// index 1. The count to check is therefore one higher than what the script passed: two script
// arguments make three slots.
constexpr unsigned Count(unsigned scriptArguments) {
    return scriptArguments + 1;
}

// Takes the limits as the script sees them, without slot 0, and returns null when the count fits.
// Verify(arguments, 1, 4) asks for 2 to 5 slots, while Verify(arguments, 0, 0) asks for 1 slot
// with ZUN_EXACT_COUNT in place of an upper limit. Handlers run it before reading an argument.
const char* Verify(Args arguments, unsigned least, unsigned most) {
    return ZUNContextCore::VerifyArgumentCount(arguments, Count(least),
                                               least == most ? ZUN_EXACT_COUNT : Count(most));
}

// The argument as UTF-8 text (this port's code page).
const char* Text(EString* out, Args arguments, unsigned index, const char16_t* defaultText) {
    // The conversion goes through wide text because that is what the argument reader delivers. A
    // null buffer becomes an empty EString, and on an error the caller's text is left untouched.
    EWideString wide;
    if (const char* error = ZUNContextCore::GetStringArgument(&wide, arguments, index, defaultText))
        return error;
    *out = wide.GetBuffer() ? EString(wide.GetBuffer()) : EString();
    return nullptr;
}

// Never returns null, so the result can go straight to functions taking a C string. The pointer
// belongs to the given EString and is valid only while that lives unchanged, so do not keep it
// beyond the handler.
const char* Narrow(const EString& text) {
    return text.GetBuffer() ? text.GetBuffer() : "";
}

// For results held as narrow text: widens them and pushes a new String object. An empty text or a
// null buffer gives an empty String, not an error. The new object is not touched again after
// PushResult has it.
const char* PushText(Context context, const EString& text) {
    const EWideString wide(Narrow(text));
    return context->PushResult(new ZUNString(wide.GetBuffer() ? wide.GetBuffer() : u""));
}

// Argument `index` as an open script Window, or null.
ZUNWindow* WindowArgument(Args arguments, unsigned index) {
    // A Window that is closed counts as no Window at all. The dialog members then go on without an
    // owner instead of failing the script call.
    ZUNWindow* window = DynamicCastToWindow(ZUNContextCore::GetObjectArgument(arguments, index, u"Window"));
    return window && window->IsOpen() ? window : nullptr;
}

// Argument 1 is both input and output: its text is the folder first offered, and the chosen folder
// is written back into it. Argument 2 works the same way for the flags. Neither is written unless
// the dialog returns 0, so a script keeps its old values otherwise.
const char* CreateInstallationDialog(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 1, 4))
        return error;
    ZUNString* folder = DynamicCastToString(ZUNContextCore::GetObjectArgument(arguments, 1, u"String"));
    if (!folder)
        return "CreateInstallationDialog : 1つ目の引数が String オブジェクトではありません。";
    // Looked up as an object and then read again as a number. The object is needed only for
    // writing the flags back; without an Integer object the flags still go in, but the changed
    // value is dropped.
    ZUNInteger* flagsOut = DynamicCastToInteger(ZUNContextCore::GetObjectArgument(arguments, 2, u"Integer"));
    std::int32_t flags = 0;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flags, arguments, 2, 0))
        return error;
    EWideString title, path;
    if (const char* error = ZUNContextCore::GetStringArgument(&title, arguments, 3, nullptr))
        return error;
    folder->ConvertToString(&path);
    const int result = self.OpenInstallDialog(&path, &flags, title, WindowArgument(arguments, 4));
    if (result == 0) {
        const ZUNString chosen(path.GetBuffer() ? path.GetBuffer() : u"");
        // The text is replaced inside the script's own object, so variables that refer to it see
        // the new folder. The position is then set back to 0, so that later reading starts at the
        // first character.
        folder->text = chosen.text;
        folder->text.SetPosition(0);
        if (flagsOut)
            flagsOut->Store(static_cast<std::int64_t>(flags));
    }
    return PushPooledInteger(context, result);
}

const char* CloseInstallationDialog(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    self.CloseInstallDialog();
    return PushPooledInteger(context, 0);
}

const char* IsInstallationDialogCanceled(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    // True is 1 here, whereas IsFinishedInstall, BootCheck and IsNecessaryRebootToDelete push -1
    // for true. Scripts may compare with the exact number, so keep the values apart. Without a
    // dialog the answer is 0.
    return PushPooledInteger(context, self.dialog && self.dialog->IsCanceled() ? 1 : 0);
}

const char* SetInstallationDialogFileText(ZUNSetup& self, Context context, Args arguments) {
    EWideString text;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&text, arguments, 1, nullptr))
        return error;
    // Without an open dialog the text is dropped and the call still yields 0, so a script can run
    // the same install loop with or without a dialog. SetInstallationDialogProgress follows the
    // same rule.
    if (self.dialog)
        self.dialog->SetFileText(text);
    return PushPooledInteger(context, 0);
}

const char* SetInstallationDialogProgress(ZUNSetup& self, Context context, Args arguments) {
    std::int32_t current = 0, overall = 0;
    if (const char* error = Verify(arguments, 2, 2))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&current, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&overall, arguments, 2, 0))
        return error;
    if (self.dialog)
        self.dialog->SetProgress(current, overall);
    return PushPooledInteger(context, 0);
}

const char* InstallationMessageBox(ZUNSetup& self, Context context, Args arguments) {
    EString text, caption;
    std::int32_t style = 0;
    if (const char* error = Verify(arguments, 2, 4))
        return error;
    if (const char* error = Text(&text, arguments, 1, nullptr))
        return error;
    if (const char* error = Text(&caption, arguments, 2, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&style, arguments, 3, 0))
        return error;
    // The style keeps its bit pattern through the cast, so a style with the top bit set, negative
    // as a script number, arrives as the same flags. Argument 4 is an optional owner Window.
    return PushPooledInteger(context, self.ShowInstallMessageBox(Narrow(text), Narrow(caption),
                                                                 static_cast<unsigned>(style),
                                                                 WindowArgument(arguments, 4)));
}

const char* GetWindowsProductID(ZUNSetup&, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    return PushText(context, QueryWindowsProductId());
}

constexpr char kTextArgument[] = "文字列型引数に不正な型のオブジェクトが渡されました。";

// Members 7-9: a File's bytes from its position to its end (the File is left at its end),
// or a text's bytes in this port's code page.
template <class Digest>
const char* Check(Args arguments, Digest digest) {
    // Calls the digest at most once and with exactly one of its two pointers set: the file, or the
    // text. The text is a local of this function, so the digest must finish with it before it
    // returns. An error text means the digest did not run, and the caller must then push nothing.
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (ZUNFile* file = DynamicCastToFile(ZUNContextCore::GetObjectArgument(arguments, 1, u"File"))) {
        // A File object without a current file is reported as a wrong argument. It does not fall
        // through to the text branch, so the File is never digested as if it were a string.
        QORFileObject* current = file->GetCurrentFile();
        if (!current)
            return kTextArgument;
        digest(current, nullptr);
        return nullptr;
    }
    EWideString wide;
    // The reader's own error text is replaced, so a script gets the same message for an argument
    // that is neither a File nor usable as text.
    if (ZUNContextCore::GetStringArgument(&wide, arguments, 1, nullptr))
        return kTextArgument;
    const EString text = wide.GetBuffer() ? EString(wide.GetBuffer()) : EString();
    digest(nullptr, &text);
    return nullptr;
}

const char* MakeMD5Digest(ZUNSetup&, Context context, Args arguments) {
    EString result;
    // The lambda tells the two cases apart by the file pointer alone, relying on Check to pass a
    // text whenever the file is null. The length is that of the converted text and not of the
    // script's string: the single character あ is digested as three UTF-8 bytes.
    if (const char* error = Check(arguments, [&](QORFileObject* file, const EString* text) {
            result = file ? MakeMD5DigestOfFile(file)
                          : MakeMD5DigestText(Narrow(*text), static_cast<int>(text->GetLength()));
        }))
        return error;
    return PushText(context, result);
}

const char* CalcCRC32(ZUNSetup&, Context context, Args arguments) {
    std::uint32_t result = 0;
    if (const char* error = Check(arguments, [&](QORFileObject* file, const EString* text) {
            result = file ? CalculateCRC32OfFile(file)
                          : CalculateCRC32(Narrow(*text), static_cast<int>(text->GetLength()));
        }))
        return error;
    // The sum is widened as an unsigned number, so it never turns negative: 0xFFFFFFFF reaches the
    // script as 4294967295, not as -1. CheckSum32 does the same.
    return PushPooledInteger(context, static_cast<std::int64_t>(result));
}

const char* CheckSum32(ZUNSetup&, Context context, Args arguments) {
    std::uint32_t result = 0;
    if (const char* error = Check(arguments, [&](QORFileObject* file, const EString* text) {
            result = file ? CalculateCheckSum32OfFile(file)
                          : CalculateCheckSum32(Narrow(*text), static_cast<int>(text->GetLength()));
        }))
        return error;
    return PushPooledInteger(context, static_cast<std::int64_t>(result));
}

// One body serves three members, with the folder name as a template argument. Such an argument
// must be a named array with static storage; a string literal written directly in the handler
// table would not compile.
template <const char* Folder> const char* GetShellFolder(ZUNSetup&, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    return PushText(context, QueryShellFolder(Folder));
}
constexpr char kDesktop[] = "Desktop";
// Stands behind the member GetStartMenuDirectory, so a script asking for the start menu gets the
// folder looked up as "Programs".
constexpr char kPrograms[] = "Programs";
constexpr char kAppData[] = "AppData";

const char* GetWindowsDirectory(ZUNSetup&, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    return PushText(context, QueryWindowsDirectory());
}

const char* GetCurrentModulePath(ZUNSetup&, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    return PushText(context, QueryModulePath());
}

const char* GetDiskVolumeName(ZUNSetup&, Context context, Args arguments) {
    EString root;
    if (const char* error = Verify(arguments, 2, 2))
        return error;
    if (const char* error = Text(&root, arguments, 1, nullptr))
        return error;
    ZUNString* out = DynamicCastToString(ZUNContextCore::GetObjectArgument(arguments, 2, u"String"));
    if (!out)
        return kNoString;
    EString name;
    // No volume name is handed out, so the String is never written.
    return PushPooledInteger(context, QueryVolumeName(Narrow(root), &name));
}

const char* GetDiskSerialNumber(ZUNSetup&, Context context, Args arguments) {
    EString root;
    if (const char* error = Verify(arguments, 2, 2))
        return error;
    if (const char* error = Text(&root, arguments, 1, nullptr))
        return error;
    ZUNInteger* out = DynamicCastToInteger(ZUNContextCore::GetObjectArgument(arguments, 2, u"Integer"));
    if (!out)
        return kNoInteger;
    std::uint32_t serial = 0;
    const int result = QueryVolumeSerialNumber(Narrow(root), &serial);
    // The Integer is written only on success, so after a non-zero result it still holds the
    // script's earlier value. The serial is widened unsigned and stays non-negative.
    if (result == 0)
        out->Store(static_cast<std::int64_t>(serial));
    return PushPooledInteger(context, result);
}

const char* GetDiskFreeSpace(ZUNSetup&, Context context, Args arguments) {
    EString root;
    if (const char* error = Verify(arguments, 4, 4))
        return error;
    if (const char* error = Text(&root, arguments, 1, nullptr))
        return error;
    // All three outputs are checked before the query is made. A wrong fourth argument thus ends
    // the call before the second or third has been changed, and the script never sees a
    // half-filled set.
    ZUNInteger* outs[3];
    for (unsigned index = 0; index < 3; ++index) {
        // Script arguments 2, 3 and 4 become outs[0], outs[1] and outs[2]; the values queried
        // below keep the same order.
        outs[index] = DynamicCastToInteger(
            ZUNContextCore::GetObjectArgument(arguments, index + 2, u"Integer"));
        if (!outs[index])
            return kNoInteger;
    }
    std::uint64_t values[3] = {};
    const int result = QueryDiskFreeSpace(Narrow(root), &values[0], &values[1], &values[2]);
    if (result == 0)
        for (unsigned index = 0; index < 3; ++index)
            outs[index]->Store(static_cast<std::int64_t>(values[index]));
    return PushPooledInteger(context, result);
}

const char* ShellExecute(ZUNSetup&, Context context, Args arguments) {
    EString operation, file, parameters;
    if (const char* error = Verify(arguments, 2, 3))
        return error;
    if (const char* error = Text(&operation, arguments, 1, nullptr))
        return error;
    if (const char* error = Text(&file, arguments, 2, nullptr))
        return error;
    if (const char* error = Text(&parameters, arguments, 3, nullptr))
        return error;
    return PushPooledInteger(context,
                             ShellExecuteFile(Narrow(operation), Narrow(file), Narrow(parameters)));
}

// Argument order is application, command line, flags, environment, directory; the last three may
// be left out. The script gets only the result number and no handle to the process, so a later
// GetExecuteExitCode has to be called on the same Setup object.
const char* ExecuteProcess(ZUNSetup& self, Context context, Args arguments) {
    EString application, commandLine, environment, directory;
    std::int32_t flags = 0;
    if (const char* error = Verify(arguments, 2, 5))
        return error;
    if (const char* error = Text(&application, arguments, 1, nullptr))
        return error;
    if (const char* error = Text(&commandLine, arguments, 2, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flags, arguments, 3, 0))
        return error;
    if (const char* error = Text(&environment, arguments, 4, nullptr))
        return error;
    if (const char* error = Text(&directory, arguments, 5, nullptr))
        return error;
    return PushPooledInteger(context,
                             self.StartProcess(Narrow(application), Narrow(commandLine),
                                               static_cast<unsigned>(flags), Narrow(environment),
                                               Narrow(directory)));
}

const char* GetExecuteExitCode(ZUNSetup& self, Context context, Args arguments) {
    // Minus one becomes 0xFFFFFFFF when cast to unsigned, which is the value of INFINITE. A call
    // without arguments therefore asks for a wait without a time limit, and a script that must
    // stay responsive has to pass its own limit.
    std::int32_t timeout = -1;
    if (const char* error = Verify(arguments, 0, 2))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&timeout, arguments, 1, -1))
        return error;
    ZUNInteger* out = DynamicCastToInteger(ZUNContextCore::GetObjectArgument(arguments, 2, u"Integer"));
    unsigned code = 0;
    const int result = self.WaitProcessExit(static_cast<unsigned>(timeout), &code);
    // The exit code is stored only when the wait returned 0 and the second argument is an Integer.
    // In the other cases the code is still the initial 0 or has no place to go, and the script
    // must judge by the result alone.
    if (result == 0 && out)
        out->Store(static_cast<std::int64_t>(code));
    return PushPooledInteger(context, result);
}

// Argument 1 gives the folder to start from and receives the chosen one, but only when the browser
// returns 0. Argument 4 is an optional window handle passed as a number.
const char* BrowseForFolder(ZUNSetup&, Context context, Args arguments) {
    EString title;
    std::int64_t owner = 0;
    if (const char* error = Verify(arguments, 2, 4))
        return error;
    ZUNString* folder = DynamicCastToString(ZUNContextCore::GetObjectArgument(arguments, 1, u"String"));
    if (!folder)
        return kNoStringDot;
    if (const char* error = Text(&title, arguments, 2, nullptr))
        return error;
    // Argument 3 (a script Window) cannot own the browser until Windows are built.
    if (ZUNContextCore::GetInteger64Argument(&owner, arguments, 4, 0) != nullptr)
        owner = 0;
    // The handle is a plain number from the script and may be stale or made up. A value that
    // IsWindow does not accept is dropped, and the browser then opens without an owner instead of
    // the call failing.
    HWND ownerWindow = reinterpret_cast<HWND>(static_cast<std::intptr_t>(owner));
    if (ownerWindow && !IsWindow(ownerWindow))
        ownerWindow = nullptr;
    EWideString start;
    folder->ConvertToString(&start);
    EString path = start.GetBuffer() ? EString(start.GetBuffer()) : EString();
    const int result = BrowseForFolderPath(&path, Narrow(title), ownerWindow);
    if (result == 0) {
        const EWideString chosen(Narrow(path));
        ZUNString chosenText(chosen.GetBuffer() ? chosen.GetBuffer() : u"");
        // Assigns through the String's Move with a duplicate, because chosenText is a local that
        // is gone when this block ends.
        folder->Move(context, chosenText.Duplicate());
    }
    return PushPooledInteger(context, result);
}

const char* BootCheck(ZUNSetup& self, Context context, Args arguments) {
    EString name;
    std::int32_t keep = 0;
    if (const char* error = Verify(arguments, 1, 2))
        return error;
    if (const char* error = Text(&name, arguments, 1, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&keep, arguments, 2, 0))
        return error;
    // Pushes -1 when CheckSingleInstance reports true and 0 otherwise. Any non-zero second
    // argument counts as true, and leaving it out means false. ReleaseBootCheck undoes the check
    // on the same Setup object.
    return PushPooledInteger(context, self.CheckSingleInstance(Narrow(name), keep != 0) ? -1 : 0);
}

const char* ReleaseBootCheck(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    self.ReleaseSingleInstance();
    return PushPooledInteger(context, 0);
}

constexpr char kNoStringObject[] = "引数に String オブジェクトが指定されていません";

// An output String argument: the object itself, through a reference.
ZUNString* StringObject(Args arguments, unsigned index) {
    // Follows a reference to the object behind it, so the text is stored in the script's variable
    // and not in the reference. Callers treat null as a missing String and return kNoStringObject.
    return DynamicCastToString(ZUNReference::Follow(RawArgument(arguments, index)));
}

// The text into an output String, as an assignment would leave it.
const char* StoreText(Context, ZUNString* out, const EWideString& text) {
    // Null text is stored as an empty String, so the old content is always replaced. The position
    // is set back to 0 so that the next read begins at the start of the new text.
    const ZUNString value(text.GetBuffer() ? text.GetBuffer() : u"");
    out->text = value.text;
    out->text.SetPosition(0);
    return nullptr;
}

const char* GetLastErrorMsg(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    ZUNString* out = StringObject(arguments, 1);
    if (!out)
        return kNoStringObject;
    EWideString message;
    // The pushed result is the copy worker's status and the String receives the message that goes
    // with it. The message is stored whatever the status is, so an older text in the String does
    // not survive the call.
    const int status = self.copyWorker.GetStatus(&message);
    if (const char* error = StoreText(context, out, message))
        return error;
    return PushPooledInteger(context, status);
}

// The plan has to be filled before this call. The result is that of Start: 0 when the run has
// begun, 1 when it was refused.
const char* BeginInstall(ZUNSetup& self, Context context, Args arguments) {
    EWideString base;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&base, arguments, 1, nullptr))
        return error;
    // This test comes before the measuring, so a second call during an install returns 1 without
    // walking the plan again while files are being copied.
    if (self.installRun.IsRunning())
        return PushPooledInteger(context, 1);
    std::uint64_t total = 0;
    // GetTotalCopiedBytes reports totalSize as the full amount, so a plan that has no size yet is
    // measured before the first copy. The local total is only there because the call needs a place
    // to write. A size that is already non-zero is taken as it stands.
    if (self.totalSize == 0)
        self.MeasurePlanSize(&total);
    return PushPooledInteger(context, self.installRun.Start(base.GetBuffer() ? base.GetBuffer() : u""));
}

const char* IsFinishedInstall(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    return PushPooledInteger(context, self.installRun.IsFinished() ? -1 : 0);
}

const char* InstallNextFile(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 2, 2))
        return error;
    // Both Strings are checked before Next is called, because Next may hand a copy to the worker.
    // Failing on an argument afterwards would leave a copy running whose file names the script
    // never received.
    ZUNString* outs[2];
    for (unsigned index = 0; index < 2; ++index) {
        outs[index] = StringObject(arguments, index + 1);
        if (!outs[index])
            return kNoStringObject;
    }
    EWideString destination, source;
    const int result = self.installRun.Next(&destination, &source);
    // On 1 the two Strings keep their old text. That result does not mean the end of the install:
    // a copy may still be running or the next file may have been refused. A script loop should end
    // on IsFinishedInstall, not on this number.
    if (result == 0) {
        if (const char* error = StoreText(context, outs[0], destination))
            return error;
        if (const char* error = StoreText(context, outs[1], source))
            return error;
    }
    return PushPooledInteger(context, result);
}

const char* GetCurrentCopiedBytes(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 1))
        return error;
    std::uint64_t size = 0;
    // The bytes copied so far are the result, and the size of the current file goes to the
    // optional Integer. The Integer is written on every call, even when it is only the initial 0.
    const std::uint64_t copied = self.copyWorker.GetFileProgress(&size);
    if (ZUNInteger* out = DynamicCastToInteger(ZUNContextCore::GetObjectArgument(arguments, 1, u"Integer")))
        out->Store(static_cast<std::int64_t>(size));
    return PushPooledInteger(context, static_cast<std::int64_t>(copied));
}

const char* GetTotalCopiedBytes(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 1))
        return error;
    const std::uint64_t copied = self.copyWorker.GetTotalProgress();
    // The two figures have different sources: the copied bytes come from the worker, the total
    // from the last measuring of the plan. A percentage made from them must allow for a total of
    // 0.
    if (ZUNInteger* out = DynamicCastToInteger(ZUNContextCore::GetObjectArgument(arguments, 1, u"Integer")))
        out->Store(static_cast<std::int64_t>(self.totalSize));
    return PushPooledInteger(context, static_cast<std::int64_t>(copied));
}

const char* WaitForCurrentCopy(ZUNSetup& self, Context context, Args arguments) {
    std::int32_t timeout = 0;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&timeout, arguments, 1, 0))
        return error;
    // A script passes -1 for an endless wait, which becomes INFINITE here. With no usable number
    // the default of 0 asks only for the present state.
    const unsigned milliseconds = static_cast<unsigned>(timeout);
    // With a worker handle, the wait and its result are left to the worker. Without one, a
    // time-out of 100 sleeps 100 milliseconds, so a polling loop keeps its pace instead of
    // spinning, while -1 returns at once; both then push 4.
    if (self.copyWorker.GetHandle())
        return PushPooledInteger(context, self.copyWorker.WaitCopyFinished(milliseconds));
    // Nothing to wait for: a finite time-out passes, an endless one would never end.
    if (milliseconds != INFINITE)
        Sleep(milliseconds);
    return PushPooledInteger(context, 4);
}

const char* EndInstall(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    self.installRun.Stop();
    return PushPooledInteger(context, 0);
}

// Only adds an entry to the log, for a file the script has made by itself; nothing is copied, and
// this handler does not check that the file exists.
const char* AddInstallFileLog(ZUNSetup& self, Context context, Args arguments) {
    EWideString path;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 1, nullptr))
        return error;
    const std::u16string text(path.GetBuffer() ? path.GetBuffer() : u"");
    // Splits after the last slash or backslash, whichever comes later, and keeps the separator
    // with the directory. For app/bin/tool.exe the slash is at index 7, so the directory is the
    // first 8 characters, app/bin/. The log gets the whole path as the file, not just tool.exe. A
    // path without a separator has an empty directory.
    const std::size_t slash = text.find_last_of(u"\\/");
    const std::u16string directory = slash == std::u16string::npos ? u"" : text.substr(0, slash + 1);
    self.installedLog.AddFile(directory.c_str(), text.c_str());
    return PushPooledInteger(context, 0);
}

const char* InstallCreateDirectory(ZUNSetup& self, Context context, Args arguments) {
    EWideString path;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 1, nullptr))
        return error;
    // The outcome is not passed on: the script gets 0 for a folder that was refused as well. A
    // relative path is placed beneath the base of the run, so the base must be set before such a
    // call.
    self.installRun.CreateLoggedDirectory(path.GetBuffer() ? path.GetBuffer() : u"");
    return PushPooledInteger(context, 0);
}

const char* InstallCreateShortcutFile(ZUNSetup& self, Context context, Args arguments) {
    EString directory, name, target, parameters;
    if (const char* error = Verify(arguments, 3, 4))
        return error;
    if (const char* error = Text(&directory, arguments, 1, nullptr))
        return error;
    if (const char* error = Text(&name, arguments, 2, nullptr))
        return error;
    if (const char* error = Text(&target, arguments, 3, nullptr))
        return error;
    if (const char* error = Text(&parameters, arguments, 4, nullptr))
        return error;
    return PushPooledInteger(context, self.CreateLoggedShortcut(Narrow(directory), Narrow(name),
                                                                Narrow(target), Narrow(parameters)));
}

const char* Uninstall(ZUNSetup& self, Context context, Args arguments) {
    EWideString base;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&base, arguments, 1, nullptr))
        return error;
    return PushPooledInteger(context, self.UninstallLogged(base.GetBuffer() ? base.GetBuffer() : u""));
}

// Key name and value name, the first two arguments of the single-value members.
const char* KeyAndValue(EString* key, EString* value, Args arguments) {
    // Does not check the argument count; each caller runs Verify first, since some take two or
    // three arguments and others exactly three.
    if (const char* error = Text(key, arguments, 1, nullptr))
        return error;
    return Text(value, arguments, 2, nullptr);
}

// Key name and the "UninstallInfo" structure of members 43 and 44.
const char* KeyAndInfo(EString* key, ZUNStructure** info, Args arguments) {
    // Unlike KeyAndValue this one checks the count itself, so its callers must not do so again. On
    // success the info pointer is not null and may be used without a further test.
    if (const char* error = Verify(arguments, 2, 2))
        return error;
    if (const char* error = Text(key, arguments, 1, nullptr))
        return error;
    *info = DynamicCastToStructure(ZUNContextCore::GetObjectArgument(arguments, 2, u"UninstallInfo"));
    return *info ? nullptr : kNoUninstallInfo;
}

const char* GetUninstallInfo(ZUNSetup&, Context context, Args arguments) {
    EString key;
    ZUNStructure* info = nullptr;
    if (const char* error = KeyAndInfo(&key, &info, arguments))
        return error;
    UninstallEntry entry;
    const int result = ReadUninstallEntry(Narrow(key), &entry);
    // The script's structure is changed only when the entry was read; after a failure its members
    // keep their former values.
    if (result == 0)
        for (const InfoMember& member : kInfoMembers) {
            // The member access binds before the .* operator, so this reads the field of the entry
            // that the table row points to. It is a reference into the local entry, hence the text
            // is handed to the structure inside the loop.
            const EWideString& text = entry.*member.field;
            info->SetStringMember(member.name, text.GetBuffer() ? text.GetBuffer() : u"");
        }
    return PushPooledInteger(context, result);
}

const char* RegisterUninstall(ZUNSetup&, Context context, Args arguments) {
    EString key;
    ZUNStructure* info = nullptr;
    if (const char* error = KeyAndInfo(&key, &info, arguments))
        return error;
    // The entry is built afresh and filled from the structure with an empty text as the fallback,
    // then written whole. The parentheses in the loop are required, because the address operator
    // would otherwise bind to the entry alone.
    UninstallEntry entry;
    for (const InfoMember& member : kInfoMembers)
        info->GetStringMember(&(entry.*member.field), member.name, u"");
    return PushPooledInteger(context, WriteUninstallEntry(Narrow(key), entry));
}

// Members 22 and 23: the install log through a File's current file object, or through a
// file of that name opened by the calling context (and closed again).
template <class Operation>
const char* LogFile(Context context, Args arguments, int mode, Operation operation) {
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    // An open File is used in place and stays open, since it belongs to the script; the mode has
    // no effect on it. A File without a current file gives the result 1 and not an error text,
    // unlike in the checksum members.
    if (ZUNFile* file = DynamicCastToFile(ZUNContextCore::GetObjectArgument(arguments, 1, u"File"))) {
        QORFileObject* current = file->GetCurrentFile();
        return PushPooledInteger(context, current ? operation(current) : 1);
    }
    EWideString name;
    if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, nullptr))
        return error;
    ZUNContext* machine = MachineOf(context);
    // Opening by name needs a machine behind the context as well as a name. If one is missing or
    // the open fails, the script gets the ordinary failure result 1.
    QORFileObject* opened = machine && name.GetBuffer() ? machine->OpenFile(name.GetBuffer(), mode)
                                                        : nullptr;
    if (!opened)
        return PushPooledInteger(context, 1);
    // The result is taken before the file object is deleted, as the operation still needs it. This
    // function owns an object it opened itself, so a new early return between the open and the
    // delete would leak it.
    const int result = operation(opened);
    delete opened;
    return PushPooledInteger(context, result);
}

const char* ReadInstalledLog(ZUNSetup& self, Context context, Args arguments) {
    // ReadLog signals failure with a non-zero value, which is flattened to 1 for the script. The
    // mode given here matters only when the argument is a file name. WriteInstalledLog is built
    // the same way.
    return LogFile(context, arguments, 0x12,
                   [&](QORFileObject* file) { return self.installedLog.ReadLog(file) ? 1 : 0; });
}

const char* WriteInstalledLog(ZUNSetup& self, Context context, Args arguments) {
    return LogFile(context, arguments, 5,
                   [&](QORFileObject* file) { return self.installedLog.WriteLog(file) ? 1 : 0; });
}

const char* MeasureInstallSize(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    ZUNInteger* out = DynamicCastToInteger(ZUNContextCore::GetObjectArgument(arguments, 1, u"Integer"));
    if (!out)
        return "引数に Integer オブジェクトが指定されていません。";
    std::uint64_t total = 0;
    const int result = self.MeasurePlanSize(&total);
    // Stored whatever the result is, unlike the disk members, which write on success only. After a
    // failure the Integer holds whatever total had been set by then, 0 at the least, so a script
    // should look at the result first.
    out->Store(static_cast<std::int64_t>(total));
    return PushPooledInteger(context, result);
}

const char* AddInstallDirectory(ZUNSetup& self, Context context, Args arguments) {
    EWideString path;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 1, nullptr))
        return error;
    // Success is a non-null return here and becomes 0. The archive and tree members below get a
    // QORRESULT, where non-zero means failure, so the two tests run in opposite directions and
    // must not be copied from one to the other.
    return PushPooledInteger(
        context, self.installPlan.FindOrAddDirectory(path.GetBuffer() ? path.GetBuffer() : u"") ? 0 : 1);
}

const char* AddInstallArchiveDirectory(ZUNSetup& self, Context context, Args arguments) {
    EWideString path;
    EString password;
    std::int32_t flags = 0;
    if (const char* error = Verify(arguments, 1, 3))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&path, arguments, 1, nullptr))
        return error;
    if (const char* error = Text(&password, arguments, 2, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flags, arguments, 3, 0))
        return error;
    // An empty password is passed as null, so leaving the argument out and giving an empty string
    // both mean that no password is supplied. The flags are not stored as they come but turned
    // into an encoding first.
    const QORRESULT result = self.installPlan.AddArchiveDirectory(
        path.GetBuffer() ? path.GetBuffer() : u"", password.GetLength() ? Narrow(password) : nullptr,
        ZUNSetupFileList::EncodingFromFlags(flags));
    return PushPooledInteger(context, result ? 1 : 0);
}

const char* AddInstallFile(ZUNSetup& self, Context context, Args arguments) {
    EWideString directory, source;
    if (const char* error = Verify(arguments, 2, 2))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&directory, arguments, 1, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&source, arguments, 2, nullptr))
        return error;
    // Takes the plan directory first and the source file second. The plan only notes the file at
    // this point; copying waits until InstallNextFile reaches it.
    return PushPooledInteger(context, self.installPlan.AddFile(
                                          directory.GetBuffer() ? directory.GetBuffer() : u"",
                                          source.GetBuffer() ? source.GetBuffer() : u"")
                                          ? 0
                                          : 1);
}

const char* AddInstallArchiveTree(ZUNSetup& self, Context context, Args arguments) {
    EWideString directory, archive;
    EString password;
    if (const char* error = Verify(arguments, 2, 3))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&directory, arguments, 1, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&archive, arguments, 2, nullptr))
        return error;
    if (const char* error = Text(&password, arguments, 3, nullptr))
        return error;
    ZUNContext* machine = MachineOf(context);
    // Only the archive path is made absolute, through the environment of the calling script, as it
    // names a file to read. The directory is a place in the plan and stays as given. Without a
    // machine or environment the archive path is used unchanged.
    if (machine && machine->environment && archive.GetBuffer())
        archive = machine->environment->GetFullPath(archive.GetBuffer());
    const QORRESULT result = self.installPlan.AddArchiveTree(
        directory.GetBuffer() ? directory.GetBuffer() : u"",
        archive.GetBuffer() ? archive.GetBuffer() : u"",
        password.GetLength() ? Narrow(password) : nullptr);
    return PushPooledInteger(context, result ? 1 : 0);
}

const char* AddInstallDirectoryTree(ZUNSetup& self, Context context, Args arguments) {
    EWideString directory, source;
    if (const char* error = Verify(arguments, 2, 2))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&directory, arguments, 1, nullptr))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&source, arguments, 2, nullptr))
        return error;
    const QORRESULT result = self.installPlan.AddDirectoryTree(
        directory.GetBuffer() ? directory.GetBuffer() : u"",
        source.GetBuffer() ? source.GetBuffer() : u"");
    return PushPooledInteger(context, result ? 1 : 0);
}

const char* GetRegUninstallInteger32(ZUNSetup&, Context context, Args arguments) {
    EString key, value;
    std::int32_t fallback = 0;
    if (const char* error = Verify(arguments, 2, 3))
        return error;
    if (const char* error = KeyAndValue(&key, &value, arguments))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&fallback, arguments, 3, 0))
        return error;
    const int read = ReadUninstallInteger32(Narrow(key), Narrow(value), fallback);
    // The value passes through an unsigned type on its way out, so a negative one comes back as a
    // large positive number: a stored -1 is pushed as 4294967295. This holds for the script's
    // fallback too. GetRegUninstallInteger64 returns its value with the sign kept.
    return PushPooledInteger(context, static_cast<std::int64_t>(static_cast<std::uint32_t>(read)));
}

const char* GetRegUninstallInteger64(ZUNSetup&, Context context, Args arguments) {
    EString key, value;
    std::int64_t fallback = 0;
    if (const char* error = Verify(arguments, 2, 3))
        return error;
    if (const char* error = KeyAndValue(&key, &value, arguments))
        return error;
    if (const char* error = ZUNContextCore::GetInteger64Argument(&fallback, arguments, 3, 0))
        return error;
    return PushPooledInteger(context, ReadUninstallInteger64(Narrow(key), Narrow(value), fallback));
}

const char* GetRegUninstallString(ZUNSetup&, Context context, Args arguments) {
    EString key, value;
    EWideString fallback;
    if (const char* error = Verify(arguments, 2, 3))
        return error;
    if (const char* error = KeyAndValue(&key, &value, arguments))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&fallback, arguments, 3, nullptr))
        return error;
    const EWideString read = ReadUninstallString(
        Narrow(key), Narrow(value), fallback.GetBuffer() ? fallback.GetBuffer() : u"");
    // The value is already wide text, so the String is made directly; PushText would need a detour
    // through narrow text. A null buffer gives an empty String.
    return context->PushResult(new ZUNString(read.GetBuffer() ? read.GetBuffer() : u""));
}

const char* SetRegUninstallInteger32(ZUNSetup&, Context context, Args arguments) {
    EString key, value;
    std::int32_t number = 0;
    if (const char* error = Verify(arguments, 3, 3))
        return error;
    if (const char* error = KeyAndValue(&key, &value, arguments))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&number, arguments, 3, 0))
        return error;
    return PushPooledInteger(context, WriteUninstallInteger32(Narrow(key), Narrow(value), number));
}

const char* SetRegUninstallInteger64(ZUNSetup&, Context context, Args arguments) {
    EString key, value;
    std::int64_t number = 0;
    if (const char* error = Verify(arguments, 3, 3))
        return error;
    if (const char* error = KeyAndValue(&key, &value, arguments))
        return error;
    if (const char* error = ZUNContextCore::GetInteger64Argument(&number, arguments, 3, 0))
        return error;
    return PushPooledInteger(context, WriteUninstallInteger64(Narrow(key), Narrow(value), number));
}

const char* SetRegUninstallString(ZUNSetup&, Context context, Args arguments) {
    EString key, value;
    EWideString text;
    if (const char* error = Verify(arguments, 3, 3))
        return error;
    if (const char* error = KeyAndValue(&key, &value, arguments))
        return error;
    if (const char* error = ZUNContextCore::GetStringArgument(&text, arguments, 3, nullptr))
        return error;
    return PushPooledInteger(context, WriteUninstallString(Narrow(key), Narrow(value),
                                                           text.GetBuffer() ? text.GetBuffer() : u""));
}

const char* DeleteInstalledFile(ZUNSetup& self, Context context, Args arguments) {
    EString path;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = Text(&path, arguments, 1, nullptr))
        return error;
    // The result is 0 however the deletion went. A script that needs to know whether a restart is
    // pending asks IsNecessaryRebootToDelete once its deletions are done.
    self.DeleteFileOrSchedule(Narrow(path));
    return PushPooledInteger(context, 0);
}

const char* IsNecessaryRebootToDelete(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    return PushPooledInteger(context, self.rebootNeeded ? -1 : 0);
}

const char* UnRegisterUninstall(ZUNSetup&, Context context, Args arguments) {
    EString key;
    if (const char* error = Verify(arguments, 1, 1))
        return error;
    if (const char* error = Text(&key, arguments, 1, nullptr))
        return error;
    return PushPooledInteger(context, DeleteUninstallEntry(Narrow(key)));
}

const char* RebootWindows(ZUNSetup& self, Context context, Args arguments) {
    if (const char* error = Verify(arguments, 0, 0))
        return error;
    // A restart is requested only when rebootNeeded is set, so a script may call this at the end
    // of every uninstall. The result is 0 in both cases and does not tell whether a restart was
    // asked for.
    if (self.rebootNeeded)
        RestartWindows();
    return PushPooledInteger(context, 0);
}

// The position in this table is the function number, so it must run in step with g_MemberNames:
// GetLastErrorMsg is number 32 in both. A new member has to be put at the same place in both
// tables.
constexpr ZUNLibraryHandler<ZUNSetup> kHandlers[] = {
    // 0-5: the installation dialog and message box.
    &CreateInstallationDialog, &CloseInstallationDialog, &IsInstallationDialogCanceled,
    &SetInstallationDialogFileText, &SetInstallationDialogProgress, &InstallationMessageBox,
    // 6-21: system information, checksums, volumes, shell, process, folder browser.
    &GetWindowsProductID, &MakeMD5Digest, &CalcCRC32, &CheckSum32, &GetShellFolder<kDesktop>,
    &GetShellFolder<kPrograms>, &GetShellFolder<kAppData>, &GetWindowsDirectory,
    &GetCurrentModulePath, &GetDiskVolumeName, &GetDiskSerialNumber, &GetDiskFreeSpace,
    &ShellExecute, &ExecuteProcess, &GetExecuteExitCode, &BrowseForFolder,
    // 22-29: the log files and the plan.
    &ReadInstalledLog, &WriteInstalledLog, &MeasureInstallSize, &AddInstallDirectory,
    &AddInstallArchiveDirectory, &AddInstallFile, &AddInstallArchiveTree,
    &AddInstallDirectoryTree,
    // 30-31: single instance.
    &BootCheck, &ReleaseBootCheck,
    // 32-42: the install run and the log.
    &GetLastErrorMsg, &BeginInstall, &IsFinishedInstall, &InstallNextFile,
    &GetCurrentCopiedBytes, &GetTotalCopiedBytes, &WaitForCurrentCopy, &EndInstall,
    &AddInstallFileLog, &InstallCreateDirectory, &InstallCreateShortcutFile,
    // 43-44: whole uninstall entries.
    &GetUninstallInfo, &RegisterUninstall,
    // 45-55: single uninstall values, the uninstall, deletion and restart.
    &GetRegUninstallInteger32, &GetRegUninstallInteger64, &GetRegUninstallString,
    &SetRegUninstallInteger32, &SetRegUninstallInteger64, &SetRegUninstallString, &Uninstall,
    &DeleteInstalledFile, &IsNecessaryRebootToDelete, &UnRegisterUninstall, &RebootWindows};
// Guards only the number of handlers. Two swapped entries or a name missing from g_MemberNames
// still compile, and scripts would then reach the wrong member.
static_assert(std::size(kHandlers) == 56);

// Ties the name table, the handlers and the two error texts together for the lookups below. It
// stands after kHandlers because it is built from that table.
const auto kMembers =
    MakeClassMembers(&ZUNSetup::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

} // namespace

// Makes the object for a script; the context is not needed. The caller receives a newly allocated
// object and takes over its lifetime.
ZUNObject* ZUNSetup::Create(ZUNContext*) {
    return new ZUNSetup;
}

// First half of a member call: turns the name into the function number that CallMemberFunction
// expects. Numbers follow the table order, so they should not be stored across a change of the
// tables.
const char* ZUNSetup::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    return kMembers.Query(function, name);
}

// Second half of a call: runs the handler with this number on this object. The returned text is
// the handler's error, or null when its result has been pushed.
const char* ZUNSetup::CallMemberFunction(ZUNContextCore* context, int function,
                                         EPtrArray* arguments) {
    return kMembers.Call(*this, context, function, arguments);
}
