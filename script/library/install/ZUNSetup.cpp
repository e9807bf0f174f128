#include "script/library/install/ZUNSetup.h"

#include "host/files.h"
#include "script/library/install/ZUNSetupServices.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

ZUNSetup::~ZUNSetup() {
    ReleaseSingleInstance();
}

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

const char* ZUNSetup::Save(QORFileObject*, ZUNContextCore*) {
    return nullptr;
}

const char* ZUNSetup::Load(QORFileObject*, ZUNContextCore*) {
    return nullptr;
}

bool ZUNSetup::CheckSingleInstance(const char* name, bool keep) {
    ReleaseSingleInstance();
    const std::string fullName = std::string("PELVAN_") + (name ? name : "");
    instanceMutex = CreateMutexA(nullptr, TRUE, fullName.c_str());
    const bool another = !instanceMutex || GetLastError() == ERROR_ALREADY_EXISTS;
    if (!keep)
        ReleaseSingleInstance();
    return another;
}

void ZUNSetup::ReleaseSingleInstance() {
    if (instanceMutex) {
        CloseHandle(instanceMutex);
        instanceMutex = nullptr;
    }
}

int ZUNSetup::StartProcess(const char* application, const char* commandLine,
                           unsigned creationFlags, const char* environment,
                           const char* currentDirectory) {
    return process.Execute(application, commandLine, creationFlags, environment,
                           currentDirectory);
}

int ZUNSetup::WaitProcessExit(unsigned milliseconds, unsigned* exitCode) {
    return process.WaitExitCode(milliseconds, exitCode);
}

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
