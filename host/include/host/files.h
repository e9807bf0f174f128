// Files in Windows form: opening, reading, writing, 64-bit positions and sizes, times,
// full path names, handle duplication and the program's own file name.
//
// Paths may separate their parts with "\" or "/"; both mean the directory separator
// here. Sharing modes hold among the opens of this process (Linux has no mandatory
// sharing between processes): an open that another open's sharing refuses, or whose own
// sharing refuses another open's access, fails with ERROR_SHARING_VIOLATION and leaves
// the file untouched.
#pragma once

#include "host/kernel.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// 100-nanosecond intervals since 1 January 1601 (UTC unless converted).
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Opening a directory fails with ERROR_ACCESS_DENIED, as it does without backup
// semantics on Windows. File handles are never inherited by child processes.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
inline HANDLE CreateFile(LPCSTR path, DWORD access, DWORD shareMode, void* securityAttributes,
                         DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    return CreateFileA(path, access, shareMode, securityAttributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}

// Synchronous only: the overlapped argument must be null.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD bytesWritten, void* overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
// Truncates or extends the file to the current position.
BOOL SetEndOfFile(HANDLE file);
// The creation time is the file's birth time where the file system keeps one, else
// the time of its last status change.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// Uses the local time zone's offset at that instant.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// The local time now (the day of the week 0 for Sunday).
void GetLocalTime(SYSTEMTIME* systemTime);

// The absolute path with "." and ".." resolved and "/" separators. Returns the length
// without the terminator, or the size needed with it when the buffer is too small,
// or 0 on failure. filePart, if given, receives the start of the last part (null when
// the path ends with a separator).
DWORD GetFullPathNameA(LPCSTR path, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
// Removes the name; a symbolic link goes, not what it points to.
BOOL DeleteFileA(LPCSTR path);

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001u;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002u;

// Within the current process only. A file's duplicate shares its position; it may ask
// for less access than the source has, never for more. Other objects are shared.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inheritHandle, DWORD options);

constexpr DWORD STD_INPUT_HANDLE = DWORD(-10);
constexpr DWORD STD_OUTPUT_HANDLE = DWORD(-11);
constexpr DWORD STD_ERROR_HANDLE = DWORD(-12);

// The process's standard input, output or error, made once over a descriptor of its own
// (so closing it does not close the stream); the caller must not close it. Null for any
// other number.
HANDLE GetStdHandle(DWORD which);

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HINSTANCE__*;

// Only the program itself (module null) is known. Returns the length copied, cut to
// size - 1 characters and terminated; 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD MAX_PATH = 260;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};

// A plain name only (no wildcards): the one entry of that name, a symbolic link as itself.
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when there is none.
HANDLE FindFirstFileA(LPCSTR name, WIN32_FIND_DATAA* data);
// Host extension: a search of the folder that the pattern's directory part names, for the
// entries whose names match its last part ('*' any run of characters, '?' one, ASCII case
// ignored; "*.*" matches every name); "." and ".." are never answered. With a directory the
// folder is taken beneath it as HostCreateFileBeneathA takes a path (an absolute pattern, or
// one leading out, is refused with ERROR_ACCESS_DENIED); with a null directory the pattern
// is taken as it stands. The first match is in data; FindNextFileA answers the others, and
// FindClose ends the search. INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing
// matches.
HANDLE HostFindFirstFileBeneathA(LPCSTR directory, LPCSTR pattern, WIN32_FIND_DATAA* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
// Host extension: MoveFileA of `from` to `to` (which must not exist), and DeleteFileA of a
// file (never a folder), each name taken beneath its directory as HostCreateFileBeneathA
// takes a path, or as it stands with a null directory.
BOOL HostMoveFileBeneathA(LPCSTR fromDirectory, LPCSTR from, LPCSTR toDirectory, LPCSTR to);
BOOL HostDeleteFileBeneathA(LPCSTR directory, LPCSTR path);
BOOL FindClose(HANDLE find);
// ERROR_ALREADY_EXISTS when the name is taken, ERROR_PATH_NOT_FOUND without its parent.
BOOL CreateDirectoryA(LPCSTR path, void* securityAttributes);

// The space of the file system that holds `directory` (null or empty: the current
// directory): bytes this user may still write, all bytes and all free bytes; each out
// argument may be null.
BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);

// Host extension: CreateFileA of `path` taken beneath `directory`, where neither ".." nor
// a symbolic link may lead out of it and an absolute path is refused (ERROR_ACCESS_DENIED).
// With createDirectories the missing directories of `path` are made first, beneath it too.
HANDLE HostCreateFileBeneathA(LPCSTR directory, LPCSTR path, DWORD access, DWORD shareMode,
                              DWORD creationDisposition, BOOL createDirectories);
