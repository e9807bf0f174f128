// Building the styled controls of a page: each reads its declared style into a record,
// takes its size from the element and is built from the record.
#include "sprite/EFormResourceManager.h"
#include "sprite/EButtonSprite.h"
#include "sprite/EScrollBarSprite.h"
#include "sprite/EProgressBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "sprite/EStaticTextSprite.h"
#include "sprite/ETextEditSprite.h"

#include "runtime/EString.h"

#include <string>
#include <string_view>

namespace {

constexpr std::int32_t kDefaultControlSize = 16;
constexpr std::size_t kLinkSuffixLength = 4;

// The control a bar's id names: the id without "_VSB" (vertical) or "_HSB" (horizontal).
EWideString LinkedID(const EWideString& id, bool horizontal) {
    const std::u16string_view text(id.GetBuffer() ? id.GetBuffer() : u"", id.GetLength());
    const std::u16string_view suffix = horizontal ? u"_HSB" : u"_VSB";
    if (text.size() < kLinkSuffixLength || !text.ends_with(suffix))
        return EWideString();
    const std::u16string prefix(text.substr(0, text.size() - kLinkSuffixLength));
    return EWideString(prefix.c_str());
}

// The length along the bar sets the down button's place and the track between the two.
void FitScrollBar(EScrollBarStyle* style, EDescription* element) {
    FitScrollBarLength(
        style, element->GetAttrInteger(u"width", style->Horizontal ? style->Width : style->Height));
}

} // namespace

EDescription* EFormResourceManager::FindControlStyle(EDescription* element, const char* kind) {
    const EWideString style = element->GetAttrString(u"style", u"");
    EDescription* declared = FindStyle(style.GetBuffer() ? style.GetBuffer() : u"");
    if (!declared)
        ReportError((EString(kind) + " : " + EString(style.GetBuffer()).GetBuffer() +
                     " スタイルが見つかりません。")
                        .GetBuffer());
    return declared;
}

EStaticTextSprite* EFormResourceManager::CreateStaticText(ESpriteInterface*,
                                                          EDescription* element) {
    EDescription* declared = FindControlStyle(element, "static_text");
    if (!declared)
        return nullptr;
    ETextStyle style{};
    LoadTextStyle(&style, declared);
    const std::int32_t width = element->GetAttrInteger(u"width", kDefaultControlSize);
    const std::int32_t height = element->GetAttrInteger(u"height", kDefaultControlSize);
    const EWideString text = element->GetAttrString(u"text", u"");
    style.Text = text.GetBuffer() ? text.GetBuffer() : u"";
    style.TextRect = RECT{0, 0, width - 1, height - 1};
    auto* control = new EStaticTextSprite;
    if (control->CreateTextImage(style, width, height) != QOR_SUCCESS) {
        delete control;
        return nullptr;
    }
    return control;
}

EStaticFrameSprite* EFormResourceManager::CreateStaticFrame(ESpriteInterface*,
                                                            EDescription* element) {
    EDescription* declared = FindControlStyle(element, "static_frame");
    if (!declared)
        return nullptr;
    EImageViewArea views;
    EFrameStyle style{};
    if (LoadFrameStyle(&style, declared, views) != QOR_SUCCESS)
        return nullptr;
    auto* control = new EStaticFrameSprite;
    if (control->CreateFrame(style, element->GetAttrInteger(u"width", kDefaultControlSize),
                             element->GetAttrInteger(u"height", kDefaultControlSize)) !=
        QOR_SUCCESS) {
        delete control;
        return nullptr;
    }
    return control;
}

EProgressBarSprite* EFormResourceManager::CreateProgressBar(ESpriteInterface*,
                                                            EDescription* element) {
    EDescription* declared = FindControlStyle(element, "progress_bar");
    if (!declared)
        return nullptr;
    EImageViewArea views;
    EProgressBarStyle style{};
    if (LoadProgressBarStyle(&style, declared, views) != QOR_SUCCESS)
        return nullptr;
    const std::int32_t length = element->GetAttrInteger(u"width", kDefaultControlSize);
    if (style.Horizontal) {
        style.Width = length;
        style.Height = style.FrameWay ? style.FrameWay->Height : 0;
    } else {
        style.Height = length;
        style.Width = style.FrameWay ? style.FrameWay->Width : 0;
    }
    auto* control = new EProgressBarSprite;
    if (control->CreateProgressBar(style) != QOR_SUCCESS) {
        delete control;
        return nullptr;
    }
    return control;
}

EButtonSprite* EFormResourceManager::CreateButton(ESpriteInterface*, EDescription* element) {
    EDescription* declared = FindControlStyle(element, "button");
    if (!declared)
        return nullptr;
    EImageViewArea views;
    EButtonStyle style{};
    if (LoadButtonStyle(&style, declared, views) != QOR_SUCCESS)
        return nullptr;
    if (style.Type == ButtonTypeCheck || style.Type == ButtonTypeRadio) {
        style.Width = element->GetAttrInteger(u"width", kDefaultControlSize);
        style.Height = element->GetAttrInteger(u"height", kDefaultControlSize);
    }
    const EWideString text = element->GetAttrString(u"text", u"");
    for (ETextStyle& state : style.StateText)
        state.Text = text.GetBuffer() ? text.GetBuffer() : u"";
    auto* control = new EButtonSprite;
    if (control->CreateButtonImages(style) != QOR_SUCCESS) {
        delete control;
        return nullptr;
    }
    const EWideString focusSound = element->GetAttrString(u"focus_se", u"");
    if (focusSound.GetLength())
        control->SetFocusSound(focusSound.GetBuffer());
    const EWideString pushedSound = element->GetAttrString(u"pushed_se", u"");
    if (pushedSound.GetLength())
        control->SetPushedSound(pushedSound.GetBuffer());
    return control;
}

EScrollBarSprite* EFormResourceManager::CreateScrollBar(ESpriteInterface* page,
                                                        EDescription* element) {
    EDescription* declared = FindControlStyle(element, "scroll_bar");
    if (!declared)
        return nullptr;
    EImageViewArea views;
    EScrollBarStyle style{};
    if (LoadScrollBarStyle(&style, declared, views) != QOR_SUCCESS)
        return nullptr;
    FitScrollBar(&style, element);
    auto* control = new EScrollBarSprite;
    if (control->CreateScrollBar(style) != QOR_SUCCESS) {
        delete control;
        return nullptr;
    }
    const EWideString target = LinkedID(element->GetAttrString(u"id", u""), style.Horizontal != 0);
    if (target.GetLength() && page)
        if (ESpriteInterface* linked = page->FindSpriteByID(target.GetBuffer(), true))
            control->LinkTarget(linked);
    return control;
}

ETextEditSprite* EFormResourceManager::CreateEditText(ESpriteInterface*, EDescription* element) {
    EDescription* declared = FindControlStyle(element, "edit_text");
    if (!declared)
        return nullptr;
    // The frame images are views into the resources until the edit has copied them.
    EImageViewArea views;
    EEditStyle style{};
    if (LoadEditStyle(&style, declared, views) != QOR_SUCCESS)
        return nullptr;
    return CreateEditTextFromElement(element, style);
}
