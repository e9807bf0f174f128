/*
 * Builds the scroll bar from a style and keeps its range, position, thumb and linked target in
 * agreement. CreateScrollBar makes the arrows and one track and thumb image per state, then works
 * out how far the thumb can travel. Changes of range and position pass through SetScrollRangeValue
 * and SetScrollPosValue, which move the thumb and hand the value on to the target. GetThumbRect
 * and PointToPos convert between positions and pixels over that same travel. The range has to be
 * set before the position, which is clamped to it.
 */
#include "sprite/EScrollBarSprite.h"

#include "runtime/EDescription.h"
#include "sprite/SkinPaint.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::uint32_t kBarFormat = 0x4000001;
constexpr std::uint32_t kBarBits = 32;
constexpr std::int32_t kTrackPriority = 17;
constexpr std::int32_t kThumbPriority = 16;
constexpr const char16_t* kPrevID = u"ID_PREV";
constexpr const char16_t* kNextID = u"ID_NEXT";

// One state's track: the tile repeated along the track length, the last one clipped.
void TileTrack(DAVImage& track, DAVImageInfo* tile, const EScrollBarStyle& style) {
    const bool h = style.Horizontal != 0;
    const std::int32_t length = style.TrackLength;
    // Without a tile the track still gets an image, as thick as the bar itself.
    if (!tile) {
        const std::int32_t across = h ? style.Height : style.Width;
        track.CreateImage(kBarFormat, h ? length : across, h ? across : length, kBarBits, 0);
        return;
    }
    if (!track.CreateImage(kBarFormat, h ? length : tile->Width, h ? tile->Height : length,
                           kBarBits, 0))
        return;
    SkinCanvas canvas(track.GetImageInfo());
    // A step of at least 1 keeps a tile of zero size from looping forever. A 32-pixel tile on a
    // length of 100 is drawn at 0, 32, 64 and 96.
    const std::int32_t step = std::max(1, h ? tile->Width : tile->Height);
    for (std::int32_t at = 0; at < length; at += step)
        canvas.Draw(tile, h ? at : 0, h ? 0 : at);
}

} // namespace

EScrollBarSprite::~EScrollBarSprite() {
    // The embedded sprites are not owned by the child list.
    DetachAllSprite();
}

QORRESULT EScrollBarSprite::AddArrow(EButtonSprite& button, const EButtonStyle& style,
                                     std::int32_t x, std::int32_t y, const char16_t* id) {
    // A style may leave an arrow out. That counts as success, and the button is not added.
    if (style.Type == ButtonTypeAbsent)
        return QOR_SUCCESS;
    const QORRESULT result = button.CreateButtonImages(style);
    if (result != QOR_SUCCESS)
        return result;
    button.SetPushRepeat(ScrollArrowFirstDelay, ScrollArrowInterval);
    SetSpriteFlags(GetSpriteFlags() | SpriteTakesTimer);
    button.MovePosition(x, y);
    AddSpriteWithID(id, &button);
    button.SetVisible(true);
    return QOR_SUCCESS;
}

// A state without an image of its own uses that of state 0. The track can do without any tile, but
// a missing thumb is an error.
QORRESULT EScrollBarSprite::MakeStateImages(const EScrollBarStyle& style) {
    for (int i = 0; i < ScrollStateCount; ++i) {
        DAVImageInfo* tile = style.ColumnImages[i] ? style.ColumnImages[i] : style.ColumnImages[0];
        TileTrack(trackImages_[i], tile, style);
        DAVImageInfo* thumb = style.BarImages[i] ? style.BarImages[i] : style.BarImages[0];
        if (!thumb)
            return QORMessageResult(ScrollNoThumbImage);
        thumbImages_[i].CreateImageLike(thumb, 0);
    }
    return QOR_SUCCESS;
}

QORRESULT EScrollBarSprite::CreateScrollBar(const EScrollBarStyle& style) {
    // The child sprites are members that are used again, so they leave the child list before being
    // added anew.
    DetachAllSprite();
    if (!CreateImage(kBarFormat, style.Width, style.Height, kBarBits, 0))
        return QORMessageResult(ScrollNoImageBuffer);
    QORRESULT result = AddArrow(up_, style.UpButton, style.UpButtonX, style.UpButtonY, kPrevID);
    if (result == QOR_SUCCESS)
        result = AddArrow(down_, style.DownButton, style.DownButtonX, style.DownButtonY, kNextID);
    if (result == QOR_SUCCESS)
        result = MakeStateImages(style);
    if (result != QOR_SUCCESS)
        return result;
    horizontal_ = style.Horizontal;
    trackHot_ = 0;
    thumbState_ = ScrollThumbNormal;
    trackOrigin_ = POINT{style.ThumbX, style.ThumbY};
    thumbBase_ =
        POINT{style.ThumbX + style.TrackMargins.left, style.ThumbY + style.TrackMargins.top};
    const DAVImageInfo* thumb = thumbImages_[0].GetImageInfo();
    const std::int64_t margins =
        IsHorizontal() ? std::int64_t{style.TrackMargins.left} + style.TrackMargins.right
                       : std::int64_t{style.TrackMargins.top} + style.TrackMargins.bottom;
    // A track of 200 with a thumb of 40 and margins of 3 and 3 leaves a travel of 154. The thumb
    // size comes from state 0, so MakeStateImages must have run. The floor of 1 below keeps
    // PointToPos from dividing by zero.
    const std::int64_t travel =
        std::int64_t{style.TrackLength} - (IsHorizontal() ? thumb->Width : thumb->Height) - margins;
    travel_ = ClampedLength(std::max<std::int64_t>(travel, 1));
    position_ = range_ = 0;
    lineStep_ = ScrollDefaultLineStep;
    Show(ScrollStateDisabled, ScrollStateDisabled);
    track_.MovePosition(trackOrigin_.x, trackOrigin_.y);
    thumb_.MovePosition(thumbBase_.x, thumbBase_.y);
    AddSprite(kTrackPriority, &track_);
    AddSprite(kThumbPriority, &thumb_);
    track_.SetVisible(true);
    thumb_.SetVisible(true);
    // A new bar has nothing to scroll. A target that was linked before gets range 0 as well.
    SetScrollRangeValue(0);
    return QOR_SUCCESS;
}

void EScrollBarSprite::Show(std::int32_t trackState, std::int32_t thumbState) {
    track_.AttachImage(trackImages_[trackState].GetImageInfo());
    thumb_.AttachImage(thumbImages_[thumbState].GetImageInfo());
}

void EScrollBarSprite::ShowThumb(std::int32_t state) {
    thumb_.AttachImage(thumbImages_[state].GetImageInfo());
}

// A range below 1 turns the arrows off and puts position and thumb back to the start. Otherwise
// the old position is applied again to fit the new range: position 80 becomes 50 when the range
// shrinks from 100 to 50.
void EScrollBarSprite::SetScrollRangeValue(std::int32_t range) {
    if (range < 1) {
        range_ = position_ = 0;
        up_.Enable(false);
        down_.Enable(false);
        Show(ScrollStateDisabled, ScrollStateDisabled);
        thumb_.MovePosition(thumbBase_.x, thumbBase_.y);
    } else {
        range_ = range;
        up_.Enable(true);
        down_.Enable(true);
        Show(ScrollStateNormal, ScrollStateNormal);
        SetScrollPosValue(position_);
    }
    if (target_) {
        if (IsHorizontal())
            target_->SetHorzScrollRange(range);
        else
            target_->SetVertScrollRange(range);
    }
}

void EScrollBarSprite::SetScrollPosValue(std::int32_t position) {
    // Without a range the request is dropped, not remembered, and the target is not told.
    if (range_ < 1)
        return;
    position_ = std::clamp(position, 0, range_);
    POINT corner{};
    GetThumbRect(&corner, position_);
    thumb_.MovePosition(corner.x, corner.y);
    if (target_) {
        if (IsHorizontal())
            target_->SetHorzScrollPos(position_);
        else
            target_->SetVertScrollPos(position_);
    }
}

void EScrollBarSprite::GetThumbRect(POINT* out, std::int32_t position) const {
    *out = thumbBase_;
    if (range_ <= 0)
        return;
    // Multiplied in 64 bits before dividing: position 50 of 100 over a travel of 154 puts the
    // thumb 77 pixels along.
    const auto offset = std::int32_t(std::int64_t{position} * travel_ / range_);
    (IsHorizontal() ? out->x : out->y) += offset;
}

// The reverse of GetThumbRect, measured from the thumb's place at position 0. Doubling, adding 1
// and halving rounds to the nearest: with range 100 and travel 154, 77 pixels give 50, and 1 pixel
// gives (1 + 1) >> 1 = 1.
std::int32_t EScrollBarSprite::PointToPos(std::int32_t x, std::int32_t y) const {
    if (travel_ == 0)
        return 0;
    const std::int64_t distance =
        IsHorizontal() ? std::int64_t{x} - thumbBase_.x : std::int64_t{y} - thumbBase_.y;
    // In 64 bits: a large range times a long drag passes 32 bits.
    const std::int64_t doubled = 2 * distance * range_ / travel_;
    return std::int32_t(std::clamp<std::int64_t>((doubled + 1) >> 1, INT32_MIN, INT32_MAX));
}

// target_ is set last, so the values just read are not written back to the new target. A bar still
// linked elsewhere would pass them to its old target, so unlink it with null first. Null keeps the
// bar's range and position.
void EScrollBarSprite::LinkTarget(ESpriteInterface* target) {
    if (target) {
        SetScrollRangeValue(IsHorizontal() ? target->GetHorzScrollRange()
                                           : target->GetVertScrollRange());
        SetScrollPosValue(IsHorizontal() ? target->GetHorzScrollPos() : target->GetVertScrollPos());
    }
    target_ = target;
}

// Disabling leaves range and position alone, so enabling can restore them through
// SetScrollRangeValue. With a range of 0 the bar keeps its disabled look even when enabled.
bool EScrollBarSprite::Enable(bool enable) {
    const bool result = ESpriteInterface::Enable(enable);
    if (enable) {
        SetScrollRangeValue(range_);
    } else {
        up_.Enable(false);
        down_.Enable(false);
        Show(ScrollStateDisabled, ScrollStateDisabled);
    }
    return result;
}

QORRESULT EScrollBarSprite::LoadCommandElement(EDescription* element, std::intptr_t parameter) {
    if (EDescription* bar = element->GetContentWith(0, u"bar")) {
        // The range goes first: a position set while the range is still 0 would be ignored.
        SetScrollRangeValue(bar->GetAttrInteger(u"range", 0));
        SetScrollPosValue(bar->GetAttrInteger(u"pos", 0));
    }
    return ESpriteInterface::LoadCommandElement(element, parameter);
}
