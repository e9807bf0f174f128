#include "script/library/ZUNScriptLibrary.h"

#include "script/library/file/ZUNFile.h"
#include "script/library/thread/ZUNThread.h"
#include "script/library/thread/ZUNThreadEvent.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/environment/ZUNLibraryClasses.h"

#include <mutex>

namespace {

struct LibraryClassRow {
    const char16_t* name;
    ZUNLibraryClassConstructor constructor;
};

// Files and threads.
ZUNObject* NewFile(ZUNContext*) {
    return new ZUNFile;
}
ZUNObject* NewThread(ZUNContext* context) {
    return new ZUNThread(context);
}
ZUNObject* NewThreadEvent(ZUNContext*) {
    return new ZUNThreadEvent;
}
ZUNObject* NewThreadMutex(ZUNContext*) {
    return new ZUNThreadMutex;
}

// Each class adds its row as it is built; a type without one stays absent.
constexpr LibraryClassRow kClasses[] = {
    // Files and threads.
    {u"File", &NewFile},
    {u"Thread", &NewThread},
    {u"ThreadEvent", &NewThreadEvent},
    {u"ThreadMutex", &NewThreadMutex},
};

// The member-name tables of the library's classes, built once.
const ZUNMemberNameRow kMemberNameRows[] = {
    // Files and threads.
    {&g_FileMemberTable, g_FileMemberNames},
    {&g_ThreadMemberTable, g_ThreadMemberNames},
    {&g_ThreadEventMemberTable, g_ThreadEventMemberNames},
    {&g_ThreadMutexMemberTable, g_ThreadEventMemberNames},
    {nullptr, nullptr},
};

} // namespace

void InstallScriptLibrary() {
    for (const LibraryClassRow& row : kClasses)
        if (row.name)
            RegisterLibraryClass(row.name, row.constructor);
    static std::once_flag built;
    std::call_once(built, [] { BuildMemberNameTables(kMemberNameRows); });
}
