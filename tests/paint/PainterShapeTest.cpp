/*
 * Runs the shape routines of a painter context and reads the pixels back. The usual path attaches
 * a destination, calls one Prepare routine with the shape, colour, transparency and flags, then
 * calls FillShape or OutlineShape, which draw whatever was prepared last. Destinations are mostly
 * zeroed and drawn on in white, so a nonzero pixel is a drawn one. Where strays past the clip
 * matter, the destination is a view inside a larger buffer whose border is searched as well.
 * Random tests use fixed seeds, and expected values are written out or derived from the shape's
 * own coordinates.
 */
#include "paint/PainterShapes.h"
#include "paint/PainterTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using imagetest::BufferPtr;
using imagetest::ContextPtr;
using imagetest::Create;
using imagetest::MakeContext;

// Nonzero in every byte, so a pixel drawn with it stands out from a zeroed destination.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// Whether the pixel differs from zero, at any depth.
bool Drawn(const DAVImageInfo& image, std::int32_t x, std::int32_t y) {
    const std::uint8_t* row = ImageRow(&image, y);
    // At one bit per pixel the leftmost pixel is the top bit of its byte: x = 10 looks at byte 1
    // with mask 0x80 >> 2 = 0x20.
    if (image.BitsPerPixel == 1)
        return row[x >> 3] & (0x80 >> (x & 7));
    const std::uint32_t bytes = image.BitsPerPixel / 8;
    // One nonzero byte is enough. At 24 bits x = 5 covers bytes 15 to 17; at 32 bits the alpha
    // byte counts too.
    for (std::uint32_t i = 0; i < bytes; ++i)
        if (row[std::size_t(x) * bytes + i])
            return true;
    return false;
}

// A destination that is a view into a larger zeroed buffer, so that writes past the
// destination land on guard pixels.
struct Guarded {
    // Eight pixels on each side: a 50 x 34 view sits in a 66 x 50 buffer. At one bit per pixel
    // eight pixels are a whole byte, so the view's rows begin on a byte boundary there.
    static constexpr std::int32_t kGuard = 8;
    // Owns the pixels that view refers to, so view is usable only as long as this object lives.
    BufferPtr outer;
    DAVImageInfo view{};

    Guarded(std::int32_t width, std::int32_t height, std::uint32_t bits,
            std::uint32_t format = ImageKindRGB)
        : outer(Create(format, width + 2 * kGuard, height + 2 * kGuard, bits)) {
        // Clears the guard border together with the view; ExpectInside takes any nonzero pixel for
        // a drawn one, so leftovers would be reported as strays.
        std::memset(outer->Pixels, 0, outer->ImageSize);
        const ImageExtent inner{kGuard, kGuard, width, height};
        EXPECT_EQ(GetSubImageView(&view, outer.get(), &inner), 0);
    }

    // Every drawn pixel of the outer buffer, as destination coordinates, lies in clip.
    void ExpectInside(const RECT& clip) const {
        // Scans the outer buffer rather than the view, which is how writes on the guard are found.
        // The ASSERT inside returns from this helper alone: the failure is recorded at the first
        // stray pixel and the calling test carries on.
        for (std::int32_t y = 0; y < outer->Height; ++y)
            for (std::int32_t x = 0; x < outer->Width; ++x)
                if (Drawn(*outer, x, y)) {
                    // Outer column 13 is destination column 5; guard pixels to the left of or
                    // above the view come out negative.
                    const std::int32_t dx = x - kGuard, dy = y - kGuard;
                    // All four edges belong to the clip, right and bottom included, unlike the
                    // usual Windows reading of a RECT.
                    ASSERT_TRUE(dx >= clip.left && dx <= clip.right && dy >= clip.top &&
                                dy <= clip.bottom)
                        << "drawn at " << dx << "," << dy;
                }
    }
};

// Starts out empty because left is greater than right. The extreme values also let the first drawn
// column x replace both: min(INT_MAX, x) gives left, and right is assigned directly.
struct RowRun {
    std::int32_t left = INT_MAX, right = INT_MIN;
    bool Empty() const { return left > right; }
};

// The drawn columns of a row, which must be one run.
RowRun RowRunOf(const DAVImageInfo& image, std::int32_t y) {
    RowRun run;
    for (std::int32_t x = 0; x < image.Width; ++x)
        if (Drawn(image, x, y)) {
            // The first drawn pixel passes because the run is still empty; each later one must
            // directly follow the last. This is an EXPECT because ASSERT needs a function
            // returning void, so after a hole the result still spans from the first to the last
            // drawn column.
            EXPECT_TRUE(run.Empty() || run.right == x - 1) << "row " << y << " has a hole";
            run.left = std::min(run.left, x);
            run.right = x;
        }
    return run;
}

// Hands back a context with its destination attached, ready for a Prepare call. A failed attach is
// recorded but does not stop the test, since ASSERT cannot be used in a function that returns a
// value.
ContextPtr Attached(DAVImageInfo* dest, const RECT* clip = nullptr) {
    ContextPtr context = MakeContext();
    EXPECT_EQ(context->AttachDestination(context.get(), dest, clip, nullptr), 0);
    return context;
}

// prepare must stop short of drawing, as the test calls FillShape itself. rows has to be in
// ascending row order, because it is compared as a whole with a list gathered from the top down; a
// missing row fails just as an extra one does.
struct ShapeExample {
    const char* name;
    std::function<void(PainterContext*)> prepare;
    // {row, left, right} of every drawn row.
    std::vector<std::array<std::int32_t, 3>> rows;
};

TEST(PainterShape, FilledShapesCoverTheirRows) {
    // Left 20 exceeds right 10 and top 30 exceeds bottom 5. The expected fill is that of the
    // ordered rectangle, edges included: columns 10 to 20 on rows 5 to 30, 26 rows in all.
    const RECT reversed{20, 30, 10, 5};
    const POINT centre{10, 10};
    const SIZE flat{4, 0};
    std::vector<std::array<std::int32_t, 3>> rectangle;
    for (std::int32_t y = 5; y <= 30; ++y)
        rectangle.push_back({y, 10, 20});
    std::vector<std::array<std::int32_t, 3>> vertical;
    for (std::int32_t y = 0; y <= 9; ++y)
        vertical.push_back({y, 0, 0});
    // The sloped line's expected columns follow x = 3 - (3k + 4) / 10 in whole numbers, with k = 9
    // - y counted from its first end (3, 9). Row 7 has k = 2, so 10 / 10 = 1 and x = 2; row 8 has
    // k = 1, so 7 / 10 = 0 and x = 3. Swapping the ends could therefore move the steps. The flat
    // ellipse spans 10 - 4 to 10 + 4 on its single row.
    const ShapeExample examples[] = {
        {"rectangle in reverse order",
         [&](PainterContext* c) { c->PrepareRectangle(c, &reversed, kWhite, 0, 0); }, rectangle},
        {"flat line",
         [](PainterContext* c) { c->PrepareLine(c, 0, 0, 9, 0, kWhite, 0, 0); },
         {{0, 0, 9}}},
        {"steep line", [](PainterContext* c) { c->PrepareLine(c, 0, 0, 0, 9, kWhite, 0, 0); },
         vertical},
        {"line of slope 3/10",
         [](PainterContext* c) { c->PrepareLine(c, 3, 9, 0, 0, kWhite, 0, 0); },
         {{0, 0, 0},
          {1, 1, 1},
          {2, 1, 1},
          {3, 1, 1},
          {4, 2, 2},
          {5, 2, 2},
          {6, 2, 2},
          {7, 2, 2},
          {8, 3, 3},
          {9, 3, 3}}},
        {"ellipse of vertical radius 0",
         [&](PainterContext* c) { c->PrepareEllipse(c, &centre, &flat, kWhite, 0, 0); },
         {{10, 6, 14}}},
    };
    for (const ShapeExample& example : examples) {
        SCOPED_TRACE(example.name);
        BufferPtr dest = Create(ImageKindRGB, 40, 40, 32);
        std::memset(dest->Pixels, 0, dest->ImageSize);
        ContextPtr context = Attached(dest.get());
        example.prepare(context.get());
        EXPECT_EQ(context->FillShape(context.get()), 0);
        std::vector<std::array<std::int32_t, 3>> drawn;
        // Goes over every row of the destination, so that drawing above or below the shape ends up
        // in the list and breaks the comparison.
        for (std::int32_t y = 0; y < 40; ++y)
            if (const RowRun run = RowRunOf(*dest, y); !run.Empty())
                drawn.push_back({y, run.left, run.right});
        EXPECT_EQ(drawn, example.rows);
    }
}

// before and after are the value of each colour byte ahead of and following one fill, so one
// number describes a whole pixel.
struct ColourExample {
    const char* name;
    std::uint32_t colour, transparency, flags;
    std::uint8_t before, after;
};

TEST(PainterShape, ColourModesChangeEveryChannel) {
    // Adding: 17 + 255 saturates at 255. Half transparency: alpha 255 fades to 255 * 128 / 256 =
    // 127, leaving 256 - 127 = 129 parts of the destination, and 200 * 129 / 256 truncates to 100.
    // Inverting by white gives 255 - 200 = 55, while inverting by black takes 200 to the middle
    // value 127.
    const ColourExample examples[] = {
        {"white with alpha 0 adds", 0x00FFFFFF, 0, PaintAlpha, 17, 255},
        {"black at half transparency", 0xFF000000, 128, PaintAlpha, 200, 100},
        {"invert by white", 0x00FFFFFF, 0, PaintInvert, 200, 55},
        {"invert by black flattens", 0, 0, PaintInvert, 200, 127},
    };
    const RECT all{0, 0, 7, 3};
    for (const ColourExample& example : examples) {
        for (std::uint32_t bits : {24u, 32u}) {
            SCOPED_TRACE(::testing::Message() << example.name << ", " << bits << " bits");
            BufferPtr dest = Create(ImageKindRGB, 8, 4, bits);
            std::memset(dest->Pixels, example.before, dest->ImageSize);
            ContextPtr context = Attached(dest.get());
            PainterContext* c = context.get();
            c->PrepareRectangle(c, &all, example.colour, example.transparency, example.flags);
            EXPECT_EQ(c->FillShape(c), 0);
            for (std::int32_t y = 0; y < 4; ++y)
                for (std::int32_t x = 0; x < 8; ++x)
                    for (std::uint32_t i = 0; i < 3; ++i)
                        ASSERT_EQ(ImageRow(dest.get(), y)[x * (bits / 8) + i], example.after);
        }
    }
}

// An inversion on an 8-bit grey destination is refused when it is executed: both routines return 1
// where a drawn or empty shape returns 0. The pixels are not read, so the buffer is left unset.
TEST(PainterShape, InvertOnOtherDepthsFails) {
    BufferPtr dest = Create(ImageKindGrey, 8, 4, 8);
    ContextPtr context = Attached(dest.get());
    PainterContext* c = context.get();
    const RECT all{0, 0, 7, 3};
    c->PrepareRectangle(c, &all, kWhite, 0, PaintInvert);
    EXPECT_EQ(c->FillShape(c), 1);
    EXPECT_EQ(c->OutlineShape(c), 1);
}

TEST(PainterShape, RectangleOutlineIsItsBorder) {
    BufferPtr dest = Create(ImageKindRGB, 12, 10, 32);
    std::memset(dest->Pixels, 0, dest->ImageSize);
    ContextPtr context = Attached(dest.get());
    const RECT box{2, 1, 9, 7};
    context->PrepareRectangle(context.get(), &box, kWhite, 0, 0);
    EXPECT_EQ(context->OutlineShape(context.get()), 0);
    for (std::int32_t y = 0; y < 10; ++y)
        for (std::int32_t x = 0; x < 12; ++x) {
            // The border is one pixel thick and lies on the rectangle's inclusive edges. Testing
            // equality for each pixel catches a filled interior and a spill outside as well as a
            // gap in the outline.
            const bool inside = x >= 2 && x <= 9 && y >= 1 && y <= 7;
            const bool border = inside && (y == 1 || y == 7 || x == 2 || x == 9);
            ASSERT_EQ(Drawn(*dest, x, y), border) << x << "," << y;
        }
}

TEST(PainterShape, EllipseIsSymmetric) {
    BufferPtr dest = Create(ImageKindRGB, 31, 31, 32);
    std::memset(dest->Pixels, 0, dest->ImageSize);
    ContextPtr context = Attached(dest.get());
    const POINT centre{15, 15};
    const SIZE radii{10, 10};
    context->PrepareEllipse(context.get(), &centre, &radii, kWhite, 0, 0);
    context->FillShape(context.get());
    for (std::int32_t y = 0; y < 31; ++y)
        for (std::int32_t x = 0; x < 31; ++x) {
            // With the centre at 15, column x mirrors to 30 - x and column 15 to itself. Radii of
            // 10 reach from 5 to 25, well inside the 31 x 31 buffer, so clipping plays no part in
            // the result.
            ASSERT_EQ(Drawn(*dest, x, y), Drawn(*dest, 30 - x, y));
            ASSERT_EQ(Drawn(*dest, x, y), Drawn(*dest, x, 30 - y));
        }
}

// Random lines and ellipses at every depth: rows between the ends covered by one run,
// consecutive rows touching, nothing outside the clip.
TEST(PainterShape, RandomShapesStayConnectedAndInsideTheClip) {
    std::mt19937 random(47);
    // Lies strictly inside the 50 x 34 destination, so drawing between the clip and the
    // destination's own edge is caught along with drawing on the guard.
    const RECT clip{5, 3, 44, 30};
    for (std::uint32_t bits : {1u, 8u, 16u, 24u, 32u}) {
        SCOPED_TRACE(::testing::Message() << bits << " bits");
        for (int round = 0; round < 60; ++round) {
            Guarded dest(50, 34, bits);
            ContextPtr context = Attached(&dest.view, &clip);
            PainterContext* c = context.get();
            // Reaches beyond the destination on all four sides, giving shapes that are whole, cut
            // or entirely outside.
            std::uniform_int_distribution<std::int32_t> coordinate(-20, 70);
            const std::int32_t x1 = coordinate(random), y1 = coordinate(random);
            const std::int32_t x2 = coordinate(random), y2 = coordinate(random);
            const bool ellipse = round % 2;
            const POINT centre{x1, y1};
            // Runs from -20 / 3 = -6 to 70 / 3 = 23. Negative radii are meant to occur and count
            // by their absolute value, as the bounds below show.
            const SIZE radii{x2 / 3, y2 / 3};
            if (ellipse)
                c->PrepareEllipse(c, &centre, &radii, kWhite, 0, 0);
            else
                c->PrepareLine(c, x1, y1, x2, y2, kWhite, 0, 0);
            ASSERT_EQ(c->FillShape(c), 0);
            dest.ExpectInside(clip);
            const std::int32_t top = ellipse ? y1 - std::abs(radii.cy) : std::min(y1, y2);
            const std::int32_t bottom = ellipse ? y1 + std::abs(radii.cy) : std::max(y1, y2);
            const bool whole =
                ellipse
                    ? x1 - std::abs(radii.cx) >= clip.left && x1 + std::abs(radii.cx) <= clip.right
                    : std::min(x1, x2) >= clip.left && std::max(x1, x2) <= clip.right;
            // A clipped shape may rightly have empty rows, so the connection checks are kept for
            // shapes lying wholly inside the clip. The others have been tested for containment by
            // now.
            if (!whole || top < clip.top || bottom > clip.bottom)
                continue;
            RowRun previous;
            for (std::int32_t y = top; y <= bottom; ++y) {
                const RowRun run = RowRunOf(dest.view, y);
                ASSERT_FALSE(run.Empty()) << "row " << y;
                // The top row has no predecessor: previous is still the empty run, whose extreme
                // ends would fail the comparison.
                if (y > top) {
                    // Diagonal contact counts as touching. After a run of 4 to 6, a run starting
                    // at 7 passes and one starting at 8 is a gap.
                    ASSERT_TRUE(run.left <= previous.right + 1 && run.right >= previous.left - 1)
                        << "gap above row " << y;
                }
                previous = run;
            }
        }
    }
}

TEST(PainterShape, PolygonsStayInsideTheClip) {
    std::mt19937 random(3);
    const RECT clip{4, 6, 27, 21};
    std::uniform_int_distribution<std::int32_t> coordinate(-30, 60);
    for (int round = 0; round < 100; ++round) {
        Guarded dest(32, 26, 32);
        ContextPtr context = Attached(&dest.view, &clip);
        const POINT points[3] = {{coordinate(random), coordinate(random)},
                                 {coordinate(random), coordinate(random)},
                                 {coordinate(random), coordinate(random)}};
        context->PreparePolygon(context.get(), points, 3, kWhite, 0, 0);
        // Fill and outline both use the one preparation, and containment is checked once over what
        // the two have drawn together.
        EXPECT_EQ(context->FillShape(context.get()), 0);
        EXPECT_EQ(context->OutlineShape(context.get()), 0);
        dest.ExpectInside(clip);
    }
}

TEST(PainterShape, ExtremeCoordinatesDrawTheirClippedPartOrNothing) {
    const RECT clip{2, 2, 13, 13};
    // These values break 32-bit arithmetic in different ways: INT_MIN has no positive counterpart
    // for a radius, the width INT_MAX - INT_MIN does not fit, and adding an origin of INT_MAX to a
    // coordinate of INT_MAX overflows.
    const POINT far{INT_MIN, INT_MAX};
    const SIZE huge{INT_MIN, INT_MIN};
    const RECT everything{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    const POINT points[3] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {0, INT_MAX}};
    const POINT origins[] = {{0, 0}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}};
    for (const POINT& origin : origins) {
        SCOPED_TRACE(::testing::Message() << "origin " << origin.x << "," << origin.y);
        const std::function<void(PainterContext*)> shapes[] = {
            [](PainterContext* c) {
                c->PrepareLine(c, INT_MIN, INT_MIN, INT_MAX, INT_MAX, kWhite, 0, 0);
            },
            [](PainterContext* c) {
                // Nearly flat: the full 32-bit width is crossed while the row changes by one.
                c->PrepareLine(c, INT_MAX, INT_MIN, INT_MIN, INT_MIN + 1, kWhite, 0, 0);
            },
            [&](PainterContext* c) { c->PrepareEllipse(c, &far, &huge, kWhite, 0, 0); },
            [&](PainterContext* c) { c->PrepareRectangle(c, &everything, kWhite, 0, 0); },
            [&](PainterContext* c) { c->PreparePolygon(c, points, 3, kWhite, 0, 0); },
        };
        for (const auto& shape : shapes) {
            Guarded dest(16, 16, 32);
            ContextPtr context = Attached(&dest.view, &clip);
            // Set between attaching and preparing, so every shape is prepared with the extreme
            // origin in force.
            context->SetOrigin(context.get(), &origin);
            shape(context.get());
            EXPECT_EQ(context->FillShape(context.get()), 0);
            EXPECT_EQ(context->OutlineShape(context.get()), 0);
            dest.ExpectInside(clip);
        }
    }
}

TEST(PainterShape, RectangleOverEverythingFillsTheClip) {
    BufferPtr dest = Create(ImageKindRGB, 16, 16, 32);
    std::memset(dest->Pixels, 0, dest->ImageSize);
    const RECT clip{2, 3, 13, 12};
    ContextPtr context = Attached(dest.get(), &clip);
    const RECT everything{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    context->PrepareRectangle(context.get(), &everything, kWhite, 0, 0);
    context->FillShape(context.get());
    // Rows 3 to 12 must each run from column 2 to 13 without a hole, so the clip is filled up to
    // and including its edges.
    for (std::int32_t y = 3; y <= 12; ++y) {
        EXPECT_EQ(RowRunOf(*dest, y).left, 2);
        EXPECT_EQ(RowRunOf(*dest, y).right, 13);
    }
}

TEST(PainterShape, NothingToPrepareLeavesExecutesDrawingNothing) {
    BufferPtr dest = Create(ImageKindRGB, 8, 8, 32);
    std::memset(dest->Pixels, 0, dest->ImageSize);
    ContextPtr context = Attached(dest.get());
    PainterContext* c = context.get();
    const POINT points[3] = {{0, 0}, {7, 0}, {0, 7}};
    // A negative and a zero point count, null geometry, and a line on rows 20 to 30 that lies
    // entirely below the 8 x 8 destination.
    const std::function<void()> prepares[] = {
        [&] { c->PreparePolygon(c, points, -3, kWhite, 0, 0); },
        [&] { c->PreparePolygon(c, points, 0, kWhite, 0, 0); },
        [&] { c->PrepareRectangle(c, nullptr, kWhite, 0, 0); },
        [&] { c->PrepareEllipse(c, nullptr, nullptr, kWhite, 0, 0); },
        [&] { c->PrepareLine(c, 0, 20, 5, 30, kWhite, 0, 0); },
    };
    for (const auto& prepare : prepares) {
        const RECT all{0, 0, 7, 7};
        // Prepares a real fill first. If the call after it left the old state alone, FillShape
        // would still draw this rectangle; it must be replaced by ShapeNothing, which succeeds
        // without drawing.
        ASSERT_EQ(c->PrepareRectangle(c, &all, kWhite, 0, 0), 0);
        prepare();
        EXPECT_EQ(c->FillShape, &ShapeNothing);
        EXPECT_EQ(c->FillShape(c), 0);
        EXPECT_EQ(c->OutlineShape(c), 0);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(dest->Pixels, dest->Pixels + dest->ImageSize),
              std::vector<std::uint8_t>(dest->ImageSize, 0));
}

// The fast blended fill and the plain one give the same bytes, alpha byte included.
TEST(PainterShape, BlendedFillPathsAgree) {
    std::mt19937 random(11);
    for (std::uint32_t format : {imagetest::kRGB, imagetest::kAlpha}) {
        for (int round = 0; round < 40; ++round) {
            BufferPtr start = imagetest::Noise(23, 9, random);
            start->Format = format;
            // Transparency runs from 0 to 299, so values beyond the 256 steps of the scale are
            // compared too.
            const std::uint32_t colour = random(), transparency = random() % 300;
            // Left and right are drawn independently and may come in reverse order. Widths vary
            // from 1 to 23, so fills whose length is not a multiple of four occur.
            const RECT box{std::int32_t(random() % 23), 0, std::int32_t(random() % 23), 8};
            std::vector<std::vector<std::uint8_t>> results;
            for (int word : {0, KMW_PROCESSOR_MMX | KMW_PROCESSOR_SSE | KMW_PROCESSOR_SSE2}) {
                // Selected before the context is made and the rectangle prepared, because the fill
                // routine has been picked by the time it is checked below.
                imagetest::UsePath({"", word, false, false});
                BufferPtr dest = Create(format, 23, 9, 32);
                std::memcpy(dest->Pixels, start->Pixels, start->ImageSize);
                ContextPtr context = Attached(dest.get());
                context->PrepareRectangle(context.get(), &box, colour, transparency, PaintAlpha);
                // Makes sure the two passes really take different routines; otherwise the
                // comparison would set one path against itself.
                EXPECT_EQ(context->FillShape == &FillShapeBlended32SSE2, word != 0);
                context->FillShape(context.get());
                results.emplace_back(dest->Pixels, dest->Pixels + dest->ImageSize);
            }
            // Placed ahead of the ASSERT, which returns on failure and would skip this call.
            kmwEnableProcessorType(0);
            ASSERT_EQ(results[0], results[1]) << "format " << format << ", round " << round;
        }
    }
}

} // namespace
