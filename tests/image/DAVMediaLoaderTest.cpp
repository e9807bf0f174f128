/*
 * Loads bitmap, GIF, PNG, JPEG, TIFF, AVI and Photoshop files through DAVMediaLoader and compares
 * every pixel with a formula, a reference file or a second load. Loaded runs LoadFile and keeps
 * the loader beside the result, Colour reduces any depth to one colour value, and ExpectPixels
 * compares an image with a PixelRule. Later tests damage files or build tiny ones that claim huge
 * pictures, to check that a failed load leaves no images and that memory stays near the budget.
 * Fixtures come from the media and psd test folders; altered copies go into a temporary folder.
 */
#include "ByteWriter.h"
#include "ImageBufferPtr.h"
#include "image/DAVImageFormat.h"
#include "image/DAVMediaLoader.h"
#include "image/GdiplusStartup.h"
#include "image/PSDFile.h"
#include "runtime/EMemoryFile.h"
#include "runtime/TestFiles.h"
#include "support/SanitizerMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using PixelRule = std::function<std::uint32_t(int x, int y)>;

std::string Media(const std::string& name) {
    return kmwtest::TestDataPath("media", name);
}

// A file that cannot be opened gives an empty vector and no error, so tests that depend on exact
// offsets assert the size first.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The parts are not masked: each must lie in 0 to 255, or it runs into the channel above it.
std::uint32_t Argb(int a, int r, int g, int b) {
    return std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 |
           std::uint32_t(b);
}
// Adding 127 before the division rounds to the nearest value: 40 at alpha 50 is 7.84 and gives
// (2000 + 127) / 255 = 8.
std::uint32_t Premultiplied(std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return Argb(int(a), int(scale((argb >> 16) & 0xFF)), int(scale((argb >> 8) & 0xFF)),
                int(scale(argb & 0xFF)));
}

// The colour of a pixel whatever the depth: palette images through their palette.
std::uint32_t Colour(const DAVImageInfo* image, int x, int y) {
    const std::uint32_t value = GetImagePixel(image, x, y);
    // An index past the palette gives a value that no picture is expected to hold, so the
    // comparison fails without reading outside the palette.
    if (image->BitsPerPixel <= 8 && (image->Format & ImageFlagIndexed))
        return value < image->PaletteEntries ? image->Palette[value] : 0xDEADBEEF;
    // A grey byte is repeated in blue, green and red, so 0x40 becomes 0x404040 with an alpha of 0.
    if (image->BitsPerPixel <= 8)
        return value * 0x010101u;
    return value;
}

// Every pixel of the image against the rule, with the bits of mask compared.
void ExpectPixels(const DAVImageInfo* image, int width, int height, const PixelRule& rule,
                  std::uint32_t mask = 0x00FFFFFF, int tolerance = 0) {
    // The assertions leave only this helper, at the first wrong pixel. The calling test goes on
    // afterwards.
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width, width);
    ASSERT_EQ(image->Height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The default mask leaves alpha out. Tests that care about alpha pass ~0u.
            const std::uint32_t got = Colour(image, x, y) & mask, want = rule(x, y) & mask;
            // Channels are compared one at a time so that the tolerance means the same for each;
            // as whole numbers, a difference of 1 in red would count as 0x10000.
            for (int shift = 0; shift < 32; shift += 8)
                ASSERT_LE(std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)),
                          tolerance)
                    << std::hex << got << " for " << want << std::dec << " at " << x << "," << y;
        }
}

// Row 0 of every loaded image is the picture's top row.
void ExpectTopRowFirst(const DAVMediaLoader& loader) {
    // A negative Pitch means that the next row down lies earlier in memory, so row 0 is the last
    // one stored.
    for (std::uint32_t i = 0; i < loader.GetImageCount(); ++i)
        EXPECT_LT(loader.GetImage(i)->Pitch, 0) << i;
}

// Loads the file as the viewer does unless told otherwise.
struct Loaded {
    // Must stay declared before result: members are initialised in order of declaration, and the
    // initialiser of result already calls LoadFile on this one.
    DAVMediaLoader loader;
    QORRESULT result;
    // By default the images are converted to 32 bits and at most 30 are kept. Zero bits keeps the
    // file's own depth, and a budget of 0 sets no bound. A limit of 0 takes all frames of a video
    // but composes the layers of a Photoshop file into one image.
    explicit Loaded(const std::string& path, std::uint32_t format = 0, std::uint32_t bits = 32,
                    std::uint32_t limit = 30, std::uint32_t budget = 0)
        : result(loader.LoadFile(path.c_str(), format, bits, limit, budget)) {}
    // The image belongs to the loader, so the pointer is good only while this object lives and its
    // images are not replaced.
    const DAVImageInfo* Image(std::uint32_t i = 0) const { return loader.GetImage(i); }
};

// Pixel formulas of make-fixtures.sh.
std::uint32_t Bits24Pixel(int x, int y) {
    return Argb(0, 50 * x, 100 * y, 200 + x);
}
// Alpha drops by 10 for each column, from 255 to 215 over five columns, so a lost or reversed
// alpha channel shows.
std::uint32_t Bits32Pixel(int x, int y) {
    return Argb(255 - 10 * x, 50 * x, 100 * y, 200 + x);
}
// The 9 x 5 picture has 45 different colours, few enough for an 8-bit palette, and no channel
// passes 240.
std::uint32_t Bits8Pixel(int x, int y) {
    return Argb(0, 28 * x, 60 * y, 5 * x * y);
}

} // namespace

TEST(DAVMediaLoader, ReadsBitmapFilesOfEveryDepthItself) {
    struct Case {
        const char* name;
        int width, height;
        std::uint32_t bits, format;
        PixelRule pixel;
    } cases[] = {
        {"bits1.bmp", 10, 3, 1, 0x01000001,
         [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFu : 0u; }},
        {"bits4.bmp", 7, 3, 4, 0x01000001,
         [](int x, int y) { return Argb(0, (x % 4) * 80, y * 100, 0); }},
        {"bits8.bmp", 9, 5, 8, 0x01000001, Bits8Pixel},
        {"bits24.bmp", 5, 3, 24, 1, Bits24Pixel},
        {"bits32.bmp", 5, 3, 32, 1, Bits32Pixel},
        {"grey-ramp.bmp", 16, 16, 8, 2, [](int x, int y) { return (x + 16 * y) * 0x010101u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As read: the file's own depth and colour table.
        Loaded kept(Media(c.name), 0, 0);
        ASSERT_EQ(kept.result, QOR_SUCCESS);
        ASSERT_EQ(kept.loader.GetImageCount(), 1u);
        EXPECT_EQ(kept.loader.GetFrameCount(), 1u);
        EXPECT_EQ(kept.loader.GetImageInfo(), kept.Image());
        EXPECT_EQ(kept.Image()->BitsPerPixel, c.bits);
        EXPECT_EQ(kept.Image()->Format, c.format);
        // Only the 32-bit file stores a fourth byte for each pixel, so only there is it compared
        // as well.
        ExpectPixels(kept.Image(), c.width, c.height, c.pixel, c.bits == 32 ? ~0u : 0x00FFFFFF);
        ExpectTopRowFirst(kept.loader);

        // As the viewer asks: 32 bits, format kept.
        Loaded viewer(Media(c.name));
        ASSERT_EQ(viewer.result, QOR_SUCCESS);
        EXPECT_EQ(viewer.Image()->BitsPerPixel, 32u);
        EXPECT_EQ(viewer.Image()->Format, c.format);
        // The change of depth makes a new image. The current image must be that one and not the
        // image it replaced.
        EXPECT_EQ(viewer.loader.GetImageInfo(), viewer.Image());
        ExpectPixels(viewer.Image(), c.width, c.height, c.pixel);
        ExpectTopRowFirst(viewer.loader);
    }
}

TEST(DAVMediaLoader, BitmapFilesItRefusesGoToGdiplus) {
    kmwtest::TemporaryFolder folder;
    const Bytes bits24 = ReadBytes(Media("bits24.bmp"));
    // 54 bytes of headers and three rows of 16 bytes: five pixels of 3 bytes make 15, padded to a
    // multiple of 4. The offsets below rely on this layout.
    ASSERT_EQ(bits24.size(), 102u);

    // A version 5 header with alpha bit fields: premultiplied 32-bit from GDI+.
    Loaded version5(Media("version5.bmp"), 0, 0);
    // Asked for at its own depth, so the format checked next comes from the decoder and not from a
    // conversion.
    ASSERT_EQ(version5.result, QOR_SUCCESS);
    EXPECT_EQ(version5.Image()->Format, ImageFormatRGBAlpha);
    ExpectPixels(
        version5.Image(), 5, 3, [](int x, int y) { return Premultiplied(Bits32Pixel(x, y)); }, ~0u);

    // Run lengths: the palette image GDI+ gives.
    Loaded rle(Media("rle8.bmp"), 0, 0);
    ASSERT_EQ(rle.result, QOR_SUCCESS);
    EXPECT_EQ(rle.Image()->Format, 0x01000001u);
    EXPECT_EQ(rle.Image()->BitsPerPixel, 8u);
    ExpectPixels(rle.Image(), 9, 5, Bits8Pixel);

    // Rows top-down (a negative height): refused here, read by GDI+ at 32 bits.
    Bytes topDown(bits24.begin(), bits24.begin() + 54);
    // The height stands at offset 22 of the file. Its sign says in which order the rows are
    // stored.
    const std::int32_t height = -3;
    std::memcpy(topDown.data() + 22, &height, 4);
    // The source file stores its bottom row first. Copying rows 2, 1, 0 puts the top row first,
    // which together with the negative height describes the same picture as before.
    for (int row = 2; row >= 0; --row)
        topDown.insert(topDown.end(), bits24.begin() + 54 + 16 * row,
                       bits24.begin() + 54 + 16 * (row + 1));
    WriteBytes(folder.Path("top-down.bmp"), topDown);
    Loaded flipped(folder.Path("top-down.bmp"), 0, 0);
    ASSERT_EQ(flipped.result, QOR_SUCCESS);
    EXPECT_EQ(flipped.Image()->BitsPerPixel, 32u);
    ExpectPixels(flipped.Image(), 5, 3, Bits24Pixel);

    // The extension is compared without case.
    WriteBytes(folder.Path("CAPITALS.BMP"), bits24);
    Loaded capitals(folder.Path("CAPITALS.BMP"), 0, 0);
    ASSERT_EQ(capitals.result, QOR_SUCCESS);
    // The 24 bits show that the bitmap reader itself took the file; the top-down file above came
    // back from GDI+ with 32.
    EXPECT_EQ(capitals.Image()->BitsPerPixel, 24u);
}

TEST(DAVMediaLoader, BitmapHeadersAreCheckedBeforeAnythingIsMade) {
    kmwtest::TemporaryFolder folder;
    const Bytes good = ReadBytes(Media("bits24.bmp"));
    const Bytes palette = ReadBytes(Media("bits8.bmp"));
    // Sizes no reader takes; then headers only this reader refuses.
    struct Case {
        const char* what;
        const Bytes& source;
        // Byte offsets in the file with the 32-bit values written there: 18 is the width, 22 the
        // height, 10 the start of the pixels, 46 the number of colours used, and 6 the two
        // reserved words. A width and height of 0x10000 each multiply to 2^32, which is 0 in 32
        // bits, so a check on the wrapped product would let them pass.
        std::vector<std::pair<std::size_t, std::int32_t>> fields;
        // Some headers are refused by this reader alone. For those LoadFile is not tried, as GDI+
        // may still make a picture of the file.
        bool gdiplusRefuses;
    } cases[] = {
        {"negative width", good, {{18, -5}}, true},
        {"zero height", good, {{22, 0}}, true},
        {"widest row", good, {{18, 0x7FFFFFFF}}, true},
        {"more than 2 GB of rows", good, {{22, 0x7FFFFFFF}}, true},
        {"width times height past 32 bits", good, {{18, 0x10000}, {22, 0x10000}}, true},
        {"more colours than the depth has", palette, {{46, 257}}, false},
        {"pixels inside the headers", good, {{10, 40}}, false},
        {"reserved words set", good, {{6, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = c.source;
        for (const auto& [at, value] : c.fields)
            std::memcpy(bad.data() + at, &value, 4);
        EMemoryFile file;
        ASSERT_EQ(file.Attach(bad.data(), unsigned(bad.size())), QOR_SUCCESS);
        DAVMediaLoader loader;
        // Called directly, without the fallback that LoadFile has, so the refusal is this reader's
        // own.
        EXPECT_EQ(loader.ReadBitmapFile(&file, 0, 0), QOR_FAILURE);
        EXPECT_EQ(loader.GetImageCount(), 0u);
        EXPECT_EQ(loader.GetImageInfo(), nullptr);
        if (c.gdiplusRefuses) {
            WriteBytes(folder.Path("bad.bmp"), bad);
            Loaded loaded(folder.Path("bad.bmp"));
            EXPECT_EQ(loaded.result, QOR_FAILURE);
            EXPECT_EQ(loaded.loader.GetImageCount(), 0u);
        }
    }
}

TEST(DAVMediaLoader, BitmapFilesMustHoldTheRowsTheirHeaderDescribes) {
    kmwtest::TemporaryFolder folder;
    const Bytes good = ReadBytes(Media("bits24.bmp"));
    // Cut inside the pixel rows (the bottom row and two pixels of the middle one), or inside
    // the headers: neither this reader nor GDI+ makes a picture of it.
    for (std::size_t length : {54 + 16 + 6, 0, 2, 13, 30, 53}) {
        SCOPED_TRACE(length);
        const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(length));
        EMemoryFile file;
        Bytes copy = cut;
        // An empty vector may return null from data(). Reserving a byte gives the case of length 0
        // a real address to attach.
        copy.reserve(1);
        ASSERT_EQ(file.Attach(copy.data(), unsigned(copy.size())), QOR_SUCCESS);
        DAVMediaLoader loader;
        EXPECT_EQ(loader.ReadBitmapFile(&file, 0, 0), QOR_FAILURE);
        EXPECT_EQ(loader.GetImageCount(), 0u);
        WriteBytes(folder.Path("cut.bmp"), cut);
        // The same bytes through LoadFile, where GDI+ gets its turn after the bitmap reader has
        // refused.
        Loaded loaded(folder.Path("cut.bmp"));
        EXPECT_EQ(loaded.result, QOR_FAILURE);
    }
}

TEST(DAVMediaLoader, ReadsWhatGdiplusDecodesByContent) {
    // PNG with alpha: premultiplied, with the alpha flag.
    Loaded png(Media("alpha.png"));
    ASSERT_EQ(png.result, QOR_SUCCESS);
    EXPECT_EQ(png.Image()->Format, ImageFormatRGBAlpha);
    EXPECT_EQ(png.Image()->BitsPerPixel, 32u);
    // Bits of alpha are compared too. The formula gives straight colours, so they are
    // premultiplied here as the loader is expected to do.
    ExpectPixels(
        png.Image(), 6, 4,
        [](int x, int y) { return Premultiplied(Argb(50 * x, 40 * x, 60 * y, 200)); }, ~0u);
    ExpectTopRowFirst(png.loader);

    // A grey PNG is a grey image; kept at its depth it has one byte a pixel.
    Loaded grey(Media("grey.png"), 0, 0);
    ASSERT_EQ(grey.result, QOR_SUCCESS);
    EXPECT_EQ(grey.Image()->Format, ImageKindGrey);
    EXPECT_EQ(grey.Image()->BitsPerPixel, 8u);
    ExpectPixels(grey.Image(), 6, 4, [](int x, int y) { return (40 * x + 10 * y) * 0x010101u; });

    // JPEG, also under a name no decoder knows: two flat halves.
    for (const char* name : {"picture.jpg", "picture.jps"}) {
        // The second name has an extension that says nothing about the content, so the decoder
        // must be found from the bytes.
        SCOPED_TRACE(name);
        Loaded jpeg(Media(name));
        ASSERT_EQ(jpeg.result, QOR_SUCCESS);
        EXPECT_EQ(jpeg.Image()->Format, ImageKindRGB);
        // A tolerance of 4 for each channel, because JPEG does not keep exact values.
        ExpectPixels(
            jpeg.Image(), 16, 8,
            [](int x, int) { return x < 8 ? Argb(0, 200, 40, 40) : Argb(0, 40, 60, 220); },
            0x00FFFFFF, 4);
    }

    Loaded tiff(Media("picture.tif"));
    ASSERT_EQ(tiff.result, QOR_SUCCESS);
    EXPECT_EQ(tiff.Image()->Format, ImageKindRGB);
    ExpectPixels(tiff.Image(), 5, 3, Bits24Pixel);

    // Asking for alpha gives opaque sources the alpha flag too.
    Loaded alpha(Media("picture.tif"), MediaFormatAlphaOnly, 0);
    ASSERT_EQ(alpha.result, QOR_SUCCESS);
    EXPECT_EQ(alpha.Image()->Format, ImageFormatRGBAlpha);
    // The source has no alpha of its own; each pixel must come out with 0xFF in the top byte and
    // its colour unchanged.
    ExpectPixels(
        alpha.Image(), 5, 3, [](int x, int y) { return Bits24Pixel(x, y) | 0xFF000000u; }, ~0u);

    // A path in Japanese reaches GDI+ intact.
    kmwtest::TemporaryFolder folder;
    WriteBytes(folder.Path("写真.png"), ReadBytes(Media("alpha.png")));
    Loaded japanese(folder.Path("写真.png"));
    EXPECT_EQ(japanese.result, QOR_SUCCESS);
    // Zero while the loaders above still hold their images: each load gives up its use of GDI+
    // before it returns, and the images do not need it.
    EXPECT_EQ(GetGdiplusUseCount(), 0);
}

TEST(DAVMediaLoader, PaletteGifsKeepTheirTransparentColourAsKey) {
    Loaded gif(Media("keyed.gif"), 0, 0);
    ASSERT_EQ(gif.result, QOR_SUCCESS);
    const DAVImageInfo* image = gif.Image();
    EXPECT_EQ(image->Format, ImageFlagIndexed | ImageFlagKeyColor | ImageKindRGB);
    EXPECT_EQ(image->BitsPerPixel, 8u);
    EXPECT_EQ(Colour(image, 0, 0), 0xFF0000u);
    EXPECT_EQ(Colour(image, 1, 1), 0x00FF00u);
    EXPECT_EQ(Colour(image, 3, 2), 0x0000FFu);
    // Compares palette indices and not colours: the transparent pixel has to keep the very index
    // that KeyColor names.
    EXPECT_EQ(GetImagePixel(image, 2, 0), image->KeyColor);
    EXPECT_NE(GetImagePixel(image, 0, 0), image->KeyColor);
}

TEST(DAVMediaLoader, AnimatedGifsAreComposedFrameByFrame) {
    Loaded gif(Media("animated.gif"));
    ASSERT_EQ(gif.result, QOR_SUCCESS);
    // Twelve frames are below the default limit of 30, so none is dropped.
    ASSERT_EQ(gif.loader.GetImageCount(), 12u);
    EXPECT_EQ(gif.loader.GetFrameCount(), 12u);
    EXPECT_EQ(gif.loader.GetFrameImageIndex(11), 11u);
    EXPECT_EQ(gif.loader.GetImageInfo(), gif.Image(0));
    EXPECT_EQ(gif.loader.GetTotalTime(), 1600u); // the frames' own delays
    ExpectTopRowFirst(gif.loader);

    // ImageMagick's composition of the same file, straight RGBA bytes.
    const Bytes reference = ReadBytes(Media("animated-coalesced.rgba"));
    // Twelve frames of 8 x 6 pixels with 4 bytes each, 2304 bytes. The size is asserted because
    // the rule below reads at computed offsets.
    ASSERT_EQ(reference.size(), 12u * 8 * 6 * 4);
    for (std::uint32_t frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE(frame);
        const DAVImageInfo* image = gif.Image(frame);
        EXPECT_EQ(image->Format, ImageFormatRGBAlpha);
        ExpectPixels(
            image, 8, 6,
            [&](int x, int y) {
                // The frames follow one another like one tall picture: pixel (0, 0) of frame 1 is
                // row 6 and starts at byte 6 * 8 * 4 = 192.
                const std::uint8_t* p = reference.data() + ((frame * 6 + y) * 8 + x) * 4;
                return Premultiplied(Argb(p[3], p[0], p[1], p[2]));
            },
            ~0u);
    }

    // Without delays every frame lasts 66 ms.
    Loaded plain(Media("no-delays.gif"));
    ASSERT_EQ(plain.result, QOR_SUCCESS);
    EXPECT_EQ(plain.loader.GetImageCount(), 12u);
    // 12 frames at 66 ms are 792 ms.
    EXPECT_EQ(plain.loader.GetTotalTime(), 792u);
}

TEST(DAVMediaLoader, ReadsAviVideoUpToTheLimitWithTheWholePlayingTime) {
    // Makes the pixel rule for frame n. Blue is 7 * n, at most 245 for the last of the 36 frames,
    // so each frame can be told from the others.
    const auto frame = [](int n) {
        return [n](int x, int y) { return Argb(0, 60 * x, 100 * y, 7 * n); };
    };
    Loaded limited(Media("uncompressed.avi"));
    ASSERT_EQ(limited.result, QOR_SUCCESS);
    ASSERT_EQ(limited.loader.GetImageCount(), 30u);
    EXPECT_EQ(limited.loader.GetFrameCount(), 30u);
    // The time covers all 36 frames of the file although only 30 are kept, that is 100 ms a frame.
    EXPECT_EQ(limited.loader.GetTotalTime(), 3600u);
    EXPECT_EQ(limited.loader.GetImageInfo(), limited.Image(0));
    ExpectTopRowFirst(limited.loader);
    for (int n : {0, 1, 17, 29}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(limited.Image(n)->BitsPerPixel, 32u);
        ExpectPixels(limited.Image(n), 4, 3, frame(n));
    }

    Loaded all(Media("uncompressed.avi"), 0, 0, 0);
    ASSERT_EQ(all.result, QOR_SUCCESS);
    ASSERT_EQ(all.loader.GetImageCount(), 36u);
    EXPECT_EQ(all.Image(35)->BitsPerPixel, 24u);
    ExpectPixels(all.Image(35), 4, 3, frame(35));

    // 36-byte frames: a budget takes those that fit whole.
    for (const auto& [budget, frames] : {std::pair{108u, 3u}, {107u, 2u}, {36u, 1u}}) {
        Loaded cut(Media("uncompressed.avi"), 0, 0, 0, budget);
        ASSERT_EQ(cut.result, QOR_SUCCESS) << budget;
        EXPECT_EQ(cut.loader.GetImageCount(), frames) << budget;
    }
    // Counted at the depth asked for: 48 bytes a frame at 32 bits.
    Loaded deeper(Media("uncompressed.avi"), 0, 32, 0, 108);
    ASSERT_EQ(deeper.result, QOR_SUCCESS);
    EXPECT_EQ(deeper.loader.GetImageCount(), 2u);
    // Not even the first frame fits: the file is over budget.
    EXPECT_EQ(Loaded(Media("uncompressed.avi"), 0, 0, 0, 35).result, QOR_FAILURE);

    // The limit of 4 ends the load early. The tolerance of 12 below allows for the loss in JPEG
    // frames.
    Loaded mjpeg(Media("mjpeg.avi"), 0, 32, 4);
    ASSERT_EQ(mjpeg.result, QOR_SUCCESS);
    ASSERT_EQ(mjpeg.loader.GetImageCount(), 4u);
    EXPECT_EQ(mjpeg.loader.GetTotalTime(), 600u);
    for (int n = 0; n < 4; ++n)
        ExpectPixels(
            mjpeg.Image(n), 8, 8, [n](int x, int y) { return Argb(0, 30 * x, 30 * y, 40 * n); },
            0x00FFFFFF, 12);

    // Palette video stays 8 bits with its colours.
    Loaded palette(Media("palette.avi"), 0, 0);
    ASSERT_EQ(palette.result, QOR_SUCCESS);
    ASSERT_EQ(palette.loader.GetImageCount(), 3u);
    EXPECT_EQ(palette.Image()->Format, 0x01000001u);
    EXPECT_EQ(palette.Image()->BitsPerPixel, 8u);
    ExpectPixels(
        palette.Image(2), 4, 3, [](int x, int y) { return Argb(0, 60 * x, 100 * y, 160); },
        0x00FFFFFF, 40);
}

namespace {

// A Photoshop document of a grey 4x2 base image and one 2x1 layer at (1, 1) with the
// given blend key and transparency.
Bytes BlendDocument(std::uint32_t layerPixel, std::uint32_t blendKey, std::uint32_t transparency) {
    imagetest::BufferPtr base = imagetest::Create(ImageFormatRGBAlpha, 4, 2, 32);
    imagetest::BufferPtr layer = imagetest::Create(ImageFormatRGBAlpha, 2, 1, 32);
    // Both images are flipped to the row order that the loader's own images have, with a negative
    // Pitch.
    FlipImageBufferVertically(base.get());
    FlipImageBufferVertically(layer.get());
    FillImageBuffer(base.get(), 0xFF6496C8);
    FillImageBuffer(layer.get(), layerPixel);
    EMemoryFile file;
    file.Create(0);
    PSD::File psd;
    // The order of calls matters: the base image opens the document, the layers follow from the
    // bottom up, and FinishWrite completes it. Only then is the buffer read.
    EXPECT_EQ(psd.WriteBaseImage(&file, base.get()), QOR_SUCCESS);
    PSDLayerParam background{base.get(), "base", 0, 0, 0, 0x6E6F726D};
    PSDLayerParam top{layer.get(), "top", 1, 1, transparency, blendKey};
    EXPECT_EQ(psd.WriteLayer(&background), QOR_SUCCESS);
    EXPECT_EQ(psd.WriteLayer(&top), QOR_SUCCESS);
    EXPECT_EQ(psd.FinishWrite(), QOR_SUCCESS);
    const auto* bytes = static_cast<const std::uint8_t*>(file.GetBuffer());
    // Copied out because the buffer belongs to the memory file, which ends with this function.
    return Bytes(bytes, bytes + file.GetLength());
}

// Channel 0 is blue, 1 green, 2 red and 3 alpha.
std::uint32_t Channel(std::uint32_t pixel, int c) {
    return (pixel >> (8 * c)) & 0xFF;
}

} // namespace

TEST(DAVMediaLoader, PhotoshopLayersAreComposedWithTheirBlendModes) {
    const std::uint32_t base = 0xFF6496C8; // opaque (100, 150, 200)
    const std::uint32_t layer = 0xFF50A0F0;
    // The expected colour channel of a layer pixel over the base, t the transparency.
    struct Case {
        const char* key;
        // The rules repeat the integer arithmetic with its truncation, since the pixels are
        // compared exactly. Transparency runs up from 0, where the layer has its full weight of
        // 256.
        std::uint32_t (*channel)(std::uint32_t d, std::uint32_t s, std::uint32_t t);
    } cases[] = {
        {"norm",
         [](std::uint32_t d, std::uint32_t s, std::uint32_t t) {
             // For blue, 200 under 240, transparency 127 gives a = (255 * 129) >> 8 = 128, and the
             // sum is 100 + 120 = 220. At transparency 0 it is 0 + 240.
             const std::uint32_t a = (255 * (256 - t)) >> 8;
             return std::min(255u, ((d * (256 - a)) >> 8) + ((s * (256 - t)) >> 8));
         }},
        {"scrn", [](std::uint32_t d, std::uint32_t s,
                    std::uint32_t t) { return std::min(255u, d + ((s * (256 - t)) >> 8)); }},
        {"hLit",
         [](std::uint32_t d, std::uint32_t s, std::uint32_t t) {
             // The layer is subtracted and the result stops at 0: red gives 100 - 80 = 20, while
             // blue would be 200 - 240 and gives 0.
             const std::uint32_t scaled = (s * (256 - t)) >> 8;
             return d > scaled ? d - scaled : 0;
         }},
        {"mul ",
         [](std::uint32_t d, std::uint32_t s, std::uint32_t t) {
             // Transparency moves the layer towards white, and white leaves the base as it is:
             // (256 * d) >> 8 is d. With transparency 0, red is (81 * 100) >> 8 = 31.
             const std::uint32_t toWhite = 255 - (((255 - s) * (256 - t)) >> 8);
             return ((toWhite + 1) * d) >> 8;
         }},
        {"div ",
         [](std::uint32_t d, std::uint32_t s, std::uint32_t t) {
             // The quotient carries 6 fractional bits. Red at transparency 0 is 16384 / 175 = 93,
             // then (100 * 93) >> 6 = 145. A scaled value of 255 would divide by zero and takes
             // the largest factor instead.
             const std::uint32_t scaled = (s * (256 - t)) >> 8;
             return std::min(255u, (d * (scaled < 255 ? 16384 / (255 - scaled) : 16384)) >> 6);
         }},
    };
    kmwtest::TemporaryFolder folder;
    for (const Case& c : cases)
        for (std::uint32_t transparency : {0u, 127u}) {
            SCOPED_TRACE(std::string(c.key) + " " + std::to_string(transparency));
            // The first letter goes into the top byte. Going through an unsigned byte keeps a
            // negative char from spreading its sign into the other letters.
            const std::uint32_t key = std::uint32_t(std::uint8_t(c.key[0])) << 24 |
                                      std::uint32_t(std::uint8_t(c.key[1])) << 16 |
                                      std::uint32_t(std::uint8_t(c.key[2])) << 8 |
                                      std::uint8_t(c.key[3]);
            WriteBytes(folder.Path("blend.psd"), BlendDocument(layer, key, transparency));
            Loaded composed(folder.Path("blend.psd"), 0, 0, 0);
            ASSERT_EQ(composed.result, QOR_SUCCESS);
            ASSERT_EQ(composed.loader.GetImageCount(), 1u);
            ExpectPixels(composed.Image(), 4, 2, [&](int x, int y) {
                // The layer covers two pixels of row 1, columns 1 and 2. Everywhere else the base
                // has to show unchanged.
                if (y != 1 || x < 1 || x > 2)
                    return base;
                // Alpha stays 0 in the expected value; the default mask leaves it out of the
                // comparison.
                std::uint32_t out = 0;
                for (int ch = 0; ch < 3; ++ch)
                    out |= c.channel(Channel(base, ch), Channel(layer, ch), transparency)
                           << (8 * ch);
                return out;
            });
        }
}

TEST(DAVMediaLoader, PhotoshopFilesGiveOneImageEachLayerOrTheMergedOne) {
    const std::string path = kmwtest::TestDataPath("psd", "layers-rle.psd");
    // Each layer on a canvas of its own, at its place.
    Loaded layers(path, 0, 0, 30);
    ASSERT_EQ(layers.result, QOR_SUCCESS);
    ASSERT_EQ(layers.loader.GetImageCount(), 2u);
    EXPECT_EQ(layers.loader.GetFrameCount(), 2u);
    ExpectTopRowFirst(layers.loader);
    // Layer 0 covers columns 1 to 4 and rows 2 to 4 of the 8 x 6 canvas, and the rest is fully
    // transparent. Its alpha is 64 + 32 * i + 16 * j, so it runs from 64 to 192.
    ExpectPixels(
        layers.Image(0), 8, 6,
        [](int x, int y) -> std::uint32_t {
            if (x < 1 || x > 4 || y < 2 || y > 4)
                return 0;
            const int i = x - 1, j = y - 2, a = 64 + 32 * i + 16 * j;
            // This path scales with (a + 1) >> 8 and not with a division by 255, so the
            // Premultiplied helper would not match in every case. At alpha 64, a colour of 255
            // becomes (255 * 65) >> 8 = 64.
            auto premultiply = [a](int c) { return std::uint32_t(c * (a + 1)) >> 8; };
            return Argb(255 - ((255 * (256 - a)) >> 8), int(premultiply(255)),
                        int(premultiply(60 * i)), int(premultiply(80 * j)));
        },
        ~0u);
    // Layer 1 is opaque and covers columns 4 to 6 of rows 1 and 2. It overlaps layer 0 at (4, 2),
    // where each canvas still shows its own layer only.
    ExpectPixels(
        layers.Image(1), 8, 6,
        [](int x, int y) -> std::uint32_t {
            return x >= 4 && x <= 6 && y >= 1 && y <= 2 ? Argb(255, 10, 20 * (x - 4), 30 * (y - 1))
                                                        : 0;
        },
        ~0u);

    // 192-byte canvases: the budget takes those that fit whole; none is a failure, also
    // for the composed canvas and the merged image.
    Loaded budget(path, 0, 0, 30, 383);
    ASSERT_EQ(budget.result, QOR_SUCCESS);
    EXPECT_EQ(budget.loader.GetImageCount(), 1u);
    for (std::uint32_t limit : {30u, 0u, MediaMergedImageOnly})
        EXPECT_EQ(Loaded(path, 0, 0, limit, 191).result, QOR_FAILURE) << limit;

    // All layers composed: one image.
    Loaded composed(path, 0, 0, 0);
    ASSERT_EQ(composed.result, QOR_SUCCESS);
    EXPECT_EQ(composed.loader.GetImageCount(), 1u);
    // Pixel (5, 2) is covered by layer 1 alone: 20 * (5 - 4) and 30 * (2 - 1) give green 20 and
    // blue 30.
    EXPECT_EQ(GetImagePixel(composed.Image(), 5, 2), Argb(255, 10, 20, 30));

    // Only the merged image.
    Loaded merged(path, 0, 0, MediaMergedImageOnly);
    ASSERT_EQ(merged.result, QOR_SUCCESS);
    ASSERT_EQ(merged.loader.GetImageCount(), 1u);
    ExpectPixels(merged.Image(), 8, 6, [](int x, int y) { return Argb(0, 30 * x, 40 * y, 153); });
}

TEST(DAVMediaLoader, OpenFilesAreTriedWithEveryReaderFromTheirPosition) {
    for (const char* name : {"bits8.bmp", "alpha.png", "animated.gif"}) {
        SCOPED_TRACE(name);
        // Three stray bytes stand before the picture. A reader that counts offsets from the start
        // of the file, or that does not go back to the position after a failed attempt, would miss
        // the signature.
        Bytes bytes{'x', 'y', 'z'};
        const Bytes content = ReadBytes(Media(name));
        bytes.insert(bytes.end(), content.begin(), content.end());
        EMemoryFile file;
        ASSERT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), QOR_SUCCESS);
        file.Seek(3, QOR_SEEK_BEGIN);
        DAVMediaLoader fromFile;
        // There is no name and so no extension to go by; the content alone has to decide.
        ASSERT_EQ(fromFile.LoadFromFile(&file, 0, 0), QOR_SUCCESS);
        Loaded byPath(Media(name), 0, 0);
        ASSERT_EQ(fromFile.GetImageCount(), byPath.loader.GetImageCount());
        // The last image is compared because in the animation it depends on all the frames before
        // it.
        const DAVImageInfo* image = fromFile.GetImage(fromFile.GetImageCount() - 1);
        const DAVImageInfo* expected = byPath.loader.GetImage(byPath.loader.GetImageCount() - 1);
        EXPECT_EQ(image->Format, expected->Format);
        ExpectPixels(
            image, expected->Width, expected->Height,
            [&](int x, int y) { return Colour(expected, x, y); }, ~0u);
    }
    const std::string psd = kmwtest::TestDataPath("psd", "grey-layers.psd");
    Bytes bytes = ReadBytes(psd);
    EMemoryFile file;
    ASSERT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), QOR_SUCCESS);
    DAVMediaLoader loader;
    ASSERT_EQ(loader.LoadFromFile(&file, 0, 32), QOR_SUCCESS);
    // This call takes no limit, and the layered document gives a single image.
    EXPECT_EQ(loader.GetImageCount(), 1u);
    EXPECT_EQ(loader.GetImage(0)->BitsPerPixel, 32u);
    EXPECT_EQ(GetGdiplusUseCount(), 0);
}

TEST(DAVMediaLoader, ConvertImagesReplacesOnlyWhatDiffers) {
    Loaded loaded(Media("bits24.bmp"), 0, 0);
    ASSERT_EQ(loaded.result, QOR_SUCCESS);
    DAVMediaLoader& loader = loaded.loader;
    const DAVImageInfo* original = loader.GetImage(0);
    EXPECT_EQ(loader.ConvertImages(ImageKindRGB, 24), QOR_SUCCESS);
    // The image already has the format and depth asked for, so the same object must remain.
    EXPECT_EQ(loader.GetImage(0), original);
    EXPECT_EQ(loader.ConvertImages(ImageKindGrey, 8), QOR_SUCCESS);
    // Grey needs a new image, and the current image has to follow to it. From here on original
    // must not be used.
    EXPECT_EQ(loader.GetImageInfo(), loader.GetImage(0));
    EXPECT_EQ(loader.GetImage(0)->Format, ImageKindGrey);
    EXPECT_LT(loader.GetImage(0)->Pitch, 0);
    // The alpha-only word marks 32-bit RGB without touching a pixel.
    Loaded wide(Media("bits32.bmp"), 0, 0);
    const DAVImageInfo* before = wide.Image();
    EXPECT_EQ(wide.loader.ConvertImages(MediaFormatAlphaOnly, 0), QOR_SUCCESS);
    // The address is unchanged because only the format word of the image is altered.
    EXPECT_EQ(wide.Image(), before);
    EXPECT_EQ(wide.Image()->Format, ImageFormatRGBAlpha);
    ExpectPixels(wide.Image(), 5, 3, Bits32Pixel, ~0u);
}

// The parameter is the name of a media fixture.
class DamagedMedia : public testing::TestWithParam<const char*> {};

TEST_P(DamagedMedia, FailsWhenCutOrUnsignedAndStaysInsideItsBuffers) {
    kmwtest::TemporaryFolder folder;
    const std::string name = GetParam();
    const Bytes good = ReadBytes(Media(name));
    // Keeps the extension of the fixture, so that the damaged copy enters LoadFile the same way as
    // the good file.
    const std::string path = folder.Path("damaged" + name.substr(name.rfind('.')));
    // Writes the bytes over the same path, loads them and checks what holds for every outcome: a
    // failure leaves no images, and after a success each image has a width. The result is returned
    // for callers that expect a certain one.
    auto load = [&](const Bytes& bytes) {
        WriteBytes(path, bytes);
        Loaded loaded(path);
        if (loaded.result != QOR_SUCCESS) {
            EXPECT_EQ(loaded.loader.GetImageCount(), 0u);
        }
        for (std::uint32_t i = 0; loaded.result == QOR_SUCCESS && i < loaded.loader.GetImageCount();
             ++i)
            EXPECT_GT(loaded.Image(i)->Width, 0);
        return loaded.result;
    };
    // The undamaged file must load first, or the failures below would prove nothing about the
    // damage.
    ASSERT_EQ(load(good), QOR_SUCCESS);

    // Cut short inside the picture's data.
    const std::size_t lengths[] = {0, 12, good.size() / 3, good.size() / 2};
    for (std::size_t length : lengths)
        EXPECT_EQ(load(Bytes(good.begin(), good.begin() + std::ptrdiff_t(length))), QOR_FAILURE)
            << "cut at " << length;
    // The signature damaged.
    Bytes unsigned_ = good;
    // Changes one bit of the second byte. In a signature made of letters that is their case: BM
    // becomes Bm.
    unsigned_[1] ^= 0x20;
    EXPECT_EQ(load(unsigned_), QOR_FAILURE);

    // Bytes flipped all over: whatever the answer, nothing is touched outside the buffers
    // (AddressSanitizer watches) and what loads is whole.
    const std::size_t step = std::max<std::size_t>(1, good.size() / 80);
    for (std::size_t at = 0; at < good.size(); at += step) {
        Bytes bad = good;
        bad[at] ^= 0xA5;
        // The result is ignored on purpose, as a changed pixel byte can still give a valid
        // picture. The checks inside load apply all the same.
        load(bad);
    }
    EXPECT_EQ(GetGdiplusUseCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DamagedMedia,
                         testing::Values("bits8.bmp", "version5.bmp", "rle8.bmp", "alpha.png",
                                         "grey.png", "picture.jpg", "picture.tif", "animated.gif",
                                         "keyed.gif", "mjpeg.avi", "uncompressed.avi",
                                         "palette.avi"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // bits8.bmp becomes bits8_bmp.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '.' || c == '-')
                                     c = '_';
                             return name;
                         });

namespace {

using Writer = imagetest::ByteWriter;

// 54 bytes whose headers claim 16384 x 32000 pixels of 32 bits.
Bytes HeaderOnlyBitmap() {
    Writer w;
    // The claimed picture is 16384 * 32000 * 4 = 2097152000 bytes, just below 2^31. The size does
    // not overflow a signed 32-bit number, so an overflow check alone would not stop it.
    w.Text("BM").Le32(54).Le32(0).Le32(54);
    w.Le32(40).Le32(16384).Le32(32000).Le16(1).Le16(32).Le32(0).Le32(0);
    return w.Le32(0).Le32(0).Le32(0).Le32(0).out;
}

// A 20000 x 20000 document of thirty 1 x 1 layers and no merged image.
Bytes ManyLayersOnAHugeDocument() {
    // Kept apart because the format puts the records of all layers first and the channel data of
    // all layers after them.
    Writer records, data;
    records.Be16(30);
    for (int i = 0; i < 30; ++i) {
        // The rectangle is written as top, left, bottom, right, so layer i is the single pixel at
        // row i, followed by its channel count of 4.
        records.Be32(std::uint32_t(i)).Be32(0).Be32(std::uint32_t(i) + 1).Be32(1).Be16(4);
        for (int id : {-1, 0, 1, 2}) {
            // The length of 3 covers the two-byte compression word and the one sample written to
            // data. The id -1 becomes 0xFFFF in 16 bits.
            records.Be16(std::uint32_t(id)).Be32(3);
            data.Be16(0).Byte(0x80); // raw, one sample
        }
        // The last number is the length of what follows in the record: two empty blocks of 4 bytes
        // each, and a name of one length byte and three letters.
        records.Text("8BIMnorm").Byte(255).Byte(0).Byte(0).Byte(0).Be32(4 + 4 + 4);
        records.Be32(0).Be32(0).Byte(3).Text("dot");
    }
    records.Append(data.out);
    Writer file;
    file.Text("8BPS").Be16(1).Be32(0).Be16(0).Be16(3).Be32(20000).Be32(20000).Be16(8).Be16(3);
    // The outer section also holds the 4-byte length of the layer block inside it, hence the 4
    // added here. One canvas of this document would take 20000 * 20000 * 4 bytes, 1.6 GB.
    file.Be32(0).Be32(0).Be32(std::uint32_t(records.out.size()) + 4);
    return file.Be32(std::uint32_t(records.out.size())).Append(records.out).out;
}

// 200 frames of one pixel on a 2048 x 2048 screen.
Bytes OnePixelFramesOnALargeScreen() {
    Writer w;
    w.Text("GIF89a").Le16(2048).Le16(2048).Byte(0x80).Byte(0).Byte(0);
    w.Byte(0).Byte(0).Byte(0).Byte(255).Byte(255).Byte(255); // two colours
    // Composed at 32 bits, each frame fills the whole screen with 2048 * 2048 * 4 bytes, 16 MB, so
    // all 200 would need over 3 GB.
    for (int i = 0; i < 200; ++i) {
        w.Byte(0x21).Byte(0xF9).Byte(4).Byte(0).Le16(10).Byte(0).Byte(0);
        // Each frame sits one pixel further right, and 200 positions stay inside the screen's
        // width of 2048.
        w.Byte(0x2C).Le16(std::uint32_t(i)).Le16(0).Le16(1).Le16(1).Byte(0);
        // Codes of 3 bits: clear, index 0, end.
        w.Byte(2).Byte(2).Byte(0x44).Byte(0x01).Byte(0);
    }
    return w.Byte(0x3B).out;
}

// One 1 x 1 frame on a 16384 x 16384 screen: 35 bytes.
Bytes OnePixelOnAHugeScreen() {
    Writer w;
    w.Text("GIF89a").Le16(16384).Le16(16384).Byte(0x80).Byte(0).Byte(0);
    w.Byte(0).Byte(0).Byte(0).Byte(255).Byte(255).Byte(255);
    w.Byte(0x2C).Le16(0).Le16(0).Le16(1).Le16(1).Byte(0);
    w.Byte(2).Byte(2).Byte(0x44).Byte(0x01).Byte(0);
    return w.Byte(0x3B).out;
}

// A 16384 x 16384 run-length bitmap (8 or 4 bits) that is only its end-of-picture mark.
template <std::uint32_t kBits> Bytes RunLengthsOfAHugePicture() {
    Writer w;
    // The pixel data starts behind the 14-byte file header, the 40-byte info header and two
    // palette entries of 4 bytes, at byte 62.
    const std::uint32_t offset = 14 + 40 + 8;
    w.Text("BM").Le32(offset + 2).Le32(0).Le32(offset);
    // Compression 1 means run lengths at 8 bits and 2 those at 4 bits, so it has to go with kBits.
    // The size after it counts the two bytes of data.
    w.Le32(40).Le32(16384).Le32(16384).Le16(1).Le16(kBits).Le32(kBits == 8 ? 1 : 2).Le32(2);
    w.Le32(0).Le32(0).Le32(2).Le32(0);
    w.Le32(0).Le32(0xFFFFFF);
    return w.Byte(0).Byte(1).out;
}

// Thirty 4096 x 4096 frames of 8-bit run lengths, each only an end-of-picture mark.
Bytes LargeFramesFromAFewBytes() {
    constexpr std::uint32_t kFrames = 30, kSide = 4096;
    // A chunk is an id, a length and the body. An odd body gets a padding byte that the length
    // does not count, which keeps the next chunk at an even offset.
    auto chunk = [](Writer& w, const char* id, const Bytes& body) {
        w.Text(id).Le32(std::uint32_t(body.size())).Append(body);
        if (body.size() % 2)
            w.Byte(0);
    };
    // A list is itself a chunk whose body starts with the four letters of its kind, so the length
    // includes them.
    auto list = [&](Writer& w, const char* kind, const Bytes& body) {
        Writer inner;
        inner.Text(kind).Append(body);
        chunk(w, "LIST", inner.out);
    };
    Writer avih, strh, strf, streams, headers, movi, index;
    avih.Le32(100000).Le32(0).Le32(0).Le32(0x10).Le32(kFrames).Le32(0).Le32(1).Le32(0);
    avih.Le32(kSide).Le32(kSide).Le32(0).Le32(0).Le32(0).Le32(0);
    strh.Text("vidsmrle").Le32(0).Le32(0).Le32(0).Le32(1).Le32(10).Le32(0).Le32(kFrames);
    strh.Le32(0).Le32(0xFFFFFFFF).Le32(0).Le16(0).Le16(0).Le16(kSide).Le16(kSide);
    strf.Le32(40).Le32(kSide).Le32(kSide).Le16(1).Le16(8).Le32(1).Le32(0).Le32(0).Le32(0);
    strf.Le32(256).Le32(0);
    for (std::uint32_t i = 0; i < 256; ++i)
        strf.Le32(i * 0x010101u);
    // The file is built from the inside out, because each chunk states its length before its body:
    // strh and strf go into strl, that into hdrl, and hdrl, movi and idx1 into RIFF.
    chunk(streams, "strh", strh.out);
    chunk(streams, "strf", strf.out);
    chunk(headers, "avih", avih.out);
    list(headers, "strl", streams.out);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        // Offsets in the index count from the word movi. The first chunk follows its 4 bytes, and
        // each chunk takes 8 bytes of header and 2 of data, so frame 2 is at 4 + 20 = 24.
        index.Text("00dc").Le32(0x10).Le32(4 + 10 * i).Le32(2);
        chunk(movi, "00dc", {0, 1});
    }
    Writer body;
    body.Text("AVI ");
    list(body, "hdrl", headers.out);
    list(body, "movi", movi.out);
    chunk(body, "idx1", index.out);
    Writer file;
    chunk(file, "RIFF", body.out);
    return file.out;
}

// A three-kilobyte AVI whose text list claims 2 GB and a tag in it 1.6 GB.
Bytes TextTagClaimingGigabytes() {
    Bytes file = ReadBytes(Media("palette.avi"));
    // Overwrites a little-endian length in place. The offsets fit only this fixture, so a new
    // palette.avi needs new ones; at() throws if the file is too short for them.
    auto size = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file.at(at + i) = std::uint8_t(value >> 8 * i);
    };
    size(1872, 0x7FFFFFF0); // LIST INFO
    size(1884, 0x60000000); // ISFT
    return file;
}

struct HostileFile {
    const char* name;
    // A function and not the bytes themselves, so that a file is built only when its own test
    // runs.
    Bytes (*make)();
    std::uint32_t budget;       // what the load may take
    std::uint32_t images;       // what it keeps: 0 for a refusal
    // Larger than the budget where frames are kept, as decoding needs room of its own beside them.
    std::uint64_t residentMost; // what the load may hold resident at its peak
};

const HostileFile kHostileFiles[] = {
    {"header.bmp", HeaderOnlyBitmap, 64u << 20, 0, 64u << 20},
    {"layers.psd", ManyLayersOnAHugeDocument, 64u << 20, 0, 64u << 20},
    // 16 MB frames at 32 bits: four fit.
    {"frames.gif", OnePixelFramesOnALargeScreen, 64u << 20, 4, 256u << 20},
    // 64 MB frames at 32 bits: four fit.
    {"frames.avi", LargeFramesFromAFewBytes, 256u << 20, 4, 640u << 20},
    // Pictures of 1 GB at 32 bits within the viewer's budget: refused from their headers.
    {"screen.gif", OnePixelOnAHugeScreen, 256u << 20, 0, 64u << 20},
    {"rle8.bmp", RunLengthsOfAHugePicture<8>, 256u << 20, 0, 64u << 20},
    {"rle4.bmp", RunLengthsOfAHugePicture<4>, 256u << 20, 0, 64u << 20},
    {"text_tag.avi", TextTagClaimingGigabytes, 256u << 20, 0, 64u << 20},
};

class HostileMedia : public testing::TestWithParam<HostileFile> {};

} // namespace

// Files of a few kilobytes that promise gigabytes: the loader refuses them or keeps what
// fits its budget, and the process's peak memory stays near that.
TEST_P(HostileMedia, IsRefusedOrCutAtTheBudget) {
    const HostileFile& c = GetParam();
    kmwtest::TemporaryFolder folder;
    const Bytes bytes = c.make();
    // Shows that the memory measured below cannot come from the size of the file itself.
    EXPECT_LT(bytes.size(), 8000u);
    WriteBytes(folder.Path(c.name), bytes);
    // Taken after the file has been built and written, so the difference below counts only what
    // the load adds to the process's peak.
    const std::uint64_t before = kmwtest::PeakResidentBytes();
    {
        Loaded loaded(folder.Path(c.name), 0, 32, 30, c.budget);
        // An expected count of 0 stands for a refusal; a load cut at the budget still succeeds
        // with the frames that fit.
        EXPECT_EQ(loaded.result, c.images ? QOR_SUCCESS : QOR_FAILURE);
        EXPECT_EQ(loaded.loader.GetImageCount(), c.images);
    }
    EXPECT_LT(kmwtest::PeakResidentBytes() - before, kmwtest::SanitizerMemoryBound(c.residentMost));
}

INSTANTIATE_TEST_SUITE_P(SmallFiles, HostileMedia, testing::ValuesIn(kHostileFiles),
                         [](const testing::TestParamInfo<HostileFile>& info) {
                             std::string name = info.param.name;
                             // The dot is not allowed in a test name.
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(DAVMediaLoader, MissingFilesFailWithoutReaders) {
    // One name for each way into LoadFile: bitmap, Photoshop, video, and whatever is left to GDI+.
    for (const char* name : {"none.bmp", "none.psd", "none.avi", "none.png"}) {
        Loaded loaded(Media(name));
        EXPECT_EQ(loaded.result, QOR_FAILURE) << name;
    }
    DAVMediaLoader loader;
    // A null path and a null file are answered with a failure and not a crash.
    EXPECT_EQ(loader.LoadFile(nullptr, 0, 32, 30, 0), QOR_FAILURE);
    EXPECT_EQ(loader.LoadFromFile(nullptr, 0, 0), QOR_FAILURE);
    EXPECT_STREQ(loader.GetClassName(), "DAVMediaLoader");
    EXPECT_TRUE(loader.IsKindOf("DAVAnimation"));
}
