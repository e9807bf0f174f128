// Resources in Windows form, written as C++ tables. A program registers its tables once
// (HostRegisterResources, usually from a static object) and finds them through the usual
// calls by type and name; every table belongs to the executable's module, which a null
// instance also names. Narrow texts are UTF-8.
#pragma once

#include "host/menus.h"
#include "host/modules.h"
#include "host/user.h"

#include <cstddef>
#include <string>

// Integer names and types pass as pointers below 0x10000.
inline bool IS_INTRESOURCE(LPCSTR name) {
    return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}
inline LPCSTR MAKEINTRESOURCE(WORD id) {
    return MAKEINTRESOURCEA(id);
}

inline const LPCSTR RT_ICON = MAKEINTRESOURCEA(3);
inline const LPCSTR RT_MENU = MAKEINTRESOURCEA(4);
inline const LPCSTR RT_DIALOG = MAKEINTRESOURCEA(5);
inline const LPCSTR RT_STRING = MAKEINTRESOURCEA(6);
inline const LPCSTR RT_ACCELERATOR = MAKEINTRESOURCEA(9);
inline const LPCSTR RT_GROUP_ICON = MAKEINTRESOURCEA(14);
inline const LPCSTR RT_VERSION = MAKEINTRESOURCEA(16);

constexpr WORD LANG_NEUTRAL = 0x0000;
constexpr WORD LANG_JAPANESE_JAPAN = 0x0411;

// ---- the tables ----------------------------------------------------------------------------

// Menus: items in order, a pop-up's items right after it; MF_END marks the last item of a
// level (the bar's or a pop-up's). Flags are those of AppendMenuA (host/menus.h).
struct MENU_RESOURCE_ITEM {
    UINT flags;
    UINT id;
    LPCSTR text;
};

// Accelerators: the table's entries in order (ACCEL, host/menus.h).

// Dialog templates. Positions and sizes are in dialog units; a control's text names an
// icon resource for an icon control (MAKEINTRESOURCE). Class names as the system's:
// "Button", "Static".
struct DIALOG_ITEM_RESOURCE {
    LPCSTR className;
    LPCSTR text;
    WORD id;
    short x;
    short y;
    short cx;
    short cy;
    DWORD style;
    DWORD exStyle;
};
struct DIALOG_RESOURCE {
    DWORD style;
    DWORD exStyle;
    short x;
    short y;
    short cx;
    short cy;
    LPCSTR caption;
    LPCSTR fontFace; // kept; text is drawn in the one user-interface font
    WORD pointSize;
    const DIALOG_ITEM_RESOURCE* items;
    std::size_t itemCount;
};

// Icons: images of one picture at several sizes. Each row is a text with one character
// per pixel: '0'-'9' and 'a'-'f' index the colour table, '.' is transparent.
struct ICON_IMAGE_RESOURCE {
    int width;
    int height;
    const COLORREF* colours;
    std::size_t colourCount;
    const char* const* rows;
};
struct ICON_RESOURCE {
    const ICON_IMAGE_RESOURCE* images;
    std::size_t imageCount;
};

// The version block: fixed versions (most significant part first), the translation it
// names and its strings.
struct VERSION_STRING_RESOURCE {
    LPCSTR name;
    LPCSTR value;
};
struct VERSION_RESOURCE {
    WORD fileVersion[4];
    WORD productVersion[4];
    WORD language;
    WORD codePage;
    const VERSION_STRING_RESOURCE* strings;
    std::size_t stringCount;
};

// One resource: a string table entry is a UTF-8 text (size its length); a menu or an
// accelerator table is an array (size in bytes); the rest point at their record.
struct RESOURCE_ENTRY {
    LPCSTR type;
    LPCSTR name;
    WORD language;
    const void* data;
    std::size_t size;
};

// Adds tables to the executable's resources; the entries must outlive the program's use
// of them. A later table's entry hides an earlier one of the same type and name.
void HostRegisterResources(const RESOURCE_ENTRY* entries, std::size_t count);

// Entries of each kind.
inline RESOURCE_ENTRY StringResource(WORD id, LPCSTR text, WORD language = LANG_NEUTRAL) {
    return RESOURCE_ENTRY{RT_STRING, MAKEINTRESOURCEA(id), language, text,
                          std::char_traits<char>::length(text)};
}
template <std::size_t N>
RESOURCE_ENTRY MenuResource(WORD id, const MENU_RESOURCE_ITEM (&items)[N],
                            WORD language = LANG_NEUTRAL) {
    return RESOURCE_ENTRY{RT_MENU, MAKEINTRESOURCEA(id), language, items, sizeof items};
}
template <std::size_t N>
RESOURCE_ENTRY AcceleratorResource(WORD id, const ACCEL (&entries)[N],
                                   WORD language = LANG_NEUTRAL) {
    return RESOURCE_ENTRY{RT_ACCELERATOR, MAKEINTRESOURCEA(id), language, entries, sizeof entries};
}
inline RESOURCE_ENTRY DialogResource(WORD id, const DIALOG_RESOURCE& dialog,
                                     WORD language = LANG_NEUTRAL) {
    return RESOURCE_ENTRY{RT_DIALOG, MAKEINTRESOURCEA(id), language, &dialog, sizeof dialog};
}
inline RESOURCE_ENTRY IconResource(WORD id, const ICON_RESOURCE& icon,
                                   WORD language = LANG_NEUTRAL) {
    return RESOURCE_ENTRY{RT_GROUP_ICON, MAKEINTRESOURCEA(id), language, &icon, sizeof icon};
}
inline RESOURCE_ENTRY VersionResource(WORD id, const VERSION_RESOURCE& version,
                                      WORD language = LANG_NEUTRAL) {
    return RESOURCE_ENTRY{RT_VERSION, MAKEINTRESOURCEA(id), language, &version, sizeof version};
}

// Registers a table from a static object: `HostResourceTable resources(entries);`.
struct HostResourceTable {
    template <std::size_t N> explicit HostResourceTable(const RESOURCE_ENTRY (&entries)[N]) {
        HostRegisterResources(entries, N);
    }
};

// ---- finding them --------------------------------------------------------------------------

// Only the executable itself (a null name); others ERROR_MOD_NOT_FOUND.
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
HMODULE GetModuleHandleA(LPCSTR name);
inline HMODULE GetModuleHandle(LPCSTR name) {
    return GetModuleHandleA(name);
}

struct HRSRC__ {
    int unused;
};
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;
// Names and types are integers or texts compared without regard to ASCII case.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
inline HRSRC FindResource(HMODULE module, LPCSTR name, LPCSTR type) {
    return FindResourceA(module, name, type);
}
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The table's data pointer.
LPVOID LockResource(HGLOBAL resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Copies the string (cut to size - 1 bytes, never inside a character) and answers its
// length in bytes; 0 when there is no such string.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
inline int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    return LoadStringA(instance, id, buffer, size);
}

// Icons from the tables; an icon is shared and DestroyIcon does nothing to it.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
inline HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    return LoadIconA(instance, name);
}
BOOL DestroyIcon(HICON icon);
// Draws the icon's large image with its top left at (x, y), leaving transparent pixels.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
constexpr UINT DI_NORMAL = 0x0003;
// Draws the image nearest the size given (0: the image's own), scaled to it.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker,
                UINT flags);
