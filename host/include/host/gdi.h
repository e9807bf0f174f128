// GDI in Windows form: device contexts, DIB sections and their colour tables, and the
// block transfers between them. Pixels live in our own memory (bottom-up or top-down
// DIBs of 1, 4, 8, 16, 24 or 32 bits); transfers copy SRCCOPY, scaling by nearest pixel.
// Solid brushes fill rectangles; text is drawn with FreeType from the fonts fontconfig
// finds. Window and screen device contexts come from host/user.h.
#pragma once

#include "host/types.h"

struct HDC__ {
    int unused;
};
struct HBITMAP__ {
    int unused;
};
struct HBRUSH__ {
    int unused;
};
struct HFONT__ {
    int unused;
};
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HBRUSH = HBRUSH__*;
using HFONT = HFONT__*;
using HGDIOBJ = void*;

// 0x00BBGGRR
using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue) {
    return red | (green << 8) | (static_cast<DWORD>(blue) << 16);
}
constexpr BYTE GetRValue(COLORREF colour) {
    return colour & 0xFF;
}
constexpr BYTE GetGValue(COLORREF colour) {
    return (colour >> 8) & 0xFF;
}
constexpr BYTE GetBValue(COLORREF colour) {
    return (colour >> 16) & 0xFF;
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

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

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int VREFRESH = 116;
// What every context here answers for the display: the primary monitor's mode in use
// (host/display.h). 0 for another index or a bad context.
int GetDeviceCaps(HDC hdc, int index);

// Only DIB_RGB_COLORS and no file section. The bits are zero-filled.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

// Selects a bitmap into a memory device context, or a brush or font into any context;
// returns the previous object of that kind, or null when either handle is bad or the
// bitmap is selected into another context.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// Fails for a bitmap that is selected into a device context. Stock objects stay.
BOOL DeleteObject(HGDIOBJ object);
// Bitmap, brush or font: the object the context has selected.
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
// A bitmap answers a BITMAP, or a DIBSECTION when the buffer is large enough; a font its
// LOGFONTA.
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
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
// The mode is kept and answered; every stretch is nearest-pixel whatever it says.
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sourceX, int sourceY,
                int sourceCx, int sourceCy, DWORD rop);
// Draws from a packed DIB in caller memory. For a bottom-up DIB sourceY counts from the
// bottom row. Answers the number of source rows, or GDI_ERROR.
int StretchDIBits(HDC dest, int x, int y, int cx, int cy, int sourceX, int sourceY, int sourceCx,
                  int sourceCy, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

// ---- brushes, colours and filling -------------------------------------------------------

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
// Stock brushes and fonts; deleting one does nothing.
HGDIOBJ GetStockObject(int object);

HBRUSH CreateSolidBrush(COLORREF colour);

// System colours, and the brushes of them. A class background brush may also be given as
// (HBRUSH)(COLOR_x + 1).
constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);

// Fills with the brush on 16-, 24- and 32-bit surfaces; right and bottom are exclusive.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);

// ---- text ----------------------------------------------------------------------------------

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC hdc, COLORREF colour);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF colour);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);

// Draws text with its top left at (x, y) in the selected font (a context starts with the
// default GUI font, black text on an opaque white background). Narrow text is UTF-8, the
// code page of this port. Glyphs that the font lacks come from another font that has
// them. Draws on 24- and 32-bit surfaces.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);
inline BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
    return TextOutA(hdc, x, y, text, count);
}
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, SIZE* size);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size);
inline BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int count, SIZE* size) {
    return GetTextExtentPoint32A(hdc, text, count, size);
}

// ---- fonts and glyphs ----------------------------------------------------------------------
// Fonts are FreeType faces chosen by name through fontconfig; the Japanese system faces
// stand for the IPA fonts. A positive height is the cell (the face's Windows ascent plus
// descent), a negative one the em, 0 the default em of 12 pixels. Weight 600 or more and
// italic are synthesised when the face lacks them. A character the face lacks comes from
// the IPA faces. Character codes of the A and W forms alike are Unicode code points (the
// narrow code page is UTF-8, which has no single-code double-byte characters).

constexpr int LF_FACESIZE = 32;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_SEMIBOLD = 600;
constexpr LONG FW_BOLD = 700;

struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60);

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

struct ABC {
    int abcA;
    UINT abcB;
    int abcC;
};

struct FIXED {
    WORD fract;
    short value;
};
struct MAT2 {
    FIXED eM11;
    FIXED eM12;
    FIXED eM21;
    FIXED eM22;
};
struct GLYPHMETRICS {
    UINT gmBlackBoxX;
    UINT gmBlackBoxY;
    POINT gmptGlyphOrigin; // black box top left from the pen, y up from the baseline
    short gmCellIncX;
    short gmCellIncY;
};

constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_BITMAP = 1;       // 1 bit a pixel, rows 4-byte aligned, top row first
constexpr UINT GGO_GRAY8_BITMAP = 6; // a byte a pixel, levels 0 to 64
// A glyph bitmap larger than this answers GDI_ERROR.
constexpr DWORD GlyphBitmapLimit = 16u << 20;

HFONT CreateFontIndirectA(const LOGFONTA* logFont);
BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* metrics);
BOOL GetCharWidthA(HDC hdc, UINT first, UINT last, INT* widths);
BOOL GetCharWidthW(HDC hdc, UINT first, UINT last, INT* widths);
BOOL GetCharABCWidthsA(HDC hdc, UINT first, UINT last, ABC* widths);
BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC* widths);
// Only the identity transform. Without a buffer (or with size 0) answers the bitmap's
// byte count; a smaller buffer, or a bitmap above GlyphBitmapLimit, answers GDI_ERROR.
DWORD GetGlyphOutlineA(HDC hdc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size,
                       LPVOID buffer, const MAT2* transform);
DWORD GetGlyphOutlineW(HDC hdc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size,
                       LPVOID buffer, const MAT2* transform);

constexpr DWORD RASTER_FONTTYPE = 1;
constexpr DWORD TRUETYPE_FONTTYPE = 4;
// The metrics an enumeration hands its callback, as a TEXTMETRICA the callback may cast.
struct NEWTEXTMETRICA : TEXTMETRICA {
    DWORD ntmFlags;
    UINT ntmSizeEM;
    UINT ntmCellHeight;
    UINT ntmAvgWidth;
};
constexpr DWORD NTM_ITALIC = 0x01;
constexpr DWORD NTM_BOLD = 0x20;
constexpr DWORD NTM_REGULAR = 0x40;
using FONTENUMPROCA = int (*)(const LOGFONTA* logFont, const TEXTMETRICA* metrics, DWORD type,
                              LPARAM param);
// Calls back once for each installed family of the face name (every family for an empty
// one), scalable faces as TRUETYPE_FONTTYPE, with a NEWTEXTMETRICA whose flags carry
// NTM_BOLD when one of the family's face files is bold by its own style. Answers the last
// callback's answer (0 stops).
int EnumFontFamiliesExA(HDC hdc, LOGFONTA* logFont, FONTENUMPROCA callback, LPARAM param,
                        DWORD flags);
