// The shell's per-user services: folders, opening documents, the folder browser and
// shortcuts as desktop entries.
#include "host/shell.h"

#include "../kernel/CommandLine.h"
#include "../kernel/Errors.h"
#include "../kernel/Paths.h"
#include "../kernel/RecordTable.h"
#include "../user/Gui.h"
#include "../kernel/Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A relative HOME counts as unset. Callers read the empty result as "no folder" and must not
// append to it.
std::string Home() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? home : "";
}

std::string DataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return data;
    const std::string home = Home();
    return home.empty() ? "" : home + "/.local/share";
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs: a quoted absolute path or one that
// starts with $HOME/.
std::string DesktopFromUserDirs(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder = config && config[0] == '/' ? config : home + "/.config";
    std::ifstream file(folder + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=\"";
    while (std::getline(file, line)) {
        // The key is compared first, so an empty line is skipped before back() is reached.
        if (line.compare(0, key.size(), key) != 0 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // Dropping five characters keeps the slash: with home "/home/u", "$HOME/Desk" becomes
        // "/home/u/Desk".
        if (value.compare(0, 6, "$HOME/") == 0)
            return home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    // Also reached when the file cannot be opened, since the first getline then fails.
    return home + "/Desktop";
}

// An absolute path in the environment wins, then the one in user-dirs.dirs, then Desktop under the
// home folder.
std::string DesktopFolder() {
    const char* desktop = std::getenv("XDG_DESKTOP_DIR");
    if (desktop && desktop[0] == '/')
        return desktop;
    const std::string home = Home();
    return home.empty() ? "" : DesktopFromUserDirs(home);
}

// The buffer must hold MAX_PATH bytes. The longest path taken is MAX_PATH - 1 bytes, which leaves
// room for the terminator copied with it. On failure the buffer is untouched and the caller has to
// empty it.
bool CopyPath(const std::string& path, LPSTR buffer) {
    if (path.empty() || path.size() >= MAX_PATH)
        return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

// ---- opening ----------------------------------------------------------------------------

bool IsWebAddress(const std::string& text) {
    auto startsWith = [&](const char* prefix) {
        return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
    };
    return startsWith("http://") || startsWith("https://");
}

void* ReapMain(void* argument) {
    // The process id travels in the pointer value itself, so there is no allocation for the thread
    // to free.
    const pid_t pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(argument));
    // A signal can interrupt the wait before the child has ended; giving up then would leave a
    // zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// Starts the opener with an argument vector; its end is collected by a thread of its own.
bool StartOpener(const std::string& argument) {
    std::string program = "xdg-open";
    // The argument vector needs mutable strings, hence the local copies, which must outlive the
    // spawn call.
    std::string value = argument;
    char* argv[] = {program.data(), value.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps just its standard streams; descriptors from 3 upwards are closed in it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    host::InitFreshChildAttributes(&attributes);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error instead of setting errno. True from here on means that the
    // opener was started, not that it managed to open anything.
    if (error != 0)
        return false;
    pthread_attr_t threadAttributes;
    pthread_attr_init(&threadAttributes);
    // Nobody joins this thread, so it must be detached for its resources to be released when it
    // ends.
    pthread_attr_setdetachstate(&threadAttributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &threadAttributes, ReapMain,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(pid))) != 0)
        waitpid(pid, nullptr, 0); // nobody else would collect it
    pthread_attr_destroy(&threadAttributes);
    return true;
}

HINSTANCE ShellResult(std::intptr_t value) {
    return reinterpret_cast<HINSTANCE>(value);
}

// ---- folder browser ---------------------------------------------------------------------

std::mutex g_browseLock;
// Guarded by g_browseLock. No value means no preset, while an empty string is a preset that
// cancels the browser.
std::optional<std::string> g_browseAnswer;

// Lives on the stack of SHBrowseForFolderA; the table holds a bare pointer to it while the
// caller's callback runs.
struct BrowseRecord {
    std::string selection;
};

host::RecordTable<BrowseRecord*>& Browsers() {
    static auto* browsers = new host::RecordTable<BrowseRecord*>(0x60020);
    return *browsers;
}

// What a PIDLIST_ABSOLUTE from SHBrowseForFolderA really points to: a plain path, not a chain of
// shell items. SHGetPathFromIDListA relies on this layout, so it must be given no other kind of
// list.
struct ItemList {
    char path[MAX_PATH];
};

// An answer set through HostSetBrowseFolderAnswer takes precedence over the environment variable.
std::optional<std::string> PresetBrowseAnswer() {
    {
        std::lock_guard guard(g_browseLock);
        if (g_browseAnswer)
            return g_browseAnswer;
    }
    if (const char* text = std::getenv("DOVREL_BROWSEFOLDER_ANSWER"))
        return std::string(text);
    return std::nullopt;
}

// ---- desktop entries --------------------------------------------------------------------

// A value of type string: backslash, line breaks and tabs escaped, a leading blank kept.
std::string EntryValue(const std::string& text) {
    std::string escaped;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case ' ':
            // Just the first blank needs this, because readers strip blanks after the equals sign.
            escaped += at == 0 ? "\\s" : " ";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// One argument of Exec before the value's own escaping: quoted when it holds a reserved
// character (or is empty), with ", `, $ and \ escaped inside the quotes; % doubled.
std::string ExecArgument(const std::string& argument) {
    static const char reserved[] = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument has to be quoted, or it would vanish from the command line.
    bool quote = argument.empty();
    for (char c : argument)
        if (std::strchr(reserved, c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            quote = true;
    std::string out;
    if (quote)
        out += '"';
    for (char c : argument) {
        // The four escaped characters are all reserved, so their presence has already switched
        // quoting on: a$b comes out as "a\$b".
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        // A single % would start a field code in Exec, so 50% is written as 50%%.
        if (c == '%')
            out += '%';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

} // namespace

HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path) {
    if (!path)
        return E_INVALIDARG;
    std::string found;
    switch (folder) {
    case CSIDL_DESKTOPDIRECTORY:
        found = DesktopFolder();
        break;
    case CSIDL_PROGRAMS:
        found = DataHome();
        // The check keeps a missing home from turning into "/applications" at the root.
        if (!found.empty())
            found += "/applications";
        break;
    case CSIDL_APPDATA:
        found = DataHome();
        break;
    default:
        // Failures leave an empty string, so a caller that ignores the result does not read stale
        // bytes.
        path[0] = 0;
        return E_INVALIDARG;
    }
    if (!CopyPath(found, path)) {
        path[0] = 0;
        return E_FAIL;
    }
    return S_OK;
}

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
    // A null or empty operation means the default one, which is treated as "open". Other verbs,
    // and calls with parameters, are refused below.
    const bool open = !operation || !*operation || std::strcmp(operation, "open") == 0;
    if (!open || (parameters && *parameters) || !file || !*file)
        return ShellResult(SE_ERR_NOASSOC);
    std::string target = file;
    // Web addresses go to the opener unchanged; path conversion and the existence check make sense
    // for files alone.
    if (!IsWebAddress(target)) {
        target = host::PosixPath(file);
        struct stat status;
        if (stat(target.c_str(), &status) != 0)
            return ShellResult(ERROR_FILE_NOT_FOUND);
        // The opener would take a leading dash for an option, so "-v" is passed as "./-v".
        if (target[0] == '-')
            target = "./" + target;
    }
    if (!StartOpener(target))
        return ShellResult(ERROR_FILE_NOT_FOUND);
    // Callers of this API test for a value above 32 to detect success; the result is not a real
    // instance handle.
    return ShellResult(42);
}

PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* info) {
    if (!info || info->pidlRoot)
        return nullptr;
    BrowseRecord record;
    if (info->lpfn) {
        // The callback runs before any dialog is shown, so that it can send BFFM_SETSELECTIONA to
        // this temporary handle. SendBrowseMessageA then stores the path in the record, and
        // ChooseFolder receives it as the starting selection. The handle must be removed before
        // the record goes out of scope.
        const HWND dialog = Browsers().Add<HWND>(&record);
        info->lpfn(dialog, BFFM_INITIALIZED, 0, info->lParam);
        Browsers().Remove(dialog);
    }
    std::optional<std::string> answer = PresetBrowseAnswer();
    if (!answer && host::gui::Started())
        answer = host::gui::ChooseFolder(info->hwndOwner,
                                         info->lpszTitle ? info->lpszTitle : "",
                                         record.selection);
    // An answer too long for ItemList's path is treated like a cancelled dialog, which keeps the
    // copies below within MAX_PATH.
    if (!answer || answer->empty() || answer->size() >= MAX_PATH) {
        std::fprintf(stderr, "[folder browser cancelled] %s\n",
                     info->lpszTitle ? info->lpszTitle : "");
        return nullptr;
    }
    // The caller owns the list and releases it with CoTaskMemFree, which calls free; the
    // allocation must therefore stay a malloc-family one.
    auto* list = static_cast<ItemList*>(std::calloc(1, sizeof(ItemList)));
    if (!list)
        return nullptr;
    std::memcpy(list->path, answer->c_str(), answer->size() + 1);
    if (info->pszDisplayName) {
        const auto slash = answer->find_last_of('/');
        // "/home/u/Pics" shows as "Pics". A path that ends in a slash, such as "/", has no last
        // part and is shown whole.
        const std::string name =
            slash == std::string::npos || slash + 1 == answer->size() ? *answer
                                                                      : answer->substr(slash + 1);
        std::memcpy(info->pszDisplayName, name.c_str(), name.size() + 1);
    }
    return reinterpret_cast<PIDLIST_ABSOLUTE>(list);
}

LRESULT SendBrowseMessageA(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message != BFFM_SETSELECTIONA || !lParam)
        return 0;
    // The handle is known just while the callback in SHBrowseForFolderA runs; outside that time
    // the message returns 0.
    auto found = Browsers().Find(dialog);
    if (!found)
        return 0;
    (*found)->selection = reinterpret_cast<const char*>(lParam);
    return 1;
}

BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path) {
    if (!list || !path)
        return FALSE;
    const auto* items = reinterpret_cast<const ItemList*>(list);
    // The path buffer must have room for MAX_PATH bytes, the most a list can hold with its
    // terminator.
    std::memcpy(path, items->path, std::strlen(items->path) + 1);
    return TRUE;
}

void CoTaskMemFree(void* block) {
    std::free(block);
}

// Null removes the preset, so later calls fall back to the environment or the dialog; an empty
// string makes them report a cancel.
void HostSetBrowseFolderAnswer(const char* path) {
    std::lock_guard guard(g_browseLock);
    if (path)
        g_browseAnswer = path;
    else
        g_browseAnswer.reset();
}

BOOL HostWriteShortcutA(LPCSTR shortcutPath, LPCSTR name, LPCSTR target, LPCSTR arguments,
                        LPCSTR workingDirectory) {
    if (!shortcutPath || !*shortcutPath || !name || !*name || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string program = host::PosixPath(target);
    // The entry may be launched from any working directory, so a relative program path is refused.
    if (program.empty() || program[0] != '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string exec = ExecArgument(program);
    if (arguments && *arguments) {
        // The splitter takes its first word as the program name, by other rules.
        const std::string line = std::string("x ") + arguments;
        std::vector<std::string> split = host::SplitCommandLine(line.c_str());
        // Starts at 1 to skip the "x" placeholder. Arguments are split and then quoted one by one,
        // because Exec has quoting rules of its own.
        for (std::size_t index = 1; index < split.size(); ++index)
            exec += " " + ExecArgument(split[index]);
    }
    // Exec is escaped twice, in this order, since a reader undoes the value's escaping before the
    // quoting. The program /a$b is first quoted as "/a\$b" and then written as "/a\\$b".
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + EntryValue(name) +
                        "\nExec=" + EntryValue(exec) + "\n";
    if (workingDirectory && *workingDirectory)
        entry += "Path=" + EntryValue(host::PosixPath(workingDirectory)) + "\n";

    const std::string path = host::PosixPath(shortcutPath);
    // Being in the same folder as the final file, it can be renamed over it in one step, and a
    // reader sees the old entry or the complete new one.
    const std::string temporary = path + ".partial";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        SetLastError(host::ErrorFromErrno(errno));
        return FALSE;
    }
    const bool written = std::fwrite(entry.data(), 1, entry.size(), file) == entry.size();
    // Closing flushes buffered bytes and can fail even after a full fwrite, so its result counts
    // too. It runs whether or not the write succeeded, so the stream is not leaked.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, because remove may overwrite errno.
        const int error = errno;
        std::remove(temporary.c_str());
        SetLastError(host::ErrorFromErrno(error));
        return FALSE;
    }
    chmod(path.c_str(), 0755); // launchers on the desktop must be executable to start
    return TRUE;
}
