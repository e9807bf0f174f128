// The text style record of skins: what OutputStyledText lays out and RenderStyledText
// draws. Skin readers fill it; the text pointer is set by whoever draws.
#pragma once

#include "host/gdi.h"

#include <cstdint>

// Alignment values.
constexpr std::int32_t TextAlignLeft = 0;
constexpr std::int32_t TextAlignTop = 1; // vertical columns from the right edge
constexpr std::int32_t TextAlignRight = 2;
constexpr std::int32_t TextAlignCenter = 3;
constexpr std::int32_t TextAlignAccordance = 4; // one justified line

// Flags bit: the border is drawn.
constexpr std::uint32_t TextStyleBorder = 0x01;

struct ETextStyle {
    std::int32_t Alignment;
    const char16_t* Text; // not owned
    LOGFONTA Font;
    RECT TextRect; // inclusive
    std::uint32_t TextColour;
    std::int32_t TextTransparency;
    std::uint32_t ShadowColour;
    std::int32_t ShadowTransparency; // the shadow is drawn only below 256
    std::int32_t ShadowX;
    std::int32_t ShadowY;
    std::int32_t LineHeight;
    std::int32_t Indent;
    std::uint32_t Flags;
    std::uint32_t BorderColour;
    std::int32_t BorderTransparency;
    std::int32_t Pitch;
};
