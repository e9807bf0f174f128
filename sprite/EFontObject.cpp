/*
 * Keeps a LOGFONTA as the description of a font and makes the GDI handle from it only in
 * CreateFont. Changes to the size, face or record leave an existing handle as it is until
 * CreateFont runs again.
 */
#include "sprite/EFontObject.h"

#include <algorithm>
#include <cstring>

void CopyFaceName(char (&field)[LF_FACESIZE], const char* face, std::ptrdiff_t length) {
    std::memset(field, 0, LF_FACESIZE);
    if (!face)
        return;
    const std::size_t size = length < 0 ? std::strlen(face) : static_cast<std::size_t>(length);
    // One byte is kept for the terminator left by the memset. If a three-byte character fills
    // bytes 30 to 32, the cut moves from 31 to 30 and the whole character is dropped; a name that
    // fits is not touched.
    std::size_t cut = std::min<std::size_t>(size, LF_FACESIZE - 1);
    // A UTF-8 continuation byte at the cut means a character would be split.
    while (cut < size && cut > 0 && (static_cast<unsigned char>(face[cut]) & 0xC0) == 0x80)
        --cut;
    std::memcpy(field, face, cut);
}

EFontObject::EFontObject() {
    logFont_.lfCharSet = DEFAULT_CHARSET;
}

EFontObject::EFontObject(LONG height, LONG width, LONG escapement, LONG orientation, LONG weight,
                         BYTE italic, BYTE underline, BYTE strikeOut, BYTE charSet,
                         BYTE outPrecision, BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily,
                         const char* face) {
    logFont_ = LOGFONTA{height,        width,     escapement,     orientation, weight,
                        italic,        underline, strikeOut,      charSet,     outPrecision,
                        clipPrecision, quality,   pitchAndFamily, {}};
    CopyFaceName(logFont_.lfFaceName, face);
}

EFontObject::EFontObject(const LOGFONTA& logFont) : logFont_(logFont) {}

EFontObject::~EFontObject() {
    DeleteFont();
}

LONG EFontObject::GetFontSize(LONG* width) const {
    if (width)
        *width = logFont_.lfWidth;
    return logFont_.lfHeight;
}

void EFontObject::SetFontSize(LONG height, LONG width) {
    logFont_.lfHeight = height;
    logFont_.lfWidth = width;
}

HFONT EFontObject::CreateFont() {
    // The old font goes first, so a failed creation leaves no earlier font to fall back on.
    DeleteFont();
    font_ = CreateFontIndirectA(&logFont_);
    return font_;
}

void EFontObject::DeleteFont() {
    if (font_ && DeleteObject(font_))
        font_ = nullptr;
}
