// The monitors behind host/display.h, as each source reports them.
#pragma once

#include "host/display.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host::display {

struct Mode {
    DWORD width = 0;
    DWORD height = 0;
    DWORD bitsPerPixel = 0;
    DWORD frequency = 0;
    std::uint32_t id = 0; // the server's mode
};

struct Monitor {
    std::string device;
    RECT area{};
    bool primary = false;
    std::vector<Mode> modes;
    int current = -1;
    std::uint32_t crtc = 0; // the server's controller
};

// The X server's monitors through RandR; false when it cannot be asked.
bool QueryRandR(std::vector<Monitor>& monitors);
// Puts the monitor's controller in mode `mode`; false when the server refuses.
bool SetRandRMode(const Monitor& monitor, const Mode& mode);

} // namespace host::display

namespace host::display {

// The primary monitor's mode in use; false when there is no screen.
bool CurrentPrimaryMode(Mode& mode);
// How many times a mode was changed through this layer: DirectDraw's surfaces are lost
// when it moves.
unsigned ModeChanges();

} // namespace host::display
