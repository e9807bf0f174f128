// The system services an install or uninstall script reaches through the Setup object:
// the user's folders, the program's own path, disk space, the uninstall entry, shortcuts,
// opening documents, the folder browser and files left to delete later. Everything is
// the user's own: uninstall entries live in the user's registry store, shortcuts are
// launcher files in the user's folders, and nothing asks for administrator rights.
// Narrow texts are UTF-8; 0 is success and 1 failure unless stated.
#pragma once

#include "host/user.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"

#include <cstdint>
#include <string>
#include <vector>

// What the uninstall list shows of an installed product, each field one registry value
// (all of them strings, the versions included).
struct UninstallEntry {
    EWideString displayName;          // "DisplayName"
    EWideString displayIcon;          // "DisplayIcon"
    EWideString uninstallCommandLine; // "UninstallString"
    EWideString uninstallPath;        // "UninstallPath"
    EWideString installLocation;      // "InstallLocation"
    EWideString publisher;            // "Publisher"
    EWideString versionMajor;         // "VersionMajor"
    EWideString versionMinor;         // "VersionMinor"
};

// Nothing identifies the machine: the product ID is always empty, and there is no
// Windows directory.
EString QueryWindowsProductId();
// "Desktop", "Programs" (the applications menu) or "AppData"; empty for another name or
// when unknown.
EString QueryShellFolder(const char* valueName);
EString QueryWindowsDirectory();
// The running program's full path (at most 1024 bytes).
EString QueryModulePath();

// Volume names and serial numbers are not handed out: both answer 1.
int QueryVolumeName(const char* rootPath, EString* name);
int QueryVolumeSerialNumber(const char* rootPath, std::uint32_t* serial);
// The space of the file system that holds the folder.
int QueryDiskFreeSpace(const char* rootPath, std::uint64_t* freeToCaller, std::uint64_t* total,
                       std::uint64_t* totalFree);

// Uninstall entries, by the key name under the uninstall key. A key name must be one
// registry key: an empty name or one holding "\" is refused (1, or the default for the
// readers of single values) and touches nothing.
int ReadUninstallEntry(const char* keyName, UninstallEntry* entry);
// Creates the key when missing; an empty field leaves the value as it was.
int WriteUninstallEntry(const char* keyName, const UninstallEntry& entry);
int ReadUninstallInteger32(const char* keyName, const char* valueName, int defaultValue);
std::int64_t ReadUninstallInteger64(const char* keyName, const char* valueName,
                                    std::int64_t defaultValue);
EWideString ReadUninstallString(const char* keyName, const char* valueName,
                                const char16_t* defaultText);
// These never create the key: 1 when it is missing.
int WriteUninstallInteger32(const char* keyName, const char* valueName, int value);
int WriteUninstallInteger64(const char* keyName, const char* valueName, std::int64_t value);
int WriteUninstallString(const char* keyName, const char* valueName, const char16_t* value);
int DeleteUninstallEntry(const char* keyName);

// A launcher file at the shortcut path, named after the path's file title, starting the
// target (an absolute path) with the arguments in the target's folder. 1, writing no file,
// for a relative target or when the file cannot be written.
int CreateShortcutLink(const char* shortcutPath, const char* target, const char* arguments);
// The shortcut file for a name in a directory: directory, a separator when it has none at
// its end, the name and ".desktop". False when the name is not one file-name component.
bool MakeShortcutPath(const char* directory, const char* name, EString* path);

// Opens an existing file or an http or https address with the desktop's opener; only the
// operation "open" (or none) without parameters.
int ShellExecuteFile(const char* operation, const char* file, const char* parameters);

// The folder browser over the owner window (null for none), starting at the path: 0 with
// the chosen folder in the path, 2 when cancelled (the path unchanged).
int BrowseForFolderPath(EString* path, const char* title, HWND owner);

// Files that could not be deleted, kept in the registry beside the uninstall entries until
// a later attempt removes them.
// Adds the file to the list (once).
void AddPendingDeletion(const char* path);
// Tries every listed file again and keeps those that are still there.
void RetryPendingDeletions();
std::vector<std::string> PendingDeletions();

// The machine is never restarted: the files still waiting to be deleted are listed on
// standard error for the user to remove.
void RestartWindows();
