// The message sprite as an object and its styles: the current style is a copy of a skin's
// text style that markup and setters change attribute by attribute; each change is read
// back into the text-style record and the fonts.
#include "script/library/sprite/ZUNMessageSprite.h"

#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "runtime/EWideString.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "sprite/EFormResourceManager.h"

#include <cstdlib>
#include <string>

namespace {

constexpr std::int32_t kDefaultSize = 16;
constexpr std::int32_t kDefaultLineHeight = 16;
constexpr LONG kNormalWeight = 400;

std::u16string AttributeText(EDescription* element, const char16_t* name) {
    const EWideString text = element->GetAttrString(name, u"");
    return std::u16string(text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength());
}

// An attribute of a child element of the style, `fallback` without either.
std::int32_t StyleInteger(EDescription* style, const char16_t* element, const char16_t* name,
                          std::int32_t fallback) {
    // Accepts a null style, so callers can pass the result of BaseStyle() without checking it.
    EDescription* child = style ? style->GetContentWith(0, element) : nullptr;
    return child ? child->GetAttrInteger(name, fallback) : fallback;
}

// A colour as a style writes it: "0", hexadecimal digits and "H".
std::u16string ColourText(std::uint32_t colour) {
    // The leading 0 makes the text start with a decimal digit even when the first hexadecimal
    // digit is a letter.
    const EWideString digits = EWideString::FromHex(colour);
    return u"0" + std::u16string(digits.GetBuffer() ? digits.GetBuffer() : u"") + u"H";
}

// Called by GDI for each enumerated font, with `found` carrying the address of the caller's bool.
// The bool is set and never cleared, so one bold entry is enough. Returning 1 keeps the
// enumeration going.
int ReportBold(const LOGFONTA*, const TEXTMETRICA* metrics, DWORD, LPARAM found) {
    const auto* described = static_cast<const NEWTEXTMETRICA*>(metrics);
    if (described && (described->ntmFlags & NTM_BOLD))
        *reinterpret_cast<bool*>(found) = true;
    return 1;
}

// Whether the face has a bold face of its own among its installed families.
bool HasOwnBoldFace(const LOGFONTA& font) {
    // The device context serves only the enumeration. Without one the answer is false, which makes
    // UpdateSyntheticBold choose synthetic bold.
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return false;
    LOGFONTA asked{};
    // With DEFAULT_CHARSET and a face name, GDI enumerates that face in every character set it
    // supports, so a bold face is found whatever the style's own character set is.
    asked.lfCharSet = DEFAULT_CHARSET;
    CopyFaceName(asked.lfFaceName, font.lfFaceName, LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExA(dc, &asked, &ReportBold, reinterpret_cast<LPARAM>(&found), 0);
    DeleteDC(dc);
    return found;
}

} // namespace

ZUNMessageSprite::ZUNMessageSprite() {
    outputCompleteEvent_.CreateManualReset(true);
    ZUNMessageSprite::RelinkChildren();
}

ZUNMessageSprite::~ZUNMessageSprite() {
    LeaveTree();
    {
        // A window's thread may be drawing the characters.
        zunsprite::FullWindowLock lock;
        ClearOutput();
    }
    // Null when no renderer was ever made. The characters are cleared first, and the lock is
    // already released here.
    if (renderer_)
        renderer_->Destroy(renderer_);
}

ZUNObject* ZUNMessageSprite::Create(ZUNContext*) {
    return new ZUNMessageSprite;
}

// ---- the object operations ----

ZUNObject* ZUNMessageSprite::CastToType(const char16_t* typeName) {
    if (typeName && std::u16string_view(typeName) == u"MessageSprite")
        return this;
    return ZUNSprite::CastToType(typeName);
}

// The image is made only when this sprite has a known format and a positive size. If that fails,
// the copy is still returned with the drawing parameters but without an image, and its size fields
// keep their defaults.
ZUNObject* ZUNMessageSprite::Duplicate() {
    auto* copy = new ZUNMessageSprite;
    if (createdFormat != -1 && areaWidth_ > 0 && areaHeight_ > 0 &&
        copy->CreateImage(std::uint32_t(createdFormat), areaWidth_, areaHeight_, 32, 0)) {
        copy->createdFormat = createdFormat;
        copy->createdWidth = areaWidth_;
        copy->createdHeight = areaHeight_;
        copy->areaWidth_ = areaWidth_;
        copy->areaHeight_ = areaHeight_;
    }
    copy->CopyParameters(*this);
    return copy;
}

ZUNObject* ZUNMessageSprite::GetElementAt(int index) {
    return index == -7 ? &messageManagerRef : ZUNSprite::GetElementAt(index);
}

// The -7 set here is the index GetElementAt answers with messageManagerRef, so the two must agree.
void ZUNMessageSprite::RelinkChildren() {
    ZUNSprite::RelinkChildren();
    messageManagerRef.RelinkChildren();
    messageManagerRef.parent = this;
    messageManagerRef.indexInParent = -7;
}

void ZUNMessageSprite::ReleaseAllReference(ZUNContextCore* context) {
    {
        zunsprite::FullWindowLock lock;
        ClearOutput();
    }
    ZUNSprite::ReleaseAllReference(context);
    messageManagerRef.ReleaseAllReference(context);
    // A plain pointer that this class does not delete, so it is dropped together with the
    // reference. From here BaseStyle() gives null and ApplyNamedStyle returns 1 until a style is
    // attached again.
    formManager_ = nullptr;
}

// ---- the Resource's, the sprite's and the image's operations ----

int ZUNMessageSprite::ReleaseResource() {
    {
        zunsprite::FullWindowLock lock;
        ClearOutput();
    }
    const int result = ZUNSprite::ReleaseResource();
    messageManagerRef.SetReferent(nullptr, nullptr);
    formManager_ = nullptr;
    return result;
}

void ZUNMessageSprite::DetachAllSprite() {
    // Must come before the base class detaches its sprites: a character merely detached would have
    // no owner left to delete it.
    DeleteOutputSprites();
    ZUNSprite::DetachAllSprite();
}

void ZUNMessageSprite::DeleteAllSprite() {
    // The output list holds raw pointers to sprites in the tree, so the message is cleared before
    // the base class deletes what remains.
    ClearOutput();
    ZUNSprite::DeleteAllSprite();
}

void ZUNMessageSprite::SetSpriteFontFace(const char16_t* face) {
    // Writes into the manager's own style, not just this sprite's copy, so the face outlasts a
    // later ApplyNamedStyle and reaches others that use the same style. A null face stores an
    // empty name, which SetFace(nullptr) then reads back.
    if (EDescription* base = BaseStyle())
        base->GetOrAddContent(0, u"font")->SetAttrString(u"face", face ? face : u"");
    SetFace(face);
}

QORRESULT ZUNMessageSprite::DeleteImage() {
    DeleteOutputSprites();
    return ZUNSprite::DeleteImage();
}

// ---- styles ----

EDescription* ZUNMessageSprite::BaseStyle() const {
    // Looked up again on each call instead of being cached. Null means no manager, no attached
    // name or no style of that name, and callers must handle all three alike.
    return formManager_ && !styleName_.empty() ? formManager_->FindStyle(styleName_.c_str())
                                               : nullptr;
}

void ZUNMessageSprite::TakeStyle(const EDescription& style) {
    // Working on a copy lets markup and setters change attributes without touching the manager's
    // style.
    currentStyle_.CopyFrom(style);
    currentStyle_.SetTag(u"");
}

int ZUNMessageSprite::AttachStyle(EFormResourceManager* manager, const char16_t* name) {
    // The manager and the name are stored even when the lookup fails. The call then returns 1 with
    // the current style untouched, and a later ApplyNamedStyle(nullptr) tries the same name again.
    formManager_ = manager;
    styleName_ = name ? name : u"";
    EDescription* base = BaseStyle();
    if (!base)
        return 1;
    TakeStyle(*base);
    ApplyStyle();
    return 0;
}

int ZUNMessageSprite::ApplyNamedStyle(const char16_t* name) {
    if (!formManager_)
        return 1;
    // A name given here is not stored in styleName_. The attached style stays the base, so resets
    // such as SetSize(-1, false) still take their values from it, and a null name returns to it.
    const std::u16string chosen = name ? std::u16string(name) : styleName_;
    EDescription* style = chosen.empty() ? nullptr : formManager_->FindStyle(chosen.c_str());
    if (!style)
        return 1;
    TakeStyle(*style);
    ApplyStyle();
    return 0;
}

void ZUNMessageSprite::SetStyleAttribute(const char16_t* element, const char16_t* name,
                                         const char16_t* value) {
    currentStyle_.GetOrAddContent(0, element)->SetAttrString(name, value);
}

int ZUNMessageSprite::SetFace(const char16_t* face) {
    std::u16string value;
    // An empty string counts as a given face; only null asks for the base style's. Without a base
    // style or its font element, null ends in an empty face name.
    if (face) {
        value = face;
    } else if (EDescription* font =
                   BaseStyle() ? BaseStyle()->GetContentWith(0, u"font") : nullptr) {
        value = AttributeText(font, u"face");
    }
    SetStyleAttribute(u"font", u"face", value.c_str());
    ApplyStyle();
    return 0;
}

int ZUNMessageSprite::SetBold(bool on) {
    SetStyleAttribute(u"font", u"bold", on ? u"true" : u"false");
    ApplyStyle();
    return 0;
}

int ZUNMessageSprite::SetItalic(bool on) {
    SetStyleAttribute(u"font", u"italic", on ? u"true" : u"false");
    ApplyStyle();
    return 0;
}

int ZUNMessageSprite::SetSize(std::int32_t size, bool relative) {
    std::int32_t value = size;
    // Relative sizes add to the current style, so they accumulate: 16 with +4 gives 20, and the
    // same call again gives 24. The -1 that restores the base size counts only when not relative;
    // otherwise it shrinks the size by one.
    if (relative)
        value = StyleInteger(&currentStyle_, u"font", u"size", kDefaultSize) + size;
    else if (size == -1)
        value = StyleInteger(BaseStyle(), u"font", u"size", kDefaultSize);
    currentStyle_.SetPathInteger(u"font", u"size", value);
    ApplyStyle();
    return 0;
}

int ZUNMessageSprite::SetColors(std::uint32_t text, bool hasText, std::uint32_t shadow,
                                bool hasShadow) {
    // The shadow colour is used only together with a text colour. Without a text colour the call
    // is a reset, whatever hasShadow says.
    if (hasText) {
        SetStyleAttribute(u"text", u"color", ColourText(text).c_str());
        if (hasShadow)
            SetStyleAttribute(u"shadow", u"color", ColourText(shadow).c_str());
    } else if (EDescription* base = BaseStyle()) {
        // Resets whole elements, not just their colours, so a transparency set by SetShadowAlpha
        // is replaced too. An element the base style lacks disappears from the current style. With
        // no base style, nothing is changed.
        for (const char16_t* tag : {u"text", u"shadow"}) {
            const int own = currentStyle_.FindContentIndex(0, tag);
            // The old element goes first, so that lookups by tag find the fresh copy and not the
            // one being replaced.
            if (own >= 0)
                currentStyle_.DeleteContentAt(unsigned(own));
            if (EDescription* element = base->GetContentWith(0, tag))
                currentStyle_.AddContent(new EDescription(*element));
        }
    }
    ApplyStyle();
    return 0;
}

int ZUNMessageSprite::SetShadowAlpha(std::int32_t transparency) {
    currentStyle_.SetPathInteger(u"shadow", u"transparency", transparency);
    ApplyStyle();
    return 0;
}

int ZUNMessageSprite::SetLineHeight(std::int32_t height, bool relative) {
    const std::int32_t base =
        StyleInteger(BaseStyle(), u"arrange", u"line_height", kDefaultLineHeight);
    std::int32_t value = height;
    // Unlike SetSize, this is relative to the base style, so repeated calls do not accumulate:
    // with a base of 20, +4 gives 24 each time. Adding as unsigned lets extreme values wrap
    // instead of overflowing a signed integer.
    if (relative)
        value = std::int32_t(std::uint32_t(base) + std::uint32_t(height));
    else if (height == -1)
        value = base;
    currentStyle_.SetPathInteger(u"arrange", u"line_height", value);
    ApplyStyle();
    return 0;
}

int ZUNMessageSprite::SetBordering(bool on) {
    // Bordering is kept outside the style, so the fonts need no rebuilding and applying another
    // style leaves it as it is.
    bordering_ = on;
    return 0;
}

int ZUNMessageSprite::SetSpeed(std::int32_t baseInterval, std::int32_t defaultDuration,
                               std::int32_t speed) {
    baseInterval_ = baseInterval;
    speed_ = speed;
    defaultDuration_ = defaultDuration;
    // Speed is in 256ths: an interval of 50 at speed 128 gives 25, and 256 leaves it unchanged.
    // The 64-bit product avoids overflow before the division. The duration is not scaled.
    interval_ = std::int32_t(std::int64_t(baseInterval) * speed / 256);
    duration_ = defaultDuration;
    return 0;
}

int ZUNMessageSprite::SetEffect(double xOffset, double yOffset, double xScale, double yScale,
                                double angle) {
    effect_[0] = xOffset;
    effect_[1] = yOffset;
    effect_[2] = xScale;
    effect_[3] = yScale;
    effect_[4] = angle;
    return 0;
}

// Every style change ends here, because the record, both fonts and the font image are derived from
// currentStyle_ and would otherwise go on showing the old attributes.
void ZUNMessageSprite::ApplyStyle() {
    EFormResourceManager::LoadTextStyle(&textStyle_, &currentStyle_);
    mainFont_.SetLogFont(textStyle_.Font);
    mainFont_.CreateFont();
    // Fetched after CreateFont, so that the layout uses the font just made and not the previous
    // one.
    fontImage_.Font = mainFont_.GetFont();
    fontImage_.Vertical = textStyle_.Alignment == TextAlignTop;
    fontImage_.LineHeight = textStyle_.LineHeight;
    fontImage_.Indent = textStyle_.Indent;
    LOGFONTA ruby = textStyle_.Font;
    // Ruby is two fifths of the main height, truncated towards zero: -20 gives -8 and 16 gives 6.
    // The sign is kept, which matters to GDI. Width 0 lets GDI pick the width that fits the new
    // height.
    ruby.lfHeight = textStyle_.Font.lfHeight * 2 / 5;
    ruby.lfWidth = 0;
    rubyFont_.SetLogFont(ruby);
    rubyFont_.CreateFont();
    // Runs last because it reads the weight and face from mainFont_.
    UpdateSyntheticBold();
}

void ZUNMessageSprite::UpdateSyntheticBold() {
    syntheticBold_ = false;
    // The installed fonts are searched only for weights above 400. A weight of 700 gives synthetic
    // bold when the face has no bold of its own, and plain drawing with the real bold face when it
    // has one.
    if (mainFont_.GetFontWeight() > kNormalWeight)
        syntheticBold_ = !HasOwnBoldFace(mainFont_.GetLogFont());
}
