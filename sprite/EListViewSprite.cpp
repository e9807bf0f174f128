// The list's building, lines, geometry, selection, scrolling and drawing.
#include "sprite/EListViewSprite.h"

#include "sprite/EScrollBarLinks.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t kListBits = 32;

// Narrows 64-bit sums of heights and widths by saturating, so a huge total stays at the limit
// instead of wrapping to a negative one.
std::int32_t ClampToInt(std::int64_t value) {
    return std::int32_t(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// --- Lines ---

std::intptr_t EListViewSprite::ELine::Notify(EListViewSprite*, std::intptr_t, std::intptr_t) {
    return 0;
}

// A line type that does not override this stays blank, but DrawRect still moves on by its height.
std::intptr_t EListViewSprite::ELine::Draw(EListViewSprite*, RendererContext*, std::int32_t,
                                           std::int32_t) {
    return 0;
}

const char16_t* EListViewSprite::ELine::GetText(std::int32_t column) const {
    if (column < 0)
        return nullptr;
    const EWideString* text = texts_.GetAt(unsigned(column));
    // A null entry, which SetText stores for null text, answers null; a string without a buffer
    // answers an empty text. The pointer belongs to the stored string and must not be kept across
    // a SetText of that column.
    return text ? (text->GetBuffer() ? text->GetBuffer() : u"") : nullptr;
}

void EListViewSprite::ELine::SetText(std::int32_t column, const char16_t* text) {
    if (column < 0)
        return;
    // Fills the gap with empty strings so that the index exists: setting column 3 of an empty line
    // first adds columns 0 to 2.
    while (texts_.GetCount() < unsigned(column))
        if (texts_.Add(new EWideString(u"")) < 0)
            return;
    // The version is part of the band key of a text line, so its next Draw renders the band again
    // instead of copying the old text. No redraw is requested here.
    ++textVersion_;
    auto* copy = text ? new EWideString(text) : nullptr;
    // Removing the old entry and inserting at the same index keeps the later columns in place.
    if (unsigned(column) < texts_.GetCount())
        texts_.DeleteAt(unsigned(column));
    // The array takes ownership only when the insertion succeeds.
    if (texts_.InsertAt(unsigned(column), copy) != 0)
        delete copy;
}

// --- Life ---

EListViewSprite::EListViewSprite() {
    SetSpriteFlags(GetSpriteFlags() | SpriteTabStop);
}

EListViewSprite::~EListViewSprite() {
    for (EFontObject& font : fonts_)
        font.DeleteFont();
    // Deleting from the end means no remaining entry has to move down.
    for (unsigned i = lines_.GetCount(); i-- > 0;)
        lines_.DeleteAt(i);
}

QORRESULT EListViewSprite::CreateListView(const EListViewStyle& style) {
    style_ = style;
    if (!CreateImage(ListImageFormat, style.Width, style.Height, kListBits, 0))
        return ListNoImage;
    for (int i = 0; i < ListStateCount; ++i) {
        fonts_[i].SetLogFont(style.Items[i].Text.Font);
        fonts_[i].CreateFont();
    }
    // Until SetColumnWidths is called, one column spans the whole list.
    columns_.assign(1, style.Width);
    // Makes bands rendered with the former style and fonts fail their key comparison.
    ++lookVersion_;
    horzScroll_ = 0;
    topLine_ = 0;
    cursor_ = anchor_ = -1;
    FollowLineChange();
    return QOR_SUCCESS;
}

std::int32_t EListViewSprite::GetColumnWidth(std::int32_t column) const {
    return column >= 0 && std::size_t(column) < columns_.size() ? columns_[std::size_t(column)] : 0;
}

void EListViewSprite::SetColumnWidths(const std::int32_t* widths, std::int32_t count) {
    columns_.clear();
    // Null widths or a count of 0 leave the list without columns; negative widths become 0.
    for (std::int32_t i = 0; widths && i < count; ++i)
        columns_.push_back(std::max(widths[i], 0));
    // The band key does not hold the widths themselves, so only this step makes column lines lay
    // out their cells again.
    ++lookVersion_;
    // Narrower columns shrink the range: in a list 200 wide, going from 150 + 150 to 120 + 120
    // pulls a scroll of 100 back to 40.
    horzScroll_ = std::min(horzScroll_, GetHorzScrollRange());
    RedrawList();
    RelinkScrollBars();
}

EListViewSprite::ELine* EListViewSprite::GetLine(std::int32_t index) const {
    return index < 0 ? nullptr : lines_.GetAt(unsigned(index));
}

std::int32_t EListViewSprite::AddLine(ELine* line) {
    return InsertLine(GetLineCount(), line);
}

// Takes ownership of the line, also on failure, when it is deleted and -1 returned. An index
// outside the list is clamped, so a negative one inserts at the front and a large one appends.
std::int32_t EListViewSprite::InsertLine(std::int32_t index, ELine* line) {
    index = std::clamp(index, 0, GetLineCount());
    if (lines_.InsertAt(unsigned(index), line) != 0) {
        delete line;
        return -1;
    }
    // The cursor and the anchor stay on their lines.
    if (cursor_ >= index)
        ++cursor_;
    if (anchor_ >= index)
        ++anchor_;
    FollowLineChange();
    return index;
}

bool EListViewSprite::DeleteLine(std::int32_t index) {
    if (index < 0 || index >= GetLineCount())
        return false;
    // Must happen before the line is deleted: shown_ holds plain pointers, and ReleaseHiddenLines
    // would otherwise notify a destroyed line.
    std::erase(shown_, GetLine(index));
    lines_.DeleteAt(unsigned(index));
    for (std::int32_t* marked : {&cursor_, &anchor_})
        if (*marked == index)
            *marked = -1;
        else if (*marked > index)
            --*marked;
    FollowLineChange();
    return true;
}

void EListViewSprite::DeleteAllLines() {
    shown_.clear();
    lines_.DeleteAll();
    cursor_ = anchor_ = -1;
    FollowLineChange();
}

void EListViewSprite::ClampTopLine() {
    // An empty list gives -1 from the inner minimum, which the outer maximum turns into 0.
    topLine_ = std::max(0, std::min(topLine_, GetLineCount() - 1));
}

void EListViewSprite::FollowLineChange() {
    ClampTopLine();
    RedrawList();
    RelinkScrollBars();
}

void EListViewSprite::RelinkScrollBars() {
    RelinkScrollBarsOf(this, scrollHolder_);
}

// --- Geometry ---

std::int32_t EListViewSprite::StyleLineHeight(const ELine& line) const {
    return line.height > 0 ? line.height : style_.LineHeight;
}

std::int32_t EListViewSprite::GetItemHeight(std::int32_t index) {
    const ELine* line = GetLine(index);
    return line ? StyleLineHeight(*line) : 0;
}

std::int32_t EListViewSprite::ItemFromY(std::int32_t y) {
    if (y < 0)
        return -1;
    std::int64_t rest = y;
    for (std::int32_t i = std::max(topLine_, 0); i < GetLineCount(); ++i) {
        if (!GetLine(i))
            continue;
        const std::int32_t height = GetItemHeight(i);
        if (rest < height)
            return i;
        rest -= height;
    }
    return -1;
}

RECT EListViewSprite::GetItemRect(std::int32_t index) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image || index < topLine_ || index >= GetLineCount())
        return EmptySpriteRect;
    std::int64_t top = 0;
    for (std::int32_t i = topLine_; i < index; ++i) {
        top += GetItemHeight(i);
        if (top >= image->Height)
            return EmptySpriteRect;
    }
    return RECT{0, ClampToInt(top), image->Width - 1, ClampToInt(top + GetItemHeight(index))};
}

std::int32_t EListViewSprite::GetHorzScrollRange() {
    const DAVImageInfo* image = GetImageInfo();
    if (!image)
        return 0;
    std::int64_t total = 0;
    for (std::int32_t width : columns_)
        total += width;
    // Two columns of 150 in a list 200 wide can scroll by 100; columns that fit give 0.
    return ClampToInt(std::max<std::int64_t>(total - image->Width, 0));
}

// --- Redrawing and state ---

// Through the server's own invalid list, so that the list's image is drawn again too.
void EListViewSprite::RedrawLine(std::int32_t index) {
    // A line out of view passes an empty rectangle, not null, which would stand for the whole
    // list.
    RECT area = GetItemRect(index);
    UpdateRect(&area);
}

void EListViewSprite::RedrawList() {
    UpdateRect(nullptr);
}

void EListViewSprite::ChangeLineState(std::int32_t index, std::uint32_t bits, bool set) {
    ELine* line = GetLine(index);
    if (!line)
        return;
    line->state = set ? line->state | bits : line->state & ~bits;
    RedrawLine(index);
}

// Leaves at most the given line selected; an index that matches no line, such as -1, clears the
// selection. The cursor and anchor are not moved.
void EListViewSprite::SelectItem(std::int32_t index) {
    bool changed = false;
    for (std::int32_t i = 0; i < GetLineCount(); ++i) {
        ELine* line = GetLine(i);
        if (!line)
            continue;
        const bool selected = (line->state & ListLineSelected) != 0;
        if (selected != (i == index)) {
            line->state ^= ListLineSelected;
            changed = true;
        }
    }
    // Selecting the same line again neither redraws nor notifies.
    if (!changed)
        return;
    RedrawList();
    NotifyCommand(this, ListNotifySelection, index);
}

void EListViewSprite::EnsureVisible(std::int32_t index) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image)
        return;
    if (index < topLine_) {
        SetVertScrollPos(index);
        return;
    }
    // A style without a line height, or lines taller than the list, still show one line.
    const std::int32_t visible =
        style_.LineHeight > 0 ? std::max(1, image->Height / style_.LineHeight) : 1;
    if (std::int64_t{index} >= std::int64_t{topLine_} + visible)
        SetVertScrollPos(index - visible + 1);
}

const char16_t* EListViewSprite::GetItemText(std::int32_t index, std::int32_t column) {
    const ELine* line = GetLine(index);
    return line ? line->GetText(column) : nullptr;
}

// --- Scrolling ---

void EListViewSprite::SetVertScrollPos(std::int32_t position) {
    // The position is a line index, not pixels, and even the last line may be scrolled to the top.
    topLine_ = std::max(0, std::min(position, GetLineCount() - 1));
    RedrawList();
    RelinkScrollBars();
}

// The position is in pixels. It is part of the band key, so text lines render their bands again
// after a change, while vertical scrolling can reuse them.
void EListViewSprite::SetHorzScrollPos(std::int32_t position) {
    const std::int32_t range = GetHorzScrollRange();
    horzScroll_ = position < 0 ? 0 : std::min(position, range);
    RedrawList();
    RelinkScrollBars();
}

// --- Drawing ---

void EListViewSprite::DrawRect(const RECT& rectangle) {
    ESpriteServer::DrawRect(rectangle);
    DAVImageInfo* image = GetImageInfo();
    RendererContext* context = image ? GetRenderContext() : nullptr;
    // Lines draw only into the list's own image, as the base drawing left the context.
    if (!context || rc::GetPainter(context)->Destination != image)
        return;
    std::vector<ELine*> drawn;
    std::int64_t y = 0;
    // Goes through all lines in view, whatever the rectangle, because a line missing from `drawn`
    // would be told below that it is hidden and lose its band.
    for (std::int32_t i = std::max(topLine_, 0); i < GetLineCount() && y < image->Height; ++i) {
        ELine* line = GetLine(i);
        if (!line)
            continue;
        DrawItem(context, line, i, std::int32_t(y));
        drawn.push_back(line);
        y += StyleLineHeight(*line);
    }
    ReleaseHiddenLines(drawn);
}

// Tells the lines that were drawn last time but not this time that they are hidden, upon which a
// text line frees its band image. The swap leaves the caller's vector holding the former list.
void EListViewSprite::ReleaseHiddenLines(std::vector<ELine*>& drawn) {
    for (ELine* line : shown_)
        if (std::find(drawn.begin(), drawn.end(), line) == drawn.end())
            NotifyItem(line, ListLineHidden, 0);
    shown_.swap(drawn);
}

std::intptr_t EListViewSprite::DrawItem(RendererContext* context, ELine* line, std::int32_t index,
                                        std::int32_t y) {
    return line ? line->Draw(this, context, index, y) : 0;
}

std::intptr_t EListViewSprite::NotifyItem(ELine* line, std::intptr_t a, std::intptr_t b) {
    return line ? line->Notify(this, a, b) : 0;
}
