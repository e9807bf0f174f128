#include "host/modules.h"

#include "host/display.h"
#include "host/imm.h"
#include "host/kernel.h"
#include "host/user.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <list>
#include <mutex>
#include <string>
#include <strings.h>

namespace {

struct Export {
    const char* name;
    FARPROC address;
    // Null, or whether the entry is there on this machine.
    BOOL (*available)() = nullptr;
};

template <class F> FARPROC Entry(F* function) {
    return reinterpret_cast<FARPROC>(function);
}

struct SystemModule {
    const char* name;
    const Export* exports;
    std::size_t exportCount;
    int loads;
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

const Export kImm32[] = {
    {"ImmGetCompositionStringW", Entry(&ImmGetCompositionStringW)},
};

std::mutex g_lock;
SystemModule g_modules[] = {
    {"user32.dll", kUser32, std::size(kUser32), 0, false},
    {"imm32.dll", kImm32, std::size(kImm32), 0, false},
};

// A module is named with or without its extension, in any case.
SystemModule* FindModuleLocked(LPCSTR name) {
    if (!name)
        return nullptr;
    for (SystemModule& module : g_modules) {
        const std::size_t base = std::strlen(module.name) - 4; // without ".dll"
        if (strcasecmp(name, module.name) == 0 ||
            (std::strlen(name) == base && strncasecmp(name, module.name, base) == 0))
            return &module;
    }
    return nullptr;
}

SystemModule* ModuleOfHandleLocked(HMODULE handle) {
    for (SystemModule& module : g_modules)
        if (reinterpret_cast<HMODULE>(&module) == handle)
            return module.loads > 0 ? &module : nullptr;
    return nullptr;
}

// A shared object loaded by path. The list keeps its records where they are, since their
// addresses are the handles.
struct SharedModule {
    std::string realPath;
    void* library;
    int loads;
};
std::list<SharedModule> g_sharedModules;

bool NamesAFile(LPCSTR name) {
    return name && (std::strchr(name, '/') || std::strchr(name, '\\'));
}

// Loaded once per real path; symbols bound at load, kept out of the global scope.
HMODULE LoadSharedLocked(LPCSTR name) {
    std::string path(name);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    for (SharedModule& module : g_sharedModules)
        if (module.realPath == real) {
            ++module.loads;
            return reinterpret_cast<HMODULE>(&module);
        }
    void* library = dlopen(real, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    g_sharedModules.push_back({real, library, 1});
    return reinterpret_cast<HMODULE>(&g_sharedModules.back());
}

std::list<SharedModule>::iterator SharedOfHandleLocked(HMODULE handle) {
    for (auto it = g_sharedModules.begin(); it != g_sharedModules.end(); ++it)
        if (reinterpret_cast<HMODULE>(&*it) == handle)
            return it;
    return g_sharedModules.end();
}

// Only a symbol the shared object defines itself: dlsym would also answer one of the
// libraries it depends on.
FARPROC SharedSymbolLocked(const SharedModule& module, LPCSTR name) {
    void* address = name ? dlsym(module.library, name) : nullptr;
    link_map* own = nullptr;
    link_map* found = nullptr;
    Dl_info info;
    if (!address || dlinfo(module.library, RTLD_DI_LINKMAP, &own) != 0 ||
        !dladdr1(address, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) ||
        found != own) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

} // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    std::lock_guard guard(g_lock);
    if (NamesAFile(name))
        return LoadSharedLocked(name);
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
    const auto shared = SharedOfHandleLocked(handle);
    if (shared != g_sharedModules.end()) {
        if (--shared->loads == 0) {
            dlclose(shared->library);
            g_sharedModules.erase(shared);
        }
        return TRUE;
    }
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
    const auto shared = SharedOfHandleLocked(handle);
    if (shared != g_sharedModules.end())
        return SharedSymbolLocked(*shared, name);
    SystemModule* module = ModuleOfHandleLocked(handle);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    for (std::size_t i = 0; name && i < module->exportCount; ++i) {
        const Export& entry = module->exports[i];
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
