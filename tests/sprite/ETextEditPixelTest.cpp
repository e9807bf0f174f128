// What a one-line edit shows: the selection band and the caret in the caret colour, and the
// frame images around the text; and the edit built from a page element.
#include "TextEditFixture.h"

#include "image/DAVImageFormat.h"
#include "image/ImageBufferPtr.h"
#include "runtime/EDescription.h"

namespace {

using spritetest::FontAdvance;
using spritetest::kLineHeight;
using spritetest::PlainEditStyle;
using spritetest::TestEdit;
using spritetest::TextEditTest;

// Masks off the alpha byte, so that colours are compared by red, green and blue alone.
constexpr std::uint32_t kColour = 0xFFFFFF;

std::uint32_t Pixel(ETextEditSprite* edit, int x, int y) {
    return GetImagePixel(edit->GetImageInfo(), x, y) & kColour;
}

TEST_F(TextEditTest, SelectionBandAndCaretShowInTheCaretColour) {
    const EEditStyle style = PlainEditStyle(false, 200);
    TestEdit* edit = Build(style);
    edit->SetBackColor(0xFF000000, true);
    // Spaces draw no glyph pixels, so the band and the caret can be checked there as solid colour.
    edit->SetText(u"    ab");
    const int space = FontAdvance(u' ');
    ASSERT_GT(space, 1);
    edit->OnSetFocus();
    // The band covers x from space to 3 * space - 1. With a space 4 wide that is 4 to 11, and the
    // caret follows at 12 to 15.
    edit->SetSelection(1, 3);
    edit->UpdateRect(nullptr);
    edit->Refresh();
    const std::uint32_t caret = style.CaretColour & kColour;
    // Selected spaces 1 and 2: the band; space 0 and 3: the background.
    for (int y : {0, kLineHeight - 1}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(Pixel(edit, space - 1, y), 0u);
        EXPECT_EQ(Pixel(edit, space, y), caret);
        EXPECT_EQ(Pixel(edit, 2 * space, y), caret);
        EXPECT_EQ(Pixel(edit, 3 * space - 1, y), caret);
    }
    // The caret sits on character 3, as wide as it.
    EXPECT_EQ(Pixel(edit, 3 * space, 5), caret);
    EXPECT_EQ(Pixel(edit, 4 * space - 1, 5), caret);
    EXPECT_EQ(Pixel(edit, 4 * space, 5), 0u);
    // The glyphs of "ab" cover some of the text image after the spaces.
    DAVImageInfo* text = edit->GetTextSprite().GetImageInfo();
    int covered = 0;
    // Counts the pixels with any alpha in the text sprite's own image. Two advances of "a" only
    // approximate the width of "ab", which is enough to find some glyph pixels.
    for (int y = 0; y < kLineHeight; ++y)
        for (int x = 4 * space; x < 4 * space + 2 * FontAdvance(u'a'); ++x)
            covered += (GetImagePixel(text, x, y) >> 24) != 0;
    EXPECT_GT(covered, 0);
    const RECT rect = edit->GetCaretSprite().GetRect();
    EXPECT_EQ(rect.left, 3 * space);
    // The right and bottom edges belong to the rectangle, hence the - 1 here and below.
    EXPECT_EQ(rect.right, 4 * space - 1);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.bottom, kLineHeight - 1);
}

TEST_F(TextEditTest, FrameImagesSurroundTheText) {
    auto solid = [](std::int32_t width, std::uint32_t colour) {
        imagetest::BufferPtr image = imagetest::Create(ImageKindRGB, width, 30, 32);
        FillImageBuffer(image.get(), colour);
        return image;
    };
    imagetest::BufferPtr left = solid(4, 0xFF0000FF), right = solid(6, 0xFF00FF00),
                         way = solid(10, 0xFFFF0000);
    // Of the 45, the sides take 4 and 6 and leave 35. Three images of 10 fit, and the 5 left over
    // are given up, so the edit is 40 wide.
    EEditStyle style = PlainEditStyle(false, 45);
    // The style is given plain pointers; the images stay owned by the buffers above, which outlast
    // the build and the drawing.
    style.LeftImage = left.get();
    style.RightImage = right.get();
    style.TextWayImage = way.get();
    style.TextTop = 5;
    style.TextBottom = 5 + kLineHeight - 1;
    TestEdit* edit = Build(style);
    // Three text-way images fit between the sides.
    EXPECT_EQ(edit->GetImageInfo()->Width, 4 + 30 + 6);
    EXPECT_EQ(edit->GetImageInfo()->Height, 30);
    EXPECT_EQ(edit->GetTextSprite().GetImageInfo()->Width, 30);
    EXPECT_EQ(edit->GetTextSprite().GetPosition().x, 4);
    EXPECT_EQ(edit->GetTextSprite().GetPosition().y, 5);
    edit->UpdateRect(nullptr);
    edit->Refresh();
    // The left image covers x 0 to 3, the text-way images 4 to 33 and the right one 34 to 39, so
    // the later reads lie on both sides of the seams.
    EXPECT_EQ(Pixel(edit, 0, 0), 0x0000FFu);
    EXPECT_EQ(Pixel(edit, 4, 0), 0xFF0000u);
    EXPECT_EQ(Pixel(edit, 33, 29), 0xFF0000u);
    EXPECT_EQ(Pixel(edit, 34, 0), 0x00FF00u);
}

TEST_F(TextEditTest, BuiltFromAnElement) {
    EDescription element;
    element.SetTag(u"edit_text");
    element.SetAttrInteger(u"width", 120);
    element.SetAttrString(u"text", u"初期");
    std::unique_ptr<ETextEditSprite> edit(
        CreateEditTextFromElement(&element, PlainEditStyle(false)));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetImageInfo()->Width, 120);
    EXPECT_EQ(edit->GetImageInfo()->Height, kLineHeight);
    EXPECT_EQ(Text(edit.get()), u"初期");
    // The text from the element is the starting state and not an undo step, so undoing cannot
    // empty the edit.
    EXPECT_FALSE(edit->CanUndo());
}

TEST_F(TextEditTest, BuildFailsWithoutRoomForAnImage) {
    EEditStyle style = PlainEditStyle(false);
    style.Width = 0;
    // There is no element to supply a width, so the 0 stands, and the result is null rather than a
    // sprite without an image.
    EXPECT_EQ(CreateEditTextFromElement(nullptr, style), nullptr);
}

} // namespace
