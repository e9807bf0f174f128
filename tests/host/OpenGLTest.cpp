// Pixel formats and rendering contexts. Pixel formats need no OpenGL and run on the
// offscreen platform without a display, where no context can be made; contexts run on an X
// screen (Xvfb with Mesa when there is no display) and are read back from the screen.
#include "host/gl.h"
#include "host/kernel.h"
#include "host/user.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

LRESULT Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The test paints: the background stays as the context left it.
    if (message == WM_ERASEBKGND)
        return 1;
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow(int width, int height) {
    // The static initialiser registers the class once per process, since registering the same name
    // again would fail. Later calls only check the stored result.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = Plain;
        windowClass.lpszClassName = "OpenGLTest";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "OpenGLTest", "", WS_POPUP | WS_VISIBLE, 120, 90, width, height,
                           nullptr, nullptr, nullptr, nullptr);
}

PIXELFORMATDESCRIPTOR Request(DWORD flags) {
    PIXELFORMATDESCRIPTOR request{};
    request.nSize = sizeof request;
    request.nVersion = 1;
    request.dwFlags = flags;
    request.iPixelType = PFD_TYPE_RGBA;
    request.cColorBits = 32;
    request.cDepthBits = 32;
    return request;
}

constexpr DWORD kWindowFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;

// These tests need the offscreen platform without a display, and are skipped where the process
// cannot be given it.
class OpenGLPixelFormat : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kmwtest::UsePlatform(kmwtest::Platform::OffscreenWithoutDisplay))
            GTEST_SKIP() << "run in a fresh process";
        window_ = MakeWindow(32, 24);
        ASSERT_NE(window_, nullptr);
        dc_ = GetDC(window_);
        ASSERT_NE(dc_, nullptr);
    }
    void TearDown() override {
        // The stereo setting is global, so the 0 or 1 that a test forced is taken back before the
        // next test runs.
        HostSetOpenGLStereoVisual(-1);
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
    }
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
};

// Pumps until the screen shows the expected pixel at every given client point, or two
// seconds have gone; answers the number of points still wrong.
int SettledWrongPoints(HWND window, const std::vector<std::pair<POINT, std::uint32_t>>& points) {
    int wrong = 0;
    // 100 tries with a 20 ms sleep make the two seconds. Messages are dispatched on each try,
    // because the window may need them to get its content onto the screen.
    for (int tries = 0; tries < 100; ++tries) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        // Counted afresh on each try, so the answer describes the last reading and not a sum over
        // all of them.
        wrong = 0;
        for (const auto& [point, expected] : points) {
            POINT at = point;
            ClientToScreen(window, &at);
            wrong += kmwtest::ReadScreen(at.x, at.y, 1, 1)[0] != expected;
        }
        if (wrong == 0)
            break;
        Sleep(20);
    }
    return wrong;
}

// Open and Close are called by the tests and not by SetUp and TearDown, because a test may have to
// force the stereo visual before the window gets its format.
class OpenGLGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
    }
    void TearDown() override { HostSetOpenGLStereoVisual(-1); }

    // A window of the size with the plain format set and a context for it.
    void Open(int width, int height) {
        window_ = MakeWindow(width, height);
        ASSERT_NE(window_, nullptr);
        dc_ = GetDC(window_);
        // Asking for stereo does not fail where there is no stereo visual: the choice falls back
        // to the plain format. The same helper therefore serves both kinds of test.
        const PIXELFORMATDESCRIPTOR request = Request(kWindowFlags | PFD_STEREO);
        // The window needs its pixel format before a context can be created for it.
        ASSERT_TRUE(SetPixelFormat(dc_, ChoosePixelFormat(dc_, &request), &request));
        context_ = wglCreateContext(dc_);
        ASSERT_NE(context_, nullptr) << GetLastError();
    }
    void Close() {
        // The context is released and deleted first, while the window and its device context still
        // exist.
        wglMakeCurrent(nullptr, nullptr);
        EXPECT_TRUE(wglDeleteContext(context_));
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
    }
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC context_ = nullptr;
};

// Clears whichever buffer glDrawBuffer last selected, so the selection has to come before the
// call.
void ClearTo(float red, float green, float blue) {
    glClearColor(red, green, blue, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

} // namespace

TEST_F(OpenGLPixelFormat, StereoIsGrantedOnlyWhereTheDriverHasAStereoVisual) {
    for (int stereoVisual : {0, 1}) {
        HostSetOpenGLStereoVisual(stereoVisual);
        const PIXELFORMATDESCRIPTOR stereo = Request(kWindowFlags | PFD_STEREO);
        const int chosen = ChoosePixelFormat(dc_, &stereo);
        ASSERT_GT(chosen, 0);
        PIXELFORMATDESCRIPTOR described{};
        // The return value is the number of formats and not just success: 1 without a stereo
        // visual, 2 with one.
        EXPECT_EQ(DescribePixelFormat(dc_, chosen, sizeof described, &described), 1 + stereoVisual);
        EXPECT_EQ(DescribePixelFormat(dc_, 0, 0, nullptr), 1 + stereoVisual) << "the count";
        EXPECT_EQ((described.dwFlags & PFD_STEREO) != 0, stereoVisual == 1);
        EXPECT_EQ(described.dwFlags & kWindowFlags, kWindowFlags);
        EXPECT_EQ(described.nSize, sizeof described);
        EXPECT_EQ(described.iPixelType, PFD_TYPE_RGBA);
        EXPECT_EQ(described.cColorBits, 32);

        // Asked for without stereo, or not minding it, the plain format.
        const PIXELFORMATDESCRIPTOR plain = Request(kWindowFlags);
        const PIXELFORMATDESCRIPTOR dontCare = Request(kWindowFlags | PFD_STEREO_DONTCARE);
        ASSERT_GT(ChoosePixelFormat(dc_, &plain), 0);
        DescribePixelFormat(dc_, ChoosePixelFormat(dc_, &plain), sizeof described, &described);
        EXPECT_EQ(described.dwFlags & PFD_STEREO, 0u);
        // Holds on both passes: even where a stereo format exists, a caller that does not mind
        // gets the plain one.
        EXPECT_EQ(ChoosePixelFormat(dc_, &dontCare), ChoosePixelFormat(dc_, &plain));
    }
    // What no format gives.
    PIXELFORMATDESCRIPTOR bitmap = Request(PFD_DRAW_TO_BITMAP | PFD_SUPPORT_OPENGL);
    EXPECT_EQ(ChoosePixelFormat(dc_, &bitmap), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    PIXELFORMATDESCRIPTOR indexed = Request(kWindowFlags);
    indexed.iPixelType = PFD_TYPE_COLORINDEX;
    EXPECT_EQ(ChoosePixelFormat(dc_, &indexed), 0);
    PIXELFORMATDESCRIPTOR unsized = Request(kWindowFlags);
    // A descriptor with no size is a bad parameter, which gives a different error from a format
    // that cannot be met.
    unsized.nSize = 0;
    EXPECT_EQ(ChoosePixelFormat(dc_, &unsized), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    PIXELFORMATDESCRIPTOR out{};
    // The loop ended with the stereo visual on, so formats 1 and 2 exist and 3 is the first number
    // out of range.
    EXPECT_EQ(DescribePixelFormat(dc_, 3, sizeof out, &out), 0);
    // A size one byte short of the structure is refused.
    EXPECT_EQ(DescribePixelFormat(dc_, 1, sizeof out - 1, &out), 0);
}

TEST_F(OpenGLPixelFormat, AWindowTakesItsPixelFormatOnce) {
    // With the stereo visual on, format 2 exists. Its refusal below is therefore due to the window
    // already having a format, not to a bad number.
    HostSetOpenGLStereoVisual(1);
    EXPECT_EQ(GetPixelFormat(dc_), 0);
    EXPECT_FALSE(SetPixelFormat(dc_, 3, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    EXPECT_TRUE(SetPixelFormat(dc_, 1, nullptr));
    EXPECT_TRUE(SetPixelFormat(dc_, 1, nullptr)) << "the same one again";
    EXPECT_FALSE(SetPixelFormat(dc_, 2, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    // Another context of the same window sees it.
    HDC other = GetDC(window_);
    // The format belongs to the window, so a device context obtained later reports it too.
    EXPECT_EQ(GetPixelFormat(other), 1);
    ReleaseDC(window_, other);

    // Only windows take pixel formats here.
    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(SetPixelFormat(memory, 1, nullptr));
    EXPECT_EQ(wglCreateContext(memory), nullptr);
    DeleteDC(memory);
}

TEST_F(OpenGLPixelFormat, WithoutOpenGLContextsFailAndCallsDoNothing) {
    EXPECT_EQ(wglCreateContext(dc_), nullptr) << "no pixel format yet";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    ASSERT_TRUE(SetPixelFormat(dc_, 1, nullptr));
    // The missing format is reported before the missing display, so this error shows only once a
    // format is set.
    EXPECT_EQ(wglCreateContext(dc_), nullptr) << "no display: no OpenGL";
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_FALSE(wglMakeCurrent(dc_, reinterpret_cast<HGLRC>(std::uintptr_t{0x1234})));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(wglSwapLayerBuffers(dc_, WGL_SWAP_MAIN_PLANE)) << "nothing drawn there";
    // With no context current the call has no effect and leaves no error behind.
    glDrawBuffer(GL_BACK_RIGHT);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    // 7 is neither GL_TRUE nor GL_FALSE, so finding it unchanged proves that nothing was written.
    GLboolean value = 7;
    glGetBooleanv(GL_STEREO, &value);
    EXPECT_EQ(value, 7);
}

TEST_F(OpenGLGui, SwapShowsTheBackBufferInTheWindow) {
    // An ASSERT inside Open only leaves Open. This wrapper ends the test as well, instead of
    // letting it go on without a context.
    ASSERT_NO_FATAL_FAILURE(Open(48, 32));
    ASSERT_TRUE(wglMakeCurrent(dc_, context_));
    EXPECT_EQ(wglGetCurrentContext(), context_);

    // No stereo visual under Mesa: the right buffer is refused and the back one stays.
    GLboolean stereo = GL_TRUE;
    glGetBooleanv(GL_STEREO, &stereo);
    EXPECT_EQ(stereo, GL_FALSE);
    glDrawBuffer(GL_BACK);
    ClearTo(1, 0, 0);
    glDrawBuffer(GL_BACK_RIGHT);
    EXPECT_EQ(glGetError(), GL_INVALID_OPERATION);
    // Reading the error clears it, so the second read finds none.
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    // The refused selection left GL_BACK in place, so this green replaces the red. Red on the
    // screen would mean that the clear had gone elsewhere.
    ClearTo(0, 1, 0);
    ASSERT_TRUE(wglSwapLayerBuffers(dc_, WGL_SWAP_MAIN_PLANE));
    // The two points are opposite corners of the 48 by 32 client area, so a partly filled window
    // is caught.
    EXPECT_EQ(SettledWrongPoints(window_, {{{0, 0}, 0x00FF00}, {{47, 31}, 0x00FF00}}), 0);

    // Released, the context is made current for the moment to present what it drew.
    ClearTo(0, 0, 1);
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    ASSERT_TRUE(wglSwapLayerBuffers(dc_, WGL_SWAP_MAIN_PLANE));
    EXPECT_EQ(SettledWrongPoints(window_, {{{0, 0}, 0x0000FF}, {{47, 31}, 0x0000FF}}), 0);

    // A larger window gets a larger back buffer when the context is next made current.
    ASSERT_TRUE(MoveWindow(window_, 120, 90, 64, 40, TRUE));
    // Made current again after the resize, because that is when the back buffer takes the new
    // size.
    ASSERT_TRUE(wglMakeCurrent(dc_, context_));
    glViewport(0, 0, 64, 40);
    ClearTo(1, 1, 0);
    ASSERT_TRUE(wglSwapLayerBuffers(dc_, WGL_SWAP_MAIN_PLANE));
    // The point (63, 39) lies outside the old 48 by 32 area, so it can only be yellow if the
    // buffer grew.
    EXPECT_EQ(SettledWrongPoints(window_, {{{0, 0}, 0xFFFF00}, {{63, 39}, 0xFFFF00}}), 0);
    Close();
}

TEST_F(OpenGLGui, AContextIsCurrentOnOneThreadAtATime) {
    ASSERT_NO_FATAL_FAILURE(Open(32, 24));
    ASSERT_TRUE(wglMakeCurrent(dc_, context_));
    // The errors are copied inside the thread, since the last error of one thread cannot be read
    // from another.
    DWORD busyMake = 0, busyDelete = 0;
    BOOL made = TRUE, deleted = TRUE;
    std::thread([&] {
        made = wglMakeCurrent(dc_, context_);
        busyMake = GetLastError();
        deleted = wglDeleteContext(context_);
        busyDelete = GetLastError();
    }).join();
    EXPECT_FALSE(made);
    EXPECT_EQ(busyMake, ERROR_BUSY);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(busyDelete, ERROR_BUSY);

    // Released here, another thread draws with it; a thread that ends lets it go.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    std::thread([&] {
        made = wglMakeCurrent(dc_, context_);
        // The thread ends without releasing the context. The swap and the later calls on the main
        // thread show that its end was enough to free it.
        ClearTo(1, 0, 1);
    }).join();
    EXPECT_TRUE(made);
    ASSERT_TRUE(wglSwapLayerBuffers(dc_, WGL_SWAP_MAIN_PLANE));
    EXPECT_EQ(SettledWrongPoints(window_, {{{5, 5}, 0xFF00FF}}), 0);

    // Another pixel format's window cannot take it.
    HostSetOpenGLStereoVisual(1);
    HWND stereoWindow = MakeWindow(16, 16);
    HDC stereoDC = GetDC(stereoWindow);
    // The context was created for the format that Open chose without a stereo visual, so a window
    // with format 2 does not match it.
    ASSERT_TRUE(SetPixelFormat(stereoDC, 2, nullptr));
    EXPECT_FALSE(wglMakeCurrent(stereoDC, context_));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PIXEL_FORMAT);
    ReleaseDC(stereoWindow, stereoDC);
    DestroyWindow(stereoWindow);
    Close();
}

TEST_F(OpenGLGui, StereoFormatsKeepBothEyesAndShowTheLeft) {
    // Comes before Open, so that its stereo request is granted this time.
    HostSetOpenGLStereoVisual(1);
    ASSERT_NO_FATAL_FAILURE(Open(16, 8));
    PIXELFORMATDESCRIPTOR described{};
    DescribePixelFormat(dc_, GetPixelFormat(dc_), sizeof described, &described);
    ASSERT_NE(described.dwFlags & PFD_STEREO, 0u);
    ASSERT_TRUE(wglMakeCurrent(dc_, context_));
    GLboolean stereo = GL_FALSE;
    glGetBooleanv(GL_STEREO, &stereo);
    EXPECT_EQ(stereo, GL_TRUE);

    glDrawBuffer(GL_BACK);
    // GL_BACK addresses both eyes, so both start black. The right one is then cleared to red and
    // the left one to blue, which shows that each can be drawn on its own.
    ClearTo(0, 0, 0);
    glDrawBuffer(GL_BACK_RIGHT);
    ClearTo(1, 0, 0);
    glDrawBuffer(GL_BACK_LEFT);
    ClearTo(0, 0, 1);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    std::vector<DWORD> right(16 * 8), left(16 * 8);
    ASSERT_TRUE(HostReadOpenGLBuffer(GL_BACK_RIGHT, right.data(), 16, 8));
    ASSERT_TRUE(HostReadOpenGLBuffer(GL_BACK_LEFT, left.data(), 16, 8));
    // The mask drops the top byte and leaves red, green and blue, in that order from the high end.
    EXPECT_EQ(right[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(left[0] & 0xFFFFFF, 0x0000FFu);
    ASSERT_TRUE(wglSwapLayerBuffers(dc_, WGL_SWAP_MAIN_PLANE));
    // Blue is the left eye's colour. Red here would mean that the right buffer was shown.
    EXPECT_EQ(SettledWrongPoints(window_, {{{3, 3}, 0x0000FF}}), 0);
    Close();
}
