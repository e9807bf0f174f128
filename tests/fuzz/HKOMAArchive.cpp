// Any bytes as an archive: opened, every directory walked, every entry read whole and
// streamed and as stored. Nothing reaches outside the bytes; reads stay within each entry's
// size and the walk ends where it began.
#include "codec/HKOMAArchive.h"
#include "runtime/EMemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Directories nested deeper than this are not entered, which keeps the walk's stack and
// time bounded; so is every stream's output.
constexpr int kDeepest = 32;
constexpr std::uint64_t kMostPerEntry = 1u << 22;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void ReadEntry(HKOMAArchive& archive, const EString& name, int stream) {
    // Names may repeat: the entry opened is the first of its name.
    const HKOMAArchive::EFileEntry* found =
        archive.GetCurrentDirectory()->FindEntry(name.GetBuffer());
    Require(found != nullptr);
    if (stream == 0 && found->Size > kMostPerEntry)
        return;
    if (archive.DescendFile(name.GetBuffer(), "fuzz", stream) != QOR_SUCCESS) {
        Require(archive.GetOpenEntry() == nullptr);
        return;
    }
    const HKOMAArchive::EFileEntry& entry = *archive.GetOpenEntry();
    Require(&entry == found);
    static std::uint8_t buffer[8192];
    std::uint64_t total = 0;
    while (total < kMostPerEntry) {
        const unsigned got = archive.Read(buffer, sizeof buffer);
        if (got == 0)
            break;
        total += got;
    }
    // A whole read decoded the entry's size and no more; a streamed one stops there too.
    if (entry.Encoding != HKOMA_ENCODING_RAW)
        Require(stream == 0 ? total == entry.Size : total <= entry.Size);
    // Nothing is written into an archive that is read.
    Require(archive.Write(buffer, 1) == 0);
    archive.AscendFile();
    Require(archive.GetOpenEntry() == nullptr);
}

void ReadStored(HKOMAArchive& archive, const EString& name) {
    const EWideString wide(name.GetBuffer());
    QORFileObject* stored = archive.OpenRelativeFile(wide.GetBuffer(), QOR_FILE_READ);
    if (!stored)
        return;
    static std::uint8_t buffer[8192];
    std::uint64_t total = 0;
    while (unsigned got = stored->Read(buffer, sizeof buffer))
        total += got;
    Require(total == stored->GetLargeLength());
    delete stored;
}

void Walk(HKOMAArchive& archive, int depth) {
    HKOMAArchive::EDirectory* directory = archive.GetCurrentDirectory();
    for (unsigned i = 0; i < directory->GetCount(); ++i) {
        const EString name(directory->GetAt(i)->Name);
        const HKOMAArchive::EFileEntry entry = directory->GetAt(i)->Entry;
        if (!entry.IsDirectory()) {
            ReadEntry(archive, name, 0);
            ReadEntry(archive, name, 1);
            ReadStored(archive, name);
        } else if (depth < kDeepest &&
                   archive.DescendDirectory(name.GetBuffer(), nullptr) == QOR_SUCCESS) {
            Walk(archive, depth + 1);
            Require(archive.AscendDirectory() == QOR_SUCCESS);
        }
        Require(archive.GetCurrentDirectory() == directory);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x100000)
        return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(size));
    HKOMAArchive archive;
    if (archive.Open(&file, nullptr) != QOR_SUCCESS)
        return 0;
    Walk(archive, 0);
    // Paths from the root: an empty one, and the first entry's name under any directory.
    Require(archive.ChangeDirectory("") == QOR_SUCCESS);
    HKOMAArchive::EDirectory* root = archive.GetCurrentDirectory();
    if (root->GetCount()) {
        const EString path = EString("\\") + root->GetAt(0)->Name.GetBuffer() + "\\x";
        archive.OpenFile(path.GetBuffer(), nullptr, 1);
        archive.AscendFile();
    }
    archive.Close();
    return 0;
}
