// Images in a script Resource: loading by name, the image record, pixels one by one and by
// rectangle, saving in every MIME type, copies and assignment, and names kept beneath the
// base folder.
#include "ResourceTestSupport.h"
#include "image/DAVMediaLoader.h"
#include "runtime/ERawFile.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/values/ZUNInteger.h"

#include <filesystem>

namespace resourcetest {
namespace {

namespace fs = std::filesystem;

// bits24.bmp of the media loader's fixtures: 5 x 3, R = 50x, G = 100y, B = 200 + x.
std::uint32_t Bits24Pixel(int x, int y) {
    // For (1, 2) this is 50 << 16 | 200 << 8 | 201 = 0x32C8C9. Inside the 5 x 3 image no channel
    // passes 204, so none spills into its neighbour.
    return std::uint32_t(50 * x) << 16 | std::uint32_t(100 * y) << 8 | std::uint32_t(200 + x);
}
// The same pixel as 32 bits with alpha, as a Pointer's or Buffer's bytes hold it.
constexpr std::uint32_t kOpaque = 0xFF000000;

// Puts both pictures in the test's own folder, so the scripts can load them by bare file name.
class ResourceImageTest : public ResourceTest {
protected:
    void SetUp() override {
        CopyFixture("media", "bits24.bmp");
        CopyFixture("resource", "three-frames.gif");
    }
};

// The load of the absent file has to come last: it empties r, and GetPixel needs the bitmap r held
// until then.
TEST_F(ResourceImageTest, LoadsByNameAndReadsPixelsAndTheImageRecord) {
    ASSERT_EQ(Run(u"Resource r\n"
                  u"Resource g\n"
                  u"loaded = r.LoadImage(\"bits24.bmp\")\n"
                  u"inside = r.GetPixel(1, 2)\n"
                  u"outside = r.GetPixel(5, 0)\n"
                  u"animated = g.LoadImage(\"three-frames.gif\")\n"
                  u"Reference info\n"
                  u"info := g.GetInfo()\n"
                  u"frames = info.nFrameCount\n"
                  u"width = info.nImageWidth\n"
                  u"height = info.nImageHeight\n"
                  u"bytes = info.nResourceBytes\n"
                  u"missing = r.LoadImage(\"absent.bmp\")\n",
                  {u"loaded", u"inside", u"outside", u"animated", u"frames", u"width", u"height",
                   u"bytes", u"missing"}),
              "");
    EXPECT_EQ(Integer(u"loaded"), 0);
    EXPECT_EQ(Integer(u"inside"), Bits24Pixel(1, 2));
    // x = 5 is the first column past the right edge. The 0 cannot be mistaken for a pixel of this
    // image, whose blue is at least 200.
    EXPECT_EQ(Integer(u"outside"), 0);
    EXPECT_EQ(Integer(u"animated"), 0);
    EXPECT_EQ(Integer(u"frames"), 3);
    EXPECT_EQ(Integer(u"width"), 4);
    EXPECT_EQ(Integer(u"height"), 3);
    // Three frames of 4 x 3 are 36 pixels, so the bound asks for more than one byte a pixel and
    // leaves the exact size open.
    EXPECT_GT(Integer(u"bytes"), 3 * 4 * 3);
    EXPECT_EQ(Integer(u"missing"), 1);
    ZUNResource* r = Resource(u"r");
    ASSERT_NE(r, nullptr);
    // r held bits24.bmp until the missing name was tried, so the failure also drops what was
    // loaded before.
    EXPECT_EQ(r->resourceKind, ZUN_RESOURCE_NOTHING) << "a failed load leaves it empty";
}

// Element 1 is (x + 1, y); a narrow Integer keeps its type; a String element of the source
// leaves its pixel alone.
TEST_F(ResourceImageTest, PixelRectanglesGoThroughArraysInRowOrder) {
    // The read fills array a, where index 1 already holds a Uint8. The write then takes its pixels
    // from b, whose numbers are 0x11223344 and 0x55667788 with a String between them.
    ASSERT_EQ(Run(u"Resource r\n"
                  u"Array a\n"
                  u"Uint8 narrow\n"
                  u"r.LoadImage(\"bits24.bmp\")\n"
                  u"a[1] := narrow\n"
                  u"got = r.GetPixelRect(a, 1, 1, 2, 2)\n"
                  u"Array b\n"
                  u"b[0] := 287454020\n"
                  u"b[1] := \"text\"\n"
                  u"b[2] := 1432778632\n"
                  u"set = r.SetPixelRect(b, 0, 0, 3, 1)\n"
                  u"p0 = r.GetPixel(0, 0)\n"
                  u"p1 = r.GetPixel(1, 0)\n"
                  u"p2 = r.GetPixel(2, 0)\n",
                  {u"got", u"set", u"p0", u"p1", u"p2"}),
              "");
    EXPECT_EQ(Integer(u"got"), 0);
    auto* array = DynamicCastToArray(ZUNReference::Follow(Global(u"a")));
    ASSERT_NE(array, nullptr);
    // The script set index 1 alone; the 2 x 2 read has to bring the array to four elements, which
    // the loop below relies on.
    ASSERT_EQ(array->elements.GetCount(), 4u);
    // Going down the columns first would swap entries 1 and 2.
    const int positions[4][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto* element = DynamicCastToInteger(ZUNReference::Follow(array->elements.GetAt(i)));
        ASSERT_NE(element, nullptr);
        const std::uint32_t pixel = Bits24Pixel(positions[i][0], positions[i][1]);
        // Guards the test itself: were an expected pixel 0, an element that was never written
        // could pass.
        EXPECT_NE(pixel, 0u);
        if (i == 1) {
            EXPECT_EQ(element->mask, std::uint64_t(0xFF)) << "the narrow element keeps its type";
            // Element 1 is pixel (2, 1) = 0x6464CA, of which eight bits keep 0xCA = 202.
            EXPECT_EQ(element->value, pixel & 0xFF);
        } else {
            EXPECT_EQ(element->value, pixel);
        }
    }
    EXPECT_EQ(Integer(u"set"), 0);
    // The 24-bit image keeps the low three bytes.
    EXPECT_EQ(Integer(u"p0"), 0x223344);
    EXPECT_EQ(Integer(u"p1"), Bits24Pixel(1, 0));
    // b[2] still lands on x = 2, so the skipped String uses up its place in the row.
    EXPECT_EQ(Integer(u"p2"), 0x667788);
}

// The 16 bytes hold exactly 2 x 2 pixels of four bytes. The Buffer is examined after all three
// calls, so the two refused ones must also have left the first result in place.
TEST_F(ResourceImageTest, PixelRectanglesGoThroughABufferClippedToTheImage) {
    ASSERT_EQ(Run(u"Resource r\n"
                  u"Buffer b\n"
                  u"r.LoadImage(\"bits24.bmp\")\n"
                  u"b.CreateBuffer(16)\n"
                  u"got = r.GetPixelRect(b, 4, 2, 2, 2)\n"
                  u"tooLarge = r.GetPixelRect(b, 0, 0, 65536, 8192)\n"
                  u"empty = r.GetPixelRect(b, 9, 9, 2, 2)\n",
                  {u"got", u"tooLarge", u"empty"}),
              "");
    EXPECT_EQ(Integer(u"got"), 0);
    // At four bytes a pixel, 65536 x 8192 would need 2^31 bytes, one more than a signed 32-bit
    // count can hold.
    EXPECT_EQ(Integer(u"tooLarge"), 1) << "2^29 pixels are refused before memory is locked";
    EXPECT_EQ(Integer(u"empty"), 1);
    auto* buffer = dynamic_cast<ZUNBuffer*>(ZUNReference::Follow(Global(u"b")));
    ASSERT_NE(buffer, nullptr);
    std::uint32_t words[4];
    std::memcpy(words, buffer->data, sizeof words);
    // Pixel (4, 2) with full alpha is 0xFFC8C8CC. Words 1 and 2 stand for (5, 2) and (4, 3), so
    // clipped pixels keep their slots as zeros and do not close up.
    EXPECT_EQ(words[0], kOpaque | Bits24Pixel(4, 2)) << "only (4, 2) lies inside the image";
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
}

// The extension names both the output file and the script variable that takes the result, so it
// must be unique in the table and fit in an identifier.
struct SavedType {
    const char16_t* mime;
    const char* extension;
    // Read back by ImageMagick; else by the library (the maker's files).
    bool byImageMagick;
};

const SavedType kSavedTypes[] = {
    {u"image/x-hko", "hko", false},      {u"image/x-hkovi", "hkovi", false},
    {u"image/x-hkoma", "hkoma", false},  {u"image/bmp", "bmp", true},
    {u"image/x-photoshop", "psd", true}, {u"image/x-icon", "ico", true},
    {u"image/png", "png", true},         {u"image/tiff", "tif", true},
};

// Each byte becomes one UTF-16 unit, which is right for ASCII text only.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// One script saves every type in a single run, and the second loop then checks the files one at a
// time. The bitmap loaded at the start is the reference for all of them.
TEST_F(ResourceImageTest, SavesInEveryMimeTypeForOtherReaders) {
    // The shell's "command -v" prints where a program lies and prints nothing when there is none,
    // so empty output means it is missing.
    if (!kmwtest::CommandOutput("command -v compare").size())
        GTEST_SKIP() << "ImageMagick is not installed";
    std::u16string program = u"Resource r\nr.LoadImage(\"bits24.bmp\")\n";
    std::vector<std::u16string> results;
    for (const SavedType& type : kSavedTypes) {
        const std::u16string result = u"saved_" + Widen(type.extension);
        results.push_back(result);
        // For the bmp row this adds the line saved_bmp = r.SaveImage("out.bmp", "image/bmp").
        program += result + u" = r.SaveImage(\"out." + Widen(type.extension) + u"\", \"" +
                   type.mime + u"\")\n";
    }
    ASSERT_EQ(Run(program, results), "");
    for (const SavedType& type : kSavedTypes) {
        SCOPED_TRACE(type.extension);
        EXPECT_EQ(Integer(u"saved_" + Widen(type.extension)), 0);
        const std::string path = Path(std::string("out.") + type.extension);
        if (type.byImageMagick) {
            // The AE metric counts the pixels that differ. ImageMagick writes it to standard
            // error, hence the redirection, and "null:" discards the difference picture.
            const std::string difference = kmwtest::CommandOutput(
                "compare -metric AE '" + Path("bits24.bmp") + "' '" + path + "' null: 2>&1");
            EXPECT_EQ(std::atof(difference.c_str()), 0.0) << difference;
        } else {
            ERawFile file;
            ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_READ), QOR_SUCCESS);
            DAVMediaLoader loader;
            ASSERT_EQ(loader.LoadFromFile(&file, 0, 0), QOR_SUCCESS);
            ASSERT_NE(loader.GetImageInfo(), nullptr);
            // The mask takes off the alpha byte, which Bits24Pixel does not carry.
            EXPECT_EQ(GetImagePixel(loader.GetImageInfo(), 1, 2) & 0xFFFFFF, Bits24Pixel(1, 2));
        }
    }
}

// The video goes where the file made through the context lies, never outside the base.
TEST_F(ResourceImageTest, SavedNamesStayBeneathTheBaseFolder) {
    // A sibling of the base folder whose path starts with the base folder's whole path, so
    // comparing the leading text alone would wrongly count it as inside.
    const std::string outside = folder.Path() + "-outside.bmp";
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"three-frames.gif\")\n"
                  u"video = r.SaveImage(\"clip.avi\", \"video/avi\")\n"
                  u"climbing = r.SaveImage(\"../escaped.avi\", \"video/avi\")\n"
                  u"absolute = r.SaveImage(\"" +
                      Widen(outside) +
                      u"\", \"image/bmp\")\n"
                      u"reading = r.LoadImage(\"../" +
                      Widen(fs::path(folder.Path()).filename().string()) + u"/bits24.bmp\")\n",
                  {u"video", u"climbing", u"absolute", u"reading"}),
              "");
    EXPECT_EQ(Integer(u"video"), 0);
    EXPECT_GT(fs::file_size(Path("clip.avi")), 0u);
    EXPECT_EQ(Integer(u"climbing"), 1);
    // The result 1 alone would not show that nothing was written, so the parent folder is looked
    // at too.
    EXPECT_FALSE(fs::exists(fs::path(folder.Path()).parent_path() / "escaped.avi"));
    EXPECT_FALSE(fs::exists(outside)) << "an absolute name is cut to its file name";
    // This name climbs out and comes back to a file that does exist in the base folder, so it is
    // refused for its way there and not for a missing file.
    EXPECT_EQ(Integer(u"reading"), 1);
}

// A copy of a loaded resource is empty; assignment (the object's Move, which the machine
// runs for it) leaves the target empty and the source loaded; borrowed content is shared.
TEST_F(ResourceImageTest, CopiesAndAssignmentNeverShareOwnedContent) {
    // Both resources are loaded, so the assignment below has content to lose on the target and
    // content to keep on the source.
    ASSERT_EQ(Run(u"Resource r\n"
                  u"Resource s\n"
                  u"r.LoadImage(\"bits24.bmp\")\n"
                  u"s.LoadImage(\"three-frames.gif\")\n"),
              "");
    ZUNResource* r = Resource(u"r");
    ZUNResource* s = Resource(u"s");
    ASSERT_TRUE(r && s);
    // A successful assignment hands the source to the context.
    EXPECT_EQ(s->Move(context.get(), new ZUNReference(r)), nullptr);
    EXPECT_EQ(s->resourceObject, nullptr) << "the target ends empty";
    EXPECT_NE(r->GetCurrentImage(), nullptr) << "the source keeps its image";
    // This operand lives on the stack, which works only because a refused Move leaves it with the
    // caller. The references that succeed are made with new, since the context takes them over.
    ZUNInteger number(5);
    EXPECT_STREQ(s->Move(context.get(), &number), kResourceNotAssignable);
    // The caller owns what Duplicate returns, so the unique_ptr frees it.
    std::unique_ptr<ZUNObject> copy(r->Duplicate());
    auto* duplicate = DynamicCastToResource(copy.get());
    ASSERT_NE(duplicate, nullptr);
    EXPECT_EQ(duplicate->resourceObject, nullptr);

    // Declared ahead of the resources that point to it, so it is destroyed after them.
    DAVMediaLoader skin;
    // A resource built on a loader's pointer only borrows it. Duplicate and Move then pass on that
    // same pointer, which the address comparisons below confirm.
    ZUNResource borrowing(&skin);
    std::unique_ptr<ZUNObject> shared(borrowing.Duplicate());
    EXPECT_EQ(DynamicCastToResource(shared.get())->resourceObject, &skin);
    ZUNResource assigned;
    EXPECT_EQ(assigned.Move(context.get(), new ZUNReference(&borrowing)), nullptr);
    EXPECT_EQ(assigned.resourceObject, &skin);
}

} // namespace
} // namespace resourcetest
