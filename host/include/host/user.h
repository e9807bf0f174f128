// Window-manager services in Windows form. There is no display yet: a message box is
// answered without one and says so on standard error.
#pragma once

#include "host/gdi.h"
#include "host/types.h"

constexpr UINT MB_OK = 0x0u;
constexpr UINT MB_OKCANCEL = 0x1u;
constexpr UINT MB_YESNOCANCEL = 0x3u;
constexpr UINT MB_YESNO = 0x4u;
constexpr UINT MB_SETFOREGROUND = 0x10000u;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The answer comes from HostSetMessageBoxAnswer when set, else from the environment
// variable DOVREL_MESSAGEBOX_ANSWER (a number such as 6 for IDYES), else it is the
// box's declining button (No, Cancel, or OK for a box that has only OK).
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
inline int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBoxA(owner, text, caption, type);
}

// Test hook: every message box answers `answer`; 0 removes the setting.
void HostSetMessageBoxAnswer(int answer);

// There are no windows yet, so no window has a device context: GetDC answers null.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC hdc);
