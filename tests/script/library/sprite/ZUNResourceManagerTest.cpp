// ResourceManager from scripts over fixture skins written as the skins' tests write them:
// resource variables, two skins' loads, form pages on a script Sprite, and the saved record.
#include "../resource/ResourceTestSupport.h"
#include "image/DAVMediaLoader.h"
#include "runtime/EMemoryFile.h"
#include "script/library/sprite/ZUNResourceManager.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/SkinTestSupport.h"

#include <memory>

namespace resourcetest {
namespace {

// Both pictures are loaded in this one pixel format at 32 bits, before being saved again as the
// images of the skins.
constexpr std::uint32_t kColourWithAlpha = ImageFlagAlpha | ImageKindRGB;

// SetUp writes two skins and one file that is no skin. The helpers look up the script's objects by
// variable name, as tests that call scripts also need to see the native side.
class ResourceManagerTest : public ResourceTest {
protected:
    void SetUp() override {
        DAVMediaLoader still, moving;
        ASSERT_EQ(still.LoadFile(kmwtest::TestDataPath("media", "alpha.png").c_str(),
                                 kColourWithAlpha, 32, 0, 0),
                  QOR_SUCCESS);
        ASSERT_EQ(moving.LoadFile(kmwtest::TestDataPath("media", "animated.gif").c_str(),
                                  kColourWithAlpha, 32, 0, 0),
                  QOR_SUCCESS);
        // Saved once and put into both archives, so a width of 6 identifies this picture whichever
        // skin it came from.
        const std::string alpha = skintest::SavedImage(still);
        // Skin a: the fixture skin with its pages "main" and "inner".
        Write("a.zah",
              skintest::MakeArchive(
                  {{"system.inf", skintest::ReadText(kmwtest::TestDataPath("skin", "system.inf"))},
                   {"alpha.hko", alpha},
                   {"animated.hko", skintest::SavedImage(moving)}}));
        // Skin b: one image under the name scripts use, and one page.
        Write("b.zah",
              skintest::MakeArchive(
                  {{"system.inf", skintest::Skin("<resource><image id='ID_BG' src='alpha.hko'/>"
                                                 "</resource><page id='other' bg='ID_BG'/>")},
                   {"alpha.hko", alpha}}));
        // This file exists and opens but can't be read as an archive, which is a different failure
        // from a name that isn't there.
        Write("not-a-skin.zah", std::string("plain text, no archive"));
    }

    ZUNResourceManager* Manager(const std::u16string& name) {
        return DynamicCastToResourceManager(ZUNReference::Follow(Global(name)));
    }
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
    // This looks at the variable names alone. A name can still be present when the skin that
    // brought it is no longer loaded, so it says nothing about FindResource. Find answers a
    // negative index for an unknown name.
    static bool HasVariable(ZUNResourceManager* manager, const char16_t* name) {
        return manager->variableNames.Find(name) >= 0;
    }
};

TEST_F(ResourceManagerTest, SkinResourcesAreMemberVariablesAndTwoLoadsKeepBoth) {
    // Manager m goes through two good loads and a broken one, while bg loads skin b alone. The
    // picture is then reached through References, which shows that a skin's resource works as a
    // member variable of the manager.
    ASSERT_EQ(Run(u"ResourceManager m\n"
                  u"first = m.LoadResource(\"a.zah\")\n"
                  u"second = m.LoadResource(\"b.zah\")\n"
                  u"broken = m.LoadResource(\"not-a-skin.zah\")\n"
                  u"ResourceManager other\n"
                  u"missing = other.LoadResource(\"absent.zah\")\n"
                  u"ResourceManager bg\n"
                  u"bg.LoadResource(\"b.zah\")\n"
                  u"Reference manager\n"
                  u"manager := bg\n"
                  u"Reference image\n"
                  u"image := manager.ID_BG\n"
                  u"Reference info\n"
                  u"info := image.GetInfo()\n"
                  u"width = info.nImageWidth\n",
                  {u"first", u"second", u"broken", u"missing", u"width"}),
              "");
    EXPECT_EQ(Integer(u"first"), 0);
    EXPECT_EQ(Integer(u"second"), 0);
    // The broken archive just has to answer something other than 0, while the absent file answers
    // exactly 1.
    EXPECT_NE(Integer(u"broken"), 0);
    EXPECT_EQ(Integer(u"missing"), 1);
    EXPECT_EQ(Integer(u"width"), 6) << "ID_BG is the skin's alpha picture";
    ZUNResourceManager* m = Manager(u"m");
    ASSERT_NE(m, nullptr);
    // The first two names come from skin a and ID_BG from skin b. They outlast the failed third
    // load too.
    for (const char16_t* name : {u"alpha", u"animated", u"ID_BG"})
        EXPECT_TRUE(HasVariable(m, name)) << "both skins' variables stay";
    EXPECT_EQ(m->FindResource(u"alpha"), nullptr) << "only the last skin is loaded";
    EXPECT_EQ(std::u16string(m->skinName.GetBuffer()), u"not-a-skin.zah")
        << "a file that opens keeps its name";
    ZUNResourceManager* other = Manager(u"other");
    // The file never opened, so no name was taken over, unlike the broken archive above.
    EXPECT_EQ(other->skinName.GetLength(), 0u);
}

TEST_F(ResourceManagerTest, FormPagesReplaceTheSpritesContent) {
    // Sprite s gets a good page and then a name the skin lacks; sprite t gets two good pages in a
    // row. That separates a refused page, which must change nothing, from a new one, which must
    // replace the old.
    ASSERT_EQ(Run(u"ResourceManager m\n"
                  u"Sprite s\n"
                  u"m.LoadResource(\"a.zah\")\n"
                  u"first = m.CreateFormPage(s, \"main\")\n"
                  u"absent = m.CreateFormPage(s, \"nowhere\")\n"
                  u"Sprite t\n"
                  u"m.CreateFormPage(t, \"main\")\n"
                  u"second = m.CreateFormPage(t, \"inner\")\n",
                  {u"first", u"absent", u"second"}),
              "");
    EXPECT_EQ(Integer(u"first"), 0);
    EXPECT_EQ(Integer(u"absent"), 1);
    EXPECT_EQ(Integer(u"second"), 0);
    ZUNSprite* s = Sprite(u"s");
    EXPECT_EQ(std::u16string(s->formPageName.GetBuffer()), u"main")
        << "a missing page leaves the sprite unchanged";
    EXPECT_NE(s->FindSpriteByPath(u"whole", true), nullptr);
    // The path steps through nested sprites with a backslash. The page "inner" sits inside "main"
    // here, while on sprite t it is the page itself, so there "still" is found directly.
    EXPECT_NE(s->FindSpriteByPath(u"inner\\still", true), nullptr);
    // The sprite refers back to the manager that made its page, which is how a later change of
    // skin can tell whose page it shows.
    EXPECT_EQ(ZUNReference::Follow(&s->resourceManagerRef), static_cast<ZUNObject*>(Manager(u"m")));
    ZUNSprite* t = Sprite(u"t");
    EXPECT_EQ(std::u16string(t->formPageName.GetBuffer()), u"inner");
    EXPECT_EQ(t->FindSpriteByPath(u"whole", true), nullptr) << "the first page's controls went";
    EXPECT_NE(t->FindSpriteByPath(u"still", true), nullptr);

    // A first argument of the wrong type stops the script with a message, whereas an unknown page
    // name merely answers 1.
    EXPECT_EQ(Run(u"ResourceManager m\n"
                  u"Resource r\n"
                  u"m.CreateFormPage(r, \"main\")\n"),
              "Sprite オブジェクトが指定されていません。");
}

// A page shows its skin's objects: when the skin goes, the page goes from its sprite first.
// A sprite that moved to another manager's page keeps that page.
TEST_F(ResourceManagerTest, ReplacingTheSkinReleasesItsPages) {
    // Both sprites start on a page of m, then v moves to a page of the other manager. The last
    // load replaces the skin of m, which has to clear u and leave v alone.
    ASSERT_EQ(Run(u"ResourceManager m\n"
                  u"ResourceManager other\n"
                  u"Sprite u\n"
                  u"Sprite v\n"
                  u"m.LoadResource(\"a.zah\")\n"
                  u"other.LoadResource(\"b.zah\")\n"
                  u"m.CreateFormPage(u, \"main\")\n"
                  u"m.CreateFormPage(v, \"main\")\n"
                  u"other.CreateFormPage(v, \"other\")\n"
                  u"m.LoadResource(\"b.zah\")\n"),
              "");
    ZUNSprite* u = Sprite(u"u");
    EXPECT_EQ(u->formPageName.GetLength(), 0u);
    // The background picture goes along with the controls, as it belonged to the skin that was
    // replaced.
    EXPECT_EQ(u->GetImageInfo(), nullptr);
    EXPECT_EQ(u->FindSpriteByPath(u"whole", true), nullptr);
    EXPECT_EQ(ZUNReference::Follow(&u->resourceManagerRef), nullptr);
    ZUNSprite* v = Sprite(u"v");
    EXPECT_EQ(std::u16string(v->formPageName.GetBuffer()), u"other");
    // The width of 6 is that of ID_BG, the background of page "other", so v still shows a living
    // picture of the other manager's skin.
    ASSERT_NE(v->GetImageInfo(), nullptr);
    EXPECT_EQ(v->GetImageInfo()->Width, 6);
}

TEST_F(ResourceManagerTest, ASavedManagerRebuildsItsSkinThroughTheContext) {
    ASSERT_EQ(Run(u"ResourceManager m\n"
                  u"outside = m.LoadResource(\"../a.zah\")\n"
                  u"loaded = m.LoadResource(\"a.zah\")\n",
                  {u"outside", u"loaded"}),
              "");
    EXPECT_EQ(Integer(u"outside"), 1) << "a skin outside the base folder is refused";
    ASSERT_EQ(Integer(u"loaded"), 0);
    EMemoryFile record;
    ASSERT_EQ(record.Create(0), QOR_SUCCESS);
    ASSERT_EQ(Manager(u"m")->Save(&record, context.get()), nullptr);
    // The record is a 4-byte length and the five UTF-16 characters of "a.zah", 14 bytes in all.
    // The skin's contents are not in it, so Load has to open the file again.
    EXPECT_EQ(record.GetLength(), 4u + 2 * 5);

    // A manager no script knows, so whatever it holds afterwards came from the record.
    ZUNResourceManager again;
    record.Seek(0, QOR_SEEK_BEGIN);
    ASSERT_EQ(again.Load(&record, context.get()), nullptr);
    EXPECT_NE(again.FindResource(u"alpha"), nullptr);
    EXPECT_TRUE(HasVariable(&again, u"animated"));
    EXPECT_NE(again.FindPage(u"main"), nullptr);

    // Without the loading context nothing is opened; an empty record loads empty.
    ZUNResourceManager contextless;
    // The earlier load read to the end of the record, so it is rewound for the second reader.
    record.Seek(0, QOR_SEEK_BEGIN);
    EXPECT_NE(contextless.Load(&record, nullptr), nullptr);
    EXPECT_EQ(contextless.FindResource(u"alpha"), nullptr);
    ZUNResourceManager empty;
    EMemoryFile none;
    ASSERT_EQ(none.Create(0), QOR_SUCCESS);
    // A manager that never loaded a skin can be saved as well.
    ASSERT_EQ(empty.Save(&none, context.get()), nullptr);
    none.Seek(0, QOR_SEEK_BEGIN);
    // The target still holds skin a from above, so this shows that an empty record counts as
    // success and also drops the skin that was loaded.
    EXPECT_EQ(again.Load(&none, context.get()), nullptr);
    EXPECT_EQ(again.FindResource(u"alpha"), nullptr);
}

// Lengths that no record can hold fail before anything is read or allocated.
TEST_F(ResourceManagerTest, BadNameLengthsLeaveTheManagerEmpty) {
    ASSERT_EQ(Run(u"ResourceManager m\n"), "");
    // The length counts characters of two bytes. Doubled in 32 bits, the first value wraps to
    // 0xFFFFFFFE and the second to 0, which would look harmless. The last asks for 12 bytes where
    // 10 follow, one character too many.
    const std::uint32_t lengths[] = {0xFFFFFFFFu, 0x80000000u, 6u};
    for (const std::uint32_t length : lengths) {
        SCOPED_TRACE(length);
        ZUNResourceManager manager;
        // A skin is loaded first, so the checks below show that a failed Load clears the manager
        // and not just that it adds nothing.
        ASSERT_EQ(manager.LoadSkinByName(u"a.zah", context.get()), 0);
        EMemoryFile record;
        ASSERT_EQ(record.Create(0), QOR_SUCCESS);
        // Written by hand in the layout Save uses, a length and then the characters, with the name
        // itself intact so that the length is the sole error.
        record.Write(&length, 4);
        record.Write(u"a.zah", 10);
        record.Seek(0, QOR_SEEK_BEGIN);
        EXPECT_NE(manager.Load(&record, context.get()), nullptr);
        EXPECT_EQ(manager.FindResource(u"alpha"), nullptr);
        // The variable names go too, unlike after a failed LoadResource, which keeps those of
        // earlier skins.
        EXPECT_EQ(manager.variableNames.GetCount(), 0u);
    }
}

} // namespace
} // namespace resourcetest
