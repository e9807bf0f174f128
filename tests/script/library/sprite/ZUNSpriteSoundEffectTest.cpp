// Sound effects a control asks for on a script Sprite's form page: the ResourceManager's
// skin sound plays on the process's mixing server at channel group 3's volume; a name the
// skin lacks goes on to the ancestors.
#include "../resource/ResourceTestSupport.h"
#include "codec/KFASoundFile.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/ESpriteInterface.h"
#include "sprite/SkinTestSupport.h"

#include <algorithm>
#include <cstdlib>

namespace resourcetest {
namespace {

// A mono 8-bit square wave, loud enough that half its volume shows.
std::string Sound(std::uint32_t samples) {
    codectest::KFASoundFileShape shape;
    shape.channels = 1;
    shape.bits = 8;
    shape.rate = 44100;
    shape.block = 4096;
    std::vector<std::uint8_t> pcm(samples);
    for (std::uint32_t i = 0; i < samples; ++i)
        pcm[i] = (i / 50) % 2 ? 228 : 28;
    return codectest::KFASoundFile(shape, pcm.data(), samples);
}

int Peak(const std::vector<std::int16_t>& samples) {
    int peak = 0;
    for (std::int16_t s : samples)
        peak = std::max(peak, std::abs(int(s)));
    return peak;
}

class SpriteSoundEffectTest : public ResourceTest {
protected:
    void TearDown() override {
        ZUNResource::SetGlobalVolume(3, 1.0f);
        ResourceTest::TearDown();
    }
};

TEST_F(SpriteSoundEffectTest, AControlsSoundPlaysFromTheSkinAtGroupThreesVolume) {
    Write("s.zah", skintest::MakeArchive(
                       {{"system.inf",
                         skintest::Skin("<resource><sound id='IDSE_BUTTON_PUSHED' src='s.kfa' "
                                        "way='static'/></resource><page id='p' width='8' "
                                        "height='8'/>")},
                        {"s.kfa", Sound(20000)}}));
    ASSERT_EQ(Run(u"ResourceManager m\n"
                  u"Sprite s\n"
                  u"loaded = m.LoadResource(\"s.zah\")\n"
                  u"paged = m.CreateFormPage(s, \"p\")\n",
                  {u"loaded", u"paged"}),
              "");
    ASSERT_EQ(Integer(u"loaded"), 0);
    ASSERT_EQ(Integer(u"paged"), 0);
    auto* sprite = DynamicCastToSprite(ZUNReference::Follow(Global(u"s")));
    ASSERT_NE(sprite, nullptr);
    // A control of the page asks its parent, as a pushed button does.
    auto* control = new ESpriteInterface;
    sprite->AddSprite(0, control);

    EWaveMixingServer* server = InstallMemoryServer();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(Peak(Mix(server, kMixBuffer)), 0) << "nothing plays before";
    EXPECT_EQ(control->PlaySoundEffect(u"IDSE_BUTTON_PUSHED", 0), QOR_SUCCESS);
    const int full = Peak(Mix(server, 2 * kMixBuffer));
    ASSERT_GT(full, 1000) << "the skin's sound plays";

    ZUNResource::SetGlobalVolume(3, 0.5f);
    ZUNResource::SetGlobalVolume(1, 0.25f);
    Mix(server, 2 * kMixBuffer); // the first play's end
    EXPECT_EQ(control->PlaySoundEffect(u"IDSE_BUTTON_PUSHED", 0), QOR_SUCCESS);
    const int half = Peak(Mix(server, 2 * kMixBuffer));
    EXPECT_NEAR(double(half) / full, 0.5, 0.05) << half << " of " << full;
    ZUNResource::SetGlobalVolume(1, 1.0f);

    EXPECT_EQ(control->PlaySoundEffect(u"IDSE_ABSENT", 0), SpriteNoAncestor)
        << "a name the skin lacks goes to the ancestors";
    sprite->DetachSprite(control);
    delete control;
}

} // namespace
} // namespace resourcetest
