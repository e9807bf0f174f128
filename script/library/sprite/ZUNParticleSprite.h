// The script class "ParticleSprite": a script Sprite that, besides drawing itself, emits and
// draws a 2-D particle system. Particles are born around the sprite's position at a rate or
// on demand (optionally only where a generator mask allows), fly, turn, zoom, wobble, fade
// in and out, play an animation from one of several image slots, and die at the end of
// their life time or of their animation. The system advances with the window timer and is
// drawn after the sprite's own drawing; positions are in the coordinates of the sprite's
// parent.
#pragma once

#include "image/DAVImage.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/values/ZUNReference.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ZUNResource;

constexpr unsigned ZUN_PARTICLE_SPRITE_MEMBER_COUNT = 7;
// The flag of the process-wide animation flags that lets particles advance.
constexpr std::uint32_t ZUN_PARTICLE_ADVANCE_FLAG = 4;
// ParticleParamRecord::nFlags: a particle's animation loops.
constexpr std::int32_t ZUN_PARTICLE_LOOP = 1;
// ParticleMaskParam::flags.
constexpr std::int32_t ZUN_PARTICLE_MASK_INVERT = 1;
constexpr std::int32_t ZUN_PARTICLE_MASK_AREA = 2;
constexpr std::int32_t ZUN_PARTICLE_MASK_EDGE = 4;

// The parameters the script gives as a ParticleParam, saved whole (216 bytes).
struct ParticleParamRecord {
    struct Oscillator {
        double rAmplitude;
        double rAmplitudeRange;
        double rFrequency; // the period value
        double rFrequencyRange;
    };
    std::int32_t nFlags;
    std::int32_t nDuration; // ms, 0 unlimited
    std::int32_t nAnimationSpeed; // 1/256 per ms
    std::int32_t nFadein;
    std::int32_t nFadeout;
    std::int32_t nFadeTransparency;
    double rFadeZoom;
    double rGenWidth;
    double rGenHeight;
    double rGenAngle;
    double rGenAngleRange;
    double rGenVelocity;
    double rGenVelocityRange;
    double rShrink;
    double rRevSpeed;
    double rRevSpeedRange;
    double rZoom;
    double rZoomRange;
    Oscillator pfFlickness[2];
    float vGenSpeed[2];
    double rGenSpeedRange;
    float vStream[2];
    float vGravity[2];
};
static_assert(sizeof(ParticleParamRecord) == 216);
static_assert(offsetof(ParticleParamRecord, pfFlickness) == 120);
static_assert(offsetof(ParticleParamRecord, vGenSpeed) == 184);
static_assert(offsetof(ParticleParamRecord, vGravity) == 208);

// The generator mask's placement, saved whole (40 bytes). Origin and units are 16.16.
struct ParticleMaskParam {
    std::int32_t originX = 0, originY = 0;
    std::int32_t unit1W = 0x10000, unit1H = 0x10000;
    std::int32_t unit2W = 0x10000, unit2H = 0x10000;
    std::int32_t flags = 0;
    std::int32_t pointCount = 0;
    float directionX = 1.0f, directionY = 0.0f;
};
static_assert(sizeof(ParticleMaskParam) == 40);

class ZUNParticleSprite : public ZUNSprite {
public:
    // One particle, saved whole (152 bytes); the reserved words are always 0.
    struct EParticle {
        struct Oscillator {
            double amplitude;
            double reserved1;
            double period;
            double reserved2;
        };
        std::int32_t slot;
        std::int32_t age; // ms
        std::int32_t animationTime; // ms
        float drawnX, drawnY;
        float baseX, baseY;
        float velocityX, velocityY; // pixels per second
        float driftX, driftY;
        std::int32_t reserved;
        double angle; // degrees
        double turningSpeed;
        double zoom;
        Oscillator oscillators[2];
        float wobbleX, wobbleY; // unit length
        double phase; // radians
    };

    // An image slot: the Resource (held alive and saved through the reference), its image
    // as an animation, and the image point placed on a particle's position.
    struct EParticleImageSlot {
        ZUNReference reference;
        ZUNResource* resource = nullptr;
        DAVAnimation* animation = nullptr;
        POINT centre{0, 0};
    };

    struct GenerationPoint {
        float x, y;
    };

    ZUNParticleSprite();
    // The particles, points and slots go (slot Resources released), then the mask's.
    ~ZUNParticleSprite() override;

    QOR_DECLARE_CLASS(ZUNParticleSprite, ZUNSprite)

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"ParticleSprite"; }
    ZUNObject* CastToType(const char16_t* typeName) override;
    // A new particle sprite; nothing is copied.
    ZUNObject* Duplicate() override;
    // -7 the mask's reference, -8 - i slot i's.
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // A record that cannot hold what it announces fails before anything is kept: the
    // sprite's slots, mask and particles stay as they were.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;

    // ---- the engine sprite ----
    // The particle step (while the animation flag 4 is set), then the Sprite's.
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override;
    // The Sprite's drawing, then every particle through the paint context.
    void Draw(RendererContext* context) override;
    void GetRectangle(RECT* out) override;
    bool GetOpaqueRectangle(RECT* out) override;

    // ---- the particle system (callers hold the first window's lock) ----
    // n < 0 counts as 0; slots past n go, missing ones come empty.
    void SetImageLimit(std::int32_t n);
    // 1 when the slot does not exist. Without a Resource the slot is emptied; without a
    // centre, half the animation's current image.
    int SetImage(std::int32_t slot, ZUNResource* resource, const POINT* centre,
                 ZUNContextCore* context);
    void SetMask(ZUNResource* resource, const ParticleMaskParam& param, ZUNContextCore* context);
    void CreateParticles(std::int32_t n);
    // A birth offset from the mask (or the birth area without one); false when none.
    bool GetGenerationPoint(GenerationPoint* out);
    // r(n): the next random number below n (0 for n < 1; the state advances anyway).
    std::uint32_t Random(std::int32_t n);
    // The draw record of one particle, false when it is not drawn. `matrix` receives the
    // record's 2 x 2 matrix.
    bool MakeParticleRecord(const EParticle& particle, std::uint32_t spriteFlags,
                            std::uint32_t spriteTransparency, SpriteDrawRecord* record,
                            float* matrix) const;

    std::int32_t GetRate() const { return rate_.load(std::memory_order_relaxed); }
    void SetRate(std::int32_t rate) { rate_.store(rate, std::memory_order_relaxed); }

    // ---- state ----
    std::uint32_t randomState = 0;
    std::vector<std::unique_ptr<EParticleImageSlot>> slots;
    std::vector<GenerationPoint> points;
    ZUNReference maskImageRef;
    DAVImageInfo* maskImage = nullptr;
    ParticleMaskParam maskParam;
    ParticleParamRecord param{};
    RECT particleRect{0, 0, 639, 479};
    RECT particleBox{0, 0, -1, -1};
    std::vector<EParticle> particles;

private:
    void UpdateParticle(EParticle& particle, std::int32_t elapsed) const;
    void InvalidateParticleBox();
    // A slot's animation, null for a missing slot.
    DAVAnimation* SlotAnimation(std::int32_t slot) const;
    // The mask value at a pixel: 0-255, or `other` for a format without one.
    std::int32_t MaskValue(std::int32_t x, std::int32_t y, std::int32_t other) const;
    void RelinkSlots();
    // The Resource's loaded image when it is an animation, else null.
    static DAVAnimation* AnimationOf(ZUNResource* resource);

    std::atomic<std::int32_t> rate_{0};
};
