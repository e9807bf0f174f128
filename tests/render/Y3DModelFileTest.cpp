/*
 * Checks that model files load into native records, save back to the same bytes, and fail with
 * known messages when damaged. Small fixtures with one primitive cover the stored record kinds,
 * while models built in memory cover textures, which are stored by name and joined to surfaces and
 * sprites again on loading. Damaged input comes from truncating, mutating or patching good bytes
 * at offsets found by searching for record names. The last test covers the name libraries on which
 * those references depend.
 */
#include "codec/DamagedCopies.h"
#include "codec/LBTFile.h"
#include "render/ModelFileTestSupport.h"
#include "render/Y3DModelFileFields.h"
#include "render/Y3DPolygonModel.h"
#include "runtime/EMemoryFile.h"
#include "runtime/KMWLibrary.h"
#include "runtime/QORHeap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using modeltest::Fixture;
using modeltest::FullMemoryFile;
using modeltest::LoadBytes;
using modeltest::Text;

const char* const kCanonical[] = {"polygon.model", "mesh.model", "plane.model", "sprite.model"};

constexpr std::uint32_t kColourWithAlpha = ImageKindRGB | ImageFlagAlpha;
constexpr std::uint32_t kFourTextures = 0x1000;

// A 32-bit texture whose every byte tells its place, so that a pixel moved or lost shows.
DAVImage* Pattern(std::uint32_t format, std::int32_t width, std::int32_t height, unsigned seed) {
    auto* image = new DAVImage;
    DAVImageInfo* info = image->CreateImage(format, width, height, 32, 0);
    // If the image could not be created the loop is skipped and an object without a picture is
    // returned. Otherwise a byte is its sum modulo 256: with seed 7, x = 3, y = 1 and c = 1 the
    // sum is 7 + 87 + 71 + 113 = 278, stored as 22.
    for (std::int32_t y = 0; info && y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                ImageRow(info, y)[4 * x + c] = std::uint8_t(seed + x * 29 + y * 71 + c * 113);
    return image;
}

// The colour bytes, and the alpha when the format has one.
::testing::AssertionResult SamePixels(const DAVImageInfo* got, const DAVImageInfo* want) {
    if (!got || got->Width != want->Width || got->Height != want->Height ||
        got->Format != want->Format)
        return ::testing::AssertionFailure() << "another picture";
    // Without alpha the fourth byte of a pixel is left out of the comparison, since it carries no
    // picture data. The step of 4 bytes assumes 32-bit pixels.
    const int bytes = (want->Format & ImageFlagAlpha) ? 4 : 3;
    for (std::int32_t y = 0; y < want->Height; ++y)
        for (std::int32_t x = 0; x < want->Width; ++x)
            if (std::memcmp(ImageRow(got, y) + 4 * x, ImageRow(want, y) + 4 * x, bytes) != 0)
                return ::testing::AssertionFailure() << "pixel " << x << ", " << y;
    return ::testing::AssertionSuccess();
}

// Two named textures of different formats, a surface referring to each twice, and a sprite
// showing the second.
void AddTwoTextures(Y3DPolygonModel& model) {
    // The sprite builder starts a new model.
    DAVImage placeholder;
    ASSERT_EQ(model.CreateImagePrimitive(placeholder.CreateImage(ImageKindRGB, 1, 1, 32, 0),
                                         nullptr, nullptr, nullptr),
              QOR_SUCCESS);
    DAVImage* brick = Pattern(ImageKindRGB, 13, 9, 0);
    DAVImage* glass = Pattern(kColourWithAlpha, 8, 11, 7);
    ASSERT_EQ(model.Textures.InsertEntry(new Y3DTextureEntry{EWideString(u"brick"), brick}),
              QOR_SUCCESS);
    ASSERT_EQ(model.Textures.InsertEntry(new Y3DTextureEntry{EWideString(u"glass"), glass}),
              QOR_SUCCESS);
    // The sprite still shows the placeholder, a local object that ends with this function, so it
    // must be pointed at a library texture before returning. That also gives it an image with a
    // name to save.
    static_cast<Y3DSpritePrimitive*>(model.GetPrimitive(0))->Texture = glass->GetImageInfo();
    Y3DSurfaceAttribute* surface = model.RegisterSurfaceAttribute(0xFFFFFF, 0, 0, {});
    ASSERT_NE(surface, nullptr);
    // Set after registration because RegisterSurfaceAttribute drops this bit from the flags it is
    // given.
    surface->nShadingFlags = kFourTextures;
    // The two textures are crossed between the arrays, so a loader that mixed up slots or arrays
    // would be noticed.
    surface->Textures[0] = surface->MipTextures[1] = brick->GetImageInfo();
    surface->Textures[1] = surface->MipTextures[0] = glass->GetImageInfo();
}

std::string TexturedModel() {
    Y3DPolygonModel model;
    AddTwoTextures(model);
    return modelfuzz::Saved(model);
}

// A model file holding only a "texture " record with one image, saved in that entropy
// coder's mode.
std::string SingleTextureFile(DAVImage& image, int mode) {
    EMemoryFile file;
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, LBT_FILE_TYPE_MODEL_OBJECT, nullptr);
    LBTFile container;
    const std::uint32_t count = 1;
    // The chain stops at the first step that fails, and the function then returns an empty string,
    // which the caller checks for. The order matters: the names record has to be closed before the
    // image record is opened beside it.
    const bool written = file.Create(0) == QOR_SUCCESS &&
                         container.Open(&file, &header) == QOR_SUCCESS &&
                         container.DescendRecord("texture ") == QOR_SUCCESS &&
                         container.DescendRecord("txt_name") == QOR_SUCCESS &&
                         y3dfile::WriteAll(&container, &count, 4) &&
                         y3dfile::WriteName(&container, EWideString(u"solid")) &&
                         container.AscendRecord() == QOR_SUCCESS &&
                         container.DescendRecord("txtimage") == QOR_SUCCESS &&
                         image.SaveImageFile(&container, mode, 0, nullptr) == QOR_SUCCESS;
    // The records "texture " and "txtimage" are still open at this point, so the container is
    // closed before the length is taken and the bytes are read.
    container.Close();
    std::string bytes(file.GetLength(), '\0');
    file.Seek(0, QOR_SEEK_BEGIN);
    file.Read(bytes.data(), unsigned(bytes.size()));
    return written ? bytes : std::string();
}

// Any bytes through the fuzz walk: they load, or fail with one of the file's own messages.
void LoadsOrFailsWithAMessage(const std::string& bytes) {
    const QORRESULT result =
        modelfuzz::LoadAnyModel(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Success needs no further check here; a failure must carry a text from the set of load
    // messages, so an unexpected error code fails the test.
    if (result != QOR_SUCCESS) {
        EXPECT_EQ(modeltest::LoadMessages().count(Text(result)), 1u) << Text(result);
    }
}

// Model files with texture images decode through the codec tables of a started library.
class TexturedModelFile : public kmwtest::ClosedLibraryTest {
protected:
    void SetUp() override {
        // The base class prepares its state first, and only then is the library started.
        ClosedLibraryTest::SetUp();
        kmwInitializeLibrary();
    }
};

} // namespace

TEST(Y3DModelFile, KindFixturesLoadAndSaveToTheSameBytes) {
    for (const char* name : kCanonical) {
        SCOPED_TRACE(name);
        const std::string bytes = Fixture(name);
        // A fixture that is missing or empty stops the test here, before it can be confused with a
        // load error.
        ASSERT_FALSE(bytes.empty());
        Y3DPolygonModel model;
        ASSERT_EQ(Text(LoadBytes(model, bytes)), "");
        ASSERT_EQ(model.GetPrimitiveCount(), 1u);
        EXPECT_NE(model.GetPrimitive(0)->Surface, nullptr);
        EXPECT_EQ(modelfuzz::Saved(model), bytes);
        modelfuzz::CheckReferences(model);
    }
}

TEST(Y3DModelFile, StoredRecordsBecomeNativeOnes) {
    Y3DPolygonModel polygon, mesh, plane, sprite;
    ASSERT_EQ(LoadBytes(polygon, Fixture("polygon.model")), QOR_SUCCESS);
    ASSERT_EQ(LoadBytes(mesh, Fixture("mesh.model")), QOR_SUCCESS);
    ASSERT_EQ(LoadBytes(plane, Fixture("plane.model")), QOR_SUCCESS);
    ASSERT_EQ(LoadBytes(sprite, Fixture("sprite.model")), QOR_SUCCESS);

    Y3DPrimitive* quad = polygon.GetPrimitive(0);
    EXPECT_EQ(quad->Kind, 3u);
    EXPECT_EQ(Y3DPolygonModel::GetPrimitiveSize(quad),
              sizeof(Y3DPrimitive) + 4 * sizeof(Y3DPolygonEntry));
    EXPECT_EQ(PolygonEntries(quad)[2].Vertex, polygon.GetVertexes() + 2);
    // Corner 2 uses normal 0, so corners may share a normal and the two indices are resolved
    // separately.
    EXPECT_EQ(PolygonEntries(quad)[2].Normal, polygon.GetNormals());
    EXPECT_EQ(quad->Surface->rgbColorMul, 0xFF0000u);
    EXPECT_EQ(polygon.GetSourceVertexes()[1].x, 1.0f);

    auto* faces = static_cast<Y3DMeshPrimitive*>(mesh.GetPrimitive(0));
    EXPECT_EQ(faces->Surface, mesh.Surfaces.FindSurface(u"shiny", 0));
    EXPECT_EQ(faces->FirstNormal, mesh.GetNormals());
    EXPECT_EQ(MeshPairs(faces)[6], 0xFF000003u);
    EXPECT_EQ(MeshFaces(faces)[1], 2u);
    // The section has two leading words and the first face takes four, so the second face starts
    // at word 6. Three words further on, at word 9, is its last corner index.
    EXPECT_EQ(MeshFaces(faces)[2 + 4 + 3], 3u);

    auto* ground = static_cast<Y3DPlanePrimitive*>(plane.GetPrimitive(0));
    EXPECT_EQ(ground->Axes[1], plane.GetNormals() + 1);
    EXPECT_EQ(ground->Parameter, 2.5f);
    EXPECT_EQ(ground->Word, 7u);

    auto* glow = static_cast<Y3DSpritePrimitive*>(sprite.GetPrimitive(0));
    EXPECT_EQ(glow->Scale, sprite.GetNormals());
    EXPECT_EQ(glow->HotSpot[0], 32.0f);
    EXPECT_EQ(glow->Texture, nullptr);
}

TEST(Y3DModelFile, EdgeCases) {
    // An empty message stands for a successful load. The one failing case reports that the
    // primitive data record is invalid and must leave no primitive behind.
    const struct {
        const char* file;
        const char* message;
        unsigned primitives;
    } cases[] = {
        {"no-record.model", "", 0},
        {"model-before-surface.model", "プリミティブデータレコードが不正です。", 0},
        {"short-surfattr.model", "", 0},
        {"sprite-texture-at-end.model", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Y3DPolygonModel model;
        EXPECT_EQ(Text(LoadBytes(model, Fixture(c.file))), c.message);
        EXPECT_EQ(model.GetPrimitiveCount(), c.primitives);
    }
    Y3DPolygonModel shortAttribute;
    ASSERT_EQ(LoadBytes(shortAttribute, Fixture("short-surfattr.model")), QOR_SUCCESS);
    const Y3DSurfaceAttribute* attribute = shortAttribute.Surfaces.FindSurface(u"short", 0);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->rgbColorMul, 0x123456u);
    // The stored attribute ends early, and the fields it does not reach must read as zero, not as
    // leftover memory.
    EXPECT_EQ(attribute->nAmbient, 0);
    EXPECT_EQ(attribute->nRefraction, 0.0f);

    Y3DPolygonModel sprite;
    ASSERT_EQ(LoadBytes(sprite, Fixture("sprite-texture-at-end.model")), QOR_SUCCESS);
    EXPECT_EQ(static_cast<Y3DSpritePrimitive*>(sprite.GetPrimitive(0))->Texture, nullptr);
}

// Truncated and changed fixtures load or fail with one of the file's own messages, and
// whatever they leave refers only inside the model's lists.
TEST(Y3DModelFile, DamagedFilesFailWithTheirMessages) {
    for (const char* name : kCanonical) {
        SCOPED_TRACE(name);
        const std::string bytes = Fixture(name);
        codectest::ForEachTruncation(bytes, LoadsOrFailsWithAMessage);
        codectest::ForEachMutation(bytes, LoadsOrFailsWithAMessage);
    }
    // The first 200 bytes end before the surface attribute record, and the message says that this
    // record was not found.
    Y3DPolygonModel model;
    EXPECT_EQ(Text(LoadBytes(model, Fixture("mesh.model").substr(0, 200))),
              "表面属性データレコードが見つかりません。");
}

// A stored index one past the list is refused before it becomes a pointer.
TEST(Y3DModelFile, ReferencesOutsideTheListsAreRefused) {
    const std::string good = Fixture("polygon.model");
    // After the record header, the primitive count and the record's length.
    const std::size_t primitive = good.find("primitiv") + 16 + 8;
    // Also catches a failed search: npos + 24 wraps round to 23, which is not above 24.
    ASSERT_GT(primitive, 24u);
    // Each case overwrites one 32-bit word, counted in bytes from the start of the stored
    // primitive. For example, offset 16 gets vertex index 4, although the valid indices of the
    // four vertexes are 0 to 3.
    const struct {
        std::size_t at;
        std::uint32_t value;
    } cases[] = {{16, 4}, {20, 1}, {12, 16}, {4, 0x1000}, {8, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        // A new copy for each case keeps the changes from adding up.
        std::string bad = good;
        std::memcpy(bad.data() + primitive + c.at, &c.value, 4);
        Y3DPolygonModel model;
        EXPECT_EQ(Text(LoadBytes(model, bad)), "プリミティブデータレコードが不正です。");
        EXPECT_EQ(model.GetPrimitiveCount(), 0u);
    }
}

TEST(Y3DModelFile, ShortWritesAreReported) {
    Y3DPolygonModel model;
    ASSERT_EQ(LoadBytes(model, Fixture("mesh.model")), QOR_SUCCESS);
    const std::string whole = modelfuzz::Saved(model);
    // The loop stops short of the full size, at which saving could succeed. A step of 7 shares no
    // factor with 4 or 8, so the cut falls at varying places within the fields and not just on
    // their borders.
    for (std::size_t room = 0; room < whole.size(); room += 7) {
        SCOPED_TRACE(room);
        FullMemoryFile file{unsigned(room)};
        EXPECT_NE(model.SaveModel(&file), QOR_SUCCESS);
    }
}

TEST(Y3DModelFile, TexturesTravelByNameWithTheirImages) {
    Y3DPolygonModel model;
    DAVImage source;
    DAVImageInfo* image = source.CreateImage(ImageKindRGB, 3, 2, 32, 0);
    ASSERT_NE(image, nullptr);
    // Twelve bytes fill one row of three 32-bit pixels. The check on byte 4 of row 0 below then
    // looks at the second pixel.
    std::memset(image->Pixels, 0x5A, 3 * 4);
    // The edges are inclusive, so 0 to 2 is three pixels wide. Passing a rectangle makes the
    // builder put an image of its own into the texture library as image1, where a sprite without
    // one would use the caller's image.
    const RECT all{0, 0, 2, 1};
    ASSERT_EQ(model.CreateImagePrimitive(image, &all, nullptr, nullptr), QOR_SUCCESS);
    Y3DSurfaceAttribute* textured = model.RegisterTextureAttribute(image, 0, {});
    ASSERT_NE(textured, nullptr);
    // Points one slot at the library's image, while MipTextures[0] keeps the caller's, so one
    // surface covers both a reference that has a name and one that has none.
    textured->Textures[0] = model.Textures.FindTexture(u"image1", 0);
    const std::string saved = modelfuzz::Saved(model);

    Y3DPolygonModel loaded;
    ASSERT_EQ(Text(LoadBytes(loaded, saved)), "");
    DAVImageInfo* texture = loaded.Textures.FindTexture(u"image1", 0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width, 3);
    EXPECT_EQ(ImageRow(texture, 0)[4], 0x5A);
    EXPECT_EQ(static_cast<Y3DSpritePrimitive*>(loaded.GetPrimitive(0))->Texture, texture);
    const Y3DSurfaceAttribute* attribute = loaded.Surfaces.FindSurface(u"attr0", 0);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->Textures[0], texture);
    // The caller's image is in no library: its reference is stored as none.
    EXPECT_EQ(attribute->MipTextures[0], nullptr);
    // The unnamed reference was already written as none the first time, so a second save has
    // nothing more to lose and must match.
    EXPECT_EQ(modelfuzz::Saved(loaded), saved);
}

TEST_F(TexturedModelFile, TwoTexturesComeBackPixelForPixel) {
    Y3DPolygonModel model;
    AddTwoTextures(model);
    const std::string saved = modelfuzz::Saved(model);

    Y3DPolygonModel loaded;
    ASSERT_EQ(Text(LoadBytes(loaded, saved)), "");
    ASSERT_EQ(loaded.Textures.GetCount(), 2u);
    DAVImageInfo* brick = loaded.Textures.FindTexture(u"brick", 0);
    DAVImageInfo* glass = loaded.Textures.FindTexture(u"glass", 0);
    EXPECT_TRUE(SamePixels(brick, model.Textures.FindTexture(u"brick", 0)));
    EXPECT_TRUE(SamePixels(glass, model.Textures.FindTexture(u"glass", 0)));
    const Y3DSurfaceAttribute* surface = loaded.Surfaces.FindSurface(u"attr0", 0);
    ASSERT_NE(surface, nullptr);
    // Object identity is checked, not just equal pixels: the surface must point at the images held
    // by the loaded library.
    EXPECT_EQ(surface->Textures[0], brick);
    EXPECT_EQ(surface->Textures[1], glass);
    EXPECT_EQ(surface->MipTextures[0], glass);
    EXPECT_EQ(surface->MipTextures[1], brick);
    EXPECT_EQ(static_cast<Y3DSpritePrimitive*>(loaded.GetPrimitive(0))->Texture, glass);
    EXPECT_EQ(modelfuzz::Saved(loaded), saved);
}

TEST_F(TexturedModelFile, DamagedTextureImagesFailWithTheirMessage) {
    const std::string good = TexturedModel();
    // Sixteen bytes of record header follow the position found, so this is the first byte of the
    // nested image file. The search for "ImageInf" starts from there to find the header inside
    // that image.
    const std::size_t image = good.find("txtimage") + 16;
    const std::size_t info = good.find("ImageInf", image) + 16;
    ASSERT_GT(info, image);
    const std::int32_t large = 4096;
    std::string notAFile = good, tooLarge = good;
    notAFile[image] = char(notAFile[image] ^ 0xFF);
    // Width and height: a picture no record this short could describe.
    std::memcpy(tooLarge.data() + info + 16, &large, 4);
    // At four bytes a pixel, 4096 by 4096 would need 64 MiB, so the size has to be checked against
    // the record before memory is set aside for it.
    std::memcpy(tooLarge.data() + info + 20, &large, 4);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a raster image file", notAFile},
        {"picture larger than its record", tooLarge},
        {"coded stream cut short", good.substr(0, good.find("ImageFrm", image) + 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Y3DPolygonModel model;
        EXPECT_EQ(Text(LoadBytes(model, c.bytes)), "テクスチャ画像の読み込みに失敗しました。");
        // The failed texture must not remain in the library half read.
        EXPECT_EQ(model.Textures.GetCount(), 0u);
    }
}

// KMW_WRITE_SEEDS=1 test_render --gtest_filter=TexturedModelFile.* writes it.
TEST_F(TexturedModelFile, SeedIsTheCorpus) {
    const std::string path =
        kmwtest::TestDataPath("../fuzz/corpus/Y3DPolygonModel", "textured.model");
    const std::string bytes = TexturedModel();
    // When the variable is set, the file is rewritten before it is compared. The stream is a
    // temporary that closes at the end of the statement, so the bytes are on disk when the next
    // line opens the file.
    if (std::getenv("KMW_WRITE_SEEDS"))
        std::ofstream(path, std::ios::binary) << bytes;
    std::ifstream file(path, std::ios::binary);
    // A missing corpus file reads as empty and fails the comparison, as does a change to the saved
    // format until the seed is written again.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
}

TEST_F(TexturedModelFile, DamagedCopiesFailWithTheirMessages) {
    const std::string bytes = TexturedModel();
    codectest::ForEachTruncation(bytes, LoadsOrFailsWithAMessage);
    codectest::ForEachMutation(bytes, LoadsOrFailsWithAMessage);
}

// The gamma code the model writes its textures in cannot put more pixels in a record than
// its bound allows; a texture coded tighter than that is refused before it is decoded.
TEST_F(TexturedModelFile, TexturesLargerThanTheirRecordCouldHoldAreRefused) {
    // Flat pictures are the extreme case, as they code into the fewest bytes. Mode 0 stays within
    // the bound and loads, while mode 2 packs the same 4 MiB picture so tightly that the loader
    // refuses it, although the file is well formed.
    const struct {
        const char* name;
        std::uint32_t format;
        std::uint32_t bits;
        int mode;
        const char* message;
    } cases[] = {
        {"flat colour, gamma", ImageKindRGB, 32, 0, ""},
        {"flat grey, gamma", ImageKindGrey, 8, 0, ""},
        {"flat colour, arithmetic", ImageKindRGB, 32, 2,
         "テクスチャ画像の読み込みに失敗しました。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DAVImage flat;
        DAVImageInfo* pixels = flat.CreateImage(c.format, 1024, 1024, c.bits, 0);
        ASSERT_NE(pixels, nullptr);
        for (std::int32_t y = 0; y < pixels->Height; ++y)
            std::memset(ImageRow(pixels, y), 0x41, std::size_t(pixels->Width) * c.bits / 8);
        const std::string bytes = SingleTextureFile(flat, c.mode);
        ASSERT_FALSE(bytes.empty());
        Y3DPolygonModel model;
        EXPECT_EQ(Text(LoadBytes(model, bytes)), c.message) << bytes.size() << " bytes";
        // An empty message starts with the terminating zero, so it selects the expected count of
        // one texture; a refused file must leave none.
        EXPECT_EQ(model.Textures.GetCount(), *c.message ? 0u : 1u);
    }
}

TEST(Y3DModelFile, TextureWithoutAPictureIsNotSaved) {
    Y3DPolygonModel model;
    // The entry holds an image object for which CreateImage was never called, so there is no
    // picture to write and saving must report a write failure for the texture.
    ASSERT_EQ(model.Textures.InsertEntry(new Y3DTextureEntry{EWideString(u"bare"), new DAVImage}),
              QOR_SUCCESS);
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), QOR_SUCCESS);
    EXPECT_EQ(Text(model.SaveModel(&file)), "テクスチャ画像データの書き出しに失敗しました。");
}

TEST(Y3DLibraries, SearchesByNameAndByObject) {
    Y3DSurfaceLibrary parent, child;
    auto add = [](Y3DSurfaceLibrary& library, const char16_t* name,
                  Y3DSurfaceAttribute* attribute) {
        ASSERT_EQ(library.InsertEntry(new Y3DSurfaceEntry{EWideString(name), attribute}),
                  QOR_SUCCESS);
    };
    auto* a = static_cast<Y3DSurfaceAttribute*>(
        qorHeapAllocate(nullptr, sizeof(Y3DSurfaceAttribute), QOR_HEAP_ZERO_FILL));
    auto* b = static_cast<Y3DSurfaceAttribute*>(
        qorHeapAllocate(nullptr, sizeof(Y3DSurfaceAttribute), QOR_HEAP_ZERO_FILL));
    add(parent, u"stone", a);
    add(child, u"wood", b);
    // An entry may exist with no attribute behind it. Searching for it by name gives null, the
    // same as for an unknown name.
    add(child, u"empty", nullptr);
    child.Parent = &parent;
    // Flag 0 keeps the search to the library itself, while flag 1 lets it go on to Parent. Thus
    // "stone" is found from the child only with flag 1.
    EXPECT_EQ(child.FindSurface(u"stone", 0), nullptr);
    EXPECT_EQ(child.FindSurface(u"stone", 1), a);
    EXPECT_EQ(child.FindSurface(u"empty", 0), nullptr);
    EXPECT_EQ(child.FindSurface(u"wood", 0x100), b);
    EWideString name;
    // The reverse search goes by the attribute's address and follows the same flag, so the
    // parent's name is found with 1 and refused with 0.
    EXPECT_EQ(child.GetSurfaceName(name, a, 1), QOR_SUCCESS);
    EXPECT_EQ(std::u16string(name.GetBuffer()), u"stone");
    EXPECT_EQ(child.GetSurfaceName(name, a, 0), QOR_FAILURE);
    EXPECT_EQ(parent.GetSurfaceName(name, nullptr, 0), QOR_FAILURE);
    // "empty" was added after "wood" but comes first, so entries are kept in name order and an
    // index does not tell when an entry was inserted.
    EXPECT_EQ(child.GetEntry(0)->Name.GetAt(0), u'e');

    Y3DTextureLibrary textures;
    ASSERT_EQ(textures.InsertEntry(new Y3DTextureEntry{EWideString(u"bare"), new DAVImage}),
              QOR_SUCCESS);
    Y3DTextureLibrary top;
    DAVImage* held = new DAVImage;
    DAVImageInfo* image = held->CreateImage(ImageKindRGB, 1, 1, 32, 0);
    ASSERT_EQ(top.InsertEntry(new Y3DTextureEntry{EWideString(u"bare"), held}), QOR_SUCCESS);
    textures.Parent = &top;
    // An entry whose image holds no record is passed over for the parent's.
    EXPECT_EQ(textures.FindTexture(u"bare", 0), nullptr);
    // Both libraries have an entry called "bare", but the nearer one has no picture, so finding
    // the name alone must not end the search.
    EXPECT_EQ(textures.FindTexture(u"bare", 1), image);
    EXPECT_EQ(textures.GetTextureName(name, image, 1), QOR_SUCCESS);
}
