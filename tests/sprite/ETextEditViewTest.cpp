// View edits linked to a master: what the view is asked to do happens to the master's text,
// and the master's changes and selection show in the view's own text image.
#include "TextEditFixture.h"

namespace {

using spritetest::kLineHeight;
using spritetest::TestEdit;
using spritetest::TextEditTest;

// Pixels of the band of a line in an edit's text image that hold any coverage.
int CoveredPixels(ETextEditSprite* edit, int line) {
    DAVImageInfo* text = edit->GetTextSprite().GetImageInfo();
    int covered = 0;
    for (int y = line * kLineHeight; y < (line + 1) * kLineHeight && y < text->Height; ++y)
        for (int x = 0; x < text->Width; ++x)
            covered += (GetImagePixel(text, x, y) >> 24) != 0;
    return covered;
}

class TextEditViewTest : public TextEditTest {
protected:
    void SetUp() override {
        TextEditTest::SetUp();
        master_ = Multi();
        view_ = Multi();
        master_->SetText(u"first\nsecond");
        master_->AddViewEdit(view_);
    }
    TestEdit* master_ = nullptr;
    TestEdit* view_ = nullptr;
};

TEST_F(TextEditViewTest, TypingUndoAndSelectionInTheViewChangeTheMaster) {
    ASSERT_EQ(view_->GetMasterEdit(), master_);
    EXPECT_EQ(Text(view_), u"first\r\nsecond");
    view_->SetSelection(5, 5);
    EXPECT_EQ(Selection(master_), std::make_pair(5, 5));
    Type(view_, u"ly");
    EXPECT_EQ(Text(master_), u"firstly\r\nsecond");
    EXPECT_EQ(Selection(view_), std::make_pair(7, 7));
    Key(view_, 'A', {VK_CONTROL});
    EXPECT_EQ(Selection(master_), std::make_pair(0, master_->GetTextLength()));
    // One undo step, kept by the master, taken back from either edit.
    EXPECT_EQ(master_->GetUndoCount(), 1);
    EXPECT_TRUE(view_->CanUndo());
    view_->Undo();
    EXPECT_EQ(Text(master_), u"first\r\nsecond");
    EXPECT_TRUE(master_->CanRedo());
    master_->Redo();
    EXPECT_EQ(Text(view_), u"firstly\r\nsecond");
    // Text the master is given shows in the view's image.
    master_->SetText(u"");
    ASSERT_EQ(CoveredPixels(view_, 0), 0);
    master_->SetText(u"shown\nin both");
    EXPECT_GT(CoveredPixels(view_, 0), 0);
    EXPECT_GT(CoveredPixels(view_, 1), 0);
    EXPECT_EQ(CoveredPixels(view_, 1), CoveredPixels(master_, 1));
}

// The views flag: a line the master redraws with it is redrawn in every view first; without
// it only the master's.
TEST_F(TextEditViewTest, RedrawingWithTheViewsFlagRedrawsTheViews) {
    const int shown = CoveredPixels(view_, 0);
    ASSERT_GT(shown, 0);
    auto blot = [&] {
        DAVImageInfo* text = view_->GetTextSprite().GetImageInfo();
        for (int y = 0; y < kLineHeight; ++y)
            for (int x = 0; x < text->Width; ++x)
                SetImagePixel(text, x, y, 0xFF102030);
    };
    const int whole = view_->GetTextSprite().GetImageInfo()->Width * kLineHeight;
    blot();
    master_->RedrawLines(0, false);
    EXPECT_EQ(CoveredPixels(view_, 0), whole);
    master_->RedrawLines(0, true);
    EXPECT_EQ(CoveredPixels(view_, 0), shown);
    blot();
    master_->RedrawText(false);
    EXPECT_EQ(CoveredPixels(view_, 0), whole);
    master_->RedrawText(true);
    EXPECT_EQ(CoveredPixels(view_, 0), shown);
}

// Either end's destruction unlinks them; the view shows its own, empty, text again.
TEST_F(TextEditViewTest, DestroyingEitherEndUnlinks) {
    ASSERT_EQ(master_->GetViewEdits().size(), 1u);
    parent_->DetachSprite(master_);
    delete master_;
    EXPECT_EQ(view_->GetMasterEdit(), nullptr);
    EXPECT_EQ(Text(view_), u"");
    EXPECT_EQ(CoveredPixels(view_, 0), 0);
    Type(view_, u"own");
    EXPECT_EQ(Text(view_), u"own");

    TestEdit* master = Multi();
    TestEdit* view = Multi();
    master->AddViewEdit(view);
    // A view takes no views, and an edit is not its own view.
    master->AddViewEdit(master);
    view->AddViewEdit(view_);
    EXPECT_EQ(view_->GetMasterEdit(), nullptr);
    EXPECT_EQ(master->GetViewEdits().size(), 1u);
    parent_->DetachSprite(view);
    delete view;
    EXPECT_TRUE(master->GetViewEdits().empty());
    Type(master, u"still");
    EXPECT_EQ(Text(master), u"still");
}

} // namespace
