// Lossless pictures through the image encoder and decoder: bit-exact round trips over every
// kind, architecture, degree and orientation, the reduced and difference decodes, and what
// either side refuses.
#include "PictureCodecSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace codectest;

// The bytes a decode writes: the fourth byte of 32-bit pixels without alpha is left alone.
Bytes Written(const Frame& frame, PictureKind kind) {
    // Both sides of a comparison pass through here, so the zeroed byte compares equal whatever the
    // source held there. The zeroing is done on a copy; the frame itself keeps its bytes.
    Bytes bytes = frame.Bytes();
    // Bits32Alpha is left out on purpose: its fourth byte carries alpha and has to survive the
    // round trip like the colours.
    if (kind == PictureKind::Bits32)
        for (std::size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = 0;
    return bytes;
}

// Row y of the frame seen upside down.
Bytes Flipped(const Frame& frame) {
    const DAVImageInfo* info = frame.Info();
    const Bytes bytes = frame.Bytes();
    // The row length comes from the byte count, not from width times pixel size, so one function
    // serves every kind, whatever the bits per pixel. It needs a height above zero, and rows that
    // are all equally long in Bytes().
    const std::size_t row = bytes.size() / std::size_t(info->Height);
    Bytes flipped;
    // The test compares before the decrement takes effect, so y runs from Height - 1 down to 0.
    // With 3 rows of 4 bytes the ranges copied are 8 to 12, 4 to 8 and 0 to 4.
    for (int y = info->Height; y-- > 0;)
        flipped.insert(flipped.end(), bytes.begin() + std::ptrdiff_t(row * unsigned(y)),
                       bytes.begin() + std::ptrdiff_t(row * unsigned(y + 1)));
    return flipped;
}

// Encodes the source once and decodes that one stream twice, in the stored orientation and in the
// other. The flags go to the encoder alone. A failed ASSERT leaves this helper but not its caller,
// so a table of cases goes on with the next one.
void ExpectRoundTrip(PictureKind kind, const Frame& source, std::int32_t architecture,
                     unsigned degree, bool topRowFirst, std::uint32_t flags = 0) {
    const DAVImageInfo* in = source.Info();
    // The orientation lives in the sign of the header's height: negative means top row first. The
    // frames below are still built from the positive height, since the sign says how the rows are
    // coded and not how many there are.
    const HKOImageInfoHeader info =
        LosslessInfo(kind, in->Width, topRowFirst ? -in->Height : in->Height, architecture, degree);
    QORRESULT result;
    const Bytes coded = EncodePicture(info, source, flags, &result);
    ASSERT_EQ(result, QOR_SUCCESS);
    Frame back = KindFrame(kind, in->Width, in->Height);
    // The frame starts from known bytes, so a pixel that the decoder leaves out shows up as 0
    // instead of as whatever was in memory.
    back.Fill(0);
    ASSERT_EQ(DecodePicture(info, coded, back), QOR_SUCCESS);
    EXPECT_EQ(Written(back, kind), Written(source, kind));
    EXPECT_TRUE(back.GuardsIntact());
    // The other orientation turns the picture upside down.
    Frame turned = KindFrame(kind, in->Width, in->Height);
    // A separate frame is used so that nothing written by the first decode can stand in for a row
    // missing from the second.
    turned.Fill(0);
    ASSERT_EQ(DecodePicture(info, coded, turned, HKOMA_DECODE_ORIENTATION), QOR_SUCCESS);
    // Copying the source brings the right size and format along; SetBytes then replaces the pixels
    // with the reversed rows.
    Frame expected = source;
    expected.SetBytes(Flipped(source));
    EXPECT_EQ(Written(turned, kind), Written(expected, kind));
}

// Spells out one case for SCOPED_TRACE. The helper's assertions are shared by many thousands of
// cases, so without this text a failure would not tell which one broke.
std::string Trace(PictureKind kind, std::int32_t architecture, unsigned degree, int width,
                  int height, bool topRowFirst) {
    return std::string(KindName(kind)) + ", architecture " + std::to_string(architecture) +
           ", degree " + std::to_string(degree) + ", " + std::to_string(width) + " x " +
           std::to_string(height) + (topRowFirst ? ", top row first" : "");
}

// Runs every combination of kind, architecture, degree 1 to 4 and the given sizes. One generator
// serves the whole table, so each case gets its own pixels, and changing the order of the loops or
// adding a size changes the pictures of all later cases.
void RoundTripTable(const std::vector<int>& widths, const std::vector<int>& heights,
                    std::uint32_t seed) {
    std::mt19937 random(seed);
    for (PictureKind kind : kPictureKinds)
        for (std::int32_t architecture : kArchitectures)
            for (unsigned degree = 1; degree <= 4; ++degree)
                for (int width : widths)
                    for (int height : heights) {
                        // Orientation alternates with the degree, so each size is coded both ways:
                        // 3 x 9 gives 13 at degree 1, top row first, and 14 at degree 2, which is
                        // not. The sizes used below are all odd, which makes degrees 1 and 3 the
                        // ones with the top row first.
                        const bool topRowFirst = (width + height + int(degree)) % 2;
                        SCOPED_TRACE(Trace(kind, architecture, degree, width, height, topRowFirst));
                        Frame source = KindFrame(kind, width, height);
                        FillRandom(source, kind, random);
                        ExpectRoundTrip(kind, source, architecture, degree, topRowFirst);
                    }
}

TEST(HKOMALossless, RandomPicturesComeBackExactly) {
    // The table is run again for each processor word, with a seed taken from the word, so the
    // words are tried on different pictures and not on one shared set.
    kmwtest::ForEachProcessorWord([](int word) {
        RoundTripTable({1, 3, 17}, {1, 9}, std::uint32_t(word) + 1);
    });
}

// Every width to 67 over heights to 33, each kind at each size; the architecture, degree
// and orientation turn with the size so that each meets every width modulo the blocks.
TEST(HKOMALosslessSlow, EverySizeUpTo67By33ComesBackExactly) {
    std::mt19937 random(34);
    for (int width = 1; width <= 67; ++width)
        for (int height : {1, 2, 3, 5, 8, 13, 17, 31, 33})
            for (PictureKind kind : kPictureKinds) {
                // The remainder of turn by 24 settles all three choices, 3 architectures by 4
                // degrees by 2 orientations. With turn 87: 87 % 3 is 0, the first architecture; 29
                // % 4 is 1, so degree 2; 7 % 2 is 1, so top row first. A step in height adds 3,
                // which leaves the architecture alone and moves the degree on by one; a step in
                // width or kind changes the architecture.
                const unsigned turn = unsigned(width * 7 + height * 3) + unsigned(kind);
                const std::int32_t architecture = kArchitectures[turn % 3];
                const unsigned degree = 1 + (turn / 3) % 4;
                const bool topRowFirst = (turn / 12) % 2;
                SCOPED_TRACE(Trace(kind, architecture, degree, width, height, topRowFirst));
                Frame source = KindFrame(kind, width, height);
                FillRandom(source, kind, random);
                ExpectRoundTrip(kind, source, architecture, degree, topRowFirst);
            }
}

TEST(HKOMALossless, ImageMagickPicturesComeBackExactly) {
    for (const char* name : {"rose.ppm", "logo.ppm"}) {
        const RgbPicture picture = ReadPpm(name);
        // Stops before any frame of zero width is made, and names the picture concerned.
        ASSERT_GT(picture.width, 0) << name;
        for (PictureKind kind : kPictureKinds)
            for (std::int32_t architecture : kArchitectures)
                for (unsigned degree : {2u, 3u, 4u}) {
                    // Degree 3 is the one coded top row first here; 2 and 4 keep the other
                    // orientation. The trace has to be given the same condition as the call below
                    // it.
                    SCOPED_TRACE(std::string(name) + ": " +
                                 Trace(kind, architecture, degree, picture.width, picture.height,
                                       degree == 3));
                    Frame source = KindFrame(kind, picture.width, picture.height);
                    FillFromPicture(source, kind, picture);
                    ExpectRoundTrip(kind, source, architecture, degree, degree == 3);
                }
    }
}

TEST(HKOMALossless, NarrowedSearchesStillComeBackExactly) {
    const RgbPicture picture = ReadPpm("rose.ppm");
    // Each flag is tried alone and then both together; the other round trips cover the encoder
    // without them. The decoder is not told about the flags, so a narrowed stream must be readable
    // by the same decode as a full one.
    for (std::uint32_t flags : {HKOMA_ENCODE_FEWER_OPERATIONS, HKOMA_ENCODE_FIXED_PREDICTION,
                                HKOMA_ENCODE_FEWER_OPERATIONS | HKOMA_ENCODE_FIXED_PREDICTION})
        for (std::int32_t architecture : kArchitectures) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", architecture " +
                         std::to_string(architecture));
            Frame source = KindFrame(PictureKind::Bits32Alpha, picture.width, picture.height);
            FillFromPicture(source, PictureKind::Bits32Alpha, picture);
            ExpectRoundTrip(PictureKind::Bits32Alpha, source, architecture, 3, false, flags);
        }
}

TEST(HKOMALossless, PhotographsCodeSmallerThanTheirPixels) {
    const RgbPicture picture = ReadPpm("rose.ppm");
    Frame source = KindFrame(PictureKind::Bits24, picture.width, picture.height);
    FillFromPicture(source, PictureKind::Bits24, picture);
    for (std::int32_t architecture : kArchitectures) {
        SCOPED_TRACE(architecture);
        const HKOImageInfoHeader info =
            LosslessInfo(PictureKind::Bits24, picture.width, picture.height, architecture, 3);
        // The limit is nine tenths of the three-byte pixels, multiplied before dividing to keep
        // the integer arithmetic exact: 30000 bytes of rgb would allow at most 26999. It guards
        // against a coder that is still lossless but has stopped compressing.
        EXPECT_LT(EncodePicture(info, source, 0).size(), picture.rgb.size() * 9 / 10);
    }
}

TEST(HKOMALossless, ReducedDecodeKeepsEachBlocksFirstPixel) {
    std::mt19937 random(1000);
    for (PictureKind kind : kPictureKinds)
        for (bool topRowFirst : {false, true}) {
            SCOPED_TRACE(std::string(KindName(kind)) + (topRowFirst ? ", top row first" : ""));
            // Neither size is a multiple of the block side, so the last column and row of blocks
            // are partial: 29 / 8 and 19 / 8 round up to 4 and 3, the size of the reduced frames.
            // A partial block still yields a pixel.
            const int width = 29, height = 19, side = 8;
            Frame source = KindFrame(kind, width, height);
            FillRandom(source, kind, random);
            const HKOImageInfoHeader info = LosslessInfo(
                kind, width, topRowFirst ? -height : height, HKO_ARCHITECTURE_HUFFMAN, 3);
            const Bytes coded = EncodePicture(info, source, 0);
            Frame reduced = KindFrame(kind, 4, 3);
            reduced.Fill(0);
            ASSERT_EQ(DecodePicture(info, coded, reduced, HKOMA_DECODE_REDUCED), QOR_SUCCESS);
            Frame expected = KindFrame(kind, 4, 3);
            expected.Fill(0);
            const int bytes = KindBits(kind) / 8;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) {
                    // Blocks are counted from the first coded row.
                    const int sourceRow = topRowFirst ? height - 1 - y * side : y * side;
                    // With the top row first, block row 0 starts at source row 18 and lands in
                    // reduced row 2, block row 1 at row 10 lands in 1, and block row 2 at row 2
                    // lands in 0. Otherwise source rows 0, 8 and 16 land in rows 0, 1 and 2. The
                    // last column reads x = 24, still inside the 29.
                    const int row = topRowFirst ? 2 - y : y;
                    std::memcpy(expected.Pixel(x, row), source.Pixel(x * side, sourceRow),
                                std::size_t(bytes));
                }
            EXPECT_EQ(Written(reduced, kind), Written(expected, kind));
            EXPECT_TRUE(reduced.GuardsIntact());
        }
}

TEST(HKOMALossless, ReducedDecodeOf64By64FillsAn8By8Area) {
    std::mt19937 random(64);
    Frame source = KindFrame(PictureKind::Bits24, 64, 64);
    FillRandom(source, PictureKind::Bits24, random);
    const HKOImageInfoHeader info =
        LosslessInfo(PictureKind::Bits24, 64, 64, HKO_ARCHITECTURE_GAMMA, 3);
    // The frame is larger than the 8 x 8 result on purpose: the decode has to accept the extra
    // room and leave it untouched, which the 0x77 fill makes visible.
    Frame reduced = KindFrame(PictureKind::Bits24, 12, 12);
    reduced.Fill(0x77);
    ASSERT_EQ(DecodePicture(info, EncodePicture(info, source, 0), reduced, HKOMA_DECODE_REDUCED),
              QOR_SUCCESS);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = x < 8 && y < 8;
            const Bytes pixel(reduced.Pixel(x, y), reduced.Pixel(x, y) + 3);
            const Bytes want =
                inside ? Bytes(source.Pixel(x * 8, y * 8), source.Pixel(x * 8, y * 8) + 3)
                       : Bytes(3, 0x77);
            EXPECT_EQ(pixel, want) << x << ", " << y;
        }
}

TEST(HKOMALossless, DifferenceFramesAddAt24And32BitsAndOverwriteBelow) {
    std::mt19937 random(2);
    for (PictureKind kind : kPictureKinds) {
        SCOPED_TRACE(KindName(kind));
        Frame difference = KindFrame(kind, 13, 7), previous = KindFrame(kind, 13, 7);
        FillRandom(difference, kind, random);
        FillRandom(previous, kind, random);
        const HKOImageInfoHeader info = LosslessInfo(kind, 13, 7, HKO_ARCHITECTURE_ARITHMETIC, 2);
        const Bytes coded = EncodePicture(info, difference, HKOMA_ENCODE_DIFFERENCE);
        // The destination is an input here: it must hold the previous picture before the decode,
        // because the differences are added to what is already there.
        Frame onTop = previous;
        ASSERT_EQ(DecodePicture(info, coded, onTop, HKOMA_DECODE_DIFFERENCE), QOR_SUCCESS);
        Bytes expected = difference.Bytes();
        const Bytes before = previous.Bytes();
        // Sums wrap modulo 256 and do not saturate: 200 + 100 is stored as 44. Below 24 bits the
        // expected bytes stay those of the difference picture. Taking i % 4 over the whole buffer
        // finds the fourth byte of each 32-bit pixel because every such row is a multiple of four
        // bytes long.
        if (KindBits(kind) >= 24)
            for (std::size_t i = 0; i < expected.size(); ++i)
                expected[i] = (kind == PictureKind::Bits32 && i % 4 == 3)
                                  ? before[i]
                                  : std::uint8_t(expected[i] + before[i]);
        // Compared without Written, since the untouched fourth byte is part of what is expected
        // here.
        EXPECT_EQ(onTop.Bytes(), expected);
    }
}

TEST(HKOMALossless, DifferenceFramesStartFromTheFirstReference) {
    std::mt19937 random(3);
    // The copy only gives the reference the same layout; both frames are filled with different
    // pixels next.
    Frame difference = KindFrame(PictureKind::Bits24, 10, 6), reference = difference;
    FillRandom(difference, PictureKind::Bits24, random);
    FillRandom(reference, PictureKind::Bits24, random);
    const HKOImageInfoHeader info =
        LosslessInfo(PictureKind::Bits24, 10, 6, HKO_ARCHITECTURE_HUFFMAN, 1);
    MemoryDecodeContext context(EncodePicture(info, difference, HKOMA_ENCODE_DIFFERENCE));
    HKOMADecoder decoder;
    ASSERT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
    // Set after Initialize and before DecodeImage. With a first reference in place, the sum starts
    // from its pixels and not from the destination's.
    decoder.SetReferenceImages(reference.Info(), nullptr);
    Frame out = KindFrame(PictureKind::Bits24, 10, 6);
    // A fill unlike the reference separates the two possible bases: had the decoder added to the
    // destination, every byte would be off by 0x31 less the reference byte.
    out.Fill(0x31);
    ASSERT_EQ(decoder.DecodeImage(out.Info(), &context, HKOMA_DECODE_DIFFERENCE), QOR_SUCCESS);
    Bytes expected = difference.Bytes();
    const Bytes base = reference.Bytes();
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = std::uint8_t(expected[i] + base[i]);
    EXPECT_EQ(out.Bytes(), expected);
}

} // namespace
