/*
 * Sends events and calls into a small tree of recording interfaces and checks who hears them, in
 * what order and at what point, and how focus, hover, capture, timers and IDs follow the tree. The
 * sprites of the tree write to one shared log, which a test compares with the entries it expects.
 * Logged points are in the pixels of the hearer's parent. Focus, capture and switches outlast an
 * event, so a case that needs a fresh tree calls Build.
 */
#include "RecordingInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using spritetest::EventLog;
using spritetest::RecordingInterface;

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A top interface of 100 x 100 at the origin (its image points are its parent's) with
//   a  at (10, 10), 20 x 20, in front;
//   b  at (50, 10), 20 x 20, holding b1 at (2, 2) and b2 at (12, 2), 5 x 5 each;
//   c  at (15, 15), 20 x 20, behind a where they overlap.
class InterfaceTest : public spritetest::SpriteTest {
public:
    void SetUp() override {
        SpriteTest::SetUp();
        Build();
    }
    void TearDown() override {
        delete top_;
        SpriteTest::TearDown();
    }

    // Replaces the tree, so it can run again inside a loop; pointers to the old sprites are dead
    // afterwards. Priorities follow the order of the Add calls, which is what puts a in front of
    // c.
    void Build() {
        delete top_;
        log_.clear();
        top_ = new RecordingInterface("top", &log_);
        top_->Place(0, 0, 100, 100);
        a_ = Add(top_, "a", 10, 10, 20);
        b_ = Add(top_, "b", 50, 10, 20);
        b1_ = Add(b_, "b1", 2, 2, 5);
        b2_ = Add(b_, "b2", 12, 2, 5);
        c_ = Add(top_, "c", 15, 15, 20);
        log_.clear();
    }
    // Uses one name both as the label in the log and as the ID to search by. The parent owns the
    // child from here on.
    RecordingInterface* Add(ESpriteInterface* parent, const std::string& name, std::int32_t x,
                            std::int32_t y, std::int32_t size) {
        auto* child = new RecordingInterface(name, &log_);
        child->Place(x, y, size, size);
        parent->AddSpriteWithID(Wide(name).c_str(), child);
        return child;
    }

    EventLog log_;
    // Public like the sprites below, because lambdas in the case tables reach them through an
    // InterfaceTest pointer, which protected access from a derived test would not allow.
    RecordingInterface* top_ = nullptr;
    RecordingInterface *a_, *b_, *b1_, *b2_, *c_;
};

using Event = std::function<bool(ESpriteInterface*, std::int32_t x, std::int32_t y)>;

// One mouse event as a label and a call. At builds expected entries from the label, so it must
// match the name the sprite logs.
struct ClickCase {
    const char* name;
    Event event;
};

const ClickCase kClicks[] = {
    {"LDown", [](ESpriteInterface* s, int x, int y) { return s->OnLButtonDown(0, x, y); }},
    {"LUp", [](ESpriteInterface* s, int x, int y) { return s->OnLButtonUp(0, x, y); }},
    {"LDbl", [](ESpriteInterface* s, int x, int y) { return s->OnLButtonDblClk(0, x, y); }},
    {"RDown", [](ESpriteInterface* s, int x, int y) { return s->OnRButtonDown(0, x, y); }},
    {"RUp", [](ESpriteInterface* s, int x, int y) { return s->OnRButtonUp(0, x, y); }},
    {"RDbl", [](ESpriteInterface* s, int x, int y) { return s->OnRButtonDblClk(0, x, y); }},
    {"Cursor", [](ESpriteInterface* s, int x, int y) { return s->OnSetCursor(x, y); }},
};

std::string At(const std::string& who, const char* event, int x, int y) {
    return who + "." + event + " " + std::to_string(x) + "," + std::to_string(y);
}

} // namespace

TEST_F(InterfaceTest, ClicksReachTheFrontChildUnderThePointInItsOwnPixels) {
    for (const ClickCase& click : kClicks) {
        SCOPED_TRACE(click.name);
        Build();
        b1_->answer = true;
        // (53, 14) is b's (3, 4) and b1's (1, 2).
        EXPECT_TRUE(click.event(top_, 53, 14));
        // b1 logs (3, 4), not (1, 2): a sprite gets the point in its parent's pixels, here with
        // b's corner (50, 10) taken off.
        EXPECT_EQ(log_, (EventLog{At("top", click.name, 53, 14), At("b", click.name, 53, 14),
                                  At("b1", click.name, 3, 4)}));
        // Where a covers c, a is in front.
        log_.clear();
        // a answers false, yet c behind it is not asked: the answer does not move the search on to
        // the next child.
        EXPECT_FALSE(click.event(top_, 16, 16));
        EXPECT_EQ(log_, (EventLog{At("top", click.name, 16, 16), At("a", click.name, 16, 16)}));
    }
}

// The point lies on b1, but a holds the capture and hears the event. The tree is not rebuilt
// between events, so the capture also has to survive the button releases in the table.
TEST_F(InterfaceTest, CaptureHolderTakesClicksAwayFromThePoint) {
    top_->SetCapture(a_);
    log_.clear();
    for (const ClickCase& click : kClicks) {
        SCOPED_TRACE(click.name);
        log_.clear();
        click.event(top_, 53, 14);
        EXPECT_EQ(log_, (EventLog{At("top", click.name, 53, 14), At("a", click.name, 53, 14)}));
    }
}

TEST_F(InterfaceTest, EventsWithoutATargetAnswerFalse) {
    const struct {
        const char* name;
        std::function<void(InterfaceTest*)> setUp;
        int x, y;
    } cases[] = {
        {"nothing under the point", [](InterfaceTest*) {}, 90, 90},
        {"input off", [](InterfaceTest* t) { t->top_->Enable(false); }, 12, 12},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        for (const ClickCase& click : kClicks) {
            SCOPED_TRACE(click.name);
            Build();
            // With a set to answer true, a false result proves that a was not reached.
            a_->answer = true;
            row.setUp(this);
            log_.clear();
            EXPECT_FALSE(click.event(top_, row.x, row.y));
            EXPECT_FALSE(top_->OnMouseMove(0, row.x, row.y));
            EXPECT_EQ(log_, (EventLog{At("top", click.name, row.x, row.y),
                                      At("top", "Move", row.x, row.y)}));
        }
    }
}

// The point (16, 16) lies on both a and c. The search for a click passes over the disabled a,
// while the search for a move stops at it.
TEST_F(InterfaceTest, ClicksSkipDisabledChildrenWhileMovesReachThem) {
    a_->Enable(false);
    top_->OnLButtonDown(0, 16, 16);
    top_->OnMouseMove(0, 16, 16);
    EXPECT_EQ(log_,
              (EventLog{"top.LDown 16,16", "c.LDown 16,16", "top.Move 16,16", "a.Move 16,16"}));
}

TEST_F(InterfaceTest, HoverLeavesBeforeTheNextChildIsEntered) {
    top_->OnMouseMove(0, 12, 13);
    EXPECT_EQ(top_->GetHoverSprite(), a_);
    log_.clear();
    top_->OnMouseMove(0, 55, 15);
    EXPECT_EQ(log_, (EventLog{"top.Move 55,15", "a.Leave 55,15", "b.Move 55,15", "b1.Move 5,5"}));
    EXPECT_EQ(top_->GetHoverSprite(), b_);
    log_.clear();
    // Off every child: b leaves, and b passes the leave to its own hover child.
    top_->OnMouseMove(0, 90, 90);
    // b1's leave is at (90 - 50, 90 - 10) = (40, 80), far outside b itself.
    EXPECT_EQ(log_, (EventLog{"top.Move 90,90", "b.Leave 90,90", "b1.Leave 40,80"}));
    EXPECT_EQ(top_->GetHoverSprite(), nullptr);
    EXPECT_EQ(b_->GetHoverSprite(), nullptr);
}

TEST_F(InterfaceTest, PressOnAnotherChildClearsTheFocusChainAbove) {
    // The rows hold the sprite pointers themselves, so the loop must not call Build; SetFocus at
    // its start restores the chain instead.
    const struct {
        bool takesFocus;
        ESpriteInterface* topFocus;
        ESpriteInterface* bFocus;
    } cases[] = {{false, nullptr, nullptr}, {true, b_, b1_}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.takesFocus);
        b_->SetFocus(b2_);
        ASSERT_EQ(top_->GetFocusSprite(), b_);
        b1_->takesFocusOnPress = row.takesFocus;
        top_->OnLButtonDown(0, 53, 14);
        EXPECT_EQ(top_->GetFocusSprite(), row.topFocus);
        EXPECT_EQ(b_->GetFocusSprite(), row.bFocus);
    }
}

// The point lies on both a and c, so a wheel that fell through to c would show in the log. top
// logs it in each row, even with its own switches off.
TEST_F(InterfaceTest, WheelNeedsInputAndWheelAtThisLevelAndInTheEnabledTarget) {
    const struct {
        const char* name;
        std::function<void(InterfaceTest*)> setUp;
        bool reaches;
    } cases[] = {
        {"all on", [](InterfaceTest*) {}, true},
        {"wheel off here", [](InterfaceTest* t) { t->top_->SetWheelInput(false); }, false},
        {"input off here", [](InterfaceTest* t) { t->top_->Enable(false); }, false},
        {"wheel off in the target", [](InterfaceTest* t) { t->a_->SetWheelInput(false); }, false},
        // Disabled, the target still hides c behind it.
        {"target disabled", [](InterfaceTest* t) { t->a_->Enable(false); }, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Build();
        row.setUp(this);
        log_.clear();
        top_->OnMouseWheel(0, 120, 16, 16);
        EventLog expected{"top.Wheel 16,16"};
        if (row.reaches)
            expected.push_back("a.Wheel 16,16");
        EXPECT_EQ(log_, expected);
    }
}

// Key messages need the key switch both at top and in the child. The mouse message passes with
// both off, but not to a disabled child. With top's switch off, 0x0108 is held back and 0x0109
// gets through, which marks the upper end of the key range.
TEST_F(InterfaceTest, WindowMessagesGoToTheFocusedChildWhenKeysAreAllowed) {
    const struct {
        UINT message;
        bool keysHere, keysInChild, childEnabled, reaches;
    } cases[] = {
        {WM_KEYDOWN, true, true, true, true},       {WM_KEYDOWN, false, true, true, false},
        {WM_CHAR, true, false, true, false},        {0x0108, false, true, true, false},
        {0x0109, false, true, true, true},          {WM_LBUTTONDOWN, false, false, true, true},
        {WM_LBUTTONDOWN, true, true, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.message << " here " << row.keysHere << " child "
                                        << row.keysInChild << " enabled " << row.childEnabled);
        Build();
        // Comes before SetFocus, because disabling a child clears a focus it already has, and the
        // last row would then test a tree without one.
        a_->Enable(row.childEnabled);
        top_->SetFocus(a_);
        top_->SetKeyInput(row.keysHere);
        a_->SetKeyInput(row.keysInChild);
        a_->answer = true;
        log_.clear();
        EXPECT_EQ(top_->OnWindowMessage(nullptr, row.message, 0, 0), row.reaches);
        EXPECT_EQ(log_.size(), row.reaches ? 2u : 1u);
    }
}

TEST_F(InterfaceTest, WindowMessageWithoutAFocusedChildAnswersFalse) {
    a_->answer = true;
    EXPECT_FALSE(top_->OnWindowMessage(nullptr, WM_KEYDOWN, 0, 0));
    // The number in the entry is WM_KEYDOWN, 0x0100, in decimal.
    EXPECT_EQ(log_, (EventLog{"top.Message 256"}));
}

TEST_F(InterfaceTest, FocusIsSetAndKilledAlongTheChain) {
    b_->SetFocus(b1_);
    EXPECT_EQ(top_->GetFocusSprite(), b_);
    EXPECT_EQ(b_->GetFocusSprite(), b1_);
    // b1 hears it at its level and once more when b gains the focus above.
    EXPECT_EQ(log_, (EventLog{"b1.SetFocus", "b.SetFocus", "b1.SetFocus"}));

    log_.clear();
    // The focus moves at top alone: b and b1 both hear that it is gone, but b goes on remembering
    // b1.
    top_->SetFocus(a_);
    EXPECT_EQ(log_, (EventLog{"b.KillFocus", "b1.KillFocus", "a.SetFocus"}));
    EXPECT_EQ(b_->GetFocusSprite(), b1_);

    log_.clear();
    // Names b although a has the focus at top. b drops b1, then top drops a; b itself logs nothing
    // because it was not focused.
    top_->KillFocus(b_);
    EXPECT_EQ(b_->GetFocusSprite(), nullptr);
    EXPECT_EQ(top_->GetFocusSprite(), nullptr);
    EXPECT_EQ(log_, (EventLog{"b1.KillFocus", "a.KillFocus"}));
}

// A sprite that names itself drops its focused child, so the chain now ends at b, held by top.
TEST_F(InterfaceTest, FocusOnItselfIsHeldByTheParent) {
    b_->SetFocus(b1_);
    b_->SetFocus(b_);
    EXPECT_EQ(b_->GetFocusSprite(), nullptr);
    EXPECT_EQ(top_->GetFocusSprite(), b_);
}

TEST_F(InterfaceTest, DisablingClearsTheFocusHereAndAbove) {
    b_->SetFocus(b1_);
    log_.clear();
    // Enable answers the state it leaves behind: false for both disabling calls here and true at
    // the end.
    EXPECT_FALSE(b_->Enable(false));
    EXPECT_EQ(b_->GetFocusSprite(), nullptr);
    EXPECT_EQ(top_->GetFocusSprite(), nullptr);
    EXPECT_EQ(log_, (EventLog{"b1.KillFocus", "b.KillFocus"}));
    // Already disabled: the focus given since stays.
    b_->SetFocus(b1_);
    EXPECT_FALSE(b_->Enable(false));
    EXPECT_EQ(top_->GetFocusSprite(), b_);
    EXPECT_TRUE(b_->Enable(true));
}

// b has no flags, so it is left out together with its children. a takes the tick through its
// default flags.
TEST_F(InterfaceTest, TimerReachesChildrenWithTheTimerFlag) {
    b_->SetSpriteFlags(0);
    c_->SetSpriteFlags(SpriteTakesTimer | SpriteTabStop);
    EXPECT_FALSE(top_->OnTimer(SpriteTimerId));
    EXPECT_EQ(log_, (EventLog{"top.Timer 1", "a.Timer 1", "c.Timer 1"}));
    log_.clear();
    // Timer 2 stops at top although its flag is set: of the two timers sent here, SpriteTimerId is
    // the one passed on.
    top_->OnTimer(2);
    top_->SetSpriteFlags(0);
    top_->OnTimer(SpriteTimerId);
    EXPECT_EQ(log_, (EventLog{"top.Timer 2", "top.Timer 1"}));
}

// The command climbs from b1 to top, which supplies the 42. Without a parent it answers
// QOR_SUCCESS, while a cursor shape or sound that no ancestor takes answers SpriteNoAncestor.
TEST_F(InterfaceTest, RequestsTravelUpToTheTop) {
    top_->commandAnswer = 42;
    EXPECT_EQ(b1_->NotifyCommand(b1_, 3, 7), 42);
    EXPECT_EQ(log_, (EventLog{"top.Notify 3,7"}));
    ESpriteInterface alone;
    EXPECT_EQ(alone.NotifyCommand(&alone, 3, 7), QOR_SUCCESS);
    EXPECT_EQ(b1_->SetCursorShape(u"IDC_FOCUS"), SpriteNoAncestor);
    EXPECT_EQ(b1_->PlaySoundEffect(u"IDSE_BUTTON_PUSHED", 0), SpriteNoAncestor);
}

// --- Capture ---

TEST_F(InterfaceTest, CaptureIsSetUpTheChainAndCancelledDownIt) {
    // Also makes b the holder at top, which is how a click on a comes down to b1. The point may
    // turn negative on the way: (12 - 50, 12 - 10) = (-38, 2).
    b_->SetCapture(b1_);
    EXPECT_EQ(b_->GetCaptureSprite(), b1_);
    EXPECT_EQ(top_->GetCaptureSprite(), b_);
    top_->OnLButtonDown(0, 12, 12);
    EXPECT_EQ(log_, (EventLog{"top.LDown 12,12", "b.LDown 12,12", "b1.LDown -38,2"}));

    log_.clear();
    b_->ReleaseCapture(b1_);
    EXPECT_EQ(top_->GetCaptureSprite(), nullptr);
    EXPECT_EQ(b_->GetCaptureSprite(), nullptr);
    EXPECT_EQ(log_, (EventLog{"b.CancelCapture", "b1.CancelCapture"}));
}

// The cancel has to run down b's whole chain, or b would keep b1 as a stale holder. The new holder
// a logs nothing.
TEST_F(InterfaceTest, CaptureTakenElsewhereCancelsTheOldChain) {
    b_->SetCapture(b1_);
    top_->SetCapture(a_);
    EXPECT_EQ(log_, (EventLog{"b.CancelCapture", "b1.CancelCapture"}));
    EXPECT_EQ(top_->GetCaptureSprite(), a_);
    EXPECT_EQ(b_->GetCaptureSprite(), nullptr);
}

// Asks again through the parent and from the holder itself. Neither may count as a change, which
// would cancel the chain just set up.
TEST_F(InterfaceTest, HolderTakingTheCaptureAgainKeepsItsChain) {
    b_->SetCapture(b1_);
    b_->SetCapture(b1_);
    b1_->SetCapture(b1_);
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(b_->GetCaptureSprite(), b1_);
    EXPECT_EQ(top_->GetCaptureSprite(), b_);
}

// A release counts when it names the holder at that level: b1 in b, and b in top.
TEST_F(InterfaceTest, ReleaseByAnotherChildDoesNothing) {
    b_->SetCapture(b1_);
    b_->ReleaseCapture(b2_);
    top_->ReleaseCapture(a_);
    EXPECT_EQ(b_->GetCaptureSprite(), b1_);
    EXPECT_EQ(top_->GetCaptureSprite(), b_);
    EXPECT_TRUE(log_.empty());
}

// --- Children by ID, and children going ---

TEST_F(InterfaceTest, ChildrenAreFoundByIDNestedDepthFirst) {
    EXPECT_EQ(top_->FindSpriteByID(u"b", false), b_);
    EXPECT_EQ(top_->FindSpriteByID(u"b2", false), nullptr);
    EXPECT_EQ(top_->FindSpriteByID(u"b2", true), b2_);
    EXPECT_EQ(top_->FindSpriteByID(u"B", true), nullptr);
    EXPECT_EQ(top_->FindSpriteByID(u"", true), nullptr);
    // a's own b2 comes first: a is in front of b.
    RecordingInterface* inner = Add(a_, "b2", 0, 0, 5);
    EXPECT_EQ(top_->FindSpriteByID(u"b2", true), inner);
}

// Priorities go up by 16 from 0, and the counter holds the next one, here 48. Setting it to 5 puts
// tab between a at 0 and b at 16.
TEST_F(InterfaceTest, AddingByIDHandsOutPrioritiesAndPassesTheTabStopUp) {
    EXPECT_EQ(a_->GetPriority(), 0);
    EXPECT_EQ(b_->GetPriority(), 16);
    EXPECT_EQ(c_->GetPriority(), 32);
    EXPECT_EQ(top_->GetPriorityCounter(), 48);
    EXPECT_FALSE(top_->GetSpriteFlags() & SpriteTabStop);
    auto* tab = new RecordingInterface("tab", &log_);
    tab->SetSpriteFlags(SpriteTabStop);
    top_->SetPriorityCounter(5);
    top_->AddSpriteWithID(u"tab", tab);
    EXPECT_EQ(tab->GetPriority(), 5);
    EXPECT_EQ(tab->GetSpriteID().Compare(u"tab"), 0);
    EXPECT_EQ(top_->GetSpriteFlags(), SpriteDefaultFlags | SpriteTabStop);
}

TEST_F(InterfaceTest, TwoChildrenWithOneIDKeepTheFirstFoundWhenTheSecondGoes) {
    RecordingInterface* twin = Add(top_, "a", 80, 80, 5);
    EXPECT_EQ(top_->FindSpriteByID(u"a", false), a_);
    // The twin shares the ID but not the entry that finds a; removing by ID alone would make a
    // unreachable.
    ASSERT_EQ(top_->DetachSprite(twin), QOR_SUCCESS);
    delete twin;
    EXPECT_EQ(top_->FindSpriteByID(u"a", false), a_);
    ASSERT_EQ(top_->DeleteSprite(a_), QOR_SUCCESS);
    EXPECT_EQ(top_->FindSpriteByID(u"a", false), nullptr);
}

// Gives a all three roles. It hears them end in the order focus, hover, capture, with (0, 0) as
// the point of the leave.
TEST_F(InterfaceTest, DetachedChildTakesItsFocusHoverAndCaptureAlong) {
    top_->SetFocus(a_);
    top_->OnMouseMove(0, 12, 12);
    top_->SetCapture(a_);
    log_.clear();
    ASSERT_EQ(top_->DetachSprite(a_), QOR_SUCCESS);
    EXPECT_EQ(log_, (EventLog{"a.KillFocus", "a.Leave 0,0", "a.CancelCapture"}));
    EXPECT_EQ(top_->GetFocusSprite(), nullptr);
    EXPECT_EQ(top_->GetHoverSprite(), nullptr);
    EXPECT_EQ(top_->GetCaptureSprite(), nullptr);
    EXPECT_EQ(top_->FindSpriteByID(u"a", false), nullptr);
    EXPECT_EQ(a_->GetParent(), nullptr);
    // A detached child has no parent to delete it, so the test has to.
    delete a_;
}

TEST_F(InterfaceTest, DetachingAllClearsEverythingAndKeepsTheChildren) {
    b_->SetFocus(b1_);
    top_->OnMouseMove(0, 12, 12);
    b_->SetCapture(b1_);
    log_.clear();
    top_->DetachAllSprite();
    EXPECT_EQ(log_, (EventLog{"b.KillFocus", "b1.KillFocus", "a.Leave 0,0", "b.CancelCapture",
                              "b1.CancelCapture"}));
    EXPECT_EQ(top_->GetSpriteCount(), 0u);
    EXPECT_EQ(top_->FindSpriteByID(u"b", false), nullptr);
    EXPECT_EQ(top_->GetFocusSprite(), nullptr);
    EXPECT_EQ(top_->GetHoverSprite(), nullptr);
    EXPECT_EQ(top_->GetCaptureSprite(), nullptr);
    // Still whole: b keeps its own children.
    EXPECT_EQ(b_->FindSpriteByID(u"b1", false), b1_);
    delete a_;
    delete b_;
    delete c_;
}

TEST_F(InterfaceTest, ChildMovedToAnotherInterfaceLeavesTheFirstTable) {
    // No ID is given, so a keeps its own: b finds it as "a", and top's entry has to go with the
    // child.
    b_->AddSprite(0, a_);
    EXPECT_EQ(top_->FindSpriteByID(u"a", false), nullptr);
    EXPECT_EQ(b_->FindSpriteByID(u"a", false), a_);
}

// Null and sprites of another kind both give null, so a caller can test the result.
// RecordingInterface still reports the class name it inherits.
TEST_F(InterfaceTest, CastsAnswerNullForOtherSprites) {
    EImageSprite image;
    EXPECT_EQ(DynamicCastToESpriteInterface(nullptr), nullptr);
    EXPECT_EQ(DynamicCastToESpriteInterface(&image), nullptr);
    EXPECT_EQ(DynamicCastToESpriteInterface(a_), a_);
    EXPECT_EQ(DynamicCastToEWindowSpriteInterface(a_), nullptr);
    EXPECT_EQ(DynamicCastToEButtonSprite(a_), nullptr);
    EXPECT_EQ(DynamicCastToEAnimationSprite(nullptr), nullptr);
    EXPECT_EQ(b1_->GetWindowSpriteInterface(), nullptr);
    EXPECT_STREQ(a_->GetClassName(), "ESpriteInterface");
}
