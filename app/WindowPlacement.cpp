#include "app/WindowPlacement.h"

#include <algorithm>

namespace {

// The start that puts a length inside [low, high), or low when it does not fit.
LONG FitSpan(LONG start, LONG length, LONG low, LONG high) {
    return std::max(low, std::min(start, high - length));
}

} // namespace

RECT KeepRectOnScreen(const RECT& rect) {
    if (MonitorFromRect(&rect, MONITOR_DEFAULTTONULL))
        return rect;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info))
        return rect;
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    const LONG x = FitSpan(rect.left, width, info.rcWork.left, info.rcWork.right);
    const LONG y = FitSpan(rect.top, height, info.rcWork.top, info.rcWork.bottom);
    return RECT{x, y, x + width, y + height};
}
