// The effect sprite's object operations, its effect state, its timing, the overridden
// sprite operations and its saved record.
#include "script/library/sprite/ZUNSuperSprite.h"

#include "image/DAVImageFormat.h"
#include "runtime/EnvironmentLock.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "sprite/SpriteRect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// The position in this table is the effect type, so the names must stay in the order of the
// ZUN_EFFECT constants. A constant added without a name would leave a null entry, which
// FindEffectType would then read through.
const char16_t* const kEffectNames[ZUN_EFFECT_COUNT] = {
    u"Nothing",      u"TileImage",     u"FilterWhite", u"FilterLight",     u"FilterBlack",
    u"FilterDark",   u"RasterScroll",  u"WaveCircle",  u"Shimmer",         u"MeshWarp",
    u"ShadingOff",   u"ShadingLight",  u"SmashParticle2D", u"SmashParticle3D",
};

// Only A to Z are folded, so the comparison does not depend on the locale.
char16_t AsciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

bool SameNameIgnoringCase(const char16_t* a, const char16_t* b) {
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b))
            return false;
    // The loop ends when either name does. The two are equal only if both are then at their
    // terminator, so a name that is just the start of another does not match.
    return *a == *b;
}

// A whole-number offset wrapped into (-size, 0].
std::int64_t WrapDown(std::int64_t offset, std::int64_t size) {
    // With size 100, an offset of 250 loses three sizes and becomes -50, and 100 becomes 0. An
    // offset of 0 or less is returned as it is. The size must be above 0.
    if (offset > 0)
        offset -= ((offset + size - 1) / size) * size;
    return offset;
}

// A whole-number offset wrapped above -size.
std::int64_t WrapUp(std::int64_t offset, std::int64_t size) {
    // The mirror of WrapDown: with size 100, -250 gains two sizes and becomes -50, and -100
    // becomes 0. An offset already above -size is returned as it is.
    if (offset <= -size)
        offset += ((-offset) / size) * size;
    return offset;
}

// A value out of range stops at the nearest limit and does not wrap round to the other sign.
std::int32_t Narrow(std::int64_t value) {
    return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// A number outside the table counts as no effect, so a sprite with such a type is drawn and
// measured as a plain ZUNSprite.
bool IsEffect(std::int32_t type) {
    return type > ZUN_EFFECT_NOTHING && type < ZUN_EFFECT_COUNT;
}

// This needs the four filter constants to stay next to each other, white first and dark last.
bool IsFilter(std::int32_t type) {
    return type >= ZUN_EFFECT_FILTER_WHITE && type <= ZUN_EFFECT_FILTER_DARK;
}

bool WriteFloats(QORFileObject* file, const std::vector<float>& values) {
    const std::uint64_t bytes = values.size() * sizeof(float);
    return bytes == 0 || file->Write(values.data(), std::uint32_t(bytes)) == bytes;
}

bool ReadFloats(QORFileObject* file, std::vector<float>* values, std::uint64_t count) {
    // The memory is taken before anything is read, so the caller must have limited the count; Load
    // checks it against the point limit and the bytes left in the file.
    values->assign(std::size_t(count), 0.0f);
    const std::uint64_t bytes = count * sizeof(float);
    return bytes == 0 || file->Read(values->data(), std::uint32_t(bytes)) == bytes;
}

} // namespace

std::int32_t FindEffectType(const char16_t* name) {
    // A null or unknown name gives the same answer as the name Nothing.
    if (!name)
        return ZUN_EFFECT_NOTHING;
    for (std::int32_t i = 0; i < ZUN_EFFECT_COUNT; ++i)
        if (SameNameIgnoringCase(name, kEffectNames[i]))
            return i;
    return ZUN_EFFECT_NOTHING;
}

ZUNSuperSprite::ZUNSuperSprite() {
    // A virtual call made in the base constructor cannot reach this class's override, so the
    // effect reference is linked here.
    RelinkChildren();
}

ZUNSuperSprite::~ZUNSuperSprite() {
    // Out of the tree first: the window's thread must not draw an effect being taken apart.
    LeaveTree();
    particles.DeleteAll();
    for (DAVImage& level : shadingLevels)
        level.DeleteImage();
    delete effectFilter;
    effectFilter = nullptr;
    workImage.DeleteImage();
    effectImageRef.SetReferent(nullptr, nullptr);
}

ZUNObject* ZUNSuperSprite::Create(ZUNContext*) {
    return new ZUNSuperSprite;
}

// ---- the object operations ----

ZUNObject* ZUNSuperSprite::CastToType(const char16_t* typeName) {
    // The type name must match exactly, unlike an effect name. Other names go to the base class,
    // so this object can still be taken as a plain sprite.
    if (typeName && std::u16string_view(typeName) == u"SuperSprite")
        return this;
    return ZUNSprite::CastToType(typeName);
}

// The copy gets a new image of the same format, size and depth, the palette and the drawing
// parameters. The pixels and the effect state are not carried over: the copy starts with no
// effect.
ZUNObject* ZUNSuperSprite::Duplicate() {
    auto* copy = new ZUNSuperSprite;
    if (const DAVImageInfo* image = GetImageInfo()) {
        DAVImageInfo* made =
            copy->CreateImage(image->Format, image->Width, image->Height, image->BitsPerPixel, 0);
        // A palette entry is 4 bytes. The smaller of the two counts is used, so that neither
        // palette is overrun.
        if (made && made->Palette && image->Palette)
            std::memcpy(made->Palette, image->Palette,
                        std::size_t(std::min(made->PaletteEntries, image->PaletteEntries)) * 4);
    }
    ESpriteParam param;
    GetParameter(&param);
    copy->SetParameter(param);
    return copy;
}

ZUNObject* ZUNSuperSprite::GetElementAt(int index) {
    // The index -7 belongs to effectImageRef and must agree with the indexInParent that
    // RelinkChildren sets.
    return index == -7 ? &effectImageRef : ZUNSprite::GetElementAt(index);
}

void ZUNSuperSprite::RelinkChildren() {
    ZUNSprite::RelinkChildren();
    effectImageRef.RelinkChildren();
    effectImageRef.parent = this;
    effectImageRef.indexInParent = -7;
}

void ZUNSuperSprite::ReleaseAllReference(ZUNContextCore* context) {
    ZUNSprite::ReleaseAllReference(context);
    effectImageRef.ReleaseAllReference(context);
    // secondImage is a plain pointer into the image of the referenced resource. It must be cleared
    // whenever the reference is let go, or it could outlive that image.
    secondImage = nullptr;
}

int ZUNSuperSprite::ReleaseResource() {
    ZUNSprite::ReleaseResource();
    zunsprite::FullWindowLock lock;
    effectImageRef.SetReferent(nullptr, nullptr);
    secondImage = nullptr;
    // A zeroed record has type 0, Nothing. Applying it frees the filter, the work images, the
    // particles and the meshes in one place, and the lock keeps the window from drawing meanwhile.
    ApplyEffectParameter(ZUNEffectParamRecord{});
    return 0;
}

// ---- the effect ----

void ZUNSuperSprite::SetEffectImage(ZUNResource* resource) {
    // The reference is set first and the plain pointer is taken afterwards from the same resource,
    // so the two agree.
    effectImageRef.SetReferent(resource, nullptr);
    TakeSecondImage(resource);
}

void ZUNSuperSprite::TakeSecondImage(ZUNResource* resource) {
    secondImage = nullptr;
    if (!resource)
        return;
    // A resource's current image is preferred; failing that, a sprite lends its own image. With
    // neither, secondImage stays null.
    if (DAVImageInfo* current = resource->GetCurrentImage())
        secondImage = current;
    else if (ZUNSprite* sprite = DynamicCastToSprite(resource))
        secondImage = sprite->GetImageInfo();
}

// Everything built for the old effect is dropped, the new record is taken over, and the switch
// then settles the flags and builds what the new type draws from. The degree, kept in
// transparency, is not reset, so the new effect starts at the present degree.
void ZUNSuperSprite::ApplyEffectParameter(const ZUNEffectParamRecord& given) {
    const ZUNEffectParamRecord copy = given;
    // The old effect's area is redrawn as well as the new one's.
    ESprite::UpdateRect(nullptr);
    sourceMesh.clear();
    currentMesh.clear();
    meshColumns = meshRows = 0;
    meshBounds = EmptySpriteRect;
    keyFrames.clear();
    keyFrameCount = 0;
    delete effectFilter;
    effectFilter = nullptr;
    workImage.DeleteImage();
    for (DAVImage& level : shadingLevels)
        level.DeleteImage();
    builtLevels = 0;
    particles.DeleteAll();

    // The record keeps the flags as they were given, while the switch below adjusts only
    // effectFlags. Save writes the record, so the adjustments are made afresh after a load.
    record = copy;
    effectType = copy.type;
    effectFlags = copy.flags;
    interval = copy.interval;
    elapsed = 0;
    degreeStep = copy.degreeStep;
    shakingWidth = copy.shakingWidth;
    meshSize = copy.meshSize;
    frequency = copy.frequency;
    viewWidth = copy.viewWidth;
    viewHeight = copy.viewHeight;
    tileX = tileY = 0;
    speedX = copy.speedX;
    speedY = copy.speedY;

    switch (effectType) {
    case ZUN_EFFECT_NOTHING:
        effectFlags = 0;
        break;
    case ZUN_EFFECT_TILE_IMAGE:
        // The whole-update flag makes UpdateRect redraw the full area, because a change to one
        // part of the image shows in every tile.
        effectFlags = (effectFlags & ~ZUN_EFFECT_FADES) | ZUN_EFFECT_WHOLE_UPDATE;
        break;
    case ZUN_EFFECT_FILTER_WHITE:
    case ZUN_EFFECT_FILTER_LIGHT:
    case ZUN_EFFECT_FILTER_BLACK:
    case ZUN_EFFECT_FILTER_DARK:
        effectFlags = (effectFlags & ~ZUN_EFFECT_UNUSED_FLAG) | ZUN_EFFECT_FADES;
        effectFilter = new ZUNToneFilter;
        // The filter is tuned at once, so that the first drawing already matches the current
        // degree.
        TuneToneFilter(transparency);
        break;
    case ZUN_EFFECT_WAVE_CIRCLE:
    case ZUN_EFFECT_SHIMMER:
        effectFlags |= ZUN_EFFECT_WHOLE_UPDATE;
        PrepareWaveMesh();
        break;
    case ZUN_EFFECT_SHADING_OFF:
    case ZUN_EFFECT_SHADING_LIGHT:
        effectFlags |= ZUN_EFFECT_WHOLE_UPDATE;
        PrepareShadingImages(0);
        break;
    case ZUN_EFFECT_SMASH_2D:
    case ZUN_EFFECT_SMASH_3D:
        effectFlags |= ZUN_EFFECT_WHOLE_UPDATE;
        PrepareSmashParticles();
        break;
    case ZUN_EFFECT_RASTER_SCROLL:
    case ZUN_EFFECT_MESH_WARP:
        // Nothing is built here. The points of a mesh warp arrive from SetMeshWarpPoints, which
        // calls this method first and fills the mesh afterwards.
        effectFlags |= ZUN_EFFECT_WHOLE_UPDATE;
        break;
    default:
        break;
    }
    ESprite::UpdateRect(nullptr);
}

void ZUNSuperSprite::SetMeshWarpPoints(const float* keyPoints, std::int32_t keyCount,
                                       std::int32_t cellsX, std::int32_t cellsY,
                                       const float* sourcePoints) {
    // Cells are counted between points: 4 by 3 cells have 5 by 4 = 20 points, which is 40 floats
    // for each key frame. Both cell counts and keyCount must be at least 1, as the code divides by
    // the cells and copies the first frame.
    const std::size_t points = std::size_t(cellsX + 1) * std::size_t(cellsY + 1);
    // Both inputs are copied before ApplyEffectParameter runs, since it clears sourceMesh and
    // keyFrames and the caller's pointers might lead into them.
    std::vector<float> frames(keyPoints, keyPoints + points * 2 * std::size_t(keyCount));
    std::vector<float> given;
    if (sourcePoints)
        given.assign(sourcePoints, sourcePoints + points * 2);
    ZUNEffectParamRecord warp{};
    warp.type = ZUN_EFFECT_MESH_WARP;
    ApplyEffectParameter(warp);

    meshColumns = cellsX + 1;
    meshRows = cellsY + 1;
    const DAVImageInfo* image = EffectImage();
    const float w = image ? float(image->Width) : 0.0f, h = image ? float(image->Height) : 0.0f;
    // An image 640 wide with 4 cells gives cells of 160. Without an image the size is 0.
    cellWidth = w / float(cellsX);
    cellHeight = h / float(cellsY);
    if (sourcePoints)
        sourceMesh = std::move(given);
    else
        FillRegularGrid();
    keyFrameCount = keyCount;
    keyFrames = std::move(frames);
    // The first key frame gives the current mesh its size and starting points; the call below then
    // moves it to the present degree.
    currentMesh.assign(keyFrames.begin(), keyFrames.begin() + std::ptrdiff_t(points * 2));
    InterpolateMeshWarp(transparency);
}

// ---- the degree ----

std::int32_t ZUNSuperSprite::GetSpriteTransparency() {
    return IsEffect(effectType) ? transparency : ZUNSprite::GetSpriteTransparency();
}

// With an effect in force the value is the effect's degree and not the engine's transparency.
// Filters, the wave circle, the mesh warp and the smash effects recompute their state from it at
// once; the others only store it and have the area redrawn.
int ZUNSuperSprite::SetSpriteTransparency(std::int32_t value) {
    if (!IsEffect(effectType))
        return ZUNSprite::SetSpriteTransparency(value);
    if (IsFilter(effectType))
        TuneToneFilter(value);
    else if (effectType == ZUN_EFFECT_WAVE_CIRCLE)
        ComputeWaveCircle(value);
    else if (effectType == ZUN_EFFECT_MESH_WARP)
        InterpolateMeshWarp(value);
    else if (effectType == ZUN_EFFECT_SMASH_2D || effectType == ZUN_EFFECT_SMASH_3D) {
        // Where the pieces were is redrawn too.
        ESprite::UpdateRect(nullptr);
        // This runs before the new degree is stored, so the member still holds the old one while
        // the pieces are moved.
        AdvanceSmashParticles(value);
    }
    transparency = value;
    ESprite::UpdateRect(nullptr);
    return 0;
}

// ---- the engine sprite ----

std::int32_t ZUNSuperSprite::AdvanceTime(std::uint32_t milliseconds) {
    elapsed = Narrow(std::int64_t(elapsed) + milliseconds);
    // An interval below 1 switches the stepping off. With an interval of 30 and 100 elapsed, 3
    // steps are taken and 10 are kept for the next call, so uneven calls lose no time.
    if (interval >= 1 && elapsed >= interval) {
        std::int64_t steps = elapsed / interval;
        elapsed %= interval;
        // While the animation flag is off the time is still used up but no steps are taken, so the
        // effect does not jump ahead when the flag comes back.
        const bool advancing = GetAnimationFlags() & ZUN_EFFECT_ANIMATION_FLAG;
        if (!advancing)
            steps = 0;
        if (effectType == ZUN_EFFECT_TILE_IMAGE) {
            if (advancing) {
                std::int64_t x = std::int64_t(tileX) + std::int64_t(speedX) * steps;
                std::int64_t y = std::int64_t(tileY) + std::int64_t(speedY) * steps;
                const DAVImageInfo* image = EffectImage();
                if (image && image->Width > 0 && image->Height > 0) {
                    // The wrap follows the direction of movement. With an image 10 wide, a speed
                    // of 5 and 3 steps from 0, x is 15 and becomes -5, which shows the same
                    // pattern because the tiles repeat.
                    x = speedX >= 1 ? WrapDown(x, image->Width) : WrapUp(x, image->Width);
                    y = speedY >= 1 ? WrapDown(y, image->Height) : WrapUp(y, image->Height);
                }
                tileX = Narrow(x);
                tileY = Narrow(y);
                ESprite::UpdateRect(nullptr);
            }
        } else {
            // The degree runs through 0 to 511 once and then goes round in 512 to 767: 768 becomes
            // 512 and 800 becomes 544. The sum is 64-bit, so a large step cannot overflow before
            // it is wrapped.
            std::int64_t d = std::int64_t(transparency) + std::int64_t(degreeStep) * steps;
            if (d > 767)
                d -= ((d - 512) / 256) * 256;
            // With the flag off, an effect that has moved on is put back to degree 0 when the
            // interval next passes. A degree of 0 is left alone, which spares a redraw.
            if (advancing)
                SetSpriteTransparency(Narrow(d));
            else if (d != 0)
                SetSpriteTransparency(0);
        }
    }
    // The base class gets the full time, whatever the effect has used of it.
    return ZUNSprite::AdvanceTime(milliseconds);
}

void ZUNSuperSprite::Draw(RendererContext* context) {
    if (!IsEffect(effectType)) {
        ZUNSprite::Draw(context);
        return;
    }
    // The effects draw from the sprite's image, so it is brought up to date before any of them
    // reads it.
    Refresh();
    switch (effectType) {
    case ZUN_EFFECT_TILE_IMAGE:
        EffectTileImage(context);
        break;
    case ZUN_EFFECT_FILTER_WHITE:
    case ZUN_EFFECT_FILTER_LIGHT:
    case ZUN_EFFECT_FILTER_BLACK:
    case ZUN_EFFECT_FILTER_DARK:
        EffectFilter(context);
        break;
    case ZUN_EFFECT_RASTER_SCROLL:
        EffectRasterScroll(context);
        break;
    // These share one drawing routine. The wave circle and the mesh warp compute their meshes
    // beforehand, when the degree is set.
    case ZUN_EFFECT_WAVE_CIRCLE:
    case ZUN_EFFECT_SHIMMER:
    case ZUN_EFFECT_MESH_WARP:
        EffectWave(context);
        break;
    case ZUN_EFFECT_SHADING_OFF:
    case ZUN_EFFECT_SHADING_LIGHT:
        EffectShading(context);
        break;
    case ZUN_EFFECT_SMASH_2D:
        EffectSmashParticle2D(context);
        break;
    case ZUN_EFFECT_SMASH_3D:
        EffectSmashParticle3D(context);
        break;
    default:
        break;
    }
}

void ZUNSuperSprite::GetRectangle(RECT* out) {
    switch (effectType) {
    case ZUN_EFFECT_TILE_IMAGE:
    case ZUN_EFFECT_FILTER_WHITE:
    case ZUN_EFFECT_FILTER_LIGHT:
    case ZUN_EFFECT_FILTER_BLACK:
    case ZUN_EFFECT_FILTER_DARK:
    case ZUN_EFFECT_RASTER_SCROLL:
    case ZUN_EFFECT_MESH_WARP:
    case ZUN_EFFECT_SMASH_2D:
    case ZUN_EFFECT_SMASH_3D:
        break;
    case ZUN_EFFECT_WAVE_CIRCLE:
    case ZUN_EFFECT_SHIMMER: {
        // The ripple can push the image out past its own rectangle.
        ZUNSprite::GetRectangle(out);
        RECT mesh = EmptySpriteRect;
        // An empty mesh is not transformed, so it adds nothing to the sprite's own rectangle.
        if (!IsEmptySpriteRect(meshBounds))
            TransformSpriteRect(&mesh, meshBounds, GetDrawRecord());
        *out = UnionSpriteRect(*out, mesh);
        return;
    }
    default:
        ZUNSprite::GetRectangle(out);
        return;
    }
    // A warped image lies wherever its mesh does, so the sprite's own rectangle plays no part;
    // without a mesh the area is empty.
    if (effectType == ZUN_EFFECT_MESH_WARP) {
        if (IsEmptySpriteRect(meshBounds))
            *out = EmptySpriteRect;
        else
            TransformSpriteRect(out, meshBounds, GetDrawRecord());
        return;
    }
    const DAVImageInfo* image = EffectImage();
    std::int64_t w = image ? image->Width : 0, h = image ? image->Height : 0;
    if (effectType == ZUN_EFFECT_TILE_IMAGE) {
        w = viewWidth;
        h = viewHeight;
    }
    // Only the position and the centre count here, not zoom or angle. The right and bottom edges
    // are inclusive: position 100, centre 20 and width 64 give 80 to 143.
    const std::int64_t left = std::int64_t(param_.ptDstPos.x) - param_.ptRevCenter.x;
    const std::int64_t top = std::int64_t(param_.ptDstPos.y) - param_.ptRevCenter.y;
    std::int64_t widen = 0;
    // A line can move either way by shakingWidth, so both sides grow: with 8, the range 80 to 143
    // becomes 72 to 151.
    if (effectType == ZUN_EFFECT_RASTER_SCROLL)
        widen = shakingWidth;
    *out = RECT{Narrow(left - widen), Narrow(top), Narrow(left + w - 1 + widen),
                Narrow(top + h - 1)};
    if (effectType == ZUN_EFFECT_SMASH_2D || effectType == ZUN_EFFECT_SMASH_3D)
        *out = UnionSpriteRect(*out, PiecesBounds());
}

// The pieces are drawn where they have flown to, in the coordinates the draw context is
// handed (the 3-D ones projected through the parent's screen position): their area joins
// the sprite's, so that what they cover is redrawn when they move on.
RECT ZUNSuperSprite::PiecesBounds() {
    RECT bounds = EmptySpriteRect;
    const Y3DFloatVector* screen =
        effectType == ZUN_EFFECT_SMASH_3D && GetParent() ? GetParent()->GetScreenPosition() : nullptr;
    // Without the parent's screen position the 3-D pieces cannot be projected, so they add no
    // area.
    if (effectType == ZUN_EFFECT_SMASH_3D && !screen)
        return bounds;
    for (unsigned i = 0; i < particles.GetCount(); ++i) {
        const ESmashParticle* piece = particles.GetAt(i);
        // The sum of hx and hy is never shorter than their diagonal, so the square holds the piece
        // however it is turned: 3 and 4 give 7, against a diagonal of 5. The 2 is a margin for
        // rounding.
        double x = piece->x, y = piece->y, radius = double(piece->hx) + piece->hy + 2;
        if (screen) {
            const double depth = double(piece->z) + screen->z;
            // A piece level with the eye or behind it is skipped, which also keeps the division
            // below from meeting 0. Written this way round, the test catches a NaN too.
            if (!(depth > 0))
                continue;
            // With a screen z of 1000 and a piece at z 1000 the scale is 0.5, so a point 200 to
            // the right of the screen position lands 100 to the right of it.
            const double scale = screen->z / depth;
            x = screen->x + (x - screen->x) * scale;
            y = screen->y + (y - screen->y) * scale;
            radius = radius * scale + 2;
        }
        // This comes before the rounding, as llround has no defined result for a value too large
        // for it. A NaN fails the comparisons and is skipped as well.
        if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9 && radius < 1e9))
            continue;
        bounds = UnionSpriteRect(bounds, RECT{Narrow(std::llround(x - radius)), Narrow(std::llround(y - radius)),
                                              Narrow(std::llround(x + radius)), Narrow(std::llround(y + radius))});
    }
    return bounds;
}

bool ZUNSuperSprite::GetOpaqueRectangle(RECT* out) {
    // A filter, like a plain sprite, leaves the answer to the base class. The other effects move,
    // repeat or break up the image, so they claim no opaque area and what lies behind them must be
    // drawn.
    if (effectType == ZUN_EFFECT_NOTHING || IsFilter(effectType) || !IsEffect(effectType))
        return ZUNSprite::GetOpaqueRectangle(out);
    return false;
}

bool ZUNSuperSprite::UpdateRect(RECT* rectangle) {
    const bool listed = ZUNSprite::UpdateRect(rectangle);
    // A given rectangle means that part of the image changed: the shading levels made from it
    // count as unbuilt, and an effect that spreads the change beyond that part has its whole area
    // redrawn. The answer is still that of the base call.
    if (rectangle) {
        builtLevels = 0;
        if (effectFlags & ZUN_EFFECT_WHOLE_UPDATE)
            ESprite::UpdateRect(nullptr);
    }
    return listed;
}

// ---- the saved record ----

const char* ZUNSuperSprite::Save(QORFileObject* file, ZUNContextCore* context) {
    // The order is the base data, the record's length, the record, the image reference and, for a
    // mesh warp only, the counts and points. Load reads in the same order, so the two must change
    // together.
    if (const char* message = ZUNSprite::Save(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    ZUNEffectParamRecord written = record;
    // The word is cleared in the copy only. The second image is saved through effectImageRef and
    // found again after loading.
    written.secondImageWord = 0;
    if (!WriteWord32(file, ZUN_EFFECT_RECORD_BYTES) ||
        file->Write(&written, ZUN_EFFECT_RECORD_BYTES) != ZUN_EFFECT_RECORD_BYTES)
        return failed;
    if (const char* message = effectImageRef.Save(file, context))
        return message;
    if (record.type != ZUN_EFFECT_MESH_WARP)
        return nullptr;
    // Without key frames all three counts are written as 0 and no points follow, which Load takes
    // as an empty mesh.
    const std::int32_t columns = keyFrameCount > 0 ? meshColumns : 0;
    const std::int32_t rows = keyFrameCount > 0 ? meshRows : 0;
    if (!WriteWord32(file, std::uint32_t(columns)) || !WriteWord32(file, std::uint32_t(rows)) ||
        !WriteWord32(file, std::uint32_t(keyFrameCount)))
        return failed;
    if (keyFrameCount > 0 && (!WriteFloats(file, sourceMesh) || !WriteFloats(file, keyFrames)))
        return failed;
    return nullptr;
}

const char* ZUNSuperSprite::Load(QORFileObject* file, ZUNContextCore* context) {
    if (const char* message = ZUNSprite::Load(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t length = 0;
    // A shorter record is accepted and the members past its end stay 0; a longer one would overrun
    // the structure and is refused.
    if (!ReadWord32(file, &length) || length > ZUN_EFFECT_RECORD_BYTES)
        return failed;
    ZUNEffectParamRecord loaded{};
    if (length && file->Read(&loaded, length) != length)
        return failed;
    loaded.secondImageWord = 0;
    if (const char* message = effectImageRef.Load(file, context))
        return message;
    std::uint32_t columns = 0, rows = 0, keys = 0;
    std::vector<float> source, frames;
    if (loaded.type == ZUN_EFFECT_MESH_WARP) {
        if (!ReadWord32(file, &columns) || !ReadWord32(file, &rows) || !ReadWord32(file, &keys))
            return failed;
        // The product is 64-bit, as two 32-bit counts could overflow in 32.
        const std::uint64_t points = std::uint64_t(columns) * rows;
        // A mesh is read only as far as the record holds it; an empty one has no frames.
        if (keys > 0) {
            // The order of these tests matters: points is limited before it is multiplied by keys,
            // so that product cannot overflow. A point takes 8 bytes, and the source mesh counts
            // as one more frame: 20 points with 2 keys need 20 * 3 * 8 = 480 bytes.
            if (columns < 2 || rows < 2 || points > ZUN_MESH_POINT_LIMIT ||
                points * keys > ZUN_MESH_POINT_LIMIT ||
                points * (std::uint64_t(keys) + 1) * 8 > BytesLeft(file))
                return failed;
            if (!ReadFloats(file, &source, points * 2) ||
                !ReadFloats(file, &frames, points * keys * 2))
                return failed;
        } else {
            columns = rows = 0;
        }
    }
    // Applying the empty record clears the meshes, so the loaded data must be stored after it. The
    // effect itself stays off until CommitAllReference applies the record, because its second
    // image can be found only once references can be followed.
    ApplyEffectParameter(ZUNEffectParamRecord{});
    record = loaded;
    meshColumns = std::int32_t(columns);
    meshRows = std::int32_t(rows);
    keyFrameCount = std::int32_t(keys);
    sourceMesh = std::move(source);
    keyFrames = std::move(frames);
    return nullptr;
}

const char* ZUNSuperSprite::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = ZUNSprite::CommitAllReference(context))
        return message;
    if (const char* message = effectImageRef.CommitAllReference(context))
        return message;
    // The record is copied because applying an effect writes over the member.
    const ZUNEffectParamRecord stored = record;
    // The second image is taken before the effect is applied, so that it is in place when the
    // effect is prepared.
    TakeSecondImage(DynamicCastToResource(ZUNReference::Follow(&effectImageRef)));
    if (stored.type == ZUN_EFFECT_MESH_WARP && keyFrameCount > 0 && meshColumns >= 2 &&
        meshRows >= 2) {
        const std::vector<float> frames = keyFrames, source = sourceMesh;
        // Points are turned back into cells: 5 columns are passed as 4, and SetMeshWarpPoints adds
        // the one again. The saved source mesh is always passed, so no regular grid is made in its
        // place.
        SetMeshWarpPoints(frames.data(), keyFrameCount, meshColumns - 1, meshRows - 1,
                          source.data());
    } else {
        ApplyEffectParameter(stored);
    }
    return nullptr;
}
