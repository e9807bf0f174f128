// The text edit's input: keys, characters, committed input-method text, menu commands, the
// mouse, focus, the caret's blinking and the command element's options.
#include "sprite/ETextEditSprite.h"

#include "host/menus.h"
#include "runtime/EDescription.h"
#include "sprite/ETextEditSupport.h"
#include "sprite/EWindowSpriteInterface.h"

namespace {

// A drag step that scrolled must be at least this many milliseconds old before the next one runs.
// OnMouseMove and OnTimer both measure against it.
constexpr std::int32_t kDragStepMs = 100;
// The wheel delta of one notch, which scrolls one line.
constexpr std::int32_t kWheelStep = 120;
// The upper bound of the caret's transparency, reached in the middle of each blink cycle.
constexpr std::uint32_t kTransparentCaret = 256;

bool IsAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool IsAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The words of a blank-separated attribute.
std::vector<std::u16string> WordsOf(const EWideString& value) {
    // Runs of blanks, and blanks at either end, yield no empty words, so an empty attribute gives
    // an empty list.
    std::vector<std::u16string> words;
    std::u16string word;
    for (unsigned i = 0; i < value.GetLength(); ++i) {
        const char16_t c = value.GetBuffer()[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is emptied explicitly before the
            // next word is collected.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

} // namespace

bool ETextEditSprite::IsKeyDown(int virtualKey) {
    // GetKeyState sets the high bit of its signed 16-bit result while a key is down, which makes
    // the value negative. The low bit is only the toggle state.
    return GetKeyState(virtualKey) < 0;
}

HWND ETextEditSprite::OwnerWindow() {
    // Null at either step, as for a sprite with no host yet, gives a null handle. UpdateWindowNow
    // tests for it.
    EWindowSpriteInterface* host = GetWindowSpriteInterface();
    EWindow* window = host ? host->GetWindow() : nullptr;
    return window ? window->GetWindowHandle() : nullptr;
}

// Paints what a drag step changed before the next mouse message is read; from another
// thread the window paints in its own time.
void ETextEditSprite::UpdateWindowNow() {
    const HWND window = OwnerWindow();
    if (window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
        UpdateWindow(window);
}

bool ETextEditSprite::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        return OnKeyDown(static_cast<UINT>(wParam));
    case WM_CHAR:
        return OnChar(static_cast<char16_t>(wParam), false);
    case WM_IME_CHAR:
        return OnChar(static_cast<char16_t>(wParam), true);
    case WM_IME_STARTCOMPOSITION:
        // While this is set OnSetFocus leaves the caret hidden too, so gaining the focus in
        // mid-composition does not bring it back.
        composing_ = true;
        PlaceComposition();
        caret_->SetVisible(false);
        return false;
    case WM_IME_ENDCOMPOSITION:
        composing_ = false;
        // The caret returns only if it is wanted and the edit still has the focus, which may have
        // gone during the composition.
        if (caretShown_ && hasFocus_)
            caret_->SetVisible(true);
        return false;
    case WM_IME_COMPOSITION:
        // Only the message that carries the committed string is taken. Changes to the unfinished
        // composition answer false.
        return (lParam & GCS_RESULTSTR) && InputMethodResult(window);
    case WM_COMMAND:
        return OnCommand(LOWORD(wParam));
    default:
        return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
    }
}

bool ETextEditSprite::InputMethodResult(HWND window) {
    // The function pointer can be null, in which case committed text is not fetched here and the
    // message counts as unhandled.
    if (!getCompositionString_ || (GetOptions() & EditReadOnly))
        return false;
    HIMC context = ImmGetContext(window);
    if (!context)
        return false;
    // The first call, without a buffer, answers the size in bytes, not units: 6 bytes make a
    // string of 3 UTF-16 units. The second call fills it.
    const LONG bytes = getCompositionString_(context, GCS_RESULTSTR, nullptr, 0);
    std::u16string text;
    if (bytes > 0) {
        text.resize(static_cast<std::size_t>(bytes) / sizeof(char16_t));
        const LONG read = getCompositionString_(context, GCS_RESULTSTR, text.data(),
                                                static_cast<DWORD>(text.size() * sizeof(char16_t)));
        // The second call can answer a negative error code. Clamping it to 0 turns a failure into
        // empty text instead of a huge size.
        text.resize(static_cast<std::size_t>(std::max<LONG>(0, read)) / sizeof(char16_t));
    }
    // Each context obtained must be released. Doing it before the edit means nothing that the edit
    // sets off runs while the context is held.
    ImmReleaseContext(window, context);
    EditWithUndo(text);
    return true;
}

// Every edit command, from the context menu or as Ctrl+key, goes through here; only the
// commands that change the text are refused in read-only state.
bool ETextEditSprite::OnCommand(UINT id) {
    // Key 0 makes the lookup go by identifier. An unknown identifier answers false.
    const EditCommandRow* row = FindEditCommand(id, 0);
    if (!row)
        return false;
    // A refused command still counts as handled.
    if (row->changesText && (GetOptions() & EditReadOnly))
        return true;
    (this->*row->run)();
    return true;
}

// One row per command: its Ctrl key (0 for none) and identifier.
const ETextEditSprite::EditCommandRow* ETextEditSprite::FindEditCommand(UINT id, UINT key) {
    // Letter keys have virtual key codes equal to their capital ASCII codes, so the characters can
    // be compared with the key directly. A new command needs only a row here to work from both
    // WM_COMMAND and the keyboard.
    static constexpr EditCommandRow kCommands[] = {
        {'A', EditCommandSelectAll, false, &ETextEditSprite::SelectAll},
        {'C', EditCommandCopy, false, &ETextEditSprite::Copy},
        {'V', EditCommandPaste, true, &ETextEditSprite::Paste},
        {'X', EditCommandCut, true, &ETextEditSprite::CutWithUndo},
        {'Y', EditCommandRedo, true, &ETextEditSprite::Redo},
        {'Z', EditCommandUndo, true, &ETextEditSprite::Undo},
        {0, EditCommandClear, true, &ETextEditSprite::Clear},
    };
    // A key other than 0 is matched by key alone, otherwise the identifier decides. The row with
    // key 0 can therefore be found only by its identifier.
    for (const EditCommandRow& row : kCommands)
        if (key ? row.key == key : row.id == id)
            return &row;
    return nullptr;
}

// ---- keys -------------------------------------------------------------------------------------

bool ETextEditSprite::OnKeyDown(UINT key) {
    const bool control = IsKeyDown(VK_CONTROL), shift = IsKeyDown(VK_SHIFT);
    const bool readOnly = (GetOptions() & EditReadOnly) != 0;
    // Ctrl commands are tried first and run through OnCommand, so the read-only check stays in one
    // place. Ctrl with a key that has no row falls through to the switch, where Ctrl+Left and
    // Ctrl+Right move by words.
    if (control)
        if (const EditCommandRow* row = FindEditCommand(0, key))
            return OnCommand(row->id);
    const std::int32_t length = GetTextLength();
    switch (key) {
    case VK_BACK:
    case VK_DELETE:
        if (readOnly)
            return true;
        // Without a selection, the character to remove is selected first, so Clear has just one
        // case to handle. StepLeft and StepRight take a surrogate pair as a whole, so no half of
        // one is left behind.
        if (!HasSelection()) {
            if (key == VK_BACK && caretPos_ > 0)
                SetSelection(caretPos_, Doc().StepLeft(caretPos_));
            else if (key == VK_DELETE)
                SetSelection(caretPos_, Doc().StepRight(caretPos_));
        }
        Clear();
        return true;
    case VK_TAB:
        // Where tabs are not accepted the key is reported as unhandled. In read-only state an
        // accepted Tab is swallowed without an edit.
        if (!(GetOptions() & EditAcceptTab))
            return false;
        return readOnly || OnTabKey(shift);
    case VK_LEFT:
        if (caretPos_ > 0)
            MoveTo(control ? WordLeft(caretPos_) : Doc().StepLeft(caretPos_), shift);
        return true;
    case VK_RIGHT:
        if (caretPos_ < length)
            MoveTo(control ? WordRight(caretPos_) : Doc().StepRight(caretPos_), shift);
        return true;
    case VK_UP:
    case VK_PRIOR:
    case VK_DOWN:
    case VK_NEXT:
        // A single-line text has no line above or below, so up and Page Up go to its start, down
        // and Page Down to its end.
        if (IsMultiLine())
            MoveVertically(key, shift, control);
        else
            MoveTo(key == VK_UP || key == VK_PRIOR ? 0 : length, shift);
        return true;
    case VK_HOME:
        MoveTo(IsMultiLine() ? LineStart(LineFromChar(caretPos_)) : 0, shift);
        return true;
    case VK_END:
        MoveTo(IsMultiLine() ? LineEnd(LineFromChar(caretPos_)) : length, shift);
        return true;
    default:
        return false;
    }
}

// Where End stops: before the line's line feed, at the text's end on the last line.
std::int32_t ETextEditSprite::LineEnd(std::int32_t index) const {
    const ETextEditLine* line = GetLine(index);
    // There is no line object for the position after a final line feed, nor in an empty text. The
    // text's end is the answer there.
    if (!line)
        return GetTextLength();
    const std::int32_t end = line->start + static_cast<std::int32_t>(line->text.size());
    // For example, a line "ab" with its line feed that starts at 10 ends at 13, and the answer is
    // 12. A wrapped line has no line feed and answers its full end.
    return !line->text.empty() && line->text.back() == u'\n' ? end - 1 : end;
}

void ETextEditSprite::MoveTo(std::int32_t position, bool shift) {
    // The second argument is the caret. With Shift the anchor stays and the selection grows or
    // shrinks; without it both ends meet at the new position.
    SetSelection(shift ? anchor_ : position, position);
}

std::int32_t ETextEditSprite::WordLeft(std::int32_t position) {
    // After a final line feed LineFromChar answers one line too many, so the index is held to the
    // last real line. In an empty text it becomes -1 and GetLine is expected to answer null.
    const std::int32_t index = std::min(LineFromChar(position), GetLineCount() - 1);
    const ETextEditLine* line = GetLine(index);
    // At the start of a line there is nothing to the left within it, so one plain step crosses
    // into the line before.
    if (!line || position <= line->start)
        return Doc().StepLeft(position);
    std::int32_t offset = position - line->start;
    // Characters of class 0 left of the caret are skipped first, then the start of the word before
    // them is taken. If blanks have class 0, position 4 in "ab  cd" goes back to offset 2, and the
    // word at offset 1 starts at 0.
    while (offset > 0 && GetCharClass(line->text[static_cast<std::size_t>(offset - 1)]) == 0)
        --offset;
    if (offset == 0)
        return line->start;
    std::int32_t start = 0;
    GetWordRange(index, offset - 1, &start, nullptr);
    return start;
}

std::int32_t ETextEditSprite::WordRight(std::int32_t position) {
    const std::int32_t index = std::min(LineFromChar(position), GetLineCount() - 1);
    const ETextEditLine* line = GetLine(index);
    if (!line)
        return position;
    std::int32_t end = position;
    GetWordRange(index, position - line->start, nullptr, &end);
    // At least one character is always passed, even where the word range ends at the position
    // itself; otherwise the key could get stuck.
    end = std::max(end, Doc().StepRight(position));
    // Class 0 characters after the word are skipped too, so the caret lands on the next word, but
    // a line feed stops it. The length test must come first because it guards both index accesses.
    while (end - line->start < static_cast<std::int32_t>(line->text.size()) &&
           GetCharClass(line->text[static_cast<std::size_t>(end - line->start)]) == 0 &&
           line->text[static_cast<std::size_t>(end - line->start)] != u'\n')
        ++end;
    return end;
}

void ETextEditSprite::MoveVertically(UINT key, bool shift, bool control) {
    const bool up = key == VK_UP || key == VK_PRIOR;
    const bool page = key == VK_PRIOR || key == VK_NEXT;
    const std::int32_t step = page ? pageSize_ : 1;
    // The column is kept as pixels from the view's left edge, not as a character count, because
    // glyph widths differ from line to line.
    const std::int32_t x = CharToX(caretPos_) - scrollX_;
    if (up) {
        // Page keys and Ctrl move the view along with the caret by the same number of lines, so
        // the caret keeps its height in the view. Near the top, where a full step does not fit,
        // the view stays.
        if ((page || control) && firstLine_ >= step)
            ScrollTo(scrollX_, firstLine_ - step);
        // Going up counts from the selection's start and going down from its end, so the caret
        // leaves the selection on the side it moves to.
        const std::int32_t line = LineFromChar(SelectionStart());
        if (line < step) {
            SetSelection(0, 0);
            return;
        }
        MoveTo(CharFromLineX(line - step, x), shift);
        return;
    }
    if ((page || control) && firstLine_ < GetLineCount() - step)
        ScrollTo(scrollX_, firstLine_ + step);
    const std::int32_t line = LineFromChar(SelectionEnd());
    if (line + step < GetLineCount())
        MoveTo(CharFromLineX(line + step, x), shift);
    else
        MoveTo(LineEnd(LineFromChar(caretPos_)), shift);
}

// Tab inserts a tab within a line; over several lines it indents (or with Shift
// unindents) every selected line that does not continue a wrapped one.
bool ETextEditSprite::OnTabKey(bool shift) {
    const std::int32_t a = SelectionStart(), b = SelectionEnd();
    const std::int32_t first = LineFromChar(a);
    std::int32_t last = LineFromChar(b);
    if (first == last || !IsMultiLine()) {
        EditWithUndo(u"\t");
        return true;
    }
    if (last >= GetLineCount() || LineStart(last) == b)
        --last;
    std::u16string block;
    for (std::int32_t n = first; n <= last; ++n) {
        std::u16string text = GetLine(n)->text;
        // A line continues a wrapped one when the line before it does not end with a line feed. A
        // tab put there would land in the middle of a paragraph.
        const bool continues =
            n > 0 && (GetLine(n - 1)->text.empty() || GetLine(n - 1)->text.back() != u'\n');
        if (!continues) {
            if (!shift)
                text.insert(text.begin(), u'\t');
            else if (!text.empty() && (text[0] == u' ' || text[0] == u'\t'))
                text.erase(0, 1);
        }
        block += text;
    }
    const std::int32_t start = LineStart(first);
    // The selection is widened to whole lines, so that one edit replaces them all by the rebuilt
    // block.
    SetSelection(start, LineStart(last + 1));
    EditWithUndo(block);
    // The block's length differs from the old one by the tabs added or blanks removed, so the end
    // is taken from its size. The lines stay selected for another Tab.
    SetSelection(start, start + static_cast<std::int32_t>(block.size()));
    return true;
}

// ---- characters -------------------------------------------------------------------------------

bool ETextEditSprite::OnChar(char16_t c, bool fromInputMethod) {
    if (GetOptions() & EditReadOnly)
        return false;
    // Enter arrives as a carriage return, but the text keeps only line feeds. A line end from the
    // input method is swallowed without an edit.
    if (c == u'\r' || c == u'\n') {
        if (fromInputMethod)
            return true;
        EditWithUndo(u"\n");
        if (GetOptions() & EditAutoIndent)
            AutoIndent();
        return true;
    }
    // Other control codes (the tab too: the Tab key edits) are not inserted.
    if (c < 32)
        return fromInputMethod;
    // The width picks which deny options apply: letters and digits are checked only among
    // single-byte characters. A denied character is swallowed.
    const bool single = EditIsSingleByte(c);
    if (single) {
        if ((GetOptions() & EditDenySingleByte) ||
            ((GetOptions() & EditDenyAlphabet) && IsAsciiLetter(c)) ||
            ((GetOptions() & EditDenyNumber) && IsAsciiDigit(c)))
            return true;
    } else if (GetOptions() & EditDenyDoubleByte) {
        return true;
    }
    // The first unit of a surrogate pair waits for the second.
    if (c >= 0xD800 && c <= 0xDBFF) {
        // Nothing is inserted yet, since half a pair is no character. A second lead in a row
        // replaces the first.
        pendingLead_ = c;
        return true;
    }
    // A trail unit joins the waiting lead, so 0xD83D followed by 0xDE00 goes in as one edit of two
    // units and is never placed or undone by halves.
    std::u16string text;
    if (c >= 0xDC00 && c <= 0xDFFF && pendingLead_)
        text += pendingLead_;
    // Any other character also drops a waiting lead, so it cannot join a later, unrelated trail
    // unit.
    pendingLead_ = 0;
    text += c;
    EditWithUndo(text);
    return true;
}

// The blanks that begin the previous line, after Enter.
void ETextEditSprite::AutoIndent() {
    // The line feed is already in, so the caret stands on the new line and the indent is read from
    // the one above. On the first line the index is -1.
    const ETextEditLine* previous = GetLine(LineFromChar(caretPos_) - 1);
    if (!previous)
        return;
    std::u16string indent;
    for (char16_t c : previous->text) {
        // Every code up to 32 counts as indent, except line ends. A line that begins with a tab
        // and two spaces passes on those three characters.
        if (c > 32 || c == u'\n' || c == u'\r')
            break;
        indent += c;
    }
    if (!indent.empty())
        EditWithUndo(indent);
}

// ---- mouse ------------------------------------------------------------------------------------

bool ETextEditSprite::InsideText(std::int32_t x, std::int32_t y, POINT* textPoint) {
    const POINT at = PointToImage(x, y);
    const DAVImageInfo* image = text_->GetImageInfo();
    const POINT origin = text_->GetPosition();
    // The converted point is handed out even when the test fails. Callers here use it only after a
    // true answer.
    if (textPoint)
        *textPoint = at;
    // Left and top edges are inside, right and bottom edges outside. Without an image nothing is
    // inside.
    return image && at.x >= origin.x && at.y >= origin.y && at.x < origin.x + image->Width &&
           at.y < origin.y + image->Height;
}

bool ETextEditSprite::IsHitSprite(std::int32_t x, std::int32_t y) {
    // The whole rectangle of the text takes hits, even where the base test reports none.
    return ESpriteInterface::IsHitSprite(x, y) || InsideText(x, y, nullptr);
}

// The edit holds no interfaces of its own, so there is no child focus to clear before a
// press.
bool ETextEditSprite::OnLButtonDown(std::uint32_t, std::int32_t x, std::int32_t y) {
    POINT at;
    if (InsideText(x, y, &at)) {
        // Setting both ends to the pressed position also fixes the anchor from which the following
        // drag selects.
        const std::int32_t position = PointToChar(at.x, at.y);
        SetSelection(position, position);
        StartDrag(1);
    }
    // The focus is taken even when the press missed the text.
    TakeFocus();
    return true;
}

bool ETextEditSprite::OnLButtonDblClk(std::uint32_t, std::int32_t x, std::int32_t y) {
    POINT at;
    if (InsideText(x, y, &at)) {
        const std::int32_t position = PointToChar(at.x, at.y);
        const std::int32_t line = LineFromChar(position);
        // Both ends start at the position, so the selection is empty unless GetWordRange finds a
        // word.
        std::int32_t start = position, end = position;
        GetWordRange(line, position - LineStart(line), &start, &end);
        SetSelection(start, end);
        StartDrag(2);
    }
    return true;
}

void ETextEditSprite::StartDrag(std::int32_t mode) {
    // Mode 1 selects by characters, mode 2 by whole words, and 0 means no drag. DragTo reads it at
    // each step.
    dragMode_ = mode;
    // Zero means no waiting time, so the first move acts at once.
    lastDrag_ = 0;
    // With the capture, moves keep arriving when the pointer leaves the edit. OnLButtonUp gives it
    // back.
    SetCapture(this);
}

bool ETextEditSprite::OnLButtonUp(std::uint32_t, std::int32_t, std::int32_t) {
    if (dragMode_) {
        dragMode_ = 0;
        ReleaseCapture(nullptr);
    }
    return true;
}

bool ETextEditSprite::OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    if (!dragMode_)
        return ESpriteInterface::OnMouseMove(keys, x, y);
    const DWORD now = GetTickCount();
    // Only a step that scrolled has to wait, so ordinary selecting follows the mouse without
    // delay. The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms.
    if (lastDrag_ && now - lastDrag_ < static_cast<DWORD>(kDragStepMs))
        return true;
    DragTo(x, y);
    UpdateWindowNow();
    return true;
}

// One drag step: the selection follows the point, scrolling when it is outside.
void ETextEditSprite::DragTo(std::int32_t x, std::int32_t y) {
    // The old scroll position is kept to find out afterwards whether SetSelection scrolled to show
    // the caret.
    const std::int32_t oldX = scrollX_, oldFirst = firstLine_;
    const POINT at = PointToImage(x, y);
    std::int32_t position = PointToChar(at.x, at.y);
    if (dragMode_ == 2) {
        const std::int32_t line = LineFromChar(position);
        std::int32_t start = position, end = position;
        GetWordRange(line, position - LineStart(line), &start, &end);
        // The moving end snaps to the far side of the word under the pointer. With the anchor at
        // 10, the word 3..7 gives 3 and the word 12..18 gives 18.
        position = position < anchor_ ? start : end;
    }
    SetSelection(anchor_, position);
    // The time is taken only after a scrolling step, which limits the scrolling speed. Zero lets
    // the next move through at once.
    lastDrag_ = scrollX_ != oldX || firstLine_ != oldFirst ? GetTickCount() : 0;
}

bool ETextEditSprite::OnMouseWheel(std::uint32_t, std::int32_t delta, std::int32_t, std::int32_t) {
    if (!IsMultiLine())
        return false;
    // A positive delta turns towards earlier lines: 120 goes one line up, -240 two lines down. The
    // division drops what is less than a full notch.
    ScrollTo(scrollX_, firstLine_ - delta / kWheelStep);
    return true;
}

bool ETextEditSprite::OnSetCursor(std::int32_t, std::int32_t) {
    SetCursorShape(cursorName_.GetLength() ? cursorName_.GetBuffer() : u"IDC_IBEAM");
    return true;
}

bool ETextEditSprite::OnRButtonDown(std::uint32_t, std::int32_t, std::int32_t) {
    if (menu_) {
        DestroyMenu(menu_);
        menu_ = nullptr;
    }
    return true;
}

bool ETextEditSprite::OnRButtonUp(std::uint32_t, std::int32_t x, std::int32_t y) {
    if (InsideText(x, y, nullptr))
        ShowContextMenu();
    TakeFocus();
    return true;
}

void ETextEditSprite::TakeFocus() {
    if (ESpriteInterface* parent = GetParentInterface())
        parent->SetFocus(this);
}

void ETextEditSprite::ShowContextMenu() {
    // The menu of the last call is still held, since TrackPopupMenu does not destroy it, so it
    // goes before a new one is made.
    if (menu_)
        DestroyMenu(menu_);
    menu_ = CreatePopupMenu();
    if (!menu_)
        return;
    // Cutting and deleting share one state, as both remove the selected text.
    const UINT cut = CanCut() ? MF_ENABLED : MF_GRAYED;
    AppendMenuA(menu_, MF_STRING | cut, EditCommandCut, "切り取り\tCtrl+X");
    AppendMenuA(menu_, MF_STRING | (HasSelection() ? MF_ENABLED : MF_GRAYED), EditCommandCopy,
                "コピー\tCtrl+C");
    AppendMenuA(menu_, MF_STRING | (CanPaste() ? MF_ENABLED : MF_GRAYED), EditCommandPaste,
                "貼り付け\tCtrl+V");
    AppendMenuA(menu_, MF_STRING | cut, EditCommandClear, "削除\tDel");
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    // Without TPM_RETURNCMD the choice comes back as a WM_COMMAND message to the owner window, and
    // OnCommand finds its row by the identifier given here. The cursor is read in screen
    // coordinates because the call expects them.
    TrackPopupMenu(menu_, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, OwnerWindow(), nullptr);
}

// ---- focus and time ---------------------------------------------------------------------------

void ETextEditSprite::OnSetFocus() {
    ESpriteInterface::OnSetFocus();
    hasFocus_ = true;
    // A composition in progress keeps the caret hidden; WM_IME_ENDCOMPOSITION shows it later.
    if (caretShown_ && !composing_)
        caret_->SetVisible(true);
    UpdateSelection(anchor_, caretPos_);
}

void ETextEditSprite::OnKillFocus() {
    ESpriteInterface::OnKillFocus();
    hasFocus_ = false;
    caret_->SetVisible(false);
    // The notification comes last, so a listener finds the focus flag and the caret already
    // updated.
    Notify(EditNotifyFocusLost);
}

bool ETextEditSprite::OnTimer(std::uint32_t id) {
    // More than 99 ms is the same limit as the one in OnMouseMove, so a repeated move is not
    // turned away there as too early.
    const DWORD now = GetTickCount();
    // The host repeats the pointer's move, so a drag held beyond the edge keeps scrolling.
    if (dragMode_ && now - lastDrag_ > static_cast<DWORD>(kDragStepMs - 1))
        if (EWindowSpriteInterface* host = GetWindowSpriteInterface())
            host->CallMouseMove();
    if (hasFocus_)
        BlinkCaret(now);
    return ESpriteInterface::OnTimer(id);
}

void ETextEditSprite::BlinkCaret(DWORD now) {
    const std::int64_t interval = caretInterval_;
    // An interval of 0 or less means no blinking and would divide by zero below. Moving the start
    // along lets a later positive interval begin a fresh cycle.
    if (interval <= 0) {
        blinkStart_ = now;
        return;
    }
    const std::int64_t t = static_cast<std::int64_t>(now - blinkStart_);
    if (t >= 2 * interval) {
        // After a full cycle the start moves up but keeps the phase. With an interval of 500 and t
        // at 1300, 300 ms of the new cycle have passed, so the start becomes now minus 300. The
        // transparency waits for the next tick.
        blinkStart_ = now - static_cast<DWORD>((t - 2 * interval) % (2 * interval));
        return;
    }
    // With an interval of 500, transparency rises from 0 to 256 in the first 250 ms and holds
    // until 500. It then falls to 0 by 750 and holds until 1000. At t = 125 and t = 625 it is 128.
    const std::int64_t fade =
        t <= interval ? std::min<std::int64_t>(512 * t / interval, 256)
                      : 256 - std::min<std::int64_t>(512 * (t - interval) / interval, 256);
    caret_->SetTransparency(
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(fade, 0, kTransparentCaret)));
}

// ---- options ----------------------------------------------------------------------------------

QORRESULT ETextEditSprite::LoadCommandElement(EDescription* element, std::intptr_t parameter) {
    EDescription* option = element ? element->GetContentWith(0, u"option") : nullptr;
    if (option) {
        // A missing limit attribute keeps the current limit.
        SetLimit(option->GetAttrInteger(u"limit", GetLimit()));
        // Starting from the current flags keeps those that no attribute mentions, read-only among
        // them.
        std::uint32_t options = GetOptions();
        for (const std::u16string& word : WordsOf(option->GetAttrString(u"deny", u""))) {
            if (word == u"return")
                options &= ~EditAcceptReturn;
            else if (word == u"tab")
                options &= ~EditAcceptTab;
            else if (word == u"alphabet")
                options |= EditDenyAlphabet;
            else if (word == u"number")
                options |= EditDenyNumber;
            else if (word == u"8bit_char")
                options |= EditDenySingleByte;
            else if (word == u"mbchar")
                options |= EditDenyDoubleByte;
        }
        // Accept is read after deny, so a word named in both ends up accepted. It knows only
        // return and tab, and cannot lift a denial of letters, digits or character widths.
        for (const std::u16string& word : WordsOf(option->GetAttrString(u"accept", u""))) {
            if (word == u"return")
                options |= EditAcceptReturn;
            else if (word == u"tab")
                options |= EditAcceptTab;
        }
        // The default mirrors the current flag, so a missing attribute changes nothing.
        const int indent =
            option->GetAttrInteger(u"auto_indent", (options & EditAutoIndent) ? 1 : 0);
        options = indent ? (options | EditAutoIndent) : (options & ~EditAutoIndent);
        SetOptions(options);
        // Left space and word wrap fall back to fixed values when their attributes are missing,
        // while the tab width keeps its current value.
        SetLeftSpace(option->GetAttrInteger(u"left_space", 0));
        SetWordWrap(option->GetAttrInteger(u"wordwrap", -1));
        SetTabWidth(option->GetAttrInteger(u"tab", tabWidth_));
    }
    return ESpriteInterface::LoadCommandElement(element, parameter);
}
