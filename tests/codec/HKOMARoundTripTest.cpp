// Every byte code and the value code, fed and read in pieces of random size, through small
// buffers, chained contexts and the scramble mode, gives back what went in.
#include "CodecStreams.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using codectest::Bytes;
using codectest::MemoryDecodeContext;
using codectest::MemoryEncodeContext;

Bytes Text(std::size_t size) {
    static const char* const words[] = {"the ",  "stereo ", "pair ",  "left ", "right ",
                                        "view ", "of ",     "image ", "and ",  "a ",
                                        "\n",    "codec ",  "bits ",  "tree "};
    std::mt19937 random(1);
    Bytes text;
    while (text.size() < size)
        for (const char* c = words[random() % 14]; *c && text.size() < size; ++c)
            text.push_back(std::uint8_t(*c));
    return text;
}

Bytes Skewed(std::size_t size) {
    std::mt19937 random(2);
    std::geometric_distribution<int> pick(0.2);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes)
        b = std::uint8_t(pick(random));
    return bytes;
}

Bytes Random(std::size_t size) {
    std::mt19937 random(3);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes)
        b = std::uint8_t(random());
    return bytes;
}

// A few values long enough for the shared trees to stop adapting, then new values among them
// now and then, each taking a leaf of a tree that has stopped (and, later, halving it).
Bytes ArrivingLate(std::size_t size) {
    std::mt19937 random(4);
    Bytes bytes(size);
    unsigned next = 7;
    for (std::size_t i = 0; i < size; ++i) {
        const bool late = i > size / 2 && i % 150 == 0;
        bytes[i] = late ? std::uint8_t(next++ % 249 + 7) : std::uint8_t(random() % 7);
    }
    return bytes;
}

// Short values between zero runs of many lengths, so that the length tree stops adapting too;
// now and then a run far longer than any before, and later lengths never seen.
Bytes SparseRuns(std::size_t size) {
    std::mt19937 random(5);
    Bytes bytes;
    while (bytes.size() < size) {
        const bool late = bytes.size() > size * 3 / 4 && random() % 200 == 0;
        const std::size_t run = late ? 100 + random() % 3000 : 1 + random() % 24;
        bytes.insert(bytes.end(), std::min(run, size - bytes.size()), 0);
        if (bytes.size() < size)
            bytes.push_back(std::uint8_t(1 + random() % (late ? 255 : 6)));
    }
    return bytes;
}

// Coefficient-like bytes: a few short values, then a short zero run, of few enough kinds that
// all come early and both shared trees stop adapting for good, so that their tables give two
// values, or a zero and its run, in one step.
Bytes ShortValuesAndRuns(std::size_t size) {
    std::mt19937 random(6);
    std::geometric_distribution<int> values(0.6), magnitude(0.5), runs(0.15);
    Bytes bytes;
    while (bytes.size() < size) {
        for (int n = values(random); n >= 0 && bytes.size() < size; --n) {
            const int m = 1 + std::min(magnitude(random), 5);
            bytes.push_back(std::uint8_t(random() % 2 ? m : -m));
        }
        const std::size_t run = 1 + std::size_t(std::min(runs(random), 15));
        bytes.insert(bytes.end(), std::min(run, size - bytes.size()), 0);
    }
    return bytes;
}

struct Data {
    const char* name;
    Bytes bytes;
};

const std::vector<Data>& AllData() {
    static const std::vector<Data> data = {
        {"random", Random(40000)},
        {"skewed, with zero runs", Skewed(60000)},
        {"text", Text(60000)},
        {"all zero", Bytes(70000, 0)},
        {"one byte", Bytes(1, 0x80)},
        {"values arriving late", ArrivingLate(90000)},
        {"zero runs of many lengths", SparseRuns(400000)},
    };
    return data;
}

struct Mode {
    const char* name;
    std::function<QORRESULT(HKOMAEncodeContext&)> prepareEncoder;
    std::function<QORRESULT(HKOMADecodeContext&)> prepareDecoder;
};

const Mode kModes[] = {
    {"gamma run-length", [](auto& c) { return c.PrepareToEncodeGammaCode(); },
     [](auto& c) { return c.PrepareToDecodeGammaCode(); }},
    {"Huffman, one shared tree", [](auto& c) { return c.PrepareToEncodeHuffmanCode(false); },
     [](auto& c) { return c.PrepareToDecodeHuffmanCode(false); }},
    {"Huffman, a tree per previous byte",
     [](auto& c) { return c.PrepareToEncodeHuffmanCode(true); },
     [](auto& c) { return c.PrepareToDecodeHuffmanCode(true); }},
    {"arithmetic", [](auto& c) { return c.PrepareToEncodeArithmeticCode(); },
     [](auto& c) { return c.PrepareToDecodeArithmeticCode(); }},
    {"scramble", [](auto& c) { return c.PrepareToEncodeBSHFCode("round trip"); },
     [](auto& c) { return c.PrepareToDecodeBSHFCode("round trip"); }},
    {"context model, copies", [](auto& c) { return c.PrepareToEncodeHKOMACode(1); },
     [](auto& c) { return c.PrepareToDecodeHKOMACode(); }},
    {"context model, repeats", [](auto& c) { return c.PrepareToEncodeHKOMACode(2); },
     [](auto& c) { return c.PrepareToDecodeHKOMACode(); }},
    {"context model, copies and repeats", [](auto& c) { return c.PrepareToEncodeHKOMACode(3); },
     [](auto& c) { return c.PrepareToDecodeHKOMACode(); }},
    {"context model, literals only", [](auto& c) { return c.PrepareToEncodeHKOMACode(0); },
     [](auto& c) { return c.PrepareToDecodeHKOMACode(); }},
};

// Cuts `size` into pieces of 1 to `longest` bytes.
std::vector<std::size_t> Pieces(std::size_t size, std::mt19937& random, std::size_t longest) {
    std::vector<std::size_t> pieces;
    for (std::size_t left = size; left;) {
        const std::size_t piece = std::min<std::size_t>(left, 1 + random() % longest);
        pieces.push_back(piece);
        left -= piece;
    }
    return pieces;
}

// Encodes piece by piece (a gamma section each), then decodes each piece in smaller pieces.
void RoundTrip(const Mode& mode, const Bytes& data, unsigned bufferSize, std::mt19937& random) {
    const bool gamma = std::string(mode.name) == "gamma run-length";
    MemoryEncodeContext encoder(bufferSize);
    ASSERT_EQ(mode.prepareEncoder(encoder), QOR_SUCCESS);
    const std::vector<std::size_t> pieces = Pieces(data.size(), random, 5000);
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        ASSERT_EQ(encoder.EncodeSymbolBytes(data.data() + at, unsigned(piece)), piece);
        at += piece;
    }
    ASSERT_EQ(encoder.FinishSymbolCode(), QOR_SUCCESS);
    EXPECT_EQ(encoder.written.size() % 4, 0u);
    MemoryDecodeContext decoder(encoder.written, bufferSize);
    ASSERT_EQ(mode.prepareDecoder(decoder), QOR_SUCCESS);
    Bytes decoded(data.size() + 64);
    at = 0;
    for (std::size_t piece : pieces) {
        if (gamma)
            decoder.InitGammaCode();
        for (std::size_t part : Pieces(piece, random, 700)) {
            ASSERT_EQ(decoder.DecodeSymbolBytes(decoded.data() + at, unsigned(part)), part)
                << "at " << at;
            at += part;
        }
    }
    decoded.resize(data.size());
    EXPECT_TRUE(decoded == data);
}

TEST(HKOMARoundTrip, EveryByteCodeGivesBackEveryKindOfData) {
    std::mt19937 random(30);
    for (const Mode& mode : kModes)
        for (const Data& data : AllData())
            for (unsigned bufferSize : {HKOMA_BUFFER_SIZE, 36u}) {
                SCOPED_TRACE(std::string(mode.name) + ", " + data.name + ", buffer " +
                             std::to_string(bufferSize));
                RoundTrip(mode, data.bytes, bufferSize, random);
            }
}

std::vector<std::int16_t> Residues(std::size_t count) {
    std::mt19937 random(4);
    std::vector<std::int16_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned kind = random() % 10;
        values[i] = kind < 3   ? 0
                    : kind < 8 ? std::int16_t(int(random() % 61) - 30)
                               : std::int16_t(random());
    }
    for (std::size_t i = 1000; i < 1700; ++i)
        values[i] = 0;
    values[5] = -32768;
    values[6] = 32767;
    return values;
}

TEST(HKOMARoundTrip, TheValueCodeGivesBackSixteenBitValuesInPieces) {
    const std::vector<std::int16_t> values = Residues(50000);
    std::mt19937 random(31);
    MemoryEncodeContext encoder;
    encoder.PrepareToEncodeArithmeticCode();
    std::size_t at = 0;
    for (std::size_t piece : Pieces(values.size(), random, 3000)) {
        ASSERT_EQ(encoder.EncodeArithmeticValues(values.data() + at, unsigned(piece)), piece);
        at += piece;
    }
    encoder.FinishSymbolCode();
    MemoryDecodeContext decoder(encoder.written);
    decoder.PrepareToDecodeArithmeticCode();
    std::vector<std::int16_t> decoded(values.size());
    at = 0;
    for (std::size_t piece : Pieces(values.size(), random, 3000)) {
        ASSERT_EQ(decoder.DecodeArithmeticValues(decoded.data() + at, unsigned(piece)), piece);
        at += piece;
    }
    EXPECT_TRUE(decoded == values);
}

// The shared trees decode whole stretches in a register of their own, through tables once
// they stop adapting; walking every symbol must give the same bytes, also from streams
// damaged past that point or cut short, and where late values unfreeze a tree again.
TEST(HKOMARoundTrip, TheFrozenTreesTablesDecodeAsTheWalkDoes) {
    static const Bytes shortValues = ShortValuesAndRuns(150000);
    for (const int set : {1, 5, 6, -1}) {
        SCOPED_TRACE(set < 0 ? "short values and runs" : AllData()[set].name);
        const Bytes& data = set < 0 ? shortValues : AllData()[set].bytes;
        MemoryEncodeContext encoder;
        ASSERT_EQ(encoder.PrepareToEncodeHuffmanCode(false), QOR_SUCCESS);
        ASSERT_EQ(encoder.EncodeSymbolBytes(data.data(), unsigned(data.size())), data.size());
        ASSERT_EQ(encoder.FinishSymbolCode(), QOR_SUCCESS);
        std::mt19937 random(32);
        for (int damage = 0; damage < 12; ++damage) {
            Bytes coded = encoder.written;
            if (damage % 3 == 1)
                coded.resize(coded.size() / 2 + random() % (coded.size() / 2));
            if (damage % 3 == 2)
                for (int i = 0; i < 5; ++i)
                    coded[coded.size() / 4 + random() % (coded.size() * 3 / 4)] ^=
                        std::uint8_t(1u << (random() % 8));
            const std::vector<std::size_t> pieces = Pieces(data.size(), random, 9000);
            Bytes results[2];
            std::vector<unsigned> counts[2];
            for (int tables = 0; tables < 2; ++tables) {
                MemoryDecodeContext decoder(coded, damage % 2 ? 36u : HKOMA_BUFFER_SIZE);
                ASSERT_EQ(decoder.PrepareToDecodeHuffmanCode(false), QOR_SUCCESS);
                decoder.UseFrozenTables(tables == 1);
                results[tables].resize(data.size());
                const HKOHuffmanTree* trees[2] = {
                    decoder.GetHuffmanTrees().Tree(0),
                    decoder.GetHuffmanTrees().Tree(HKOHuffmanTreeSet::kLengthTree)};
                bool frozen = false;
                std::size_t at = 0;
                for (std::size_t piece : pieces) {
                    const unsigned got =
                        decoder.DecodeSymbolBytes(results[tables].data() + at, unsigned(piece));
                    counts[tables].push_back(got);
                    at += got;
                    frozen = frozen || std::all_of(std::begin(trees), std::end(trees), [](auto* t) {
                                 return t->Nodes[HKOHuffmanTree::kRoot].Weight >=
                                        HKOHuffmanTreeSet::kSharedFreezeWeight;
                             });
                }
                results[tables].resize(at);
                // Both trees reached the stretch the tables serve.
                if (damage == 0 && (set == 6 || set < 0))
                    EXPECT_TRUE(frozen);
            }
            SCOPED_TRACE("damage " + std::to_string(damage));
            if (damage == 0)
                EXPECT_TRUE(results[1] == data);
            EXPECT_EQ(counts[0], counts[1]);
            EXPECT_TRUE(results[0] == results[1]);
        }
    }
}

// Zero runs of every length up to past the longest one stored without a call, read in parts
// that end inside runs at every offset: each call writes exactly the bytes it returns, and
// the byte just before its part stays as decoded.
TEST(HKOMARoundTrip, ZeroRunsWriteExactlyTheirBytes) {
    Bytes data;
    for (unsigned run = 1; run <= 80; ++run) {
        data.push_back(std::uint8_t(0x11 + run % 7));
        data.insert(data.end(), run, 0);
    }
    for (const Mode& mode : kModes) {
        const std::string name = mode.name;
        if (name != "gamma run-length" && name.rfind("Huffman", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        MemoryEncodeContext encoder;
        ASSERT_EQ(mode.prepareEncoder(encoder), QOR_SUCCESS);
        ASSERT_EQ(encoder.EncodeSymbolBytes(data.data(), unsigned(data.size())), data.size());
        ASSERT_EQ(encoder.FinishSymbolCode(), QOR_SUCCESS);
        for (unsigned longest : {7u, 23u, 41u, 70u}) {
            MemoryDecodeContext decoder(encoder.written);
            ASSERT_EQ(mode.prepareDecoder(decoder), QOR_SUCCESS);
            if (name == "gamma run-length")
                decoder.InitGammaCode();
            constexpr std::uint8_t kGuard = 0xA5;
            Bytes decoded(data.size() + 80, kGuard);
            std::size_t at = 0;
            for (unsigned part = 1; at < data.size(); part = part % longest + 1) {
                const unsigned count = unsigned(std::min<std::size_t>(part, data.size() - at));
                ASSERT_EQ(decoder.DecodeSymbolBytes(decoded.data() + at, count), count);
                at += count;
                ASSERT_TRUE(std::all_of(decoded.begin() + std::ptrdiff_t(at),
                                        decoded.begin() + std::ptrdiff_t(at) + 80,
                                        [](std::uint8_t b) { return b == kGuard; }))
                    << "past " << at << ", parts up to " << longest;
                ASSERT_TRUE(std::equal(data.begin(), data.begin() + std::ptrdiff_t(at),
                                       decoded.begin()))
                    << "before " << at << ", parts up to " << longest;
            }
        }
    }
}

// A context that coded streams whose trees stopped adapting, in either mode, codes the next
// shared-tree stream as a fresh context does: no code worked out for the earlier trees is used.
TEST(HKOMARoundTrip, AContextPreparedAgainCodesAsAFreshOne) {
    const Bytes& earlier = AllData()[6].bytes;
    const Bytes& later = AllData()[5].bytes;
    const auto code = [](MemoryEncodeContext& encoder, const Bytes& data, bool perContext) {
        encoder.written.clear();
        ASSERT_EQ(encoder.PrepareToEncodeHuffmanCode(perContext), QOR_SUCCESS);
        ASSERT_EQ(encoder.EncodeSymbolBytes(data.data(), unsigned(data.size())), data.size());
        ASSERT_EQ(encoder.FinishSymbolCode(), QOR_SUCCESS);
    };
    MemoryEncodeContext fresh;
    code(fresh, later, false);
    ASSERT_FALSE(fresh.written.empty());
    for (const bool perContextBetween : {false, true}) {
        SCOPED_TRACE(perContextBetween ? "per-context stream between" : "shared streams only");
        MemoryEncodeContext reused;
        code(reused, earlier, false);
        code(reused, later, false);
        if (perContextBetween)
            code(reused, earlier, true);
        code(reused, later, false);
        EXPECT_TRUE(reused.written == fresh.written);
    }
}

// Zero runs, half of them 256 bytes or more, whose lengths share low bytes (300, 556 and 812;
// 260 and 4; 44), so that a length's low byte often leads to another length's leaf.
Bytes LongRunsSharingLowBytes(std::size_t size) {
    static const unsigned lengths[] = {300, 556, 812, 260, 4, 44, 1, 2};
    std::mt19937 random(6);
    Bytes bytes;
    while (bytes.size() < size) {
        bytes.insert(bytes.end(), std::min<std::size_t>(lengths[random() % 8], size - bytes.size()),
                     0);
        if (bytes.size() < size)
            bytes.push_back(std::uint8_t(1 + random() % 5));
    }
    return bytes;
}

// The shared trees' bulk coder keeps codes for trees that have stopped adapting: a new value
// put into such a tree between its calls changes the tree (the length tree has stopped at
// the second change, not the first), and the calls after it code as putting every byte and
// run one at a time does, through a small buffer too. Long runs take codes kept by leaf.
TEST(HKOMARoundTrip, SharedBytesCodeAsOneAtATimeWhenTheTreesChangeBetweenCalls) {
    const Bytes longRuns = LongRunsSharingLowBytes(7000000);
    for (const Bytes* input : {&AllData()[6].bytes, &longRuns}) {
        const Bytes& data = *input;
        const std::size_t parts[] = {data.size() / 2, data.size() * 3 / 4, data.size()};
        const auto between = [](MemoryEncodeContext& encoder, std::uint32_t value) {
            HKOHuffmanTreeSet& trees = encoder.GetHuffmanTrees();
            ASSERT_TRUE(HKOHuffmanTreeSet::IsFrozen(*trees.Tree(0)));
            ASSERT_EQ(encoder.PutHuffmanCode(trees.Tree(0), value), QOR_SUCCESS);
            ASSERT_EQ(
                encoder.PutHuffmanLength(trees.Tree(HKOHuffmanTreeSet::kLengthTree), value + 300),
                QOR_SUCCESS);
        };
        for (unsigned bufferSize : {HKOMA_BUFFER_SIZE, 36u}) {
            SCOPED_TRACE(bufferSize);
            MemoryEncodeContext bulk(bufferSize), single(bufferSize);
            ASSERT_EQ(bulk.PrepareToEncodeHuffmanCode(false), QOR_SUCCESS);
            ASSERT_EQ(single.PrepareToEncodeHuffmanCode(false), QOR_SUCCESS);
            HKOHuffmanTree* const trees[2] = {
                single.GetHuffmanTrees().Tree(0),
                single.GetHuffmanTrees().Tree(HKOHuffmanTreeSet::kLengthTree)};
            std::size_t at = 0;
            std::uint32_t value = 200;
            bool lengthsFrozen = false;
            for (const std::size_t end : parts) {
                ASSERT_EQ(bulk.EncodeSymbolBytes(data.data() + at, unsigned(end - at)), end - at);
                while (at < end) {
                    ASSERT_EQ(single.PutHuffmanCode(trees[0], data[at]), QOR_SUCCESS);
                    std::size_t next = at + 1;
                    if (data[at] == 0) {
                        while (next < end && data[next] == 0)
                            ++next;
                        ASSERT_EQ(single.PutHuffmanLength(trees[1], std::uint32_t(next - at)),
                                  QOR_SUCCESS);
                        lengthsFrozen = lengthsFrozen || HKOHuffmanTreeSet::IsFrozen(*trees[1]);
                    }
                    at = next;
                }
                if (end < data.size()) {
                    between(bulk, value);
                    between(single, value++);
                }
            }
            ASSERT_EQ(bulk.FinishSymbolCode(), QOR_SUCCESS);
            ASSERT_EQ(single.FinishSymbolCode(), QOR_SUCCESS);
            ASSERT_GT(bulk.written.size(), 1000u);
            EXPECT_TRUE(bulk.written == single.written);
            if (input == &longRuns) {
                EXPECT_TRUE(lengthsFrozen) << "no long run coded by a tree that has stopped";
            }
        }
    }
}

// Coded bytes of one context go into a scramble context's coder and out to a file; the
// decoders read back through the same chain.
TEST(HKOMARoundTrip, ChainedContextsCodeThroughTheScrambleMode) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        if (std::string(mode.name) == "gamma run-length")
            continue;
        const Bytes& data = AllData()[2].bytes;
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        HKOMAEncodeContext scrambler(100), coder(64);
        scrambler.AttachOutputFile(&file);
        ASSERT_EQ(scrambler.PrepareToEncodeBSHFCode(nullptr), QOR_SUCCESS);
        coder.AttachOutputContext(&scrambler);
        ASSERT_EQ(mode.prepareEncoder(coder), QOR_SUCCESS);
        ASSERT_EQ(coder.EncodeSymbolBytes(data.data(), unsigned(data.size())), data.size());
        ASSERT_EQ(coder.FinishSymbolCode(), QOR_SUCCESS);
        ASSERT_EQ(scrambler.FinishSymbolCode(), QOR_SUCCESS);
        file.Seek(0, QOR_SEEK_BEGIN);
        HKOMADecodeContext unscrambler(100), decoder(64);
        unscrambler.AttachInputFile(&file);
        ASSERT_EQ(unscrambler.PrepareToDecodeBSHFCode(""), QOR_SUCCESS);
        decoder.AttachInputContext(&unscrambler);
        ASSERT_EQ(mode.prepareDecoder(decoder), QOR_SUCCESS);
        Bytes decoded(data.size());
        ASSERT_EQ(decoder.DecodeSymbolBytes(decoded.data(), unsigned(decoded.size())), data.size());
        EXPECT_TRUE(decoded == data);
    }
}

} // namespace
