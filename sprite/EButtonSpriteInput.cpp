// The button's mouse, keys, focus, auto-repeat and command element.
#include "sprite/EButtonSprite.h"

#include "host/kernel.h"
#include "runtime/EDescription.h"

#include <string_view>

namespace {

constexpr WPARAM kSpaceKey = 0x20;
// The four arrows are neighbours, 0x25 to 0x28, and OnWindowMessage tests them as one range from
// left to down.
constexpr WPARAM kLeftKey = 0x25;
constexpr WPARAM kUpKey = 0x26;
constexpr WPARAM kRightKey = 0x27;
constexpr WPARAM kDownKey = 0x28;

constexpr const char16_t* kDefaultCursor = u"IDC_FOCUS";
constexpr const char16_t* kDefaultFocusSound = u"IDSE_BUTTON_FOCUS";
constexpr const char16_t* kDefaultPushedSound = u"IDSE_BUTTON_PUSHED";

// Entry i names the child element whose image LoadStatusReflection stores in reflectionImages_[i],
// so the order must follow the ButtonState numbers.
constexpr const char16_t* kStateNames[ButtonStateCount] = {
    u"normal",   u"focus",         u"pushed",       u"pushed_focus",
    u"disabled", u"push_disabled", u"active_pushed"};

// The result points into name's own buffer when it is not empty, so it may be used only while that
// string is unchanged.
const char16_t* OrDefault(const EWideString& name, const char16_t* fallback) {
    return name.GetLength() ? name.GetBuffer() : fallback;
}

std::u16string_view View(const EWideString& text) {
    return {text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength()};
}

} // namespace

void EButtonSprite::Notify(std::int32_t code, std::int32_t parameter) {
    NotifyCommand(this, code, parameter);
}

// Focus is handed out by the parent; a button without one keeps its state and nothing happens.
void EButtonSprite::FocusSelf() {
    if (ESpriteInterface* parent = GetParentInterface())
        parent->SetFocus(this);
}

void EButtonSprite::SetStatusNotification(bool on, std::int32_t parameter) {
    notifyStatus_ = on;
    notifyParameter_ = parameter;
}

void EButtonSprite::SetRightClick(bool on, std::int32_t parameter) {
    rightClick_ = on;
    rightClickParameter_ = parameter;
}

// The timer flag is only ever added here. Passing a negative delay or a zero interval later still
// stops the repeat, because OnTimer tests both values again.
void EButtonSprite::SetPushRepeat(std::int32_t firstDelay, std::int32_t interval) {
    firstDelay_ = firstDelay;
    repeatInterval_ = interval;
    if (firstDelay >= 0 && interval > 0)
        SetSpriteFlags(GetSpriteFlags() | SpriteTakesTimer);
}

// The logical status tells whether the pointer has already been taken into account, so the focus
// sound plays on entry and not on every further move.
bool EButtonSprite::OnMouseMove(std::uint32_t, std::int32_t, std::int32_t) {
    if (logicalStatus_ == ButtonStateFocus || logicalStatus_ == ButtonStatePushedFocus)
        return true;
    if (!IsEnabled())
        return true;
    PlaySoundEffect(OrDefault(focusSound_, kDefaultFocusSound), 0);
    if (IsEnabled())
        SetButtonStatus(checked_ ? ButtonStatePushedFocus : ButtonStateFocus);
    return true;
}

bool EButtonSprite::OnMouseLeave(std::uint32_t, std::int32_t, std::int32_t) {
    focusLook_ = false;
    SetButtonStatus(checked_ ? ButtonStatePushed : ButtonStateNormal);
    return true;
}

bool EButtonSprite::OnSetCursor(std::int32_t, std::int32_t) {
    if (!IsEnabled())
        return false;
    return SetCursorShape(OrDefault(cursor_, kDefaultCursor)) == QOR_SUCCESS;
}

// A disabled button swallows the press and reports it handled. Check and radio buttons take the
// focus now; the other types take it in Release and start the repeat clock here instead.
bool EButtonSprite::Press() {
    if (!IsEnabled())
        return true;
    PlaySoundEffect(OrDefault(pushedSound_, kDefaultPushedSound), 0);
    if (IsToggle())
        FocusSelf();
    else
        repeatDeadline_ = timeGetTime() + std::uint32_t(firstDelay_);
    SetButtonStatus(ButtonStateActivePushed);
    return true;
}

// A release counts only while the pressed look is showing, so letting go without a press before it
// neither toggles nor notifies.
bool EButtonSprite::Release(std::int32_t parameter) {
    if (!IsEnabled() || shownStatus_ != ButtonStateActivePushed)
        return true;
    if (type_ == ButtonTypeCheck) {
        // The new status is chosen from checked_ as it stood before the click: a checked box goes
        // to focus, an unchecked one to pushed_focus. A radio button goes to pushed_focus either
        // way, so a second click does not clear it.
        SetButtonStatus(checked_ ? ButtonStateFocus : ButtonStatePushedFocus);
    } else if (type_ == ButtonTypeRadio) {
        SetButtonStatus(ButtonStatePushedFocus);
    } else {
        FocusSelf();
        // The shown status leaves active_pushed before SetButtonStatus runs, so that call starts
        // with both statuses equal.
        shownStatus_ = logicalStatus_;
        SetButtonStatus(logicalStatus_);
    }
    // The parent is told last, so a handler that asks for the status finds the one after the
    // click.
    Notify(ButtonClickCode, parameter);
    return true;
}

bool EButtonSprite::OnLButtonDown(std::uint32_t, std::int32_t, std::int32_t) {
    return Press();
}

bool EButtonSprite::OnLButtonUp(std::uint32_t, std::int32_t, std::int32_t) {
    return Release(0);
}

// Unlike the left button, a right press that is switched off or meets a disabled button is
// reported as not handled.
bool EButtonSprite::OnRButtonDown(std::uint32_t, std::int32_t, std::int32_t) {
    return IsEnabled() && rightClick_ && Press();
}

bool EButtonSprite::OnRButtonUp(std::uint32_t, std::int32_t, std::int32_t) {
    return IsEnabled() && rightClick_ && Release(rightClickParameter_);
}

bool EButtonSprite::OnTimer(std::uint32_t id) {
    if (!IsToggle() && firstDelay_ >= 0 && repeatInterval_ > 0 &&
        shownStatus_ == ButtonStateActivePushed) {
        // The unsigned difference read as signed is negative during the first delay and stays
        // right when timeGetTime wraps. With a delay of 500 and an interval of 100, a press at
        // 1000 sets 1500; the first repeat comes at 1600, the next at 1700.
        const auto elapsed = std::int32_t(timeGetTime() - repeatDeadline_);
        if (elapsed >= repeatInterval_) {
            Notify(ButtonClickCode, 0);
            // Stepping from the old deadline and not from the current time keeps late ticks from
            // stretching the rhythm. One tick sends one click at most.
            repeatDeadline_ += std::uint32_t(repeatInterval_);
        }
    }
    return ESpriteInterface::OnTimer(id);
}

bool EButtonSprite::OnKeyDown(WPARAM key) {
    if (key == kSpaceKey) {
        // A radio button notifies on key down and OnKeyUp sends nothing more for it; the other
        // types notify on key up.
        if (type_ == ButtonTypeRadio) {
            SetButtonStatus(ButtonStateActivePushed);
            Notify(ButtonClickCode, 0);
        } else {
            if (type_ != ButtonTypeCheck)
                repeatDeadline_ = timeGetTime() + std::uint32_t(firstDelay_);
            SetButtonStatus(ButtonStateActivePushed);
        }
        return true;
    }
    const bool backwards = key == kLeftKey || key == kUpKey;
    ESpriteInterface* parent = GetParentInterface();
    if (parent) {
        ESpriteInterface* next = parent->GetNextSprite(this, !backwards);
        // Hidden and disabled siblings are passed over. The test against this ends the walk when
        // it comes round to the start without finding another candidate.
        while (next && next != this && !(next->IsVisible() && next->IsEnabled()))
            next = parent->GetNextSprite(next, !backwards);
        if (next && next != this)
            parent->SetFocus(next);
    }
    return true;
}

// Status and notification come before FocusSelf, so the focus change works on the toggled state.
bool EButtonSprite::OnKeyUp() {
    if (type_ == ButtonTypeCheck) {
        SetButtonStatus(checked_ ? ButtonStateNormal : ButtonStatePushed);
        Notify(ButtonClickCode, 0);
    } else if (type_ == ButtonTypeRadio) {
        SetButtonStatus(ButtonStatePushed);
    } else if (shownStatus_ != ButtonStateNormal) {
        shownStatus_ = logicalStatus_;
        SetButtonStatus(logicalStatus_);
        Notify(ButtonClickCode, 0);
    }
    FocusSelf();
    return true;
}

bool EButtonSprite::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Arrow keys are taken from radio buttons only; for other types, and for the release of an
    // arrow, the base class gets the message.
    if (IsKeyInput() && IsEnabled()) {
        const bool arrow = wParam >= kLeftKey && wParam <= kDownKey;
        if (message == WM_KEYDOWN && (wParam == kSpaceKey || (arrow && type_ == ButtonTypeRadio)))
            return OnKeyDown(wParam);
        if (message == WM_KEYUP && wParam == kSpaceKey)
            return OnKeyUp();
    }
    return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
}

void EButtonSprite::OnSetFocus() {
    // The flag must be set first, since reapplying the unchanged logical status is what lets the
    // new focus look show.
    focusLook_ = true;
    SetButtonStatus(logicalStatus_);
}

void EButtonSprite::OnKillFocus() {
    focusLook_ = false;
    SetButtonStatus(checked_ ? ButtonStatePushed : ButtonStateNormal);
}

bool EButtonSprite::Enable(bool enable) {
    const bool result = ESpriteInterface::Enable(enable);
    // Enabling a button that is held down leaves its pressed look to SetButtonStatus; in the other
    // cases the shown status first falls back to the logical one.
    if (!enable || shownStatus_ != ButtonStateActivePushed)
        shownStatus_ = logicalStatus_;
    SetButtonStatus(logicalStatus_);
    return result;
}

// Children with other tags are ignored, and a state without a child keeps the image name it had.
// The closing call applies the current status with the new settings.
void EButtonSprite::LoadStatusReflection(EDescription* element) {
    reflectionTarget_ = element->GetAttrString(u"target", u"");
    for (unsigned i = 0; i < element->GetContentCount(); ++i) {
        EDescription* child = element->GetContentAt(i);
        for (int status = 0; status < ButtonStateCount; ++status)
            if (View(child->GetTag()) == kStateNames[status])
                reflectionImages_[status] = child->GetAttrString(u"image", u"");
    }
    SetButtonStatus(logicalStatus_);
}

// The presence of an element switches its feature on, and a missing parameter takes the default: a
// bare right_click sends 2. A push_repeat without an interval gets 0, which means no repeat.
QORRESULT EButtonSprite::LoadCommandElement(EDescription* element, std::intptr_t parameter) {
    for (unsigned i = 0; i < element->GetContentCount(); ++i) {
        EDescription* child = element->GetContentAt(i);
        const std::u16string_view tag = View(child->GetTag());
        if (tag == u"status_reflection")
            LoadStatusReflection(child);
        else if (tag == u"status_notification")
            SetStatusNotification(
                true, child->GetAttrInteger(u"parameter", ButtonDefaultNotificationParameter));
        else if (tag == u"right_click")
            SetRightClick(true,
                          child->GetAttrInteger(u"parameter", ButtonDefaultRightClickParameter));
        else if (tag == u"push_repeat")
            SetPushRepeat(child->GetAttrInteger(u"before_repeat", 0),
                          child->GetAttrInteger(u"interval", 0));
    }
    return EStaticTextSprite::LoadCommandElement(element, parameter);
}
