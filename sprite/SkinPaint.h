// Composing skin images into a control's own images with the painter.
#pragma once

#include "image/DAVImageInfo.h"
#include "paint/PainterContext.h"

#include <algorithm>
#include <cstdint>
#include <limits>

// A length a skin asked for, kept to what an image size can hold.
inline std::int32_t ClampedLength(std::int64_t length) {
    return std::int32_t(
        std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::int32_t>::max()));
}

// A painter drawing into the whole of one image; Ready() is false when it could not.
class SkinCanvas {
public:
    explicit SkinCanvas(DAVImageInfo* target);
    ~SkinCanvas();
    SkinCanvas(const SkinCanvas&) = delete;
    SkinCanvas& operator=(const SkinCanvas&) = delete;

    bool Ready() const { return ready_; }
    PainterContext* Painter() const { return painter_; }
    // The source (or its inclusive rectangle) with its top-left pixel at (x, y); null
    // sources draw nothing.
    void Draw(DAVImageInfo* source, std::int32_t x, std::int32_t y, std::uint32_t flags = 0,
              const RECT* sourceRect = nullptr);

private:
    PainterContext* painter_ = nullptr;
    bool ready_ = false;
};
