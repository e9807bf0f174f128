// The library's diagnostic trace: callers hand it their messages, and this build drops
// them.
#pragma once

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
