// Difference frames on the encoding side: motion estimation over synthetic pans, the modes
// it chooses, the quantisation of difference macroblocks, and round trips through the decoder.
#include "CodecStreams.h"
#include "LossyPictureSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace codectest;

constexpr int kSize = 96;

int Avg(int a, int b) {
    return (a + b + 1) >> 1;
}

// The reference seen from (x + hx / 2, y + hy / 2), hx and hy in half pixels, averaged as the
// decoder rounds; the picture's last column and row repeat beyond it.
void Pan(const ExactPicture& reference, ExactPicture& current, int hx, int hy) {
    auto at = [&](int x, int y, int c) {
        return int(reference.At(std::clamp(x, 0, kSize - 1), std::clamp(y, 0, kSize - 1))[c]);
    };
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            for (int c = 0; c < 4; ++c) {
                const int sx = x + (hx >> 1), sy = y + (hy >> 1);
                const int p = at(sx, sy, c), r = at(sx + 1, sy, c);
                const int q = at(sx, sy + 1, c), d = at(sx + 1, sy + 1, c);
                const int row = (hx & 1) ? Avg(p, r) : p, below = (hx & 1) ? Avg(q, d) : q;
                current.At(x, y)[c] = std::uint8_t((hy & 1) ? Avg(row, below) : row);
            }
}

double PsnrOf(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3) {
            const double d = double(a[i]) - b[i];
            sum += d * d;
            ++count;
        }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

HKOImageInfoHeader Info() {
    return LossyEncoderInfo(PictureKind::Bits32, kSize, kSize, HKO_TRANSFORM_BLOCK,
                            HKO_SAMPLING_QUARTER);
}

// The picture coded as a key frame: its size and the decoded picture's PSNR.
std::pair<std::size_t, double> KeyFrame(const std::vector<std::uint8_t>& pixels) {
    Frame key = KindFrame(PictureKind::Bits32, kSize, kSize), decoded = key;
    key.SetBytes(pixels);
    const Bytes stream = EncodePicture(Info(), key, 0);
    HKOImageInfoHeader info = Info();
    info.Architecture = HKO_ARCHITECTURE_HUFFMAN;
    EXPECT_EQ(DecodePicture(info, stream, decoded), QOR_SUCCESS);
    return {stream.size(), PsnrOf(decoded.Bytes(), pixels)};
}

// Estimates `current` against the references and codes it as a difference frame.
Bytes EncodeDifference(ExactPicture& current, const ExactPicture& first,
                       const ExactPicture* second) {
    const HKOImageInfoHeader info = Info();
    HKOMAEncoder encoder;
    EXPECT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    int largest = -1;
    EXPECT_EQ(encoder.EstimateMotion(&current.info, &first.info, second ? &second->info : nullptr,
                                     &largest),
              QOR_SUCCESS);
    EXPECT_GE(largest, 0);
    MemoryEncodeContext context;
    EXPECT_EQ(encoder.EncodeImage(&current.info, &context, HKOMA_ENCODE_DIFFERENCE), QOR_SUCCESS);
    return context.written;
}

struct Decoded {
    explicit Decoded(const Bytes& stream, const ExactPicture& first, const ExactPicture* second)
        : picture(kSize, kSize, 99) {
        HKOImageInfoHeader info = Info();
        info.Architecture = HKO_ARCHITECTURE_HUFFMAN;
        EXPECT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
        decoder.SetReferenceImages(&first.info, second ? &second->info : nullptr);
        MemoryDecodeContext context(stream);
        result = decoder.DecodeImage(&picture.info, &context, HKOMA_DECODE_DIFFERENCE);
    }
    HKOMADecoder decoder;
    ExactPicture picture;
    QORRESULT result;
};

// Random pixels make every shift unambiguous. The whole-pixel search visits odd offsets in
// both directions, and the half-pixel step moves half a pixel toward one neighbour: those are
// the shifts it finds exactly.
TEST(HKOMALossyMotionEncode, PansAreFoundAndCodedSmallerThanKeyFrames) {
    const int pans[][2] = {{2, 2}, {-6, 2},  {2, -10}, {6, 6},   {-2, -2},
                           {3, 2}, {-3, -2}, {2, 5},   {-6, -7}, {34, -34}};
    PathScope path(kSseWord);
    for (const auto& pan : pans) {
        SCOPED_TRACE(std::to_string(pan[0]) + ", " + std::to_string(pan[1]) + " half pixels");
        const ExactPicture reference(kSize, kSize, 1);
        ExactPicture current(kSize, kSize, 2);
        Pan(reference, current, pan[0], pan[1]);
        const std::vector<std::uint8_t> original = current.bytes;
        const auto [keySize, keyPsnr] = KeyFrame(original);
        const Bytes stream = EncodeDifference(current, reference, nullptr);
        const Decoded decoded(stream, reference, nullptr);
        ASSERT_EQ(decoded.result, QOR_SUCCESS);
        EXPECT_LT(stream.size() * 2, keySize);
        EXPECT_GT(PsnrOf(decoded.picture.bytes, original), keyPsnr);
        // Every block whose source and its half-pixel neighbours lie inside the picture.
        for (int b = 0; b < 36; ++b) {
            const int x = (b % 6) * 16 + (pan[0] >> 1), y = (b / 6) * 16 + (pan[1] >> 1);
            if (x < 0 || y < 0 || x + 17 > kSize || y + 17 > kSize)
                continue;
            const HKOMAMotionRecord& record = decoded.decoder.MotionRecords()[b];
            EXPECT_EQ(record.Source[0], reference.At(x, y)) << b;
            EXPECT_EQ(record.Half[0], (pan[1] & 1) << 1 | (pan[0] & 1)) << b;
            // An exact prediction leaves nothing to code.
            const int bx = (b % 6) * 16, by = (b / 6) * 16;
            for (int r = 0; r < 16; ++r)
                ASSERT_EQ(std::memcmp(decoded.picture.At(bx, by + r),
                                      original.data() + ((by + r) * kSize + bx) * 4, 64),
                          0)
                    << b;
        }
    }
}

// Whole-pixel pans of every shift up to 8 pixels each way, even ones included: each block
// inside the picture finds its exact source and leaves nothing to code.
// The SSE2 block difference sum against the plain one: whole blocks, short ones at the
// picture's foot, and limits that stop both after the same row. The fourth bytes differ
// wildly and must count for nothing.
TEST(HKOMALossyMotionEncode, BlockSumsOfDifferencesAgreeOnBothForms) {
    constexpr int kStride = 24 * 4;
    std::mt19937 random(113);
    std::vector<std::uint8_t> a(kStride * 20), b(a.size());
    for (std::uint8_t& v : a)
        v = std::uint8_t(random());
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = i % 4 == 3 ? std::uint8_t(random()) : std::uint8_t(a[i] + random() % 9 - 4);
    b[5] = std::uint8_t(a[5] ^ 0xFF); // one large difference
    const std::int64_t whole = BlockSadPlain(a.data(), kStride, 4, b.data(), kStride, 4, 16, 16,
                                             INT64_MAX);
    ASSERT_GT(whole, 1000);
    for (const int height : {16, 5, 1})
        for (const std::int64_t limit : {INT64_MAX, whole / 2, std::int64_t(300), std::int64_t(0)})
            for (const int offset : {0, 4, 28}) {
                SCOPED_TRACE(std::to_string(height) + " rows, limit " + std::to_string(limit) +
                             ", offset " + std::to_string(offset));
                EXPECT_EQ(BlockSadSSE2(a.data() + offset, kStride, b.data() + 2 * offset,
                                       kStride, height, limit),
                          BlockSadPlain(a.data() + offset, kStride, 4, b.data() + 2 * offset,
                                        kStride, 4, 16, height, limit));
            }
}

TEST(HKOMALossyMotionEncode, EveryWholePixelShiftIsFoundExactly) {
    PathScope path(kSseWord);
    const ExactPicture reference(kSize, kSize, 1);
    for (int shift = -8; shift <= 8; ++shift) {
        const int pans[][2] = {{2 * shift, 0}, {0, 2 * shift}, {2 * shift, -2 * shift}};
        for (const auto& pan : pans) {
            SCOPED_TRACE(std::to_string(pan[0] / 2) + ", " + std::to_string(pan[1] / 2) +
                         " pixels");
            ExactPicture current(kSize, kSize, 2);
            Pan(reference, current, pan[0], pan[1]);
            const std::vector<std::uint8_t> original = current.bytes;
            const Bytes stream = EncodeDifference(current, reference, nullptr);
            const Decoded decoded(stream, reference, nullptr);
            ASSERT_EQ(decoded.result, QOR_SUCCESS);
            int checked = 0;
            for (int b = 0; b < 36; ++b) {
                const int x = (b % 6) * 16 + pan[0] / 2, y = (b / 6) * 16 + pan[1] / 2;
                if (x < 0 || y < 0 || x + 16 > kSize || y + 16 > kSize)
                    continue;
                ++checked;
                const HKOMAMotionRecord& record = decoded.decoder.MotionRecords()[b];
                EXPECT_EQ(record.Source[0], reference.At(x, y)) << b;
                EXPECT_EQ(record.Half[0], 0) << b;
                const int bx = (b % 6) * 16, by = (b / 6) * 16;
                for (int r = 0; r < 16; ++r)
                    ASSERT_EQ(std::memcmp(decoded.picture.At(bx, by + r),
                                          original.data() + ((by + r) * kSize + bx) * 4, 64),
                              0)
                        << b;
            }
            EXPECT_GE(checked, 16);
        }
    }
}

// Pans of 17 pixels and more push blocks onto every edge; their sources fall back where they
// would leave the picture, and decoding reads nothing outside the references.
TEST(HKOMALossyMotionEncode, BlocksMovingOntoEachEdgeDecodeCleanly) {
    const int pans[][2] = {{34, 2}, {-34, 2}, {2, 34}, {2, -34}, {34, 34}, {-34, -34}, {35, -3}};
    for (const int word : {kPlainWord, kSseWord})
        for (const auto& pan : pans) {
            SCOPED_TRACE(std::to_string(word) + ": " + std::to_string(pan[0]) + ", " +
                         std::to_string(pan[1]));
            PathScope path(word);
            const ExactPicture reference(kSize, kSize, 3);
            ExactPicture current(kSize, kSize, 4);
            Pan(reference, current, pan[0], pan[1]);
            const std::vector<std::uint8_t> original = current.bytes;
            const double keyPsnr = KeyFrame(original).second;
            const Bytes stream = EncodeDifference(current, reference, nullptr);
            const Decoded decoded(stream, reference, nullptr);
            ASSERT_EQ(decoded.result, QOR_SUCCESS);
            // The plain path keeps whole pixels, so half-pixel blocks drift there.
            if (word == kSseWord)
                EXPECT_GT(PsnrOf(decoded.picture.bytes, original), keyPsnr);
        }
}

// A picture unlike its reference leaves every prediction rejected: mode 0, its pixels halved.
TEST(HKOMALossyMotionEncode, UnrelatedPictureTakesModeZeroWithHalvedPixels) {
    const ExactPicture reference(kSize, kSize, 5);
    ExactPicture current(kSize, kSize, 6);
    const std::vector<std::uint8_t> original = current.bytes;
    const HKOImageInfoHeader info = Info();
    HKOMAEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    ASSERT_EQ(encoder.EstimateMotion(&current.info, &reference.info, nullptr, nullptr),
              QOR_SUCCESS);
    for (int b = 0; b < 36; ++b)
        ASSERT_EQ(encoder.MotionModes()[b], HKOMA_MODE_NONE) << b;
    for (std::size_t i = 0; i < original.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            ASSERT_EQ(current.bytes[i + c], original[i + c] >> 1) << i;
}

// Two references a little apart, each usable alone, and a picture between them: it is predicted
// from their average.
TEST(HKOMALossyMotionEncode, AverageOfTwoReferencesUsesBoth) {
    PathScope path(kSseWord);
    ExactPicture first(kSize, kSize, 7), second(kSize, kSize, 8);
    ExactPicture current(kSize, kSize, 9);
    std::mt19937 random(10);
    for (std::size_t i = 0; i < current.bytes.size(); ++i) {
        const int base = current.bytes[i] % 216;
        first.bytes[i] = std::uint8_t(base + int(random() % 41));
        second.bytes[i] = std::uint8_t(base + int(random() % 41));
        current.bytes[i] = std::uint8_t(Avg(first.bytes[i], second.bytes[i]));
    }
    const std::vector<std::uint8_t> original = current.bytes;
    const HKOImageInfoHeader info = Info();
    HKOMAEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    ASSERT_EQ(encoder.EstimateMotion(&current.info, &first.info, &second.info, nullptr),
              QOR_SUCCESS);
    for (int b = 0; b < 36; ++b)
        ASSERT_EQ(encoder.MotionModes()[b], HKOMA_MODE_BOTH) << b;
    MemoryEncodeContext context;
    ASSERT_EQ(encoder.EncodeImage(&current.info, &context, HKOMA_ENCODE_DIFFERENCE), QOR_SUCCESS);
    EXPECT_EQ(encoder.MotionModes(), nullptr) << "written motion data is cleared";
    const Decoded decoded(context.written, first, &second);
    ASSERT_EQ(decoded.result, QOR_SUCCESS);
    EXPECT_GT(PsnrOf(decoded.picture.bytes, original), 40.0);
}

TEST(HKOMALossyMotionEncode, PicturesOfAnotherSizeOrDepthAreRefused) {
    const HKOImageInfoHeader info = Info();
    HKOMAEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    ExactPicture current(kSize, kSize, 10), narrow(kSize - 16, kSize, 11),
        reference(kSize, kSize, 12);
    ExactPicture shallow(kSize, kSize, 13);
    shallow.info.BitsPerPixel = 24;
    EXPECT_EQ(encoder.EstimateMotion(&current.info, &narrow.info, nullptr, nullptr), QOR_FAILURE);
    EXPECT_EQ(encoder.EstimateMotion(&current.info, &reference.info, &shallow.info, nullptr),
              QOR_FAILURE);
    EXPECT_EQ(encoder.MotionModes(), nullptr);
}

// Macroblocks of a difference picture: without a prediction they start from the exponent -3;
// with one, the first small value among the lowest three positions is dropped.
TEST(HKOMALossyMotionEncode, DifferenceMacroBlocksQuantizeByTheirOwnRules) {
    const HKOImageInfoHeader info = Info();
    HKOMAEncoder encoder;
    HKOMAEncodeParameters parameters;
    parameters.LumaExponent = 2;
    encoder.SetEncodeParameters(&parameters);
    ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    encoder.BuildQuantizationTables(1.0f);
    const float* table = encoder.QuantizationTable(0);
    // Block 0: a DC of 5 and 0.6 at scan position 1 (natural position 1) once quantised.
    std::vector<float> blocks(6 * 64, 0.0f);
    blocks[0] = 5 / table[0];
    blocks[1] = 0.6f / table[1];
    struct Case {
        const char* name;
        std::uint32_t flags;
        int scale, position1;
    } cases[] = {
        {"key", 0, 0, 1},
        {"predicted", HKOMA_QUANTIZE_DIFFERENCE_PICTURE | HKOMA_ENCODE_DIFFERENCE, 0, 0},
        {"unpredicted", HKOMA_QUANTIZE_DIFFERENCE_PICTURE, -3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int8_t coefficients[6 * 64], scales[2];
        encoder.QuantizeMacroBlock(blocks.data(), coefficients, scales, c.flags);
        EXPECT_EQ(scales[0], c.scale);
        EXPECT_EQ(scales[1], c.scale);
        if (c.position1 >= 0)
            EXPECT_EQ(coefficients[1 * 6 + 0], c.position1);
    }
}

} // namespace
