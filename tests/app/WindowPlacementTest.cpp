#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class WindowPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        // 1920 x 1080 at the origin, 1280 x 1024 to its right.
        static const HostDisplayMode wide{1920, 1080, 32, 60}, square{1280, 1024, 32, 60};
        const HostDisplayMonitor monitors[] = {{0, 0, &wide, 1, 0}, {1920, 0, &square, 1, 0}};
        HostSetDisplayMonitors(monitors, 2);
    }
    void TearDown() override { HostSetDisplayMonitors(nullptr, 0); }
};

std::vector<LONG> Edges(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

TEST_F(WindowPlacement, RectanglesOffEveryScreenMoveOntoTheNearest) {
    struct Case {
        RECT stored, expected;
    } cases[] = {
        // Partly on a screen: kept.
        {{1800, 100, 2400, 500}, {1800, 100, 2400, 500}},
        {{-500, -200, 100, 300}, {-500, -200, 100, 300}},
        // Past the right screen's right edge: moved in, size kept.
        {{4000, 100, 4600, 500}, {2600, 100, 3200, 500}},
        // Below the left screen.
        {{100, 2000, 700, 2400}, {100, 680, 700, 1080}},
        // Left of everything and above.
        {{-3000, -3000, -2000, -2500}, {0, 0, 1000, 500}},
        // Larger than the nearest screen: its top-left corner on the screen's.
        {{5000, 0, 7000, 1500}, {1920, 0, 3920, 1500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Edges(KeepRectOnScreen(c.stored)), Edges(c.expected))
            << c.stored.left << "," << c.stored.top;
}

} // namespace
