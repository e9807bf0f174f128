// The script class "MessageSprite": a script Sprite that shows marked-up text character by
// character, as a dialogue window does. The font image lays the text out inside the message
// area; every character (or inline image, or ruby group) becomes a small sprite of its own in
// the message sprite's tree, which fades and moves into place on the window's timer. Styles
// come from a skin's text styles and can be changed piecewise by markup and setters.
//
// The script thread lays text out and adds sprites under the first window's lock; the window
// thread animates them in AdvanceTime under its host's lock, which is that same lock.
#pragma once

#include "runtime/EDescription.h"
#include "runtime/QOREventObject.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/values/ZUNReference.h"
#include "sprite/EFontObject.h"
#include "sprite/ERealFontImage.h"
#include "sprite/ETextStyle.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class EFormResourceManager;
struct PainterContext;

// The message sprite's own members follow the Resource's and the Sprite's.
constexpr unsigned ZUN_MESSAGE_SPRITE_MEMBER_COUNT = 16;
// The area's bottom when the text may run below the image (it scrolls instead).
constexpr std::int32_t ZUN_MESSAGE_OPEN_BOTTOM = 32767;

class ZUNMessageSprite : public ZUNSprite {
public:
    // One character, inline image or ruby group of the message.
    class EMsgImageSprite : public EImageSprite {
        QOR_DECLARE_CLASS(EMsgImageSprite, EImageSprite)

    public:
        std::int32_t startTime = 0; // ms, against the output's elapsed time
        std::int32_t duration = 0;  // ms it takes to appear
        POINT target{0, 0};         // the image's centre at rest, before scrolling
    };

    ZUNMessageSprite();
    ~ZUNMessageSprite() override;

    QOR_DECLARE_CLASS(ZUNMessageSprite, ZUNSprite)

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"MessageSprite"; }
    ZUNObject* CastToType(const char16_t* typeName) override;
    // A message sprite with an image made like this one's and the same drawing parameters;
    // no text.
    ZUNObject* Duplicate() override;
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    // The accumulated text in UTF-8.
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // ---- the Resource's, the sprite's and the image's operations ----
    int ReleaseResource() override;
    std::int32_t AdvanceTime(std::uint32_t milliseconds) override;
    // The message's sprites are deleted: nothing else owns them.
    void DetachAllSprite() override;
    void DeleteAllSprite() override;
    void SetSpriteFontFace(const char16_t* face) override;
    QORRESULT DeleteImage() override;

    // ---- the message ----
    // area null: (0, 0, width - 1, open); with clip the area keeps its bottom. 0, or 1 when
    // the image cannot be made (the output cleared).
    virtual int CreateMessageArea(std::int32_t width, std::int32_t height, const RECT* area,
                                  bool clip);
    // The code units consumed: less than the text's length when the area filled up.
    virtual int ParseMessageText(std::u16string_view text);
    // Every pending sprite at rest at once.
    virtual int FinishOutput();
    virtual int ClearOutput();

    // ---- styles (0, or 1 when the style is not found) ----
    int AttachStyle(EFormResourceManager* manager, const char16_t* name);
    // null: the attached style's name. The markup's and setters' changes are dropped.
    int ApplyNamedStyle(const char16_t* name);
    // null: the base style's face.
    int SetFace(const char16_t* face);
    int SetBold(bool on);
    int SetItalic(bool on);
    int SetSize(std::int32_t size, bool relative);
    int SetColors(std::uint32_t text, bool hasText, std::uint32_t shadow, bool hasShadow);
    int SetShadowAlpha(std::int32_t transparency);
    int SetLineHeight(std::int32_t height, bool relative);
    int SetBordering(bool on);
    int SetSpeed(std::int32_t baseInterval, std::int32_t defaultDuration, std::int32_t speed);
    int SetEffect(double xOffset, double yOffset, double xScale, double yScale, double angle);

    // ---- what the members read ----
    bool IsOutputPending() const { return !outputComplete_.load(); }
    unsigned GetCharacterCount() const { return unsigned(outputList_.size()); }
    POINT GetPen() const { return fontImage_.Pen; }
    void MovePen(std::int32_t x, std::int32_t y) { fontImage_.Pen = POINT{x, y}; }
    const RECT& GetArea() const { return fontImage_.Area; }
    EMsgImageSprite* GetOutputSprite(unsigned index) const {
        return index < outputList_.size() ? outputList_[index] : nullptr;
    }
    const ETextStyle& GetTextStyle() const { return textStyle_; }
    bool IsSyntheticBold() const { return syntheticBold_; }
    const std::u16string& GetAccumulatedText() const { return accumulatedText_; }
    std::int32_t GetScroll() const { return scroll_; }
    const EDescription& GetCurrentStyle() const { return currentStyle_; }
    // The image size the message was made (or loaded) with.
    SIZE GetMessageSize() const { return SIZE{areaWidth_, areaHeight_}; }

    ZUNReference messageManagerRef;

private:
    // The glyph's offsets inside its sprite.
    struct GlyphFrame {
        std::int32_t width, height;
        POINT origin;
        bool border;
    };

    void ApplyStyle();
    void UpdateSyntheticBold();
    // The form manager's style of the attached name, or null.
    EDescription* BaseStyle() const;
    // Replaces the current style by a copy of the element with its tag emptied.
    void TakeStyle(const EDescription& style);
    void SetStyleAttribute(const char16_t* element, const char16_t* name, const char16_t* value);

    // ---- layout ----
    int OutputText(std::u16string_view text);
    int OutputWord(std::u16string_view word);
    // 0, or 1 when there is no room for the group.
    int OutputRuby(std::u16string_view base, std::u16string_view ruby);
    // 0, or 1 when there is no room (nothing placed; the sprite stays the caller's).
    int PlaceSprite(EMsgImageSprite* sprite, std::int32_t characters, bool offsets,
                    std::int32_t xOffset, std::int32_t yOffset, std::int32_t advance);
    EMsgImageSprite* MakeGlyphSprite(EImageSprite* glyph);
    GlyphFrame FrameOf(const DAVImageInfo& glyph) const;
    void DrawBorder(DAVImageInfo* image, std::uint32_t colour);
    PainterContext* Renderer();
    // The renderer drawing into the whole image; false when it cannot.
    bool AttachRenderer(DAVImageInfo* image);
    // One markup escape at `position` (just after the backslash); false stops the parse.
    bool ParseEscape(std::u16string_view text, std::size_t backslash, std::size_t& position);
    void ShowNewSprites(std::size_t from);

    // ---- paced appearance ----
    std::int32_t BottomLimit();
    void SetResting(EMsgImageSprite* sprite);
    // Every sprite moves up by `pixels`; those then wholly above the top go.
    void ScrollUp(std::int32_t pixels);
    void DeleteOutputSprites();
    void SetComplete(bool complete);

    EFormResourceManager* formManager_ = nullptr;
    std::u16string styleName_;
    EDescription currentStyle_;
    ETextStyle textStyle_{};
    EFontObject mainFont_;
    EFontObject rubyFont_;
    bool bordering_ = false;
    bool clip_ = false;
    std::int32_t baseInterval_ = 0;
    std::int32_t interval_ = 0;
    std::int32_t speed_ = 256;
    std::int32_t defaultDuration_ = 0;
    std::int32_t duration_ = 0;
    std::int32_t outputCursor_ = 0;
    ERealFontImage fontImage_;
    PainterContext* renderer_ = nullptr;
    std::vector<EMsgImageSprite*> outputList_;
    std::int32_t elapsed_ = 0;
    std::atomic<bool> outputComplete_{true};
    QOREventObject outputCompleteEvent_;
    std::size_t firstPending_ = 0;
    std::int32_t scroll_ = 0;
    double effect_[5] = {0, 0, 1.0, 1.0, 0};
    std::u16string accumulatedText_;
    bool syntheticBold_ = false;
    // The image size the record restores the area with.
    std::int32_t areaWidth_ = 0;
    std::int32_t areaHeight_ = 0;
};
