// A page of skinned controls from the fixture skin in a window host on an X screen (Xvfb
// when there is no display): real clicks, keys, drags and wheel turns, the look read back
// from the screen and the notifications from the host's command queue.
#include "HostWindowSupport.h"
#include "SkinTestSupport.h"
#include "display/EWindow.h"
#include "sprite/EButtonSprite.h"
#include "sprite/EScrollBarSprite.h"
#include "sprite/EWindowSpriteInterface.h"
#include "support/MemoryCanvas.h"

#include <fstream>
#include <sstream>

namespace {

// Loads a skin archive built in memory from a fixture description and solid pictures, creates its
// page in a window host and drives it with real pointer and key events. A test sends input through
// PointAt, Mouse and Key, which pump messages so that the controls can react. It then checks the
// screen colour with ShownAt, the control's own state, and the notifications drained by Commands.
// As the pictures are solid and differ in colour, one screen pixel is enough to tell which picture
// is showing.
constexpr POINT kWindowAt{140, 110};
constexpr std::int32_t kPageWidth = 120, kPageHeight = 100;
constexpr std::uint32_t kArrow = 0x404040, kTrack = 0x808080, kThumb = 0xE0E020;

// Each state of the check button shows its own colour.
constexpr std::uint32_t StateColour(int state) {
    // Steps the red byte by 0x20: state 0 is 0x108040, state 1 is 0x308040, state 6 is 0xD08040.
    // An index above 7 would carry out of the 24 colour bits and no longer match a screen pixel.
    return 0x108040u + std::uint32_t(state) * 0x200000u;
}

std::string SolidPicture(std::int32_t width, std::int32_t height, std::uint32_t colour) {
    DAVImage image;
    // The colour constants carry no alpha so that they compare directly with screen pixels; the
    // opaque alpha is added here.
    FillImageBuffer(image.CreateImage(ImageFlagAlpha | ImageKindRGB, width, height, 32, 0),
                    0xFF000000 | colour);
    return skintest::SavedImage(image);
}

std::string FixtureArchive() {
    std::ifstream in(kmwtest::TestDataPath("skin", "controls.inf"), std::ios::binary);
    std::ostringstream description;
    description << in.rdbuf();
    skintest::ArchiveFiles files{{"system.inf", description.str()},
                                 {"arrow.hko", SolidPicture(12, 12, kArrow)},
                                 {"track.hko", SolidPicture(12, 8, kTrack)},
                                 {"thumb.hko", SolidPicture(12, 20, kThumb)}};
    // One picture per button state, named by its index, state0.hko onwards.
    for (int state = 0; state < ButtonStateCount; ++state)
        files.push_back(
            {"state" + std::to_string(state) + ".hko", SolidPicture(24, 16, StateColour(state))});
    return skintest::MakeArchive(files);
}

struct Command {
    std::u16string id;
    int code, parameter;
    bool operator==(const Command&) const = default;
};
// Lets a failed comparison print the command readably. Each id character is narrowed to a char,
// which suits the plain ASCII ids used here.
std::ostream& operator<<(std::ostream& out, const Command& c) {
    return out << std::string(c.id.begin(), c.id.end()) << " " << c.code << "," << c.parameter;
}

class SkinnedControlsGui : public spritetest::SpriteTest {
protected:
    // A skip or failed ASSERT returns from here and the test body is not run, but TearDown still
    // is, so it must cope with members that were not yet made.
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        SpriteTest::SetUp();
        manager = std::make_unique<skintest::RecordingManager>();
        ASSERT_EQ(skintest::LoadSkin(*manager, FixtureArchive()), QOR_SUCCESS);
        EDescription* page = manager->FindPage(u"main");
        ASSERT_NE(page, nullptr);
        host = std::make_unique<EWindowSpriteInterface>();
        ASSERT_EQ(manager->CreatePageBase(host.get(), page), QOR_SUCCESS);
        ASSERT_EQ(manager->CreateObjects(host.get(), page), QOR_SUCCESS);
        // Catches problems that the manager reported although the calls above returned success.
        ASSERT_TRUE(manager->messages.empty());
        // The casts are unchecked, so the fixture must give these ids to a button and a scroll
        // bar. A missing sprite stays null through the cast and is caught below.
        check = static_cast<EButtonSprite*>(host->FindSpriteByID(u"CHECK", false));
        bar = static_cast<EScrollBarSprite*>(host->FindSpriteByID(u"BAR", false));
        ASSERT_NE(check, nullptr);
        ASSERT_NE(bar, nullptr);
        host->EnableCommandQueue(true);
        window = spritetest::ShowHostWindow(host.get(), kWindowAt, kPageWidth, kPageHeight);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // The window goes first because it was made on a raw pointer to the host; the host and
        // then the manager follow. Pumping afterwards handles messages still waiting before the
        // base fixture is torn down.
        if (window && window->GetWindowHandle())
            window->DestroyWindow();
        window.reset();
        host.reset();
        manager.reset();
        kmwtest::PumpMessages(20);
        SpriteTest::TearDown();
    }

    // The colour the screen shows at a point of the page once it is `expected` (or after
    // two seconds).
    std::uint32_t ShownAt(POINT page, std::uint32_t expected) {
        POINT at = page;
        ClientToScreen(window->GetWindowHandle(), &at);
        std::uint32_t shown = 0;
        // Reads before it waits, so a colour already there costs no time; otherwise 100 tries of
        // 20 ms make up the two seconds. The last colour read is returned, so a failure prints
        // what was really on the screen.
        for (int tries = 0; tries < 100; ++tries) {
            shown = kmwtest::ReadScreen(at.x, at.y, 1, 1).at(0);
            if (shown == expected)
                break;
            kmwtest::PumpMessages(20);
        }
        return shown;
    }
    void PointAt(POINT page) {
        ClientToScreen(window->GetWindowHandle(), &page);
        SetCursorPos(page.x, page.y);
        kmwtest::PumpMessages(100);
    }
    // Carries no movement and acts wherever PointAt last left the cursor. The data is the wheel
    // amount for wheel turns.
    void Mouse(DWORD flags, DWORD data = 0) {
        mouse_event(flags, 0, 0, data, 0);
        kmwtest::PumpMessages(150);
    }
    void Key(BYTE key) {
        keybd_event(key, 0, 0, 0);
        kmwtest::PumpMessages(100);
        keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
        kmwtest::PumpMessages(100);
    }
    // Every command queued so far, oldest first.
    std::vector<Command> Commands() {
        std::vector<Command> out;
        EWndSpriteCmd command;
        // Reading takes the commands off the queue, so the next call reports just what came since.
        // A null id buffer becomes an empty string, since a string cannot be built from null.
        while (host->GetCommand(&command, 0, true) == 0)
            out.push_back(Command{command.ID.GetBuffer() ? command.ID.GetBuffer() : u"",
                                  command.Notification, command.Parameter});
        return out;
    }
    // The middle of the thumb, in page pixels.
    POINT ThumbCentre() {
        RECT thumb;
        bar->GetThumb().GetRectangle(&thumb);
        const POINT place = bar->GetPosition();
        // The thumb's rectangle is relative to the bar, so the bar's place on the page is added.
        return POINT{place.x + (thumb.left + thumb.right) / 2,
                     place.y + (thumb.top + thumb.bottom) / 2};
    }

    std::unique_ptr<skintest::RecordingManager> manager;
    std::unique_ptr<EWindowSpriteInterface> host;
    std::unique_ptr<EWindow> window;
    EButtonSprite* check = nullptr;
    EScrollBarSprite* bar = nullptr;
};

constexpr POINT kOnCheck{20, 16};

TEST_F(SkinnedControlsGui, AClickedCheckButtonShowsPushedFocusAndQueuesItsClick) {
    EXPECT_EQ(ShownAt(kOnCheck, StateColour(ButtonStateNormal)), StateColour(ButtonStateNormal));
    PointAt(kOnCheck);
    EXPECT_EQ(ShownAt(kOnCheck, StateColour(ButtonStateFocus)), StateColour(ButtonStateFocus));
    Mouse(MOUSEEVENTF_LEFTDOWN);
    EXPECT_EQ(ShownAt(kOnCheck, StateColour(ButtonStateActivePushed)),
              StateColour(ButtonStateActivePushed));
    Mouse(MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(ShownAt(kOnCheck, StateColour(ButtonStatePushedFocus)),
              StateColour(ButtonStatePushedFocus));
    EXPECT_TRUE(check->IsChecked());
    EXPECT_EQ(Commands(), (std::vector<Command>{{u"CHECK", 0, 0}}));
    // Off the button: a picture 24 wide that covers x = 20 ends at 43 at the latest. The check
    // stays and the focus look goes.
    PointAt(POINT{50, 90});
    EXPECT_EQ(ShownAt(kOnCheck, StateColour(ButtonStatePushed)), StateColour(ButtonStatePushed));
}

TEST_F(SkinnedControlsGui, TabAndSpaceToggleTheCheckButton) {
    Key(VK_TAB);
    // Waits up to two seconds for the focus to arrive, because the space presses below depend on
    // it.
    kmwtest::PumpMessages(2000, [&] { return host->GetFocusSprite() == check; });
    ASSERT_EQ(host->GetFocusSprite(), check);
    EXPECT_EQ(ShownAt(kOnCheck, StateColour(ButtonStateFocus)), StateColour(ButtonStateFocus));
    // Both the checking and the unchecking press must queue the same single command.
    const struct {
        const char* step;
        int shown;
        bool checked;
    } presses[] = {{"first space", ButtonStatePushedFocus, true},
                   {"second space", ButtonStateFocus, false}};
    for (const auto& p : presses) {
        SCOPED_TRACE(p.step);
        Key(VK_SPACE);
        EXPECT_EQ(ShownAt(kOnCheck, StateColour(p.shown)), StateColour(p.shown));
        EXPECT_EQ(check->IsChecked(), p.checked);
        EXPECT_EQ(Commands(), (std::vector<Command>{{u"CHECK", 0, 0}}));
    }
}

TEST_F(SkinnedControlsGui, ADraggedThumbMovesOnScreenAndQueuesDragsThenTheEnd) {
    const POINT start = ThumbCentre();
    EXPECT_EQ(ShownAt(start, kThumb), kThumb);
    PointAt(start);
    Mouse(MOUSEEVENTF_LEFTDOWN);
    // The button stays down while each step arrives as a move of its own, measured from the start
    // point, 40 pixels in all.
    for (int step = 1; step <= 4; ++step)
        PointAt(POINT{start.x, start.y + 10 * step});
    Mouse(MOUSEEVENTF_LEFTUP);
    // 40 pixels of the thumb's travel, to the nearest position.
    const std::int32_t travel = bar->GetTravel();
    // Doubling, adding one and halving rounds to the nearest whole position. If the travel were
    // 60, 8000 / 60 = 133 and 134 / 2 = 67, for an exact 66.7.
    const std::int32_t position = (2 * 40 * 100 / travel + 1) / 2;
    EXPECT_EQ(bar->GetVertScrollPos(), position);
    const std::vector<Command> commands = Commands();
    // At least one drag and the end are needed; this also makes back() below valid.
    ASSERT_GE(commands.size(), 2u);
    for (std::size_t i = 0; i + 1 < commands.size(); ++i)
        EXPECT_EQ(commands[i].code, 4) << commands[i];
    EXPECT_EQ(commands.back(), (Command{u"BAR", 5, position}));
    const POINT moved = ThumbCentre();
    // The thumb sits where the rounded position puts it, which may differ slightly from the
    // pointer: 67 on a travel of 60 gives 40 pixels.
    EXPECT_EQ(moved.y, start.y + position * travel / 100);
    EXPECT_EQ(ShownAt(moved, kThumb), kThumb);
    // The thumb is 20 high and reaches about 10 pixels either side of its centre, so after moving
    // some 40 it has uncovered the start point.
    EXPECT_EQ(ShownAt(start, kTrack), kTrack);
}

TEST_F(SkinnedControlsGui, TheWheelStepsTheBarAndMovesItsThumb) {
    PointAt(POINT{86, 60});
    // A negative amount turns the wheel towards the user, which scrolls down; it passes through
    // the unsigned parameter as its two's complement.
    Mouse(MOUSEEVENTF_WHEEL, DWORD(-WHEEL_DELTA));
    // The command carries the position after the step, the same 32 the bar reports.
    EXPECT_EQ(Commands(), (std::vector<Command>{{u"BAR", 0, 32}}));
    EXPECT_EQ(bar->GetVertScrollPos(), 32);
    EXPECT_EQ(ShownAt(ThumbCentre(), kThumb), kThumb);
}

} // namespace
