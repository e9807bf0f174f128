// The skinned list: a vertical list of owner-drawn lines with single or multiple selection,
// a keyboard cursor that is also the line under the mouse, scrolling by whole lines and a
// horizontal scroll value for the lines to use. It keeps the lines, their state bits, the
// scroll values and one font per line state of its style, and draws by asking each visible
// line to draw itself into the list's image.
#pragma once

#include "image/DAVImage.h"
#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "sprite/EFontObject.h"
#include "sprite/ESkinStyle.h"
#include "sprite/ESpriteInterface.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

// Line state bits; the list sets and clears only these two.
constexpr std::uint32_t ListLineFocus = 0x1;
constexpr std::uint32_t ListLineSelected = 0x2;

// Notification codes; the parameter is the line index.
constexpr std::int32_t ListNotifySelection = 0;
constexpr std::int32_t ListNotifyClick = 2;
constexpr std::int32_t ListNotifyDoubleClick = 3;

// NotifyItem value: the line is no longer shown, so it may let go of what it keeps for
// drawing.
constexpr std::intptr_t ListLineHidden = 1;

// The list image: 32-bit colour with alpha.
constexpr std::uint32_t ListImageFormat = 0x4000001;
constexpr QORRESULT ListNoImage = 1;

class EListViewSprite : public ESpriteInterface {
    QOR_DECLARE_CLASS(EListViewSprite, ESpriteInterface)

public:
    // A line as the list sees it: state bits, a height (0: the style's line height) and
    // column texts; what it shows is its own business.
    class ELine : public QORObject {
        QOR_DECLARE_CLASS(ELine, QORObject)

    public:
        ELine() = default;
        ~ELine() override = default;
        ELine(const ELine&) = delete;
        ELine& operator=(const ELine&) = delete;

        virtual std::intptr_t Notify(EListViewSprite* list, std::intptr_t a, std::intptr_t b);
        virtual std::intptr_t Draw(EListViewSprite* list, RendererContext* context,
                                   std::int32_t index, std::int32_t y);

        // The column's text, or null.
        const char16_t* GetText(std::int32_t column) const;
        // Null clears the column; columns before it are made empty.
        void SetText(std::int32_t column, const char16_t* text);
        std::int32_t GetColumnCount() const { return std::int32_t(texts_.GetCount()); }

        std::uint32_t state = 0;
        std::int32_t height = 0;

    protected:
        // Changes with every SetText.
        std::uint32_t GetTextVersion() const { return textVersion_; }

    private:
        EObjArray<EWideString> texts_;
        std::uint32_t textVersion_ = 0;
    };

    // Draws the back colour of its state across the line and column 0's text in that
    // state's text style and font, moved by the horizontal scroll. The band (the visible
    // width of the line) is rendered once and kept while the line is shown and nothing it
    // shows changed.
    class ETextLine : public ELine {
        QOR_DECLARE_CLASS(ETextLine, ELine)

    public:
        ETextLine() = default;
        explicit ETextLine(const char16_t* text) { SetText(0, text); }
        std::intptr_t Notify(EListViewSprite* list, std::intptr_t a, std::intptr_t b) override;
        std::intptr_t Draw(EListViewSprite* list, RendererContext* context, std::int32_t index,
                           std::int32_t y) override;

    protected:
        // Draws the texts over the back colour of the band, whose x 0 is line x `scroll`;
        // the painter draws into the whole band.
        virtual void DrawTexts(EListViewSprite& list, PainterContext* painter, int state,
                               std::int32_t scroll);

    private:
        // What the kept band was rendered for.
        struct BandKey {
            int state;
            std::uint32_t look;
            std::uint32_t text;
            std::uint32_t flags;
            std::int32_t width;
            std::int32_t height;
            std::int32_t scroll;
            bool operator==(const BandKey&) const = default;
        };
        DAVImageInfo* RenderBand(EListViewSprite& list, const BandKey& key);

        DAVImage band_;
        BandKey kept_{};
    };

    // Its columns side by side at the list's column widths, over the back colour of its
    // state: each column's text in its own cell, laid out in the state's text style (the
    // style's margins inside the list kept inside the cell, its alignment within the cell)
    // and cut at the cell's edges.
    class EColumnLine : public ETextLine {
        QOR_DECLARE_CLASS(EColumnLine, ETextLine)

    public:
        EColumnLine() = default;
        // The texts of the first columns in order; null leaves a column without text.
        EColumnLine(std::initializer_list<const char16_t*> texts);

    protected:
        void DrawTexts(EListViewSprite& list, PainterContext* painter, int state,
                       std::int32_t scroll) override;
    };

    EListViewSprite();
    ~EListViewSprite() override;

    // ESpriteServer
    void DrawRect(const RECT& rectangle) override;
    // ESpriteInterface
    void SetSpriteText(const char16_t*) override {}
    void SetSpriteFontFace(const char16_t* face) override;
    bool IsHitSprite(std::int32_t x, std::int32_t y) override;
    bool OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnMouseWheel(std::uint32_t keys, std::int32_t delta, std::int32_t x,
                      std::int32_t y) override;
    bool OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnLButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnSetFocus() override;
    void OnKillFocus() override;
    std::int32_t GetVertScrollPos() override { return topLine_; }
    void SetVertScrollPos(std::int32_t position) override;
    std::int32_t GetVertScrollRange() override { return GetLineCount(); }
    void SetVertScrollRange(std::int32_t) override {}
    std::int32_t GetHorzScrollPos() override { return horzScroll_; }
    void SetHorzScrollPos(std::int32_t position) override;
    std::int32_t GetHorzScrollRange() override;
    void SetHorzScrollRange(std::int32_t) override {}

    virtual std::intptr_t DrawItem(RendererContext* context, ELine* line, std::int32_t index,
                                   std::int32_t y);
    virtual std::intptr_t NotifyItem(ELine* line, std::intptr_t a, std::intptr_t b);

    // 0, or ListNoImage (the style copy stays, nothing else changes).
    QORRESULT CreateListView(const EListViewStyle& style);
    // 0 outside the lines or for a null entry.
    std::int32_t GetItemHeight(std::int32_t index);
    // The visible line covering y of the list image, or -1.
    std::int32_t ItemFromY(std::int32_t y);
    // The line's area in the list image, or the empty rectangle.
    RECT GetItemRect(std::int32_t index);
    // That line alone becomes selected; an index of no line clears the selection.
    void SelectItem(std::int32_t index);
    void EnsureVisible(std::int32_t index);
    // Null outside the lines or columns, or for a null entry.
    const char16_t* GetItemText(std::int32_t index, std::int32_t column);

    // The lines: the list takes each line (null entries take no room) and redraws.
    std::int32_t AddLine(ELine* line);
    // An index past the end appends.
    std::int32_t InsertLine(std::int32_t index, ELine* line);
    // False for an index of no entry.
    bool DeleteLine(std::int32_t index);
    void DeleteAllLines();
    std::int32_t GetLineCount() const { return std::int32_t(lines_.GetCount()); }
    ELine* GetLine(std::int32_t index) const;

    // Scroll bars linked to this interface follow it; so do bars linked to `holder`, an
    // interface that hands its scroll slots to this list.
    void SetScrollHolder(ESpriteInterface* holder) { scrollHolder_ = holder; }

    const EListViewStyle& GetListStyle() const { return style_; }
    // Changes whenever the style or the fonts change, so that lines draw anew.
    std::uint32_t GetLookVersion() const { return lookVersion_; }
    EFontObject& GetStateFont(int state) { return fonts_[state]; }
    std::int32_t GetCursorLine() const { return cursor_; }
    std::int32_t GetAnchorLine() const { return anchor_; }
    std::int32_t GetColumnWidth(std::int32_t column) const;
    std::int32_t GetColumnCount() const { return std::int32_t(columns_.size()); }
    // The columns from the left, in pixels (a negative width counts as 0). Lines draw
    // anew, the horizontal scroll stays within the new range and linked bars follow.
    void SetColumnWidths(const std::int32_t* widths, std::int32_t count);

private:
    bool IsLine(std::int32_t index) const { return GetLine(index) != nullptr; }
    std::int32_t StyleLineHeight(const ELine& line) const;
    void RedrawLine(std::int32_t index);
    void RedrawList();
    // Sets or clears bits of the line and redraws it when it is one.
    void ChangeLineState(std::int32_t index, std::uint32_t bits, bool set);
    void MarkCursor(bool set) { ChangeLineState(cursor_, ListLineFocus, set); }
    void MoveCursor(std::int32_t target);
    void ClickLine(std::uint32_t keys, std::int32_t index);
    void SelectRange(std::int32_t from, std::int32_t to);
    void OnKeyDown(WPARAM key);
    void TakeFocus();
    void FollowLineChange();
    void RelinkScrollBars();
    void ClampTopLine();
    // Tells the lines shown before and not drawn now that they are hidden.
    void ReleaseHiddenLines(std::vector<ELine*>& drawn);

    EObjArray<ELine> lines_;
    // Column widths in pixels.
    std::vector<std::int32_t> columns_;
    EListViewStyle style_{};
    EFontObject fonts_[ListStateCount];
    std::int32_t horzScroll_ = 0;
    std::int32_t topLine_ = 0;
    std::int32_t cursor_ = -1;
    std::int32_t anchor_ = -1;
    ESpriteInterface* scrollHolder_ = nullptr;
    std::uint32_t lookVersion_ = 0;
    // The lines the last drawing showed.
    std::vector<ELine*> shown_;
};
