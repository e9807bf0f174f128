// A font image with the Japanese gothic face at an em of 10 pixels (full-width advances of
// 10, half-width of 5), and the lines its glyphs landed on.
#pragma once

#include "sprite/EFontObject.h"
#include "sprite/ERealFontImage.h"

#include <gtest/gtest.h>

#include <vector>

class FontImageTest : public testing::Test {
protected:
    FontImageTest()
        : font_(-10, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "ＭＳ ゴシック") {
        image_.Font = font_.CreateFont();
        image_.Area = RECT{0, 0, 99, 999};
        image_.LineHeight = 20;
    }

    // How many glyphs each line (by the glyph's top) holds, in order.
    std::vector<int> GlyphsPerLine() const {
        std::vector<int> lines;
        for (unsigned i = 0; i < image_.GetGlyphCount(); ++i) {
            const auto line =
                static_cast<std::size_t>(image_.GetGlyph(i)->GetPosition().y / image_.LineHeight);
            if (lines.size() <= line)
                lines.resize(line + 1);
            ++lines[line];
        }
        return lines;
    }
    int Advance(char32_t code) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, font_.GetFont());
        INT width = 0;
        GetCharWidthW(dc, code, code, &width);
        SelectObject(dc, old);
        DeleteDC(dc);
        return width;
    }

    EFontObject font_;
    ERealFontImage image_;
};
