/*
 * Checks the controls that mostly just draw (static text, progress bar, composed frame) and the
 * skin builders that create them, along with buttons and vertical scroll bars. The first tests
 * make a sprite directly from a style struct and compare its position, range and image pixels with
 * values worked out from the sizes of solid-coloured parts. The builder tests go the longer way:
 * images are registered with a recording manager, styles are declared from XML, and an element
 * naming a style is then turned into a control. That order matters, because an element is built
 * from what was declared before it. Failures show up as a null control and, in some cases, as text
 * kept in the manager's message list.
 */
#include "ControlTestSupport.h"
#include "SkinTestSupport.h"
#include "image/DAVImageFormat.h"
#include "sprite/EProgressBarSprite.h"
#include "sprite/EScrollBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "sprite/EStaticTextSprite.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using controltest::OwnedImage;
using controltest::Solid;

using skintest::ParseElement;

// Each channel within one step: the painter's alpha keeps 1/256 of what lies under.
bool Near(std::uint32_t a, std::uint32_t b) {
    // Compares byte by byte, the top one included, so a difference cannot carry from one channel
    // into the next. 0x0FFFFF and 0x100000 are one apart as integers, yet they are rejected here
    // because their low bytes are 255 apart.
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1)
            return false;
    return true;
}

class StaticControlsTest : public spritetest::SpriteTest {};

// --- Static text ---

ETextStyle TextStyle(const char16_t* text, std::int32_t width, std::int32_t height) {
    ETextStyle style{};
    style.Text = text;
    style.Font.lfHeight = -10;
    style.Font.lfCharSet = DEFAULT_CHARSET;
    // LOGFONT keeps the face name in a fixed array of 32 chars including the terminator, and this
    // copy has no bound, so any replacement name has to fit.
    std::strcpy(style.Font.lfFaceName, "ＭＳ ゴシック");
    // The right and bottom edges are inclusive here: a 40 by 30 text gets the rectangle 0, 0, 39,
    // 29.
    style.TextRect = RECT{0, 0, width - 1, height - 1};
    style.LineHeight = 20;
    style.TextColour = 0xFFFFFF;
    style.ShadowTransparency = 256;
    style.BorderTransparency = 256;
    return style;
}

// Six lines are drawn into a full image taller than the 40-pixel window, and the visible image is
// a band cut from it. The range is what does not fit, the full height less 40.
TEST_F(StaticControlsTest, StaticTextScrollsABandOfTheFullTextWithinTheRange) {
    EStaticTextSprite text;
    const ETextStyle style = TextStyle(u"あ\nい\nう\nえ\nお\nか", 40, 40);
    ASSERT_EQ(text.CreateTextImage(style, 40, 40), QOR_SUCCESS);
    DAVImageInfo* full = text.GetFullTextImage();
    ASSERT_NE(full, nullptr);
    ASSERT_GT(full->Height, 40);
    EXPECT_EQ(text.GetVertScrollRange(), full->Height - 40);
    EXPECT_EQ(text.GetImageInfo()->Height, 40);
    // One position inside the range, one past its end and one below zero. Asking for the whole
    // height stops at the height less 40, so the last band ends exactly on the last row.
    const struct {
        std::int32_t asked, shown;
    } cases[] = {{10, 10}, {full->Height, full->Height - 40}, {-5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        text.SetVertScrollPos(c.asked);
        EXPECT_EQ(text.GetVertScrollPos(), c.shown);
        // Fetched again after each move, so the comparison does not depend on the image pointer
        // surviving a scroll.
        DAVImageInfo* band = text.GetImageInfo();
        ASSERT_EQ(band->Height, 40);
        // Mismatches are gathered into one flag, so a wrong band gives a single failure instead of
        // one for each pixel.
        bool same = true;
        for (std::int32_t y = 0; y < 40; ++y)
            for (std::int32_t x = 0; x < full->Width; ++x)
                same = same && GetImagePixel(band, x, y) == GetImagePixel(full, x, y + c.shown);
        EXPECT_TRUE(same);
    }
}

TEST_F(StaticControlsTest, StaticTextBelowItsSizeHasNoRangeAndDrawsTheText) {
    EStaticTextSprite text;
    ASSERT_EQ(text.CreateTextImage(TextStyle(u"あ", 40, 30), 40, 30), QOR_SUCCESS);
    EXPECT_EQ(text.GetVertScrollRange(), 0);
    EXPECT_EQ(text.GetFullTextImage()->Width, 40);
    bool inked = false;
    for (std::int32_t y = 0; y < 30; ++y)
        for (std::int32_t x = 0; x < 40; ++x)
            inked = inked || GetImagePixel(text.GetImageInfo(), x, y) != 0;
    EXPECT_TRUE(inked);
    // The point lies inside the 40 by 30 image, so the refusal comes from the control itself:
    // static text does not take hits.
    EXPECT_FALSE(text.IsHitSprite(1, 1));
}

TEST_F(StaticControlsTest, StaticTextTakesNewTextAndRefusesItBeforeBeingMade) {
    EStaticTextSprite text;
    // Setting text needs the image made by CreateTextImage. Before that the call returns a result
    // carrying a message, which GetErrorMessage can turn into text.
    const QORRESULT early = text.SetText(u"x");
    ASSERT_TRUE(IsMessageResult(early));
    EXPECT_STREQ(GetErrorMessage(early), "静テキストオブジェクトが作成されていません。");
    ASSERT_EQ(text.CreateTextImage(TextStyle(u"あ", 40, 30), 40, 30), QOR_SUCCESS);
    // The generic sprite setter must reach the style as well. Both are read back, since an update
    // to only one would leave them disagreeing.
    text.SetSpriteText(u"いう");
    EXPECT_EQ(std::u16string(text.GetSpriteText().GetBuffer()), u"いう");
    EXPECT_EQ(std::u16string(text.GetTextStyle().Text), u"いう");
}

TEST_F(StaticControlsTest, StaticTextCommandStyleChangesOnlyWhatItNames) {
    // Weight 0 means the command left it alone, while 'false' sets 400 explicitly. The second case
    // shows that values are matched exactly: 'Center' with a capital and bold='no' change nothing,
    // although the colour in the same command is still applied.
    const struct {
        const char* style;
        std::int32_t alignment;
        LONG weight;
        BYTE italic;
        std::uint32_t colour;
    } cases[] = {
        {"<style><arrange align='center'/><font bold='true' italic='true'/></style>", 3, 700, 1,
         0xFFFFFF},
        {"<style><arrange align='Center'/><font bold='no'/><text color='255'/></style>", 0, 0, 0,
         255},
        {"<style><font bold='false' italic='false'/></style>", 0, 400, 0, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        EStaticTextSprite text;
        ASSERT_EQ(text.CreateTextImage(TextStyle(u"あ", 40, 30), 40, 30), QOR_SUCCESS);
        auto parsed = ParseElement(std::string("<command>") + c.style + "</command>");
        text.LoadCommandElement(parsed.element, 0);
        EXPECT_EQ(text.GetTextStyle().Alignment, c.alignment);
        EXPECT_EQ(text.GetTextStyle().Font.lfWeight, c.weight);
        EXPECT_EQ(text.GetTextStyle().Font.lfItalic, c.italic);
        EXPECT_EQ(text.GetTextStyle().TextColour, c.colour);
        EXPECT_STREQ(text.GetTextStyle().Font.lfFaceName, "ＭＳ ゴシック");
    }
}

// --- Progress bar ---

constexpr std::uint32_t kFrameLeft = 0xFF100000, kFrameWay = 0xFF200000, kFrameRight = 0xFF300000,
                        kBarLeft = 0xFF0000A0, kBarWay = 0xFF0000B0, kBarRight = 0xFF0000C0;

// Owns the six images, while the style it hands out holds bare pointers to them. Keep the parts
// alive for as long as the style is in use.
struct ProgressParts {
    OwnedImage frameLeft, frameWay, frameRight, barLeft, barWay, barRight;
    EProgressBarStyle Style(std::int32_t horizontal) {
        // The style is filled by position, and its order for the images is left, right, way,
        // unlike the left, way, right order of the members above. A swap would still compile,
        // since all are images.
        return EProgressBarStyle{horizontal,
                                 100,
                                 100,
                                 2,
                                 1,
                                 frameLeft.get(),
                                 frameRight.get(),
                                 frameWay.get(),
                                 barLeft.get(),
                                 barRight.get(),
                                 barWay.get()};
    }
};

// Caps of 4 and way tiles of 4 along the bar, 8 (frame) and 6 (bar) across.
ProgressParts MakeParts(bool horizontal) {
    // The 4 pixels always run along the bar, so width and height trade places with the direction:
    // a horizontal frame part is 4 by 8, a vertical one 8 by 4.
    auto part = [&](std::int32_t across, std::uint32_t colour) {
        return horizontal ? Solid(4, across, colour) : Solid(across, 4, colour);
    };
    return {part(8, kFrameLeft), part(8, kFrameWay), part(8, kFrameRight),
            part(6, kBarLeft),   part(6, kBarWay),   part(6, kBarRight)};
}

// Caps of 4 at each end leave a middle of 92 pixels. Position 0 shows nothing, not even the first
// cap. Position 50 covers the cap, 46 pixels of middle and one more column, giving 51; position 1
// gives 4 + 0 + 1 = 5. Position 100 adds the second cap and fills all 100 columns.
TEST_F(StaticControlsTest, HorizontalProgressBarShowsCapPlusItsShareOfTheMiddle) {
    ProgressParts parts = MakeParts(true);
    EProgressBarSprite bar;
    EProgressBarStyle style = parts.Style(1);
    style.Height = 8;
    style.BarX = 0;
    ASSERT_EQ(bar.CreateProgressBar(style), QOR_SUCCESS);
    // Taken once and read after each SetPosValue, so this test relies on the bar redrawing into
    // the same image.
    DAVImageInfo* image = bar.GetImageInfo();
    ASSERT_EQ(image->Width, 100);
    ASSERT_EQ(bar.GetBarImage()->Width, 100);
    EXPECT_EQ(bar.GetRange(), 100);
    const struct {
        std::int32_t position, columns;
    } cases[] = {{0, 0}, {1, 5}, {50, 51}, {100, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        bar.SetPosValue(c.position);
        // The frame colours have no blue and the bar colours do, so a non-zero low byte marks a
        // column covered by the bar. Row 3 crosses the bar, while row 0, checked below, stays
        // frame.
        std::int32_t columns = 0;
        for (std::int32_t x = 0; x < 100; ++x)
            columns += (GetImagePixel(image, x, 3) & 0xFF) != 0;
        EXPECT_EQ(columns, c.columns);
        EXPECT_TRUE(Near(GetImagePixel(image, 1, 0), kFrameLeft));
    }
    // Relies on the loop having ended at position 100, the only case in which the far cap is
    // drawn.
    EXPECT_TRUE(Near(GetImagePixel(image, 99, 3), kBarRight));
}

TEST_F(StaticControlsTest, VerticalProgressBarFillsFromTheBottom) {
    ProgressParts parts = MakeParts(false);
    EProgressBarSprite bar;
    EProgressBarStyle style = parts.Style(0);
    style.Width = 8;
    style.BarY = 0;
    ASSERT_EQ(bar.CreateProgressBar(style), QOR_SUCCESS);
    bar.SetPosValue(50);
    DAVImageInfo* image = bar.GetImageInfo();
    // The first cap and half the middle: the lowest 50 rows.
    EXPECT_TRUE(Near(GetImagePixel(image, 3, 50), kBarWay));
    // Rows count from the top, so the 4-pixel cap and 46 rows of middle fill rows 50 to 99. Row 49
    // is the first one still showing the frame.
    EXPECT_TRUE(Near(GetImagePixel(image, 3, 49), kFrameWay));
    EXPECT_TRUE(Near(GetImagePixel(image, 3, 99), kBarRight));
}

// The horizontal and vertical scroll calls act on one range and one position. Shrinking the range
// pulls the position down with it: 80 becomes 50 when the range drops to 50, and a negative range
// turns both into 0.
TEST_F(StaticControlsTest, ProgressRangeAndPositionAreClampedAndSharedByBothScrollSlots) {
    ProgressParts parts = MakeParts(true);
    EProgressBarSprite bar;
    ASSERT_EQ(bar.CreateProgressBar(parts.Style(1)), QOR_SUCCESS);
    bar.SetHorzScrollPos(80);
    EXPECT_EQ(bar.GetVertScrollPos(), 80);
    bar.SetVertScrollRange(50);
    EXPECT_EQ(bar.GetHorzScrollRange(), 50);
    EXPECT_EQ(bar.GetPos(), 50);
    bar.SetRangeValue(-3);
    EXPECT_EQ(bar.GetRange(), 0);
    EXPECT_EQ(bar.GetPos(), 0);
    bar.SetRangeValue(10);
    bar.SetPosValue(-1);
    EXPECT_EQ(bar.GetPos(), 0);
    // The range is still 10 here, so position 30 survives only if the command applies its range
    // before its position. The other way round it would be cut to 10.
    auto parsed = ParseElement("<command><bar range='40' pos='30'/></command>");
    bar.LoadCommandElement(parsed.element, 0);
    EXPECT_EQ(bar.GetRange(), 40);
    EXPECT_EQ(bar.GetPos(), 30);
}

TEST_F(StaticControlsTest, ProgressBarNeedsAllSixImages) {
    ProgressParts parts = MakeParts(true);
    EProgressBarStyle style = parts.Style(1);
    // The other five images stay valid, so the refusal can only come from this one being absent.
    style.BarWay = nullptr;
    EProgressBarSprite bar;
    EXPECT_EQ(bar.CreateProgressBar(style), QOR_FAILURE);
}

// --- Static frame ---

constexpr std::uint32_t kCorner = 0x111111, kEdge = 0x222222, kPane = 0x333333,
                        kFarCorner = 0x444444;

// Only whole panes are used, so the frame may be smaller than asked. Of 100 pixels, 84 remain
// between the 8-pixel corners, which holds 5 panes of 16: 16 + 80 = 96. Of 60, 44 remain, which
// holds 2: 16 + 32 = 48.
TEST_F(StaticControlsTest, FrameComposesCornersEdgesAndWholePanes) {
    OwnedImage corner = Solid(8, 8, kCorner, ImageKindRGB);
    OwnedImage farCorner = Solid(8, 8, kFarCorner, ImageKindRGB);
    OwnedImage across = Solid(16, 8, kEdge, ImageKindRGB);
    OwnedImage down = Solid(8, 16, kEdge, ImageKindRGB);
    OwnedImage pane = Solid(16, 16, kPane, ImageKindRGB);
    // The nine images go row by row from the upper left to the lower right. Only the last corner
    // has its own colour, so the pixel checks can tell it from the other three.
    EFrameStyle style{{corner.get(), across.get(), corner.get(), down.get(), pane.get(), down.get(),
                       corner.get(), across.get(), farCorner.get()}};
    EStaticFrameSprite frame;
    ASSERT_EQ(frame.CreateFrame(style, 100, 60), QOR_SUCCESS);
    DAVImageInfo* image = frame.GetImageInfo();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width, 96);
    EXPECT_EQ(image->Height, 48);
    EXPECT_EQ(image->Format, 1u);
    // The points sit on both sides of the seams: column 87 is the last of the panes and 88 the
    // first of the right corner, row 39 the last of the panes and 40 the first of the bottom edge.
    const struct {
        std::int32_t x, y;
        std::uint32_t colour;
    } pixels[] = {{0, 0, kCorner},  {8, 0, kEdge},   {87, 7, kEdge},       {88, 0, kCorner},
                  {0, 8, kEdge},    {8, 8, kPane},   {87, 39, kPane},      {95, 39, kEdge},
                  {7, 40, kCorner}, {40, 47, kEdge}, {88, 40, kFarCorner}, {95, 47, kFarCorner}};
    for (const auto& p : pixels)
        EXPECT_EQ(GetImagePixel(image, p.x, p.y) & 0xFFFFFF, p.colour) << p.x << "," << p.y;
}

TEST_F(StaticControlsTest, FrameWithoutCornersOrRoomKeepsEdgesAndNoPanes) {
    OwnedImage pane = Solid(16, 16, kPane);
    OwnedImage down = Solid(6, 16, kEdge, ImageKindRGB);
    EFrameStyle style{};
    style.Images[FramePane] = pane.get();
    style.Images[FrameLeft] = down.get();
    EStaticFrameSprite frame;
    ASSERT_EQ(frame.CreateFrame(style, 10, 10), QOR_SUCCESS);
    // The left edge takes 6 of the 10 pixels, and the 4 that remain cannot hold a 16-pixel pane.
    // The width is then that of the edge alone.
    EXPECT_EQ(frame.GetHorizontalCount(), 0);
    EXPECT_EQ(frame.GetVerticalCount(), 0);
    EXPECT_EQ(frame.GetImageInfo()->Width, 6);
    EXPECT_EQ(frame.GetImageInfo()->Format, 0x4000001u);
    EFrameStyle paneless{};
    EStaticFrameSprite empty;
    EXPECT_EQ(empty.CreateFrame(paneless, 10, 10), QOR_FAILURE);
}

// --- Builders ---

class StaticControlBuilderTest : public StaticControlsTest {
protected:
    void SetUp() override {
        StaticControlsTest::SetUp();
        // Images are registered under names that spell their size, before the styles that refer to
        // them are declared. The styles 'bad', whose way image is not registered, and 'nopane' are
        // accepted here and fail only when an element is built from them.
        manager = std::make_unique<skintest::RecordingManager>();
        page = std::make_unique<ESpriteInterface>();
        for (const auto& [name, width, height] :
             {std::tuple{u"w8h8", 8, 8}, {u"w4h8", 4, 8}, {u"w4h6", 4, 6}, {u"w16h16", 16, 16}})
            manager->AddResource(name, skintest::MakeAnimation(1, width, height, 0));
        for (const char* style :
             {"<static_frame id='f'><image upper_left='w8h8' pane='w16h16'/></static_frame>",
              "<progress_bar id='p'><arrange type='horz'/><frame left='w4h8' right='w4h8' "
              "way='w4h8'/><bar left='w4h6' right='w4h6' way='w4h6'/></progress_bar>",
              "<progress_bar id='bad'><arrange type='horz'/><frame left='w4h8' right='w4h8' "
              "way='w4h8'/><bar left='w4h6' right='w4h6' way='none'/></progress_bar>",
              "<static_frame id='nopane'><image upper_left='w8h8'/></static_frame>",
              "<static_text id='t'><font size='10'/></static_text>",
              "<button id='c'><arrange type='check'/><normal image='w16h16'/></button>",
              "<button id='i'><normal image='w8h8'/></button>", skintest::kPlainVerticalBarStyle}) {
            auto parsed = ParseElement(style);
            manager->DeclareStyle(parsed.element);
        }
    }
    void TearDown() override {
        // The page goes before the manager that built its controls, and the base fixture is torn
        // down last, in the reverse of SetUp.
        page.reset();
        manager.reset();
        StaticControlsTest::TearDown();
    }
    std::unique_ptr<ESpriteInterface> Build(const std::string& element) {
        auto parsed = ParseElement(element);
        // The caller owns the control. The page is passed to the manager, but the tests hold and
        // destroy the result themselves, and a failed build stays a null pointer.
        return std::unique_ptr<ESpriteInterface>(manager->CreateObject(page.get(), parsed.element));
    }

    std::unique_ptr<skintest::RecordingManager> manager;
    std::unique_ptr<ESpriteInterface> page;
};

TEST_F(StaticControlBuilderTest, StyledStaticControlsAreBuiltAtTheElementsSize) {
    auto frame = Build("<static_frame style='f' width='100' height='60'/>");
    ASSERT_NE(frame, nullptr);
    EXPECT_STREQ(frame->GetClassName(), "EStaticFrameSprite");
    // Only an upper left corner is styled, so 92 pixels remain for panes and 5 of them fit, giving
    // 88. The progress bar below rounds the same way: 50 less two caps of 4 leaves 42, which holds
    // 10 tiles of 4, giving 48.
    EXPECT_EQ(frame->GetImageInfo()->Width, 8 + 16 * 5);
    auto progress = Build("<progress_bar style='p' width='50'><command><bar range='10' "
                          "pos='4'/></command></progress_bar>");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->GetImageInfo()->Width, 4 + 4 * 10 + 4);
    EXPECT_EQ(progress->GetImageInfo()->Height, 8);
    EXPECT_EQ(progress->GetHorzScrollPos(), 4);
    auto text = Build("<static_text style='t' text='abc' width='30' height='20'/>");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text->GetSpriteText().GetBuffer()), u"abc");
    EXPECT_EQ(text->GetImageInfo()->Width, 30);
    EXPECT_TRUE(manager->messages.empty());
}

// The check button is scaled to the element, 12 by 10 from a 16 by 16 image, and keeps its
// caption. The plain image button stays at its image's width of 8 and ends up without text.
TEST_F(StaticControlBuilderTest, ButtonsTakeTheirCaptionAndCheckButtonsTheirSize) {
    auto check = Build("<button style='c' text='ok' width='12' height='10'/>");
    ASSERT_NE(check, nullptr);
    EXPECT_STREQ(check->GetClassName(), "EButtonSprite");
    EXPECT_EQ(std::u16string(check->GetSpriteText().GetBuffer()), u"ok");
    EXPECT_EQ(check->GetImageInfo()->Width, 12);
    EXPECT_EQ(check->GetImageInfo()->Height, 10);
    auto image = Build("<button style='i' text='ok' width='12' height='10'/>");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImageInfo()->Width, 8);
    EXPECT_EQ(image->GetSpriteText().GetLength(), 0);
}

TEST_F(StaticControlBuilderTest, VerticalScrollBarLinksToTheControlBeforeIt) {
    auto* list = new EProgressBarSprite; // any control with vertical scroll slots
    ProgressParts parts = MakeParts(true);
    ASSERT_EQ(list->CreateProgressBar(parts.Style(1)), QOR_SUCCESS);
    list->SetVertScrollRange(40);
    list->SetVertScrollPos(7);
    page->AddSpriteWithID(u"LIST", list);
    // The link comes from the id: LIST_VSB finds LIST, which must already be on the page. A
    // vertical bar with the _HSB ending, or one whose prefix names no control, is still built but
    // keeps an empty range.
    const struct {
        const char* element;
        std::int32_t range;
    } cases[] = {
        {"<scroll_bar style='v' id='LIST_VSB' width='100'/>", 40},
        {"<scroll_bar style='v' id='LIST_HSB' width='100'/>", 0},
        {"<scroll_bar style='v' id='OTHER_VSB' width='100'/>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        auto bar = Build(c.element);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->GetImageInfo()->Height, 100);
        EXPECT_EQ(bar->GetVertScrollRange(), c.range);
        EXPECT_EQ(bar->GetVertScrollPos(), c.range ? 7 : 0);
        auto* scroll = static_cast<EScrollBarSprite*>(bar.get());
        // The element's width gives the length even of a vertical bar. Two buttons and the thumb,
        // 8 pixels each, leave 76 of the 100 for travel, and the lower button starts at 92.
        EXPECT_EQ(scroll->GetTravel(), 100 - 8 - 8 - 8);
        EXPECT_EQ(scroll->GetDownButton().GetPosition().y, 92);
        // The bar dies at the end of each pass while the list lives on in the page, so the link is
        // dropped while both still exist.
        scroll->LinkTarget(nullptr);
    }
}

TEST_F(StaticControlBuilderTest, ControlsThatCannotBeBuiltAreDropped) {
    // A null message means the recorded messages are not compared for that case. The last case
    // names a static_frame style: it is found by its id, and the build then fails on the missing
    // frame tag.
    const struct {
        const char* element;
        const char* message;
    } cases[] = {
        {"<static_text style='none'/>", "static_text : none スタイルが見つかりません。"},
        {"<static_frame style='nopane'/>", nullptr},
        {"<progress_bar style='bad'/>", nullptr},
        {"<progress_bar style='f'/>", "progress_bar スタイル : frame タグが見つかりません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // One manager serves all the cases, so messages of the previous one would otherwise spoil
        // the exact comparison.
        manager->messages.clear();
        EXPECT_EQ(Build(c.element), nullptr);
        if (c.message)
            EXPECT_EQ(manager->messages, std::vector<std::string>{c.message});
    }
}

} // namespace
