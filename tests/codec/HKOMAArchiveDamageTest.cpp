// Damaged archives go through the fuzz target's walk, which opens every directory and reads
// every entry whole, streamed and as stored; AddressSanitizer watches every read, and
// everything the walk allocated is freed again.
#include "DamagedCopies.h"

#include "codec/HKOMAArchive.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" int kmwReplay_HKOMAArchive(const std::uint8_t* data, std::size_t size);

namespace {

// A directory with one file in each encoding, and a file beside it at the root.
std::string Fixture() {
    EMemoryFile file;
    file.Create(0);
    HKOMAArchive archive;
    HKOMAArchive::EFileEntryList root, sub;
    root.AddEntry("dir", HKOMA_ATTRIBUTE_DIRECTORY, 0);
    root.AddEntry("top", 0, HKOMA_ENCODING_CODE);
    const std::uint32_t encodings[] = {HKOMA_ENCODING_RAW, HKOMA_ENCODING_CODE,
                                       HKOMA_ENCODING_BSHF_CRYPT, HKOMA_ENCODING_CRYPT};
    for (std::uint32_t encoding : encodings)
        sub.AddEntry(HKOMAGetEncodingName(encoding), 0, encoding);
    const char text[] = "stereo stereo pair pair";
    archive.Open(&file, &root);
    archive.DescendFile("top", nullptr, 0);
    archive.Write(text, sizeof text);
    archive.AscendFile();
    archive.DescendDirectory("dir", &sub);
    for (std::uint32_t encoding : encodings) {
        // The fuzz walk reads with the key "fuzz".
        archive.DescendFile(HKOMAGetEncodingName(encoding), "fuzz", 0);
        archive.Write(text, sizeof text);
        archive.AscendFile();
    }
    archive.Close();
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

void Walk(const std::string& bytes) {
    kmwReplay_HKOMAArchive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

TEST(HKOMAArchiveDamage, TruncatedArchivesAreWalkedWithinTheirBytes) {
    Walk(Fixture());
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    codectest::ForEachTruncation(Fixture(), Walk);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks);
}

TEST(HKOMAArchiveDamage, MutatedArchivesAreWalkedWithinTheirBytes) {
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    codectest::ForEachMutation(Fixture(), Walk);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks);
}
