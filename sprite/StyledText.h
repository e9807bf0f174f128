// Text styles of skins applied to font images: layout, drawing with shadow and border, and
// the choice of a face from a list of alternatives.
#pragma once

#include "runtime/EString.h"
#include "sprite/ERealFontImage.h"
#include "sprite/ETextStyle.h"

struct PainterContext;

// Lays style's text out into image with style's font, area and alignment; extent (when
// given) becomes one past the largest right and bottom of the glyphs. Answers 0.
int OutputStyledText(ERealFontImage* image, const ETextStyle* style, SIZE* extent);
// The same in a font the caller keeps, in place of the style's own.
int OutputStyledTextInFont(ERealFontImage* image, const ETextStyle* style, HFONT font,
                           SIZE* extent);
// Draws image's glyphs: the shadow, the border (five positions) and the text. Answers 0.
int RenderStyledText(PainterContext* painter, ERealFontImage* image, const ETextStyle* style);
// The first face of "a;b;...;last" installed as a scalable font, else last untested; a list
// without ";" or starting with one is answered unchanged.
EString ChooseFontFace(const char* faces);
