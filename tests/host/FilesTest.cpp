/*
 * Runs the Windows-style file calls against a real Linux directory and checks handles, positions,
 * sharing, names, times, searches and the error codes they leave. Each fixture test works in its
 * own temporary directory, deleted at the end, and often looks at the result through
 * std::filesystem or POSIX calls as an independent witness. The calls that take a root folder are
 * tested with parent references and symbolic links that lead out of it. GetLastError is read
 * straight after the failing call, since a later one may replace it.
 */
#include "host/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/host-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes symbolic links as links, so those the tests leave behind do not lead it
    // elsewhere.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const char* name) const { return dir_ + "/" + name; }
    // The open shares reading only, so another open that wants to write meets a sharing violation
    // while this handle lives. The caller closes the handle.
    HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    std::string dir_;
};

// Makes one read of up to 64 bytes from the current position, without rewinding. At the end of the
// file the result is an empty string, not a failure.
std::string ReadAll(HANDLE file) {
    char buffer[64];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    return std::string(buffer, got);
}

} // namespace

TEST_F(FilesTest, DispositionsCreateTruncateOrRequireTheFile) {
    const std::string path = Path("a.dat");
    // OPEN_EXISTING does not create, so a missing file is an error.
    EXPECT_EQ(Open(path, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE file = Open(path, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(file, "hello", 5, &put, nullptr));
    EXPECT_EQ(put, 5u);
    char byte;
    // Starts at a value no one-byte read can give, so the zero below shows that the failing call
    // cleared it.
    DWORD got = 99;
    EXPECT_FALSE(ReadFile(file, &byte, 1, &got, nullptr)) << "opened for writing only";
    EXPECT_EQ(got, 0u);
    CloseHandle(file);

    // The file is there now, and CREATE_NEW takes only a free name.
    EXPECT_EQ(Open(path, GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    // OPEN_ALWAYS keeps the contents of an existing file; the read proves that nothing was cut
    // off.
    file = Open(path, GENERIC_READ, OPEN_ALWAYS);
    EXPECT_EQ(ReadAll(file), "hello");
    EXPECT_FALSE(WriteFile(file, "x", 1, &put, nullptr)) << "opened for reading only";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(file);

    // CREATE_ALWAYS empties an existing file, so the five bytes are gone.
    file = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    EXPECT_EQ(ReadAll(file), "");
    CloseHandle(file);

    EXPECT_EQ(Open(dir_, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE) << "a directory";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, BackslashesSeparateAndPositionsAre64Bit) {
    // Even the separators of the temporary directory become backslashes, so the whole path depends
    // on the conversion.
    std::string backslashed = Path("big.dat");
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    HANDLE file = Open(backslashed, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Looking the file up with forward slashes shows that no file with backslashes in its name was
    // made instead.
    EXPECT_TRUE(std::filesystem::exists(Path("big.dat")));

    LARGE_INTEGER distance{}, position{}, size{};
    distance.QuadPart = 0x140000000LL; // 5 GiB: a sparse file
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_BEGIN));
    EXPECT_EQ(position.QuadPart, 0x140000000LL);
    DWORD put = 0;
    // One byte written at offset 0x140000000 makes the size 0x140000001. The value needs more than
    // 32 bits, so a lost high half would show.
    ASSERT_TRUE(WriteFile(file, "z", 1, &put, nullptr));
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 0x140000001LL);

    // One byte back from the end is 0x140000000 again. SetEndOfFile cuts the file at that position
    // and drops the byte just written.
    distance.QuadPart = -1;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 0x140000000LL);
    ASSERT_TRUE(SetEndOfFile(file));
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 0x140000000LL);

    distance.QuadPart = -1;
    // A position before the start is refused with its own error code.
    EXPECT_FALSE(SetFilePointerEx(file, distance, &position, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    CloseHandle(file);
}

TEST_F(FilesTest, DuplicatedFileHandlesShareThePositionAndNeverWidenAccess) {
    HANDLE file = Open(Path("d.dat"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(file, "abcdef", 6, &put, nullptr));
    // A zero distance from the beginning rewinds the file; the write had left the position at 6.
    LARGE_INTEGER start{};
    ASSERT_TRUE(SetFilePointerEx(file, start, nullptr, FILE_BEGIN));

    HANDLE reader = nullptr;
    // The access is named explicitly and DUPLICATE_SAME_ACCESS is absent, so the copy gets reading
    // only, although its source could also write.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &reader,
                                GENERIC_READ, FALSE, 0));
    char two[2];
    DWORD got = 0;
    // These two bytes are read through the source, yet the copy continues at "c", because both
    // handles share one position.
    ASSERT_TRUE(ReadFile(file, two, 2, &got, nullptr));
    EXPECT_EQ(ReadAll(reader), "cdef");
    EXPECT_FALSE(WriteFile(reader, "x", 1, &put, nullptr)) << "asked for reading only";
    CloseHandle(file);
    EXPECT_TRUE(SetFilePointerEx(reader, start, nullptr, FILE_BEGIN)) << "outlives the source";
    EXPECT_EQ(ReadAll(reader), "abcdef");

    HANDLE wider = nullptr;
    // The reader was opened from a writable file, but what counts is the access of the handle
    // being duplicated.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), reader, GetCurrentProcess(), &wider,
                                 GENERIC_READ | GENERIC_WRITE, FALSE, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
    // The source handle has just been closed, so the failure is now about the handle and no longer
    // about access.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), reader, GetCurrentProcess(), &wider, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, SharingViolationsAreRefusedUntilTheLastHandleOfTheOpenCloses) {
    const std::string path = Path("shared.dat");
    // This open writes and lets others read only. The rest of the test measures other opens
    // against those two facts.
    HANDLE first = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(first, "abc", 3, &put, nullptr));
    HANDLE copy = nullptr;
    // DUPLICATE_CLOSE_SOURCE closes `first` in the same call, so `copy` is now the one handle that
    // keeps the open alive and `first` must not be used again.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    // Another name of the same file meets the same open.
    const std::string link = Path("hard.dat");
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    // Two of these dispositions would empty the file, so the refusal has to come before any
    // truncation.
    for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        // Clears the code from the round before, which would otherwise satisfy the check by
        // itself.
        SetLastError(0);
        // It offers to share everything, but it asks to write, which the first open does not
        // share.
        EXPECT_EQ(CreateFileA(link.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 3u) << "no refused open truncated it";
    // Sharing is checked both ways: this open asks only to read, which the first allows, and it
    // shares writing, which the first is doing.
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(reader), "abc");
    CloseHandle(reader);
    // With the last handle of the first open gone, its restrictions end.
    CloseHandle(copy);
    // Sharing nothing and wanting to write succeeds only when no other open is left. The
    // truncation shows under the other name, since both name one file.
    HANDLE alone = CreateFileA(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(alone, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    CloseHandle(alone);
}

TEST_F(FilesTest, FullPathNamesResolveDotsAndSeparators) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Relative names resolve against the working directory, so the expected results can be built
    // from dir_.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The name is the part after the last separator, or null when nothing follows it. Dots are
    // resolved in the text alone, as "sub" does not exist; going above the root stays at the root,
    // and a drive letter counts as an ordinary folder name.
    struct Case {
        const char* path;
        std::string full;
        const char* name;
    } cases[] = {
        {"a.dat", dir_ + "/a.dat", "a.dat"},
        {"sub\\..\\.\\b.dat", dir_ + "/b.dat", "b.dat"},
        {"/x//y/../z", "/x/z", "z"},
        {"/../..", "/", nullptr},
        {"C:\\d\\a.dat", dir_ + "/C:/d/a.dat", "a.dat"},
        {"dir/", dir_ + "/dir/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char buffer[512];
        // Starts as a pointer that is not null, so the null expected for a path without a last
        // part must be stored by the call.
        char* name = reinterpret_cast<char*>(1);
        const DWORD length = GetFullPathNameA(c.path, sizeof buffer, buffer, &name);
        EXPECT_EQ(std::string(buffer), c.full);
        EXPECT_EQ(length, c.full.size());
        if (c.name)
            EXPECT_STREQ(name, c.name);
        else
            EXPECT_EQ(name, nullptr);
        // On success the length leaves out the terminator; with too little room the result counts
        // it. For "/x/z" that is 4 with enough room and 5 when only 4 bytes are offered.
        EXPECT_EQ(GetFullPathNameA(c.path, length, buffer, nullptr), length + 1)
            << "one byte short: the size needed";
    }
    // Goes back before TearDown deletes the directory the process would otherwise stand in.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(FilesTest, FileTimesConvertToLocalCalendarTime) {
    const std::string path = Path("t.dat");
    HANDLE file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    // 2001-02-03 04:05:06.789 UTC
    const struct timespec times[2] = {{981173106, 789000000}, {981173106, 789000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    // The value is copied into a string, because setenv may invalidate the pointer getenv
    // returned.
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone ? savedZone : "";
    // In POSIX notation "JST-9" means nine hours ahead of UTC, and tzset makes the C library take
    // it up. A fixed zone keeps the result the same on machines set to different zones.
    setenv("TZ", "JST-9", 1);
    tzset();
    FILETIME created, accessed, written, local;
    ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
    ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local));
    SYSTEMTIME utc, shown;
    ASSERT_TRUE(FileTimeToSystemTime(&written, &utc));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &shown));
    // A variable that was unset before is removed again, as an empty value would not be the same
    // state.
    if (savedZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    CloseHandle(file);

    // Both times were set to the same instant, so their low halves must agree.
    EXPECT_EQ(written.dwLowDateTime, accessed.dwLowDateTime);
    EXPECT_EQ(utc.wHour, 4);
    EXPECT_EQ(shown.wYear, 2001);
    EXPECT_EQ(shown.wMonth, 2);
    EXPECT_EQ(shown.wDay, 3);
    EXPECT_EQ(shown.wDayOfWeek, 6) << "a Saturday";
    // 04:05:06 UTC plus nine hours is 13:05:06 on the same day, so only the hour differs from the
    // UTC value.
    EXPECT_EQ(shown.wHour, 13);
    EXPECT_EQ(shown.wMinute, 5);
    EXPECT_EQ(shown.wSecond, 6);
    EXPECT_EQ(shown.wMilliseconds, 789);
}

TEST_F(FilesTest, FindingAPlainNameDescribesItsOneEntry) {
    {
        HANDLE file = Open(Path("five.txt"), GENERIC_WRITE, CREATE_NEW);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The count pointer is null here; the size is checked through the search below.
        WriteFile(file, "12345", 5, nullptr, nullptr);
        CloseHandle(file);
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(Path("five.txt").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "five.txt");
    EXPECT_EQ(found.nFileSizeLow, 5u);
    EXPECT_EQ(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search)) << "closed already";

    // The name ends in a separator and still finds the folder itself, not its contents.
    search = FindFirstFileA((dir_ + "\\").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_NE(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    FindClose(search);

    EXPECT_EQ(FindFirstFileA(Path("missing").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A file ending in .txt is there, so the failure shows that this call does not expand
    // wildcards; HostFindFirstFileBeneathA does.
    EXPECT_EQ(FindFirstFileA(Path("*.txt").c_str(), &found), INVALID_HANDLE_VALUE)
        << "plain names only";
}

TEST_F(FilesTest, CreateDirectoryNeedsItsParentAndAFreeName) {
    EXPECT_TRUE(CreateDirectoryA(Path("made").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(Path("made").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // One call makes one level only: "no" is missing, and it is not created on the way.
    EXPECT_FALSE(CreateDirectoryA(Path("no/such").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, OpeningBeneathADirectoryNeverLeadsOutOfIt) {
    ASSERT_TRUE(CreateDirectoryA(Path("root").c_str(), nullptr));
    CloseHandle(Open(Path("outside.txt"), GENERIC_WRITE, CREATE_NEW));
    // Two ways out through links: "link" points at a file beside the root and "up" at the folder
    // above it.
    ASSERT_EQ(symlink("../outside.txt", Path("root/link").c_str()), 0);
    ASSERT_EQ(symlink("..", Path("root/up").c_str()), 0);
    const std::string root = Path("root");
    // The rows depend on their order: the first creates the folders and the file that the next two
    // open. A ".." that stays inside the root is accepted.
    const struct {
        const char* path;
        DWORD disposition;
        BOOL createDirectories;
        bool opens;
    } cases[] = {
        {"a\\b/new.txt", CREATE_NEW, TRUE, true},
        {"a/b/new.txt", OPEN_EXISTING, FALSE, true},
        {"a/../a/b/new.txt", OPEN_EXISTING, FALSE, true},
        {"c/new.txt", CREATE_NEW, FALSE, false},
        {"../outside.txt", OPEN_EXISTING, FALSE, false},
        {"link", OPEN_EXISTING, FALSE, false},
        {"up/outside.txt", OPEN_EXISTING, FALSE, false},
        {"up/made/new.txt", CREATE_NEW, TRUE, false},
        {"/etc/hostname", OPEN_EXISTING, FALSE, false},
        {"", OPEN_EXISTING, FALSE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The handle shares nothing, so it has to be closed in each round before the next row can
        // open the same file.
        HANDLE file = HostCreateFileBeneathA(root.c_str(), c.path, GENERIC_READ | GENERIC_WRITE, 0,
                                             c.disposition, c.createDirectories);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    // The row "up/made/new.txt" asks for folders to be created behind a link that leads out.
    // Refusing the file alone would not be enough.
    EXPECT_FALSE(std::filesystem::exists(Path("made"))) << "nothing made outside";
}

TEST_F(FilesTest, SearchesMatchWildcardsBeneathTheirFolder) {
    std::filesystem::create_directories(Path("root/sub/deep"));
    for (const char* name : {"root/a.txt", "root/B.TXT", "root/c.dat", "root/noext",
                             "root/sub/d.txt", "outside.txt"})
        CloseHandle(Open(Path(name), GENERIC_WRITE, CREATE_NEW));
    ASSERT_EQ(symlink("..", Path("root/up").c_str()), 0);
    const std::string root = Path("root");
    // Collects the names a pattern finds, marking folders with a slash. They are sorted, because a
    // directory has no fixed order. If the search cannot start, the list is empty and callers read
    // the error code it left.
    auto names = [&](LPCSTR directory, const std::string& pattern) {
        std::vector<std::string> found;
        WIN32_FIND_DATAA data;
        HANDLE search = HostFindFirstFileBeneathA(directory, pattern.c_str(), &data);
        if (search == INVALID_HANDLE_VALUE)
            return found;
        do {
            const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            found.push_back(std::string(data.cFileName) + (folder ? "/" : ""));
        } while (FindNextFileA(search, &data));
        // The loop also ends on a real failure, so this makes sure the list was read to its end.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        std::sort(found.begin(), found.end());
        return found;
    };
    using Names = std::vector<std::string>;
    // The sort compares bytes, which puts the capital B before the small a.
    EXPECT_EQ(names(root.c_str(), "*.txt"), (Names{"B.TXT", "a.txt"})) << "case ignored";
    // "up" has no slash because a link is described as itself, even when it points at a folder.
    EXPECT_EQ(names(root.c_str(), "*.*"), (Names{"B.TXT", "a.txt", "c.dat", "noext", "sub/", "up"}))
        << "every name, no dot and dot-dot; a link as itself";
    EXPECT_EQ(names(root.c_str(), "?.dat"), (Names{"c.dat"}));
    // Only the last part of the pattern is matched, and the names come back without the folder in
    // front.
    EXPECT_EQ(names(root.c_str(), "sub\\*"), (Names{"d.txt", "deep/"}));
    // A search without matches fails from the start and does not return an empty handle.
    EXPECT_EQ(names(root.c_str(), "none*"), Names{});
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(names(root.c_str(), "../*"), Names{});
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "leading out";
    EXPECT_EQ(names(root.c_str(), "up/*"), Names{});
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "a link out";
    EXPECT_EQ(names(root.c_str(), dir_ + "/*"), Names{}) << "absolute";
    // With no root the pattern is an ordinary path, so the absolute name refused above is allowed
    // here.
    EXPECT_EQ(names(nullptr, root + "/sub/*.txt"), (Names{"d.txt"})) << "as it stands";
}

TEST_F(FilesTest, MovesAndDeletesStayBeneathTheirFolder) {
    std::filesystem::create_directories(Path("root/sub"));
    for (const char* name : {"root/a.txt", "root/taken.txt", "outside.txt"})
        CloseHandle(Open(Path(name), GENERIC_WRITE, CREATE_NEW));
    ASSERT_EQ(symlink("..", Path("root/up").c_str()), 0);
    const std::string root = Path("root");
    EXPECT_TRUE(HostMoveFileBeneathA(root.c_str(), "a.txt", root.c_str(), "sub\\b.txt"));
    EXPECT_TRUE(std::filesystem::exists(Path("root/sub/b.txt")));
    // A move does not replace an existing file.
    EXPECT_FALSE(HostMoveFileBeneathA(root.c_str(), "sub/b.txt", root.c_str(), "taken.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(HostMoveFileBeneathA(root.c_str(), "missing.txt", root.c_str(), "x.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Each name is tried as the target and then as the source. "sub/.." is among them although it
    // leads no further than the root itself.
    for (const char* out : {"../moved.txt", "up/moved.txt", "/tmp/moved.txt", "sub/.."}) {
        SCOPED_TRACE(out);
        EXPECT_FALSE(HostMoveFileBeneathA(root.c_str(), "taken.txt", root.c_str(), out));
        EXPECT_FALSE(HostMoveFileBeneathA(root.c_str(), out, root.c_str(), "back.txt"));
    }
    EXPECT_FALSE(HostDeleteFileBeneathA(root.c_str(), "../outside.txt"));
    EXPECT_FALSE(HostDeleteFileBeneathA(root.c_str(), "up/outside.txt"));
    EXPECT_FALSE(HostDeleteFileBeneathA(root.c_str(), "sub")) << "a folder stays";
    // Runs after the moves and deletes through "up", which need the link. Only the link goes; the
    // next check finds the file beyond it still there.
    EXPECT_TRUE(HostDeleteFileBeneathA(root.c_str(), "up")) << "a link goes as itself";
    EXPECT_TRUE(std::filesystem::exists(Path("outside.txt")));
    // taken.txt was the source of each refused move, so it must not have gone anywhere.
    EXPECT_TRUE(std::filesystem::exists(Path("root/taken.txt")));
    EXPECT_TRUE(HostDeleteFileBeneathA(root.c_str(), "sub/b.txt"));
    EXPECT_FALSE(std::filesystem::exists(Path("root/sub/b.txt")));
    // The null root applies to the source only; the target is still held beneath its folder.
    EXPECT_TRUE(HostMoveFileBeneathA(nullptr, Path("outside.txt").c_str(), root.c_str(), "in.txt"))
        << "a name as it stands into the folder";
    EXPECT_TRUE(std::filesystem::exists(Path("root/in.txt")));
}

TEST(ModuleFileName, NamesTheRunningProgram) {
    char buffer[4096];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    // The test depends on the name its own executable is built under.
    EXPECT_EQ(std::filesystem::path(buffer).filename(), "test_host");
    char small[5];
    // Five bytes hold four characters and the terminator, so a name that is too long is cut and
    // the result is the number of characters stored.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(std::string(small), std::string(buffer, 4));
}
