// Damaged containers go through the fuzz target's walk, which aborts on any record that
// reaches outside the one around it; AddressSanitizer watches every read.
#include "ContainerBytes.h"
#include "DamagedCopies.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int kmwReplay_LBTFile(const std::uint8_t* data, std::size_t size);

namespace {

using codectest::Record;
using codectest::RecordClaiming;

std::string Fixture() {
    return codectest::Container(
        Record("DirEntry",
               Record("filedata", "abc") + Record("aaaaaaaa", Record("bbbbbbbb", "xy") + "loose")) +
            RecordClaiming("filedata", ~std::uint64_t{0}, Record("inner   ", "tail")),
        0x02000400, "damaged");
}

void Walk(const std::string& bytes) {
    kmwReplay_LBTFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

TEST(LBTFileDamage, TruncatedContainersAreWalkedWithinTheirBytes) {
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    codectest::ForEachTruncation(Fixture(), Walk);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks)
        << "every record entry and copied file was freed";
}

TEST(LBTFileDamage, MutatedContainersAreWalkedWithinTheirBytes) {
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    codectest::ForEachMutation(Fixture(), Walk);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks);
}
