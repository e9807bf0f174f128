// The text edit's style record: what a skin's edit_text style says, read by the form
// resource manager and handed to ETextEditSprite::CreateEditControl with the control's
// own width and height.
#pragma once

#include "host/gdi.h"
#include "image/DAVImageInfo.h"

#include <cstdint>

struct EEditStyle {
    std::int32_t MultiLine; // 1 for "multiline"
    std::int32_t Width;
    std::int32_t Height;
    // Not owned; all three or the edit has no frame.
    DAVImageInfo* LeftImage;
    DAVImageInfo* RightImage;
    DAVImageInfo* TextWayImage;
    // The band of the text lines inside the control.
    std::int32_t TextTop;
    std::int32_t TextBottom;
    std::int32_t CaretWidth;    // 0: the width of the character at the caret
    std::int32_t CaretHeight;   // 0: the line's height
    std::int32_t CaretInterval; // blink period half, milliseconds
    LOGFONTA Font;
    std::uint32_t TextColour;
    std::uint32_t SelectionColour; // of selected text
    std::uint32_t CaretColour;     // also the selection band
};
