// Files dropped on windows, in Windows form. A window that accepts files (DragAcceptFiles)
// hears WM_DROPFILES with a drop handle when files from a file manager are dropped on it or
// on a child of it that does not accept them itself; the handle holds the paths (UTF-8)
// until DragFinish.
#pragma once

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
