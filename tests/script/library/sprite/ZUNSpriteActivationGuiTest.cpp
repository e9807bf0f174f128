// A script Sprite fading out in a script Window on an X screen (Xvfb when there is no
// display), its time driven through the host's clock hook: whole at the start, half blended
// with the window's back colour at 500 ms of 1000, gone at the end.
#include "../window/WindowTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

namespace windowtest {
namespace {

constexpr std::uint32_t kBackground = 0x00C800, kPicture = 0x2040D0;
constexpr int kWidth = 80, kHeight = 60;
constexpr std::int32_t kSpriteWidth = 40, kSpriteHeight = 20;

// The host's clock: the true one, except while a tick is sent, when it reads the time the
// test chose. The window's thread goes on in true time between ticks.
std::atomic<bool> g_frozen{false};
std::atomic<ULONGLONG> g_tickTime{0};
ULONGLONG ReadClock(void*) {
    if (g_frozen)
        return g_tickTime;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ULONGLONG(now.tv_sec) * 1000u + ULONGLONG(now.tv_nsec) / 1000000u;
}

class SpriteActivationGui : public WindowTest {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        HostSetClockHook(nullptr, nullptr);
    }

    // One tick of the window's sprite timer at the clock's time, sent on the window's own
    // thread as its timer would, then the screen once it settles.
    std::vector<std::uint32_t> TickAt(ZUNWindow& window, ULONGLONG at, std::uint32_t inside) {
        const HWND handle = HandleOf(window);
        g_tickTime = at;
        g_frozen = true;
        EXPECT_EQ(window.RunOnWindowThread(
                      [handle] { return SendMessageA(handle, WM_TIMER, SpriteTimerId, 0); }, 1),
                  0);
        g_frozen = false;
        POINT origin{0, 0};
        ClientToScreen(handle, &origin);
        std::vector<std::uint32_t> screen;
        for (int tries = 0; tries < 100; ++tries) {
            kmwtest::PumpMessages(20);
            screen = kmwtest::ReadScreen(origin.x, origin.y, kWidth, kHeight);
            if (Near(screen[Index(centre)], inside))
                break;
        }
        return screen;
    }

    static bool Near(std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2)
                return false;
        return true;
    }
    static std::size_t Index(POINT p) { return std::size_t(p.y) * kWidth + std::size_t(p.x); }

    POINT centre{};
};

TEST_F(SpriteActivationGui, AFadeShowsHalfTheBlendHalfwayThrough) {
    HostSetClockHook(&ReadClock, nullptr);
    ASSERT_EQ(Run(u"Window w\n"
                  u"Sprite s\n"
                  u"Rect whole\n"
                  u"w.InitWindowPosition(160, 120)\n"
                  u"opened = w.CreateDisplay(\"fade\", 0, 80, 60)\n"
                  u"w.SetBackColor(51200, 1)\n"
                  u"s.CreateSprite(0, 40, 20)\n"
                  u"whole.right := 39\n"
                  u"whole.bottom := 19\n"
                  u"s.FillRect(whole, 2113744)\n"
                  u"s.MovePosition(20, 30)\n"
                  u"s.SetVisible(1)\n"
                  u"w.AddSprite(0, s)\n"
                  u"w.UpdateRect()\n",
                  {u"opened"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    ZUNWindow* window = Window(u"w");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(HandleOf(*window), nullptr);
    auto* sprite = DynamicCastToSprite(ZUNReference::Follow(Global(u"s")));
    ASSERT_NE(sprite, nullptr);
    ASSERT_EQ(sprite->GetParent(), static_cast<ESpriteServer*>(window));
    const SpriteDrawRecord& record = sprite->GetDrawRecord();
    ASSERT_EQ(record.Matrix, nullptr);
    const RECT area{record.X >> 16, record.Y >> 16, (record.X >> 16) + kSpriteWidth - 1,
                    (record.Y >> 16) + kSpriteHeight - 1};
    ASSERT_GE(area.left, 0);
    ASSERT_LT(area.right, kWidth);
    ASSERT_LT(area.bottom, kHeight);
    centre = {(area.left + area.right) / 2, (area.top + area.bottom) / 2};

    // Only the ticks the test sends pass time from here on.
    const HWND handle = HandleOf(*window);
    ASSERT_EQ(window->RunOnWindowThread(
                  [handle] { return LRESULT(KillTimer(handle, SpriteTimerId) ? 0 : 1); }, 1),
              0);
    TickAt(*window, 50000, kPicture);
    const std::vector<double> degrees = {0.0, 0.0, 1.0, 1.0};
    const std::uint32_t times[] = {1000};
    window->LockWindow(INFINITE);
    sprite->SetBlendCurve(&degrees, nullptr);
    sprite->StartActivation(times, 1, nullptr, 0);
    window->UnlockWindow();

    const std::vector<std::uint32_t> start = TickAt(*window, 50000, kPicture);
    ASSERT_GT(std::set<std::uint32_t>(start.begin(), start.end()).size(), 1u)
        << "the screen shows more than one colour";
    EXPECT_EQ(start[Index(centre)], kPicture) << "whole at the start";

    std::uint32_t half = 0;
    for (int shift = 0; shift < 24; shift += 8)
        half |= ((((kPicture >> shift) & 0xFF) + ((kBackground >> shift) & 0xFF)) / 2) << shift;
    const std::vector<std::uint32_t> middle = TickAt(*window, 50500, half);
    EXPECT_EQ(sprite->GetSpriteTransparency(), 128);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const bool inside = x >= area.left && x <= area.right && y >= area.top &&
                                y <= area.bottom;
            const std::uint32_t pixel = middle[Index({x, y})];
            if (inside)
                ASSERT_TRUE(Near(pixel, half)) << std::hex << pixel << " at " << std::dec << x
                                               << ", " << y << "; half is " << std::hex << half;
            else
                ASSERT_EQ(pixel, kBackground) << x << ", " << y;
        }

    const std::vector<std::uint32_t> end = TickAt(*window, 51000, kBackground);
    EXPECT_EQ(end[Index(centre)], kBackground) << "gone at the end";
    EXPECT_FALSE(sprite->IsActivationRunning());
}

} // namespace
} // namespace windowtest
