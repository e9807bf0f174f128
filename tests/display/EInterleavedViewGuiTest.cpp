// The interleaved view on an X screen (Xvfb when there is no display): wherever the window
// stands, the right eye is on the even screen lines of the destination.
#include "image/ImageBufferPtr.h"
#include "StereoPairTestSupport.h"
#include "host/kernel.h"
#include "host/user.h"
#include "display/EInterleavedView.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t kRight = 0xE01020, kLeft = 0x2040D0, kBackground = 0x00C800;
constexpr int kEyeWidth = 20, kEyeHeight = 15;
constexpr RECT kDestination{5, 3, 45, 33}; // twice the eye size

IDovrelTable* g_view = nullptr;
StereoImageDesc* g_pair[2] = {};

// As the viewer's window does: every message to the view first, a whole frame on paint.
LRESULT ViewWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    IDovrelTable* t = g_view;
    LRESULT result = 0;
    if (t && t->FilterWindowMessage(t, window, message, wParam, lParam, &result))
        return result;
    if (message != WM_PAINT)
        return DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    if (t)
        imagetest::PaintFrame(t, 0, g_pair, 2);
    EndPaint(window, &paint);
    return 0;
}

const char* ViewClass() {
    return imagetest::RegisterViewClass("InterleavedViewTest", ViewWindow);
}

// Pixels of the destination and a one-pixel border round it that are not what the screen
// lines ask for.
int WrongPixels(HWND window, bool rows) {
    POINT origin{kDestination.left - 1, kDestination.top - 1};
    ClientToScreen(window, &origin);
    const int width = kDestination.right - kDestination.left + 2;
    const int height = kDestination.bottom - kDestination.top + 2;
    const auto screen = kmwtest::ReadScreen(origin.x, origin.y, width, height);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            const long line = rows ? origin.y + y : origin.x + x;
            const std::uint32_t expected = border ? kBackground : line % 2 == 0 ? kRight : kLeft;
            wrong += screen[y * width + x] != expected;
        }
    return wrong;
}

// Pumps until the screen shows the lines right, or two seconds have gone.
int SettledWrongPixels(HWND window, bool rows) {
    int wrong = 0;
    for (int tries = 0; tries < 100; ++tries) {
        imagetest::Pump(20);
        if ((wrong = WrongPixels(window, rows)) == 0)
            break;
    }
    return wrong;
}

class InterleavedViewGui : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
    }
};

} // namespace

TEST_P(InterleavedViewGui, RightEyeStaysOnEvenScreenLinesWhenTheWindowMovesAcrossThem) {
    const bool rows = GetParam();
    imagetest::BufferPtr eyes[2] = {imagetest::Create(ImageKindRGB, kEyeWidth, kEyeHeight, 32),
                                    imagetest::Create(ImageKindRGB, kEyeWidth, kEyeHeight, 32)};
    FillImageBuffer(eyes[0].get(), 0xFF000000 | kRight);
    FillImageBuffer(eyes[1].get(), 0xFF000000 | kLeft);
    StereoImageDesc desc[2];
    for (int i = 0; i < 2; ++i) {
        desc[i].Assign(eyes[i].get());
        g_pair[i] = &desc[i];
    }

    HWND window = CreateWindowExA(0, ViewClass(), "", WS_POPUP | WS_VISIBLE, 100, 101, 64, 48,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    IDovrelTable* t = CreateInterleavedView(nullptr, rows ? 1 : 0);
    ASSERT_NE(t, nullptr);
    t->AttachWindow(t, window);
    t->SetSourceView(t, 0, 0, kEyeWidth, kEyeHeight, 2);
    t->SetDestinationRect(t, kDestination.left, kDestination.top,
                          kDestination.right - kDestination.left,
                          kDestination.bottom - kDestination.top);
    g_view = t;
    InvalidateRect(window, nullptr, TRUE);
    EXPECT_EQ(SettledWrongPixels(window, rows), 0);

    // Along the lines the eyes keep their lines: nothing to repaint.
    RECT update;
    ASSERT_TRUE(MoveWindow(window, rows ? 101 : 100, rows ? 101 : 102, 64, 48, TRUE));
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
    EXPECT_EQ(SettledWrongPixels(window, rows), 0);

    // One pixel across them: the window repaints with the eyes on the other lines.
    ASSERT_TRUE(MoveWindow(window, 101, 102, 64, 48, TRUE));
    EXPECT_TRUE(GetUpdateRect(window, &update, FALSE));
    EXPECT_EQ(SettledWrongPixels(window, rows), 0);

    g_view = nullptr;
    t->DetachWindow(t);
    t->Release(t);
    DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Rows, InterleavedViewGui, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(Columns, InterleavedViewGui, ::testing::Values(false));
