// What the image decoder and encoder refuse: picture information, destinations and sources
// that do not fit, damaged streams, failing sinks, and the hooks that stop a picture.
#include "DamagedCopies.h"
#include "PictureCodecSupport.h"
#include "host/kernel.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace codectest;

TEST(HKOMALosslessRefusal, PictureInformationBothSidesRefuse) {
    const HKOImageInfoHeader good =
        LosslessInfo(PictureKind::Bits24, 16, 16, HKO_ARCHITECTURE_GAMMA, 2);
    const struct {
        const char* what;
        void (*change)(HKOImageInfoHeader&);
        QORRESULT result;
    } cases[] = {
        {"as made", [](HKOImageInfoHeader&) {}, QOR_SUCCESS},
        {"gamma at the later version",
         [](HKOImageInfoHeader& i) { i.Version = HKO_CODEC_VERSION_ENTROPY; }, QOR_SUCCESS},
        {"Huffman at the first version",
         [](HKOImageInfoHeader& i) { i.Architecture = HKO_ARCHITECTURE_HUFFMAN; }, QOR_FAILURE},
        {"arithmetic at the first version",
         [](HKOImageInfoHeader& i) { i.Architecture = HKO_ARCHITECTURE_ARITHMETIC; }, QOR_FAILURE},
        {"another version", [](HKOImageInfoHeader& i) { i.Version = 0x00020300; }, QOR_FAILURE},
        {"another architecture", [](HKOImageInfoHeader& i) { i.Architecture = -2; }, QOR_FAILURE},
        {"lossy with a lossless block degree",
         [](HKOImageInfoHeader& i) { i.Transformation = HKO_TRANSFORM_BLOCK; }, QOR_FAILURE},
        {"width 0", [](HKOImageInfoHeader& i) { i.Width = 0; }, QOR_FAILURE},
        {"negative width", [](HKOImageInfoHeader& i) { i.Width = -16; }, QOR_FAILURE},
        {"height 0", [](HKOImageInfoHeader& i) { i.Height = 0; }, QOR_FAILURE},
        {"the lowest height", [](HKOImageInfoHeader& i) { i.Height = INT_MIN; }, QOR_FAILURE},
        {"2^28 pixels",
         [](HKOImageInfoHeader& i) {
             i.Width = 1 << 14;
             i.Height = -(1 << 14);
         },
         QOR_SUCCESS},
        {"one row more",
         [](HKOImageInfoHeader& i) {
             i.Width = 1 << 14;
             i.Height = (1 << 14) + 1;
         },
         QOR_FAILURE},
        {"huge both ways",
         [](HKOImageInfoHeader& i) {
             i.Width = INT_MAX;
             i.Height = INT_MAX;
         },
         QOR_FAILURE},
        {"degree 0", [](HKOImageInfoHeader& i) { i.BlockDegree = 0; }, QOR_FAILURE},
        {"degree 10", [](HKOImageInfoHeader& i) { i.BlockDegree = 10; }, QOR_SUCCESS},
        {"degree 11", [](HKOImageInfoHeader& i) { i.BlockDegree = 11; }, QOR_FAILURE},
        {"YCbCr format", [](HKOImageInfoHeader& i) { i.Format = ImageKindYCbCr; }, QOR_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HKOImageInfoHeader info = good;
        c.change(info);
        HKOMADecoder decoder;
        HKOMAEncoder encoder;
        EXPECT_EQ(decoder.Initialize(&info), c.result);
        EXPECT_EQ(encoder.Initialize(&info), c.result);
    }
}

// Blocks of 256 x 256 need chunks of their own, which the system is made to refuse.
TEST(HKOMALosslessRefusal, ExhaustedMemoryRefusesThePictureAndKeepsNothing) {
    const HKOImageInfoHeader info =
        LosslessInfo(PictureKind::Bits24, 300, 300, HKO_ARCHITECTURE_GAMMA, 8);
    Frame picture = KindFrame(PictureKind::Bits24, 300, 300);
    picture.Fill(9);
    const std::size_t blocks = kmwtest::GlobalHeapBlocksInUse();
    for (unsigned failures : {1u, 2u, 3u}) {
        SCOPED_TRACE(failures);
        HKOMADecoder decoder;
        HKOMAEncoder encoder;
        HostFailVirtualAlloc(failures);
        const QORRESULT decoderResult = decoder.Initialize(&info);
        HostFailVirtualAlloc(failures);
        const QORRESULT encoderResult = encoder.Initialize(&info);
        HostFailVirtualAlloc(0);
        EXPECT_EQ(decoderResult, QOR_FAILURE);
        EXPECT_EQ(encoderResult, QOR_FAILURE);
        EXPECT_EQ(kmwtest::GlobalHeapBlocksInUse(), blocks);
        MemoryEncodeContext sink;
        EXPECT_EQ(encoder.EncodeImage(picture.Info(), &sink, 0), QOR_FAILURE);
        MemoryDecodeContext source(Bytes(64, 0));
        EXPECT_EQ(decoder.DecodeImage(picture.Info(), &source, 0), QOR_FAILURE);
    }
    HKOMAEncoder encoder;
    EXPECT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
}

TEST(HKOMALosslessRefusal, DestinationsThatCannotHoldThePicture) {
    std::mt19937 random(11);
    Frame source = KindFrame(PictureKind::Bits24, 9, 5);
    FillRandom(source, PictureKind::Bits24, random);
    const HKOImageInfoHeader info =
        LosslessInfo(PictureKind::Bits24, 9, 5, HKO_ARCHITECTURE_HUFFMAN, 2);
    const Bytes coded = EncodePicture(info, source, 0);
    const struct {
        const char* what;
        int width, height, bits;
        std::uint32_t format;
        QORRESULT result;
    } cases[] = {
        {"exact", 9, 5, 24, ImageKindRGB, QOR_SUCCESS},
        {"wider and taller", 12, 7, 32, ImageKindRGB, QOR_SUCCESS},
        {"a column short", 8, 5, 24, ImageKindRGB, QOR_FAILURE},
        {"a row short", 9, 4, 24, ImageKindRGB, QOR_FAILURE},
        {"4 bits", 9, 5, 4, ImageKindRGB, QOR_FAILURE},
        {"15 bits", 9, 5, 15, ImageKindRGB, QOR_FAILURE},
        {"alpha from a picture without", 9, 5, 32, ImageKindRGB | ImageFlagAlpha, QOR_FAILURE},
        // Made at half of an odd width: one pixel short of every row.
        {"half of an odd-width pair", 4, 5, 24, ImageKindRGB | ImageFlagStereoPair, QOR_FAILURE},
        {"a pair as wide", 5, 5, 24, ImageKindRGB | ImageFlagStereoPair, QOR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frame out(c.width * ((c.format & ImageFlagStereoPair) ? 2 : 1), c.height, c.bits);
        out.Info()->Width = c.width;
        out.Info()->Format = c.format;
        EXPECT_EQ(DecodePicture(info, coded, out), c.result);
        EXPECT_TRUE(out.GuardsIntact());
    }
    // A grey picture has no planes for a colour destination.
    const HKOImageInfoHeader grey =
        LosslessInfo(PictureKind::Grey8, 9, 5, HKO_ARCHITECTURE_GAMMA, 2);
    Frame greySource = KindFrame(PictureKind::Grey8, 9, 5);
    FillRandom(greySource, PictureKind::Grey8, random);
    Frame colour = KindFrame(PictureKind::Bits24, 9, 5);
    EXPECT_EQ(DecodePicture(grey, EncodePicture(grey, greySource, 0), colour), QOR_FAILURE);
}

TEST(HKOMALosslessRefusal, SourcesThatCannotFillThePicture) {
    const HKOImageInfoHeader info =
        LosslessInfo(PictureKind::Bits24, 9, 5, HKO_ARCHITECTURE_GAMMA, 2);
    const struct {
        const char* what;
        PictureKind kind;
        int width, height;
        QORRESULT result;
    } cases[] = {
        {"exact", PictureKind::Bits24, 9, 5, QOR_SUCCESS},
        {"larger, 32 bits", PictureKind::Bits32, 10, 6, QOR_SUCCESS},
        {"grey into colour planes", PictureKind::Grey8, 9, 5, QOR_SUCCESS},
        {"narrower", PictureKind::Bits24, 8, 5, QOR_FAILURE},
        {"shorter", PictureKind::Bits24, 9, 4, QOR_FAILURE},
        {"an alpha plane the picture lacks", PictureKind::Bits32Alpha, 9, 5, QOR_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frame source = KindFrame(c.kind, c.width, c.height);
        source.Fill(3);
        QORRESULT result;
        EncodePicture(info, source, 0, &result);
        EXPECT_EQ(result, c.result);
    }
}

TEST(HKOMALosslessRefusal, ASinkThatFillsUpFailsTheEncode) {
    Frame source = KindFrame(PictureKind::Bits24, 30, 30);
    std::mt19937 random(12);
    FillRandom(source, PictureKind::Bits24, random);
    for (std::int32_t architecture : kArchitectures) {
        SCOPED_TRACE(architecture);
        const HKOImageInfoHeader info = LosslessInfo(PictureKind::Bits24, 30, 30, architecture, 3);
        HKOMAEncoder encoder;
        ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
        MemoryEncodeContext context(64);
        context.room = 100;
        EXPECT_EQ(encoder.EncodeImage(source.Info(), &context, 0), QOR_FAILURE);
    }
}

TEST(HKOMALosslessRefusal, TruncatedStreamsFailWithoutWritingOutside) {
    std::mt19937 random(13);
    for (std::int32_t architecture : kArchitectures) {
        SCOPED_TRACE(architecture);
        Frame source = KindFrame(PictureKind::Bits32Alpha, 11, 7);
        FillRandom(source, PictureKind::Bits32Alpha, random);
        const HKOImageInfoHeader info =
            LosslessInfo(PictureKind::Bits32Alpha, 11, 7, architecture, 2);
        const Bytes coded = EncodePicture(info, source, 0);
        // Zero padding may still decode as the last symbols, so only a stream cut well short
        // must fail.
        for (std::size_t size = 0; size < coded.size(); ++size) {
            Frame out = KindFrame(PictureKind::Bits32Alpha, 11, 7);
            const QORRESULT result = DecodePicture(
                info, Bytes(coded.begin(), coded.begin() + std::ptrdiff_t(size)), out);
            if (size < coded.size() / 2) {
                EXPECT_EQ(result, QOR_FAILURE) << size;
            } else {
                EXPECT_TRUE(result == QOR_SUCCESS || result == QOR_FAILURE) << size;
            }
            EXPECT_TRUE(out.GuardsIntact());
        }
    }
}

class StoppingDecoder : public HKOMADecoder {
public:
    QORRESULT OnDecodedBlock(int row, int column, int* progress) override {
        calls.push_back({row, column, *progress});
        return calls.size() == stopAfter ? 7 : 0;
    }
    struct Call {
        int row, column, progress;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::size_t stopAfter = 0;
};

class StoppingEncoder : public HKOMAEncoder {
public:
    QORRESULT OnEncodedBlock(int, int) override { return ++calls == 2 ? 9 : 0; }
    int calls = 0;
};

TEST(HKOMALosslessRefusal, HooksSeeEveryBlockAndMayStopThePicture) {
    // Width 17 at degree 3: three block columns, the last one column wide.
    Frame source = KindFrame(PictureKind::Bits24, 17, 9);
    std::mt19937 random(14);
    FillRandom(source, PictureKind::Bits24, random);
    const HKOImageInfoHeader info =
        LosslessInfo(PictureKind::Bits24, 17, 9, HKO_ARCHITECTURE_HUFFMAN, 3);
    const Bytes coded = EncodePicture(info, source, 0);
    StoppingDecoder decoder;
    ASSERT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
    MemoryDecodeContext context(coded);
    Frame out = KindFrame(PictureKind::Bits24, 17, 9);
    ASSERT_EQ(decoder.DecodeImage(out.Info(), &context, 0), QOR_SUCCESS);
    EXPECT_EQ(out.Bytes(), source.Bytes());
    EXPECT_TRUE(out.GuardsIntact());
    const std::vector<StoppingDecoder::Call> all = {{0, 0, 1}, {0, 1, 2}, {0, 2, 3},
                                                    {1, 0, 4}, {1, 1, 5}, {1, 2, 6}};
    EXPECT_EQ(decoder.calls, all);

    decoder.calls.clear();
    decoder.stopAfter = 2;
    MemoryDecodeContext again(coded);
    EXPECT_EQ(decoder.DecodeImage(out.Info(), &again, 0), 7);
    EXPECT_EQ(decoder.calls.size(), 2u);

    StoppingEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    MemoryEncodeContext sink;
    EXPECT_EQ(encoder.EncodeImage(source.Info(), &sink, 0), 9);
}

} // namespace
