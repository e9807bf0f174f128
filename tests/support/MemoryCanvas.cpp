#include "support/MemoryCanvas.h"

namespace kmwtest {

MemoryCanvas::MemoryCanvas(LONG width, LONG height, WORD bits, bool bottomUp,
                           const std::vector<RGBQUAD>& colours)
    : height_(height), bottomUp_(bottomUp), stride_((width * bits + 31) / 32 * 4) {
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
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

MemoryCanvas::~MemoryCanvas() {
    DeleteDC(dc_);
    DeleteObject(bitmap_);
}

} // namespace kmwtest
