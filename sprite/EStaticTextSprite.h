// A text rendered once into a full-text image; the control shows a vertical band of it
// that scrolls row by row through the vertical scroll slots. Buttons derive from it.
#pragma once

#include "image/DAVImage.h"
#include "runtime/EWideString.h"
#include "sprite/ESpriteInterface.h"
#include "sprite/ETextStyle.h"

#include <cstdint>

// The format of the full-text image: 32-bit colour with alpha.
constexpr std::uint32_t StaticTextImageFormat = 0x4000001;

// The answers of CreateTextImage and SetText besides 0.
constexpr QORRESULT StaticTextLayoutFailed = 1;
inline constexpr const char* StaticTextNoImageBuffer = "画像バッファの作成に失敗しました。";
inline constexpr const char* StaticTextNotCreated = "静テキストオブジェクトが作成されていません。";

class EStaticTextSprite : public ESpriteInterface {
    QOR_DECLARE_CLASS(EStaticTextSprite, ESpriteInterface)

public:
    EStaticTextSprite() = default;
    ~EStaticTextSprite() override = default;

    EWideString GetSpriteText() override { return text_; }
    void SetSpriteText(const char16_t* text) override { SetText(text); }
    void SetSpriteFontFace(const char16_t* face) override;
    bool IsHitSprite(std::int32_t, std::int32_t) override { return false; }
    QORRESULT LoadCommandElement(EDescription* element, std::intptr_t parameter) override;
    std::int32_t GetVertScrollPos() override { return scrollPos_; }
    void SetVertScrollPos(std::int32_t position) override;
    std::int32_t GetVertScrollRange() override { return scrollRange_; }

    // 0, StaticTextLayoutFailed or StaticTextNoImageBuffer.
    QORRESULT CreateTextImage(const ETextStyle& style, std::int32_t width, std::int32_t height);
    // Renders the stored style with the text at the stored size; StaticTextNotCreated
    // before the first CreateTextImage.
    QORRESULT SetText(const char16_t* text);

    const ETextStyle& GetTextStyle() const { return style_; }
    DAVImageInfo* GetFullTextImage() { return fullText_.GetImageInfo(); }

private:
    // Reads the style child of a command element into the stored style.
    void ReadStyleElement(EDescription* style);

    DAVImage fullText_;
    std::int32_t visibleWidth_ = 0;
    std::int32_t visibleHeight_ = 0;
    std::int32_t scrollRange_ = 0;
    std::int32_t scrollPos_ = 0;
    ETextStyle style_{};
    EWideString text_;
};
