// Fonts behind GDI font handles: the faces a LOGFONTA names, sized and styled, and the
// glyphs rendered from them. Every call runs under FontLock(), since FreeType faces are
// not shared between threads.
#pragma once

#include "host/gdi.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct FT_FaceRec_;

namespace host {

std::mutex& FontLock();

enum class GlyphMode { Gray, Mono };

struct RenderedGlyph {
    bool tooLarge = false; // the bitmap would pass GlyphBitmapLimit
    int advance = 0;       // along the baseline, as GetCharWidth reports it
    int cellIncX = 0;      // the pen's step, turned with the baseline; y upwards
    int cellIncY = 0;
    int originX = 0; // black box left from the pen
    int originY = 0; // black box top above the baseline
    int width = 0;
    int rows = 0;
    // width x rows, top row first: FreeType's coverage 0-255 (gray) or 0/1 (mono).
    std::vector<BYTE> pixels;
};

// A line drawn with the text: its top below the baseline (negative above) and its
// thickness, in pixels; thickness 0 when the font has no such line.
struct TextLine {
    int top = 0;
    int thickness = 0;
};

class FontInstance {
public:
    // Null when no face can be found at all.
    static std::shared_ptr<FontInstance> Create(const LOGFONTA& logFont);
    // The first face of a font file of its own, the IPA faces behind it, as the LOGFONTA
    // sizes and styles it; null when the file holds no face FreeType can read.
    static std::shared_ptr<FontInstance> CreateFromFile(const std::string& path,
                                                        const LOGFONTA& logFont);
    ~FontInstance();
    FontInstance(const FontInstance&) = delete;
    FontInstance& operator=(const FontInstance&) = delete;

    const TEXTMETRICA& Metrics() const { return metrics_; }
    const TextLine& Underline() const { return underline_; }
    const TextLine& StrikeOut() const { return strikeOut_; }
    // The baseline's angle, anticlockwise from the x axis, from the escapement. Glyphs turn
    // with it: the orientation is the escapement's, as in GDI's compatible graphics mode.
    double BaselineAngle() const { return angle_; }
    // Under FontLock().
    const RenderedGlyph& Glyph(char32_t code, GlyphMode mode);

private:
    struct Slot;
    FontInstance() = default;
    bool Open(const LOGFONTA& logFont);
    bool OpenFaces(const std::vector<FT_FaceRec_*>& faces, const LOGFONTA& logFont);
    void MakeMetrics(const LOGFONTA& logFont);
    RenderedGlyph Render(char32_t code, GlyphMode mode);

    std::vector<std::unique_ptr<Slot>> slots_; // the chosen face first, then the IPA faces
    FT_FaceRec_* ownFace_ = nullptr;           // a face of a file of its own, done with us
    long charSize_ = 0;                        // the em in 26.6 pixels
    long charWidth_ = 0;                       // its width, 0 for the height
    bool emboldened_ = false;
    bool slanted_ = false;
    double angle_ = 0;
    bool turned_ = false;
    long turn_[4] = {0x10000, 0, 0, 0x10000}; // the outlines' turn, an FT_Matrix in 16.16
    TEXTMETRICA metrics_{};
    TextLine underline_;
    TextLine strikeOut_;
    std::map<std::pair<char32_t, GlyphMode>, RenderedGlyph> cache_;
};

struct InstalledFamily {
    std::string name;
    bool scalable = false;
    // A face file of the family is bold by its own style flags.
    bool ownBold = false;
};
// The families installed under a face name (every family for an empty name); a Japanese
// system face is installed when its IPA face is.
std::vector<InstalledFamily> InstalledFamilies(const std::string& face);

// The IPA family a Japanese system face name stands for, or null.
const char* SystemFaceSubstitute(const std::string& face);

} // namespace host
