// The skinned controls' composed images, pixel for pixel, against pixman composing the same
// skin images (tile copies, the bar over the frame) and against the caption drawn alone by
// the text renderer.
#include "ControlTestSupport.h"
#include "image/DAVImageFormat.h"
#include "sprite/EButtonSprite.h"
#include "sprite/EProgressBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "sprite/StyledText.h"
#include "support/PixmanImage.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using controltest::OwnedImage;
using kmwtest::WrapForPixman;

// Builds skinned controls from generated images and compares the composed result with a picture
// put together independently, where one differing pixel fails the test. RandomImage makes the skin
// parts, PixmanCopy assembles the expected picture from them, and FirstDifference reports where
// the two part. For buttons the caption is rendered separately by CaptionAlone and then either
// compared directly or laid over the converted skin. The style structs hold raw pointers into
// images owned by the test, so those images are declared before the control and outlive it.
class SkinnedControlPixelTest : public spritetest::SpriteTest {};

// Random colours; the alpha byte random too, or only 0 and 255 (the cut-outs skins have),
// premultiplied as the painter composes.
OwnedImage RandomImage(std::int32_t width, std::int32_t height, std::uint32_t seed,
                       bool cutOut = false) {
    OwnedImage image(CreateImageBuffer(ImageFormatRGBAlpha, width, height, 32, 0));
    // The fixed seed gives the same pixels on each run, so a reported position can be reproduced.
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t pixel = random();
            // A cut-out pixel is decided by one random bit of the colour: set makes it opaque,
            // clear makes the whole pixel zero, colour included.
            if (cutOut)
                pixel = (pixel & 0x100) ? pixel | 0xFF000000 : 0;
            // Each colour byte is scaled by alpha and rounded down: 200 at alpha 128 gives 200 *
            // 128 / 255 = 100. Alpha 255 leaves the colour as it was and alpha 0 clears it, so
            // cut-out images pass through unchanged.
            const std::uint32_t a = pixel >> 24;
            std::uint32_t out = a << 24;
            for (int shift = 0; shift < 24; shift += 8)
                out |= (((pixel >> shift) & 0xFF) * a / 255) << shift;
            SetImagePixel(image.get(), x, y, out);
        }
    return image;
}

OwnedImage Blank(std::int32_t width, std::int32_t height) {
    return controltest::Solid(width, height, 0);
}

// pixman copies source (or its part at sx, sy of w x h) to (x, y) of target.
void PixmanCopy(DAVImageInfo* target, DAVImageInfo* source, std::int32_t x, std::int32_t y,
                pixman_op_t op = PIXMAN_OP_SRC, std::int32_t sx = 0, std::int32_t sy = 0,
                std::int32_t w = -1, std::int32_t h = -1) {
    // A negative width means the whole source and replaces the height too. Zero is kept as a real
    // size, which the progress bar needs at position 0, where nothing of the bar is drawn.
    if (w < 0)
        w = source->Width, h = source->Height;
    // The wrappers are temporaries that last until the end of this full expression, so they cover
    // the call. Parts that reach past the target are clipped by pixman.
    pixman_image_composite32(op, WrapForPixman(source).get(), nullptr, WrapForPixman(target).get(),
                             sx, sy, 0, 0, x, y, w, h);
}

// The first position where two images differ, or "" when they are equal.
std::string FirstDifference(const DAVImageInfo* got, const DAVImageInfo* want) {
    // The sizes must agree before the scan, because the loops below read both images within the
    // bounds of the first.
    if (got->Width != want->Width || got->Height != want->Height)
        return "sizes differ";
    for (std::int32_t y = 0; y < got->Height; ++y)
        for (std::int32_t x = 0; x < got->Width; ++x)
            if (GetImagePixel(got, x, y) != GetImagePixel(want, x, y)) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): %08X, pixman %08X", x, y,
                              GetImagePixel(got, x, y), GetImagePixel(want, x, y));
                return text;
            }
    return "";
}

// --- static frame ---

TEST_F(SkinnedControlPixelTest, FrameEqualsPixmansTileCopies) {
    // Corners 6 x 5 and 7 x 4, edges as long as the pane, a 9 x 7 pane.
    const SIZE sizes[FramePartCount] = {{6, 5}, {9, 5}, {7, 5}, {6, 7}, {9, 7},
                                        {7, 7}, {6, 4}, {9, 4}, {7, 4}};
    std::vector<OwnedImage> parts;
    EFrameStyle style{};
    for (int i = 0; i < FramePartCount; ++i) {
        parts.push_back(RandomImage(sizes[i].cx, sizes[i].cy, 100 + std::uint32_t(i)));
        // The style takes the pointer while the vector keeps the image; growing the vector moves
        // the owners and leaves the images where they are.
        style.Images[i] = parts.back().get();
    }
    EStaticFrameSprite frame;
    ASSERT_EQ(frame.CreateFrame(style, 100, 60), QOR_SUCCESS);
    // Whole tiles that fit between the corners: (100 - 13) / 9 = 9 across and (60 - 9) / 7 = 7
    // down. The remainder is dropped, so the frame asked for at 100 x 60 is expected to be 94 x
    // 58.
    const std::int32_t across = (100 - 13) / 9, down = (60 - 9) / 7;
    OwnedImage want = Blank(13 + across * 9, 9 + down * 7);
    for (std::int32_t row = 0; row <= down + 1; ++row)
        for (std::int32_t column = 0; column <= across + 1; ++column) {
            // The parts are numbered row by row, three to a band. The last row, 8, and last
            // column, 10, give part 2 * 3 + 2 = 8, placed at x = 6 + 9 * 9 = 87 and y = 5 + 7 * 7
            // = 54, which ends exactly at 94 x 58.
            const int band = row == 0 ? 0 : row <= down ? 1 : 2;
            const int part = band * 3 + (column == 0 ? 0 : column <= across ? 1 : 2);
            PixmanCopy(want.get(), style.Images[part], column == 0 ? 0 : 6 + (column - 1) * 9,
                       row == 0 ? 0 : 5 + (row - 1) * 7);
        }
    EXPECT_EQ(FirstDifference(frame.GetImageInfo(), want.get()), "");
}

// --- progress bar ---

struct ProgressCase {
    const char* name;
    bool horizontal;
};

TEST_F(SkinnedControlPixelTest, ProgressBarEqualsPixmansFrameWithTheBarPartOver) {
    for (const ProgressCase& c :
         {ProgressCase{"horizontal", true}, ProgressCase{"vertical", false}}) {
        SCOPED_TRACE(c.name);
        // Along the bar: caps 5 and 3, way tiles 7; across: frame 12, bar 8.
        auto part = [&](std::int32_t along, std::int32_t across, std::uint32_t seed, bool cut) {
            // Both directions share one description; a vertical bar swaps the two measures.
            return c.horizontal ? RandomImage(along, across, seed, cut)
                                : RandomImage(across, along, seed, cut);
        };
        // The bar parts are cut-outs, so laying them over the frame either takes the bar's pixel
        // or keeps the frame's, with no rounding on which two painters could differ.
        OwnedImage frameLeft = part(5, 12, 1, false), frameWay = part(7, 12, 2, false),
                   frameRight = part(3, 12, 3, false), barLeft = part(5, 8, 4, true),
                   barWay = part(7, 8, 5, true), barRight = part(3, 8, 6, true);
        EProgressBarStyle style{};
        style.Horizontal = c.horizontal ? 1 : 0;
        style.Width = c.horizontal ? 80 : 12;
        style.Height = c.horizontal ? 12 : 80;
        style.BarX = style.BarY = 2;
        style.FrameLeft = frameLeft.get(), style.FrameWay = frameWay.get();
        style.FrameRight = frameRight.get(), style.BarLeft = barLeft.get();
        style.BarWay = barWay.get(), style.BarRight = barRight.get();
        EProgressBarSprite bar;
        ASSERT_EQ(bar.CreateProgressBar(style), QOR_SUCCESS);
        // Ten way tiles fit, (80 - 8) / 7, so the bar is 8 + 70 = 78 long instead of the 80 asked
        // for.
        const std::int32_t count = (80 - 8) / 7, length = 8 + count * 7;
        // The frame and the bar, each tiled along by pixman.
        OwnedImage frame = c.horizontal ? Blank(length, 12) : Blank(12, length);
        OwnedImage whole = c.horizontal ? Blank(length, 8) : Blank(8, length);
        for (auto [target, left, way, right] :
             {std::tuple{frame.get(), frameLeft.get(), frameWay.get(), frameRight.get()},
              {whole.get(), barLeft.get(), barWay.get(), barRight.get()}}) {
            std::int32_t at = 0;
            // Captures the running offset by reference, so the order of the calls below is the
            // order of the tiles along the bar.
            auto place = [&](DAVImageInfo* tile, std::int32_t step) {
                PixmanCopy(target, tile, c.horizontal ? at : 0, c.horizontal ? 0 : at);
                at += step;
            };
            place(left, 5);
            for (std::int32_t k = 0; k < count; ++k)
                place(way, 7);
            place(right, 3);
        }
        // The same sprite goes through all the positions, while the expected picture is rebuilt
        // from the bare frame each time, so remains of an earlier position would show as a
        // difference.
        for (std::int32_t position : {0, 1, 37, 50, 99, 100}) {
            SCOPED_TRACE(position);
            bar.SetPosValue(position);
            OwnedImage want = c.horizontal ? Blank(length, 12) : Blank(12, length);
            PixmanCopy(want.get(), frame.get(), 0, 0);
            // Between the ends the start cap is shown whole and the position scales the 70 pixels
            // of way tiles. Position 37 gives 5 + 2590 / 100 = 30, plus one more when horizontal.
            // The ends are exact cases: nothing at 0, the full 78 at 100.
            const std::int32_t shown =
                position == 0     ? 0
                : position == 100 ? length
                                  : 5 + position * (length - 8) / 100 + (c.horizontal ? 1 : 0);
            // A horizontal bar uncovers from the left and a vertical one from the bottom, so the
            // vertical source and target both start length - shown further down. At 50 that is
            // source row 38 drawn at y = 40. The offset of 2 pushes the far end past the frame,
            // where it is cut off.
            if (c.horizontal)
                PixmanCopy(want.get(), whole.get(), 2, 2, PIXMAN_OP_OVER, 0, 0, shown, 8);
            else
                PixmanCopy(want.get(), whole.get(), 2, 2 + length - shown, PIXMAN_OP_OVER, 0,
                           length - shown, 8, shown);
            EXPECT_EQ(FirstDifference(bar.GetImageInfo(), want.get()), "");
        }
    }
}

// --- button captions ---

ETextStyle CaptionStyle(const char16_t* text, std::uint32_t colour,
                        std::int32_t shadowTransparency) {
    ETextStyle style{};
    style.Text = text;
    style.Font.lfHeight = -14;
    style.Font.lfCharSet = DEFAULT_CHARSET;
    std::strcpy(style.Font.lfFaceName, "ＭＳ ゴシック");
    style.TextRect = RECT{3, 2, 44, 17};
    style.Alignment = 3;
    style.LineHeight = 15;
    style.TextColour = colour;
    style.ShadowColour = 0x000000;
    style.ShadowTransparency = shadowTransparency;
    style.ShadowX = style.ShadowY = 1;
    style.BorderTransparency = 256;
    return style;
}

// What RenderStyledText draws of the style alone, into a transparent image of the button's
// size, clipped to the text rectangle as the button clips it.
OwnedImage CaptionAlone(const ETextStyle& style, std::int32_t width, std::int32_t height) {
    // EXPECT is used for the checks here because ASSERT returns without a value and cannot be used
    // in a function that returns an image.
    OwnedImage alone = Blank(width, height);
    ERealFontImage glyphs;
    EXPECT_EQ(OutputStyledText(&glyphs, &style, nullptr), 0);
    PainterContext* painter = CreatePainterContext();
    EXPECT_EQ(painter->AttachDestination(painter, alone.get(), &style.TextRect, nullptr), 0);
    EXPECT_EQ(RenderStyledText(painter, &glyphs, &style), 0);
    painter->Destroy(painter);
    return alone;
}

// Guards the caption comparisons: two blank images would be equal as well, so the tests also
// demand more than 100 drawn pixels.
std::int32_t InkedPixels(const DAVImageInfo* image) {
    std::int32_t inked = 0;
    for (std::int32_t y = 0; y < image->Height; ++y)
        for (std::int32_t x = 0; x < image->Width; ++x)
            inked += GetImagePixel(image, x, y) != 0;
    return inked;
}

TEST_F(SkinnedControlPixelTest, CaptionOnATransparentStateIsTheCaptionDrawnAlone) {
    // With nothing behind the caption, the partly transparent pixels of glyph edges and shadow
    // must come through as the renderer left them, without a second blend.
    OwnedImage clear = Blank(48, 20);
    EButtonStyle style{};
    style.Type = ButtonTypePush;
    style.Width = 48;
    style.Height = 20;
    style.Images[ButtonStateNormal] = clear.get();
    style.StateText[ButtonStateNormal] = CaptionStyle(u"決定 OK", 0xF0E0D0, 128);
    EButtonSprite button;
    ASSERT_EQ(button.CreateButtonImages(style), QOR_SUCCESS);
    const OwnedImage alone = CaptionAlone(style.StateText[ButtonStateNormal], 48, 20);
    EXPECT_GT(InkedPixels(alone.get()), 100);
    EXPECT_EQ(FirstDifference(button.GetStateImage(ButtonStateNormal), alone.get()), "");
}

// With two-level glyphs and an opaque shadow the caption's pixels are opaque or absent, so
// the painter's over and pixman's agree exactly (they round partial alpha apart).
TEST_F(SkinnedControlPixelTest, EachStateImageIsTheConvertedSourceWithTheCaptionOverIt) {
    struct TwoLevelGlyphs {
        // The member initialiser of kept runs before this body, so the old setting is saved before
        // it is changed. The destructor puts it back even when an ASSERT leaves the test early.
        TwoLevelGlyphs() { SetGlyphSwitch(0); }
        ~TwoLevelGlyphs() { SetGlyphSwitch(kept); }
        std::uint8_t kept = GetGlyphSwitch();
    } twoLevel;
    // Opaque skin images in the plain 32-bit format the button converts from.
    std::vector<OwnedImage> skins;
    EButtonStyle style{};
    style.Type = ButtonTypeCheck;
    style.Width = 48;
    style.Height = 20;
    for (int i : {ButtonStateNormal, ButtonStateFocus, ButtonStatePushed}) {
        OwnedImage skin(CreateImageBuffer(ImageKindRGB, 48, 20, 32, 0));
        std::mt19937 random(std::uint32_t(i) + 7);
        for (std::int32_t y = 0; y < 20; ++y)
            for (std::int32_t x = 0; x < 48; ++x)
                SetImagePixel(skin.get(), x, y, random() & 0xFFFFFF);
        // The pointer has to be taken before the image is moved into the vector, which keeps it
        // alive for the comparisons below.
        style.Images[i] = skin.get();
        // The caption colour differs from state to state, so a state that took the right image
        // with another state's caption would still fail.
        style.StateText[i] = CaptionStyle(u"決定 OK", 0x203040u + std::uint32_t(i) * 0x404040u, 0);
        skins.push_back(std::move(skin));
    }
    EButtonSprite button;
    ASSERT_EQ(button.CreateButtonImages(style), QOR_SUCCESS);
    // Missing states take the image and the caption of the state they fall back to.
    const int source[ButtonStateCount] = {0, 1, 2, 2, 0, 2, 2};
    for (int i = 0; i < ButtonStateCount; ++i) {
        SCOPED_TRACE(i);
        DAVImageInfo* skin = style.Images[source[i]];
        OwnedImage want = Blank(48, 20);
        // The expected picture goes through the same format conversion as the button's source,
        // which leaves the caption as the part that pixman composes.
        ASSERT_EQ(ConvertImageFormat(want.get(), skin, 0), 0);
        const OwnedImage alone = CaptionAlone(style.StateText[source[i]], 48, 20);
        EXPECT_GT(InkedPixels(alone.get()), 100);
        PixmanCopy(want.get(), alone.get(), 0, 0, PIXMAN_OP_OVER);
        EXPECT_EQ(FirstDifference(button.GetStateImage(i), want.get()), "");
    }
}

} // namespace
