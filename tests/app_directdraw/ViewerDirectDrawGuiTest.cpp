// The viewer's windowed modes once the draw device is open on DirectDraw: the views that
// take the device draw through its windowed primary and clipper, and the screen shows
// every pixel as it did through GDI alone.
#include "app/ViewerTestSupport.h"
#include "app/resource.h"
#include "display/DAVDrawImage.h"
#include "support/MemoryCanvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Odd sizes, so that the stretch into the client is by no whole factor.
constexpr int kHalf = 37;
constexpr int kHeight = 23;

struct Mode {
    const char* name;
    UINT command;
    int number;
};
constexpr Mode kModes[] = {{"plain", ID_VIEW_PLAIN, 0},
                           {"anaglyph", ID_VIEW_ANAGLYPH, 1},
                           {"rows", ID_VIEW_ROW_INTERLEAVE, 2},
                           {"columns", ID_VIEW_COLUMN_INTERLEAVE, 3}};

class ViewerDirectDrawGui : public viewertest::ViewerTest {
protected:
    // The whole client area as the screen shows it, in each mode.
    std::vector<std::vector<std::uint32_t>> ShowEachMode() {
        std::vector<std::vector<std::uint32_t>> shown;
        for (const Mode& mode : kModes) {
            Choose(mode.command);
            EXPECT_EQ(View().GetDisplayMode(), mode.number) << mode.name;
            CRect client;
            View().GetClientRect(&client);
            POINT corner{0, 0};
            ClientToScreen(View().m_hWnd, &corner);
            shown.push_back(
                kmwtest::ReadScreen(corner.x, corner.y, client.Width(), client.Height()));
        }
        return shown;
    }
};

} // namespace

TEST_F(ViewerDirectDrawGui, EachModeShowsThroughDirectDrawWhatItShowedThroughGdi) {
    const std::string path = folder_.Path() + "/pattern.bmp";
    viewertest::WriteBmp(path, 2 * kHalf, kHeight, [](int x, int y) {
        return static_cast<std::uint32_t>((x * 0x0B0307 + y * 0x010D11) & 0xFFFFFF);
    });
    DropPath(path);
    ASSERT_NE(View().GetPicture(), nullptr);
    ASSERT_EQ(GetGlobalDrawImage(), nullptr);
    const std::vector<std::vector<std::uint32_t>> throughGdi = ShowEachMode();

    DAVDrawImage* device = CreateGlobalDrawImage();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->GetPrimary(), nullptr) << "DirectDraw opens windowed";
    const std::vector<std::vector<std::uint32_t>> throughDirectDraw = ShowEachMode();
    for (std::size_t i = 0; i < std::size(kModes); ++i) {
        SCOPED_TRACE(kModes[i].name);
        ASSERT_EQ(throughDirectDraw[i].size(), throughGdi[i].size());
        EXPECT_TRUE(throughDirectDraw[i] == throughGdi[i]);
    }
    // The stretched anaglyph went through the primary, clipped to the view.
    HWND clipped = nullptr;
    ASSERT_NE(device->GetClipper(), nullptr);
    device->GetClipper()->GetHWnd(&clipped);
    EXPECT_EQ(clipped, View().m_hWnd);
}
