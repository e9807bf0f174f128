/*
 * Finds scroll bars by walking up from a control and looking at the direct children of each level,
 * then links again those whose values are out of date.
 */
#include "sprite/EScrollBarLinks.h"

#include "sprite/EScrollBarSprite.h"

namespace {

EScrollBarSprite* AsScrollBar(ESprite* sprite) {
    return sprite ? static_cast<EScrollBarSprite*>(sprite->DynamicCast("EScrollBarSprite"))
                  : nullptr;
}

// The bar answers its vertical getters with the same values in either direction, so only the
// target has to be asked by orientation.
bool ShowsItsTarget(EScrollBarSprite& bar, ESpriteInterface& target) {
    const bool horizontal = bar.IsHorizontal();
    const std::int32_t range =
        horizontal ? target.GetHorzScrollRange() : target.GetVertScrollRange();
    const std::int32_t position =
        horizontal ? target.GetHorzScrollPos() : target.GetVertScrollPos();
    return bar.GetVertScrollRange() == range && bar.GetVertScrollPos() == position;
}

} // namespace

void RelinkScrollBarsOf(ESpriteInterface* control, ESpriteInterface* holder) {
    if (!control)
        return;
    for (ESpriteInterface* level = control->GetParentInterface(); level;
         level = level->GetParentInterface()) {
        for (unsigned i = 0; i < level->GetSpriteCount(); ++i) {
            EScrollBarSprite* bar = AsScrollBar(level->GetSpriteAt(i));
            ESpriteInterface* target = bar ? bar->GetLinkTarget() : nullptr;
            // The null test comes first: with no holder given, an unlinked bar would otherwise
            // match it.
            if (!target || (target != control && target != holder) || ShowsItsTarget(*bar, *target))
                continue;
            bar->LinkTarget(nullptr);
            bar->LinkTarget(target);
        }
    }
}
