// Random keys, characters, mouse strokes and selections on a wrapped multi-line edit (or
// a single-line one): the lines must join to the text with their starts in order, the
// selection stay inside the text, and undoing everything bring back the first text.
// Seeds: one byte per step, written by hand with printf.
#include "runtime/KMWLibrary.h"
#include "sprite/ETextEditSprite.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// Key state comes from a set the test fills, so a run depends on the input bytes alone and can be
// replayed.
class FuzzEdit : public ETextEditSprite {
public:
    std::set<int> held;

protected:
    bool IsKeyDown(int key) override { return held.count(key) != 0; }
};

// The surrogate halves 0xD83D and 0xDE00 are separate entries, so a lone half, a reversed pair or
// a whole pair can all be typed.
constexpr char16_t kUnits[] = {u'a', u' ', u'\t',  u'\n',  u'\r', u'あ', u'。', u'、',   u'ｱ',
                               u'1', u'(', 0xD83D, 0xDE00, u'」', u'　', u'漢', u'\x7F', u'\x01'};
constexpr UINT kKeys[] = {VK_BACK, VK_DELETE, VK_TAB,  VK_LEFT, VK_RIGHT, VK_UP,
                          VK_DOWN, VK_PRIOR,  VK_NEXT, VK_HOME, VK_END,   VK_RETURN,
                          'A',     'C',       'V',     'X',     'Y',      'Z'};

// Bits 2 and 3 of the same byte are left for the tab width and word wrap set by the caller. A
// shape of 0x35 gives a multi-line edit 60 + 3 * 8 = 84 wide with no caret width.
EEditStyle StyleOf(std::uint8_t shape) {
    EEditStyle style{};
    style.MultiLine = shape & 1;
    style.Width = 60 + (shape >> 4) * 8;
    style.Height = 48;
    style.TextBottom = 15;
    style.CaretWidth = (shape >> 1) & 1;
    style.CaretInterval = 500;
    style.Font.lfHeight = 12;
    std::strcpy(style.Font.lfFaceName, "ＭＳ ゴシック");
    return style;
}

void Check(ETextEditSprite& edit) {
    const std::int32_t length = edit.GetTextLength();
    std::u16string joined;
    for (std::int32_t i = 0; i < edit.GetLineCount(); ++i) {
        const ETextEditLine* line = edit.GetLine(i);
        // Starts count UTF-16 units: after a first line of 3 units, the second must start at 3.
        // Line breaks have to be part of the line text, or the join would fall short of the whole.
        if (line->start != static_cast<std::int32_t>(joined.size()) ||
            line->glyphs.size() != line->text.size())
            std::abort();
        joined += line->text;
    }
    if (static_cast<std::int32_t>(joined.size()) != length)
        std::abort();
    const EWideString range = edit.GetTextRange(0, length);
    if (joined != (range.GetBuffer() ? range.GetBuffer() : u""))
        std::abort();
    // Starting from -1 makes a GetSelection that fills in nothing fail the test below.
    std::int32_t anchor = -1, caret = -1;
    edit.GetSelection(&anchor, &caret);
    if (anchor < 0 || caret < 0 || anchor > length || caret > length)
        std::abort();
}

// The remainder picks the action while single bits of the same byte modify it. An op of 0x14 is
// 20, so 20 % 6 = 2 sends a key with Control held; value 12 then makes it Control+A.
void Step(FuzzEdit& edit, std::uint8_t op, std::uint8_t value) {
    switch (op % 6) {
    case 0:
    case 1:
        edit.OnWindowMessage(nullptr, op & 8 ? WM_IME_CHAR : WM_CHAR,
                             kUnits[value % std::size(kUnits)], 0);
        break;
    case 2:
        if (op & 0x10)
            edit.held.insert(VK_CONTROL);
        if (op & 0x20)
            edit.held.insert(VK_SHIFT);
        edit.OnWindowMessage(nullptr, WM_KEYDOWN, kKeys[value % std::size(kKeys)], 0);
        // Modifiers last for one key only; left in the set, they would colour later steps.
        edit.held.clear();
        break;
    case 3:
        if (op & 0x10)
            edit.OnLButtonDown(0, value & 0x7F, (value >> 4) * 4);
        else if (op & 0x20)
            edit.OnLButtonDblClk(0, value & 0x7F, (value >> 4) * 4);
        // Move and release are sent even when neither bit chose a press, so the edit also meets
        // them without a button down.
        edit.OnMouseMove(0, value, (op >> 6) * 16);
        edit.OnLButtonUp(0, value, 0);
        break;
    case 4:
        // The first argument spans -4 to 59 and the second -4 to 27, so either can lie outside the
        // text or come before the other.
        edit.SetSelection(value % 64 - 4, (op >> 3) % 64 - 4);
        break;
    default:
        if (op & 0x10)
            edit.Undo();
        else
            edit.Redo();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (kmwInitializeLibrary(), true);
    (void)started;
    if (size < 3)
        return 0;
    FuzzEdit edit;
    if (edit.CreateEditControl(StyleOf(data[0])) != QOR_SUCCESS)
        return 0;
    // Bits 0 to 2 stay in place and bits 4 to 7 move to 12 to 15: 0x95 becomes 0x9005.
    edit.SetOptions((data[1] & 0x7u) | ((data[1] & 0xF0u) << 8));
    edit.SetLimit(static_cast<std::int8_t>(data[2]) / 4);
    edit.SetTabWidth(data[0] & 4 ? 16 : 0);
    edit.SetWordWrap(data[0] & 8 ? 0 : -1);
    // The last comparison needs the full undo history, hence the high limit.
    edit.SetUndoLimit(1 << 20);
    edit.SetText(u"ab\ncd");
    // Read back after the limit and options are applied, so the reference is what the edit really
    // holds.
    const EWideString first = edit.GetText();
    for (size_t i = 3; i + 1 < size; i += 2) {
        Step(edit, data[i], data[i + 1]);
        Check(edit);
    }
    while (edit.CanUndo())
        edit.Undo();
    Check(edit);
    const EWideString last = edit.GetText();
    if (std::u16string(first.GetBuffer() ? first.GetBuffer() : u"") !=
        std::u16string(last.GetBuffer() ? last.GetBuffer() : u""))
        std::abort();
    return 0;
}
