// Docked windows: a host with an owner host keeps its window beside the owner's, placed
// again whenever the owner's window moves or changes size.
#include "sprite/EWindowSpriteInterface.h"

namespace {

// The frame of a window around its client area: left, top, right, bottom widths.
RECT FrameInsetsOf(HWND window) {
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return RECT{origin.x - outer.left, origin.y - outer.top,
                outer.right - (origin.x + client.right), outer.bottom - (origin.y + client.bottom)};
}

// The owner's area to dock against, in screen coordinates.
RECT OwnerArea(HWND owner, std::uint32_t layout) {
    RECT area{};
    if (layout & SpriteLayoutWindowRect) {
        GetWindowRect(owner, &area);
        return area;
    }
    GetClientRect(owner, &area);
    POINT origin{0, 0};
    ClientToScreen(owner, &origin);
    return RECT{origin.x, origin.y, origin.x + area.right, origin.y + area.bottom};
}

// Aligns a length along a side of `room`: start, centre, far end or stretched (the other
// length following in proportion).
void AlignAlong(std::uint32_t layout, LONG room, LONG* along, LONG* across, LONG* offset) {
    switch (layout & SpriteLayoutAlignMask) {
    case SpriteLayoutCentre:
        *offset += (room - *along) / 2;
        break;
    case SpriteLayoutFar:
        *offset += room - *along;
        break;
    case SpriteLayoutStretch:
        if (*along > 0)
            *across = static_cast<LONG>(std::int64_t(*across) * room / *along);
        *along = room;
        break;
    default:
        break;
    }
}

// One side of the owner window, seen along it (the owner's area and the own window's inset
// at its start) and across it (the owner window's edges and the own frame's insets).
struct SideAxes {
    LONG areaStart;
    LONG areaLength;
    LONG startInset;
    LONG ownerBefore;
    LONG ownerAfter;
    LONG insetBefore;
    LONG insetAfter;
};

// Places a window of `along` x `across` before or after the owner window on that side.
void PlaceBeside(const SideAxes& axes, bool before, LONG offset, std::uint32_t layout, LONG* along,
                 LONG* across, LONG* alongPosition, LONG* acrossPosition) {
    *alongPosition = axes.areaStart + offset;
    AlignAlong(layout, axes.areaLength, along, across, alongPosition);
    if (!(layout & SpriteLayoutWindowRect))
        *alongPosition -= axes.startInset;
    *acrossPosition =
        before ? axes.ownerBefore - *across - axes.insetAfter - axes.insetBefore : axes.ownerAfter;
}

} // namespace

void EWindowSpriteInterface::AddDockedWindow(HWND window) {
    Lock();
    if (docked_.Find(window) < 0)
        docked_.Add(window);
    Unlock();
}

void EWindowSpriteInterface::RemoveDockedWindow(HWND window) {
    Lock();
    if (const int index = docked_.Find(window); index >= 0)
        docked_.RemoveAt(static_cast<unsigned>(index));
    Unlock();
}

void EWindowSpriteInterface::NotifyDockedWindows() {
    const HWND own = WindowHandle();
    Lock();
    for (unsigned i = docked_.GetCount(); i-- > 0;) {
        const HWND docked = static_cast<HWND>(docked_.GetAt(i));
        if (IsWindow(docked))
            PostMessageA(docked, WM_SPRITEHOST_LAYOUT, 0, reinterpret_cast<LPARAM>(own));
        else
            docked_.RemoveAt(i);
    }
    Unlock();
}

void EWindowSpriteInterface::SetWindowLayout(std::uint32_t mode, std::int32_t x, std::int32_t y) {
    const HWND window = WindowHandle();
    auto* owner = static_cast<EWindowSpriteInterface*>(GetOwnerHost());
    if (!owner) {
        if (window)
            SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        return;
    }
    layoutMode_ = mode;
    layoutPosition_ = POINT{x, y};
    if ((mode & SpriteLayoutModeMask) == SpriteLayoutNone) {
        owner->RemoveDockedWindow(window);
        return;
    }
    owner->AddDockedWindow(window);
    UpdateWindowLayout(owner->WindowHandle());
}

void EWindowSpriteInterface::UpdateWindowLayout(HWND owner) {
    const HWND window = WindowHandle();
    if (!window || !owner)
        return;
    const std::uint32_t mode = layoutMode_ & SpriteLayoutModeMask;
    if (mode == SpriteLayoutNone) {
        SetWindowPos(window, nullptr, layoutPosition_.x, layoutPosition_.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER);
        return;
    }
    PlaceDocked(owner, mode);
}

void EWindowSpriteInterface::PlaceDocked(HWND owner, std::uint32_t mode) {
    const HWND window = WindowHandle();
    const RECT area = OwnerArea(owner, layoutMode_);
    const RECT insets = FrameInsetsOf(window);
    RECT ownerWindow{};
    GetWindowRect(owner, &ownerWindow);
    const DAVImageInfo* image = GetImageInfo();
    LONG w = image ? image->Width : 0, h = image ? image->Height : 0;
    POINT at{layoutPosition_.x, layoutPosition_.y};
    if (mode == SpriteLayoutInside) {
        RECT client{};
        GetClientRect(window, &client);
        at = POINT{area.left + at.x, area.top + at.y};
        w = client.right;
        h = client.bottom;
    } else if (mode == SpriteLayoutLeft || mode == SpriteLayoutRight) {
        const SideAxes axes{area.top,         area.bottom - area.top, insets.top,
                            ownerWindow.left, ownerWindow.right,      insets.left,
                            insets.right};
        PlaceBeside(axes, mode == SpriteLayoutLeft, layoutPosition_.y, layoutMode_, &h, &w, &at.y,
                    &at.x);
    } else if (mode == SpriteLayoutAbove || mode == SpriteLayoutBelow) {
        const SideAxes axes{area.left,       area.right - area.left, insets.left,
                            ownerWindow.top, ownerWindow.bottom,     insets.top,
                            insets.bottom};
        PlaceBeside(axes, mode == SpriteLayoutAbove, layoutPosition_.x, layoutMode_, &w, &h, &at.x,
                    &at.y);
    }
    SIZE size{w + insets.left + insets.right, h + insets.top + insets.bottom};
    displayMode_.FitWindowPosition(&at, &size);
    SetWindowPos(window, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER);
}
