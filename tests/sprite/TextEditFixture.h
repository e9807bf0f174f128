// Text edits built from a frameless style in the Japanese proportional gothic face, held
// by a parent interface that records the edits' notifications; keys go in as window
// messages with the modifiers the test holds.
#pragma once

#include "SpriteTestSupport.h"
#include "host/clipboard.h"
#include "sprite/ETextEditSprite.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace spritetest {

// The modifiers are the test's, not the keyboard's.
class TestEdit : public ETextEditSprite {
public:
    // Virtual keys taken as pressed; Key fills the set for one message and clears it afterwards.
    std::set<int> held;

protected:
    bool IsKeyDown(int key) override { return held.count(key) != 0; }
};

class NotifyingParent : public ESpriteInterface {
public:
    // Codes in order of arrival; the sender and the last argument are dropped.
    std::vector<std::int32_t> codes;
    QORRESULT NotifyCommand(ESpriteInterface*, std::int32_t code, std::int32_t) override {
        codes.push_back(code);
        return QOR_SUCCESS;
    }
};

constexpr std::int32_t kLineHeight = 20;
constexpr std::int32_t kFontHeight = 20;

// Three lines give a Height of 60, while TextTop and TextBottom span one line, 0 to 19 inclusive.
// The positive lfHeight asks for a 20-pixel character cell, not a 20-pixel em, so the cell matches
// the line height.
inline EEditStyle PlainEditStyle(bool multiLine, std::int32_t width = 400, std::int32_t lines = 1) {
    EEditStyle style{};
    style.MultiLine = multiLine ? 1 : 0;
    style.Width = width;
    style.Height = lines * kLineHeight;
    style.TextTop = 0;
    style.TextBottom = kLineHeight - 1;
    style.CaretInterval = 500;
    style.Font.lfHeight = kFontHeight;
    style.Font.lfCharSet = 1;
    std::strcpy(style.Font.lfFaceName, "ＭＳ Ｐゴシック");
    style.TextColour = 0xFF000000;
    style.SelectionColour = 0xFFFFFFFF;
    style.CaretColour = 0xFF3060C0;
    return style;
}

// The pixels one character takes in the edits' font.
inline int FontAdvance(char16_t c) {
    LOGFONTA font = PlainEditStyle(false).Font;
    HFONT handle = CreateFontIndirectA(&font);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, handle);
    INT width = 0;
    // The same first and last character asks for a single width; it stays 0 if the call fails.
    GetCharWidthW(dc, c, c, &width);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(handle);
    return width;
}

class TextEditTest : public SpriteTest {
protected:
    // The control is created and given its options before it joins the parent. A failed creation
    // is reported, but the edit is still returned. The helpers here never delete it.
    TestEdit* Build(const EEditStyle& style, std::uint32_t options = 0) {
        auto* edit = new TestEdit;
        EXPECT_EQ(edit->CreateEditControl(style), QOR_SUCCESS);
        edit->SetOptions(options);
        parent_->AddSprite(0, edit);
        edit->SetVisible(true);
        return edit;
    }
    TestEdit* Single(std::uint32_t options = 0) { return Build(PlainEditStyle(false), options); }
    // Options passed here replace the default, so a caller adding a flag must name
    // EditAcceptReturn again to keep it.
    TestEdit* Multi(std::uint32_t options = EditAcceptReturn, std::int32_t lines = 3) {
        return Build(PlainEditStyle(true, 400, lines), options);
    }

    // Sends the key-down alone, without the WM_CHAR that typing on a real keyboard would bring;
    // text goes in through Type.
    static void Key(TestEdit* edit, UINT key, std::set<int> modifiers = {}) {
        edit->held = std::move(modifiers);
        edit->OnWindowMessage(nullptr, WM_KEYDOWN, key, 0);
        edit->held.clear();
    }
    // Sends one message per UTF-16 unit, so a surrogate pair arrives as two.
    static void Type(TestEdit* edit, const std::u16string& text) {
        for (char16_t c : text)
            edit->OnWindowMessage(nullptr, WM_CHAR, c, 0);
    }
    static std::u16string Text(ETextEditSprite* edit) {
        const EWideString text = edit->GetText();
        return text.GetBuffer() ? std::u16string(text.GetBuffer()) : std::u16string();
    }
    static std::pair<int, int> Selection(ETextEditSprite* edit) {
        std::int32_t anchor = 0, caret = 0;
        edit->GetSelection(&anchor, &caret);
        return {anchor, caret};
    }
    // An empty result means that the clipboard did not open, or that it holds no text in this
    // format. Formats other than CF_UNICODETEXT are read as narrow text and widened.
    static std::u16string ClipboardText(UINT format) {
        std::u16string text;
        if (!OpenClipboard(nullptr))
            return text;
        if (HANDLE block = GetClipboardData(format)) {
            if (format == CF_UNICODETEXT)
                text = static_cast<const char16_t*>(GlobalLock(block));
            else
                text = EWideString(static_cast<const char*>(GlobalLock(block))).GetBuffer();
            // The block belongs to the clipboard, so it is unlocked but not freed; its text has
            // been copied by now.
            GlobalUnlock(block);
        }
        CloseClipboard();
        return text;
    }

    void SetUp() override {
        SpriteTest::SetUp();
        parent_.reset(new NotifyingParent);
    }
    // Reverses SetUp: the parent is deleted before the base class tears down.
    void TearDown() override {
        parent_.reset();
        SpriteTest::TearDown();
    }

    std::unique_ptr<NotifyingParent> parent_;
};

} // namespace spritetest
