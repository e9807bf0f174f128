/*
 * Checks how a vertical scroll bar turns range and position into a thumb place and back, and how
 * the wheel, an arrow, the track and a dragged thumb move it. Mouse presses and timer ticks go to
 * the page that holds the bar, while the geometry and wheel cases call the bar directly. What the
 * bar reports ends up in one shared log. The tests take from it as they go, so leftovers from a
 * setup step have to be taken out before the step under test.
 */
#include "ControlTestSupport.h"
#include "image/DAVImageFormat.h"
#include "sprite/EScrollBarSprite.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using controltest::FakeClock;
using controltest::OwnedImage;
using controltest::Solid;

using spritetest::EventLog;
using spritetest::RecordingInterface;

// A vertical bar 10 wide and 240 long: arrows of 10 x 10 at both ends, a track of 220 and a
// thumb of 20, so the thumb travels 200 pixels from y 10.
class ScrollBarTest : public spritetest::SpriteTest {
protected:
    // The style holds bare pointers into the three images, so the fixture keeps those images alive
    // for as long as the bar exists. The page takes the bar over, and nothing here deletes the bar
    // itself.
    void SetUp() override {
        SpriteTest::SetUp();
        arrow = Solid(10, 10, 0xFF0000FF);
        column = Solid(10, 7, 0xFF00FF00);
        thumb = Solid(10, 20, 0xFFFF0000);
        EScrollBarStyle style{};
        style.Width = 10;
        style.Height = 240;
        for (EButtonStyle* button : {&style.UpButton, &style.DownButton}) {
            button->Type = ButtonTypePush;
            button->Width = button->Height = 10;
            button->Images[ButtonStateNormal] = arrow.get();
        }
        style.DownButtonY = 230;
        style.ThumbY = 10;
        style.TrackLength = 220;
        style.ColumnImages[0] = column.get();
        style.BarImages[0] = thumb.get();
        page = std::make_unique<RecordingInterface>("page", &log);
        page->CreateImage(ImageKindRGB, 64, 256, 32, 0);
        bar = new EScrollBarSprite;
        EXPECT_EQ(bar->CreateScrollBar(style), QOR_SUCCESS);
        bar->SetVisible(true);
        page->AddSpriteWithID(u"BAR", bar);
    }
    // The page goes first because the bar dies with it, and the bar's style still points at the
    // images released after it.
    void TearDown() override {
        page.reset();
        arrow.reset();
        column.reset();
        thumb.reset();
        SpriteTest::TearDown();
    }
    // Each string is a leading number and the position: 0 for the wheel, 1 for the down arrow, 3
    // for a track click, 4 during a drag and 5 at its end. Taking empties the log, so a second
    // call returns just what came since.
    std::vector<std::string> Notifications() { return controltest::TakeNotifications(log); }
    std::int32_t ThumbY() { return bar->GetThumb().GetPosition().y; }

    OwnedImage arrow, column, thumb;
    EventLog log;
    std::unique_ptr<RecordingInterface> page;
    EScrollBarSprite* bar = nullptr;
};

// Position 50 of 100 puts the thumb at 10 + 50 * 200 / 100 = 110. The way back rounds to the
// nearest: 101 pixels give 50.5, so 51, and 99 give 49.5, so 50. With a range of 2000000000 the
// product 150 * 2000000000 no longer fits 32 bits, so the arithmetic needs a wider type in both
// directions.
TEST_F(ScrollBarTest, ThumbAndPointsFollowTheRangeOverTheTravel) {
    ASSERT_EQ(bar->GetTravel(), 200);
    bar->SetScrollRangeValue(100);
    bar->SetScrollPosValue(50);
    EXPECT_EQ(ThumbY(), 10 + 100);
    const struct {
        std::int32_t range, distance, position;
    } cases[] = {{100, 101, 51}, {100, 99, 50}, {100, 0, 0}, {2000000000, 150, 1500000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        bar->SetScrollRangeValue(c.range);
        EXPECT_EQ(bar->PointToPos(0, 10 + c.distance), c.position);
    }
    bar->SetScrollPosValue(1500000000);
    EXPECT_EQ(ThumbY(), 10 + 150);
}

// A new bar has range 0, hence the disabled arrow before anything is set. While the range is 0 a
// position of 5 is held at 0, and it does not come back when the range grows again.
TEST_F(ScrollBarTest, RangeZeroDisablesTheArrowsAndResetsThePosition) {
    EXPECT_FALSE(bar->GetDownButton().IsEnabled());
    bar->SetScrollRangeValue(100);
    bar->SetScrollPosValue(70);
    EXPECT_TRUE(bar->GetDownButton().IsEnabled());
    bar->SetScrollRangeValue(0);
    EXPECT_FALSE(bar->GetUpButton().IsEnabled());
    EXPECT_EQ(bar->GetVertScrollPos(), 0);
    EXPECT_EQ(ThumbY(), 10);
    bar->SetScrollPosValue(5);
    EXPECT_EQ(bar->GetVertScrollPos(), 0);
    bar->SetScrollRangeValue(10);
    EXPECT_TRUE(bar->GetUpButton().IsEnabled());
    EXPECT_EQ(bar->GetVertScrollPos(), 0);
}

// A notch of 120 moves 32, so 60 goes to 28, and a half notch moves 16. A delta of 3 comes to 3 *
// 32 / 120, less than one, so nothing moves and nothing is reported. 0xFF88 has to be read as a
// signed 16-bit value.
TEST_F(ScrollBarTest, WheelStepsByLineStepPerNotchTowardsZeroForPositiveDeltas) {
    const struct {
        std::int32_t delta, position;
        std::vector<std::string> notified;
    } cases[] = {
        {120, 28, {"0,28"}},
        {60, 44, {"0,44"}},
        {3, 60, {}},
        {0xFF88, 92, {"0,92"}}, // -120 as the host passes it
    };
    bar->SetScrollRangeValue(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        bar->SetScrollPosValue(60);
        Notifications();
        EXPECT_TRUE(bar->OnMouseWheel(0, c.delta, 5, 100));
        EXPECT_EQ(bar->GetVertScrollPos(), c.position);
        EXPECT_EQ(Notifications(), c.notified);
    }
}

// Position 128 at the end is four steps of 32: the first click, the repeats at 1200 and 1408, and
// the last release, which steps even after repeats.
TEST_F(ScrollBarTest, ArrowsStepOnReleaseAndRepeatAfterTheirDelay) {
    FakeClock clock(5000);
    bar->SetScrollRangeValue(1000);
    page->OnLButtonDown(0, 5, 235);
    page->OnLButtonUp(0, 5, 235);
    EXPECT_EQ(Notifications(), std::vector<std::string>{"1,32"});
    page->OnLButtonDown(0, 5, 235);
    Notifications();
    std::vector<ULONGLONG> steps;
    // The ticks bracket both delays: nothing at 1184 but a step at 1200, then nothing 192 after
    // that step but another 208 after it.
    for (ULONGLONG tick : {1184, 1200, 1216, 1392, 1408}) {
        clock.now = 5000 + tick;
        page->OnTimer(SpriteTimerId);
        if (!Notifications().empty())
            steps.push_back(tick);
    }
    EXPECT_EQ(steps, (std::vector<ULONGLONG>{1200, 1408}));
    page->OnLButtonUp(0, 5, 235);
    EXPECT_EQ(Notifications(), std::vector<std::string>{"1,128"});
}

// Half the thumb and the track's start come off the point: 160 - 10 - 10 = 140 of 200 pixels gives
// 70. 228 gives 208, held at 200, and 12 gives -8, held at 0.
TEST_F(ScrollBarTest, TrackClickCentresTheThumbUnderThePoint) {
    bar->SetScrollRangeValue(100);
    const struct { std::int32_t y, position; } cases[] = {{160, 70}, {228, 100}, {12, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        // For y 12 the bar starts at 50, which puts the thumb at 110. At position 0 the thumb
        // would cover y 12 and the press would take hold of it instead of the track.
        bar->SetScrollPosValue(c.position == 0 ? 50 : 0);
        Notifications();
        page->OnLButtonDown(0, 5, c.y);
        page->OnLButtonUp(0, 5, c.y);
        EXPECT_EQ(bar->GetVertScrollPos(), c.position);
        EXPECT_EQ(Notifications(), std::vector<std::string>{"3," + std::to_string(c.position)});
    }
}

// The press at 15 lies on the thumb, and movement counts from there. 400 is past the end and gives
// 100; 500 gives 100 again, so no second report follows until the release.
TEST_F(ScrollBarTest, DraggedThumbNotifiesChangesAndTheEnd) {
    bar->SetScrollRangeValue(100);
    Notifications();
    page->OnLButtonDown(0, 5, 15);
    EXPECT_EQ(bar->GetThumbState(), ScrollThumbDragged);
    page->OnMouseMove(0, 5, 115); // 100 pixels down: half the range
    page->OnMouseMove(0, 5, 400);
    page->OnMouseMove(0, 5, 500);
    page->OnLButtonUp(0, 5, 500);
    EXPECT_EQ(Notifications(), (std::vector<std::string>{"4,50", "4,100", "5,100"}));
    EXPECT_EQ(bar->GetThumbState(), ScrollThumbNormal);
}

// Both setters write to one list, so a single entry proves that neither was called besides the
// expected one.
class ScrollTarget : public ESpriteInterface {
public:
    std::int32_t GetVertScrollRange() override { return 40; }
    std::int32_t GetVertScrollPos() override { return 7; }
    void SetVertScrollRange(std::int32_t range) override { calls.push_back(range); }
    void SetVertScrollPos(std::int32_t position) override { calls.push_back(position); }
    std::vector<std::int32_t> calls;
};

TEST_F(ScrollBarTest, LinkTakesTheTargetsValuesAndThenDrivesIt) {
    ScrollTarget target;
    bar->LinkTarget(&target);
    EXPECT_EQ(bar->GetVertScrollRange(), 40);
    EXPECT_EQ(bar->GetVertScrollPos(), 7);
    EXPECT_TRUE(target.calls.empty());
    bar->SetScrollPosValue(9);
    EXPECT_EQ(target.calls, std::vector<std::int32_t>{9});
    // The target is a local that dies before TearDown destroys the bar, so the link has to be cut
    // first.
    bar->LinkTarget(nullptr);
}

} // namespace
