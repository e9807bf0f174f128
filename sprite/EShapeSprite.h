// Sprites that draw a filled shape in one colour rather than an image.
#pragma once

#include "sprite/ESprite.h"

#include <cstdint>

// The fill flags shapes hand the painter: the colour's alpha composites.
constexpr std::uint32_t ShapeDefaultFillFlags = 0x1;

class EShapeSprite : public ESprite {
    QOR_DECLARE_CLASS(EShapeSprite, ESprite)

public:
    EShapeSprite() = default;

    // Also false once the transparency reaches invisible.
    bool IsVisible() override;

    // A pixel value in the destination's format.
    void SetColor(std::uint32_t colour);
    std::uint32_t GetColor() const { return colour_; }
    // 0 opaque to 256 invisible.
    void SetTransparency(std::uint32_t transparency);
    std::uint32_t GetTransparency() const { return transparency_; }
    std::uint32_t GetFillFlags() const { return fillFlags_; }

protected:
    std::uint32_t colour_ = 0xFF000000;
    std::uint32_t transparency_ = 0;
    std::uint32_t fillFlags_ = ShapeDefaultFillFlags;
};
