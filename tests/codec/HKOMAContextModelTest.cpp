// The context-model code: the streams its first steps write, held against the same symbols
// coded by hand with fresh models; the growth of its context tree; copies found in the
// history; and the decoder's end.
#include "CodecStreams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using codectest::Bytes;
using codectest::Hex;
using codectest::MemoryDecodeContext;
using codectest::MemoryEncodeContext;

// Runs one whole encoding and returns the stream, which is complete only after FinishSymbolCode.
// The checks are EXPECTs because a gtest ASSERT cannot be used in a function that returns a value.
Bytes Encode(const Bytes& plain, unsigned flags) {
    MemoryEncodeContext encoder;
    EXPECT_EQ(encoder.PrepareToEncodeHKOMACode(flags), QOR_SUCCESS);
    EXPECT_EQ(encoder.EncodeSymbolBytes(plain.data(), unsigned(plain.size())), plain.size());
    EXPECT_EQ(encoder.FinishSymbolCode(), QOR_SUCCESS);
    return encoder.written;
}

Bytes Decode(const Bytes& coded, unsigned count) {
    MemoryDecodeContext decoder(coded);
    // No search flags are passed here: one decoder must read streams made with copies, with
    // repeats or with no search.
    EXPECT_EQ(decoder.PrepareToDecodeHKOMACode(), QOR_SUCCESS);
    Bytes plain(count);
    // The result is cut to the count really decoded, so a decoder that stops early shows up as a
    // shorter vector and not as trailing zeros.
    plain.resize(decoder.DecodeSymbolBytes(plain.data(), count));
    return plain;
}

Bytes Of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Symbols coded one by one with the arithmetic coder, each with its model.
struct HandCoder {
    MemoryEncodeContext encoder;
    HandCoder() { encoder.PrepareToEncodeArithmeticCode(); }
    // The model comes by reference because a model may be used twice, as root is in the ten-byte
    // test, and whatever the first coding changed in it must hold for the second.
    void Code(HKOProbabilityModel& model, int symbol) {
        ASSERT_EQ(encoder.EncodeArithmeticSymbol(&model, symbol), QOR_SUCCESS) << symbol;
    }
    Bytes Finish() {
        // The coder was prepared for plain arithmetic coding but is closed the way a context-model
        // stream is, so that its last bytes can match those of Encode.
        encoder.FinishHKOMACode();
        return encoder.written;
    }
};

// A fresh model holds 257 entries of frequency 1: the 256 byte values and the escape.
HKOProbabilityModel Fresh() {
    HKOProbabilityModel model;
    model.Initialize();
    return model;
}

// A node grown from a model in which no byte is frequent yet: only the escape.
HKOProbabilityModel EscapeOnly() {
    HKOProbabilityModel model;
    model.Initialize();
    // Count, Total and the entry change together, since Total must equal the sum of the
    // frequencies. The escape then owns the whole range, 1 of 1, and coding it narrows nothing.
    model.Count = 1;
    model.Total = 1;
    model.Entries[0] = {1, HKOProbabilityModel::kEscape};
    return model;
}

TEST(HKOMAContextModel, TheFirstByteIsCodedAtTheRootAndGrowsALevelOneNodeAtOnce) {
    HKOProbabilityModel root = Fresh();
    HandCoder hand;
    // The history is still empty, so 'g' is coded once at the root, as 1 of 257.
    hand.Code(root, 'g');
    EXPECT_EQ(Hex(Encode(Of("g"), HKOMA_SEARCH_COPIES)), Hex(hand.Finish()));

    HKOMAContextModel* model = HKOMAContextModel::Create();
    ASSERT_NE(model, nullptr);
    model->Prepare();
    // A depth of 9 is put in on purpose: FindNode must overwrite it with 0 when it ends at the
    // root.
    unsigned depth = 9;
    EXPECT_EQ(model->FindNode(depth), model->Root());
    EXPECT_EQ(depth, 0u);
    // The order matters: the node is looked up while the history does not yet hold 'g', then 'g'
    // is appended and the tree grows from the node found before. The count of 1 afterwards leaves
    // out the root.
    HKOProbabilityModel* node = model->FindNode(depth);
    model->Append('g');
    model->Grow(node, depth, 'g');
    EXPECT_EQ(model->NodeCount(), 1u);
    EXPECT_NE(model->FindNode(depth), model->Root());
    EXPECT_EQ(depth, 1u) << "the node answers every last byte of g's bucket";
    // Contexts are keyed by the last byte shifted right by one: 'g' is 103 and 'f' is 102, both
    // giving 51, while 'h' is 104 and gives 52.
    model->Append('f');
    model->FindNode(depth);
    EXPECT_EQ(depth, 1u) << "f >> 1 is g's bucket";
    model->Append('h');
    EXPECT_EQ(model->FindNode(depth), model->Root()) << "h >> 1 is another bucket";
    HKOMAContextModel::Destroy(model);
}

TEST(HKOMAContextModel, TenEqualBytesAreALiteralAndARepeatOfNine) {
    // The hand coder needs four separate models: the root, the node grown after the first 'x', the
    // copy index and the copy length.
    HKOProbabilityModel root = Fresh(), node = EscapeOnly(), index = Fresh(), lengths = Fresh();
    HandCoder hand;
    hand.Code(root, 'x');
    // A copy is announced by escaping level by level: first out of the node that follows 'x', then
    // out of the root. The index and the length come after that, with 9 standing for the ten bytes
    // less the literal.
    hand.Code(node, HKOProbabilityModel::kEscape);
    hand.Code(root, HKOProbabilityModel::kEscape);
    hand.Code(index, HKOMAContextModel::kRepeatIndex);
    hand.Code(lengths, 9);
    const Bytes plain(10, 'x');
    const Bytes coded = Encode(plain, HKOMA_SEARCH_REPEATS);
    EXPECT_EQ(Hex(coded), Hex(hand.Finish()));
    EXPECT_EQ(Decode(coded, 10), plain);
}

TEST(HKOMAContextModel, AStringRepeatedAfterThreeHundredBytesIsCopiedByItsPrecedingByte) {
    // "Q" comes four times between the two strings: the last of them right before the copy.
    std::mt19937 random(116);
    std::string filler;
    // The filler uses the letters a to p, so a capital Q occurs only where it is put on purpose.
    // Overwriting three letters keeps the length at 300.
    while (filler.size() < 300)
        filler += char('a' + random() % 16);
    for (unsigned at : {40u, 150u, 260u})
        filler[at] = 'Q';
    const std::string first = "Qstereoscopic pair";
    const Bytes plain = Of(first + filler + first);

    HKOMAContextModel* model = HKOMAContextModel::Create();
    ASSERT_NE(model, nullptr);
    model->Prepare();
    // This is 18 + 300 + 1 = 319, the place just after the second string's Q. The Qs in the
    // history then stand at 318, 278, 168, 58 and 0, which makes the one at 0 the fifth counted
    // backwards.
    const std::size_t copyAt = first.size() + filler.size() + 1;
    for (std::size_t i = 0; i < copyAt; ++i)
        model->Append(plain[i]);
    const HKOMAContextModel::Copy copy =
        model->FindCopy(plain.data() + copyAt, unsigned(plain.size() - copyAt));
    // The Q itself has already gone into the history, so 17 of the string's 18 bytes are left to
    // copy.
    EXPECT_EQ(copy.length, first.size() - 1);
    EXPECT_EQ(copy.index, 5) << "the fifth most recent Q, the one this Q's own place counts";
    HKOMAContextModel::Destroy(model);

    const Bytes copies = Encode(plain, HKOMA_SEARCH_COPIES);
    // Flags of 0 turn the search off, which gives a stream without copies to compare with.
    EXPECT_LT(copies.size(), Encode(plain, 0).size());
    // An escape, the index and the length: about 30 bits for the whole string.
    EXPECT_LE(copies.size(), Encode(Of(first + filler), HKOMA_SEARCH_COPIES).size() + 4);
    EXPECT_EQ(Decode(copies, unsigned(plain.size())), plain);
}

TEST(HKOMAContextModel, AStreamOfZerosStartsWithACopyFromTheZeroedHistory) {
    // Unlike the ten 'x', this stream needs no literal first. The decoder's history has to start
    // zeroed as well, or its copy would bring back other bytes.
    const Bytes zeros(200, 0);
    const Bytes coded = Encode(zeros, HKOMA_SEARCH_COPIES);
    EXPECT_LE(coded.size(), 12u) << Hex(coded);
    EXPECT_EQ(Decode(coded, 200), zeros);
}

TEST(HKOMAContextModel, DecodingPastTheCodedBytesStopsAndThenGivesNothing) {
    Bytes plain;
    for (int i = 0; i < 1000; ++i)
        plain.push_back(std::uint8_t("left right eye "[i % 15]));
    MemoryDecodeContext decoder(Encode(plain, HKOMA_SEARCH_COPIES));
    ASSERT_EQ(decoder.PrepareToDecodeHKOMACode(), QOR_SUCCESS);
    Bytes out(4000);
    const unsigned got = decoder.DecodeSymbolBytes(out.data(), 4000);
    // The stream does not carry its length: bits left after the last symbol may still decode to
    // bytes. A caller must therefore know the count, here 1000, and ignore what follows it.
    ASSERT_GE(got, 1000u);
    EXPECT_LT(got, 4000u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(decoder.DecodeSymbolBytes(out.data(), 10), 0u);
}

TEST(HKOMAContextModel, TheEndMarkEndsDecoding) {
    HKOProbabilityModel root = Fresh(), index = Fresh();
    HandCoder hand;
    // The first escape leaves the root for a copy, and the second, in the place of the copy's
    // index, means the end. The second decoding call checks that the end holds.
    hand.Code(root, HKOProbabilityModel::kEscape);
    hand.Code(index, HKOProbabilityModel::kEscape);
    MemoryDecodeContext decoder(hand.Finish());
    ASSERT_EQ(decoder.PrepareToDecodeHKOMACode(), QOR_SUCCESS);
    std::uint8_t out[16];
    EXPECT_EQ(decoder.DecodeSymbolBytes(out, 16), 0u);
    EXPECT_EQ(decoder.DecodeSymbolBytes(out, 16), 0u);
}

TEST(HKOMAContextModel, TheTreeStopsGrowingAtItsLastNodeAndStillCodes) {
    std::mt19937 random(2048);
    // Random bytes spread over many contexts, and 150000 of them are enough to use up the nodes.
    // The decoder must stop growing its tree at the same symbol as the encoder, or the two would
    // code later bytes with different models.
    Bytes plain(150000);
    for (std::uint8_t& b : plain)
        b = std::uint8_t(random());
    MemoryEncodeContext encoder;
    ASSERT_EQ(encoder.PrepareToEncodeHKOMACode(HKOMA_SEARCH_COPIES), QOR_SUCCESS);
    ASSERT_EQ(encoder.EncodeSymbolBytes(plain.data(), unsigned(plain.size())), plain.size());
    ASSERT_EQ(encoder.FinishSymbolCode(), QOR_SUCCESS);
    EXPECT_EQ(encoder.GetContextModel()->NodeCount(), HKOMAContextModel::kMostNodes);
    EXPECT_EQ(Decode(encoder.written, unsigned(plain.size())), plain);
}

} // namespace
