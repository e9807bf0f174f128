/*
 * Drives an in-memory file through its two sources of storage: a buffer it allocates with Create
 * and grows on demand, and a caller's buffer taken over with Attach, which keeps its size. Writes,
 * seeks and reads share one position, so the expected values in a test depend on the calls before
 * them. Copies made by Duplicate start at position 0 with storage of their own. The last test
 * checks how the abstract file class derives its 64-bit and relative-open operations from simpler
 * ones.
 */
#include "runtime/EMemoryFile.h"
#include "runtime/QORHeap.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Makes one read from the current position and moves it, so a remainder longer than 256 bytes
// comes back cut.
std::string ReadRest(QORFileObject& file) {
    char buffer[256];
    const unsigned got = file.Read(buffer, sizeof buffer);
    return std::string(buffer, got);
}

} // namespace

TEST(MemoryFile, GrowsFromSixteenBytesInPageSteps) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(16), QOR_SUCCESS);
    EXPECT_EQ(file.GetAttributes(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.GetAllocatedSize(), 16u);

    const char twenty[] = "0123456789abcdefghij";
    EXPECT_EQ(file.Write(twenty, 20), 20u);
    EXPECT_EQ(file.GetLength(), 20u);
    EXPECT_EQ(file.GetAllocatedSize(), 4096u) << "20 + 20 rounded up to a page";
    EXPECT_GE(qorHeapGetLength(nullptr, file.GetBuffer()), 4096u);

    // The write ends at 20 + 5000 = 5020, past the 4096 allocated. Adding the write size again
    // gives 10020, which rounds up to three pages.
    std::vector<char> big(5000, 'x');
    EXPECT_EQ(file.Write(big.data(), 5000), 5000u);
    EXPECT_EQ(file.GetAllocatedSize(), 12288u) << "5020 + 5000 rounded up";
    EXPECT_EQ(file.GetPosition(), 5020u);

    // Overwriting inside the file neither grows nor moves the end.
    file.Seek(2, QOR_SEEK_BEGIN);
    EXPECT_EQ(file.Write("AB", 2), 2u);
    EXPECT_EQ(file.GetLength(), 5020u);
    file.Seek(0, QOR_SEEK_BEGIN);
    EXPECT_EQ(ReadRest(file).substr(0, 21), "01AB456789abcdefghijx");
}

TEST(MemoryFile, SeeksClampAndExtendAWritableFileWithZeros) {
    EMemoryFile file;
    file.Create(16);
    file.Write("0123456789", 10);
    // The rows run in order on one file, each starting where the last one stopped: -3 from
    // position 10 gives 7, and 5000 from the end starts at the length 20 set by the row before.
    struct Case {
        int offset;
        int method;
        unsigned position;
        unsigned length;
    } cases[] = {
        {-10, QOR_SEEK_BEGIN, 0, 10},     {0, QOR_SEEK_END, 10, 10},
        {-3, QOR_SEEK_CURRENT, 7, 10},    {-100, QOR_SEEK_END, 0, 10},
        {4, QOR_SEEK_CURRENT, 4, 10},     {20, QOR_SEEK_BEGIN, 20, 20},
        {5000, QOR_SEEK_END, 5020, 5020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.method);
        EXPECT_EQ(file.Seek(c.offset, c.method), c.position);
        EXPECT_EQ(file.GetPosition(), c.position);
        EXPECT_EQ(file.GetLength(), c.length);
    }
    // Bytes 8 and 9 are the last ones written; 10 to 19 came from the seek to 20 and must read as
    // zeros.
    file.Seek(8, QOR_SEEK_BEGIN);
    const std::string rest = ReadRest(file);
    EXPECT_EQ(rest.substr(0, 12), std::string("89") + std::string(10, '\0'));

    // The file is cut at the position, which leaves the position at the new end. The read there
    // has nothing to deliver, so a null buffer is acceptable.
    file.Seek(5, QOR_SEEK_BEGIN);
    EXPECT_EQ(file.SetEndOfFile(), QOR_SUCCESS);
    EXPECT_EQ(file.GetLength(), 5u);
    EXPECT_EQ(file.Read(nullptr, 1), 0u);
}

TEST(MemoryFile, AnAttachedBufferIsNeverWrittenPastItsEndNorFreed) {
    // Four '#' bytes on either side of the attached eight show a write that strays out of the
    // buffer.
    char memory[16];
    std::memset(memory, '#', sizeof memory);
    std::memcpy(memory + 4, "abcdefgh", 8);
    EMemoryFile file;
    ASSERT_EQ(file.Attach(memory + 4, 8), QOR_SUCCESS);
    EXPECT_EQ(file.GetAttributes(), QOR_FILE_READ);
    EXPECT_EQ(file.GetLength(), 8u);
    EXPECT_EQ(ReadRest(file), "abcdefgh");

    file.Seek(2, QOR_SEEK_BEGIN);
    EXPECT_EQ(file.Write("XY", 2), 2u) << "inside the buffer";
    file.Seek(6, QOR_SEEK_BEGIN);
    EXPECT_EQ(file.Write("1234", 4), 0u) << "would pass the end";
    EXPECT_EQ(file.GetPosition(), 6u);
    // The position may lie past the end although the length stays 8; reading, writing and cutting
    // there must all be refused.
    EXPECT_EQ(file.Seek(20, QOR_SEEK_BEGIN), 20u);
    EXPECT_EQ(file.GetLength(), 8u) << "an attached buffer does not grow";
    EXPECT_EQ(file.Read(memory, 1), 0u);
    EXPECT_EQ(file.SetEndOfFile(), QOR_FAILURE);
    EXPECT_EQ(file.Write("z", 1), 0u);
    EXPECT_EQ(std::string(memory, 16), "####abXYefgh####");

    QORFileObject* copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetPosition(), 0u);
    EXPECT_EQ(copy->Write("WRITABLE", 8), 8u) << "the copy owns its buffer";
    delete copy;
    EXPECT_EQ(std::string(memory, 16), "####abXYefgh####");

    file.Release();
    EXPECT_EQ(file.GetAttributes(), 0);
    EXPECT_EQ(file.GetBuffer(), nullptr);
}

TEST(MemoryFile, ADuplicateIsAnIndependentCopyAtTheStart) {
    EMemoryFile file;
    file.Create(0);
    file.Write("original", 8);
    QORFileObject* copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsKindOf("EMemoryFile"));
    EXPECT_EQ(copy->GetPosition(), 0u);
    copy->Write("COPY", 4);
    // Writing "COPY" left the copy at position 4, so the rest is the untouched tail of "original".
    EXPECT_EQ(ReadRest(*copy), "inal");
    file.Seek(0, QOR_SEEK_BEGIN);
    EXPECT_EQ(ReadRest(file), "original");
    delete copy;
}

TEST(MemoryFile, ThreadsSharingOneFileWriteWholeRecords) {
    EMemoryFile file;
    file.Create(16);
    constexpr int kThreads = 4, kRecords = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&file, t] {
            char record[8];
            std::memset(record, 'a' + t, sizeof record);
            for (int i = 0; i < kRecords; ++i)
                file.Write(record, sizeof record);
        });
    // The length and the buffer pointer are read after all writers have finished, since a growing
    // write may replace the buffer.
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(file.GetLength(), unsigned(kThreads * kRecords * 8));
    const auto* bytes = static_cast<const char*>(file.GetBuffer());
    // Threads may interleave in any order, but whole records fill slots of eight equal bytes. Two
    // writes that took the same position would also leave the length short of 64000.
    for (unsigned at = 0; at < file.GetLength(); at += 8)
        ASSERT_EQ(std::string(bytes + at, 8), std::string(8, bytes[at])) << "torn record at " << at;
}

TEST(FileObject, TheAbstractFileAnswersThroughItsPlainOperations) {
    kmwtest::ProbeFile probe;
    probe.Write("0123456789", 10);
    EXPECT_EQ(probe.SetEndOfFile(), QOR_FAILURE);
    EXPECT_EQ(probe.GetLargeLength(), 10u);
    EXPECT_EQ(probe.SeekLarge(0x100000003LL, QOR_SEEK_BEGIN), 3u) << "the low 32 bits";
    EXPECT_EQ(probe.GetLargePosition(), 3u);
    EXPECT_EQ(probe.OpenRelativeFile(u"x.dat", QOR_FILE_READ), nullptr) << "no related file";
}
