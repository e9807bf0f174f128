// Display modes and monitors: which monitor holds a rectangle, fitting a window onto its
// monitor, finding, setting and restoring a full-screen mode. The monitor calls and the
// device-named mode change are looked up in "user32.dll" when first needed; without them
// the whole screen stands in for the monitor.
#pragma once

#include "host/com.h"
#include "host/display.h"
#include "host/modules.h"
#include "runtime/EString.h"

class EDisplayMode : public QORObject {
    QOR_DECLARE_CLASS(EDisplayMode, QORObject)

public:
    EDisplayMode();
    // Restores a mode this object set.
    ~EDisplayMode() override;
    EDisplayMode(const EDisplayMode&) = delete;
    EDisplayMode& operator=(const EDisplayMode&) = delete;

    // Looks the entry points up once; the last one (ChangeDisplaySettingsExA) or null.
    FARPROC LoadUserFunctions();
    // The device name of the monitor nearest the rectangle, kept in `device`; null when the
    // monitor calls are missing or fail. The monitor goes to `monitor` when given.
    const char* GetMonitorFromRect(EString& device, const RECT* rect, HMONITOR* monitor);
    // 0, or 1 when the call is missing or fails. The caller sets info->cbSize.
    int GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);
    // Moves the position so that a window of the size lies on its monitor (the screen when
    // the monitor is unknown); one larger than the monitor starts at its left or top edge.
    void FitWindowPosition(POINT* position, const SIZE* size);
    // The DirectDraw device of the monitor; null when there is none.
    GUID* FindDirectDrawDevice(GUID* identifier, HMONITOR monitor, int* adapter);
    // Finds the device's mode of exactly this size and depth (0: the current depth) and
    // rate (0: the current rate of the default display; a current rate of 0 takes any) and
    // keeps it for ChangeDisplayMode. 0 when found, else 1.
    int FindDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                        const char* device);
    // Sets the kept mode for a full screen. 0 when set, else 1.
    int ChangeDisplayMode(const char* device);
    // 0 when nothing is changed any more, 1 when the restore failed.
    int RestoreDisplayMode();

    const DEVMODEA& GetDisplaySettings() const { return settings_; }
    bool IsChanged() const { return changed_ != 0; }

private:
    using MonitorFromRectProc = HMONITOR (*)(LPCRECT, DWORD);
    using GetMonitorInfoProc = BOOL (*)(HMONITOR, MONITORINFO*);
    using ChangeDisplaySettingsExProc = LONG (*)(LPCSTR, DEVMODEA*, HWND, DWORD, LPVOID);

    static BOOL EnumDeviceCallback(GUID* identifier, LPSTR description, LPSTR name, LPVOID context,
                                   HMONITOR monitor);

    DEVMODEA settings_{};
    int changed_ = 0;
    HMODULE user32_ = nullptr;
    bool loaded_ = false;
    MonitorFromRectProc monitorFromRect_ = nullptr;
    GetMonitorInfoProc getMonitorInfo_ = nullptr;
    ChangeDisplaySettingsExProc changeDisplaySettingsEx_ = nullptr;
};

// Bits per pixel of the screen (the device name is not used); 0 when unknown.
DWORD GetScreenBitsPerPixel(const char* device);
// The device's current refresh rate in hertz (null: the default display); 0 when unknown.
DWORD GetScreenRefreshRate(const char* device);
