/*
 * Stores the edited text as a row of lines whose texts, joined in order, are the whole document.
 * Positions count UTF-16 units from its beginning; each line holds its start and one glyph entry
 * per unit, and these must stay in step with the text. Insert and Delete change the text, renumber
 * the lines after the change and tell the client. SplitLine and PullUp move text between
 * neighbouring lines without changing the whole. Undo and redo are two lists of records that are
 * stored and handed out here, while applying them is left to the caller.
 */
#include "sprite/ETextEditDocument.h"

#include "sprite/ETextEditSupport.h"

#include <algorithm>

namespace {

bool IsLeadSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsTrailSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Shift-JIS bytes of one unit: ASCII and half-width katakana take one, everything else
// (a character without a Shift-JIS form too) two; a surrogate pair counts two in all.
std::int32_t ShiftJisBytes(char16_t c) {
    if (c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F))
        return 1;
    return IsLeadSurrogate(c) || IsTrailSurrogate(c) ? 1 : 2;
}

std::int32_t Length(const ETextEditLine& line) {
    return static_cast<std::int32_t>(line.text.size());
}

// The feed is kept as the last unit of its line and counts in lengths and positions.
bool EndsWithFeed(const ETextEditLine& line) {
    return !line.text.empty() && line.text.back() == u'\n';
}

} // namespace

bool EditIsPairAt(const std::u16string& text, std::size_t index) {
    // The first test also makes an index at or past the end answer false instead of reading beyond
    // the text.
    return index + 1 < text.size() && IsLeadSurrogate(text[index]) &&
           IsTrailSurrogate(text[index + 1]);
}

std::int32_t EditTextBytes(const char16_t* text, std::size_t length) {
    // An ASCII letter, a full-width kana and a surrogate pair come to 1 + 2 + 2 = 5 bytes.
    std::int32_t bytes = 0;
    for (std::size_t i = 0; i < length; ++i)
        bytes += text[i] == u'\n' ? 2 : ShiftJisBytes(text[i]);
    return bytes;
}

bool EditIsSingleByte(char16_t c) {
    // Half of a surrogate pair counts one byte in the sums but is no character by itself, so it is
    // ruled out here.
    return ShiftJisBytes(c) == 1 && !IsLeadSurrogate(c) && !IsTrailSurrogate(c);
}

// The client is not notified of this change.
void ETextEditDocument::Clear() {
    lines_.clear();
    undo_.clear();
    redo_.clear();
}

// ---- lines and positions ----------------------------------------------------------------------

const ETextEditLine* ETextEditDocument::GetLine(std::int32_t line) const {
    // Answers null outside the stored lines, which includes the empty line after a final feed.
    // Lines are held by pointer, so a returned one stays put when the list grows.
    if (line < 0 || line >= GetLineCount())
        return nullptr;
    return lines_[static_cast<std::size_t>(line)].get();
}

std::int32_t ETextEditDocument::GetTextLength() const {
    // Needs just the last line, so it is right only while the starts are up to date.
    return lines_.empty() ? 0 : lines_.back()->start + Length(*lines_.back());
}

std::int32_t ETextEditDocument::LineFromChar(std::int32_t position) const {
    if (!multiLine_ || lines_.empty())
        return 0;
    auto after = std::upper_bound(lines_.begin(), lines_.end(), position,
                                  [](std::int32_t p, const auto& line) { return p < line->start; });
    const std::int32_t line =
        std::max<std::int32_t>(0, static_cast<std::int32_t>(after - lines_.begin()) - 1);
    const ETextEditLine& found = *lines_[static_cast<std::size_t>(line)];
    if (line == GetLineCount() - 1 && position >= found.start + Length(found) &&
        EndsWithFeed(found))
        return GetLineCount();
    return line;
}

std::int32_t ETextEditDocument::LineStart(std::int32_t line) const {
    // The line that is not stored starts at the end of the text.
    if (line >= GetLineCount())
        return GetTextLength();
    return line < 0 ? 0 : lines_[static_cast<std::size_t>(line)]->start;
}

std::int32_t ETextEditDocument::SnapPosition(std::int32_t position) const {
    // The min brings the line after a final feed back to the last stored one; in an empty document
    // it gives -1, hence a null line and the position unchanged.
    const ETextEditLine* line = GetLine(std::min(LineFromChar(position), GetLineCount() - 1));
    if (!line)
        return position;
    const std::int32_t offset = position - line->start;
    // A position between the halves of a pair moves back to the lead: with a pair at 4 and 5,
    // position 5 becomes 4.
    if (offset > 0 && offset < Length(*line) &&
        IsTrailSurrogate(line->text[static_cast<std::size_t>(offset)]) &&
        EditIsPairAt(line->text, static_cast<std::size_t>(offset - 1)))
        return position - 1;
    return position;
}

std::int32_t ETextEditDocument::StepLeft(std::int32_t position) const {
    // From 6, just behind a pair at 4 and 5, the step lands on 5 and snaps to 4, so the caret
    // crosses the pair at once.
    return SnapPosition(std::max(0, position - 1));
}

std::int32_t ETextEditDocument::StepRight(std::int32_t position) const {
    const std::int32_t length = GetTextLength();
    // Past this test the text is not empty, so a line exists for the lookup below.
    if (position >= length)
        return length;
    const ETextEditLine* line = GetLine(std::min(LineFromChar(position), GetLineCount() - 1));
    const auto offset = static_cast<std::size_t>(position - line->start);
    return position + (EditIsPairAt(line->text, offset) ? 2 : 1);
}

std::u16string ETextEditDocument::GetTextRange(std::int32_t start, std::int32_t end) const {
    const std::int32_t length = GetTextLength();
    // The ends may come in either order and lie outside the text. The range excludes its end, so
    // equal ends give an empty string.
    const std::int32_t a = std::clamp(std::min(start, end), 0, length);
    const std::int32_t b = std::clamp(std::max(start, end), 0, length);
    std::u16string out;
    for (const auto& line : lines_) {
        const std::int32_t lineEnd = line->start + Length(*line);
        if (lineEnd <= a || line->start >= b)
            continue;
        // Offsets within this line: with lines starting at 0 and 5, the range 3 to 7 takes units 3
        // and 4 of the first and 0 and 1 of the second.
        const std::int32_t from = std::max(a, line->start) - line->start;
        const std::int32_t to = std::min(b, lineEnd) - line->start;
        out.append(line->text, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    return out;
}

std::u16string ETextEditDocument::GetText() const {
    std::u16string whole;
    for (const auto& line : lines_)
        for (char16_t c : line->text) {
            // A feed or a lone carriage return leaves as the two units CR LF, so this text can be
            // longer than GetTextLength and its indexes are not document positions.
            if (c == u'\n' || c == u'\r')
                whole += u'\r';
            whole += c == u'\r' ? u'\n' : c;
        }
    return whole;
}

// ---- inserting and deleting -------------------------------------------------------------------

std::u16string ETextEditDocument::AcceptedCharacters(const std::u16string& text) const {
    // A positive limit counts UTF-16 units, a negative one Shift-JIS bytes, and zero means no
    // limit. The 64-bit sums keep negating the lowest limit from overflowing.
    std::int64_t room = 0;
    if (limit_ > 0) {
        room = std::int64_t{limit_} - GetTextLength();
    } else if (limit_ < 0) {
        const std::u16string whole = GetText();
        room = -std::int64_t{limit_} - EditTextBytes(whole.data(), whole.size());
    }
    // Feeds get in only when the document is multi-line and its options accept Return.
    const bool feeds = multiLine_ && (options_ & EditAcceptReturn);
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Control characters other than tab are dropped. That includes the carriage return, so CR
        // LF input leaves just its feed.
        const bool accepted = c == u'\n' ? feeds : (c == u'\t' || c >= 32);
        if (!accepted)
            continue;
        // A pair is taken or refused whole, so the limit cannot leave half a character behind.
        const std::size_t units = EditIsPairAt(text, i) ? 2 : 1;
        std::int64_t cost = 0;
        if (limit_ > 0)
            cost = static_cast<std::int64_t>(units);
        else if (limit_ < 0)
            cost = c == u'\n' ? 2 : EditTextBytes(text.data() + i, units);
        // Stops instead of skipping, so a shorter character further on cannot slip in past one
        // that did not fit.
        if (cost > room)
            break;
        room -= cost;
        out.append(text, i, units);
        i += units - 1;
    }
    return out;
}

void ETextEditDocument::InsertIntoLine(std::int32_t index, std::size_t offset,
                                       const std::u16string& text) {
    // Changes this one line only; renumbering the lines after it and telling the client are the
    // callers' part.
    ETextEditLine& line = *lines_[static_cast<std::size_t>(index)];
    std::vector<ETextEditGlyphRef> refs;
    refs.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (EditIsPairAt(text, i)) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            const char32_t code =
                0x10000 + ((char32_t{text[i]} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
            refs.push_back(client_.GlyphOf(code));
            // The trail unit gets an empty entry, so that an index into the text is also the index
            // of its glyph.
            refs.push_back({nullptr, 0});
            ++i;
            continue;
        }
        refs.push_back(client_.GlyphOf(text[i]));
    }
    line.text.insert(offset, text);
    line.glyphs.insert(line.glyphs.begin() + static_cast<std::ptrdiff_t>(offset), refs.begin(),
                       refs.end());
}

std::int32_t ETextEditDocument::EnsureLineOf(std::int32_t position) {
    std::int32_t line = LineFromChar(position);
    // True for an empty document and for a position behind a final feed: the missing line is
    // stored now that text is about to go into it.
    if (line >= GetLineCount()) {
        const std::int32_t start = GetTextLength();
        lines_.push_back(std::make_unique<ETextEditLine>());
        lines_.back()->start = start;
        line = GetLineCount() - 1;
    }
    return line;
}

// Inserts the text as given: filtering through AcceptedCharacters and recording the undo step are
// separate calls. Returns the position behind the new text.
std::int32_t ETextEditDocument::Insert(std::int32_t position, const std::u16string& text) {
    const std::int32_t line = EnsureLineOf(position);
    InsertIntoLine(line, static_cast<std::size_t>(position - LineStart(line)), text);
    // The changed line keeps its start; those after it move by the inserted length.
    Renumber(line + 1);
    client_.DocumentChanged(line, false);
    return position + static_cast<std::int32_t>(text.size());
}

void ETextEditDocument::AppendLine(const std::u16string& text) {
    if (text.empty())
        return;
    // Added at the end, so no other start changes. The client is not told here.
    const std::int32_t start = GetTextLength();
    lines_.push_back(std::make_unique<ETextEditLine>());
    lines_.back()->start = start;
    InsertIntoLine(GetLineCount() - 1, 0, text);
}

// Within one line the units between are removed; across lines the lines between go, the
// first is cut at a and the last keeps what follows b (layout joins the two).
void ETextEditDocument::Delete(std::int32_t a, std::int32_t b) {
    // Expects a not to exceed b and at least one stored line. The clamps bring a position behind a
    // final feed back to the last line.
    const std::int32_t last = GetLineCount() - 1;
    const std::int32_t la = std::min(LineFromChar(a), last);
    const std::int32_t lb = std::min(LineFromChar(b), last);
    ETextEditLine& first = *lines_[static_cast<std::size_t>(la)];
    ETextEditLine& final = *lines_[static_cast<std::size_t>(lb)];
    const auto oa = static_cast<std::size_t>(a - first.start);
    const auto ob = static_cast<std::size_t>(
        std::min<std::int32_t>(b - final.start, static_cast<std::int32_t>(final.text.size())));
    if (la == lb) {
        first.text.erase(oa, ob - oa);
        first.glyphs.erase(first.glyphs.begin() + static_cast<std::ptrdiff_t>(oa),
                           first.glyphs.begin() + static_cast<std::ptrdiff_t>(ob));
    } else {
        // Text and glyphs are cut at the same places, so they stay of equal length.
        first.text.erase(oa);
        first.glyphs.resize(oa);
        final.text.erase(0, ob);
        final.glyphs.erase(final.glyphs.begin(),
                           final.glyphs.begin() + static_cast<std::ptrdiff_t>(ob));
        lines_.erase(lines_.begin() + la + 1, lines_.begin() + lb);
    }
    Renumber(la + 1);
    // The flag tells the client that the deletion ran across lines.
    client_.DocumentChanged(la, la != lb);
}

void ETextEditDocument::Renumber(std::int32_t from) {
    for (std::int32_t i = std::max(1, from); i < GetLineCount(); ++i) {
        const ETextEditLine& before = *lines_[static_cast<std::size_t>(i - 1)];
        lines_[static_cast<std::size_t>(i)]->start = before.start + Length(before);
    }
}

// ---- the lines as layout reshapes them --------------------------------------------------------

// The head goes to a new line in front: the tail of a long line, broken again and again by
// layout, keeps its buffers and only moves down in them.
void ETextEditDocument::SplitLine(std::int32_t index, std::size_t at) {
    ETextEditLine& line = *lines_[static_cast<std::size_t>(index)];
    auto head = std::make_unique<ETextEditLine>();
    head->text.assign(line.text, 0, at);
    head->glyphs.assign(line.glyphs.begin(), line.glyphs.begin() + static_cast<std::ptrdiff_t>(at));
    // The head takes over the old line's start and layout results, while the tail loses its layout
    // mark. Splitting a line that starts at 10 after 4 units gives starts 10 and 14, and later
    // lines need no renumbering.
    head->start = line.start;
    head->width = line.width;
    head->laidOut = line.laidOut;
    line.text.erase(0, at);
    line.glyphs.erase(line.glyphs.begin(), line.glyphs.begin() + static_cast<std::ptrdiff_t>(at));
    line.start += static_cast<std::int32_t>(at);
    line.laidOut = -1;
    // The head takes the given index and the tail moves to the next one.
    lines_.insert(lines_.begin() + index, std::move(head));
}

void ETextEditDocument::PullUp(std::int32_t index, std::size_t count) {
    ETextEditLine& line = *lines_[static_cast<std::size_t>(index)];
    ETextEditLine& next = *lines_[static_cast<std::size_t>(index + 1)];
    // The reverse of SplitLine: the first units of the next line move to the end of this one. The
    // count must not exceed the next line's length. Only the next line's start changes, as the
    // total stays the same.
    line.text.append(next.text, 0, count);
    line.glyphs.insert(line.glyphs.end(), next.glyphs.begin(),
                       next.glyphs.begin() + static_cast<std::ptrdiff_t>(count));
    next.text.erase(0, count);
    next.glyphs.erase(next.glyphs.begin(),
                      next.glyphs.begin() + static_cast<std::ptrdiff_t>(count));
    next.start += static_cast<std::int32_t>(count);
    // An emptied line is removed at once, and the reference to it must not be used afterwards.
    if (next.text.empty())
        RemoveLine(index + 1);
}

void ETextEditDocument::RemoveLine(std::int32_t index) {
    // The starts are not recomputed, which holds for an empty line such as PullUp leaves.
    lines_.erase(lines_.begin() + index);
}

// ---- undo and redo ----------------------------------------------------------------------------

void ETextEditDocument::PushUndo(std::unique_ptr<ETextEditUndoRecord> record) {
    // An empty range without text describes no change, and must not wipe the redo list either.
    if (record->start == record->end && record->text.empty())
        return;
    // A new edit makes the undone steps unusable, as their positions refer to the text before it.
    redo_.clear();
    if (!undo_.empty()) {
        ETextEditUndoRecord& newest = *undo_.back();
        // Consecutive typing undoes as one step.
        if (newest.text.empty() && record->text.empty() && newest.start != newest.end &&
            record->start != record->end && record->start == newest.end) {
            // Records 3 to 4 and then 4 to 5 become one from 3 to 5. Records that carry text are
            // not merged.
            newest.end = record->end;
            return;
        }
    }
    const auto limit = static_cast<std::size_t>(std::max(0, undoLimit_));
    // The oldest records go first, and a negative limit counts as zero.
    if (undo_.size() > limit)
        undo_.erase(undo_.begin(),
                    undo_.begin() + static_cast<std::ptrdiff_t>(undo_.size() - limit));
    undo_.push_back(std::move(record));
}

// Hands the newest record over to the caller, who owns it from then on; null when there is nothing
// to replay.
std::unique_ptr<ETextEditUndoRecord> ETextEditDocument::TakeNewest(bool redo) {
    auto& list = redo ? redo_ : undo_;
    if (list.empty())
        return nullptr;
    std::unique_ptr<ETextEditUndoRecord> newest = std::move(list.back());
    list.pop_back();
    return newest;
}

// A replayed record goes to the opposite list. PushUndo would not do here, as it clears the redo
// list and may merge records.
void ETextEditDocument::KeepReplayed(bool redo, std::unique_ptr<ETextEditUndoRecord> record) {
    (redo ? undo_ : redo_).push_back(std::move(record));
}
