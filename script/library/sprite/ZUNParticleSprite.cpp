// The particle sprite's object operations, its particle system's time step, the births with
// their generation points, and the drawing of the particles.
#include "script/library/sprite/ZUNParticleSprite.h"

#include "host/kernel.h"
#include "image/DAVImageInfo.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "runtime/ProcessorSupport.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNResource.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/window/ZUNWindowLock.h"
#include "sprite/SpriteRect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

constexpr double kTwoPi = 6.283185307179586;
// One full turn per 1000 of age, since 2π / 1000 is this value: an oscillator of period 1 swings
// once in 1000 ms and one of period 2 once in 2000 ms.
constexpr double kWobbleStep = 0.006283185307179587;
constexpr double kDegrees = 3.14159265358979323846 / 180.0;
constexpr float kTiny = 0.00001f;
// Bounds the accept-or-retry search over the mask, so that a mask with hardly any non-zero values
// cannot hold up a time step.
constexpr std::int32_t kAreaTries = 256;
// The format words of the masks that carry a value per pixel.
constexpr std::uint32_t kMaskGrey = 2;
constexpr std::uint32_t kMaskAlpha = 0x4000001;

// r(4096) / 4096: a random fraction in [0, 1).
double Fraction(ZUNParticleSprite& sprite) {
    // Each call moves the sprite's random state on, so adding, dropping or reordering calls
    // changes the values that later draws get.
    return double(sprite.Random(4096)) / 4096.0;
}

// A zoom below 0 turns the extent round: the box takes both corners either way.
RECT GrowBox(RECT box, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    return UnionSpriteRect(
        box, RECT{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
}

// An edge moved out, held at the ends of the coordinate range (far or lost particles).
std::int32_t Widen(std::int32_t edge, std::int32_t by) {
    return std::int32_t(std::clamp<std::int64_t>(std::int64_t(edge) + by, INT32_MIN, INT32_MAX));
}

// The transparency of a fade q (256 none, 0 all): T = 256 - q (256 - T) / 256. Wide enough
// for whatever a loaded record holds.
std::int64_t FadeTransparency(__int128 q, std::int64_t t) {
    // The opacity 256 - T is scaled by q / 256, so successive fades multiply. With q = 128, T = 0
    // becomes 128, and T = 128 becomes 256 - (128 * 128 >> 8) = 192.
    const __int128 value = 256 - ((q * (256 - __int128(t))) >> 8);
    return std::int64_t(std::clamp<__int128>(value, INT64_MIN, INT64_MAX));
}

} // namespace

ZUNParticleSprite::ZUNParticleSprite() {
    randomState = timeGetTime();
    // One empty slot exists from the start, so slot 0 can take an image without SetImageLimit. It
    // is added before RelinkChildren, which gives the slot its parent and index.
    slots.push_back(std::make_unique<EParticleImageSlot>());
    RelinkChildren();
}

ZUNParticleSprite::~ZUNParticleSprite() {
    // Out of the tree first, so that the window's thread no longer steps or draws the
    // particles whose slots go below.
    LeaveTree();
    particles.clear();
    points.clear();
    // The slot references release their Resources under the environment lock as they go.
    slots.clear();
    // The mask image is borrowed from the animation behind maskImageRef, so the pointer is dropped
    // and nothing is deleted here.
    maskImage = nullptr;
}

// Null for no Resource, for a Resource without an object, and for an object that is not an
// animation. Callers treat these alike, as a slot or mask without an image.
DAVAnimation* ZUNParticleSprite::AnimationOf(ZUNResource* resource) {
    if (!resource || !resource->resourceObject)
        return nullptr;
    return static_cast<DAVAnimation*>(resource->resourceObject->DynamicCast("DAVAnimation"));
}

ZUNObject* ZUNParticleSprite::Create(ZUNContext*) {
    return new ZUNParticleSprite;
}

// ---- the object operations ----

ZUNObject* ZUNParticleSprite::CastToType(const char16_t* typeName) {
    if (std::u16string_view(typeName ? typeName : u"") == u"ParticleSprite")
        return this;
    return ZUNSprite::CastToType(typeName);
}

ZUNObject* ZUNParticleSprite::Duplicate() {
    return new ZUNParticleSprite;
}

// Index -7 is the mask's reference and -8 downwards are the image slots: -8 is slot 0, -9 slot 1.
// An index past the last slot falls through to the Sprite. RelinkSlots hands out the same numbers,
// so the two must change together.
ZUNObject* ZUNParticleSprite::GetElementAt(int index) {
    if (index == -7)
        return &maskImageRef;
    if (index <= -8 && std::size_t(-8 - std::int64_t(index)) < slots.size())
        return &slots[std::size_t(-8 - std::int64_t(index))]->reference;
    return ZUNSprite::GetElementAt(index);
}

// Must run after each change to the number of slots, or a new slot's reference has no parent or
// index. The slots are held by pointer, so growing the vector does not move the references
// themselves.
void ZUNParticleSprite::RelinkSlots() {
    maskImageRef.RelinkChildren();
    maskImageRef.parent = this;
    maskImageRef.indexInParent = -7;
    int index = -8;
    for (auto& slot : slots) {
        slot->reference.RelinkChildren();
        slot->reference.parent = this;
        slot->reference.indexInParent = index--;
    }
}

void ZUNParticleSprite::RelinkChildren() {
    ZUNSprite::RelinkChildren();
    RelinkSlots();
}

void ZUNParticleSprite::ReleaseAllReference(ZUNContextCore* context) {
    ZUNSprite::ReleaseAllReference(context);
    // The cached animation and mask pointers are cleared together with the references behind them,
    // under one lock. The particles stay in the list; without a slot animation MakeParticleRecord
    // makes no record, so they are not drawn until their slot gets an image again.
    ZUNFirstWindowNestedLock lock;
    for (auto& slot : slots) {
        slot->reference.ReleaseAllReference(context);
        slot->resource = nullptr;
        slot->animation = nullptr;
    }
    maskImageRef.ReleaseAllReference(context);
    maskImage = nullptr;
}

// ---- the particle system ----

std::uint32_t ZUNParticleSprite::Random(std::int32_t n) {
    // A linear congruential step modulo 2^32. The low 8 bits are left out of the result because
    // the low bits of such a generator repeat after short cycles.
    randomState = randomState * 5u + 0x9A731651u;
    // The result lies in 0 to n - 1, and n below 1 gives 0 although the state has still moved on.
    // The shift leaves 24 bits, so results stay below 16777216 however large n is.
    return n < 1 ? 0 : (randomState >> 8) % std::uint32_t(n);
}

DAVAnimation* ZUNParticleSprite::SlotAnimation(std::int32_t slot) const {
    // A living particle keeps its slot number when SetImageLimit removes that slot, so the range
    // has to be checked at each use.
    if (slot < 0 || std::size_t(slot) >= slots.size())
        return nullptr;
    return slots[std::size_t(slot)]->animation;
}

// A negative limit counts as 0. Shrinking drops the last slots with their references; particles
// that used them live on undrawn, and take the new image if the slot is made and filled again.
void ZUNParticleSprite::SetImageLimit(std::int32_t n) {
    const std::size_t count = std::size_t(std::max(n, 0));
    if (count < slots.size())
        slots.resize(count);
    while (slots.size() < count)
        slots.push_back(std::make_unique<EParticleImageSlot>());
    RelinkSlots();
}

int ZUNParticleSprite::SetImage(std::int32_t slot, ZUNResource* resource, const POINT* centre,
                                ZUNContextCore* context) {
    if (slot < 0 || std::size_t(slot) >= slots.size())
        return 1;
    EParticleImageSlot& target = *slots[std::size_t(slot)];
    // A null Resource empties the slot, and then no context is passed on. The raw resource and
    // animation pointers beside the reference must be set along with it.
    target.reference.SetReferent(resource, resource ? context : nullptr);
    target.resource = resource;
    target.animation = AnimationOf(resource);
    if (centre) {
        target.centre = *centre;
    } else {
        // Without a given centre the particle turns and zooms about the middle of the image, in
        // whole pixels: an image of 65 by 40 gives (32, 20). A slot without an image gets (0, 0).
        const DAVImageInfo* image = target.animation ? target.animation->GetImageInfo() : nullptr;
        target.centre = image ? POINT{image->Width / 2, image->Height / 2} : POINT{0, 0};
    }
    return 0;
}

void ZUNParticleSprite::SetMask(ZUNResource* resource, const ParticleMaskParam& given,
                                ZUNContextCore* context) {
    maskImageRef.SetReferent(resource, resource ? context : nullptr);
    DAVAnimation* animation = AnimationOf(resource);
    maskImage = animation ? animation->GetImageInfo() : nullptr;
    // Points made from the former mask must go before the new one is used. GetGenerationPoint
    // reads maskImage and maskParam, so both are set before the loop below.
    points.clear();
    maskParam = given;
    if ((maskParam.flags & (ZUN_PARTICLE_MASK_AREA | ZUN_PARTICLE_MASK_EDGE)) &&
        maskParam.pointCount > 0) {
        std::vector<GenerationPoint> made;
        // Each try may fail, so fewer than pointCount points can result. If none is found the list
        // stays empty and CreateParticles searches the mask anew for each birth.
        for (std::int32_t i = 0; i < maskParam.pointCount; ++i) {
            GenerationPoint point;
            if (GetGenerationPoint(&point))
                made.push_back(point);
        }
        points = std::move(made);
    }
}

// Needs a mask image and a position inside it. A format without a value per pixel returns other as
// it is, not inverted: the edge search passes 255, which is above its threshold, and the area
// search 256, which beats any Random(256). Inverting turns 0x30 into 0xCF.
std::int32_t ZUNParticleSprite::MaskValue(std::int32_t x, std::int32_t y,
                                          std::int32_t other) const {
    std::int32_t value = other;
    if (maskImage->Format == kMaskGrey)
        value = std::int32_t(GetImagePixel(maskImage, x, y) & 0xFF);
    else if (maskImage->Format == kMaskAlpha)
        value = std::int32_t(GetImagePixel(maskImage, x, y) >> 24);
    else
        return other;
    return (maskParam.flags & ZUN_PARTICLE_MASK_INVERT) ? value ^ 0xFF : value;
}

bool ZUNParticleSprite::GetGenerationPoint(GenerationPoint* out) {
    if (!maskImage) {
        // Random(0x8000) - 0x4000 runs from -16384 to 16383, so the offset lies between -rGenWidth
        // and just under +rGenWidth. The parameter is thus half the width of the box: 50 spreads
        // births over about 100.
        const double x = (double(Random(0x8000)) - 0x4000) * param.rGenWidth / 16384.0;
        const double y = (double(Random(0x8000)) - 0x4000) * param.rGenHeight / 16384.0;
        *out = GenerationPoint{float(x), float(y)};
        return true;
    }
    const std::int32_t w = maskImage->Width, h = maskImage->Height;
    if (w <= 0 || h <= 0)
        return false;
    if (maskParam.flags & ZUN_PARTICLE_MASK_EDGE) {
        float dx = maskParam.directionX, dy = maskParam.directionY;
        const float length2 = dx * dx + dy * dy;
        // Written as a negated comparison so that a direction that is not a number is refused as
        // well as one too short to normalise.
        if (!(length2 >= kTiny))
            return false;
        const float length = std::sqrt(length2);
        dx /= length;
        dy /= length;
        const std::int64_t span = std::int64_t(w) + h;
        // One draw picks a start on the two sides the direction enters by: below w it is a column
        // of the top or bottom row, from w on a row of the left or right column. With w = 100, h =
        // 50 and the direction (0, 1), draws 0 to 99 start on the top row and 100 to 149 give no
        // point.
        const std::int32_t c = std::int32_t(Random(std::int32_t(std::min<std::int64_t>(span, INT32_MAX))));
        float x = 0, y = 0;
        if (c < w && std::fabs(dy) > kTiny) {
            x = float(c);
            y = dy > 0 ? 0.0f : float(h - 1);
        } else if (std::fabs(dx) > kTiny) {
            x = dx > 0 ? 0.0f : float(w - 1);
            y = float(c - w);
        } else {
            return false;
        }
        // Walks inwards in steps of length 1 until a value above 128 is met or the mask is left.
        // No straight line inside the mask is longer than w + h, so that many steps are enough.
        for (std::int64_t step = 0; step < span; ++step) {
            const std::int32_t px = RoundToInt(x), py = RoundToInt(y);
            if (px < 0 || py < 0 || px >= w || py >= h)
                return false;
            const std::int32_t value = MaskValue(px, py, 255);
            x += dx;
            y += dy;
            if (value > 128) {
                *out = GenerationPoint{
                    float((double(maskParam.unit1W) * x + maskParam.originX) / 65536.0),
                    float((double(maskParam.unit1H) * y + maskParam.originY) / 65536.0)};
                return true;
            }
        }
        return false;
    }
    // Candidates lie on a grid of spacing unit2W, while a mask pixel is unit1W wide. With w = 64,
    // unit1W = 4096 and unit2W = 2048 there are 64 * 2 + 1 = 129 columns; the last falls on mask
    // column 64, outside, and reads as 0. A spacing of 0 leaves the single column 0.
    const std::int64_t rx =
        maskParam.unit2W != 0 ? std::int64_t(w) * maskParam.unit1W / maskParam.unit2W + 1 : 1;
    const std::int64_t ry =
        maskParam.unit2H != 0 ? std::int64_t(h) * maskParam.unit1H / maskParam.unit2H + 1 : 1;
    // Keeps the count within Random's 32-bit argument. A negative count stays negative, and Random
    // answers 0 for it.
    const auto limit = [](std::int64_t n) {
        return std::int32_t(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
    };
    for (std::int32_t attempt = 0; attempt < kAreaTries; ++attempt) {
        const std::int64_t px = std::int64_t(Random(limit(rx))) * maskParam.unit2W;
        const std::int64_t py = std::int64_t(Random(limit(ry))) * maskParam.unit2H;
        const std::int64_t mx = maskParam.unit1W ? px / maskParam.unit1W : px;
        const std::int64_t my = maskParam.unit1H ? py / maskParam.unit1H : py;
        // Outside the mask reads as 0, the pixel reader's answer there.
        const std::int32_t value =
            mx >= 0 && my >= 0 && mx < w && my < h ? MaskValue(std::int32_t(mx), std::int32_t(my), 256)
                                                   : 0;
        // The value is the chance of acceptance in 256ths: 64 passes for draws 0 to 63, a quarter
        // of the time, and 0 is never accepted. Births therefore crowd where the mask is bright.
        if (value > std::int32_t(Random(256))) {
            *out = GenerationPoint{
                float(double(px) / 4096.0 +
                      double(maskParam.originX) * maskParam.unit1W / 4294967296.0),
                float(double(py) / 4096.0 +
                      double(maskParam.originY) * maskParam.unit1H / 4294967296.0)};
            return true;
        }
    }
    return false;
}

void ZUNParticleSprite::CreateParticles(std::int32_t n) {
    if (n <= 0)
        return;
    ESpriteParam sprite;
    GetParameter(&sprite);
    double originX = sprite.ptDstPos.x, originY = sprite.ptDstPos.y;
    // With this flag the sprite's position is in 16.16 fixed point, while particles are kept in
    // pixels: 6553600 becomes 100.
    if (sprite.nFlags & SpriteFixedPoint) {
        originX /= 65536.0;
        originY /= 65536.0;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        EParticle p{};
        // The slot is chosen once, for the particle's whole life. With no slots Random answers 0,
        // and the particle stays undrawn while slot 0 is missing.
        p.slot = std::int32_t(Random(std::int32_t(std::min<std::size_t>(slots.size(), INT32_MAX))));
        GenerationPoint offset{};
        // Ready-made points are reused at random. Otherwise a point is searched for now, and a
        // failed search skips this birth, so fewer than n particles may be added.
        if (!points.empty())
            offset = points[Random(std::int32_t(std::min<std::size_t>(points.size(), INT32_MAX)))];
        else if (!GetGenerationPoint(&offset))
            continue;
        // The drawn position equals the base until the first UpdateParticle adds the wobble.
        p.baseX = p.drawnX = float(originX + offset.x);
        p.baseY = p.drawnY = float(originY + offset.y);
        const double v = param.rGenVelocity + param.rGenVelocityRange * Fraction(*this);
        const double a = (param.rGenAngle + param.rGenAngleRange * Fraction(*this)) * kDegrees;
        double vx = std::cos(a) * v, vy = std::sin(a) * v;
        // One factor serves both components, so the added speed varies in size but keeps its
        // direction.
        const double g = 1.0 + param.rGenSpeedRange * Fraction(*this);
        vx += param.vGenSpeed[0] * g;
        vy += param.vGenSpeed[1] * g;
        p.velocityX = float(vx);
        p.velocityY = float(vy);
        p.turningSpeed = param.rRevSpeed + param.rRevSpeedRange * Fraction(*this);
        p.zoom = param.rZoom + param.rZoomRange * Fraction(*this);
        for (int k = 0; k < 2; ++k) {
            const ParticleParamRecord::Oscillator& o = param.pfFlickness[k];
            p.oscillators[k].amplitude = o.rAmplitude + o.rAmplitudeRange * Fraction(*this);
            p.oscillators[k].period = o.rFrequency + o.rFrequencyRange * Fraction(*this);
        }
        // The wobble runs across the birth velocity: (3, 4) gives (4, -3) / 5 = (0.8, -0.6). It is
        // fixed here and does not follow later changes of course. A particle nearly at rest has no
        // direction to turn, so it swings along x.
        const float wx = p.velocityY, wy = -p.velocityX;
        const float length2 = wx * wx + wy * wy;
        if (length2 < kTiny) {
            p.wobbleX = 1.0f;
            p.wobbleY = 0.0f;
        } else {
            const float length = std::sqrt(length2);
            p.wobbleX = wx / length;
            p.wobbleY = wy / length;
        }
        // Both oscillators share this phase; a random start keeps particles born together from
        // swinging in step.
        p.phase = Fraction(*this) * kTwoPi;
        particles.push_back(p);
    }
}

void ZUNParticleSprite::UpdateParticle(EParticle& p, std::int32_t elapsed) const {
    const double s = elapsed * 0.001;
    // Added as unsigned so that a very large age wraps round instead of overflowing a signed
    // integer.
    p.age = std::int32_t(std::uint32_t(p.age) + std::uint32_t(elapsed));
    // A speed of 256 plays the animation at its own pace: 512 over 20 ms adds 512 * 20 / 256 = 40
    // ms.
    p.animationTime = std::int32_t(
        std::uint32_t(p.animationTime) +
        std::uint32_t(std::int64_t(param.nAnimationSpeed) * elapsed / 256));
    if (param.rShrink != 0.0) {
        // rShrink is the share of velocity lost per second. The power makes the loss independent
        // of the step length: at 0.5, two steps of 500 ms each multiply by about 0.707, together
        // 0.5.
        const double factor = std::pow(1.0 - param.rShrink, s);
        p.velocityX = float(p.velocityX * factor);
        p.velocityY = float(p.velocityY * factor);
    }
    // The drift is a distance per step, since it is added whole below and not scaled by s. With a
    // gravity of 10 and 20 ms steps it grows by 0.2 a step, moving the base by 0.2, then 0.4, then
    // 0.6.
    p.driftX = float(p.driftX + param.vGravity[0] * s);
    p.driftY = float(p.driftY + param.vGravity[1] * s);
    p.baseX = float(p.baseX + p.velocityX * s);
    p.baseY = float(p.baseY + p.velocityY * s);
    p.baseX += p.driftX;
    p.baseY += p.driftY;
    p.baseX = float(p.baseX + param.vStream[0] * s);
    p.baseY = float(p.baseY + param.vStream[1] * s);
    p.angle += p.turningSpeed * s;
    double wobble = 0.0;
    // The wobble is worked out from the age and goes into the drawn position alone; adding it to
    // the base would pile it up step after step. The test for a zero period keeps the division
    // valid.
    for (const EParticle::Oscillator& o : p.oscillators)
        if (o.amplitude != 0.0 && o.period != 0.0)
            wobble += o.amplitude * std::sin(p.age * kWobbleStep / o.period + p.phase);
    p.drawnX = float(p.baseX + p.wobbleX * wobble);
    p.drawnY = float(p.baseY + p.wobbleY * wobble);
}

void ZUNParticleSprite::InvalidateParticleBox() {
    if (IsEmptySpriteRect(particleBox))
        return;
    if (ESpriteServer* parent = GetParent(); parent && IsVisible()) {
        // UpdateRect takes a pointer, so it gets a copy and particleBox itself stays as it is.
        RECT area = particleBox;
        parent->UpdateRect(&area);
    }
}

// ---- the engine sprite ----

std::int32_t ZUNParticleSprite::AdvanceTime(std::uint32_t milliseconds) {
    if (GetAnimationFlags() & ZUN_PARTICLE_ADVANCE_FLAG) {
        // The old box is marked before anything moves, so the places the particles leave are
        // repainted; the new box is marked at the end.
        InvalidateParticleBox();
        // After a long pause the particles move on by at most one second, while the Sprite's own
        // step below gets the full time.
        const std::int32_t elapsed = std::int32_t(std::min<std::uint32_t>(milliseconds, 1000));
        // The rate counts hundredths of a particle per second. A rate of 250 over 20 ms gives n =
        // 5000: no whole birth, and a 5000 in 100000 chance of one. Over 50 such steps that
        // averages 2.5 births, so slow rates are not rounded away.
        const std::int64_t n = std::int64_t(GetRate()) * elapsed;
        std::int64_t born = n / 100000;
        if (std::int64_t(Random(100000)) < n % 100000)
            ++born;
        const std::size_t existing = particles.size();
        CreateParticles(std::int32_t(std::clamp<std::int64_t>(born, 0, INT32_MAX)));

        RECT box = EmptySpriteRect;
        double diagonal = 1.0;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < particles.size(); ++i) {
            EParticle& p = particles[i];
            // Births were appended after the existing particles, so the index tells them apart. A
            // new one does not move, age or widen the box until the next step.
            if (i < existing) {
                UpdateParticle(p, elapsed);
                DAVAnimation* animation = SlotAnimation(p.slot);
                if (const DAVImageInfo* image = animation ? animation->GetImageInfo() : nullptr)
                    diagonal = std::sqrt(double(image->Width) * image->Width +
                                         double(image->Height) * image->Height);
                // The diagonal is the farthest any corner can be from a centre inside the image,
                // so the box holds at every angle: 30 by 40 at zoom 2 reaches 100. Without an
                // image the last diagonal found in this loop is used.
                const double extent = diagonal * p.zoom;
                box = GrowBox(box, RoundToInt(float(p.baseX - extent)),
                              RoundToInt(float(p.baseY - extent)),
                              RoundToInt(float(p.baseX + extent)),
                              RoundToInt(float(p.baseY + extent)));
                // A duration of 0 means no age limit. Leaving the loop body here skips the copy
                // below, which is what removes the particle.
                if (param.nDuration != 0 && p.age >= param.nDuration)
                    continue;
                const std::uint32_t total = animation ? animation->GetTotalTime() : 0;
                // A total time of 0 neither loops nor ends the particle, and the test also guards
                // the remainder. With a total of 300, a looping time of 320 becomes 20, while
                // without the loop flag the particle ends.
                if (total > 0) {
                    if (param.nFlags & ZUN_PARTICLE_LOOP)
                        p.animationTime = std::int32_t(std::uint32_t(p.animationTime) % total);
                    else if (std::uint32_t(p.animationTime) >= total)
                        continue;
                }
            }
            // Survivors close up towards the front in their old order, so the drawing order of the
            // particles stays the same.
            if (kept != i)
                particles[kept] = p;
            ++kept;
        }
        particles.resize(kept);
        particleBox = particles.empty() || IsEmptySpriteRect(box)
                          ? EmptySpriteRect
                          : RECT{Widen(box.left, -2), Widen(box.top, -2), Widen(box.right, 2),
                                 Widen(box.bottom, 2)};
        InvalidateParticleBox();
    }
    return ZUNSprite::AdvanceTime(milliseconds);
}

bool ZUNParticleSprite::MakeParticleRecord(const EParticle& p, std::uint32_t spriteFlags,
                                           std::uint32_t spriteTransparency,
                                           SpriteDrawRecord* record, float* matrix) const {
    DAVAnimation* animation = SlotAnimation(p.slot);
    if (!animation)
        return false;
    const std::uint32_t frame = animation->TimeToFrame(std::uint32_t(p.animationTime));
    DAVImageInfo* image = animation->GetImage(animation->GetFrameImageIndex(frame));
    if (!image)
        image = animation->GetImageInfo();
    if (!image)
        return false;
    std::int64_t t = spriteTransparency;
    double z = p.zoom;
    const std::int64_t age = p.age;
    // (A loaded record may hold a negative age: a fade-in of 0 then fades nothing.)
    if (age < param.nFadein && param.nFadein > 0) {
        // With nFadein 400, nFadeTransparency 256 and an age of 100, left is 300 and q = 256 - 192
        // = 64, so an opaque particle gets transparency 192. The zoom likewise stands three
        // quarters of the way towards rFadeZoom.
        const std::int64_t left = param.nFadein - age;
        const __int128 q = 256 - __int128(left) * param.nFadeTransparency / param.nFadein;
        t = FadeTransparency(q, t);
        z += (param.rFadeZoom - z) * double(left) / param.nFadein;
    }
    // The unsigned comparison also covers a duration of 0: 0 - 200 wraps to a huge value that
    // ordinary ages do not reach, so endless particles do not fade out. With a duration of 1000
    // and a fade of 200, age 900 gives k = 100, half faded. Where both fades overlap, this one
    // works on the result of the first.
    if (param.nFadeout > 0 &&
        std::uint32_t(p.age) > std::uint32_t(param.nDuration) - std::uint32_t(param.nFadeout)) {
        const std::int64_t k = age - param.nDuration + param.nFadeout;
        const __int128 q = 256 - __int128(param.nFadeTransparency) * k / param.nFadeout;
        t = FadeTransparency(q, t);
        z += (param.rFadeZoom - z) * double(k) / param.nFadeout;
    }
    // The index needs no check of its own, since SlotAnimation has already answered non-null for
    // this slot.
    const POINT* centreOf = &slots[std::size_t(p.slot)]->centre;
    const POINT centre{std::int32_t(std::uint32_t(centreOf->x) << 16),
                       std::int32_t(std::uint32_t(centreOf->y) << 16)};
    // Pixels become 16.16 fixed point, which is why the record carries PaintFixedPosition.
    POINT origin{std::int32_t(RoundToInt64(double(p.drawnX) * 65536.0)),
                 std::int32_t(RoundToInt64(double(p.drawnY) * 65536.0))};
    MakeAffineTransform(matrix, &origin, &centre, float(z), float(z), float(p.angle), 90.0f, 0);
    *record = SpriteDrawRecord{};
    record->Flags = (spriteFlags & ~SpriteWithheldFlags) | PaintFixedPosition;
    record->X = origin.x;
    record->Y = origin.y;
    record->Source = image;
    record->Transparency = std::uint32_t(std::clamp<std::int64_t>(t, 0, 0x7FFFFFFF));
    // The record points at the caller's array of four floats, which must live until the particle
    // has been drawn.
    record->Matrix = matrix;
    return true;
}

void ZUNParticleSprite::Draw(RendererContext* context) {
    // The sprite's own picture comes first, so the particles lie over it in list order.
    ZUNSprite::Draw(context);
    if (particles.empty())
        return;
    ESpriteParam sprite;
    GetParameter(&sprite);
    PainterContext* painter = rc::GetPainter(context);
    SpriteDrawRecord record;
    float matrix[4];
    // One record and one matrix serve all particles, since each is prepared and drawn before the
    // next overwrites them. A particle without an image, or one the painter refuses, is passed
    // over and the rest still draw.
    for (const EParticle& p : particles)
        if (MakeParticleRecord(p, sprite.nFlags, sprite.nTransparency, &record, matrix) &&
            painter->PrepareDraw(painter, &record) == 0)
            painter->Draw(painter);
}

void ZUNParticleSprite::GetRectangle(RECT* out) {
    // Particles may fly well outside the sprite's own picture, so their box is joined to its
    // rectangle.
    ZUNSprite::GetRectangle(out);
    *out = UnionSpriteRect(*out, particleBox);
}

bool ZUNParticleSprite::GetOpaqueRectangle(RECT* out) {
    // While any particle lives, no opaque area is reported, whatever the Sprite's own picture
    // would allow.
    if (!particles.empty())
        return false;
    return ZUNSprite::GetOpaqueRectangle(out);
}
