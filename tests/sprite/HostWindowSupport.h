// What the window sprite host's tests share: the class of their windows and the screen
// they show.
#pragma once

#include "SpriteTestSupport.h"
#include "display/EWindow.h"
#include "image/DAVImageInfo.h"
#include "sprite/EWindowSpriteInterface.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace spritetest {

// The wrapped window class the host tests make their windows of, registered once.
inline const char* HostWindowClass() {
    static const char* const name = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "SpriteHostWindow";
        EWindow::RegisterClass(&windowClass);
        return "SpriteHostWindow";
    }();
    return name;
}

// A shown, active window of the client size at the screen point with the host in it, given
// time to paint; null when it cannot be made.
inline std::unique_ptr<EWindow> ShowHostWindow(EWindowSpriteInterface* host, POINT at, int width,
                                               int height) {
    auto window = std::make_unique<EWindow>(host);
    if (window->CreateWindow(HostWindowClass(), "", WS_POPUP | WS_VISIBLE, 0, at.x, at.y, width,
                             height, nullptr, nullptr, nullptr) != QOR_SUCCESS)
        return nullptr;
    SetForegroundWindow(window->GetWindowHandle());
    kmwtest::PumpMessages(300);
    return window;
}

// An image's pixels as the screen reads them: 0x00RRGGBB, rows from the top.
inline std::vector<std::uint32_t> PixelsOf(const DAVImageInfo* image) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < image->Height; ++y)
        for (int x = 0; x < image->Width; ++x)
            pixels.push_back(GetImagePixel(image, x, y) & 0xFFFFFF);
    return pixels;
}

// The screen under the window's client area once it shows `expected` (or two seconds went).
inline std::vector<std::uint32_t> SettledScreen(HWND window, int width, int height,
                                                const std::vector<std::uint32_t>& expected) {
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::vector<std::uint32_t> screen;
    for (int tries = 0; tries < 100; ++tries) {
        kmwtest::PumpMessages(20);
        screen = kmwtest::ReadScreen(origin.x, origin.y, width, height);
        if (screen == expected)
            break;
    }
    return screen;
}

// A left click at a client point of the window, with time for each step to arrive.
inline void ClickAt(HWND window, POINT client) {
    ClientToScreen(window, &client);
    SetCursorPos(client.x, client.y);
    kmwtest::PumpMessages(100);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    kmwtest::PumpMessages(100);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    kmwtest::PumpMessages(150);
}

// A window sprite host on a background colour, and the window Open shows it in; skipped
// where there is no display. `Base` is the fixture the suite otherwise is.
template <class Base> class BasicHostWindowTest : public Base {
protected:
    explicit BasicHostWindowTest(std::uint32_t background) : background_(background) {}
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        Base::SetUp();
        host = std::make_unique<EWindowSpriteInterface>();
        host->SetBackColor(0xFF000000 | background_, true);
    }
    void TearDown() override {
        if (window && window->GetWindowHandle())
            window->DestroyWindow();
        window.reset();
        host.reset();
        kmwtest::PumpMessages(20);
        Base::TearDown();
    }
    // A shown window of the client size with the host in it, active and painted.
    void Open(POINT at, int width, int height) {
        window = ShowHostWindow(host.get(), at, width, height);
        ASSERT_NE(window, nullptr);
    }
    HWND Handle() const { return window->GetWindowHandle(); }

    std::unique_ptr<EWindowSpriteInterface> host;
    std::unique_ptr<EWindow> window;

private:
    std::uint32_t background_;
};

class HostWindowTest : public BasicHostWindowTest<SpriteTest> {
protected:
    explicit HostWindowTest(std::uint32_t background) : BasicHostWindowTest(background) {}
};

} // namespace spritetest
