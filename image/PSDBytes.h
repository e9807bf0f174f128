// Big-endian numbers of Photoshop files.
#pragma once

#include <cstdint>

namespace PSD {

// Built from single bytes, so p needs no alignment and the host's byte order plays no part: 0x01
// 0x2C gives 300.
inline std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
    // Each byte is widened first, since a promoted int shifted by 24 could reach the sign bit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::int32_t GetI32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(GetU32(p));
}
// Returns the position after the value, so that calls can be chained.
inline std::uint8_t* PutU16(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
    return p + 2;
}
inline std::uint8_t* PutU32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
    return p + 4;
}

} // namespace PSD
