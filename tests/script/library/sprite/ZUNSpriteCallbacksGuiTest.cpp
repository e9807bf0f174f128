// A script's callbacks on sprites in a script Window on an X screen (Xvfb when there is no
// display): clicks, wheel turns and keys reach the script's mouse and key interfaces on the
// window thread, what they paint shows on screen, a hit-test procedure lets clicks through, a
// timer procedure runs on every tick before the sprite's activation step, and a failing
// callback reports once a call on the standard output.
#include "../resource/ResourceTestSupport.h"
#include "../window/WindowTestSupport.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "sprite/HostWindowSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace resourcetest {
namespace {

// The script repeats these colours in decimal, so change both together: 12623904 is 0xC0A020,
// 2154720 is 0x20E0E0, 14688288 is 0xE02020 and 2146336 is 0x20C020.
constexpr std::uint32_t kRootBack = 0x303030, kBack = 0x204080, kFront = 0xC0A020,
                        kBackClicked = 0x20E0E0, kFrontClicked = 0xE02020, kKeyed = 0x20C020;
constexpr int kWidth = 160, kHeight = 100;
// Both rectangles are inclusive, and the front one lies wholly within the back one. A click at 40,
// 30 is therefore over both sprites, while 90, 70 is over the back one alone.
constexpr RECT kBackAt{10, 10, 129, 89}, kFrontAt{30, 20, 69, 49};

// The last lines leave whole at the back sprite's size, so one rectangle serves the fills of both
// sprites and the front one, being smaller, clips it. Tick moves its sprite to 30, 20, where the
// front sprite already stands. RightDown counts before it throws, so failed calls are counted too.
const char16_t* const kProgram = uR"(Rect whole
Class SpriteMouseInterface
Public
Integer colour
Prototype Integer Move(Sprite& s, Integer x, Integer y)
Prototype Integer Leave(Sprite& s)
Prototype Integer Wheel(Sprite& s, Integer notches, Integer x, Integer y)
Prototype Integer LeftDown(Sprite& s, Integer x, Integer y)
Prototype Integer LeftUp(Sprite& s, Integer x, Integer y)
Prototype Integer LeftDouble(Sprite& s, Integer x, Integer y)
Prototype Integer RightDown(Sprite& s, Integer x, Integer y)
Prototype Integer RightUp(Sprite& s, Integer x, Integer y)
Prototype Integer RightDouble(Sprite& s, Integer x, Integer y)
EndClass
Function Integer SpriteMouseInterface::Move(Sprite& s, Integer x, Integer y)
 Return 0
EndFunc
Function Integer SpriteMouseInterface::Leave(Sprite& s)
 Return 0
EndFunc
Function Integer SpriteMouseInterface::Wheel(Sprite& s, Integer notches, Integer x, Integer y)
 wheels := wheels + 1
 lastNotches := notches
 Return 1
EndFunc
Function Integer SpriteMouseInterface::LeftDown(Sprite& s, Integer x, Integer y)
 downs := downs + 1
 downX := x
 downY := y
 s.FillRect(whole, colour)
 Return 1
EndFunc
Function Integer SpriteMouseInterface::LeftUp(Sprite& s, Integer x, Integer y)
 ups := ups + 1
 Return 1
EndFunc
Function Integer SpriteMouseInterface::LeftDouble(Sprite& s, Integer x, Integer y)
 Return 0
EndFunc
Function Integer SpriteMouseInterface::RightDown(Sprite& s, Integer x, Integer y)
 rights := rights + 1
 Throw("broken")
 Return 1
EndFunc
Function Integer SpriteMouseInterface::RightUp(Sprite& s, Integer x, Integer y)
 Return 0
EndFunc
Function Integer SpriteMouseInterface::RightDouble(Sprite& s, Integer x, Integer y)
 Return 0
EndFunc
Class SpriteHitTestProcedure
Public
Integer answer
Prototype Integer Hit(Sprite& s, Integer x, Integer y)
EndClass
Function Integer SpriteHitTestProcedure::Hit(Sprite& s, Integer x, Integer y)
 asked := asked + 1
 Return answer
EndFunc
Class SpriteKeyInterface
Public
Prototype Integer KeyDown(Sprite& s, Integer key)
Prototype Integer KeyUp(Sprite& s, Integer key)
EndClass
Function Integer SpriteKeyInterface::KeyDown(Sprite& s, Integer key)
 keyDowns := keyDowns + 1
 downKey := key
 s.FillRect(whole, 2146336)
 Return 1
EndFunc
Function Integer SpriteKeyInterface::KeyUp(Sprite& s, Integer key)
 keyUps := keyUps + 1
 upKey := key
 Return 1
EndFunc
Class SpriteTimerProcedure
Public
Prototype Integer Tick(Sprite& s, Integer elapsed)
EndClass
Function Integer SpriteTimerProcedure::Tick(Sprite& s, Integer elapsed)
 ticks := ticks + 1
 s.MovePosition(30, 20)
 Return 0
EndFunc
Window root
Sprite back
Sprite front
SpriteMouseInterface backMouse
SpriteMouseInterface frontMouse
SpriteHitTestProcedure through
SpriteKeyInterface keys
SpriteTimerProcedure timer
backMouse.colour := 2154720
frontMouse.colour := 14688288
root.InitWindowPosition(140, 100)
opened = root.CreateDisplay("callbacks", 0, 160, 100)
root.SetBackColor(3158064, 1)
root.UpdateRect()
back.CreateSprite(0, 120, 80)
whole.right := 119
whole.bottom := 79
back.FillRect(whole, 2113664)
back.MovePosition(10, 10)
back.SetVisible(1)
root.AddSprite(1, back)
front.CreateSprite(0, 40, 30)
whole.right := 39
whole.bottom := 29
front.FillRect(whole, 12623904)
front.MovePosition(30, 20)
front.SetVisible(1)
root.AddSprite(0, front)
whole.right := 119
whole.bottom := 79
)";

// The screen as colour rectangles painted in order over a background.
std::vector<std::uint32_t> Picture(std::initializer_list<std::pair<RECT, std::uint32_t>> fills) {
    // Later rectangles cover earlier ones, so callers list the sprites from back to front.
    std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight, kRootBack);
    for (const auto& [r, colour] : fills)
        for (std::int32_t y = r.top; y <= r.bottom; ++y)
            for (std::int32_t x = r.left; x <= r.right; ++x)
                pixels[std::size_t(y) * kWidth + std::size_t(x)] = colour;
    return pixels;
}

class SpriteCallbacksGui : public ResourceTest {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        ResourceTest::SetUp();
        // Runs only once the base fixture is ready. A fatal failure inside Start marks the test as
        // failed, and gtest then skips its body.
        Start();
    }
    // Runs the program (a program run before goes first) and takes its window and sprites.
    void Start() {
        // The listed names are the globals the callbacks write and the tests read. A counter that
        // a callback uses must be in this list as well as in the script.
        ASSERT_EQ(Run(kProgram, {u"opened", u"wheels", u"lastNotches", u"downs", u"downX",
                                 u"downY", u"ups", u"asked", u"keyDowns", u"downKey", u"keyUps",
                                 u"upKey", u"ticks", u"rights"}),
                  "");
        ASSERT_EQ(Integer(u"opened"), 0);
        root = DynamicCastToWindow(ZUNReference::Follow(Global(u"root")));
        ASSERT_NE(root, nullptr);
        handle = windowtest::HandleOf(*root);
        ASSERT_NE(handle, nullptr);
        // Looked up anew on each start, because a second run of the program replaces the sprites
        // and the earlier pointers no longer hold.
        back = Sprite(u"back");
        front = Sprite(u"front");
        ASSERT_NE(back, nullptr);
        ASSERT_NE(front, nullptr);
        ASSERT_EQ(Set(*back, ZUNSpriteCallback::mouse, u"backMouse"), 0);
        ASSERT_EQ(Set(*front, ZUNSpriteCallback::mouse, u"frontMouse"), 0);
        SetForegroundWindow(handle);
        // Gives the window time to come to the foreground before a test sends real mouse or
        // keyboard input.
        kmwtest::PumpMessages(200);
    }
    // No callback outlives the program the window thread would call into.
    void TearDown() override {
        // Clears each slot, whichever ones the test filled. The pointers are null if setup was
        // skipped or failed before finding the sprites, hence the check in the loop condition.
        for (ZUNSprite* sprite : {back, front})
            for (unsigned slot = 0; sprite && slot < ZUN_SPRITE_CALLBACK_COUNT; ++slot)
                sprite->SetCallback(ZUNSpriteCallback(slot), nullptr, context.get());
        ResourceTest::TearDown();
    }
    // The window thread writes the globals in its callbacks, under the window's lock.
    std::int64_t Integer(const std::u16string& name) {
        // This method hides the base class's Integer, so reads made through this fixture take the
        // lock. It is held for the one read only, which lets the window thread run its callbacks
        // between polls.
        const zunsprite::FullWindowLock lock;
        return ResourceTest::Integer(name);
    }
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
    int Set(ZUNSprite& sprite, ZUNSpriteCallback slot, const std::u16string& object) {
        return sprite.SetCallback(slot, ZUNReference::Follow(Global(object)), context.get());
    }
    std::vector<std::uint32_t> Screen(const std::vector<std::uint32_t>& expected) {
        std::vector<std::uint32_t> screen =
            spritetest::SettledScreen(handle, kWidth, kHeight, expected);
        // Rejects a blank capture before the caller compares pixels, and the screen is returned so
        // that the caller's message can say what was expected.
        EXPECT_GT(std::set<std::uint32_t>(screen.begin(), screen.end()).size(), 1u);
        return screen;
    }
    // A global the window thread writes, once it has (or a second went).
    std::int64_t Settled(const char16_t* name, std::int64_t expected) {
        // Pumps between reads without holding the lock. On a timeout it returns the value as it
        // stands, so the caller's expectation shows how far the count got.
        for (int tries = 0; tries < 50 && Integer(name) != expected; ++tries)
            kmwtest::PumpMessages(20);
        return Integer(name);
    }
    void Wheel(std::int16_t delta, POINT client) {
        // WM_MOUSEWHEEL carries screen coordinates, unlike the button messages, so the client
        // point has to be converted first.
        ClientToScreen(handle, &client);
        // The delta goes into the high word. Passing it through an unsigned 16-bit type first
        // keeps a negative turn from spreading its sign into the upper bits: -240 becomes 0xFF10.
        PostMessage(handle, WM_MOUSEWHEEL, WPARAM(std::uint16_t(delta)) << 16,
                    MAKELPARAM(WORD(client.x), WORD(client.y)));
        kmwtest::PumpMessages(100);
    }

    ZUNWindow* root = nullptr;
    HWND handle = nullptr;
    ZUNSprite* back = nullptr;
    ZUNSprite* front = nullptr;
};

TEST_F(SpriteCallbacksGui, AClickReachesTheSpriteUnderItUnlessItsHitTestSaysNo) {
    const std::vector<std::uint32_t> start = Picture({{kBackAt, kBack}, {kFrontAt, kFront}});
    ASSERT_EQ(Screen(start), start);

    spritetest::ClickAt(handle, POINT{40, 30});
    EXPECT_EQ(Settled(u"downs", 1), 1);
    EXPECT_EQ(Integer(u"downX"), 40) << "the point in the window's image";
    EXPECT_EQ(Integer(u"downY"), 30);
    EXPECT_EQ(Integer(u"ups"), 1);
    const std::vector<std::uint32_t> frontClicked =
        Picture({{kBackAt, kBack}, {kFrontAt, kFrontClicked}});
    EXPECT_EQ(Screen(frontClicked), frontClicked) << "the front sprite's callback painted it";

    // Answering no, the front sprite lets the click through to the one behind it.
    ZUNObject* through = ZUNReference::Follow(Global(u"through"));
    ASSERT_NE(through, nullptr);
    // The hit-test object's answer is not assigned in the script, and the procedure returns it
    // unchanged; the test relies on that reading as no.
    ASSERT_EQ(front->SetCallback(ZUNSpriteCallback::hitTest, through, context.get()), 0);
    spritetest::ClickAt(handle, POINT{40, 30});
    // Both mouse objects add to the same counter, so downs = 2 does not tell which sprite was hit.
    // The colour does: each object fills with its own, and only the back sprite may have changed.
    EXPECT_EQ(Settled(u"downs", 2), 2);
    EXPECT_GE(Integer(u"asked"), 1) << "the hit-test procedure was asked";
    const std::vector<std::uint32_t> backClicked =
        Picture({{kBackAt, kBackClicked}, {kFrontAt, kFrontClicked}});
    EXPECT_EQ(Screen(backClicked), backClicked) << "the click reached the sprite behind";
}

TEST_F(SpriteCallbacksGui, WheelTurnsArriveInWholeNotches) {
    // One notch is a delta of 120, so -240 is two notches back. Half a notch, 60, still calls the
    // interface, with 0 notches.
    const struct {
        std::int16_t delta;
        std::int64_t notches;
    } cases[] = {{120, 1}, {-240, -2}, {60, 0}};
    std::int64_t calls = 0;
    for (const auto& c : cases) {
        Wheel(c.delta, POINT{90, 70});
        // The expected count rises for each case, the zero-notch one included, so a dropped call
        // would show here before lastNotches is read.
        EXPECT_EQ(Settled(u"wheels", ++calls), calls) << c.delta;
        EXPECT_EQ(Integer(u"lastNotches"), c.notches) << c.delta;
    }
}

TEST_F(SpriteCallbacksGui, OnlyKeyDownAndKeyUpReachTheKeyInterface) {
    ASSERT_EQ(Set(*front, ZUNSpriteCallback::key, u"keys"), 0);
    // The window's thread uses the focus as well, so it is changed under the window's lock. The
    // key events go to the front sprite only because it has the focus.
    root->LockWindow(INFINITE);
    root->SetFocus(front);
    root->UnlockWindow();
    // 'A' also makes a character message, which stays with the engine.
    keybd_event('A', 0, 0, 0);
    kmwtest::PumpMessages(50);
    keybd_event('A', 0, KEYEVENTF_KEYUP, 0);
    // Waits for the release, the last event sent; by then a second KeyDown call caused by the
    // character message would already have been counted.
    EXPECT_EQ(Settled(u"keyUps", 1), 1);
    EXPECT_EQ(Integer(u"keyDowns"), 1);
    EXPECT_EQ(Integer(u"downKey"), 'A');
    EXPECT_EQ(Integer(u"upKey"), 'A');
    const std::vector<std::uint32_t> keyed = Picture({{kBackAt, kBack}, {kFrontAt, kKeyed}});
    EXPECT_EQ(Screen(keyed), keyed);
}

// The procedure puts the sprite back where it stands on every tick, and a running move holds
// it elsewhere: the move shows, so the procedure ran before the activation step.
TEST_F(SpriteCallbacksGui, TheTimerProcedureRunsOnEveryTickBeforeTheActivationStep) {
    ASSERT_EQ(Set(*front, ZUNSpriteCallback::timer, u"timer"), 0);
    const std::int64_t before = Integer(u"ticks");
    kmwtest::PumpMessages(300);
    EXPECT_GT(Integer(u"ticks"), before + 3) << "ticks come while nothing animates";
    // Four equal control points hold the sprite at 100, 60 for the whole run, so the expected
    // picture does not depend on when the screen is read.
    const std::vector<Y3DFloatVector> still(4, Y3DFloatVector{100.0f, 60.0f, 0.0f});
    const std::uint32_t segment = 1000;
    // Setting the curve and starting the run under one lock keeps a timer tick from falling
    // between the two.
    root->LockWindow(INFINITE);
    EXPECT_EQ(front->SetMoveCurve(&still, nullptr, nullptr), 0);
    // Mode 1 repeats the 1000 ms segment, so the move is still in force however long the screen
    // takes to settle.
    EXPECT_EQ(front->StartActivation(&segment, 1, nullptr, 1), 0);
    root->UnlockWindow();
    // The 40 by 30 sprite at 100, 60, with inclusive edges. Had the timer procedure run after the
    // activation step, its MovePosition would have won and the sprite would be seen at 30, 20.
    const RECT moved{100, 60, 139, 89};
    const std::vector<std::uint32_t> expected = Picture({{kBackAt, kBack}, {moved, kFront}});
    const std::vector<std::uint32_t> screen = Screen(expected);
    EXPECT_EQ(screen, expected);
}

// A program goes with its callbacks still set while its window's thread ticks them: nothing
// is left for the thread to call, round after round, and the last program's window paints.
TEST_F(SpriteCallbacksGui, AProgramTornDownWhileItsCallbacksTickLeavesNothingToCall) {
    for (int round = 0; round < 12; ++round) {
        ASSERT_EQ(Set(*front, ZUNSpriteCallback::timer, u"timer"), 0);
        ASSERT_EQ(Set(*back, ZUNSpriteCallback::timer, u"timer"), 0);
        ASSERT_EQ(Set(*back, ZUNSpriteCallback::hitTest, u"through"), 0);
        const std::int64_t before = Integer(u"ticks");
        // Waits for at least one tick in each round, so the program is replaced while its
        // callbacks are really being called and not before they began.
        for (int tries = 0; tries < 50 && Integer(u"ticks") == before; ++tries)
            kmwtest::PumpMessages(10);
        ASSERT_GT(Integer(u"ticks"), before) << "round " << round;
        // Running the program again destroys the old sprites. Clearing the pointers first means
        // that, if Start fails before finding the new ones, TearDown skips them instead of calling
        // into objects that are gone.
        back = front = nullptr;
        Start();
        // An ASSERT inside Start returns only from Start, so the loop has to check for the failure
        // itself.
        if (HasFatalFailure())
            return;
    }
    // The back sprite's timer had been moving it to 30, 20, but the last Start made new sprites
    // with only their mouse interfaces set, so both stand at their first positions.
    const std::vector<std::uint32_t> expected = Picture({{kBackAt, kBack}, {kFrontAt, kFront}});
    EXPECT_EQ(Screen(expected), expected);
}

// The context that opened the window ends before any callback ran: the window's own context
// still runs them in the program, which stays.
TEST_F(SpriteCallbacksGui, CallbacksRunAfterTheContextThatOpenedTheWindowEnded) {
    // From here on context.get() is null, in TearDown too. The callback below is installed with a
    // null context, which leaves the window's own to run it.
    context.reset();
    ZUNObject* timer = ZUNReference::Follow(Global(u"timer"));
    ASSERT_EQ(front->SetCallback(ZUNSpriteCallback::timer, timer, nullptr), 0);
    const std::int64_t before = Integer(u"ticks");
    for (int tries = 0; tries < 50 && Integer(u"ticks") == before; ++tries)
        kmwtest::PumpMessages(10);
    EXPECT_GT(Integer(u"ticks"), before);
    const std::vector<std::uint32_t> expected = Picture({{kBackAt, kBack}, {kFrontAt, kFront}});
    EXPECT_EQ(Screen(expected), expected);
}

TEST_F(SpriteCallbacksGui, AFailingCallbackReportsOnceACallAndLeavesTheEventUnhandled) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i) {
        POINT at{90, 70};
        ClientToScreen(handle, &at);
        // mouse_event without a move flag presses the button wherever the pointer is, so the
        // pointer is first placed over the back sprite, clear of the front one.
        SetCursorPos(at.x, at.y);
        kmwtest::PumpMessages(100);
        mouse_event(MOUSEEVENTF_RIGHTDOWN, 0, 0, 0, 0);
        kmwtest::PumpMessages(100);
        mouse_event(MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0);
        kmwtest::PumpMessages(150);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string prefix = "苓鞠実行時例外エラー：\r\n";
    std::size_t count = 0;
    // Counts the reports by their opening line, going on one byte after each match.
    for (std::size_t at = out.find(prefix); at != std::string::npos;
         at = out.find(prefix, at + 1))
        ++count;
    EXPECT_GE(Integer(u"rights"), 2);
    // The number of calls is read from the script and not assumed to be two, so the rule tested is
    // one report for each call.
    EXPECT_EQ(std::int64_t(count), Integer(u"rights")) << out;
    const std::vector<std::uint32_t> start = Picture({{kBackAt, kBack}, {kFrontAt, kFront}});
    EXPECT_EQ(Screen(start), start) << "the window goes on drawing";
}

// Outside a script window's tree nothing is called: the pixels answer.
TEST_F(SpriteCallbacksGui, ASpriteOutsideAnyWindowAnswersHitTestsByPixels) {
    // This sprite is never added to a window, which is the condition under test; the procedure is
    // installed successfully all the same.
    ZUNSprite lone;
    DAVImageInfo* image = lone.CreateImage(0, 10, 10, 32, 0);
    ASSERT_NE(image, nullptr);
    // Fills the 10 by 10 image with opaque black, so that 5, 5 is a hit by its pixel, while 50, 50
    // lies outside the image.
    FillImageBuffer(image, 0xFF000000);
    lone.SetVisible(true);
    ZUNObject* through = ZUNReference::Follow(Global(u"through"));
    ASSERT_EQ(lone.SetCallback(ZUNSpriteCallback::hitTest, through, context.get()), 0);
    EXPECT_TRUE(lone.IsHitSprite(5, 5)) << "its own pixel, though the procedure says no";
    EXPECT_FALSE(lone.IsHitSprite(50, 50));
    EXPECT_EQ(Integer(u"asked"), 0);
    // TearDown clears only the back and front sprites, so this local one has to drop its reference
    // to the script's object itself.
    lone.SetCallback(ZUNSpriteCallback::hitTest, nullptr, context.get());
}

} // namespace
} // namespace resourcetest
