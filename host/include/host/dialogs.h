// Common dialogs and controls in Windows form. There is no display yet: the save dialog
// is answered without one and says so on standard error.
#pragma once

#include "host/types.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002u;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004u;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800u;

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    // Pairs of a description and a pattern, each terminated, ended by an empty text.
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    // In: the initial name; out: the chosen path.
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    // Appended, after a ".", to a chosen name that has no extension.
    LPCSTR lpstrDefExt;
};

// TRUE with the chosen path in lpstrFile. Headless, the path comes from
// HostSetSaveFileNameAnswer when set, else from the environment variable
// DOVREL_SAVEFILENAME_ANSWER, else the dialog is cancelled (FALSE). A path that does not
// fit lpstrFile, or whose directory is missing under OFN_PATHMUSTEXIST, is refused as
// the dialog would refuse it: FALSE.
BOOL GetSaveFileNameA(OPENFILENAMEA* dialog);
inline BOOL GetSaveFileName(OPENFILENAMEA* dialog) {
    return GetSaveFileNameA(dialog);
}

void InitCommonControls();

// Test hook: every save dialog answers `path`; null removes the setting.
void HostSetSaveFileNameAnswer(const char* path);
