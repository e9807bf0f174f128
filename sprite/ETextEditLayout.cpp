// The text edit's lines and pixels: line breaking, positions, drawing, the selection
// display and scrolling.
#include "sprite/ETextEditSprite.h"

#include "paint/PainterContext.h"
#include "sprite/ETextEditSupport.h"
#include "sprite/EScrollBarLinks.h"
#include "sprite/EWindowSpriteInterface.h"
#include "sprite/SkinPaint.h"

#include <cstdlib>

namespace {

constexpr std::uint32_t kOpaqueFill = 0;
constexpr std::uint32_t kBlendedFill = 1;
// Used by PlaceCaret when caretWidth_ is 0 and the row has no glyph whose width the caret could
// take, as on an empty line.
constexpr std::int32_t kEmptyCaretWidth = 8;
// Pixels a single-line edit keeps free to the right of the caret when ScrollToCaret moves the
// view.
constexpr std::int32_t kSingleLineCaretRoom = 8;

// The second unit of a surrogate pair. BreakLine never breaks in front of one, which keeps both
// halves of a character on the same line.
bool IsTrail(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool EndsWithFeed(const ETextEditLine& line) {
    return !line.text.empty() && line.text.back() == u'\n';
}

std::int32_t Length(const ETextEditLine& line) {
    return static_cast<std::int32_t>(line.text.size());
}

// Adds the advances stored in the line, so the result is right only after BreakLine has refreshed
// them where tabs or moved characters are involved. A count past the glyph list is cut to its
// length.
std::int32_t SumAdvances(const ETextEditLine& line, std::size_t count) {
    std::int32_t x = 0;
    for (std::size_t j = 0; j < count && j < line.glyphs.size(); ++j)
        x += line.glyphs[j].advance;
    return x;
}

// Code points from 0x10000 up need two UTF-16 units. For 0x1F600 the remainder is 0xF600: its
// upper bits give 0xD800 + 0x3D = 0xD83D, its lower ten bits give 0xDC00 + 0x200 = 0xDE00.
std::u16string UnitsOf(char32_t code) {
    if (code < 0x10000)
        return std::u16string(1, static_cast<char16_t>(code));
    return {static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))};
}

// Rounds towards minus infinity for a positive b, where plain division rounds towards zero. With
// rows 20 pixels high, y = -1 gives -((1 + 19) / 20) = -1, the row above the text, while -1 / 20
// would give 0 and hit the first visible row.
std::int32_t FloorDivide(std::int32_t a, std::int32_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

// Lays the left piece, a run of middle tiles and the right piece side by side. The three images
// must exist; CreateFrameImages calls this only when they do, and passes a textWidth that is a
// whole number of tiles, so the last tile ends where the right piece begins.
void ComposeEditFrame(DAVImageInfo* target, const EEditStyle& style, std::int32_t textWidth) {
    SkinCanvas canvas(target);
    if (!canvas.Ready())
        return;
    canvas.Draw(style.LeftImage, 0, 0);
    // A tile of width 0 would keep the loop below from ever advancing.
    const std::int32_t way = std::max(1, style.TextWayImage->Width);
    for (std::int32_t x = 0; x < textWidth; x += way)
        canvas.Draw(style.TextWayImage, style.LeftImage->Width + x, 0);
    canvas.Draw(style.RightImage, style.LeftImage->Width + textWidth, 0);
}

// ---- positions --------------------------------------------------------------------------------

std::int32_t ETextEditSprite::CharToX(std::int32_t position) const {
    const ETextEditLine* line = GetLine(LineFromChar(position));
    if (!line)
        return 0;
    return SumAdvances(*line, static_cast<std::size_t>(std::max(0, position - line->start)));
}

// Walks the advances until x falls inside a character, then picks the side of it that is nearer.
// An index past the last line uses the last line, and a negative one gives position 0. An x left
// of the text gives the line's start.
std::int32_t ETextEditSprite::CharFromLineX(std::int32_t index, std::int32_t x) const {
    if (index < 0 || GetLineCount() == 0)
        return 0;
    const ETextEditLine& line = *GetLine(std::min(index, GetLineCount() - 1));
    x += scrollX_;
    std::int32_t left = 0;
    for (std::size_t j = 0; j < line.text.size(); ++j) {
        // A hit past the visible text stops in front of the feed, so the caret stays on this row
        // instead of going to the start of the next.
        if (line.text[j] == u'\n')
            return line.start + static_cast<std::int32_t>(j);
        const std::int32_t advance = line.glyphs[j].advance;
        const std::size_t units = EditIsPairAt(line.text, j) ? 2 : 1;
        if (x < left + advance) {
            // With an advance of 10 the limit is 10 / 2 + 1 = 6: an x up to 6 pixels into the
            // character gives the position before it, 7 or more the one after it. For a surrogate
            // pair "after" means two units on, never between its halves.
            const bool after = x - left > advance / 2 + 1;
            return line.start + static_cast<std::int32_t>(after ? j + units : j);
        }
        left += advance;
        // The loop adds one itself, so this skips the second half of a pair; the pair's whole
        // advance was read from its first half.
        j += units - 1;
    }
    return line.start + Length(line);
}

// Takes a point in the coordinates text_ is placed in. A point above the text image gives a row
// before firstLine_, which lets a drag upwards reach lines that are scrolled out of view.
std::int32_t ETextEditSprite::PointToChar(std::int32_t x, std::int32_t y) {
    const POINT at = text_->GetPosition();
    const std::int32_t line = FloorDivide(y - at.y, lineHeight_) + firstLine_;
    return CharFromLineX(line, x - at.x);
}

// Sorts characters into groups; GetWordRange treats a run of equal groups as one word. The order
// of the tests matters: small kana are also in the no-line-start list, but the kana ranges come
// first, so they stay in one group with the other kana. Only characters no earlier test caught
// reach the list.
std::int32_t ETextEditSprite::GetCharClass(char16_t c) {
    if (c <= 32)
        return 0;
    if (c <= 127) {
        if (std::u16string_view(u"\"'(),;<>[]{}").find(c) != std::u16string_view::npos)
            return 1;
        if (std::u16string_view(u"!#$%&*+-./:=\\^`|~\x7F").find(c) != std::u16string_view::npos)
            return 2;
        return 3;
    }
    if (c == 0x3000)
        return 4;
    if (c >= 0xFF11 && c <= 0xFF5A)
        return 5;
    if (c >= 0x3041 && c <= 0x3093)
        return 6;
    if (c >= 0x30A1 && c <= 0x30F6)
        return 7;
    return IsNoLineStart(c) ? 4 : 8;
}

// Takes an offset within the line but stores document positions, and answers the group of the
// character found. In a line "foo bar" that starts at 0, offset 5 grows left to 4 and right to 7,
// which selects "bar". The run never leaves the line, so a word broken by wrapping is found in
// parts.
std::int32_t ETextEditSprite::GetWordRange(std::int32_t index, std::int32_t offset,
                                           std::int32_t* start, std::int32_t* end) {
    const ETextEditLine* line = GetLine(index);
    if (!line || offset < 0 || offset >= Length(*line)) {
        if (start)
            *start = offset;
        if (end)
            *end = offset;
        return 0;
    }
    const std::int32_t kind = GetCharClass(line->text[static_cast<std::size_t>(offset)]);
    std::int32_t s = offset, e = offset;
    while (s > 0 && GetCharClass(line->text[static_cast<std::size_t>(s - 1)]) == kind)
        --s;
    while (e < Length(*line) && GetCharClass(line->text[static_cast<std::size_t>(e)]) == kind)
        ++e;
    if (start)
        *start = line->start + s;
    if (end)
        *end = line->start + e;
    return kind;
}

// The list can be empty and its buffer null, and then no character is restricted. The test for a
// zero character keeps a terminator from counting as a match.
bool ETextEditSprite::IsNoLineStart(char16_t c) const {
    const char16_t* list = noLineStart_.GetBuffer();
    return c && list && std::char_traits<char16_t>::find(list, noLineStart_.GetLength(), c);
}

// ---- layout -----------------------------------------------------------------------------------

std::int32_t ETextEditSprite::GetWrapWidth() const {
    if (wordWrap_ == 0)
        return 0;
    const std::int32_t font = std::abs(logFont_.lfHeight);
    const DAVImageInfo* image = text_->GetImageInfo();
    const std::int32_t width =
        wordWrap_ > 0 ? wordWrap_ : (image ? image->Width : 0) - caretWidth_ - leftSpace_ - font;
    return std::max(width, 2 * font);
}

// A row that is cut off at the bottom does not count: 100 pixels with rows of 16 give 6. The
// result is at least 1, also without an image.
std::int32_t ETextEditSprite::GetVisibleLines() const {
    const DAVImageInfo* image = text_->GetImageInfo();
    return std::max(1, (image ? image->Height : 0) / lineHeight_);
}

std::int32_t ETextEditSprite::GetVertScrollRange() {
    return std::max(0, GetLineCount() - GetVisibleLines());
}

std::int32_t ETextEditSprite::GetHorzScrollRange() {
    const DAVImageInfo* image = text_->GetImageInfo();
    return std::max(0, GetWidestLine() - (image ? image->Width : 0));
}

// A tab reaches to the next multiple of tabWidth_, so its width depends on where it stands: with
// 32, a tab at x = 40 is 24 wide and one at x = 64 is a full 32. That is why advances must be
// measured again after characters move. A unit without a glyph takes no room.
std::int32_t ETextEditSprite::AdvanceAt(const ETextEditLine& line, std::size_t index,
                                        std::int32_t x) const {
    if (line.text[index] == u'\t' && tabWidth_ > 0)
        return tabWidth_ - x % tabWidth_;
    const ETextGlyphSprite* glyph = line.glyphs[index].glyph;
    return glyph ? glyph->GetAdvance() : 0;
}

// Walks the line's advances and breaks it after a line feed or where it passes the wrap
// width; answers whether it broke.
bool ETextEditSprite::BreakLine(std::int32_t index, bool& noLineStartBreak) {
    ETextEditLine& line = Doc().EditLine(index);
    const std::int32_t wrap = GetWrapWidth();
    std::int32_t x = 0;
    for (std::size_t j = 0; j < line.text.size(); ++j) {
        const std::int32_t advance = AdvanceAt(line, j, x);
        if (line.text[j] == u'\n') {
            line.glyphs[j].advance = advance;
            // A feed must be the last unit of its line. If text follows it, the rest goes to a new
            // line; a feed already at the end is no break.
            if (j + 1 < line.text.size()) {
                Doc().SplitLine(index, j + 1);
                return true;
            }
            return false;
        }
        // At least two units stay on the line, so a wrap width smaller than one character cannot
        // produce an empty line and the layout goes on. The feed test above comes first, so a feed
        // never wraps for its width.
        if (wrap > 0 && j >= 2 && !IsTrail(line.text[j]) && x + advance > wrap) {
            std::size_t at = j;
            // A character that may not begin a line takes the one before it along. With a wrap
            // width of 50 and advances of 10, "abcde)" overflows at index 5 and breaks at 4 into
            // "abcd" and "e)". If the character before is a pair, both halves go. Nothing is taken
            // along if that would empty this line.
            if (IsNoLineStart(line.text[j]) && !IsNoLineStart(line.text[j - 1])) {
                std::size_t before = IsTrail(line.text[j - 1]) ? j - 2 : j - 1;
                if (before > 0) {
                    at = before;
                    noLineStartBreak = true;
                }
            }
            Doc().SplitLine(index, at);
            return true;
        }
        line.glyphs[j].advance = advance;
        x += advance;
    }
    return false;
}

// Pulls the characters of the next line that fit after this one up into it.
bool ETextEditSprite::FillUp(std::int32_t index) {
    if (index + 1 >= GetLineCount())
        return false;
    const ETextEditLine& line = *GetLine(index);
    const ETextEditLine& next = *GetLine(index + 1);
    const std::int32_t wrap = GetWrapWidth();
    // Relies on line.width being current; ReformatLines sets it just before the call.
    std::int32_t x = line.width;
    std::size_t moved = 0;
    while (moved < next.text.size()) {
        const std::size_t units = EditIsPairAt(next.text, moved) ? 2 : 1;
        const std::int32_t advance = AdvanceAt(next, moved, x);
        if (wrap > 0 && x + advance > wrap)
            break;
        x += advance;
        moved += units;
        // A feed ends the line it lands on, so nothing behind it may be pulled up.
        if (next.text[moved - 1] == u'\n')
            break;
    }
    if (moved == 0)
        return false;
    Doc().PullUp(index, moved);
    return true;
}

// A line that is empty or begins with a no-line-start character rejoins a wrapped line
// before it.
bool ETextEditSprite::MergeBack(std::int32_t& index) {
    if (index <= 0)
        return false;
    const ETextEditLine& line = *GetLine(index);
    const ETextEditLine& before = *GetLine(index - 1);
    if (EndsWithFeed(before) || (!line.text.empty() && !IsNoLineStart(line.text[0])))
        return false;
    // The caller's index moves to the line that grew, because that is where the layout must begin.
    // After text is pulled up, the grown line may be too long until BreakLine runs on it.
    --index;
    if (!line.text.empty())
        Doc().PullUp(index, line.text.size());
    else
        Doc().RemoveLine(index + 1);
    return true;
}

// Each start is built from the line before it, so the lines must be visited in ascending order,
// and every line before "from" must already be right.
void ETextEditSprite::RecomputeStarts(std::int32_t from) {
    for (std::int32_t i = std::max(0, from); i < GetLineCount(); ++i) {
        ETextEditLine& line = Doc().EditLine(i);
        line.start = i == 0 ? 0 : GetLine(i - 1)->start + Length(*GetLine(i - 1));
        line.width = SumAdvances(line, line.text.size());
    }
}

// Lays out lines from "first" downwards and stops as soon as the rest is known to be unchanged.
// Each round breaks the line, measures it, and fills it from the next one until nothing more fits.
// A negative first begins at the top. A single-line edit is not broken, so only its starts and
// width are renewed.
void ETextEditSprite::ReformatLines(std::int32_t first, bool redraw) {
    if (!IsMultiLine() || GetLineCount() == 0) {
        RecomputeStarts(0);
        widest_ = GetLineCount() == 0 ? 0 : GetLine(0)->width;
        return;
    }
    std::int32_t i = std::clamp(first, 0, GetLineCount() - 1);
    // A line that did not change ends the pass, unless lines were added or removed before
    // it: then every line after it moved to another row.
    const std::int32_t lineCount = GetLineCount();
    MergeBack(i);
    const std::int32_t begin = i;
    bool grew = false;
    while (i < GetLineCount()) {
        ETextEditLine& before = Doc().EditLine(i);
        const std::int32_t start = i == 0 ? 0 : LineStart(i - 1) + Length(*GetLine(i - 1));
        // Judged before BreakLine, while the values from the previous pass are still there: the
        // line begins where it did, its length is the one last laid out, and no line came or went.
        // The line the pass began with never counts as settled, since it is the one that was
        // edited.
        const bool settled = i > begin && before.start == start &&
                             before.laidOut == Length(before) && GetLineCount() == lineCount;
        before.start = start;
        bool noLineStartBreak = false;
        const bool broken = BreakLine(i, noLineStartBreak);
        // A break leaves the line's head in a line object of its own.
        ETextEditLine& line = Doc().EditLine(i);
        line.width = SumAdvances(line, line.text.size());
        if (line.width > widest_) {
            widest_ = line.width;
            grew = true;
        }
        OnLineFormatted(i);
        while (i + 1 < GetLineCount() && GetLine(i + 1)->text.empty())
            Doc().RemoveLine(i + 1);
        if (redraw)
            RedrawLines(i, true);
        // After a no-line-start break the character moved down would still fit on this line.
        // FillUp would pull it back, BreakLine would move it down again, and the pass would never
        // end.
        if (!EndsWithFeed(line) && !noLineStartBreak && FillUp(i)) {
            // The line is longer now, so the same index goes round again to measure the new
            // characters; the -1 marks it as not laid out until a round ends without filling.
            line.laidOut = -1;
            continue;
        }
        line.laidOut = Length(line);
        if (settled && !broken)
            break;
        ++i;
    }
    FinishLayout(grew);
}

// The line count is compared with the one last reported: inserting at the end may add a
// line before layout runs.
void ETextEditSprite::FinishLayout(bool grew) {
    bool changed = grew || static_cast<std::size_t>(GetLineCount()) != reportedLines_;
    // The loop can only raise widest_. If no line grew past it, the line that held the maximum may
    // have become shorter, which takes a look at all lines to find out. Where the wrap width
    // follows the image this is skipped.
    if (!grew && wordWrap_ >= 0) {
        std::int32_t widest = 0;
        for (std::int32_t i = 0; i < GetLineCount(); ++i)
            widest = std::max(widest, GetLine(i)->width);
        changed = changed || widest != widest_;
        widest_ = widest;
    }
    if (changed)
        LayoutChanged();
}

// Only stores the value. GetWrapWidth and ScrollToCaret read it the next time they run; no layout
// is started here.
void ETextEditSprite::SetLeftSpace(std::int32_t pixels) {
    leftSpace_ = pixels;
}

void ETextEditSprite::SetWordWrap(std::int32_t width) {
    wordWrap_ = width;
    ReformatAll();
}

void ETextEditSprite::SetTabWidth(std::int32_t pixels) {
    tabWidth_ = pixels;
    ReformatAll();
}

// ---- glyphs -----------------------------------------------------------------------------------

ETextGlyphSprite* ETextEditSprite::CreateGlyph(char32_t character) {
    const std::u16string text = UnitsOf(character);
    const bool control = character < 32 && character != u'\t';
    const std::int32_t advance = control || !font_ ? 0 : renderer_.GetTextWidth(text.c_str());
    return new ETextGlyphSprite(character, advance);
}

void ETextEditSprite::RenderGlyph(ETextGlyphSprite* glyph) {
    // The master's glyphs are made in the master's font.
    if (master_)
        return master_->RenderGlyph(glyph);
    // Marked before the work is done, so a character that yields no picture is not tried again at
    // each redraw.
    glyph->SetRendered();
    if (!font_ || glyph->GetCode() < 32)
        return;
    const std::u16string text = UnitsOf(glyph->GetCode());
    renderer_.DeleteAllGlyphs();
    renderer_.Area = RECT{0, 0, 0x7FFF, 0x7FFF};
    renderer_.Pen = POINT{0, 0};
    renderer_.OutputText(text.c_str());
    if (EImageSprite* laid = renderer_.GetGlyph(0)) {
        // The picture and its parameters must be copied here, before the renderer's own glyphs are
        // deleted below.
        glyph->CreateImageLike(laid->GetImageInfo(), 0);
        glyph->CopyParameters(*laid);
    }
    renderer_.DeleteAllGlyphs();
}

// ---- drawing ----------------------------------------------------------------------------------

PainterContext* ETextEditSprite::Painter() {
    if (!painter_)
        painter_ = CreatePainterContext();
    return painter_;
}

// Draws into whatever destination painter_ was last attached to, so RedrawLines attaches the text
// image first.
void ETextEditSprite::FillBand(const RECT& band, std::uint32_t colour, std::uint32_t flags) {
    if (painter_->PrepareRectangle(painter_, &band, colour, 0, flags) == 0)
        painter_->FillShape(painter_);
}

// Answers the advance even if there is nothing to draw, so that the characters after it keep their
// places.
std::int32_t ETextEditSprite::DrawGlyph(PainterContext* painter, std::int32_t line,
                                        std::int32_t index, std::int32_t x, std::int32_t y,
                                        bool selected) {
    const ETextEditGlyphRef& ref = GetLine(line)->glyphs[static_cast<std::size_t>(index)];
    if (!ref.glyph)
        return ref.advance;
    if (!ref.glyph->IsRendered())
        RenderGlyph(ref.glyph);
    DrawGlyphSprite(painter, ref.glyph, POINT{x, y}, selected ? selectionColour_ : textColour_, 0);
    return ref.advance;
}

// Paints one row in three layers: cleared background, selection, then glyphs; another order would
// cover the text. The views are served first, so they are drawn even if this edit has no image or
// the row is out of its sight.
void ETextEditSprite::RedrawLines(std::int32_t index, bool views) {
    if (views)
        for (ETextEditSprite* view : views_)
            view->RedrawLines(index, false);
    DAVImageInfo* image = text_->GetImageInfo();
    const std::int32_t top = (index - firstLine_) * lineHeight_;
    if (!image || !Painter() || index < firstLine_ || top >= image->Height)
        return;
    // An index past the last line clears everything from that row to the bottom of the image,
    // which removes rows left behind by deleted lines. The rectangles include their right and
    // bottom edges, hence the -1.
    const std::int32_t bottom = index >= GetLineCount()
                                    ? image->Height - 1
                                    : std::min(top + lineHeight_, image->Height) - 1;
    const RECT band{0, top, image->Width - 1, bottom};
    if (painter_->AttachDestination(painter_, image, &band, nullptr) != 0)
        return;
    FillBand(band, 0, kOpaqueFill);
    if (const ETextEditLine* line = GetLine(index)) {
        const std::int32_t a = SelectionStart(), b = SelectionEnd();
        const std::int32_t end = line->start + Length(*line);
        // The selection touches this line only if it begins before the line's end and ends after
        // its start. With advances of 8, scrollX_ 10 and units 2 to 4 selected, from is 16 and to
        // is 32, so the band covers pixels 6 to 21.
        if (a != b && a < end && b > line->start) {
            const std::int32_t from =
                a > line->start ? SumAdvances(*line, static_cast<std::size_t>(a - line->start)) : 0;
            const std::int32_t to =
                b < end ? SumAdvances(*line, static_cast<std::size_t>(b - line->start))
                        : line->width;
            const RECT selected{std::max(0, from - scrollX_), top, to - scrollX_ - 1, bottom};
            if (selected.right >= selected.left)
                FillBand(selected, caretColour_, kBlendedFill);
        }
        std::int32_t x = -scrollX_;
        for (std::int32_t j = 0; j < Length(*line) && x < image->Width; ++j) {
            const std::int32_t position = line->start + j;
            x += DrawGlyph(painter_, index, j, x, top, position >= a && position < b);
        }
    }
    RECT area = band;
    text_->UpdateRect(&area);
}

void ETextEditSprite::RedrawText(bool views) {
    if (views)
        for (ETextEditSprite* view : views_)
            view->RedrawText(false);
    DAVImageInfo* image = text_->GetImageInfo();
    if (!image)
        return;
    if (!IsMultiLine()) {
        RedrawLines(0, false);
        return;
    }
    text_->UpdateRect(nullptr);
    // Runs past the last line while there is room in the image, so the area below the text is
    // cleared too.
    for (std::int32_t line = firstLine_; (line - firstLine_) * lineHeight_ < image->Height; ++line)
        RedrawLines(line, false);
}

// ---- selection display and scrolling ----------------------------------------------------------

// Keeps the caret in view; answers whether the view scrolled.
bool ETextEditSprite::ScrollToCaret(std::int32_t x, std::int32_t line) {
    const DAVImageInfo* image = text_->GetImageInfo();
    const std::int32_t oldX = scrollX_, oldFirst = firstLine_;
    const std::int32_t font = std::abs(logFont_.lfHeight);
    if (!IsMultiLine()) {
        if (x < scrollX_)
            scrollX_ = x;
        else if (x + kSingleLineCaretRoom >= image->Width + scrollX_)
            scrollX_ = x - image->Width + kSingleLineCaretRoom;
        return scrollX_ != oldX;
    }
    // scrollX_ may go below zero, to -leftSpace_, which shows the space in front of a line's first
    // character. Where the wrap width follows the image, the view does not scroll to the right for
    // the caret.
    if (x < scrollX_ + leftSpace_)
        scrollX_ = x - leftSpace_;
    else if (wordWrap_ >= 0 && x + caretWidth_ + font >= image->Width + scrollX_)
        scrollX_ = x + caretWidth_ + font - image->Width;
    if ((line - firstLine_ + 1) * lineHeight_ > image->Height)
        firstLine_ = line - image->Height / lineHeight_ + 1;
    if (line < firstLine_)
        firstLine_ = line;
    firstLine_ = std::max(0, firstLine_);
    return scrollX_ != oldX || firstLine_ != oldFirst;
}

void ETextEditSprite::PlaceCaret(std::int32_t x, std::int32_t index) {
    const DAVImageInfo* image = text_->GetImageInfo();
    const std::int32_t bandTop = (index - firstLine_) * lineHeight_;
    const std::int32_t bottom = bandTop + lineHeight_ - 1;
    const std::int32_t left = x - scrollX_;
    std::int32_t width = caretWidth_;
    // Without a fixed width the caret covers the character behind it. At the end of a line it
    // takes the width of the last character before the feed; the loop walks back over units that
    // have no glyph.
    if (width == 0) {
        width = kEmptyCaretWidth;
        if (const ETextEditLine* line = GetLine(index)) {
            const std::int32_t offset = caretPos_ - line->start;
            std::int32_t last = Length(*line) - (EndsWithFeed(*line) ? 1 : 0);
            if (offset < last)
                last = offset + 1;
            for (std::int32_t j = last - 1; j >= 0; --j)
                if (line->glyphs[static_cast<std::size_t>(j)].glyph) {
                    width = line->glyphs[static_cast<std::size_t>(j)].advance;
                    break;
                }
        }
    }
    // A caretHeight_ of 0 fills the row; any other height stands on the row's bottom edge.
    RECT caret{left, caretHeight_ ? bottom - caretHeight_ + 1 : bandTop, left + width - 1, bottom};
    if (!IsMultiLine())
        caret.right = std::min<LONG>(caret.right, image->Width - 1);
    const POINT at = text_->GetPosition();
    // The caret is a sprite beside text_, not inside it, so the position of text_ is added.
    caret_->SetRect(OffsetSpriteRect(caret, at.x, at.y));
}

// Stores the positions as given; SetSelection does the clamping for outside callers. The old range
// is read before it is overwritten, because the rows of both ranges must be repainted: the old
// ones to lose the highlight, the new ones to gain it. A scroll moves every row, so then the whole
// text is drawn.
void ETextEditSprite::UpdateSelection(std::int32_t anchor, std::int32_t caret) {
    const std::int32_t oldLow = SelectionStart(), oldHigh = SelectionEnd();
    anchor_ = anchor;
    caretPos_ = caret;
    blinkStart_ = GetTickCount();
    // The views show the master's selection; the master's redraws below reach them.
    for (ETextEditSprite* view : views_)
        view->UpdateSelection(anchor, caret);
    if (!text_->GetImageInfo())
        return;
    const std::int32_t x = CharToX(caret);
    const std::int32_t line = LineFromChar(caret);
    // Without the focus the view stays where the user left it, even if the caret moves out of
    // sight.
    const bool scrolled = hasFocus_ && ScrollToCaret(x, line);
    PlaceCaret(x, line);
    if (!IsMultiLine() || scrolled) {
        RedrawText(true);
        if (scrolled)
            Scrolled();
    } else {
        const std::int32_t last = LineFromChar(std::max(oldHigh, SelectionEnd()));
        for (std::int32_t n = LineFromChar(std::min(oldLow, SelectionStart())); n <= last; ++n)
            RedrawLines(n, true);
    }
    if (composing_)
        PlaceComposition();
}

void ETextEditSprite::ScrollTo(std::int32_t x, std::int32_t first) {
    x = std::max(x, -leftSpace_);
    first = std::clamp(first, 0, GetLineCount());
    if (x == scrollX_ && first == firstLine_)
        return;
    // The caret keeps its place in the text, so it moves against the scroll: 10 pixels further
    // right in the text puts it 10 pixels further left. This needs the old scroll values and must
    // come before they are replaced.
    caret_->SetRect(
        OffsetSpriteRect(caret_->GetRect(), scrollX_ - x, (firstLine_ - first) * lineHeight_));
    scrollX_ = x;
    firstLine_ = first;
    RedrawText(true);
    Scrolled();
}

void ETextEditSprite::Scrolled() {
    OnScrolled();
    RelinkScrollBars();
}

void ETextEditSprite::LayoutChanged() {
    // FinishLayout compares against this count to tell whether there is something to report.
    reportedLines_ = static_cast<std::size_t>(GetLineCount());
    OnLayoutChanged();
    RelinkScrollBars();
    for (ETextEditSprite* view : views_)
        view->LayoutChanged();
}

void ETextEditSprite::RelinkScrollBars() {
    RelinkScrollBarsOf(this);
}

void ETextEditSprite::PlaceComposition() {
    HWND window = OwnerWindow();
    HIMC context = ImmGetContext(window);
    if (!context)
        return;
    const POINT at = text_->GetPosition();
    // A positive lfHeight puts the point that far above the row's lower edge: with rows of 20 and
    // a height of 14 it is 6 pixels below the row's top. A zero or negative height uses the row
    // height, which gives the top itself.
    const std::int32_t font = logFont_.lfHeight < 1 ? lineHeight_ : logFont_.lfHeight;
    POINT point{at.x + CharToX(caretPos_) - scrollX_,
                at.y + (LineFromChar(caretPos_) - firstLine_ + 1) * lineHeight_ - font};
    // The input method takes client coordinates; the host may show its image stretched.
    if (SpriteToWindowPoint(&point) == QOR_SUCCESS)
        if (EWindowSpriteInterface* host = GetWindowSpriteInterface())
            host->ImageToClient(&point);
    const COMPOSITIONFORM form{CFS_POINT, point, RECT{0, 0, 0, 0}};
    ImmSetCompositionWindow(context, &form);
    ImmSetCompositionFontA(context, &logFont_);
    ImmReleaseContext(window, context);
}
