// The software DirectDraw against a test table of display modes, its windows on Qt's
// offscreen platform: blits and fills, the flipping chain, lost surfaces, the clipper's
// window, display modes and the beam.
#include "host/ddraw.h"
#include "host/display.h"
#include "host/user.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Entry 1, 800x600 at 60 Hz, is the mode each fixture test starts in. The last entry names no
// refresh rate and is the only one with 16-bit pixels.
const HostDisplayMode kModes[] = {
    {640, 480, 32, 60}, {800, 600, 32, 60}, {800, 600, 32, 75}, {1024, 768, 16, 0}};

// Holds one COM reference and releases it when it goes out of scope. Taking its address hands out
// the raw pointer without releasing it, so a Ref must be empty when used as an out parameter.
// Copying adds no reference, so two copies would release the same one twice.
template <class Interface> struct Ref {
    Interface* p = nullptr;
    ~Ref() {
        if (p)
            p->Release();
    }
    Interface* operator->() const { return p; }
    Interface** operator&() { return &p; }
};

HWND MakeWindow(int x, int y, int width, int height) {
    // A class name can be registered only once in a process, so the static keeps the first call's
    // result for the windows made later.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "DirectDrawTest";
        return RegisterClassA(&windowClass) != 0;
    }();
    if (!registered)
        return nullptr;
    // The arguments describe the client area; the rectangle is widened to the frame that
    // CreateWindowExA expects.
    RECT frame{x, y, x + width, y + height};
    AdjustWindowRectEx(&frame, WS_POPUP, FALSE, 0);
    return CreateWindowExA(0, "DirectDrawTest", "", WS_POPUP | WS_VISIBLE, frame.left, frame.top,
                           frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                           nullptr, nullptr);
}

std::vector<std::uint32_t> WindowPixels(HWND window, int width, int height) {
    return kmwtest::ReadWindow(window, 0, 0, width, height);
}

// Gives each pixel of the small test surfaces its own colour, so a wrong source column or row
// shows up: (0,0) is 0x100010 and (7,5) is 0x800060. It fits 24 bits only up to x = 14.
std::uint32_t Pattern(int x, int y) {
    return static_cast<std::uint32_t>(0x100000 * (x + 1) + 0x10 * (y + 1));
}

// The source pixel that the centre of a destination pixel falls on.
LONG Nearest(LONG i, LONG destExtent, LONG sourceExtent) {
    // Doubling both sides keeps the half-pixel centre in whole numbers. Shrinking 8 pixels to 4
    // takes source pixels 1, 3, 5 and 7; doubling 8 to 16 takes 0, 0, 1, 1 and so on.
    return static_cast<LONG>((2LL * i + 1) * sourceExtent / (2LL * destExtent));
}

// Time in nanoseconds for the replaced DirectDraw clock; it moves only when a test assigns it.
ULONGLONG g_now = 0;
ULONGLONG TestClock() {
    return g_now;
}

// Gives each test an initialised DirectDraw7 object on one monitor with the modes above. Surfaces
// held in a test's local Refs are released when its body ends, before TearDown releases the object
// itself.
class SoftwareDirectDraw : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const HostDisplayMonitor monitor{0, 0, kModes, 4, 1};
        HostSetDisplayMonitors(&monitor, 1);
        CoInitialize(nullptr);
        // The raw member is passed here, not the Ref. If this assertion fails the test body is
        // skipped but TearDown still runs, which is why it looks for a null pointer.
        ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7,
                                   reinterpret_cast<void**>(&dd.p)),
                  S_OK);
        ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
    }
    void TearDown() override {
        if (dd.p)
            dd->Release();
        // The fixture's Ref is destroyed after TearDown; without the null it would release the
        // object a second time, and after CoUninitialize.
        dd.p = nullptr;
        HostSetDirectDrawClock(nullptr);
        // Returns to the default mode while the test monitor is still in place, so a mode set by
        // one test does not reach the next.
        ChangeDisplaySettingsA(nullptr, 0);
        HostSetDisplayMonitors(nullptr, 0);
        CoUninitialize();
    }

    // Names no pixel format, so the surface takes that of the current 32-bit mode, which Paint and
    // At rely on. The caller owns the returned reference. EXPECT is used because ASSERT needs a
    // function returning void.
    IDirectDrawSurface7* Plain(int width, int height) {
        DDSURFACEDESC2 description{};
        description.dwSize = sizeof description;
        description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        description.dwWidth = DWORD(width);
        description.dwHeight = DWORD(height);
        description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        IDirectDrawSurface7* surface = nullptr;
        EXPECT_EQ(dd->CreateSurface(&description, &surface, nullptr), DD_OK);
        return surface;
    }
    static void Paint(IDirectDrawSurface7* surface, std::uint32_t (*colour)(int, int)) {
        DDSURFACEDESC2 locked{};
        locked.dwSize = sizeof locked;
        ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
        // Rows are lPitch bytes apart, which may be more than the width times four; dividing by 4
        // turns the pitch into a step in 32-bit pixels.
        for (DWORD y = 0; y < locked.dwHeight; ++y)
            for (DWORD x = 0; x < locked.dwWidth; ++x)
                static_cast<std::uint32_t*>(locked.lpSurface)[y * locked.lPitch / 4 + x] =
                    colour(int(x), int(y));
        surface->Unlock(nullptr);
    }
    static std::uint32_t At(IDirectDrawSurface7* surface, int x, int y) {
        DDSURFACEDESC2 locked{};
        locked.dwSize = sizeof locked;
        EXPECT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
        // The top byte of a 32-bit RGB pixel carries no colour, so it is masked off before
        // comparing.
        const std::uint32_t pixel =
            static_cast<std::uint32_t*>(locked.lpSurface)[y * locked.lPitch / 4 + x] & 0xFFFFFF;
        surface->Unlock(nullptr);
        return pixel;
    }
    // A null rectangle fills the whole surface. The result is returned rather than checked so that
    // tests can also expect a failure, as on a lost surface.
    static HRESULT Fill(IDirectDrawSurface7* surface, RECT* rect, DWORD colour) {
        DDBLTFX effects{};
        effects.dwSize = sizeof effects;
        effects.dwFillColor = colour;
        return surface->Blt(rect, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &effects);
    }

    Ref<IDirectDraw7> dd;
};

} // namespace

TEST(DirectDrawClasses, BothInterfacesAreOneObjectInitialisedOnce) {
    CoInitialize(nullptr);
    Ref<IDirectDraw> first;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw, nullptr, CLSCTX_ALL, IID_IDirectDraw,
                               reinterpret_cast<void**>(&first)),
              S_OK);
    DWORD line = 0;
    // An object made through CoCreateInstance refuses work until Initialize has been called.
    EXPECT_EQ(first->GetScanLine(&line), DDERR_NOTINITIALIZED);
    Ref<IDirectDraw7> seventh;
    ASSERT_EQ(first->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&seventh)), S_OK);
    EXPECT_EQ(seventh->Initialize(nullptr), DD_OK);
    // The object was initialised through its other interface, so the refusal here shows that both
    // share one state.
    EXPECT_EQ(first->Initialize(nullptr), DDERR_ALREADYINITIALIZED);
    Ref<IDirectDrawClipper> clipper;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDrawClipper, nullptr, CLSCTX_ALL, IID_IDirectDrawClipper,
                               reinterpret_cast<void**>(&clipper)),
              S_OK);
    // The clipper has its own initialised state: its first Initialize succeeds although the
    // DirectDraw object has had its own.
    EXPECT_EQ(clipper->Initialize(first.p, 0), DD_OK);
    EXPECT_EQ(clipper->Initialize(first.p, 0), DDERR_ALREADYINITIALIZED);
    CoUninitialize();
}

// Each case is worked out again pixel by pixel with Nearest, including the pixels outside the
// destination, which must keep the background. In the last case the five columns come from source
// columns 2, 2, 3, 4 and 4, and all six rows from row 2.
TEST_F(SoftwareDirectDraw, StretchedBltTakesTheNearestPixelAndClipsOnlyWithAClipper) {
    Ref<IDirectDrawSurface7> source{Plain(8, 6)};
    Paint(source.p, Pattern);
    Ref<IDirectDrawSurface7> target{Plain(20, 16)};
    struct Case {
        RECT dest;
        RECT from;
    } cases[] = {{{0, 0, 16, 12}, {0, 0, 8, 6}},  // doubled
                 {{2, 3, 6, 6}, {0, 0, 8, 6}},    // halved
                 {{1, 1, 18, 15}, {3, 1, 8, 6}},  // part of it, by an odd factor
                 {{5, 5, 10, 11}, {2, 2, 5, 3}}}; // 3 x 1 to 5 x 6
    for (Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.dest.left << "," << c.dest.top << " " << c.dest.right
                                        << "," << c.dest.bottom);
        // Wipes the previous case's pixels with a colour that Pattern does not give for this
        // source, so a pixel left undrawn is noticed.
        ASSERT_EQ(Fill(target.p, nullptr, 0x123456), DD_OK);
        RECT dest = c.dest, from = c.from;
        ASSERT_EQ(target->Blt(&dest, source.p, &from, DDBLT_WAIT, nullptr), DD_OK);
        const LONG w = dest.right - dest.left, h = dest.bottom - dest.top;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside =
                    x >= dest.left && x < dest.right && y >= dest.top && y < dest.bottom;
                const std::uint32_t expected =
                    inside ? Pattern(from.left + Nearest(x - dest.left, w, from.right - from.left),
                                     from.top + Nearest(y - dest.top, h, from.bottom - from.top))
                           : 0x123456;
                ASSERT_EQ(At(target.p, x, y), expected) << x << "," << y;
            }
    }
    // Without a clipper a rectangle must lie wholly on its surface: off passes the 20 x 16 target
    // at the right and bottom, outside ends at column 9 of a source 8 wide, and empty has no
    // width.
    RECT off{15, 10, 25, 20}, outside{4, 4, 9, 6}, empty{3, 3, 3, 5};
    EXPECT_EQ(target->Blt(&off, source.p, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(target->Blt(nullptr, source.p, &outside, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(target->Blt(&empty, source.p, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(target->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
    // A fast blit copies unscaled and is never clipped.
    EXPECT_EQ(target->BltFast(0, 0, source.p, nullptr, DDBLTFAST_WAIT), DD_OK);
    EXPECT_EQ(At(target.p, 7, 5), Pattern(7, 5));
    // Eight columns starting at 14 would end at 22, beyond the target's 20.
    EXPECT_EQ(target->BltFast(14, 0, source.p, nullptr, DDBLTFAST_WAIT), DDERR_INVALIDRECT);
    // With a clipper what falls off the surface is left out.
    Ref<IDirectDrawClipper> clipper;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(target->SetClipper(clipper.p), DD_OK);
    EXPECT_EQ(target->Blt(&off, source.p, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    // Clipping must not change the scale. The pixel is 4 across and 5 down in a 10 x 10
    // destination, so it comes from source (3,3); squeezing the source into the visible 5 x 6 part
    // would give its last pixel instead.
    EXPECT_EQ(At(target.p, 19, 15), Pattern(Nearest(4, 10, 8), Nearest(5, 10, 6)));
}

TEST_F(SoftwareDirectDraw, ColourFillPaintsItsRectangleOnly) {
    Ref<IDirectDrawSurface7> surface{Plain(6, 5)};
    ASSERT_EQ(Fill(surface.p, nullptr, 0x000000), DD_OK);
    RECT part{1, 2, 4, 4};
    ASSERT_EQ(Fill(surface.p, &part, 0xFF8000), DD_OK);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            // Right and bottom are exclusive, so the fill covers columns 1 to 3 and rows 2 to 3,
            // six pixels in all.
            const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(At(surface.p, x, y), inside ? 0xFF8000u : 0u) << x << "," << y;
        }
    // The fill colour travels in the effects structure, so a colour fill without one is refused.
    EXPECT_EQ(surface->Blt(&part, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(SoftwareDirectDraw, FlipExchangesTheBuffersAndTheWindowShowsTheFront) {
    HWND window = MakeWindow(0, 0, 800, 600);
    ASSERT_NE(window, nullptr);
    DDSURFACEDESC2 chain{};
    chain.dwSize = sizeof chain;
    chain.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    chain.dwBackBufferCount = 1;
    chain.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    Ref<IDirectDrawSurface7> front;
    // A flipping primary needs the exclusive level, so the same description fails here and
    // succeeds once the level is set.
    EXPECT_EQ(dd->CreateSurface(&chain, &front, nullptr), DDERR_NOEXCLUSIVEMODE);
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    chain.ddsCaps.dwCaps2 = DDSCAPS2_STEREOSURFACELEFT;
    EXPECT_EQ(dd->CreateSurface(&chain, &front, nullptr), DDERR_NOSTEREOHARDWARE);
    // The stereo flag has to go before the description is used again, or the next call would be
    // refused for the same reason.
    chain.ddsCaps.dwCaps2 = 0;
    ASSERT_EQ(dd->CreateSurface(&chain, &front, nullptr), DD_OK);
    DDSURFACEDESC2 described{};
    described.dwSize = sizeof described;
    ASSERT_EQ(front->GetSurfaceDesc(&described), DD_OK);
    // The chain's description gave no size; the surface takes that of the display mode.
    EXPECT_EQ(described.dwWidth, 800u);
    EXPECT_EQ(described.dwBackBufferCount, 1u);

    Ref<IDirectDrawSurface7> back, left;
    DDSCAPS2 backCaps{DDSCAPS_BACKBUFFER, 0, 0, 0}, leftCaps{0, DDSCAPS2_STEREOSURFACELEFT, 0, 0};
    ASSERT_EQ(front->GetAttachedSurface(&backCaps, &back), DD_OK);
    EXPECT_EQ(front->GetAttachedSurface(&leftCaps, &left), DDERR_NOTFOUND);
    ASSERT_EQ(Fill(front.p, nullptr, 0x0000FF), DD_OK);
    ASSERT_EQ(Fill(back.p, nullptr, 0xFF0000), DD_OK);
    EXPECT_EQ(WindowPixels(window, 1, 1).at(0), 0x0000FFu) << "the front is shown";
    // The interfaces keep their places in the chain and the contents move: front still names the
    // visible buffer but now holds what was drawn into back.
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(At(front.p, 5, 5), 0xFF0000u);
    EXPECT_EQ(At(back.p, 5, 5), 0x0000FFu);
    EXPECT_EQ(WindowPixels(window, 1, 1).at(0), 0xFF0000u);
    EXPECT_EQ(front->Flip(nullptr, DDFLIP_WAIT | DDFLIP_STEREO), DDERR_NOSTEREOHARDWARE);
    // Only the head of the chain can be flipped.
    EXPECT_EQ(back->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
    DestroyWindow(window);
}

TEST_F(SoftwareDirectDraw, AChainHoldsTheBackBuffersAskedForAndFlipsAtTheVerticalBlank) {
    HWND window = MakeWindow(0, 0, 640, 480);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    DDSURFACEDESC2 chain{};
    chain.dwSize = sizeof chain;
    chain.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    chain.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    Ref<IDirectDrawSurface7> front;
    // Both ends of the range are refused: a flipping chain needs at least one back buffer, and
    // nine are too many. The Ref stays empty and is used again below.
    for (DWORD refused : {0u, 9u}) {
        chain.dwBackBufferCount = refused;
        EXPECT_EQ(dd->CreateSurface(&chain, &front, nullptr), DDERR_INVALIDPARAMS) << refused;
    }
    chain.dwBackBufferCount = 3;
    ASSERT_EQ(dd->CreateSurface(&chain, &front, nullptr), DD_OK);
    DDSURFACEDESC2 described{};
    described.dwSize = sizeof described;
    ASSERT_EQ(front->GetSurfaceDesc(&described), DD_OK);
    EXPECT_EQ(described.dwBackBufferCount, 3u);

    // The front, then each back buffer in turn, attached to the one before.
    std::vector<Ref<IDirectDrawSurface7>> buffers(4);
    // Both front and buffers[0] release this surface when they go, so the second holder needs a
    // reference of its own.
    front->AddRef();
    buffers[0].p = front.p;
    DDSCAPS2 backCaps{DDSCAPS_BACKBUFFER, 0, 0, 0}, flipCaps{DDSCAPS_FLIP, 0, 0, 0};
    ASSERT_EQ(front->GetAttachedSurface(&backCaps, &buffers[1]), DD_OK);
    ASSERT_EQ(buffers[1]->GetAttachedSurface(&flipCaps, &buffers[2]), DD_OK);
    ASSERT_EQ(buffers[2]->GetAttachedSurface(&flipCaps, &buffers[3]), DD_OK);
    Ref<IDirectDrawSurface7> beyond;
    // The chain ends at the last back buffer and does not lead round to the front.
    EXPECT_EQ(buffers[3]->GetAttachedSurface(&flipCaps, &beyond), DDERR_NOTFOUND);
    const DWORD colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Fill(buffers[std::size_t(i)].p, nullptr, colours[i]), DD_OK);
    // Each flip moves the contents one buffer towards the front, and the front's go to the last.
    // After one flip the front holds colours[1] and buffer 3 holds colours[0]; after four every
    // buffer has its first colour back.
    for (int flip = 1; flip <= 4; ++flip) {
        ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT | DDFLIP_NOVSYNC), DD_OK);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(At(buffers[std::size_t(i)].p, 3, 3), colours[(i + flip) % 4])
                << "flip " << flip << ", buffer " << i;
        EXPECT_EQ(WindowPixels(window, 1, 1).at(0), colours[flip % 4]);
    }

    // Against the refresh clock (60 Hz here): each flip waits for the next blank to begin,
    // so ten flips span at least nine frames.
    const auto frames = [&](DWORD flags) {
        const ULONGLONG start = GetTickCount64();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(front->Flip(nullptr, flags), DD_OK);
        // Milliseconds turned into frames at 60 Hz: 150 ms are 9 frames. The limit of 8.9 used
        // below leaves about a millisecond and a half for the coarseness of the tick count.
        return double(GetTickCount64() - start) * 60.0 / 1000.0;
    };
    EXPECT_GE(frames(DDFLIP_WAIT), 8.9);
    EXPECT_LT(frames(DDFLIP_WAIT | DDFLIP_NOVSYNC), 8.0) << "without the wait";
    DestroyWindow(window);
}

TEST_F(SoftwareDirectDraw, ModeChangeLosesSurfacesUntilRestored) {
    Ref<IDirectDrawSurface7> surface{Plain(4, 4)};
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    EXPECT_EQ(surface->IsLost(), DD_OK);
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = 640;
    mode.dmPelsHeight = 480;
    // The mode is changed behind the object's back, which is why TestCooperativeLevel then answers
    // DDERR_WRONGMODE; a change made through SetDisplayMode leaves it DD_OK.
    ASSERT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(surface->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(Fill(surface.p, nullptr, 1), DDERR_SURFACELOST);
    HDC dc = nullptr;
    EXPECT_EQ(surface->GetDC(&dc), DDERR_SURFACELOST);
    EXPECT_EQ(dd->TestCooperativeLevel(), DDERR_WRONGMODE);
    // Restore makes the surface usable again even though the display is still in the other mode.
    EXPECT_EQ(surface->Restore(), DD_OK);
    EXPECT_EQ(surface->IsLost(), DD_OK);
    EXPECT_EQ(Fill(surface.p, nullptr, 1), DD_OK);
    // The owner's own change loses its surfaces too, but not its level.
    ASSERT_EQ(dd->SetDisplayMode(800, 600, 32, 75, 0), DD_OK);
    EXPECT_EQ(surface->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);
    // This size is not among the monitor's modes.
    EXPECT_EQ(dd->SetDisplayMode(1600, 1200, 32, 0, 0), DDERR_INVALIDMODE);
    // Goes back to the mode the monitor started in, not to the 640x480 set in between.
    ASSERT_EQ(dd->RestoreDisplayMode(), DD_OK);
    DDSURFACEDESC2 current{};
    current.dwSize = sizeof current;
    ASSERT_EQ(dd->GetDisplayMode(&current), DD_OK);
    EXPECT_EQ(current.dwWidth, 800u);
    EXPECT_EQ(current.dwRefreshRate, 60u) << "the mode the monitor had";
}

// The platform reports activation late: the window must hold it for a while.
bool Activate(HWND window) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        SetForegroundWindow(window);
        // Waits up to a second for the activation, then pumps on a little and looks again, since
        // the platform may still take it away. A window that does not keep it is tried again, five
        // times in all.
        kmwtest::PumpMessages(1000, [&] { return GetForegroundWindow() == window; });
        kmwtest::PumpMessages(150);
        if (GetForegroundWindow() == window)
            return true;
    }
    return false;
}

TEST_F(SoftwareDirectDraw, FullScreenWindowLosingActivationLosesItsSurfaces) {
    HWND window = MakeWindow(0, 0, 800, 600);
    HWND other = MakeWindow(10, 10, 50, 50);
    // The rest means nothing unless activation can be moved between the two windows, so a platform
    // that cannot do it skips the test.
    if (!Activate(window))
        GTEST_SKIP() << "the platform gives no activation";
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    Ref<IDirectDrawSurface7> surface{Plain(4, 4)};
    ASSERT_TRUE(Activate(other));
    EXPECT_EQ(surface->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(dd->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE);
    EXPECT_EQ(surface->Restore(), DDERR_WRONGMODE) << "not while the window is away";
    ASSERT_TRUE(Activate(window));
    // Getting the activation back restores the level but not the surface, which still needs its
    // own Restore.
    EXPECT_EQ(dd->TestCooperativeLevel(), DD_OK);
    EXPECT_EQ(surface->Restore(), DD_OK);
    EXPECT_EQ(surface->IsLost(), DD_OK);
    DestroyWindow(other);
    DestroyWindow(window);
}

TEST_F(SoftwareDirectDraw, PrimaryBlitLandsOnTheScreenOrInTheClippedWindowWhereverItMoved) {
    HWND window = MakeWindow(100, 80, 64, 48);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 description{};
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    Ref<IDirectDrawSurface7> primary;
    ASSERT_EQ(dd->CreateSurface(&description, &primary, nullptr), DD_OK);
    Ref<IDirectDrawSurface7> source{Plain(4, 4)};
    Paint(source.p, Pattern);
    // Compares the first and last pixel of the 4 x 4 source, so a blit that is shifted or cut
    // short is caught. Coordinates are relative to the client area.
    const auto expectAt = [&](int x, int y) {
        const std::vector<std::uint32_t> pixels = WindowPixels(window, 64, 48);
        EXPECT_EQ(pixels[std::size_t(y * 64 + x)], Pattern(0, 0));
        EXPECT_EQ(pixels[std::size_t((y + 3) * 64 + x + 3)], Pattern(3, 3));
    };
    // Without a clipper the blit goes to the screen: the window that lies there shows it.
    POINT start{0, 0};
    // The primary surface is addressed in screen coordinates, so the client origin is added to
    // each destination.
    ClientToScreen(window, &start);
    RECT dest{start.x + 30, start.y + 20, start.x + 34, start.y + 24};
    ASSERT_EQ(primary->Blt(&dest, source.p, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    expectAt(30, 20);
    // An offscreen surface without a clipper refuses a rectangle beyond its edge; the primary
    // accepts this one and draws nothing.
    RECT nowhere{-500, -500, -496, -496};
    EXPECT_EQ(primary->Blt(&nowhere, source.p, nullptr, DDBLT_WAIT, nullptr), DD_OK)
        << "where no window lies, nothing shows";
    dest = RECT{start.x + 10, start.y + 10, start.x + 14, start.y + 14};
    Ref<IDirectDrawClipper> clipper;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper.p), DD_OK);
    ASSERT_EQ(primary->Blt(&dest, source.p, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    expectAt(10, 10);
    MoveWindow(window, 130, 100, 64, 48, FALSE);
    kmwtest::PumpMessages(50);
    // The origin is read again after the move, since the earlier one would now point beside the
    // window.
    POINT corner{0, 0};
    ClientToScreen(window, &corner);
    dest = RECT{corner.x + 20, corner.y + 5, corner.x + 24, corner.y + 9};
    ASSERT_EQ(primary->Blt(&dest, source.p, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    expectAt(20, 5);
    // Half off the window's client area: only what falls inside is drawn.
    dest = RECT{corner.x + 62, corner.y + 46, corner.x + 66, corner.y + 50};
    ASSERT_EQ(primary->Blt(&dest, source.p, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    // The blit starts two pixels before the right and bottom edges of the 64 x 48 client area, so
    // its last pixel (63,47) receives source pixel (1,1).
    EXPECT_EQ(WindowPixels(window, 64, 48).back(), Pattern(1, 1));
    DestroyWindow(window);
}

TEST_F(SoftwareDirectDraw, DisplayModesAreTheMonitorsWithoutStereo) {
    struct Seen {
        std::vector<std::string> modes;
        bool stereo = false;
    };
    // The callback captures nothing, so it converts to a plain function pointer; the Seen to fill
    // comes in through the context argument.
    const auto record = [](DDSURFACEDESC2* mode, LPVOID context) -> HRESULT {
        auto* seen = static_cast<Seen*>(context);
        seen->modes.push_back(std::to_string(mode->dwWidth) + "x" + std::to_string(mode->dwHeight) +
                              "x" + std::to_string(mode->ddpfPixelFormat.dwRGBBitCount) + "@" +
                              std::to_string(mode->dwRefreshRate));
        seen->stereo |= (mode->ddsCaps.dwCaps2 & DDSCAPS2_STEREOSURFACELEFT) != 0;
        return DDENUMRET_OK;
    };
    Seen plain, rates, filtered;
    // Without DDEDM_REFRESHRATES, modes that differ only in their rate are reported once, with a
    // rate of 0, so the two 800x600 entries become one.
    ASSERT_EQ(dd->EnumDisplayModes(0, nullptr, &plain, record), DD_OK);
    EXPECT_EQ(plain.modes,
              (std::vector<std::string>{"640x480x32@0", "800x600x32@0", "1024x768x16@0"}));
    ASSERT_EQ(dd->EnumDisplayModes(DDEDM_REFRESHRATES, nullptr, &rates, record), DD_OK);
    EXPECT_EQ(rates.modes, (std::vector<std::string>{"640x480x32@60", "800x600x32@60",
                                                     "800x600x32@75", "1024x768x16@0"}));
    EXPECT_FALSE(plain.stereo || rates.stereo);
    DDSURFACEDESC2 filter{};
    filter.dwSize = sizeof filter;
    // Only the fields named in the flags filter: the width alone would leave both 800x600 modes,
    // and the rate picks one of them.
    filter.dwFlags = DDSD_WIDTH | DDSD_REFRESHRATE;
    filter.dwWidth = 800;
    filter.dwRefreshRate = 75;
    ASSERT_EQ(dd->EnumDisplayModes(DDEDM_REFRESHRATES, &filter, &filtered, record), DD_OK);
    EXPECT_EQ(filtered.modes, std::vector<std::string>{"800x600x32@75"});
    Seen first;
    ASSERT_EQ(dd->EnumDisplayModes(0, nullptr, &first,
                                   [](DDSURFACEDESC2* mode, LPVOID context) -> HRESULT {
                                       static_cast<Seen*>(context)->modes.push_back(
                                           std::to_string(mode->dwWidth));
                                       // Ending the enumeration from the callback is not an error:
                                       // the call still returns DD_OK, with one mode seen.
                                       return DDENUMRET_CANCEL;
                                   }),
              DD_OK);
    EXPECT_EQ(first.modes.size(), 1u);
}

TEST_F(SoftwareDirectDraw, ScanLineFollowsAClockAtTheRefreshRate) {
    HostSetDirectDrawClock(TestClock);
    // 600 visible lines of 625 at 60 Hz.
    const ULONGLONG frame = 1000000000ull / 60;
    struct Case {
        ULONGLONG at;
        HRESULT answer;
        DWORD line;
    } cases[] = {{0, DD_OK, 0},
                 {frame * 300 / 625, DD_OK, 299},
                 {frame * 300 / 625 + 100, DD_OK, 300},
                 {frame * 610 / 625, DDERR_VERTICALBLANKINPROGRESS, 609},
                 {frame + frame / 2, DD_OK, 312}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        g_now = c.at;
        // Starts at a value no case expects, since the line has to be written even when the answer
        // is that the blank is in progress.
        DWORD line = 12345;
        EXPECT_EQ(dd->GetScanLine(&line), c.answer);
        EXPECT_EQ(line, c.line);
    }
    // A mode that names no refresh rate runs at 60 Hz as well.
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    mode.dmPelsWidth = 1024;
    mode.dmPelsHeight = 768;
    mode.dmBitsPerPel = 16;
    ASSERT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    g_now = frame / 2 + 100;
    DWORD line = 0;
    EXPECT_EQ(dd->GetScanLine(&line), DD_OK);
    EXPECT_EQ(line, (768u + 32u) / 2);
    // The test clock does not advance by itself, so the wait for a blank needs the default clock
    // back.
    HostSetDirectDrawClock(nullptr);
    EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGINEVENT, nullptr), DDERR_UNSUPPORTED);
}
