// Searches of UTF-16 text four units at a time: the four are compared as one 64-bit word,
// and only a word that holds a hit is looked at unit by unit. Text lines are mostly plain,
// so a search usually passes a line in a few steps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace unitsearch {

constexpr std::uint64_t kLanes = 0x0001000100010001u;
constexpr std::uint64_t kLaneTops = 0x8000800080008000u;

inline std::uint64_t LoadFour(const char16_t* at) {
    std::uint64_t units = 0;
    std::memcpy(&units, at, sizeof units);
    return units;
}

// Nonzero exactly when some lane holds a unit below `limit` (1 to 0x8000): a lane's borrow
// reaches its top bit only from a unit below the limit, and a lane whose own top bit is set
// is masked out.
inline std::uint64_t AnyLaneBelow(std::uint64_t units, char16_t limit) {
    return (units - kLanes * limit) & ~units & kLaneTops;
}

// The first `unit` in [at, end), else end.
inline const char16_t* FindUnit(const char16_t* at, const char16_t* end, char16_t unit) {
    const std::uint64_t pattern = kLanes * unit;
    for (; end - at >= 4; at += 4)
        if (AnyLaneBelow(LoadFour(at) ^ pattern, 1))
            break;
    for (; at < end; ++at)
        if (*at == unit)
            return at;
    return end;
}

// The first CR or LF in [at, end), else end.
inline const char16_t* FindLineEnd(const char16_t* at, const char16_t* end) {
    for (;;) {
        for (; end - at >= 4; at += 4)
            if (AnyLaneBelow(LoadFour(at), u'\r' + 1))
                break;
        // The block that holds a low unit, or the last units.
        for (const char16_t* const stop = at + std::min<std::ptrdiff_t>(4, end - at); at < stop;
             ++at)
            if (*at == u'\r' || *at == u'\n')
                return at;
        if (at == end)
            return end;
    }
}

} // namespace unitsearch
