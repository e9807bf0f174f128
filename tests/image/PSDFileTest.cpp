/*
 * Reading, writing and row compression of Photoshop documents are tested here, against fixture
 * files, documents assembled byte by byte, and ImageMagick. Document() turns LayerSpec records
 * into a file in memory and Input attaches such bytes for PSD::File to open. ReadEverything then
 * drives all layers and the merged image, which lets the damage test run the reader over cut and
 * altered files. For writing, Painted makes images from pixel formulas and WriteSample calls
 * WriteBaseImage, WriteLayer and FinishWrite in that order, after which the same formulas check
 * what comes back.
 */
#include "ByteWriter.h"
#include "ImageBufferPtr.h"
#include "image/DAVImageFormat.h"
#include "image/PSDFile.h"
#include "runtime/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Open reports a short header and a wrong signature with messages of their own; failures behind
// the header share the third one.
const char kHeaderUnreadable[] = "ファイルヘッダを読み込めませんでした。";
const char kSignatureMismatch[] = "ファイルシグネチャが一致しません。";
const char kReadFailed[] = "読み込みに失敗しました。";

// Success becomes an empty string, so a call that unexpectedly works fails the comparison with the
// expected message.
std::string Message(QORRESULT result) {
    return result == QOR_SUCCESS ? std::string() : std::string(GetErrorMessage(result));
}

// A file that cannot be opened gives an empty vector and no error.
Bytes Fixture(const std::string& name) {
    std::ifstream in(kmwtest::TestDataPath("psd", name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A read-only file over a copy of some bytes.
struct Input {
    // Declared before the file that is attached to it: members are destroyed in reverse order, so
    // the memory outlives its user.
    Bytes bytes;
    EMemoryFile file;

    explicit Input(Bytes content) : bytes(std::move(content)) {
        // data() of an empty vector may be null. Reserving a byte gives Attach a real address with
        // a length of 0.
        if (bytes.empty())
            bytes.reserve(1);
        file.Attach(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
};

using Builder = imagetest::ByteWriter;

struct LayerSpec {
    // Edges in the order of the file: top, left, bottom, right. Right and bottom are exclusive, so
    // {1, 1, 3, 5} is 4 wide and 2 high.
    LayerSpec(std::int32_t t, std::int32_t l, std::int32_t b, std::int32_t r)
        : top(t), left(l), bottom(b), right(r) {}
    std::int32_t top, left, bottom, right;
    std::vector<std::pair<std::int16_t, Bytes>> channels; // data with its compression word
    std::string mask;                                     // mask data as in the file
    std::string name = "hand";
    std::uint8_t opacity = 255;
};

Bytes Document(std::uint16_t channels, std::uint32_t height, std::uint32_t width,
               std::uint16_t depth, const std::vector<LayerSpec>& layers, const Bytes& merged) {
    // Two buffers, because the records of all the layers come before the channel data of the first
    // one.
    Builder records, data;
    records.Be16(static_cast<std::uint16_t>(layers.size()));
    for (const LayerSpec& layer : layers) {
        records.Be32(layer.top).Be32(layer.left).Be32(layer.bottom).Be32(layer.right);
        records.Be16(static_cast<std::uint16_t>(layer.channels.size()));
        for (const auto& [id, bytes] : layer.channels) {
            // The stored length covers the compression word too, which is already part of the
            // channel's bytes.
            records.Be16(static_cast<std::uint16_t>(id))
                .Be32(static_cast<std::uint32_t>(bytes.size()));
            data.Append(bytes);
        }
        // Counts what follows the field: mask length and mask, an empty blending-range block, and
        // the name with its length byte. For "hand" without a mask that is 4 + 0 + 4 + 1 + 4 = 13.
        const std::uint32_t extra = 4 + static_cast<std::uint32_t>(layer.mask.size()) + 4 + 1 +
                                    static_cast<std::uint32_t>(layer.name.size());
        // After the blend key come opacity, clipping, flags and a filler byte.
        records.Text("8BIMnorm").Byte(layer.opacity).Byte(0).Byte(0).Byte(0).Be32(extra);
        records.Be32(static_cast<std::uint32_t>(layer.mask.size())).Text(layer.mask).Be32(0);
        records.Byte(static_cast<std::uint32_t>(layer.name.size())).Text(layer.name);
    }
    records.Append(data.out);
    Builder file;
    // The header has 26 bytes: signature, version 1, six reserved bytes, channels, height, width,
    // depth and colour mode 3, which is RGB. Height comes before width.
    file.Text("8BPS")
        .Be16(1)
        .Be32(0)
        .Be16(0)
        .Be16(channels)
        .Be32(height)
        .Be32(width)
        .Be16(depth)
        .Be16(3);
    // Empty colour-mode data and empty image resources; their length fields must be there all the
    // same.
    file.Be32(0).Be32(0);
    // The outer length includes the 4 bytes of the inner one, hence the + 4. A document without
    // layers has a single zero length here.
    if (layers.empty())
        file.Be32(0);
    else
        file.Be32(static_cast<std::uint32_t>(records.out.size() + 4))
            .Be32(static_cast<std::uint32_t>(records.out.size()))
            .Append(records.out);
    return file.Append(merged).out;
}

Bytes Raw(std::initializer_list<std::uint8_t> samples) {
    // The leading zero word is the compression code for uncompressed samples.
    Bytes bytes{0, 0};
    bytes.insert(bytes.end(), samples);
    return bytes;
}

// The four bytes of a 32-bit pixel, blue first.
std::uint32_t Argb(int a, int r, int g, int b) {
    // Widened before shifting: an alpha of 128 or more moved up by 24 bits would not fit a signed
    // int.
    return std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 |
           std::uint32_t(b);
}

// The pixels of the fixture documents, from the formulas of make-fixtures.sh.
std::uint32_t MergedPixel(int x, int y) {
    return Argb(0, 30 * x, 40 * y, 153);
}
std::uint32_t TransparentLayerPixel(int x, int y) {
    // Alpha runs from 64 at the top left to 64 + 96 + 32 = 192 at (3, 2), so each row and column
    // of the 4x3 layer has its own level.
    return Argb(64 + 32 * x + 16 * y, 255, 60 * x, 80 * y);
}
// Without a transparency channel the layer's fourth byte stays 0.
std::uint32_t OpaqueLayerPixel(int x, int y) {
    return Argb(0, 10, 20 * x, 30 * y);
}

void ExpectPixels(const DAVImageInfo* image, std::int32_t width, std::int32_t height,
                  std::uint32_t (*expected)(int, int)) {
    // Fatal, because the checks below dereference the image; the size is settled before any pixel
    // is asked for.
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width, width);
    ASSERT_EQ(image->Height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(GetImagePixel(image, x, y), expected(x, y)) << x << "," << y;
}

// The layer's rectangle and its mask's, as x, y, width, height.
void ExpectRectangles(const PSDLayerInfo& info, const ImageExtent& layer, const ImageExtent& mask) {
    // Comparing vectors reports all four numbers at once when one of them is wrong.
    EXPECT_EQ((std::vector<int>{info.X, info.Y, info.Width, info.Height}),
              (std::vector<int>{layer.x, layer.y, layer.width, layer.height}));
    EXPECT_EQ((std::vector<int>{info.MaskX, info.MaskY, info.MaskWidth, info.MaskHeight}),
              (std::vector<int>{mask.x, mask.y, mask.width, mask.height}));
}

// Opens the document and reads every layer and the merged image; true when all worked.
bool ReadEverything(const Bytes& bytes) {
    Input input(bytes);
    PSD::File psd;
    if (psd.Open(&input.file) != QOR_SUCCESS)
        return false;
    bool all = true;
    // Index -1 stands for the merged image. The count is cast to signed, as a comparison with an
    // unsigned number would turn -1 into a huge one and end the loop at once.
    for (std::int32_t i = -1; i < std::int32_t(psd.GetLayerCount()); ++i) {
        DAVImage image;
        PSDLayerInfo info;
        // `all` stands last on purpose: in front it would stop the reads after the first failure,
        // and damaged files should still pass through the remaining layers. The merged image has
        // no layer record, so GetLayerInfo is left out for -1.
        all =
            (i < 0 || psd.GetLayerInfo(&info, i) == 0) && psd.ReadLayerImage(&image, i) == 0 && all;
    }
    return all;
}

} // namespace

TEST(PackBits, EncodesAndDecodesRows) {
    // A code byte n up to 0x7F announces n + 1 literal bytes; from 0x81 on, the next byte is
    // repeated 257 - n times. So FE AA stands for three AA and 00 BB for one BB. A pair already
    // counts as a run, as {1, 2, 2} shows.
    struct Case {
        Bytes plain, coded;
    } cases[] = {
        {{0xAA, 0xAA, 0xAA, 0xBB}, {0xFE, 0xAA, 0x00, 0xBB}},
        {{}, {}},
        {{1}, {0x00, 1}},
        {{1, 2, 3}, {0x02, 1, 2, 3}},
        {{1, 2, 2}, {0x00, 1, 0xFF, 2}},
        {{7, 7, 1, 2, 3, 3, 3}, {0xFF, 7, 0x01, 1, 2, 0xFE, 3}},
    };
    for (const Case& c : cases) {
        std::uint8_t out[64] = {};
        const auto size = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };
        ASSERT_EQ(PackBitsEncode(out, sizeof out, c.plain.data(), size(c.plain)), c.coded.size());
        EXPECT_EQ(Bytes(out, out + c.coded.size()), c.coded);
        ASSERT_EQ(PackBitsDecode(out, size(c.plain), c.coded.data(), size(c.coded)),
                  c.plain.size());
        EXPECT_EQ(Bytes(out, out + c.plain.size()), c.plain);
    }

    // Runs and literals stop at 128 bytes.
    Bytes run(130, 5), literal(129);
    for (std::size_t i = 0; i < literal.size(); ++i)
        literal[i] = std::uint8_t(i);
    std::uint8_t out[300];
    // 130 is 128 + 2: 0x81 repeats 257 - 129 = 128 times and 0xFF twice.
    ASSERT_EQ(PackBitsEncode(out, sizeof out, run.data(), 130), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x81, 5, 0xFF, 5}));
    // 0x7F with 128 bytes takes 129, and 0x00 with the last byte takes 2 more. That last byte has
    // the value 128.
    ASSERT_EQ(PackBitsEncode(out, sizeof out, literal.data(), 129), 131u);
    EXPECT_EQ(out[0], 0x7F);
    EXPECT_EQ(out[129], 0x00);
    EXPECT_EQ(out[130], 128);

    // A piece that would not fit the capacity is not written.
    const std::uint8_t plain[] = {0xAA, 0xAA, 0xAA, 0xBB};
    // The run takes 2 of the 3 bytes. The literal would need 2 more, so it is dropped whole and
    // the answer is 2.
    EXPECT_EQ(PackBitsEncode(out, 3, plain, 4), 2u);
}

TEST(PackBits, DecodingSkipsNoOperationsAndStopsAtEitherEnd) {
    // outLength is the row to fill and may be shorter than what the codes describe: 0xFD stands
    // for four bytes, of which a row of 2 takes two. In the last case 3 + 2 bytes fill the row and
    // the literal 4 is not used.
    struct Case {
        Bytes coded;
        std::uint32_t outLength;
        Bytes plain;
    } cases[] = {
        {{0x80, 0x00, 0x41}, 4, {0x41}},                         // 0x80 does nothing
        {{0xFD, 7}, 2, {7, 7}},                                  // run cut at the row
        {{0x03, 1, 2}, 8, {1, 2}},                               // literal cut at the input
        {{0xFE}, 8, {}},                                         // run without its byte
        {{0x02, 1, 2, 3, 0xFF, 9, 0x00, 4}, 5, {1, 2, 3, 9, 9}}, // row full
    };
    for (const Case& c : cases) {
        // Zeroed and larger than the longest row here, so a byte written too far would be visible
        // at the position checked below.
        std::uint8_t out[16] = {};
        ASSERT_EQ(PackBitsDecode(out, c.outLength, c.coded.data(), std::uint32_t(c.coded.size())),
                  c.plain.size());
        EXPECT_EQ(Bytes(out, out + c.plain.size()), c.plain);
        EXPECT_EQ(out[c.plain.size()], 0) << "nothing written past the row";
    }
}

TEST(PackBits, WorstRowsFitTheBoundAndComeBack) {
    // A lone byte between runs of two codes longest.
    Bytes rows[3];
    // The first row repeats 1, 2, 2: two bytes of code for the lone 1 and two for the pair, so 3
    // bytes become 4 and 300 become 400. The second has few repeats, the third has runs of 7.
    for (int i = 0; i < 300; ++i) {
        rows[0].push_back(i % 3 == 0 ? 1 : 2);
        rows[1].push_back(std::uint8_t(i * 37 + i / 5));
        rows[2].push_back(std::uint8_t(i / 7));
    }
    for (const Bytes& row : rows) {
        // Eight bytes of slack beyond the bound: an encoder that exceeded it would return a larger
        // count and not be stopped by the capacity.
        Bytes coded(PackBitsBound(row.size()) + 8, 0xEE), back(row.size());
        const std::uint32_t n = PackBitsEncode(coded.data(), std::uint32_t(coded.size()),
                                               row.data(), std::uint32_t(row.size()));
        EXPECT_LE(n, PackBitsBound(row.size()));
        ASSERT_EQ(PackBitsDecode(back.data(), std::uint32_t(back.size()), coded.data(), n),
                  row.size());
        EXPECT_EQ(back, row);
    }
    // A capacity of exactly 400 is enough for the worst row; nothing is dropped when the last
    // piece just fits.
    EXPECT_EQ(PackBitsEncode(std::vector<std::uint8_t>(400).data(), 400, rows[0].data(), 300),
              400u);
}

TEST(PSDFile, OpacityAndTransparencyMapBothWays) {
    // Opacity has 256 values and transparency 257, from 0 for opaque to 256 for invisible. One
    // value is therefore skipped: opacity 127 gives 129 and 128 gives 127.
    struct Case {
        std::uint8_t opacity;
        std::uint32_t transparency;
    } cases[] = {{255, 0}, {0, 256}, {128, 127}, {127, 129}, {1, 255}, {254, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(PSDOpacityToTransparency(c.opacity), c.transparency) << int(c.opacity);
        EXPECT_EQ(PSDTransparencyToOpacity(c.transparency), c.opacity) << c.transparency;
    }
    // Opacity is the side that must survive the round trip, because it is the byte stored in the
    // file.
    for (int opacity = 0; opacity < 256; ++opacity)
        EXPECT_EQ(PSDTransparencyToOpacity(PSDOpacityToTransparency(std::uint8_t(opacity))),
                  opacity);
}

TEST(PSDFile, ReadsLayeredDocumentsRawAndCoded) {
    // Both files hold the same picture, once coded and once raw, so one set of expectations serves
    // for the two.
    for (const char* name : {"layers-rle.psd", "layers-raw.psd"}) {
        SCOPED_TRACE(name);
        Input input(Fixture(name));
        ASSERT_FALSE(input.bytes.empty());
        PSD::File psd;
        EXPECT_STREQ(psd.GetClassName(), "PSD::File");
        ASSERT_EQ(psd.Open(&input.file), QOR_SUCCESS);
        PSDFileHeader header;
        psd.GetHeader(&header);
        EXPECT_EQ(header.Version, 1);
        EXPECT_EQ(header.Channels, 3);
        EXPECT_EQ(header.Width, 8u);
        EXPECT_EQ(header.Height, 6u);
        EXPECT_EQ(header.Depth, 8);
        EXPECT_EQ(header.ColorMode, PSDModeRGB);
        ASSERT_EQ(psd.GetLayerCount(), 2u);

        PSDLayerInfo info;
        // The layer calls answer plain numbers, 0 for success and 1 for failure, while Open
        // answers a QORRESULT.
        ASSERT_EQ(psd.GetLayerInfo(&info, 0), 0);
        ExpectRectangles(info, {1, 2, 4, 3}, {1, 2, 4, 3});
        EXPECT_EQ(info.Transparency, 0u);
        EXPECT_STREQ(info.Name.GetBuffer(), "L1");
        ASSERT_EQ(info.ChannelCount, 4u);
        EXPECT_EQ(info.Channels[0].Id, 0);
        EXPECT_EQ(info.Channels[3].Id, PSDChannelTransparency);
        ASSERT_EQ(psd.GetLayerInfo(&info, 1), 0);
        ExpectRectangles(info, {4, 1, 3, 2}, {4, 1, 3, 2});
        EXPECT_STREQ(info.Name.GetBuffer(), "L2");
        EXPECT_EQ(psd.GetLayerInfo(&info, 2), 1);
        // -1 means the merged image to ReadLayerImage; here it is as invalid as an index past the
        // end.
        EXPECT_EQ(psd.GetLayerInfo(&info, -1), 1);

        DAVImage first, second, merged;
        ASSERT_EQ(psd.ReadLayerImage(&first, 0), 0);
        EXPECT_EQ(first.GetImageInfo()->Format, ImageFlagAlpha | ImageKindRGB);
        EXPECT_LT(first.GetImageInfo()->Pitch, 0) << "row 0 is the top row";
        ExpectPixels(first.GetImageInfo(), 4, 3, TransparentLayerPixel);
        ASSERT_EQ(psd.ReadLayerImage(&second, 1), 0);
        // The alpha flag depends on the layer having a transparency channel. L2 has none and stays
        // plain RGB.
        EXPECT_EQ(second.GetImageInfo()->Format, ImageKindRGB);
        ExpectPixels(second.GetImageInfo(), 3, 2, OpaqueLayerPixel);
        ASSERT_EQ(psd.ReadLayerImage(&merged, -1), 0);
        EXPECT_EQ(merged.GetImageInfo()->Format, ImageKindRGB);
        ExpectPixels(merged.GetImageInfo(), 8, 6, MergedPixel);
        EXPECT_EQ(psd.ReadLayerImage(&merged, 2), 1);
    }
}

TEST(PSDFile, ReadsGreyDocuments) {
    Input input(Fixture("grey-layers.psd"));
    PSD::File psd;
    ASSERT_EQ(psd.Open(&input.file), QOR_SUCCESS);
    ASSERT_EQ(psd.GetLayerCount(), 1u);
    DAVImage layer, merged;
    ASSERT_EQ(psd.ReadLayerImage(&layer, 0), 0);
    // Grey layers stay at one byte per pixel, so GetImagePixel gives the grey level itself in the
    // checks below.
    EXPECT_EQ(layer.GetImageInfo()->Format, ImageKindGrey);
    EXPECT_EQ(layer.GetImageInfo()->BitsPerPixel, 8u);
    ExpectPixels(layer.GetImageInfo(), 2, 3,
                 [](int x, int y) { return std::uint32_t(100 + 20 * x + 40 * y); });
    ASSERT_EQ(psd.ReadMergedImage(&merged), 0);
    ExpectPixels(merged.GetImageInfo(), 5, 4, [](int x, int) { return std::uint32_t(50 * x); });
}

TEST(PSDFile, UserMaskMultipliesAlphaByPositionAndClearsOutside) {
    // A 4x2 layer at (1, 1) whose mask covers columns 3 to 6 of the document, so only
    // the layer's last two columns lie under the mask's first two.
    const Bytes alpha = Raw({200, 200, 200, 200, 200, 200, 200, 200});
    // Two rows of four samples. The layer's third column meets 255 and 0, its fourth 127 and 63;
    // the 9s lie to the right of the layer and must have no effect.
    const Bytes mask = Raw({255, 127, 9, 9, 0, 63, 9, 9});
    for (std::uint8_t defaultColour : {0, 255}) {
        LayerSpec layer{1, 1, 3, 5};
        // Red numbers the pixels from 1 to 8, which shows that the mask shifts nothing and leaves
        // the colours alone.
        layer.channels = {{0, Raw({1, 2, 3, 4, 5, 6, 7, 8})},
                          {1, Raw({0, 0, 0, 0, 0, 0, 0, 0})},
                          {2, Raw({0, 0, 0, 0, 0, 0, 0, 0})},
                          {-1, alpha},
                          {-2, mask}};
        Builder maskData;
        // The mask's top, left, bottom and right, its default colour, a flag byte and two bytes of
        // padding: 20 bytes.
        maskData.Be32(1).Be32(3).Be32(3).Be32(7).Byte(defaultColour).Byte(0).Be16(0);
        layer.mask.assign(maskData.out.begin(), maskData.out.end());
        Input input(Document(3, 3, 6, 8, {layer}, Raw({})));
        PSD::File psd;
        ASSERT_EQ(psd.Open(&input.file), QOR_SUCCESS);
        PSDLayerInfo info;
        ASSERT_EQ(psd.GetLayerInfo(&info, 0), 0);
        ExpectRectangles(info, {1, 1, 4, 2}, {3, 1, 4, 2});
        EXPECT_EQ(info.MaskDefault, defaultColour);

        DAVImage image;
        ASSERT_EQ(psd.ReadLayerImage(&image, 0), 0);
        const DAVImageInfo* out = image.GetImageInfo();
        // Layer columns the mask does not reach take its default colour: 255 keeps the alpha of
        // 200, 0 clears it.
        const std::uint32_t outside = defaultColour ? 200u : 0u;
        // The numbers fit alpha * (mask + 1) / 256: 127 gives 200 * 128 / 256 = 100, and 63 gives
        // 200 * 64 / 256 = 50.
        const std::uint32_t expected[2][4] = {{outside, outside, 200, 100},
                                              {outside, outside, 0, 50}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(GetImagePixel(out, x, y) >> 24, expected[y][x]) << x << "," << y;
                EXPECT_EQ(GetImagePixel(out, x, y) >> 16 & 0xFF, std::uint32_t(1 + x + 4 * y));
            }
    }
}

TEST(PSDFile, RefusesWhatItCannotRead) {
    Bytes signature = Fixture("layers-rle.psd");
    signature[3] = 'T';
    // 25 bytes, one less than the header has.
    Bytes shortHeader = Fixture("layers-rle.psd");
    shortHeader.resize(25);

    // 25 channels are more than a layer may have.
    LayerSpec wide{0, 0, 1, 1};
    for (int c = 0; c < 25; ++c)
        wide.channels.push_back({0, Raw({9})});
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"signature", signature, kSignatureMismatch},
        {"short header", shortHeader, kHeaderUnreadable},
        {"empty", {}, kHeaderUnreadable},
        {"25 channels", Document(3, 1, 1, 8, {wide}, Raw({1, 2, 3})), kReadFailed},
    };
    for (const Case& c : cases) {
        Input input(c.bytes);
        PSD::File psd;
        EXPECT_EQ(Message(psd.Open(&input.file)), c.message) << c.what;
    }
    PSD::File psd;
    // A null file is answered like one with no bytes in it.
    EXPECT_EQ(Message(psd.Open(nullptr)), kHeaderUnreadable);

    // Samples of 16 bits (or 1) would not fill the one byte of a grey pixel.
    LayerSpec grey{0, 0, 1, 2};
    grey.channels = {{0, Raw({1, 2, 3, 4})}};
    // Open accepts both depths, since it does not touch the samples; the refusal comes with the
    // attempt to read an image.
    for (std::uint16_t depth : {1, 16}) {
        Input input(Document(1, 1, 2, depth, {grey}, Raw({1, 2, 3, 4})));
        ASSERT_EQ(psd.Open(&input.file), QOR_SUCCESS);
        DAVImage image;
        EXPECT_EQ(psd.ReadMergedImage(&image), 1) << depth;
        EXPECT_EQ(psd.ReadLayerImage(&image, 0), 1) << depth;
    }

    // Sizes the data left could not describe are refused before anything is allocated;
    // so is a compression other than raw or PackBits.
    LayerSpec huge{0, 0, 0x4000, 0x4000};
    huge.channels = {{0, Raw({1})}};
    // Compression word 1, three row lengths of 2, then three rows of one code each. 0x81 yields at
    // most 128 bytes, far from the 16777216 columns the header of "wide merged" claims.
    const Bytes packed{0, 1, 0, 2, 0, 2, 0, 2, 0x81, 7, 0x81, 7, 0x81, 7};
    struct Unreadable {
        const char* what;
        Bytes bytes;
        std::int32_t index;
    } unreadable[] = {
        {"huge merged", Document(3, 0x7FFFFFFF, 0x7FFFFFFF, 8, {}, Raw({1, 2, 3})), -1},
        {"wide merged", Document(3, 1, 0x01000000, 8, {}, packed), -1},
        {"huge layer", Document(1, 1, 1, 8, {huge}, Raw({0})), 0},
        {"compression 2", Document(3, 1, 1, 8, {}, Bytes{0, 2, 1, 2, 3}), -1},
        {"no channels", Document(0, 1, 1, 8, {}, Raw({})), -1},
        // No rows at all: nothing to read, and no row buffer of 64 M columns a channel.
        {"merged without rows", Document(16, 0, 0x04000000, 8, {}, Raw({})), -1},
    };
    for (const Unreadable& c : unreadable) {
        Input input(c.bytes);
        ASSERT_EQ(psd.Open(&input.file), QOR_SUCCESS) << c.what;
        DAVImage image;
        // A refused read must leave the output without an image, so a caller can't mistake an
        // unfinished buffer for a picture.
        EXPECT_EQ(psd.ReadLayerImage(&image, c.index), 1) << c.what;
        EXPECT_EQ(image.GetImageInfo(), nullptr) << c.what;
    }
}

TEST(PSDFile, TruncatedAndCorruptedFilesFailCleanly) {
    for (const char* name : {"layers-rle.psd", "layers-raw.psd", "grey-layers.psd"}) {
        SCOPED_TRACE(name);
        const Bytes good = Fixture(name);
        ASSERT_FALSE(good.empty());
        // The whole file must be readable first, or the failures expected below would prove
        // nothing.
        ASSERT_TRUE(ReadEverything(good));

        // Every cut: the header cut fails with its message, any later cut fails the open
        // or a read, and the merged image needs every byte.
        for (std::size_t length = 0; length < good.size(); ++length) {
            Input input(Bytes(good.begin(), good.begin() + std::ptrdiff_t(length)));
            PSD::File psd;
            const QORRESULT opened = psd.Open(&input.file);
            // 26 is the size of the file header. From there on the cut falls into a later section
            // and the message changes.
            if (length < 26) {
                EXPECT_EQ(Message(opened), kHeaderUnreadable) << length;
                continue;
            }
            if (opened != QOR_SUCCESS) {
                EXPECT_EQ(Message(opened), kReadFailed) << length;
                continue;
            }
            // Open got through, so the cut lies in data that is read on demand. The merged image
            // ends the file and therefore lacks at least one byte.
            DAVImage image;
            EXPECT_EQ(psd.ReadMergedImage(&image), 1) << length;
            EXPECT_FALSE(ReadEverything(input.bytes)) << length;
        }

        // Every byte flipped in a few ways: whatever the reader answers, it stays inside
        // its buffers (AddressSanitizer watches).
        for (std::size_t at = 4; at < good.size(); ++at)
            for (std::uint8_t flip : {0xFF, 0x80, 0x01, 0x7F}) {
                // The loop starts behind the 4 bytes of the signature, where a flip could only
                // lead to the mismatch already tested.
                Bytes bad = good;
                bad[at] ^= flip;
                // The answer is ignored because a flipped byte may still leave a valid document,
                // for example when it is a raw colour sample.
                ReadEverything(bad);
            }
    }
}

namespace {

// A 32-bit image whose pixels follow a formula.
imagetest::BufferPtr Painted(std::uint32_t format, std::int32_t width, std::int32_t height,
                             std::uint32_t bits, std::uint32_t (*pixel)(int, int)) {
    imagetest::BufferPtr image = imagetest::Create(format, width, height, bits);
    // Flipped before painting; flipping afterwards would turn the picture over against its
    // formula.
    FlipImageBufferVertically(image.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetImagePixel(image.get(), x, y, pixel(x, y));
    return image;
}

std::uint32_t BasePixel(int x, int y) {
    // For x from 0 to 5 alpha falls from 255 to 55 while red rises from 0 to 200. Such colours
    // exceed their alpha, so any multiplication by alpha on the way would show.
    return Argb(255 - 40 * x, 40 * x, 50 * y, 7);
}
std::uint32_t SmallPixel(int x, int y) {
    // The alpha stays 0 because the formula is used for a 24-bit image, which has no fourth byte
    // to hold one.
    return Argb(0, 200, 9 * x * y, x == 1 ? 255 : 3);
}

// Takes writes until it holds `room` bytes.
class FullFile : public QORFileObject {
public:
    // The inner file is created empty here. The limit is on the total length, unlike a limit for a
    // single write.
    explicit FullFile(unsigned room) : room_(room) { inner_.Create(0); }
    QORFileObject* Duplicate() override { return nullptr; }
    unsigned Read(void* buffer, unsigned bytes) override { return inner_.Read(buffer, bytes); }
    unsigned Write(const void* data, unsigned bytes) override {
        // A write that does not fit is refused whole and answers 0. The sum is made in 64 bits, so
        // that a huge count cannot wrap around and appear to fit.
        return std::uint64_t{inner_.GetLength()} + bytes > room_ ? 0 : inner_.Write(data, bytes);
    }
    unsigned GetLength() override { return inner_.GetLength(); }
    unsigned Seek(int offset, int method) override { return inner_.Seek(offset, method); }
    unsigned GetPosition() override { return inner_.GetPosition(); }

private:
    EMemoryFile inner_;
    unsigned room_;
};

// Keeps the first failing result beside the bytes, so the calling test can assert on it and print
// its message.
struct Written {
    EMemoryFile file;
    QORRESULT result = QOR_SUCCESS;
};

// Base, then the same image at (0, 0) and a 24-bit one at (2, 1) with transparency 127.
void WriteSample(Written& out, const DAVImageInfo* base, const DAVImageInfo* small) {
    // The order is fixed: base image first, then the layers from the bottom up, then FinishWrite.
    // The first failure skips the remaining steps and its result is kept.
    out.file.Create(0);
    PSD::File psd;
    out.result = psd.WriteBaseImage(&out.file, const_cast<DAVImageInfo*>(base));
    // After image and name come x, y, transparency and the blend key as four characters,
    // 0x6E6F726D being "norm" and 0x6D756C20 "mul ". The null name asks for a numbered default.
    PSDLayerParam first{const_cast<DAVImageInfo*>(base), nullptr, 0, 0, 0, 0x6E6F726D};
    PSDLayerParam second{const_cast<DAVImageInfo*>(small), "small", 2, 1, 127, 0x6D756C20};
    for (const PSDLayerParam* layer : {&first, &second})
        if (out.result == QOR_SUCCESS)
            out.result = psd.WriteLayer(layer);
    if (out.result == QOR_SUCCESS)
        out.result = psd.FinishWrite();
}

// The pixels ImageMagick reads from one image of a file, as 0xAARRGGBB (alpha 255 when
// the image has none).
std::map<std::pair<int, int>, std::uint32_t> MagickPixels(const std::string& path, int index) {
    std::map<std::pair<int, int>, std::uint32_t> pixels;
    std::istringstream lines(
        kmwtest::CommandOutput("convert '" + path + "[" + std::to_string(index) + "]' txt:- 2>&1"));
    std::string line;
    while (std::getline(lines, line)) {
        int x, y;
        // Declared inside the loop, so alpha is 255 again for a line that does not give one.
        double r, g, b, a = 255;
        // The heading of the listing does not match the pattern and is skipped. Five values are
        // position, red, green and blue; a sixth is alpha. Levels can be printed with decimals,
        // hence double and rounding.
        if (std::sscanf(line.c_str(), "%d,%d: (%lf,%lf,%lf,%lf)", &x, &y, &r, &g, &b, &a) >= 5)
            pixels[{x, y}] = Argb(int(std::lround(a)), int(std::lround(r)), int(std::lround(g)),
                                  int(std::lround(b)));
    }
    return pixels;
}

} // namespace

TEST(PSDFile, WritesDocumentsThatReadBackWithTheirLayers) {
    imagetest::BufferPtr base = Painted(ImageFormatRGBAlpha, 6, 4, 32, BasePixel);
    imagetest::BufferPtr small = Painted(ImageKindRGB, 3, 2, 24, SmallPixel);
    Written written;
    WriteSample(written, base.get(), small.get());
    ASSERT_EQ(written.result, QOR_SUCCESS) << Message(written.result);

    // The same file object is read back, so its position has to return to the header first.
    written.file.Seek(0, QOR_SEEK_BEGIN);
    PSD::File psd;
    ASSERT_EQ(psd.Open(&written.file), QOR_SUCCESS);
    PSDFileHeader header;
    psd.GetHeader(&header);
    // Three colours and the alpha of the base image.
    EXPECT_EQ(header.Channels, 4);
    EXPECT_EQ(header.Width, 6u);
    EXPECT_EQ(header.ColorMode, PSDModeRGB);
    ASSERT_EQ(psd.GetLayerCount(), 2u);
    PSDLayerInfo info;
    ASSERT_EQ(psd.GetLayerInfo(&info, 0), 0);
    EXPECT_STREQ(info.Name.GetBuffer(), "Layer 1");
    EXPECT_EQ(std::string(info.BlendKey, 4), "norm");
    EXPECT_EQ(info.Transparency, 0u);
    // The writer puts transparency first, whereas the fixtures have it as their fourth channel. A
    // reader has to go by the id and not by the position.
    EXPECT_EQ(info.Channels[0].Id, PSDChannelTransparency);
    ASSERT_EQ(psd.GetLayerInfo(&info, 1), 0);
    EXPECT_STREQ(info.Name.GetBuffer(), "small");
    EXPECT_EQ(std::string(info.BlendKey, 4), "mul ");
    EXPECT_EQ(info.Transparency, 127u);
    // No mask was written for this layer; its mask rectangle is then reported as the layer's own.
    ExpectRectangles(info, {2, 1, 3, 2}, {2, 1, 3, 2});
    EXPECT_EQ(info.ChannelCount, 3u);

    DAVImage image;
    ASSERT_EQ(psd.ReadLayerImage(&image, 0), 0);
    ExpectPixels(image.GetImageInfo(), 6, 4, BasePixel);
    ASSERT_EQ(psd.ReadLayerImage(&image, 1), 0);
    // Opacity stays a property of the layer: transparency 127 does not alter the pixels that are
    // read.
    ExpectPixels(image.GetImageInfo(), 3, 2, SmallPixel);
    ASSERT_EQ(psd.ReadMergedImage(&image), 0);
    ExpectPixels(image.GetImageInfo(), 6, 4, BasePixel);
}

TEST(PSDFile, ImageMagickReadsWhatWeWrite) {
    if (std::system("command -v convert > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    imagetest::BufferPtr base = Painted(ImageFormatRGBAlpha, 6, 4, 32, BasePixel);
    imagetest::BufferPtr small = Painted(ImageKindRGB, 3, 2, 24, SmallPixel);
    Written written;
    WriteSample(written, base.get(), small.get());
    ASSERT_EQ(written.result, QOR_SUCCESS);
    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path("written.psd");
    {
        std::ofstream out(path, std::ios::binary);
        // Written inside a block of its own, so that the file is closed before ImageMagick opens
        // it.
        out.write(static_cast<const char*>(written.file.GetBuffer()), written.file.GetLength());
    }

    const std::string identified = kmwtest::CommandOutput("identify '" + path + "' 2>&1");
    // Image 0 is the merged picture and the layers follow from 1. The last numbers are the offset,
    // so the small layer is 3x2 at (2, 1).
    EXPECT_NE(identified.find("written.psd[0] PSD 6x4 6x4+0+0"), std::string::npos) << identified;
    EXPECT_NE(identified.find("written.psd[1] PSD 6x4 6x4+0+0"), std::string::npos) << identified;
    EXPECT_NE(identified.find("written.psd[2] PSD 3x2 3x2+2+1"), std::string::npos) << identified;
    EXPECT_EQ(identified.find("written.psd[3]"), std::string::npos) << identified;
    EXPECT_EQ(identified.find("warning"), std::string::npos) << identified;

    // ImageMagick takes a fourth channel of the merged image as alpha only when the layer
    // count says so, and puts a layer's opacity into its alpha.
    struct Image {
        int index, width, height;
        std::uint32_t (*pixel)(int, int);
        std::uint32_t alphaMask, alpha;
    } images[] = {{0, 6, 4, BasePixel, 0x00FFFFFF, 0xFF000000},
                  {1, 6, 4, BasePixel, 0xFFFFFFFF, 0},
                  {2, 3, 2, SmallPixel, 0x00FFFFFF, 0x80000000}};
    for (const Image& image : images) {
        const auto pixels = MagickPixels(path, image.index);
        ASSERT_EQ(pixels.size(), std::size_t(image.width * image.height)) << image.index;
        // For the small layer at (1, 1) the formula gives 0x00C809FF, so 0x80C809FF is expected.
        for (const auto& [at, value] : pixels)
            EXPECT_EQ(value, (image.pixel(at.first, at.second) & image.alphaMask) | image.alpha)
                << image.index << ": " << at.first << "," << at.second;
    }
    const std::string verbose = kmwtest::CommandOutput("identify -verbose '" + path + "[2]' 2>&1");
    EXPECT_NE(verbose.find("label: small"), std::string::npos) << verbose;
    // The value is reported on a 16-bit scale: 128 * 257 = 32896.
    EXPECT_NE(verbose.find("psd:layer.opacity: 32896"), std::string::npos) << "128 of 255";
}

TEST(PSDFile, WriterNamesLayersAndChoosesChannels) {
    // Eight unnamed layers are "Layer 1" to "Layer 8"; a long name is cut to 255 bytes.
    // A fourth byte without the alpha flag: a fourth channel of id 3 in the layers only.
    const auto pixel = [](int x, int y) { return Argb(9, x, y, 5); };
    imagetest::BufferPtr opaque = Painted(ImageKindRGB, 2, 2, 32, pixel);
    EMemoryFile file;
    file.Create(0);
    PSD::File psd;
    ASSERT_EQ(psd.WriteBaseImage(&file, opaque.get()), QOR_SUCCESS);
    for (int i = 0; i < 8; ++i) {
        // The layers move along a diagonal that leaves the document at the top, so negative
        // positions are stored and read as well.
        PSDLayerParam layer{opaque.get(), nullptr, i, -i, 0, 0x6E6F726D};
        ASSERT_EQ(psd.WriteLayer(&layer), QOR_SUCCESS);
    }
    const std::string longName(300, 'n');
    // A transparency of 256 is fully invisible, opacity 0 in the file, and must come back as 256.
    PSDLayerParam named{opaque.get(), longName.c_str(), 0, 0, 256, 0x6E6F726D};
    ASSERT_EQ(psd.WriteLayer(&named), QOR_SUCCESS);
    ASSERT_EQ(psd.FinishWrite(), QOR_SUCCESS);

    file.Seek(0, QOR_SEEK_BEGIN);
    // The object that wrote the document now reads it: Open has to replace the state left behind
    // by the writer.
    ASSERT_EQ(psd.Open(&file), QOR_SUCCESS);
    PSDFileHeader header;
    psd.GetHeader(&header);
    EXPECT_EQ(header.Channels, 3) << "a 32-bit image without alpha has three";
    ASSERT_EQ(psd.GetLayerCount(), 9u);
    for (int i = 0; i < 8; ++i) {
        PSDLayerInfo info;
        ASSERT_EQ(psd.GetLayerInfo(&info, i), 0);
        EXPECT_EQ(std::string(info.Name.GetBuffer()), "Layer " + std::to_string(i + 1));
        EXPECT_EQ(info.Y, -i);
        ASSERT_EQ(info.ChannelCount, 4u);
        // Id 3 and not the transparency id, because the image does not declare its fourth byte to
        // be alpha. The value is kept all the same.
        EXPECT_EQ(info.Channels[3].Id, 3);
    }
    PSDLayerInfo info;
    ASSERT_EQ(psd.GetLayerInfo(&info, 8), 0);
    EXPECT_EQ(info.Name.GetLength(), 255u);
    EXPECT_EQ(info.Transparency, 256u);
    DAVImage merged;
    ASSERT_EQ(psd.ReadMergedImage(&merged), 0);
    // The merged image has three channels, so its fourth byte comes back as 0, while layer 3 below
    // returns the stored 9.
    ExpectPixels(merged.GetImageInfo(), 2, 2, [](int x, int y) { return Argb(0, x, y, 5); });
    ASSERT_EQ(psd.ReadLayerImage(&merged, 3), 0);
    ExpectPixels(merged.GetImageInfo(), 2, 2, [](int x, int y) { return Argb(9, x, y, 5); });

    // An 8-bit grey image is a grey document; any other 8-bit image an indexed one with
    // its palette in the colour-mode data.
    imagetest::BufferPtr grey = Painted(ImageKindGrey, 3, 1, 8, [](int x, int) { return 60u * x; });
    imagetest::BufferPtr indexed =
        Painted(ImageFlagIndexed | ImageKindRGB, 3, 1, 8, [](int x, int) { return 1u + x; });
    // Entry 2 is the one used by the middle pixel, whose index is 1 + 1.
    indexed->Palette[2] = 0x102030;
    for (const auto& [image, mode] :
         {std::pair{grey.get(), PSDModeGrey}, {indexed.get(), PSDModeIndexed}}) {
        EMemoryFile out;
        out.Create(0);
        ASSERT_EQ(psd.WriteBaseImage(&out, image), QOR_SUCCESS);
        ASSERT_EQ(psd.FinishWrite(), QOR_SUCCESS);
        out.Seek(0, QOR_SEEK_BEGIN);
        ASSERT_EQ(psd.Open(&out), QOR_SUCCESS);
        psd.GetHeader(&header);
        EXPECT_EQ(header.ColorMode, mode);
        EXPECT_EQ(header.Channels, 1);
        // 256 entries of three bytes for the indexed image. Grey needs no palette, so its
        // colour-mode data is empty.
        EXPECT_EQ(psd.GetColorModeData().GetLength(), mode == PSDModeIndexed ? 768u : 0u);
        ASSERT_EQ(psd.ReadMergedImage(&merged), 0);
        EXPECT_EQ(GetImagePixel(merged.GetImageInfo(), 1, 0), GetImagePixel(image, 1, 0));
    }
}

TEST(PSDFile, WriterFailuresAnswerTheirMessages) {
    imagetest::BufferPtr image = Painted(ImageKindRGB, 3, 2, 24, SmallPixel);
    imagetest::BufferPtr sixteen = imagetest::Create(ImageKindRGB, 3, 2, 16);
    EMemoryFile file;
    file.Create(0);
    PSD::File psd;
    PSDLayerParam none{nullptr, nullptr, 0, 0, 0, 0};
    PSDLayerParam layer{image.get(), nullptr, 0, 0, 0, 0x6E6F726D};
    // Nothing has been started on this object, so there is nothing to finish.
    EXPECT_EQ(Message(psd.FinishWrite()), "書き出しの準備が出来ていません");
    EXPECT_EQ(Message(psd.WriteBaseImage(&file, nullptr)), "ベース画像がありません");
    EXPECT_EQ(Message(psd.WriteBaseImage(&file, sixteen.get())),
              "対応していない画像フォーマットです");
    // Both refusals come before the header is written and leave the file empty.
    EXPECT_EQ(file.GetLength(), 0u);
    // No base image was accepted so far, yet the answer names the missing layer image: the layer's
    // own picture is checked first.
    EXPECT_EQ(Message(psd.WriteLayer(&none)), "レイヤー画像がありません");
    PSDLayerParam sixteenLayer{sixteen.get(), nullptr, 0, 0, 0, 0};
    EXPECT_EQ(Message(psd.WriteLayer(&sixteenLayer)), "対応していない画像フォーマットです");
    // Refused layers must not be counted.
    EXPECT_EQ(psd.GetLayerCount(), 0u);
    EXPECT_EQ(Message(EncodePSDImageChannels(nullptr, nullptr, 3)),
              "ベース画像が指定されていません");
    PSDChannelInfo channels[4];
    EXPECT_EQ(Message(EncodePSDLayerChannels(nullptr, channels, nullptr)),
              "レイヤー画像が指定されていません");

    // A file that takes the header but nothing after it, and one that stops later.
    for (unsigned room : {26u, 200u}) {
        FullFile limited(room);
        QORRESULT result = psd.WriteBaseImage(&limited, image.get());
        if (room == 26) {
            EXPECT_EQ(Message(result), "ファイルへの書き出しに失敗しました");
            // A failed WriteBaseImage leaves no document open, so FinishWrite answers as if none
            // had been begun.
            EXPECT_EQ(Message(psd.FinishWrite()), "書き出しの準備が出来ていません");
            continue;
        }
        ASSERT_EQ(result, QOR_SUCCESS);
        // The layer is still accepted with the file nearly full; that the document does not fit
        // shows up in FinishWrite, which callers therefore have to check.
        ASSERT_EQ(psd.WriteLayer(&layer), QOR_SUCCESS);
        EXPECT_EQ(Message(psd.FinishWrite()), "書き出しに失敗しました");
    }
}
