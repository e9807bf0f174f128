// The particle sprite through scripts and natively, its random numbers seeded from a fixed
// clock: members and their answers, births at the rate, deaths at the end of the life time
// or the animation, fades, the generator mask's points, and the saved record.
#include "../resource/ResourceTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNParticleSprite.h"
#include "script/runtime/machine/ZUNContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace resourcetest {
namespace {

// A constant clock gives the random generator the same seed in each run, so the statistical bounds
// further down pass or fail the same way each time.
ULONGLONG FixedClock(void*) {
    return 0x1234567;
}

// SetUp saves the animation flags and installs the clock, and TearDown puts both back, because
// they are state outside the fixture that a later test would otherwise inherit. The helpers reach
// the script's objects by their variable names after a Run.
class ParticleSpriteTest : public ResourceTest {
protected:
    void SetUp() override {
        HostSetClockHook(&FixedClock, nullptr);
        // The flags are read before the next line overwrites them, otherwise TearDown would
        // restore the start value instead of what was there.
        flags_ = GetAnimationFlags();
        ChangeAnimationFlags(~0u, AnimationFlagsAtStart);
        CopyFixture("resource", "three-frames.gif");
    }
    void TearDown() override {
        // The base fixture is torn down first, so the flags and the clock hook are still in place
        // while it works.
        ResourceTest::TearDown();
        ChangeAnimationFlags(~0u, flags_);
        HostSetClockHook(nullptr, nullptr);
    }
    // The global variable is followed through its references to the object it stands for, and that
    // object is then cast. Callers check the result for null before using it.
    ZUNParticleSprite* Particles(const std::u16string& name) {
        return DynamicCastToParticleSprite(ZUNReference::Follow(Global(name)));
    }
    // Answers null when the resource is missing, when it has no object yet, or when the named cast
    // finds no DAVAnimation, so a test can assert on one pointer.
    DAVAnimation* Animation(const std::u16string& name) {
        ZUNResource* resource = Resource(name);
        return resource && resource->resourceObject
                   ? static_cast<DAVAnimation*>(resource->resourceObject->DynamicCast("DAVAnimation"))
                   : nullptr;
    }
    // Time passes in separate steps and not as one sum, because the size of a step matters: births
    // count a single long step as at most one second.
    static void Tick(ZUNParticleSprite& sprite, std::uint32_t ms, int times) {
        for (int i = 0; i < times; ++i)
            sprite.AdvanceTime(ms);
    }

    // The animation flags as they were before the test, for TearDown to restore.
    std::uint32_t flags_ = 0;
};

TEST_F(ParticleSpriteTest, MembersAnswerAndChangeTheSystem) {
    // The order of the calls matters. Slot 1 is refused while the sprite has a single slot, and
    // slot 2 is accepted once the limit is 3. The Rect passed as an image must leave slot 1 empty.
    // The move comes before CreateParticle, so the four particles are born at 30, 40.
    ASSERT_EQ(Run(u"Resource pic\n"
                  u"ParticleSprite ps\n"
                  u"Point centre\n"
                  u"Rect area\n"
                  u"pic.LoadImage(\"three-frames.gif\")\n"
                  u"first = ps.SetParticleImage(pic)\n"
                  u"centre.x := 7\n"
                  u"centre.y := -2\n"
                  u"past = ps.SetParticleImage(pic, centre, 1)\n"
                  u"limit = ps.SetParticleImageLimit(3)\n"
                  u"third = ps.SetParticleImage(pic, centre, 2)\n"
                  u"notImage = ps.SetParticleImage(area, centre, 1)\n"
                  u"area.left := 5\n"
                  u"area.right := 99\n"
                  u"rect = ps.SetParticleRectangle(area)\n"
                  u"ps.MovePosition(30, 40)\n"
                  u"made = ps.CreateParticle(4)\n"
                  u"rate = ps.SetParticleGenerator(250)\n",
                  {u"first", u"past", u"limit", u"third", u"notImage", u"rect", u"made", u"rate"}),
              "");
    // A member answers 0 when it did its work and 1 when it refused: a slot index past the end, or
    // an argument that is no image.
    const std::pair<const char16_t*, std::int64_t> answers[] = {
        {u"first", 0}, {u"past", 1},  {u"limit", 0}, {u"third", 0},
        {u"notImage", 1}, {u"rect", 0}, {u"made", 0}, {u"rate", 0}};
    for (const auto& [name, value] : answers)
        EXPECT_EQ(Integer(name), value) << std::string(name, name + std::char_traits<char16_t>::length(name));

    ZUNParticleSprite* ps = Particles(u"ps");
    ASSERT_NE(ps, nullptr);
    ASSERT_EQ(ps->slots.size(), 3u);
    EXPECT_NE(ps->slots[0]->animation, nullptr);
    // The call without a centre takes the middle of the picture in whole pixels: 4 / 2 = 2 across
    // and 3 / 2 = 1 down.
    EXPECT_EQ(ps->slots[0]->centre.x, 2) << "half the 4 x 3 image";
    EXPECT_EQ(ps->slots[0]->centre.y, 1);
    EXPECT_EQ(ps->slots[1]->animation, nullptr) << "the non-image argument changed nothing";
    EXPECT_EQ(ps->slots[2]->centre.x, 7);
    EXPECT_EQ(ps->slots[2]->centre.y, -2);
    EXPECT_EQ(ps->particleRect.left, 5);
    EXPECT_EQ(ps->particleRect.right, 99);
    // The script never assigned the bottom, so it keeps the 0 a new Rect starts with.
    EXPECT_EQ(ps->particleRect.bottom, 0);
    EXPECT_EQ(ps->GetRate(), 250);
    // With every default and no mask, each particle is born at the position with zoom 0.
    ASSERT_EQ(ps->particles.size(), 4u);
    for (const auto& p : ps->particles) {
        EXPECT_EQ(p.baseX, 30.0f);
        EXPECT_EQ(p.drawnY, 40.0f);
        EXPECT_EQ(p.zoom, 0.0);
        // A particle stores the index of its slot, which has to lie within the three slots there
        // are.
        EXPECT_LT(p.slot, 3);
    }
    std::set<std::int32_t> slotsUsed;
    // With 64 particles in all, an even choice among three slots would practically never miss one.
    // Slot 1 counts too, although it has no picture.
    ps->CreateParticles(60);
    for (const auto& p : ps->particles)
        slotsUsed.insert(p.slot);
    EXPECT_EQ(slotsUsed.size(), 3u) << "births spread over the slots";

    // Own members first, the Sprite's shifted up by seven; a negative index is refused.
    int own = -1, sprite = -1, base = -1;
    // A lookup answers null when it finds the name and writes the member's index through the
    // pointer; an unknown name gets a message instead.
    ASSERT_EQ(ps->QueryMemberFunction(context.get(), &own, u"CreateParticle"), nullptr);
    EXPECT_EQ(own, 5);
    ASSERT_EQ(ps->QueryMemberFunction(context.get(), &sprite, u"MovePosition"), nullptr);
    // A plain Sprite supplies the unshifted index, so the check holds even if members are added to
    // Sprite later. It breaks when ParticleSprite gains or loses a member of its own, as the 7
    // must follow.
    ZUNSprite plain;
    ASSERT_EQ(plain.QueryMemberFunction(context.get(), &base, u"MovePosition"), nullptr);
    EXPECT_EQ(sprite, base + 7);
    EXPECT_NE(ps->QueryMemberFunction(context.get(), &own, u"NoSuchMember"), nullptr);
    EPtrArray none;
    // The list holds the object itself as a ZUNObject pointer and no arguments after it; the call
    // has to fail on its index alone.
    none.Add(static_cast<ZUNObject*>(ps));
    EXPECT_STREQ(ps->CallMemberFunction(context.get(), -1, &none),
                 "定義されていない ParticleSprite 型のメンバ関数を呼び出しています。");
    // A cast to the type's own name and one to its base's name both lead back to the same object.
    EXPECT_EQ(ps->CastToType(u"ParticleSprite"), ps);
    EXPECT_EQ(ps->CastToType(u"Sprite"), ps);
}

// A script that makes ParticleSprite ps (with the fixture's picture in slot 0), gives it a
// ParticleParam of these members, and then runs `rest`.
std::u16string ConfiguredSprite(const std::vector<std::pair<std::u16string, std::u16string>>& members,
                                 const std::u16string& rest) {
    // The variable sp goes unused by most callers. It is declared here so that a caller's own
    // lines can read and write the Sprite parameters through it.
    std::u16string program = u"Resource pic\n"
                             u"ParticleSprite ps\n"
                             u"ParticleParam param\n"
                             u"SpriteParam sp\n"
                             u"pic.LoadImage(\"three-frames.gif\")\n"
                             u"ps.SetParticleImage(pic)\n";
    // Each pair becomes one assignment, for example "param.nFlags := 1". The value is pasted in as
    // script text, so a real number needs its decimal point written out by the caller.
    for (const auto& [name, value] : members)
        program += u"param." + name + u" := " + value + u"\n";
    // The parameters are handed over before the caller's lines run, so particles created there are
    // born with them.
    return program + u"ps.SetParticleParameter(param)\n" + rest;
}

// Widening character by character is enough here, because a decimal number consists of ASCII
// digits and perhaps a minus sign, as in -500.
std::u16string Text(std::int64_t value) {
    const std::string narrow = std::to_string(value);
    return std::u16string(narrow.begin(), narrow.end());
}

TEST_F(ParticleSpriteTest, BirthsFollowTheRateAndTheAnimationFlag) {
    struct Case {
        // The rate counts hundredths of a particle a second: 100 is one a second, so a 16 ms tick
        // expects 0.016 births, and 250000 is 2500 a second, or 40 a tick. A fraction of a birth
        // is left to chance, which is why the first case has a range and the whole-numbered ones
        // are exact.
        std::int32_t rate;
        std::uint32_t tick;
        int ticks;
        bool advance;
        std::size_t low, high;
    } cases[] = {
        // 0.016 a tick: 160 expected, the bounds about five standard deviations out.
        {100, 16, 10000, true, 100, 220},
        {250000, 16, 10, true, 400, 400},  // 40 a tick, no fraction
        {100, 5000, 3, true, 3, 3},        // a stalled tick counts as one second
        {250000, 16, 10, false, 0, 0},     // flag 4 clear: nothing advances
        {-500, 16, 100, true, 0, 0},
    };
    // Every case sets or clears flag 4 itself, so none depends on what the case before it left
    // behind.
    for (const Case& c : cases) {
        // Looping, unlimited: the particles born stay.
        ASSERT_EQ(Run(ConfiguredSprite({{u"nFlags", u"1"}},
                                       u"ps.ModifyAnimationFlags(" + Text(c.advance ? 4 : 0) +
                                           u", 4)\n"
                                           u"ps.SetParticleGenerator(" + Text(c.rate) + u")\n")),
                  "");
        // The sprite is looked up again in each round, because each script declares its ps anew
        // and the counts have to start from zero.
        ZUNParticleSprite* sprite = Particles(u"ps");
        ASSERT_NE(sprite, nullptr);
        Tick(*sprite, c.tick, c.ticks);
        EXPECT_GE(sprite->particles.size(), c.low) << c.rate << " per " << c.tick;
        EXPECT_LE(sprite->particles.size(), c.high) << c.rate << " per " << c.tick;
    }
}

TEST_F(ParticleSpriteTest, ParticlesEndWithTheirLifeTimeOrTheirAnimation) {
    struct Case {
        const char* what;
        // A speed of 256 plays the animation at its normal pace and 512 at twice that. A duration
        // of 0 sets no life time.
        std::int32_t flags, duration, speed;
        std::uint32_t total;
        // The last living tick and the first dead one are neighbours. At double speed 15 ticks
        // make 480 ms of animation, under 500, and 16 make 512. For the 100 ms life time, 6 ticks
        // are 96 ms and 7 are 112. The looping case runs for 10 seconds, over thirty rounds of its
        // 300 ms.
        int aliveAfter, goneAfter; // 16 ms ticks; goneAfter 0: never
    } cases[] = {
        {"looping, unlimited", ZUN_PARTICLE_LOOP, 0, 256, 300, 625, 0},
        {"500 ms at double speed", 0, 0, 512, 500, 15, 16},
        {"life time 100 ms", ZUN_PARTICLE_LOOP, 100, 256, 300, 6, 7},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run(ConfiguredSprite({{u"nFlags", Text(c.flags)},
                                        {u"nDuration", Text(c.duration)},
                                        {u"nAnimationSpeed", Text(c.speed)}},
                                       u"ps.CreateParticle(1)\n")),
                  "");
        DAVAnimation* animation = Animation(u"pic");
        ASSERT_NE(animation, nullptr);
        // The total comes from the case, so the tick counts don't depend on the frame times stored
        // in the fixture picture.
        animation->SetTotalTime(c.total);
        ZUNParticleSprite& sprite = *Particles(u"ps");
        Tick(sprite, 16, c.aliveAfter);
        ASSERT_EQ(sprite.particles.size(), 1u) << c.what;
        // A looping particle's time has to wrap to stay below the total. The cast to unsigned
        // makes a negative time huge, so that fails here as well.
        EXPECT_LT(std::uint32_t(sprite.particles[0].animationTime), c.total) << c.what;
        // The box has to cover the living particle, and the check further down wants it empty
        // again once the last one is gone.
        EXPECT_FALSE(IsEmptySpriteRect(sprite.particleBox)) << c.what;
        if (c.goneAfter) {
            // One more tick in both ending cases, which pins the death to that tick and not merely
            // to some time before it.
            Tick(sprite, 16, c.goneAfter - c.aliveAfter);
            EXPECT_TRUE(sprite.particles.empty()) << c.what;
            EXPECT_TRUE(IsEmptySpriteRect(sprite.particleBox)) << c.what;
        }
    }
}

TEST_F(ParticleSpriteTest, FadesMoveTransparencyAndZoomToTheSpritesOwn) {
    struct Case {
        // All times are in milliseconds. Halfway through a fade-in of 100, transparency has gone
        // from 256 towards the sprite's 64 by half of 192, which gives 160, and zoom from 3.0 to
        // 2.0. A fade-out of 200 in a life of 1000 starts at 800, so age 900 is halfway again.
        std::int32_t fadein, duration, fadeout, age;
        std::uint32_t transparency;
        float zoom;
    } cases[] = {
        {100, 0, 0, 0, 256, 3.0f},        // born invisible at the fade zoom
        {100, 0, 0, 50, 160, 2.0f},       // halfway
        {100, 0, 0, 100, 64, 1.0f},       // the sprite's transparency and the own zoom
        {0, 1000, 200, 900, 160, 2.0f},   // halfway out
        {0, 1000, 200, 1000, 256, 3.0f},  // the end of the life time
        {0, 1000, 2000, 900, 64, 1.0f},   // a fade-out longer than the life: none
    };
    for (const Case& c : cases) {
        // The script reads the sprite's parameters before changing the transparency, so the other
        // members go back as they were.
        ASSERT_EQ(Run(ConfiguredSprite({{u"rZoom", u"1.0"},
                                        {u"rFadeZoom", u"3.0"},
                                        {u"nFadeTransparency", u"256"},
                                        {u"nFadein", Text(c.fadein)},
                                        {u"nDuration", Text(c.duration)},
                                        {u"nFadeout", Text(c.fadeout)}},
                                       u"ps.GetParameter(sp)\n"
                                       u"sp.nTransparency := 64\n"
                                       u"ps.SetParameter(sp)\n"
                                       u"ps.CreateParticle(1)\n")),
                  "");
        ZUNParticleSprite& sprite = *Particles(u"ps");
        ASSERT_EQ(sprite.particles.size(), 1u);
        // The age is written directly because 16 ms ticks can't land on 50 or 100, and a particle
        // ticked to the end of its life would be removed before it could be examined.
        sprite.particles[0].age = c.age;
        ESpriteParam param;
        sprite.GetParameter(&param);
        SpriteDrawRecord record;
        float matrix[4];
        ASSERT_TRUE(sprite.MakeParticleRecord(sprite.particles[0], param.nFlags,
                                              param.nTransparency, &record, matrix));
        EXPECT_EQ(record.Transparency, c.transparency) << "age " << c.age;
        EXPECT_FLOAT_EQ(matrix[0], c.zoom) << "age " << c.age;
        // The record carries the sprite's own flags with PaintFixedPosition added to them.
        EXPECT_EQ(record.Flags, param.nFlags | PaintFixedPosition);
    }
    // No slots: every particle stays but none is drawn.
    ASSERT_EQ(Run(ConfiguredSprite({{u"nFlags", u"1"}}, u"ps.CreateParticle(3)\n"
                                                        u"limited = ps.SetParticleImageLimit(0)\n"),
                  {u"limited"}),
              "");
    EXPECT_EQ(Integer(u"limited"), 0);
    ZUNParticleSprite& sprite = *Particles(u"ps");
    // The limit was lowered to 0 after the births, so the particles still hold indexes of slots
    // that are gone. MakeParticleRecord has to answer false for them and not index the empty list.
    EXPECT_TRUE(sprite.slots.empty());
    Tick(sprite, 16, 3);
    ASSERT_EQ(sprite.particles.size(), 3u);
    SpriteDrawRecord record;
    float matrix[4];
    for (const auto& p : sprite.particles)
        EXPECT_FALSE(sprite.MakeParticleRecord(p, 0, 0, &record, matrix));
}

// A 21 x 13 grey mask, 255 inside columns 5-14 of rows 3-8 and 0 elsewhere.
constexpr std::int32_t kMaskW = 21, kMaskH = 13;
// The same test paints the mask and judges the points, so the two can't drift apart. The block
// holds 60 of the 273 pixels, which leaves room on all sides for rays and samples to miss it.
bool Inside(std::int32_t x, std::int32_t y) {
    return x >= 5 && x <= 14 && y >= 3 && y <= 8;
}

TEST_F(ParticleSpriteTest, GenerationPointsFallOnlyWhereTheMaskAllows) {
    ASSERT_EQ(Run(u"Resource mask\n"), "");
    auto* animation = new DAVAnimation;
    // The image belongs to the animation. The pointer is kept to show later that SetMask uses this
    // very image and no copy.
    DAVImageInfo* image = animation->CreateImage(ImageKindGrey, kMaskW, kMaskH, 8, 0);
    ASSERT_NE(image, nullptr);
    for (std::int32_t y = 0; y < kMaskH; ++y)
        for (std::int32_t x = 0; x < kMaskW; ++x)
            SetImagePixel(image, x, y, Inside(x, y) ? 255 : 0);
    // From here on the mask is reached through the script's Resource variable, as a picture loaded
    // by a script would be.
    Resource(u"mask")->resourceObject = animation;

    struct Case {
        const char* what;
        std::int32_t flags;
        // The direction needn't have length 1: the first case is about 1.118 long, and the check
        // divides by that length.
        float dx, dy;
        bool inside; // the points fall inside (else outside) the marked block
    } cases[] = {
        {"edge, right and down", ZUN_PARTICLE_MASK_EDGE, 1.0f, 0.5f, true},
        {"edge, left", ZUN_PARTICLE_MASK_EDGE, -1.0f, 0.0f, true},
        {"area", 0, 1.0f, 0.0f, true},
        {"area, inverted", ZUN_PARTICLE_MASK_INVERT, 1.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        // A new sprite for each case, so no mask or direction carries over.
        ZUNParticleSprite sprite;
        ParticleMaskParam param;
        param.flags = c.flags;
        param.directionX = c.dx;
        param.directionY = c.dy;
        sprite.SetMask(Resource(u"mask"), param, context.get());
        ASSERT_EQ(sprite.maskImage, image);
        const float length = std::sqrt(c.dx * c.dx + c.dy * c.dy);
        std::set<std::pair<std::int32_t, std::int32_t>> pixels;
        int found = 0;
        for (int i = 0; i < 10000; ++i) {
            // A try may find no point, when a ray meets nothing or a sample lands on a pixel the
            // mode excludes. Such tries are left out here and the count below makes sure enough
            // remain.
            ZUNParticleSprite::GenerationPoint point;
            if (!sprite.GetGenerationPoint(&point))
                continue;
            ++found;
            std::int32_t x = 0, y = 0;
            if (c.flags & ZUN_PARTICLE_MASK_EDGE) {
                // The point is one step past the pixel that stopped the ray.
                x = std::int32_t(std::lround(point.x - c.dx / length));
                y = std::int32_t(std::lround(point.y - c.dy / length));
            } else {
                // Area samples land 16 units a mask pixel at unit sizes of 1.0.
                ASSERT_EQ(std::fmod(point.x, 16.0f), 0.0f) << c.what;
                // The remainder was just checked to be 0, so the division loses nothing: x = 80 is
                // column 5.
                x = std::int32_t(point.x) / 16;
                y = std::int32_t(point.y) / 16;
            }
            // The bounds are checked first because Inside is false beyond the mask too, and a
            // stray point would otherwise pass as a good one in the inverted case.
            ASSERT_TRUE(x >= 0 && y >= 0 && x < kMaskW && y < kMaskH) << c.what;
            ASSERT_EQ(Inside(x, y), c.inside) << c.what << " at " << x << ", " << y;
            pixels.insert({x, y});
        }
        // Without these two bounds the loop would pass when no point was found at all, or when the
        // same few pixels came up each time.
        EXPECT_GT(found, 1000) << c.what;
        EXPECT_GT(pixels.size(), 5u) << c.what << ": the points spread";
    }

    // Edge mode without a direction finds nothing: no particle is born.
    ZUNParticleSprite sprite;
    ParticleMaskParam still;
    still.flags = ZUN_PARTICLE_MASK_EDGE;
    // A direction of 0, 0 gives the ray nowhere to go, so each try fails and 50 requested births
    // yield none.
    still.directionX = still.directionY = 0.0f;
    sprite.SetMask(Resource(u"mask"), still, context.get());
    sprite.CreateParticles(50);
    EXPECT_TRUE(sprite.particles.empty());
    // Precomputed points: kept (failures skipped) and used for births.
    ParticleMaskParam kept;
    kept.flags = ZUN_PARTICLE_MASK_EDGE;
    // Forty tries are made in advance by SetMask. Those that fail are skipped, so the list may be
    // shorter than 40 but must not be empty.
    kept.pointCount = 40;
    sprite.SetMask(Resource(u"mask"), kept, context.get());
    EXPECT_GT(sprite.points.size(), 0u);
    EXPECT_LE(sprite.points.size(), 40u);
    sprite.CreateParticles(20);
    // All 20 births succeed, since each takes a stored point and no longer depends on a ray
    // hitting the block.
    ASSERT_EQ(sprite.particles.size(), 20u);
    // The direction was left at its default, which points straight right: one step back in x, and
    // none in y, gives the edge pixel.
    for (const auto& p : sprite.particles)
        EXPECT_TRUE(Inside(std::int32_t(std::lround(p.baseX - 1.0f)), std::int32_t(std::lround(p.baseY))));
}

TEST_F(ParticleSpriteTest, ASavedSpriteReloadsItsSlotsAndParticles) {
    // Slot 0 is left empty on purpose, to show that an unfilled slot survives the trip as well.
    // The generation width and velocity scatter the particles, so a mix-up between them would be
    // noticed.
    ASSERT_EQ(Run(u"Resource pic\n"
                  u"ParticleSprite ps\n"
                  u"ParticleParam param\n"
                  u"Point centre\n"
                  u"pic.LoadImage(\"three-frames.gif\")\n"
                  u"ps.SetParticleImageLimit(2)\n"
                  u"centre.x := 3\n"
                  u"centre.y := 4\n"
                  u"ps.SetParticleImage(pic, centre, 1)\n"
                  u"param.nDuration := 5000\n"
                  u"param.rGenWidth := 20.0\n"
                  u"param.rGenVelocity := 50.0\n"
                  u"param.rZoom := 1.5\n"
                  u"param.pfFlickness[1].rAmplitude := 2.0\n"
                  u"param.pfFlickness[1].rFrequency := 100.0\n"
                  u"param.vGravity.y := 9.5\n"
                  u"ps.SetParticleParameter(param)\n"
                  u"ps.SetParticleGenerator(7)\n"
                  u"ps.MovePosition(50, 60)\n"
                  u"ps.CreateParticle(12)\n"),
              "");
    ZUNParticleSprite* before = Particles(u"ps");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->param.nDuration, 5000);
    EXPECT_EQ(before->param.pfFlickness[1].rAmplitude, 2.0);
    // The script's vGravity.y is element 1 of the native array. The value 9.5 is exact in a float,
    // so plain equality works.
    EXPECT_EQ(before->param.vGravity[1], 9.5f);
    // Ticking first gives the particles something beyond their birth state to save. The generator
    // is running as well, so the count below is at least 12 and not exactly 12.
    Tick(*before, 16, 5);
    // The particles are copied because loading replaces the script's sprite, and the old object is
    // not read after that.
    const std::vector<ZUNParticleSprite::EParticle> particles = before->particles;
    ASSERT_GE(particles.size(), 12u);
    EXPECT_NE(particles[0].baseX, particles[1].baseX) << "particles differ";

    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    const char* message = context->SaveContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    // Writing left the position at the end of the file, so it goes back to the start before the
    // load.
    saved.Seek(0, QOR_SEEK_BEGIN);
    message = context->LoadContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    ZUNParticleSprite* after = Particles(u"ps");
    ASSERT_NE(after, nullptr);
    ASSERT_NE(after, before);
    ASSERT_EQ(after->slots.size(), 2u);
    EXPECT_EQ(after->slots[0]->animation, nullptr);
    EXPECT_NE(after->slots[1]->animation, nullptr) << "the slot's Resource bound again";
    // The slot must point at the Resource variable of the reloaded context, not at the one from
    // before the save.
    EXPECT_EQ(after->slots[1]->resource, Resource(u"pic"));
    EXPECT_EQ(after->slots[1]->centre.x, 3);
    EXPECT_EQ(after->slots[1]->centre.y, 4);
    EXPECT_EQ(after->GetRate(), 7);
    EXPECT_EQ(after->param.rGenVelocity, 50.0);
    EXPECT_EQ(after->param.pfFlickness[1].rFrequency, 100.0);
    ASSERT_EQ(after->particles.size(), particles.size());
    // Comparing whole bytes covers the reserved words too, which a comparison by named members
    // would pass over.
    for (std::size_t i = 0; i < particles.size(); ++i)
        EXPECT_EQ(std::memcmp(&after->particles[i], &particles[i], sizeof particles[i]), 0) << i;
}

TEST_F(ParticleSpriteTest, AShortRecordFailsAndKeepsTheParticles) {
    // An empty program is enough, since the sprites are made natively and just the context is
    // needed for Save and Load.
    ASSERT_EQ(Run(u""), "");
    ZUNParticleSprite source;
    // A width gives the three particles different positions, so the check on the last one further
    // down can tell it from the others.
    source.param.rGenWidth = 10.0;
    source.CreateParticles(3);
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), 0);
    ASSERT_EQ(source.Save(&file, context.get()), nullptr);
    std::vector<std::uint8_t> record(file.GetLength());
    file.Seek(0, 0);
    file.Read(record.data(), unsigned(record.size()));
    // The particle count is the word before the three 152-byte particles.
    const std::size_t countAt = record.size() - 3 * sizeof(ZUNParticleSprite::EParticle) - 4;
    std::vector<std::vector<std::uint8_t>> bad;
    // The first bad record lacks the final byte, so the last particle is incomplete.
    bad.push_back({record.begin(), record.end() - 1});
    bad.push_back(record);
    // This sets the top byte of the little-endian count, turning 3 into 0x40000003. Times 152
    // bytes, that wraps in 32 bits to 456, exactly the size of the three real particles, so a
    // check done in 32-bit arithmetic would let it through.
    bad.back()[countAt + 3] = 0x40; // far more particles than the record holds
    // The third bad record ends right before the count, so there is not even a number to read.
    bad.push_back({record.begin(), record.begin() + std::ptrdiff_t(countAt)});
    for (std::size_t i = 0; i < bad.size(); ++i) {
        ZUNParticleSprite target;
        // The target starts with two particles of its own. They must still be there after the
        // failure, so Load may not replace them until the whole record has proved readable.
        target.CreateParticles(2);
        EMemoryFile in;
        ASSERT_EQ(in.Attach(bad[i].data(), unsigned(bad[i].size())), 0);
        EXPECT_NE(target.Load(&in, context.get()), nullptr) << "case " << i;
        EXPECT_EQ(target.particles.size(), 2u) << "case " << i;
    }
    // The record written whole reads back, its reserved words 0.
    ZUNParticleSprite target;
    EMemoryFile in;
    ASSERT_EQ(in.Attach(record.data(), unsigned(record.size())), 0);
    ASSERT_EQ(target.Load(&in, context.get()), nullptr);
    ASSERT_EQ(target.particles.size(), 3u);
    EXPECT_EQ(target.particles[2].baseX, source.particles[2].baseX);
    for (std::size_t i = 0; i < 3; ++i) {
        // The 4 skips the count word, and each particle then takes 152 bytes. Changing the size or
        // order of the particle's members moves the offsets below and the saved format with them.
        const std::uint8_t* bytes = record.data() + countAt + 4 + i * 152;
        for (std::size_t at : {44u, 80u, 84u, 96u, 100u, 112u, 116u, 128u, 132u})
            EXPECT_EQ(bytes[at], 0) << "reserved byte " << at;
    }
}

} // namespace
} // namespace resourcetest
