/*
 * Carries out the steps of installing and uninstalling for the script class Setup: logged
 * shortcuts, file deletion, a single-instance check, child processes, the install dialog and its
 * message boxes. Shortcuts are entered in installedLog as they are made, and UninstallLogged later
 * runs that same log against the install folder and the user's shortcut folders. Files that cannot
 * be deleted go to a pending list and set rebootNeeded; DeleteFileOrSchedule retries that list on
 * each call. The dialog, once opened, also serves as the owner for message boxes.
 */
#include "script/library/install/ZUNSetup.h"

#include "display/EGameWindow.h"
#include "host/files.h"
#include "script/library/window/ZUNWindow.h"
#include "script/library/install/ZUNSetupServices.h"
#include "script/library/install/ZUNSetupUninstall.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

// An uninstall whose files that cannot be deleted now are left for later.
class ScheduledUninstall : public ZUNSetupUninstall {
public:
    ScheduledUninstall(const char* base, ZUNSetup& setup) : ZUNSetupUninstall(base), setup_(setup) {}

protected:
    // Reports through the setup it was given, which outlives it because UninstallLogged uses these
    // objects only as temporaries.
    void OnDeleteFailed(const std::string& path) override {
        setup_.rebootNeeded = 1;
        AddPendingDeletion(path.c_str());
    }

private:
    ZUNSetup& setup_;
};

// The shortcuts an install wrote into the user's desktop or menu folder: only files named
// "*.desktop" directly in it.
class ShortcutUninstall : public ScheduledUninstall {
public:
    using ScheduledUninstall::ScheduledUninstall;

protected:
    // "Game.desktop" passes, while "sub/Game.desktop" and a bare ".desktop" do not. The size test
    // must come before compare, as it keeps the subtraction from wrapping on names shorter than
    // the suffix.
    bool Accepts(const std::string& relative, bool directory) const override {
        constexpr std::string_view kSuffix = ".desktop";
        return !directory && relative.find('/') == std::string::npos &&
               relative.size() > kSuffix.size() &&
               relative.compare(relative.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
    }
};

} // namespace

// The run is stopped first, while the dialog and the other members still exist.
ZUNSetup::~ZUNSetup() {
    installRun.Stop();
    dialog.reset();
    ReleaseSingleInstance();
}

// The flag is cleared first so that it tells of this run alone. A base that resolves to nothing
// skips only the install folder; the shortcut folders are still gone through, and the result is 0
// either way.
int ZUNSetup::UninstallLogged(const char16_t* base) {
    rebootNeeded = 0;
    const std::string resolved = ZUNSetupInstallRun::ResolveBase(base);
    installRun.SetBase(base);
    if (!resolved.empty())
        ScheduledUninstall(resolved.c_str(), *this).Run(installedLog);
    // These folders also hold the user's own files, so the log is run here through the narrower
    // ShortcutUninstall.
    for (const char* folder : {"Desktop", "Programs"}) {
        const EString path = QueryShellFolder(folder);
        if (path.GetLength())
            ShortcutUninstall(path.GetBuffer(), *this).Run(installedLog);
    }
    return 0;
}

int ZUNSetup::CreateLoggedShortcut(const char* directory, const char* name, const char* target,
                                   const char* arguments) {
    EString path;
    if (!MakeShortcutPath(directory, name, &path))
        return 1;
    // A new account may not have its desktop or menu folder yet: these two are made as the
    // desktop's conventions ask, readable by the user alone. No other folder is made.
    for (const char* folder : {"Desktop", "Programs"}) {
        const EString shell = QueryShellFolder(folder);
        // The match is on exact text, so the same folder written with a trailing slash is not
        // created here.
        if (shell.GetLength() && directory && std::string_view(directory) == shell.GetBuffer()) {
            std::error_code ignored;
            // create_directories returns true only when it made the folder, so the mode of an
            // existing one is never changed. An error is dropped, and the outcome then rests on
            // CreateShortcutLink.
            if (std::filesystem::create_directories(shell.GetBuffer(), ignored))
                chmod(shell.GetBuffer(), 0700);
        }
    }
    // The log entry comes after this test, so a shortcut that could not be made is never logged
    // for uninstall.
    if (CreateShortcutLink(path.GetBuffer(), target, arguments) != 0)
        return 1;
    const EWideString folder(directory ? directory : "");
    const EWideString file(path.GetBuffer());
    installedLog.AddFile(folder.GetBuffer() ? folder.GetBuffer() : u"", file.GetBuffer());
    return 0;
}

// A Setup supports neither assignment nor operators: this and the next three methods change
// nothing and return a message as their result.
const char* ZUNSetup::Move(ZUNContextCore*, ZUNObject*) {
    return "定義されていない Setup 型への代入です";
}

const char* ZUNSetup::UnaryOperate(ZUNContextCore*, int) {
    return "Setup 型の定義されていない単項演算子です";
}

const char* ZUNSetup::Operate(ZUNContextCore*, int, ZUNObject*) {
    return "Setup 型の定義されていない演算子です";
}

const char* ZUNSetup::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return "Setup 型の定義されていない比較演算子です";
}

// Nothing is written, so Load must read nothing either, or whatever follows in the file would be
// read from the wrong place.
const char* ZUNSetup::Save(QORFileObject*, ZUNContextCore*) {
    return nullptr;
}

const char* ZUNSetup::Load(QORFileObject*, ZUNContextCore*) {
    return nullptr;
}

// True means another holder of the name exists or the mutex could not be created. The old handle
// is released first, since a repeated check of the same name would otherwise find this object's
// own mutex. A name of "Demo" is checked as "PELVAN_Demo".
bool ZUNSetup::CheckSingleInstance(const char* name, bool keep) {
    ReleaseSingleInstance();
    const std::string fullName = std::string("PELVAN_") + (name ? name : "");
    instanceMutex = CreateMutexA(nullptr, TRUE, fullName.c_str());
    // The error code is read before the release below, because CloseHandle may overwrite it.
    const bool another = !instanceMutex || GetLastError() == ERROR_ALREADY_EXISTS;
    if (!keep)
        ReleaseSingleInstance();
    return another;
}

// Clearing the handle makes repeated calls harmless, as happens when the destructor follows a
// check that did not keep it.
void ZUNSetup::ReleaseSingleInstance() {
    if (instanceMutex) {
        CloseHandle(instanceMutex);
        instanceMutex = nullptr;
    }
}

// The child is held in the process member, which WaitProcessExit then waits on.
int ZUNSetup::StartProcess(const char* application, const char* commandLine,
                           unsigned creationFlags, const char* environment,
                           const char* currentDirectory) {
    return process.Execute(application, commandLine, creationFlags, environment,
                           currentDirectory);
}

int ZUNSetup::WaitProcessExit(unsigned milliseconds, unsigned* exitCode) {
    return process.WaitExitCode(milliseconds, exitCode);
}

// A null or empty path still retries the pending deletions. The flag is only ever raised here;
// UninstallLogged is what resets it.
void ZUNSetup::DeleteFileOrSchedule(const char* path) {
    RetryPendingDeletions();
    if (!path || !*path || DeleteFileA(path))
        return;
    // A file that is not there has nothing left to delete later.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return;
    rebootNeeded = 1;
    AddPendingDeletion(path);
}

// On failure the caller gets 0, but totalSize keeps its last good value.
int ZUNSetup::MeasurePlanSize(std::uint64_t* total) {
    std::uint64_t measured = 0;
    if (installPlan.MeasureSize(&measured) != 0) {
        *total = 0;
        return 1;
    }
    totalSize = measured;
    *total = measured;
    return 0;
}

// While a dialog is held, a second call returns 1 and leaves path and flags alone.
int ZUNSetup::OpenInstallDialog(EWideString* path, std::int32_t* flags, const EWideString& title,
                                ZUNWindow* window) {
    if (dialog)
        return 1;
    dialog = std::make_unique<ZUNSetupDialog>(window);
    return dialog->Open(path, flags, title);
}

// A window that is not open is treated as none given, and the dialog's window is then tried
// instead.
int ZUNSetup::ShowInstallMessageBox(const char* text, const char* caption, unsigned style,
                                    ZUNWindow* window) {
    if (window && !window->IsOpen())
        window = nullptr;
    if (!window && dialog)
        window = dialog->GetWindow();
    HWND owner = window && window->GetNativeWindow() ? window->GetNativeWindow()->GetWindowHandle()
                                                     : nullptr;
    // The dialog's own handle wins over its window's. This also matches when both windows are
    // null, so a dialog without a window can still own the box.
    if (dialog && dialog->GetWindow() == window && dialog->GetDialogWindow())
        owner = dialog->GetDialogWindow();
    if (!window)
        return MessageBoxA(owner, text, caption, style);
    // With a window, the box runs on that window's thread. The lambda holds the strings by
    // reference, so they must live until the call returns; null texts become empty ones.
    const std::string boxText = text ? text : "", boxCaption = caption ? caption : "";
    return static_cast<int>(window->RunOnWindowThread(
        [&] { return LRESULT(MessageBoxA(owner, boxText.c_str(), boxCaption.c_str(), style)); }, 1));
}
