/*
 * Assembles a combo from child sprites: an edit and drop button across the top, and a list with
 * its frame and scroll bar below. CreateComboList discards an earlier build, sizes the parts from
 * the skin images and keeps a pointer to each, null for a part that is absent, which the other
 * methods test. From then on the parts report to NotifyCommand, which toggles the list, copies a
 * clicked line into the edit or passes a change on under the combo's own code. The scroll methods
 * hand over to the list.
 */
#include "sprite/EComboListSprite.h"

#include "sprite/EButtonSprite.h"
#include "sprite/EListViewSprite.h"
#include "sprite/EScrollBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "sprite/ETextEditSprite.h"
#include "sprite/SkinPaint.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kComboFormat = 0x4000001;
constexpr std::uint32_t kComboBits = 32;

// A missing image counts as height 0, so a style without one still gives a defined size.
std::int32_t HeightOf(const DAVImageInfo* image) {
    return image ? image->Height : 0;
}

// Adds the part hidden; `build` answers 0 when the part was made.
template <class Part, class Build>
Part* AddPart(ESpriteInterface& combo, std::int32_t priority, Build build) {
    // The part joins the combo before it is built. If the build fails it is not deleted here: it
    // stays a child, the caller gets null, and the next DeleteAllSprite removes it.
    auto* part = new Part;
    combo.AddSprite(priority, part);
    return build(*part) == QOR_SUCCESS ? part : nullptr;
}

} // namespace

EComboListSprite::EComboListSprite() {
    SetSpriteFlags(GetSpriteFlags() | SpriteTabStop);
}

QORRESULT EComboListSprite::CreateComboList(const EComboListStyle& style) {
    // The parts go with the children.
    edit_ = nullptr;
    button_ = nullptr;
    frame_ = nullptr;
    list_ = nullptr;
    scroll_ = nullptr;
    listShown_ = false;
    // The pointers are null before the children go, so a handler that runs during the deletion
    // finds no part instead of a deleted one.
    DeleteAllSprite();
    if (!(style.Parts & ComboPartEdit))
        return QOR_FAILURE;
    // BuildHeader and BuildListParts write the computed sizes into this copy; the caller's record
    // stays as it was.
    style_ = style;
    if (!CreateImage(kComboFormat, style.Width, style.Height, kComboBits, 0))
        return QOR_FAILURE;
    if (BuildHeader() != QOR_SUCCESS)
        return QOR_FAILURE;
    // The list part starts under the taller of the edit and the drop button.
    const std::int32_t header = std::max(style_.Edit.Height, style_.DropButton.Height);
    // With an edit 20 high, a button 24 high and a combo of 200, the header is 24 and the list
    // gets 176. When the header fills the whole height no list is built, and the combo still
    // succeeds.
    if (header < style_.Height && (style_.Parts & ComboPartListView) &&
        BuildListParts(header) != QOR_SUCCESS)
        return QOR_FAILURE;
    // In this type the list stays open: clicks and loss of focus do not close it. In
    // ComboTypeOther the edit is disabled, which makes OnLButtonDown treat a press on it as a
    // request to open the list.
    if (style_.Type == ComboTypeComboList)
        ShowList(true);
    else if (style_.Type == ComboTypeOther)
        edit_->Enable(false);
    return QOR_SUCCESS;
}

// The edit across the top, the drop button at its right end.
QORRESULT EComboListSprite::BuildHeader() {
    EButtonStyle& button = style_.DropButton;
    const DAVImageInfo* buttonImage = button.Images[ButtonStateNormal];
    // Without the part or its normal image the button measures 0 and the edit takes the full
    // width. In a combo 200 wide, an 18 wide button leaves 182 for the edit and sits at x 182.
    const bool hasButton = (style_.Parts & ComboPartDropButton) && buttonImage;
    button.Width = hasButton ? buttonImage->Width : 0;
    button.Height = hasButton ? buttonImage->Height : 0;
    // The subtraction is done in 64 bits so that it cannot overflow before ClampedLength brings it
    // back to 32.
    style_.Edit.Width = ClampedLength(std::int64_t{style_.Width} - button.Width);
    style_.Edit.Height = HeightOf(style_.Edit.TextWayImage);
    edit_ = AddPart<ETextEditSprite>(*this, ComboPartPriority, [&](ETextEditSprite& edit) {
        return edit.CreateEditControl(style_.Edit);
    });
    if (!edit_)
        return QOR_FAILURE;
    edit_->SetVisible(true);
    if (!(style_.Parts & ComboPartDropButton))
        return QOR_SUCCESS;
    button_ = AddPart<EButtonSprite>(*this, ComboPartPriority, [&](EButtonSprite& part) {
        return part.CreateButtonImages(button);
    });
    if (!button_)
        return QOR_FAILURE;
    button_->MovePosition(style_.Edit.Width, 0);
    button_->SetVisible(true);
    return QOR_SUCCESS;
}

// The list view under the header, its frame behind it and its scroll bar beside it, linked
// to it; all hidden.
QORRESULT EComboListSprite::BuildListParts(std::int32_t header) {
    const std::int32_t height = style_.Height - header;
    EScrollBarStyle& bar = style_.ListScroll;
    const DAVImageInfo* arrow = bar.UpButton.Images[ButtonStateNormal];
    const bool hasBar = (style_.Parts & ComboPartListScroll) && arrow;
    // The bar's width must be known before the list's: 200 less an arrow of 16 gives a list of
    // 184, with the bar at x 184. Without a bar the list spans the combo.
    bar.Width = hasBar ? arrow->Width : 0;
    FitScrollBarLength(&bar, height);
    style_.ListView.Width = ClampedLength(std::int64_t{style_.Width} - bar.Width);
    style_.ListView.Height = height;
    const std::int32_t width = style_.ListView.Width;
    // The list comes first because the bar is linked to it below.
    list_ = AddPart<EListViewSprite>(*this, ComboPartPriority, [&](EListViewSprite& list) {
        return list.CreateListView(style_.ListView);
    });
    if (!list_)
        return QOR_FAILURE;
    list_->MovePosition(0, header);
    list_->SetScrollHolder(this);
    if (style_.Parts & ComboPartListFrame) {
        // The frame has the list's own size, so it does not reach under the scroll bar.
        frame_ = AddPart<EStaticFrameSprite>(*this, ComboFramePriority, [&](EStaticFrameSprite& f) {
            return f.CreateFrame(style_.ListFrame, width, height);
        });
        if (!frame_)
            return QOR_FAILURE;
        frame_->MovePosition(0, header);
    }
    if (style_.Parts & ComboPartListScroll) {
        scroll_ = AddPart<EScrollBarSprite>(
            *this, ComboPartPriority, [&](EScrollBarSprite& s) { return s.CreateScrollBar(bar); });
        if (!scroll_)
            return QOR_FAILURE;
        scroll_->MovePosition(width, header);
        scroll_->LinkTarget(list_);
    }
    return QOR_SUCCESS;
}

// Absent parts are skipped, but listShown_ changes even when there are none. The casts give the
// three pointers one common type for the loop.
void EComboListSprite::ShowList(bool show) {
    for (ESprite* part : {static_cast<ESprite*>(frame_), static_cast<ESprite*>(list_),
                          static_cast<ESprite*>(scroll_)})
        if (part)
            part->SetVisible(show);
    listShown_ = show;
}

EWideString EComboListSprite::GetSpriteText() {
    return edit_ ? edit_->GetSpriteText() : EWideString();
}

void EComboListSprite::SetSpriteText(const char16_t* text) {
    if (edit_)
        edit_->SetSpriteText(text);
}

void EComboListSprite::SetSpriteFontFace(const char16_t* face) {
    if (edit_)
        edit_->SetSpriteFontFace(face);
    if (list_)
        list_->SetSpriteFontFace(face);
}

bool EComboListSprite::OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    // The converted point serves the hit test only; the base class gets the original coordinates.
    const POINT at = PointToImage(x, y);
    if (edit_ && GetSpriteAtPoint(at.x, at.y, nullptr, false) == edit_) {
        // A disabled edit stands for the button: each press shows the list.
        if (!edit_->IsEnabled()) {
            ShowList(true);
            return true;
        }
        // A press on an enabled edit closes a dropped list and then goes on to the base class, so
        // the edit can still react to it.
        if (style_.Type != ComboTypeComboList)
            ShowList(false);
    }
    return ESpriteInterface::OnLButtonDown(keys, x, y);
}

void EComboListSprite::OnListClick(std::int32_t index) {
    if (edit_ && list_) {
        // A line without text empties the edit instead of leaving the earlier choice in it.
        const char16_t* text = list_->GetItemText(index, 0);
        edit_->SetSpriteText(text ? text : u"");
    }
    if (style_.Type != ComboTypeComboList)
        ShowList(false);
}

QORRESULT EComboListSprite::NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                                          std::int32_t parameter) {
    // The combo's own notifications go straight up; without this test they would match no part and
    // be dropped.
    if (sender == this)
        return ESpriteInterface::NotifyCommand(this, code, parameter);
    // The null tests matter because an absent part is a null pointer too, and a null sender would
    // otherwise pass for it.
    if (sender && sender == edit_) {
        if (code == EditNotifyChanged)
            return ESpriteInterface::NotifyCommand(this, ComboNotifyChanged, parameter);
    } else if (sender && sender == button_) {
        // The code is not looked at: whatever the drop button sends toggles the list.
        ShowList(!listShown_);
    } else if (sender && sender == list_) {
        if (code == ListNotifyClick)
            OnListClick(parameter);
    }
    return QOR_SUCCESS;
}

// The focused part is not told: only the combo's own notification goes out.
void EComboListSprite::OnKillFocus() {
    if (style_.Type != ComboTypeComboList)
        ShowList(false);
    // The base method is called directly, so the message skips the dispatch on parts above.
    ESpriteInterface::NotifyCommand(this, ComboNotifyFocusLost, 0);
}

// Without a list, this and the other getters below answer 0 and the setters do nothing.
std::int32_t EComboListSprite::GetVertScrollPos() {
    return list_ ? list_->GetVertScrollPos() : 0;
}

void EComboListSprite::SetVertScrollPos(std::int32_t position) {
    if (list_)
        list_->SetVertScrollPos(position);
}

std::int32_t EComboListSprite::GetVertScrollRange() {
    return list_ ? list_->GetVertScrollRange() : 0;
}

std::int32_t EComboListSprite::GetHorzScrollPos() {
    return list_ ? list_->GetHorzScrollPos() : 0;
}

void EComboListSprite::SetHorzScrollPos(std::int32_t position) {
    if (list_)
        list_->SetHorzScrollPos(position);
}

std::int32_t EComboListSprite::GetHorzScrollRange() {
    return list_ ? list_->GetHorzScrollRange() : 0;
}
