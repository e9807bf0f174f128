// The style readers: style elements of a skin into the style records of the controls.
#include "sprite/EFormResourceManager.h"

#include "runtime/EString.h"
#include "sprite/EFontObject.h"
#include "sprite/StyledText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Used when a font element has no size attribute, and by LoadTextStyle as the height when there is
// no font element at all.
constexpr std::int32_t kDefaultFontSize = 16;
constexpr const char16_t* kDefaultFace = u"ＭＳ Ｐゴシック";
constexpr LONG kBoldWeight = 700;
constexpr std::int32_t kDefaultTextWidth = 640;
constexpr std::int32_t kDefaultTextHeight = 480;
constexpr std::int32_t kDefaultLineHeight = 16;
// The transparency a shadow or border gets when its element is missing or has no transparency
// attribute.
constexpr std::int32_t kInvisible = 256;
constexpr std::int32_t kDefaultShadowOffset = 1;
constexpr std::int32_t kDefaultCaretInterval = 500;
// The caret colour's default is the same number as the interval's.
constexpr std::uint32_t kDefaultCaretColour = 500;

// The result points into text, so the string must outlive it. A null buffer is swapped for an
// empty literal, so comparisons always have a valid pointer.
std::u16string_view View(const EWideString& text) {
    return {text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength()};
}

// Keyword attributes compare exactly.
bool AttributeIs(EDescription* element, const char16_t* name, const char16_t* defaultValue,
                 std::u16string_view value) {
    // The string from GetAttrString is a temporary that lives until the end of this return
    // statement, which is long enough for the comparison.
    return View(element->GetAttrString(name, defaultValue)) == value;
}

// Colours pass through a signed integer read. The casts keep all 32 bits, so a value with the top
// bit set comes back unchanged instead of as a negative number.
std::uint32_t Colour(EDescription* element, const char16_t* name, std::uint32_t defaultValue) {
    return static_cast<std::uint32_t>(element->GetAttrInteger(name, int(defaultValue)));
}

// A font element into a LOGFONTA; the face list is chosen from only when asked.
void ReadFont(LOGFONTA* font, EDescription* element, bool chooseFace) {
    // The size is stored with its sign as written. In a LOGFONT a positive height is the cell
    // height and a negative one the character height.
    font->lfHeight = element->GetAttrInteger(u"size", kDefaultFontSize);
    // Only the exact text "true" makes the font bold; "True" or "1" leaves the weight at 0, which
    // in a LOGFONT means no preference.
    font->lfWeight = AttributeIs(element, u"bold", u"", u"true") ? kBoldWeight : 0;
    font->lfItalic = AttributeIs(element, u"italic", u"", u"true") ? 1 : 0;
    font->lfCharSet = DEFAULT_CHARSET;
    const EString face(element->GetAttrString(u"face", kDefaultFace).GetBuffer());
    // LoadTextStyle asks for the choice; LoadEditStyle passes false and keeps the face name as the
    // skin gives it.
    if (chooseFace)
        CopyFaceName(font->lfFaceName, ChooseFontFace(face.GetBuffer()).GetBuffer());
    else
        CopyFaceName(font->lfFaceName, face.GetBuffer());
}

// The position in kNames is the returned alignment value, so "left" gives 0 and "center" gives 3.
// Reordering the names changes the meaning of existing skins. A word not in the list gives
// TextAlignAccordance.
std::int32_t ReadAlignment(EDescription* arrange) {
    static constexpr std::u16string_view kNames[] = {u"left", u"top", u"right", u"center"};
    const EWideString align = arrange->GetAttrString(u"align", u"left");
    for (std::int32_t i = 0; i < std::int32_t(std::size(kNames)); ++i)
        if (View(align) == kNames[i])
            return i;
    return TextAlignAccordance;
}

// Expects a style that was just reset: a null arrange sets only the line height and the rectangle,
// and leaves Alignment, Indent and Pitch as they were.
void ReadArrange(ETextStyle* style, EDescription* arrange) {
    std::int32_t left = 0, top = 0, width = kDefaultTextWidth, height = kDefaultTextHeight;
    style->LineHeight = kDefaultLineHeight;
    if (arrange) {
        style->Alignment = ReadAlignment(arrange);
        left = arrange->GetAttrInteger(u"left", 0);
        top = arrange->GetAttrInteger(u"top", 0);
        width = arrange->GetAttrInteger(u"width", kDefaultTextWidth);
        height = arrange->GetAttrInteger(u"height", kDefaultTextHeight);
        style->LineHeight = arrange->GetAttrInteger(u"line_height", kDefaultLineHeight);
        style->Indent = arrange->GetAttrInteger(u"indent", 0);
        style->Pitch = arrange->GetAttrInteger(u"pitch", 0);
    }
    // Wrapping sums: a skin's numbers are not trusted to stay small.
    style->TextRect = RECT{left, top, std::int32_t(std::uint32_t(left) + width - 1),
                           std::int32_t(std::uint32_t(top) + height - 1)};
}

// Both transparencies are set before the lookups, so a style without these elements still ends
// with defined values. Only a border also raises a flag; a shadow shows in its transparency alone.
void ReadShadowAndBorder(ETextStyle* style, EDescription* element) {
    style->ShadowTransparency = kInvisible;
    if (EDescription* shadow = element->GetContentWith(0, u"shadow")) {
        style->ShadowColour = Colour(shadow, u"color", 0);
        style->ShadowTransparency = shadow->GetAttrInteger(u"transparency", kInvisible);
        style->ShadowX = shadow->GetAttrInteger(u"x", kDefaultShadowOffset);
        style->ShadowY = shadow->GetAttrInteger(u"y", kDefaultShadowOffset);
    }
    style->BorderTransparency = kInvisible;
    if (EDescription* border = element->GetContentWith(0, u"border")) {
        style->Flags |= TextStyleBorder;
        style->BorderColour = Colour(border, u"color", 0);
        style->BorderTransparency = border->GetAttrInteger(u"transparency", kInvisible);
    }
}

// Grows each axis on its own, so images of 20x10 and 12x30 give 20x30. A null image changes
// nothing, which lets callers pass optional images unchecked.
void ExtendSize(std::int32_t* width, std::int32_t* height, const DAVImageInfo* image) {
    if (!image)
        return;
    *width = std::max(*width, image->Width);
    *height = std::max(*height, image->Height);
}

} // namespace

// --- Views ---

EImageViewArea::~EImageViewArea() {
    // The area owns its views, so a pointer handed out by AddView must not be used once the area
    // is destroyed.
    for (unsigned i = 0; i < views_.GetCount(); ++i)
        delete static_cast<DAVImageInfo*>(views_.GetAt(i));
}

// The new view starts value-initialised and stays owned by the area; callers must not delete it.
DAVImageInfo* EImageViewArea::AddView() {
    auto* view = new DAVImageInfo{};
    // A negative result means the view was not stored. Nothing else would free it then, so it is
    // deleted here and the caller gets null.
    if (views_.Add(view) < 0) {
        delete view;
        return nullptr;
    }
    return view;
}

// --- Text ---

void EFormResourceManager::LoadTextStyle(ETextStyle* style, EDescription* element) {
    *style = ETextStyle{};
    // ReadArrange accepts null, so a missing arrange element needs no check here.
    ReadArrange(style, element->GetContentWith(0, u"arrange"));
    // Set before the font element is looked up, so a style without one still has a height and
    // character set. The face name then stays as the reset left it, because kDefaultFace is
    // applied only in ReadFont.
    style->Font.lfHeight = kDefaultFontSize;
    style->Font.lfCharSet = DEFAULT_CHARSET;
    if (EDescription* font = element->GetContentWith(0, u"font"))
        ReadFont(&style->Font, font, true);
    // A missing transparency attribute gives 0 here, not the 256 used for shadows and borders.
    if (EDescription* text = element->GetContentWith(0, u"text")) {
        style->TextColour = Colour(text, u"color", 0);
        style->TextTransparency = text->GetAttrInteger(u"transparency", 0);
    }
    ReadShadowAndBorder(style, element);
}

// --- Frame and progress bar ---

QORRESULT EFormResourceManager::LoadFrameStyle(EFrameStyle* style, EDescription* element,
                                               EImageViewArea& views) {
    // Index i of this table fills Images[i], so the order must match the frame part values: row by
    // row from the top, with the pane at index 4.
    static constexpr const char16_t* kParts[FramePartCount] = {
        u"upper_left", u"upper",      u"upper_right", u"left",       u"pane",
        u"right",      u"under_left", u"under",       u"under_right"};
    *style = EFrameStyle{};
    EDescription* image = element->GetContentWith(0, u"image");
    if (!image) {
        ReportError("static_frame スタイル : image タグが見つかりません。");
        return QOR_FAILURE;
    }
    // Results are stored unchecked, so success means the image element was found, not that each
    // part has an image.
    for (int i = 0; i < FramePartCount; ++i)
        style->Images[i] = LoadImageAttribute(image, kParts[i], views);
    return QOR_SUCCESS;
}

// Returns false only when the tag itself is missing, after reporting the given message. Images
// that could not be loaded are left null for the caller to check.
bool EFormResourceManager::LoadBarImages(EDescription* element, const char16_t* tag,
                                         const char* missing, DAVImageInfo** left,
                                         DAVImageInfo** right, DAVImageInfo** way,
                                         EImageViewArea& views) {
    EDescription* child = element->GetContentWith(0, tag);
    if (!child) {
        ReportError(missing);
        return false;
    }
    *left = LoadImageAttribute(child, u"left", views);
    *right = LoadImageAttribute(child, u"right", views);
    *way = LoadImageAttribute(child, u"way", views);
    return true;
}

QORRESULT EFormResourceManager::LoadProgressBarStyle(EProgressBarStyle* style,
                                                     EDescription* element, EImageViewArea& views) {
    *style = EProgressBarStyle{};
    if (EDescription* arrange = element->GetContentWith(0, u"arrange")) {
        // Horizontal is the default: only an exact "vert" gives 0, and an unknown word also counts
        // as horizontal.
        style->Horizontal = AttributeIs(arrange, u"type", u"horz", u"vert") ? 0 : 1;
        style->BarX = arrange->GetAttrInteger(u"bar_x", 0);
        style->BarY = arrange->GetAttrInteger(u"bar_y", 0);
    }
    // The frame is read first, and its failure skips the bar, so at most one missing tag is
    // reported.
    if (!LoadBarImages(element, u"frame", "progress_bar スタイル : frame タグが見つかりません。",
                       &style->FrameLeft, &style->FrameRight, &style->FrameWay, views) ||
        !LoadBarImages(element, u"bar", "progress_bar スタイル : bar タグが見つかりません。",
                       &style->BarLeft, &style->BarRight, &style->BarWay, views))
        return QOR_FAILURE;
    // All six images are required. The size loop below dereferences the frame images, so this
    // check has to come before it.
    if (!style->FrameLeft || !style->FrameRight || !style->FrameWay || !style->BarLeft ||
        !style->BarRight || !style->BarWay)
        return QOR_FAILURE;
    // Only the frame images set the size; they are added along the bar and the largest is taken
    // across it. Horizontal parts of 8x20, 8x20 and 100x16 give 116x20.
    const DAVImageInfo* parts[] = {style->FrameLeft, style->FrameRight, style->FrameWay};
    for (const DAVImageInfo* part : parts) {
        if (style->Horizontal) {
            style->Width += part->Width;
            style->Height = std::max(style->Height, part->Height);
        } else {
            style->Width = std::max(style->Width, part->Width);
            style->Height += part->Height;
        }
    }
    return QOR_SUCCESS;
}

// --- Buttons ---

QORRESULT EFormResourceManager::LoadButtonStyle(EButtonStyle* style, EDescription* element,
                                                EImageViewArea& views) {
    // Each state's element, then the ones that stand in for it when it is missing.
    static constexpr const char16_t* kStates[ButtonStateCount][4] = {
        {u"normal"},
        {u"focus", u"normal"},
        {u"pushed", u"normal"},
        {u"pushed_focus", u"pushed", u"normal"},
        {u"disabled", u"normal"},
        {u"push_disabled", u"disabled", u"pushed", u"normal"},
        {u"active_pushed", u"pushed_focus", u"pushed", u"normal"},
    };
    *style = EButtonStyle{};
    // A missing type means a push button, while any word other than "button" and "check" becomes a
    // radio button. Without an arrange element the type stays as reset.
    if (EDescription* arrange = element->GetContentWith(0, u"arrange")) {
        const EWideString type = arrange->GetAttrString(u"type", u"button");
        style->Type = View(type) == u"button"  ? ButtonTypePush
                      : View(type) == u"check" ? ButtonTypeCheck
                                               : ButtonTypeRadio;
    }
    for (int state = 0; state < ButtonStateCount; ++state) {
        EDescription* stateElement = nullptr;
        // The first element found wins. With only "pushed" and "normal" in the skin, push_disabled
        // tries itself, then "disabled", and settles on "pushed". Shorter rows are padded with
        // null pointers, hence the test on name.
        for (const char16_t* name : kStates[state])
            if (name && !stateElement)
                stateElement = element->GetContentWith(0, name);
        // Each row ends in "normal", so this is reached only when that is missing too. The state
        // is then left as reset, and the load still succeeds.
        if (!stateElement)
            continue;
        style->Images[state] = LoadImageAttribute(stateElement, u"image", views);
        LoadTextStyle(&style->StateText[state], stateElement);
    }
    // The mask image sits in the same array as the state images, so the loop below counts it in
    // the button's size.
    if (EDescription* mask = element->GetContentWith(0, u"mask")) {
        if (AttributeIs(mask, u"rect", u"false", u"true"))
            style->Flags |= ButtonStyleMaskRect;
        style->Images[ButtonMaskImage] = LoadImageAttribute(mask, u"image", views);
    }
    for (const DAVImageInfo* image : style->Images)
        ExtendSize(&style->Width, &style->Height, image);
    return QOR_SUCCESS;
}

// --- Scroll bars ---

EDescription* EFormResourceManager::PartStyle(EDescription* part) {
    // Lets a part either name a declared style or carry its settings inline. When no declared
    // style is found the part itself is returned, and LoadArrowButton relies on that identity.
    const EWideString name = part->GetAttrString(u"style", u"");
    EDescription* declared = FindStyle(name.GetBuffer());
    return declared ? declared : part;
}

// No element gives a reset style and success. An element with no content and no declared style
// marks the button as absent. Anything else is read as a normal button.
QORRESULT EFormResourceManager::LoadArrowButton(EButtonStyle* style, EDescription* element,
                                                EImageViewArea& views) {
    *style = EButtonStyle{};
    if (!element)
        return QOR_SUCCESS;
    EDescription* declared = PartStyle(element);
    if (declared == element && element->GetContentCount() == 0) {
        style->Type = ButtonTypeAbsent;
        return QOR_SUCCESS;
    }
    return LoadButtonStyle(style, declared, views);
}

QORRESULT EFormResourceManager::LoadScrollStates(EScrollBarStyle* style, EDescription* element,
                                                 EImageViewArea& views) {
    static constexpr const char16_t* kStates[ScrollStateCount] = {u"normal", u"focus", u"tracking",
                                                                  u"disabled"};
    for (int state = 0; state < ScrollStateCount; ++state) {
        EDescription* child = element->GetContentWith(0, kStates[state]);
        if (!child) {
            ReportError((EString("scroll_bar スタイル : ") + EString(kStates[state]).GetBuffer() +
                         " タグが見つかりません。")
                            .GetBuffer());
            return QOR_FAILURE;
        }
        style->ColumnImages[state] = LoadImageAttribute(child, u"column", views);
        style->BarImages[state] = LoadImageAttribute(child, u"bar", views);
        // The thumb image is required in each state, but the column image may be null, which
        // ExtendSize accepts.
        if (!style->BarImages[state]) {
            // Read again only to put the rejected value into the message.
            const EWideString bar = child->GetAttrString(u"bar", u"");
            ReportError((EString("scroll_bar スタイル : ") + EString(bar.GetBuffer()).GetBuffer() +
                         " つまみ画像の指定が不正です。")
                            .GetBuffer());
            return QOR_FAILURE;
        }
        ExtendSize(&style->Width, &style->Height, style->ColumnImages[state]);
        ExtendSize(&style->Width, &style->Height, style->BarImages[state]);
    }
    return QOR_SUCCESS;
}

QORRESULT EFormResourceManager::LoadScrollBarStyle(EScrollBarStyle* style, EDescription* element,
                                                   EImageViewArea& views) {
    *style = EScrollBarStyle{};
    EDescription* arrange = element->GetContentWith(0, u"arrange");
    // Vertical is the default here, the reverse of the progress bar; any word other than "vert"
    // gives horizontal.
    if (arrange)
        style->Horizontal = AttributeIs(arrange, u"type", u"vert", u"vert") ? 0 : 1;
    const std::int32_t barOffset = arrange ? arrange->GetAttrInteger(u"bar_offset", 0) : 0;
    // The results are tested as booleans, which relies on QOR_SUCCESS being zero. A failed up
    // button skips the down button.
    if (LoadArrowButton(&style->UpButton, element->GetContentWith(0, u"up_button"), views) ||
        LoadArrowButton(&style->DownButton, element->GetContentWith(0, u"down_button"), views))
        return QOR_FAILURE;
    // The thumb starts just past the up button, so the arrows must be loaded first. In a vertical
    // bar with a 16x18 up button and bar_offset 2, it starts at (2, 18).
    style->ThumbX = style->Horizontal ? style->UpButton.Width : barOffset;
    style->ThumbY = style->Horizontal ? barOffset : style->UpButton.Height;
    // The RECT holds four separate margins, not the corners of a rectangle.
    if (EDescription* track = element->GetContentWith(0, u"track"))
        style->TrackMargins =
            RECT{track->GetAttrInteger(u"left", 0), track->GetAttrInteger(u"top", 0),
                 track->GetAttrInteger(u"right", 0), track->GetAttrInteger(u"bottom", 0)};
    if (LoadScrollStates(style, element, views) != QOR_SUCCESS)
        return QOR_FAILURE;
    // The arrows widen the size already gathered from the state images; lengths are not added up.
    for (const EButtonStyle* arrow : {&style->UpButton, &style->DownButton}) {
        style->Width = std::max(style->Width, arrow->Width);
        style->Height = std::max(style->Height, arrow->Height);
    }
    return QOR_SUCCESS;
}

// --- Edits, lists and combo lists ---

QORRESULT EFormResourceManager::LoadEditStyle(EEditStyle* style, EDescription* element,
                                              EImageViewArea& views) {
    *style = EEditStyle{};
    if (EDescription* arrange = element->GetContentWith(0, u"arrange"))
        style->MultiLine = AttributeIs(arrange, u"type", u"single", u"multiline") ? 1 : 0;
    EDescription* frame = element->GetContentWith(0, u"frame");
    if (!frame) {
        ReportError("edit_text スタイル : frame タグが見つかりません。");
        return QOR_FAILURE;
    }
    style->LeftImage = LoadImageAttribute(frame, u"left_image", views);
    style->RightImage = LoadImageAttribute(frame, u"right_image", views);
    style->TextWayImage = LoadImageAttribute(frame, u"text_way_image", views);
    // The size stays 1x1 unless all three images loaded; a missing one is not a failure.
    style->Width = style->Height = 1;
    if (style->LeftImage && style->RightImage && style->TextWayImage) {
        // The widths add up and the tallest image sets the height: 4, 4 and 120 wide give 128.
        style->Width =
            style->LeftImage->Width + style->RightImage->Width + style->TextWayImage->Width;
        style->Height = std::max(
            {style->LeftImage->Height, style->RightImage->Height, style->TextWayImage->Height});
    }
    // Has to follow the size, because the default bottom is the last row: a height of 24 gives 23.
    EDescription* edit = element->GetContentWith(0, u"edit");
    style->TextTop = edit ? edit->GetAttrInteger(u"top", 0) : 0;
    style->TextBottom =
        edit ? edit->GetAttrInteger(u"bottom", style->Height - 1) : style->Height - 1;
    style->TextColour = edit ? Colour(edit, u"color", 0) : 0;
    style->SelectionColour = edit ? Colour(edit, u"sel_color", 0) : 0;
    // The interval and colour defaults apply only inside an existing caret element; without one
    // the reset values stay.
    if (EDescription* caret = element->GetContentWith(0, u"caret")) {
        style->CaretWidth = caret->GetAttrInteger(u"width", 0);
        style->CaretHeight = caret->GetAttrInteger(u"height", 0);
        style->CaretInterval = caret->GetAttrInteger(u"interval", kDefaultCaretInterval);
        style->CaretColour = Colour(caret, u"color", kDefaultCaretColour);
    }
    // Unlike LoadTextStyle, no height or character set is filled in when the font element is
    // missing.
    if (EDescription* font = element->GetContentWith(0, u"font"))
        ReadFont(&style->Font, font, false);
    return QOR_SUCCESS;
}

QORRESULT EFormResourceManager::LoadListViewStyle(EListViewStyle* style, EDescription* element) {
    static constexpr const char16_t* kStates[ListStateCount] = {u"normal", u"focus", u"pushed",
                                                                u"pushed_focus"};
    *style = EListViewStyle{};
    if (EDescription* arrange = element->GetContentWith(0, u"arrange")) {
        style->MultipleSelection = AttributeIs(arrange, u"type", u"", u"sel_multiple") ? 1 : 0;
        style->LineHeight = arrange->GetAttrInteger(u"line_height", kDefaultLineHeight);
    }
    // Stands in for the other states. Since the loop visits this state as well, a list without it
    // fails, and does so without a message.
    EDescription* normal = element->GetContentWith(0, kStates[ListStateNormal]);
    for (int state = 0; state < ListStateCount; ++state) {
        EDescription* child = element->GetContentWith(0, kStates[state]);
        if (!child)
            child = normal;
        if (!child)
            return QOR_FAILURE;
        // Each state reads its own arrange element for the text, separate from the list's
        // line_height above.
        LoadTextStyle(&style->Items[state].Text, child);
        style->Items[state].BackColour = Colour(child, u"back_color", 0);
    }
    return QOR_SUCCESS;
}

// Each part is optional, and its bit in Parts tells whether it was present. The bit is set before
// loading, so after a failure it may stand for a half-read part, and later parts are not looked
// at.
QORRESULT EFormResourceManager::LoadComboParts(EComboListStyle* style, EDescription* element,
                                               EImageViewArea& views) {
    if (EDescription* part = element->GetContentWith(0, u"edit_text")) {
        style->Parts |= ComboPartEdit;
        if (LoadEditStyle(&style->Edit, PartStyle(part), views) != QOR_SUCCESS)
            return QOR_FAILURE;
    }
    if (EDescription* part = element->GetContentWith(0, u"drop_button")) {
        style->Parts |= ComboPartDropButton;
        if (LoadButtonStyle(&style->DropButton, PartStyle(part), views) != QOR_SUCCESS)
            return QOR_FAILURE;
    }
    if (EDescription* part = element->GetContentWith(0, u"list_frame")) {
        style->Parts |= ComboPartListFrame;
        if (LoadFrameStyle(&style->ListFrame, PartStyle(part), views) != QOR_SUCCESS)
            return QOR_FAILURE;
    }
    if (EDescription* part = element->GetContentWith(0, u"list_view")) {
        style->Parts |= ComboPartListView;
        if (LoadListViewStyle(&style->ListView, PartStyle(part)) != QOR_SUCCESS)
            return QOR_FAILURE;
    }
    if (EDescription* part = element->GetContentWith(0, u"list_scroll")) {
        style->Parts |= ComboPartListScroll;
        if (LoadScrollBarStyle(&style->ListScroll, PartStyle(part), views) != QOR_SUCCESS)
            return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

QORRESULT EFormResourceManager::LoadComboListStyle(EComboListStyle* style, EDescription* element,
                                                   EImageViewArea& views) {
    *style = EComboListStyle{};
    // A missing or unknown type gives ComboTypeOther.
    if (EDescription* arrange = element->GetContentWith(0, u"arrange")) {
        const EWideString type = arrange->GetAttrString(u"type", u"");
        style->Type = View(type) == u"combolist"  ? ComboTypeComboList
                      : View(type) == u"dropdown" ? ComboTypeDropDown
                                                  : ComboTypeOther;
    }
    // The bits in Parts are only ever added, so the reset above must come first.
    return LoadComboParts(style, element, views);
}
