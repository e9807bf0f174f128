// The server's composed pixels against the same draws made straight through a paint context
// (background fill, then each child back to front with the record the sprite documents),
// against pixman's copies for opaque untransformed children, and for both eyes.
#include "SpriteTestSupport.h"
#include "image/DAVImageFormat.h"
#include "paint/PainterTestSupport.h"
#include "support/PixmanImage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

namespace {

using imagetest::BufferPtr;
using spritetest::SpriteTest;

constexpr std::int32_t kWidth = 64, kHeight = 48;
constexpr std::uint32_t kBackground = 0xFF204060;
// RECT edges are inclusive, so the last column is 63 and the last row 47.
constexpr RECT kWhole{0, 0, kWidth - 1, kHeight - 1};

// Fills the rows with bytes that depend on the seed alone, so a run can be repeated.
// Premultiplying needs 4 bytes per pixel with alpha last and keeps colour from exceeding alpha:
// 200 at alpha 128 becomes 200 * 128 / 255 = 100.
void FillRandom(DAVImageInfo* image, std::uint32_t seed, bool premultiply) {
    std::mt19937 random(seed);
    const std::int32_t bytes = image->Width * static_cast<std::int32_t>(image->BitsPerPixel / 8);
    for (std::int32_t y = 0; y < image->Height; ++y) {
        std::uint8_t* row = ImageRow(image, y);
        for (std::int32_t i = 0; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(random());
        if (!premultiply)
            continue;
        for (std::int32_t x = 0; x < image->Width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = static_cast<std::uint8_t>(row[x * 4 + c] * row[x * 4 + 3] / 255);
    }
}

// A visible child of the server with its own image, placed and turned.
EImageSprite* AddChild(ESpriteServer& server, std::int32_t priority, std::uint32_t format,
                       std::uint32_t bits, POINT at, float angle = 0,
                       std::uint32_t transparency = 0, std::int32_t size = 12) {
    auto* sprite = new EImageSprite;
    // Two rows shorter than it is wide, 12 x 10 by default, so mixing up width and height would
    // show.
    DAVImageInfo* image = sprite->CreateImage(format, size, size - 2, bits, 0);
    FillRandom(image, static_cast<std::uint32_t>(priority + 7), format == ImageFormatRGBAlpha);
    ESpriteParam param;
    // Read first so that the fields not set below keep the sprite's own values.
    sprite->GetParameter(&param);
    param.ptDstPos = at;
    // Both offsets come from size, so a 12 x 10 image has its reference point at (6, 6), and
    // untransformed its top-left corner lands at (at.x - 6, at.y - 6).
    param.ptRevCenter = {size / 2, size / 2};
    param.rRevAngle = angle;
    param.nTransparency = transparency;
    sprite->SetParameter(param);
    sprite->SetVisible(true);
    server.AddSprite(priority, sprite);
    return sprite;
}

// The request the sprite's parameters describe, made here from the documented steps.
PaintRequest DocumentedRequest(const EImageSprite& sprite, float* matrix) {
    ESpriteParam param;
    sprite.GetParameter(&param);
    // A copy, because MakeAffineTransform turns the position into the origin to draw from. It also
    // fills the caller's matrix.
    POINT origin = param.ptDstPos;
    MakeAffineTransform(matrix, &origin, &param.ptRevCenter, param.rHorzUnit, param.rVertUnit,
                        param.rRevAngle, param.rCrossingAngle, 0);
    PaintRequest request{};
    request.Flags = param.nFlags | PaintFixedPosition;
    // 16.16 fixed point, to go with PaintFixedPosition: 24 becomes 1572864.
    request.X = origin.x * 65536;
    request.Y = origin.y * 65536;
    request.Source = const_cast<EImageSprite&>(sprite).GetImageInfo();
    request.ToneLow = param.rgbDimColor;
    request.ToneHigh = param.rgbLightColor;
    request.Transparency = param.nTransparency;
    // The bits of the float are passed on, not its value turned into an integer.
    request.DepthValue = std::bit_cast<std::uint32_t>(param.rZOrder);
    // The angle alone decides, which is enough here because AddChild leaves the scale as it was.
    // The request points into the caller's array, which must outlive the draw.
    request.Matrix = param.rRevAngle != 0 ? matrix : nullptr;
    request.ColourParam = param.rgbColorParam1;
    return request;
}

ESpriteServer* NewServer() {
    auto* server = new ESpriteServer;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_NE(server->CreateImage(ImageKindRGB, kWidth, kHeight, 32, 0), nullptr);
    server->SetBackColor(kBackground, true);
    return server;
}

// Expects two 32-bit images of one size. Compares the pixels of a row without any padding and
// stops at the first row that differs.
bool SamePixels(const DAVImageInfo* a, const DAVImageInfo* b) {
    for (std::int32_t y = 0; y < a->Height; ++y)
        if (std::memcmp(ImageRow(a, y), ImageRow(b, y), std::size_t(a->Width) * 4) != 0) {
            ADD_FAILURE() << "row " << y << " differs";
            return false;
        }
    return true;
}

} // namespace

// Four overlapping children of different formats, the last one turned by 30 with a transparency of
// 100, are composed by the server and then drawn by hand. Both results have to match to the byte
// on each draw path.
TEST_F(SpriteTest, ComposedChildrenEqualDirectDrawsBackToFront) {
    imagetest::ForEachDrawPath([](const imagetest::DrawPath&) {
        std::unique_ptr<ESpriteServer> server(NewServer());
        EImageSprite* children[] = {
            AddChild(*server, 0, ImageFormatRGBAlpha, 32, {30, 20}),
            AddChild(*server, 1, ImageFlagKeyColor | ImageKindRGB, 32, {24, 16}),
            AddChild(*server, 2, ImageKindGrey, 8, {20, 12}),
            AddChild(*server, 3, ImageKindRGB, 32, {28, 24}, 30, 100, 20),
        };
        // Random bytes would hardly ever hit the key colour, so one pixel is set to it.
        SetImagePixel(children[1]->GetImageInfo(), 3, 3, children[1]->GetImageInfo()->KeyColor);
        server->UpdateRect(nullptr);
        server->Refresh();

        BufferPtr expected = imagetest::Create(ImageKindRGB, kWidth, kHeight, 32);
        imagetest::ContextPtr painter = imagetest::MakeContext();
        ASSERT_EQ(painter->AttachDestination(painter.get(), expected.get(), &kWhole, nullptr), 0);
        painter->SetFlags(painter.get(), PaintSmooth);
        ASSERT_EQ(painter->PrepareRectangle(painter.get(), &kWhole, kBackground, 0, 0), 0);
        painter->FillShape(painter.get());
        // The highest priority lies at the back, so child 3 is drawn first and child 0 last.
        for (int i = 3; i >= 0; --i) {
            float matrix[4];
            imagetest::PrepareAndDraw(painter.get(), DocumentedRequest(*children[i], matrix));
        }
        EXPECT_TRUE(SamePixels(server->GetImageInfo(), expected.get()));
    });
}

TEST_F(SpriteTest, OpaqueUntransformedChildrenEqualPixmanCopies) {
    std::unique_ptr<ESpriteServer> server(NewServer());
    // With 6 taken off, the corners are (-9, -1), (14, 4) and (52, 34). The first image is cut at
    // the left and top, leaving 3 columns and 9 rows; the last ends exactly at column 63.
    const POINT places[] = {{-3, 5}, {20, 10}, {58, 40}};
    std::vector<EImageSprite*> children;
    for (int i = 0; i < 3; ++i) {
        // Priorities 2, 1, 0 put the first child at the back, the order in which the pixman loop
        // copies them.
        children.push_back(AddChild(*server, 2 - i, ImageKindRGB, 32, places[i]));
        DAVImageInfo* image = children.back()->GetImageInfo();
        // Opaque pixels: the fourth byte is not the comparison's business.
        for (std::int32_t y = 0; y < image->Height; ++y)
            for (std::int32_t x = 0; x < image->Width; ++x)
                SetImagePixel(image, x, y, GetImagePixel(image, x, y) | 0xFF000000);
    }
    server->UpdateRect(nullptr);
    server->Refresh();

    BufferPtr expected = imagetest::Create(ImageKindRGB, kWidth, kHeight, 32);
    FillImageBuffer(expected.get(), kBackground);
    kmwtest::PixmanImage to = kmwtest::WrapForPixman(expected.get());
    for (int i = 0; i < 3; ++i) {
        const DAVImageInfo* image = children[i]->GetImageInfo();
        kmwtest::PixmanImage from = kmwtest::WrapForPixman(image);
        // ptRevCenter is the image's centre: the top-left lands that much up and left.
        pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0,
                                 places[i].x - 6, places[i].y - 6, image->Width, image->Height);
    }
    EXPECT_TRUE(SamePixels(server->GetImageInfo(), expected.get()));
}

// Without parallax the sprite would cover columns 20 to 23. At depth 200 it moves by 5: to 25 to
// 28 for the left eye and to 15 to 18 for the right.
TEST_F(SpriteTest, RightEyeImageIsDrawnWithTheParallaxNegated) {
    std::unique_ptr<ESpriteServer> server(NewServer());
    server->SetScreenPosition({32, 24, 100});
    ASSERT_EQ(server->CreateStereoBuffer(EView3DInfo{100, 10, 0, SpriteLeftEye}), QOR_SUCCESS);
    auto* sprite = new EImageSprite;
    FillImageBuffer(sprite->CreateImage(ImageKindRGB, 4, 4, 32, 0), 0xFFFF0000);
    ESpriteParam param;
    sprite->GetParameter(&param);
    param.ptDstPos = {20, 10};
    param.rZOrder = 200;
    sprite->SetParameter(param);
    sprite->SetVisible(true);
    server->AddSprite(0, sprite);
    server->UpdateRect(nullptr);
    server->Refresh();

    const DAVImageInfo* left = server->GetImageInfo();
    const DAVImageInfo* right = server->GetStereoBuffer()->GetImageInfo();
    ASSERT_NE(right, nullptr);
    // Row 11 lies inside the sprite's rows 10 to 13, and the columns take in both shifted places,
    // so a sprite drawn twice would show too.
    for (std::int32_t x = 10; x < 32; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(GetImagePixel(left, x, 11), x >= 25 && x < 29 ? 0xFFFF0000u : kBackground);
        EXPECT_EQ(GetImagePixel(right, x, 11), x >= 15 && x < 19 ? 0xFFFF0000u : kBackground);
    }
}

TEST_F(SpriteTest, StereoPairDrawsItsRightHalfForTheRightEye) {
    std::unique_ptr<ESpriteServer> server(NewServer());
    ASSERT_EQ(server->CreateStereoBuffer(EView3DInfo{100, 10, 0, SpriteLeftEye}), QOR_SUCCESS);
    auto* sprite = new EImageSprite;
    DAVImageInfo* pair = sprite->CreateImage(ImageFlagStereoPair | ImageKindRGB, 4, 4, 32, 0);
    ASSERT_NE(pair, nullptr);
    // Each row holds both images; pixel access stops at one image's width.
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 8; ++x)
            reinterpret_cast<std::uint32_t*>(ImageRow(pair, y))[x] =
                x < 4 ? 0xFF00FF00 : 0xFF0000FF;
    // Puts column 1 of the image at (6, 6): green in the left half, blue in the right.
    sprite->MovePosition(5, 5);
    sprite->SetVisible(true);
    server->AddSprite(0, sprite);
    server->UpdateRect(nullptr);
    server->Refresh();
    // Both eyes unshifted: the pair already holds the parallax.
    EXPECT_EQ(GetImagePixel(server->GetImageInfo(), 6, 6), 0xFF00FF00u);
    EXPECT_EQ(GetImagePixel(server->GetStereoBuffer()->GetImageInfo(), 6, 6), 0xFF0000FFu);
}

TEST_F(SpriteTest, ZBufferIsClearedToFarWhereRedrawn) {
    std::unique_ptr<ESpriteServer> server(NewServer());
    server->CreateZBuffer();
    DAVImageInfo* depth = server->GetZBuffer()->GetImageInfo();
    ASSERT_NE(depth, nullptr);
    // Starts from 0 so that cleared pixels can be told from those left alone.
    FillImageBuffer(depth, 0);
    // Not const, as UpdateRect writes the clipped rectangle back. The edges are inclusive: (9, 7)
    // is cleared and (10, 7) is not.
    RECT part{4, 5, 9, 7};
    server->UpdateRect(&part);
    server->Refresh();
    EXPECT_EQ(GetImagePixel(depth, 4, 5), SpriteServerFarDepth);
    EXPECT_EQ(GetImagePixel(depth, 9, 7), SpriteServerFarDepth);
    EXPECT_EQ(GetImagePixel(depth, 10, 7), 0u);
    EXPECT_EQ(GetImagePixel(server->GetImageInfo(), 9, 7), kBackground);
}
