// The skinned text box: a single-line or multi-line editor of UTF-16 text drawn with a skin's
// frame images and a font, with a blinking caret, mouse and keyboard selection, undo and
// redo, the clipboard, a context menu and committed input-method text. Positions are
// UTF-16 indices into the text (a line feed is one); a surrogate pair is inserted, deleted
// and stepped over as one character.
#pragma once

#include "host/imm.h"
#include "host/modules.h"
#include "sprite/ESkinStyle.h"
#include "sprite/EImageSprite.h"
#include "sprite/ETextEditDocument.h"
#include "sprite/ERealFontImage.h"
#include "sprite/ERectangleSprite.h"
#include "sprite/ESpriteInterface.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class EDescription;

// Notification codes to the parent.
constexpr std::int32_t EditNotifyChanged = 0;
constexpr std::int32_t EditNotifyFocusLost = 1;

// The standard edit commands of the context menu.
constexpr UINT EditCommandClear = 0xE120;
constexpr UINT EditCommandCopy = 0xE122;
constexpr UINT EditCommandCut = 0xE123;
constexpr UINT EditCommandPaste = 0xE125;
constexpr UINT EditCommandSelectAll = 0xE12A;
constexpr UINT EditCommandUndo = 0xE12B;
constexpr UINT EditCommandRedo = 0xE12C;

// Result of CreateEditControl when an image cannot be made.
constexpr QORRESULT EditBuildFailed = 1;

// One glyph shared by every occurrence of its character; its image is made when first
// drawn.
class ETextGlyphSprite : public EImageSprite {
    QOR_DECLARE_CLASS(ETextGlyphSprite, EImageSprite)

public:
    ETextGlyphSprite(char32_t code, std::int32_t advance) : code_(code), advance_(advance) {}
    char32_t GetCode() const { return code_; }
    std::int32_t GetAdvance() const { return advance_; }
    bool IsRendered() const { return rendered_; }
    void SetRendered() { rendered_ = true; }

private:
    char32_t code_;
    std::int32_t advance_;
    bool rendered_ = false;
};

class ETextEditSprite : public ESpriteInterface, private ETextEditDocument::Client {
    QOR_DECLARE_CLASS(ETextEditSprite, ESpriteInterface)

public:
    ETextEditSprite();
    ~ETextEditSprite() override;

    QORRESULT CreateEditControl(const EEditStyle& style);
    // Built from an edit_text element of a page and its style record: the element's width
    // and height (defaults: the record's) replace the record's, and its text attribute
    // becomes the text.
    QORRESULT CreateFromElement(EDescription* element, const EEditStyle& style);

    // ESpriteInterface
    EWideString GetSpriteText() override;
    void SetSpriteText(const char16_t* text) override;
    void SetSpriteFontFace(const char16_t* face) override;
    bool IsHitSprite(std::int32_t x, std::int32_t y) override;
    bool OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnMouseLeave(std::uint32_t, std::int32_t, std::int32_t) override { return false; }
    bool OnSetCursor(std::int32_t x, std::int32_t y) override;
    bool OnMouseWheel(std::uint32_t keys, std::int32_t delta, std::int32_t x,
                      std::int32_t y) override;
    bool OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnLButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnRButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnRButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnTimer(std::uint32_t id) override;
    bool OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    QORRESULT LoadCommandElement(EDescription* element, std::intptr_t parameter) override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    void SetSpriteFlags(std::uint32_t flags) override;
    // Vertical: the first visible line over the lines that do not fit; horizontal: the
    // scroll over the width the widest line passes the text area by.
    std::int32_t GetVertScrollPos() override { return firstLine_; }
    void SetVertScrollPos(std::int32_t line) override { ScrollTo(scrollX_, line); }
    std::int32_t GetVertScrollRange() override;
    std::int32_t GetHorzScrollPos() override { return scrollX_; }
    void SetHorzScrollPos(std::int32_t x) override { ScrollTo(x, firstLine_); }
    std::int32_t GetHorzScrollRange() override;

    virtual std::int32_t GetWordRange(std::int32_t line, std::int32_t index, std::int32_t* start,
                                      std::int32_t* end);
    virtual std::int32_t GetCharClass(char16_t character);
    virtual void RedrawText(bool views);
    virtual void RedrawLines(std::int32_t line, bool views);
    virtual std::int32_t DrawGlyph(PainterContext* painter, std::int32_t line, std::int32_t index,
                                   std::int32_t x, std::int32_t y, bool selected);
    virtual EWideString GetText();
    virtual void SetText(const char16_t* text);
    virtual void GetSelection(std::int32_t* anchor, std::int32_t* caret);
    virtual void SetSelection(std::int32_t anchor, std::int32_t caret);
    virtual EWideString GetSelectedText();
    virtual EWideString GetTextRange(std::int32_t start, std::int32_t end);
    virtual bool HasSelection() { return anchor_ != caretPos_; }
    virtual bool CanCut();
    virtual bool CanPaste();
    virtual void Clear();
    virtual void DeleteSelection(ETextEditUndoRecord* record);
    virtual void CutWithUndo();
    virtual void Cut(ETextEditUndoRecord* record);
    virtual void Copy() { CopyToClipboard(); }
    virtual void CopyToClipboard();
    virtual void Paste();
    virtual bool PasteFromClipboard(ETextEditUndoRecord* record);
    virtual void ReplaceSelection(const char16_t* text);
    virtual void InsertText(const char16_t* text, ETextEditUndoRecord* record);
    virtual bool CanUndo() { return Doc().CanUndo(); }
    virtual void Undo();
    virtual bool CanRedo() { return Doc().CanRedo(); }
    virtual void Redo();
    virtual ETextGlyphSprite* CreateGlyph(char32_t character);
    virtual void RenderGlyph(ETextGlyphSprite* glyph);
    virtual void ReformatLines(std::int32_t first, bool redraw);
    virtual void OnLineFormatted(std::int32_t) {}
    virtual void OnScrolled() {}
    virtual void OnLayoutChanged() {}

    // A view edit shows its master's text in its own frame, with its own scroll and caret:
    // every text, selection and undo operation of the view goes to the master, which
    // redraws its views and gives them its selection and layout changes. A view has no
    // views; either end's destruction unlinks them, and the view shows its own text again.
    void AddViewEdit(ETextEditSprite* view);
    void RemoveViewEdit(ETextEditSprite* view);
    ETextEditSprite* GetMasterEdit() const { return master_; }
    const std::vector<ETextEditSprite*>& GetViewEdits() const { return views_; }

    void SetLeftSpace(std::int32_t pixels);
    void SetWordWrap(std::int32_t width);
    void SetTabWidth(std::int32_t pixels);
    void SetCursorName(const char16_t* name) { cursorName_ = name ? name : u""; }
    void SetOptions(std::uint32_t options) { Doc().SetOptions(options); }
    std::uint32_t GetOptions() const { return Doc().GetOptions(); }
    void SetLimit(std::int32_t limit) { Doc().SetLimit(limit); }
    std::int32_t GetLimit() const { return Doc().GetLimit(); }
    void SetUndoLimit(std::int32_t limit) { Doc().SetUndoLimit(limit); }
    bool IsMultiLine() const { return Doc().IsMultiLine(); }
    const ETextEditDocument& GetDocument() const { return document_; }

    // Layout, positions and pixels.
    std::int32_t GetLineCount() const { return Doc().GetLineCount(); }
    const ETextEditLine* GetLine(std::int32_t line) const { return Doc().GetLine(line); }
    std::int32_t GetTextLength() const { return Doc().GetTextLength(); }
    std::int32_t LineFromChar(std::int32_t position) const { return Doc().LineFromChar(position); }
    std::int32_t LineStart(std::int32_t line) const { return Doc().LineStart(line); }
    std::int32_t CharToX(std::int32_t position) const;
    std::int32_t CharFromLineX(std::int32_t line, std::int32_t x) const;
    std::int32_t PointToChar(std::int32_t x, std::int32_t y);
    std::int32_t GetWrapWidth() const;
    std::int32_t GetWidestLine() const { return master_ ? master_->widest_ : widest_; }
    std::int32_t GetVisibleLines() const;
    std::int32_t GetFirstVisibleLine() const { return firstLine_; }
    std::int32_t GetScrollX() const { return scrollX_; }
    void ScrollTo(std::int32_t x, std::int32_t firstLine);
    void UpdateSelection(std::int32_t anchor, std::int32_t caret);
    // Bounds of the selection, lower first.
    std::int32_t SelectionStart() const { return std::min(anchor_, caretPos_); }
    std::int32_t SelectionEnd() const { return std::max(anchor_, caretPos_); }
    std::int32_t GetUndoCount() const { return Doc().GetUndoCount(); }
    bool HasFocus() const { return hasFocus_; }

    EImageSprite& GetFrameSprite() { return *frame_; }
    EImageSprite& GetTextSprite() { return *text_; }
    ERectangleSprite& GetCaretSprite() { return *caret_; }

protected:
    // Whether a key is held now; the modifiers of key commands.
    virtual bool IsKeyDown(int virtualKey);

private:
    void DeleteContents();
    QORRESULT CreateFrameImages(const EEditStyle& style);
    void ReformatAll() { ReformatLines(-1, true); }
    // The document's view: glyphs of its characters, layout after its changes.
    ETextEditGlyphRef GlyphOf(char32_t code) override;
    void DocumentChanged(std::int32_t line, bool joined) override;
    void EditWithUndo(const std::u16string& text);
    void ReplayRecord(bool redo);
    void Notify(std::int32_t code);
    // Layout steps.
    bool MergeBack(std::int32_t& line);
    bool BreakLine(std::int32_t line, bool& noLineStartBreak);
    bool FillUp(std::int32_t line);
    std::int32_t AdvanceAt(const ETextEditLine& line, std::size_t index, std::int32_t x) const;
    void FinishLayout(bool grew);
    void RecomputeStarts(std::int32_t from);
    bool IsNoLineStart(char16_t character) const;
    // Display steps.
    PainterContext* Painter();
    bool ScrollToCaret(std::int32_t x, std::int32_t line);
    void PlaceCaret(std::int32_t x, std::int32_t line);
    void FillBand(const RECT& band, std::uint32_t colour, std::uint32_t flags);
    void PlaceComposition();
    // The hooks, then the linked scroll bars take the new values.
    void Scrolled();
    void LayoutChanged();
    void RelinkScrollBars();
    // Input steps.
    bool OnKeyDown(UINT key);
    struct EditCommandRow {
        UINT key;
        UINT id;
        bool changesText;
        void (ETextEditSprite::*run)();
    };
    // The row of the command id, or with a key the row of that Ctrl key; null when none.
    static const EditCommandRow* FindEditCommand(UINT id, UINT key);
    void SelectAll() { SetSelection(0, -1); }
    bool OnChar(char16_t character, bool fromInputMethod);
    bool OnTabKey(bool shift);
    void MoveVertically(UINT key, bool shift, bool control);
    void MoveTo(std::int32_t position, bool shift);
    std::int32_t LineEnd(std::int32_t line) const;
    void AutoIndent();
    void BlinkCaret(DWORD now);
    std::int32_t WordLeft(std::int32_t position);
    std::int32_t WordRight(std::int32_t position);
    bool InputMethodResult(HWND window);
    bool OnCommand(UINT id);
    void StartDrag(std::int32_t mode);
    void UpdateWindowNow();
    void DragTo(std::int32_t x, std::int32_t y);
    bool InsideText(std::int32_t x, std::int32_t y, POINT* textPoint);
    void ShowContextMenu();
    void TakeFocus();
    // The window of the window host above, or null.
    HWND OwnerWindow();

    EImageSprite* frame_;
    EImageSprite* text_;
    ETextEditDocument document_{*this};
    ETextEditSprite* master_ = nullptr;
    std::vector<ETextEditSprite*> views_;
    // The text shown: the master's for a view.
    ETextEditDocument& Doc() { return master_ ? master_->document_ : document_; }
    const ETextEditDocument& Doc() const { return master_ ? master_->document_ : document_; }
    // The line count when the layout last changed.
    std::size_t reportedLines_ = 0;
    EWideString cachedText_;
    PainterContext* painter_ = nullptr;
    ERealFontImage renderer_;
    std::map<char32_t, std::unique_ptr<ETextGlyphSprite>> glyphs_;
    HFONT font_ = nullptr;
    LOGFONTA logFont_{};
    std::uint32_t textColour_ = 0;
    std::uint32_t selectionColour_ = 0;
    std::uint32_t caretColour_ = 0;
    std::int32_t widest_ = 0;
    std::int32_t wordWrap_ = -1;
    std::int32_t pageSize_ = 8;
    std::int32_t tabWidth_ = 0;
    std::int32_t leftSpace_ = 0;
    std::int32_t scrollX_ = 0;
    std::int32_t firstLine_ = 0;
    std::int32_t lineHeight_ = 1;
    HMODULE imm_ = nullptr;
    LONG (*getCompositionString_)(HIMC, DWORD, LPVOID, DWORD) = nullptr;
    ERectangleSprite* caret_;
    std::int32_t caretWidth_ = 0;
    std::int32_t caretHeight_ = 0;
    std::int32_t caretInterval_ = 0;
    std::int32_t anchor_ = 0;
    std::int32_t caretPos_ = 0;
    HMENU menu_ = nullptr;
    std::int32_t dragMode_ = 0;
    bool hasFocus_ = false;
    bool caretShown_ = true;
    bool composing_ = false;
    DWORD blinkStart_ = 0;
    DWORD lastDrag_ = 0;
    EWideString noLineStart_;
    EWideString cursorName_;
    char16_t pendingLead_ = 0;
    bool built_ = false;
};

// A new edit built by CreateFromElement; null when it cannot be built.
ETextEditSprite* CreateEditTextFromElement(EDescription* element, const EEditStyle& style);
