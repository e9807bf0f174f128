// ParticleModel through scripts and its native side: the generation rate, the first step of
// a new particle, removal by age or by the end of its image animation, the emission cone,
// the slots, the members' failures and the saved record.
#include "../LibraryTestSupport.h"
#include "image/DAVImage.h"
#include "render/Y3DPolygonModel.h"
#include "render/Y3DRenderPolygon.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNParticleModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Scripts set up the models, and the tests then work on the native object behind the script's
// global.
class ParticleModelTest : public librarytest::LibraryTest {
protected:
    std::int32_t Integer(const std::u16string& name) {
        return compilertest::IntegerGlobal(target->image, name);
    }
    // Follows the global's reference to the native object, or gives null if it is no particle
    // model. The pointer must be fetched again after the context is reset.
    ZUNParticleModel* Model(const std::u16string& name = u"m") {
        return DynamicCastToParticleModel(ZUNReference::Follow(Global(name)));
    }
    // A model with the parameters set by the lines given, after a duration of 1000.
    ZUNParticleModel* Make(const std::u16string& lines) {
        // The lines run between the default duration and SetParticleParameter, so they can
        // override nDuration. Each must end with a line break, as the next statement is joined
        // directly to it. EXPECT is used because ASSERT can't leave a function that returns a
        // value.
        EXPECT_EQ(Run(u"ParticleModel m\n"
                      u"ParticleParam3D q\n"
                      u"q.nDuration = 1000\n" +
                      lines + u"m.SetParticleParameter(q)\n"),
                  "");
        return Model();
    }
};

TEST_F(ParticleModelTest, FullRateMakesOneParticleAStepAndANewOneStaysPut) {
    ZUNParticleModel* m = Make(u"q.rGenVelocity = 5.0\nq.vGenAngle.z = 1.0\n"
                               u"m.SetParticleGenerator(100000)\n");
    ASSERT_NE(m, nullptr);
    // A rate of 100000 is one particle for each unit of time. After step 5 the first particle has
    // age 4, since the step that makes a particle doesn't age it.
    for (unsigned step = 1; step <= 5; ++step) {
        m->AdvanceParticles(1);
        ASSERT_EQ(m->particles.size(), step);
        const EParticle3D& newest = m->particles.back();
        EXPECT_EQ(newest.age, 0u) << "not moved in the step that made it";
        EXPECT_EQ(newest.base[2], 0.0f);
        EXPECT_EQ(m->particles.front().age, step - 1);
    }
    EXPECT_GT(m->particles.front().base[2], 0.0f) << "the first one has moved along z";
    // Half the rate makes a particle on about half of the steps.
    m->particles.clear();
    // With the duration of 1000, early particles would be removed during the 2000 steps and the
    // count would no longer tell how many were made.
    m->parameters.nDuration = 100000;
    m->rate = 50000;
    for (int step = 0; step < 2000; ++step)
        m->AdvanceParticles(1);
    // 2000 steps at one half give 1000 on average. With an independent even chance at each step
    // the standard deviation is about 22, so limits 150 away are not reached by chance.
    const std::size_t made = m->particles.size();
    EXPECT_GT(made, 850u);
    EXPECT_LT(made, 1150u);
    EXPECT_FALSE(m->AdvanceParticles(0));
}

TEST_F(ParticleModelTest, AHugeRateOrCountStopsAtTheLimit) {
    constexpr std::size_t kLimit = ZUNParticleModel::kParticleLimit;
    // The largest rate over the longest step asks for about 4.6e13 particles.
    ASSERT_EQ(Run(u"ParticleModel m\n"
                  u"ParticleParam3D q\n"
                  u"q.nDuration = 1000\n"
                  u"m.SetParticleParameter(q)\n"
                  u"m.SetParticleGenerator(2147483647)\n"
                  u"m.AdvanceParticleTime(2147483647)\n"
                  u"m.CreateParticle(2147483647)\n"),
              "");
    ZUNParticleModel* m = Model();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->particles.size(), kLimit);
    // A step in which all of them reach their age makes a new full set, unmoved.
    ASSERT_TRUE(m->AdvanceParticles(1000));
    ASSERT_EQ(m->particles.size(), kLimit);
    EXPECT_EQ(m->particles.front().age, 0u);
    EXPECT_EQ(m->particles.back().age, 0u);
    // Below the limit a count is made whole and the rest refused.
    m->particles.resize(kLimit - 3);
    // Three places are free, so three of the ten are made and seven dropped. The request is not
    // refused as a whole.
    m->CreateParticles(10);
    EXPECT_EQ(m->particles.size(), kLimit);
}

TEST_F(ParticleModelTest, ANarrowConeEmitsAlongItsAxisFromTheOrigin) {
    // The axis (3, 4, 0) has length 5 and is normalised to (0.6, 0.8, 0). Times the speed of 2, it
    // gives the velocity (1.2, 1.6, 0) expected below.
    ZUNParticleModel* m = Make(u"q.rGenVelocity = 2.0\nq.vGenAngle.x = 3.0\nq.vGenAngle.y = 4.0\n");
    ASSERT_NE(m, nullptr);
    m->CreateParticles(20);
    ASSERT_EQ(m->particles.size(), 20u);
    for (const EParticle3D& p : m->particles) {
        EXPECT_EQ(p.base[0], 0.0f);
        EXPECT_EQ(p.base[1], 0.0f);
        EXPECT_EQ(p.base[2], 0.0f);
        EXPECT_NEAR(p.velocity[0], 1.2, 1e-4);
        EXPECT_NEAR(p.velocity[1], 1.6, 1e-4);
        EXPECT_NEAR(p.velocity[2], 0.0, 1e-4);
    }
    // A cone of 30 degrees: every direction lies 0 to 30 degrees off the axis.
    m->parameters.rGenAngleRange = 30.0;
    m->particles.clear();
    m->CreateParticles(200);
    double widest = 0;
    for (const EParticle3D& p : m->particles) {
        // The dot product with the unit axis, divided by the speed of 2, is the cosine of the
        // angle off the axis.
        const double along = (p.velocity[0] * 0.6 + p.velocity[1] * 0.8) / 2.0;
        // Rounding can lift the cosine just above 1, where acos gives NaN, hence the limit.
        // Dividing by π / 180 turns radians into degrees.
        widest = std::max(widest, std::acos(std::min(1.0, along)) / 0.017453292519943295);
    }
    // The lower limit shows that the particles really spread out. The upper one allows 0.01
    // degrees for rounding in single precision.
    EXPECT_GT(widest, 20.0);
    EXPECT_LT(widest, 30.01);
}

TEST_F(ParticleModelTest, ParticlesEndByAgeOrByTheirAnimation) {
    ZUNParticleModel* m = Make(u"q.nAnimationSpeed = 256\n");
    ASSERT_NE(m, nullptr);
    const struct {
        std::int32_t flags;
        std::uint32_t animation; // total time, 0 for none
        std::uint32_t lastStep;  // the age at which it goes
    } kCases[] = {
        {0, 0, 1000},   // no animation: by age, tested after the move
        {0, 400, 400},  // the animation ends first
        {1, 400, 1000}, // a looping animation: by age
        {0, 4000, 4000}, // whatever the age
    };
    // The slot only borrows this local object, so the pointer is cleared before the test ends. The
    // model outlives it in the context.
    DAVAnimation animation;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.animation);
        m->parameters.nFlags = c.flags;
        animation.SetTotalTime(c.animation);
        m->slots[0]->animation = c.animation ? &animation : nullptr;
        m->particles.clear();
        m->CreateParticles(1);
        std::uint32_t age = 0;
        // The limit of 5000 lies above the longest expected age of 4000 and ends the loop if a
        // particle isn't removed at all.
        while (!m->particles.empty() && age < 5000) {
            // Steps of 100 divide each expected age evenly, so the age counted here is exact and
            // not rounded up to the next step.
            m->AdvanceParticles(100);
            age += 100;
        }
        EXPECT_EQ(age, c.lastStep);
    }
    m->slots[0]->animation = nullptr;
    // A particle whose slot is gone counts as having no animation.
    m->slots[0]->animation = &animation;
    m->parameters.nFlags = 0;
    m->SetSlotLimit(2);
    m->particles.clear();
    m->CreateParticles(1);
    // The slot is set by hand to 1, and the lower limit then removes that slot from under the
    // living particle.
    m->particles[0].slot = 1;
    m->SetSlotLimit(1);
    m->slots[0]->animation = &animation;
    // Were the particle to fall back on slot 0, this animation would end it at 100. Alive at 500
    // and gone at 1000, it follows the duration alone.
    animation.SetTotalTime(100);
    m->AdvanceParticles(500);
    EXPECT_EQ(m->particles.size(), 1u);
    m->AdvanceParticles(500);
    EXPECT_TRUE(m->particles.empty());
    m->slots[0]->animation = nullptr;
}

// A renderer that records what the particles add: each placed joint's transparency, zoom
// and translation.
struct Recorder : Y3DRenderPolygon {
    // The values are copied during the call, so the record doesn't depend on the joint keeping its
    // placement afterwards. The first matrix entry equals the zoom only while the joint isn't
    // turned.
    struct Added {
        std::int32_t transparency;
        double zoom;
        Y3DDoubleVector at;
    };
    // The particle model adds itself as a joint too. Naming it here leaves only the particles'
    // entries.
    const Y3DModelJoint* skip = nullptr;
    std::vector<Added> added;
    std::int32_t AddModel(Y3DModelJoint* joint, const Y3DColor*, std::int32_t transparency,
                          std::uint32_t, std::uint32_t) override {
        if (joint != skip)
            added.push_back({transparency, joint->Matrix.m[0][0], joint->Translation});
        return 0;
    }
};

TEST_F(ParticleModelTest, TheFadeInTakesTransparencyAndZoomFromTheFarEnd) {
    ZUNParticleModel* m = Make(u"q.nFadein = 100\nq.nFadeTransparency = 256\nq.rZoom = 2.0\n"
                               u"q.rFadeZoom = 0.5\nq.vRevBaseAxis.z = 1.0\n");
    ASSERT_NE(m, nullptr);
    // A slot needs a model for its particles to be drawn. This one is local too, and the slot is
    // set to null again below.
    Y3DPolygonModel quad;
    m->slots[0]->model = &quad;
    m->SetTransparencyValue(64);
    m->CreateParticles(1);
    // The steps add up to ages 0, 50 and 100 of a fade of 100. Halfway, the transparency is 256 −
    // (128 × 192 >> 8) = 160, where 192 is 256 − 64, and the zoom is 0.5 + 1.5 / 2 = 1.25.
    const struct {
        std::int32_t step;
        std::int32_t transparency;
        double zoom;
    } kAges[] = {{0, 256, 0.5}, {50, 256 - ((128 * 192) >> 8), 1.25}, {50, 64, 2.0}};
    for (const auto& age : kAges) {
        m->AdvanceParticles(age.step);
        Recorder recorder;
        recorder.skip = m;
        EXPECT_EQ(m->AddToRenderer(&recorder), 0);
        ASSERT_EQ(recorder.added.size(), 1u);
        EXPECT_EQ(recorder.added[0].transparency, age.transparency) << m->particles[0].age;
        EXPECT_NEAR(recorder.added[0].zoom, age.zoom, 1e-9) << m->particles[0].age;
        EXPECT_EQ(recorder.added[0].at.z, double(m->particles[0].position[2]));
    }
    // A particle whose slot has no model is not drawn.
    m->slots[0]->model = nullptr;
    Recorder recorder;
    recorder.skip = m;
    EXPECT_EQ(m->AddToRenderer(&recorder), 0);
    EXPECT_TRUE(recorder.added.empty());
}

TEST_F(ParticleModelTest, MembersAnswerForMissingSlotsAndNonRenderers) {
    // The members answer 1 for failure and go on, so one script can collect all the results. A new
    // model has one slot, so index 1 is missing, and with a limit of 3 index 2 exists.
    ASSERT_EQ(Run(u"ParticleModel m\n"
                  u"ModelJoint j\n"
                  u"missing = m.SetParticleImage(j, 0, 1)\n"
                  u"cleared = m.SetParticleImage()\n"
                  u"m.SetParticleImageLimit(3)\n"
                  u"third = m.SetParticleImage(j, 0, 2)\n"
                  u"notRenderer = m.AddModelToRenderer(j)\n"
                  u"m.CreateParticle(4)\n"
                  u"m.Position().x = 2.5\n"
                  u"inherited = m.GetLength()\n",
                  {u"missing", u"cleared", u"third", u"notRenderer", u"inherited"}),
              "");
    EXPECT_EQ(Integer(u"missing"), 1);
    EXPECT_EQ(Integer(u"cleared"), 0);
    EXPECT_EQ(Integer(u"third"), 0);
    EXPECT_EQ(Integer(u"notRenderer"), 1);
    EXPECT_EQ(Integer(u"inherited"), 0);
    ZUNParticleModel* m = Model();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->slots.size(), 3u);
    EXPECT_EQ(m->particles.size(), 4u);
    // Position() gives scripts access to the model's own position and not a copy, so the
    // assignment reaches the native object.
    EXPECT_EQ(m->GetX(), 2.5);
    int function = 0;
    EXPECT_STREQ(m->QueryMemberFunction(context.get(), &function, u"Nothing"),
                 "ParticleModel の定義されていないメンバ関数を呼び出そうとしました。");
    ASSERT_EQ(m->QueryMemberFunction(context.get(), &function, u"GetLength"), nullptr);
    EXPECT_EQ(function, 7 + 17) << "ModelJoint's members follow the own 7";
}

TEST_F(ParticleModelTest, SavedParticlesComeBackAndShortRecordsFail) {
    ASSERT_EQ(Run(u"ParticleModel m\n"
                  u"ParticleParam3D q\n"
                  u"q.nDuration = 5000\n"
                  u"q.rGenVelocity = 1.5\n"
                  u"q.vGenWidth.x = 2.0\n"
                  u"ParticleFlicker3D f\n"
                  u"f.rAmplitude = 0.25\n"
                  u"f.rFrequency = 2.0\n"
                  u"q.pfFlickness[1] := f\n"
                  u"m.SetParticleParameter(q)\n"
                  u"m.SetParticleGenerator(700)\n"
                  u"m.SetParticleImageLimit(2)\n"
                  u"m.CreateParticle(3)\n"
                  u"m.AdvanceParticleTime(30)\n"),
              "");
    ZUNParticleModel* m = Model();
    ASSERT_NE(m, nullptr);
    // Checked before saving as well, so that a wrong value after loading points at the record and
    // not at SetParticleParameter.
    EXPECT_EQ(m->parameters.flicker[1].rAmplitude, 0.25);
    ASSERT_FALSE(m->particles.empty());
    // A copy, because the reset below discards the model. Its size is used instead of 3, as the
    // generator may add a particle: 700 / 100000 × 30 is 0.21 on average.
    const std::vector<EParticle3D> before = m->particles;
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    const char* message = context->SaveContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    context->Reset(true);
    saved.Seek(0, QOR_SEEK_BEGIN);
    message = context->LoadContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    m = Model();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rate, 700);
    EXPECT_EQ(m->slots.size(), 2u);
    EXPECT_EQ(m->parameters.nDuration, 5000u);
    EXPECT_EQ(m->parameters.flicker[1].rFrequency, 2.0);
    ASSERT_EQ(m->particles.size(), before.size());
    EXPECT_EQ(std::memcmp(m->particles.data(), before.data(), before.size() * sizeof(EParticle3D)), 0);
    // The record itself, its particle count raised past what it holds.
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(context->WriteObject(&file, static_cast<ZUNJointObjectSide*>(m)), nullptr);
    auto* start = static_cast<const std::uint8_t*>(file.GetBuffer());
    std::vector<std::uint8_t> bytes(start, start + file.GetLength());
    // The particles close the record, so their four-byte count is found by going back from the
    // end. The next line confirms the place by its low byte.
    const std::size_t countAt = bytes.size() - before.size() * sizeof(EParticle3D) - 4;
    ASSERT_EQ(bytes[countAt], before.size());
    // More particles than the record holds, then more than a model holds, all present.
    const std::uint32_t tooMany = ZUNParticleModel::kParticleLimit + 1;
    // The first count leaves the bytes as they are and must fail for lack of data. For the second
    // the record is enlarged to hold them all, so only the limit of the model can refuse it.
    for (const std::uint32_t count : {std::uint32_t(before.size()) + 0x10000, tooMany}) {
        SCOPED_TRACE(count);
        std::memcpy(&bytes[countAt], &count, 4);
        if (count == tooMany)
            bytes.resize(countAt + 4 + std::size_t(count) * sizeof(EParticle3D));
        EMemoryFile bad;
        ASSERT_EQ(bad.Create(0), QOR_SUCCESS);
        bad.Write(bytes.data(), unsigned(bytes.size()));
        bad.Seek(0, QOR_SEEK_BEGIN);
        ZUNObject* none = nullptr;
        EXPECT_NE(context->ReadObject(&bad, &none), nullptr);
        // A failed read must hand out no half-loaded object, since the caller would have nothing
        // to tell it from a good one but the message.
        EXPECT_EQ(none, nullptr);
    }
}

} // namespace
