// Layered windows: the window's content is a 32-bit picture with alpha handed over whole,
// shown through an ARGB visual so that what lies under the window shows through.
#include "Window.h"

#include "../gdi/GdiObject.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace host {

namespace {

// Copies a caller's 32-bit picture into a window's surface as premultiplied ARGB pixels, and tells
// whether the display can show such windows. Availability depends on the xcb platform and on a
// 32-bit true-colour visual, looked for once on the first screen through a separate connection.
// UpdateLayeredWindow checks its input, moves and sizes the window, and only then fetches the
// target surface, converts each pixel with LayeredPixel and reports the changed area.
// HostReadNativeWindow goes the other way and copies out what the GUI grabbed.
bool ProbeAlphaVisual() {
    xcb_connection_t* connection = xcb_connect(std::getenv("DISPLAY"), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        constexpr std::uint8_t kAlphaDepth = 32;
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !found;
             xcb_depth_next(&depths)) {
            if (depths.data->depth != kAlphaDepth)
                continue;
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals))
                found = found || visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR;
        }
    }
    // Needed on the failure path too: xcb_connect returns an object even when connecting failed,
    // and it must still be released.
    xcb_disconnect(connection);
    return found;
}

// The display the process was started with keeps its visuals.
bool DisplayHasAlphaVisual() {
    // The static keeps the first answer, so later calls open no further connection.
    static const bool found = ProbeAlphaVisual();
    return found;
}

// Premultiplied 0xAARRGGBB of a source pixel, scaled by the constant alpha; a colour never
// passes its alpha, as premultiplied colours cannot.
std::uint32_t LayeredPixel(std::uint32_t source, BYTE constantAlpha, bool sourceAlpha) {
    const auto scale = [constantAlpha](std::uint32_t channel) {
        // Adding 127 rounds to the nearest value; a constant alpha of 255 leaves a channel
        // unchanged.
        return (channel * constantAlpha + 127) / 255;
    };
    // Without source alpha the top byte is ignored and the result's alpha equals the constant
    // alpha.
    const std::uint32_t alpha = scale(sourceAlpha ? source >> 24 : 0xFF);
    std::uint32_t out = alpha << 24;
    // For 0x80FF4000 with source alpha and constant 255, alpha is 0x80, so red 0xFF is cut to 0x80
    // while green 0x40 stays, giving 0x80804000.
    for (int shift = 0; shift < 24; shift += 8)
        out |= std::min(scale((source >> shift) & 0xFF), alpha) << shift;
    return out;
}

bool IsLayered(HWND handle) {
    return WithWindow(handle, false,
                      [](Window& window) { return (window.exStyle & WS_EX_LAYERED) != 0; });
}

} // namespace

} // namespace host

using namespace host;

BOOL HostLayeredWindowsAvailable() {
    if (gui::Started())
        return gui::PlatformName() == "xcb" && DisplayHasAlphaVisual();
    // Before the GUI starts, the platform is judged from the environment. Comparing three
    // characters also accepts a value such as "xcb:" with options after it; an unset variable
    // leaves the answer to the display.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::strncmp(platform, "xcb", 3) != 0)
        return FALSE;
    // Testing DISPLAY first keeps a failed probe from being remembered when the variable is not
    // set.
    return std::getenv("DISPLAY") && DisplayHasAlphaVisual();
}

BOOL UpdateLayeredWindow(HWND handle, HDC destination, POINT* position, SIZE* size, HDC source,
                         POINT* sourcePoint, COLORREF, BLENDFUNCTION* blend, DWORD flags) {
    std::shared_ptr<DeviceContext> context = source ? FindDeviceContext(source) : nullptr;
    Surface from;
    // The call needs a size, a 32-bit source surface and a window with WS_EX_LAYERED. It takes
    // neither a destination context nor a colour key, and ULW_ALPHA needs a blend.
    if (destination || !size || !context || !context->GetSurface(from) || from.bitCount != 32 ||
        (flags & ULW_COLORKEY) || ((flags & ULW_ALPHA) && !blend) || !IsLayered(handle)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Without a position the window stays where it is, and the zeros passed below are ignored.
    const UINT keep = SWP_NOZORDER | SWP_NOACTIVATE | (position ? 0 : SWP_NOMOVE);
    if (!SetWindowPos(handle, nullptr, position ? position->x : 0, position ? position->y : 0,
                      size->cx, size->cy, keep))
        return FALSE;
    const BLENDFUNCTION opaque{AC_SRC_OVER, 0, 255, 0};
    const BLENDFUNCTION& how = (flags & ULW_ALPHA) ? *blend : opaque;
    const bool alpha = (flags & ULW_ALPHA) && (how.AlphaFormat & AC_SRC_ALPHA);
    const POINT at = sourcePoint ? *sourcePoint : POINT{0, 0};
    // Fetched after SetWindowPos, so that the surface is looked up once the new size has been set.
    HDC window = GetDC(handle);
    std::shared_ptr<DeviceContext> target = window ? FindDeviceContext(window) : nullptr;
    Surface to;
    if (!target || !target->GetSurface(to)) {
        ReleaseDC(handle, window);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const LONG width = std::min<LONG>(size->cx, to.width);
    const LONG height = std::min<LONG>(size->cy, to.height);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            const LONG sx = at.x + x, sy = at.y + y;
            // Window pixels with no source pixel behind them start from 0: transparent with source
            // alpha, black at the constant alpha without it.
            std::uint32_t pixel = 0;
            if (sx >= 0 && sy >= 0 && sx < from.width && sy < from.height)
                std::memcpy(&pixel, from.top + sy * from.stride + 4 * sx, 4);
            const std::uint32_t shown = LayeredPixel(pixel, how.SourceConstantAlpha, alpha);
            std::memcpy(to.top + y * to.stride + 4 * x, &shown, 4);
        }
    target->SurfaceChanged(RECT{0, 0, width, height});
    ReleaseDC(handle, window);
    return TRUE;
}

// Copies the top left part of the grabbed picture, and fails if the picture is smaller than asked
// for.
BOOL HostReadNativeWindow(HWND handle, DWORD* pixels, int width, int height) {
    std::vector<std::uint32_t> grabbed;
    int grabbedWidth = 0, grabbedHeight = 0;
    // GrabWindow fills in the grabbed size, so the comparisons with it must come after that call
    // in the chain.
    if (!pixels || width <= 0 || height <= 0 || !gui::Started() ||
        !gui::GrabWindow(handle, grabbed, grabbedWidth, grabbedHeight) || width > grabbedWidth ||
        height > grabbedHeight)
        return FALSE;
    // Rows are packed by width in the output but lie grabbedWidth apart in the grab: for 100 out
    // of 120 pixels, row 2 goes from index 240 to index 200.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + static_cast<std::size_t>(y) * width,
                    grabbed.data() + static_cast<std::size_t>(y) * grabbedWidth,
                    static_cast<std::size_t>(width) * 4);
    return TRUE;
}
