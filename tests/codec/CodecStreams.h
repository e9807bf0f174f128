// Contexts over memory for the codec tests: an encoder that keeps what it writes and a
// decoder that reads a byte vector, optionally in short answers as a slow source gives.
#pragma once

#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAEncodeContext.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace codectest {

using Bytes = std::vector<std::uint8_t>;

class MemoryEncodeContext : public HKOMAEncodeContext {
public:
    using HKOMAEncodeContext::HKOMAEncodeContext;
    unsigned WriteNextData(const void* data, unsigned size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const unsigned taken = std::min(size, room);
        written.insert(written.end(), bytes, bytes + taken);
        room -= taken;
        return taken;
    }
    Bytes written;
    // Bytes the sink still takes.
    unsigned room = ~0u;
    using HKOMAEncodeContext::arithmetic_;
    using HKOMAEncodeContext::EncodeRange;
};

class MemoryDecodeContext : public HKOMADecodeContext {
public:
    explicit MemoryDecodeContext(Bytes input, unsigned bufferSize = HKOMA_BUFFER_SIZE)
        : HKOMADecodeContext(bufferSize), bytes(std::move(input)) {}
    // The decode-ahead thread reads through this class: it ends before the bytes go.
    ~MemoryDecodeContext() override { StopDecodeAhead(); }
    unsigned ReadNextData(void* buffer, unsigned size) override {
        const unsigned step = unsigned(std::min<std::size_t>(size, bytes.size() - at));
        if (step)
            std::memcpy(buffer, bytes.data() + at, step);
        at += step;
        return step;
    }
    Bytes bytes;
    std::size_t at = 0;
};

inline std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// "0110..." read MSB first from the bytes, `count` bits.
inline std::string BitsOf(const Bytes& bytes, std::size_t count) {
    std::string bits;
    for (std::size_t i = 0; i < count && i / 8 < bytes.size(); ++i)
        bits += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return bits;
}

} // namespace codectest
