// Reading a container of 10,000 small records and one of a single 64 MB record, beside
// plain reads of the same bytes from the same disk file: the container's own cost. The
// files are written into a temporary folder when the benchmarks start.
#include "codec/LBTFile.h"
#include "runtime/ERawFile.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSmallRecords = 10000;
constexpr unsigned kLargeRecord = 64u << 20;
// The size of one write, and of the buffer that reads the large record.
constexpr unsigned kChunk = 1u << 20;

// Writes both containers on construction and keeps the small records' lengths, which the plain
// reader needs because it doesn't interpret record headers.
class Files {
public:
    Files() {
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/kmw-bench-XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        small = folder + "/small.lbt";
        large = folder + "/large.lbt";
        // The fixed seed gives the same record lengths on every run.
        std::mt19937 random(2101);
        // Lengths run from 16 to 256 bytes: a draw of 500 leaves 18 after the modulo and gives 34.
        for (int i = 0; i < kSmallRecords; ++i)
            smallLengths.push_back(16 + random() % 241);
        Write(small, smallLengths);
        Write(large, {kLargeRecord});
    }
    ~Files() { std::filesystem::remove_all(folder); }

    std::string folder, small, large;
    std::vector<unsigned> smallLengths;

private:
    static void Write(const std::string& path, const std::vector<unsigned>& lengths) {
        ERawFile file;
        file.Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_WRITE);
        LBTFileHeader header;
        LBTFile::SetFileHeader(&header, 0, nullptr);
        LBTFile container;
        container.Open(&file, &header);
        std::vector<char> data(kChunk, 'x');
        for (unsigned length : lengths) {
            container.DescendRecord("record  ");
            // A small record takes one write and the large one 64, all from the same chunk of
            // filler.
            for (unsigned done = 0; done < length; done += kChunk)
                container.Write(data.data(), std::min(kChunk, length - done));
            container.AscendRecord();
        }
    }
};

// Read calls this ahead of its timing loop, so writing the files is never measured.
const Files& TheFiles() {
    static const Files files;
    return files;
}

// Every record descended, read whole into `buffer` and ascended; the bytes read.
std::uint64_t ReadThroughContainer(const std::string& path, std::vector<char>& buffer) {
    // Declared before the container that uses it, so it is destroyed after it.
    ERawFile file;
    LBTFile container;
    if (file.Open(path.c_str(), QOR_FILE_READ) != QOR_SUCCESS ||
        container.Open(&file, nullptr) != QOR_SUCCESS)
        return 0;
    std::uint64_t total = 0;
    while (container.DescendRecord(nullptr) == QOR_SUCCESS) {
        // A record ends with a read of zero bytes, so even one that fits the buffer costs a second
        // call.
        while (unsigned got = container.Read(buffer.data(), unsigned(buffer.size())))
            total += got;
        container.AscendRecord();
    }
    return total;
}

// The same reads straight from the file: the header, then each record's header and data.
std::uint64_t ReadPlainly(const std::string& path, const std::vector<unsigned>& lengths,
                          std::vector<char>& buffer) {
    ERawFile file;
    if (file.Open(path.c_str(), QOR_FILE_READ) != QOR_SUCCESS)
        return 0;
    LBTFileHeader header;
    LBTRecordHeader record;
    file.Read(&header, sizeof header);
    std::uint64_t total = 0;
    for (unsigned length : lengths) {
        // Read only to move past it and to match the container's input; the length comes from the
        // caller's list, which must be in the order written.
        file.Read(&record, sizeof record);
        // A short read carries on with what is left. A read of nothing returns the partial total,
        // which Read then reports as a mismatch.
        for (unsigned left = length; left;) {
            const unsigned got = file.Read(buffer.data(), std::min(left, unsigned(buffer.size())));
            if (!got)
                return total;
            total += got;
            left -= got;
        }
    }
    return total;
}

// One body for all four benchmarks: `large` picks the file and `anchor` the reader.
void Read(benchmark::State& state, bool large, bool anchor) {
    const Files& files = TheFiles();
    const std::string& path = large ? files.large : files.small;
    const std::vector<unsigned> lengths =
        large ? std::vector<unsigned>{kLargeRecord} : files.smallLengths;
    std::uint64_t expected = 0;
    for (unsigned length : lengths)
        expected += length;
    // Both readers share this buffer size, so they differ only in the container's work. 4096 bytes
    // hold any small record whole, while the large one takes 64 fills of 1 MB.
    std::vector<char> buffer(large ? kChunk : 4096);
    for (auto _ : state) {
        const std::uint64_t total =
            anchor ? ReadPlainly(path, lengths, buffer) : ReadThroughContainer(path, buffer);
        // Checked on every pass, so a reader that stops early can't pass for a fast one. The loop
        // may be left early only because SkipWithError was called first.
        if (total != expected) {
            state.SkipWithError("not every byte was read");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(expected));
}

void RegisterAll() {
    for (bool large : {false, true}) {
        const std::string family = large ? "LBTFile/1x64MB-record/" : "LBTFile/10000-records/";
        benchmark::RegisterBenchmark((family + "anchor:ERawFile").c_str(), Read, large, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((family + "LBTFile").c_str(), Read, large, false)
            ->Unit(benchmark::kMillisecond);
    }
    // Each small record costs the file three position calls beside its two reads.
    benchsupport::SetTarget("LBTFile/10000-records", "LBTFile", 2.5, "<= 2.50");
    // The limit is tighter here because opening and closing a single record is spread over 64 MB
    // of data.
    benchsupport::SetTarget("LBTFile/1x64MB-record", "LBTFile", 1.05, "<= 1.05");
}

// Initialising this constant registers the benchmarks before main runs.
const int kRegistered = (RegisterAll(), 0);

} // namespace
