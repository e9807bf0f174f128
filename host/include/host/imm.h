// The input method in Windows form, on Qt's input method. Every window starts associated
// with the process's default input context; a window without a context takes no input
// method, so its keys arrive as plain key messages.
#pragma once

#include "host/types.h"

struct HIMC__;
using HIMC = HIMC__*;

// The window's context, or null when it has none.
HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
// Associates the context (null: none) and answers the one associated before.
HIMC ImmAssociateContext(HWND window, HIMC context);
HIMC ImmCreateContext();
BOOL ImmDestroyContext(HIMC context);
// An open context composes text from the keys its windows receive.
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmGetOpenStatus(HIMC context);

// ---- composition -------------------------------------------------------------------------------
// Committed text reaches the window as WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION with
// GCS_RESULTSTR and WM_IME_ENDCOMPOSITION; DefWindowProc turns an unhandled result into one
// WM_IME_CHAR per UTF-16 unit and each WM_IME_CHAR into WM_CHAR.

struct LOGFONTA;

constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;
constexpr UINT WM_IME_CHAR = 0x0286;

constexpr DWORD GCS_RESULTSTR = 0x0800;
constexpr LONG IMM_ERROR_NODATA = -1;

constexpr DWORD CFS_DEFAULT = 0x0000;
constexpr DWORD CFS_POINT = 0x0002;

struct COMPOSITIONFORM {
    DWORD dwStyle;
    POINT ptCurrentPos;
    RECT rcArea;
};

// The context's result string (GCS_RESULTSTR) in bytes; with a buffer, copies at most
// bufferBytes of it. IMM_ERROR_NODATA for other indexes or without a result.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD bufferBytes);
// Where the input method shows its composition (CFS_POINT: at ptCurrentPos, client
// coordinates of the window). The platform's input method of every window of the context
// is given the point, as tall as the composition font, as its cursor rectangle.
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
BOOL ImmSetCompositionFontA(HIMC context, const LOGFONTA* font);

// Test hook: commits text to the window as an input method does, on the calling thread
// (the window's own).
BOOL HostCommitComposition(HWND window, const char16_t* text);
// Test hook: the face of the font last set on the context, empty when none.
BOOL HostGetCompositionFontFace(HIMC context, char* face, int size);
// Test hook: the cursor rectangle the window answers the platform's input method (client
// coordinates; empty before a composition window was set); FALSE without a native window.
BOOL HostGetInputMethodCursorRect(HWND window, RECT* rectangle);
