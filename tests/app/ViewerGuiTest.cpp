// The whole viewer on the X server: a side-by-side picture dropped through the drop path,
// and what the screen then shows in the plain and anaglyph modes.
#include "ViewerTestSupport.h"
#include "app/resource.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using viewertest::Frame;
using viewertest::Pump;

constexpr int kHalf = 40;
constexpr int kHeight = 30;
// The left half is the right eye's image, the right half the left eye's.
constexpr std::uint32_t kLeftHalf = 0x0AC864;  // R 10, G 200, B 100
constexpr std::uint32_t kRightHalf = 0xF0321E; // R 240, G 50, B 30

class ViewerGui : public viewertest::ViewerTest {
protected:
    void Drop() {
        const std::string path = folder_.Path() + "/pair.bmp";
        viewertest::WriteSideBySide(path, kHalf, kHeight, kLeftHalf, kRightHalf);
        DropPath(path);
        ASSERT_NE(View().GetPicture(), nullptr);
    }
    // The view's client pixel at (x, y) as the screen shows it.
    std::uint32_t Pixel(int x, int y) {
        POINT p{x, y};
        ClientToScreen(View().m_hWnd, &p);
        return kmwtest::ReadScreen(p.x, p.y, 1, 1).at(0);
    }
};

TEST_F(ViewerGui, PlainModeShowsThePictureUnscaledAtTheTopLeft) {
    EXPECT_EQ(View().GetDisplayMode(), 1);
    Drop();
    Choose(ID_VIEW_PLAIN);
    ASSERT_EQ(View().GetDisplayMode(), 0);
    EXPECT_EQ(Pixel(0, 0), kLeftHalf);
    EXPECT_EQ(Pixel(kHalf - 1, kHeight - 1), kLeftHalf);
    EXPECT_EQ(Pixel(kHalf, 0), kRightHalf);
    EXPECT_EQ(Pixel(2 * kHalf - 1, kHeight - 1), kRightHalf);
    // Beyond the picture the window's background shows.
    EXPECT_NE(Pixel(2 * kHalf + 5, 5), kRightHalf);
    EXPECT_NE(Pixel(5, kHeight + 5), kLeftHalf);
}

TEST_F(ViewerGui, AnaglyphModeMixesTheEyesAndSwapExchangesThem) {
    Drop();
    CRect client;
    View().GetClientRect(&client);
    const int cx = client.Width() / 2, cy = client.Height() / 2;
    // Red from the left eye (the right half) as the mean of its red with the mean of its
    // green and blue, (240 + 40) / 2; green and blue from the right eye as they are.
    EXPECT_EQ(Pixel(cx, cy), 0x8CC864u);
    Choose(ID_VIEW_SWAP);
    // The halves exchanged: red (10 + 150) / 2 from the left half.
    EXPECT_EQ(Pixel(cx, cy), 0x50321Eu);
}

TEST_F(ViewerGui, FileThatCannotBeReadIsReportedAndThePictureStays) {
    Drop();
    Choose(ID_VIEW_PLAIN);
    const DAVImageInfo* shown = View().GetPicture();
    // With 16 MB of memory a file may take 4 MB: a 1600 x 800 picture takes 5 MB at 32 bits.
    const std::string large = folder_.Path() + "/large.bmp";
    viewertest::WriteSideBySide(large, 800, 800, kLeftHalf, kRightHalf);
    HostSetPhysicalMemory(16u << 20);
    for (const std::string& path : {folder_.Path() + "/missing.bmp", large}) {
        SCOPED_TRACE(path);
        HostSetMessageBoxAnswer(IDOK);
        ::testing::internal::CaptureStderr();
        DropPath(path);
        const std::string reported = ::testing::internal::GetCapturedStderr();
        HostSetMessageBoxAnswer(0);
        EXPECT_NE(reported.find(path + " を読み込めませんでした"), std::string::npos) << reported;
        EXPECT_EQ(View().GetPicture(), shown);
        EXPECT_EQ(Pixel(0, 0), kLeftHalf);
    }
    // With its own memory the viewer reads it.
    HostSetPhysicalMemory(0);
    DropPath(large);
    ASSERT_NE(View().GetPicture(), nullptr);
    EXPECT_EQ(View().GetPicture()->Width, 1600);
}

TEST_F(ViewerGui, WindowRectangleIsKeptBetweenRuns) {
    Frame()->MoveWindow(100, 120, 500, 400);
    Pump(200);
    Frame()->SendMessage(WM_CLOSE);
    Pump(200);
    ASSERT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_EQ(theApp.GetProfileInt("Window", "x", -1), 100u);
    EXPECT_EQ(theApp.GetProfileInt("Window", "y", -1), 120u);
    EXPECT_EQ(theApp.GetProfileInt("Window", "cx", -1), 500u);
    EXPECT_EQ(theApp.GetProfileInt("Window", "cy", -1), 400u);
    Start();
    RECT r;
    Frame()->GetWindowRect(&r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.right - r.left, 500);
    EXPECT_EQ(r.bottom - r.top, 400);
}

} // namespace

// Not a check: tools/make-screenshot runs this to picture the viewer for the README. It
// drops DOVREL_SCREENSHOT_INPUT and writes the window as it shows on the screen to
// DOVREL_SCREENSHOT (a PPM file).
TEST_F(ViewerGui, ScreenshotOfTheAnaglyphMode) {
    const char* input = std::getenv("DOVREL_SCREENSHOT_INPUT");
    const char* output = std::getenv("DOVREL_SCREENSHOT");
    if (!input || !output)
        GTEST_SKIP() << "only for tools/make-screenshot";
    DropPath(input);
    ASSERT_NE(View().GetPicture(), nullptr);
    RECT frame;
    GetWindowRect(Frame()->m_hWnd, &frame);
    POINT origin{0, 0};
    ClientToScreen(View().m_hWnd, &origin);
    const int left = std::max<int>(0, frame.left), top = std::max<int>(0, frame.top);
    const int width = frame.right - left, height = frame.bottom - top;
    const std::vector<std::uint32_t> pixels = kmwtest::ReadScreen(left, top, width, height);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height);
    std::ofstream out(output, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (std::uint32_t p : pixels) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                             static_cast<char>(p)};
        out.write(rgb, 3);
    }
    ASSERT_TRUE(out.good());
}

// Interleaved modes: inside the destination each screen row (or column) shows one eye by its
// parity on the screen, so the pattern follows the screen, not the window, when it moves.
TEST_F(ViewerGui, InterleavedModesAlternateTheEyesByScreenParity) {
    Drop();
    for (bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        Choose(rows ? ID_VIEW_ROW_INTERLEAVE : ID_VIEW_COLUMN_INTERLEAVE);
        ASSERT_EQ(View().GetDisplayMode(), rows ? 2 : 3);
        // The eye each screen parity shows, which moving the window must not change.
        std::uint32_t byParity[2] = {0, 0};
        for (int move = 0; move < 2; ++move) {
            CRect client;
            View().GetClientRect(&client);
            for (int k = 0; k < 6; ++k) {
                POINT p{client.Width() / 2 + (rows ? 0 : k), client.Height() / 2 + (rows ? k : 0)};
                ClientToScreen(View().m_hWnd, &p);
                const std::uint32_t colour = kmwtest::ReadScreen(p.x, p.y, 1, 1).at(0);
                EXPECT_TRUE(colour == kLeftHalf || colour == kRightHalf) << std::hex << colour;
                std::uint32_t& seen = byParity[(rows ? p.y : p.x) & 1];
                if (seen == 0)
                    seen = colour;
                EXPECT_EQ(colour, seen) << "screen " << p.x << "," << p.y;
            }
            EXPECT_NE(byParity[0], byParity[1]);
            // Move the frame by one pixel across the lines and look again.
            RECT frame;
            GetWindowRect(Frame()->m_hWnd, &frame);
            MoveWindow(Frame()->m_hWnd, frame.left + (rows ? 0 : 1), frame.top + (rows ? 1 : 0),
                       frame.right - frame.left, frame.bottom - frame.top, TRUE);
            Pump(400);
        }
    }
}
