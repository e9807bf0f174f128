// GDI in Windows form: device contexts, DIB sections and their colour tables, and the
// block transfers between them. Pixels live in our own memory (bottom-up or top-down
// DIBs of 1, 4, 8, 16, 24 or 32 bits); transfers copy SRCCOPY, scaling by nearest pixel.
#pragma once

#include "host/types.h"

struct HDC__ {
    int unused;
};
struct HBITMAP__ {
    int unused;
};
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*;

// ---- bitmap descriptions (Windows layout) --------------------------------------------

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // positive: bottom-up rows; negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// The colour table follows the header; callers allocate room for as many entries as
// they use.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int GDI_ERROR = -1;

// ---- device contexts and objects -------------------------------------------------------

// A memory device context; hdc null means compatible with the screen. It starts with a
// 1 x 1 monochrome bitmap selected, which SelectObject hands back.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

// Only DIB_RGB_COLORS and no file section. The bits are zero-filled.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

// Selects a bitmap into a memory device context; returns the previous one, or null when
// either handle is bad or the bitmap is selected into another context.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// Fails for a bitmap that is selected into a device context.
BOOL DeleteObject(HGDIOBJ object);
// Bitmaps only: a BITMAP, or a DIBSECTION when the buffer is large enough.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
inline int GetObject(HGDIOBJ object, int size, LPVOID buffer) {
    return GetObjectA(object, size, buffer);
}

// The colour table of the DIB section selected into hdc; answer the entries handled.
UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colours);
UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colours);

// ---- transfers (SRCCOPY only) ------------------------------------------------------------

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sourceX, int sourceY,
            DWORD rop);
// A negative extent mirrors, as on Windows.
BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sourceX, int sourceY,
                int sourceCx, int sourceCy, DWORD rop);
// Draws from a packed DIB in caller memory. For a bottom-up DIB sourceY counts from the
// bottom row. Answers the number of source rows, or GDI_ERROR.
int StretchDIBits(HDC dest, int x, int y, int cx, int cy, int sourceX, int sourceY, int sourceCx,
                  int sourceCy, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
