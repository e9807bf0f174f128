// The skinned button: push, check, radio, or an image button without a caption. Its look
// is seven state images, each a skin image with the caption drawn in that state's text
// style. It follows the mouse, the focus and the space key, repeats a held push button,
// keeps radio groups exclusive, notifies its parent of clicks and can mirror its status
// onto another sprite of the page.
#pragma once

#include "image/DAVImage.h"
#include "runtime/EWideString.h"
#include "sprite/ESkinStyle.h"
#include "sprite/EStaticTextSprite.h"

#include <cstdint>

// Button types beyond those of the skin reader.
constexpr std::int32_t ButtonTypeImageStates = 1; // an image per state, no caption

constexpr std::int32_t ButtonClickCode = 0;
constexpr std::int32_t ButtonDefaultRightClickParameter = 2;
constexpr std::int32_t ButtonDefaultNotificationParameter = 1;
constexpr std::int32_t ButtonNoRepeat = -1;

inline constexpr const char* ButtonNoImageBuffer = "画像バッファの生成に失敗しました。";

class EButtonSprite : public EStaticTextSprite {
    QOR_DECLARE_CLASS(EButtonSprite, EStaticTextSprite)

public:
    EButtonSprite();
    ~EButtonSprite() override = default;

    bool Enable(bool enable) override;
    EWideString GetSpriteText() override { return caption_; }
    void SetSpriteText(const char16_t* text) override { UpdateButtonText(text); }
    void SetSpriteFontFace(const char16_t* face) override;
    bool IsHitSprite(std::int32_t x, std::int32_t y) override;
    bool OnMouseMove(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnMouseLeave(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnSetCursor(std::int32_t x, std::int32_t y) override;
    bool OnLButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnLButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnRButtonDown(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnRButtonUp(std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    bool OnTimer(std::uint32_t id) override;
    bool OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    QORRESULT LoadCommandElement(EDescription* element, std::intptr_t parameter) override;
    void OnSetFocus() override;
    void OnKillFocus() override;

    // 0, or a message when a state image cannot be made.
    QORRESULT CreateButtonImages(const EButtonStyle& style);
    // 0, or 1 for a captioned type.
    QORRESULT SetButtonImages(const EButtonStyle& style);
    // 0, or 1 for image buttons (they keep their caption).
    QORRESULT UpdateButtonText(const char16_t* text);
    void SetButtonStatus(std::int32_t status);
    bool IsChecked() const;
    void Check(bool check);
    void SetFocusSound(const char16_t* name) { focusSound_ = name; }
    void SetPushedSound(const char16_t* name) { pushedSound_ = name; }
    void SetStatusNotification(bool on, std::int32_t parameter);
    void SetRightClick(bool on, std::int32_t parameter);
    void SetPushRepeat(std::int32_t firstDelay, std::int32_t interval);
    void LoadStatusReflection(EDescription* element);

    std::int32_t GetButtonType() const { return type_; }
    std::int32_t GetLogicalStatus() const { return logicalStatus_; }
    std::int32_t GetShownStatus() const { return shownStatus_; }
    DAVImageInfo* GetStateImage(int status) const { return shown_[status]; }

private:
    bool IsToggle() const { return type_ == ButtonTypeCheck || type_ == ButtonTypeRadio; }
    bool IsImageButton() const {
        return type_ == ButtonTypeImage || type_ == ButtonTypeImageStates;
    }
    // Draws the source copy and the state's caption into state image i.
    void DrawState(int status, const char16_t* text);
    bool BuildState(const EButtonStyle& style, int status);
    void ClearRadioGroup();
    void ReflectStatus(std::int32_t status);
    bool Press();
    bool Release(std::int32_t parameter);
    void FocusSelf();
    void Notify(std::int32_t code, std::int32_t parameter);
    bool OnKeyDown(WPARAM key);
    bool OnKeyUp();

    DAVImageInfo* shown_[ButtonStateCount] = {};
    DAVImageInfo* mask_ = nullptr;
    std::int32_t type_ = ButtonTypeImage;
    std::uint32_t styleFlags_ = 0;
    std::int32_t logicalStatus_ = ButtonStateNormal;
    std::int32_t shownStatus_ = ButtonStateNormal;
    bool focusLook_ = false;
    bool checked_ = false;
    DAVImage states_[ButtonStateCount];
    DAVImage sources_[ButtonStateCount];
    DAVImage maskCopy_;
    ETextStyle stateText_[ButtonStateCount] = {};
    EWideString caption_;
    EWideString cursor_;
    EWideString focusSound_;
    EWideString pushedSound_;
    bool notifyStatus_ = false;
    std::int32_t notifyParameter_ = 0;
    EWideString reflectionTarget_;
    EWideString reflectionImages_[ButtonStateCount];
    bool rightClick_ = false;
    std::int32_t rightClickParameter_ = 0;
    std::uint32_t repeatDeadline_ = 0;
    std::int32_t firstDelay_ = ButtonNoRepeat;
    std::int32_t repeatInterval_ = 0;
};
