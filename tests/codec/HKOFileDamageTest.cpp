// Damaged files go through the fuzz target's walk, which aborts when anything an open
// leaves reaches outside the input; AddressSanitizer watches every read.
#include "HKOFileBytes.h"
#include "fuzz/HKOFileFuzzing.h"
#include "DamagedCopies.h"

#include <gtest/gtest.h>

namespace {

using codectest::Words;

std::string Fixture() {
    codectest::HKOFileBytes file = codectest::StillImage("frame bytes");
    file.Header("SoundInf", codectest::SoundInfoData(1, 8000, 10))
        .Header("Sequence", Words({0, 2, 1, 3}))
        .Header("cpyright", std::string("\xFF\xFE"
                                        "c\0",
                                        4))
        .Header("descript", "#title\r\nT\r\n#hot-spot\r\n1,2\r\n")
        .Stream("Palette ", Words({0x112233, 0x445566}));
    return file.Bytes();
}

// No result is checked, since a damaged file may rightly fail to open.
void Open(const std::string& bytes) {
    hkofuzz::OpenAnyFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

TEST(HKOFileDamage, TruncatedFilesOpenWithinTheirBytes) {
    // Counted before the walk, so a block left behind by even one damaged copy makes the totals
    // differ.
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    codectest::ForEachTruncation(Fixture(), Open);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks)
        << "every sequence table and text was freed";
}

// Unlike truncation, this reaches the reader with records whose contents have changed.
TEST(HKOFileDamage, MutatedFilesOpenWithinTheirBytes) {
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    codectest::ForEachMutation(Fixture(), Open);
    EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks);
}
