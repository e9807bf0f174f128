/*
 * Drives image sprites through their parameters and checks what they derive from them: the
 * bounding and opaque rectangles, the transform, the draw record and visibility. The helpers read
 * the parameters, change a copy and hand it back through SetParameter, which is where the derived
 * values are brought up to date. Other tests replace the image by creating, loading, attaching or
 * duplicating one and check how the draw flags follow. Where redrawing or the camera matters, the
 * sprite is added to a server, whose list of invalid rectangles is cleared before the step under
 * test.
 */
#include "SpriteTestSupport.h"
#include "image/DAVImageFormat.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using spritetest::SpriteTest;

constexpr std::uint32_t kToneFormat = ImageKindGrey;

// The result is a copy, so changing it does nothing to the sprite until it goes back through
// SetParameter.
ESpriteParam ParamsOf(const EImageSprite& sprite) {
    ESpriteParam param;
    sprite.GetParameter(&param);
    return param;
}

// Changes the sprite's parameters through SetParameter.
template <class Change> void Adjust(EImageSprite& sprite, Change change) {
    // Starting from the current values keeps every field that the change does not mention.
    ESpriteParam param = ParamsOf(sprite);
    change(param);
    sprite.SetParameter(param);
}

// The flags replace the whole word and are not added to it, so a caller must name each flag that
// should remain.
void Place(EImageSprite& sprite, std::uint32_t flags, POINT at) {
    Adjust(sprite, [&](ESpriteParam& param) {
        param.nFlags = flags;
        param.ptDstPos = at;
    });
}

RECT Bounds(EImageSprite& sprite) {
    RECT r;
    sprite.GetRectangle(&r);
    return r;
}

} // namespace

TEST_F(SpriteTest, UntransformedPlacementGivesBoundingAndOpaqueRectangles) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        POINT at;
        RECT bounds, opaque;
        std::int32_t recordX;
    };
    // The bounding rectangle has exclusive right and bottom edges, the opaque one inclusive edges.
    // At 1.5 (0x18000) a sprite of width 10 either snaps to 1 or, with its fraction kept, covers
    // 1.5 to 11.5. It then touches pixels 1 to 11 and fills only 2 to 10 completely. Snapping
    // rounds down and not towards zero, so -0.5 becomes -1. The record's position is in 16.16
    // whichever form the parameters use.
    const Case cases[] = {
        {"whole pixels", 0, {5, 7}, {5, 7, 15, 17}, {5, 7, 14, 16}, 5 << 16},
        {"16.16 snaps down",
         SpriteFixedPoint,
         {0x18000, 0},
         {1, 0, 11, 10},
         {1, 0, 10, 9},
         0x10000},
        {"16.16 keeps the fraction",
         SpriteFixedPoint | SpriteKeepFraction,
         {0x18000, 0},
         {1, 0, 12, 10},
         {2, 0, 10, 9},
         0x18000},
        {"negative 16.16 snaps to the pixel below",
         SpriteFixedPoint,
         {-0x8000, 0},
         {-1, 0, 9, 10},
         {-1, 0, 8, 9},
         -0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EImageSprite sprite;
        ASSERT_NE(sprite.CreateImage(ImageKindRGB, 10, 10, 32, 0), nullptr);
        sprite.SetVisible(true);
        Place(sprite, c.flags, c.at);
        EXPECT_EQ(Bounds(sprite), c.bounds);
        RECT opaque;
        ASSERT_TRUE(sprite.GetOpaqueRectangle(&opaque));
        EXPECT_EQ(opaque, c.opaque);
        EXPECT_EQ(sprite.GetDrawRecord().X, c.recordX);
        // A sprite that is only moved carries no matrix, which distinguishes it from the turned
        // one in the next test.
        EXPECT_EQ(sprite.GetDrawRecord().Matrix, nullptr);
        EXPECT_TRUE(sprite.GetDrawRecord().Flags & PaintFixedPosition);
    }
}

TEST_F(SpriteTest, QuarterTurnBoundsComeFromTheWidenedCorners) {
    kmwtest::ForEachProcessorWord([](int) {
        EImageSprite sprite;
        sprite.CreateImage(ImageKindRGB, 10, 10, 32, 0);
        Adjust(sprite, [](ESpriteParam& param) {
            param.ptDstPos = {20, 20};
            param.rRevAngle = 90;
        });
        const float* m = sprite.GetTransform();
        EXPECT_NEAR(m[0], 0, 1e-4);
        EXPECT_NEAR(m[1], 1, 1e-5);
        EXPECT_NEAR(m[2], -1, 1e-5);
        EXPECT_NEAR(m[3], 0, 1e-4);
        EXPECT_EQ(sprite.GetDrawRecord().Matrix, m);
        // Corners (-1, -1) .. (11, 11) land on x 9 .. 21, y 19 .. 31.
        EXPECT_EQ(Bounds(sprite), (RECT{8, 18, 23, 33}));
        RECT opaque;
        // A turned sprite reports no opaque rectangle at all, so the variable must not be read
        // afterwards.
        EXPECT_FALSE(sprite.GetOpaqueRectangle(&opaque));
    });
}

TEST_F(SpriteTest, PointToImageInvertsTheTransform) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        POINT at, centre;
        float angle, horizontalUnit;
        POINT point, expected;
    };
    // In the quarter turn the image's x axis points down the screen and its y axis to the left.
    // The point (18, 23) lies 2 to the left of and 3 below the position, which gives 4 + 3 = 7 and
    // 4 + 2 = 6. A horizontal unit of 0 makes the transform impossible to invert, and the centre
    // is the defined answer then. The 16.16 flag applies to position and centre, while the point
    // and the result are whole pixels.
    const Case cases[] = {
        {"moved", 0, {5, 7}, {0, 0}, 0, 1, {8, 9}, {3, 2}},
        {"quarter turn about the centre", 0, {20, 20}, {4, 4}, 90, 1, {18, 23}, {7, 6}},
        {"16.16 position and centre",
         SpriteFixedPoint,
         {0x50000, 0x70000},
         {0x20000, 0x30000},
         0,
         1,
         {5, 7},
         {2, 3}},
        {"singular: every point is the centre", 0, {5, 7}, {3, 4}, 0, 0, {40, -9}, {3, 4}},
        {"singular, another point", 0, {5, 7}, {3, 4}, 30, 0, {-100, 100}, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No image is created, since the mapping depends on the parameters alone.
        EImageSprite sprite;
        Adjust(sprite, [&](ESpriteParam& param) {
            param.nFlags = c.flags;
            param.ptDstPos = c.at;
            param.ptRevCenter = c.centre;
            param.rRevAngle = c.angle;
            param.rHorzUnit = c.horizontalUnit;
        });
        const POINT p = sprite.PointToImage(c.point.x, c.point.y);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

TEST_F(SpriteTest, PlacedSpriteWithoutDepthCollapsesAndHides) {
    EImageSprite sprite;
    sprite.CreateImage(ImageKindRGB, 10, 10, 32, 0);
    sprite.SetVisible(true);
    ESpriteParam param = ParamsOf(sprite);
    param.nFlags = SpritePlaced3D;
    param.ptDstPos = {5, 7};
    sprite.SetParameter(param);
    EXPECT_TRUE(sprite.IsDepthSorted());
    // The sprite was made visible above, so it is the collapsed transform that hides it. Once the
    // depth is set below it shows again without another call to SetVisible.
    EXPECT_FALSE(sprite.IsVisible());
    EXPECT_EQ(sprite.GetTransform()[0], 0.0f);
    EXPECT_EQ(sprite.GetTransform()[3], 0.0f);

    // At the default screen depth the sprite keeps its size and place.
    param.rZOrder = 1024;
    sprite.SetParameter(param);
    EXPECT_TRUE(sprite.IsVisible());
    EXPECT_EQ(Bounds(sprite), (RECT{5, 7, 15, 17}));
}

TEST_F(SpriteTest, EyesShiftByTheParallaxAtTheSpritesDepth) {
    EImageSprite sprite;
    sprite.CreateImage(ImageKindRGB, 10, 10, 32, 0);
    Adjust(sprite, [](ESpriteParam& param) {
        param.ptDstPos = {20, 0};
        param.rZOrder = 200;
    });
    const EView3DInfo view{100, 10, 0, SpriteLeftEye};
    struct Case {
        const char* name;
        EView3DInfo view;
        std::int32_t x;
    };
    // The eyes move by the same amount in opposite directions: 20 + 5 = 25 and 20 - 5 = 15.
    // Without SpritePlaced3D the depth does not scale the sprite, so both rectangles stay 10 wide.
    const Case cases[] = {{"left eye", view, 25}, {"right eye", RightEyeView(view), 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpriteDrawRecord record;
        sprite.GetViewDrawRecord(&record, c.view);
        EXPECT_EQ(record.X, c.x << 16);
        RECT area;
        sprite.GetViewRectangle(&area, c.view);
        EXPECT_EQ(area, (RECT{c.x, 0, c.x + 10, 10}));
    }
}

TEST_F(SpriteTest, NewImagesSetTheDrawModeFromTheirFormat) {
    struct Case {
        const char* name;
        std::uint32_t format, bits, flags;
        std::uint32_t dim;
    };
    // An 8-bit grey image is drawn as a tone map and gets white as its dim colour. A colour key
    // sets no paint flag, so that case looks the same as plain colour.
    const Case cases[] = {
        {"colour with alpha", ImageFormatRGBAlpha, 32, PaintAlpha, 0},
        {"tone-mapped intensities", kToneFormat, 8, PaintAlpha | PaintToneMap, 0xFFFFFF},
        {"colour key", ImageFlagKeyColor | ImageKindRGB, 32, 0, 0},
        {"plain colour", ImageKindRGB, 32, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EImageSprite sprite;
        // These flags are set first to show that CreateImage replaces the whole word: neither of
        // them is in the expected values.
        Place(sprite, SpriteFixedPoint | SpriteKeepFraction, {0, 0});
        ASSERT_NE(sprite.CreateImage(c.format, 4, 4, c.bits, 0), nullptr);
        EXPECT_EQ(ParamsOf(sprite).nFlags, c.flags);
        EXPECT_EQ(ParamsOf(sprite).rgbDimColor, c.dim);
        EXPECT_EQ(sprite.GetDrawRecord().Flags, c.flags | PaintFixedPosition);
    }
}

TEST_F(SpriteTest, LoadedImagesSetTheDrawModeAndAFailedLoadStillRedraws) {
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(ImageKindRGB, 100, 100, 32, 0), nullptr);
    auto* sprite = new EImageSprite;
    sprite->CreateImage(ImageKindRGB, 4, 4, 32, 0);
    sprite->MovePosition(10, 20);
    sprite->SetVisible(true);
    server.AddSprite(0, sprite);

    struct Case {
        const char* name;
        std::uint32_t format, bits, flags, dim;
    } cases[] = {
        {"colour with alpha", ImageFormatRGBAlpha, 32, PaintAlpha, 0},
        {"tone-mapped intensities", kToneFormat, 8, PaintAlpha | PaintToneMap, 0xFFFFFF},
        {"plain colour", ImageKindRGB, 32, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAVImage written;
        DAVImageInfo* image = written.CreateImage(c.format, 6, 3, c.bits, 0);
        ASSERT_NE(image, nullptr);
        // Only row 1 is written. In the 32-bit images each column has its own value, so a shifted
        // row would be noticed at the last pixel, (5, 1).
        for (std::int32_t x = 0; x < 6; ++x)
            SetImagePixel(image, x, 1, c.bits == 8 ? 0x80 : 0xFF102030u + x);
        EMemoryFile file;
        file.Create(0);
        ASSERT_EQ(written.SaveImageFile(&file, 0, 0, nullptr), QOR_SUCCESS);
        // Saving leaves the file position behind the data, and loading reads from the current
        // position.
        file.Seek(0, QOR_SEEK_BEGIN);
        // The tone-mapped case sets this to white. Clearing it makes sure that the colour checked
        // below comes from this load and not from an earlier one.
        Adjust(*sprite, [](ESpriteParam& param) { param.rgbDimColor = 0; });
        server.ClearInvalidRects();
        ASSERT_EQ(sprite->LoadImage(&file), QOR_SUCCESS);
        const DAVImageInfo* loaded = sprite->GetImageInfo();
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->Width, 6);
        // Without an alpha channel the top byte carries no picture data, so it is left out of the
        // comparison.
        const std::uint32_t kept = c.format == ImageFormatRGBAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
        // Guards the next check, which would also pass if both images were blank.
        EXPECT_NE(GetImagePixel(image, 5, 1), 0u);
        EXPECT_EQ(GetImagePixel(loaded, 5, 1) & kept, GetImagePixel(image, 5, 1) & kept);
        EXPECT_EQ(ParamsOf(*sprite).nFlags, c.flags);
        EXPECT_EQ(ParamsOf(*sprite).rgbDimColor, c.dim);
        ASSERT_EQ(server.GetInvalidRectCount(), 1u);
        EXPECT_EQ(server.GetInvalidRect(0), (RECT{10, 20, 16, 23})) << "the new image's area";
    }

    // Not an image file: the loader's message, the flags kept, the area redrawn anyway.
    Place(*sprite, PaintAlpha | PaintToneMap, {10, 20});
    EMemoryFile junk;
    junk.Create(0);
    // 24 is the length of the text without its terminator.
    junk.Write("not an image file at all", 24);
    junk.Seek(0, QOR_SEEK_BEGIN);
    server.ClearInvalidRects();
    EXPECT_NE(sprite->LoadImage(&junk), QOR_SUCCESS);
    EXPECT_EQ(ParamsOf(*sprite).nFlags, PaintAlpha | PaintToneMap);
    // The test leaves open whether the old image survives the failed load. If there is one, its
    // area of 6 by 3 must be redrawn exactly once.
    if (sprite->GetImageInfo()) {
        ASSERT_EQ(server.GetInvalidRectCount(), 1u);
        EXPECT_EQ(server.GetInvalidRect(0), (RECT{10, 20, 16, 23}));
    }
}

TEST_F(SpriteTest, AttachedImagesKeepTheOtherFlags) {
    // The two owners are declared before the sprite that borrows their images, so they are
    // destroyed after it.
    EImageSprite owner;
    DAVImageInfo* alpha = owner.CreateImage(ImageFormatRGBAlpha, 4, 4, 32, 0);
    EImageSprite tone;
    DAVImageInfo* intensities = tone.CreateImage(kToneFormat, 4, 4, 8, 0);
    EImageSprite sprite;
    Place(sprite, SpriteKeepFraction | PaintToneMap, {0, 0});
    // Attaching nothing leaves the flags alone. Attaching an image changes only the alpha and tone
    // map flags to suit it, and SpriteKeepFraction survives.
    sprite.AttachImage(nullptr);
    EXPECT_EQ(ParamsOf(sprite).nFlags, SpriteKeepFraction | PaintToneMap);
    sprite.AttachImage(alpha);
    EXPECT_EQ(ParamsOf(sprite).nFlags, SpriteKeepFraction | PaintAlpha);
    sprite.AttachImage(intensities);
    EXPECT_EQ(ParamsOf(sprite).nFlags, SpriteKeepFraction | PaintAlpha | PaintToneMap);
    sprite.DuplicateImage(intensities, nullptr);
    // Duplicating acts like creating an image: the flags are set afresh and SpriteKeepFraction is
    // lost.
    EXPECT_EQ(ParamsOf(sprite).nFlags, PaintAlpha | PaintToneMap);
    EXPECT_EQ(sprite.GetOwnership(), DAVImageDuplicated);
}

TEST_F(SpriteTest, EveryInvisibleTransparencyHides) {
    EImageSprite sprite;
    sprite.CreateImage(ImageKindRGB, 4, 4, 32, 0);
    sprite.SetVisible(true);
    for (std::uint32_t t : {0u, 255u}) {
        sprite.SetTransparency(t);
        EXPECT_TRUE(sprite.IsVisible()) << t;
    }
    // Everything from 256 up counts as invisible. The value is unsigned, so 0xFFFFFFFF is a very
    // large transparency and not -1. The draw record keeps the number as given, without cutting it
    // to 256.
    for (std::uint32_t t : {256u, 300u, 0xFFFFFFFFu}) {
        sprite.SetTransparency(t);
        EXPECT_FALSE(sprite.IsVisible()) << t;
        EXPECT_EQ(sprite.GetDrawRecord().Transparency, t);
    }
}

TEST_F(SpriteTest, SettersRedrawTheOldAndTheNewArea) {
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(ImageKindRGB, 100, 100, 32, 0), nullptr);
    auto* sprite = new EImageSprite;
    sprite->CreateImage(ImageKindRGB, 10, 10, 32, 0);
    sprite->MovePosition(5, 5);
    sprite->SetVisible(true);
    server.AddSprite(0, sprite);
    // Adding the sprite may itself ask for a redraw, so the list is emptied before the move is
    // measured.
    server.ClearInvalidRects();

    sprite->MovePosition(50, 60);
    // The old place comes first and the new one second, and the two are not merged into one large
    // rectangle.
    ASSERT_EQ(server.GetInvalidRectCount(), 2u);
    EXPECT_EQ(server.GetInvalidRect(0), (RECT{5, 5, 15, 15}));
    EXPECT_EQ(server.GetInvalidRect(1), (RECT{50, 60, 60, 70}));

    // Any invisible value takes the old area away before the sprite vanishes.
    server.ClearInvalidRects();
    sprite->SetTransparency(300);
    ASSERT_EQ(server.GetInvalidRectCount(), 1u);
    EXPECT_EQ(server.GetInvalidRect(0), (RECT{50, 60, 60, 70}));
}

TEST_F(SpriteTest, PlacedSpritesAreProjectedThroughTheServersCamera) {
    struct Case {
        const char* name;
        bool camera;
        Y3DFloatVector position;
        double roll;
        POINT at;
        float m01;
    };
    // Screen centre (32, 24), scale 1024 / 512 = 2 for a sprite 10 pixels right of it.
    const Case cases[] = {
        {"no camera", false, {0, 0, 0}, 0, {52, 24}, 0},
        {"camera at the origin", true, {0, 0, 0}, 0, {52, 24}, 0},
        {"camera moved right", true, {10, 0, 0}, 0, {32, 24}, 0},
        {"camera rolled a quarter turn", true, {0, 0, 0}, 1.5707963267948966, {32, 44}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ESpriteServer server;
        server.SetScreenPosition({32, 24, 100});
        // The target has the camera's own x and y, so the view is straight ahead and only position
        // and roll differ between the cases.
        if (c.camera)
            server.Set3DViewCamera(c.position, {c.position.x, c.position.y, 1024}, c.roll);
        auto* sprite = new EImageSprite;
        sprite->CreateImage(ImageKindRGB, 10, 10, 32, 0);
        server.AddSprite(0, sprite);
        // The parameters are set once the sprite is in the server, because the projection takes
        // its camera and screen centre from there.
        Adjust(*sprite, [](ESpriteParam& param) {
            param.nFlags = SpritePlaced3D;
            param.ptDstPos = {42, 24};
            param.rZOrder = 512;
        });
        EXPECT_EQ(sprite->GetDrawRecord().X, c.at.x << 16);
        EXPECT_EQ(sprite->GetDrawRecord().Y, c.at.y << 16);
        EXPECT_NEAR(sprite->GetTransform()[1], c.m01, 1e-4);
        // In these cases one of the two elements is zero, so the absolute sum is the scale of 2
        // with or without the roll.
        EXPECT_NEAR(std::fabs(sprite->GetTransform()[0] + sprite->GetTransform()[1]), 2, 1e-4);
    }
}
