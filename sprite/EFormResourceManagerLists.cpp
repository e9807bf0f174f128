// Building list views and combo lists of a page: the declared style read into a record,
// the size taken from the element.
#include "sprite/EComboListSprite.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/EListViewSprite.h"

namespace {

// Both list controls follow one path through BuildControl: the declared style fills a record, the
// element's width and height are written into it, and the control is created from the result or
// dropped when creation fails.
constexpr std::int32_t kDefaultListSize = 16;

template <class Style> void TakeElementSize(Style* style, EDescription* element) {
    // Runs after the style was loaded, so the element's size replaces any size in the record; a
    // missing attribute gives 16, not the style's value.
    style->Width = element->GetAttrInteger(u"width", kDefaultListSize);
    style->Height = element->GetAttrInteger(u"height", kDefaultListSize);
}

} // namespace

EListViewSprite* EFormResourceManager::CreateListView(ESpriteInterface*, EDescription* element) {
    // The view area goes unused because LoadListViewStyle takes none, unlike the combo list's
    // reader.
    const auto load = [this](EListViewStyle* style, EDescription* declared, EImageViewArea&) {
        return LoadListViewStyle(style, declared);
    };
    const auto build = [element](EListViewSprite& control, EListViewStyle& style) {
        TakeElementSize(&style, element);
        return control.CreateListView(style);
    };
    return BuildControl<EListViewSprite, EListViewStyle>(element, "list_view", load, build)
        .release();
}

EComboListSprite* EFormResourceManager::CreateComboList(ESpriteInterface*, EDescription* element) {
    const auto load = [this](EComboListStyle* style, EDescription* declared,
                             EImageViewArea& views) {
        return LoadComboListStyle(style, declared, views);
    };
    const auto build = [element](EComboListSprite& control, EComboListStyle& style) {
        TakeElementSize(&style, element);
        return control.CreateComboList(style);
    };
    return BuildControl<EComboListSprite, EComboListStyle>(element, "combo_list", load, build)
        .release();
}
