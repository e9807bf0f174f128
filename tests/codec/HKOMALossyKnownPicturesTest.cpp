// Lossy key frames of many made-up pictures against the streams and pixels this coder gave
// when its entropy walk, transforms and stores were first written: the fast walk, the frozen
// trees' tables, every processor path and decoding ahead must still give them bit for bit.
#include "LossyPictureSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace codectest;

// The 64-bit FNV-1a hash: exclusive or first, then multiply, wrapping modulo 2 to the 64. The
// stored values depend on that order and on both constants. Every byte's position counts, so
// swapped bytes change the result as well.
std::uint64_t Fnv(const Bytes& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes)
        hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

// A picture of smooth shading, sensor noise, flat boxes and small dark strokes, by seed.
RgbPicture Made(std::uint32_t seed, int width, int height) {
    // Every pixel follows from the seed and the order of the draws. Adding, removing or moving one
    // draw changes the picture and with it all the hashes in the table. Draws are reduced with %
    // because the output of std::mt19937 is fixed by the standard, while that of the library
    // distributions is not.
    std::mt19937 random(seed);
    RgbPicture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(std::size_t(width) * unsigned(height) * 3);
    // The range is 1 to 24. At 1 the draw is 0 and the offset is 0, so the shading has no noise;
    // at 24 it spans -12 to 11.
    const int noise = int(random() % 24) + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Shading lies between 38 and 218. The channel changes the frequency across and
                // the phase down, so the three planes differ and the chroma is not flat.
                const int base =
                    128 + int(90 * std::sin(x * 0.03 * (c + 1) + seed) * std::cos(y * 0.021 + c));
                picture.rgb[(std::size_t(y) * unsigned(width) + unsigned(x)) * 3 + unsigned(c)] =
                    std::uint8_t(
                        std::clamp(base + int(random() % unsigned(noise)) - noise / 2, 0, 255));
            }
    // Zero to five boxes, later ones painted over earlier ones. Each corner lies inside the
    // picture and the loops stop at its edge, so a box may be cut short but has at least one
    // pixel.
    for (int box = int(random() % 6); box > 0; --box) {
        const int x0 = int(random() % unsigned(width)), y0 = int(random() % unsigned(height));
        const int w = int(random() % 60) + 1, h = int(random() % 40) + 1;
        const std::uint32_t colour = random();
        // On every fifth diagonal each channel has an even chance of turning to 0x20; elsewhere
        // the box keeps its flat colour. The second draw is made on those diagonals alone, so the
        // number of draws depends on the size and place of the box.
        for (int y = y0; y < std::min(height, y0 + h); ++y)
            for (int x = x0; x < std::min(width, x0 + w); ++x)
                for (int c = 0; c < 3; ++c)
                    picture
                        .rgb[(std::size_t(y) * unsigned(width) + unsigned(x)) * 3 + unsigned(c)] =
                        (x + y) % 5 == 0 && random() % 2 ? 0x20 : std::uint8_t(colour >> (8 * c));
    }
    return picture;
}

// One picture and the hashes it must give. There is a single stream hash because the test encodes
// on one path, but a pixel hash for each decoding path, as their pixels may differ.
struct Known {
    std::uint32_t seed;
    int width, height;
    PictureKind kind;
    std::uint32_t transformation, sampling;
    int percent; // the default quantiser steps scaled
    std::uint64_t stream;
    // The MMX and SSE values are equal in the rows with full chroma and in the grey ones; they
    // part in the colour rows with half chroma, where SSE interpolates. A new row should show the
    // same pattern.
    std::uint64_t pixels[3]; // plain, MMX, SSE
};

constexpr PictureKind k24 = PictureKind::Bits24, k32 = PictureKind::Bits32,
                      kAlpha = PictureKind::Bits32Alpha, kGrey = PictureKind::Grey8;
// kHalf is HKO_SAMPLING_QUARTER: chroma halved in both directions, a quarter of the samples.
constexpr std::uint32_t kBlock = HKO_TRANSFORM_BLOCK, kLapped = HKO_TRANSFORM_LAPPED,
                        kFull = HKO_SAMPLING_FULL, kHalf = HKO_SAMPLING_QUARTER;

// The larger pictures code enough values for the shared trees to stop adapting.
const Known kKnown[] = {
    {1,
     17,
     9,
     k24,
     kBlock,
     kHalf,
     100,
     0xD56628FAC55635D6ull,
     {0xB6B94E4B835851DFull, 0x899E884895F455DDull, 0xFFD2FC7764194932ull}},
    {2,
     33,
     47,
     k24,
     kLapped,
     kHalf,
     100,
     0x69407442E793A3A4ull,
     {0x1F0B6ACF83ADEF4Dull, 0xA50D463E71317211ull, 0xEC329DAB8F9C94A9ull}},
    {3,
     64,
     64,
     k32,
     kBlock,
     kFull,
     30,
     0x4D4E62B35EBDE1B6ull,
     {0x203C64A817C135E6ull, 0xAE13455BFC52418Full, 0xAE13455BFC52418Full}},
    {4,
     95,
     31,
     kAlpha,
     kLapped,
     kFull,
     100,
     0x9FA1BB79E17A5AD8ull,
     {0xF77E5FC94980B494ull, 0x117D58643308D779ull, 0x117D58643308D779ull}},
    {5,
     120,
     77,
     kGrey,
     kBlock,
     kHalf,
     200,
     0x932F673CEB55755Eull,
     {0x389549C77C2E403Bull, 0x661ECE716A395AD5ull, 0x661ECE716A395AD5ull}},
    {6,
     121,
     98,
     kGrey,
     kLapped,
     kFull,
     50,
     0x859937A21BC85E1Dull,
     {0x94D1D5CFA087779Full, 0xFCF4C038824DF679ull, 0xFCF4C038824DF679ull}},
    {7,
     200,
     150,
     k24,
     kBlock,
     kFull,
     100,
     0x69AA927DC3ECC961ull,
     {0xB3493C26918AD267ull, 0x01B8237ED55742DAull, 0x01B8237ED55742DAull}},
    {8,
     203,
     131,
     kAlpha,
     kBlock,
     kHalf,
     60,
     0xFBD99935C76A910Cull,
     {0xBA72AEAEEDCF7221ull, 0xD24B2D32035C3669ull, 0x68C06A90CA5D9B18ull}},
    {9,
     256,
     192,
     k24,
     kLapped,
     kHalf,
     30,
     0x49D1DA940BB84497ull,
     {0x6EF5BFC8AF2F3143ull, 0x4067ED9FF459A345ull, 0xCDA127E83F41EFB9ull}},
    {10,
     333,
     251,
     k24,
     kBlock,
     kHalf,
     100,
     0xEFECE9D5F8D8F2C3ull,
     {0xDDD3E3307F686C8Cull, 0x683E2F95AC62D9E6ull, 0xACF3A3427D34D755ull}},
    {11,
     400,
     300,
     k32,
     kLapped,
     kFull,
     15,
     0xAA5C2BFA3F5FDE48ull,
     {0x5A331AAB7379ED25ull, 0x73DE7733518F3B92ull, 0x73DE7733518F3B92ull}},
    {12,
     517,
     389,
     k24,
     kBlock,
     kHalf,
     10,
     0x8E413AF3C0CE597Eull,
     {0x50F24AE7082E3B15ull, 0xABF2FEB81CCDF936ull, 0x4DE4EB497496672Dull}},
    {13,
     640,
     480,
     kAlpha,
     kLapped,
     kHalf,
     100,
     0x3788D21A8E9EBEC1ull,
     {0xC6727886C5E27A3Full, 0x8D58349D33BFB957ull, 0x63BBB14C48FD2B77ull}},
    {14,
     1000,
     7,
     k24,
     kBlock,
     kFull,
     100,
     0xBADA16FA80C0F79Bull,
     {0x3B02C01AA3E36BE5ull, 0x460F926CA8598474ull, 0x460F926CA8598474ull}},
    {15,
     5,
     700,
     k24,
     kLapped,
     kHalf,
     100,
     0x0D89E584CDBF9E88ull,
     {0xB7818DD7522256CCull, 0xD78A049C709EBD28ull, 0xBFDB1C9A6711C1C1ull}},
    // Lapped blocks inside the picture beside a last macroblock that reaches past its edge.
    {16,
     41,
     57,
     k24,
     kLapped,
     kHalf,
     100,
     0x49651C846C0EBEE8ull,
     {0x93F4C282CF160C26ull, 0x7F0C341588A63B41ull, 0x414E1502C18378D6ull}},
    {17,
     73,
     40,
     k32,
     kLapped,
     kHalf,
     60,
     0xEDB0AFBBDFA5B779ull,
     {0x91059F6C36DBED2Dull, 0x4DCA6905DECA52AEull, 0x6837883E9036652Cull}},
};

TEST(HKOMALossyKnownPictures, StreamsAndPixelsAreThoseFirstWritten) {
    for (const Known& known : kKnown) {
        SCOPED_TRACE("seed " + std::to_string(known.seed));
        const RgbPicture picture = Made(known.seed, known.width, known.height);
        Frame source = KindFrame(known.kind, known.width, known.height);
        FillFromPicture(source, known.kind, picture);
        HKOMAEncodeParameters parameters;
        // The six steps start from their defaults and are scaled in place, so percent 30 makes
        // each 0.3 of its default and 200 doubles it. Other parameters keep their defaults.
        for (float* p : {&parameters.LumaP0, &parameters.LumaP1, &parameters.LumaP2,
                         &parameters.ChromaP0, &parameters.ChromaP1, &parameters.ChromaP2})
            *p *= float(known.percent) / 100;
        const HKOImageInfoHeader info = LossyEncoderInfo(known.kind, known.width, known.height,
                                                         known.transformation, known.sampling);
        Bytes stream;
        {
            // The block ends the SSE path, the encoder and its context before any decoding starts;
            // only the copied stream leaves it. Decoders on every path therefore read the very
            // same bytes.
            PathScope scope(kSseWord);
            HKOMAEncoder encoder;
            MemoryEncodeContext context;
            ASSERT_EQ(encoder.Initialize(&info), QOR_SUCCESS);
            // Comes between Initialize and EncodeImage. The decoders below are given just the
            // header and the stream, so they have to work with scaled steps without being handed
            // these parameters.
            encoder.SetEncodeParameters(&parameters);
            ASSERT_EQ(encoder.EncodeImage(source.Info(), &context, 0), QOR_SUCCESS);
            stream = context.written;
        }
        // An EXPECT, so the pixels are still checked when the stream differs. If both fail, look
        // at the stream first: changed coding usually changes the pixels too.
        EXPECT_EQ(Fnv(stream), known.stream);
        // Each path, then the fast and the plain one decoding ahead with their input refilled
        // a few bytes at a time.
        const struct {
            // The last two ways reuse the hashes of their paths: decoding ahead and refilling 20
            // or 36 bytes at a time must not alter a pixel. Such small buffers run out over and
            // over, in the middle of the coded data.
            int path;
            bool ahead;
            unsigned buffer;
        } ways[] = {{kPlainWord, false, HKOMA_BUFFER_SIZE},
                    {kMmxWord, false, HKOMA_BUFFER_SIZE},
                    {kSseWord, false, HKOMA_BUFFER_SIZE},
                    {kSseWord, true, 20},
                    {kPlainWord, true, 36}};
        for (const auto& way : ways) {
            SCOPED_TRACE("path " + std::to_string(way.path) + (way.ahead ? ", ahead" : "") +
                         ", buffer " + std::to_string(way.buffer));
            PathScope scope(way.path);
            Frame decoded = KindFrame(known.kind, known.width, known.height);
            decoded.Fill(0x5A);
            // A new decoder for each way, so no tables or rows carry over from the one before.
            // Decoding ahead is settled before Initialize.
            HKOMADecoder decoder;
            decoder.AllowDecodeAhead(way.ahead);
            ASSERT_EQ(decoder.Initialize(&info), QOR_SUCCESS);
            MemoryDecodeContext context(stream, way.buffer);
            ASSERT_EQ(decoder.DecodeImage(decoded.Info(), &context, 0), QOR_SUCCESS);
            const Bytes pixels = decoded.Bytes();
            // Guards against a decode that reports success but leaves the 0x5A fill, or paints one
            // value throughout. It gives a plainer failure than a wrong hash would.
            ASSERT_NE(std::count(pixels.begin(), pixels.end(), pixels[0]),
                      std::ptrdiff_t(pixels.size()));
            // Matches the order of Known::pixels: plain, MMX, SSE. A way with another path would
            // fall through to the SSE value.
            const int index = way.path == kPlainWord ? 0 : way.path == kMmxWord ? 1 : 2;
            EXPECT_EQ(Fnv(pixels), known.pixels[index]);
        }
    }
}

} // namespace
