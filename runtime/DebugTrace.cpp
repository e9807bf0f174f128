#include "runtime/DebugTrace.h"

void DebugTrace(const char*, ...) {}
