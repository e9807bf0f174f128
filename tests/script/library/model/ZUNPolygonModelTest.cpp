// The PolygonModel from scripts: model files with bones (written as the renderer's tests
// write them), image models of a Resource's picture, surfaces and meshes from Buffers,
// assignment, and the saved record with what it rebuilds.
#include "../LibraryTestSupport.h"
#include "render/ModelFileTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/library/model/ZUNPolygonModel.h"
#include "script/library/resource/ZUNResource.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A 24-bit bottom-up BMP of w x h whose pixel (x, y) is colour(x, y) (0xRRGGBB).
template <class Colour> std::string Bitmap(std::int32_t w, std::int32_t h, Colour colour) {
    // BMP rows end on a four-byte boundary, so the three bytes a pixel are rounded up: a width of
    // 10 gives 30 bytes and a stride of 32, while 8 and 64 give 24 and 192 with no padding.
    const std::uint32_t stride = (std::uint32_t(w) * 3 + 3) & ~3u, pixels = stride * h;
    std::string out = "BM";
    // Appends the low bytes of v, lowest first, which is the byte order BMP fields have whatever
    // machine runs the test.
    auto word = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char(v >> (8 * i));
    };
    // File header: the whole size, a reserved word, and where the pixels begin. With the two
    // letters it takes 14 bytes, and the 40 of the next header bring the pixels to byte 54.
    word(54 + pixels, 4), word(0, 4), word(54, 4);
    // The height goes in positive, which in a BMP means that the rows are stored from the bottom
    // up; the loop below has to match it.
    word(40, 4), word(std::uint32_t(w), 4), word(std::uint32_t(h), 4), word(1, 2), word(24, 2);
    // No compression, the size of the pixel data, the resolution in pixels per metre, and no
    // palette entries.
    word(0, 4), word(pixels, 4), word(2835, 4), word(2835, 4), word(0, 4), word(0, 4);
    // Starting at h - 1 keeps y = 0 as the top row of the picture, so a test can compare a loaded
    // pixel (x, y) with colour(x, y) directly.
    for (std::int32_t y = h - 1; y >= 0; --y) {
        std::string row;
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, y);
            // Blue, green, red: the lowest byte of 0xRRGGBB comes first.
            row += char(c), row += char(c >> 8), row += char(c >> 16);
        }
        // Fills the row up to the stride; without it the rows of a width such as 10 would drift by
        // two bytes each.
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

// Gives each pixel its own colour while x stays below 64 and y below 32: the largest values, 63 *
// 4 = 252 and 31 * 8 = 248, still fit their bytes. Beyond that a channel would spill into the next
// one. Pixel (5, 2) is 0x141040.
std::uint32_t Stripes(std::int32_t x, std::int32_t y) {
    return std::uint32_t(x * 4) << 16 | std::uint32_t(y * 8) << 8 | 0x40;
}

// Scripts do most of the work here: a test writes its files, runs a program, then reads the
// program's globals through these helpers and looks into the C++ objects behind them. Call goes
// round the script for arguments that a test builds itself.
class PolygonModelTest : public librarytest::LibraryTest {
protected:
    // The stream is a temporary, so the file is closed when the statement ends and a script run
    // next finds all its bytes. Binary mode keeps line-end bytes inside a picture or model
    // unchanged.
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder.Path() + "/" + name, std::ios::binary) << bytes;
    }
    std::int64_t Integer(const std::u16string& name) {
        return compilertest::IntegerGlobal(target->image, name);
    }
    // A global that is no String records a failure and answers an empty text, so the caller's
    // comparison can still run. A String without a buffer also reads as empty, but without that
    // failure.
    std::u16string Text(const std::u16string& name) {
        ZUNString* text = DynamicCastToString(ZUNReference::Follow(Global(name)));
        EXPECT_NE(text, nullptr) << "a String";
        return text && text->text.GetBuffer() ? std::u16string(text->text.GetBuffer()) : u"";
    }
    // Null if the global reaches no PolygonModel. The object belongs to the script's context, so
    // tests ask again after another Run or after SaveAndLoad instead of keeping the pointer.
    ZUNPolygonModel* Model(const std::u16string& name) {
        return DynamicCastToPolygonModel(ZUNReference::Follow(Global(name)));
    }
    // Saves the context and loads it again.
    void SaveAndLoad() {
        // Save and load answer a message, null meaning success. The file is written and read
        // through one position, so it must go back to the beginning before LoadContext.
        EMemoryFile saved;
        ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
        const char* message = context->SaveContext(&saved);
        ASSERT_EQ(message, nullptr) << message;
        saved.Seek(0, QOR_SEEK_BEGIN);
        message = context->LoadContext(&saved);
        ASSERT_EQ(message, nullptr) << message;
    }
    // Calls the member with the object and the arguments (which it takes); the result.
    std::int64_t Call(ZUNObject& self, const char16_t* name, std::vector<ZUNObject*> rest) {
        // Works in the two steps of a member call: the name is turned into an index, then the
        // index is called with a list of objects.
        int index = -1;
        EXPECT_EQ(self.QueryMemberFunction(context.get(), &index, name), nullptr) << "member";
        // The object itself comes first and the arguments follow in order. A null entry stands for
        // an argument left out.
        EPtrArray list;
        list.Add(&self);
        for (ZUNObject* argument : rest)
            list.Add(argument);
        // The result is pushed on the context's stack, so the count before the call is also the
        // index at which the result will lie.
        const unsigned before = context->stack.elements.GetCount();
        const char* message = self.CallMemberFunction(context.get(), index, &list);
        // Done before the message is looked at, so the arguments are freed after a failed call
        // too; deleting a null entry does nothing.
        for (ZUNObject* argument : rest)
            delete argument;
        EXPECT_EQ(message, nullptr) << message;
        // A failed call left no result to take from the stack. INT64_MIN cannot be confused with
        // the small indexes and status values that the tests expect.
        if (message)
            return INT64_MIN;
        // The pointer is taken out before the stack shrinks back to its old size, and the value is
        // read before the object is released; either step done earlier would lose the result.
        auto* top = static_cast<ZUNObject*>(context->stack.elements.GetAt(before));
        context->stack.elements.SetSize(before);
        const std::int64_t value = compilertest::IntegerValue(top);
        context->ReleaseObject(top);
        return value;
    }
};

// Compares the vertexes as they stand after any bending. Unequal counts end the function before
// the loop, which would otherwise index past the shorter model. The tolerance of 1e-6 leaves room
// for single-precision rounding.
void ExpectSameVertexes(const Y3DPolygonModel& a, const Y3DPolygonModel& b) {
    ASSERT_EQ(a.GetVertexCount(), b.GetVertexCount());
    for (unsigned i = 0; i < a.GetVertexCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(a.GetSourceVertexes()[i].x, b.GetSourceVertexes()[i].x, 1e-6f);
        EXPECT_NEAR(a.GetSourceVertexes()[i].y, b.GetSourceVertexes()[i].y, 1e-6f);
        EXPECT_NEAR(a.GetSourceVertexes()[i].z, b.GetSourceVertexes()[i].z, 1e-6f);
    }
}

// A file that cannot be opened or read answers 1 and leaves the loaded model and its name;
// bone handles move and turn their bones as the engine's own bending does.
TEST_F(PolygonModelTest, ModelFilesBonesAndBending) {
    // The same bytes serve twice: as the file the script loads and as the source of the expected
    // model further down. The cut copy lacks its last 40 bytes, so it can be opened but not read
    // to its end.
    const std::string bytes = modeltest::Fixture("bone.model");
    ASSERT_FALSE(bytes.empty());
    Write("bone.model", bytes);
    Write("cut.model", bytes.substr(0, bytes.size() - 40));
    // The order matters: one failure comes before any model is loaded and two come after. The
    // bones are then looked up in what those failures left behind, so a model lost by them would
    // show here.
    ASSERT_EQ(Run(u"PolygonModel m\n"
                  u"missingFirst = m.LoadModel(\"absent.model\")\n"
                  u"loaded = m.LoadModel(\"bone.model\")\n"
                  u"missing = m.LoadModel(\"absent.model\")\n"
                  u"cut = m.LoadModel(\"cut.model\")\n"
                  u"Reference hip\n"
                  u"hip := m.FindBoneAs(\"hip\")\n"
                  u"Reference none\n"
                  u"none := m.FindBoneAs(\"knee\")\n"
                  u"Reference p\n"
                  u"p := hip.Position()\n"
                  u"p.x = 2.0\n"
                  u"p.y = 0.1\n"
                  u"hip.RevolveOnZ(90)\n"
                  u"bent = m.TransformAccordingAsBone()\n",
                  {u"missingFirst", u"loaded", u"missing", u"cut", u"bent"}),
              "");
    EXPECT_EQ(Integer(u"missingFirst"), 1);
    EXPECT_EQ(Integer(u"loaded"), 0);
    EXPECT_EQ(Integer(u"missing"), 1);
    EXPECT_EQ(Integer(u"cut"), 1);
    EXPECT_EQ(Integer(u"bent"), 0);
    ZUNPolygonModel* m = Model(u"m");
    ASSERT_NE(m, nullptr);
    // Still the name of the successful load, although two other names were tried after it.
    EXPECT_EQ(std::u16string(m->modelFileName.GetBuffer()), u"bone.model");
    ASSERT_EQ(m->bones.GetCount(), 3u) << "both trees, the sub-bone too";
    EXPECT_EQ(std::u16string(m->bones.GetAt(0)->Name.GetBuffer()), u"hip");
    EXPECT_EQ(std::u16string(m->bones.GetAt(1)->Name.GetBuffer()), u"leg");
    EXPECT_EQ(std::u16string(m->bones.GetAt(2)->Name.GetBuffer()), u"tail");
    // An unknown bone name is no error; the Reference simply reaches nothing.
    EXPECT_EQ(ZUNReference::Follow(Global(u"none")), nullptr);
    ZUNModelJoint* hip = DynamicCastToModelJoint(ZUNReference::Follow(Global(u"hip")));
    ASSERT_NE(hip, nullptr);
    // The handle points at the model's own joint and not at a copy, which is why moving it in the
    // script bends this model.
    EXPECT_EQ(hip->boundJoint, m->Bones.GetAt(0));

    // A second model, bent through the engine's joints without any script, gives the expected
    // vertexes.
    Y3DBonePolygonModel expected;
    ASSERT_EQ(modeltest::LoadBytes(expected, bytes), QOR_SUCCESS);
    Y3DModelJoint* bone = expected.Bones.GetAt(0);
    bone->RevolveOnZ(90);
    // The script's 0.1 is expected after rounding to single precision, about 0.1000000015. The
    // script set the position before the turn and here the turn comes first, so equal vertexes
    // also mean that the turn leaves the position alone.
    bone->Translation = {2.0, double(0.1f), 0.0};
    expected.TransformAccordingAsBone();
    ExpectSameVertexes(*m, expected);
    // Two models that both failed to bend would agree with each other, so the bent vertexes must
    // also differ from the ones the bending started from.
    EXPECT_NE(m->GetSourceVertexes()[0].x, m->GetBoneVertexes()[0].x) << "the model moved";

    // Deleting the model deletes the handles: the script's Reference reaches nothing.
    ASSERT_EQ(Run(u"PolygonModel m\n"
                  u"m.LoadModel(\"bone.model\")\n"
                  u"Reference tail\n"
                  u"tail := m.FindBoneAs(\"tail\")\n"
                  u"m.DeleteModel()\n"),
              "");
    EXPECT_EQ(ZUNReference::Follow(Global(u"tail")), nullptr);
    EXPECT_EQ(Model(u"m")->bones.GetCount(), 0u);
}

// One call of CreateImagePrimitive and what the model must hold after it. The rectangle includes
// its right and bottom edges: 10 to 19 is 19 - 10 + 1 = 10 texels wide, and its default centre is
// (10 + 19) / 2 = 14.5.
struct ImageCase {
    // Pasted into the script directly after the Resource, so it begins with its own comma or is
    // empty.
    const char16_t* arguments;
    RECT rectangle;
    float centre[2], scale[2];
    std::int32_t width, height; // of the texture
};

// Without arguments the whole image, centred, at scale 1; a Rect cuts the image and moves
// the default centre; Vector2D arguments set the centre and the scale.
TEST_F(PolygonModelTest, ImagePrimitivesShowTheResourceImage) {
    Write("picture.bmp", Bitmap(64, 32, &Stripes));
    // The last case cuts the same rectangle as the second but expects the centre (3, 5) exactly as
    // given, neither replaced by the default 14.5, 7.5 nor shifted by the rectangle's corner.
    const ImageCase cases[] = {
        {u"", {0, 0, 63, 31}, {31.5f, 15.5f}, {1, 1}, 64, 32},
        {u", 0, cut", {10, 4, 19, 11}, {14.5f, 7.5f}, {1, 1}, 10, 8},
        {u", 0, cut, centre, size", {10, 4, 19, 11}, {3, 5}, {2, 0.5f}, 10, 8},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(EString(c.arguments).GetBuffer());
        // Each case runs the whole program anew. The Rect and both vectors are declared even where
        // the arguments don't use them, so that only the call differs.
        ASSERT_EQ(Run(u"Resource r\n"
                      u"r.LoadImage(\"picture.bmp\")\n"
                      u"Rect cut\n"
                      u"cut.left = 10\n"
                      u"cut.top = 4\n"
                      u"cut.right = 19\n"
                      u"cut.bottom = 11\n"
                      u"Vector2D centre\n"
                      u"centre.x = 3.0\n"
                      u"centre.y = 5.0\n"
                      u"Vector2D size\n"
                      u"size.x = 2.0\n"
                      u"size.y = 0.5\n"
                      u"PolygonModel m\n"
                      u"made = m.CreateImagePrimitive(r" +
                          std::u16string(c.arguments) + u")\n",
                      {u"made"}),
                  "");
        EXPECT_EQ(Integer(u"made"), 0);
        ZUNPolygonModel* m = Model(u"m");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->imageKind, ZUN_IMAGE_MODEL_PRIMITIVE);
        EXPECT_EQ(m->sourceRect.left, c.rectangle.left);
        EXPECT_EQ(m->sourceRect.bottom, c.rectangle.bottom);
        EXPECT_EQ(m->centre[0], c.centre[0]);
        EXPECT_EQ(m->centre[1], c.centre[1]);
        ASSERT_EQ(m->GetPrimitiveCount(), 1u);
        // The cast checks nothing by itself; the kind on the next line must hold before the
        // sprite's own fields mean anything.
        auto* sprite = static_cast<Y3DSpritePrimitive*>(m->GetPrimitive(0));
        ASSERT_EQ(sprite->Kind, Y3D_PRIMITIVE_SPRITE);
        EXPECT_EQ(sprite->HotSpot[0], c.centre[0]);
        EXPECT_EQ(sprite->HotSpot[1], c.centre[1]);
        EXPECT_EQ(sprite->Scale->x, c.scale[0]);
        EXPECT_EQ(sprite->Scale->y, c.scale[1]);
        ASSERT_NE(sprite->Texture, nullptr);
        // The texture has the size of the cut, 10 by 8 in the later cases, and not that of the 64
        // by 32 picture.
        EXPECT_EQ(sprite->Texture->Width, c.width);
        EXPECT_EQ(sprite->Texture->Height, c.height);
        // The model refers to the script's own Resource object, not to a copy of it.
        EXPECT_EQ(ZUNReference::Follow(&m->imageRef), Global(u"r"));
    }
}

// The image members need a Resource that holds a picture; assignment and operators are
// refused.
TEST_F(PolygonModelTest, WhatTheModelRefuses) {
    // Run answers the message that stopped the program, so each program ends with the call that
    // must fail. A Resource without a picture and a plain number get the same message from the
    // image members.
    const struct {
        const char16_t* program;
        const char* message;
    } cases[] = {
        {u"Resource r\nPolygonModel m\nm.CreateImagePrimitive(r)\n", "画像が指定されていません。"},
        {u"PolygonModel m\nm.CreateImagePolygon(5)\n", "画像が指定されていません。"},
        {u"PolygonModel m\nm.RegisterSurfaceAttribute(5)\n",
         "引数に SurfaceAttribute 構造体が指定されていません"},
        {u"PolygonModel m\nSurfaceAttribute a\nm.RegisterTextureAttribute(a, a)\n",
         "引数に Resource が指定されていません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.program).GetBuffer());
        EXPECT_EQ(Run(c.program), c.message);
    }
    // A program that ends without an error provides the context for the direct calls below.
    ASSERT_EQ(Run(u""), "");
    ZUNPolygonModel model, other;
    // Refused even though the source is a PolygonModel too, so the type of the right side makes no
    // difference here.
    EXPECT_STREQ(model.Move(context.get(), &other), "PolygonModel への定義されていない代入です。");
    int index = 0;
    EXPECT_STREQ(model.QueryMemberFunction(context.get(), &index, u"Nothing"),
                 "定義されていない PolygonModel のメンバ関数を呼び出そうとしました。");
    EPtrArray self;
    // The list carries the object itself, as in any member call, so what gets refused is the index
    // 15 and not a missing object.
    self.Add(static_cast<ZUNObject*>(&model));
    EXPECT_STREQ(model.CallMemberFunction(context.get(), 15, &self),
                 "定義されていない PolygonModel のメンバ関数を呼び出そうとしています。");
}

// A registered surface's name finds it for the mesh members; counts past the bound and
// buffers too short for the count build nothing.
TEST_F(PolygonModelTest, SurfacesAndMeshesFromBuffers) {
    // A vertex takes three floats, so one triangle needs 3 * 12 = 36 bytes, just what b holds, in
    // a list as in a strip. Two listed triangles need 72. The larger counts aim at the arithmetic:
    // 2147483647 triangles in a strip need two vertexes more, past a signed 32-bit integer, and
    // 65536 * 65536 is 2^32, which is 0 in 32 bits.
    ASSERT_EQ(Run(u"PolygonModel m\n"
                  u"SurfaceAttribute a\n"
                  u"a.nShadingFlags = 4097\n"
                  u"a.rgbColorMul = 8421504\n"
                  u"a.rgbShadeMul = 1056816\n"
                  u"Reference name\n"
                  u"name := m.RegisterSurfaceAttribute(a)\n"
                  u"Buffer b\n"
                  u"b.CreateBuffer(36)\n"
                  u"unknown = m.AddTriangleListPrimitive(\"nothing\", 1, 0, b)\n"
                  u"first = m.AddTriangleListPrimitive(name, 1, 0, b)\n"
                  u"strip = m.AddTriangleStripPrimitive(name, 1, 0, b)\n"
                  u"tooShort = m.AddTriangleListPrimitive(name, 2, 0, b)\n"
                  u"past = m.AddTriangleListPrimitive(name, 100000000, 0, b)\n"
                  u"wrapped = m.AddTriangleStripPrimitive(name, 2147483647, 0, b)\n"
                  u"hugeGrid = m.AddGridMeshPrimitive(name, 65536, 65536, 0, b)\n"
                  u"emptyGrid = m.AddGridMeshPrimitive(name, 0, 3, 0, b)\n"
                  u"modified = m.ModifyTriangleListPrimitive(0, 1, 0, b)\n"
                  u"Buffer big\n"
                  u"big.CreateBuffer(72)\n"
                  u"wrongCount = m.ModifyTriangleListPrimitive(0, 2, 0, big)\n"
                  u"noPrimitive = m.ModifyTriangleListPrimitive(9, 1, 0, b)\n"
                  u"emptyModify = m.ModifyGridMeshPrimitive(0, 0, 0, 0, b)\n",
                  {u"unknown", u"first", u"strip", u"tooShort", u"past", u"wrapped",
                   u"hugeGrid", u"emptyGrid", u"modified", u"wrongCount", u"noPrimitive",
                   u"emptyModify"}),
              "");
    EXPECT_EQ(Text(u"name"), u"attr0");
    // The Add members answer the new primitive's index, or -1 when they build nothing.
    // ModifyTriangleListPrimitive answers 0 for success and 1 for a refusal. The buffer called big
    // holds enough for two triangles, so wrongCount fails because primitive 0 has one, not for
    // lack of bytes.
    const struct {
        const char16_t* name;
        std::int64_t value;
    } answers[] = {{u"unknown", -1},   {u"first", 0},      {u"strip", 1},
                   {u"tooShort", -1},  {u"past", -1},      {u"wrapped", -1},
                   {u"hugeGrid", -1},  {u"emptyGrid", -1}, {u"modified", 0},
                   {u"wrongCount", 1}, {u"noPrimitive", 1}, {u"emptyModify", -1}};
    for (const auto& answer : answers)
        EXPECT_EQ(Integer(answer.name), answer.value) << EString(answer.name).GetBuffer();
    ZUNPolygonModel* m = Model(u"m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetPrimitiveCount(), 2u) << "nothing built by the failures";
    // Three from the list and three from the strip: a refused call must not leave vertexes behind
    // either.
    EXPECT_EQ(m->GetVertexCount(), 6u);
    Y3DSurfaceAttribute* surface = m->Surfaces.FindSurface(u"attr0", 0);
    ASSERT_NE(surface, nullptr);
    // The script's 4097 is 0x1001, of which only bit 0 remains. The two colours below arrive
    // unchanged: 8421504 is 0x808080 and 1056816 is 0x102030.
    EXPECT_EQ(surface->nShadingFlags, 1u) << "the texture bit is cleared";
    EXPECT_EQ(surface->rgbColorMul, 0x808080u);
    EXPECT_EQ(surface->rgbShadeMul, 0x102030u);

    // The positions' three floats a vertex become four; the pairs are taken as they are.
    const float positions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float uv[] = {0.5f, 0.25f, 1, 0, 0, 1};
    // Both Buffers are made with new because Call deletes the arguments it is given.
    auto* where = new ZUNBuffer;
    ASSERT_EQ(where->Create(sizeof positions, 0), 0);
    std::memcpy(where->LockMemory(0, sizeof positions, 1), positions, sizeof positions);
    auto* coordinates = new ZUNBuffer;
    ASSERT_EQ(coordinates->Create(sizeof uv, 0), 0);
    std::memcpy(coordinates->LockMemory(0, sizeof uv, 1), uv, sizeof uv);
    // The null entry leaves out the argument between the positions and the coordinates.
    const std::int64_t index =
        Call(*m, u"AddTriangleListPrimitive",
             {new ZUNString(u"attr0"), new ZUNInteger(1), new ZUNInteger(0), where, nullptr,
              coordinates});
    // The list and the strip made by the script already hold the indexes 0 and 1.
    ASSERT_EQ(index, 2);
    auto* mesh = static_cast<Y3DMeshPrimitive*>(m->GetPrimitive(2));
    EXPECT_EQ(mesh->Kind, Y3D_PRIMITIVE_MESH | Y3D_PRIMITIVE_TEXTURE);
    EXPECT_EQ(mesh->Surface, surface);
    // Skips the six vertexes of the first two primitives. After that v[1].x is positions[3],
    // v[2].z is positions[8], and w is the added fourth float, filled with 0.
    const Y3DFloatVector4* v = m->GetSourceVertexes() + 6;
    EXPECT_EQ(v[1].x, 4.0f);
    EXPECT_EQ(v[2].z, 9.0f);
    EXPECT_EQ(v[2].w, 0.0f);
    float pair[2];
    // Copied as bytes, so the comparison needs no assumption about the type in which the mesh
    // stores its pairs.
    std::memcpy(pair, MeshPairs(mesh), sizeof pair);
    EXPECT_EQ(pair[0], 0.5f);
    EXPECT_EQ(pair[1], 0.25f);
}

// A texture is the model's own copy of the Resource's picture, in its texture library under
// the surface's name.
TEST_F(PolygonModelTest, TextureAttributesKeepACopyOfThePicture) {
    Write("picture.bmp", Bitmap(8, 4, &Stripes));
    // The Resource lets its picture go only at the end, after the texture was registered from it.
    // A Resource that holds no picture doesn't stop the program.
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"picture.bmp\")\n"
                  u"PolygonModel m\n"
                  u"SurfaceAttribute a\n"
                  u"Reference name\n"
                  u"name := m.RegisterTextureAttribute(r, a)\n"
                  u"Resource empty\n"
                  u"Reference none\n"
                  u"none := m.RegisterTextureAttribute(empty, a)\n"
                  u"r.Release()\n"),
              "");
    EXPECT_EQ(Text(u"name"), u"attr0");
    // Text also checks the type, so the refusal answers an empty String and not a Reference to
    // nothing.
    EXPECT_EQ(Text(u"none"), u"");
    ZUNPolygonModel* m = Model(u"m");
    ASSERT_NE(m, nullptr);
    DAVImageInfo* texture = m->Textures.FindTexture(u"attr0", 0);
    ASSERT_NE(texture, nullptr);
    // The surface points at the very texture in the library; there is no further copy between
    // them.
    EXPECT_EQ(m->Surfaces.FindSurface(u"attr0", 0)->Textures[0], texture);
    ASSERT_EQ(texture->Width, 8);
    // Still readable after the Resource let its picture go.
    ASSERT_GE(texture->BitsPerPixel, 24u);
    // Pixel (5, 2), found by whole rows of Pitch bytes and then by pixels of three or four bytes.
    // The check above for 24 bits guarantees the three colour bytes read next, blue first.
    const std::uint8_t* pixel =
        texture->Pixels + 2 * texture->Pitch + 5 * (texture->BitsPerPixel / 8);
    EXPECT_EQ(std::uint32_t(pixel[0] | pixel[1] << 8 | pixel[2] << 16), Stripes(5, 2));
}

// After LoadModel the record names the file, which is loaded again; after
// CreateImagePolygon it holds the Resource and the parameters, and the commit rebuilds the
// polygon from the loaded Resource. The surface's texture words are stored as 0.
TEST_F(PolygonModelTest, SavedModelsAreRebuilt) {
    const std::string bytes = modeltest::Fixture("bone.model");
    Write("bone.model", bytes);
    Write("picture.bmp", Bitmap(64, 32, &Stripes));
    // The gap between cut and a leaves out the centre, so the model must work it out from the
    // rectangle: (8 + 39) / 2 = 23.5 and (0 + 15) / 2 = 7.5.
    ASSERT_EQ(Run(u"PolygonModel file\n"
                  u"file.LoadModel(\"bone.model\")\n"
                  u"Resource r\n"
                  u"r.LoadImage(\"picture.bmp\")\n"
                  u"Rect cut\n"
                  u"cut.left = 8\n"
                  u"cut.top = 0\n"
                  u"cut.right = 39\n"
                  u"cut.bottom = 15\n"
                  u"SurfaceAttribute a\n"
                  u"a.nTransparency = 64\n"
                  u"PolygonModel image\n"
                  u"image.CreateImagePolygon(r, 0, cut, , a)\n"),
              "");
    ZUNPolygonModel* image = Model(u"image");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->imageKind, ZUN_IMAGE_MODEL_POLYGON);
    // Includes 0x1000, the bit that registering a surface without a texture clears.
    EXPECT_EQ(image->surface.nShadingFlags, 0x1400u);
    EXPECT_EQ(image->surface.nTransparency, 64);

    // The surface must really hold a pointer here, or the zeros found in the record below would
    // prove nothing.
    EXPECT_NE(image->surface.Textures[0], nullptr);
    // The record of a model that holds no Resource, as the record ends the same way.
    ZUNPolygonModel alone;
    // Copies the surface with its texture pointer into a model that has neither a file name nor a
    // Resource.
    alone.surface = image->surface;
    EMemoryFile record;
    ASSERT_EQ(record.Create(0), QOR_SUCCESS);
    ASSERT_EQ(alone.Save(&record, context.get()), nullptr);
    // Keeps the subtraction below from reaching in front of the buffer.
    ASSERT_GE(record.GetLength(), 88u);
    // The surface is the last 88 bytes of the record, so it is found from the end, whatever length
    // the parts before it have. The two words checked lie at its bytes 16 and 32.
    const std::uint8_t* stored =
        static_cast<const std::uint8_t*>(record.GetBuffer()) + record.GetLength() - 88;
    std::uint32_t words[2];
    std::memcpy(&words[0], stored + 16, 4);
    std::memcpy(&words[1], stored + 32, 4);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0u);

    // The pointers taken before this belong to the objects that were saved, so both models are
    // looked up again below.
    SaveAndLoad();
    ZUNPolygonModel* file = Model(u"file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::u16string(file->modelFileName.GetBuffer()), u"bone.model");
    EXPECT_EQ(file->bones.GetCount(), 3u);
    Y3DBonePolygonModel expected;
    ASSERT_EQ(modeltest::LoadBytes(expected, bytes), QOR_SUCCESS);
    // Compared with a model fresh from the same bytes: the record gives the file's name and the
    // vertexes come from the file.
    ExpectSameVertexes(*file, expected);

    image = Model(u"image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->imageKind, ZUN_IMAGE_MODEL_POLYGON);
    EXPECT_EQ(image->sourceRect.right, 39);
    EXPECT_EQ(image->centre[0], 23.5f);
    ASSERT_EQ(image->GetPrimitiveCount(), 1u) << "rebuilt on commit";
    Y3DPrimitive* polygon = image->GetPrimitive(0);
    ASSERT_EQ(polygon->VertexCount, 4u);
    ZUNResource* r = DynamicCastToResource(ZUNReference::Follow(Global(u"r")));
    ASSERT_NE(r, nullptr);
    // The rebuilt polygon shows the loaded Resource's own image, the same pointer and not a copy
    // as RegisterTextureAttribute makes. The Resource must therefore have its picture back before
    // the polygon is rebuilt.
    EXPECT_EQ(polygon->Surface->Textures[0], ResourceModelImage(r, 0));
    EXPECT_EQ(polygon->Surface->nTransparency, 64);
    // Corner 2 is the right bottom one. Corners are stored relative to the centre, so it lies at
    // 39 - 23.5 = 15.5 and 15 - 7.5 = 7.5.
    const Y3DFloatVector4& corner = image->GetSourceVertexes()[2];
    EXPECT_EQ(corner.x, 39 - 23.5f);
    EXPECT_EQ(corner.y, 15 - 7.5f);
}

// A record whose name is longer than what follows fails before anything is read.
TEST_F(PolygonModelTest, RecordsThatCannotHoldTheirNameFail) {
    ASSERT_EQ(Run(u""), "");
    EMemoryFile record;
    ASSERT_EQ(record.Create(0), QOR_SUCCESS);
    // Claims a name of 1000, while only the four UTF-16 characters of the next write, 8 bytes,
    // follow it.
    const std::uint32_t length = 1000;
    record.Write(&length, 4);
    record.Write(u"bone", 8);
    record.Seek(0, QOR_SEEK_BEGIN);
    ZUNPolygonModel model;
    EXPECT_NE(model.Load(&record, context.get()), nullptr);
    // A failed load leaves the name empty, without even the four characters that were there to
    // read.
    EXPECT_EQ(model.modelFileName.GetLength(), 0u);
}

// An image model holds the picture it shows: the Resource may let it go meanwhile.
TEST_F(PolygonModelTest, ImageModelsKeepTheirPictureAfterTheResourceLetsItGo) {
    Write("picture.bmp", Bitmap(8, 4, &Stripes));
    Write("other.bmp", Bitmap(8, 4, [](std::int32_t, std::int32_t) { return 0x123456u; }));
    // Both ways of building are tried because they keep the picture in different places: the
    // sprite in its own field, the polygon in its surface.
    for (const char16_t* build : {u"m.CreateImagePolygon(r)\n", u"m.CreateImagePrimitive(r)\n"}) {
        SCOPED_TRACE(EString(build).GetBuffer());
        // The two pictures loaded after the release have the same size as the first. Had its
        // memory been freed, they could take it over, and the pixel read below would be 0x123456.
        ASSERT_EQ(Run(u"Resource r\n"
                      u"r.LoadImage(\"picture.bmp\")\n"
                      u"PolygonModel m\n" +
                          std::u16string(build) +
                          u"r.Release()\n"
                          u"Resource q\n"
                          u"q.LoadImage(\"other.bmp\")\n"
                          u"Resource p\n"
                          u"p.LoadImage(\"other.bmp\")\n"),
                  "");
        ZUNPolygonModel* m = Model(u"m");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->GetPrimitiveCount(), 1u);
        Y3DPrimitive* record = m->GetPrimitive(0);
        const DAVImageInfo* texture = record->Kind == Y3D_PRIMITIVE_SPRITE
                                          ? static_cast<Y3DSpritePrimitive*>(record)->Texture
                                          : record->Surface->Textures[0];
        ASSERT_NE(texture, nullptr);
        ASSERT_GE(texture->BitsPerPixel, 24u);
        // Pixel (6, 3) lies in the bottom row, and its expected colour is 0x181840.
        const std::uint8_t* pixel =
            texture->Pixels + 3 * texture->Pitch + 6 * (texture->BitsPerPixel / 8);
        EXPECT_EQ(std::uint32_t(pixel[0] | pixel[1] << 8 | pixel[2] << 16), Stripes(6, 3));
    }
}

// Another picture goes on a model of one primitive only; the model then holds that
// Resource. A model file's dump names the file.
TEST_F(PolygonModelTest, AttachingAnotherPictureAndTheDump) {
    Write("picture.bmp", Bitmap(8, 4, &Stripes));
    Write("other.bmp", Bitmap(8, 4, [](std::int32_t, std::int32_t) { return 0x123456u; }));
    Write("bone.model", modeltest::Fixture("bone.model"));
    // The empty model has no primitive to put the picture on, so it is refused with 1; the model
    // built from r has exactly one.
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"picture.bmp\")\n"
                  u"Resource q\n"
                  u"q.LoadImage(\"other.bmp\")\n"
                  u"PolygonModel empty\n"
                  u"refused = empty.AttachImagePolygon(q)\n"
                  u"PolygonModel m\n"
                  u"m.CreateImagePolygon(r)\n"
                  u"attached = m.AttachImagePolygon(q)\n"
                  u"PolygonModel file\n"
                  u"file.LoadModel(\"bone.model\")\n",
                  {u"refused", u"attached"}),
              "");
    EXPECT_EQ(Integer(u"refused"), 1);
    EXPECT_EQ(Integer(u"attached"), 0);
    ZUNPolygonModel* m = Model(u"m");
    ASSERT_NE(m, nullptr);
    ZUNResource* q = DynamicCastToResource(ZUNReference::Follow(Global(u"q")));
    // The model now refers to q in place of r, so the reference and the texture shown go together.
    EXPECT_EQ(ZUNReference::Follow(&m->imageRef), static_cast<ZUNObject*>(q));
    EXPECT_EQ(m->GetPrimitive(0)->Surface->Textures[0], ResourceModelImage(q, 0));
    // The refused call must not leave a reference to q behind.
    EXPECT_EQ(ZUNReference::Follow(&Model(u"empty")->imageRef), nullptr);

    EStreamBuffer dump;
    ASSERT_EQ(Model(u"file")->DumpObject(&dump, 0, context.get()), nullptr);
    // Read fills memory that is already there, so the string gets the dump's full length first.
    std::string text(dump.GetLength(), '\0');
    dump.Read(text.data(), unsigned(text.size()));
    EXPECT_EQ(text, "モデルファイル \"bone.model\"");
}

} // namespace
