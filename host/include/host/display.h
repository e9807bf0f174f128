// Monitors and display modes in Windows form, from XRandR where the windows are on an X
// server, else one monitor of the screen's size that offers only its current mode. Device
// names are "\\.\DISPLAY1", "\\.\DISPLAY2", ... in the server's order of its outputs.
// Colour depths are those Windows reports: 32 bits for a 24- or 32-bit X visual. A
// refresh rate the server does not know reads 0.
#pragma once

#include "host/types.h"

constexpr DWORD CCHDEVICENAME = 32;
constexpr DWORD CCHFORMNAME = 32;

struct POINTL {
    LONG x;
    LONG y;
};

struct DEVMODEA {
    BYTE dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    union {
        struct {
            short dmOrientation;
            short dmPaperSize;
            short dmPaperLength;
            short dmPaperWidth;
            short dmScale;
            short dmCopies;
            short dmDefaultSource;
            short dmPrintQuality;
        };
        struct {
            POINTL dmPosition;
            DWORD dmDisplayOrientation;
            DWORD dmDisplayFixedOutput;
        };
    };
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    BYTE dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    union {
        DWORD dmDisplayFlags;
        DWORD dmNup;
    };
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEA) == 156);

constexpr DWORD DM_POSITION = 0x00000020;
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFLAGS = 0x00200000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;

constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
constexpr DWORD ENUM_REGISTRY_SETTINGS = 0xFFFFFFFE;

constexpr DWORD CDS_UPDATEREGISTRY = 0x00000001;
constexpr DWORD CDS_TEST = 0x00000002;
constexpr DWORD CDS_FULLSCREEN = 0x00000004;
constexpr DWORD CDS_RESET = 0x40000000;

constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_RESTART = 1;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr LONG DISP_CHANGE_BADMODE = -2;
constexpr LONG DISP_CHANGE_NOTUPDATED = -3;
constexpr LONG DISP_CHANGE_BADFLAGS = -4;
constexpr LONG DISP_CHANGE_BADPARAM = -5;

// Mode i of the device (null: the primary monitor's), ENUM_CURRENT_SETTINGS for the mode
// in use, or ENUM_REGISTRY_SETTINGS for the mode the device had when the process first
// asked. Fills the whole record; FALSE past the last mode or for an unknown device.
BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, DEVMODEA* settings);
BOOL EnumDisplaySettingsExA(LPCSTR device, DWORD mode, DEVMODEA* settings, DWORD flags);
inline BOOL EnumDisplaySettings(LPCSTR device, DWORD mode, DEVMODEA* settings) {
    return EnumDisplaySettingsA(device, mode, settings);
}

// Switches the device to the listed mode that has the size, depth and (when given and not
// 0 or 1) frequency that dmFields names; fields not named keep the current values.
// DISP_CHANGE_BADMODE when no listed mode matches, DISP_CHANGE_FAILED when the server
// refuses it; asking for the mode in use succeeds at once. Null settings put every device
// (or the named one) back to its first mode. A mode set here is put back when the process
// ends.
LONG ChangeDisplaySettingsExA(LPCSTR device, DEVMODEA* settings, HWND window, DWORD flags,
                              LPVOID parameter);
LONG ChangeDisplaySettingsA(DEVMODEA* settings, DWORD flags);
inline LONG ChangeDisplaySettings(DEVMODEA* settings, DWORD flags) {
    return ChangeDisplaySettingsA(settings, flags);
}

// ---- monitors
// ------------------------------------------------------------------------------------

constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
struct MONITORINFOEXA : MONITORINFO {
    char szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFO) == 40 && sizeof(MONITORINFOEXA) == 72);

// The monitor that holds most of the rectangle; when none touches it, by flags: none, the
// primary one, or the nearest.
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
// cbSize must be that of MONITORINFO or MONITORINFOEXA (the second adds the device name).
// The work area is the whole monitor.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);
inline BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    return GetMonitorInfoA(monitor, info);
}

// ---- test hooks
// ----------------------------------------------------------------------------------

struct HostDisplayMode {
    DWORD width;
    DWORD height;
    DWORD bitsPerPixel;
    DWORD frequency;
};
// A monitor at (x, y) whose size is that of its current mode.
struct HostDisplayMonitor {
    LONG x;
    LONG y;
    const HostDisplayMode* modes;
    int modeCount;
    int current;
};
// Replaces the platform's monitors with these (copied; the first is the primary one), whose
// modes change only in this table. Null or 0 goes back to the platform.
void HostSetDisplayMonitors(const HostDisplayMonitor* monitors, int count);
