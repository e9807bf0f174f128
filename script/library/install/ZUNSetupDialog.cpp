/*
 * Builds the installer's window from a template in memory and carries the user's choices back to
 * the script. Open copies path, title and flags into members, has Create make the window on the
 * thread that will own it, and waits on done_. Procedure finds the object through the window's
 * user data and passes button presses to Command, which stores the answer in result_ and signals
 * done_. The window stays up after that: the progress calls write to it, and a later cancel turns
 * result_ to 1 until the destructor removes the window.
 */
#include "script/library/install/ZUNSetupDialog.h"

#include "display/EGameWindow.h"
#include "host/dialogbox.h"
#include "host/messages.h"
#include "runtime/EString.h"
#include "script/library/install/ZUNSetupServices.h"
#include "script/library/window/ZUNWindow.h"

#include <iterator>

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

const DIALOG_ITEM_RESOURCE kItems[] = {
    {"Edit", "", ZUNSetupDialog::kPath, 20, 30, 130, 15, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {"Button", "参照", ZUNSetupDialog::kBrowse, 155, 30, 25, 15, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {"Button", "デスクトップにショートカットを作成する", ZUNSetupDialog::kDesktop, 20, 55, 140, 10,
     kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {"Button", "スタートメニューに登録する", ZUNSetupDialog::kMenu, 20, 70, 140, 10,
     kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {"Button", "インストール", IDOK, 75, 175, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {"Button", "キャンセル", IDCANCEL, 130, 175, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {"Button", "インストール先", 0xFFFF, 10, 10, 175, 80, kChild | BS_GROUPBOX, 0},
    {"Static", "全体の進行状況", 0xFFFF, 15, 110, 55, 10, kChild | WS_GROUP, 0},
    {"msctls_progress32", "Progress1", ZUNSetupDialog::kOverall, 20, 120, 150, 10, kChild | WS_BORDER, 0},
    {"Static", "現在のファイル", ZUNSetupDialog::kFileText, 15, 135, 155, 8, kChild | WS_GROUP, 0},
    {"msctls_progress32", "Progress1", ZUNSetupDialog::kCurrent, 20, 145, 150, 10, kChild | WS_BORDER, 0},
    {"Button", "進行状況", 0xFFFF, 10, 95, 170, 70, kChild | BS_GROUPBOX, 0},
};

// The style lacks WS_VISIBLE, so the window appears at Create's ShowWindow, after Initialize has
// placed and filled it.
const DIALOG_RESOURCE kTemplate = {
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0, 0, 0, 194, 205, "インストール", "ＭＳ Ｐゴシック", 9, kItems, std::size(kItems)};

std::string Utf8(const EWideString& text) {
    const EString narrow(text.GetBuffer() ? text.GetBuffer() : u"");
    return narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

HWND NativeHandle(ZUNWindow* window) {
    if (!window || !window->IsOpen() || !window->GetNativeWindow())
        return nullptr;
    return window->GetNativeWindow()->GetWindowHandle();
}

} // namespace

// A Window that is not open counts as none, and the dialog then belongs to the calling thread.
// done_ is not reset anywhere, so one object serves one Open.
ZUNSetupDialog::ZUNSetupDialog(ZUNWindow* window) : window_(window && window->IsOpen() ? window : nullptr) {
    done_.CreateManualReset(false);
}

ZUNSetupDialog::~ZUNSetupDialog() {
    if (!dialog_)
        return;
    // A window can be destroyed only by the thread that created it, hence the same choice of
    // thread as in Open. Without a dialog_ the owner was not disabled, so the early return has
    // nothing to undo.
    if (window_)
        window_->RunOnWindowThread([this] { Destroy(); return LRESULT(0); }, 1);
    else
        Destroy();
    if (owner_)
        EnableWindow(owner_, TRUE);
}

void ZUNSetupDialog::Destroy() {
    if (dialog_ && IsWindow(dialog_))
        DestroyWindow(dialog_);
    dialog_ = nullptr;
}

void ZUNSetupDialog::PumpPendingMessages() {
    const DWORD start = GetTickCount();
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Posted again so that the thread's own message loop still sees the quit request.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
        // Checked after a dispatch, so at least one waiting message is handled per call. The
        // unsigned difference survives the counter's wrap: from 0xFFFFFFF0 to 0x11 gives 33.
        if (GetTickCount() - start > 32)
            return;
    }
}

int ZUNSetupDialog::Open(EWideString* path, std::int32_t* flags, const EWideString& title) {
    path_ = *path;
    title_ = title;
    flags_ = *flags;
    if (window_) {
        if (window_->RunOnWindowThread([this] { Create(); return LRESULT(0); }, 1) != 0)
            return 1;
        // The Window's thread serves the dialog meanwhile. In the other branch this thread owns
        // it, so it has to alternate between dispatching messages and waits of at most 33 ms.
        done_.Wait(INFINITE);
    } else {
        Create();
        while (done_.Wait(0) != 0) {
            PumpPendingMessages();
            done_.Wait(33);
        }
    }
    // Covers both 1 and -1; the caller's path and flags then keep their values.
    if (result_.load() != 0)
        return 1;
    *path = path_;
    *flags = flags_;
    return 0;
}

void ZUNSetupDialog::Create() {
    owner_ = NativeHandle(window_);
    dialog_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), &kTemplate, owner_, &Procedure,
                                         reinterpret_cast<LPARAM>(this));
    // done_ must be signalled here too, or Open would wait forever for a dialog that does not
    // exist.
    if (!dialog_) {
        result_ = -1;
        done_.Set();
        return;
    }
    // The dialog is modeless, so the owner is blocked by hand; the destructor enables it again.
    if (owner_)
        EnableWindow(owner_, FALSE);
    ShowWindow(dialog_, SW_SHOW);
}

void ZUNSetupDialog::Initialize(HWND dialog) {
    RECT reference{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner_)
        GetWindowRect(owner_, &reference);
    RECT own{};
    GetWindowRect(dialog, &own);
    // Centres on the owner, or on the screen without one: an owner at 100 that is 800 wide and a
    // dialog 400 wide give 100 + (800 - 400) / 2 = 300.
    const int x = reference.left + ((reference.right - reference.left) - (own.right - own.left)) / 2;
    const int y = reference.top + ((reference.bottom - reference.top) - (own.bottom - own.top)) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (title_.GetLength())
        SetWindowTextA(dialog, Utf8(title_).c_str());
    SetDlgItemTextA(dialog, kPath, Utf8(path_).c_str());
    const std::int32_t flags = flags_;
    // Wanted and disabled are independent bits: 0x102 shows the desktop box clear and greyed and
    // the menu box ticked and usable.
    SendMessageA(GetDlgItem(dialog, kDesktop), BM_SETCHECK, flags & kDesktopWanted ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(GetDlgItem(dialog, kMenu), BM_SETCHECK, flags & kMenuWanted ? BST_CHECKED : BST_UNCHECKED, 0);
    if (flags & kDesktopDisabled)
        EnableWindow(GetDlgItem(dialog, kDesktop), FALSE);
    if (flags & kMenuDisabled)
        EnableWindow(GetDlgItem(dialog, kMenu), FALSE);
    for (int bar : {kOverall, kCurrent})
        SendMessageA(GetDlgItem(dialog, bar), PBM_SETRANGE, 0, MAKELRESULT(0, 1000));
}

void ZUNSetupDialog::ReadPath() {
    // Holds 1023 bytes and the terminator; longer text is cut.
    char text[1024];
    GetDlgItemTextA(dialog_, kPath, text, sizeof text);
    path_ = EWideString(text);
}

void ZUNSetupDialog::Command(int id) {
    switch (id) {
    case IDOK: {
        // Clears the two wanted bits and sets them again from the boxes; the disabled bits stay. A
        // greyed box that is ticked still counts as wanted.
        std::int32_t flags = flags_ & ~(kDesktopWanted | kMenuWanted);
        if (SendMessageA(GetDlgItem(dialog_, kDesktop), BM_GETCHECK, 0, 0) == BST_CHECKED)
            flags |= kDesktopWanted;
        if (SendMessageA(GetDlgItem(dialog_, kMenu), BM_GETCHECK, 0, 0) == BST_CHECKED)
            flags |= kMenuWanted;
        flags_ = flags;
        ReadPath();
        // Freezes the confirmed choices. The cancel button stays usable, since it stops the copy
        // in the second phase.
        for (int control : {kBrowse, kPath, kDesktop, kMenu, IDOK})
            EnableWindow(GetDlgItem(dialog_, control), FALSE);
        // Stored before the signal, because Open reads the result, path and flags as soon as it
        // wakes.
        result_ = 0;
        done_.Set();
        break;
    }
    case IDCANCEL:
        // Before confirmation this ends Open with 1. Afterwards done_ is already signalled, and
        // the change is seen through IsCanceled.
        result_ = 1;
        done_.Set();
        break;
    case kBrowse: {
        // The typed text goes in as the folder to start from. The outcome is put back into the
        // field only, and IDOK reads it from there.
        ReadPath();
        EString folder(Utf8(path_).c_str());
        BrowseForFolderPath(&folder, "インストール先", dialog_);
        SetDlgItemTextA(dialog_, kPath, folder.GetBuffer() ? folder.GetBuffer() : "");
        break;
    }
    default:
        break;
    }
}

INT_PTR ZUNSetupDialog::Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // CreateDialogIndirectParamA has not returned yet, so the object comes from lParam and
        // dialog_ is set here for use by the handlers. Messages that arrive earlier find no object
        // and get the default handling.
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        auto* self = reinterpret_cast<ZUNSetupDialog*>(lParam);
        self->dialog_ = dialog;
        self->Initialize(dialog);
        return TRUE;
    }
    auto* self = reinterpret_cast<ZUNSetupDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (self && message == WM_COMMAND) {
        self->Command(LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

void ZUNSetupDialog::SetFileText(const EWideString& text) {
    // Without a Window nobody else dispatches for this dialog: these calls keep it painted and let
    // a press of cancel through during the copy.
    if (!window_)
        PumpPendingMessages();
    if (dialog_)
        SetDlgItemTextA(dialog_, kFileText, Utf8(text).c_str());
}

void ZUNSetupDialog::SetProgress(int current, int overall) {
    if (!window_)
        PumpPendingMessages();
    if (!dialog_)
        return;
    SendMessageA(GetDlgItem(dialog_, kOverall), PBM_SETPOS, static_cast<WPARAM>(overall), 0);
    SendMessageA(GetDlgItem(dialog_, kCurrent), PBM_SETPOS, static_cast<WPARAM>(current), 0);
}
