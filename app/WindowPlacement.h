// Where the main window opens: the rectangle stored at the last close, brought back onto a
// screen when the screens changed since and it now lies off all of them.
#pragma once

#include "host/display.h"

// A rectangle that touches a monitor is kept as it is; otherwise it is moved (not sized)
// onto the nearest monitor, its top-left corner first when it is larger than that monitor.
RECT KeepRectOnScreen(const RECT& rect);
