// Dialog boxes from templates (host/resources.h), in Windows form: a dialog is a top-level
// window of its own class whose controls are child windows ("Button" push buttons,
// "Static" texts and icons) drawn by the host. The dialog procedure hears every message
// first; what it leaves (FALSE) gets the dialog's default handling. A modal dialog disables
// its owner and runs its own message loop, where Escape chooses IDCANCEL, Enter the default
// button (IDOK when none) and Tab moves between controls that have WS_TABSTOP.
#pragma once

#include "host/resources.h"

using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr LRESULT MAKELRESULT(WORD low, WORD high) {
    return static_cast<LRESULT>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr WORD DC_HASDEFID = 0x534B;

// Window bytes of a dialog: the result a handled message answers, the procedure, the
// program's own word.
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = sizeof(LRESULT);
constexpr int DWLP_USER = DWLP_DLGPROC + sizeof(DLGPROC);

constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_CENTER = 0x0800;

constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr WORD BN_CLICKED = 0;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;

// "Edit": one line of text on a white field, showing its end when it is wider than the
// field; typed characters are added and Backspace takes the last away.
constexpr DWORD ES_AUTOHSCROLL = 0x80;

// "msctls_progress32": a bar filled in proportion to its position within its range
// (0-100 until set).
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;

constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;

// Runs the dialog modally; answers what EndDialog was given, or -1 when it could not be
// made. The owner (a window of the calling thread, or null) is disabled meanwhile. A quit
// request ends the loop (answer 0) and is posted again.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DIALOG_RESOURCE* dialog, HWND owner,
                                DLGPROC procedure, LPARAM parameter);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC procedure,
                        LPARAM parameter);
inline INT_PTR DialogBoxParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC procedure,
                              LPARAM parameter) {
    return DialogBoxParamA(instance, name, owner, procedure, parameter);
}
// A modeless dialog: made, told WM_INITDIALOG, shown when its template has WS_VISIBLE.
HWND CreateDialogIndirectParamA(HINSTANCE instance, const DIALOG_RESOURCE* dialog, HWND owner,
                                DLGPROC procedure, LPARAM parameter);
// Ends a modal dialog's loop with the result; the dialog is destroyed when the loop ends.
BOOL EndDialog(HWND dialog, INT_PTR result);

// Any window's child by its identifier.
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
// Dialog units to pixels, by the base units of the user-interface font.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
// Handles the message when it is for the dialog or its controls (dispatching it); FALSE
// otherwise.
BOOL IsDialogMessageA(HWND dialog, LPMSG message);
inline BOOL IsDialogMessage(HWND dialog, LPMSG message) {
    return IsDialogMessageA(dialog, message);
}

// Test hooks for a dialog a caller shows and waits on: the next dialog made from a
// template has, once made, a control's text set (HostSetDialogItemText) and a button
// pressed (HostPressDialogButton, the press queued for the dialog's thread), in the order
// the hooks were set. HostClearDialogHooks drops what no dialog took.
void HostSetDialogItemText(int id, const char* text);
void HostPressDialogButton(int id);
void HostClearDialogHooks();
