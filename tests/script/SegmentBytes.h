// The bytes of an image's segment Buffers as vectors, for tests that fill and compare them.
#pragma once

#include "script/runtime/values/ZUNBuffer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace scripttest {

inline std::vector<std::uint8_t> BytesOf(const ZUNBuffer& buffer) {
    if (!buffer.data)
        return {};
    return {buffer.data, buffer.data + std::max(buffer.size, 0)};
}

// The Buffer holds exactly these bytes at base address 0.
inline void SetBytes(ZUNBuffer& buffer, const std::vector<std::uint8_t>& bytes) {
    buffer.Free();
    buffer.baseAddress = 0;
    if (!bytes.empty())
        buffer.Append(bytes.data(), std::uint32_t(bytes.size()));
}

} // namespace scripttest
