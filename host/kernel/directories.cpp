// Directory entries by plain name, and directory creation.
#include "host/files.h"

#include "Errors.h"
#include "KernelObject.h"
#include "Paths.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

// What a find handle stands for: the entries not yet answered (none for a plain name, whose
// one entry is answered at once).
class FindSearch final : public KernelObject {
public:
    FindSearch() = default;
    explicit FindSearch(std::vector<WIN32_FIND_DATAA> entries) : entries_(std::move(entries)) {}

    // The lock covers both the test and the step of next_, so threads sharing one handle get
    // different entries. Once the list is used up, data is left as it was and later calls answer
    // false again.
    bool Next(WIN32_FIND_DATAA* data) {
        std::lock_guard<std::mutex> guard(lock_);
        if (next_ >= entries_.size())
            return false;
        *data = entries_[next_++];
        return true;
    }

private:
    std::mutex lock_;
    std::vector<WIN32_FIND_DATAA> entries_;
    std::size_t next_ = 0;
};

// Time 0 of 1970 gives 11644473600 * 10000000 = 116444736000000000 ticks of 100 ns since 1601,
// stored as high 0x019DB1DE and low 0xD53E8000. Seconds before 1970 are negative, but the unsigned
// sum wraps back to the right count for dates from 1601 on.
FILETIME FileTimeOf(const struct timespec& time) {
    constexpr unsigned long long kEpochDifference = 11644473600ULL;
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.tv_sec) + kEpochDifference) * 10000000ULL +
        static_cast<unsigned long long>(time.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void Describe(const std::string& name, const struct stat& status, WIN32_FIND_DATAA* data) {
    *data = WIN32_FIND_DATAA{};
    data->dwFileAttributes =
        S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    data->ftCreationTime = FileTimeOf(status.st_ctim);
    data->ftLastAccessTime = FileTimeOf(status.st_atim);
    data->ftLastWriteTime = FileTimeOf(status.st_mtim);
    const auto size = static_cast<unsigned long long>(status.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    // Trailing slashes go first, or the part after the last slash would be empty: "logs/old/"
    // becomes "logs/old" and then "old".
    std::string part = name;
    while (part.size() > 1 && part.back() == '/')
        part.pop_back();
    const std::size_t slash = part.rfind('/');
    part = slash == std::string::npos ? part : part.substr(slash + 1);
    // strncpy adds no terminator when it fills its count, but the record was zeroed above and its
    // last byte is left alone, so even a name cut to MAX_PATH - 1 bytes is terminated.
    std::strncpy(data->cFileName, part.c_str(), MAX_PATH - 1);
}

// '*' any run, '?' one character, ASCII letters in either case.
bool Matches(const char* pattern, const char* name) {
    if (!*pattern)
        return !*name;
    // A star either stands for nothing, and the rest of the pattern is tried here, or takes one
    // character of the name and is tried again. With "*.txt" and "A.TXT" the star first fails as
    // empty, takes "A", and then ".txt" meets ".TXT".
    if (*pattern == '*')
        return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
    if (!*name)
        return false;
    if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                               std::tolower(static_cast<unsigned char>(*name)))
        return false;
    return Matches(pattern + 1, name + 1);
}

// Splits a path at its last separator: the folder part ("." for none) and the last part.
void SplitLast(const std::string& path, std::string* folder, std::string* last) {
    // "a/b" gives "a" and "b", "/x" gives "/" and "x", and "a/" gives "a" and an empty last part.
    // The folder is never empty, which lets OpenFolder look at folder[0].
    const std::size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *last = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder `folder` as a descriptor: beneath `directory` when one is given, else as it
// stands. -1 with the last error set.
int OpenFolder(LPCSTR directory, const std::string& folder) {
    int fd = -1;
    if (directory) {
        // An absolute folder would not start from the given directory, so it is refused before
        // anything is opened.
        if (folder[0] == '/') {
            SetLastError(ERROR_ACCESS_DENIED);
            return -1;
        }
        const std::string rootPath = *directory ? PosixPath(directory) : ".";
        const int root = open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
            SetLastError(ErrorFromErrno(errno));
            return -1;
        }
        fd = OpenBeneath(root, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        // close may change errno, and the test below needs the value left by OpenBeneath.
        const int openError = errno;
        close(root);
        errno = openError;
    } else {
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // EXDEV is how the kernel reports a path that would leave the root, so it reads as a refusal
    // and not as a missing folder.
    if (fd < 0)
        SetLastError(errno == EXDEV ? ERROR_ACCESS_DENIED
                     : errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                           : ErrorFromErrno(errno));
    return fd;
}

// The folder of `path` and its last part, which must be a plain name.
int OpenParent(LPCSTR directory, LPCSTR path, std::string* leaf) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    std::string folder;
    SplitLast(PosixPath(path), &folder, leaf);
    // A path ending in a slash leaves the last part empty. "." and ".." stand for folders already
    // reached, so renaming or removing them is refused before a descriptor is opened.
    if (leaf->empty() || *leaf == "." || *leaf == "..") {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // The caller owns the descriptor and must close it. Its own call then works on a single name
    // inside that folder.
    return OpenFolder(directory, folder);
}

} // namespace

} // namespace host

using namespace host;

// Reads the whole folder up front and keeps the matches in a FindSearch, so files made or removed
// later do not alter what FindNextFileA answers. Wildcards count only in the last part of the
// pattern; the folder part is taken literally.
HANDLE HostFindFirstFileBeneathA(LPCSTR directory, LPCSTR pattern, WIN32_FIND_DATAA* data) {
    if (!pattern || !*pattern || !data) {
        SetLastError(!data ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string folder, last;
    SplitLast(PosixPath(pattern), &folder, &last);
    // On Windows "*.*" matches names without a dot too; Matches would insist on one, so the
    // pattern becomes a plain star.
    if (last == "*.*")
        last = "*";
    const int fd = OpenFolder(directory, folder);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    // On success the listing owns the descriptor and closedir closes it, so fd must not be closed
    // again.
    DIR* listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<WIN32_FIND_DATAA> entries;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        // A name of MAX_PATH bytes or more would be cut by Describe and no longer name the file,
        // so it is left out.
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..") ||
            std::strlen(name) >= MAX_PATH || !Matches(last.c_str(), name))
            continue;
        struct stat status;
        if (fstatat(dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        WIN32_FIND_DATAA found;
        Describe(name, status, &found);
        entries.push_back(found);
    }
    closedir(listing);
    if (entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = entries.front();
    entries.erase(entries.begin());
    SetLastError(ERROR_SUCCESS);
    return RegisterObject(new FindSearch(std::move(entries)));
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
    KernelObject* object = AcquireObjectAs<FindSearch>(find);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const bool found = data && static_cast<FindSearch*>(object)->Next(data);
    object->Release();
    SetLastError(found ? ERROR_SUCCESS : ERROR_NO_MORE_FILES);
    return found ? TRUE : FALSE;
}

// Opens both parent folders first and renames between the two descriptors, so just two plain names
// are left for the rename itself. A failure to open the second folder must close the first.
BOOL HostMoveFileBeneathA(LPCSTR fromDirectory, LPCSTR from, LPCSTR toDirectory, LPCSTR to) {
    std::string fromLeaf, toLeaf;
    const int fromFolder = OpenParent(fromDirectory, from, &fromLeaf);
    if (fromFolder < 0)
        return FALSE;
    const int toFolder = OpenParent(toDirectory, to, &toLeaf);
    if (toFolder < 0) {
        close(fromFolder);
        return FALSE;
    }
    // The new name must be free, as MoveFileA requires.
    const int moved = renameat2(fromFolder, fromLeaf.c_str(), toFolder, toLeaf.c_str(),
                                RENAME_NOREPLACE);
    const int moveError = errno;
    close(fromFolder);
    close(toFolder);
    if (moved == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(moveError == EEXIST   ? ERROR_ALREADY_EXISTS
                 : moveError == ENOENT ? ERROR_FILE_NOT_FOUND
                                       : ErrorFromErrno(moveError));
    return FALSE;
}

BOOL HostDeleteFileBeneathA(LPCSTR directory, LPCSTR path) {
    std::string leaf;
    const int folder = OpenParent(directory, path, &leaf);
    if (folder < 0)
        return FALSE;
    // Flag 0 removes files and links but no folders; Linux answers EISDIR for those, reported
    // below as access denied. A link goes itself, not its target.
    const int removed = unlinkat(folder, leaf.c_str(), 0);
    const int removeError = errno;
    close(folder);
    if (removed == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(removeError == ENOENT ? ERROR_FILE_NOT_FOUND
                 : removeError == EISDIR ? ERROR_ACCESS_DENIED
                                         : ErrorFromErrno(removeError));
    return FALSE;
}

// Takes a plain name alone and turns wildcards away. lstat describes a link itself, and the empty
// search makes the next FindNextFileA report no more files.
HANDLE FindFirstFileA(LPCSTR name, WIN32_FIND_DATAA* data) {
    if (!name || !*name || !data || std::strpbrk(name, "*?")) {
        SetLastError(!name || !*name ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = PosixPath(name);
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Describe(path, status, data);
    SetLastError(ERROR_SUCCESS);
    return RegisterObject(new FindSearch);
}

// Looks the handle up as a FindSearch before closing it, so one that fails the lookup is reported
// and left open.
BOOL FindClose(HANDLE find) {
    KernelObject* object = AcquireObjectAs<FindSearch>(find);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Release();
    return CloseHandle(find);
}

BOOL CreateDirectoryA(LPCSTR path, void*) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (mkdir(PosixPath(path).c_str(), 0777) == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(errno == EEXIST                       ? ERROR_ALREADY_EXISTS
                 : errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : ErrorFromErrno(errno));
    return FALSE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    const std::string path = directory && *directory ? PosixPath(directory) : std::string(".");
    struct statvfs space;
    if (statvfs(path.c_str(), &space) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(errno));
        return FALSE;
    }
    // statvfs counts blocks in units of f_frsize; f_bsize stands in if that is zero. With f_frsize
    // 4096 and f_bavail 1000 the caller has 4096000 bytes free.
    const ULONGLONG unit = space.f_frsize ? space.f_frsize : space.f_bsize;
    if (freeToCaller)
        freeToCaller->QuadPart = static_cast<ULONGLONG>(space.f_bavail) * unit;
    if (total)
        total->QuadPart = static_cast<ULONGLONG>(space.f_blocks) * unit;
    if (totalFree)
        totalFree->QuadPart = static_cast<ULONGLONG>(space.f_bfree) * unit;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
