// The clipboard in Windows form, on Qt's clipboard. Data is handed over in movable global
// blocks (host/kernel.h) that the clipboard then owns. CF_TEXT is UTF-8 here, the system
// code page of this port; CF_UNICODETEXT is UTF-16. Text set here reaches the platform's
// clipboard once the GUI thread runs, and text another program put there is offered in
// both formats.
#pragma once

#include "host/kernel.h"
#include "host/user.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// One opener at a time (FALSE while another window holds it open).
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Only while open; the clipboard becomes empty and the opener its owner.
BOOL EmptyClipboard();
// Only while open; the clipboard takes the block (freed when replaced or emptied) and
// answers it.
HANDLE SetClipboardData(UINT format, HANDLE data);
// Only while open; the block stays the clipboard's.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
