// The style records of skins: what the style readers of the form resource manager fill
// from style elements and the control builders consume. Image fields point at image
// records of the skin's resources or at views of them, and are null when absent.
#pragma once

#include "image/DAVImageInfo.h"
#include "runtime/EPtrArray.h"
#include "sprite/ETextStyle.h"

#include <cstdint>

// The views of rectangles of resource images that style records point at. The area grows
// with every view; it must outlive the records until their control is built.
class EImageViewArea {
public:
    EImageViewArea() = default;
    ~EImageViewArea();
    EImageViewArea(const EImageViewArea&) = delete;
    EImageViewArea& operator=(const EImageViewArea&) = delete;

    // A cleared view kept until the area goes; null when memory runs out.
    DAVImageInfo* AddView();
    unsigned GetCount() const { return views_.GetCount(); }

private:
    EPtrArray views_;
};

// Button types.
constexpr std::int32_t ButtonTypeImage = 0; // no caption
constexpr std::int32_t ButtonTypePush = 2;
constexpr std::int32_t ButtonTypeCheck = 3;
constexpr std::int32_t ButtonTypeRadio = 4;
constexpr std::int32_t ButtonTypeAbsent = 5; // a scroll bar without that arrow

// Button states, in the order of the state images and text styles.
constexpr int ButtonStateNormal = 0;
constexpr int ButtonStateFocus = 1;
constexpr int ButtonStatePushed = 2;
constexpr int ButtonStatePushedFocus = 3;
constexpr int ButtonStateDisabled = 4;
constexpr int ButtonStatePushDisabled = 5;
constexpr int ButtonStateActivePushed = 6;
constexpr int ButtonStateCount = 7;
// The image after the states.
constexpr int ButtonMaskImage = ButtonStateCount;

// EButtonStyle flags bit: the mask marks the button's rectangle.
constexpr std::uint32_t ButtonStyleMaskRect = 0x1;

// Scroll bar states.
constexpr int ScrollStateNormal = 0;
constexpr int ScrollStateFocus = 1;
constexpr int ScrollStateTracking = 2;
constexpr int ScrollStateDisabled = 3;
constexpr int ScrollStateCount = 4;

// List view line states.
constexpr int ListStateNormal = 0;
constexpr int ListStateFocus = 1;
constexpr int ListStatePushed = 2;
constexpr int ListStatePushedFocus = 3;
constexpr int ListStateCount = 4;

// Combo list types and part bits.
constexpr std::int32_t ComboTypeComboList = 0;
constexpr std::int32_t ComboTypeDropDown = 1;
constexpr std::int32_t ComboTypeOther = 2;
constexpr std::uint32_t ComboPartEdit = 0x1;
constexpr std::uint32_t ComboPartDropButton = 0x2;
constexpr std::uint32_t ComboPartListFrame = 0x4;
constexpr std::uint32_t ComboPartListView = 0x8;
constexpr std::uint32_t ComboPartListScroll = 0x10;

// The nine parts of a frame.
constexpr int FrameUpperLeft = 0;
constexpr int FrameUpper = 1;
constexpr int FrameUpperRight = 2;
constexpr int FrameLeft = 3;
constexpr int FramePane = 4;
constexpr int FrameRight = 5;
constexpr int FrameUnderLeft = 6;
constexpr int FrameUnder = 7;
constexpr int FrameUnderRight = 8;
constexpr int FramePartCount = 9;

struct EFrameStyle {
    DAVImageInfo* Images[FramePartCount];
};

struct EProgressBarStyle {
    std::int32_t Horizontal;
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t BarX;
    std::int32_t BarY;
    DAVImageInfo* FrameLeft;
    DAVImageInfo* FrameRight;
    DAVImageInfo* FrameWay;
    DAVImageInfo* BarLeft;
    DAVImageInfo* BarRight;
    DAVImageInfo* BarWay;
};

struct EButtonStyle {
    std::int32_t Type;
    std::uint32_t Flags;
    DAVImageInfo* Images[ButtonStateCount + 1]; // the states, then the mask
    std::int32_t Width;
    std::int32_t Height;
    ETextStyle StateText[ButtonStateCount];
};

struct EScrollBarStyle {
    std::int32_t Horizontal;
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t UpButtonX;
    std::int32_t UpButtonY;
    EButtonStyle UpButton;
    std::int32_t DownButtonX;
    std::int32_t DownButtonY;
    EButtonStyle DownButton;
    std::int32_t ThumbX;
    std::int32_t ThumbY;
    RECT TrackMargins;
    std::int32_t TrackLength;
    DAVImageInfo* ColumnImages[ScrollStateCount];
    DAVImageInfo* BarImages[ScrollStateCount];
};

// Fits the style to a length along the bar: the down button at the far end and the track
// between the two buttons.
inline void FitScrollBarLength(EScrollBarStyle* style, std::int32_t length) {
    const bool horizontal = style->Horizontal != 0;
    const std::int32_t up = horizontal ? style->UpButton.Width : style->UpButton.Height;
    const std::int32_t down = horizontal ? style->DownButton.Width : style->DownButton.Height;
    (horizontal ? style->Width : style->Height) = length;
    (horizontal ? style->DownButtonX : style->DownButtonY) = length - down;
    style->TrackLength = length - up - down;
}

// Handed to ETextEditSprite::CreateEditControl with the control's own width and height.
struct EEditStyle {
    std::int32_t MultiLine; // 1 for "multiline"
    std::int32_t Width;
    std::int32_t Height;
    // Not owned; all three or the edit has no frame.
    DAVImageInfo* LeftImage;
    DAVImageInfo* RightImage;
    DAVImageInfo* TextWayImage;
    // The band of the text lines inside the control.
    std::int32_t TextTop;
    std::int32_t TextBottom;
    std::int32_t CaretWidth;    // 0: the width of the character at the caret
    std::int32_t CaretHeight;   // 0: the line's height
    std::int32_t CaretInterval; // blink period half, milliseconds
    LOGFONTA Font;
    std::uint32_t TextColour;
    std::uint32_t SelectionColour; // of selected text
    std::uint32_t CaretColour;     // also the selection band
};

struct EListViewItemStyle {
    ETextStyle Text;
    std::uint32_t BackColour;
};

struct EListViewStyle {
    std::int32_t MultipleSelection;
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t LineHeight;
    EListViewItemStyle Items[ListStateCount];
};

struct EComboListStyle {
    std::int32_t Type;
    std::uint32_t Parts;
    std::int32_t Width;
    std::int32_t Height;
    EEditStyle Edit;
    EButtonStyle DropButton;
    EFrameStyle ListFrame;
    EListViewStyle ListView;
    EScrollBarStyle ListScroll;
};
