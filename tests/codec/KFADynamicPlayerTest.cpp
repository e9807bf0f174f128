// The streaming player over coded sound files from the test writer: what it decodes block
// by block, from any sample, in either mode, against the decoder run over the same blocks.
#include "CodedSoundSupport.h"
#include "codec/KFADynamicPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using codectest::Bytes;
using codectest::Fill;
using codectest::KFASoundFileShape;
using soundtest::CodedFile;
using soundtest::MakeFile;
using soundtest::Speech;
using soundtest::Take;

// Counts the blocks it decodes.
class CountingDecoder : public KFADecoder {
public:
    // The count belongs to the caller and is held by reference, so it must live for as long as
    // this decoder decodes.
    explicit CountingDecoder(std::atomic<int>& count) : count_(count) {}
    QORRESULT DecodeSoundData(HKOMADecodeContext* context, const HKOSoundBlockHeader* header,
                              void* output) override {
        // Counted before the base decoder runs, so a block that fails to decode counts as well.
        ++count_;
        return KFADecoder::DecodeSoundData(context, header, output);
    }

private:
    std::atomic<int>& count_;
};

class CountingPlayer : public KFADynamicPlayer {
public:
    // The override puts the counting decoder in the player's hands, while the count stays in the
    // player object where a test can read it.
    KFADecoder* CreateDecoder() override { return new CountingDecoder(decoded); }
    std::atomic<int> decoded{0};
};

struct Mode {
    const char* name;
    int queue;
};
const Mode kModes[] = {{"threaded", KFA_QUEUE_DEFAULT}, {"synchronous", KFA_QUEUE_SYNCHRONOUS}};

TEST(KFADynamicPlayer, StreamingGivesWhatDecodingTheBlocksInOrderGives) {
    for (bool lossless : {true, false}) {
        const CodedFile coded = MakeFile(lossless);
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(lossless ? "lossless " : "lossy ") + mode.name);
            EMemoryFile file;
            Fill(file, coded.bytes);
            KFADynamicPlayer player;
            ASSERT_EQ(player.Open(&file, mode.queue), QOR_SUCCESS);
            EXPECT_EQ(player.GetSampleCount(), coded.frames);
            // 99 is there to be overwritten: an offset of 0 afterwards shows that DecodeAt set it
            // and did not just leave it alone.
            std::uint32_t bytes = 0, offset = 99;
            Bytes all = Take(player, player.DecodeAt(0, &bytes, &offset), bytes);
            EXPECT_EQ(offset, 0u);
            // The end is judged by size, since DecodeNext goes on with the first block after the
            // last. A null block stops the test, so a stream that gives out early cannot keep this
            // loop running.
            while (all.size() < coded.Whole().size()) {
                void* block = player.DecodeNext(&bytes);
                ASSERT_NE(block, nullptr);
                const Bytes next = Take(player, block, bytes);
                all.insert(all.end(), next.begin(), next.end());
            }
            EXPECT_TRUE(all == coded.Whole());
        }
    }
}

TEST(KFADynamicPlayer, ThreadedAndSynchronousPlayersGiveTheSameSamples) {
    const CodedFile coded = MakeFile(false, 512);
    // The seeks jump forwards and back over blocks of 512, and three further blocks are taken
    // after each. 7000 lies in block 13, which starts at 6656, 100 in block 0, 10000 in block 19,
    // and 512 is exactly the start of block 1.
    const std::uint32_t seeks[] = {7000, 100, 10000, 3000, 512, 10999};
    std::vector<Bytes> results[2];
    for (int m = 0; m < 2; ++m) {
        EMemoryFile file;
        Fill(file, coded.bytes);
        KFADynamicPlayer player;
        ASSERT_EQ(player.Open(&file, kModes[m].queue), QOR_SUCCESS);
        for (std::uint32_t sample : seeks) {
            std::uint32_t bytes = 0, offset = 0;
            results[m].push_back(
                Take(player, player.DecodeAt(sample, &bytes, &offset), bytes, offset));
            for (int i = 0; i < 3; ++i)
                results[m].push_back(Take(player, player.DecodeNext(&bytes), bytes));
        }
    }
    // Each side holds 24 pieces, four for each of the six seeks. Two players that both gave
    // nothing would compare equal too, hence the check that the first piece has bytes.
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_FALSE(results[0].front().empty());
}

// Blocks of 1024 with a key block every fourth: sample 6500 lies in block 6.
TEST(KFADynamicPlayer, DecodeAtDecodesTheBlocksSinceTheKeyBlockOnce) {
    const CodedFile coded = MakeFile(false);
    struct Seek {
        const char* name;
        std::uint32_t first;
        int decodesBefore;
        std::uint32_t target;
        int decodes;
    };
    // Decoding starts at the last key block at or before the target. 6500 / 1024 is 6 and the key
    // block before it is 4, so blocks 4, 5 and 6 are decoded, which makes 3. 10000 lies in block 9
    // after key block 8, which makes 2, and 1500 in block 1 after key block 0, again 2.
    const Seek seeks[] = {
        {"into a block in the queue or ahead of it", 0, 1, 6500, 3},
        {"back through the index", 10000, 2, 1500, 2},
    };
    for (const Mode& mode : kModes) {
        for (const Seek& seek : seeks) {
            SCOPED_TRACE(std::string(mode.name) + ", " + seek.name);
            EMemoryFile file;
            Fill(file, coded.bytes);
            CountingPlayer player;
            ASSERT_EQ(player.Open(&file, mode.queue), QOR_SUCCESS);
            std::uint32_t bytes = 0, offset = 0;
            player.FreeBuffer(player.DecodeAt(seek.first, &bytes, &offset));
            // The count must be exact in threaded mode too, so blocks read ahead have to wait in
            // the queue undecoded; otherwise it would depend on how far the reader had got.
            ASSERT_EQ(player.decoded.load(), seek.decodesBefore);
            const Bytes got = Take(player, player.DecodeAt(seek.target, &bytes, &offset), bytes);
            EXPECT_EQ(player.decoded.load() - seek.decodesBefore, seek.decodes);
            const Bytes& expected = coded.decoded[seek.target / 1024];
            // The block comes back whole, and offset tells in bytes where the sample starts in it:
            // 6500 % 1024 is 356, and at 4 bytes for a stereo frame of 16 bits that gives 1424.
            EXPECT_EQ(offset, (seek.target % 1024) * 4);
            EXPECT_TRUE(got == expected);
        }
    }
}

TEST(KFADynamicPlayer, EndOfStreamComesWithTheLastBlockDelivered) {
    const CodedFile coded = MakeFile(true);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        EMemoryFile file;
        Fill(file, coded.bytes);
        KFADynamicPlayer player;
        ASSERT_EQ(player.Open(&file, mode.queue), QOR_SUCCESS);
        std::uint32_t bytes = 0, offset = 0;
        player.FreeBuffer(player.DecodeAt(0, &bytes, &offset));
        // Block 0 has already come from DecodeAt, so the loop takes the rest from 1 on. The flag
        // must stay down while a block is still to be delivered, even if the reader has already
        // reached the end of the file.
        for (std::size_t i = 1; i < coded.decoded.size(); ++i) {
            EXPECT_FALSE(player.IsEndOfStream()) << "before block " << i;
            player.FreeBuffer(player.DecodeNext(&bytes));
        }
        EXPECT_TRUE(player.IsEndOfStream());
        // The stream goes on with its first block.
        EXPECT_TRUE(Take(player, player.DecodeNext(&bytes), bytes) == coded.decoded[0]);
    }
}

TEST(KFADynamicPlayer, AFileWithoutSoundBlocksDecodesNothing) {
    KFASoundFileShape shape;
    const std::string bytes = codectest::KFASoundFileFromBlocks(shape, 0, {});
    EMemoryFile file;
    Fill(file, bytes);
    KFADynamicPlayer player;
    // In synchronous mode a file without blocks still opens; the lack shows at the first
    // DecodeNext.
    ASSERT_EQ(player.Open(&file, KFA_QUEUE_SYNCHRONOUS), QOR_SUCCESS);
    std::uint32_t size = 0;
    EXPECT_EQ(player.DecodeNext(&size), nullptr);
    // End of stream goes with the delivery of the last block, and none was delivered here.
    EXPECT_FALSE(player.IsEndOfStream());
    player.Close();
    // The first Open moved the file position, and the second has to find the file header again.
    file.Seek(0, QOR_SEEK_BEGIN);
    EXPECT_EQ(player.Open(&file, KFA_QUEUE_DEFAULT), QOR_FAILURE) << "the reader ends at once";
}

TEST(KFADynamicPlayer, RecordsTooShortForABlockHeaderAreSkipped) {
    static const std::vector<std::int16_t> speech = Speech();
    KFASoundFileShape shape;
    auto blocks = codectest::KFASoundBlocks(shape, speech.data(), 3000);
    // The 3000 samples make blocks of 1024, 1024 and 952. The five-byte record goes between the
    // first two and is shorter than the 8-byte header that a block starts with.
    blocks.insert(blocks.begin() + 1, "short");
    const CodedFile reference = MakeFile(true);
    EMemoryFile file;
    Fill(file, codectest::KFASoundFileFromBlocks(shape, 3000, blocks));
    KFADynamicPlayer player;
    ASSERT_EQ(player.Open(&file, KFA_QUEUE_SYNCHRONOUS), QOR_SUCCESS);
    std::uint32_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
        const Bytes got = Take(player, player.DecodeNext(&bytes), bytes);
        // The last block has 952 samples where the reference may have more, so the comparison runs
        // over the length of got. It relies on lossless coding, where the samples do not depend on
        // where a block ends.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.decoded[i].begin())) << i;
    }
}

TEST(KFADynamicPlayer, CloseEndsAReaderWaitingForRoom) {
    const CodedFile coded = MakeFile(true, 256);
    EMemoryFile file;
    Fill(file, coded.bytes);
    KFADynamicPlayer player;
    // Nothing is taken from the queue between Open and Close, so no room comes free and it is left
    // to Close to end the reader's wait.
    ASSERT_EQ(player.Open(&file, 2), QOR_SUCCESS) << "the queue of two is full";
    player.Close();
    EXPECT_FALSE(player.IsOpen());
    std::uint32_t bytes = 0;
    EXPECT_EQ(player.DecodeNext(&bytes), nullptr);
}

TEST(KFADynamicPlayer, OpenFailuresGiveTheirMessages) {
    KFASoundFileShape badShape;
    badShape.channels = 3;
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Apart from its channel count, the last file is the same empty one that a synchronous Open
    // accepts in an earlier test, so the count is what makes it fail.
    const Case cases[] = {
        {"not a container", "RIFF", "HKO ファイルを開けませんでした。"},
        {"a picture", codectest::StillImage().Bytes(), "ファイルに音声情報が含まれていません。"},
        {"three channels", codectest::KFASoundFileFromBlocks(badShape, 0, {}),
         "KFA デコーダの初期化に失敗しました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EMemoryFile file;
        Fill(file, c.bytes);
        KFADynamicPlayer player;
        EXPECT_STREQ(GetErrorMessage(player.Open(&file, KFA_QUEUE_SYNCHRONOUS)), c.message);
        EXPECT_FALSE(player.IsOpen());
    }
}

} // namespace

namespace {

// The streaming player's fuzz seeds: a mode byte, then a small coded file of the writer.
// KFA_PLAYER_WRITE_SEEDS=<folder> writes them; otherwise the stored ones must open.
TEST(KFADynamicPlayerSeeds, AreSmallFilesThePlayerOpens) {
    static const std::vector<std::int16_t> speech = Speech();
    struct Seed {
        const char* name;
        char mode;
        bool lossless;
        unsigned channels, frames;
        std::string description;
    };
    // In blocks of 64, 192 frames give three blocks with key blocks at 0 and 2, and 128 frames
    // give two. The rewind point at 40 lies inside the first block.
    const Seed seeds[] = {
        {"seed-lossless-stereo", 1, true, 2, 192, ""},
        {"seed-lossy-mono-rewind", 0, false, 1, 128, "#rewind-point\r\n40\r\n"},
        {"seed-no-blocks", 0, true, 2, 0, ""},
    };
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        KFASoundFileShape shape;
        shape.lossless = seed.lossless;
        shape.channels = seed.channels;
        shape.block = 64;
        shape.keyEvery = 2;
        shape.description = seed.description;
        const std::string file = codectest::KFASoundFile(shape, speech.data(), seed.frames);
        // The temporary stream is closed at the end of this statement, so if the folder is the
        // corpus itself, the read below already gets the new file.
        if (const char* folder = std::getenv("KFA_PLAYER_WRITE_SEEDS"))
            std::ofstream(std::string(folder) + "/" + seed.name, std::ios::binary)
                << seed.mode << file;
        std::ifstream stored(kmwtest::TestDataPath("../fuzz/corpus/KFADynamicPlayer", seed.name),
                             std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(stored)), {});
        // A missing file reads as empty and stops the test here, before substr(1) could throw on
        // it.
        ASSERT_GT(bytes.size(), 1u);
        EMemoryFile memory;
        // The mode byte is not part of the sound file. It is dropped unread, and the player is
        // opened in synchronous mode for every seed.
        Fill(memory, bytes.substr(1));
        KFADynamicPlayer player;
        EXPECT_EQ(player.Open(&memory, KFA_QUEUE_SYNCHRONOUS), QOR_SUCCESS);
    }
}

} // namespace
