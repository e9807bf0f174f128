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

// Each create method hands BuildControl two lambdas, one that reads the declared style into a
// record and one that turns the record into a control, and releases the result to its caller. The
// declared style gives the look, while the page's element gives what belongs to this one use:
// size, text, sounds and link. Null comes back when a step fails, and the page goes on without
// that control. A scroll bar also searches the page for the control it serves, so that control
// must have been added before the bar is built.
constexpr std::int32_t kDefaultControlSize = 16;
constexpr std::size_t kLinkSuffixLength = 4;

// The control a bar's id names: the id without "_VSB" (vertical) or "_HSB" (horizontal).
EWideString LinkedID(const EWideString& id, bool horizontal) {
    const std::u16string_view text(id.GetBuffer() ? id.GetBuffer() : u"", id.GetLength());
    const std::u16string_view suffix = horizontal ? u"_HSB" : u"_VSB";
    // The suffix must agree with the bar's direction: "LIST_HSB" on a horizontal bar gives "LIST",
    // but on a vertical bar it gives an empty string. A bare "_HSB" leaves an empty prefix too.
    // CreateScrollBar takes empty as no link.
    if (text.size() < kLinkSuffixLength || !text.ends_with(suffix))
        return EWideString();
    const std::u16string prefix(text.substr(0, text.size() - kLinkSuffixLength));
    return EWideString(prefix.c_str());
}

// The length along the bar sets the down button's place and the track between the two.
void FitScrollBar(EScrollBarStyle* style, EDescription* element) {
    // The attribute "width" is the length along the bar in both directions, so a vertical bar with
    // width 200 is fitted to a length of 200. Without the attribute the style's own Width or
    // Height is the length.
    FitScrollBarLength(
        style, element->GetAttrInteger(u"width", style->Horizontal ? style->Width : style->Height));
}

} // namespace

EDescription* EFormResourceManager::FindControlStyle(EDescription* element, const char* kind) {
    const EWideString style = element->GetAttrString(u"style", u"");
    // An element without a style attribute looks up the empty name, so it is reported like a
    // misspelled one. The kind in the message tells which sort of control asked.
    EDescription* declared = FindStyle(style.GetBuffer() ? style.GetBuffer() : u"");
    if (!declared)
        ReportError((EString(kind) + " : " + EString(style.GetBuffer()).GetBuffer() +
                     " スタイルが見つかりません。")
                        .GetBuffer());
    return declared;
}

EStaticTextSprite* EFormResourceManager::CreateStaticText(ESpriteInterface*,
                                                          EDescription* element) {
    // LoadTextStyle is static and returns nothing, so this step cannot fail; a static text is
    // refused only for a missing style or by CreateTextImage.
    const auto load = [](ETextStyle* style, EDescription* declared, EImageViewArea&) {
        LoadTextStyle(style, declared);
        return QOR_SUCCESS;
    };
    const auto build = [element](EStaticTextSprite& control, ETextStyle& style) {
        const std::int32_t width = element->GetAttrInteger(u"width", kDefaultControlSize);
        const std::int32_t height = element->GetAttrInteger(u"height", kDefaultControlSize);
        const EWideString text = element->GetAttrString(u"text", u"");
        // The local string must live until CreateTextImage returns, because the record is given
        // its buffer. Keep both in this lambda.
        style.Text = text.GetBuffer() ? text.GetBuffer() : u"";
        // The edges are inclusive, hence the -1: a control of 100 by 20 gets the rectangle 0, 0,
        // 99, 19.
        style.TextRect = RECT{0, 0, width - 1, height - 1};
        return control.CreateTextImage(style, width, height);
    };
    return BuildControl<EStaticTextSprite, ETextStyle>(element, "static_text", load, build)
        .release();
}

EStaticFrameSprite* EFormResourceManager::CreateStaticFrame(ESpriteInterface*,
                                                            EDescription* element) {
    const auto load = [this](EFrameStyle* style, EDescription* declared, EImageViewArea& views) {
        return LoadFrameStyle(style, declared, views);
    };
    const auto build = [element](EStaticFrameSprite& control, EFrameStyle& style) {
        return control.CreateFrame(style, element->GetAttrInteger(u"width", kDefaultControlSize),
                                   element->GetAttrInteger(u"height", kDefaultControlSize));
    };
    return BuildControl<EStaticFrameSprite, EFrameStyle>(element, "static_frame", load, build)
        .release();
}

EProgressBarSprite* EFormResourceManager::CreateProgressBar(ESpriteInterface*,
                                                            EDescription* element) {
    const auto load = [this](EProgressBarStyle* style, EDescription* declared,
                             EImageViewArea& views) {
        return LoadProgressBarStyle(style, declared, views);
    };
    const auto build = [element](EProgressBarSprite& control, EProgressBarStyle& style) {
        const std::int32_t length = element->GetAttrInteger(u"width", kDefaultControlSize);
        // Only the length comes from the element, from "width" in both directions; the thickness
        // is that of the FrameWay image. With width 120 and a FrameWay image 10 wide and 12 high,
        // a horizontal bar is 120 by 12 and a vertical one 10 by 120. Without that image the
        // thickness is 0.
        if (style.Horizontal) {
            style.Width = length;
            style.Height = style.FrameWay ? style.FrameWay->Height : 0;
        } else {
            style.Height = length;
            style.Width = style.FrameWay ? style.FrameWay->Width : 0;
        }
        return control.CreateProgressBar(style);
    };
    return BuildControl<EProgressBarSprite, EProgressBarStyle>(element, "progress_bar", load, build)
        .release();
}

EButtonSprite* EFormResourceManager::CreateButton(ESpriteInterface*, EDescription* element) {
    const auto load = [this](EButtonStyle* style, EDescription* declared, EImageViewArea& views) {
        return LoadButtonStyle(style, declared, views);
    };
    const auto build = [element](EButtonSprite& control, EButtonStyle& style) {
        // Only check and radio buttons take their size from the element. Other types keep the
        // Width and Height that reading the style left in the record.
        if (style.Type == ButtonTypeCheck || style.Type == ButtonTypeRadio) {
            style.Width = element->GetAttrInteger(u"width", kDefaultControlSize);
            style.Height = element->GetAttrInteger(u"height", kDefaultControlSize);
        }
        const EWideString text = element->GetAttrString(u"text", u"");
        // One caption serves every state; the states differ only in the text style loaded for
        // each. It has to be set before CreateButtonImages receives the record.
        for (ETextStyle& state : style.StateText)
            state.Text = text.GetBuffer() ? text.GetBuffer() : u"";
        if (control.CreateButtonImages(style) != QOR_SUCCESS)
            return QOR_FAILURE;
        const EWideString focusSound = element->GetAttrString(u"focus_se", u"");
        // A sound is set only when the element names one, so a button without the attribute keeps
        // what it was constructed with.
        if (focusSound.GetLength())
            control.SetFocusSound(focusSound.GetBuffer());
        const EWideString pushedSound = element->GetAttrString(u"pushed_se", u"");
        if (pushedSound.GetLength())
            control.SetPushedSound(pushedSound.GetBuffer());
        return QOR_SUCCESS;
    };
    return BuildControl<EButtonSprite, EButtonStyle>(element, "button", load, build).release();
}

EScrollBarSprite* EFormResourceManager::CreateScrollBar(ESpriteInterface* page,
                                                        EDescription* element) {
    const auto load = [this](EScrollBarStyle* style, EDescription* declared,
                             EImageViewArea& views) {
        return LoadScrollBarStyle(style, declared, views);
    };
    const auto build = [page, element](EScrollBarSprite& control, EScrollBarStyle& style) {
        // The length must be fitted before CreateScrollBar, which builds from the places
        // FitScrollBarLength has set.
        FitScrollBar(&style, element);
        if (control.CreateScrollBar(style) != QOR_SUCCESS)
            return QOR_FAILURE;
        const EWideString target =
            LinkedID(element->GetAttrString(u"id", u""), style.Horizontal != 0);
        // Controls join the page in element order, so a bar listed before its target finds nothing
        // here. That is no failure: the bar is still returned, only unlinked.
        if (target.GetLength() && page)
            if (ESpriteInterface* linked = page->FindSpriteByID(target.GetBuffer(), true))
                control.LinkTarget(linked);
        return QOR_SUCCESS;
    };
    return BuildControl<EScrollBarSprite, EScrollBarStyle>(element, "scroll_bar", load, build)
        .release();
}

ETextEditSprite* EFormResourceManager::CreateEditText(ESpriteInterface*, EDescription* element) {
    const auto load = [this](EEditStyle* style, EDescription* declared, EImageViewArea& views) {
        return LoadEditStyle(style, declared, views);
    };
    const auto build = [element](ETextEditSprite& control, EEditStyle& style) {
        // The whole element is passed on instead of a width and a height, so the edit control
        // reads its own attributes from it.
        return control.CreateFromElement(element, style);
    };
    return BuildControl<ETextEditSprite, EEditStyle>(element, "edit_text", load, build).release();
}
