/*
 * Prepares one image per button status, then picks the one to show as the status changes. Image
 * buttons copy ready-made pictures through SetButtonImages; for other types, BuildState and
 * DrawState compose skin and caption into buffers that can be redrawn when text or font changes.
 * Both ways end in SetButtonStatus, the centre of the code: it keeps a logical status apart from
 * the shown one, notifies, attaches the image, unchecks radio neighbours and reflects the status
 * onto another sprite. Hit testing uses the mask or the normal image, whatever status is shown.
 */
#include "sprite/EButtonSprite.h"

#include "image/DAVImageFormat.h"
#include "runtime/EString.h"
#include "sprite/EAnimationSprite.h"
#include "sprite/EFontObject.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/SkinPaint.h"
#include "sprite/StyledText.h"

namespace {

constexpr std::uint32_t kStateFormat = 0x4000001;
constexpr std::uint32_t kStateBits = 32;
// Turns status 0 into 2 and 1 into 3. It works only up to ButtonStatePushedFocus, so Check treats
// later statuses separately.
constexpr std::int32_t kCheckedBit = 2;

// The states a status is built from when the style lacks its image, in order; every
// chain ends at normal.
constexpr int kSourceChains[ButtonStateCount][4] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 2, 0, 0},
    {4, 0, 0, 0}, {5, 4, 2, 0}, {6, 3, 2, 0},
};

// The state whose image and text a status is built from.
int SourceState(const EButtonStyle& style, int status) {
    // Status 5, with images only for 0 and 2, tries 5, 4 and 2 and answers 2. The padding zeros
    // merely test normal again.
    for (int source : kSourceChains[status])
        if (style.Images[source])
            return source;
    return ButtonStateNormal;
}

// The image of a status missing from a reflection falls back to this one.
constexpr int kReflectionFallback[ButtonStateCount] = {0, 0, 1, 2, 0, 2, 3};

// Draws nothing when the text is null, the glyphs cannot be made or no painter is available. The
// painter is destroyed even if attaching it failed.
void DrawCaption(DAVImageInfo* target, const ETextStyle& style) {
    ERealFontImage glyphs;
    if (!style.Text || OutputStyledText(&glyphs, &style, nullptr) != 0)
        return;
    PainterContext* painter = CreatePainterContext();
    if (!painter)
        return;
    if (painter->AttachDestination(painter, target, &style.TextRect, nullptr) == 0)
        RenderStyledText(painter, &glyphs, &style);
    painter->Destroy(painter);
}

} // namespace

EButtonSprite::EButtonSprite() {
    SetSpriteFlags(GetSpriteFlags() | SpriteTabStop);
}

QORRESULT EButtonSprite::SetButtonImages(const EButtonStyle& style) {
    if (style.Type != ButtonTypeImage && style.Type != ButtonTypeImageStates)
        return QOR_FAILURE;
    type_ = style.Type;
    // Copies: the style's images may be views that go with the style record.
    mask_ = style.Images[ButtonMaskImage]
                ? maskCopy_.CreateImageLike(style.Images[ButtonMaskImage], 0)
                : nullptr;
    DAVImageInfo* normal = style.Images[ButtonStateNormal]
                               ? sources_[0].CreateImageLike(style.Images[ButtonStateNormal], 0)
                               : nullptr;
    for (int i = 0; i < ButtonStateCount; ++i) {
        // ButtonTypeImage shows the normal image for every status; the other type does so only for
        // statuses without an image of their own.
        DAVImageInfo* own = type_ == ButtonTypeImage || i == 0 ? nullptr : style.Images[i];
        shown_[i] = own ? sources_[i].CreateImageLike(own, 0) : normal;
    }
    // The shown_ pointers have changed, so the current status is set again to attach its new
    // image.
    SetButtonStatus(logicalStatus_);
    return QOR_SUCCESS;
}

// Fails only when the status buffer cannot be created. The source image is kept apart in sources_,
// without a caption, so that DrawState can start from it at each redraw.
bool EButtonSprite::BuildState(const EButtonStyle& style, int status) {
    const int source = SourceState(style, status);
    shown_[status] =
        states_[status].CreateImage(kStateFormat, style.Width, style.Height, kStateBits, 0);
    if (!shown_[status])
        return false;
    if (DAVImageInfo* image = style.Images[source]) {
        DAVImageInfo* copy =
            sources_[status].CreateImage(kStateFormat, image->Width, image->Height, kStateBits, 0);
        if (copy)
            ConvertImageFormat(copy, image, 0);
    }
    // Text comes from the same source status as the image, so the two match.
    stateText_[status] = style.StateText[source];
    DrawState(status, stateText_[status].Text);
    return true;
}

// The skin goes first and the caption over it, with the canvas gone before DrawCaption attaches
// its painter to the same image. Only the text pointer is stored, so the text must outlive its use
// in stateText_.
void EButtonSprite::DrawState(int status, const char16_t* text) {
    DAVImageInfo* target = states_[status].GetImageInfo();
    {
        SkinCanvas canvas(target);
        canvas.Draw(sources_[status].GetImageInfo(), 0, 0);
    }
    stateText_[status].Text = text;
    DrawCaption(target, stateText_[status]);
}

QORRESULT EButtonSprite::CreateButtonImages(const EButtonStyle& style) {
    if (style.Type == ButtonTypeImage || style.Type == ButtonTypeImageStates) {
        SetButtonImages(style);
        return QOR_SUCCESS;
    }
    mask_ = nullptr;
    if (DAVImageInfo* mask = style.Images[ButtonMaskImage])
        mask_ = maskCopy_.CreateImageLike(mask, 0);
    type_ = style.Type;
    styleFlags_ = style.Flags;
    const char16_t* normal = style.StateText[ButtonStateNormal].Text;
    caption_ = normal ? normal : u"";
    QORRESULT result = QOR_SUCCESS;
    // The first failure ends the loop, yet the steps below still run before the error is returned.
    for (int i = 0; i < ButtonStateCount && result == QOR_SUCCESS; ++i)
        if (!BuildState(style, i))
            result = QORMessageResult(ButtonNoImageBuffer);
    // The state texts point at the caption from now on.
    for (ETextStyle& text : stateText_)
        if (text.Text)
            text.Text = caption_.GetBuffer() ? caption_.GetBuffer() : u"";
    SetKeyInput(true);
    SetButtonStatus(logicalStatus_);
    return result;
}

QORRESULT EButtonSprite::UpdateButtonText(const char16_t* text) {
    if (IsImageButton())
        return QOR_FAILURE;
    // Assigned before its buffer is fetched, since assignment can move the buffer. Null text
    // leaves the states without a caption to draw, while an empty string is still passed on as
    // text.
    caption_ = text ? text : u"";
    const char16_t* stored = text ? (caption_.GetBuffer() ? caption_.GetBuffer() : u"") : nullptr;
    for (int i = 0; i < ButtonStateCount; ++i) {
        if (!states_[i].GetImageInfo())
            continue;
        // Wipes the old caption, which would otherwise remain wherever the skin does not cover it.
        FillImageBuffer(states_[i].GetImageInfo(), 0);
        DrawState(i, stored);
    }
    SetButtonStatus(logicalStatus_);
    // The shown image was redrawn in place: its area shows the new caption at the next paint.
    UpdateRect(nullptr);
    return QOR_SUCCESS;
}

void EButtonSprite::SetSpriteFontFace(const char16_t* face) {
    const EString ansi(face ? face : u"");
    for (ETextStyle& style : stateText_)
        CopyFaceName(style.Font.lfFaceName, ansi.GetBuffer());
    // UpdateButtonText assigns to caption_, so it is given a copy and not the buffer it is about
    // to replace.
    const EWideString caption = caption_;
    UpdateButtonText(caption.GetBuffer() ? caption.GetBuffer() : u"");
}

// Setting the current status again starts from the look already shown; a new status starts from
// its own. Focus and disabled looks then override that choice without changing the logical status.
void EButtonSprite::SetButtonStatus(std::int32_t status) {
    std::int32_t shown = status == logicalStatus_ ? shownStatus_ : status;
    if (status >= ButtonStateNormal && status <= ButtonStatePushedFocus)
        checked_ = (status & kCheckedBit) != 0;
    std::int32_t logical = status;
    // Being actively pushed is only a look: the logical status stays, and with it the result of
    // IsChecked.
    if (status == ButtonStateActivePushed) {
        logical = logicalStatus_;
        shown = ButtonStateActivePushed;
    } else if (focusLook_) {
        if (status == ButtonStateNormal)
            shown = ButtonStateFocus;
        else if (status == ButtonStatePushed)
            shown = ButtonStatePushedFocus;
    } else if (shown == ButtonStateFocus || shown == ButtonStatePushedFocus) {
        shown = status;
    }
    // A disabled button whose logical status is ButtonStatePushed shows ButtonStatePushDisabled,
    // while its logical status remains pushed.
    if (!IsEnabled())
        shown = (logical & kCheckedBit) || logical == ButtonStatePushDisabled
                    ? ButtonStatePushDisabled
                    : ButtonStateDisabled;
    // Runs before the fields are stored, so during the call they still hold the previous status.
    if (notifyStatus_ && shown != shownStatus_)
        Notify(shown, notifyParameter_);
    logicalStatus_ = logical;
    shownStatus_ = shown;
    if (shown >= 0 && shown < ButtonStateCount && shown_[shown] != GetImageInfo())
        AttachImage(shown_[shown]);
    // Needs logicalStatus_ stored already, because IsChecked reads it.
    if (type_ == ButtonTypeRadio && IsChecked())
        ClearRadioGroup();
    if (shown >= 0 && shown < ButtonStateCount)
        ReflectStatus(shown);
}

bool EButtonSprite::IsChecked() const {
    return IsToggle() &&
           (logicalStatus_ == ButtonStatePushed || logicalStatus_ == ButtonStatePushedFocus ||
            logicalStatus_ == ButtonStatePushDisabled);
}

// The focus half of the status survives: checking turns 1 into 3, and unchecking turns 3 back into
// 1. Beyond ButtonStatePushedFocus the choice is between the two disabled statuses.
void EButtonSprite::Check(bool check) {
    if (!IsToggle())
        return;
    checked_ = check;
    std::int32_t status;
    if (check)
        status = logicalStatus_ > ButtonStatePushedFocus ? ButtonStatePushDisabled
                                                         : (logicalStatus_ | kCheckedBit);
    else
        status = logicalStatus_ > ButtonStatePushedFocus ? ButtonStateDisabled
                                                         : (logicalStatus_ & ~kCheckedBit);
    SetButtonStatus(status);
}

void EButtonSprite::ClearRadioGroup() {
    ESpriteInterface* parent = GetParentInterface();
    if (!parent)
        return;
    // Walks both ways from this button. The first sprite that is not a button bounds the group,
    // and the test against this ends a walk that comes round in a circle.
    for (bool forward : {false, true}) {
        ESpriteInterface* next = parent->GetNextSprite(this, forward);
        while (next && next != this) {
            EButtonSprite* button = DynamicCastToEButtonSprite(next);
            if (!button)
                break;
            button->SetButtonStatus(button->logicalStatus_ & ~kCheckedBit);
            next = parent->GetNextSprite(next, forward);
        }
    }
}

void EButtonSprite::ReflectStatus(std::int32_t status) {
    ESpriteInterface* parent = GetParentInterface();
    if (!reflectionTarget_.GetLength() || !parent)
        return;
    EFormResourceManager* manager = parent->GetFormResourceManager();
    EAnimationSprite* target =
        DynamicCastToEAnimationSprite(parent->FindSpriteByID(reflectionTarget_.GetBuffer(), true));
    if (!manager || !target)
        return;
    // Tries an animation, then an image, then the next fallback. Status 6 goes through 6, 3, 2, 1
    // and 0; if normal has neither, the target is left without an image.
    for (int k = status;; k = kReflectionFallback[k]) {
        const char16_t* name =
            reflectionImages_[k].GetBuffer() ? reflectionImages_[k].GetBuffer() : u"";
        if (auto* animation = dynamic_cast<DAVAnimation*>(manager->FindResource(name))) {
            target->UpdateRect(nullptr);
            target->AttachAnimation(animation);
            return;
        }
        DAVImageInfo view{};
        if (DAVImageInfo* image = manager->GetImageResource(name, &view)) {
            // The image may refer to view, which ends with this pass of the loop, so the target
            // gets a duplicate.
            target->DuplicateImage(image, nullptr);
            return;
        }
        if (k == ButtonStateNormal) {
            target->UpdateRect(nullptr);
            target->AttachImage(nullptr);
            return;
        }
    }
}

namespace {

constexpr std::uint32_t kAlphaBit = 0x4000000;
constexpr std::uint32_t kColourKeyBit = 0x2000000;
constexpr std::uint32_t kPaletteFormat = 2;
constexpr std::uint32_t kHitAlpha = 0x80;

// Alpha decides first: 0x80 hits and 0x7F misses. Next comes the colour key. Other images hit
// everywhere inside, except that index 0 of a palette mask misses.
bool HitsPixel(const DAVImageInfo* image, POINT at, bool isMask) {
    if (at.x < 0 || at.y < 0 || at.x >= image->Width || at.y >= image->Height)
        return false;
    const std::uint32_t pixel = GetImagePixel(image, at.x, at.y);
    if (image->Format & kAlphaBit)
        return (pixel >> 24) >= kHitAlpha;
    if (image->Format & kColourKeyBit)
        return pixel != image->KeyColor;
    return !(isMask && image->Format == kPaletteFormat && pixel == 0);
}

} // namespace

bool EButtonSprite::IsHitSprite(std::int32_t x, std::int32_t y) {
    const DAVImageInfo* test = mask_ ? mask_ : shown_[ButtonStateNormal];
    const POINT at = PointToImage(x, y);
    if (test && HitsPixel(test, at, test == mask_))
        return true;
    // Toggles and buttons with ButtonStyleMaskRect also accept the full rectangle of the current
    // image when the pixel test misses.
    if (!IsToggle() && !(styleFlags_ & ButtonStyleMaskRect))
        return false;
    const DAVImageInfo* image = GetImageInfo();
    return image && at.x >= 0 && at.y >= 0 && at.x < image->Width && at.y < image->Height;
}
