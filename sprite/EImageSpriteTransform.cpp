// The image sprite's placement: the 2-D matrix and origin of its draw record, the 3-D
// projection of a placed sprite, the stereo shift of one eye, and the rectangles that follow.
#include "sprite/EImageSprite.h"

#include "render/VectorRoutines.h"
#include "runtime/DebugTrace.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr float kFixedOne = 65536.0f;
constexpr std::uint32_t kFractionMask = 0xFFFF;
constexpr float kIdentityTolerance = 0.00001f;
constexpr float kSingularDeterminant = 0.00001f;
constexpr double kDegreesPerRadian = 57.29577951308232;
// Nearer than this a 3-D placed sprite collapses and is not drawn.
constexpr float kNearestDepth = 1.0f;

// 16.16 from a whole pixel, wrapping as the 32-bit shift does.
std::int32_t ToFixed(std::int32_t pixel) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(pixel) << 16);
}

// The pixel part of a coordinate that is 16.16 when the record says so.
std::int32_t PixelOf(std::int32_t value, bool fixed) {
    return fixed ? SpriteFloorPixel(value) : value;
}

bool IsIdentity(const float* m) {
    return std::fabs(m[0] - m[3]) < kIdentityTolerance &&
           std::fabs(m[1] - m[2]) < kIdentityTolerance &&
           std::fabs(m[0] - 1.0f) < kIdentityTolerance && std::fabs(m[1]) < kIdentityTolerance;
}

// 32-bit coordinates wrap, as the painter's do, instead of overflowing on the extreme
// positions a record or a script may give.
std::int32_t Wrap32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

} // namespace

POINT TransformSpritePoint(std::int32_t x, std::int32_t y, const SpriteDrawRecord& record) {
    const bool fixed = record.Flags & PaintFixedPosition;
    const std::int32_t X = PixelOf(record.X, fixed), Y = PixelOf(record.Y, fixed);
    if (const float* m = record.Matrix) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        return POINT{Wrap32(std::int64_t{RoundToInt(fx * m[0] + fy * m[2])} + X),
                     Wrap32(std::int64_t{RoundToInt(fx * m[1] + fy * m[3])} + Y)};
    }
    return POINT{Wrap32(std::int64_t{x} + X), Wrap32(std::int64_t{y} + Y)};
}

void TransformSpriteRect(RECT* out, const RECT& r, const SpriteDrawRecord& record) {
    if (record.Matrix) {
        // Widened by a pixel on every side: the turned edges may reach into the next one.
        const std::int32_t left = Wrap32(std::int64_t{r.left} - 1),
                           top = Wrap32(std::int64_t{r.top} - 1),
                           right = Wrap32(std::int64_t{r.right} + 1),
                           bottom = Wrap32(std::int64_t{r.bottom} + 1);
        const POINT corners[] = {TransformSpritePoint(left, top, record),
                                 TransformSpritePoint(right, top, record),
                                 TransformSpritePoint(left, bottom, record),
                                 TransformSpritePoint(right, bottom, record)};
        RECT box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
        for (const POINT& p : corners) {
            box.left = std::min(box.left, p.x);
            box.top = std::min(box.top, p.y);
            box.right = std::max(box.right, p.x);
            box.bottom = std::max(box.bottom, p.y);
        }
        *out = RECT{Wrap32(std::int64_t{box.left} - 1), Wrap32(std::int64_t{box.top} - 1),
                    Wrap32(std::int64_t{box.right} + 2), Wrap32(std::int64_t{box.bottom} + 2)};
    } else if (record.Flags & PaintFixedPosition) {
        *out = RECT{Wrap32(std::int64_t{r.left} + SpriteFloorPixel(record.X)),
                    Wrap32(std::int64_t{r.top} + SpriteFloorPixel(record.Y)),
                    Wrap32(std::int64_t{r.right} + SpriteCeilPixel(record.X)),
                    Wrap32(std::int64_t{r.bottom} + SpriteCeilPixel(record.Y))};
    } else {
        *out = OffsetSpriteRect(r, record.X, record.Y);
    }
}

// Projects a 3-D placed sprite through the enclosing server's screen position and camera:
// the units scale with the depth, the record's position becomes the projected point.
void EImageSprite::ProjectPlacement(float* units, float* angle) {
    const bool fixed = param_.nFlags & SpriteFixedPoint;
    const float toPixels = fixed ? 1.0f / kFixedOne : 1.0f;
    Y3DFloatVector p{static_cast<float>(param_.ptDstPos.x) * toPixels,
                     static_cast<float>(param_.ptDstPos.y) * toPixels, param_.rZOrder};
    const Y3DFloatVector* screen = GetScreenPosition();
    if (screen) {
        p.x -= screen->x;
        p.y -= screen->y;
        Y3DFloatVector camera, gaze;
        double roll = 0;
        if (Get3DViewCamera(&camera, &gaze, &roll)) {
            Y3DFloatMatrix view;
            view.SetScaleMatrix(Y3DFloatVector{1, 1, 1});
            y3d::RevolveOnZ(&view, static_cast<float>(std::sin(roll)),
                            static_cast<float>(std::cos(roll)));
            Y3DFloatVector direction = gaze;
            y3d::SubtractVector(&direction, &camera);
            y3d::RevolveAxisToZ(&view, &direction);
            y3d::SubtractVector(&p, &camera);
            y3d::TransformVector(&view, &p);
            *angle = static_cast<float>(param_.rRevAngle - roll * kDegreesPerRadian);
        } else {
            DebugTrace("Failed to Get3DViewCamera\n");
        }
    }
    depth_ = p.z;
    if (!(depth_ >= kNearestDepth)) {
        units[0] = units[1] = 0;
        return;
    }
    const float s = param_.rZScale / depth_;
    units[0] *= s;
    units[1] *= s;
    if (screen) {
        p.x = s * p.x + screen->x;
        p.y = s * p.y + screen->y;
    }
    const float toRecord = fixed ? kFixedOne : 1.0f;
    record_.X = RoundToInt(p.x * toRecord);
    record_.Y = RoundToInt(p.y * toRecord);
}

EImageSprite::MatrixKey EImageSprite::MatrixKeyOf(const float* units, float angle) const {
    return MatrixKey{{units[0], units[1], angle, param_.rCrossingAngle},
                     GetEnabledProcessorBits() & KMW_PROCESSOR_SSE};
}

// The matrix every sprite starts with, made once for each processor path (the path
// computes the angles).
const float* EImageSprite::StartingMatrix(const MatrixKey& key) {
    struct Matrix {
        float m[4];
    };
    const auto make = [&key] {
        Matrix matrix;
        MakeAffineTransform(matrix.m, nullptr, nullptr, key.axes[0], key.axes[1], key.axes[2],
                            key.axes[3], 0);
        return matrix;
    };
    if (key.path) {
        static const Matrix fast = make();
        return fast.m;
    }
    static const Matrix plain = make();
    return plain.m;
}

// Most updates move or recolour a sprite: the matrix is made again only when its axes (or
// the processor path) changed.
void EImageSprite::UpdateMatrix(const float* units, float angle) {
    const MatrixKey key = MatrixKeyOf(units, angle);
    if (std::memcmp(&key, &matrixKey_, sizeof key) == 0)
        return;
    MakeAffineTransform(matrix_, nullptr, nullptr, units[0], units[1], angle, param_.rCrossingAngle,
                        0);
    matrixKey_ = key;
}

void EImageSprite::UpdateTransform() {
    const DAVImageInfo* image = GetImageInfo();
    const std::int32_t w = image ? image->Width : 0, h = image ? image->Height : 0;
    record_.X = param_.ptDstPos.x;
    record_.Y = param_.ptDstPos.y;
    record_.Flags = param_.nFlags & ~SpriteWithheldFlags;
    float units[2] = {param_.rHorzUnit, param_.rVertUnit};
    float angle = param_.rRevAngle;
    depth_ = param_.rZOrder;
    depthSorted_ = (param_.nFlags & SpritePlaced3D) != 0;
    if (depthSorted_)
        ProjectPlacement(units, &angle);

    POINT origin{record_.X, record_.Y};
    UpdateMatrix(units, angle);
    if (param_.ptRevCenter.x != 0 || param_.ptRevCenter.y != 0)
        PlaceAffineCentre(matrix_, &origin, &param_.ptRevCenter);
    if (!(record_.Flags & PaintFixedPosition)) {
        origin = POINT{ToFixed(origin.x), ToFixed(origin.y)};
        record_.Flags |= PaintFixedPosition;
    }
    record_.X = origin.x;
    record_.Y = origin.y;
    record_.Source = image_;
    record_.SourceRect = nullptr;
    record_.ToneLow = param_.rgbDimColor;
    record_.ToneHigh = param_.rgbLightColor;
    record_.Transparency = param_.nTransparency;
    record_.DepthValue = std::bit_cast<std::uint32_t>(depth_);
    record_.Matrix = matrix_;
    record_.ColourParam = param_.rgbColorParam1;
    record_.VertexCount = 0;
    record_.Vertices = nullptr;

    if (!IsIdentity(matrix_)) {
        TransformSpriteRect(&bounds_, RECT{0, 0, w, h}, record_);
        return;
    }
    if (!(param_.nFlags & SpriteKeepFraction)) {
        record_.X &= ~static_cast<std::int32_t>(kFractionMask);
        record_.Y &= ~static_cast<std::int32_t>(kFractionMask);
    }
    const std::int32_t x = SpriteFloorPixel(record_.X), y = SpriteFloorPixel(record_.Y);
    const std::int32_t xUp = SpriteCeilPixel(record_.X), yUp = SpriteCeilPixel(record_.Y);
    // One pixel past the image on the right and bottom: invalidation relies on it.
    bounds_ = RECT{x, y, xUp + w, yUp + h};
    opaque_ = RECT{xUp, yUp, x + w - 1, y + h - 1};
    record_.Matrix = nullptr;
}

POINT EImageSprite::PointToImage(std::int32_t x, std::int32_t y) const {
    const float* m = matrix_;
    const float det = m[0] * m[3] - m[2] * m[1];
    const float inverse = std::fabs(det) > kSingularDeterminant ? 1.0f / det : 0.0f;
    const bool fixed = param_.nFlags & SpriteFixedPoint;
    const float dx = static_cast<float>(x - PixelOf(param_.ptDstPos.x, fixed));
    const float dy = static_cast<float>(y - PixelOf(param_.ptDstPos.y, fixed));
    // The centre in pixels too, so that a 16.16 sprite answers an image pixel.
    return POINT{
        PixelOf(param_.ptRevCenter.x, fixed) + RoundToInt((m[3] * dx - m[2] * dy) * inverse),
        PixelOf(param_.ptRevCenter.y, fixed) + RoundToInt((m[0] * dy - m[1] * dx) * inverse)};
}

void EImageSprite::GetViewDrawRecord(SpriteDrawRecord* out, const EView3DInfo& view) {
    *out = record_;
    const Y3DFloatVector* screen = GetScreenPosition();
    const double scale = screen ? screen->z : view.zFocus;
    const double z = std::max(double{param_.rZOrder} + view.zOffset, 2 * std::fabs(view.xParallax));
    const double shift = scale * view.xParallax * (z - view.zFocus) / (z * view.zFocus);
    std::uint32_t x = static_cast<std::uint32_t>(out->X) +
                      static_cast<std::uint32_t>(RoundToInt64(shift * kFixedOne));
    if (!(param_.nFlags & SpriteFixedPoint))
        x &= ~kFractionMask;
    out->X = static_cast<std::int32_t>(x);
}
