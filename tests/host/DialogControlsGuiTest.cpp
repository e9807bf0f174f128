// A dialog from a template on the X server: a group box listed after the controls it frames
// shows beneath them, its inside in the dialog's face; the hooks answer a dialog shown and
// waited on.
#include "host/dialogbox.h"
#include "host/user.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace {

// The dialog's test controls: the procedure reads both back by these ids, and the hooks address
// them by the same ids.
constexpr int kBox = 100, kEdit = 101;

const DIALOG_ITEM_RESOURCE kItems[] = {
    {"Button", "一つ目", kBox, 20, 20, 80, 10, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0},
    {"Edit", "", kEdit, 20, 40, 80, 14, WS_CHILD | WS_VISIBLE | WS_BORDER, 0},
    {"Button", "OK", IDOK, 20, 80, 40, 14, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0},
    {"Button", "枠", 0xFFFF, 10, 10, 140, 60, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0},
};
const DIALOG_RESOURCE kTemplate = {WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT | DS_CENTER,
                                   0, 0, 0, 160, 100, "枠", "", 9, kItems, std::size(kItems)};

// A COLORREF keeps red in its lowest byte, while the pixels read from the screen are 0xRRGGBB, so
// red and blue change places: 0x00332211 becomes 0x112233.
std::uint32_t Screen(int colour) {
    const COLORREF c = GetSysColor(colour);
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// Holds the edit's text after the dialog has ended, when the control can no longer be asked for
// it.
std::string g_text;

INT_PTR Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        char text[64] = {};
        GetDlgItemTextA(dialog, kEdit, text, sizeof text);
        g_text = text;
        // The result carries the tick as well as the end of the dialog: 10 with the box clear, 11
        // with it ticked (BST_CHECKED is 1).
        EndDialog(dialog, SendMessageA(GetDlgItem(dialog, kBox), BM_GETCHECK, 0, 0) + 10);
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

class DialogControlsGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
    }
    void TearDown() override { HostClearDialogHooks(); }
};

} // namespace

TEST_F(DialogControlsGui, AGroupBoxListedLastLiesBeneathTheControlsItFrames) {
    HWND dialog = CreateDialogIndirectParamA(nullptr, &kTemplate, nullptr, &Procedure, 0);
    ASSERT_NE(dialog, nullptr);
    HWND box = GetDlgItem(dialog, kBox);
    SendMessageA(box, BM_SETCHECK, BST_CHECKED, 0);
    // The controls have to be painted before their pixels are read back from the screen.
    kmwtest::PumpMessages(400);
    RECT r{};
    GetWindowRect(box, &r);
    const int y = (r.top + r.bottom) / 2;
    const std::uint32_t tick = kmwtest::ReadScreen(r.left + 6, y, 1, 1).at(0);
    // Just right of the check box but still within the group box, which spans 10 to 150 in dialog
    // units while the check box ends at 100.
    const std::uint32_t inside = kmwtest::ReadScreen(r.right + 4, y, 1, 1).at(0);
    // Were the two colours equal, the pixel comparisons below could not tell a tick from bare
    // face.
    ASSERT_NE(Screen(COLOR_BTNTEXT), Screen(COLOR_BTNFACE));
    EXPECT_EQ(tick, Screen(COLOR_BTNTEXT)) << "the ticked box shows above the group box";
    EXPECT_EQ(inside, Screen(COLOR_BTNFACE)) << "the group box's inside";
    DestroyWindow(dialog);
}

TEST_F(DialogControlsGui, HooksSetTextsAndPressButtonsOfTheNextDialogInOrder) {
    HostSetDialogItemText(kEdit, "入力");
    HostPressDialogButton(kBox);
    HostPressDialogButton(IDOK);
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &kTemplate, nullptr, &Procedure, 0), 11)
        << "the box ticked before OK";
    EXPECT_EQ(g_text, "入力");
    // This press is dropped by the clear. Left in place ahead of the text, it would close the
    // dialog before the new text arrived.
    HostPressDialogButton(IDOK);
    HostClearDialogHooks();
    HostSetDialogItemText(kEdit, "次");
    HostPressDialogButton(IDOK);
    // A press of the check box left over from the first dialog would make this 11.
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &kTemplate, nullptr, &Procedure, 0), 10)
        << "hooks are taken by one dialog; cleared ones are gone";
    EXPECT_EQ(g_text, "次");
}
