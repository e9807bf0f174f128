// Modules in Windows form. Windows DLLs cannot load here: LoadLibraryA knows the system
// modules whose entry points this layer provides ("user32.dll" for the monitor and
// display-mode calls) and fails for every other plain name (ERROR_MOD_NOT_FOUND), so
// callers that look a module up take their fallback, as on a system without it. A name
// with a directory part is a shared object, loaded once per real path with its symbols
// bound at once and kept to itself; GetProcAddress answers only symbols it defines.
#pragma once

#include "host/types.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HINSTANCE__*;
using FARPROC = void (*)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// Counts its loads; FreeLibrary undoes one.
HMODULE LoadLibraryA(LPCSTR name);
inline HMODULE LoadLibrary(LPCSTR name) {
    return LoadLibraryA(name);
}
BOOL FreeLibrary(HMODULE module);
// The entry point by its exported name; null (ERROR_PROC_NOT_FOUND) when the module does
// not have it.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Test hook: while hidden, the named system module cannot be loaded.
void HostHideModule(LPCSTR name, BOOL hidden);
