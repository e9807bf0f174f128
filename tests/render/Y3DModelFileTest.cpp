#include "codec/DamagedCopies.h"
#include "render/ModelFileTestSupport.h"
#include "render/Y3DPolygonModel.h"
#include "runtime/EMemoryFile.h"
#include "runtime/QORHeap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Texture images for tests: width, height and 32-bit pixels.
QORRESULT LoadRaw(DAVImage* image, QORFileObject* file) {
    std::int32_t size[2];
    if (file->Read(size, 8) != 8 || size[0] < 1 || size[1] < 1 || size[0] > 64 || size[1] > 64)
        return QOR_FAILURE;
    DAVImageInfo* info = image->CreateImage(ImageKindRGB, size[0], size[1], 32, 0);
    if (!info)
        return QOR_FAILURE;
    for (std::int32_t y = 0; y < size[1]; ++y)
        if (file->Read(ImageRow(info, y), unsigned(size[0]) * 4) != unsigned(size[0]) * 4)
            return QOR_FAILURE;
    return QOR_SUCCESS;
}

QORRESULT SaveRaw(DAVImage* image, QORFileObject* file) {
    const DAVImageInfo* info = image->GetImageInfo();
    const std::int32_t size[2] = {info->Width, info->Height};
    bool written = file->Write(size, 8) == 8;
    for (std::int32_t y = 0; written && y < size[1]; ++y)
        written = file->Write(ImageRow(info, y), unsigned(size[0]) * 4) == unsigned(size[0]) * 4;
    return written ? QOR_SUCCESS : QOR_FAILURE;
}

const Y3DTextureImageCodec kRawCodec{LoadRaw, SaveRaw};

class RawTextures {
public:
    RawTextures() : previous_(SetTextureImageCodec(&kRawCodec)) {}
    ~RawTextures() { SetTextureImageCodec(previous_); }

private:
    const Y3DTextureImageCodec* previous_;
};

} // namespace

TEST(Y3DModelFile, KindFixturesLoadAndSaveToTheSameBytes) {
    for (const char* name : kCanonical) {
        SCOPED_TRACE(name);
        const std::string bytes = Fixture(name);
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
    EXPECT_EQ(PolygonEntries(quad)[2].Normal, polygon.GetNormals());
    EXPECT_EQ(quad->Surface->rgbColorMul, 0xFF0000u);
    EXPECT_EQ(polygon.GetSourceVertexes()[1].x, 1.0f);

    auto* faces = static_cast<Y3DMeshPrimitive*>(mesh.GetPrimitive(0));
    EXPECT_EQ(faces->Surface, mesh.Surfaces.FindSurface(u"shiny", 0));
    EXPECT_EQ(faces->FirstNormal, mesh.GetNormals());
    EXPECT_EQ(MeshPairs(faces)[6], 0xFF000003u);
    EXPECT_EQ(MeshFaces(faces)[1], 2u);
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
    EXPECT_EQ(attribute->nAmbient, 0);
    EXPECT_EQ(attribute->nRefraction, 0.0f);

    Y3DPolygonModel sprite;
    ASSERT_EQ(LoadBytes(sprite, Fixture("sprite-texture-at-end.model")), QOR_SUCCESS);
    EXPECT_EQ(static_cast<Y3DSpritePrimitive*>(sprite.GetPrimitive(0))->Texture, nullptr);
}

// Truncated and changed fixtures load or fail with one of the file's own messages, and
// whatever they leave refers only inside the model's lists.
TEST(Y3DModelFile, DamagedFilesFailWithTheirMessages) {
    const std::set<std::string>& messages = modeltest::LoadMessages();
    auto walk = [&](const std::string& bytes) {
        const QORRESULT result = modelfuzz::LoadAnyModel(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (result != QOR_SUCCESS) {
            EXPECT_EQ(messages.count(Text(result)), 1u) << Text(result);
        }
    };
    for (const char* name : kCanonical) {
        SCOPED_TRACE(name);
        const std::string bytes = Fixture(name);
        codectest::ForEachTruncation(bytes, walk);
        codectest::ForEachMutation(bytes, walk);
    }
    Y3DPolygonModel model;
    EXPECT_EQ(Text(LoadBytes(model, Fixture("mesh.model").substr(0, 200))),
              "表面属性データレコードが見つかりません。");
}

// A stored index one past the list is refused before it becomes a pointer.
TEST(Y3DModelFile, ReferencesOutsideTheListsAreRefused) {
    const std::string good = Fixture("polygon.model");
    // After the record header, the primitive count and the record's length.
    const std::size_t primitive = good.find("primitiv") + 16 + 8;
    ASSERT_GT(primitive, 24u);
    const struct {
        std::size_t at;
        std::uint32_t value;
    } cases[] = {{16, 4}, {20, 1}, {12, 16}, {4, 0x1000}, {8, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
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
    for (std::size_t room = 0; room < whole.size(); room += 7) {
        SCOPED_TRACE(room);
        FullMemoryFile file{unsigned(room)};
        EXPECT_NE(model.SaveModel(&file), QOR_SUCCESS);
    }
}

TEST(Y3DModelFile, TexturesTravelByNameWithTheirImages) {
    RawTextures codec;
    Y3DPolygonModel model;
    DAVImage source;
    DAVImageInfo* image = source.CreateImage(ImageKindRGB, 3, 2, 32, 0);
    ASSERT_NE(image, nullptr);
    std::memset(image->Pixels, 0x5A, 3 * 4);
    const RECT all{0, 0, 2, 1};
    ASSERT_EQ(model.CreateImagePrimitive(image, &all, nullptr, nullptr), QOR_SUCCESS);
    Y3DSurfaceAttribute* textured = model.RegisterTextureAttribute(image, 0, {});
    ASSERT_NE(textured, nullptr);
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
    EXPECT_EQ(modelfuzz::Saved(loaded), saved);
}

TEST(Y3DModelFile, TexturesWithoutAnImageCodecNeitherLoadNorSave) {
    const Y3DTextureImageCodec* previous = SetTextureImageCodec(nullptr);
    Y3DPolygonModel model;
    DAVImage source;
    DAVImageInfo* image = source.CreateImage(ImageKindRGB, 2, 2, 32, 0);
    const RECT all{0, 0, 1, 1};
    ASSERT_EQ(model.CreateImagePrimitive(image, &all, nullptr, nullptr), QOR_SUCCESS);
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), QOR_SUCCESS);
    EXPECT_EQ(Text(model.SaveModel(&file)), "テクスチャ画像データの書き出しに失敗しました。");
    SetTextureImageCodec(previous);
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
    add(child, u"empty", nullptr);
    child.Parent = &parent;
    EXPECT_EQ(child.FindSurface(u"stone", 0), nullptr);
    EXPECT_EQ(child.FindSurface(u"stone", 1), a);
    EXPECT_EQ(child.FindSurface(u"empty", 0), nullptr);
    EXPECT_EQ(child.FindSurface(u"wood", 0x100), b);
    EWideString name;
    EXPECT_EQ(child.GetSurfaceName(name, a, 1), QOR_SUCCESS);
    EXPECT_EQ(std::u16string(name.GetBuffer()), u"stone");
    EXPECT_EQ(child.GetSurfaceName(name, a, 0), QOR_FAILURE);
    EXPECT_EQ(parent.GetSurfaceName(name, nullptr, 0), QOR_FAILURE);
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
    EXPECT_EQ(textures.FindTexture(u"bare", 1), image);
    EXPECT_EQ(textures.GetTextureName(name, image, 1), QOR_SUCCESS);
}
