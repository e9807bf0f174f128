/*
 * Draws a progress bar by assembling a frame and a completely filled bar from end and middle
 * tiles, then copying as much of the bar as the position calls for over the frame.
 * CreateProgressBar chooses the tile count and has ComposeParts build both pictures once;
 * UpdateBarImage then combines them into the sprite's own image. Changes of range or position keep
 * the position between 0 and the range, rebuild that image and ask for a redraw. Until the
 * pictures exist, UpdateBarImage does nothing, while the values are still stored.
 */
#include "sprite/EProgressBarSprite.h"

#include "runtime/EDescription.h"
#include "sprite/SkinPaint.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t kBarFormat = 0x4000001;
constexpr std::uint32_t kBarBits = 32;

// Extents along and across the bar.
std::int32_t Along(const DAVImageInfo* image, bool horizontal) {
    return horizontal ? image->Width : image->Height;
}
std::int32_t Across(const DAVImageInfo* image, bool horizontal) {
    return horizontal ? image->Height : image->Width;
}

// left, count tiles of way, right, one after another along the bar.
void DrawRun(DAVImageInfo* target, DAVImageInfo* left, DAVImageInfo* way, DAVImageInfo* right,
             std::int32_t count, bool horizontal) {
    SkinCanvas canvas(target);
    // Running offset along the bar: with a left part of 5 and three tiles of 10, the tiles start
    // at 5, 15 and 25 and the right part at 35.
    std::int32_t at = 0;
    auto place = [&](DAVImageInfo* image) {
        canvas.Draw(image, horizontal ? at : 0, horizontal ? 0 : at);
        at += Along(image, horizontal);
    };
    place(left);
    for (std::int32_t i = 0; i < count; ++i)
        place(way);
    place(right);
}

} // namespace

QORRESULT EProgressBarSprite::CreateProgressBar(const EProgressBarStyle& style) {
    if (!style.FrameLeft || !style.FrameRight || !style.FrameWay || !style.BarLeft ||
        !style.BarRight || !style.BarWay)
        return QOR_FAILURE;
    horizontal_ = style.Horizontal;
    barX_ = style.BarX;
    barY_ = style.BarY;
    const bool across = horizontal_ != 0;
    const std::int32_t way = Along(style.FrameWay, across);
    // The frame tile's length is the divisor below, so zero has to be refused before the count is
    // worked out.
    if (way <= 0 || Along(style.BarWay, across) <= 0)
        return QOR_FAILURE;
    const std::int64_t wanted = across ? style.Width : style.Height;
    // Only whole tiles fit, and at least one is used: a width of 205 with ends of 10 and tiles of
    // 20 gives 185 / 20 = 9. The 64-bit subtraction cannot overflow.
    const std::int32_t count = ClampedLength(std::max<std::int64_t>(
        1, (wanted - Along(style.FrameLeft, across) - Along(style.FrameRight, across)) / way));
    if (!ComposeParts(style, count))
        return QOR_FAILURE;
    // Set directly, not through the setters, so creating the bar again also drops an earlier range
    // and position.
    range_ = ProgressDefaultRange;
    position_ = 0;
    UpdateBarImage();
    return QOR_SUCCESS;
}

bool EProgressBarSprite::ComposeParts(const EProgressBarStyle& style, std::int32_t count) {
    const bool h = horizontal_ != 0;
    // The length comes from the tiles and not from the style: 9 tiles of 20 with ends of 10 make
    // 200, even if 205 was asked for.
    const std::int32_t frameAlong =
        ClampedLength(std::int64_t{Along(style.FrameLeft, h)} +
                      std::int64_t{count} * Along(style.FrameWay, h) + Along(style.FrameRight, h));
    const std::int32_t frameWidth = h ? frameAlong : style.Width;
    const std::int32_t frameHeight = h ? style.Height : frameAlong;
    firstCap_ = Along(style.BarLeft, h);
    lastCap_ = Along(style.BarRight, h);
    // The sprite's own image has the frame's size, so UpdateBarImage can draw the frame at 0, 0
    // and cover it.
    if (!CreateImage(kBarFormat, frameWidth, frameHeight, kBarBits, 0))
        return false;
    EnableBackColor(false);
    if (!frame_.CreateImage(kBarFormat, frameWidth, frameHeight, kBarBits, 0))
        return false;
    // The bar repeats its tile as often as the frame does, but its own tile and end sizes decide
    // its length.
    const std::int32_t barAlong = ClampedLength(
        std::int64_t{firstCap_} + std::int64_t{count} * Along(style.BarWay, h) + lastCap_);
    // The three bar parts may differ in thickness; the largest decides, so none is cut off.
    const std::int32_t barAcross =
        std::max({Across(style.BarLeft, h), Across(style.BarWay, h), Across(style.BarRight, h)});
    if (!bar_.CreateImage(kBarFormat, h ? barAlong : barAcross, h ? barAcross : barAlong, kBarBits,
                          0))
        return false;
    DrawRun(frame_.GetImageInfo(), style.FrameLeft, style.FrameWay, style.FrameRight, count, h);
    DrawRun(bar_.GetImageInfo(), style.BarLeft, style.BarWay, style.BarRight, count, h);
    return true;
}

void EProgressBarSprite::UpdateBarImage() {
    DAVImageInfo* own = GetImageInfo();
    DAVImageInfo* frame = frame_.GetImageInfo();
    DAVImageInfo* bar = bar_.GetImageInfo();
    if (!own || !frame || !bar)
        return;
    SkinCanvas canvas(own);
    // The frame goes in first because the bar is drawn over it; at position 0 or range 0 it is all
    // that shows.
    canvas.Draw(frame, 0, 0);
    if (position_ <= 0 || range_ <= 0)
        return;
    // A full bar is drawn whole, which is the only case where the last end piece appears in a
    // horizontal bar.
    if (position_ >= range_) {
        canvas.Draw(bar, barX_, barY_, PaintAlpha);
        return;
    }
    const bool h = horizontal_ != 0;
    const std::int64_t middle = std::int64_t{Along(bar, h)} - firstCap_ - lastCap_;
    // Position moves only the middle part, and the first cap is added in full: a bar of 110 with
    // caps of 5 has a middle of 100, so 30 of 100 gives 35. The product is taken in 64 bits to
    // avoid overflow.
    const auto filled = std::int32_t(std::int64_t{position_} * middle / range_ + firstCap_);
    if (h) {
        const RECT part{0, 0, filled, bar->Height - 1};
        canvas.Draw(bar, barX_, barY_, PaintAlpha, &part);
        return;
    }
    // A vertical bar fills from the bottom.
    const std::int32_t top = bar->Height - filled;
    const RECT part{0, top, bar->Width - 1, bar->Height - 1};
    canvas.Draw(bar, barX_, barY_ + top, PaintAlpha, &part);
}

void EProgressBarSprite::SetRangeValue(std::int32_t range) {
    // A negative range becomes 0, which also keeps the bounds of the clamp in SetPosValue in
    // order.
    range = std::max(range, 0);
    if (range == range_)
        return;
    range_ = range;
    // Lowering the range pulls the position along: 80 of 100 becomes 50 of 50, a full bar.
    position_ = std::min(position_, range_);
    UpdateBarImage();
    UpdateRect(nullptr);
}

void EProgressBarSprite::SetPosValue(std::int32_t position) {
    position = std::clamp(position, 0, range_);
    if (position == position_)
        return;
    position_ = position;
    UpdateBarImage();
    UpdateRect(nullptr);
}

QORRESULT EProgressBarSprite::LoadCommandElement(EDescription* element, std::intptr_t parameter) {
    if (EDescription* bar = element->GetContentWith(0, u"bar")) {
        // The range has to come first, since the position is clamped to it: with the default range
        // of 100, a position of 150 meant for a range of 200 would be cut to 100.
        SetRangeValue(bar->GetAttrInteger(u"range", 0));
        SetPosValue(bar->GetAttrInteger(u"pos", 0));
    }
    return ESpriteInterface::LoadCommandElement(element, parameter);
}
