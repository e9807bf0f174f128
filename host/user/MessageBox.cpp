// Message boxes: a modal Qt box while windows are up, else answered without one.
#include "Window.h"

#include "host/kernel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> g_answer{0};

// Wakes a modal loop; never reaches a window procedure.
constexpr UINT kBoxAnswered = 0x0060;

int DecliningAnswer(UINT type) {
    switch (type & 0xFu) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

int EnvironmentAnswer() {
    const char* text = std::getenv("DOVREL_MESSAGEBOX_ANSWER");
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return *end == '\0' && value > 0 && value < 0x10000 ? static_cast<int>(value) : 0;
}

struct Answer {
    std::atomic<int> value{0};
};

} // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    int preset = g_answer.load();
    if (preset == 0)
        preset = EnvironmentAnswer();
    if (!host::gui::Started()) {
        const int answer = preset ? preset : DecliningAnswer(type);
        std::fprintf(stderr, "[message box answered %d without a display] %s\n%s\n", answer,
                     caption ? caption : "", text ? text : "");
        return answer;
    }
    if (preset)
        std::fprintf(stderr, "[message box answered %d] %s\n%s\n", preset, caption ? caption : "",
                     text ? text : "");
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner)
        EnableWindow(owner, FALSE);
    auto answer = std::make_shared<Answer>();
    const DWORD thread = GetCurrentThreadId();
    host::CurrentThreadQueue(); // the answer is posted here
    host::gui::ShowMessageBox(caption ? caption : "", text ? text : "", type, preset,
                              [answer, thread](int id) {
                                  answer->value.store(id);
                                  PostThreadMessageA(thread, kBoxAnswered, 0, 0);
                              });
    // The caller's windows keep working while the box is up; a quit request waits for it.
    // A box answered at once still handles what was posted before it: the loop ends at
    // the answer's message, which follows those, or once answered with nothing queued
    // (a nested loop took the answer's message).
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        MSG message;
        if (answer->value.load() != 0 && !PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE))
            break;
        if (!GetMessageA(&message, nullptr, 0, 0)) {
            quit = true;
            quitCode = static_cast<int>(message.wParam);
            continue;
        }
        if (message.message == kBoxAnswered && !message.hwnd) {
            if (answer->value.load() != 0)
                break;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (disableOwner)
        EnableWindow(owner, TRUE);
    if (quit)
        PostQuitMessage(quitCode);
    return answer->value.load();
}

void HostSetMessageBoxAnswer(int answer) {
    g_answer.store(answer);
}
