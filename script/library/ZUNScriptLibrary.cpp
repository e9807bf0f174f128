#include "script/library/ZUNScriptLibrary.h"

#include "script/runtime/environment/ZUNLibraryClasses.h"

namespace {

struct LibraryClassRow {
    const char16_t* name;
    ZUNLibraryClassConstructor constructor;
};

// Each class adds its row as it is built; a type without one stays absent.
constexpr LibraryClassRow kClasses[] = {
    {nullptr, nullptr},
};

} // namespace

void InstallScriptLibrary() {
    for (const LibraryClassRow& row : kClasses)
        if (row.name)
            RegisterLibraryClass(row.name, row.constructor);
}
