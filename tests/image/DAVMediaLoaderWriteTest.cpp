/*
 * Pictures are saved through the loader's own writers (BMP, PSD, AVI) and through GDI+ encoders,
 * and the bytes are then judged by a second reader: ImageMagick, FFmpeg, PSD::File or the loader
 * itself. The main test crosses kFixtures with kWriters; WriteFixture loads a fixture, saves it to
 * memory, copies the bytes to a temporary file and passes that on to ExpectOthersRead and to a
 * fresh Loaded. Other tests build small images with MakeOnly or MakeAnimation and check header
 * fields, refusals and cut writes. Where command-line tools are needed, HaveTool is asked first
 * and the test skips if one is absent.
 */
#include "image/DAVImageFormat.h"
#include "image/DAVMediaLoader.h"
#include "image/GdiplusStartup.h"
#include "image/PSDFile.h"
#include "host/gdiplus.h"
#include "runtime/EMemoryFile.h"
#include "runtime/QORHeap.h"
#include "runtime/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Media(const std::string& name) {
    return kmwtest::TestDataPath("media", name);
}

// The shell's `command -v` exits with 0 when it finds the name, which std::system hands back as 0.
// The name goes into the command line unquoted, so pass a plain word.
bool HaveTool(const char* name) {
    return std::system(("command -v " + std::string(name) + " > /dev/null 2>&1").c_str()) == 0;
}

// Copies from the start of the buffer whatever the file position is, so no Seek is needed after a
// save, and the copy outlives the file.
Bytes Content(EMemoryFile& file) {
    const auto* bytes = static_cast<const std::uint8_t*>(file.GetBuffer());
    return Bytes(bytes, bytes + file.GetLength());
}

// Binary mode keeps 0x0A bytes from being translated. The stream closes when the function returns,
// so a tool started afterwards finds the complete file.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The order of the members matters: they are initialised as declared, and the initialiser of
// result already calls LoadFile on loader.
struct Loaded {
    DAVMediaLoader loader;
    QORRESULT result;
    explicit Loaded(const std::string& path, std::uint32_t bits = 0)
        : result(loader.LoadFile(path.c_str(), 0, bits, 30, 0)) {}
};

// The fixtures of the reading tests, at their own depth unless bits says otherwise.
struct Fixture {
    const char* name;
    const char* file;
    // Passed to LoadFile as the wanted depth; 0 keeps the depth of the file.
    std::uint32_t bits;
    bool alpha; // premultiplied in memory, so only straight-alpha writers give it back
};
// bits24.bmp is listed twice, once at its own depth and once widened to 32 bits, so both depths
// are compared with the same original.
const Fixture kFixtures[] = {
    {"1 bit", "bits1.bmp", 0, false},
    {"4 bits", "bits4.bmp", 0, false},
    {"8 bits", "bits8.bmp", 0, false},
    {"grey", "grey-ramp.bmp", 0, false},
    {"24 bits", "bits24.bmp", 0, false},
    {"32 bits", "bits24.bmp", 32, false},
    {"32 bits with alpha", "alpha.png", 32, true},
};

// A row sets either mime or save and leaves the other null. Save() decides by mime, and a
// comparison of save with SavePSDFile is simply false for the GDI+ rows.
struct Writer {
    const char* name;
    const char* extension;
    const char16_t* mime; // null: the loader's own writer
    QORRESULT (DAVMediaLoader::*save)(QORFileObject*);
    bool exact;      // no pixel changes
    bool keepsDepth; // palette pictures of fewer than 8 bits stay at their depth
    bool keepsAlpha; // straight alpha stored
};
// The flags steer what ExpectOthersRead demands. PNG, for instance, is exact without keeping the
// depth: a 4-bit fixture must come back with identical pixels but is reported at depth 8, while
// TIFF must report 4.
const Writer kWriters[] = {
    {"BMP", "bmp", nullptr, &DAVMediaLoader::SaveBitmapFile, true, true, false},
    {"PSD", "psd", nullptr, &DAVMediaLoader::SavePSDFile, true, false, false},
    {"GDI+ BMP", "bmp", u"image/bmp", nullptr, true, true, true},
    {"PNG", "png", u"image/png", nullptr, true, false, true},
    {"TIFF", "tif", u"image/tiff", nullptr, true, true, true},
    {"GIF", "gif", u"image/gif", nullptr, true, false, false},
    {"JPEG", "jpg", u"image/jpeg", nullptr, false, false, false},
};
// Peak signal-to-noise floors: JPEG at quality 75 on the tiny hard-edged fixtures, and a
// premultiplied picture written with straight alpha (rounding only).
constexpr double kJpegFloor = 18.0;
// In 8-bit levels, a floor of 50 dB allows a root mean square error of 255 / 10^2.5, about 0.8,
// and 18 dB one of 255 / 10^0.9, about 32.
constexpr double kAlphaFloor = 50.0;

// The parentheses around loader.*writer.save are required, because the call operator binds tighter
// than the member pointer operator.
QORRESULT Save(DAVMediaLoader& loader, const Writer& writer, QORFileObject* file) {
    return writer.mime ? loader.SaveWithGdiplus(file, writer.mime) : (loader.*writer.save)(file);
}

// `compare` prints the metric on its error stream, hence the redirection, and `null:` discards the
// difference picture it would otherwise write.
double Metric(const std::string& metric, const std::string& a, const std::string& b) {
    const std::string text =
        kmwtest::CommandOutput("compare -metric " + metric + " '" + a + "' '" + b + "' null: 2>&1");
    // Identical pictures have no error to divide by, so their PSNR is printed as inf. It becomes
    // 1e9, which clears both floors.
    return text.rfind("inf", 0) == 0 ? 1e9 : std::atof(text.c_str());
}

// The [0] selects the first image of the file, for a PSD the merged one, so that the answer is a
// single line such as "16 16 8 " followed by the type.
std::string Identify(const std::string& path) {
    return kmwtest::CommandOutput("identify -format '%w %h %z %[type]' '" + path + "[0]' 2>&1");
}

// What ImageMagick reports and finds: size, depth, type and pixels.
void ExpectOthersRead(const Fixture& fixture, const Writer& writer, const DAVImageInfo* image,
                      const std::string& path) {
    const std::uint32_t bits = image->BitsPerPixel;
    // Depth here is per channel, so 24 and 32 bits count as 8. A 1-bit picture gives 1 with a
    // writer that keeps the depth and 8 with one that does not.
    const std::uint32_t depth = writer.keepsDepth && bits < 8 ? bits : 8;
    const std::string identified = Identify(path);
    // rfind with position 0 can match at the very start only, so 0 means "begins with". The space
    // after the depth matters: without it an expected 1 would also accept 16.
    EXPECT_EQ(identified.rfind(std::to_string(image->Width) + " " + std::to_string(image->Height) +
                                   " " + std::to_string(depth) + " ",
                               0),
              0u)
        << identified;
    // The type is derived from the pixels, so two-colour pictures count as bilevel even when
    // stored at 8 bits. A lossy writer is exempt because it may add levels in between.
    if (bits == 1 && writer.exact) {
        EXPECT_NE(identified.find("Bilevel"), std::string::npos) << identified;
    }
    if (image->Format == ImageKindGrey) {
        EXPECT_NE(identified.find("Grayscale"), std::string::npos) << identified;
    }
    const std::string original = Media(fixture.file);
    // A writer that drops alpha stores the premultiplied colours as they are. They differ from the
    // original by design, so for those writers no pixels are compared.
    if (fixture.alpha) {
        if (writer.keepsAlpha) {
            EXPECT_NE(identified.find("Alpha"), std::string::npos) << identified;
            EXPECT_GE(Metric("PSNR", original, path), kAlphaFloor);
        }
    } else if (writer.exact) {
        // AE counts the pixels that differ; 0 asks for an exact match.
        EXPECT_EQ(Metric("AE", original, path), 0.0);
    } else {
        EXPECT_GE(Metric("PSNR", original, path), kJpegFloor);
    }
}

void WriteFixture(const Fixture& fixture, const Writer& writer,
                  const kmwtest::TemporaryFolder& folder) {
    // The image record used below belongs to this loader, so it has to stay alive to the end of
    // the function.
    Loaded loaded(Media(fixture.file), fixture.bits);
    ASSERT_EQ(loaded.result, QOR_SUCCESS);
    const DAVImageInfo* image = loaded.loader.GetImageInfo();
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    // Photoshop output needs at least 8 bits per pixel. The 1-bit and 4-bit fixtures must be
    // refused, and there is then no file to look at.
    if (writer.save == &DAVMediaLoader::SavePSDFile && image->BitsPerPixel < 8) {
        EXPECT_EQ(Save(loaded.loader, writer, &file), QOR_FAILURE);
        return;
    }
    ASSERT_EQ(Save(loaded.loader, writer, &file), QOR_SUCCESS);
    // The name is part of the path because "BMP" and "GDI+ BMP" share an extension. The next
    // fixture saved by the same writer overwrites the file.
    const std::string path = folder.Path(std::string(writer.name) + "." + writer.extension);
    WriteBytes(path, Content(file));
    // ImageMagick 6 refuses one-channel indexed Photoshop documents, its own included.
    if (!(writer.save == &DAVMediaLoader::SavePSDFile && (image->Format & ImageFlagIndexed)))
        ExpectOthersRead(fixture, writer, image, path);

    // Loading at 32 bits gives one target depth for all the formats. The size is compared here;
    // the pixels were compared by ExpectOthersRead.
    Loaded back(path, 32);
    ASSERT_EQ(back.result, QOR_SUCCESS);
    EXPECT_EQ(back.loader.GetImageInfo()->Width, image->Width);
    EXPECT_EQ(back.loader.GetImageInfo()->Height, image->Height);
}

// Every writer on fixtures of every depth: ImageMagick reads what it wrote and finds the
// same pixels, and so does our loader.
TEST(DAVMediaLoaderWrite, EveryWriterSavesEveryFixtureForOtherReaders) {
    if (!HaveTool("identify") || !HaveTool("compare"))
        GTEST_SKIP() << "ImageMagick is not installed";
    kmwtest::TemporaryFolder folder;
    for (const Fixture& fixture : kFixtures)
        for (const Writer& writer : kWriters) {
            // A fatal assertion leaves WriteFixture but not this loop, so the remaining pairs
            // still run; the trace tells which pair a failure belongs to.
            SCOPED_TRACE(::testing::Message() << fixture.name << " as " << writer.name);
            WriteFixture(fixture, writer, folder);
        }
}

std::uint32_t U32At(const std::uint8_t* p) {
    // Little-endian: the bytes 36 04 00 00 give 0x436 = 1078. The last byte is widened to unsigned
    // before the shift, since a value of 0x80 or more would not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// A loader holding one new image of that format, size and depth, every byte the value.
DAVImageInfo* MakeOnly(DAVMediaLoader& loader, std::uint32_t format, std::int32_t width,
                       std::int32_t height, std::uint32_t bits, std::uint8_t value = 0x5A) {
    // The result may be null and is passed on, so callers assert on it before they use the loader.
    DAVImageInfo* image = loader.CreateImage(format, width, height, bits, 0);
    if (image)
        std::memset(image->Pixels, value, std::size_t(std::abs(image->ImageSize)));
    return image;
}

TEST(DAVMediaLoaderWrite, WritersWithoutAnImageFail) {
    DAVMediaLoader loader;
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    // A non-null marker that is never dereferenced: it shows that a failing CreatePackedDIB resets
    // the pointer to null and does not merely leave it alone.
    std::uint8_t* bits = reinterpret_cast<std::uint8_t*>(1);
    EXPECT_EQ(loader.CreatePackedDIB(&bits), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(loader.SaveBitmapFile(&file), QOR_FAILURE);
    EXPECT_EQ(loader.SavePSDFile(&file), QOR_FAILURE);
    EXPECT_EQ(loader.SaveWithGdiplus(&file, u"image/png"), QOR_FAILURE);
    kmwtest::TemporaryFolder folder;
    EXPECT_EQ(loader.SaveAVIFile(folder.Path("none.avi").c_str()), QOR_FAILURE);
    // Not even a header may be written before the missing image is noticed.
    EXPECT_EQ(file.GetLength(), 0u);
}

TEST(DAVMediaLoaderWrite, BitmapHeaderCarriesTheResolutionAndThePalette) {
    Loaded grey(Media("grey-ramp.bmp"));
    ASSERT_EQ(grey.result, QOR_SUCCESS);
    ASSERT_EQ(grey.loader.GetImageInfo()->Format, ImageKindGrey);
    // The unit is a hundredth of a dot per inch. 72 dots per inch are 72 / 0.0254 = 2834.6 per
    // metre, and the header holds the truncated 2834.
    grey.loader.SetResolution(7200);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(grey.loader.SaveBitmapFile(&file), QOR_SUCCESS);
    const Bytes bmp = Content(file);
    // 14 bytes of file header, 40 of information header and 256 palette entries of 4 bytes. Fatal,
    // because the checks below index up to the end of the palette.
    ASSERT_GE(bmp.size(), 54u + 1024u);
    // Offset 2 holds the size of the whole file and offset 10 the place where the pixels begin,
    // right behind the palette.
    EXPECT_EQ(U32At(&bmp[2]), bmp.size());
    EXPECT_EQ(U32At(&bmp[10]), 54u + 1024u);
    // Offsets are counted from the information header, which starts at byte 14: 24 and 28 are the
    // horizontal and vertical resolution, 32 the number of colours.
    EXPECT_EQ(U32At(&bmp[14 + 24]), 2834u) << "72 dots per inch";
    EXPECT_EQ(U32At(&bmp[14 + 28]), 2834u);
    EXPECT_EQ(U32At(&bmp[14 + 32]), 256u) << "colours used";
    // Entry 18, for example, must be 0x121212. The mask leaves the fourth byte of the entry out of
    // the comparison.
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(U32At(&bmp[54 + 4 * i]) & 0xFFFFFF, i * 0x010101u);
}

TEST(DAVMediaLoaderWrite, PackedDIBOfGreyHasAGreyTableAndBottomUpRows) {
    Loaded grey(Media("grey-ramp.bmp"));
    ASSERT_EQ(grey.result, QOR_SUCCESS);
    const DAVImageInfo* image = grey.loader.GetImageInfo();
    std::uint8_t* bits = nullptr;
    BITMAPINFOHEADER* dib = grey.loader.CreatePackedDIB(&bits);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biSize, 40u);
    EXPECT_EQ(dib->biWidth, 16);
    EXPECT_EQ(dib->biHeight, 16);
    EXPECT_EQ(dib->biBitCount, 8);
    // A row of 16 one-byte pixels is already a multiple of 4, so there is no padding to count.
    EXPECT_EQ(dib->biSizeImage, 16u * 16u);
    // In a packed DIB the colour table follows the header directly and the pixels follow the
    // table, all in one block.
    const auto* table = reinterpret_cast<const std::uint8_t*>(dib + 1);
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(U32At(table + 4 * i), i * 0x010101u);
    EXPECT_EQ(bits, table + 1024);
    // The first row of bits is the picture's bottom row.
    EXPECT_EQ(std::memcmp(bits, ImageRow(image, image->Height - 1), 16), 0);
    EXPECT_EQ(std::memcmp(bits + 15 * 16, ImageRow(image, 0), 16), 0);
    // The caller releases the block. `bits` points into it and is not freed separately.
    qorHeapFree(nullptr, dib, 0);
}

// 70000 rows of 280000 bytes are 19.6 billion bytes, more than the 32-bit size fields of a bitmap
// can hold.
TEST(DAVMediaLoaderWrite, PicturesTooLargeForTheFieldsAreRefused) {
    // A record without pixels: the size check comes before any row is read.
    DAVImageInfo huge{DAVImageViewInfoSize,
                      ImageKindRGB,
                      0,
                      nullptr,
                      nullptr,
                      0,
                      70000,
                      70000,
                      32,
                      70000 * 4,
                      0,
                      0};
    DAVMediaLoader loader;
    loader.AttachImage(&huge);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_EQ(loader.CreatePackedDIB(nullptr), nullptr);
    EXPECT_EQ(loader.SaveBitmapFile(&file), QOR_FAILURE);
    EXPECT_EQ(file.GetLength(), 0u);
    // The record is a local variable of this test, so it is taken out of the loader again before
    // the loader's destructor runs.
    loader.AttachImage(nullptr);
}

TEST(DAVMediaLoaderWrite, ShortWritesFail) {
    DAVMediaLoader loader;
    // 96-byte rows: the second limit lets the headers through and cuts the first row.
    ASSERT_NE(MakeOnly(loader, ImageKindRGB, 32, 8, 24), nullptr);
    // The limit applies to a single write. 10 is less than the 14-byte file header; 60 lets
    // headers of 14 and 40 bytes pass, or both at once, but not a row of 96.
    for (unsigned limit : {10u, 60u}) {
        kmwtest::ProbeFile file;
        file.writeLimit = limit;
        EXPECT_EQ(loader.SaveBitmapFile(&file), QOR_FAILURE) << limit;
        EXPECT_EQ(loader.SaveWithGdiplus(&file, u"image/png"), QOR_FAILURE) << limit;
    }
}

TEST(DAVMediaLoaderWrite, PhotoshopLayersOnlyForAlphaOrSeveralImages) {
    struct Case {
        const char* name;
        std::uint32_t format, images, layers;
    } cases[] = {
        {"one opaque image", ImageKindRGB, 1, 0},
        {"one image with alpha", ImageFormatRGBAlpha, 1, 1},
        {"three opaque images", ImageKindRGB, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAVMediaLoader loader;
        ASSERT_NE(MakeOnly(loader, c.format, 4, 3, 32), nullptr);
        // MakeOnly has already put the first image in, so the count starts at 1.
        for (std::uint32_t i = 1; i < c.images; ++i)
            ASSERT_EQ(loader.AddImage(CreateImageBuffer(c.format, 4, 3, 32, 0)), QOR_SUCCESS);
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        ASSERT_EQ(loader.SavePSDFile(&file), QOR_SUCCESS);
        // Back to the first byte, so that Open meets the file header.
        file.Seek(0, 0);
        PSD::File psd;
        ASSERT_EQ(psd.Open(&file), QOR_SUCCESS);
        // One opaque image is fully described by the merged picture and gets no layer. Alpha makes
        // a layer necessary, and so does a second image.
        EXPECT_EQ(psd.GetLayerCount(), c.layers);
    }
}

TEST(DAVMediaLoaderWrite, UnknownMimeTypeLeavesTheFileAlone) {
    DAVMediaLoader loader;
    // With an image present, the failure below can come from the MIME type alone.
    ASSERT_NE(MakeOnly(loader, ImageKindRGB, 4, 4, 24), nullptr);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_EQ(loader.SaveWithGdiplus(&file, u"image/x-unknown"), QOR_FAILURE);
    EXPECT_EQ(file.GetLength(), 0u);
    GUID clsid{};
    EXPECT_EQ(FindGdiplusEncoder(u"IMAGE/PNG", &clsid), QOR_SUCCESS) << "compared without case";
    // A prefix must not be enough: "image/pn" is the start of a known type and still finds
    // nothing.
    EXPECT_EQ(FindGdiplusEncoder(u"image/pn", &clsid), QOR_FAILURE);
}

TEST(DAVMediaLoaderWrite, GdiplusBitmapFormatFollowsKindAndDepth) {
    // PixelFormatUndefined marks the rows that must be refused: a kind of 3, and RGB at 2 bits.
    // The alpha format maps to the premultiplied PARGB, the depth kind to plain ARGB.
    struct Case {
        std::uint32_t format, bits;
        PixelFormat expected;
    } cases[] = {
        {ImageFlagIndexed | ImageKindRGB, 1, PixelFormat1bppIndexed},
        {ImageFlagIndexed | ImageKindRGB, 4, PixelFormat4bppIndexed},
        {ImageKindGrey, 8, PixelFormat8bppIndexed},
        {ImageKindRGB, 16, PixelFormat16bppRGB555},
        {ImageKindRGB, 24, PixelFormat24bppRGB},
        {ImageKindRGB, 32, PixelFormat32bppRGB},
        {ImageFormatRGBAlpha, 32, PixelFormat32bppPARGB},
        {ImageKindDepth, 32, PixelFormat32bppARGB},
        {ImageKindYCbCr, 24, PixelFormat24bppRGB},
        {3, 24, PixelFormatUndefined},
        {ImageKindRGB, 2, PixelFormatUndefined},
    };
    // The test calls GDI+ functions itself, so it keeps GDI+ started around the whole loop.
    StartGdiplus();
    for (const Case& c : cases) {
        // std::hex stays in force on the stream, so std::dec has to follow or 24 bits would be
        // printed as 18.
        SCOPED_TRACE(::testing::Message() << std::hex << c.format << " at " << std::dec << c.bits);
        DAVMediaLoader loader;
        ASSERT_NE(MakeOnly(loader, c.format, 5, 3, c.bits), nullptr);
        GpBitmap* bitmap = nullptr;
        const QORRESULT result = loader.CreateGdiplusBitmap(&bitmap);
        if (c.expected == PixelFormatUndefined) {
            EXPECT_EQ(result, QOR_FAILURE);
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_EQ(result, QOR_SUCCESS);
        PixelFormat format = 0;
        EXPECT_EQ(GdipGetImagePixelFormat(bitmap, &format), Ok);
        EXPECT_EQ(format, c.expected);
        // A bitmap that was created belongs to the caller; the refused cases have none to dispose
        // of.
        GdipDisposeImage(bitmap);
    }
    ShutdownGdiplus();
}

// A picture with partial alpha, loaded (premultiplied) and saved again, comes back with
// the same colours however often that is repeated.
TEST(DAVMediaLoaderWrite, PartialAlphaSurvivesLoadAndSaveCycles) {
    kmwtest::TemporaryFolder folder;
    std::string path = Media("alpha.png");
    Bytes first;
    // Generation 0 reads the fixture and the later ones read the file saved before them.
    // Premultiplying may round a colour once and must then be stable: rounding to nearest, 50 at
    // alpha 100 becomes 20, comes back as 51, and 51 becomes 20 again.
    for (int generation = 0; generation < 3; ++generation) {
        Loaded loaded(path, 32);
        ASSERT_EQ(loaded.result, QOR_SUCCESS);
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        ASSERT_EQ(loaded.loader.SaveWithGdiplus(&file, u"image/png"), QOR_SUCCESS);
        const Bytes saved = Content(file);
        // The reference is the first saved file, not the fixture, which may be encoded
        // differently. Equal pixels then have to give equal bytes.
        if (generation == 0)
            first = saved;
        else
            EXPECT_EQ(saved, first) << "generation " << generation;
        path = folder.Path("generation" + std::to_string(generation) + ".png");
        WriteBytes(path, saved);
    }
}

// Frames of distinct pixels: frame f's byte i is (f * 31 + i * 7) mod 256.
void MakeAnimation(DAVMediaLoader& loader, std::uint32_t frames, std::uint32_t format,
                   std::uint32_t bits, std::uint32_t totalTime) {
    constexpr std::int32_t kWidth = 6, kHeight = 4;
    for (std::uint32_t f = 0; f < frames; ++f) {
        // CreateImage makes the first image inside the loader; the later ones are made separately
        // and need AddImage for the picture and AddFrame for its place in the sequence.
        DAVImageInfo* image = f == 0 ? loader.CreateImage(format, kWidth, kHeight, bits, 0)
                                     : CreateImageBuffer(format, kWidth, kHeight, bits, 0);
        ASSERT_NE(image, nullptr);
        // At 24 bits a row has 18 pixel bytes, so the first byte of row 1 in frame 1 is 31 + 18 *
        // 7 = 157. Padding at the end of a row is not set.
        for (std::int32_t y = 0; y < kHeight; ++y)
            for (std::int32_t i = 0; i < kWidth * std::int32_t(bits / 8); ++i)
                ImageRow(image, y)[i] = std::uint8_t(f * 31 + (y * kWidth * bits / 8 + i) * 7);
        if (f > 0) {
            ASSERT_EQ(loader.AddImage(image), QOR_SUCCESS);
            ASSERT_EQ(loader.AddFrame(f), QOR_SUCCESS);
        }
    }
    loader.SetTotalTime(totalTime);
    ASSERT_EQ(loader.SetCurrentFrame(0), QOR_SUCCESS);
}

// The pixels of every frame, top row first, as blue, green, red, alpha.
Bytes FramePixels(const DAVMediaLoader& loader) {
    Bytes out;
    for (std::uint32_t f = 0; f < loader.GetFrameCount(); ++f) {
        // A frame refers to its picture by index, so the lookup goes from frame to index to image.
        const DAVImageInfo* image = loader.GetImage(loader.GetFrameImageIndex(f));
        for (std::int32_t y = 0; y < image->Height; ++y)
            for (std::int32_t x = 0; x < image->Width; ++x) {
                const std::uint8_t* p = ImageRow(image, y) + x * image->BitsPerPixel / 8;
                // An 8-bit pixel is looked up in the palette; 24 and 32 bits are read directly.
                // Depths below a byte are not handled.
                const std::uint32_t c =
                    image->BitsPerPixel == 8 ? image->Palette[*p] : p[0] | p[1] << 8 | p[2] << 16;
                // Without a fourth byte alpha is 0xFF, which is also what FFmpeg fills in when it
                // converts such frames to bgra.
                const std::uint8_t alpha = image->BitsPerPixel == 32 ? p[3] : 0xFF;
                out.insert(out.end(),
                           {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), alpha});
            }
    }
    return out;
}

// The MD5 column of ffmpeg's frame digests, the frames made blue, green, red, alpha.
std::vector<std::string> FrameDigests(const std::string& input) {
    // `input` is a piece of command line, options and -i included, so that one helper serves both
    // AVI and headerless raw files.
    std::istringstream lines(
        kmwtest::CommandOutput("ffmpeg -v error " + input + " -f framemd5 -pix_fmt bgra - 2>&1"));
    std::vector<std::string> digests;
    // Lines that begin with # are the header. In the others the digest is the last column, after
    // the last space. Error output lands in the list too and makes a comparison fail.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            digests.push_back(line.substr(line.rfind(' ') + 1));
    return digests;
}

struct AviCase {
    const char* name;
    std::uint32_t frames, format, bits, totalTime;
    const char* rate;
};

TEST(DAVMediaLoaderWrite, AviVideoHoldsEveryFrameAtItsRate) {
    if (!HaveTool("ffprobe") || !HaveTool("ffmpeg"))
        GTEST_SKIP() << "FFmpeg is not installed";
    // The rate is frames * 1000 / total time: 10 frames in 2000 ms are 5 per second, 3 in 300 ms
    // are 10. A still picture with a time of 0 gets 1.
    const AviCase cases[] = {
        {"10 frames over 2000 ms", 10, ImageKindRGB, 24, 2000, "5/1"},
        {"a still picture", 1, ImageKindRGB, 24, 0, "1/1"},
        {"grey frames with their colour table", 3, ImageKindGrey, 8, 300, "10/1"},
        {"32-bit frames", 2, ImageKindRGB, 32, 1000, "2/1"},
    };
    kmwtest::TemporaryFolder folder;
    for (const AviCase& c : cases) {
        SCOPED_TRACE(c.name);
        DAVMediaLoader loader;
        MakeAnimation(loader, c.frames, c.format, c.bits, c.totalTime);
        const std::string path = folder.Path("video.avi");
        ASSERT_EQ(loader.SaveAVIFile(path.c_str()), QOR_SUCCESS);
        // With -count_frames the frames are really decoded and counted, not taken from a number in
        // the header.
        const std::string probed = kmwtest::CommandOutput(
            "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
            "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 '" +
            path + "' 2>&1");
        EXPECT_EQ(probed,
                  "codec_name=rawvideo\nwidth=6\nheight=4\nr_frame_rate=" + std::string(c.rate) +
                      "\nnb_read_frames=" + std::to_string(c.frames) + "\n");
        const std::string raw = folder.Path("frames.raw");
        // Raw frames carry no size, so the 6x4 given to FFmpeg below must agree with the size used
        // in MakeAnimation.
        WriteBytes(raw, FramePixels(loader));
        const std::vector<std::string> written = FrameDigests("-i '" + path + "'");
        EXPECT_EQ(written.size(), c.frames);
        // Both sides pass through the same conversion to bgra, so equal digests mean equal pixels,
        // in the same order of frames.
        EXPECT_EQ(written, FrameDigests("-f rawvideo -pix_fmt bgra -s 6x4 -i '" + raw + "'"));
    }
}

// The frame of another size is not written; an empty sample keeps its place.
TEST(DAVMediaLoaderWrite, AviFramesOfAnotherShapeAreSkipped) {
    if (!HaveTool("ffprobe"))
        GTEST_SKIP() << "FFmpeg is not installed";
    DAVMediaLoader loader;
    MakeAnimation(loader, 3, ImageKindRGB, 24, 300);
    // Replaces the middle picture by one of width 7, while the first frame fixes the shape of the
    // video at 6x4.
    ASSERT_EQ(loader.SetImage(1, CreateImageBuffer(ImageKindRGB, 7, 4, 24, 0)), QOR_SUCCESS);
    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path("skipped.avi");
    ASSERT_EQ(loader.SaveAVIFile(path.c_str()), QOR_SUCCESS);
    // The stream header still counts three samples, the empty one included.
    EXPECT_EQ(kmwtest::CommandOutput("ffprobe -v error -show_entries stream=nb_frames -of "
                                     "default=nw=1 '" +
                                     path + "' 2>&1"),
              "nb_frames=3\n");
    // Timestamp 1 is absent and the last frame stays at 2: skipping a frame does not move the ones
    // after it.
    EXPECT_EQ(kmwtest::CommandOutput("ffprobe -v error -show_entries packet=pts -of csv=p=0 '" +
                                     path + "' 2>&1"),
              "0\n2\n");
}

} // namespace
