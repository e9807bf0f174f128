// Dropped files: the window under the drop that takes them hears WM_DROPFILES.
#include "Window.h"

#include "../shell/DropHandles.h"

namespace host {

namespace {

// Right and bottom edges are outside, so adjoining rectangles never both claim a point and an
// empty one claims none.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace

// Accepts any window of a tree and starts from its top-level one, which is returned even if the
// point lies outside it. The caller holds UserLock.
std::shared_ptr<Window> DeepestWindowAtLocked(HWND top, POINT screen) {
    auto at = FindWindowLocked(top);
    while (at && at->parent)
        at = FindWindowLocked(at->parent);
    if (!at)
        return nullptr;
    // The deepest visible window under the point; later children lie above earlier ones.
    for (bool deeper = true; deeper;) {
        deeper = false;
        // A child's rectangle is relative to its parent's client area: with the origin at 104,127,
        // a child at 10,10 begins at 114,137 on the screen.
        const POINT origin = ClientOriginLocked(*at);
        for (auto it = at->children.rbegin(); it != at->children.rend(); ++it) {
            auto child = FindWindowLocked(*it);
            if (!child || !child->visible)
                continue;
            const RECT r = child->rect;
            if (Contains(RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x,
                              r.bottom + origin.y},
                         screen)) {
                at = child;
                deeper = true;
                break;
            }
        }
    }
    return at;
}

namespace {

// The window under the point may not take files itself, so the nearest ancestor that does is
// chosen.
std::shared_ptr<Window> TargetLocked(HWND top, POINT screen) {
    auto at = DeepestWindowAtLocked(top, screen);
    for (; at; at = FindWindowLocked(at->parent))
        if (at->exStyle & WS_EX_ACCEPTFILES)
            break;
    // A disabled window (under a modal box) takes nothing.
    for (auto each = at; each; each = FindWindowLocked(each->parent))
        if (!each->enabled)
            return nullptr;
    return at;
}

} // namespace

HWND DropTargetAt(HWND top, POINT screen) {
    std::lock_guard guard(UserLock());
    auto target = TargetLocked(top, screen);
    return target ? target->handle : nullptr;
}

void PlatformDrop(HWND top, POINT screen, const std::vector<std::string>& paths) {
    HWND target = nullptr;
    POINT point{};
    bool inClient = false;
    {
        std::lock_guard guard(UserLock());
        auto window = TargetLocked(top, screen);
        if (!window)
            return;
        target = window->handle;
        const POINT origin = ClientOriginLocked(*window);
        point = POINT{screen.x - origin.x, screen.y - origin.y};
        // The client rectangle starts at 0,0, so it is tested with the converted point; a drop on
        // the frame gives false.
        inClient = Contains(ClientRectLocked(*window), point);
    }
    HDROP drop = NewDropHandle(paths, point, inClient);
    // A posted handle belongs to the receiver, which releases it; only a failed post leaves it to
    // be freed here.
    if (!PostMessageA(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0))
        FreeDropHandle(drop);
}

} // namespace host

BOOL HostDropFiles(HWND window, POINT point, const char* const* paths, UINT count) {
    // ClientToScreen also converts `point` in place, and that screen position is what is injected
    // below.
    if ((!paths && count) || !ClientToScreen(window, &point) || !host::gui::Started())
        return FALSE;
    HWND top = window;
    while (HWND parent = GetParent(top))
        top = parent;
    std::vector<std::string> list;
    for (UINT i = 0; i < count; ++i)
        list.emplace_back(paths[i] ? paths[i] : "");
    return host::gui::InjectDrop(top, point, list);
}
