// The text edit's building, text model, undo and clipboard.
#include "sprite/ETextEditSprite.h"

#include "host/clipboard.h"
#include "host/menus.h"
#include "paint/PainterContext.h"
#include "runtime/EDescription.h"
#include "runtime/EString.h"
#include "sprite/ETextEditSupport.h"

#include <cstring>

namespace {

constexpr std::int32_t kFramePriority = 16;
constexpr std::int32_t kTextPriority = 0;
constexpr std::int32_t kCaretPriority = -16;
constexpr std::uint32_t kEditImageFormat = 0x04000001; // 32-bit with alpha
constexpr std::uint32_t kEditImageBits = 32;

// The default for noLineStart_. IsNoLineStart reads it for line breaking and also for
// GetCharClass, so a change here can alter which characters are selected together as a word.
constexpr char16_t kNoLineStartChars[] =
    u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョ";

} // namespace

// The three children are created here but become children only in CreateEditControl; until then
// the destructor has to delete them.
ETextEditSprite::ETextEditSprite()
    : frame_(new EImageSprite), text_(new EImageSprite), caret_(new ERectangleSprite),
      noLineStart_(kNoLineStartChars) {
    SetSpriteFlags(GetSpriteFlags() | SpriteTabStop);
}

ETextEditSprite::~ETextEditSprite() {
    // The master and its views hold plain pointers to each other, so both links are cut while this
    // edit is still whole. RemoveViewEdit erases the entry from views_, which is why the loop
    // takes the last one each time instead of iterating.
    if (master_)
        master_->RemoveViewEdit(this);
    while (!views_.empty())
        RemoveViewEdit(views_.back());
    if (painter_)
        painter_->Destroy(painter_);
    if (font_)
        DeleteObject(font_);
    if (menu_)
        DestroyMenu(menu_);
    if (imm_)
        FreeLibrary(imm_);
    // The children the server does not hold yet are still ours.
    for (ESprite* child : {static_cast<ESprite*>(frame_), static_cast<ESprite*>(text_),
                           static_cast<ESprite*>(caret_)})
        if (child && child->GetParent() != this)
            delete child;
    renderer_.DeleteAllGlyphs();
}

void ETextEditSprite::SetSpriteFlags(std::uint32_t flags) {
    // The caret blinks on timer calls.
    ESpriteInterface::SetSpriteFlags(flags | SpriteTakesTimer);
}

// The lines point to glyphs that glyphs_ owns, so the document is cleared before the map.
// Selection and scroll values are left alone; CreateEditControl and SetText reset them afterwards.
void ETextEditSprite::DeleteContents() {
    renderer_.DeleteAllGlyphs();
    document_.Clear();
    glyphs_.clear();
    widest_ = 0;
}

// May be called again to restyle the edit: contents, options and limit are reset, the old font is
// replaced, and the children are added just the first time. Font, line height and colours must be
// set before CreateFrameImages, which already lays out and draws.
QORRESULT ETextEditSprite::CreateEditControl(const EEditStyle& style) {
    if (!frame_ || !text_ || !caret_)
        return EditBuildFailed;
    DeleteContents();
    document_.SetMultiLine(style.MultiLine != 0);
    document_.SetOptions(0);
    document_.SetLimit(0);
    caretWidth_ = style.CaretWidth;
    caretHeight_ = style.CaretHeight;
    caretInterval_ = style.CaretInterval;
    textColour_ = style.TextColour;
    selectionColour_ = style.SelectionColour;
    caretColour_ = style.CaretColour;
    // Both edges belong to the row, so 4 to 19 gives 16. The value is used as a divisor in layout
    // and scrolling and must not fall below 1.
    lineHeight_ = std::max(1, style.TextBottom - style.TextTop + 1);
    logFont_ = style.Font;
    if (font_)
        DeleteObject(font_);
    font_ = CreateFontIndirectA(&logFont_);
    renderer_.Font = font_;
    renderer_.LineHeight = lineHeight_;
    renderer_.GlyphColour = textColour_;
    // Loaded once and kept until the destructor frees it. If the library cannot be loaded, the
    // function pointer is not touched here.
    if (!imm_) {
        imm_ = LoadLibraryA("imm32.dll");
        if (imm_)
            getCompositionString_ = reinterpret_cast<decltype(getCompositionString_)>(
                GetProcAddress(imm_, "ImmGetCompositionStringW"));
    }
    scrollX_ = firstLine_ = 0;
    anchor_ = caretPos_ = 0;
    if (!built_) {
        AddSprite(kFramePriority, frame_);
        AddSprite(kTextPriority, text_);
        AddSprite(kCaretPriority, caret_);
        built_ = true;
    }
    if (CreateFrameImages(style) != QOR_SUCCESS)
        return EditBuildFailed;
    caret_->SetColor(caretColour_);
    frame_->SetVisible(true);
    text_->SetVisible(true);
    SetSpriteFlags(GetSpriteFlags());
    return QOR_SUCCESS;
}

// Sizes and clears the images of this sprite, the text and, if all three pieces are given, the
// frame. Without them the text image takes the whole area.
QORRESULT ETextEditSprite::CreateFrameImages(const EEditStyle& style) {
    const bool framed = style.LeftImage && style.RightImage && style.TextWayImage;
    std::int32_t width = style.Width, height = style.Height, textWidth = width;
    POINT textAt{0, 0};
    if (framed) {
        const std::int32_t way = std::max(1, style.TextWayImage->Width);
        // The middle is a whole number of tiles, so the real width can differ from the one asked
        // for. For a width of 200, side pieces of 10 and tiles of 16, 180 / 16 gives 11 tiles, a
        // text width of 176 and a total of 196. At least one tile is used, even if that makes the
        // edit wider.
        const std::int32_t repeats =
            std::max(1, (width - style.LeftImage->Width - style.RightImage->Width) / way);
        textWidth = repeats * way;
        width = style.LeftImage->Width + textWidth + style.RightImage->Width;
        height = std::max({style.Height, style.LeftImage->Height, style.RightImage->Height,
                           style.TextWayImage->Height});
        textAt = POINT{style.LeftImage->Width, style.TextTop};
    }
    // As many whole lines as fit below the text top, at least one.
    const std::int32_t textHeight =
        framed ? std::max(1, (height - style.TextTop) / lineHeight_) * lineHeight_ : height;
    if (width < 1 || height < 1 || !CreateImage(kEditImageFormat, width, height, kEditImageBits, 0))
        return EditBuildFailed;
    FillImageBuffer(GetImageInfo(), 0);
    if (!text_->CreateImage(kEditImageFormat, textWidth, textHeight, kEditImageBits, 0))
        return EditBuildFailed;
    FillImageBuffer(text_->GetImageInfo(), 0);
    text_->MovePosition(textAt.x, textAt.y);
    if (framed) {
        if (!frame_->CreateImage(kEditImageFormat, width, height, kEditImageBits, 0))
            return EditBuildFailed;
        FillImageBuffer(frame_->GetImageInfo(), 0);
        ComposeEditFrame(frame_->GetImageInfo(), style, textWidth);
    }
    // Here the wrap width comes from the text image just created, so the lines must be broken
    // anew, and the caret placed again since it may be on another row. Otherwise the breaks still
    // hold and drawing is enough.
    if (wordWrap_ < 0) {
        ReformatAll();
        UpdateSelection(anchor_, caretPos_);
    } else {
        RedrawText(true);
    }
    return QOR_SUCCESS;
}

EWideString ETextEditSprite::GetText() {
    if (master_)
        return master_->GetText();
    return EWideString(Doc().GetText().c_str());
}

EWideString ETextEditSprite::GetSpriteText() {
    cachedText_ = GetText();
    return cachedText_;
}

void ETextEditSprite::SetSpriteText(const char16_t* text) {
    cachedText_ = u"";
    SetText(text);
}

// Replaces the whole text without keeping an undo record. A multi-line edit that accepts returns
// is filled line by line and ends with the caret at the start; any other edit goes through
// InsertText, which leaves the caret behind the text and notifies the parent.
void ETextEditSprite::SetText(const char16_t* text) {
    if (master_)
        return master_->SetText(text);
    DeleteContents();
    scrollX_ = firstLine_ = 0;
    anchor_ = caretPos_ = 0;
    const std::u16string whole = text ? std::u16string(text) : std::u16string();
    if (IsMultiLine() && (GetOptions() & EditAcceptReturn)) {
        std::size_t from = 0;
        while (from < whole.size()) {
            const std::size_t feed = whole.find(u'\n', from);
            // The feed stays with the line it ends: "ab\ncd" gives "ab\n" and "cd". A feed at the
            // very end adds no empty line after it.
            const std::size_t end = feed == std::u16string::npos ? whole.size() : feed + 1;
            Doc().AppendLine(Doc().AcceptedCharacters(whole.substr(from, end - from)));
            from = end;
        }
        // Appending does not lay anything out; the starts, widths and wraps come from this call,
        // and UpdateSelection needs them to place the caret.
        ReformatLines(-1, true);
        UpdateSelection(0, 0);
        LayoutChanged();
        return;
    }
    InsertText(whole.c_str(), nullptr);
}

void ETextEditSprite::SetSpriteFontFace(const char16_t* face) {
    const EString narrow(face ? face : u"");
    // One byte of the fixed-size field is kept for the terminator, which the memset below
    // supplies. In a field of 32 bytes, a name whose three-byte character sits at bytes 30 to 32
    // is first cut to 31; byte 31 continues that character, so the length drops to 30 and the
    // character is left out whole.
    std::size_t length = std::min<std::size_t>(narrow.GetLength(), sizeof logFont_.lfFaceName - 1);
    // Never end inside a UTF-8 sequence.
    while (length > 0 && length < narrow.GetLength() &&
           (static_cast<unsigned char>(narrow.GetBuffer()[length]) & 0xC0) == 0x80)
        --length;
    std::memset(logFont_.lfFaceName, 0, sizeof logFont_.lfFaceName);
    if (length)
        std::memcpy(logFont_.lfFaceName, narrow.GetBuffer(), length);
    if (font_)
        DeleteObject(font_);
    font_ = CreateFontIndirectA(&logFont_);
    renderer_.Font = font_;
    // Glyph widths and pictures belong to the old font, so the text is taken out, the glyphs are
    // dropped, and the same text is put in again to be measured with the new one. The selection is
    // not kept.
    const EWideString saved = GetText();
    SetText(u"");
    glyphs_.clear();
    SetText(saved.GetBuffer() ? saved.GetBuffer() : u"");
}

void ETextEditSprite::GetSelection(std::int32_t* anchor, std::int32_t* caret) {
    if (master_)
        return master_->GetSelection(anchor, caret);
    if (anchor)
        *anchor = anchor_;
    if (caret)
        *caret = caretPos_;
}

void ETextEditSprite::SetSelection(std::int32_t anchor, std::int32_t caret) {
    if (master_)
        return master_->SetSelection(anchor, caret);
    const std::int32_t length = GetTextLength();
    // Anchor 0 with a negative caret selects everything. With another anchor a negative caret is
    // clamped to 0.
    if (anchor == 0 && caret < 0) {
        caret = length;
    } else {
        anchor = Doc().SnapPosition(std::clamp(anchor, 0, length));
        caret = Doc().SnapPosition(std::clamp(caret, 0, length));
    }
    UpdateSelection(anchor, caret);
}

EWideString ETextEditSprite::GetTextRange(std::int32_t start, std::int32_t end) {
    if (master_)
        return master_->GetTextRange(start, end);
    return EWideString(Doc().GetTextRange(start, end).c_str());
}

EWideString ETextEditSprite::GetSelectedText() {
    if (master_)
        return master_->GetSelectedText();
    return GetTextRange(anchor_, caretPos_);
}

bool ETextEditSprite::CanCut() {
    return HasSelection() && !Doc().IsReadOnly();
}

// Asks only which formats are present, which does not need the clipboard to be open.
bool ETextEditSprite::CanPaste() {
    if (Doc().IsReadOnly())
        return false;
    return IsClipboardFormatAvailable(CF_UNICODETEXT) || IsClipboardFormatAvailable(CF_TEXT);
}

void ETextEditSprite::Notify(std::int32_t code) {
    if (ESpriteInterface* parent = GetParentInterface())
        parent->NotifyCommand(this, code, 0);
}

// ---- inserting and deleting -------------------------------------------------------------------

ETextEditGlyphRef ETextEditSprite::GlyphOf(char32_t code) {
    auto found = glyphs_.find(code);
    if (found == glyphs_.end()) {
        ETextGlyphSprite* glyph = CreateGlyph(code);
        if (!glyph)
            return {nullptr, 0};
        found = glyphs_.emplace(code, std::unique_ptr<ETextGlyphSprite>(glyph)).first;
    }
    return {found->second.get(), found->second->GetAdvance()};
}

// ReformatLines repaints the rows it visits and may stop early. When lines were joined, rows
// further down can have moved as well, so the whole text is drawn.
void ETextEditSprite::DocumentChanged(std::int32_t line, bool joined) {
    ReformatLines(line, true);
    if (joined)
        RedrawText(true);
}

// Replaces the selection and notifies the parent. The record gets its start and the removed text
// from DeleteSelection and its end from here, so it spans the new text. If there was a selection,
// the parent is told twice, once for the deletion and once for the insertion.
void ETextEditSprite::InsertText(const char16_t* text, ETextEditUndoRecord* record) {
    if (master_)
        return master_->InsertText(text, record);
    DeleteSelection(record);
    // The range to repaint then begins at the insertion point: UpdateSelection reads this as the
    // old selection and covers the rows from here to the new end.
    anchor_ = caretPos_;
    const std::u16string accepted =
        Doc().AcceptedCharacters(text ? std::u16string(text) : std::u16string());
    const std::int32_t end = Doc().Insert(caretPos_, accepted);
    UpdateSelection(end, end);
    if (record)
        record->end = end;
    Notify(EditNotifyChanged);
}

void ETextEditSprite::DeleteSelection(ETextEditUndoRecord* record) {
    if (master_)
        return master_->DeleteSelection(record);
    const std::int32_t a = SelectionStart(), b = SelectionEnd();
    // Filled even if nothing is selected, because InsertText relies on start being set for its own
    // record.
    if (record) {
        record->start = record->end = a;
        record->text = Doc().GetTextRange(a, b);
    }
    if (a == b)
        return;
    // The selection is collapsed before the text goes, so neither end can point past the shortened
    // text.
    anchor_ = caretPos_ = a;
    Doc().Delete(a, b);
    SetSelection(a, a);
    Notify(EditNotifyChanged);
}

// ---- master and views ------------------------------------------------------------------------

void ETextEditSprite::AddViewEdit(ETextEditSprite* view) {
    if (!view || view == this || master_ || !view->views_.empty() || view->master_ == this)
        return;
    if (view->master_)
        view->master_->RemoveViewEdit(view);
    view->master_ = this;
    views_.push_back(view);
    view->scrollX_ = view->firstLine_ = 0;
    view->UpdateSelection(anchor_, caretPos_);
    view->RedrawText(false);
    view->LayoutChanged();
}

void ETextEditSprite::RemoveViewEdit(ETextEditSprite* view) {
    const auto found = std::find(views_.begin(), views_.end(), view);
    if (found == views_.end())
        return;
    views_.erase(found);
    // The view shows its own text again.
    view->master_ = nullptr;
    view->scrollX_ = view->firstLine_ = 0;
    // The view still holds positions from the master's text, which can lie beyond its own:
    // position 50 in a text of 10 units becomes 10.
    view->UpdateSelection(std::min(view->anchor_, view->GetTextLength()),
                          std::min(view->caretPos_, view->GetTextLength()));
    view->RedrawText(false);
    view->LayoutChanged();
}

// ---- undo -------------------------------------------------------------------------------------

void ETextEditSprite::EditWithUndo(const std::u16string& text) {
    auto record = std::make_unique<ETextEditUndoRecord>();
    InsertText(text.c_str(), record.get());
    Doc().PushUndo(std::move(record));
}

void ETextEditSprite::ReplaceSelection(const char16_t* text) {
    if (master_)
        return master_->ReplaceSelection(text);
    EditWithUndo(text ? text : u"");
}

void ETextEditSprite::Clear() {
    if (master_)
        return master_->Clear();
    auto record = std::make_unique<ETextEditUndoRecord>();
    DeleteSelection(record.get());
    Doc().PushUndo(std::move(record));
}

// The newest record's range is selected and replaced by its text; what that replaced
// goes to the other list.
void ETextEditSprite::ReplayRecord(bool redo) {
    std::unique_ptr<ETextEditUndoRecord> old = Doc().TakeNewest(redo);
    if (!old)
        return;
    auto replay = std::make_unique<ETextEditUndoRecord>();
    SetSelection(old->start, old->end);
    InsertText(old->text.c_str(), replay.get());
    Doc().KeepReplayed(redo, std::move(replay));
}

void ETextEditSprite::Undo() {
    if (master_)
        return master_->Undo();
    ReplayRecord(false);
}

void ETextEditSprite::Redo() {
    if (master_)
        return master_->Redo();
    ReplayRecord(true);
}

// ---- clipboard --------------------------------------------------------------------------------

namespace {

// A movable block holding the bytes and a terminator of their unit size.
HGLOBAL TextBlock(const void* bytes, std::size_t size, std::size_t unit) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + unit);
    if (!block)
        return nullptr;
    if (void* target = GlobalLock(block)) {
        if (size)
            std::memcpy(target, bytes, size);
        GlobalUnlock(block);
    }
    return block;
}

// The block's text up to its terminator or its end.
std::u16string UnicodeOf(HANDLE block) {
    std::u16string text;
    // The size of the block bounds the search, since data from another program need not end in a
    // terminator.
    const SIZE_T units = GlobalSize(block) / sizeof(char16_t);
    if (const auto* data = static_cast<const char16_t*>(GlobalLock(block))) {
        SIZE_T length = 0;
        while (length < units && data[length])
            ++length;
        text.assign(data, length);
        GlobalUnlock(block);
    }
    return text;
}

std::u16string NarrowOf(HANDLE block) {
    std::u16string text;
    const SIZE_T bytes = GlobalSize(block);
    if (const auto* data = static_cast<const char*>(GlobalLock(block))) {
        SIZE_T length = 0;
        while (length < bytes && data[length])
            ++length;
        // The constructor takes an int, so the length is capped before the cast.
        const EWideString wide(data, static_cast<int>(std::min<SIZE_T>(length, INT32_MAX)));
        if (wide.GetBuffer())
            text = wide.GetBuffer();
        GlobalUnlock(block);
    }
    return text;
}

} // namespace

void ETextEditSprite::CopyToClipboard() {
    const EWideString selected = GetSelectedText();
    const char16_t* units = selected.GetBuffer() ? selected.GetBuffer() : u"";
    if (!OpenClipboard(OwnerWindow()))
        return;
    // Also makes the given window the clipboard's owner, which must happen before data is set.
    // Once SetClipboardData accepts a block, the system owns it, so it is not freed here.
    EmptyClipboard();
    const EString narrow(units);
    if (HGLOBAL block = TextBlock(narrow.GetBuffer(), narrow.GetLength(), 1))
        SetClipboardData(CF_TEXT, block);
    if (HGLOBAL block = TextBlock(units, selected.GetLength() * sizeof(char16_t), sizeof(char16_t)))
        SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

void ETextEditSprite::Cut(ETextEditUndoRecord* record) {
    if (master_)
        return master_->Cut(record);
    // The copy has to come first, as the deletion leaves no selection to read.
    CopyToClipboard();
    DeleteSelection(record);
}

void ETextEditSprite::CutWithUndo() {
    if (master_)
        return master_->CutWithUndo();
    auto record = std::make_unique<ETextEditUndoRecord>();
    Cut(record.get());
    Doc().PushUndo(std::move(record));
}

bool ETextEditSprite::PasteFromClipboard(ETextEditUndoRecord* record) {
    if (master_)
        return master_->PasteFromClipboard(record);
    if (!OpenClipboard(OwnerWindow()))
        return false;
    // Unicode text is preferred and the narrow format is used only without it. The handles belong
    // to the clipboard: their text is copied out before it closes, and they are not freed. The
    // return value tells whether the clipboard was opened and closed, not whether any text was
    // found.
    if (HANDLE unicode = GetClipboardData(CF_UNICODETEXT))
        InsertText(UnicodeOf(unicode).c_str(), record);
    else if (HANDLE narrow = GetClipboardData(CF_TEXT))
        InsertText(NarrowOf(narrow).c_str(), record);
    return CloseClipboard() != FALSE;
}

void ETextEditSprite::Paste() {
    if (master_)
        return master_->Paste();
    auto record = std::make_unique<ETextEditUndoRecord>();
    PasteFromClipboard(record.get());
    Doc().PushUndo(std::move(record));
}

// ---- building from a page element -------------------------------------------------------------

QORRESULT ETextEditSprite::CreateFromElement(EDescription* element, const EEditStyle& style) {
    EEditStyle record = style;
    if (element) {
        record.Width = element->GetAttrInteger(u"width", style.Width);
        record.Height = element->GetAttrInteger(u"height", style.Height);
    }
    if (CreateEditControl(record) != QOR_SUCCESS)
        return EditBuildFailed;
    const EWideString text = element ? element->GetAttrString(u"text", u"") : EWideString();
    SetText(text.GetBuffer() ? text.GetBuffer() : u"");
    return QOR_SUCCESS;
}

// The caller owns the edit it gets. If building fails, the unique_ptr deletes the half-built edit
// and the answer is null.
ETextEditSprite* CreateEditTextFromElement(EDescription* element, const EEditStyle& style) {
    std::unique_ptr<ETextEditSprite> edit(new ETextEditSprite);
    if (!edit || edit->CreateFromElement(element, style) != QOR_SUCCESS)
        return nullptr;
    return edit.release();
}
