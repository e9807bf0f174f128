/*
 * Talks to the registry, shell and file system for the installer: uninstall entries, shortcuts,
 * folder and disk queries, and a list of files waiting to be deleted. The entry functions turn a
 * bare key name into a path below the uninstall key and work on it through a local ERegistryKey.
 * The single-value writers only open that key, so it must exist already, for instance through
 * WriteUninstallEntry. The pending list is kept in the registry between calls: AddPendingDeletion
 * grows it, RetryPendingDeletions shrinks it, and RestartWindows reports what remains. Status
 * results are 0 for success and nonzero for failure.
 */
#include "script/library/install/ZUNSetupServices.h"

#include "host/files.h"
#include "host/registry.h"
#include "host/shell.h"
#include "runtime/ERegistryKey.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Beside the uninstall entries: files that could not be deleted yet, one string value each.
constexpr const char* kPendingKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PendingFileDeletions";

const char* Text(const char* text) {
    return text ? text : "";
}

// The pointer belongs to the EString, so it is good only while that object lives; a temporary
// lasts until the end of the full expression that uses it.
const char* Text(const EString& text) {
    return text.GetBuffer() ? text.GetBuffer() : "";
}

// The entry's key, or false for a name that is not exactly one key.
bool UninstallKeyPath(const char* keyName, std::string* path) {
    // An empty name would yield the uninstall key itself, the parent of the entries, and "A\B"
    // would reach a nested key; DeleteUninstallEntry relies on both being refused.
    if (!keyName || !*keyName || std::strchr(keyName, '\\'))
        return false;
    *path = std::string(kUninstallKey) + keyName;
    return true;
}

// Never creates the key. A refused name and a key that cannot be opened both give false, which
// readers turn into their default and writers into 1.
bool OpenEntry(const char* keyName, REGSAM access, ERegistryKey& key) {
    std::string path;
    return UninstallKeyPath(keyName, &path) &&
           key.OpenKey(HKEY_LOCAL_MACHINE, path.c_str(), access) == 0;
}

struct EntryValue {
    const char* name;
    EWideString UninstallEntry::*field;
};

// Reading and writing an entry both walk this table, so a field added to UninstallEntry is stored
// and loaded only once it has a row here.
const EntryValue kEntryValues[] = {
    {"DisplayName", &UninstallEntry::displayName},
    {"DisplayIcon", &UninstallEntry::displayIcon},
    {"UninstallString", &UninstallEntry::uninstallCommandLine},
    {"UninstallPath", &UninstallEntry::uninstallPath},
    {"InstallLocation", &UninstallEntry::installLocation},
    {"Publisher", &UninstallEntry::publisher},
    {"VersionMajor", &UninstallEntry::versionMajor},
    {"VersionMinor", &UninstallEntry::versionMinor},
};

// The browse dialog hands back lParam as data, here the starting path; TRUE tells it that data is
// a path string rather than an item list.
int StartSelection(HWND dialog, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED)
        SendBrowseMessageA(dialog, BFFM_SETSELECTIONA, TRUE, data);
    return 0;
}

// Replaces the whole list. Values are named by position, so without deleting the key first,
// shrinking from three paths to one would leave the old "1" and "2" behind. An empty list leaves
// no key at all.
void WritePendingList(const std::vector<std::string>& paths) {
    ERegistryKey::DeleteKey(HKEY_LOCAL_MACHINE, kPendingKey);
    if (paths.empty())
        return;
    ERegistryKey key;
    if (key.CreateKey(HKEY_LOCAL_MACHINE, kPendingKey, KEY_WRITE) != 0)
        return;
    for (std::size_t index = 0; index < paths.size(); ++index)
        key.SetString(std::to_string(index).c_str(), paths[index].c_str());
}

} // namespace

EString QueryWindowsProductId() {
    return EString();
}

EString QueryShellFolder(const char* valueName) {
    // -1 marks a null or unknown name, because 0 is itself a valid folder id.
    int folder = -1;
    if (valueName && std::strcmp(valueName, "Desktop") == 0)
        folder = CSIDL_DESKTOPDIRECTORY;
    else if (valueName && std::strcmp(valueName, "Programs") == 0)
        folder = CSIDL_PROGRAMS;
    else if (valueName && std::strcmp(valueName, "AppData") == 0)
        folder = CSIDL_APPDATA;
    char path[MAX_PATH];
    if (folder < 0 || SHGetFolderPathA(nullptr, folder, nullptr, 0, path) != S_OK)
        return EString();
    return EString(path);
}

EString QueryWindowsDirectory() {
    return EString();
}

EString QueryModulePath() {
    char path[1024];
    if (GetModuleFileNameA(nullptr, path, sizeof path) == 0)
        return EString();
    return EString(path);
}

int QueryVolumeName(const char*, EString*) {
    return 1;
}

int QueryVolumeSerialNumber(const char*, std::uint32_t*) {
    return 1;
}

int QueryDiskFreeSpace(const char* rootPath, std::uint64_t* freeToCaller, std::uint64_t* total,
                       std::uint64_t* totalFree) {
    // "C:" becomes "C:/", while an empty path stays empty rather than turning into the root "/".
    std::string root = Text(rootPath);
    if (!root.empty() && root.back() != '\\' && root.back() != '/')
        root += '/';
    ULARGE_INTEGER free{}, all{}, allFree{};
    if (!GetDiskFreeSpaceExA(root.c_str(), &free, &all, &allFree))
        return 1;
    *freeToCaller = free.QuadPart;
    *total = all.QuadPart;
    *totalFree = allFree.QuadPart;
    return 0;
}

int ReadUninstallEntry(const char* keyName, UninstallEntry* entry) {
    ERegistryKey key;
    if (!OpenEntry(keyName, KEY_READ, key))
        return 1;
    // A missing value is read as empty text, so it clears its field instead of failing the call.
    for (const EntryValue& value : kEntryValues)
        entry->*value.field = Text(key.GetString(value.name, ""));
    return 0;
}

int WriteUninstallEntry(const char* keyName, const UninstallEntry& entry) {
    std::string path;
    ERegistryKey key;
    if (!UninstallKeyPath(keyName, &path) ||
        key.CreateKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE) != 0)
        return 1;
    int result = 0;
    for (const EntryValue& value : kEntryValues) {
        const EWideString& text = entry.*value.field;
        // Empty fields are skipped, not cleared: a value already stored under that name stays.
        if (text.GetLength() == 0)
            continue;
        // One failed write does not stop the others; the result is 1 if at least one failed.
        if (key.SetString(value.name, Text(EString(text.GetBuffer()))) != 0)
            result = 1;
    }
    return result;
}

int ReadUninstallInteger32(const char* keyName, const char* valueName, int defaultValue) {
    ERegistryKey key;
    if (!OpenEntry(keyName, KEY_READ, key))
        return defaultValue;
    return key.GetInteger(Text(valueName), defaultValue);
}

std::int64_t ReadUninstallInteger64(const char* keyName, const char* valueName,
                                    std::int64_t defaultValue) {
    ERegistryKey key;
    if (!OpenEntry(keyName, KEY_READ, key))
        return defaultValue;
    return key.GetInteger64(Text(valueName), defaultValue);
}

EWideString ReadUninstallString(const char* keyName, const char* valueName,
                                const char16_t* defaultText) {
    ERegistryKey key;
    // Kept in a named variable because the pointer taken from it is used in later statements.
    const EString fallback(defaultText ? defaultText : u"");
    if (!OpenEntry(keyName, KEY_READ, key))
        return EWideString(Text(fallback));
    return EWideString(Text(key.GetString(Text(valueName), Text(fallback))));
}

int WriteUninstallInteger32(const char* keyName, const char* valueName, int value) {
    ERegistryKey key;
    if (!OpenEntry(keyName, KEY_WRITE, key))
        return 1;
    return key.SetInteger(Text(valueName), value) == 0 ? 0 : 1;
}

int WriteUninstallInteger64(const char* keyName, const char* valueName, std::int64_t value) {
    ERegistryKey key;
    if (!OpenEntry(keyName, KEY_WRITE, key))
        return 1;
    return key.SetInteger64(Text(valueName), value) == 0 ? 0 : 1;
}

int WriteUninstallString(const char* keyName, const char* valueName, const char16_t* value) {
    ERegistryKey key;
    if (!OpenEntry(keyName, KEY_WRITE, key))
        return 1;
    // Null is stored as empty text, whereas WriteUninstallEntry writes nothing for an empty field.
    const EString text(value ? value : u"");
    return key.SetString(Text(valueName), Text(text)) == 0 ? 0 : 1;
}

int DeleteUninstallEntry(const char* keyName) {
    std::string path;
    if (!UninstallKeyPath(keyName, &path))
        return 1;
    return ERegistryKey::DeleteKey(HKEY_LOCAL_MACHINE, path.c_str()) == 0 ? 0 : 1;
}

int CreateShortcutLink(const char* shortcutPath, const char* target, const char* arguments) {
    // The name comes from the shortcut's own path and the directory from the target's, so callers
    // supply neither.
    const EWideString title = EWideString(Text(shortcutPath)).ParseFileTitle();
    const EString name(title.GetBuffer() ? title.GetBuffer() : u"");
    const EString directory = EString(Text(target)).GetFileDirectoryPart();
    return HostWriteShortcutA(Text(shortcutPath), Text(name), Text(target), arguments,
                              Text(directory))
               ? 0
               : 1;
}

bool MakeShortcutPath(const char* directory, const char* name, EString* path) {
    const std::string file = Text(name);
    // The name must be a single path component, which keeps the shortcut directly inside the
    // directory.
    if (file.empty() || file == "." || file == ".." || file.find_first_of("\\/") != std::string::npos)
        return false;
    std::string full = Text(directory);
    if (!full.empty() && full.back() != '\\' && full.back() != '/')
        full += '/';
    // "/home/u/Desktop" and "Game" give "/home/u/Desktop/Game.desktop"; an empty directory gives
    // the relative "Game.desktop".
    full += file + ".desktop";
    *path = full.c_str();
    return true;
}

int ShellExecuteFile(const char* operation, const char* file, const char* parameters) {
    const HINSTANCE result = ShellExecuteA(nullptr, operation, file,
                                           parameters && *parameters ? parameters : nullptr,
                                           nullptr, SW_SHOW);
    // ShellExecuteA's handle is really a number: above 32 means success, so a 2 for a missing file
    // becomes 1 here.
    return reinterpret_cast<std::intptr_t>(result) > 32 ? 0 : 1;
}

int BrowseForFolderPath(EString* path, const char* title, HWND owner) {
    // path is both the starting selection and the result. This copy must outlive the dialog, whose
    // callback reads its buffer through lParam.
    const std::string start = Text(*path);
    char name[MAX_PATH];
    BROWSEINFOA info{};
    info.hwndOwner = owner;
    info.pszDisplayName = name;
    info.lpszTitle = title;
    info.lpfn = StartSelection;
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    if (!chosen)
        return 2;
    char folder[MAX_PATH];
    const bool found = SHGetPathFromIDListA(chosen, folder);
    // The dialog's item list is the caller's to free, so it is released before the check and both
    // outcomes are covered. On 2, whether cancelled or without a file system path, *path is
    // unchanged.
    CoTaskMemFree(chosen);
    if (!found)
        return 2;
    *path = folder;
    return 0;
}

std::vector<std::string> PendingDeletions() {
    std::vector<std::string> paths;
    ERegistryKey key;
    if (key.OpenKey(HKEY_LOCAL_MACHINE, kPendingKey, KEY_READ) != 0)
        return paths;
    for (DWORD index = 0;; ++index) {
        char name[64];
        // Reset on each pass, since the call overwrites it with the length of the name it
        // returned.
        DWORD nameLength = sizeof name;
        if (RegEnumValueA(key.GetHandle(), index, name, &nameLength, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        const EString path = key.GetString(name, "");
        if (path.GetLength() != 0)
            paths.emplace_back(Text(path));
    }
    return paths;
}

void AddPendingDeletion(const char* path) {
    std::vector<std::string> paths = PendingDeletions();
    // The comparison is exact, so the same file spelled with other case or separators is listed
    // twice.
    for (const std::string& listed : paths)
        if (listed == path)
            return;
    paths.emplace_back(path);
    WritePendingList(paths);
}

void RetryPendingDeletions() {
    const std::vector<std::string> paths = PendingDeletions();
    if (paths.empty())
        return;
    std::vector<std::string> left;
    for (const std::string& path : paths) {
        if (DeleteFileA(path.c_str()))
            continue;
        // Read straight after the failed delete, before another call can change it. A file already
        // gone counts as done; other errors keep the path for a later try.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            left.push_back(path);
    }
    // Paths are only ever dropped, so equal sizes mean an unchanged list. With three paths, one
    // deleted, one already missing and one locked, the locked one is rewritten as "0".
    if (left.size() != paths.size())
        WritePendingList(left);
}

// Nothing is restarted: the deletions get one more try, and the list is read again afterwards
// because that try may have shortened it.
void RestartWindows() {
    RetryPendingDeletions();
    const std::vector<std::string> paths = PendingDeletions();
    if (paths.empty())
        return;
    std::fprintf(stderr, "These files could not be deleted; remove them by hand:\n");
    for (const std::string& path : paths)
        std::fprintf(stderr, "  %s\n", path.c_str());
}
