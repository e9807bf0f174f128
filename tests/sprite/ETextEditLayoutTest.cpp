// Line breaking, tab stops, positions and the caret against the font's own advances.
#include "TextEditFixture.h"

#include <numeric>

namespace {

using spritetest::FontAdvance;
using spritetest::kLineHeight;
using spritetest::TestEdit;
using spritetest::TextEditTest;

// The lines the edit holds, as text.
std::vector<std::u16string> Lines(const ETextEditSprite* edit) {
    std::vector<std::u16string> lines;
    for (std::int32_t i = 0; i < edit->GetLineCount(); ++i)
        lines.push_back(edit->GetLine(i)->text);
    return lines;
}

using LinesOf = std::vector<std::u16string>;

TEST_F(TextEditTest, WrapsWhereTheNextCharacterPassesTheWidth) {
    const int a = FontAdvance(u'あ');
    ASSERT_GT(a, 0);
    struct Case {
        const char16_t* text;
        LinesOf lines;
    } cases[] = {
        {u"ああああああああああああ", {u"あああああ", u"あああああ", u"ああ"}},
        {u"ああ\nあああああああ", {u"ああ\n", u"あああああ", u"ああ"}},
        // The closing mark takes its character down with it; two in a row break between.
        {u"あああああ。ああ", {u"ああああ", u"あ。ああ"}},
        {u"ああああ。。あ", {u"ああああ。", u"。あ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(EString(c.text).GetBuffer()));
        TestEdit* edit = Multi();
        // Five characters of advance a end at 5a, one pixel inside the width, and a sixth would
        // end at 6a. Twelve of them therefore break as 5, 5 and 2.
        edit->SetWordWrap(5 * a + 1);
        edit->SetText(c.text);
        EXPECT_EQ(Lines(edit), c.lines);
        // The lines must follow one another without gap or overlap. The line feed counts too: in
        // the second case the starts are 0, 3 and 8.
        for (std::int32_t i = 1; i < edit->GetLineCount(); ++i)
            EXPECT_EQ(edit->GetLine(i)->start,
                      edit->GetLine(i - 1)->start +
                          static_cast<std::int32_t>(edit->GetLine(i - 1)->text.size()));
    }
}

TEST_F(TextEditTest, NoLineIsShorterThanTwoCharacters) {
    TestEdit* edit = Multi();
    edit->SetTabWidth(200);
    // A width of 1 has no room even for one tab, so two characters to a line come from the minimum
    // length, not from the width.
    edit->SetWordWrap(1);
    edit->SetText(u"\t\tab");
    EXPECT_EQ(Lines(edit), (LinesOf{u"\t\t", u"ab"}));
}

TEST_F(TextEditTest, TabAdvancesToTheNextStop) {
    // Characters that make up x = 40 exactly.
    std::u16string lead;
    // Takes the first printable ASCII character whose advance divides 40; an advance of 8, for
    // instance, gives five of them.
    for (char16_t c = u'!'; c <= u'~' && lead.empty(); ++c)
        if (const int advance = FontAdvance(c); advance > 0 && 40 % advance == 0)
            lead.assign(static_cast<std::size_t>(40 / advance), c);
    ASSERT_FALSE(lead.empty());
    TestEdit* edit = Multi();
    edit->SetTabWidth(32);
    edit->SetText((lead + u"\tい").c_str());
    const auto tab = static_cast<std::int32_t>(lead.size());
    EXPECT_EQ(edit->CharToX(tab), 40);
    // Stops lie at multiples of 32, so the tab goes from 40 to 64 and is 24 wide. Adding a full
    // tab width would give 72.
    EXPECT_EQ(edit->CharToX(tab + 1), 64);
}

TEST_F(TextEditTest, DeletingPullsCharactersUpAndRemovesEmptyLines) {
    const int a = FontAdvance(u'あ');
    TestEdit* edit = Multi();
    edit->SetWordWrap(5 * a + a / 2);
    edit->SetText(u"あいうえおかきくけこさし");
    ASSERT_EQ(edit->GetLineCount(), 3);
    // This removes "いうえ" and leaves nine characters. They are broken afresh: the second line gives
    // characters up to the first, and three lines become two.
    edit->SetSelection(1, 4);
    edit->Clear();
    EXPECT_EQ(Lines(edit), (LinesOf{u"あおかきく", u"けこさし"}));
    edit->SetSelection(5, 9);
    edit->Clear();
    EXPECT_EQ(Lines(edit), (LinesOf{u"あおかきく"}));
}

TEST_F(TextEditTest, CaretTakesTheWidthOfItsCharacter) {
    // The caret is as wide as the character it stands on. At the end of the text or before a line
    // feed it takes the width of the character to its left, and in an empty text it is 8 wide.
    struct Case {
        const char16_t* text;
        std::int32_t caret;
        int width;
    } cases[] = {
        {u"", 0, 8},
        {u"ab", 2, FontAdvance(u'b')},
        {u"ab", 0, FontAdvance(u'a')},
        {u"ab\ncd", 2, FontAdvance(u'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caret);
        TestEdit* edit = Multi();
        edit->SetText(c.text);
        edit->SetSelection(c.caret, c.caret);
        const RECT caret = edit->GetCaretSprite().GetRect();
        EXPECT_EQ(caret.right - caret.left + 1, c.width);
        EXPECT_EQ(caret.bottom - caret.top + 1, kLineHeight);
    }
}

TEST_F(TextEditTest, LeftMarginScrollsTheTextRight) {
    TestEdit* edit = Multi();
    edit->SetLeftSpace(4);
    edit->SetText(u"abc");
    edit->OnSetFocus();
    edit->SetSelection(0, 0);
    EXPECT_EQ(edit->GetScrollX(), -4);
    EXPECT_EQ(edit->GetCaretSprite().GetRect().left, 4);
}

TEST_F(TextEditTest, PointsMapToTheNearestCharacterEdge) {
    const int a = FontAdvance(u'a');
    TestEdit* edit = Multi(EditAcceptReturn, 3);
    edit->SetText(u"aaa\naa");
    // A point past the middle of a character gives the position on its right. The line feed takes
    // position 3 and the second line starts at 4, so x = 1000 gives 3 on the first line and 6 on
    // the second. A y far below the text falls to the last line.
    struct Case {
        int x, y, position;
    } cases[] = {
        {0, 0, 0},
        {a / 2 + 2, 0, 1},
        {a / 2, 0, 0},
        {1000, 0, 3},
        {1000, kLineHeight, 6},
        {a + a / 2 + 2, kLineHeight + 3, 6},
        {0, 10 * kLineHeight, 4},
        {5, -kLineHeight, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(edit->PointToChar(c.x, c.y), c.position);
    }
}

TEST_F(TextEditTest, EndStopsBeforeTheLineFeed) {
    TestEdit* edit = Multi();
    edit->SetText(u"abc\ndef");
    edit->SetSelection(1, 1);
    Key(edit, VK_END);
    EXPECT_EQ(Selection(edit), std::make_pair(3, 3));
    Key(edit, VK_DOWN);
    EXPECT_EQ(Selection(edit), std::make_pair(7, 7));
    // The fixed end comes first and the moving end second, so a selection made upwards reads 7, 3
    // and is not sorted.
    Key(edit, VK_UP, {VK_SHIFT});
    EXPECT_EQ(Selection(edit), std::make_pair(7, 3));
}

TEST_F(TextEditTest, CaretLineStaysInView) {
    TestEdit* edit = Multi(EditAcceptReturn, 2);
    ASSERT_EQ(edit->GetVisibleLines(), 2);
    edit->OnSetFocus();
    edit->SetText(u"1\n2\n3\n4\n5");
    // Four lines of a digit and a line feed put position 9 at the end of the fifth line. With two
    // lines visible, the view starts at 5 - 2 = 3 at the latest.
    edit->SetSelection(9, 9);
    EXPECT_EQ(edit->GetFirstVisibleLine(), 3);
    EXPECT_EQ(edit->GetVertScrollRange(), 3);
    edit->SetSelection(2, 2);
    EXPECT_EQ(edit->GetFirstVisibleLine(), 1);
    edit->OnMouseWheel(0, -240, 0, 0);
    EXPECT_EQ(edit->GetFirstVisibleLine(), 3);
}

} // namespace

namespace {

ULONGLONG g_now = 0;
ULONGLONG Now(void*) {
    return g_now;
}

TEST_F(TextEditTest, CaretFadesOutAndBackEveryTwoIntervals) {
    g_now = 100000;
    HostSetClockHook(&Now, nullptr);
    TestEdit* edit = Single();
    edit->OnSetFocus(); // the blink starts now; interval 500
    // One cycle lasts 1000: the transparency rises from 0 to 256 in the first 250, holds until
    // 500, falls back by 750 and then stays 0. At 125 it is 256 * 125 / 250 = 128.
    struct Case {
        int elapsed;
        std::uint32_t transparency;
    } cases[] = {{0, 0}, {125, 128}, {250, 256}, {500, 256}, {625, 128}, {750, 0}, {999, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        g_now = 100000 + static_cast<ULONGLONG>(c.elapsed);
        edit->OnTimer(SpriteTimerId);
        EXPECT_EQ(edit->GetCaretSprite().GetTransparency(), c.transparency);
    }
    // Past two intervals the cycle starts again; a move makes the caret opaque at once.
    g_now = 100000 + 1000 + 125;
    edit->OnTimer(SpriteTimerId);
    g_now += 125;
    edit->OnTimer(SpriteTimerId);
    EXPECT_EQ(edit->GetCaretSprite().GetTransparency(), 256u);
    // The edit is empty and its caret already at 0, yet setting the selection restarts the cycle.
    edit->SetSelection(0, 0);
    edit->OnTimer(SpriteTimerId);
    EXPECT_EQ(edit->GetCaretSprite().GetTransparency(), 0u);
    // The hook is not tied to this edit; left in place, it would hand later tests a clock that
    // stands still.
    HostSetClockHook(nullptr, nullptr);
}

TEST_F(TextEditTest, DoubleClickSelectsAWordAndDragExtendsByWords) {
    TestEdit* edit = Single();
    edit->SetText(u"foo barbaz(qux)");
    const int a = FontAdvance(u'a');
    const int x = edit->CharToX(5) + 1; // inside "barbaz"
    edit->OnLButtonDblClk(0, x, 5);
    EXPECT_EQ(Selection(edit), std::make_pair(4, 10));
    // The drag takes in the whole of "qux", so the selection ends at 14 and not at the 12 under
    // the pointer.
    edit->OnMouseMove(0, edit->CharToX(12) + a / 4, 5); // inside "qux"
    EXPECT_EQ(Selection(edit), std::make_pair(4, 14));
    edit->OnLButtonUp(0, 0, 0);
    edit->OnMouseMove(0, 0, 5);
    EXPECT_EQ(Selection(edit), std::make_pair(4, 14));
}

} // namespace
