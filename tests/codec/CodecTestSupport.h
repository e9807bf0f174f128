// Frames with guard bytes around their rows, and random buffers, for the codec kernel tests.
#pragma once

#include "codec/DAVImageRecord.h"

#include <cstdint>
#include <random>
#include <vector>

namespace codectest {

// The offsets a buffer starts at past 16-byte alignment, in elements.
inline const std::vector<int>& Offsets() {
    static const std::vector<int> offsets = {0, 1, 2, 3};
    return offsets;
}
// Lengths around the widths of the fast paths.
inline const std::vector<int>& AwkwardLengths() {
    static const std::vector<int> lengths = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 101};
    return lengths;
}

// A frame whose rows lie `slack` bytes apart beyond their width, `offset` bytes past an
// alignment, top-down or bottom-up. Every byte outside the rows holds a guard value.
class Frame {
public:
    Frame(int width, int height, int bits, bool bottomUp = false, int offset = 0, int slack = 5);
    Frame(const Frame& other);
    Frame& operator=(const Frame&) = delete;

    DAVImageInfo* Info() { return &info_; }
    const DAVImageInfo* Info() const { return &info_; }
    std::uint8_t* Pixel(int x, int y);
    // The bytes of every row, top row first.
    std::vector<std::uint8_t> Bytes() const;
    void SetBytes(const std::vector<std::uint8_t>& bytes);
    void Randomize(std::mt19937& random);
    void Fill(std::uint8_t value);
    bool GuardsIntact() const;

private:
    void Place();
    int rowBytes_, pitch_, offset_;
    bool bottomUp_;
    std::vector<std::uint8_t> memory_;
    DAVImageInfo info_{};
};

} // namespace codectest
