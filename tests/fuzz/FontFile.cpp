// A font file as the host's font engine opens one: sized, styled, measured and its glyphs
// rendered both ways. The file's faces are read by FreeType; the sizes, metrics, lines and
// glyph bounds around it are the engine's own. The seeds were made by
// corpus/make-FontFile.py.
#include "host/gdi/FontEngine.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstring>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzsupport::ScratchFolder() + "/input.ttf";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    // Heights by cell and by em, widths, the synthetic styles, both lines and turns.
    struct Style {
        LONG height, width, weight, escapement;
        BYTE italic, underline, strikeOut;
    };
    static constexpr Style kStyles[] = {
        {16, 0, FW_NORMAL, 0, 0, 0, 0},
        {-40, 13, FW_BOLD, 450, 1, 1, 1},
        {0x7FFFFFFF, -0x7FFFFFFF, 1000, -900, 0, 1, 0},
    };
    static constexpr char32_t kCodes[] = {U'A', U'x', U' ', U'-', 0x3042, 0x10FFFF, 0};
    for (const Style& style : kStyles) {
        LOGFONTA logFont{};
        logFont.lfHeight = style.height;
        logFont.lfWidth = style.width;
        logFont.lfWeight = style.weight;
        logFont.lfEscapement = style.escapement;
        logFont.lfItalic = style.italic;
        logFont.lfUnderline = style.underline;
        logFont.lfStrikeOut = style.strikeOut;
        auto font = host::FontInstance::CreateFromFile(path, logFont);
        if (!font)
            return 0;
        std::lock_guard guard(host::FontLock());
        for (char32_t code : kCodes)
            for (host::GlyphMode mode : {host::GlyphMode::Gray, host::GlyphMode::Mono}) {
                const host::RenderedGlyph& glyph = font->Glyph(code, mode);
                fuzzsupport::Require(glyph.pixels.size() ==
                                         std::size_t(glyph.width) * std::size_t(glyph.rows),
                                     "a glyph's pixels are not its width by its rows");
                fuzzsupport::Require(glyph.pixels.size() <= GlyphBitmapLimit,
                                     "a glyph passed the bitmap limit");
            }
    }
    return 0;
}
