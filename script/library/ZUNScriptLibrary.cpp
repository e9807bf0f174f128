#include "script/library/ZUNScriptLibrary.h"

#include "script/library/resource/ZUNResource.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/environment/ZUNLibraryClasses.h"

namespace {

struct LibraryClassRow {
    const char16_t* name;
    ZUNLibraryClassConstructor constructor;
};

// Each class adds its row as it is built; a type without one stays absent.
constexpr LibraryClassRow kClasses[] = {
    // Resources and filters.
    {u"Resource", &ZUNResource::Create},
    {u"ToneFilter", &ZUNToneFilter::Create},
    {nullptr, nullptr},
};

// The member names of the library's classes, each list's place its handler index.
const ZUNMemberNameRow kMemberRows[] = {
    // Resources and filters.
    {&ZUNResource::g_MemberTable, ZUNResource::g_MemberNames},
    {&ZUNToneFilter::g_MemberTable, ZUNToneFilter::g_MemberNames},
    {nullptr, nullptr},
};

} // namespace

void InstallScriptLibrary() {
    for (const LibraryClassRow& row : kClasses)
        if (row.name)
            RegisterLibraryClass(row.name, row.constructor);
    BuildMemberNameTables(kMemberRows);
}
