/*
 * Keeps the sprite's paint flags, draw record and rectangles in step with its image and
 * parameters, and draws the image through the context's painter. Setters change param_, then
 * UpdateTransform derives record_ and the rectangles from it; drawing and the rectangle queries
 * read those results, so a change to param_ shows only after that step. Setters that go through
 * ChangeAndRedraw ask for a redraw before and after the change, which covers both the old and the
 * new area. A 3-D placed sprite is also projected again when it is drawn or its visibility is
 * tested.
 */
#include "sprite/EImageSprite.h"

#include "image/DAVImageFormat.h"

#include <cstring>

namespace {

// Image formats that set the sprite's paint flags when an image is attached or made.
constexpr std::uint32_t kAlphaImage = ImageFormatRGBAlpha;
constexpr std::uint32_t kToneImage = ImageKindGrey; // 8-bit intensities, tone-mapped
constexpr std::uint32_t kAlphaFlags = PaintAlpha;
constexpr std::uint32_t kToneFlags = PaintAlpha | PaintToneMap;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// An attached or copied image keeps the other flags of the sprite.
std::uint32_t FlagsForKeptImage(std::uint32_t flags, const DAVImageInfo* image) {
    if (!image)
        return flags;
    // The two formats exclude each other: alpha clears the tone map, while grey needs both bits.
    // Other formats leave the flags as they were.
    if (image->Format == kAlphaImage)
        return (flags | kAlphaFlags) & ~PaintToneMap;
    if (image->Format == kToneImage)
        return flags | kToneFlags;
    return flags;
}

} // namespace

bool IsOpaqueSpriteImage(const DAVImageInfo* image) {
    return image && !(image->Format & (ImageFlagAlpha | ImageFlagKeyColor)) &&
           image->Format != kToneImage;
}

EImageSprite::EImageSprite() {
    param_ = ESpriteParam{};
    param_.rHorzUnit = 1.0f;
    param_.rVertUnit = 1.0f;
    param_.rCrossingAngle = 90.0f;
    // ProjectPlacement scales by rZScale / depth, so with the 1024 set below, depth 1024 gives
    // factor 1 and depth 2048 draws at half size.
    param_.rgbLightColor = kWhite;
    // A 3-D placed sprite at the default screen depth keeps its size.
    param_.rZScale = 1024.0f;
    const float units[2] = {param_.rHorzUnit, param_.rVertUnit};
    // The key and the matrix must be filled together before UpdateTransform: UpdateMatrix compares
    // against the key, finds it equal and keeps the copied matrix instead of computing it again.
    matrixKey_ = MatrixKeyOf(units, param_.rRevAngle);
    std::memcpy(matrix_, StartingMatrix(matrixKey_), sizeof matrix_);
    UpdateTransform();
}

bool EImageSprite::IsVisible() {
    if (param_.nFlags & SpritePlaced3D) {
        UpdateTransform();
        // Written as a negated comparison so that a NaN depth also counts as invisible.
        if (!(depth_ >= 1.0f))
            return false;
    }
    return visible_ && param_.nTransparency < SpriteInvisibleTransparency;
}

void EImageSprite::GetRectangle(RECT* out) {
    *out = bounds_;
}

void EImageSprite::GetViewRectangle(RECT* out, const EView3DInfo& view) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image) {
        *out = EmptySpriteRect;
        return;
    }
    SpriteDrawRecord record;
    // The record holds this eye's shifted X, so the rectangle lies where DrawView puts a picture
    // that is not a stereo pair.
    GetViewDrawRecord(&record, view);
    TransformSpriteRect(out, RECT{0, 0, image->Width, image->Height}, record);
}

bool EImageSprite::DrawsPlainAndOpaque() const {
    // UpdateTransform leaves Matrix null only when the transform is the identity.
    return !(record_.Flags & 0xFFFF0000u) && !record_.Matrix && param_.nTransparency == 0 &&
           visible_;
}

bool EImageSprite::GetOpaqueRectangle(RECT* out) {
    const DAVImageInfo* image = GetImageInfo();
    // opaque_ is rewritten only for an identity transform; the Matrix test in DrawsPlainAndOpaque
    // keeps an outdated one from being handed out. On false, `out` is left untouched.
    if (!image || !DrawsPlainAndOpaque() || !IsOpaqueSpriteImage(image))
        return false;
    *out = opaque_;
    return true;
}

void EImageSprite::DrawRecord(RendererContext* context, const SpriteDrawRecord& record) {
    PainterContext* painter = rc::GetPainter(context);
    // A nonzero answer means the painter did not accept the record, and the draw is dropped
    // without a report.
    if (painter->PrepareDraw(painter, &record) == 0)
        painter->Draw(painter);
}

void EImageSprite::Draw(RendererContext* context) {
    if (!GetImageInfo())
        return;
    // The camera may have moved since the last transform.
    if (depthSorted_)
        UpdateTransform();
    DrawRecord(context, record_);
}

void EImageSprite::DrawView(RendererContext* context, const EView3DInfo& view) {
    DAVImageInfo* image = GetImageInfo();
    if (!image)
        return;
    if (depthSorted_)
        UpdateTransform();
    if (!(image->Format & ImageFlagStereoPair)) {
        SpriteDrawRecord record;
        GetViewDrawRecord(&record, view);
        DrawRecord(context, record);
        return;
    }
    // A stereo pair carries both eyes: no shift, the right eye draws the right half.
    SpriteDrawRecord record = record_;
    // Declared outside the branch because record.Source points at it until DrawRecord returns.
    DAVImageInfo right{};
    if (view.eye == SpriteRightEye) {
        if (GetStereoPairRightView(image, &right) != 0)
            return;
        record.Source = &right;
    }
    DrawRecord(context, record);
}

void EImageSprite::LocalToParentRect(RECT* rectangle, const EView3DInfo* view) {
    SpriteDrawRecord record = record_;
    if (view)
        GetViewDrawRecord(&record, *view);
    // The same rectangle is input and output; this works because TransformSpriteRect reads all the
    // edges before it writes any.
    TransformSpriteRect(rectangle, *rectangle, record);
}

float EImageSprite::GetZOrder() {
    return param_.rZOrder;
}

QORRESULT EImageSprite::AttachImage(DAVImageInfo* image) {
    // Asked for while bounds_ still describes the old image; the call after UpdateTransform covers
    // the new one.
    UpdateRect(nullptr);
    const QORRESULT result = DAVImage::AttachImage(image);
    param_.nFlags = FlagsForKeptImage(param_.nFlags, image);
    UpdateTransform();
    ESprite::UpdateRect(nullptr);
    return result;
}

QORRESULT EImageSprite::DuplicateImage(DAVImageInfo* source, const RECT* edges) {
    UpdateRect(nullptr);
    const QORRESULT result = DAVImage::DuplicateImage(source, edges);
    const DAVImageInfo* image = GetImageInfo();
    // A grey copy replaces all flags, so bits such as SpritePlaced3D are dropped here, while
    // AttachImage keeps them. The sprite's own image is examined, not `source`.
    if (image && image->Format == kToneImage)
        param_.nFlags = kToneFlags;
    else
        param_.nFlags = FlagsForKeptImage(param_.nFlags, image);
    UpdateTransform();
    ESprite::UpdateRect(nullptr);
    return result;
}

// Replaces the flags as a whole: 3-D placement, fixed-point positions and kept fractions have to
// be set again after an image is made or loaded. Without an image the flags stay.
void EImageSprite::TakeFormatOfNewImage() {
    const DAVImageInfo* image = GetImageInfo();
    if (!image)
        return;
    if (image->Format == kAlphaImage) {
        param_.nFlags = kAlphaFlags;
    } else if (image->Format == kToneImage) {
        param_.nFlags = kToneFlags;
        param_.rgbDimColor = kWhite;
        param_.rgbLightColor = kWhite;
    } else {
        param_.nFlags = 0;
    }
}

DAVImageInfo* EImageSprite::CreateImage(std::uint32_t format, std::int32_t width,
                                        std::int32_t height, std::uint32_t bitsPerPixel,
                                        std::uint32_t flags) {
    DAVImageInfo* image = DAVImage::CreateImage(format, width, height, bitsPerPixel, flags);
    // Has to come before UpdateTransform, which copies the flags and tone colours into the record.
    TakeFormatOfNewImage();
    UpdateTransform();
    ESprite::UpdateRect(nullptr);
    return image;
}

DAVImageInfo* EImageSprite::CreateImageLike(const DAVImageInfo* source, std::uint32_t flags) {
    DAVImageInfo* image = DAVImage::CreateImageLike(source, flags);
    TakeFormatOfNewImage();
    UpdateTransform();
    ESprite::UpdateRect(nullptr);
    return image;
}

QORRESULT EImageSprite::LoadImage(QORFileObject* source) {
    const QORRESULT loaded = LoadImageFile(source, nullptr, nullptr);
    // After a failed load the flags keep their old values.
    if (loaded == QOR_SUCCESS)
        TakeFormatOfNewImage();
    // A failed load may have emptied the image: the transform and the area follow it.
    UpdateTransform();
    ESprite::UpdateRect(nullptr);
    return loaded;
}

void EImageSprite::CopyParameters(const EImageSprite& other) {
    ChangeAndRedraw([&] { param_ = other.param_; });
}

POINT EImageSprite::GetPosition() {
    return param_.ptDstPos;
}

void EImageSprite::MovePosition(std::int32_t x, std::int32_t y) {
    // Coordinates are whole pixels, or 16.16 when SpriteFixedPoint is set, where 10.5 is 0xA8000.
    ChangeAndRedraw([&] { param_.ptDstPos = POINT{x, y}; });
}

void EImageSprite::SetZOrder(float z) {
    // For a 3-D placed sprite this is also the depth that goes into the projection, so it can
    // change size and position.
    ChangeAndRedraw([&] { param_.rZOrder = z; });
}

float EImageSprite::GetZScale() {
    return param_.rZScale;
}

void EImageSprite::SetZScale(float scale) {
    ChangeAndRedraw([&] { param_.rZScale = scale; });
}

void EImageSprite::SetParameter(const ESpriteParam& param) {
    ChangeAndRedraw([&] { param_ = param; });
}

void EImageSprite::SetTransparency(std::uint32_t transparency) {
    // Every invisible value takes the old area away, not only 256 itself.
    if (transparency >= SpriteInvisibleTransparency)
        ESprite::UpdateRect(nullptr);
    param_.nTransparency = transparency;
    // The painter reads the record, not param_, so both must change together. Nothing else in the
    // transform depends on the transparency, which is why UpdateTransform is not needed.
    record_.Transparency = transparency;
    ESprite::UpdateRect(nullptr);
}
