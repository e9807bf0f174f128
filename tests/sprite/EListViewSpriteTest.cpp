/*
 * Checks how a list view keeps its cursor, anchor, selection, scroll position and notifications in
 * step, by calling its handlers directly and reading the result back. The fixture puts one list on
 * a page that records events in a shared log, and Build gives the list its image and lines. Clicks
 * and moves are given in page coordinates, so the helpers add the list's own position. Line states
 * are compared as numbers: bit 1 is the focus, bit 2 the selection, 3 both. Reading the
 * notifications also empties the log, so a test discards those of its preparation before the step
 * it checks.
 */
#include "ListViewFixture.h"
#include "sprite/EScrollBarSprite.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using listtest::AddTextLines;
using listtest::kLineHeight;
using listtest::ListStyle;
using listtest::States;
using spritetest::EventLog;
using spritetest::RecordingInterface;

constexpr std::int32_t kLeft = 10, kTop = 20;

// A list of 100 x 100 (five lines of 20 visible) at (10, 20) of a recording page.
class ListViewTest : public spritetest::SpriteTest {
protected:
    // The list has a place on the page but no image yet: a test calls Build or CreateListView when
    // it needs one. The fixture never deletes the list itself, so the pointer must not be used
    // once the page is gone.
    void SetUp() override {
        SpriteTest::SetUp();
        page = std::make_unique<RecordingInterface>("page", &log);
        page->CreateImage(ImageKindRGB, 400, 300, 32, 0);
        list = new EListViewSprite;
        list->MovePosition(kLeft, kTop);
        page->AddSpriteWithID(u"LIST", list);
        list->SetVisible(true);
    }
    void TearDown() override {
        page.reset();
        SpriteTest::TearDown();
    }
    // Lines are added to those already there, so a test that builds again in a loop deletes the
    // old ones first. The log is cleared last, so that building leaves no notifications behind.
    void Build(int lines, bool multiple = false, std::int32_t lineHeight = kLineHeight) {
        ASSERT_EQ(list->CreateListView(ListStyle(100, 100, lineHeight, multiple)), QOR_SUCCESS);
        AddTextLines(list, lines);
        log.clear();
    }
    // A press at y of the list image.
    void ClickAt(std::int32_t y, std::uint32_t keys = 0) {
        list->OnLButtonDown(keys, kLeft + 5, kTop + y);
    }
    void ClickLine(std::int32_t index, std::uint32_t keys = 0) {
        ClickAt((index - list->GetVertScrollPos()) * kLineHeight + 5, keys);
    }
    // The key must be reported as handled even where it changes nothing, as on an empty list.
    void Key(WPARAM key) { EXPECT_TRUE(list->OnWindowMessage(nullptr, WM_KEYDOWN, key, 0)); }
    std::vector<std::string> Notifications() { return controltest::TakeNotifications(log); }

    // Declared before the page, which holds its address, so that the log is destroyed after it.
    EventLog log;
    std::unique_ptr<RecordingInterface> page;
    EListViewSprite* list = nullptr;
};

using Codes = std::vector<std::string>;

// With no selection to clear, the click sends nothing, unlike a click below the lines of a list
// with a selected one.
TEST_F(ListViewTest, AnEmptyListIgnoresKeysAndClicksButTakesTheFocus) {
    Build(0);
    for (WPARAM key : {VK_UP, VK_DOWN, VK_SPACE})
        Key(key);
    list->SetVertScrollPos(5);
    EXPECT_EQ(list->GetVertScrollPos(), 0);
    ClickAt(5);
    EXPECT_EQ(Notifications(), Codes{});
    EXPECT_EQ(list->GetCursorLine(), -1);
    EXPECT_EQ(list->GetAnchorLine(), -1);
    EXPECT_EQ(page->GetFocusSprite(), list);
}

TEST_F(ListViewTest, ArrowKeysWithoutACursorStartAtTheEndsAndStopThere) {
    const struct {
        WPARAM first, again;
        std::int32_t cursor, top;
    } cases[] = {{VK_DOWN, VK_UP, 0, 0}, {VK_UP, VK_DOWN, 9, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor);
        list->DeleteAllLines();
        Build(10);
        Key(c.first);
        EXPECT_EQ(list->GetCursorLine(), c.cursor);
        EXPECT_EQ(list->GetVertScrollPos(), c.top);
        // Up on the first line and Down on the last do nothing.
        Key(c.again == VK_UP ? VK_UP : VK_DOWN);
        EXPECT_EQ(list->GetCursorLine(), c.cursor);
        EXPECT_EQ(list->GetLine(c.cursor)->state, ListLineFocus);
        EXPECT_EQ(Notifications(), Codes{});
    }
    // The arrows move only the cursor; Space selects its line.
    Key(VK_UP);
    EXPECT_EQ(States(list), "0,0,0,0,0,0,0,0,1,0");
    Key(VK_SPACE);
    EXPECT_EQ(States(list), "0,0,0,0,0,0,0,0,3,0");
    EXPECT_EQ(Notifications(), Codes{"0,8"});
}

TEST_F(ListViewTest, AClickNotifiesTheSelectionBeforeTheClick) {
    Build(3);
    ClickLine(1);
    // Each entry is a code and a line: 0 for a changed selection, 2 for a click. The second click
    // below leaves the selection as it is and so gives the 2 alone.
    EXPECT_EQ(Notifications(), (Codes{"0,1", "2,1"}));
    EXPECT_EQ(States(list), "0,3,0");
    // Nothing changed the second time.
    ClickLine(1);
    EXPECT_EQ(Notifications(), Codes{"2,1"});
    EXPECT_EQ(list->GetAnchorLine(), 1);
    EXPECT_EQ(page->GetFocusSprite(), list);
}

TEST_F(ListViewTest, AClickBelowTheLastLineClearsTheSelectionAndTheCursor) {
    Build(3);
    ClickLine(2);
    Notifications();
    ClickAt(3 * kLineHeight + 5);
    // The line -1 stands for no selection, and no click code follows because no line was hit.
    EXPECT_EQ(Notifications(), Codes{"0,-1"});
    EXPECT_EQ(States(list), "0,0,0");
    EXPECT_EQ(list->GetCursorLine(), -1);
    EXPECT_EQ(list->GetAnchorLine(), -1);
}

TEST_F(ListViewTest, MultipleSelectionRangesAndToggles) {
    const struct {
        const char* name;
        std::uint32_t keys;
        std::int32_t anchor;
        const char* states;
    } cases[] = {
        {"shift", MK_SHIFT, 2, "0,0,2,2,2,3,0,0,2,0"},
        {"control shift", MK_SHIFT | MK_CONTROL, 2, "0,0,2,2,2,3,0,0,2,0"},
        {"shift without anchor", MK_SHIFT, -1, "0,0,0,0,0,3,0,0,0,0"},
        {"control on a selected line", MK_CONTROL, 2, "0,0,0,0,0,1,0,0,2,0"},
        {"plain", 0, 2, "0,0,0,0,0,3,0,0,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list->DeleteAllLines();
        Build(10, true);
        // The anchor comes from a click (above the lines for none); then lines 5 and 8
        // are selected.
        if (c.anchor >= 0)
            ClickLine(c.anchor);
        else
            ClickAt(-3);
        ASSERT_EQ(list->GetAnchorLine(), c.anchor);
        // Overwrites the states left by the anchor click, while the anchor itself stays where that
        // click put it.
        for (std::int32_t i = 0; i < 10; ++i)
            list->GetLine(i)->state = i == 5 || i == 8 ? ListLineSelected : 0;
        if (c.keys != MK_CONTROL)
            list->GetLine(5)->state = 0;
        Notifications();
        ClickLine(5, c.keys);
        EXPECT_EQ(States(list), c.states);
        EXPECT_EQ(Notifications(), (Codes{"0,5", "2,5"}));
        EXPECT_EQ(list->GetAnchorLine(), 5);
        EXPECT_EQ(list->GetCursorLine(), 5);
    }
}

TEST_F(ListViewTest, TheTopLineStaysOnALine) {
    Build(10);
    // The position is held between 0 and the last line, 9, even though that leaves room below it.
    // The extreme values must not wrap round on the way.
    const struct {
        std::int32_t position, top;
    } cases[] = {{-5, 0}, {13, 9}, {4, 4}, {INT32_MIN, 0}, {INT32_MAX, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        list->SetVertScrollPos(c.position);
        EXPECT_EQ(list->GetVertScrollPos(), c.top);
    }
    EXPECT_EQ(list->GetVertScrollRange(), 10);
    // One column as wide as the list: nothing to scroll sideways.
    EXPECT_EQ(list->GetHorzScrollRange(), 0);
    list->SetHorzScrollPos(30);
    EXPECT_EQ(list->GetHorzScrollPos(), 0);
}

// Columns wider than the list together give the horizontal range; narrower columns take
// the scroll back within it.
TEST_F(ListViewTest, ColumnWidthsGiveTheHorizontalRange) {
    Build(3);
    // A negative width counts as 0, so the columns take 60 + 0 + 90 = 150 and pass the list's 100
    // by 50. The narrower pair takes 130, which pulls the scroll back from 50 to 30.
    const std::int32_t wide[] = {60, -10, 90};
    list->SetColumnWidths(wide, 3);
    EXPECT_EQ(list->GetColumnCount(), 3);
    EXPECT_EQ(list->GetColumnWidth(1), 0);
    EXPECT_EQ(list->GetHorzScrollRange(), 50);
    list->SetHorzScrollPos(80);
    EXPECT_EQ(list->GetHorzScrollPos(), 50);
    const std::int32_t narrower[] = {60, 70};
    list->SetColumnWidths(narrower, 2);
    EXPECT_EQ(list->GetHorzScrollRange(), 30);
    EXPECT_EQ(list->GetHorzScrollPos(), 30);
    list->SetColumnWidths(nullptr, 0);
    EXPECT_EQ(list->GetColumnCount(), 0);
    EXPECT_EQ(list->GetHorzScrollPos(), 0);
}

// A wheel turned away from the user moves towards the first line, as the bar does.
TEST_F(ListViewTest, TheWheelMovesWholeTurnsTowardsTheStart) {
    Build(10);
    const struct {
        std::int32_t delta, top;
    } cases[] = {{240, 3}, {-240, 7}, {60, 5}, {-60, 5}, {0xFF88, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        list->SetVertScrollPos(5);
        // Setting the position may already have marked the list for redrawing, so the marks are
        // cleared to leave only what the wheel adds.
        list->ClearInvalidRects();
        EXPECT_TRUE(list->OnMouseWheel(0, c.delta, kLeft + 5, kTop + 5));
        EXPECT_EQ(list->GetVertScrollPos(), c.top);
        // Redrawn even when the turn was too small to move.
        EXPECT_EQ(list->GetInvalidState(), SpriteServerWhollyInvalid);
    }
}

TEST_F(ListViewTest, ItemRectanglesFollowTheLineHeights) {
    Build(10);
    list->GetLine(4)->height = 30;
    list->SetVertScrollPos(2);
    const struct {
        std::int32_t index;
        RECT rect;
    } cases[] = {
        {2, {0, 0, 99, 20}},  {4, {0, 40, 99, 70}}, {5, {0, 70, 99, 90}},  {6, {0, 90, 99, 110}},
        {7, EmptySpriteRect}, {1, EmptySpriteRect}, {10, EmptySpriteRect}, {-1, EmptySpriteRect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(list->GetItemRect(c.index), c.rect);
    }
    EXPECT_EQ(list->ItemFromY(45), 4);
    EXPECT_EQ(list->ItemFromY(70), 5);
    EXPECT_EQ(list->ItemFromY(-1), -1);
}

TEST_F(ListViewTest, NullEntriesTakeNoRoomAndAreNeverHit) {
    Build(3);
    list->InsertLine(1, nullptr);
    EXPECT_EQ(list->GetLineCount(), 4);
    EXPECT_EQ(list->GetItemHeight(1), 0);
    EXPECT_EQ(list->ItemFromY(25), 2);
    EXPECT_EQ(list->GetItemText(1, 0), nullptr);
    EXPECT_EQ(std::u16string(list->GetItemText(2, 0)), u"line 1");
    EXPECT_EQ(list->GetItemText(2, 1), nullptr);
    EXPECT_EQ(list->GetItemText(4, 0), nullptr);
}

TEST_F(ListViewTest, EnsureVisibleScrollsByTheStyleLineHeight) {
    const struct {
        std::int32_t lineHeight, top, index, newTop;
    } cases[] = {
        {20, 0, 7, 3},
        {20, 0, 4, 0},
        {20, 6, 2, 2},
        // Without a line height, or with lines taller than the list, one line is visible.
        {0, 0, 7, 7},
        {150, 0, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineHeight);
        list->DeleteAllLines();
        Build(10, false, c.lineHeight);
        list->SetVertScrollPos(c.top);
        list->EnsureVisible(c.index);
        EXPECT_EQ(list->GetVertScrollPos(), c.newTop);
    }
}

TEST_F(ListViewTest, TheMouseCarriesTheCursorAndTheFocusBit) {
    Build(3);
    list->OnMouseMove(0, kLeft + 5, kTop + 25);
    EXPECT_EQ(States(list), "0,1,0");
    list->OnMouseMove(0, kLeft + 5, kTop + 45);
    EXPECT_EQ(States(list), "0,0,1");
    list->OnMouseLeave(0, 0, 0);
    EXPECT_EQ(States(list), "0,0,0");
    EXPECT_EQ(list->GetCursorLine(), 2);
    list->OnSetFocus();
    EXPECT_EQ(States(list), "0,0,1");
    list->OnKillFocus();
    EXPECT_EQ(States(list), "0,0,0");
    list->OnLButtonDblClk(0, kLeft + 5, kTop + 5);
    list->OnLButtonDblClk(0, kLeft + 5, kTop + 95);
    // The second double click, at y 95, is below the three lines and sends nothing; neither did
    // the moves and focus changes before it.
    EXPECT_EQ(Notifications(), Codes{"3,0"});
}

TEST_F(ListViewTest, TheCursorAndAnchorStayOnTheirLinesAsLinesComeAndGo) {
    Build(5);
    ClickLine(3);
    list->InsertLine(0, new EListViewSprite::ETextLine(u"new"));
    EXPECT_EQ(list->GetCursorLine(), 4);
    EXPECT_EQ(list->GetAnchorLine(), 4);
    EXPECT_TRUE(list->DeleteLine(1));
    EXPECT_EQ(list->GetCursorLine(), 3);
    EXPECT_EQ(std::u16string(list->GetItemText(3, 0)), u"line 3");
    EXPECT_TRUE(list->DeleteLine(3));
    EXPECT_EQ(list->GetCursorLine(), -1);
    // Four lines are left, so index 4 is just past the end.
    EXPECT_FALSE(list->DeleteLine(4));
    list->SetVertScrollPos(3);
    list->DeleteAllLines();
    EXPECT_EQ(list->GetLineCount(), 0);
    EXPECT_EQ(list->GetVertScrollPos(), 0);
}

TEST_F(ListViewTest, WithoutAnImageNothingIsShownOrHit) {
    AddTextLines(list, 3);
    EXPECT_EQ(list->GetItemRect(0), EmptySpriteRect);
    EXPECT_FALSE(list->IsHitSprite(kLeft, kTop));
    list->EnsureVisible(2);
    EXPECT_EQ(list->GetVertScrollPos(), 0);
    EXPECT_EQ(list->GetHorzScrollRange(), 0);
    // Hit everywhere on its image, whatever the pixels.
    Build(0);
    EXPECT_TRUE(list->IsHitSprite(kLeft, kTop));
    EXPECT_TRUE(list->IsHitSprite(kLeft + 99, kTop + 99));
    EXPECT_FALSE(list->IsHitSprite(kLeft + 100, kTop));
}

// Lines that scroll out of view are told, so that they may let go of what they keep.
TEST_F(ListViewTest, LinesLeavingTheViewAreToldTheyAreHidden) {
    struct CountingLine : EListViewSprite::ETextLine {
        explicit CountingLine(int* hidden) : hidden_(hidden) {}
        // Counts the hidden notices and passes every call on, so that the line otherwise behaves
        // as a plain text line.
        std::intptr_t Notify(EListViewSprite* owner, std::intptr_t a, std::intptr_t b) override {
            *hidden_ += a == ListLineHidden;
            return ETextLine::Notify(owner, a, b);
        }
        int* hidden_;
    };
    ASSERT_EQ(list->CreateListView(ListStyle(100, 100)), QOR_SUCCESS);
    int hidden = 0;
    for (int i = 0; i < 10; ++i)
        list->AddLine(new CountingLine(&hidden));
    list->Refresh();
    EXPECT_EQ(hidden, 0);
    list->SetVertScrollPos(3);
    list->Refresh();
    EXPECT_EQ(hidden, 3);
    // A deleted line is forgotten, not told.
    list->DeleteLine(4);
    list->SetVertScrollPos(0);
    list->Refresh();
    EXPECT_EQ(hidden, 3 + 2);
}

// A bar linked to the list follows it whichever side moves, through the lines coming and
// going too.
TEST_F(ListViewTest, ALinkedBarAndTheListMoveTogether) {
    Build(0);
    listtest::BarImages images;
    auto* bar = new EScrollBarSprite;
    ASSERT_EQ(bar->CreateScrollBar(images.Style(100)), QOR_SUCCESS);
    page->AddSpriteWithID(u"LIST_VSB", bar);
    bar->LinkTarget(list);
    AddTextLines(list, 10);
    EXPECT_EQ(bar->GetVertScrollRange(), 10);
    list->OnMouseWheel(0, -3 * 120, kLeft + 5, kTop + 5);
    EXPECT_EQ(list->GetVertScrollPos(), 3);
    EXPECT_EQ(bar->GetVertScrollPos(), 3);
    Key(VK_UP);
    EXPECT_EQ(list->GetVertScrollPos(), 5);
    EXPECT_EQ(bar->GetVertScrollPos(), 5);
    bar->SetScrollPosValue(1);
    EXPECT_EQ(list->GetVertScrollPos(), 1);
    // The bar's range passes the last line by one; the list does not.
    bar->SetScrollPosValue(10);
    EXPECT_EQ(list->GetVertScrollPos(), 9);
    EXPECT_EQ(bar->GetVertScrollPos(), 9);
    list->DeleteLine(0);
    EXPECT_EQ(bar->GetVertScrollRange(), 9);
    // With nine lines left the last position is 8, so the list steps back from 9 and the bar
    // follows.
    EXPECT_EQ(bar->GetVertScrollPos(), 8);
    list->DeleteAllLines();
    EXPECT_EQ(bar->GetVertScrollRange(), 0);
}

} // namespace
