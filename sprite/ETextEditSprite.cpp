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

constexpr char16_t kNoLineStartChars[] =
    u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョ";

} // namespace

ETextEditSprite::ETextEditSprite()
    : frame_(new EImageSprite), text_(new EImageSprite), caret_(new ERectangleSprite),
      noLineStart_(kNoLineStartChars) {
    SetSpriteFlags(GetSpriteFlags() | SpriteTabStop);
}

ETextEditSprite::~ETextEditSprite() {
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

void ETextEditSprite::DeleteContents() {
    renderer_.DeleteAllGlyphs();
    lines_.clear();
    glyphs_.clear();
    undo_.clear();
    redo_.clear();
    widest_ = 0;
}

QORRESULT ETextEditSprite::CreateEditControl(const EEditStyle& style) {
    if (!frame_ || !text_ || !caret_)
        return EditBuildFailed;
    DeleteContents();
    multiLine_ = style.MultiLine;
    options_ = 0;
    limit_ = 0;
    caretWidth_ = style.CaretWidth;
    caretHeight_ = style.CaretHeight;
    caretInterval_ = style.CaretInterval;
    textColour_ = style.TextColour;
    selectionColour_ = style.SelectionColour;
    caretColour_ = style.CaretColour;
    lineHeight_ = std::max(1, style.TextBottom - style.TextTop + 1);
    logFont_ = style.Font;
    if (font_)
        DeleteObject(font_);
    font_ = CreateFontIndirectA(&logFont_);
    renderer_.Font = font_;
    renderer_.LineHeight = lineHeight_;
    renderer_.GlyphColour = textColour_;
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

QORRESULT ETextEditSprite::CreateFrameImages(const EEditStyle& style) {
    const bool framed = style.LeftImage && style.RightImage && style.TextWayImage;
    std::int32_t width = style.Width, height = style.Height, textWidth = width;
    POINT textAt{0, 0};
    if (framed) {
        const std::int32_t way = std::max(1, style.TextWayImage->Width);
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
    if (wordWrap_ < 0) {
        ReformatAll();
        UpdateSelection(anchor_, caretPos_);
    } else {
        RedrawText(true);
    }
    return QOR_SUCCESS;
}

EWideString ETextEditSprite::GetText() {
    std::u16string whole;
    for (const auto& line : lines_)
        for (char16_t c : line->text) {
            if (c == u'\n' || c == u'\r')
                whole += u'\r';
            whole += c == u'\r' ? u'\n' : c;
        }
    return EWideString(whole.c_str());
}

EWideString ETextEditSprite::GetSpriteText() {
    cachedText_ = GetText();
    return cachedText_;
}

void ETextEditSprite::SetSpriteText(const char16_t* text) {
    cachedText_ = u"";
    SetText(text);
}

void ETextEditSprite::SetText(const char16_t* text) {
    DeleteContents();
    scrollX_ = firstLine_ = 0;
    anchor_ = caretPos_ = 0;
    const std::u16string whole = text ? std::u16string(text) : std::u16string();
    if (multiLine_ && (options_ & EditAcceptReturn)) {
        std::size_t from = 0;
        while (from < whole.size()) {
            const std::size_t feed = whole.find(u'\n', from);
            const std::size_t end = feed == std::u16string::npos ? whole.size() : feed + 1;
            AppendLineText(whole.substr(from, end - from));
            from = end;
        }
        ReformatLines(-1, true);
        UpdateSelection(0, 0);
        LayoutChanged();
        return;
    }
    InsertText(whole.c_str(), nullptr);
}

// One piece of SetText: filtered and cut to the room left, as a line of its own.
void ETextEditSprite::AppendLineText(const std::u16string& text) {
    const std::u16string accepted = AcceptedCharacters(text, GetTextLength());
    if (accepted.empty())
        return;
    const std::int32_t start = GetTextLength();
    lines_.push_back(std::make_unique<ETextEditLine>());
    lines_.back()->start = start;
    InsertIntoLine(GetLineCount() - 1, 0, accepted);
}

void ETextEditSprite::SetSpriteFontFace(const char16_t* face) {
    const EString narrow(face ? face : u"");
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
    const EWideString saved = GetText();
    SetText(u"");
    glyphs_.clear();
    SetText(saved.GetBuffer() ? saved.GetBuffer() : u"");
}

void ETextEditSprite::GetSelection(std::int32_t* anchor, std::int32_t* caret) {
    if (anchor)
        *anchor = anchor_;
    if (caret)
        *caret = caretPos_;
}

void ETextEditSprite::SetSelection(std::int32_t anchor, std::int32_t caret) {
    const std::int32_t length = GetTextLength();
    if (anchor == 0 && caret < 0) {
        caret = length;
    } else {
        anchor = SnapPosition(std::clamp(anchor, 0, length));
        caret = SnapPosition(std::clamp(caret, 0, length));
    }
    UpdateSelection(anchor, caret);
}

EWideString ETextEditSprite::GetTextRange(std::int32_t start, std::int32_t end) {
    const std::int32_t length = GetTextLength();
    std::int32_t a = std::clamp(std::min(start, end), 0, length);
    std::int32_t b = std::clamp(std::max(start, end), 0, length);
    std::u16string out;
    for (const auto& line : lines_) {
        const std::int32_t lineEnd = line->start + static_cast<std::int32_t>(line->text.size());
        if (lineEnd <= a || line->start >= b)
            continue;
        const std::int32_t from = std::max(a, line->start) - line->start;
        const std::int32_t to = std::min(b, lineEnd) - line->start;
        out.append(line->text, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    return EWideString(out.c_str());
}

EWideString ETextEditSprite::GetSelectedText() {
    return GetTextRange(anchor_, caretPos_);
}

bool ETextEditSprite::CanCut() {
    return HasSelection() && !(options_ & EditReadOnly);
}

bool ETextEditSprite::CanPaste() {
    if (options_ & EditReadOnly)
        return false;
    return IsClipboardFormatAvailable(CF_UNICODETEXT) || IsClipboardFormatAvailable(CF_TEXT);
}

void ETextEditSprite::Notify(std::int32_t code) {
    if (ESpriteInterface* parent = GetParentInterface())
        parent->NotifyCommand(this, code, 0);
}

// ---- inserting and deleting -------------------------------------------------------------------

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

} // namespace

bool EditIsPairAt(const std::u16string& text, std::size_t index) {
    return index + 1 < text.size() && IsLeadSurrogate(text[index]) &&
           IsTrailSurrogate(text[index + 1]);
}

std::int32_t EditTextBytes(const char16_t* text, std::size_t length) {
    std::int32_t bytes = 0;
    for (std::size_t i = 0; i < length; ++i)
        bytes += text[i] == u'\n' ? 2 : ShiftJisBytes(text[i]);
    return bytes;
}

bool EditIsSingleByte(char16_t c) {
    return ShiftJisBytes(c) == 1 && !IsLeadSurrogate(c) && !IsTrailSurrogate(c);
}

// What of the text may be inserted: line feeds only where accepted, tabs and codes from
// 32, as long as the limit leaves room (a surrogate pair as a whole).
std::u16string ETextEditSprite::AcceptedCharacters(const std::u16string& text,
                                                   std::int32_t lengthNow) {
    std::int64_t room = 0;
    if (limit_ > 0) {
        room = std::int64_t{limit_} - lengthNow;
    } else if (limit_ < 0) {
        const EWideString whole = GetText();
        room = -std::int64_t{limit_} -
               EditTextBytes(whole.GetBuffer() ? whole.GetBuffer() : u"", whole.GetLength());
    }
    const bool feeds = multiLine_ && (options_ & EditAcceptReturn);
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool accepted = c == u'\n' ? feeds : (c == u'\t' || c >= 32);
        if (!accepted)
            continue;
        const std::size_t units = EditIsPairAt(text, i) ? 2 : 1;
        std::int64_t cost = 0;
        if (limit_ > 0)
            cost = static_cast<std::int64_t>(units);
        else if (limit_ < 0)
            cost = c == u'\n' ? 2 : EditTextBytes(text.data() + i, units);
        if (cost > room)
            break;
        room -= cost;
        out.append(text, i, units);
        i += units - 1;
    }
    return out;
}

ETextGlyphSprite* ETextEditSprite::FindGlyph(char32_t code) {
    auto found = glyphs_.find(code);
    if (found != glyphs_.end())
        return found->second.get();
    ETextGlyphSprite* glyph = CreateGlyph(code);
    if (glyph)
        glyphs_.emplace(code, std::unique_ptr<ETextGlyphSprite>(glyph));
    return glyph;
}

void ETextEditSprite::InsertIntoLine(std::int32_t index, std::int32_t offset,
                                     const std::u16string& text) {
    ETextEditLine& line = *lines_[static_cast<std::size_t>(index)];
    std::vector<ETextEditGlyphRef> refs;
    refs.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (EditIsPairAt(text, i)) {
            const char32_t code =
                0x10000 + ((char32_t{text[i]} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
            ETextGlyphSprite* glyph = FindGlyph(code);
            refs.push_back({glyph, glyph ? glyph->GetAdvance() : 0});
            refs.push_back({nullptr, 0});
            ++i;
            continue;
        }
        ETextGlyphSprite* glyph = FindGlyph(text[i]);
        refs.push_back({glyph, glyph ? glyph->GetAdvance() : 0});
    }
    const auto at = static_cast<std::size_t>(offset);
    line.text.insert(at, text);
    line.glyphs.insert(line.glyphs.begin() + static_cast<std::ptrdiff_t>(at), refs.begin(),
                       refs.end());
}

std::int32_t ETextEditSprite::EnsureCaretLine() {
    std::int32_t line = LineFromChar(caretPos_);
    if (line >= GetLineCount()) {
        const std::int32_t start = GetTextLength();
        lines_.push_back(std::make_unique<ETextEditLine>());
        lines_.back()->start = start;
        line = GetLineCount() - 1;
    }
    return line;
}

void ETextEditSprite::InsertText(const char16_t* text, ETextEditUndoRecord* record) {
    DeleteSelection(record);
    anchor_ = caretPos_;
    const std::u16string accepted =
        AcceptedCharacters(text ? std::u16string(text) : std::u16string(), GetTextLength());
    const std::int32_t line = EnsureCaretLine();
    InsertIntoLine(line, caretPos_ - lines_[static_cast<std::size_t>(line)]->start, accepted);
    const std::int32_t end = caretPos_ + static_cast<std::int32_t>(accepted.size());
    ReformatLines(line, true);
    UpdateSelection(end, end);
    if (record)
        record->end = end;
    Notify(EditNotifyChanged);
}

void ETextEditSprite::DeleteSelection(ETextEditUndoRecord* record) {
    const std::int32_t a = SelectionStart(), b = SelectionEnd();
    if (record) {
        record->start = record->end = a;
        const EWideString removed = GetTextRange(a, b);
        record->text = removed.GetBuffer() ? removed.GetBuffer() : u"";
    }
    if (a == b)
        return;
    DeleteRange(a, b);
    SetSelection(a, a);
    Notify(EditNotifyChanged);
}

void ETextEditSprite::DeleteRange(std::int32_t a, std::int32_t b) {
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
        first.text.erase(oa);
        first.glyphs.resize(oa);
        final.text.erase(0, ob);
        final.glyphs.erase(final.glyphs.begin(),
                           final.glyphs.begin() + static_cast<std::ptrdiff_t>(ob));
        lines_.erase(lines_.begin() + la + 1, lines_.begin() + lb);
    }
    anchor_ = caretPos_ = a;
    ReformatLines(la, true);
    if (la != lb)
        RedrawText(true);
}

// ---- undo -------------------------------------------------------------------------------------

void ETextEditSprite::PushUndo(std::unique_ptr<ETextEditUndoRecord> record) {
    if (record->start == record->end && record->text.empty())
        return;
    redo_.clear();
    if (!undo_.empty()) {
        ETextEditUndoRecord& newest = *undo_.back();
        // Consecutive typing undoes as one step.
        if (newest.text.empty() && record->text.empty() && newest.start != newest.end &&
            record->start != record->end && record->start == newest.end) {
            newest.end = record->end;
            return;
        }
    }
    const auto limit = static_cast<std::size_t>(std::max(0, undoLimit_));
    if (undo_.size() > limit)
        undo_.erase(undo_.begin(),
                    undo_.begin() + static_cast<std::ptrdiff_t>(undo_.size() - limit));
    undo_.push_back(std::move(record));
}

void ETextEditSprite::EditWithUndo(const std::u16string& text) {
    auto record = std::make_unique<ETextEditUndoRecord>();
    InsertText(text.c_str(), record.get());
    PushUndo(std::move(record));
}

void ETextEditSprite::ReplaceSelection(const char16_t* text) {
    EditWithUndo(text ? text : u"");
}

void ETextEditSprite::Clear() {
    auto record = std::make_unique<ETextEditUndoRecord>();
    DeleteSelection(record.get());
    PushUndo(std::move(record));
}

void ETextEditSprite::ReplayRecord(std::vector<std::unique_ptr<ETextEditUndoRecord>>& from,
                                   std::vector<std::unique_ptr<ETextEditUndoRecord>>& to) {
    if (from.empty())
        return;
    std::unique_ptr<ETextEditUndoRecord> old = std::move(from.back());
    from.pop_back();
    auto replay = std::make_unique<ETextEditUndoRecord>();
    SetSelection(old->start, old->end);
    InsertText(old->text.c_str(), replay.get());
    to.push_back(std::move(replay));
}

void ETextEditSprite::Undo() {
    ReplayRecord(undo_, redo_);
}

void ETextEditSprite::Redo() {
    ReplayRecord(redo_, undo_);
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
    EmptyClipboard();
    const EString narrow(units);
    if (HGLOBAL block = TextBlock(narrow.GetBuffer(), narrow.GetLength(), 1))
        SetClipboardData(CF_TEXT, block);
    if (HGLOBAL block = TextBlock(units, selected.GetLength() * sizeof(char16_t), sizeof(char16_t)))
        SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

void ETextEditSprite::Cut(ETextEditUndoRecord* record) {
    CopyToClipboard();
    DeleteSelection(record);
}

void ETextEditSprite::CutWithUndo() {
    auto record = std::make_unique<ETextEditUndoRecord>();
    Cut(record.get());
    PushUndo(std::move(record));
}

bool ETextEditSprite::PasteFromClipboard(ETextEditUndoRecord* record) {
    if (!OpenClipboard(OwnerWindow()))
        return false;
    if (HANDLE unicode = GetClipboardData(CF_UNICODETEXT))
        InsertText(UnicodeOf(unicode).c_str(), record);
    else if (HANDLE narrow = GetClipboardData(CF_TEXT))
        InsertText(NarrowOf(narrow).c_str(), record);
    return CloseClipboard() != FALSE;
}

void ETextEditSprite::Paste() {
    auto record = std::make_unique<ETextEditUndoRecord>();
    PasteFromClipboard(record.get());
    PushUndo(std::move(record));
}

// ---- building from a page element -------------------------------------------------------------

ETextEditSprite* CreateEditTextFromElement(EDescription* element, const EEditStyle& style) {
    EEditStyle record = style;
    if (element) {
        record.Width = element->GetAttrInteger(u"width", style.Width);
        record.Height = element->GetAttrInteger(u"height", style.Height);
    }
    auto* edit = new ETextEditSprite;
    if (!edit)
        return nullptr;
    if (edit->CreateEditControl(record) != QOR_SUCCESS) {
        delete edit;
        return nullptr;
    }
    const EWideString text = element ? element->GetAttrString(u"text", u"") : EWideString();
    edit->SetText(text.GetBuffer() ? text.GetBuffer() : u"");
    return edit;
}
