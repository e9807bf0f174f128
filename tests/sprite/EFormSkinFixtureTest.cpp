// The fixture skin of tests/data/skin: ImageMagick's pictures loaded as the viewer loads
// them, saved as the maker's files, written with system.inf into an archive, and loaded
// and built back.
#include "SkinTestSupport.h"
#include "image/DAVMediaLoader.h"
#include "sprite/EAnimationSprite.h"

namespace {

constexpr std::uint32_t kColourWithAlpha = ImageFlagAlpha | ImageKindRGB;

// Each test starts from a freshly loaded pair of pictures, an archive holding their saved forms
// beside system.inf, and an empty manager. The two loaders stay alive as the reference that the
// reloaded images are compared with.
class EFormSkinFixtureTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        still = std::make_unique<DAVMediaLoader>();
        moving = std::make_unique<DAVMediaLoader>();
        ASSERT_EQ(still->LoadFile(kmwtest::TestDataPath("media", "alpha.png").c_str(),
                                  kColourWithAlpha, 32, 0, 0),
                  QOR_SUCCESS);
        ASSERT_EQ(moving->LoadFile(kmwtest::TestDataPath("media", "animated.gif").c_str(),
                                   kColourWithAlpha, 32, 0, 0),
                  QOR_SUCCESS);
        archive = skintest::MakeArchive(
            {{"system.inf", skintest::ReadText(kmwtest::TestDataPath("skin", "system.inf"))},
             {"alpha.hko", skintest::SavedImage(*still)},
             {"animated.hko", skintest::SavedImage(*moving)}});
        manager = std::make_unique<skintest::RecordingManager>();
    }
    // The page goes before the manager because its sprites point at the manager's animations, as
    // the background check below shows. The base class is torn down last, after every object made
    // in SetUp.
    void TearDown() override {
        page.reset();
        manager.reset();
        still.reset();
        moving.reset();
        SpriteTest::TearDown();
    }
    // The cast is unchecked, so the name must belong to an animation. Callers test the result for
    // null before using it.
    DAVAnimation* Resource(const char16_t* name) {
        return static_cast<DAVAnimation*>(manager->FindResource(name));
    }

    std::unique_ptr<DAVMediaLoader> still, moving;
    std::string archive;
    std::unique_ptr<skintest::RecordingManager> manager;
    std::unique_ptr<ESpriteInterface> page;
};

// Every pixel of `image` is the pixel of `source` at the offset.
void ExpectSamePixels(const DAVImageInfo* image, const DAVImageInfo* source, int dx = 0,
                      int dy = 0) {
    // An ASSERT here leaves only this helper, so the calling test runs on after a failure.
    // `source` itself is not checked for null.
    ASSERT_NE(image, nullptr);
    // The loops follow the size of `image` alone. `source` may be larger, but must reach at least
    // to the offset plus that size, and a test that cares about equal sizes has to compare them
    // itself.
    for (int y = 0; y < image->Height; ++y)
        for (int x = 0; x < image->Width; ++x)
            ASSERT_EQ(GetImagePixel(image, x, y), GetImagePixel(source, x + dx, y + dy))
                << x << ", " << y;
}

TEST_F(EFormSkinFixtureTest, TheSkinsPicturesLoadAsTheyWereSaved) {
    ASSERT_EQ(skintest::LoadSkin(*manager, archive), QOR_SUCCESS);
    EXPECT_TRUE(manager->messages.empty());
    ASSERT_NE(Resource(u"alpha"), nullptr);
    const DAVImageInfo* alpha = Resource(u"alpha")->GetImageInfo();
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->Width, 6);
    EXPECT_EQ(alpha->Height, 4);
    ExpectSamePixels(alpha, still->GetImageInfo());
    DAVAnimation* animated = Resource(u"animated");
    ASSERT_NE(animated, nullptr);
    // This has to stop the test on a mismatch, since the loop below uses one index for both
    // animations.
    ASSERT_EQ(animated->GetImageCount(), moving->GetImageCount());
    EXPECT_EQ(animated->GetFrameCount(), moving->GetFrameCount());
    EXPECT_EQ(animated->GetTotalTime(), moving->GetTotalTime());
    for (std::uint32_t i = 0; i < animated->GetImageCount(); ++i) {
        SCOPED_TRACE(i);
        ExpectSamePixels(animated->GetImage(i), moving->GetImage(i));
    }
    ASSERT_NE(manager->FindStyle(u"caption"), nullptr);
}

TEST_F(EFormSkinFixtureTest, TheMainPageIsBuiltOverItsPlayingBackground) {
    ASSERT_EQ(skintest::LoadSkin(*manager, archive), QOR_SUCCESS);
    EDescription* main = manager->FindPage(u"main");
    ASSERT_NE(main, nullptr);
    page = std::make_unique<ESpriteInterface>();
    ASSERT_EQ(manager->CreatePageBase(page.get(), main), QOR_SUCCESS);
    ASSERT_EQ(manager->CreateObjects(page.get(), main), QOR_SUCCESS);
    EXPECT_TRUE(manager->messages.empty());
    EXPECT_EQ(page->GetImageInfo()->Width, 8);
    EXPECT_EQ(page->GetImageInfo()->Height, 6);
    EXPECT_EQ(page->GetPosition().x, 10);

    auto* background = DynamicCastToEAnimationSprite(page->FindSpriteByID(u"ID_BG", false));
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->GetAnimation(), Resource(u"animated"));
    // The clock goes to 1599, one short of 1600, where image 11 must still be showing.
    page->AdvanceTime(1600 - 1);
    EXPECT_EQ(background->GetFrameNumber(), 11u);
    EXPECT_EQ(background->GetImageInfo(), Resource(u"animated")->GetImage(11));

    ESpriteInterface* part = page->FindSpriteByID(u"part", false);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetImageInfo()->Width, 3);
    EXPECT_EQ(part->GetImageInfo()->Height, 2);
    // The part is a 3 by 2 cut taken from (1, 1), so its last pixel (2, 1) is compared with (3, 2)
    // of the 6 by 4 picture.
    ExpectSamePixels(part->GetImageInfo(), Resource(u"alpha")->GetImageInfo(), 1, 1);
    // Masking lets the sprite carry other flags without failing the check.
    EXPECT_EQ(part->GetSpriteFlags() & SpriteTabStop, SpriteTabStop);

    ESpriteInterface* inner = page->FindSpriteByID(u"inner", false);
    ASSERT_NE(inner, nullptr);
    // The search starts at `inner`, because the corner is a child of that sprite and not of the
    // page.
    ESpriteInterface* corner = inner->FindSpriteByID(u"still", false);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->GetImageInfo()->Width, 4);
    ExpectSamePixels(corner->GetImageInfo(), Resource(u"animated")->GetImageInfo());
}

} // namespace
