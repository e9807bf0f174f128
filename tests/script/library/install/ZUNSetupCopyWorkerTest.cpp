// The copy worker: bytes and progress of whole copies (empty and odd sizes), a copy that
// fails its check or is cancelled between pieces leaving the destination as it was and no
// temporary file, and a second copy refused while one runs.
#include "script/library/install/ZUNSetupCopyWorker.h"

#include "runtime/EMemoryFile.h"
#include "runtime/EString.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened reads as "", the same as an empty one, so the tests also list the
// folder's names to tell the two apart.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // A folder that does not open gives nullptr at once, so the list is empty. The result is
    // sorted below because readdir promises no order.
    while (const dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// i * 131 alone repeats every 256 bytes; the i / 977 term shifts it along the file. Byte 0 is 0
// and byte 65536 is 67, so a piece written twice or in the wrong place shows in the comparison.
std::string Pattern(std::size_t size) {
    std::string bytes(size, 0);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 131 + i / 977);
    return bytes;
}

// A memory file whose reads after the first piece wait until released.
class GatedFile : public EMemoryFile {
public:
    // The count and the flags are guarded by the mutex, which is released before the real read.
    // Once open is set it stays set, so the later reads pass straight through.
    unsigned Read(void* buffer, unsigned bytes) override {
        std::unique_lock<std::mutex> hold(mutex);
        if (++reads > 1) {
            waiting = true;
            changed.notify_all();
            changed.wait(hold, [&] { return open; });
        }
        hold.unlock();
        return EMemoryFile::Read(buffer, bytes);
    }
    // Waits without a time limit, so the source must need at least two reads. As waiting is never
    // cleared, it does not matter whether the worker or the test gets here first.
    void WaitUntilWaiting() {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return waiting; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    bool waiting = false, open = false;
};

// The ASSERT leaves only this helper, not the calling test. The seek puts the position back at the
// first byte after the write.
void Fill(EMemoryFile& file, const std::string& bytes) {
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    file.Write(bytes.data(), unsigned(bytes.size()));
    file.Seek(0, QOR_SEEK_BEGIN);
}

std::string Text(const EWideString& s) { return s.GetBuffer() ? EString(s.GetBuffer()).GetBuffer() : ""; }

TEST(ZUNSetupCopyWorker, CopiesWholeFilesWithTheirProgress) {
    kmwtest::TemporaryFolder folder;
    ZUNSetupCopyWorker worker;
    ASSERT_EQ(worker.Start(), 0);
    std::uint64_t expectedTotal = 0;
    // Nothing, one byte, exactly one piece, and three pieces with 7 bytes over (196615).
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(0x10000),
                             std::size_t(3 * 0x10000 + 7)}) {
        const std::string bytes = Pattern(size);
        EMemoryFile source;
        Fill(source, bytes);
        const std::string destination = folder.Path() + "/f" + std::to_string(size);
        int finished = -1;
        // The callback's return value decides the outcome, so it hands the status on. It writes to
        // a local of this loop, which is why the copy must be waited for before the iteration
        // ends.
        ASSERT_EQ(worker.BeginCopy(&source, destination, [&](int status) { return finished = status; }), 0);
        // Progress is read while the worker copies.
        for (int i = 0; i < 100 && worker.IsCopying(); ++i) {
            // The macro takes fileSize by reference and compares after the call has filled it in,
            // so the 0 set here is not what is compared.
            std::uint64_t fileSize = 0;
            EXPECT_LE(worker.GetFileProgress(&fileSize), fileSize);
        }
        ASSERT_EQ(worker.WaitCopyFinished(10000), 0);
        EXPECT_EQ(finished, 0);
        // Starts non-empty so that the length of 0 below proves a successful copy clears the
        // message.
        EWideString message(u"x");
        EXPECT_EQ(worker.GetStatus(&message), ZUNSetupCopyWorker::kCopied) << size;
        EXPECT_EQ(message.GetLength(), 0u);
        EXPECT_EQ(Read(destination), bytes) << size;
        std::uint64_t fileSize = 99;
        EXPECT_EQ(worker.GetFileProgress(&fileSize), size);
        EXPECT_EQ(fileSize, size);
        // The total runs on over the worker's copies: 0, 1, 65537, then 262152.
        expectedTotal += size;
        EXPECT_EQ(worker.GetTotalProgress(), expectedTotal);
    }
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"f0", "f1", "f196615", "f65536"}));
    EXPECT_EQ(worker.BeginCopy(nullptr, folder.Path() + "/x"), 1);
    EMemoryFile empty;
    // An unopenable destination is refused by BeginCopy itself, with no wait, and the reason is
    // still left for GetStatus.
    EXPECT_EQ(worker.BeginCopy(&empty, "/nonexistent/folder/x"), 1);
    EWideString message;
    worker.GetStatus(&message);
    EXPECT_EQ(Text(message), "/nonexistent/folder/x を開けませんでした。");
}

TEST(ZUNSetupCopyWorker, AFailedCheckOrACancelLeavesTheDestinationAsItWas) {
    kmwtest::TemporaryFolder folder;
    const std::string destination = folder.Path() + "/kept.txt";
    std::ofstream(destination) << "old";
    ZUNSetupCopyWorker worker;
    ASSERT_EQ(worker.Start(), 0);

    EMemoryFile source;
    Fill(source, Pattern(1000));
    ASSERT_EQ(worker.BeginCopy(&source, destination, [](int) { return ZUNSetupCopyWorker::kFailed; }), 0);
    // The wait returns 0 because the copy has ended, whatever its outcome; success or failure
    // comes from GetStatus.
    ASSERT_EQ(worker.WaitCopyFinished(10000), 0);
    EWideString message;
    EXPECT_EQ(worker.GetStatus(&message), ZUNSetupCopyWorker::kFailed);
    EXPECT_EQ(Text(message), "ファイルのチェックサムが一致しません。");
    EXPECT_EQ(Read(destination), "old");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"kept.txt"});

    GatedFile gated;
    Fill(gated, Pattern(5 * 0x10000));
    ASSERT_EQ(worker.BeginCopy(&gated, destination), 0);
    // Holds the worker inside its second read, so the checks up to Cancel cannot race with the end
    // of the copy.
    gated.WaitUntilWaiting();
    EXPECT_TRUE(worker.IsCopying());
    EMemoryFile other;
    Fill(other, "x");
    EXPECT_EQ(worker.BeginCopy(&other, folder.Path() + "/other"), 1) << "one copy at a time";
    // Cancel has to come before Release, or the worker could finish the remaining pieces before it
    // sees the request.
    worker.Cancel();
    gated.Release();
    ASSERT_EQ(worker.WaitCopyFinished(10000), 0);
    EXPECT_EQ(worker.GetStatus(&message), ZUNSetupCopyWorker::kFailed);
    EXPECT_EQ(Text(message), "キャンセルしました。");
    std::uint64_t size = 0;
    // The read that was held still completes and counts: two of the five pieces, 131072 of 327680
    // bytes.
    EXPECT_EQ(worker.GetFileProgress(&size), 2u * 0x10000);
    EXPECT_EQ(Read(destination), "old");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"kept.txt"});
    worker.Stop();
    EXPECT_EQ(worker.WaitCopyFinished(0), 1);
}

} // namespace
