// Sinks that refuse bytes, missing sources, damaged streams and the scramble keys.
#include "CodecStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using codectest::Bytes;
using codectest::MemoryDecodeContext;
using codectest::MemoryEncodeContext;

// Random bytes go through five encoding modes with a 64-byte buffer and a sink that takes 100
// bytes. The first full buffer fits and 36 bytes of the second are taken. The encoder has to stop
// there: it reports fewer symbols than it was given, and the sink holds exactly 100 bytes.
TEST(HKOMAContextFailure, ASinkTakingTooLittleStopsTheEncoderAtTheBufferItRefused) {
    const struct {
        const char* name;
        QORRESULT (*prepare)(HKOMAEncodeContext&);
    } modes[] = {
        {"Huffman", [](HKOMAEncodeContext& c) { return c.PrepareToEncodeHuffmanCode(true); }},
        {"arithmetic", [](HKOMAEncodeContext& c) { return c.PrepareToEncodeArithmeticCode(); }},
        {"scramble", [](HKOMAEncodeContext& c) { return c.PrepareToEncodeBSHFCode("k"); }},
        {"gamma", [](HKOMAEncodeContext& c) { return c.PrepareToEncodeGammaCode(); }},
        {"context model",
         [](HKOMAEncodeContext& c) { return c.PrepareToEncodeHKOMACode(HKOMA_SEARCH_COPIES); }},
    };
    std::mt19937 random(5);
    Bytes data(20000);
    for (std::uint8_t& b : data)
        b = std::uint8_t(random());
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        MemoryEncodeContext encoder(64);
        encoder.room = 100;
        ASSERT_EQ(mode.prepare(encoder), QOR_SUCCESS);
        const unsigned taken = encoder.EncodeSymbolBytes(data.data(), unsigned(data.size()));
        EXPECT_GT(taken, 0u);
        EXPECT_LT(taken, data.size());
        EXPECT_EQ(encoder.written.size(), 100u);
        // The result of this call is left open. What counts is that coding on after a refusal does
        // not clear the failure, which FinishSymbolCode still has to report.
        encoder.EncodeSymbolBytes(data.data(), 1);
        EXPECT_EQ(encoder.FinishSymbolCode(), QOR_FAILURE);
    }
    // The 8-byte buffer holds two 32-bit words. The first word just waits in it; the second fills
    // it and sends 8 bytes to a sink with room for 4, so the error comes from the call that filled
    // the buffer.
    MemoryEncodeContext bits(8);
    bits.room = 4;
    EXPECT_EQ(bits.PutNBits(~0u, 32), QOR_SUCCESS);
    EXPECT_EQ(bits.PutNBits(~0u, 32), QOR_FAILURE) << "the full buffer went to the sink";
    // One bit waits in the context without reaching the sink, so putting it succeeds. Flush then
    // has to write it and finds no room.
    EXPECT_EQ(bits.PutNBits(1, 1), QOR_SUCCESS);
    EXPECT_EQ(bits.Flush(), QOR_FAILURE);
}

// Two encoders get the same data, one with a free sink and one whose room ends inside a buffer:
// 400 is six buffers of 64 and 16 bytes more, 1000 is fifteen and 40. What the limited sink holds
// must be a prefix of the full stream.
TEST(HKOMAContextFailure, ASharedTreeRefusedMidStreamHasWrittenWhatAFreeSinkGets) {
    // Few values, so that most are written from codes kept between shape changes when the
    // sink refuses, some of them zero runs.
    std::mt19937 random(6);
    Bytes data(20000);
    for (std::uint8_t& b : data)
        b = std::uint8_t(random() % 8);
    MemoryEncodeContext free(64);
    ASSERT_EQ(free.PrepareToEncodeHuffmanCode(false), QOR_SUCCESS);
    ASSERT_EQ(free.EncodeSymbolBytes(data.data(), unsigned(data.size())), data.size());
    ASSERT_EQ(free.FinishSymbolCode(), QOR_SUCCESS);
    for (const unsigned room : {400u, 1000u}) {
        SCOPED_TRACE(room);
        // The full stream must run more than one buffer past the room. Otherwise the refusal might
        // not come while symbols are still being coded, and the prefix taken below could reach
        // past the end of free.written.
        ASSERT_GT(free.written.size(), room + 64);
        MemoryEncodeContext refused(64);
        refused.room = room;
        ASSERT_EQ(refused.PrepareToEncodeHuffmanCode(false), QOR_SUCCESS);
        const unsigned taken = refused.EncodeSymbolBytes(data.data(), unsigned(data.size()));
        EXPECT_GT(taken, 0u);
        EXPECT_LT(taken, data.size());
        EXPECT_EQ(refused.written, Bytes(free.written.begin(), free.written.begin() + room));
    }
}

TEST(HKOMAContextFailure, ContextsWithoutSourceOrSinkMoveNoData) {
    HKOMADecodeContext decoder;
    EXPECT_EQ(decoder.ReadNextData(nullptr, 10), 0u);
    EXPECT_EQ(decoder.GetABit(), HKOMA_BIT_END);
    HKOMAEncodeContext encoder;
    EXPECT_EQ(encoder.WriteNextData("abc", 3), 0u);
    // The missing sink matters once bits are pending: an empty context flushes with success, and
    // the single bit put next makes the same call fail.
    EXPECT_EQ(encoder.Flush(), QOR_SUCCESS) << "nothing to write";
    encoder.PutNBits(1, 1);
    EXPECT_EQ(encoder.Flush(), QOR_FAILURE);
}

TEST(HKOMAContextFailure, DecodersStopAtCodesNoEncoderWrites) {
    // The escape (1) of a tree holding 'A', then 'A' again: the tree already has it.
    MemoryDecodeContext huffman({0x41, 0xA0, 0x80, 0});
    // The source bits are 01000001, 1, 01000001 and then zeros. An empty tree takes its first
    // value plain in 8 bits; a later new value comes after the escape.
    huffman.PrepareToDecodeHuffmanCode(false);
    HKOHuffmanTree* tree = huffman.GetHuffmanTrees().Tree(0);
    EXPECT_EQ(huffman.GetHuffmanCode(tree), 0x41);
    // Adding 'A' again would give one value two leaves, so the decoder answers with its end value
    // and the tree must still pass its own check.
    EXPECT_EQ(huffman.GetHuffmanCode(tree), HKOMA_HUFFMAN_END);
    EXPECT_EQ(tree->Check(), nullptr);
    // The largest gamma number is no length.
    MemoryEncodeContext lengths;
    lengths.PutGammaCode(0x7FFFFFFF);
    lengths.Flush();
    MemoryDecodeContext lengthDecoder(lengths.written);
    lengthDecoder.PrepareToDecodeHuffmanCode(true);
    HKOHuffmanTree* lengthTree =
        lengthDecoder.GetHuffmanTrees().Tree(HKOHuffmanTreeSet::kLengthTree);
    // In an empty length tree the first length is a plain gamma code, so the number written above
    // is what is read here. On the encoder's side, PutHuffmanLength refuses the same number, and
    // 0, as invalid.
    EXPECT_EQ(lengthDecoder.GetHuffmanLength(lengthTree), HKOMA_HUFFMAN_END);
    EXPECT_EQ(lengthTree->Check(), nullptr);
    EXPECT_EQ(lengths.PutHuffmanLength(lengthTree, 0x7FFFFFFF), QOR_INVALID_PARAMETER);
    EXPECT_EQ(lengths.PutHuffmanLength(lengthTree, 0), QOR_INVALID_PARAMETER);
    // A code register at or above the range points past the model's last entry.
    MemoryDecodeContext arithmetic(Bytes(16, 0xFF));
    arithmetic.PrepareToDecodeArithmeticCode();
    std::uint8_t out[16];
    // The byte decoder reports the bad code as a count of 0; the symbol decoder below returns an
    // error value of its own.
    EXPECT_EQ(arithmetic.DecodeSymbolBytes(out, 16), 0u);
    EXPECT_EQ(arithmetic.DecodeArithmeticSymbol(arithmetic.GetArithmeticModels().Model(0)),
              HKOMA_ARITHMETIC_ERROR);
    // Sign 0 with magnitude 128 is no signed byte.
    MemoryEncodeContext writer;
    // The leading 1 opens with a run of nonzero bytes, the gamma code 1 gives that run's length,
    // then come the sign and the magnitude. +128 is one above the largest signed byte, so no byte
    // may come out.
    writer.PutNBits(1, 1);
    writer.PutGammaCode(1);
    writer.PutNBits(0, 1);
    writer.PutGammaCode(128);
    writer.Flush();
    MemoryDecodeContext gamma(writer.written);
    gamma.PrepareToDecodeGammaCode();
    gamma.InitGammaCode();
    EXPECT_EQ(gamma.DecodeSymbolBytes(out, 4), 0u);
}

TEST(HKOMAContextFailure, EmptyInputDecodesToNothingInEveryMode) {
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        MemoryDecodeContext decoder({});
        // Gamma decoding takes two calls in this order before symbols can be read; the other modes
        // here need just their prepare call.
        if (mode == 0) {
            decoder.PrepareToDecodeGammaCode();
            decoder.InitGammaCode();
        }
        if (mode == 1)
            decoder.PrepareToDecodeHuffmanCode(true);
        if (mode == 2)
            decoder.PrepareToDecodeArithmeticCode();
        if (mode == 3)
            decoder.PrepareToDecodeBSHFCode(nullptr);
        std::uint8_t out[40];
        EXPECT_EQ(decoder.DecodeSymbolBytes(out, 40), 0u);
    }
}

TEST(HKOMAContextFailure, ShortScrambleKeysAreLengthenedAndLongOnesKept) {
    const EString key = HKOMALengthenScrambleKey("ab");
    ASSERT_EQ(key.GetLength(), HKOMA_SCRAMBLE_KEY_LENGTH);
    // The key is read as unsigned bytes so that the sums compare modulo 256. The pointer is used
    // while key is alive, and its length has been asserted before k is indexed.
    const auto* k = reinterpret_cast<const std::uint8_t*>(key.GetBuffer());
    // "ab", the fill byte, then each the sum of the one before and one of the first three.
    EXPECT_EQ(k[2], HKOMA_SCRAMBLE_KEY_FILL);
    EXPECT_EQ(k[3], std::uint8_t(HKOMA_SCRAMBLE_KEY_FILL + 'a'));
    EXPECT_EQ(k[4], std::uint8_t(k[3] + 'b'));
    EXPECT_EQ(k[5], std::uint8_t(k[4] + k[2]));
    EXPECT_EQ(k[6], std::uint8_t(k[5] + 'a'));
    const std::string longKey(40, 'x');
    EXPECT_STREQ(HKOMALengthenScrambleKey(longKey.c_str()).GetBuffer(), longKey.c_str());
    // A null key stands for the built-in default and is lengthened by the same rule.
    EXPECT_STREQ(HKOMALengthenScrambleKey(nullptr).GetBuffer(),
                 HKOMALengthenScrambleKey(HKOMA_SCRAMBLE_DEFAULT_KEY).GetBuffer());
}

// Returns the scrambled stream of a fixed 45-byte text, so that two results differ only through
// the key or the default in force at the time of the call.
Bytes ScrambledWith(const char* key) {
    MemoryEncodeContext encoder;
    encoder.PrepareToEncodeBSHFCode(key);
    encoder.EncodeSymbolBytes("a block of plain text that is longer than one", 45);
    encoder.FinishSymbolCode();
    return encoder.written;
}

TEST(HKOMAContextFailure, TheDefaultScrambleKeyIsASettingCallersMayChange) {
    const Bytes builtIn = ScrambledWith(nullptr);
    // 45 bytes of text come out as 64, so the stream's size does not give the length of the plain
    // text.
    EXPECT_EQ(builtIn.size(), 64u);
    EXPECT_EQ(ScrambledWith(""), builtIn);
    // The default is shared state outside the contexts: it changes what later calls with a null
    // key write. It has to be put back with nullptr at the end, or tests that run afterwards would
    // scramble with this key.
    HKOMASetDefaultScrambleKey("another default");
    EXPECT_STREQ(HKOMAGetDefaultScrambleKey().GetBuffer(), "another default");
    EXPECT_EQ(ScrambledWith(nullptr), ScrambledWith("another default"));
    EXPECT_NE(ScrambledWith(nullptr), builtIn);
    HKOMASetDefaultScrambleKey(nullptr);
    EXPECT_STREQ(HKOMAGetDefaultScrambleKey().GetBuffer(), HKOMA_SCRAMBLE_DEFAULT_KEY);
    EXPECT_EQ(ScrambledWith(nullptr), builtIn);
}

TEST(HKOMAContextFailure, TheDefaultScrambleKeyOutlivesAClosedLibrary) {
    // The setting must not live in anything that closing the library releases. The reset further
    // down restores the built-in key for later tests.
    HKOMASetDefaultScrambleKey("kept across a close");
    kmwtest::CloseLibrary();
    EXPECT_STREQ(HKOMAGetDefaultScrambleKey().GetBuffer(), "kept across a close");
    HKOMASetDefaultScrambleKey(nullptr);
    EXPECT_STREQ(HKOMAGetDefaultScrambleKey().GetBuffer(), HKOMA_SCRAMBLE_DEFAULT_KEY);
}

} // namespace
