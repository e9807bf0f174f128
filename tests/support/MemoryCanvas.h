// A memory device context with a DIB section selected, read and written in picture
// coordinates (row 0 at the top) whichever way its rows are stored.
#pragma once

#include "host/gdi.h"

#include <cstdint>
#include <vector>

namespace kmwtest {

class MemoryCanvas {
public:
    MemoryCanvas(LONG width, LONG height, WORD bits = 32, bool bottomUp = false,
                 const std::vector<RGBQUAD>& colours = {});
    ~MemoryCanvas();
    MemoryCanvas(const MemoryCanvas&) = delete;
    MemoryCanvas& operator=(const MemoryCanvas&) = delete;

    HDC dc() const { return dc_; }
    std::uint8_t* Row(LONG y) const { return bits_ + stride_ * (bottomUp_ ? height_ - 1 - y : y); }
    // 32-bit canvases only.
    std::uint32_t& At(LONG x, LONG y) const { return reinterpret_cast<std::uint32_t*>(Row(y))[x]; }

private:
    LONG height_;
    bool bottomUp_;
    LONG stride_;
    HBITMAP bitmap_ = nullptr;
    HDC dc_ = nullptr;
    std::uint8_t* bits_ = nullptr;
};

// 0x00RRGGBB of each pixel of a screen rectangle, row by row, read through the screen's
// device context.
std::vector<std::uint32_t> ReadScreen(int x, int y, int width, int height);
// The same of a window's client area as its backing holds it (null: the screen).
std::vector<std::uint32_t> ReadWindow(HWND window, int x, int y, int width, int height);

} // namespace kmwtest
