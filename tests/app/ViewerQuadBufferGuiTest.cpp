// The OpenGL quad-buffer mode of the whole viewer on the X server. Mesa has no stereo
// visual, so the view gets a plain double-buffered format: the right eye's draw buffer is
// refused and the screen shows the left eye (the picture's right half unless swapped),
// stretched into the layout's destination with black margins around it.
#include "ViewerTestSupport.h"
#include "app/StereoViewState.h"
#include "app/resource.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using viewertest::PumpUntil;

constexpr int kHalf = 40;
constexpr int kHeight = 30;
constexpr std::uint32_t kLeftHalf = 0x0AC864;
constexpr std::uint32_t kRightHalf = 0xF0321E;
constexpr std::uint32_t kBlack = 0;

class ViewerQuadBufferGui : public viewertest::ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string path = folder_.Path() + "/pair.bmp";
        viewertest::WriteSideBySide(path, kHalf, kHeight, kLeftHalf, kRightHalf);
        DropPath(path);
        ASSERT_NE(View().GetPicture(), nullptr);
    }

    // The view's client area as the screen shows it.
    std::vector<std::uint32_t> Client(int* width, int* height) {
        CRect client;
        View().GetClientRect(&client);
        POINT origin{0, 0};
        ClientToScreen(View().m_hWnd, &origin);
        *width = client.Width();
        *height = client.Height();
        return kmwtest::ReadScreen(origin.x, origin.y, *width, *height);
    }

    static std::uint32_t Centre(const std::vector<std::uint32_t>& screen, int width, int height) {
        return screen.empty() ? kBlack : screen[std::size_t(height / 2) * width + width / 2];
    }

    // Every pixel of the client is `eye` inside the layout's destination and black outside;
    // the destination's edge pixels may take either, since the quad's edges are sampled.
    void ExpectEyeInDestination(std::uint32_t eye) {
        int width = 0, height = 0;
        std::vector<std::uint32_t> screen;
        const auto shown = [&] {
            screen = Client(&width, &height);
            return Centre(screen, width, height) == eye;
        };
        ASSERT_TRUE(PumpUntil(3000, shown)) << "the eye reaches the screen; the centre shows "
                                            << std::hex << Centre(screen, width, height);
        const RECT dest = StereoViewState::CalcDestRect(width, height, kHalf, kHeight, true, true);
        ASSERT_GT(dest.right, 2);
        ASSERT_GT(dest.bottom, 2);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool insideX = x >= dest.left && x < dest.left + dest.right;
                const bool insideY = y >= dest.top && y < dest.top + dest.bottom;
                const bool edge = x == dest.left || x == dest.left + dest.right - 1 ||
                                  y == dest.top || y == dest.top + dest.bottom - 1;
                const std::uint32_t pixel = screen[std::size_t(y) * width + x];
                const bool ok = insideX && insideY ? pixel == eye || (edge && pixel == kBlack)
                                                   : pixel == kBlack;
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pixel;
            }
        EXPECT_EQ(wrong, 0);
    }
};

TEST_F(ViewerQuadBufferGui, ShowsTheLeftEyeStretchedIntoTheDestinationAndSwapExchangesIt) {
    Choose(ID_VIEW_QUAD_BUFFER);
    ASSERT_EQ(View().GetDisplayMode(), 4);
    ASSERT_NE(View().GetStereoView(), nullptr);
    ExpectEyeInDestination(kRightHalf);

    Choose(ID_VIEW_SWAP);
    ExpectEyeInDestination(kLeftHalf);
}

// Without stretching the picture is drawn pixel for pixel, centred.
TEST_F(ViewerQuadBufferGui, UnstretchedPairIsCentredPixelForPixel) {
    Choose(ID_VIEW_QUAD_BUFFER);
    Choose(ID_VIEW_STRETCH);
    int width = 0, height = 0;
    std::vector<std::uint32_t> screen;
    RECT dest{};
    ASSERT_TRUE(PumpUntil(3000, [&] {
        screen = Client(&width, &height);
        dest = StereoViewState::CalcDestRect(width, height, kHalf, kHeight, false, true);
        return screen[std::size_t(dest.top) * width + dest.left] == kRightHalf;
    }));
    const auto at = [&](int x, int y) { return screen[std::size_t(y) * width + x]; };
    EXPECT_EQ(at(dest.left + kHalf - 1, dest.top + kHeight - 1), kRightHalf);
    EXPECT_EQ(at(dest.left - 1, dest.top), kBlack);
    EXPECT_EQ(at(dest.left + kHalf, dest.top), kBlack);
    EXPECT_EQ(at(dest.left, dest.top + kHeight), kBlack);
}

} // namespace
