// The block routines of lossless pictures: the decoder's reconstruction (plain and SSE2
// alike), the encoder's operation choice, and the stream's header and operation table.
#include "PictureCodecSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

using namespace codectest;

struct BlockDecoder {
    explicit BlockDecoder(PictureKind kind, unsigned degree = 2,
                          std::int32_t architecture = HKO_ARCHITECTURE_HUFFMAN) {
        const HKOImageInfoHeader info = LosslessInfo(kind, 40, 40, architecture, degree);
        EXPECT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
    }
    unsigned Samples() const { return decoder.Layout().BlockSamples; }
    int Rows() const { return decoder.Layout().BlockSide * decoder.Layout().Channels; }
    HKOMADecoder decoder;
};

TEST(HKOMALosslessBlock, OperationZeroOnlyScattersAndKeepsRowEnds) {
    BlockDecoder d(PictureKind::Bits24);
    std::iota(d.decoder.SymbolBuffer(), d.decoder.SymbolBuffer() + d.Samples(), 1);
    std::uint8_t column[12];
    std::memset(column, 0x5A, sizeof column);
    d.decoder.ReconstructLosslessBlock(0x00, d.Rows(), column);
    for (unsigned i = 0; i < d.Samples(); ++i)
        EXPECT_EQ(d.decoder.BlockBuffer()[i], i + 1);
    for (int r = 0; r < d.Rows(); ++r)
        EXPECT_EQ(d.decoder.RowCarryLine()[r], 4 * r + 4);
    EXPECT_EQ(Bytes(column, column + 12), Bytes(12, 0x5A));
}

TEST(HKOMALosslessBlock, BothPredictionsIntegrateAgainstZerosFirst) {
    BlockDecoder d(PictureKind::Grey8);
    std::fill(d.decoder.SymbolBuffer(), d.decoder.SymbolBuffer() + 16, 1);
    std::uint8_t column[4] = {};
    d.decoder.ReconstructLosslessBlock(0xC0, d.Rows(), column);
    // Sums of ones over the rectangle from the block's top left corner.
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x)
            EXPECT_EQ(d.decoder.BlockBuffer()[y * 4 + x], (x + 1) * (y + 1));
    EXPECT_EQ(Bytes(column, column + 4), (Bytes{4, 8, 12, 16}));
    EXPECT_EQ(Bytes(d.decoder.RowCarryLine(), d.decoder.RowCarryLine() + 4), (Bytes{4, 4, 4, 4}));
}

TEST(HKOMALosslessBlock, ColourCodesWithoutABaseChangeNothing) {
    BlockDecoder d(PictureKind::Bits32Alpha, 1);
    std::mt19937 random(5);
    for (std::uint8_t code : {0, 1, 2, 3, 4, 8, 12}) {
        SCOPED_TRACE(int(code));
        for (unsigned i = 0; i < d.Samples(); ++i)
            d.decoder.SymbolBuffer()[i] = std::uint8_t(random());
        std::uint8_t column[8] = {};
        d.decoder.ReconstructLosslessBlock(code, d.Rows(), column);
        EXPECT_EQ(0, std::memcmp(d.decoder.BlockBuffer(), d.decoder.SymbolBuffer(), d.Samples()));
    }
}

TEST(HKOMALosslessBlock, Code11AddsPlaneOneToPlanesZeroAndTwo) {
    kmwtest::ForEachProcessorWord([](int) {
        BlockDecoder d(PictureKind::Bits24, 3);
        std::uint8_t* symbols = d.decoder.SymbolBuffer();
        const unsigned area = 64;
        for (unsigned i = 0; i < area; ++i) {
            symbols[i] = std::uint8_t(i);
            symbols[area + i] = 0xFF;
            symbols[2 * area + i] = std::uint8_t(3 * i);
        }
        std::uint8_t column[24] = {};
        d.decoder.ReconstructLosslessBlock(11, d.Rows(), column);
        for (unsigned i = 0; i < area; ++i) {
            EXPECT_EQ(d.decoder.BlockBuffer()[i], std::uint8_t(i - 1));
            EXPECT_EQ(d.decoder.BlockBuffer()[area + i], 0xFF);
            EXPECT_EQ(d.decoder.BlockBuffer()[2 * area + i], std::uint8_t(3 * i - 1));
        }
    });
}

// Every operation byte on random symbols and lines, for each side and plane count: the SSE2
// path leaves the same block and lines as the plain one.
TEST(HKOMALosslessBlock, FastPathRebuildsWhatThePlainOneDoes) {
    std::mt19937 random(6);
    for (PictureKind kind : {PictureKind::Grey8, PictureKind::Bits24, PictureKind::Bits32Alpha})
        for (unsigned degree = 1; degree <= 6; ++degree) {
            SCOPED_TRACE(std::string(KindName(kind)) + ", degree " + std::to_string(degree));
            BlockDecoder plain(kind, degree), fast(kind, degree);
            const unsigned samples = plain.Samples(), line = unsigned(plain.Rows());
            for (unsigned operation = 0; operation<256; operation += degree> 4 ? 7 : 1) {
                Bytes symbols(samples), carry(line), column(line);
                for (auto* bytes : {&symbols, &carry, &column})
                    for (auto& b : *bytes)
                        b = std::uint8_t(random());
                Bytes plainColumn = column, fastColumn = column;
                for (BlockDecoder* d : {&plain, &fast}) {
                    std::memcpy(d->decoder.SymbolBuffer(), symbols.data(), samples);
                    std::memcpy(d->decoder.RowCarryLine(), carry.data(), line);
                }
                plain.decoder.ReconstructLosslessBlockPlain(std::uint8_t(operation), int(line),
                                                            plainColumn.data());
                fast.decoder.ReconstructLosslessBlockSSE2(std::uint8_t(operation), int(line),
                                                          fastColumn.data());
                ASSERT_EQ(0, std::memcmp(plain.decoder.BlockBuffer(), fast.decoder.BlockBuffer(),
                                         samples))
                    << operation;
                ASSERT_EQ(0, std::memcmp(plain.decoder.RowCarryLine(), fast.decoder.RowCarryLine(),
                                         line));
                ASSERT_EQ(plainColumn, fastColumn) << operation;
            }
        }
}

// Two planes of 2 x 2: plane c's sample (x, y) at 4c + 2y + x.
TEST(HKOMALosslessBlock, ScanOrdersWalkPlanesRowsAndColumnsAsCoded) {
    const std::vector<unsigned> expected[4] = {
        {0, 1, 2, 3, 4, 5, 6, 7},
        {0, 2, 1, 3, 4, 6, 5, 7},
        {0, 4, 1, 5, 2, 6, 3, 7},
        {0, 4, 2, 6, 1, 5, 3, 7},
    };
    for (unsigned order = 0; order < 4; ++order) {
        std::vector<unsigned> walked;
        HKOMAWalkScanOrder(order, 2, 2, [&](unsigned position) { walked.push_back(position); });
        EXPECT_EQ(walked, expected[order]) << order;
    }
}

struct BlockEncoder {
    BlockEncoder(PictureKind kind, std::int32_t architecture) {
        const HKOImageInfoHeader info = LosslessInfo(kind, 40, 40, architecture, 3);
        EXPECT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    }
    std::uint8_t Choose(std::mt19937& random, std::uint32_t flags) {
        const unsigned samples = encoder.Layout().BlockSamples;
        // Smooth ramps with noise, so that every choice has something to win.
        const int step = int(random() % 5);
        for (unsigned i = 0; i < samples; ++i)
            encoder.BlockBuffer()[i] = std::uint8_t(int(i % 64) * step + int(random() % 3));
        return encoder.ChooseBlockOperation(flags);
    }
    HKOMAEncoder encoder;
};

TEST(HKOMALosslessBlock, GreyBlocksPredictBothWaysAndIndexedOnesNotAtAll) {
    std::mt19937 random(7);
    BlockEncoder grey(PictureKind::Grey8, HKO_ARCHITECTURE_HUFFMAN);
    BlockEncoder indexed(PictureKind::Indexed8, HKO_ARCHITECTURE_HUFFMAN);
    for (int block = 0; block < 8; ++block) {
        EXPECT_EQ(grey.Choose(random, 0), 0xC0);
        EXPECT_EQ(indexed.Choose(random, 0), 0x00);
        EXPECT_EQ(0,
                  std::memcmp(indexed.encoder.SymbolBuffer(), indexed.encoder.BlockBuffer(), 64));
    }
}

TEST(HKOMALosslessBlock, NarrowedSearchesKeepToTheirOperations) {
    std::mt19937 random(8);
    for (std::int32_t architecture : kArchitectures) {
        SCOPED_TRACE(architecture);
        BlockEncoder e(PictureKind::Bits24, architecture);
        const bool gamma = architecture == HKO_ARCHITECTURE_GAMMA;
        for (int block = 0; block < 40; ++block) {
            const std::uint8_t both =
                e.Choose(random, HKOMA_ENCODE_FEWER_OPERATIONS | HKOMA_ENCODE_FIXED_PREDICTION);
            EXPECT_TRUE(both == 0x40 || both == 0xC0) << int(both);
            const std::uint8_t fewer = e.Choose(random, HKOMA_ENCODE_FEWER_OPERATIONS);
            EXPECT_TRUE((fewer & 15) == 0 || (fewer & 15) == 7 || (fewer & 15) == 11 ||
                        (fewer & 15) == 15)
                << int(fewer);
            const std::uint8_t fixed = e.Choose(random, HKOMA_ENCODE_FIXED_PREDICTION);
            EXPECT_EQ(fixed & 0xF0, 0xC0);
            // The gamma architecture always predicts both ways in scan order 0.
            const std::uint8_t free = e.Choose(random, 0);
            if (gamma) {
                EXPECT_EQ(free & 0xF0, 0xC0);
            } else {
                EXPECT_GE(free, 0x80);
            }
        }
    }
}

// A Huffman picture of 24-bit blocks that carries its operation table in front: every block
// coded without prediction, half of them with colour code 5.
Bytes TableStream(const Frame& picture, std::uint32_t header) {
    MemoryEncodeContext context;
    context.PutNBits(header, 32);
    HKOHuffmanTree tree;
    tree.Initialize();
    const int blocks = ((picture.Info()->Width + 3) / 4) * ((picture.Info()->Height + 3) / 4);
    for (int block = 0; block < blocks; ++block)
        context.PutHuffmanCode(&tree, block % 2 ? 0x05 : 0x00);
    context.PutNBits(0, 1);
    context.PrepareToEncodeHuffmanCode(true);
    for (int by = 0, block = 0; by < picture.Info()->Height; by += 4)
        for (int bx = 0; bx < picture.Info()->Width; bx += 4, ++block) {
            Bytes samples(48);
            for (int c = 0; c < 3; ++c)
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) {
                        Frame& p = const_cast<Frame&>(picture);
                        const std::uint8_t value = p.Pixel(bx + x, by + y)[c];
                        const std::uint8_t base = p.Pixel(bx + x, by + y)[0];
                        samples[std::size_t(c * 16 + y * 4 + x)] =
                            std::uint8_t(block % 2 && c == 1 ? value - base : value);
                    }
            context.EncodeSymbolBytes(samples.data(), 48);
        }
    context.FinishSymbolCode();
    return context.written;
}

TEST(HKOMALosslessBlock, AnOperationTableIsReadWithTheHuffmanTree) {
    std::mt19937 random(9);
    Frame picture = KindFrame(PictureKind::Bits24, 12, 8);
    FillRandom(picture, PictureKind::Bits24, random);
    const HKOImageInfoHeader info =
        LosslessInfo(PictureKind::Bits24, 12, 8, HKO_ARCHITECTURE_HUFFMAN, 2);
    Frame out = KindFrame(PictureKind::Bits24, 12, 8);
    ASSERT_EQ(DecodePicture(info, TableStream(picture, 0x08000108), out), QOR_SUCCESS);
    EXPECT_EQ(out.Bytes(), picture.Bytes());
}

TEST(HKOMALosslessBlock, HeaderBytesMustBeOnesAnEncoderWrites) {
    std::mt19937 random(10);
    Frame picture = KindFrame(PictureKind::Bits24, 8, 4);
    FillRandom(picture, PictureKind::Bits24, random);
    const HKOImageInfoHeader info =
        LosslessInfo(PictureKind::Bits24, 8, 4, HKO_ARCHITECTURE_HUFFMAN, 2);
    Bytes coded = EncodePicture(info, picture, 0);
    const struct {
        std::uint8_t a, b, c, d;
        QORRESULT result;
    } cases[] = {
        {8, 0, 0, 8, QOR_SUCCESS},  {1, 0, 0, 0, QOR_SUCCESS}, {16, 0, 0, 8, QOR_SUCCESS},
        {16, 0, 1, 8, QOR_FAILURE}, {8, 1, 0, 8, QOR_FAILURE}, {8, 0, 2, 8, QOR_FAILURE},
        {1, 0, 0, 8, QOR_FAILURE},  {8, 0, 0, 0, QOR_FAILURE}, {2, 0, 0, 8, QOR_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c) +
                     " " + std::to_string(c.d));
        Bytes patched = coded;
        patched[0] = c.a;
        patched[1] = c.b;
        patched[2] = c.c;
        patched[3] = c.d;
        Frame out = KindFrame(PictureKind::Bits24, 8, 4);
        EXPECT_EQ(DecodePicture(info, patched, out), c.result);
        if (c.result == QOR_SUCCESS) {
            EXPECT_EQ(out.Bytes(), picture.Bytes());
        }
    }
    // The marker bit after the header.
    coded[4] |= 0x80;
    Frame out = KindFrame(PictureKind::Bits24, 8, 4);
    EXPECT_EQ(DecodePicture(info, coded, out), QOR_FAILURE);
}

} // namespace
