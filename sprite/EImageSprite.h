// The sprite that shows a picture: at once a sprite and an image object, drawn through a
// parameter block that places, scales, turns and shears the image, tints it and sets its
// transparency. It can also be placed in 3-D, projected through the camera of an enclosing
// server, and shifted per eye for stereo drawing.
#pragma once

#include "image/DAVImage.h"
#include "paint/PainterContext.h"
#include "sprite/ESprite.h"

#include <cstdint>

// nFlags bits the sprite reads itself; the others go to the painter as paint flags.
constexpr std::uint32_t SpritePlaced3D = 0x8000;
constexpr std::uint32_t SpriteFixedPoint = 0x40; // positions in 16.16
constexpr std::uint32_t SpriteKeepFraction = 0x10;
constexpr std::uint32_t SpriteWithheldFlags = 0xF000; // never handed to the painter

// Transparency from which nothing is drawn.
constexpr std::uint32_t SpriteInvisibleTransparency = 256;

struct ESpriteParam {
    std::uint32_t nFlags;
    POINT ptDstPos;    // where the revolution centre lands in the parent
    POINT ptRevCenter; // the image point placed on ptDstPos
    float rHorzUnit;
    float rVertUnit;
    float rRevAngle;      // degrees
    float rCrossingAngle; // degrees from the image's x axis to its y axis
    std::uint32_t rgbDimColor;
    std::uint32_t rgbLightColor;
    std::uint32_t nTransparency; // 0 opaque to 256 invisible
    float rZOrder;
    std::uint32_t rgbColorParam1;
    float rZScale;
};
static_assert(sizeof(ESpriteParam) == 60);

// The painter's image-drawing record, as every sprite hands it over.
using SpriteDrawRecord = PaintRequest;

// The pixels below and above a 16.16 coordinate.
inline std::int32_t SpriteFloorPixel(std::int32_t fixed) {
    return fixed >> 16;
}
inline std::int32_t SpriteCeilPixel(std::int32_t fixed) {
    return static_cast<std::int32_t>((std::int64_t{fixed} + 0xFFFF) >> 16);
}

// Images whose every pixel covers what lies under it: no alpha, no colour key, no tone map.
bool IsOpaqueSpriteImage(const DAVImageInfo* image);

// An image pixel mapped into the parent through a draw record.
POINT TransformSpritePoint(std::int32_t x, std::int32_t y, const SpriteDrawRecord& record);
// The parent rectangle covering an image rectangle drawn through the record.
void TransformSpriteRect(RECT* out, const RECT& rectangle, const SpriteDrawRecord& record);

class EImageSprite : public ESprite, public DAVImage {
    QOR_DECLARE_CLASS_OF_TWO(EImageSprite, ESprite, DAVImage)

public:
    EImageSprite();
    ~EImageSprite() override = default;

    bool IsVisible() override;
    void GetRectangle(RECT* out) override;
    void GetViewRectangle(RECT* out, const EView3DInfo& view) override;
    bool GetOpaqueRectangle(RECT* out) override;
    void Draw(RendererContext* context) override;
    void DrawView(RendererContext* context, const EView3DInfo& view) override;
    void LocalToParentRect(RECT* rectangle, const EView3DInfo* view) override;
    float GetZOrder() override;

    QORRESULT AttachImage(DAVImageInfo* image) override;
    QORRESULT DuplicateImage(DAVImageInfo* source, const RECT* edges) override;
    DAVImageInfo* CreateImage(std::uint32_t format, std::int32_t width, std::int32_t height,
                              std::uint32_t bitsPerPixel, std::uint32_t flags) override;
    DAVImageInfo* CreateImageLike(const DAVImageInfo* source, std::uint32_t flags) override;

    // Reads the maker's raster image or animation file from `source` as the sprite's image;
    // the draw mode follows the new image's format when it loaded. The loader's answer:
    // 0 or a message.
    virtual QORRESULT LoadImage(QORFileObject* source);
    virtual void CopyParameters(const EImageSprite& other);
    virtual POINT GetPosition();
    virtual void MovePosition(std::int32_t x, std::int32_t y);
    virtual void SetZOrder(float z);
    virtual float GetZScale();
    virtual void SetZScale(float scale);

    void GetParameter(ESpriteParam* out) const { *out = param_; }
    void SetParameter(const ESpriteParam& param);
    std::uint32_t GetTransparency() const { return param_.nTransparency; }
    void SetTransparency(std::uint32_t transparency);
    void UpdateTransform();
    // A parent point as an image pixel, through the inverse of the 2-D transform.
    POINT PointToImage(std::int32_t x, std::int32_t y) const;
    // The draw record of one eye: shifted by the stereo parallax at the sprite's depth.
    void GetViewDrawRecord(SpriteDrawRecord* out, const EView3DInfo& view);

    const SpriteDrawRecord& GetDrawRecord() const { return record_; }
    // {m00, m01, m10, m11}: image pixel (x, y) lands at origin + x (m00, m01) + y (m10, m11).
    const float* GetTransform() const { return matrix_; }

protected:
    // The parent redraws the sprite, `change` runs, the transform follows, the parent
    // redraws the sprite again.
    template <class Change> void ChangeAndRedraw(Change change) {
        ESprite::UpdateRect(nullptr);
        change();
        UpdateTransform();
        ESprite::UpdateRect(nullptr);
    }
    // Draws one record through the context's painter.
    static void DrawRecord(RendererContext* context, const SpriteDrawRecord& record);
    // nFlags after an image was made or loaded, by the new image's format.
    void TakeFormatOfNewImage();
    // The record's flags have no bit of the high half, the transform is the identity, the
    // transparency 0 and the visible flag set.
    bool DrawsPlainAndOpaque() const;

    ESpriteParam param_;
    RECT bounds_ = EmptySpriteRect;
    RECT opaque_ = EmptySpriteRect;
    SpriteDrawRecord record_{};
    float matrix_[4] = {1, 0, 0, 1};
    // Depth of the last transform, for the 3-D visibility test.
    float depth_ = 0;

private:
    // What the matrix was last made from.
    struct MatrixKey {
        float axes[4]; // units, revolution and crossing angles
        int path;
    };
    MatrixKey MatrixKeyOf(const float* units, float angle) const;
    static const float* StartingMatrix(const MatrixKey& key);
    void ProjectPlacement(float* units, float* angle);
    void UpdateMatrix(const float* units, float angle);

    MatrixKey matrixKey_;
};
