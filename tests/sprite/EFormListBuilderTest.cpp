// List views and combo lists built from page elements with declared styles.
#include "SkinTestSupport.h"
#include "sprite/EComboListSprite.h"
#include "sprite/EListViewSprite.h"
#include "sprite/EScrollBarSprite.h"

#include <memory>
#include <string>

namespace {

using skintest::ParseElement;

// Declares a handful of styles before each test, builds one page from the control elements a test
// passes to Build(), and looks the controls up by id with Find(). The styles refer to images by
// resource names that tell the size: w16h10 is 16 wide and 10 high.
class EFormListBuilderTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        manager = std::make_unique<skintest::RecordingManager>();
        // Only the first row names std::tuple: the element type is deduced from it, and the braced
        // rows convert to that type.
        for (const auto& [name, width, height] : {std::tuple{u"w16h16", 16, 16},
                                                  {u"w16h10", 16, 10},
                                                  {u"w20h24", 20, 24},
                                                  {u"w4h22", 4, 22},
                                                  {u"w10h22", 10, 22},
                                                  {u"w1h1", 1, 1}})
            manager->AddResource(name, skintest::MakeAnimation(1, width, height, 0));
        // The combo style takes its edit and its scroll bar from the styles declared before it by
        // id, and gives the button, list and frame inline. The style stateless lacks a normal
        // state and frameless has a frame image without a pane, and no control is expected from
        // either.
        for (const char* style : {
                 "<list_view id='list'><arrange line_height='20'/><normal/></list_view>",
                 "<list_view id='stateless'><arrange line_height='20'/></list_view>",
                 "<edit_text id='edit'><frame left_image='w4h22' right_image='w4h22' "
                 "text_way_image='w10h22'/></edit_text>",
                 "<scroll_bar id='bar'><up_button><arrange/><normal image='w16h16'/></up_button>"
                 "<down_button><arrange/><normal image='w16h16'/></down_button>"
                 "<normal column='w16h16' bar='w16h10'/><focus bar='w16h10'/>"
                 "<tracking bar='w16h10'/><disabled bar='w16h10'/></scroll_bar>",
                 "<combo_list id='combo'><arrange type='dropdown'/><edit_text style='edit'/>"
                 "<drop_button><arrange/><normal image='w20h24'/></drop_button>"
                 "<list_view><arrange line_height='20'/><normal/></list_view>"
                 "<list_frame><image pane='w1h1'/></list_frame><list_scroll style='bar'/>"
                 "</combo_list>",
                 "<combo_list id='frameless'><edit_text style='edit'/>"
                 "<list_view style='list'/><list_frame><image/></list_frame></combo_list>",
             }) {
            auto parsed = ParseElement(style);
            manager->DeclareStyle(parsed.element);
        }
    }
    void TearDown() override {
        // The page goes before the manager that built it, and the parsed skin goes last because
        // the manager was given elements of it.
        page.reset();
        manager.reset();
        skin.document.reset();
        SpriteTest::TearDown();
    }
    // Wraps the controls in a page of 400 x 300 and runs the steps in their needed order: load the
    // definitions, find the page, create its base, then its controls. A failed ASSERT leaves only
    // this method, so the caller still runs on.
    void Build(const std::string& controls) {
        // Held in a member, so the document outlives this call along with the page made from it.
        skin = ParseElement(
            skintest::Skin("<page id='p' width='400' height='300'>" + controls + "</page>"));
        manager->LoadWindowDefinitions(skin.element);
        EDescription* element = manager->FindPage(u"p");
        ASSERT_NE(element, nullptr);
        page = std::make_unique<ESpriteInterface>();
        page->SetPriorityCounter(0);
        ASSERT_EQ(manager->CreatePageBase(page.get(), element), QOR_SUCCESS);
        manager->CreateObjects(page.get(), element);
    }
    // Returns null for an id that is not on the page. The class name must be that of Control,
    // because the static_cast relies on DynamicCast having been asked for the same class.
    template <class Control> Control* Find(const char16_t* id, const char* className) {
        ESpriteInterface* found = page->FindSpriteByID(id, false);
        return found ? static_cast<Control*>(found->DynamicCast(className)) : nullptr;
    }

    std::unique_ptr<skintest::RecordingManager> manager;
    skintest::ParsedElement skin;
    std::unique_ptr<ESpriteInterface> page;
};

TEST_F(EFormListBuilderTest, AListTakesTheElementsSizeAndItsBarFollowsIt) {
    // No attribute names the list on the bar: the two are tied by id, the bar's being the list's
    // id L followed by _VSB.
    Build("<list_view id='L' style='list' width='100' height='80' x='5' y='6'/>"
          "<scroll_bar id='L_VSB' style='bar' width='80'/>");
    EXPECT_TRUE(manager->messages.empty());
    auto* list = Find<EListViewSprite>(u"L", "EListViewSprite");
    ASSERT_NE(list, nullptr);
    // The declared style carries no size, so the 100 x 80 can come only from the element, while
    // the line height of 20 checked below comes from the style.
    EXPECT_EQ(list->GetImageInfo()->Width, 100);
    EXPECT_EQ(list->GetImageInfo()->Height, 80);
    EXPECT_EQ(list->GetPosition().x, 5);
    EXPECT_EQ(list->GetListStyle().LineHeight, 20);
    auto* bar = Find<EScrollBarSprite>(u"L_VSB", "EScrollBarSprite");
    ASSERT_NE(bar, nullptr);
    // The lines are added after the page is built, so a range of 7 shows that the bar follows the
    // list and did not just read it once.
    for (int i = 0; i < 7; ++i)
        list->AddLine(new EListViewSprite::ETextLine(u"x"));
    EXPECT_EQ(bar->GetVertScrollRange(), 7);
    list->SetVertScrollPos(3);
    EXPECT_EQ(bar->GetVertScrollPos(), 3);
}

TEST_F(EFormListBuilderTest, ACombosPartsComeFromDeclaredAndInlineStyles) {
    Build("<combo_list id='C' style='combo' width='200' height='120'/>");
    EXPECT_TRUE(manager->messages.empty());
    auto* combo = Find<EComboListSprite>(u"C", "EComboListSprite");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetImageInfo()->Width, 200);
    EXPECT_EQ(combo->GetComboStyle().Type, ComboTypeDropDown);
    ASSERT_NE(combo->GetListView(), nullptr);
    // 200 less the bar's 16 gives 184, and 120 less the header gives 96. The header is 24 because
    // the button is taller than the edit's images of 22.
    EXPECT_EQ(combo->GetListView()->GetImageInfo()->Width, 184);
    EXPECT_EQ(combo->GetListView()->GetImageInfo()->Height, 96);
    EXPECT_EQ(combo->GetListView()->GetPosition().y, 24);
    ASSERT_NE(combo->GetListScroll(), nullptr);
    EXPECT_EQ(combo->GetListScroll()->GetPosition().x, 184);
    // The style's dropdown type starts with its list hidden.
    EXPECT_FALSE(combo->IsListShown());
}

TEST_F(EFormListBuilderTest, ControlsWithoutAUsableStyleAreLeftOut) {
    Build("<list_view id='A' style='none'/><combo_list id='B' style='none'/>"
          "<list_view id='C' style='stateless'/><combo_list id='D' style='frameless' width='200' height='120'/>");
    EXPECT_EQ(page->GetSpriteCount(), 0u);
    // Only the undeclared styles of A and B are reported. The styles of C and D are found but
    // cannot be used, and those controls are dropped without a message.
    EXPECT_EQ(manager->messages,
              (std::vector<std::string>{"list_view : none スタイルが見つかりません。",
                                        "combo_list : none スタイルが見つかりません。"}));
}

} // namespace
