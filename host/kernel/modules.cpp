/*
 * Answers LoadLibraryA, FreeLibrary and GetProcAddress from a fixed table whose entries are
 * functions linked into the program, so nothing is read from disk. A handle is the address of a
 * table element and counts as valid while that element's load count is above zero. One mutex
 * guards the counts and hidden flags: the public functions take it, and the helpers ending in
 * Locked expect it held.
 */
#include "host/modules.h"

#include "host/display.h"
#include "host/kernel.h"
#include "host/user.h"

#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

struct Export {
    const char* name;
    FARPROC address;
    // Null, or whether the entry is there on this machine.
    BOOL (*available)() = nullptr;
};

// Brings functions of differing types to the one pointer type of the table; a caller must cast
// back to the true signature before calling.
template <class F> FARPROC Entry(F* function) {
    return reinterpret_cast<FARPROC>(function);
}

struct SystemModule {
    const char* name;
    const Export* exports;
    std::size_t exportCount;
    int loads;
    // Checked by LoadLibraryA alone, so handles already given out keep working.
    bool hidden;
};

const Export kUser32[] = {
    {"MonitorFromRect", Entry(&MonitorFromRect)},
    {"MonitorFromPoint", Entry(&MonitorFromPoint)},
    {"MonitorFromWindow", Entry(&MonitorFromWindow)},
    {"GetMonitorInfoA", Entry(&GetMonitorInfoA)},
    {"EnumDisplaySettingsA", Entry(&EnumDisplaySettingsA)},
    {"EnumDisplaySettingsExA", Entry(&EnumDisplaySettingsExA)},
    {"ChangeDisplaySettingsA", Entry(&ChangeDisplaySettingsA)},
    {"ChangeDisplaySettingsExA", Entry(&ChangeDisplaySettingsExA)},
    {"TrackMouseEvent", Entry(&TrackMouseEvent)},
    // Where the screen cannot show a window's alpha the entry is missing, as on systems
    // without layered windows, and callers paint as usual.
    {"UpdateLayeredWindow", Entry(&UpdateLayeredWindow), &HostLayeredWindowsAvailable},
};

std::mutex g_lock;
SystemModule g_modules[] = {
    {"user32.dll", kUser32, std::size(kUser32), 0, false},
};

// A module is named with or without its extension, in any case.
SystemModule* FindModuleLocked(LPCSTR name) {
    if (!name)
        return nullptr;
    for (SystemModule& module : g_modules) {
        // "user32.dll" has 10 characters, so base is 6 and "USER32" matches. A table name without
        // a four-character extension would break this subtraction.
        const std::size_t base = std::strlen(module.name) - 4; // without ".dll"
        if (strcasecmp(name, module.name) == 0 ||
            (std::strlen(name) == base && strncasecmp(name, module.name, base) == 0))
            return &module;
    }
    return nullptr;
}

// Compares addresses without following the handle, so a foreign value just yields null.
SystemModule* ModuleOfHandleLocked(HMODULE handle) {
    for (SystemModule& module : g_modules)
        if (reinterpret_cast<HMODULE>(&module) == handle)
            return module.loads > 0 ? &module : nullptr;
    return nullptr;
}

} // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    std::lock_guard guard(g_lock);
    SystemModule* module = FindModuleLocked(name);
    if (!module || module->hidden) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++module->loads;
    return reinterpret_cast<HMODULE>(module);
}

BOOL FreeLibrary(HMODULE handle) {
    std::lock_guard guard(g_lock);
    SystemModule* module = ModuleOfHandleLocked(handle);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --module->loads;
    return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
    std::lock_guard guard(g_lock);
    SystemModule* module = ModuleOfHandleLocked(handle);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    for (std::size_t i = 0; name && i < module->exportCount; ++i) {
        const Export& entry = module->exports[i];
        // Entry names match by exact case, unlike module names. The availability test runs under
        // g_lock, which is not recursive, so it must not call back into these functions.
        if (std::strcmp(entry.name, name) == 0 && (!entry.available || entry.available()))
            return entry.address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

void HostHideModule(LPCSTR name, BOOL hidden) {
    std::lock_guard guard(g_lock);
    if (SystemModule* module = FindModuleLocked(name))
        module->hidden = hidden != FALSE;
}
