/*
 * Feeds small skins written as text to a resource manager and checks what it keeps, what it builds
 * and what it reports. Build() parses a skin, loads its page definitions, finds one page by id,
 * creates its base and then its controls. The controls take their drawing priority from a counter
 * on the page, so their order in the text matters. A control that cannot be made is left out with
 * a message while the page still succeeds, so many tests compare the recorded messages along with
 * the sprites. Pages use the manager and its resources, so a page has to go before the manager
 * does.
 */
#include "SkinTestSupport.h"
#include "sprite/EAnimationSprite.h"

#include <string>
#include <vector>

namespace {

using skintest::ParseElement;

// Registers two animations for every test: pic of 32 x 24 and tile of 8 x 8. The sizes and clipped
// rectangles expected below follow from these.
class EFormResourceManagerTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        manager = std::make_unique<skintest::RecordingManager>();
        manager->AddResource(u"pic", skintest::MakeAnimation(3, 32, 24, 300));
        manager->AddResource(u"tile", skintest::MakeAnimation(1, 8, 8, 0));
    }
    void TearDown() override {
        // The page goes first: it points to the manager, and its sprites can play animations the
        // manager holds.
        page.reset();
        manager.reset();
        skin.document.reset();
        SpriteTest::TearDown();
    }
    // Gives null for an unknown name. The cast holds only for names registered with an animation.
    DAVAnimation* Resource(const char16_t* name) {
        return static_cast<DAVAnimation*>(manager->FindResource(name));
    }
    // Loads the pages of a skin's inner text and builds the one named into `page`.
    QORRESULT Build(const std::string& pages, const char16_t* id) {
        skin = ParseElement(skintest::Skin(pages));
        manager->LoadWindowDefinitions(skin.element);
        EDescription* element = manager->FindPage(id);
        // An unknown id is answered before the page member is touched, so that still holds what it
        // held before.
        if (!element)
            return QOR_INVALID_PARAMETER;
        page = std::make_unique<ESpriteInterface>();
        // The counter has to be set before the controls are made, since the first control takes
        // its value as its priority.
        page->SetPriorityCounter(0);
        const QORRESULT result = manager->CreatePageBase(page.get(), element);
        // Controls are added only to a base that was created. After a failure the page member
        // holds a page without controls.
        if (result == QOR_SUCCESS)
            manager->CreateObjects(page.get(), element);
        return result;
    }
    std::vector<std::string>& Messages() { return manager->messages; }

    std::unique_ptr<skintest::RecordingManager> manager;
    skintest::ParsedElement skin;
    std::unique_ptr<ESpriteInterface> page;
};

// --- Tables ---

TEST_F(EFormResourceManagerTest, TheLatestOfARepeatedResourceOrStyleIsFound) {
    // Handed to the manager and not deleted here.
    auto* second = new DAVAnimation;
    manager->AddResource(u"pic", second);
    EXPECT_EQ(manager->FindResource(u"pic"), second);
    // The two of SetUp and the repeated one: the older pic stays in the table, hidden behind the
    // later.
    EXPECT_EQ(manager->GetResourceCount(), 3u);
    // The two styles differ in tag but share an id, so the lookup is shown to go by id alone.
    auto first = ParseElement("<a id='s' n='1'/>");
    auto later = ParseElement("<b id='s' n='2'/>");
    manager->DeclareStyle(first.element);
    manager->DeclareStyle(later.element);
    ASSERT_NE(manager->FindStyle(u"s"), nullptr);
    EXPECT_EQ(manager->FindStyle(u"s")->GetAttrInteger(u"n", 0), 2);
    EXPECT_EQ(manager->GetStyleCount(), 2u);
    // Ids are compared with case, so S does not find s.
    EXPECT_EQ(manager->FindStyle(u"S"), nullptr);
}

TEST_F(EFormResourceManagerTest, ALaterPageReplacesOneOfTheSameIdAndOtherChildrenAreSkipped) {
    // The second p takes the place of the first, so with w there are 2 pages. A capital Page is
    // not taken for a page, and a resource element is passed over.
    auto parsed = ParseElement(skintest::Skin(
        "<page id='p' n='1'/><window id='w'/><page id='p' n='2'/><Page id='q'/><resource/>"));
    manager->LoadWindowDefinitions(parsed.element);
    EXPECT_EQ(manager->GetPageCount(), 2u);
    ASSERT_NE(manager->FindPage(u"p"), nullptr);
    EXPECT_EQ(manager->FindPage(u"p")->GetAttrInteger(u"n", 0), 2);
    // Starts at a value other than -1, so the check below proves that a failed search writes the
    // index.
    int index = 5;
    EXPECT_EQ(manager->FindPage(u"q", &index), nullptr);
    EXPECT_EQ(index, -1);
    // Empties pages and resources alike, the ones registered in SetUp included.
    manager->DeleteContents();
    EXPECT_EQ(manager->GetPageCount(), 0u);
    EXPECT_EQ(manager->FindResource(u"pic"), nullptr);
}

// --- Image references ---

TEST_F(EFormResourceManagerTest, ImageReferencesResolveToTheImageOrAClippedView) {
    // A resource that is not an animation: its name is found, but it has no image to give.
    manager->AddResource(u"noise", new EDescription);
    DAVImageInfo* whole = Resource(u"pic")->GetImageInfo();
    // Blanks before the name are skipped, but one before the colon becomes part of the name and
    // nothing is found. RECT must be in capitals: a small rect is ignored and gives the whole
    // image, as does a colon with nothing after it. Once RECT is there, missing brackets or a
    // missing number make the whole reference fail. Blanks between the numbers and text after the
    // closing bracket do no harm, and 10h is read as hexadecimal 16.
    const struct {
        const char16_t* reference;
        // Whether an image comes back at all, and whether it is a view rather than the resource's
        // own info. The extent is compared only for views.
        bool resolves, view;
        ImageExtent extent;
    } cases[] = {
        {u"pic", true, false, {}},
        {u"  pic", true, false, {}},
        {u"pic:", true, false, {}},
        {u"pic:rect(0,0,1,1)", true, false, {}},
        {u"pic:RECT(0,0,16,16)", true, true, {0, 0, 16, 16}},
        {u"pic:RECT ( 2 , 3 ,4,5 ) tail", true, true, {2, 3, 4, 5}},
        {u"pic:RECT(10h,-2,8,8)", true, true, {16, 0, 8, 6}},
        {u"pic:RECT(28,20,10,10)", true, true, {28, 20, 4, 4}},
        {u"pic:RECT(32,0,4,4)", false, false, {}},
        {u"pic:RECT(0,0,16)", false, false, {}},
        {u"pic:RECT 0,0,16,16", false, false, {}},
        {u"pic :RECT(0,0,1,1)", false, false, {}},
        {u"noise", false, false, {}},
        {u"nothing", false, false, {}},
        {u"", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.reference).GetBuffer());
        // Filled in only when the reference names a rectangle. The result then points to this
        // variable, so it must not be used after the variable is gone.
        DAVImageInfo view{};
        DAVImageInfo* image = manager->GetImageResource(c.reference, &view);
        if (!c.resolves) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        if (!c.view) {
            EXPECT_EQ(image, whole);
            continue;
        }
        ASSERT_EQ(image, &view);
        // The size is what remains inside the 32 x 24 of pic. Starting at (28, 20) a rectangle of
        // 10 x 10 keeps 4 x 4, and one that starts at y = -2 with a height of 8 keeps 6 rows from
        // y = 0. One that starts at x = 32 has no column left and is refused.
        EXPECT_EQ(view.Width, c.extent.width);
        EXPECT_EQ(view.Height, c.extent.height);
        // A view shares the pixels of the whole image and only starts further in, at 4 bytes a
        // pixel: for (2, 3) that is 8 bytes into row 3.
        EXPECT_EQ(view.Pixels, ImageRow(whole, c.extent.y) + c.extent.x * 4);
    }
}

TEST_F(EFormResourceManagerTest, AMalformedRectangleResolvesToNoResourceAtAll) {
    // Set to another resource first, so the null below shows that a failed call clears it.
    DAVAnimation* resource = Resource(u"tile");
    ImageExtent extent{};
    EXPECT_EQ(manager->ParseImageReference(u"pic:RECT(1,2,3", &resource, &extent), nullptr);
    EXPECT_EQ(resource, nullptr);
    // The return value is null here as well, because there is no rectangle. Only the resource
    // tells a plain reference from a malformed one: pic here, null above.
    EXPECT_EQ(manager->ParseImageReference(u"pic", &resource, &extent), nullptr);
    EXPECT_EQ(resource, Resource(u"pic"));
}

// --- Page bases ---

TEST_F(EFormResourceManagerTest, APageWithoutBackgroundTakesItsSizeAndPosition) {
    ASSERT_EQ(Build("<page id='p' width='200' height='100' x='7' y='9'/>", u"p"), QOR_SUCCESS);
    ASSERT_NE(page->GetImageInfo(), nullptr);
    EXPECT_EQ(page->GetImageInfo()->Width, 200);
    EXPECT_EQ(page->GetImageInfo()->Height, 100);
    EXPECT_LT(page->GetImageInfo()->Pitch, 0); // top-down
    EXPECT_EQ(page->GetImageInfo()->Format, ImageFlagAlpha | ImageKindRGB);
    // The next test expects this to be off for a page that has a background.
    EXPECT_TRUE(page->IsBackColorEnabled());
    EXPECT_EQ(page->GetPosition().x, 7);
    EXPECT_EQ(page->GetPosition().y, 9);
    // Without a background no extra sprite is added to the page.
    EXPECT_EQ(page->GetSpriteCount(), 0u);
    EXPECT_EQ(page->GetFormResourceManager(), manager.get());
    EXPECT_EQ(std::u16string(page->GetSpriteID().GetBuffer()), u"p");
}

TEST_F(EFormResourceManagerTest, ABackgroundPlaysTheResourceOrShowsARectangleUnderEverything) {
    // A plain reference keeps the animation and plays it. One with a rectangle shows a still part
    // of 10 x 6 and holds no animation.
    const struct {
        const char* bg;
        std::int32_t width, height;
        bool plays;
    } cases[] = {
        {"pic", 32, 24, true},
        {"pic:RECT(4,2,10,6)", 10, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bg);
        // The 300 x 300 of the element has to give way to the 32 x 24 of pic, even when only a
        // rectangle of it is shown. The image control is there so that the background has
        // something to lie behind.
        ASSERT_EQ(Build(std::string("<page id='p' bg='") + c.bg +
                            "' width='300' height='300'><image rsrc='tile'/></page>",
                        u"p"),
                  QOR_SUCCESS);
        // The page takes the whole resource's size.
        EXPECT_EQ(page->GetImageInfo()->Width, 32);
        EXPECT_EQ(page->GetImageInfo()->Height, 24);
        EXPECT_FALSE(page->IsBackColorEnabled());
        // The background is an ordinary sprite that can be found on the page under this fixed id.
        auto* background = DynamicCastToEAnimationSprite(page->FindSpriteByID(u"ID_BG", false));
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->GetPriority(), FormBackgroundPriority);
        EXPECT_TRUE(background->IsVisible());
        EXPECT_EQ(background->GetImageInfo()->Width, c.width);
        EXPECT_EQ(background->GetImageInfo()->Height, c.height);
        EXPECT_EQ(background->GetAnimation(), c.plays ? Resource(u"pic") : nullptr);
        ESpriteParam param;
        background->GetParameter(&param);
        EXPECT_EQ(param.nFlags, 0u);
        // Drawn last of all: the control is in front.
        EXPECT_EQ(page->GetSpriteAt(page->GetSpriteCount() - 1), background);
    }
}

TEST_F(EFormResourceManagerTest, AnUnknownBackgroundFailsThePage) {
    // Here the base itself fails, so Build() never gets to the controls. A control with an unknown
    // image would only be left out.
    EXPECT_EQ(Build("<page id='p' bg='nothing'/>", u"p"), QOR_FAILURE);
    EXPECT_EQ(Messages(), std::vector<std::string>{"nothing画像リソースが見つかりません。"});
}

// --- Controls ---

TEST_F(EFormResourceManagerTest, ImageControlsArePlacedInElementOrderWithTheirFlags) {
    // The control a turns the tab stop on and the group off. The word maybe is neither true nor
    // false, so b keeps its default, and d spells out values that equal the defaults.
    ASSERT_EQ(Build("<page id='p'>"
                    "<image id='a' rsrc='pic' x='3' y='4' tab_stop='true' group='false'/>"
                    "<image id='b' rsrc='pic:RECT(1,1,5,5)' group='maybe'/>"
                    "<static_text id='c' style='none'/><unknown/>"
                    "<image id='d' rsrc='tile' tab_stop='false' group='true'/></page>",
                    u"p"),
              QOR_SUCCESS);
    // A control whose style is not declared is left out like an unknown tag.
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"static_text : none スタイルが見つかりません。"});
    // Priorities go up by 16 for each control that is built. The static text and the unknown tag
    // between b and d use none, so d gets 32.
    const struct {
        const char16_t* id;
        std::int32_t priority;
        std::uint32_t flags;
    } controls[] = {
        {u"a", 0, SpriteTabStop | SpriteTakesTimer},
        {u"b", 16, SpriteDefaultFlags},
        {u"d", 32, SpriteDefaultFlags},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(EString(c.id).GetBuffer());
        auto* control = DynamicCastToEAnimationSprite(page->FindSpriteByID(c.id, false));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetPriority(), c.priority);
        EXPECT_EQ(control->GetSpriteFlags(), c.flags);
        EXPECT_TRUE(control->IsVisible());
    }
    EXPECT_EQ(page->GetSpriteCount(), 3u);
    // Three controls at 16 each leave the counter at 48, the priority the next control would get.
    EXPECT_EQ(page->GetPriorityCounter(), 48);
    auto* a = DynamicCastToEAnimationSprite(page->FindSpriteByID(u"a", false));
    EXPECT_EQ(a->GetPosition().x, 3);
    EXPECT_EQ(a->GetPosition().y, 4);
    EXPECT_EQ(a->GetAnimation(), Resource(u"pic"));
    // A rectangle is copied and the control keeps no animation.
    auto* b = DynamicCastToEAnimationSprite(page->FindSpriteByID(u"b", false));
    EXPECT_EQ(b->GetAnimation(), nullptr);
    EXPECT_EQ(b->GetImageInfo()->Width, 5);
    // The copy has pixels of its own, unlike the view GetImageResource gives for a rectangle,
    // which points into the resource.
    EXPECT_NE(b->GetImageInfo()->Pixels, Resource(u"pic")->GetImageInfo()->Pixels);
    EXPECT_FALSE(b->IsBackColorEnabled());
}

TEST_F(EFormResourceManagerTest, ImageControlsThatDoNotResolveAreReportedAndLeftOut) {
    // The rectangle of b starts at x = 40, beyond the 32 columns of pic.
    ASSERT_EQ(Build("<page id='p'><image id='a' rsrc='gone'/>"
                    "<image id='b' rsrc='pic:RECT(40,0,2,2)'/><image id='c' rsrc='tile'/></page>",
                    u"p"),
              QOR_SUCCESS);
    // An unknown name is reported by the reference alone, while a rectangle outside its image gets
    // a text that says so.
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "image タグ : gone",
                              "image タグ : pic:RECT(40,0,2,2) 矩形が画像サイズを超えています。"}));
    EXPECT_EQ(page->GetSpriteCount(), 1u);
    // The two controls left out before it did not move the counter, so c still gets the first
    // priority.
    EXPECT_EQ(page->FindSpriteByID(u"c", false)->GetPriority(), 0);
}

// A manager whose custom controls read their command.
class CommandManager : public skintest::RecordingManager {
public:
    class Control : public ESpriteInterface {
    public:
        // Keeps the say attribute as the command and then lets the base class do its own reading.
        // An element without say would leave an empty command.
        QORRESULT LoadCommandElement(EDescription* element, std::intptr_t value) override {
            command = EString(element->GetAttrString(u"say", u"").GetBuffer()).GetBuffer();
            return ESpriteInterface::LoadCommandElement(element, value);
        }
        // The value none marks a control whose command was never read, as distinct from one read
        // without a say attribute.
        std::string command = "none";
    };
    // Makes a control for any element with a tag, without looking at which tag it is.
    ESpriteInterface* CreateCustomObject(ESpriteInterface*, EDescription* element) override {
        return element->GetTag().GetLength() ? new Control : nullptr;
    }
};

TEST_F(EFormResourceManagerTest, ABuiltControlReadsItsCommandChild) {
    // Replaces the manager of SetUp together with its pic and tile. No page has been built yet, so
    // nothing still points to the old one.
    manager = std::make_unique<CommandManager>();
    ASSERT_EQ(Build("<page id='p'><custom id='x'><Command say='hi'/></custom>"
                    "<custom id='y'/></page>",
                    u"p"),
              QOR_SUCCESS);
    auto* x = static_cast<CommandManager::Control*>(page->FindSpriteByID(u"x", false));
    auto* y = static_cast<CommandManager::Control*>(page->FindSpriteByID(u"y", false));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->command, "hi");
    // An element without a Command child must not lead to a call of LoadCommandElement, which
    // would have overwritten this value.
    EXPECT_EQ(y->command, "none");
}

// --- Nested pages ---

TEST_F(EFormResourceManagerTest, ObjectsEmbedPagesAsControls) {
    // The inner page stands after the outer one in the skin and is still found, because all pages
    // are loaded before one is built.
    ASSERT_EQ(Build("<page id='outer'><object id='in' style='inner' x='5'/></page>"
                    "<page id='inner' width='20' height='10'><image id='i' rsrc='tile'/></page>",
                    u"outer"),
              QOR_SUCCESS);
    ESpriteInterface* inner = page->FindSpriteByID(u"in", false);
    ASSERT_NE(inner, nullptr);
    // The size comes from the inner page and the position from the object element that embeds it.
    EXPECT_EQ(inner->GetImageInfo()->Width, 20);
    EXPECT_EQ(inner->GetPosition().x, 5);
    EXPECT_NE(inner->FindSpriteByID(u"i", false), nullptr);
    EXPECT_EQ(inner->GetFormResourceManager(), manager.get());
    // The depth is raised while pages are nested and has to be back at 0 afterwards, or later
    // builds would reach the limit too early.
    EXPECT_EQ(manager->GetNestingDepth(), 0);
}

TEST_F(EFormResourceManagerTest, NestingStopsAtSixteenLevelsWithOneMessage) {
    // The pages a and b embed each other, so without a limit the building would never end.
    ASSERT_EQ(Build("<page id='a'><object id='o' style='b'/></page>"
                    "<page id='b'><object id='o' style='a'/></page>",
                    u"a"),
              QOR_SUCCESS);
    int levels = 0;
    // Each level holds a single object named o, so following that id downwards counts the depth.
    for (ESpriteInterface* at = page->FindSpriteByID(u"o", false); at;
         at = at->FindSpriteByID(u"o", false))
        ++levels;
    EXPECT_EQ(levels, FormMostNesting);
    // Only the innermost object hits the limit, so a chain gives a single message.
    EXPECT_EQ(Messages(), std::vector<std::string>{"object : ネスト回数が１６回を超えました。"});
    EXPECT_EQ(manager->GetNestingDepth(), 0);
}

// Counts the pages nested at every depth below this one, leaving out the page itself and children
// that are not pages. A page with two embedded pages that each embed two more gives 2 * (1 + 2) =
// 6.
int CountNested(ESpriteInterface* page) {
    int count = 0;
    for (unsigned i = 0; i < page->GetSpriteCount(); ++i)
        if (ESpriteInterface* child = DynamicCastToESpriteInterface(page->GetSpriteAt(i)))
            count += 1 + CountNested(child);
    return count;
}

TEST_F(EFormResourceManagerTest, PagesThatFanOutStopAtTheirBudgetOfNestedPages) {
    // Each page embeds itself twice, so every level doubles. The limit of sixteen levels alone
    // would still allow 2 + 4 + ... + 65536 = 131070 pages, which is why there is a budget for the
    // total as well.
    const std::string twice = "<page id='a'><object style='a'/><object style='a'/></page>";
    // Built twice with the same manager, because the budget has to start afresh for each outer
    // page: a count carried over would leave the second build short.
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        ASSERT_EQ(Build(twice, u"a"), QOR_SUCCESS);
        EXPECT_EQ(CountNested(page.get()), FormMostNestedPages);
        EXPECT_EQ(manager->GetNestingDepth(), 0);
    }
    // Many branches can run into a limit, so the number of messages is left open.
    EXPECT_FALSE(Messages().empty());
}

TEST_F(EFormResourceManagerTest, AnObjectNamingNoPageOrABrokenPageBuildsNothing) {
    // The object o names no page at all, while q names one whose background does not resolve, so
    // its base fails.
    ASSERT_EQ(Build("<page id='a'><object id='o' style='none'/><object id='q' style='bad'/>"
                    "</page><page id='bad' bg='gone'/>",
                    u"a"),
              QOR_SUCCESS);
    EXPECT_EQ(page->GetSpriteCount(), 0u);
    // The outer page still succeeds. For q the message is that of the broken page itself, and the
    // object adds none of its own.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"object : none ページ識別子が見つかりません。",
                                                    "gone画像リソースが見つかりません。"}));
    // A failure inside a nested page has to undo the depth just as a success does.
    EXPECT_EQ(manager->GetNestingDepth(), 0);
}

} // namespace
