// The file environment a script context works in: where a script's file names lead (an
// http, https or ftp download, a mounted archive, a search directory, or a disk file below
// the base directory), the plug-in modules it loads, its path macros and its named cursors.
//
// Names come from scripts and are outside input. A relative name opens beneath its search
// directory or the base directory, which neither ".." nor a symbolic link may leave; an
// absolute name never opens through a search directory; with absolute paths not allowed it
// is cut to its file name, and with them allowed a drive-letter name is refused. Plug-ins
// load only from the plug-in folders, never from one inside the base directory, where
// scripts write.
#pragma once

#include "codec/HKOMAArchive.h"
#include "host/modules.h"
#include "host/user.h"
#include "runtime/EInternetSession.h"
#include "runtime/EObjArray.h"
#include "runtime/EStrTag.h"
#include "runtime/EString.h"
#include "runtime/ERawFile.h"
#include "runtime/QORCriticalSection.h"
#include "script/runtime/object/ZUNPluginInterface.h"
#include "script/runtime/object/ZUNStrTagArray.h"

#include <cstdint>

class ZUNContext;

// The request header of every http and https download.
constexpr const char* ZUN_SCRIPT_USER_AGENT_HEADER = "User-Agent: MurlaneScript";
// How long an ftp download waits for each reply.
constexpr unsigned ZUN_FTP_REPLY_TIMEOUT_MS = 10000;

class ZUNEnvironment : public QORObject {
public:
    // A mounted archive, or a plain search directory. It answers the archive's class name.
    class EArchive : public HKOMAArchive {
    public:
        ~EArchive() override;
        // Opens the file and the archive over it: 0, or 1 with both closed.
        QORRESULT OpenArchive();
        bool IsFileOpen() const { return file.GetFileHandle() != INVALID_HANDLE_VALUE; }

        bool isArchive = true;
        ERawFile file;
        // The archive file's full path, or the directory.
        EString path;
        // Handed to the archive for every entry it opens.
        EString key;
    };

    class EModule : public QORObject {
    public:
        bool initialized = false;
        // The shared object's real path.
        EString path;
        HMODULE module = nullptr;
        ZUNPluginEntry* pluginInterface = nullptr;
    };

    ZUNEnvironment() = default;
    // Modules stay loaded: objects and tables a plug-in made may still point into them.
    ~ZUNEnvironment() override;
    ZUNEnvironment(const ZUNEnvironment&) = delete;
    ZUNEnvironment& operator=(const ZUNEnvironment&) = delete;

    QOR_DECLARE_CLASS(ZUNEnvironment, QORObject)

    // Mounts the archive file the name leads to (macros expanded) with its key: 0, also when
    // it is mounted already (the same real path). The name is found as OpenFile finds a
    // file: beneath a search directory or the base directory, or where an allowed
    // absolute path leads. 1 when no such file exists (nothing is listed), or when it
    // cannot be opened as an archive, in which case it stays listed and is tried again by
    // every OpenFile.
    int AddArchive(const char16_t* name, const char* key);
    // Loads the plug-in of that name (macros expanded; ".dll" looked for as ".so") from a
    // plug-in folder and initialises it with the context's host table (the environment's
    // context when null): 0, also when it is loaded already (the same real path) or has no
    // entry point; 1 when no plug-in folder holds it or it cannot be loaded.
    int AddModule(const char16_t* name, ZUNContext* context);
    // The context's start and end for the plug-ins: every loaded module not yet initialised
    // gets the context's host table, and every initialised one its end, which clears the
    // mark.
    void InitializeModules(ZUNContext* context);
    void FinalizeModules(ZUNContext* context);
    // The name with every known "$(" macro ")" replaced by its value; unknown ones stay.
    EWideString GetFullPath(const char16_t* name) const;
    HCURSOR FindCursor(const char16_t* name) const;
    // A new file object the caller owns, or null. The write flag keeps a name from being
    // taken for a URL; the create flag makes the missing directories of a disk path first.
    QORFileObject* OpenFile(const char* name, int mode);
    // Makes the missing directories of the path; the part after its last separator is a
    // file name and never made. Failures are not reported.
    static void CreateDirectories(const char* path);
    // Makes the internet session when there is none.
    void GetInternetSession();

    // What the environment's creator sets.
    void SetContext(ZUNContext* defaultContext) { context = defaultContext; }
    // 0, or 1 when memory runs out.
    int SetPathMacro(const char16_t* name, const char16_t* value);
    void SetBaseDirectory(const char* directory) { baseDirectory = directory ? directory : ""; }
    void SetAllowAbsolutePaths(bool allow) { allowAbsolutePaths = allow; }
    // 0, or 1 when memory runs out.
    int AddCursor(const char16_t* name, HCURSOR cursor);
    // Searched after the archives mounted before it, relative names only: 0, or 1.
    int AddSearchDirectory(const char* directory);
    // 0; 1 when the folder does not exist or lies inside the base directory.
    int AddPluginFolder(const char* folder);

    ZUNContext* context = nullptr;
    // {name, value} sorted by name.
    EObjArray<EStrTag> pathMacros;
    EString baseDirectory;
    bool allowAbsolutePaths = false;
    // The switch scripts set and read through SetSystemPerformance and GetSystemPerformance
    // (item 2); nothing else reads it.
    std::uint8_t performanceSwitch = 0;
    EPtrArray cursorHandles;
    ZUNStrTagObjectArray cursorNames;
    EObjArray<EArchive> archives;
    EObjArray<EModule> modules;
    EInternetSession* internetSession = nullptr;
    // Real paths.
    EObjArray<EString> pluginFolders;

private:
    QORFileObject* OpenUrl(const char* name);
    QORFileObject* OpenInArchives(const char* name, int mode);
    QORFileObject* OpenInBaseDirectory(const char* name, int mode);
    // The real path of the plug-in file a name leads to, empty when no folder holds it.
    EString FindPluginFile(const char* name) const;
    bool InsideBaseDirectory(const char* realPath) const;
    void InitializeModule(EModule* module, ZUNContext* context);
    void GetInternetSessionLocked();

    // Archives, modules and the internet session, for contexts on several threads.
    QORCriticalSection lock_;
};
