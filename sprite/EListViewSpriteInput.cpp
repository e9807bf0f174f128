// The list's mouse, wheel, keys and focus. The cursor line carries the focus bit; the
// selection follows clicks and Space only.
#include "sprite/EListViewSprite.h"

#include "runtime/EString.h"

#include <algorithm>

namespace {

constexpr std::int32_t kWheelUnit = 120;

} // namespace

bool EListViewSprite::IsHitSprite(std::int32_t x, std::int32_t y) {
    const DAVImageInfo* image = GetImageInfo();
    if (!image)
        return false;
    // Both edges are half-open: for an image 100 wide, x 99 hits and x 100 does not.
    const POINT at = PointToImage(x, y);
    return at.x >= 0 && at.y >= 0 && at.x < image->Width && at.y < image->Height;
}

bool EListViewSprite::OnMouseMove(std::uint32_t, std::int32_t x, std::int32_t y) {
    // ItemFromY gives -1 where no line lies under the pointer, so the cursor then belongs to no
    // line.
    const std::int32_t index = ItemFromY(PointToImage(x, y).y);
    if (index != cursor_) {
        // MarkCursor works on whatever cursor_ holds, so the old line must lose its bit before
        // cursor_ changes and the new line gets it after.
        MarkCursor(false);
        cursor_ = index;
        MarkCursor(true);
    }
    return true;
}

bool EListViewSprite::OnMouseLeave(std::uint32_t, std::int32_t, std::int32_t) {
    // Only the focus bit goes; cursor_ keeps its index, so OnSetFocus and the arrow keys still
    // start from that line.
    MarkCursor(false);
    return true;
}

// A wheel turned away from the user moves towards the first line, as the scroll bar does.
bool EListViewSprite::OnMouseWheel(std::uint32_t, std::int32_t delta, std::int32_t, std::int32_t) {
    // The low 16 bits are read as signed: 0xFF88 is -120, one turn of -1, and moves the top line
    // one further down.
    const auto turns = std::int16_t(std::uint16_t(delta)) / kWheelUnit;
    SetVertScrollPos(GetVertScrollPos() - turns);
    return true;
}

void EListViewSprite::SelectRange(std::int32_t from, std::int32_t to) {
    for (std::int32_t i = std::min(from, to); i <= std::max(from, to); ++i)
        ChangeLineState(i, ListLineSelected, true);
}

// The selection step of a click on a line.
void EListViewSprite::ClickLine(std::uint32_t keys, std::int32_t index) {
    // Expects an index of an existing line, as OnLButtonDown ensures. Shift is tested before
    // Control, so with both held the range wins.
    if (!style_.MultipleSelection) {
        SelectItem(index);
    } else if (keys & MK_SHIFT) {
        if (anchor_ < 0) {
            SelectItem(index);
            return;
        }
        SelectRange(anchor_, index);
        NotifyCommand(this, ListNotifySelection, index);
    } else if (keys & MK_CONTROL) {
        // The bit is toggled without a redraw here; OnLButtonDown redraws the line once this
        // returns.
        GetLine(index)->state ^= ListLineSelected;
        NotifyCommand(this, ListNotifySelection, index);
    } else {
        SelectItem(index);
    }
}

bool EListViewSprite::OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    const std::int32_t index = ItemFromY(PointToImage(x, y).y);
    MarkCursor(false);
    if (ELine* line = GetLine(index)) {
        line->state |= ListLineFocus;
        ClickLine(keys, index);
        RedrawLine(index);
        NotifyCommand(this, ListNotifyClick, index);
    } else {
        SelectItem(index);
    }
    // Set only after ClickLine, which needs the previous anchor: with anchor 2, a Shift click on 5
    // selects 2 to 5, and the next range starts at 5.
    anchor_ = cursor_ = index;
    TakeFocus();
    return true;
}

void EListViewSprite::TakeFocus() {
    if (ESpriteInterface* parent = GetParentInterface())
        parent->SetFocus(this);
}

bool EListViewSprite::OnLButtonDblClk(std::uint32_t, std::int32_t x, std::int32_t y) {
    const std::int32_t index = ItemFromY(PointToImage(x, y).y);
    if (index >= 0)
        NotifyCommand(this, ListNotifyDoubleClick, index);
    return true;
}

bool EListViewSprite::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_KEYDOWN)
        return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
    // The key press counts as handled even when OnKeyDown has no use for the key, so the base
    // class does not see it.
    OnKeyDown(wParam);
    return true;
}

void EListViewSprite::MoveCursor(std::int32_t target) {
    if (!IsLine(target))
        return;
    MarkCursor(false);
    cursor_ = target;
    MarkCursor(true);
    EnsureVisible(cursor_);
}

void EListViewSprite::OnKeyDown(WPARAM key) {
    const bool onLine = IsLine(cursor_);
    switch (key) {
    case VK_SPACE:
        if (onLine)
            SelectItem(cursor_);
        break;
    case VK_UP:
        // Without a cursor line, Up enters the list at its last line and Down at its first.
        MoveCursor(onLine ? cursor_ - 1 : GetLineCount() - 1);
        break;
    case VK_DOWN:
        MoveCursor(onLine ? cursor_ + 1 : 0);
        break;
    default:
        break;
    }
}

void EListViewSprite::OnSetFocus() {
    MarkCursor(true);
}

void EListViewSprite::OnKillFocus() {
    MarkCursor(false);
}

void EListViewSprite::SetSpriteFontFace(const char16_t* face) {
    const EString ansi(face ? face : u"");
    for (EFontObject& font : fonts_) {
        font.SetFaceName(ansi.GetBuffer());
        font.CreateFont();
    }
    // Bands that text lines keep are tied to the look version; without a new one they could go on
    // showing the old font.
    ++lookVersion_;
    RedrawList();
}
