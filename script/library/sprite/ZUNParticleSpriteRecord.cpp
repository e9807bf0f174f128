// The particle sprite's saved record: after the Sprite's, the image slots (each reference's
// saved form and centre), the mask's reference and placement, the rate, the parameters, the
// particle rectangle and box, and the particles. The precomputed generation points are made
// again from the mask, not saved.
#include "script/library/sprite/ZUNParticleSprite.h"

#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNResource.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/library/window/ZUNWindowLock.h"

#include <cstring>

namespace {

// The least a saved slot takes: its centre.
constexpr std::uint64_t kSlotBytes = 8;

// A short write counts as a failure, not only a write that stores nothing.
bool WriteBytes(QORFileObject* file, const void* data, std::uint32_t size) {
    return file->Write(data, size) == size;
}

bool ReadBytes(QORFileObject* file, void* data, std::uint32_t size) {
    return file->Read(data, size) == size;
}

bool WriteRect(QORFileObject* file, const RECT& r) {
    return WriteWord32(file, std::uint32_t(r.left)) && WriteWord32(file, std::uint32_t(r.top)) &&
           WriteWord32(file, std::uint32_t(r.right)) && WriteWord32(file, std::uint32_t(r.bottom));
}

// The four words are collected first and `r` is assigned only when all have arrived, so a record
// that ends early leaves the caller's rectangle unchanged.
bool ReadRect(QORFileObject* file, RECT* r) {
    std::uint32_t words[4];
    for (std::uint32_t& word : words)
        if (!ReadWord32(file, &word))
            return false;
    *r = RECT{std::int32_t(words[0]), std::int32_t(words[1]), std::int32_t(words[2]),
              std::int32_t(words[3])};
    return true;
}

} // namespace

// The order of the writes is the file format, and Load must read in the same order. The mask
// placement, the parameters and the particles are written as raw memory, so changing a field's
// size or position in those structures makes older records unreadable.
const char* ZUNParticleSprite::Save(QORFileObject* file, ZUNContextCore* context) {
    if (const char* message = ZUNSprite::Save(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    if (!WriteWord32(file, std::uint32_t(slots.size())))
        return failed;
    // Only the reference and the centre are written. The resource and animation pointers mean
    // nothing in another run and are derived again in CommitAllReference.
    for (const auto& slot : slots) {
        if (const char* message = slot->reference.Save(file, context))
            return message;
        if (!WriteWord32(file, std::uint32_t(slot->centre.x)) ||
            !WriteWord32(file, std::uint32_t(slot->centre.y)))
            return failed;
    }
    if (const char* message = maskImageRef.Save(file, context))
        return message;
    if (!WriteBytes(file, &maskParam, sizeof maskParam) ||
        !WriteWord32(file, std::uint32_t(GetRate())) || !WriteBytes(file, &param, sizeof param) ||
        !WriteRect(file, particleRect) || !WriteRect(file, particleBox) ||
        !WriteWord32(file, std::uint32_t(particles.size())))
        return failed;
    for (const EParticle& particle : particles)
        if (!WriteBytes(file, &particle, sizeof particle))
            return failed;
    return nullptr;
}

const char* ZUNParticleSprite::Load(QORFileObject* file, ZUNContextCore* context) {
    if (const char* message = ZUNSprite::Load(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t slotCount = 0;
    // The count comes from the file, so it is checked before memory is reserved for it. Dividing
    // the bytes left avoids a product that could overflow: with 80 bytes left, at most 10 slots
    // are accepted.
    if (!ReadWord32(file, &slotCount) || slotCount > BytesLeft(file) / kSlotBytes)
        return failed;
    std::vector<std::unique_ptr<EParticleImageSlot>> loadedSlots;
    loadedSlots.reserve(slotCount);
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        auto slot = std::make_unique<EParticleImageSlot>();
        if (const char* message = slot->reference.Load(file, context))
            return message;
        std::uint32_t x = 0, y = 0;
        if (!ReadWord32(file, &x) || !ReadWord32(file, &y))
            return failed;
        slot->centre = POINT{std::int32_t(x), std::int32_t(y)};
        loadedSlots.push_back(std::move(slot));
    }
    // The mask's reference is read in place; a failure later leaves it unbound.
    if (const char* message = maskImageRef.Load(file, context))
        return message;
    ParticleMaskParam loadedMaskParam;
    ParticleParamRecord loadedParam{};
    std::uint32_t rate = 0, particleCount = 0;
    RECT rect{}, box{};
    // The tests run from left to right, so particleCount has been read before it is compared. With
    // 1520 bytes left and 152 bytes for a particle, 10 is the largest count accepted, which also
    // bounds the vector allocated below.
    if (!ReadBytes(file, &loadedMaskParam, sizeof loadedMaskParam) || !ReadWord32(file, &rate) ||
        !ReadBytes(file, &loadedParam, sizeof loadedParam) || !ReadRect(file, &rect) ||
        !ReadRect(file, &box) || !ReadWord32(file, &particleCount) ||
        particleCount > BytesLeft(file) / sizeof(EParticle))
        return failed;
    std::vector<EParticle> loaded(particleCount);
    for (EParticle& particle : loaded) {
        if (!ReadBytes(file, &particle, sizeof particle))
            return failed;
        // The reserved words are cleared whatever the file held, which keeps the rule that they
        // are 0 and makes the next Save write zeros.
        particle.reserved = 0;
        for (EParticle::Oscillator& oscillator : particle.oscillators)
            oscillator.reserved1 = oscillator.reserved2 = 0;
    }

    // File reading is over and no step below returns an error, so the lock is held just for the
    // exchange, and drawing or time steps under the same lock see either the old state or the new
    // one.
    ZUNFirstWindowNestedLock lock;
    slots = std::move(loadedSlots);
    // The image and the points belong to the previous mask. The image stays null until
    // CommitAllReference has resolved the loaded reference.
    maskImage = nullptr;
    points.clear();
    maskParam = loadedMaskParam;
    SetRate(std::int32_t(rate));
    param = loadedParam;
    particleRect = rect;
    particleBox = box;
    particles = std::move(loaded);
    RelinkSlots();
    return nullptr;
}

// Completes what Load began: each reference is resolved first, and only then are the plain
// pointers taken from it. The first error ends the work, and slots already handled keep their
// pointers.
const char* ZUNParticleSprite::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = ZUNSprite::CommitAllReference(context))
        return message;
    for (auto& slot : slots) {
        if (const char* message = slot->reference.CommitAllReference(context))
            return message;
        ZUNResource* resource = DynamicCastToResource(ZUNReference::Follow(&slot->reference));
        // Taken once for each slot, after its reference is resolved, so the lock is not held
        // during that work. It covers both assignments, so the resource and its animation change
        // together.
        ZUNFirstWindowNestedLock lock;
        slot->resource = resource;
        // This is null when the Resource holds something other than an animation; the slot still
        // keeps its Resource.
        slot->animation = AnimationOf(resource);
    }
    if (const char* message = maskImageRef.CommitAllReference(context))
        return message;
    DAVAnimation* mask =
        AnimationOf(DynamicCastToResource(ZUNReference::Follow(&maskImageRef)));
    ZUNFirstWindowNestedLock lock;
    // A missing Resource, or one without an animation, leaves no mask image.
    maskImage = mask ? mask->GetImageInfo() : nullptr;
    return nullptr;
}
