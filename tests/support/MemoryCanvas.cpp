/*
 * Gives tests a DIB section with a device context to draw into and memory to read back, and uses
 * one to copy screen or window pixels into a vector.
 */
#include "support/MemoryCanvas.h"

#include "host/user.h"

#include <gtest/gtest.h>

namespace kmwtest {

// Rows are padded to 4 bytes: 3 pixels of 24 bits make (72 + 31) / 32 * 4 = 12 bytes, not 9.
MemoryCanvas::MemoryCanvas(LONG width, LONG height, WORD bits, bool bottomUp,
                           const std::vector<RGBQUAD>& colours)
    : height_(height), bottomUp_(bottomUp), stride_((width * bits + 31) / 32 * 4) {
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    // A negative height stores the top row first.
    info.header = {sizeof(BITMAPINFOHEADER),
                   width,
                   bottomUp ? height : -height,
                   1,
                   bits,
                   BI_RGB,
                   0,
                   0,
                   0,
                   0,
                   0};
    for (std::size_t i = 0; i < colours.size() && i < 256; ++i)
        info.colours[i] = colours[i];
    void* pixels = nullptr;
    bitmap_ = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                               &pixels, nullptr, 0);
    bits_ = static_cast<std::uint8_t*>(pixels);
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, bitmap_);
}

// The DC goes first, as a bitmap still selected into one cannot be deleted.
MemoryCanvas::~MemoryCanvas() {
    DeleteDC(dc_);
    DeleteObject(bitmap_);
}

std::vector<std::uint32_t> ReadScreen(int x, int y, int width, int height) {
    return ReadWindow(nullptr, x, y, width, height);
}

// A null window reads from the whole screen. Pixels come row by row from the top, so (column, row)
// is at row * width + column.
std::vector<std::uint32_t> ReadWindow(HWND window, int x, int y, int width, int height) {
    MemoryCanvas canvas(width, height);
    HDC source = GetDC(window);
    EXPECT_TRUE(BitBlt(canvas.dc(), 0, 0, width, height, source, x, y, SRCCOPY));
    ReleaseDC(window, source);
    std::vector<std::uint32_t> pixels;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(canvas.At(column, row) & 0xFFFFFF);
    return pixels;
}

} // namespace kmwtest
