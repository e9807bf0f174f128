// Skins loaded from archives written by the library's own writers.
#include "SkinTestSupport.h"
#include "codec/KFASoundFile.h"
#include "codec/KFASoundStream.h"
#include "sprite/ESpriteInterface.h"

#include <string>
#include <vector>

namespace {

using skintest::ArchiveFiles;
using skintest::LoadSkin;
using skintest::MakeArchive;
using skintest::Skin;

// A mono 8-bit coded sound of that many samples.
std::string Sound(std::uint32_t samples) {
    codectest::KFASoundFileShape shape;
    shape.channels = 1;
    shape.bits = 8;
    shape.rate = 8000;
    shape.block = 4096;
    // One channel of 8 bits takes one byte a sample, so the buffer has as many bytes as samples.
    std::vector<std::uint8_t> pcm(samples);
    // A sawtooth around 128, the silent level of unsigned 8-bit sound: i % 64 runs from 0 to 63,
    // so the values run from 96 to 159.
    for (std::uint32_t i = 0; i < samples; ++i)
        pcm[i] = std::uint8_t(128 + (i % 64) - 32);
    return codectest::KFASoundFile(shape, pcm.data(), samples);
}

// Gives each test a fresh manager that keeps the messages reported during a load, so a test can
// compare them in full and in order.
class EFormResourceLoadTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        manager = std::make_unique<skintest::RecordingManager>();
    }
    void TearDown() override {
        manager.reset();
        SpriteTest::TearDown();
    }
    std::vector<std::string>& Messages() { return manager->messages; }

    std::unique_ptr<skintest::RecordingManager> manager;
};

// Fails the resource and style steps on request.
class FailingManager : public skintest::RecordingManager {
public:
    // Both overrides answer the set result without looking at the element or the archive.
    QORRESULT LoadResourceElements(EDescription*, HKOMAArchive*) override { return failResources; }
    QORRESULT LoadStyleElements(EDescription*) override { return failStyles; }
    QORRESULT failResources = QOR_SUCCESS;
    QORRESULT failStyles = QOR_SUCCESS;
};

TEST_F(EFormResourceLoadTest, EachLoadFailureAnswersItsText) {
    // A well-formed skin with both sections present, so the rows that use it fail only through the
    // step the manager is told to fail.
    const std::string skin = MakeArchive({{"system.inf", Skin("<resource/><declare_style/>")}});
    // The first three rows spoil the input: no archive, an archive without system.inf, and a
    // system.inf without the skin tag. The last two keep the input good and fail a step instead.
    const struct {
        std::string archive;
        bool failResources, failStyles;
        const char* message;
    } cases[] = {
        {"not an archive at all", false, false, "ZAH 書庫ファイルを開けませんでした"},
        {MakeArchive({{"other.inf", Skin("")}}), false, false, "system.inf を開けませんでした"},
        {MakeArchive({{"system.inf", "<nothing/>"}}), false, false, "<skin> タグが見つかりません"},
        {skin, true, false, "リソースの読み込みに失敗しました"},
        {skin, false, true, "スタイルの読み込みに失敗しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new manager for each row, so nothing loaded or set for one row reaches the next.
        FailingManager failing;
        failing.failResources = c.failResources ? QOR_FAILURE : QOR_SUCCESS;
        failing.failStyles = c.failStyles ? QOR_FAILURE : QOR_SUCCESS;
        const QORRESULT result = LoadSkin(failing, c.archive);
        // A result can be a plain code or the address of a text. This has to be settled before the
        // cast below, because a plain code read as a pointer would not lead to a string.
        ASSERT_TRUE(IsMessageResult(result));
        EXPECT_STREQ(reinterpret_cast<const char*>(result), c.message);
    }
}

TEST_F(EFormResourceLoadTest, ASkinWithoutResourcesOrStylesLoadsItsPages) {
    const std::string archive = MakeArchive(
        {{"system.inf", Skin("<page id='p' width='10' height='12'/><window id='w'/>")}});
    ASSERT_EQ(LoadSkin(*manager, archive), QOR_SUCCESS);
    // A window element counts as a page, so the two elements make 2.
    EXPECT_EQ(manager->GetPageCount(), 2u);
    // A local page, gone before TearDown drops the manager that built it.
    ESpriteInterface page;
    ASSERT_EQ(manager->CreatePageBase(&page, manager->FindPage(u"p")), QOR_SUCCESS);
    EXPECT_EQ(page.GetImageInfo()->Height, 12);
}

TEST_F(EFormResourceLoadTest, AnImageThatCannotBeReadIsAPlaceholder) {
    // The file of a is absent from the archive, while that of b is present but holds no picture.
    const std::string archive =
        MakeArchive({{"system.inf", Skin("<resource><image id='a' src='missing.hko'/>"
                                         "<image id='b' src='bad.hko'/></resource>")},
                     {"bad.hko", "no picture here"}});
    ASSERT_EQ(LoadSkin(*manager, archive), QOR_SUCCESS);
    // Opening and reading fail with different texts, and neither makes the load itself fail.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"image タグ : missing.hko を開けませんでした。",
                                        "image タグ : bad.hko を読み込めませんでした。"}));
    // Both ids still lead to an image of 16 x 16 with alpha, so whatever names them finds
    // something to draw.
    for (const char16_t* id : {u"a", u"b"}) {
        auto* animation = static_cast<DAVAnimation*>(manager->FindResource(id));
        ASSERT_NE(animation, nullptr);
        const DAVImageInfo* image = animation->GetImageInfo();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Width, 16);
        EXPECT_EQ(image->Height, 16);
        EXPECT_EQ(image->BitsPerPixel, 32u);
        EXPECT_EQ(image->Format, ImageFlagAlpha | ImageKindRGB);
    }
}

TEST_F(EFormResourceLoadTest, SoundsLoadWholeOrStreamedByWayAndLength) {
    // One sample apart, on the two sides of the length at which a sound is streamed unless its way
    // decides otherwise.
    const std::string shortSound = Sound(99999), longSound = Sound(100000);
    // Length counts for auto, and the short sound also loads whole with no way or an unknown one.
    // The words static and dynamic override it: the long sound is still held whole and the short
    // one still streamed.
    const struct {
        const char* way;
        const std::string* sound;
        int mode;
    } cases[] = {
        {"", &shortSound, KFA_STREAM_WHOLE},
        {"way='auto'", &longSound, KFA_STREAM_FROM_MEMORY},
        {"way='other'", &shortSound, KFA_STREAM_WHOLE},
        {"way='static'", &longSound, KFA_STREAM_WHOLE},
        {"way='dynamic'", &shortSound, KFA_STREAM_FROM_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // A fresh manager for each row, since every row loads its sound under the same id s.
        skintest::RecordingManager loader;
        const std::string archive =
            MakeArchive({{"system.inf", Skin(std::string("<resource><sound id='s' src='s.kfa' ") +
                                             c.way + "/></resource>")},
                         {"s.kfa", *c.sound}});
        ASSERT_EQ(LoadSkin(loader, archive), QOR_SUCCESS);
        EXPECT_TRUE(loader.messages.empty());
        KFASoundStream* sound = CastToKFASoundStream(loader.FindResource(u"s"));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->GetMode(), c.mode);
    }
}

TEST_F(EFormResourceLoadTest, ASoundThatCannotBeUsedIsReportedAndLeftOut) {
    // The sound a names a file the archive lacks. Both b and c name the same unreadable file, once
    // with the default way and once as static, so each way of loading has to report it.
    const std::string archive =
        MakeArchive({{"system.inf", Skin("<resource><sound id='a' src='gone.kfa'/>"
                                         "<sound id='b' src='bad.kfa'/><sound id='c' src='bad.kfa' "
                                         "way='static'/><sound id='d' src='pic.hko'/></resource>")},
                     {"bad.kfa", "not a sound"},
                     // A file of the maker's format without sound information.
                     {"pic.hko", Sound(10).substr(0, 64)}});
    ASSERT_EQ(LoadSkin(*manager, archive), QOR_SUCCESS);
    // One message for each of the four sounds, in element order: a failure does not stop the
    // sounds after it.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"sound タグ : gone.kfa を開けませんでした。",
                                        "sound タグ : bad.kfa を読み込めませんでした。",
                                        "sound タグ : bad.kfa を読み込めませんでした。",
                                        "sound タグ : pic.hko を読み込めませんでした。"}));
    // A failed sound leaves no entry at all, unlike a failed image, which is replaced by a
    // placeholder.
    EXPECT_EQ(manager->GetResourceCount(), 0u);
}

TEST_F(EFormResourceLoadTest, ASecondSkinAddsStylesAndReplacesThePages) {
    // Both skins declare a style x, with n telling them apart, and they share no page id.
    const std::string first =
        MakeArchive({{"system.inf", Skin("<declare_style><s id='x' n='1'/></declare_style>"
                                         "<page id='p'/><page id='q'/>")}});
    const std::string second = MakeArchive(
        {{"system.inf", Skin("<declare_style><s id='x' n='2'/></declare_style><page id='r'/>")}});
    ASSERT_EQ(LoadSkin(*manager, first), QOR_SUCCESS);
    ASSERT_EQ(LoadSkin(*manager, second), QOR_SUCCESS);
    // The older x stays in the table, so there are 1 + 1 = 2, but a lookup finds the later one
    // with n = 2.
    EXPECT_EQ(manager->GetStyleCount(), 2u);
    EXPECT_EQ(manager->FindStyle(u"x")->GetAttrInteger(u"n", 0), 2);
    // The pages p and q of the first skin are dropped even though the second skin has no page of
    // the same id.
    EXPECT_EQ(manager->GetPageCount(), 1u);
    EXPECT_NE(manager->FindPage(u"r"), nullptr);
}

} // namespace
