#include "../render/RenderPolygonFixture.h"
#include "SpriteTestSupport.h"
#include "sprite/Y3DRenderSprite.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace {

using polytest::Frame;
using polytest::Scene;

class RenderSpriteTest : public spritetest::SpriteTest {};

TEST_F(RenderSpriteTest, WithoutAContextTheBoundsAreEmpty) {
    Y3DRenderSprite sprite;
    EXPECT_EQ(sprite.Render(), 0);
    RECT bounds{};
    sprite.GetRectangle(&bounds);
    EXPECT_EQ(bounds, EmptySpriteRect);
    EXPECT_FALSE(sprite.IsVisible());
    EXPECT_STREQ(sprite.GetClassName(), "Y3DRenderSprite");
    EXPECT_TRUE(sprite.IsKindOf("Y3DRenderPolygon"));
    EXPECT_TRUE(sprite.IsKindOf("ESprite"));
}

constexpr std::int32_t kWidth = 64, kHeight = 48;
constexpr std::uint32_t kVertexLit = 0x01;
constexpr std::uint32_t kPixelLit = 0x05;

// One triangle turned toward the camera, off the centre, so that the projection's centre
// and focal length both show in where it lands. It is projected when collected.
struct Triangle {
    Triangle() {
        Y3DSurfaceFactors factors{};
        factors.nAmbient = 256;
        Y3DSurfaceAttribute* surface =
            model.RegisterSurfaceAttribute(0xE0A060, 0, kVertexLit, factors);
        EXPECT_EQ(model.AllocateVertexes(3), QOR_SUCCESS);
        const Y3DFloatVector4 corners[3] = {
            {-0.2f, 0.8f, -0.4f, 0}, {0.7f, -0.3f, 0, 0}, {-0.9f, -0.6f, 0.5f, 0}};
        Y3DPolygonEntry entries[3];
        for (int c = 0; c < 3; ++c) {
            model.GetSourceVertexes()[c] = corners[c];
            entries[c] = {&model.GetVertexes()[c], nullptr, {0, 0}};
        }
        EXPECT_NE(model.AddPolygonPrimitive(0, surface, 3, entries), nullptr);
        joint.Models.Add(&model);
        joint.Translation = {0, 0, 3.0};
    }
    Y3DPolygonModel model;
    Y3DModelJoint joint;
};

// A rippled sheet turned away from the camera: it hides parts of itself, so the depth image
// decides what shows.
struct Sheet {
    explicit Sheet(std::uint32_t shading) {
        std::vector<Y3DFloatVector4> points;
        for (int j = 0; j <= 8; ++j)
            for (int i = 0; i <= 8; ++i) {
                const float x = float(i) / 8 - 0.5f, y = float(j) / 8 - 0.5f;
                points.push_back({x, y, 0.4f * std::sin(9 * x) * std::cos(7 * y), 0});
            }
        Y3DSurfaceFactors factors{};
        factors.nAmbient = 64;
        factors.nDiffusion = 256;
        factors.nSpecular = 96;
        factors.nSpecularSize = 8;
        Y3DSurfaceAttribute* surface =
            model.RegisterSurfaceAttribute(0x40A0E0, 0, shading, factors);
        surface->MipDepth = 1e30f;
        Y3DMeshArrays arrays;
        arrays.Vertexes = points.data();
        model.AddGridMeshPrimitive(surface, 8, 8, Y3D_MESH_CALC_NORMALS, arrays);
        joint.Models.Add(&model);
        joint.Translation = {0.1, -0.1, 1.6};
        joint.RevolveOnY(50);
        joint.RevolveOnX(-30);
    }
    Y3DPolygonModel model;
    Y3DModelJoint joint;
};

// Gives the server an image, a Z buffer and a background, and makes a render sprite
// initialised as the script's render sprite does (the server's screen position as the
// projection) that draws straight into the frame; ready says whether that went well.
Y3DRenderSprite* NewRenderSprite(ESpriteServer& server, Frame& frame, std::uint32_t threadMode,
                                 bool& ready) {
    server.CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0);
    server.CreateZBuffer();
    server.SetBackColor(polytest::kBackground, true);
    const Y3DFloatVector* screen = server.GetScreenPosition();
    frame.projection = {screen->x, screen->y, screen->z};
    auto* sprite = new Y3DRenderSprite;
    ready = frame.Initialize(*sprite, threadMode) == 0 && Scene::SetLights(*sprite, 0) == 0;
    return sprite;
}

// A server with a Z buffer, its render sprite initialised as the script's render sprite
// does (the server's screen position as the projection), and the same renderer drawing
// straight into an image of its own.
struct ServedAndStraight {
    explicit ServedAndStraight(std::uint32_t threadMode)
        : frame(kWidth, kHeight), sprite(NewRenderSprite(*server, frame, threadMode, ready)) {}
    ~ServedAndStraight() {
        if (sprite)
            sprite->ClearPolygons();
    }
    // Renders what was added, draws it both ways and answers the pixels that differ.
    int DifferingPixels(int* drawn) {
        EXPECT_EQ(sprite->Render(), 0);
        EXPECT_EQ(sprite->DrawPolygons(nullptr, 0, 0), 0);
        sprite->SetVisible(true);
        server->AddSprite(0, sprite);
        server->UpdateRect(nullptr);
        server->Refresh();
        const DAVImageInfo* served = server->GetImageInfo();
        int differ = 0;
        *drawn = 0;
        for (std::int32_t y = 0; y < kHeight; ++y)
            for (std::int32_t x = 0; x < kWidth; ++x) {
                const std::uint32_t want = GetImagePixel(frame.target.get(), x, y) & 0xFFFFFF;
                *drawn += want != (polytest::kBackground & 0xFFFFFF);
                differ += (GetImagePixel(served, x, y) & 0xFFFFFF) != want;
            }
        return differ;
    }

    Frame frame;
    std::unique_ptr<ESpriteServer> server = std::make_unique<ESpriteServer>();
    bool ready = false;      // set while the sprite is made
    Y3DRenderSprite* sprite; // owned by the server once added
};

struct DrawCase {
    const char* name;
    std::uint32_t threadMode;
};
constexpr DrawCase kDrawCases[] = {{"calling thread only", Y3D_THREADS_CALLING_ONLY},
                                   {"two workers", Y3D_THREADS_TWO}};

TEST_F(RenderSpriteTest, ATriangleThroughTheServerEqualsTheRendererDrawingStraight) {
    for (const DrawCase& c : kDrawCases) {
        SCOPED_TRACE(c.name);
        ServedAndStraight pair(c.threadMode);
        ASSERT_TRUE(pair.ready);
        Triangle triangle;
        pair.sprite->AddModel(&triangle.joint, nullptr, 0, 1, 0);
        int drawn = 0;
        EXPECT_EQ(pair.DifferingPixels(&drawn), 0);
        EXPECT_GT(drawn, 200);
    }
}

TEST_F(RenderSpriteTest, ASheetHidingItselfThroughTheServerEqualsTheRendererDrawingStraight) {
    const struct {
        const char* name;
        std::uint32_t shading;
    } shadings[] = {{"lit per vertex", kVertexLit}, {"lit per pixel", kPixelLit}};
    kmwtest::ForEachProcessorWord([&](int word) {
        for (const auto& s : shadings)
            for (const DrawCase& c : kDrawCases) {
                SCOPED_TRACE(std::string(s.name) + ", " + c.name + ", word " +
                             std::to_string(word));
                ServedAndStraight pair(c.threadMode);
                ASSERT_TRUE(pair.ready);
                Sheet sheet(s.shading);
                pair.sprite->AddModel(&sheet.joint, nullptr, 0, 1, 0);
                int drawn = 0;
                EXPECT_EQ(pair.DifferingPixels(&drawn), 0);
                EXPECT_GT(drawn, 300);
            }
    });
}

// A flat image standing in the scene as an image primitive, one colour throughout.
struct Billboard {
    static constexpr std::uint32_t kColour = 0xFF20E0E0;
    Billboard() : image(CreateImageBuffer(0, 6, 6, 32, 0)) {
        for (std::int32_t y = 0; y < image->Height; ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(image->Rows[y]), image->Width, kColour);
        const float scale[2] = {0.05f, 0.05f};
        EXPECT_EQ(model.CreateImagePrimitive(image.get(), nullptr, nullptr, scale), QOR_SUCCESS);
        joint.Models.Add(&model);
        joint.Translation = {-0.7, -0.5, 2.0};
    }
    polytest::ImagePtr image;
    Y3DPolygonModel model;
    Y3DModelJoint joint;
};

// The render sprite in a server without an image of its own, placed at an offset inside a
// server that has one: the inner server draws it under its parent's origin moved by the
// offset, while the renderer collected through its own context at origin 0.
struct InADynamicServer {
    InADynamicServer(std::uint32_t threadMode, POINT offset)
        : frame(kWidth, kHeight), sprite(NewRenderSprite(*outer, frame, threadMode, ready)) {
        auto* inner = new ESpriteServer;
        outer->AddSprite(0, inner);
        inner->AddSprite(0, sprite);
        inner->MovePosition(offset.x, offset.y);
        inner->SetVisible(true);
        sprite->SetVisible(true);
        ready = ready && inner->IsDynamicMode();
    }
    ~InADynamicServer() {
        if (sprite)
            sprite->ClearPolygons();
    }
    const DAVImageInfo* Draw() {
        EXPECT_EQ(sprite->Render(), 0);
        outer->UpdateRect(nullptr);
        outer->Refresh();
        return outer->GetImageInfo();
    }

    Frame frame;
    std::unique_ptr<ESpriteServer> outer = std::make_unique<ESpriteServer>();
    bool ready = false;      // set while the sprite is made
    Y3DRenderSprite* sprite; // owned by the inner server
};

// Polygons projected when collected, meshes projected while drawing and image primitives
// all move with the inner server: its picture at an offset is the one at 0, shifted.
TEST_F(RenderSpriteTest, InADynamicServerAtAnOffsetEveryKindMovesTogether) {
    constexpr POINT kOffset{7, 5};
    for (const DrawCase& c : kDrawCases) {
        SCOPED_TRACE(c.name);
        InADynamicServer still(c.threadMode, {0, 0}), moved(c.threadMode, kOffset);
        ASSERT_TRUE(still.ready && moved.ready);
        struct Models {
            Triangle triangle;
            Sheet sheet{kVertexLit};
            Billboard board;
        } models[2];
        InADynamicServer* pair[2] = {&still, &moved};
        for (int k = 0; k < 2; ++k) {
            // Side by side, so that none hides another.
            models[k].triangle.joint.Translation = {0.9, 0.3, 3.0};
            models[k].sheet.joint.Translation = {-0.4, 0.1, 1.6};
            for (Y3DModelJoint* joint :
                 {&models[k].triangle.joint, &models[k].sheet.joint, &models[k].board.joint})
                pair[k]->sprite->AddModel(joint, nullptr, 0, 1, 0);
        }
        const DAVImageInfo* at0 = still.Draw();
        const DAVImageInfo* shifted = moved.Draw();
        // Meshes are projected while drawing, around the moved centre, which may round their
        // shading a step apart; a place or a polygon missed shows far more.
        const auto apart = [](std::uint32_t a, std::uint32_t b) {
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(std::int32_t((a >> shift) & 0xFF) -
                             std::int32_t((b >> shift) & 0xFF)) > 1)
                    return true;
            return false;
        };
        int drawn = 0, board = 0, differ = 0;
        for (std::int32_t y = 0; y + kOffset.y < kHeight; ++y)
            for (std::int32_t x = 0; x + kOffset.x < kWidth; ++x) {
                const std::uint32_t want = GetImagePixel(at0, x, y) & 0xFFFFFF;
                drawn += want != (polytest::kBackground & 0xFFFFFF);
                board += want == (Billboard::kColour & 0xFFFFFF);
                differ += apart(GetImagePixel(shifted, x + kOffset.x, y + kOffset.y), want);
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(drawn, 400);
        EXPECT_GT(board, 0);
    }
}

TEST_F(RenderSpriteTest, TheServerDrawsNothingOutsideTheRenderedBounds) {
    ServedAndStraight pair(Y3D_THREADS_CALLING_ONLY);
    ASSERT_TRUE(pair.ready);
    Triangle triangle;
    pair.sprite->AddModel(&triangle.joint, nullptr, 0, 1, 0);
    int drawn = 0;
    pair.DifferingPixels(&drawn);
    RECT bounds{};
    pair.sprite->GetRectangle(&bounds);
    ASSERT_FALSE(IsEmptySpriteRect(bounds));
    RECT touched = EmptySpriteRect;
    const DAVImageInfo* served = pair.server->GetImageInfo();
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            if ((GetImagePixel(served, x, y) & 0xFFFFFF) != (polytest::kBackground & 0xFFFFFF))
                touched = UnionSpriteRect(touched, RECT{x, y, x, y});
    EXPECT_TRUE(SpriteRectContains(bounds, touched)) << bounds << " " << touched;
}

} // namespace
