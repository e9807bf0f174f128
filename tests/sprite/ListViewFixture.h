// List views under test: a style of four coloured line states in the Japanese proportional
// gothic face, lists of text lines, and the line states as one text.
#pragma once

#include "ControlTestSupport.h"
#include "sprite/EListViewSprite.h"
#include "sprite/ERealFontImage.h"
#include "sprite/SkinPaint.h"
#include "sprite/StyledText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace listtest {

constexpr std::int32_t kLineHeight = 20;
constexpr std::int32_t kFontHeight = 14;
// Back and text colours of the states normal, focus, pushed, pushed_focus.
constexpr std::uint32_t kBackColours[ListStateCount] = {0xFF203040, 0xFF405060, 0xFF6070F0,
                                                        0xFF90A0B0};
constexpr std::uint32_t kTextColours[ListStateCount] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF,
                                                        0xFFFF00FF};

inline EListViewStyle ListStyle(std::int32_t width, std::int32_t height,
                                std::int32_t lineHeight = kLineHeight, bool multiple = false) {
    EListViewStyle style{};
    style.MultipleSelection = multiple ? 1 : 0;
    style.Width = width;
    style.Height = height;
    style.LineHeight = lineHeight;
    for (int i = 0; i < ListStateCount; ++i) {
        ETextStyle& text = style.Items[i].Text;
        text.Font.lfHeight = kFontHeight;
        text.Font.lfCharSet = 1;
        std::strcpy(text.Font.lfFaceName, "ＭＳ Ｐゴシック");
        text.TextRect = RECT{2, 3, 639, 479};
        text.TextColour = kTextColours[i];
        text.ShadowTransparency = 256;
        text.BorderTransparency = 256;
        text.LineHeight = 16;
        style.Items[i].BackColour = kBackColours[i];
    }
    return style;
}

inline std::u16string LineText(int index) {
    std::u16string text = u"line ";
    for (char c : std::to_string(index))
        text += char16_t(c);
    return text;
}

// `count` text lines "line 0", "line 1", ...
inline void AddTextLines(EListViewSprite* list, int count) {
    for (int i = 0; i < count; ++i)
        list->AddLine(new EListViewSprite::ETextLine(LineText(i).c_str()));
}

// A line of columns as it should show in a list `style.Width` wide: the state's back colour,
// and each column's text laid out alone in the state's style into an image of its cell (the
// style's left and top margins inside it, and its right margin inside the list kept at the
// cell's right), put at the cell's place less the horizontal scroll.
inline controltest::OwnedImage ExpectedColumns(const EListViewStyle& style, int state,
                                               const std::vector<std::u16string>& texts,
                                               const std::vector<std::int32_t>& widths,
                                               std::int32_t scroll) {
    const std::uint32_t back = style.Items[state].BackColour;
    controltest::OwnedImage line =
        controltest::Solid(style.Width, kLineHeight, back, ListImageFormat);
    SkinCanvas whole(line.get());
    const RECT area = style.Items[state].Text.TextRect;
    const std::int32_t rightMargin = std::max(0, style.Width - 1 - area.right);
    std::int32_t left = -scroll;
    for (std::size_t i = 0; i < widths.size() && i < texts.size(); left += widths[i++]) {
        controltest::OwnedImage cell =
            controltest::Solid(widths[i], kLineHeight, back, ListImageFormat);
        ETextStyle text = style.Items[state].Text;
        text.Text = texts[i].c_str();
        text.TextRect = RECT{area.left, area.top, widths[i] - 1 - rightMargin, area.bottom};
        ERealFontImage glyphs;
        OutputStyledText(&glyphs, &text, nullptr);
        SkinCanvas canvas(cell.get());
        canvas.Painter()->SetFlags(canvas.Painter(), PaintSmooth);
        RenderStyledText(canvas.Painter(), &glyphs, &text);
        whole.Draw(cell.get(), left, 0);
    }
    return line;
}

// Solid images of a vertical scroll bar: arrows of 16 x 16 at both ends of `length`, a
// track tile and a thumb 16 x 10.
struct BarImages {
    controltest::OwnedImage arrow = controltest::Solid(16, 16, 0xFF0000FF);
    controltest::OwnedImage column = controltest::Solid(16, 4, 0xFF00FF00);
    controltest::OwnedImage thumb = controltest::Solid(16, 10, 0xFFFF0000);

    EScrollBarStyle Style(std::int32_t length) const {
        EScrollBarStyle style{};
        style.Width = 16;
        style.Height = length;
        for (EButtonStyle* button : {&style.UpButton, &style.DownButton}) {
            button->Type = ButtonTypePush;
            button->Width = button->Height = 16;
            button->Images[ButtonStateNormal] = arrow.get();
        }
        style.DownButtonY = length - 16;
        style.ThumbY = 16;
        style.TrackLength = length - 32;
        style.ColumnImages[0] = column.get();
        style.BarImages[0] = thumb.get();
        return style;
    }
};

// The state bits of every line, "-" for a null entry: "0,1,2,3".
inline std::string States(const EListViewSprite* list) {
    std::string out;
    for (std::int32_t i = 0; i < list->GetLineCount(); ++i) {
        if (i)
            out += ",";
        const EListViewSprite::ELine* line = list->GetLine(i);
        out += line ? std::to_string(line->state) : "-";
    }
    return out;
}

} // namespace listtest
