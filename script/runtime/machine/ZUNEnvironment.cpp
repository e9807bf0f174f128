/*
 * Turns the names scripts use into open files, cursors and loaded plug-ins. OpenFile sends reads
 * of web and FTP addresses to OpenUrl, looks up other names in the mounted archives and search
 * directories in the order they were added, and falls back to the base directory. AddArchive and
 * AddModule first expand macros through GetFullPath and then settle on a real path, so macros must
 * be set beforehand, and plug-in folders must be added before a module can be found in them. The
 * archive, plug-in folder and module lists and the internet session are guarded by lock_; macros
 * and cursors are used without it.
 */
#include "script/runtime/machine/ZUNEnvironment.h"

#include "host/files.h"
#include "runtime/ESyncFtpFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNObjectInterface.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Cache files of downloads go to this folder below the base directory.
constexpr const char* kCacheFolder = "temp";
constexpr unsigned kCacheSize = 0x100000;
constexpr unsigned kUrlFlags = INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_TRANSFER_BINARY;
constexpr unsigned kNoHeaderLength = ~0u;
constexpr int kArchiveFileMode = QOR_FILE_READ | QOR_FILE_SHARE_READ;

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Absolute as a Windows name is: from a root, or naming a drive.
bool IsAbsoluteName(const char* name) {
    return IsSeparator(name[0]) || std::strchr(name, ':');
}

bool NamesDrive(const char* name) {
    return std::strchr(name, ':') != nullptr;
}

// A name ending in a separator yields an empty string, so callers test the first character before
// opening: "C:\save\a.dat" gives "a.dat", "save/" gives "".
const char* FileNamePart(const char* name) {
    const char* part = name;
    for (const char* c = name; *c; ++c)
        if (IsSeparator(*c))
            part = c + 1;
    return part;
}

std::string PosixPath(const char* path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// The real path, or the absolute lexical one for a name that does not exist.
std::string RealPath(const char* path) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(PosixPath(path), error);
    // An empty string stands for failure; AddPluginFolder and AddArchive refuse the name when they
    // get one.
    return error ? std::string() : real.string();
}

// Compares text only, so both paths must already be resolved and use '/'. A folder counts as
// inside itself.
bool IsInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder))
        return false;
    // The match must end at a path boundary: "/opt/plugins" starts with "/opt/plug" but is not
    // inside it, since the next character is 'i' and not '/'. The folder.back() test covers the
    // root "/", which already ends in its separator.
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// Any part ".." climbs.
bool Climbs(const std::string& name) {
    // Splits at '/' only, so backslashes must have been turned by PosixPath first. Whole parts are
    // compared: "a/../b" climbs, "a..b" does not.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('/', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// Serves as the key reader for the search in pathMacros and for checking its result; a tag without
// a buffer reads as an empty name.
std::u16string_view MacroName(const void* element) {
    const auto* tag = static_cast<const EStrTag*>(element);
    return tag->GetBuffer() ? std::u16string_view(tag->GetBuffer(), tag->GetLength())
                            : std::u16string_view();
}

// The ERawFile opened beneath the directory, or null.
QORFileObject* OpenBeneath(const char* directory, const char* name, int mode, bool create) {
    auto* file = new ERawFile;
    if (file && file->OpenBeneath(directory, name, mode, create) == QOR_SUCCESS)
        return file;
    delete file;
    return nullptr;
}

} // namespace

// The archive reads through file, so it is closed before the file beneath it.
ZUNEnvironment::EArchive::~EArchive() {
    if (IsFileOpen()) {
        HKOMAArchive::Close();
        file.Close();
    }
}

QORRESULT ZUNEnvironment::EArchive::OpenArchive() {
    if (file.Open(path.GetBuffer(), kArchiveFileMode) != QOR_SUCCESS)
        return QOR_FAILURE;
    if (HKOMAArchive::Open(&file, nullptr) == QOR_SUCCESS)
        return QOR_SUCCESS;
    // Both layers are closed again after a failed open, so that OpenInArchives can try the same
    // entry afresh later.
    HKOMAArchive::Close();
    file.Close();
    return QOR_FAILURE;
}

ZUNEnvironment::~ZUNEnvironment() {
    delete internetSession;
}

// Replaces each known $(NAME) by its value. With DIR set to "data", "$(DIR)/a.txt" becomes
// "data/a.txt". An unknown macro stays in the text as written, and a value is not searched for
// further macros. A null name gives an empty path.
EWideString ZUNEnvironment::GetFullPath(const char16_t* name) const {
    const std::u16string_view text = name ? std::u16string_view(name) : std::u16string_view();
    std::u16string result;
    std::size_t copied = 0;
    for (std::size_t at = text.find(u"$("); at != std::u16string_view::npos;
         at = text.find(u"$(", at + 2)) {
        const std::size_t close = text.find(u')', at + 2);
        // Without a closing parenthesis the rest of the text is taken as the macro's name.
        const std::size_t end = close == std::u16string_view::npos ? text.size() : close;
        const std::u16string_view macro = text.substr(at + 2, end - at - 2);
        const int found = pathMacros.SearchSortedName(macro, &MacroName);
        const EStrTag* tag = pathMacros.GetAt(unsigned(found));
        // The search gives the position where the name belongs even when it is absent, so the tag
        // there must be compared. Skipping leaves copied unchanged, and the unknown macro is later
        // copied along with the text around it.
        if (!tag || MacroName(tag) != macro)
            continue;
        const auto* value = static_cast<const EWideString*>(tag->GetTagObject());
        result.append(text.substr(copied, at - copied));
        if (value && value->GetBuffer())
            result.append(value->GetBuffer(), value->GetLength());
        copied = close == std::u16string_view::npos ? text.size() : close + 1;
        // The loop's step adds 2, so the next search begins exactly at copied. For "$(DIR)/a.txt"
        // copied is 6, at becomes 4 and the search resumes at 6.
        at = copied - 2;
    }
    result.append(text.substr(copied));
    EWideString answer;
    answer = result.c_str();
    return answer;
}

int ZUNEnvironment::SetPathMacro(const char16_t* name, const char16_t* value) {
    EWideString key;
    key = name;
    auto* text = new EWideString;
    if (!text)
        return 1;
    *text = value;
    // The position serves twice: it is where an existing macro of that name sits, or else where
    // the new one must go to keep the list sorted, which the search in GetFullPath depends on.
    const int at = pathMacros.SearchSortedName(key);
    EStrTag* tag = pathMacros.GetAt(unsigned(at));
    const std::u16string_view keyName(key.GetBuffer() ? key.GetBuffer() : u"", key.GetLength());
    if (tag && MacroName(tag) == keyName) {
        tag->SetTagObject(text);
        return 0;
    }
    auto* added = new EStrTag(key, text);
    if (!added) {
        delete text;
        return 1;
    }
    if (pathMacros.InsertAt(unsigned(at), added) != 0) {
        delete added;
        return 1;
    }
    return 0;
}

// The two lists run in parallel: the position of the name in cursorNames is the index of its
// handle in cursorHandles.
int ZUNEnvironment::AddCursor(const char16_t* name, HCURSOR cursor) {
    const int position = cursorNames.AddTagCopy(name);
    if (position < 0)
        return 1;
    if (cursorHandles.SetAt(unsigned(position), cursor) != 0)
        return 1;
    return 0;
}

HCURSOR ZUNEnvironment::FindCursor(const char16_t* name) const {
    const int position = cursorNames.Find(name);
    // A name may have no handle stored at its position, so the index is checked against the second
    // list as well.
    if (position < 0 || unsigned(position) >= cursorHandles.GetCount())
        return nullptr;
    return static_cast<HCURSOR>(cursorHandles.GetAt(unsigned(position)));
}

// Directories share one list with archives, told apart by isArchive, so the order of the calls
// that add them decides which one answers for a name first. The directory is not checked for
// existence here.
int ZUNEnvironment::AddSearchDirectory(const char* directory) {
    if (!directory)
        return 1;
    auto* entry = new EArchive;
    if (!entry)
        return 1;
    entry->isArchive = false;
    entry->path = directory;
    QORScopedLock guard(lock_);
    if (archives.Add(entry) < 0) {
        delete entry;
        return 1;
    }
    return 0;
}

// True when either path contains the other. With the base "/game", both "/game/plug" and "/" count
// as inside, while "/opt/plug" does not; a plug-in folder must therefore be wholly apart from the
// base directory.
bool ZUNEnvironment::InsideBaseDirectory(const char* realPath) const {
    const std::string base = RealPath(baseDirectory.GetLength() ? baseDirectory.GetBuffer() : ".");
    return IsInside(realPath, base) || IsInside(base, realPath);
}

int ZUNEnvironment::AddPluginFolder(const char* folder) {
    std::error_code error;
    if (!folder || !std::filesystem::is_directory(PosixPath(folder), error))
        return 1;
    const std::string real = RealPath(folder);
    if (real.empty() || InsideBaseDirectory(real.c_str()))
        return 1;
    auto* entry = new EString;
    if (!entry)
        return 1;
    *entry = real.c_str();
    // What is stored is the resolved path, because FindPluginFile compares resolved file names
    // against it as text.
    QORScopedLock guard(lock_);
    if (pluginFolders.Add(entry) < 0) {
        delete entry;
        return 1;
    }
    return 0;
}

int ZUNEnvironment::AddArchive(const char16_t* name, const char* key) {
    const EString wanted(GetFullPath(name).GetBuffer());
    const char* text = wanted.GetBuffer() ? wanted.GetBuffer() : "";
    // The name leads where a script's file names do: beneath a search directory or the
    // base directory, which neither ".." nor a symbolic link may leave; an absolute name
    // only where absolute paths are allowed, else cut to its file name.
    std::string real;
    // A name with a drive leaves real empty even where absolute paths are allowed, and so is
    // refused below.
    if (IsAbsoluteName(text) && allowAbsolutePaths) {
        if (!NamesDrive(text))
            real = RealPath(text);
    } else if (const char* relative = IsAbsoluteName(text) ? FileNamePart(text) : text; *relative) {
        ERawFile probe;
        QORScopedLock guard(lock_);
        // Opening the file is the test; the first directory that has it wins, and the base
        // directory is tried only when none does. The path is then read back from the opened file.
        for (unsigned i = 0; i < archives.GetCount() && real.empty(); ++i) {
            const EArchive* entry = archives.GetAt(i);
            if (!entry->isArchive && probe.OpenBeneath(entry->path.GetBuffer(), relative,
                                                       kArchiveFileMode, false) == QOR_SUCCESS)
                real = RealPath(probe.GetFilePath());
        }
        const char* base = baseDirectory.GetLength() ? baseDirectory.GetBuffer() : ".";
        if (real.empty() &&
            probe.OpenBeneath(base, relative, kArchiveFileMode, false) == QOR_SUCCESS)
            real = RealPath(probe.GetFilePath());
    }
    if (real.empty())
        return 1;
    auto* entry = new EArchive;
    if (!entry)
        return 1;
    entry->path = real.c_str();
    entry->key = key ? key : "";
    QORScopedLock guard(lock_);
    // Resolved paths are compared, so the same archive reached by another spelling or a link is
    // not mounted twice. The call then succeeds and the new key is dropped with the entry; the
    // mounted one keeps its own.
    for (unsigned i = 0; i < archives.GetCount(); ++i) {
        EArchive* mounted = archives.GetAt(i);
        if (mounted->isArchive && RealPath(mounted->path.GetBuffer()) == real) {
            delete entry;
            return 0;
        }
    }
    if (archives.Add(entry) < 0) {
        delete entry;
        return 1;
    }
    // A failure is reported, but the entry stays in the list and OpenInArchives tries to open it
    // again.
    return entry->OpenArchive() == QOR_SUCCESS ? 0 : 1;
}

// Takes no lock of its own; AddModule calls it with lock_ held. The first plug-in folder holding
// the file wins, and an empty result means not found.
EString ZUNEnvironment::FindPluginFile(const char* name) const {
    std::string wanted = PosixPath(name);
    // Scripts may keep naming Windows libraries: "effects/blur.dll" is looked up as
    // "effects/blur.so". Only the lower-case ending is replaced.
    if (wanted.size() > 4 && wanted.compare(wanted.size() - 4, 4, ".dll") == 0)
        wanted.replace(wanted.size() - 4, 4, ".so");
    EString found;
    if (wanted.empty() || Climbs(wanted))
        return found;
    for (unsigned i = 0; i < pluginFolders.GetCount(); ++i) {
        const std::string folder = pluginFolders.GetAt(i)->GetBuffer();
        // Tested again on each lookup, since the answer depends on the base directory as it is now
        // and not as it was when the folder was added.
        if (InsideBaseDirectory(folder.c_str()))
            continue;
        const std::string candidate = wanted[0] == '/' ? wanted : folder + "/" + wanted;
        std::error_code error;
        // canonical follows links and fails for a missing file, so the test below judges where the
        // file really lies. This also holds for an absolute name, which is accepted only when it
        // leads into the folder.
        const std::filesystem::path real = std::filesystem::canonical(candidate, error);
        if (!error && IsInside(real.string(), folder) &&
            std::filesystem::is_regular_file(real, error)) {
            found = real.string().c_str();
            return found;
        }
    }
    return found;
}

void ZUNEnvironment::InitializeModule(EModule* module, ZUNContext* caller) {
    // Without a caller the environment's own context supplies the host table. If neither gives
    // one, the module stays uninitialised and a later InitializeModules picks it up.
    ZUNContext* target = caller ? caller : context;
    ZUNPluginHostBlock* block = target ? target->GetPluginHostTable() : nullptr;
    if (!module->pluginInterface || !module->pluginInterface->Initialize || !block)
        return;
    try {
        module->pluginInterface->Initialize(&block->table);
    } catch (...) {
        // A plug-in's exception ends at the boundary; the module stays uninitialised.
        return;
    }
    module->initialized = true;
}

void ZUNEnvironment::InitializeModules(ZUNContext* caller) {
    QORScopedLock guard(lock_);
    for (unsigned i = 0; i < modules.GetCount(); ++i) {
        EModule* module = modules.GetAt(i);
        if (module->pluginInterface && !module->initialized)
            InitializeModule(module, caller);
    }
}

void ZUNEnvironment::FinalizeModules(ZUNContext* caller) {
    QORScopedLock guard(lock_);
    ZUNPluginHostBlock* block = caller ? caller->GetPluginHostTable() : nullptr;
    for (unsigned i = 0; i < modules.GetCount(); ++i) {
        EModule* module = modules.GetAt(i);
        if (!module->pluginInterface || !module->initialized)
            continue;
        // Cleared before the call, so a Finalize that throws is not run again, and
        // InitializeModules can start the module anew. The library itself stays loaded.
        module->initialized = false;
        if (!module->pluginInterface->Finalize)
            continue;
        try {
            module->pluginInterface->Finalize(block ? &block->table : nullptr);
        } catch (...) {
            // A plug-in's exception ends at the boundary.
        }
    }
}

int ZUNEnvironment::AddModule(const char16_t* name, ZUNContext* caller) {
    const EString wanted(GetFullPath(name).GetBuffer());
    QORScopedLock guard(lock_);
    const EString path = FindPluginFile(wanted.GetBuffer() ? wanted.GetBuffer() : "");
    if (!path.GetLength())
        return 1;
    // A file already loaded counts as success and is not initialised again here.
    for (unsigned i = 0; i < modules.GetCount(); ++i)
        if (StringCompare(modules.GetAt(i)->path.GetBuffer(), path.GetBuffer()) == 0)
            return 0;
    HMODULE handle = LoadLibraryA(path.GetBuffer());
    if (!handle)
        return 1;
    auto* module = new EModule;
    // The module is listed before its entry point runs; if listing fails, the library is released,
    // as nothing would refer to it.
    if (!module || modules.Add(module) < 0) {
        delete module;
        FreeLibrary(handle);
        return 1;
    }
    module->path = path;
    module->module = handle;
    auto entry =
        reinterpret_cast<ZUNPluginEntryPoint>(GetProcAddress(handle, ZUN_PLUGIN_ENTRYPOINT_NAME));
    // A library without the entry point, or whose entry point throws, stays listed, and the call
    // still succeeds.
    if (!entry)
        return 0;
    try {
        module->pluginInterface = entry();
    } catch (...) {
        return 0;
    }
    InitializeModule(module, caller);
    return 0;
}

// Creates every folder that is followed by a separator, so the last part is taken for a file name
// unless the path ends in one. For "C:\a\b\f.txt" the scan starts at index 3 and creates "C:\a"
// and then "C:\a\b". Failures are not reported; they show when the file is opened.
void ZUNEnvironment::CreateDirectories(const char* path) {
    if (!path)
        return;
    const char* colon = std::strchr(path, ':');
    const std::size_t length = std::strlen(path);
    std::size_t start = colon ? std::size_t(colon - path) + 2 : 2;
    std::string prefix;
    for (std::size_t at = start; at < length; ++at) {
        if (!IsSeparator(path[at]))
            continue;
        prefix.assign(path, at);
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(prefix.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            CreateDirectoryA(prefix.c_str(), nullptr);
        else
            FindClose(search);
    }
}

void ZUNEnvironment::GetInternetSession() {
    QORScopedLock guard(lock_);
    GetInternetSessionLocked();
}

// Expects lock_ to be held, so that two threads cannot each create a session. OpenUrl calls it
// inside its own locked block.
void ZUNEnvironment::GetInternetSessionLocked() {
    if (internetSession)
        return;
    auto* session = new EInternetSession;
    if (!session)
        return;
    // Failing to open leaves a session without a handle, whose downloads fail; the Part's
    // session is kept all the same, so that it is not opened again for every name.
    session->Open(nullptr, 0, nullptr, nullptr, 0);
    EString cache = baseDirectory;
    if (cache.GetLength() && !IsSeparator(cache.GetBuffer()[cache.GetLength() - 1]))
        cache += "/";
    cache += kCacheFolder;
    // The trailing separator makes CreateDirectories create the cache folder itself and not just
    // its parents.
    cache += "/";
    CreateDirectories(cache.GetBuffer());
    session->SetCacheDirectory(cache.GetBuffer(), kCacheSize);
    // Set last, once the cache directory is in place, and kept until the destructor.
    internetSession = session;
}

QORFileObject* ZUNEnvironment::OpenUrl(const char* name) {
    EInternetSession* session;
    {
        // The lock covers only getting the session, so a slow download does not hold up other
        // users of the environment.
        QORScopedLock guard(lock_);
        GetInternetSessionLocked();
        session = internetSession;
    }
    if (StartsWith(name, "ftp://")) {
        // The data connection is filled on the socket window's thread, into a cache file.
        if (ESocket::InitSocket() != QOR_SUCCESS)
            return nullptr;
        auto* file = new ESyncFtpFile;
        if (file &&
            file->Open(name, nullptr, nullptr, ZUN_FTP_REPLY_TIMEOUT_MS, session) == QOR_SUCCESS)
            return file;
        delete file;
        return nullptr;
    }
    auto* file = new EInternetHttpFile;
    if (file && file->Open(session, name, nullptr, ZUN_SCRIPT_USER_AGENT_HEADER, kNoHeaderLength,
                           kUrlFlags) == QOR_SUCCESS)
        return file;
    delete file;
    return nullptr;
}

QORFileObject* ZUNEnvironment::OpenInArchives(const char* name, int mode) {
    QORScopedLock guard(lock_);
    for (unsigned i = 0; i < archives.GetCount(); ++i) {
        EArchive* entry = archives.GetAt(i);
        if (!entry->isArchive) {
            // Absolute names are left to OpenInBaseDirectory, which knows whether they are
            // allowed.
            if (!*name || IsAbsoluteName(name))
                continue;
            if (QORFileObject* file = OpenBeneath(entry->path.GetBuffer(), name, mode, false))
                return file;
            continue;
        }
        // An archive that is not open is opened on first need; one that fails is passed over and
        // tried again on the next lookup.
        if (!entry->IsFileOpen() && entry->OpenArchive() != QOR_SUCCESS)
            continue;
        if (entry->OpenFile(name, entry->key.GetBuffer(), 0) != QOR_SUCCESS)
            continue;
        QORFileObject* file = entry->Duplicate();
        // Done whether or not Duplicate gave a file, so the shared archive is left ready for the
        // next name.
        entry->AscendFile();
        if (file) {
            file->SetRelatedFile(entry);
            return file;
        }
    }
    return nullptr;
}

// A disallowed absolute name is cut to its file name and opened beneath the base directory:
// "C:\save\a.dat" becomes "a.dat".
QORFileObject* ZUNEnvironment::OpenInBaseDirectory(const char* name, int mode) {
    const bool create = mode & QOR_FILE_CREATE;
    if (IsAbsoluteName(name) && !allowAbsolutePaths)
        name = FileNamePart(name);
    else if (IsAbsoluteName(name)) {
        // A drive means nothing here; a name from the root is opened where it leads.
        if (NamesDrive(name))
            return nullptr;
        // Missing folders are made first, since opening with the create flag makes only the file.
        if (create)
            CreateDirectories(name);
        auto* file = new ERawFile;
        if (file && file->Open(PosixPath(name).c_str(), mode) == QOR_SUCCESS)
            return file;
        delete file;
        return nullptr;
    }
    const char* base = baseDirectory.GetLength() ? baseDirectory.GetBuffer() : ".";
    return *name ? OpenBeneath(base, name, mode, create) : nullptr;
}

QORFileObject* ZUNEnvironment::OpenFile(const char* name, int mode) {
    if (!name)
        return nullptr;
    // With the write flag an address is treated as an ordinary name. Its colon makes it absolute,
    // so search directories skip it.
    if (!(mode & QOR_FILE_WRITE) &&
        (StartsWith(name, "http://") || StartsWith(name, "https://") || StartsWith(name, "ftp://")))
        return OpenUrl(name);
    if (QORFileObject* file = OpenInArchives(name, mode))
        return file;
    return OpenInBaseDirectory(name, mode);
}
