#include "sprite/EStaticFrameSprite.h"

#include "sprite/SkinPaint.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t kAlphaFormat = 0x4000001;
constexpr std::uint32_t kPlainFormat = 1;
constexpr std::uint32_t kAlphaBit = 0x4000000;
constexpr std::uint32_t kFrameBits = 32;

std::int32_t WidthOf(const DAVImageInfo* image) {
    return image ? image->Width : 0;
}
std::int32_t HeightOf(const DAVImageInfo* image) {
    return image ? image->Height : 0;
}

// Panes that fit between the borders; none when the borders leave no room.
std::int32_t PaneCount(std::int32_t size, std::int32_t borders, std::int32_t pane) {
    return std::int32_t(std::max<std::int64_t>(0, (std::int64_t{size} - borders) / pane));
}

} // namespace

QORRESULT EStaticFrameSprite::CreateFrame(const EFrameStyle& style, std::int32_t width,
                                          std::int32_t height) {
    for (int i = 0; i < FramePartCount; ++i) {
        parts_[i] = nullptr;
        copies_[i].DeleteImage();
        if (style.Images[i])
            parts_[i] = copies_[i].CreateImageLike(style.Images[i], 0);
    }
    return ComposeFrame(width, height);
}

void EStaticFrameSprite::MeasureParts() {
    const DAVImageInfo* upperLeft = parts_[FrameUpperLeft];
    leftWidth_ = upperLeft ? upperLeft->Width : WidthOf(parts_[FrameLeft]);
    topHeight_ = upperLeft ? upperLeft->Height : HeightOf(parts_[FrameUpper]);
    const DAVImageInfo* underRight = parts_[FrameUnderRight];
    rightWidth_ = underRight ? underRight->Width : WidthOf(parts_[FrameRight]);
    bottomHeight_ = underRight ? underRight->Height : HeightOf(parts_[FrameUnder]);
    paneWidth_ = parts_[FramePane]->Width;
    paneHeight_ = parts_[FramePane]->Height;
}

QORRESULT EStaticFrameSprite::ComposeFrame(std::int32_t width, std::int32_t height) {
    if (!parts_[FramePane] || parts_[FramePane]->Width <= 0 || parts_[FramePane]->Height <= 0)
        return QOR_FAILURE;
    MeasureParts();
    horizontalCount_ = PaneCount(width, leftWidth_ + rightWidth_, paneWidth_);
    verticalCount_ = PaneCount(height, topHeight_ + bottomHeight_, paneHeight_);
    bool alpha = false;
    for (const DAVImageInfo* part : parts_)
        alpha = alpha || (part && (part->Format & kAlphaBit));
    const std::int32_t composedWidth = ClampedLength(
        std::int64_t{leftWidth_} + std::int64_t{horizontalCount_} * paneWidth_ + rightWidth_);
    const std::int32_t composedHeight = ClampedLength(
        std::int64_t{topHeight_} + std::int64_t{verticalCount_} * paneHeight_ + bottomHeight_);
    const std::uint32_t format = alpha ? kAlphaFormat : kPlainFormat;
    const DAVImageInfo* old = composed_.GetImageInfo();
    // A frame composed again at the same size and format reuses its image: a new one would
    // cost the page faults of a fresh buffer each time. What no part covers is cleared, as
    // a new image would be.
    const bool reuse = old && old->Width == composedWidth && old->Height == composedHeight &&
                       old->Format == format && old->BitsPerPixel == kFrameBits;
    if (old)
        AttachImage(nullptr); // an old buffer of another size goes next
    // A frame that cannot be made is a failure, not an empty frame.
    if (!reuse && !composed_.CreateImage(format, composedWidth, composedHeight, kFrameBits, 0))
        return QOR_FAILURE;
    if (reuse && !PartsCoverAll())
        FillImageBuffer(composed_.GetImageInfo(), 0);
    DrawParts(composed_.GetImageInfo());
    return AttachImage(composed_.GetImageInfo());
}

// Every cell of the grid gets a 32-bit part at least as large as the cell, so each pixel
// is drawn over.
bool EStaticFrameSprite::PartsCoverAll() const {
    const std::int32_t widths[3] = {leftWidth_, paneWidth_, rightWidth_};
    const std::int32_t heights[3] = {topHeight_, paneHeight_, bottomHeight_};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const DAVImageInfo* part = parts_[row * 3 + column];
            const bool empty = widths[column] == 0 || heights[row] == 0 ||
                               (row == 1 && verticalCount_ == 0) ||
                               (column == 1 && horizontalCount_ == 0);
            if (empty)
                continue;
            // Only a plain copy replaces every pixel: keyed parts leave their key pixels.
            if (!part || part->Width < widths[column] || part->Height < heights[row] ||
                part->BitsPerPixel != kFrameBits || (part->Format & ImageFlagKeyColor))
                return false;
        }
    return true;
}

void EStaticFrameSprite::DrawParts(DAVImageInfo* target) {
    SkinCanvas canvas(target);
    for (std::int32_t j = 0; j <= verticalCount_ + 1; ++j) {
        const int row = j == 0 ? 0 : (j <= verticalCount_ ? 3 : 6);
        const std::int32_t y = j == 0 ? 0 : topHeight_ + (j - 1) * paneHeight_;
        for (std::int32_t k = 0; k <= horizontalCount_ + 1; ++k) {
            const int column = k == 0 ? 0 : (k <= horizontalCount_ ? 1 : 2);
            const std::int32_t x = k == 0 ? 0 : leftWidth_ + (k - 1) * paneWidth_;
            canvas.Draw(parts_[row + column], x, y);
        }
    }
}
