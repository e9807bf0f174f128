// The particle model: its random numbers, creating and advancing particles, the image
// slots, adding the particles to a renderer, and the saved record.
#include "script/library/model/ZUNParticleModel.h"

#include "host/kernel.h"
#include "image/DAVImage.h"
#include "render/VectorRoutines.h"
#include "render/Y3DPolygonModel.h"
#include "render/Y3DRenderPolygon.h"
#include "runtime/EnvironmentLock.h"
#include "runtime/QORFileObject.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNPolygonModel.h"
#include "script/library/resource/ZUNResource.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Runs a particle emitter attached to a model joint. AdvanceActivation moves the particles, drops
// those that are finished and creates new ones from the parameters; AddToRenderer then draws each
// through the image slot it drew at birth. A slot pairs a script reference with a polygon model
// that it either built from an animation or borrowed. Load restores references and centres but no
// drawing pointers, so CommitAllReference has to run before loaded slots can draw. Creation uses
// one random state, so the order of the draws matters.
ZUNStrTagArray* ZUNParticleModel::g_MemberTable = nullptr;

namespace {

constexpr char kBadAssignment[] = "ParticleModel への不正な代入操作です。";
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
// With elapsed time in milliseconds, a rate of 100 means one particle a second: 100 * 1000 /
// 100000 = 1.
constexpr std::int64_t kRateUnit = 100000;
constexpr std::int32_t kLoopAnimation = 1;

Y3DFloatVector Vec(const float v[3]) {
    return {v[0], v[1], v[2]};
}

void Put(float out[3], const Y3DFloatVector& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

std::uint64_t BytesLeftIn(QORFileObject* file) {
    const std::uint64_t length = file->GetLargeLength(), at = file->GetLargePosition();
    return length > at ? length - at : 0;
}

// The transparency reached k/256 of the way from t towards fully transparent.
std::int32_t Faded(std::int32_t t, std::uint32_t k) {
    // Scales what is left of the opacity: t = 128 and k = 128 give 256 - (128 * 128 >> 8) = 192. k
    // = 0 returns t unchanged and k = 256 returns 256. The signed 64-bit casts keep the
    // differences from wrapping as unsigned.
    return 256 - std::int32_t(((256 - std::int64_t(k)) * (256 - std::int64_t(t))) >> 8);
}

} // namespace

EParticleImageSlot::~EParticleImageSlot() {
    DropModel();
    // The reference is changed under the environment lock, as in SetSlotResource and SetSlotModel.
    EnvironmentLockGuard guard;
    reference.Detach();
}

void EParticleImageSlot::DropModel() {
    // A model set by SetSlotModel or found by CommitAllReference belongs to its script object and
    // is merely forgotten; one made by BuildSlotImage is deleted. Clearing both fields makes a
    // second call harmless.
    if (owned)
        delete model;
    model = nullptr;
    owned = false;
}

// The clock seeds the random numbers, and the single empty slot gives new particles a valid slot
// 0.
ZUNParticleModel::ZUNParticleModel() : randomState(timeGetTime()) {
    slots.push_back(std::make_unique<EParticleImageSlot>());
}

ZUNParticleModel::~ZUNParticleModel() = default;

ZUNObject* ZUNParticleModel::Create(ZUNContext*) {
    return static_cast<ZUNJointObjectSide*>(new ZUNParticleModel);
}

ZUNObject* ZUNParticleModel::DuplicateObject() {
    auto* copy = new ZUNParticleModel;
    copy->CopyJoint(*this);
    return static_cast<ZUNJointObjectSide*>(copy);
}

const char* ZUNParticleModel::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, kBadAssignment, [&](ZUNObject* reached) {
        ZUNModelJoint* other = DynamicCastToModelJoint(reached);
        if (!other)
            return kBadAssignment;
        if (other != this)
            CopyJoint(*other);
        // The cast gives both returns of the lambda the same type; a bare nullptr would not deduce
        // to const char*.
        return static_cast<const char*>(nullptr);
    });
}

// ---- particles ----

std::uint32_t ZUNParticleModel::Random(std::int32_t n) {
    // The state wraps at 32 bits and moves on even when n is not positive. The low 8 bits are
    // dropped because they repeat soonest in a generator of this kind. From state 0 the next state
    // is 0x9A731651, and Random(4096) returns 0x316, which is 790.
    randomState = randomState * 5u - 0x658CE9AFu;
    return n > 0 ? (randomState >> 8) % std::uint32_t(n) : 0;
}

std::uint32_t ZUNParticleModel::SlotAnimationTime(std::int32_t slot) const {
    // The 0 returned here tells AdvanceParticles that the particle has no animation to wait for
    // and lives by its age alone.
    if (slot < 0 || std::size_t(slot) >= slots.size() || !slots[std::size_t(slot)]->animation)
        return 0;
    return slots[std::size_t(slot)]->animation->GetTotalTime();
}

void ZUNParticleModel::CreateParticles(std::int64_t count) {
    const std::size_t room = particles.size() < kParticleLimit ? kParticleLimit - particles.size() : 0;
    if (count <= 0 || room == 0)
        return;
    // Count is known to be positive here, so the unsigned cast is exact. With 262000 particles
    // held and 1000 asked for, the limit of 262144 leaves 144.
    const std::size_t n = std::min(std::uint64_t(count), std::uint64_t(room));
    for (std::size_t i = 0; i < n; ++i)
        CreateOne();
}

void ZUNParticleModel::CreateOne() {
    const ZUNParticleParameters& q = parameters;
    EParticle3D p{};
    // Without slots, Random(0) still uses up a draw and gives slot 0, which AddToRenderer passes
    // over until such a slot exists. One particle takes seventeen draws in all; adding or
    // reordering any shifts the numbers that the later ones get.
    p.slot = std::int32_t(Random(std::int32_t(slots.size())));
    for (int k = 0; k < 3; ++k) {
        // The cast to signed comes before the subtraction so that r can be negative, from -16384
        // to 16383. The width is therefore a half extent: 10 spreads the start from -10 to just
        // under 10.
        const float r = float(std::int32_t(Random(32768)) - 16384);
        p.base[k] = r * q.vGenWidth[k] / 16384.0f;
        p.position[k] = p.base[k];
    }
    // A range adds upwards from its base and never quite reaches the end: velocity 2 with range 1
    // gives 2.5 for a draw of 2048 and stays below 3.
    const double speed = Random(4096) * q.rGenVelocityRange / 4096 + q.rGenVelocity;
    const double theta = Random(4096) * q.rGenAngleRange / 4096 * kRadiansPerDegree;
    // The velocity is first tilted away from Z by theta; the spin by phi and the turn of Z to
    // vGenAngle then spread the directions in a cone about that axis.
    Y3DFloatVector velocity{float(std::sin(theta) * speed), 0.0f, float(std::cos(theta) * speed)};
    const double phi = Random(4096) * kTwoPi / 4096;
    Y3DFloatMatrix m;
    m.SetIdentity();
    const Y3DFloatVector genAngle = Vec(q.vGenAngle);
    y3d::RevolveZToAxis(&m, &genAngle);
    y3d::RevolveOnZ(&m, float(std::sin(phi)), float(std::cos(phi)));
    y3d::TransformVector(&m, &velocity);
    // One factor serves all three components, so vGenSpeed varies in length but keeps its
    // direction.
    const double k = Random(4096) * q.rGenSpeedRange / 4096 + 1.0;
    velocity.x += float(q.vGenSpeed[0] * k);
    velocity.y += float(q.vGenSpeed[1] * k);
    velocity.z += float(q.vGenSpeed[2] * k);
    Put(p.velocity, velocity);
    const double psi = q.rRevRevRange * kRadiansPerDegree * Random(4096) / 4096;
    // Together the three turns rotate about vRevRevAxis, by way of Z. This scatters the particle's
    // own revolution axis around it by up to rRevRevRange degrees.
    m.SetIdentity();
    const Y3DFloatVector revAxis = Vec(q.vRevRevAxis);
    y3d::RevolveZToAxis(&m, &revAxis);
    y3d::RevolveOnZ(&m, float(std::sin(psi)), float(std::cos(psi)));
    y3d::RevolveAxisToZ(&m, &revAxis);
    Y3DFloatVector axis = Vec(q.vRevBaseAxis);
    y3d::TransformVector(&m, &axis);
    Put(p.axis, axis);
    p.speed = Random(4096) * q.rRevSpeedRange / 4096 + q.rRevSpeed;
    p.zoom = Random(4096) * q.rZoomRange / 4096 + q.rZoom;
    for (int f = 0; f < 2; ++f) {
        const ZUNParticleFlicker& flicker = q.flicker[f];
        const double amplitude = Random(4096) * flicker.rAmplitudeRange / 4096 + flicker.rAmplitude;
        const double period = Random(4096) * flicker.rFrequencyRange / 4096 + flicker.rFrequency;
        const double omega = Random(4096) * kTwoPi / 4096;
        Y3DFloatMatrix across;
        across.SetIdentity();
        // Uses the finished velocity, with vGenSpeed included, so the flicker swings across the
        // line of flight. The direction is fixed at birth and does not follow later changes of
        // course.
        y3d::RevolveZToAxis(&across, &velocity);
        Y3DFloatVector direction{float(std::cos(omega)), float(std::sin(omega)), 0.0f};
        y3d::TransformVector(&across, &direction);
        (f == 0 ? p.amplitude0 : p.amplitude1) = amplitude;
        (f == 0 ? p.period0 : p.period1) = period;
        Put(f == 0 ? p.direction0 : p.direction1, direction);
    }
    particles.push_back(p);
}

void ZUNParticleModel::AdvanceOne(EParticle3D& p, std::int32_t elapsed) const {
    const ZUNParticleParameters& q = parameters;
    const double dt = elapsed * 0.001;
    p.age += std::uint32_t(elapsed);
    // A speed of 256 plays at normal pace and 512 at double: 16 ms then adds 512 * 16 / 256 = 32.
    // The product is taken in 64 bits.
    p.animationTime += std::int32_t(std::int64_t(q.nAnimationSpeed) * elapsed / 256);
    if (q.rShrink != 0) {
        // rShrink is the share of velocity lost per second, so the damping does not depend on how
        // time is cut up: at 0.5, two steps of 500 ms multiply by about 0.707 each, making 0.5.
        const float factor = float(std::pow(1.0 - q.rShrink, dt));
        for (float& v : p.velocity)
            v *= factor;
    }
    for (int k = 0; k < 3; ++k) {
        p.gravity[k] += float(q.vGravity[k] * dt);
        p.base[k] += float(p.velocity[k] * dt);
        p.base[k] += p.gravity[k];
        p.base[k] += float(q.vStream[k] * dt);
    }
    p.angle += dt * p.speed;
    // Position starts again from base at each step, so the flicker offsets added below do not pile
    // up.
    for (int k = 0; k < 3; ++k)
        p.position[k] = p.base[k];
    const struct {
        double amplitude, period;
        const float* direction;
    } flickers[2] = {{p.amplitude0, p.period0, p.direction0},
                     {p.amplitude1, p.period1, p.direction1}};
    for (const auto& f : flickers) {
        // A zero period must be skipped before the division below.
        if (f.amplitude == 0 || f.period == 0)
            continue;
        // The constant is 2 pi / 1000, which joins an age in milliseconds to a period in seconds.
        // With period 2, an age of 500 is a quarter turn and gives the full amplitude.
        const double s = std::sin(p.age * 0.006283185307179587 / f.period) * f.amplitude;
        for (int k = 0; k < 3; ++k)
            p.position[k] += float(f.direction[k] * s);
    }
}

bool ZUNParticleModel::AdvanceParticles(std::int32_t elapsed) {
    if (elapsed <= 0)
        return false;
    const std::size_t existing = particles.size();
    const std::int64_t g = std::int64_t(rate) * elapsed;
    std::int64_t n = g / kRateUnit;
    // The remainder becomes the chance of one more particle: rate 250 over 100 ms gives 25000, so
    // none for certain and one in 25 cases out of 100. Slow rates thus come out right on average
    // without a carried fraction.
    if (g % kRateUnit > std::int64_t(Random(std::int32_t(kRateUnit))))
        ++n;
    // The particles there before this step move and may go; the new ones are appended
    // after them, unmoved. Moving draws no random numbers, so making the new ones after
    // the removal draws the same numbers as making them first, and a model at its limit
    // makes room for them.
    std::size_t kept = 0;
    // Survivors are packed towards the front in their old order; kept never passes i, so no
    // particle is overwritten before it has been handled.
    for (std::size_t i = 0; i < existing; ++i) {
        EParticle3D& p = particles[i];
        AdvanceOne(p, elapsed);
        const std::uint32_t total = SlotAnimationTime(p.slot);
        const bool loops = (parameters.nFlags & kLoopAnimation) != 0;
        bool remove = false;
        // A particle whose animation plays once outlives nDuration until that animation ends: with
        // nDuration 1000 and a total of 1500, it goes when animationTime reaches 1500.
        if (p.age >= parameters.nDuration && (total == 0 || loops))
            remove = true;
        else if (total != 0) {
            // Wrapping keeps the time inside the animation: 950 with a total of 400 becomes 150.
            if (loops)
                p.animationTime = std::int32_t(std::uint32_t(p.animationTime) % total);
            else if (std::uint32_t(p.animationTime) >= total)
                remove = true;
        }
        if (!remove)
            particles[kept++] = p;
    }
    particles.resize(kept);
    if (n > 0)
        CreateParticles(n);
    // Counts the particles from before the step, so a step that removes the last one still reports
    // a change.
    return n > 0 || existing > 0;
}

bool ZUNParticleModel::AdvanceActivation(std::int32_t elapsed) {
    // Both results are stored before they are combined; joining the calls with || would skip the
    // joint's own step whenever particles moved.
    const bool moved = AdvanceParticles(elapsed);
    const bool own = ZUNModelJoint::AdvanceActivation(elapsed);
    return moved || own;
}

std::int32_t ZUNParticleModel::AddToRenderer(Y3DRenderPolygon* renderer) {
    if (const std::int32_t r = ZUNModelJoint::AddToRenderer(renderer))
        return r;
    const Y3DColor pair{rgbMul, rgbAdd};
    // Multiplying by white and adding black changes nothing, so no colour is passed. The top byte
    // of both words is ignored.
    const bool plain = (rgbMul & 0xFFFFFF) == 0xFFFFFF && (rgbAdd & 0xFFFFFF) == 0;
    const Y3DColor* colour = plain ? nullptr : &pair;
    const ZUNParticleParameters& q = parameters;
    // One temporary joint is placed anew for each particle, and its parent link makes the
    // particle's position relative to this joint.
    Y3DModelJoint place;
    place.Parent = this;
    for (const EParticle3D& p : particles) {
        // Lowering the slot limit can leave particles that point at a slot no longer there.
        if (p.slot < 0 || std::size_t(p.slot) >= slots.size())
            continue;
        EParticleImageSlot& slot = *slots[std::size_t(p.slot)];
        if (!slot.model)
            continue;
        if (slot.animation) {
            DAVImageInfo* image =
                slot.animation->GetImage(slot.animation->GetFrameImageIndex(
                    slot.animation->TimeToFrame(std::uint32_t(p.animationTime))));
            if (!image)
                continue;
            // Particles of the same slot share its model but may be at different frames, so the
            // image is attached again just before each is added.
            slot.model->AttachImagePolygon(image, nullptr, slot.centre);
        }
        place.Models.RemoveAll();
        place.Models.Add(slot.model);
        double zoom = p.zoom;
        std::int32_t t = transparency;
        if (p.age < q.nFadein) {
            // With nFadein 200, nFadeTransparency 256 and age 50, r is 150 and k is 192, so an
            // opaque particle is drawn at transparency 192. Zoom is moved three quarters of the
            // way to rFadeZoom. The test above implies nFadein is not 0, so the divisions hold.
            const std::uint32_t r = q.nFadein - p.age;
            const auto k = std::uint32_t(std::uint64_t(r) * q.nFadeTransparency / q.nFadein);
            t = Faded(t, k);
            zoom += (q.rFadeZoom - zoom) * r / q.nFadein;
        } else if (q.nFadeout > 0 && p.age > q.nDuration - q.nFadeout) {
            // Mirrors the fade-in, with g growing from the start of the fade: nDuration 1000,
            // nFadeout 200 and age 900 give 100, half way.
            const std::uint32_t g = p.age - q.nDuration + q.nFadeout;
            const auto k = std::uint32_t(std::uint64_t(g) * q.nFadeTransparency / q.nFadeout);
            t = Faded(t, k);
            zoom += (q.rFadeZoom - zoom) * g / q.nFadeout;
        }
        const Y3DDoubleVector axis{p.axis[0], p.axis[1], p.axis[2]};
        const double a = p.angle * kRadiansPerDegree;
        place.Matrix.SetScaleMatrix({zoom, zoom, zoom});
        // Turning the axis to Z, spinning and turning back rotates the particle about its own
        // axis. The scale is uniform, so its order among the turns makes no difference.
        place.Matrix.RevolveZToAxis(axis);
        place.Matrix.RevolveOnZ(std::sin(a), std::cos(a));
        place.Matrix.RevolveAxisToZ(axis);
        place.Translation = {p.position[0], p.position[1], p.position[2]};
        renderer->AddModel(&place, colour, t, 1, 0);
    }
    // The models belong to the slots or their script objects, so the temporary joint lets go of
    // them before it is destroyed.
    place.Models.RemoveAll();
    return 0;
}

// ---- image slots ----

void ZUNParticleModel::SetSlotLimit(std::uint32_t count) {
    // Shrinking destroys slots from the end. Growth is done separately below because resize would
    // add null pointers, and the other methods use a slot without testing it.
    if (slots.size() > count)
        slots.resize(count);
    while (slots.size() < count)
        slots.push_back(std::make_unique<EParticleImageSlot>());
}

void ZUNParticleModel::BuildSlotImage(EParticleImageSlot& slot, const float* centre) {
    DAVImageInfo* image = slot.animation ? slot.animation->GetImageInfo() : nullptr;
    // A given centre wins over the image's middle; a 64 by 32 image otherwise gives (32, 16). The
    // centre is kept even when no model can be built.
    if (centre) {
        slot.centre[0] = centre[0];
        slot.centre[1] = centre[1];
    } else if (image) {
        slot.centre[0] = float(image->Width) / 2;
        slot.centre[1] = float(image->Height) / 2;
    } else {
        slot.centre[0] = slot.centre[1] = 0;
    }
    slot.DropModel();
    if (!image)
        return;
    auto* model = new Y3DPolygonModel;
    if (model->CreateImagePrimitive(image, nullptr, slot.centre, nullptr) != QOR_SUCCESS) {
        // On failure the slot keeps no model, and AddToRenderer draws nothing for it.
        delete model;
        return;
    }
    slot.model = model;
    slot.owned = true;
}

std::int32_t ZUNParticleModel::SetSlotResource(ZUNObject* resource, const float* centre,
                                               std::uint32_t index) {
    if (index >= slots.size())
        return 1;
    EParticleImageSlot& slot = *slots[index];
    {
        EnvironmentLockGuard guard;
        if (resource)
            slot.reference.SetReferent(resource, nullptr);
        else
            slot.reference.Detach();
    }
    ZUNResource* r = DynamicCastToResource(resource);
    // A resource that holds no animation leaves this null, so the slot keeps its reference but has
    // no image to draw.
    slot.animation = r && r->resourceObject
                         ? static_cast<DAVAnimation*>(r->resourceObject->DynamicCast("DAVAnimation"))
                         : nullptr;
    BuildSlotImage(slot, centre);
    return 0;
}

std::int32_t ZUNParticleModel::SetSlotModel(ZUNObject* object, std::uint32_t index) {
    if (index >= slots.size())
        return 1;
    EParticleImageSlot& slot = *slots[index];
    {
        EnvironmentLockGuard guard;
        slot.reference.SetReferent(object, nullptr);
    }
    // Must come before the new pointer is stored: it frees a model the slot built and clears
    // owned, so the borrowed one is not deleted later.
    slot.DropModel();
    ZUNPolygonModel* model = DynamicCastToPolygonModel(object);
    slot.model = model ? static_cast<Y3DPolygonModel*>(model) : nullptr;
    // With no animation, AddToRenderer leaves the polygon model's own image alone.
    slot.animation = nullptr;
    return 0;
}

// ---- references and the saved record ----

void ZUNParticleModel::RelinkChildren() {
    ZUNModelJoint::RelinkChildren();
    for (auto& slot : slots)
        slot->reference.RelinkChildren();
}

void ZUNParticleModel::ReleaseAllReference(ZUNContextCore* context) {
    ZUNObject::ReleaseAllReference(context);
    for (auto& slot : slots) {
        slot->reference.ReleaseAllReference(context);
        // The animation belongs to the resource just released, so the pointer must not outlive the
        // reference.
        slot->animation = nullptr;
        slot->DropModel();
    }
}

const char* ZUNParticleModel::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = ZUNModelJoint::CommitAllReference(context))
        return message;
    for (auto& slot : slots) {
        if (const char* message = slot->reference.CommitAllReference(context))
            return message;
        ZUNObject* referent = ZUNReference::Follow(&slot->reference);
        if (ZUNResource* resource = DynamicCastToResource(referent)) {
            slot->animation =
                resource->resourceObject
                    ? static_cast<DAVAnimation*>(resource->resourceObject->DynamicCast("DAVAnimation"))
                    : nullptr;
            // Passing the stored centre stops BuildSlotImage from replacing a loaded one with the
            // image's middle.
            const float centre[2] = {slot->centre[0], slot->centre[1]};
            BuildSlotImage(*slot, centre);
        } else if (ZUNPolygonModel* model = DynamicCastToPolygonModel(referent)) {
            slot->DropModel();
            slot->model = model;
        }
    }
    return nullptr;
}

const char* ZUNParticleModel::Save(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    if (const char* message = ZUNModelJoint::Save(file, context))
        return message;
    if (!WriteWord32(file, std::uint32_t(slots.size())))
        return failed;
    for (auto& slot : slots) {
        if (const char* message = slot->reference.Save(file, context))
            return message;
        if (file->Write(slot->centre, sizeof slot->centre) != sizeof slot->centre)
            return failed;
    }
    if (!WriteWord32(file, std::uint32_t(rate)) ||
        file->Write(&parameters, sizeof parameters) != sizeof parameters ||
        !WriteWord32(file, std::uint32_t(particles.size())))
        return failed;
    // Creation and Load both hold the number to kParticleLimit, and 262144 * 184 is 48234496
    // bytes, which fits in 32 bits. The random state is not saved, so a loaded model goes on with
    // its own sequence.
    const auto bytes = unsigned(particles.size() * sizeof(EParticle3D));
    if (bytes && file->Write(particles.data(), bytes) != bytes)
        return failed;
    return nullptr;
}

const char* ZUNParticleModel::Load(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    if (const char* message = ZUNModelJoint::Load(file, context))
        return message;
    std::uint32_t count = 0;
    // Every slot holds at least its centre.
    if (!ReadWord32(file, &count) || std::uint64_t(count) * 8 > BytesLeftIn(file))
        return failed;
    std::vector<std::unique_ptr<EParticleImageSlot>> read;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto slot = std::make_unique<EParticleImageSlot>();
        if (const char* message = slot->reference.Load(file, context))
            return message;
        if (file->Read(slot->centre, sizeof slot->centre) != sizeof slot->centre)
            return failed;
        read.push_back(std::move(slot));
    }
    std::uint32_t savedRate = 0, particleCount = 0;
    ZUNParticleParameters q{};
    // The particle count is held against both the limit and the bytes left before the vector is
    // allocated.
    if (!ReadWord32(file, &savedRate) || file->Read(&q, sizeof q) != sizeof q ||
        !ReadWord32(file, &particleCount) || particleCount > kParticleLimit ||
        std::uint64_t(particleCount) * sizeof(EParticle3D) > BytesLeftIn(file))
        return failed;
    std::vector<EParticle3D> saved(particleCount);
    const auto bytes = unsigned(particleCount * sizeof(EParticle3D));
    if (bytes && file->Read(saved.data(), bytes) != bytes)
        return failed;
    // The reserved words are cleared whatever the file held, which keeps them at 0 in memory and
    // in the next save.
    for (EParticle3D& p : saved)
        p.reserved0 = p.reserved1 = p.reserved2 = p.reserved3 = 0;
    q.zero1 = q.zero2 = q.zero3 = 0;
    // The emitter's own members change from here on, after the last read has succeeded; the
    // joint's part was already replaced by the base Load. The old slots are destroyed by this move
    // and detach their references.
    slots = std::move(read);
    rate = std::int32_t(savedRate);
    parameters = q;
    particles = std::move(saved);
    return nullptr;
}
