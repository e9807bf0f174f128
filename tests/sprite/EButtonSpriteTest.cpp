/*
 * Sends mouse, key and timer messages straight to EButtonSprite and checks its status, its picture
 * and what its parent is told. Each state image has its own colour, so one pixel tells which state
 * is drawn, separately from the status the button reports. The recording parent writes
 * notifications to a shared log, and reading them empties it, so a test reads once to discard
 * earlier entries and again after the step it examines. Repeat clicks run on a clock the test sets
 * by hand.
 */
#include "ControlTestSupport.h"
#include "SkinTestSupport.h"
#include "image/DAVImageFormat.h"
#include "sprite/EAnimationSprite.h"
#include "sprite/EButtonSprite.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using controltest::FakeClock;
using controltest::OwnedImage;

using spritetest::EventLog;
using spritetest::RecordingInterface;

// A button whose state images show their own colour: 0xFF0000s0 for state s.
class ButtonTest : public spritetest::SpriteTest {
protected:
    // State 3, for example, gets 0xFF000030: the state number sits in bits 4 to 7, where Shown
    // reads it back. The styles take plain pointers to these images, so the fixture keeps them for
    // the whole test.
    void SetUp() override {
        SpriteTest::SetUp();
        parent = std::make_unique<RecordingInterface>("page", &log);
        parent->CreateImage(ImageKindRGB, 64, 64, 32, 0);
        for (int i = 0; i < ButtonStateCount; ++i)
            images.push_back(controltest::Solid(8, 8, 0xFF000000u | std::uint32_t(i) << 4));
    }
    void TearDown() override {
        // The parent goes before the images, so the pictures its buttons were built from are still
        // there while it is destroyed.
        parent.reset();
        images.clear();
        SpriteTest::TearDown();
    }
    // Makes a visible 8 by 8 button at x, with an image for each state. IDs follow the order of
    // adding, B0, B1 and so on, with a single digit, which suits up to ten buttons in a test.
    EButtonSprite* Add(std::int32_t type, std::int32_t x = 0) {
        EButtonStyle style{};
        style.Type = type;
        style.Width = style.Height = 8;
        for (int i = 0; i < ButtonStateCount; ++i)
            style.Images[i] = images[std::size_t(i)].get();
        // The button is handed to the parent below; the returned pointer is for use only while the
        // parent keeps it.
        auto* button = new EButtonSprite;
        EXPECT_EQ(button->CreateButtonImages(style), QOR_SUCCESS);
        button->MovePosition(x, 0);
        button->SetVisible(true);
        // One radio group: only the first button starts it.
        if (count > 0)
            button->SetSpriteFlags(button->GetSpriteFlags() & ~SpriteGroupStart);
        parent->AddSpriteWithID((u"B" + std::u16string(1, char16_t(u'0' + count++))).c_str(),
                                button);
        return button;
    }
    // The state whose colour the button shows.
    static int Shown(EButtonSprite* button) {
        // Pixel 0xFF000030 shifted right by 4 ends in 3, and the mask drops the alpha bits above
        // it.
        return int((GetImagePixel(button->GetImageInfo(), 2, 2) >> 4) & 0xF);
    }
    std::vector<std::string> Notifications() { return controltest::TakeNotifications(log); }

    EventLog log;
    std::unique_ptr<RecordingInterface> parent;
    std::vector<OwnedImage> images;
    int count = 0;
};

TEST_F(ButtonTest, CheckButtonWalksItsStatusesWithOneClickEach) {
    EButtonSprite* check = Add(ButtonTypeCheck);
    // Each row starts from the state the row before left, so the order matters. Pressing shows 6
    // whether or not the button is checked; only the release flips the check and notifies, once
    // per click. Under the mouse the button shows 1 or, when checked, 3; away from it, 0 or 2.
    const struct {
        const char* step;
        std::function<void()> act;
        int shown;
        bool checked;
        std::vector<std::string> notified;
    } steps[] = {
        {"hover", [&] { check->OnMouseMove(0, 2, 2); }, 1, false, {}},
        {"press", [&] { check->OnLButtonDown(0, 2, 2); }, 6, false, {}},
        {"release", [&] { check->OnLButtonUp(0, 2, 2); }, 3, true, {"0,0"}},
        {"leave", [&] { check->OnMouseLeave(0, 20, 20); }, 2, true, {}},
        {"back", [&] { check->OnMouseMove(0, 2, 2); }, 3, true, {}},
        {"press again", [&] { check->OnLButtonDown(0, 2, 2); }, 6, true, {}},
        {"release again", [&] { check->OnLButtonUp(0, 2, 2); }, 1, false, {"0,0"}},
        {"leave again", [&] { check->OnMouseLeave(0, 20, 20); }, 0, false, {}},
    };
    // Drops anything logged while the button was being added, so the first row sees only its own
    // notifications.
    Notifications();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        EXPECT_EQ(check->GetShownStatus(), s.shown);
        EXPECT_EQ(Shown(check), s.shown);
        EXPECT_EQ(check->IsChecked(), s.checked);
        EXPECT_EQ(Notifications(), s.notified);
    }
}

TEST_F(ButtonTest, CheckedRadioClearsItsGroupUpToANonButton) {
    EButtonSprite* first = Add(ButtonTypeRadio, 0);
    EButtonSprite* second = Add(ButtonTypeRadio, 10);
    // A sibling that is not a button ends the group. The order is first, second, other, beyond,
    // third, and Add leaves the group-start flag on the first button only, so nothing but this
    // sprite separates the two pairs.
    auto* other = new RecordingInterface("other", &log);
    other->SetVisible(true);
    parent->AddSpriteWithID(u"X", other);
    EButtonSprite* beyond = Add(ButtonTypeRadio, 30);
    EButtonSprite* third = Add(ButtonTypeRadio, 40);
    for (EButtonSprite* button : {first, beyond})
        button->Check(true);
    EXPECT_TRUE(beyond->IsChecked());
    // The click at x 42 falls in the third button, which covers 40 to 47. Its check clears beyond,
    // next to it, but does not reach past the other sprite to first.
    third->OnLButtonDown(0, 42, 2);
    third->OnLButtonUp(0, 42, 2);
    EXPECT_TRUE(third->IsChecked());
    EXPECT_FALSE(beyond->IsChecked());
    EXPECT_TRUE(first->IsChecked()); // behind the non-button
    second->Check(true);
    EXPECT_FALSE(first->IsChecked());
}

TEST_F(ButtonTest, SpaceOnARadioNotifiesOnKeyDownAndChecksOnKeyUp) {
    EButtonSprite* radio = Add(ButtonTypeRadio);
    Notifications();
    // 0x20 is the space key. The notification comes with the key press, before the radio is
    // checked, so the parent hears of the click while IsChecked may still give the old value; the
    // key release must not notify again.
    EXPECT_TRUE(radio->OnWindowMessage(nullptr, WM_KEYDOWN, 0x20, 0));
    EXPECT_EQ(radio->GetShownStatus(), ButtonStateActivePushed);
    EXPECT_EQ(Notifications(), std::vector<std::string>{"0,0"});
    EXPECT_TRUE(radio->OnWindowMessage(nullptr, WM_KEYUP, 0x20, 0));
    EXPECT_TRUE(radio->IsChecked());
    EXPECT_TRUE(Notifications().empty());
    EXPECT_EQ(parent->GetFocusSprite(), radio);
    EXPECT_EQ(radio->GetShownStatus(), ButtonStatePushedFocus);
}

TEST_F(ButtonTest, DisabledButtonsShowTheirCheckAndEnablingRestoresIt) {
    EButtonSprite* checked = Add(ButtonTypeCheck);
    EButtonSprite* plain = Add(ButtonTypeCheck, 10);
    checked->Check(true);
    checked->Enable(false);
    plain->Enable(false);
    // A disabled button keeps its check and has a separate look for it, so enabling can return to
    // the pushed look.
    EXPECT_EQ(Shown(checked), ButtonStatePushDisabled);
    EXPECT_EQ(Shown(plain), ButtonStateDisabled);
    checked->Enable(true);
    EXPECT_EQ(Shown(checked), ButtonStatePushed);
    EXPECT_TRUE(checked->OnLButtonDown(0, 2, 2));
    // x 12 is inside the plain button, which starts at 10; the press must leave a disabled
    // button's look alone.
    plain->OnLButtonDown(0, 12, 2);
    EXPECT_EQ(plain->GetShownStatus(), ButtonStateDisabled);
}

TEST_F(ButtonTest, StatusNotificationReportsEveryChangeOfLook) {
    EButtonSprite* push = Add(ButtonTypePush);
    auto parsed = skintest::ParseElement(
        "<command><status_notification parameter='7'/><right_click/></command>");
    // From here each change of look notifies with the new state as code and 7 as parameter, apart
    // from the click itself: hovering gives 1,7 and leaving gives 0,7.
    push->LoadCommandElement(parsed.element, 0);
    Notifications();
    push->OnMouseMove(0, 2, 2);
    push->OnMouseLeave(0, 20, 2);
    EXPECT_EQ(Notifications(), (std::vector<std::string>{"1,7", "0,7"}));
    push->OnRButtonDown(0, 2, 2);
    push->OnRButtonUp(0, 2, 2);
    // The release focuses the button: it shows focus.
    const std::vector<std::string> notified = Notifications();
    // Stops the test before entry 1 is read from a list that is too short. Taking focus may add
    // further status entries, so only the first two and the closing right click, 0,2, are fixed.
    ASSERT_GE(notified.size(), 3u);
    EXPECT_EQ(notified.front(), "6,7");
    EXPECT_EQ(notified[1], "1,7");
    EXPECT_EQ(notified.back(), "0,2");
    EXPECT_EQ(push->GetShownStatus(), ButtonStateFocus);
}

TEST_F(ButtonTest, HeldPushButtonRepeatsAfterItsDelay) {
    // The expected clicks fit due times counted from the press, at the delay plus whole intervals.
    // For 500 and 100 these are 600 and 700, so the first ticks to reach them, 608 and 704, click.
    // Counting from the previous click would give 708 and miss 704. An interval of 0 or a delay of
    // -1 gives no repeats.
    const struct {
        std::int32_t delay, interval;
        std::vector<ULONGLONG> ticks; // after the press
        std::vector<ULONGLONG> clicks;
    } cases[] = {
        {500, 100, {16, 592, 608, 640, 696, 704, 720}, {608, 704}},
        {1000, 200, {1184, 1200, 1216, 1392, 1408}, {1200, 1408}},
        {500, 0, {600, 700, 800}, {}},
        {-1, 100, {600, 700, 800}, {}},
    };
    FakeClock clock(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        EButtonSprite* push = Add(ButtonTypePush, 20);
        push->SetPushRepeat(c.delay, c.interval);
        // Set back before the press, because the ticks of every case are measured from 1000.
        clock.now = 1000;
        push->OnLButtonDown(0, 22, 2);
        Notifications();
        std::vector<ULONGLONG> clicks;
        for (ULONGLONG tick : c.ticks) {
            clock.now = 1000 + tick;
            push->OnTimer(SpriteTimerId);
            if (!Notifications().empty())
                clicks.push_back(tick);
        }
        EXPECT_EQ(clicks, c.clicks);
        push->OnLButtonUp(0, 22, 2);
        // The release still gives its own click, even after repeats.
        EXPECT_EQ(Notifications(), std::vector<std::string>{"0,0"});
        parent->DeleteSprite(push);
    }
}

TEST_F(ButtonTest, ReflectionFallsBackToNormalAndThenDetaches) {
    skintest::RecordingManager manager;
    parent->SetFormResourceManager(&manager);
    manager.AddResource(u"pushed", skintest::MakeAnimation(2, 4, 4, 0));
    manager.AddResource(u"normal", skintest::MakeAnimation(3, 4, 4, 0));
    // Added before the command element is loaded, because the reflection finds its target by the
    // ID T and sets its animation at once.
    auto* target = new EAnimationSprite;
    parent->AddSpriteWithID(u"T", target);
    EButtonSprite* check = Add(ButtonTypeCheck);
    auto parsed = skintest::ParseElement(
        "<command><status_reflection target='T'><pushed image='pushed'/>"
        "<pushed_focus image='missing'/><normal image='normal'/></status_reflection></command>");
    check->LoadCommandElement(parsed.element, 0);
    auto resource = [&](const char16_t* name) {
        // The cast holds because the resources looked up here were both added as animations.
        // Comparing pointers shows that the target uses the manager's own object.
        return static_cast<DAVAnimation*>(manager.FindResource(name));
    };
    EXPECT_EQ(target->GetAnimation(), resource(u"normal"));
    check->OnMouseMove(0, 2, 2);
    EXPECT_EQ(target->GetAnimation(), resource(u"normal")); // focus falls to normal
    // The mouse is still over the button, so checking it selects pushed_focus. That image cannot
    // be found, and pushed is used before normal is considered.
    check->Check(true);
    EXPECT_EQ(target->GetAnimation(), resource(u"pushed")); // pushed_focus to pushed
    EButtonSprite* unnamed = Add(ButtonTypeCheck, 20);
    auto bare =
        skintest::ParseElement("<command><status_reflection target='T'><focus image='missing'/>"
                               "</status_reflection></command>");
    unnamed->LoadCommandElement(bare.element, 0);
    // This reflection names only an image that does not exist, so there is no normal to fall back
    // on and the target loses the picture it had.
    EXPECT_EQ(target->GetImageInfo(), nullptr);
    // The manager is local and ends with this test, while the parent lives until TearDown, so the
    // parent must let go of it here.
    parent->SetFormResourceManager(nullptr);
}

TEST_F(ButtonTest, ImageButtonKeepsItsCaptionAndHitsOnlyOpaquePixels) {
    EButtonSprite* image = Add(ButtonTypeImage);
    EXPECT_EQ(image->UpdateButtonText(u"new"), QOR_FAILURE);
    EXPECT_EQ(image->GetSpriteText().GetLength(), 0);
    EXPECT_EQ(Shown(image), 0);
    // Alpha 0x10 is faint but not zero, and it must still count as a miss for an image button;
    // pixel 2, 2 keeps full alpha and hits.
    SetImagePixel(image->GetStateImage(0), 1, 1, 0x10000000);
    EXPECT_FALSE(image->IsHitSprite(1, 1));
    EXPECT_TRUE(image->IsHitSprite(2, 2));
    EButtonSprite* check = Add(ButtonTypeCheck, 20);
    SetImagePixel(check->GetStateImage(0), 1, 1, 0);
    // At x 20 this is the button's pixel 1, 1, made fully transparent above. A check button goes
    // by its rectangle, 20 to 27, so the point hits and x 30 does not.
    EXPECT_TRUE(check->IsHitSprite(21, 1));
    EXPECT_FALSE(check->IsHitSprite(30, 1));
}

TEST_F(ButtonTest, StateImagesAreTheSkinImageWithTheCaptionDrawnAlone) {
    EButtonStyle style{};
    style.Type = ButtonTypePush;
    style.Width = style.Height = 8;
    // Only two states get an image; the others must borrow one of them, as the expected table
    // shows.
    style.Images[ButtonStateNormal] = images[0].get();
    style.Images[ButtonStatePushed] = images[2].get();
    for (ETextStyle& text : style.StateText) {
        // No text is given for any state, so the pixels compared below come from the skin image
        // alone.
        text.Text = nullptr;
        text.TextRect = RECT{0, 0, 7, 7};
    }
    EButtonSprite button;
    ASSERT_EQ(button.CreateButtonImages(style), QOR_SUCCESS);
    const int expected[ButtonStateCount] = {0, 0, 2, 2, 0, 2, 2};
    for (int i = 0; i < ButtonStateCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GetImagePixel(button.GetStateImage(i), 3, 3) >> 4 & 0xF,
                  std::uint32_t(expected[i]));
    }
}

} // namespace
