// Files dropped on windows, in Windows form. A window that accepts files (DragAcceptFiles)
// hears WM_DROPFILES with a drop handle when files from a file manager are dropped on it or
// on a child of it that does not accept them itself; the handle holds the paths (UTF-8)
// until DragFinish.
#pragma once

#include "host/com.h"
#include "host/user.h"

struct HDROP__ {
    int unused;
};
using HDROP = HDROP__*;

constexpr UINT WM_DROPFILES = 0x0233;

// Sets or clears the window's WS_EX_ACCEPTFILES.
void DragAcceptFiles(HWND window, BOOL accept);
// file 0xFFFFFFFF: the number of files. A null buffer: the length of the file's path in
// bytes. Else the path, cut to size - 1 bytes (never inside a character) and terminated;
// answers the bytes copied. 0 for a bad handle or file.
UINT DragQueryFileA(HDROP drop, UINT file, LPSTR buffer, UINT size);
inline UINT DragQueryFile(HDROP drop, UINT file, LPSTR buffer, UINT size) {
    return DragQueryFileA(drop, file, buffer, size);
}
// Where the files were dropped, in the client coordinates of the window that heard it;
// FALSE when outside its client area.
BOOL DragQueryPoint(HDROP drop, LPPOINT point);
void DragFinish(HDROP drop);

// Test hook: drops the files at a point of the window (client coordinates) through the
// path the platform's drop event takes; WM_DROPFILES is posted when this returns. FALSE
// when the window is not on the screen.
BOOL HostDropFiles(HWND window, POINT point, const char* const* paths, UINT count);

// ---- the shell's folders, opening, folder browser and shortcuts -------------------------
// Written per user: nothing here needs administrator rights or reaches beyond the user's
// own folders.

constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_APPDATA = 0x001A;

// The user's folders as the desktop names them: the desktop is XDG_DESKTOP_DIR (from the
// environment, else from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop), the programs
// menu $XDG_DATA_HOME/applications and the application data $XDG_DATA_HOME
// (~/.local/share when unset). The folder is not created. `path` holds MAX_PATH bytes;
// S_OK, or E_INVALIDARG for another folder, E_FAIL without a home or for a path too long.
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

constexpr int SE_ERR_NOASSOC = 31;

// Hands an existing local file, or an http or https address, to the desktop's opener
// (xdg-open, found on PATH and started with an argument vector, never through a shell;
// its end is collected on a thread of its own, so the caller does not wait). Only the
// operation "open" (or none) without parameters is offered; a file name that begins with
// "-" is handed over as "./-..." so that the opener does not take it for an option. Above
// 32 when the opener started; ERROR_FILE_NOT_FOUND for a missing file or opener,
// SE_ERR_NOASSOC for anything else.
HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                        LPCSTR directory, int show);
inline HINSTANCE ShellExecute(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                              LPCSTR directory, int show) {
    return ShellExecuteA(owner, operation, file, parameters, directory, show);
}

struct ITEMIDLIST__;
using PIDLIST_ABSOLUTE = ITEMIDLIST__*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST__*;
using LPITEMIDLIST = PIDLIST_ABSOLUTE;

using BFFCALLBACK = int (*)(HWND dialog, UINT message, LPARAM parameter, LPARAM data);
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SETSELECTIONA = 0x0466;

struct BROWSEINFOA {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot; // must be null: the browser starts from the whole tree
    LPSTR pszDisplayName;       // MAX_PATH bytes or null: the chosen folder's name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};

// The folder browser: the chosen folder as an item list (free it with CoTaskMemFree), or
// null when cancelled. The callback, when given, hears BFFM_INITIALIZED once before the
// browser waits for the user, with a handle that SendBrowseMessageA takes. With a display
// and no preset answer it is a directory dialog over the owner window; otherwise the
// answer comes from HostSetBrowseFolderAnswer when set, else from the environment
// variable DOVREL_BROWSEFOLDER_ANSWER, else the browser is cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* info);
inline PIDLIST_ABSOLUTE SHBrowseForFolder(BROWSEINFOA* info) {
    return SHBrowseForFolderA(info);
}
// The browser is no window of the window layer: its callback sends BFFM_SETSELECTIONA
// (wParam TRUE, lParam the path text) here to choose the folder it starts at. 0 for
// other messages and other handles.
LRESULT SendBrowseMessageA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The file-system path of an item list, MAX_PATH bytes; FALSE for null.
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path);
inline BOOL SHGetPathFromIDList(PCIDLIST_ABSOLUTE list, LPSTR path) {
    return SHGetPathFromIDListA(list, path);
}
void CoTaskMemFree(void* block);

// Test hook: every folder browser answers `path` (the empty text cancels); null removes
// the setting. The answer is given at once, display or not.
void HostSetBrowseFolderAnswer(const char* path);

// Host extension in place of the shell's link objects: writes a desktop entry (a launcher
// file of type Application) at `shortcutPath`, named `name`, starting `target` with the
// arguments (a command line split by the Windows rules; null or empty for none) in
// `workingDirectory` (null or empty for none). Exec holds the target and each argument
// quoted and escaped as desktop entries ask, so the launcher hands them over unchanged.
// The target must be an absolute path; FALSE (ERROR_INVALID_PARAMETER) otherwise, or when
// the file cannot be written, and no file is left behind then. The file is replaced whole.
BOOL HostWriteShortcutA(LPCSTR shortcutPath, LPCSTR name, LPCSTR target, LPCSTR arguments,
                        LPCSTR workingDirectory);
