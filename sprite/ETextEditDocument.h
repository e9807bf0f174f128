// The text of an edit apart from its pixels: lines, positions, inserting and deleting,
// undo and redo, the limit and the accepted characters. It knows no painter and no window;
// the view that shows it supplies each character's glyph and lays the lines out again
// when told that they changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ETextGlyphSprite;

// Option flags.
constexpr std::uint32_t EditAcceptReturn = 0x1;
constexpr std::uint32_t EditAcceptTab = 0x2;
constexpr std::uint32_t EditAutoIndent = 0x4;
constexpr std::uint32_t EditReadOnly = 0x10;
constexpr std::uint32_t EditDenyAlphabet = 0x1000;
constexpr std::uint32_t EditDenyNumber = 0x2000;
constexpr std::uint32_t EditDenySingleByte = 0x4000;
constexpr std::uint32_t EditDenyDoubleByte = 0x8000;

// A character of a line: its glyph (null for the second unit of a surrogate pair) and the
// pixels it takes there.
struct ETextEditGlyphRef {
    ETextGlyphSprite* glyph;
    std::int32_t advance;
};

struct ETextEditLine {
    std::u16string text;                   // ends with its line feed when the text had one there
    std::vector<ETextEditGlyphRef> glyphs; // one per code unit
    std::int32_t start = 0;
    std::int32_t width = 0;
    // The length at the last layout (-1: not laid out), so layout can stop at a line that
    // did not change.
    std::int32_t laidOut = -1;
};

// Undoing replaces start..end by text.
struct ETextEditUndoRecord {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::u16string text;
};

class ETextEditDocument {
public:
    // The view of a document.
    class Client {
    public:
        virtual ~Client() = default;
        // The glyph and advance of a character (a surrogate pair as one code).
        virtual ETextEditGlyphRef GlyphOf(char32_t code) = 0;
        // Lines from `line` on changed; `joined` when lines between were removed.
        virtual void DocumentChanged(std::int32_t line, bool joined) = 0;
    };

    explicit ETextEditDocument(Client& client) : client_(client) {}
    ETextEditDocument(const ETextEditDocument&) = delete;
    ETextEditDocument& operator=(const ETextEditDocument&) = delete;

    // Empties the text and both undo lists.
    void Clear();
    void SetMultiLine(bool multiLine) { multiLine_ = multiLine; }
    bool IsMultiLine() const { return multiLine_; }
    void SetOptions(std::uint32_t options) { options_ = options; }
    std::uint32_t GetOptions() const { return options_; }
    bool IsReadOnly() const { return (options_ & EditReadOnly) != 0; }
    // Above 0 a count of UTF-16 units, below 0 of Shift-JIS bytes, 0 for none.
    void SetLimit(std::int32_t limit) { limit_ = limit; }
    std::int32_t GetLimit() const { return limit_; }
    void SetUndoLimit(std::int32_t limit) { undoLimit_ = limit; }

    // ---- lines and positions ----
    std::int32_t GetLineCount() const { return static_cast<std::int32_t>(lines_.size()); }
    const ETextEditLine* GetLine(std::int32_t line) const;
    std::int32_t GetTextLength() const;
    // The line of a position; a single-line text has only line 0, and past a final line
    // feed lies the line after the last.
    std::int32_t LineFromChar(std::int32_t position) const;
    std::int32_t LineStart(std::int32_t line) const;
    // The position moved off the second unit of a surrogate pair.
    std::int32_t SnapPosition(std::int32_t position) const;
    std::int32_t StepLeft(std::int32_t position) const;
    std::int32_t StepRight(std::int32_t position) const;
    std::u16string GetTextRange(std::int32_t start, std::int32_t end) const;
    // Line feeds as carriage return and line feed.
    std::u16string GetText() const;

    // ---- inserting and deleting ----
    // What of the text may be inserted: line feeds only where accepted, tabs and codes
    // from 32, as long as the limit leaves room (a surrogate pair as a whole).
    std::u16string AcceptedCharacters(const std::u16string& text) const;
    // Inserts already accepted text at a position; answers the position after it.
    std::int32_t Insert(std::int32_t position, const std::u16string& text);
    // Accepted text as a last line of its own (the lines of a new text).
    void AppendLine(const std::u16string& text);
    void Delete(std::int32_t a, std::int32_t b);

    // ---- the lines as layout reshapes them ----
    ETextEditLine& EditLine(std::int32_t line) { return *lines_[static_cast<std::size_t>(line)]; }
    // Layout moves units between neighbouring lines; every line keeps its start.
    // The units of a line from `at` on become a new line after it.
    void SplitLine(std::int32_t line, std::size_t at);
    // The first `count` units of the next line move to the end of this one; an emptied
    // next line goes.
    void PullUp(std::int32_t line, std::size_t count);
    void RemoveLine(std::int32_t line);

    // ---- undo and redo ----
    // Files an edit: a record that changed nothing is dropped, one that continues the
    // newest typing joins it, and the oldest go beyond the undo limit.
    void PushUndo(std::unique_ptr<ETextEditUndoRecord> record);
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    std::int32_t GetUndoCount() const { return static_cast<std::int32_t>(undo_.size()); }
    // The newest record of the undo (or redo) list, taken off it; null when empty.
    std::unique_ptr<ETextEditUndoRecord> TakeNewest(bool redo);
    // A replayed record goes to the other list as it is.
    void KeepReplayed(bool redo, std::unique_ptr<ETextEditUndoRecord> record);

private:
    std::int32_t EnsureLineOf(std::int32_t position);
    // Every line from `from` on starts where the one before it ends.
    void Renumber(std::int32_t from);
    void InsertIntoLine(std::int32_t line, std::size_t offset, const std::u16string& text);

    Client& client_;
    bool multiLine_ = false;
    std::uint32_t options_ = 0;
    std::int32_t limit_ = 0;
    std::int32_t undoLimit_ = 256;
    std::vector<std::unique_ptr<ETextEditLine>> lines_;
    std::vector<std::unique_ptr<ETextEditUndoRecord>> undo_;
    std::vector<std::unique_ptr<ETextEditUndoRecord>> redo_;
};
