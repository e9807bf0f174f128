// The script Setup: an installer toolkit that install and uninstall scripts create by
// name. The object holds the state its services keep between calls: the single-instance
// lock, the one child process and whether a file was left to delete later.
#pragma once

#include "host/kernel.h"
#include "runtime/EKMWThread.h"
#include "runtime/QORProcess.h"
#include "script/library/install/ZUNSetupFileList.h"
#include "script/runtime/object/ZUNObject.h"

#include <cstdint>

class ZUNContext;
class ZUNStrTagArray;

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

    // What the install made (written and read back for the uninstall) and what it is to
    // do.
    ZUNSetupFileList installedLog;
    ZUNSetupFileList installPlan;
    std::uint8_t rebootNeeded = 0;
    std::uint64_t totalSize = 0;

protected:
    HANDLE instanceMutex = nullptr;
    QORProcess process;
};
