/*
 * Drives a combo list through the page it sits on and checks where its parts land, when its list
 * shows or hides, what reaches the parent and how linked scroll bars keep in step. A test takes a
 * style from Style(), may change it, and hands it to Build(), which creates the combo, fills its
 * list and empties the log. Input then goes in as mouse and focus calls on the page, at
 * coordinates that rest on the sizes chosen in Style(). The style points to images the fixture
 * holds, so these are dropped only after the page.
 */
#include "ListViewFixture.h"

#include "sprite/EButtonSprite.h"
#include "sprite/EComboListSprite.h"
#include "sprite/EScrollBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "sprite/ETextEditSprite.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using controltest::OwnedImage;
using controltest::Solid;
using spritetest::EventLog;
using spritetest::RecordingInterface;

// Every part at once; the tests clear single bits from it to leave a part out.
constexpr std::uint32_t kAllParts = ComboPartEdit | ComboPartDropButton | ComboPartListFrame |
                                    ComboPartListView | ComboPartListScroll;

// A combo of 200 x 120 with a drop button of 20 x 24, an edit frame 22 high and a list
// scroll 16 wide, at (0, 0) of a recording page.
class ComboListTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        arrow = Solid(20, 24, 0xFF0000FF);
        pane = Solid(1, 1, 0xFF404040);
        bar = std::make_unique<listtest::BarImages>();
        page = std::make_unique<RecordingInterface>("page", &log);
        page->CreateImage(ImageKindRGB, 400, 300, 32, 0);
        // The combo is handed to the page below. The fixture keeps a plain pointer to it and
        // doesn't delete it.
        combo = new EComboListSprite;
        page->AddSpriteWithID(u"COMBO", combo);
        combo->SetVisible(true);
    }
    void TearDown() override {
        // The page goes first, because the combo on it was built from a style that points to the
        // images and bar parts dropped below.
        page.reset();
        arrow.reset();
        pane.reset();
        side.reset();
        way.reset();
        bar.reset();
        SpriteTest::TearDown();
    }

    EComboListStyle Style(std::int32_t type = ComboTypeDropDown, std::uint32_t parts = kAllParts,
                          std::int32_t wayHeight = 22) {
        // Each call replaces both images, so only the style returned last points to images held
        // here.
        side = Solid(4, wayHeight, 0xFF808080);
        way = Solid(10, wayHeight, 0xFFFFFFFF);
        EComboListStyle style{};
        style.Type = type;
        style.Parts = parts;
        style.Width = 200;
        style.Height = 120;
        style.Edit.LeftImage = style.Edit.RightImage = side.get();
        style.Edit.TextWayImage = way.get();
        // The last row of the frame image counted from 0, so 21 for a height of 22.
        style.Edit.TextBottom = wayHeight - 1;
        style.Edit.Font.lfHeight = 14;
        style.Edit.Font.lfCharSet = 1;
        std::strcpy(style.Edit.Font.lfFaceName, "ＭＳ Ｐゴシック");
        style.DropButton.Type = ButtonTypePush;
        style.DropButton.Images[ButtonStateNormal] = arrow.get();
        style.ListFrame.Images[FramePane] = pane.get();
        style.ListView = listtest::ListStyle(0, 0);
        style.ListScroll = bar->Style(0);
        return style;
    }
    // A failed ASSERT leaves only this method, so the calling test still runs on after it.
    void Build(const EComboListStyle& style, int lines = 8) {
        ASSERT_EQ(combo->CreateComboList(style), QOR_SUCCESS);
        if (combo->GetListView())
            listtest::AddTextLines(combo->GetListView(), lines);
        // Drops whatever creating and filling the combo logged, so a test sees only what its own
        // input causes.
        log.clear();
    }
    void Click(std::int32_t x, std::int32_t y) {
        page->OnLButtonDown(0, x, y);
        page->OnLButtonUp(0, x, y);
    }
    // The drop button covers x 180 to 199 and y 0 to 23 of the combo, which lies at (0, 0), so
    // (190, 10) is inside it.
    void ClickButton() { Click(190, 10); }
    // The edit is 180 wide beside the button and at least 22 high in these tests, so (50, 10) hits
    // it.
    void ClickEdit() { Click(50, 10); }
    // Line 1 of the list under the header of 24.
    void ClickLine() { Click(50, 24 + listtest::kLineHeight + 5); }
    // The combo has to hold the focus before it can lose it, hence the two calls in this order.
    void LoseFocus() {
        page->SetFocus(combo);
        page->SetFocus(nullptr);
    }
    // Taking the notifications also empties them: a second call returns only what came in since
    // the first.
    std::vector<std::string> Notifications() { return controltest::TakeNotifications(log); }
    std::u16string EditText() {
        const EWideString text = combo->GetSpriteText();
        // A null buffer is read as empty text, since a std::u16string cannot be made from a null
        // pointer.
        return text.GetBuffer() ? text.GetBuffer() : u"";
    }

    OwnedImage arrow, pane, side, way;
    std::unique_ptr<listtest::BarImages> bar;
    EventLog log;
    std::unique_ptr<RecordingInterface> page;
    EComboListSprite* combo = nullptr;
};

struct Placed {
    std::int32_t x, y, width, height;
};

Placed PlaceOf(EImageSprite* sprite) {
    const DAVImageInfo* image = sprite->GetImageInfo();
    // A sprite without an image gets -1, which no expected size can equal.
    return Placed{sprite->GetPosition().x, sprite->GetPosition().y, image ? image->Width : -1,
                  image ? image->Height : -1};
}

void ExpectPlace(EImageSprite* sprite, Placed expected) {
    // Leaves before a missing part is dereferenced in PlaceOf.
    ASSERT_NE(sprite, nullptr);
    const Placed placed = PlaceOf(sprite);
    EXPECT_EQ(placed.x, expected.x);
    EXPECT_EQ(placed.y, expected.y);
    EXPECT_EQ(placed.width, expected.width);
    EXPECT_EQ(placed.height, expected.height);
}

// The header is as tall as the taller of the edit and the drop button, so the list part
// never covers the edit.
TEST_F(ComboListTest, ThePartsArePlacedUnderTheTallerHeaderPart) {
    // The edit gets the 200 of the combo less the button's 20, or all of it without a button. The
    // header is the larger of the button's 24 and the edit's height, so an edit of 30 gives 30 and
    // a combo without a button gives 22.
    const struct {
        const char* name;
        std::uint32_t parts;
        std::int32_t wayHeight, editWidth, header;
    } cases[] = {
        {"button taller", kAllParts, 22, 180, 24},
        {"edit taller", kAllParts, 30, 180, 30},
        {"no drop button", kAllParts & ~ComboPartDropButton, 22, 200, 22},
    };
    // One combo is created anew in each pass, so parts of the pass before must not linger: the
    // button of the first two rows has to be gone in the third.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(Style(ComboTypeDropDown, c.parts, c.wayHeight));
        // What the header leaves of the 120: 96, 90 and 98 for the three rows.
        const std::int32_t list = 120 - c.header;
        EXPECT_EQ(combo->GetComboStyle().Edit.Width, c.editWidth);
        EXPECT_EQ(combo->GetComboStyle().Edit.Height, c.wayHeight);
        EXPECT_EQ(combo->GetEdit()->GetPosition().y, 0);
        if (c.parts & ComboPartDropButton)
            ExpectPlace(combo->GetDropButton(), {180, 0, 20, 24});
        else
            EXPECT_EQ(combo->GetDropButton(), nullptr);
        // 184 is the 200 of the combo less the scroll bar's 16. The frame fills the same rectangle
        // as the view, and the bar starts where both end.
        ExpectPlace(combo->GetListView(), {0, c.header, 184, list});
        ExpectPlace(combo->GetListFrame(), {0, c.header, 184, list});
        ExpectPlace(combo->GetListScroll(), {184, c.header, 16, list});
        // The bar runs the list's length: its down arrow sits at the bottom.
        EXPECT_EQ(combo->GetListScroll()->GetDownButton().GetPosition().y, list - 16);
        EXPECT_FALSE(combo->IsListShown());
    }
}

TEST_F(ComboListTest, NoListPartsWithoutRoomOrWithoutAListView) {
    // A height of 24 is used up by the button's 24, which leaves 24 - 24 = 0 rows for a list. In
    // the second row the frame and the scroll bar are still asked for, but they are not made
    // without a list view.
    const struct {
        const char* name;
        std::uint32_t parts;
        std::int32_t height;
    } cases[] = {{"header fills the combo", kAllParts, 24},
                 {"no list view", kAllParts & ~ComboPartListView, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EComboListStyle style = Style();
        style.Parts = c.parts;
        style.Height = c.height;
        Build(style);
        EXPECT_EQ(combo->GetListView(), nullptr);
        EXPECT_EQ(combo->GetListFrame(), nullptr);
        EXPECT_EQ(combo->GetListScroll(), nullptr);
        // The drop button only flips the flag.
        ClickButton();
        // The flag is kept even with no list to show. In the second pass this holds only because
        // creating the combo again put the flag back to hidden; otherwise the click would have
        // turned it off.
        EXPECT_TRUE(combo->IsListShown());
    }
}

// A combo that cannot be built whole is refused, so the builder drops it.
TEST_F(ComboListTest, AnyPartThatCannotBeBuiltFailsTheCombo) {
    // Each change spoils one thing in a style that is otherwise complete.
    const struct {
        const char* name;
        void (*change)(EComboListStyle&);
    } cases[] = {
        {"no edit part", [](EComboListStyle& s) { s.Parts &= ~ComboPartEdit; }},
        {"frame without a pane",
         [](EComboListStyle& s) { s.ListFrame.Images[FramePane] = nullptr; }},
        {"bar without a thumb", [](EComboListStyle& s) { s.ListScroll.BarImages[0] = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This type shows its list as soon as it is built, so the check for a hidden list below
        // would notice a failed combo that had turned it on.
        EComboListStyle style = Style(ComboTypeComboList);
        c.change(style);
        EXPECT_EQ(combo->CreateComboList(style), QOR_FAILURE);
        EXPECT_FALSE(combo->IsListShown());
    }
}

TEST_F(ComboListTest, EachTypeShowsAndHidesTheListOnItsEvents) {
    // Built stands for no input at all: the state is checked as creation left it.
    enum Event { Built, Button, Edit, Line, FocusLost };
    // The state ahead of the event and the one expected after it. In these rows only the drop
    // button hides the list of ComboTypeComboList, while the two other types hide it on a line
    // click and on loss of focus. A click on the edit closes ComboTypeDropDown but opens
    // ComboTypeOther, where a second click leaves it open.
    const struct {
        std::int32_t type;
        Event event;
        bool before, after;
    } cases[] = {
        {ComboTypeComboList, Built, true, true},     {ComboTypeComboList, Button, true, false},
        {ComboTypeComboList, Line, true, true},      {ComboTypeComboList, Edit, true, true},
        {ComboTypeComboList, FocusLost, true, true}, {ComboTypeDropDown, Built, false, false},
        {ComboTypeDropDown, Button, false, true},    {ComboTypeDropDown, Line, true, false},
        {ComboTypeDropDown, Edit, true, false},      {ComboTypeDropDown, FocusLost, true, false},
        {ComboTypeOther, Built, false, false},       {ComboTypeOther, Edit, false, true},
        {ComboTypeOther, Edit, true, true},          {ComboTypeOther, Line, true, false},
        {ComboTypeOther, FocusLost, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " event " + std::to_string(int(c.event)));
        Build(Style(c.type));
        // The edit of ComboTypeOther is disabled, yet a click on it still has to open the list.
        EXPECT_EQ(combo->GetEdit()->IsEnabled(), c.type != ComboTypeOther);
        // For Built the state is left alone, so the check that follows tests creation itself
        // rather than ShowList.
        if (c.event != Built)
            combo->ShowList(c.before);
        ASSERT_EQ(combo->IsListShown(), c.before);
        if (c.event == Button)
            ClickButton();
        else if (c.event == Edit)
            ClickEdit();
        else if (c.event == Line)
            ClickLine();
        else if (c.event == FocusLost)
            LoseFocus();
        EXPECT_EQ(combo->IsListShown(), c.after);
        // The view, the frame and the bar must all follow the flag, or a part would stay on the
        // page after the list closed.
        EXPECT_EQ(combo->GetListView()->IsVisible(), c.after);
        EXPECT_EQ(combo->GetListFrame()->IsVisible(), c.after);
        EXPECT_EQ(combo->GetListScroll()->IsVisible(), c.after);
    }
}

TEST_F(ComboListTest, ALineClickFillsTheEditAndOnlyItsChangeReachesTheParent) {
    Build(Style());
    ClickButton();
    // Discards what opening the list logged, so that the codes below come from the line click
    // alone.
    Notifications();
    ClickLine();
    EXPECT_EQ(EditText(), u"line 1");
    const std::vector<std::string> codes = Notifications();
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(codes.empty());
    // How often the change is sent is left open; what counts is that nothing else goes out with
    // it.
    for (const std::string& code : codes)
        EXPECT_EQ(code, "0,0");
    // A double click, the list's selection and the edit's loss of focus are dropped.
    combo->ShowList(true);
    page->OnLButtonDblClk(0, 50, 24 + 5);
    combo->GetListView()->SelectItem(3);
    combo->GetEdit()->OnKillFocus();
    EXPECT_EQ(Notifications(), std::vector<std::string>{});
    // The combo's own loss of focus goes out with parameter 0.
    LoseFocus();
    EXPECT_EQ(Notifications(), std::vector<std::string>{"1,0"});
}

// The list's own bar is linked to it, and a bar linked to the combo scrolls its list.
TEST_F(ComboListTest, TheListAndTheBarsLinkedToItMoveTogether) {
    // This type shows its list from the start, so the wheel has a visible list to act on.
    Build(Style(ComboTypeComboList), 20);
    EListViewSprite* list = combo->GetListView();
    EScrollBarSprite* own = combo->GetListScroll();
    EXPECT_EQ(own->GetVertScrollRange(), 20);
    auto* outer = new EScrollBarSprite;
    ASSERT_EQ(outer->CreateScrollBar(bar->Style(100)), QOR_SUCCESS);
    page->AddSpriteWithID(u"COMBO_VSB", outer);
    // The list already holds its 20 lines here, so the bar has to take over the range at the
    // moment it is linked.
    outer->LinkTarget(combo);
    EXPECT_EQ(outer->GetVertScrollRange(), 20);
    // Two turns towards the user over the list.
    page->OnMouseWheel(0, -240, 50, 60);
    // One notch of the wheel is 120, so -240 is two notches, and each moves the list by one line.
    EXPECT_EQ(list->GetVertScrollPos(), 2);
    EXPECT_EQ(own->GetVertScrollPos(), 2);
    EXPECT_EQ(outer->GetVertScrollPos(), 2);
    // The outer bar is linked to the combo alone, so the position has to pass through the combo to
    // the list and from there to the list's own bar.
    outer->SetScrollPosValue(7);
    EXPECT_EQ(list->GetVertScrollPos(), 7);
    EXPECT_EQ(own->GetVertScrollPos(), 7);
    // The same path backwards: from the inner bar to the list, and out through the combo to the
    // outer bar.
    own->SetScrollPosValue(4);
    EXPECT_EQ(combo->GetVertScrollPos(), 4);
    EXPECT_EQ(outer->GetVertScrollPos(), 4);
}

} // namespace
