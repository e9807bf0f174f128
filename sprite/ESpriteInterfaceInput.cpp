// The interface's input: each event is mapped into this image and goes to the capture
// holder or the child under the point; keys go to the focused child; hit tests look at
// the interface's own pixels and then at its children; the command element's settings.
#include "runtime/EDescription.h"
#include "sprite/ESpriteInterface.h"

namespace {

// The pixel is unsigned, so shifting by 24 leaves just its top byte: 0x7FFFFFFF gives 0x7F and
// misses, 0x80000000 gives 0x80 and hits.
constexpr std::uint32_t kAlphaShift = 24;
// Alpha bytes from here up hit.
constexpr std::uint32_t kHitAlpha = 0x80;

const char16_t kTrue[] = u"true";
const char16_t kFalse[] = u"false";

struct CommandFlag {
    const char16_t* attribute;
    std::uint32_t flag;
};
// The flags LoadCommandElement may change; bits not listed here, such as SpriteTabStop, keep their
// value when a form is read.
constexpr CommandFlag kBasicFlags[] = {{u"hit_transparency", SpriteHitTransparent},
                                       {u"modal_first", SpriteModalFirst},
                                       {u"modal_end", SpriteModalEnd}};

// Tags match whatever their case, unlike the switch values below; an element with an empty tag
// matches nothing.
bool IsTag(const EDescription* element, const char16_t* tag) {
    return element->GetTag().GetLength() != 0 &&
           WideStringCompareNoCase(element->GetTag().GetBuffer(), tag) == 0;
}

// Only the exact text "true" turns a setting on.
bool ReadSwitch(EDescription* element, const char16_t* attribute, bool current) {
    // The current setting goes in as the fallback text, so a missing attribute leaves it as it
    // was, while a value such as "1" turns it off.
    return element->GetAttrString(attribute, current ? kTrue : kFalse).Compare(kTrue) == 0;
}

} // namespace

// --- Hit tests ---

ESpriteInterface* ESpriteInterface::GetSpriteAtPoint(std::int32_t x, std::int32_t y,
                                                     ESpriteInterface* after, bool enabledOnly) {
    unsigned start = 0;
    // Resuming behind a child lets a caller walk through overlapping hits: with `after` at index 2
    // the search starts at 3. A sprite that is not a child ends the search at once.
    if (after) {
        const std::int32_t index = FindSprite(after);
        if (index < 0)
            return nullptr;
        start = static_cast<unsigned>(index) + 1;
    }
    // Children lie in ascending priority, so the lowest priority counts as the front and the first
    // hit wins. Sprites that are not interfaces cast to null and are passed over.
    for (unsigned i = start; i < GetSpriteCount(); ++i) {
        ESpriteInterface* child = DynamicCastToESpriteInterface(GetSpriteAt(i));
        if (child && child->IsVisible() && (!enabledOnly || child->IsEnabled()) &&
            child->IsHitSprite(x, y))
            return child;
    }
    return nullptr;
}

// Whether the image pixel under the point covers it; the point lies inside the image.
bool ESpriteInterface::HitsOwnPixel(POINT point) {
    // There must be an image, which IsHitSprite checks before calling. Alpha is tested before the
    // key colour, so a format with both flags is judged by alpha alone; a format with neither is
    // solid everywhere.
    const DAVImageInfo* image = GetImageInfo();
    const std::uint32_t pixel = GetImagePixel(image, point.x, point.y);
    if (image->Format & ImageFlagAlpha)
        return (pixel >> kAlphaShift) >= kHitAlpha;
    if (image->Format & ImageFlagKeyColor)
        return pixel != image->KeyColor;
    return true;
}

// This and GetSpriteAtPoint call each other down the tree. The transparency flag is tested first,
// so it hides the whole subtree from hit tests, children included. Disabled children still count
// as hits in the search at the end.
bool ESpriteInterface::IsHitSprite(std::int32_t x, std::int32_t y) {
    if (flags_ & SpriteHitTransparent)
        return false;
    const POINT point = PointToImage(x, y);
    if (const DAVImageInfo* image = GetImageInfo()) {
        // The image bounds clip the children too: with a width of 100, x may run from 0 to 99, and
        // a child reaching past that cannot be hit there.
        if (point.x < 0 || point.y < 0 || point.x >= image->Width || point.y >= image->Height)
            return false;
        if (HitsOwnPixel(point))
            return true;
    }
    // Through a transparent pixel, or without an image, only the children can be hit.
    return GetSpriteAtPoint(point.x, point.y, nullptr, false) != nullptr;
}

// The point is rewritten level by level in place, so it is changed even when the answer is
// SpriteNoAncestor; a caller that needs the original must keep a copy.
QORRESULT ESpriteInterface::SpriteToWindowPoint(POINT* point) {
    *point = TransformSpritePoint(point->x, point->y, GetDrawRecord());
    for (ESpriteInterface* ancestor = GetParentInterface(); ancestor;
         ancestor = ancestor->GetParentInterface()) {
        // Tested before the ancestor's own transform is applied: the result must stay in the
        // window interface's image and not move on to wherever that image is placed.
        if (ancestor->IsKindOf("EWindowInterface"))
            return QOR_SUCCESS;
        *point = TransformSpritePoint(point->x, point->y, ancestor->GetDrawRecord());
    }
    return SpriteNoAncestor;
}

// --- Mouse routing ---

ESpriteInterface* ESpriteInterface::TargetAt(POINT point, bool enabledOnly) {
    // A capture holder is returned without any test of the point, its visibility or enabledOnly,
    // so a drag goes on outside its bounds.
    return capture_ ? capture_ : GetSpriteAtPoint(point.x, point.y, nullptr, enabledOnly);
}

// The event is a pointer to a virtual method, so the call through it reaches the target's
// override. The point passed on is in this image, which is the parent space the child expects;
// each level repeats the mapping until a control handles the click.
bool ESpriteInterface::RouteClick(MouseEvent event, std::uint32_t keys, std::int32_t x,
                                  std::int32_t y, bool press) {
    if (!inputEnabled_)
        return false;
    const POINT point = PointToImage(x, y);
    ESpriteInterface* target = TargetAt(point, true);
    if (!target)
        return false;
    // The handler must run before the focus test, because a child takes the focus inside it.
    // Afterwards the target is only compared, never called again.
    const bool handled = (target->*event)(keys, point.x, point.y);
    // A press elsewhere takes the focus from the whole chain; the pressed child keeps it
    // only when it took it itself.
    if (press && focus_ && focus_ != target)
        SetFocus(nullptr);
    return handled;
}

bool ESpriteInterface::OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return RouteClick(&ESpriteInterface::OnLButtonDown, keys, x, y, true);
}

bool ESpriteInterface::OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return RouteClick(&ESpriteInterface::OnLButtonUp, keys, x, y, false);
}

// A double click is not counted as a press, so it leaves the focus where the preceding button-down
// put it.
bool ESpriteInterface::OnLButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return RouteClick(&ESpriteInterface::OnLButtonDblClk, keys, x, y, false);
}

bool ESpriteInterface::OnRButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return RouteClick(&ESpriteInterface::OnRButtonDown, keys, x, y, true);
}

bool ESpriteInterface::OnRButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return RouteClick(&ESpriteInterface::OnRButtonUp, keys, x, y, false);
}

bool ESpriteInterface::OnRButtonDblClk(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    return RouteClick(&ESpriteInterface::OnRButtonDblClk, keys, x, y, false);
}

bool ESpriteInterface::OnSetCursor(std::int32_t x, std::int32_t y) {
    if (!inputEnabled_)
        return false;
    const POINT point = PointToImage(x, y);
    // Disabled children are skipped here, so an enabled one lying behind can supply the cursor.
    ESpriteInterface* target = TargetAt(point, true);
    return target && target->OnSetCursor(point.x, point.y);
}

// Disabled children are hovered too: they may show that they are disabled.
bool ESpriteInterface::OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    if (!inputEnabled_)
        return false;
    const POINT point = PointToImage(x, y);
    ESpriteInterface* target = TargetAt(point, false);
    // The new hover child is stored before the old one is told, so code run from its OnMouseLeave
    // already sees the current state. Moving off all children stores null, and the old child still
    // gets its leave.
    if (target != hover_) {
        ESpriteInterface* left = hover_;
        hover_ = target;
        if (left)
            left->OnMouseLeave(keys, point.x, point.y);
    }
    return target && target->OnMouseMove(keys, point.x, point.y);
}

// There is no test of inputEnabled_: an interface disabled while hovered must still let its chain
// know that the mouse has gone. Clearing hover_ first means that a second call finds nothing and
// answers false.
bool ESpriteInterface::OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y) {
    ESpriteInterface* left = hover_;
    if (!left)
        return false;
    hover_ = nullptr;
    const POINT point = PointToImage(x, y);
    return left->OnMouseLeave(keys, point.x, point.y);
}

bool ESpriteInterface::OnMouseWheel(std::uint32_t keys, std::int32_t delta, std::int32_t x,
                                    std::int32_t y) {
    if (!inputEnabled_ || !wheelInput_)
        return false;
    const POINT point = PointToImage(x, y);
    ESpriteInterface* target = TargetAt(point, false);
    // The search took disabled children in, so one under the pointer stops the wheel here instead
    // of letting it reach a sibling behind, as a click would.
    if (!target || !target->IsEnabled() || !target->wheelInput_)
        return false;
    return target->OnMouseWheel(keys, delta, point.x, point.y);
}

// --- Keys, timers and settings ---

bool ESpriteInterface::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ESpriteInterface* target = focus_;
    if (!target || !target->IsEnabled())
        return false;
    // Character messages such as WM_CHAR, 0x0102, fall in this range and need key input on at both
    // this level and the child. Messages outside it go to the focused child whatever those
    // settings are.
    const bool key = message >= SpriteKeyMessageFirst && message <= SpriteKeyMessageLast;
    if (key && (!keyInput_ || !target->keyInput_))
        return false;
    return target->OnWindowMessage(window, message, wParam, lParam);
}

bool ESpriteInterface::OnTimer(std::uint32_t id) {
    if (id != SpriteTimerId || !(flags_ & SpriteTakesTimer))
        return false;
    // The count is read anew on each pass because a handler may add or remove children. A child
    // without the timer flag is skipped along with everything below it. The answer stays false, so
    // a caller cannot tell whether a child used the tick.
    for (unsigned i = 0; i < GetSpriteCount(); ++i) {
        ESpriteInterface* child = DynamicCastToESpriteInterface(GetSpriteAt(i));
        if (child && (child->flags_ & SpriteTakesTimer))
            child->OnTimer(SpriteTimerId);
    }
    return false;
}

QORRESULT ESpriteInterface::LoadCommandElement(EDescription* element, std::intptr_t) {
    if (!element)
        return QOR_SUCCESS;
    for (unsigned i = 0; i < element->GetContentCount(); ++i) {
        EDescription* setting = element->GetContentAt(i);
        if (IsTag(setting, u"basic_flag")) {
            // Here a missing attribute clears its flag, since the fallback is false: flags 0x0E
            // with only modal_first="true" become 0x16. The result is gathered in a local so that
            // an override of SetSpriteFlags sees one change, not three.
            std::uint32_t flags = flags_;
            for (const CommandFlag& basic : kBasicFlags)
                flags = ReadSwitch(setting, basic.attribute, false) ? flags | basic.flag
                                                                    : flags & ~basic.flag;
            SetSpriteFlags(flags);
        } else if (IsTag(setting, u"input")) {
            // Unlike the flags above, a missing attribute keeps the present setting.
            keyInput_ = ReadSwitch(setting, u"key", keyInput_);
            wheelInput_ = ReadSwitch(setting, u"wheel", wheelInput_);
        }
    }
    return QOR_SUCCESS;
}
