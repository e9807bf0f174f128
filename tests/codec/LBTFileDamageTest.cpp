// Damaged containers go through the fuzz target's walk, which aborts on any record that
// reaches outside the one around it; AddressSanitizer watches every read.
#include "ContainerBytes.h"
#include "runtime/QORHeap.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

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
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::size_t BlocksInUse() {
    QORHeapCensus census{};
    EXPECT_EQ(CheckHeapBlocks(qorGetGlobalHeap(), &census), nullptr);
    return census.usedBlocks;
}

} // namespace

TEST(LBTFileDamage, TruncatedContainersAreWalkedWithinTheirBytes) {
    const std::string fixture = Fixture();
    const std::size_t blocks = BlocksInUse();
    for (std::size_t size = 0; size <= fixture.size(); ++size) {
        SCOPED_TRACE(size);
        Walk(fixture.substr(0, size));
    }
    EXPECT_EQ(BlocksInUse(), blocks) << "every record entry and copied file was freed";
}

TEST(LBTFileDamage, MutatedContainersAreWalkedWithinTheirBytes) {
    const std::string fixture = Fixture();
    const std::size_t blocks = BlocksInUse();
    for (std::size_t at = 0; at < fixture.size(); ++at) {
        const std::uint8_t original = std::uint8_t(fixture[at]);
        for (std::uint8_t value :
             {std::uint8_t(0), std::uint8_t(0xFF), std::uint8_t(original ^ 0x80),
              std::uint8_t(original + 1), std::uint8_t(original - 1)}) {
            SCOPED_TRACE(std::to_string(at) + " = " + std::to_string(value));
            std::string mutated = fixture;
            mutated[at] = char(value);
            Walk(mutated);
        }
    }
    EXPECT_EQ(BlocksInUse(), blocks);
}
