// A script builds a sprite tree in a script Window on an X screen (Xvfb when there is no
// display): a sprite it made, filled, drew an image and text into and placed shows exactly
// as the same draws into a memory image; a child taken from another sprite leaves its old
// place repainted; hiding, reordering and new drawing parameters show on screen; a deep
// sprite shows its parallax through the Window's anaglyph mode.
#include "../resource/ResourceTestSupport.h"
#include "../window/WindowTestSupport.h"
#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "render/RendererContext.h"
#include "script/library/sprite/ZUNSprite.h"
#include "sprite/EFontObject.h"
#include "sprite/ERealFontImage.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace resourcetest {
namespace {

// Runs scripts that build sprites in a Window, then compares the screen pixel by pixel with a
// Picture painted from plain rectangles. In the first test DrawReference repeats the script's
// drawing into a memory image, and its result is pasted into the expected pictures, so its numbers
// and those in kProgram have to change together. The script's body builds the tree; its functions
// then change it one step at a time, and each step starts from the state the last one left. The
// second test works out two horizontal positions for one sprite and expects them in separate
// colour channels.
constexpr std::uint32_t kRootBack = 0x303030, kFill = 0x204080,
                        kBand = 0xC0A020, kText = 0xFFFFFF, kBoxBack = 0x8020A0, kTile = 0x20E0E0;
constexpr int kWidth = 160, kHeight = 100;
// Right and bottom are inclusive: 100x50 pixels placed at (10, 20) end at 10 + 99 = 109 and 20 +
// 49 = 69.
constexpr RECT kSpriteAt{10, 20, 109, 69};

// Colours are written in decimal here and in hex above: 2113664 is kFill, 12623904 is kBand,
// 8396960 is kBoxBack. The three functions at the end do not run with the body; the test calls
// them between screen checks.
const char16_t* const kProgram = uR"(Resource picture
Window root
Sprite s
Sprite box
Sprite tile
Rect whole
Rect band
SpriteParam p
SpriteParam q
DrawTextParam d
Reference r
picture.LoadImage("three-frames.gif")
root.InitWindowPosition(140, 100)
opened = root.CreateDisplay("sprites", 0, 160, 100)
root.SetBackColor(3158064, 1)
root.UpdateRect()
created = s.CreateSprite(0, 100, 50)
whole.right := 99
whole.bottom := 49
filled = s.FillRect(whole, 2113664)
band.top := 30
band.right := 99
band.bottom := 39
s.FillRect(band, 12623904, 128)
p.ptDstPos.x := 70
p.ptDstPos.y := 20
p.ptRevCenter.x := 2
p.ptRevCenter.y := 1
p.rHorzUnit := 6.0
p.rVertUnit := 6.0
p.rRevAngle := 30.0
p.rCrossingAngle := 90.0
p.rgbLightColor := 16777215
drawn = s.DrawImage(picture, p, 1)
d.rcArea.right := 99
d.rcArea.bottom := 49
d.rgbColor := 16777215
d.nLineHeight := 20
d.nFontSize := 16
laid = s.DrawText(d, "Sprite")
s.MovePosition(10, 20)
s.SetVisible(1)
root.AddSprite(0, s)
r := s.GetRectangle()
left = r.left
top = r.top
right = r.right
bottom = r.bottom
box.CreateSprite(0, 40, 30)
box.SetBackColor(8396960, 1)
box.UpdateRect()
box.MovePosition(115, 10)
box.SetVisible(1)
tile.CreateSprite(0, 16, 8)
whole.right := 15
whole.bottom := 7
tile.FillRect(whole, 2154720)
tile.MovePosition(4, 4)
tile.SetVisible(1)
box.AddSprite(0, tile)
root.AddSprite(1, box)
Function Integer MoveTile()
 root.AddSprite(2, tile)
 Return 0
EndFunc
Function Integer HideAndOverlap()
 s.SetVisible(0)
 tile.MovePosition(120, 14)
 box.GetParameter(q)
 q.ptDstPos.x := 110
 box.SetParameter(q)
 Return 0
EndFunc
Function Integer Raise()
 tile.ChangePriority(0)
 Return 0
EndFunc
)";

// The screen as colour rectangles painted in order over a background.
class Picture {
public:
    explicit Picture(std::uint32_t background)
        : pixels_(std::size_t(kWidth) * kHeight, background) {}
    // Both edges are included and nothing is clipped, so the rectangle must lie inside the 160x100
    // picture. Returning the picture allows chained calls, in which a later fill covers an earlier
    // one, as a sprite in front does.
    Picture& Fill(RECT r, std::uint32_t colour) {
        for (std::int32_t y = r.top; y <= r.bottom; ++y)
            for (std::int32_t x = r.left; x <= r.right; ++x)
                pixels_[std::size_t(y) * kWidth + std::size_t(x)] = colour;
        return *this;
    }
    // The top byte of a pixel is masked off so that only the colour is compared with the screen.
    // Like Fill, this does not clip.
    Picture& Paste(const DAVImageInfo* image, POINT at) {
        for (std::int32_t y = 0; y < image->Height; ++y)
            for (std::int32_t x = 0; x < image->Width; ++x)
                pixels_[std::size_t(at.y + y) * kWidth + std::size_t(at.x + x)] =
                    GetImagePixel(image, x, y) & 0xFFFFFF;
        return *this;
    }
    const std::vector<std::uint32_t>& Pixels() const { return pixels_; }

private:
    std::vector<std::uint32_t> pixels_;
};

class SpriteDrawGui : public ResourceTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so without a display neither the base setup nor the copy
        // of the picture is made and the test body does not run.
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        ResourceTest::SetUp();
        CopyFixture("resource", "three-frames.gif");
    }
    ZUNSprite* Sprite(const std::u16string& name) {
        return DynamicCastToSprite(ZUNReference::Follow(Global(name)));
    }
    // The script's Window, open on screen.
    ZUNWindow* OpenedWindow(const std::u16string& name) {
        // The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
        // value. A null result tells the caller to stop with its own ASSERT.
        ZUNWindow* window = DynamicCastToWindow(ZUNReference::Follow(Global(name)));
        EXPECT_NE(window, nullptr);
        if (window)
            EXPECT_NE(windowtest::HandleOf(*window), nullptr);
        return window && windowtest::HandleOf(*window) ? window : nullptr;
    }
    std::vector<std::uint32_t> Screen(ZUNWindow& window, const Picture& expected) {
        std::vector<std::uint32_t> screen = spritetest::SettledScreen(
            windowtest::HandleOf(window), kWidth, kHeight, expected.Pixels());
        // A capture of a single colour is reported separately, since each expected picture has at
        // least two.
        EXPECT_GT(std::set<std::uint32_t>(screen.begin(), screen.end()).size(), 1u);
        return screen;
    }
};

// The sprite's draws made directly: the paint context fills and draws the image, the font
// image lays the text out and draws its glyphs.
void DrawReference(DAVImageInfo* image, DAVImageInfo* frame) {
    RendererContext* context = CreateRendererContext();
    ASSERT_NE(context, nullptr);
    // 50 and 25 are half the width and half the height of the 100x50 image.
    const ProjectionRecord screen{50, 25, 50};
    ASSERT_EQ(rc::AttachDestination(context, image, nullptr, nullptr, &screen), 0);
    // The same value a script Sprite answers from GetRenderFunctionFlags in ZUNSpriteMembersTest.
    rc::SetRenderFlags(context, 3);
    PainterContext* painter = rc::GetPainter(context);
    painter->SetFlags(painter, PaintSmooth);
    const RECT whole{0, 0, 99, 49}, band{0, 30, 99, 39};
    // A result of 0 means the shape is ready to be filled. The order follows the script: fill,
    // band, image, text. The band is drawn with 128 and mixes with what lies below it, so another
    // order would give other pixels.
    if (painter->PrepareRectangle(painter, &whole, kFill, 0, 0) == 0)
        painter->FillShape(painter);
    if (painter->PrepareRectangle(painter, &band, kBand, 128, 0) == 0)
        painter->FillShape(painter);

    EImageSprite drawn;
    const RECT edges{0, 0, frame->Width - 1, frame->Height - 1};
    ASSERT_EQ(drawn.DuplicateImage(frame, &edges), QOR_SUCCESS);
    // These are the values the script puts into p. A difference in any one of them moves or turns
    // the image and breaks the comparison.
    ESpriteParam param{};
    param.ptDstPos = POINT{70, 20};
    param.ptRevCenter = POINT{2, 1};
    param.rHorzUnit = param.rVertUnit = 6.0f;
    param.rRevAngle = 30.0f;
    param.rCrossingAngle = 90.0f;
    param.rgbLightColor = 0xFFFFFF;
    drawn.SetParameter(param);
    if (painter->PrepareDraw(painter, &drawn.GetDrawRecord()) == 0)
        painter->Draw(painter);

    EFontObject font(16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, "");
    ERealFontImage text;
    text.Font = font.CreateFont();
    text.Area = whole;
    text.GlyphColour = kText;
    text.LineHeight = 20;
    text.Pen = POINT{0, 0};
    // All six letters of the word are laid out, the same count the script's DrawText must answer
    // in laid.
    EXPECT_EQ(text.OutputText(u"Sprite"), 6);
    text.DrawGlyphs(context, 0, -1);
    rc::Destroy(context);
}

TEST_F(SpriteDrawGui, AScriptsSpriteTreeShowsAndChangesOnScreen) {
    // An empty string means the script ran without an error message. The listed names are the
    // globals that Integer reads afterwards.
    ASSERT_EQ(Run(kProgram, {u"opened", u"created", u"filled", u"drawn", u"laid", u"left", u"top",
                             u"right", u"bottom"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    EXPECT_EQ(Integer(u"created"), 0);
    EXPECT_EQ(Integer(u"filled"), 0);
    EXPECT_EQ(Integer(u"drawn"), 0);
    EXPECT_EQ(Integer(u"laid"), 6);
    EXPECT_EQ(Integer(u"left"), kSpriteAt.left);
    EXPECT_EQ(Integer(u"top"), kSpriteAt.top);
    EXPECT_EQ(Integer(u"right"), kSpriteAt.right);
    EXPECT_EQ(Integer(u"bottom"), kSpriteAt.bottom);

    auto* animation =
        static_cast<DAVAnimation*>(Resource(u"picture")->resourceObject->DynamicCast("DAVAnimation"));
    ASSERT_NE(animation, nullptr);
    DAVImage reference;
    ASSERT_NE(reference.CreateImage(0, 100, 50, 32, 0), nullptr);
    // Image 1 is the one the script names in its DrawImage call.
    DrawReference(reference.GetImageInfo(), animation->GetImage(1));
    std::set<std::uint32_t> colours;
    for (std::uint32_t pixel : spritetest::PixelsOf(reference.GetImageInfo()))
        colours.insert(pixel);
    // If the script's draws and the direct draws both produced nothing, the pictures would still
    // agree. Counting the colours first rules that out.
    ASSERT_GE(colours.size(), 4u) << "fill, band, image and text all show";

    ZUNWindow* root = OpenedWindow(u"root");
    ASSERT_NE(root, nullptr);

    // The tile's place is relative to its parent: (115, 10) + (4, 4) gives (119, 14), and 16x8
    // pixels end at (134, 21).
    const RECT box{115, 10, 154, 39}, tileInBox{119, 14, 134, 21};
    Picture shown(kRootBack);
    shown.Paste(reference.GetImageInfo(), POINT{kSpriteAt.left, kSpriteAt.top})
        .Fill(box, kBoxBack)
        .Fill(tileInBox, kTile);
    EXPECT_EQ(Screen(*root, shown), shown.Pixels()) << "the drawn sprite, the box and its tile";

    // The tile is still the box's child when the root takes it, so AddSprite has to remove it from
    // the box as well.
    ASSERT_EQ(RunFunction(u"MoveTile"), "");
    EXPECT_EQ(Sprite(u"box")->GetSpriteCount(), 0u);
    EXPECT_EQ(Sprite(u"tile")->GetParent(), static_cast<ESpriteServer*>(root));
    Picture moved(kRootBack);
    // The tile keeps its own position (4, 4), now counted from the Window instead of the box. The
    // box is expected whole, without a hole where the tile was.
    moved.Paste(reference.GetImageInfo(), POINT{kSpriteAt.left, kSpriteAt.top})
        .Fill(box, kBoxBack)
        .Fill(RECT{4, 4, 19, 11}, kTile);
    EXPECT_EQ(Screen(*root, moved), moved.Pixels()) << "the tile left the box, its place repainted";

    // The lower priority stands in front: the box (1) hides the tile (2) until it rises.
    ASSERT_EQ(RunFunction(u"HideAndOverlap"), "");
    // The tile at (120, 14) lies entirely inside the shifted box, so the picture leaves it out.
    // Columns 150 to 154, which the box has left, must show the background again.
    const RECT shifted{110, 10, 149, 39}, tile{120, 14, 135, 21};
    Picture behind(kRootBack);
    behind.Fill(shifted, kBoxBack);
    EXPECT_EQ(Screen(*root, behind), behind.Pixels()) << "the sprite hidden, the box moved over the tile";

    // Priority 0 puts the tile before the box's 1. The first sprite also has 0 but is hidden, so
    // it does not interfere.
    ASSERT_EQ(RunFunction(u"Raise"), "");
    Picture raised(kRootBack);
    raised.Fill(shifted, kBoxBack).Fill(tile, kTile);
    EXPECT_EQ(Screen(*root, raised), raised.Pixels()) << "the tile in front";
}

// A white sprite at depth 100 in a black Window with a right-eye buffer, shown through the
// Window's anaglyph mode: one eye's sprite lands in the blue and green bytes, the other's in the red,
// each shifted by its eye's parallax.
TEST_F(SpriteDrawGui, ADeepSpriteShowsItsParallaxInTheAnaglyphsChannels) {
    ASSERT_EQ(Run(u"Window w\n"
                  u"Sprite s\n"
                  u"Rect whole\n"
                  u"View3DInfo view\n"
                  u"w.InitWindowPosition(140, 100)\n"
                  u"opened = w.CreateDisplay(\"stereo\", 0, 160, 100)\n"
                  u"w.SetBackColor(0, 1)\n"
                  u"view.zFocus := 512.0\n"
                  u"view.xParallax := 40.0\n"
                  u"view.zOffset := 0.0\n"
                  u"buffered = w.CreateStereoBuffer(view)\n"
                  u"s.CreateSprite(0, 40, 30)\n"
                  u"whole.right := 39\n"
                  u"whole.bottom := 29\n"
                  u"s.FillRect(whole, 16777215)\n"
                  u"s.MovePosition(60, 35)\n"
                  u"s.SetZPosition(100.0)\n"
                  u"s.SetVisible(1)\n"
                  u"w.AddSprite(0, s)\n"
                  u"mode = w.SetStereoDisplayMode(\"AnaglyphView\")\n"
                  u"w.UpdateRect()\n",
                  {u"opened", u"buffered", u"mode"}),
              "");
    ASSERT_EQ(Integer(u"opened"), 0);
    EXPECT_EQ(Integer(u"buffered"), 0);
    EXPECT_EQ(Integer(u"mode"), 0);
    ZUNWindow* window = OpenedWindow(u"w");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->GetStereoView(), nullptr);
    ZUNSprite* sprite = Sprite(u"s");
    ASSERT_NE(sprite, nullptr);
    // Must repeat the numbers the script wrote into its View3DInfo, or the positions computed here
    // would not be those on screen.
    const EView3DInfo view{512.0, 40.0, 0.0, SpriteLeftEye};
    SpriteDrawRecord left{}, right{};
    // One lock spans both reads, so the two records describe the same state of the Window.
    window->LockWindow(INFINITE);
    sprite->GetViewDrawRecord(&left, LeftEyeView(view));
    sprite->GetViewDrawRecord(&right, RightEyeView(view));
    window->UnlockWindow();
    // The position is 16.16 fixed point and the shift drops the fraction: 0x003C8000 is 60.5 and
    // becomes 60.
    const std::int32_t leftX = left.X >> 16, rightX = right.X >> 16;
    ASSERT_NE(leftX, rightX) << "the depth gives a parallax";

    // Blue and green from the Window's own image (left eye), red from its right-eye buffer.
    Picture expected(0);
    // Rows 35 to 64 are the sprite's 30 rows from y = 35. The parallax moves it only sideways.
    for (std::int32_t y = 35; y < 65; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            // Where both eyes' sprites overlap the channels add up to white. With leftX 50 and
            // rightX 70, columns 50 to 69 would be 0x00FFFF, 70 to 89 white and 90 to 109 red.
            std::uint32_t pixel = 0;
            if (x >= leftX && x < leftX + 40)
                pixel |= 0x00FFFF;
            if (x >= rightX && x < rightX + 40)
                pixel |= 0xFF0000;
            expected.Fill(RECT{x, y, x, y}, pixel);
        }
    const std::vector<std::uint32_t> screen = spritetest::SettledScreen(
        windowtest::HandleOf(*window), kWidth, kHeight, expected.Pixels());
    // More than two colours are needed: black with white alone would mean that the eyes were not
    // separated.
    ASSERT_GT(std::set<std::uint32_t>(screen.begin(), screen.end()).size(), 2u);
    EXPECT_EQ(screen, expected.Pixels());
}

} // namespace
} // namespace resourcetest
