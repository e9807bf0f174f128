/*
 * Answers message boxes without showing them: a value stored by HostSetMessageBoxAnswer wins, then
 * the environment's, then a default chosen by button set. Zero means no answer at each step.
 */
#include "host/user.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> g_answer{0};

int DecliningAnswer(UINT type) {
    // The low four bits hold the button set; icon and other flags are masked off.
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
    // Trailing characters void the number: "6x" gives 0.
    return *end == '\0' && value > 0 && value < 0x10000 ? static_cast<int>(value) : 0;
}

} // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    int answer = g_answer.load();
    if (answer == 0)
        answer = EnvironmentAnswer();
    if (answer == 0)
        answer = DecliningAnswer(type);
    std::fprintf(stderr, "[message box answered %d without a display] %s\n%s\n", answer,
                 caption ? caption : "", text ? text : "");
    return answer;
}

void HostSetMessageBoxAnswer(int answer) {
    g_answer.store(answer);
}
