/*
 * Answers capability queries from the primary display's current mode, whatever the context draws
 * on; an unknown context, an unavailable mode or an index not listed gives 0.
 */
#include "GdiObject.h"

#include "../display/Monitors.h"

int GetDeviceCaps(HDC hdc, int index) {
    if (!host::FindDeviceContext(hdc))
        return 0;
    host::display::Mode mode;
    if (!host::display::CurrentPrimaryMode(mode))
        return 0;
    switch (index) {
    case HORZRES:
        return static_cast<int>(mode.width);
    case VERTRES:
        return static_cast<int>(mode.height);
    case BITSPIXEL:
        return static_cast<int>(mode.bitsPerPixel);
    case PLANES:
        return 1;
    case VREFRESH:
        return static_cast<int>(mode.frequency);
    default:
        return 0;
    }
}
