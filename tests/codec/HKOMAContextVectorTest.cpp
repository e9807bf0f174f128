// Streams small enough to write out by hand, each checked bit for bit.
#include "CodecStreams.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using codectest::Bytes;
using codectest::MemoryDecodeContext;
using codectest::MemoryEncodeContext;

// One case: write puts codes into a new context, and bits holds the expected stream as text,
// highest bit first and without the zero padding.
struct Vector {
    const char* name;
    std::function<void(MemoryEncodeContext&)> write;
    std::string bits;
};

std::string Repeat(const std::string& text, int times) {
    std::string out;
    // The count is tested before it is lowered, so 0 or a negative count gives an empty string.
    while (times-- > 0)
        out += text;
    return out;
}

std::function<void(MemoryEncodeContext&)> Gamma(std::uint32_t n) {
    // The number is captured by value because the function runs after Gamma has returned.
    return [n](MemoryEncodeContext& c) { EXPECT_EQ(c.PutGammaCode(n), QOR_SUCCESS); };
}

std::function<void(MemoryEncodeContext&)> Coded(Bytes data,
                                                std::function<void(MemoryEncodeContext&)> prepare) {
    return [data, prepare](MemoryEncodeContext& c) {
        // The mode must be prepared before symbols are coded. The stream is not finished here; the
        // test flushes it for the whole table.
        prepare(c);
        EXPECT_EQ(c.EncodeSymbolBytes(data.data(), unsigned(data.size())), data.size());
    };
}

TEST(HKOMAContextVectors, WrittenStreamsMatchTheirBitsByHand) {
    // A gamma code drops the number's leading 1, then writes a flag 1 before each remaining bit
    // and a 0 at the end. For 5, binary 101, that is 1 0, 1 1, 0, or 10110. In the run-length case
    // a first bit of 0 opens with a zero run, and after that the lengths of zero and nonzero runs
    // alternate.
    const Vector vectors[] = {
        {"a 1 bit, then 5 in three bits: D0 00 00 00",
         [](MemoryEncodeContext& c) {
             c.PutNBits(1, 1);
             c.PutNBits(5, 3);
         },
         "1101"},
        {"gamma 1", Gamma(1), "0"},
        {"gamma 2", Gamma(2), "100"},
        {"gamma 3", Gamma(3), "110"},
        {"gamma 4", Gamma(4), "10100"},
        {"gamma 5", Gamma(5), "10110"},
        {"gamma 7", Gamma(7), "11110"},
        {"gamma 65536: sixteen data bits, written pair by pair", Gamma(65536),
         "1" + Repeat("01", 15) + "00"},
        {"gamma run-length 0 0 5 -3 0: 48 B7 00 00",
         Coded({0, 0, 5, 0xFD, 0}, [](auto& c) { c.PrepareToEncodeGammaCode(); }),
         "0"
         "100"
         "100"
         "010110"
         "1110"
         "0"},
        {"Huffman bytes 0 0 0 7: 0 plain, the run 3 as a gamma code, escape, 7 plain",
         Coded({0, 0, 0, 7}, [](auto& c) { c.PrepareToEncodeHuffmanCode(false); }),
         "00000000"
         "110"
         "1"
         "00000111"},
        {"Huffman: a first value in 8 bits, a second in 9",
         [](MemoryEncodeContext& c) {
             // The tree is empty at first, so 0x41 goes out plain in 8 bits. 0x42 is not in the
             // tree, so the escape 1 goes before its 8 bits.
             c.PrepareToEncodeHuffmanCode(true);
             HKOHuffmanTree* tree = c.GetHuffmanTrees().Tree(0);
             c.PutHuffmanCode(tree, 0x41);
             c.PutHuffmanCode(tree, 0x42);
         },
         "01000001"
         "1"
         "01000010"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        MemoryEncodeContext context;
        v.write(context);
        EXPECT_EQ(context.Flush(), QOR_SUCCESS);
        std::string expected = v.bits;
        // The expected text is filled with zeros up to whole 32-bit words, because Flush writes
        // words: 18 bits become 32 and 33 become 64. The comparison below therefore checks the
        // stream's length too.
        expected.resize((expected.size() + 31) / 32 * 32, '0');
        EXPECT_EQ(codectest::BitsOf(context.written, context.written.size() * 8), expected);
    }
}

TEST(HKOMAContextVectors, GammaCodesReadBackWithTheirLengths) {
    const std::uint32_t numbers[] = {1, 2, 3, 4, 5, 7, 8, 255, 65535, 65536, 0x7FFFFFFF};
    MemoryEncodeContext encoder;
    unsigned bits = 0;
    for (std::uint32_t n : numbers) {
        encoder.PutGammaCode(n);
        // The lengths add up to 169 bits, which round up to six words, or 24 bytes. The last
        // number alone takes 61 bits, more than a word holds.
        bits += GetGammaCodeLength(n);
    }
    encoder.Flush();
    EXPECT_EQ(encoder.written.size(), (bits + 31) / 32 * 4);
    MemoryDecodeContext decoder(encoder.written);
    for (std::uint32_t n : numbers)
        EXPECT_EQ(decoder.GetGammaCode(), int(n));
    // 65536 has sixteen bits after its leading 1, and 2 * 16 + 1 = 33.
    EXPECT_EQ(GetGammaCodeLength(65536), 33u);
    const std::uint8_t runs[] = {0, 0, 5, 0xFD, 0};
    // Despite the function's name the result counts bits: 1 for the first flag, 3 and 3 for two
    // runs of 2, 6 for 5, 4 for -3 and 1 for the last run.
    EXPECT_EQ(EstimateGammaCodeBytes(runs, 5), 18u);
    // Zero has no leading 1 to drop, so it has no gamma code.
    EXPECT_EQ(encoder.PutGammaCode(0), QOR_INVALID_PARAMETER);
}

TEST(HKOMAContextVectors, AShortSourceIsPaddedToAWordAndThenEnds) {
    MemoryDecodeContext decoder({1, 2, 3, 4, 5});
    // Five source bytes fill one word and a part of the next. The three missing bytes read as
    // zeros, just like data.
    for (std::uint32_t byte : {1u, 2u, 3u, 4u, 5u, 0u, 0u, 0u})
        EXPECT_EQ(decoder.GetNBits(8), byte);
    EXPECT_EQ(decoder.GetABit(), HKOMA_BIT_END);
    // At the end GetNBits gives 0, which cannot be told from real zero bits; GetABit and
    // GetGammaCode have end values of their own.
    EXPECT_EQ(decoder.GetNBits(3), 0u);
    EXPECT_EQ(decoder.GetGammaCode(), HKOMA_GAMMA_END);
}

TEST(HKOMAContextVectors, BitsAndFieldsCrossWordsHighestFirst) {
    MemoryDecodeContext decoder({0xD0, 0, 0, 1, 0x80, 0, 0, 0x2A});
    EXPECT_EQ(decoder.GetABit(), HKOMA_BIT_ONE);
    EXPECT_EQ(decoder.GetABit(), HKOMA_BIT_ONE);
    EXPECT_EQ(decoder.GetABit(), HKOMA_BIT_ZERO);
    // Three bits are gone from the first word. Its other 29 give 0x10000001, and the top bit of
    // the second word joins them at the bottom: 0x10000001 * 2 + 1 = 0x20000003.
    EXPECT_EQ(decoder.GetNBits(30), 0x20000003u);
    EXPECT_EQ(decoder.GetNBits(31), 0x2Au);
}

TEST(HKOMAContextVectors, AnArithmeticStreamOpensWithSixteenZeroBits) {
    MemoryEncodeContext encoder;
    ASSERT_EQ(encoder.PrepareToEncodeArithmeticCode(), QOR_SUCCESS);
    // Encoder and decoder must use the same model number, since the symbol's place in the range
    // depends on that model's state.
    HKOProbabilityModel* model = encoder.GetArithmeticModels().Model(7);
    EXPECT_EQ(encoder.EncodeArithmeticSymbol(model, 200), QOR_SUCCESS);
    EXPECT_EQ(encoder.FinishSymbolCode(), QOR_SUCCESS);
    ASSERT_GE(encoder.written.size(), 4u);
    EXPECT_EQ(encoder.written[0], 0);
    EXPECT_EQ(encoder.written[1], 0);
    MemoryDecodeContext decoder(encoder.written);
    ASSERT_EQ(decoder.PrepareToDecodeArithmeticCode(), QOR_SUCCESS);
    EXPECT_EQ(decoder.DecodeArithmeticSymbol(decoder.GetArithmeticModels().Model(7)), 200);
}

TEST(HKOMAContextVectors, ACarryOutOfTheWindowSettlesTheHeldBits) {
    MemoryEncodeContext encoder;
    // The state is set directly: three fields full of ones and three bits held back. A quarter of
    // 0xFFFF added to 0xFFFF passes 16 bits, and the remaining three quarters stay above 0x8000.
    encoder.arithmetic_ = {0xFFFF, 0xFFFF, 0xFFFF, 3};
    // A quarter in, three quarters wide: low carries, the range needs no renormalising.
    EXPECT_EQ(encoder.EncodeRange(1, 3, 4), QOR_SUCCESS);
    // The carry runs through the window, turning its ones into zeros, and settles the held bits as
    // 1 0 0. Nothing stays held back afterwards.
    EXPECT_EQ(encoder.arithmetic_.held, 0);
    EXPECT_EQ(encoder.arithmetic_.window, 0u);
    encoder.Flush();
    EXPECT_EQ(codectest::BitsOf(encoder.written, 3), "100");
    // Flush adds just zero padding to the three settled bits; the window is not written.
    EXPECT_EQ(encoder.written, (Bytes{0x80, 0, 0, 0}));
}

TEST(HKOMAContextVectors, ByteCodesCodeZeroRunsAsCounts) {
    // 300 zero bytes: 0 and a run of 255, then 0 and a run of 43.
    MemoryEncodeContext encoder;
    encoder.PrepareToEncodeArithmeticCode();
    const Bytes zeros(300, 0);
    EXPECT_EQ(encoder.EncodeSymbolBytes(zeros.data(), 300), 300u);
    encoder.FinishSymbolCode();
    MemoryDecodeContext decoder(encoder.written);
    decoder.PrepareToDecodeArithmeticCode();
    HKOProbabilityModelSet& models = decoder.GetArithmeticModels();
    // Here a run counts the zeros after the first one: 1 + 255 + 1 + 43 = 300. Both zero symbols
    // are read from Model(0), so a finished run leaves the coder in the context of a zero.
    for (int run : {255, 43}) {
        EXPECT_EQ(decoder.DecodeArithmeticSymbol(models.Model(0)), 0);
        EXPECT_EQ(decoder.DecodeArithmeticSymbol(models.RunModel()), run);
    }
}

TEST(HKOMAContextVectors, ValueCodeEscapesWhatIsNoSignedByte) {
    MemoryEncodeContext encoder;
    encoder.PrepareToEncodeArithmeticCode();
    // 256 does not fit a signed byte, so it goes out as an escape, a high byte of 1 and a low byte
    // of 0. The value after it is coded in a context of its own, and each lone zero carries a run
    // of 0.
    const std::int16_t values[] = {0, 256, 0};
    EXPECT_EQ(encoder.EncodeArithmeticValues(values, 3), 3u);
    encoder.FinishSymbolCode();
    MemoryDecodeContext decoder(encoder.written);
    decoder.PrepareToDecodeArithmeticCode();
    HKOProbabilityModelSet& m = decoder.GetArithmeticModels();
    EXPECT_EQ(decoder.DecodeArithmeticSymbol(m.Model(0)), 0);
    EXPECT_EQ(decoder.DecodeArithmeticSymbol(m.RunModel()), 0);
    EXPECT_EQ(decoder.DecodeArithmeticSymbol(m.Model(0)), HKOProbabilityModel::kEscape);
    EXPECT_EQ(decoder.DecodeArithmeticSymbol(m.HighByteModel()), 1);
    EXPECT_EQ(decoder.DecodeArithmeticSymbol(m.LowByteModel()), 0);
    EXPECT_EQ(decoder.DecodeArithmeticSymbol(m.Model(HKOProbabilityModelSet::kAfterEscape)), 0);
    EXPECT_EQ(decoder.DecodeArithmeticSymbol(m.RunModel()), 0);
}

TEST(HKOMAContextVectors, AModelIsHalvedWhenItsTotalWouldPass8191) {
    HKOProbabilityModel model;
    model.Initialize();
    EXPECT_EQ(model.Total, 257u);
    // The index is looked up anew for each increase, because an entry may move when its frequency
    // grows.
    for (int i = 0; i < 7934; ++i)
        model.IncreaseSymbol(model.FindSymbol(i % 3));
    // 257 + 7934 = 8191, the largest total allowed; the next increase has to halve first.
    EXPECT_EQ(model.Total, 8191u);
    model.IncreaseSymbol(model.FindSymbol(3));
    std::uint32_t sum = 0;
    for (unsigned i = 0; i < model.Count; ++i) {
        sum += model.Entries[i].Frequency;
        if (i) {
            // Entries must stay sorted with the highest frequency first, also after halving.
            EXPECT_LE(model.Entries[i].Frequency, model.Entries[i - 1].Frequency);
        }
    }
    EXPECT_EQ(model.Total, sum);
    // The three frequent entries halve to about 3970 together, and the 254 entries of frequency 1
    // stay at 1, which gives about 4223. Halving those to 0 would leave the total below 4000.
    EXPECT_LT(model.Total, 4300u);
    EXPECT_GT(model.Total, 4000u);
}

} // namespace

namespace {

TEST(HKOMAContextVectors, ModelsCostAndGrowTheirEntries) {
    HKOProbabilityModel model;
    model.Initialize();
    // The cost is rounded up: 1 of 257 is slightly more than 8 bits.
    EXPECT_EQ(model.EstimateBits(5), 9u) << "1 of 257";
    for (int i = 0; i < 255; ++i)
        model.IncreaseSymbol(model.FindSymbol(5));
    // After 255 increases the symbol has moved to the front, with 256 of a total of 512.
    EXPECT_EQ(model.FindSymbol(5), 0);
    EXPECT_EQ(model.EstimateBits(5), 1u) << "256 of 512";
    EXPECT_EQ(model.AddSymbol(300), -1) << "a full model";
    // Cutting the model to two entries makes room for a new one. Total must be set to match, or it
    // would still count the entries cut off.
    model.Count = 2;
    model.Total = model.Entries[0].Frequency + model.Entries[1].Frequency;
    EXPECT_EQ(model.AddSymbol(300), 2);
    EXPECT_EQ(model.FindSymbol(300), 2);
    EXPECT_EQ(model.FindSymbol(7), -1);
}

TEST(HKOMAContextVectors, ResetBufferRestartsAtTheSourcesNewPosition) {
    MemoryDecodeContext decoder({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    EXPECT_EQ(decoder.GetNBits(12), 0x112u);
    // 20 bits of the first word are still unread at this point. They are dropped, and the next
    // read starts with the source's byte 4, so 0x55 comes first.
    decoder.ResetBuffer();
    decoder.at = 4;
    EXPECT_EQ(decoder.GetNBits(16), 0x5566u);
}

} // namespace
