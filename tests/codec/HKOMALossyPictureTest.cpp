// Lossy key frames through the encoder and the decoder: round trips above a quality floor on
// every processor path, the stream's checks, the lapped transformation's late rows, the
// decode-ahead thread, the stores of other depths and the post step.
#include "LossyPictureSupport.h"
#include "codec/FrameOperations.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace codectest;

// The tests that loop over these words hand each one to a PathScope, so the same expectations are
// checked under all three.
constexpr int kPaths[] = {kPlainWord, kMmxWord, kSseWord};

const char* PathName(int word) {
    return word == kPlainWord ? "plain" : word == kMmxWord ? "MMX" : "SSE";
}

// The number of leading bytes of a pixel that a PSNR compares. Bits32 counts three, so its fourth
// byte never affects a quality floor; only Bits32Alpha has that byte judged.
int ChannelsOf(PictureKind kind) {
    return kind == PictureKind::Grey8 ? 1 : kind == PictureKind::Bits32Alpha ? 4 : 3;
}

// A named picture: an ImageMagick fixture, or one made here.
RgbPicture Picture(const std::string& name) {
    // Names with ".ppm" are read as fixtures. Any other name except "noise" yields the ramp, so a
    // misspelt one gives a picture rather than an error.
    if (name.find(".ppm") != std::string::npos)
        return ReadPpm(name);
    RgbPicture picture;
    // The fixed seed makes each call return the same noise. The round-trip test relies on this
    // when it encodes a picture twice and compares the streams.
    std::mt19937 random(5);
    // 48 x 32 is a whole number of 16-pixel macroblocks. 37 x 29 leaves 5 columns and 13 rows for
    // the last ones.
    picture.width = name == "noise" ? 48 : 37;
    picture.height = name == "noise" ? 32 : 29;
    picture.rgb.resize(std::size_t(picture.width) * unsigned(picture.height) * 3);
    // The ramp's sum can pass 255 and wrap in the byte: at x = 36, y = 28 the first channel is 216
    // + 84 = 300, stored as 44. The gradient therefore holds sharp steps.
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
        const std::size_t pixel = i / 3;
        const int x = int(pixel % unsigned(picture.width)),
                  y = int(pixel / unsigned(picture.width));
        // "ramp": a diagonal gradient of odd size, which cuts every edge macroblock.
        picture.rgb[i] = name == "noise" ? std::uint8_t(random())
                                         : std::uint8_t(x * 6 + y * 3 + int(i % 3) * 40);
    }
    return picture;
}

// An encoded picture with what is needed to judge it: the source gives the decoder's frame its
// size and format and serves as the PSNR reference, and the header is the one the encoder was
// initialised with.
struct Coded {
    Frame source;
    HKOImageInfoHeader info;
    Bytes stream;
};

// Builds the named picture in the wanted pixel format and codes it as a key frame with a fresh
// encoder, so no state passes from one call to the next.
Coded Encode(const std::string& name, PictureKind kind, std::uint32_t transformation,
             std::uint32_t sampling, bool topFirst, const HKOMAEncodeParameters& parameters = {}) {
    const RgbPicture picture = Picture(name);
    Frame source = KindFrame(kind, picture.width, picture.height);
    FillFromPicture(source, kind, picture);
    // The row order travels in the sign of the height: a negative height means top first, while
    // the frame itself keeps the positive one.
    const HKOImageInfoHeader info = LossyEncoderInfo(
        kind, picture.width, topFirst ? -picture.height : picture.height, transformation, sampling);
    HKOMAEncoder encoder;
    MemoryEncodeContext context;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the function runs on and returns whatever was written.
    EXPECT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    encoder.SetEncodeParameters(&parameters);
    EXPECT_EQ(encoder.EncodeImage(source.Info(), &context, 0), QOR_SUCCESS);
    return {source, info, context.written};
}

// Decodes into a new frame shaped like the source, with a decoder of its own. It suits only tests
// whose destination has the source's depth; the others set up their decoder by hand.
Frame Decode(const Coded& coded, std::uint32_t flags = 0, bool ahead = true) {
    const DAVImageInfo* info = coded.source.Info();
    Frame decoded(info->Width, info->Height, int(info->BitsPerPixel));
    // The constructor is given only the size and the depth, so the format has to be copied
    // separately.
    decoded.Info()->Format = info->Format;
    HKOMADecoder decoder;
    decoder.AllowDecodeAhead(ahead);
    EXPECT_EQ(decoder.Initialize(&coded.info), QOR_SUCCESS);
    MemoryDecodeContext context(coded.stream);
    EXPECT_EQ(decoder.DecodeImage(decoded.Info(), &context, flags), QOR_SUCCESS);
    EXPECT_TRUE(decoded.GuardsIntact());
    return decoded;
}

// One floor serves all three processor paths, so it must not exceed the PSNR of the weakest of
// them.
struct RoundTrip {
    const char* picture;
    PictureKind kind;
    std::uint32_t transformation, sampling;
    bool topFirst;
    double floor; // dB, from the first correct run
};

// The reachable quality depends strongly on the content, from 21 dB for the wrapped ramp to 47 dB
// for the smooth gradient, so a floor cannot be carried over from one row to another.
const RoundTrip kRoundTrips[] = {
    {"rose.ppm", PictureKind::Bits24, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER, false, 28.5},
    {"rose.ppm", PictureKind::Bits24, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_QUARTER, true, 29},
    {"logo.ppm", PictureKind::Bits32, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL, true, 34.5},
    {"logo.ppm", PictureKind::Bits24, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_FULL, false, 33},
    {"plasma.ppm", PictureKind::Bits32Alpha, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_FULL, false, 33},
    {"plasma.ppm", PictureKind::Grey8, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER, false, 34},
    {"gradient.ppm", PictureKind::Grey8, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_FULL, true, 47},
    {"gradient.ppm", PictureKind::Bits24, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL, false, 42},
    {"text.ppm", PictureKind::Bits24, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_QUARTER, true, 33},
    {"text.ppm", PictureKind::Grey8, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL, false, 35.5},
    {"noise", PictureKind::Bits24, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL, false, 32.5},
    {"ramp", PictureKind::Bits32Alpha, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER, true, 23.5},
    {"ramp", PictureKind::Bits24, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_QUARTER, false, 21},
};

std::string Describe(const RoundTrip& trip) {
    return std::string(trip.picture) + ", " + KindName(trip.kind) + ", transformation " +
           std::to_string(trip.transformation) +
           (trip.sampling == HKO_SAMPLING_FULL ? ", 4:4:4" : ", half chroma") +
           (trip.topFirst ? ", top first" : "");
}

TEST(HKOMALossyPicture, RoundTripsStayAboveTheirFloorOnEveryPath) {
    for (const RoundTrip& trip : kRoundTrips)
        for (const int path : kPaths) {
            SCOPED_TRACE(Describe(trip) + ", " + PathName(path));
            PathScope scope(path);
            const Coded coded =
                Encode(trip.picture, trip.kind, trip.transformation, trip.sampling, trip.topFirst);
            // Coding the same picture again must give the same bytes. A difference would mean the
            // output depends on something besides the input, such as uninitialised memory or
            // timing.
            EXPECT_EQ(
                Encode(trip.picture, trip.kind, trip.transformation, trip.sampling, trip.topFirst)
                    .stream,
                coded.stream);
            const Frame decoded = Decode(coded);
            // The same demand on the decoder, whose decode-ahead is allowed here: two runs must
            // agree to the byte before the quality is measured.
            EXPECT_EQ(Decode(coded).Bytes(), decoded.Bytes());
            const double psnr = Psnr(coded.source, decoded, ChannelsOf(trip.kind));
            EXPECT_GE(psnr, trip.floor);
        }
}

} // namespace

TEST(HKOMALossyPicture, DamagedOrUnsupportedStreamsAreRefused) {
    const Coded coded =
        Encode("rose.ppm", PictureKind::Bits24, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER, false);
    struct Damage {
        const char* name;
        std::function<void(Bytes&)> change;
        std::uint32_t flags;
    };
    // Each change is applied to a fresh copy of one good stream, so a refusal can only come from
    // that single damage.
    const Damage damages[] = {
        {"a first byte of 41", [](Bytes& b) { b[0] = 41; }, 0},
        {"the marker bit set", [](Bytes& b) { b[4] |= 0x80; }, 0},
        {"only the header", [](Bytes& b) { b.resize(4); }, 0},
        {"cut in the tables", [](Bytes& b) { b.resize(40); }, 0},
        {"cut in the coefficients", [](Bytes& b) { b.resize(b.size() / 2); }, 0},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        Bytes stream = coded.stream;
        damage.change(stream);
        // The size of rose.ppm written out, so that the frame fits the header and the damage alone
        // decides the result.
        Frame decoded = KindFrame(PictureKind::Bits24, 70, 46);
        HKOMADecoder decoder;
        ASSERT_EQ(decoder.Initialize(&coded.info), QOR_SUCCESS);
        MemoryDecodeContext context(stream);
        EXPECT_EQ(decoder.DecodeImage(decoded.Info(), &context, damage.flags), QOR_FAILURE);
        // A stream cut in its coefficients may already have stored some rows when it fails. The
        // pixels are therefore left unchecked, and only the guards must be intact.
        EXPECT_TRUE(decoded.GuardsIntact());
    }
}

// Records, at every macroblock, whether the destination's first row has been stored.
class WatchingDecoder : public HKOMADecoder {
public:
    // Looks at the destination while decoding is still under way. A probed pixel counts as stored
    // once it differs from the fill value, so the picture's own values must stay away from that
    // value.
    QORRESULT OnDecodedBlock(int row, int column, int*) override {
        const bool first = watched->Pixel(0, 0)[0] != kUnwritten;
        // With three macroblock rows, 0 to 2, the check below covers every callback: this pixel
        // may only appear after the last macroblock has been reported.
        const bool later = watched->Pixel(0, 16)[0] != kUnwritten;
        // Keeps the first sighting only. Row and column share one number, row 2 and column 0
        // giving 20, which stays unambiguous while there are fewer than ten columns.
        if (first && !firstStoredAt.first)
            firstStoredAt = {true, row * 10 + column};
        EXPECT_FALSE(later && row < 3) << row << ", " << column;
        return QOR_SUCCESS;
    }
    // 0x5A is 90, far from the grey of 200 that the test codes, so a stored pixel cannot be
    // mistaken for an untouched one.
    static constexpr std::uint8_t kUnwritten = 0x5A;
    // Not owned, and read without a check in every callback: it must be set before DecodeImage and
    // outlive that call.
    Frame* watched = nullptr;
    std::pair<bool, int> firstStoredAt{false, 0};
};

TEST(HKOMALossyPicture, LappedPictureStoresItsFirstRowsAfterTheSecondMacroBlockRow) {
    Frame source = KindFrame(PictureKind::Grey8, 32, 32);
    source.Fill(200);
    const HKOImageInfoHeader info =
        LossyEncoderInfo(PictureKind::Grey8, 32, 32, HKO_TRANSFORM_LAPPED, HKO_SAMPLING_FULL);
    const Bytes stream = EncodePicture(info, source, 0);
    Frame decoded = KindFrame(PictureKind::Grey8, 32, 32);
    // Has to come before decoding, since the callbacks recognise stored pixels by the loss of this
    // value.
    decoded.Fill(WatchingDecoder::kUnwritten);
    WatchingDecoder decoder;
    decoder.watched = &decoded;
    ASSERT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
    // 32 pixels make two macroblocks, and the lapped transformation adds one more in each
    // direction.
    EXPECT_EQ(decoder.Layout().BlocksAcross, 3);
    EXPECT_EQ(decoder.Layout().BlocksDown, 3);
    MemoryDecodeContext context(stream);
    ASSERT_EQ(decoder.DecodeImage(decoded.Info(), &context, 0), QOR_SUCCESS);
    // Macroblock row 2, column 0: the first callback after row 1 was stored.
    EXPECT_EQ(decoder.firstStoredAt, std::make_pair(true, 20));
    // The far corner shows that the rows still held back at the last callback are stored before
    // DecodeImage returns.
    EXPECT_NEAR(decoded.Pixel(31, 31)[0], 200, 2);
}

TEST(HKOMALossyPicture, FrameKindOneDecodesWithBlocksWhateverTheRecordSays) {
    const Coded coded =
        Encode("logo.ppm", PictureKind::Bits24, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL, false);
    // Only the header is altered. The stream still holds block-transformed data, so the two
    // contradict each other and the stream has to win.
    HKOImageInfoHeader lapped = coded.info;
    lapped.Transformation = HKO_TRANSFORM_LAPPED;
    Frame decoded = KindFrame(PictureKind::Bits24, 80, 60);
    HKOMADecoder decoder;
    ASSERT_EQ(decoder.Initialize(&lapped), QOR_SUCCESS);
    MemoryDecodeContext context(coded.stream);
    ASSERT_EQ(decoder.DecodeImage(decoded.Info(), &context, 0), QOR_SUCCESS);
    EXPECT_EQ(decoded.Bytes(), Decode(coded).Bytes());
    // The record's own macroblocks afterwards: one more column and row.
    EXPECT_EQ(decoder.Layout().BlocksAcross, 6);
    // 60 / 16 rounds up to 4, and the lapped layout's extra row makes 5. Decoding with blocks must
    // not leave its own smaller layout behind.
    EXPECT_EQ(decoder.Layout().BlocksDown, 5);
}

// A stop partway leaves a request decoding ahead; the next picture must not see its bytes.
class StoppingDecoder : public HKOMADecoder {
public:
    // Any result other than success ends the decoding and comes back from DecodeImage, where the
    // test expects this same 7. Row 1 is late enough for work to be in progress.
    QORRESULT OnDecodedBlock(int row, int, int*) override { return stop && row == 1 ? 7 : 0; }
    // Cleared between two decodes, so that the second runs on the same decoder with whatever the
    // stopped one left in it.
    bool stop = true;
};

TEST(HKOMALossyPicture, DecodingAheadGivesTheDirectDecode) {
    for (const std::uint32_t transformation : {HKO_TRANSFORM_BLOCK, HKO_TRANSFORM_LAPPED}) {
        SCOPED_TRACE(transformation);
        const Coded coded = Encode("plasma.ppm", PictureKind::Bits32Alpha, transformation,
                                   HKO_SAMPLING_QUARTER, false);
        // The reference is decoded with decode-ahead refused.
        const Bytes direct = Decode(coded, 0, false).Bytes();
        EXPECT_EQ(Decode(coded, 0, true).Bytes(), direct);
        Frame decoded = KindFrame(PictureKind::Bits32Alpha, 96, 72);
        StoppingDecoder decoder;
        ASSERT_EQ(decoder.Initialize(&coded.info), QOR_SUCCESS);
        MemoryDecodeContext context(coded.stream);
        EXPECT_EQ(decoder.DecodeImage(decoded.Info(), &context, 0), 7);
        decoder.stop = false;
        // The stopped decode has already consumed part of the stream, so the context must be
        // rewound. The decoder is deliberately not initialised again.
        context.at = 0;
        ASSERT_EQ(decoder.DecodeImage(decoded.Info(), &context, 0), QOR_SUCCESS);
        EXPECT_EQ(decoded.Bytes(), direct);
    }
}

TEST(HKOMALossyPicture, MacroBlockExponentsFollowTheLargestValueAndTheBusyBlocks) {
    // Four channels at full resolution: blocks 0-3 luma, 4-11 chroma, 12-15 alpha.
    const HKOImageInfoHeader info =
        LossyEncoderInfo(PictureKind::Bits32Alpha, 16, 16, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL);
    HKOMAEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
    encoder.BuildQuantizationTables(1.0f);
    // The quantiser multiplies by this entry, so dividing an input by it lets the cases state
    // their values after the table: 150 / dcTable arrives as 150.
    const float dcTable = encoder.QuantizationTable(0)[0];
    struct Case {
        const char* name;
        std::function<void(float*)> fill;
        int lumaScale;
        int firstByte; // block 0's quantised DC
    };
    // Two exponent steps double the divisor, and an odd exponent gives 1.5 times the one below it:
    // 1 divides by 1.5, 5 by 6 and 6 by 8.
    const Case cases[] = {
        // 150 lies in (128, 192]: one step up, to 150 / 1.5.
        {"largest 150", [&](float* b) { b[0] = 150 / dcTable; }, 1, 100},
        // 600 halves three times to 75 (+6), below 96 (-1): 600 / 6.
        {"largest 600", [&](float* b) { b[0] = 600 / dcTable; }, 5, 100},
        // Five busy blocks of the first rule: the counter reaches -10, the exponent -4.
        {"five busy blocks",
         [](float* b) {
             // The four luma blocks and one alpha block. Alpha counts towards the luma exponent,
             // which is how five busy blocks are reached without touching chroma.
             for (const int block : {0, 1, 2, 3, 12})
                 for (int i = 0; i < 64; ++i)
                     b[block * 64 + i] = 1;
         },
         -4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> blocks(16 * 64, 0.0f);
        c.fill(blocks.data());
        std::int8_t coefficients[16 * 64], scales[2];
        encoder.QuantizeMacroBlock(blocks.data(), coefficients, scales, 0);
        EXPECT_EQ(scales[0], c.lumaScale);
        // No case fills blocks 4 to 11, so the chroma exponent must stay at 0 however far the luma
        // one moves.
        EXPECT_EQ(scales[1], 0);
        EXPECT_EQ(coefficients[0], c.firstByte);
    }
}

TEST(HKOMALossyPicture, RatePassRequantizesOnlyOutsideTheLimits) {
    // Returns the whole stream despite its name, so that the first comparison can be made byte for
    // byte; the later ones take its length.
    const auto size = [](std::uint32_t least, std::uint32_t most) {
        HKOMAEncodeParameters parameters;
        parameters.LeastBytes = least;
        parameters.MostBytes = most;
        return Encode("plasma.ppm", PictureKind::Bits24, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER,
                      false, parameters)
            .stream;
    };
    const Bytes once = size(0, 0);
    // Limits this wide enclose the size already reached, and an identical stream shows that no
    // second quantisation changed it.
    EXPECT_EQ(size(1, 1u << 30), once);
    // Limits well away from the natural size: 3000 bytes would give at most 1000 or at least 9000.
    // Only the direction of the change is checked, not whether the limit is met.
    const std::size_t most = once.size() / 3, least = once.size() * 3;
    const std::size_t smaller = size(0, std::uint32_t(most)).size();
    const std::size_t larger = size(std::uint32_t(least), 1u << 30).size();
    EXPECT_LT(smaller, once.size());
    EXPECT_GT(larger, once.size());
}

TEST(HKOMALossyPicture, GreyGoesIntoEveryColourByteAndColourIntoGreyAsLuma) {
    for (const int path : kPaths) {
        SCOPED_TRACE(PathName(path));
        PathScope scope(path);
        const Coded grey =
            Encode("text.ppm", PictureKind::Grey8, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_FULL, false);
        // The grey decode is the reference, so the colour stores are compared exactly, free of
        // coding loss.
        Frame luma = Decode(grey);
        for (const PictureKind kind : {PictureKind::Bits24, PictureKind::Bits32}) {
            SCOPED_TRACE(KindName(kind));
            Frame decoded = KindFrame(kind, 120, 40);
            HKOMADecoder decoder;
            ASSERT_EQ(decoder.Initialize(&grey.info), QOR_SUCCESS);
            MemoryDecodeContext context(grey.stream);
            ASSERT_EQ(decoder.DecodeImage(decoded.Info(), &context, 0), QOR_SUCCESS);
            bool same = true;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 120; ++x) {
                    const std::uint8_t* p = decoded.Pixel(x, y);
                    const std::uint8_t v = luma.Pixel(x, y)[0];
                    // Collected into one flag, so a faulty store reports one failure instead of up
                    // to 4800. The kind is tested before p[3], because a 24-bit pixel has no
                    // fourth byte.
                    same = same && p[0] == v && p[1] == v && p[2] == v &&
                           (kind == PictureKind::Bits24 || p[3] == 0xFF);
                }
            EXPECT_TRUE(same);
        }
        // The colour picture's luma against the source's.
        const Coded colour = Encode("rose.ppm", PictureKind::Bits24, HKO_TRANSFORM_LAPPED,
                                    HKO_SAMPLING_QUARTER, false);
        Frame decoded = KindFrame(PictureKind::Grey8, 70, 46);
        Frame expected = KindFrame(PictureKind::Grey8, 70, 46);
        Frame source(colour.source);
        for (int y = 0; y < 46; ++y)
            for (int x = 0; x < 70; ++x) {
                const std::uint8_t* p = source.Pixel(x, y);
                // The weights 3/24, 14/24 and 7/24 add up to 1, so the result stays within a byte
                // without clamping. For the bytes 80, 120, 240 it is 10 + 70 + 70 = 150.
                expected.Pixel(x, y)[0] =
                    std::uint8_t(std::lround(p[0] / 8.0 + 7 * p[1] / 12.0 + 7 * p[2] / 24.0));
            }
        HKOMADecoder decoder;
        ASSERT_EQ(decoder.Initialize(&colour.info), QOR_SUCCESS);
        MemoryDecodeContext context(colour.stream);
        ASSERT_EQ(decoder.DecodeImage(decoded.Info(), &context, 0), QOR_SUCCESS);
        // A floor rather than equality, because the stream is lossy and the expected luma comes
        // from the uncoded source.
        EXPECT_GE(Psnr(expected, decoded, 1), 30);
    }
}

// The header is built without these flags, so they can reach a decoder only through the stream.
Coded SmoothedLogo(std::uint32_t postStep) {
    HKOMAEncodeParameters parameters;
    parameters.PostStepFlags = postStep;
    return Encode("logo.ppm", PictureKind::Bits32, HKO_TRANSFORM_BLOCK, HKO_SAMPLING_QUARTER, false,
                  parameters);
}

TEST(HKOMALossyPicture, PostStepSmoothsThePictureWhenTheStreamAsks) {
    const Coded coded = SmoothedLogo(HKOMA_POST_STEP_SMOOTH);
    // Starts from the picture before the post step and applies the filter by hand, to compare with
    // the decoder doing both.
    Frame expected = Decode(coded, HKOMA_DECODE_NO_POST_STEP);
    // Key frames select every block.
    const std::vector<std::uint8_t> map(5 * 4, 0);
    SmoothFrameBlocks(expected.Info(), nullptr, map.data());
    EXPECT_EQ(Decode(coded).Bytes(), expected.Bytes());
    // Without this the equality above would also hold if the filter changed nothing or the step
    // never ran.
    EXPECT_NE(Decode(coded, HKOMA_DECODE_NO_POST_STEP).Bytes(), expected.Bytes());
}

TEST(HKOMALossyPicture, PostStepCopiesIntoTheFilterSourceAndKeepsItOnlyThen) {
    const Coded coded = SmoothedLogo(HKOMA_POST_STEP_FILTER_COPY);
    const Frame plain = Decode(coded, HKOMA_DECODE_NO_POST_STEP);
    Frame expected = KindFrame(PictureKind::Bits32, 80, 60);
    // The temporary copy lives until the end of the full expression, which covers the call. Here
    // the smoothed result goes into a second frame instead of over its source.
    SmoothFrameBlocks(expected.Info(), Frame(plain).Info(), nullptr);
    for (const std::uint32_t flags : {0u, HKOMA_DECODE_NO_POST_STEP}) {
        SCOPED_TRACE(flags);
        Frame decoded = KindFrame(PictureKind::Bits32, 80, 60);
        Frame filter = KindFrame(PictureKind::Bits32, 80, 60);
        // Taken before decoding, as the proof that a skipped post step writes nothing into the
        // filter frame.
        const Bytes untouched = filter.Bytes();
        HKOMADecoder decoder;
        ASSERT_EQ(decoder.Initialize(&coded.info), QOR_SUCCESS);
        // The decoder is handed a pointer to a frame it does not own. The frame is declared before
        // the decoder and so outlives it.
        decoder.SetFilterSource(filter.Info());
        MemoryDecodeContext context(coded.stream);
        ASSERT_EQ(decoder.DecodeImage(decoded.Info(), &context, flags), QOR_SUCCESS);
        // Holds for both flags: with this post step the smoothing lands in the filter frame, and
        // the destination keeps the plain picture.
        EXPECT_EQ(decoded.Bytes(), plain.Bytes());
        EXPECT_EQ(filter.Bytes(), flags ? untouched : expected.Bytes());
        // Skipping the step also drops the filter source, so a caller must set it again before a
        // later picture that needs it.
        EXPECT_EQ(decoder.GetFilterSource(), flags ? nullptr : filter.Info());
        EXPECT_TRUE(filter.GuardsIntact());
    }
}
