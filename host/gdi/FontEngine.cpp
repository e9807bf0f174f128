// Faces found by fontconfig, rendered by FreeType with hinting and without embedded
// bitmaps, so every size draws from the outlines.
#include "FontEngine.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// The em in pixels for a font asked for with height 0.
constexpr long kDefaultEm = 12;
// Larger ems cannot fit a glyph under the bitmap limit anyway.
constexpr std::int64_t kLargestEm = 8192;
// Weights from here up ask for a bold face, or are emboldened when the face found is not bold.
constexpr int kSemiboldWeight = FW_SEMIBOLD;
constexpr const char* kIpaFamilies[] = {"IPAPGothic", "IPAGothic", "IPAPMincho", "IPAMincho"};

// Identifies one face: a collection file holds several, told apart by index. The ordering lets it
// serve as a map key.
struct FaceFile {
    std::string path;
    int index = 0;
    bool operator<(const FaceFile& other) const {
        return std::tie(path, index) < std::tie(other.path, other.index);
    }
};

// The family is the name fontconfig reports, which may differ from the one asked for.
struct MatchedFace {
    FaceFile file;
    std::string family;
};

// Holds the FreeType library and the faces that fonts share. Shared faces stay open for good, so
// users must not end them; only a face from OwnFace belongs to its caller.
class Library {
public:
    static Library& Instance() {
        // Never destroyed, so fonts released during program exit can still free their sizes.
        static auto* library = new Library;
        return *library;
    }
    // A face no other font shares, for its caller to end with FT_Done_Face; null when
    // the file holds none.
    FT_Face OwnFace(const std::string& path) {
        FT_Face face = nullptr;
        if (!library_ || FT_New_Face(library_, path.c_str(), 0, &face) != 0)
            return nullptr;
        return face;
    }
    FT_Face Face(const FaceFile& file) {
        auto found = faces_.find(file);
        if (found != faces_.end())
            return found->second;
        FT_Face face = nullptr;
        // A failure is cached as null too, so a file that cannot be opened is not tried again for
        // each font.
        if (!library_ || FT_New_Face(library_, file.path.c_str(), file.index, &face) != 0)
            face = nullptr;
        faces_.emplace(file, face);
        return face;
    }

private:
    Library() {
        if (FT_Init_FreeType(&library_) != 0)
            library_ = nullptr;
    }
    FT_Library library_ = nullptr;
    std::map<FaceFile, FT_Face> faces_;
};

bool MatchFace(const std::string& family, int weight, bool italic, MatchedFace& out) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    // Without a family fontconfig picks by language and style alone.
    if (!family.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    // Only two weights are requested: 500 asks for regular, 600 and above for bold.
    FcPatternAddInteger(pattern, FC_WEIGHT,
                        weight >= kSemiboldWeight ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcFontMatch expects both substitutions to have been made; they apply the configured aliases
    // and fill in unset properties.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    // These strings belong to the match, so they are copied out before it is destroyed.
    FcChar8* path = nullptr;
    FcChar8* name = nullptr;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch;
    if (found) {
        out.file.path = reinterpret_cast<const char*>(path);
        FcPatternGetInteger(match, FC_INDEX, 0, &out.file.index);
        if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
            out.family = reinterpret_cast<const char*>(name);
    }
    FcPatternDestroy(match);
    return found;
}

// The IPA faces that are installed, in fallback order.
const std::vector<FaceFile>& IpaFaces() {
    // Looked up once, on first use; fonts installed later are not seen.
    static const std::vector<FaceFile> faces = [] {
        std::vector<FaceFile> found;
        for (const char* family : kIpaFamilies) {
            MatchedFace face;
            // Fontconfig answers with the nearest font even when the family is absent, so only an
            // exact name proves it is installed.
            if (MatchFace(family, FW_NORMAL, false, face) && face.family == family)
                found.push_back(face.file);
        }
        return found;
    }();
    return faces;
}

// The Windows cell (ascent plus descent) in font units.
long CellUnits(FT_Face face) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0)
        return os2->usWinAscent + os2->usWinDescent;
    // The descender is normally negative, so subtracting it adds its depth.
    return face->ascender - face->descender;
}

// Uses the same test as CellUnits, so ascent and cell come from one source and their difference is
// a valid descent.
long WinAscentUnits(FT_Face face) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->usWinAscent + os2->usWinDescent > 0)
        return os2->usWinAscent;
    return face->ascender;
}

// Gives the em in 64ths of a pixel. A negative height is the em itself: -16 gives 1024. A positive
// one is the cell: height 20 with an em of 1000 and a cell of 1250 units gives (1280000 + 625) /
// 1250 = 1024, also 16 pixels.
long CharSizeOf(FT_Face face, LONG height) {
    std::int64_t size = kDefaultEm * 64;
    if (height < 0)
        size = -static_cast<std::int64_t>(height) * 64;
    else if (height > 0 && face->units_per_EM > 0 && CellUnits(face) > 0)
        size = (static_cast<std::int64_t>(height) * 64 * face->units_per_EM + CellUnits(face) / 2) /
               CellUnits(face);
    // Keeps the em between 1 and 8192 pixels, so the result fits a long of 32 bits.
    return static_cast<long>(std::clamp<std::int64_t>(size, 64, kLargestEm * 64));
}

// Rounds 64ths to whole pixels, halves upwards: 96 gives 2 and -96 gives -1.
int Round26(FT_Pos value) {
    return static_cast<int>((value + 32) >> 6);
}

// The em's width that gives characters of the face the average width asked for (the OS/2
// average, or half the widest advance without one); 0 keeps the height's.
long CharWidthOf(FT_Face face, LONG width) {
    if (width == 0 || face->units_per_EM <= 0)
        return 0;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    std::int64_t average =
        os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : face->max_advance_width / 2;
    if (average <= 0)
        return 0;
    // The sign is ignored, and the width is bounded before the multiplication below.
    const std::int64_t wanted = std::min<std::int64_t>(std::abs(std::int64_t{width}), kLargestEm);
    // Width 8 with an em of 1000 and an average of 500 units gives (512000 + 250) / 500 = 1024, an
    // em 16 pixels wide.
    const std::int64_t size = (wanted * 64 * face->units_per_EM + average / 2) / average;
    return static_cast<long>(std::clamp<std::int64_t>(size, 64, kLargestEm * 64));
}

// The face's own style flags decide, as when a font is opened: fontconfig also lists
// styles it would only synthesise.
bool IsBoldFaceFile(FcPattern* listed) {
    FcChar8* path = nullptr;
    FaceFile file;
    if (FcPatternGetString(listed, FC_FILE, 0, &path) != FcResultMatch)
        return false;
    file.path = reinterpret_cast<const char*>(path);
    FcPatternGetInteger(listed, FC_INDEX, 0, &file.index);
    // The face is opened through the shared cache and stays open there; one that cannot be opened
    // counts as not bold.
    FT_Face face = Library::Instance().Face(file);
    return face && (face->style_flags & FT_STYLE_FLAG_BOLD);
}

} // namespace

std::mutex& FontLock() {
    // One lock for all fonts, because they share faces and activating a size changes the face. It
    // is never destroyed, so fonts that outlive static objects can still take it.
    static auto* lock = new std::mutex;
    return *lock;
}

const char* SystemFaceSubstitute(const std::string& face) {
    static const std::pair<const char*, const char*> kFaces[] = {
        {"ＭＳ ゴシック", "IPAGothic"},    {"MS Gothic", "IPAGothic"},
        {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"MS PGothic", "IPAPGothic"},
        {"MS UI Gothic", "IPAPGothic"},    {"メイリオ", "IPAPGothic"},
        {"Meiryo", "IPAPGothic"},          {"ＭＳ 明朝", "IPAMincho"},
        {"MS Mincho", "IPAMincho"},        {"ＭＳ Ｐ明朝", "IPAPMincho"},
        {"MS PMincho", "IPAPMincho"},
    };
    // Names must match exactly, case and width included; null tells the caller to use the name as
    // given.
    for (const auto& [name, family] : kFaces)
        if (face == name)
            return family;
    return nullptr;
}

// Lists the families of that name, or all families for an empty name. A substituted name is
// searched under its replacement but reported as asked.
std::vector<InstalledFamily> InstalledFamilies(const std::string& face) {
    std::vector<InstalledFamily> families;
    const char* substitute = SystemFaceSubstitute(face);
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SCALABLE, FC_FILE, FC_INDEX, nullptr);
    if (pattern && !face.empty())
        FcPatternAddString(
            pattern, FC_FAMILY,
            reinterpret_cast<const FcChar8*>(substitute ? substitute : face.c_str()));
    FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* name = nullptr;
        FcBool scalable = FcFalse;
        if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch)
            continue;
        FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
        // A listed face answers under the name it was asked by.
        const std::string family = face.empty() ? reinterpret_cast<const char*>(name) : face;
        // Regular and bold files of one family are listed separately; they merge here into one
        // entry that is scalable or has its own bold if any of them does.
        auto same = [&](const InstalledFamily& known) { return known.name == family; };
        auto known = std::find_if(families.begin(), families.end(), same);
        if (known == families.end()) {
            families.push_back(InstalledFamily{family, false, false});
            // Taken afresh because push_back may have moved the elements.
            known = families.end() - 1;
        }
        known->scalable = known->scalable || scalable == FcTrue;
        known->ownBold = known->ownBold || IsBoldFaceFile(set->fonts[i]);
    }
    if (set)
        FcFontSetDestroy(set);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    return families;
}

// A face shared between fonts has one active size at a time, so each font keeps its own size
// object and activates it before use.
struct FontInstance::Slot {
    FT_Face face = nullptr;
    FT_Size size = nullptr;
};

std::shared_ptr<FontInstance> FontInstance::Create(const LOGFONTA& logFont) {
    std::lock_guard guard(FontLock());
    std::shared_ptr<FontInstance> font(new FontInstance);
    if (!font->Open(logFont))
        return nullptr;
    // Must follow Open, which fills the first slot and charSize_ that the metrics are computed
    // from.
    font->MakeMetrics(logFont);
    return font;
}

std::shared_ptr<FontInstance> FontInstance::CreateFromFile(const std::string& path,
                                                           const LOGFONTA& logFont) {
    std::lock_guard guard(FontLock());
    std::shared_ptr<FontInstance> font(new FontInstance);
    font->ownFace_ = Library::Instance().OwnFace(path);
    if (!font->ownFace_)
        return nullptr;
    // The file's own face leads and the IPA faces supply the characters it lacks.
    std::vector<FT_Face> faces{font->ownFace_};
    for (const FaceFile& ipa : IpaFaces())
        faces.push_back(Library::Instance().Face(ipa));
    // OpenFaces skips faces it cannot size, so an IPA face could end up in front; the comparison
    // detects that.
    if (!font->OpenFaces(faces, logFont) || font->slots_.front()->face != font->ownFace_)
        return nullptr;
    font->MakeMetrics(logFont);
    return font;
}

FontInstance::~FontInstance() {
    std::lock_guard guard(FontLock());
    // Sizes go before the own face, since FT_Done_Face frees the sizes still attached to it. The
    // other faces stay with Library.
    for (auto& slot : slots_)
        FT_Done_Size(slot->size);
    if (ownFace_)
        FT_Done_Face(ownFace_);
}

bool FontInstance::Open(const LOGFONTA& logFont) {
    // The name may fill the whole array without a terminating zero, so its length is bounded.
    const std::string name(logFont.lfFaceName, strnlen(logFont.lfFaceName, LF_FACESIZE));
    const char* substitute = SystemFaceSubstitute(name);
    MatchedFace matched;
    if (!MatchFace(substitute ? substitute : name, logFont.lfWeight, logFont.lfItalic != 0,
                   matched))
        return false;
    // The matched face comes first and an IPA face identical to it is left out, so no face is
    // searched twice.
    std::vector<FT_Face> faces{Library::Instance().Face(matched.file)};
    for (const FaceFile& ipa : IpaFaces())
        if (ipa.path != matched.file.path || ipa.index != matched.file.index)
            faces.push_back(Library::Instance().Face(ipa));
    return OpenFaces(faces, logFont);
}

bool FontInstance::OpenFaces(const std::vector<FT_Face>& faces, const LOGFONTA& logFont) {
    for (FT_Face face : faces) {
        auto slot = std::make_unique<Slot>();
        slot->face = face;
        // Unusable faces are dropped here, so each slot holds a face and a size, in fallback
        // order.
        if (!slot->face || FT_New_Size(slot->face, &slot->size) != 0)
            continue;
        // The first usable face sets the em for all, so fallback characters are drawn at the same
        // scale.
        if (slots_.empty()) {
            charSize_ = CharSizeOf(slot->face, logFont.lfHeight);
            charWidth_ = CharWidthOf(slot->face, logFont.lfWidth);
        }
        // FT_Set_Char_Size changes the face's active size; without this call it would alter
        // another font's.
        FT_Activate_Size(slot->size);
        // At 72 dots per inch a point is a pixel, so the sizes are 64ths of pixels. A width of 0
        // means the same as the height.
        FT_Set_Char_Size(slot->face, charWidth_, charSize_, 72, 72);
        slots_.push_back(std::move(slot));
    }
    // The face's own style decides: fontconfig reports a style it would only synthesise.
    const FT_Long style = slots_.empty() ? 0 : slots_.front()->face->style_flags;
    // Bold and slant are synthesised only when the first face lacks them, and then apply to
    // fallback glyphs as well.
    emboldened_ = logFont.lfWeight >= kSemiboldWeight && !(style & FT_STYLE_FLAG_BOLD);
    slanted_ = logFont.lfItalic && !(style & FT_STYLE_FLAG_ITALIC);
    // Tenths of a degree; a whole number of turns is none.
    const LONG tenths = logFont.lfEscapement % 3600;
    turned_ = tenths != 0;
    if (turned_) {
        angle_ = tenths * (3.14159265358979323846 / 1800);
        // The matrix is in 16.16 fixed point. A quarter turn gives c = 0 and sn = 65536, so an
        // advance of (10, 0) becomes (0, 10), upwards.
        const long c = std::lround(std::cos(angle_) * 0x10000);
        const long sn = std::lround(std::sin(angle_) * 0x10000);
        turn_[0] = c;
        turn_[1] = -sn;
        turn_[2] = sn;
        turn_[3] = c;
    }
    return !slots_.empty();
}

void FontInstance::MakeMetrics(const LOGFONTA& logFont) {
    FT_Face face = slots_.front()->face;
    const std::int64_t units = std::max<std::int64_t>(face->units_per_EM, 1);
    // With an ascent of 880, a cell and em of 1000 units and a 16-pixel size, 880 * 1024 / 1000 =
    // 901 rounds to 14 and the cell to 16. The descent is their difference, 2, so the parts always
    // add up to the height.
    const int ascent = Round26(WinAscentUnits(face) * charSize_ / units);
    const int cell = Round26(CellUnits(face) * charSize_ / units);
    metrics_.tmHeight = cell;
    metrics_.tmAscent = ascent;
    metrics_.tmDescent = cell - ascent;
    metrics_.tmInternalLeading = cell - Round26(charSize_);
    // The scale is read from the face's active size, which OpenFaces has just set to this font's.
    metrics_.tmMaxCharWidth =
        Round26(FT_MulFix(face->max_advance_width, face->size->metrics.x_scale));
    // Measured from a real glyph, so it includes hinting and synthetic bold. The advance is taken
    // before turning, so turned fonts report the same width.
    metrics_.tmAveCharWidth = Glyph(U'x', GlyphMode::Gray).advance;
    metrics_.tmWeight = logFont.lfWeight ? logFont.lfWeight : FW_NORMAL;
    metrics_.tmDigitizedAspectX = metrics_.tmDigitizedAspectY = 96;
    metrics_.tmFirstChar = 0x20;
    metrics_.tmLastChar = 0xFF;
    metrics_.tmDefaultChar = 0x1F;
    metrics_.tmBreakChar = 0x20;
    metrics_.tmItalic = logFont.lfItalic;
    metrics_.tmUnderlined = logFont.lfUnderline;
    metrics_.tmStruckOut = logFont.lfStrikeOut;
    metrics_.tmCharSet = logFont.lfCharSet;
    // The lines from the face's own tables; without them, below the baseline by half the
    // descent and through the middle of the lower-case letters.
    const FT_Fixed yScale = face->size->metrics.y_scale;
    // A fourteenth of the em, but at least one pixel: an em of 16 gives 1 and one of 42 gives 3.
    const int thin = std::max(1, Round26(charSize_ / 14));
    if (logFont.lfUnderline) {
        underline_.thickness =
            face->underline_thickness > 0
                ? std::max(1, Round26(FT_MulFix(face->underline_thickness, yScale)))
                : thin;
        // Offsets count downwards from the baseline while font units count upwards, hence the
        // negation. The table gives the line's centre, so half the thickness is taken off: 2
        // pixels below and 2 thick starts at 1.
        underline_.top =
            face->underline_thickness > 0
                ? -Round26(FT_MulFix(face->underline_position, yScale)) - underline_.thickness / 2
                : metrics_.tmDescent / 2;
    }
    if (logFont.lfStrikeOut) {
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        const bool own = os2 && os2->yStrikeoutSize > 0;
        strikeOut_.thickness =
            own ? std::max(1, Round26(FT_MulFix(os2->yStrikeoutSize, yScale))) : thin;
        // This table gives the line's top edge, so no thickness is subtracted. Without it the line
        // lies a quarter of the em above the baseline.
        strikeOut_.top =
            own ? -Round26(FT_MulFix(os2->yStrikeoutPosition, yScale)) : -Round26(charSize_ / 4);
    }
}

// Each character is rendered once per mode; failed and oversized results are cached as well.
const RenderedGlyph& FontInstance::Glyph(char32_t code, GlyphMode mode) {
    const auto key = std::make_pair(code, mode);
    auto found = cache_.find(key);
    if (found == cache_.end())
        found = cache_.emplace(key, Render(code, mode)).first;
    return found->second;
}

RenderedGlyph FontInstance::Render(char32_t code, GlyphMode mode) {
    RenderedGlyph glyph;
    Slot* slot = slots_.front().get();
    // Code 0 asks for the missing glyph directly and skips the fallback faces.
    FT_UInt index = code ? FT_Get_Char_Index(slot->face, code) : 0;
    // Stops at the first face that has the character, so slot order decides.
    for (std::size_t i = 1; !index && code && i < slots_.size(); ++i)
        if (FT_UInt other = FT_Get_Char_Index(slots_[i]->face, code)) {
            slot = slots_[i].get();
            index = other;
        }
    // A character no face has is the first face's missing glyph.
    if (!index)
        slot = slots_.front().get();
    FT_Activate_Size(slot->size);
    // The hinting must suit the rendering below, as black and white needs stronger grid fitting
    // than grey.
    const FT_Int32 target = mode == GlyphMode::Mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
    if (FT_Load_Glyph(slot->face, index, FT_LOAD_NO_BITMAP | target) != 0)
        return glyph;
    FT_GlyphSlot loaded = slot->face->glyph;
    // Done before the advance is read, since emboldening widens it.
    if (emboldened_)
        FT_GlyphSlot_Embolden(loaded);
    if (slanted_)
        FT_GlyphSlot_Oblique(loaded);
    // The advance stays that of upright text; cellIncX and cellIncY say how far the pen really
    // moves when the text is turned.
    glyph.advance = Round26(loaded->advance.x);
    glyph.cellIncX = glyph.advance;
    if (turned_) {
        const FT_Matrix turn{turn_[0], turn_[1], turn_[2], turn_[3]};
        FT_Vector step = loaded->advance;
        FT_Vector_Transform(&step, &turn);
        glyph.cellIncX = Round26(step.x);
        glyph.cellIncY = Round26(step.y);
        if (loaded->format == FT_GLYPH_FORMAT_OUTLINE)
            FT_Outline_Transform(&loaded->outline, &turn);
    }
    if (loaded->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The control box is quick to compute and encloses the outline, though it can be larger
        // than the ink.
        FT_BBox box;
        FT_Outline_Get_CBox(&loaded->outline, &box);
        // Whole pixels covered, plus one for the rounding; bounded before FreeType allocates.
        const std::int64_t width = ((box.xMax - box.xMin) >> 6) + 2;
        const std::int64_t rows = ((box.yMax - box.yMin) >> 6) + 2;
        // Rows are counted as padded to four bytes, so a width of 13 counts as 16. A glyph over
        // the limit keeps its advances but gets no pixels.
        if (((width + 3) & ~std::int64_t{3}) * rows > GlyphBitmapLimit) {
            glyph.tooLarge = true;
            return glyph;
        }
    }
    if (FT_Render_Glyph(loaded,
                        mode == GlyphMode::Mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        return glyph;
    const FT_Bitmap& bitmap = loaded->bitmap;
    // Offsets from the pen position: right to the first column, and up from the baseline to the
    // top row.
    glyph.originX = loaded->bitmap_left;
    glyph.originY = loaded->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    // One byte per pixel in both modes, with no padding between rows.
    glyph.pixels.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
    for (int y = 0; y < glyph.rows; ++y) {
        // Source rows are pitch bytes apart, which can differ from the width.
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        BYTE* out = glyph.pixels.data() + static_cast<std::size_t>(y) * glyph.width;
        // Black and white rows pack eight pixels to a byte, highest bit first: x = 10 reads byte 1
        // shifted right by 5. The output is 0 or 1 there, and coverage from 0 to 255 in grey.
        for (int x = 0; x < glyph.width; ++x)
            out[x] = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7))) & 1
                                                             : row[x];
    }
    return glyph;
}

} // namespace host
