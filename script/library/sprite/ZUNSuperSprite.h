// The script class "SuperSprite": a script Sprite that draws its composed image through one
// of fourteen image effects. One integer, the effect degree, drives every effect; it is the
// value the Sprite's blend-degree operations carry, so whatever animates a sprite's blend
// degree (the member, the blend curve, the sprite's own timer steps) drives the effect.
// The costly parts of an effect (tone tables, meshes, blur levels, smash pieces) are made
// when the effect or its degree is set; a frame only draws.
#pragma once

#include "image/DAVImage.h"
#include "runtime/EObjArray.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstdint>
#include <vector>

class ZUNToneFilter;

// The effect types, in the order of their names.
enum ZUNEffectType : std::int32_t {
    ZUN_EFFECT_NOTHING = 0,
    ZUN_EFFECT_TILE_IMAGE,
    ZUN_EFFECT_FILTER_WHITE,
    ZUN_EFFECT_FILTER_LIGHT,
    ZUN_EFFECT_FILTER_BLACK,
    ZUN_EFFECT_FILTER_DARK,
    ZUN_EFFECT_RASTER_SCROLL,
    ZUN_EFFECT_WAVE_CIRCLE,
    ZUN_EFFECT_SHIMMER,
    ZUN_EFFECT_MESH_WARP,
    ZUN_EFFECT_SHADING_OFF,
    ZUN_EFFECT_SHADING_LIGHT,
    ZUN_EFFECT_SMASH_2D,
    ZUN_EFFECT_SMASH_3D,
    ZUN_EFFECT_COUNT
};

// Effect flags: the effect fades with the degree; a change of the image redraws the whole
// sprite.
constexpr std::int32_t ZUN_EFFECT_FADES = 1;
constexpr std::int32_t ZUN_EFFECT_UNUSED_FLAG = 2;
constexpr std::int32_t ZUN_EFFECT_WHOLE_UPDATE = 4;
// The animation flag that lets effects advance by themselves.
constexpr std::uint32_t ZUN_EFFECT_ANIMATION_FLAG = 4;
constexpr unsigned ZUN_SUPER_SPRITE_MEMBER_COUNT = 2;
// The most mesh points a script may hand over (all key frames together).
constexpr std::uint64_t ZUN_MESH_POINT_LIMIT = std::uint64_t(1) << 24;

// The parameter record, kept whole in the saved state (little-endian, 132 bytes).
struct ZUNEffectParamRecord {
    std::int32_t type;
    std::int32_t flags;
    std::int32_t interval;
    std::int32_t degreeStep;
    std::int32_t shakingWidth;
    std::int32_t meshSize;
    std::int32_t meshDivision;
    std::int32_t frequency;
    std::int32_t viewWidth, viewHeight;
    std::int32_t speedX, speedY;
    std::uint32_t secondImageWord; // written as 0, ignored when read
    std::int32_t alphaRange;
    std::int32_t milliSecPerDegree;
    std::int32_t smashX, smashY;
    float smashDelay;
    float smashPower;
    float randomPower;
    float deceleration;
    float velocity[3];
    float gravity[3];
    float revSpeed[3];
    float revRandom[3];
};
static_assert(sizeof(ZUNEffectParamRecord) == 132);
constexpr std::uint32_t ZUN_EFFECT_RECORD_BYTES = sizeof(ZUNEffectParamRecord);

// The type index of a name (ASCII case ignored), 0 for none or no match.
std::int32_t FindEffectType(const char16_t* name);

// An image object that takes over a buffer made elsewhere.
class ZUNOwnedImage : public DAVImage {
public:
    void Take(DAVImageInfo* buffer) { ReplaceImage(buffer, DAVImageCreated); }
};

class ZUNSuperSprite : public ZUNSprite {
public:
    // One piece of the smash effects.
    struct ESmashParticle {
        float x = 0, y = 0, z = 0;
        float angleX = 0, angleY = 0, angleZ = 0;
        DAVImage blended; // own piece and second piece blended; only with a second image
        ZUNOwnedImage second;
        ZUNOwnedImage own;
        std::int32_t hx = 0, hy = 0;
        std::int32_t delay = 0;
        float start[3] = {};
        float velocity[3] = {};
        float rotation[3] = {};

        void UpdatePosition(std::int64_t time, const ZUNEffectParamRecord& record);
        void UpdateFade(std::int32_t degree, const ZUNEffectParamRecord& record);
        DAVImageInfo* DrawnImage() {
            return blended.GetImageInfo() ? blended.GetImageInfo() : own.GetImageInfo();
        }
    };

    ZUNSuperSprite();
    ~ZUNSuperSprite() override;

    QOR_DECLARE_CLASS(ZUNSuperSprite, ZUNSprite)

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"SuperSprite"; }
    ZUNObject* CastToType(const char16_t* typeName) override;
    // A new effect sprite with an image like this one's (pixels not copied) and the same
    // drawing parameters; the effect stays behind.
    ZUNObject* Duplicate() override;
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    // The Sprite's record, then the parameter record, the second image's reference and,
    // for a mesh warp, its grid, source points and key frames.
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // A parameter record longer than its 132 bytes, or a mesh larger than the record
    // holds, fails the load.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    // The Sprite's release, then the effect becomes Nothing.
    int ReleaseResource() override;

    // ---- the degree ----
    std::int32_t GetSpriteTransparency() override;
    int SetSpriteTransparency(std::int32_t value) override;

    // ---- the engine sprite ----
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override;
    void Draw(RendererContext* context) override;
    void GetRectangle(RECT* out) override;
    // Where the smash pieces are drawn; empty without pieces.
    RECT PiecesBounds();
    bool GetOpaqueRectangle(RECT* out) override;
    bool UpdateRect(RECT* rectangle) override;

    // ---- the effect ----
    // Discards the present effect's state and sets up the record's effect.
    void ApplyEffectParameter(const ZUNEffectParamRecord& record);
    // The second image: a Resource's current image, or a script sprite's own image; null
    // removes it. The reference holds the Resource alive.
    void SetEffectImage(ZUNResource* resource);
    // The second image of the Resource the reference holds already.
    void TakeSecondImage(ZUNResource* resource);
    // Selects a mesh warp: K key frames of (X + 1) x (Y + 1) points each, and the source
    // points (null: the regular grid). The counts are checked by the caller.
    void SetMeshWarpPoints(const float* keyPoints, std::int32_t keyCount, std::int32_t cellsX,
                           std::int32_t cellsY, const float* sourcePoints);
    // The image the effects draw: the composed image, null when there is none.
    DAVImageInfo* EffectImage() { return GetImageInfo(); }

    // ---- set-up steps of the effects ----
    void TuneToneFilter(std::int32_t degree);
    void PrepareWaveMesh();
    // The source points on the grid of the present cell size.
    void FillRegularGrid();
    void ComputeWaveCircle(std::int32_t degree);
    void InterpolateMeshWarp(std::int32_t degree);
    // The box of the current mesh points, one pixel wider each way.
    void UpdateMeshBounds();
    void PrepareShadingImages(std::int32_t levels);
    void PrepareSmashParticles();
    void AdvanceSmashParticles(std::int32_t degree);
    // The next number of the smash pieces' sequence, in [-1, 0.999].
    float NextRandom();

    // ---- the draw routines ----
    void EffectTileImage(RendererContext* context);
    void EffectFilter(RendererContext* context);
    void EffectRasterScroll(RendererContext* context);
    void EffectWave(RendererContext* context);
    void EffectShading(RendererContext* context);
    void EffectSmashParticle2D(RendererContext* context);
    void EffectSmashParticle3D(RendererContext* context);

    const float* SourcePoints() const {
        return reinterpret_cast<const float*>(sourceMesh.data());
    }
    const float* MeshPoints() const { return reinterpret_cast<const float*>(currentMesh.data()); }
    std::uint32_t MeshPointCount() const { return std::uint32_t(currentMesh.size() / 2); }

    // ---- state ----
    std::int32_t effectType = ZUN_EFFECT_NOTHING;
    std::int32_t effectFlags = 0;
    ZUNEffectParamRecord record{};
    std::int32_t viewWidth = 0, viewHeight = 0;
    std::int32_t tileX = 0, tileY = 0;
    std::int32_t speedX = 0, speedY = 0;
    std::int32_t interval = 0;
    std::int32_t elapsed = 0;
    std::int32_t degreeStep = 0;
    std::int32_t shakingWidth = 0;
    std::int32_t meshSize = 0;
    std::int32_t frequency = 0;
    std::int32_t meshColumns = 0, meshRows = 0;
    float cellWidth = 0, cellHeight = 0;
    // (x, y) pairs, row-major.
    std::vector<float> sourceMesh;
    std::vector<float> currentMesh;
    std::int32_t keyFrameCount = 0;
    std::vector<float> keyFrames;
    RECT meshBounds = {0, 0, -1, -1};
    ZUNToneFilter* effectFilter = nullptr;
    DAVImage workImage;
    DAVImage shadingLevels[5];
    std::uint32_t builtLevels = 0;
    ZUNReference effectImageRef;
    // The second image: the Resource's image record, not owned.
    DAVImageInfo* secondImage = nullptr;
    EObjArray<ESmashParticle> particles;
    std::uint32_t randomState = 0;
};
