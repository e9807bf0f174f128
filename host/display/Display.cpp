// Display settings and monitors: the platform's (RandR on X, else the screen as one
// monitor with one mode) or the test table of HostSetDisplayMonitors.
#include "Monitors.h"

#include "../user/Gui.h"

#include "host/kernel.h"
#include "host/user.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <strings.h>

using namespace host;
using namespace host::display;

namespace {

// Answers the Win32 questions about monitors and display modes, and changes modes. Nearly every
// entry point starts with Snapshot, which builds a fresh monitor list from the test table or the
// platform and leaves the display lock held in the caller's guard. Devices are then looked up in
// that list, and changes go through SetModeLocked, which counts them. The mode to return to is
// kept apart from the current one, as an index for test monitors and in RegistryModes for real
// ones. Pointers and indices into a list hold only for the call that took it.
constexpr std::uintptr_t kMonitorBase = 0x4D0000;
constexpr DWORD ERROR_INVALID_MONITOR_HANDLE = 1461;

// Never destroyed, so the exit handler registered in SetModeLocked can still lock it.
std::mutex& DisplayLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Guarded by DisplayLock().
struct TestMonitor {
    LONG x;
    LONG y;
    std::vector<Mode> modes;
    // Both numbers are indices into modes and are used without a range check;
    // HostSetDisplayMonitors lets in only entries for which they are valid.
    int current;
    int registry;
};
std::optional<std::vector<TestMonitor>> g_test;
// Atomic because ModeChanges reads it without the display lock.
std::atomic<unsigned> g_modeChanges{0};
// The platform's devices: the mode each had when first seen, and those changed here.
std::map<std::string, Mode>& RegistryModes() {
    static auto* modes = new std::map<std::string, Mode>;
    return *modes;
}
std::set<std::string>& ChangedDevices() {
    static auto* devices = new std::set<std::string>;
    return *devices;
}

// Keeps the order of the table, so an index into the result is also one into g_test; SetModeLocked
// and RegistryModeLocked rely on it. The first entry is the primary, and names count from 1.
std::vector<Monitor> TestMonitorsLocked() {
    std::vector<Monitor> monitors;
    for (std::size_t i = 0; i < g_test->size(); ++i) {
        const TestMonitor& test = (*g_test)[i];
        Monitor monitor;
        monitor.device = "\\\\.\\DISPLAY" + std::to_string(i + 1);
        monitor.primary = i == 0;
        monitor.modes = test.modes;
        monitor.current = test.current;
        const Mode& mode = test.modes[static_cast<std::size_t>(test.current)];
        // The area follows from the position and the current mode: a monitor at (1024, 0) in 800
        // by 600 covers {1024, 0, 1824, 600}. Neighbours do not move when a mode changes.
        monitor.area = RECT{test.x, test.y, test.x + static_cast<LONG>(mode.width),
                            test.y + static_cast<LONG>(mode.height)};
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

// The monitors as they are now. Takes the display lock; the platform is asked first,
// outside it (starting the GUI thread when needed).
std::vector<Monitor> Snapshot(std::unique_lock<std::mutex>& guard) {
    // Every path returns with guard holding the lock, so callers can go on to read or change the
    // shared state without it shifting under them.
    guard = std::unique_lock(DisplayLock());
    if (g_test)
        return TestMonitorsLocked();
    guard.unlock();
    const bool started = gui::Start();
    const bool x = started && gui::PlatformName() == "xcb";
    const RECT screen = started ? gui::ScreenRect() : RECT{0, 0, 0, 0};
    guard.lock();
    // Asked again because a test table may have been set while the lock was open.
    if (g_test)
        return TestMonitorsLocked();
    std::vector<Monitor> monitors;
    if (!x || !QueryRandR(monitors)) {
        // Falls back on one monitor with one mode the size of the screen, after dropping whatever
        // the query left. An empty screen, as when the GUI did not start, gives an empty list.
        monitors.clear();
        if (screen.right > screen.left && screen.bottom > screen.top) {
            Monitor monitor;
            monitor.device = "\\\\.\\DISPLAY1";
            monitor.area = screen;
            monitor.primary = true;
            monitor.modes.push_back(Mode{static_cast<DWORD>(screen.right - screen.left),
                                         static_cast<DWORD>(screen.bottom - screen.top), 32, 0, 0});
            monitor.current = 0;
            monitors.push_back(std::move(monitor));
        }
    }
    // Emplace never overwrites, so the mode first seen stays on record: a device found at 1920 by
    // 1080 keeps that entry when later snapshots find it at 800 by 600.
    for (const Monitor& monitor : monitors)
        RegistryModes().emplace(monitor.device,
                                monitor.modes[static_cast<std::size_t>(monitor.current)]);
    return monitors;
}

// A null name means the primary monitor; other names are compared without regard to case. The
// result points into the given list and must not outlive it.
const Monitor* FindDevice(const std::vector<Monitor>& monitors, LPCSTR device) {
    for (const Monitor& monitor : monitors)
        if (device ? strcasecmp(device, monitor.device.c_str()) == 0 : monitor.primary)
            return &monitor;
    return nullptr;
}

// The pointer must come from this very list, as the index is the distance from its first element.
int IndexOf(const std::vector<Monitor>& monitors, const Monitor* monitor) {
    return static_cast<int>(monitor - monitors.data());
}

// A handle is the base plus the index, so index 1 gives 0x4D0001. The base keeps the first
// monitor's handle from being null.
HMONITOR HandleOf(int index) {
    return reinterpret_cast<HMONITOR>(kMonitorBase + static_cast<std::uintptr_t>(index));
}

// Compares the four values a caller can see and leaves out the last member of Mode.
bool SameMode(const Mode& a, const Mode& b) {
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           a.frequency == b.frequency;
}

void FillSettings(const Monitor& monitor, const Mode& mode, DEVMODEA* settings) {
    std::memset(settings, 0, sizeof *settings);
    // Copies at most one byte less than the field holds; the clearing above then leaves the name
    // terminated.
    std::memcpy(settings->dmDeviceName, monitor.device.c_str(),
                std::min<std::size_t>(monitor.device.size(), CCHDEVICENAME - 1));
    settings->dmSpecVersion = 0x0401;
    settings->dmSize = sizeof(DEVMODEA);
    settings->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT |
                         DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
    // The position is the monitor's present one, also when the mode described is not the current
    // one.
    settings->dmPosition = POINTL{monitor.area.left, monitor.area.top};
    settings->dmBitsPerPel = mode.bitsPerPixel;
    settings->dmPelsWidth = mode.width;
    settings->dmPelsHeight = mode.height;
    settings->dmDisplayFrequency = mode.frequency;
}

// Puts the device in the mode; answers a DISP_CHANGE_ code. Holds the display lock.
LONG SetModeLocked(const std::vector<Monitor>& monitors, const Monitor& monitor, const Mode& mode) {
    const int index = IndexOf(monitors, &monitor);
    const Mode& current = monitor.modes[static_cast<std::size_t>(monitor.current)];
    // Nothing to do counts as success and leaves the change counter alone, so restoring an
    // unchanged monitor is not seen as a change.
    if (SameMode(current, mode))
        return DISP_CHANGE_SUCCESSFUL;
    ++g_modeChanges;
    if (g_test) {
        TestMonitor& test = (*g_test)[static_cast<std::size_t>(index)];
        for (std::size_t i = 0; i < test.modes.size(); ++i)
            if (SameMode(test.modes[i], mode))
                test.current = static_cast<int>(i);
        return DISP_CHANGE_SUCCESSFUL;
    }
    if (!monitor.crtc || !SetRandRMode(monitor, mode))
        return DISP_CHANGE_FAILED;
    static std::once_flag once;
    // A mode set for a full screen is the desktop's again when the program ends.
    std::call_once(once, [] {
        std::atexit([] { ChangeDisplaySettingsExA(nullptr, nullptr, nullptr, 0, nullptr); });
    });
    ChangedDevices().insert(monitor.device);
    return DISP_CHANGE_SUCCESSFUL;
}

// The pointer leads into the test table or the map and is good only while the lock is held. Null
// means that no mode is on record for the device.
const Mode* RegistryModeLocked(const std::vector<Monitor>& monitors, const Monitor& monitor) {
    if (g_test) {
        const TestMonitor& test = (*g_test)[static_cast<std::size_t>(IndexOf(monitors, &monitor))];
        return &test.modes[static_cast<std::size_t>(test.registry)];
    }
    auto found = RegistryModes().find(monitor.device);
    return found == RegistryModes().end() ? nullptr : &found->second;
}

LONG RestoreLocked(const std::vector<Monitor>& monitors, const Monitor& monitor) {
    const Mode* registry = RegistryModeLocked(monitors, monitor);
    // With no mode on record there is nothing to go back to, which counts as success.
    if (!registry)
        return DISP_CHANGE_SUCCESSFUL;
    const LONG result = SetModeLocked(monitors, monitor, *registry);
    if (result == DISP_CHANGE_SUCCESSFUL)
        ChangedDevices().erase(monitor.device);
    return result;
}

// Computed in 64 bits, so large coordinates cannot overflow. {0, 0, 100, 100} and {50, 50, 150,
// 150} share 50 * 50 = 2500; rectangles that merely touch share 0.
LONGLONG Overlap(const RECT& a, const RECT& b) {
    const LONGLONG width = LONGLONG(std::min(a.right, b.right)) - std::max(a.left, b.left);
    const LONGLONG height = LONGLONG(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

// Squared distance between the rectangles; 0 when they touch or overlap.
LONGLONG Distance(const RECT& a, const RECT& b) {
    // The gap along each axis, or 0 where the spans meet. Gaps of 3 and 4 give 9 + 16 = 25; the
    // square root is not needed, as distances are only compared with each other.
    const LONGLONG dx =
        std::max<LONGLONG>({0, LONGLONG(b.left) - a.right, LONGLONG(a.left) - b.right});
    const LONGLONG dy =
        std::max<LONGLONG>({0, LONGLONG(b.top) - a.bottom, LONGLONG(a.top) - b.bottom});
    return dx * dx + dy * dy;
}

} // namespace

namespace host::display {

unsigned ModeChanges() {
    return g_modeChanges.load();
}

// Leaves mode untouched and returns false when there is no monitor at all.
bool CurrentPrimaryMode(Mode& mode) {
    std::unique_lock<std::mutex> guard;
    const std::vector<Monitor> monitors = Snapshot(guard);
    const Monitor* primary = FindDevice(monitors, nullptr);
    if (!primary)
        return false;
    mode = primary->modes[static_cast<std::size_t>(primary->current)];
    return true;
}

} // namespace host::display

BOOL EnumDisplaySettingsExA(LPCSTR device, DWORD mode, DEVMODEA* settings, DWORD) {
    if (!settings) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock<std::mutex> guard;
    const std::vector<Monitor> monitors = Snapshot(guard);
    const Monitor* monitor = FindDevice(monitors, device);
    if (!monitor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Mode* chosen = nullptr;
    if (mode == ENUM_CURRENT_SETTINGS)
        chosen = &monitor->modes[static_cast<std::size_t>(monitor->current)];
    else if (mode == ENUM_REGISTRY_SETTINGS)
        chosen = RegistryModeLocked(monitors, *monitor);
    else if (mode < monitor->modes.size())
        chosen = &monitor->modes[mode];
    // An index past the last mode ends up here, so a caller counting up from 0 stops at the first
    // FALSE. Unlike the failures above, this sets no error code.
    if (!chosen)
        return FALSE;
    FillSettings(*monitor, *chosen, settings);
    return TRUE;
}

BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, DEVMODEA* settings) {
    return EnumDisplaySettingsExA(device, mode, settings, 0);
}

LONG ChangeDisplaySettingsExA(LPCSTR device, DEVMODEA* settings, HWND, DWORD flags, LPVOID) {
    std::unique_lock<std::mutex> guard;
    const std::vector<Monitor> monitors = Snapshot(guard);
    if (!settings) {
        LONG result = DISP_CHANGE_SUCCESSFUL;
        // One monitor that fails does not keep the others from being restored; the failure is only
        // remembered for the result.
        for (const Monitor& monitor : monitors)
            if (!device || &monitor == FindDevice(monitors, device))
                if (RestoreLocked(monitors, monitor) != DISP_CHANGE_SUCCESSFUL)
                    result = DISP_CHANGE_FAILED;
        return result;
    }
    const Monitor* monitor = FindDevice(monitors, device);
    if (!monitor)
        return DISP_CHANGE_BADPARAM;
    const Mode& current = monitor->modes[static_cast<std::size_t>(monitor->current)];
    // Starts from the current mode, so fields not named in dmFields keep their value. A request
    // with a width alone must find a mode with the current height and depth.
    Mode wanted = current;
    if (settings->dmFields & DM_PELSWIDTH)
        wanted.width = settings->dmPelsWidth;
    if (settings->dmFields & DM_PELSHEIGHT)
        wanted.height = settings->dmPelsHeight;
    if (settings->dmFields & DM_BITSPERPEL)
        wanted.bitsPerPixel = settings->dmBitsPerPel;
    // 0 and 1 stand for the hardware's default rate.
    const bool anyRate =
        !(settings->dmFields & DM_DISPLAYFREQUENCY) || settings->dmDisplayFrequency <= 1;
    const Mode* match = nullptr;
    for (const Mode& mode : monitor->modes) {
        if (mode.width != wanted.width || mode.height != wanted.height ||
            mode.bitsPerPixel != wanted.bitsPerPixel)
            continue;
        if (!anyRate && mode.frequency != settings->dmDisplayFrequency)
            continue;
        // The first fit stands unless any rate will do and a later one has the current rate. With
        // fits at 60 and 75 Hz and the screen now at 75, the 60 Hz mode is taken first and then
        // replaced.
        if (!match || (anyRate && mode.frequency == current.frequency))
            match = &mode;
    }
    if (!match)
        return DISP_CHANGE_BADMODE;
    // Comes after the search and before the change: a test reports whether the mode exists and
    // alters nothing.
    if (flags & CDS_TEST)
        return DISP_CHANGE_SUCCESSFUL;
    const Mode chosen = *match;
    const LONG result = SetModeLocked(monitors, *monitor, chosen);
    // Also reached when the chosen mode was already current, since SetModeLocked reports success
    // then. This way a mode set temporarily can be made the one to return to.
    if (result == DISP_CHANGE_SUCCESSFUL && (flags & CDS_UPDATEREGISTRY)) {
        if (g_test)
            (*g_test)[static_cast<std::size_t>(IndexOf(monitors, monitor))].registry =
                (*g_test)[static_cast<std::size_t>(IndexOf(monitors, monitor))].current;
        else
            RegistryModes()[monitor->device] = chosen;
    }
    return result;
}

LONG ChangeDisplaySettingsA(DEVMODEA* settings, DWORD flags) {
    return ChangeDisplaySettingsExA(nullptr, settings, nullptr, flags, nullptr);
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_lock<std::mutex> guard;
    const std::vector<Monitor> monitors = Snapshot(guard);
    int best = -1, nearest = -1, primary = -1;
    LONGLONG bestOverlap = 0, nearestDistance = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const RECT& area = monitors[i].area;
        if (monitors[i].primary)
            primary = static_cast<int>(i);
        const LONGLONG overlap = Overlap(*rect, area);
        // Strictly greater, so the earlier monitor wins a tie and one without any overlap is never
        // chosen here.
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = static_cast<int>(i);
        }
        const LONGLONG distance = Distance(*rect, area);
        if (nearest < 0 || distance < nearestDistance) {
            nearest = static_cast<int>(i);
            nearestDistance = distance;
        }
    }
    // An empty rectangle is the point at its top left.
    if (best < 0 && nearest >= 0 && rect->left == rect->right && rect->top == rect->bottom) {
        const RECT& area = monitors[static_cast<std::size_t>(nearest)].area;
        if (rect->left >= area.left && rect->left < area.right && rect->top >= area.top &&
            rect->top < area.bottom)
            best = nearest;
    }
    // Any flag other than the two named leaves best at -1, which becomes a null handle. The same
    // happens when the list is empty.
    if (best < 0)
        best = flags == MONITOR_DEFAULTTONEAREST   ? nearest
               : flags == MONITOR_DEFAULTTOPRIMARY ? primary
                                                   : -1;
    return best < 0 ? nullptr : HandleOf(best);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    const RECT rect{point.x, point.y, point.x, point.y};
    return MonitorFromRect(&rect, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
    RECT rect{};
    // Without a window rectangle, MONITOR_DEFAULTTONULL answers null at once; the other flags go
    // on to the search with rect as it stands.
    if (!GetWindowRect(window, &rect))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromRect(&rect, flags);
    return MonitorFromRect(&rect, flags);
}

BOOL GetMonitorInfoA(HMONITOR handle, MONITORINFO* info) {
    // The size tells which of the two structures the caller passed, and the device name is written
    // only into the larger one.
    if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock<std::mutex> guard;
    const std::vector<Monitor> monitors = Snapshot(guard);
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    // Handles are checked against the present list. After monitors change, an old handle stands
    // for whichever monitor now has its index, or is refused when there is none.
    if (value < kMonitorBase || value - kMonitorBase >= monitors.size()) {
        SetLastError(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    const Monitor& monitor = monitors[value - kMonitorBase];
    info->rcMonitor = monitor.area;
    // The work area equals the whole monitor; no room is set aside for a taskbar.
    info->rcWork = monitor.area;
    info->dwFlags = monitor.primary ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXA)) {
        auto* extended = static_cast<MONITORINFOEXA*>(info);
        std::memset(extended->szDevice, 0, sizeof extended->szDevice);
        std::memcpy(extended->szDevice, monitor.device.c_str(),
                    std::min<std::size_t>(monitor.device.size(), CCHDEVICENAME - 1));
    }
    return TRUE;
}

// Replaces the test table as a whole. Null or a count of 0 or less goes back to the platform's
// monitors. Each call raises the change counter, even if the table is the same as before.
void HostSetDisplayMonitors(const HostDisplayMonitor* monitors, int count) {
    std::lock_guard guard(DisplayLock());
    ++g_modeChanges;
    if (!monitors || count <= 0) {
        g_test.reset();
        return;
    }
    std::vector<TestMonitor> table;
    for (int i = 0; i < count; ++i) {
        const HostDisplayMonitor& given = monitors[i];
        // An entry without modes or with a current index out of range is left out, and later ones
        // move up. Names and the primary role follow the table that remains; if nothing remains,
        // there are no monitors.
        if (!given.modes || given.modeCount <= 0 || given.current < 0 ||
            given.current >= given.modeCount)
            continue;
        // The mode to return to starts out as the current one.
        TestMonitor monitor{given.x, given.y, {}, given.current, given.current};
        for (int m = 0; m < given.modeCount; ++m)
            monitor.modes.push_back(Mode{given.modes[m].width, given.modes[m].height,
                                         given.modes[m].bitsPerPixel, given.modes[m].frequency, 0});
        table.push_back(std::move(monitor));
    }
    g_test = std::move(table);
}
