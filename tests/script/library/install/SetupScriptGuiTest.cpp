// The installer's dialog members as a script calls them, the user's answers given
// beforehand through the host's dialog hooks.
#include "../LibraryTestSupport.h"

#include "host/dialogbox.h"
#include "host/user.h"
#include "script/library/install/ZUNSetup.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "support/TestSupport.h"

namespace librarytest {
namespace {

// Runs a small script against the Setup object and checks what the installation dialog gives back.
// Each test queues the user's answers through the host's hooks, runs one of the script's
// functions, then reads the script's variables and the dialog window. The order matters: the
// answer is consumed inside CreateInstallationDialog, so it has to be queued before the function
// runs. The dialog hangs on the object in s and outlives the function that made it, which is why
// Close can act on it in a later call. The fixture runs the top of the script before each test, so
// path and flags start afresh.
const char16_t kProgram[] = u"Setup s\n"
                            u"String path := \"/home/user/Viewer\"\n"
                            u"Integer flags := 257\n"
                            u"Function void Choose()\n"
                            u" chosen = s.CreateInstallationDialog(path, flags, \"\")\n"
                            u" s.SetInstallationDialogFileText(\"App/a.txt\")\n"
                            u" s.SetInstallationDialogProgress(500, 250)\n"
                            u" canceled = s.IsInstallationDialogCanceled()\n"
                            u"EndFunc\n"
                            u"Function void Cancel()\n"
                            u" chosen = s.CreateInstallationDialog(path, 3, \"ビューア\")\n"
                            u" canceled = s.IsInstallationDialogCanceled()\n"
                            u" again = s.CreateInstallationDialog(path)\n"
                            u"EndFunc\n"
                            u"Function void Close()\n"
                            u" closed = s.CloseInstallationDialog()\n"
                            u" canceled = s.IsInstallationDialogCanceled()\n"
                            u"EndFunc\n"
                            u"Function void NotAString()\n"
                            u" chosen = s.CreateInstallationDialog(flags)\n"
                            u"EndFunc\n"
                            u"Function void Box()\n"
                            u" answer = s.InstallationMessageBox(\"続けますか\", \"インストール\", 4)\n"
                            u"EndFunc\n";

class SetupScriptGui : public LibraryTest {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs and so must cope
        // with a script that was never started.
        if (!kmwtest::UseXcbDisplay())
            GTEST_SKIP() << "no display";
        // These five names are assigned in the script's functions but not declared in its text,
        // unlike path and flags. An empty result means the script ran without an error.
        ASSERT_EQ(Run(kProgram, {u"chosen", u"canceled", u"again", u"closed", u"answer"}), "");
    }
    void TearDown() override {
        // The hooks and the message box answer are set through free functions, not held by the
        // fixture, so a press left unused would otherwise reach the next test.
        HostClearDialogHooks();
        HostSetMessageBoxAnswer(0);
        context.reset();
    }

    std::int64_t Integer(const char16_t* name) {
        return compilertest::IntegerGlobal(target->image, name);
    }
    std::string Path() {
        // A missing buffer or a value that is not a String gives "", so a wrong result fails a
        // comparison instead of crashing the test.
        ZUNString* string = DynamicCastToString(ZUNReference::Follow(Global(u"path")));
        const EString narrow(string && string->text.GetBuffer() ? string->text.GetBuffer() : u"");
        return narrow.GetBuffer() ? narrow.GetBuffer() : "";
    }
    HWND Dialog() {
        // Null when s holds no Setup object or the object has no dialog, so tests can also use
        // this to check that no dialog exists.
        auto* setup = dynamic_cast<ZUNSetup*>(ZUNReference::Follow(Global(u"s")));
        return setup && setup->dialog ? setup->dialog->GetDialogWindow() : nullptr;
    }
};

} // namespace

TEST_F(SetupScriptGui, TheUsersChoiceComesBackIntoTheStringAndTheFlags) {
    // The new path and the menu press are queued ahead of IDOK, because IDOK ends the choice.
    HostSetDialogItemText(ZUNSetupDialog::kPath, "/home/user/Other");
    HostPressDialogButton(ZUNSetupDialog::kMenu);
    HostPressDialogButton(IDOK);
    ASSERT_EQ(RunFunction(u"Choose"), "");
    EXPECT_EQ(Integer(u"chosen"), 0);
    EXPECT_EQ(Path(), "/home/user/Other");
    // 257 is 0x101; the menu option adds 2, giving 0x103, or 259.
    EXPECT_EQ(Integer(u"flags"), 0x103) << "bit 1 from the menu option, the rest kept";
    EXPECT_EQ(Integer(u"canceled"), 0);
    // Kept in a local because Dialog() can no longer supply the handle once Close has run, and the
    // last check needs it.
    HWND dialog = Dialog();
    ASSERT_TRUE(dialog && IsWindowVisible(dialog)) << "the progress phase";
    char text[64] = {};
    GetDlgItemTextA(dialog, ZUNSetupDialog::kFileText, text, sizeof text);
    EXPECT_STREQ(text, "App/a.txt");

    HostSetMessageBoxAnswer(IDYES);
    ASSERT_EQ(RunFunction(u"Box"), "");
    EXPECT_EQ(Integer(u"answer"), IDYES);
    ASSERT_EQ(RunFunction(u"Close"), "");
    EXPECT_EQ(Integer(u"closed"), 0);
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(SetupScriptGui, ACancelAnswersOneAndIsReportedAsOne) {
    HostPressDialogButton(IDCANCEL);
    ASSERT_EQ(RunFunction(u"Cancel"), "");
    EXPECT_EQ(Integer(u"chosen"), 1);
    EXPECT_EQ(Integer(u"canceled"), 1) << "1 for true, not -1";
    EXPECT_EQ(Integer(u"again"), 1) << "one dialog at a time";
    EXPECT_EQ(Path(), "/home/user/Viewer") << "unchanged";
    char caption[64] = {};
    // Cancelling ends the choice but not the window: the caption given by the script can still be
    // read until Close.
    GetWindowTextA(Dialog(), caption, sizeof caption);
    EXPECT_STREQ(caption, "ビューア");
    ASSERT_EQ(RunFunction(u"Close"), "");
    EXPECT_EQ(Integer(u"canceled"), 0) << "no dialog";
}

// A quoted text reaches the member as a String of its own (the choice then goes nowhere);
// any other value in its place is refused before a dialog is made.
TEST_F(SetupScriptGui, AnotherValueInPlaceOfTheStringShowsNoDialog) {
    HostPressDialogButton(IDCANCEL); // would end a dialog shown by mistake
    // The Integer flags stands where the String belongs; the script error comes back as the result
    // of RunFunction.
    EXPECT_EQ(RunFunction(u"NotAString"),
              "CreateInstallationDialog : 1つ目の引数が String オブジェクトではありません。");
    EXPECT_EQ(Dialog(), nullptr);
}

} // namespace librarytest
