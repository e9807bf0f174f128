// The OpenGL view on an X screen (Xvfb with Mesa when there is no display). Mesa has no
// stereo visual, so the window shows the back buffer with the left eye, drawn last, in
// the destination and black round it; with a stereo visual taken as there, each eye is in
// its own back buffer.
#include "image/ImageBufferPtr.h"
#include "StereoPairTestSupport.h"
#include "host/gl.h"
#include "host/kernel.h"
#include "host/user.h"
#include "display/EOpenGLQuadBufferView.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr int kClientWidth = 64, kClientHeight = 48;

IDovrelTable* g_view = nullptr;
StereoImageDesc** g_descriptors = nullptr;
int g_count = 2;
std::uint32_t g_flags = 0;

// As the viewer's window does: a whole frame on paint.
LRESULT ViewWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT)
        return DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    if (IDovrelTable* t = g_view)
        imagetest::PaintFrame(t, g_flags, g_descriptors, g_count);
    EndPaint(window, &paint);
    return 0;
}

HWND MakeWindow() {
    const char* name = imagetest::RegisterViewClass("OpenGLViewGuiTest", ViewWindow);
    return CreateWindowExA(0, name, "", WS_POPUP | WS_VISIBLE, 100, 101, kClientWidth,
                           kClientHeight, nullptr, nullptr, nullptr, nullptr);
}

// Eye pictures whose every pixel tells the eye and its place.
std::uint32_t Pattern(int eye, int x, int y) {
    return (eye == 0 ? 0x400000u : 0xC00000u) | static_cast<std::uint32_t>(x) << 8 |
           static_cast<std::uint32_t>(y);
}

imagetest::BufferPtr Picture(int eye, int width, int height) {
    imagetest::BufferPtr picture = imagetest::Create(ImageKindRGB, width, height, 32);
    FlipImageBufferVertically(picture.get()); // row 0 on top, rows upwards in memory
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetImagePixel(picture.get(), x, y, 0xFF000000u | Pattern(eye, x, y));
    return picture;
}

imagetest::Pair PatternPair(int width, int height) {
    return imagetest::Pair(Picture(0, width, height), Picture(1, width, height));
}

// Whether a client pixel is right.
using Expected = std::function<bool(int x, int y, std::uint32_t pixel)>;

bool Inside(const RECT& d, int x, int y) {
    return x >= d.left && x < d.right && y >= d.top && y < d.bottom;
}

// The eye's picture pixel for pixel in the destination, black round it.
Expected Unscaled(const RECT& d, int eye) {
    return [=](int x, int y, std::uint32_t pixel) {
        return pixel == (Inside(d, x, y) ? Pattern(eye, x - d.left, y - d.top) : 0u);
    };
}

int WrongPixels(HWND window, const Expected& expected) {
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    const auto screen = kmwtest::ReadScreen(origin.x, origin.y, kClientWidth, kClientHeight);
    int wrong = 0;
    for (int y = 0; y < kClientHeight; ++y)
        for (int x = 0; x < kClientWidth; ++x)
            wrong += !expected(x, y, screen[y * kClientWidth + x]);
    return wrong;
}

// Repaints and pumps until the screen shows what is expected, or two seconds have gone.
int SettledWrongPixels(HWND window, const Expected& expected) {
    InvalidateRect(window, nullptr, TRUE);
    int wrong = 0;
    for (int tries = 0; tries < 100; ++tries) {
        imagetest::Pump(20);
        if ((wrong = WrongPixels(window, expected)) == 0)
            break;
    }
    return wrong;
}

class OpenGLQuadBufferViewGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        request_ = StereoPixelFormatRequest;
        window_ = MakeWindow();
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        g_view = nullptr;
        if (view_) {
            view_->DetachWindow(view_);
            view_->Release(view_);
        }
        if (window_)
            DestroyWindow(window_);
        StereoPixelFormatRequest = request_;
        HostSetOpenGLStereoVisual(-1);
    }

    // The view on the window with eyes of the size and the destination.
    void Attach(int width, int height, const RECT& d) {
        view_ = CreateOpenGLQuadBufferView();
        ASSERT_NE(view_, nullptr);
        ASSERT_EQ(view_->AttachWindow(view_, window_), 0);
        view_->SetSourceView(view_, 0, 0, width, height, 2);
        SetDestination(d);
        g_view = view_;
    }
    void SetDestination(const RECT& d) {
        view_->SetDestinationRect(view_, d.left, d.top, d.right - d.left, d.bottom - d.top);
    }
    void Show(imagetest::Pair& pair, std::uint32_t flags, int count = 2) {
        g_descriptors = pair.pointers;
        g_flags = flags;
        g_count = count;
    }

    PIXELFORMATDESCRIPTOR request_{};
    HWND window_ = nullptr;
    IDovrelTable* view_ = nullptr;
};

} // namespace

TEST_F(OpenGLQuadBufferViewGui, ShowsTheLeftEyeInTheDestinationWithBlackMargins) {
    constexpr RECT kDestination{10, 6, 30, 21};
    ASSERT_NO_FATAL_FAILURE(Attach(20, 15, kDestination));
    EXPECT_EQ(StereoPixelFormatRequest.dwFlags & PFD_STEREO, 0u) << "no stereo visual";
    imagetest::Pair pair = PatternPair(20, 15);
    // Copied by the viewer (flags 0), then handed over whole (flags 3, rows upwards).
    for (std::uint32_t flags : {0u, 3u}) {
        Show(pair, flags);
        EXPECT_EQ(SettledWrongPixels(window_, Unscaled(kDestination, 1)), 0) << "flags " << flags;
    }
}

TEST_F(OpenGLQuadBufferViewGui, AnotherDestinationSizeDrawsAScaledQuad) {
    // Twice the size: every source pixel covers two by two.
    constexpr RECT kTwice{4, 2, 44, 32};
    ASSERT_NO_FATAL_FAILURE(Attach(20, 15, kTwice));
    imagetest::Pair pair = PatternPair(20, 15);
    Show(pair, 0);
    EXPECT_EQ(SettledWrongPixels(window_,
                                 [&](int x, int y, std::uint32_t pixel) {
                                     return pixel == (Inside(kTwice, x, y)
                                                          ? Pattern(1, (x - 4) / 2, (y - 2) / 2)
                                                          : 0u);
                                 }),
              0);

    // Smaller: the left eye's pixels fill the destination and nothing spills round it.
    constexpr RECT kSmall{30, 20, 40, 27};
    SetDestination(kSmall);
    EXPECT_EQ(SettledWrongPixels(window_,
                                 [&](int x, int y, std::uint32_t pixel) {
                                     return Inside(kSmall, x, y) ? (pixel >> 16) == 0xC0
                                                                 : pixel == 0;
                                 }),
              0);

    // Back at the source size, pixels are drawn as they are, untouched by the texture.
    constexpr RECT kSame{1, 2, 21, 17};
    SetDestination(kSame);
    EXPECT_EQ(SettledWrongPixels(window_, Unscaled(kSame, 1)), 0);
}

TEST_F(OpenGLQuadBufferViewGui, APictureLargerThanTheWindowStillShows) {
    // Centred as the viewer centres it: its corner lies outside the window.
    constexpr RECT kCentred{-18, -16, 82, 64};
    ASSERT_NO_FATAL_FAILURE(Attach(100, 80, kCentred));
    imagetest::Pair pair = PatternPair(100, 80);
    Show(pair, 0);
    EXPECT_EQ(SettledWrongPixels(window_, Unscaled(kCentred, 1)), 0);
}

TEST_F(OpenGLQuadBufferViewGui, WithAStereoVisualEachEyeHasItsBackBuffer) {
    HostSetOpenGLStereoVisual(1);
    StereoPixelFormatRequest.dwFlags |= PFD_STEREO;
    constexpr RECT kDestination{10, 6, 30, 21};
    ASSERT_NO_FATAL_FAILURE(Attach(20, 15, kDestination));
    imagetest::Pair pair = PatternPair(20, 15);
    auto* view = static_cast<EOpenGLQuadBufferView*>(IDovrel::GetTable(view_));

    // Whole frames go straight in; the count of 1 fills both buffers with descriptor 0.
    for (int count : {2, 1}) {
        Show(pair, 3, count);
        ASSERT_EQ(SettledWrongPixels(window_, Unscaled(kDestination, count == 2 ? 1 : 0)), 0);
        ASSERT_EQ(view->MakeCurrent(), 0);
        EXPECT_TRUE(IsOpenGLStereoSupported());
        for (int eye = 0; eye < 2; ++eye) {
            std::vector<DWORD> buffer(kClientWidth * kClientHeight);
            ASSERT_TRUE(HostReadOpenGLBuffer(eye == 0 ? GL_BACK_RIGHT : GL_BACK_LEFT, buffer.data(),
                                             kClientWidth, kClientHeight));
            const Expected expected = Unscaled(kDestination, count == 2 ? eye : 0);
            int wrong = 0;
            for (int y = 0; y < kClientHeight; ++y)
                for (int x = 0; x < kClientWidth; ++x)
                    wrong += !expected(
                        x, y, buffer[(kClientHeight - 1 - y) * kClientWidth + x] & 0xFFFFFF);
            EXPECT_EQ(wrong, 0) << "eye " << eye << ", count " << count;
        }
        EXPECT_EQ(view->DoneCurrent(), 0);
        EXPECT_FALSE(IsOpenGLStereoSupported());
    }
}
