// Menus and accelerators in Windows form. A top-level window's menu shows as a native menu
// bar above its client area, its pop-ups as native pop-ups: the window hears
// WM_INITMENUPOPUP on its own thread before a pop-up shows (so that its handlers can set
// marks and enabling), and a chosen item's identifier arrives as WM_COMMAND (posted, the high
// word of wParam 0). Mnemonics ("&F") open pop-ups with Alt; accelerator tables turn keys into
// WM_COMMAND (high word 1) through TranslateAcceleratorA in the message loop.
#pragma once

#include "host/user.h"

struct MENU_RESOURCE_ITEM;

constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYLAST = 0x0109;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_END = 0x0080; // in menu tables: the last item of its level
constexpr UINT MFT_RADIOCHECK = 0x0200;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;

// A menu bar (CreateMenu) or a pop-up (CreatePopupMenu). Destroying a menu destroys its
// pop-ups; a menu set on a window is destroyed with the window.
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// With MF_POPUP, idOrPopup is the pop-up's handle; MF_SEPARATOR needs no text.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text);
inline BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
    return AppendMenuA(menu, flags, idOrPopup, text);
}
// Builds a menu from a table (host/resources.h).
HMENU LoadMenuIndirectA(const MENU_RESOURCE_ITEM* items);
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
inline HMENU LoadMenu(HINSTANCE instance, LPCSTR name) {
    return LoadMenuA(instance, name);
}

int GetMenuItemCount(HMENU menu);
// 0 for a separator, (UINT)-1 for a pop-up or a bad position.
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
// Items are named by identifier (MF_BYCOMMAND, searched through the pop-ups too) or by
// position (MF_BYPOSITION). The state is the item's flags; for a pop-up the high byte holds
// its number of items. (UINT)-1 when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int size, UINT flags);
// Answer the previous state (MF_CHECKED, or MF_ENABLED / MF_GRAYED / MF_DISABLED), or
// (DWORD)-1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
// Checks `check` as a radio item and unchecks the rest of first..last.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;

// Shows the pop-up on the screen at a screen point for the owner and returns at once (TRUE
// when it opened); the item the user chooses in it, with the mouse or the keys, arrives at
// the owner as WM_COMMAND (posted), and a click elsewhere or Escape closes it. The owner
// hears WM_INITMENUPOPUP before it shows. Opening another one for the same owner replaces
// it.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* rectangle);

// A top-level window's menu bar; null removes it. The window keeps its window rectangle,
// so its client area changes height.
BOOL SetMenu(HWND window, HMENU menu);
HMENU GetMenu(HWND window);
// Shows changes made to the window's bar itself (its titles); pop-ups are read afresh
// each time they open.
BOOL DrawMenuBar(HWND window);

// ---- accelerators ------------------------------------------------------------------------------

constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FNOINVERT = 0x02;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

struct HACCEL__ {
    int unused;
};
using HACCEL = HACCEL__*;

HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count);
inline HACCEL CreateAcceleratorTable(const ACCEL* entries, int count) {
    return CreateAcceleratorTableA(entries, count);
}
BOOL DestroyAcceleratorTable(HACCEL table);
// Tables from resources are shared: DestroyAcceleratorTable leaves them.
HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);
inline HACCEL LoadAccelerators(HINSTANCE instance, LPCSTR name) {
    return LoadAcceleratorsA(instance, name);
}
// A key message that matches an entry (virtual keys with exactly the entry's Shift, Ctrl
// and Alt; characters as typed) sends WM_COMMAND to the window and answers TRUE.
int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG message);
inline int TranslateAccelerator(HWND window, HACCEL table, LPMSG message) {
    return TranslateAcceleratorA(window, table, message);
}

// ---- test hooks --------------------------------------------------------------------------------

// Opens the pop-up at `position` of the window's bar as a click on its title does; returns
// at once (the window hears WM_INITMENUPOPUP through its messages).
BOOL HostOpenMenuPopup(HWND window, int position);
// Chooses the item with that identifier from the window's bar as a click on it does.
BOOL HostChooseMenuItem(HWND window, UINT id);
// Closes any open pop-up.
void HostCloseMenus();

// An item as the native menu shows it.
struct HOST_MENU_ITEM {
    UINT id;
    char text[128];
    BOOL separator;
    BOOL popup;
    BOOL enabled;
    BOOL checked;
    BOOL radio;
};
// The items of the window's pop-up that opened last, as they stood when it appeared on the
// screen; -1 when none has opened. `open` (may be null) tells whether it is still open.
int HostGetShownMenuItems(HWND window, HOST_MENU_ITEM* items, int count, BOOL* open);
// The items of the pop-up last opened for the owner by TrackPopupMenu and the screen point
// it opened at; -1 when none is open.
int HostGetTrackedMenuItems(HWND owner, HOST_MENU_ITEM* items, int count, POINT* at);
// The screen rectangle of that pop-up's item with the identifier while it shows; FALSE
// when it is not on the screen.
BOOL HostGetTrackedMenuItemRect(HWND owner, UINT id, RECT* rectangle);
// Chooses an enabled item of that pop-up as a click does, which closes it.
BOOL HostChooseTrackedMenuItem(HWND owner, UINT id);
// The titles the window's bar shows now.
int HostGetMenuBarItems(HWND window, HOST_MENU_ITEM* items, int count);
