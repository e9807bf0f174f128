// Image draws through the paint context: which routines a request picks on each processor
// path, what the prepare refuses, and the request's own rules (transparency, matrix limits,
// positions, clipping, alpha).
#include "image/ImageBufferPtr.h"
#include "PainterTestSupport.h"
#include "image/PixelTestSupport.h"
#include "image/DAVImageFormat.h"
#include "paint/PainterSpans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace imagetest;

// The two formats differ in the key flag alone, so paired cases show what the key index changes
// while the palette handling stays the same.
constexpr std::uint32_t kPalette = ImageFlagIndexed | ImageKindRGB;
constexpr std::uint32_t kKeyed = ImageFlagIndexed | ImageFlagKeyColor | ImageKindRGB;

// The routines one case expects. The draw routine is compared in every case. The fetch is compared
// just for the two row draws that use one, DrawRows and DrawRowsTransformed, and a null colour or
// write means that no expectation is stated, not that the context's word must be null.
struct Chosen {
    PainterDrawRoutine draw;
    PainterFetchRoutine fetch = nullptr;
    PainterColourRoutine colour = nullptr;
    PainterWriteRoutine write = nullptr;
};

// The alpha writer goes to its SSE form when either processor flag is set, while RowFetch below
// needs the sse flag. A path with mmx alone is therefore expected to pair the plain row fetch with
// the SSE alpha writer.
PainterWriteRoutine AlphaWriter(const DrawPath& p) {
    return p.sse || p.mmx ? &WriteAlpha32SSE : &WriteAlpha32Plain;
}
PainterFetchRoutine RowFetch(const DrawPath& p) {
    return p.sse ? &FetchRow32SSE : &FetchRow32Plain;
}

} // namespace

// The test hook: the routine words a prepare leaves in the context.
TEST(PaintPrepare, ChoosesTheRoutinesForEachRequestAndPath) {
    // Matrices are four floats. The doubled one scales both axes by two. The turned one is a pure
    // rotation: 0.8 * 0.8 + 0.6 * 0.6 = 1, so lengths are kept and no axis stays aligned with the
    // pixels.
    const float doubled[4] = {2, 0, 0, 2};
    const float turned[4] = {0.8f, 0.6f, -0.6f, 0.8f};
    struct Case {
        const char* name;
        // The member t becomes the request's Transparency, where 0 is a full-strength draw and
        // larger values keep more of the destination.
        std::uint32_t sourceFormat, sourceBits, destFormat, destBits, flags, t;
        const float* matrix;
        // A function of the path rather than a fixed value, because one request may map to a plain
        // routine on one path and to an SSE routine on another.
        std::function<Chosen(const DrawPath&)> expected;
    };
    const Case
        cases[] =
            {
                {"8 to 8", kPalette, 8, ImageKindGrey, 8, 0, 0, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawByteCopy}; }},
                {"keyed 8 to 8", kKeyed, 8, ImageKindGrey, 8, 0, 90, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawKeyedByteCopy}; }},
                {"palette to 32", kPalette, 8, kRGB, 32, 0, 0, nullptr,
                 [](const DrawPath& p) {
                     // The expansion to 32 bits has two forms. The keyed expansion and the palette
                     // blends around it are expected to be the same routine on every path.
                     return Chosen{p.sse ? &DrawPaletteExpandSSE : &DrawPaletteExpandPlain};
                 }},
                {"keyed palette to 24", kKeyed, 8, kRGB, 24, PaintDepthTest, 0, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawKeyedPaletteExpand}; }},
                {"palette, transparent", kPalette, 8, kRGB, 24, 0, 100, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawPaletteBlend}; }},
                {"keyed palette, transparent", kKeyed, 8, kRGB, 32, 0, 100, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawKeyedPaletteBlend}; }},
                {"32 to 32", kRGB, 32, kRGB, 32, 0, 0, nullptr,
                 [](const DrawPath& p) {
                     // An equal-depth copy takes the same-depth routine under sse and falls back
                     // to the conversion copy otherwise. When the depths differ, as in 24 to 32,
                     // the conversion copy is expected on every path.
                     return Chosen{p.sse ? &DrawSameDepthCopySSE : &DrawConversionCopy};
                 }},
                {"16 to 16", kRGB, 16, kRGB, 16, 0, 0, nullptr,
                 [](const DrawPath& p) {
                     return Chosen{p.sse ? &DrawSameDepthCopySSE : &DrawConversionCopy};
                 }},
                {"24 to 32", kRGB, 24, kRGB, 32, 0, 0, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawConversionCopy}; }},
                {"32 to 24", kRGB, 32, kRGB, 24, 0, 0, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawConversionCopy}; }},
                {"alpha onto opaque", kAlpha, 32, kRGB, 32, 0, 0, nullptr,
                 [](const DrawPath& p) {
                     // DrawRowsDirect is expected without a fetch. The null here is not compared,
                     // since the check below looks at the fetch word for the other two row draws
                     // alone.
                     return Chosen{&DrawRowsDirect, nullptr, &ColourNothing, AlphaWriter(p)};
                 }},
                {"alpha onto alpha", kAlpha, 32, kAlpha, 32, 0, 0, nullptr,
                 [](const DrawPath& p) {
                     // With alpha on both sides and no PaintAlpha, the pixels are copied, alpha
                     // included. The next case adds PaintAlpha and moves to the compositing
                     // writer. AlphaSourcesCompositeOrCopy checks the resulting pixels for the
                     // same choice.
                     return Chosen{p.sse ? &DrawSameDepthCopySSE : &DrawConversionCopy};
                 }},
                {"alpha onto alpha, composited", kAlpha, 32, kAlpha, 32, PaintAlpha, 0, nullptr,
                 [](const DrawPath& p) {
                     return Chosen{&DrawRowsDirect, nullptr, &ColourNothing, AlphaWriter(p)};
                 }},
                {"opaque, composite asked", kRGB, 32, kRGB, 32, PaintAlpha, 0, nullptr,
                 [](const DrawPath& p) {
                     // PaintAlpha on a source without alpha changes nothing: the expected routine
                     // is the one for a plain 32 to 32 copy.
                     return Chosen{p.sse ? &DrawSameDepthCopySSE : &DrawConversionCopy};
                 }},
                {"transparent", kRGB, 32, kRGB, 32, 0, 50, nullptr,
                 [](const DrawPath& p) {
                     return Chosen{&DrawRows, RowFetch(p), &ColourNothing,
                                   p.sse ? &WriteTransparent32SSE : &WriteTransparent32Plain};
                 }},
                {"depth test", kRGB, 32, kRGB, 32, PaintDepthTest, 0, nullptr,
                 [](const DrawPath& p) {
                     return Chosen{&DrawRows, RowFetch(p), &ColourNothing,
                                   p.sse ? &WriteDepth32SSE : &WriteDepth32Plain};
                 }},
                {"depth test, transparent", kRGB, 24, kRGB, 32, PaintDepthTest, 5, nullptr,
                 [](const DrawPath& p) {
                     // Depth test and transparency together select one combined writer, not two
                     // passes. The 24-bit fetch has a single form here, so just the write depends
                     // on the path.
                     return Chosen{&DrawRows, &FetchRow24, &ColourNothing,
                                   p.sse ? &WriteDepthTransparent32SSE
                                         : &WriteDepthTransparent32Plain};
                 }},
                {"16 onto 24, transparent", kRGB, 16, kRGB, 24, 0, 5, nullptr,
                 [](const DrawPath&) {
                     return Chosen{&DrawRows, &FetchRow16, &ColourNothing, &WriteTransparent24};
                 }},
                {"onto grey, transparent", kRGB, 32, ImageKindGrey, 8, 0, 5, nullptr,
                 [](const DrawPath& p) {
                     return Chosen{&DrawRows, RowFetch(p), &ColourNothing, &WriteGreyTransparent8};
                 }},
                {"glyph", ImageKindGrey, 8, kRGB, 32, PaintToneMap, 0, nullptr,
                 [](const DrawPath& p) {
                     return Chosen{p.sse ? &DrawGlyphAddSSE : &DrawGlyphAddPlain};
                 }},
                {"glyph composited onto 24", ImageKindGrey, 8, kRGB, 24, PaintToneMap | PaintAlpha,
                 0, nullptr, [](const DrawPath&) { return Chosen{&DrawGlyphBlend}; }},
                {"glyph onto alpha", ImageKindGrey, 8, kAlpha, 32, PaintToneMap, 0, nullptr,
                 [](const DrawPath& p) {
                     // A destination with alpha takes glyphs off the dedicated glyph routines:
                     // even without PaintAlpha they go through the indexed fetch and the alpha
                     // writer.
                     return Chosen{&DrawRows, &FetchRowIndexed, &ColourNothing, AlphaWriter(p)};
                 }},
                {"glyph composited", ImageKindGrey, 8, kRGB, 32, PaintToneMap | PaintAlpha, 0,
                 nullptr,
                 [](const DrawPath& p) {
                     // This is the one case where the path changes the whole structure of the
                     // draw: under sse the general row loop with three stages, otherwise one
                     // dedicated routine. That is why the fetch, colour and write words are stated
                     // for the sse side alone.
                     return p.sse ? Chosen{&DrawRows, &FetchRowIndexed, &ColourNothing,
                                           &WriteAlpha32SSE}
                                  : Chosen{&DrawGlyphOver};
                 }},
                {"premultiplied, transparent", kAlpha, 32, kRGB, 32,
                 PaintColourOperation(ColourPremultiply), 40, nullptr,
                 [](const DrawPath& p) {
                     // The colour operation applies the transparency: the write does not.
                     return Chosen{&DrawRows, RowFetch(p),
                                   p.mmx ? &ColourPremultiplySSE : &ColourPremultiplyPlain,
                                   AlphaWriter(p)};
                 }},
                {"multiply blend, transparent", kRGB, 32, kRGB, 32,
                 PaintBlendOperation(BlendMultiply), 60, nullptr,
                 [](const DrawPath& p) {
                     // The transparency of a blend is handled in the colour stage, ahead of the
                     // blend write. Multiply expects the inverse scale there and cross-fade,
                     // further down, the ordinary scale, so the two must not be swapped.
                     return Chosen{&DrawRows, RowFetch(p),
                                   p.mmx ? &ColourScaleInverseSSE : &ColourScaleInversePlain,
                                   p.mmx ? &BlendMultiply32SSE : &BlendMultiply32Plain};
                 }},
                {"cross-fade keeping nothing of the destination", kRGB, 32, kRGB, 32,
                 PaintBlendOperation(BlendCrossFade), 0, nullptr,
                 [](const DrawPath& p) {
                     // At transparency 0 a cross-fade is just a copy, so no blend routine and no
                     // colour stage are expected. With 60, in the next case, both return.
                     return Chosen{&DrawRows, RowFetch(p), &ColourNothing,
                                   p.sse ? &WriteCopy32SSE : &WriteCopy32Plain};
                 }},
                {"cross-fade, transparent", kRGB, 32, kRGB, 32, PaintBlendOperation(BlendCrossFade),
                 60, nullptr,
                 [](const DrawPath& p) {
                     return Chosen{&DrawRows, RowFetch(p),
                                   p.mmx ? &ColourScaleSSE : &ColourScalePlain,
                                   p.mmx ? &BlendCrossFade32SSE : &BlendCrossFade32};
                 }},
                {"add blend onto grey", kRGB, 24, ImageKindGrey, 8, PaintBlendOperation(BlendAdd),
                 0, nullptr,
                 [](const DrawPath&) {
                     // Add is a blend that does work onto 8 bits. The refusal test below holds the
                     // neighbours that do not: add onto 24 bits and cross-fade onto 8.
                     return Chosen{&DrawRows, &FetchRow24, &ColourNothing, &BlendAdd8};
                 }},
                {"scaled", kRGB, 32, kRGB, 32, 0, 0, doubled,
                 [](const DrawPath& p) {
                     // The nearest fetch follows the mmx flag and the copy writer the sse flag, so
                     // a path with mmx alone mixes an SSE fetch with a plain write.
                     return Chosen{&DrawRowsTransformed,
                                   p.mmx ? &FetchNearest32SSE : &FetchNearest32Plain,
                                   &ColourNothing, p.sse ? &WriteCopy32SSE : &WriteCopy32Plain};
                 }},
                {"turned, smooth", kAlpha, 32, kRGB, 32, PaintSmooth, 0, turned,
                 [](const DrawPath& p) {
                     return Chosen{&DrawRowsTransformed,
                                   p.mmx ? &FetchBilinearSSE : &FetchBilinearPlain, &ColourNothing,
                                   AlphaWriter(p)};
                 }},
                {"smoothing vetoed", kRGB, 32, kRGB, 24, PaintSmooth | PaintNoSmooth, 0, turned,
                 [](const DrawPath& p) {
                     // PaintNoSmooth wins when both smoothing flags are present: the fetch
                     // expected is the nearest one, although the matrix is a rotation.
                     return Chosen{&DrawRowsTransformed,
                                   p.mmx ? &FetchNearest32SSE : &FetchNearest32Plain,
                                   &ColourNothing, &WriteCopy24};
                 }},
                {"scaled palette", kKeyed, 8, kRGB, 32, PaintSmooth, 0, doubled,
                 [](const DrawPath& p) {
                     // An indexed source is expected to use the nearest fetch even with
                     // PaintSmooth set. The alpha writer is expected although PaintAlpha is not
                     // requested.
                     return Chosen{&DrawRowsTransformed, &FetchNearestIndexed, &ColourNothing,
                                   AlphaWriter(p)};
                 }},
                {"onto 16 bits", kAlpha, 32, kRGB, 16, PaintAlpha, 9, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawByConversion}; }},
                {"palette onto 16 bits", kPalette, 8, kRGB, 16, 0, 0, nullptr,
                 [](const DrawPath&) { return Chosen{&DrawByConversion}; }},
            };
    // The entire table runs again for each processor path, and the path handed in is what the
    // expected functions are evaluated with.
    ForEachDrawPath([&](const DrawPath& path) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            // The source is 9 by 5 and is placed at (3, 2), so without a matrix it covers columns
            // 3 to 11 and rows 2 to 6, well inside the 20 by 12 destination. Nothing is clipped
            // away, which could otherwise change the chosen routine.
            BufferPtr source = Noise(k.sourceFormat, 9, 5, k.sourceBits);
            BufferPtr dest = Create(k.destFormat, 20, 12, k.destBits);
            // A depth buffer is attached in every case, even where PaintDepthTest is not set. The
            // ordinary writers expected there show that the flag selects the depth test, not the
            // mere presence of a buffer.
            BufferPtr depth = Create(ImageKindDepth, 20, 12, 32);
            // A new context per case keeps routine words of an earlier request from satisfying the
            // comparison.
            ContextPtr context = imagetest::MakeContext();
            PainterContext* c = context.get();
            ASSERT_EQ(c->AttachDestination(c, dest.get(), nullptr, depth.get()), 0);
            PaintRequest request{};
            request.Flags = k.flags;
            request.X = 3;
            request.Y = 2;
            request.Source = source.get();
            request.Transparency = k.t;
            request.Matrix = k.matrix;
            // The draw runs too, so each chosen combination is executed on real buffers and must
            // return 0 before its words are compared.
            ASSERT_EQ(PrepareAndDraw(c, request), 0);
            const Chosen expected = k.expected(path);
            EXPECT_EQ(c->Draw, expected.draw);
            // For the other draw routines the fetch word is left unchecked, as those cases state
            // none.
            if (expected.draw == &DrawRows || expected.draw == &DrawRowsTransformed) {
                EXPECT_EQ(c->FetchOp, expected.fetch);
            }
            if (expected.colour) {
                EXPECT_EQ(c->ColourOp, expected.colour);
            }
            if (expected.write) {
                EXPECT_EQ(c->WriteOp, expected.write);
            }
        }
    });
}

// Each refused request must give its exact result code, 3 for a polygon with too few vertices and
// 1 for everything else, and must leave the context in a state where calling Draw anyway changes
// no pixel.
TEST(PaintPrepare, RefusesWhatItCannotDraw) {
    const float doubled[4] = {2, 0, 0, 2};
    const float broken[4] = {2, 0, 0, std::numeric_limits<float>::quiet_NaN()};
    // Two vertices as x, y pairs: (0, 0) and (5, 5). The pointer is valid, so the refusal of the
    // two-vertex polygon rests on the count.
    const float twoPoints[4] = {0, 0, 5, 5};
    BufferPtr source = Noise(kRGB, 4, 4, 32);
    BufferPtr nibbles = Noise(kPalette, 4, 4, 4);
    BufferPtr palette = Noise(kPalette, 4, 4, 8);
    // A copy of the image header whose palette pointer is then cleared. The buffer it was copied
    // from keeps its own pointer, and it has to stay alive while the copy is in use.
    DAVImageInfo paletteless = *palette;
    paletteless.Palette = nullptr;
    struct Case {
        const char* name;
        DAVImageInfo* source;
        std::uint32_t destBits, flags;
        const float* matrix;
        std::uint32_t vertices;
        std::int32_t result;
    };
    const Case cases[] = {
        {"no source", nullptr, 32, 0, nullptr, 0, 1},
        {"no source, transformed", nullptr, 32, 0, doubled, 0, 1},
        {"polygon of two vertices", source.get(), 32, PaintPolygon, nullptr, 2, 3},
        {"polygon without vertices", source.get(), 32, PaintPolygon, nullptr, 0, 3},
        {"blend without an operation", source.get(), 32, PaintBlendOperation(6), nullptr, 0, 1},
        {"blend index past the table", source.get(), 32, 0x90000000, nullptr, 0, 1},
        {"blend onto 24 bits", source.get(), 24, PaintBlendOperation(BlendAdd), nullptr, 0, 1},
        {"cross-fade onto 8 bits", source.get(), 8, PaintBlendOperation(BlendCrossFade), nullptr, 0,
         1},
        {"tone map of 32 bits", source.get(), 32, PaintToneMap, nullptr, 0, 1},
        {"transformed onto 16 bits", source.get(), 16, 0, doubled, 0, 1},
        {"transformed 4-bit source", nibbles.get(), 32, 0, doubled, 0, 1},
        {"palette without colours", &paletteless, 32, 0, nullptr, 0, 1},
        {"matrix not a number", source.get(), 32, 0, broken, 0, 1},
    };
    ForEachDrawPath([&](const DrawPath&) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            // The refusals for 8, 16 and 24 bits come from this destination depth together with
            // the request. The format is kRGB throughout.
            BufferPtr dest = Create(kRGB, 8, 8, k.destBits);
            ContextPtr context = imagetest::MakeContext();
            PainterContext* c = context.get();
            ASSERT_EQ(c->AttachDestination(c, dest.get(), nullptr, nullptr), 0);
            PaintRequest request{};
            request.Flags = k.flags;
            request.Source = k.source;
            request.Matrix = k.matrix;
            request.VertexCount = k.vertices;
            // A count of zero goes with a null pointer, which also makes the case without vertices
            // cover a missing array.
            request.Vertices = k.vertices ? twoPoints : nullptr;
            // The prepare is called on its own instead of through PrepareAndDraw, so that its code
            // can be compared and the draw still be called after a refusal.
            EXPECT_EQ(c->PrepareDraw(c, &request), k.result);
            // Whatever is left in the execute slot draws nothing.
            EXPECT_LE(c->Draw(c), 0);
            // The destination is 8 by 8, so 64 pixels must still hold the zeros they had after
            // Create.
            EXPECT_EQ(imagetest::Pixels(dest.get()), std::vector<std::uint32_t>(64, 0));
        }
    });

    // A context whose attach failed has nothing to draw with.
    BufferPtr dest = Create(kRGB, 8, 8, 32);
    // One column narrower than the destination. A depth buffer of another size makes the attach
    // fail with 1.
    BufferPtr wrongDepth = Create(ImageKindDepth, 7, 8, 32);
    ContextPtr context = imagetest::MakeContext();
    PainterContext* c = context.get();
    PaintRequest request{};
    request.Source = source.get();
    // The first prepare runs before any attach, the second after a failed one. Both must be
    // refused, so a failed attach may not leave the otherwise valid destination usable.
    EXPECT_EQ(c->PrepareDraw(c, &request), 1);
    EXPECT_EQ(c->AttachDestination(c, dest.get(), nullptr, wrongDepth.get()), 1);
    EXPECT_EQ(c->PrepareDraw(c, &request), 1);
    // The expectation is stricter than in the table above: with no destination attached the draw
    // has to report -1, not just any value up to 0.
    EXPECT_EQ(c->Draw(c), -1);
    EXPECT_EQ(c->PrepareDraw(c, nullptr), 1);
}

namespace {

// A context attached to dest (and depth), drawing one request.
struct Painter {
    // The depth comes before the clip here, but AttachDestination takes the clip first, so the
    // arguments change places. The check is EXPECT because a fatal gtest assertion returns from
    // the function and cannot be used in a constructor. The buffers are passed as raw pointers and
    // must outlive the draws.
    explicit Painter(DAVImageInfo* dest, DAVImageInfo* depth = nullptr, const RECT* clip = nullptr)
        : context(imagetest::MakeContext()) {
        EXPECT_EQ(context->AttachDestination(context.get(), dest, clip, depth), 0);
    }
    std::int32_t Draw(const PaintRequest& request) {
        return PrepareAndDraw(context.get(), request);
    }
    // Gives access to the context itself. Note the two spellings in the tests:
    // painter.Draw(request) prepares and draws through the helper above, while painter->Draw is
    // the routine word stored in the context.
    PainterContext* operator->() const { return context.get(); }
    ContextPtr context;
};

// The request starts zeroed, so transparency, matrix, source rectangle, tones and vertices are off
// unless a test sets them afterwards.
PaintRequest At(DAVImageInfo* source, std::int32_t x, std::int32_t y, std::uint32_t flags = 0) {
    PaintRequest request{};
    request.Source = source;
    request.X = x;
    request.Y = y;
    request.Flags = flags;
    return request;
}

// Byte 0 is the lowest: for 0x00A05010, index 0 gives 0x10, index 1 gives 0x50 and index 2 gives
// 0xA0.
std::uint32_t Byte(std::uint32_t p, int i) {
    return (p >> (8 * i)) & 0xFF;
}

} // namespace

// Checks the limits at which a request turns into nothing, a plain copy or a transformed draw.
// Equal arguments to Noise are relied on to give equal pixels, so several separate buffers can be
// compared with one another and with the snapshot taken first.
TEST(PaintDraw, TransparencyAndNearIdentityMatrices) {
    BufferPtr source = OpaqueNoise(6, 5, 7);
    ForEachDrawPath([&](const DrawPath&) {
        BufferPtr dest = Noise(kRGB, 12, 10, 32, 8);
        const std::vector<std::uint32_t> before = imagetest::Pixels(dest.get());
        Painter painter(dest.get());
        PaintRequest request = At(source.get(), 2, 3);
        // 256 is the full weight of the destination, so the source has no share left. The request
        // succeeds with 0 and DrawNothing is put in the execute slot.
        request.Transparency = 256;
        EXPECT_EQ(painter.Draw(request), 0);
        EXPECT_EQ(painter->Draw, &DrawNothing);
        EXPECT_EQ(imagetest::Pixels(dest.get()), before);
        // 255 still draws: the source adds (s / 256), nothing for bytes below 256.
        request.Transparency = 255;
        EXPECT_EQ(painter.Draw(request), 0);
        EXPECT_NE(painter->Draw, &DrawNothing);
        EXPECT_EQ(imagetest::Pixels(dest.get()), before);

        // A matrix within 2^-16 of the identity is no matrix.
        BufferPtr plain = Noise(kRGB, 12, 10, 32, 8);
        BufferPtr nearly = Noise(kRGB, 12, 10, 32, 8);
        // The difference from 1 is about 0.000001, below 2^-16, which is about 0.000015. The
        // request must therefore avoid the transformed routine and give the same pixels as the one
        // without a matrix.
        const float almost[4] = {1.000001f, 0, 0, 1};
        EXPECT_EQ(Painter(plain.get()).Draw(At(source.get(), 2, 3)), 0);
        PaintRequest matrixRequest = At(source.get(), 2, 3);
        matrixRequest.Matrix = almost;
        Painter nearlyPainter(nearly.get());
        EXPECT_EQ(nearlyPainter.Draw(matrixRequest), 0);
        EXPECT_NE(nearlyPainter->Draw, &DrawRowsTransformed);
        EXPECT_EQ(imagetest::Pixels(nearly.get()), imagetest::Pixels(plain.get()));

        // A slant of 0.0001 is transformed. Tilted upward to the right, it samples every
        // source pixel a fraction below its top-left corner, so each lands as in the plain
        // copy; of the bottom row, which the outline touches at its corner alone, only that
        // corner pixel is drawn.
        const float slanted[4] = {1, -0.0001f, 0, 1};
        // The slant of 0.0001 is above the 0.000015 limit, yet over the six source columns it adds
        // up to no more than 0.0006 of a pixel, too little to move a sample to another row.
        BufferPtr turned = Noise(kRGB, 12, 10, 32, 8);
        matrixRequest.Matrix = slanted;
        Painter turnedPainter(turned.get());
        EXPECT_EQ(turnedPainter.Draw(matrixRequest), 0);
        EXPECT_EQ(turnedPainter->Draw, &DrawRowsTransformed);
        // The 5-row source starts at y = 3, so its bottom row is y = 7. There the background is
        // expected except at x = 2, the left corner. The buffer dest can serve as background
        // because both transparent draws above left it unchanged.
        for (std::int32_t y = 0; y < 10; ++y)
            for (std::int32_t x = 0; x < 12; ++x)
                ASSERT_EQ(GetImagePixel(turned.get(), x, y),
                          GetImagePixel(y == 7 && x != 2 ? dest.get() : plain.get(), x, y))
                    << x << "," << y;

        // A singular matrix, or one whose image lies past float range, draws nothing and
        // is no error.
        const float flat[4] = {1, 2, 2, 4};
        // Each factor fits in a float, whose largest value is about 3.4e38, but multiplied by the
        // source width of 6 it no longer does.
        const float huge[4] = {3e38f, 0, 0, 3e38f};
        for (const float* matrix : {flat, huge}) {
            matrixRequest.Matrix = matrix;
            BufferPtr untouched = Noise(kRGB, 12, 10, 32, 8);
            Painter flatPainter(untouched.get());
            EXPECT_EQ(flatPainter.Draw(matrixRequest), 0);
            EXPECT_EQ(flatPainter->Draw, &DrawNothing);
            EXPECT_EQ(imagetest::Pixels(untouched.get()), before);
        }
    });
}

// Positions, origin, clip and source rectangle: pixel (x, y) of the destination shows source
// pixel (x - X + left, y - Y + top) inside the clip and the rectangle, and nothing changes
// elsewhere.
TEST(PaintDraw, PlacesTheSourceRectangleInsideTheClip) {
    BufferPtr source = OpaqueNoise(9, 7, 3);
    struct Case {
        const char* name;
        std::int32_t x, y;
        std::uint32_t flags;
        bool hasRect;
        // Both rectangles include their right and bottom edges: the clip {0, 0, 19, 14} is the
        // whole 20 by 15 destination. When hasRect is false the request gets a null pointer, not
        // this empty value.
        RECT rect;
        POINT origin;
        RECT clip;
        // Worked out by hand as position plus origin minus the rectangle's left or top. For the
        // plain rectangle case that is 5 - 2 = 3 and 5 - 1 = 4, and for the one starting left of
        // the source 6 - (-2) = 8.
        std::int32_t atX, atY; // where source pixel (0, 0) lands
    };
    // Fixed positions have 16 fraction bits. 0x28000 is 2.5 and goes to 3, -0x8000 is -0.5 and
    // goes to 0, and 0x17FFF lies just below 1.5 and goes to 1. A rectangle reaching outside the
    // source is cut to it, but its negative left and top still shift the image.
    const Case cases[] = {
        {"whole", 3, 2, 0, false, {}, {0, 0}, {0, 0, 19, 14}, 3, 2},
        {"origin, clipped on every side", 1, -2, 0, false, {}, {2, 1}, {4, 1, 8, 3}, 3, -1},
        {"rectangle", 5, 5, 0, true, {2, 1, 6, 4}, {0, 0}, {0, 0, 19, 14}, 3, 4},
        {"rectangle past the source",
         0,
         0,
         0,
         true,
         {4, 3, 40, 30},
         {0, 0},
         {0, 0, 19, 14},
         -4,
         -3},
        {"rectangle from left of the source",
         6,
         6,
         0,
         true,
         {-2, -3, 3, 2},
         {0, 0},
         {0, 0, 19, 14},
         8,
         9},
        {"fixed point, halves upward",
         0x28000,
         -0x8000,
         PaintFixedPosition,
         false,
         {},
         {0, 0},
         {0, 0, 19, 14},
         3,
         0},
        {"fixed point below a half",
         0x17FFF,
         0x10000,
         PaintFixedPosition,
         false,
         {},
         {0, 0},
         {0, 0, 19, 14},
         1,
         1},
        {"left of the clip entirely", -20, 0, 0, false, {}, {0, 0}, {0, 0, 19, 14}, -20, 0},
    };
    ForEachDrawPath([&](const DrawPath&) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            BufferPtr dest = Create(kRGB, 20, 15, 32);
            // A background other than zero makes a pixel wrongly cleared outside the drawn area
            // show up as well as one wrongly drawn.
            imagetest::FillPixels(dest.get(), 0x5A5A5A5A);
            Painter painter(dest.get(), nullptr, &k.clip);
            // The origin shifts the request's position alone. The clip stays in destination
            // coordinates, as the second case shows: X = 1 with origin 2 lands at 3, and the clip
            // still starts at column 4.
            painter->SetOrigin(painter.context.get(), &k.origin);
            PaintRequest request = At(source.get(), k.x, k.y, k.flags);
            request.SourceRect = k.hasRect ? &k.rect : nullptr;
            ASSERT_EQ(painter.Draw(request), 0);
            // With no rectangle the whole 9 by 7 source applies, written with inclusive edges as
            // columns 0 to 8 and rows 0 to 6.
            const RECT rect = k.hasRect ? k.rect : RECT{0, 0, 8, 6};
            for (std::int32_t y = 0; y < 15; ++y)
                for (std::int32_t x = 0; x < 20; ++x) {
                    const std::int32_t sx = x - k.atX, sy = y - k.atY;
                    // All four clip edges count as inside, and the rectangle is limited to the
                    // source's own columns and rows. The source pixel is read just when this
                    // holds, so sx and sy are within the source at that point.
                    const bool shown = x >= k.clip.left && x <= k.clip.right && y >= k.clip.top &&
                                       y <= k.clip.bottom && sx >= std::max(rect.left, 0) &&
                                       sx <= std::min(rect.right, 8) &&
                                       sy >= std::max(rect.top, 0) &&
                                       sy <= std::min(rect.bottom, 6);
                    ASSERT_EQ(GetImagePixel(dest.get(), x, y),
                              shown ? GetImagePixel(source.get(), sx, sy) : 0x5A5A5A5Au)
                        << x << "," << y;
                }
        }
    });
}

// Without smoothing a position of 1.5 rounds to 2; with it, column 2 samples halfway between
// the first two source columns. (The transformed draw leaves the row on the outline's top
// edge undrawn, so the second source row shows it.)
TEST(PaintDraw, SubPixelPositionsFilterOnlyWhenSmoothed) {
    // Both rows are alike, black then 0xC8 grey, so any blending seen in the result comes from the
    // horizontal half-pixel alone.
    BufferPtr source = Create(kRGB, 2, 2, 32);
    for (std::int32_t y = 0; y < 2; ++y) {
        SetImagePixel(source.get(), 0, y, 0xFF000000);
        SetImagePixel(source.get(), 1, y, 0xFFC8C8C8);
    }
    ForEachDrawPath([&](const DrawPath&) {
        BufferPtr dest = Create(kRGB, 6, 4, 32);
        // In 16.16 fixed point this is x = 1.5 and y = 1.0. Source row 1 therefore lands on
        // destination row 2, the row all the checks read.
        PaintRequest request = At(source.get(), 0x18000, 0x10000, PaintFixedPosition);
        Painter sharp(dest.get());
        ASSERT_EQ(sharp.Draw(request), 0);
        EXPECT_EQ(GetImagePixel(dest.get(), 1, 2), 0u);
        EXPECT_EQ(GetImagePixel(dest.get(), 2, 2), 0xFF000000u);
        EXPECT_EQ(GetImagePixel(dest.get(), 3, 2), 0xFFC8C8C8u);

        BufferPtr smooth = Create(kRGB, 6, 4, 32);
        Painter filtering(smooth.get());
        // Smoothing is switched on in the context instead of the request, and the same request is
        // drawn again. That shows the context's flags take part in the choice.
        filtering->SetFlags(filtering.context.get(), PaintSmooth);
        ASSERT_EQ(filtering.Draw(request), 0);
        EXPECT_EQ(filtering->Draw, &DrawRowsTransformed);
        // Column 2 lies 2 - 1.5 = 0.5 into the source, so each colour byte is (0 + 200) / 2 = 100,
        // or 0x64. Column 3 lies at 1.5, past the last source column, and must show that column's
        // grey unmixed with the background.
        EXPECT_EQ(GetImagePixel(smooth.get(), 2, 2), 0xFF646464u);
        EXPECT_EQ(GetImagePixel(smooth.get(), 3, 2), 0xFFC8C8C8u);
    });
}

TEST(PaintDraw, SourceRectanglePastTheSourceDrawsNothing) {
    BufferPtr source = Noise(kRGB, 6, 5, 32);
    const float doubled[4] = {2, 0, 0, 2};
    // The source has columns 0 to 5 and rows 0 to 4. The first rectangle starts at column 6, the
    // second at row 5, and the third has its right edge left of its left edge.
    const RECT beyond[] = {{6, 0, 9, 4}, {0, 5, 3, 9}, {3, 3, 1, 4}};
    ForEachDrawPath([&](const DrawPath&) {
        // The cast gives both list entries the type const float*. A bare nullptr beside the array
        // would leave the list without a single deduced type.
        for (const float* matrix : {static_cast<const float*>(nullptr), doubled})
            for (const RECT& rect : beyond) {
                BufferPtr dest = Create(kRGB, 16, 16, 32);
                PaintRequest request = At(source.get(), 1, 1);
                request.SourceRect = &rect;
                request.Matrix = matrix;
                Painter painter(dest.get());
                EXPECT_EQ(painter.Draw(request), 0);
                EXPECT_EQ(painter->Draw, &DrawNothing);
                EXPECT_EQ(imagetest::Pixels(dest.get()), std::vector<std::uint32_t>(256, 0));
            }
    });
}

// Every palette colour lands in its own bytes; the key index, on every road a draw can
// take, leaves the destination alone; without the key flag it is an ordinary colour.
TEST(PaintDraw, PaletteColoursAndTheKeyIndex) {
    // A third row, for the transformed draw to cover the first two whole.
    BufferPtr source = Create(kKeyed, 256, 3, 8);
    // The first two rows run through the indices in opposite directions, so every index is tested
    // at two positions: index 1 sits at column 1 in row 0 and at column 254 in row 1.
    for (std::int32_t x = 0; x < 256; ++x) {
        SetImagePixel(source.get(), x, 0, static_cast<std::uint32_t>(x));
        SetImagePixel(source.get(), x, 1, static_cast<std::uint32_t>(255 - x));
        SetImagePixel(source.get(), x, 2, static_cast<std::uint32_t>(x));
        // The product is formed before the exclusive or. Index 1 gives 0x010203 ^ 0xA05010 =
        // 0xA15213. At index 255 the product passes 24 bits, and the mask keeps the top byte
        // clear.
        source->Palette[x] =
            (0x00010203u * static_cast<std::uint32_t>(x) ^ 0x00A05010u) & 0x00FFFFFF;
    }
    // Index 0x42 is 66, which appears at column 66 in row 0 and at column 189 in row 1.
    source->KeyColor = 0x42;
    // Over 256 columns this slant rises by about 0.026 of a pixel, so each sample stays in its own
    // row while the draw still goes through the transformed path.
    const float slight[4] = {1, -0.0001f, 0, 1};
    struct Case {
        const char* name;
        std::uint32_t destBits, flags, t;
        const float* matrix;
    };
    const Case cases[] = {
        {"expansion to 24", 24, 0, 0, nullptr},
        {"expansion to 32", 32, 0, 0, nullptr},
        {"general path", 32, PaintColourOperation(ColourKeyOut), 0, nullptr},
        {"general path to 24", 24, PaintColourOperation(ColourKeyOut), 0, nullptr},
        {"transformed", 32, 0, 0, slight},
        {"blend", 32, 0, 128, nullptr},
    };
    ForEachDrawPath([&](const DrawPath&) {
        for (bool keyed : {true, false}) {
            // The flag is changed on the shared source while KeyColor stays set, which proves that
            // the flag and not the stored index decides whether pixels are left out.
            source->Format = keyed ? kKeyed : kPalette;
            for (const Case& k : cases) {
                SCOPED_TRACE(testing::Message() << k.name << (keyed ? ", keyed" : ""));
                BufferPtr dest = Create(kRGB, 256, 3, k.destBits);
                imagetest::FillPixels(dest.get(), 0x00E0E0E0);
                PaintRequest request = At(source.get(), 0, 0, k.flags);
                request.Transparency = k.t;
                request.Matrix = k.matrix;
                request.ColourParam = 0x12345678; // matches no pixel
                ASSERT_EQ(Painter(dest.get()).Draw(request), 0);
                // The third row is left out of the comparison, because the slanted draw does not
                // cover the bottom row in full.
                for (std::int32_t y = 0; y < 2; ++y)
                    for (std::int32_t x = 0; x < 256; ++x) {
                        const std::uint32_t index = GetImagePixel(source.get(), x, y);
                        const std::uint32_t colour = source->Palette[index];
                        // The key is tested before the transparency, as a keyed pixel keeps its
                        // background in the blend case too. The 0 set for a transparent pixel is
                        // not compared: those pixels are checked byte by byte below.
                        std::uint32_t expected = colour;
                        if (keyed && index == 0x42)
                            expected = 0x00E0E0E0;
                        else if (k.t)
                            expected = 0;
                        // Just the three colour bytes are compared, so the same expectation holds
                        // for 24-bit and 32-bit destinations.
                        const std::uint32_t got = GetImagePixel(dest.get(), x, y) & 0x00FFFFFF;
                        // For index 1 the lowest colour byte is 0x13, or 19. The background gives
                        // 224 * 128 >> 8 = 112 and the colour 19 * 128 >> 8 = 9, so 121 is
                        // expected. Each share is rounded down before the sum.
                        if (k.t && !(keyed && index == 0x42)) {
                            // Half the destination plus half the colour, per byte.
                            for (int i = 0; i < 3; ++i)
                                ASSERT_EQ(Byte(got, i),
                                          (0xE0u * 128 >> 8) + (Byte(colour, i) * 128 >> 8));
                            continue;
                        }
                        ASSERT_EQ(got, expected) << x << "," << y;
                    }
            }
        }
    });
}

namespace {

// PaintToneMap is added whatever the caller passes, and the colour goes into the high tone. The
// low tone stays zero unless the test sets it, as the random span test does.
PaintRequest Glyph(DAVImageInfo* source, std::uint32_t colour, std::uint32_t t,
                   std::uint32_t flags) {
    PaintRequest request = At(source, 1, 1, PaintToneMap | flags);
    request.ToneHigh = colour;
    request.Transparency = t;
    return request;
}

} // namespace

// A run of glyphs in one colour fills the glyph colour table once.
TEST(PaintDraw, GlyphsInTheSameColourKeepTheirTable) {
    BufferPtr glyph = Noise(ImageKindGrey, 5, 4, 8, 3);
    BufferPtr dest = Create(kRGB, 8, 8, 32);
    ContextPtr c = MakeContext();
    ASSERT_EQ(c->AttachDestination(c.get(), dest.get(), nullptr, nullptr), 0);
    constexpr std::uint8_t kMark = 0x5A;
    ASSERT_EQ(PrepareAndDraw(c.get(), Glyph(glyph.get(), 0x00FF8040, 0, PaintAlpha)), 0);
    // Plants a mark in the table the first draw filled. If an equal request rebuilds the table the
    // mark is overwritten, so its survival shows that the table was kept. The colour must be one
    // whose rebuilt byte is not 0x5A, or the last check could not tell the difference.
    c->ColourTable[255][0] = kMark;
    ASSERT_EQ(PrepareAndDraw(c.get(), Glyph(glyph.get(), 0x00FF8040, 0, PaintAlpha)), 0);
    EXPECT_EQ(c->ColourTable[255][0], kMark);
    // The colour differs by one in its lowest byte, the smallest change there is, and must already
    // cause a refill.
    ASSERT_EQ(PrepareAndDraw(c.get(), Glyph(glyph.get(), 0x00FF8041, 0, PaintAlpha)), 0);
    EXPECT_NE(c->ColourTable[255][0], kMark);
}

// The SSE glyph blend gives the plain form's bytes, alpha and blank pixels untouched.
TEST(PaintDraw, GlyphBlendFormsAgreeOnRandomSpans) {
    // Both forms are called directly on one prepared context, so the comparison does not depend on
    // which routine the prepare selected. The glyph is 37 wide, not a multiple of four, which
    // leaves a remainder after any groups of four pixels.
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        BufferPtr glyph = Noise(ImageKindGrey, 37, 6, 8, seed);
        // Blank runs, four and more long, and single blanks.
        for (std::int32_t x = 0; x < 9; ++x)
            SetImagePixel(glyph.get(), x, 1, 0);
        // Blanks at 3, 8, 13, 18 and so on: with a step of five they fall on each of the four
        // places within a group of four in turn.
        for (std::int32_t x = 3; x < 37; x += 5)
            SetImagePixel(glyph.get(), x, 2, 0);
        BufferPtr dest = Noise(kRGB, 40, 8, 32, seed + 10);
        ContextPtr c = MakeContext();
        ASSERT_EQ(c->AttachDestination(c.get(), dest.get(), nullptr, nullptr), 0);
        // Every seed also changes the colour: seed 1 adds 0x010203 and gives 0x00C18243. The low
        // tone set next is not zero, so the table does not simply start from black.
        PaintRequest request = Glyph(glyph.get(), 0x00C08040 + seed * 0x010203, 0, PaintAlpha);
        request.ToneLow = 0x00102030;
        ASSERT_EQ(c->PrepareDraw(c.get(), &request), 0);
        const std::vector<std::uint32_t> before = Pixels(dest.get());
        ASSERT_EQ(DrawGlyphBlend(c.get()), 0);
        const std::vector<std::uint32_t> plain = Pixels(dest.get());
        // Without this check two forms that both draw nothing would agree and pass.
        ASSERT_NE(plain, before) << "the glyph drew something";
        // The start pixels are written back into the same buffer because the context is attached
        // to it. The second form can then run without another attach or prepare.
        for (std::int32_t y = 0; y < 8; ++y)
            for (std::int32_t x = 0; x < 40; ++x)
                SetImagePixel(dest.get(), x, y, before[std::size_t(y * 40 + x)]);
        ASSERT_EQ(DrawGlyphBlendSSE(c.get()), 0);
        const std::vector<std::uint32_t> fast = Pixels(dest.get());
        // All 320 pixels are compared, including the margin around the glyph, so a form that
        // writes past the end of a row is noticed.
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_EQ(fast[i], plain[i]) << "pixel " << i;
            ASSERT_EQ(fast[i] >> 24, before[i] >> 24) << "alpha kept, pixel " << i;
        }
    }
}

// One context drawing glyphs and palettes in turn, across the processor paths, gives at
// every step the pixels a fresh context gives: whatever the glyph table was built from
// (colour, transparency, rounding of the path, added or composited, a palette in between)
// never leaks into the next draw.
TEST(PaintDraw, KeptGlyphTableFollowsEveryInput) {
    BufferPtr glyph = Noise(ImageKindGrey, 5, 4, 8, 3);
    BufferPtr palette = Noise(kPalette, 5, 4, 8, 4);
    const float turned[4] = {0.8f, 0.6f, -0.6f, 0.8f};
    struct Step {
        const char* name;
        DAVImageInfo* source;
        std::uint32_t low, high, t, flags, destFormat, destBits;
        const float* matrix;
    };
    constexpr std::uint32_t kTone = PaintToneMap;
    // The order of the steps matters: most of them change one input from the step before, so a
    // table kept too long shows up as a difference at that step. Reordering them, or dropping a
    // repeat, loses a transition.
    const Step steps[] = {
        {"glyph", glyph.get(), 0, 0x00FF8040, 0, kTone | PaintAlpha, kRGB, 32, nullptr},
        {"the same again", glyph.get(), 0, 0x00FF8040, 0, kTone | PaintAlpha, kRGB, 32, nullptr},
        {"another colour", glyph.get(), 0, 0x0010E0A0, 0, kTone | PaintAlpha, kRGB, 32, nullptr},
        {"another low tone", glyph.get(), 0x00202020, 0x0010E0A0, 0, kTone | PaintAlpha, kRGB, 32,
         nullptr},
        {"faded", glyph.get(), 0, 0x0010E0A0, 96, kTone | PaintAlpha, kRGB, 32, nullptr},
        {"added", glyph.get(), 0, 0x0010E0A0, 0, kTone, kRGB, 32, nullptr},
        {"added onto alpha", glyph.get(), 0, 0x0010E0A0, 0, kTone, kAlpha, 32, nullptr},
        {"composited onto alpha", glyph.get(), 0, 0x0010E0A0, 0, kTone | PaintAlpha, kAlpha, 32,
         nullptr},
        {"added onto alpha again", glyph.get(), 0, 0x0010E0A0, 0, kTone, kAlpha, 32, nullptr},
        {"palette", palette.get(), 0, 0, 0, 0, kRGB, 32, nullptr},
        {"glyph after the palette", glyph.get(), 0, 0x0010E0A0, 0, kTone, kAlpha, 32, nullptr},
        {"onto 24 bits", glyph.get(), 0, 0x0010E0A0, 0, kTone | PaintAlpha, kRGB, 24, nullptr},
        {"turned", glyph.get(), 0, 0x0010E0A0, 0, kTone | PaintAlpha, kRGB, 32, turned},
        {"faded palette", palette.get(), 0, 0, 64, 0, kRGB, 32, nullptr},
        {"glyph after the faded palette", glyph.get(), 0, 0x0010E0A0, 0, kTone | PaintAlpha, kRGB,
         32, nullptr},
        // The first step again: the next path's first draw differs only in its rounding.
        {"the first glyph again", glyph.get(), 0, 0x00FF8040, 0, kTone | PaintAlpha, kRGB, 32,
         nullptr},
    };
    // Every call builds a destination from the same seed, so both contexts start from equal
    // pixels. That buffer is released when the call returns, so the kept context must be attached
    // again before anything else is done with it.
    const auto draw = [](PainterContext* c, const Step& k) {
        BufferPtr dest = Noise(k.destFormat, 8, 8, k.destBits, 5);
        EXPECT_EQ(c->AttachDestination(c, dest.get(), nullptr, nullptr), 0);
        PaintRequest request = At(k.source, 1, 1, k.flags);
        request.ToneLow = k.low;
        request.ToneHigh = k.high;
        request.Transparency = k.t;
        request.Matrix = k.matrix;
        // EXPECT is used since this function returns a value, and a fatal gtest assertion needs a
        // function returning void.
        EXPECT_EQ(PrepareAndDraw(c, request), 0);
        return Pixels(dest.get());
    };
    // Created outside the path loop, so its table survives the change of path. The last step of
    // one path and the first of the next are the same request, which leaves the path as the only
    // change.
    ContextPtr kept = MakeContext();
    ForEachDrawPath([&](const DrawPath&) {
        for (const Step& k : steps) {
            SCOPED_TRACE(k.name);
            // The temporary context lives until the end of the full expression, so it is valid
            // throughout its draw.
            EXPECT_EQ(draw(kept.get(), k), draw(MakeContext().get(), k));
        }
    });
}

// A 32-bit source with alpha is composited onto a destination without alpha, copied with
// its alpha onto one that has it, unless asked to composite.
TEST(PaintDraw, AlphaSourcesCompositeOrCopy) {
    BufferPtr source = Create(kAlpha, 4, 1, 32);
    // Four kinds of pixel: empty, alpha 0 with colour, opaque, and alpha 0x80.
    const std::uint32_t pixels[4] = {0, 0x000A141E, 0xFF0A141E, 0x80402010};
    for (std::int32_t x = 0; x < 4; ++x)
        SetImagePixel(source.get(), x, 0, pixels[x]);
    const std::uint32_t under = 0x60808080;
    // The source colour is added as it stands, with its alpha already multiplied in, to the share
    // of the destination that the alpha leaves. Alpha 0 still adds: 0x80 + 0x0A = 0x8A. Alpha 0x80
    // leaves half: 0x40 + 0x40 = 0x80 for the first colour byte, and 0x80 + 0x30 = 0xB0 for the
    // alpha.
    const std::uint32_t over[4] = {under, 0x608A949E, 0xFF0A141E, 0xB0806050};
    ForEachDrawPath([&](const DrawPath&) {
        for (std::uint32_t format : {kRGB, kAlpha})
            for (std::uint32_t flags : {0u, PaintAlpha}) {
                SCOPED_TRACE(testing::Message() << "format " << format << ", flags " << flags);
                BufferPtr dest = Create(format, 4, 1, 32);
                imagetest::FillPixels(dest.get(), under);
                ASSERT_EQ(Painter(dest.get()).Draw(At(source.get(), 0, 0, flags)), 0);
                // One of the four combinations copies: a destination with alpha and no request to
                // composite. The other three must give the composited values.
                const bool copied = format == kAlpha && !flags;
                for (std::int32_t x = 0; x < 4; ++x)
                    EXPECT_EQ(GetImagePixel(dest.get(), x, 0), copied ? pixels[x] : over[x]) << x;
            }
    });
}
