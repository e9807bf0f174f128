// The scroll bar's mouse, wheel and arrow buttons.
#include "sprite/EScrollBarSprite.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

constexpr const char16_t* kDefaultCursor = u"IDC_FOCUS";

// A text without a buffer is viewed as an empty literal, so the ID comparisons in NotifyCommand
// never start from a null pointer.
std::u16string_view View(const EWideString& text) {
    return {text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength()};
}

// A step that may pass the ends is clamped later; here it must not wrap.
std::int32_t StepFrom(std::int32_t position, std::int64_t step) {
    // The 64-bit step widens the sum: 2147483647 plus a step of 10 stays at 2147483647 instead of
    // turning negative.
    return std::int32_t(std::clamp<std::int64_t>(position + step, INT32_MIN, INT32_MAX));
}

} // namespace

bool EScrollBarSprite::Contains(ESprite& sprite, POINT point) {
    RECT bounds{};
    sprite.GetRectangle(&bounds);
    return point.x >= bounds.left && point.x <= bounds.right && point.y >= bounds.top &&
           point.y <= bounds.bottom;
}

void EScrollBarSprite::Report(std::int32_t code) {
    // The qualified call skips this class's own NotifyCommand and goes straight to the parent
    // interface, with the bar as sender.
    ESpriteInterface::NotifyCommand(this, code, position_);
}

bool EScrollBarSprite::IsHitSprite(std::int32_t x, std::int32_t y) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image)
        return false;
    const POINT at = PointToImage(x, y);
    if (at.x < 0 || at.y < 0 || at.x >= image->Width || at.y >= image->Height)
        return false;
    // The arrows apply their own hit test, the track and thumb only their rectangles; a point on
    // the bar's image outside all four misses.
    return up_.IsHitSprite(at.x, at.y) || down_.IsHitSprite(at.x, at.y) || Contains(track_, at) ||
           Contains(thumb_, at);
}

bool EScrollBarSprite::OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    const POINT at = PointToImage(x, y);
    // A drag comes before everything else and ignores where the pointer is, so the thumb follows
    // even when the pointer strays off the bar.
    if (thumbState_ == ScrollThumbDragged) {
        // Taking off the grip offset gives the thumb's start: grabbed 6 into the thumb, a pointer
        // at 60 puts the start at 54.
        const std::int32_t along = AlongBar(at) - dragOffset_;
        // Clamped first: a drag past the end changes nothing once the end is reached.
        const std::int32_t position = std::clamp(IsHorizontal() ? PointToPos(along, thumbBase_.y)
                                                                : PointToPos(thumbBase_.x, along),
                                                 0, range_);
        if (position != position_) {
            SetScrollPosValue(position);
            Report(ScrollNotifyDrag);
        }
        return true;
    }
    ESpriteInterface::OnMouseMove(keys, x, y);
    if (range_ <= 0 || !IsEnabled())
        return true;
    // Tested before the track, so that a point within both rectangles lights the thumb as well as
    // the track.
    if (Contains(thumb_, at)) {
        thumbState_ = ScrollThumbHot;
        ShowThumb(ScrollStateFocus);
        trackHot_ = 1;
        track_.AttachImage(trackImages_[ScrollStateFocus].GetImageInfo());
        return true;
    }
    if (Contains(track_, at)) {
        trackHot_ = 1;
        track_.AttachImage(trackImages_[ScrollStateFocus].GetImageInfo());
    }
    thumbState_ = ScrollThumbNormal;
    ShowThumb(ScrollStateNormal);
    return true;
}

bool EScrollBarSprite::OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    ESpriteInterface::OnMouseLeave(keys, x, y);
    trackHot_ = 0;
    thumbState_ = ScrollThumbNormal;
    SetScrollRangeValue(range_);
    return true;
}

bool EScrollBarSprite::OnSetCursor(std::int32_t, std::int32_t) {
    return SetCursorShape(cursor_.GetLength() ? cursor_.GetBuffer() : kDefaultCursor) ==
           QOR_SUCCESS;
}

bool EScrollBarSprite::OnMouseWheel(std::uint32_t, std::int32_t delta, std::int32_t, std::int32_t) {
    // The host passes the wheel delta as an unsigned 16-bit value.
    const auto turns = std::int16_t(std::uint16_t(delta));
    // Multiplied in 64 bits before dividing, which truncates toward zero. A turn too small for one
    // position gives 0, moves and reports nothing, and its remainder is not kept.
    const std::int32_t step = std::int32_t(std::int64_t{turns} * lineStep_ / ScrollWheelUnit);
    if (step != 0) {
        // Negated: a positive turn lowers the position.
        SetScrollPosValue(StepFrom(position_, -std::int64_t{step}));
        Report(ScrollNotifyWheel);
    }
    return true;
}

bool EScrollBarSprite::OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    if (ESpriteInterface::OnLButtonDown(keys, x, y) || range_ <= 0 || !IsEnabled())
        return true;
    const POINT at = PointToImage(x, y);
    if (Contains(thumb_, at)) {
        // Where along the thumb it was grabbed; OnMouseMove subtracts this, so the thumb does not
        // jump to the pointer when the drag starts.
        dragOffset_ = AlongBar(at) - AlongBar(thumb_.GetPosition());
        thumbState_ = ScrollThumbDragged;
        ShowThumb(ScrollStateTracking);
        // Null means the bar itself holds the capture: a capturing child is cancelled and the
        // parents are told to route to this bar.
        SetCapture(nullptr);
        return true;
    }
    const DAVImageInfo* thumb = thumbImages_[0].GetImageInfo();
    if (Contains(track_, at) && thumb) {
        // Centres the thumb on the press: with a thumb 20 long, a press at 90 aims its start at
        // 80.
        const std::int32_t half = (IsHorizontal() ? thumb->Width : thumb->Height) / 2;
        SetScrollPosValue(IsHorizontal() ? PointToPos(at.x - half, at.y)
                                         : PointToPos(at.x, at.y - half));
        Report(ScrollNotifyJump);
    }
    return true;
}

bool EScrollBarSprite::OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    ESpriteInterface::OnLButtonUp(keys, x, y);
    if (thumbState_ != ScrollThumbDragged)
        return true;
    // The state must leave Dragged before ReleaseCapture, which can come back down the chain into
    // CancelCapture; that would otherwise set the thumb to normal and lose the hot state.
    thumbState_ = Contains(thumb_, PointToImage(x, y)) ? ScrollThumbHot : ScrollThumbNormal;
    Report(ScrollNotifyDragEnd);
    ShowThumb(thumbState_ == ScrollThumbHot ? ScrollStateFocus : ScrollStateNormal);
    ReleaseCapture(nullptr);
    return true;
}

// Ends a drag whose capture was taken away. The position stays where the last move put it, and no
// ScrollNotifyDragEnd is sent from here.
void EScrollBarSprite::CancelCapture() {
    if (thumbState_ != ScrollThumbDragged)
        return;
    thumbState_ = ScrollThumbNormal;
    if (range_ > 0)
        ShowThumb(ScrollStateNormal);
}

QORRESULT EScrollBarSprite::NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                                          std::int32_t parameter) {
    if (!sender || sender == this)
        return ESpriteInterface::NotifyCommand(sender, code, parameter);
    // Commands from children stop here: the two arrow IDs become a step and a ScrollNotifyArrow
    // from the bar, and other IDs are dropped with success.
    const std::u16string_view id = View(sender->GetSpriteID());
    if (id == u"ID_PREV")
        SetScrollPosValue(StepFrom(position_, -std::int64_t{lineStep_}));
    else if (id == u"ID_NEXT")
        SetScrollPosValue(StepFrom(position_, lineStep_));
    else
        return QOR_SUCCESS;
    Report(ScrollNotifyArrow);
    return QOR_SUCCESS;
}
