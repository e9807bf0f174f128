/*
 * Reads, writes and positions a disk file through one system handle, kept together with its mode
 * bits and full path. The opening methods close whatever was open and get a new handle; those that
 * start from a path pass it to AdoptLocked, which records handle, mode and full path together.
 * Methods here that use the handle take lock_, while those ending in Locked expect the caller to
 * hold it. Reads, writes and seeks answer 0 on failure, which looks the same as end of file or
 * position 0.
 */
#include "runtime/ERawFile.h"

#include "runtime/EWideString.h"

namespace {

DWORD AccessOf(int mode) {
    return ((mode & QOR_FILE_READ) ? GENERIC_READ : 0) |
           ((mode & QOR_FILE_WRITE) ? GENERIC_WRITE : 0);
}

DWORD SharingOf(int mode) {
    return ((mode & QOR_FILE_SHARE_READ) ? FILE_SHARE_READ : 0) |
           ((mode & QOR_FILE_SHARE_WRITE) ? FILE_SHARE_WRITE : 0);
}

} // namespace

ERawFile::~ERawFile() {
    Close();
}

QORRESULT ERawFile::Open(const char* path, int mode) {
    return OpenWith(path, mode, (mode & QOR_FILE_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING);
}

QORRESULT ERawFile::CreateNew(const char* path, int mode) {
    // CREATE_NEW fails on an existing name where CREATE_ALWAYS would empty the file. The create
    // bit still enters the stored mode, so Duplicate has to mask it out.
    return OpenWith(path, mode | QOR_FILE_CREATE, CREATE_NEW);
}

QORRESULT ERawFile::OpenWith(const char* path, int mode, DWORD disposition) {
    QORScopedLock guard(lock_);
    // Closing comes before the path check, so a failed call, even one with an empty path, leaves
    // the file closed and not on its old handle.
    CloseLocked();
    if (!path || !*path)
        return QOR_FAILURE;
    // Drive letters have no meaning here: a path that names one is opened as it is.
    HANDLE handle = CreateFileA(path, AccessOf(mode), SharingOf(mode), nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return QOR_FAILURE;
    AdoptLocked(handle, mode, path);
    return QOR_SUCCESS;
}

QORRESULT ERawFile::OpenBeneath(const char* directory, const char* path, int mode,
                                bool createDirectories) {
    QORScopedLock guard(lock_);
    CloseLocked();
    if (!directory || !path || !*path)
        return QOR_FAILURE;
    HANDLE handle = HostCreateFileBeneathA(directory, path, AccessOf(mode), SharingOf(mode),
                                           (mode & QOR_FILE_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING,
                                           createDirectories ? TRUE : FALSE);
    if (handle == INVALID_HANDLE_VALUE)
        return QOR_FAILURE;
    EString joined = directory;
    const unsigned length = joined.GetLength();
    if (length && joined.GetBuffer()[length - 1] != '/' && joined.GetBuffer()[length - 1] != '\\')
        joined += "/";
    joined += path;
    AdoptLocked(handle, mode, joined.GetBuffer());
    return QOR_SUCCESS;
}

void ERawFile::AdoptLocked(HANDLE handle, int mode, const char* path) {
    EString fullPath;
    DWORD length = 256;
    for (;;) {
        // GetFullPathNameA answers the length without the terminator when the path fits, else the
        // size needed with it. A 300-character path first answers 301, above 256, so the second
        // pass allocates for 301 and gets 300 back. A failed allocation or call gives 0, which
        // ends the loop with an empty path while the handle is still adopted.
        char* buffer = fullPath.AllocString(length);
        const DWORD needed = buffer ? GetFullPathNameA(path, length + 1, buffer, nullptr) : 0;
        if (needed == 0 || needed <= length) {
            fullPath.SetLength(int(needed));
            break;
        }
        length = needed;
    }
    handle_ = handle;
    attributes_ = mode;
    path_ = fullPath;
    // Points into path_'s own text, so it is taken after the assignment and must be renewed
    // whenever path_ changes.
    fileName_ = path_.GetFileNamePart();
}

QORRESULT ERawFile::AttachDuplicateHandle(HANDLE handle, int mode) {
    QORScopedLock guard(lock_);
    CloseLocked();
    HANDLE copy = nullptr;
    // The caller's handle stays open and remains the caller's to close. TRUE lets child processes
    // inherit the copy; the final 0 makes the access derived from mode apply, not the original
    // handle's.
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, AccessOf(mode),
                         TRUE, 0))
        return QOR_FAILURE;
    handle_ = copy;
    attributes_ = mode;
    return QOR_SUCCESS;
}

void ERawFile::Close() {
    QORScopedLock guard(lock_);
    CloseLocked();
}

void ERawFile::CloseLocked() {
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    attributes_ = 0;
    path_ = "";
    fileName_ = nullptr;
}

QORFileObject* ERawFile::Duplicate() {
    QORScopedLock guard(lock_);
    auto* copy = new ERawFile;
    if (!copy || handle_ == INVALID_HANDLE_VALUE)
        return copy;
    // CREATE_ALWAYS would empty the file being copied, so the create bit is dropped for the
    // reopening and put back afterwards. A write-only file, one without a path or one that cannot
    // be reopened goes on to the duplicated handle.
    if ((attributes_ & QOR_FILE_READ) && *GetFilePath() &&
        copy->Open(GetFilePath(), attributes_ & ~QOR_FILE_CREATE) == QOR_SUCCESS) {
        copy->attributes_ = attributes_;
        return copy;
    }
    if (copy->AttachDuplicateHandle(handle_, attributes_) != QOR_SUCCESS) {
        delete copy;
        return nullptr;
    }
    copy->path_ = path_;
    copy->fileName_ = copy->path_.GetFileNamePart();
    return copy;
}

unsigned ERawFile::Read(void* buffer, unsigned bytes) {
    QORScopedLock guard(lock_);
    DWORD done = 0;
    return ReadFile(handle_, buffer, bytes, &done, nullptr) ? done : 0;
}

unsigned ERawFile::Write(const void* data, unsigned bytes) {
    QORScopedLock guard(lock_);
    DWORD done = 0;
    return WriteFile(handle_, data, bytes, &done, nullptr) ? done : 0;
}

std::uint64_t ERawFile::GetLargeLength() {
    QORScopedLock guard(lock_);
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle_, &size) ? std::uint64_t(size.QuadPart) : 0;
}

unsigned ERawFile::GetLength() {
    return static_cast<unsigned>(GetLargeLength());
}

std::uint64_t ERawFile::SeekLarge(std::int64_t offset, int method) {
    QORScopedLock guard(lock_);
    LARGE_INTEGER distance{}, position{};
    distance.QuadPart = offset;
    // method reaches the system unchanged, so the QOR_SEEK_ values must equal the system's own.
    return SetFilePointerEx(handle_, distance, &position, DWORD(method))
               ? std::uint64_t(position.QuadPart)
               : 0;
}

unsigned ERawFile::Seek(int offset, int method) {
    return static_cast<unsigned>(SeekLarge(offset, method));
}

std::uint64_t ERawFile::GetLargePosition() {
    return SeekLarge(0, QOR_SEEK_CURRENT);
}

unsigned ERawFile::GetPosition() {
    return static_cast<unsigned>(GetLargePosition());
}

QORRESULT ERawFile::SetEndOfFile() {
    QORScopedLock guard(lock_);
    return ::SetEndOfFile(handle_) ? QOR_SUCCESS : QOR_FAILURE;
}

QORFileObject* ERawFile::OpenRelativeFile(const char16_t* path, int mode) {
    EString directory;
    {
        // The lock covers just the copying of the directory, since the opening works on a new
        // object. An empty directory is replaced by "." below.
        QORScopedLock guard(lock_);
        directory = path_.GetFileDirectoryPart();
    }
    // The name comes from inside a file: it stays beneath this file's directory, which
    // neither ".." nor a symbolic link may leave.
    const EString relative(path ? path : u"");
    auto* file = new ERawFile;
    if (file && file->OpenBeneath(directory.GetLength() ? directory.GetBuffer() : ".",
                                  relative.GetBuffer(), mode, false) != QOR_SUCCESS) {
        delete file;
        return nullptr;
    }
    return file;
}

QORRESULT ERawFile::GetFileTime(SYSTEMTIME* created, SYSTEMTIME* lastAccess,
                                SYSTEMTIME* lastWrite) {
    QORScopedLock guard(lock_);
    FILETIME times[3];
    if (!::GetFileTime(handle_, &times[0], &times[1], &times[2]))
        return QOR_FAILURE;
    SYSTEMTIME* targets[3] = {created, lastAccess, lastWrite};
    for (int i = 0; i < 3; ++i) {
        FILETIME local;
        // A failed conversion ends the call at once, so earlier targets may already be filled.
        if (targets[i] && (!FileTimeToLocalFileTime(&times[i], &local) ||
                           !FileTimeToSystemTime(&local, targets[i])))
            return QOR_FAILURE;
    }
    return QOR_SUCCESS;
}

ERawFile* DynamicCastToERawFile(QORFileObject* file) {
    return file ? static_cast<ERawFile*>(file->DynamicCast("ERawFile")) : nullptr;
}
