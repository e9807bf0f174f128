// Rectangles of sprite trees: inclusive {left, top, right, bottom} in the parent's pixels.
// The one type every sprite, the server's invalid list and its dynamic bounds share.
#pragma once

#include <cstdint>

#include "host/gdi.h"

#include <algorithm>

constexpr RECT EmptySpriteRect{0, 0, -1, -1};

inline bool IsEmptySpriteRect(const RECT& r) {
    return r.right < r.left || r.bottom < r.top;
}

// True when `outer` holds every pixel of `inner`.
inline bool SpriteRectContains(const RECT& outer, const RECT& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

// The smallest rectangle holding both; an empty one adds nothing.
inline RECT UnionSpriteRect(const RECT& a, const RECT& b) {
    if (IsEmptySpriteRect(a))
        return b;
    if (IsEmptySpriteRect(b))
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// The common part; empty (right < left or bottom < top) when they do not meet.
inline RECT IntersectSpriteRect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// The edges wrap at 32 bits rather than overflow on extreme positions.
inline RECT OffsetSpriteRect(const RECT& r, LONG dx, LONG dy) {
    const auto add = [](LONG a, LONG b) {
        return LONG(std::int32_t(std::uint32_t(a) + std::uint32_t(b)));
    };
    return RECT{add(r.left, dx), add(r.top, dy), add(r.right, dx), add(r.bottom, dy)};
}
