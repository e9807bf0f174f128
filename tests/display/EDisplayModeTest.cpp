// Monitor lookup, window fitting and mode search against a test table of monitors.
#include "display/EDisplayMode.h"

#include "host/user.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The order matters: 1024 x 768 is listed at 85 before 60, so a search that takes the first match
// gives 85. The last entry, with rate 0, is the current mode.
const HostDisplayMode kPrimaryModes[] = {
    {1024, 768, 32, 85}, {1024, 768, 32, 60}, {1280, 1024, 32, 60}, {1920, 1080, 32, 0}};
const HostDisplayMode kSecondModes[] = {{1280, 1024, 32, 60}};

// Installs a table of two monitors before each test and removes it afterwards, so a mode or
// monitor from one test does not reach the next.
class DisplayMode : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // 1920 x 1080 at (0, 0), refresh unknown; 1280 x 1024 to its right.
        const HostDisplayMonitor monitors[] = {{0, 0, kPrimaryModes, 4, 3},
                                               {1920, 0, kSecondModes, 1, 0}};
        HostSetDisplayMonitors(monitors, 2);
    }
    void TearDown() override { HostSetDisplayMonitors(nullptr, 0); }

    // A null device name asks for the primary display, so this follows mode changes on the first
    // monitor only.
    static DWORD CurrentWidth() {
        DEVMODEA mode{};
        EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode);
        return mode.dmPelsWidth;
    }
};

} // namespace

TEST_F(DisplayMode, WindowsAreMovedOntoTheirMonitor) {
    EDisplayMode display;
    struct Case {
        POINT at;
        SIZE size;
        POINT fitted;
    } cases[] = {
        {{1800, 1000}, {300, 200}, {1620, 880}}, // the corner example
        {{100, 100}, {300, 200}, {100, 100}},    // already inside
        {{-50, -40}, {300, 200}, {0, 0}},
        {{200, 300}, {2500, 1500}, {0, 0}},     // larger than the monitor: its top left
        {{3100, 900}, {300, 200}, {2900, 824}}, // the monitor on the right
    };
    // A window that sticks out is pushed back by its own size: 1800 + 300 passes 1920, so x
    // becomes 1920 - 300 = 1620, and 1000 + 200 passes 1080, so y becomes 880. The right monitor
    // spans x from 1920 to 3200 and is 1024 high, which gives 3200 - 300 = 2900 and 1024 - 200 =
    // 824.
    for (const Case& c : cases) {
        POINT at = c.at;
        display.FitWindowPosition(&at, &c.size);
        EXPECT_EQ(at.x, c.fitted.x) << c.at.x;
        EXPECT_EQ(at.y, c.fitted.y) << c.at.x;
    }
    EString device;
    HMONITOR monitor = nullptr;
    const RECT right{3000, 10, 3100, 20};
    // The rectangle starts at x 3000, beyond the first monitor's 1920, so the second is found. The
    // call returns its name and also fills in the handle used below.
    EXPECT_STREQ(display.GetMonitorFromRect(device, &right, &monitor), "\\\\.\\DISPLAY2");
    MONITORINFO info{};
    // The Win32 call checks this size, so it must be set beforehand.
    info.cbSize = sizeof info;
    EXPECT_EQ(display.GetMonitorInfo(monitor, &info), 0);
    EXPECT_EQ(info.rcMonitor.left, 1920);
}

TEST_F(DisplayMode, WithoutTheMonitorCallsTheScreenStandsIn) {
    // Hidden before the object exists, so none of its lookups can find the monitor functions. The
    // setting is global and is undone at the end of the test.
    HostHideModule("user32.dll", TRUE);
    EDisplayMode display;
    EString device;
    const RECT rect{10, 10, 20, 20};
    EXPECT_EQ(display.GetMonitorFromRect(device, &rect, nullptr), nullptr);
    EXPECT_EQ(display.LoadUserFunctions(), nullptr);
    const SIZE size{300, 200};
    POINT at{5000, 5000};
    display.FitWindowPosition(&at, &size);
    // With no monitor to ask, the position is limited by the screen's size, so 5000 becomes the
    // screen width less 300.
    EXPECT_EQ(at.x, GetSystemMetrics(SM_CXSCREEN) - 300);
    EXPECT_EQ(at.y, GetSystemMetrics(SM_CYSCREEN) - 200);
    // The mode changes through the device-less call.
    ASSERT_EQ(display.FindDisplayMode(1280, 1024, 32, 60, "\\\\.\\DISPLAY1"), 0);
    EXPECT_EQ(display.ChangeDisplayMode("\\\\.\\DISPLAY1"), 0);
    EXPECT_EQ(CurrentWidth(), 1280u);
    EXPECT_EQ(display.RestoreDisplayMode(), 0);
    HostHideModule("user32.dll", FALSE);
}

TEST_F(DisplayMode, SearchTakesTheCurrentRateOrAnyWhenItIsUnknown) {
    EDisplayMode display;
    // The current rate reads 0: the first mode of the size wins.
    ASSERT_EQ(display.FindDisplayMode(1024, 768, 0, 0, nullptr), 0);
    // Depth 0 and rate 0 leave both open. Since the current rate is unknown too, the listing order
    // decides and 85 comes first.
    EXPECT_EQ(display.GetDisplaySettings().dmDisplayFrequency, 85u);
    EXPECT_EQ(display.GetDisplaySettings().dmFields, 0x7C0000u);
    EXPECT_EQ(display.GetDisplaySettings().dmSize, 156);
    ASSERT_EQ(display.FindDisplayMode(1024, 768, 32, 60, nullptr), 0);
    EXPECT_EQ(display.GetDisplaySettings().dmDisplayFrequency, 60u);
    EXPECT_EQ(display.FindDisplayMode(1024, 768, 16, 0, nullptr), 1) << "no 16-bit mode";
    EXPECT_EQ(display.FindDisplayMode(800, 600, 0, 0, nullptr), 1);

    // A current rate of 60 is asked for when none is given.
    ASSERT_EQ(display.FindDisplayMode(1280, 1024, 0, 0, nullptr), 0);
    // This makes 60 the current rate. The same open request for 1024 x 768 that gave 85 above now
    // has to find the 60 entry, though 85 is listed first.
    ASSERT_EQ(display.ChangeDisplayMode("\\\\.\\DISPLAY1"), 0);
    ASSERT_EQ(display.FindDisplayMode(1024, 768, 0, 0, nullptr), 0);
    EXPECT_EQ(display.GetDisplaySettings().dmDisplayFrequency, 60u);
}

TEST_F(DisplayMode, TheObjectThatChangedTheModeRestoresItWhenItGoes) {
    {
        // The block ends the object's life without a call to RestoreDisplayMode, so the width of
        // 1920 read after it can only come from the destructor.
        EDisplayMode display;
        EXPECT_EQ(display.RestoreDisplayMode(), 0) << "nothing changed";
        ASSERT_EQ(display.FindDisplayMode(1024, 768, 32, 85, "\\\\.\\DISPLAY1"), 0);
        ASSERT_EQ(display.ChangeDisplayMode("\\\\.\\DISPLAY1"), 0);
        EXPECT_TRUE(display.IsChanged());
        EXPECT_EQ(CurrentWidth(), 1024u);
    }
    EXPECT_EQ(CurrentWidth(), 1920u);
    EXPECT_EQ(GetScreenBitsPerPixel(nullptr), 32u);
    EXPECT_EQ(GetScreenRefreshRate("\\\\.\\DISPLAY2"), 60u);
    // A name that matches no monitor gives 0, the same value as an unknown rate.
    EXPECT_EQ(GetScreenRefreshRate("\\\\.\\DISPLAY7"), 0u);
}

TEST_F(DisplayMode, ThereIsNoDirectDrawDevice) {
    EDisplayMode display;
    GUID identifier{};
    // Starts at 5 so that the 0 expected below proves the lookup writes it even when it finds no
    // device.
    int adapter = 5;
    const POINT origin{0, 0};
    EXPECT_EQ(display.FindDirectDrawDevice(&identifier, MonitorFromPoint(origin, 0), &adapter),
              nullptr);
    EXPECT_EQ(adapter, 0);
}
