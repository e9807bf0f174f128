// A GDI font described by a LOGFONTA, made on request and deleted with the object.
#pragma once

#include "host/gdi.h"
#include "runtime/QORObject.h"

#include <cstddef>

// Copies face (length bytes, or up to its terminator for -1) into a face field, cut at a
// character boundary so that it keeps its terminator; null clears the field.
void CopyFaceName(char (&field)[LF_FACESIZE], const char* face, std::ptrdiff_t length = -1);

class EFontObject : public QORObject {
    QOR_DECLARE_CLASS(EFontObject, QORObject)

public:
    EFontObject();
    EFontObject(LONG height, LONG width, LONG escapement, LONG orientation, LONG weight,
                BYTE italic, BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily, const char* face);
    explicit EFontObject(const LOGFONTA& logFont);
    ~EFontObject() override;
    EFontObject(const EFontObject&) = delete;
    EFontObject& operator=(const EFontObject&) = delete;

    LONG GetFontSize(LONG* width) const;
    void SetFontSize(LONG height, LONG width);
    LONG GetFontWeight() const { return logFont_.lfWeight; }
    void SetFaceName(const char* face) { CopyFaceName(logFont_.lfFaceName, face); }
    const LOGFONTA& GetLogFont() const { return logFont_; }
    // Takes effect at the next CreateFont.
    void SetLogFont(const LOGFONTA& logFont) { logFont_ = logFont; }

    // Deletes the current font first; null on failure.
    HFONT CreateFont();
    // The handle is cleared only when the deletion succeeds.
    void DeleteFont();
    HFONT GetFont() const { return font_; }

private:
    HFONT font_ = nullptr;
    LOGFONTA logFont_{};
};
