// The script Setup: an installer toolkit that install and uninstall scripts create by
// name. The object holds the state its services keep between calls: the single-instance
// lock, the one child process and whether a file was left to delete later.
#pragma once

#include "host/kernel.h"
#include "runtime/EKMWThread.h"
#include "runtime/QORProcess.h"
#include "script/library/install/ZUNSetupCopyWorker.h"
#include "script/library/install/ZUNSetupDialog.h"
#include "script/library/install/ZUNSetupFileList.h"
#include "script/library/install/ZUNSetupInstallRun.h"
#include "script/runtime/object/ZUNObject.h"

#include <cstdint>
#include <memory>

class ZUNContext;
class ZUNStrTagArray;
class ZUNWindow;

class ZUNSetup : public ZUNObject, public EKMWThread {
public:
    ZUNSetup() = default;
    // Releases the single-instance lock; a started child runs on.
    ~ZUNSetup() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNSetup, ZUNObject, EKMWThread)

    // The class factory's constructor.
    static ZUNObject* Create(ZUNContext* context);
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];

    const char16_t* GetTypeName() const override { return u"Setup"; }
    // A new empty object: nothing of this one is copied.
    ZUNObject* Duplicate() override { return new ZUNSetup; }
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    // Nothing is written or read: a loaded Setup starts empty.
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;

    // True when another instance (another process, or another Setup of this one) holds
    // the name, or the lock cannot be made. With keep the lock stays held until
    // ReleaseSingleInstance or the object's end; without, this is a probe only.
    bool CheckSingleInstance(const char* name, bool keep);
    void ReleaseSingleInstance();

    // Starts the child (never through a shell): 0, or 1 on failure. An earlier child in
    // the slot runs on.
    int StartProcess(const char* application, const char* commandLine, unsigned creationFlags,
                     const char* environment, const char* currentDirectory);
    // 0 with the exit code, 4 on time-out, 1 on failure (the code then untouched).
    int WaitProcessExit(unsigned milliseconds, unsigned* exitCode);

    // Deletes the file, or keeps it on the list of files to delete later and sets
    // rebootNeeded. Files listed earlier are tried again first.
    void DeleteFileOrSchedule(const char* path);

    // The bytes of the whole plan, measured at most once while 0.
    int MeasurePlanSize(std::uint64_t* total);

    // Deletes what the install log records beneath the base (taken as a run's base is);
    // a file that cannot be deleted is left for later and sets rebootNeeded. 0.
    int UninstallLogged(const char16_t* base);
    // Writes the shortcut `name` into the folder and logs it once it is written: 0 or 1.
    int CreateLoggedShortcut(const char* directory, const char* name, const char* target,
                             const char* arguments);

    // The installation dialog (Open answers 1 while one exists), closed by CloseDialog or
    // the object's end.
    int OpenInstallDialog(EWideString* path, std::int32_t* flags, const EWideString& title,
                          ZUNWindow* window);
    void CloseInstallDialog() { dialog.reset(); }
    // The box owned by the dialog when it runs on the box's Window (or both on none).
    int ShowInstallMessageBox(const char* text, const char* caption, unsigned style,
                              ZUNWindow* window);

    // What the install made (written and read back for the uninstall) and what it is to
    // do.
    ZUNSetupFileList installedLog;
    ZUNSetupFileList installPlan;
    std::uint8_t rebootNeeded = 0;
    std::uint64_t totalSize = 0;
    ZUNSetupCopyWorker copyWorker;
    ZUNSetupInstallRun installRun{installPlan, installedLog, copyWorker};
    std::unique_ptr<ZUNSetupDialog> dialog;

protected:
    HANDLE instanceMutex = nullptr;
    QORProcess process;
};
