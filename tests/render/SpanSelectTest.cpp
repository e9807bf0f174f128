// The span stage choice of both sets, entry by entry against tables written out here, and
// the choice a context makes for real primitives.
#include "SpanFixture.h"

using namespace spantest;
using enum SpanStage;

namespace {

constexpr std::uint32_t kLit = 0x01;

// Relies on the enum's layout: the precise stages follow one another in the same order as the
// plain ones, so the one distance from TexClampPoint to TexClampPointPrecise carries each table
// entry to its precise form. A source stage added to one run but not to the other breaks this.
SpanStage WithPrecise(SpanStage stage, bool precise) {
    return precise ? SpanStage(int(stage) + int(TexClampPointPrecise) - int(TexClampPoint)) : stage;
}

std::string Name(SpanStage stage) {
    return SpanStageName(stage);
}

// Source index bits: 1 texture alpha, 2 bilinear, 4 wrap, 8 second texture, 16 precise.
SpanStageInputs SourceInputs(std::uint32_t s, bool lit) {
    SpanStageInputs in{};
    in.Flags = SurfaceTextured | (lit ? kLit : 0) | ((s & 2) ? SurfaceBilinear : 0) |
               ((s & 4) ? SurfaceWrap : 0);
    in.TextureHasAlpha = s & 1;
    in.SecondTexture = s & 8;
    in.RenderFlags = (s & 16) ? RenderPreciseRows : 0;
    return in;
}

TEST(SpanSelect, SSESourceTables) {
    // Without light only the bilinear and wrap bits count, so s is shifted past the alpha bit and
    // masked: s = 22 (16 + 4 + 2) gives (22 >> 1) & 3 = 3, TexWrapLinear, in its precise form
    // because of the 16.
    const SpanStage plain[4] = {TexClampPoint, TexClampLinear, TexWrapPoint, TexWrapLinear};
    // With light the alpha bit chooses between neighbours, and the second texture matters only for
    // a wrapped texture without alpha. Entries 12 (wrap, second) and 14 (the same with bilinear)
    // both give TexLitWrapPointDual, so the filter is dropped there, while 13 and 15 ignore the
    // second texture and keep their filter.
    const SpanStage lit[16] = {
        TexLitClampPoint,    TexLitClampPointAlpha, TexLitClampLinear,   TexLitClampLinearAlpha,
        TexLitWrapPoint,     TexLitWrapPointAlpha,  TexLitWrapLinear,    TexLitWrapLinearAlpha,
        TexLitClampPoint,    TexLitClampPointAlpha, TexLitClampLinear,   TexLitClampLinearAlpha,
        TexLitWrapPointDual, TexLitWrapPointAlpha,  TexLitWrapPointDual, TexLitWrapLinearAlpha};
    for (std::uint32_t s = 0; s < 32; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Name(ChooseSpanStagesSSE(SourceInputs(s, false)).Source),
                  Name(WithPrecise(plain[(s >> 1) & 3], s & 16)));
        EXPECT_EQ(Name(ChooseSpanStagesSSE(SourceInputs(s, true)).Source),
                  Name(WithPrecise(lit[s & 15], s & 16)));
    }
}

// Write index bits: 1 alpha test, 2 texture alpha, 4 translucent, 8 no depth, 16 keep depth.
SpanStageInputs WriteInputs(std::uint32_t w) {
    SpanStageInputs in{};
    in.Flags = SurfaceTextured | ((w & 1) ? SurfaceAlphaTested : 0) |
               ((w & 8) ? SurfaceNoDepth : 0) | ((w & 16) ? SurfaceKeepDepth : 0);
    in.TextureHasAlpha = w & 2;
    in.Transparency = (w & 4) ? 100 : 0;
    // Edge antialiasing stays on for every w, so a None for the edge stage comes from the surface
    // inputs and not from the render flags.
    in.RenderFlags = RenderEdgeAntialias;
    return in;
}

TEST(SpanSelect, SSEWriteTable) {
    // Rows run in three groups of eight: neither depth bit, no depth, keep depth. An odd row
    // without texture alpha equals the row before it, as the alpha test then changes nothing. In
    // the second group code 2 goes with the NoDepth stages and code 4 with the ordinary ones: w =
    // 11 (8 + 2 + 1) is WriteAlphaTest with 4. In the last group the code is 3 except in row 18,
    // where WriteBlendKeepDepth goes with 1.
    const struct {
        SpanStage stage;
        std::int32_t code;
    } table[24] = {{WriteOpaque, 1},
                   {WriteOpaque, 1},
                   {WriteBlend, 1},
                   {WriteAlphaTest, 1},
                   {WriteTranslucent, 1},
                   {WriteTranslucent, 1},
                   {WriteBlendTranslucent, 1},
                   {WriteAlphaTestTranslucent, 1},
                   {WriteOpaqueNoDepth, 2},
                   {WriteOpaqueNoDepth, 2},
                   {WriteBlendNoDepth, 2},
                   {WriteAlphaTest, 4},
                   {WriteTranslucentNoDepth, 2},
                   {WriteTranslucentNoDepth, 2},
                   {WriteBlendTranslucent, 4},
                   {WriteAlphaTestTranslucent, 4},
                   {WriteOpaque, 3},
                   {WriteOpaque, 3},
                   {WriteBlendKeepDepth, 1},
                   {WriteAlphaTest, 3},
                   {WriteTranslucent, 3},
                   {WriteTranslucent, 3},
                   {WriteBlendTranslucent, 3},
                   {WriteAlphaTestTranslucent, 3}};
    for (std::uint32_t w = 0; w < 24; ++w) {
        SCOPED_TRACE(w);
        const SpanStageChoice choice = ChooseSpanStagesSSE(WriteInputs(w));
        EXPECT_EQ(Name(choice.Write), Name(table[w].stage));
        EXPECT_EQ(choice.DrawCode, table[w].code);
        // Only opaque textures with depth written get the edge stage.
        EXPECT_EQ(Name(choice.Edge), Name((w & 0x1E) ? None : EdgeAntialias));
    }
    // No depth overrides keep depth.
    const SpanStageChoice both = ChooseSpanStagesSSE(WriteInputs(8 | 16));
    EXPECT_EQ(Name(both.Write), "WriteOpaqueNoDepth");
    // The flags in the choice come back with the keep-depth bit cleared, so code that reads them
    // does not meet both depth requests.
    EXPECT_EQ(both.Flags & SurfaceKeepDepth, 0u);
}

TEST(SpanSelect, X87Textured) {
    // Bits of this test alone, translated into SpanStageInputs in the loop below. The trace prints
    // their sum in decimal, so a failure at 35 is Wrap, Alpha and AlphaTest (1 + 2 + 32).
    enum : std::uint32_t {
        Wrap = 1,
        Alpha = 2,
        Second = 4,
        White = 8,
        Translucent = 16,
        AlphaTest = 32,
        NoDepth = 64,
        KeepDepth = 128
    };
    // Each case sets the lit flag, yet white multipliers lead to the unlit TexClampPoint, with or
    // without alpha, when the texture is clamped; a wrapped one stays TexLitWrapPoint. The clamped
    // white opaque case also loses the edge stage. KeepDepth alone keeps EdgeAntialias here, where
    // the SSE table has None.
    const struct {
        std::uint32_t inputs;
        SpanStage source, write, edge;
        std::int32_t code;
    } cases[] = {
        {Wrap, TexLitWrapPoint, WriteOpaque, EdgeAntialias, 1},
        {Wrap | Second, TexLitWrapPointDual, WriteOpaque, EdgeAntialias, 1},
        {Wrap | Alpha | Second, TexLitWrapPointAlpha, WriteBlend, None, 1},
        {Wrap | Alpha | AlphaTest, TexLitWrapPointAlpha, WriteAlphaTest, None, 1},
        {Wrap | Alpha | Translucent, TexLitWrapPointAlpha, WriteBlendTranslucent, None, 1},
        {Wrap | Alpha | Translucent | AlphaTest, TexLitWrapPointAlpha, WriteAlphaTestTranslucent,
         None, 1},
        {Wrap | White, TexLitWrapPoint, WriteOpaque, EdgeAntialias, 1},
        {0, TexLitClampPoint, WriteOpaque, EdgeAntialias, 1},
        {Alpha, TexLitClampPointAlpha, WriteBlend, None, 1},
        {White, TexClampPoint, WriteOpaque, None, 1},
        {White | Alpha, TexClampPoint, WriteBlend, None, 1},
        {Translucent, TexLitClampPoint, WriteTranslucent, None, 1},
        {NoDepth, TexLitClampPoint, WriteOpaqueNoDepth, None, 2},
        {KeepDepth, TexLitClampPoint, WriteOpaque, EdgeAntialias, 3},
        {NoDepth | KeepDepth, TexLitClampPoint, WriteOpaqueNoDepth, None, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs);
        SpanStageInputs in{};
        in.Flags = SurfaceTextured | kLit | ((c.inputs & Wrap) ? SurfaceWrap : 0) |
                   ((c.inputs & AlphaTest) ? SurfaceAlphaTested : 0) |
                   ((c.inputs & NoDepth) ? SurfaceNoDepth : 0) |
                   ((c.inputs & KeepDepth) ? SurfaceKeepDepth : 0);
        in.TextureHasAlpha = c.inputs & Alpha;
        in.SecondTexture = c.inputs & Second;
        in.WhiteMultipliers = c.inputs & White;
        in.Transparency = (c.inputs & Translucent) ? 77 : 0;
        in.RenderFlags = RenderEdgeAntialias;
        const SpanStageChoice choice = ChooseSpanStagesX87(in);
        EXPECT_EQ(Name(choice.Source), Name(c.source));
        EXPECT_EQ(Name(choice.Write), Name(c.write));
        EXPECT_EQ(Name(choice.Edge), Name(c.edge));
        EXPECT_EQ(choice.DrawCode, c.code);
    }
}

// Untextured: both sets, with and without span lighting (SSE only honours it).
TEST(SpanSelect, Untextured) {
    // The x87 rows stay with ShadeSpan whatever SurfaceSpanLighting, the see-through input and the
    // 0x100 render flag say. In the SSE rows 0x100 gives ShadeSpanPrecise, but not together with
    // SurfaceNoDepth. A see-through surface turns the span-lit write from WriteOpaque to
    // WriteBlend, and SurfaceOpaqueLit holds it at WriteOpaque despite transparency 9, though
    // without an edge stage.
    const struct {
        bool sse;
        std::uint32_t flags, transparency, renderFlags;
        bool black, seeThrough;
        SpanStage source, write, edge, inner;
        std::int32_t code;
    } cases[] = {
        {false, 0, 0, 1, true, false, ShadeSpan, WriteOpaque, EdgeAntialias, None, 1},
        {false, SurfaceNoDepth, 0, 1, true, false, ShadeSpan, WriteOpaqueNoDepth, EdgeAntialias,
         None, 1},
        {false, 0, 0, 1, false, false, ShadeSpan, WriteBlend, None, None, 1},
        {false, SurfaceKeepDepth, 9, 1, true, false, ShadeSpan, WriteBlendTranslucent, None, None,
         3},
        {false, SurfaceSpanLighting, 0, 0x101, true, true, ShadeSpan, WriteOpaque, EdgeAntialias,
         None, 1},
        {true, 0, 0, 1, true, false, ShadeSpan, WriteOpaque, EdgeAntialias, None, 1},
        {true, 0, 0, 0x101, true, false, ShadeSpanPrecise, WriteOpaque, EdgeAntialias, None, 1},
        {true, SurfaceNoDepth, 0, 0x101, true, false, ShadeSpan, WriteOpaqueNoDepth, EdgeAntialias,
         None, 2},
        {true, 0, 0, 1, false, false, ShadeSpan, WriteBlend, None, None, 1},
        {true, SurfaceNoDepth, 0, 1, false, false, ShadeSpan, WriteBlendNoDepth, None, None, 2},
        {true, SurfaceKeepDepth, 0, 1, false, false, ShadeSpan, WriteBlendKeepDepth, None, None, 1},
        {true, 0, 9, 1, true, false, ShadeSpan, WriteBlendTranslucent, None, None, 1},
        {true, SurfaceNoDepth, 9, 1, true, false, ShadeSpan, WriteBlendTranslucent, None, None, 4},
        {true, SurfaceSpanLighting, 0, 1, true, false, LightSpan, WriteOpaque, EdgeAntialias,
         ShadeSpan, 1},
        {true, SurfaceSpanLighting, 0, 1, true, true, LightSpan, WriteBlend, None, ShadeSpan, 1},
        {true, SurfaceSpanLighting | SurfaceOpaqueLit, 9, 1, true, false, LightSpan, WriteOpaque,
         None, ShadeSpan, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.sse ? "SSE " : "x87 ") << std::hex << c.flags << " t "
                                        << c.transparency);
        SpanStageInputs in{};
        in.Flags = c.flags;
        in.Transparency = c.transparency;
        in.RenderFlags = c.renderFlags;
        // Has to be set for the opaque rows: multipliers that are not black blend, so the zeroed
        // default would turn those rows into WriteBlend.
        in.BlackMultipliers = c.black;
        in.SurfaceSeeThrough = c.seeThrough;
        const SpanStageChoice choice = c.sse ? ChooseSpanStagesSSE(in) : ChooseSpanStagesX87(in);
        EXPECT_EQ(Name(choice.Source), Name(c.source));
        EXPECT_EQ(Name(choice.Write), Name(c.write));
        EXPECT_EQ(Name(choice.Edge), Name(c.edge));
        EXPECT_EQ(Name(choice.InnerSource), Name(c.inner));
        EXPECT_EQ(choice.DrawCode, c.code);
    }
}

TEST(SpanSelect, InvisibleDrawsNothing) {
    SpanStageInputs in{};
    // At 256 nothing is left to draw, while the 9, 77 and 100 of the other tests still draw. The
    // other inputs stay zero, so transparency alone decides the code.
    in.Transparency = 256;
    EXPECT_EQ(ChooseSpanStagesSSE(in).DrawCode, DrawCodeNothing);
    EXPECT_EQ(ChooseSpanStagesX87(in).DrawCode, DrawCodeNothing);
}

// Through a context: the depth buffer, the vertex colours and the set decide, and the
// stage words hold that set's routines.
TEST(SpanSelect, ContextChoosesFromPrimitive) {
    const std::uint32_t red = 0x0000FF;
    const struct {
        PathCase path;
        // A scene without a depth image gets a NoDepth write stage though its flags do not ask for
        // one, and the code for it differs by path: 1 for kPaths[0], 2 for kPaths[1].
        bool depth;
        // One vertex of three with a colour A other than 0 is enough to change WriteOpaque to
        // WriteBlend. An empty list counts as black and stays opaque.
        std::vector<std::uint32_t> multipliers;
        std::uint32_t flags;
        SpanStage write;
        std::int32_t code;
    } cases[] = {
        {kPaths[0], true, {0, 0, 0}, 0, WriteOpaque, 1},
        {kPaths[0], true, {0, red, 0}, 0, WriteBlend, 1},
        {kPaths[0], false, {0, 0, 0}, 0, WriteOpaqueNoDepth, 1},
        {kPaths[0], true, {}, 0, WriteOpaque, 1},
        {kPaths[0], true, {0, 0, 0}, SurfaceTextured, WriteOpaque, 1},
        {kPaths[1], true, {0, 0, 0}, 0, WriteOpaque, 1},
        {kPaths[1], true, {0, red, 0}, 0, WriteBlend, 1},
        {kPaths[1], false, {0, 0, 0}, 0, WriteOpaqueNoDepth, 2},
        {kPaths[1], false, {0, red, 0}, 0, WriteBlendNoDepth, 2},
        {kPaths[1], true, {0, 0, 0}, SurfaceNoDepth, WriteOpaqueNoDepth, 2},
        {kPaths[1], true, {0, 0, 0}, SurfaceTextured, WriteOpaque, 1},
        {kPaths[1], true, {0, 0, 0}, SurfaceSpanLighting, WriteOpaque, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.path.name << (c.depth ? " depth " : " no depth ") << c.multipliers.size()
                     << " flags " << std::hex << c.flags);
        SpanScene scene(c.path.processor, 4, 2, c.depth);
        rc::SetRenderFlags(scene.context, RenderEdgeAntialias);
        const Primitive primitive(c.flags, 0, c.multipliers);
        EXPECT_EQ(SelectSpanStages(scene.context, &primitive.record), c.code);
        if (c.code == DrawCodeNothing)
            continue;
        const SpanStageSet& set = c.path.processor == kX87 ? X87SpanStages : SSESpanStages;
        // The context holds routines and not SpanStage values: slot 1 is the write stage and slot
        // 2 the edge stage. Each is compared with the entry in the table of the path's own set, so
        // the check covers the set as well as the stage.
        EXPECT_EQ(scene.context->SpanStages[1], set[std::size_t(c.write)]);
        // Drivers other than DrawSpans never run the edge stage they are given.
        const bool edge = c.write == WriteOpaque || c.write == WriteOpaqueNoDepth;
        EXPECT_EQ(scene.context->SpanStages[2],
                  edge ? set[std::size_t(EdgeAntialias)] : SpanStageRoutine{});
        EXPECT_EQ(SpanDriverOf(scene.context, c.code),
                  (c.path.processor == kX87 ? X87SpanDrivers : SSESpanDrivers)[c.code]);
    }
}

} // namespace
