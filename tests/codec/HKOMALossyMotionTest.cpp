// Difference frames on the decoding side: motion records from the coded vectors, the one-row
// predictions against their formulas, and the stores that add the difference on each path.
#include "CodecStreams.h"
#include "LossyPictureSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace codectest;

constexpr std::uint32_t kDifference = HKOMA_DECODE_DIFFERENCE;

using Reference = ExactPicture;

// One macroblock row of constant samples Y, U, V gathered as a difference.
void GatherDifference(HKOMADecoder& decoder, int macroBlocks, int y, int u, int v) {
    decoder.BeginMacroBlockRow();
    for (int m = 0; m < macroBlocks; ++m) {
        std::int16_t* blocks = decoder.CoefficientBlocks();
        for (int k = 0; k < decoder.Layout().BlocksPerMacroBlock; ++k)
            for (int i = 0; i < 64; ++i)
                blocks[k * 64 + i] = std::int16_t(k < 4 ? y : k == 4 ? u : k == 5 ? v : 0);
        decoder.GatherMacroBlockHalfChroma(m, 0, kDifference);
    }
}

// The stripe of block row 0 stored into `out` with the first reference's records.
void AddStripe(HKOMADecoder& decoder, DAVImageInfo& out, int rows) {
    decoder.SetStoreParameters(out.Pixels, out.Pitch, int(out.BitsPerPixel / 8), out.Width, rows,
                               kDifference);
    decoder.SetMotionStripe(0);
    decoder.AddColourRows();
}

void SetVector(HKOMADecoder& decoder, int block, int x, int y, std::uint8_t mode) {
    decoder.Modes()[block] = mode;
    decoder.Vectors()[4 * block] = std::uint8_t(x);
    decoder.Vectors()[4 * block + 1] = std::uint8_t(y);
}

TEST(HKOMALossyMotion, VectorDifferencesSumDownThenAcrossModulo256) {
    LossyPicture picture(PictureKind::Bits32, 48, 48);
    HKOMADecoder& decoder = picture.decoder;
    Reference reference(48, 48, 1);
    decoder.SetReferenceImages(&reference.info, nullptr);
    // Sums of x: -2, 4, 10 / 0, 6, 12. In y, 0x80 + 0x82 wraps to 2, as the encoder's
    // differences of vectors beyond a signed byte do.
    const int dx[6] = {-2, 6, 6, 2, 0, 0}, dy[6] = {0, 0x80, 0, 0, 0x82, 0};
    for (int b = 0; b < 6; ++b)
        SetVector(decoder, b, dx[b], dy[b], HKOMA_MODE_FIRST);
    decoder.BuildMotionRecords(0);
    // Where each block's source lies; most vectors leave the picture and fall back.
    const int expected[6][2] = {{0, 0}, {16, 0}, {32, 0}, {0, 16}, {19, 17}, {32, 16}};
    for (int b = 0; b < 6; ++b) {
        SCOPED_TRACE(b);
        const HKOMAMotionRecord& record = decoder.MotionRecords()[b];
        EXPECT_EQ(record.Source[0], reference.At(expected[b][0], expected[b][1]));
        EXPECT_EQ(record.Source[1], nullptr);
    }
}

TEST(HKOMALossyMotion, RecordsFollowModeBoundsAndHalfPixels) {
    struct Case {
        const char* name;
        int vx, vy;
        std::uint8_t mode;
        int x, y; // expected source of reference 1, or -1 for none
        int secondX;
        std::uint8_t half;
    } cases[] = {
        {"whole pixels", 4, -6, HKOMA_MODE_FIRST, 18, 13, -1, 0},
        {"half right and up", 3, -5, HKOMA_MODE_FIRST, 17, 13, -1, 3},
        {"negative half rounds down", -1, 0, HKOMA_MODE_FIRST, 15, 16, -1, 1},
        {"below the picture falls back", 0, 2, HKOMA_MODE_FIRST, 16, 16, -1, 0},
        {"right of the picture falls back", 34, 0, HKOMA_MODE_FIRST, 16, 16, -1, 0},
        {"no prediction", 4, 4, HKOMA_MODE_NONE, -1, -1, -1, 0},
        {"both", 2, 0, HKOMA_MODE_BOTH, 17, 16, 17, 0},
        {"second alone", 2, 0, HKOMA_MODE_SECOND, -1, -1, 17, 0},
    };
    Reference first(48, 32, 2), second(48, 32, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LossyPicture picture(PictureKind::Bits32, 48, 32);
        HKOMADecoder& decoder = picture.decoder;
        decoder.SetReferenceImages(&first.info, &second.info);
        // Block (1, 1) alone moves; its differences are the vector less the block above.
        SetVector(decoder, 4, c.vx, c.vy, c.mode);
        decoder.Vectors()[4 * 4 + 2] = std::uint8_t(c.vx);
        decoder.Vectors()[4 * 4 + 3] = std::uint8_t(c.vy);
        decoder.BuildMotionRecords(0);
        const HKOMAMotionRecord& record = decoder.MotionRecords()[4];
        EXPECT_EQ(record.Source[0], c.x < 0 ? nullptr : first.At(c.x, c.y));
        EXPECT_EQ(record.Source[1], c.secondX < 0 ? nullptr : second.At(c.secondX, 16));
        if (c.x >= 0)
            EXPECT_EQ(record.Half[0], c.half);
    }
}

TEST(HKOMALossyMotion, PredictionRowsFollowTheirFormulas) {
    std::mt19937 random(4);
    std::uint8_t p[64], q[64], start[64];
    for (int i = 0; i < 64; ++i) {
        p[i] = std::uint8_t(random());
        q[i] = std::uint8_t(random());
        start[i] = std::uint8_t(random());
    }
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    for (const HKOMAPredictionRow* table : {PredictionRowTable, PredictionRowTableSSE2})
    for (const bool edge : {false, true})
        for (int entry = 0; entry < HKOMA_PREDICTION_ROUTINES; ++entry) {
            SCOPED_TRACE(std::to_string(entry) + (edge ? " at the edge" : "") +
                         (table == PredictionRowTable ? "" : " SSE2"));
            // The pixel right of the row: itself at the picture's edge (the bytes beyond
            // are not read), else the next one.
            std::uint8_t p2[68], q2[68];
            std::memcpy(p2, p, 64);
            std::memcpy(q2, q, 64);
            for (int c = 0; c < 4; ++c) {
                p2[64 + c] = std::uint8_t(p[c] ^ 0x5A);
                q2[64 + c] = std::uint8_t(q[c] ^ 0xA5);
            }
            std::uint8_t out[64];
            std::memcpy(out, start, 64);
            table[entry](p2, q2, edge, out);
            for (int i = 0; i < 64; ++i) {
                const bool last = edge && i >= 60;
                const int r = last ? p[i] : p2[i + 4], d = last ? q[i] : q2[i + 4];
                const int rounded[4] = {p[i], avg(p[i], r), avg(p[i], q[i]),
                                        avg(avg(p[i], r), avg(q[i], d))};
                const int shifted[4] = {p[i], (p[i] >> 1) + (r >> 1), (p[i] >> 1) + (q[i] >> 1),
                                        (p[i] >> 1) + (q[i] >> 1)};
                const int half = entry % 4;
                const int expected = entry < 4   ? rounded[half]
                                     : entry < 8 ? shifted[half]
                                                 : avg(start[i], rounded[half]);
                ASSERT_EQ(out[i], expected) << i;
            }
        }
    std::uint8_t both[64];
    PredictBothShifted(p, q, both);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(both[i], (p[i] >> 1) + (q[i] >> 1)) << i;
}

// The SSE2 addition of a grouped difference row against the plain one, over random bytes
// and the extremes that saturate both ways.
TEST(HKOMALossyMotion, GroupedDifferenceRowsAddAlikeOnBothForms) {
    constexpr int kColumns = 48;
    std::mt19937 random(112);
    std::vector<std::uint8_t> row(3 * 1024), predicted(4 * kColumns);
    for (int pass = 0; pass < 3; ++pass) {
        for (std::uint8_t& b : row)
            b = pass == 0 ? std::uint8_t(random()) : pass == 1 ? 0x7F : 0x80;
        for (std::uint8_t& b : predicted)
            b = std::uint8_t(random());
        std::vector<std::uint8_t> plain = predicted, fast = predicted;
        AddDifferenceRowPlain(row.data() + 64 * pass, kColumns, true, plain.data());
        AddDifferenceRowSSE2(row.data() + 64 * pass, kColumns, fast.data());
        ASSERT_NE(plain, predicted);
        EXPECT_EQ(fast, plain) << "pass " << pass;
    }
}

// Each path, with a difference of Y = U = V = 0 and of Y = 100 over a whole-pixel vector.
TEST(HKOMALossyMotion, DifferenceAddsTwiceItsValueToThePrediction) {
    for (const int word : {kPlainWord, kMmxWord, kSseWord})
        for (const int width : {32, 24})
            for (const int luma : {0, 100}) {
                SCOPED_TRACE(std::to_string(word) + " width " + std::to_string(width) + " Y " +
                             std::to_string(luma));
                PathScope path(word);
                LossyPicture picture(PictureKind::Bits32, width, 16);
                HKOMADecoder& decoder = picture.decoder;
                Reference reference(width, 16, 5), out(width, 16, 6);
                decoder.SetReferenceImages(&reference.info, nullptr);
                SetVector(decoder, 0, 0, 0, HKOMA_MODE_FIRST);
                SetVector(decoder, 1, 0, 0, HKOMA_MODE_FIRST);
                decoder.BuildMotionRecords(0);
                GatherDifference(decoder, 2, luma, 0, 0);
                AddStripe(decoder, out.info, 16);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < width; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(*(out.At(x, y) + c),
                                      std::min(255, *(reference.At(x, y) + c) + 2 * luma))
                                << x << "," << y << "," << c;
            }
}

// Mode 0 predicts nothing: the pixel is twice the coded value.
TEST(HKOMALossyMotion, ModeZeroGivesTwiceTheDifference) {
    for (const int word : {kPlainWord, kSseWord}) {
        SCOPED_TRACE(word);
        PathScope path(word);
        LossyPicture picture(PictureKind::Bits32, 16, 16);
        Reference reference(16, 16, 7), out(16, 16, 8);
        picture.decoder.SetReferenceImages(&reference.info, nullptr);
        SetVector(picture.decoder, 0, 0, 0, HKOMA_MODE_NONE);
        picture.decoder.BuildMotionRecords(0);
        GatherDifference(picture.decoder, 1, 60, 0, 0);
        AddStripe(picture.decoder, out.info, 16);
        EXPECT_EQ(*out.At(5, 5), 120);
        EXPECT_EQ(*(out.At(15, 15) + 2), 120);
    }
}

// A half-pixel vector is averaged on the fast path, whose width is whole macroblocks; a
// width that is not takes the stripe-wide prediction, which keeps whole pixels.
TEST(HKOMALossyMotion, HalfPixelsOnlyOnTheFastPath) {
    for (const int width : {32, 24}) {
        SCOPED_TRACE(width);
        PathScope path(kSseWord);
        LossyPicture picture(PictureKind::Bits32, width, 16);
        Reference reference(width, 16, 9), out(width, 16, 10);
        picture.decoder.SetReferenceImages(&reference.info, nullptr);
        SetVector(picture.decoder, 0, 1, 0, HKOMA_MODE_FIRST);
        picture.decoder.BuildMotionRecords(0);
        GatherDifference(picture.decoder, 2, 0, 0, 0);
        AddStripe(picture.decoder, out.info, 16);
        const int a = *reference.At(3, 2), b = *reference.At(4, 2);
        EXPECT_EQ(*out.At(3, 2), width == 32 ? (a + b + 1) >> 1 : a);
    }
}

// Both references: rounding up with SSE, halves summed with MMX alone, rounding down plain.
TEST(HKOMALossyMotion, TwoReferencesAreAveragedByEachPathsForm) {
    struct Case {
        int word;
        int (*form)(int, int);
    } cases[] = {
        {kSseWord, [](int a, int b) { return (a + b + 1) >> 1; }},
        {kMmxWord, [](int a, int b) { return (a >> 1) + (b >> 1); }},
        {kPlainWord, [](int a, int b) { return (a + b) >> 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        PathScope path(c.word);
        LossyPicture picture(PictureKind::Bits32, 16, 16);
        Reference first(16, 16, 11), second(16, 16, 12), out(16, 16, 13);
        picture.decoder.SetReferenceImages(&first.info, &second.info);
        SetVector(picture.decoder, 0, 0, 0, HKOMA_MODE_BOTH);
        picture.decoder.BuildMotionRecords(0);
        GatherDifference(picture.decoder, 1, 0, 0, 0);
        AddStripe(picture.decoder, out.info, 16);
        for (int i = 0; i < 16 * 16 * 4; i += 4)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(out.bytes[std::size_t(i + k)],
                          c.form(first.bytes[std::size_t(i + k)], second.bytes[std::size_t(i + k)]))
                    << i;
    }
}

// Half pixels at the right and bottom edges repeat the last column and row; the references
// hold exactly their pixels, so a read beyond them would be caught.
TEST(HKOMALossyMotion, HalfPixelsAtTheEdgesRepeatTheLastColumnAndRow) {
    PathScope path(kSseWord);
    LossyPicture picture(PictureKind::Bits32, 32, 20);
    HKOMADecoder& decoder = picture.decoder;
    Reference reference(32, 20, 14), out(32, 20, 15);
    decoder.SetReferenceImages(&reference.info, nullptr);
    // Block (1, 0) takes (16, 4) half a pixel right and down: x + 16 = width, y + 16 = height.
    // Block (1, 1) inherits the vector, leaves the picture and keeps its own place.
    for (int b = 0; b < 4; ++b)
        SetVector(decoder, b, b == 1 ? 1 : 0, b == 1 ? 9 : 0, HKOMA_MODE_FIRST);
    decoder.BuildMotionRecords(0);
    ASSERT_EQ(decoder.MotionRecords()[1].Source[0], reference.At(16, 4));
    ASSERT_EQ(decoder.MotionRecords()[3].Source[0], reference.At(16, 16));
    GatherDifference(decoder, 2, 0, 0, 0);
    AddStripe(decoder, out.info, 16);
    decoder.SetStoreParameters(out.info.Pixels + 16 * out.info.Pitch, out.info.Pitch, 4, 32, 4,
                               kDifference);
    decoder.SetMotionStripe(1);
    decoder.AddColourRows();
    auto at = [&](int x, int y) { return int(*reference.At(x, y)); };
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    EXPECT_EQ(*out.At(31, 15), at(31, 19));
    EXPECT_EQ(*out.At(30, 15), avg(at(30, 19), at(31, 19)));
    EXPECT_EQ(*out.At(31, 19), at(31, 19));
    EXPECT_EQ(*out.At(20, 16), avg(avg(at(20, 16), at(21, 16)), avg(at(20, 17), at(21, 17))));
}

// A difference frame predicts from references of the destination's size and depth only.
TEST(HKOMALossyMotion, ReferencesOfAnotherSizeOrDepthAreRefused) {
    const HKOImageInfoHeader info =
        LossyEncoderInfo(PictureKind::Bits32, 32, 32, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER);
    Frame source = KindFrame(PictureKind::Bits32, 32, 32);
    source.Fill(0x40);
    const Bytes coded = EncodePicture(info, source, 0);
    Frame same = KindFrame(PictureKind::Bits32, 32, 32),
          narrow = KindFrame(PictureKind::Bits32, 16, 32),
          shallow = KindFrame(PictureKind::Bits24, 32, 32);
    struct Case {
        const char* name;
        Frame* reference;
        QORRESULT result;
    } cases[] = {{"same", &same, QOR_SUCCESS},
                 {"the destination itself", nullptr, QOR_SUCCESS},
                 {"narrower", &narrow, QOR_FAILURE},
                 {"24 bits", &shallow, QOR_FAILURE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HKOImageInfoHeader decoding = info;
        decoding.Architecture = HKO_ARCHITECTURE_HUFFMAN;
        HKOMADecoder decoder;
        ASSERT_EQ(decoder.Initialize(&decoding), QOR_SUCCESS);
        decoder.SetReferenceImages(c.reference ? c.reference->Info() : nullptr, nullptr);
        Frame out = KindFrame(PictureKind::Bits32, 32, 32);
        MemoryDecodeContext context(coded);
        EXPECT_EQ(decoder.DecodeImage(out.Info(), &context, kDifference), c.result);
        EXPECT_TRUE(out.GuardsIntact());
    }
}

} // namespace
