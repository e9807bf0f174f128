// The script class "ParticleModel": a ModelJoint that is also a 3-D particle emitter. It
// creates particles at a rate, moves each by its own velocity, damping, gravity, a common
// stream, a revolution about its own axis and two sinusoidal flickers, and draws each as a
// flat image polygon placed relative to the joint, fading zoom and transparency in and out.
#pragma once

#include "script/library/model/ZUNModelJoint.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstdint>
#include <memory>
#include <vector>

class DAVAnimation;
class Y3DPolygonModel;

struct ZUNParticleFlicker {
    double rAmplitude;
    double rAmplitudeRange;
    double rFrequency; // the period, in seconds
    double rFrequencyRange;
};

// The emitter's parameters; saved as they stand (272 bytes).
struct ZUNParticleParameters {
    std::int32_t nFlags; // bit 0: a particle's image animation loops
    std::uint32_t nDuration;
    std::uint32_t nAnimationSpeed; // in 1/256 per time unit
    std::uint32_t nFadein;
    std::uint32_t nFadeout;
    std::uint32_t nFadeTransparency;
    double rFadeZoom;
    float vGenWidth[3];
    float vGenAngle[3];
    double rGenAngleRange;
    double rGenVelocity;
    double rGenVelocityRange;
    double rShrink;
    float vRevBaseAxis[3];
    std::uint32_t zero1;
    double rRevSpeed;
    double rRevSpeedRange;
    float vRevRevAxis[3];
    std::uint32_t zero2;
    double rRevRevRange;
    double rZoom;
    double rZoomRange;
    ZUNParticleFlicker flicker[2];
    float vGenSpeed[3];
    std::uint32_t zero3;
    double rGenSpeedRange;
    float vStream[3];
    float vGravity[3];
};
static_assert(sizeof(ZUNParticleParameters) == 272);

// One particle; saved as it stands (184 bytes), its reserved words always 0.
struct EParticle3D {
    std::int32_t slot;
    std::uint32_t age;
    std::int32_t animationTime;
    float position[3];
    float base[3];
    float velocity[3];
    float gravity[3];
    float axis[3];
    double angle; // degrees
    double speed; // degrees per second
    double zoom;
    double amplitude0;
    double reserved0;
    double period0;
    double reserved1;
    double amplitude1;
    double reserved2;
    double period1;
    double reserved3;
    float direction0[3];
    float direction1[3];
};
static_assert(sizeof(EParticle3D) == 184);

// The image a slot draws its particles with.
struct EParticleImageSlot {
    ZUNReference reference;
    DAVAnimation* animation = nullptr;
    float centre[2] = {0, 0};
    Y3DPolygonModel* model = nullptr;
    bool owned = false;
    ~EParticleImageSlot();
    void DropModel();
};

class ZUNParticleModel : public ZUNModelJoint {
public:
    ZUNParticleModel();
    ~ZUNParticleModel() override;

    QOR_DECLARE_CLASS(ZUNParticleModel, ZUNModelJoint)

    static ZUNObject* Create(ZUNContext* context);
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];

    const char16_t* GetTypeName() const override { return u"ParticleModel"; }
    ZUNObject* DuplicateObject() override;
    Y3DModelJoint* DuplicateJoint() override { return new ZUNParticleModel; }
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;

    bool AdvanceActivation(std::int32_t elapsed) override;
    std::int32_t AddToRenderer(Y3DRenderPolygon* renderer) override;

    // (state >> 8) mod n after one step; 0 for n <= 0.
    std::uint32_t Random(std::int32_t n);
    bool AdvanceParticles(std::int32_t elapsed);
    // Creates up to count particles, never holding more than kParticleLimit.
    void CreateParticles(std::int64_t count);
    void SetSlotLimit(std::uint32_t count);
    // 1 when the slot index is not below the slot count.
    std::int32_t SetSlotResource(ZUNObject* resource, const float* centre, std::uint32_t slot);
    std::int32_t SetSlotModel(ZUNObject* model, std::uint32_t slot);
    // The animation's total time for the slot, 0 when it has none or does not exist.
    std::uint32_t SlotAnimationTime(std::int32_t slot) const;

    // The most particles a model holds (46 MB of them, many times what draws at a frame's
    // pace): a rate times a long step, or a large count, can ask for far more than memory
    // holds, so creation stops here.
    static constexpr std::size_t kParticleLimit = std::size_t{1} << 18;

    std::int32_t rate = 0;
    std::uint32_t randomState = 0;
    std::vector<std::unique_ptr<EParticleImageSlot>> slots;
    ZUNParticleParameters parameters{};
    std::vector<EParticle3D> particles;

private:
    void CreateOne();
    void AdvanceOne(EParticle3D& p, std::int32_t elapsed) const;
    void BuildSlotImage(EParticleImageSlot& slot, const float* centre);
};
