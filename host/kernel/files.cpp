// Files on POSIX descriptors behind the handle table.
#include "host/files.h"

#include "Errors.h"
#include "KernelObject.h"
#include "Paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

// One open of a file as the sharing rules see it: the access and sharing it was opened
// with. Duplicated handles share it, as they share the open on Windows. Linux has no
// mandatory sharing, so the rules hold among this process's opens only.
class ShareRecord {
public:
    using Key = std::pair<dev_t, ino_t>;

    // The record of a new open, or null when an open already there refuses it (or it
    // refuses one already there).
    static std::shared_ptr<ShareRecord> Join(Key key, DWORD access, DWORD share) {
        // Held over both the check and the insertion, or two opens that refuse each other could
        // both get in.
        std::lock_guard<std::mutex> guard(TableLock());
        auto [first, last] = Table().equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (Refuses(*it->second, access, share))
                return nullptr;
        }
        // The constructor is private, which rules out make_shared. The table keeps a bare pointer
        // and no ownership: the record lives as long as the Files sharing it.
        std::shared_ptr<ShareRecord> record(new ShareRecord(key, access, share));
        Table().emplace(key, record.get());
        return record;
    }

    ~ShareRecord() {
        std::lock_guard<std::mutex> guard(TableLock());
        auto [first, last] = Table().equal_range(key_);
        for (auto it = first; it != last; ++it) {
            if (it->second == this) {
                Table().erase(it);
                break;
            }
        }
    }

    ShareRecord(const ShareRecord&) = delete;
    ShareRecord& operator=(const ShareRecord&) = delete;

private:
    ShareRecord(Key key, DWORD access, DWORD share) : key_(key), access_(access), share_(share) {}

    // Both sides must agree: the new access must be shared by the old open, and the old access by
    // the new one. If a file is open with GENERIC_READ and FILE_SHARE_READ, a new GENERIC_WRITE
    // open fails on the second line, whatever it shares; a reader that shares reading passes all
    // four.
    static bool Refuses(const ShareRecord& old, DWORD access, DWORD share) {
        return ((access & GENERIC_READ) && !(old.share_ & FILE_SHARE_READ)) ||
               ((access & GENERIC_WRITE) && !(old.share_ & FILE_SHARE_WRITE)) ||
               ((old.access_ & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
               ((old.access_ & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
    }

    // Guards Table(), which must not be touched without it. Both are function statics, so they are
    // built on first use.
    static std::mutex& TableLock() {
        static std::mutex lock;
        return lock;
    }
    static std::multimap<Key, ShareRecord*>& Table() {
        static std::multimap<Key, ShareRecord*> table;
        return table;
    }

    Key key_;
    DWORD access_;
    DWORD share_;
};

// Owns its descriptor. access_ is what the handle was granted, checked before data is read,
// written or cut off; share_ is null for the standard streams.
class File final : public KernelObject {
public:
    File(int fd, DWORD access, std::shared_ptr<ShareRecord> share)
        : fd_(fd), access_(access), share_(std::move(share)) {}
    // The body runs before the members go, so the descriptor is closed before the share record can
    // leave the table.
    ~File() override { close(fd_); }
    int Descriptor() const { return fd_; }
    bool CanRead() const { return access_ & GENERIC_READ; }
    bool CanWrite() const { return access_ & GENERIC_WRITE; }
    DWORD Access() const { return access_; }
    const std::shared_ptr<ShareRecord>& Share() const { return share_; }

private:
    int fd_;
    DWORD access_;
    std::shared_ptr<ShareRecord> share_;
};

// Holds the file behind a handle for one call.
class FileRef {
public:
    // A failed lookup sets the last error here, so callers test the reference and simply return
    // FALSE. operator-> must not be used before that test.
    explicit FileRef(HANDLE handle) : file_(AcquireObjectAs<File>(handle)) {
        if (!file_)
            SetLastError(ERROR_INVALID_HANDLE);
    }
    ~FileRef() {
        if (file_)
            file_->Release();
    }
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
    File* operator->() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

private:
    File* file_;
};

// Must be called while errno still holds the failure, before any close. It returns FALSE so that
// callers can set the error and return in one step.
BOOL FailWithErrno() {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
}

// Seconds and nanoseconds since 1970 as 100-ns intervals since 1601.
constexpr long long kEpochDifference = 11644473600LL;

// One second and 500 ns after the start of 1970 gives 11644473601 * 10000000 + 5 =
// 116444736010000005 ticks.
FILETIME ToFileTime(const struct timespec& time) {
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.tv_sec + kEpochDifference)) * 10000000ULL +
        static_cast<unsigned long long>(time.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

unsigned long long Ticks(const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FromTicks(unsigned long long ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

} // namespace

// Opens path with the kernel checking each step, links and ".." included, so that it stays beneath
// root. A path that would leave fails with EXDEV, which OpenFolder and HostCreateFileBeneathA turn
// into access denied. Returns a descriptor the caller must close, or -1 with errno set.
int OpenBeneath(int root, const std::string& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // openat2 rejects a mode without O_CREAT with EINVAL, where open would ignore it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
        // EAGAIN means the kernel could not vouch for a ".." step while something was being
        // renamed or mounted; trying again is the expected answer.
        if (fd >= 0 || errno != EAGAIN)
            return static_cast<int>(fd);
    }
}

} // namespace host

using namespace host;

namespace {

// The open flags of an access and a disposition; false for a disposition that is none.
bool OpenFlags(DWORD access, DWORD creationDisposition, int* flags) {
    *flags = O_CLOEXEC;
    const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
    *flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (creationDisposition) {
    case CREATE_NEW:
        *flags |= O_CREAT | O_EXCL;
        return true;
    case CREATE_ALWAYS:
        *flags |= O_CREAT | O_TRUNC;
        return true;
    case OPEN_EXISTING:
        return true;
    case OPEN_ALWAYS:
        *flags |= O_CREAT;
        return true;
    case TRUNCATE_EXISTING:
        *flags |= O_TRUNC;
        return write;
    default:
        return false;
    }
}

// The truncation of the open flags is left for after the sharing check, so that a refused
// open leaves the file as it was.
bool TakeTruncation(int* flags) {
    const bool truncate = *flags & O_TRUNC;
    *flags &= ~O_TRUNC;
    return truncate;
}

// The handle of an opened descriptor; a directory is refused, and so is an open that the
// sharing of another open of the same file refuses (ERROR_SHARING_VIOLATION).
HANDLE RegisterOpened(int fd, DWORD access, DWORD share, bool truncate) {
    // Takes over fd: it is closed on each failure below or ends up in a File. A negative fd means
    // the open failed, and errno must still be the open's.
    if (fd < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    struct stat status;
    // Linux opens a directory for reading without complaint, so it has to be caught here.
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    access &= GENERIC_READ | GENERIC_WRITE;
    // Device and inode identify the file itself, so opens through different paths or hard links
    // meet under one key. Bits other than read and write sharing are dropped.
    std::shared_ptr<ShareRecord> record = ShareRecord::Join(
        {status.st_dev, status.st_ino}, access, share & (FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!record) {
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        FailWithErrno();
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return RegisterObject(new File(fd, access, std::move(record)));
}

// Makes every missing directory before the last part of `path`, each beneath the root.
void CreateDirectoriesBeneath(int root, const std::string& path) {
    // For "a/b/c.txt" the prefixes are "a" and "a/b", parents first, so each new folder finds its
    // parent in place.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (prefix.empty())
            continue;
        const int existing = OpenBeneath(root, prefix, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (existing >= 0) {
            close(existing);
            continue;
        }
        const std::size_t cut = prefix.rfind('/');
        // "a/b" splits into parent "a" and name "b". Opening the parent through OpenBeneath keeps
        // mkdirat beneath the root as well.
        const std::string parentPath = cut == std::string::npos ? "." : prefix.substr(0, cut);
        const int parent = OpenBeneath(root, parentPath.empty() ? "." : parentPath,
                                       O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (parent < 0)
            return;
        // The result is not checked: another process may have made the folder first, and a real
        // failure shows when the file itself is opened.
        mkdirat(parent, prefix.substr(cut == std::string::npos ? 0 : cut + 1).c_str(), 0777);
        close(parent);
    }
}

} // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, void*, DWORD creationDisposition,
                   DWORD, HANDLE) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = 0;
    if (!OpenFlags(access, creationDisposition, &flags)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool truncate = TakeTruncation(&flags);
    return RegisterOpened(open(PosixPath(path).c_str(), flags, 0666), access, shareMode, truncate);
}

// Resolves path beneath directory, where an empty directory string means the current one. Folders
// made on the way stay even when the open itself then fails.
HANDLE HostCreateFileBeneathA(LPCSTR directory, LPCSTR path, DWORD access, DWORD shareMode,
                              DWORD creationDisposition, BOOL createDirectories) {
    int flags = 0;
    if (!directory || !path || !*path || !OpenFlags(access, creationDisposition, &flags)) {
        SetLastError(!path || !*path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string relative = PosixPath(path);
    if (relative[0] == '/') {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const std::string rootPath = *directory ? PosixPath(directory) : ".";
    const int root = open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    if (createDirectories)
        CreateDirectoriesBeneath(root, relative);
    const bool truncate = TakeTruncation(&flags);
    const int fd = OpenBeneath(root, relative, flags, 0666);
    // Leaving the root reads as a refusal, as Windows answers a path it may not follow.
    const int openError = errno;
    close(root);
    // Set last, because RegisterOpened reads errno when fd is negative and close may have changed
    // it.
    errno = openError == EXDEV ? EACCES : openError;
    return RegisterOpened(fd, access, shareMode, truncate);
}

// Reaching the end of the file is no error: asking for 10 bytes where 4 remain returns TRUE with
// bytesRead 4, and the next call TRUE with 0.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD bytesRead, void* overlapped) {
    if (bytesRead)
        *bytesRead = 0;
    FileRef file(handle);
    if (!file)
        return FALSE;
    if (overlapped || (!buffer && bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->CanRead()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // One call may be cut short by the system; keep reading until the end or the count.
    DWORD done = 0;
    while (done < bytes) {
        const ssize_t got =
            read(file->Descriptor(), static_cast<char*>(buffer) + done, bytes - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (bytesRead)
                *bytesRead = done;
            return FailWithErrno();
        }
        if (got == 0)
            break;
        done += static_cast<DWORD>(got);
    }
    if (bytesRead)
        *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD bytes, LPDWORD bytesWritten, void* overlapped) {
    if (bytesWritten)
        *bytesWritten = 0;
    FileRef file(handle);
    if (!file)
        return FALSE;
    if (overlapped || (!data && bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    while (done < bytes) {
        const ssize_t put =
            write(file->Descriptor(), static_cast<const char*>(data) + done, bytes - done);
        if (put < 0 && errno == EINTR)
            continue;
        // The assignment is meant: it yields a nonzero value, so a write that takes 0 bytes counts
        // as a full disk. Otherwise the loop could go on without progress.
        if (put < 0 || (put == 0 && (errno = ENOSPC))) {
            if (bytesWritten)
                *bytesWritten = done;
            return FailWithErrno();
        }
        done += static_cast<DWORD>(put);
    }
    if (bytesWritten)
        *bytesWritten = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method) {
    FileRef file(handle);
    if (!file)
        return FALSE;
    int whence;
    switch (method) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The position belongs to the open file, so handles made by DuplicateHandle move together.
    // Going past the end is allowed and does not change the size.
    const off_t position = lseek(file->Descriptor(), distance.QuadPart, whence);
    if (position < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
        return FALSE;
    }
    if (newPosition)
        newPosition->QuadPart = position;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
    FileRef file(handle);
    if (!file)
        return FALSE;
    struct stat status;
    if (fstat(file->Descriptor(), &status) != 0)
        return FailWithErrno();
    if (size)
        size->QuadPart = status.st_size;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
    FileRef file(handle);
    if (!file)
        return FALSE;
    if (!file->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The current position becomes the size: position 100 in a 40-byte file extends it with 60
    // zero bytes, while in a 500-byte file it drops the last 400.
    const off_t position = lseek(file->Descriptor(), 0, SEEK_CUR);
    if (position < 0 || ftruncate(file->Descriptor(), position) != 0)
        return FailWithErrno();
    return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    FileRef file(handle);
    if (!file)
        return FALSE;
    struct statx status;
    // With AT_EMPTY_PATH the empty name stands for the descriptor itself. statx is used because
    // fstat has no birth time to give.
    if (statx(file->Descriptor(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return FailWithErrno();
    auto convert = [](const struct statx_timestamp& t) {
        return ToFileTime(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
    };
    // Not every file system records a birth time; the mask tells, and the inode change time stands
    // in without it.
    if (creation)
        *creation = convert((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_ctime);
    if (lastAccess)
        *lastAccess = convert(status.stx_atime);
    if (lastWrite)
        *lastWrite = convert(status.stx_mtime);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const unsigned long long ticks = Ticks(*fileTime);
    // Whole seconds serve to look up the zone offset in force at that moment; it is then added to
    // the full tick count, so fractions survive. An offset of 3600 seconds adds 36000000000 ticks,
    // and a negative one subtracts through unsigned wrap-around.
    const time_t seconds = static_cast<time_t>(ticks / 10000000ULL) - kEpochDifference;
    struct tm local;
    if (!localtime_r(&seconds, &local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = FromTicks(ticks + static_cast<long long>(local.tm_gmtoff) * 10000000LL);
    return TRUE;
}

namespace {

// tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and months
// from 1; weekdays start at Sunday = 0 in both.
void FillSystemTime(const struct tm& calendar, WORD milliseconds, SYSTEMTIME* systemTime) {
    systemTime->wYear = static_cast<WORD>(calendar.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(calendar.tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<WORD>(calendar.tm_wday);
    systemTime->wDay = static_cast<WORD>(calendar.tm_mday);
    systemTime->wHour = static_cast<WORD>(calendar.tm_hour);
    systemTime->wMinute = static_cast<WORD>(calendar.tm_min);
    systemTime->wSecond = static_cast<WORD>(calendar.tm_sec);
    systemTime->wMilliseconds = milliseconds;
}

} // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const unsigned long long ticks = Ticks(*fileTime);
    const time_t seconds = static_cast<time_t>(ticks / 10000000ULL) - kEpochDifference;
    struct tm calendar;
    if (!gmtime_r(&seconds, &calendar)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // 10000 ticks make a millisecond: 12345678 ticks are 1234 ms, of which 234 are past the whole
    // second.
    FillSystemTime(calendar, static_cast<WORD>(ticks / 10000ULL % 1000), systemTime);
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* systemTime) {
    if (!systemTime)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm calendar {};
    localtime_r(&now.tv_sec, &calendar);
    FillSystemTime(calendar, static_cast<WORD>(now.tv_nsec / 1000000), systemTime);
}

BOOL DeleteFileA(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return unlink(PosixPath(path).c_str()) == 0 ? TRUE : FailWithErrno();
}

// Works on text alone apart from the current directory: the path need not exist and its links are
// not followed. From /srv/data, "../x/./y/" becomes "/srv/x/y/". Success returns 9, the length
// without the terminator; a buffer that is too small or null gives 10, the size needed, and
// nothing is written.
DWORD GetFullPathNameA(LPCSTR path, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string full = PosixPath(path);
    if (full[0] != '/') {
        char directory[PATH_MAX];
        if (!getcwd(directory, sizeof directory)) {
            FailWithErrno();
            return 0;
        }
        full = std::string(directory) + "/" + full;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    // A closing slash is lost in the splitting and is put back; an empty result means the root
    // itself.
    const char last = full.back();
    if (result.empty() || last == '/')
        result += "/";
    if (result.size() + 1 > bufferLength || !buffer)
        return static_cast<DWORD>(result.size() + 1);
    std::memcpy(buffer, result.c_str(), result.size() + 1);
    if (filePart) {
        const std::size_t slash = result.rfind('/');
        *filePart = slash + 1 < result.size() ? buffer + slash + 1 : nullptr;
    }
    return static_cast<DWORD>(result.size());
}

HANDLE GetStdHandle(DWORD which) {
    struct Standard {
        int fd;
        DWORD access;
    };
    static const Standard kStandard[] = {
        {STDIN_FILENO, GENERIC_READ}, {STDOUT_FILENO, GENERIC_WRITE}, {STDERR_FILENO, GENERIC_WRITE}};
    // One handle per stream, made on first use and returned from then on; it stays null if the
    // descriptor could not be duplicated.
    static HANDLE handles[3] = {};
    static std::once_flag made[3];
    // The Windows constants are -10, -11 and -12 as DWORD, giving 0, 1 and 2. Unsigned arithmetic
    // makes other values 3 or more, such as 4294967286 for 0.
    const DWORD index = DWORD(-10) - which;
    if (index >= 3) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::call_once(made[index], [&] {
        // A duplicate, so that closing the handle leaves the process's own descriptor 0, 1 or 2
        // open.
        const int fd = fcntl(kStandard[index].fd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0)
            handles[index] = RegisterObject(new File(fd, kStandard[index].access, nullptr));
    });
    return handles[index];
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL, DWORD options) {
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KernelObject* object = AcquireObject(source);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // For an object that is not a File the reference just taken passes to the new handle, so it is
    // not released here.
    KernelObject* copy = object;
    if (auto* file = dynamic_cast<File*>(object)) {
        // A duplicate may have less access than its source but not more. Asking for write on a
        // read-only handle leaves a bit in wanted & ~Access() and is refused.
        const DWORD wanted = (options & DUPLICATE_SAME_ACCESS)
                                 ? file->Access()
                                 : access & (GENERIC_READ | GENERIC_WRITE);
        const int fd =
            (wanted & ~file->Access()) ? -1 : fcntl(file->Descriptor(), F_DUPFD_CLOEXEC, 0);
        object->Release();
        if (fd < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        copy = new File(fd, wanted, file->Share());
    }
    *target = RegisterObject(copy);
    if (options & DUPLICATE_CLOSE_SOURCE)
        CloseHandle(source);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (module || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
        FailWithErrno();
        return 0;
    }
    // A 12-byte path with size 8 is cut to 7 bytes plus the terminator, and 7 is returned. As
    // success leaves the last error alone, a caller must clear it beforehand to tell a cut path
    // from a whole one.
    const DWORD copied = static_cast<DWORD>(length) < size ? static_cast<DWORD>(length) : size - 1;
    std::memcpy(buffer, path, copied);
    buffer[copied] = 0;
    if (copied < static_cast<DWORD>(length))
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return copied;
}
