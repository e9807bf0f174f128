// The text model through keys, characters and the clipboard.
#include "TextEditFixture.h"

#include "runtime/EDescription.h"

namespace {

using spritetest::TestEdit;
using spritetest::TextEditTest;

TEST_F(TextEditTest, ConsecutiveTypingUndoesAsOneStep) {
    TestEdit* edit = Single();
    Type(edit, u"abc");
    edit->Undo();
    EXPECT_EQ(Text(edit), u"");
    EXPECT_FALSE(edit->CanUndo());
    edit->Redo();
    EXPECT_EQ(Text(edit), u"abc");
}

TEST_F(TextEditTest, TypingAfterMovingTheCaretIsASecondStep) {
    TestEdit* edit = Single();
    Type(edit, u"ab");
    Key(edit, VK_LEFT);
    Type(edit, u"c");
    EXPECT_EQ(Text(edit), u"acb");
    edit->Undo();
    EXPECT_EQ(Text(edit), u"ab");
    edit->Undo();
    EXPECT_EQ(Text(edit), u"");
}

TEST_F(TextEditTest, UndoKeepsTheNewest257Steps) {
    TestEdit* edit = Single();
    for (int i = 0; i < 300; ++i) {
        // The caret stands at 1 after each "x". Moving it back to 0 keeps the characters from
        // joining into one undo step, so 300 steps arise.
        edit->SetSelection(0, 0);
        Type(edit, u"x");
    }
    int steps = 0;
    while (edit->CanUndo()) {
        edit->Undo();
        ++steps;
    }
    EXPECT_EQ(steps, 257);
    // The 43 oldest steps were dropped, so their characters can no longer be undone and stay in
    // the text.
    EXPECT_EQ(Text(edit).size(), 300u - 257u);
}

TEST_F(TextEditTest, LimitsCutInsertedText) {
    // A negative limit counts bytes. With -4, "a" and "い" take three; "う" would make five, so it
    // is left out whole.
    struct Case {
        std::int32_t limit;
        std::u16string before, typed, after;
    } cases[] = {
        {5, u"abcd", u"xyz", u"abcdx"},
        // Bytes of Shift-JIS: "あ" takes two of four.
        {-4, u"あ", u"xyz", u"あxy"},
        {-4, u"a", u"いう", u"aい"},
        // A character without a Shift-JIS form counts two.
        {-3, u"", u"\U0001F600\U0001F600", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TestEdit* edit = Single();
        edit->SetLimit(c.limit);
        edit->SetText(c.before.c_str());
        edit->SetSelection(0, -1);
        edit->SetSelection(static_cast<std::int32_t>(c.before.size()),
                           static_cast<std::int32_t>(c.before.size()));
        edit->ReplaceSelection(c.typed.c_str());
        EXPECT_EQ(Text(edit), c.after);
    }
}

TEST_F(TextEditTest, PasteIsCutToTheLimit) {
    TestEdit* edit = Single();
    edit->SetText(u"xyz");
    edit->SetSelection(0, -1);
    edit->Copy();
    edit->SetLimit(5);
    edit->SetText(u"abcd");
    edit->SetSelection(4, 4);
    // The clipboard still holds "xyz" from before the text was replaced. Four of the five places
    // are taken, so only "x" goes in.
    Key(edit, 'V', {VK_CONTROL});
    EXPECT_EQ(Text(edit), u"abcdx");
}

TEST_F(TextEditTest, EnterInASingleLineEditOnlyDeletesTheSelection) {
    TestEdit* edit = Single();
    edit->SetText(u"abc");
    edit->SetSelection(1, 2);
    Type(edit, u"\r");
    EXPECT_EQ(Text(edit), u"ac");
    EXPECT_EQ(Selection(edit), std::make_pair(1, 1));
}

TEST_F(TextEditTest, ShiftTabUnindentsEachSelectedLine) {
    TestEdit* edit = Multi(EditAcceptReturn | EditAcceptTab);
    edit->SetText(u"\tone\n two\nthree");
    edit->SetSelection(0, -1);
    // Each line loses one leading blank, be it a tab or a space; "three" has none to lose.
    Key(edit, VK_TAB, {VK_SHIFT});
    EXPECT_EQ(Text(edit), u"one\r\ntwo\r\nthree");
    // Positions count a line break as one, although the returned text writes two characters for
    // it: 3 + 1 + 3 + 1 + 5 = 13.
    EXPECT_EQ(Selection(edit), std::make_pair(0, 13));
    // With several lines selected, Tab indents them and does not replace the selection. The single
    // undo below takes back all three indents.
    Key(edit, VK_TAB);
    EXPECT_EQ(Text(edit), u"\tone\r\n\ttwo\r\n\tthree");
    edit->Undo();
    EXPECT_EQ(Text(edit), u"one\r\ntwo\r\nthree");
}

TEST_F(TextEditTest, SingleLineMovesToTheEnds) {
    // The caret starts at 2, which Shift keeps as the fixed end. Up and Down have no other line to
    // go to, so they jump to 0 and 5.
    struct Case {
        UINT key;
        std::set<int> modifiers;
        std::pair<int, int> selection;
    } cases[] = {
        {VK_END, {VK_SHIFT}, {2, 5}},  {VK_UP, {}, {0, 0}},           {VK_DOWN, {}, {5, 5}},
        {VK_HOME, {VK_SHIFT}, {2, 0}}, {VK_LEFT, {VK_SHIFT}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TestEdit* edit = Single();
        edit->SetText(u"hello");
        edit->SetSelection(2, 2);
        Key(edit, c.key, c.modifiers);
        EXPECT_EQ(Selection(edit), c.selection);
    }
}

TEST_F(TextEditTest, ClipboardHoldsLineFeedsWhileGetTextWritesCarriageReturns) {
    TestEdit* edit = Multi();
    edit->SetText(u"ab\ncd");
    edit->SetSelection(1, 4);
    Key(edit, 'C', {VK_CONTROL});
    EXPECT_EQ(ClipboardText(CF_UNICODETEXT), u"b\nc");
    EXPECT_EQ(ClipboardText(CF_TEXT), u"b\nc");
    EXPECT_EQ(Text(edit), u"ab\r\ncd");
}

TEST_F(TextEditTest, DeniedDoubleByteCharacterIsDroppedAlone) {
    TestEdit* edit = Single();
    EDescription command;
    auto* option = new EDescription;
    option->SetTag(u"option");
    option->SetAttrString(u"deny", u"mbchar");
    command.AddContent(option);
    edit->LoadCommandElement(&command, 0);
    Type(edit, u"あa");
    EXPECT_EQ(Text(edit), u"a");
}

TEST_F(TextEditTest, RefusedCharacterClasses) {
    // "ｱ" is a half-width katakana, a single byte in Shift-JIS, so 8bit_char refuses it along with
    // "a" and "1" and keeps only "あ".
    struct Case {
        const char16_t* deny;
        std::u16string typed, kept;
    } cases[] = {
        {u"alphabet", u"a1あ", u"1あ"},
        {u"number", u"a1あ", u"aあ"},
        {u"8bit_char", u"a1ｱあ", u"あ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(EString(c.deny).GetBuffer()));
        TestEdit* edit = Single();
        EDescription command;
        auto* option = new EDescription;
        option->SetTag(u"option");
        option->SetAttrString(u"deny", c.deny);
        command.AddContent(option);
        edit->LoadCommandElement(&command, 0);
        Type(edit, c.typed);
        EXPECT_EQ(Text(edit), c.kept);
    }
}

TEST_F(TextEditTest, SetTextWithoutAcceptedLineFeedsJoinsTheLines) {
    TestEdit* edit = Multi(0);
    // Without EditAcceptReturn both "\n" and "\r\n" are dropped, and no blank takes their place.
    edit->SetText(u"ab\ncd\r\nef");
    EXPECT_EQ(Text(edit), u"abcdef");
}

TEST_F(TextEditTest, SurrogatePairIsOneCharacter) {
    TestEdit* edit = Single();
    Type(edit, u"a\U0001F600b");
    EXPECT_EQ(Text(edit), u"a\U0001F600b");
    Key(edit, VK_LEFT);
    // Positions count UTF-16 units and the pair fills 1 and 2, so the caret goes from 4 to 3 and
    // then straight to 1.
    Key(edit, VK_LEFT);
    EXPECT_EQ(Selection(edit), std::make_pair(1, 1));
    // Position 2 would split the pair, so that end is pulled back to 1.
    edit->SetSelection(0, 2);
    EXPECT_EQ(Selection(edit), std::make_pair(0, 1));
    edit->SetSelection(1, 1);
    // Both units must go at once; removing one would leave half a character behind.
    Key(edit, VK_DELETE);
    EXPECT_EQ(Text(edit), u"ab");
}

TEST_F(TextEditTest, WordMovesSkipBlanks) {
    TestEdit* edit = Single();
    edit->SetText(u"foo bar(baz)");
    edit->SetSelection(0, 0);
    Key(edit, VK_RIGHT, {VK_CONTROL});
    EXPECT_EQ(Selection(edit).second, 4);
    // "bar" ends at 7, where the bracket stops the move though no blank follows. Leftwards the
    // stops are the word starts, 4 and 0.
    Key(edit, VK_RIGHT, {VK_CONTROL});
    EXPECT_EQ(Selection(edit).second, 7);
    Key(edit, VK_LEFT, {VK_CONTROL});
    EXPECT_EQ(Selection(edit).second, 4);
    Key(edit, VK_LEFT, {VK_CONTROL});
    EXPECT_EQ(Selection(edit).second, 0);
}

TEST_F(TextEditTest, EnterWithAutoIndentRepeatsTheIndent) {
    TestEdit* edit = Multi(EditAcceptReturn | EditAutoIndent);
    Type(edit, u"  a\r");
    EXPECT_EQ(Text(edit), u"  a\r\n  ");
    // The caret ends after the repeated indent; the line break counts one, so 3 + 1 + 2 = 6.
    EXPECT_EQ(Selection(edit), std::make_pair(6, 6));
}

TEST_F(TextEditTest, EveryChangeNotifiesTheParent) {
    TestEdit* edit = Single();
    Type(edit, u"ab");
    Key(edit, VK_BACK);
    edit->OnKillFocus();
    // Each typed character gives its own notice, even though consecutive typing joins into one
    // undo step.
    EXPECT_EQ(parent_->codes, (std::vector<std::int32_t>{EditNotifyChanged, EditNotifyChanged,
                                                         EditNotifyChanged, EditNotifyFocusLost}));
}

TEST_F(TextEditTest, MenuCommandsEdit) {
    TestEdit* edit = Single();
    edit->SetText(u"abc");
    EXPECT_TRUE(edit->OnWindowMessage(nullptr, WM_COMMAND, EditCommandSelectAll, 0));
    EXPECT_TRUE(edit->OnWindowMessage(nullptr, WM_COMMAND, EditCommandCut, 0));
    EXPECT_EQ(Text(edit), u"");
    EXPECT_TRUE(edit->OnWindowMessage(nullptr, WM_COMMAND, EditCommandPaste, 0));
    EXPECT_TRUE(edit->OnWindowMessage(nullptr, WM_COMMAND, EditCommandPaste, 0));
    EXPECT_EQ(Text(edit), u"abcabc");
    // The second paste continued the first, so both undo as one step.
    EXPECT_TRUE(edit->OnWindowMessage(nullptr, WM_COMMAND, EditCommandUndo, 0));
    // The cut is a step of its own, so this undo stops at the empty text and does not bring back
    // "abc".
    EXPECT_EQ(Text(edit), u"");
    // An id that is none of the edit's commands is reported as not handled.
    EXPECT_FALSE(edit->OnWindowMessage(nullptr, WM_COMMAND, 0xE100, 0));
}

// Keys and menu commands are one path: read-only refuses the same edits through both,
// and lets selecting and copying through.
TEST_F(TextEditTest, ReadOnlyRefusesEditsByKeyAndMenuAlike) {
    TestEdit* edit = Single(EditReadOnly);
    edit->SetText(u"abc");
    // Drops whatever setting up the edit may have reported, so that the list shows only what the
    // commands below cause.
    parent_->codes.clear();
    Key(edit, 'A', {VK_CONTROL});
    EXPECT_EQ(Selection(edit), std::make_pair(0, 3));
    Key(edit, 'C', {VK_CONTROL});
    EXPECT_EQ(ClipboardText(CF_UNICODETEXT), u"abc");
    Key(edit, 'X', {VK_CONTROL});
    Key(edit, VK_DELETE);
    Type(edit, u"z");
    // A refused command still counts as handled, so the return value does not tell whether the
    // text changed.
    for (UINT id : {EditCommandCut, EditCommandClear, EditCommandPaste, EditCommandUndo})
        EXPECT_TRUE(edit->OnWindowMessage(nullptr, WM_COMMAND, id, 0)) << id;
    Key(edit, 'V', {VK_CONTROL});
    EXPECT_EQ(Text(edit), u"abc");
    // Ctrl+A left the whole text selected, and pasting "abc" over it would give the same text
    // again. The empty list is what shows that the paste was refused.
    EXPECT_TRUE(parent_->codes.empty());
    // The same edit, writable again, takes the same commands.
    edit->SetOptions(0);
    // The selection from Ctrl+A has outlasted the refused edits, so the cut takes the whole text.
    Key(edit, 'X', {VK_CONTROL});
    EXPECT_EQ(Text(edit), u"");
    EXPECT_TRUE(edit->OnWindowMessage(nullptr, WM_COMMAND, EditCommandUndo, 0));
    EXPECT_EQ(Text(edit), u"abc");
}

} // namespace
