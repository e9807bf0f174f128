// The installer's dialog: one window in two phases. First the user chooses the destination
// folder and the two shortcut options and presses "インストール"; then the same window shows
// the current file and two progress bars while the script copies, and its "キャンセル" asks
// for the copy to stop. The dialog runs on the thread of a script Window when one is given,
// else on the script's own thread, which then pumps its messages whenever it calls in.
#pragma once

#include "host/user.h"
#include "runtime/EWideString.h"
#include "runtime/QOREventObject.h"

#include <atomic>
#include <cstdint>

class ZUNWindow;

class ZUNSetupDialog {
public:
    // Control identifiers.
    static constexpr int kPath = 1000;
    static constexpr int kBrowse = 1001;
    static constexpr int kDesktop = 1002;
    static constexpr int kMenu = 1003;
    static constexpr int kOverall = 1004;
    static constexpr int kCurrent = 1005;
    static constexpr int kFileText = 1006;
    // Flags: the two options wanted, and each shown disabled.
    static constexpr std::int32_t kDesktopWanted = 0x1;
    static constexpr std::int32_t kMenuWanted = 0x2;
    static constexpr std::int32_t kDesktopDisabled = 0x100;
    static constexpr std::int32_t kMenuDisabled = 0x200;

    // `window` null or an open script Window.
    explicit ZUNSetupDialog(ZUNWindow* window);
    ~ZUNSetupDialog();
    ZUNSetupDialog(const ZUNSetupDialog&) = delete;
    ZUNSetupDialog& operator=(const ZUNSetupDialog&) = delete;

    // Shows the dialog and waits for the first phase: 0 confirmed (path and flags
    // updated), 1 cancelled, or the dialog could not be made or handed over.
    int Open(EWideString* path, std::int32_t* flags, const EWideString& title);
    bool IsCanceled() const { return result_.load() == 1; }
    void SetFileText(const EWideString& text);
    // Positions of the bars, 0-1000.
    void SetProgress(int current, int overall);
    HWND GetDialogWindow() const { return dialog_; }
    ZUNWindow* GetWindow() const { return window_; }

    // Dispatches the calling thread's queued messages for at most about 32 ms.
    static void PumpPendingMessages();

private:
    static INT_PTR Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void Create();
    void Destroy();
    void Initialize(HWND dialog);
    void Command(int id);
    void ReadPath();

    ZUNWindow* window_;
    HWND owner_ = nullptr;
    HWND dialog_ = nullptr;
    QOREventObject done_;
    // 0 confirmed, 1 cancelled, -1 not made.
    std::atomic<int> result_{0};
    EWideString path_;
    EWideString title_;
    std::atomic<std::int32_t> flags_{0};
};
