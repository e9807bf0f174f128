// The library's diagnostic trace: callers hand it their messages, and this build drops
// them unless a hook (tests) asks to see them.
#pragma once

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives each formatted trace text; null (the default) drops them.
using DebugTraceHook = void (*)(const char* text);
void SetDebugTraceHook(DebugTraceHook hook);
