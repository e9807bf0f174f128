// A script Sprite fading out in a script Window on an X screen (Xvfb when there is no
// display), its time driven through the host's clock hook: whole at the start, half blended
// with the window's back colour at 500 ms of 1000, gone at the end. A script fades and moves
// a sprite along curves it gives as Arrays, and the screen follows the curves' values.
#include "../window/WindowTestSupport.h"

#include <atomic>
#include <string>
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
    // The picture blended with the back colour at the transparency (0 to 256).
    static std::uint32_t Blend(std::int32_t transparency) {
        std::uint32_t colour = 0;
        for (int shift = 0; shift < 24; shift += 8)
            colour |= std::uint32_t((int((kPicture >> shift) & 0xFF) * (256 - transparency) +
                                     int((kBackground >> shift) & 0xFF) * transparency) /
                                    256)
                      << shift;
        return colour;
    }
    // The script's open Window "w" and its Sprite "s", shown in it unturned.
    void Opened(ZUNWindow** window, ZUNSprite** sprite) {
        ASSERT_EQ(Integer(u"opened"), 0);
        *window = Window(u"w");
        ASSERT_NE(*window, nullptr);
        ASSERT_NE(HandleOf(**window), nullptr);
        *sprite = DynamicCastToSprite(ZUNReference::Follow(Global(u"s")));
        ASSERT_NE(*sprite, nullptr);
        ASSERT_EQ((*sprite)->GetParent(), static_cast<ESpriteServer*>(*window));
        ASSERT_EQ((*sprite)->GetDrawRecord().Matrix, nullptr);
    }
    // Stops the window's own timer: only the ticks the test sends pass time from here on.
    static void StopTimer(ZUNWindow& window) {
        const HWND handle = HandleOf(window);
        ASSERT_EQ(window.RunOnWindowThread(
                      [handle] { return LRESULT(KillTimer(handle, SpriteTimerId) ? 0 : 1); }, 1),
                  0);
    }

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
    ZUNWindow* window = nullptr;
    ZUNSprite* sprite = nullptr;
    ASSERT_NO_FATAL_FAILURE(Opened(&window, &sprite));
    const SpriteDrawRecord& record = sprite->GetDrawRecord();
    const RECT area{record.X >> 16, record.Y >> 16, (record.X >> 16) + kSpriteWidth - 1,
                    (record.Y >> 16) + kSpriteHeight - 1};
    ASSERT_GE(area.left, 0);
    ASSERT_LT(area.right, kWidth);
    ASSERT_LT(area.bottom, kHeight);
    centre = {(area.left + area.right) / 2, (area.top + area.bottom) / 2};

    ASSERT_NO_FATAL_FAILURE(StopTimer(*window));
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

// The blend runs 0, 0, 0.5, 0.5 (3t² - 2t³ of half the way: a quarter at 500 ms) and the
// position 0, 10, 20, 30 (30t) over one segment of 1000 ms.
TEST_F(SpriteActivationGui, AScriptsCurvesShowOnScreenAtThreeTimes) {
    HostSetClockHook(&ReadClock, nullptr);
    ASSERT_EQ(Run(u"Window w\n"
                  u"Sprite s\n"
                  u"Rect whole\n"
                  u"w.InitWindowPosition(160, 120)\n"
                  u"opened = w.CreateDisplay(\"curves\", 0, 80, 60)\n"
                  u"w.SetBackColor(51200, 1)\n"
                  u"s.CreateSprite(0, 20, 10)\n"
                  u"whole.right := 19\n"
                  u"whole.bottom := 9\n"
                  u"s.FillRect(whole, 2113744)\n"
                  u"s.MovePosition(0, 20)\n"
                  u"s.SetVisible(1)\n"
                  u"w.AddSprite(0, s)\n"
                  u"w.UpdateRect()\n"
                  u"Function Integer Start()\n"
                  u" Array fade\n"
                  u" fade[0] := 0\n"
                  u" fade[1] := 0\n"
                  u" fade[2] := 0.5\n"
                  u" fade[3] := 0.5\n"
                  u" s.SetBlendingEnvelope(fade)\n"
                  u" Array path\n"
                  u" Point p\n"
                  u" p.y := 20\n"
                  u" path[0] := p\n"
                  u" p.x := 10\n"
                  u" path[1] := p\n"
                  u" p.x := 20\n"
                  u" path[2] := p\n"
                  u" p.x := 30\n"
                  u" path[3] := p\n"
                  u" s.SetBezierCurve(path)\n"
                  u" Return s.BeginActivation(1000)\n"
                  u"EndFunc\n",
                  {u"opened"}),
              "");
    ZUNWindow* window = nullptr;
    ZUNSprite* sprite = nullptr;
    ASSERT_NO_FATAL_FAILURE(Opened(&window, &sprite));
    const SpriteDrawRecord& record = sprite->GetDrawRecord();
    // Where the sprite's position 0, 20 lands in the client area.
    const POINT origin{record.X >> 16, (record.Y >> 16) - 20};
    ASSERT_GE(origin.x, 0);
    ASSERT_LT(origin.x + 30 + 19, kWidth);
    ASSERT_GE(origin.y + 20, 0);
    ASSERT_LT(origin.y + 29, kHeight);
    ASSERT_NO_FATAL_FAILURE(StopTimer(*window));
    centre = {origin.x + 10, origin.y + 25};
    TickAt(*window, 70000, kPicture);
    ASSERT_EQ(RunFunction(u"Start"), "");

    struct Moment {
        ULONGLONG at;
        std::int32_t x, transparency;
    } const moments[] = {{70000, 0, 0}, {70500, 15, 64}, {71000, 30, 128}};
    for (const Moment& m : moments) {
        const POINT left{origin.x + m.x, origin.y + 20};
        const std::uint32_t inside = Blend(m.transparency);
        centre = {left.x + 10, left.y + 5};
        const std::vector<std::uint32_t> screen = TickAt(*window, m.at, inside);
        ASSERT_GT(std::set<std::uint32_t>(screen.begin(), screen.end()).size(), 1u)
            << "the screen shows more than one colour at " << m.at;
        for (std::int32_t y = 0; y < kHeight; ++y)
            for (std::int32_t x = 0; x < kWidth; ++x) {
                const bool in = x >= left.x && x < left.x + 20 && y >= left.y && y < left.y + 10;
                const std::uint32_t pixel = screen[Index({x, y})];
                if (in)
                    ASSERT_TRUE(Near(pixel, inside))
                        << std::hex << pixel << " at " << std::dec << x << ", " << y << ", "
                        << m.at << " ms; expected " << std::hex << inside;
                else
                    ASSERT_EQ(pixel, kBackground) << x << ", " << y << " at " << m.at;
            }
    }
    EXPECT_FALSE(sprite->IsActivationRunning());
    EXPECT_EQ(sprite->GetSpriteTransparency(), 128);
}

} // namespace
} // namespace windowtest
