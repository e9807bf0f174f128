// A colour pair: a multiplier and an offset, each three 8-bit channels in memory order and
// a fourth byte. A model joint's colour attribute and the renderer's per-vertex colours.
#pragma once

#include <cstdint>

struct Y3DColor {
    std::uint32_t rgbMul;
    std::uint32_t rgbAdd;
};

static_assert(sizeof(Y3DColor) == 8);
