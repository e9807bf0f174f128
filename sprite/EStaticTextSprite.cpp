/*
 * Lays out styled text, paints it at full size into one image and hands the visible rows to the
 * sprite base. All changes of text, face or style end in CreateTextImage, which renders everything
 * again; scrolling just cuts another band from the finished image. SetText reuses the stored style
 * and size, so a first CreateTextImage has to come before it, and that call's style replaces
 * whatever was stored earlier. The stored style's text pointer refers to text_, and the two must
 * change together.
 */
#include "sprite/EStaticTextSprite.h"

#include "runtime/EDescription.h"
#include "sprite/SkinPaint.h"
#include "runtime/EString.h"
#include "sprite/EFontObject.h"
#include "sprite/StyledText.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::int32_t kBoldWeight = 700;
constexpr std::int32_t kNormalWeight = 400;

// A null buffer becomes an empty literal. The view borrows the string's memory and must not
// outlive it.
std::u16string_view View(const EWideString& text) {
    return {text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength()};
}

// "true" and "false" set the value; anything else keeps it.
void ReadSwitch(EDescription* element, const char16_t* name, auto* value, auto on, auto off) {
    // Held in a local so that the views below stay valid. The match is exact: "True" or "1" leaves
    // the value alone.
    const EWideString text = element->GetAttrString(name, u"");
    if (View(text) == u"true")
        *value = on;
    else if (View(text) == u"false")
        *value = off;
}

void ReadAlignment(EDescription* arrange, std::int32_t* alignment) {
    // The position in this table is the stored alignment value, "center" giving 3, so the order
    // must not change.
    static constexpr std::u16string_view kNames[] = {u"left", u"top", u"right", u"center",
                                                     u"accordance"};
    const EWideString align = arrange->GetAttrString(u"align", u"");
    for (std::int32_t i = 0; i < std::int32_t(std::size(kNames)); ++i)
        if (View(align) == kNames[i])
            *alignment = i;
}

void SetChosenFace(LOGFONTA* font, const char16_t* face) {
    const EString ansi(face);
    // The temporary string from ChooseFontFace lives until the end of this statement, long enough
    // for the copy.
    CopyFaceName(font->lfFaceName, ChooseFontFace(ansi.GetBuffer()).GetBuffer());
}

} // namespace

QORRESULT EStaticTextSprite::CreateTextImage(const ETextStyle& style, std::int32_t width,
                                             std::int32_t height) {
    ERealFontImage glyphs;
    SIZE extent{};
    // Measured before any member changes, so a failed layout leaves the old text and image in
    // place.
    if (OutputStyledText(&glyphs, &style, &extent) != 0)
        return StaticTextLayoutFailed;
    visibleWidth_ = width;
    visibleHeight_ = height;
    // The image is at least as large as the visible area, so the scroll range cannot be negative.
    // In a control 100 high, text 250 high gives a range of 150, and text 30 high gives 0.
    const std::int32_t fullWidth = std::max<std::int32_t>(extent.cx, width);
    const std::int32_t fullHeight = std::max<std::int32_t>(extent.cy, height);
    // The style may point into the stored text: copy before replacing it.
    const EWideString text(style.Text ? style.Text : u"");
    text_ = text;
    if (!fullText_.CreateImage(StaticTextImageFormat, fullWidth, fullHeight, 32, 0))
        return QORMessageResult(StaticTextNoImageBuffer);
    SkinCanvas canvas(fullText_.GetImageInfo());
    // A canvas that is not ready changes the answer alone; the scroll state and the style are
    // still stored below.
    const int result = canvas.Ready() ? RenderStyledText(canvas.Painter(), &glyphs, &style)
                                      : StaticTextLayoutFailed;
    scrollRange_ = fullHeight - height;
    // No valid position equals -1, so the next call cannot return early as unchanged and must cut
    // a band from the new image.
    scrollPos_ = -1;
    SetVertScrollPos(0);
    style_ = style;
    // The caller's text may be gone after this call, so the stored style points at the sprite's
    // own copy.
    style_.Text = text_.GetBuffer() ? text_.GetBuffer() : u"";
    return result;
}

QORRESULT EStaticTextSprite::SetText(const char16_t* text) {
    if (!fullText_.GetImageInfo())
        return QORMessageResult(StaticTextNotCreated);
    // The argument may point into text_, which CreateTextImage replaces, so rendering works from a
    // separate copy.
    const EWideString copy(text ? text : u"");
    ETextStyle style = style_;
    style.Text = copy.GetBuffer() ? copy.GetBuffer() : u"";
    return CreateTextImage(style, visibleWidth_, visibleHeight_);
}

void EStaticTextSprite::SetVertScrollPos(std::int32_t position) {
    // A negative position would ask for a band starting above the image.
    position = std::max(0, std::min(position, scrollRange_));
    // Cutting a band is skipped when the clamped position has not moved.
    if (position == scrollPos_)
        return;
    scrollPos_ = position;
    DAVImageInfo* full = fullText_.GetImageInfo();
    if (!full)
        return;
    // Both edges are inclusive: position 20 with a visible height of 100 takes rows 20 to 119,
    // across the full image width.
    const RECT band{0, position, full->Width - 1, position + visibleHeight_ - 1};
    DuplicateImage(full, &band);
}

void EStaticTextSprite::SetSpriteFontFace(const char16_t* face) {
    // The new face stays in the stored style even when SetText then fails, as its answer is not
    // passed on.
    SetChosenFace(&style_.Font, face ? face : u"");
    const EWideString text = text_;
    SetText(text.GetBuffer() ? text.GetBuffer() : u"");
}

// Each child element is optional and each attribute falls back to the current value, so a partial
// style changes just what it names.
void EStaticTextSprite::ReadStyleElement(EDescription* style) {
    if (EDescription* arrange = style->GetContentWith(0, u"arrange")) {
        ReadAlignment(arrange, &style_.Alignment);
        style_.LineHeight = arrange->GetAttrInteger(u"line_height", style_.LineHeight);
        style_.Indent = arrange->GetAttrInteger(u"indent", style_.Indent);
    }
    if (EDescription* font = style->GetContentWith(0, u"font")) {
        style_.Font.lfHeight = font->GetAttrInteger(u"size", style_.Font.lfHeight);
        const EWideString face = font->GetAttrString(u"face", u"");
        // An absent or empty face keeps the present font.
        if (face.GetLength())
            SetChosenFace(&style_.Font, face.GetBuffer());
        ReadSwitch(font, u"bold", &style_.Font.lfWeight, kBoldWeight, kNormalWeight);
        ReadSwitch(font, u"italic", &style_.Font.lfItalic, BYTE{1}, BYTE{0});
    }
    if (EDescription* text = style->GetContentWith(0, u"text")) {
        // Colours pass through a signed integer and back, which keeps all 32 bits.
        style_.TextColour = std::uint32_t(text->GetAttrInteger(u"color", int(style_.TextColour)));
        style_.TextTransparency = text->GetAttrInteger(u"transparency", style_.TextTransparency);
    }
    if (EDescription* shadow = style->GetContentWith(0, u"shadow")) {
        style_.ShadowX = shadow->GetAttrInteger(u"x", style_.ShadowX);
        style_.ShadowY = shadow->GetAttrInteger(u"y", style_.ShadowY);
        style_.ShadowColour =
            std::uint32_t(shadow->GetAttrInteger(u"color", int(style_.ShadowColour)));
        style_.ShadowTransparency =
            shadow->GetAttrInteger(u"transparency", style_.ShadowTransparency);
    }
}

QORRESULT EStaticTextSprite::LoadCommandElement(EDescription* element, std::intptr_t parameter) {
    // Text is rendered again only when a style is present. The base handles the element in either
    // case, and its answer is the one returned.
    if (EDescription* style = element->GetContentWith(0, u"style")) {
        ReadStyleElement(style);
        const EWideString text = text_;
        SetText(text.GetBuffer() ? text.GetBuffer() : u"");
    }
    return ESpriteInterface::LoadCommandElement(element, parameter);
}
