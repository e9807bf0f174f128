/*
 * Builds models through the Y3DPolygonModel builders and checks the records they leave: counts,
 * face indices, generated names, vertexes and normals. The builders append to shared vertex and
 * normal lists that primitives point into, so several tests look at earlier primitives after later
 * ones were added. Reload passes a model through saving and loading, and the round-trip tests then
 * compare pointers as list offsets and the remaining data as bytes. The image builders start the
 * model afresh, while the mesh builders add to it.
 */
#include "fuzz/Y3DPolygonModelFuzzing.h"
#include "render/VectorRoutines.h"
#include "render/Y3DPolygonModel.h"
#include "runtime/QORHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Face {
    std::uint32_t i, j, k;
    bool operator==(const Face&) const = default;
};

// Word 1 of the face section is the face count and the faces start at word 2. A face takes four
// words, its corner count of 3 and then three indices, hence the step of 4.
std::vector<Face> FacesOf(Y3DMeshPrimitive* mesh) {
    std::vector<Face> faces;
    const std::uint32_t* section = MeshFaces(mesh);
    const std::uint32_t* face = section + 2;
    for (std::uint32_t f = 0; f < section[1]; ++f, face += 4) {
        EXPECT_EQ(face[0], 3u);
        faces.push_back({face[1], face[2], face[3]});
    }
    return faces;
}

// Texture coordinates are kept as raw 32-bit words, so their bits are copied into a float;
// converting the integer would give a different number.
float AsFloat(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

class Y3DModelBuild : public ::testing::Test {
protected:
    void SetUp() override { SelectVectorRoutines(); }

    DAVImageInfo* Image(int width, int height) {
        DAVImageInfo* image = source_.CreateImage(ImageKindRGB, width, height, 32, 0);
        // ASSERT_NE cannot be used in a function that returns a value, so a failed creation is
        // recorded here and the null pointer still reaches the caller.
        EXPECT_NE(image, nullptr);
        return image;
    }

    // The model saved and loaded again.
    void Reload(Y3DPolygonModel& model, Y3DPolygonModel& loaded) {
        // A failed ASSERT_EQ leaves only this function; the calling test carries on with whatever
        // is in loaded.
        const std::string bytes = modelfuzz::Saved(model);
        ASSERT_EQ(modelfuzz::Load(loaded, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size()),
                  QOR_SUCCESS);
        modelfuzz::CheckReferences(loaded);
    }

    // Declared before model_ and so destroyed after it, because primitives and surfaces in the
    // model keep plain pointers to the image created here.
    DAVImage source_;
    Y3DPolygonModel model_;
};

// Pointers differ by list: the same entries, and the rest byte for byte.
void ExpectSameRecord(const Y3DPolygonModel& model, Y3DPrimitive* built,
                      const Y3DPolygonModel& loaded, Y3DPrimitive* again) {
    const std::size_t size = Y3DPolygonModel::GetPrimitiveSize(built);
    // The plane is matched by its whole Kind, the mesh by one bit, since a mesh may carry further
    // bits such as Y3D_PRIMITIVE_NORMALS. What is left is taken to be a polygon with four corners.
    if (built->Kind == Y3D_PRIMITIVE_PLANE) {
        auto* p = static_cast<Y3DPlanePrimitive*>(built);
        auto* q = static_cast<Y3DPlanePrimitive*>(again);
        EXPECT_EQ(q->Axes[1] - loaded.GetNormals(), p->Axes[1] - model.GetNormals());
        EXPECT_EQ(q->Parameter, p->Parameter);
        EXPECT_EQ(q->Word, p->Word);
    } else if (built->Kind & Y3D_PRIMITIVE_MESH) {
        auto* p = static_cast<Y3DMeshPrimitive*>(built);
        auto* q = static_cast<Y3DMeshPrimitive*>(again);
        EXPECT_EQ(q->FirstVertex - loaded.GetVertexes(), p->FirstVertex - model.GetVertexes());
        // The data behind the fixed mesh record holds indices and no pointers, so it can be
        // compared as bytes. The size passed in therefore leaves out the fixed part.
        EXPECT_EQ(std::memcmp(MeshPairs(q), MeshPairs(p), size - sizeof(Y3DMeshPrimitive)), 0);
    } else {
        for (unsigned k = 0; k < 4; ++k) {
            // Corner k must refer to vertex k, which holds only for a polygon whose vertexes come
            // first in the model's list.
            EXPECT_EQ(PolygonEntries(again)[k].Vertex - loaded.GetVertexes(), int(k));
            EXPECT_EQ(PolygonEntries(again)[k].Pair[0], PolygonEntries(built)[k].Pair[0]);
            EXPECT_EQ(PolygonEntries(again)[k].Pair[1], PolygonEntries(built)[k].Pair[1]);
        }
    }
}

} // namespace

TEST_F(Y3DModelBuild, ImagePrimitiveShowsTheCallersImage) {
    DAVImageInfo* image = Image(64, 32);
    ASSERT_EQ(model_.CreateImagePrimitive(image, nullptr, nullptr, nullptr), QOR_SUCCESS);
    ASSERT_EQ(model_.GetPrimitiveCount(), 1u);
    auto* sprite = static_cast<Y3DSpritePrimitive*>(model_.GetPrimitive(0));
    EXPECT_EQ(sprite->Kind, Y3D_PRIMITIVE_SPRITE);
    // With no hot spot given, the sprite takes the middle of the image: 64 / 2 = 32 and 32 / 2 =
    // 16.
    EXPECT_EQ(sprite->HotSpot[0], 32.0f);
    EXPECT_EQ(sprite->HotSpot[1], 16.0f);
    EXPECT_EQ(sprite->Scale->x, 1.0f);
    EXPECT_EQ(sprite->Scale->y, 1.0f);
    EXPECT_EQ(sprite->Texture, image);
    // Without a rectangle the sprite points straight at the caller's image, and nothing is added
    // to the texture library.
    EXPECT_EQ(model_.Textures.GetCount(), 0u);

    // The scale is stored as one more normal and comes back as a file sprite's.
    const float scale[2] = {2, 3};
    ASSERT_EQ(model_.CreateImagePrimitive(image, nullptr, nullptr, scale), QOR_SUCCESS);
    Y3DPolygonModel loaded;
    Reload(model_, loaded);
    auto* again = static_cast<Y3DSpritePrimitive*>(loaded.GetPrimitive(0));
    EXPECT_EQ(loaded.GetNormalCount(), 1u);
    EXPECT_EQ(again->Scale, loaded.GetNormals());
    EXPECT_EQ(again->Scale->y, 3.0f);
    EXPECT_EQ(again->Surface, nullptr);
    EXPECT_EQ(again->HotSpot[0], 32.0f);
}

TEST_F(Y3DModelBuild, ImagePolygonPlaneAndQuad) {
    DAVImageInfo* image = Image(100, 50);
    // A rectangle with these extreme limits makes the builder produce a plane instead of a quad
    // with four corners.
    const RECT whole{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    const std::uint32_t word = 9;
    ASSERT_EQ(model_.CreateImagePolygon(image, &whole, nullptr, nullptr, 0.5f, &word), QOR_SUCCESS);
    auto* plane = static_cast<Y3DPlanePrimitive*>(model_.GetPrimitive(0));
    ASSERT_EQ(plane->Kind, Y3D_PRIMITIVE_PLANE);
    EXPECT_EQ(plane->Corner->x, 0.0f);
    EXPECT_EQ(plane->Axes[0]->x, 1.0f);
    EXPECT_EQ(plane->Axes[1]->y, 1.0f);
    EXPECT_EQ(plane->Word, 9u);
    EXPECT_EQ(plane->Surface, model_.Surfaces.FindSurface(u"image1", 0));
    EXPECT_EQ(plane->Surface->nShadingFlags, 0x1400u);
    EXPECT_EQ(plane->Surface->MipTextures[0], image);

    // The second call replaces the plane instead of adding to it, so the count stays at 1 and the
    // earlier plane pointer must not be used any more.
    ASSERT_EQ(model_.CreateImagePolygon(image, nullptr, nullptr, nullptr, 0, nullptr), QOR_SUCCESS);
    ASSERT_EQ(model_.GetPrimitiveCount(), 1u);
    Y3DPrimitive* quad = model_.GetPrimitive(0);
    ASSERT_EQ(quad->Kind, 3u);
    ASSERT_EQ(quad->VertexCount, 4u);
    // Columns are x, y and the two texture coordinates. The last pixel of a 100 by 50 image is
    // (99, 49), so the centre lies at (49.5, 24.5) and the corners run from -49.5 to 49.5 and from
    // -24.5 to 24.5.
    const float corners[4][4] = {{-49.5f, -24.5f, 0, 0},
                                 {49.5f, -24.5f, 99, 0},
                                 {49.5f, 24.5f, 99, 49},
                                 {-49.5f, 24.5f, 0, 49}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Y3DPolygonEntry& entry = PolygonEntries(quad)[i];
        EXPECT_EQ(entry.Vertex->x, corners[i][0]);
        EXPECT_EQ(entry.Vertex->y, corners[i][1]);
        EXPECT_EQ(model_.GetSourceVertexes()[i].x, corners[i][0]);
        EXPECT_EQ(AsFloat(entry.Pair[0]), corners[i][2]);
        EXPECT_EQ(AsFloat(entry.Pair[1]), corners[i][3]);
        EXPECT_EQ(entry.Normal->z, -1.0f);
    }

    // A new rectangle moves only the source corners; the texture coordinates stay.
    const RECT part{10, 10, 19, 29};
    DAVImageInfo* other = Image(20, 30);
    ASSERT_EQ(model_.AttachImagePolygon(other, &part, nullptr), QOR_SUCCESS);
    // The rectangle includes its right and bottom edges. Its x span is 19 - 10 = 9, which puts the
    // left corners at -4.5, and its y span is 29 - 10 = 19, which puts the lower ones at 9.5.
    EXPECT_EQ(model_.GetSourceVertexes()[0].x, -4.5f);
    EXPECT_EQ(model_.GetSourceVertexes()[2].y, 9.5f);
    // The vertex the quad points at belongs to the working list, which attaching does not update;
    // only the source list has moved.
    EXPECT_EQ(PolygonEntries(quad)[0].Vertex->x, -49.5f);
    EXPECT_EQ(quad->Surface->Textures[0], other);
}

TEST_F(Y3DModelBuild, AttachNeedsExactlyOnePrimitive) {
    DAVImageInfo* image = Image(8, 8);
    Y3DSurfaceAttribute* surface = model_.RegisterSurfaceAttribute(0xFFFFFF, 0, 0, {});
    // Two primitives share one surface, so the refusal below must also leave that surface's
    // texture slot empty.
    ASSERT_NE(model_.AddTriangleListPrimitive(surface, 1, 0, {}), nullptr);
    ASSERT_NE(model_.AddTriangleListPrimitive(surface, 1, 0, {}), nullptr);
    EXPECT_EQ(model_.AttachImagePolygon(image, nullptr, nullptr), QOR_FAILURE);
    EXPECT_EQ(surface->Textures[0], nullptr);
}

TEST_F(Y3DModelBuild, AttributesTakeTheFirstFreeGeneratedName) {
    Y3DSurfaceFactors factors{1, 2, 3, 4, 5, 6, 7, 1.25f};
    Y3DSurfaceAttribute* first =
        model_.RegisterSurfaceAttribute(0x102030, 0x010101, 0x1003, factors);
    ASSERT_EQ(model_.Surfaces.FindSurface(u"attr0", 0), first);
    // Bit 0x1000 of the requested flags is dropped for a surface without a texture, turning 0x1003
    // into 0x0003. RegisterTextureAttribute below does the reverse and adds it, turning 0x0002
    // into 0x1002.
    EXPECT_EQ(first->nShadingFlags, 0x0003u);
    EXPECT_EQ(first->nDeepness, 6);
    EXPECT_EQ(first->nRefraction, 1.25f);

    DAVImageInfo* image = Image(4, 4);
    Y3DSurfaceAttribute* textured = model_.RegisterTextureAttribute(image, 0x0002, factors);
    EXPECT_EQ(model_.Surfaces.FindSurface(u"attr1", 0), textured);
    EXPECT_EQ(textured->nShadingFlags, 0x1002u);
    EXPECT_EQ(textured->rgbColorMul, 0xFFFFFFu);
    EXPECT_EQ(textured->MipTextures[0], image);

    Y3DPolygonModel named;
    for (const char16_t* name : {u"attr2", u"attr3"})
        named.Surfaces.InsertEntry(new Y3DSurfaceEntry{
            EWideString(name), static_cast<Y3DSurfaceAttribute*>(qorHeapAllocate(
                                   nullptr, sizeof(Y3DSurfaceAttribute), QOR_HEAP_ZERO_FILL))});
    // The names attr0 and attr1 are free here, yet the new surface becomes attr4, so numbering
    // does not restart from zero. It must still step past the taken names attr2 and attr3.
    Y3DSurfaceAttribute* fourth = named.RegisterSurfaceAttribute(0, 0, 0, {});
    EXPECT_EQ(named.Surfaces.FindSurface(u"attr4", 0), fourth);
}

TEST_F(Y3DModelBuild, GridWithBothPoles) {
    Y3DGridMeshSize size;
    // Three bands need four rows, and the poles shrink the outer two to one vertex each: 2 rows of
    // 5 plus 2 poles give 12 vertexes. The pole bands have 4 faces each and the middle band 4 * 2
    // = 8, which gives 16.
    Y3DPolygonModel::CalcGridMeshSize(&size, 4, 3, Y3D_MESH_TOP_POLE | Y3D_MESH_BOTTOM_POLE);
    EXPECT_EQ(size.VertexCount, 12);
    EXPECT_EQ(size.FaceCount, 16);
    Y3DMeshPrimitive* mesh =
        model_.AddGridMeshPrimitive(nullptr, 4, 3, Y3D_MESH_TOP_POLE | Y3D_MESH_BOTTOM_POLE, {});
    ASSERT_NE(mesh, nullptr);
    const std::vector<Face> faces = FacesOf(mesh);
    ASSERT_EQ(faces.size(), 16u);
    // Vertex 0 is the top pole, 1 to 5 and 6 to 10 are the full rows, and 11 is the bottom pole.
    // Faces 0 to 3 fan out from the top, 4 to 11 fill the middle band in pairs, and 12 to 15 close
    // the bottom.
    EXPECT_EQ(faces[0], (Face{0, 1, 2}));
    EXPECT_EQ(faces[3], (Face{0, 4, 5}));
    EXPECT_EQ(faces[4], (Face{2, 1, 6}));
    EXPECT_EQ(faces[5], (Face{2, 6, 7}));
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(faces[i].k, 11u);
    EXPECT_EQ(faces[12], (Face{7, 6, 11}));
}

TEST_F(Y3DModelBuild, StripsAndLists) {
    Y3DMeshPrimitive* one = model_.AddTriangleStripPrimitive(nullptr, 1, 0, {});
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->VertexCount, 3u);
    EXPECT_EQ(FacesOf(one), (std::vector<Face>{{0, 1, 2}}));
    Y3DMeshPrimitive* two = model_.AddTriangleStripPrimitive(nullptr, 2, 0, {});
    // The second face lists its corners as 1, 3, 2 and not 1, 2, 3, which keeps its winding equal
    // to that of the first.
    EXPECT_EQ(FacesOf(two), (std::vector<Face>{{0, 1, 2}, {1, 3, 2}}));
    EXPECT_EQ(two->FirstVertex, model_.GetVertexes() + 3);
    EXPECT_EQ(model_.AddTriangleStripPrimitive(nullptr, 0, 0, {}), nullptr);
    EXPECT_EQ(model_.AddTriangleListPrimitive(nullptr, -1, 0, {}), nullptr);

    std::vector<Y3DFloatVector4> points(9);
    for (int i = 0; i < 9; ++i)
        points[i] = Y3DFloatVector4{float(i), 0, 0, 0};
    Y3DMeshPrimitive* list = model_.AddTriangleListPrimitive(nullptr, 2, 0, {points.data()});
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(FacesOf(list)[1], (Face{3, 4, 5}));
    // The strips before it use 3 and 4 vertexes, so this list starts at vertex 7, and its fifth
    // vertex holds points[4].
    EXPECT_EQ(model_.GetSourceVertexes()[7 + 4].x, 4.0f);
    // Earlier meshes still find their vertexes after the lists grew.
    EXPECT_EQ(one->FirstVertex, model_.GetVertexes());
    // A change of triangle count is refused, and the refusal must come before any copying: three
    // triangles need nine vertexes, but only eight follow points.data() + 1. The first vertex must
    // still be the old one.
    EXPECT_EQ(model_.ModifyTriangleListPrimitive(list, 3, 0, {points.data() + 1}), QOR_FAILURE);
    EXPECT_EQ(list->FirstVertex[0].x, 0.0f);
    EXPECT_EQ(model_.ModifyTriangleListPrimitive(list, 2, 0, {points.data() + 1}), QOR_SUCCESS);
    EXPECT_EQ(list->FirstVertex[0].x, 1.0f);
    // A successful change reaches the source list as well as the working list that FirstVertex
    // points into.
    EXPECT_EQ(model_.GetSourceVertexes()[7].x, 1.0f);
}

TEST_F(Y3DModelBuild, NormalsOfAFlatGridFaceOneWay) {
    std::vector<Y3DFloatVector4> grid;
    // Points go in row by row with x running fastest, as the grid builder numbers its vertexes: 3
    // rows of 4 for 3 by 2 cells.
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 3; ++x)
            grid.push_back({float(x), float(y), 0, 0});
    Y3DMeshPrimitive* mesh =
        model_.AddGridMeshPrimitive(nullptr, 3, 2, Y3D_MESH_CALC_NORMALS, {grid.data()});
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->Kind, Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_NORMALS);
    for (unsigned i = 0; i < mesh->VertexCount; ++i) {
        SCOPED_TRACE(i);
        // Either direction along z is accepted, but the next check makes all vertexes agree with
        // the first one.
        EXPECT_NEAR(std::fabs(model_.GetSourceNormals()[i].z), 1.0f, 1e-6);
        EXPECT_EQ(model_.GetSourceNormals()[i].z, model_.GetSourceNormals()[0].z);
    }
    // This list was added without the flag for normals, so there is nothing for CalcMeshNormals to
    // fill and it must fail.
    EXPECT_EQ(model_.CalcMeshNormals(model_.AddTriangleListPrimitive(nullptr, 1, 0, {})),
              QOR_FAILURE);
}

// Every grid up to 6 x 6 under every flag: the counts CalcGridMeshSize gives, every face
// inside its mesh, and the model survives saving and loading field for field.
TEST_F(Y3DModelBuild, GridsUnderEveryFlag) {
    const std::uint32_t flagSets[] = {0x01, 0x02, 0x10, 0x20};
    // The four low bits of combination pick entries from flagSets. For example, 5 is binary 0101
    // and adds 0x01 and 0x10 to the flag for normals.
    for (std::uint32_t combination = 0; combination < 16; ++combination) {
        std::uint32_t flags = Y3D_MESH_CALC_NORMALS;
        for (int bit = 0; bit < 4; ++bit)
            if (combination & (1u << bit))
                flags |= flagSets[bit];
        for (int a = 1; a <= 6; ++a) {
            for (int b = 1; b <= 6; ++b) {
                SCOPED_TRACE(std::to_string(a) + " x " + std::to_string(b) + " flags " +
                             std::to_string(flags));
                Y3DGridMeshSize size;
                Y3DPolygonModel::CalcGridMeshSize(&size, a, b, flags);
                Y3DPolygonModel model;
                // At least one element is kept even if the computed count is not positive, so that
                // data() points at real storage when the builder is called.
                std::vector<Y3DFloatVector4> points(size.VertexCount > 0 ? size.VertexCount : 1);
                for (std::size_t i = 0; i < points.size(); ++i)
                    points[i] =
                        Y3DFloatVector4{std::cos(float(i)), std::sin(float(i)), float(i), 0};
                // Two floats per vertex.
                std::vector<float> uv(points.size() * 2, 0.25f);
                Y3DSurfaceAttribute* surface = model.RegisterSurfaceAttribute(0xFFFFFF, 0, 0, {});
                Y3DMeshPrimitive* mesh = model.AddGridMeshPrimitive(
                    surface, a, b, flags, {points.data(), nullptr, uv.data()});
                if (!mesh) {
                    // Both poles leave a grid of one row with no row of its own.
                    EXPECT_LE(b + 1, 2) << "refused";
                    continue;
                }
                EXPECT_EQ(std::int64_t{mesh->VertexCount}, size.VertexCount);
                const std::vector<Face> faces = FacesOf(mesh);
                ASSERT_EQ(std::int64_t(faces.size()), size.FaceCount);
                for (const Face& face : faces)
                    ASSERT_TRUE(face.i < mesh->VertexCount && face.j < mesh->VertexCount &&
                                face.k < mesh->VertexCount);
                modelfuzz::CheckReferences(model);

                Y3DPolygonModel loaded;
                Reload(model, loaded);
                auto* again = static_cast<Y3DMeshPrimitive*>(loaded.GetPrimitive(0));
                ASSERT_EQ(Y3DPolygonModel::GetPrimitiveSize(again),
                          Y3DPolygonModel::GetPrimitiveSize(mesh));
                // Only the part behind the fixed record is compared as bytes; the pointers in the
                // fixed part differ between the two models.
                EXPECT_EQ(
                    std::memcmp(MeshPairs(again), MeshPairs(mesh),
                                Y3DPolygonModel::GetPrimitiveSize(mesh) - sizeof(Y3DMeshPrimitive)),
                    0);
                EXPECT_EQ(again->Kind, mesh->Kind);
                EXPECT_EQ(again->SizeWord, mesh->SizeWord);
                EXPECT_EQ(std::memcmp(loaded.GetSourceNormals(), model.GetSourceNormals(),
                                      16 * std::size_t{model.GetNormalCount()}),
                          0);
                EXPECT_EQ(std::memcmp(again->FirstVertex, mesh->FirstVertex,
                                      16 * std::size_t{mesh->VertexCount}),
                          0);
            }
        }
    }
}

// What every other builder made comes back from the file as it was, but for references
// to images that no library names.
TEST_F(Y3DModelBuild, BuiltModelsSurviveSavingAndLoading) {
    DAVImageInfo* image = Image(100, 50);
    const RECT whole{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    const std::uint32_t word = 0xABCD;
    for (const RECT* rectangle : {static_cast<const RECT*>(nullptr), &whole}) {
        SCOPED_TRACE(rectangle ? "plane" : "quad");
        // This call starts model_ afresh on both passes of the loop, which is why exactly three
        // primitives are expected each time: the image polygon, the strip and the list.
        ASSERT_EQ(model_.CreateImagePolygon(image, rectangle, nullptr, nullptr, 0.75f, &word),
                  QOR_SUCCESS);
        Y3DSurfaceAttribute* surface =
            model_.RegisterSurfaceAttribute(0x00FF00, 0x000010, 0x3, {9, 8, 7, 6, 5, 4, 3, 1.5f});
        // A strip of 4 triangles has 4 + 2 = 6 vertexes, and two coordinates for each make 12
        // floats.
        std::vector<float> uv(12, 0.5f);
        std::vector<std::uint32_t> colours(20, 0x80402010);
        ASSERT_NE(model_.AddTriangleStripPrimitive(surface, 4, Y3D_MESH_CALC_NORMALS,
                                                   {nullptr, nullptr, uv.data()}),
                  nullptr);
        ASSERT_NE(model_.AddTriangleListPrimitive(surface, 2, 0,
                                                  {nullptr, nullptr, nullptr, colours.data()}),
                  nullptr);
        Y3DPolygonModel loaded;
        Reload(model_, loaded);
        ASSERT_EQ(loaded.GetPrimitiveCount(), 3u);
        ASSERT_EQ(loaded.GetVertexCount(), model_.GetVertexCount());
        ASSERT_EQ(loaded.GetNormalCount(), model_.GetNormalCount());
        // The file carries the source vertexes, so the loaded working list is compared with the
        // source list of the built model.
        EXPECT_EQ(std::memcmp(loaded.GetVertexes(), model_.GetSourceVertexes(),
                              16 * std::size_t{model_.GetVertexCount()}),
                  0);
        for (unsigned i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            Y3DPrimitive* built = model_.GetPrimitive(i);
            Y3DPrimitive* again = loaded.GetPrimitive(i);
            const std::size_t size = Y3DPolygonModel::GetPrimitiveSize(built);
            ASSERT_EQ(Y3DPolygonModel::GetPrimitiveSize(again), size);
            EXPECT_EQ(again->Kind, built->Kind);
            EXPECT_EQ(again->VertexCount, built->VertexCount);
            EXPECT_EQ(again->SizeWord, built->SizeWord);
            ExpectSameRecord(model_, built, loaded, again);
            // Works on a copy so that the built surface stays as it is. The caller's image has no
            // entry in the texture library and loads back as null, so both slots that may hold it
            // are cleared before the byte comparison.
            Y3DSurfaceAttribute expected = *built->Surface;
            expected.Textures[0] = expected.MipTextures[0] = nullptr;
            EXPECT_EQ(std::memcmp(again->Surface, &expected, sizeof expected), 0);
        }
    }
}
