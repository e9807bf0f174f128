// The edit's document alone: no font, no painter, no window; the view is a recorder that
// gives every character 10 pixels and lays nothing out.
#include "sprite/ETextEditDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class RecordingView : public ETextEditDocument::Client {
public:
    std::vector<char32_t> asked;
    // Each entry is the line reported and whether the edit left two line ends that layout has to
    // join.
    std::vector<std::pair<std::int32_t, bool>> changes;
    ETextEditGlyphRef GlyphOf(char32_t code) override {
        asked.push_back(code);
        return {nullptr, 10};
    }
    void DocumentChanged(std::int32_t line, bool joined) override {
        changes.emplace_back(line, joined);
    }
};

class DocumentTest : public ::testing::Test {
protected:
    // Must stay declared before the document, which is constructed with it: members are built in
    // this order and destroyed in reverse.
    RecordingView view;
    ETextEditDocument document{view};

    // Lines as a layout would leave them: each piece a line of its own.
    void Lines(std::initializer_list<std::u16string> pieces) {
        // Multi-line mode and accepted returns go together here, so that pieces ending in a line
        // feed suit the document. Pieces are appended to what is there, so call this on a fresh
        // document.
        document.SetMultiLine(true);
        document.SetOptions(EditAcceptReturn);
        for (const std::u16string& piece : pieces)
            document.AppendLine(piece);
    }
    std::vector<std::u16string> LineTexts() const {
        std::vector<std::u16string> texts;
        for (std::int32_t i = 0; i < document.GetLineCount(); ++i)
            texts.push_back(document.GetLine(i)->text);
        return texts;
    }
    std::vector<std::int32_t> Starts() const {
        std::vector<std::int32_t> starts;
        for (std::int32_t i = 0; i < document.GetLineCount(); ++i)
            starts.push_back(document.GetLine(i)->start);
        return starts;
    }
};

TEST_F(DocumentTest, AcceptedCharactersFollowTheOptionsAndTheLimit) {
    struct Case {
        bool multiLine;
        std::uint32_t options;
        std::int32_t limit;
        std::u16string text, accepted;
    };
    // A limit of 0 sets no bound, a positive one counts UTF-16 units and a negative one Shift-JIS
    // bytes. Acceptance stops at the first character that does not fit: under -3, "aｱ" uses 2
    // bytes, あ would make 4, and the b after it is not taken although it would fit.
    const Case cases[] = {
        {false, EditAcceptReturn, 0, u"a\nb\tc\x01", u"ab\tc"}, // single-line: no line feed
        {true, 0, 0, u"a\nb", u"ab"},                           // feeds not accepted
        {true, EditAcceptReturn, 0, u"a\nb\r", u"a\nb"},        // carriage returns never
        {false, 0, 3, u"abcdef", u"abc"},                       // units
        {false, 0, 3, u"ab\U0001F600", u"ab"},                  // a pair is not split
        {false, 0, -4, u"あいう", u"あい"},                     // Shift-JIS bytes
        {false, 0, -3, u"aｱあb", u"aｱ"},                        // half-width kana take one
    };
    for (const Case& c : cases) {
        document.SetMultiLine(c.multiLine);
        document.SetOptions(c.options);
        document.SetLimit(c.limit);
        EXPECT_EQ(document.AcceptedCharacters(c.text), c.accepted);
    }
}

// Both limits leave room for two letters, for different reasons: あ takes 2 of 4 bytes, then 1 of 3
// units.
TEST_F(DocumentTest, LimitCountsTheTextAlreadyThere) {
    document.SetLimit(-4);
    document.Insert(0, u"あ");
    EXPECT_EQ(document.AcceptedCharacters(u"abc"), u"ab");
    document.SetLimit(3);
    EXPECT_EQ(document.AcceptedCharacters(u"abc"), u"ab");
}

TEST_F(DocumentTest, InsertAsksTheViewForGlyphsAndReportsTheLine) {
    Lines({u"ab\n", u"cd"});
    view.asked.clear();
    // Positions count UTF-16 units over the whole text. Position 4 is after the c, since the first
    // line takes 0 to 2, and the result is the position past the insertion: 4 + 1 + 2 = 7. The
    // view is asked once for the pair, as a single code point.
    EXPECT_EQ(document.Insert(4, u"x\U0001F600"), 7);
    EXPECT_EQ(LineTexts(), (std::vector<std::u16string>{u"ab\n", u"cx\U0001F600d"}));
    EXPECT_EQ(view.asked, (std::vector<char32_t>{U'x', U'\U0001F600'}));
    EXPECT_EQ(view.changes, (std::vector<std::pair<std::int32_t, bool>>{{1, false}}));
    // The pair's second unit has no glyph and no width.
    const ETextEditLine& line = *document.GetLine(1);
    ASSERT_EQ(line.glyphs.size(), line.text.size());
    EXPECT_EQ(line.glyphs[2].advance, 10);
    EXPECT_EQ(line.glyphs[3].advance, 0);
}

TEST_F(DocumentTest, InsertAndDeleteKeepTheStartsOfTheLinesAfter) {
    // The starts begin as 0, 3, 6. Three units inserted in the first line move the later ones to 6
    // and 9, and deleting two brings them back to 4 and 7.
    Lines({u"ab\n", u"cd\n", u"ef"});
    document.Insert(1, u"xyz");
    EXPECT_EQ(Starts(), (std::vector<std::int32_t>{0, 6, 9}));
    EXPECT_EQ(document.LineFromChar(9), 2);
    document.Delete(0, 2);
    EXPECT_EQ(Starts(), (std::vector<std::int32_t>{0, 4, 7}));
    // GetText writes each feed as a carriage return and line feed, while positions count it as one
    // unit, so offsets into this string are not document positions.
    EXPECT_EQ(document.GetText(), u"yzb\r\ncd\r\nef");
}

TEST_F(DocumentTest, DeleteAcrossLinesLeavesBothEndsForLayoutToJoin) {
    Lines({u"ab\n", u"cd\n", u"ef\n", u"gh"});
    // Removes units 1 to 6, from b up to and including e. The middle line disappears, and the
    // first is left without its feed until a layout joins it to the next.
    document.Delete(1, 7);
    EXPECT_EQ(LineTexts(), (std::vector<std::u16string>{u"a", u"f\n", u"gh"}));
    EXPECT_EQ(Starts(), (std::vector<std::int32_t>{0, 1, 3}));
    EXPECT_EQ(view.changes, (std::vector<std::pair<std::int32_t, bool>>{{0, true}}));
}

TEST_F(DocumentTest, PositionsStepOverSurrogatePairsAndPastTheLastLineFeed) {
    // The units are a at 0, the pair at 1 and 2, the feed at 3 and b at 4, so 5 is the end, where
    // a step right stays put. The range below is given backwards and still yields units 1 to 3.
    Lines({u"a\U0001F600\n", u"b"});
    EXPECT_EQ(document.StepRight(1), 3);
    EXPECT_EQ(document.StepLeft(3), 1);
    EXPECT_EQ(document.SnapPosition(2), 1);
    EXPECT_EQ(document.StepRight(5), 5);
    EXPECT_EQ(document.GetTextRange(4, 1), u"\U0001F600\n");
    ETextEditDocument ended(view);
    ended.SetMultiLine(true);
    ended.SetOptions(EditAcceptReturn);
    ended.AppendLine(u"a\n");
    EXPECT_EQ(ended.LineFromChar(2), 1); // the empty line after the feed
    EXPECT_EQ(ended.LineStart(1), 2);
}

TEST_F(DocumentTest, LayoutMovesUnitsBetweenLinesWithoutMovingText) {
    Lines({u"abcdef"});
    document.SplitLine(0, 2);
    document.SplitLine(1, 2);
    EXPECT_EQ(LineTexts(), (std::vector<std::u16string>{u"ab", u"cd", u"ef"}));
    EXPECT_EQ(Starts(), (std::vector<std::int32_t>{0, 2, 4}));
    document.PullUp(0, 1);
    EXPECT_EQ(Starts(), (std::vector<std::int32_t>{0, 3, 4}));
    document.PullUp(1, 2); // the last line empties and goes
    EXPECT_EQ(LineTexts(), (std::vector<std::u16string>{u"abc", u"def"}));
    EXPECT_EQ(document.GetText(), u"abcdef");
    EXPECT_TRUE(view.changes.empty());
}

// A record with empty text stands for an insertion covering start to end, and one with text for a
// deletion. The caller takes ownership of the raw pointer, and each use wraps it at once.
ETextEditUndoRecord* Record(std::int32_t start, std::int32_t end, std::u16string text = u"") {
    return new ETextEditUndoRecord{start, end, std::move(text)};
}

// The second record starts where the first ended, so the two become one; the third has neither
// length nor text and is dropped. The deletion at 6 is kept apart although it touches the
// insertion before it. The flag of TakeNewest and KeepReplayed is false for undo and true for
// redo.
TEST_F(DocumentTest, UndoJoinsTypingAndDropsWhatChangedNothing) {
    document.PushUndo(std::unique_ptr<ETextEditUndoRecord>(Record(0, 1)));
    document.PushUndo(std::unique_ptr<ETextEditUndoRecord>(Record(1, 2)));
    document.PushUndo(std::unique_ptr<ETextEditUndoRecord>(Record(2, 2)));
    EXPECT_EQ(document.GetUndoCount(), 1);
    document.PushUndo(std::unique_ptr<ETextEditUndoRecord>(Record(5, 6)));       // elsewhere
    document.PushUndo(std::unique_ptr<ETextEditUndoRecord>(Record(6, 6, u"x"))); // a deletion
    EXPECT_EQ(document.GetUndoCount(), 3);
    auto newest = document.TakeNewest(false);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->text, u"x");
    document.KeepReplayed(false, std::unique_ptr<ETextEditUndoRecord>(Record(6, 7)));
    EXPECT_TRUE(document.CanRedo());
    // A new edit empties the redo list.
    document.PushUndo(std::unique_ptr<ETextEditUndoRecord>(Record(9, 10)));
    EXPECT_FALSE(document.CanRedo());
    EXPECT_EQ(document.TakeNewest(true), nullptr);
}

TEST_F(DocumentTest, UndoKeepsTheLimitAndOneMore) {
    // Deletions are used because they do not join, so 300 pushes are 300 separate records. The
    // count of 257 is a limit of 256 and one more, just as the limit of 4 below leaves 5, with the
    // newest among them.
    for (int i = 0; i < 300; ++i)
        document.PushUndo(std::unique_ptr<ETextEditUndoRecord>(Record(2 * i, 2 * i, u"x")));
    EXPECT_EQ(document.GetUndoCount(), 257);
    document.SetUndoLimit(4);
    document.PushUndo(std::unique_ptr<ETextEditUndoRecord>(Record(0, 0, u"y")));
    EXPECT_EQ(document.GetUndoCount(), 5);
    EXPECT_EQ(document.TakeNewest(false)->text, u"y");
}

} // namespace
