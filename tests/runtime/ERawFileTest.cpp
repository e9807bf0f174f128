/*
 * Exercises a file on disk through a real temporary folder: opening modes, sharing between several
 * opens, 64-bit positions, duplicates, attached handles, relative opens and file times. Open takes
 * a combination of flags that decides both what this object may do and what other opens of the
 * same file are admitted. Sharing and position can outlive or span a single object, because
 * duplicates refer to the same open file. Objects returned by Duplicate and OpenRelativeFile
 * belong to the caller, and the tests delete them.
 */
#include "runtime/ERawFile.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

std::string ReadRest(QORFileObject& file) {
    char buffer[256];
    const unsigned got = file.Read(buffer, sizeof buffer);
    return std::string(buffer, got);
}

// The temporary stream is destroyed at the end of the statement, so the content is written out and
// the file closed before the test goes on.
void MakeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

TEST(RawFile, OpenFailsCleanlyAndLeavesTheFileClosed) {
    kmwtest::TemporaryFolder folder;
    ERawFile file;
    // One object goes through all the failures: no path, an empty path, a missing folder, and a
    // folder in place of a file. After each it must look like a file that was never opened.
    for (const char* path :
         {static_cast<const char*>(nullptr), "", "/no/such/file.dat", folder.Path().c_str()}) {
        SCOPED_TRACE(path ? path : "(null)");
        EXPECT_EQ(file.Open(path, QOR_FILE_READ | QOR_FILE_SHARE_READ), QOR_FAILURE);
        EXPECT_EQ(file.GetAttributes(), 0);
        EXPECT_STREQ(file.GetFilePath(), "");
        EXPECT_EQ(file.Read(nullptr, 0), 0u);
        EXPECT_EQ(file.GetLength(), 0u);
    }
    // A drive letter has no meaning here: it is a part of a relative path like any other.
    EXPECT_EQ(file.Open("Q:\\nothing.dat", QOR_FILE_READ), QOR_FAILURE);
    SYSTEMTIME time;
    EXPECT_EQ(file.GetFileTime(&time, nullptr, nullptr), QOR_FAILURE);
}

TEST(RawFile, ModesDecideWhatTheFileMayDo) {
    kmwtest::TemporaryFolder folder;
    std::string backslashed = folder.Path("a.dat");
    // Opening must accept backslashes, while GetFilePath is expected to give the path back with
    // slashes.
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    ERawFile file;
    ASSERT_EQ(file.Open(backslashed.c_str(), QOR_FILE_CREATE | QOR_FILE_WRITE), QOR_SUCCESS);
    EXPECT_EQ(file.GetAttributes(), QOR_FILE_CREATE | QOR_FILE_WRITE);
    EXPECT_EQ(std::string(file.GetFilePath()), folder.Path("a.dat"));
    EXPECT_STREQ(file.GetFileName(), "a.dat");
    EXPECT_EQ(file.Write("hello", 5), 5u);
    char byte;
    EXPECT_EQ(file.Read(&byte, 1), 0u) << "opened for writing only";
    EXPECT_EQ(file.GetLength(), 5u);

    // The object is still open from above without any sharing. Opening it again must give up that
    // earlier open first, or it would be refused by its own file.
    ASSERT_EQ(file.Open(folder.Path("a.dat").c_str(), QOR_FILE_READ | QOR_FILE_SHARE_READ),
              QOR_SUCCESS);
    EXPECT_EQ(file.Write("x", 1), 0u) << "opened for reading only";
    EXPECT_EQ(file.SetEndOfFile(), QOR_FAILURE);
    EXPECT_EQ(ReadRest(file), "hello");

    ASSERT_EQ(
        file.Open(folder.Path("a.dat").c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE),
        QOR_SUCCESS);
    EXPECT_EQ(file.GetLength(), 0u) << "create truncates";
    file.Close();
    EXPECT_EQ(file.GetAttributes(), 0);
    EXPECT_EQ(file.Write("x", 1), 0u);
}

TEST(RawFile, ASecondOpenThatTheFirstOnesSharingRefusesFails) {
    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path("s.dat");
    MakeFile(path, "kept");
    constexpr int R = QOR_FILE_READ, W = QOR_FILE_WRITE, C = QOR_FILE_CREATE;
    constexpr int SR = QOR_FILE_SHARE_READ, SW = QOR_FILE_SHARE_WRITE;
    // Both sides have to agree: the access of each open must be covered by what the other shares.
    // With W|SR then R|SR the reading is admitted, but the second does not share the writing
    // already going on, so it fails; adding SW to the second makes it open.
    struct Case {
        int first, second;
        bool opens;
    } cases[] = {
        {R | SR, R | SR, true},      {R, R | SR, false}, // the first shares nothing
        {R | SR, R, false},          // the second would share nothing with a reader
        {R | SR, W | SR, false},     // writing, where the first shares reading only
        {R | SR | SW, W | SR, true}, // a reader sharing both admits a writer sharing reading
        {W | SR, R | SR, false},     // the reader must share writing with the writer there
        {W | SR, R | SR | SW, true}, {W | SW, W | SW, true},
        {R | W, R | SR | SW, false}, {R | SR, C | W | SR, false}, // refused before it truncates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        ERawFile first, second;
        ASSERT_EQ(first.Open(path.c_str(), c.first), QOR_SUCCESS);
        EXPECT_EQ(second.Open(path.c_str(), c.second), c.opens ? QOR_SUCCESS : QOR_FAILURE);
        EXPECT_EQ(second.GetAttributes(), c.opens ? c.second : 0);
        second.Close();
        first.Close();
        // None of the admitted pairs writes or creates, so the four bytes of "kept" must survive
        // every row, including the one whose refused open asks for truncation.
        EXPECT_EQ(std::filesystem::file_size(path), 4u) << "a refused open changes nothing";
        // This open shares nothing, so it would fail if either of the two before it still counted.
        ERawFile again;
        EXPECT_EQ(again.Open(path.c_str(), R), QOR_SUCCESS) << "closing ends the sharing";
    }

    // A duplicate holds the same open: the sharing lasts until the last copy closes.
    ERawFile reader;
    ASSERT_EQ(reader.Open(path.c_str(), R | SR), QOR_SUCCESS);
    QORFileObject* copy = reader.Duplicate();
    ASSERT_NE(copy, nullptr);
    // The copy still holds an open that shares reading only, so the writer is refused until the
    // copy is deleted.
    reader.Close();
    ERawFile writer;
    EXPECT_EQ(writer.Open(path.c_str(), W | SR | SW), QOR_FAILURE);
    delete copy;
    EXPECT_EQ(writer.Open(path.c_str(), W | SR | SW), QOR_SUCCESS);
}

TEST(RawFile, LengthsAndPositionsAre64Bit) {
    kmwtest::TemporaryFolder folder;
    ERawFile file;
    ASSERT_EQ(
        file.Open(folder.Path("big.dat").c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE),
        QOR_SUCCESS);
    const std::uint64_t far = 0x100000000ULL; // 4 GiB, sparse
    // Seeking beyond the end is allowed on disk, and the single byte written there makes the
    // length 4 GiB + 1.
    EXPECT_EQ(file.SeekLarge(far, QOR_SEEK_BEGIN), far);
    EXPECT_EQ(file.Write("z", 1), 1u);
    EXPECT_EQ(file.GetLargeLength(), far + 1);
    EXPECT_EQ(file.GetLength(), 1u) << "the low 32 bits";
    EXPECT_EQ(file.GetLargePosition(), far + 1);
    EXPECT_EQ(file.Seek(-1, QOR_SEEK_END), 0u) << "a negative offset is sign-extended";
    // The 32-bit result above cannot prove the sign: an offset taken as 0xFFFFFFFF would end at
    // 0x200000000, whose low half is also 0. The full position tells the two apart.
    EXPECT_EQ(file.GetLargePosition(), far);
    EXPECT_EQ(file.SetEndOfFile(), QOR_SUCCESS);
    EXPECT_EQ(file.GetLargeLength(), far);
    // 0 is also a valid position, so the result alone does not show the failure; the position must
    // be checked as well.
    EXPECT_EQ(file.SeekLarge(-1, QOR_SEEK_BEGIN), 0u) << "before the start fails";
    EXPECT_EQ(file.GetLargePosition(), far) << "and does not move";
}

TEST(RawFile, ADuplicateOfAReadableFileHasItsOwnPosition) {
    kmwtest::TemporaryFolder folder;
    MakeFile(folder.Path("d.dat"), "abcdefgh");
    ERawFile file;
    ASSERT_EQ(file.Open(folder.Path("d.dat").c_str(), QOR_FILE_READ | QOR_FILE_SHARE_READ),
              QOR_SUCCESS);
    file.Seek(3, QOR_SEEK_BEGIN);
    QORFileObject* copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->IsKindOf("ERawFile"));
    auto* raw = static_cast<ERawFile*>(copy->DynamicCast("ERawFile"));
    EXPECT_STREQ(raw->GetFilePath(), file.GetFilePath());
    EXPECT_EQ(copy->GetAttributes(), file.GetAttributes());
    // The copy starts at 0 although the original stands at 3. Reading it to the end must not move
    // the original, which still delivers "defgh".
    EXPECT_EQ(ReadRest(*copy), "abcdefgh");
    EXPECT_EQ(ReadRest(file), "defgh");
    delete copy;

    // Without reading access the copy shares the handle's position.
    ERawFile writer;
    ASSERT_EQ(writer.Open(folder.Path("w.dat").c_str(), QOR_FILE_CREATE | QOR_FILE_WRITE),
              QOR_SUCCESS);
    copy = writer.Duplicate();
    ASSERT_NE(copy, nullptr);
    // Both objects write through one position, so "34" lands behind "12" instead of over it, and
    // the writer reports 4 after writing just two bytes itself.
    writer.Write("12", 2);
    copy->Write("34", 2);
    EXPECT_EQ(writer.GetPosition(), 4u);
    delete copy;
    writer.Close();
    std::ifstream written(folder.Path("w.dat"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "1234");

    // Duplicating a closed file gives a closed file, not null.
    ERawFile closed;
    copy = closed.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetAttributes(), 0);
    delete copy;
}

TEST(RawFile, AnAttachedHandleIsADuplicateWithoutAPath) {
    kmwtest::TemporaryFolder folder;
    MakeFile(folder.Path("h.dat"), "0123456789");
    HANDLE handle = CreateFileA(folder.Path("h.dat").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ERawFile file;
    // The handle was opened with share mode 0, so a second open by path would be refused;
    // duplicating the handle is not a new open.
    ASSERT_EQ(file.AttachDuplicateHandle(handle, QOR_FILE_READ), QOR_SUCCESS);
    EXPECT_EQ(file.GetAttributes(), QOR_FILE_READ);
    EXPECT_STREQ(file.GetFilePath(), "");
    char four[4];
    EXPECT_EQ(file.Read(four, 4), 4u);
    DWORD got = 0;
    // The file object has read bytes 0 to 3, so the original handle goes on with bytes 4 and 5.
    ASSERT_TRUE(ReadFile(handle, four, 2, &got, nullptr));
    EXPECT_EQ(std::string(four, 2), "45") << "one position for both";
    EXPECT_EQ(file.Write("x", 1), 0u) << "the duplicate has only reading access";
    // The duplicate stays usable after the original handle is closed and continues at byte 6.
    CloseHandle(handle);
    EXPECT_EQ(ReadRest(file), "6789");
    // The failed attach also drops what the object held before, so it ends up closed.
    EXPECT_EQ(file.AttachDuplicateHandle(handle, QOR_FILE_READ), QOR_FAILURE) << "closed";
    EXPECT_EQ(file.GetAttributes(), 0);
}

TEST(RawFile, RelativeFilesOpenBesideThisOneOrBesideTheRelatedFile) {
    kmwtest::TemporaryFolder folder;
    std::filesystem::create_directory(folder.Path("sub"));
    MakeFile(folder.Path("a.dat"), "a");
    MakeFile(folder.Path("sub/b.dat"), "b");
    ERawFile file;
    ASSERT_EQ(file.Open(folder.Path("a.dat").c_str(), QOR_FILE_READ), QOR_SUCCESS);
    // The name is resolved against the folder of the file's own path, not the working directory.
    QORFileObject* relative = file.OpenRelativeFile(u"sub\\b.dat", QOR_FILE_READ);
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(std::string(static_cast<ERawFile*>(relative)->GetFilePath()),
              folder.Path("sub/b.dat"));
    EXPECT_EQ(ReadRest(*relative), "b");
    delete relative;
    EXPECT_EQ(file.OpenRelativeFile(u"missing.dat", QOR_FILE_READ), nullptr);

    // The wrapper has no path to start from and passes the request to its related file, which has
    // to stay alive for the call.
    kmwtest::ProbeFile wrapper;
    wrapper.SetRelatedFile(&file);
    relative = wrapper.OpenRelativeFile(u"sub/b.dat", QOR_FILE_READ);
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(ReadRest(*relative), "b");
    delete relative;
}

TEST(RawFile, FileTimesAreGivenInLocalTime) {
    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path("t.dat");
    MakeFile(path, "t");
    // Written 2001-02-03 04:05:06.789 UTC, read at 2002-01-01 00:00:00 UTC.
    const struct timespec times[2] = {{1009843200, 0}, {981173106, 789000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_READ), QOR_SUCCESS);

    const char* zone = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. After that the pointer
    // is just tested for null, to tell an unset variable from an empty one.
    const std::string savedZone = zone ? zone : "";
    // In this notation the sign is reversed: "JST-9" is nine hours ahead of UTC, so 04:05 becomes
    // 13:05 and midnight becomes 9:00.
    setenv("TZ", "JST-9", 1);
    tzset();
    SYSTEMTIME created{}, accessed{}, written{};
    // The result is kept and asserted after the zone is restored, because a failing ASSERT leaves
    // the test at once and would carry the changed zone into later tests.
    const QORRESULT result = file.GetFileTime(&created, &accessed, &written);
    EXPECT_EQ(file.GetFileTime(nullptr, nullptr, nullptr), QOR_SUCCESS);
    zone ? setenv("TZ", savedZone.c_str(), 1) : unsetenv("TZ");
    tzset();

    ASSERT_EQ(result, QOR_SUCCESS);
    EXPECT_EQ(written.wYear, 2001);
    EXPECT_EQ(written.wMonth, 2);
    EXPECT_EQ(written.wDay, 3);
    EXPECT_EQ(written.wHour, 13);
    EXPECT_EQ(written.wMinute, 5);
    EXPECT_EQ(written.wSecond, 6);
    EXPECT_EQ(written.wMilliseconds, 789);
    EXPECT_EQ(accessed.wYear, 2002);
    EXPECT_EQ(accessed.wHour, 9);
    // utimensat cannot set the creation time, so it stays at the moment MakeFile ran, and a lower
    // bound is all that can be checked.
    EXPECT_GE(created.wYear, 2020) << "made just now";
}
