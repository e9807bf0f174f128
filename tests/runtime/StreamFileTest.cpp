// The first-in first-out file and the producer/consumer file.
#include "runtime/ERawFile.h"
#include "runtime/EStreamFileBuffer.h"
#include "runtime/ESyncStreamFile.h"
#include "runtime/QORHeap.h"

#include "TestFiles.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A backing file that can refuse writes, or give short reads.
class BackingFile : public kmwtest::ProbeFile {
public:
    // A short read gives nothing at all rather than a part, and the flag leaves writes as they
    // are.
    unsigned Read(void* buffer, unsigned bytes) override {
        return shortReads ? 0 : ProbeFile::Read(buffer, bytes);
    }
    bool shortReads = false;
};

std::string Text(const void* bytes, unsigned n) {
    return std::string(static_cast<const char*>(bytes), n);
}

long long Milliseconds(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Readers share the one read position: each takes its seek and read under `readers` and
// sums what it got beside what the source holds where it read.
struct RandomReader {
    unsigned seed;
    // Both sums are multiplied by 31 before each read is added, so the order of the reads counts
    // as well as their bytes. They wrap in the same way and stay comparable.
    unsigned long long readSum = 0, sourceSum = 0, bytes = 0;

    void Run(ESyncStreamFile& stream, const std::vector<unsigned char>& source,
             QORCriticalSection& readers, const std::atomic<bool>& producerDone) {
        const unsigned size = unsigned(source.size());
        std::mt19937 random(seed);
        std::vector<unsigned char> buffer(100000);
        // Goes on until the producer is done and at least an eighth of the source has been read,
        // so a reader that got little during production still does its share.
        while (!producerDone.load() || bytes < size / 8) {
            // Held over the seek, the position query and the read. Without it another reader could
            // move the shared position, and the bytes would be compared with the wrong part of the
            // source.
            QORScopedLock guard(readers);
            if (random() % 8 == 0)
                stream.Seek(int(random() % size), QOR_SEEK_BEGIN);
            const unsigned at = stream.GetPosition();
            const unsigned n = 1 + random() % 100000;
            const unsigned got =
                stream.ReadWithTimeout(buffer.data(), n, random() % 10 == 0, random() % 20);
            // Checked before the sums are taken, since the source range below must not run past
            // its end.
            ASSERT_LE(std::uint64_t(at) + got, size);
            bytes += got;
            readSum = std::accumulate(buffer.begin(), buffer.begin() + got, readSum * 31);
            sourceSum =
                std::accumulate(source.begin() + at, source.begin() + at + got, sourceSum * 31);
            // Nothing read from a finished stream means its end was reached. Going back to the
            // start lets the reader collect the bytes it still needs.
            if (got == 0 && stream.GetAttributes() == QOR_FILE_READ)
                stream.Seek(0, QOR_SEEK_BEGIN);
        }
    }
};

} // namespace

TEST(StreamFileBuffer, QueuesBytesAndSeeksDropFromTheHead) {
    EStreamFileBuffer queue;
    EXPECT_EQ(queue.GetAttributes(), QOR_FILE_READ | QOR_FILE_WRITE);
    // Each row seeks in a queue of 20 bytes. A negative offset from the start drops nothing, -3
    // from the end keeps three bytes, -30 reaches before the head and keeps them all, and 100
    // drops them all.
    struct Case {
        int offset;
        int method;
        std::string left;
    } cases[] = {
        {10, QOR_SEEK_BEGIN, "abcdefghij"},
        {10, QOR_SEEK_CURRENT, "abcdefghij"},
        {-3, QOR_SEEK_END, "hij"},
        {0, QOR_SEEK_END, ""},
        {-5, QOR_SEEK_BEGIN, "0123456789abcdefghij"},
        {-30, QOR_SEEK_END, "0123456789abcdefghij"},
        {100, QOR_SEEK_BEGIN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.method));
        ASSERT_EQ(queue.Write("0123456789abcdefghij", 20), 20u);
        // Seek answers 0 in each case, as the head of the queue is always position 0.
        EXPECT_EQ(queue.Seek(c.offset, c.method), 0u);
        EXPECT_EQ(queue.GetLength(), c.left.size());
        EXPECT_EQ(queue.GetPosition(), 0u);
        char rest[32];
        // The buffer is larger than the queue, so this also empties it for the next row.
        EXPECT_EQ(Text(rest, queue.Read(rest, sizeof rest)), c.left);
    }
    EXPECT_EQ(queue.SetEndOfFile(), QOR_FAILURE);
}

TEST(StreamFileBuffer, AnswersForBothBasesAndDuplicatesEmpty) {
    EStreamFileBuffer queue;
    queue.Write("xyz", 3);
    EXPECT_STREQ(queue.GetClassName(), "EStreamFileBuffer");
    for (const char* name : {"EStreamFileBuffer", "QORFileObject", "EStreamBuffer", "QORObject"})
        EXPECT_TRUE(queue.IsKindOf(name)) << name;
    EXPECT_FALSE(queue.IsKindOf("EMemoryFile"));
    // The class has two bases, and each cast must give the address of that base's own part.
    EXPECT_EQ(queue.DynamicCast("EStreamBuffer"), static_cast<EStreamBuffer*>(&queue));
    EXPECT_EQ(queue.DynamicCast("QORFileObject"), static_cast<QORFileObject*>(&queue));
    // The copy is of the same class but starts without the queued bytes, and the caller has to
    // delete it.
    QORFileObject* copy = queue.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsKindOf("EStreamFileBuffer"));
    EXPECT_EQ(copy->GetLength(), 0u);
    delete copy;
}

TEST(SyncStreamFile, ChunksSpillWhenFullAndReadBackFromTheBackingFile) {
    const auto bytes = kmwtest::RandomBytes(40000, 1);
    for (bool backed : {false, true}) {
        SCOPED_TRACE(backed ? "backed" : "in memory");
        BackingFile backing;
        ESyncStreamFile stream;
        EXPECT_EQ(stream.GetAttributes(), 0);
        stream.Reset(ESyncStreamFile::kUnknownLength, backed ? &backing : nullptr);
        EXPECT_EQ(stream.GetAttributes(), 0x07);
        ASSERT_EQ(stream.Write(bytes.data(), 40000), 40000u);
        // 40000 bytes are two full chunks of 16384 and a third one with 7232.
        ASSERT_EQ(stream.GetChunkCount(), 3u);
        // Only full chunks go out to the backing file. The last one is still being filled and
        // stays in memory, as do all of them when there is no file.
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(stream.IsChunkSpilled(i), backed && i < 2) << i;
        EXPECT_EQ(backing.Content(), backed ? Text(bytes.data(), 32768) : "");
        EXPECT_EQ(stream.GetLength(), 40000u);

        // Reading walks in and out of the chunks; a chunk left behind is spilled again.
        std::vector<unsigned char> read(40000);
        // The read ends at 20000, inside the second chunk. It has left the first one, which goes
        // out again, while the second stays loaded for the next read.
        EXPECT_EQ(stream.ReadWithTimeout(read.data(), 20000, true, 0), 20000u);
        EXPECT_EQ(stream.IsChunkSpilled(0), backed);
        EXPECT_FALSE(stream.IsChunkSpilled(1)) << "the reader is inside";
        // Asks for 30000 although 20000 are left; without waiting the short count comes back at
        // once.
        EXPECT_EQ(stream.ReadWithTimeout(read.data() + 20000, 30000, true, 0), 20000u);
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(stream.IsChunkSpilled(1), backed);

        EXPECT_EQ(stream.Seek(100, QOR_SEEK_BEGIN), 100u);
        // A copy takes over all the bytes, spilled ones included, and the read position, but
        // moving the copy's position is its own affair.
        QORFileObject* copy = stream.Duplicate();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetLength(), 40000u);
        EXPECT_EQ(copy->GetPosition(), 100u);
        std::vector<unsigned char> copied(40000);
        copy->Seek(0, QOR_SEEK_BEGIN);
        EXPECT_EQ(copy->Read(copied.data(), 40000), 40000u);
        EXPECT_EQ(copied, bytes);
        delete copy;
    }
}

TEST(SyncStreamFile, LengthsPositionsAndTheFinishedState) {
    ESyncStreamFile stream;
    stream.Reset(100000, nullptr);
    stream.Write("0123456789", 10);
    EXPECT_EQ(stream.GetLength(), 100000u) << "announced";
    EXPECT_EQ(stream.Seek(-4, QOR_SEEK_CURRENT), 0u) << "below 0: at once, unchanged";
    EXPECT_EQ(stream.Seek(4, QOR_SEEK_BEGIN), 4u);
    EXPECT_EQ(stream.Seek(-1, QOR_SEEK_BEGIN), 4u);
    EXPECT_EQ(stream.Seek(2, QOR_SEEK_CURRENT), 6u);
    char rest[16];
    // Bytes 6 to 9 are there, so four of the sixteen asked for come back instead of a wait for the
    // announced rest.
    EXPECT_EQ(Text(rest, stream.ReadWithTimeout(rest, 16, true, 0)), "6789") << "noWait";
    // Finishing replaces the announced 100000 with the 10 bytes that really came.
    stream.Finish();
    EXPECT_EQ(stream.GetAttributes(), QOR_FILE_READ);
    EXPECT_EQ(stream.GetLength(), 10u);
    EXPECT_FALSE(stream.HasFailed());
    EXPECT_EQ(stream.Seek(0, QOR_SEEK_END), 10u);
    EXPECT_EQ(stream.Seek(5, QOR_SEEK_END), 10u) << "beyond a finished end: unchanged";
    EXPECT_EQ(stream.Read(rest, 16), 0u) << "no waiting once finished";

    // Reset makes a finished stream usable again, with no bytes and no failure left over.
    stream.Reset(ESyncStreamFile::kUnknownLength, nullptr);
    EXPECT_EQ(stream.GetLength(), 0u);
    stream.Write("abc", 3);
    EXPECT_EQ(stream.GetLength(), 3u) << "unknown: what was written";
    EXPECT_EQ(stream.Seek(-1, QOR_SEEK_END), 2u);
    // Ending in failure still lets the reader have what was written; HasFailed is how it tells
    // this from a normal end.
    stream.FinishFailed();
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_EQ(Text(rest, stream.Read(rest, 16)), "c") << "what came, then 0";
    EXPECT_EQ(stream.Read(rest, 16), 0u);
    EXPECT_EQ(stream.SetEndOfFile(), QOR_SUCCESS);
}

TEST(SyncStreamFile, ReadersWaitForTheProducerOrTheirTimeLimit) {
    ESyncStreamFile stream;
    stream.Reset(ESyncStreamFile::kUnknownLength, nullptr);
    char buffer[100];
    auto start = Clock::now();
    // The no-wait flag wins over the endless time limit, or this call would hang with no producer
    // running.
    EXPECT_EQ(stream.ReadWithTimeout(buffer, 100, true, INFINITE), 0u);
    EXPECT_LT(Milliseconds(start), 50);
    start = Clock::now();
    // With waiting allowed, the read uses up its limit of 60 milliseconds and then gives 0; the
    // check leaves 5 for timer rounding.
    EXPECT_EQ(stream.ReadWithTimeout(buffer, 100, false, 60), 0u);
    EXPECT_GE(Milliseconds(start), 55);

    // 40 bytes come, then the end: a read of 100 returns the 40.
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.Write(std::string(30, 'a').data(), 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.Write(std::string(10, 'b').data(), 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.Finish();
    });
    // The 100 bytes never arrive, so the read gathers both pieces and returns only when Finish
    // ends the stream.
    EXPECT_EQ(Text(buffer, stream.Read(buffer, 100)), std::string(30, 'a') + std::string(10, 'b'));
    producer.join();

    // A seek beyond what is written waits for it.
    stream.Reset(ESyncStreamFile::kUnknownLength, nullptr);
    std::thread writer([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stream.Write("0123456789", 10);
        }
    });
    // Position 45 exists only after the fifth write brings the length to 50, so the seek has to
    // sleep through the earlier ones.
    EXPECT_EQ(stream.Seek(45, QOR_SEEK_BEGIN), 45u);
    writer.join();
    EXPECT_EQ(Text(buffer, stream.ReadWithTimeout(buffer, 100, true, 0)), "56789");
}

TEST(SyncStreamFile, ABackingFileThatFailsLosesNothing) {
    const auto bytes = kmwtest::RandomBytes(100000, 2);
    BackingFile backing;
    // No byte is accepted, so each attempt to spill a chunk fails.
    backing.writeLimit = 0;
    ESyncStreamFile stream;
    stream.Reset(ESyncStreamFile::kUnknownLength, &backing);
    ASSERT_EQ(stream.Write(bytes.data(), 100000), 100000u);
    for (unsigned i = 0; i < stream.GetChunkCount(); ++i)
        EXPECT_FALSE(stream.IsChunkSpilled(i)) << "refused chunks stay in memory: " << i;
    std::vector<unsigned char> read(100000);
    // The read stops in the fourth chunk, which begins at 49152. The first three are left behind
    // while the file still refuses them.
    EXPECT_EQ(stream.Read(read.data(), 50000), 50000u);

    // Writes work again: chunks the reader leaves go out now; a reload that comes up short
    // fails that read and a later one succeeds.
    backing.writeLimit = ~0u;
    stream.Finish();
    // Goes on from 50000 and leaves the fourth chunk now that writes work, which is why that one
    // is spilled and the first is not.
    EXPECT_EQ(stream.Read(read.data() + 50000, 50000), 50000u);
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(stream.IsChunkSpilled(0)) << "left while the file refused";
    EXPECT_TRUE(stream.IsChunkSpilled(3));
    backing.shortReads = true;
    // Lands at the start of a spilled chunk, so the next read has to load it from the file.
    stream.Seek(3 * ESyncStreamFile::kChunkSize, QOR_SEEK_BEGIN);
    EXPECT_EQ(stream.Read(read.data(), 100), 0u);
    stream.Seek(0, QOR_SEEK_BEGIN);
    EXPECT_EQ(stream.Duplicate(), nullptr) << "a copy with a chunk missing is no copy";
    backing.shortReads = false;
    // Cleared so that bytes from the earlier reads cannot make the last comparison pass.
    std::fill(read.begin(), read.end(), 0);
    EXPECT_EQ(stream.Read(read.data(), 100000), 100000u);
    EXPECT_EQ(read, bytes);
}

TEST(SyncStreamFileSlow, AStreamStopsAtItsLargestLengthAndFails) {
    // Spills go nowhere: only the count matters here.
    class Discard : public kmwtest::ProbeFile {
    public:
        unsigned Write(const void*, unsigned bytes) override { return bytes; }
        unsigned Seek(int, int) override { return 0; }
        // Answers the offset it was asked for, so the stream takes each seek before a spill as
        // done.
        std::uint64_t SeekLarge(std::int64_t offset, int) override { return offset; }
    } backing;
    ESyncStreamFile stream;
    stream.Reset(ESyncStreamFile::kUnknownLength, &backing);
    std::vector<unsigned char> piece(1 << 24, 0x5A);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(stream.Write(piece.data(), 1 << 24), 1u << 24);
    EXPECT_FALSE(stream.HasFailed());
    // 255 pieces of 16 MiB leave exactly one piece up to 4 GiB. The largest length is two bytes
    // below that, so the last write is cut short by two.
    EXPECT_EQ(stream.Write(piece.data(), 1 << 24), (1u << 24) - 2) << "what fits";
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_EQ(stream.GetLength(), ESyncStreamFile::kMaxLength);
    // Reaching the limit also ends the stream, and no more writing is offered.
    EXPECT_EQ(stream.GetAttributes(), QOR_FILE_READ);
}

TEST(SyncStreamFileSlow, ThreeReadersFollowAProducerWithABackingFile) {
    constexpr unsigned kSize = 64u << 20;
    const auto source = kmwtest::RandomBytes(kSize, 3);
    kmwtest::TemporaryFolder folder;
    // Declared before the stream, so the file is still there when the stream is destroyed.
    ERawFile backing;
    ASSERT_EQ(backing.Open(folder.Path("backing").c_str(),
                           QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE),
              QOR_SUCCESS);
    ESyncStreamFile stream;
    stream.Reset(kSize, &backing);
    std::thread producer([&] {
        std::mt19937 random(4);
        for (unsigned at = 0; at < kSize;) {
            // The last piece is cut to what remains, so the producer ends exactly at the announced
            // size.
            const unsigned n = std::min<unsigned>(1 + random() % 70000, kSize - at);
            ASSERT_EQ(stream.Write(source.data() + at, n), n);
            at += n;
            // Pauses now and then so that the readers can catch up and have to wait for new bytes.
            if (random() % 64 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        }
        stream.Finish();
    });
    // Shared by the readers alone. The producer writes without it, so writing beside a read is
    // left to the stream's own locking.
    QORCriticalSection readers;
    std::atomic<bool> producerDone{false};
    RandomReader reader[3] = {{10}, {11}, {12}};
    auto read = [&](RandomReader* each) { each->Run(stream, source, readers, producerDone); };
    std::thread first(read, &reader[0]), second(read, &reader[1]), third(read, &reader[2]);
    producer.join();
    // Must be set before the joins, since the readers do not leave their loop without it.
    producerDone.store(true);
    first.join();
    second.join();
    third.join();
    for (const RandomReader& each : reader) {
        // The seed in the message tells which reader and which random sequence went wrong.
        EXPECT_EQ(each.readSum, each.sourceSum) << each.seed;
        EXPECT_GT(each.bytes, 0u) << each.seed;
    }
    // Everything reads back in order, from chunks in memory and spilled ones alike.
    std::vector<unsigned char> whole(kSize);
    // All other threads have ended by now, so the position can be moved without the lock.
    stream.Seek(0, QOR_SEEK_BEGIN);
    EXPECT_EQ(stream.Read(whole.data(), kSize), kSize);
    EXPECT_TRUE(whole == source);
    // 64 MiB are 4096 chunks. The file must reach past all but the last three, which shows that
    // the data really went through it.
    EXPECT_GT(backing.GetLength(), kSize - ESyncStreamFile::kChunkSize * 3);
}
