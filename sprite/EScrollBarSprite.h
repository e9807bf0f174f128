// The skinned scroll bar: a track, a draggable thumb and two arrow buttons, vertical or
// horizontal. It keeps a position in 0..range, steps on arrows and wheel turns, jumps on
// track clicks, follows drags and reports each change to its parent; linked to a control
// it mirrors and drives that control's scroll slots.
#pragma once

#include "image/DAVImage.h"
#include "sprite/EButtonSprite.h"
#include "sprite/EImageSprite.h"
#include "sprite/ESkinStyle.h"
#include "sprite/ESpriteInterface.h"

#include <cstdint>

// Notification codes; the parameter is the new position.
constexpr std::int32_t ScrollNotifyWheel = 0;
constexpr std::int32_t ScrollNotifyArrow = 1;
constexpr std::int32_t ScrollNotifyJump = 3;
constexpr std::int32_t ScrollNotifyDrag = 4;
constexpr std::int32_t ScrollNotifyDragEnd = 5;

constexpr std::int32_t ScrollDefaultLineStep = 32;
constexpr std::int32_t ScrollArrowFirstDelay = 1000;
constexpr std::int32_t ScrollArrowInterval = 200;
constexpr std::int32_t ScrollWheelUnit = 120;

// Thumb states.
constexpr std::int32_t ScrollThumbNormal = 0;
constexpr std::int32_t ScrollThumbHot = 1;
constexpr std::int32_t ScrollThumbDragged = 2;

// The message CreateScrollBar answers with when the bar's own image cannot be made.
inline constexpr const char* ScrollNoImageBuffer = "画像バッファの生成に失敗しました。";
// The answer when a state has no thumb image and state 0 has none to lend it.
inline constexpr const char* ScrollNoThumbImage = "つまみ画像が指定されていません。";

class EScrollBarSprite : public ESpriteInterface {
    QOR_DECLARE_CLASS(EScrollBarSprite, ESpriteInterface)

public:
    EScrollBarSprite() = default;
    ~EScrollBarSprite() override;

    bool Enable(bool enable) override;
    bool IsHitSprite(std::int32_t x, std::int32_t y) override;
    bool OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnSetCursor(std::int32_t x, std::int32_t y) override;
    bool OnMouseWheel(std::uint32_t keys, std::int32_t delta, std::int32_t x,
                      std::int32_t y) override;
    bool OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    QORRESULT NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                            std::int32_t parameter) override;
    QORRESULT LoadCommandElement(EDescription* element, std::intptr_t parameter) override;
    void CancelCapture() override;
    // The vertical and horizontal slots share one position and one range, so callers may use
    // either pair whatever the bar's direction. The setters go through the same clamping and pass
    // the value on to the target.
    std::int32_t GetVertScrollPos() override { return position_; }
    void SetVertScrollPos(std::int32_t position) override { SetScrollPosValue(position); }
    std::int32_t GetVertScrollRange() override { return range_; }
    void SetVertScrollRange(std::int32_t range) override { SetScrollRangeValue(range); }
    std::int32_t GetHorzScrollPos() override { return position_; }
    void SetHorzScrollPos(std::int32_t position) override { SetScrollPosValue(position); }
    std::int32_t GetHorzScrollRange() override { return range_; }
    void SetHorzScrollRange(std::int32_t range) override { SetScrollRangeValue(range); }

    // 0, or a message.
    QORRESULT CreateScrollBar(const EScrollBarStyle& style);
    // Clamps to 0..range and does nothing while the range is 0, so set the range first. A linked
    // target receives the clamped value.
    void SetScrollPosValue(std::int32_t position);
    // Below 1 it disables the bar and resets the position. The position is otherwise kept, cut
    // down to the new range if need be.
    void SetScrollRangeValue(std::int32_t range);
    // The nearest position for a point of the bar's image, not clamped.
    std::int32_t PointToPos(std::int32_t x, std::int32_t y) const;
    // The thumb's top-left corner for a position.
    void GetThumbRect(POINT* out, std::int32_t position) const;
    // Takes range and position from the target, then drives it. Null only unlinks.
    void LinkTarget(ESpriteInterface* target);
    ESpriteInterface* GetLinkTarget() const { return target_; }
    bool IsHorizontal() const { return horizontal_ != 0; }

    std::int32_t GetTravel() const { return travel_; }
    std::int32_t GetThumbState() const { return thumbState_; }
    void SetLineStep(std::int32_t step) { lineStep_ = step; }
    EButtonSprite& GetUpButton() { return up_; }
    EButtonSprite& GetDownButton() { return down_; }
    ESpriteInterface& GetThumb() { return thumb_; }
    EImageSprite& GetTrack() { return track_; }

private:
    std::int32_t AlongBar(POINT point) const { return IsHorizontal() ? point.x : point.y; }
    QORRESULT AddArrow(EButtonSprite& button, const EButtonStyle& style, std::int32_t x,
                       std::int32_t y, const char16_t* id);
    QORRESULT MakeStateImages(const EScrollBarStyle& style);
    void Show(std::int32_t trackState, std::int32_t thumbState);
    void ShowThumb(std::int32_t state);
    void Report(std::int32_t code);
    static bool Contains(ESprite& sprite, POINT point);

    std::int32_t horizontal_ = 0;
    std::int32_t trackHot_ = 0;
    std::int32_t thumbState_ = ScrollThumbNormal;
    // These four children are members, and their addresses go into the child list. They have to be
    // detached before they are destroyed.
    EButtonSprite up_;
    EButtonSprite down_;
    EImageSprite track_;
    ESpriteInterface thumb_;
    // One image per state, made once by CreateScrollBar. A change of state only attaches another
    // of them to track_ or thumb_, with no tiling done again.
    DAVImage trackImages_[ScrollStateCount];
    DAVImage thumbImages_[ScrollStateCount];
    POINT trackOrigin_{};
    // The thumb's corner at position 0: the track's origin plus its left and top margins, so an
    // origin of 4 and a margin of 3 give 7.
    POINT thumbBase_{};
    // The pixels the thumb can move between position 0 and the full range. CreateScrollBar keeps
    // it at 1 or more.
    std::int32_t travel_ = 1;
    // Stays within 0..range_, and is 0 whenever there is no range.
    std::int32_t position_ = 0;
    // 0 stands for nothing to scroll. Values below 1 are stored as 0, so code that divides by it
    // tests for 0 first.
    std::int32_t range_ = 0;
    std::int32_t lineStep_ = ScrollDefaultLineStep;
    std::int32_t dragOffset_ = 0;
    EWideString cursor_;
    // Not owned, and called at each change of range or position. It has to outlive the link, or be
    // unlinked with LinkTarget(nullptr) before it goes.
    ESpriteInterface* target_ = nullptr;
};
