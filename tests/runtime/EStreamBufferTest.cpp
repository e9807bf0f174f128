/*
 * Exercises a byte queue kept as a chain of blocks. Bytes go in by Write, by ReadFromFile or by
 * PutBuffer followed by Flush, and leave by Read, by WriteToFile or by GetBuffer followed by
 * Release. The tests look at the chain itself as well as at the data, because a view must be
 * contiguous and may join blocks. The last test runs long random sequences against a plain deque
 * and compares the two after every step.
 */
#include "runtime/EStreamBuffer.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

struct ChainCensus {
    int blocks = 0;
    unsigned valid = 0;
    std::vector<unsigned> capacities;
};

// Walks the chain from its head and adds up what the blocks themselves report, which gives a
// figure to hold against the buffer's own GetLength.
ChainCensus Census(const EStreamBuffer& buffer) {
    ChainCensus census;
    for (const EStreamBuffer::EBlock* block = buffer.GetHeadBlock(); block;
         block = block->GetNext()) {
        ++census.blocks;
        census.valid += block->GetValidLength();
        census.capacities.push_back(block->GetCapacity());
    }
    return census;
}

std::string Drain(EStreamBuffer& buffer) {
    std::string text(buffer.GetLength(), '\0');
    // Cut to what Read returned, so a short read shows as missing text and not as trailing zeros.
    // The buffer is consumed.
    text.resize(buffer.Read(text.data(), unsigned(text.size())));
    return text;
}

} // namespace

TEST(StreamBuffer, BlocksAreJoinedOnlyWhenAContiguousViewIsAsked) {
    EStreamBuffer buffer;
    EXPECT_EQ(buffer.GetBuffer().pointer, nullptr);
    const std::string ten(10, 'a'), more(5000, 'b');
    buffer.Write(ten.data(), 10);
    buffer.Write(more.data(), 5000);
    ChainCensus census = Census(buffer);
    // Capacities are multiples of 4096. The second write gets 8192, which is 5000 rounded up; the
    // 914 bytes left over after filling the first block would have needed only 4096.
    EXPECT_EQ(census.capacities, (std::vector<unsigned>{4096, 8192}));

    // A length of 0 asks for everything, which forces the two blocks into one.
    const EStreamBuffer::EView view = buffer.GetBuffer(0);
    ASSERT_EQ(view.length, 5010u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view.pointer), 5010), ten + more);
    EXPECT_EQ(Census(buffer).blocks, 1);
    EXPECT_EQ(buffer.GetLength(), 5010u) << "a view consumes nothing";
}

TEST(StreamBuffer, ReleaseConsumesFromTheViewAndNoFurther) {
    EStreamBuffer buffer;
    buffer.Write("0123456789", 10);
    EStreamBuffer::EView view = buffer.GetBuffer(3);
    EXPECT_EQ(view.length, 3u);
    buffer.Release(3);
    EXPECT_EQ(buffer.GetLength(), 7u);
    view = buffer.GetBuffer();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view.pointer), view.length), "3456789");
    // A caller cannot release more than is there: 100 is cut to the 7 bytes left.
    buffer.Release(100);
    EXPECT_EQ(buffer.GetLength(), 0u) << "never more than the head holds";
    EXPECT_EQ(Census(buffer).valid, 0u);
}

TEST(StreamBuffer, PointerBeyondTheDataIsNullAndKeepsTheOrder) {
    EStreamBuffer buffer;
    buffer.Write("abc", 3);
    buffer.Write(std::string(5000, 'd').data(), 5000);
    // 4000 + 1004 is 5004, one byte past the 5003 held.
    EXPECT_EQ(buffer.GetPointer(4000, 1004), nullptr);
    // Even an empty range is refused at the very end, since no byte lies at that offset.
    EXPECT_EQ(buffer.GetPointer(5003, 0), nullptr);
    // Bytes 1 to 4 straddle the two blocks, "bc" in the first and "dd" in the second, so they must
    // be joined to be returned as one pointer.
    const unsigned char* joined = buffer.GetPointer(1, 4);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(joined), 4), "bcdd");
    EXPECT_EQ(Drain(buffer), "abc" + std::string(5000, 'd'));
}

TEST(StreamBuffer, FilesAreReadToTheirEndAndWrittenUntilTheyRefuse) {
    kmwtest::ProbeFile source;
    const std::string content(8192, 'x');
    source.Write(content.data(), 8192);
    // Writing left the position at the end, where ReadFromFile would find nothing.
    source.Seek(0, QOR_SEEK_BEGIN);
    EStreamBuffer buffer;
    EXPECT_EQ(buffer.ReadFromFile(&source), 0);
    EXPECT_EQ(source.reads, 2) << "a full first read asks again";
    EXPECT_EQ(buffer.GetLength(), 8192u);

    buffer.Write("tail", 4);
    kmwtest::ProbeFile sink;
    // The sink takes 8000 of the 8196 bytes. WriteToFile then reports 1 and releases nothing, so a
    // second try starts from the first byte again and would repeat those 8000 in the same file.
    sink.writeLimit = 8000;
    EXPECT_EQ(buffer.WriteToFile(&sink), 1);
    EXPECT_EQ(sink.GetLength(), 8000u);
    EXPECT_EQ(buffer.GetLength(), 8196u) << "the refused view stays buffered";

    kmwtest::ProbeFile whole;
    EXPECT_EQ(buffer.WriteToFile(&whole), 0);
    EXPECT_EQ(whole.Content(), content + "tail");
    EXPECT_EQ(buffer.GetLength(), 0u);
}

TEST(StreamBuffer, FlushCountsNoMoreThanTheRoomHeld) {
    EStreamBuffer buffer;
    // Asks for 10 bytes but gets a whole block of 4096, which the memset and the clipped Flush
    // below rely on.
    unsigned char* room = buffer.PutBuffer(10);
    ASSERT_NE(room, nullptr);
    std::memset(room, 'r', 4096);
    buffer.Flush(5000);
    EXPECT_EQ(buffer.GetLength(), 4096u);
    EXPECT_EQ(Census(buffer).valid, 4096u);
}

TEST(StreamBuffer, RandomOperationsMatchADequeModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // The generator's raw output is fixed by the standard, while the library's distributions
        // are not, so the remainder gives the same sequence everywhere and a failing seed and step
        // can be repeated.
        auto below = [&](unsigned n) { return unsigned(random() % n); };
        // One draw in eight may reach 11999 and so span several blocks; the others stay below 300
        // and pile up inside one.
        auto size = [&] { return below(8) == 0 ? below(12000) : below(300); };
        std::deque<unsigned char> model;
        EStreamBuffer buffer;
        // Bytes are numbered as they are written, wrapping at 256, so a byte that is lost,
        // repeated or out of place differs from the model.
        unsigned char next = 0;
        auto fill = [&](unsigned char* to, unsigned n) {
            for (unsigned i = 0; i < n; ++i)
                to[i] = next++;
        };
        for (int step = 0; step < 4000; ++step) {
            switch (below(9)) {
            case 0:
            case 1: {
                std::vector<unsigned char> bytes(size());
                fill(bytes.data(), unsigned(bytes.size()));
                ASSERT_EQ(buffer.Write(bytes.data(), unsigned(bytes.size())), bytes.size());
                model.insert(model.end(), bytes.begin(), bytes.end());
                break;
            }
            case 2: {
                const unsigned room = size(), used = room ? below(room + 1) : 0;
                unsigned char* to = buffer.PutBuffer(room);
                ASSERT_NE(to, nullptr);
                fill(to, used);
                buffer.Flush(used);
                // Reads the bytes back through the old pointer, which holds only while Flush
                // commits them where they lie.
                model.insert(model.end(), to, to + used);
                break;
            }
            case 3: {
                std::vector<unsigned char> out(size());
                const unsigned got = buffer.Read(out.data(), unsigned(out.size()));
                ASSERT_EQ(got, std::min<std::size_t>(out.size(), model.size()));
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, model.begin()));
                model.erase(model.begin(), model.begin() + got);
                break;
            }
            case 4:
            case 5: {
                const unsigned want = below(3) == 0 ? 0 : size();
                const EStreamBuffer::EView view = buffer.GetBuffer(want);
                // Zero, or more than is held, gives a view of everything.
                const std::size_t expected = want == 0 || want > model.size() ? model.size() : want;
                ASSERT_EQ(view.length, expected);
                ASSERT_TRUE(std::equal(view.pointer, view.pointer + view.length, model.begin()));
                // Releases some, none or all of the view, so later steps start from partly
                // consumed blocks.
                const unsigned release = view.length ? below(view.length + 1) : 0;
                buffer.Release(release);
                model.erase(model.begin(), model.begin() + release);
                break;
            }
            case 6:
            case 7: {
                // The offset may lie up to 49 past the end, so refused requests come up as well.
                const unsigned offset = below(unsigned(model.size()) + 50), count = size();
                const unsigned char* at = buffer.GetPointer(offset, count);
                if (std::size_t(offset) + count > model.size() ||
                    (count == 0 && offset >= model.size())) {
                    ASSERT_EQ(at, nullptr);
                } else {
                    ASSERT_NE(at, nullptr);
                    ASSERT_TRUE(std::equal(at, at + count, model.begin() + offset));
                }
                break;
            }
            default:
                // Reached by one step in nine and then taken one time in ten, so the buffer is
                // emptied about 44 times in 4000 steps and has time to grow in between.
                if (below(10) == 0) {
                    buffer.Delete();
                    model.clear();
                }
                break;
            }
            ASSERT_EQ(buffer.GetLength(), model.size()) << "step " << step;
            const ChainCensus census = Census(buffer);
            // The length the buffer keeps and the sum over its blocks must agree after every
            // operation, including those that joined blocks.
            ASSERT_EQ(census.valid, model.size()) << "step " << step;
            for (unsigned capacity : census.capacities)
                ASSERT_EQ(capacity % 4096, 0u);
        }
        const std::string rest = Drain(buffer);
        ASSERT_TRUE(std::equal(rest.begin(), rest.end(), model.begin(),
                               [](char a, unsigned char b) { return (unsigned char)a == b; }));
        // Reading everything also gives the blocks back: the chain is empty, not merely without
        // data.
        EXPECT_EQ(Census(buffer).blocks, 0);
    }
}
