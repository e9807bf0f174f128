// A mouse interface a script installs on its sprite with SetMouseInterface, in a script
// Window on an X screen (Xvfb when there is no display): a real click reaches it and what it
// paints shows; once the script clears it, clicks no longer call it.
#include "../resource/ResourceTestSupport.h"
#include "../window/WindowTestSupport.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/HostWindowSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace resourcetest {
namespace {

// The script paints with the same colours in decimal, so both places must change together: 3158064
// is 0x303030, 2113664 is 0x204080 and 14688288 is 0xE02020.
constexpr std::uint32_t kRootBack = 0x303030, kPlain = 0x204080, kClicked = 0xE02020;
constexpr int kWidth = 100, kHeight = 60;
// Right and bottom are inclusive: 20 to 59 is 40 pixels and 15 to 44 is 30, matching the script's
// CreateSprite and MovePosition calls.
constexpr RECT kSpriteAt{20, 15, 59, 44};

// The counters such as downs and downX are not declared in the script; the test names them in its
// call to Run. LeftDown fills with the global rectangle whole, so that must still cover the sprite
// when the click arrives.
const char16_t* const kProgram = uR"(Rect whole
Class SpriteMouseInterface
Public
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
 Return 0
EndFunc
Function Integer SpriteMouseInterface::LeftDown(Sprite& s, Integer x, Integer y)
 downs := downs + 1
 downX := x
 downY := y
 s.FillRect(whole, 14688288)
 Return 1
EndFunc
Function Integer SpriteMouseInterface::LeftUp(Sprite& s, Integer x, Integer y)
 Return 1
EndFunc
Function Integer SpriteMouseInterface::LeftDouble(Sprite& s, Integer x, Integer y)
 Return 0
EndFunc
Function Integer SpriteMouseInterface::RightDown(Sprite& s, Integer x, Integer y)
 Return 0
EndFunc
Function Integer SpriteMouseInterface::RightUp(Sprite& s, Integer x, Integer y)
 Return 0
EndFunc
Function Integer SpriteMouseInterface::RightDouble(Sprite& s, Integer x, Integer y)
 Return 0
EndFunc
Window root
Sprite s
SpriteMouseInterface clicks
root.InitWindowPosition(140, 100)
opened = root.CreateDisplay("mouse", 0, 100, 60)
root.SetBackColor(3158064, 1)
root.UpdateRect()
s.CreateSprite(0, 40, 30)
whole.right := 39
whole.bottom := 29
s.FillRect(whole, 2113664)
s.MovePosition(20, 15)
s.SetVisible(1)
root.AddSprite(0, s)
installed = s.SetMouseInterface(clicks)
Function Integer Uninstall()
 Return s.SetMouseInterface(0)
EndFunc
)";

// Builds the expected screen as a flat, row by row array, the form the captured screen is compared
// in; kSpriteAt must lie inside the window or the index leaves it.
std::vector<std::uint32_t> Picture(std::uint32_t sprite) {
    std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight, kRootBack);
    for (std::int32_t y = kSpriteAt.top; y <= kSpriteAt.bottom; ++y)
        for (std::int32_t x = kSpriteAt.left; x <= kSpriteAt.right; ++x)
            pixels[std::size_t(y) * kWidth + std::size_t(x)] = sprite;
    return pixels;
}

class SpriteCallbackMembersGui : public ResourceTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp before the base class is set up, but gtest still calls
        // TearDown, which therefore has to cope with a program that never ran.
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        ResourceTest::SetUp();
    }
    // No callback outlives the program the window thread would call into.
    void TearDown() override {
        if (target)
            if (ZUNSprite* s = DynamicCastToSprite(ZUNReference::Follow(Global(u"s"))))
                s->SetCallback(ZUNSpriteCallback::mouse, nullptr, context.get());
        ResourceTest::TearDown();
    }
    // Waits up to 50 rounds of 20 ms for the window thread to write the global. It returns the
    // last value read even when time runs out, so a failed expectation prints the real number.
    std::int64_t Settled(const char16_t* name, std::int64_t expected) {
        for (int tries = 0; tries < 50 && Integer(name) != expected; ++tries)
            kmwtest::PumpMessages(20);
        return Integer(name);
    }
};

TEST_F(SpriteCallbackMembersGui, AnInstalledMouseInterfaceGetsARealClick) {
    ASSERT_EQ(Run(kProgram, {u"opened", u"installed", u"downs", u"downX", u"downY"}), "");
    ASSERT_EQ(Integer(u"opened"), 0);
    ASSERT_EQ(Integer(u"installed"), 0);
    auto* root = DynamicCastToWindow(ZUNReference::Follow(Global(u"root")));
    ASSERT_NE(root, nullptr);
    const HWND handle = windowtest::HandleOf(*root);
    ASSERT_NE(handle, nullptr);
    SetForegroundWindow(handle);
    const std::vector<std::uint32_t> plain = Picture(kPlain);
    // The unclicked picture must be on screen first; otherwise a late first paint could be
    // confused with the effect of the click.
    ASSERT_EQ(spritetest::SettledScreen(handle, kWidth, kHeight, plain), plain);

    // The point is inside the sprite, whose corner is at 20, 15. The script receives 30, 25, the
    // window's coordinates, and not the 10, 10 measured from the sprite.
    spritetest::ClickAt(handle, POINT{30, 25});
    EXPECT_EQ(Settled(u"downs", 1), 1);
    EXPECT_EQ(Integer(u"downX"), 30);
    EXPECT_EQ(Integer(u"downY"), 25);
    const std::vector<std::uint32_t> clicked = Picture(kClicked);
    const std::vector<std::uint32_t> screen =
        spritetest::SettledScreen(handle, kWidth, kHeight, clicked);
    // A screen of a single colour would mean that the sprite is not showing at all, so the test
    // stops before comparing pixels.
    ASSERT_GT(std::set<std::uint32_t>(screen.begin(), screen.end()).size(), 1u);
    EXPECT_EQ(screen, clicked) << "the script's callback painted the sprite";

    ASSERT_EQ(RunFunction(u"Uninstall"), "");
    spritetest::ClickAt(handle, POINT{30, 25});
    // Nothing is expected to happen, so there is no value to poll for; a fixed wait gives an
    // unwanted call time to arrive before the count is checked.
    kmwtest::PumpMessages(200);
    EXPECT_EQ(Integer(u"downs"), 1) << "a cleared interface is not called";
}

} // namespace
} // namespace resourcetest
