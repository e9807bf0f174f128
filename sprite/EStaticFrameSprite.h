// A nine-part frame (corners, edges and a tiled pane) composed to a requested size.
#pragma once

#include "image/DAVImage.h"
#include "sprite/ESkinStyle.h"
#include "sprite/ESpriteInterface.h"

#include <cstdint>

class EStaticFrameSprite : public ESpriteInterface {
    QOR_DECLARE_CLASS(EStaticFrameSprite, ESpriteInterface)

public:
    EStaticFrameSprite() = default;
    ~EStaticFrameSprite() override = default;

    // Copies the style's images, then composes; 0 or 1.
    QORRESULT CreateFrame(const EFrameStyle& style, std::int32_t width, std::int32_t height);
    // 0, or 1 without a pane image or when the composed image cannot be made.
    QORRESULT ComposeFrame(std::int32_t width, std::int32_t height);

    std::int32_t GetHorizontalCount() const { return horizontalCount_; }
    std::int32_t GetVerticalCount() const { return verticalCount_; }

private:
    void MeasureParts();
    bool PartsCoverAll() const;
    void DrawParts(DAVImageInfo* target);

    DAVImage composed_;
    std::int32_t leftWidth_ = 0;
    std::int32_t topHeight_ = 0;
    std::int32_t paneWidth_ = 0;
    std::int32_t paneHeight_ = 0;
    std::int32_t rightWidth_ = 0;
    std::int32_t bottomHeight_ = 0;
    std::int32_t horizontalCount_ = 0;
    std::int32_t verticalCount_ = 0;
    DAVImageInfo* parts_[FramePartCount] = {};
    DAVImage copies_[FramePartCount];
};
