// The effect sprite's renderers: what each effect prepares when it is selected or its
// degree changes, and how it draws the composed image through the paint context (and, for
// the 3-D pieces, through the render context's immediate polygon).
#include "script/library/sprite/ZUNSuperSprite.h"

#include "codec/FrameOperations.h"
#include "host/kernel.h"
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "render/VectorRoutines.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "sprite/SpriteRect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kRasterPi = 3.14159265;
// An eighth of a full turn per grid cell of distance, so one whole ripple spans 8 cells of the
// mesh.
constexpr double kRippleStep = 0.7853981633974475;
constexpr double kDegreesToRadians = 0.017453292519943295;
// The cell size, in pixels, of the raster scroll and the wave mesh when the record gives a mesh
// size below 1.
constexpr std::int32_t kDefaultCell = 16;
constexpr std::uint32_t kShadingMix = 0x88000000u;
constexpr std::uint32_t kShadingFillMode = 1;
constexpr std::uint32_t kPieceBlendMode = ComposePremultiply | ComposeMaskOffset | ComposeMaskScale;
// Smoothing passes per blur level. Each level starts from the one before it, so level 3 has gone
// through 48 passes.
constexpr int kShadingPasses = 16;
constexpr std::uint32_t kRandomIncrement = 0x76A1E871u;

// The nearest whole number, held inside the 32-bit range (not a number gives 0).
std::int32_t RoundToInt(double value) {
    // Only a NaN differs from itself. It has to be caught here because clamp lets it through and
    // lround has no defined result for it.
    if (!(value == value))
        return 0;
    // The clamp comes before the rounding, since a long may have just 32 bits. Halves go away from
    // zero: 2.5 gives 3 and -2.5 gives -3.
    return std::int32_t(std::lround(std::clamp(value, -2147483648.0, 2147483647.0)));
}

std::int32_t ClampToInt(std::int64_t value) {
    return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// d^2 / 256 toward zero, as a transparency (256 and above draw nothing).
std::uint32_t FadeOf(std::int32_t degree) {
    // The product is made in 64 bits, since a large degree squared overflows 32. Degree 128 gives
    // 64 (a quarter faded) and 256 gives 256. The sign is lost, so -128 fades like 128.
    const std::int64_t t = std::int64_t(degree) * degree / 256;
    return std::uint32_t(std::min<std::int64_t>(t, 256));
}

// Draw runs only after PrepareDraw has returned 0; a refused request is dropped silently. Both
// steps happen inside this call, so callers can let the request point at their own locals (source
// rectangle, matrix, vertices).
void DrawRequest(PainterContext* painter, const PaintRequest& request) {
    if (painter->PrepareDraw(painter, &request) == 0)
        painter->Draw(painter);
}

// A fresh paint context on an image; null when none can be made.
PainterContext* PainterOn(DAVImageInfo* image) {
    // The caller owns the result and must call Destroy on it, unlike the painter that
    // rc::GetPainter returns, which the effects only borrow.
    PainterContext* painter = CreatePainterContext();
    if (painter && painter->AttachDestination(painter, image, nullptr, nullptr) != 0) {
        painter->Destroy(painter);
        return nullptr;
    }
    return painter;
}

// A copy of a part of an image at the image's own depth (the blend takes an 8-bit second
// image as it is); null when it cannot be made.
DAVImageInfo* CopyImagePart(const DAVImageInfo* source, const ImageExtent& part) {
    DAVImageInfo view{};
    // The byte copy below needs pixels of whole bytes, so depths such as 1 or 4 bits are turned
    // down.
    if (GetSubImageView(&view, source, &part) != 0 || source->BitsPerPixel % 8 != 0)
        return nullptr;
    DAVImageBuffer* copy =
        CreateImageBuffer(source->Format, view.Width, view.Height, source->BitsPerPixel, 0);
    if (!copy)
        return nullptr;
    const std::size_t bytes = std::size_t(view.Width) * (source->BitsPerPixel / 8);
    // Rows are copied one at a time because the view keeps the row spacing of the larger image,
    // while the copy has its own.
    for (std::int32_t y = 0; y < view.Height; ++y)
        std::memcpy(ImageRow(copy, y), ImageRow(&view, y), bytes);
    return copy;
}

} // namespace

// ---- tone filters ----

void ZUNSuperSprite::TuneToneFilter(std::int32_t degree) {
    if (!effectFilter)
        return;
    // The effect type picks both kind and sign. At degree 100, White scales by 100, Black scales
    // by -100, Light adds 100 and Dark adds -100.
    std::int32_t amount = degree, kind = ToneScale;
    if (effectType == ZUN_EFFECT_FILTER_LIGHT || effectType == ZUN_EFFECT_FILTER_DARK)
        kind = ToneAdd;
    // Negated in 64 bits and clamped, because the lowest 32-bit value has no positive counterpart.
    if (effectType == ZUN_EFFECT_FILTER_BLACK || effectType == ZUN_EFFECT_FILTER_DARK)
        amount = ClampToInt(-std::int64_t(degree));
    // The three channels get the same amount and kind, so the hue is not shifted on purpose. The
    // tables made here are what EffectFilter reads, so this has to run again whenever the degree
    // changes.
    effectFilter->MakeGeneralTone(amount, kind, amount, kind, amount, kind, 0, 0, 0);
}

// Writes through the tone tables straight into the destination pixels instead of sending a paint
// request. The painter therefore does no clipping or origin shift for it, and both are done by
// hand here. Matrix and transparency of the sprite play no part.
void ZUNSuperSprite::EffectFilter(RendererContext* context) {
    DAVImageInfo* image = EffectImage();
    if (!image || !effectFilter)
        return;
    PainterContext* painter = rc::GetPainter(context);
    PainterAttachment attachment{};
    POINT origin{0, 0};
    if (painter->GetAttachment(painter, &attachment) != 0 || !attachment.Destination)
        return;
    // The clip rectangle is in destination coordinates while the sprite's position is relative to
    // the painter's origin, so the origin is added before the two are compared.
    painter->GetOrigin(painter, &origin);
    const std::int64_t left = std::int64_t(param_.ptDstPos.x) - param_.ptRevCenter.x + origin.x;
    const std::int64_t top = std::int64_t(param_.ptDstPos.y) - param_.ptRevCenter.y + origin.y;
    // All four edges are inclusive, hence the -1 and +1. With left -10, a width of 100 and a clip
    // of 0 to 49, x0 is 0 and x1 is 49, and the source part starts at column 10 and is 50 wide.
    const std::int64_t x0 = std::max<std::int64_t>(left, attachment.Clip.left);
    const std::int64_t y0 = std::max<std::int64_t>(top, attachment.Clip.top);
    const std::int64_t x1 = std::min<std::int64_t>(left + image->Width - 1, attachment.Clip.right);
    const std::int64_t y1 = std::min<std::int64_t>(top + image->Height - 1, attachment.Clip.bottom);
    if (x1 < x0 || y1 < y0)
        return;
    const ImageExtent from{std::int32_t(x0 - left), std::int32_t(y0 - top),
                           std::int32_t(x1 - x0 + 1), std::int32_t(y1 - y0 + 1)};
    // Same size as the source part, so the two views match pixel for pixel when the tables are
    // applied.
    const ImageExtent to{std::int32_t(x0), std::int32_t(y0), from.width, from.height};
    DAVImageInfo source{}, destination{};
    if (GetSubImageView(&source, image, &from) != 0 ||
        GetSubImageView(&destination, attachment.Destination, &to) != 0)
        return;
    ApplyToneTables(&destination, &source, effectFilter->blueTable, effectFilter->greenTable,
                    effectFilter->redTable, effectFilter->alphaTable);
}

// ---- tiles ----

void ZUNSuperSprite::EffectTileImage(RendererContext* context) {
    // Repeats the image over a view of viewWidth x viewHeight, shifted by tileX and tileY. Tiles
    // are cut to the view here, through the source rectangle, so nothing is painted outside it
    // even where the painter's clip is larger.
    DAVImageInfo* image = EffectImage();
    if (!image || image->Width <= 0 || image->Height <= 0)
        return;
    PainterContext* painter = rc::GetPainter(context);
    const std::int64_t w = image->Width, h = image->Height;
    const std::int64_t left = std::int64_t(param_.ptDstPos.x) - param_.ptRevCenter.x;
    const std::int64_t top = std::int64_t(param_.ptDstPos.y) - param_.ptRevCenter.y;
    // Tiles wholly left of or above the view draw nothing: start at the last one that does.
    std::int64_t x0 = tileX, y0 = tileY;
    // With w 100 and tileX 250, three tile widths are taken off and x0 becomes -50. An offset of
    // exactly 200 becomes 0.
    if (x0 > 0)
        x0 -= ((x0 + w - 1) / w) * w;
    if (y0 > 0)
        y0 -= ((y0 + h - 1) / h) * h;
    // Handles negative offsets. The remainder keeps the sign of x0, so -250 becomes -50, and both
    // starts end up above -w or -h and at most 0. That leaves no gap at the view's left or top
    // edge.
    x0 %= w;
    y0 %= h;
    for (std::int64_t y = y0; y < viewHeight; y += h)
        for (std::int64_t x = x0; x < viewWidth; x += w) {
            // sx and sy are the part of the tile hidden before the view's edge; dx and dy are
            // where the rest lands in the view. A 100 wide tile at x = -50 in a view 30 wide gives
            // sx 50, dx 0 and cw 30.
            const std::int64_t sx = x < 0 ? -x : 0, sy = y < 0 ? -y : 0;
            const std::int64_t dx = std::max<std::int64_t>(x, 0), dy = std::max<std::int64_t>(y, 0);
            const std::int64_t cw = std::min(w - sx, viewWidth - dx);
            const std::int64_t ch = std::min(h - sy, viewHeight - dy);
            // A view of size 0 still enters the loops when the first tile starts at a negative
            // offset, and it ends here with nothing to draw.
            if (cw <= 0 || ch <= 0)
                continue;
            const RECT part{std::int32_t(sx), std::int32_t(sy), std::int32_t(sx + cw - 1),
                            std::int32_t(sy + ch - 1)};
            PaintRequest request{};
            request.X = ClampToInt(left + dx);
            request.Y = ClampToInt(top + dy);
            request.Source = image;
            request.SourceRect = &part;
            request.Transparency = param_.nTransparency;
            DrawRequest(painter, request);
        }
}

// ---- raster scroll ----

void ZUNSuperSprite::EffectRasterScroll(RendererContext* context) {
    // Draws the image one row at a time, each row moved sideways by a sine of its height. The
    // degree sets both the width of the swing and its phase, so a changing degree makes the waves
    // grow and travel.
    DAVImageInfo* image = EffectImage();
    if (!image)
        return;
    PainterContext* painter = rc::GetPainter(context);
    const std::int32_t d = transparency;
    double amplitude = shakingWidth;
    // The swing grows in proportion up to degree 256 and then stays at its full width:
    // shakingWidth 20 gives 10 pixels at degree 128.
    if (d < 256)
        amplitude = amplitude * d / 256.0;
    // Number of rows in half a wave, so the default of 16 repeats every 32 rows.
    const double rows = meshSize >= 1 ? meshSize : kDefaultCell;
    // From degree 0 to 256 the phase moves on by frequency half turns; a frequency of 2 carries
    // the pattern through one full wave.
    const double phase = frequency * kRasterPi * d / 256.0;
    const std::int64_t left = std::int64_t(param_.ptDstPos.x) - param_.ptRevCenter.x;
    const std::int64_t top = std::int64_t(param_.ptDstPos.y) - param_.ptRevCenter.y;
    // Without the fade flag the rows are drawn whole, whatever the degree is.
    const std::uint32_t fade = (effectFlags & ZUN_EFFECT_FADES) ? FadeOf(d) : 0;
    for (std::int32_t y = 0; y < image->Height; ++y) {
        const std::int32_t shift = RoundToInt(std::sin(y * kRasterPi / rows + phase) * amplitude);
        const RECT row{0, y, image->Width - 1, y};
        PaintRequest request{};
        request.X = ClampToInt(left + shift);
        request.Y = ClampToInt(top + y);
        request.Source = image;
        request.SourceRect = &row;
        request.Transparency = fade;
        DrawRequest(painter, request);
    }
}

// ---- meshes ----

void ZUNSuperSprite::PrepareWaveMesh() {
    // Lays a regular grid over the image and bends it for the present degree. On an early return
    // the mesh of an earlier call stays as it was.
    const DAVImageInfo* image = EffectImage();
    if (!image || image->Width <= 0 || image->Height <= 0)
        return;
    const std::int64_t m = meshSize >= 1 ? meshSize : kDefaultCell;
    // The cell count is rounded up, and the cells are then shrunk to fit, so the last column and
    // row lie on the image's edge. A width of 100 with cells of 16 gives 7 cells, 8 columns and a
    // cellWidth of about 14.29.
    const std::int64_t cx = (image->Width + m - 1) / m, cy = (image->Height + m - 1) / m;
    // Bounds the memory of the point arrays. The check comes before any field is changed, so
    // columns, rows and arrays keep agreeing with each other.
    if (std::uint64_t(cx + 1) * std::uint64_t(cy + 1) > ZUN_MESH_POINT_LIMIT)
        return;
    meshColumns = std::int32_t(cx + 1);
    meshRows = std::int32_t(cy + 1);
    cellWidth = float(image->Width) / float(cx);
    cellHeight = float(image->Height) / float(cy);
    FillRegularGrid();
    // Gives currentMesh its size. ComputeWaveCircle does nothing on an empty mesh and otherwise
    // writes by index without growing it.
    currentMesh = sourceMesh;
    ComputeWaveCircle(transparency);
}

// Reads meshColumns, meshRows, cellWidth and cellHeight, so these must be set first. The point in
// column i and row j takes two floats, starting at (j * meshColumns + i) * 2; the other mesh
// methods count on this layout.
void ZUNSuperSprite::FillRegularGrid() {
    sourceMesh.resize(std::size_t(meshColumns) * std::size_t(meshRows) * 2);
    for (std::int32_t j = 0; j < meshRows; ++j)
        for (std::int32_t i = 0; i < meshColumns; ++i) {
            const std::size_t k = (std::size_t(j) * std::size_t(meshColumns) + std::size_t(i)) * 2;
            sourceMesh[k] = float(i) * cellWidth;
            sourceMesh[k + 1] = float(j) * cellHeight;
        }
}

void ZUNSuperSprite::ComputeWaveCircle(std::int32_t degree) {
    if (currentMesh.empty())
        return;
    // The ripple may reach past the image: its old area is redrawn as well.
    ESprite::UpdateRect(nullptr);
    // Measured in grid cells, not pixels: a frequency of 16 at degree 128 puts the wave front 8
    // cells from the middle. Points beyond the front stay at rest.
    const double radius = degree / 256.0 * frequency;
    const double midX = (meshColumns - 1) / 2.0, midY = (meshRows - 1) / 2.0;
    for (std::int32_t j = 0; j < meshRows; ++j)
        for (std::int32_t i = 0; i < meshColumns; ++i) {
            const std::size_t k = (std::size_t(j) * std::size_t(meshColumns) + std::size_t(i)) * 2;
            const double fx = i - midX, fy = j - midY;
            // Starts from the regular grid, not from currentMesh, so shifts do not add up from one
            // degree to the next.
            double x = double(float(i) * cellWidth), y = double(float(j) * cellHeight);
            const double square = fx * fx + fy * fy;
            // When the column and row counts are both odd, one point lies exactly on the middle.
            // It has no direction to move in, and dividing by its distance would be a division by
            // zero.
            if (square != 0) {
                const double r = std::sqrt(square);
                if (r <= radius) {
                    // The sine is 0 at the wave front, 1 at two cells behind it (pushed outward by
                    // shakingWidth pixels) and -1 at six cells behind it (pulled inward).
                    double s = std::sin((radius - r) * kRippleStep);
                    const bool border =
                        i == 0 || j == 0 || i == meshColumns - 1 || j == meshRows - 1;
                    // A border point pulled inward would uncover a strip along the image's edge,
                    // so border points may only move outward.
                    if (s < 0 && border)
                        s = 0;
                    x += fx / r * shakingWidth * s;
                    y += fy / r * shakingWidth * s;
                }
            }
            currentMesh[k] = float(x);
            currentMesh[k + 1] = float(y);
        }
    // Must follow the loop, as the box is taken from the points just written.
    UpdateMeshBounds();
}

void ZUNSuperSprite::InterpolateMeshWarp(std::int32_t degree) {
    // Marks the area of the old shape for redrawing before the points move.
    ESprite::UpdateRect(nullptr);
    const std::size_t values = std::size_t(meshColumns) * std::size_t(meshRows) * 2;
    // With fewer than two key frames there is nothing to blend, and currentMesh keeps its points.
    // Neither branch below resizes currentMesh, so it must already hold this many floats.
    if (keyFrameCount > 1 && keyFrames.size() >= values * std::size_t(keyFrameCount)) {
        const std::uint32_t last = std::uint32_t(keyFrameCount - 1);
        const std::uint32_t d = std::uint32_t(degree);
        // Degrees per step between two key frames. Three frames give last 2 and segment 128;
        // degree 192 then gives i 1 and f 0.5, halfway between the second and third frame.
        const std::uint32_t segment = 256 / last;
        const std::uint32_t i = (last * d) >> 8;
        double f = 1.0;
        // The whole-number division can make segment too short, so f is held at 1. With more than
        // 256 steps segment is 0, and f stays 1, which takes frame i + 1 as it is.
        if (segment)
            f = std::min(double(std::uint32_t(d - i * segment)) / segment, 1.0);
        // At degree 256 i equals last and there is no following frame to blend with, so the last
        // frame is copied whole.
        if (i < last) {
            const float* a = keyFrames.data() + values * i;
            const float* b = a + values;
            for (std::size_t k = 0; k < values; ++k)
                currentMesh[k] = float(a[k] + (b[k] - a[k]) * f);
        } else {
            std::copy_n(keyFrames.data() + values * last, values, currentMesh.begin());
        }
    }
    UpdateMeshBounds();
}

void ZUNSuperSprite::UpdateMeshBounds() {
    if (currentMesh.empty()) {
        meshBounds = EmptySpriteRect;
        return;
    }
    // The box starts inside out, so the first point inside this range sets all four sides. A
    // single point at (10, 20) gives 9, 19, 11, 21.
    std::int32_t left = 32767, top = 32767, right = -32767, bottom = -32767;
    for (std::size_t k = 0; k + 1 < currentMesh.size(); k += 2) {
        const float x = currentMesh[k], y = currentMesh[k + 1];
        if (x <= float(left))
            left = ClampToInt(std::int64_t(RoundToInt(x)) - 1);
        if (x >= float(right))
            right = ClampToInt(std::int64_t(RoundToInt(x)) + 1);
        if (y <= float(top))
            top = ClampToInt(std::int64_t(RoundToInt(y)) - 1);
        if (y >= float(bottom))
            bottom = ClampToInt(std::int64_t(RoundToInt(y)) + 1);
    }
    meshBounds = RECT{left, top, right, bottom};
}

// Draws the bent mesh as triangles. For each one it finds the affine transform that carries the
// image's triangle in sourceMesh to its place from currentMesh, and paints the whole image through
// it, cut to the triangle. Wave circle and mesh warp differ only in how currentMesh was filled.
void ZUNSuperSprite::EffectWave(RendererContext* context) {
    DAVImageInfo* image = EffectImage();
    const std::size_t points = std::size_t(meshColumns) * std::size_t(meshRows);
    // A mesh needs at least two columns and two rows to have a cell. The size checks protect the
    // unchecked indexing through S and D below.
    if (!image || meshColumns < 2 || meshRows < 2 || currentMesh.size() < points * 2 ||
        sourceMesh.size() < points * 2)
        return;
    PainterContext* painter = rc::GetPainter(context);
    const SpriteDrawRecord& own = GetDrawRecord();
    float matrix[4] = {1, 0, 0, 1};
    if (own.Matrix)
        std::copy_n(own.Matrix, 4, matrix);
    float origin[2] = {float(own.X), float(own.Y)};
    // A fixed position carries 16 fraction bits; the mesh mathematics works in whole pixels as
    // floats.
    if (own.Flags & PaintFixedPosition) {
        origin[0] /= 65536.0f;
        origin[1] /= 65536.0f;
    }
    // Copied so that the sprite's other drawing settings carry over. Only matrix, position and
    // vertices change from one triangle to the next.
    PaintRequest request = own;
    request.Flags |= PaintFixedPosition | PaintPolygon;
    request.Source = image;
    request.SourceRect = nullptr;
    request.VertexCount = 3;
    const float* S = sourceMesh.data();
    const float* D = currentMesh.data();
    const auto at = [this](std::int32_t r, std::int32_t c) {
        return (std::size_t(r) * std::size_t(meshColumns) + std::size_t(c)) * 2;
    };
    const auto drawTriangle = [&](const std::size_t (&corners)[3]) {
        float source[6], target[6], mapped[6], triangle[4], offset[2];
        for (int k = 0; k < 3; ++k) {
            source[2 * k] = S[corners[k]];
            source[2 * k + 1] = S[corners[k] + 1];
            target[2 * k] = D[corners[k]];
            target[2 * k + 1] = D[corners[k] + 1];
        }
        // The sprite's own matrix and position are applied to the bent points first, so the
        // triangle's transform already includes the sprite's rotation and scaling.
        TransformPoints(matrix, origin, mapped, target, 3);
        // A triangle for which no transform can be made is left out, and the rest of the mesh is
        // still drawn.
        if (MakeTriangleTransform(triangle, offset, mapped, source) != 0)
            return;
        request.Matrix = triangle;
        // Back to 16 fraction bits, as the flag set above announces: an offset of 1.5 becomes
        // 98304. Whole pixels here would open visible seams between neighbouring triangles.
        request.X = RoundToInt(double(offset[0]) * 65536.0);
        request.Y = RoundToInt(double(offset[1]) * 65536.0);
        request.Vertices = mapped;
        DrawRequest(painter, request);
    };
    for (std::int32_t r = 1; r < meshRows; ++r)
        for (std::int32_t c = 1; c < meshColumns; ++c) {
            // Both triangles of a cell share the diagonal from its upper right to its lower left
            // corner, so together they cover the cell.
            drawTriangle({at(r - 1, c - 1), at(r - 1, c), at(r, c - 1)});
            drawTriangle({at(r, c), at(r - 1, c), at(r, c - 1)});
        }
}

// ---- shading ----

void ZUNSuperSprite::PrepareShadingImages(std::int32_t levels) {
    // Brings the composed image up to date before it is read. Bit i of builtLevels says that
    // shadingLevels[i] is finished: level 0 is a plain copy and levels 1 to 4 are blurred more and
    // more. While bit 0 is set the copy is not made again, so a changed image of the same size and
    // format shows only once the bits are cleared.
    Refresh();
    DAVImageInfo* image = EffectImage();
    if (!image)
        return;
    // The working images have 32 bits per pixel, so the palette and key colour flags of the source
    // do not apply to them.
    const std::uint32_t format = image->Format & ~(ImageFlagIndexed | ImageFlagKeyColor);
    const DAVImageInfo* work = workImage.GetImageInfo();
    if (!work || work->Format != format || work->Width != image->Width ||
        work->Height != image->Height) {
        builtLevels = 0;
        if (!workImage.CreateImage(format, image->Width, image->Height, 32, 0))
            return;
        for (DAVImage& level : shadingLevels)
            if (!level.CreateImage(format, image->Width, image->Height, 32, 0)) {
                // The test above looks at workImage alone. Removing it after a failure makes the
                // next call create the whole set again instead of taking a half-made one for
                // complete.
                workImage.DeleteImage();
                return;
            }
    }
    if (!(builtLevels & 1)) {
        PainterContext* painter = PainterOn(shadingLevels[0].GetImageInfo());
        if (!painter)
            return;
        PaintRequest plain{};
        plain.Source = image;
        DrawRequest(painter, plain);
        painter->Destroy(painter);
        // Assigned, not or-ed: the blurred levels come from level 0, so a new copy makes them out
        // of date.
        builtLevels = 1;
    }
    // A count below 1 asks for all four blurred levels.
    if (levels < 1)
        levels = 4;
    // Levels are built in rising order, since each one reads the level before it.
    for (std::int32_t i = 1; i <= std::min(levels, 4); ++i) {
        if (builtLevels & (1u << i))
            continue;
        DAVImageInfo* level = shadingLevels[i].GetImageInfo();
        // The first pass takes the previous level as its source; the other 15 name only the level
        // itself.
        SmoothFrameBlocks(level, shadingLevels[i - 1].GetImageInfo(), nullptr, SmoothBlockSize);
        for (int pass = 1; pass < kShadingPasses; ++pass)
            SmoothFrameBlocks(level, nullptr, nullptr, SmoothBlockSize);
        builtLevels |= 1u << i;
    }
}

// Blends the two blur levels next to the degree into workImage, lays white over it for the light
// variant, and then draws workImage in place of the sprite's image.
void ZUNSuperSprite::EffectShading(RendererContext* context) {
    DAVImageInfo* image = EffectImage();
    if (!image)
        return;
    const std::int32_t d = transparency;
    // Past the full degree the white stays whole.
    const std::int32_t k = std::int32_t(std::clamp<std::int64_t>(
        256 - std::int64_t(d) * d / 256, 0, 256));
    // Each 64 degrees cross from one level to the next. Degree 100 gives index 1 and fraction 146,
    // so level 2 is laid over level 1 at transparency 110. Dividing by 63 lets the fraction reach
    // 256 at the end of a step, which joins the next step without a jump.
    const std::int32_t u = std::clamp(d, 0, 255);
    const std::int32_t index = u / 64, fraction = ((u % 64) * 256) / 63;
    // Levels not yet made are built during the draw. Testing the upper one is enough, because it
    // can only exist after the lower one.
    if (!(builtLevels & (1u << (index + 1))))
        PrepareShadingImages(index + 1);
    // Fetched after the preparation, which may have replaced the image.
    DAVImageInfo* work = workImage.GetImageInfo();
    if (!work || !(builtLevels & (1u << (index + 1))))
        return;
    PainterContext* painter = PainterOn(work);
    if (!painter)
        return;
    PaintRequest lower{};
    lower.Source = shadingLevels[index].GetImageInfo();
    DrawRequest(painter, lower);
    PaintRequest upper{};
    upper.Flags = kShadingMix;
    upper.Source = shadingLevels[index + 1].GetImageInfo();
    upper.Transparency = std::uint32_t(256 - fraction);
    DrawRequest(painter, upper);
    if (effectType == ZUN_EFFECT_SHADING_LIGHT) {
        const RECT whole{0, 0, work->Width - 1, work->Height - 1};
        if (painter->PrepareRectangle(painter, &whole, 0xFFFFFF, std::uint32_t(k),
                                      kShadingFillMode) == 0)
            painter->FillShape(painter);
    }
    painter->Destroy(painter);
    // Starts from the sprite's own draw record, so position, matrix and flags stay in force and
    // only the picture is exchanged.
    PaintRequest request = GetDrawRecord();
    request.Source = work;
    if (effectType == ZUN_EFFECT_SHADING_OFF && (effectFlags & ZUN_EFFECT_FADES))
        request.Transparency = FadeOf(d);
    DrawRequest(rc::GetPainter(context), request);
}

// ---- smash pieces ----

float ZUNSuperSprite::NextRandom() {
    // The sequence relies on unsigned arithmetic wrapping at 32 bits. The upper half supplies the
    // number: 12345 leaves 345 after the remainder, which becomes -0.655.
    randomState = randomState * 5u + kRandomIncrement;
    return float(std::int32_t((randomState >> 16) % 2000) - 1000) / 1000.0f;
}

void ZUNSuperSprite::PrepareSmashParticles() {
    // Done before any early return, so an image or piece size that cannot be used leaves no old
    // pieces behind.
    particles.DeleteAll();
    // The held Resource's image as it is now: it may have replaced the one taken before.
    TakeSecondImage(DynamicCastToResource(ZUNReference::Follow(&effectImageRef)));
    DAVImageInfo* image = EffectImage();
    if (!image || image->Width <= 0 || image->Height <= 0)
        return;
    // Pieces are squares of meshSize, unless a second image sets their width and height.
    std::int64_t pw = meshSize, ph = meshSize;
    if (secondImage) {
        pw = secondImage->Width;
        ph = secondImage->Height;
    }
    if (pw <= 0 || ph <= 0)
        return;
    const bool threeD = effectType == ZUN_EFFECT_SMASH_3D;
    // Seeded from the clock, so the scatter generally differs from one preparation to the next.
    randomState = timeGetTime();
    const std::int64_t w = image->Width, h = image->Height;
    // The smash centre is given relative to the middle of the image.
    const double sx = double(record.smashX) + double(w / 2);
    const double sy = double(record.smashY) + double(h / 2);
    std::int64_t rowStep = ph, shiftStep = pw;
    // In this division rows lie half a piece apart and each starts half a piece further right, so
    // pieces overlap. With pieces of 32, the rows at 0, 16 and 32 start at columns 0, 16 and 0.
    if (record.meshDivision == 1) {
        rowStep = std::max<std::int64_t>(ph / 2, 1);
        shiftStep = std::max<std::int64_t>(pw / 2, 1);
    }
    std::int64_t x0 = 0;
    for (std::int64_t y = 0; y < h; y += rowStep) {
        std::int64_t y1 = y + ph - 1;
        if (y1 >= h) {
            y1 = h - 1;
            if (x0 > 0)
                break;
        }
        for (std::int64_t x = x0; x < w; x += pw) {
            const std::int64_t x1 = std::min(x + pw - 1, w - 1);
            auto* piece = new ESmashParticle;
            const RECT edges{std::int32_t(x), std::int32_t(y), std::int32_t(x1), std::int32_t(y1)};
            piece->own.Take(DuplicateImageBuffer(image, &edges, 0));
            if (secondImage) {
                // The part is no larger than the second image, since the piece size came from it,
                // and it is taken from its upper left corner.
                piece->second.Take(CopyImagePart(
                    secondImage, ImageExtent{0, 0, std::int32_t(x1 - x + 1), std::int32_t(y1 - y + 1)}));
                piece->blended.CreateImage(ImageFormatRGBAlpha, std::int32_t(x1 - x + 1),
                                           std::int32_t(y1 - y + 1), 32, 0);
            }
            // The pixel about which the piece turns, counted from its own corner: 15 for a width
            // of 32. start is the same pixel in image coordinates, so an unmoved piece covers
            // exactly the place it was cut from.
            piece->hx = std::int32_t((x1 - x) / 2);
            piece->hy = std::int32_t((y1 - y) / 2);
            piece->start[0] = float(x + piece->hx);
            piece->start[1] = float(y + piece->hy);
            piece->start[2] = 0;
            double v[3] = {double(piece->start[0]) - sx, double(piece->start[1]) - sy, 0};
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
            // A piece on the smash centre has no direction to fly out in.
            const double scale =
                length > 0 ? (1 + 1 / std::sqrt(length)) * record.smashPower / length : 0.0;
            // Scaled to a speed of (1 + 1 / sqrt(length)) * smashPower: 1.5 times the power at
            // distance 4 and 1.1 times at distance 100, so near pieces fly faster. The common
            // velocity is added on top.
            for (int k = 0; k < 3; ++k)
                v[k] = v[k] * scale + record.velocity[k];
            v[0] += NextRandom() * record.randomPower;
            v[1] += NextRandom() * record.randomPower;
            if (threeD)
                v[2] += NextRandom() * record.randomPower;
            for (int k = 0; k < 3; ++k)
                piece->velocity[k] = float(v[k]);
            // In milliseconds, growing with the distance, so the break spreads outward: a
            // smashDelay of 2 holds a piece 100 pixels away for 200 ms.
            piece->delay = RoundToInt(double(record.smashDelay) * length);
            std::copy_n(record.revSpeed, 3, piece->rotation);
            piece->rotation[2] += NextRandom() * record.revRandom[2];
            if (threeD) {
                piece->rotation[0] += NextRandom() * record.revRandom[0];
                piece->rotation[1] += NextRandom() * record.revRandom[1];
            }
            // Puts the piece at its starting place and fills its blended image, so it can be drawn
            // before the degree first advances.
            piece->UpdatePosition(0, record);
            piece->UpdateFade(0, record);
            particles.Add(piece);
        }
        // In the plain division the shift is a whole piece, so the check below returns every row
        // to column 0.
        x0 += shiftStep;
        if (x0 >= pw)
            x0 = 0;
    }
}

void ZUNSuperSprite::AdvanceSmashParticles(std::int32_t degree) {
    // milliSecPerDegree is used as the time of the full 256 degrees: 2000 at degree 128 gives 1000
    // ms. Pieces are placed from this time alone, not from their last position, so the degree may
    // jump or run backward.
    const std::int64_t t = std::int64_t(record.milliSecPerDegree) * degree / 256;
    for (unsigned i = 0; i < particles.GetCount(); ++i) {
        ESmashParticle* piece = particles.GetAt(i);
        piece->UpdatePosition(t, record);
        piece->UpdateFade(degree, record);
    }
}

void ZUNSuperSprite::ESmashParticle::UpdatePosition(std::int64_t time,
                                                    const ZUNEffectParamRecord& record) {
    const std::int64_t after = time - delay;
    // Until its delay is over, a piece rests at its start with no rotation.
    const double s = double(std::max<std::int64_t>(after, 0)) / 1000.0;
    double f = s;
    // Slows the flight by a factor q per second. With a deceleration of 0.5, one second carries
    // the piece about 0.72 seconds' worth of its velocity, and it never gets past about 1.45.
    // Gravity and rotation use the plain time s and are not slowed.
    if (after > 0 && record.deceleration != 0) {
        const double q = 1.0 - double(record.deceleration);
        f = q < 1 ? (1 - std::pow(q, s)) / ((1 - std::pow(q, 0.01)) * 100) : 0.0;
    }
    float* position[3] = {&x, &y, &z};
    float* angle[3] = {&angleX, &angleY, &angleZ};
    for (int k = 0; k < 3; ++k) {
        *position[k] = float(start[k] + velocity[k] * f + record.gravity[k] * s * s);
        *angle[k] = float(rotation[k] * s);
    }
}

void ZUNSuperSprite::ESmashParticle::UpdateFade(std::int32_t degree,
                                                const ZUNEffectParamRecord& record) {
    // Without a second image there is nothing to blend; the draw routines then fade the piece
    // through its transparency.
    if (!blended.GetImageInfo())
        return;
    std::int64_t e = degree;
    // Turns the piece's delay into degrees, so its fade starts when its flight does. A delay of
    // 200 with 2000 ms takes off 25 degrees. A time of 0 has no such conversion, and the delay is
    // ignored.
    if (record.milliSecPerDegree != 0)
        e -= std::int64_t(delay) * 256 / record.milliSecPerDegree;
    e = std::clamp<std::int64_t>(e, 0, 256);
    // The limits keep the product in rate within 64 bits and edge within 32.
    const std::int64_t edge = std::clamp<std::int64_t>(std::int64_t(record.alphaRange) * 16,
                                                       -(std::int64_t(1) << 26),
                                                       std::int64_t(1) << 26);
    // Runs from 256 at e = 0 down to -16 * edge at e = 256. With an alphaRange of 1, edge is 16
    // and the rate goes from 256 through -128 at e = 128 to -256.
    const std::int64_t rate = (((256 - e) * (256 - e) / 256 - 256) * (edge + 16) * 16) / 256 + 256;
    ComposeAlphaImage(blended.GetImageInfo(), own.GetImageInfo(), second.GetImageInfo(),
                      kPieceBlendMode, ClampToInt(rate), std::int32_t(edge));
}

void ZUNSuperSprite::EffectSmashParticle2D(RendererContext* context) {
    if (!EffectImage())
        return;
    PainterContext* painter = rc::GetPainter(context);
    std::uint32_t fade = FadeOf(transparency);
    // Only the bits the painter reads: the position is whole pixels, the shape the image.
    const std::uint32_t flags =
        param_.nFlags & ~(SpriteWithheldFlags | PaintFixedPosition | PaintPolygon);
    for (unsigned i = 0; i < particles.GetCount(); ++i) {
        ESmashParticle* piece = particles.GetAt(i);
        // The fade is already in the blended pixels; applying the transparency as well would fade
        // the piece twice.
        if (piece->blended.GetImageInfo())
            fade = 0;
        float matrix[4];
        POINT at{RoundToInt(piece->x), RoundToInt(piece->y)};
        const POINT centre{piece->hx, piece->hy};
        // The position goes in by address and is read back only after the call, so the request
        // must be filled in below it. Scale stays 1 both ways, and only angleZ counts in the flat
        // variant.
        if (MakeAffineTransform(matrix, &at, &centre, 1.0f, 1.0f, piece->angleZ, 90.0f, 0) != 0)
            continue;
        PaintRequest request{};
        request.Flags = flags;
        request.X = at.x;
        request.Y = at.y;
        request.Source = piece->DrawnImage();
        request.Transparency = fade;
        request.Matrix = matrix;
        DrawRequest(painter, request);
    }
}

void ZUNSuperSprite::EffectSmashParticle3D(RendererContext* context) {
    if (!EffectImage())
        return;
    std::uint32_t fade = FadeOf(transparency);
    // Pieces that have not moved in depth stand at the focal distance, where a perspective
    // projection shows them at their own size.
    const float zOrigin = rc::GetProjection(context)->Focal;
    for (unsigned i = 0; i < particles.GetCount(); ++i) {
        ESmashParticle* piece = particles.GetAt(i);
        if (piece->blended.GetImageInfo())
            fade = 0;
        Y3DFloatMatrix turn;
        turn.SetIdentity();
        const double angles[3] = {piece->angleZ * kDegreesToRadians,
                                  piece->angleX * kDegreesToRadians,
                                  piece->angleY * kDegreesToRadians};
        // The order Z, X, Y matters, since turns about different axes do not commute.
        y3d::RevolveOnZ(&turn, float(std::sin(angles[0])), float(std::cos(angles[0])));
        y3d::RevolveOnX(&turn, float(std::sin(angles[1])), float(std::cos(angles[1])));
        y3d::RevolveOnY(&turn, float(std::sin(angles[2])), float(std::cos(angles[2])));
        ImmediatePolygon polygon{};
        // Of the sprite's flags only the depth flag is passed on.
        polygon.Flags = (param_.nFlags & ImmediateDepth) | ImmediateImageMode;
        polygon.Transparency = fade;
        polygon.ColourMul = param_.rgbLightColor;
        polygon.ColourAdd = param_.rgbDimColor;
        polygon.Textures[0] = piece->DrawnImage();
        polygon.Position = {piece->x, piece->y, piece->z + zOrigin};
        // Makes the piece turn about its middle pixel instead of its corner.
        polygon.HotSpot[0] = float(piece->hx);
        polygon.HotSpot[1] = float(piece->hy);
        polygon.Matrix = &turn;
        if (rc::SetUpPolygon(context, &polygon) == 0)
            rc::DrawPrimitive(context);
    }
}
