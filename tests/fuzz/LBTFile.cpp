// Walks any byte string as a container: every record is descended, read to its end and
// ascended, and no record may reach outside the one around it.
#include "codec/LBTFile.h"
#include "runtime/EMemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Every record is read; records nested deeper than this are not parsed further, which
// keeps the walk's stack and time bounded on long inputs.
constexpr int kDeepest = 48;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// A record's bytes in the underlying file.
struct Span {
    std::uint64_t start, end;
};

void ReadRecord(LBTFile& container, const Span& record) {
    const std::uint64_t length = record.end - record.start;
    std::uint8_t buffer[1024];
    std::uint64_t total = 0;
    while (unsigned got = container.Read(buffer, sizeof buffer)) {
        total += got;
        Require(total <= length);
    }
    Require(total == length && container.GetLargePosition() == length);
    Require(container.Write(buffer, 1) == 0);
    Require(container.SeekLarge(5, QOR_SEEK_END) == length);
    Require(container.SeekLarge(-1, QOR_SEEK_BEGIN) == 0);
}

void Walk(LBTFile& container, const Span& parent, int depth) {
    QORFileObject* file = container.GetFile();
    while (container.DescendRecord(nullptr) == QOR_SUCCESS) {
        const std::uint64_t start = file->GetLargePosition();
        const std::uint64_t length = container.GetLargeLength();
        Require(start >= parent.start && start <= parent.end && length <= parent.end - start);
        const Span record{start, start + length};
        ReadRecord(container, record);
        if (depth < kDeepest)
            Walk(container, record, depth + 1);
        Require(container.AscendRecord() == QOR_SUCCESS);
        Require(file->GetLargePosition() == record.end);
    }
    Require(file->GetLargePosition() <= parent.end);
    // A search by identifier stops inside the parent too.
    container.SeekLarge(0, QOR_SEEK_BEGIN);
    if (container.DescendRecord("filedata") == QOR_SUCCESS) {
        Require(file->GetLargePosition() + container.GetLargeLength() <= parent.end);
        container.AscendRecord();
    }
    Require(file->GetLargePosition() <= parent.end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x7FFFFFFF)
        return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(size));
    LBTFile container;
    if (container.Open(&file, nullptr) != QOR_SUCCESS)
        return 0;
    const Span root{sizeof(LBTFileHeader), size};
    Walk(container, root, 0);
    // A duplicate walks the same records over a file of its own.
    container.SeekLarge(0, QOR_SEEK_BEGIN);
    auto* copy = static_cast<LBTFile*>(container.Duplicate());
    Require(copy != nullptr);
    Walk(*copy, root, kDeepest);
    delete copy;
    return 0;
}
