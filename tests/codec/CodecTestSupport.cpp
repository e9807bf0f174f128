/*
 * Lays an image out inside one larger byte vector and describes it with a DAVImageInfo that points
 * into that vector. Both constructors set up the storage and the dimensions first and then call
 * Place(), which derives the pixel pointer and the signed pitch. Filling, reading and checking all
 * step through the rows by these two values, so the same loops serve both row directions.
 */
#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace codectest {

namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr int kMargin = 32;

} // namespace

// The 16 spare bytes cover the rounding in Place(), which moves the start up by at most 15. With
// width 5, 24 bits and slack 5, a row has 15 bytes and the pitch is 20.
Frame::Frame(int width, int height, int bits, bool bottomUp, int offset, int slack)
    : rowBytes_(width * (bits / 8)), pitch_(rowBytes_ + slack), offset_(offset),
      bottomUp_(bottomUp),
      memory_(static_cast<std::size_t>(pitch_) * height + 2 * kMargin + 16, kGuard) {
    info_.InfoSize = DAVImageViewInfoSize;
    info_.Format = ImageKindRGB;
    info_.Width = width;
    info_.Height = height;
    info_.BitsPerPixel = static_cast<std::uint32_t>(bits);
    Place();
}

Frame::Frame(const Frame& other)
    : rowBytes_(other.rowBytes_), pitch_(other.pitch_), offset_(other.offset_),
      bottomUp_(other.bottomUp_), memory_(other.memory_), info_(other.info_) {
    // Until this call the copied info still points into the other frame's memory.
    Place();
}

void Frame::Place() {
    auto address = reinterpret_cast<std::uintptr_t>(memory_.data()) + kMargin;
    address = (address + 15) / 16 * 16 + offset_;
    auto* first = reinterpret_cast<std::uint8_t*>(address);
    const int rows = info_.Height;
    // Row 0 is the top row: in a bottom-up frame it lies last in memory, and the negative pitch
    // walks back towards the start.
    info_.Pixels = bottomUp_ ? first + static_cast<std::ptrdiff_t>(rows - 1) * pitch_ : first;
    info_.Pitch = bottomUp_ ? -pitch_ : pitch_;
    info_.ImageSize = info_.Pitch * rows;
}

std::uint8_t* Frame::Pixel(int x, int y) {
    return info_.Pixels + static_cast<std::ptrdiff_t>(y) * info_.Pitch +
           x * (rowBytes_ / info_.Width);
}

std::vector<std::uint8_t> Frame::Bytes() const {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < info_.Height; ++y) {
        const std::uint8_t* row = info_.Pixels + static_cast<std::ptrdiff_t>(y) * info_.Pitch;
        bytes.insert(bytes.end(), row, row + rowBytes_);
    }
    return bytes;
}

// Expects rows packed without slack, top row first, at least rowBytes_ * Height bytes in all.
void Frame::SetBytes(const std::vector<std::uint8_t>& bytes) {
    for (int y = 0; y < info_.Height; ++y)
        std::memcpy(info_.Pixels + static_cast<std::ptrdiff_t>(y) * info_.Pitch,
                    bytes.data() + static_cast<std::size_t>(y) * rowBytes_, rowBytes_);
}

void Frame::Randomize(std::mt19937& random) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes_) * info_.Height);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    SetBytes(bytes);
}

void Frame::Fill(std::uint8_t value) {
    SetBytes(std::vector<std::uint8_t>(static_cast<std::size_t>(rowBytes_) * info_.Height, value));
}

bool Frame::GuardsIntact() const {
    std::vector<bool> inside(memory_.size());
    for (int y = 0; y < info_.Height; ++y) {
        const std::uint8_t* row = info_.Pixels + static_cast<std::ptrdiff_t>(y) * info_.Pitch;
        // The slack after each row stays unmarked, so it is checked like the margins.
        const std::size_t start = row - memory_.data();
        for (int i = 0; i < rowBytes_; ++i)
            inside[start + i] = true;
    }
    for (std::size_t i = 0; i < memory_.size(); ++i)
        if (!inside[i] && memory_[i] != kGuard)
            return false;
    return true;
}

} // namespace codectest
