// Edits built by the form manager from their declared style, and the scroll bars linked to
// them.
#include "SkinTestSupport.h"
#include "TextEditFixture.h"
#include "sprite/EScrollBarSprite.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using skintest::ParseElement;

// The plain vertical bar's style laid horizontally, as "h".
std::string HorizontalBarStyle() {
    const std::string vertical = skintest::kPlainVerticalBarStyle;
    const std::string head = "<scroll_bar id='v'>";
    // Cuts the opening tag off by its length and puts another in its place. This works only while
    // the shared style begins with exactly the text in head, so a change to that tag has to be
    // repeated here.
    return "<scroll_bar id='h'><arrange type='horz'/>" + vertical.substr(head.size());
}

// A multi-line edit style without frame images, lines 20 pixels high; and a vertical bar.
class EditFormTest : public spritetest::SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        manager = std::make_unique<skintest::RecordingManager>();
        page = std::make_unique<ESpriteInterface>();
        manager->AddResource(u"w8h8", skintest::MakeAnimation(1, 8, 8, 0));
        // Needs a name of its own: the loop below holds a pointer into this string, which must
        // last until the last style is parsed.
        const std::string horizontal = HorizontalBarStyle();
        for (const char* style :
             {"<edit_text id='memo'><arrange type='multiline'/><frame/>"
              "<edit top='0' bottom='19' color='0xFFFFFFFF'/><font size='20'/></edit_text>",
              skintest::kPlainVerticalBarStyle, horizontal.c_str()}) {
            auto parsed = ParseElement(style);
            manager->DeclareStyle(parsed.element);
        }
    }
    void TearDown() override {
        // The page holds the controls that the manager built, so it is released first, and the
        // base fixture goes last.
        page.reset();
        manager.reset();
        SpriteTest::TearDown();
    }
    // Builds the element into the page as a page build does; the control, or null.
    ESpriteInterface* Add(const std::string& element, const char16_t* id) {
        auto parsed = ParseElement(element);
        // Success alone does not hand over the control, so it is looked up by id, which must match
        // the id written in the element. The result stays with the page and must not be deleted by
        // the caller.
        if (manager->CreateObjectEntry(page.get(), parsed.element) != QOR_SUCCESS)
            return nullptr;
        return page->FindSpriteByID(id, false);
    }

    std::unique_ptr<skintest::RecordingManager> manager;
    std::unique_ptr<ESpriteInterface> page;
};

TEST_F(EditFormTest, AnEditIsBuiltFromItsStyleAtTheElementsSizeWithItsText) {
    ESpriteInterface* control =
        Add("<edit_text style='memo' id='MEMO' width='200' height='60' text='abc'/>", u"MEMO");
    ASSERT_NE(control, nullptr);
    ASSERT_STREQ(control->GetClassName(), "ETextEditSprite");
    auto* edit = static_cast<ETextEditSprite*>(control);
    EXPECT_TRUE(edit->IsMultiLine());
    EXPECT_EQ(edit->GetImageInfo()->Width, 200);
    EXPECT_EQ(edit->GetImageInfo()->Height, 60);
    EXPECT_EQ(edit->GetVisibleLines(), 3);
    EXPECT_EQ(std::u16string(edit->GetText().GetBuffer()), u"abc");
    EXPECT_TRUE(manager->messages.empty());
}

TEST_F(EditFormTest, AnEditWithoutItsStyleIsReportedAndLeftOut) {
    // The element carries a command, so this also covers a command left with no control to receive
    // it. Exactly one message is expected.
    EXPECT_EQ(Add("<edit_text style='none' id='MEMO'><command><option limit='3'/></command>"
                  "</edit_text>",
                  u"MEMO"),
              nullptr);
    EXPECT_EQ(manager->messages,
              std::vector<std::string>{"edit_text : none スタイルが見つかりません。"});
}

TEST_F(EditFormTest, AHorizontalBarTakesTheWidthPastTheEditAndScrollsIt) {
    // Word wrap is off so that the typed characters stay on one line and grow past the 200-pixel
    // width. The range is measured against the edit's width, not the bar's length of 100.
    auto* edit = static_cast<ETextEditSprite*>(
        Add("<edit_text style='memo' id='MEMO' width='200' height='60'><command>"
            "<option wordwrap='0'/></command></edit_text>",
            u"MEMO"));
    ASSERT_NE(edit, nullptr);
    auto* bar = static_cast<EScrollBarSprite*>(
        Add("<scroll_bar style='h' id='MEMO_HSB' width='100'/>", u"MEMO_HSB"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->IsHorizontal());
    page->SetFocus(edit);
    for (int i = 0; i < 60; ++i)
        edit->OnWindowMessage(nullptr, WM_CHAR, u'm', 0);
    const std::int32_t range = edit->GetWidestLine() - 200;
    ASSERT_GT(range, 0);
    EXPECT_EQ(bar->GetHorzScrollRange(), range);
    // The edit may scroll a little further than the range, but the bar stops at its end, so only
    // the bar is compared exactly.
    ASSERT_GE(edit->GetScrollX(), range);
    EXPECT_EQ(bar->GetHorzScrollPos(), range);
    bar->SetScrollPosValue(0);
    EXPECT_EQ(edit->GetScrollX(), 0);
}

class LinkedBarTest : public EditFormTest {
protected:
    void SetUp() override {
        EditFormTest::SetUp();
        // The edit is built before the bar, because the bar finds its target by id while it is
        // being built: MEMO_VSB looks for MEMO. A failed assertion here keeps the test body from
        // running with null pointers.
        edit = static_cast<ETextEditSprite*>(
            Add("<edit_text style='memo' id='MEMO' width='200' height='60'><command>"
                "<option accept='return'/></command></edit_text>",
                u"MEMO"));
        ASSERT_NE(edit, nullptr);
        bar = static_cast<EScrollBarSprite*>(
            Add("<scroll_bar style='v' id='MEMO_VSB' width='100'/>", u"MEMO_VSB"));
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->GetLinkTarget(), edit);
        page->SetFocus(edit);
    }
    void Type(const std::u16string& text) {
        // Characters go straight to the edit as WM_CHAR messages, with \r standing for Enter. New
        // lines appear because the edit was built with accept='return'.
        for (char16_t c : text)
            edit->OnWindowMessage(nullptr, WM_CHAR, c, 0);
    }

    // Both are owned by the page, so they are valid only until TearDown resets it.
    ETextEditSprite* edit = nullptr;
    EScrollBarSprite* bar = nullptr;
};

TEST_F(LinkedBarTest, TheBarTakesTheLinesThatDoNotFitAndTheFirstVisibleLine) {
    EXPECT_EQ(bar->GetVertScrollRange(), 0);
    // Five lines in a window of three leave a range of 2, and typing keeps the last line in view,
    // so the first visible one is 2. A wheel turn of 120 then moves one line up, and the bar
    // follows without being told by the test.
    Type(u"1\r2\r3\r4\r5");
    EXPECT_EQ(edit->GetLineCount(), 5);
    EXPECT_EQ(bar->GetVertScrollRange(), 2);
    EXPECT_EQ(edit->GetFirstVisibleLine(), 2);
    EXPECT_EQ(bar->GetVertScrollPos(), 2);
    edit->OnMouseWheel(0, 120, 0, 0);
    EXPECT_EQ(edit->GetFirstVisibleLine(), 1);
    EXPECT_EQ(bar->GetVertScrollPos(), 1);
    edit->SetText(u"");
    EXPECT_EQ(bar->GetVertScrollRange(), 0);
}

TEST_F(LinkedBarTest, MovingTheBarScrollsTheEdit) {
    // Six lines less the three that fit give the range of 3, where both bar and edit stop when 10
    // is asked for.
    Type(u"1\r2\r3\r4\r5\r6");
    ASSERT_EQ(bar->GetVertScrollRange(), 3);
    bar->SetScrollPosValue(1);
    EXPECT_EQ(edit->GetFirstVisibleLine(), 1);
    EXPECT_EQ(bar->GetVertScrollPos(), 1);
    // Past the range the bar stops at its end, and so does the edit.
    bar->SetScrollPosValue(10);
    EXPECT_EQ(edit->GetFirstVisibleLine(), 3);
}

} // namespace
