// A glyph of laid-out text: an 8-bit coverage image placed at a position, drawn in one
// colour through the paint context's glyph draw.
#pragma once

#include "image/DAVImageInfo.h"
#include "runtime/QORObject.h"

#include <cstdint>

struct PainterContext;

// The paint flags of a glyph draw: the coverage is the alpha of the colour.
constexpr std::uint32_t GlyphPaintFlags = 0x03;

class EGlyphSprite : public QORObject {
    QOR_DECLARE_CLASS(EGlyphSprite, QORObject)

public:
    // Takes over the reference to image (may be null).
    explicit EGlyphSprite(DAVImageBuffer* image = nullptr) : image_(image) {}
    ~EGlyphSprite() override;
    EGlyphSprite(const EGlyphSprite&) = delete;
    EGlyphSprite& operator=(const EGlyphSprite&) = delete;

    DAVImageBuffer* GetImage() const { return image_; }
    // Takes over the reference to image and releases the old one.
    void SetImage(DAVImageBuffer* image);

    POINT GetPosition() const { return position_; }
    std::uint32_t GetColour() const { return colour_; }
    std::uint32_t GetTransparency() const { return transparency_; }
    void SetParameter(POINT position, std::uint32_t colour, std::uint32_t transparency);
    // Inclusive; empty ({0, 0, -1, -1}) without an image.
    RECT GetRect() const;

    // Draws at the position plus offset; 0 for success or nothing to draw.
    int Draw(PainterContext* painter, POINT offset, std::uint32_t colour,
             std::uint32_t transparency) const;
    int Draw(PainterContext* painter) const {
        return Draw(painter, POINT{0, 0}, colour_, transparency_);
    }

private:
    DAVImageBuffer* image_;
    POINT position_{0, 0};
    std::uint32_t colour_ = 0xFFFFFF;
    std::uint32_t transparency_ = 0;
};
