// Little- and big-endian pieces of hand-made files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

// Appends to out in call order; each method returns the writer itself, so the pieces of a file
// chain into one expression.
struct ByteWriter {
    std::vector<std::uint8_t> out;

    ByteWriter& Byte(std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Byte keeps the low eight bits, so the shifts alone set the order: 0x1234 becomes 34 12 here
    // and 12 34 in Be16.
    ByteWriter& Le16(std::uint32_t v) { return Byte(v).Byte(v >> 8); }
    ByteWriter& Le32(std::uint32_t v) { return Le16(v).Le16(v >> 16); }
    ByteWriter& Be16(std::uint32_t v) { return Byte(v >> 8).Byte(v); }
    ByteWriter& Be32(std::uint32_t v) { return Be16(v >> 16).Be16(v); }
    ByteWriter& Text(const std::string& text) {
        out.insert(out.end(), text.begin(), text.end());
        return *this;
    }
    ByteWriter& Append(const std::vector<std::uint8_t>& bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return *this;
    }
};

} // namespace imagetest
