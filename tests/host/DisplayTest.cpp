// Monitors, display modes, system modules, the priority class, the input method and the
// screen depth, against a test table of monitors; the platform's own answer under X.
#include "host/display.h"
#include "host/imm.h"
#include "host/kernel.h"
#include "host/modules.h"
#include "host/user.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Width, height, bits per pixel and refresh rate. The last two modes differ only in their rate,
// which lets the tests tell a choice by size from a choice by rate.
const HostDisplayMode kWideModes[] = {
    {640, 480, 32, 60}, {1280, 1024, 32, 60}, {1920, 1080, 32, 60}, {1920, 1080, 32, 75}};
const HostDisplayMode kSideModes[] = {{1280, 1024, 32, 60}};

// Installs the same two-monitor table before each test and removes it afterwards, so a mode change
// in one test does not reach the next. Its helpers report failures without stopping the test.
class Display : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt's offscreen platform needs no display server. The variable holds for the whole
        // process, not just for this fixture.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A 1920 x 1080 primary monitor and a 1280 x 1024 one to its right.
        const HostDisplayMonitor monitors[] = {{0, 0, kWideModes, 4, 2},
                                               {1920, 0, kSideModes, 1, 0}};
        // Each monitor gives its position, its modes, their number and the index of the mode in
        // use. Index 2 starts the primary at 1920 x 1080 and 60 Hz; the other has a single mode.
        HostSetDisplayMonitors(monitors, 2);
    }
    // Without a table the platform's own monitors are the ones reported again.
    void TearDown() override { HostSetDisplayMonitors(nullptr, 0); }

    // A null device means the primary monitor. If the query fails, the failure is recorded and the
    // mode comes back as far as it was filled in.
    static DEVMODEA Current(LPCSTR device) {
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        EXPECT_TRUE(EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &mode));
        return mode;
    }
    static RECT MonitorArea(HMONITOR monitor) {
        MONITORINFO info{};
        // GetMonitorInfoA tells the record type by this size, so it has to be set before the call.
        info.cbSize = sizeof info;
        EXPECT_TRUE(GetMonitorInfoA(monitor, &info));
        return info.rcMonitor;
    }
};

} // namespace

TEST_F(Display, EnumerationListsTheModesAndEndsAfterTheLast) {
    DEVMODEA mode{};
    // Index 3 is the last of the four modes. The record's size was left at zero here, and the call
    // fills it in.
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, 3, &mode));
    EXPECT_EQ(mode.dmSize, sizeof(DEVMODEA));
    EXPECT_EQ(mode.dmPelsWidth, 1920u);
    EXPECT_EQ(mode.dmDisplayFrequency, 75u);
    EXPECT_STREQ(reinterpret_cast<const char*>(mode.dmDeviceName), "\\\\.\\DISPLAY1");
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 4, &mode));
    EXPECT_EQ(Current("\\\\.\\display2").dmPelsWidth, 1280u) << "device names ignore case";
    EXPECT_EQ(Current("\\\\.\\DISPLAY2").dmPosition.x, 1920);
    // The table has two monitors, so a third name is unknown and even the current mode cannot be
    // asked for.
    EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", ENUM_CURRENT_SETTINGS, &mode));
}

TEST_F(Display, ChangesPickListedModesAndRestoreTheFirstOne) {
    DEVMODEA wanted{};
    wanted.dmSize = sizeof wanted;
    // dmFields names the members that count; here the rate and the depth are left open.
    wanted.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    wanted.dmPelsWidth = 800;
    wanted.dmPelsHeight = 600;
    // 800 x 600 is not in the table. The call must refuse it and not pick a neighbouring size.
    EXPECT_EQ(ChangeDisplaySettingsA(&wanted, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
    // The mode is still an unlisted one, yet the answer is about the device: an unknown name is
    // reported ahead of a bad mode.
    EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY9", &wanted, nullptr, 0, nullptr),
              DISP_CHANGE_BADPARAM);

    wanted.dmPelsWidth = 640;
    wanted.dmPelsHeight = 480;
    EXPECT_EQ(ChangeDisplaySettingsA(&wanted, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(Current(nullptr).dmPelsWidth, 1920u) << "a test changes nothing";
    // Names the primary explicitly and makes the change for real, unlike the CDS_TEST call before
    // it.
    ASSERT_EQ(
        ChangeDisplaySettingsExA("\\\\.\\DISPLAY1", &wanted, nullptr, CDS_FULLSCREEN, nullptr),
        DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(Current(nullptr).dmPelsHeight, 480u);
    // The monitor now has the mode's size.
    const RECT point{100, 100, 101, 101};
    // The point lies inside the monitor at either size, so the lookup still succeeds after the
    // shrink. With MONITOR_DEFAULTTONULL a miss would give null and not some other monitor.
    const RECT area = MonitorArea(MonitorFromRect(&point, MONITOR_DEFAULTTONULL));
    EXPECT_EQ(area.right, 640);
    EXPECT_EQ(area.bottom, 480);

    // Of two rates the one asked for; without one, the one in use.
    wanted.dmFields |= DM_DISPLAYFREQUENCY;
    // Two modes share this size, so the rate now named in dmFields has to decide between them.
    wanted.dmPelsWidth = 1920;
    wanted.dmPelsHeight = 1080;
    wanted.dmDisplayFrequency = 75;
    ASSERT_EQ(ChangeDisplaySettingsA(&wanted, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(Current(nullptr).dmDisplayFrequency, 75u);
    // The size is listed but not at 50 Hz, and a rate that was asked for is not replaced by
    // another.
    wanted.dmDisplayFrequency = 50;
    EXPECT_EQ(ChangeDisplaySettingsA(&wanted, 0), DISP_CHANGE_BADMODE);

    // A null mode goes back to the one the table started with, index 2 at 60 Hz, and not to the
    // mode set before.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(Current(nullptr).dmDisplayFrequency, 60u);
    DEVMODEA registry{};
    // The registry settings describe the mode that a reset returns to.
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_REGISTRY_SETTINGS, &registry));
    EXPECT_EQ(registry.dmPelsWidth, 1920u);
}

TEST_F(Display, MonitorFromRectTakesTheLargestShareElseFollowsTheFlags) {
    // The rectangles are 100 high where they straddle the border at x = 1920, so the widths on
    // each side decide. The two rectangles outside both monitors check the fallback flags: x =
    // 5000 is nearest the second monitor, whose right edge is 3200.
    struct Case {
        RECT rect;
        DWORD flags;
        int monitor; // 1, 2, or 0 for none
    } cases[] = {
        {{1800, 0, 2000, 100}, MONITOR_DEFAULTTONULL, 1}, // 120 on the first, 80 on the second
        {{1880, 0, 2000, 100}, MONITOR_DEFAULTTONULL, 2}, // 40 against 80
        {{5000, 50, 5100, 60}, MONITOR_DEFAULTTONULL, 0}, // beyond both
        {{5000, 50, 5100, 60}, MONITOR_DEFAULTTONEAREST, 2},
        {{5000, 50, 5100, 60}, MONITOR_DEFAULTTOPRIMARY, 1},
        {{-300, -300, -200, -200}, MONITOR_DEFAULTTONEAREST, 1},
        {{2000, 10, 2000, 10}, MONITOR_DEFAULTTONULL, 2}, // an empty one is its point
    };
    for (const Case& c : cases) {
        HMONITOR monitor = MonitorFromRect(&c.rect, c.flags);
        // Cases with the same left edge share this trace, so a failure there needs the
        // expectation's values too.
        SCOPED_TRACE(c.rect.left);
        if (!c.monitor) {
            EXPECT_EQ(monitor, nullptr);
            continue;
        }
        ASSERT_NE(monitor, nullptr);
        // The left edge identifies the monitor: 0 for the first, 1920 for the second.
        EXPECT_EQ(MonitorArea(monitor).left, c.monitor == 1 ? 0 : 1920);
    }
}

TEST_F(Display, MonitorInformationTakesEitherRecordSize) {
    const POINT point{2000, 10};
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONULL);
    // The extended record adds the device name to the plain one; cbSize tells the call which of
    // the two it has been given.
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(monitor, &info));
    EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY2");
    EXPECT_EQ(info.dwFlags, 0u);
    // The second monitor starts at 1920 and is 1280 wide, so its right edge is 3200. The work area
    // reaches that edge, with nothing set aside.
    EXPECT_EQ(info.rcWork.right, 3200);
    // 44 matches neither record, and a size between the two is refused rather than rounded down.
    info.cbSize = 44;
    EXPECT_FALSE(GetMonitorInfoA(monitor, &info));
    info.cbSize = sizeof(MONITORINFO);
    // The size is valid again, so this failure comes from the handle alone.
    EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(0x1234), &info));
    // The origin belongs to the primary, so the zero flags, which ask for no fallback, do not
    // matter.
    EXPECT_TRUE(GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, 0), &info));
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
}

TEST_F(Display, ScreenContextsAnswerThePrimaryMode) {
    const HostDisplayMode modes[] = {{1024, 768, 16, 70}};
    // A single 16-bit monitor replaces the fixture's table, giving values that differ from it in
    // depth, size and rate. TearDown removes this one as well.
    const HostDisplayMonitor monitor{0, 0, modes, 1, 0};
    HostSetDisplayMonitors(&monitor, 1);
    // A null source makes a memory context compatible with the screen, so its capabilities are
    // those of the primary monitor's mode.
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 16);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1024);
    EXPECT_EQ(GetDeviceCaps(dc, VREFRESH), 70);
    DeleteDC(dc);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0) << "a deleted context";
}

TEST(Modules, OnlyUser32IsThereAndItCanBeHidden) {
    HMODULE user32 = LoadLibraryA("USER32.DLL");
    ASSERT_NE(user32, nullptr);
    // The lookup has to yield the very function this program links to, so that calls through the
    // pointer and direct calls behave alike.
    EXPECT_EQ(GetProcAddress(user32, "MonitorFromRect"),
              reinterpret_cast<FARPROC>(&MonitorFromRect));
    EXPECT_EQ(GetProcAddress(user32, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(user32));
    // One load allows one free; the second must fail instead of driving the count below zero.
    EXPECT_FALSE(FreeLibrary(user32)) << "loaded once, freed once";
    EXPECT_EQ(LoadLibraryA("ddraw.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    HostHideModule("user32.dll", TRUE);
    // The name is given without its extension, so hiding has to cover both spellings.
    EXPECT_EQ(LoadLibraryA("user32"), nullptr);
    // The setting is global, so it is undone here for whatever runs next.
    HostHideModule("user32.dll", FALSE);
    EXPECT_NE(LoadLibraryA("user32"), nullptr);
}

TEST(PriorityClass, IsKeptForTheCurrentProcessOnly) {
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), HIGH_PRIORITY_CLASS);
    // This value is no priority class. The refusal must not depend on the handle, which is valid.
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
    EXPECT_FALSE(SetPriorityClass(reinterpret_cast<HANDLE>(0x99), NORMAL_PRIORITY_CLASS));
    // Puts the process back to normal, since the first expectation relies on that and the class is
    // state of the whole process.
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
}

TEST(InputMethod, WindowsStartWithTheDefaultContextAndCanDropIt) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    WNDCLASSA windowClass{};
    // The default procedure is enough, as the test needs a window only to hang input contexts on.
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "InputMethodWindow";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    HWND window = CreateWindowExA(0, "InputMethodWindow", "", WS_POPUP, 0, 0, 50, 50, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HIMC context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(ImmGetOpenStatus(context));
    // ImmAssociateContext returns the context that was there before, which is how the test gets it
    // back for the later call.
    EXPECT_EQ(ImmAssociateContext(window, nullptr), context);
    EXPECT_EQ(ImmGetContext(window), nullptr);
    EXPECT_EQ(ImmAssociateContext(window, reinterpret_cast<HIMC>(0x77)), nullptr)
        << "an unknown context is refused";
    // The previous context is null here. Had the unknown handle been accepted above, this call
    // would return it instead.
    EXPECT_EQ(ImmAssociateContext(window, context), nullptr);
    EXPECT_TRUE(ImmSetOpenStatus(context, TRUE));
    EXPECT_TRUE(ImmGetOpenStatus(context));
    ImmSetOpenStatus(context, FALSE);
    // The status was closed again just before, so the default context is left as the test found
    // it.
    EXPECT_FALSE(ImmDestroyContext(context)) << "the default context stays";
    DestroyWindow(window);
}

// The X server's own answer: Xvfb offers only the mode it runs in.
TEST(DisplayGui, XvfbOffersItsOneModeAndRefusesOthers) {
    if (!kmwtest::UseXcbDisplay())
        GTEST_SKIP() << "no display";
    // The screen metrics and the current mode are two separate questions, and they must agree on
    // the size.
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, static_cast<DWORD>(width));
    EXPECT_EQ(mode.dmPelsHeight, static_cast<DWORD>(height));
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    DWORD count = 0;
    // The index goes up until the call fails, so the final count is the number of modes listed.
    for (DEVMODEA each{}; EnumDisplaySettingsA(nullptr, count, &each);)
        ++count;
    EXPECT_GE(count, 1u);

    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL)
        << "the mode in use";
    DEVMODEA other = mode;
    other.dmPelsWidth = 320;
    other.dmPelsHeight = 200;
    EXPECT_EQ(ChangeDisplaySettingsA(&other, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);

    // A rectangle of one pixel in the middle of the screen avoids any doubt at the edges.
    const RECT middle{width / 2, height / 2, width / 2 + 1, height / 2 + 1};
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromRect(&middle, MONITOR_DEFAULTTONULL), &info));
    EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, width);
    EXPECT_EQ(info.rcMonitor.bottom - info.rcMonitor.top, height);
    EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");
}
