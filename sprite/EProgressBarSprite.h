// A bar filled in proportion to a position within a range, over a frame; both are
// composed once from six skin images, the bar redraws only its own image on a change.
#pragma once

#include "image/DAVImage.h"
#include "sprite/ESkinStyle.h"
#include "sprite/ESpriteInterface.h"

#include <cstdint>

constexpr std::int32_t ProgressDefaultRange = 100;

class EProgressBarSprite : public ESpriteInterface {
    QOR_DECLARE_CLASS(EProgressBarSprite, ESpriteInterface)

public:
    EProgressBarSprite() = default;
    ~EProgressBarSprite() override = default;

    QORRESULT LoadCommandElement(EDescription* element, std::intptr_t parameter) override;
    std::int32_t GetVertScrollPos() override { return GetPos(); }
    void SetVertScrollPos(std::int32_t position) override { SetPosValue(position); }
    std::int32_t GetVertScrollRange() override { return GetRange(); }
    void SetVertScrollRange(std::int32_t range) override { SetRangeValue(range); }
    std::int32_t GetHorzScrollPos() override { return GetPos(); }
    void SetHorzScrollPos(std::int32_t position) override { SetPosValue(position); }
    std::int32_t GetHorzScrollRange() override { return GetRange(); }
    void SetHorzScrollRange(std::int32_t range) override { SetRangeValue(range); }

    // 0, or 1 when an image is missing or cannot be made.
    QORRESULT CreateProgressBar(const EProgressBarStyle& style);
    std::int32_t GetPos() const { return position_; }
    std::int32_t GetRange() const { return range_; }
    void SetRangeValue(std::int32_t range);
    void SetPosValue(std::int32_t position);
    void UpdateBarImage();

    bool IsHorizontal() const { return horizontal_ != 0; }
    DAVImageInfo* GetFrameImage() { return frame_.GetImageInfo(); }
    DAVImageInfo* GetBarImage() { return bar_.GetImageInfo(); }

private:
    // The frame and bar images of `count` middle tiles.
    bool ComposeParts(const EProgressBarStyle& style, std::int32_t count);

    std::int32_t horizontal_ = 0;
    DAVImage frame_;
    DAVImage bar_;
    std::int32_t barX_ = 0;
    std::int32_t barY_ = 0;
    std::int32_t firstCap_ = 0;
    std::int32_t lastCap_ = 0;
    std::int32_t range_ = 0;
    std::int32_t position_ = 0;
};
