/*
 * Answers a save dialog without showing one. The path comes from HostSetSaveFileNameAnswer, or
 * from the environment when none is set; GetSaveFileNameA adds the default extension, checks
 * folder and length, then fills the caller's structure. The set answer is shared under a lock.
 */
#include "host/dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

std::mutex g_answerLock;
std::string g_answer;
bool g_answerSet = false;

bool ChosenPath(std::string* path) {
    {
        std::lock_guard guard(g_answerLock);
        // A set answer hides the environment even when it is empty; GetSaveFileNameA then reports
        // a cancelled dialog.
        if (g_answerSet) {
            *path = g_answer;
            return true;
        }
    }
    const char* text = std::getenv("DOVREL_SAVEFILENAME_ANSWER");
    if (!text || !*text)
        return false;
    *path = text;
    return true;
}

std::string::size_type NameStart(const std::string& path) {
    const auto separator = path.find_last_of("\\/");
    return separator == std::string::npos ? 0 : separator + 1;
}

bool DirectoryExists(const std::string& path) {
    std::string directory = path.substr(0, NameStart(path));
    if (directory.empty())
        return true;
    for (char& c : directory)
        if (c == '\\')
            c = '/';
    struct stat status;
    return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

BOOL GetSaveFileNameA(OPENFILENAMEA* dialog) {
    if (!dialog || !dialog->lpstrFile || dialog->nMaxFile == 0)
        return FALSE;
    std::string path;
    const bool chosen = ChosenPath(&path);
    std::fprintf(stderr, "[save dialog answered %s without a display] %s\n",
                 chosen ? path.c_str() : "(cancelled)",
                 dialog->lpstrTitle ? dialog->lpstrTitle : "");
    if (!chosen || path.empty())
        return FALSE;
    const auto nameStart = NameStart(path);
    if (nameStart == path.size())
        return FALSE;
    // The search starts at the name, so a dot in a folder does not count: "a.b/pic" with "bmp"
    // becomes "a.b/pic.bmp".
    if (dialog->lpstrDefExt && *dialog->lpstrDefExt &&
        path.find('.', nameStart) == std::string::npos)
        path += std::string(".") + dialog->lpstrDefExt;
    if ((dialog->Flags & OFN_PATHMUSTEXIST) && !DirectoryExists(path))
        return FALSE;
    // The terminator needs a byte too, and failing here leaves the caller's buffer untouched.
    if (path.size() + 1 > dialog->nMaxFile)
        return FALSE;
    std::memcpy(dialog->lpstrFile, path.c_str(), path.size() + 1);
    dialog->nFileOffset = static_cast<WORD>(nameStart);
    // For "dir/a.png" the two offsets are 4 and 6; without an extension the second points at the
    // terminator.
    const auto dot = path.rfind('.');
    dialog->nFileExtension =
        static_cast<WORD>(dot != std::string::npos && dot >= nameStart ? dot + 1 : path.size());
    return TRUE;
}

void InitCommonControls() {}

void HostSetSaveFileNameAnswer(const char* path) {
    std::lock_guard guard(g_answerLock);
    g_answerSet = path != nullptr;
    g_answer = path ? path : "";
}
