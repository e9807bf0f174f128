// Span drivers, the colour and depth source stage and the write and edge stages on
// hand-computed spans, on both sets.
#include "SpanFixture.h"

#include <algorithm>
#include <random>

using namespace spantest;

namespace {

constexpr std::uint32_t kBlack = 0;
constexpr std::uint32_t kWhite = 0xFFFFFF;

std::vector<std::uint32_t> Channel0(SpanScene& scene, std::int32_t from, std::int32_t to,
                                    std::int32_t y = 0) {
    std::vector<std::uint32_t> out;
    for (std::int32_t x = from; x <= to; ++x)
        out.push_back(scene.Pixel(x, y) & 0xFF);
    return out;
}

TEST(SpanDraw, GouraudSpanStepsEachSetsOwnWay) {
    const struct {
        PathCase path;
        std::vector<std::uint32_t> expected;
    } cases[] = {{kPaths[0], {41, 83, 124, 166, 208, 249}},
                 {kPaths[1], {0, 41, 83, 124, 166, 208}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.name);
        SpanScene scene(c.path.processor, 8, 1, false);
        scene.SetSpans(0, {Span(1, 6, kBlack, Grey(0), kBlack, Grey(250))});
        EXPECT_NE(scene.Draw(Primitive(0).record), DrawCodeNothing);
        EXPECT_EQ(Channel0(scene, 1, 6), c.expected);
        EXPECT_EQ(scene.Pixel(0, 0), 0u);
        EXPECT_EQ(scene.Pixel(7, 0), 0u);
        for (std::int32_t x = 1; x <= 6; ++x)
            EXPECT_EQ(scene.Pixel(x, 0) & 0xFFFFFF, Grey(scene.Pixel(x, 0) & 0xFF));
    }
}

TEST(SpanDraw, TranslucentSpanOverGrey) {
    const struct {
        PathCase path;
        std::vector<std::uint32_t> expected;
    } cases[] = {{kPaths[0], {120, 141, 162, 183, 204, 224}},
                 {kPaths[1], {100, 121, 142, 162, 183, 204}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.name);
        SpanScene scene(c.path.processor, 8, 1, false);
        std::fill(scene.pixels.begin(), scene.pixels.end(), Grey(200));
        scene.context->Painter.Clip.left = 1; // the blended left pixel is drawn at the clip
        scene.SetSpans(0, {Span(1, 6, kBlack, Grey(0), kBlack, Grey(250))});
        EXPECT_NE(scene.Draw(Primitive(0, 128).record), DrawCodeNothing);
        EXPECT_EQ(Channel0(scene, 1, 6), c.expected);
        EXPECT_EQ(scene.Pixel(0, 0), Grey(200));
    }
}

// A = 255 and S = 0 would leave the destination as it is.
TEST(SpanDraw, BlendThatKeepsDestination) {
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        SpanScene scene(path.processor, 4, 1, true);
        std::fill(scene.pixels.begin(), scene.pixels.end(), Grey(200));
        scene.SetSpans(0, {Span(0, 3, kWhite, kBlack, kWhite, kBlack)});
        EXPECT_EQ(scene.Draw(Primitive(0, 0, {kWhite, kWhite, kWhite}).record), DrawCodeSpans);
        const std::uint32_t expected = path.processor == kX87 ? Grey(200) : Grey(199);
        for (std::int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(scene.Pixel(x, 0) & 0xFFFFFF, expected) << x;
            EXPECT_EQ(scene.DepthAt(x, 0), FarDepth) << x;
        }
    }
}

// The plain set weighs the destination of even pixels by A + 1, of odd ones by A.
TEST(SpanDraw, BlendWeighsDestinationByMultiplier) {
    const struct {
        PathCase path;
        std::vector<std::uint32_t> expected;
    } cases[] = {{kPaths[0], {138, 137, 138, 137}}, {kPaths[1], {137, 137, 137, 137}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.name);
        SpanScene scene(c.path.processor, 4, 1, true);
        std::fill(scene.pixels.begin(), scene.pixels.end(), Grey(255));
        scene.SetSpans(0, {Span(0, 3, Grey(128), Grey(10), Grey(128), Grey(10))});
        scene.Draw(Primitive(0, 0, {Grey(128)}).record);
        EXPECT_EQ(Channel0(scene, 0, 3), c.expected);
    }
}

TEST(SpanDraw, DepthTieOpaque) {
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        SpanScene scene(path.processor, 4, 1, true);
        std::fill(scene.depth.begin(), scene.depth.end(), Bits(2.0f));
        scene.SetDepth(2.0f);
        scene.SetSpans(0, {Span(0, 3, kBlack, Grey(90), kBlack, Grey(90))});
        scene.Draw(Primitive(0).record);
        const std::uint32_t expected = path.processor == kX87 ? 90 : 0;
        EXPECT_EQ(Channel0(scene, 0, 3), std::vector<std::uint32_t>(4, expected));
    }
}

// A second translucent layer just in front of the first: the plain set needs it nearer by
// its bias (depth / 512 here), the SSE set only nearer.
TEST(SpanDraw, CoplanarTranslucentLayers) {
    const struct {
        float second;
        bool x87Draws, sseDraws;
    } cases[] = {{8.0f, false, false}, {8.0f * (1 - 1e-4f), false, true}, {7.9f, true, true}};
    for (const PathCase& path : kPaths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << path.name << " " << c.second);
            SpanScene scene(path.processor, 4, 1, true);
            scene.context->Painter.Clip.left = 0;
            scene.SetSpans(0, {Span(0, 3, kBlack, Grey(100), kBlack, Grey(100))});
            scene.SetDepth(8.0f);
            scene.Draw(Primitive(0, 64).record);
            const std::uint32_t first = scene.Pixel(2, 0);
            scene.SetDepth(c.second);
            scene.Draw(Primitive(0, 64).record);
            const bool drawn = scene.Pixel(2, 0) != first;
            EXPECT_EQ(drawn, path.processor == kX87 ? c.x87Draws : c.sseDraws);
        }
    }
}

TEST(SpanDraw, LeftPixelOfSpan) {
    const struct {
        std::uint32_t fraction, transparency;
        std::int32_t clipLeft;
        bool drawn;
    } cases[] = {{0x100, 0, 0, true},
                 {0x101, 0, 0, false},
                 {0, 64, 2, true},
                 {0, 64, 1, false},
                 {1, 64, 2, false}};
    for (const PathCase& path : kPaths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << path.name << " fraction " << c.fraction
                                            << " transparency " << c.transparency);
            SpanScene scene(path.processor, 6, 1, true);
            scene.context->Painter.Clip.left = c.clipLeft;
            scene.SetSpans(0, {Span(2, 4, kBlack, Grey(100), kBlack, Grey(100), c.fraction)});
            scene.Draw(Primitive(0, c.transparency).record);
            EXPECT_EQ(scene.Pixel(2, 0) != 0, c.drawn);
            EXPECT_NE(scene.Pixel(3, 0), 0u);
        }
    }
}

// Half-covered end pixels over black: the plain set weighs by 256ths, the SSE set by
// 128ths; an inner pixel this span did not draw leaves its edge pixel alone.
TEST(SpanDraw, EdgeWeightsAtHalfCoverage) {
    const struct {
        PathCase path;
        std::uint32_t left, right;
    } cases[] = {{kPaths[0], 99, 100}, {kPaths[1], 98, 100}};
    for (const auto& c : cases) {
        for (bool hidden : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.path.name << (hidden ? " hidden" : ""));
            SpanScene scene(c.path.processor, 8, 1, true);
            rc::SetRenderFlags(scene.context, RenderEdgeAntialias);
            if (hidden)
                scene.DepthAt(3, 0) = Bits(0.5f);
            scene.SetSpans(0, {Span(2, 5, kBlack, Grey(200), kBlack, Grey(200), 0x8000, 0x8000)});
            scene.Draw(Primitive(0).record);
            EXPECT_EQ(scene.Pixel(2, 0) & 0xFF, hidden ? 0u : c.left);
            EXPECT_EQ(scene.Pixel(4, 0) & 0xFF, 200u);
            EXPECT_EQ(scene.Pixel(6, 0) & 0xFF, c.right);
            EXPECT_EQ(scene.Pixel(7, 0), 0u);
        }
    }
}

// Every pixel of a one-pixel span gets the whole colour difference.
TEST(SpanDraw, OnePixelSpanTakesWholeStep) {
    for (const PathCase& path : kPaths) {
        SCOPED_TRACE(path.name);
        SpanScene scene(path.processor, 4, 1, false);
        scene.SetSpans(0, {Span(1, 1, kBlack, Grey(10), kBlack, Grey(210))});
        scene.Draw(Primitive(0).record);
        EXPECT_EQ(scene.context->Span.StepB[0], 200 * 128);
        EXPECT_EQ(scene.Pixel(1, 0) & 0xFF, path.processor == kX87 ? 210u : 10u);
    }
}

// The fogged plane mixes the fog colour in by depth times density.
TEST(SpanDraw, FoggedPlaneMixesByDepth) {
    const struct {
        float density;
        std::uint32_t expected;
    } cases[] = {{0, 200}, {64, 157}, {1000, 30}};
    const struct {
        PathCase path;
        SpanStageRoutine source, write;
        SpanDriver driver;
    } paths[] = {{kPaths[0], &span_x87::ShadeSpan, &span_x87::WriteOpaqueNoDepth,
                  &span_x87::DrawFoggedPlane},
                 {kPaths[1], &span_sse::ShadeSpan, &span_sse::WriteOpaqueNoDepth,
                  &span_sse::DrawFoggedPlane}};
    for (const auto& p : paths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << p.path.name << " " << c.density);
            SpanScene scene(p.path.processor, 4, 1, false);
            SetSpanTargets(scene.context, 0);
            scene.context->SpanStages[0] = p.source;
            scene.context->SpanStages[1] = p.write;
            scene.context->Span.FogDensity = c.density;
            std::fill_n(scene.context->Span.FogColour, 3, 30);
            scene.SetSpans(0, {Span(0, 3, kBlack, Grey(200), kBlack, Grey(200))});
            p.driver(scene.context);
            EXPECT_EQ(Channel0(scene, 0, 3), std::vector<std::uint32_t>(4, c.expected));
        }
    }
}

constexpr std::int32_t kGuardWidth = 37, kGuardHeight = 9;

// Random pixels, depths and depth plane, and a random span list that often reaches the
// last column, its other spans at most widest pixels wide; answers the span list's first row.
std::int32_t Randomise(SpanScene& scene, std::mt19937& random, std::vector<RowSpan>& spans,
                       std::int32_t widest = kGuardWidth) {
    const auto below = [&](std::uint32_t n) { return std::uint32_t(random() % n); };
    for (std::uint32_t& p : scene.pixels)
        p = std::uint32_t(random());
    for (std::uint32_t& z : scene.depth)
        z = Bits(1.0f + float(below(1000)) / 100.0f);
    scene.SetDepthPlane(1.0f + float(below(100)) / 50.0f, (float(below(200)) - 100.0f) / 5000.0f,
                        0.01f, 1.0f + float(below(900)) / 100.0f);
    const std::int32_t first = std::int32_t(below(kGuardHeight));
    const std::int32_t rows = 1 + std::int32_t(below(kGuardHeight - first));
    spans.clear();
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t left = std::int32_t(below(kGuardWidth));
        const std::int32_t right =
            below(3) == 0
                ? kGuardWidth - 1
                : left + std::int32_t(below(std::uint32_t(std::min(widest, kGuardWidth - left))));
        spans.push_back(Span(left, right, std::uint32_t(random()), std::uint32_t(random()),
                             std::uint32_t(random()), std::uint32_t(random()), below(0x10000),
                             below(0x10000)));
    }
    scene.SetSpans(first, spans);
    return first;
}

// Pixels outside each span and its right edge pixel, and depths outside each span (all of
// them when the primitive keeps depth), are as they were.
void ExpectOnlySpansChanged(SpanScene& scene, const std::vector<std::uint32_t>& pixels,
                            const std::vector<std::uint32_t>& depth, std::int32_t first,
                            const std::vector<RowSpan>& spans, bool keepsDepth) {
    for (std::int32_t y = 0; y < kGuardHeight; ++y) {
        const bool inList = y >= first && y < first + std::int32_t(spans.size());
        const std::int32_t left = inList ? spans[y - first].Left : kGuardWidth;
        const std::int32_t right = inList ? spans[y - first].Right : -1;
        for (std::int32_t x = 0; x < kGuardWidth; ++x) {
            const std::size_t k = std::size_t(y) * kGuardWidth + x;
            if (x < left || x > right + 1)
                ASSERT_EQ(scene.pixels[k], pixels[k]) << x << "," << y;
            if (!depth.empty() && (keepsDepth || x < left || x > right))
                ASSERT_EQ(scene.depth[k], depth[k]) << x << "," << y;
        }
    }
}

// Random span lists over images whose last rows end where their blocks end: no stage
// touches a pixel outside the span and its right edge pixel, and the depth image changes
// only where the primitive writes depth.
TEST(SpanDraw, RandomSpansStayInside) {
    const std::uint32_t red = 0x0000FF;
    const struct {
        const char* name;
        std::uint32_t flags, transparency, renderFlags;
        std::vector<std::uint32_t> multipliers;
        bool depth, keepsDepth;
    } cases[] = {
        {"opaque", 0, 0, 0, {0, 0, 0}, true, false},
        {"opaque with edges", 0, 0, RenderEdgeAntialias, {0, 0, 0}, true, false},
        {"blend", 0, 0, 0, {0, red, 0}, true, false},
        {"translucent", 0, 100, 0, {0, 0, 0}, true, false},
        {"keep depth", SurfaceKeepDepth, 0, RenderEdgeAntialias, {0, 0, 0}, true, true},
        {"keep depth blend", SurfaceKeepDepth, 0, 0, {red, 0, 0}, true, true},
        {"surface without depth", SurfaceNoDepth, 100, 0, {0, 0, 0}, true, true},
        {"surface without depth, blend", SurfaceNoDepth, 0, RenderEdgeAntialias, {red}, true, true},
        {"no depth image", 0, 0, RenderEdgeAntialias, {0, 0, 0}, false, true},
        {"precise rows", 0, 0, RenderPreciseRows | RenderEdgeAntialias, {0, 0, 0}, true, false},
    };
    std::mt19937 random(52);
    std::vector<RowSpan> spans;
    for (const PathCase& path : kPaths) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << path.name << " " << c.name);
            SpanScene scene(path.processor, kGuardWidth, kGuardHeight, c.depth);
            rc::SetRenderFlags(scene.context, c.renderFlags);
            for (int trial = 0; trial < 40; ++trial) {
                const std::int32_t first = Randomise(scene, random, spans);
                const std::vector<std::uint32_t> pixels = scene.pixels, depth = scene.depth;
                scene.Draw(Primitive(c.flags, c.transparency, c.multipliers).record);
                ExpectOnlySpansChanged(scene, pixels, depth, first, spans, c.keepsDepth);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// The SSE driver runs the plain shade and the opaque write as one pass a row; it gives the
// bytes of the two stages run one after the other, with spans starting on odd and even
// pixels, ending at the last column, and pixels both nearer and farther than the depth row.
// Spans of at most four pixels are drawn a block at a time through a lane mask: the pixels
// beside them, which the block reads and writes back, keep their bytes.
TEST(SpanDraw, OnePassShadeAndWriteMatchesTheStages) {
    std::mt19937 random(75);
    std::vector<RowSpan> spans;
    SpanScene onePass(kSSE, kGuardWidth, kGuardHeight, true);
    SpanScene stages(kSSE, kGuardWidth, kGuardHeight, true);
    const Primitive primitive(0);
    for (const std::int32_t widest : {kGuardWidth, 4}) {
        SCOPED_TRACE(testing::Message() << "spans up to " << widest << " pixels");
        std::size_t drawn = 0, kept = 0;
        for (int trial = 0; trial < 300; ++trial) {
            std::mt19937 same = random;
            const std::int32_t first = Randomise(onePass, random, spans, widest);
            Randomise(stages, same, spans, widest);
            const std::vector<std::uint32_t> before = onePass.depth;
            ASSERT_EQ(SelectSpanStages(onePass.context, &primitive.record), DrawCodeSpans);
            ASSERT_TRUE(onePass.context->Span.ShadeWriteOpaque);
            span_sse::DrawSpans(onePass.context);
            ASSERT_EQ(SelectSpanStages(stages.context, &primitive.record), DrawCodeSpans);
            stages.context->Span.ShadeWriteOpaque = false;
            span_sse::DrawSpans(stages.context);
            ASSERT_EQ(onePass.pixels, stages.pixels) << "trial " << trial;
            ASSERT_EQ(onePass.depth, stages.depth) << "trial " << trial;
            for (std::size_t r = 0; r < spans.size(); ++r)
                for (std::int32_t x = spans[r].Left; x <= spans[r].Right; ++x) {
                    const std::size_t k = std::size_t(first + std::int32_t(r)) * kGuardWidth + x;
                    (onePass.depth[k] != before[k] ? drawn : kept) += 1;
                }
        }
        EXPECT_GT(drawn, 1000u);
        EXPECT_GT(kept, 1000u);
    }
}

} // namespace
