// Building list views and combo lists of a page: the declared style read into a record,
// the size taken from the element.
#include "sprite/EComboListSprite.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/EListViewSprite.h"

namespace {

constexpr std::int32_t kDefaultListSize = 16;

template <class Style> void TakeElementSize(Style* style, EDescription* element) {
    style->Width = element->GetAttrInteger(u"width", kDefaultListSize);
    style->Height = element->GetAttrInteger(u"height", kDefaultListSize);
}

} // namespace

EListViewSprite* EFormResourceManager::CreateListView(ESpriteInterface*, EDescription* element) {
    EDescription* declared = FindControlStyle(element, "list_view");
    if (!declared)
        return nullptr;
    EListViewStyle style{};
    if (LoadListViewStyle(&style, declared) != QOR_SUCCESS)
        return nullptr;
    TakeElementSize(&style, element);
    auto* control = new EListViewSprite;
    if (control->CreateListView(style) != QOR_SUCCESS) {
        delete control;
        return nullptr;
    }
    return control;
}

EComboListSprite* EFormResourceManager::CreateComboList(ESpriteInterface*, EDescription* element) {
    EDescription* declared = FindControlStyle(element, "combo_list");
    if (!declared)
        return nullptr;
    // The parts' image views live until the combo has copied what it shows.
    EImageViewArea views;
    EComboListStyle style{};
    if (LoadComboListStyle(&style, declared, views) != QOR_SUCCESS)
        return nullptr;
    TakeElementSize(&style, element);
    auto* control = new EComboListSprite;
    if (control->CreateComboList(style) != QOR_SUCCESS) {
        delete control;
        return nullptr;
    }
    return control;
}
