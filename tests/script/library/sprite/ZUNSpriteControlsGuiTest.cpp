// A script's form pages in a script Window on an X screen (Xvfb when there is no display):
// a button's caption set through the page's Sprite shows on screen as the caption the skin
// gives the same button on a second page.
#include "../resource/ResourceTestSupport.h"
#include "../window/WindowTestSupport.h"
#include "image/DAVImage.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/HostWindowSupport.h"
#include "sprite/SkinTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace resourcetest {
namespace {

// The same size is written as literals in kProgram's CreateDisplay, and Button uses kWidth as the
// length of a screen row, so all of them have to change together.
constexpr int kWidth = 100, kHeight = 70;
// Colour without an alpha byte, the form in which it is compared with screen pixels. SetUp adds
// full alpha when it fills the picture.
constexpr std::uint32_t kFace = 0xD0D0D0;
// Each page's button, 60 x 20 at 10, 5 of its page; the pages stand at 0, 0 and 0, 35.
constexpr RECT kButton{10, 5, 69, 24};
// Has to equal the y that kProgram gives to t.MovePosition. At 35 the second page covers rows 35
// to 64, clear of the first page's 0 to 29 and inside the window's 70.
constexpr std::int32_t kSecondPage = 35;

// The two buttons share style, size and place and differ only in their caption, so equal pixels
// after the change mean equal captions drawn the same way.
const char* const kSkin = R"(<resource><image id='face' src='face.hko'/></resource>
<declare_style>
<button id='b'><arrange/><normal image='face'><text color='0x000000'/></normal></button>
</declare_style>
<page id='main' width='80' height='30'>
<button id='ok' style='b' text='OK' x='10' y='5' width='60' height='20'/>
</page>
<page id='other' width='80' height='30'>
<button id='ok' style='b' text='Go' x='10' y='5' width='60' height='20'/>
</page>)";

// Both pages are added and made visible before UpdateRect. The caption change waits in Change, so
// that the test can read the screen with "OK" first. The back colour 3158064 is 0x303030, well
// apart from the button's face.
const char16_t* const kProgram = uR"(Window w
ResourceManager m
Sprite s
Sprite t
w.InitWindowPosition(150, 100)
opened = w.CreateDisplay("controls", 0, 100, 70)
w.SetBackColor(3158064, 1)
m.LoadResource("page.zah")
m.CreateFormPage(s, "main")
m.CreateFormPage(t, "other")
s.SetVisible(1)
t.MovePosition(0, 35)
t.SetVisible(1)
w.AddSprite(0, s)
w.AddSprite(1, t)
w.UpdateRect()
Function Integer Change()
 Return s.SetSpriteText("ok", "Go")
EndFunc
)";

class SpriteControlsGui : public ResourceTest {
protected:
    void SetUp() override {
        // The display is checked before anything else is set up; the skip returns at once, so no
        // archive is written without one.
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        ResourceTest::SetUp();
        DAVImage face;
        // The picture has the button's own size, 60 x 20, and one opaque colour, so any other
        // colour inside the button comes from something drawn over it.
        FillImageBuffer(face.CreateImage(ImageFlagAlpha | ImageKindRGB, 60, 20, 32, 0),
                        0xFF000000 | kFace);
        Write("page.zah", skintest::MakeArchive({{"system.inf", skintest::Skin(kSkin)},
                                                 {"face.hko", skintest::SavedImage(face)}}));
    }
    // The button's pixels on each page.
    static std::vector<std::uint32_t> Button(const std::vector<std::uint32_t>& screen,
                                             std::int32_t top) {
        std::vector<std::uint32_t> pixels;
        // The RECT's right and bottom belong to the button, hence <=: rows 5 to 24 and columns 10
        // to 69 give 20 x 60 = 1200 pixels. On the second page the first one is at (35 + 5) * 100
        // + 10 = 4010.
        for (std::int32_t y = kButton.top; y <= kButton.bottom; ++y)
            for (std::int32_t x = kButton.left; x <= kButton.right; ++x)
                pixels.push_back(screen[std::size_t(top + y) * kWidth + std::size_t(x)]);
        return pixels;
    }
    // The screen once both buttons show the same picture, or after two seconds.
    static std::vector<std::uint32_t> Screen(HWND window, bool same) {
        // Screen reading needs screen coordinates, so the client area's corner is converted first.
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        std::vector<std::uint32_t> screen;
        // A hundred tries of 20 ms make the two seconds. When time runs out the last reading is
        // returned as it is, and the caller's checks then report the failure.
        for (int tries = 0; tries < 100; ++tries) {
            kmwtest::PumpMessages(20);
            screen = kmwtest::ReadScreen(origin.x, origin.y, kWidth, kHeight);
            const std::vector<std::uint32_t> face(std::size_t(60 * 20), kFace);
            // Buttons that show the bare face are not accepted: two of them would look equal and
            // end the wait for equality before any caption is drawn.
            if (Button(screen, 0) != face && Button(screen, kSecondPage) != face &&
                (Button(screen, 0) == Button(screen, kSecondPage)) == same)
                break;
        }
        return screen;
    }
};

TEST_F(SpriteControlsGui, ASetCaptionShowsAsTheSkinsOwn) {
    ASSERT_EQ(Run(kProgram, {u"opened"}), "");
    ASSERT_EQ(Integer(u"opened"), 0);
    auto* window = DynamicCastToWindow(ZUNReference::Follow(Global(u"w")));
    ASSERT_NE(window, nullptr);
    const HWND handle = windowtest::HandleOf(*window);
    ASSERT_NE(handle, nullptr);

    const std::vector<std::uint32_t> before = Screen(handle, false);
    const std::vector<std::uint32_t> ok = Button(before, 0), go = Button(before, kSecondPage);
    // More than one colour means that something is drawn over the face, and the face colour among
    // them means that the button's picture is there too.
    ASSERT_GT(std::set<std::uint32_t>(ok.begin(), ok.end()).size(), 1u) << "a caption is drawn";
    ASSERT_EQ(std::set<std::uint32_t>(ok.begin(), ok.end()).count(kFace), 1u)
        << "on the button's face";
    ASSERT_NE(ok, go) << "two captions look different";

    ASSERT_EQ(RunFunction(u"Change"), "");
    const std::vector<std::uint32_t> after = Screen(handle, true);
    EXPECT_EQ(Button(after, 0), Button(after, kSecondPage));
    // Equality of the two buttons alone would also hold if both had changed; comparing with the
    // earlier reading rules that out.
    EXPECT_EQ(Button(after, kSecondPage), go) << "the other page is untouched";
}

} // namespace
} // namespace resourcetest
