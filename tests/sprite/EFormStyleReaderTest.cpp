/*
 * Feeds short pieces of XML to the style readers of the form resource manager and checks the
 * structures they fill. ParseElement turns the text into an element, a reader fills a style from
 * it, and the test compares the fields, the result code and the messages recorded by the manager.
 * Images are looked up by name among four animations that the fixture registers, and their
 * differing sizes make each computed width and height traceable to its parts. Many tests walk a
 * table of cases, so the recorded messages, which pile up in the manager, are cleared where a case
 * expects its own.
 */
#include "SkinTestSupport.h"

#include <cstring>
#include <string>

namespace {

using skintest::ParseElement;

class EFormStyleReaderTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        manager = std::make_unique<skintest::RecordingManager>();
        viewArea = std::make_unique<EImageViewArea>();
        // Named by their sizes.
        for (const auto& [name, width, height] :
             {std::tuple{u"w8h4", 8, 4}, {u"w6h10", 6, 10}, {u"w4h4", 4, 4}, {u"w32h32", 32, 32}})
            manager->AddResource(name, skintest::MakeAnimation(1, width, height, 0));
    }
    // The view area goes before the manager, since its views point into the pixels of the
    // manager's images.
    void TearDown() override {
        viewArea.reset();
        manager.reset();
        SpriteTest::TearDown();
    }
    // The result is used without a null check, so the name must be one of those added in SetUp.
    // Tests compare the returned pointer itself, which proves that a style refers to the shared
    // image and not to a copy.
    DAVImageInfo* Image(const char16_t* name) {
        return static_cast<DAVAnimation*>(manager->FindResource(name))->GetImageInfo();
    }
    std::vector<std::string>& Messages() { return manager->messages; }

    std::unique_ptr<skintest::RecordingManager> manager;
    // Views live on the library's heap: gone before the library closes.
    std::unique_ptr<EImageViewArea> viewArea;
};

// --- Text styles ---

TEST_F(EFormStyleReaderTest, ATextStyleWithoutChildrenTakesTheDefaults) {
    auto parsed = ParseElement("<s id='t'/>");
    ETextStyle style;
    EFormResourceManager::LoadTextStyle(&style, parsed.element);
    EXPECT_EQ(style.Alignment, TextAlignLeft);
    // Right and bottom are inclusive here: 639 and 479 describe an area of 640 by 480.
    EXPECT_EQ(style.TextRect, (RECT{0, 0, 639, 479}));
    EXPECT_EQ(style.LineHeight, 16);
    EXPECT_EQ(style.Font.lfHeight, 16);
    EXPECT_EQ(style.Font.lfCharSet, DEFAULT_CHARSET);
    EXPECT_STREQ(style.Font.lfFaceName, "");
    // 256 means fully transparent, so a style without these children has neither shadow nor
    // border, in agreement with the zero flags below.
    EXPECT_EQ(style.ShadowTransparency, 256);
    EXPECT_EQ(style.ShadowX, 0);
    EXPECT_EQ(style.BorderTransparency, 256);
    EXPECT_EQ(style.Flags, 0u);
    EXPECT_EQ(style.Text, nullptr);
}

TEST_F(EFormStyleReaderTest, ArrangeValuesAndAlignmentsAreRead) {
    // A missing attribute gives left, but a word that is not recognised gives 4, the same value as
    // 'accordance'. The comparison is case-sensitive, which is why 'Left' ends up at 4 and not at
    // 0.
    const std::pair<const char*, std::int32_t> aligns[] = {
        {"", TextAlignLeft},   {"align='left'", 0},   {"align='top'", 1},
        {"align='right'", 2},  {"align='center'", 3}, {"align='accordance'", 4},
        {"align='bottom'", 4}, {"align='Left'", 4},
    };
    for (const auto& [align, expected] : aligns) {
        SCOPED_TRACE(align);
        auto parsed = ParseElement(std::string("<s><arrange ") + align +
                                   " left='5' top='6' width='100' height='20h' line_height='"
                                   "24' indent='3' pitch='2'/></s>");
        ETextStyle style;
        EFormResourceManager::LoadTextStyle(&style, parsed.element);
        EXPECT_EQ(style.Alignment, expected);
        // The far edges are inclusive: 5 + 100 - 1 = 104. The trailing h makes the height
        // hexadecimal, so 20h is 32 and the bottom is 6 + 32 - 1 = 37.
        EXPECT_EQ(style.TextRect, (RECT{5, 6, 104, 6 + 0x20 - 1}));
        EXPECT_EQ(style.LineHeight, 24);
        EXPECT_EQ(style.Indent, 3);
        EXPECT_EQ(style.Pitch, 2);
    }
}

TEST_F(EFormStyleReaderTest, FontShadowBorderAndTextColoursAreRead) {
    // The tag is written FONT to show that tag names are matched without regard to case. The two
    // colours cover both number forms, hexadecimal with a trailing h and plain decimal.
    auto parsed = ParseElement("<s><FONT size='20' bold='true' italic='true' face='Sans'/>"
                               "<text color='0FF00FFh' transparency='7'/><shadow/>"
                               "<border color='12' transparency='30'/></s>");
    ETextStyle style;
    EFormResourceManager::LoadTextStyle(&style, parsed.element);
    EXPECT_EQ(style.Font.lfHeight, 20);
    EXPECT_EQ(style.Font.lfWeight, 700);
    EXPECT_EQ(style.Font.lfItalic, 1);
    EXPECT_STREQ(style.Font.lfFaceName, "Sans");
    EXPECT_EQ(style.TextColour, 0xFF00FFu);
    EXPECT_EQ(style.TextTransparency, 7);
    // An empty shadow: offset 1, 1 and still invisible.
    EXPECT_EQ(style.ShadowX, 1);
    EXPECT_EQ(style.ShadowY, 1);
    EXPECT_EQ(style.ShadowTransparency, 256);
    // The border is drawn at transparency 30 and sets its flag. The shadow child is present too,
    // but at 256 it contributes no flag.
    EXPECT_EQ(style.Flags, TextStyleBorder);
    EXPECT_EQ(style.BorderColour, 12u);
    EXPECT_EQ(style.BorderTransparency, 30);
}

TEST_F(EFormStyleReaderTest, FontFacesAreChosenFromListsAndCutAtACharacter) {
    // A list separated by semicolons is tried in order, and when none of its faces is installed
    // the last one is taken. A text that begins with a semicolon is not split and is kept whole.
    // An empty font child gets a default face, whereas a style with no font child at all keeps an
    // empty name. In the last case ten characters take 30 bytes and the terminator makes 31, while
    // an eleventh would need 34 of the 32 available.
    const std::pair<const char*, const char*> faces[] = {
        {"<font/>", "ＭＳ Ｐゴシック"},
        {"<font bold='TRUE' face='Nowhere Face'/>", "Nowhere Face"},
        {"<font face='Nowhere One;Nowhere Two;Last'/>", "Last"},
        {"<font face=';Nowhere;Last'/>", ";Nowhere;Last"},
        // Eleven three-byte characters: ten fit with the terminator.
        {"<font face='あいうえおかきくけこさ'/>", "あいうえおかきくけこ"},
    };
    for (const auto& [font, expected] : faces) {
        SCOPED_TRACE(font);
        auto parsed = ParseElement(std::string("<s>") + font + "</s>");
        ETextStyle style;
        EFormResourceManager::LoadTextStyle(&style, parsed.element);
        EXPECT_STREQ(style.Font.lfFaceName, expected);
        // The weight stays 0 even for bold='TRUE', because the value is matched in lower case
        // only. Compare 'true' above, which gives 700.
        EXPECT_EQ(style.Font.lfWeight, 0);
    }
}

// --- Frames and progress bars ---

TEST_F(EFormStyleReaderTest, AFrameStyleReadsItsNinePartsWithViewsOfRectangles) {
    // This covers the forms a part can take: a whole image, a rectangle of an image, the word
    // 'nothing', and an attribute that is left out. The last two both give a null image, and
    // neither is an error or leaves a message.
    auto parsed = ParseElement("<s><image upper_left='w4h4' pane='w32h32:RECT(2,3,10,5)' "
                               "under_right='nothing' under='w32h32:RECT(0,0,2,2)'/></s>");
    EFrameStyle style;
    ASSERT_EQ(manager->LoadFrameStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
    EXPECT_EQ(style.Images[FrameUpperLeft], Image(u"w4h4"));
    ASSERT_NE(style.Images[FramePane], nullptr);
    // The numbers in RECT are x, y, width and height, so the third one, 10, is the width itself
    // and not a right edge.
    EXPECT_EQ(style.Images[FramePane]->Width, 10);
    // The view shares the pixels of the full image. It starts at row 3 and two pixels in, at four
    // bytes for each pixel.
    EXPECT_EQ(style.Images[FramePane]->Pixels, ImageRow(Image(u"w32h32"), 3) + 2 * 4);
    EXPECT_EQ(style.Images[FrameUnderRight], nullptr);
    EXPECT_EQ(style.Images[FrameUpper], nullptr);
    ASSERT_NE(style.Images[FrameUnder], nullptr);
    EXPECT_EQ(style.Images[FrameUnder]->Width, 2);
    // The two RECT parts took one view each. The whole image in the upper left is used directly
    // and takes none.
    EXPECT_EQ(viewArea->GetCount(), 2u);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(EFormStyleReaderTest, StylesMissingARequiredChildReportIt) {
    EFrameStyle frame;
    EProgressBarStyle progress;
    EEditStyle edit;
    // The readers differ in type and in arguments, so each case wraps its call in a function
    // taking just the element. The progress bar appears twice to show the order of its checks: the
    // frame is looked for before the bar, and the bar is reported once the frame is complete.
    const struct {
        const char* text;
        std::function<QORRESULT(EDescription*)> read;
        const char* message;
    } cases[] = {
        {"<s/>", [&](EDescription* e) { return manager->LoadFrameStyle(&frame, e, *viewArea); },
         "static_frame スタイル : image タグが見つかりません。"},
        {"<s><bar/></s>",
         [&](EDescription* e) { return manager->LoadProgressBarStyle(&progress, e, *viewArea); },
         "progress_bar スタイル : frame タグが見つかりません。"},
        {"<s><frame left='w4h4' right='w4h4' way='w4h4'/></s>",
         [&](EDescription* e) { return manager->LoadProgressBarStyle(&progress, e, *viewArea); },
         "progress_bar スタイル : bar タグが見つかりません。"},
        {"<s><edit/></s>",
         [&](EDescription* e) { return manager->LoadEditStyle(&edit, e, *viewArea); },
         "edit_text スタイル : frame タグが見つかりません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The manager collects messages across calls. Without this the exact comparison below
        // would also see those of earlier cases.
        Messages().clear();
        auto parsed = ParseElement(c.text);
        EXPECT_EQ(c.read(parsed.element), QOR_FAILURE);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    }
}

TEST_F(EFormStyleReaderTest, ProgressBarsAreVerticalWithoutArrangeAndSizedByTheirFrame) {
    const std::string parts = "<frame left='w8h4' right='w6h10' way='w4h4'/>"
                              "<bar left='w4h4' right='w4h4' way='w4h4'/>";
    // Without an arrange child the bar is vertical, but an arrange child without a type, or with
    // an unknown one such as 'up', makes it horizontal. The size adds the three frame images along
    // the bar and takes the largest across it. Horizontally that is 8 + 4 + 6 = 18 wide and 10
    // high, vertically 8 wide and 4 + 10 + 4 = 18 high.
    const struct {
        const char* arrange;
        std::int32_t horizontal, width, height;
    } cases[] = {
        {"", 0, 8, 18},
        {"<arrange bar_x='2' bar_y='3'/>", 1, 18, 10},
        {"<arrange type='vert' bar_x='2' bar_y='3'/>", 0, 8, 18},
        {"<arrange type='up'/>", 1, 18, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrange);
        auto parsed = ParseElement(std::string("<s>") + c.arrange + parts + "</s>");
        EProgressBarStyle style;
        ASSERT_EQ(manager->LoadProgressBarStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
        EXPECT_EQ(style.Horizontal, c.horizontal);
        EXPECT_EQ(style.Width, c.width);
        EXPECT_EQ(style.Height, c.height);
        EXPECT_EQ(style.FrameRight, Image(u"w6h10"));
    }
    // The frame child exists but lacks its right image. That fails without a message, unlike a
    // missing child, which is reported.
    auto incomplete = ParseElement("<s><frame left='w8h4' way='w4h4'/>"
                                   "<bar left='w4h4' right='w4h4' way='w4h4'/></s>");
    EProgressBarStyle style;
    EXPECT_EQ(manager->LoadProgressBarStyle(&style, incomplete.element, *viewArea), QOR_FAILURE);
    EXPECT_TRUE(Messages().empty());
}

// --- Buttons and scroll bars ---

TEST_F(EFormStyleReaderTest, ButtonTypesComeFromArrange) {
    // No arrange child means an image button, while an arrange child without a type means a push
    // button. Any type that is not recognised falls through to radio, and since the match is
    // case-sensitive 'Check' does so as well.
    const std::pair<const char*, std::int32_t> types[] = {
        {"", ButtonTypeImage},
        {"<arrange/>", ButtonTypePush},
        {"<arrange type='button'/>", ButtonTypePush},
        {"<arrange type='check'/>", ButtonTypeCheck},
        {"<arrange type='radio'/>", ButtonTypeRadio},
        {"<arrange type='Check'/>", ButtonTypeRadio},
    };
    for (const auto& [arrange, type] : types) {
        SCOPED_TRACE(arrange);
        auto parsed = ParseElement(std::string("<s>") + arrange + "</s>");
        EButtonStyle style;
        ASSERT_EQ(manager->LoadButtonStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
        EXPECT_EQ(style.Type, type);
    }
}

TEST_F(EFormStyleReaderTest, MissingButtonStatesFallBackToPushedAndNormal) {
    auto parsed = ParseElement("<s><normal image='w8h4'><text color='1'/></normal>"
                               "<pushed image='w6h10'><text color='2'/></pushed>"
                               "<mask image='w4h4' rect='true'/></s>");
    EButtonStyle style;
    ASSERT_EQ(manager->LoadButtonStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
    // The pushed states take the pushed image and the remaining states the normal one. Image and
    // text style fall back together, so the text colour, 1 or 2, tells which source a state was
    // filled from.
    const std::pair<int, const char16_t*> states[] = {
        {ButtonStateNormal, u"w8h4"},        {ButtonStateFocus, u"w8h4"},
        {ButtonStatePushed, u"w6h10"},       {ButtonStatePushedFocus, u"w6h10"},
        {ButtonStateDisabled, u"w8h4"},      {ButtonStatePushDisabled, u"w6h10"},
        {ButtonStateActivePushed, u"w6h10"}, {ButtonMaskImage, u"w4h4"},
    };
    for (const auto& [state, image] : states) {
        SCOPED_TRACE(state);
        EXPECT_EQ(style.Images[state], Image(image));
        // Indices from ButtonStateCount on have no text style, so the mask is checked for its
        // image alone. The name is compared as a string because comparing two literals would
        // compare their addresses.
        if (state < ButtonStateCount)
            EXPECT_EQ(style.StateText[state].TextColour,
                      image == std::u16string(u"w8h4") ? 1u : 2u);
    }
    EXPECT_EQ(style.Flags, ButtonStyleMaskRect);
    // Width and height are the largest found among the state images, taken separately: 8 from the
    // normal image and 10 from the pushed one.
    EXPECT_EQ(style.Width, 8);
    EXPECT_EQ(style.Height, 10);
}

TEST_F(EFormStyleReaderTest, AButtonWithoutNormalLeavesMissingStatesEmpty) {
    auto parsed = ParseElement("<s><pushed image='w6h10'/></s>");
    EButtonStyle style;
    ASSERT_EQ(manager->LoadButtonStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
    EXPECT_EQ(style.Images[ButtonStateNormal], nullptr);
    EXPECT_EQ(style.Images[ButtonStatePushedFocus], Image(u"w6h10"));
    // A state with nothing to fall back on is left untouched. Its line height is therefore 0 and
    // not the 16 that LoadTextStyle would set.
    EXPECT_EQ(style.StateText[ButtonStateFocus].LineHeight, 0);
    EXPECT_EQ(style.Flags, 0u);
}

// The smallest complete set of scroll bar states: all four tags are there, each with a thumb. Only
// the normal state has a column, so that the tests can see what happens to the others.
const char* const kScrollStates = "<normal column='w4h4' bar='w6h10'/><focus bar='w6h10'/>"
                                  "<tracking bar='w6h10'/><disabled bar='w6h10'/>";

TEST_F(EFormStyleReaderTest, ScrollBarArrowsAreDeclaredInlineAbsentOrMissing) {
    // Declared beforehand so that a case can refer to it by style='arrow'.
    manager->DeclareStyle(ParseElement("<b id='arrow'><normal image='w8h4'/></b>").element);
    // The cases tell apart four ways to describe the up arrow. No child leaves an image button of
    // no size, 'nothing' marks the button as absent, and a name takes the declared style. Children
    // written inside the tag win over the style attribute, so the last case is a push button of 32
    // by 32 in spite of its 'nothing'.
    const struct {
        const char* up;
        std::int32_t type, width, height;
    } cases[] = {
        {"", ButtonTypeImage, 0, 0},
        {"<up_button style='nothing'/>", ButtonTypeAbsent, 0, 0},
        {"<up_button style='arrow'/>", ButtonTypeImage, 8, 4},
        {"<up_button style='nothing'><arrange/><normal image='w32h32'/></up_button>",
         ButtonTypePush, 32, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.up);
        auto parsed =
            ParseElement(std::string("<s><arrange bar_offset='3'/>") + c.up + kScrollStates +
                         "<track left='1' top='2' right='3' bottom='4'/></s>");
        EScrollBarStyle style;
        ASSERT_EQ(manager->LoadScrollBarStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
        EXPECT_EQ(style.UpButton.Type, c.type);
        EXPECT_EQ(style.DownButton.Type, ButtonTypeImage);
        EXPECT_EQ(style.Horizontal, 0);
        EXPECT_EQ(style.ThumbX, 3);
        // On a vertical bar the thumb starts below the up arrow, so its y is the arrow's height,
        // while bar_offset gives the position across the bar.
        EXPECT_EQ(style.ThumbY, c.height);
        // The bar is as large as its largest part in each direction. With the declared arrow of 8
        // by 4 and a thumb of 6 by 10 it becomes 8 by 10.
        EXPECT_EQ(style.Width, std::max(6, c.width));
        EXPECT_EQ(style.Height, std::max(10, c.height));
        EXPECT_EQ(style.TrackMargins, (RECT{1, 2, 3, 4}));
        EXPECT_EQ(style.ColumnImages[ScrollStateNormal], Image(u"w4h4"));
        // Columns do not fall back to the normal state, unlike the images of a button.
        EXPECT_EQ(style.ColumnImages[ScrollStateFocus], nullptr);
    }
}

TEST_F(EFormStyleReaderTest, HorizontalScrollBarsPlaceTheThumbAfterTheUpArrow) {
    auto parsed = ParseElement(std::string("<s><arrange type='horz' bar_offset='3'/>"
                                           "<up_button><normal image='w8h4'/></up_button>") +
                               kScrollStates + "</s>");
    EScrollBarStyle style;
    ASSERT_EQ(manager->LoadScrollBarStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
    EXPECT_EQ(style.Horizontal, 1);
    // The axes are swapped against the vertical bar: x is the arrow's width, 8, and bar_offset now
    // goes to y.
    EXPECT_EQ(style.ThumbX, 8);
    EXPECT_EQ(style.ThumbY, 3);
}

TEST_F(EFormStyleReaderTest, ScrollBarStatesAndThumbsAreRequired) {
    // A missing state tag is reported by its name. A thumb that cannot be read is reported with
    // its text as written, here a RECT with two numbers instead of four. In the last case the
    // attribute is missing, so the quoted text is empty and the message has two spaces in a row.
    const std::pair<const char*, const char*> cases[] = {
        {"<normal bar='w4h4'/><focus bar='w4h4'/><disabled bar='w4h4'/>",
         "scroll_bar スタイル : tracking タグが見つかりません。"},
        {"<normal bar='w4h4'/><focus bar='w4h4:RECT(1,2)'/><tracking bar='w4h4'/>"
         "<disabled bar='w4h4'/>",
         "scroll_bar スタイル : w4h4:RECT(1,2) つまみ画像の指定が不正です。"},
        {"<normal/><focus bar='w4h4'/><tracking bar='w4h4'/><disabled bar='w4h4'/>",
         "scroll_bar スタイル :  つまみ画像の指定が不正です。"},
    };
    for (const auto& [states, message] : cases) {
        SCOPED_TRACE(states);
        Messages().clear();
        auto parsed = ParseElement(std::string("<s>") + states + "</s>");
        EScrollBarStyle style;
        EXPECT_EQ(manager->LoadScrollBarStyle(&style, parsed.element, *viewArea), QOR_FAILURE);
        EXPECT_EQ(Messages(), std::vector<std::string>{message});
    }
}

// --- Edits, lists and combo lists ---

TEST_F(EFormStyleReaderTest, EditStylesReadFrameCaretFontAndColours) {
    const struct {
        const char* children;
        std::int32_t interval;
        std::uint32_t caretColour;
    } cases[] = {
        {"", 0, 0},
        {"<caret/>", 500, 500},
        {"<caret interval='300' color='9' width='2' height='12'/>", 300, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        auto parsed =
            ParseElement(std::string("<s><arrange type='multiline'/><frame left_image='w4h4' "
                                     "right_image='w6h10' text_way_image='w8h4'/><edit color='5' "
                                     "sel_color='6' top='2'/><font face='Nowhere;Other'/>") +
                         c.children + "</s>");
        EEditStyle style;
        ASSERT_EQ(manager->LoadEditStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
        EXPECT_EQ(style.MultiLine, 1);
        // The width adds the three frame images, 4 + 8 + 6 = 18, and the height is that of the
        // tallest, 10.
        EXPECT_EQ(style.Width, 18);
        EXPECT_EQ(style.Height, 10);
        EXPECT_EQ(style.TextTop, 2);
        // The edit tag gives no bottom, so the text area ends at the last row of the frame, 10 - 1
        // = 9. The top was given as 2 and is kept.
        EXPECT_EQ(style.TextBottom, 9);
        EXPECT_EQ(style.TextColour, 5u);
        EXPECT_EQ(style.SelectionColour, 6u);
        EXPECT_EQ(style.CaretInterval, c.interval);
        EXPECT_EQ(style.CaretColour, c.caretColour);
        // No choice from a list here.
        EXPECT_STREQ(style.Font.lfFaceName, "Nowhere;Other");
        // The font tag names a face but no size, so the height takes the default.
        EXPECT_EQ(style.Font.lfHeight, 16);
    }
}

TEST_F(EFormStyleReaderTest, AnEditWithoutAFrameImageIsOneByOneAndFontless) {
    // The right image is missing. A progress bar would fail here, but an edit still loads, with a
    // size of 1 by 1 and a text area that ends at 1 - 1 = 0.
    auto parsed = ParseElement("<s><frame left_image='w4h4' text_way_image='w8h4'/></s>");
    EEditStyle style;
    ASSERT_EQ(manager->LoadEditStyle(&style, parsed.element, *viewArea), QOR_SUCCESS);
    EXPECT_EQ(style.Width, 1);
    EXPECT_EQ(style.Height, 1);
    EXPECT_EQ(style.TextBottom, 0);
    EXPECT_EQ(style.MultiLine, 0);
    // Without a font child the font stays all zero. LoadTextStyle differs, as it fills in a height
    // of 16 and DEFAULT_CHARSET even then.
    EXPECT_EQ(style.Font.lfHeight, 0);
    EXPECT_EQ(style.Font.lfCharSet, 0);
}

TEST_F(EFormStyleReaderTest, ListViewStatesFallBackToNormal) {
    // The line height is 0 without an arrange child and 16 with one that does not name it. The
    // normal state is the one that is required: the last case has the three others and still
    // fails, without leaving a message.
    const struct {
        const char* text;
        QORRESULT result;
        std::int32_t lineHeight, multiple;
    } cases[] = {
        {"<s><normal back_color='3'/><pushed back_color='4'/></s>", QOR_SUCCESS, 0, 0},
        {"<s><arrange/><normal back_color='3'/><pushed back_color='4'/></s>", QOR_SUCCESS, 16, 0},
        {"<s><arrange type='sel_multiple' line_height='20'/><normal back_color='3'/>"
         "<pushed back_color='4'/></s>",
         QOR_SUCCESS, 20, 1},
        {"<s><focus/><pushed/><pushed_focus/></s>", QOR_FAILURE, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = ParseElement(c.text);
        EListViewStyle style;
        ASSERT_EQ(manager->LoadListViewStyle(&style, parsed.element), c.result);
        EXPECT_TRUE(Messages().empty());
        // A failed read promises nothing about the style, so its fields are not looked at.
        if (c.result != QOR_SUCCESS)
            continue;
        EXPECT_EQ(style.LineHeight, c.lineHeight);
        EXPECT_EQ(style.MultipleSelection, c.multiple);
        // One entry for each list state, in the order of the state indices. The states left out
        // take the normal colour 3, and that includes pushed_focus, which on a button would follow
        // the pushed state.
        const std::uint32_t backs[] = {3, 3, 4, 3};
        for (int state = 0; state < ListStateCount; ++state)
            EXPECT_EQ(style.Items[state].BackColour, backs[state]);
    }
}

TEST_F(EFormStyleReaderTest, ComboListsReadTheirPartsDeclaredOrInline) {
    manager->DeclareStyle(ParseElement("<e id='edit'><frame left_image='w4h4' "
                                       "right_image='w4h4' text_way_image='w4h4'/></e>")
                              .element);
    // Every part is optional, and each one found sets its bit in Parts. A missing arrange child
    // means a combo list, while one without a type gives ComboTypeOther. The unknown style name
    // 'x' does no harm because the scroll bar is described inside its own tag. In the last case
    // the empty edit_text has no frame and makes the whole read fail, yet its bit is already set.
    const struct {
        std::string text;
        QORRESULT result;
        std::int32_t type;
        std::uint32_t parts;
    } cases[] = {
        {"<s/>", QOR_SUCCESS, ComboTypeComboList, 0},
        {"<s><arrange type='dropdown'/><edit_text style='edit'/>"
         "<list_view><normal/></list_view></s>",
         QOR_SUCCESS, ComboTypeDropDown, ComboPartEdit | ComboPartListView},
        {"<s><arrange/><drop_button/><list_frame><image pane='w4h4'/></list_frame>"
         "<list_scroll style='x'>" +
             std::string(kScrollStates) + "</list_scroll></s>",
         QOR_SUCCESS, ComboTypeOther,
         ComboPartDropButton | ComboPartListFrame | ComboPartListScroll},
        {"<s><arrange type='combolist'/><edit_text/></s>", QOR_FAILURE, ComboTypeComboList,
         ComboPartEdit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = ParseElement(c.text);
        EComboListStyle style;
        EXPECT_EQ(manager->LoadComboListStyle(&style, parsed.element, *viewArea), c.result);
        EXPECT_EQ(style.Type, c.type);
        EXPECT_EQ(style.Parts, c.parts);
    }
    auto parsed = ParseElement("<s><edit_text style='edit'/></s>");
    EComboListStyle style;
    manager->LoadComboListStyle(&style, parsed.element, *viewArea);
    // This shows that the declared edit style was really read: its three frame images of width 4
    // add up to 12.
    EXPECT_EQ(style.Edit.Width, 12);
}

} // namespace
