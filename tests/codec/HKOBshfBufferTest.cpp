/*
 * Checks the bit shuffler through its public calls alone. Filling the source block, encoding or
 * decoding, and reading the output block exposes the order in which the key walks over the 256 bit
 * positions. PicksOf recovers that order for a chosen block, and three tests compare it with
 * running sums, with hand-traced collisions and with a full permutation. Shuffled carries whole
 * blocks for the round-trip test, where encoder and decoder must share key and block number. The
 * last test covers a buffer that was given no key.
 */
#include "codec/HKOBshfBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Block = std::array<std::uint8_t, HKOBshfBuffer::kBlockBytes>;

// The positions a block's picks take, found by scrambling one bit at a time: output bit i
// is source bit P(i). `blocks` blocks go before the one asked for.
std::vector<int> PicksOf(const std::string& key, int blocks = 0) {
    // An output bit that no source bit reaches keeps -1, which the permutation test then finds at
    // the front of its sorted picks.
    std::vector<int> picks(256, -1);
    HKOBshfBuffer buffer;
    for (int q = 0; q < 256; ++q) {
        // Setting the key again puts each probe at the same block number; otherwise the 256 probes
        // would sample different walks.
        buffer.SetKey(key.data(), int(key.size()));
        for (int b = 0; b <= blocks; ++b) {
            std::memset(buffer.GetSourceBlock(), 0, HKOBshfBuffer::kBlockBytes);
            buffer.GetSourceBlock()[q / 8] = std::uint8_t(0x80 >> (q % 8));
            EXPECT_EQ(buffer.EncodeBuffer(), QOR_SUCCESS);
        }
        for (int i = 0; i < 256; ++i)
            if (buffer.GetOutputBlock()[i / 8] & (0x80 >> (i % 8)))
                picks[i] = q;
    }
    return picks;
}

Block Shuffled(HKOBshfBuffer& buffer, const Block& in, bool decode) {
    std::memcpy(buffer.GetSourceBlock(), in.data(), in.size());
    EXPECT_EQ(decode ? buffer.DecodeBuffer() : buffer.EncodeBuffer(), QOR_SUCCESS);
    Block out;
    std::memcpy(out.data(), buffer.GetOutputBlock(), out.size());
    return out;
}

} // namespace

TEST(HKOBshfBuffer, PicksAreRunningSumsOfTheKeyUntilTheyCollide) {
    std::mt19937 random(29);
    for (int round = 0; round < 20; ++round) {
        std::string key(1 + random() % 40, '\0');
        // Key bytes avoid zero because adding zero lands on the position just taken, which would
        // end the comparison almost at once.
        for (char& c : key)
            c = char(1 + random() % 255);
        const int blocks = int(random() % 3);
        SCOPED_TRACE("key length " + std::to_string(key.size()) + ", block " +
                     std::to_string(blocks));
        const std::vector<int> picks = PicksOf(key, blocks);
        std::vector<bool> taken(256);
        unsigned sum = 0;
        for (int i = 0; i < 256; ++i) {
            // Block n starts its sums at key byte n, wrapping round. With key bytes 3, 5 and block
            // 1 the picks begin 5, 8, 13.
            sum = (sum + std::uint8_t(key[(blocks % key.size() + i) % key.size()])) & 0xFF;
            if (taken[sum])
                break;
            taken[sum] = true;
            ASSERT_EQ(picks[i], int(sum)) << "pick " << i;
        }
    }
}

// After a collision the walk goes on from the moved position. With key 3, 0: pick 3, then 3 again
// moves to 4, then 4 + 3 = 7, then 7 again, the last bit of its byte, moves to 16. In the 0xFF
// row, 7 + 255 wraps to 6, which is taken, so the pick is 14.
TEST(HKOBshfBuffer, TakenPositionsMoveOnByTheWalksRules) {
    const struct {
        const char* name;
        std::string key;
        std::vector<int> firstPicks;
    } cases[] = {
        {"zero byte: the next bit", std::string("\x03\x00", 2), {3, 4, 7, 16}},
        {"zero byte at a byte's last bit: two bytes on", std::string("\x07\x00", 2), {7, 16, 23}},
        {"full byte: the same bit a byte on",
         std::string("\x00\x01\x01\x01\x01\x01\x01\x01\xFF", 9),
         {0, 1, 2, 3, 4, 5, 6, 7, 14, 15, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> picks = PicksOf(c.key);
        EXPECT_EQ(std::vector<int>(picks.begin(), picks.begin() + c.firstPicks.size()),
                  c.firstPicks);
    }
}

// These keys collide early: 0x80 gives 128, 0 and then 128 again. Sorted picks must read 0 to 255,
// so a repeated or missing position shows up.
TEST(HKOBshfBuffer, PicksArePermutationsForEveryKind) {
    const std::vector<std::string> keys = {
        std::string(1, '\0'),  "\x01", "\x08", "\x80", std::string(32, '\xFF'),
        std::string(7, '\x10')};
    for (const std::string& key : keys) {
        SCOPED_TRACE(testing::PrintToString(key));
        std::vector<int> picks = PicksOf(key);
        std::sort(picks.begin(), picks.end());
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(picks[i], i);
    }
}

TEST(HKOBshfBuffer, UnscramblingGivesEveryBlockBackAndTheCounterWrapsAtTheKeyLength) {
    std::mt19937 random(2103);
    for (int length : {1, 31, 32, 100}) {
        SCOPED_TRACE("key length " + std::to_string(length));
        std::string key(length, '\0');
        for (char& c : key)
            c = char(random());
        HKOBshfBuffer encoder, decoder;
        encoder.SetKey(key.data(), length);
        decoder.SetKey(key.data(), length);
        Block plain;
        for (auto& b : plain)
            b = std::uint8_t(random());
        std::vector<Block> scrambled;
        // Three blocks past the key length carry the counter through its wrap; with length 31 it
        // reads 0 after the 31st block.
        for (int block = 0; block < length + 3; ++block) {
            scrambled.push_back(Shuffled(encoder, plain, false));
            EXPECT_EQ(encoder.GetBlockCounter(), unsigned((block + 1) % length));
            ASSERT_EQ(Shuffled(decoder, scrambled.back(), true), plain) << "block " << block;
            EXPECT_EQ(decoder.GetBlockCounter(), encoder.GetBlockCounter());
        }
        EXPECT_EQ(scrambled[length], scrambled[0]) << "the walk starts at the key's start again";
        // A one-byte key keeps the counter at 0, so its equal blocks scramble alike.
        if (length > 1) {
            EXPECT_NE(scrambled[1], scrambled[0]) << "equal blocks scramble differently";
        }
    }
}

TEST(HKOBshfBuffer, AnEmptyKeyIsRefused) {
    HKOBshfBuffer buffer;
    // The source is nonzero so that a zero first output byte shows the refused calls copied
    // nothing there.
    std::memset(buffer.GetSourceBlock(), 0xA5, HKOBshfBuffer::kBlockBytes);
    EXPECT_EQ(buffer.EncodeBuffer(), QOR_FAILURE);
    EXPECT_EQ(buffer.DecodeBuffer(), QOR_FAILURE);
    EXPECT_EQ(buffer.GetBlockCounter(), 0u);
    EXPECT_EQ(buffer.GetOutputBlock()[0], 0);
    EXPECT_STREQ(buffer.GetClassName(), "HKOBshfBuffer");
}
