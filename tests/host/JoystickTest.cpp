// WinMM joysticks over SDL's virtual joystick: capabilities, positions and the refusals.
#include "host/mmsystem.h"

#include <gtest/gtest.h>

TEST(Joysticks, AVirtualJoystickReadsInTheWindowsRanges) {
    ASSERT_EQ(joyGetNumDevs(), 16u);
    JOYCAPSA caps{};
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    // Index 15 is the last of the 16 and merely has nothing attached; 16 is out of range, and a
    // structure size one byte short is a bad parameter too.
    EXPECT_EQ(joyGetDevCapsA(15, &caps, sizeof caps), JOYERR_UNPLUGGED);
    EXPECT_EQ(joyGetDevCapsA(16, &caps, sizeof caps), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsA(0, &caps, sizeof caps - 1), JOYERR_PARMS);

    const struct {
        int axes;
        // Two axes set no capability bit; the third adds Z, the fourth adds R to it.
        UINT caps;
    } cases[] = {{2, 0}, {3, JOYCAPS_HASZ}, {4, JOYCAPS_HASZ | JOYCAPS_HASR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.axes);
        const int id = HostAttachVirtualJoystick(c.axes, 6);
        ASSERT_GE(id, 0);
        ASSERT_EQ(joyGetDevCapsA(UINT(id), &caps, sizeof caps), JOYERR_NOERROR);
        EXPECT_EQ(caps.wCaps, c.caps);
        EXPECT_EQ(caps.wNumAxes, UINT(c.axes));
        EXPECT_EQ(caps.wNumButtons, 6u);
        EXPECT_EQ(caps.wXmin, 0u);
        EXPECT_EQ(caps.wXmax, 65535u);
        // Signed axis values -32768 to 32767 are shifted to 0 to 65535, so the two extremes must
        // come out as the ends of that range.
        HostSetVirtualJoystickAxis(id, 0, -32768);
        HostSetVirtualJoystickAxis(id, 1, 32767);
        HostSetVirtualJoystickButton(id, 0, true);
        HostSetVirtualJoystickButton(id, 5, true);
        ASSERT_EQ(joyGetPosEx(UINT(id), &info), JOYERR_NOERROR);
        EXPECT_EQ(info.dwXpos, 0u);
        EXPECT_EQ(info.dwYpos, 65535u);
        // Button n is bit n, so buttons 0 and 5 give 1 + 32 = 0x21, with two buttons down.
        EXPECT_EQ(info.dwButtons, 0x21u);
        EXPECT_EQ(info.dwButtonNumber, 2u);
        HostDetachVirtualJoystick(id);
        EXPECT_EQ(joyGetPosEx(UINT(id), &info), JOYERR_UNPLUGGED);
    }
    info.dwSize = 0;
    EXPECT_EQ(joyGetPosEx(0, &info), JOYERR_PARMS);
    EXPECT_EQ(joySetCapture(nullptr, JOYSTICKID1, 10, FALSE), JOYERR_PARMS);
}
