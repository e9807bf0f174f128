// The skinned combo box: a text edit with an optional drop button and an optional list part
// (a list view with a frame behind it and a scroll bar beside it). A click on a line copies
// its first column's text into the edit. The parts are ordinary children; the combo decides
// when the list part shows and turns the parts' notifications into its own.
#pragma once

#include "sprite/ESkinStyle.h"
#include "sprite/ESpriteInterface.h"

#include <cstdint>

class EButtonSprite;
class EListViewSprite;
class EScrollBarSprite;
class EStaticFrameSprite;
class ETextEditSprite;

// Notification codes.
constexpr std::int32_t ComboNotifyChanged = 0;
constexpr std::int32_t ComboNotifyFocusLost = 1;

// Priorities of the parts: the frame lies behind the list.
constexpr std::int32_t ComboPartPriority = 0;
constexpr std::int32_t ComboFramePriority = 1;

class EComboListSprite : public ESpriteInterface {
    QOR_DECLARE_CLASS(EComboListSprite, ESpriteInterface)

public:
    EComboListSprite();
    ~EComboListSprite() override = default;

    EWideString GetSpriteText() override;
    void SetSpriteText(const char16_t* text) override;
    void SetSpriteFontFace(const char16_t* face) override;
    bool OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    QORRESULT NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                            std::int32_t parameter) override;
    void OnKillFocus() override;
    // A bar linked to the combo scrolls its list.
    std::int32_t GetVertScrollPos() override;
    void SetVertScrollPos(std::int32_t position) override;
    std::int32_t GetVertScrollRange() override;
    std::int32_t GetHorzScrollPos() override;
    void SetHorzScrollPos(std::int32_t position) override;
    std::int32_t GetHorzScrollRange() override;

    // 0, or 1 when there is no edit part or the combo or a part cannot be built (the parts
    // built so far stay children until the combo goes).
    QORRESULT CreateComboList(const EComboListStyle& style);
    void ShowList(bool show);

    bool IsListShown() const { return listShown_; }
    const EComboListStyle& GetComboStyle() const { return style_; }
    ETextEditSprite* GetEdit() const { return edit_; }
    EButtonSprite* GetDropButton() const { return button_; }
    EStaticFrameSprite* GetListFrame() const { return frame_; }
    EListViewSprite* GetListView() const { return list_; }
    EScrollBarSprite* GetListScroll() const { return scroll_; }

private:
    QORRESULT BuildHeader();
    QORRESULT BuildListParts(std::int32_t header);
    void OnListClick(std::int32_t index);

    EComboListStyle style_{};
    ETextEditSprite* edit_ = nullptr;
    EButtonSprite* button_ = nullptr;
    EStaticFrameSprite* frame_ = nullptr;
    EListViewSprite* list_ = nullptr;
    EScrollBarSprite* scroll_ = nullptr;
    bool listShown_ = false;
};
