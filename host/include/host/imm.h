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
