// Monitors and modes from the X server's RandR extension, on a connection of our own (xcb
// reports a refused request as that request's error, never through a process-wide handler).
#include "Monitors.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace host::display {

namespace {

// Reads the connected monitors and their modes from the X server and switches a controller to
// another mode. Both entry points go through Connection(), which keeps one connection for the
// process and opens it on demand. SetRandRMode works from the controller and mode ids that an
// earlier QueryRandR stored in Monitor and Mode. When a mode needs a larger screen,
// g_originalScreen remembers the size before, and a further QueryRandR after the change tells
// whether that size will do again.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
// xcb hands replies over as malloc'd memory that the caller frees. A failed request gives null,
// which becomes an empty Reply that tests false.
template <class T> Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

// Callers hold the display lock.
xcb_connection_t* g_connection = nullptr;

// Reuses the shared connection until xcb marks it broken, then drops it and connects again in the
// same call. On failure nothing is stored, so the next call starts over. The result stays owned
// here and callers must not disconnect it.
xcb_connection_t* Connection() {
    if (g_connection && xcb_connection_has_error(g_connection)) {
        xcb_disconnect(g_connection);
        g_connection = nullptr;
    }
    if (!g_connection) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return nullptr;
        xcb_connection_t* connection = xcb_connect(display, nullptr);
        // xcb_connect does not return null on failure, so the error state has to be asked for, and
        // even a failed connection must go through xcb_disconnect.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return nullptr;
        }
        auto version = Own(xcb_randr_query_version_reply(
            connection, xcb_randr_query_version(connection, 1, 3), nullptr));
        // RandR 1.3 brought the current-resources and primary-output requests used below, so 1.2
        // is turned away.
        if (!version || (version->major_version == 1 && version->minor_version < 3)) {
            xcb_disconnect(connection);
            return nullptr;
        }
        g_connection = connection;
    }
    return g_connection;
}

// The screen data belongs to the connection and goes with it. Its sizes are those of the moment of
// connecting, which is why SetRandRMode asks for the root's geometry instead.
xcb_screen_t* Screen(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

// Dot clock over dots per frame, rounded to nearest by adding half the divisor: 25175000 over 800
// x 525 is 59.94 and gives 60, where plain division would give 59. Widening first keeps the
// product out of int, and zero totals give 0.
DWORD RefreshOf(const xcb_randr_mode_info_t& mode) {
    const std::uint64_t dots = std::uint64_t(mode.htotal) * mode.vtotal;
    return dots ? static_cast<DWORD>((mode.dot_clock + dots / 2) / dots) : 0;
}

// Only quarter turns count, because a half turn leaves width and height as they are.
bool Rotated(std::uint16_t rotation) {
    return rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
}

// The screen's size before a mode change grew it.
std::optional<std::pair<std::uint16_t, std::uint16_t>> g_originalScreen;

bool SetScreenSize(xcb_connection_t* connection, xcb_window_t root, std::uint16_t width,
                   std::uint16_t height) {
    const xcb_screen_t* screen = Screen(connection);
    // Scales the physical size with the pixels so that the dots per inch stay the same: with a
    // base of 1920 pixels on 508 mm, 2560 pixels give 677 mm.
    const auto millimetres = [](std::uint16_t pixels, std::uint16_t basePixels,
                                std::uint16_t baseMillimetres) {
        return static_cast<std::uint32_t>(
            basePixels ? std::uint64_t(pixels) * baseMillimetres / basePixels : pixels);
    };
    const xcb_void_cookie_t cookie = xcb_randr_set_screen_size_checked(
        connection, root, width, height,
        millimetres(width, screen->width_in_pixels, screen->width_in_millimeters),
        millimetres(height, screen->height_in_pixels, screen->height_in_millimeters));
    // Waits for the server's verdict on the checked request; null means it was accepted.
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return error == nullptr;
}

} // namespace

// Yields one entry for each connected output that a controller is driving. The list is left
// untouched if the server cannot be asked, but is cleared before the outputs are read, so false
// can also come with an empty list.
bool QueryRandR(std::vector<Monitor>& monitors) {
    xcb_connection_t* connection = Connection();
    if (!connection)
        return false;
    const xcb_screen_t* screen = Screen(connection);
    const xcb_window_t root = screen->root;
    auto resources = Own(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources)
        return false;
    auto primary = Own(xcb_randr_get_output_primary_reply(
        connection, xcb_randr_get_output_primary(connection, root), nullptr));
    // Depth 24 and above is reported as 32 bits per pixel; a lower depth such as 16 is passed on
    // unchanged.
    const DWORD bits = screen->root_depth >= 24 ? 32 : screen->root_depth;
    // These arrays lie inside the reply, so resources must outlive their use.
    const xcb_randr_mode_info_t* modeInfos =
        xcb_randr_get_screen_resources_current_modes(resources.get());
    const int modeInfoCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());

    monitors.clear();
    for (int i = 0; i < outputCount; ++i) {
        auto output = Own(xcb_randr_get_output_info_reply(
            connection,
            xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp),
            nullptr));
        if (!output || output->connection != XCB_RANDR_CONNECTION_CONNECTED || !output->crtc)
            continue;
        auto crtc = Own(xcb_randr_get_crtc_info_reply(
            connection,
            xcb_randr_get_crtc_info(connection, output->crtc, resources->config_timestamp),
            nullptr));
        if (!crtc || !crtc->mode)
            continue;
        Monitor monitor;
        // Numbered by monitors accepted so far, so skipped outputs leave no gap: if the second of
        // three is unplugged, the third becomes DISPLAY2.
        monitor.device = "\\\\.\\DISPLAY" + std::to_string(monitors.size() + 1);
        monitor.area = RECT{crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height};
        monitor.primary = primary && primary->output == outputs[i];
        monitor.crtc = output->crtc;
        const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(output.get());
        const int count = xcb_randr_get_output_info_modes_length(output.get());
        for (int m = 0; m < count; ++m) {
            const xcb_randr_mode_info_t* info = std::find_if(
                modeInfos, modeInfos + modeInfoCount,
                [&](const xcb_randr_mode_info_t& each) { return each.id == modes[m]; });
            if (info == modeInfos + modeInfoCount)
                continue;
            const Mode mode{info->width, info->height, bits, RefreshOf(*info), info->id};
            // Modes that look alike after rounding are merged and the first one's id is kept:
            // 59.94 and 60 Hz at the same size become one entry.
            auto same =
                std::find_if(monitor.modes.begin(), monitor.modes.end(), [&](const Mode& e) {
                    return e.width == mode.width && e.height == mode.height &&
                           e.frequency == mode.frequency;
                });
            if (same == monitor.modes.end()) {
                monitor.modes.push_back(mode);
                // push_back may move the vector's storage, so the iterator is taken anew before
                // the index is computed from it.
                same = monitor.modes.end() - 1;
            }
            // Compares the server's id, not the kept entry's, so a merged duplicate in use still
            // marks the entry that stands for it.
            if (info->id == crtc->mode)
                monitor.current = static_cast<int>(same - monitor.modes.begin());
        }
        if (monitor.current < 0) {
            // A mode of the controller that its output does not list.
            monitor.modes.push_back(Mode{crtc->width, crtc->height, bits, 0, crtc->mode});
            monitor.current = static_cast<int>(monitor.modes.size()) - 1;
        }
        monitors.push_back(std::move(monitor));
    }
    // Also covers a primary output that was skipped above, so a list that is not empty has a
    // primary monitor.
    if (!monitors.empty() &&
        std::none_of(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; }))
        monitors.front().primary = true;
    return !monitors.empty();
}

// Changes only the mode: position, rotation and outputs are read back from the controller and sent
// again as they were.
bool SetRandRMode(const Monitor& monitor, const Mode& mode) {
    xcb_connection_t* connection = Connection();
    if (!connection)
        return false;
    const xcb_window_t root = Screen(connection)->root;
    auto resources = Own(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    auto geometry =
        Own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
    if (!resources || !geometry)
        return false;
    auto crtc = Own(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, monitor.crtc, resources->config_timestamp),
        nullptr));
    if (!crtc)
        return false;
    const bool rotated = Rotated(crtc->rotation);
    // A quarter turn swaps the sides: a 1280 x 1024 mode on a rotated controller at x 1920 reaches
    // 1920 + 1024 = 2944.
    const int right = crtc->x + static_cast<int>(rotated ? mode.height : mode.width);
    const int bottom = crtc->y + static_cast<int>(rotated ? mode.width : mode.height);
    // The screen must hold the controller's new area before the controller takes it.
    if (right > geometry->width || bottom > geometry->height) {
        // Saved on the first growth only, so a second one does not replace the original size with
        // an already enlarged one.
        if (!g_originalScreen)
            g_originalScreen = std::make_pair(geometry->width, geometry->height);
        // Takes the larger value on each axis, so growing one side does not shrink the other.
        if (!SetScreenSize(connection, root, std::max<std::uint16_t>(right, geometry->width),
                           std::max<std::uint16_t>(bottom, geometry->height)))
            return false;
    }
    auto result = Own(xcb_randr_set_crtc_config_reply(
        connection,
        xcb_randr_set_crtc_config(
            connection, monitor.crtc, XCB_CURRENT_TIME, resources->config_timestamp, crtc->x,
            crtc->y, mode.id, crtc->rotation, xcb_randr_get_crtc_info_outputs_length(crtc.get()),
            xcb_randr_get_crtc_info_outputs(crtc.get())),
        nullptr));
    // The server can answer and still decline, so both a missing reply and the status are checked.
    if (!result || result->status != XCB_RANDR_SET_CONFIG_SUCCESS)
        return false;
    // Back to the original screen once every controller fits in it again.
    if (g_originalScreen) {
        // Queried afresh because the monitor passed in still holds its area from before the
        // change. The saved size is forgotten only once the server accepts it; otherwise the next
        // successful mode change tries again.
        std::vector<Monitor> now;
        if (QueryRandR(now) &&
            std::all_of(now.begin(), now.end(),
                        [](const Monitor& m) {
                            return m.area.right <= g_originalScreen->first &&
                                   m.area.bottom <= g_originalScreen->second;
                        }) &&
            SetScreenSize(connection, root, g_originalScreen->first, g_originalScreen->second))
            g_originalScreen.reset();
    }
    return true;
}

} // namespace host::display
