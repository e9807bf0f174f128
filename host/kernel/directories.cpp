// Directory entries by plain name, and directory creation.
#include "host/files.h"

#include "Errors.h"
#include "KernelObject.h"
#include "Paths.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace host {

namespace {

// What a find handle stands for: a plain name has its one entry, already answered.
class FindSearch final : public KernelObject {};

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
    std::string part = name;
    while (part.size() > 1 && part.back() == '/')
        part.pop_back();
    const std::size_t slash = part.rfind('/');
    part = slash == std::string::npos ? part : part.substr(slash + 1);
    std::strncpy(data->cFileName, part.c_str(), MAX_PATH - 1);
}

} // namespace

} // namespace host

using namespace host;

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
