/*
 * Finds monitors and their DirectDraw devices, keeps windows on screen, and switches the display
 * mode and back. The optional user32 entry points are loaded once on first use and shared by the
 * monitor calls and the mode change. A mode switch takes two steps through one shared settings
 * record: FindDisplayMode fills it, then ChangeDisplayMode applies it. A successful change sets a
 * flag that RestoreDisplayMode clears, and the destructor restores the mode if the flag is still
 * set.
 */
#include "display/EDisplayMode.h"

#include "host/user.h"

#include <cstring>

namespace {

constexpr DWORD DDENUM_ATTACHEDSECONDARYDEVICES = 0x00000001;

using EnumDeviceCallbackProc = BOOL (*)(GUID*, LPSTR, LPSTR, LPVOID, HMONITOR);
using DirectDrawEnumerateExProc = HRESULT (*)(EnumDeviceCallbackProc, LPVOID, DWORD);

// Passed by pointer through the enumeration: the wanted monitor goes in, the matching identifier
// comes out, and count holds how many devices were passed over before the match.
struct DeviceSearch {
    HMONITOR monitor;
    GUID identifier;
    int count;
    bool found;
};

} // namespace

EDisplayMode::EDisplayMode() = default;

EDisplayMode::~EDisplayMode() {
    // A failed restore leaves the flag set, so destruction tries once more.
    if (changed_)
        RestoreDisplayMode();
    if (user32_)
        FreeLibrary(user32_);
}

FARPROC EDisplayMode::LoadUserFunctions() {
    if (!loaded_) {
        // Set before loading, so a missing library or entry point is not looked up again on every
        // call; the pointers then stay null and callers test them.
        loaded_ = true;
        // The handle is held until destruction, because the pointers taken from it are valid only
        // while the library is loaded.
        user32_ = LoadLibraryA("user32.dll");
        if (user32_) {
            monitorFromRect_ =
                reinterpret_cast<MonitorFromRectProc>(GetProcAddress(user32_, "MonitorFromRect"));
            getMonitorInfo_ =
                reinterpret_cast<GetMonitorInfoProc>(GetProcAddress(user32_, "GetMonitorInfoA"));
            changeDisplaySettingsEx_ = reinterpret_cast<ChangeDisplaySettingsExProc>(
                GetProcAddress(user32_, "ChangeDisplaySettingsExA"));
        }
    }
    return reinterpret_cast<FARPROC>(changeDisplaySettingsEx_);
}

const char* EDisplayMode::GetMonitorFromRect(EString& device, const RECT* rect, HMONITOR* monitor) {
    // Emptied first, so a caller that ignores the null result does not see an old name.
    device = "";
    LoadUserFunctions();
    if (!monitorFromRect_ || !getMonitorInfo_)
        return nullptr;
    // The nearest monitor is taken even when the rectangle lies outside all of them, so a window
    // dragged off screen still gets one.
    HMONITOR found = monitorFromRect_(rect, MONITOR_DEFAULTTONEAREST);
    if (!found)
        return nullptr;
    MONITORINFOEXA info{};
    // The size of the extended record is what tells the call to fill in the device name as well.
    info.cbSize = sizeof info;
    if (!getMonitorInfo_(found, &info))
        return nullptr;
    info.szDevice[CCHDEVICENAME - 1] = '\0';
    device = info.szDevice;
    if (monitor)
        *monitor = found;
    // The pointer belongs to the caller's string and lasts only as long as that string is
    // unchanged.
    return device.GetBuffer();
}

int EDisplayMode::GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    LoadUserFunctions();
    return getMonitorInfo_ && getMonitorInfo_(monitor, info) ? 0 : 1;
}

void EDisplayMode::FitWindowPosition(POINT* position, const SIZE* size) {
    RECT bounds{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const RECT window{position->x, position->y, position->x + size->cx, position->y + size->cy};
    EString device;
    HMONITOR monitor = nullptr;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // The first call supplies the monitor that the second one needs. If either fails, the bounds
    // stay those of the primary screen.
    if (GetMonitorFromRect(device, &window, &monitor) && GetMonitorInfo(monitor, &info) == 0)
        bounds = info.rcMonitor;
    // The right edge is corrected before the left, so the left wins when both cannot fit. On a
    // monitor from 0 to 1920, a window 300 wide at 1800 moves to 1620; one 2000 wide at 100 first
    // moves to -80, then to 0. The vertical pair works the same way.
    if (bounds.right < position->x + size->cx)
        position->x = bounds.right - size->cx;
    if (position->x < bounds.left)
        position->x = bounds.left;
    if (bounds.bottom < position->y + size->cy)
        position->y = bounds.bottom - size->cy;
    if (position->y < bounds.top)
        position->y = bounds.top;
}

BOOL EDisplayMode::EnumDeviceCallback(GUID* identifier, LPSTR, LPSTR, LPVOID context,
                                      HMONITOR monitor) {
    auto* search = static_cast<DeviceSearch*>(context);
    // DirectDraw reports the primary display driver with a null identifier; such an entry is
    // counted and passed over, as there is nothing to copy. Returning FALSE ends the enumeration
    // at the first match.
    if (monitor == search->monitor && identifier) {
        search->identifier = *identifier;
        search->found = true;
        return FALSE;
    }
    ++search->count;
    return TRUE;
}

GUID* EDisplayMode::FindDirectDrawDevice(GUID* identifier, HMONITOR monitor, int* adapter) {
    if (adapter)
        *adapter = 0;
    HMODULE ddraw = LoadLibraryA("ddraw.dll");
    if (!ddraw)
        return nullptr;
    auto enumerate = reinterpret_cast<DirectDrawEnumerateExProc>(
        GetProcAddress(ddraw, "DirectDrawEnumerateExA"));
    DeviceSearch search{monitor, {}, 0, false};
    if (enumerate)
        enumerate(&EDisplayMode::EnumDeviceCallback, &search, DDENUM_ATTACHEDSECONDARYDEVICES);
    // The identifier was copied by value into the search record, so it outlives the library. The
    // caller's buffer is written only on a match.
    FreeLibrary(ddraw);
    if (!search.found)
        return nullptr;
    *identifier = search.identifier;
    // The null-identifier entry comes first and is not an adapter, hence the minus one: a match
    // right after it has count 1 and gives adapter 0, the next one count 2 and adapter 1.
    if (adapter && search.count > 0)
        *adapter = search.count - 1;
    return identifier;
}

int EDisplayMode::FindDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                                  const char* device) {
    if (bitsPerPixel == 0)
        bitsPerPixel = GetScreenBitsPerPixel(device);
    if (refreshRate == 0)
        refreshRate = GetScreenRefreshRate(nullptr);
    // Each pass overwrites the kept settings, and the call fails once the index is past the last
    // mode. After a failed search the record therefore no longer holds an earlier choice, and
    // ChangeDisplayMode should follow only a result of 0.
    for (DWORD i = 0;; ++i) {
        settings_.dmSize = sizeof settings_;
        if (!EnumDisplaySettingsA(device, i, &settings_))
            return 1;
        if (settings_.dmBitsPerPel == bitsPerPixel && settings_.dmPelsWidth == width &&
            settings_.dmPelsHeight == height &&
            (refreshRate == 0 || settings_.dmDisplayFrequency == refreshRate))
            break;
    }
    settings_.dmSize = sizeof settings_;
    // Names the fields the mode change is to honour.
    settings_.dmFields =
        DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
    return 0;
}

int EDisplayMode::ChangeDisplayMode(const char* device) {
    LoadUserFunctions();
    const LONG result =
        changeDisplaySettingsEx_ && device
            ? changeDisplaySettingsEx_(device, &settings_, nullptr, CDS_FULLSCREEN, nullptr)
            : ChangeDisplaySettingsA(&settings_, CDS_FULLSCREEN);
    if (result != DISP_CHANGE_SUCCESSFUL)
        return 1;
    changed_ = 1;
    return 0;
}

int EDisplayMode::RestoreDisplayMode() {
    if (!changed_)
        return 0;
    // Null settings bring back the mode stored in the registry, so the previous mode need not be
    // remembered.
    if (ChangeDisplaySettingsA(nullptr, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL)
        return 1;
    changed_ = 0;
    return 0;
}

DWORD GetScreenBitsPerPixel(const char*) {
    // A memory context made from null is compatible with the screen, so it reports the screen's
    // depth.
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return 0;
    const int bits = GetDeviceCaps(dc, BITSPIXEL);
    DeleteDC(dc);
    return static_cast<DWORD>(bits);
}

DWORD GetScreenRefreshRate(const char* device) {
    DEVMODEA settings{};
    settings.dmSize = sizeof settings;
    if (!EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &settings))
        return 0;
    return settings.dmDisplayFrequency;
}
