// The installer's dialog on the X screen: the options as the flags set them, both phases,
// the progress bars as drawn, and a message box over the dialog.
#include "host/dialogbox.h"
#include "host/user.h"
#include "script/library/install/ZUNSetup.h"
#include "support/MemoryCanvas.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A timer procedure has no parameter for the test's data, so the work to do is passed through this
// global. It returns true once it is done.
std::function<bool()> g_step;

// Calls the step on each tick until it reports that it is done, then ends the timer, so the test's
// action runs once.
void Tick(HWND, UINT, UINT_PTR id, DWORD) {
    if (g_step && g_step())
        KillTimer(nullptr, id);
}

// 0x00RRGGBB as the screen reads a system colour.
std::uint32_t Screen(int colour) {
    // A COLORREF keeps red in its lowest byte, while the screen's pixels have it above green and
    // blue. For example, 0x00332211 becomes 0x112233.
    const COLORREF c = GetSysColor(colour);
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// The pixel at the middle of a control.
std::uint32_t Middle(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    return kmwtest::ReadScreen((r.left + r.right) / 2, (r.top + r.bottom) / 2, 1, 1).at(0);
}

// The share of a bar's middle row drawn in the fill colour, inside its frame.
double Filled(HWND bar) {
    // Leaves out one pixel of frame at each side. With 100 of 200 pixels in the highlight colour
    // the answer is 0.5. An empty row answers -1, which no expected share comes near.
    RECT r{};
    GetWindowRect(bar, &r);
    const auto row = kmwtest::ReadScreen(r.left + 1, (r.top + r.bottom) / 2, r.right - r.left - 2, 1);
    int filled = 0;
    for (std::uint32_t pixel : row)
        filled += pixel == Screen(COLOR_HIGHLIGHT);
    return row.empty() ? -1 : double(filled) / double(row.size());
}

// A window that notes, when told, whether the dialog takes input: a box owned by the
// dialog disables it while the box is up.
constexpr UINT kProbe = WM_USER + 77;
HWND g_probed = nullptr;
// -1 means that the probe message has not been handled, so an answer of 0 proves that the window
// was asked and was disabled.
int g_probedEnabled = -1;
LRESULT ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kProbe) {
        g_probedEnabled = IsWindowEnabled(g_probed) ? 1 : 0;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class SetupDialogGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
    }
    // The step refers to locals of Open, which are gone by now, so it must not be called again.
    // The prepared message box answer is cleared as well, so that it does not reach another test.
    void TearDown() override {
        g_step = nullptr;
        HostSetMessageBoxAnswer(0);
    }

    // Runs `act` once the dialog has been on screen a while, from inside Open.
    int Open(EWideString* path, std::int32_t* flags, const char16_t* title,
             const std::function<void(HWND)>& act) {
        // The tick count when the dialog was first seen on screen; 0 means not yet.
        DWORD seen = 0;
        // `act` is copied, but `seen` and the fixture are captured by reference, so the step may
        // only run while Open does.
        g_step = [&, act] {
            HWND dialog = setup.dialog ? setup.dialog->GetDialogWindow() : nullptr;
            if (!dialog || !IsWindowVisible(dialog))
                return false;
            if (!seen)
                seen = GetTickCount();
            // The 300 ms count from the first sight of the visible dialog, which gives it time to
            // paint before pixels are read.
            if (GetTickCount() - seen < 300)
                return false;
            act(dialog);
            return true;
        };
        // The timer belongs to no window. Its ticks are delivered by the message loop inside
        // OpenInstallDialog, so `act` can press buttons while that call is still waiting.
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, &Tick);
        const int result = setup.OpenInstallDialog(path, flags, EWideString(title), nullptr);
        // Needed when the dialog returns before the step has finished; otherwise Tick has already
        // ended the timer.
        KillTimer(nullptr, timer);
        return result;
    }

    ZUNSetup setup;
};

} // namespace

TEST_F(SetupDialogGui, OptionsFollowTheFlagsAndTheProgressPhaseDrawsItsBars) {
    EWideString path(u"/home/user/Viewer");
    // With this value the desktop option appears ticked and disabled, while the menu option is
    // free and not ticked.
    std::int32_t flags = 0x101;
    std::string caption;
    bool desktopEnabled = true;
    std::uint32_t desktopBox = 0, menuBox = 0, groupInside = 0;
    const int result = Open(&path, &flags, u"", [&](HWND dialog) {
        char text[64] = {};
        GetWindowTextA(dialog, text, sizeof text);
        caption = text;
        desktopEnabled = IsWindowEnabled(GetDlgItem(dialog, ZUNSetupDialog::kDesktop));
        // The boxes sit at the left of their controls.
        RECT r{};
        GetWindowRect(GetDlgItem(dialog, ZUNSetupDialog::kDesktop), &r);
        desktopBox = kmwtest::ReadScreen(r.left + 6, (r.top + r.bottom) / 2, 1, 1).at(0);
        // Inside the group box that frames the options, beside them.
        groupInside = kmwtest::ReadScreen(r.right + 4, (r.top + r.bottom) / 2, 1, 1).at(0);
        GetWindowRect(GetDlgItem(dialog, ZUNSetupDialog::kMenu), &r);
        menuBox = kmwtest::ReadScreen(r.left + 6, (r.top + r.bottom) / 2, 1, 1).at(0);
        // The clicks come after all pixels are read, so menuBox shows the option's first state. OK
        // ends the first phase and lets OpenInstallDialog return.
        SendMessageA(GetDlgItem(dialog, ZUNSetupDialog::kMenu), BM_CLICK, 0, 0);
        SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(caption, "インストール") << "an empty title keeps the caption";
    EXPECT_FALSE(desktopEnabled);
    // If these two colours were the same, the two comparisons that follow could not tell a ticked
    // box from an empty one.
    EXPECT_NE(Screen(COLOR_GRAYTEXT), Screen(COLOR_WINDOW));
    EXPECT_EQ(desktopBox, Screen(COLOR_GRAYTEXT)) << "ticked, drawn disabled";
    EXPECT_EQ(menuBox, Screen(COLOR_WINDOW)) << "not ticked when shown";
    EXPECT_EQ(groupInside, Screen(COLOR_BTNFACE)) << "the dialog's face inside the group box";
    // 0x101 with the menu option's 0x002 added gives 0x103.
    EXPECT_EQ(flags, 0x103) << "bit 1 from the menu option, the rest kept";
    EXPECT_EQ(std::u16string(path.GetBuffer()), u"/home/user/Viewer");

    HWND dialog = setup.dialog->GetDialogWindow();
    ASSERT_TRUE(IsWindowVisible(dialog)) << "the dialog stays for the progress phase";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
    HWND current = GetDlgItem(dialog, ZUNSetupDialog::kCurrent);
    HWND overall = GetDlgItem(dialog, ZUNSetupDialog::kOverall);
    // Progress is given in thousandths, so 500 is half of the current bar and 250 a quarter of the
    // overall one.
    setup.dialog->SetProgress(500, 250);
    setup.dialog->SetFileText(EWideString(u"App/a.txt"));
    // Painting happens through messages, and no dialog loop is running now, so they have to be
    // pumped before the screen is read.
    kmwtest::PumpMessages(300);
    const double half = Filled(current), quarter = Filled(overall);
    EXPECT_NEAR(half, 0.5, 0.02);
    EXPECT_NEAR(quarter, 0.25, 0.02);
    char text[64] = {};
    GetDlgItemTextA(dialog, ZUNSetupDialog::kFileText, text, sizeof text);
    EXPECT_STREQ(text, "App/a.txt");

    EXPECT_FALSE(setup.dialog->IsCanceled());
    // In this phase cancel only sets a mark for the installer to ask about. The window stays, and
    // the message box below needs it as its owner.
    SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_TRUE(setup.dialog->IsCanceled()) << "a cancel asked for in the progress phase";

    // The box's loop handles what was posted before it, while its owner is disabled.
    WNDCLASSA probeClass{};
    probeClass.lpfnWndProc = ProbeProc;
    probeClass.lpszClassName = "SetupDialogGuiProbe";
    RegisterClassA(&probeClass);
    // The window is never shown; it exists only to receive the probe message.
    HWND probe = CreateWindowExA(0, "SetupDialogGuiProbe", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(probe, nullptr);
    g_probed = dialog;
    // The message must be posted. A sent one would be handled at once, before the box is up, and
    // would find the dialog still enabled.
    PostMessageA(probe, kProbe, 0, 0);
    // The answer is set beforehand, since the box would otherwise wait for a user.
    HostSetMessageBoxAnswer(IDYES);
    EXPECT_EQ(setup.ShowInstallMessageBox("続けますか", "インストール", MB_YESNO, nullptr), IDYES);
    EXPECT_EQ(g_probedEnabled, 0) << "the box is owned by the dialog";
    EXPECT_TRUE(IsWindowEnabled(dialog)) << "and gives it back";
    DestroyWindow(probe);
    setup.CloseInstallDialog();
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(SetupDialogGui, CancelInTheFirstPhaseAnswersOneAndLeavesTheDialogUp) {
    EWideString path(u"/home/user/Viewer");
    std::int32_t flags = 0;
    std::string caption, shownPath;
    const int result = Open(&path, &flags, u"ビューアのインストール", [&](HWND dialog) {
        char text[128] = {};
        GetWindowTextA(dialog, text, sizeof text);
        caption = text;
        GetDlgItemTextA(dialog, ZUNSetupDialog::kPath, text, sizeof text);
        shownPath = text;
        // The path field is changed before cancel to prove that the edit is not carried back to
        // the caller's string.
        SetDlgItemTextA(dialog, ZUNSetupDialog::kPath, "/elsewhere");
        SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(caption, "ビューアのインストール");
    EXPECT_EQ(shownPath, "/home/user/Viewer");
    EXPECT_EQ(std::u16string(path.GetBuffer()), u"/home/user/Viewer") << "unchanged on cancel";
    ASSERT_TRUE(setup.dialog);
    EXPECT_TRUE(IsWindowVisible(setup.dialog->GetDialogWindow()));
    EXPECT_TRUE(setup.dialog->IsCanceled());
    EWideString again(u"x");
    // A second open while the dialog object exists is refused at once with 1, the same answer as a
    // cancel.
    EXPECT_EQ(setup.OpenInstallDialog(&again, &flags, EWideString(u""), nullptr), 1)
        << "one dialog at a time";
    setup.CloseInstallDialog();
    EXPECT_FALSE(setup.dialog);
}
