// Helpers shared by the text edit's sources.
#pragma once

#include "sprite/ESkinStyle.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A surrogate pair starts at index.
bool EditIsPairAt(const std::u16string& text, std::size_t index);
// The bytes of text in Shift-JIS, a line feed as carriage return and line feed.
std::int32_t EditTextBytes(const char16_t* text, std::size_t length);
// A character of one Shift-JIS byte.
bool EditIsSingleByte(char16_t character);
// Draws the left image, the text way repeated over textWidth and the right image.
void ComposeEditFrame(DAVImageInfo* target, const EEditStyle& style, std::int32_t textWidth);
