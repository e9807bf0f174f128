// A RenderSprite on a script Sprite in a script Window on an X screen (Xvfb when there is no
// display), its time driven through the host's clock hook: after every tick the screen
// shows what the same renderer, driven directly with the joint's and the camera's state of
// that moment, draws into an image of the Sprite's picture.
#include "../window/WindowTestSupport.h"
#include "image/DAVImage.h"
#include "render/Y3DRenderPolygon.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/library/model/ZUNRenderSprite.h"
#include "script/library/sprite/ZUNSprite.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

namespace windowtest {
namespace {

// The Sprite's picture starts black; the view draws over it.
constexpr std::uint32_t kBack = 0x000000;
// The window leaves an even border round the view: 16 + 64 + 16 = 96 across and 12 + 48 + 12 = 72
// down. The script text in the test repeats these sizes and the position as literals, so a change
// here must be made there too.
constexpr int kWidth = 96, kHeight = 72;
constexpr int kViewWidth = 64, kViewHeight = 48;
constexpr POINT kAt{16, 12};

// The test thread writes these two and the clock hook reads them on whichever thread asks for the
// time, hence the atomics.
std::atomic<bool> g_frozen{false};
std::atomic<ULONGLONG> g_tickTime{0};
// Answers the pinned time while a tick is being driven and the real monotonic time otherwise, in
// milliseconds: 2 s and 500,000,000 ns give 2500.
ULONGLONG ReadClock(void*) {
    if (g_frozen)
        return g_tickTime;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ULONGLONG(now.tv_sec) * 1000u + ULONGLONG(now.tv_nsec) / 1000000u;
}

class RenderSpriteGui : public WindowTest {
protected:
    void SetUp() override {
        // The skip leaves SetUp before the base fixture is prepared; GoogleTest still calls
        // TearDown afterwards.
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        // The hook goes last, so that whatever the base fixture tears down still reads the same
        // clock.
        HostSetClockHook(nullptr, nullptr);
    }

    // The view's area of the screen after one tick at the clock's time, once it shows
    // what `expected` holds (or after a second).
    std::vector<std::uint32_t> TickAt(ZUNWindow& window, ULONGLONG at,
                                      const std::vector<std::uint32_t>* expected) {
        const HWND handle = HandleOf(window);
        // The time is stored before the freeze is raised; the other way round, a reader could
        // catch the previous tick's time.
        g_tickTime = at;
        g_frozen = true;
        // The timer message is sent, not posted, from the window's own thread, so the tick has
        // been handled in full when its result comes back and the clock can be released.
        EXPECT_EQ(window.RunOnWindowThread(
                      [handle] { return SendMessageA(handle, WM_TIMER, SpriteTimerId, 0); }, 1),
                  0);
        g_frozen = false;
        return Screen(window, expected);
    }

    // Reads the screen up to 50 times, 20 ms apart, until it matches. Without an expectation the
    // first reading is returned; after the last try the latest reading is returned anyway, so that
    // the caller's comparison reports the difference.
    std::vector<std::uint32_t> Screen(ZUNWindow& window, const std::vector<std::uint32_t>* expected) {
        POINT origin{0, 0};
        ClientToScreen(HandleOf(window), &origin);
        std::vector<std::uint32_t> screen;
        for (int tries = 0; tries < 50; ++tries) {
            kmwtest::PumpMessages(20);
            // The view's place is relative to the client area: a client origin at (160, 120) on
            // the screen puts the view's corner at (176, 132).
            screen = kmwtest::ReadScreen(origin.x + kAt.x, origin.y + kAt.y, kViewWidth, kViewHeight);
            if (!expected || screen == *expected)
                break;
        }
        return screen;
    }

    // The renderer driven directly: the joint tree and the camera as they stand, drawn into
    // the Sprite's picture.
    std::vector<std::uint32_t> Reference(ZUNWindow& window, ZUNRenderSprite& view,
                                         ZUNSprite& sprite) {
        // The lock is held until the scene is drawn, so that no tick moves the joints or the
        // camera between reading them and rendering.
        window.LockWindow(INFINITE);
        DAVImage image, depth;
        image.CreateImage(0, kViewWidth, kViewHeight, 32, 0);
        FillImageBuffer(image.GetImageInfo(), 0xFF000000u | kBack);
        // A private depth image in the format of the Sprite's own, filled with the far depth,
        // keeps depths left by the view's last drawing from hiding polygons here.
        depth.CreateImageLike(sprite.GetZBuffer()->GetImageInfo(), 0);
        FillImageBuffer(depth.GetImageInfo(), SpriteServerFarDepth);
        const Y3DFloatVector* screen = sprite.GetScreenPosition();
        const ProjectionRecord projection{screen->x, screen->y, screen->z};
        std::vector<std::uint32_t> pixels;
        {
            // The renderer works on the two local images and lives only in this block, so it is
            // gone before the lock is released and the pixels are read.
            Y3DRenderPolygon renderer;
            EXPECT_EQ(renderer.Initialize(image.GetImageInfo(), nullptr, depth.GetImageInfo(),
                                          &projection, Y3D_DEFAULT_STACK_HEAP_SIZE,
                                          Y3D_DEFAULT_LIST_CAPACITY, Y3D_THREADS_CALLING_ONLY),
                      0);
            // The camera is copied value by value from the view; UpdateTransform comes after all
            // three setters so that the transform is built from the complete set.
            renderer.ViewPoint.SetViewPoint(view.ViewPoint.ViewPoint);
            renderer.ViewPoint.SetViewDirection(view.ViewPoint.ViewDirection);
            renderer.ViewPoint.SetViewParameters(view.ViewPoint.Roll);
            renderer.ViewPoint.UpdateTransform();
            renderer.SortingFlags = view.SortingFlags;
            // A view without a root joint is allowed and gives the bare back colour. Joints have
            // to be added before Render, and DrawPolygons follows it.
            if (ZUNModelJoint* root = view.RootJoint())
                EXPECT_EQ(root->AddToRenderer(&renderer), 0);
            EXPECT_EQ(renderer.Render(), 0);
            EXPECT_EQ(renderer.DrawPolygons(nullptr, 0, 0), 0);
            renderer.ClearPolygons();
        }
        window.UnlockWindow();
        pixels = spritetest::PixelsOf(image.GetImageInfo());
        return pixels;
    }
};

// Counts pixels whose low 24 bits differ; the top byte is ignored, so 0xFF102030 equals
// 0x00102030. Only the length common to both vectors is compared.
int Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    int count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return count;
}

TEST_F(RenderSpriteGui, EveryTickShowsTheDirectlyRenderedScene) {
    HostSetClockHook(&ReadClock, nullptr);
    // The 16 x 8 picture is filled with 0xE01010 and then its left eight columns with 0x20C0C0, so
    // a turn is visible. The angle keys 0, 0, 90, 90 about z turn it a quarter, and the camera's
    // curve runs from x = 0 to x = 20 at z = -24.
    ASSERT_EQ(Run(u"Window w\n"
                  u"Sprite s\n"
                  u"Sprite picture\n"
                  u"Rect half\n"
                  u"w.InitWindowPosition(160, 120)\n"
                  u"opened = w.CreateDisplay(\"view\", 0, 96, 72)\n"
                  u"w.SetBackColor(51200, 1)\n"
                  u"s.CreateSprite(0, 64, 48)\n"
                  u"s.CreateZBuffer()\n"
                                    u"s.MovePosition(16, 12)\n"
                  u"s.SetVisible(1)\n"
                  u"w.AddSprite(0, s)\n"
                  u"picture.CreateSprite(0, 16, 8)\n"
                  u"half.right := 15\n"
                  u"half.bottom := 7\n"
                  u"picture.FillRect(half, 14684176)\n"
                  u"half.right := 7\n"
                  u"picture.FillRect(half, 2146496)\n"
                  u"PolygonModel m\n"
                  u"m.CreateImagePolygon(picture)\n"
                  u"ModelJoint root\n"
                  u"root.AddModelRef(m)\n"
                  u"Array none\n"
                  u"Array angles\n"
                  u"Vector a0\n"
                  u"Vector a1\n"
                  u"a1.z = 90.0\n"
                  u"angles[0] := a0\n"
                  u"angles[1] := a0\n"
                  u"angles[2] := a1\n"
                  u"angles[3] := a1\n"
                  u"root.SetBezierCurve(none, angles)\n"
                  u"RenderSprite r\n"
                  u"attached = r.Initialize(s)\n"
                  u"Vector eye\n"
                  u"Vector centre\n"
                  u"eye.z = -24.0\n"
                  u"r.SetViewPoint(eye, centre, 0.0)\n"
                  u"eye.x = 20.0\n"
                  u"r.SetEndOfViewCurve(eye, centre, 0.0)\n"
                  u"r.AttachRootJoint(root)\n"
                  u"w.UpdateRect()\n",
                  {u"opened", u"attached"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    ASSERT_EQ(Integer(u"attached"), 0);
    ZUNWindow* window = Window(u"w");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(HandleOf(*window), nullptr);
    auto* sprite = DynamicCastToSprite(ZUNReference::Follow(Global(u"s")));
    auto* view = DynamicCastToRenderSprite(ZUNReference::Follow(Global(u"r")));
    auto* root = DynamicCastToModelJoint(ZUNReference::Follow(Global(u"root")));
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(view->GetParent(), static_cast<ESpriteServer*>(sprite));

    const HWND handle = HandleOf(*window);
    // The window's own timer would add ticks between the driven ones. It is stopped on the
    // window's thread, since a timer can only be killed by the thread that owns the window; the
    // non-zero success of KillTimer is turned into 0.
    ASSERT_EQ(window->RunOnWindowThread(
                  [handle] { return LRESULT(KillTimer(handle, SpriteTimerId) ? 0 : 1); }, 1),
              0);
    // This tick sets the time from which the next one measures, so the activation started after it
    // counts from 80000.
    TickAt(*window, 80000, nullptr);
    window->LockWindow(INFINITE);
    root->StartActivation(1000, 0);
    window->UnlockWindow();

    std::vector<std::uint32_t> previous;
    // With a duration of 1000 these ticks fall at 20, 250, 500 and 1010 ms, the last one past the
    // end.
    for (const ULONGLONG at : {80020, 80250, 80500, 81010}) {
        SCOPED_TRACE(at);
        // The reference can only be drawn once the tick has moved the joint, so the tick expects
        // nothing and the screen is compared afterwards.
        TickAt(*window, at, nullptr);
        const std::vector<std::uint32_t> expected = Reference(*window, *view, *sprite);
        // Guards against an empty scene, which would match an equally empty reference.
        ASSERT_GT(std::set<std::uint32_t>(expected.begin(), expected.end()).size(), 2u)
            << "the picture shows both its halves on the back colour";
        const std::vector<std::uint32_t> shown = Screen(*window, &expected);
        EXPECT_EQ(Differing(shown, expected), 0);
        if (!previous.empty())
            EXPECT_GT(Differing(shown, previous), 0) << "the picture turned";
        previous = shown;
    }
    EXPECT_FALSE(root->IsActivationRunning());

    // The camera along its curve: half way at 50 of 100, then at the end.
    window->LockWindow(INFINITE);
    // The last tick was at 81010, so the one at 81060 is 50 ms into the animation and the one at
    // 81140 is 130 ms in, past its 100.
    view->StartViewAnimation(100);
    window->UnlockWindow();
    TickAt(*window, 81060, nullptr);
    EXPECT_EQ(view->viewDuration, 100);
    std::vector<std::uint32_t> expected = Reference(*window, *view, *sprite);
    EXPECT_EQ(Differing(Screen(*window, &expected), expected), 0);
    TickAt(*window, 81140, nullptr);
    // A duration of 0 marks the animation as finished, with the camera left on the end key.
    EXPECT_EQ(view->viewDuration, 0);
    EXPECT_NEAR(view->ViewPoint.ViewPoint.x, 20.0, 1e-3);
    expected = Reference(*window, *view, *sprite);
    EXPECT_EQ(Differing(Screen(*window, &expected), expected), 0);
}

} // namespace
} // namespace windowtest
