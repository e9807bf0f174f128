// The draw device's DirectDraw side on the host's software DirectDraw: opening and
// reopening by identifier, the windowed primary with its clipper, the full-screen chain
// and its way back, display modes from the monitor table, and the retrace wait.
#include "DirectDrawTestSupport.h"
#include "image/ImageBufferPtr.h"
#include "display/DAVDrawImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Journal = std::vector<std::string>;
using imagetest::WindowPixels;

class RecordingView : public IDrawImageNotify {
public:
    explicit RecordingView(Journal& journal) : journal_(journal) {}
    void OnReleaseSurfaces(DAVDrawImage*) override { journal_.push_back("release"); }
    void OnRestoreSurfaces(DAVDrawImage*) override { journal_.push_back("restore"); }

private:
    Journal& journal_;
};

constexpr int kClientWidth = 64, kClientHeight = 48;

imagetest::BufferPtr PatternImage(int width, int height) {
    imagetest::BufferPtr image = imagetest::Create(ImageKindRGB, width, height, 32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<std::uint32_t*>(ImageRow(image.get(), y))[x] =
                0xFF000000u | static_cast<std::uint32_t>(0x130000 * (x + 1) + 0x0B * (y + 1));
    return image;
}

class DrawDeviceOnDirectDraw : public ::testing::Test {
protected:
    void SetUp() override {
        window = imagetest::MakeBlackWindow(100, 50, kClientWidth, kClientHeight);
        ASSERT_NE(window, nullptr);
        device.AddView(&view);
    }
    void TearDown() override {
        device.RemoveView(&view);
        device.ReleaseDirectDraw();
        DestroyWindow(window);
    }

    // What GDI alone shows for the same call, on a black client.
    static std::vector<std::uint32_t> ThroughGdi(const DAVImageInfo* image, int x, int y,
                                                 const SIZE* size, const RECT* source) {
        kmwtest::MemoryCanvas canvas(kClientWidth, kClientHeight);
        DrawImageBufferToDC(canvas.dc(), image, x, y, size, source);
        std::vector<std::uint32_t> pixels;
        for (int row = 0; row < kClientHeight; ++row)
            for (int column = 0; column < kClientWidth; ++column)
                pixels.push_back(canvas.At(column, row) & 0xFFFFFF);
        return pixels;
    }

    imagetest::DirectDrawScreen screen;
    HWND window = nullptr;
    Journal journal;
    RecordingView view{journal};
    DAVDrawImage device;
};

GUID Identifier(BYTE last) {
    return GUID{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, last}};
}

} // namespace

TEST_F(DrawDeviceOnDirectDraw, DirectDrawIsReusedForItsIdentifierAndMadeAgainForAnother) {
    ASSERT_EQ(device.Initialize(nullptr), 0);
    EXPECT_EQ(journal, Journal{"restore"}) << "the windowed surfaces are made";
    IDirectDraw7* first = device.GetDirectDraw7();
    ASSERT_NE(first, nullptr);
    journal.clear();
    EXPECT_EQ(device.CreateDirectDraw(nullptr), 0);
    EXPECT_EQ(device.GetDirectDraw7(), first);
    EXPECT_NE(device.GetPrimary(), nullptr);
    EXPECT_EQ(journal, Journal{});

    const GUID one = Identifier(1), two = Identifier(2);
    journal.clear();
    EXPECT_EQ(device.CreateDirectDraw(&one), 0);
    EXPECT_EQ(journal, Journal{"release"});
    EXPECT_EQ(device.GetPrimary(), nullptr) << "the surfaces went with the old objects";
    journal.clear();
    EXPECT_EQ(device.CreateDirectDraw(&one), 0);
    EXPECT_EQ(journal, Journal{});
    EXPECT_EQ(device.CreateDirectDraw(&two), 0);
    EXPECT_EQ(journal, Journal{"release"});
}

TEST_F(DrawDeviceOnDirectDraw, StretchedDrawGoesThroughTheClippedPrimaryWithGdisPixels) {
    ASSERT_EQ(device.Initialize(nullptr), 0);
    imagetest::BufferPtr image = PatternImage(12, 9);
    IDirectDrawSurface* surface = device.CreateOffscreenSurface(12, 9);
    ASSERT_NE(surface, nullptr);
    const SIZE size{40, 31};
    const RECT part{2, 1, 10, 7}; // its pixels lie at (0, 0) of the surface
    struct Case {
        const char* name;
        int x, y;
        const RECT* source;
    } cases[] = {{"whole", 5, 3, nullptr}, {"part", 30, 20, &part}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HDC dc = GetDC(window);
        const RECT all{0, 0, kClientWidth, kClientHeight};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(window, dc);
        EXPECT_EQ(device.DrawImage(window, image.get(), c.x, c.y, &size, c.source, 1, surface), 0);
        EXPECT_EQ(WindowPixels(window, kClientWidth, kClientHeight),
                  ThroughGdi(image.get(), c.x, c.y, &size, c.source));
    }
    HWND bound = nullptr;
    device.GetClipper()->GetHWnd(&bound);
    EXPECT_EQ(bound, window) << "the blits went through the clipper";

    // A mode change loses the primary and the surface; drawing restores them.
    ASSERT_EQ(imagetest::SwitchMode(640, 480), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(surface->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(device.DrawImage(window, image.get(), 5, 3, &size, nullptr, 1, surface), 0);
    EXPECT_EQ(surface->IsLost(), DD_OK);
    EXPECT_EQ(device.GetPrimary()->IsLost(), DD_OK);
    ChangeDisplaySettingsA(nullptr, 0);
    // A new surface renews a lost primary first.
    EXPECT_EQ(device.GetPrimary()->IsLost(), DDERR_SURFACELOST);
    IDirectDrawSurface* another = device.CreateOffscreenSurface(4, 4);
    ASSERT_NE(another, nullptr);
    EXPECT_EQ(device.GetPrimary()->IsLost(), DD_OK);
    another->Release();
    surface->Release();
}

TEST_F(DrawDeviceOnDirectDraw, FullScreenChainTakesTheModeAndInitializeGivesItBack) {
    ASSERT_EQ(device.Initialize(nullptr), 0);
    EXPECT_EQ(device.IsStereoscopicSupported(), 0);
    DDSURFACEDESC2 found{};
    EXPECT_FALSE(device.EnumDisplayModes(&found, 640, 480, 32, 0)) << "no stereo mode listed";
    journal.clear();
    // Asked for stereo, the device falls back to the plain DirectDraw 7 chain.
    ASSERT_EQ(device.SetFullScreenMode(window, 640, 480, 0, 0, true), 0);
    EXPECT_EQ(journal, Journal{"restore"});
    EXPECT_TRUE(device.IsFullScreen());
    EXPECT_FALSE(device.IsStereoChain());
    EXPECT_NE(device.GetBackBuffer7(), nullptr);
    EXPECT_NE(device.GetBackBuffer(), nullptr);
    EXPECT_EQ(device.GetLeftBackBuffer7(), nullptr);
    EXPECT_EQ(device.GetClipper(), nullptr);
    DEVMODEA mode = imagetest::DirectDrawScreen::CurrentMode();
    EXPECT_EQ(mode.dmPelsWidth, 640u);
    EXPECT_EQ(mode.dmPelsHeight, 480u);

    // A synchronised draw goes into the back buffer and is flipped into the window. A new
    // surface's pixels are undefined (the host reuses released ones), hence the clearing.
    DDBLTFX black{};
    black.dwSize = sizeof black;
    ASSERT_EQ(device.GetBackBuffer7()->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &black),
              DD_OK);
    imagetest::BufferPtr image = PatternImage(12, 9);
    EXPECT_EQ(device.DrawImage(window, image.get(), 5, 3, nullptr, nullptr, DrawImageSynchronised,
                               nullptr),
              0);
    EXPECT_EQ(WindowPixels(window, kClientWidth, kClientHeight),
              ThroughGdi(image.get(), 5, 3, nullptr, nullptr));
    EXPECT_EQ(device.Flip(), 0);
    // Unsynchronised and stretched, it is blitted onto the front buffer at window (x, y).
    IDirectDrawSurface* surface = device.CreateOffscreenSurface(12, 9);
    ASSERT_NE(surface, nullptr);
    const SIZE size{30, 20};
    EXPECT_EQ(device.DrawImage(window, image.get(), 7, 4, &size, nullptr, 0, surface), 0);
    const std::vector<std::uint32_t> shown = WindowPixels(window, kClientWidth, kClientHeight);
    const std::vector<std::uint32_t> expected = ThroughGdi(image.get(), 7, 4, &size, nullptr);
    for (int y = 4; y < 24; ++y)
        for (int x = 7; x < 37; ++x)
            ASSERT_EQ(shown[std::size_t(y * kClientWidth + x)],
                      expected[std::size_t(y * kClientWidth + x)])
                << x << "," << y;
    surface->Release();
    EXPECT_EQ(device.SetFullScreenMode(window, 1600, 1200, 32, 0, false), 1)
        << "a mode the monitor lacks";
    EXPECT_FALSE(device.IsFullScreen());
    // When no chain can be made, the mode already set is given back at once.
    HostFailDirectDrawSurfaces(3);
    EXPECT_EQ(device.SetFullScreenMode(window, 640, 480, 32, 0, true), 1);
    HostFailDirectDrawSurfaces(0);
    EXPECT_FALSE(device.IsFullScreen());
    EXPECT_EQ(imagetest::DirectDrawScreen::CurrentMode().dmPelsWidth, 800u);
    ASSERT_EQ(device.SetFullScreenMode(window, 640, 480, 32, 60, false), 0);

    journal.clear();
    ASSERT_EQ(device.Initialize(nullptr), 0);
    EXPECT_EQ(journal, Journal{"restore"});
    EXPECT_FALSE(device.IsFullScreen());
    EXPECT_NE(device.GetPrimary(), nullptr);
    EXPECT_EQ(device.GetBackBuffer(), nullptr);
    EXPECT_EQ(imagetest::DirectDrawScreen::CurrentMode().dmPelsWidth, 800u);
}

namespace {

// The beam at each poll, as scan lines of the 800 x 600 mode (625 lines a frame).
std::vector<DWORD> g_lines;
std::size_t g_poll = 0;
ULONGLONG BeamClock() {
    const ULONGLONG period = 1000000000ull / 60;
    const DWORD line = g_poll < g_lines.size() ? g_lines[g_poll] : 0;
    ++g_poll;
    return line * period / 625 + 1000;
}

void Beam(std::vector<DWORD> lines) {
    g_lines = std::move(lines);
    g_poll = 0;
}

} // namespace

TEST_F(DrawDeviceOnDirectDraw, ScanLineWaitLearnsWhereTheFrameEndsAndSleepsBelowIt) {
    EXPECT_EQ(device.WaitForScanLine(), 1) << "no DirectDraw yet";
    ASSERT_EQ(device.Initialize(nullptr), 0);
    HostSetDirectDrawClock(BeamClock);
    struct Case {
        std::vector<DWORD> lines;
        int answer;
        DWORD threshold, highest;
    } cases[] = {
        {{100, 250, 610}, 0, 0xFFFFFFFF, 250},   // the blank reached
        {{150, 300, 450, 590, 10}, 1, 590, 590}, // wrapped past the blank unseen
        {{100, 20}, 1, 590, 590},                // an early wrap teaches nothing
        {{300, 0}, 0, 590, 590},                 // line 0 is the retrace
        {{580, 595, 598, 5}, 1, 590, 598},       // a later end does not raise it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.size());
        Beam(c.lines);
        EXPECT_EQ(device.WaitForScanLine(), c.answer);
        EXPECT_EQ(g_poll, c.lines.size());
        EXPECT_EQ(device.GetSleepThreshold(), c.threshold);
        EXPECT_EQ(device.GetHighestScanLine(), c.highest);
    }
    // Below the threshold every poll sleeps a millisecond; above it none does.
    Beam({10, 20, 30, 40, 50, 0});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.WaitForScanLine(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
    device.ResetScanLineRange();
    EXPECT_EQ(device.GetSleepThreshold(), 0xFFFFFFFFu);
    EXPECT_EQ(device.GetHighestScanLine(), 0u);
}
