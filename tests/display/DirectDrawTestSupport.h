// The draw device on the host's software DirectDraw: a primary monitor of 800 x 600 at
// 60 Hz that also lists 640 x 480, a window of its own on Qt's offscreen platform, and
// the window's pixels as its backing holds them.
#pragma once

#include "host/ddraw.h"
#include "host/display.h"
#include "host/user.h"
#include "support/MemoryCanvas.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace imagetest {

class DirectDrawScreen {
public:
    DirectDrawScreen() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static const HostDisplayMode modes[] = {{640, 480, 32, 60}, {800, 600, 32, 60}};
        const HostDisplayMonitor monitor{0, 0, modes, 2, 1};
        HostSetDisplayMonitors(&monitor, 1);
    }
    ~DirectDrawScreen() {
        HostSetDirectDrawClock(nullptr);
        HostSetDisplayMonitors(nullptr, 0);
    }
    DirectDrawScreen(const DirectDrawScreen&) = delete;
    DirectDrawScreen& operator=(const DirectDrawScreen&) = delete;

    static DEVMODEA CurrentMode() {
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode);
        return mode;
    }
};

// A borderless window whose client area is width x height at (x, y) of the screen,
// painted black.
inline HWND MakeBlackWindow(int x, int y, int width, int height) {
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "DirectDrawDeviceTest";
        return RegisterClassA(&windowClass) != 0;
    }();
    if (!registered)
        return nullptr;
    HWND window = CreateWindowExA(0, "DirectDrawDeviceTest", "", WS_POPUP | WS_VISIBLE, x, y, width,
                                  height, nullptr, nullptr, nullptr, nullptr);
    if (HDC dc = GetDC(window)) {
        const RECT all{0, 0, width, height};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(window, dc);
    }
    return window;
}

inline std::vector<std::uint32_t> WindowPixels(HWND window, int width, int height) {
    return kmwtest::ReadWindow(window, 0, 0, width, height);
}

// Another mode of the monitor, as a program outside would set it.
inline LONG SwitchMode(DWORD width, DWORD height) {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = width;
    mode.dmPelsHeight = height;
    return ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN);
}

} // namespace imagetest
